// The FAT tables test and choice: both copies of a FAT16 or FAT32 table are read block by
// block and graded, and the better copy (or none) becomes the volume's FAT setting, confirmed
// by the user in the "FAT Tables Use Settings" dialog when asked. The dialog belongs to the FAT
// dialogs (fat_openui, fatopen.h).
#pragma once

#include <cstdint>
#include <span>

#include "fat/fatparams.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// The words of a copy's test record.
enum : uint32_t {
  kFtGood = 0,     // bytes of blocks that held chaining entries
  kFtBad = 1,      // bytes of blocks with erroneous entries
  kFtEmpty = 2,    // bytes of all-zero blocks
  kFtRunStart = 3, // the longest good run: start and end (bytes within the copy)
  kFtRunEnd = 4,
  kFtRunBad = 5,   // errors absorbed by that run
  kFtStamp = 6,    // the device's change counter at the test (first record only)
};

// Text ids of the test and its dialog.
enum : uint16_t {
  kStrTestingFats = 1598,    // "Testing FAT tables %l%%"
  kStrFatTablesTitle = 1599, // "FAT Tables Use Settings"
  kStrFatTableSize = 1600,   // "FAT table size in bytes: %l"
  kStrNoFatTables = 1602,    // "do not use FAT tables"
  kStrCheckBadSectors = 1603,  // "check (do not use bad sectors)"
  kStrFatCopyLine = 1887,    // "FAT%l: %l-%l: %l%% OK; %l%% OK, %l%% bad, %l%% empty, %l%% unknown"
};

// Every 32-bit word of the buffer is 0.
bool isbufz(std::span<const uint8_t> buffer);

// Tests copies (at most 2) of a FAT of size bytes from the device position firstfat; broken is
// set when the user broke the test. False when the block buffer could not be allocated.
bool _fat_testfats_sys(TPopStatusRec* progress, device* dev, int64_t firstfat, int64_t size,
                       uint32_t copies, bool fat32, uint32_t lastcluster, bool& broken,
                       fat_testresult* results);

// Chooses the FAT copy of the parameters (testing the copies on a worker holding the device when
// the setting asks or the stored results are stale) and shows the dialog when ask is set or the
// setting is "test and select". False only when the dialog was cancelled.
bool _fat_testfats(device* dev, uint32_t lastcluster, bool ask, fat_initparams& p);

}  // namespace vorn
