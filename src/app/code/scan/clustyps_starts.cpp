// Volume-start candidates: group blocks, merging a finished block task's starts into the
// device-level candidates, reliable support with its sums and extremes, exports, the re-check of
// starts not found again, and the quality record by which found volumes are judged.
#include <algorithm>
#include <cmath>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

// Live support decides first and all support only breaks ties, so 3 live of 5 beats 2 live of 90.
// Equal pairs are not "more".
bool more(uint32_t live1, uint32_t all1, uint32_t live2, uint32_t all2) {
  return live1 > live2 || (live1 == live2 && all1 > all2);
}
// Holds for equal pairs too. A threshold of (0, 0) is therefore met by every start, which is how
// given starts pass without a limit.
bool atleast(uint32_t live1, uint32_t all1, uint32_t live2, uint32_t all2) {
  return !more(live2, all2, live1, all1);
}
// Adds a signed difference and clamps at both ends: 5 with -8 gives 0, not a wrapped huge count.
// The candidate sums are unsigned, so changes to them go through here.
uint32_t satadd(uint32_t a, int64_t d) {
  return uint32_t(std::clamp<int64_t>(int64_t(a) + d, 0, UINT32_MAX));
}
// Rounds up: 7 over 2 gives 4. A zero divisor returns a itself.
uint32_t ceildiv(uint64_t a, uint64_t b) { return b ? uint32_t((a + b - 1) / b) : uint32_t(a); }

// Per mille of a over b (0 when b is 0), limited to 1000.
uint16_t permille(uint64_t a, uint64_t b) {
  if (b == 0) return 0;
  return uint16_t(std::min<uint64_t>(a * 1000 / b, 1000));
}

// The order of `vstartindex`: parameter, then cluster size, then position. The binary search and
// the insertion place both rely on it, so a change here invalidates an index that is already
// built.
bool keyless(const vstart& a, uint32_t modparam, uint32_t cs, int64_t pos) {
  if (a.modparam != modparam) return a.modparam < modparam;
  if (a.clustersize != cs) return a.clustersize < cs;
  if (a.position != pos) return a.position < pos;
  return false;  // the fourth key is always 0
}

// Grows a candidate's link arrays before a link is added at index n.
void reallocgblks(vstart_gblks& l, uint32_t n) {
  // Asks for room only at growth points: 1 link at n = 0, double at powers of two below 512 (n = 4
  // asks for 8), then 512 more at each multiple of 512 (n = 512 asks for 1024). At any other n,
  // want stays 0 and nothing happens.
  size_t want = 0;
  if (n == 0)
    want = 1;
  else if (n < 512 && (n & (n - 1)) == 0)
    want = size_t(2) * n;
  else if (n % 512 == 0)
    want = size_t(n) + 512;
  if (want > l.links.capacity()) {
    l.groups.reserve(want);
    l.links.reserve(want);
  }
}

// Groups and links are parallel arrays: the entry at one index names the group, the other packs
// the start record's index with the link flags. The candidate's slot in `links` must exist
// already; clustyps_addstart creates it.
void addlink(clustyps& s, int32_t cand, int32_t group, uint32_t entry) {
  vstart_gblks& l = s.links[size_t(cand)];
  reallocgblks(l, l.linkcount);
  l.groups.push_back(group);
  l.links.push_back(entry);
  l.linkcount++;
}

// Raises the reliable extremes with one start's values.
void update_extrvals(vstart_extremes& x, uint32_t all, uint32_t items, uint32_t live,
                     uint32_t liveitems, uint16_t relall, uint16_t rellive, uint32_t expected,
                     int64_t extent) {
  // At equal support the smaller item count wins, because it is the larger share: 40 of 50
  // replaces 40 of 200. The support and its item count must change together, since the quality
  // record divides one by the other.
  if (all > x.bestall || (all == x.bestall && items < x.bestallitems)) {
    x.bestall = all;
    x.bestallitems = items;
  }
  if (live > x.bestlive || (live == x.bestlive && liveitems < x.bestliveitems)) {
    x.bestlive = live;
    x.bestliveitems = liveitems;
  }
  // These maxima are independent of each other and may come from different groups.
  x.relall = std::max(x.relall, relall);
  x.rellive = std::max(x.rellive, rellive);
  x.expected = std::max(x.expected, expected);
  x.relextent = std::max(x.relextent, extent);
}

// Raises the linked extremes with one start's values.
void update_extrentvals(vstart_extremes& x, uint16_t relall, uint16_t rellive, int64_t extent,
                        uint32_t est, uint32_t expected, int32_t link) {
  x.linkrelall = std::max(x.linkrelall, relall);
  x.linkrellive = std::max(x.linkrellive, rellive);
  x.linkextent = std::max(x.linkextent, extent);
  // The first start is taken even with a zero estimate. After that a larger estimate wins, then a
  // larger expected count, and a full tie keeps the earlier link. `bestlink` is a position in the
  // candidate's link arrays, so removing a link has to correct it.
  if (!x.hasbest() || est > x.bestestimate ||
      (est == x.bestestimate && expected > x.bestestexpected)) {
    x.bestestimate = est;
    x.bestestexpected = expected;
    x.bestlink = link;
  }
}

// The merge's view of one start: its relative per-mille values and estimate.
struct startvals {
  uint16_t relall = 0, rellive = 0;
  uint32_t est = 0;
};

// Starts that share their support with others say less about the true position, so their relative
// values are divided by the rounded log2 of the tie rank. Rank 8 gives a divisor of 3, turning
// 1000 into 334; ranks 1 and 2 are not divided. The estimate is left undivided.
startvals calcvals(const Gblk& g, const blkstart& rec, uint32_t bestall, uint32_t bestlive,
                   uint32_t tierank) {
  startvals v;
  uint32_t e = 1;
  if (tierank > 2) e = std::max<uint32_t>(1, uint32_t(std::nearbyint(std::log2(double(tierank)))));
  v.relall = uint16_t(ceildiv(clustyps_relperc(rec.all, bestall, g.items), e));
  v.rellive = uint16_t(ceildiv(clustyps_relperc(rec.live, bestlive, g.liveitems), e));
  v.est = clustyps_blkstart_estgoodfilesnum(g, rec.all, rec.live);
  return v;
}

