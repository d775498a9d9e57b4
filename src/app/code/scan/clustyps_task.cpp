// The block task of the volume-start calculation: a best-first search over start ranges. Each
// range is evaluated by counting the items with raw finds inside it; ranges below the thresholds
// are dropped, the others narrowed to where their finds lie and split; a range narrowed to one
// position becomes a start record.
#include <algorithm>
#include <cstdio>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

// Counted in visited items, not matched ones, so a long evaluation that finds nothing still
// refreshes the status and picks up an abort request.
constexpr int32_t kStatusItems = 16384;  // items between status refreshes within an evaluation
// Measured in units of progress since lastshown; iterate compares it before each evaluation.
constexpr uint32_t kStatusProgress = 256;

// Live support decides and the full count only breaks ties: live 2, all 5 ranks above live 1, all
// 100. The range list and the start order are both kept descending by this comparison.
bool more(uint32_t live1, uint32_t all1, uint32_t live2, uint32_t all2) {
  return live1 > live2 || (live1 == live2 && all1 > all2);
}
// The same ordering measured against a minimum, where equality passes: a minimum of live 2, all 10
// drops (2, 9) but keeps (2, 10) and (3, 1).
bool below(uint32_t live, uint32_t all, uint32_t minlive, uint32_t minall) {
  return live < minlive || (live == minlive && all < minall);
}

// The elements the task works on (the group's array is looked up again: it may have moved).
const clustyp_entry* taskelements(const blocktask& t, int32_t& count) {
  count = t.elementcount;
  if (t.ongroup && t.stats && t.req.group >= 0 && t.req.group < t.stats->gblkcount) {
    const clustyp_array& a = t.stats->gblks[size_t(t.req.group)].elements;
    // The array may hold fewer entries than when the task was set up, so the count is cut to its
    // present size before anyone indexes it.
    count = std::min(count, int32_t(a.size()));
    return a.data();
  }
  return t.elements;
}

// Sets bit i of a marking bitmap, clearing its new part in whole bytes first.
void markbit(std::vector<uint8_t>& bits, int64_t& cleared, int64_t i) {
  if (i < 0 || (i >> 3) >= int64_t(bits.size())) return;
  // Bits from cleared upwards may be left over from an earlier evaluation. Setting bit 20 with
  // cleared at 0 zeroes bytes 0 to 2 and moves cleared to 24, so it stays a multiple of 8 and no
  // bit set in this evaluation is wiped.
  if (i >= cleared) {
    const int64_t from = cleared >> 3, to = (i >> 3) + 1;
    std::fill(bits.begin() + from, bits.begin() + to, uint8_t(0));
    cleared = to << 3;
  }
  bits[size_t(i >> 3)] |= uint8_t(1u << (i & 7));
}
// Bits at or beyond cleared count as unset whatever the bitmap holds; this is what lets an
// evaluation reset its marks by zeroing the counter alone.
bool marked(const std::vector<uint8_t>& bits, int64_t cleared, int64_t i) {
  return i >= 0 && i < cleared && (i >> 3) < int64_t(bits.size()) &&
         (bits[size_t(i >> 3)] >> (i & 7)) & 1;
}

