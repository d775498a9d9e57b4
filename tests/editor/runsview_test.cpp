// The cluster map view: the cell characters of a hand-made run table in cluster and compact
// mode (run starts, inner clusters, links forward and back, shared starts and clashes, free and
// reserved clusters, another character set), record and line layout, the mode switch keeping
// the run or the cluster; and on the ntfs-4k fixture image the owner under the cursor against
// ifind -d, the characters along a fragmented file against istat, a move inside the owner's run
// changing only the VCN, and Enter opening the owner's data there.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "volumes/tvolume.h"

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

// A map cell worked out for its cluster alone, without the row's run walk: the group of runs
// starting at the highest start at or before the cluster (the first of them in the table's
// sorted order), cut where the next start begins; then the colours of the reserved area, the
// allocation data, the owner's runs and the cursor.
struct mapexpect {
  mapexpect(const TRunsArray& table, tvolmanager& manager, int64_t last, int64_t cursorat,
            bool hasfocus, const runs* ownerruns)
      : t(table), man(manager), lastcluster(last), cursor(cursorat), focused(hasfocus),
        owner(ownerruns) {
    for (int32_t p = 0; p < t.count; p++) starts.push_back(t.GetVal(t.GetRunno(p), 0));
    man.getreservedclusters(resfirst, rescount);
    allocdata = man.clustersmapavail();
  }
  const TRunsArray& t;
  tvolmanager& man;
  int64_t lastcluster, cursor;
  bool focused;
  const runs* owner;
  std::vector<int64_t> starts;  // by sorted position
  int64_t resfirst = 0, rescount = 0;
  bool allocdata = false;

  TVChar cell(int64_t c, uint16_t rowattr) const {
    int64_t v = 0;
    bool atstart = false, shared = false;
    const auto after = std::upper_bound(starts.begin(), starts.end(), c);
    if (after != starts.begin()) {
      const int64_t s = *(after - 1);
      const int32_t g = int32_t(std::lower_bound(starts.begin(), starts.end(), s) - starts.begin());
      const int32_t q = int32_t(after - starts.begin());
      const int32_t run = t.GetRunno(g);
      int64_t l, o;
      t.GetVals(run, l, o);
      const int64_t nexts = q < t.count ? starts[size_t(q)] : lastcluster + 1;
      if (c < std::min(s + l, nexts)) {
        atstart = c == s;
        shared = q - g > 1;
        if (s + l == c + 1) {
          int64_t nl, no;
          const int64_t ns = run + 1 < t.count ? t.GetVals(run + 1, nl, no) : 0;
          v = run + 1 < t.count && !(no & kOwnerFirstRun) ? ns : kMapEndMark;
        } else {
          v = c + 1 < nexts ? c + 1 : kMapInconsistent;
        }
      }
    }
    bool red, bad;
    const int32_t ch = cmap_cellchar(v, c, c + 1, atstart, shared,
                                     c >= resfirst && c - resfirst < rescount, red, bad);
    uint16_t attr = rowattr;
    if (red) attr = uint16_t((attr & 0xF0) | 0x0C);
    if (bad) {
      attr = 0x0C;
      v = 0;
    }
    if (allocdata) {
      int64_t n = 1;
      if ((v == 0) != !man.clustersmapped(n, c, 1)) attr = 0x2C;
    }
    for (int32_t i = 0; owner && i < owner->count; i++) {
      const runrec& r = owner->items[i];
      if (c >= r.position + (r.length & kRunLengthMask)) continue;
      if (r.cluster >= 0 && c >= r.position) {
        if ((attr & 0x0F) == 0x0F) attr = 0x98;
        else if ((attr & 0xF0) == 0xF0) attr = uint16_t((attr & 0x0F) | 0x90);
        else attr = uint16_t((attr & 0x0F) | 0xF0);
      }
      break;
    }
    if (focused && c == cursor) attr = 0x9F;
    return TVChar{char16_t(charclustermap[ch]), attr};
  }

  // Every cell of the map's rows on screen (cluster mode, one record), from the top cluster.
  void check(const TRunsViewer& v, const test::RecordDC& dc) const {
    std::u16string top = dc.text(0);
    int64_t first = 0;
    for (char16_t ch : top.substr(top.find(u':') + 1))
      if (ch >= u'0' && ch <= u'9') first = first * 10 + (ch - u'0');
    const int64_t per = v.itemsperline;
    for (size_t y = 1; y < dc.rows.size(); y++) {
      const int64_t from = first + int64_t(y - 1) * per;
      for (int64_t k = 0; k < per && from + k <= lastcluster; k++) {
        const TVChar want = cell(from + k, dc.rows[y][0].attr);
        const TVChar got = dc.rows[y][size_t(1 + k)];
        ASSERT_EQ(got.ch, want.ch) << "cluster " << from + k;
        ASSERT_EQ(got.attr, want.attr) << "cluster " << from + k;
      }
    }
  }
};

