// The panel level of the volume manager: item flags, records of the reserved folders, the
// start-signature check, the reserved directories and found blocks, the raw folders and the raw
// pseudo volume, directory loading, the manager's commands, redraws and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "volumes/trawvolume.h"

namespace vorn {
namespace {

using test::fakerun;
using test::fakestream;

// ---- Flag conversions ----

TEST(ItemFlags, DirectoryAndEntryFlags) {
  struct DirCase {
    int32_t mark;
    uint32_t status, flags;
  } dirs[] = {
      {kMarkNone, kDirAllRead | kDirHasNormal | kDirHasFound, 0x1 | 0x4 | kFxComplete},
      {kMarkNone, kDirHasRemoved, 0},  // content counts only once the subtree is read
      {kMarkNone, kDirRemoved | kDirFound | kDirVirtual | kDirFixedKey,
       kFxRemoved | kFxFound | kFxNotMarkable | kFxFixed},
      {kMarkFull, 0, kFxWhollyMarked},
      {kMarkPartly, kDirMarked, kFxWhollyMarked},
      {kMarkPartly, kDirPartMarked, kFxMarked},
      {kMarkPartly, 0, 0},
  };
  for (const DirCase& c : dirs)
    EXPECT_EQ(dirflags2flagsex(c.mark, c.status), c.flags) << std::hex << c.status;
  struct FileCase {
    int32_t mark;
    uint32_t flags, third, result;
  } files[] = {
      {kMarkNone, 0, 0, kFxNormal},
      {kMarkNone, kEntRemoved, 0, kFxClassRemoved | kFxRemoved},
      {kMarkNone, kEntFound, 0, kFxClassFound | kFxFound},
      {kMarkNone, kEntRemoved | kEntFound, 0, kFxClassFoundRemoved | kFxRemoved | kFxFound},
      {kMarkNone, kEntNotMarkable | (1u << 26), 0, kFxNormal | kFxNotMarkable | kFxStream},
      {kMarkNone, 0, 3u << 28, kFxNormal | 0x3000},                // raw class 3
      {kMarkNone, kEntAltName, 3u << 28, kFxNormal | kFxComplete},  // no raw class on a link
      {kMarkFull, 0, 0, kFxNormal | kFxMarked},
      {kMarkPartly, kEntMarked, 0, kFxNormal | kFxMarked},
      {kMarkPartly, 0, 0, kFxNormal},
  };
  for (const FileCase& c : files)
    EXPECT_EQ(filepar1_to_flagsex(c.mark, c.flags, c.third), c.result) << std::hex << c.flags;
}

// ---- The manager ----

class VolServ : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(2 << 20), 512);
    ASSERT_TRUE(dev);
  }
  std::unique_ptr<test::FakeServ> manager() {
    auto m = std::make_unique<test::FakeServ>(dev.get());
    m->InsRoots(false);
    return m;
  }
  int32_t parent(TVolServManager& m, int32_t d) {
    treelock lock(&m);
    return m.dirs[size_t(d)].parent;
  }
  uint32_t status(TVolServManager& m, int32_t d) {
    treelock lock(&m);
    return m.dparams[size_t(d)].status;
  }
  std::u16string childnames(TVolServManager& m, int32_t d) {
    char16_t buf[200];
    int32_t n = m.GetDirChildNames(d, buf, 199);
    return std::u16string(buf, size_t(n));
  }

  test::DevicePtr dev;
  test::RecordingHost host;
  test::FakeScan scan;
};

TEST_F(VolServ, ReservedDirectoriesWithoutScanResults) {
  auto m = manager();
  EXPECT_EQ(m->dircount(), kReservedDirCount);
  EXPECT_EQ(parent(*m, kDirAllFound), kDirRoot);
  EXPECT_EQ(parent(*m, kDirRaw), -1);  // no raw results: no "$Raw"
  EXPECT_EQ(parent(*m, kDirFSFragments), -1);  // no found-block parameters
  EXPECT_EQ(parent(*m, kDirOtherResults), -1);
  EXPECT_EQ(m->sigcheck, 0u);
  EXPECT_TRUE(status(*m, kDirRoot) & kDirExpanded);
  EXPECT_TRUE(status(*m, kDirAllFound) & kDirNotLoaded);
  char16_t name[64];
  m->GetDirName(kDirRaw, name, 63);
  EXPECT_EQ(std::u16string(name), u"$Raw");
  // A second call adds nothing.
  m->InsRoots(false);
  EXPECT_EQ(m->dircount(), kReservedDirCount);
  EXPECT_EQ(childnames(*m, kDirRaw), u" - File Types by Signatures");
  EXPECT_EQ(childnames(*m, kDirRawFilter), u" - Filter Raw Results");
}

