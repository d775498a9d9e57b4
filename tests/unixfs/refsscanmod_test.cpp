// The ReFS scan module through the headless scan driver: a disk without a partition table whose
// two ReFS volumes (at 1 MiB and at 300 MiB + 512 bytes) lost their boot records is scanned, each
// volume is a "Main Results" start whose parameters (driver slot 11) open a volume holding the
// manifest's files; the fragments view, the log section, the publication rules, a block too
// short for a page, and the header pre-test of a position against the page classification.
#include <gtest/gtest.h>

#include <fstream>

#include "fsscanlog_support.h"
#include "foundation/windos32_textfile.h"
#include "refs_support.h"
#include "refsscan_support.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscanfrag.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsscan.h"

namespace vorn {
namespace {

// A scan with the module's own type at hand.
struct refsscan : test::refsscan {
  trefsscan_module* m = nullptr;
  explicit refsscan(test::devptr dev) : test::refsscan(std::move(dev)) {
    m = static_cast<trefsscan_module*>(module);
  }
};

std::string statusof(tdevscan_module& m) {
  char16_t buf[64] = {};
  m.GetStatusText(-1, 0, buf, 64);
  return test::utf8(buf);
}


using test::loadsection;
using test::storesection;

const foundvolume* entryof(const trefsscan_module& m, int32_t n) {
  for (const foundvolume& e : m.vols.entries)
    if (e.index == n) return &e;
  return nullptr;
}

TEST(RefsScanDisk, FullScanFindsEveryVolumeAndItOpens) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest man = test::readrefsmanifest(dir);
  refsscan s(test::openimagefile(dir + "/refs-scan.img"));
  ASSERT_NE(s.m, nullptr);
  s.run();
  trefsscan_module& m = *s.m;
  EXPECT_EQ(statusof(m), "ReFS: " + std::to_string(m.list.nodes.size()));
  EXPECT_GT(m.memallocated(false), int64_t(m.list.nodes.size() * sizeof(refs_noderec)));
  std::ifstream tsv(dir + "/refs-scan.tsv");
  int volumes = 0;
  for (std::string image; tsv >> image;) {
    int64_t at = 0;
    tsv >> at;
    SCOPED_TRACE(image);
    const auto v = std::find_if(man.vols.begin(), man.vols.end(),
                                [&](const auto& x) { return x.image == image; });
    ASSERT_NE(v, man.vols.end());
    int32_t n = -1;
    for (size_t i = 0; i < m.list.starts.size(); i++) {
      const refs_vstart& st = m.list.starts[i];
      const bool wide = st.flags & kRefsInfoOnePiece;
      if (st.start == at && bool(st.flags & kRefsInfoV3) == (v->version == 3) &&
          (v->version == 1 || wide == (v->unit == 65536)))
        n = int32_t(i);
    }
    ASSERT_GE(n, 0);
    EXPECT_GE(m.list.starts[size_t(n)].votes, 5u);
    const foundvolume* e = entryof(m, n);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, kGroupMain);
    EXPECT_EQ(e->start(), at);
    EXPECT_EQ(e->filescount(), int64_t(m.list.starts[size_t(n)].votes));

    // Driver slot 11, then the volume's test and the tree, as the application opens it.
    trefsdrv drv;
    ASSERT_TRUE(drv.devscan_volume_params(s.d.dev.get(), &m, false, n, false, drv.params));
    refs_initparams p = drv.block;
    EXPECT_EQ(p.volstart, at);
    EXPECT_EQ(p.unit, v->unit);
    EXPECT_EQ(p.tested, 1);
    EXPECT_EQ(p.autoreconstruct, 1);
    EXPECT_NE(p.objpages[0], 0);
    ASSERT_TRUE(drv.devscan_volume_params(s.d.dev.get(), &m, false, n, true, drv.params));
    EXPECT_EQ(drv.block.autoreconstruct, 0);
    ASSERT_TRUE(refs_testfs(s.d.dev.get(), p, {}));
    auto vol = trefs_volume::Open(s.d.dev.get(), p, {});
    ASSERT_TRUE(vol);
    EXPECT_GT(test::refsexpectmanifest(*vol, man, image), 0);

