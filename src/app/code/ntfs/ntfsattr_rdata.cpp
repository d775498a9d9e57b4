// The recovering first step of the attribute cursor: a freed FILE record whose first attribute
// slot was overwritten by the end mark may still hold a non-resident $DATA header with its
// runlist; it is rebuilt in place so that the file's clusters can be found.
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

constexpr int64_t kMaxRecoveredVcn = int64_t(1) << 32;
constexpr size_t kMinRecoveredSlot = 59;

}  // namespace

mftattr ntfs_firstmftattr_rdata(ntfs_attrcursor& c, std::span<uint8_t> rec, bool& notinuse) {
  c = ntfs_attrcursor(rec, c.left);
  notinuse = !(bytes::le16(rec, kFileFlags) & kFileInUse);
  const size_t first = bytes::le16(rec, kFileAttrsOffset);
  if (c.left <= 32 || first > c.left - 4 || bytes::le32(rec, first) != kAttrEnd)
    return ntfs_firstmftattr(c);

  // The end mark stands where the first attribute should: try to rebuild a $DATA header.
  const size_t total = c.left;
  c.error = true;
  notinuse = true;
  c.pos = ntfs_attrcursor::npos;
  if (first % 8 != 0) return {};
  const size_t left = (total - first) & ~size_t(7);
  c.pos = first;
  c.left = left;
  if (left < kMinRecoveredSlot) return {};
  std::span<uint8_t> slot = rec.subspan(first, left);
  mftattr a(slot);
  const int64_t start = a.startvcn(), last = a.lastvcn();
  if (uint64_t(start) >= uint64_t(kMaxRecoveredVcn) ||
      uint64_t(last) >= uint64_t(kMaxRecoveredVcn) || last < start)
    return {};
  const size_t runsofs = a.runsoffset();
  const size_t header = a.compressed() ? kAttrCompressedHeader : kAttrNonResidentHeader;
  if (runsofs < header || runsofs + 3 > left - 8) return {};

  // Only a plausible runlist counts: field widths of at most 4 bytes, ending at last VCN + 1.
  std::span<const uint8_t> p = slot.subspan(runsofs, left - 8 - runsofs);
  const size_t avail = p.size();
  int64_t vcn = start, lcn = 0, len;
  uint8_t sparse;
  for (;;) {
    int r = ntfs_decompress_runex(p, false, len, lcn, sparse);
    if (r < 0) return {};
    if (r == 0) break;
    vcn += len;  // both below 2^32 here
  }
  if (vcn != last + 1) return {};
  const size_t used = runsofs + (avail - p.size());
  bytes::putle32(slot, kAttrType, kAttrData);
  bytes::putle32(slot, kAttrLength, uint32_t((used + 7) & ~size_t(7)));
  slot[kAttrNonResident] = 1;

  c = ntfs_attrcursor(rec, total);
  return ntfs_firstmftattr(c);
}

}  // namespace vorn
