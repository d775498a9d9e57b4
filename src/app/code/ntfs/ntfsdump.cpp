// Dumps of a file's clusters into a virtual RAID.
#include "ntfs/ntfsdump.h"

#include <algorithm>

#include "devices/devdump.h"
#include "foundation/bytes.h"
#include "foundation/uihooks.h"
#include "ntfs/ntfsrunarr.h"

namespace vorn {
namespace {

constexpr uint32_t kIconError = 2;

}  // namespace

void addrunsorted(ntfs_clusterranges& list, int64_t start, int64_t end) {
  if (start >= end) return;
  // The first range that ends at or after the new start: every range from there that starts
  // at or before the new end joins it.
  auto first = std::lower_bound(list.begin(), list.end(), start,
                                [](const std::pair<int64_t, int64_t>& r, int64_t s) {
                                  return r.second < s;
                                });
  auto last = first;
  while (last != list.end() && last->first <= end) {
    start = std::min(start, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  first = list.erase(first, last);
  list.insert(first, {start, end});
}

ntfs_clusterranges ntfs_attr_clusterranges(const ntattr* runs) {
  ntfs_clusterranges list;
  if (!runs || !runs->nonresident) return list;
  for (int32_t r = 0;; r++) {
    int64_t lcn, vcn, length;
    logerror kind;
    if (!ntrun_getrun(runs, r, lcn, vcn, length, kind)) break;
    int64_t end;
    if (length <= 0 || lcn < 0 || !bytes::checked_add(lcn, length, end)) continue;
    addrunsorted(list, lcn, end);
  }
  return list;
}

bool ntfsdata_createraid(const char16_t* folder, device* dev, const ntattr* runs,
                         int64_t clustersize, int64_t volstart, bool hole) {
  if (!dev || clustersize <= 0) return false;
  createdumpraid_ctx ctx;
  // Holes: the runs are described as null disks, nothing is copied.
  if (!createdumpraid_init(ctx, folder, dev, false, hole, false, true, nullptr, nullptr))
    return false;
  bool ok = true;
  for (const auto& [start, end] : ntfs_attr_clusterranges(runs)) {
    int64_t bytes, pos;
    if (!bytes::checked_mul(end - start, clustersize, bytes) ||
        !bytes::checked_mul(start, clustersize, pos) || !bytes::checked_add(pos, volstart, pos) ||
        !createdumpraid_addrun(ctx, pos, bytes)) {
      ok = false;
      break;
    }
  }
  if (ok) ok = createdumpraid_addlastrun(ctx);
  const bool written = createdumpraid_done(ctx, "[RAID]");
  if (!ok) FoundationMessageBox(u"Could not dump data.", kMbOk | kIconError);
  return ok && written;
}

}  // namespace vorn
