// The cluster map's run table: every run of every mapped file as a packed 18-byte record
// (start cluster, length in clusters, owner; each a signed 48-bit number) in insertion order,
// and an index of run numbers sorted by start cluster, equal starts in insertion order. Runs may
// overlap (two files claiming the same clusters).
//
// Two ways to fill it: `_InsertRun` keeps the index sorted after every run (one run at a time);
// a builder that adds many runs appends them with `AppendRun` and sorts the index once with
// `SortIndex`. Lookups expect a sorted index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn {

constexpr int32_t kRunsArrayGrowth = 65536;
constexpr uint32_t kRunRecSize = 18;
constexpr int64_t kInt48Max = (int64_t(1) << 47) - 1;
// Whether a run of length clusters at start can be stored as it is: both values and its end
// within the table's signed 48-bit numbers (a longer value would be cut and name other clusters).
constexpr bool runfitstable(int64_t start, int64_t length) {
  return start >= 0 && length > 0 && start <= kInt48Max && length <= kInt48Max - start;
}

// One record: start at bytes 0-5, length at 6-11, owner at 12-17, little-endian 48-bit values.
constexpr uint32_t kRunOffStart = 0, kRunOffLength = 6, kRunOffOwner = 12;
// A signed 48-bit little-endian value (written out so that the compiler reads it with two loads;
// inline, since the map's drawing reads runs cell after cell).
inline int64_t rget48(const uint8_t* p) {
  const uint64_t u = uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 |
                     uint64_t(p[3]) << 24 | uint64_t(p[4]) << 32 | uint64_t(p[5]) << 40;
  return int64_t(u << 16) >> 16;  // sign extension from bit 47
}
void rsetvals(uint8_t* record, int64_t owner, int64_t length, int64_t start);
inline int64_t rgetvals(const uint8_t* record, int64_t& length, int64_t& owner) {
  length = rget48(record + kRunOffLength);
  owner = rget48(record + kRunOffOwner);
  return rget48(record + kRunOffStart);
}

class TRunsArray {
 public:
  // Room for 65,536 runs; check valid() (false when the memory could not be had).
  TRunsArray();
  TRunsArray(const TRunsArray&) = delete;
  TRunsArray& operator=(const TRunsArray&) = delete;
  virtual ~TRunsArray() = default;  // Done

  bool valid() const { return capacity > 0; }

  // Writes run n when n is not above the count and below the capacity.
  void setvals(int32_t run, int64_t owner, int64_t length, int64_t start);
  // which: 0 start, 1 length, 2 owner.
  int64_t GetVal(int32_t run, int32_t which) const {
    if (run < 0 || run >= capacity) return 0;
    return rget48(rec(run) + (which == 0 ? kRunOffStart : which == 1 ? kRunOffLength : kRunOffOwner));
  }
  int64_t GetVals(int32_t run, int64_t& length, int64_t& owner) const {
    length = owner = 0;
    if (run < 0 || run >= capacity) return 0;
    return rgetvals(rec(run), length, owner);
  }
  // The run number at a sorted position; 0 past the count.
  int32_t GetRunno(int32_t position) const {
    return position >= 0 && position < count ? index_[size_t(position)] : 0;
  }
  // start + length - 1 of the run with the highest start; 0 for an empty table.
  int64_t GetLastAlloc() const;
  // The first sorted position whose run starts after start.
  int32_t GetInsIndex(int64_t start) const;
  // Inserts a run at its sorted place; its run number, -1 when the table could not grow.
  int32_t _InsertRun(int64_t owner, int64_t length, int64_t start);
  // Appends a run at the end of the index, unsorted; its run number or -1.
  int32_t AppendRun(int64_t owner, int64_t length, int64_t start);
  // Sorts the index by start cluster once, keeping insertion order among equal starts.
  void SortIndex();

  // The sorted position of the run holding cluster, with its values, or -1 (see the .cpp).
  int32_t SearchRunIndex(int64_t cluster, int32_t& run, int64_t& start, int64_t& length,
                         int64_t& owner, int64_t& hit) const;
  // Walks the map from position (negative: search for cluster). True when the run at the
  // position holds the cluster; otherwise start and length describe the gap before the run.
  // nextstart (when not nil) becomes the start of the next run after the cluster.
  bool ClusterToRun(int32_t& position, int64_t cluster, int64_t& start, int64_t& length,
                    int64_t& owner, int64_t* nextstart) const;

  int32_t count = 0;
  int32_t capacity = 0;

 private:
  bool grow();
  const uint8_t* rec(int32_t run) const { return data_.data() + size_t(run) * kRunRecSize; }

  int64_t endat(int32_t position) const;
  // Recomputes the highest ends from a sorted position on (only while runs overlap).
  void updatemaxend(int32_t from);
  // After a run came to a sorted position: notes the first overlap and keeps the ends.
  void noteinserted(int32_t position);

  std::vector<int32_t> index_;  // capacity entries, count used
  std::vector<uint8_t> data_;   // capacity records
  // Only once two runs overlap (a damaged volume): maxend_[p] is the highest end (start +
  // length) of the runs at sorted positions 0..p, so that a search also finds a long run that
  // starts before shorter ones.
  bool overlaps_ = false;
  std::vector<int64_t> maxend_;
};

}  // namespace vorn