// The group's record of the start's key not yet found in this merge, -1 when none.
int32_t unlinkedstart(const Gblk& g, const blkstart& st) {
  for (size_t r = 0; r < g.starts.size(); r++) {
    const blkstart& b = g.starts[r];
    if (!(b.flags & kBsFoundAgain) && b.position == st.position &&
        b.clustersize == st.clustersize && b.parameter == st.parameter)
      return int32_t(r);
  }
  return -1;
}

// Candidates added after the snapshot was taken have higher numbers and no snapshot record, so
// their figures go straight into the link extremes.
bool insnapshot(const clustyps& s, int32_t cand) {
  return cand < s.snapshotcount && cand < int32_t(s.snapshot.size());
}

// Books a reliable start in its candidate's sums. A newly reliable link adds its full counts. For
// one that was reliable before, the caller has already added the support differences, and only the
// group's change in items, live items and objects follows here: 40 items before and 55 now add 15.
void onaddreliable(clustyps& s, int32_t cand, int32_t linkpos, int32_t gi, const Gblk& g,
                   const blkstart& rec, bool was, const startvals& v) {
  vstart& c = s.vstarts[size_t(cand)];
  vstart_gblks& l = s.links[size_t(cand)];
  if (!was) {
    l.links[size_t(linkpos)] |= kLinkReliable;
    c.allsum = satadd(c.allsum, rec.all);
    c.livesum = satadd(c.livesum, rec.live);
    c.consistentsum = satadd(c.consistentsum, rec.consistent);
    c.itemssum = satadd(c.itemssum, g.items);
    c.liveitemssum = satadd(c.liveitemssum, g.liveitems);
    l.objsum = satadd(l.objsum, g.objects);
  } else if (gi < int32_t(s.prevcounts.size())) {
    const gblk_prevcounts& p = s.prevcounts[size_t(gi)];
    c.itemssum = satadd(c.itemssum, int64_t(g.items) - p.items);
    c.liveitemssum = satadd(c.liveitemssum, int64_t(g.liveitems) - p.liveitems);
    l.objsum = satadd(l.objsum, int64_t(g.objects) - p.objects);
  }
  update_extrvals(l.x, rec.all, g.items, rec.live, g.liveitems, v.relall, v.rellive, g.expected,
                  g.extent);
  // The estimate sum is a running total, not a maximum, so it is added to one record only: the
  // snapshot's, which clustyps_recalcstartsex later copies over the link extremes, or the link
  // extremes when there is no snapshot.
  if (insnapshot(s, cand)) {
    vstart_snapshot& sn = s.snapshot[size_t(cand)];
    sn.x.estsum = satadd(sn.x.estsum, v.est);
    update_extrvals(sn.x, rec.all, g.items, rec.live, g.liveitems, v.relall, v.rellive,
                    g.expected, g.extent);
    sn.changed = 1;
  } else {
    l.x.estsum = satadd(l.x.estsum, v.est);
  }
}

// Removes a group's reliable contribution (all, live and consistent net of `delta`).
void onrmvreliable(clustyps& s, int32_t cand, int32_t linkpos, int32_t gi, const Gblk& g,
                   const blkstart& rec, const uint32_t (&delta)[3]) {
  // The record already holds the new counts, while the sums still hold the old ones; the delta
  // bridges them. With 9 before and 12 now the delta is 3, and 12 - 3 = 9 is taken out.
  vstart& c = s.vstarts[size_t(cand)];
  vstart_gblks& l = s.links[size_t(cand)];
  l.links[size_t(linkpos)] &= ~kLinkReliable;
  c.allsum = satadd(c.allsum, -(int64_t(rec.all) - delta[0]));
  c.livesum = satadd(c.livesum, -(int64_t(rec.live) - delta[1]));
  c.consistentsum = satadd(c.consistentsum, -(int64_t(rec.consistent) - delta[2]));
  uint32_t items = g.items, live = g.liveitems, objs = g.objects;
  // The item sums hold the group's counts from before the pass, so those are subtracted when they
  // are known, rather than the current ones.
  if (gi < int32_t(s.prevcounts.size())) {
    items = s.prevcounts[size_t(gi)].items;
    live = s.prevcounts[size_t(gi)].liveitems;
    objs = s.prevcounts[size_t(gi)].objects;
  }
  c.itemssum = satadd(c.itemssum, -int64_t(items));
  c.liveitemssum = satadd(c.liveitemssum, -int64_t(live));
  l.objsum = satadd(l.objsum, -int64_t(objs));
}

// Removes link pos of a candidate, keeping its best link pointing at the same link.
void removelink(clustyps& s, int32_t cand, int32_t pos) {
  vstart_gblks& l = s.links[size_t(cand)];
  l.groups.erase(l.groups.begin() + pos);
  l.links.erase(l.links.begin() + pos);
  l.linkcount--;
  auto fix = [&](vstart_extremes& x, const vstart_extremes* restore) {
    // Erasing shifts later links down by one: with link 2 removed, a best link of 5 becomes 4.
    if (x.bestlink > pos) {
      x.bestlink--;
    } else if (x.bestlink == pos) {
      if (restore && restore->hasbest() && restore->bestlink != pos) {
        x.bestestimate = restore->bestestimate;
        x.bestestexpected = restore->bestestexpected;
        x.bestlink = restore->bestlink > pos ? restore->bestlink - 1 : restore->bestlink;
      } else {
        x.bestestimate = x.bestestexpected = 0;
        x.bestlink = -1;
      }
    }
  };
  if (insnapshot(s, cand)) {
    fix(s.snapshot[size_t(cand)].x, nullptr);
    fix(l.x, &s.snapshot[size_t(cand)].x);
  } else {
    fix(l.x, nullptr);
  }
}

}  // namespace

// ---- Groups ----

bool clustyps_Gblkset(const clustyps& s, int32_t group) {
  // A group can exist before it is set: clustyps_Gblkalloc only reserves its number, and the merge
  // sets it once its item counts are filled in.
  return group >= 0 && group < s.gblkcount && s.gblks[size_t(group)].set;
}

