// The ReFS tree reconstruction on the generated images: from the object table alone it gives
// the manifest's tree; on a volume whose newest object table is lost, the found nodes of a scan
// bring the missing directory back; the band table chosen from container-table leaves; the file
// dedup set; the tree is not cleared when it is busy.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "refsman_support.h"
#include "refsscan_support.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsmktree.h"
#include "unixfs/refsscan_nodes.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"

namespace vorn {
namespace {

using test::managed;
using test::hexname;
using test::shownodd;
using test::utf8of;

std::string dirpath(trefs_volumemanager& m, int32_t d) {
  std::string path;
  for (int n = 0; d != kDirFsRoot && m.validdir(d) && n < 1000; n++) {
    char16_t name[kTreeNameMax + 1];
    m.GetDirName(d, name, kTreeNameMax);
    path = "/" + utf8of(name) + path;
    d = m.dirs[size_t(d)].parent;
  }
  return path;
}

// What a manager's tree lists below the volume's root: "d path", "f path sha256".
std::set<std::string> treeof(trefs_volumemanager& m) {
  std::set<std::string> got;
  std::vector<int32_t> todo{kDirFsRoot};
  std::set<int32_t> seen;
  while (!todo.empty()) {
    const int32_t d = todo.back();
    todo.pop_back();
    if (!seen.insert(d).second) continue;
    const std::string path = dirpath(m, d);
    if (d != kDirFsRoot) got.insert("d " + path);
    std::vector<int32_t> subs;
    int32_t nfiles = 0;
    {
      treelock lock(&m);
      if (const auto& s = m.lists[size_t(d)].subdirs)
        for (int32_t e : *s) subs.push_back(int32_t(uint32_t(e) & kSubdirMask));
      if (const auto& l = m.lists[size_t(d)].files) nfiles = int32_t(l->items.size());
    }
    todo.insert(todo.end(), subs.begin(), subs.end());
    for (int32_t e = 0; e < nfiles; e++) {
      refs_frec rec;
      int32_t err;
      if (!m.PrepareFileDrawRec({d, e}, &rec, nullptr, 0, err) || rec.nodeentry) continue;
      const std::string fp = path + "/" + (path == "/odd" ? hexname(rec.name) : utf8of(rec.name));
      drvdata dd;
      std::string sha = "?";
      if (m.FileFId2Object({d, e}, nullptr, nullptr, &dd, 0, nullptr))
        if (auto* o = dynamic_cast<refs_object*>(dd.object)) {
          logerror status;
          sha = test::refsdigest(*m.vol(), *o, status);
        }
      _clear_drive_object(dd);
      got.insert("f " + fp + " " + sha);
    }
  }
  return got;
}

std::set<std::string> manifestof(const test::refsmanifest& mf, const std::string& image) {
  std::set<std::string> want;
  for (const auto& d : mf.dirs)
    if (d.image == image) want.insert("d " + d.path);
  for (const auto& f : mf.files)
    if (f.image == image) want.insert("f " + f.path + " " + f.sha256);
  return want;
}

// The manifest without the odd names (their shown forms are the manager tests' concern).
std::set<std::string> withoutodd(std::set<std::string> s) {
  for (auto it = s.begin(); it != s.end();)
    it = it->rfind("f /odd/", 0) == 0 ? s.erase(it) : std::next(it);
  return s;
}

TEST(RefsMkTree, ObjectTableAloneGivesTheManifestsTree) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  for (const auto& v : mf.vols) {
    SCOPED_TRACE(v.image);
    managed g(dir + "/" + v.image);
    ASSERT_TRUE(g.m);
    const uint32_t pinned = g.dev->cache.pinnedsectors;
    ASSERT_TRUE(g.m->runmaketree(false));
    EXPECT_FALSE(g.m->processing());
    // The pages read are not held in the device's cache: held, they would take the room of the
    // pending changes (up to its limit on a large volume) and stay after the run.
    EXPECT_EQ(g.dev->cache.pinnedsectors, pinned);
    EXPECT_EQ(withoutodd(treeof(*g.m)), withoutodd(manifestof(mf, v.image)));
    // The system directory (object id 0x520) sits under "$MetaData".
    const int32_t sys = g.m->GetFSDirIndex(0x520, 0);
    ASSERT_TRUE(g.m->validdir(sys));
    EXPECT_EQ(g.m->dirs[size_t(sys)].parent, kDirMetadata);
    EXPECT_EQ(g.m->dirs[size_t(kDirFsRoot)].parent, kDirRoot);
  }
}

// A busy tree: the reconstruction refuses and leaves the tree as it was.
TEST(RefsMkTree, BusyTreeIsNotCleared) {
  REFS_IMAGES_OR_SKIP(dir);
  managed g(dir + "/refs-v3-4k.img");
  ASSERT_TRUE(g.m);
  ASSERT_TRUE(g.load(kDirFsRoot));
  const int32_t before = g.m->dircount();
  ASSERT_GT(before, kDirFsRoot + 1);
  ASSERT_TRUE(g.m->OnProcessingTree(true));
  EXPECT_FALSE(g.m->runmaketree(false));
  EXPECT_EQ(g.m->dircount(), before);
  g.m->OnProcessingTree(false);
}

// The manager of a volume opened from a scan's found start (driver slot 11), with the found
// nodes attached and every node selected.
struct foundvolume {
  test::refsscan scan;
  drvdata dd;
  std::unique_ptr<trefs_volumemanager> m;
  explicit foundvolume(std::vector<uint8_t> bytes, int64_t start)
      : scan(test::openmemorydevice(std::move(bytes), 512)) {
    if (!scan.module) return;
    scan.run();
    std::vector<refs_noderec> nodes;
    std::vector<int32_t> bypos;
    refsscan_nodescopy(scan.module, nodes, bypos);
    // The start the pages vote for most.
    trefsdrv drv;
    for (int32_t n = 0; drv.devscan_volume_params(scan.d.dev.get(), scan.module, false, n, false,
                                                   drv.params);
         n++) {
      if (drv.block.volstart != start || !drv.block.v3 || drv.block.unit != 4096) continue;
      refs_initparams p = drv.block;
      // A failed test leaves the found parameters, as "Continue with these parameters" does.
      if (!refs_testfs(scan.d.dev.get(), p, {})) p = drv.block;
      auto v = trefs_volume::Open(scan.d.dev.get(), p, {});
      if (!v) return;
      m = std::make_unique<trefs_volumemanager>(std::move(v), &dd);
      m->InsRoots(false);
      m->ownfound = std::move(nodes);
      m->ownfoundbypos = std::move(bypos);
      for (int32_t k = 0; size_t(k) < m->ownfound.size(); k++) m->fragsel.push_back({k, true});
      return;
    }
  }
  ~foundvolume() {
    m.reset();
    _clear_drive_object(dd);
  }
};

// The image's pages of a table whose root flag is set (or, roots false, clear), newest first.
std::vector<refs_noderec> rootsof(const std::vector<uint8_t>& img, int64_t table,
                                  bool roots = true) {
  test::refsscan s(test::openmemorydevice(img, 512));
  std::vector<refs_noderec> nodes, found;
  std::vector<int32_t> bypos;
  if (!s.module) return found;
  s.run();
  refsscan_nodescopy(s.module, nodes, bypos);
  for (const refs_noderec& r : nodes)
    if (r.info.tableid == table && bool(r.info.flags & kRefsInfoRootType) == roots)
      found.push_back(r);
  std::sort(found.begin(), found.end(),
            [](const refs_noderec& a, const refs_noderec& b) { return a.info.seq > b.info.seq; });
  return found;
}

TEST(RefsMkTree, FoundNodesBringBackWhatTheOlderObjectTableMisses) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  std::vector<uint8_t> img = test::readfile(dir + "/refs-v3-4k.img");
  ASSERT_FALSE(img.empty());
  // The newest object table and its duplicate are lost: the older version lacks a directory.
  for (int64_t table : {kRefsTableObjects, kRefsTableObjects2}) {
    const std::vector<refs_noderec> roots = rootsof(img, table);
    ASSERT_FALSE(roots.empty());
    std::fill_n(img.begin() + roots[0].devpos, 16384, 0);
  }
  {
    // The checkpoint names the lost tables: the boot record's way does not open the volume.
    managed plain(test::memorydevice(img));
    EXPECT_FALSE(plain.m);
  }
  const std::set<std::string> want = withoutodd(manifestof(mf, "refs-v3-4k.img"));
  {
    // Opened from the found start, the older object table alone misses the newest directory.
    foundvolume f(img, 0);
    ASSERT_TRUE(f.m);
    ASSERT_TRUE(f.m->runmaketree(false));
    EXPECT_NE(withoutodd(treeof(*f.m)), want);
  }
  foundvolume f(img, 0);
  ASSERT_TRUE(f.m);
  ASSERT_TRUE(f.m->runmaketree(true));
  EXPECT_EQ(withoutodd(treeof(*f.m)), want);
}

