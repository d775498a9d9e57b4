// ext block mapping: extent trees, block maps and inline data on hand-made inodes over an
// in-memory device (damage, loops, read errors, limits), and the run lists of every file of the
// fixture images against debugfs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>

#include "ext_support.h"
#include "unixfs/extfsdrv_runs.h"

namespace vorn {
namespace {

using test::extentheader;
using test::indexentry;
using test::leafentry;
using test::makeinode;

struct run {
  int64_t pos, cluster, length;
  logerror kind;
  bool operator==(const run&) const = default;
};
std::ostream& operator<<(std::ostream& o, const run& r) {
  return o << "{" << r.pos << "," << r.cluster << "," << r.length << "," << r.kind << "}";
}

std::vector<run> runsof(const runs& r) {
  std::vector<run> out;
  int64_t pos = 0;
  for (int32_t i = 0; i < r.count; i++) {
    logerror kind;
    int64_t length, gap, cluster;
    runs_getrun(r, i, kind, length, gap, cluster);
    pos += gap;
    out.push_back({pos, cluster, length, kind});
    pos += length;
  }
  return out;
}

// A device of n blocks of bs bytes, zero-filled; blocks are written into it by the test.
struct blockdevice {
  blockdevice(uint32_t bs_, uint32_t n) : bs(bs_), data(size_t(bs_) * n, 0) {}
  std::span<uint8_t> block(uint64_t b) { return std::span<uint8_t>(data).subspan(b * bs, bs); }
  test::ExtDevice open(const std::vector<devfault>& faults = {}) {
    return test::memorydevice(data, faults);
  }
  uint32_t bs;
  std::vector<uint8_t> data;
};

struct built {
  bool result = false, bad = false;
  std::vector<run> runs;
};

built build(blockdevice& d, const std::vector<uint8_t>& inode, uint64_t limit = 0,
            const std::vector<devfault>& faults = {}, const extfs_initparams* params = nullptr) {
  auto dev = d.open(faults);
  clust_io io = test::blockio(dev.get(), d.bs, int64_t(d.data.size() / d.bs));
  extfs_initparams p{};
  if (params) p = *params;
  runs r{};
  built out;
  out.result = extfs_process_runs_ex(io, p, r, inode, kLeOk, limit, 0, 0, out.bad);
  out.runs = runsof(r);
  runs_clear(r);
  return out;
}

// An inode using extents whose root holds the leaf entries given (first, length, start).
std::vector<uint8_t> extentinode(std::vector<std::tuple<uint32_t, uint16_t, uint64_t>> leaves,
                                 uint64_t size = 1 << 20) {
  auto in = makeinode(0x81A4, size, kExtFlExtents, 2048);
  std::span<uint8_t> root(in.data() + kExtInBlock, kExtBlockMapSize);
  extentheader(root, 0, uint16_t(leaves.size()), 4, 0);
  for (size_t i = 0; i < leaves.size(); i++) {
    auto [first, len, start] = leaves[i];
    leafentry(root, 0, i, first, len, start);
  }
  return in;
}

TEST(ExtRuns, LeafEntries) {
  struct cas {
    const char* what;
    std::vector<std::tuple<uint32_t, uint16_t, uint64_t>> leaves;
    bool bad;
    std::vector<run> runs;
  } cases[] = {
      {"uninitialised extent: a backward run", {{0, 32769, 1000}}, false, {{0, -1000, 1, 0}}},
      {"uninitialised at block 2: sparse", {{0, 32769, 2}}, false, {{0, kRunSparse, 1, 0}}},
      {"uninitialised, long", {{5, 32768 + 300, 5000}}, false, {{5, -5000, 300, 0}}},
      {"32,768 blocks are initialised", {{0, 32768, 4000}}, false, {{0, 4000, 32768, 0}}},
      {"length 0: bad", {{0, 0, 100}, {1, 2, 200}}, true, {{1, 200, 2, 0}}},
      {"overlap: bad, the rest kept",
       {{0, 4, 100}, {2, 4, 300}, {4, 1, 104}},
       true,
       {{0, 100, 5, 0}}},
      {"contiguous extents merge", {{0, 3, 100}, {3, 2, 103}}, false, {{0, 100, 5, 0}}},
      {"a hole between extents", {{0, 1, 100}, {9, 1, 50}}, false, {{0, 100, 1, 0}, {9, 50, 1, 0}}},
      {"48-bit start", {{0, 1, 0x123400000005ull}}, false, {{0, 0x123400000005ll, 1, 0}}},
  };
  blockdevice d(1024, 64);
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    built b = build(d, extentinode(c.leaves));
    EXPECT_TRUE(b.result);
    EXPECT_EQ(b.bad, c.bad);
    EXPECT_EQ(b.runs, c.runs);
  }
}

TEST(ExtRuns, Depths) {
  blockdevice d(1024, 64);
  // Depth 11 at the root: bad, nothing built, nothing read.
  auto deep = extentinode({{0, 1, 10}});
  bytes::putle16(deep, kExtInBlock + kExtEhDepth, 11);
  built b = build(d, deep);
  EXPECT_FALSE(b.result);
  EXPECT_TRUE(b.bad);
  EXPECT_TRUE(b.runs.empty());

  // Depth 2 over a child of depth 0 (bad, for that child only) and a proper depth-1 child.
  auto in = makeinode(0x81A4, 1 << 20, kExtFlExtents, 64);
  std::span<uint8_t> root(in.data() + kExtInBlock, kExtBlockMapSize);
  extentheader(root, 0, 2, 4, 2);
  indexentry(root, 0, 0, 0, 10);
  indexentry(root, 0, 1, 100, 11);
  extentheader(d.block(10), 0, 1, 84, 0);
  leafentry(d.block(10), 0, 0, 0, 5, 40);
  extentheader(d.block(11), 0, 1, 84, 1);
  indexentry(d.block(11), 0, 0, 100, 12);
  extentheader(d.block(12), 0, 1, 84, 0);
  leafentry(d.block(12), 0, 0, 100, 3, 50);
  b = build(d, in);
  EXPECT_TRUE(b.result);
  EXPECT_TRUE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{100, 50, 3, 0}}));

  // An index entry at the file block limit ends its node: with the data limited to 100 blocks
  // the second child is not read, and nothing is bad.
  bytes::putle16(d.block(10), kExtEhDepth, 1);
  indexentry(d.block(10), 0, 0, 0, 13);
  extentheader(d.block(13), 0, 1, 84, 0);
  leafentry(d.block(13), 0, 0, 0, 5, 40);
  b = build(d, in, 100 * 1024);
  EXPECT_FALSE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 40, 5, 0}}));
  b = build(d, in);
  EXPECT_FALSE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 40, 5, 0}, {100, 50, 3, 0}}));
}

