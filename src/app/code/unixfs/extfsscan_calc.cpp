// The ext module's volume-start calculation: per inode table and block size, the volume starts
// and inode bases the found directory blocks and extent nodes confirm.
#include "unixfs/extfsscan_calc.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vorn {

namespace {

using i128 = __int128;

}  // namespace

// ---- The directory pairs ----

// The anchors and checked elements of a table, as the table task takes them.
void extfs_dirpairs::anchorpairs(const extfsscan_itable& t,
                                 const std::function<void(int32_t, int32_t)>& f) {
  int32_t dirsel[3], n = 0, first = -1, second = -1;
  for (int32_t i = 0; i < int32_t(t.elements.size()) && n < 3; i++)
    if (t.elements[size_t(i)].kind == kExtElemDir) {
      if (first < 0) first = i;
      else if (second < 0) second = i;
      dirsel[n++] = i;
    }
  if (second < 0) return;
  for (int32_t a = 0; a < n; a++) f(dirsel[a], a == 0 ? second : first);
}

// One slice of the building; true when ready.
bool extfs_dirpairs::step(const textfsscan_module& m, uint32_t& units) {
  const std::vector<int32_t>& pos = m.dirposindex;
  if (!sorted) {
    // The differences every table asks for, at each block size it is tried with.
    for (const extfsscan_itable& t : m.itables) {
      uint32_t sizes[kFsScanSizesMax];
      const int32_t ns = extfsscan_getcsizes(t, sizes);
      anchorpairs(t, [&](int32_t a, int32_t b) {
        const clustyp_entry& x = t.elements[size_t(a)];
        const clustyp_entry& y = t.elements[size_t(b)];
        const int64_t dn = int64_t(y.sizeword) - int64_t(x.sizeword);
        const int64_t dc = int64_t(y.cluster) - int64_t(x.cluster);
        if (dn == 0 && dc == 0) return;  // a block pairs with itself: walked the plain way
        for (int32_t k = 0; k < ns; k++) wanted.insert({dn, dc * int64_t(sizes[k])});
      });
      // Every directory from the first: what a pair is counted with (see extfs_blocktask).
      const clustyp_entry* first = nullptr;
      for (const clustyp_entry& e : t.elements) {
        if (e.kind != kExtElemDir) continue;
        if (!first) {
          first = &e;
          continue;
        }
        const int64_t dn = int64_t(e.sizeword) - int64_t(first->sizeword);
        const int64_t dc = int64_t(e.cluster) - int64_t(first->cluster);
        if (dn == 0 && dc == 0) continue;
        for (int32_t k = 0; k < ns; k++) wanted.insert({dn, dc * int64_t(sizes[k])});
      }
    }
    bydot.resize(pos.size());
    firstat.assign(pos.size(), 0);
    dotat.reserve(pos.size());
    for (size_t i = 0; i < pos.size(); i++) {
      bydot[i] = int32_t(i);
      const extfsscan_dirblk& d = m.dirs[size_t(pos[i])];
      if (i == 0) {
        lowpos = highpos = d.position;
        lowdot = highdot = d.dot;
      }
      lowpos = std::min(lowpos, d.position);
      highpos = std::max(highpos, d.position);
      lowdot = std::min<int64_t>(lowdot, d.dot);
      highdot = std::max<int64_t>(highdot, d.dot);
      firstat[i] = i == 0 || m.dirs[size_t(pos[i - 1])].position != d.position;
      if (firstat[i]) dotat.emplace(d.position, d.dot);
    }
    unique = lowpos >= 0 &&
             std::all_of(firstat.begin(), firstat.end(), [](uint8_t f) { return f != 0; });
    depthat.reserve(m.extents.size());
    for (const extfsscan_extentblk& e : m.extents) depthat.emplace(e.position, e.depth);
    auto dot = [&](int32_t i) { return m.dirs[size_t(pos[size_t(i)])].dot; };
    std::sort(bydot.begin(), bydot.end(), [&](int32_t a, int32_t b) { return dot(a) < dot(b); });
    // The widest "." distance whose pairs stay within the budget (many blocks with close
    // numbers, such as a journal's copies of one directory, would pair each with each).
    std::vector<int64_t> widths;
    for (const key& k : wanted) widths.push_back(k.dn < 0 ? -k.dn : k.dn);
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    const uint64_t budget = uint64_t(pos.size()) * kPairsPerDir + kSlice;
    auto pairs = [&](int64_t w) {
      uint64_t total = 0;
      size_t lo = 0, hi = 0;
      for (size_t i = 0; i < bydot.size() && total <= budget; i++) {
        const int64_t d = dot(bydot[i]);
        while (int64_t(dot(bydot[lo])) < d - w) lo++;
        while (hi < bydot.size() && int64_t(dot(bydot[hi])) <= d + w) hi++;
        total += hi - lo;
      }
      return total;
    };
    size_t lo = 0, hi = widths.size();  // widths[0 .. lo) fit
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (pairs(widths[mid]) <= budget) lo = mid + 1;
      else hi = mid;
    }
    width = lo > 0 ? widths[lo - 1] : -1;
    units += uint32_t(std::min<size_t>(pos.size() / 64 + m.itables.size() / 64, 1u << 20));
    sorted = true;
    return false;
  }
  auto dotat = [&](size_t i) { return int64_t(m.dirs[size_t(pos[size_t(bydot[i])])].dot); };
  uint32_t probes = 0;
  while (width >= 0 && next < pos.size() && probes < kSlice) {
    const extfsscan_dirblk& d = m.dirs[size_t(pos[next])];
    size_t i = size_t(std::lower_bound(bydot.begin(), bydot.end(), int64_t(d.dot) - width,
                                       [&](int32_t x, int64_t v) {
                                         return int64_t(m.dirs[size_t(pos[size_t(x)])].dot) < v;
                                       }) -
                      bydot.begin());
    for (; i < bydot.size() && dotat(i) <= int64_t(d.dot) + width; i++, probes++) {
      const int32_t other = bydot[i];
      if (!firstat[size_t(other)]) continue;
      const extfsscan_dirblk& e = m.dirs[size_t(pos[size_t(other)])];
      int64_t apart;  // positions from a log may be anything: a distance past 2^63 pairs nothing
      if (__builtin_sub_overflow(e.position, d.position, &apart)) continue;
      const key k{int64_t(e.dot) - int64_t(d.dot), apart};
      if (wanted.count(k)) lists[k].push_back(int32_t(next));
    }
    next++;
    probes++;
  }
  units += probes / 8 + 1;
  ready = width < 0 || next >= pos.size();
  return ready;
}

