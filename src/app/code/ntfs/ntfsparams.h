// The NTFS parameter block: what describes one NTFS volume before it is opened. In memory it is
// the record `initparams`; the partition list, the driver and every opened volume keep it as a
// plain block of 592 bytes (`initparams_load` and `initparams_store` convert), so that it can be
// copied byte for byte into partition entries and found volumes. The partition list also builds,
// compares and edits blocks through the block forms below.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

struct device;

// Bytes of an NTFS parameter block.
constexpr uint32_t kNtfsInitParamsSize = 592;
// UTF-16 units of the MFT file path, the terminator included.
constexpr uint32_t kNtfsMftPathUnits = 254;

// Where the MFT is read from.
constexpr uint8_t kMftSourceMft = 0;
constexpr uint8_t kMftSourceMirr = 1;
constexpr uint8_t kMftSourceNone = 2;  // neither copy lies on the volume (an MFT file, if named)

struct initparams {
  uint32_t sectorsize = 0;
  uint32_t clustersize = 0;
  uint32_t mftrecsize = 0;
  uint32_t indxrecsize = 0;
  int64_t mftcluster = 0;    // 0: not known or absent
  int64_t mirrcluster = 0;   // 0: not known or absent
  int64_t volstart = 0;      // bytes on the device
  int64_t totalsectors = 0;  // the boot sector's count plus the backup boot sector
  char16_t mftpath[kNtfsMftPathUnits] = {};
  uint8_t bootgrade = 0;  // `testtype` of the boot sector at the volume start
  uint8_t copygrade = 0;  // `testtype` of the backup boot sector at the volume end
  uint8_t mftsource = kMftSourceMft;
  uint8_t mftgrade = 0;
  uint8_t mirrgrade = 0;
  int64_t copypos = 0;      // device position of the boot copy the block was built from; 0
  int64_t volsize = 0;      // bytes
  int64_t largestsize = 0;  // the upper bound $Bitmap allows, once known
  uint8_t hidden = 0;       // built from search results and not shown in the dialog
  uint8_t scanorigin = 0;   // built from the NTFS search's own results

  bool operator==(const initparams&) const = default;
};

// The block's bytes to the record and back; a shorter block reads as zeros where it ends and
// takes only what fits.
void initparams_load(std::span<const uint8_t> block, initparams& p);
void initparams_store(const initparams& p, std::span<uint8_t> block);
// The same over a whole block of kNtfsInitParamsSize bytes, as the driver's slots pass it.
initparams initparams_fromblock(const void* block);
void initparams_toblock(const initparams& p, void* block);

// The grades of the boot sector at the volume's start and of its backup copy.
struct ntfs_bootgrades {
  uint8_t start = 0;
  uint8_t copy = 0;
};
ntfs_bootgrades ntfs_initparams_grades(std::span<const uint8_t> block);
void ntfs_initparams_setgrades(std::span<uint8_t> block, ntfs_bootgrades grades);

// Where the described volume lies: start and size in bytes, the position of the boot copy the
// block was built from (0: the primary), and the bytes per sector.
struct ntfs_extent {
  int64_t start = 0;
  int64_t size = 0;
  int64_t copypos = 0;
  uint32_t bps = 0;
};
ntfs_extent ntfs_initparams_extent(std::span<const uint8_t> block);

// Fills block (kNtfsInitParamsSize bytes) from an NTFS boot sector for a volume at start whose
// boot sector (0) or boot copy (copypos) it is, with the two grades (the record's builder,
// `_ntfs_set_initparams` of ntfsboot.h, over the block).
void _ntfs_set_initparams(std::span<const uint8_t> boot, uint8_t bootgrade, uint8_t copygrade,
                          int64_t start, int64_t copypos, std::span<uint8_t> block);
// True when the two blocks describe the same volume (strict: their sector counts agree too).
bool ntfs_initparams_thesame(std::span<const uint8_t> a, std::span<const uint8_t> b, bool strict);

// The layout values of a block that a search may replace when the boot sector's own are not
// trusted: sizes in bytes, clusters, and the total sector count (read only).
struct ntfs_layout {
  uint32_t bps = 0, clustersize = 0, mftrecsize = 0, indexrecsize = 0;
  int64_t mftcluster = 0, mirrcluster = 0;
  int64_t totalsectors = 0;
};
ntfs_layout ntfs_initparams_layout(std::span<const uint8_t> block);
// Writes the layout (the total sectors stay), clears the confirmation's source and grades and
// sets both volume sizes to total sectors x bytes per sector.
void ntfs_initparams_setlayout(std::span<uint8_t> block, const ntfs_layout& layout);

// Confirms the block against $MFT (testmft) and $MFTMirr (testmirr) on the device; true when
// the test ran. A different NTFS volume met on the way is described in alternative (a block
// of kNtfsInitParamsSize bytes, may be nil). A break of the user sets aborted.
bool ntfs_initparams_testfs(device* dev, std::span<uint8_t> block, bool testmft, bool testmirr,
                            std::span<uint8_t> alternative, uint32_t flags, bool& aborted,
                            int32_t owner);

}  // namespace vorn
