// The special-sector search: the next sector, forward or backward from a start sector, that
// looks like one of seventeen kinds of structure (boot sectors and volume headers, partition
// tables, NTFS records, FAT tables and directories, ext structures) or differs from the start
// sector. The device is read in windows; each sector is tested with the bytes that follow it in
// its window. Toolkit-free: the dialog is in sectorkind_ui.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "devices/devio.h"
#include "editor/viewt.h"
#include "foundation/driverex_progress.h"
#include "unixfs/extfsdrv_tests.h"

namespace vorn {

struct device;

// The kinds, one bit each of the editor's search mask, in the order of the dialog's list.
enum : uint32_t {
  kSpecBootSignature = 1u << 0,
  kSpecPartTable = 1u << 1,
  kSpecNtfsBoot = 1u << 2,
  kSpecFatBoot = 1u << 3,
  kSpecExfatBoot = 1u << 4,
  kSpecExtSuper = 1u << 5,
  kSpecHfsHeader = 1u << 6,
  kSpecRefsHeader = 1u << 7,
  kSpecMftRecord = 1u << 8,
  kSpecIndxRecord = 1u << 9,
  kSpecFat16Table = 1u << 10,
  kSpecFat32Table = 1u << 11,
  kSpecFatDir = 1u << 12,
  kSpecExfatDir = 1u << 13,
  kSpecExtGroupDesc = 1u << 14,
  kSpecExtDirEntries = 1u << 15,
  kSpecDifferent = 1u << 16,
};
constexpr int32_t kSpecKinds = 17;
constexpr uint32_t kSpecKindsMask = (1u << kSpecKinds) - 1;
constexpr uint32_t kSpecBootKinds = 0xFF;  // bits 0-7: through the boot-sector tests

// The search direction kept with the mask for the program's run: 0 forward, 1 backward.
extern uint8_t editorsearchback;

// Whether "Different Sector" is asked for.
inline bool searchDifferentData(uint32_t mask) { return (mask & kSpecDifferent) != 0; }

// What the tests of a read window's sectors share, worked out once per window: the ext
// descriptor signatures and, per 32-byte entry, where the exFAT directory kind's quick refusal
// ends. reset() before the window's bytes change.
class specsecmemo {
 public:
  void reset(const uint8_t* window, size_t size);
  extgdsigmemo gd;
  // True when exfat_testdir surely grades no entry of b 2 (b: a stretch of the window); -1 when
  // b is not one the memo can answer for (then the caller looks itself).
  int exfatnofile(std::span<const uint8_t> b);

 private:
  const uint8_t* base = nullptr;
  size_t size = 0;
  bool exfatready = false;
  // Per entry: the first entry from it on that is an end mark or a file entry followed by its
  // stream entry (the entry count when none).
  std::vector<uint32_t> exfatnext;
};

// Tests the sector at the start of data (the bytes available from it in the window; at least
// a sector) for the kinds of mask other than "Different Sector", in the search's order; on a hit
// view is the view type to show it in. position: the sector's byte position on the device.
// memo: nil, or the memo of the window that holds data.
bool specsec_testsector(device* dev, std::span<const uint8_t> data, uint32_t sectorsize,
                        uint32_t mask, int64_t position, viewt& view,
                        specsecmemo* memo = nullptr);

// Reads count bytes at a byte position; kDevAborted when the user stopped. quiet: a read made
// before the walk has tested what lies before it: an error comes back at once, without retries
// or the error dialog, and the walk reads that window again, not quiet, when it gets there.
using specsecreader =
    std::function<devio_status(int64_t position, uint32_t count, uint8_t* buf, bool quiet)>;

struct specsecresult {
  bool found = false;
  bool stopped = false;
  int64_t sector = -1;
  viewt view = 0;
};

// Threads that test the sectors of a batch of windows together (0: the processors', at most 8;
// 1: the walk's thread alone). Every sector is still tested with its own window's bytes and the
// first hit in the walk's order is the result, whatever the number.
extern int32_t specsec_threads;

// The walk over a device of devsectors sectors from startsector. window: the bytes a sector's
// tests may see, from its window's start (whole sectors; at most 65,536 are used). Windows are
// read in batches of up to 4 MiB at once, the first batch one window, each next one twice the
// last.
specsecresult specsec_run(device* dev, const specsecreader& read, int64_t devsectors,
                          uint32_t sectorsize, uint32_t window, uint32_t mask, int64_t startsector,
                          bool backward, TPopStatusRec* progress);

// The search on a device, read through the device layer on behalf of the progress record.
specsecresult searchSpecSector_dev(device* dev, uint32_t mask, int64_t startsector, bool backward,
                                   TPopStatusRec* progress);

}  // namespace vorn
