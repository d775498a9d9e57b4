// Container-band fragments and the band table a reconstruction chooses from them; the file
// dedup set.
#include <algorithm>

#include "unixfs/refsmktree.h"

namespace vorn {

// Turns container-table leaves into fragments of consecutive bands, merges them and builds one
// band table from the shift the volume's own leaves support best. A leaf passes through
// refs_cbandfrag_fromnode and add; thebest then picks the shift and end, refs_cbandlimit bounds
// the size and build fills the table. The index stays sorted by shift and first band, and the
// merging, coverage and filling all depend on that order. Apart from this, refs_fentryset
// recognises files already seen in a directory.
bool refs_cbandfrag_fromnode(const refs_node& node, bool own, refs_cbandfrag& f) {
  f = refs_cbandfrag{};
  f.own = own;
  f.page = node.page;
  f.devofs = node.devofs;
  // The row count comes from the disk, so it is bounded before memory is sized by it.
  const int32_t rows = std::clamp<int32_t>(node.keycount, 0, kRefsBandRowsMax);
  f.values.assign(size_t(rows), kRefsBandUnknown);
  bool fixed = false;
  for (int32_t i = 0; i < rows; i++) {
    uint8_t shift = 0;
    int64_t cluster = 0, band = 0;
    // A band must start on a multiple of its size: with shift 14, cluster 0x8000 gives value 2,
    // while 0x8001 leaves the row unknown.
    if (!refs_cbandnodeentry_info(node, i, shift, cluster, band) || shift >= 32 || cluster < 0 ||
        band < 0 || (cluster & ((int64_t(1) << shift) - 1)) != 0)
      continue;
    const uint64_t value = uint64_t(cluster) >> shift;
    if (value >= kRefsBandUnknown) continue;
    if (!fixed) {
      fixed = true;
      f.shift = shift;
      // The first good row fixes the origin: band 103 in row 3 means first band 100, so row 5 must
      // hold band 105. Rows that disagree stay unknown.
      f.firstband = band - i;
    } else if (shift != f.shift || band != f.firstband + i) {
      continue;
    }
    f.values[size_t(i)] = uint32_t(value);
  }
  f.unknown = int32_t(std::count(f.values.begin(), f.values.end(), kRefsBandUnknown));
  // Of 9 rows 3 may be unknown, since 3 * 3 <= 9, but not 4.
  return fixed && f.firstband >= 0 && int64_t(f.unknown) * 3 <= f.count();
}

int32_t refs_cbandfrags::cbandpage_insindx(int64_t firstband, uint8_t shift) const {
  return int32_t(std::partition_point(index.begin(), index.end(), [&](int32_t n) {
                   const refs_cbandfrag& g = frags[size_t(n)];
                   return g.shift < shift || (g.shift == shift && g.firstband < firstband);
                 }) -
                 index.begin());
}

namespace {

// The two agree row by row where both know the band.
bool agrees(const refs_cbandfrag& a, const refs_cbandfrag& b) {
  // An unknown row conflicts with nothing, but fragments of different length do not agree.
  if (a.count() != b.count()) return false;
  for (size_t i = 0; i < a.values.size(); i++)
    if (a.values[i] != b.values[i] && a.values[i] != kRefsBandUnknown &&
        b.values[i] != kRefsBandUnknown)
      return false;
  return true;
}

}  // namespace

bool refs_cbandfrags::add(refs_cbandfrag f) {
  const int32_t pos = cbandpage_insindx(f.firstband, f.shift);
  for (size_t j = size_t(pos); j < index.size(); j++) {
    refs_cbandfrag& g = frags[size_t(index[j])];
    if (g.shift != f.shift || g.firstband != f.firstband) break;
    // An identical copy adds only a vote, and turns the kept fragment into an own one if the copy
    // came from the volume.
    if (g.count() == f.count() && g.values == f.values) {
      g.votes++;
      if (f.own) g.own = true;
      return false;
    }
    if (g.unknown != f.unknown && agrees(g, f)) {
      // The copy with fewer unknown rows wins, but a found one does not replace the volume's own.
      // The index needs no change, as shift and first band are equal.
      if (f.unknown < g.unknown && (!g.own || f.own)) {
        const int64_t end = g.end;
        f.votes = g.votes + 1;
        g = std::move(f);
        g.end = std::max(end, g.own ? g.firstband + g.count() : end);
        return true;
      }
      g.votes++;
      return false;
    }
  }
  // How far the fragments before it (same shift) reach.
  int64_t reach = 0;
  // Sorted by start, not by end, so all earlier fragments of this shift are looked at.
  for (int32_t j = pos - 1; j >= 0; j--) {
    const refs_cbandfrag& g = frags[size_t(index[size_t(j)])];
    if (g.shift != f.shift) break;
    reach = std::max(reach, g.end);
  }
  if (!f.own) {
    int64_t limit = f.firstband + f.count();
    for (size_t j = size_t(pos); j < index.size(); j++) {
      const refs_cbandfrag& g = frags[size_t(index[j])];
      if (g.shift != f.shift || g.firstband >= limit) break;
      if (g.own && g.firstband > f.firstband) {
        // A found fragment matters only up to the next own one. With bands 100 to 199, an own
        // fragment at 150 and a reach of 150, it adds nothing and is dropped.
        limit = g.firstband;
        break;
      }
    }
    if (reach >= limit) return false;
  }
  // A found fragment passes on the reach before it without adding its own bands, so found data
  // does not push out other found data.
  f.end = f.own ? std::max(reach, f.firstband + f.count()) : reach;
  frags.push_back(std::move(f));
  index.insert(index.begin() + pos, int32_t(frags.size() - 1));
  return true;
}

bool refs_cbandfrags::thebest(uint8_t& shift, int64_t& end) const {
  // Measures covered bands without counting overlaps, given fragments in order of first band: 0 to
  // 9 and 5 to 14 add up to 15.
  struct cover {
    int64_t sum = 0, end = 0;
    bool started = false;
    void add(const refs_cbandfrag& g) {
      const int64_t to = g.firstband + g.count();
      if (!started) {
        started = true;
        end = to;
        sum += g.count();
        return;
      }
      const int64_t from = std::max(g.firstband, end);
      if (to > from) {
        sum += to - from;
        end = to;
      }
    }
  };
  bool any = false;
  cover bestown, bestall;
  for (int s = 0; s < 32; s++) {
    cover own, all;
    for (int32_t n : index) {
      const refs_cbandfrag& g = frags[size_t(n)];
      if (g.shift != s) continue;
      all.add(g);
      if (g.own) own.add(g);
    }
    if (!all.started) continue;
    // Own coverage decides first, total coverage breaks a tie, and a full tie keeps the smaller
    // shift.
    if (!any || own.sum > bestown.sum || (own.sum == bestown.sum && all.sum > bestall.sum)) {
      any = true;
      bestown = own;
      bestall = all;
      shift = uint8_t(s);
    }
  }
  end = bestall.end;
  return any;
}

int64_t refs_cbandlimit(int64_t clusters, uint8_t shift, int64_t end) {
  // With 1000000 clusters, shift 14 and end 100 this gives 61, then 63; being below 100 it doubles
  // to 126 and is cut to 100.
  int64_t limit = std::max<int64_t>(clusters, 0) >> std::min<int>(shift, 63);
  limit = limit <= INT64_MAX - 2 ? limit + 2 : INT64_MAX;
  if (limit < end) limit = limit <= INT64_MAX / 2 ? limit * 2 : INT64_MAX;
  return std::min({limit, std::max<int64_t>(end, 0), kRefsBandTableMax});
}

std::vector<uint32_t> refs_cbandfrags::build(uint8_t shift, int64_t end, int64_t limit,
                                             int64_t& dropped) const {
  dropped = 0;
  limit = std::min({limit, end, kRefsBandTableMax});
  std::vector<uint32_t> table;
  int64_t ownhigh = -1;  // the highest band a volume-table fragment set
  for (int32_t n : index) {
    const refs_cbandfrag& g = frags[size_t(n)];
    if (g.shift != shift) continue;
    for (size_t i = 0; i < g.values.size(); i++) {
      const uint32_t v = g.values[i];
      if (v == kRefsBandUnknown) continue;
      const int64_t b = g.firstband + int64_t(i);
      if (b < 0 || b >= limit) {
        dropped++;
        continue;
      }
      // Grows geometrically; the gaps stay unknown.
      if (size_t(b) >= table.size()) table.resize(size_t(b) + 1, kRefsBandUnknown);
      // With own bands set up to 50, a found value for 40 only fills an unknown entry, while one
      // for 60 is written over what is there.
      if (b >= ownhigh || table[size_t(b)] == kRefsBandUnknown) table[size_t(b)] = v;
      if (g.own) ownhigh = std::max(ownhigh, b);
    }
  }
  return table;
}

void refs_fentryset::reset(int64_t tableid) {
  tableid_ = tableid;
  keys_.clear();
}

bool refs_fentryset::fentry_toprocess(const key& k) {
  // Keys sort by second size, location, size, then the last value, so a stored entry with equal
  // first parts and at least this size comes next. After a stored size of 5000, a copy with 4000
  // is a duplicate and one with 6000 is new.
  const auto it = keys_.lower_bound(k);
  if (it != keys_.end() && (*it)[0] == k[0]) {
    // With neither sizes nor a location there is little to compare, so a following entry whose
    // second size is also 0 is enough to call it a duplicate.
    const bool nosize = k[0] == 0 && k[1] == 0 && k[2] == 0;
    if (nosize || ((*it)[1] == k[1] && (*it)[2] >= k[2])) return false;
  }
  // The position found above serves as the hint, which spares a second search.
  keys_.insert(it, k);
  return true;
}

}  // namespace vorn
