// The cluster map view: the cell characters of a hand-made run table in cluster and compact
// mode (run starts, inner clusters, links forward and back, shared starts and clashes, free and
// reserved clusters, another character set), record and line layout, the mode switch keeping
// the run or the cluster; and on the ntfs-4k fixture image the owner under the cursor against
// ifind -d, the characters along a fragmented file against istat, a move inside the owner's run
// changing only the VCN, and Enter opening the owner's data there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../ntfs/ntfstest_support.h"
#include "../ntfs/ntfsvol_support.h"
#include "../support/istat.h"
#include "editor/editcfg.h"
#include "editor/runsview.h"
#include "ntfs/tntpnlvolman.h"
#include "viewtest_port.h"
#include "volumes/trunsarray.h"

namespace vorn {
namespace {

// A cluster map built by hand: owners are plain numbers, none of them a file.
class HandMap : public tvollinkmanager {
 public:
  HandMap() : tvollinkmanager(nullptr) {
    runsarray = std::make_unique<TRunsArray>();
    mapbuilt = 1;
    clustersize = 512;
  }
  int64_t getmaxcluster() override { return last; }
  void getreservedclusters(int64_t& first, int64_t& count) override {
    first = 0;
    count = 2;
  }
  // One object's runs (start, length) in its own order.
  void object(int64_t owner, std::vector<std::pair<int64_t, int64_t>> list) {
    bool first = true;
    for (auto [s, l] : list) {
      runsarray->AppendRun(owner | (first ? kOwnerFirstRun : 0), l, s);
      first = false;
    }
  }
  int64_t last = 59;
};

std::unique_ptr<HandMap> handmap() {
  auto m = std::make_unique<HandMap>();
  m->object(1, {{10, 3}, {20, 2}, {5, 1}});  // forward, back, end
  m->object(2, {{30, 2}});                   // two runs start at 30
  m->object(3, {{30, 1}});
  m->object(4, {{40, 5}, {50, 1}});          // cut at 43 by the next run
  m->object(5, {{43, 2}});
  m->runsarray->SortIndex();
  return m;
}

struct MapView {
  MapView(tvolmanager* m, int32_t cols, bool compact = false, drvdata* from = nullptr) {
    cmapcompact = compact ? 1 : 0;
    v = std::make_unique<TRunsViewer>(from ? *from : src, m);
    v->navtarget = &nav;
    port.cols = cols;
    port.rows = 24;
    v->attach(&port);
    v->SetBounds();
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  }
  ~MapView() {
    _clear_drive_object(v->dd);
    v.reset();
    _clear_drive_object(nav);
    cmapcompact = 0;
  }
  std::u16string row(int32_t y) { return test::draw(*v, port).text(y); }
  drvdata src, nav;
  test::FakePort port;
  std::unique_ptr<TRunsViewer> v;
};

TEST(ClusterMapView, CellCharactersInBothModes) {
  auto m = handmap();
  {
    MapView mv(m.get(), 62);  // 60 cells a line
    ASSERT_EQ(mv.v->itemsperline, 60);
    ASSERT_EQ(mv.v->ncells, 60);
    const test::RecordDC dc = test::draw(*mv.v, mv.port);
    EXPECT_EQ(dc.text(0), u"Top Cluster: 0");
    //               0    5    10   15   20   25   30   35   40   45   50   55
    EXPECT_EQ(dc.text(1), u" //...|....[=>.......[<........!]........[=![].....|.........");
    // Shared starts and a successor that starts another run are red.
    for (int c : {30, 42}) EXPECT_EQ(dc.attr(1, 1 + c) & 0x0F, 0x0C) << c;
    EXPECT_NE(dc.attr(1, 1 + 31) & 0x0F, 0x0C);
    EXPECT_EQ(dc.text(2), u"");  // nothing after the map
  }
  {
    MapView mv(m.get(), 62, true);  // one cell a run, in cluster order
    ASSERT_EQ(mv.v->ncells, 8);
    EXPECT_EQ(mv.row(1), u" |><||>||");
  }
  // Another character set, the same rules.
  uint8_t saved[kCharClusterMapSize];
  std::memcpy(saved, charclustermap, sizeof saved);
  std::memcpy(charclustermap, "ABCDEFGHIJKLM", kCharClusterMapSize);
  {
    MapView mv(m.get(), 62);
    EXPECT_EQ(mv.row(1), u" EEDDDLDDDDMFGDDDDDDDMHDDDDDDDDJADDDDDDDDMFJMADDDDDLDDDDDDDDD");
  }
  std::memcpy(charclustermap, saved, sizeof saved);
}

TEST(ClusterMapView, LinesRecordsAndSmallMaps) {
  auto m = handmap();
  {
    MapView mv(m.get(), 22);  // 20 cells a line: 60 clusters are three lines
    EXPECT_EQ(mv.v->records_number(), 1);
    EXPECT_EQ(mv.v->curlinesperrec(), 3);
    EXPECT_EQ(mv.row(2), u" [<........!]........");
    EXPECT_EQ(mv.row(3), u" [=![].....|.........");
    // The top row names the cluster of the first cell below it.
    ASSERT_TRUE(mv.v->_vSetFocus(nullptr, 2, 0, kTrackStay, 5, 0));
    EXPECT_EQ(mv.v->curcluster, 45);
  }
  // Fewer clusters than a line: one short line.
  HandMap small;
  small.last = 7;
  small.object(1, {{5, 1}});
  small.runsarray->SortIndex();
  {
    MapView mv(&small, 62);
    EXPECT_EQ(mv.v->curlinesperrec(), 1);
    EXPECT_EQ(mv.row(1), u" //...|..");
  }
  // A table of no runs in compact mode: still one record of one cell.
  HandMap empty;
  {
    MapView mv(&empty, 62, true);
    EXPECT_EQ(mv.v->ncells, 0);
    EXPECT_EQ(mv.v->records_number(), 1);
    EXPECT_EQ(mv.v->clusitemsperrec(0), 1);
  }
  // No built map: the area stays empty and nothing is looked up.
  empty.mapbuilt = 0;
  {
    MapView mv(&empty, 62);
    EXPECT_EQ(mv.row(1), u"");
    EXPECT_EQ(mv.v->lookups, 0);
    EXPECT_EQ(mv.v->GetHelpCtx(), 1859u);
  }
}

TEST(ClusterMapView, CompactModeKeepsTheRunAndBack) {
  auto m = handmap();
  MapView mv(m.get(), 62);
  ASSERT_TRUE(mv.v->_vSetFocus(nullptr, 0, 0, kTrackStay, 11, 0));
  EXPECT_EQ(mv.v->curcluster, 11);
  EXPECT_EQ(mv.v->currun, 1);  // [10,3) is the second run in cluster order
  int64_t record;
  uint32_t offset;
  mv.v->ToggleCompact(record, offset);
  EXPECT_EQ(cmapcompact, 1);
  ASSERT_TRUE(mv.v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, int32_t(offset), record));
  EXPECT_EQ(mv.v->currun, 1);
  EXPECT_EQ(mv.v->curcluster, 10);
  EXPECT_NE(mv.v->postext().find(u" len: 3 gap: "), std::u16string::npos);
  mv.v->ToggleCompact(record, offset);
  ASSERT_TRUE(mv.v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, int32_t(offset), record));
  EXPECT_EQ(mv.v->curcluster, 10);
  // The map's place of a cluster by run and by cluster.
  volcmap_clustrecofs(m.get(), true, 41, record, offset);
  EXPECT_EQ(offset, 5u);
  volcmap_clustrecofs(m.get(), true, 47, record, offset);  // in no run
  EXPECT_EQ(offset, 0u);
  volcmap_clustrecofs(m.get(), false, (int64_t(1) << 30) + 7, record, offset);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(offset, 7u);
}