// The container table's roots are lost: the band table is rebuilt from its leaves the scan
// found, and every file reads as the manifest says.
TEST(RefsMkTree, BandTableFromFoundLeaves) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  std::vector<uint8_t> img = test::readfile(dir + "/refs-v3-4k.img");
  ASSERT_FALSE(img.empty());
  for (int64_t table : {kRefsTableBands, kRefsTableBands2}) {
    const std::vector<refs_noderec> roots = rootsof(img, table);
    ASSERT_FALSE(roots.empty());
    for (const refs_noderec& r : roots) std::fill_n(img.begin() + r.devpos, 4096, 0);
  }
  foundvolume f(img, 0);
  ASSERT_TRUE(f.m);
  EXPECT_FALSE(f.m->vol()->st.bandroot);
  ASSERT_TRUE(f.m->runmaketree(true));
  EXPECT_TRUE(f.m->vol()->st.ownbands);
  EXPECT_EQ(withoutodd(treeof(*f.m)), withoutodd(manifestof(mf, "refs-v3-4k.img")));
}

// Band fragments: a copy votes, a found fragment the volume's own ones cover is dropped, the
// best shift and the table built from it.
TEST(RefsBands, FragmentsVotesAndTable) {
  auto frag = [](uint8_t shift, int64_t first, std::vector<uint32_t> v, bool own) {
    refs_cbandfrag f;
    f.shift = shift;
    f.firstband = first;
    f.values = std::move(v);
    f.unknown = int32_t(std::count(f.values.begin(), f.values.end(), kRefsBandUnknown));
    f.own = own;
    f.end = own ? first + f.count() : 0;
    return f;
  };
  const uint32_t U = kRefsBandUnknown;
  refs_cbandfrags fs;
  EXPECT_TRUE(fs.add(frag(4, 0, {10, 11, 12, 13}, true)));
  // The same leaf found again: one fragment, two votes.
  EXPECT_FALSE(fs.add(frag(4, 0, {10, 11, 12, 13}, false)));
  ASSERT_EQ(fs.frags.size(), 1u);
  EXPECT_EQ(fs.frags[0].votes, 2u);
  // A found leaf inside what the volume's own leaf covers is dropped.
  EXPECT_FALSE(fs.add(frag(4, 2, {12, 13}, false)));
  // A found leaf beyond it is kept; a better copy of it (fewer unknown rows) replaces it.
  EXPECT_TRUE(fs.add(frag(4, 8, {20, U, 22}, false)));
  EXPECT_TRUE(fs.add(frag(4, 8, {20, 21, 22}, false)));
  EXPECT_EQ(fs.frags.size(), 2u);
  // Another shift covered by found leaves only.
  EXPECT_TRUE(fs.add(frag(5, 0, std::vector<uint32_t>(40, 7), false)));
  uint8_t shift = 0;
  int64_t end = 0;
  ASSERT_TRUE(fs.thebest(shift, end));
  EXPECT_EQ(shift, 4);  // the volume's own fragments decide
  EXPECT_EQ(end, 11);
  int64_t dropped = 0;
  std::vector<uint32_t> t = fs.build(shift, end, 100, dropped);
  EXPECT_EQ(t, (std::vector<uint32_t>{10, 11, 12, 13, U, U, U, U, 20, 21, 22}));
  EXPECT_EQ(dropped, 0);
  // Rows at or beyond the limit are dropped and counted; the table ends at the highest band set.
  t = fs.build(shift, end, 9, dropped);
  EXPECT_EQ(t.size(), 9u);
  EXPECT_EQ(dropped, 2);
  // The limit: clusters of the device shifted, + 2, doubled below the end, cut to the end.
  EXPECT_EQ(refs_cbandlimit(1 << 20, 4, 1 << 30), int64_t((1 << 16) + 2) * 2);
  EXPECT_EQ(refs_cbandlimit(1 << 20, 4, 100), 100);
  EXPECT_EQ(refs_cbandlimit(INT64_MAX, 0, INT64_MAX), kRefsBandTableMax);
}

