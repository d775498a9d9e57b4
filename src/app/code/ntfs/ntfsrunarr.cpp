// Attribute run arrays over an attribute's segments.
#include "ntfs/ntfsrunarr.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Header copies outside these bounds are not attributes the run array takes.
constexpr size_t kMinRunsHeader = 64;
constexpr size_t kMaxRunsHeader = 65535;

// An overflowing sum becomes INT64_MAX, so the end of a range never turns negative and falls
// before its start.
int64_t addsat(int64_t a, int64_t b) {
  int64_t r;
  return bytes::checked_add(a, b, r) ? r : INT64_MAX;
}

// A segment count of 0 still means one element, the first segment itself.
int32_t segcount(const ntattr* first) { return first ? std::max(first->segments, 1) : 0; }

// Decodes a segment's mapping pairs from its starting VCN up to `limit` (exclusive), lengths
// cut there; a bad pair ends the decoding.
void decodesegment(ntattr& e, int64_t limit) {
  // Works from the packed header, so `hdr` must be in place before the call. `clusters` becomes
  // what was really decoded, which can be less than the header's last VCN promises.
  e.decoded.clear();
  mftattr a = e.header();
  std::span<const uint8_t> p = a.runs();
  int64_t vcn = e.startvcn, lcn = 0, len;
  uint8_t sparse;
  while (vcn < limit) {
    if (ntfs_decompress_runex(p, true, len, lcn, sparse) != 1) break;
    int64_t end = addsat(vcn, len);
    // With a limit of 10, a run of 5 clusters at VCN 8 is kept with length 2.
    if (end > limit) end = limit;
    e.decoded.push_back({vcn, end - vcn, sparse ? kLcnSparse : lcn});
    vcn = end;
  }
  e.clusters = vcn - e.startvcn;
}

// Counts the runs of every loaded segment (gap runs included) and the first run number of each.
void recount(ntattr* first) {
  // Segments with 3 and 2 decoded runs and a gap between them get the bases 0 and 4 and a total of
  // 6. This has to run after every change to decoded runs, starts or gaps, because the lookups by
  // run number rely on it.
  const int32_t loaded = first->loadedsegs;
  first->segbase.assign(size_t(loaded), 0);
  int32_t total = 0;
  for (int32_t j = 0; j < loaded; j++) {
    ntattr& e = first[j];
    int64_t runs = int64_t(e.decoded.size());
    if (j == 0 && first->headgap > 0) runs++;
    // The last loaded segment has no tail gap, since nothing after it says where one would end.
    e.tailgap = j + 1 < loaded && addsat(e.startvcn, e.clusters) < first[j + 1].startvcn;
    runs += e.tailgap;
    // The cut keeps the running total within 32 bits.
    e.runs = int32_t(std::min<int64_t>(runs, INT32_MAX - total));
    first->segbase[size_t(j)] = total;
    total += e.runs;
  }
  first->totalruns = total;
}

// The loaded segment holding a run number, and the number of the run inside it.
int32_t segofrun(const ntattr* first, int32_t run, int32_t& local) {
  // The caller guarantees a run from 0 up to totalruns, exclusive. With the bases 0, 4, 4, run 4
  // belongs to the third segment.
  const std::vector<int32_t>& base = first->segbase;
  auto it = std::upper_bound(base.begin(), base.end(), run);
  // Segments without runs share their base with the next one: the last of them holds it.
  const int32_t j = int32_t(it - base.begin()) - 1;
  local = run - base[size_t(j)];
  return j;
}

// The last loaded segment whose start is at or before the VCN, or -1.
int32_t segofvcn(const ntattr* first, int64_t vcn) {
  // Needs starts in ascending order, which ntfs_insert_packruns_at keeps up. Segments below `lo`
  // start at or before the VCN, and those from `hi` on start after it.
  int32_t lo = 0, hi = first->loadedsegs;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (first[mid].startvcn <= vcn)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo - 1;
}

// The attribute's last segment when it is loaded and ends the run array (no gap after it).
ntattr* lastsegment(ntattr* first) {
  // The routines that edit runs work on the end of the array, so they refuse an array that is only
  // partly loaded.
  if (!first || first->loadedsegs <= 0 || first->loadedsegs != segcount(first)) return nullptr;
  ntattr& last = first[first->loadedsegs - 1];
  if (last.hdr.empty() || last.tailgap) return nullptr;
  return &last;
}

void markchanged(ntattr* first, ntattr& seg) {
  first->state = kAttrChanged;
  seg.state = kAttrChanged;
}

}  // namespace

