// Decoding mapping pairs, and mapping an LCN back to a VCN.
#include "ntfs/ntfsruns.h"

#include "foundation/bytes.h"

namespace vorn {

// Turns the packed pairs of a runlist into lengths and absolute LCNs. The one-pair decoder takes
// bytes from the front of the span and keeps the running LCN in the caller's variable, so a walk
// starts at LCN 0 and hands the same variables back for each pair. The LCN search and the
// whole-segment decoder both loop over it and count VCNs up from the segment's starting VCN.
int ntfs_decompress_runex(std::span<const uint8_t>& p, bool loose, int64_t& length, int64_t& lcn,
                          uint8_t& sparse) {
  if (p.empty()) return -1;
  const uint8_t header = p[0];
  if (header == 0) {
    p = p.subspan(1);
    return 0;
  }
  // Header 0x21 means one length byte and two delta bytes, so the pair takes 4 bytes.
  const size_t lw = header & 0x0F, ow = header >> 4;
  if (lw == 0) return -1;
  if (!loose && (lw > 4 || ow > 4)) return -1;
  const size_t pair = 1 + lw + ow;
  if (pair > p.size()) return -1;
  std::span<const uint8_t> fields = p.subspan(1, lw + ow);
  // The span moves on before the remaining checks: a pair refused below has been consumed, one
  // refused above has not.
  p = p.subspan(pair);
  sparse = 0;
  if (lw > 8 || ow > 8) return -1;
  int64_t len = int64_t(bytes::le(fields, 0, lw));
  int64_t delta = 0;
  if (ow == 0)
    sparse = kPairSparse;
  else
    delta = bytes::sle(fields, lw, ow);
  // A delta that overflows the running LCN cannot describe a cluster: the pair is bad.
  int64_t next;
  if (!bytes::checked_add(lcn, delta, next)) return -1;
  lcn = next;
  length = len;
  // An eight-byte length with its top bit set turns negative in the cast and fails here along with
  // zero.
  return len > 0 ? 1 : -1;
}

int ntfs_decompress_run(std::span<const uint8_t>& p, int64_t& length, int64_t& lcn,
                        uint8_t& sparse) {
  return ntfs_decompress_runex(p, true, length, lcn, sparse) == 1 ? 0 : -1;
}

int64_t packruns_clusnumex(mftattr a, int64_t& runlcn, int64_t& runlength, int64_t lcn,
                           int64_t lower, int64_t upper) {
  runlength = 0;
  if (!a.nonresident() || a.lastvcn() < lower) return -1;
  if (upper != 0 && a.startvcn() >= upper) return -1;
  std::span<const uint8_t> p = a.runs();
  int64_t vcn = a.startvcn(), cur = 0, len;
  uint8_t sparse;
  while (ntfs_decompress_run(p, len, cur, sparse) == 0) {
    // Compared as an unsigned distance: hostile pairs can put the running LCN so far below the
    // cluster that the signed difference overflows.
    if (!sparse && lcn >= cur && uint64_t(lcn) - uint64_t(cur) < uint64_t(len)) {
      // A run of 8 clusters at LCN 100 and VCN 10 puts LCN 103 at VCN 13.
      int64_t at;
      if (!bytes::checked_add(vcn, lcn - cur, at)) break;
      runlcn = cur;
      runlength = len;
      return at;
    }
    if (!bytes::checked_add(vcn, len, vcn)) break;
  }
  return -1;
}

int64_t packruns_clusnum(mftattr a, int64_t lcn) {
  int64_t runlcn, runlength;
  return packruns_clusnumex(a, runlcn, runlength, lcn, 0, 0);
}

bool ntfs_getruns(mftattr a, std::vector<ntfs_maprun>& runs) {
  runs.clear();
  if (!a.nonresident()) return false;
  std::span<const uint8_t> p = a.runs();
  int64_t vcn = a.startvcn(), lcn = 0, len;
  uint8_t sparse;
  for (;;) {
    int r = ntfs_decompress_runex(p, true, len, lcn, sparse);
    if (r == 0) {
      int64_t end;
      return bytes::checked_add(a.lastvcn(), int64_t(1), end) && vcn == end;
    }
    int64_t next;
    if (r < 0 || !bytes::checked_add(vcn, len, next)) return false;
    runs.push_back({vcn, len, sparse ? kLcnSparse : lcn});
    vcn = next;
  }
}

}  // namespace vorn
