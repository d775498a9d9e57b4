// The size calculation of a recovery: the estimate over the in-memory tree, the count through
// the find API with the recovery's filters, its totals and its summary box.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "clustermap_support.h"
#include "foundation/dlgstr.h"
#include "voltest_support.h"
#include "volumes/recocalc.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

// Builds a small tree on an in-memory device, runs CalcFiles over it and compares the totals left
// in the context, and the rows handed to the summary box, with numbers worked out by hand.
// SizedManager supplies the entries and sizes, SummaryUi catches the box, and the fixture ties
// both to one rcvparams and one recoctx. Each test sets its start, source or marks before it calls
// CalcFiles, because the results in ctx.totals reflect the parameters of the latest call.
constexpr uint32_t kAttrDirectory = 0x10;

// A manager whose files have the sizes the test gives; finds descend into any directory.
class SizedManager : public test::FakeItems<TVolDRManager> {
 public:
  using test::FakeItems<TVolDRManager>::FakeItems;
  int32_t add(int32_t d, const char16_t* name, int64_t size) {
    // The entry gets no streams: its size exists only in the map, under the directory and entry
    // pair that FileFId2Object looks up.
    const int32_t e = file(d, name, {});
    sizes[{d, e}] = size;
    return e;
  }
  bool FileFId2Object(FId id, const void* dirparams, rcvparams* params, drvdata* dd,
                      int32_t stream, finddata* fd) override {
    if (id.isdir()) return TVolServManager::FileFId2Object(id, dirparams, params, dd, stream, fd);
    auto it = items.find({id.dir, id.entry});
    if (it == items.end()) return false;
    if (dd) reads++;  // a calculation opens nothing
    if (fd) {
      *fd = finddata{};
      // An entry made with file() instead of add() has no size in the map, and operator[] then
      // gives 0.
      fd->size = sizes[{id.dir, id.entry}];
      fd->namelen = cstrW(fd->name, it->second.first.c_str(), kFindNameMax);
    }
    return true;
  }
  findhandle* FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id, bool& empty,
                                    bool& brk) override {
    // Only a handle standing on a directory is entered here; without a handle, or on a file, the
    // base class decides.
    if (!h || !h->current.isdir()) return TVolDRManager::FindFileFindFirstFile(h, fd, id, empty, brk);
    id = h->current;
    return FindFirstFileEx(id.dir, h->params, h->params ? h->params->rmask : 0, fd, empty, brk);
  }
  std::map<std::pair<int32_t, int32_t>, int64_t> sizes;
  int reads = 0;
};

class SummaryUi : public recoui {
 public:
  // Installed for the life of the fixture, so every test has its own counter; the destructor puts
  // the former handler back.
  SummaryUi() { previous = recoui_install(this); }
  ~SummaryUi() override { recoui_install(previous); }
  void summarybox(TWindow*, int32_t s, const std::vector<recosummaryline>& l) override {
    shown++;
    style = s;
    lines = l;
  }
  // Rows are found by the resolved text of the label, and "(none)" tells a missing row from one
  // with an empty value.
  std::u16string line(uint16_t label) const {
    for (const recosummaryline& l : lines)
      if (l.label == DlgTextW(TextArg::id(label))) return l.value;
    return u"(none)";
  }
  recoui* previous = nullptr;
  int shown = 0, style = 0;
  std::vector<recosummaryline> lines;
};

class SizeCalculation : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(1 << 16), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<SizedManager>(dev.get());
    m->InsRoots(false);
    // The tree is Docs with a.txt and huge.bin, and Docs/Sub with c.dat: 3 files, 2 directories
    // and 100 + 0 + 50 = 150 bytes.
    docs = m->dir(100, kDirRoot, u"Docs");
    sub = m->dir(101, docs, u"Sub");
    a = m->add(docs, u"a.txt", 100);
    m->add(docs, u"huge.bin", int64_t(1) << 47);  // not a valid size: counts as 0 bytes
    m->add(sub, u"c.dat", 50);
    p.manager = m.get();
    p.rmask = kRmClasses;
    p.alldirs = p.withsubdirs = 1;
    p.source = kSrcOverall;
    p.startfid = FId{kDirRoot, kFIdDir};
    p.startrec.attributes = kAttrDirectory;
    p.startready = 1;
    ctx.params = &p;
    ctx.manager = m.get();
    ctx.findfirst = _FindFileFindFirstFile;
    ctx.events = &recoglobal().events;
    recoctx_resetpaths(ctx);
  }
  // Declared before the manager, which is built on its raw pointer, so that it is destroyed after
  // it.
  test::DevicePtr dev;
  std::unique_ptr<SizedManager> m;
  int32_t docs = -1, sub = -1, a = -1;
  rcvparams p;
  recoctx ctx;
  SummaryUi ui;
};