int32_t clustyps_Gblkalloc(clustyps& s, int32_t block, const clustyps_blockreq* req) {
  if (block < 0) return -1;
  // The index grows on demand for a block past its end. This must come before the entry reference
  // below is taken, since growing may move the array.
  if (block >= int32_t(s.blkGindx.size()) && !clustyps_reallocblkGindx(s, int64_t(block) + 1, 0))
    return -1;
  uint32_t& entry = s.blkGindx[size_t(block)];
  // An entry packs the group number with the block's mark bit, and a number of all ones means no
  // group. A number at or past the group count is not accepted either, and the block then gets a
  // new group.
  if ((entry & kNoGroup) != kNoGroup && int32_t(entry & kNoGroup) < s.gblkcount)
    return int32_t(entry & kNoGroup);
  // The all-ones number is reserved for "no group", so it can never be given out.
  if (s.gblkcount >= int32_t(kNoGroup)) return -1;
  if (s.gblks.size() == s.gblks.capacity()) {
    const size_t cap = s.gblks.capacity();
    s.gblks.reserve(s.gblks.size() + kGblkStep);
    clustyps_charge(s, 72 * int64_t(s.gblks.capacity() - cap));
  }
  s.gblks.emplace_back();
  Gblk& g = s.gblks.back();
  g.firstblock = uint32_t(block);
  if (req) {
    g.firstobject = req->firstobject;
    g.expected = req->expected;
    g.extent = req->extent;
  }
  // Only the group number is replaced; the block's mark survives.
  entry = (entry & kBlkMarked) | uint32_t(s.gblkcount);
  return s.gblkcount++;
}

// Returns the group the block went into, or -1 when the block is outside the index, no group could
// be made, or the group's first block arrives for a group that is already set. The request's
// module items and live counts are emptied on success, so a caller cannot use them afterwards.
int32_t _clustyps_Gblkaddindex(clustyps& s, int32_t group, clustyps_blockreq& req) {
  const int32_t block = req.block;
  if (block < 0 || block >= int32_t(s.blkGindx.size())) return -1;
  if (group < 0 || group >= s.gblkcount) {
    group = clustyps_Gblkalloc(s, block, &req);
    if (group < 0) return -1;
  }
  Gblk& g = s.gblks[size_t(group)];
  const bool opener = g.firstblock == uint32_t(block);
  // The first block opens the group and restarts its counts. A set group is refused here because a
  // merge has already worked with its counts.
  if (opener) {
    if (g.set) return -1;
    g.firstobject = req.firstobject;
    g.items = g.liveitems = 0;
  }
  uint32_t& entry = s.blkGindx[size_t(block)];
  // A block that already belongs to a group keeps that entry, even when it is added to another
  // one.
  if ((entry & kNoGroup) == kNoGroup) entry = (entry & kBlkMarked) | uint32_t(group);
  // Expected count and extent describe the whole file system, so the highest value stands, while
  // objects belong to each block and are summed. Two blocks that expect 1000 and describe 100 each
  // give 1000 expected and 200 objects.
  g.expected = std::max(g.expected, req.expected);
  g.extent = std::max(g.extent, req.extent);
  g.objects = satadd(g.objects, req.objects);
  if (g.blocks.size() == g.blocks.capacity()) {
    const size_t cap = g.blocks.capacity();
    g.blocks.reserve(g.blocks.size() + 256);
    clustyps_charge(s, 4 * int64_t(g.blocks.capacity() - cap));
  }
  g.blocks.push_back(uint32_t(block));
  // The request's elements of the kinds the sources allow, merged into the group's sorted array
  // in one pass (both are sorted; equal elements are kept once).
  const bool structs = s.sources & kSourceStructures, sigs = s.sources & kSourceSignatures;
  clustyp_array merged;
  merged.reserve(g.elements.size() + size_t(std::max(req.elementcount, 0)));
  size_t i = 0;
  uint32_t added = 0, addedlive = 0;
  for (int32_t k = 0; req.elements && k < req.elementcount; k++) {
    const clustyp_entry& e = req.elements[k];
    if (!(e.kind < 0 ? structs : sigs)) continue;
    while (i < g.elements.size() && clustyp_less(g.elements[i], e)) merged.push_back(g.elements[i++]);
    // Elements equal by the keys form a run: look for the same whole element in it.
    bool dup = false;
    for (size_t j = i; j < g.elements.size() && !clustyp_less(e, g.elements[j]); j++)
      if (g.elements[j] == e) dup = true;
    // Catches an element that the request itself holds twice in a row; the run above covers only
    // the group's own elements.
    if (!dup && !merged.empty() && merged.back() == e) dup = true;
    if (dup) continue;
    merged.push_back(e);
    added++;
    if (!e.deleted()) addedlive++;
  }
  while (i < g.elements.size()) merged.push_back(g.elements[i++]);
  // With nothing added the merged copy equals the old array and is dropped. Otherwise the charge
  // follows the change in capacity, not in size, and has to be worked out before the swap.
  if (added) {
    clustyps_charge(s, 12 * (int64_t(merged.capacity()) - int64_t(g.elements.capacity())));
    g.elements.swap(merged);
  }
  g.items = satadd(g.items, added);
  g.liveitems = satadd(g.liveitems, addedlive);
  req.liveelements = 0;
  req.livemoditems = 0;
  std::vector<clustyp_moditem>().swap(req.moditems);
  return group;
}

// Copies the key and the counts but not the supporting elements, which clustyps_addstart stores
// with the candidate. The record starts as found again, so the merge's closing loop leaves it
// alone. The returned index is what a link stores, so records may not be reordered while links
// point at them.
int32_t clustyps_Gblkaddstart(clustyps& s, std::vector<blkstart>& list, const blkstart& rec) {
  if (list.size() == list.capacity()) {
    const size_t cap = list.capacity();
    list.reserve(list.size() + 1);
    clustyps_charge(s, 40 * int64_t(list.capacity() - cap));
  }
  blkstart c;
  c.position = rec.position;
  c.clustersize = rec.clustersize;
  c.parameter = rec.parameter;
  c.supportcount = rec.supportcount;
  c.all = rec.all;
  c.live = rec.live;
  c.consistent = rec.consistent;
  c.flags = kBsFoundAgain;
  list.push_back(std::move(c));
  return int32_t(list.size()) - 1;
}

// ---- Candidates ----

int32_t devscan_getclustypstartinsindx(const clustyps& s, int64_t position, uint32_t clustersize,
                                       uint32_t modparam) {
  // Both lengths bound the search. An index entry outside the candidates counts as not less, which
  // ends the lower part there instead of reading past the array.
  const int32_t n = std::min<int32_t>(s.vstartcount, int32_t(s.vstartindex.size()));
  const auto b = s.vstartindex.begin();
  return int32_t(std::partition_point(b, b + n, [&](int32_t k) {
                   return k >= 0 && k < int32_t(s.vstarts.size()) &&
                          keyless(s.vstarts[size_t(k)], modparam, clustersize, position);
                 }) -
                 b);
}