    // The fragments view for this start: every node of the volume is reliable for it.
    fsblkrequest rq;
    const int64_t values[4] = {};
    m.onclustypdlg(n, values, rq);
    EXPECT_EQ(rq.statistics, &m.statistics);
    EXPECT_EQ(rq.catmask, 0x208u);
    ASSERT_EQ(m.statistics.views.size(), m.list.nodes.size());
    int reliable = 0;
    for (size_t i = 0; i < m.list.nodes.size(); i++) {
      const refs_noderec& nd = m.list.nodes[i];
      const fsview_row& r = m.statistics.views[i];
      EXPECT_EQ(r.position, nd.devpos);
      const bool inside = nd.devpos >= at && nd.devpos < at + v->sectors * v->sectorsize;
      const bool root = nd.info.flags & kRefsInfoRootType;
      if (r.category == 0x200u || r.category == 8u) {
        EXPECT_TRUE(inside) << nd.devpos;
        reliable++;
      }
      EXPECT_EQ(r.category == 0x200u || r.category == 4u, root);
      fsview view;
      view.rows = m.statistics.views.data();
      view.rowcount = int32_t(m.statistics.views.size());
      EXPECT_EQ(m.clustyp_getvalue(view, int32_t(i), 12),
                (nd.info.flags & kRefsInfoOnePiece) ? 65536 : 16384);
    }
    EXPECT_GE(reliable, 5);
    volumes++;
  }
  EXPECT_EQ(volumes, 2);
  // Without a start every node is of the "other" classes.
  fsblkrequest rq;
  const int64_t values[4] = {0, 0, -1, 0};
  // The window offers the view and opens the request the module answers with.
  EXPECT_NE(m.fsviewmodes, 0u);
  EXPECT_TRUE(m.onclustypdlg(-1, values, rq));
  EXPECT_EQ(rq.catmask, 6u);
  for (const fsview_row& r : m.statistics.views) EXPECT_TRUE(r.category == 2u || r.category == 4u);
}

TEST(RefsScanDisk, LogRebuildsTheSameNodesAndVotes) {
  REFS_IMAGES_OR_SKIP(dir);
  refsscan a(test::openimagefile(dir + "/refs-v3-4k.img"));
  ASSERT_NE(a.m, nullptr);
  a.run();
  ASSERT_GT(a.m->list.nodes.size(), 10u);
  const std::string text = storesection(*a.m);
  EXPECT_EQ(text.rfind("[refsscan]", 0), 0u);
  EXPECT_NE(text.find("nodes="), std::string::npos);
  EXPECT_NE(text.find("nodepages="), std::string::npos);
  refsscan b(test::openmemorydevice(std::vector<uint8_t>(1 << 16), 512));
  ASSERT_NE(b.m, nullptr);
  loadsection(*b.m, text + "[next]\n");
  const refsscan_list &x = a.m->list, &y = b.m->list;
  ASSERT_EQ(x.nodes.size(), y.nodes.size());
  for (size_t i = 0; i < x.nodes.size(); i++) {
    const refs_noderec &p = x.nodes[i], &q = y.nodes[i];
    EXPECT_EQ(p.devpos, q.devpos) << i;
    EXPECT_EQ(std::tie(p.info.tableid, p.info.seq, p.info.self, p.info.volsig, p.info.roottype,
                       p.info.flags, p.info.kind),
              std::tie(q.info.tableid, q.info.seq, q.info.self, q.info.volsig, q.info.roottype,
                       q.info.flags, q.info.kind))
        << i;
    EXPECT_EQ(p.children, q.children) << i;
  }
  EXPECT_EQ(x.bypos, y.bypos);
  ASSERT_EQ(x.starts.size(), y.starts.size());
  for (size_t i = 0; i < x.starts.size(); i++) {
    EXPECT_EQ(x.starts[i].start, y.starts[i].start);
    EXPECT_EQ(x.starts[i].votes, y.starts[i].votes);
    EXPECT_EQ(x.starts[i].flags, y.starts[i].flags);
  }
  EXPECT_EQ(x.byvotes, y.byvotes);
  EXPECT_EQ(b.m->log_elementsnum(), a.m->log_elementsnum());
  // The next publication pass publishes the loaded starts anew.
  b.m->onvolumeschanged();
  for (size_t i = 0; i < y.starts.size(); i++) {
    const foundvolume* ea = entryof(*a.m, int32_t(i));
    const foundvolume* eb = entryof(*b.m, int32_t(i));
    ASSERT_EQ(ea == nullptr, eb == nullptr) << i;
    if (ea) {
      EXPECT_EQ(ea->state, eb->state) << i;
    }
  }
}

