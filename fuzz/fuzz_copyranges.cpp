// The copied-range list: sequences of additions (status, override, start, end from each 4
// bytes of the input) against a model holding one status per byte of a small space. The list
// must hold exactly the model's ranges, sorted and free of overlaps, with matching totals.
#include <cstdint>
#include <vector>

#include "sectortools/devprocs_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr int64_t kLow = -64, kSpace = 512;
  devcopyrange_list l;
  devcopyrange_setbound(l, 300);
  std::vector<int8_t> model(kSpace, -1);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    const int32_t status = data[i] & 1;
    const bool override = data[i] & 2;
    const int64_t start = kLow + ((data[i + 1] | (data[i] >> 2 << 8)) % kSpace);
    const int64_t end = start + data[i + 2] % 96 - (data[i + 3] % 8 == 0 ? 8 : 0);
    if (!devcopyrange_add(l, status, override, start, end)) __builtin_trap();
    for (int64_t b = start; b < end && b < kLow + kSpace; b++)
      if (override || model[size_t(b - kLow)] < 0) model[size_t(b - kLow)] = int8_t(status);
  }
  std::vector<int8_t> got(kSpace, -1);
  int64_t copied = 0, errors = 0, in = 0, last = INT64_MIN;
  for (int32_t p = 0; p < l.count(); p++) {
    const devcopyrange_item& it = l.byplace(p);
    if (it.start >= it.end || it.start < last) __builtin_trap();
    last = it.end;
    (it.status == kRangeCopied ? copied : errors) += it.end - it.start;
    for (int64_t b = it.start; b < it.end; b++) {
      if (b - kLow >= kSpace) continue;
      got[size_t(b - kLow)] = int8_t(it.status);
      in += b >= 0 && b < 300;
    }
  }
  if (copied != l.copied || errors != l.errors || in != l.copiedin + l.errorsin) __builtin_trap();
  for (int64_t b = 0; b < kSpace; b++)
    if (got[size_t(b)] != model[size_t(b)]) __builtin_trap();
  return 0;
}