// The first read error becomes the kind of the later runs of its node (its later siblings and
// their subtrees), not of the nodes beside its parent.
TEST(ExtRuns, ReadErrorBecomesTheKind) {
  blockdevice d(1024, 64);
  auto in = makeinode(0x81A4, 1 << 20, kExtFlExtents, 64);
  std::span<uint8_t> root(in.data() + kExtInBlock, kExtBlockMapSize);
  extentheader(root, 0, 2, 4, 2);
  indexentry(root, 0, 0, 0, 10);
  indexentry(root, 0, 1, 200, 20);
  extentheader(d.block(10), 0, 3, 84, 1);
  indexentry(d.block(10), 0, 0, 0, 11);    // good
  indexentry(d.block(10), 0, 1, 50, 12);   // unreadable
  indexentry(d.block(10), 0, 2, 100, 13);  // good, after the error
  extentheader(d.block(20), 0, 1, 84, 1);
  indexentry(d.block(20), 0, 0, 200, 21);
  for (auto [b, first, start] : {std::tuple{11, 0, 30}, {12, 50, 31}, {13, 100, 32}, {21, 200, 33}}) {
    extentheader(d.block(b), 0, 1, 84, 0);
    leafentry(d.block(b), 0, 0, uint32_t(first), 1, uint64_t(start));
  }
  devfault f;
  f.first = 12 * 2;
  f.last = 12 * 2 + 1;
  built b = build(d, in, 0, {f});
  EXPECT_TRUE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 30, 1, 0}, {100, 32, 1, kLeReadError}, {200, 33, 1, 0}}));
}

