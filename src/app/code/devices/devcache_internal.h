// Internal helpers of the sector cache, shared by its files: the index, the descriptor pool,
// the temporary buffers and their recency ring, insertion, splitting and removal of blocks.
#pragma once

#include <cstdint>

#include "devices/devcache.h"

namespace vorn::cacheint {

// The block that holds the sector (a non-empty descriptor), or -1.
int32_t holding(devcache& c, uint64_t sector);
// A free descriptor (reused or appended), or -1 when the pool is at its limit.
int32_t newdesc(devcache& c);
// Empties a descriptor (its temporary piece or pinned data must be released already).
void freedesc(devcache& c, int32_t pos);
uint64_t nextstamp(devcache& c);
// True when no block holds any of the count sectors at start, as a lookup found it and nothing
// was inserted since.
bool knownfree(const devcache& c, uint64_t start, uint64_t count);

// The block a stream kept, when it is still that temporary block, unchanged; -1 otherwise.
int32_t streamtailblock(const devcache& c);

// Temporary buffers.
// A buffer for new data, not the excluded one: an unused one, else the least recently used,
// emptied. With reuse, an evicted buffer's only block is not freed: its position goes to
// *reuse, still in the index under its old start, and the caller must move it there
// (cacheindex::move) before anything else looks the cache up.
int32_t newtempbuf(devcache& c, int32_t exclude, int32_t* reuse = nullptr);
void renew(devcache& c, int32_t b);
// The end of the last piece of a buffer, in sectors.
uint32_t tempend(const devcache& c, int32_t b);
bool addpiece(devcache& c, int32_t b, int32_t pos);
// Takes the block out of its buffer's pieces; a buffer left without pieces is reused next.
void removepiece(devcache& c, int32_t pos);

// Pinned bookkeeping.
void bookpinned(devcache& c, const cacheblock& b);
void unbookpinned(devcache& c, const cacheblock& b);

// Inserts one block of count sectors at start: temporary (owner 0) into the buffer prefbuf when
// it has a free piece (data already at prefoffset there when source is nil), else the most recent
// buffer when it has room, else a fresh one; pinned with a buffer of its own (none without
// source). -1 on failure (no room in the pool, the pinned limit, no temporary buffers).
int32_t inssecat(devcache& c, uint64_t start, uint32_t count, const uint8_t* source,
                 uint16_t statusflags, devio_status status, uint32_t owner, bool lock,
                 int32_t prefbuf = -1, uint32_t prefoffset = 0);
// Makes sectors [off, off + cnt) of the block a block of its own with the owner and lock flag;
// its position or -1.
int32_t blocksplit(devcache& c, int32_t pos, uint64_t off, uint64_t cnt, uint32_t owner,
                   bool lock);
// Removes a whole block and releases its piece or its pinned data.
void removeblock(devcache& c, int32_t pos);
// Puts data into temporary blocks of at most the block sectors each (the status on the piece
// that ends the range, or on every piece with flag 0x2). The position of the first, or -1.
int32_t insertTemporary(devcache& c, uint64_t start, uint64_t count, const uint8_t* source,
                     uint16_t statusflags, devio_status status);

// A pinned block goes back to the temporary buffers (keep data) or away; the position of the
// temporary block that holds its start, or -1.
int32_t unpinblock(devcache& c, int32_t pos, bool keep);
// The journal's counters: a block's share taken out before its versions or indexes change, and
// put back afterwards.
void unaccount(devcache& c, const cacheblock& b);
void account(devcache& c, const cacheblock& b);

}  // namespace vorn::cacheint