TEST(RefsScanModule, HostileSectionLines) {
  refsscan s(test::openmemorydevice(std::vector<uint8_t>(1 << 16), 512));
  ASSERT_NE(s.m, nullptr);
  // The header says 1,000,000 nodes, two are there (the list is not made for the header's
  // count); child pages of nodes that do not exist and more than 2,048 of one node.
  std::string pages = "nodepages=\";";
  for (int i = 0; i < 2100; i++) pages += "0:" + std::to_string(i + 1) + ",";
  loadsection(*s.m, "[refsscan]\n"
                    "nodes=\"1000000;0x4000:1:0x600:5:0:0:0x4,0x8000:2:0x600:6:0:0:0x4\"\n" +
                        pages + "\"\n[next]\n");
  const refsscan_list& l = s.m->list;
  EXPECT_LE(l.nodes.size(), 2u);
  EXPECT_LE(l.nodes.capacity() * sizeof(refs_noderec), size_t(4) << 20);
  for (const refs_noderec& n : l.nodes) EXPECT_LE(n.children.size(), size_t(kRefsMaxChildPages));
  // An unreadable count leaves the module empty.
  loadsection(*s.m, "[refsscan]\nnodes=\"x\"\n[next]\n");
  EXPECT_TRUE(s.m->list.nodes.empty());
}

// A page whose position leaves fewer than 16,384 bytes in the buffer is not looked at.
TEST(RefsScanModule, PageNeedsSixteenKiBFromItsPosition) {
  REFS_IMAGES_OR_SKIP(dir);
  const std::vector<uint8_t> img = test::readfile(dir + "/refs-v3-4k.img");
  ASSERT_GE(img.size(), size_t(31 * 4096));
  const std::vector<uint8_t> super(img.begin() + 30 * 4096, img.begin() + 30 * 4096 + 16384);
  // The superblock at 1,920 KiB (page 30 of 64 KiB clusters), or 512 bytes later at the end.
  const size_t base = 30 * 65536;
  for (uint32_t at : {0u, 512u}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> dev(base + 16384, 0);
    std::copy(super.begin(), super.end() - at, dev.begin() + base + at);
    refsscan s(test::openmemorydevice(dev, 512));
    ASSERT_NE(s.m, nullptr);
    s.run();
    EXPECT_EQ(s.m->list.nodes.size(), at == 0 ? 1u : 0u);
    if (at != 0) continue;
    // A version-3 superblock votes for both geometries: 30 clusters of 4 KiB and of 64 KiB.
    ASSERT_EQ(s.m->list.starts.size(), 2u);
    EXPECT_EQ(s.m->list.starts[0].start, int64_t(base - 30 * 4096));
    EXPECT_EQ(s.m->list.starts[1].start, 0);
    EXPECT_EQ(s.m->list.starts[1].flags, kRefsInfoV3 | kRefsInfoOnePiece);
  }
}