// A leaf whose rows are more than a third unknown gives no fragment.
TEST(RefsBands, LeafWithTooManyUnknownRows) {
  REFS_IMAGES_OR_SKIP(dir);
  const std::vector<uint8_t> img = test::readfile(dir + "/refs-v3-4k.img");
  const std::vector<refs_noderec> leaves = rootsof(img, kRefsTableBands, false);
  test::ExtDevice dev = test::memorydevice(img);
  refs_initparams p;
  ASSERT_TRUE(test::refsparams(dev.get(), p));
  // A leaf of several rows.
  refs_nodeptr node;
  for (const refs_noderec& l : leaves) {
    logerror e = kLeOk;
    int64_t devofs = l.devpos;
    node = refs_getnode_ex(dev.get(), p, nullptr, e, {}, true, devofs, l.info.self, kRefsTableBands);
    if (node && node->keycount >= 3) break;
  }
  ASSERT_TRUE(node);
  ASSERT_GE(node->keycount, 3);
  refs_cbandfrag f;
  ASSERT_TRUE(refs_cbandfrag_fromnode(*node, true, f));
  EXPECT_EQ(f.unknown, 0);
  EXPECT_EQ(f.count(), node->keycount);
  // Rows whose values no longer parse: one more than a third of them.
  const int32_t bad = node->keycount / 3 + 1;
  for (int32_t i = 0; i < bad; i++) {
    const refs_row r = refs_node_getentry(*node, i);
    ASSERT_TRUE(r);
    std::fill_n(node->bytes.begin() + (r.value().data() - node->bytes.data()), r.value().size(), 0xFF);
  }
  EXPECT_FALSE(refs_cbandfrag_fromnode(*node, true, f));
}

TEST(RefsMkTree, FileDedupSet) {
  refs_fentryset s;
  s.reset(0x700);
  // (second size, location, size, value at 8)
  EXPECT_TRUE(s.fentry_toprocess({100, 5000, 100, 1}));
  EXPECT_FALSE(s.fentry_toprocess({100, 5000, 100, 1}));  // the same file again
  EXPECT_FALSE(s.fentry_toprocess({100, 5000, 90, 2}));   // smaller, same place
  EXPECT_TRUE(s.fentry_toprocess({100, 5000, 200, 3}));   // larger
  EXPECT_TRUE(s.fentry_toprocess({100, 6000, 100, 1}));   // elsewhere
  EXPECT_TRUE(s.fentry_toprocess({0, 0, 0, 9}));
  EXPECT_FALSE(s.fentry_toprocess({0, 0, 0, 8}));  // neither size nor location
  s.reset(0x701);
  EXPECT_TRUE(s.fentry_toprocess({100, 5000, 100, 1}));
}

}  // namespace
}  // namespace vorn
