// A hand-made HFS+ volume header for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/bytes.h"

namespace vorn::test {

// A volume header sector of 512 bytes: signature, version, block size and total blocks; every
// other field zero.
inline std::vector<uint8_t> hfsheader(uint32_t blocksize, uint32_t totalblocks,
                                      const char* sig = "H+", uint16_t version = 4) {
  std::vector<uint8_t> h(512, 0);
  h[0] = uint8_t(sig[0]);
  h[1] = uint8_t(sig[1]);
  bytes::putbe16(h, 2, version);
  bytes::putbe32(h, 40, blocksize);
  bytes::putbe32(h, 44, totalblocks);
  return h;
}

}  // namespace vorn::test
