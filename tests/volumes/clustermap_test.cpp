// The cluster map: the run table, building the map from a volume's items on a worker, the
// cluster-to-file queries, the options of a build and the cluster list report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "clustermap_support.h"
#include "foundation/dlgstr.h"
#include "voltest_support.h"
#include "volumes/trunsarray.h"

namespace vorn {
namespace {

using test::fakerun;
using test::fakestream;

// ---- The run table ----

std::vector<int32_t> sortedruns(const TRunsArray& t) {
  std::vector<int32_t> v;
  for (int32_t p = 0; p < t.count; p++) v.push_back(t.GetRunno(p));
  return v;
}

TEST(RunsArray, KeepsRunsInStartOrderAndFindsTheRunOfACluster) {
  TRunsArray t;
  ASSERT_TRUE(t.valid());
  EXPECT_EQ(t._InsertRun(7, 10, 100), 0);
  EXPECT_EQ(t._InsertRun(8, 10, 50), 1);
  EXPECT_EQ(t.GetRunno(0), 1);  // the run starting at 50 comes first
  EXPECT_EQ(t.GetLastAlloc(), 109);
  // Equal starts keep insertion order.
  EXPECT_EQ(t._InsertRun(9, 3, 100), 2);
  EXPECT_EQ(sortedruns(t), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(t.GetInsIndex(100), 3);

  struct Case {
    int64_t cluster;
    int32_t position, run;
  } cases[] = {
      {105, 1, 0},   // inside the run at 100
      {100, 1, 0},   // its first cluster: the first of the equal starts
      {50, 0, 1},    // the first run's start
      {59, 0, 1},
      {60, -1, -1},  // between the runs: nothing covers it
      {110, -1, -1},
      {40, 0, 1},    // before every run: position 0, which does not hold it
  };
  for (const Case& c : cases) {
    int32_t run = -1;
    int64_t start, length, owner, hit;
    EXPECT_EQ(t.SearchRunIndex(c.cluster, run, start, length, owner, hit), c.position)
        << c.cluster;
    if (c.position >= 0) {
      EXPECT_EQ(run, c.run) << c.cluster;
    }
  }
}

TEST(RunsArray, FortyEightBitFieldsAreSignExtended) {
  for (int64_t v : {int64_t(-1), int64_t(0), kInt48Max, -kInt48Max - 1, int64_t(0x123456789AB)}) {
    uint8_t rec[kRunRecSize] = {};
    rsetvals(rec, v, -v, v);
    int64_t length, owner;
    EXPECT_EQ(rgetvals(rec, length, owner), v);
    EXPECT_EQ(owner, v);
    if (v != -kInt48Max - 1) {
      EXPECT_EQ(length, -v);
    }
  }
}

TEST(RunsArray, GrowsPastItsFirstCapacityKeepingRunNumbers) {
  TRunsArray t;
  for (int32_t i = 0; i <= kRunsArrayGrowth; i++) ASSERT_EQ(t._InsertRun(i, 1, 2 * int64_t(i)), i);
  EXPECT_EQ(t.capacity, 2 * kRunsArrayGrowth);
  EXPECT_EQ(t.GetVal(kRunsArrayGrowth, 2), kRunsArrayGrowth);
  EXPECT_EQ(t.GetRunno(kRunsArrayGrowth), kRunsArrayGrowth);
  EXPECT_EQ(t.GetVal(0, 0), 0);
}

TEST(RunsArray, AppendingAndSortingOnceEqualsInsertingOneByOne) {
  std::mt19937 g(7);
  TRunsArray one, once;
  for (int i = 0; i < 5000; i++) {
    const int64_t start = g() % 600;  // many equal starts
    one._InsertRun(i, 1 + g() % 4, start);
    once.AppendRun(i, one.GetVal(i, 1), start);
  }
  once.SortIndex();
  EXPECT_EQ(sortedruns(one), sortedruns(once));
}

TEST(RunsArray, OverlappingRunIsFoundBehindShorterOnes) {
  // Two files claiming the same clusters: a long run, then short ones starting inside it.
  for (bool sortonce : {false, true}) {
    TRunsArray t;
    auto add = [&](int64_t owner, int64_t length, int64_t start) {
      if (sortonce)
        t.AppendRun(owner, length, start);
      else
        t._InsertRun(owner, length, start);
    };
    add(1, 100, 0);
    add(2, 10, 50);
    add(3, 5, 60);
    if (sortonce) t.SortIndex();
    struct Case {
      int64_t cluster, owner;
    } cases[] = {{70, 1}, {55, 2}, {62, 3}, {99, 1}, {100, -1}};
    for (const Case& c : cases) {
      int32_t run = -1;
      int64_t start, length, owner = -1, hit;
      int32_t p = t.SearchRunIndex(c.cluster, run, start, length, owner, hit);
      EXPECT_EQ(p < 0 ? -1 : owner, c.owner) << c.cluster << (sortonce ? " sorted once" : "");
    }
  }
}

TEST(RunsArray, ClusterToRunDescribesRunsAndTheGapBeforeThem) {
  TRunsArray t;
  t._InsertRun(1, 5, 10);
  t._InsertRun(2, 5, 20);
  int32_t pos = -1;
  int64_t start, length, owner, next;
  EXPECT_TRUE(t.ClusterToRun(pos, 12, start, length, owner, &next));
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(next, 20);
  pos = -1;
  EXPECT_FALSE(t.ClusterToRun(pos, 3, start, length, owner, &next));  // before the first run
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(next, 10);
  pos = -1;
  EXPECT_FALSE(t.ClusterToRun(pos, 17, start, length, owner, &next));  // between: no run
  EXPECT_EQ(pos, -1);
  // Walking the map position by position.
  pos = 1;
  EXPECT_TRUE(t.ClusterToRun(pos, -1, start, length, owner, &next));
  EXPECT_EQ(start, 20);
  EXPECT_EQ(next, -1);
  pos = 2;
  EXPECT_FALSE(t.ClusterToRun(pos, -1, start, length, owner, &next));
  EXPECT_EQ(pos, -1);
}

// ---- The map of a volume ----

constexpr int64_t kMiB = 1 << 20, kCs = 4096, kFirst = 100;

class ClusterMap : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(size_t(4 * kMiB)), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeItems<tvollinkmanager>>(dev.get());
    m->roots();
    m->datastart = kMiB;
    m->clustersize = kCs;
    m->firstcluster = kFirst;
    m->_InsSubDir(kDirRoot, kDirRoot + 6);  // "$Raw", not a folder of this map
  }
  // The device byte position of a map cluster.
  static int64_t at(int64_t cluster, int64_t offset = 0) {
    return kMiB + (cluster - kFirst) * kCs + offset;
  }
  // The volume of the examples: a.bin (100-101), docs/b.bin (102, a second stream at 110),
  // docs/c.bin with an unaligned run (bytes 4,000-4,199 of cluster 103: clusters 103-104),
  // docs/e.bin with a hole and an inline run only, docs itself at 130.
  void examplevolume() {
    a = m->file(kDirRoot, u"a.bin", {{{at(100), 2 * kCs}}});
    docs = m->dir(1000, kDirRoot, u"docs");
    b = m->file(docs, u"b.bin", {{{at(102), kCs}}, {{at(110), kCs}}});
    c = m->file(docs, u"c.bin", {{{at(103, 4000), 200}}});
    e = m->file(docs, u"e.bin", {{{-1, 5 * kCs}, {at(140), 100, true}}});
    m->items[{docs, kFIdDir}] = {u"docs", {{{at(130), kCs}}}};
  }
  FId owner(int64_t cluster) {
    int32_t pos = -1;
    int64_t start, length, next;
    FId id{-5, -5};
    return m->ClusterToFId(pos, start, cluster, length, next, id) ? id : FId{-5, -5};
  }

