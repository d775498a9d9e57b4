// The MFT-fragment list of the NTFS search: pieces of a master file table found on a device
// (fragments: runs of consecutive FILE records with their first MFT number, the parameters of
// the volume their records point to and a small table of candidate volume starts) and short
// runs of records found elsewhere (left-over runs). Besides the list: the bounded
// value-frequency tables the search tallies volume starts in, the parameters of one candidate
// volume, the correspondence classes and filters of fragments, the selection passes, sorted
// lists and the index of the fragments by device position.
//
// The NTFS volume manager keeps a list and resolves tree items whose records come from a
// fragment through it; it also recomputes a list's selection for its volume. This header is
// what the NTFS engine below the search may name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "ntfssearch/mftofsindex.h"

namespace vorn {

class tntfs_volume;
struct clustyp_entry;  // an element of the scan's cluster-type statistics

// ---- Growth that may fail ----
// Makes room for n elements; false (nothing changed) when the memory is not there.
template <class V>
bool mftruns_reserve(V& v, size_t n) {
  try {
    v.reserve(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Saturating arithmetic for values that come from disk or from scan logs.
inline int64_t sat_add64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline int64_t sat_mul64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
  return r;
}
inline int32_t sat_add32(int32_t a, int64_t b) {
  return int32_t(std::clamp<int64_t>(int64_t(a) + std::clamp<int64_t>(b, INT32_MIN, INT32_MAX),
                                     INT32_MIN, INT32_MAX));
}

// ---- Value-frequency tables ----
struct altvalue {
  int64_t value = 0;   // a candidate volume start in bytes from the device start
  int64_t data = 0;    // datum of the last evidence (the cluster the start came from)
  int32_t source = 0;  // second datum: the MFT number of the record that gave it, or -1
  int32_t freq = 0;    // supporting evidence
  uint8_t tested = 0;  // tested against the fragments
  uint8_t checked = 0; // the boot sector at this start was examined
};

// A bounded table ordered by `freq` (largest first; among equal counts the latest raised
// first). `overflow` sums the weight of evidence that found no room.
struct altvaluesarr {
  int32_t capacity = 0;
  int32_t overflow = 0;
  std::vector<altvalue> entries;  // the entries in use
  int32_t count() const { return int32_t(entries.size()); }
};

// A new empty table of that capacity.
altvaluesarr allocaltvaluesarr(int32_t capacity);
// Tallies evidence; the index the entry now stands at, or -1 (no table, no capacity, weight not
// positive, or no room for a weight below the last count).
int32_t AddValue(altvaluesarr* t, int32_t source, int32_t weight, int64_t value, int64_t data,
                 bool tested);
int32_t ValueTested(const altvaluesarr* t, int64_t value);
int32_t SetValueTested(altvaluesarr* t, int32_t index, int32_t count, int64_t value, bool tested);
int32_t GetValueFreq(const altvaluesarr* t, int32_t& index, int64_t value);
int64_t GetArrCorrValue(const altvaluesarr* t, int32_t index);
int32_t GetArrIndxCorrValueFreq(const altvaluesarr* t, int32_t index);
bool isArrIndxCorrForSize(const altvaluesarr* t, int32_t index);
int32_t GetCorrValueFreq(const altvaluesarr* t, int64_t value);
bool ArrIndxIsPossValue(const altvaluesarr* t, int32_t index);
// A table with a first entry of count 3 or more, or 2 from the $MFT or $MFTMirr record.
bool altvalues_reliable(const altvaluesarr* t);

// ---- Parameters of one candidate volume ----
struct volparams {
  uint32_t FILE = 0;    // MFT record size; 0 unknown
  uint32_t CLUS = 0;    // cluster size; 0 unknown
  uint32_t INDX = 0;    // index record size; 0 unknown
  int32_t coffs = -1;   // start modulo CLUS; -1 unknown
  int64_t start = -1;   // first byte on the device; -1 unknown
  int64_t size = 0;     // size implied by the fragments confirming start
  int64_t sizeall = 0;  // size implied by all its fragments
  int32_t support = 0;  // counts with which its fragments confirm start
  // The check-up block of the device scan's NTFS module.
  int32_t checkup32[2] = {};
  int16_t checkup16[7] = {};
  uint8_t evaluated = 0;  // the check-up block is up to date
  uint8_t changed = 0;    // changed since last shown or exported
  int32_t modstart = 0;   // the NTFS module's start index of its volume-start calculation
  int16_t modvalue = 0;
};

// ---- The fragment list ----
struct mftextref {
  uint32_t mftno = 0;
  uint16_t seqno = 0;
};

struct mftgap {
  int32_t first = 0;  // first record of the gap
  int16_t count = 0;  // records in it
};

struct mftindxclus {
  uint16_t seq = 0;  // the directory record's sequence number
  int64_t lcn = 0;   // first cluster of its $I30 index allocation
};

struct mftsecfrag {
  int64_t ofs = 0;        // device byte of the first record
  int32_t file = -1;      // MFT number of the first record; -1 unknown
  int32_t len = 0;        // records, gaps included
  int32_t badcount = 0;   // records inside gaps
  std::vector<mftgap> gaps;
  std::vector<mftextref> ext;  // extension records the fragment's base records name
  uint32_t FILE = 0;      // record size; 0 unknown
  uint32_t CLUS = 0;      // cluster size; 0 unknown
  uint32_t INDX = 0;      // index record size; 0 unknown
  int32_t coffs = -1;     // volume start modulo the cluster size; -1 unknown
  std::optional<altvaluesarr> starts;  // its own candidate volume starts
  int64_t mftlcn = -1;    // first cluster of $MFT's data (from its record 0)
  int64_t mirrlcn = -1;   // first cluster of $MFTMirr's data (from its record 1)
  int32_t passed = 0;     // confirming matches
  int32_t maxmftnums = 0; // MFT size in records (from the $MFT record)
  int64_t maxclus = -1;   // largest cluster referenced by its records; -1 none
  std::vector<uint32_t> recs;            // MFT numbers collected, bit 31: not in use
  std::vector<mftindxclus> indxclus;     // per directory record
  // Cluster types of its records (the scan's element arrays), nil none.
  std::shared_ptr<std::vector<clustyp_entry>> clustyps;
  uint8_t selected = 0;
  uint8_t mismatch = 0;   // the last selection pass found it contradicting the candidate
  uint8_t processed = 0;  // its $MFT data runs have been followed
  uint8_t flag4 = 0;

  const altvaluesarr* startsp() const { return starts ? &*starts : nullptr; }
  // The byte after its last record, saturating.
  int64_t end() const { return sat_add64(ofs, sat_mul64(int64_t(len), int64_t(FILE))); }
};

struct mftshortrun {
  int64_t pos = 0;       // first byte
  uint32_t records = 0;  // number of records
  uint32_t recsize = 0;  // record size
};

// Sort order, categories and filter of the fragment view.
struct mftrunsview {
  int32_t sortcol = 0;
  uint8_t sortrev = 0;
  uint8_t confirmedonly = 0;
  uint32_t checkmask = 0x22C;
  uint8_t filter = 0;
  int32_t minlen = 0;
  int32_t maxlen = 0;  // 0 none
  int64_t ofsfrom = 0;
  int64_t ofsto = 0;   // 0 none
  int32_t numfrom = 0;
  int32_t numto = 0;   // both 0: none
  uint32_t clusfilter = 0;
};

// Category bits of `checkmask`.
constexpr uint32_t kMftClsMismatch = 0x1, kMftClsUnconfirmed = 0x2, kMftClsNoStarts = 0x4,
                   kMftClsConfirmed = 0x8, kMftClsRest = 0x10, kMftClsRelated = 0x20;
constexpr uint32_t kMftDefCheckMask = 0x22C;
constexpr uint32_t kMftRunsReadShort = 0x10;        // list flag: read every short run too
constexpr int32_t kMftRunsStep = 65536;              // room grows in steps of this many

struct mftsecruns {
  std::vector<mftsecfrag> runs;     // in order of insertion; an index never changes
  int32_t detailcount = 0;          // fragments whose details are kept
  int32_t capacity = 0;             // room in runs
  int64_t maxspan = 0;              // largest extent of one fragment
  mftofsindex byofs;                // fragment indexes by device position
  std::vector<mftshortrun> rest;    // left-over runs, by position
  std::vector<int32_t> restbyofs;   // rest indexes by position
  mftrunsview view;
  uint32_t flags = 0;               // list flags of the reconstruction (kMftRunsReadShort)

  int32_t count() const { return int32_t(runs.size()); }
  int32_t restcount() const { return int32_t(rest.size()); }
};

// Rebuilds the index of the left-over runs in position order (equal positions keep their list
// order).
inline void mftsecruns_sortshortruns(mftsecruns& list) {
  list.restbyofs.resize(list.rest.size());
  for (size_t j = 0; j < list.restbyofs.size(); j++) list.restbyofs[j] = int32_t(j);
  std::stable_sort(list.restbyofs.begin(), list.restbyofs.end(), [&](int32_t a, int32_t b) {
    return list.rest[size_t(a)].pos < list.rest[size_t(b)].pos;
  });
}

void allocmftsecruns(mftsecruns& list);
bool reallocmftsecruns(mftsecruns& list, int64_t n);
void mftruns_setdeffilter(mftrunsview& v);
void clear_mftsecrun(mftsecfrag& f);
void clear_mftsecruns(mftsecruns& list);

// A fragment bit mask: bit i in byte i / 8, least significant first; at least one byte.
std::vector<uint8_t> allocmftrunsbitmask(const mftsecruns& list);
void clearmftrunsbitmask(std::vector<uint8_t>& mask, const mftsecruns& list);
inline bool mftruns_bit(const std::vector<uint8_t>& m, int32_t i) {
  return i >= 0 && size_t(i) / 8 < m.size() && (m[size_t(i) / 8] >> (i % 8)) & 1;
}

// A sorted list of items: i >= 0 fragment i, -(j + 1) left-over run j.
using mftsortruns = std::vector<int32_t>;
mftsortruns allocmftsortruns(const mftsecruns& list);

// ---- Classes, filter, selection ----
// Whether the fragment may belong to a volume with these parameters.
bool ntfs_corr_params(const mftsecfrag& f, const volparams& p, bool strict);
// The fragment's start table exists and is reliable.
bool _ValidValuesFound(const mftsecfrag& f);

// Correspondence class: 1 contradicts, 2 fits without confirming the start, 4 no reliable
// starts, 6 reliable starts and no parameters, 8 confirms the start.
int32_t mftrun_corrflag(const volparams* p, const mftsecfrag& f, int32_t& count);
bool mftrun_filtered(const mftsecfrag& f, const mftrunsview& v);
bool mftrun_used(const volparams* p, const mftsecfrag& f, const mftrunsview& v);
bool mftrun_addrelvolstarts(std::optional<altvaluesarr>& slot, const mftsecfrag& f, bool onlynew,
                            int64_t excluded);

// Orders of sort lists.
constexpr int32_t kSortByIndex = -1, kSortByLen = 1, kSortByOfs = 2, kSortByStart = 7,
                  kSortBySupport = 8;
// <0, 0, >0: item a against item b in the order of the mode.
int32_t mftsecrun_compare(const mftsecruns& list, int32_t a, int32_t b, int32_t mode);
void addmftsecrun(const mftsecruns& list, mftsortruns& s, int32_t item, int32_t mode);
// Orders a sort list stably in the order of the mode (as inserting its items one by one).
void mftsortruns_sort(const mftsecruns& list, mftsortruns& s, int32_t mode);

// Selection statistics of a candidate.
struct mftselstats {
  int64_t supsize = 0;
  int64_t allsize = 0;
  int32_t countsum = 0;
  int32_t maxnum = 0;
  int32_t confmaxnum = 0;
  int32_t confcount = 0;
  int32_t acccount = 0;
  int32_t accrecs = 0;
  int32_t supsum = 0;
  int32_t supidxsum = 0;
};

bool update_volume_sortruns_ex(void* owner, mftsortruns* s, mftselstats* t, mftsecruns* list,
                               const std::vector<uint8_t>* mask, bool onlyselected, bool mark,
                               bool select, const volparams* p, const mftrunsview& v);
bool update_volume_sortruns(void* owner, mftsortruns* s, mftselstats* t, mftsecruns* list,
                            const std::vector<uint8_t>* mask, bool onlyselected,
                            const volparams* p, const mftrunsview& v);
bool ntfssync_disableselmftruns(void* owner, const volparams* p, mftsecruns& list,
                                uint32_t maskbits, bool mark);
void dlgsync_update_volume_size(void* owner, volparams& p, mftsecruns& list);

// Run statistics of a candidate, in this order.
struct mftcalcruns {
  int32_t covered = 0;
  int32_t gaps = 0;
  int32_t confmaxnum = 0;
  int32_t confcount = 0;
  int32_t acccount = 0;
  int32_t accrecs = 0;
  int32_t supsum = 0;
  int32_t supidxsum = 0;
};
void update_volume_calcruns(void* owner, mftcalcruns& out, mftsecruns& list, bool onlyselected,
                            const volparams* p, uint32_t maskbits);
int32_t mftruns_diffnumbers(const mftsecruns& list, const mftsortruns& s, int32_t& gaps);
// The selected fragments in the order of the mode (no left-over runs); empty when none.
mftsortruns mftruns_getselectedruns(void* owner, const mftsecruns& list, int32_t mode);
void mftruns_unmarknumbers(const mftsortruns& s, mftsecruns& list, bool onlyselected, bool merge);
void mftruns_unmarkintersections(const mftsortruns& s, mftsecruns& list, bool onlyselected);
void mftruns_unmarkfullduplicates(const mftsortruns& s, mftsecruns& list, bool onlyselected);

// The opened volume's parameters in the search's form.
void ntfsvol_to_volparamsex(const tntfs_volume& vol, volparams& p);
// Deselects the fragments (or clears their bits in the mask) that only copy records the opened
// volume's own $MFT holds, within the clusters [begin, end) of the $MFT (both 0: all of it).
// With whole, any fragment whose numbers lie inside an extent counts, wherever it lies.
void unselectmftdataruns(mftsecruns& list, const tntfs_volume& vol, bool whole, int64_t begin,
                         int64_t end, std::vector<uint8_t>* mask);
// The same over a list it leaves as it is: only the mask's bits change.
void unselectmftdataruns(const mftsecruns& list, const tntfs_volume& vol, bool whole,
                         int64_t begin, int64_t end, std::vector<uint8_t>& mask);

// ---- The offset index ----
struct TPopStatusRec;
void dlg_SortRuns(mftsecruns& list, int32_t from, bool recount, TPopStatusRec* progress);
int32_t mftruns_getloindx(const mftsecruns& list, int64_t position);
int32_t mftruns_getinsindx(const mftsecruns& list, int64_t position);
void mftruns_getindxs(const mftsecruns& list, int32_t& first, int32_t& end, int64_t position);
int64_t mftruns_hiofsbelow(const mftsecruns& list, uint32_t recsize, int32_t& cursor,
                           int64_t position);
int64_t mftruns_loofsabove(const mftsecruns& list, uint32_t recsize, int32_t& cursor,
                           int64_t position, int64_t def);

// ---- Extension-record lists ----
// Base records named by extension records, sorted by MFT number (compared signed) and then by
// sequence, each pair once.
constexpr size_t kExtRecsStep = 32;  // the list grows by this many pairs

inline bool extmftrecs_less(const mftextref& a, int32_t mft, uint16_t seq) {
  const int32_t am = int32_t(a.mftno);
  return am < mft || (am == mft && a.seqno < seq);
}
// The insertion index of (mft, seq) among the entries low..high (binary search).
inline size_t extmftrecs_getinsindx(const std::vector<mftextref>& list, size_t low, size_t high,
                                    int32_t mft, uint16_t seq) {
  high = std::min(high, list.size());
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (extmftrecs_less(list[mid], mft, seq)) low = mid + 1;
    else high = mid;
  }
  return low;
}
inline bool extmftrecs_found(const std::vector<mftextref>& list, int32_t mft, uint16_t seq) {
  const size_t i = extmftrecs_getinsindx(list, 0, list.size(), mft, seq);
  return i < list.size() && int32_t(list[i].mftno) == mft && list[i].seqno == seq;
}
// Inserts the pair in its place unless it is there already.
inline void extmftrecs_add(std::vector<mftextref>& list, int32_t mft, uint16_t seq) {
  const size_t i = extmftrecs_getinsindx(list, 0, list.size(), mft, seq);
  if (i < list.size() && int32_t(list[i].mftno) == mft && list[i].seqno == seq) return;
  if (list.size() == list.capacity()) list.reserve(list.size() + kExtRecsStep);
  list.insert(list.begin() + ptrdiff_t(i), mftextref{uint32_t(mft), seq});
}

}  // namespace vorn
