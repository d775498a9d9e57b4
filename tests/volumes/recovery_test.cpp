// Which items a recovery or a file search processes: the match mask, the filters, the start of
// a recovery from a panel and the find API of the recovery level.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "voltest_support.h"
#include "volserv_support.h"
#include "devices/device.h"
#include "volumes/rcvmatch.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

constexpr uint32_t kEntStream = 1u << 26;

// A manager of the recovery level whose own files carry sizes, times and IDs given by the test.
class FakeDR : public test::FakeItems<TVolDRManager> {
 public:
  using test::FakeItems<TVolDRManager>::FakeItems;

  int32_t add(int32_t d, const char16_t* name, uint32_t flags, int64_t size, int64_t mtime = 0,
              int64_t id = 0) {
    const int32_t e = file(d, name, {}, flags);
    info[{d, e}] = {size, mtime, id};
    return e;
  }
  void getdiskextent(int64_t& start, int64_t& length, bool) override {
    start = 0;
    length = 1 << 20;
  }
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override {
    opened++;
    if (IsSysSpecialFId(id) || id.isdir() || israwfolder(id.dir))
      return TVolServManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
    auto it = items.find({id.dir, id.entry});
    if (it == items.end() || failing.count({id.dir, id.entry})) return false;
    if (fd) {
      *fd = finddata{};
      uint32_t flags;
      entryflags(id, flags);
      fd->flags = filepar1_to_flagsex(GetDirMarked(id.dir), flags, 0);
      const auto& [size, mtime, fid] = info[{id.dir, id.entry}];
      fd->size = size;
      fd->mtime = mtime;
      fd->id = fid;
      fd->namelen = cstrW(fd->name, it->second.first.c_str(), kFindNameMax);
    }
    return true;
  }

  std::map<std::pair<int32_t, int32_t>, std::tuple<int64_t, int64_t, int64_t>> info;
  std::set<std::pair<int32_t, int32_t>> failing;
  int32_t opened = 0;
};

// Records the rejected items a find reports.
struct Skips {
  static void onskip(rcvparams*, FId id, bool failed, bool resolved) {
    current->items.push_back({id, failed, resolved});
  }
  static inline Skips* current = nullptr;
  struct item {
    FId id;
    bool failed, resolved;
  };
  std::vector<item> items;
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<FakeDR>(dev.get());
    Skips::current = &skips;
    m->InsRoots(false);
    docs = m->dir(100, kDirRoot, u"docs");
    a = m->add(docs, u"a.txt", 0, 0, 0, 10);
    b = m->add(docs, u"b.doc", kEntRemoved, 100, 5000, 20);
    c = m->add(docs, u"c.doc", kEntFound, 150, 9000, 30);
    d = m->add(docs, u"d.bin", kEntFound | kEntRemoved, 99, 7000, 40);
    s = m->add(docs, u"a.txt:ads", kEntStream, 3, 0, 10);
  }
  rcvparams params(uint32_t rmask) {
    rcvparams p;
    p.manager = m.get();
    p.rmask = rmask;
    p.alldirs = 1;
    p.onskip = Skips::onskip;
    return p;
  }
  bool match(FId id, uint32_t rmask, bool& skip) {
    uint32_t fx;
    return m->rcvparams_frecmatchrmask(id, -1, 0, true, false, skip, fx, rmask);
  }
  // The names the find API gives for docs.
  std::vector<std::u16string> find(rcvparams& p, int32_t dir) {
    std::vector<std::u16string> v;
    finddata fd;
    bool empty, brk;
    findhandle* h = m->FindFirstFileEx(dir, &p, p.rmask, &fd, empty, brk);
    for (bool ok = h != nullptr; ok; ok = m->FindNextFile(h, &fd)) v.push_back(fd.name);
    if (h) {
      EXPECT_TRUE(m->FindClose(h));
    }
    return v;
  }
  // The names FileFIdMatch accepts among docs' files.
  std::vector<std::u16string> matched(rcvparams& p) {
    std::vector<std::u16string> v;
    for (int32_t e : {a, b, c, d, s}) {
      finddata fd;
      if (m->FileFIdMatch({docs, e}, nullptr, true, false, &p, &fd, true)) v.push_back(fd.name);
    }
    return v;
  }

  test::DevicePtr dev;
  test::RecordingHost host;
  test::FakeScan scan;
  std::unique_ptr<FakeDR> m;
  Skips skips;
  int32_t docs = -1, a = -1, b = -1, c = -1, d = -1, s = -1;
};