const uint64_t* extfs_dirpairs::bits(const key& k, std::vector<uint64_t>& own,
                                     uint32_t& units) {
  const auto at = bitsets.find(k);
  if (at != bitsets.end()) return at->second.data();
  const size_t words = (dirs + 63) / 64;
  units += uint32_t(words / 64 + 1);
  std::vector<uint64_t> b(words, 0);
  const auto it = lists.find(k);
  if (it != lists.end())
    for (int32_t i : it->second)
      if (i >= 0 && size_t(i) < dirs) b[size_t(i) >> 6] |= uint64_t(1) << (i & 63);
  if (bitwords + words > kBitWordsMax) {
    own = std::move(b);
    return own.data();
  }
  bitwords += words;
  return bitsets.emplace(k, std::move(b)).first->second.data();
}

bool textfsscan_module::dirpairsbuilt() const {
  return dirpairs && dirpairs->ready && dirpairs->width >= 0;
}

uint64_t textfsscan_module::shapehits() const { return dirpairs ? dirpairs->shapehits : 0; }

void textfsscan_module::droppairs() { dirpairs.reset(); }

// ---- The start calculation of one inode table ----

// For one table and one block size: the volume starts S and inode bases N (the inode number of
// the table's first slot) that the found directory blocks and extent nodes confirm. A directory
// element (block b, slot k) is confirmed when a directory block lies at S + b x C with "." =
// N + k, an extent element (block b, depth k) when a node of depth k lies at S + b x C. Every
// directory block is tried as the first block of the table's first directories (the anchors);
// the pair it implies is checked against a second directory first and then counted over all
// elements. The pairs a block size gives are then taken best first (higher count, then the
// smaller block size, start, inode base), as a search that splits the plane best first meets
// them: a pair below the start threshold (taken from the counts recorded so far) or below the
// minimum support counts nothing, and the step budgets end the block size's search (see
// enough). The recorded pairs become the task's starts (the 64 best), the elements that confirm
// them their support. A table of the same shape as one searched before (the same distances
// between its elements, see shapekey) takes that search's kept pairs, moved.
class extfs_blocktask : public fsscan_blocktask {
 public:
  extfs_blocktask(textfsscan_module& m, int32_t block, int32_t group, uint32_t cs)
      : m_(m), block_(block), group_(group) {
    table_ = &m.itables[size_t(block)];
    for (int32_t i = 0; i < int32_t(table_->elements.size()); i++)
      if (table_->elements[size_t(i)].kind == kExtElemDir) direls_.push_back(i);
    // The block sizes the calculation tries the table with, in order: what a stored search
    // must have been made with.
    for (uint32_t c : m.task().csizes) {
      if (c == 0) break;
      plan_.push_back(c);
    }
    datacount_ = datacount();
    reset(cs);
    // A table of a shape searched before takes that search's pairs.
    if (!offplan_ && searchable())
      if (extfs_dirpairs* p = pairs()) {
        const auto it = p->shapes.find(shapekey(*p));
        if (it != p->shapes.end()) {
          stored_ = it->second;
          hit_ = true;
          p->shapehits++;
        }
      }
  }

  bool iterate(uint32_t& units) override {
    if (given()) {
      checkgiven();
      replay();
      units = 1;
      sizesdone_ = used_.size();
      return false;
    }
    const bool more = !hit_ && walk(units, kSlice);
    if (!more) sizesdone_ = used_.size();
    if (++slices_ % kStatusSteps == 1 || !more) status();
    return more;
  }

  void reset(uint32_t cs) override {
    startsize(cs);
    used_.push_back(cs);
    if (used_.size() > plan_.size() || plan_[used_.size() - 1] != cs) offplan_ = true;
    clustyps_blockreq req;
    req.block = block_;
    req.group = group_;
    req.clustersize = cs;
    req.modparam = table_->inodesize;
    req.elements = table_->elements.data();
    req.elementcount = int32_t(table_->elements.size());
    req.objects = table_->slots;
    req.extent = int64_t(std::min<uint64_t>(table_->highblock, INT64_MAX / cs_)) * cs_;
    if (!task_) {
      task_ = clustyps_calcstarts_task(m_.calcdata(), req, 0, &m_.statistics);
      if (task_) setbudgets();
    } else {
      clustyps_calcstarts_taskreset(*task_, m_.calcdata(), 0, &m_.statistics, req);
    }
  }

