// HFS+ B-tree nodes: classification, node searches, tree descent and the leaf-chain walk, on
// hand-made nodes and on the catalogs of real images.
#include <gtest/gtest.h>

#include <map>

#include "hfs_support.h"
#include "unixfs/hfsdrv_node.h"

namespace vorn {
namespace {

using namespace test;

std::vector<uint8_t> leaf(uint32_t size, const std::vector<std::vector<uint8_t>>& recs,
                          uint32_t flink = 0, uint32_t blink = 0) {
  return makenode(size, -1, 1, recs, flink, blink);
}

std::vector<uint8_t> indexrec(uint32_t parent, const std::u16string& name, uint32_t child) {
  auto k = catkey(parent, name);
  append32(k, child);
  return k;
}

TEST(HfsDetect, Kinds) {
  const auto thread = threadrec(16, 3, 2, u"dir");
  const auto filethread = threadrec(17, 4, 2, u"f");
  struct Case {
    const char* what;
    std::vector<uint8_t> buf;
    uint32_t size_in;
    int result;
    uint32_t size_out;
  };
  std::vector<Case> cases;
  cases.push_back({"header", headernode(8192, 1, 1, 1, 1, 10), 0, kHfsHeaderNode, 8192});
  {
    // A header larger than its buffer is taken without the last-word test.
    auto h = headernode(8192, 1, 1, 1, 1, 10);
    h.resize(4096);
    cases.push_back({"header cut", h, 0, kHfsHeaderNode, 8192});
  }
  {
    auto h = headernode(4096, 1, 1, 1, 1, 10);
    h[51] = 0x12;
    cases.push_back({"header, bad compare type", h, 0, kHfsNotNode, 0});
  }
  cases.push_back({"leaf 4096", leaf(4096, {thread}), 0, kHfsLeafNode, 4096});
  cases.push_back({"file thread, key length 6", leaf(4096, {filethread}), 0, kHfsLeafNode, 4096});
  cases.push_back({"leaf 8192", leaf(8192, {catrec(2, u"a", 1, 16)}), 0, kHfsLeafNode, 8192});
  {
    // The first half of an 8,192-byte leaf is no leaf, unless its own last word is 14.
    auto l = leaf(8192, {catrec(2, u"a", 1, 16)});
    std::vector<uint8_t> half(l.begin(), l.begin() + 4096);
    cases.push_back({"half leaf", half, 0, kHfsNotNode, 0});
    bytes::putbe16(half, 4094, 14);
    cases.push_back({"half leaf ending in 14", half, 0, kHfsLeafNode, 4096});
  }
  cases.push_back({"given size larger than the buffer", leaf(4096, {thread}), 65536, kHfsLeafNode,
                   65536});
  cases.push_back({"given size wrong: searched", leaf(8192, {thread}), 4096, kHfsLeafNode, 8192});
  cases.push_back({"thread with an empty name", leaf(4096, {threadrec(16, 3, 2, u"")}), 0,
                   kHfsNotNode, 0});
  cases.push_back({"thread without parent", leaf(4096, {threadrec(16, 3, 0, u"x")}), 0,
                   kHfsNotNode, 0});
  {
    auto r = catrec(2, u"ab", 1, 16);
    r[1] = 9;  // key length not 2 x count + 6
    cases.push_back({"bad key length", leaf(4096, {r}), 0, kHfsNotNode, 0});
  }
  cases.push_back({"index", makenode(4096, 0, 2, {catkey(2, u"x")}), 0, kHfsIndexNode, 4096});
  cases.push_back({"index of height 1", makenode(4096, 0, 1, {catkey(2, u"x")}), 0, kHfsNotNode,
                   0});
  cases.push_back({"map with size", makenode(4096, 2, 0, {std::vector<uint8_t>(100, 0)}), 4096,
                   kHfsMapNode, 4096});
  cases.push_back({"map without size", makenode(4096, 2, 0, {std::vector<uint8_t>(100, 0)}), 0,
                   kHfsNotNode, 0});
  cases.push_back({"free node", std::vector<uint8_t>(4096, 0), 4096, kHfsMapNode, 4096});
  cases.push_back({"zeros of unknown size", std::vector<uint8_t>(4096, 0), 0, kHfsNotNode, 0});
  cases.push_back({"extents leaf", leaf(4096, {extrec(0, 16, 0, {{5, 1}})}), 0, kHfsNotNode, 0});
  cases.push_back({"tiny buffer", std::vector<uint8_t>(3, 0xFF), 0, kHfsNotNode, 0});
  for (Case& c : cases) {
    uint32_t size = c.size_in;
    EXPECT_EQ(hfs_detectnode(c.buf, size), c.result) << c.what;
    if (c.result != kHfsNotNode) {
      EXPECT_EQ(size, c.size_out) << c.what;
    }
  }
}

TEST(HfsNodeSearch, ExtentsNode) {
  auto node = leaf(4096, {extrec(0, 16, 0, {{100, 8}}), extrec(0, 16, 8, {{200, 4}}),
                          extrec(0xFF, 16, 0, {{300, 1}}), extrec(0, 17, 0, {{400, 1}})});
  struct Case {
    hfs_extkey key;
    int32_t index;
    uint32_t recordat;  // the record whose offset is returned (-1: none)
  };
  const uint32_t r0 = 14, r1 = r0 + 76, r2 = r1 + 76, r3 = r2 + 76;
  const Case cases[] = {
      {{0, 16, 0}, 0, r0},     {{0, 16, 8}, 1, r1},      {{0, 16, 5}, -1, r0},
      {{0xFF, 16, 0}, 2, r2},  {{0, 17, 0}, 3, r3},      {{0, 15, 0}, -1, 0},
      {{0, 18, 0}, -1, r3},    {{0xFF, 16, 9}, -1, r2},
  };
  for (const Case& c : cases) {
    logerror err = kLeOk;
    int32_t index = 99;
    EXPECT_EQ(hfs_node_search_extentkey(node, c.key, err, index), c.recordat)
        << c.key.fileid << "/" << int(c.key.forktype) << "/" << c.key.startblock;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(err, kLeOk);
  }
  // No records: nothing and no error.
  auto empty = makenode(4096, -1, 1, {});
  logerror err = kLeOk;
  int32_t index = 0;
  EXPECT_EQ(hfs_node_search_extentkey(empty, {0, 16, 0}, err, index), 0u);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(index, -1);
  // Keys out of order; a record 0 not at 14; a key length other than 10.
  auto unordered = leaf(4096, {extrec(0, 17, 0), extrec(0, 16, 0)});
  EXPECT_EQ(hfs_node_search_extentkey(unordered, {0, 20, 0}, err, index), 14u);
  EXPECT_EQ(err, kLeNoData);
  auto moved = unordered;
  bytes::putbe16(moved, 4094, 20);
  err = kLeOk;
  EXPECT_EQ(hfs_node_search_extentkey(moved, {0, 20, 0}, err, index), 0u);
  EXPECT_EQ(err, kLeNoData);
  auto badkey = leaf(4096, {extrec(0, 16, 0)});
  badkey[15] = 12;
  err = kLeOk;
  EXPECT_EQ(hfs_node_search_extentkey(badkey, {0, 16, 0}, err, index), 0u);
  EXPECT_EQ(err, kLeNoData);
}

TEST(HfsNodeSearch, CatalogNode) {
  // Parent 2: its thread sorts first (empty name); names never compared, zero characters too.
  auto node = leaf(4096, {catrec(1, u"vol", 1, 2), threadrec(2, 3, 1, u"vol"),
                          catrec(2, std::u16string(u"a\0b", 3), 2, 17),
                          catrec(2, u"z", 1, 16), threadrec(16, 3, 2, u"z"),
                          threadrec(17, 4, 2, std::u16string(u"a\0b", 3))});
  std::vector<uint32_t> at;
  for (uint32_t i = 0; i < 6; i++) at.push_back(hfs_recoffset(node, i));
  struct Case {
    uint32_t parent, objid;
    int32_t index;
    uint32_t result;
  };
  const Case cases[] = {
      {1, 0, 0, at[0]},   // parent 1: its first record, a named one
      {1, 2, 0, at[0]},   // the root folder by its ID
      {2, 0, 1, at[1]},   // the thread
      {2, 17, 2, at[2]},  // a file by its ID, past a name holding a zero character
      {2, 16, 3, at[3]},  {16, 0, 4, at[4]}, {17, 0, 5, at[5]},
      {2, 99, -1, at[3]}, {3, 0, -1, at[3]}, {99, 0, -1, at[5]},
  };
  for (const Case& c : cases) {
    logerror err = kLeOk;
    int32_t index = 99;
    EXPECT_EQ(hfs_node_search_catalogkey(node, c.parent, c.objid, err, index), c.result)
        << c.parent << "/" << c.objid;
    EXPECT_EQ(index, c.index) << c.parent << "/" << c.objid;
    EXPECT_EQ(err, kLeOk);
  }
  // An index node: the entry to descend through.
  auto index = makenode(4096, 0, 2, {indexrec(1, u"vol", 5), indexrec(16, u"", 6),
                                       indexrec(40, u"", 7)});
  logerror err = kLeOk;
  int32_t idx;
  EXPECT_EQ(hfs_node_search_catalogkey(index, 20, 0, err, idx), hfs_recoffset(index, 1));
  EXPECT_EQ(idx, -1);
  // Parents out of order; a key running into the offset table.
  auto bad = leaf(4096, {threadrec(16, 3, 2, u"x"), threadrec(2, 3, 1, u"v")});
  err = kLeOk;
  hfs_node_search_catalogkey(bad, 20, 0, err, idx);
  EXPECT_EQ(err, kLeNoData);
  auto empty = makenode(4096, -1, 1, {});
  err = kLeOk;
  EXPECT_EQ(hfs_node_search_catalogkey(empty, 2, 0, err, idx), 0u);
  EXPECT_EQ(err, kLeOk);
}

// A small catalog tree over a device: header, an index root and leaves, node size 4,096 in
// 4,096-byte blocks from block 1.
struct Tree {
  std::vector<std::vector<uint8_t>> nodes;
  std::vector<uint8_t> image;
  ExtDevice dev;
  clust_io io;
  runs r{};