// ---- The match mask ----

TEST_F(Recovery, MatchMaskClassesStreamsRootAndSpecialDirectories) {
  const int32_t rawtype = m->dir(kKindRawFiles, kDirRaw, u"jpg");
  const int32_t raw3 = m->InsDirFile(rawtype, 0, nullptr, tname(), 3u << kEntRawClassShift, 0, true);
  struct Case {
    FId id;
    uint32_t rmask;
    bool match, skip;
  } cases[] = {
      {{docs, 0}, kRmNormal, true, false},
      {{docs, 0}, kRmRemoved, false, false},
      {{docs, 1}, kRmRemoved, true, false},
      {{docs, 2}, kRmFound, true, false},
      {{docs, 3}, kRmFoundRemoved, true, false},
      {{docs, 3}, kRmFound | kRmRemoved, false, false},
      {{docs, 4}, kRmNormal, false, false},  // a stream needs 0x20
      {{docs, 4}, kRmNormal | kRmStreams, true, false},
      // Marked only in an unmarked directory: skipped silently, directory and files alike.
      {{docs, 0}, kRmNormal | kRmMarkedOnly, false, true},
      {{docs, kFIdDir}, kRmClasses | kRmMarkedOnly, false, true},
      // The root matches any mask after the marked-only test.
      {{kDirRoot, kFIdDir}, 0, true, false},
      {{kDirRoot, kFIdDir}, kRmMarkedOnly, false, true},
      // Directories 1 to 5 only with 0x10 (or when marked).
      {{kDirMetadata, kFIdDir}, kRmClasses, false, false},
      {{kDirMetadata, kFIdDir}, kRmClasses | kRmSpecialDirs, true, false},
      // A raw file of class 3 needs 0x200.
      {{rawtype, raw3}, kRmRawAll & ~0x200u, false, false},
      {{rawtype, raw3}, 0x200, true, false},
      {{rawtype, kFIdDir}, 0x80, true, false},
      {{rawtype, kFIdDir}, kRmClasses, false, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.id.dir << "/" << t.id.entry << " mask " << std::hex
                                    << t.rmask);
    bool skip;
    EXPECT_EQ(match(t.id, t.rmask, skip), t.match);
    EXPECT_EQ(skip, t.skip);
  }
}

TEST_F(Recovery, MatchMaskStartSignatureResults) {
  // A removed file whose start signature was confirmed matches only with 0x20000.
  m->setfidres(docs, b, kSigFound);
  bool skip;
  const uint32_t base = kRmRemoved | kRmCheckBeginnings;
  EXPECT_TRUE(match({docs, b}, base | (kRmRemoved << kRmConfirmedShift), skip));
  EXPECT_FALSE(match({docs, b}, base | (kRmRemoved << kRmUndecidedShift), skip));
  EXPECT_FALSE(match({docs, b}, base | (kRmRemoved << kRmNotFoundShift), skip));
  // Without the check bit the result is not looked at; without a result the class decides.
  EXPECT_TRUE(match({docs, b}, kRmRemoved, skip));
  EXPECT_TRUE(match({docs, c}, kRmFound | kRmCheckBeginnings, skip));

  struct Conv {
    uint8_t result;
    uint32_t bits, group;
  } conv[] = {{kSigFound, 0x20000, kFxSigFound},
              {kSigNotFound, 0x200000, kFxSigNotFound},
              {kSigNoObject, 0x200000, kFxSigNotFound},
              {kSigUndecided, 0x2000, kFxSigUndecided},
              {0, 0x2000, kFxSigUndecided}};
  for (const Conv& t : conv) {
    uint32_t flags = kFxClassRemoved;
    EXPECT_EQ(fflags2rflags(flags, t.result), t.bits);
    EXPECT_EQ(flags & kFxSigMask, t.group);
  }
}

