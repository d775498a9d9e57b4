// LZNT1 decompression as NTFS stores compressed data: a stream of chunks, each expanding to
// 4,096 bytes (the last one may be shorter), with the bounds this program enforces on hostile
// input.
#pragma once

#include <cstdint>
#include <span>

namespace vorn {

constexpr uint32_t kLznt1ChunkSize = 4096;
// Chunk header: bits 0-11 the data length - 1, bit 15 compressed.
constexpr uint16_t kLznt1LengthMask = 0x0FFF;
constexpr uint16_t kLznt1Compressed = 0x8000;

// Expands chunks from `src` into `dst` until dst.size() bytes are produced or the stream ends
// (a length field of 0). Each chunk owns 4,096 bytes of dst; a short chunk leaves the rest of
// its bytes as the caller filled them. Returns 0, or -1 on any bound violation or malformed
// data. A back-reference before its chunk's start ends that chunk without an error.
int ntfs_decompress(std::span<uint8_t> dst, std::span<const uint8_t> src);

// The offset in a stored compression unit of the chunk that expands to byte `offset` of the
// unit, or -1 when its header would lie past the stored bytes.
int64_t ntfs_compressed_get_block(std::span<const uint8_t> stored, uint32_t offset);

// Copies src to the front of `out` (cut at its end) and moves `out` past the copy.
void ntfs_put(std::span<uint8_t>& out, std::span<const uint8_t> src);

}  // namespace vorn