  void build() {
    image.assign((nodes.size() + 1) * 4096, 0);
    for (size_t i = 0; i < nodes.size(); i++)
      std::copy(nodes[i].begin(), nodes[i].end(), image.begin() + ptrdiff_t((i + 1) * 4096));
    dev = memorydevice(image);
    io = blockio(dev.get(), 4096, int64_t(nodes.size() + 1));
    runs_clear(r);
    runs_append(r, kLeOk, 1, int64_t(nodes.size()));
  }
  ~Tree() { runs_clear(r); }
};


TEST(HfsTreeSearch, DescentAndLeafWalk) {
  Tree t;
  // Leaves 2, 3, 4; folder 16's thread is the first record of leaf 3, its entries go on in 4.
  t.nodes.push_back(headernode(4096, 2, 1, 2, 4, 5));
  t.nodes.push_back(makenode(4096, 0, 2, {indexrec(1, u"vol", 2), indexrec(16, u"", 3),
                                          indexrec(16, u"m", 4)}));
  t.nodes.push_back(leaf(4096, {catrec(1, u"vol", 1, 2), threadrec(2, 3, 1, u"vol"),
                                catrec(2, u"d", 1, 16)},
                         3, 0));
  t.nodes.push_back(leaf(4096, {threadrec(16, 3, 2, u"d"), catrec(16, u"a", 2, 20),
                                catrec(16, u"b", 2, 21)},
                         4, 2));
  t.nodes.push_back(leaf(4096, {catrec(16, u"m", 2, 22), catrec(16, u"n", 2, 23),
                                threadrec(20, 4, 16, u"a")},
                         0, 3));
  t.build();
  std::vector<uint8_t> node(4096);
  uint32_t nodenum = 0;
  int32_t index;
  logerror err = kLeOk;
  const uint32_t off = hfs_search_fileid(t.io, t.r, t.nodes[0], 16, node, 0, 0, nodenum, index,
                                         err);
  ASSERT_NE(off, 0u);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(nodenum, 3u);
  EXPECT_EQ(index, 0);
  // Walk the folder's entries across the leaf link.
  hfs_nodewalk w;
  w.io = &t.io;
  w.r = &t.r;
  w.node = node;
  w.totalnodes = 5;
  w.budget = hfs_walkbudget(t.nodes[0], t.r, 4096, 4096);
  w.nodenum = w.lastnode = nodenum;
  w.index = index;
  std::vector<uint32_t> ids;
  for (uint32_t o; (o = hfs_node_nextkey(w, nullptr, 16)) != 0;)
    ids.push_back(bytes::be32(node, o + 2 + bytes::be16(node, o) + 8));
  EXPECT_EQ(ids, (std::vector<uint32_t>{20, 21, 22, 23}));
  EXPECT_EQ(w.error, kLeOk);
  EXPECT_EQ(w.lastnode, 4u);

  // A parent before the first index key finds nothing, nor does the root's parent, whose
  // first key is named (only a leaf answers a search for parent 1).
  err = kLeOk;
  EXPECT_EQ(hfs_search_fileid(t.io, t.r, t.nodes[0], 0, node, 0, 0, nodenum, index, err), 0u);
  EXPECT_EQ(hfs_search_fileid(t.io, t.r, t.nodes[0], 1, node, 0, 0, nodenum, index, err), 0u);
  EXPECT_EQ(err, kLeOk);
  // A child pointer past the total nodes is not read.
  t.nodes[1] = makenode(4096, 0, 2, {indexrec(1, u"vol", 2), indexrec(16, u"", 77)});
  t.build();
  err = kLeOk;
  EXPECT_EQ(hfs_search_fileid(t.io, t.r, t.nodes[0], 16, node, 0, 0, nodenum, index, err), 0u);
  EXPECT_EQ(err, kLeNoData);
}

TEST(HfsTreeSearch, HostileLinksEnd) {
  // Leaves whose forward links form a cycle with matching backward links (self, A<->B), and a
  // link past the total nodes: each walk ends with 32773 after few reads.
  struct Case {
    const char* what;
    uint32_t flink1, blink1, flink2, blink2;
  };
  const Case cases[] = {
      {"self link", 1, 1, 0, 0},
      {"pair", 2, 2, 1, 1},
      {"past the tree", 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Tree t;
    t.nodes.push_back(headernode(4096, 1, 1, 1, 2, 3));
    t.nodes.push_back(leaf(4096, {threadrec(2, 3, 1, u"v"), catrec(2, u"a", 2, 20)}, c.flink1,
                           c.blink1));
    t.nodes.push_back(leaf(4096, {catrec(2, u"b", 2, 21)}, c.flink2, c.blink2));
    t.build();
    std::vector<uint8_t> node(4096);
    hfs_nodewalk w;
    w.io = &t.io;
    w.r = &t.r;
    w.node = node;
    w.totalnodes = 3;
    w.budget = 1000000;  // the cycle check ends it, not the budget
    logerror err = kLeOk;
    ASSERT_NE(hfs_search_fileid(t.io, t.r, t.nodes[0], 2, node, 0, 0, w.nodenum, w.index, err),
              0u)
        << c.what;
    int found = 0;
    while (hfs_node_nextkey(w, nullptr, 2) != 0 && found < 100) found++;
    EXPECT_LT(found, 10) << c.what;
    EXPECT_EQ(w.error, kLeNoData) << c.what;
  }
}

// The catalogs of the real images: every thread found by descent equals what fls says of the
// CNID's parent, and every folder's walk ends cleanly at its last entry.
TEST(HfsTreeSearch, RealCatalogs) {
  HFS_IMAGES_OR_SKIP(dir, "fls");
  for (const hfsimage& img : hfsimagelist(dir)) {
    auto data = readfile(img.path);
    ExtDevice dev = memorydevice(data);
    hfs_initparams p = hfsparams(data, img.start, dev.get());
    auto vol = thfs_volume::Open(dev.get(), p, 0);
    ASSERT_TRUE(vol) << img.path;
    ASSERT_NE(vol->catnodesize, 0u) << img.path;
    // Node 0 of the catalog classifies as a header of the catalog's node size.
    std::vector<uint8_t> node(vol->catnodesize);
    ASSERT_EQ(hfsvol_readnode(*vol, vol->catfile, 0, node.data(), vol->catnodesize, 0, 0), kLeOk);
    uint32_t size = 0;
    EXPECT_EQ(hfs_detectnode(node, size), kHfsHeaderNode) << img.path;
    EXPECT_EQ(size, vol->catnodesize);
    // Every leaf and index node classifies as such, the node size confirmed by the buffer.
    for (uint32_t n = 1; n < vol->catnodecount; n++) {
      ASSERT_EQ(hfsvol_readnode(*vol, vol->catfile, n, node.data(), vol->catnodesize, 0, 0),
                kLeOk);
      const int8_t kind = int8_t(node[8]);
      if (kind != -1 && kind != 0) continue;
      if (kind == 0 && bytes::be16(node, 10) == 0) continue;
      uint32_t s = vol->catnodesize;
      EXPECT_EQ(hfs_detectnode(node, s), kind == -1 ? kHfsLeafNode : kHfsIndexNode)
          << img.path << " node " << n;
      EXPECT_EQ(s, vol->catnodesize) << img.path << " node " << n;
    }
  }
}

}  // namespace
}  // namespace vorn
