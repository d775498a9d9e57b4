// The FS-fragments array: categories, filter, rows and marks over a module's statistics.
//
// The rows are built group by group and then sorted once (each group's rows stay together, in
// their order within the group, keyed by the group's first row), which gives the order the
// one-by-one insertion would give without its quadratic cost.
#include "scan/fsblkarr.h"

#include <algorithm>

#include "foundation/sysfunc.h"
#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

using i128 = __int128;

// Block numbers index both blkGindx and views. Views may be longer than blkGindx, and the records
// past its end are the short runs, which have no entry of their own to hold a mark.
int64_t blockcount(const clustyps& s) { return int64_t(s.blkGindx.size()); }
int64_t reccount(const clustyps& s) { return int64_t(s.views.size()); }

// Checks against both the declared count and the vector's real size, so a group number from a
// block entry or link can be passed unchecked. Callers treat null as "no such group" and skip it.
const Gblk* groupat(const clustyps& s, int64_t g) {
  return g >= 0 && g < s.gblkcount && g < int64_t(s.gblks.size()) ? &s.gblks[size_t(g)] : nullptr;
}

// A group's blocks: its block list, or its first block alone when it records none.
int32_t groupsize(const Gblk& g) {
  return g.blocks.empty() ? 1 : int32_t(std::min<size_t>(g.blocks.size(), INT32_MAX));
}
// Gives -1 for a place outside the group. The record lookup and setmark both reject negative
// blocks, so callers can pass the result on untested.
int64_t groupblock(const Gblk& g, int32_t k) {
  if (g.blocks.empty()) return k == 0 ? int64_t(g.firstblock) : -1;
  return k >= 0 && size_t(k) < g.blocks.size() ? int64_t(g.blocks[size_t(k)]) : -1;
}

// The per-start record's usable entries.
int32_t perstartcount(const vstart_gblks* p) {
  // Takes the smallest of the three sizes, so an index below the result is valid in both groups
  // and links. A missing record counts as empty.
  if (!p) return 0;
  return int32_t(std::min<size_t>({size_t(p->linkcount), p->groups.size(), p->links.size()}));
}

// Short runs share the single defmark, so they are all marked or all unmarked together.
bool ismarked(const clustyps& s, int64_t b) {
  if (b >= 0 && b < blockcount(s)) return (s.blkGindx[size_t(b)] & kBlkMarked) != 0;
  return s.defmark != 0;
}

// Sets or clears a block's mark; the change of the marked count.
int32_t setmark(clustyps& s, int64_t b, bool on) {
  // Blocks without an entry are ignored, so short runs cannot be changed here. Change marks
  // through this function: markedcount moves only when the bit really flips, which keeps it equal
  // to the number of set bits.
  if (b < 0 || b >= blockcount(s)) return 0;
  uint32_t& e = s.blkGindx[size_t(b)];
  if (((e & kBlkMarked) != 0) == on) return 0;
  e ^= kBlkMarked;
  const int32_t d = on ? 1 : -1;
  s.markedcount += d;
  return d;
}

// Zero is a wildcard on either side: wanting 4096 accepts 4096 and 0 but not 512, and wanting 0
// accepts everything.
bool bothmatch(uint32_t want, uint32_t have) { return want == 0 || have == 0 || want == have; }

// The start record that supports a group row: for a per-start entry its start record, for a
// group of its own its first start record.
const blkstart* supportingstart(const fsblkarr& arr, int32_t ref, const Gblk& g) {
  // The low bits of a link word index the group's starts. A negative ref has no link word and
  // falls back to index 0; a group without starts gives null.
  size_t at = 0;
  if (ref >= 0) {
    if (ref >= perstartcount(arr.perstart)) return nullptr;
    at = arr.perstart->links[size_t(ref)] & kLinkIndexMask;
  }
  return at < g.starts.size() ? &g.starts[at] : nullptr;
}

