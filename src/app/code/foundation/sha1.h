// Incremental SHA-1 (FIPS 180): feed data in pieces of any length, then complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn {

struct TSHA1Context {
  int32_t algorithm = 0;    // 0 for SHA-1
  int32_t blockSize = 64;   // bytes per compressed block
  bool bigEndian = true;    // message length and words are big-endian
  uint64_t bitCount = 0;    // message bits processed so far
  int32_t buffered = 0;     // bytes waiting in block
  uint8_t block[64] = {};   // the partial block
  bool closingDone = false; // the closing bits have been appended
  bool finished = false;    // completed: the state holds the digest
  uint32_t state[5] = {};   // the chaining value; after completion, the digest bytes
};

// Resets the context; iv nil selects the standard initial value.
void _sha1_initialize(TSHA1Context& ctx, const uint32_t* iv = nullptr);
// Feeds data: whole blocks are compressed, a remainder stays buffered. A length of 0 or less,
// or data after the closing bits, is ignored.
void sha1_processblock(TSHA1Context& ctx, const void* data, ptrdiff_t length);
// Feeds the final data and appends the closing bits (1, zeros, 64-bit big-endian bit count).
void sha1_processlastblock(TSHA1Context& ctx, const void* data, ptrdiff_t length);
// Processes the final data when given, closes the message if not yet closed, and turns the
// state into the 20-byte big-endian digest (each word byte-swapped in place). Completing a
// completed context changes nothing.
void sha1_complete_ex(TSHA1Context& ctx, const void* data, ptrdiff_t length);
void sha1_complete(TSHA1Context& ctx);
// The 20 digest bytes of a completed context.
std::array<uint8_t, 20> sha1_digest(const TSHA1Context& ctx);

}  // namespace vorn
