// Questions about a device scan while it runs or after it was loaded from a log: has the range
// been read, which part of a byte range and how much, where the next block of a jumping scan
// starts, and whether a module's periodic calculation is due. Also the scan request that any
// part of the program posts to the application.
//
// A scan is linear, or jumping: a jumping scan reads `block` sectors at every shift + k * inc
// and repeats the range with half the increment. Positions are device sectors; the byte entry
// points take floor(start / sector size) and ceil(end / sector size).
//
// Every query answers for any position a log may hold (block <= 0, an increment that is not a
// block times a power of two, positions outside the range): no division by zero, no overflow.
// Part of the scan base.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

struct device;
struct devscan_info;
struct clustyps;
class tdevscan_module;

// Calculation task states and flags handed to a module.
constexpr int32_t kTaskIdle = 0, kTaskIntermediate = 1, kTaskFinal = 3;
constexpr uint32_t kTaskFlagFull = 0x20, kTaskFlagScan = 0x40;
// Sectors a scan reads between two intermediate calculations, at least.
constexpr int64_t kTaskMinSectors = 480000;
// The calculation step covers at least this many bytes.
constexpr int64_t kTaskMinStepBytes = 3221225472;

// The command that opens the scan window with a stored request.
constexpr int32_t kCmdScanStored = 4746;

// A scan request stored by `devscan_post`.
struct devscan_request {
  device* dev = nullptr;
  uint32_t mask = 0;
  uint32_t flags = 0;
  int64_t start = 0, end = 0;  // bytes
  std::u16string text;         // a log path; empty when none
  int32_t followup = 0;        // posted when the scan window answers false
};

// Where posted commands go (the shell installs the framework's command post); nil drops them.
using devscan_posthook = void (*)(int32_t command);
void devscan_setposthook(devscan_posthook hook);

// Stores the request (text nil or empty: none) and posts command 4746.
void devscan_post(device* dev, uint32_t mask, uint32_t flags, int64_t start, int64_t end,
                  const char16_t* text, int32_t followup);
// The stored request (a copy); the request stays stored.
devscan_request devscan_postedrequest();

// True when no scan runs.
bool devscan_isinactive(const devscan_info* ctx);
// True when the scan has covered its range.
bool devscan_scancompleted(const devscan_info* ctx);
// The calculation step in sectors; enlarged is set when it was doubled to cover 3 GiB.
int64_t devscan_taskstepsec(const devscan_info* ctx, bool& enlarged);
// Records the scanned counter at a final calculation (task state 3).
void devscan_moduletaskdone(tdevscan_module* module, int32_t taskstate);
// True when the module's calculation is due; taskstate and taskflags receive its mode.
// resultcount: the module's result count, -1 none.
bool devscan_timetotask(tdevscan_module* module, const clustyps* stats, int32_t& taskstate,
                        int64_t resultcount, uint32_t& taskflags);
// Scanned state of sectors [first, end): 1 all read, 0 none, -1 partly.
int32_t devscan_sectorsscanned(const devscan_info* ctx, uint32_t mask, int64_t first,
                               int64_t end);
// The same for a byte extent.
int32_t devscan_extentscanned(const devscan_info* ctx, uint32_t mask, int64_t offset,
                              int64_t length);
// True when every sector of the byte range was scanned.
bool devscan_rangecompleted(const devscan_info* ctx, uint32_t mask, int64_t start, int64_t end);
// True when the byte range lies in the part of the scan range being scanned.
bool devscan_rangescanning(const devscan_info* ctx, uint32_t mask, bool insideonly, int64_t start,
                           int64_t end);
// The first sector at or after s that the jumping pattern reads.
int64_t devscan_rangestartsec(const devscan_info* ctx, int64_t s);
// Sectors of [first, end) read so far.
int64_t devscan_innerrangereadsectors(const devscan_info* ctx, int64_t first, int64_t end);
// The same after clipping the range to the scan range.
int64_t devscan_rangereadsectors(const devscan_info* ctx, int64_t first, int64_t end);
// Percentage 0..100 of the byte range read.
int32_t devscan_rangescannedperc(const devscan_info* ctx, uint32_t mask, int64_t start,
                                 int64_t end);
// Called after every change of found volumes or groups: nothing to do, the scan window polls the
// changed flags.
void devscan_resumemainthreadex(devscan_info* ctx, bool urgent);
void devscan_resumemainthread(devscan_info* ctx);

}  // namespace vorn
