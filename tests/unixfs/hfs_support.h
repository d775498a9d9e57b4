// Test helpers of the HFS+ support: the real images of tests/fixtures/hfs.sh with their
// manifest, the HFS+ volume made by another system's formatter, hand-made nodes, and the Sleuth
// Kit commands used as oracles. Devices over bytes come from the ext helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ext_support.h"
#include "foundation/bytes.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsdrv_disk.h"
#include "unixfs/hfsvol.h"
#include "imagedevice.h"

namespace vorn::test {

// The folder of the images (built once per build folder), or empty with the reason in why.
inline std::string hfsimages(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    int status = 0;
    std::string log = capture(std::string(VORN_TEST_FIXTURES) + "/hfs.sh " + VORN_HFS_IMAGES +
                                  " 2>&1",
                              &status);
    if (status == 0)
      dir = VORN_HFS_IMAGES;
    else
      reason = "tests/fixtures/hfs.sh: " + (status == 77 ? log : "failed: " + log);
  }
  why = reason;
  return dir;
}

// The image made by the other system's formatter (read-only), empty when it is not there.
inline std::string externalhfs() {
  const std::string p = std::string(VORN_SHARED_FIXTURES) + "/external/hfsplus.raw";
  return std::ifstream(p).good() ? p : std::string();
}

struct hfsimage {
  std::string path;
  int64_t start = 0;
};

// Every image: the fixtures (their starts from the manifest) and the external one.
struct hfsfork {
  std::string image;
  int64_t start = 0;
  std::string path;
  uint32_t cnid = 0;
  bool rsrc = false;
  uint64_t size = 0;
  std::string sha256;
};

// name: hfs-ovf.tsv lists the volume whose special files continue in the extents-overflow tree.
inline std::vector<hfsfork> hfsmanifest(const std::string& dir,
                                        const std::string& name = "hfs-manifest.tsv") {
  std::vector<hfsfork> out;
  std::ifstream in(dir + "/" + name);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() < 7) continue;
    out.push_back({dir + "/" + f[0], std::stoll(f[1]), f[2], uint32_t(std::stoul(f[3])),
                   f[4] == "rsrc", std::stoull(f[5]), f[6]});
  }
  return out;
}

inline std::vector<hfsimage> hfsimagelist(const std::string& dir) {
  std::vector<hfsimage> out;
  for (const hfsfork& f : hfsmanifest(dir)) {
    bool known = false;
    for (const hfsimage& i : out) known |= i.path == f.image;
    if (!known) out.push_back({f.image, f.start});
  }
  if (!externalhfs().empty()) out.push_back({externalhfs(), 0});
  return out;
}

