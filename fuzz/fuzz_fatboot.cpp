// FAT and exFAT boot-sector grades, the quick tests of FAT sectors and the statistics of FAT
// buffers on arbitrary bytes. The first byte picks the device sector size and the first cluster
// of the buffer; the rest is the sector (and, as a FAT buffer, everything after the first byte).
#include <cstdint>
#include <span>

#include "fat/fatparams.h"
#include "fat/fatstruct.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t devss = 512u << (mode & 3);
  std::span<const uint8_t> rest(data + 1, size - 1);
  bool fat32 = false;
  const testtype f = testfatbootsector(rest, devss, fat32);
  const testtype x = testexfatbootsector(rest, devss);
  if ((f != kTestGood && f != kTestInvalid && f != kTestPlausible) ||
      (x != kTestGood && x != kTestInvalid && x != kTestPlausible))
    __builtin_trap();
  fat_initparams p;
  fat_setinitparams(rest, mode & 0x80, p, 0, f, 0, 0);
  if (p.bps == 0 || p.spc == 0) __builtin_trap();
  int64_t index = 0;
  fat_fasttest_fat32_sector(rest, index);
  fat_fasttest_fat16_sector(rest, index);
  uint32_t others = 0, seq = 0;
  const uint32_t first = uint32_t(mode >> 2) * 8192;
  fat_testfatsector(true, rest, first, others, seq, 0x0FFFFFF6);
  fat_testfatsector(false, rest, first, others, seq, 0xFFF6);
  scanword(rest, uint16_t(mode * 257), rest.size() / 2);
  return 0;
}
