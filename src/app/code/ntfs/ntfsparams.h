// The NTFS parameter block as the partition list uses it: its size, the two boot-sector grades
// it carries and where the volume it describes lies, and the confirmation of a block against
// the volume's master file table. The NTFS driver owns the block's layout; until the driver
// is built the confirmation answers "not tested".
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

// Confirms the block against $MFT (testmft) and $MFTMirr (testmirr) on the device; true when
// the test ran. A different NTFS volume met on the way is described in alternative (a block
// of kNtfsInitParamsSize bytes, may be nil). A break of the user sets aborted.
bool ntfs_initparams_testfs(device* dev, std::span<uint8_t> block, bool testmft, bool testmirr,
                            std::span<uint8_t> alternative, uint32_t flags, bool& aborted,
                            int32_t owner);

}  // namespace vorn
