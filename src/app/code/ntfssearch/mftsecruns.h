// The MFT-fragment list of the NTFS search: pieces of a master file table found on a device
// (fragments with their first MFT number and record size) and short runs of records found
// elsewhere. The NTFS volume manager keeps one and resolves tree items whose records come from
// a fragment through it. Header-only, so that the NTFS engine below the search can name it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

// An extension record a fragment's base records name.
struct mftextref {
  uint32_t mftno = 0;
  uint16_t seqno = 0;
};

struct mftsecfrag {
  int64_t pos = 0;         // device byte position of the fragment's first record
  int64_t firstmft = -1;   // MFT number of its first record; -1 not known
  uint32_t records = 0;
  std::vector<mftextref> ext;
  uint32_t recsize = 0;
  uint32_t clustersize = 0;
  uint8_t selected = 0;
};

struct mftshortrun {
  int64_t pos = 0;
  uint32_t records = 0;
  uint32_t recsize = 0;
};

constexpr uint32_t kMftRunsReadShort = 0x10;  // read every short run

struct mftsecruns {
  std::vector<mftsecfrag> frags;
  std::vector<mftshortrun> shortruns;
  std::vector<int32_t> shortorder;  // short-run indexes sorted by disk position
  uint32_t flags = 0;
};

// Rebuilds the index of the short runs in disk order (equal positions keep their list order).
inline void mftsecruns_sortshortruns(mftsecruns& list) {
  list.shortorder.resize(list.shortruns.size());
  for (size_t j = 0; j < list.shortorder.size(); j++) list.shortorder[j] = int32_t(j);
  std::stable_sort(list.shortorder.begin(), list.shortorder.end(), [&](int32_t a, int32_t b) {
    return list.shortruns[size_t(a)].pos < list.shortruns[size_t(b)].pos;
  });
}

inline void clear_mftsecruns(mftsecruns& list) { list = mftsecruns{}; }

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
