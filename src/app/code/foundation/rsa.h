// RSA public-key operation and PKCS #1 v1.5 block recovery over a small multi-precision
// arithmetic. Numbers inside are 32-bit words, least significant first; a span of words
// holds exactly the number's significant words unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

constexpr int kRSAMaxModulusBytes = 256;  // 2,048-bit modulus
constexpr int kRSAMaxExponentBits = 2048;
constexpr int kRSAModWords = kRSAMaxModulusBytes / 4;

// One prepared multiple of the modulus: modulus * 2^k.
struct TRSAModEntry {
  uint32_t length;     // in words
  uint32_t words[66];
};

// Reduction context: entry k is the modulus multiplied by 2^k.
struct TRSAModContext {
  uint32_t count;      // prepared entries
  TRSAModEntry entries[32];
};

// Recovers the payload of a PKCS #1 v1.5 block: input^exponent mod modulus (all big-endian),
// checks the block layout for blockType (1: FF filler, 2: non-zero filler; at least 8 filler
// bytes) and copies the payload to output. Returns the payload length, 0 when the block is not
// valid or the payload does not fit; nothing is written then. An input longer than the modulus,
// or not below it, is refused.
int RSAES_PKCS1v15_Decrypt(std::span<const uint8_t> input, int blockType, std::span<uint8_t> output,
                           std::span<const uint8_t> exponent, std::span<const uint8_t> modulus);

// Checks a type-1 signature block: true only when the recovered payload is exactly the
// expected bytes, with exactly their length (trailing data after them is a forgery).
bool RSAVerifyDigest(std::span<const uint8_t> signature, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> modulus, std::span<const uint8_t> expected);

// result = base^exponent mod modulus, all little-endian byte strings. result must hold the
// modulus's significant bytes; it is zero-padded to them. Returns the result's length without
// leading zero bytes; 0 when refused (zero modulus, modulus over 256 bytes, base over 512
// bytes, exponent 0 or over 2,048 bits, result too small).
int hexpmod(std::span<const uint8_t> base, std::span<const uint8_t> exponent, std::span<uint8_t> result,
            std::span<const uint8_t> modulus);

// Fills entries 1 to 31 by doubling the previous one; sets the count to 32.
void exp_modexps(TRSAModContext& ctx);
// Reduces the number modulo the context's modulus in place; returns the new length.
int rsa_hmod_opt(std::span<uint32_t> number, const TRSAModContext& ctx);
// product = a * b; product must hold a.size() + b.size() words. Returns the product's length,
// -1 when it does not fit.
int rsa_hmul(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<uint32_t> product);
// out = a * factor; out must hold a.size() + 1 words (or a.size() when no carry remains).
// Returns the new length (a.size() + 1 when a carry remains), -1 when it does not fit.
int hmul_dword_asm(std::span<const uint32_t> a, uint32_t factor, std::span<uint32_t> out);
int rsa_hmul_cell(std::span<const uint32_t> a, uint32_t factor, std::span<uint32_t> out);
// Adds src into dst, whose significant length is dstLength and capacity dst.size(): dst is
// zero-extended to src's length first, the carry may add one word. Returns the new length,
// -1 when it does not fit.
int hadd32_asm(std::span<uint32_t> dst, int dstLength, std::span<const uint32_t> src);
// a -= b in place, for a >= b; returns the length with leading zero words trimmed, -1 (a left
// unchanged) when a < b.
int rsa_hsub(std::span<uint32_t> a, std::span<const uint32_t> b);

}  // namespace vorn
