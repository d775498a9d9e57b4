// The NTFS parameter block's fields that the partition list reads, at their offsets in the
// block; the confirmation is not built yet and reports that nothing was tested.
#include "ntfs/ntfsparams.h"

#include "foundation/bytes.h"

namespace vorn {

namespace {

// Offsets in the parameter block.
constexpr size_t kIpSectorSize = 0;
constexpr size_t kIpVolumeStart = 32;
constexpr size_t kIpBootGrade = 556;
constexpr size_t kIpBootCopyGrade = 557;
constexpr size_t kIpBootCopyPos = 564;
constexpr size_t kIpVolumeSize = 572;

}  // namespace

ntfs_bootgrades ntfs_initparams_grades(std::span<const uint8_t> block) {
  return {bytes::u8(block, kIpBootGrade), bytes::u8(block, kIpBootCopyGrade)};
}

void ntfs_initparams_setgrades(std::span<uint8_t> block, ntfs_bootgrades grades) {
  bytes::put8(block, kIpBootGrade, grades.start);
  bytes::put8(block, kIpBootCopyGrade, grades.copy);
}

ntfs_extent ntfs_initparams_extent(std::span<const uint8_t> block) {
  ntfs_extent e;
  e.start = int64_t(bytes::le64(block, kIpVolumeStart));
  e.size = int64_t(bytes::le64(block, kIpVolumeSize));
  e.copypos = int64_t(bytes::le64(block, kIpBootCopyPos));
  e.bps = bytes::le32(block, kIpSectorSize);
  return e;
}

bool ntfs_initparams_testfs(device*, std::span<uint8_t>, bool, bool, std::span<uint8_t>, uint32_t,
                            bool&, int32_t) {
  return false;
}

}  // namespace vorn
