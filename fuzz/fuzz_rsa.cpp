// PKCS #1 v1.5 recovery of arbitrary signature blocks under arbitrary small keys.
// Layout: block type, exponent length (0 to 2 bytes, as in[1] mod 3: longer exponents make
// each run slow), modulus length (2 bytes, little-endian, may pass 256), exponent, modulus, then
// the signature block, whose first 20 bytes also serve as the expected digest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/rsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 4) return 0;
  std::span<const uint8_t> in(data, size);
  const int type = in[0] & 3;
  const size_t expLen = std::min<size_t>(in[1] % 3, size - 4);
  const size_t modLen = std::min<size_t>((in[2] | (in[3] << 8)) % 300, size - 4 - expLen);
  auto exponent = in.subspan(4, expLen);
  auto modulus = in.subspan(4 + expLen, modLen);
  auto block = in.subspan(4 + expLen + modLen);
  std::vector<uint8_t> out(256);
  int n = RSAES_PKCS1v15_Decrypt(block, type, out, exponent, modulus);
  if (n > 0) {
    // A short output buffer (0 to 31 bytes) and the exact check.
    std::vector<uint8_t> small(in[1] >> 3);
    RSAES_PKCS1v15_Decrypt(block, type, small, exponent, modulus);
    RSAVerifyDigest(block, exponent, modulus, block.first(std::min<size_t>(20, block.size())));
  }
  std::vector<uint8_t> result(modLen);
  hexpmod(block, exponent, result, modulus);
  return 0;
}