// Loops and shared children: a depth-10 tree whose 340 entries per node all name one child is
// walked once per node; a node naming itself or a node past the device is not read.
TEST(ExtRuns, HostileTrees) {
  blockdevice d(4096, 16);
  auto in = makeinode(0x81A4, 1ull << 40, kExtFlExtents | kExtFlHugeFile, 1000000);
  std::span<uint8_t> root(in.data() + kExtInBlock, kExtBlockMapSize);
  extentheader(root, 0, 4, 4, 10);
  for (int i = 0; i < 4; i++) indexentry(root, 0, i, 0, 10);
  for (uint16_t depth = 10; depth-- > 0;) {
    std::span<uint8_t> node = d.block(1 + depth);
    extentheader(node, 0, 340, 340, depth);
    for (int i = 0; i < 340; i++) {
      if (depth > 0) indexentry(node, 0, i, uint32_t(i), depth);
      else leafentry(node, 0, i, uint32_t(i), 1, 15);
    }
  }
  auto start = std::chrono::steady_clock::now();
  built b = build(d, in);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(b.bad);
  // The leaf's 340 one-block entries at block 15 each: one run per file block.
  EXPECT_EQ(b.runs.size(), 340u);

  // A node naming itself, and a child past the device: neither is read.
  extentheader(root, 0, 2, 4, 2);
  indexentry(root, 0, 0, 0, 6);
  indexentry(root, 0, 1, 10, 1ull << 40);
  extentheader(d.block(6), 0, 2, 340, 1);
  indexentry(d.block(6), 0, 0, 0, 6);
  indexentry(d.block(6), 0, 1, 0, 5);
  extentheader(d.block(5), 0, 2, 340, 0);
  leafentry(d.block(5), 0, 0, 0, 1, 7);
  leafentry(d.block(5), 0, 1, 1, 1, 9);
  b = build(d, in);
  EXPECT_TRUE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 7, 1, 0}, {1, 9, 1, 0}}));

  // More nodes than the file has blocks: the inode claims 2 blocks, the tree has 4 leaves.
  auto small = makeinode(0x81A4, 1 << 20, kExtFlExtents, 2 * 8);
  std::span<uint8_t> sroot(small.data() + kExtInBlock, kExtBlockMapSize);
  extentheader(sroot, 0, 4, 4, 1);
  for (int i = 0; i < 4; i++) {
    indexentry(sroot, 0, i, uint32_t(10 * i), uint64_t(5 + i));
    extentheader(d.block(5 + i), 0, 1, 340, 0);
    leafentry(d.block(5 + i), 0, 0, uint32_t(10 * i), 1, uint64_t(100 + i));
  }
  b = build(d, small);
  EXPECT_TRUE(b.bad);
  EXPECT_EQ(b.runs.size(), 3u);  // 2 blocks + depth 1
}

