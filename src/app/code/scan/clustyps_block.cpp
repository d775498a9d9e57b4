// Matching elements against raw finds, and the start thresholds of a block.
// Ranks round half to even in double precision (the default rounding mode; no fast-math), so a
// calculation gives the same thresholds on every machine.
#include "scan/clustyps_calc.h"

#include "volumes/volscan.h"

#include <algorithm>
#include <cmath>

namespace vorn {

namespace {

// Sums are formed in 128 bits and clamped here, so a position plus an offset near either end of
// the range saturates instead of wrapping.
int64_t sat(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

// Binary search for the first find at or after pos. It needs the finds in ascending position order
// and gives t.count when all lie before pos.
int32_t firstat(const clustyp_rawtype& t, int64_t pos) {
  const rawfoundfile* f = std::lower_bound(
      t.finds, t.finds + t.count, pos,
      [](const rawfoundfile& x, int64_t p) { return x.position < p; });
  return int32_t(f - t.finds);
}

// The check of a single find against the element's size.
bool sizeok(const clustyp_rawtype& t, uint32_t sizeword, uint32_t fid) {
  // This comes before the exemptions below, so a type that needs a size rejects a find without one
  // even when the size test is skipped.
  if (t.needsize && fid == 0) return false;
  const uint32_t size = sizeword & kCtSizeMask;
  if (t.skipsizetest || size == 0 || (sizeword & kCtNotComparable) || (fid & 0xC0000000u) != 0 ||
      fid == 0)
    return true;
  // The find may be shorter than the element by at most the tolerance: a find of 1000 with
  // tolerance 512 accepts sizes 1000 to 1512. The sum is 64-bit so it cannot wrap.
  return size >= fid && uint64_t(size) <= uint64_t(fid) + t.tolerance;
}

// Ranks round to the nearest integer, halves to even (the default rounding mode).
int64_t roundeven(double v) { return int64_t(std::nearbyint(v)); }

uint32_t ceildiv(uint32_t a, uint32_t b) { return b ? uint32_t((uint64_t(a) + b - 1) / b) : a; }

bool more(uint32_t live1, uint32_t all1, uint32_t live2, uint32_t all2) {
  return live1 > live2 || (live1 == live2 && all1 > all2);
}

}  // namespace

// Looks for finds that put the volume start in [S, T) for an element at offset E, each giving the
// start position - E. The window wlow..whigh is carried from call to call and narrowed to the
// matching starts; whigh below wlow means it is still empty. A false return leaves it untouched.
bool devscan_ofstypsAtblockNew(const clustyp_rawtype& t, uint32_t sizeword, int64_t S, int64_t T,
                               int64_t E, int64_t& wlow, int64_t& whigh, ofsmatch& out) {
  out = ofsmatch{};
  if (!t.finds || t.count <= 0) return false;
  const int64_t lo = sat(__int128(S) + E), hi = sat(__int128(T) + E);
  const int32_t i = firstat(t, lo);
  if (i >= t.count || t.finds[i].position >= hi) return false;
  const int32_t j = firstat(t, hi);
  const bool windowempty = whigh < wlow;
  // Two or more finds count without a size check; only a lone find, here or inside the window,
  // must pass sizeok.
  if (j - i >= 2) {
    out.lowest = sat(__int128(t.finds[i].position) - E);
    out.highest = sat(__int128(t.finds[j - 1].position) - E);
    out.count = j - i;
    if (windowempty) {
      wlow = out.lowest;
      whigh = out.highest;
      out.wcount = out.count;
    } else if (out.highest < wlow || out.lowest > whigh) {
      // The finds miss the window entirely: it stays as it was, and the call still reports a match
      // in the range.
      out.wcount = 0;
    } else {
      const int32_t k = firstat(t, sat(__int128(wlow) + E));
      // The window includes whigh, so the search begins one past it.
      const int32_t m = firstat(t, sat(__int128(whigh) + E + 1));
      if (m - k >= 2) {
        wlow = sat(__int128(t.finds[k].position) - E);
        whigh = sat(__int128(t.finds[m - 1].position) - E);
        out.wcount = m - k;
      } else if (m - k == 1 && sizeok(t, sizeword, t.finds[k].third)) {
        wlow = whigh = sat(__int128(t.finds[k].position) - E);
        out.wcount = 1;
      }
    }
    return true;
  }
  if (!sizeok(t, sizeword, t.finds[i].third)) return false;
  const int64_t p = sat(__int128(t.finds[i].position) - E);
  out.lowest = out.highest = p;
  out.count = 1;
  if (windowempty || (p >= wlow && p <= whigh)) {
    wlow = whigh = p;
    out.wcount = 1;
  }
  return true;
}

// One twentieth rounded up, held to 2..200: 100 gives 5, 10 gives 2, 5000 gives 200.
uint32_t calcthresh(uint32_t n) { return std::clamp<uint32_t>((n + 19) / 20, 2, 200); }

startthresh devscan_clustypblk_getstartthresh(bool rootmode, const blkstartlist& list,
                                              uint32_t items, uint32_t liveitems, bool early,
                                              uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                              uint32_t e) {
  startthresh r;
  const int64_t n = int64_t(std::min(list.order.size(), list.starts.size()));
  if (n > 0) {
    // Signed 64-bit differences, because b or a may exceed the counts; the floor of 1 keeps the
    // logarithms and roots below defined.
    const int64_t g = std::max<int64_t>({int64_t(items) - b, int64_t(liveitems) - a, 1});
    int64_t rank;
    if (rootmode) {
      if (g > 32)
        rank = roundeven(std::log(double(g) / 32.0)) + 32;
      else
        rank = std::min<int64_t>(g == 32 ? 32 : roundeven(std::sqrt(double(g) / 32.0) * 32.0),
                                 2 * int64_t(b) + 1);
    } else if (early && g >= 4) {
      // The division truncates after rounding: for g = 100, ln 25 rounds to 3 and 3 / 4 is 0, so
      // the rank is 3. The branch below gives 3 / 2 + 4 = 5.
      rank = roundeven(std::log(double(g) / 4.0)) / 4 + 3;
    } else if (g > 4) {
      rank = roundeven(std::log(double(g) / 4.0)) / 2 + 4;
    } else {
      rank = (g + 1) / 2 + 1;
    }
    auto at = [&](int64_t k) -> const blkstart* {
      const int32_t idx = list.order[size_t(k)];
      return idx >= 0 && size_t(idx) < list.starts.size() ? &list.starts[size_t(idx)] : nullptr;
    };
    // The rank is zero-based. One more than the ranked start's total is demanded, so that start
    // and its equals fall short. With a rank above n the initial minimums stand.
    if (rank < n) {
      const blkstart* s = at(rank);
      if (s && more(s->live, s->all, r.minlive, r.minall)) {
        r.minlive = s->live;
        r.minall = s->all + 1;
        // Ambiguous: the best start does not reach the minimums.
        const blkstart* best = at(0);
        r.ambiguous =
            best && (best->live < r.minlive || (best->live == r.minlive && best->all < r.minall));
      }
    } else if (rank == n) {
      const blkstart* s = at(n - 1);
      if (s && more(s->live, s->all, r.minlive, r.minall)) {
        r.minlive = s->live;
        r.minall = s->all;
      }
    }
  }
  if (early) {
    const uint32_t bc = ceildiv(b, c ? c : 1);
    if (r.minall < e && (b == 0 || bc > r.minall))
      r.minall = (b != 0 && bc < e) ? std::max<uint32_t>(bc, 2) : e;
    if (r.minlive < d && (b == 0 || bc > r.minlive)) {
      const uint32_t ac = ceildiv(a, c ? c : 1);
      r.minlive = (b != 0 && ac < d) ? ac : d;
    }
  }
  // A block cannot be asked for more support than it has items. An ambiguous result keeps its
  // higher minimums.
  if (!r.ambiguous) {
    r.minall = std::min(r.minall, items);
    r.minlive = std::min(r.minlive, liveitems);
  }
  return r;
}

}  // namespace vorn