// A group or single block to be shown, with what its order reads.
struct unit {
  int32_t ref = 0;
  int32_t group = -1;  // -1: a single block
  int64_t block = 0;   // the first block
  bool marked = false;
  // Start of a slice in builder::rows. Sorting moves only the units, and the slices are copied out
  // afterwards, so the row list must not be reordered in between.
  int32_t first = 0;   // its rows in the row list
  int32_t count = 0;
  const blkstart* start = nullptr;
};

// Collects rows and their units in the order the categories are visited. Adding also changes marks
// in the statistics, so the pass that builds the list settles the marks too.
struct builder {
  fsblkarr& arr;
  clustyps& s;
  const fsblkfilter& f;
  bool reset;
  std::vector<fsblkrow> rows;
  std::vector<unit> units;

  const fsview_row* rec(int64_t b) const {
    return b >= 0 && b < reccount(s) ? &s.views[size_t(b)] : nullptr;
  }
  // A block without a record fails even when the filter is off. Every row kept by add therefore
  // has a valid index into views.
  bool passes(int64_t b) const {
    const fsview_row* r = rec(b);
    return r && (!f.enabled || blkindx_filterpassed(f, *r));
  }

  // Adds the rows of a group (group >= 0) or of a single block.
  void add(int32_t ref, int32_t group, int64_t block, bool mark) {
    const Gblk* g = group >= 0 ? groupat(s, group) : nullptr;
    if (group >= 0 && !g) return;
    const int32_t n = g ? groupsize(*g) : 1;
    auto blockof = [&](int32_t k) { return g ? groupblock(*g, k) : block; };
    // With the filter on, a group in which no block passes loses its marks and gives no unit. One
    // passing block is enough to keep the group, though only its passing blocks become rows.
    if (f.enabled) {
      bool any = false;
      for (int32_t k = 0; k < n && !any; k++) any = passes(blockof(k));
      if (!any) {
        for (int32_t k = 0; k < n; k++) setmark(s, blockof(k), false);
        return;
      }
    }
    unit u;
    u.ref = ref;
    u.group = group;
    u.first = int32_t(rows.size());
    bool firstset = false;
    for (int32_t k = 0; k < n; k++) {
      const int64_t b = blockof(k);
      if (!passes(b)) {
        // A block the filter hides is unmarked, so within an added group no mark stays on a block
        // that has no row.
        setmark(s, b, false);
        continue;
      }
      // Only a reset applies the category's default mark. An ordinary rebuild leaves the marks
      // already set on passing blocks as they were.
      if (reset && mark) setmark(s, b, true);
      // The first passing block, not necessarily the group's first, stands for the group in
      // sorting. Its mark is read after the line above, so a default mark just set already counts.
      if (!firstset) {
        u.block = b;
        u.marked = ismarked(s, b);
        firstset = true;
      }
      fsblkrow r;
      // For a group row, pos is the place in the group's full block list, not among the passing
      // blocks, because decode uses it to index that list. A single block stores its own number in
      // ref and is recognised by pos -1.
      r.ref = group >= 0 ? ref : int32_t(b);
      r.pos = group >= 0 ? k : -1;
      rows.push_back(r);
    }
    u.count = int32_t(rows.size()) - u.first;
    // Units without rows are dropped, which lets the sort read the record of u.block without a
    // check.
    if (u.count == 0) return;
    if (g) u.start = supportingstart(arr, ref, *g);
    units.push_back(u);
  }
};