// Block maps: direct slots, a single-indirect block and its tests, limits.
TEST(ExtRuns, BlockMaps) {
  blockdevice d(1024, 1024);
  auto inode = [](uint64_t size, uint32_t indirect) {
    auto in = makeinode(0x81A4, size, 0, 26);
    for (uint32_t i = 0; i < 12; i++) bytes::putle32(in, kExtInBlock + 4 * i, 100 + i);
    bytes::putle32(in, kExtInBlock + 4 * 12, indirect);
    return in;
  };
  // One entry that is not the block's own number + 1: an empty indirect block.
  bytes::putle32(d.block(200), 0, 500);
  built b = build(d, inode(13 * 1024, 200));
  EXPECT_TRUE(b.result);
  EXPECT_FALSE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 100, 12, 0}}));

  // First entry = own + 1: accepted without looking at the others (which would refuse it).
  bytes::putle32(d.block(200), 0, 201);
  for (int i = 1; i < 256; i++) bytes::putle32(d.block(200), 4 * i, 0xFFFFFF00u + i);
  b = build(d, inode(13 * 1024, 200));
  EXPECT_FALSE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 100, 12, 0}, {12, 201, 1, 0}}));

  // Entry 1 past the device's last block: refused at once (threshold 1 / 2 = 0).
  std::fill(d.block(200).begin(), d.block(200).end(), 0);
  bytes::putle32(d.block(200), 0, 500);
  bytes::putle32(d.block(200), 4, 1024);
  b = build(d, inode(14 * 1024, 200));
  EXPECT_TRUE(b.bad);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 100, 12, 0}}));

  // The size ends in the single-indirect range: slot 13 (past the device) is never read; a
  // limit above the size is cut to it.
  std::fill(d.block(200).begin(), d.block(200).end(), 0);
  for (int i = 0; i < 256; i++) bytes::putle32(d.block(200), 4 * i, 201 + i);
  auto in = inode(20 * 1024, 200);
  bytes::putle32(in, kExtInBlock + 4 * 13, 5000);
  for (uint64_t limit : {uint64_t(0), uint64_t(1) << 40}) {
    b = build(d, in, limit);
    EXPECT_FALSE(b.bad);
    EXPECT_EQ(b.runs, (std::vector<run>{{0, 100, 12, 0}, {12, 201, 8, 0}}));
  }
  b = build(d, in, 15 * 1024);
  EXPECT_EQ(b.runs, (std::vector<run>{{0, 100, 12, 0}, {12, 201, 3, 0}}));
}

// An indirect map of 2^64 bytes over a device whose every block looks like an indirect block:
// each block is read once at most, and the build ends.
TEST(ExtRuns, HostileIndirectMaps) {
  blockdevice d(1024, 2048);
  for (uint32_t blk = 2; blk < 2048; blk++)
    for (uint32_t i = 0; i < 256; i++) bytes::putle32(d.block(blk), 4 * i, (blk + 1 + i) % 2048);
  auto in = makeinode(0x81A4, ~0ull, 0, 0);
  for (uint32_t s = 12; s < 15; s++) bytes::putle32(in, kExtInBlock + 4 * s, 2 + s);
  auto start = std::chrono::steady_clock::now();
  built b = build(d, in);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_LE(b.runs.size(), 2048u * 256u);
}

TEST(ExtRuns, InlineData) {
  blockdevice d(1024, 16);
  struct cas {
    const char* what;
    std::vector<uint8_t> inode;
    bool bad;
  } cases[] = {
      {"20-byte fast symbolic link", makeinode(0xA1FF, 20), false},
      {"inline_data file of 60 bytes", makeinode(0x81A4, 60, kExtFlInlineData), false},
      {"inline_data file of 100 bytes", makeinode(0x81A4, 100, kExtFlInlineData), true},
      {"inline with blocks", makeinode(0xA1FF, 20, 0, 2), true},
      {"inline with blocks above 4 GiB", makeinode(0xA1FF, 20, 0, 1ull << 32), true},
      {"device node", makeinode(0x21A4, 0), false},
  };
  for (const cas& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(extfs_inodeinlinedata(c.inode));
    built b = build(d, c.inode);
    EXPECT_FALSE(b.result);
    EXPECT_EQ(b.bad, c.bad);
    EXPECT_TRUE(b.runs.empty());
  }
  // A slow link, a regular file and a directory are not inline; extents never are.
  EXPECT_FALSE(extfs_inodeinlinedata(makeinode(0xA1FF, 61)));
  EXPECT_FALSE(extfs_inodeinlinedata(makeinode(0x81A4, 20)));
  EXPECT_FALSE(extfs_inodeinlinedata(makeinode(0x41ED, 20)));
  EXPECT_FALSE(extfs_inodeinlinedata(makeinode(0xA1FF, 20, kExtFlExtents | kExtFlInlineData)));
}

// ---- The fixtures against debugfs ----

