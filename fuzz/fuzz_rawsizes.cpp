// Sizes of found raw files: fuzzer-chosen sorted found lists of fuzzer-chosen types into
// ofstyp_getfsize for every entry, the recalculations and the ZIP test; no crash, no hang, no
// negative size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  ctx->scan_modules = kScanRawModule;
  ctx->rangeend = ctx->sec = int64_t(1) << 40;
  ctx->block = 1;
  rawinfo& ri = *ctx->raw.get();
  // Records of 13 bytes: type, position (6 bytes), fid (4 bytes), two flag bytes.
  for (size_t at = 0; at + 13 <= size && at < 13 * 2000; at += 13) {
    const int32_t type = 3 + data[at] % (kRawUserFirst - 3);
    int64_t position = 0;
    for (int k = 0; k < 6; k++) position |= int64_t(data[at + 1 + k]) << (8 * k);
    uint32_t fid;
    std::memcpy(&fid, data + at + 7, 4);
    if (data[at + 11] & 1) position &= ~int64_t(511);
    ofstyp_add(ctx, ri.rec(type), fid, position);
  }
  ofstyps_recalcfsizes(ctx);
  std::vector<int32_t> cursors(kRawTypeEnd, 0);
  for (int32_t t = kRawTypeFirst; t < ri.typesnum; t++) {
    for (int32_t i = 0; i < ri.rec(t).fidsnum(); i++) {
      int32_t flag = 0;
      int64_t next = 0;
      const int64_t s = ofstyp_getfsize(ctx, t, i, 0, flag, &next);
      if (s < 0) abort();
      if (t == 65) ofstyp_zip_toskip(ctx, i, flag, cursors.data(), 0);
    }
  }
  devscan_freeinfo(ctx);
  return 0;
}