// Skips the test when the images or the oracles cannot be had.
#define HFS_IMAGES_OR_SKIP(dir, ...)                                                     \
  std::string dir;                                                                       \
  {                                                                                      \
    for (const char* tool : std::initializer_list<const char*>{__VA_ARGS__})             \
      if (!::vorn::test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";    \
    std::string why_;                                                                    \
    dir = ::vorn::test::hfsimages(why_);                                                 \
    if (dir.empty()) GTEST_SKIP() << why_;                                               \
  }

// The image file as a device of the image layer (with a geometry, as the application opens it).
inline ExtDevice imagefiledevice(const std::string& path) {
  return ExtDevice(test::openimagedevice(path));
}

// icat of an inode address ("16", "19-4353") of the volume at start.
inline std::string icat(const hfsimage& img, const std::string& addr) {
  return capture("icat -f hfs -o " + std::to_string(img.start / 512) + " " + quote(img.path) +
                 " " + addr + " 2>/dev/null");
}

// The parameter record of the volume at start, from its header at start + 1,024; tested (its
// catalog node size and label found) when a device is given.
inline hfs_initparams hfsparams(std::span<const uint8_t> image, int64_t start,
                                device* dev = nullptr) {
  hfs_initparams p{};
  auto h = image.subspan(size_t(start) + 1024, 512);
  hfs_setinitparams(h, kLeOk, start, 0, kTestGood, kTestNone, p);
  if (dev) {
    bool aborted = false;
    testtype grade;
    hfs_initparams_testfs(dev, p, aborted, 0, nullptr, grade);
  }
  return p;
}

// UTF-16 text as UTF-8.
inline std::string utf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// ---- Hand-made nodes ----

// A node of size bytes: descriptor, the records in order and the offset table (with the
// free-space offset).
inline std::vector<uint8_t> makenode(uint32_t size, int8_t kind, uint8_t height,
                                     const std::vector<std::vector<uint8_t>>& records,
                                     uint32_t flink = 0, uint32_t blink = 0) {
  std::vector<uint8_t> n(size, 0);
  bytes::putbe32(n, 0, flink);
  bytes::putbe32(n, 4, blink);
  n[8] = uint8_t(kind);
  n[9] = height;
  bytes::putbe16(n, 10, uint16_t(records.size()));
  uint32_t off = 14;
  for (size_t i = 0; i < records.size(); i++) {
    bytes::putbe16(n, size - 2 * (i + 1), uint16_t(off));
    std::copy(records[i].begin(), records[i].end(), n.begin() + off);
    off += uint32_t(records[i].size());
  }
  bytes::putbe16(n, size - 2 * (records.size() + 1), uint16_t(off));
  return n;
}

inline void append16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
inline void append32(std::vector<uint8_t>& v, uint32_t x) {
  append16(v, uint16_t(x >> 16));
  append16(v, uint16_t(x));
}

// A catalog key (parent, name).
inline std::vector<uint8_t> catkey(uint32_t parent, const std::u16string& name) {
  std::vector<uint8_t> k;
  append16(k, uint16_t(6 + 2 * name.size()));
  append32(k, parent);
  append16(k, uint16_t(name.size()));
  for (char16_t c : name) append16(k, c);
  return k;
}

// A thread record (type 3 or 4) naming its parent and name, after its key (cnid, "").
inline std::vector<uint8_t> threadrec(uint32_t cnid, int16_t type, uint32_t parent,
                                      const std::u16string& name) {
  std::vector<uint8_t> r = catkey(cnid, u"");
  append16(r, uint16_t(type));
  append16(r, 0);
  append32(r, parent);
  append16(r, uint16_t(name.size()));
  for (char16_t c : name) append16(r, c);
  return r;
}

// A folder record (88 bytes) or a file record (248 bytes, data fork of one extent) after its
// key.
inline std::vector<uint8_t> catrec(uint32_t parent, const std::u16string& name, int16_t type,
                                   uint32_t id, uint32_t block = 0, uint32_t count = 0,
                                   uint64_t size = 0) {
  std::vector<uint8_t> r = catkey(parent, name);
  std::vector<uint8_t> d(type == 2 ? 248 : 88, 0);
  bytes::putbe16(d, 0, uint16_t(type));
  bytes::putbe32(d, 8, id);
  if (type == 2) {
    bytes::putbe64(d, 88, size);
    bytes::putbe32(d, 88 + 12, count);
    bytes::putbe32(d, 88 + 16, block);
    bytes::putbe32(d, 88 + 20, count);
  }
  r.insert(r.end(), d.begin(), d.end());
  return r;
}

// An extents key and its eight extents ((start, count) pairs; the rest zero).
inline std::vector<uint8_t> extrec(uint8_t fork, uint32_t id, uint32_t startblock,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& ext = {},
                                   bool leaf = true) {
  std::vector<uint8_t> r;
  append16(r, 10);
  r.push_back(fork);
  r.push_back(0);
  append32(r, id);
  append32(r, startblock);
  if (!leaf) return r;
  for (size_t i = 0; i < 8; i++) {
    append32(r, i < ext.size() ? ext[i].first : 0);
    append32(r, i < ext.size() ? ext[i].second : 0);
  }
  return r;
}

// A header node of a tree: depth, root, first and last leaf, node size, total nodes, compare.
inline std::vector<uint8_t> headernode(uint32_t size, uint16_t depth, uint32_t root,
                                       uint32_t first, uint32_t last, uint32_t total,
                                       uint8_t compare = 0xCF, uint16_t maxkey = 516) {
  std::vector<uint8_t> h(106, 0);
  bytes::putbe16(h, 0, depth);
  bytes::putbe32(h, 2, root);
  bytes::putbe32(h, 10, first);
  bytes::putbe32(h, 14, last);
  bytes::putbe16(h, 18, uint16_t(size));
  bytes::putbe16(h, 20, maxkey);
  bytes::putbe32(h, 22, total);
  h[37] = compare;
  return makenode(size, 1, 0, {h, std::vector<uint8_t>(128, 0),
                               std::vector<uint8_t>(size - 256, 0)});
}

}  // namespace vorn::test