TEST_F(VolServ, RawResultsLinkRawFoldersAndRequestSignatureChecks) {
  scan.type(10, u"JPEG", u"jpg", {1000});
  auto m = manager();
  EXPECT_EQ(m->sigcheck, kFxSigMask);
  EXPECT_EQ(parent(*m, kDirRaw), kDirRoot);
  EXPECT_EQ(parent(*m, kDirRawFilter), kDirRaw);
  EXPECT_TRUE(status(*m, kDirRaw) & kDirVirtual);
  EXPECT_FALSE(status(*m, kDirRaw) & kDirAllRead);
}

TEST_F(VolServ, DirectoryFlagsAndRecords) {
  auto m = manager();
  const int32_t d = m->dir(100, kDirRoot, u"docs", kDirRemoved);
  const int32_t sub = m->dir(101, d, u"sub");
  int32_t mark;
  EXPECT_TRUE(m->dirflagsex(kDirRoot, mark) & kFxRoot);
  EXPECT_FALSE(m->dirflagsex(sub, mark) & kFxRemovedAncestor);
  m->removedcontent = 1;  // removed and found states pass down to the content
  EXPECT_TRUE(m->dirflagsex(sub, mark) & kFxRemovedAncestor);
  // A directory's find data and record.
  finddata fd;
  ASSERT_TRUE(m->FileFId2Object(FId{d, kFIdDir}, nullptr, nullptr, nullptr, 0, &fd));
  EXPECT_EQ(fd.id, -1);
  EXPECT_EQ(fd.attributes, kAttrDirectory);
  EXPECT_EQ(std::u16string(fd.name), u"docs");
  EXPECT_EQ(fd.namelen, 4);
  // Drawing while a worker holds the device's buffer: the tree's record, error -0x7C00.
  const int32_t e = m->file(d, u"a.txt", {});
  dev->bufbusy = 1;
  frec r;
  bool incomplete = false;
  int32_t error = 0;
  EXPECT_TRUE(m->PrepareFRecEx(FId{d, kFIdDir}, &r, nullptr, kPrepDrawing, incomplete, error));
  EXPECT_EQ(error, kDevDoubleAccess);
  EXPECT_TRUE(incomplete);
  EXPECT_EQ(std::u16string(r.name), u"docs");
  EXPECT_FALSE(m->PrepareFRecEx(FId{d, e}, &r, nullptr, kPrepDrawing, incomplete, error));
  dev->bufbusy = 0;
  EXPECT_TRUE(m->PrepareFRecEx(FId{d, e}, &r, nullptr, kPrepDrawing, incomplete, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(std::u16string(r.name), u"a.txt");
}

TEST_F(VolServ, SignatureFoundFilesAreNamedByTheirPosition) {
  // Positions 1,000 and 1,024 on 512-byte sectors; a type with bias 16 found at 10.
  scan.type(10, u"JPEG", u"jpg", {1000, 1024});
  scan.type(11, u"abc-def", nullptr, {2048}).info.bias = 16;
  scan.types[11].files.push_back({10, 1});
  scan.types[11].sizes.push_back({0, kRawSizeNoRule});
  scan.type(12, u"data", nullptr, {512});
  auto m = manager();
  ASSERT_TRUE(m->ReconstructFSProcessRaw(nullptr, false));
  struct Case {
    int32_t type, entry;
    const char16_t* name;
    int64_t position, id;
  } cases[] = {
      {10, 0, u"f1_488.jpg", 1000, 1},
      {10, 1, u"f2.jpg", 1024, 2},
      {11, 1, u"f0.abc", 0, 0},        // 10 - 16 is below 0: position 0
      {11, 0, u"f3_496.abc", 2032, 3}, // 2,048 - 16
      {12, 0, u"f1.data", 512, 1},
  };
  for (const Case& c : cases) {
    const int32_t folder = m->GetDirIndexEx(m->mainindex, kKindRawFiles, c.type);
    ASSERT_GE(folder, 0) << c.type;
    finddata fd;
    ASSERT_TRUE(m->FileFId2Object(FId{folder, c.entry}, nullptr, nullptr, nullptr, 0, &fd));
    EXPECT_EQ(std::u16string(fd.name), c.name);
    EXPECT_EQ(fd.id, c.id);
    EXPECT_TRUE(fd.flags & kFxRaw);
    frec r;
    bool incomplete;
    int32_t error;
    ASSERT_TRUE(m->PrepareFRecEx(FId{folder, c.entry}, &r, nullptr, 0, incomplete, error));
    EXPECT_EQ(r.dataposition, c.position) << std::u16string(r.name).size();
    drvdata dd;
    ASSERT_TRUE(m->FileFId2Object(FId{folder, c.entry}, nullptr, nullptr, &dd, 0, nullptr));
    EXPECT_EQ(dd.object->start, c.position);
    _clear_drive_object(dd);
  }
  // An index past the type's list gives no item.
  const int32_t folder = m->GetDirIndexEx(m->mainindex, kKindRawFiles, 10);
  EXPECT_FALSE(m->FileFId2Object(FId{folder, 5}, nullptr, nullptr, nullptr, 0, nullptr));
}

TEST_F(VolServ, StartSignatureCheckIsCachedPerFile) {
  scan.type(10, u"JPEG", u"jpg", {8192});
  auto m = manager();
  const int32_t d = m->dir(100, kDirRoot, u"pics");
  const int32_t a = m->file(d, u"a.jpg", {{{8192, 4096}}});   // the scan found a JPEG there
  const int32_t b = m->file(d, u"b.jpg", {{{16384, 4096}}});  // nothing there
  const int32_t c = m->file(d, u"c.xyz", {{{16384, 4096}}});  // no raw type for .xyz
  const int32_t e = m->file(d, u"e.jpg", {{{0, 512, true}}}); // held inside a record
  const int32_t h = m->file(d, u"h.jpg", {{{-1, 4096}}});     // a hole
  struct Case {
    int32_t entry;
    bool completed;
    int32_t code;
    uint32_t flag;
  } cases[] = {
      {a, false, kSigFound, kFxSigFound},         {b, false, kSigUndecided, kFxSigUndecided},
      {c, false, kSigUndecided, kFxSigUndecided}, {e, false, kSigInline, kFxSigUndecided},
      {h, false, kSigNotFound, kFxSigNotFound},
  };
  for (const Case& k : cases) {
    frec r;
    cstrW(r.name, m->items[{d, k.entry}].first.c_str(), kFRecNameMax);
    EXPECT_EQ(m->FIdPostProcess(FId{d, k.entry}, kFxSigMask, nullptr, nullptr, &r, nullptr, 0),
              k.code);
    EXPECT_EQ(r.flags & kFxSigMask, k.flag);
  }
  // Repeated preparation reads the cached code without looking the type up again.
  const int32_t lookups = scan.extlookups;
  frec r;
  cstrW(r.name, u"c.xyz", kFRecNameMax);
  EXPECT_EQ(m->FIdPostProcess(FId{d, c}, kFxSigMask, nullptr, nullptr, &r, nullptr, 0),
            kSigUndecided);
  EXPECT_EQ(r.flags & kFxSigMask, kFxSigUndecided);
  EXPECT_EQ(scan.extlookups, lookups);
  // A scanned range without a signature: not found.
  m->sigresults.clear();
  scan.completed = true;
  r = frec{};
  cstrW(r.name, u"b.jpg", kFRecNameMax);
  EXPECT_EQ(m->FIdPostProcess(FId{d, b}, kFxSigMask, nullptr, nullptr, &r, nullptr, 0),
            kSigNotFound);
  // Record preparation (not drawing) runs the check when the manager asks for it.
  m->sigresults.clear();
  bool incomplete;
  int32_t error;
  ASSERT_TRUE(m->PrepareFRecEx(FId{d, a}, &r, nullptr, 0, incomplete, error));
  EXPECT_EQ(r.flags & kFxSigMask, kFxSigFound);
}

TEST_F(VolServ, NewDirectorySortBlocks) {
  auto m = manager();
  const int32_t main = m->curdirsortnum();
  m->startnewdirsort(4);
  EXPECT_TRUE(m->isnewdirsort());
  bool created;
  m->_InsDirEx(-1, created, 0, nullptr, tname(u"x"), 0, 0, 0, 0, 500);
  m->_InsDirEx(-1, created, 0, nullptr, tname(u"y"), 0, 0, 0, 0, 501);
  EXPECT_EQ(m->curdirsortnum(), main + 2);
  m->newdirsortforblkno(4);  // the same block keeps what was collected
  EXPECT_EQ(m->curdirsortnum(), main + 2);
  m->mergenewdirsort();
  EXPECT_FALSE(m->isnewdirsort());
  EXPECT_EQ(m->curdirsortnum(), main + 2);
  EXPECT_GE(m->GetFSDirIndex(500, 0), 0);
  m->startnewdirsort(5);
  m->_InsDirEx(-1, created, 0, nullptr, tname(u"z"), 0, 0, 0, 0, 502);
  m->newdirsortforblkno(6);  // another block drops it
  EXPECT_EQ(m->curdirsortnum(), main + 2);
  m->clearnewdirsort();
  EXPECT_EQ(m->curdirsortnum(), main + 2);
}

// ---- Found file-system blocks ----

TEST_F(VolServ, FoundBlocksFillFSFragments) {
  tdevscan_module* module = reinterpret_cast<tdevscan_module*>(&scan);
  scan.blocks = {{4096, 8192, 4096, u"block at 8", true}, {1000, 0, 0, u"small", false}};
  auto m = std::make_unique<test::FakeServ>(dev.get());
  m->module = module;
  m->InsRoots(false);
  EXPECT_EQ(parent(*m, kDirFSFragments), kDirMetadata);
  ASSERT_TRUE(m->OnDirOpen(kDirFSFragments));  // loads the blocks while not loaded
  EXPECT_EQ(m->blockviewtype, 9);
  ASSERT_EQ(scan.requests.size(), 1u);
  EXPECT_EQ(scan.requests[0].flags, 0x23Fu);
  ASSERT_EQ(m->nfilesof(kDirFSFragments), 2);
  EXPECT_TRUE(m->lists[kDirFSFragments].files->items[0].flags & kEntMarked);  // selected
  EXPECT_FALSE(m->lists[kDirFSFragments].files->items[1].flags & kEntMarked);
  finddata fd;
  ASSERT_TRUE(m->FileFId2Object(FId{kDirFSFragments, 0}, nullptr, nullptr, nullptr, 0, &fd));
  EXPECT_EQ(fd.id, 8);  // the position in sectors
  EXPECT_EQ(fd.size, 8192);
  EXPECT_EQ(std::u16string(fd.name), u"block at 8");
  EXPECT_TRUE(fd.flags & kFxFixed);
  drvdata dd;
  ASSERT_TRUE(m->FileFId2Object(FId{kDirFSFragments, 0}, nullptr, nullptr, &dd, 0, nullptr));
  EXPECT_EQ(dd.object->recsize, 4096u);  // the block's cluster size
  EXPECT_EQ(dd.object->records, 2);
  EXPECT_EQ(dd.viewkind, 9u);
  ASSERT_TRUE(m->FileFId2Object(FId{kDirFSFragments, 1}, nullptr, nullptr, &dd, 0, nullptr));
  EXPECT_EQ(dd.object->recsize, 512u);
  EXPECT_EQ(dd.object->records, 1);  // an empty block still has one record
  _clear_drive_object(dd);
  // A manager without found-block parameters never shows "$FSFragments".
  auto plain = manager();
  plain->_InsSubDir(kDirMetadata, kDirFSFragments);
  plain->LoadFSBlocksSync();
  EXPECT_EQ(parent(*plain, kDirFSFragments), -1);
}

TEST_F(VolServ, ReconstructionDialogChoices) {
  auto m = manager();
  fsblocksrec blocks;
  reconstrstate state;
  reconstrrequest rq;
  rq.manager = m.get();
  rq.blocks = &blocks;
  rq.state = &state;
  rq.offerpure = 0;
  rq.modulekind = 3;
  // A found-blocks record but no module, and no pure reconstruction: only the scan choice,
  // posted at once without a dialog.
  EXPECT_FALSE(volman_reconstrdlg(nullptr, rq, false));
  EXPECT_TRUE(host.reconstrasked.empty());
  ASSERT_EQ(scan.posts.size(), 1u);
  EXPECT_EQ(scan.posts[0].modules, 1u << 3);
  EXPECT_EQ(scan.posts[0].mode, 7);
  EXPECT_EQ(scan.posts[0].command, 0);
  // Default reconstruction without blocks falls back to the pure one, asked again.
  rq.offerpure = 1;
  rq.module = reinterpret_cast<tdevscan_module*>(&scan);
  int asked = 0;
  host.reconstranswer = [&](reconstrdlgrec& rec) {
    asked++;
    EXPECT_EQ(rec.choices, 5);
    EXPECT_EQ(rec.firsttime, 1) << "no reconstruction chosen yet";
    if (asked == 1) {
      EXPECT_EQ(rec.choice, 2);
      return kDlgOk;
    }
    EXPECT_EQ(rec.choice, 1);
    EXPECT_TRUE(rec.enablemask & 2);
    return kDlgOk;
  };
  EXPECT_TRUE(volman_reconstrdlg(nullptr, rq, false));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(state.lastchoice, 1);
  EXPECT_EQ(state.valid, 0);
  host.reconstranswer = [](reconstrdlgrec& rec) {
    EXPECT_EQ(rec.firsttime, 0) << "after the first reconstruction";
    return kDlgCancel;
  };
  EXPECT_FALSE(volman_reconstrdlg(nullptr, rq, false));
}

// ---- Raw folders ----

// A find inside another found file (an MPEG audio frame inside a walked stream) is no file of its
// own: left out of its type's folder, whose text says how many were.
TEST_F(VolServ, RawFindsInsideOtherFilesAreLeftOutAndCounted) {
  auto& mp3 = scan.type(10, u"mp3", u"mp3", {0, 4096, 10000});
  mp3.sizes = {{9000, kRawSizeFound}, {0, kRawSizeContained}, {500, kRawSizeFound}};
  mp3.extlist = u"mp3";
  auto m = manager();
  ASSERT_TRUE(m->ReconstructFSProcessRaw(nullptr, false));
  const int32_t type = m->GetDirIndexEx(m->mainindex, kKindRawFiles, 10);
  ASSERT_GE(type, 0);
  ASSERT_EQ(m->lists[size_t(type)].files->items.size(), 2u);
  EXPECT_EQ(m->lists[size_t(type)].files->items[0].value, 0);
  EXPECT_EQ(m->lists[size_t(type)].files->items[1].value, 2);
  EXPECT_EQ(std::u16string(m->lists[size_t(type)].files->multiname),
            u"2, 1 left out as parts of other found files) (mp3");
  // The recovery asks the folder for the count, to say it in its summary.
  EXPECT_EQ(m->RawLeftOut(type), 1);
  EXPECT_EQ(m->RawLeftOut(kDirRaw), 0);
}

TEST_F(VolServ, RawFoldersByGroupAndType) {
  scan.type(1, u"Pictures", nullptr).info.groupheader = 1;
  scan.types[1].title = u"Graphics: photos";
  auto& jpg = scan.type(10, u"JPEG.v2", u"jpg", {0, 4096, 10000});
  jpg.sizes = {{4096, kRawSizeFound}, {100, kRawSizeFound}, {0, kRawSizeNoEnd}};
  jpg.extlist = u"jpg jpeg";
  scan.type(11, u"PNG", u"png");  // no files: no folder
  auto m = manager();
  ASSERT_TRUE(m->ReconstructFSProcessRaw(nullptr, false));
  const int32_t group = m->GetDirIndexEx(m->mainindex, kKindRawFiles, 1);
  const int32_t type = m->GetDirIndexEx(m->mainindex, kKindRawFiles, 10);
  ASSERT_GE(group, 0);
  ASSERT_GE(type, 0);
  EXPECT_EQ(m->GetDirIndexEx(m->mainindex, kKindRawFiles, 11), -1);
  EXPECT_EQ(parent(*m, group), kDirRaw);
  EXPECT_EQ(parent(*m, type), group);
  char16_t name[64];
  m->GetDirName(group, name, 63);
  EXPECT_EQ(std::u16string(name), u"Graphics_ photos");
  m->GetDirName(type, name, 63);
  EXPECT_EQ(std::u16string(name), u"JPEG_v2");
  EXPECT_EQ(m->lists[size_t(type)].files->items.size(), 3u);
  EXPECT_EQ(std::u16string(m->lists[size_t(type)].files->multiname), u"3) (jpg jpeg");
  EXPECT_EQ(std::u16string(m->lists[size_t(group)].files->multiname), u"3");
  // Classes from the size routine: size found 2, end not found 3.
  EXPECT_EQ(m->lists[size_t(type)].files->items[0].name >> 28, 2u);
  EXPECT_EQ(m->lists[size_t(type)].files->items[2].name >> 28, 3u);
  EXPECT_TRUE(status(*m, kDirRaw) & kDirAllRead);
  EXPECT_FALSE(status(*m, kDirRaw) & kDirVirtual);
  EXPECT_TRUE(status(*m, kDirRawFilter) & kDirNotLoaded);
  EXPECT_EQ(childnames(*m, group), u" (3)");
  frec r;
  bool incomplete;
  int32_t error;
  ASSERT_TRUE(m->PrepareFRecEx(FId{type, 2}, &r, nullptr, 0, incomplete, error));
  EXPECT_EQ((r.flags & kFxRawClass) >> kFxRawClassShift, 3u);
}

TEST_F(VolServ, RawFilterAgainstTheClusterMap) {
  auto m = manager();
  m->datastart = 1 << 20;
  m->clustersize = 4096;
  m->firstcluster = 2;
  TRunsArray runs;
  runs._InsertRun(1, 10, 12);  // clusters 12-21 used by a file
  auto& f = m->rawflt;
  f.set = 1;
  f.runs = &runs;
  const int64_t ds = 1 << 20;
  auto at = [&](int64_t cluster, int64_t offset = 0) { return ds + (cluster - 2) * 4096 + offset; };
  struct Case {
    const char* what;
    uint8_t aligned, exclude, truncate;
    int64_t mincl, maxcl, position;
    bool included;
    int64_t limit;
  } cases[] = {
      {"before the data start, not aligned", 0, 0, 0, 0, 0, 100, true, 0},
      {"before the data start, aligned", 1, 0, 0, 0, 0, 100, false, 0},
      {"aligned on a cluster", 1, 0, 0, 0, 0, at(5), true, 0},
      {"not aligned", 1, 0, 0, 0, 0, at(5, 1), false, 0},
      {"below the minimum", 0, 0, 0, 6, 0, at(5), false, 0},
      {"no maximum", 0, 0, 0, 0, 0, at(5000), true, 0},
      {"above the maximum", 0, 0, 0, 0, 100, at(101), false, 0},
      {"inside used clusters", 0, 1, 0, 0, 0, at(15), false, 0},
      {"before used clusters, truncated", 0, 1, 1, 0, 0, at(5), true, at(12)},
      {"after them", 0, 1, 1, 0, 0, at(30), true, 0},
  };
  for (const Case& c : cases) {
    f.aligned = c.aligned;
    f.exclude = c.exclude;
    f.truncate = c.truncate;
    f.mincluster = c.mincl;
    f.maxcluster = c.maxcl;
    rawfoundfile file{c.position, 1};
    rawtypeinfo t;
    t.files = &file;
    t.count = 1;
    int64_t limit = -1;
    EXPECT_EQ(m->ftyp_included(t, 0, limit), c.included) << c.what;
    if (c.included) {
      EXPECT_EQ(limit, c.limit) << c.what;
    }
  }
  // Filtering with the dialog needs the cluster map: without one it is built first.
  scan.type(10, u"JPEG", u"jpg", {0});
  host.rawanswer = [&](rawfilter& r) { m->RawFilterDefault(r); };
  EXPECT_FALSE(m->ReconstructFSProcessRaw(nullptr, true));
  ASSERT_FALSE(host.posted.empty());
  EXPECT_EQ(host.posted.back(), (std::pair<int32_t, intptr_t>{kCmdBuildMap, kCmdFilterRaw}));
  // "Display all": every found file, no filter.
  host.rawanswer = [](rawfilter& r) { r.mode = 0; };
  EXPECT_TRUE(m->ReconstructFSProcessRaw(nullptr, true));
  EXPECT_EQ(m->rawflt.set, 0);
  EXPECT_EQ(m->nfilesof(m->GetDirIndexEx(m->mainindex, kKindRawFiles, 10)), 1);
}

TEST_F(VolServ, RawPseudoVolume) {
  scan.type(10, u"JPEG", u"jpg", {1000});
  trawvolume m(dev.get());
  EXPECT_EQ(m.preferfsroot, 0);
  EXPECT_TRUE(m.autoreconstruct());
  ASSERT_TRUE(m.ReconstructFS(false));
  EXPECT_EQ(parent(m, kDirRaw), kDirRoot);
  EXPECT_EQ(parent(m, kDirRawFilter), -1);
  EXPECT_GE(m.GetFSDirIndex(0, 0), kDirFsRoot);
  EXPECT_GE(m.GetDirIndexEx(m.mainindex, kKindRawFiles, 10), 0);
  char16_t name[64];
  m.GetDirName(kDirRoot, name, 63);
  EXPECT_EQ(std::u16string(name), u"[$Raw Files by Signatures]");
  int64_t start, length;
  m.getdiskextent(start, length, true);
  EXPECT_EQ(length, 2 << 20);
}

// ---- Loading, commands and closing ----

TEST_F(VolServ, OpeningReservedDirectories) {
  auto m = manager();
  struct Case {
    int32_t dir;
    bool open;
    int32_t command;
  } cases[] = {
      {kDirOtherResults, false, kCmdFullScan},
      {kDirAllFound, false, kCmdReconstruct},
      {kDirRawFilter, false, kCmdFilterRaw},
      {kDirMetadata, true, 0},
      {kDirRoot, true, 0},
  };
  for (const Case& c : cases) {
    host.posted.clear();
    EXPECT_EQ(m->OnDirOpen(c.dir), c.open) << c.dir;
    if (c.command) {
      ASSERT_EQ(host.posted.size(), 1u) << c.dir;
      EXPECT_EQ(host.posted[0].first, c.command);
    } else {
      EXPECT_TRUE(host.posted.empty());
    }
  }
  EXPECT_TRUE(m->loads.empty());  // nothing loaded
}

TEST_F(VolServ, LoadingDirectories) {
  auto m = manager();
  const int32_t d = m->dir(100, kDirRoot, u"docs", kDirNotLoaded);
  bool brk = true;
  EXPECT_FALSE(m->LoadDir(d, false, brk));  // not in the processing state: no device read
  EXPECT_FALSE(brk);
  EXPECT_TRUE(m->loads.empty());
  // A link directory loads its target.
  const int32_t link = m->InsDirLinkEx(kKindLink, d, kDirRoot, kDirRoot, 0, 0, kRefNone);
  ASSERT_GE(link, 0);
  EXPECT_TRUE(m->LoadDirSafe(link));
  EXPECT_EQ(m->loads, std::vector<int32_t>{d});
  EXPECT_EQ(m->nfilesof(d), 3);
  EXPECT_TRUE(m->IsDirLoaded(d));
  EXPECT_TRUE(m->LoadDirSafe(d));  // loaded already
  EXPECT_EQ(m->loads.size(), 1u);
  EXPECT_FALSE(m->processing());
  // A break during the load resets the directory, so that it loads again.
  const int32_t e = m->dir(101, kDirRoot, u"big", kDirNotLoaded);
  m->breakload = true;
  EXPECT_FALSE(m->LoadDirSafe(e));
  EXPECT_EQ(m->nfilesof(e), 0);
  EXPECT_TRUE(status(*m, e) & kDirNotLoaded);
  m->breakload = false;
  EXPECT_TRUE(m->LoadDirSafe(e));
  EXPECT_EQ(m->nfilesof(e), 3);
  // Reserved and fixed directories are never loaded.
  EXPECT_FALSE(m->LoadDirSafe(kDirAllFound));
  EXPECT_EQ(m->loads.size(), 3u);
}

TEST_F(VolServ, ABranchLoadsOnOneWorker) {
  auto m = manager();
  const int32_t a = m->dir(100, kDirRoot, u"a", kDirNotLoaded);
  const int32_t b = m->dir(101, a, u"b", kDirNotLoaded);
  const int32_t c = m->dir(102, a, u"c", kDirNotLoaded);
  const int32_t d = m->dir(103, b, u"d", kDirNotLoaded);
  const int32_t e = m->dir(104, kDirRoot, u"e", kDirNotLoaded);
  auto sorted = [](std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // Two levels: the branch's top and its subdirectories.
  EXPECT_TRUE(m->LoadBranch(a, 2, nullptr));
  EXPECT_EQ(sorted(m->loads), (std::vector<int32_t>{a, b, c}));
  // All levels: what is not loaded yet, and nothing beside the branch.
  EXPECT_TRUE(m->LoadBranch(a, 0, nullptr));
  EXPECT_EQ(sorted(m->loads), (std::vector<int32_t>{a, b, c, d}));
  EXPECT_FALSE(m->IsDirLoaded(e));
  EXPECT_FALSE(m->processing());
  // Each call loads on one worker, never on the user-interface thread.
  ASSERT_EQ(m->loadthreads.size(), 4u);
  EXPECT_EQ(m->loadthreads[0], m->loadthreads[1]);
  EXPECT_NE(m->loadthreads[0], test::threadserial());
  EXPECT_NE(m->loadthreads[3], test::threadserial());
  // A break ends the branch at the directory it interrupted, which loads again later.
  const int32_t f = m->dir(105, e, u"f", kDirNotLoaded);
  m->breakload = true;
  EXPECT_FALSE(m->LoadBranch(e, 0, nullptr));
  EXPECT_EQ(m->loads.size(), 5u);
  EXPECT_FALSE(m->IsDirLoaded(e));
  EXPECT_FALSE(m->IsDirLoaded(f));
  m->breakload = false;
  // A tree busy with another operation is left alone.
  ASSERT_TRUE(m->OnProcessingTree(true));
  EXPECT_FALSE(m->LoadBranch(kDirRoot, 0, nullptr));
  m->OnProcessingTree(false);
  EXPECT_EQ(m->loads.size(), 5u);
  EXPECT_TRUE(m->LoadBranch(kDirRoot, 0, nullptr));
  EXPECT_TRUE(m->IsDirLoaded(e));
  EXPECT_EQ(m->loads.back(), e);
}

TEST_F(VolServ, CommandsRedrawsAndClosing) {
  auto m = manager();
  // Nothing to lose: no question.
  EXPECT_TRUE(m->QueryCloseObjects(nullptr, false));
  EXPECT_TRUE(host.messages.empty());
  host.layers = 2;
  host.answer = kIdCancel;
  EXPECT_FALSE(m->QueryCloseObjects(nullptr, false));
  EXPECT_EQ(host.messages.size(), 1u);
  host.layers = 1;
  // Reloading from the file system rebuilds the tree with its reserved directories.
  const int32_t d = m->dir(100, kDirRoot, u"docs");
  m->setloadingenabled(false);
  host.answer = kIdOk;
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdReloadFS, 0));
  EXPECT_TRUE(m->loadingenabled());
  EXPECT_EQ(m->dircount(), kReservedDirCount);
  EXPECT_EQ(m->GetFSDirIndex(100, 0), -1);
  EXPECT_GE(d, kReservedDirCount);
  // The report without a map asks for the map first; building it follows the options.
  host.posted.clear();
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdMapReport, 0));
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0], (std::pair<int32_t, intptr_t>{kCmdBuildMap, kCmdMapReport}));
  host.linkok = true;
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdBuildMap, kCmdMapReport));
  EXPECT_TRUE(m->volumelinked());
  EXPECT_EQ(host.posted.back(), (std::pair<int32_t, intptr_t>{kCmdMapReport, 0}));
  // Marks change: the toolbar learns that something is marked, the panels what changed.
  const int32_t e = m->dir(100, kDirRoot, u"docs");
  m->drawupdate();
  host.sent.clear();
  host.broadcasts.clear();
  m->OnCheckFId(FId{e, kFIdDir}, kMarkSet);
  EXPECT_EQ(m->markschanged, 1);
  m->Idle();
  EXPECT_EQ(m->markschanged, 0);
  ASSERT_FALSE(host.sent.empty());
  EXPECT_EQ(host.sent.back(), (std::pair<int32_t, intptr_t>{kCmdMarksToolbar, 1}));
  ASSERT_FALSE(host.broadcasts.empty());
  EXPECT_EQ(host.broadcasts.back().first, kCmdPanelsChanged);
  EXPECT_EQ(host.broadcasts.back().second, kChangeMarks);
}

}  // namespace
}  // namespace vorn
