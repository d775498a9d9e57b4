// The ReFS tree reconstruction's pieces that stand on their own: the container-band fragments
// gathered from container-table leaves (the volume's own and those a scan found) and the band
// table chosen from them, and the set that keeps a file found twice in one directory from being
// listed twice.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <vector>

#include "unixfs/refsdrv_node.h"

namespace vorn {

constexpr uint32_t kRefsBandUnknown = 0xFFFFFFFF;
// The most entries a band table may hold.
constexpr int64_t kRefsBandTableMax = 0x1FFFC000;
// Rows of one container-table leaf looked at, at most.
constexpr int32_t kRefsBandRowsMax = 2048;

// The bands of one container-table leaf: per row the band's first cluster shifted right by the
// shift, or unknown.
struct refs_cbandfrag {
  std::vector<uint32_t> values;
  int64_t firstband = 0;
  int64_t end = 0;  // the largest end among the fragments sorted before it (own: itself too)
  int32_t unknown = 0;
  uint8_t shift = 0;
  bool own = false;  // from the volume's own container table
  uint32_t votes = 1;
  int64_t page = 0;
  int64_t devofs = -1;
  int64_t count() const { return int64_t(values.size()); }
};

// Turns a leaf's rows into a fragment; false when no row is known or more than a third of its
// rows are unknown.
bool refs_cbandfrag_fromnode(const refs_node& node, bool own, refs_cbandfrag& f);

class refs_cbandfrags {
 public:
  // The sorted place of (shift, first band): the first entry not below it.
  int32_t cbandpage_insindx(int64_t firstband, uint8_t shift) const;
  // Merges a fragment: a copy of a known one votes for it, a better copy replaces it, one whose
  // bands the fragments before it already reach is dropped. True when it was kept.
  bool add(refs_cbandfrag f);
  // The shift the volume's own fragments cover best and the end of its coverage over all.
  bool thebest(uint8_t& shift, int64_t& end) const;
  // The band table of a shift up to end (at most limit entries): entries set by the volume's
  // own fragments win over found ones below them. dropped counts rows at or beyond the limit.
  std::vector<uint32_t> build(uint8_t shift, int64_t end, int64_t limit, int64_t& dropped) const;
  bool empty() const { return frags.empty(); }

  std::vector<refs_cbandfrag> frags;
  std::vector<int32_t> index;  // by shift, then first band
};

// The band table's limit: clusters from the volume start to the device's end shifted right, + 2,
// doubled when below the end, then cut to the end and to kRefsBandTableMax.
int64_t refs_cbandlimit(int64_t clusters, uint8_t shift, int64_t end);

// The files seen in one directory: second size, data location, file size and the value at 8 of
// their standard information, in order.
class refs_fentryset {
 public:
  using key = std::array<int64_t, 4>;
  // Restarts for another directory table.
  void reset(int64_t tableid);
  int64_t tableid() const { return tableid_; }
  // True when the file is new (it is then entered); false for a duplicate.
  bool fentry_toprocess(const key& k);

 private:
  int64_t tableid_ = -1;
  std::set<key> keys_;  // a set: one directory may hold millions of files
};

}  // namespace vorn
