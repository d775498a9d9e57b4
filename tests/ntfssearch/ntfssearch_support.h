// Small builders of fragments and start tables for the NTFS search's tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ntfssearch/mftsecruns.h"

namespace vorn::test {

// A start table holding these (value, count) pairs, given from the largest count down; source 7
// (no $MFT evidence) unless given.
inline altvaluesarr starttable(std::vector<std::pair<int64_t, int32_t>> values,
                               int32_t source = 7) {
  altvaluesarr t = allocaltvaluesarr(64);
  for (auto [v, n] : values) t.entries.push_back(altvalue{v, 0, source, n, 0, 0});
  return t;
}

struct fragspec {
  int64_t ofs = 0;
  int32_t file = -1;
  int32_t len = 16;
  uint32_t FILE = 1024;
  uint32_t CLUS = 4096;
  std::vector<std::pair<int64_t, int32_t>> starts = {};  // empty: no table
  int64_t maxclus = -1;
};

inline mftsecfrag fragment(const fragspec& s) {
  mftsecfrag f;
  f.ofs = s.ofs;
  f.file = s.file;
  f.len = s.len;
  f.FILE = s.FILE;
  f.CLUS = s.CLUS;
  f.maxclus = s.maxclus;
  if (!s.starts.empty()) f.starts = starttable(s.starts);
  return f;
}

}  // namespace vorn::test
