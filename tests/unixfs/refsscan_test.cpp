// The ReFS scan's found nodes and volume starts: a page recorded once, the votes of superblocks
// and nodes, the votes index's order and the result groups.
#include <gtest/gtest.h>

#include <algorithm>

#include "unixfs/refsscan_nodes.h"

namespace vorn {
namespace {

refs_nodeinfo info(uint8_t flags, uint8_t kind, int64_t tableid, int64_t self, uint32_t sig = 7) {
  refs_nodeinfo i;
  i.flags = flags;
  i.kind = kind;
  i.tableid = tableid;
  i.self = self;
  i.volsig = sig;
  return i;
}

TEST(RefsScanList, NodesAndVotes) {
  refsscan_list l;
  const int64_t at = (1 << 20) + 30 * 65536;
  // A version-3 superblock: two starts, 30 clusters of 4 KiB and of 64 KiB before it.
  EXPECT_EQ(l.addnode(info(kRefsInfoV3, kRefsKindSuperblock, 0, 30), -1, at), 0);
  ASSERT_EQ(l.starts.size(), 2u);
  EXPECT_EQ(l.starts[0].start, at - 30 * 4096);
  EXPECT_EQ(l.starts[1].start, at - 30 * 65536);
  EXPECT_EQ(l.starts[0].votes, 1u);
  EXPECT_EQ(l.starts[1].votes, 1u);
  // The same position again adds nothing.
  EXPECT_EQ(l.addnode(info(kRefsInfoV3, kRefsKindSuperblock, 0, 30), -1, at), 0);
  EXPECT_EQ(l.nodes.size(), 1u);
  // A directory-table node with a virtual page number: recorded, no vote.
  EXPECT_EQ(l.addnode(info(kRefsInfoV3, kRefsKindLeaf, 0x600, 0x40000), -1, at + 65536), 1);
  EXPECT_EQ(l.starts.size(), 2u);
  // A checkpoint of the 64 KiB geometry votes for the second start.
  l.addnode(info(kRefsInfoV3 | kRefsInfoOnePiece, kRefsKindCheckpoint, 0, 40), -1,
            at - 30 * 65536 + 40 * 65536);
  EXPECT_EQ(l.starts[1].votes, 2u);
  EXPECT_EQ(l.byvotes.front(), 1);
  // The position index stays sorted.
  EXPECT_TRUE(std::is_sorted(l.bypos.begin(), l.bypos.end(), [&](int32_t a, int32_t b) {
    return l.nodes[size_t(a)].devpos < l.nodes[size_t(b)].devpos;
  }));
}

// Votes index: by votes descending, then start ascending, after any order of votes; groups with
// fewer and with more than nine starts.
TEST(RefsScanList, VotesIndexAndGroups) {
  refsscan_list l;
  // Version-1 leaves of page 1 at starts k * 1 MiB; start k gets votes[k] pages.
  const uint32_t votes[] = {1, 3, 2, 5, 1, 2};
  int64_t page = 1;
  for (int round = 0; round < 5; round++)
    for (size_t k = 0; k < std::size(votes); k++)
      if (uint32_t(round) < votes[k]) {
        const int64_t start = int64_t(k + 1) << 20;
        l.addnode(info(0, kRefsKindLeaf, 0x600, page), -1, start + page * 16384);
        page++;
      }
  ASSERT_EQ(l.starts.size(), std::size(votes));
  for (size_t i = 1; i < l.byvotes.size(); i++) {
    const refs_vstart &a = l.starts[size_t(l.byvotes[i - 1])], &b = l.starts[size_t(l.byvotes[i])];
    EXPECT_TRUE(a.votes > b.votes || (a.votes == b.votes && a.start < b.start)) << i;
  }
  uint32_t t[3];
  l.thresholds(t);
  EXPECT_EQ(t[0], 2u);  // fewer than nine starts
  EXPECT_EQ(refsscan_list::group(2, t), 0);
  EXPECT_EQ(refsscan_list::group(1, t), 3);
  // Nine or more starts: the ninth-ranked start's votes + 1 opens "Main Results".
  for (int k = 0; k < 6; k++)
    l.addnode(info(0, kRefsKindLeaf, 0x600, 1), -1, (int64_t(100 + k) << 20) + 16384);
  l.thresholds(t);
  EXPECT_EQ(t[0], l.starts[size_t(l.byvotes[8])].votes + 1);
  EXPECT_EQ(t[1], 2u);  // 40 starts or fewer
  EXPECT_EQ(refsscan_list::group(5, t), 0);
  EXPECT_EQ(refsscan_list::group(1, t), 3);
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

// Parameters of a found start: geometry from its flags; the object table's pages from the roots
// of table 2 (version 1: an older winner becomes the second page only when a newer one follows
// it); version 3 takes tables 4, 11 and 12; unreliable roots do not count.
TEST(RefsScanParams, FromStartAndRoots) {
  auto root = [](uint8_t flags, int64_t table, int64_t self, int64_t seq, int64_t devpos) {
    refs_noderec r;
    r.info = info(uint8_t(flags | kRefsInfoRootType), kRefsKindLeaf, table, self);
    r.info.seq = seq;
    r.devpos = devpos;
    return r;
  };
  const int64_t start = 1 << 20;
  refs_vstart v1{start, 0, 0, 5, 0};
  refs_initparams p;
  // Ascending sequence numbers: both pages.
  std::vector<refs_noderec> up = {root(0, 2, 40, 1, start + 40 * 16384),
                                  root(0, 2, 41, 2, start + 41 * 16384)};
  refs_params_fromstart(p, v1, 512, up, false);
  EXPECT_EQ(p.unit, 16384u);
  EXPECT_EQ(p.objpages[0], 41);
  EXPECT_EQ(p.objpages[1], 40);
  EXPECT_EQ(p.objchoice, 0);
  EXPECT_EQ(p.tested, 1);
  EXPECT_EQ(p.autoreconstruct, 1);
  // Descending: only the first; a root away from its page's place does not count.
  std::vector<refs_noderec> down = {up[1], up[0], root(0, 2, 42, 9, start + 7)};
  refs_params_fromstart(p, v1, 512, down, true);
  EXPECT_EQ(p.objpages[0], 41);
  EXPECT_EQ(p.objpages[1], 0);
  EXPECT_EQ(p.autoreconstruct, 0);
  // Version 3, 4 KiB clusters: tables 2, 4, 11, 12 of the volume's signature.
  refs_vstart v3{start, 7, kRefsInfoV3, 5, 0};
  std::vector<refs_noderec> roots3 = {
      root(kRefsInfoV3, 2, 0x100, 3, -1), root(kRefsInfoV3, 4, 0x104, 3, -1),
      root(kRefsInfoV3, 11, 0x20, 3, -1), root(kRefsInfoV3, 12, 0x24, 3, -1)};
  roots3.push_back(root(kRefsInfoV3, 2, 0x200, 4, -1));
  roots3.back().info.volsig = 8;  // another volume
  refs_params_fromstart(p, v3, 512, roots3, false);
  EXPECT_EQ(p.unit, 4096u);
  EXPECT_EQ(p.pagesize, 16384u);
  EXPECT_EQ(p.objpages[0], 0x100);
  EXPECT_EQ(p.objpages[1], 0x104);
  EXPECT_EQ(p.bandpages[0], 0x20);
  EXPECT_EQ(p.bandpages[1], 0x24);
  EXPECT_EQ(p.bandchoice, 0);
}

}  // namespace
}  // namespace vorn
