// FAT and exFAT directory entries on arbitrary bytes: every entry graded with and without a
// long-name checksum, the buffer tests (strict and lenient), every exFAT entry and the exFAT
// directory test, the checksums and the display names at several widths. The first byte picks
// the cluster limit and the cluster size.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fat/fatstruct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> buf(data + 1, size - 1);
  const uint32_t limit = 16u << (mode & 15);
  const uint32_t cluster = (mode & 0x80) ? 0 : 512u << ((mode >> 4) & 7);
  uint16_t checksum = 0xFFFF;
  uint8_t first = 0;
  char16_t name[300];
  for (size_t off = 0; off + kDirEntrySize <= buf.size(); off += kDirEntrySize) {
    auto e = buf.subspan(off, kDirEntrySize);
    const int32_t g = testentry(e, limit, checksum, first);
    if (g < -1 || g > 2) __builtin_trap();
    checksum = FATLFNEntryChecksum(e, first);
    FATEntryChecksum(e.first(11), first);
    for (int32_t max : {0, 1, 4, 5, 8, 12, 255}) {
      const int32_t n = _fat_entry2name(e, name, max, max & 1);
      if (n < 0 || n > max) __builtin_trap();
    }
    const int32_t x = exfat_testentry(buf, off, mode & 0x40, limit);
    if (x < -1 || x > 2) __builtin_trap();
  }
  uint32_t errors;
  bool end, dots;
  _fat_fasttest_dir_sector(buf, limit, errors, end, dots, false);
  _fat_fasttest_dir_sector(buf, limit, errors, end, dots, true);
  exfat_testdir(buf, cluster, mode & 0x40, limit);
  ExFATEntryChecksum(buf.first(std::min<size_t>(buf.size(), 608)));
  return 0;
}