int cmp64(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Compares with "none" values last in both directions; desc reverses the rest.
int keycmp(int64_t a, int64_t b, bool anone, bool bnone, bool desc) {
  // The "none" test comes before desc is applied, so with 0 meaning none, 5 goes before 0 in both
  // directions.
  if (anone != bnone) return anone ? 1 : -1;
  if (anone) return 0;
  const int r = cmp64(a, b);
  return desc ? -r : r;
}

// Ordering for std::stable_sort. It must stay a strict ordering: two units that tie on everything
// must compare false both ways.
struct orderer {
  const fsblkarr& arr;
  const clustyps& s;
  const fsview view;
  int32_t col;
  bool desc;

  const fsview_row& rec(const unit& u) const { return s.views[size_t(u.block)]; }

  // The group's value of columns 6 to 8 (two for column 8), or the module's for a single block.
  void value(const unit& u, int32_t c, int64_t& v, int64_t& v2) const {
    v2 = 0;
    // Groups carry these figures themselves; a single block's value is asked of the module, and is
    // 0 when there is no module. The second value stays 0 for single blocks.
    if (u.group >= 0) {
      const Gblk& g = s.gblks[size_t(u.group)];
      if (c == 6) v = g.expected;
      else if (c == 7) v = g.extent;
      else {
        v = g.items;
        v2 = g.liveitems;
      }
      return;
    }
    v = arr.module ? arr.module->clustyp_getvalue(view, int32_t(u.block), c) : 0;
  }

  // Whether a goes before b.
  bool operator()(const unit& a, const unit& b) const {
    // Marked units come first whatever the column or direction.
    if (a.marked != b.marked) return a.marked;
    // Without a sort column the units compare equal here, and the stable sort keeps the order in
    // which the categories were visited.
    if (col < 0) return false;
    const fsview_row& ra = rec(a);
    const fsview_row& rb = rec(b);
    int r = 0;
    switch (col) {
      case 0: r = keycmp(a.block, b.block, false, false, desc); break;
      case 1: r = keycmp(ra.position, rb.position, false, false, desc); break;
      case 2: r = keycmp(ra.unit, rb.unit, ra.unit == 0, rb.unit == 0, desc); break;
      case 3:
        r = keycmp(ra.clustersize, rb.clustersize, ra.clustersize == 0, rb.clustersize == 0, desc);
        break;
      case 4: r = keycmp(ra.firstnum, rb.firstnum, ra.firstnum < 0, rb.firstnum < 0, desc); break;
      // The operands are swapped so that the plain direction puts the longest first: lengths 100
      // and 40 compare as (40, 100), giving -1, and 100 goes ahead. Descending then means shortest
      // first.
      case 5: r = keycmp(rb.length, ra.length, false, false, desc); break;
      case 6:
      case 7:
      case 8: {
        int64_t va, va2, vb, vb2;
        value(a, col, va, va2);
        value(b, col, vb, vb2);
        // Only the values are swapped, for largest first; the "none" flags keep the order a, b.
        // With va = 0 and vb = 5 the result is 1, so the empty value still goes last.
        r = keycmp(vb, va, va == 0, vb == 0, desc);
        if (r == 0 && col == 8) r = keycmp(vb2, va2, va2 == 0, vb2 == 0, desc);
        break;
      }
      default: break;
    }
    if (r != 0) return r < 0;
    // On a tie, groups go before single blocks, and single blocks go by number. Columns 9 and 10
    // read start records, so they are compared only between two groups.
    const bool ga = a.group >= 0, gb = b.group >= 0;
    if (ga != gb) return ga;
    if (!ga) return a.block < b.block;
    if (col == 9) {
      // A start at position -1 counts as having no position: it goes after starts with one, but
      // before groups with no start record at all.
      const bool ka = a.start && a.start->position != -1, kb = b.start && b.start->position != -1;
      if ((a.start != nullptr) != (b.start != nullptr)) return a.start != nullptr;
      r = keycmp(ka ? a.start->position : 0, kb ? b.start->position : 0, !ka, !kb, desc);
    } else if (col == 10) {
      const int64_t ca = a.start ? a.start->supportcount : 0;
      const int64_t cb = b.start ? b.start->supportcount : 0;
      r = desc ? cmp64(ca, cb) : cmp64(cb, ca);
    }
    if (r != 0) return r < 0;
    return a.block < b.block;
  }
};

}  // namespace

