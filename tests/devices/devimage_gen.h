// Test helper: small VHD, VHDX and VMDK sparse images built byte by byte, for the cases that
// qemu-img cannot make (differencing VHD, VHDX with 4 KiB sectors or chosen block states,
// partial bitmaps, hand-set grain tables) and for damaged variants of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "foundation/u_crc32.h"

namespace vorn::test {

inline void putle(std::vector<uint8_t>& b, size_t off, uint64_t v, int n) {
  if (b.size() < off + n) b.resize(off + n);
  for (int i = 0; i < n; i++) b[off + i] = uint8_t(v >> (8 * i));
}
inline void putbe(std::vector<uint8_t>& b, size_t off, uint64_t v, int n) {
  if (b.size() < off + n) b.resize(off + n);
  for (int i = 0; i < n; i++) b[off + i] = uint8_t(v >> (8 * (n - 1 - i)));
}
inline void putbytes(std::vector<uint8_t>& b, size_t off, const void* p, size_t n) {
  if (b.size() < off + n) b.resize(off + n);
  std::memcpy(b.data() + off, p, n);
}

// One block of a dynamic VHD: its sector bitmap (bit i set: sector i is in the block) and data.
struct VhdBlock {
  std::vector<uint8_t> bitmap;
  std::vector<uint8_t> data;  // blocksize bytes
};

// A dynamic (or differencing) VHD: footer copy, dynamic header, table, blocks, footer.
inline std::vector<uint8_t> makevhd(uint64_t size, uint32_t blocksize, bool differencing,
                                    const std::map<uint32_t, VhdBlock>& blocks) {
  uint32_t nblocks = uint32_t((size + blocksize - 1) / blocksize);
  uint32_t spb = blocksize / 512;
  uint32_t bmsectors = (spb / 8 + 511) / 512;
  std::vector<uint8_t> foot(512);
  std::memcpy(foot.data(), "conectix", 8);
  putbe(foot, 8, 2, 4);
  putbe(foot, 12, 0x00010000, 4);
  putbe(foot, 16, 512, 8);
  std::memcpy(foot.data() + 28, "vorn", 4);
  std::memcpy(foot.data() + 36, "Wi2k", 4);
  putbe(foot, 40, size, 8);
  putbe(foot, 48, size, 8);
  putbe(foot, 56, size / 512 / (16 * 63), 2);
  foot[58] = 16;
  foot[59] = 63;
  putbe(foot, 60, differencing ? 4 : 3, 4);
  for (int i = 0; i < 16; i++) foot[68 + i] = uint8_t(0x11 * (i + 1));
  uint32_t sum = 0;
  for (uint8_t c : foot) sum += c;
  putbe(foot, 64, ~sum, 4);

  std::vector<uint8_t> hdr(1024);
  std::memcpy(hdr.data(), "cxsparse", 8);
  putbe(hdr, 8, UINT64_MAX, 8);
  putbe(hdr, 16, 1536, 8);
  putbe(hdr, 24, 0x00010000, 4);
  putbe(hdr, 28, nblocks, 4);
  putbe(hdr, 32, blocksize, 4);
  if (differencing) {
    for (int i = 0; i < 16; i++) hdr[40 + i] = uint8_t(0x22 * (i + 1));
    const char* name = "parent.vhd";
    for (size_t i = 0; name[i]; i++) putbe(hdr, 64 + 2 * i, uint8_t(name[i]), 2);
  }
  sum = 0;
  for (uint8_t c : hdr) sum += c;
  putbe(hdr, 36, ~sum, 4);

  std::vector<uint8_t> f;
  putbytes(f, 0, foot.data(), 512);
  putbytes(f, 512, hdr.data(), 1024);
  uint64_t tablebytes = (uint64_t(nblocks) * 4 + 511) / 512 * 512;
  for (uint32_t b = 0; b < nblocks; b++) putbe(f, 1536 + 4 * b, 0xFFFFFFFF, 4);
  f.resize(1536 + tablebytes);
  for (const auto& [b, blk] : blocks) {
    uint64_t at = f.size();
    putbe(f, 1536 + 4 * b, at / 512, 4);
    std::vector<uint8_t> bm(bmsectors * 512);
    std::memcpy(bm.data(), blk.bitmap.data(), std::min(bm.size(), blk.bitmap.size()));
    putbytes(f, at, bm.data(), bm.size());
    putbytes(f, at + bm.size(), blk.data.data(), blk.data.size());
  }
  putbytes(f, f.size(), foot.data(), 512);
  return f;
}

// One payload block of a VHDX: its state and, for states 6 and 7, its data; state 7 also a
// bitmap. A nonzero fileoffset is written even for states that carry no data.
struct VhdxBlock {
  uint8_t state = 6;
  std::vector<uint8_t> data;    // blocksize bytes
  std::vector<uint8_t> bitmap;  // state 7: sectors-per-block bits
  uint64_t fileoffset = 0;      // forced offset (MiB-aligned), 0: where the data is put
};

struct VhdxSpec {
  uint64_t size = 8 << 20;
  uint32_t sectorsize = 512;
  uint32_t blocksize = 1 << 20;
  bool hasparent = false;
  bool dirty = false;     // the current header names a log
  int badregions = 0;     // bit 0: first region table's checksum wrong, bit 1: the second's
  std::map<uint64_t, VhdxBlock> blocks;
};

inline std::vector<uint8_t> makevhdx(const VhdxSpec& s) {
  constexpr uint64_t M = 1 << 20, K = 1024;
  auto guid = [](const char* t, uint8_t* out) {
    auto hex = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    static const int at[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 16; i++) out[i] = uint8_t(hex(t[at[i]]) << 4 | hex(t[at[i] + 1]));
  };
  std::vector<uint8_t> f(3 * M);
  std::memcpy(f.data(), "vhdxfile", 8);
  for (int h = 0; h < 2; h++) {
    std::vector<uint8_t> hd(4096);
    std::memcpy(hd.data(), "head", 4);
    putle(hd, 8, h + 1, 8);
    if (s.dirty && h == 1) hd[48] = 0x5A;  // the current header (higher sequence) names a log
    putle(hd, 66, 1, 2);
    putle(hd, 68, M, 4);
    putle(hd, 72, M, 8);
    putle(hd, 4, crc32C(hd.data(), 4096), 4);
    putbytes(f, (64 + 64 * h) * K, hd.data(), 4096);
  }
  for (int r = 0; r < 2; r++) {
    std::vector<uint8_t> t(64 * K);
    std::memcpy(t.data(), "regi", 4);
    putle(t, 8, 2, 4);
    guid("2DC27766-F623-4200-9D64-115E9BFD4A08", t.data() + 16);
    putle(t, 32, 2 * M, 8);
    putle(t, 40, M, 4);
    putle(t, 44, 1, 4);
    guid("8B7CA206-4790-4B9A-B8FE-575F050F886E", t.data() + 48);
    putle(t, 64, M, 8);
    putle(t, 72, M, 4);
    putle(t, 76, 1, 4);
    uint32_t crc = crc32C(t.data(), ptrdiff_t(t.size()));
    putle(t, 4, (s.badregions >> r) & 1 ? crc ^ 1 : crc, 4);
    putbytes(f, (192 + 64 * r) * K, t.data(), t.size());
  }
  std::vector<uint8_t> m(64 * K + 32);
  std::memcpy(m.data(), "metadata", 8);
  putle(m, 10, 3, 2);
  const char* ids[3] = {"CAA16737-FA36-4D43-B3B6-33F0AA44E76B", "2FA54224-CD1B-4876-B211-5DBED83BF4B8",
                        "8141BF1D-A96F-4709-BA47-F233A8FAAB5F"};
  for (int i = 0; i < 3; i++) {
    guid(ids[i], m.data() + 32 + 32 * i);
    putle(m, 32 + 32 * i + 16, 64 * K + 8 * i, 4);
    putle(m, 32 + 32 * i + 20, i == 2 ? 4 : 8, 4);
  }
  putle(m, 64 * K, s.blocksize, 4);
  putle(m, 64 * K + 4, s.hasparent ? 2 : 0, 4);
  putle(m, 64 * K + 8, s.size, 8);
  putle(m, 64 * K + 16, s.sectorsize, 4);
  putbytes(f, M, m.data(), m.size());
  uint64_t spb = s.blocksize / s.sectorsize;
  uint64_t ratio = (uint64_t(1) << 23) * s.sectorsize / s.blocksize;
  std::map<uint64_t, std::vector<uint8_t>> bitmaps;  // chunk -> its sector bitmap
  for (const auto& [b, blk] : s.blocks) {
    uint64_t off = blk.fileoffset;
    if (blk.state == 6 || blk.state == 7 || (!off && !blk.data.empty())) {
      off = (f.size() + M - 1) / M * M;
      std::vector<uint8_t> d = blk.data;
      d.resize(s.blocksize);
      putbytes(f, off, d.data(), d.size());
    }
    putle(f, 2 * M + 8 * ((b / ratio) * (ratio + 1) + b % ratio), off | blk.state, 8);
    if (blk.state == 7) {
      auto& bm = bitmaps[b / ratio];
      bm.resize(M);
      std::memcpy(bm.data() + (b % ratio) * (spb / 8), blk.bitmap.data(),
                  std::min<size_t>(spb / 8, blk.bitmap.size()));
    }
  }
  for (const auto& [c, bm] : bitmaps) {
    uint64_t off = (f.size() + M - 1) / M * M;
    putbytes(f, off, bm.data(), bm.size());
    putle(f, 2 * M + 8 * ((c + 1) * (ratio + 1) - 1), off | 6, 8);
  }
  f.resize((f.size() + M - 1) / M * M);
  return f;
}

// A hosted ("KDMV") or ESX ("COWD") sparse extent; grains maps a grain number to its data
// (grainsize sectors) or, when empty, to a zero grain (entry 1). Tables come right after the
// directory; every table is allocated unless skiptables names it.
struct VmdkSpec {
  bool cowd = false;
  uint64_t capacity = 8192;  // sectors
  uint64_t grainsize = 128;  // sectors
  uint32_t flags = 3;
  std::map<uint64_t, std::vector<uint8_t>> grains;
  std::vector<uint64_t> skiptables;
  bool redundantdiffers = false;  // the primary directory points at garbage
};

inline std::vector<uint8_t> makevmdk(const VmdkSpec& s) {
  uint64_t per = s.cowd ? 4096 : 512;
  uint64_t spt = s.grainsize * per;
  uint64_t tables = (s.capacity + spt - 1) / spt;
  uint64_t gdsectors = (tables * 4 + 511) / 512;
  uint64_t tsectors = per * 4 / 512;
  std::vector<uint8_t> f(512);
  uint64_t rgd = 1, gd = 1 + gdsectors;
  uint64_t first = gd + gdsectors;
  if (s.cowd) {
    std::memcpy(f.data(), "COWD", 4);
    putle(f, 4, 1, 4);
    putle(f, 8, 3, 4);
    putle(f, 12, s.capacity, 4);
    putle(f, 16, s.grainsize, 4);
    putle(f, 20, gd, 4);
    putle(f, 24, tables, 4);
  } else {
    std::memcpy(f.data(), "KDMV", 4);
    putle(f, 4, 1, 4);
    putle(f, 8, s.flags, 4);
    putle(f, 12, s.capacity, 8);
    putle(f, 20, s.grainsize, 8);
    putle(f, 44, 512, 4);
    putle(f, 48, rgd, 8);
    putle(f, 56, gd, 8);
  }
  f.resize(first * 512 + tables * tsectors * 512);
  for (uint64_t t = 0; t < tables; t++) {
    bool skip = false;
    for (uint64_t k : s.skiptables) skip = skip || k == t;
    uint64_t tsec = skip ? 0 : first + t * tsectors;
    putle(f, rgd * 512 + 4 * t, tsec, 4);
    putle(f, gd * 512 + 4 * t, s.redundantdiffers ? 0x7FFFFFF0u : tsec, 4);
  }
  for (const auto& [g, data] : s.grains) {
    uint64_t t = g / per;
    uint64_t entry = 1;
    if (!data.empty()) {
      entry = f.size() / 512;
      std::vector<uint8_t> d = data;
      d.resize(s.grainsize * 512);
      putbytes(f, f.size(), d.data(), d.size());
    }
    putle(f, (first + t * tsectors) * 512 + 4 * (g % per), entry, 4);
  }
  return f;
}

}  // namespace vorn::test
