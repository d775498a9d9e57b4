// ReFS pages, nodes, container bands and the tree cursor: the real structure samples read and
// checked, node layouts and rows (hostile ones too), nodes embedded in rows, split version-3
// pages assembled from their pieces, band translation, and walks and seeks over small trees.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devtest_support.h"
#include "refs_build.h"
#include "unixfs/refsdrv_node.h"
#include "unixfs/refsdrv_tree.h"

namespace vorn {
namespace {

using test::pageref;
using test::refsrow;

void place(std::vector<uint8_t>& disk, uint64_t at, const std::vector<uint8_t>& what) {
  if (disk.size() < at + what.size()) disk.resize(at + what.size());
  std::memcpy(disk.data() + at, what.data(), what.size());
}

refs_initparams v3params(uint32_t unit = 4096, uint32_t volsig = 0) {
  refs_initparams p;
  p.v3 = 1;
  p.sectorsize = 512;
  p.unit = unit;
  p.pagesize = std::max<uint32_t>(unit, 16384);
  p.volsig = volsig;
  p.bandshift = 16;
  return p;
}

refs_initparams v1params() {
  refs_initparams p;
  p.sectorsize = 512;
  p.unit = p.pagesize = 16384;
  return p;
}

std::vector<uint8_t> key64(uint64_t k) { return test::le64bytes(k); }

// The real samples: superblocks at page 30 of both generations, checkpoints with the right and
// a wrong volume signature, a page asked for under another number.
TEST(RefsPages, RealSamplesAreReadAndChecked) {
  const std::vector<uint8_t> sb1 = test::refssample("superblock.1"), sb3 = test::refssample("superblock.2"),
                             cp1 = test::refssample("checkpoint.1"), cp3 = test::refssample("checkpoint.2");
  ASSERT_EQ(sb3.size(), 4096u);
  ASSERT_EQ(cp3.size(), 4096u);
  std::vector<uint8_t> disk;
  place(disk, 30 * 4096, sb3);
  place(disk, 40 * 4096, cp3);
  place(disk, 50 * 16384, sb1);
  place(disk, 52 * 16384, cp1);
  test::refsmemdev m(disk);
  ASSERT_NE(m.dev, nullptr);
  std::vector<uint8_t> buf(65536);
  struct Case {
    const char* what;
    bool v3;
    uint32_t volsig;
    int64_t devofs, page, table;
    bool ok;
    logerror error;
  } cases[] = {
      {"v3 superblock at page 30", true, 0, -1, 30, kRefsTableSuperblock, true, kLeOk},
      {"v3 checkpoint, its volume", true, 0x68E0A7BB, 40 * 4096, 0x13F8, kRefsTableCheckpoint,
       true, kLeOk},
      {"v3 checkpoint, another volume: a warning", true, 1, 40 * 4096, 0x13F8,
       kRefsTableCheckpoint, true, kLeNoData},
      {"v3 checkpoint under another number", true, 0x68E0A7BB, 40 * 4096, 0x13F9,
       kRefsTableCheckpoint, false, kLeNoData},
      {"v3 checkpoint asked for as a node", true, 0x68E0A7BB, 40 * 4096, 0x13F8, 2, false, kLeOk},
      {"v1 superblock", false, 0, 50 * 16384, 30, kRefsTableSuperblock, true, kLeOk},
      {"v1 checkpoint", false, 0, 52 * 16384, 0x286, kRefsTableCheckpoint, true, kLeOk},
      {"v1 checkpoint of another table", false, 0, 52 * 16384, 0x286, 2, false, kLeNoData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refs_initparams p = c.v3 ? v3params(4096, c.volsig) : v1params();
    logerror e = 99;
    EXPECT_EQ(_refs_readpage(m.dev.get(), p, false, e, buf, {}, c.devofs, c.page, c.table), c.ok);
    EXPECT_EQ(e, c.error);
  }
}

// The samples' root record, index header, row and page references.
TEST(RefsNodes, SampleLayouts) {
  std::vector<uint8_t> node(16384);
  place(node, 48, test::refssample("tree_header.1"));
  place(node, 48 + 40, test::refssample("node_header.1"));
  refs_nodelayout l;
  ASSERT_TRUE(refs_getnodeentries(node, 48, 16384, l));
  EXPECT_EQ(l.roottype, 0u);
  EXPECT_EQ(l.keycount, 8u);
  EXPECT_EQ(l.keyindexofs, 0x3550u);
  EXPECT_EQ(l.indexofs, 88u);
  // The key index must lie inside what is held: a huge count, or a page too short.
  EXPECT_FALSE(refs_getnodeentries(node, 48, 0x3550 + 88 + 31, l));
  bytes::putle32(node, 88 + 0x14, 0x40000000);
  EXPECT_FALSE(refs_getnodeentries(node, 48, 16384, l));
  bytes::putle32(node, 48, 4);  // a root record below 8 bytes
  EXPECT_FALSE(refs_getnodeentries(node, 48, 16384, l));

  const std::vector<uint8_t> rec = test::refssample("node_record.1");
  refs_row row;
  ASSERT_TRUE(refs_node_checkentry(rec, uint32_t(rec.size()), row));
  EXPECT_EQ(row.key().size(), 16u);
  EXPECT_EQ(row.value().size(), 0xA0u);
  EXPECT_FALSE(refs_node_checkentry(rec, uint32_t(rec.size() - 1), row));

  // A 16-byte page reference of a version-1 inner row names page 30; the longer sample's
  // descriptor is not the one the reader knows, so its row is a leaf row.
  for (const auto& [name, page] : {std::pair{"block_descriptor.1", 30}, {"block_descriptor.2", 0}}) {
    const std::vector<uint8_t> bytes = test::refsnodebytes({{key64(1), test::refssample(name)}});
    refs_node n;
    n.bytes = bytes;
    n.size = uint32_t(bytes.size());
    ASSERT_TRUE(refs_getnodeentries(bytes, 0, uint32_t(bytes.size()), l));
    n.indexofs = uint16_t(l.indexofs);
    n.keyindexofs = uint16_t(l.keyindexofs);
    n.keycount = int16_t(l.keycount);
    EXPECT_EQ(refs_nodeentry_subnodepage(refs_node_getentry(n, 0)), page) << name;
  }
}

// Node bytes made into a node as a page would be.
refs_node makenode(const std::vector<uint8_t>& bytes, int64_t page = 7) {
  refs_node n;
  n.bytes = bytes;
  n.bytes.resize(std::max<size_t>(bytes.size(), 16384));
  int32_t split;
  refs_processnodepage(16384, 16384, n, split, 0, page);
  return n;
}

// Slots below 32 or inside the key index are skipped; zero keys give no rows; a node embedded
// in a row opens, one embedded in that too, a third level is refused.
TEST(RefsNodes, RowsAndEmbeddedNodes) {
  std::vector<uint8_t> page = test::refspage(false, 16384, 7, 0x600,
                                             {{key64(1), {1}}, {key64(2), {2}}, {key64(3), {3}}});
  refs_node n = makenode(page);
  ASSERT_EQ(n.keycount, 3);
  EXPECT_TRUE(refs_node_getentry(n, 1));
  const uint32_t ki = n.indexofs + n.keyindexofs;
  bytes::putle32(n.bytes, ki + 4, 16);                   // below 32
  bytes::putle32(n.bytes, ki + 8, n.keyindexofs - 8);    // inside the key index
  EXPECT_TRUE(refs_node_getentry(n, 0));
  EXPECT_FALSE(refs_node_getentry(n, 1));
  EXPECT_FALSE(refs_node_getentry(n, 2));
  EXPECT_FALSE(refs_node_getentry(n, 3));

  refs_node empty = makenode(test::refspage(false, 16384, 8, 0x600, {}));
  EXPECT_EQ(empty.keycount, 0);
  EXPECT_FALSE(refs_node_getentry(empty, 0));

  // Three levels: a page row holding a node whose row holds a node whose row holds a node.
  const std::vector<uint8_t> inner3 = test::refsnodebytes({{key64(9), {9}}}, 0x120);
  const std::vector<uint8_t> inner2 = test::refsnodebytes({{key64(8), inner3}}, 0x180);
  const std::vector<uint8_t> inner1 = test::refsnodebytes({{key64(7), inner2}}, 0x110);
  refs_node top = makenode(test::refspage(false, 16384, 9, 0x600, {{key64(6), inner1}}), 9);
  logerror e;
  refs_nodeptr a = refs_entry_to_node(top, 0, e);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->roottype, 0x110u);
  EXPECT_EQ(a->page, 9);
  EXPECT_EQ(a->enclosingindex, -1);
  EXPECT_EQ(a->rowindex, 0);
  refs_nodeptr b = refs_entry_to_node(*a, 0, e);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->roottype, 0x180u);
  EXPECT_EQ(refs_node_pagerecofs(*b), refs_node_pagerecofs(*a) + b->rowofs);
  refs_nodeptr c = refs_entry_to_node(*b, 0, e);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(e, kLeNoData);
}

// Band descriptions: a valid one at +0xD0 wins over +0x90; the band table translates.
TEST(RefsBands, DescriptionsAndTable) {
  std::vector<uint8_t> v(224);
  bytes::putle64(v, 0x90, 0x1000);
  bytes::putle32(v, 0x98, 0x10000);
  bytes::putle64(v, 0xD0, 0x2000);
  bytes::putle32(v, 0xD8, 0x10000);
  uint8_t shift = 0;
  EXPECT_EQ(refs_cbandvalue_clusterex(v, shift), 0x2000);
  EXPECT_EQ(shift, 16);
  bytes::putle32(v, 0xDC, 1);  // the second description is not valid
  EXPECT_EQ(refs_cbandvalue_clusterex(v, shift), 0x1000);
  bytes::putle32(v, 0x98, 3);
  EXPECT_EQ(refs_cbandvalue_clusterex(v, shift), -1);
  EXPECT_EQ(refs_cbandvalue_clusterex(std::span<const uint8_t>(v).first(150), shift), -1);

  refs_bandtable t;
  t.shift = 4;
  t.entries = {0, 0, 7, 0xFFFFFFFF};
  logerror e = kLeOk;
  EXPECT_EQ(refs_bandtable_addr(t, e, 0x1F), 0x1F);        // band 0: the page itself
  EXPECT_EQ(refs_bandtable_addr(t, e, 0x43), (7 << 4) + 3);  // band 2
  EXPECT_EQ(e, kLeOk);
  EXPECT_EQ(refs_bandtable_addr(t, e, 0x63), -1);  // band 3: unknown
  EXPECT_EQ(e, kLeNoData);
  e = kLeOk;
  EXPECT_EQ(refs_bandtable_addr(t, e, 0x83), -1);  // past the table
  EXPECT_EQ(e, kLeNoData);

  // Physical page numbers are never translated: bit s set, or band 0 or 1.
  refs_initparams p = v3params();
  p.bandshift = 4;
  refs_btrvcbands tr;
  refs_btrvcbands_init(tr, &t, nullptr, p, {}, nullptr);
  e = kLeOk;
  EXPECT_EQ(refs_page_addr(p, &tr, e, 0x53), 0x53);  // bit 4 set
  EXPECT_EQ(refs_page_addr(p, &tr, e, 0x2F), 0x2F);  // band 1
  EXPECT_EQ(refs_page_addr(p, &tr, e, 0x43), (7 << 4) + 3);
  EXPECT_EQ(e, kLeOk);
}

// A 16 KiB node on 4 KiB clusters whose own addresses are not consecutive is read in pieces:
// the piece in the page's band by offset, the one in another band through the translation.
TEST(RefsPages, SplitPageIsAssembled) {
  refs_initparams p = v3params(4096, 0x1234);
  p.bandshift = 4;  // bands of 16 clusters; bit 4 marks physical pages
  refs_bandtable t;
  t.shift = 4;
  t.entries = {0, 0, 10, 11, 12};  // band b at cluster 16 x entry
  // Page 0x40 (band 2); its pieces: 0x40, 0x41, 0x45 (same band), 0x60 (band 3).
  const int64_t clusters[4] = {0x40, 0x41, 0x45, 0x60};
  std::vector<refsrow> rows;
  for (int k = 0; k < 40; k++) rows.push_back({key64(uint64_t(k)), std::vector<uint8_t>(300, uint8_t(k))});
  const std::vector<uint8_t> page = test::refspage(true, 16384, 0x40, 0x700, rows, 0, 0x1234, 5, clusters);
  std::vector<uint8_t> disk;
  auto at = [&](int64_t virt) { return uint64_t(t.entries[size_t(virt >> 5)] * 16 + (virt & 15)) * 4096; };
  place(disk, at(0x40), std::vector<uint8_t>(page.begin(), page.begin() + 8192));
  place(disk, at(0x45), std::vector<uint8_t>(page.begin() + 8192, page.begin() + 12288));
  place(disk, at(0x60), std::vector<uint8_t>(page.begin() + 12288, page.end()));
  disk.resize(disk.size() + 65536);
  test::refsmemdev m(disk);
  refs_btrvcbands tr;
  refs_btrvcbands_init(tr, &t, nullptr, p, {}, m.dev.get());
  logerror e;
  refs_nodeptr n = refs_getnode_bypage(m.dev.get(), p, &tr, e, {}, false, 0x40, 0x700);
  ASSERT_NE(n, nullptr) << e;
  EXPECT_EQ(e, kLeOk);
  ASSERT_EQ(n->keycount, 40);
  for (int k = 0; k < 40; k++) {
    const refs_row r = refs_node_getentry(*n, k);
    ASSERT_TRUE(r) << k;
    EXPECT_EQ(r.value()[299], uint8_t(k));
  }
}

// A small version-1 tree: the root refers to two leaves; a walk visits every row in order, seeks
// find keys and report absent ones, a child that is on the path is skipped.
TEST(RefsTree, WalkSeekAndLoops) {
  refs_initparams p = v1params();
  std::vector<uint8_t> disk;
  // Leaves at pages 3 and 4; the root at page 2 (the last inner key is empty: everything above).
  place(disk, 3 * 16384, test::refspage(false, 16384, 3, 0x600, {{key64(10), {1}}, {key64(20), {2}}}));
  place(disk, 4 * 16384, test::refspage(false, 16384, 4, 0x600, {{key64(30), {3}}, {key64(40), {4}}}));
  place(disk, 2 * 16384,
        test::refspage(false, 16384, 2, 0x600, {{key64(20), pageref(3)}, {{}, pageref(4)}}));
  // A second root whose middle row refers back to itself.
  place(disk, 5 * 16384,
        test::refspage(false, 16384, 5, 0x600,
                       {{key64(20), pageref(3)}, {key64(25), pageref(5)}, {{}, pageref(4)}}));
  test::refsmemdev m(disk);
  for (int64_t rootpage : {2, 5}) {
    SCOPED_TRACE(rootpage);
    logerror e;
    refs_nodeptr root = refs_getnode_bypage(m.dev.get(), p, nullptr, e, {}, false, rootpage, 0x600);
    ASSERT_NE(root, nullptr);
    trefs_btraverse c;
    ASSERT_TRUE(c.init(m.dev.get(), p, e, {}, true, root.release(), nullptr));
    const uint64_t before = m.image->calls();
    ASSERT_TRUE(c.reset());  // right after init: nothing is read again
    EXPECT_EQ(m.image->calls(), before);
    std::vector<uint8_t> seen;
    for (bool ok = c.firstleafkey(true); ok; ok = c.nextkey(true))
      if (!c.current()->inner) seen.push_back(c.row.value()[0]);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(c.error, rootpage == 5 ? kLeNoData : kLeOk);
    EXPECT_TRUE(c.seekkey({30, 0}, true));
    EXPECT_EQ(c.row.value()[0], 3);
    const uint64_t afterseek = m.image->calls();
    EXPECT_TRUE(c.seekkey({40, 0}, true));  // the same subtree: no page read again
    EXPECT_EQ(m.image->calls(), afterseek);
    EXPECT_FALSE(c.seekkey({50, 0}, true));  // above every key of the last leaf
    EXPECT_FALSE(c.seekkey({15, 0}, true));
  }
}

// A root without keys fails init (and is freed when handed over).
TEST(RefsTree, KeylessRootFails) {
  auto root = std::make_unique<refs_node>(makenode(test::refspage(false, 16384, 2, 0x600, {})));
  trefs_btraverse c;
  logerror e;
  refs_initparams p = v1params();
  EXPECT_FALSE(c.init(nullptr, p, e, {}, true, root.release(), nullptr));
  EXPECT_EQ(e, kLeNoData);
}

// Kind-1 keys: rows whose 16-byte key has non-zero first bytes count as key 0.
TEST(RefsTree, KeyCompare) {
  auto rowof = [](std::vector<uint8_t> key, std::vector<uint8_t>& store) {
    store = test::refsnodebytes({{key, {1}}});
    refs_nodelayout l;
    refs_getnodeentries(store, 0, uint32_t(store.size()), l);
    return refs_getentry(store, l, 0);
  };
  std::vector<uint8_t> s1, s2, s3, s4;
  std::vector<uint8_t> objkey(16);
  bytes::putle64(objkey, 8, 0x600);
  std::vector<uint8_t> otherkey(16);
  bytes::putle64(otherkey, 0, 1);
  bytes::putle64(otherkey, 8, 0x600);
  const refs_row a = rowof(objkey, s1), b = rowof(otherkey, s2), c = rowof({1, 2, 3}, s3),
                 d = rowof(key64(uint64_t(-5)), s4);
  EXPECT_EQ(refs_key_compare(a, {0x600, 1}), 0);
  EXPECT_EQ(refs_key_compare(a, {0x700, 1}), 1);
  EXPECT_EQ(refs_key_compare(a, {0x500, 1}), -1);
  EXPECT_EQ(refs_key_compare(b, {0x600, 1}), 1);  // counts as key 0
  EXPECT_EQ(refs_key_compare(c, {5, 0}), 1);      // shorter than 8 bytes
  EXPECT_EQ(refs_key_compare(d, {5, 0}), -1);     // negative
  EXPECT_EQ(refs_key_compare(a, {5, 2}), 1);      // unknown kind
}

}  // namespace
}  // namespace vorn
