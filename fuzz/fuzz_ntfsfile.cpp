// The file model on arbitrary FILE records (fixups applied): loading the attributes of a base
// record with its attribute list, processing every attribute into its run array and reading
// each one whole, over a volume whose clusters read as zeros. The first byte picks the record
// size and the recover flag; the rest of the input past the record is also parsed as a piece
// of an attribute list.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_ntfs_support.h"
#include "ntfs/ntfsread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint32_t recsize = fuzz::recordsize(data[0]);
  tntfs_volume vol(nullptr);
  ntfile f;
  fuzz::loadrecord(data, size, vol, f);
  logerror err;
  std::vector<uint8_t> out(70000);
  for (int32_t i = 0; i < f.count(); i++) {
    if (f.attrs[size_t(i)].continuation) continue;
    if (!ntfs_process_attribute(f, i, 0, 0, err)) continue;
    ntattr* a = &f.attrs[size_t(i)];
    // The whole of small attributes, pieces of large ones.
    for (int64_t pos = 0; pos < a->datasize && pos < (int64_t(1) << 24); pos += 65537) {
      devio_request req;
      req.buffer = out.data();
      req.count = uint32_t(out.size());
      ntfs_read_attr(f, a, req, pos);
    }
    int64_t lcn, vcn, length;
    logerror e;
    for (int32_t r = 0; r < 64 && ntrun_getrun(a, r, lcn, vcn, length, e); r++)
      ntrun_clusnum(a, -1, 0, lcn);
  }

  if (size > recsize + 1) {
    ntfile g;
    g.rec.assign(recsize, 0);
    std::span<const uint8_t> list(data + 1 + recsize, size - 1 - recsize);
    size_t count = list.size();
    _parse_attributes(g, list, count, err);
  }
  return 0;
}