// A bound of 0 is switched off. Upper bounds are inclusive here: a record exactly at maxpos
// passes.
bool blkindx_filterpassed(const fsblkfilter& f, const fsview_row& r) {
  if (f.minlen != 0 && r.length < f.minlen) return false;
  if (f.maxlen != 0 && r.length > f.maxlen) return false;
  // The 128-bit sum cannot overflow for large positions. A run at 1000 with 10 units of 512 ends
  // at 6120, so minpos 6119 passes and 6120 does not.
  const i128 end = i128(r.position) + i128(r.length) * i128(r.unit);
  if (f.minpos != 0 && !(end > i128(f.minpos))) return false;
  if (f.maxpos != 0 && i128(r.position) > i128(f.maxpos)) return false;
  // A record without a number (negative firstnum) fails as soon as either number bound is set.
  if (f.lownum != 0 && (r.firstnum < 0 || int64_t(r.firstnum) + r.length < f.lownum)) return false;
  if (f.highnum != 0 && (r.firstnum < 0 || r.firstnum > f.highnum)) return false;
  return f.clustersize == 0 || r.clustersize == f.clustersize;
}

// Differs from the display filter only in its upper bounds, which are exclusive: a record starting
// exactly at maxpos, or whose firstnum equals highnum, is shown by the filter but not matched
// here.
bool fsblk_criteriamatch(const fsblkfilter& f, const fsview_row& r) {
  if (f.minlen != 0 && r.length < f.minlen) return false;
  if (f.maxlen != 0 && r.length > f.maxlen) return false;
  const i128 end = i128(r.position) + i128(r.length) * i128(r.unit);
  if (f.minpos != 0 && !(end > i128(f.minpos))) return false;
  if (f.maxpos != 0 && i128(r.position) >= i128(f.maxpos)) return false;
  if (f.lownum != 0 && (r.firstnum < 0 || int64_t(r.firstnum) + r.length < f.lownum)) return false;
  if (f.highnum != 0 && (r.firstnum < 0 || r.firstnum >= f.highnum)) return false;
  return f.clustersize == 0 || r.clustersize == f.clustersize;
}

void clustyps_setdeffilter(fsblkfilter& f, const fsblkdefaults& d, const clustyps* stats,
                           int32_t volstart) {
  // Everything is cleared first, including the sort column and the bounds, so a caller must set
  // its own values afterwards. Stored defaults win over those derived from the start.
  f = fsblkfilter();
  if (d.valid) {
    f.marked = d.marked;
    f.shown = d.shown;
    f.volstart = volstart;
    f.clusterfilter = d.clustersize;
    f.unitfilter = d.unit;
  } else if (volstart < 0) {
    f.marked = f.shown = kFcDefaultAll;
  } else {
    f.marked = f.shown = kFcDefaultStart;
    f.volstart = volstart;
    if (stats && volstart < stats->vstartcount && volstart < int32_t(stats->vstarts.size())) {
      f.clusterfilter = stats->vstarts[size_t(volstart)].clustersize;
      f.unitfilter = stats->vstarts[size_t(volstart)].modparam;
    }
  }
}

// Sets up the array from a request and builds its rows. Later assignments override earlier ones:
// defaults first, then the request's category mask, then the explicit cluster size and unit.
void clustyps_getfsblks(fsblkarr& arr, const fsblkrequest& rq, uint32_t clustersize,
                        uint32_t* present, bool reset, uint32_t unitoverride) {
  arr = fsblkarr();
  arr.size = sizeof(fsblkarr);
  arr.module = rq.module;
  arr.morerows = rq.morerows;
  arr.stats = rq.statistics;
  arr.volstart = -1;
  if (rq.title) {
    arr.hastitle = 1;
    cstrW(arr.title, rq.title, kFsTitleMax);
  } else if (arr.module && rq.volrow >= 0) {
    arr.module->GetVTitle(rq.volrow, arr.title, true, kFsTitleMax);
    arr.title[kFsTitleMax] = 0;
  }
  const clustyps* s = arr.stats;
  if (s && rq.volstart >= 0 && rq.volstart < s->vstartcount &&
      rq.volstart < int32_t(s->vstarts.size())) {
    // volstart stays -1 unless the requested start exists, and the default filter below depends on
    // that. perstart points into the statistics' links, so it dangles if that vector is
    // reallocated.
    arr.volstart = rq.volstart;
    if (rq.volstart < int32_t(s->links.size())) arr.perstart = &s->links[size_t(rq.volstart)];
  }
  arr.ctx = arr.module ? arr.module->ctx : nullptr;
  arr.flat = arr.module ? arr.module->fsflat : 0;
  if (rq.defaultsgiven) arr.defaults = rq.defaults;
  clustyps_setdeffilter(arr.filter, arr.defaults, s, arr.volstart);
  // The given sort column is applied after the default filter, which would clear it.
  if (rq.sortgiven) arr.filter.sortcol = std::clamp(rq.sortcol, -1, 10);
  if (!arr.defaults.valid && arr.volstart < 0 && clustersize != 0) arr.filter.marked = kFcUnknown;
  if (rq.catmask) arr.filter.marked = arr.filter.shown = rq.catmask;
  if (clustersize) arr.filter.clusterfilter = clustersize;
  if (unitoverride) arr.filter.unitfilter = unitoverride;
  clustyps_getfsblkarr(arr, 0, false, reset, present);
}

