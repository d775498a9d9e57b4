// File-system drivers that stand in for the real ones in the partition tests: just enough of
// FAT, NTFS and ext to recognise the boot sectors, boot copies and superblocks that mkfs writes,
// answering as the drivers do (grade 2, where the volume lies, how large it is); and a driver
// whose answers a test sets. Put into the driver table with DriverTable.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/fsbootrecog.h"
#include "volumes/tfsdrv.h"

namespace vorn::test {

// FAT12/16/32: the BIOS parameter block and the signature; FAT32 also as its boot copy.
class FakeFat : public tfsdrv {
 public:
  mutable int calls = 0;
  bool recognize_boot(std::span<const uint8_t> s, uint32_t, fsbootrecog& out, bool primary,
                      int64_t position) const override {
    calls++;
    const uint32_t bps = bytes::le16(s, 11), spc = bytes::u8(s, 13);
    if (bytes::le16(s, 510) != 0xAA55 || !bytes::ispow2(bps) || bps < 512 || bps > 4096 ||
        !bytes::ispow2(spc) || bytes::le16(s, 14) == 0 || bytes::u8(s, 16) == 0)
      return false;
    const bool fat32 = bytes::le16(s, 22) == 0 && bytes::le32(s, 36) != 0;
    const int64_t total = bytes::le16(s, 19) ? bytes::le16(s, 19) : bytes::le32(s, 32);
    const int64_t backup = fat32 ? bytes::le16(s, 50) : 0;
    out = fsbootrecog{};
    out.fsystem = fat32 ? 2 : 1;
    out.bps = bps;
    out.volsize = total * bps;
    out.hiddensectors = bytes::le32(s, 28);
    if (primary) {
      out.startgrade = 2;
      out.volstart = position;
      out.copypos = backup ? position + backup * bps : 0;
    } else {
      if (!backup) return false;
      out.copygrade = 2;
      out.copypos = position;
      out.volstart = position - backup * bps;
    }
    return true;
  }
};

// NTFS: the OEM name and the sector count; the boot copy lies in the volume's last sector.
// Parameter blocks are compared as the NTFS driver compares them.
class FakeNtfs : public tntfsdrv {
 public:
  bool recognize_boot(std::span<const uint8_t> s, uint32_t, fsbootrecog& out, bool primary,
                      int64_t position) const override {
    const uint32_t bps = bytes::le16(s, 11);
    if (!bytes::eq(s, 3, "NTFS    ") || bytes::le16(s, 510) != 0xAA55 || !bytes::ispow2(bps) ||
        bps < 256)
      return false;
    const int64_t total = int64_t(bytes::le64(s, 40));
    out = fsbootrecog{};
    out.fsystem = 3;
    out.bps = bps;
    out.volsize = (total + 1) * bps;
    out.hiddensectors = bytes::le32(s, 28);
    if (primary) {
      out.startgrade = 2;
      out.volstart = position;
    } else {
      out.copygrade = 2;
      out.copypos = position;
      out.volstart = position - total * bps;
    }
    return true;
  }
};

// ext2/3/4: the superblock 1,024 bytes into the volume (the sector read there holds its first
// 512 bytes); a backup superblock (of a block group other than 0) is not taken for a start.
class FakeExt : public tfsdrv {
 public:
  bool recognize_boot(std::span<const uint8_t> s, uint32_t, fsbootrecog& out, bool primary,
                      int64_t position) const override {
    if (!primary || bytes::le16(s, 56) != 0xEF53 || bytes::le16(s, 90) != 0) return false;
    const uint32_t shift = bytes::le32(s, 24);
    if (shift > 6) return false;
    out = fsbootrecog{};
    out.fsystem = 5;
    out.bps = 512;
    out.startgrade = 2;
    out.volstart = position - 1024;
    out.volsize = int64_t(bytes::le32(s, 4)) * (int64_t(1024) << shift);
    return true;
  }
};

// Answers what the test sets, for the start reading and the copy reading.
class FakeAnswers : public tfsdrv {
 public:
  bool startok = false, copyok = false;
  fsbootrecog start, copy;
  bool recognize_boot(std::span<const uint8_t>, uint32_t, fsbootrecog& out, bool primary,
                      int64_t) const override {
    out = primary ? start : copy;
    return primary ? startok : copyok;
  }
};

// Boot sectors these stand-ins recognise, written into an image at byte at.
// FAT32 with 512-byte sectors, 8 per cluster, its boot copy 6 sectors after it.
inline void fat32boot(std::vector<uint8_t>& img, size_t at, uint32_t total) {
  std::span<uint8_t> b(img.data() + at, 512);
  bytes::putle16(b, 11, 512);
  bytes::put8(b, 13, 8);
  bytes::putle16(b, 14, 32);
  bytes::put8(b, 16, 2);
  bytes::putle32(b, 32, total);
  bytes::putle32(b, 36, 64);
  bytes::putle16(b, 50, 6);
  bytes::putle16(b, 510, 0xAA55);
}
// NTFS with 512-byte sectors and 8 per cluster: total sectors (the count before the backup),
// the $MFT and $MFTMirr clusters.
inline void ntfsboot(std::vector<uint8_t>& img, size_t at, uint64_t total, uint64_t mft = 4,
                     uint64_t mirr = 2) {
  std::span<uint8_t> b(img.data() + at, 512);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  bytes::putle16(b, 11, 512);
  bytes::put8(b, 13, 8);
  bytes::putle64(b, 40, total);
  bytes::putle64(b, 48, mft);
  bytes::putle64(b, 56, mirr);
  bytes::put8(b, 64, 0xF6);  // 1,024-byte records
  bytes::put8(b, 68, 1);
  bytes::putle16(b, 510, 0xAA55);
}

// The three recognisers in the driver table (FAT in both FAT slots) for the life of the object.
struct FakeDrivers {
  FakeFat fat;
  FakeNtfs ntfs;
  FakeExt ext;
  FakeDrivers() {
    fsdrivers.fill(nullptr);
    fsdrivers[0] = fsdrivers[1] = &fat;
    fsdrivers[2] = &ntfs;
    fsdrivers[4] = &ext;
  }
  ~FakeDrivers() { fsdrivers.fill(nullptr); }
};

}  // namespace vorn::test
