// The RAID calculation's block statistics.
#include "scan/raidscan_stats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/bytes.h"
#include "ntfs/ntfsrec.h"

namespace vorn {

namespace {

constexpr uint32_t kSector = 512;

bool isfile(std::span<const uint8_t> s) { return s.size() >= 48 && std::memcmp(s.data(), "FILE", 4) == 0; }

}  // namespace

uint8_t raidscan_blkdistr(std::span<const uint8_t> block, bool ntfstest, blkdistr& d) {
  d = blkdistr{};
  const std::span<const uint8_t> b = block.first(std::min<size_t>(block.size(), 65535));
  // Four partial counts: runs of one byte value (zeros, spaces) do not wait on one counter.
  std::array<std::array<uint16_t, 256>, 4> part{};
  const size_t n = b.size(), whole = n & ~size_t(3);
  for (size_t i = 0; i < whole; i += 4) {
    part[0][b[i]]++;
    part[1][b[i + 1]]++;
    part[2][b[i + 2]]++;
    part[3][b[i + 3]]++;
  }
  for (size_t i = whole; i < n; i++) part[0][b[i]]++;
  uint16_t sum = 0;
  bool onevalue = false;
  for (size_t v = 0; v < 256; v++) {
    const uint32_t count = uint32_t(part[0][v]) + part[1][v] + part[2][v] + part[3][v];
    onevalue = onevalue || (n > 0 && count == n);
    sum = uint16_t(sum + count);
    d.running[v] = sum;
  }
  if (ntfstest && b.size() >= 1024) {
    const size_t sectors = b.size() / kSector;
    for (size_t s = 0; s < sectors; s++) {
      const std::span<const uint8_t> sec = b.subspan(s * kSector, kSector);
      if (!isfile(sec) || bytes::le16(sec, 4) < 48) continue;
      const uint32_t rs = ntfs_recsize(b.subspan(s * kSector), 0) / kSector;
      if (rs == 0 || rs > UINT16_MAX) continue;
      d.firstrecord = int32_t(bytes::le32(sec, 44) & 0x7FFFFFFF);
      d.recordsectors = uint16_t(rs);
      d.firstrecordsector = uint16_t(s);
      d.unusable = 0;
      // The run after it: each next record where the count says, with the next number.
      for (size_t r = s + rs, k = 1; r < sectors; r += rs, k++) {
        const std::span<const uint8_t> next = b.subspan(r * kSector, kSector);
        if (!isfile(next) || bytes::le32(next, 44) != uint32_t(d.firstrecord) + k) {
          d.runbroken = 1;
          break;
        }
      }
      return 0;
    }
  }
  // A block of one byte value (zeros of free space, a fill) matches every other such block in
  // any layout: its pairs say nothing of which block follows it, so it is not compared, like a
  // block of random bytes. Counted as pairs, they let a candidate with few pairs score 1000 from
  // the free space between the data.
  d.unusable = onevalue || blkdistr_unifdiff(uint32_t(b.size()), d) <= b.size() / 8 ? 1 : 0;
  return d.unusable;
}

uint32_t blkdistr_diff(const blkdistr& a, const blkdistr& b) {
  // The largest difference of the running counts; bins where both blocks have no byte leave
  // the difference as it was, so comparing every bin gives the same largest one.
  uint16_t worst = 0;
  for (size_t i = 0; i < 256; i++) {
    const uint16_t x = a.running[i], y = b.running[i];
    worst = std::max(worst, uint16_t(std::max(x, y) - std::min(x, y)));
  }
  return worst;
}

uint32_t blkdistr_unifdiff(uint32_t blocksize, const blkdistr& d) {
  // The uniform running counts block size x (i + 1) / 255, kept for the last block size (every
  // sample block of a pass has the same size); held in 32 bits, which blocks of at most 65,535
  // bytes never exceed.
  thread_local uint32_t size = UINT32_MAX;
  thread_local std::array<int32_t, 256> uniform{};
  if (size != blocksize) {
    for (size_t i = 0; i < 256; i++)
      uniform[i] = int32_t(std::min<int64_t>(int64_t(blocksize) * int64_t(i + 1) / 255, INT32_MAX));
    size = blocksize;
  }
  int32_t worst = 0;
  for (size_t i = 0; i < 256; i++) {
    const int32_t x = d.running[i], y = uniform[i];
    worst = std::max(worst, x > y ? x - y : y - x);
  }
  return uint32_t(worst);
}

int raidscan_keycmp(const raidscan_key& a, const raidscan_key& b) {
  if (a.pairs <= 0 || b.pairs <= 0) return (a.pairs > 0) == (b.pairs > 0) ? 0 : a.pairs > 0 ? -1 : 1;
  const __int128 l = __int128(a.sum) * b.pairs, r = __int128(b.sum) * a.pairs;
  return l < r ? -1 : l > r ? 1 : 0;
}

int32_t entropy_perc(const raidscan_key& reference, const raidscan_key& key) {
  if (reference.pairs <= 0 || key.pairs <= 0) return 0;
  if (key.sum == 0) return 1000;
  const __int128 n = __int128(1000) * reference.sum * key.pairs;
  const __int128 d = __int128(reference.pairs) * key.sum;
  if (d <= 0) return 0;
  return int32_t(std::min<__int128>(n / d, 1000));
}

void entropy_insindx(raidscan_toplist& list, const raidscan_key& key, int32_t config) {
  const int32_t cap = std::clamp(list.capacity, 0, 64);
  if (cap == 0) return;
  if (list.listed == cap) {
    const int c = raidscan_keycmp(key, list.key[size_t(cap - 1)]);
    if (c > 0) return;
    if (c == 0) {
      list.ties++;
      return;
    }
    list.ties = cap >= 2 && raidscan_keycmp(list.key[size_t(cap - 1)], list.key[size_t(cap - 2)]) == 0
                    ? list.ties + 1
                    : 0;
    list.listed--;
  }
  int32_t at = list.listed;
  while (at > 0 && raidscan_keycmp(key, list.key[size_t(at - 1)]) < 0) {
    list.key[size_t(at)] = list.key[size_t(at - 1)];
    list.index[size_t(at)] = list.index[size_t(at - 1)];
    at--;
  }
  list.key[size_t(at)] = key;
  list.index[size_t(at)] = config;
  list.listed++;
}

int32_t raidscan_meanfigure(const raidscan_key& key, uint32_t blocksize) {
  if (key.pairs <= 0 || blocksize == 0 || key.sum < 0) return 0;
  const __int128 num = __int128(1000) * key.sum, div = __int128(key.pairs) * blocksize;
  __int128 q = num / div;
  const __int128 rem = num % div;
  if (2 * rem >= div || (q > 0 && rem != 0)) q++;
  return int32_t(std::min<__int128>(q, INT32_MAX));
}

}  // namespace vorn
