// A test striper: lays a known image out over the members of a RAID set of any kind, stripe and
// delay, as a controller of that layout would write it. Written from the layouts' definitions
// (where P, Q and the data of each row lie), not from vorn's mapping, so that the two check
// each other. Q parity is filled with noise: vorn never reads it.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace vorn::test {

struct StripeLayout {
  uint32_t kind = 0;    // 0 stripe, 1 mirror, 2 to 10 the parity layouts, 11 a custom table
  uint32_t members = 2;
  uint32_t stripe = 8;  // sectors
  uint32_t delay = 1;
  uint32_t bps = 512;
  // Kind 11: the forward table, rows times members cells (data block, -1 P, -2 Q).
  std::vector<int16_t> table;
};

// Where P, Q (-1 when none) and the data blocks of global row t lie.
struct RowPlan {
  int p = -1, q = -1;
  std::vector<int> data;  // members in the order of the row's data blocks
};

inline RowPlan rowplan(const StripeLayout& l, uint64_t t) {
  const int n = int(l.members);
  const uint64_t d = l.delay ? l.delay : 1;
  const int g = int((t / d) % uint64_t(n));
  RowPlan r;
  auto ascending = [&] {
    for (int m = 0; m < n; m++)
      if (m != r.p && m != r.q) r.data.push_back(m);
  };
  auto after = [&](int from, int count) {
    for (int i = 0; i < count; i++) r.data.push_back((from + i) % n);
  };
  auto back2 = [&] { return n - 1 - g > 0 ? n - 2 - g : n - 1; };
  switch (l.kind) {
    case 0: ascending(); break;
    case 2: r.p = n - 1; ascending(); break;
    case 3: r.p = g; ascending(); break;
    case 4: r.p = n - 1 - g; ascending(); break;
    case 5: r.p = n - 1 - g; after(r.p + 1, n - 1); break;
    case 6: r.p = g; after(r.p + 1, n - 1); break;
    case 7: r.p = g; r.q = (g + 1) % n; ascending(); break;
    case 8: r.p = back2(); r.q = (r.p + 1) % n; ascending(); break;
    case 9: r.p = back2(); r.q = (r.p + 1) % n; after(r.p + 2, n - 2); break;
    case 10: r.p = g; r.q = (g + 1) % n; after(r.p + 2, n - 2); break;
    default: break;
  }
  return r;
}

// The members of a set that holds src from its first sector. The members are as long as the
// rows src needs (the last one padded with zeros); extra sectors of tail are appended to each.
inline std::vector<std::vector<uint8_t>> stripe(const StripeLayout& l, const std::vector<uint8_t>& src,
                                                uint64_t tail = 0, uint32_t seed = 7) {
  const uint64_t n = l.members, block = uint64_t(l.stripe) * l.bps;
  std::mt19937 noise(seed);
  std::vector<std::vector<uint8_t>> out(n);
  if (l.kind == 1) {
    for (auto& m : out) m = src;
    for (auto& m : out) m.resize(m.size() + tail * l.bps);
    return out;
  }
  const uint64_t blocks = (src.size() + block - 1) / block;
  auto blockat = [&](uint64_t b, uint8_t* dst) {
    std::memset(dst, 0, block);
    if (b * block < src.size())
      std::memcpy(dst, src.data() + b * block, std::min<uint64_t>(block, src.size() - b * block));
  };
  uint64_t rows = 0;
  std::vector<uint8_t> buf(block);
  if (l.kind == 11) {
    const uint64_t cells = l.table.size(), rowspercycle = cells / n;
    int16_t top = -1;
    for (int16_t w : l.table) top = std::max(top, w);
    const uint64_t perc = uint64_t(top + 1);
    const uint64_t cycles = (blocks + perc - 1) / perc;
    rows = cycles * rowspercycle;
    for (auto& m : out) m.assign(rows * block, 0);
    for (uint64_t t = 0; t < rows; t++) {
      const uint64_t k = t / rowspercycle, rr = t % rowspercycle;
      std::vector<uint8_t> par(block, 0);
      int pm = -1;
      for (uint64_t m = 0; m < n; m++) {
        const int16_t w = l.table[rr * n + m];
        uint8_t* dst = out[m].data() + t * block;
        if (w >= 0) {
          blockat(k * perc + uint64_t(w), dst);
          for (uint64_t i = 0; i < block; i++) par[i] ^= dst[i];
        } else if (w == -1) {
          pm = int(m);
        } else {
          for (uint64_t i = 0; i < block; i++) dst[i] = uint8_t(noise());
        }
      }
      if (pm >= 0) std::memcpy(out[size_t(pm)].data() + t * block, par.data(), block);
    }
  } else {
    const uint64_t perrow = rowplan(l, 0).data.size();
    rows = (blocks + perrow - 1) / perrow;
    for (auto& m : out) m.assign(rows * block, 0);
    uint64_t b = 0;
    for (uint64_t t = 0; t < rows; t++) {
      RowPlan plan = rowplan(l, t);
      std::vector<uint8_t> par(block, 0);
      for (int m : plan.data) {
        uint8_t* dst = out[size_t(m)].data() + t * block;
        blockat(b++, dst);
        for (uint64_t i = 0; i < block; i++) par[i] ^= dst[i];
      }
      if (plan.p >= 0) std::memcpy(out[size_t(plan.p)].data() + t * block, par.data(), block);
      if (plan.q >= 0)
        for (uint64_t i = 0; i < block; i++) out[size_t(plan.q)][t * block + i] = uint8_t(noise());
    }
  }
  for (auto& m : out) m.resize(m.size() + tail * l.bps);
  return out;
}

}  // namespace vorn::test