int32_t devscan_getclustypstartindx(const clustyps& s, int64_t position, uint32_t clustersize,
                                    uint32_t modparam) {
  const int32_t at = devscan_getclustypstartinsindx(s, position, clustersize, modparam);
  if (at >= s.vstartcount || at >= int32_t(s.vstartindex.size())) return -1;
  const int32_t k = s.vstartindex[size_t(at)];
  if (k < 0 || k >= int32_t(s.vstarts.size())) return -1;
  const vstart& v = s.vstarts[size_t(k)];
  // The place found is only where the key would go; another candidate may stand there, so the
  // whole key is compared.
  return v.position == position && v.clustersize == clustersize && v.modparam == modparam ? k : -1;
}

// Candidates are appended and never moved; only `vstartindex` is kept sorted. A candidate's number
// therefore stays valid in links, snapshots and callbacks. The vectors may be reallocated here, so
// callers must take references into them after this call.
int32_t clustyps_addstart(clustyps& s, uint32_t clustersize, const blkstart& start,
                          uint32_t modparam, int64_t position) {
  int32_t k = devscan_getclustypstartindx(s, position, clustersize, modparam);
  if (k < 0) {
    const int32_t at = devscan_getclustypstartinsindx(s, position, clustersize, modparam);
    if (s.vstarts.size() == s.vstarts.capacity()) {
      const size_t cap = s.vstarts.size() + kVstartStep;
      clustyps_charge(s, 60 * int64_t(cap - s.vstarts.capacity()));
      s.vstarts.reserve(cap);
      s.vstartindex.reserve(cap);
    }
    vstart v;
    v.clustersize = clustersize;
    v.modparam = modparam;
    v.position = position;
    s.vstarts.push_back(std::move(v));
    k = s.vstartcount++;
    s.vstartindex.insert(s.vstartindex.begin() + at, k);
  }
  // One link record per candidate, at the same number. The array may be shorter than the
  // candidates, so it is brought up to length here rather than only when a candidate is added.
  if (s.links.size() < size_t(s.vstartcount)) {
    if (s.links.capacity() < size_t(s.vstartcount)) {
      const size_t cap = s.links.capacity() + kVstartStep;
      clustyps_charge(s, 220 * int64_t(cap - s.links.capacity()));
      s.links.reserve(cap);
    }
    s.links.resize(size_t(s.vstartcount));
  }
  vstart& v = s.vstarts[size_t(k)];
  v.touched = 1;
  // The supporting set's size is measured before and after, so that only its actual growth is
  // charged.
  const int64_t before = 16 * int64_t(v.supporting.total) + 24 * int64_t(v.supporting.chunks.size());
  for (const clustyp_entry& e : start.supporting) clustyps_add_ex(v.supporting, e);
  clustyps_charge(s, 16 * int64_t(v.supporting.total) + 24 * int64_t(v.supporting.chunks.size()) -
                         before);
  return k;
}

int32_t getGindxStartPerVstart(const clustyps& s, int32_t cand, int32_t group, int64_t position,
                               uint32_t clustersize, uint32_t parameter) {
  if (cand < 0 || cand >= int32_t(s.links.size()) || group < 0 || group >= s.gblkcount) return -1;
  const vstart_gblks& l = s.links[size_t(cand)];
  const std::vector<blkstart>& starts = s.gblks[size_t(group)].starts;
  for (uint32_t i = 0; i < l.linkcount && i < l.links.size(); i++) {
    // A moved link holds an index into the merge's new list, not into the group's current one.
    // Following it here would read the wrong record.
    if (l.groups[i] != group || (l.links[i] & kLinkMoved)) continue;
    const uint32_t r = l.links[i] & kLinkIndexMask;
    if (r >= starts.size()) continue;
    const blkstart& b = starts[r];
    if (b.position == position && b.clustersize == clustersize && b.parameter == parameter)
      return int32_t(i);
  }
  return -1;
}

// ---- Figures ----

uint32_t clustyps_scalefoundnum(uint32_t count, uint32_t cap, const devscan_info* ctx) {
  // Projects a count from a partial scan to the whole range: 30 finds after a quarter of the range
  // become 120, or 100 with a cap of 100. Without a context, or once the whole range is read, the
  // count is only capped. A cap of 0 means no limit.
  uint64_t v = count;
  if (ctx) {
    const int64_t scanned = ctx->readsectors;
    const int64_t length = ctx->rangeend - ctx->rangestart;
    if (scanned > 0 && length > 0 && scanned < length) {
      // 128-bit: a count of 2^32 times a range of 2^40 sectors does not fit 64 bits.
      const unsigned __int128 r = (unsigned __int128)count * uint64_t(length) / uint64_t(scanned);
      v = r > UINT32_MAX ? UINT32_MAX : uint64_t(r);
    }
  }
  if (cap > 0) v = std::min<uint64_t>(v, cap);
  return uint32_t(std::min<uint64_t>(v, UINT32_MAX));
}

// Per mille of a against the smaller of b and c, where nonzero support never drops to 0. With a =
// 10, b = 20, c = 100 the result is 500. Values of a above c less half the base count as that
// limit: a = 80, b = 90, c = 100 has base 90 and half 45, so 55 is used and the result is 611.
uint16_t clustyps_relperc(uint32_t a, uint32_t b, uint32_t c) {
  if (a == 0 || c == 0) return 0;
  if (a == b) return 1000;
  const uint64_t bb = std::min(b, c);
  if (bb == 0) return 0;
  const uint64_t h = bb / 2;
  const uint64_t x = uint64_t(a) + h > c ? c - h : a;
  return uint16_t(std::clamp<uint64_t>(x * 1000 / bb, 1, UINT16_MAX));
}

// Estimates how many of the group's objects agree with the start. 100 items with 30 supporting
// give a ratio of 3, and 50 live items with 25 supporting give 2; the smaller ratio counts, so 501
// objects yield 251. The ratio is at least 1, so the estimate never exceeds the object count.
uint32_t clustyps_blkstart_estgoodfilesnum(const Gblk& g, uint32_t all, uint32_t live) {
  uint64_t ratio = all ? g.items / all : g.items;
  if (live > 0) ratio = std::min<uint64_t>(ratio, g.liveitems / live);
  ratio = std::max<uint64_t>(ratio, 1);
  return uint32_t((uint64_t(g.objects) + ratio - 1) / ratio);
}

