// Candidate NTFS volumes: the set ordered by identity, the inference that folds the MFT
// fragments pass after pass into candidates, and the display order of the search window.
#include <algorithm>

#include "foundation/driverex_progress.h"
#include "ntfssearch/ntfsscan.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttypes.h"

namespace vorn {

namespace {

constexpr uint32_t kDefCluster = 4096;

// An unknown start (-1) or cluster size (0) gives -1. Otherwise the second remainder brings a
// negative start into 0 to clus - 1, because % keeps the sign of the dividend: start -3 with clus
// 8 gives -3, then 5.
int32_t coffsof(int64_t start, uint32_t clus) {
  if (clus == 0 || start == -1) return -1;
  const int64_t c = clus;
  return int32_t(((start % c) + c) % c);
}

// Cluster numbers count from 0, so a highest cluster of 999 means at least 1000 clusters, or
// 4096000 bytes at 4096 each. A negative maxclus gives no evidence and so size 0; the sums
// saturate instead of wrapping.
int64_t impliedsize(const mftsecfrag& f, uint32_t clus) {
  if (f.maxclus < 0) return 0;
  return sat_mul64(sat_add64(f.maxclus, 1), clus ? int64_t(clus) : int64_t(kDefCluster));
}

// Room for one more candidate in the arrays (and the statistics unless nil); false when the
// memory is not there. The arrays grow in steps of kVolsStep.
bool roomforone(std::vector<volparams>& vols, std::vector<int32_t>* sorted,
                std::vector<volstat>* stats) {
  const size_t n = vols.size() + 1;
  const size_t want = (n + kVolsStep - 1) / kVolsStep * kVolsStep;
  auto grow = [&](auto& v) { return v.capacity() >= n || mftruns_reserve(v, want); };
  return grow(vols) && (!sorted || grow(*sorted)) && (!stats || grow(*stats));
}

// lowchanged keeps the lowest changed index above limit, and -1 means none. A limit of -1
// therefore lets a change to any candidate count.
void markchanged(ntvolumes_params& set, volparams& v, int32_t j, int32_t limit) {
  v.changed = 1;
  v.evaluated = 0;
  if (j > limit && (set.lowchanged == -1 || set.lowchanged > j)) set.lowchanged = j;
}

}  // namespace

// ---- The candidate set ----

void allocntvolumes_params(ntvolumes_params& set) {
  set = ntvolumes_params{};
  mftruns_reserve(set.vols, size_t(std::max(ntfsmaxvolumes, 0)));
}

// INDX and coffs take no part in the identity. An unknown start sorts before known ones, even
// negative ones, unlike in the display order.
int32_t ntfsscan_volcompare(const volparams& a, const volparams& b) {
  if (a.FILE != b.FILE) return a.FILE < b.FILE ? -1 : 1;
  if (a.CLUS != b.CLUS) return a.CLUS < b.CLUS ? -1 : 1;
  if (a.start == b.start) return 0;
  if (a.start == -1) return -1;
  if (b.start == -1) return 1;
  return a.start < b.start ? -1 : 1;
}

// Binary search for the first of the leading count entries that is not below p; those entries must
// already be in ntfsscan_volcompare order.
int32_t ntfsscan_volgetinsindx(const ntfs_scan_info& s, int32_t count, const volparams& p) {
  const std::vector<int32_t>& so = s.volumes.sorted;
  const auto end = so.begin() + std::clamp<ptrdiff_t>(count, 0, ptrdiff_t(so.size()));
  return int32_t(std::partition_point(so.begin(), end, [&](int32_t i) {
                   return ntfsscan_volcompare(s.volumes.vols[size_t(i)], p) < 0;
                 }) -
                 so.begin());
}

// The result is an index into vols, not a position in sorted.
int32_t ntfsscan_volgetsorted(const ntfs_scan_info& s, const volparams& p) {
  const int32_t at = ntfsscan_volgetinsindx(s, int32_t(s.volumes.sorted.size()), p);
  if (size_t(at) >= s.volumes.sorted.size()) return -1;
  const int32_t i = s.volumes.sorted[size_t(at)];
  return ntfsscan_volcompare(s.volumes.vols[size_t(i)], p) == 0 ? i : -1;
}

int32_t ntfsscan_voladdsorted(ntfs_scan_info& s, const volparams& p, bool replace) {
  ntvolumes_params& set = s.volumes;
  const int32_t at = ntfsscan_volgetinsindx(s, int32_t(set.sorted.size()), p);
  if (size_t(at) < set.sorted.size()) {
    const int32_t i = set.sorted[size_t(at)];
    if (ntfsscan_volcompare(set.vols[size_t(i)], p) == 0) {
      // Overwriting in place keeps sorted valid, since both records compare equal.
      if (replace) set.vols[size_t(i)] = p;
      return i;
    }
  }
  std::vector<volstat>* stats = s.mode1 ? nullptr : &s.volstats;
  // Room is made in every array before one of them changes, so a failure leaves them in step.
  if (set.count() == INT32_MAX || !roomforone(set.vols, &set.sorted, stats)) return -1;
  const int32_t n = set.count();
  set.vols.push_back(p);
  if (stats) stats->resize(set.vols.size());
  // Only positions in sorted shift; indices into vols held elsewhere keep their meaning.
  set.sorted.insert(set.sorted.begin() + at, n);
  return n;
}

void ntfsscan_volsortupdate(ntfs_scan_info& s) {
  ntvolumes_params& set = s.volumes;
  const size_t want = set.vols.size() + kVolsStep;
  mftruns_reserve(set.vols, want);
  if (!s.mode1) mftruns_reserve(s.volstats, want);
  std::vector<int32_t> so;
  // Without memory for the new order the old one stays as it was.
  if (!mftruns_reserve(so, want)) return;
  for (int32_t i = 0; i < set.count(); i++) so.push_back(i);
  // Inserting 0, 1, 2, ... each before the candidates not smaller: among equal identities the
  // later one stands first.
  std::stable_sort(so.begin(), so.end(), [&](int32_t a, int32_t b) {
    const int32_t c = ntfsscan_volcompare(set.vols[size_t(a)], set.vols[size_t(b)]);
    // With candidates 2 and 5 equal, 5 comes first, so ntfsscan_volgetsorted returns 5.
    return c != 0 ? c < 0 : a > b;
  });
  set.sorted = std::move(so);
}

// Until ntfsscan_volsortupdate runs again, lookups by identity miss the existing candidates, and
// ntfsscan_voladdsorted would append duplicates of them.
void ntfsscan_volsortclear(ntfs_scan_info& s) { s.volumes.sorted = {}; }

// ---- Inference ----

int32_t ntfs_volumes_processmftrun(ntvolumes_params& set, std::vector<volstat>& stats,
                                   int32_t limit, int32_t focus, int32_t index,
                                   const mftsecfrag& f, bool& focuschanged, bool& changed) {
  const altvaluesarr* S = f.startsp();
  const bool reliable = _ValidValuesFound(f);
  if (stats.size() < set.vols.size()) stats.resize(set.vols.size());
  int32_t result = -1;
  int32_t k = 0;
  // One round is made for each tallied start, and one round even when there is none, so that a
  // fragment without starts can still match or found a candidate.
  do {
    const bool havek = S && k < S->count();
    const int64_t sk = havek ? S->entries[size_t(k)].value : -1;
    const bool confirmed = ArrIndxIsPossValue(S, k);
    int32_t m = -1;
    bool startmatched = false, roundchanged = false;
    for (int32_t j = 0; j < set.count(); j++) {
      volparams& v = set.vols[size_t(j)];
      volstat& st = stats[size_t(j)];
      if (!ntfs_corr_params(f, v, false)) continue;
      // Once a reliable fragment has its candidate for this start, candidates without a start are
      // left alone, or the same start would be credited to them too.
      if (m != -1 && reliable && v.start == -1) continue;
      bool jchanged = false;
      auto raise = [&](int64_t& x, int64_t to) {
        if (x < to) {
          x = to;
          jchanged = true;
        }
      };
      // A reliable fragment that points to another start says nothing for this candidate's
      // support; it only widens sizeB, the size over all fragments with fitting parameters.
      if (reliable && v.start != -1 && (!havek || v.start != sk)) {
        raise(st.sizeB, impliedsize(f, v.CLUS));
      } else {
        if (havek && v.start != -1 && v.start == sk) startmatched = true;
        // Only the first match of the round takes over missing parameters, so one fragment does
        // not turn several open candidates into the same volume.
        if (m == -1) {
          m = j;
          if (result == -1) result = j;
          auto fill = [&](uint32_t& mine, uint32_t theirs) {
            if (mine == 0 && theirs != 0) {
              mine = theirs;
              markchanged(set, v, j, limit);
              jchanged = true;
            }
          };
          fill(v.CLUS, f.CLUS);
          fill(v.FILE, f.FILE);
          fill(v.INDX, f.INDX);
          if (v.start == -1) {
            // GetArrCorrValue gives -1 for a start counted less than twice, so a single sighting
            // never fixes the start of a candidate.
            const int64_t start = GetArrCorrValue(S, k);
            if (start != -1) {
              v.start = start;
              startmatched = true;
              if (v.CLUS) v.coffs = coffsof(start, v.CLUS);
              markchanged(set, v, j, limit);
              jchanged = true;
            }
          }
        }
        if (havek && v.start != -1 && v.start == sk) {
          // Candidates below stable carry their support over from the last pass, so fragments that
          // pass already saw must not be added again. With stable 2 and lastpass 10, fragment 4
          // adds nothing to candidate 1, while fragment 12 does.
          if (!(j < set.stable && index < set.lastpass)) {
            st.supportsum = sat_add32(st.supportsum, GetArrIndxCorrValueFreq(S, k));
            jchanged = true;
          }
          if (isArrIndxCorrForSize(S, k)) raise(st.sizeA, impliedsize(f, v.CLUS));
        }
        raise(st.sizeB, impliedsize(f, v.CLUS));
      }
      if (jchanged) {
        roundchanged = true;
        if (j == focus) focuschanged = true;
      }
    }
    // A new candidate needs a known FILE size and either no match at all or a confirmed start that
    // no candidate has. An unconfirmed start can found one only in the first round, and then
    // without a start.
    if ((m == -1 || (!startmatched && confirmed)) && f.FILE != 0 && (k == 0 || confirmed) &&
        set.count() < ntfsmaxvolumes && roomforone(set.vols, nullptr, &stats)) {
      const int32_t n = set.count();
      volparams v;
      v.FILE = f.FILE;
      v.CLUS = f.CLUS;
      v.INDX = f.INDX;
      v.coffs = f.coffs;
      if (confirmed) {
        v.start = sk;
        v.coffs = coffsof(sk, v.CLUS);
      } else {
        v.start = -1;
        v.coffs = -1;
      }
      volstat st;
      st.supportsum = v.start != -1 ? S->entries[size_t(k)].freq : 0;
      st.sizeA = isArrIndxCorrForSize(S, k) ? impliedsize(f, v.CLUS) : 0;
      st.sizeB = impliedsize(f, v.CLUS);
      // The figures are copied into the candidate at once, so ntfs_onupdate_volumes reports a
      // difference only if later fragments add to them.
      v.support = st.supportsum;
      v.size = st.sizeA;
      v.sizeall = st.sizeB;
      // The flags must be set before v is copied into the set.
      markchanged(set, v, n, -1);
      set.vols.push_back(v);
      stats.resize(set.vols.size());
      stats[size_t(n)] = st;
      roundchanged = true;
      if (result == -1) result = n;
    }
    if (roundchanged) changed = true;
    // Entries are ordered by count, so a reliable fragment stops at the first noise entry: counts
    // 5, 2, 1 give rounds for 5 and 2 only. An unreliable one goes through all its starts.
    k++;
  } while (S && k < S->count() && (!reliable || GetArrIndxCorrValueFreq(S, k) != 0));
  return result;
}

// A new support or size makes the candidate due for evaluation again; a new sizeall does not, and
// is reported only through focuschanged.
void ntfs_onupdate_volumes(ntvolumes_params& set, std::vector<volstat>& stats, int32_t focus,
                           bool& focuschanged, bool& changed) {
  const size_t n = std::min(set.vols.size(), stats.size());
  for (size_t j = 0; j < n; j++) {
    volparams& v = set.vols[j];
    const volstat& st = stats[j];
    if (st.supportsum != v.support || st.sizeA != v.size) {
      v.support = st.supportsum;
      v.size = st.sizeA;
      v.changed = 1;
      v.evaluated = 0;
      changed = true;
      if (int32_t(j) == focus) focuschanged = true;
    }
    if (st.sizeB != v.sizeall) {
      v.sizeall = st.sizeB;
      if (int32_t(j) == focus) focuschanged = true;
    }
  }
}

bool ntfs_add_volumes_ex(const mftsecruns& l, int32_t n, ntvolumes_params& set,
                         std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                         bool& changed, TPopStatusRec* progress) {
  focuschanged = changed = false;
  const int32_t total = l.count();
  auto endpass = [&] {
    set.lowchanged = -1;
    set.oldchanged = set.rescan = 0;
    // lastpass has to take the cursor before it is reset, as it tells the next pass which
    // fragments are already known.
    set.lastpass = set.cursor;
    set.cursor = 0;
  };
  // With all fragments read there is work left only if a rescan is asked for; stable -1 then makes
  // the new pass count everything afresh.
  if (set.cursor >= total) {
    if (!set.rescan) return false;
    set.stable = -1;
    endpass();
  }
  if (n <= 0 || n > total - set.cursor) n = total - set.cursor;
  if (stats.size() < set.vols.size()) stats.resize(set.vols.size());
  if (set.cursor == 0) {
    // At the start of a pass the first stable candidates keep their figures and the others are
    // counted from zero: with stable 3 of 5, candidates 3 and 4 start again. A stable of -1 keeps
    // none.
    const size_t keep = size_t(std::clamp(set.stable, 0, set.count()));
    for (size_t j = 0; j < stats.size(); j++)
      stats[j] = j < keep ? volstat{set.vols[j].size, set.vols[j].sizeall, set.vols[j].support}
                          : volstat{};
  }
  const int32_t first = set.cursor;
  for (int32_t i = first; i < first + n; i++) {
    if (progress)
      PopStatusStr(progress, TextArg::id(kStrProcessingVolumes), nullptr,
                   int32_t(int64_t(i) * 100 / (first + n)));
    // For unchanged fragments known from the last pass, only changes to candidates above stable
    // call for another pass; for new or altered fragments every change does.
    const int32_t limit = !set.oldchanged && i < set.lastpass ? set.stable : -1;
    ntfs_volumes_processmftrun(set, stats, limit, focus, i, l.runs[size_t(i)], focuschanged,
                               changed);
  }
  set.cursor = first + n;
  if (set.cursor >= total) {
    bool end = true;
    if (set.rescan) {
      set.stable = -1;
    } else if (set.lowchanged == -1) {
      end = false;  // nothing changed: the inference has converged
    } else if (set.cursor > set.lastpass || set.oldchanged) {
      // New or altered fragments may move stable back. In the two branches below the fragments are
      // the same as before and stable rises by at least one, which keeps the passes from repeating
      // without end.
      set.stable = set.lowchanged;
    } else if (set.lowchanged > set.stable) {
      set.stable = set.lowchanged;
    } else if (++set.stable >= set.count()) {
      end = false;
    }
    if (end) endpass();
    // Existing candidates get their totals only here, at the end of a pass, so a caller going
    // fragment by fragment does not see half-counted figures.
    ntfs_onupdate_volumes(set, stats, focus, focuschanged, changed);
  }
  return true;
}

bool ntfs_add_volumes_waitall(const mftsecruns& l, ntvolumes_params& set,
                              std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                              bool& changed, TPopStatusRec* progress) {
  focuschanged = changed = false;
  bool any = false, fc, ch;
  // Each call runs to the end of a pass and clears its own flags, so they are gathered here; the
  // loop ends when no pass is due.
  while (ntfs_add_volumes_ex(l, 0, set, stats, focus, fc, ch, progress)) {
    any = true;
    focuschanged |= fc;
    changed |= ch;
  }
  return any;
}

bool ntfs_add_volumes_iterate(const mftsecruns& l, ntvolumes_params& set,
                              std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                              bool& changed) {
  return ntfs_add_volumes_ex(l, 1, set, stats, focus, focuschanged, changed, nullptr);
}

// ---- Display order ----

int32_t dlg_ntfs_vol_compare(int32_t a, int32_t b, const ntfs_scan_info& s) {
  const volparams& x = s.volumes.vols[size_t(a)];
  const volparams& y = s.volumes.vols[size_t(b)];
  // Unknown starts go last here. Equal keys, and the other sort modes, fall back to the index, so
  // two different candidates never compare equal and the order is repeatable.
  if (s.sortmode == 2 && x.start != y.start) {
    if (x.start == -1) return 1;
    if (y.start == -1) return -1;
    return x.start < y.start ? -1 : 1;
  }
  if (s.sortmode == 1 && x.support != y.support) return x.support > y.support ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

bool dlg_ntfs_sort_volumes(ntfs_scan_info& s, bool rebuild) {
  std::vector<int32_t>& o = s.order;
  const int32_t count = s.volumes.count();
  if (rebuild) {
    o.resize(size_t(count));
  } else {
    // Candidates made since the order was last built join it at its end and are placed below.
    std::erase_if(o, [&](int32_t i) { return i < 0 || i >= count; });
    // This relies on order holding each index below its size exactly once, so the missing
    // candidates are those from size up.
    for (int32_t i = int32_t(o.size()); i < count; i++) o.push_back(i);
  }
  if (s.focus == -1 || rebuild) s.focuspos = -1;
  bool moved = false;
  for (int32_t i = 0; i < int32_t(o.size()); i++) {
    const int32_t b = rebuild ? i : o[size_t(i)];
    int32_t p = i;
    // Insertion sort: comparing with the left neighbour first costs a single comparison for each
    // entry already in place, which suits an order that changed little.
    if (i > 0 && (rebuild || dlg_ntfs_vol_compare(b, o[size_t(i - 1)], s) < 0)) {
      p = int32_t(std::upper_bound(o.begin(), o.begin() + i, b,
                                   [&](int32_t x, int32_t y) {
                                     return dlg_ntfs_vol_compare(x, y, s) < 0;
                                   }) -
                  o.begin());
      if (p < i) {
        std::move_backward(o.begin() + p, o.begin() + i, o.begin() + i + 1);
        // An entry inserted at or before the focused one pushes it one place down.
        if (s.focuspos >= p && s.focuspos < i) s.focuspos++;
        moved = true;
      }
    }
    // The move above has overwritten slot i, which is why b was read first.
    o[size_t(p)] = b;
    if (b == s.focus) s.focuspos = p;
  }
  return moved;
}

}  // namespace vorn
