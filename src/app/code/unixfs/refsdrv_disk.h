// ReFS on-disk constants (all numbers little-endian) and the volume parameter record that every
// ReFS reader takes its geometry from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vorn {

// Table ids.
constexpr int64_t kRefsTableSuperblock = -1;  // asked for when reading the superblock
constexpr int64_t kRefsTableCheckpoint = 0;
constexpr int64_t kRefsTableObjects = 2;
constexpr int64_t kRefsTableObjects2 = 4;
constexpr int64_t kRefsTableBands = 11;
constexpr int64_t kRefsTableBands2 = 12;
constexpr int64_t kRefsTable34 = 34;
constexpr int64_t kRefsObjectVolumeInfo = 0x500;
constexpr int64_t kRefsObjectRootDir = 0x600;

// Page sizes.
constexpr uint32_t kRefsV1PageSize = 16384;
constexpr uint32_t kRefsMinPageSize = 16384;
constexpr uint32_t kRefsMaxNodeBytes = 65536;  // node parsing never looks further
constexpr uint32_t kRefsV3HeaderSize = 80;
constexpr uint32_t kRefsV1HeaderSize = 48;

// Page header, version 3.
namespace refs_v3hdr {
constexpr size_t kSignature = 0x00, kTwo = 0x04, kVolSig = 0x0C, kSeq = 0x10, kClusters = 0x20,
                 kTableIdHigh = 0x40, kTableId = 0x48;
}  // namespace refs_v3hdr
// Page header, version 1.
namespace refs_v1hdr {
constexpr size_t kSelf = 0x00, kSeq = 0x08, kTableIdHigh = 0x10, kTableId = 0x18;
}  // namespace refs_v1hdr

// Node layout: root record, index header, rows.
namespace refs_root {
constexpr size_t kSize = 0x00, kInfoOffset = 0x04, kTypeA = 0x0C, kTypeB = 0x10;
constexpr uint32_t kMinSize = 8, kTypedSize = 40;
}  // namespace refs_root
namespace refs_ih {
constexpr size_t kSize = 0x00, kKeyIndex = 0x10, kKeyCount = 0x14, kKeyIndexEnd = 0x18;
constexpr uint32_t kMinSize = 32, kMinKeyIndex = 48;
}  // namespace refs_ih
namespace refs_row_ofs {
constexpr size_t kSize = 0x00, kKeyOfs = 0x04, kKeyLen = 0x06, kFlags = 0x08, kValOfs = 0x0A,
                 kValLen = 0x0C;
constexpr uint32_t kMinSize = 16, kMinSlot = 32;
}  // namespace refs_row_ofs

// Child page references of inner rows and object-table rows.
constexpr uint32_t kRefsPageRefDescriptor = 0x08020000;

// Container-band row values.
namespace refs_band {
constexpr size_t kNumber = 0x00, kCluster = 0x90, kSize = 0x98, kZero = 0x9C, kCluster2 = 0xD0,
                 kSize2 = 0xD8, kZero2 = 0xDC;
constexpr uint32_t kMinValue = 160, kMinValue2 = 224;
}  // namespace refs_band

// The ReFS volume parameters (`initparams`, 628 bytes in the driver's record).
struct refs_initparams {
  int64_t volstart = 0;     // byte offset of the volume on the device
  uint8_t v3 = 0;           // boot record major version above 1
  uint32_t sectorsize = 0;  // bytes per sector
  uint32_t unit = 0;        // page address unit: the cluster (version 3), 16,384 (version 1)
  uint32_t pagesize = 0;    // node page size: the unit, at least 16,384
  int64_t sectors = 0;      // sectors of the volume
  uint32_t volsig = 0;      // volume signature from the chosen checkpoint (version 3)
  int64_t objpages[3] = {};  // object table and its duplicate (version 1: of each checkpoint)
  int32_t objchoice = -1;
  int64_t bandpages[3] = {};  // container table, its duplicate and table 34
  int32_t bandchoice = -1;
  uint8_t bandshift = 0;  // s: bit s of a page number marks a physical page
  uint8_t tested = 0;
  uint8_t bootgrade = 0;
  uint8_t backupgrade = 0;
  int64_t backuppos = 0;
  uint8_t autoreconstruct = 0;
  uint32_t bootreaderror = 0;
  uint8_t objgrades[2] = {};
  char16_t label[257] = {};
};
static_assert(std::is_trivially_copyable_v<refs_initparams>);

}  // namespace vorn
