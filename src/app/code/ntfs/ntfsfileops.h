// File-level operations of the NTFS write engine: a new file or directory in a free (or
// appended) MFT record with its $STANDARD_INFORMATION, $FILE_NAME and $DATA or $INDEX_ROOT; a
// file removed with all its names, clusters and records; the copies of a file's times and sizes
// that directory entries carry refreshed; a directory's index rebuilt from the $FILE_NAME
// attributes of the whole MFT. The callers write the FILE records they changed
// (ntfs_update_file) unless said otherwise, inside one journal action (ntfs_writeop).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

struct TPopStatusRec;

// The time new files get when no clock is set: 2013-10-01 00:00:00 UTC.
constexpr int64_t kNtfsFixedTime = 0x01CEBE392BF1C000;
constexpr uint32_t kFileAttrDirectory = 0x10000000;  // the $FILE_NAME flag of a directory

// The write engine's clock: NTFS time (100 ns since 1601-01-01 UTC). Nil: the system clock.
using ntfs_clockfn = int64_t (*)();
void ntfs_setclock(ntfs_clockfn clock);
void _gettime(int64_t& time);

// The 52 bytes of a $FILE_NAME value from its offset 8 on: four times, allocated size, data
// size, flags.
using ntfs_dupinfo = std::array<uint8_t, 52>;

// A new $STANDARD_INFORMATION (48 bytes, 72 with a security id); times: the four written.
logerror ntfile_addstdinfo(ntfile& f, uint32_t attributes, const int64_t* creation,
                           const int64_t* access, const int64_t* modification,
                           uint32_t securityid, std::array<int64_t, 4>& times);
// A new $FILE_NAME (namespace 0) of the directory, and its entry in the directory's index.
logerror ntfile_addname(ntfile& f, ntfile& dir, std::u16string_view name,
                        const ntfs_dupinfo& forattr, const ntfs_dupinfo& forentry);
// An empty unnamed resident $DATA.
logerror ntfile_adddata(ntfile& f);

// A new file of the directory in f (its record number, header and attributes in memory).
logerror ntfs_alloc_file_first(ntfile& dir, ntfile& f, std::u16string_view name, int32_t length,
                               uint32_t attributes, const int64_t* creation,
                               const int64_t* access, const int64_t* modification,
                               uint32_t securityid);
logerror ntfs_alloc_datafile(ntfile& dir, ntfile& f, std::u16string_view name, int32_t length,
                             uint32_t attributes, const int64_t* creation, const int64_t* access,
                             const int64_t* modification, uint32_t securityid);
// A new directory; writes the parent's record and the new directory's.
logerror ntfs_mkdir(ntfile& dir, std::u16string_view name, int32_t length, ntfile& f,
                    uint32_t attributes, const int64_t* creation, const int64_t* access,
                    const int64_t* modification, uint32_t securityid);

// Removes the file: its names from their directories, its clusters, its records.
logerror ntfs_remove_file(ntfile& f);
logerror ntfs_file_removedirentries(ntfile& f);
// Rewrites the duplicated information of every entry naming the file.
logerror ntfs_file_update_direntries(ntfile& f);
// Inserts every name of the MFT whose parent is the directory into its index.
logerror ntfs_update_dirlist(ntfile& dir, TPopStatusRec* progress);
// Empties the directory's index and inserts its names again from the MFT.
logerror ntfs_recreate_dir(ntfile& dir, TPopStatusRec* progress);

// Copies a host file (open descriptor, read from its start) into the file's unnamed $DATA, from
// 0 or (append) after the data there: the attribute is sized first, the records and directory
// entries written, then the bytes written in pieces of `piece`. failed: the message of the step
// that failed (0: none); oserror: the host's error number of a failed read.
logerror ntfs_copyhostfile(ntfile& f, int fd, bool append, uint32_t piece, TPopStatusRec* progress,
                           uint16_t& failed, int& oserror);

}  // namespace vorn