realstarts clustyps_blkrealstartsnumex(const blkstartlist& l, uint32_t minlive, uint32_t minall) {
  realstarts r;
  const int32_t n = int32_t(std::min(l.order.size(), l.starts.size()));
  if (n == 0) return r;
  auto at = [&](int32_t i) -> const blkstart& { return l.starts[size_t(l.order[size_t(i)])]; };
  const blkstart& best = at(0);
  // The bar: 90 % of the best. Four or more starts reaching it make the block ambiguous (no
  // close start); the bar is not raised to the best's own counts when the fourth reaches it,
  // which would let a best start among four near-equal ones count alone.
  const uint32_t barall = best.all - best.all / 10, barlive = best.live - best.live / 10;
  for (int32_t i = 0; i < n; i++) {
    const blkstart& s = at(i);
    // Stopping at the first start below the threshold is right only because `order` lists the best
    // starts first under the same comparison. For the same reason the close starts are the first
    // ones, and the merge can test `i < rs.close`.
    if (!atleast(s.live, s.all, minlive, minall)) break;
    r.n++;
    if (atleast(s.live, s.all, barlive, barall)) r.close++;
  }
  // n is kept, so the starts still become candidates and get links, but with no close start none
  // of them can be reliable.
  if (r.close >= 4) r.close = 0;
  return r;
}

// ---- Merging a finished task ----