// Matches an element of an extension kind against every raw type linked to the extension.
bool matchext(const blocktask& t, const clustyp_entry& e, int64_t S, int64_t T, int64_t& wl,
              int64_t& wh, ofsmatch& out) {
  const devscan_info* ctx = t.ctx;
  if (!ctx || !ctx->rawtypeof) return false;
  const std::vector<devscan_extentry>& tbl = ctx->exttable;
  const int32_t n = int32_t(tbl.size());
  // Below 2^64 but not always below 2^63: an offset beyond any device gives no support.
  const uint64_t E64 = uint64_t(e.cluster) * uint64_t(t.req.clustersize);
  if (E64 > uint64_t(INT64_MAX / 4)) return false;
  const int64_t E = int64_t(E64);
  // Each raw type is tested against the window as it stood on entry. The alternatives of one
  // extension are merged, so narrowing the window by one type before trying the next would wrongly
  // exclude starts.
  const int64_t wl0 = wl, wh0 = wh;
  bool any = false, inwindow = false;
  for (int32_t i = e.kind, steps = 0; i >= 0 && i < n && steps <= n; steps++) {
    const devscan_extentry& x = tbl[size_t(i)];
    clustyp_rawtype rt;
    if (x.type > 0 && ctx->rawtypeof(x.type, rt)) {
      int64_t l = wl0, h = wh0;
      ofsmatch m;
      if (devscan_ofstypsAtblockNew(rt, e.sizeword, S, T, E, l, h, m)) {
        // The first matching type supplies the result as it is, even with an empty window overlap;
        // inwindow remembers whether wl and wh already describe a real overlap.
        if (!any) {
          out = m;
          wl = l;
          wh = h;
          inwindow = m.wcount > 0;
          any = true;
        } else {
          // Merging takes the enclosing span, not an exact union: spans 0 to 4 and 8 to 9 become 0
          // to 9, including positions that neither type implied. Evaluating the narrower parts
          // later sorts these out.
          out.lowest = std::min(out.lowest, m.lowest);
          out.highest = std::max(out.highest, m.highest);
          out.count += m.count;
          if (m.wcount > 0) {
            if (inwindow) {
              wl = std::min(wl, l);
              wh = std::max(wh, h);
              out.wcount += m.wcount;
            } else {
              // Earlier types matched outside the window, so their wl and wh mean nothing here and
              // are replaced instead of merged.
              wl = l;
              wh = h;
              out.wcount = m.wcount;
              inwindow = true;
            }
          }
        }
      }
    }
    if (x.next <= i) break;  // chains only run forwards
    i = x.next;
  }
  return any;
}

// The state of one range evaluation.
struct evalstate {
  int64_t S = 0, T = 0;
  int64_t olow = 0, ohigh = -1;  // overall sub-range
  int64_t wlow = 0, whigh = -1;  // agreement window
  uint32_t runall = 0, runlive = 0;
  bool hasbest = false;
  int64_t bestpos = 0;
  uint32_t bestall = 0, bestlive = 0;
  uint32_t all = 0, live = 0;
};

// One supported item.
void onnumat(blocktask& t, evalstate& st, const ofsmatch& m, bool live, bool moditem,
             int64_t index) {
  if (st.ohigh < st.olow) {
    st.olow = m.lowest;
    st.ohigh = m.highest;
  } else {
    st.olow = std::min(st.olow, m.lowest);
    st.ohigh = std::max(st.ohigh, m.highest);
  }
  const uint32_t l1 = live ? 1 : 0;
  if (m.wcount == 0) {
    if (m.lowest == m.highest) {
      // A run of 1 at the item's position; ties go to the newer.
      if (!st.hasbest || !more(st.bestlive, st.bestall, l1, 1)) {
        st.hasbest = true;
        st.bestpos = m.lowest;
        st.bestall = 1;
        st.bestlive = l1;
      } else if (st.bestpos == m.lowest) {
        st.bestall++;
        st.bestlive += l1;
      }
    }
    // Back to an empty window and a zero run, so the disagreeing item does not constrain those
    // after it.
    st.wlow = 0;
    st.whigh = -1;
    st.runall = st.runlive = 0;
  } else {
    st.all++;
    st.live += l1;
    if (st.wlow == st.whigh) {
      // A run interrupted by a stray item is resumed, not restarted: with 2 items seen at position
      // 100, a stray, and then a window narrowed to 100 again, the run continues from 2 and
      // becomes 3.
      if (st.runall == 0 && st.runlive == 0 && st.hasbest && st.bestall > 0 &&
          st.wlow == st.bestpos) {
        st.runall = st.bestall;
        st.runlive = st.bestlive;
      }
      st.runall++;
      st.runlive += l1;
      if (!st.hasbest || !more(st.bestlive, st.bestall, st.runlive, st.runall)) {
        st.hasbest = true;
        st.bestpos = st.wlow;
        st.bestall = st.runall;
        st.bestlive = st.runlive;
      }
    }
  }
  // The sub-range never shrinks, so if it is a single position at the end it was one at each
  // supported item, and the marks are then complete. Marks from a wider evaluation are partial,
  // but no start is recorded from those.
  if (st.olow == st.ohigh && t.calc) {
    if (moditem)
      markbit(t.calc->itembits, t.itembitscleared, index);
    else
      markbit(t.calc->elbits, t.elbitscleared, index);
  }
}

}  // namespace