TEST_F(Recovery, MarkedDirectoriesAndInheritedRemoval) {
  const int32_t gone = m->dir(200, kDirRoot, u"gone", kDirRemoved);
  const int32_t inner = m->dir(201, gone, u"inner");
  const int32_t f = m->add(inner, u"x", 0, 1);
  bool skip;
  // Without inheritance the file is an ordinary existing one.
  EXPECT_TRUE(match({inner, f}, kRmNormal, skip));
  m->removedcontent = 1;
  uint32_t fx;
  EXPECT_TRUE(m->rcvparams_frecmatchrmask({inner, kFIdDir}, -1, 0, true, false, skip, fx,
                                          kRmRemoved));
  EXPECT_TRUE(fx & kFxRemovedAncestor);
  // Marking the file makes it and its directory pass marked only.
  m->MarkFileByFId({inner, f}, kMarkSet);
  EXPECT_TRUE(match({inner, f}, kRmNormal | kRmMarkedOnly, skip));
  EXPECT_FALSE(match({docs, a}, kRmNormal | kRmMarkedOnly, skip));
  EXPECT_TRUE(skip);
}

// ---- Filters, through FileFIdMatch and through the find API ----

TEST_F(Recovery, FiltersOnSizeDateIdAndName) {
  struct Case {
    const char* what;
    void (*set)(rcvparams&);
    std::vector<std::u16string> names;
  } cases[] = {
      {"none", [](rcvparams&) {}, {u"a.txt", u"b.doc", u"c.doc", u"d.bin"}},
      {"size 0 to 0: empty only", [](rcvparams& p) { p.sizeon = 1; }, {u"a.txt"}},
      {"size 100 to 0: no upper bound",
       [](rcvparams& p) {
         p.sizeon = 1;
         p.sizemin = 100;
       },
       {u"b.doc", u"c.doc"}},
      {"size 1 to 100",
       [](rcvparams& p) {
         p.sizeon = 1;
         p.sizemin = 1;
         p.sizemax = 100;
       },
       {u"b.doc", u"d.bin"}},
      // a.txt has no modification time and passes.
      {"date 6000 to 8000",
       [](rcvparams& p) {
         p.dateon = 1;
         p.datefrom = 6000;
         p.dateto = 8000;
       },
       {u"a.txt", u"d.bin"}},
      {"date from 6000, no end",
       [](rcvparams& p) {
         p.dateon = 1;
         p.datefrom = 6000;
       },
       {u"a.txt", u"c.doc", u"d.bin"}},
      {"id from 25, no end",
       [](rcvparams& p) {
         p.idon = 1;
         p.idmin = 25;
       },
       {u"c.doc", u"d.bin"}},
      {"id 15 to 30",
       [](rcvparams& p) {
         p.idon = 1;
         p.idmin = 15;
         p.idmax = 30;
       },
       {u"b.doc", u"c.doc"}},
      {"name *.DOC",
       [](rcvparams& p) {
         cstrW(p.maskbuf, u"*.DOC;", kMaskBufMax);
         p.namemask = p.maskbuf;
       },
       {u"b.doc", u"c.doc"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    rcvparams p = params(kRmClasses);
    t.set(p);
    EXPECT_EQ(matched(p), t.names);
    EXPECT_EQ(find(p, docs), t.names);
  }
}

TEST_F(Recovery, RejectionsAreReportedUnlessSilent) {
  rcvparams p = params(kRmNormal | kRmRemoved);
  p.sizeon = 1;
  p.sizemin = 50;
  m->failing.insert({docs, b});
  EXPECT_TRUE(find(p, docs).empty());
  // a.txt: filtered after its record; b.doc: its object failed; c, d: other classes; the stream.
  ASSERT_EQ(skips.items.size(), 5u);
  EXPECT_EQ(skips.items[0].id, (FId{docs, a}));
  EXPECT_FALSE(skips.items[0].failed);
  EXPECT_TRUE(skips.items[0].resolved);
  EXPECT_TRUE(skips.items[1].failed);
  EXPECT_FALSE(skips.items[2].resolved);

  // Marked only in an unmarked directory: nothing is reported, no record is built.
  skips.items.clear();
  const int32_t opened = m->opened;
  rcvparams q = params(kRmClasses | kRmMarkedOnly);
  EXPECT_TRUE(find(q, docs).empty());
  EXPECT_TRUE(skips.items.empty());
  EXPECT_EQ(m->opened, opened);

  // The recovery's onskip counts and, when asked, unmarks.
  m->MarkFileByFId({docs, kFIdDir}, kMarkSet);
  rcvparams r = params(kRmNormal | kRmMarkedOnly);
  r.onskip = recovery_onskipfile;
  r.unmarkexcluded = 1;
  r.sizeon = 1;
  r.sizemin = 1;
  m->failing.clear();
  EXPECT_TRUE(find(r, docs).empty());
  EXPECT_EQ(m->GetFileMarkedByFId({docs, a}), kMarkNone);  // a.txt excluded and unmarked
  EXPECT_EQ(m->GetFileMarkedByFId({docs, b}), kMarkNone);  // not a wanted class
  EXPECT_EQ(r.skipcounts[3], 1u);                          // resolved: a.txt
  EXPECT_EQ(r.skipcounts[4], 5u);                          // every file
  EXPECT_EQ(r.skipcounts[5], 0u);
}

// ---- The find API ----

TEST_F(Recovery, FindApiOnFilesAndDirectories) {
  bool empty = false, brk = true;
  rcvparams p = params(kRmClasses);
  // A file id never enumerates.
  EXPECT_EQ(m->FindFirstFileByFId({docs, a}, &p, p.rmask, nullptr, empty, brk), nullptr);
  EXPECT_TRUE(empty);
  EXPECT_FALSE(brk);
  // A directory without entries is empty; a negative id is not.
  const int32_t none = m->dir(300, kDirRoot, u"none");
  EXPECT_EQ(m->FindFirstFileEx(none, &p, p.rmask, nullptr, empty, brk), nullptr);
  EXPECT_TRUE(empty);
  EXPECT_EQ(m->FindFirstFileEx(-1, &p, p.rmask, nullptr, empty, brk), nullptr);
  EXPECT_FALSE(empty);
  // The root lists its subdirectories (files first when the tree says so).
  const std::vector<std::u16string> names = find(p, kDirRoot);
  EXPECT_NE(std::find(names.begin(), names.end(), u"docs"), names.end());

  // The base does not descend into ordinary directories, only into directory 3 and raw folders.
  finddata fd;
  findhandle* h = m->FindFirstFileEx(kDirRoot, &p, p.rmask, &fd, empty, brk);
  ASSERT_NE(h, nullptr);
  FId id;
  bool entered = false;
  do {
    findhandle* sub = m->FindFileFindFirstFile(h, &fd, id, empty, brk);
    if (id == FId{docs, kFIdDir}) {
      entered = true;
      EXPECT_EQ(sub, nullptr);
      EXPECT_TRUE(empty);
    }
    if (sub) m->FindClose(sub);
  } while (m->FindNextFile(h, &fd));
  EXPECT_TRUE(entered);
  drvdata dd;
  EXPECT_TRUE(m->FindFile2Object(h, nullptr, 0, id));
  EXPECT_TRUE(m->FindClose(h));

  // Without parameters everything in docs is listed, the stream too.
  bool e2, b2;
  h = m->FindFirstFileEx(docs, nullptr, 0, &fd, e2, b2);
  int n = 0;
  for (bool ok = h != nullptr; ok; ok = m->FindNextFile(h, &fd)) n++;
  m->FindClose(h);
  EXPECT_EQ(n, 5);
}

TEST_F(Recovery, FindSkipsFilesWithAnUnwantedStartSignature) {
  rcvparams p = params(kRmClasses | kRmCheckBeginnings | (kRmClasses << kRmUndecidedShift));
  m->setfidres(docs, c, kSigFound);
  m->setfidres(docs, d, kSigUndecided);
  finddata fd;
  bool empty, brk;
  std::vector<std::u16string> names;
  for (findhandle* h = m->FindFirstFileEx(docs, &p, p.rmask, &fd, empty, brk); h;) {
    FId id;
    bool failed;
    if (m->FindFile2ObjectEx(p, h, &fd, nullptr, id, failed)) names.push_back(fd.name);
    EXPECT_FALSE(failed);
    if (!m->FindNextFile(h, &fd)) {
      m->FindClose(h);
      break;
    }
  }
  // c.doc's confirmed result is not among the wanted groups: the match mask drops it.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.txt", u"b.doc", u"d.bin"}));
}

// ---- Starting a recovery ----

TEST_F(Recovery, RecoverCommandsWithoutAPanelStartOverall) {
  for (int32_t command : {kCmdRecover, kCmdRecoverFocused}) {
    host.posted.clear();
    EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, command, 0));
    ASSERT_EQ(host.posted.size(), 1u);
    EXPECT_EQ(host.posted[0].first, kCmdRecoverData);
    std::unique_ptr<rcvparams> rec = rcvparams_take(host.posted[0].second);
    EXPECT_EQ(rec->source, kSrcOverall);
    EXPECT_EQ(rec->startfid, (FId{kDirRoot, kFIdDir}));
    EXPECT_EQ(rec->recoverymode, 1);
    EXPECT_EQ(rec->startready, 1);
    EXPECT_EQ(rec->onskip, &recovery_onskipfile);
    EXPECT_EQ(rec->namemask, nullptr);
    EXPECT_EQ(std::u16string(rec->maskbuf), u"*.*;");
  }
  EXPECT_FALSE(m->HandleCommand(nullptr, nullptr, 4754, 0));
}

