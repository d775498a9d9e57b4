// Multi-precision arithmetic for the RSA public-key operation: schoolbook products and a
// reduction that subtracts prepared multiples modulus * 2^k, k = 0..31, at each word offset.
#include "foundation/rsa.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace vorn {

namespace {

// The base may be longer than the modulus: hexpmod loads it into its product buffer and reduces it
// there before the first squaring.
constexpr int kMaxBaseBytes = 2 * kRSAMaxModulusBytes;
constexpr int kProductWords = 2 * kRSAModWords;

// Lengths here count words up to the highest non-zero one, so the value zero has length 0. fitsAt
// relies on this form.
int trimWords(const uint32_t* w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

// Whether a (trimmed, alen words) >= b (trimmed, blen words) * 2^(32 * offset).
bool fitsAt(const uint32_t* a, int alen, const uint32_t* b, int blen, int offset) {
  if (blen == 0) return true;
  // With both lengths trimmed, the number with more words is the larger one, so words are compared
  // only at equal length.
  if (alen != blen + offset) return alen > blen + offset;
  // The low offset words of a need no look, as they can only make a larger. With a = {5, 7}, b =
  // {7} and offset 1 the top words tie and the answer is true.
  for (int i = blen - 1; i >= 0; --i)
    if (a[i + offset] != b[i]) return a[i + offset] > b[i];
  return true;
}

// Little-endian bytes to words; words must hold (bytes + 3) / 4 entries.
int bytesToWords(std::span<const uint8_t> bytes, uint32_t* words) {
  int n = int((bytes.size() + 3) / 4);
  std::fill(words, words + n, 0u);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 4] |= uint32_t(bytes[i]) << (8 * (i % 4));
  return trimWords(words, n);
}

size_t significantLE(std::span<const uint8_t> bytes) {
  size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == 0) --n;
  return n;
}

std::span<const uint8_t> trimBE(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == 0) ++i;
  return bytes.subspan(i);
}

}  // namespace

// Returns the number of words written, not trimmed: a factor of 0 gives a.size() zero words.
// Returns -1 when out is too short, which for the last carry shows only after the low words are
// written.
int hmul_dword_asm(std::span<const uint32_t> a, uint32_t factor, std::span<uint32_t> out) {
  if (out.size() < a.size()) return -1;
  uint64_t carry = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Cannot overflow: (2^32 - 1)^2 + (2^32 - 1) is still below 2^64.
    uint64_t t = uint64_t(a[i]) * factor + carry;
    out[i] = uint32_t(t);
    carry = t >> 32;
  }
  if (carry == 0) return int(a.size());
  if (out.size() < a.size() + 1) return -1;
  out[a.size()] = uint32_t(carry);
  return int(a.size() + 1);
}

int rsa_hmul_cell(std::span<const uint32_t> a, uint32_t factor, std::span<uint32_t> out) {
  return hmul_dword_asm(a, factor, out);
}

int hadd32_asm(std::span<uint32_t> dst, int dstLength, std::span<const uint32_t> src) {
  if (dstLength < 0 || size_t(dstLength) > dst.size() || src.size() > dst.size()) return -1;
  size_t len = size_t(dstLength);
  if (len < src.size()) {
    // Words of dst from dstLength up are not part of the number and may hold anything, so those
    // the sum will read are cleared first.
    std::fill(dst.begin() + ptrdiff_t(len), dst.begin() + ptrdiff_t(src.size()), 0u);
    len = src.size();
  }
  uint64_t carry = 0;
  size_t i = 0;
  for (; i < src.size(); ++i) {
    uint64_t t = uint64_t(dst[i]) + src[i] + carry;
    dst[i] = uint32_t(t);
    carry = t >> 32;
  }
  for (; carry != 0 && i < len; ++i) {
    uint64_t t = uint64_t(dst[i]) + carry;
    dst[i] = uint32_t(t);
    carry = t >> 32;
  }
  if (carry != 0) {
    // On this failure dst already holds the sum without its top carry, so the old value is lost.
    if (len >= dst.size()) return -1;
    dst[len++] = uint32_t(carry);
  }
  return int(len);
}

// Subtracts b from a in place and returns the trimmed length. When b is larger it returns -1 and
// leaves a untouched; that check also ensures no borrow is left at the end.
int rsa_hsub(std::span<uint32_t> a, std::span<const uint32_t> b) {
  int alen = trimWords(a.data(), int(a.size()));
  int blen = trimWords(b.data(), int(b.size()));
  if (!fitsAt(a.data(), alen, b.data(), blen, 0)) return -1;
  uint64_t borrow = 0;
  for (int i = 0; i < alen && (i < blen || borrow != 0); ++i) {
    uint64_t sub = uint64_t(i < blen ? b[size_t(i)] : 0) + borrow;
    uint64_t ai = a[size_t(i)];
    borrow = ai < sub ? 1 : 0;
    // The 64-bit difference may wrap, but its low word is right: 0 - 1 stores 0xFFFFFFFF and
    // borrows 1 from the next word.
    a[size_t(i)] = uint32_t(ai - sub);
  }
  return trimWords(a.data(), alen);
}