// Derives the thresholds again from the starts and totals known so far. It runs after each
// recorded start, unless starts were given, so later ranges are judged by the new values.
void clustyps_taskthresh(blocktask& t) {
  const startthresh th = devscan_clustypblk_getstartthresh(
      t.longcalc, t.starts, t.items, t.liveitems, t.early, t.bestlive, t.bestall, t.earlydivisor,
      t.toplive, t.topall);
  t.minall = th.minall;
  t.minlive = th.minlive;
  t.ambiguous = th.ambiguous;
}

namespace {

// Finishes an evaluation; the all support reported.
uint32_t onres(blocktask& t, evalstate& st, rangeeval& r) {
  if (st.ohigh >= st.olow) {
    r.low = st.olow;
    r.high = st.ohigh + 1;  // items are clipped to [S, T): no overflow, and a split narrows
  } else {
    r.low = st.S;
    r.high = st.T;
  }
  uint32_t reported = st.all;
  if (below(st.live, st.all, t.minlive, t.minall)) reported = 0;
  // Recording depends on minrecorded, not on the task thresholds, so a start can be recorded even
  // when its range was just judged too weak to pursue.
  if (st.ohigh >= st.olow && st.olow == st.ohigh && st.all >= t.minrecorded) {
    // Must run before the next evaluation, since the record's supporting items are read from the
    // marks of this one.
    _clustyps_blkaddstart(t, t.req.clustersize, st.live, st.all, true, 0, st.olow);
    // The two maxima are raised independently and may come from different starts. evalbest notes
    // the evaluation that last improved either, evalstart the last that recorded anything; the
    // stall test in clustyps_blocktask_completed uses both.
    if (st.all > t.bestall) {
      t.bestall = st.all;
      t.evalbest = t.evaluations;
    }
    if (st.live > t.bestlive) {
      t.bestlive = st.live;
      t.evalbest = t.evaluations;
    }
    t.evalstart = t.evaluations;
    if (!t.givenstarts) clustyps_taskthresh(t);
    t.sumall += st.all;
    t.sumlive += st.live;
    reported = 0;
  }
  return reported;
}

// Clips an item's implied starts to the range (a module's check may answer wider); false when
// nothing is left.
bool clip(ofsmatch& m, int64_t S, int64_t T) {
  if (T <= S) return false;
  m.lowest = std::max(m.lowest, S);
  m.highest = std::min(m.highest, T - 1);
  return m.highest >= m.lowest;
}

// Half of a + b + 1, rounded down, with the sum held in 128 bits so it cannot overflow. Division
// truncates towards zero, hence the correction: for -4 and 0 the sum is -3, the quotient -1, and
// the result -2. For a range of at least two positions the result lies strictly inside, so both
// halves are non-empty: 10 and 13 give 12.
int64_t floordiv2(int64_t a, int64_t b) {
  const __int128 s = __int128(a) + b + 1;
  __int128 q = s / 2;
  if (s < 0 && s % 2 != 0) q--;
  return int64_t(q);
}

// Places start record k in the list's order: before the first record whose support is not
// greater.
void placestart(blkstartlist& l, int32_t k) {
  const blkstart& b = l.starts[size_t(k)];
  const auto at = std::partition_point(l.order.begin(), l.order.end(), [&](int32_t j) {
    const blkstart& o = l.starts[size_t(j)];
    return more(o.live, o.all, b.live, b.all);
  });
  l.order.insert(at, k);
}

// The first index in [from, to) whose range has no more support than (live, all).
int32_t rangeinsindx(const blocktask& t, int32_t from, int32_t to, uint32_t all, uint32_t live) {
  const auto b = t.ranges.begin();
  return int32_t(std::partition_point(b + from, b + to, [&](const startrange& r) {
                   return more(r.live, r.all, live, all);
                 }) -
                 b);
}

}  // namespace

