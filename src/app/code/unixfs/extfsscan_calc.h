// The ext module's volume-start calculation: the directory blocks paired once for every table,
// and the searches stored by table shape (extfsscan_calc.cpp). Used by the module's own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "unixfs/extfsscan.h"

namespace vorn {

// A table's anchor (one of its first directories) and the directory checked with it pin a
// start only where two directory blocks lie dp bytes apart with "." numbers dn apart; dn and dp
// are what the two elements' slots and blocks differ by at the block size tried. Pairing the
// directory blocks whose "." numbers lie close once, by those differences, gives each table its
// anchors' candidate blocks without walking every directory block for every table.
struct extfs_dirpairs {
  struct key {
    int64_t dn = 0, dp = 0;
    bool operator==(const key& o) const { return dn == o.dn && dp == o.dp; }
  };
  struct keyhash {
    size_t operator()(const key& k) const {
      return size_t(uint64_t(k.dn) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.dp) * 0xC2B2AE3D27D4EB4Full);
    }
  };
  // What it was built for, and a number no other building had.
  size_t dirs = 0, tables = 0, extents = 0;
  uint64_t serial = nextserial();
  // The "." number of the first directory block at a position, the depth of the first extent
  // node at a position: what the tasks look up for every element of every pair they count.
  std::unordered_map<int64_t, uint32_t> dotat;
  std::unordered_map<int64_t, uint16_t> depthat;
  // The differences the tables ask for with a "." distance of at most width; others are walked
  // the plain way.
  std::unordered_set<key, keyhash> wanted;
  int64_t width = -1;
  // Per difference: the directory blocks (their places in the position index, ascending) that
  // have the other block of the pair.
  std::unordered_map<key, std::vector<int32_t>, keyhash> lists;
  std::vector<int32_t> bydot;     // places in the position index by "." number
  std::vector<uint8_t> firstat;   // the place is the first of its position
  size_t next = 0;                // the next place to pair
  bool sorted = false, ready = false;
  // Lowest and highest position and "." number of the directory blocks (set with sorted).
  int64_t lowpos = 0, highpos = -1, lowdot = 0, highdot = -1;
  // Every position holds one directory block and none lies below 0 (set with sorted): a table's
  // pairs are then one per block at its first directory's place, see extfs_blocktask.
  bool unique = false;
  // Per difference the list as a bit per place of the position index, made when first asked
  // for (up to kBitWordsMax words in all; past that a task keeps its own).
  std::unordered_map<key, std::vector<uint64_t>, keyhash> bitsets;
  size_t bitwords = 0;

  // A table's search depends on its elements only through their distances from its first
  // directory (and on the bounds a pair is held to): tables of the same shape find the same
  // pairs moved by that directory's place. The pairs a finished search kept, in its order, by
  // the shape's key; x and y are the start and inode base plus the first directory's block
  // (times the block size) and slot.
  struct shapepair {
    int64_t x = 0, y = 0;
    uint32_t clustersize = 0, count = 0;
  };
  struct shapehash {
    size_t operator()(const std::vector<int64_t>& k) const {
      uint64_t h = k.size();
      for (int64_t v : k) h = (h ^ uint64_t(v)) * 0x100000001B3ull + (h >> 29);
      return size_t(h);
    }
  };
  std::unordered_map<std::vector<int64_t>, std::vector<shapepair>, shapehash> shapes;
  uint64_t shapehits = 0;

  static constexpr size_t kPairsPerDir = 32;
  static constexpr uint32_t kSlice = 4096;
  static constexpr size_t kBitWordsMax = size_t(1) << 22;

  static uint64_t nextserial() {
    static std::atomic<uint64_t> n{0};
    return ++n;
  }

  // The anchors and checked elements of a table, as the table task takes them.
  static void anchorpairs(const extfsscan_itable& t,
                          const std::function<void(int32_t, int32_t)>& f);
  // One slice of the building; true when ready.
  bool step(const textfsscan_module& m, uint32_t& units);
  // Whether the difference's list is complete (paired within the width).
  bool listed(const key& k) const {
    return ready && (k.dn != 0 || k.dp != 0) && (k.dn < 0 ? -k.dn : k.dn) <= width &&
           wanted.count(k);
  }
  // The list of a listed difference as bits (into own when the cache is full); units counts
  // the words made.
  const uint64_t* bits(const key& k, std::vector<uint64_t>& own, uint32_t& units);
};

}  // namespace vorn