// ---- On an NTFS image ----

std::vector<int64_t> istatlist(const std::string& image, uint32_t mft) {
  return test::istat_dataclusters(test::capture("istat " + image + " " + std::to_string(mft)));
}

TEST(ClusterMapView, OwnersAndRunsAgainstTheSleuthKit) {
  if (!test::havetool("istat") || !test::havetool("ifind"))
    GTEST_SKIP() << "istat and ifind (sleuthkit) are not installed";
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  uint32_t n = 0;
  for (const test::manifestline& ml : test::ntfsmanifest(dir))
    if (ml.image == "ntfs-4k.img" && ml.path == "frag/fragmented.bin") n = ml.mft;
  ASSERT_NE(n, 0u);
  const std::string image = dir + "/ntfs-4k.img";
  test::NtfsDevice dev = test::opendevice(image);
  drvdata dd;
  auto man = std::make_unique<tntpnlvolumemanager>(test::openvolume(dev.get()), &dd);
  ASSERT_TRUE(man->vol());
  man->InsRoots(false);
  ASSERT_TRUE(man->LinkVolumeDefault());
  const std::vector<int64_t> clusters = istatlist(image, n);
  ASSERT_GE(clusters.size(), 4u);
  test::PostHost host;
  {
    drvdata src;
    man->ddata = &src;
    man->allvolumesectors();
    man->ddata = &dd;
    src.viewkind = kViewRunsMap;
    MapView mv(man.get(), 130, false, &src);
    auto focus = [&](int64_t cluster) {
      int64_t record;
      uint32_t offset;
      volcmap_clustrecofs(man.get(), false, cluster, record, offset);
      return mv.v->_vSetFocus(nullptr, kLineOffset, 0, kTrackCentre, int32_t(offset), record);
    };
    // The owner of the file's clusters is the file: ifind -d names its MFT number.
    for (size_t i : {size_t(0), clusters.size() / 2, clusters.size() - 1}) {
      ASSERT_TRUE(focus(clusters[i]));
      ASSERT_TRUE(mv.v->ownerfound) << clusters[i];
      EXPECT_EQ(mv.v->vcn, int64_t(i));
      const std::string owner = test::capture("ifind -d " + std::to_string(clusters[i]) + " " + image);
      EXPECT_EQ(std::stoul(owner.substr(0, owner.find('-'))), n) << owner;
      EXPECT_NE(mv.v->postext().find(u"fragmented.bin"), std::u16string::npos);
      EXPECT_EQ(mv.v->GetHelpCtx(), 1841u);
    }
    // A move inside the owner's run changes only the VCN (plain-100k.bin, one run).
    const std::vector<int64_t> plain = istatlist(image, 66);
    ASSERT_GE(plain.size(), 4u);
    ASSERT_EQ(plain[2], plain[1] + 1);
    ASSERT_TRUE(focus(plain[1]));
    ASSERT_TRUE(mv.v->ownerfound);
    if (mv.v->focusitem + 1 < mv.v->itemsperline) {
      const int32_t asked = mv.v->lookups;
      ASSERT_TRUE(mv.v->_vSetFocus(nullptr, mv.v->focusline, 0, kTrackStay, mv.v->focusitem + 1,
                                   mv.v->cur.record));
      EXPECT_EQ(mv.v->lookups, asked);
      EXPECT_EQ(mv.v->vcn, 2);
      const std::u16string bottom = mv.v->postext();
      EXPECT_NE(bottom.find(u"plain-100k.bin vcn: 2"), std::u16string::npos)
          << std::string(bottom.begin(), bottom.end());
    }
    // The characters along the file follow istat's clusters.
    std::u16string want, got;
    for (size_t i = 0; i < clusters.size(); i++) {
      const int64_t c = clusters[i];
      const bool start = i == 0 || clusters[i - 1] != c - 1;
      const bool last = i + 1 == clusters.size();
      const int64_t next = last ? -1 : clusters[i + 1];
      char16_t ch;
      if (last) ch = start ? u'|' : u']';
      else if (next == c + 1) ch = start ? u'[' : u'=';
      else if (next > c + 1) ch = u'>';
      else ch = u'<';
      want += ch;
      ASSERT_TRUE(focus(c));
      const test::RecordDC dc = test::draw(*mv.v, mv.port);
      int32_t row = -1;
      for (int32_t y = 1; y < mv.port.rows; y++)
        if (dc.attr(y, 1 + mv.v->focusitem) == 0x9F) row = y;
      ASSERT_GE(row, 0) << "cursor cell of cluster " << c;
      got += dc.rows[size_t(row)][size_t(1 + mv.v->focusitem)].ch;
    }
    // The map owns the allocated clusters, istat lists those up to the data size: the last one
    // may go on in the map.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(0, got.size() - 1), want.substr(0, want.size() - 1));
    EXPECT_NE(std::u16string(u"]|=[").find(got.back()), std::u16string::npos);
    // Enter opens the file's data at the cursor's VCN.
    ASSERT_TRUE(focus(clusters[2]));
    ASSERT_TRUE(mv.v->OnEnterFocused(nullptr, false));
    ASSERT_FALSE(host.posted.empty());
    EXPECT_EQ(host.posted.back().first, kCmdNavigateObject);
    EXPECT_EQ(_drvdata_record_position(mv.nav, mv.nav.recofs, mv.nav.currec),
              2 * int64_t(man->clustersize));
  }
  man.reset();
  _clear_drive_object(dd);
}

}  // namespace
}  // namespace vorn
