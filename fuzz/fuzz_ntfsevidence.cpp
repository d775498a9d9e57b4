// The NTFS search's volume-start evidence: a partition list from the input's head over a small
// device made of the rest, its boot sectors and their copies examined; then every INDX record on
// the device handed to the search as a hit (directory numbers, VCN chains back to block 0).
// Head: a count byte (0..7 items), each item a kind byte and 48-bit start and size.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "hostilevolume.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntsearch_support.h"
#include "partitions/diskinfo.h"

namespace {

int64_t take48(const uint8_t* p) {
  int64_t v = 0;
  for (int i = 5; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const size_t items = data[0] & 7;
  const size_t head = 1 + items * 13;
  if (size < head + 512) return 0;
  std::vector<uint8_t> bytes(data + head, data + std::min<size_t>(size, head + (1 << 20)));
  bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  hostile::deviceptr dev = hostile::memorydevice(bytes);
  if (!dev) return 0;
  disk_info* di = dev_diskinfo(dev.get());
  if (!di) di = _new_disk_info(dev.get());
  if (!di) return 0;
  for (size_t i = 0; i < items; i++) {
    const uint8_t* p = data + 1 + i * 13;
    part_item e;
    e.kind = p[0];
    e.start = take48(p + 1);
    e.size = take48(p + 7);
    di->pinfo.items.push_back(e);
  }
  ntfsmaxvolumes = 16;
  ntfsmaxprocstarts = 32;
  ntfsmaxindxrecs = 64;
  test::searchrun run(dev.get(), 65536);
  run.s.maxmftnumallow = 1 << 16;
  run.s.increment = 2048;
  _CheckPartitionsBootSectors(run.s);
  for (size_t at = 0; at + 512 <= bytes.size(); at += 512) {
    if (std::memcmp(bytes.data() + at, "INDX", 4) != 0) continue;
    std::vector<uint8_t> rec(bytes.begin() + ptrdiff_t(at),
                             bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + 65536)));
    bool nothingnew = false;
    IndxRecFound(run.s, rec, nothingnew, 2048, int64_t(at));
  }
  ntfs_update_volumes_sync(run.s, true, nullptr);
  return 0;
}