// A published start whose group falls to 3 leaves the found-volume list; changed starts are
// published with their new votes.
TEST(RefsScanModule, PublicationFollowsTheThresholds) {
  refsscan s(test::openmemorydevice(std::vector<uint8_t>(1 << 16), 512));
  ASSERT_NE(s.m, nullptr);
  trefsscan_module& m = *s.m;
  refs_nodeinfo leaf;
  leaf.kind = kRefsKindLeaf;
  leaf.tableid = 0x600;
  // Version-1 leaves of pages 1, 2, ... at start k MiB vote for start k.
  auto vote = [&](int64_t k, int64_t page) {
    leaf.self = page;
    m.list.addnode(leaf, -1, (k << 20) + page * 16384);
  };
  vote(1, 1);
  vote(1, 2);
  vote(2, 1);
  m.onvolumeschanged();
  ASSERT_NE(entryof(m, 0), nullptr);
  EXPECT_EQ(entryof(m, 0)->state, kGroupMain);
  EXPECT_EQ(entryof(m, 0)->filescount(), 2);
  EXPECT_EQ(entryof(m, 1), nullptr);  // a single vote is not shown
  vote(1, 3);
  m.onvolumeschanged();
  EXPECT_EQ(entryof(m, 0)->filescount(), 3);
  // 1,065 starts of four votes: the start ranked 1,064 has four, so four and fewer are hidden.
  for (int64_t k = 10; k < 10 + 1065; k++)
    for (int64_t page = 1; page <= 4; page++) vote(k, page);
  m.onvolumeschanged();
  EXPECT_EQ(entryof(m, 0)->state, kVolRemoved);
  for (int32_t n = 2; n < int32_t(m.list.starts.size()); n++) {
    const foundvolume* e = entryof(m, n);
    if (e) {
      EXPECT_EQ(e->state, kVolRemoved) << n;
    }
  }
  // Five votes for one of them: "Main Results".
  vote(10, 5);
  m.onvolumeschanged();
  ASSERT_NE(entryof(m, 2), nullptr);
  EXPECT_EQ(entryof(m, 2)->state, kGroupMain);
}

// The scan's header pre-test refuses only pages the classification refuses: every 512-byte
// position of the generator's volumes, and every page accepted there again with its signature
// and table id words changed.
TEST(RefsScanModule, HeaderPreTestKeepsEveryPageTheClassificationAccepts) {
  REFS_IMAGES_OR_SKIP(dir);
  std::vector<int64_t> children(kRefsMaxChildPages);
  int64_t accepted = 0, pretested = 0;
  const auto classify = [&](std::span<const uint8_t> page) {
    refs_nodeinfo info;
    int32_t n = 0;
    const bool ok = refs_processnodepageex(info, page, n, children.data());
    const bool possible = refs_nodepagepossible(page);
    if (ok) accepted++;
    if (!possible) pretested++;
    EXPECT_TRUE(possible || !ok);
    return ok;
  };
  const uint64_t tids[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 33, 34, 35, 0x4FF, 0x500, 0x501, 0x600,
                           uint64_t(1) << 40, ~uint64_t(0)};
  const char* sigs[] = {"SUPB", "CHKP", "MSB+", "MSB-", "SUPb", "\0\0\0\0"};
  for (const char* name : {"refs-v1.img", "refs-v3-4k.img", "refs-v3-64k.img", "refs-lost.img"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> img = test::readfile(dir + "/" + name);
    ASSERT_GE(img.size(), size_t(kRefsMinPageSize));
    const int64_t before = accepted;
    for (size_t at = 0; at + kRefsMinPageSize <= img.size(); at += 512) {
      const auto page = std::span(img).subspan(at, std::min<size_t>(kRefsMaxNodeBytes, img.size() - at));
      if (!classify(page)) continue;
      std::vector<uint8_t> copy(page.begin(), page.end());
      for (const size_t high : {refs_v1hdr::kTableIdHigh, refs_v3hdr::kTableIdHigh})
        for (const uint64_t h : {uint64_t(0), uint64_t(1)})
          for (const uint64_t tid : tids) {
            std::copy(page.begin(), page.end(), copy.begin());
            bytes::putle64(copy, high, h);
            bytes::putle64(copy, high + 8, tid);
            classify(copy);
          }
      for (const char* sig : sigs) {
        std::copy(page.begin(), page.end(), copy.begin());
        std::copy(sig, sig + 4, copy.begin());
        classify(copy);
      }
    }
    EXPECT_GT(accepted, before);  // the volume's own pages were seen
  }
  EXPECT_GT(pretested, 0);
}

}  // namespace
}  // namespace vorn