// The data runs debugfs "stat" lists (BLOCKS or EXTENTS), as (logical, physical or -physical
// when uninitialised, length): indirect blocks and extent tree blocks left out, contiguous runs
// merged as the run list merges them.
std::vector<run> statruns(const std::string& text) {
  static const std::regex item(R"(\((\d+)(?:-(\d+))?(\[u\])?\):(\d+)(?:-(\d+))?)");
  std::vector<run> out;
  const std::vector<std::string> ls = test::lines(text);
  for (size_t i = 0; i + 1 < ls.size(); i++) {
    if (ls[i] != "BLOCKS:" && ls[i] != "EXTENTS:") continue;
    const std::string& l = ls[i + 1];
    for (auto it = std::sregex_iterator(l.begin(), l.end(), item); it != std::sregex_iterator();
         ++it) {
      const std::smatch& m = *it;
      const int64_t first = std::stoll(m[1]), last = m[2].matched ? std::stoll(m[2]) : first;
      const int64_t phys = std::stoll(m[4]);
      const int64_t len = last - first + 1;
      const int64_t c = m[3].matched ? -phys : phys;
      if (!out.empty()) {
        run& p = out.back();
        const bool cont = p.pos + p.length == first &&
                          ((c > 0 && p.cluster > 0 && p.cluster + p.length == c) ||
                           (c < 0 && p.cluster < 0 && p.cluster - p.length == c));
        if (cont) {
          p.length += len;
          continue;
        }
      }
      out.push_back({first, c, len, 0});
    }
  }
  return out;
}

// The runs of the list without its holes and sparse runs (debugfs lists neither).
std::vector<run> mapped(const std::vector<run>& rs) {
  std::vector<run> out;
  for (const run& r : rs)
    if (r.cluster != kRunSparse && r.cluster != kRunNotRecorded) out.push_back(r);
  return out;
}

TEST(ExtRunsFixtures, EveryFileAgreesWithDebugfs) {
  EXT_IMAGES_OR_SKIP(dir, "debugfs", "fls");
  for (const std::string& name : test::extimagenames()) {
    SCOPED_TRACE(name);
    const std::string image = dir + "/" + name;
    std::vector<uint8_t> bytes = test::readfile(image);
    const extfs_initparams p = test::superparams(bytes);
    auto dev = test::memorydevice(bytes);
    clust_io io = test::blockio(dev.get(), p.blocksize, p.blockcount);
    std::vector<test::flsentry> files = test::flslist(image);
    std::erase_if(files, [](const test::flsentry& f) { return f.path.rfind("$Orphan", 0) == 0; });
    files.push_back({"d/d", 2, "(root)"});
    std::vector<std::string> requests;
    for (const test::flsentry& f : files) {
      const std::string n = "<" + std::to_string(f.inode) + ">";
      requests.insert(requests.end(), {"imap " + n, "stat " + n});
    }
    const std::vector<std::string> answers = test::debugfsbatch(image, requests);
    int extentfiles = 0, indirect = 0;
    for (size_t k = 0; k < files.size(); k++) {
      const test::flsentry& f = files[k];
      SCOPED_TRACE(f.path);
      const int64_t at = test::imapparse(answers[2 * k], p.blocksize);
      ASSERT_GE(at, 0);
      std::span<const uint8_t> inode(bytes.data() + at, std::min<uint32_t>(p.inodesize, 256));
      runs r{};
      bool bad = true;
      extfs_process_runs_ex(io, p, r, inode, kLeOk, 0, 0, 0, bad);
      std::vector<run> got = runsof(r);
      runs_clear(r);
      const bool isinline = extfs_inodeinlinedata(inode);
      EXPECT_EQ(bad, isinline && bytes::le32(inode, kExtInSizeLo) > kExtInlineMax);
      if (isinline) {
        EXPECT_TRUE(got.empty());
        continue;
      }
      EXPECT_EQ(mapped(got), statruns(answers[2 * k + 1]));
      if (extfs_inodeflags(inode) & kExtFlExtents) extentfiles++;
      if (answers[2 * k + 1].find("(TIND)") != std::string::npos) indirect++;
    }
    EXPECT_EQ(extentfiles > 0, (p.incompat & kExtIncompatExtents) != 0);
    // The sparse file reaches the triple-indirect slot on the block-mapped 1 KiB volumes.
    EXPECT_EQ(indirect > 0, !(p.incompat & kExtIncompatExtents));
  }
}

}  // namespace
}  // namespace vorn
