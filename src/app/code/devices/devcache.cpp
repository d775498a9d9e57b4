// The sector cache: nothing is cached yet.
#include "devices/devcache.h"

namespace vorn {

void devcache_init(devcache& c, uint32_t sectorsize, uint64_t sectors) {
  c.sectorsize = sectorsize;
  c.sectors = sectors;
}

void devcache_done(devcache& c) { c = devcache{}; }

bool devcache_getcacheblock(devcache&, uint64_t n, bool, int64_t, bool, bool, bool,
                            uint64_t& offset, uint64_t& available, int32_t, bool, bool& refused) {
  offset = 0;
  available = n;
  refused = false;
  return false;
}

void devcache_ownerunlock(devcache&, int32_t, int32_t, int32_t) {}

bool devcache_modified_(const devcache&) { return false; }

bool devcache_freemodblocks(devcache&) { return false; }

}  // namespace vorn
