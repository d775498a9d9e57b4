// Signatures of language files: the file digest, its RSA signature in id 202 and the 4-byte
// signature of the translator information.
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/rsa.h"
#include "foundation/sha1.h"
#include "foundation/srcstr_file.h"

namespace vorn {

namespace {

// The program's public key: a 1,024-bit modulus and the exponent 65537, big-endian. The
// private half is kept outside the repository; tools/signlng signs with it.
const uint8_t kModulus[128] = {
    0xE3, 0x6B, 0x12, 0xE1, 0x5E, 0xD5, 0xE4, 0xD9, 0xA8, 0x30, 0x95, 0x36,
    0x82, 0x4A, 0x7C, 0x06, 0xA9, 0x47, 0x2A, 0xF5, 0x79, 0x92, 0xD9, 0x4D,
    0xB5, 0xD3, 0x2C, 0x85, 0x65, 0x1E, 0xB4, 0x3C, 0x43, 0x05, 0x85, 0x9B,
    0x45, 0x86, 0xEB, 0x9C, 0xEF, 0x40, 0xEE, 0x4E, 0xCC, 0xC2, 0xA3, 0x6B,
    0x03, 0x9E, 0x10, 0xD5, 0x09, 0xF1, 0x7B, 0xCC, 0xBC, 0x24, 0x15, 0xCC,
    0x81, 0x0E, 0x11, 0x17, 0x1A, 0xDF, 0x40, 0xEF, 0x02, 0xE6, 0x41, 0x97,
    0x0F, 0x6F, 0xEB, 0x23, 0xBF, 0x5A, 0x3A, 0x21, 0x17, 0xA6, 0xD5, 0x37,
    0xC7, 0x84, 0x84, 0x48, 0x4D, 0x7F, 0x4A, 0xA9, 0x7F, 0x41, 0x97, 0xC4,
    0x6E, 0x18, 0xE3, 0x37, 0x22, 0xDE, 0x07, 0xA7, 0x09, 0x49, 0xBE, 0xAE,
    0xF2, 0xD3, 0x1B, 0x30, 0x92, 0x94, 0xC4, 0xBA, 0xBC, 0x28, 0xFF, 0xC4,
    0x69, 0x75, 0x58, 0xB6, 0x32, 0x85, 0x57, 0x41,
};
const uint8_t kExponent[3] = {0x01, 0x00, 0x01};
// Appended to the file digest and to the translator-information digest.
const uint8_t kFileConstant[7] = {0xDC, 0x73, 0x4E, 0x81, 0xF5, 0x6A, 0x8D};
const uint8_t kInfoConstant[4] = {0x11, 0xC7, 0x90, 0x9D};

struct PublicKey {
  std::vector<uint8_t> exponent, modulus;
};
// Replaced only by tests and the signing tool, before any load; kept until exit.
std::atomic<const PublicKey*> g_key{nullptr};

}  // namespace

void srcstr_setpublickey(std::span<const uint8_t> exponent, std::span<const uint8_t> modulus) {
  if (exponent.empty() || modulus.empty()) {
    g_key.store(nullptr);
    return;
  }
  static std::vector<std::unique_ptr<PublicKey>> keys;  // never freed while a load may read one
  keys.push_back(std::make_unique<PublicKey>(
      PublicKey{{exponent.begin(), exponent.end()}, {modulus.begin(), modulus.end()}}));
  g_key.store(keys.back().get());
}

std::string_view lng_text8(const std::string& entry) {
  size_t z = entry.find('\0');
  return std::string_view(entry).substr(0, z);
}

std::array<uint8_t, 20> lng_file_digest(const LngEntries& entries) {
  TSHA1Context ctx;
  _sha1_initialize(ctx);
  for (int id = kLangMinId; id <= kLangMaxId; id++) {
    if (id >= 200 && id <= 203) continue;
    const auto& e = entries[size_t(id)];
    if (!e) continue;
    uint8_t le[4] = {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16), uint8_t(id >> 24)};
    sha1_processblock(ctx, le, 4);
    std::string_view bytes = lang_is_raw_id(id) ? std::string_view(*e) : lng_text8(*e);
    sha1_processblock(ctx, bytes.data(), ptrdiff_t(bytes.size()));
  }
  sha1_complete_ex(ctx, kFileConstant, sizeof kFileConstant);
  return sha1_digest(ctx);
}

std::array<uint8_t, 4> lng_info_signature(std::string_view text) {
  TSHA1Context ctx;
  _sha1_initialize(ctx);
  sha1_processblock(ctx, text.data(), ptrdiff_t(text.size()));
  sha1_complete_ex(ctx, kInfoConstant, sizeof kInfoConstant);
  auto d = sha1_digest(ctx);
  return {d[0], d[1], d[2], d[3]};
}

bool lng_verify_signature(std::span<const uint8_t> signature, const std::array<uint8_t, 20>& digest) {
  if (signature.size() < kLngSignatureBytes) return false;
  const PublicKey* k = g_key.load();
  std::span<const uint8_t> e = k ? std::span<const uint8_t>(k->exponent) : std::span<const uint8_t>(kExponent);
  std::span<const uint8_t> m = k ? std::span<const uint8_t>(k->modulus) : std::span<const uint8_t>(kModulus);
  return RSAVerifyDigest(signature.first(kLngSignatureBytes), e, m, digest);
}

}  // namespace vorn