// The product must not overlap a or b, because it is cleared before they are read.
int rsa_hmul(std::span<const uint32_t> a, std::span<const uint32_t> b, std::span<uint32_t> product) {
  if (product.size() < a.size() + b.size()) return -1;
  std::fill(product.begin(), product.begin() + ptrdiff_t(a.size() + b.size()), 0u);
  for (size_t j = 0; j < b.size(); ++j) {
    uint64_t bj = b[j], carry = 0;
    if (bj == 0) continue;
    for (size_t i = 0; i < a.size(); ++i) {
      // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so the sum fits.
      uint64_t t = uint64_t(a[i]) * bj + product[i + j] + carry;
      product[i + j] = uint32_t(t);
      carry = t >> 32;
    }
    // Earlier rows ended one word lower, so this word is still zero and can be assigned instead of
    // added to.
    product[a.size() + j] = uint32_t(carry);
  }
  return trimWords(product.data(), int(a.size() + b.size()));
}

// Expects the modulus in entry 0 and builds each further entry by doubling the one before.
void exp_modexps(TRSAModContext& ctx) {
  constexpr uint32_t kCap = std::size(TRSAModEntry{}.words);
  if (ctx.entries[0].length >= kCap) {  // no room to double
    ctx.count = 1;
    return;
  }
  for (int k = 1; k < 32; ++k) {
    const TRSAModEntry& prev = ctx.entries[k - 1];
    TRSAModEntry& e = ctx.entries[k];
    uint32_t carry = 0;
    for (uint32_t i = 0; i < prev.length; ++i) {
      e.words[i] = (prev.words[i] << 1) | carry;
      carry = prev.words[i] >> 31;
    }
    e.length = prev.length;
    if (carry) e.words[e.length++] = carry;
    // A full entry is still usable but could not be doubled without risking a carry past its end,
    // so the table stops here with fewer multiples.
    if (e.length >= kCap) {
      ctx.count = uint32_t(k + 1);
      return;
    }
  }
  ctx.count = 32;
}

// Reduces number in place and returns the remainder's length. Modulus 7 and number 100 subtract
// 56, 28 and 14, leaving 2. A shorter table gives the same remainder in more subtractions. Without
// a modulus the number stays as it is.
int rsa_hmod_opt(std::span<uint32_t> number, const TRSAModContext& ctx) {
  int len = trimWords(number.data(), int(number.size()));
  if (ctx.count == 0 || ctx.entries[0].length == 0) return len;
  int count = int(std::min<uint32_t>(ctx.count, 32));
  const int m = int(ctx.entries[0].length);
  const uint32_t* m0 = ctx.entries[0].words;
  // Once an offset is done, the number is below modulus * 2^(32 * offset); after offset 0 it is
  // below the modulus itself.
  for (int offset = len - m; offset >= 0; --offset) {
    while (fitsAt(number.data(), len, m0, m, offset)) {
      // Largest k whose multiple fits at this offset (bisection; entry 0 is known to fit).
      int lo = 0, hi = count - 1;
      while (lo < hi) {
        // Rounds up, since lo = mid would otherwise never advance when hi is lo + 1.
        int mid = (lo + hi + 1) / 2;
        const TRSAModEntry& e = ctx.entries[mid];
        if (fitsAt(number.data(), len, e.words, int(e.length), offset))
          lo = mid;
        else
          hi = mid - 1;
      }
      const TRSAModEntry& e = ctx.entries[lo];
      // Starting the span at offset subtracts the multiple shifted by that many words without
      // moving any data.
      int upper = rsa_hsub(number.subspan(size_t(offset), size_t(len - offset)),
                           std::span<const uint32_t>(e.words, e.length));
      // If the upper part became zero, trimming goes on into the words below offset; fitsAt needs
      // the exact length.
      len = trimWords(number.data(), offset + std::max(upper, 0));
    }
  }
  return len;
}

