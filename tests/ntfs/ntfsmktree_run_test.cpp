// Running a whole reconstruction: the driver on a fixture image lists what fls lists, the gap
// question and its tick, a break continued where it stopped; the finishing of a rebuilt tree
// (orphan record folders, empty reserved folders, placeholder states); the cluster runs
// collected for a file against istat; the progress text of the scan.
#include <gtest/gtest.h>

#include <set>

#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntvolman.h"
#include "ntfsfls_support.h"
#include "ntfsvol_support.h"

namespace vorn {
namespace {

using test::item;

// A manager whose tree the driver rebuilds, with a scripted host.
struct driven {
  // Declared first and so destroyed last, because the volume is opened on the raw device pointer
  // and must not outlive it.
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntvolumemanager> m;
  ntfs_mktree t;
  std::vector<std::pair<int64_t, int64_t>> gaps;
  bool tick = false;      // the user ticks "Do not show this message again"
  int breakafter = -1;    // polls before a break is requested; -1 never
  int clears = 0;
  bool sawwindow = false;   // a poll saw the progress record titled and asking as it should
  std::u16string sawtext;   // the progress text a late poll saw
  // Leaves m null when the device or the volume cannot be opened, which is why each test asserts
  // r.m before touching the tree.
  explicit driven(test::NtfsDevice d) : dev(std::move(d)) {
    if (!dev) return;
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    if (!vol) return;
    m = std::make_unique<tntvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
    t.m = m.get();
  }
  // The manager was built on &dd, so it has to go before the drive object behind that pointer is
  // cleared.
  ~driven() {
    m.reset();
    _clear_drive_object(dd);
  }
  // Sets the mode and hands the driver three callbacks that record into this object. The state in
  // t survives between calls, which lets a second run continue the first. The result says that a
  // reconstruction ran, not that it finished: a broken-off or refused run returns true too.
  bool run(int32_t mode) {
    t.params.mode = mode;
    mktree_host h;
    h.breakrequested = [this] {
      // Takes its own reference to the record first and reads its fields under the lock. Each poll
      // that finds a record overwrites both results, so what remains is what the last such poll
      // saw.
      if (PPopStatusRec rec = m->popstatus) {
        CriticalSectionLock lock(PopStatusLock());
        sawwindow = rec->title == TextArg::id(1668) && rec->confirm.question == TextArg::id(2091);
        sawtext = rec->text;
      }
      // With 40, forty polls count down to 0 and return false; the 41st finds 0, requests the
      // break and leaves -1. From then on the first test fails, so a following run on the same
      // object is not broken off again.
      return breakafter >= 0 && breakafter-- == 0;
    };
    h.reportgap = [this](int64_t a, int64_t b) {
      gaps.push_back({a, b});
      return tick;
    };
    // The count tells a fresh start, which clears the tree, from a continued run, which does not.
    h.cleartree = [this] {
      clears++;
      m->ClearDirsTree(false, true);
    };
    return _ntfs_maketree(t, h, true);
  }
  std::string name(int32_t d) {
    // One unit more than the length passed to GetDirName; the text is built from the returned
    // length, not by searching for a terminator.
    char16_t buf[kTreeNameMax + 1];
    const int len = m->GetDirName(d, buf, kTreeNameMax);
    return test::utf8({buf, size_t(len)});
  }
  // Files and directories below the volume's root, in use and removed; named streams apart.
  void items(std::vector<item>& live, std::vector<item>& removed, std::vector<item>& streams) {
    // Held for the whole walk, since the loops below refer directly into the manager's lists.
    treelock lock(m.get());
    std::set<int32_t> seen;
    struct at {
      int32_t dir;
      std::string path;
      bool gone;
    };
    // An explicit stack instead of recursion. The empty path of the root keeps a leading slash out
    // of the names, so they compare directly with those of fls.
    std::vector<at> todo = {{kDirFsRoot, "", false}};
    while (!todo.empty()) {
      const at a = todo.back();
      todo.pop_back();
      // A directory is expanded once, so a cycle in a rebuilt tree cannot keep the walk going
      // forever.
      if (!seen.insert(a.dir).second) continue;
      const std::string prefix = a.path.empty() ? "" : a.path + "/";
      // A missing list counts as empty. The conditional yields a vector by value, so the loop runs
      // over a copy.
      for (int32_t e : m->lists[size_t(a.dir)].subdirs ? *m->lists[size_t(a.dir)].subdirs
                                                       : std::vector<int32_t>{}) {
        // A subdirectory entry carries other bits beside the index; they must be masked off before
        // it can index dirs.
        const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
        // Links point at folders placed elsewhere in the tree. Following them would list entries
        // twice or under the wrong path.
        if (m->dirs[size_t(sd)].fsid == kKindLink) continue;
        // Removal is inherited: whatever lies below a removed directory counts as removed, even if
        // its own status does not say so.
        const bool gone = a.gone || (m->dparams[size_t(sd)].status & kDirRemoved);
        const std::string p = prefix + name(sd);
        (gone ? removed : live).push_back(item{p, uint32_t(m->dirs[size_t(sd)].fsid), 0, true});
        todo.push_back({sd, p, gone});
      }
      if (const tfilelist* f = m->lists[size_t(a.dir)].files.get())
        for (const tfileentry& e : f->items) {
          char16_t buf[kTreeNameMax + 1];
          const int len = m->getname(e.name, buf, kTreeNameMax);
          item i{prefix + test::utf8({buf, size_t(len)}), uint32_t(e.value), -1, false};
          // Tested before the removed state, so a removed stream lands in streams as well and
          // never in the two lists compared with fls.
          if (e.flags & (kMkFileAltStream | kMkFileSecondary)) streams.push_back(i);
          else (a.gone || (e.flags & kEntRemoved) ? removed : live).push_back(i);
        }
    }
    // Sorted for set_difference and so that two runs compare equal whatever order their trees were
    // built in. The function only appends, so callers reusing a vector must clear it first.
    std::sort(live.begin(), live.end());
    std::sort(removed.begin(), removed.end());
  }
};

class NtfsMakeTreeRun : public ::testing::Test {
 protected:
  // A skip raised here keeps the test body from running, so a machine without sleuthkit or the
  // images reports skipped tests rather than failures.
  void SetUp() override {
    if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_F(NtfsMakeTreeRun, PureReconstructionThroughTheDriverListsLikeFls) {
  for (const char* image : {"ntfs-512.img", "ntfs-4k.img"}) {
    SCOPED_TRACE(image);
    const std::string path = dir + "/" + image;
    driven r(test::opendevice(path));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.run(kMkModePure));
    EXPECT_EQ(r.clears, 1);
    EXPECT_TRUE(r.t.state.complete);
    EXPECT_FALSE(r.m->loadingenabled()) << "the manager shows the rebuilt tree";
    EXPECT_FALSE(r.m->processing());
    EXPECT_TRUE(r.gaps.empty());
    std::vector<item> live, removed, streams;
    r.items(live, removed, streams);
    const std::vector<item> want = test::flslist(path);
    std::vector<item> missing, extra;
    // Both ranges must be sorted by item's own order. Running the difference both ways separates
    // names the driver lost from names it invented.
    std::set_difference(want.begin(), want.end(), live.begin(), live.end(),
                        std::back_inserter(missing));
    std::set_difference(live.begin(), live.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: "
                                 << (missing.empty() ? item{} : missing.front());
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra, the first: "
                               << (extra.empty() ? item{} : extra.front());
    // fls -r -d: deleted names whose records were not reused, outside its orphan folder.
    std::set<std::pair<std::string, uint32_t>> gone;
    // Reduced to path and record number, the two values the deleted listing below can supply.
    for (const item& i : removed) gone.insert({i.path, i.mft});
    std::istringstream in(test::capture("fls -r -d -p -u " + path));
    int deleted = 0;
    for (std::string line; std::getline(in, line);) {
      // A deleted entry reads like "r/r * 41-128-1:", a tab, then the path. Comparing the position
      // of "realloc" with the tab keeps a file whose own name contains that word; when the word is
      // absent, npos is not below the tab and the line passes.
      const size_t star = line.find("* "), tab = line.find('\t');
      if (star == std::string::npos || tab == std::string::npos || line.find("realloc") < tab)
        continue;
      const std::string p = line.substr(tab + 1);
      if (p.rfind("$OrphanFiles", 0) == 0) continue;
      deleted++;
      // stoul stops at the first character that is not a digit, so "41-128-1:" gives record 41.
      const uint32_t mft = uint32_t(std::stoul(line.substr(star + 2)));
      EXPECT_TRUE(gone.count({p, mft})) << p << " (" << mft << ") is listed as removed";
    }
    // Without this the loop could pass by matching no line at all.
    EXPECT_GT(deleted, 0) << "the fixture has deleted files";
    // The reserved root shows the volume's root, and no empty "$NonameFiles".
    EXPECT_EQ(r.m->dirs[kDirFsRoot].parent, kDirRoot);
    EXPECT_TRUE(r.m->dparams[kDirRoot].status & kDirAllRead);
    if (!r.m->lists[kDirNoName].files && !r.m->lists[kDirNoName].subdirs) {
      EXPECT_NE(r.m->dirs[kDirNoName].parent, kDirRoot);
    }
    // The scan ran behind the progress window "Building Virtual FS..." with its break question,
    // showing what it read; the window is gone afterwards.
    EXPECT_TRUE(r.sawwindow);
    // rfind with start 0 can match only at the beginning, which makes this a prefix test; the
    // count behind it varies.
    EXPECT_EQ(r.sawtext.rfind(u"Reading: MFT...", 0), 0u) << test::utf8(r.sawtext);
    EXPECT_EQ(r.m->popstatus, nullptr);
  }
}

// The byte offset of MFT record n in the image (the MFT's first run holds records 0 to 63).
size_t recordat(const std::vector<uint8_t>& img, uint32_t n) {
  // The record number is widened before the multiplication so the offset is computed in 64 bits.
  // With the MFT at cluster 4, clusters of 4,096 bytes and records of 1,024, record 10 starts at
  // 16,384 + 10,240 = 26,624.
  const initparams p = test::bootparams(img);
  return size_t(p.mftcluster * p.clustersize + int64_t(n) * p.mftrecsize);
}

TEST_F(NtfsMakeTreeRun, GapQuestionOncePerGapUntilTicked) {
  struct row {
    bool tick;
    std::vector<std::pair<int64_t, int64_t>> asked;
  } rows[] = {{false, {{10, 14}, {30, 31}, {40, 40}}}, {true, {{10, 14}}}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.tick);
    std::vector<uint8_t> img = test::readfile(dir + "/ntfs-512.img");
    const initparams p = test::bootparams(img);
    // Zeroed records make gaps of 5, 2 and 1 records. Neighbours are asked about once, as a range
    // with both ends included, so the single record appears as {40, 40}.
    for (uint32_t n : {10, 11, 12, 13, 14, 30, 31, 40})
      std::fill_n(img.begin() + ptrdiff_t(recordat(img, n)), p.mftrecsize, 0);
    driven r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    r.tick = c.tick;
    ASSERT_TRUE(r.run(kMkModePure));
    EXPECT_EQ(r.gaps, c.asked);
    // 5 + 2 + 1 = 8 in both rows: the tick silences later questions but the bad records are still
    // counted.
    EXPECT_EQ(r.t.state.badrecs, 8);
    EXPECT_EQ(r.t.state.noask, c.tick ? 1 : 0);
  }
}

// A fragment list whose records cannot be numbered in 32 bits is refused before anything is
// read, and the driver says why (2137) instead of showing a partial tree as complete.
TEST_F(NtfsMakeTreeRun, RefusedFragmentListIsReportedAndNothingIsRead) {
  struct recorder : mktreeui {
    std::vector<uint32_t> shown;
    void message(uint32_t strid) override { shown.push_back(strid); }
  } ui;
  // The installed interface is global to the process and points at a local object, so the previous
  // one is kept here and put back at the end.
  mktreeui* const old = mktreeui_install(&ui);
  driven r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  mftsecruns list;
  mftsecfrag f;
  f.ofs = 1 << 20;
  f.len = INT32_MAX;
  f.FILE = r.m->vol()->mftrecsize;
  f.selected = 1;
  list.runs = {f};
  // The manager now points at a local list, and the selection names its only entry. Both are
  // dropped together before the second run, which must scan the volume as usual.
  r.m->activefrags = &list;
  r.t.frags.selected = {0};
  // The run reports true although it was refused; only state.complete and the message tell the
  // difference.
  EXPECT_TRUE(r.run(kMkModePure));
  EXPECT_EQ(ui.shown, std::vector<uint32_t>{kStrMkFragsOverflow});
  EXPECT_EQ(r.t.state.processed, 0);
  EXPECT_FALSE(r.t.state.complete);
  EXPECT_FALSE(r.m->processing());
  // The same volume without the list runs, and nothing is shown.
  ui.shown.clear();
  r.m->activefrags = nullptr;
  r.t.frags.selected.clear();
  EXPECT_TRUE(r.run(kMkModePure));
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_TRUE(r.t.state.complete);
  mktreeui_install(old);
}

TEST_F(NtfsMakeTreeRun, ContinueResumesAnUnfinishedRunAndRestartsAFinishedOne) {
  const std::string path = dir + "/ntfs-512.img";
  // An uninterrupted run supplies the expected tree, so the broken and continued one is compared
  // with the driver's own result, not with fls.
  driven whole(test::opendevice(path));
  ASSERT_TRUE(whole.m);
  ASSERT_TRUE(whole.run(kMkModePure));
  std::vector<item> want, wantgone, s1;
  whole.items(want, wantgone, s1);

  driven r(test::opendevice(path));
  ASSERT_TRUE(r.m);
  r.breakafter = 40;
  ASSERT_TRUE(r.run(kMkModeDefault)) << "a reconstruction ran, though broken off";
  EXPECT_FALSE(r.t.state.complete);
  // The break comes at the 41st poll, after exactly 40 records, so the driver polls before it
  // takes a record and counts none that it did not process.
  EXPECT_EQ(r.t.state.processed, 40);
  EXPECT_FALSE(r.m->processing());
  ASSERT_TRUE(r.run(kMkModeContinue));
  EXPECT_EQ(r.clears, 1) << "continuing keeps the tree";
  EXPECT_TRUE(r.t.state.complete);
  std::vector<item> got, gone, s2;
  r.items(got, gone, s2);
  EXPECT_EQ(got, want);
  EXPECT_EQ(gone, wantgone);
  // Continuing a finished run starts afresh: nothing doubles.
  ASSERT_TRUE(r.run(kMkModeContinue));
  EXPECT_EQ(r.clears, 2);
  // items() appends, so the old results must go or the comparison would see doubled entries; s2 is
  // not compared and may grow.
  got.clear();
  gone.clear();
  r.items(got, gone, s2);
  EXPECT_EQ(got, want);
}

// ---- Finishing ----

// The nameless file entries of a directory, as their references.
std::multiset<int32_t> nameless(tntvolumemanager& m, int32_t d) {
  // A multiset, so an entry placed twice shows up as a difference instead of merging into one.
  std::multiset<int32_t> out;
  treelock lock(&m);
  if (const tfilelist* f = m.lists[size_t(d)].files.get())
    for (const tfileentry& e : f->items)
      if (e.name == 0) out.insert(e.value);
  return out;
}

// A link is a directory object of its own, of kind kKindLink, that holds its target in fsparam.
// The holder's subdirectories are therefore searched for such an object, not for the target
// itself.
bool haslinkto(tntvolumemanager& m, int32_t holder, int32_t target) {
  treelock lock(&m);
  if (const auto& s = m.lists[size_t(holder)].subdirs)
    for (int32_t e : *s) {
      const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
      if (m.dirs[size_t(sd)].fsid == kKindLink && m.dirs[size_t(sd)].fsparam == target)
        return true;
    }
  return false;
}

TEST_F(NtfsMakeTreeRun, FinishingPlacesOrphansAndEmptiesReservedFolders) {
  // Set for the folder of the record under test and left out for folders 50 and 51, which stand
  // for directories never read.
  constexpr uint32_t kKnown = 0x10000;
  struct row {
    const char* what;
    int32_t mft;          // a nameless record object's folder (-1 none)
    bool complete, tech;
    int32_t folder;       // where its nameless entry goes (-1 nowhere)
    bool linked, subdir;  // the record's folder holds a link to it / hangs below it
  } rows[] = {
      {"user record", 30, true, false, kDirNoName, true, false},
      {"user record, technical records", 30, true, true, kDirNoName, false, true},
      {"system record", 3, true, false, kDirMetadata, true, false},
      {"scan not complete", 30, false, false, -1, false, false},
      {"nothing left over", -1, true, false, -1, false, false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    driven r(test::opendevice(dir + "/ntfs-512.img"));
    ASSERT_TRUE(r.m);
    tntvolumemanager& m = *r.m;
    m.setloadingenabled(false);
    m.ClearDirsTree(false, true);
    // The tree is filled by hand between the two OnProcessingTree calls, as a scan would leave it,
    // so that the finishing step is tested alone.
    ASSERT_TRUE(m.OnProcessingTree(true));
    int32_t folder = -1;
    if (c.mft >= 0) {
      folder = m.InsDirIdEx(c.mft, int32_t(1 | kKnown), 0, 0, kRefNone);
      // The insertion gets a copy of the index, so folder still names the record's folder in the
      // checks at the end.
      int32_t into = folder;
      ASSERT_GE(m._mktree_insfile(into, tname(), 0, c.mft, 0, 0, 0, nullptr), 0);
    }
    // A folder of a directory never read, holding deleted files only; another holding files
    // found outside the MFT.
    const int32_t lost = m.InsDirIdEx(50, 7, 0, 0, kRefNone);
    const int32_t foundonly = m.InsDirIdEx(51, 7, 0, 0, kRefNone);
    int32_t into = lost;
    m._mktree_insfile(into, tname(u"old.txt"), kEntRemoved, 60, 0, 0, 0, nullptr);
    into = foundonly;
    m._mktree_insfile(into, tname(u"far.txt"), kEntFound, 61, 1, 0, 0, nullptr);
    r.t.state.complete = c.complete;
    r.t.params.techrecs = c.tech;
    _ntfs_maketree_finish(r.t);
    ASSERT_TRUE(m.OnProcessingTree(false));

    // Checked in every row, including the one with an incomplete scan: these two folders reach the
    // root regardless of the completeness that decides about orphans.
    EXPECT_EQ(m.dirs[size_t(lost)].parent, kDirRoot);
    // Masking both states and expecting one shows that the other is not set: only deleted files
    // make the folder removed, only found files make it found.
    EXPECT_EQ(m.dparams[size_t(lost)].status & (kDirRemoved | kDirFound), kDirRemoved);
    EXPECT_EQ(m.dirs[size_t(foundonly)].parent, kDirRoot);
    EXPECT_EQ(m.dparams[size_t(foundonly)].status & (kDirRemoved | kDirFound), kDirFound);
    EXPECT_EQ(m.dirs[kDirAllFound].parent, kDirRoot);
    for (int32_t reserved : {kDirNoName, kDirMetadata}) {
      const bool holds = reserved == c.folder;
      EXPECT_EQ(nameless(m, reserved), holds ? std::multiset<int32_t>{c.mft}
                                             : std::multiset<int32_t>{})
          << reserved;
      // An empty reserved folder leaves the root once the scan is complete.
      const bool empty = !m.lists[size_t(reserved)].files && !m.lists[size_t(reserved)].subdirs;
      // In the incomplete row both folders may be empty and still stay below the root, because a
      // continued scan could yet fill them.
      EXPECT_EQ(m.dirs[size_t(reserved)].parent == kDirRoot, !(c.complete && empty)) << reserved;
    }
    if (folder >= 0) {
      // Rows that expect no placement still need a folder to look for; there the check is that no
      // link to it was made.
      const int32_t target = c.folder >= 0 ? c.folder : kDirNoName;
      EXPECT_EQ(haslinkto(m, folder, target), c.linked);
      // With technical records the folder hangs below the target. Otherwise it has no parent (-1)
      // and, where its entry was placed, keeps only the link.
      EXPECT_EQ(m.dirs[size_t(folder)].parent, c.subdir ? target : -1);
    }
  }
}

TEST_F(NtfsMakeTreeRun, ContainerRecordsHoldingOtherDataGoToTheFilesFolder) {
  constexpr uint32_t kKnown = 0x10000;
  struct rec {
    uint32_t flags;  // entry flags
    uint32_t obj;    // object flags
  };
  // The file's base record (named, in use, its data elsewhere), the extension record holding
  // that data, a second extension record with data at VCN 0, a deleted one with clusters and a
  // live one with clusters after data was seen.
  const rec recs[] = {{0, kMkObjNamed},
                      {kMkFileSecondary, kMkObjDataAtZero | kMkObjHasClusters},
                      {kMkFileSecondary, kMkObjDataAtZero | kMkObjHasClusters},
                      {kMkFileSecondary | kMkFileDeleted, kMkObjHasClusters},
                      {kMkFileSecondary, kMkObjHasClusters}};
  for (int32_t selmode : {kSelAll, kSelInUse}) {
    SCOPED_TRACE(selmode);
    driven r(test::opendevice(dir + "/ntfs-512.img"));
    ASSERT_TRUE(r.m);
    tntvolumemanager& m = *r.m;
    m.setloadingenabled(false);
    m.ClearDirsTree(false, true);
    ASSERT_TRUE(m.OnProcessingTree(true));
    const int32_t c = m.InsDirIdEx(42, int32_t(2 | kKnown), kMkDirContainer, 0, 100);
    // Hanging the container below the volume's root makes the root the folder that receives what
    // is promoted out of it.
    ASSERT_TRUE(m._InsSubDir(kDirFsRoot, c));
    for (int32_t i = 0; i < 5; i++) {
      int32_t into = c;
      const int32_t e = m._mktree_insfile(into, tname(), recs[i].flags, 100 + i, 0, 0, 0, nullptr);
      ASSERT_EQ(e, i);
      // Object flags are kept in t under the folder and entry index, apart from the entry's own
      // flags, so the entry has to exist first.
      mktree_setobjflags(r.t, c, e, recs[i].obj);
    }
    r.t.params.selmode = selmode;
    r.t.state.complete = 1;
    _ntfs_maketree_finish(r.t);
    ASSERT_TRUE(m.OnProcessingTree(false));
    // Entries carry references 100 to 104. 101 is the file's own data and 104 counts as more of
    // it; 102 starts data a second time and 103 is deleted, so these two belong to something else.
    // With kSelInUse nothing moves, not even the live 102.
    const std::multiset<int32_t> want =
        selmode == kSelAll ? std::multiset<int32_t>{102, 103} : std::multiset<int32_t>{};
    EXPECT_EQ(nameless(m, kDirFsRoot), want);
    // The promoted mark must sit on exactly the entries that were moved, and their originals stay
    // in the container.
    for (int32_t i = 0; i < 5; i++)
      EXPECT_EQ(bool(mktree_objflags(r.t, c, i) & kMkObjPromoted), want.count(100 + i) == 1) << i;
    // Without technical records the container leaves its parent and links to it.
    EXPECT_EQ(m.dirs[size_t(c)].parent, -1);
    EXPECT_TRUE(haslinkto(m, c, kDirFsRoot));
  }
}

// ---- Extents ----

TEST_F(NtfsMakeTreeRun, ExtentsOfAFileAreItsIstatClusters) {
  if (!test::havetool("istat")) GTEST_SKIP() << "istat (sleuthkit) is not installed";
  const std::string path = dir + "/ntfs-512.img";
  // Zero can mean "not found" because record 0 is the MFT itself, never the fixture's file.
  uint32_t mft = 0;
  for (const item& i : test::flslist(path))
    if (i.path == "frag/fragmented.bin") mft = i.mft;
  ASSERT_NE(mft, 0u);
  const std::set<int64_t> want = test::istatclusters(path, int32_t(mft));
  ASSERT_GT(want.size(), 10u);

  for (bool only : {false, true}) {
    SCOPED_TRACE(only);
    driven r(test::opendevice(path));
    ASSERT_TRUE(r.m);
    tntvolumemanager& m = *r.m;
    m.setloadingenabled(false);
    m.ClearDirsTree(false, true);
    m.allstreams = 0;
    m.includestructures = 0;
    fsblocks_collect& c = r.t.collect;
    c.collect = 1;
    c.fsblocksonly = only;
    c.kindmask = kMkKindInUse;
    c.runs = std::make_unique<TRunsArray>();
    const int32_t dirsbefore = m.dircount();
    // What an earlier tree scan left: collecting extents only keeps it.
    r.t.state.files = 77;
    r.t.state.noask = 1;
    r.t.ix.extrecs = {mftextref{40, 3}};
    r.t.ix.pending.resize(1);
    ASSERT_TRUE(m.OnProcessingTree(true));
    // Calls the scan directly, with a host that has no callbacks, so the clearing and the
    // OnProcessingTree pair that run() gets from the driver are done here by hand.
    ASSERT_TRUE(_ntfs_maketree_scan(r.t, mktree_host{}, 0));
    ASSERT_TRUE(m.OnProcessingTree(false));
    // The planted values are ones a real scan would replace. They survive when only extents are
    // collected and are gone after a scan that also builds the tree.
    EXPECT_EQ(r.t.state.files == 77 && r.t.state.noask == 1, only);
    EXPECT_EQ(r.t.ix.extrecs.size() == 1 && r.t.ix.pending.size() == 1, only);
    // The scan sized the reference marks to the records, in steps of 4,096.
    EXPECT_EQ(c.refs.capacity % kMkRefsStep, 0);
    // Together the three checks demand the smallest multiple of 4,096 that covers the records:
    // 5,000 records would give 8,192.
    EXPECT_GE(c.refs.capacity, m.vol()->mftrecords);
    EXPECT_LT(c.refs.capacity, m.vol()->mftrecords + kMkRefsStep);
    ASSERT_EQ(c.refs.low.size(), size_t(c.refs.capacity));

    std::set<int64_t> got;
    int firsts = 0;
    for (int32_t i = 0; i < c.runs->count; i++) {
      int64_t length, owner;
      const int64_t start = c.runs->GetVals(i, length, owner);
      // The owner value packs flags beside the record number, so it must be masked before
      // comparing.
      if ((owner & kOwnerRefMask) != int64_t(mft)) continue;
      if (owner & kOwnerFirstRun) firsts++;
      // Runs are spread into single clusters because istat lists clusters; how the file was split
      // into runs then does not matter.
      for (int64_t k = 0; k < length; k++) got.insert(start + k);
    }
    EXPECT_EQ(got, want);
    // Only the first of the file's runs carries the flag, and the reference mark below likewise
    // counts 1 for the file rather than one per run.
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(c.refs.low[mft], 1u);
    EXPECT_EQ(c.refs.low[7], 1u) << "$Boot's data";
    EXPECT_EQ(c.refs.low[m.vol()->mftrecords - 1], 0u);
    EXPECT_GT(c.files, 10);
    if (only) {
      EXPECT_EQ(m.dircount(), dirsbefore) << "only extents: no tree";
      EXPECT_FALSE(m.lists[kDirFsRoot].files);
    } else {
      EXPECT_TRUE(m.lists[kDirFsRoot].files);
      // The cluster map takes the runs and the marks.
      const int32_t runs = c.runs->count;
      // The run count is read beforehand, since this call hands the collected runs to the manager.
      mktree_takeextents(r.t);
      ASSERT_TRUE(m.runsarray);
      EXPECT_EQ(m.runsarray->count, runs);
      EXPECT_EQ(m.ownertrans.size() % size_t(kMkRefsStep), 0u);
      EXPECT_EQ(m.ownertrans[mft], 1);
      EXPECT_EQ(m.linkstate(), 2);
    }
  }
}

TEST(NtfsMakeTreeExtents, RunlistsAreWalkedOnlyWithinTheirBounds) {
  // A non-resident attribute header of 72 bytes with its runlist at 64.
  auto attr = [](std::vector<uint8_t> runs, int64_t lastvcn, int64_t startvcn = 0) {
    std::vector<uint8_t> a(64 + runs.size() + 8);
    bytes::putle32(a, kAttrType, kAttrData);
    bytes::putle32(a, kAttrLength, uint32_t(a.size()));
    a[kAttrNonResident] = 1;
    bytes::putle64(a, kAttrStartVcn, uint64_t(startvcn));
    bytes::putle64(a, kAttrLastVcn, uint64_t(lastvcn));
    bytes::putle16(a, kAttrRunsOffset, 64);
    std::copy(runs.begin(), runs.end(), a.begin() + 64);
    return a;
  };
  struct row {
    const char* what;
    // In each pair the low half of the first byte gives the size of the length field, the high
    // half that of the offset, which is relative to the previous run. So 0x11, 4, 100 is 4
    // clusters at 100, and 0x11, 2, 10 is 2 clusters at 110. 0x01, 3 has no offset: a sparse run
    // that advances the VCN by 3 and leaves the next offset counting from 100.
    std::vector<uint8_t> runs;
    // Inclusive: runs of 4 and 2 clusters cover VCNs 0 to 5, and a sparse run of 3 between them
    // makes it 8. With 3 the first run already reaches the end and the second is not taken.
    int64_t lastvcn;
    // Runs decoded before a bad pair are kept. 0x91 claims a 9-byte offset, more than 64 bits
    // hold; the 7-byte offset in the last row is 0x10 shifted left by 48 bits, beyond what the
    // table can store.
    std::vector<std::pair<int64_t, int64_t>> want;  // (start, length)
  } rows[] = {
      {"two runs", {0x11, 4, 100, 0x11, 2, 10, 0}, 5, {{100, 4}, {110, 2}}},
      {"sparse run left out", {0x11, 4, 100, 0x01, 3, 0x11, 2, 10, 0}, 8, {{100, 4}, {110, 2}}},
      {"stops at the last VCN", {0x11, 4, 100, 0x11, 2, 10, 0}, 3, {{100, 4}}},
      {"bad pair ends the walk", {0x11, 4, 100, 0x91, 2, 10, 0}, 5, {{100, 4}}},
      {"zero length ends the walk", {0x11, 4, 100, 0x11, 0, 10, 0}, 5, {{100, 4}}},
      {"nothing", {0}, 5, {}},
      {"run beyond the table's 48 bits", {0x11, 4, 100, 0x71, 1, 0, 0, 0, 0, 0, 0, 0x10, 0}, 5,
       {{100, 4}}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    fsblocks_collect col;
    col.runs = std::make_unique<TRunsArray>();
    // Room for references 0 to 9, so the record number 9 used below is the last one that fits.
    ASSERT_TRUE(col.refs.reserve(10));
    const std::vector<uint8_t> a = attr(c.runs, c.lastvcn);
    // The result tells whether a run was collected, so an empty runlist gives false and leaves the
    // mark of record 9 at 0.
    EXPECT_EQ(ntfs_process_fileattrextents(col, mftattr(a), 9), !c.want.empty());
    std::vector<std::pair<int64_t, int64_t>> got;
    for (int32_t i = 0; i < col.runs->count; i++) {
      int64_t length, owner;
      const int64_t start = col.runs->GetVals(i, length, owner);
      EXPECT_EQ(owner & kOwnerRefMask, 9);
      EXPECT_EQ(bool(owner & kOwnerFirstRun), i == 0);
      got.push_back({start, length});
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(col.runcount, int64_t(c.want.size()));
    EXPECT_EQ(col.refs.low[9], c.want.empty() ? 0u : 1u);
  }
  // Without reference marks record 0 is keyed apart; numbers beyond 38 bits are refused.
  ntfs_mktree t;
  t.collect.norefs = 1;
  EXPECT_EQ(mktree_extentrecno(t, 0, 0, 0), kMkNoRefsRecord0);
  EXPECT_EQ(mktree_extentrecno(t, 0, 12, 12), 12);
  t.frags.fragbase = {0, 1000};
  t.frags.restbase = {2000};
  // A record number of -1 means the number comes from the position instead: base 1000 of fragment
  // 1 plus 7, and for the short runs base 2000 plus 3.
  EXPECT_EQ(mktree_extentrecno(t, 1, -1, 7), 1007);
  EXPECT_EQ(mktree_extentrecno(t, kMkShortRun, -1, 3), 2003);
  EXPECT_EQ(mktree_extentrecno(t, 2, -1, 3), -1) << "no such fragment";
  fsblocks_collect col;
  col.runs = std::make_unique<TRunsArray>();
  const std::vector<uint8_t> a = attr({0x11, 4, 100, 0}, 3);
  // One above the mask would spill into the flag bits of the owner value, so the attribute is
  // refused although its runlist is valid.
  EXPECT_FALSE(ntfs_process_fileattrextents(col, mftattr(a), kOwnerRefMask + 1));
}

// ---- Progress ----

TEST_F(NtfsMakeTreeRun, ProgressTextFollowsThePhase) {
  driven r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  // A no-break space stands before the "#" and also groups thousands, so 1100 appears as "1", this
  // character, "100".
  const std::u16string sp = u"\u00A0";
  struct row {
    const char* what;
    int64_t processed;
    // Skipped records leave both sides of the fraction: (1700 - 100) / (2100 - 100) = 80%. In the
    // INDX phase the count is indxdone + indxentry = 5, out of indxdone + indxlist = 7, which
    // gives 71%.
    int32_t skipped, indxdone, indxentry, indxlist;
    uint8_t allindx, forceindx;
    std::u16string phase;
    // Rounded down. With forceindx set and lists still pending, 1000 of 2000 records shows 25
    // instead of 50, leaving the upper half for the INDX phase.
    int32_t percent;
  } rows[] = {
      {"MFT", 100, 0, 0, 0, 0, 0, 0, u"MFT..." + sp + u"# 100", 5},
      {"fragments", 1100, 0, 0, 0, 0, 0, 0, u"found MFT fragments..." + sp + u"# 1" + sp + u"100",
       55},
      {"short runs", 1700, 100, 0, 0, 0, 0, 0,
       u"rest MFT fragments..." + sp + u"# 1" + sp + u"600", 80},
      {"INDX during the MFT", 500, 0, 2, 3, 5, 0, 0, u"INDX..." + sp + u"# 5", 71},
      {"INDX past the MFT", 2000, 0, 2, 3, 5, 0, 0, u"INDX (found)..." + sp + u"# 5", 71},
      {"INDX pending, none walked", 1000, 0, 0, 0, 4, 0, 0, u"found MFT fragments..." + sp +
       u"# 1" + sp + u"000", 50},
      {"INDX pending, forced", 1000, 0, 0, 0, 4, 0, 1, u"found MFT fragments..." + sp + u"# 1" +
       sp + u"000", 25},
      {"INDX pending, walked before", 1000, 0, 4, 0, 4, 0, 0, u"found MFT fragments..." + sp +
       u"# 1" + sp + u"000", 50},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    r.t.state = maketree_state();
    r.t.state.processed = c.processed;
    r.t.state.skipped = c.skipped;
    r.t.state.indxdone = c.indxdone;
    r.t.state.forceindx = c.forceindx;
    r.t.state.files = 1234;
    r.t.params.allindx = c.allindx;
    r.t.prog = mktree_progress();
    // The totals are cumulative ends of the phases, not sizes: MFT up to 1000, found fragments up
    // to 1500, the rest up to 2000. A processed count of exactly 1000 already belongs to the
    // second phase.
    r.t.frags.total1 = 2000 - 1000;
    r.t.frags.total2 = 1500;
    r.t.frags.total3 = 2000 + c.skipped;
    r.t.ix.indxentry = c.indxentry;
    r.t.ix.allocs.clear();
    // Only the number of lists matters to the text, so default entries are enough.
    r.t.ix.allocs.resize(size_t(c.indxlist));
    std::u16string phase;
    int32_t percent = -1, dirs = -1;
    int64_t files = -1;
    mktree_statustext(r.t, phase, percent, dirs, files);
    EXPECT_EQ(phase, c.phase);
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(files, 1234);
  }
  // The whole text, and the throttle: reading updates on the first call and every 64th after
  // it, the INDX phase on every call.
  r.t.state = maketree_state();
  r.t.state.processed = 100;
  r.t.state.files = 2500;
  r.t.prog = mktree_progress();
  r.t.frags.total1 = r.t.frags.total2 = r.t.frags.total3 = 1000;
  r.t.ix = mktree_indexes();
  std::vector<std::u16string> shown;
  mktree_host h;
  h.status = [&](TextArg text, const FmtArgs& a, int32_t) {
    char16_t buf[512];
    const int len = DlgFormatStrW(buf, text, &a, 511);
    shown.emplace_back(buf, size_t(len));
  };
  // Updates come at calls 1, 65 and 129, hence three texts from 130 calls.
  for (int i = 0; i < 130; i++) updatestatus(r.t, h);
  ASSERT_EQ(shown.size(), 3u);
  const std::string dirs = std::to_string(r.m->curdirsortnum());
  // Below 1000 the directory count has no grouping character, so its plain digits can go straight
  // into the expected text.
  ASSERT_LT(dirs.size(), 4u);
  EXPECT_EQ(shown[0], u"Reading: MFT..." + sp + u"# 100 (10%)\rdirectories: " +
                          std::u16string(dirs.begin(), dirs.end()) + u", files: 2" + sp + u"500");
  shown.clear();
  // A nonzero indxentry alone switches to the INDX phase, where the throttle no longer applies.
  r.t.ix.indxentry = 1;
  for (int i = 0; i < 5; i++) updatestatus(r.t, h);
  EXPECT_EQ(shown.size(), 5u);
}

}  // namespace
}  // namespace vorn