void clustyps_addblockstartsex(clustyps& s, clustyps_calcdata& calc, blocktask& t) {
  // Picks the starts worth keeping, ties each to a candidate, decides whether it is reliable, then
  // retires the group's records that this task did not find. In normal mode the kept records are
  // built in `fresh`, which finally replaces the group's list; in other modes that list is updated
  // in place.
  blkstartlist& ts = t.starts;
  const bool normal = calc.normal;
  uint32_t bestall = t.bestall, bestlive = t.bestlive;
  int32_t gi = t.req.group;
  if ((gi < 0 || gi >= s.gblkcount) && t.req.block >= 0 && clustyps_blkGindxed(s, t.req.block))
    gi = int32_t(clustyps_blkgroup(s, t.req.block));
  if (gi >= s.gblkcount) gi = -1;
  const bool known = gi >= 0;
  std::vector<blkstart> fresh;
  if (known) {
    Gblk& g = s.gblks[size_t(gi)];
    if (!g.set || g.loaded) {
      g.items = t.items;
      g.liveitems = t.liveitems;
      g.set = 1;
    }
    if (g.loaded) {
      // A group read from a log has its starts but none of its counts.
      g.objects = t.req.objects;
      g.firstobject = t.req.firstobject;
      g.expected = std::max(g.expected, t.req.expected);
      g.extent = std::max(g.extent, t.req.extent);
      g.loaded = 0;
    }
    if (g.resetstarts) {
      clustyps_charge(s, -40 * int64_t(g.starts.capacity()));
      std::vector<blkstart>().swap(g.starts);
      g.resetstarts = 0;
    }
    // The bests of earlier tasks on this group count as well. A task whose best is 10 is thus held
    // against a group best of 60 found at another cluster size.
    bestall = std::max(bestall, g.bestall);
    bestlive = std::max(bestlive, g.bestlive);
    // The mark is cleared on every record first; those still without it after the loop were not
    // found by this task.
    for (blkstart& b : g.starts) b.flags &= uint8_t(~kBsFoundAgain);
  }
  realstarts rs;
  if (calc.givenstarts) {
    rs = clustyps_blkrealstartsnumex(ts, 0, 0);
  } else {
    const startthresh th = devscan_clustypblk_getstartthresh(
        calc.longcalc, ts, t.items, t.liveitems, !calc.scancompleted, bestlive, bestall,
        calc.earlydivisor, t.toplive, t.topall);
    // An ambiguous block leaves n at 0: nothing is merged, and a group that already exists goes on
    // to have its old records retired.
    if (!th.ambiguous) rs = clustyps_blkrealstartsnumex(ts, th.minlive, th.minall);
  }
  std::vector<int32_t> notified;
  if (rs.n >= 1) {
    if (!known) {
      gi = clustyps_Gblkalloc(s, t.req.block, &t.req);
      if (gi >= 0) {
        Gblk& g = s.gblks[size_t(gi)];
        if (!g.set) {
          g.items = t.items;
          g.liveitems = t.liveitems;
          g.objects = t.req.objects;
          g.set = 1;
        }
      }
    }
    if (gi >= 0) {
      Gblk& g = s.gblks[size_t(gi)];
      g.bestall = std::max(g.bestall, bestall);
      g.bestlive = std::max(g.bestlive, bestlive);
    }
    if (calc.notify) notified.reserve(size_t(rs.n));
  }
  for (int32_t i = 0; gi >= 0 && i < rs.n; i++) {
    const blkstart& st = ts.starts[size_t(ts.order[size_t(i)])];
    // The rank just past the run of starts with the same support.
    uint32_t tierank = uint32_t(i) + 1;
    // Every member of a tie gets the same rank: three equal starts at places 0 to 2 all get 3, and
    // calcvals then divides their relative values by 2.
    while (tierank < ts.order.size()) {
      const blkstart& o = ts.starts[size_t(ts.order[tierank])];
      if (o.all != st.all || o.live != st.live) break;
      tierank++;
    }
    const int32_t cand = clustyps_addstart(s, st.clustersize, st, t.req.modparam, st.position);
    Gblk& g = s.gblks[size_t(gi)];
    int32_t linkpos =
        getGindxStartPerVstart(s, cand, gi, st.position, st.clustersize, st.parameter);
    bool was = false;
    // For a link that was not reliable before, the whole support is the change.
    uint32_t delta[3] = {st.all, st.live, st.consistent};
    int32_t recindex;
    std::vector<blkstart>& list = normal ? fresh : g.starts;
    if (linkpos >= 0) {
      uint32_t& entry = s.links[size_t(cand)].links[size_t(linkpos)];
      blkstart& old = g.starts[entry & kLinkIndexMask];
      was = (entry & kLinkReliable) != 0;
      old.flags |= kBsFoundAgain;
      if (was) {
        const uint32_t o[3] = {old.all, old.live, old.consistent};
        // With `exactdelta`, a drop from 12 to 9 is kept as a wrapped -3, which the signed cast
        // below restores when the start stays reliable. Otherwise a drop counts as 0, and the
        // candidate's sums do not fall.
        for (int j = 0; j < 3; j++) {
          const int64_t d = int64_t(delta[j]) - o[j];
          delta[j] = calc.exactdelta ? uint32_t(d) : uint32_t(std::max<int64_t>(d, 0));
        }
      }
      // The old counts may be overwritten only now that the differences have been taken.
      old.all = st.all;
      old.live = st.live;
      old.consistent = st.consistent;
      old.supportcount = st.supportcount;
      // The link now points into `fresh`, and the moved mark says so until the merge ends.
      // Rewriting the entry drops its seen and found marks, which are set again further down.
      if (normal) {
        recindex = clustyps_Gblkaddstart(s, fresh, old);
        fresh.back().flags = uint8_t(kBsFoundAgain | (old.flags & kBsReliable));
        entry = uint32_t(recindex) | (entry & kLinkReliable) | kLinkMoved;
      } else {
        recindex = int32_t(entry & kLinkIndexMask);
      }
    } else {
      // Outside the normal mode the group keeps its list: a record of the same key that no
      // candidate links yet (read from a log) is linked, not added a second time.
      recindex = normal ? -1 : unlinkedstart(g, st);
      if (recindex >= 0) {
        blkstart& old = g.starts[size_t(recindex)];
        old.flags |= kBsFoundAgain;
        old.all = st.all;
        old.live = st.live;
        old.consistent = st.consistent;
        old.supportcount = st.supportcount;
      } else {
        recindex = clustyps_Gblkaddstart(s, list, st);
      }
      addlink(s, cand, gi, uint32_t(recindex) | (normal ? kLinkMoved : 0));
      linkpos = int32_t(s.links[size_t(cand)].linkcount) - 1;
    }
    // Taken only after the record was added, because adding may move the list.
    blkstart& rec = list[size_t(recindex)];
    const uint32_t T = clustyps_reliablemin(calc, g.liveitems);
    const uint32_t A = clustyps_scalefoundnum(rec.all, g.items, calc.ctx);
    const uint32_t B = clustyps_scalefoundnum(rec.live, g.liveitems, calc.ctx);
    const startvals v = calcvals(g, rec, bestall, bestlive, tierank);
    const uint64_t items = g.items, live = g.liveitems;
    // Enough scaled support and a place among the close starts are both required, then any one of
    // the tests. With `largebar` at 32, a completed scan and 600 items, a start with all support
    // of 40 passes as the block's best (600 / 16 = 37) but would need 300 otherwise. The live test
    // is stricter, asking an eighth instead of a sixteenth.
    const bool reliable =
        A >= T && i < rs.close &&
        ((g.expected > 0 && clustyps_scalefoundnum(v.est, g.objects, calc.ctx) > g.expected / 4) ||
         (rec.all >= 4 && A >= 3 * items / 4) || (rec.live >= 4 && B >= 3 * live / 4) ||
         (rec.all >= calc.largebar &&
          ((rec.all == bestall && A >= items / 16) || A >= items / 2)) ||
         (rec.live >= calc.largebar &&
          ((rec.live == bestlive && B >= live / 8) || B >= live / 2)));
    vstart& c = s.vstarts[size_t(cand)];
    if (reliable) {
      // The sums already contain the earlier support of such a link, so only the change is added;
      // onaddreliable then handles the item counts.
      if (was) {
        c.allsum = satadd(c.allsum, int32_t(delta[0]));
        c.livesum = satadd(c.livesum, int32_t(delta[1]));
        c.consistentsum = satadd(c.consistentsum, int32_t(delta[2]));
      }
      onaddreliable(s, cand, linkpos, gi, g, rec, was, v);
      rec.flags |= kBsReliable;
    } else {
      if (was) onrmvreliable(s, cand, linkpos, gi, g, rec, delta);
      rec.flags &= uint8_t(~kBsReliable);
    }
    vstart_gblks& l = s.links[size_t(cand)];
    // Set for unreliable links too. The quality record later counts only links that are both
    // reliable and found.
    l.links[size_t(linkpos)] |= kLinkSeen | kLinkFound;
    update_extrentvals(l.x, v.relall, v.rellive, g.extent, v.est, g.expected, linkpos);
    if (insnapshot(s, cand)) {
      update_extrentvals(s.snapshot[size_t(cand)].x, v.relall, v.rellive, g.extent, v.est,
                         g.expected, linkpos);
      s.snapshot[size_t(cand)].changed = 1;
    }
    // With the callback in use, candidates are collected and reported together after the merge, so
    // no change marks are left for the delayed export.
    if (calc.markchanges && !calc.notify) {
      l.changed = 1;
      s.changed = 1;
    }
    if (calc.notify) notified.push_back(cand);
  }
  clustyps_blkclearstarts(ts);
  // The group's records not found again lose their links (or their found mark).
  if (known && gi >= 0) {
    Gblk& g = s.gblks[size_t(gi)];
    // This still walks the old list, even in normal mode, since `fresh` takes its place only
    // afterwards. Links not yet retired therefore still resolve to the right records.
    for (int32_t r = int32_t(g.starts.size()) - 1; r >= 0; r--) {
      const blkstart& b = g.starts[size_t(r)];
      if (b.flags & kBsFoundAgain) continue;
      const int32_t cand = devscan_getclustypstartindx(s, b.position, b.clustersize, t.req.modparam);
      if (cand < 0) continue;
      const int32_t lp =
          getGindxStartPerVstart(s, cand, gi, b.position, b.clustersize, b.parameter);
      if (lp < 0) continue;
      uint32_t& entry = s.links[size_t(cand)].links[size_t(lp)];
      // The sums must be corrected while the link still exists, because onrmvreliable works
      // through its position. The delta is zero as this record's counts were not refreshed, so its
      // full support is taken out.
      if (entry & kLinkReliable) {
        const uint32_t none[3] = {0, 0, 0};
        onrmvreliable(s, cand, lp, gi, g, b, none);
      }
      // In normal mode the record disappears with the old list, and its link has to go too or its
      // index would point at an unrelated record. Other modes keep the record, so losing the found
      // mark is enough.
      if (normal)
        removelink(s, cand, lp);
      else
        entry &= ~kLinkFound;
    }
    if (normal) {
      clustyps_charge(s, -40 * int64_t(g.starts.capacity()));
      g.starts.swap(fresh);
    }
  } else if (normal && gi >= 0) {
    // A group created by this merge starts with an empty list, so appending keeps the indexes its
    // links already hold.
    Gblk& g = s.gblks[size_t(gi)];
    for (blkstart& b : fresh) g.starts.push_back(std::move(b));
  }
  // The moved marks only lived for this merge.
  if (gi >= 0)
    for (vstart_gblks& l : s.links)
      for (uint32_t k = 0; k < l.linkcount; k++)
        if (l.groups[k] == gi) l.links[k] &= ~kLinkMoved;
  if (!notified.empty() && calc.startadded)
    calc.startadded(int32_t(notified.size()), notified.data());
  // Exports are spaced more than 512 progress units apart, so a long calculation shows results
  // without exporting after each block.
  if (s.changed && t.progress - calc.lastexport > 512) {
    clutyps_startsupdatedelayed(s, calc, false);
    calc.lastexport = t.progress;
  }
}

