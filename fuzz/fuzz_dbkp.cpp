// Change and rollback files on arbitrary bytes: verified against a small device, and the records
// of a sound file journalled into a cache, then undone and redone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/devcache.h"
#include "devices/devcache_mod.h"
#include "devices/devmodfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr uint32_t kSectorSize = 512;
  constexpr uint64_t kSectors = 4096;
  dbkp_memsource src(std::span<const uint8_t>(data, size));
  dbkp_info info;
  std::vector<dbkp_record> records;
  if (dbkp_verify(src, kSectorSize, kSectors, info, records) != dbkp_error::none) return 0;
  devcache c;
  devcache_init(c, kSectorSize, 64);
  std::vector<uint8_t> bytes;
  for (const dbkp_record& r : records) {
    if (!dbkp_recorddata(src, r, bytes)) break;
    const uint64_t start = uint64_t(r.offset) / kSectorSize;
    const uint32_t within = uint32_t(uint64_t(r.offset) % kSectorSize);
    const uint64_t count = (within + bytes.size() + kSectorSize - 1) / kSectorSize;
    uint64_t done = 0;
    bool refused = false;
    if (!devcache_putmodblockex(c, count, within, start, bytes.size(), kOwnerChangeFile,
                                kChangeLoaded, bytes.data(), done, refused))
      break;
  }
  while (devcache_undo(c)) {
  }
  while (devcache_rollmodaction(c, false)) {
  }
  devcache_freemodblocks(c);
  devcache_done(c);
  return 0;
}
