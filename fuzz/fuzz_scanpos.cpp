// The scan-position queries over positions a log may hold: every answer in its range, no
// division by zero, no overflow (the sanitizers watch).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan/devscan.h"
#include "scan/devscan_req.h"

// Fourteen 64-bit words of the input become the fields of a context and the arguments of the
// queries, with no setup call in between to reject odd combinations. Words the input does not
// reach are zero. The context is allocated once and kept, so every field set here is written again
// for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  int64_t v[14] = {};
  std::memcpy(v, data, std::min(size, sizeof v));
  static devscan_info* ctx = devscan_allocinfo(nullptr);
  ctx->rangestart = v[0];
  ctx->rangeend = v[1];
  ctx->block = int32_t(v[2]);
  ctx->inc = v[3];
  ctx->shift = v[4];
  ctx->first = v[5];
  ctx->sec = v[6];
  ctx->lastsector = v[7];
  ctx->scanflags = uint32_t(v[8]);
  ctx->scan_modules = uint32_t(v[8] >> 32);
  ctx->sectorsize = uint32_t(v[9]) ? uint32_t(v[9]) : 512;
  // Module k gets state 0x10 or 0 from bit 36 + k of word 9, so module 2 follows bit 38.
  for (int k = 0; k < kScanModulesMax; k++) ctx->module_states[k] = uint32_t(v[9] >> (32 + k)) & 0x10;
  const uint32_t mask = uint32_t(v[10]);
  const int64_t f = v[11], e = v[12];
  const int32_t s = devscan_sectorsscanned(ctx, mask, f, e);
  if (s < -1 || s > 1) __builtin_trap();
  if (devscan_innerrangereadsectors(ctx, f, e) < 0) __builtin_trap();
  if (devscan_rangereadsectors(ctx, f, e) < 0) __builtin_trap();
  const int32_t p = devscan_rangescannedperc(ctx, mask, f, e);
  if (p < 0 || p > 100) __builtin_trap();
  devscan_rangestartsec(ctx, f);
  devscan_rangescanning(ctx, mask, v[13] & 1, f, e);
  devscan_extentscanned(ctx, mask, f, e);
  devscan_rangecompleted(ctx, mask, f, e);
  devscan_scancompleted(ctx);
  bool enlarged;
  if (devscan_taskstepsec(ctx, enlarged) <= 0) __builtin_trap();
  return 0;
}