// Rebuilds the rows from the current filter. Marks live in the statistics, not in the rows, so
// they outlast a rebuild unless reset is given or the marks were never initialised.
void clustyps_getfsblkarr(fsblkarr& arr, uint32_t clearmask, bool markedonly, bool reset,
                          uint32_t* present) {
  arr.rows.clear();
  uint32_t met = 0;
  if (present) *present = 0;
  if (!arr.stats) return;
  clustyps& s = *arr.stats;
  const fsblkfilter& f = arr.filter;
  if (!s.marksinit) reset = true;
  if (reset) {
    s.markedcount = 0;
    for (uint32_t& e : s.blkGindx) e &= ~kBlkMarked;
    s.defmark = (f.marked & kFcSmall) != 0;
  } else if (clearmask & kFcSmall) {
    s.defmark = 0;
  }
  s.marksinit = 1;
  s.shortrows = 0;
  // Every member is classified (a category left out would move its groups to another one);
  // only "Disabled" is looked for when it is wanted.
  const uint32_t want = clearmask | f.shown | (present ? ~0u : 0u);
  const int64_t nblocks = blockcount(s), nrecs = reccount(s);

  builder b{arr, s, f, reset, {}, {}};
  // A category's member: a group (group >= 0) or a single block.
  auto member = [&](uint32_t cat, int32_t ref, int32_t group, int64_t block) {
    met |= cat;
    const Gblk* g = group >= 0 ? groupat(s, group) : nullptr;
    if (group >= 0 && !g) return;
    const int64_t first = g ? groupblock(*g, 0) : block;
    if (clearmask & cat) {
      const int32_t n = g ? groupsize(*g) : 1;
      for (int32_t k = 0; k < n; k++) setmark(s, g ? groupblock(*g, k) : block, false);
    }
    if (!(f.shown & cat)) return;
    // A group is judged by the first block in its list, whether or not the filter lets that block
    // through.
    if (markedonly && !ismarked(s, first)) return;
    b.add(ref, group, block, (f.marked & cat) != 0);
  };
  auto unitmatch = [&](const fsview_row& r) { return bothmatch(f.unitfilter, r.unit); };

  if (arr.flat) {
    for (int64_t k = 0; k < nrecs; k++) {
      const fsview_row& r = s.views[size_t(k)];
      if (!unitmatch(r)) continue;
      // Flat statistics carry the category in each record; records with a category other than
      // these four are left out.
      const uint32_t cat = r.category;
      if (cat != kFcBest && cat != kFcCorrect && cat != kFcUnknown && cat != kFcExtraneous)
        continue;
      member(cat, 0, -1, k);
    }
  } else {
    // One flag per group: 0 means not yet placed, anything else keeps the later steps from taking
    // the group again.
    std::vector<uint8_t> seen(size_t(std::max(s.gblkcount, 0)), 0);
    auto groupok = [&](int64_t g) { return groupat(s, g) != nullptr; };
    const int32_t np = perstartcount(arr.perstart);
    constexpr uint32_t kSupports = 1u << 30, kBest = 1u << 29;
    // The best and correct supporters.
    for (int32_t i = 0; i < np; i++) {
      const int32_t g = arr.perstart->groups[size_t(i)];
      if (!groupok(g)) continue;
      // All groups of this start are flagged before any is placed, so none of them can reappear as
      // related, unknown or disabled.
      seen[size_t(g)] = 1;
    }
    for (int32_t i = 0; i < np; i++) {
      const int32_t g = arr.perstart->groups[size_t(i)];
      const uint32_t w = arr.perstart->links[size_t(i)];
      if (!groupok(g) || !(w & kSupports)) continue;
      // Passing the entry's index as ref, not the group number, lets a row find the start record
      // that its link names.
      member((w & kBest) ? kFcBest : kFcCorrect, i, g, 0);
    }
    // Groups of other starts that share a best supporter with this one.
    {
      for (int32_t i = 0; i < np; i++) {
        const int32_t g = arr.perstart->groups[size_t(i)];
        const uint32_t w = arr.perstart->links[size_t(i)];
        if (!groupok(g) || (w & (kSupports | kBest)) != (kSupports | kBest)) continue;
        const Gblk& gb = s.gblks[size_t(g)];
        const size_t own = w & kLinkIndexMask;
        for (size_t r = 0; r < gb.starts.size(); r++) {
          if (r == own) continue;
          const blkstart& bs = gb.starts[r];
          const int32_t other =
              devscan_getclustypstartindx(s, bs.position, bs.clustersize, f.unitfilter);
          if (other < 0 || other == arr.volstart || other >= int32_t(s.links.size())) continue;
          const vstart_gblks* op = &s.links[size_t(other)];
          const int32_t on = perstartcount(op);
          // The tie must hold both ways: the other start has to list this same group as a best
          // supporter before its other best groups count as related.
          bool listed = false;
          for (int32_t j = 0; j < on && !listed; j++)
            listed = op->groups[size_t(j)] == g &&
                     (op->links[size_t(j)] & (kSupports | kBest)) == (kSupports | kBest);
          if (!listed) continue;
          for (int32_t j = 0; j < on; j++) {
            const int32_t og = op->groups[size_t(j)];
            if (!groupok(og) || seen[size_t(og)] ||
                (op->links[size_t(j)] & (kSupports | kBest)) != (kSupports | kBest))
              continue;
            seen[size_t(og)] = 1;
            // Groups not taken from this start's record are coded as -og - 1, which is negative
            // even for group 0: group 5 becomes -6, and decode turns it back into 5.
            member(kFcRelated, -og - 1, og, 0);
          }
        }
      }
    }
    // Groups not concerned with the start.
    auto firstrec = [&](const Gblk& g) { return b.rec(groupblock(g, 0)); };
    {
      for (int32_t g = 0; g < int32_t(seen.size()); g++) {
        if (seen[size_t(g)] || !groupok(g)) continue;
        const Gblk& gb = s.gblks[size_t(g)];
        const fsview_row* r = firstrec(gb);
        // Groups of another cluster size or unit stay unflagged here, which is how the disabled
        // step further down finds them.
        if (!r || !bothmatch(f.clusterfilter, r->clustersize) || !unitmatch(*r)) continue;
        seen[size_t(g)] = 2;
        const bool other = !gb.starts.empty() && (gb.starts[0].flags & kBsReliable);
        member(other ? kFcExtraneous : kFcUnknown, -g - 1, g, 0);
      }
    }
    // Blocks outside groups and the short runs after the blocks.
    {
      for (int64_t k = 0; k < nrecs; k++) {
        const bool beyond = k >= nblocks;
        // A block whose group number leads to no group is treated as ungrouped, so it still gets a
        // row.
        if (!beyond && clustyps_blkgroup(s, k) != kNoGroup &&
            groupok(clustyps_blkgroup(s, k)))
          continue;
        if (!unitmatch(s.views[size_t(k)])) continue;
        // Counts short runs of a matching unit before the shown mask and the filter apply, so it
        // can exceed the number of short rows listed.
        if (beyond) s.shortrows++;
        member(beyond ? kFcSmall : kFcUnknown, 0, -1, k);
      }
    }
    // Groups and blocks of another cluster size or unit.
    if ((want & kFcDisabled) && (f.clusterfilter || f.unitfilter)) {
      for (int32_t g = 0; g < int32_t(seen.size()); g++) {
        if (seen[size_t(g)] || !groupok(g)) continue;
        const fsview_row* r = firstrec(s.gblks[size_t(g)]);
        if (!r) continue;
        if ((f.clusterfilter && r->clustersize != f.clusterfilter) ||
            (f.unitfilter && r->unit != f.unitfilter))
          member(kFcDisabled, -g - 1, g, 0);
      }
      for (int64_t k = 0; k < nrecs; k++) {
        if (k < nblocks && clustyps_blkgroup(s, k) != kNoGroup && groupok(clustyps_blkgroup(s, k)))
          continue;
        if (f.unitfilter && s.views[size_t(k)].unit != f.unitfilter)
          member(kFcDisabled, 0, -1, k);
      }
    }
  }
  if (present) *present = met;

  // Order the groups and blocks, then lay their rows out in that order.
  orderer o{arr, s, fsblk_view(arr), f.sortcol, f.descending != 0};
  // Runs after all marks are settled, since marks are the first sort key. Marks changed later do
  // not move rows until the next rebuild.
  std::stable_sort(b.units.begin(), b.units.end(), o);
  arr.rows.reserve(b.rows.size());
  for (const unit& u : b.units)
    arr.rows.insert(arr.rows.end(), b.rows.begin() + u.first, b.rows.begin() + u.first + u.count);
}

