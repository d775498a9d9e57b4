// The MFT-fragment list: room, correspondence classes, the view filter, selection passes over a
// candidate, sorted lists, their statistics and the removal of fragments whose record numbers
// overlap or repeat others.
#include <algorithm>

#include "ntfs/ntfsvol.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/ntfssearchcfg.h"

namespace vorn {

namespace {

constexpr uint32_t kDefCluster = 4096;  // cluster size taken when a candidate has none
// Caps the room asked for, so the last growth step can be shorter than a full kMftRunsStep.
constexpr int32_t kMaxRunsRoom = 16777215;

// The size a fragment implies for cluster size c: (maxclus + 1) x c, saturating.
int64_t impliedsize(const mftsecfrag& f, int64_t c) {
  // A negative maxclus gives 0 and so cannot raise a maximum. With maxclus 9 and c 4096 the result
  // is 10 x 4096 = 40960.
  if (f.maxclus < 0) return 0;
  return sat_mul64(sat_add64(f.maxclus, 1), c);
}

// Its top number: file + len (len when file is unknown), or maxmftnums when larger.
int32_t topnumber(const mftsecfrag& f) {
  // The sum is taken in 64 bits so file + len cannot wrap. With file 100, len 50 and maxmftnums
  // 120 the result is 150; with maxmftnums 400 it is 400.
  const int64_t top = f.file >= 0 ? int64_t(f.file) + std::max(f.len, 0) : std::max(f.len, 0);
  return int32_t(std::clamp<int64_t>(std::max<int64_t>(top, f.maxmftnums), INT32_MIN, INT32_MAX));
}

int64_t clusterof(const volparams* p) { return p && p->CLUS ? p->CLUS : kDefCluster; }

}  // namespace

// ---- Room ----

void mftruns_setdeffilter(mftrunsview& v) {
  v = mftrunsview{};
  v.checkmask = kMftDefCheckMask;
}

// False means that nothing grew: n is over the limit, memory ran out, or the list already has the
// room. A caller cannot read it as an allocation failure alone. The first kMftRunsStep entries are
// allowed whatever ntfsmaxmftruns says.
bool reallocmftsecruns(mftsecruns& list, int64_t n) {
  if (n > ntfsmaxmftruns && n > kMftRunsStep) return false;
  const int64_t room = std::min<int64_t>((std::max<int64_t>(n, 0) + kMftRunsStep - 1) /
                                             kMftRunsStep * kMftRunsStep,
                                         std::max<int64_t>(kMaxRunsRoom, kMftRunsStep));
  if (room <= list.capacity) return false;
  if (!mftruns_reserve(list.runs, size_t(room))) return false;
  try {
    list.byofs.reserve(size_t(room));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set only after both reservations succeeded, so a failure on byofs leaves the old capacity and
  // a later call tries again.
  list.capacity = int32_t(room);
  return true;
}

void allocmftsecruns(mftsecruns& list) {
  list = mftsecruns{};
  reallocmftsecruns(list, kMftRunsStep);
  mftruns_setdeffilter(list.view);
}

// Drops the attached collections only. The fragment keeps its offset, file, len and selected flag,
// but has no starts left to confirm a candidate with.
void clear_mftsecrun(mftsecfrag& f) {
  f.indxclus = {};
  f.recs = {};
  f.clustyps.reset();
  f.gaps = {};
  f.ext = {};
  f.starts.reset();
}

// The view is carried across the reset, unlike in allocmftsecruns, which puts the default filter
// back.
void clear_mftsecruns(mftsecruns& list) {
  const mftrunsview v = list.view;
  list = mftsecruns{};
  list.view = v;
}

// One bit per fragment, lowest bit first, and at least one byte: 9 fragments take 2 bytes, 0 take
// 1. Left-over runs have no bit. The size follows the list at this moment, so a mask made before
// the list grew does not cover the new fragments.
std::vector<uint8_t> allocmftrunsbitmask(const mftsecruns& list) {
  return std::vector<uint8_t>(std::max<size_t>((list.runs.size() + 7) / 8, 1), 0);
}

void clearmftrunsbitmask(std::vector<uint8_t>& mask, const mftsecruns& list) {
  mask.assign(std::max<size_t>((list.runs.size() + 7) / 8, 1), 0);
}

mftsortruns allocmftsortruns(const mftsecruns& list) {
  mftsortruns s;
  mftruns_reserve(s, list.runs.size() + list.rest.size());
  return s;
}

// ---- Classes and filter ----

int32_t mftrun_corrflag(const volparams* p, const mftsecfrag& f, int32_t& count) {
  // The class is one bit: 1 does not fit the candidate, 2 fits with reliable starts that do not
  // confirm its start, 4 fits without reliable starts, 8 confirms. Count is how often the
  // fragment's starts hold p->start: a reliable fragment with count 3 is class 8, with count 1
  // class 2. Without a candidate a reliable fragment gets 6, bits 2 and 4 together.
  count = 0;
  const bool reliable = _ValidValuesFound(f);
  if (!p) return reliable ? 6 : 4;
  // A candidate without a start cannot claim a fragment whose own starts are reliable, even when
  // the other parameters agree.
  if (p->start == -1 && reliable) return 1;
  if (!ntfs_corr_params(f, *p, false)) return 1;
  if (p->start != -1) count = GetCorrValueFreq(f.startsp(), p->start);
  if (reliable && p->start != -1) return count >= 2 ? 8 : 2;
  return 4;
}

// True means the fragment stays in view. A limit of 0 is no limit, and the offset range is half
// open, so a fragment that only partly reaches into it is kept.
bool mftrun_filtered(const mftsecfrag& f, const mftrunsview& v) {
  if (!v.filter) return true;
  if (f.len < v.minlen) return false;
  if (v.maxlen != 0 && f.len > v.maxlen) return false;
  if (f.end() <= v.ofsfrom) return false;
  if (v.ofsto != 0 && f.ofs >= v.ofsto) return false;
  // Once either number limit is set, fragments with an unknown number drop out here; the test on
  // numto below would let a negative file pass.
  if ((v.numfrom != 0 || v.numto != 0) &&
      (f.file < 0 || int64_t(f.file) + f.len < int64_t(v.numfrom)))
    return false;
  if (v.numto != 0 && f.file >= v.numto) return false;
  if (v.clusfilter != 0 && f.CLUS != 0 && f.CLUS != v.clusfilter) return false;
  return true;
}

bool mftrun_used(const volparams* p, const mftsecfrag& f, const mftrunsview& v) {
  int32_t count;
  return (uint32_t(mftrun_corrflag(p, f, count)) & v.checkmask) && mftrun_filtered(f, v);
}

// Collects the fragment's repeated starts in slot, which is created only when there is one to add.
// Returns true when some start rises from below 2 to at least 2 in slot through this call.
bool mftrun_addrelvolstarts(std::optional<altvaluesarr>& slot, const mftsecfrag& f, bool onlynew,
                            int64_t excluded) {
  if (!_ValidValuesFound(f)) return false;
  bool reached = false;
  for (const altvalue& e : f.starts->entries) {
    // Stopping here instead of skipping relies on the entries being ordered by falling frequency.
    if (e.freq < 2) break;
    if (e.value == excluded) continue;
    if (!slot) slot = allocaltvaluesarr(ntfsmaxprocstarts);
    int32_t at;
    const int32_t before = GetValueFreq(&*slot, at, e.value);
    if (onlynew && before >= 2) continue;
    AddValue(&*slot, -1, e.freq, e.value, 0, false);
    if (before < 2 && GetValueFreq(&*slot, at, e.value) >= 2) reached = true;
  }
  return reached;
}

// ---- Sorted lists ----

namespace {

struct itemkeys {
  int64_t ofs;
  int32_t file;
  int32_t len;
  bool hasstart;
  int64_t start;
  int32_t count;
  int32_t indx;
};

// An item of 0 or more indexes runs; a negative one stands for rest[-item - 1], so -1 is rest[0]
// and -3 is rest[2]. The negation is done in 64 bits so that INT32_MIN does not overflow.
itemkeys keysof(const mftsecruns& list, int32_t item) {
  if (item >= 0) {
    const mftsecfrag& f = list.runs[size_t(item)];
    const altvaluesarr* s = f.startsp();
    const bool has = s && !s->entries.empty();
    return {f.ofs,
            f.file,
            f.len,
            has,
            has ? s->entries[0].value : -1,
            has ? s->entries[0].freq : 0,
            int32_t(std::min<size_t>(f.indxclus.size(), INT32_MAX))};
  }
  const mftshortrun& r = list.rest[size_t(-int64_t(item) - 1)];
  // A left-over run has no number and no start, so the orders by file or start put it behind
  // fragments that have them.
  return {r.pos, -1, int32_t(std::min<uint32_t>(r.records, INT32_MAX)), false, -1, 0, 0};
}

template <class T>
int32_t cmp(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// file ascending with unknown last.
int32_t cmpfile(int32_t a, int32_t b) {
  if ((a < 0) != (b < 0)) return a < 0 ? 1 : -1;
  return cmp(a, b);
}

int32_t cmpdefault(const itemkeys& a, const itemkeys& b) {
  if (int32_t c = cmpfile(a.file, b.file)) return c;
  return cmp(b.len, a.len);
}

}  // namespace

// Negative means a comes first. Index order puts fragments before left-over runs and those in
// their own order, -1 before -2, without reading the list.
int32_t mftsecrun_compare(const mftsecruns& list, int32_t a, int32_t b, int32_t mode) {
  if (mode == kSortByIndex) {
    if ((a < 0) != (b < 0)) return a < 0 ? 1 : -1;
    return a < 0 ? cmp(b, a) : cmp(a, b);
  }
  const itemkeys x = keysof(list, a), y = keysof(list, b);
  switch (mode) {
    case kSortByLen:
      if (int32_t c = cmp(y.len, x.len)) return c;
      return cmpfile(x.file, y.file);
    case kSortByOfs:
      return cmp(x.ofs, y.ofs);
    case kSortByStart:
      if (x.hasstart != y.hasstart) return x.hasstart ? -1 : 1;
      if (x.hasstart)
        if (int32_t c = cmp(x.start, y.start)) return c;
      return cmpdefault(x, y);
    case kSortBySupport:
      if (x.hasstart != y.hasstart) return x.hasstart ? -1 : 1;
      if (x.hasstart) {
        // The arguments are swapped so that the higher count comes first; fragments without a
        // start are ranked by their number of indxclus entries instead.
        if (int32_t c = cmp(y.count, x.count)) return c;
        if (int32_t c = cmp(x.start, y.start)) return c;
      } else if (int32_t c = cmp(y.indx, x.indx)) {
        return c;
      }
      return cmpdefault(x, y);
    default:
      return cmpdefault(x, y);
  }
}

// Needs s to be sorted by the same mode already. Equal items keep their order of insertion, which
// matches the stable sort below.
void addmftsecrun(const mftsecruns& list, mftsortruns& s, int32_t item, int32_t mode) {
  // After every item that the new one is not strictly earlier than.
  const auto at = std::upper_bound(s.begin(), s.end(), item, [&](int32_t x, int32_t y) {
    return mftsecrun_compare(list, x, y, mode) < 0;
  });
  s.insert(at, item);
}

void mftsortruns_sort(const mftsecruns& list, mftsortruns& s, int32_t mode) {
  std::stable_sort(s.begin(), s.end(), [&](int32_t x, int32_t y) {
    return mftsecrun_compare(list, x, y, mode) < 0;
  });
}

// ---- Selection ----

namespace {

// What a pass does with one accepted fragment (mark, selection mask, sort list).
struct selpass {
  mftsecruns& list;
  mftsortruns* s;
  // Set only when related fragments are looked for. Deselecting then waits until both passes are
  // done, because a fragment refused by the first can still be accepted by the second.
  std::vector<uint8_t>* k;
  bool mark, select;
  bool changed = false;

  void deselect(mftsecfrag& f) {
    if (f.selected) {
      f.selected = 0;
      changed = true;
    }
  }
  // With insert false the fragment is still marked and kept selected, but stays out of the sort
  // list.
  void accept(int32_t i, bool insert) {
    mftsecfrag& f = list.runs[size_t(i)];
    if (mark && !f.selected) {
      f.selected = 1;
      changed = true;
    }
    if (k && select) (*k)[size_t(i) / 8] |= uint8_t(1u << (i % 8));
    if (s && insert) s->push_back(i);
  }
};

void raise(int64_t& v, int64_t x) { v = std::max(v, x); }
void raise(int32_t& v, int32_t x) { v = std::max(v, x); }

}  // namespace

// Returns whether a selected flag changed, not whether anything was accepted. mark sets the flag
// on accepted fragments, select clears it on the others. A mask takes precedence over
// onlyselected, and either one bypasses the class mask and the view filter.
bool update_volume_sortruns_ex(void*, mftsortruns* s, mftselstats* t, mftsecruns* list,
                               const std::vector<uint8_t>* mask, bool onlyselected, bool mark,
                               bool select, const volparams* p, const mftrunsview& v) {
  if (s) s->clear();
  if (t) *t = mftselstats{};
  const int64_t c = clusterof(p);
  if (!list || (list->runs.empty() && list->rest.empty())) return false;
  const int32_t n = list->count();
  const bool related = (v.checkmask & kMftClsRelated) && p && !mask && !onlyselected;
  std::optional<altvaluesarr> r;
  // The second pass runs only when there is a selection or a list to change, so a call for
  // statistics alone does not count related fragments.
  const bool makerel = related && (select || mark || s);
  std::vector<uint8_t> kmask;
  const bool usek = related && n > 0 && select;
  if (usek) kmask = allocmftrunsbitmask(*list);
  if (s) mftruns_reserve(*s, size_t(n) + list->rest.size());
  selpass pass{*list, s, usek ? &kmask : nullptr, mark, select};

  for (int32_t i = 0; i < n; i++) {
    mftsecfrag& f = list->runs[size_t(i)];
    int32_t count = 0, k;
    // With the set given and no use for the class, the comparison is skipped; 4 is neither a
    // mismatch nor confirming.
    if ((mask || onlyselected) && !t && !v.confirmedonly)
      k = 4;
    else
      k = mftrun_corrflag(p, f, count);
    const bool considered = mask ? mftruns_bit(*mask, i) : onlyselected ? f.selected != 0 : true;
    if (!considered) {
      if (select && !pass.k) pass.deselect(f);
      continue;
    }
    if (k == 1) {
      f.mismatch = 1;
      // Not tied to mark or select: a fragment that contradicts the candidate loses its selection
      // even in a call made only for statistics.
      pass.deselect(f);
      continue;
    }
    f.mismatch = 0;
    // The candidate's own start is left out, so a relation has to rest on some other start that
    // the fragments share.
    if (makerel && (k & 8) && f.starts) mftrun_addrelvolstarts(r, f, false, p->start);
    const bool accepted =
        mask || onlyselected || ((uint32_t(k) & v.checkmask) && mftrun_filtered(f, v));
    if (!accepted) {
      if (select && !pass.k) pass.deselect(f);
      continue;
    }
    // Without a candidate there is no start to confirm, so having reliable starts (bit 2 of class
    // 6) counts as confirming.
    const bool confirming = (k & 8) || (!p && (k & 2));
    pass.accept(i, !v.confirmedonly || confirming);
    if (t) {
      const int64_t size = impliedsize(f, c);
      if (count != 0) raise(t->supsize, size);
      raise(t->allsize, size);
      t->countsum = sat_add32(t->countsum, count);
      raise(t->maxnum, topnumber(f));
      if (confirming) {
        raise(t->confmaxnum, topnumber(f));
        t->confcount = sat_add32(t->confcount, 1);
      }
      t->acccount = sat_add32(t->acccount, 1);
      t->accrecs = sat_add32(t->accrecs, f.len);
      if (count >= 1) {
        t->supsum = sat_add32(t->supsum, count);
        // Takes the larger of the two: count 3 with 5 indxclus entries adds 3 to supsum and 5
        // here.
        t->supidxsum =
            sat_add32(t->supidxsum, std::max<int64_t>(count, int64_t(f.indxclus.size())));
      }
    }
  }

  // Fragments that fit without confirming the start, related to the candidate through a
  // confirmed start they share with a confirming fragment.
  if (makerel && r && r->count() > 0) {
    // Needs the first pass to be complete, since the confirming fragment may stand later in the
    // list than the one related to it.
    for (int32_t i = 0; i < n; i++) {
      mftsecfrag& f = list->runs[size_t(i)];
      int32_t count;
      // A class-2 fragment the mask accepted in the first pass is not taken twice.
      if ((v.checkmask & kMftClsUnconfirmed) || mftrun_corrflag(p, f, count) != 2 ||
          !mftrun_filtered(f, v))
        continue;
      for (const altvalue& e : f.starts->entries) {
        if (e.freq < 2) break;
        int32_t at;
        if (GetValueFreq(&*r, at, e.value) < 1) continue;
        pass.accept(i, !v.confirmedonly);
        if (t) {
          raise(t->allsize, impliedsize(f, c));
          raise(t->maxnum, topnumber(f));
          t->acccount = sat_add32(t->acccount, 1);
          t->accrecs = sat_add32(t->accrecs, f.len);
        }
        // One shared start is enough; going on would count and list the fragment once per shared
        // start.
        break;
      }
    }
  }
  if (pass.k && select)
    for (int32_t i = 0; i < n; i++)
      if (!mftruns_bit(kmask, i)) pass.deselect(list->runs[size_t(i)]);

  if (s) {
    // Left-over runs follow the fragments in the order of insertion; a stable sort keeps equal
    // items in that order, as inserting them one by one would.
    if (v.checkmask & kMftClsRest)
      for (int32_t j = 0; j < list->restcount(); j++)
        if (!p || list->rest[size_t(j)].recsize == p->FILE) s->push_back(-(j + 1));
    mftsortruns_sort(*list, *s, v.sortcol);
  }
  return pass.changed;
}

// Can only narrow the selection: accepted fragments keep their flag as it is, and unselected ones
// are not turned on.
bool update_volume_sortruns(void* owner, mftsortruns* s, mftselstats* t, mftsecruns* list,
                            const std::vector<uint8_t>* mask, bool onlyselected,
                            const volparams* p, const mftrunsview& v) {
  return update_volume_sortruns_ex(owner, s, t, list, mask, onlyselected, false, true, p, v);
}

// With mark true the selection becomes exactly the fragments of the given classes; with false only
// those that contradict the candidate are deselected. The view is copied and its filter switched
// off, so hidden fragments take part and list.view stays as it was.
bool ntfssync_disableselmftruns(void* owner, const volparams* p, mftsecruns& list,
                                uint32_t maskbits, bool mark) {
  mftrunsview v = list.view;
  v.checkmask = maskbits;
  v.confirmedonly = 0;
  v.filter = 0;
  return update_volume_sortruns_ex(owner, nullptr, nullptr, &list, nullptr, false, mark, mark, p,
                                   v);
}

void dlgsync_update_volume_size(void* owner, volparams& p, mftsecruns& list) {
  mftrunsview v = list.view;
  v.checkmask = kMftClsNoStarts | kMftClsConfirmed | kMftClsRelated;
  v.confirmedonly = 0;
  v.filter = 0;
  mftselstats t;
  update_volume_sortruns_ex(owner, nullptr, &t, &list, nullptr, false, false, false, &p, v);
  if (t.allsize != p.sizeall) p.sizeall = t.allsize;
  // Only a new support or size sets the changed flag; a new sizeall alone does not.
  if (t.countsum != p.support || t.supsize != p.size) {
    p.support = t.countsum;
    p.size = t.supsize;
    p.changed = 1;
  }
}

// Expects s in ascending order of file. For [10,20), [15,30) and [40,50) the gaps are 10 before
// the first and 10 before the last, and the result is 50 - 20 = 30 distinct numbers.
int32_t mftruns_diffnumbers(const mftsecruns& list, const mftsortruns& s, int32_t& gaps) {
  int64_t last = 0, g = 0;
  for (int32_t item : s) {
    if (item < 0 || item >= list.count()) continue;
    const mftsecfrag& f = list.runs[size_t(item)];
    if (f.file < 0) continue;
    if (f.file > last) g += f.file - last;
    last = std::max<int64_t>(last, int64_t(f.file) + std::max(f.len, 0));
  }
  gaps = int32_t(std::min<int64_t>(g, INT32_MAX));
  return int32_t(std::clamp<int64_t>(last - g, 0, INT32_MAX));
}

void update_volume_calcruns(void* owner, mftcalcruns& out, mftsecruns& list, bool onlyselected,
                            const volparams* p, uint32_t maskbits) {
  mftrunsview v = list.view;
  v.sortcol = 0;
  // Keeps only confirming fragments in s, so covered and gaps describe those alone, while acccount
  // and accrecs still include every accepted fragment.
  v.confirmedonly = 1;
  v.checkmask = maskbits & ~kMftClsRest;
  v.filter = 0;
  mftsortruns s = allocmftsortruns(list);
  mftselstats t;
  update_volume_sortruns_ex(owner, &s, &t, &list, nullptr, onlyselected, false, false, p, v);
  out = mftcalcruns{};
  out.confmaxnum = t.confmaxnum;
  out.confcount = t.confcount;
  out.acccount = t.acccount;
  // Left-over runs were masked out of the pass above and are added here by count only, whatever
  // their record size.
  if (maskbits & kMftClsRest) out.acccount = sat_add32(out.acccount, list.restcount());
  out.accrecs = t.accrecs;
  out.supsum = t.supsum;
  out.supidxsum = t.supidxsum;
  out.covered = mftruns_diffnumbers(list, s, out.gaps);
}

mftsortruns mftruns_getselectedruns(void*, const mftsecruns& list, int32_t mode) {
  mftsortruns s;
  for (int32_t i = 0; i < list.count(); i++)
    if (list.runs[size_t(i)].selected) s.push_back(i);
  mftsortruns_sort(list, s, mode);
  return s;
}

// ---- Overlapping record numbers ----

namespace {

struct numrange {
  int64_t from, to;  // [from, to)
};

// Offers [from, to) to the ordered disjoint set; false when refused.
bool mftruns_addnumbers(std::vector<numrange>& set, int64_t from, int64_t to, bool merge) {
  // After every interval with a smaller start, and after those with the same start and a
  // length not smaller.
  auto at = std::partition_point(set.begin(), set.end(), [&](const numrange& r) {
    return r.from < from || (r.from == from && r.to - r.from >= to - from);
  });
  // Without merge any overlap refuses the offer: against [10,20), [5,12) is refused, while [5,10)
  // only touches it and is joined on.
  if (!merge && at != set.end() && to > at->from) return false;
  auto grown = at;
  if (at != set.begin() && std::prev(at)->to >= from) {
    auto prev = std::prev(at);
    if (merge) {
      // With merge only a range that is wholly present is refused: against [10,20), [12,18) is
      // refused and [15,25) extends it to [10,25).
      if (prev->to >= to) return false;
    } else if (prev->to > from) {
      return false;
    }
    prev->to = to;
    grown = prev;
  } else {
    grown = set.insert(at, numrange{from, to});
  }
  auto next = std::next(grown);
  auto stop = next;
  // Touching intervals are fused too, so [10,20) between [0,10) and [20,30) leaves just [0,30).
  // This keeps a gap between neighbours, which is why looking at the one before and the one after
  // is enough above.
  while (stop != set.end() && grown->to >= stop->from) {
    grown->to = std::max(grown->to, stop->to);
    ++stop;
  }
  set.erase(next, stop);
  return true;
}

}  // namespace

// The order of s decides who wins, as earlier items claim their numbers first. Fragments without a
// number are deselected, and those not in s are left alone. Unless onlyselected is set, unselected
// fragments claim numbers as well.
void mftruns_unmarknumbers(const mftsortruns& s, mftsecruns& list, bool onlyselected, bool merge) {
  std::vector<numrange> set;
  for (int32_t item : s) {
    if (item < 0 || item >= list.count()) continue;
    mftsecfrag& f = list.runs[size_t(item)];
    if (onlyselected && !f.selected) continue;
    if (f.file < 0 ||
        !mftruns_addnumbers(set, f.file, int64_t(f.file) + std::max(f.len, 0), merge))
      f.selected = 0;
  }
}

// A fragment sharing even one number with an earlier claim goes: after [0,10), [9,20) is
// deselected.
void mftruns_unmarkintersections(const mftsortruns& s, mftsecruns& list, bool onlyselected) {
  mftruns_unmarknumbers(s, list, onlyselected, false);
}

// A fragment goes only when it adds no number: after [0,10) and [10,20), [5,15) is deselected but
// [15,25) stays.
void mftruns_unmarkfullduplicates(const mftsortruns& s, mftsecruns& list, bool onlyselected) {
  mftruns_unmarknumbers(s, list, onlyselected, true);
}

void ntfsvol_to_volparamsex(const tntfs_volume& vol, volparams& p) {
  p = volparams{};
  p.FILE = vol.mftrecsize;
  p.CLUS = vol.clustersize;
  p.INDX = vol.indxrecsize;
  p.start = vol.volstart;
  p.size = p.sizeall = ntfs_volbytes(vol);
  // The start's offset within a cluster, made non-negative by the added cluster size: with
  // clusters of 4096, a start of 32256 gives 3584, and so does -512. A cluster size of 0 gives -1
  // instead of a division by zero.
  p.coffs = vol.clustersize ? int32_t(((vol.volstart % int64_t(vol.clustersize)) +
                                       int64_t(vol.clustersize)) %
                                      int64_t(vol.clustersize))
                            : -1;
}

}  // namespace vorn
