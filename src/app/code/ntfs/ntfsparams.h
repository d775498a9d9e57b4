// The NTFS parameter block as the partition list uses it: its size, the two boot-sector grades
// it carries and where the volume it describes lies, the block built from a boot sector, the
// comparison of two blocks, the layout values the search for lost volumes tries, and the
// confirmation of a block against the volume's master file table. The NTFS driver owns the
// block's layout; until the driver is built the confirmation answers "not tested".
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

struct device;

// Bytes of an NTFS parameter block.
constexpr uint32_t kNtfsInitParamsSize = 592;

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
// boot sector (0) or boot copy (copypos) it is, with the two grades; a missing sector or cluster
// size demotes a grade of 1 or 2 to 4.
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