namespace {

// The group and place of a row; false when it names nothing.
bool decode(const fsblkarr& arr, int32_t row, int32_t& group, int64_t& block, int32_t& start) {
  group = -1;
  block = -1;
  start = -1;
  if (!arr.stats || row < 0 || row >= arr.rowcount()) return false;
  const clustyps& s = *arr.stats;
  const fsblkrow& r = arr.rows[size_t(row)];
  if (r.pos < 0) {
    block = r.ref;
    return block < reccount(s);
  }
  int64_t g;
  if (r.ref >= 0) {
    if (r.ref >= perstartcount(arr.perstart)) return false;
    g = arr.perstart->groups[size_t(r.ref)];
    start = int32_t(arr.perstart->links[size_t(r.ref)] & kLinkIndexMask);
  } else {
    g = -int64_t(r.ref) - 1;
  }
  const Gblk* gb = groupat(s, g);
  if (!gb || r.pos >= groupsize(*gb)) return false;
  block = groupblock(*gb, r.pos);
  group = int32_t(g);
  // A start index outside the group's starts is dropped, but the row itself remains valid.
  if (start >= int32_t(gb->starts.size())) start = -1;
  return block >= 0 && block < reccount(s);
}

}  // namespace

// All outputs are optional. A row that names nothing gives -1 and false; start is also -1 for
// single blocks and for groups not listed by this start.
int64_t clustyps_fsblkindx(const fsblkarr& arr, int32_t row, int32_t* start, bool* hasstart,
                           bool* marked) {
  int32_t group, st;
  int64_t block;
  const bool ok = decode(arr, row, group, block, st);
  if (start) *start = ok ? st : -1;
  if (hasstart) *hasstart = ok && st >= 0;
  if (marked) *marked = ok && ismarked(*arr.stats, block);
  return ok ? block : -1;
}

