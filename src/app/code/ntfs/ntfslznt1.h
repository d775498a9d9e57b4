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
// its bytes as the caller filled them. Returns 0; -1 on any bound violation or malformed data;
// 1 when the bytes were all produced but the stream broke a rule that no NTFS compressor
// breaks: a back-reference before its chunk's start (which ends that chunk), a last token that
// runs past its chunk's data, a chunk after one that expanded to fewer than 4,096 bytes, or a
// chunk header without the signature 3 in bits 12-14. Such data was damaged: what it gives is
// kept, and the read says it is damaged.
int ntfs_decompress(std::span<uint8_t> dst, std::span<const uint8_t> src);

// The offset in a stored compression unit of the chunk that expands to byte `offset` of the
// unit, or -1 when its header would lie past the stored bytes.
int64_t ntfs_compressed_get_block(std::span<const uint8_t> stored, uint32_t offset);

// Where the chunks of a stored unit end: the offset past the last of at most `chunks` chunks,
// stopping at a length field of 0 or at the stored bytes' end.
size_t ntfs_compressed_streamend(std::span<const uint8_t> stored, uint32_t chunks);

// Copies src to the front of `out` (cut at its end) and moves `out` past the copy.
void ntfs_put(std::span<uint8_t>& out, std::span<const uint8_t> src);

}  // namespace vorn