  test::DevicePtr dev;
  std::unique_ptr<test::FakeItems<tvollinkmanager>> m;
  test::RecordingHost host;
  int32_t a = -1, b = -1, c = -1, e = -1, docs = -1;
};

TEST_F(ClusterMap, DeviceRunsBecomeMapClusters) {
  struct Case {
    int64_t position, bytes, start, count;
  } cases[] = {
      {at(100), kCs, 100, 1},
      {at(100), kCs + 1, 100, 2},
      {at(103, 4000), 200, 103, 2},     // unaligned: the run reaches into the next cluster
      {at(103, 4000), 96, 103, 1},      // ends on the boundary
      {at(103, 1), kCs, 103, 2},
      {kMiB - 1000, 1000 + kCs, 100, 1},  // the part before the data start is dropped
      {kMiB - 1000, 1000, -1, 0},         // wholly before it
      {-1, kCs, -1, 0},                   // a hole has no clusters
  };
  for (const Case& k : cases) {
    int64_t start, count;
    bool ok = m->devruntoclusters(k.position, k.bytes, start, count);
    EXPECT_EQ(ok, k.count > 0) << k.position << "+" << k.bytes;
    if (ok) {
      EXPECT_EQ(start, k.start) << k.position << "+" << k.bytes;
      EXPECT_EQ(count, k.count) << k.position << "+" << k.bytes;
    }
  }
}

TEST_F(ClusterMap, EveryClusterOfEveryStreamNamesItsOwner) {
  examplevolume();
  EXPECT_TRUE(m->LinkVolumeDefault());
  EXPECT_EQ(m->linkstate(), 2);
  EXPECT_TRUE(m->volumelinked());
  ASSERT_NE(m->getrunsarray(), nullptr);
  EXPECT_EQ(host.broadcasts.front().first, kCmdMapChanged);
  const FId none{-5, -5}, dir{docs, kFIdDir};
  struct Case {
    int64_t cluster;
    FId id;
  } cases[] = {
      {100, {kDirRoot, a}}, {101, {kDirRoot, a}}, {102, {docs, b}}, {110, {docs, b}},
      {103, {docs, c}},     {104, {docs, c}},     {130, dir},         {105, none},
      {140, none},          {99, none},
  };
  for (const Case& k : cases) EXPECT_EQ(owner(k.cluster), k.id) << k.cluster;
  // Owners carry the first-run bit on each stream's first run.
  const TRunsArray* t = m->getrunsarray();
  int32_t run;
  int64_t start, length, ownerval, hit;
  ASSERT_GE(t->SearchRunIndex(110, run, start, length, ownerval, hit), 0);
  EXPECT_TRUE(ownerval & kOwnerFirstRun);
}

TEST_F(ClusterMap, ClusterToFileOpensTheStreamHoldingTheCluster) {
  examplevolume();
  ASSERT_TRUE(m->LinkVolumeDefault());
  drvdata dd;
  int32_t pos = -1;
  int64_t rs, re, ns, oc;
  FId id;
  const int32_t opens = m->opens;
  m->ClusterToFile(0, pos, 50, rs, re, ns, oc, id, nullptr, 0, dd, 0);  // below the first cluster
  EXPECT_EQ(id, kNoOwnerFId);
  EXPECT_EQ(rs, -1);
  EXPECT_EQ(re, -1);
  EXPECT_EQ(ns, 50);
  EXPECT_EQ(m->opens, opens);  // nothing opened
  pos = -1;
  m->ClusterToFile(100, pos, 110, rs, re, ns, oc, id, nullptr, 0, dd, 0);
  EXPECT_EQ(id, (FId{docs, b}));
  EXPECT_EQ(oc, 0);  // the first cluster of the second stream
  EXPECT_EQ(rs, 110);
  EXPECT_EQ(re, 111);
  EXPECT_EQ(dd.recofs, 100u);
  pos = -1;
  m->ClusterToFile(0, pos, 105, rs, re, ns, oc, id, nullptr, 0, dd, 0);
  EXPECT_EQ(id, kNoOwnerFId);
  _clear_drive_object(dd);
  // The object's own runs agree with the map on the unaligned run.
  drvdata cd;
  int32_t width = 0;
  ASSERT_TRUE(m->FileFId2LinkObject(FId{docs, c}, nullptr, width, cd, 0));
  m->drvdata_getsortedruns(cd.volume, cd.object, 104, 0, 0, nullptr, rs, re, oc);
  EXPECT_EQ(rs, 103);
  EXPECT_EQ(re, 105);
  EXPECT_EQ(oc, 1);
  runs list;
  m->drvdata_getsortedrunsex(cd.volume, cd.object, 104, 100, 120, &list, rs, re, oc);
  EXPECT_EQ(runs_getclus(list, 103), 103);
  EXPECT_EQ(runs_getclus(list, 104), 104);
  EXPECT_EQ(runs_getclus(list, 110), kRunSparse);  // filled to the range's end
  EXPECT_EQ(runs_len(list), 120);
  runs_clear(list);
  _clear_drive_object(cd);
}

TEST_F(ClusterMap, ReferenceNumbersAndPaths) {
  examplevolume();
  ASSERT_TRUE(m->LinkVolumeDefault());
  FId id;
  ASSERT_TRUE(m->fdirref2fileid(m->refbases[size_t(docs)], id));
  EXPECT_EQ(id, (FId{docs, kFIdDir}));
  ASSERT_TRUE(m->fdirref2fileid(m->refbases[size_t(docs)] + 1 + c, id));
  EXPECT_EQ(id, (FId{docs, c}));
  EXPECT_FALSE(m->fdirref2fileid(-1, id));
  // With a translation table the owner is looked up first; 0 there means none.
  m->ownertrans = {0, m->refbases[size_t(docs)] + 1 + b};
  EXPECT_FALSE(m->fdirref2fileid(0, id));
  EXPECT_FALSE(m->fdirref2fileid(2, id));
  ASSERT_TRUE(m->fdirref2fileid(1, id));
  EXPECT_EQ(id, (FId{docs, b}));
  m->ownertrans.clear();

  char16_t buf[200];
  int32_t room = 39;
  EXPECT_EQ(m->FileFId2Path(FId{docs, b}, buf, room), 0);
  room = 60;
  int32_t n = m->FileFId2Path(FId{docs, b}, buf, room);
  EXPECT_EQ(std::u16string(buf, size_t(n)), u"/docs/");
  EXPECT_EQ(room, 60 - n);
}

TEST_F(ClusterMap, AnInterruptedBuildIsPartialAndNeverTakenAsComplete) {
  const int32_t d = m->dir(1000, kDirRoot, u"many");
  for (int32_t i = 0; i < 600; i++) m->file(d, u"f", {{{at(kFirst + i), kCs}}});
  m->breakat = 300;
  EXPECT_FALSE(m->LinkVolumeDefault());
  EXPECT_EQ(m->linkstate(), 1);
  EXPECT_TRUE(m->mapbuilt);
  EXPECT_FALSE(m->volumelinked());
  EXPECT_EQ(m->getrunsarray(), nullptr);
  ASSERT_NE(m->runsarray, nullptr);
  EXPECT_GT(m->runsarray->count, 0);  // what was collected is kept
  EXPECT_LT(m->runsarray->count, 600);
  EXPECT_EQ(owner(kFirst), (FId{-5, -5}));  // collected, but the map is not trusted
  // The report and the editor's commands ask for a new build.
  m->CMapReport(nullptr);
  ASSERT_FALSE(host.posted.empty());
  EXPECT_EQ(host.posted.back(), (std::pair<int32_t, intptr_t>{kCmdBuildMap, kCmdMapReport}));
  linkvolumedlgrec rec;
  host.linkok = false;
  m->LinkVolumeRq(nullptr, rec, 0);
  EXPECT_EQ(host.linkasked.textid, 1528);
  // A command waiting for the map does not follow a broken build.
  host.posted.clear();
  host.linkok = true;
  m->opens = 0;
  EXPECT_TRUE(m->LinkVolume(nullptr, kCmdMapReport));
  EXPECT_EQ(m->linkstate(), 1);
  EXPECT_TRUE(host.posted.empty());
  // A complete build replaces it.
  m->breakat = -1;
  EXPECT_TRUE(m->LinkVolumeDefault());
  EXPECT_EQ(m->runsarray->count, 600);
  EXPECT_EQ(owner(kFirst + 599), (FId{d, 599}));
}

TEST_F(ClusterMap, OptionsOfTheBuild) {
  examplevolume();
  m->supportsstreams = 1;
  // Only the first stream, only normal items: b's second stream is not mapped.
  host.linkanswer = [](linkvolumedlgrec& r) {
    r.streams = 0;
    r.classes = kLinkNormal;
  };
  EXPECT_TRUE(m->LinkVolume(nullptr, 4321));
  EXPECT_EQ(host.linkasked.textid, 1528);
  EXPECT_EQ(host.linkasked.classoffer & kLinkRemoved, kLinkRemoved);  // own tree shown
  EXPECT_EQ(host.linkasked.classoffer & kLinkRawClasses, kLinkRawClasses);  // "$Raw" linked
  EXPECT_FALSE(host.linkasked.markedenabled);
  EXPECT_EQ(host.posted.back(), (std::pair<int32_t, intptr_t>{4321, 0}));
  EXPECT_EQ(owner(102), (FId{docs, b}));
  EXPECT_EQ(owner(110), (FId{-5, -5}));
  // Asking for the reconstruction while the own tree is shown posts it first.
  host.linkanswer = [](linkvolumedlgrec& r) { r.reconstruction = 1; };
  EXPECT_FALSE(m->LinkVolume(nullptr, 4321));
  EXPECT_EQ(host.linkasked.textid, 1530);
  EXPECT_EQ(host.posted.back(), (std::pair<int32_t, intptr_t>{kCmdReconstructFirst, 4321}));
  // Marked files only.
  m->MarkFileByFId(FId{docs, c}, kMarkSet);
  host.linkanswer = [](linkvolumedlgrec& r) { r.markedonly = 1; };
  EXPECT_TRUE(m->LinkVolume(nullptr, 0));
  EXPECT_TRUE(host.linkasked.markedenabled);
  EXPECT_EQ(owner(103), (FId{docs, c}));
  EXPECT_EQ(owner(100), (FId{-5, -5}));
  EXPECT_EQ(owner(102), (FId{-5, -5}));
}

TEST_F(ClusterMap, ClusterListReport) {
  examplevolume();
  ASSERT_TRUE(m->LinkVolumeDefault());
  test::ScratchDir scratch;
  const std::string file = scratch.file("cluslist.txt");
  std::u16string wfile(file.begin(), file.end());
  struct Case {
    const char* name;
    uint8_t filesonly, paths, inbytes;
    std::string expected;
  } cases[] = {
      // Touching runs of a, b and c merge into one line.
      {"merged", 0, 0, 0, "100 5\n110 1\n130 1\n"},
      {"files only", 1, 0, 0, "100 5\n110 1\n"},
      {"in bytes", 1, 0, 1, "1048576 20480\n1089536 4096\n"},
      {"paths", 1, 1, 0,
       "100 2\n;/a.bin\n102 1\n;/docs/b.bin\n103 2\n;/docs/c.bin\n110 1\n;/docs/b.bin\n"},
      {"paths and directories", 0, 1, 0,
       "100 2\n;/a.bin\n102 1\n;/docs/b.bin\n103 2\n;/docs/c.bin\n110 1\n;/docs/b.bin\n"
       "130 1\n;/docs\n"},
  };
  for (const Case& k : cases) {
    host.reportanswer = [&](cmapreportdlgrec& r) {
      cstrW(r.path, wfile.c_str(), 255);
      r.filesonly = k.filesonly;
      r.paths = k.paths;
      r.inbytes = k.inbytes;
    };
    m->CMapReport(nullptr);
    auto bytes = test::readfile(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), k.expected) << k.name;
  }
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(std::u16string(host.reportasked.path), u"cluslist.txt");
  // Limited to sector ranges: the sectors of cluster 110 only.
  host.reportanswer = [&](cmapreportdlgrec& r) {
    cstrW(r.path, wfile.c_str(), 255);
    r.filesonly = r.paths = r.inbytes = 0;
    const int64_t sector = at(110) / 512;
    r.ranges->push_back({sector, sector + 8});
  };
  m->CMapReport(nullptr);
  auto bytes = test::readfile(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "110 1\n");
  // A file that cannot be created is reported.
  host.reportanswer = [](cmapreportdlgrec& r) { cstrW(r.path, u"/nonexistent/dir/x.txt", 255); };
  m->CMapReport(nullptr);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find(u"/nonexistent/dir/x.txt"), std::u16string::npos);
}

