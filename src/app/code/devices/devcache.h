// The per-device sector cache. For now it holds nothing: every lookup misses, so that reads go
// through the double buffer to the OS service. The modification journal lives inside it.
#pragma once

#include <cstdint>

namespace vorn {

struct devcache {
  uint32_t sectorsize = 0;
  uint64_t sectors = 0;  // capacity in sectors
};

void devcache_init(devcache& c, uint32_t sectorsize, uint64_t sectors);
void devcache_done(devcache& c);
// Looks up the block that holds sector start (n sectors wanted). True when one is cached:
// offset receives the position of start within it and available the sectors cached from there.
// False: available receives the sectors up to the next cached block (at most n).
bool devcache_getcacheblock(devcache& c, uint64_t n, bool lockheld, int64_t start,
                            bool acceptstatus, bool diskview, bool dataoptional, uint64_t& offset,
                            uint64_t& available, int32_t owner, bool lock, bool& refused);
// Unpins the blocks of owners from .. to.
void devcache_ownerunlock(devcache& c, int32_t from, int32_t to, int32_t flags);
// True when changes are pending.
bool devcache_modified_(const devcache& c);
// Drops every pending change; true when there were any.
bool devcache_freemodblocks(devcache& c);

}  // namespace vorn