// Evaluates [S, T) in one pass over all items. Live ones come first, so the agreement window is
// shaped by them before deleted ones are tried; each match is clipped and passed to onnumat, and
// onres closes the evaluation. Side effects on the task include new start records, thresholds and
// best values.
rangeeval devscan_clustypsAtNew(blocktask& t, int64_t S, int64_t T) {
  rangeeval r;
  evalstate st;
  st.S = S;
  st.T = T;
  t.elbitscleared = 0;
  t.itembitscleared = 0;
  int32_t elcount = 0;
  const clustyp_entry* els = taskelements(t, elcount);
  const int32_t liveels = std::min(t.req.liveelements, elcount);
  const int32_t nitems = int32_t(t.req.moditems.size());
  const int32_t liveitems = std::min(t.req.livemoditems, nitems);
  int64_t visited = 0;
  auto tick = [&] {
    // Passing false means a stop request is not turned into an abort in the middle of an
    // evaluation; only calcabort is.
    if (++visited % kStatusItems == 0) popstatusupdate(t, false);
  };
  auto moditem = [&](int32_t j, bool live) {
    tick();
    if (!t.calc || !t.calc->itemcheck) return;
    clustyp_entry e;
    // The entry starts out carrying the deleted mark, so the module's check can tell the item's
    // state.
    if (!live) e.sizeword = kCtDeleted;
    const clustyp_moditem& mi = t.req.moditems[size_t(j)];
    ofsmatch m;
    if (t.calc->itemcheck(t, mi.block, mi.item, e, S, T, st.wlow, st.whigh, m) && clip(m, S, T))
      onnumat(t, st, m, live, true, j);
  };
  auto element = [&](int32_t i, bool live) {
    tick();
    const clustyp_entry& e = els[i];
    ofsmatch m;
    bool ok;
    // A negative kind has no extension chain to follow, so the module's own check decides; without
    // one, the element gives no support.
    if (e.kind < 0)
      ok = t.calc && t.calc->itemcheck &&
           t.calc->itemcheck(t, t.req.block, i, e, S, T, st.wlow, st.whigh, m);
    else
      ok = matchext(t, e, S, T, st.wlow, st.whigh, m);
    if (ok && clip(m, S, T)) onnumat(t, st, m, live, false, i);
  };
  for (int32_t j = 0; j < liveitems; j++) moditem(j, true);
  for (int32_t i = 0; i < liveels; i++) element(i, true);
  for (int32_t j = liveitems; j < nitems; j++) moditem(j, false);
  for (int32_t i = liveels; i < elcount; i++) element(i, false);
  r.all = onres(t, st, r);
  r.live = r.all ? st.live : 0;
  r.hasbest = st.hasbest && st.bestall >= t.minstartsupport;
  r.bestpos = st.bestpos;
  r.bestall = r.hasbest ? st.bestall : 0;
  r.bestlive = r.hasbest ? st.bestlive : 0;
  return r;
}

// Evaluates a single position, mostly for its side effect: with enough support, onres records it
// as a start. The largest position is refused because its exclusive end would overflow.
rangeeval calcofs(blocktask& t, int64_t position) {
  if (position == INT64_MAX) return rangeeval{};
  return devscan_clustypsAtNew(t, position, position + 1);
}

// Appends a record without looking for an existing one at the same position. With withmarks set,
// the supporting entries come from the bitmaps of the latest evaluation. Returns the index in
// starts, not the rank in order.
int32_t _clustyps_blkaddstart(blocktask& t, uint32_t clustersize, uint32_t live, uint32_t all,
                              bool withmarks, uint32_t parameter, int64_t position) {
  blkstartlist& l = t.starts;
  if (l.starts.size() == l.starts.capacity()) {
    // Capacity grows in steps of 4096 records, both lists together: 4096 full records lead to room
    // for 8192.
    const size_t cap = l.starts.size() / 4096 * 4096 + 4096;
    l.starts.reserve(cap);
    l.order.reserve(cap);
  }
  blkstart b;
  b.position = position;
  b.clustersize = clustersize;
  b.parameter = parameter;
  uint32_t consistent = 0;
  if (withmarks && t.calc) {
    int32_t elcount = 0;
    const clustyp_entry* els = taskelements(t, elcount);
    const int32_t liveels = std::min(t.req.liveelements, elcount);
    for (int32_t i = 0; i < elcount; i++) {
      const bool live = i < liveels;
      if (marked(t.calc->elbits, t.elbitscleared, i)) {
        clustyps_add(b.supporting, els[i]);
        if (live) consistent++;
      } else if (live) {
        const int16_t k = els[i].kind;
        const bool verifiable =
            k >= 0 && t.ctx && k < int32_t(t.ctx->exttable.size()) && t.ctx->exttable[size_t(k)].flag;
        // A live element without a mark speaks against the start only if its extension is flagged
        // in the table; otherwise the absence proves nothing and it counts as consistent.
        if (!verifiable) consistent++;
      }
    }
    const int32_t nitems = int32_t(t.req.moditems.size());
    for (int32_t j = 0; j < nitems; j++) {
      const bool live = j < t.req.livemoditems;
      clustyp_entry e;
      const clustyp_moditem& mi = t.req.moditems[size_t(j)];
      if (marked(t.calc->itembits, t.itembitscleared, j) && t.req.item &&
          t.req.item(mi.block, mi.item, e))
        clustyps_add(b.supporting, e);
      // Live module items count as consistent with or without a mark.
      if (live) consistent++;
    }
  }
  b.supportcount = uint32_t(b.supporting.size());
  b.all = all;
  b.live = live;
  b.consistent = consistent;
  const int32_t index = int32_t(l.starts.size());
  l.starts.push_back(std::move(b));
  placestart(l, index);
  return index;
}