TEST_F(Recovery, RecoveryFromAPanelChoosesItsSourceAndClasses) {
  const int32_t mixed = m->dir(400, docs, u"mixed", kDirAllRead);
  const int32_t x = m->add(mixed, u"x", 0, 1);
  m->add(mixed, u"y", kEntRemoved, 1);
  tfilepanelmodel panel(m.get(), kPanelList);
  panel.curdir = docs;
  panel.updatelist(FId{0, -1});

  // Focus on a file: that file alone, its class only.
  panel.OpenListOnFile(FId{docs, b});
  rcvparams p;
  ASSERT_TRUE(m->PrepareToRecovery(&panel, nullptr, &p, kSrcOverall));
  EXPECT_EQ(p.source, kSrcFocused);
  EXPECT_EQ(p.startfid, (FId{docs, b}));
  EXPECT_EQ(p.rmaskavail, kRmRemoved);
  EXPECT_EQ(p.rmask, kRmRemoved);
  EXPECT_EQ(p.withsubdirs, 0);

  // Inside a directory of existing and removed files: its files, only the existing class by
  // default.
  panel.OpenListOnFile(FId{mixed, kFIdDir});
  EXPECT_EQ(panel.curdir, mixed);
  rcvparams q;
  ASSERT_TRUE(m->PrepareToRecovery(&panel, nullptr, &q, kSrcOverall));
  EXPECT_EQ(q.source, kSrcPanelFiles);
  EXPECT_EQ(q.startfid, (FId{mixed, kFIdDir}));
  EXPECT_EQ(q.sourceavail, 0xDu);  // overall, panel files, current directory
  EXPECT_EQ(q.rmaskavail & kRmClasses, kRmNormal | kRmRemoved);
  EXPECT_EQ(q.rmask, kRmNormal);
  EXPECT_EQ(q.withsubdirs, 0);
  // A file search prepared on the same start selects the removed class too.
  q.recoverymode = 0;
  RParamsUpdateRMask(q);
  EXPECT_EQ(q.rmask, kRmNormal | kRmRemoved);

  // Marks in the volume: marked only, and a prepared record that wants the focused item is
  // refused when the focus is not an item.
  m->MarkFileByFId({mixed, x}, kMarkSet);
  rcvparams r;
  ASSERT_TRUE(m->PrepareToRecovery(&panel, nullptr, &r, kSrcOverall));
  EXPECT_TRUE(r.rmask & kRmMarkedOnly);
  panel.OnListFocusItem(0);  // "[..]"
  const uint8_t focused = kSrcFocused;
  rcvparams t;
  EXPECT_FALSE(m->PrepareToRecovery(&panel, &focused, &t, kSrcOverall));
}

