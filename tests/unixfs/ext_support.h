// Test helpers of the ext support: the real images of tests/fixtures/ext.sh with their manifest,
// devices over image files or bytes in memory (with failing sectors), hand-made inodes, and the
// e2fsprogs and Sleuth Kit commands used as oracles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/testcmd.h"
#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devparams.h"
#include "foundation/bytes.h"
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv_disk.h"
#include "unixfs/extfsvol.h"
#include "volumes/drvdata.h"
#include "volumes/runsio.h"
#include "imagedevice.h"

namespace vorn::test {

// ---- Commands ----

// debugfs run on an image with one request; its standard output.
inline std::string debugfs(const std::string& image, const std::string& request) {
  return capture("debugfs -R " + quote(request) + " " + quote(image) + " 2>/dev/null");
}

// debugfs run on an image with many requests at once; the output of each.
inline std::vector<std::string> debugfsbatch(const std::string& image,
                                             const std::vector<std::string>& requests) {
  char tmpl[] = "/tmp/vorn-debugfs-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return {};
  std::string script;
  for (const std::string& r : requests) script += r + "\n";
  if (write(fd, script.data(), script.size()) != ssize_t(script.size())) script.clear();
  close(fd);
  std::vector<std::string> out;
  for (const std::string& l :
       lines(capture("debugfs -f " + std::string(tmpl) + " " + quote(image) + " 2>/dev/null"))) {
    if (l.rfind("debugfs: ", 0) == 0) {
      out.emplace_back();
      continue;
    }
    if (!out.empty()) out.back() += l + "\n";
  }
  unlink(tmpl);
  out.resize(requests.size());
  return out;
}

// ---- The fixture images ----

// The folder of the images (built once per test run), or empty with the reason in why.
inline std::string extimages(std::string& why) {
  static std::string dir, reason;
  static bool tried = false;
  if (!tried) {
    tried = true;
    int status = 0;
    std::string log = capture(std::string(VORN_TEST_FIXTURES) + "/ext.sh " + VORN_EXT_IMAGES +
                                  " 2>&1",
                              &status);
    if (status == 0)
      dir = VORN_EXT_IMAGES;
    else
      reason = "tests/fixtures/ext.sh: " + (status == 77 ? log : "failed: " + log);
  }
  why = reason;
  return dir;
}

// The images every fixture run makes.
inline const std::vector<std::string>& extimagenames() {
  static const std::vector<std::string> names = {
      "ext2.img",        "ext3.img",        "ext4-bmap.img",   "ext4-meta.img",
      "ext4-flex.img",   "ext4-inline.img", "ext4-nocsum.img", "ext4-crc16.img",
      "ext4-crc16w.img", "ext4.img"};
  return names;
}

struct extfile {
  std::string image, path;
  uint64_t size = 0;
  std::string sha256;
};

inline std::vector<extfile> extmanifest(const std::string& dir) {
  std::vector<extfile> out;
  std::ifstream in(dir + "/ext-manifest.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    if (f.size() >= 4) out.push_back({f[0], f[1], std::stoull(f[2]), f[3]});
  }
  return out;
}

inline std::vector<uint8_t> readfile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  fseek(f, 0, SEEK_END);
  out.resize(size_t(ftell(f)));
  fseek(f, 0, SEEK_SET);
  if (fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  fclose(f);
  return out;
}

// Skips the test when the images or the oracles cannot be had.
#define EXT_IMAGES_OR_SKIP(dir, ...)                                                     \
  std::string dir;                                                                       \
  {                                                                                      \
    for (const char* tool : std::initializer_list<const char*>{__VA_ARGS__})             \
      if (!::vorn::test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";    \
    std::string why_;                                                                    \
    dir = ::vorn::test::extimages(why_);                                                 \
    if (dir.empty()) GTEST_SKIP() << why_;                                               \
  }

// ---- Devices ----

struct ExtDeviceCloser {
  void operator()(device* d) const {
    close_device_defvolume(d);
    EXPECT_TRUE(_close_device(d));
  }
};
using ExtDevice = std::unique_ptr<device, ExtDeviceCloser>;

// Bytes in memory as a device of 512-byte sectors; the faults' reads fail without questions or
// retries.
inline ExtDevice memorydevice(std::vector<uint8_t> data, const std::vector<devfault>& faults = {},
                              uint32_t bps = 512) {
  devcfg::devcfg_reset();
  devinitparams p = devfaulty_params(std::move(data), bps, faults, nullptr);
  p.iosets.queryioerrors = p.iosets.queryioerrors_op = 0;
  p.iosets.querydrivenotready = p.iosets.querydrivenotready_op = 0;
  p.iosets.retries = p.iosets.seekretries = 0;
  ExtDevice d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

inline ExtDevice imagedevice(const std::string& path) {
  return memorydevice(readfile(path));
}

// The image file itself as a device of 512-byte sectors (for images too large for memory).
inline ExtDevice filedevice(const std::string& path) {
  devcfg::devcfg_reset();
  return ExtDevice(test::openimagedevice(path));
}

// A clusters I/O record over the device: blocks of bs bytes from start, count blocks.
inline clust_io blockio(device* dev, uint32_t bs, int64_t count, int64_t start = 0) {
  clust_io io;
  clust_io_setdefaults(io);
  io.dev = dev;
  io.datastart = start;
  io.clustersize = bs;
  io.clustercount = count;
  io.holeszero = 1;
  io.getrun = runs_getrun_proc;
  io.getclusrun = runs_getclusrun_proc;
  io.runslen = runs_len_proc;
  return io;
}

// The parameter record of the volume whose primary superblock starts at start, read by hand
// (what the builder and the tests use of it).
inline extfs_initparams superparams(std::span<const uint8_t> image, int64_t start = 0) {
  auto sb = image.subspan(size_t(start) + kExtSbOffset, 1024);
  extfs_initparams p{};
  p.volstart = start;
  p.blocksize = 1024u << bytes::le32(sb, kExtSbLogBlockSize);
  p.blockspergroup = bytes::le32(sb, kExtSbBlocksPerGroup);
  p.inodespergroup = bytes::le32(sb, kExtSbInodesPerGroup);
  p.inodecount = bytes::le32(sb, kExtSbInodes);
  p.inodesize = bytes::le16(sb, kExtSbInodeSize);
  p.incompat = bytes::le32(sb, kExtSbIncompat);
  p.rocompat = bytes::le32(sb, kExtSbRoCompat);
  p.is64 = (p.incompat & kExtIncompat64Bit) != 0;
  p.descsize = p.is64 ? bytes::le16(sb, kExtSbDescSize) : 32;
  p.gdtblock = p.blocksize < 2048 ? 2 : 1;
  p.blockcount = int64_t(bytes::le32(sb, kExtSbBlocksLo)) |
                 (p.is64 ? int64_t(bytes::le32(sb, kExtSbBlocksHi)) << 32 : 0);
  return p;
}

// Where debugfs says an inode lies (the output of "imap <n>"): the byte offset in the image.
inline int64_t imapparse(const std::string& out, uint32_t blocksize) {
  size_t b = out.find("located at block ");
  if (b == std::string::npos) return -1;
  int64_t block = std::stoll(out.substr(b + 17));
  size_t o = out.find("offset 0x", b);
  int64_t off = std::stoll(out.substr(o + 9), nullptr, 16);
  return block * blocksize + off;
}
inline int64_t imapoffset(const std::string& image, uint32_t n, uint32_t blocksize) {
  return imapparse(debugfs(image, "imap <" + std::to_string(n) + ">"), blocksize);
}

// The inodes fls lists (undeleted), with their kinds ("r/r", "d/d", "l/l") and paths.
struct flsentry {
  std::string kind;
  uint32_t inode = 0;
  std::string path;
};
inline std::vector<flsentry> flslist(const std::string& image, const std::string& options = "-u") {
  std::vector<flsentry> out;
  for (const std::string& l : lines(capture("fls -r -p " + options + " " + quote(image)))) {
    size_t colon = l.find(":\t");
    size_t sp = l.find(' ');
    if (colon == std::string::npos || sp == std::string::npos) continue;
    flsentry e;
    e.kind = l.substr(0, sp);
    size_t num = l.find_first_of("0123456789", sp);
    e.inode = uint32_t(std::stoul(l.substr(num, colon - num)));
    e.path = l.substr(colon + 2);
    out.push_back(e);
  }
  return out;
}

// The partitions mmls lists: start and length in sectors.
struct MmlsRowLite {
  int64_t start = 0, length = 0;
};
inline std::vector<MmlsRowLite> mmlsrows(const std::string& image) {
  std::vector<MmlsRowLite> out;
  for (const std::string& l : lines(capture("mmls " + quote(image) + " 2>/dev/null"))) {
    int idx;
    char slot[32];
    long long start, end, length;
    if (std::sscanf(l.c_str(), "%d: %31s %lld %lld %lld", &idx, slot, &start, &end, &length) == 5 &&
        std::string(slot).find(':') != std::string::npos)
      out.push_back({start, length});
  }
  return out;
}

// ---- Hand-made structures ----

// A 256-byte inode of a regular file with the owner-read bit.
inline std::vector<uint8_t> makeinode(uint16_t mode = 0x81A4, uint64_t size = 0,
                                      uint32_t flags = 0, uint64_t blocks = 0) {
  std::vector<uint8_t> in(256, 0);
  bytes::putle16(in, kExtInMode, mode);
  bytes::putle32(in, kExtInSizeLo, uint32_t(size));
  bytes::putle32(in, kExtInSizeHi, uint32_t(size >> 32));
  bytes::putle32(in, kExtInFlags, flags);
  bytes::putle32(in, kExtInBlocksLo, uint32_t(blocks));
  bytes::putle16(in, kExtInBlocksHi, uint16_t(blocks >> 32));
  return in;
}

// An extent node header at off.
inline void extentheader(std::span<uint8_t> b, size_t off, uint16_t entries, uint16_t max,
                         uint16_t depth) {
  bytes::putle16(b, off + kExtEhMagic, kExtExtentMagic);
  bytes::putle16(b, off + kExtEhEntries, entries);
  bytes::putle16(b, off + kExtEhMax, max);
  bytes::putle16(b, off + kExtEhDepth, depth);
}
// Leaf entry i of the node at off.
inline void leafentry(std::span<uint8_t> b, size_t off, size_t i, uint32_t first, uint16_t len,
                      uint64_t start) {
  const size_t e = off + kExtEntrySize * (i + 1);
  bytes::putle32(b, e + kExtEeBlock, first);
  bytes::putle16(b, e + kExtEeLen, len);
  bytes::putle16(b, e + kExtEeStartHi, uint16_t(start >> 32));
  bytes::putle32(b, e + kExtEeStartLo, uint32_t(start));
}
// Index entry i of the node at off.
inline void indexentry(std::span<uint8_t> b, size_t off, size_t i, uint32_t first,
                       uint64_t child) {
  const size_t e = off + kExtEntrySize * (i + 1);
  bytes::putle32(b, e + kExtEiBlock, first);
  bytes::putle32(b, e + kExtEiLeafLo, uint32_t(child));
  bytes::putle16(b, e + kExtEiLeafHi, uint16_t(child >> 32));
}

// ---- Trees ----

inline std::string narrow(const std::u16string& w) {
  std::string s;
  for (char16_t c : w) s += c < 0x80 ? char(c) : '?';
  return s;
}

inline char kindchar(uint8_t ft) {
  static const char k[] = "-rdcbpsl";
  return ft <= kExtFtMax ? k[ft] : '-';
}

// Every entry below the root, walked with the reader: "kind path inode" into live or deleted.
inline void walk(textfs_volume& vol, int64_t n, const std::string& path, int depth,
          std::set<std::string>& out, std::set<std::string>& deleted, logerror& worst) {
  extfs_dirsearch s;
  int32_t kind = 0;
  if (!extfs_loaddir_inodefindfirst(s, vol, n, 0, 0, 1, 0, kind, -2)) {
    worst = std::max(worst, s.status);
    return;
  }
  std::vector<std::pair<int64_t, std::string>> subdirs;
  do {
    const std::span<const uint8_t> e = s.entry();
    const uint32_t inum = bytes::le32(e, kExtDeInode);
    char16_t name[kExtNameMax + 1];
    // Nameless entries (inode 0 and no name: empty blocks, checksum tails) are no items.
    if (extfs_direntry_getname(e, s.blocksize() - s.offset, name) == 0) continue;
    const std::string p = path.empty() ? narrow(name) : path + "/" + narrow(name);
    const uint8_t ft = bytes::u8(e, kExtDeFileType);
    const std::string item = std::string(1, kindchar(ft)) + " " + p + " " + std::to_string(inum);
    if (s.inslack || inum == 0) {
      deleted.insert(item);
      continue;
    }
    out.insert(item);
    if (ft == kExtFtDir) subdirs.emplace_back(inum, p);
  } while (extfs_loaddir_findnext(s));
  worst = std::max(worst, s.status);
  extfs_loaddir_findclose(s);
  if (depth < 32)
    for (const auto& [d, p] : subdirs) walk(vol, d, p, depth + 1, out, deleted, worst);
}

// fls -r -p with its options: the same form.
inline std::set<std::string> fls(const std::string& image, const std::string& options) {
  std::set<std::string> out;
  const std::regex line(R"(^(\S)/\S \*? ?(\d+)(?:\(realloc\))?:\t(.*)$)");
  for (const std::string& l : lines(capture("fls -r -p " + options + " " + quote(image)))) {
    std::smatch m;
    if (!std::regex_match(l, m, line) || m[3].str().find("$OrphanFiles") != std::string::npos)
      continue;
    std::string path = m[3];
    for (char& c : path)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    out.insert(m[1].str() + " " + path + " " + m[2].str());
  }
  return out;
}

}  // namespace vorn::test