// Merges a known start into the list: position, cluster size and parameter together identify it. A
// repeat raises each support figure to the larger value and keeps the record's flags; only a new
// record gets kBsGiven.
int32_t clustyps_blkaddstartchecks(blkstartlist& l, uint32_t clustersize, uint32_t live,
                                   uint32_t all, uint32_t parameter, int64_t position) {
  for (size_t k = 0; k < l.starts.size(); k++) {
    blkstart& b = l.starts[k];
    if (b.position != position || b.clustersize != clustersize || b.parameter != parameter)
      continue;
    b.all = std::max(b.all, all);
    b.live = std::max(b.live, live);
    // Move it up in the order if its support grew.
    auto it = std::find(l.order.begin(), l.order.end(), int32_t(k));
    // Taken out first, because placestart searches an ordered list and would otherwise add a
    // second entry for the same record.
    if (it != l.order.end()) l.order.erase(it);
    placestart(l, int32_t(k));
    return int32_t(k);
  }
  blkstart b;
  b.position = position;
  b.clustersize = clustersize;
  b.parameter = parameter;
  b.all = all;
  b.live = live;
  b.flags = kBsGiven;
  const int32_t index = int32_t(l.starts.size());
  l.starts.push_back(std::move(b));
  placestart(l, index);
  return index;
}

int32_t clustyps_taskblkaddstartchecks(blocktask& t, uint32_t clustersize, uint32_t live,
                                       uint32_t all, uint32_t parameter, int64_t position) {
  const int32_t k = clustyps_blkaddstartchecks(t.starts, clustersize, live, all, parameter,
                                               position);
  // The totals rise along with the best values, so a given start with more support than the
  // counted items does not exceed the total that completion is measured against.
  t.bestall = std::max(t.bestall, all);
  t.bestlive = std::max(t.bestlive, live);
  t.items = std::max(t.items, all);
  t.liveitems = std::max(t.liveitems, live);
  return k;
}