// Checks the new header against its place, turns skipped segments into gaps, then decodes,
// recounts and reports in `cut` whether the next segment overlaps. On failure `cut` stays 1.
bool ntfs_insert_packruns_at(tntfs_volume* vol, ntattr* first, int32_t i, uint8_t& cut,
                             std::vector<uint8_t> hdr) {
  cut = 1;
  const int32_t n = segcount(first);
  if (i < 0 || i >= n) return false;
  if (hdr.size() < kMinRunsHeader || hdr.size() > kMaxRunsHeader) return false;
  mftattr a(hdr);
  // The length in the header must match the buffer exactly, with no bytes missing or left over.
  if (!a.nonresident() || a.length() != hdr.size()) return false;
  ntattr& e = first[i];
  const int64_t start = a.startvcn(), last = a.lastvcn();
  if (start != e.startvcn || start < 0) return false;
  // A last VCN of -1 with start 0 is the form of an attribute without clusters.
  if (last < start && !(start == 0 && last == -1)) return false;
  const int32_t loaded = first->loadedsegs;
  // Segment 0 goes only into an empty array, and the others need something loaded before them.
  if ((i == 0 && loaded > 0) || (i > 0 && loaded == 0)) return false;
  // A segment that was passed over earlier has no header and no clusters, so it can still be
  // filled in now.
  if (!e.hdr.empty() || (i < loaded && e.clusters > 0)) return false;

  if (i == 0) {
    first->loadedsegs = 0;
    first->totalruns = 0;
    // VCNs before the first segment are not mapped by anything; they become one gap run at the
    // front.
    first->headgap = start;
  } else {
    // Segments between the loaded ones and this one have no header: they become gaps.
    for (int32_t j = std::max(loaded, 1); j < i; j++) {
      ntattr& g = first[j];
      const int64_t prevend = addsat(first[j - 1].startvcn, first[j - 1].clusters);
      // Raising the start to the end of the previous segment keeps the starts ascending for
      // segofvcn.
      if (g.startvcn < prevend) g.startvcn = prevend;
      g.clusters = 0;
      g.decoded.clear();
      g.runs = 0;
      g.tailgap = 0;
    }
    if (addsat(first[i - 1].startvcn, first[i - 1].clusters) > start) return false;
  }

  // A segment reaching the next one's start is cut there.
  int64_t limit = addsat(last, 1);  // a last VCN of INT64_MAX maps to the end of the range
  uint8_t overlap = 0;
  // If this segment says it ends at 99 but the next starts at 80, decoding stops before 80 and
  // `cut` becomes 1. The maximum keeps the limit from falling below the segment's own start.
  if (i + 1 < n && first[i + 1].startvcn <= last) {
    limit = std::max(first[i + 1].startvcn, start);
    overlap = 1;
  }
  e.hdr = std::move(hdr);
  decodesegment(e, limit);
  // Filling an earlier gap must not shrink the loaded count.
  first->loadedsegs = std::max(loaded, i + 1);
  recount(first);
  cut = overlap;
  // The number of MFT records depends on how much of $MFT is mapped, so it is refreshed once the
  // new runs count.
  if (vol && first == vol->mftdata()) ntfs_mftlen_update(*vol);
  return true;
}

// Appends after the loaded segments. A null `first` gives a segment count of 0 and is refused
// before anything is dereferenced.
bool ntfs_insert_packruns(tntfs_volume* vol, ntattr* first, uint8_t& cut,
                          std::vector<uint8_t> hdr) {
  return ntfs_insert_packruns_at(vol, first, first ? first->loadedsegs : 0, cut, std::move(hdr));
}

void ntfs_mftlen_update(tntfs_volume& vol) {
  const ntattr* d = vol.mftdata();
  if (!d || vol.mftrecsize == 0) {
    vol.mftrecords = 0;
    return;
  }
  // The smaller of mapped bytes and data size counts: 100 clusters of 4096 with a data size of
  // 300,000 hold 292 records of 1024. The product needs 128 bits because the cluster count alone
  // may fill 63.
  const __int128 bytes = std::min<__int128>(__int128(_ntrunslen(d)) * vol.clustersize,
                                            std::max<int64_t>(d->datasize, 0));
  vol.mftrecords = uint32_t(std::min<__int128>(bytes / vol.mftrecsize, UINT32_MAX));
}

int32_t _ntrun_runsnum(const ntattr* first) { return first ? first->totalruns : 0; }

// The end includes the tail gap: when another segment follows, its start is the answer, not the
// end of this one's clusters.
int64_t ntrun_nextvcn(const ntattr* first, int32_t i) {
  if (!first || i < 0 || i >= first->loadedsegs) return 0;
  if (i + 1 < first->loadedsegs) return first[i + 1].startvcn;
  return addsat(first[i].startvcn, first[i].clusters);
}

