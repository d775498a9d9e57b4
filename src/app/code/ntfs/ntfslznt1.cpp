// LZNT1 chunks: decompression, and finding the chunk of an offset in a stored unit.
#include "ntfs/ntfslznt1.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"

namespace vorn {
namespace {

constexpr size_t kUncompressedChunk = 2 + kLznt1ChunkSize;

// Chunk header bits 12-14: the signature, 3 in every chunk.
constexpr uint16_t kSignatureMask = 0x7000, kSignature = 0x3000;

// The bytes a chunk takes in a stored unit, its header included: an uncompressed chunk always
// 4,098, whatever its length field says.
size_t storedchunkbytes(uint16_t header) {
  return header & kLznt1Compressed ? (header & kLznt1LengthMask) + 3 : kUncompressedChunk;
}

// Expands one compressed chunk whose data is src[s, end) into dst at `done`. Returns 1 when the
// chunk ended, 2 when it ended against the rules (a back-reference before the chunk's start cut
// it, or its last token ran past its data), 0 when the destination is full, -1 on malformed
// data.
int expandchunk(std::span<uint8_t> dst, size_t done, std::span<const uint8_t> src, size_t& s,
                size_t end, size_t& produced) {
  const size_t limit = dst.size();
  produced = 0;
  uint8_t flags = 0;
  int bits = 0;
  while (s < end) {
    if (produced > kLznt1ChunkSize) return -1;
    if (bits == 0) {
      if (s >= src.size()) return -1;
      flags = src[s++];
      bits = 8;
      continue;
    }
    const bool reference = flags & 1;
    flags >>= 1;
    bits--;
    if (!reference) {
      if (s >= src.size() || done + produced >= limit) return -1;
      dst[done + produced++] = src[s++];
      if (done + produced == limit) return 0;
      continue;
    }
    if (src.size() - s < 2 || produced == 0) return -1;
    const uint16_t token = bytes::le16(src, s);
    s += 2;
    // The split between displacement and length follows the bytes produced so far.
    int lengthbits = 12;
    for (size_t i = produced - 1; i >= 16; i >>= 1) lengthbits--;
    const size_t displacement = (token >> lengthbits) + 1;
    const size_t length = (token & ((1u << lengthbits) - 1)) + 3;
    if (displacement > produced) return 2;  // before the chunk: the chunk ends here
    for (size_t k = 0; k < length; k++) {
      if (done + produced >= limit) return -1;
      dst[done + produced] = dst[done + produced - displacement];
      produced++;
      if (done + produced == limit) return 0;
    }
  }
  if (produced > kLznt1ChunkSize) return -1;
  // The last token must end where the header says the chunk's data ends.
  return s == end ? 1 : 2;
}

}  // namespace

int ntfs_decompress(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t limit = dst.size();
  size_t s = 0, done = 0;
  // A rule broken on the way that decompression goes on over: the result says so at the end.
  bool broken = false;
  // The chunk before expanded to fewer than 4,096 bytes: only the stream's last chunk may.
  bool shortbefore = false;
  for (;;) {
    if (s + 2 > src.size()) return -1;
    const uint16_t header = bytes::le16(src, s);
    const size_t field = header & kLznt1LengthMask;
    if (field == 0) return broken ? 1 : 0;
    if ((header & kSignatureMask) != kSignature || shortbefore) broken = true;
    s += 2;
    if (s >= src.size()) return -1;
    if (!(header & kLznt1Compressed)) {
      // Stored chunk: always 4,096 data bytes, whatever its length field says.
      if (done >= limit) return -1;
      const size_t avail = src.size() - s;
      if (done + kLznt1ChunkSize >= limit) {
        const size_t need = limit - done;
        if (avail < need) return -1;
        std::memcpy(dst.data() + done, src.data() + s, need);
        return broken ? 1 : 0;
      }
      if (avail < kLznt1ChunkSize) {
        std::memcpy(dst.data() + done, src.data() + s, avail);
        std::fill(dst.begin() + done + avail, dst.end(), 0);
        return -1;
      }
      std::memcpy(dst.data() + done, src.data() + s, kLznt1ChunkSize);
      s += kLznt1ChunkSize;
      done += kLznt1ChunkSize;
      continue;
    }
    const size_t end = s + field + 1;
    size_t produced = 0;
    const int r = expandchunk(dst, done, src, s, end, produced);
    if (r < 0) return r;
    if (r == 2) broken = true;
    shortbefore = produced < kLznt1ChunkSize;
    if (r == 0) return broken ? 1 : 0;
    done += kLznt1ChunkSize;
    if (done > limit) return -1;
    if (done == limit) return broken ? 1 : 0;
    s = end;
  }
}

int64_t ntfs_compressed_get_block(std::span<const uint8_t> stored, uint32_t offset) {
  if (offset < kLznt1ChunkSize) return 0;
  size_t pos = 0;
  for (uint32_t i = 0; i < offset / kLznt1ChunkSize; i++) {
    if (pos + 2 > stored.size()) return -1;
    pos += storedchunkbytes(bytes::le16(stored, pos));
  }
  if (pos + 2 > stored.size()) return -1;
  return int64_t(pos);
}

size_t ntfs_compressed_streamend(std::span<const uint8_t> stored, uint32_t chunks) {
  size_t pos = 0;
  for (uint32_t i = 0; i < chunks && pos + 2 <= stored.size(); i++) {
    const uint16_t header = bytes::le16(stored, pos);
    if ((header & kLznt1LengthMask) == 0) break;
    pos += storedchunkbytes(header);
  }
  return std::min(pos, stored.size());
}

void ntfs_put(std::span<uint8_t>& out, std::span<const uint8_t> src) {
  size_t n = std::min(out.size(), src.size());
  if (n > 0) std::memcpy(out.data(), src.data(), n);
  out = out.subspan(n);
}

}  // namespace vorn