// Evaluates range k and replaces it by up to two parts, or by none, and returns the index to
// evaluate next. With supports 9, 9, 5 and k = 0: if the result keeps 9, both parts go in front
// and 2 is returned; if it drops to 7, the list becomes 9, 7, 7, 5 and 0 is returned. Either way
// the other 9 is next.
int32_t clustyps_calcstarts_splitNew(blocktask& t, int32_t k) {
  if (k < 0 || k >= int32_t(t.ranges.size())) return k;
  const startrange rg = t.ranges[size_t(k)];
  rangeeval r = devscan_clustypsAtNew(t, rg.start, rg.end);
  // A part never gets more support than its parent, which keeps the list's descending order
  // meaningful as an upper bound.
  uint32_t all = std::min(r.all, rg.all), live = std::min(r.live, rg.live);
  if (below(live, all, t.minlive, t.minall)) all = 0;
  if (r.hasbest && below(r.bestlive, r.bestall, t.minlive, t.minall)) r.hasbest = false;
  t.evaluated = 1;
  // One position cannot be split further. If its support sufficed, the evaluation has already
  // recorded it.
  if (all > 0 && r.high - r.low <= 1) all = 0;
  if (all == 0) {
    t.ranges.erase(t.ranges.begin() + k);
    if (k < t.fixedranges) t.fixedranges--;
    return k;
  }
  startrange parts[2];
  // The strongest position is evaluated alone and left out of both parts: 100 to 200 with best 150
  // leaves [100, 150) and [151, 200). A best position at the edge gives an empty part, which is
  // skipped below.
  if (r.hasbest && r.bestpos >= r.low && r.bestpos < r.high) {
    const int64_t p = r.bestpos;
    calcofs(t, p);
    parts[0] = {r.low, p, all, live};
    parts[1] = {p + 1, r.high, all, live};
  } else {
    int64_t m = floordiv2(r.low, r.high);
    // In wide ranges the cut moves to a multiple of 512, away from zero: 1000 becomes 1024 and
    // -1000 becomes -1024. It is used only if it still lies strictly inside the range.
    if (m - r.low >= 512) {
      const int64_t rounded = m <= 0 ? -((-m + 511) / 512 * 512) : (m + 511) / 512 * 512;
      if (rounded > r.low && rounded < r.high) m = rounded;
    }
    parts[0] = {r.low, m, all, live};
    parts[1] = {m, r.high, all, live};
  }
  t.ranges.erase(t.ranges.begin() + k);
  if (k < t.fixedranges) t.fixedranges--;
  // The list is sorted, so this holds only when the preceding range has equal support; the parts
  // then join the front of that group instead of being searched from k on.
  const bool before = k > 0 && !more(t.ranges[size_t(k - 1)].live, t.ranges[size_t(k - 1)].all,
                                     live, all);
  int32_t placed = 0;
  bool atorbefore = false;
  for (const startrange& p : parts) {
    if (p.end <= p.start) continue;
    const int32_t n = int32_t(t.ranges.size());
    const int32_t at = before ? rangeinsindx(t, 0, k, all, live) : rangeinsindx(t, k, n, all, live);
    if (t.ranges.size() == t.ranges.capacity()) t.ranges.reserve(t.ranges.size() * 2);
    t.ranges.insert(t.ranges.begin() + at, p);
    atorbefore = at <= k;
    placed++;
  }
  // Parts placed at or before k push the unevaluated ranges back, so the index skips them and they
  // wait for the next pass.
  return atorbefore ? k + placed : k;
}

// Starts a pass: the first range's support becomes the level that the pass works through.
bool clustyps_passtask_prepare(blocktask& t) {
  t.current = 0;
  t.evaluated = 0;
  if (t.ranges.empty()) return false;
  t.topall = t.ranges[0].all;
  t.toplive = t.ranges[0].live;
  return true;
}

bool clustyps_passtask_completed(blocktask& t) {
  if ((t.ctx && t.ctx->calcstop) || t.current >= int32_t(t.ranges.size()) || t.aborted ||
      (t.quick && t.ambiguous) || t.ranges.empty() ||
      below(t.ranges[0].live, t.ranges[0].all, t.minlive, t.minall))
    return true;
  // Before the first evaluation of a pass there is nothing to compare, so the pass goes on.
  if (!t.evaluated) return false;
  const startrange& c = t.ranges[size_t(t.current)];
  // The pass ends once the current range falls below the starting level; weaker ranges wait until
  // they lead the list.
  return below(c.live, c.all, t.toplive, t.topall) ||
         more(t.ranges[0].live, t.ranges[0].all, t.toplive, t.topall);
}

