// Type confirmation of a raw block: 512 bytes and a look-ahead into ofstyps_getftyp with the
// built-in table at a fuzzer-chosen device position; no crash, no read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static devscan_info* ctx = [] {
    devscan_info* c = devscan_allocinfo(nullptr);
    devscan_addrawinfo(c);
    return c;
  }();
  if (size < 8) return 0;
  int64_t position;
  std::memcpy(&position, data, 8);
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> block(data + 8, data + size);
  uint8_t reliable = 0;
  uint32_t fid = 0;
  ofstyps_getftyp(ctx, block.data(), int32_t(block.size()), reliable, fid, position);
  // The end entries a VHD footer records must not pile up across runs.
  rawinfo* ri = ctx->raw.get();
  if (ri->rec(75).fidsnum() > 4096) ri->rec(75).fids.clear();
  return 0;
}
