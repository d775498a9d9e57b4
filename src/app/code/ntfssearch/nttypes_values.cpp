// Bounded value-frequency tables: tallying evidence for volume starts and the queries that
// decide when a tallied value counts. Every table the search makes is small and searched
// linearly; keeping it ordered by count lets the queries stop at the first noise entry.
#include <algorithm>

#include "ntfssearch/mftsecruns.h"

namespace vorn {

namespace {

constexpr int32_t kConfirmed = 2;  // a value counts from this many pieces of evidence
constexpr int32_t kNoiseTop = 3;   // from this top count, values below kConfirmed are noise

bool usable(const altvaluesarr* t) { return t && t->capacity > 0; }

bool noisy(const altvaluesarr& t) {
  return !t.entries.empty() && t.entries[0].freq >= kNoiseTop;
}

// Moves entry i towards the front past every entry whose count is not greater; its new index.
int32_t replace(altvaluesarr& t, int32_t i) {
  const altvalue e = t.entries[size_t(i)];
  int32_t j = i;
  while (j > 0 && t.entries[size_t(j - 1)].freq <= e.freq) {
    t.entries[size_t(j)] = t.entries[size_t(j - 1)];
    j--;
  }
  t.entries[size_t(j)] = e;
  return j;
}

}  // namespace

altvaluesarr allocaltvaluesarr(int32_t capacity) {
  altvaluesarr t;
  t.capacity = std::max(capacity, 0);
  return t;
}

int32_t AddValue(altvaluesarr* t, int32_t source, int32_t weight, int64_t value, int64_t data,
                 bool tested) {
  if (!usable(t) || weight <= 0) return -1;
  std::vector<altvalue>& e = t->entries;
  for (size_t i = 0; i < e.size(); i++) {
    if (e[i].value != value) continue;
    const bool same = e[i].source == source && e[i].data == data;
    altvalue& x = e[i];
    x.freq = sat_add32(x.freq, int64_t(weight) - (same ? 1 : 0));
    x.source = source;
    x.data = data;
    x.tested = uint8_t(tested || x.tested);
    return replace(*t, int32_t(i));
  }
  const altvalue fresh{value, data, source, weight, uint8_t(tested), 0};
  if (t->count() < t->capacity) {
    if (!mftruns_reserve(e, e.size() + 1)) {
      t->overflow = sat_add32(t->overflow, weight);
      return -1;
    }
    e.push_back(fresh);
    return replace(*t, t->count() - 1);
  }
  if (e.empty() || e.back().freq > weight) {
    t->overflow = sat_add32(t->overflow, weight);
    return -1;
  }
  // The first of the run of entries with a count not above weight is pushed out.
  int32_t i = t->count() - 1;
  while (i > 0 && e[size_t(i - 1)].freq <= weight) i--;
  t->overflow = sat_add32(t->overflow, e[size_t(i)].freq);
  e[size_t(i)] = fresh;
  return i;
}

int32_t ValueTested(const altvaluesarr* t, int64_t value) {
  if (!t) return -1;
  for (int32_t i = 0; i < t->count(); i++)
    if (t->entries[size_t(i)].value == value) return t->entries[size_t(i)].tested ? i : -1;
  return -1;
}

int32_t SetValueTested(altvaluesarr* t, int32_t index, int32_t count, int64_t value,
                       bool tested) {
  if (!usable(t) || index < 0 || index >= t->count() ||
      t->entries[size_t(index)].value != value)
    return -1;
  altvalue& e = t->entries[size_t(index)];
  if (tested) e.tested = 1;
  if (e.freq >= count) return index;
  e.freq = count;
  return replace(*t, index);
}

int32_t GetValueFreq(const altvaluesarr* t, int32_t& index, int64_t value) {
  index = -1;
  if (!t) return 0;
  for (int32_t i = 0; i < t->count(); i++)
    if (t->entries[size_t(i)].value == value) {
      index = i;
      return t->entries[size_t(i)].freq;
    }
  return 0;
}

bool ArrIndxIsPossValue(const altvaluesarr* t, int32_t index) {
  return t && index >= 0 && index < t->count() && t->entries[size_t(index)].freq >= kConfirmed;
}

int64_t GetArrCorrValue(const altvaluesarr* t, int32_t index) {
  return ArrIndxIsPossValue(t, index) ? t->entries[size_t(index)].value : -1;
}

int32_t GetArrIndxCorrValueFreq(const altvaluesarr* t, int32_t index) {
  if (!t || index < 0 || index >= t->count()) return 0;
  const int32_t f = t->entries[size_t(index)].freq;
  return f < kConfirmed && noisy(*t) ? 0 : f;
}

bool isArrIndxCorrForSize(const altvaluesarr* t, int32_t index) {
  return GetArrIndxCorrValueFreq(t, index) >= kConfirmed;
}

int32_t GetCorrValueFreq(const altvaluesarr* t, int64_t value) {
  if (!t) return 0;
  const bool noise = noisy(*t);
  for (const altvalue& e : t->entries) {
    if (noise && e.freq < kConfirmed) return 0;
    if (e.value == value) return e.freq;
  }
  return 0;
}

bool altvalues_reliable(const altvaluesarr* t) {
  if (!t || t->entries.empty()) return false;
  const altvalue& e = t->entries[0];
  return e.freq >= kNoiseTop || (e.freq == kConfirmed && (e.source == 0 || e.source == 1));
}

bool _ValidValuesFound(const mftsecfrag& f) { return altvalues_reliable(f.startsp()); }

bool ntfs_corr_params(const mftsecfrag& f, const volparams& p, bool strict) {
  if (p.FILE == 0 && !_ValidValuesFound(f)) return false;
  if (f.CLUS && p.CLUS && f.CLUS != p.CLUS) return false;
  if (f.FILE != p.FILE) return false;
  if (f.INDX && p.INDX && f.INDX != p.INDX) return false;
  if (strict) {
    if (f.coffs != -1 && p.coffs != -1 && f.coffs != p.coffs) return false;
    if (p.start != -1 && f.ofs <= p.start) return false;
  }
  return true;
}

}  // namespace vorn
