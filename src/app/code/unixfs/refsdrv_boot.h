// The ReFS boot record: its test and grade, the FSRS checksum, the boot recognition result and
// the parameter record filled from it; and reading the superblock and the two checkpoints that
// confirm a volume.
#pragma once

#include <cstdint>
#include <span>

#include "partitions/fsbootrecog.h"
#include "partitions/parttest.h"
#include "unixfs/refsdrv_node.h"

namespace vorn {

// Boot record offsets.
namespace refs_boot {
constexpr size_t kName = 0x03, kZero = 0x0B, kFsrs = 0x10, kFsrsLength = 0x14,
                 kChecksum = 0x16, kSectors = 0x18, kBytesPerSector = 0x20,
                 kSectorsPerCluster = 0x24, kMajor = 0x28;
}  // namespace refs_boot
constexpr uint32_t kRefsFsystem = 7;

// The FSRS checksum over the first `length` bytes (0x16 and 0x17 skipped).
uint16_t refs_fsrs_checksum(std::span<const uint8_t> boot, uint32_t length);
// The FSRS record is sound: zeros at 0x0B, "FSRS", a length inside the bytes, the checksum.
bool refs_fsrs_valid(std::span<const uint8_t> boot);
// The grade of a boot record read with the given sector size (`testrefsvolheader`).
testtype testrefsvolheader(std::span<const uint8_t> boot, uint32_t size);
// True when the boot record carries the file system's name ("ReFS" and four zeros).
bool refs_hasname(std::span<const uint8_t> boot);
// The recognition result of a boot record found at a device position (primary: the start copy).
bool refs_recognize_boot(std::span<const uint8_t> boot, uint32_t size, fsbootrecog& out,
                         bool primary, int64_t position);
// Fills the parameter record from a boot record.
void refs_setinitparams(logerror readstatus, refs_initparams& p, testtype bootgrade,
                        testtype backupgrade, int64_t backuppos, int64_t volstart,
                        std::span<const uint8_t> boot);

// What the superblock and the checkpoints of a volume give.
struct refs_checkpoints {
  int64_t superpage = -1;   // where the superblock was found
  int64_t pages[2] = {};    // the two checkpoints
  int32_t chosen = -1;      // the checkpoint with the larger sequence number (the first on ties)
  uint64_t seq[2] = {};
  uint32_t volsig[2] = {};
  int64_t refs[2][13] = {}; // table references 0 to 12 of each checkpoint
  logerror error = kLeOk;   // the first fault met (reads, cut counts, offsets outside a page)
};
// Reads the superblock (page 30, else the backups at N - 2 and N - 3) and both checkpoints.
bool refs_readcheckpoints(device* dev, const refs_initparams& p, refs_readargs args,
                          refs_checkpoints& out);

}  // namespace vorn