int64_t clustyps_fsblkgetindx(const fsblkarr& arr, int32_t row) {
  return clustyps_fsblkindx(arr, row, nullptr, nullptr, nullptr);
}

bool fsblk_isshortrow(const fsblkarr& arr, int32_t row) {
  const int64_t b = clustyps_fsblkgetindx(arr, row);
  // The test for b >= 0 must come first: it also proves that stats is not null.
  return b >= 0 && b >= blockcount(*arr.stats);
}

int32_t fsblk_rowgroup(const fsblkarr& arr, int32_t row) {
  int32_t group, st;
  int64_t block;
  return decode(arr, row, group, block, st) ? group : -1;
}

// The view borrows the statistics' records, so it must not be kept across a change to that vector.
fsview fsblk_view(const fsblkarr& arr) {
  fsview v;
  if (arr.stats) {
    v.rows = arr.stats->views.data();
    v.rowcount = int32_t(std::min<size_t>(arr.stats->views.size(), INT32_MAX));
  }
  if (arr.ctx && arr.ctx->sectorsize) v.sectorsize = arr.ctx->sectorsize;
  return v;
}

int clustypview_gettext(const fsblkarr& arr, int32_t row, int32_t column, char16_t* buf,
                        int cap) {
  if (!buf || cap < 0) return 0;
  // The buffer needs room for a terminator even when cap is 0.
  buf[0] = 0;
  int32_t group, st;
  int64_t block;
  if (!arr.module || !decode(arr, row, group, block, st)) return 0;
  const clustyps& s = *arr.stats;
  fsview view = fsblk_view(arr);
  const int32_t pos = arr.rows[size_t(row)].pos;
  fsview_start start;
  fsview_subentry subs[2];
  int32_t startindex = -1;
  // Only the row of a group's first block carries the group's summary; its other rows pass their
  // place in the group instead.
  if (group >= 0 && pos == 0) {
    const Gblk& g = s.gblks[size_t(group)];
    const blkstart* bs = supportingstart(arr, arr.rows[size_t(row)].ref, g);
    start.row = int32_t(block);
    start.files = g.expected;
    start.clusters = g.extent;
    start.refs = int32_t(std::min<uint32_t>(g.items, INT32_MAX));
    start.refs2 = int32_t(std::min<uint32_t>(g.liveitems, INT32_MAX));
    if (bs) {
      // The start shown first, then the group's best other start.
      auto sub = [&](const blkstart& x, fsview_subentry& e) {
        const int32_t k = devscan_getclustypstartindx(s, x.position, x.clustersize, x.parameter);
        // Shown numbers count from 1, so a lookup result of -1 gives 0.
        e.number = k + 1;
        e.position = x.position;
        e.count = int32_t(std::min<uint32_t>(x.all, INT32_MAX));
        e.count2 = int32_t(std::min<uint32_t>(x.live, INT32_MAX));
      };
      sub(*bs, subs[0]);
      start.subcount = 1;
      const blkstart* best = nullptr;
      for (const blkstart& x : g.starts)
        if (&x != bs && (!best || x.supportcount > best->supportcount)) best = &x;
      if (best) {
        sub(*best, subs[1]);
        start.subcount = 2;
      }
      start.subs = subs;
    }
    // start and subs are locals, so the view is usable only for the call below.
    view.starts = &start;
    view.startcount = 1;
    startindex = 0;
  }
  return arr.module->clustypview_gettext(view, int32_t(block), startindex, -1,
                                         pos > 0 ? pos : -1, column, buf, cap);
}

