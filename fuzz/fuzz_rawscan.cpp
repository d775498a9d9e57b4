// The raw scan module over any bytes: the input (at most 4 MiB after an 8-byte header) is fed to
// a context with the built-in signature table as the scan loop feeds it, in blocks whose sizes
// and unreadable runs the header chooses, then the completion call; afterwards every found file
// is asked for its size. The found lists must stay sorted by position, none before the data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 8) return 0;
  uint64_t header;
  std::memcpy(&header, data, 8);
  data += 8;
  size = std::min<size_t>(size - 8, 4u << 20);
  devscan_info* ctx = devscan_allocinfo(nullptr);
  devscan_addrawinfo(ctx);
  trawscan_module* m = rawscan_module(ctx);
  if (!m) {
    devscan_freeinfo(ctx);
    return 0;
  }
  const int64_t sectors = int64_t((size + 511) / 512);
  ctx->rangestart = 0;
  ctx->rangeend = sectors;
  // Blocks of 1 to 64 sectors; the header's bits choose which blocks are unreadable.
  const int64_t block = int64_t(1 + (header & 63));
  for (int64_t s = 0, k = 0; s < sectors; s += block, ++k) {
    const int64_t n = std::min(block, sectors - s);
    const size_t at = size_t(s) * 512;
    const size_t bytes = std::min(size - at, size_t(n) * 512);
    ctx->scanbuf.assign(size_t(n) * 512 + 4096, 0);
    std::memcpy(ctx->scanbuf.data(), data + at, bytes);
    // Four KiB of look-ahead: the bytes that follow, as the loop reads them.
    const size_t ahead = std::min<size_t>(4096, size - at - bytes);
    std::memcpy(ctx->scanbuf.data() + n * 512, data + at + bytes, ahead);
    ctx->buffill = uint32_t(ctx->scanbuf.size());
    const bool bad = (header >> (6 + k % 58)) & 1 && k % 3 == 2;
    ctx->sec = s;
    m->processblock(bad ? 0 : uint32_t(n * 512), bad ? uint32_t(n * 512) : 0, s, s, 0);
  }
  ctx->sec = ctx->rangeend;
  m->processblock(0, 0, ctx->sec, 0, 0);
  rawinfo* ri = devscan_raw(ctx);
  for (int32_t t = kRawTypeFirst; ri && t < ri->typesnum && t < kRawTypeEnd; ++t) {
    const ofstyp& r = ri->rec(t);
    int64_t last = -1;
    for (size_t i = 0; i < r.fids.size(); ++i) {
      const int64_t pos = r.fids[i].position;
      if (pos < last || pos < 0) __builtin_trap();
      last = pos;
      int32_t flag = 0;
      int64_t next = 0;
      const int64_t fsize = ofstyp_getfsize(ctx, t, int32_t(i), 0, flag, &next);
      if (fsize < 0) __builtin_trap();
    }
  }
  devscan_freeinfo(ctx);
  return 0;
}
