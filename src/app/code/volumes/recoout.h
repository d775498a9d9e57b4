// The recovery's own output routines besides those of recoctx.h: creating the destination and
// the directories of the relative path, opening output files below the root, reading the
// object with the read-error policy, creating outputs and handling write problems, closing and
// removing outputs. Used by the destination and output files only.
#pragma once

#include <cstdint>

#include "volumes/recoctx.h"

namespace vorn {

// Results of _CreateFilePathEx besides 0 and the last-error values of the file layer.
constexpr int32_t kErrNameNoFit = 0x8000;

int32_t RecoverMaxPathLen();

// Creates the directories of path from index from (the existing part) to index to; a level
// that exists as a file, or a failure, gives false. CreateDestPathMsg also says 1651 with the
// path on failure.
bool CreateDestPath(const char16_t* path, int32_t from, int32_t to);
bool CreateDestPathMsg(const char16_t* path, int32_t from, int32_t to);

// Replaces the component of the relative path at index (oldlen characters) by newname; false
// when the result would exceed RecoverMaxPathLen.
bool changemidname(int32_t index, int32_t oldlen, const char16_t* newname, int32_t newlen,
                   recoctx& ctx);

// Opens the output file name (the destination name) at the current relative path, or at the
// same place below "$Bad" when the output lives there: 0 and an open output, or the error
// (kErrorFileExists for an existing name, kErrNameNoFit, else the file layer's value).
int32_t _CreateFilePathEx(recoctx& ctx, const char16_t* name, recooutput& out);

// The rename question: true with the user's name in newname (at most max characters).
bool GetNewName(recoctx& ctx, uint16_t label, const char16_t* oldname, int32_t max,
                char16_t* newname);

// ---- Output (recoout.cpp) ----
// Reads count object bytes at position with the read-error policy; false: skip the file.
bool recovery_readdata(recoctx& ctx, uint8_t* buffer, int32_t count, int32_t& got,
                       int64_t position);
// Creates the output (closed handle) or handles a write problem (open handle); true when the
// handle is open afterwards.
bool recoverycreatefile(recoctx& ctx, recooutput& out, int32_t towrite, bool& newname,
                        bool& writeagain, bool& newpart, bool splitrequested, bool writefailed,
                        int64_t position);
// Closes an output with its owner, permissions and times, or moves it to "$Bad".
void RecoveryCloseFile(recoctx& ctx, recooutput& out, bool part, int64_t position);
// Truncates, closes and deletes an unfinished output.
void RecoveryRemoveFile(recoctx& ctx, recooutput& out);
void recovery_closehandle(recooutput& out);

}  // namespace vorn