  bool complete() override {
    if (!task_) return false;
    if (given()) {
      replay();
      addkept(best());
      return clustyps_calcstarts_taskcompleteex(task_, m_.statistics, m_.calcdata());
    }
    const bool changed = datacount_ != datacount();
    // Not the search that was stored: made again over the sizes the table was tried with.
    if (hit_ && (offplan_ || changed)) {
      hit_ = false;
      searchall();
    }
    replay();  // a search stopped halfway keeps the pairs it met
    std::vector<result> kept;
    if (hit_) {
      for (const extfs_dirpairs::shapepair& x : stored_)
        kept.push_back({x.x - origin(x.clustersize).first, x.y - origin(x.clustersize).second,
                        x.clustersize, x.count});
      if (m_.shapecheck) {
        searchall();
        if (best() != kept) m_.shapediffs++;
      }
    } else {
      kept = best();
      extfs_dirpairs* p = pairs();
      if (p && !changed && !offplan_ && sizesdone_ == plan_.size() && searchable()) {
        std::vector<extfs_dirpairs::shapepair> keep;
        for (const result& x : kept)
          keep.push_back({x.start + origin(x.clustersize).first,
                          x.base + origin(x.clustersize).second, x.clustersize, x.count});
        p->shapes.emplace(shapekey(*p), std::move(keep));
      }
    }
    addkept(kept);
    return clustyps_calcstarts_taskcompleteex(task_, m_.statistics, m_.calcdata());
  }

  void drop() override {
    if (task_) clustyps_taskclear(task_);
  }

 private:
  static constexpr int32_t kAnchors = 3;
  static constexpr uint32_t kSlice = 4096;
  static constexpr size_t kResultsMax = 64;
  static constexpr int64_t kBaseLow = -16384, kBaseHigh = 0x10000000;
  static constexpr int32_t kPlanes = 33;  // bit planes of a count of up to 2^32 elements

  // A pair's count; the elements that support it are listed again only for the pairs kept.
  struct result {
    int64_t start = 0, base = 0;
    uint32_t clustersize = 0, count = 0;
    bool operator==(const result&) const = default;
  };
  struct pairkey {
    int64_t start = 0, base = 0;
    bool operator==(const pairkey&) const = default;
  };
  struct pairhash {
    size_t operator()(const pairkey& k) const {
      return size_t(uint64_t(k.start) * 0x9E3779B97F4A7C15ull ^
                    uint64_t(k.base) * 0xC2B2AE3D27D4EB4Full);
    }
  };

  clustyps_calcdata& calc() { return m_.calcdata(); }

  void startsize(uint32_t cs) {
    sizebest_ = bestcount();
    cs_ = std::max<uint32_t>(cs, 1);
    anchor_ = 0;
    cursor_ = 0;
    listed_ = false;
    seen_.clear();
    quick_ = -1;
    quickrange_ = false;
    top_.clear();
    cands_.clear();
    replayed_ = false;
    steps_ = beststep_ = laststep_ = 0;
  }

  // The budgets and the minimum support, from the calculation's modes and the table's element
  // count; the search's counts start over.
  void setbudgets() {
    const uint64_t ex = table_->elements.size();
    whole_ = task_->singlestart || task_->longcalc;
    if (task_->givenstarts) {
      minsupport_ = 2;
    } else {
      minsupport_ = uint32_t(std::max<uint64_t>(
          std::min<uint64_t>(ex * calc().scannedfrac / 256 / (whole_ ? 16 : 8), UINT32_MAX), 2));
    }
    if (whole_ || task_->givenstarts) {
      budget1_ = budget2_ = 0;
    } else if (task_->quick) {
      budget1_ = 4;
      budget2_ = 2;
    } else {
      budget1_ = 1024;
      budget2_ = 64;
    }
    restart();
  }

  void restart() {
    best_ = 0;
    sum_ = 0;
    recorded_ = blkstartlist{};
    threshold(false);
  }

  // The start threshold from the counts recorded so far and the best: the least count a pair
  // needs to be recorded, and whether the best does not stand out from the others.
  void threshold(bool started) {
    const uint32_t ex = uint32_t(std::min<size_t>(table_->elements.size(), UINT32_MAX));
    const uint32_t top = started ? ex : 0;  // what the search's first pair could count
    const startthresh th =
        devscan_clustypblk_getstartthresh(whole_, recorded_, ex, ex, task_->early, best_, best_,
                                          task_->earlydivisor, top, top);
    thresh_ = std::max(th.minall, th.minlive);
    ambiguous_ = th.ambiguous != 0;
  }

  // The least count a pair must have to be met by the search at all.
  uint32_t floorcount() const {
    return std::max({uint32_t(2), minsupport_, thresh_, task_ ? task_->minrecorded : 2u});
  }