// Encrypted NTFS files: a recovery starts with the device's setting, and the choice confirmed in
// the recovery dialog becomes that setting for the next recovery (a cancelled dialog keeps it).
TEST_F(Recovery, TheEncryptedFilesChoiceIsTheDevicesSetting) {
  struct Dialog : recoui {
    int32_t recoverydlg(TWindow*, recoctx& ctx, char16_t*) override {
      seen = ctx.params->efsmode;
      ctx.params->efsmode = choice;
      return result;
    }
    uint8_t choice = 0, seen = 0xFF;
    int32_t result = 1;
  } dialog;
  recoui* previous = recoui_install(&dialog);
  auto recover = [&] {
    host.posted.clear();
    EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdRecover, 0));
    EXPECT_EQ(host.posted.size(), 1u);
    return host.posted.empty() ? nullptr : rcvparams_take(host.posted[0].second);
  };
  std::unique_ptr<rcvparams> p = recover();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->efsmode, 0);
  auto owned = std::make_unique<recoctx>();
  recoctx& ctx = *owned;
  ctx.params = p.get();
  ctx.manager = m.get();
  char16_t dest[kRecoDestMax + 1] = {};
  dialog.choice = 1;  // "into portable format (Backup)"
  EXPECT_EQ(_GetRecoveryParamsEx(nullptr, ctx, dest), 1);
  EXPECT_EQ(dev->efsmode, 1);
  p = recover();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->efsmode, 1);
  ctx.params = p.get();
  dialog.choice = 2;
  dialog.result = 2;  // Cancel
  EXPECT_EQ(_GetRecoveryParamsEx(nullptr, ctx, dest), 2);
  EXPECT_EQ(dialog.seen, 1);
  EXPECT_EQ(dev->efsmode, 1);
  recoui_install(previous);
}