// Decides between passes whether the search ends. The tests run from hard stops to heuristics, and
// a long calculation skips all those based on the number of evaluations.
bool clustyps_blocktask_completed(blocktask& t) {
  if (t.aborted || t.ranges.empty() || (t.ctx && t.ctx->calcstop)) return true;
  // Given starts are all evaluated; support thresholds do not end the task early.
  if (t.givenstarts) return false;
  const startrange& top = t.ranges[0];
  const uint64_t items = t.items, live = t.liveitems;
  if (below(top.live, top.all, t.minlive, t.minall)) return true;
  if ((top.live == 0 || top.live < t.scaledlive) && top.all < t.scaledall) return true;
  if (t.completionratio > 0) {
    const uint64_t r = t.completionratio;
    // Stops when the items the best start leaves unexplained are few enough: with ratio 10 and 100
    // items, a best of 95 stops (100 > 50) and a best of 90 does not (100 > 100 fails). The
    // minimum keeps the unsigned difference from wrapping.
    if (items > (items - std::min<uint64_t>(t.bestall, items)) * r &&
        (live == 0 || live > (live - std::min<uint64_t>(t.bestlive, live)) * r))
      return true;
  }
  if (t.longcalc) return false;
  const uint64_t n = t.evallimit, ev = t.evaluations;
  if (n > 0) {
    if (ev >= n) return true;
    // From three quarters of the limit on, only an unambiguous task whose top range still covers
    // all items may use the rest.
    if (ev >= n / 4 * 3 && (t.ambiguous || top.live < live || (top.live == live && top.all < items)))
      return true;
  }
  const bool belowbest = below(top.live, top.all, t.bestlive, t.bestall);
  if (t.quick) {
    if (t.ambiguous || belowbest || uint64_t(t.bestall) * 2 >= items ||
        (t.bestlive > 0 && uint64_t(t.bestlive) * 2 >= live))
      return true;
    if (t.softlimit > 0 && ev >= t.softlimit) {
      if (top.live < 3 * live / 4 || (top.live == 3 * live / 4 && top.all < 3 * items / 4))
        return true;
      if (t.sumall >= 3 * items / 4 || (t.sumlive > 0 && t.sumlive >= 3 * live / 4)) return true;
    }
  } else {
    if (n > 0 && ev >= n / 2 && (t.ambiguous || belowbest)) return true;
    // Other than in quick mode, ranges slightly weaker than the best start are still explored:
    // with bestlive 8 the search ends once the top range has fewer than 6 live.
    const uint64_t bl = 3 * uint64_t(t.bestlive) / 4, ba = 3 * uint64_t(t.bestall) / 4;
    if (top.live < bl || (top.live == bl && top.all < ba)) return true;
  }
  // Stall test: with the last improvement at evaluation 100 and the last start at 200, it applies
  // from 400 on, provided the soft limit is reached.
  if (t.softlimit > 0 && ev >= t.softlimit && t.bestall > 0 && ev >= 3 * uint64_t(t.evalbest) &&
      ev >= 2 * uint64_t(t.evalstart))
    return true;
  return false;
}

// Turns context requests into the task's abort flag and then shows the status; false means the
// task is aborted. A stop request counts only with checkstop.
bool popstatusupdate(blocktask& t, bool checkstop) {
  t.lastshown = t.progress;
  if (t.ctx && (t.ctx->calcabort || (checkstop && t.ctx->calcstop))) t.aborted = 1;
  if (t.aborted) return false;
  if (t.owner) {
    char16_t text[kModStatusBytes / 2 + 1];
    char buf[192];
    char caption[kModCaptionMax + 1];
    int c = 0;
    for (; c < kModCaptionMax && t.owner->caption[c]; c++)
      caption[c] = t.owner->caption[c] < 128 ? char(t.owner->caption[c]) : '?';
    caption[c] = 0;
    const int n = std::snprintf(
        buf, sizeof buf, "%s (%u:%u/%u)... #%d %u/%u %u/%u %u %u:%d/%d", caption,
        unsigned(t.starts.starts.size()), unsigned(t.bestlive), unsigned(t.bestall),
        int(t.req.block), unsigned(t.toplive), unsigned(t.liveitems), unsigned(t.topall),
        unsigned(t.items), unsigned(t.evaluations), unsigned(t.passes), int(t.current),
        int(t.ranges.size()));
    const int units = std::clamp(n, 0, kModStatusBytes / 2);
    for (int i = 0; i < units; i++) text[i] = char16_t(uint8_t(buf[i]));
    text[units] = 0;
    // The ordinal is capped at the block count and the product formed in 64 bits, so the
    // percentage stays within 100.
    const int32_t perc =
        t.blockcount ? int32_t(uint64_t(std::min(t.ordinal, t.blockcount)) * 100 / t.blockcount) : 0;
    t.owner->taskpopstatus(1, text, units * 2, perc);
  }
  return true;
}

