// The parameter record of one FAT12/16/32 or exFAT volume: what the drivers build from a boot
// sector, the dialogs and scans edit, and the volume object is opened with. The partition list
// keeps it as a plain block of `sizeof(fat_initparams)` bytes (the driver's `params`), copied
// byte for byte; `fat_initparams_fromblock` and `fat_initparams_toblock` convert.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

// FAT types.
constexpr uint8_t kFat12 = 0, kFat16 = 1, kFat32 = 2, kExFat = 3;

// The FAT choice.
constexpr uint32_t kFatUse1 = 0, kFatUse2 = 1, kFatUseNone = 2, kFatUseTest = 3, kFatUseAuto = 4;
constexpr uint16_t kMaxFatCopies = 255;  // the boot sector's one-byte count

constexpr uint32_t kFatTestNoStamp = 0xFFFFFFFF;

// One FAT copy's results of the FAT tables test (Part of the tables test and choice).
struct fat_testresult {
  uint32_t words[7] = {};
};

struct fat_initparams {
  uint8_t fattype = 0;         // kFat12, kFat16, kFat32, kExFat
  uint32_t bps = 0;            // bytes per sector
  uint32_t spc = 0;            // sectors per cluster
  uint32_t reserved = 0;       // exFAT: the FAT offset
  uint16_t nfats = 0;
  uint32_t spf = 0;            // sectors per FAT
  uint32_t rootcluster = 0;    // FAT32 and exFAT
  int64_t volstart = 0;        // bytes on the device
  uint16_t rootentries = 0;    // FAT12/16
  int64_t totalsectors = 0;
  uint32_t fatchoice = kFatUse1;
  uint32_t checkswitch = 0;    // "check (do not use bad sectors)"
  uint32_t firstdatasector = 0;  // exFAT: the cluster heap offset
  uint32_t clustercount = 0;
  uint8_t bootgrade = 0;
  uint8_t copygrade = 0;
  int64_t copypos = 0;         // bytes on the device, 0: none
  int64_t minsize = 0;         // bytes
  int64_t maxsize = 0;         // bytes
  uint8_t rootgrade = 0;
  // The FAT tables test: the last word of the first record is the device change stamp of the
  // test, 0xFFFFFFFF when no valid test is stored.
  fat_testresult fattest[2] = {{{0, 0, 0, 0, 0, 0, kFatTestNoStamp}}, {}};
  uint8_t autoreconstruct = 0;
  // Found by a scan that places its data start by one folder only, which another cluster size
  // fits as well: what files read from it is not known to be theirs (read as damaged).
  uint8_t unplaced = 0;
};

fat_initparams fat_initparams_fromblock(const void* block);
void fat_initparams_toblock(const fat_initparams& p, void* block);

// Fills p (cleared first) from a FAT (exfat false) or exFAT boot sector, with the grades, the
// copy's position (0: none) and the volume's start given. A field that had to be replaced
// (bytes per sector or sectors per cluster) lowers a grade of 1 or 2 to 4.
void fat_setinitparams(std::span<const uint8_t> boot, bool exfat, fat_initparams& p,
                       uint8_t copygrade, uint8_t bootgrade, int64_t copypos, int64_t volstart);

}  // namespace vorn
