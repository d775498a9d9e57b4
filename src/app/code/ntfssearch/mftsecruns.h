// The MFT-fragment list of the NTFS search: pieces of a master file table found on a device
// (fragments with their first MFT number and record size) and short runs of records found
// elsewhere. The NTFS volume manager keeps one and resolves tree items whose records come from
// a fragment through it. Header-only, so that the NTFS engine below the search can name it.
#pragma once

#include <algorithm>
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

}  // namespace vorn
