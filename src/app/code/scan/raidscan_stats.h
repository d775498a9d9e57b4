// The RAID calculation's block statistics: the byte distribution of a sample block (with the run
// of NTFS FILE records it may hold), the distances between distributions, keys compared without
// dividing, the per-mille score, the sorted top lists and the mean figure.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vorn {

struct blkdistr {
  uint8_t unusable = 0;    // close to uniform (the block looks random) or of one byte value
  uint8_t runbroken = 0;   // its FILE records do not form one unbroken run
  int32_t firstrecord = -1;
  uint16_t recordsectors = 0;
  uint16_t firstrecordsector = 0;
  // Running counts: running[i] is the number of bytes of values 0..i (a block holds at most
  // 65,535 bytes). The distances use only these sums, so their bins compare independently.
  std::array<uint16_t, 256> running{};
};

// Counts the block's bytes (at most 65,535 bytes) and, with the NTFS test and blocks of at least
// 1,024 bytes, finds its first FILE record and checks the run after it; returns unusable.
uint8_t raidscan_blkdistr(std::span<const uint8_t> block, bool ntfstest, blkdistr& d);
// The largest difference of the running sums of two distributions.
uint32_t blkdistr_diff(const blkdistr& a, const blkdistr& b);
// The largest difference of the running sum from block size x (i + 1) / 255.
uint32_t blkdistr_unifdiff(uint32_t blocksize, const blkdistr& d);

// A configuration's key: the difference sum over the pairs compared.
struct raidscan_key {
  int64_t sum = 0, pairs = 0;
};
// -1, 0, 1 as a's mean distance is below, equal to or above b's (128-bit cross products; keys
// without pairs count as the worst).
int raidscan_keycmp(const raidscan_key& a, const raidscan_key& b);
// 1000 x reference mean / key mean, rounded down, capped at 1000; 0 without pairs; 1000 for a
// key whose sum is 0.
int32_t entropy_perc(const raidscan_key& reference, const raidscan_key& key);

// A top list of the capacity lowest keys, ascending, equal keys after the ones before them; a
// full list counts ties with its last entry.
struct raidscan_toplist {
  int32_t capacity = 0, listed = 0, ties = 0;
  std::array<int32_t, 64> index{};
  std::array<raidscan_key, 64> key{};
};
void entropy_insindx(raidscan_toplist& list, const raidscan_key& key, int32_t config);

// The mean figure in thousandths: 1000 x sum / (pairs x block size), rounded as the window
// shows it; 0 without pairs.
int32_t raidscan_meanfigure(const raidscan_key& key, uint32_t blocksize);

}  // namespace vorn