void clutyps_startsupdatedelayed(clustyps& s, clustyps_calcdata& calc, bool all) {
  if (!calc.markchanges) return;
  // Deferred candidates alone do not start an ordinary run; they wait for a new change or for the
  // final call with `all`.
  if (!s.changed && !(all && s.deferred)) return;
  bool deferred = false;
  for (int32_t c = 0; c < s.vstartcount && c < int32_t(s.links.size()); c++) {
    vstart_gblks& l = s.links[size_t(c)];
    if (!l.changed) continue;
    // A candidate without a best link has nothing to be judged by yet. It keeps its change mark,
    // and `deferred` records that some are waiting.
    if (!all && !l.x.hasbest()) {
      deferred = true;
      continue;
    }
    l.changed = 0;
    if (calc.notify) {
      if (calc.startadded) calc.startadded(1, &c);
    } else if (calc.exportcb) {
      calc.exportcb(c);
    }
  }
  s.changed = 0;
  s.deferred = deferred;
}

// Ends a pass by putting the figures gathered in the snapshots in place of the candidates'
// extremes. Candidates added during the pass have no snapshot and already hold theirs.
void clustyps_recalcstartsex(clustyps& s, clustyps_calcdata& calc) {
  bool changed = false;
  for (int32_t c = 0; c < s.snapshotcount && c < int32_t(s.snapshot.size()) &&
                      c < int32_t(s.links.size());
       c++) {
    vstart_gblks& l = s.links[size_t(c)];
    const vstart_snapshot& sn = s.snapshot[size_t(c)];
    if (sn.changed) {
      l.groups.resize(l.linkcount);
      l.links.resize(l.linkcount);
      l.groups.shrink_to_fit();
      l.links.shrink_to_fit();
    }
    // After an abort the snapshot is incomplete, so the earlier extremes stay. They also stay for
    // a candidate whose snapshot has no best link.
    if (calc.aborted || !sn.x.hasbest()) continue;
    // Equal figures leave the candidate unmarked, so an unchanged volume is not exported again.
    if (!(sn.x == l.x)) {
      l.x = sn.x;
      if (calc.markchanges) {
        l.changed = 1;
        s.changed = 1;
        changed = true;
      }
    }
  }
  clustyps_freesnapshot(s);
  // This run also takes the deferred candidates, which earlier runs passed over.
  if (changed || s.changed || s.deferred) {
    clutyps_startsupdatedelayed(s, calc, true);
    calc.lastexport = calc.progress;
  }
}

// Evaluates directly the positions the group's earlier records hold but this task's ranges did not
// arrive at, so a known start is tested again rather than lost for not being searched.
void clustyps_calcstarts_updatenotfound(blocktask& t) {
  clustyps* s = t.stats;
  if (!s) return;
  int32_t gi = t.req.group;
  if ((gi < 0 || gi >= s->gblkcount) && t.req.block >= 0 && clustyps_blkGindxed(*s, t.req.block))
    gi = int32_t(clustyps_blkgroup(*s, t.req.block));
  if (gi < 0 || gi >= s->gblkcount) return;
  // The group's records by key; every task start with an equal key marks its record.
  std::vector<blkstart>& gs = s->gblks[size_t(gi)].starts;
  std::vector<int32_t> sorted(gs.size());
  for (size_t k = 0; k < gs.size(); k++) sorted[k] = int32_t(k);
  auto key = [&](const blkstart& b) { return std::tuple(b.position, b.clustersize, b.parameter); };
  std::sort(sorted.begin(), sorted.end(),
            [&](int32_t a, int32_t b) { return key(gs[size_t(a)]) < key(gs[size_t(b)]); });
  for (const blkstart& st : t.starts.starts) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), key(st),
                               [&](int32_t a, const auto& k) { return key(gs[size_t(a)]) < k; });
    for (; it != sorted.end() && key(gs[size_t(*it)]) == key(st); ++it)
      gs[size_t(*it)].flags |= kBsMatched;
  }
  // Positions are collected first, and the temporary marks are cleared in the same walk, so the
  // evaluations run only when the group's list is no longer being read. Records of another cluster
  // size are left out, as the task works with one size at a time.
  std::vector<int64_t> unmatched;
  for (blkstart& b : gs) {
    if (!(b.flags & kBsMatched) && b.clustersize == t.req.clustersize)
      unmatched.push_back(b.position);
    b.flags &= uint8_t(~kBsMatched);
  }
  for (int64_t p : unmatched) {
    if (t.aborted) break;
    calcofs(t, p);
  }
}

// ---- Quality ----

