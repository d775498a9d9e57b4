// Signing language files: the translator-information signature (id 205) and the file
// signature (id 202) made with a private key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct LngPrivateKey {
  std::vector<uint8_t> modulus;   // big-endian, 128 bytes
  std::vector<uint8_t> exponent;  // the private exponent, big-endian
};

// The file with any 202= and 205= lines removed and new ones appended: 205 when string 256 is
// present, then 202. Empty when the key is unusable.
std::string lng_sign_text(std::string_view text, const LngPrivateKey& key);

// The entry's bytes as one language-file escape per byte ("\xHH").
std::string lng_escape_bytes(const uint8_t* data, size_t n);

}  // namespace vorn
