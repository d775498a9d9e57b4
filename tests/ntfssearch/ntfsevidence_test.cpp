// Volume-start evidence of the NTFS search over real index blocks and boot sectors: an INDX hit
// stepping back to its directory's first block, the fast test of a start value against a
// fragment's directories, and the boot-sector copy at a partition's end.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "ntfssearch/nttools.h"
#include "ntfsscan_support.h"
#include "ntsearch_support.h"
#include "testcmd.h"

namespace vorn {
namespace {

constexpr uint32_t kIndx = 4096;  // index block size of ntfs-tree.img

// The index blocks of ntfs-tree.img: for the directory with the most blocks, its blocks by VCN;
// also the first block of another directory.
class TreeIndexBlocks : public test::ntfstreebytes {
 protected:
  void SetUp() override {
    test::ntfstreebytes::SetUp();
    if (IsSkipped()) return;
    std::map<int32_t, std::map<uint64_t, int64_t>> bydir;
    for (size_t at = 0; at + kIndx <= bytes.size(); at += kIndx) {
      if (std::memcmp(bytes.data() + at, "INDX", 4) != 0) continue;
      const std::span<const uint8_t> r(bytes.data() + at, kIndx);
      uint16_t seq;
      bool err;
      const int32_t x = ntfs_indexrec_mft_number(r, kIndx, seq, err);
      if (!err && x >= 0) bydir[x].emplace(bytes::le64(r, kIndxVcn), int64_t(at));
    }
    for (const auto& [x, blocks] : bydir) {
      if (blocks.size() > dirblocks.size()) {
        if (!dirblocks.empty()) other = dirblocks.at(0);
        dir = x;
        dirblocks = blocks;
      } else if (other < 0 && blocks.count(0)) {
        other = blocks.at(0);
      }
    }
    ASSERT_GE(dirblocks.size(), 6u);
    for (uint64_t v = 0; v < 6; v++) ASSERT_TRUE(dirblocks.count(v)) << "VCN " << v;
    ASSERT_GE(other, 0);
  }
  std::vector<uint8_t> block(int64_t at) const {
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + kIndx);
  }
  std::vector<uint8_t> vcn(uint64_t v) const { return block(dirblocks.at(v)); }
  static void put(std::vector<uint8_t>& dev, int64_t at, const std::vector<uint8_t>& b) {
    std::copy(b.begin(), b.end(), dev.begin() + at);
  }
  int32_t dir = -1;
  std::map<uint64_t, int64_t> dirblocks;
  int64_t other = -1;
};

TEST_F(TreeIndexBlocks, AHitStepsBackToTheDirectorysFirstBlock) {
  // Blocks laid out on a small device; the hit at `hit` is handed over with the scan step
  // `increment` (sectors); `at` is where the directory's first block is recorded, -1 nowhere.
  constexpr int64_t B = 256 << 10, z = kIndx;
  struct row {
    const char* what;
    std::vector<std::pair<int64_t, uint64_t>> layout;  // position, VCN
    int64_t hit;
    int32_t increment;
    int64_t at;
  } rows[] = {
      {"VCN 3 after VCN 2: the block two before the predecessor",
       {{B, 0}, {B + z, 1}, {B + 2 * z, 2}, {B + 3 * z, 3}}, B + 3 * z, 32, B},
      {"the scan step reaches that block itself",
       {{B, 0}, {B + z, 1}, {B + 2 * z, 2}, {B + 3 * z, 3}}, B + 3 * z, 16, -1},
      {"a scan step of one block saw the predecessor itself",
       {{B, 0}, {B + z, 1}, {B + 2 * z, 2}, {B + 3 * z, 3}}, B + 3 * z, 8, -1},
      {"VCN 0 is handled whatever the step", {{B, 0}}, B, 1, B},
      {"VCN 0 as the predecessor", {{B, 0}, {B + z, 4}}, B + z, 16, B},
      {"VCN 5 after VCN 3: 2 does not divide 3", {{B - 3 * z, 0}, {B, 3}, {B + z, 5}}, B + z, 64, -1},
      {"no first block where the steps lead", {{B + 2 * z, 2}, {B + 3 * z, 3}}, B + 3 * z, 32, -1},
      {"the first block would lie before the device", {{0, 2}, {z, 3}}, z, 32, -1},
      {"a predecessor that is no index block", {{B, 0}, {B + 3 * z, 3}}, B + 3 * z, 32, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> dev(1 << 20, 0);
    for (const auto& [pos, v] : r.layout) put(dev, pos, vcn(v));
    test::NtfsDevice d = test::memorydevice(dev);
    test::searchrun run(d.get());
    std::vector<uint8_t> rec(dev.begin() + r.hit, dev.begin() + r.hit + z);
    bool nothingnew = false;
    IndxRecFound(run.s, rec, nothingnew, r.increment, r.hit);
    EXPECT_TRUE(run.s.indxofs.empty());
    if (r.at < 0) {
      EXPECT_TRUE(run.s.indxrecs.empty());
      continue;
    }
    ASSERT_EQ(run.s.indxrecs.size(), 1u);
    EXPECT_EQ(run.s.indxrecs[0].pos, r.at);
    EXPECT_EQ(run.s.indxrecs[0].mft, dir);
    EXPECT_EQ(run.s.indxtimes, 1);
  }
}

TEST_F(TreeIndexBlocks, TheFastTestCountsFirstBlocksOfTheSameDirectory) {
  // A fragment whose one directory sample (the directory, sequence 1) has its index at cluster
  // 40; the start value 64 KiB puts that block at 64 KiB + 160 KiB.
  constexpr int64_t V = 64 << 10, c = 40, P = V + c * 4096;
  uint16_t seq;
  bool err;
  ASSERT_EQ(ntfs_indexrec_mft_number(vcn(0), kIndx, seq, err), dir);
  std::vector<uint8_t> endonly = vcn(0);
  const size_t first = kIndxNode + bytes::le32(endonly, kIndxNode + kNodeFirstEntry);
  bytes::putle16(endonly, first + kEntryFlags, kEntryLast);
  struct row {
    const char* what;
    std::vector<uint8_t> at;  // the bytes at P (empty: nothing)
    bool mode2, known;        // fast test without reads; the block already in the lists
    int32_t matches;
    size_t recs, ofs;  // the lists afterwards
  } rows[] = {
      {"its first block", vcn(0), false, false, 1, 1, 0},
      {"another directory's first block", block(other), false, false, 0, 1, 0},
      {"a block whose first entry is the end mark", endonly, false, false, 1, 0, 1},
      {"a later block of the directory", vcn(1), false, false, 0, 0, 0},
      {"nothing there", {}, false, false, 0, 0, 0},
      {"without reads", vcn(0), true, false, 0, 0, 0},
      {"without reads, already known", vcn(0), true, true, 1, 1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> dev(1 << 20, 0);
    if (!r.at.empty()) put(dev, P, r.at);
    TFaultyImage* image = nullptr;
    test::NtfsDevice d = test::memorydevice(dev, 512, &image);
    ASSERT_TRUE(image);
    test::searchrun run(d.get());
    run.s.mode2 = r.mode2;
    mftsecfrag F;
    F.ofs = 512 << 10;
    F.file = 0;
    F.len = 100;
    F.FILE = 1024;
    F.CLUS = 4096;
    F.recs = {uint32_t(dir)};
    F.indxclus = {mftindxclus{seq, c}};
    if (r.known) {
      int32_t place;
      _search_rec_index(run.s, dir, seq, P, place);
      ASSERT_TRUE(ins_INDXrecord(run.s, place, dir, seq, P));
    }
    image->resetcounts();
    EXPECT_EQ(fasttestsecrun_startsector(run.s, F, 0, 1, V), r.matches);
    EXPECT_EQ(run.s.indxrecs.size(), r.recs);
    EXPECT_EQ(run.s.indxofs.size(), r.ofs);
    if (r.mode2) {
      EXPECT_EQ(image->calls(), 0u) << "no device read";
    }
  }
}

// The boot-sector copy in a partition's last sector leads to the MFT it names, unless the
// partition passes the device's end or is one sector.
TEST(NtfsBootCopy, OnlyPartitionsInsideTheDevice) {
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  std::vector<uint8_t> img = test::readfile(dir + "/ntfs-512.img");
  ASSERT_GT(img.size(), size_t(1 << 20));
  const int64_t size = int64_t(img.size());
  // Only the copy: the boot sector at the start is zeroed.
  std::fill(img.begin(), img.begin() + 512, 0);
  const std::string fs = test::capture("fsstat " + dir + "/ntfs-512.img");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(fs, m, std::regex("First Cluster of MFT: *([0-9]+)"))) << fs;
  const int64_t mftat = std::stoll(m[1]) * 512;
  struct row {
    int64_t first, length;
    bool loads;
  } rows[] = {{0, size, true}, {0, size + 512, false}, {512, size, false}, {0, 512, false},
              {size, 1024, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.first << " + " << r.length);
    test::NtfsDevice d = test::memorydevice(img);
    test::searchrun run(d.get());
    run.s.mode4 = 1;
    _ntfs_CheckBootSectorCopy(run.s, r.first, r.length);
    bool found = false;
    for (const mftsecfrag& f : run.s.mftruns.runs)
      if (f.file == 0 && f.ofs == mftat) found = true;
    EXPECT_EQ(found, r.loads);
    if (!r.loads) {
      EXPECT_EQ(run.s.mftruns.count(), 0);
    }
  }
}

}  // namespace
}  // namespace vorn
