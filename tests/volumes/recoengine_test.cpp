// The recovery engine over a fake volume: the walk of the chosen items, the counts and the
// summary, the break choices, the event questions and their stored answers, and the two lists.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <sstream>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "clustermap_support.h"
#include "voltest_support.h"
#include "foundation/_utf8.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/rcvnames.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// An object of the fake volume whose reads fail when the test says so.
struct recoobj : test::fakeobj {
  bool bad = false;
  logerror error = kLeReadError;
  int64_t badfrom = 0;    // reads fail from this file offset on
  int64_t devstart = -1;  // the device byte of offset 0 when mapped
};

// The fake volume with data: byte i of every object is i mod 251; a bad object's reads fill
// the block and report a read error.
class DataVolume : public test::FakeVolume {
 public:
  using test::FakeVolume::FakeVolume;
  logerror read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer, uint32_t,
                          uint32_t& done, int32_t) override {
    done = 0;
    if (!o || position < 0 || position >= o->size) return kLeNoData;
    auto* r = dynamic_cast<recoobj*>(o);
    const bool good = r && r->bad && position < r->badfrom;
    int64_t end = std::min<int64_t>(o->size, position + count);
    if (good) end = std::min(end, r->badfrom);  // the good bytes before the failure come first
    const uint32_t n = uint32_t(end - position);
    auto* b = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; i++) b[i] = uint8_t((position + i) % 251);
    done = n;
    return r && r->bad && !good ? r->error : kLeOk;
  }
  int64_t objdata_record_disk_position(const objdata* o, int64_t position) override {
    auto* r = dynamic_cast<const recoobj*>(o);
    if (!r || r->devstart < 0 || position < 0 || position >= o->size) return -1;
    return r->devstart + position;
  }
};

// A manager whose files are fake-volume objects of given sizes, walked into any directory.
class RecoManager : public test::FakeItems<TVolDRManager> {
 public:
  explicit RecoManager(device* d) : test::FakeItems<TVolDRManager>(d), data(d) {}

  int32_t add(int32_t d, const char16_t* name, int64_t size, int32_t streams = 1,
              int64_t mtime = 0) {
    std::vector<test::fakestream> s(size_t(streams), test::fakestream{{4096, size}});
    const int32_t e = file(d, name, s);
    sizes[{d, e}] = size;
    mtimes[{d, e}] = mtime;
    return e;
  }
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override {
    if (id.isdir()) return TVolServManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
    auto it = items.find({id.dir, id.entry});
    if (it == items.end()) return false;
    if (dd) {
      opened.push_back(it->second.first);
      if (failing.count(it->second.first)) return false;
    }
    if (fd) {
      *fd = finddata{};
      fd->size = sizes[{id.dir, id.entry}];
      fd->mtime = mtimes[{id.dir, id.entry}];
      fd->namelen = cstrW(fd->name, it->second.first.c_str(), kFindNameMax);
    }
    if (dd) {
      _clear_drive_object(*dd);
      dd->dev = dev;
      dd->volume = &data;
      auto* o = new recoobj;
      o->streams = it->second.second;
      o->size = sizes[{id.dir, id.entry}];
      o->bad = unreadable.count(it->second.first) > 0;
      if (auto f = failat.find(it->second.first); f != failat.end()) {
        o->bad = true;
        o->badfrom = f->second.offset;
        o->devstart = f->second.devstart;
        o->error = f->second.error;
      }
      dd->object = o;
    }
    return true;
  }
  bool FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) override {
    if (!h || !h->active) return false;
    id = h->current;
    return !dd || FileFId2Object(id, nullptr, h->params, dd, selector, nullptr);
  }
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override {
    if (!h || !h->current.isdir())
      return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
    id = h->current;
    return FindFirstFileEx(id.dir, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
  }
  bool FileObjectNextStream(rcvparams&, drvdata& dd) override {
    auto* o = dynamic_cast<test::fakeobj*>(dd.object);
    return o && o->stream + 1 < o->streams.size();
  }
  bool FileNextStream2Object(rcvparams&, drvdata& dd, finddata*) override {
    auto* o = dynamic_cast<test::fakeobj*>(dd.object);
    if (!o || o->stream + 1 >= o->streams.size()) return false;
    o->stream++;
    return true;
  }

  DataVolume data;
  std::map<std::pair<int32_t, int32_t>, int64_t> sizes, mtimes;
  std::set<std::u16string> failing, unreadable;
  struct failure {
    int64_t offset, devstart;
    logerror error;
  };
  std::map<std::u16string, failure> failat;  // reads fail from an offset, with a code
  std::vector<std::u16string> opened;
};

// Answers the recovery's questions from a script and notes what was asked.
class ScriptUI : public recoui {
 public:
  ScriptUI() { previous = recoui_install(this); }
  ~ScriptUI() override { recoui_install(previous); }

