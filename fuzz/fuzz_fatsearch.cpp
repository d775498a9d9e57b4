// The FAT search over a small image from the input (the header and records of
// fuzz_fat_support.h): the whole device scanned in blocks of a few sectors, then every candidate
// tested. Candidates and fragments stay within their bounds; the scan ends.
#include <cstdint>

#include "fat/fatcfg.h"
#include "fat/fatscan.h"
#include "fuzz_fat_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.dev) return 0;
  fv.vol.reset();
  // Small blocks: the jumping order makes several passes over a small image.
  const int32_t block = fat_volumeseachblock;
  fat_volumeseachblock = 4096;
  fatmaxvolumes = 64;
  fat_scan_info* s = nullptr;
  if (!fat_prepare_device_to_scan(fv.dev.get(), s, false) || !fat_allocscanbuffer(s)) __builtin_trap();
  _fat_setscanrange(s, 0, int64_t(fv.dev->geometry.lbasize) - 1);
  int steps = 0;
  for (; s->scanning() && steps < 100000; steps++) fat_ScanDisk(s);
  if (s->scanning()) __builtin_trap();
  if (!fat_allocscanbuffer(s)) __builtin_trap();
  for (int32_t i = 0; i < s->count; i++) fatscan_TestFATStart(s, i, 0, nullptr);
  if (s->count > s->capacity) __builtin_trap();
  for (int32_t i = 0; i < s->count; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    if (!v.tested || v.datastart < 3) __builtin_trap();
  }
  fv.dev->fatscan.reset();
  fat_volumeseachblock = block;
  fatmaxvolumes = 1024;
  return 0;
}
