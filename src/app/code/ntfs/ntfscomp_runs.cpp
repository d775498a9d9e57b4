// A compressed attribute over a decoded run list.
#include "ntfs/ntfscomp_runs.h"

#include <algorithm>
#include <cstring>

#include "foundation/bytes.h"
#include "volumes/logerror.h"

namespace vorn {

// Serves a compressed attribute from a list of runs. Lookups search the list by VCN, and a read
// walks it piece by piece: each pass finds the run at the current position, then either reads the
// volume through readvolume or writes zeros. The search works only while runs_ stays in VCN order.
int32_t ntfs_runsattr::getclusrun(int64_t vcn, int64_t& lcn, int64_t& left) {
  auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                             [](int64_t v, const ntfs_maprun& r) { return v < r.vcn; });
  if (it == runs_.begin()) return -1;
  --it;
  if (vcn >= it->vcn + it->length) return -1;
  // Negative LCNs are markers, not places, so they are passed on without adding the distance into
  // the run.
  lcn = it->lcn < 0 ? it->lcn : it->lcn + (vcn - it->vcn);
  left = it->vcn + it->length - vcn;
  return int32_t(it - runs_.begin());
}

bool ntfs_runsattr::getrun(int32_t run, int64_t& lcn, int64_t& length) {
  if (run < 0 || size_t(run) >= runs_.size()) return false;
  lcn = runs_[run].lcn;
  length = runs_[run].length;
  return true;
}

logerror ntfs_runsattr::readclus(uint8_t* buf, uint32_t& count, uint32_t, int64_t pos) {
  if (cluster_ == 0) return kLeNoData;
  logerror err = 0;
  for (uint32_t done = 0; done < count;) {
    const int64_t at = pos + done;
    int64_t lcn, left;
    if (at < 0 || getclusrun(at / cluster_, lcn, left) < 0) {
      std::memset(buf + done, 0, count - done);
      return kLeNoData;
    }
    // Clusters left in the run, in bytes, capped at what is still wanted.
    const int64_t want = count - done;
    // Compares in clusters first, so a huge run is not multiplied out. With 4096-byte clusters,
    // 100 bytes in and 5000 wanted, two clusters suffice; with one left, n is 3996.
    const uint32_t n = uint32_t(
        left >= (want + at % cluster_) / cluster_ + 1 ? want : left * cluster_ - at % cluster_);
    int64_t offset;
    if (lcn >= 0 && bytes::checked_mul(lcn, int64_t(cluster_), offset)) {
      if (logerror e = readvolume(buf + done, n, offset + at % cluster_))
        if (err == 0) err = e;
    } else {
      std::memset(buf + done, 0, n);
      if (lcn != kLcnSparse && err == 0) err = kLeNoData;
    }
    done += n;
  }
  return err;
}

}  // namespace vorn