  // Whether the search of the block size ends before a pair of count score is met (the best
  // the search has left): what it still may find is below what it needs, its best explains
  // enough elements, or its step budgets are spent.
  bool enough(uint32_t score) const {
    if (given()) return false;
    const uint64_t ex = table_->elements.size(), B = best_, n = steps_, sc = score;
    if (sc < thresh_ || sc < minsupport_) return true;
    const uint64_t k = task_->completionratio;
    if (k > 0 && ex > (ex - std::min(B, ex)) * k) return true;
    if (whole_) return false;
    if (budget1_ > 0 && (n >= budget1_ || (4 * n >= 3 * uint64_t(budget1_) &&
                                           (ambiguous_ || sc < ex))))
      return true;
    if (task_->quick) {
      if (ambiguous_ || B > sc || ex <= 2 * B) return true;
      if (budget2_ > 0 && n >= budget2_ && (3 * ex > 4 * sc || 3 * ex <= 4 * sum_)) return true;
    } else if (budget1_ > 0 && 2 * n >= budget1_) {
      if (ambiguous_ || sc < B) return true;
    } else if (4 * sc < 3 * B) {
      return true;
    }
    return budget2_ > 0 && n >= budget2_ && B > 0 && n >= 3 * uint64_t(beststep_) &&
           n >= 2 * uint64_t(laststep_);
  }

  // The block size's pairs, best first, until the search would end; those that reach the
  // threshold are recorded, the threshold taken again after each (unless the starts are given).
  void replay() {
    if (replayed_) return;
    replayed_ = true;
    std::sort(cands_.begin(), cands_.end(), better);
    for (const result& x : cands_) {
      if (enough(x.count)) {
        if (!given() && x.count >= thresh_ && x.count >= minsupport_) m_.budgetends++;
        break;
      }
      steps_++;
      if (x.count < thresh_) continue;
      results_.push_back(x);
      if (x.count >= best_) {
        best_ = x.count;
        beststep_ = steps_;
      }
      laststep_ = steps_;
      blkstart b;
      b.position = x.start;
      b.clustersize = x.clustersize;
      b.all = b.live = x.count;
      const auto at = std::partition_point(
          recorded_.order.begin(), recorded_.order.end(),
          [&](int32_t j) { return recorded_.starts[size_t(j)].all >= x.count; });
      recorded_.order.insert(at, int32_t(recorded_.starts.size()));
      recorded_.starts.push_back(std::move(b));
      if (!given()) threshold(true);
      sum_ += x.count;
    }
    m_.moststeps = std::max(m_.moststeps, steps_);
    cands_.clear();
  }

  // The search over every size tried so far, at once.
  void searchall() {
    results_.clear();
    restart();
    for (uint32_t cs : used_) {
      startsize(cs);
      for (uint32_t units = 0; walk(units, UINT32_MAX);) {
      }
    }
  }