TEST_F(SizeCalculation, CountsFilesDirectoriesAndValidBytesWithoutReading) {
  CalcFiles(nullptr, ctx, false, nullptr);
  EXPECT_EQ(ctx.totals.known, 1);
  EXPECT_EQ(ctx.totals.files, 3);
  EXPECT_EQ(ctx.totals.dirs, 2);  // Docs and Sub: the start's contents go to the root
  EXPECT_EQ(ctx.totals.volume, 150);
  EXPECT_EQ(ctx.totals.estentries, 3);
  EXPECT_EQ(m->reads, 0);
  EXPECT_EQ(ctx.sizecalc, 0);  // the modes are reset afterwards
  EXPECT_EQ(ctx.relpathlen, 0);
  ASSERT_EQ(ui.shown, 1);
  EXPECT_EQ(ui.style, 4);
  EXPECT_EQ(ui.line(2902), u"2");
  EXPECT_EQ(ui.line(2903), u"3");
  EXPECT_EQ(ui.line(2927), u"(none)");  // nothing excluded
}

TEST_F(SizeCalculation, MarkedOnlyCountsTheMarkedFilesBelowAPartlyMarkedDirectory) {
  m->MarkFileByFId(FId{docs, a}, kMarkSet);
  // Docs is now only partly marked, yet the walk must go through it to reach a.txt; huge.bin and
  // c.dat stay out.
  p.rmask |= kRmMarkedOnly;
  CalcFiles(nullptr, ctx, false, nullptr);
  EXPECT_EQ(ctx.totals.estentries, 1);
  EXPECT_EQ(ctx.totals.files, 1);
  EXPECT_EQ(ctx.totals.volume, 100);
  // A wholly marked directory: everything below it.
  m->MarkFileByFId(FId{docs, kFIdDir}, kMarkSet);
  // The same context is used again: 3 files, not 1 + 3, shows that the totals start afresh.
  CalcFiles(nullptr, ctx, false, nullptr);
  EXPECT_EQ(ctx.totals.estentries, 3);
  EXPECT_EQ(ctx.totals.files, 3);
}

TEST_F(SizeCalculation, ASingleFileIsCountedAtOnceAndAnUnreadyStartNotAtAll) {
  p.startfid = FId{docs, a};
  // A fresh record drops the directory attribute from SetUp, which would contradict a start that
  // is a file.
  p.startrec = rcvstartrec{};
  p.startrec.size = 100;
  p.source = kSrcFocused;
  CalcFiles(nullptr, ctx, false, nullptr);
  EXPECT_EQ(ctx.totals.known, 1);
  EXPECT_EQ(ctx.totals.files, 1);
  EXPECT_EQ(ctx.totals.dirs, 0);
  EXPECT_EQ(ctx.totals.volume, 100);
  EXPECT_EQ(ui.shown, 1);
  EXPECT_EQ(ui.style, 4);

  p.startready = 0;
  CalcFiles(nullptr, ctx, false, nullptr);
  EXPECT_EQ(ctx.totals.known, 0);
  EXPECT_EQ(ui.shown, 1);  // no summary
}

TEST_F(SizeCalculation, TheDialogsStateStandsInForTheParameters) {
  rcvparams state;
  rcvparams_copy(state, p);
  // The context's own parameters still start at the root and would give 3 files and 150 bytes, so
  // 1 and 50 below prove that this state was used.
  state.startfid = FId{sub, kFIdDir};
  state.source = kSrcFocused;
  state.unmarkexcluded = 1;
  CalcFiles(nullptr, ctx, false, &state);
  EXPECT_EQ(ctx.params, &p);  // back to the context's own
  EXPECT_EQ(state.unmarkexcluded, 0);  // a calculation never changes marks
  EXPECT_EQ(ctx.totals.files, 1);
  EXPECT_EQ(ctx.totals.dirs, 0);  // directories below the focused one only
  EXPECT_EQ(ctx.totals.volume, 50);
}

}  // namespace
}  // namespace vorn
