// The file model on arbitrary FILE records (fixups applied): loading the attributes of a base
// record with its attribute list, processing every attribute into its run array and reading
// each one whole, over a volume whose clusters read as zeros. The first byte picks the record
// size and the recover flag; the rest of the input past the record is also parsed as a piece
// of an attribute list.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const uint32_t recsize = 512u << (mode & 3);
  std::vector<uint8_t> rec(recsize, 0);
  std::copy_n(data + 1, std::min<size_t>(size - 1, recsize), rec.begin());

  tntfs_volume vol(nullptr);
  vol.clustersize = 512u << ((mode >> 2) & 7);
  vol.mftrecsize = recsize;
  vol.sectorsize = 512;
  vol.cio.clustersize = vol.clustersize;
  vol.cio.runslen = ntrun_runslen_proc;
  vol.cio.getclusrun = ntrun_getclusrun_proc;
  vol.cio.getrun = ntrun_getrun_proc;

  ntfile f;
  logerror err;
  _ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{(mode & 0x40) ? 4096 : -1, 30}, rec, true,
                      kLeOk, {}, mode & 0x20, 0, 0, err);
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