  // The order of the pairs: higher count first, then the smaller block size, start, inode base
  // (a start is found once a block size).
  static bool better(const result& a, const result& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.clustersize != b.clustersize) return a.clustersize < b.clustersize;
    if (a.start != b.start) return a.start < b.start;
    return a.base < b.base;
  }

  // The pairs kept: the first 64 in that order.
  std::vector<result> best() const {
    std::vector<result> kept(results_);
    if (kept.size() > kResultsMax) {
      std::partial_sort(kept.begin(), kept.begin() + kResultsMax, kept.end(), better);
      kept.resize(kResultsMax);
    } else {
      std::sort(kept.begin(), kept.end(), better);
    }
    return kept;
  }

  // One slice of the present block size's search (at most budget blocks tried); true while
  // blocks are left.
  bool walk(uint32_t& units, uint32_t budget) {
    const std::vector<int32_t>& pos = m_.dirposindex;
    // Fewer than two elements never make a pair's count.
    const int32_t anchors =
        table_->elements.size() < 2 ? 0 : std::min<int32_t>(int32_t(direls_.size()), kAnchors);
    if (anchor_ < anchors && !pairsready(units)) return true;
    if (anchor_ < anchors && quick()) {
      if (m_.dirpairs.get() == quickpairs_ && m_.dirpairs->serial == quickserial_)
        return quickwalk(units, budget, anchors);
      // The found blocks changed under the quick walk: this size is walked again the plain way.
      quick_ = 0;
      cands_.clear();
      top_.clear();
      anchor_ = 0;
      cursor_ = 0;
      listed_ = false;
    }
    uint32_t n = 0;
    while (anchor_ < anchors && n < budget) {
      if (cursor_ == 0 && !listed_) pickcandidates();
      const size_t count = plain_ ? pos.size() : candidates_.size();
      if (cursor_ >= count) {
        anchor_++;
        cursor_ = 0;
        listed_ = false;
        continue;
      }
      const size_t place = plain_ ? cursor_ : size_t(candidates_[cursor_]);
      cursor_++;
      if (place >= pos.size()) continue;
      const extfsscan_dirblk& d = m_.dirs[size_t(pos[place])];
      n++;
      const clustyp_entry& a = table_->elements[size_t(direls_[size_t(anchor_)])];
      const i128 S = i128(d.position) - i128(a.cluster) * cs_;
      const i128 N = i128(d.dot) - a.sizeword;
      if (S < calc().lowbound || S >= calc().highbound || N < kBaseLow || N >= kBaseHigh) continue;
      // A second directory of the table must agree before all are counted.
      if (direls_.size() >= 2) {
        const clustyp_entry& b =
            table_->elements[size_t(direls_[anchor_ == 0 ? 1 : 0])];
        if (!dirat(int64_t(S), int64_t(N), b)) continue;
      }
      if (!seen_.insert({int64_t(S), int64_t(N)}).second) continue;
      evaluate(int64_t(S), int64_t(N));
    }
    units = n / 8 + 1;
    return walked(anchors);
  }

  // True while anchors are left; the block size's pairs are taken once its walk is over.
  bool walked(int32_t anchors) {
    if (anchor_ < anchors) return true;
    replay();
    return false;
  }

  // Whether the pairs can be walked by their first directory's block (see quickwalk); set up
  // once a block size.
  bool quick() {
    if (quick_ >= 0) return quick_ != 0;
    quick_ = 0;
    extfs_dirpairs* p = pairs();
    if (!m_.quickpairs || !p || !p->ready || !p->unique) return false;
    const clustyp_entry& a0 = table_->elements[size_t(direls_[0])];
    auto keyof = [&](const clustyp_entry& e) {
      return extfs_dirpairs::key{int64_t(e.sizeword) - int64_t(a0.sizeword),
                                 (int64_t(e.cluster) - int64_t(a0.cluster)) * int64_t(cs_)};
    };
    uint32_t units = 0;
    ownbits_.clear();
    auto bitsof = [&](const extfs_dirpairs::key& k) {
      return p->bits(k, ownbits_.emplace_back(), units);
    };
    second_ = third_ = nullptr;
    for (size_t j = 1; j < std::min<size_t>(direls_.size(), kAnchors); j++) {
      const extfs_dirpairs::key k = keyof(table_->elements[size_t(direls_[j])]);
      if (!p->listed(k)) return false;
      (j == 1 ? second_ : third_) = bitsof(k);
    }
    elbits_.clear();
    ellooks_.clear();
    for (int32_t i = 0; i < int32_t(table_->elements.size()); i++) {
      if (i == direls_[0]) continue;
      const clustyp_entry& e = table_->elements[size_t(i)];
      const extfs_dirpairs::key k = keyof(e);
      if (e.kind == kExtElemDir && p->listed(k))
        elbits_.push_back(bitsof(k));
      else
        ellooks_.push_back(i);
    }
    quick_ = 1;
    m_.quickwalks++;
    quickpairs_ = p;
    quickserial_ = p->serial;
    return true;
  }

  // The walk when every position holds one directory block: a pair found from any anchor is
  // the one of the directory block at the first directory's place, so the pairs are those of
  // the blocks whose second or third directory agrees (with one directory, every block), each
  // once, their starts rising with the blocks' places. The elements whose lists are kept as
  // bits are counted 64 blocks at a time (a count per block in bit planes); only the blocks
  // whose count can still reach the 64 best of the block size are looked at one by one. Same
  // pairs kept as the plain walk.
  bool quickwalk(uint32_t& units, uint32_t budget, int32_t anchors) {
    const std::vector<int32_t>& pos = m_.dirposindex;
    const clustyp_entry& a0 = table_->elements[size_t(direls_[0])];
    if (!quickrange_) {
      // The blocks whose starts lie within the bounds.
      const i128 x0 = i128(a0.cluster) * cs_;
      auto place = [&](i128 p) {
        if (p <= 0) return size_t(0);
        if (p > INT64_MAX) return pos.size();
        return size_t(std::max<int32_t>(m_.getdirinsindx(int64_t(p)), 0));
      };
      cursor_ = place(i128(calc().lowbound) + x0);
      quickend_ = std::min(place(i128(calc().highbound) + x0), pos.size());
      quickrange_ = true;
      top_.clear();
    }
    const uint64_t perword = 1 + elbits_.size();
    const uint64_t most = uint64_t(budget) * 16;
    uint64_t cost = 0;
    uint32_t n = 0;
    while (cursor_ < quickend_ && cost < most) {
      const size_t w = cursor_ >> 6;
      uint64_t r = ~uint64_t(0);
      if (second_) r = second_[w] | (third_ ? third_[w] : 0);
      r &= ~uint64_t(0) << (cursor_ & 63);
      if (w == (quickend_ - 1) >> 6 && (quickend_ & 63))
        r &= (uint64_t(1) << (quickend_ & 63)) - 1;
      cursor_ = (w + 1) << 6;
      cost += perword;
      if (!r) continue;
      uint64_t plane[kPlanes] = {};
      int32_t planes = 0;
      for (const uint64_t* b : elbits_) {
        uint64_t v = b[w] & r;
        for (int32_t j = 0; v; j++) {
          const uint64_t carry = plane[j] & v;
          plane[j] ^= v;
          v = carry;
          planes = std::max(planes, j + 1);
        }
      }
      while (r) {
        // The least count that enters: the floor, or one more than the worst kept (a later
        // block's start is higher, so it loses at an equal count).
        const uint64_t need = std::max<uint64_t>(
            floorcount(), top_.size() < kResultsMax ? 0 : uint64_t(top_.front().count) + 1);
        const uint64_t lookups = 1 + ellooks_.size();
        if (need > lookups) r &= atleast(plane, planes, need - lookups);
        if (!r) break;
        const int32_t bit = __builtin_ctzll(r);
        r &= r - 1;
        const size_t i = (w << 6) + size_t(bit);
        n++;
        const extfsscan_dirblk& d = m_.dirs[size_t(pos[i])];
        const i128 S = i128(d.position) - i128(a0.cluster) * cs_;
        const i128 N = i128(d.dot) - a0.sizeword;
        if (S < calc().lowbound || S >= calc().highbound || N < kBaseLow || N >= kBaseHigh) continue;
        result x;
        x.start = int64_t(S);
        x.base = int64_t(N);
        x.clustersize = cs_;
        x.count = 1;
        for (int32_t j = 0; j < planes; j++) x.count += uint32_t((plane[j] >> bit) & 1) << j;
        for (int32_t e : ellooks_) x.count += supports(x.start, x.base, e);
        if (x.count < need) continue;
        if (top_.size() == kResultsMax) {
          std::pop_heap(top_.begin(), top_.end(), better);
          top_.back() = x;
        } else {
          top_.push_back(x);
        }
        std::push_heap(top_.begin(), top_.end(), better);
      }
    }
    if (cursor_ >= quickend_) {
      cands_.insert(cands_.end(), top_.begin(), top_.end());
      top_.clear();
      anchor_ = anchors;
    }
    // A unit is about what eight pairs of the plain walk cost (each looked up in hash maps for
    // every element): about 32 blocks looked at here, or 1,024 words of bits added.
    units = uint32_t(std::min<uint64_t>(cost / 1024 + n / 32 + 1, UINT32_MAX));
    return walked(anchors);
  }

  // The blocks whose count in the bit planes is at least t.
  static uint64_t atleast(const uint64_t* plane, int32_t planes, uint64_t t) {
    if (planes < 64 && t >> planes) return 0;
    uint64_t gt = 0, eq = ~uint64_t(0);
    for (int32_t j = planes - 1; j >= 0; j--) {
      if ((t >> j) & 1) {
        eq &= plane[j];
      } else {
        gt |= eq & plane[j];
        eq &= ~plane[j];
      }
    }
    return gt | eq;
  }

  // Whether the table's search can be stored and taken again: it has a first directory and
  // can count a pair.
  bool searchable() const { return !direls_.empty() && table_->elements.size() >= 2; }

  std::array<size_t, 3> datacount() const {
    return {m_.dirposindex.size(), m_.itables.size(), m_.extents.size()};
  }

  // The first directory's block (times the block size) and slot: what a stored pair is moved by.
  std::pair<int64_t, int64_t> origin(uint32_t cs) const {
    const clustyp_entry& a = table_->elements[size_t(direls_[0])];
    return {int64_t(a.cluster) * int64_t(std::max<uint32_t>(cs, 1)), int64_t(a.sizeword)};
  }

  // The shape of the table: its elements' distances from its first directory, the block sizes,
  // and per size the bounds a pair is held to, moved likewise and clipped to where the
  // directory blocks let the anchors' pairs lie (so tables far apart on a device still meet).
  std::vector<int64_t> shapekey(const extfs_dirpairs& p) const {
    const clustyp_array& els = table_->elements;
    const clustyp_entry& a0 = els[size_t(direls_[0])];
    std::vector<int64_t> k;
    k.reserve(els.size() * 3 + plan_.size() * 9 + 2);
    k.push_back(int64_t(els.size()));
    for (const clustyp_entry& e : els) {
      k.push_back(e.kind);
      k.push_back(int64_t(e.cluster) - int64_t(a0.cluster));
      k.push_back(e.kind == kExtElemDir ? int64_t(e.sizeword) - int64_t(a0.sizeword)
                                        : int64_t(e.sizeword));
    }
    k.push_back(int64_t(plan_.size()));
    // What the search's threshold and budgets are taken from besides the counts.
    if (task_)
      for (int64_t v : {int64_t(whole_), int64_t(task_->quick), int64_t(task_->early),
                        int64_t(task_->earlydivisor), int64_t(task_->completionratio),
                        int64_t(task_->minrecorded), int64_t(minsupport_)})
        k.push_back(v);
    const int32_t anchors = std::min<int32_t>(int32_t(direls_.size()), kAnchors);
    auto clip = [&](i128 v, i128 lo, i128 hi) {
      v = std::clamp(v, lo, hi + 1);
      k.push_back(int64_t(uint64_t(v >> 64)));
      k.push_back(int64_t(uint64_t(v)));
    };
    for (uint32_t c : plan_) {
      const i128 cs = std::max<uint32_t>(c, 1);
      i128 xlo = 0, xhi = 0, ylo = 0, yhi = 0;  // the anchors' distances from the first
      for (int32_t j = 0; j < anchors; j++) {
        const clustyp_entry& a = els[size_t(direls_[size_t(j)])];
        const i128 dx = (i128(a.cluster) - a0.cluster) * cs, dy = i128(a.sizeword) - a0.sizeword;
        xlo = std::min(xlo, dx);
        xhi = std::max(xhi, dx);
        ylo = std::min(ylo, dy);
        yhi = std::max(yhi, dy);
      }
      k.push_back(int64_t(c));
      const i128 x0 = i128(a0.cluster) * cs, y0 = a0.sizeword;
      clip(i128(m_.calcdata().lowbound) + x0, i128(p.lowpos) - xhi, i128(p.highpos) - xlo);
      clip(i128(m_.calcdata().highbound) + x0, i128(p.lowpos) - xhi, i128(p.highpos) - xlo);
      clip(i128(kBaseLow) + y0, i128(p.lowdot) - yhi, i128(p.highdot) - ylo);
      clip(i128(kBaseHigh) + y0, i128(p.lowdot) - yhi, i128(p.highdot) - ylo);
    }
    return k;
  }

  // Whether the module's directory pairs are built for its present blocks and tables (one slice
  // of their building otherwise).
  bool pairsready(uint32_t& units) {
    if (!m_.pairdirs || direls_.size() < 2) return true;
    std::unique_ptr<extfs_dirpairs>& p = m_.dirpairs;
    if (!p || p->dirs != m_.dirposindex.size() || p->tables != m_.itables.size() ||
        p->extents != m_.extents.size()) {
      p = std::make_unique<extfs_dirpairs>();
      p->dirs = m_.dirposindex.size();
      p->tables = m_.itables.size();
      p->extents = m_.extents.size();
    }
    return p->ready || p->step(m_, units);
  }

  // The directory blocks the present anchor is tried at: the pairs' list for its difference, or
  // (without one) every block.
  void pickcandidates() {
    listed_ = true;
    plain_ = true;
    candidates_.clear();
    const extfs_dirpairs* p = m_.dirpairs.get();
    if (!m_.pairdirs || !p || !p->ready || p->dirs != m_.dirposindex.size() ||
        p->tables != m_.itables.size() || p->extents != m_.extents.size() || direls_.size() < 2)
      return;
    const clustyp_entry& a = table_->elements[size_t(direls_[size_t(anchor_)])];
    const clustyp_entry& b = table_->elements[size_t(direls_[anchor_ == 0 ? 1 : 0])];
    const extfs_dirpairs::key k{int64_t(b.sizeword) - int64_t(a.sizeword),
                                (int64_t(b.cluster) - int64_t(a.cluster)) * int64_t(cs_)};
    if ((k.dn < 0 ? -k.dn : k.dn) > p->width || !p->wanted.count(k)) return;
    plain_ = false;
    const auto it = p->lists.find(k);
    if (it != p->lists.end()) candidates_ = it->second;
  }

  // The module's pairs when they are built for its present blocks and tables.
  extfs_dirpairs* pairs() const {
    extfs_dirpairs* p = m_.dirpairs.get();
    return m_.pairdirs && p && p->sorted && p->dirs == m_.dirposindex.size() &&
                   p->tables == m_.itables.size() && p->extents == m_.extents.size()
               ? p
               : nullptr;
  }

  // A directory block at the element's place with its "." inode.
  bool dirat(int64_t S, int64_t N, const clustyp_entry& e) const {
    const i128 p = i128(S) + i128(e.cluster) * cs_;
    if (p < 0 || p > INT64_MAX) return false;
    if (const extfs_dirpairs* x = pairs()) {
      const auto it = x->dotat.find(int64_t(p));
      return it != x->dotat.end() && i128(it->second) == i128(N) + e.sizeword;
    }
    const int32_t k = m_.getdirinsindx(int64_t(p));
    if (k >= int32_t(m_.dirposindex.size())) return false;
    const extfsscan_dirblk& d = m_.dirs[size_t(m_.dirposindex[size_t(k)])];
    return d.position == int64_t(p) && i128(d.dot) == i128(N) + e.sizeword;
  }

  bool extentat(int64_t S, const clustyp_entry& e) const {
    const i128 p = i128(S) + i128(e.cluster) * cs_;
    if (p < 0 || p > INT64_MAX) return false;
    if (const extfs_dirpairs* x = pairs()) {
      const auto it = x->depthat.find(int64_t(p));
      return it != x->depthat.end() && it->second == e.sizeword;
    }
    const int32_t k = m_.getextentblockinsindx(int64_t(p));
    return k < int32_t(m_.extents.size()) && m_.extents[size_t(k)].position == int64_t(p) &&
           m_.extents[size_t(k)].depth == e.sizeword;
  }

  bool supports(int64_t S, int64_t N, int32_t i) const {
    const clustyp_entry& e = table_->elements[size_t(i)];
    return e.kind == kExtElemDir ? dirat(S, N, e) : extentat(S, e);
  }

  void evaluate(int64_t S, int64_t N) {
    result x;
    x.start = S;
    x.base = N;
    x.clustersize = cs_;
    for (int32_t i = 0; i < int32_t(table_->elements.size()); i++) x.count += supports(S, N, i);
    if (x.count >= floorcount()) cands_.push_back(x);
  }

  // The greatest count of the pairs found so far.
  uint32_t bestcount() const {
    uint32_t b = 0;
    for (const result& x : results_) b = std::max(b, x.count);
    for (const result& x : top_) b = std::max(b, x.count);
    return b;
  }

  // The calculation's status line: "caption (starts found:best count)... #table", then the best
  // count when the present block size began, the table's elements, the steps, the block sizes
  // tried and the anchor of the walk out of the anchors; the work item's share of the work.
  void status() {
    char caption[kModCaptionMax + 1];
    int c = 0;
    for (; c < kModCaptionMax && m_.caption[c]; c++)
      caption[c] = m_.caption[c] < 128 ? char(m_.caption[c]) : '?';
    caption[c] = 0;
    const int32_t anchors = std::min<int32_t>(int32_t(direls_.size()), kAnchors);
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf, "%s (%zu:%u)... #%d %u/%zu %u %zu:%d/%d", caption,
                                results_.size() + top_.size(), bestcount(), block_, sizebest_,
                                table_->elements.size(), steps_, used_.size(), anchor_, anchors);
    char16_t text[kModStatusBytes / 2 + 1] = {};
    const int units = std::clamp(n, 0, kModStatusBytes / 2);
    for (int i = 0; i < units; i++) text[i] = char16_t(uint8_t(buf[i]));
    const fsscan_task& t = m_.task();
    const int64_t items = int64_t(t.items.size());
    const int32_t perc =
        items == 0 ? 0 : int32_t(std::clamp<int64_t>(t.item, 0, items) * 100 / items);
    m_.taskpopstatus(1, text, units * 2, perc);
  }

  // The pairs kept go to the block's start list, each with the elements that support it.
  void addkept(const std::vector<result>& kept) {
    results_.clear();
    if (m_.recordkept)
      for (const result& x : kept)
        m_.keptpairs.emplace_back(block_, x.start, x.base, x.clustersize, x.count);
    const int32_t E = int32_t(table_->elements.size());
    for (const result& x : kept) {
      std::vector<uint8_t>& bits = m_.calcdata().elbits;
      bits.assign((size_t(E) + 7) / 8, 0);
      for (int32_t i = 0; i < E; i++)
        if (supports(x.start, x.base, i)) bits[size_t(i) >> 3] |= uint8_t(1u << (i & 7));
      task_->elbitscleared = E;
      task_->bestall = std::max(task_->bestall, x.count);
      task_->bestlive = std::max(task_->bestlive, x.count);
      _clustyps_blkaddstart(*task_, x.clustersize, x.count, x.count, true, uint32_t(x.base),
                            x.start);
    }
  }

  // A check of the given starts (the recheck after a log is loaded): the table is not
  // searched; only the starts its group block holds with this block size are counted again,
  // each as a single pair, and those that two elements or more still support stay.
  bool given() const { return task_ && task_->givenstarts; }
  void checkgiven() {
    const clustyps& st = m_.statistics;
    int32_t g = group_;
    if (g < 0 && clustyps_blkGindxed(st, block_)) g = int32_t(clustyps_blkgroup(st, block_));
    if (g < 0 || g >= st.gblkcount || g >= int32_t(st.gblks.size())) return;
    for (const blkstart& b : st.gblks[size_t(g)].starts) {
      const int64_t N = int32_t(b.parameter);  // the inode base, stored as its 32 bits
      if (b.clustersize != cs_ || !seen_.insert({b.position, N}).second) continue;
      evaluate(b.position, N);
    }
  }

  static constexpr uint32_t kStatusSteps = 16;  // slices between two status lines
  textfsscan_module& m_;
  int32_t block_, group_;
  uint32_t slices_ = 0, steps_ = 0, sizebest_ = 0;
  const extfsscan_itable* table_ = nullptr;
  std::vector<int32_t> direls_;
  uint32_t cs_ = 1;
  int32_t anchor_ = 0;
  size_t cursor_ = 0;
  // The present anchor's candidate blocks (places in the position index) when the directory
  // pairs give them; plain_: every block is tried.
  bool listed_ = false, plain_ = true;
  std::vector<int32_t> candidates_;
  std::unordered_set<pairkey, pairhash> seen_;
  // The quick walk (quick_: -1 not yet decided for the block size): the bits of the blocks
  // whose second and third directory agree, those of the elements counted from bits, the
  // elements looked up, and bits the module's cache had no room for.
  int32_t quick_ = -1;
  const extfs_dirpairs* quickpairs_ = nullptr;
  uint64_t quickserial_ = 0;
  // The search's counts: the minimum support, the step budgets, the threshold and whether the
  // best stands out, the best count, the sum of the recorded counts and the recorded counts in
  // order; per block size the steps (pairs met), the step of the best and of the last recorded
  // pair, whether the pairs were taken, and the pairs the walk found (best first once taken).
  bool whole_ = false, ambiguous_ = false;
  uint32_t minsupport_ = 2, budget1_ = 0, budget2_ = 0, thresh_ = 2, best_ = 0;
  uint64_t sum_ = 0;
  blkstartlist recorded_;
  uint32_t beststep_ = 0, laststep_ = 0;
  bool replayed_ = false;
  std::vector<result> cands_;
  // The places the start bounds allow and whether they are set; the block size's best pairs so
  // far (a heap, the worst first).
  bool quickrange_ = false;
  size_t quickend_ = 0;
  std::vector<result> top_;
  const uint64_t *second_ = nullptr, *third_ = nullptr;
  std::vector<const uint64_t*> elbits_;
  std::vector<int32_t> ellooks_;
  std::vector<std::vector<uint64_t>> ownbits_;
  std::vector<result> results_;
  std::unique_ptr<blocktask> task_;
  // The sizes planned and those tried so far (offplan_: they differ), the sizes whose search
  // ended, the found blocks' counts when the task began, and the stored search taken (hit_).
  std::vector<uint32_t> plan_, used_;
  bool offplan_ = false, hit_ = false;
  size_t sizesdone_ = 0;
  std::array<size_t, 3> datacount_{};
  std::vector<extfs_dirpairs::shapepair> stored_;
};

std::unique_ptr<fsscan_blocktask> textfsscan_module::newblocktask(int32_t block, int32_t group,
                                                                  uint32_t clustersize) {
  if (group >= 0 && group < statistics.gblkcount && group < int32_t(statistics.gblks.size()))
    block = int32_t(statistics.gblks[size_t(group)].firstblock);
  if (block < 0 || block >= int32_t(itables.size()) || clustersize == 0) return nullptr;
  return std::make_unique<extfs_blocktask>(*this, block, group, clustersize);
}

}  // namespace vorn