// Counts from VCN 0 to the end of the last loaded segment, gaps and sparse runs included, so it is
// not the number of clusters allocated.
int64_t _ntrunslen(const ntattr* first) {
  if (!first || first->loadedsegs <= 0) return 0;
  return ntrun_nextvcn(first, first->loadedsegs - 1);
}

// Gaps are runs too: they return true with LCN -1 and the error kLeNoData, so the return value
// alone does not say that there is data to read.
bool ntrun_getrun(const ntattr* first, int32_t run, int64_t& lcn, int64_t& vcn, int64_t& length,
                  logerror& error) {
  lcn = -1;
  vcn = 0;
  length = 0;
  error = kLeNoData;
  if (!first || run < 0 || run >= first->totalruns) return false;
  int32_t r;
  const int32_t j = segofrun(first, run, r);
  const ntattr& e = first[j];
  if (j == 0 && first->headgap > 0) {
    if (r == 0) {
      vcn = e.startvcn - first->headgap;
      length = first->headgap;
      return true;
    }
    // The head gap took number 0 of this segment, so the decoded runs are shifted down by one.
    r--;
  }
  if (size_t(r) < e.decoded.size()) {
    const ntfs_maprun& d = e.decoded[size_t(r)];
    lcn = d.lcn;
    vcn = d.vcn;
    length = d.length;
    error = e.segerror;
    return true;
  }
  // The number after the decoded runs is the tail gap, which reaches up to the next segment's
  // start.
  vcn = addsat(e.startvcn, e.clusters);
  length = ntrun_nextvcn(first, j) - vcn;
  return length > 0;
}

// Returns the same run number that ntrun_getrun takes, or -1 when the VCN is outside the array.
// `offset` is the distance from the run's start and `left` what remains from the VCN on.
int32_t ntrun_getclusrunex(const ntattr* first, int64_t& lcn, int64_t vcn, int64_t& left,
                           int64_t& offset, logerror& error) {
  lcn = -1;
  left = 0;
  offset = 0;
  error = kLeNoData;
  if (!first || first->loadedsegs <= 0 || vcn < 0 || vcn >= _ntrunslen(first)) return -1;
  const int32_t j = segofvcn(first, vcn);
  if (j < 0) {
    // Before the first segment: inside its head gap, or nowhere.
    if (first->headgap <= 0 || vcn < first->startvcn - first->headgap) return -1;
    // With a first segment at 10 and a head gap of 10, VCN 4 has 6 clusters left and offset 4.
    left = first->startvcn - vcn;
    offset = first->headgap - left;
    return 0;
  }
  const ntattr& e = first[j];
  int32_t run = first->segbase[size_t(j)] + (j == 0 && first->headgap > 0 ? 1 : 0);
  const int64_t end = ntrun_nextvcn(first, j);
  // Finds the first run that starts after the VCN; the one before it is the only candidate.
  auto it = std::upper_bound(e.decoded.begin(), e.decoded.end(), vcn,
                             [](int64_t v, const ntfs_maprun& d) { return v < d.vcn; });
  if (it != e.decoded.begin() && vcn - (it - 1)->vcn < (it - 1)->length) {
    const ntfs_maprun& d = *(it - 1);
    offset = vcn - d.vcn;
    // A negative LCN is a mark and not a position, so it passes through unchanged. In a run at VCN
    // 8, LCN 100, length 5, VCN 10 gives LCN 102 with 3 left.
    lcn = d.lcn < 0 ? d.lcn : addsat(d.lcn, offset);
    left = d.length - offset;
    error = e.segerror;
    return run + int32_t(it - 1 - e.decoded.begin());
  }
  // Past the decoded runs: the tail gap up to the next segment (or a segment without
  // clusters).
  left = std::max<int64_t>(end - vcn, 1);
  offset = vcn - addsat(e.startvcn, e.clusters);
  return run + int32_t(e.decoded.size());
}

int32_t ntrun_getclusrun(const ntattr* first, int64_t& lcn, int64_t vcn, int64_t& left,
                         logerror& error) {
  int64_t offset;
  return ntrun_getclusrunex(first, lcn, vcn, left, offset, error);
}

// Gaps and VCNs outside the array give -1, because ntrun_getclusrunex sets that before its first
// test.
int64_t ntrun_getclus(const ntattr* first, int64_t vcn) {
  int64_t lcn, left;
  logerror error;
  ntrun_getclusrun(first, lcn, vcn, left, error);
  return lcn;
}