// A larger hand-made map: objects of one to six runs forward and back with gaps, runs that
// overlap earlier ones, shared starts, a reserved area across lines and allocation data that
// disagrees with the map now and then.
class BusyMap : public HandMap {
 public:
  BusyMap() {
    last = 3999;
    int64_t c = 3;
    for (int64_t owner = 1; c < 3900; owner++) {
      const int parts = 1 + int(owner % 6);
      std::vector<std::pair<int64_t, int64_t>> list;
      for (int k = 0; k < parts && c < 3900; k++) {
        const int64_t len = 1 + (owner * 7 + k * 13) % 45;
        int64_t at = c;
        if (owner % 17 == 0 && k == 1) at = std::max<int64_t>(c - len / 2 - 1, 0);  // over the run before
        else if (owner % 11 == 0 && k == 1) at = list[0].first;  // a shared start
        list.push_back({at, len});
        c = std::max(c, at + len) + ((owner + k) % 3 == 0 ? 4 : 0);
      }
      object(owner, list);
      // Free stretches across the reserved area's edges.
      if (c >= 110 && c < 150) c = 160;
      if (c >= 430 && c < 483) c = 500;
    }
    runsarray->SortIndex();
  }
  // The runs of the object under the cursor when one is shown: pieces that begin and end inside
  // runs and gaps of the map.
  std::vector<std::pair<int64_t, int64_t>> owned = {{990, 37}, {1203, 3}, {2480, 150}, {3990, 10}};
  void drvdata_getsortedruns(tvolume* volume, const objdata*, int64_t, int64_t rangestart,
                             int64_t rangeend, runs* list, int64_t&, int64_t&,
                             int64_t& objcluster) override {
    objcluster = -1;
    if (!volume || !list) return;
    for (auto [s, n] : owned)
      if (s + n > rangestart && s < rangeend) runs_addrun(*list, false, kLeOk, s, s, n);
  }
  void getreservedclusters(int64_t& first, int64_t& count) override {
    first = 150;
    count = 333;
  }
  bool clustersmapavail() override { return true; }
  // Mapped in stretches of 37 clusters, every third stretch free.
  bool clustersmapped(int64_t& count, int64_t cluster, int64_t maximum) override {
    count = std::max<int64_t>(std::min<int64_t>(37 - cluster % 37, maximum), 1);
    return (cluster / 37) % 3 != 0;
  }
};

TEST(ClusterMapView, RowsDrawnRunByRunAsClusterByCluster) {
  BusyMap m;
  tvolume anyvolume(nullptr);
  for (int32_t cols : {200, 62, 23}) {
    MapView mv(&m, cols);
    ASSERT_EQ(mv.v->lastcluster, m.last);
    for (int64_t cursor : {int64_t(0), int64_t(151), int64_t(2999), int64_t(3999)}) {
      for (bool focused : {true, false}) {
        if (!focused && cursor != 2999) continue;
        SCOPED_TRACE(testing::Message() << cols << " columns, cursor " << cursor << (focused ? "" : ", unfocused"));
        int64_t record;
        uint32_t offset;
        volcmap_clustrecofs(&m, false, cursor, record, offset);
        ASSERT_TRUE(mv.v->_vSetFocus(nullptr, kLineOffset, 0, kTrackCentre, int32_t(offset), record));
        ASSERT_EQ(mv.v->curcluster, cursor);
        mv.port.focused = focused;
        const mapexpect want(*m.runsarray, m, m.last, cursor, focused, nullptr);
        want.check(*mv.v, test::draw(*mv.v, mv.port));
        // The same with an object's runs shown in their colours (any volume will do: the map
        // asks only for the runs).
        mv.v->ownerfound = 1;
        mv.v->owner.volume = &anyvolume;
        runs owned{};
        int64_t rs, re, oc;
        m.drvdata_getsortedrunsex(mv.v->owner.volume, nullptr, -1, 0, m.last + 1, &owned, rs, re, oc);
        const mapexpect withowner(*m.runsarray, m, m.last, cursor, focused, &owned);
        withowner.check(*mv.v, test::draw(*mv.v, mv.port));
        runs_clear(owned);
        mv.v->ownerfound = 0;
        mv.v->owner.volume = nullptr;
      }
    }
  }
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
      {
        // The screen, the owner's runs in their colours, cell for cell as worked out alone.
        runs owned{};
        int64_t rs, re, oc;
        man->drvdata_getsortedrunsex(mv.v->owner.volume, mv.v->owner.object, -1, 0,
                                     mv.v->lastcluster + 1, &owned, rs, re, oc);
        EXPECT_GT(owned.count, 1);
        const mapexpect want(*man->getrunsarray(), *man, mv.v->lastcluster, clusters[i], true, &owned);
        want.check(*mv.v, test::draw(*mv.v, mv.port));
        runs_clear(owned);
      }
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