  int32_t optionrequest(recooptionrec& rec) override {
    asked.push_back(rec);
    if (maxasks > 0 && int32_t(asked.size()) > maxasks) return 7;  // "Skip all"
    if (answers.empty()) return rec.preselected;
    const int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  int32_t messagebox(TextArg text, const FmtArgs*, uint32_t) override {
    messages.push_back(text.text() ? text.text() : u"");
    return msganswer;
  }
  bool numberinput(const std::u16string&, const std::u16string&, int64_t& value,
                   int32_t) override {
    proposed.push_back(value);
    value = numbervalue;
    return true;
  }
  void summarybox(TWindow*, int32_t style, const std::vector<recosummaryline>& l) override {
    summarystyle = style;
    lines = l;
  }
  bool eventsdlg(recoeventsdlgrec& rec) override {
    table = rec;
    if (ontable) ontable(rec);
    return true;
  }
  int32_t recoverydlg(TWindow*, recoctx&, char16_t* destdir) override {
    if (dialogresults.empty()) return 2;
    const int32_t r = dialogresults.front();
    dialogresults.pop_front();
    cstrW(destdir, dest.c_str(), kRecoDestMax);
    return r;
  }
  std::u16string line(const std::u16string& label) const {
    for (const recosummaryline& l : lines)
      if (l.label == label) return l.value;
    return u"(none)";
  }

  recoui* previous = nullptr;
  int32_t maxasks = 0;  // beyond this many questions every answer is "Skip all"
  std::deque<int32_t> answers;
  std::vector<recooptionrec> asked;
  std::vector<std::u16string> messages;
  int32_t msganswer = 0;
  std::vector<int64_t> proposed;
  int64_t numbervalue = 0;
  int32_t summarystyle = 0;
  std::vector<recosummaryline> lines;
  recoeventsdlgrec table;
  std::function<void(recoeventsdlgrec&)> ontable;
  std::deque<int32_t> dialogresults;
  std::u16string dest;
};

class RecoveryEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "recoengine_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    destdir = tmpl + "/";
    dest16.assign(destdir.begin(), destdir.end());
    dev = test::memdevice(std::vector<uint8_t>(1 << 16), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<RecoManager>(dev.get());
    m->InsRoots(false);
    p.manager = m.get();
    p.rmask = kRmClasses;
    p.alldirs = 1;
    p.withsubdirs = 1;
    p.source = kSrcOverall;
    p.startfid = FId{kDirRoot, kFIdDir};
    p.startrec.attributes = kAttrDirectory;
    p.startready = 1;
  }
  void TearDown() override {
    if (ctx) _clear_drive_object(ctx->objdd);
    std::error_code ec;
    std::filesystem::remove_all(destdir, ec);
  }
  // A context as RecoverData prepares it, writing below the test's destination folder.
  recoctx& context(const char16_t* dest = nullptr) {
    if (ctx) _clear_drive_object(ctx->objdd);
    ctx = std::make_unique<recoctx>();
    ctx->params = &p;
    ctx->manager = m.get();
    ctx->findfirst = _FindFileFindFirstFile;
    ctx->dirroutine = SysRecoverDir;
    ctx->sectorsize = 512;
    SetRecoveryErrHandlers(*ctx);
    recoctx_resetpaths(*ctx);
    p.skipdestcheck = 1;
    EXPECT_TRUE(setdestpath(nullptr, *ctx, dest ? dest : dest16.c_str(), nullptr, true));
    SetRecoveryParams(*ctx, dev.get());
    return *ctx;
  }
  void run() { RecoverData_ThreadFunc(reinterpret_cast<intptr_t>(ctx.get())); }
  // The files below the destination, in walk order of their names, and their directories.
  std::vector<std::u16string> outputs() {
    std::vector<std::u16string> v;
    for (auto& e : std::filesystem::recursive_directory_iterator(destdir)) {
      if (!e.is_regular_file()) continue;
      const std::string r = e.path().string().substr(destdir.size());
      v.emplace_back(r.begin(), r.end());
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::u16string> folders() {
    std::vector<std::u16string> v;
    for (auto& e : std::filesystem::recursive_directory_iterator(destdir)) {
      if (!e.is_directory()) continue;
      const std::string r = e.path().string().substr(destdir.size()) + "/";
      v.emplace_back(r.begin(), r.end());
    }
    std::sort(v.begin(), v.end());
    return v;
  }
  void cleardest() {
    for (auto& e : std::filesystem::directory_iterator(destdir)) std::filesystem::remove_all(e);
  }
  std::string content(const std::string& rel) {
    std::ifstream f(destdir + rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  test::DevicePtr dev;
  std::unique_ptr<RecoManager> m;
  rcvparams p;
  std::unique_ptr<recoctx> ctx;
  ScriptUI ui;
  std::string destdir;
  std::u16string dest16;
};

using Paths = std::vector<std::u16string>;

TEST_F(RecoveryEngine, WalkRecreatesTheTreeBelowTheRootAndCountsEveryItem) {
  m->add(kDirRoot, u"top.txt", 10);
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a1", 100);
  m->add(a, u"a2", 0);
  const int32_t b = m->dir(201, kDirRoot, u"B");
  m->add(b, u"b1", 5);
  recoctx& c = context();
  run();
  EXPECT_EQ(outputs(), (Paths{u"A/a1", u"A/a2", u"B/b1", u"top.txt"}));
  EXPECT_EQ(folders(), (Paths{u"A/", u"B/"}));
  std::string expected(100, '\0');
  for (int i = 0; i < 100; i++) expected[size_t(i)] = char(i % 251);
  EXPECT_EQ(content("A/a1"), expected);
  EXPECT_EQ(content("A/a2"), "");
  EXPECT_EQ(c.counters.filesprocessed, 4);
  EXPECT_EQ(c.counters.outputs, 4);
  EXPECT_EQ(c.counters.dirsprocessed, 3);
  EXPECT_EQ(c.counters.volprocessed, 115);
  EXPECT_EQ(c.counters.volrecovered, 115);
  EXPECT_EQ(c.counters.skipped + c.counters.skippeddirs + c.counters.openfailed, 0);
  EXPECT_TRUE(c.completed);
  EXPECT_EQ(c.relpathlen, 0);
}

TEST_F(RecoveryEngine, MarkedOnlyRecoveryUnmarksWhatItRecovered) {
  const int32_t good = m->add(kDirRoot, u"good", 3);
  const int32_t bad = m->add(kDirRoot, u"bad", 3);
  m->add(kDirRoot, u"unmarked", 3);
  m->MarkFileByFId(FId{kDirRoot, good}, kMarkSet);
  m->MarkFileByFId(FId{kDirRoot, bad}, kMarkSet);
  m->unreadable = {u"bad"};
  p.rmask |= kRmMarkedOnly;
  recoctx& c = context();
  c.unmarkrecovered = 1;
  c.events->readaction = kReadSkip;
  run();
  EXPECT_EQ(outputs(), (Paths{u"good"}));
  EXPECT_EQ(m->GetFileMarkedByFId(FId{kDirRoot, good}), kMarkNone);
  EXPECT_EQ(m->GetFileMarkedByFId(FId{kDirRoot, bad}), kMarkFull);
}

TEST_F(RecoveryEngine, FocusedDirectoryIsRecreatedUnderItsOwnName) {
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a1", 1);
  p.source = kSrcFocused;
  p.startfid = FId{a, kFIdDir};
  cstrW(p.startrec.name, u"A", kRcvNameMax);
  context();
  run();
  EXPECT_EQ(outputs(), (Paths{u"A/a1"}));
}

TEST_F(RecoveryEngine, DirectoryAtTheDepthLimitIsSkippedAndNotVisited) {
  const int32_t saved = maxrecoverdepth;
  maxrecoverdepth = 1;
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a", 1);
  const int32_t deep = m->dir(201, a, u"B");
  m->add(deep, u"deep", 1);
  recoctx& c = context();
  run();
  maxrecoverdepth = saved;
  EXPECT_EQ(outputs(), (Paths{u"A/a"}));
  EXPECT_EQ(c.counters.skippeddirs, 1);
  EXPECT_EQ(std::count(m->opened.begin(), m->opened.end(), u"deep"), 0);
}

TEST_F(RecoveryEngine, AbortingOneDirectoryCountsItIncompleteAndGoesOnWithItsSibling) {
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a1", 1);
  m->add(a, u"a2", 1);
  const int32_t b = m->dir(201, kDirRoot, u"B");
  m->add(b, u"b1", 1);
  m->unreadable = {u"a1"};
  // The read question's "Action..." button, then "Abort the directory recovery".
  ui.answers = {kRecoOptAction, 1};
  recoctx& c = context();
  run();
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[1].enabled, (std::vector<uint8_t>{1, 1, 0}));
  EXPECT_EQ(outputs(), (Paths{u"B/b1"}));
  EXPECT_EQ(c.counters.incompletedirs, 1);
  EXPECT_EQ(c.counters.badskipped, 1);
  EXPECT_EQ(c.dirbreak, 0);
  EXPECT_FALSE(c.aborted);
}

TEST_F(RecoveryEngine, AbortingTheRecoveryStopsTheWalk) {
  m->add(kDirRoot, u"f1", 1);
  m->add(kDirRoot, u"f2", 1);
  m->unreadable = {u"f1"};
  ui.answers = {kRecoOptAction, 0};
  recoctx& c = context();
  run();
  EXPECT_TRUE(c.aborted);
  EXPECT_TRUE(outputs().empty());
  // An aborted file is not counted as skipped.
  EXPECT_EQ(c.counters.skipped + c.counters.badskipped, 0);
}

TEST_F(RecoveryEngine, BreakButtonChoicesReachTheWorkerAtItsNextCheck) {
  recoctx& c = context();
  c.infile = 1;
  std::u16string rel = u"A/";
  std::copy(rel.begin(), rel.end(), c.relpath);
  c.relpathlen = 2;
  recov_addsizeshow(c, false);  // the worker's state the dialog may read
  const intptr_t data = reinterpret_cast<intptr_t>(&c);
  // "Skip the file only": no break of the progress record; the worker skips the file.
  ui.answers = {2};
  EXPECT_FALSE(recovery_breakqueryfunc(data, TextArg()));
  EXPECT_EQ(ui.asked.back().enabled, (std::vector<uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(ui.asked.back().buttons.size(), 2u);
  EXPECT_FALSE(c.skipfile);
  recover_getbreak(c, false);
  EXPECT_TRUE(c.skipfile);
  // "Abort the directory recovery" counts the directory and marks its path.
  ui.answers = {1};
  recovery_breakqueryfunc(data, TextArg());
  recover_getbreak(c, false);
  EXPECT_EQ(c.dirbreak, 2);
  EXPECT_EQ(c.counters.incompletedirs, 1);
  // "Change destination/options" only asks for the change.
  ui.answers = {3};
  recovery_breakqueryfunc(data, TextArg());
  recover_getbreak(c, false);
  EXPECT_TRUE(c.changerequested);
  EXPECT_FALSE(c.aborted);
  // "Abort recovery" breaks the record and aborts.
  ui.answers = {0};
  EXPECT_TRUE(recovery_breakqueryfunc(data, TextArg()));
  recover_getbreak(c, false);
  EXPECT_TRUE(c.aborted);
  // A size calculation only asks whether to abort.
  recoctx& d = context();
  d.sizecalc = 1;
  ui.msganswer = 7;
  EXPECT_FALSE(recovery_breakqueryfunc(reinterpret_cast<intptr_t>(&d), TextArg()));
  ui.msganswer = 6;
  EXPECT_TRUE(recovery_breakqueryfunc(reinterpret_cast<intptr_t>(&d), TextArg()));
}

TEST_F(RecoveryEngine, PanelSourceRecoversOnlyFiles) {
  const int32_t a = m->dir(200, kDirRoot, u"A");
  const int32_t f = m->add(a, u"f", 3);
  p.source = kSrcPanelFiles;
  recoctx& c = context();
  EXPECT_TRUE(RecoverPanelItem(FId{a, kFIdDir}, c));
  EXPECT_TRUE(RecoverPanelItem(FId{kDirRoot, kFIdDir}, c));
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(c.counters.filesprocessed + c.counters.dirsprocessed + c.counters.skippeddirs, 0);
  EXPECT_TRUE(m->opened.empty());
  EXPECT_TRUE(RecoverPanelItem(FId{a, f}, c));
  EXPECT_EQ(outputs(), (Paths{u"f"}));
}

TEST_F(RecoveryEngine, ProgressWithoutTotalsCountsItemsAndWithTotalsShowsPercent) {
  m->add(kDirRoot, u"f1", 100);
  m->add(kDirRoot, u"f2", 100);
  recoctx& c = context();
  run();
  EXPECT_EQ(c.shownchar, u':');
  EXPECT_EQ(c.shownvalue, 3);  // two files and the root
  cleardest();
  recoctx& d = context();
  d.totals.known = 1;
  d.totals.volume = 200;
  d.totals.files = 2;
  d.totals.dirs = 1;
  run();
  EXPECT_EQ(d.shownchar, u'%');
  EXPECT_EQ(d.shownvalue, 100);
  // Past the totals the percentage is unknown.
  d.totals.files = 1;
  EXPECT_EQ(processed_percent(d, 0, 0), -1);
}

TEST_F(RecoveryEngine, OpenFailureSkipAllStoresOpensOnlyAndReadErrorsStillAsk) {
  m->add(kDirRoot, u"x1", 1);
  m->add(kDirRoot, u"x2", 1);
  m->add(kDirRoot, u"r", 1);
  m->failing = {u"x1", u"x2"};
  m->unreadable = {u"r"};
  ui.answers = {2, 5};  // "Skip all" on the first open failure; "Skip" on the read error
  recoctx& c = context();
  run();
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[0].title, u"Error opening");
  EXPECT_EQ(ui.asked[0].options, (Paths{u"Retry", u"Skip", u"Skip all"}));
  EXPECT_EQ(ui.asked[1].title, u"Error reading");
  EXPECT_EQ(ui.asked[1].options[4], u"Move all to $Bad");
  EXPECT_EQ(ui.asked[1].preselected, 1);
  EXPECT_EQ(c.events->openaction, kReadSkip);
  EXPECT_EQ(c.events->readaction, kActAsk);
  EXPECT_EQ(c.counters.openfailed, 2);
  EXPECT_EQ(c.counters.badskipped, 1);
}

TEST_F(RecoveryEngine, ReadErrorQuestionNamesTheReasonAndWhereTheReadFailed) {
  // The device sector where the file's runs map the failing offset (device sector 512 bytes);
  // the byte offset in the file where they do not.
  m->add(kDirRoot, u"dev", 3000);
  m->add(kDirRoot, u"cut", 3000);
  m->add(kDirRoot, u"hole", 3000);
  m->add(kDirRoot, u"code", 100);
  m->failat = {{u"dev", {1024, 4096, kLeReadError}},
               {u"cut", {2048, 8192, kLePastEnd}},
               {u"hole", {1536, -1, kLeNoData}},
               {u"code", {0, -1, kLeNoRoom}}};
  ui.answers = {5, 5, 5, 5};
  context();
  run();
  ASSERT_EQ(ui.asked.size(), 4u);
  std::map<std::u16string, std::u16string> texts;
  for (const recooptionrec& r : ui.asked) {
    EXPECT_EQ(r.title, u"Error reading");
    EXPECT_EQ(r.options.size(), 7u);
    texts[r.text.substr(0, r.text.find(u'\r'))] = r.text;  // the table's line break
  }
  EXPECT_EQ(texts[u"dev"], u"dev\rThe device reported a read error at device sector 10.");
  EXPECT_EQ(texts[u"cut"], u"cut\rThe data lies past the end of the volume at device sector 20.");
  EXPECT_EQ(texts[u"hole"],
            u"hole\rNo data is recorded for this part of the file at byte 1536 of the file.");
  EXPECT_EQ(texts[u"code"], u"code\rRead error 0x8008 at byte 0 of the file.");
}

TEST_F(RecoveryEngine, StoredReadActionsApplyWithoutAsking) {
  m->add(kDirRoot, u"r1", 7);
  m->add(kDirRoot, u"r2", 7);
  m->unreadable = {u"r1", u"r2"};
  recoctx& c = context();
  c.events->readaction = kReadIgnore;
  run();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(outputs(), (Paths{u"r1", u"r2"}));
  EXPECT_EQ(c.counters.badrecovered, 2);
  EXPECT_EQ(c.counters.badoutputs, 2);
  cleardest();
  recoctx& d = context();
  d.events->readaction = kReadSkip;
  run();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(d.counters.badskipped, 2);
}

TEST_F(RecoveryEngine, FilesWithReadErrorsMoveBelowBadWithTheirPathAndTimes) {
  const int32_t a = m->dir(200, kDirRoot, u"A");
  const int64_t mtime = 116444736000000000LL + 10000000LL * 86400 * 365;  // 1971-01-01
  m->add(a, u"r", 10, 1, mtime);
  m->add(a, u"good", 10, 1, mtime);
  m->unreadable = {u"r"};
  recoctx& c = context();
  c.events->readaction = kReadMoveBad;
  run();
  EXPECT_EQ(outputs(), (Paths{u"$Bad/A/r", u"A/good"}));
  EXPECT_TRUE(c.badexists);
  EXPECT_EQ(c.counters.badoutputs, 1);
  struct stat st {};
  ASSERT_EQ(::stat((destdir + "$Bad/A/r").c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_mtime), 365LL * 86400);
  // The read-error question's "Move all to $Bad" makes the folder before it is stored.
  cleardest();
  recoctx& d = context();
  ui.answers = {4};
  run();
  EXPECT_EQ(d.events->readaction, kReadMoveBad);
  EXPECT_EQ(outputs(), (Paths{u"$Bad/A/r", u"A/good"}));
}

TEST_F(RecoveryEngine, WriteEventQuestionsAndAutomaticAnswers) {
  recoctx& c = context();
  // Preselections: rename for events 1-8 (change destination after a replaced name on 2 and
  // 6), change destination on a failed write, split on a short one.
  const int32_t presel[] = {4, 4, 4, 4, 4, 4, 4, 4, 1, 2};
  for (int32_t ev = 1; ev <= kWriteEventCount; ev++) {
    ui.answers = {6};
    EXPECT_EQ(RecoHandleWriteError(c, 1756, u"n", ev, true, false), kWriteSkip);
    EXPECT_EQ(ui.asked.back().preselected, presel[ev - 1]) << ev;
  }
  ui.answers = {6};
  RecoHandleWriteError(c, 1756, u"n", kEvFileNewName, true, true);
  EXPECT_EQ(ui.asked.back().preselected, 1);
  EXPECT_EQ(ui.asked.back().enabled, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 1, 1}));

  // "Auto rename all" proposes the limit, doubled on a threshold event, and is stored.
  ui.asked.clear();
  ui.answers = {5};
  ui.numbervalue = 16;
  EXPECT_EQ(RecoHandleWriteError(c, 1755, u"a.txt", kEvFileExists, true, false), kWriteRename);
  ui.answers = {5};
  EXPECT_EQ(RecoHandleWriteError(c, 1755, u"a.txt", kEvFileThreshold, true, false),
            kWriteRename);
  EXPECT_EQ(ui.proposed, (std::vector<int64_t>{16, 32}));
  EXPECT_EQ(c.events->writeactions[kEvFileExists - 1], kWriteRename);
  ui.asked.clear();
  EXPECT_EQ(RecoHandleWriteError(c, 1755, u"a.txt", kEvFileExists, true, false), kWriteRename);
  EXPECT_TRUE(ui.asked.empty());

  // A split stored for a failed write applies; a split is no answer for a create failure.
  c.events->writeactions[kEvWriteFailed - 1] = kWriteSplit;
  EXPECT_EQ(RecoHandleWriteError(c, 1758, nullptr, kEvWriteFailed, true, false), kWriteSplit);
  EXPECT_TRUE(ui.asked.empty());
  c.events->writeactions[kEvFileCreate - 1] = kWriteSplit;
  ui.answers = {0};
  EXPECT_EQ(RecoHandleWriteError(c, 1756, u"n", kEvFileCreate, true, false), kWriteRetry);
  EXPECT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, dest16 + u"\nn");
}

TEST_F(RecoveryEngine, CancelledRenameBoxSkipsTheFolderOrFileInsteadOfAskingAgain) {
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a1", 3);
  m->add(kDirRoot, u"top.txt", 3);
  std::filesystem::create_directory(destdir + "A");
  std::ofstream(destdir + "top.txt") << "old";
  recoctx& c = context();
  // Every question gets its preselected answer ("Rename", which asks for the name) and the
  // name box is cancelled; a question asked again and again would be answered "Skip all".
  ui.maxasks = 20;
  run();
  std::vector<std::u16string> titles;
  for (const recooptionrec& r : ui.asked) titles.push_back(r.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (Paths{u"Directory exists already", u"File exists already"}))
      << "each conflict is asked about once";
  EXPECT_EQ(outputs(), (Paths{u"top.txt"}));
  EXPECT_EQ(content("top.txt"), "old");
  EXPECT_EQ(std::count(m->opened.begin(), m->opened.end(), u"a1"), 0) << "the folder is skipped";
  EXPECT_EQ(c.counters.skipped, 1);
  EXPECT_TRUE(c.completed);
  EXPECT_FALSE(c.aborted);
}

TEST_F(RecoveryEngine, FolderMetTwiceInOneWalkIsRecoveredOnce) {
  // A reached from the root and, through links, from B and C.
  const int32_t a = m->dir(200, kDirRoot, u"A");
  m->add(a, u"a1", 3);
  const int32_t b = m->dir(201, kDirRoot, u"B");
  const int32_t cdir = m->dir(202, kDirRoot, u"C");
  ASSERT_TRUE(m->InsDirLink(a, b, false));
  ASSERT_TRUE(m->InsDirLink(a, cdir, false));
  // And A listed twice among the root's subdirectories, as a damaged tree may hold it.
  m->lists[size_t(kDirRoot)].subdirs->push_back(a);
  ui.maxasks = 20;
  recoctx& c = context();
  run();
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(outputs(), (Paths{u"A/a1"}));
  EXPECT_EQ(std::count(m->opened.begin(), m->opened.end(), u"a1"), 1);
  EXPECT_EQ(c.counters.skipped + c.counters.skippeddirs, 0);
  EXPECT_TRUE(c.completed);
}

TEST_F(RecoveryEngine, EventsTableShowsAndStoresTheActions) {
  recoctx& c = context();
  recoevents& ev = *c.events;
  ev.readaction = kReadIgnoreHide;
  ev.writeactions[kEvDirExists - 1] = kWriteMerge;
  ev.writeactions[kEvFileCreate - 1] = kWriteSplit;  // not offered there: shows as Request
  ui.ontable = [](recoeventsdlgrec& t) {
    ASSERT_EQ(t.rows[0].size(), 6u);
    ASSERT_EQ(t.rows[1].size(), 6u);
    EXPECT_EQ(t.groupheader[1], u"Events 2");
    EXPECT_EQ(t.rows[0][1].chosen, 3);
    EXPECT_EQ(t.rows[0][4].chosen, 3);
    EXPECT_EQ(t.rows[1][0].chosen, 0);
    EXPECT_EQ(t.rows[0][4].choices,
              (Paths{u"Request", u"Skip", u"Rename", u"Merge"}));
    EXPECT_EQ(t.rows[1][4].choices, (Paths{u"Request", u"Skip", u"Split"}));
    t.rows[0][0].chosen = 1;  // open failure: Skip
    t.rows[0][1].chosen = 4;  // read error: Move to $Bad
    t.rows[1][1].chosen = 1;  // event 6: Skip
    t.rows[1][4].chosen = 2;  // event 9: Split
    t.limit[0] = 5;
    t.limit[1] = 7;
  };
  SetRecoveryEventHandler(nullptr, ev);
  EXPECT_EQ(ev.openaction, kReadSkip);
  EXPECT_EQ(ev.readaction, kReadMoveBad);
  EXPECT_EQ(ev.writeactions[kEvFileNewName - 1], kWriteSkip);
  EXPECT_EQ(ev.writeactions[kEvWriteFailed - 1], kWriteSplit);
  EXPECT_EQ(ev.writeactions[kEvFileCreate - 1], kActAsk);
  EXPECT_EQ(ev.dirrenames, 5);
  EXPECT_EQ(ev.filerenames, 7);
  // A recovery from parameters that were not prepared starts from the defaults again.
  SetRecoveryErrHandlers(c);
  EXPECT_EQ(ev.readaction, kActAsk);
  EXPECT_EQ(ev.filerenames, maxfilerenames);
}

// ---- The summary box and the command ----

TEST_F(RecoveryEngine, SummaryCountsFilesWhoseFoldersCouldNotBeMade) {
  m->add(kDirRoot, u"multi", 4, 2);
  const int32_t sub = m->dir(200, kDirRoot, u"sub");
  m->add(sub, u"f", 1);
  p.alldirs = 0;  // directories are made when their first file is written
  // A file of the directory's name stands at the destination: the directory cannot be made,
  // and the stored answer skips it.
  std::ofstream(destdir + "sub") << "x";
  p.paramsgiven = 1;
  p.skipdestcheck = 1;
  recoevents& ev = recoglobal().events;
  ev = recoevents{};
  ev.writeactions[kEvDirCreate - 1] = kWriteSkip;
  ev.writeactions[kEvFileExists - 1] = kWriteRename;
  ui.dialogresults = {1};
  ui.dest = dest16;
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_EQ(outputs(), (Paths{u"multi", u"multi(1)", u"sub"}));
  EXPECT_EQ(ui.summarystyle, 4);
  EXPECT_EQ(ui.line(u"Files skipped:"), u"1");
  EXPECT_EQ(ui.line(u"Total files recovered:"), u"1 + 1");
  EXPECT_EQ(ui.line(u"Incomplete directories:"), u"(none)");
  // The bytes written, exactly in a field of 25, then in short form.
  const std::u16string volume = ui.line(u"Total volume recovered:");
  EXPECT_EQ(volume.substr(volume.size() - 17), u"8             8\u00A0B");
  EXPECT_EQ(p.drivedata, nullptr);
  if (getuid() == 0) {
    EXPECT_EQ(recoglobal().setowner, 0);
  }
}

// Finds of a raw-type folder that lie inside other found files are in no list: the summary of
// a recovery through the folder says how many were left out.
TEST_F(RecoveryEngine, SummarySaysHowManyRawFindsWereLeftOut) {
  const int32_t mp3 = m->dir(200, kDirRoot, u"mp3");
  m->add(mp3, u"f0.mp3", 3);
  const int32_t jpg = m->dir(201, kDirRoot, u"jpg");
  m->add(jpg, u"f1.jpg", 3);
  m->rawleftout[mp3] = 2;
  m->rawleftout[jpg] = 1;
  p.skipdestcheck = 1;
  ui.dest = dest16;
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
  const std::u16string label = u"Found files left out as parts of other found files:";
  ui.dialogresults = {1};
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_EQ(outputs(), (Paths{u"jpg/f1.jpg", u"mp3/f0.mp3"}));
  EXPECT_EQ(ui.line(label), u"3");
  EXPECT_EQ(ui.line(u"Total files recovered:"), u"2");
  // None left out: no line.
  cleardest();
  m->rawleftout.clear();
  ui.dialogresults = {1};
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_EQ(ui.line(label), u"(none)");
}

// A folder read only in part is counted under "Failure opening" and named with the reason.
TEST_F(RecoveryEngine, SummaryNamesAFailedFolderWithTheReason) {
  const int32_t sub = m->dir(200, kDirRoot, u"deldir");
  m->add(sub, u"f", 1);
  m->dparams[size_t(sub)].status |= kDirDamaged;
  p.paramsgiven = 1;
  p.skipdestcheck = 1;
  ui.dialogresults = {1};
  ui.dest = dest16;
  RecoverData(nullptr, &p);
  EXPECT_EQ(ui.line(u"Failure opening directories/files:"), u"1/0");
  bool named = false;
  for (const recosummaryline& l : ui.lines)
    named |= l.label.empty() && l.value == u"deldir/  (read in part: the folder's entries are damaged)";
  EXPECT_TRUE(named);
}

TEST_F(RecoveryEngine, EstimateBeyondTheFreeSpaceAsksBeforeRecovering) {
  m->add(kDirRoot, u"f", 3);
  p.skipdestcheck = 1;
  p.totals.bytes = int64_t(1) << 60;  // more than any destination holds
  p.totals.files = 1;
  p.totals.valid = 1;
  ui.dest = dest16;
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
  // "No": back to the dialog, which is then cancelled.
  ui.dialogresults = {1, 2};
  ui.msganswer = kIdNo;
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(outputs().empty());
  EXPECT_TRUE(ui.lines.empty()) << "no recovery ran";
  // "Yes": the recovery runs.
  ui.messages.clear();
  ui.dialogresults = {1};
  ui.msganswer = kIdYes;
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(outputs(), (Paths{u"f"}));
  // An estimate that fits asks nothing.
  cleardest();
  ui.messages.clear();
  p.totals.bytes = 3;
  ui.dialogresults = {1};
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_TRUE(ui.messages.empty());
}

TEST_F(RecoveryEngine, ObjectLargerThanItsVolumeIsCutAndCountedBad) {
  // The device holds 64 KiB and the fake volume states no extent: no object gives more.
  m->add(kDirRoot, u"claims-1m", 1 << 20);
  m->add(kDirRoot, u"fits", 1000);
  recoctx& c = context();
  run();
  EXPECT_EQ(std::filesystem::file_size(destdir + "claims-1m"), 1u << 16);
  EXPECT_EQ(std::filesystem::file_size(destdir + "fits"), 1000u);
  ASSERT_EQ(ui.asked.size(), 1u) << "the cut is a read error of its last block";
  EXPECT_EQ(ui.asked[0].title, u"Error reading");
  EXPECT_EQ(c.counters.badrecovered, 1);
  EXPECT_EQ(c.counters.volrecovered, (1 << 16) + 1000);
}

TEST_F(RecoveryEngine, CancelledDialogEndsWithoutWorkOrSummary) {
  m->add(kDirRoot, u"f", 1);
  EXPECT_FALSE(RecoverData(nullptr, &p));
  EXPECT_TRUE(outputs().empty());
  EXPECT_TRUE(ui.lines.empty());
  rcvparams none;
  EXPECT_FALSE(RecoverData(nullptr, &none));
}

// ---- The file list and the sector list ----

class RecoveryLists : public RecoveryEngine {
 protected:
  void SetUp() override {
    RecoveryEngine::SetUp();
    path = ::testing::TempDir() + "recolist_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
  }
  void openlist(recoctx& c) {
    std::u16string w(path.begin(), path.end());
    c.listfile = CreateFileExW(w.c_str());
    ASSERT_GE(c.listfile, 0);
    c.separator = u"  ";
    c.commentmark = u"#";
    c.lineend16[0] = u'\n';
  }
  std::string contents(recoctx& c) {
    recolist_close(c);
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The UTF-16 file list as 8-bit text (its characters are ASCII).
  std::string narrow(const std::string& bytes) {
    std::string s;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(bytes[i]);
    return s;
  }
  // Opens one stream of runs as the current item's object.
  void object(recoctx& c, test::fakestream runs, int64_t size) {
    _clear_drive_object(c.objdd);
    c.objdd.volume = &m->vol;
    auto* o = new test::fakeobj;
    o->streams = {std::move(runs)};
    o->size = size;
    c.objdd.object = o;
    c.objsize = size;
    c.item.namelen = cstrW(c.item.name, u"report.txt", kFindNameMax);
  }
  std::string path;
};

TEST_F(RecoveryLists, SectorListExtentsInSectorsAndBytes) {
  struct Case {
    uint8_t bytes, virt, inl, names;
    test::fakestream runs;
    std::vector<recorange> ranges;
    std::string expected;
  } cases[] = {
      {0, 0, 0, 0, {{1000, 100}}, {}, "1 2\n"},
      {1, 0, 0, 0, {{1000, 100}}, {}, "1000 100\n"},
      {0, 1, 0, 0, {{-1, 0, false, 1000}}, {}, "#virtual 2\n"},
      {0, 1, 1, 1, {{-1, 0, false, 8 * 512}, {2048 * 512, 16 * 512}, {4096 * 512 + 8, 40, true}},
       {}, "#  docs/report.txt\n#virtual 8\n2048 16\n#inline 4096 1\n"},
      // Inline data is listed only when asked.
      {0, 0, 0, 0, {{512, 512}, {1024, 10, true}}, {}, "1 1\n"},
      // With ranges a file without a run inside them has no line at all.
      {0, 0, 0, 1, {{1000, 100}}, {{5000, 6000}}, ""},
      {0, 0, 0, 1, {{1000, 100}, {5500, 10}}, {{5000, 6000}}, "#  docs/report.txt\n10 1\n"},
  };
  for (Case& t : cases) {
    SCOPED_TRACE(t.expected);
    recoctx& c = context(u"NULL");
    c.clusterlist = 1;
    openlist(c);
    c.utf8 = 1;
    c.byteunits = t.bytes;
    c.virtualruns = t.virt;
    c.inlineruns = t.inl;
    c.listnames = t.names;
    c.ranges = t.ranges;
    std::u16string rel = u"docs/";
    std::copy(rel.begin(), rel.end(), c.relpath);
    c.relpathlen = int32_t(rel.size());
    object(c, t.runs, 1);
    EXPECT_TRUE(RecoveryListClusters(c));
    EXPECT_EQ(contents(c), t.expected);
  }
}

TEST_F(RecoveryLists, SectorListEmptyFileGetsOnlyItsNameLineAndNoVolumeIsAFailure) {
  recoctx& c = context(u"NULL");
  openlist(c);
  c.utf8 = 1;
  c.listnames = 1;
  object(c, {}, 0);
  EXPECT_TRUE(RecoveryListClusters(c));
  _clear_drive_object(c.objdd);
  c.objdd.volume = nullptr;
  EXPECT_FALSE(RecoveryListClusters(c));
  EXPECT_EQ(contents(c), "#  report.txt\n");
}

TEST_F(RecoveryLists, FileListLinesAndClosingPart) {
  recoctx& c = context(u"NULL");
  openlist(c);
  c.listnames = c.listdirs = 1;
  c.item = finddata{};
  c.item.size = 1234;
  c.item.namelen = cstrW(c.item.name, u"a.txt", kFindNameMax);
  c.curfid = FId{kDirRoot, 0};
  EXPECT_TRUE(listfile(c, true));
  c.item = finddata{};
  c.item.attributes = kAttrDirectory;
  c.item.mtime = 116444736000000000LL + 10000000LL * 86400 + 5;  // 1970-01-02
  c.curfid = FId{5, kFIdDir};
  std::u16string rel = u"sub/";
  std::copy(rel.begin(), rel.end(), c.relpath);
  c.relpathlen = 4;
  EXPECT_TRUE(listfile(c, false));
  p.alldirs = 0;
  EXPECT_FALSE(listfile(c, false));  // directories are listed only with all directories
  c.completed = 0;
  c.totals.files = 1;
  c.totals.volume = 1234;
  CalcSize_LogResults(c);
  const std::string text = narrow(contents(c));
  std::istringstream lines(text);
  std::vector<std::string> l;
  for (std::string s; std::getline(lines, s);) l.push_back(s);
  ASSERT_GE(l.size(), 9u);
  EXPECT_EQ(l[0].substr(0, 45), "---------- --:--:--.---  " + std::string(16, ' ') + "1234");
  EXPECT_NE(l[0].find("  a.txt"), std::string::npos);
  EXPECT_EQ(l[1].substr(0, 45), "1970-01-02 00:00:00.000  <DIR>               ");
  EXPECT_EQ(l[1].substr(l[1].size() - 6), "  sub/");
  EXPECT_EQ(l[2], "  ");
  EXPECT_EQ(l[3], "Aborted");
  EXPECT_EQ(l[4], "  ");
  EXPECT_EQ(l[5], "Filters");
  // The table's '~' is its no-break space.
  EXPECT_EQ(l[6].substr(0, 14), "Flags:\xA0+Dir +S");
  EXPECT_EQ(l[8], "Total directories: 0  ");
}

// A found file whose size no rule or walk gave (no size rule, end not found, cut short by
// another find) is of doubtful size in the file list and in the sector list's name line.
TEST_F(RecoveryLists, RawFilesOfDoubtfulSizeAreMarkedInBothLists) {
  const struct {
    uint32_t rawclass;
    bool doubtful;
  } rows[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rawclass);
    const uint32_t flags = r.rawclass << kFxRawClassShift;
    recoctx& c = context(u"NULL");
    openlist(c);
    c.utf8 = 1;
    c.listnames = c.listdirs = 1;
    c.item = finddata{};
    c.item.size = 4096;
    c.item.flags = flags;
    c.item.namelen = cstrW(c.item.name, u"f0.mp3", kFindNameMax);
    c.curfid = FId{kDirRoot, 0};
    EXPECT_TRUE(listfile(c, true));
    Reco_logbuf(c, false, true, 0, nullptr);
    std::string text = contents(c);
    EXPECT_EQ(text.find("  f0.mp3  size doubtful") != std::string::npos, r.doubtful) << text;

    recoctx& s = context(u"NULL");
    s.clusterlist = 1;
    openlist(s);
    s.utf8 = 1;
    s.listnames = 1;
    object(s, {{4096, 4096}}, 4096);
    s.item.flags = flags;
    EXPECT_TRUE(RecoveryListClusters(s));
    text = contents(s);
    EXPECT_EQ(text, r.doubtful ? "#  report.txt  size doubtful\n8 8\n" : "#  report.txt\n8 8\n");
  }
}

TEST_F(RecoveryLists, FileListSaysWhatNameALongNameIsWrittenAs) {
  // 255 units reach the list whole; as UTF-8 a name of 255 "ü" needs 510 bytes, more than a
  // host name holds, and the list says what it is written as. An ASCII name of 255 fits.
  struct row {
    std::u16string name;
    bool shortened;
  } rows[] = {{std::u16string(251, u'L') + u".txt", false},
              {std::u16string(251, u'\u00fc') + u".txt", true}};
  for (const row& r : rows) {
    recoctx& c = context(u"NULL");
    openlist(c);
    c.utf8 = 1;
    c.listnames = c.listdirs = 1;
    c.item = finddata{};
    c.item.namelen = cstrW(c.item.name, r.name.c_str(), kFindNameMax);
    ASSERT_EQ(c.item.namelen, 255);
    c.curfid = FId{kDirRoot, 0};
    EXPECT_TRUE(listfile(c, true));
    Reco_logbuf(c, false, true, 0, nullptr);
    auto utf8 = [](const std::u16string& w) {
      std::string s(w.size() * 3 + 1, '\0');
      s.resize(size_t(wc_to_utf8(w.data(), s.data(), int(w.size()), int(s.size()))));
      return s;
    };
    const std::string text = contents(c);
    EXPECT_NE(text.find(utf8(r.name)), std::string::npos) << "the name is listed whole";
    std::u16string host = r.name;
    EXPECT_EQ(rcvname_hostsafe(host), r.shortened);
    const size_t note = text.find("written as: ");
    EXPECT_EQ(note != std::string::npos, r.shortened);
    if (r.shortened) {
      EXPECT_EQ(text.substr(note + 12, utf8(host).size()), utf8(host));
    }
  }
}

TEST_F(RecoveryLists, ColumnWriterCutsLongTextAndDropsLateFields) {
  recoctx& c = context(u"NULL");
  openlist(c);
  const std::u16string longtext(1500, u'x');
  recologfield f[3];
  f[0].text = reinterpret_cast<uintptr_t>(longtext.c_str());
  f[1].column = 1;
  f[1].text = reinterpret_cast<uintptr_t>(u"late");
  f[2].column = 2;
  f[2].text = reinterpret_cast<uintptr_t>(u"later");
  Reco_logbuf(c, true, true, 3, f);
  const std::string text = narrow(contents(c));
  // The first field keeps 511 characters (a text without a format), then the separators and
  // the later fields follow.
  EXPECT_EQ(text, std::string(511, 'x') + "  late  later\n");
}

}  // namespace
}  // namespace vorn