// A real FAT16 volume (mkfs.fat and mtools) of one-sector clusters: the tree and the sectors of
// every file and directory as The Sleuth Kit lists them. The map built from them must name the
// same owner as ifind -d for sampled sectors, and its report must list each file's sectors.
TEST(ClusterMapOnFat, AgreesWithTheSleuthKit) {
  const std::string dir = std::string(VORN_TEST_BIN) + "/volumes-fatmap";
  const std::string cmd = std::string(VORN_TEST_FIXTURES) + "/volumes-fatmap.sh " + dir;
  int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "mtools or The Sleuth Kit missing";
  ASSERT_EQ(rc, 0);
  auto image = test::readfile(dir + "/fatmap.img");
  ASSERT_FALSE(image.empty());
  test::DevicePtr dev = test::memdevice(image, 512);
  test::RecordingHost host;
  test::FakeItems<tvollinkmanager> m(dev.get());
  m.roots();
  m.clustersize = 512;  // map clusters are sectors; cluster 0 at the device start

  std::map<std::string, int32_t> dirs{{"", kDirRoot}};
  std::map<std::pair<int32_t, int32_t>, int64_t> inodes;  // FId -> inode
  std::map<std::string, std::set<int64_t>> sectorsof;
  std::ifstream manifest(dir + "/manifest.txt");
  std::string line;
  int32_t nextid = 1000;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string kind, path;
    int64_t inode;
    in >> kind >> inode >> path;
    std::vector<int64_t> sectors;
    for (int64_t s; in >> s;) sectors.push_back(s);
    // Consecutive sectors make one run.
    fakestream runs;
    for (int64_t s : sectors) {
      if (!runs.empty() && runs.back().position + runs.back().bytes == s * 512)
        runs.back().bytes += 512;
      else
        runs.push_back({s * 512, 512});
    }
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    ASSERT_TRUE(dirs.count(parent)) << path;
    std::u16string wname(name.begin(), name.end());
    if (kind == "d") {
      const int32_t d = m.dir(nextid++, dirs[parent], wname.c_str());
      dirs[path] = d;
      m.items[{d, kFIdDir}] = {wname, {runs}};
      inodes[{d, kFIdDir}] = inode;
    } else {
      const int32_t e = m.file(dirs[parent], wname.c_str(), {runs});
      inodes[{dirs[parent], e}] = inode;
      sectorsof["/" + path] = {sectors.begin(), sectors.end()};
    }
  }
  ASSERT_GE(sectorsof.size(), 8u);
  ASSERT_TRUE(m.LinkVolumeDefault());

  std::ifstream samples(dir + "/samples.txt");
  int checked = 0;
  for (int64_t sector, inode; samples >> sector >> inode; checked++) {
    int32_t pos = -1;
    int64_t start, length, next;
    FId id;
    int64_t found = 0;
    if (m.ClusterToFId(pos, start, sector, length, next, id)) found = inodes[{id.dir, id.entry}];
    EXPECT_EQ(found, inode) << "sector " << sector;
  }
  EXPECT_GE(checked, 15);

  // The report with paths, files only: every file's runs, together its istat sectors.
  test::ScratchDir scratch;
  const std::string file = scratch.file("cluslist.txt");
  host.reportanswer = [&](cmapreportdlgrec& r) {
    std::u16string w(file.begin(), file.end());
    cstrW(r.path, w.c_str(), 255);
    r.filesonly = r.paths = 1;
  };
  m.CMapReport(nullptr);
  std::ifstream report(file);
  std::map<std::string, std::set<int64_t>> reported;
  for (std::string runline, pathline; std::getline(report, runline) && std::getline(report, pathline);) {
    std::istringstream in(runline);
    int64_t start, count;
    in >> start >> count;
    ASSERT_EQ(pathline[0], ';');
    for (int64_t s = start; s < start + count; s++) reported[pathline.substr(1)].insert(s);
  }
  EXPECT_EQ(reported, sectorsof);
}

}  // namespace
}  // namespace vorn