bool devscan_vstart_qual(const clustyps& s, int32_t cand, vstart_quality& q,
                         const devscan_info* ctx) {
  // Reset first, so a false answer leaves an empty record rather than an earlier candidate's
  // values.
  q = vstart_quality{};
  if (cand < 0 || cand >= s.vstartcount || cand >= int32_t(s.vstarts.size())) return false;
  const vstart& v = s.vstarts[size_t(cand)];
  static const vstart_gblks nolinks;
  const vstart_gblks& l = cand < int32_t(s.links.size()) ? s.links[size_t(cand)] : nolinks;
  const vstart_extremes& x = l.x;
  q.extent = x.relextent;
  q.linkextent = x.linkextent;
  q.expected = x.expected;
  q.objects = l.objsum;
  q.allsum = v.allsum;
  q.livesum = v.livesum;
  q.itemssum = v.itemssum;
  q.liveitemssum = v.liveitemssum;
  // Objects covered and parameter runs over the reliable links found in this calculation.
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  uint32_t unnumbered = 0, runs = 0;
  bool haveparam = false;
  uint32_t lastparam = 0;
  for (uint32_t i = 0; i < l.linkcount && i < l.links.size(); i++) {
    // Links that were reliable but not found again still exist outside normal mode; they must not
    // add to the coverage.
    if ((l.links[i] & (kLinkReliable | kLinkFound)) != (kLinkReliable | kLinkFound)) continue;
    const int32_t gi = l.groups[i];
    if (gi < 0 || gi >= s.gblkcount) continue;
    const Gblk& g = s.gblks[size_t(gi)];
    // Numbered groups give a span from the lowest object to the highest end: 32 objects from 0 and
    // 32 from 64 cover 96, gap included. Groups without numbers cannot be placed in it, so only
    // the largest of them counts.
    if (g.firstobject >= 0) {
      lo = std::min<int64_t>(lo, g.firstobject);
      hi = std::max<int64_t>(hi, int64_t(g.firstobject) + g.objects);
    } else {
      unnumbered = std::max(unnumbered, g.objects);
    }
    const uint32_t r = l.links[i] & kLinkIndexMask;
    if (r < g.starts.size()) {
      const uint32_t p = g.starts[r].parameter;
      // Counts changes along the links, not distinct values: parameters 5, 5, 7, 5 make 3 runs.
      if (!haveparam || p != lastparam) runs++;
      haveparam = true;
      lastparam = p;
    }
  }
  q.covered = uint32_t(std::clamp<int64_t>(hi > lo ? hi - lo : 0, 0, UINT32_MAX));
  q.covered = std::max(q.covered, unnumbered);
  q.paramruns = uint8_t(std::min<uint32_t>(runs, 255));
  uint32_t bestall = x.bestall, bestallitems = x.bestallitems;
  uint32_t bestlive = x.bestlive, bestliveitems = x.bestliveitems;
  uint32_t relative = std::max(x.relall, x.rellive);
  uint32_t estsum = x.estsum;
  // A candidate without reliable figures takes them from its best link.
  const bool nofigures = x.expected == 0 && relative == 0;
  // The fallback runs when any of these figures is missing, and the best link is range-checked
  // because it is a position in arrays that change.
  if ((nofigures || q.objects == 0 || q.allsum == 0 || q.itemssum == 0) && x.hasbest() &&
      uint32_t(x.bestlink) < l.linkcount && uint32_t(x.bestlink) < l.links.size()) {
    const int32_t gi = l.groups[size_t(x.bestlink)];
    const uint32_t r = l.links[size_t(x.bestlink)] & kLinkIndexMask;
    if (gi >= 0 && gi < s.gblkcount && r < s.gblks[size_t(gi)].starts.size()) {
      const Gblk& g = s.gblks[size_t(gi)];
      const blkstart& b = g.starts[r];
      // With no reliable figures at all, the best link's values replace the fields; otherwise they
      // can only raise them.
      auto raise = [&](auto& field, auto value) {
        field = nofigures ? value : std::max<decltype(+field)>(field, value);
      };
      raise(q.allsum, b.all);
      raise(q.livesum, b.live);
      raise(q.itemssum, g.items);
      raise(q.liveitemssum, g.liveitems);
      raise(q.expected, g.expected);
      raise(q.objects, g.objects);
      raise(estsum, x.bestestimate);
      raise(q.extent, g.extent);
      raise(q.linkextent, g.extent);
      // Support and item count are replaced as a set, so the shares below compare numbers from one
      // group.
      bestall = b.all;
      bestallitems = g.items;
      bestlive = b.live;
      bestliveitems = g.liveitems;
      relative = std::max(x.linkrelall, x.linkrellive);
      if (q.covered == 0) q.covered = g.objects;
    }
  }
  q.supporting = std::max<uint32_t>(uint32_t(std::max(v.supporting.total, 0)), bestall);
  auto share = [](uint32_t a, uint32_t items) -> uint16_t {
    if (items == 0) return 0;
    return a >= items ? 1000 : permille(a, items);
  };
  q.bestallshare = share(bestall, bestallitems);
  q.bestliveshare = share(bestlive, bestliveitems);
  // Any support shows as at least 1: 1 of 5000 would otherwise round down to 0 and look like none.
  q.allshare = q.allsum ? std::max<uint16_t>(permille(q.allsum, q.itemssum), 1) : 0;
  q.liveshare = q.livesum ? std::max<uint16_t>(permille(q.livesum, q.liveitemssum), 1) : 0;
  // The deleted share compares what is left after the live part: 50 of 200 in all and 30 of 100
  // live leave 20 of 100, or 200 per mille. Without deleted items, or with equal shares, the all
  // share is used, which also avoids dividing by a zero or negative remainder.
  if (q.liveitemssum >= q.itemssum || q.allshare == q.liveshare)
    q.deletedshare = q.allshare;
  else if (q.livesum < q.allsum)
    q.deletedshare = std::max<uint16_t>(
        permille(q.allsum - q.livesum, q.itemssum - q.liveitemssum), 1);
  q.relative = uint16_t(std::min<uint32_t>(relative, UINT16_MAX));
  // With no expected count there is nothing to measure against, so a single link already gives
  // full coverage.
  if (q.expected > 0)
    q.coverage = q.objects >= q.expected ? 1000 : permille(q.objects, q.expected);
  else
    q.coverage = l.linkcount > 0 ? 1000 : 0;
  if (q.expected > 0) {
    // The estimate is projected to the full range and capped at the expected count, so the share
    // stays within 1000.
    const uint32_t scaled = clustyps_scalefoundnum(estsum, q.expected, ctx);
    q.estimateshare = scaled ? std::max<uint16_t>(permille(scaled, q.expected), 1) : 0;
  } else {
    // Without an expected count, the projected support stands in for the estimate, and the better
    // of the live and all shares is taken.
    const uint16_t a = permille(clustyps_scalefoundnum(q.livesum, 0, ctx), q.liveitemssum);
    const uint16_t b = permille(clustyps_scalefoundnum(q.allsum, 0, ctx), q.itemssum);
    q.estimateshare = std::max(a, b);
  }
  return true;
}

}  // namespace vorn