// Performs one evaluation per call, or runs through when toend is set. True means work remains,
// false that the task has ended. After a stop or abort no range is evaluated, and both completion
// tests then report the end.
bool clustyps_blocktask_iterate(blocktask& t, bool toend) {
  for (;;) {
    if (t.progress - t.lastshown > kStatusProgress) popstatusupdate(t, toend);
    if (!t.aborted && !(t.ctx && t.ctx->calcstop) && t.current < int32_t(t.ranges.size())) {
      t.current = clustyps_calcstarts_splitNew(t, t.current);
      t.evaluations++;
      t.progress += t.progressstep;
    }
    if (!clustyps_passtask_completed(t)) {
      if (!toend) return true;
      continue;
    }
    t.passes++;
    if (clustyps_blocktask_completed(t)) {
      // The stop request is used up here, so it ends this task and not the next one run on the
      // same context.
      if (t.ctx) t.ctx->calcstop = false;
      return false;
    }
    clustyps_passtask_prepare(t);
    if (!toend) return true;
  }
}

void clustyps_blocktask_resetstartranges(blocktask& t) {
  t.ranges.clear();
  t.fixedranges = 0;
  t.current = 0;
}

void clustyps_blocktask_rangesprepare(blocktask& t) {
  clustyps_blocktask_resetstartranges(t);
  t.ranges.reserve(256);
  const int64_t P = t.calc ? t.calc->highbound : kCalcBoundMax;
  // The whole search space starts as one range whose support is every item, an upper bound that
  // evaluation then lowers.
  t.ranges.push_back({-P, P, t.items, t.liveitems});
}

// Puts a known start in front as a one-position range, so it is evaluated before the wide search.
// The first fixedranges entries of the list are such ranges.
void clustyps_blocktask_addstartasrange(blocktask& t, int64_t p, uint32_t all, uint32_t live) {
  const int64_t P = t.calc ? t.calc->highbound : kCalcBoundMax;
  if (p < -P || p >= P) return;  // a hostile or stale position outside the calculation's bounds
  if (t.fixedranges < int32_t(t.ranges.size())) {
    // The start takes over the support of the leading search range, ranking level with it;
    // otherwise the list would lose its descending order. The passed figures count only when no
    // search range exists.
    all = t.ranges[size_t(t.fixedranges)].all;
    live = t.ranges[size_t(t.fixedranges)].live;
  }
  const int32_t at = rangeinsindx(t, 0, t.fixedranges, all, live);
  t.ranges.insert(t.ranges.begin() + at, startrange{p, p + 1, all, live});
  t.fixedranges++;
  // Cuts the position out of the search range containing it, so it is not evaluated twice: 63 in
  // [-1000, 1000) leaves [-1000, 63) and [64, 1000).
  for (size_t k = size_t(t.fixedranges); k < t.ranges.size(); k++) {
    const startrange g = t.ranges[k];
    if (p < g.start || p >= g.end) continue;
    t.ranges.erase(t.ranges.begin() + ptrdiff_t(k));
    size_t at2 = k;
    if (g.start < p) t.ranges.insert(t.ranges.begin() + ptrdiff_t(at2++), {g.start, p, all, live});
    if (p + 1 < g.end) t.ranges.insert(t.ranges.begin() + ptrdiff_t(at2), {p + 1, g.end, all, live});
    break;
  }
}

void clustyps_blocktask_rangesprepareex(blocktask& t) {
  clustyps_blocktask_rangesprepare(t);
  // With given starts there is no wide search; the list then holds just the group's known starts,
  // and stays empty if there are none.
  if (t.givenstarts) t.ranges.clear();
  clustyps* s = t.stats;
  int32_t gi = t.req.group;
  if (s && gi < 0 && t.req.block >= 0 && clustyps_blkGindxed(*s, t.req.block))
    gi = int32_t(clustyps_blkgroup(*s, t.req.block));
  if (!s || gi < 0 || gi >= s->gblkcount) return;
  const std::vector<blkstart> starts = s->gblks[size_t(gi)].starts;
  for (const blkstart& b : starts) {
    if (b.clustersize != t.req.clustersize) continue;
    // In a normal search a stored start goes first only if it has both flags; either one alone is
    // not enough.
    if (!t.givenstarts && (b.flags & (kBsFoundAgain | kBsReliable)) != (kBsFoundAgain | kBsReliable))
      continue;
    clustyps_blocktask_addstartasrange(t, b.position, b.all, b.live);
  }
}

}  // namespace vorn