// The reverse lookup, from LCN to VCN, by a linear scan of the decoded runs. An `mftno` of -1
// accepts every segment, and `id` is then ignored.
int64_t ntrun_clusnumex(const ntattr* first, int64_t mftno, uint16_t id, int64_t& left,
                        int64_t lcn, int64_t vcnfrom, int64_t vcnto) {
  left = 0;
  if (!first || lcn < 0 || first->loadedsegs <= 0) return -1;
  for (int32_t j = 0; j < first->loadedsegs; j++) {
    const ntattr& e = first[j];
    if (e.hdr.empty()) continue;
    if (mftno != -1 && (int64_t(e.loc.mftno) != mftno || e.id != id)) continue;
    mftattr a = e.header();
    // A `vcnto` of 0 means no upper bound. The range selects whole segments, so the VCN found may
    // itself lie outside it.
    if (a.lastvcn() < vcnfrom || (vcnto != 0 && a.startvcn() >= vcnto)) continue;
    for (const ntfs_maprun& d : e.decoded) {
      // Comparing the difference with the length avoids forming the run's end, which could
      // overflow.
      if (d.lcn >= 0 && lcn >= d.lcn && lcn - d.lcn < d.length) {
        int64_t vcn;
        // A hostile run's cluster numbers can lie past what a number holds: it names no cluster.
        if (__builtin_add_overflow(d.vcn, lcn - d.lcn, &vcn)) continue;
        // The cluster itself is included: LCN 103 in a run of 8 from 100 leaves 5.
        left = d.length - (lcn - d.lcn);
        return vcn;
      }
    }
  }
  return -1;
}

int64_t ntrun_clusnum(const ntattr* first, int64_t mftno, uint16_t id, int64_t lcn) {
  int64_t left;
  return ntrun_clusnumex(first, mftno, id, left, lcn, 0, 0);
}

bool _ntrun_add_run(ntattr* first, int64_t lcn, int64_t length) {
  ntattr* last = lastsegment(first);
  if (!last || first->headgap > 0) return false;
  // The packed runs are edited first. If that fails, nothing has been marked as changed or decoded
  // anew.
  if (addrun(last->hdr, lcn, length) != kLeOk) return false;
  markchanged(first, *last);
  // The last VCN is read from the edited header, so the limit already covers the added run; the
  // recount must follow the decoding.
  decodesegment(*last, addsat(last->header().lastvcn(), 1));
  recount(first);
  return true;
}

bool _ntrun_enlargelastrun(ntattr* first, int64_t clusters) {
  ntattr* last = lastsegment(first);
  if (!last) return false;
  if (enlargelastrun(last->hdr, clusters) != kLeOk) return false;
  markchanged(first, *last);
  decodesegment(*last, addsat(last->header().lastvcn(), 1));
  recount(first);
  return true;
}

// `vcns` counts from the start of the attribute and must fall in the last segment: one that starts
// at 100 with 50 clusters accepts 100 to 150. Earlier segments are not touched.
bool _ntrun_truncateruns(ntattr* first, int64_t vcns) {
  ntattr* last = lastsegment(first);
  if (!last || (last == first && first->headgap > 0)) return false;
  if (vcns < last->startvcn || vcns > addsat(last->startvcn, last->clusters)) return false;
  int32_t kept;
  if (truncateruns(last->hdr, kept, vcns) != kLeOk) return false;
  markchanged(first, *last);
  decodesegment(*last, vcns);
  recount(first);
  return true;
}

logerror _ntfs_readwrite_runs(tntfs_volume& vol, ntattr* first, devio_request& req,
                              int64_t position) {
  return readwrite_runs(vol.cio, first, req, position);
}

// The argument behind these three callbacks must be the attribute's first segment, since the
// functions they call index the array from it.
int64_t ntrun_runslen_proc(tvolume*, const void* runsarg) {
  return _ntrunslen(static_cast<const ntattr*>(runsarg));
}

int32_t ntrun_getclusrun_proc(tvolume*, const void* runsarg, int64_t& cluster,
                              int64_t objcluster, int64_t& gap, int64_t& left, logerror& kind) {
  // Gaps are reported as runs of their own with cluster -1, so the separate gap length stays 0.
  gap = 0;
  return ntrun_getclusrun(static_cast<const ntattr*>(runsarg), cluster, objcluster, left, kind);
}

bool ntrun_getrun_proc(tvolume*, const void* runsarg, int32_t index, logerror& kind,
                       int64_t& length, int64_t& gap, int64_t& cluster) {
  gap = 0;
  int64_t vcn;
  return ntrun_getrun(static_cast<const ntattr*>(runsarg), index, cluster, vcn, length, kind);
}

}  // namespace vorn