// All numbers are little-endian bytes. Returns the significant length of the result, so 0 means
// either refused input or a remainder of zero.
int hexpmod(std::span<const uint8_t> base, std::span<const uint8_t> exponent, std::span<uint8_t> result,
            std::span<const uint8_t> modulus) {
  size_t modBytes = significantLE(modulus);
  size_t expBytes = significantLE(exponent);
  size_t baseBytes = significantLE(base);
  if (modBytes == 0 || modBytes > size_t(kRSAMaxModulusBytes) || baseBytes > size_t(kMaxBaseBytes) ||
      result.size() < modBytes || expBytes == 0)
    return 0;
  // The exponent 65537 is the bytes 01 00 01: 8 * 2 + 1 = 17 bits.
  int expBits = int(8 * (expBytes - 1)) + std::bit_width(unsigned(exponent[expBytes - 1]));
  if (expBits > kRSAMaxExponentBits) return 0;

  auto ctx = std::make_unique<TRSAModContext>();  // value-initialised: zero-filled
  ctx->entries[0].length = uint32_t(bytesToWords(modulus.first(modBytes), ctx->entries[0].words));
  exp_modexps(*ctx);

  std::array<uint32_t, kProductWords> product{};
  std::array<uint32_t, kRSAModWords> square{}, acc{};
  auto reduceInto = [&](int plen, std::array<uint32_t, kRSAModWords>& dst) {
    int r = rsa_hmod_opt(std::span<uint32_t>(product.data(), size_t(plen)), *ctx);
    // The remainder is no longer than the modulus, so it fits. Older words above r stay in dst,
    // which is why each array is used only with its own length.
    std::copy_n(product.begin(), r, dst.begin());
    return r;
  };
  int plen = bytesToWords(base.first(baseBytes), product.data());
  int sqLen = reduceInto(plen, square);
  acc[0] = 1;
  int accLen = 1;
  // Goes from the lowest bit up, with square holding base^(2^bit) reduced. Exponent 5 (binary 101)
  // multiplies acc at bits 0 and 2, giving base * base^4.
  for (int bit = 0; bit < expBits; ++bit) {
    if (bit > 0) {
      plen = rsa_hmul({square.data(), size_t(sqLen)}, {square.data(), size_t(sqLen)}, product);
      sqLen = reduceInto(plen, square);
    }
    if ((exponent[size_t(bit / 8)] >> (bit % 8)) & 1) {
      plen = rsa_hmul({acc.data(), size_t(accLen)}, {square.data(), size_t(sqLen)}, product);
      accLen = reduceInto(plen, acc);
    }
  }

  std::fill(result.begin(), result.begin() + ptrdiff_t(modBytes), uint8_t(0));
  for (size_t i = 0; i < size_t(accLen) * 4 && i < modBytes; ++i) result[i] = uint8_t(acc[i / 4] >> (8 * (i % 4)));
  return int(significantLE(result.first(modBytes)));
}

// Takes big-endian numbers, applies the exponent and strips the padding. Returns the payload
// length, or 0 for every rejection.
int RSAES_PKCS1v15_Decrypt(std::span<const uint8_t> input, int blockType, std::span<uint8_t> output,
                           std::span<const uint8_t> exponent, std::span<const uint8_t> modulus) {
  if (modulus.size() > size_t(kRSAMaxModulusBytes)) return 0;
  std::span<const uint8_t> mod = trimBE(modulus), in = trimBE(input), exp = trimBE(exponent);
  const size_t k = mod.size();
  if (k == 0 || in.size() > k || exp.empty() || exp.size() > size_t(kRSAMaxExponentBits / 8)) return 0;
  // The signature representative must lie below the modulus.
  if (in.size() == k && !std::lexicographical_compare(in.begin(), in.end(), mod.begin(), mod.end())) return 0;

  std::array<uint8_t, kRSAMaxModulusBytes> inLE{}, modLE{}, expLE{}, m{};
  std::reverse_copy(in.begin(), in.end(), inLE.begin());
  std::reverse_copy(mod.begin(), mod.end(), modLE.begin());
  std::reverse_copy(exp.begin(), exp.end(), expLE.begin());
  int len = hexpmod(std::span(inLE).first(in.size()), std::span(expLE).first(exp.size()), m,
                    std::span(modLE).first(k));
  // The block is 00, type, filler, 00, payload over k bytes: k - 1 significant bytes.
  if (len == 0 || size_t(len) != k - 1) return 0;
  std::array<uint8_t, kRSAMaxModulusBytes> block{};
  // The leading 00 is not among the significant bytes, so block[0] is the type byte.
  std::reverse_copy(m.begin(), m.begin() + len, block.begin());
  const size_t n = size_t(len);
  if (block[0] != blockType) return 0;
  size_t i = 1;
  if (blockType == 1)
    while (i < n && block[i] == 0xFF) ++i;
  else if (blockType == 2)
    while (i < n && block[i] != 0) ++i;
  else
    return 0;
  // For a 64-byte modulus and a 20-byte payload, n is 63, the scan stops at i = 42 and the filler
  // is 41 bytes.
  const size_t filler = i - 1;
  if (i >= n || block[i] != 0 || filler < 8) return 0;
  ++i;
  // An empty payload is rejected, which keeps 0 free to mean failure.
  if (i >= n) return 0;
  const size_t payload = n - i;
  // The output is written only after this last check, so a rejected block leaves it unchanged.
  if (payload > output.size()) return 0;
  std::copy_n(block.begin() + ptrdiff_t(i), payload, output.begin());
  return int(payload);
}

// The whole payload must equal expected in length and content, so expected has to include any
// prefix that was padded along with the digest.
bool RSAVerifyDigest(std::span<const uint8_t> signature, std::span<const uint8_t> exponent,
                     std::span<const uint8_t> modulus, std::span<const uint8_t> expected) {
  if (expected.empty()) return false;
  std::array<uint8_t, kRSAMaxModulusBytes> payload{};
  int n = RSAES_PKCS1v15_Decrypt(signature, 1, payload, exponent, modulus);
  return n > 0 && size_t(n) == expected.size() && std::equal(expected.begin(), expected.end(), payload.begin());
}

}  // namespace vorn