TEST_F(Recovery, SearchParametersGoToTheHostsDialog) {
  struct Host : rcvhost {
    bool searchparamsdlg(TWindow*, TextArg title, rcvparams& params) override {
      asked = title;
      manager = params.manager;
      return true;
    }
    TextArg asked;
    TVolServManager* manager = nullptr;
  } h;
  rcvhost* previous = rcvhost_install(&h);
  EXPECT_TRUE(m->OnSearchFilesParams(nullptr, m->panelparams));
  EXPECT_TRUE(h.asked == TextArg::id(kSearchFilesTitle));
  EXPECT_EQ(h.manager, m.get());
  rcvhost_install(previous);
  EXPECT_FALSE(m->OnSearchFilesParams(nullptr, m->panelparams));  // the default cancels
}

// A scan whose raw search found files: the start-signature check is offered once the volume's
// extent was scanned.
struct ScannedRaw : test::FakeScan {
  bool hasscancontext(device*) override { return true; }
  bool devscan_area(device*, int64_t& start, int64_t& end) override {
    start = 0;
    end = area;
    return area > 0;
  }
  int64_t area = 0;
};

TEST(RecoveryClasses, RawClassesAndTheSignatureCheckForARootStart) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
  ASSERT_TRUE(dev);
  test::RecordingHost host;
  ScannedRaw scan;
  FakeDR m(dev.get());
  m.InsRoots(false);
  const int32_t docs = m.dir(100, kDirRoot, u"docs", kDirAllRead);
  m.add(docs, u"a", 0, 1);
  m.add(docs, u"b", kEntRemoved, 1);
  rcvparams p;
  p.manager = &m;
  p.recoverymode = 1;
  uint32_t options = 0, available = 0;
  RParamsPrepare(p, options, available);
  ASSERT_EQ(p.startready, 1);
  EXPECT_EQ(p.startfid, (FId{kDirRoot, kFIdDir}));
  EXPECT_EQ(available, 2u);  // filters, no marks
  EXPECT_EQ(p.rmaskavail & kRmRawAll, 0u);
  EXPECT_EQ(p.rmaskavail & kRmCheckBeginnings, 0u);

  // Found files of a type under "$Raw", and a raw search over part of the device.
  scan.type(5, u"JPEG", u"jpg", {4096});
  m.dir(kKindRawFiles, kDirRaw, u"jpg");
  scan.area = 4096;
  RParamsPrepare(p, options, available);
  EXPECT_EQ(p.rmaskavail & kRmRawAll, kRmRawAll);
  EXPECT_TRUE(p.rmaskavail & kRmCheckBeginnings);
  EXPECT_EQ(m.scancomplete, 0);
  // A recovery stops at the first group that selects something; a search takes them all.
  EXPECT_EQ(p.rmask & (kRmClasses | kRmRawAll), kRmNormal);
  p.recoverymode = 0;
  RParamsUpdateRMask(p);
  EXPECT_EQ(p.rmask & kRmRawAll, kRmRawAll);
  EXPECT_TRUE(p.rmask & kRmRemoved);
  scan.completed = true;
  EXPECT_TRUE(m.IsBoFCheckAvail());
  EXPECT_EQ(m.scancomplete, 1);
}

}  // namespace
}  // namespace vorn
