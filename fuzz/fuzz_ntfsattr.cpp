// The attribute cursor, the header and typed tests and the record summary on arbitrary FILE
// records (fixups not applied). The first byte picks the bytes walked and the recover flag.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ntfs/ntfsattr.h"
#include "ntfs/ntfscomp_runs.h"
#include "ntfs/ntfsrecinfo.h"
#include "ntfs/ntfsruns.h"

namespace {

// An attribute's decoded runs over a volume of zeros: hostile runs reach the compressed reader.
class zeroattr : public vorn::ntfs_runsattr {
 public:
  using ntfs_runsattr::ntfs_runsattr;

 protected:
  vorn::logerror readvolume(uint8_t* buf, uint32_t n, int64_t) override {
    std::fill(buf, buf + n, 0);
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> rec(data + 1, data + size);
  const size_t walked = (mode & 1) ? rec.size() : rec.size() / 2;
  const bool recover = mode & 2;

  std::vector<uint8_t> r = rec;
  ntfs_attrcursor c(r, walked);
  bool notinuse = false;
  size_t steps = 0;
  for (mftattr a = recover ? ntfs_firstmftattr_rdata(c, r, notinuse) : ntfs_firstmftattr(c);
       c.valid(); a = ntfs_nextmftattr(c)) {
    if (++steps > r.size()) __builtin_trap();  // every step moves on
    if (!a) continue;
    mftattr_of_type_standard_information(a);
    mftattr_of_type_attribute_list(a);
    mftattr_of_type_file_name(a);
    mftattr_of_type_data(a);
    mftattr_of_type_index_root(a);
    mftattr_of_type_index_allocation(a);
    mftattr_of_type_alt_data(a);
    mftattr_of_type_efslog(a);
    int64_t clusters;
    mftattr_data_size(a, clusters);
    ntfs_attrname(a);
    if (!a.nonresident()) ntfs_fnname(a.value());
    indx_getparentmftno(a);
    name_getmftno(a);
    std::vector<ntfs_maprun> runs;
    ntfs_getruns(a, runs);
    packruns_clusnum(a, int64_t(mode) * 13);
    if (a.nonresident() && !runs.empty()) {
      zeroattr z(runs, 512u << (mode >> 5), a.datasize(), a.initsize());
      ntfs_compbuffers bufs;
      uint8_t out[3000];
      uint32_t count = sizeof out;
      _ntfs_read_compressed(bufs, z, out, count, 0, int64_t(mode) * 4000);
    }
  }
  GetFileSeqNo(r);

  r = rec;
  ntfs_filerec_info info;
  info.recsize = (mode & 4) ? 0 : uint32_t(walked);
  info.firstlcn = (mode & 8) ? 4 : -1;
  ProcessFileRec(r, recover, info);
  return 0;
}
