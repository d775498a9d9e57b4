// Mapping pairs: the pair decoder in both modes over arbitrary bytes, the segment decoder and
// LCN lookup, and the editors of standalone attributes built around the bytes. The first byte
// picks the edit and its sizes.
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsruns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::span<const uint8_t> pairs(data + 1, size - 1);

  for (bool loose : {false, true}) {
    std::span<const uint8_t> p = pairs;
    int64_t length, lcn = (mode & 1) ? INT64_MAX - 3 : 0;
    uint8_t sparse;
    while (ntfs_decompress_runex(p, loose, length, lcn, sparse) == 1) {
    }
  }

  // A standalone non-resident attribute holding the pairs; its last VCN from the pairs when
  // asked, so that the editors walk to the end.
  std::vector<uint8_t> attr(64, 0);
  attr.insert(attr.end(), pairs.begin(), pairs.end());
  attr.resize((attr.size() + 8) & ~size_t(7), 0);
  bytes::putle32(attr, 0x00, 0x80);
  bytes::putle32(attr, 0x04, uint32_t(attr.size()));
  attr[0x08] = 1;
  bytes::putle16(attr, 0x20, 64);
  int64_t clusters = 0;
  std::vector<ntfs_maprun> runs;
  bytes::putle64(attr, 0x18, uint64_t(-1));
  ntfs_getruns(mftattr(attr), runs);
  for (const ntfs_maprun& r : runs) clusters += r.length;
  bytes::putle64(attr, 0x18, uint64_t((mode & 2) ? clusters - 1 : int64_t(mode) - 1));
  packruns_clusnum(mftattr(attr), runs.empty() ? 0 : runs.back().lcn);

  int32_t kept;
  switch ((mode >> 2) & 3) {
    case 0:
      addrun(attr, (mode & 16) ? -1 : int64_t(mode) * 1000 - 50000, (mode >> 5) + 1);
      break;
    case 1:
      enlargelastrun(attr, (mode >> 4) + 1);
      break;
    case 2:
      truncateruns(attr, kept, clusters / 2);
      break;
    default: {
      std::vector<uint8_t> a = new_allocatedmftattr(mftattr(attr));
      addrun(a, 100, 5);
      _new_residentmftattr(mftattr(attr), mode);
    }
  }
  if (mftattr(attr).length() != attr.size()) __builtin_trap();  // standalone stays standalone
  ntfs_getruns(mftattr(attr), runs);
  return 0;
}