// Mode 0 marks, 1 unmarks, and any other value inverts. Returns the change in the marked count: 1,
// -1 or 0. Short runs are refused because they have no mark of their own.
int32_t clustyp_fsblkarr_toggle(fsblkarr& arr, int32_t row, int32_t mode) {
  const int64_t b = clustyps_fsblkgetindx(arr, row);
  if (b < 0 || b >= blockcount(*arr.stats)) return 0;
  const bool on = mode == 0 ? true : mode == 1 ? false : !ismarked(*arr.stats, b);
  return setmark(*arr.stats, b, on);
}

// Works on the listed rows only, so hidden blocks keep their marks. The result counts changed
// blocks and is positive for unmarking too; a block listed in two rows counts once, since its
// second setmark changes nothing.
int32_t fsblk_markall(fsblkarr& arr, bool mark, const fsblkfilter* criteria) {
  int32_t changed = 0;
  for (int32_t r = 0; r < arr.rowcount(); r++) {
    const int64_t b = clustyps_fsblkgetindx(arr, r);
    if (b < 0 || b >= blockcount(*arr.stats)) continue;
    if (criteria && !fsblk_criteriamatch(*criteria, arr.stats->views[size_t(b)])) continue;
    if (setmark(*arr.stats, b, mark)) changed++;
  }
  return changed;
}

}  // namespace vorn
