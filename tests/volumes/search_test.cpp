// The file search over a volume tree (on its worker and on the calling thread), the search
// panel it lists into, and the file panel's commands, context menu and marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/driverex.h"
#include "foundation/textcompare.h"
#include "foundation/uihooks.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvoldrman.h"

namespace vorn {
namespace {

// A manager whose directory loads add files the search can match.
class SearchServ : public test::FakeServ {
 public:
  using test::FakeServ::FakeServ;
  void LoadDirSync(int32_t dir, int32_t, PPopStatusRec, uint8_t& brk) override {
    loads.push_back(dir);
    if (breakload) {
      brk = 1;
      return;
    }
    for (int i = 0; i < filesperload; i++) file(dir, u"loaded.txt", {});
  }
};

// The panels a search finds and makes, and the answers of its dialogs.
class SearchHost : public test::RecordingHost {
 public:
  tfilepanelmodel* searchtargetpanel(TVolServManager&, tfilepanelmodel* panel) override {
    return target ? target : panel;
  }
  tfilepanelmodel* makesearchpanel(TVolServManager&, tfilepanelmodel* t) override {
    made++;
    return t;
  }
  int32_t messagebox(TWindow* parent, TextArg text, const FmtArgs* args, uint32_t flags) override {
    asked.push_back(text.isId() ? text.strId() : 0);
    return RecordingHost::messagebox(parent, text, args, flags);
  }
  tfilepanelmodel* target = nullptr;
  int32_t made = 0;
  std::vector<int32_t> asked;
};

struct DialogHost : rcvhost {
  DialogHost() { previous = rcvhost_install(this); }
  ~DialogHost() override { rcvhost_install(previous); }
  bool searchparamsdlg(TWindow*, TextArg, rcvparams& p) override {
    asked++;
    if (answer) answer(p);
    return ok;
  }
  rcvhost* previous = nullptr;
  std::function<void(rcvparams&)> answer;
  bool ok = true;
  int32_t asked = 0;
};

// The search's options as the dialog would set them.
std::function<void(rcvparams&)> options(const char16_t* mask, bool onpanel, bool thread,
                                        bool unmark = false) {
  return [=](rcvparams& p) {
    cstrW(p.maskbuf, mask, kMaskBufMax);
    p.namemask = p.maskbuf;
    p.listonpanel = onpanel;
    p.septhread = thread;
    p.unmarkmatches = unmark;
    p.source = kSrcOverall;
  };
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<SearchServ>(dev.get());
    m->InsRoots(false);
    docs = m->dir(100, kDirRoot, u"docs");
    sub = m->dir(101, docs, u"sub");
    lazy = m->dir(102, docs, u"lazy", kDirNotLoaded);
    a = m->file(docs, u"a.txt", {});
    b = m->file(docs, u"b.doc", {});
    c = m->file(sub, u"c.txt", {});
    d = m->file(sub, u"d.bin", {});
    panel = std::make_unique<tfilepanelmodel>(m.get(), kPanelList);
    host.target = panel.get();
    host.made = 0;
    host.asked.clear();
    dialog.asked = 0;
  }
  void TearDown() override {
    panel.reset();
    m.reset();
  }
  // Runs the manager's idle slices until the search is over.
  bool finish(int32_t slices = 100000) {
    for (int32_t i = 0; i < slices && m->search.active; i++) m->Idle();
    return !m->search.active;
  }
  std::set<std::pair<int32_t, int32_t>> results() {
    std::set<std::pair<int32_t, int32_t>> out;
    panel->ForPanelItems([&](FId id) {
      out.insert({id.dir, id.entry});
      return true;
    });
    return out;
  }
  std::u16string status() {
    char16_t buf[kStatusMaxChars + 1] = {};
    statusstrget(buf);
    return buf;
  }

  test::DevicePtr dev;
  SearchHost host;
  DialogHost dialog;
  test::FakeScan scan;
  std::unique_ptr<SearchServ> m;
  std::unique_ptr<tfilepanelmodel> panel;
  int32_t docs = -1, sub = -1, lazy = -1;
  int32_t a = -1, b = -1, c = -1, d = -1;
};

TEST_F(Search, ListsMatchesOnAPanelOnItsWorkerOrInSlices) {
  for (bool thread : {false, true}) {
    SCOPED_TRACE(thread ? "worker" : "slices");
    TearDown();
    SetUp();
    dialog.answer = options(u"*.txt", true, thread);
    ASSERT_TRUE(m->HandleCommand(nullptr, nullptr, kPanelSearch, 0));
    EXPECT_EQ(dialog.asked, 1);
    EXPECT_TRUE(m->search.active);
    EXPECT_TRUE(panel->search);
    EXPECT_EQ(panel->panelid, kPanelSearch);
    EXPECT_EQ(host.made, 1);  // the list panel was turned into the search panel
    ASSERT_TRUE(finish());
    // Loaded on the way: the not-yet-loaded directory's files are found too.
    EXPECT_EQ(m->loads, std::vector<int32_t>{lazy});
    std::set<std::pair<int32_t, int32_t>> want = {{docs, a}, {sub, c}};
    for (int i = 0; i < 3; i++) want.insert({lazy, i});
    EXPECT_EQ(results(), want);
    EXPECT_EQ(m->search.found.load(), 5);
    EXPECT_EQ(m->search.filesfound.load(), 5);
    EXPECT_FALSE(panel->searching);
    EXPECT_EQ(status(), u"Completed (5)");
    EXPECT_EQ(m->markschanged, 0);  // taken by the idle redraw
    // The row of the results' title and the results' texts.
    EXPECT_EQ(panel->GetListItemMarked(0), kMarkNone);
    EXPECT_FALSE(m->processing());
  }
}

TEST_F(Search, DirectoriesNestedPastTheLevelLimitAreNotEntered) {
  int32_t parent = kDirRoot;
  for (int32_t i = 0; i < 1100; i++) {
    parent = m->dir(1000 + i, parent, u"level");
    m->file(parent, u"f.txt", {});
  }
  dialog.answer = options(u"f.txt", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  ASSERT_TRUE(finish());
  // The root takes the first level: 1,023 directories of the chain are entered.
  EXPECT_EQ(m->search.found.load(), 1023);
  EXPECT_EQ(panel->List_Count(), 1023);
}

TEST_F(Search, ASearchStartedOnAFileDoesNotStart) {
  panel->curdir = docs;
  panel->updatelist(FId{docs, a});
  panel->focuskind = 1;
  panel->focusedfid = FId{docs, a};
  dialog.answer = [](rcvparams& p) {
    p.listonpanel = 1;
    p.source = kSrcFocused;
  };
  EXPECT_FALSE(m->StartSearchFiles(nullptr, panel.get()));
  EXPECT_FALSE(m->search.active);
  EXPECT_FALSE(panel->search);
  // The same on its directory starts.
  panel->focusedfid = FId{sub, kFIdDir};
  EXPECT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  ASSERT_TRUE(finish());
  EXPECT_EQ(results(), (std::set<std::pair<int32_t, int32_t>>{{sub, c}, {sub, d}}));
}

TEST_F(Search, StoppingAsksAndNoKeepsTheSearchRunning) {
  dialog.answer = options(u"*", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  host.answer = kIdNo;
  m->HandleCommand(nullptr, nullptr, kCmdSearchStop, 0);
  EXPECT_EQ(host.asked, std::vector<int32_t>{1678});  // "Do you wish to stop search?"
  EXPECT_TRUE(m->search.active);
  // A second start while it runs asks to stop it and starts nothing.
  EXPECT_FALSE(m->StartSearchFiles(nullptr, panel.get()));
  EXPECT_TRUE(m->search.active);
  host.answer = kIdYes;
  EXPECT_TRUE(m->HandleCommand(nullptr, nullptr, kCmdSearchStop, 0));
  EXPECT_FALSE(m->search.active);
  EXPECT_FALSE(panel->searching);
  EXPECT_EQ(status(), u"Aborted (0)");
}

TEST_F(Search, MarkModeLeavesNoPanelAndSetsMarksChanged) {
  struct Case {
    bool unmark, thread;
  };
  for (const Case& t : {Case{false, false}, Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "unmark " << t.unmark << " thread " << t.thread);
    TearDown();
    SetUp();
    if (t.unmark) m->MarkAllRoots(kMarkSet);
    dialog.answer = options(u"*.txt", false, t.thread, t.unmark);
    ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
    EXPECT_EQ(host.made, 0);
    EXPECT_FALSE(panel->search);
    EXPECT_EQ(m->search.panel, nullptr);
    // The end sets the marks-changed byte; the idle redraw takes it.
    for (int32_t i = 0; i < 100000 && m->search.active; i++) m->search.SearchLoop();
    EXPECT_FALSE(m->search.active);
    EXPECT_EQ(m->markschanged, 1);
    const int32_t on = t.unmark ? kMarkNone : kMarkFull, off = t.unmark ? kMarkFull : kMarkNone;
    EXPECT_EQ(m->GetFileMarkedByFId({docs, a}), on);
    EXPECT_EQ(m->GetFileMarkedByFId({sub, c}), on);
    EXPECT_EQ(m->GetFileMarkedByFId({lazy, 0}), on);
    EXPECT_EQ(m->GetFileMarkedByFId({docs, b}), off);
    EXPECT_EQ(m->GetFileMarkedByFId({sub, d}), off);
    EXPECT_EQ(m->search.markstate.load(), t.unmark ? kMarkNone : kMarkFull);
  }
}

TEST_F(Search, MarkedOnlyWalksMarkedBranchesAndListsDirectoryNames) {
  m->MarkFileByFId({sub, kFIdDir}, kMarkSet);
  dialog.answer = [](rcvparams& p) {
    options(u"*", true, false)(p);
    p.rmask |= kRmMarkedOnly;
    p.listdirnames = 1;
  };
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  ASSERT_TRUE(finish());
  // docs (partly marked) is listed as a name and walked; only sub's content is marked.
  EXPECT_EQ(results(), (std::set<std::pair<int32_t, int32_t>>{
                           {docs, kFIdDir}, {sub, kFIdDir}, {sub, c}, {sub, d}}));
  EXPECT_TRUE(m->loads.empty());  // the unmarked directory was not loaded
  EXPECT_EQ(m->search.filesfound.load(), 2);
  EXPECT_EQ(panel->marksstate, kMarkPartly);
  EXPECT_EQ(panel->filesmarksstate, kMarkFull);
}

TEST_F(Search, ABreakWhileLoadingAbortsTheSearch) {
  m->breakload = true;
  dialog.answer = options(u"*", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  ASSERT_TRUE(finish());
  EXPECT_EQ(m->loads, std::vector<int32_t>{lazy});
  EXPECT_EQ(status().rfind(u"Aborted (", 0), 0u) << std::string(status().begin(), status().end());
}

// ---- The search panel ----

TEST_F(Search, TheTitleRowMarksTheResults) {
  dialog.answer = options(u"*.txt", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  // While the search runs the title row is shown disabled and does nothing.
  EXPECT_EQ(panel->GetListItemMarked(0), kMarkNone + 3);
  ASSERT_TRUE(finish());
  const auto found = results();
  ASSERT_EQ(found.size(), 5u);
  panel->OnListItemCheck(0, kMarkToggle);
  for (auto [dir, entry] : found) EXPECT_EQ(m->GetFileMarkedByFId({dir, entry}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({docs, b}), kMarkNone);  // not a result
  EXPECT_EQ(panel->GetListItemMarked(0), kMarkFull);
  panel->OnListItemCheck(0, kMarkToggle);
  EXPECT_EQ(m->GetDirMarked(kDirRoot), kMarkNone);
  // "Mark Panel Files Only" on the results: only they stay marked.
  m->MarkFileByFId({docs, b}, kMarkSet);
  m->MarkFileByFId({sub, d}, kMarkSet);
  ASSERT_EQ(panel->panelcommand(kCmdPanelMarkFilesOnly, 0), 1);
  for (auto [dir, entry] : found) EXPECT_EQ(m->GetFileMarkedByFId({dir, entry}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({docs, b}), kMarkNone);
  EXPECT_EQ(m->GetFileMarkedByFId({sub, d}), kMarkNone);
  EXPECT_EQ(panel->filesmarksstate, kMarkFull);
  EXPECT_EQ(panel->marksstate, kMarkFull);  // the results are all files
}

TEST_F(Search, ClosingASearchingPanelAsksAndNoKeepsItOpen) {
  dialog.answer = options(u"*", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  ASSERT_TRUE(panel->SearchingFiles());
  EXPECT_TRUE(panel->ValidClose(kIdCancel));  // closing at once is not asked
  host.answer = kIdNo;
  EXPECT_FALSE(panel->ValidClose(0));
  EXPECT_EQ(host.asked, std::vector<int32_t>{3441});  // "Do you wish to close the search?"
  EXPECT_TRUE(m->search.active);
  host.answer = kIdYes;
  EXPECT_TRUE(panel->ValidClose(0));
  EXPECT_FALSE(m->search.active);
  EXPECT_TRUE(panel->ValidClose(0));  // no longer searching: no question
  EXPECT_EQ(host.messages.size(), 2u);
}

TEST_F(Search, APanelDestroyedWhileSearchingEndsTheSearch) {
  dialog.answer = options(u"*", true, true);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  panel.reset();
  EXPECT_FALSE(m->search.active);
  EXPECT_EQ(m->search.panel, nullptr);
  EXPECT_FALSE(m->processing());
}

// ---- Panel commands and marks ----

TEST_F(Search, MarkPanelFilesOnlyLeavesExactlyThePanelsFilesMarked) {
  panel->curdir = docs;
  panel->updatelist(FId{0, -1});
  m->MarkFileByFId({sub, c}, kMarkSet);
  m->MarkFileByFId({kDirRoot, kFIdDir}, kMarkSet);
  ASSERT_EQ(panel->panelcommand(kCmdPanelMarkFilesOnly, 0), 1);
  EXPECT_EQ(m->GetFileMarkedByFId({docs, a}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({docs, b}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({sub, kFIdDir}), kMarkNone);  // a subdirectory, not a file
  EXPECT_EQ(m->GetFileMarkedByFId({sub, c}), kMarkNone);
  EXPECT_EQ(m->GetDirMarked(docs), kMarkPartly);
  EXPECT_EQ(m->markschanged, 1);
  // Mark All and Unmark All reach the whole volume.
  panel->panelcommand(kCmdPanelMarkAll, 0);
  EXPECT_EQ(m->GetDirMarked(kDirRoot), kMarkFull);
  panel->panelcommand(kCmdPanelUnmarkAll, 0);
  EXPECT_EQ(m->GetDirMarked(kDirRoot), kMarkNone);
}

TEST_F(Search, SortCommandsChooseTheDirection) {
  panel->curdir = docs;
  panel->updatelist(FId{0, -1});
  panel->panelcommand(kCmdPanelSort + kSortName, 0);
  EXPECT_TRUE(panel->sortdesc);  // the current column again: reversed
  panel->panelcommand(kCmdPanelSort + kSortSize, 0);
  EXPECT_EQ(panel->sortcol, kSortSize);
  EXPECT_TRUE(panel->sortdesc);  // another column keeps the direction
  panel->panelcommand(kCmdPanelRemovedToEnd, 0);
  EXPECT_EQ(m->removedtoend, 1);
}

TEST_F(Search, ExpandingLevelsOfTheFocusedBranch) {
  tfilepanelmodel tree(m.get(), kPanelTree);
  const int32_t deep = m->dir(103, sub, u"deep");
  auto expanded = [&](int32_t dir) { return (m->dparams[size_t(dir)].status & kDirExpanded) != 0; };
  tree.focuskind = 1;
  tree.focusedfid = FId{docs, kFIdDir};
  // "Expand levels..." cancelled does nothing.
  EXPECT_EQ(tree.panelcommand(kCmdPanelExpandLevels, 0), 1);
  EXPECT_FALSE(expanded(docs));
  EXPECT_FALSE(expanded(sub));
  EXPECT_TRUE(m->loads.empty());
  // Two levels: docs and its children, not their children.
  EXPECT_TRUE(tree.Expand(true, 2));
  EXPECT_TRUE(expanded(docs));
  EXPECT_TRUE(expanded(sub));
  EXPECT_TRUE(expanded(lazy));
  EXPECT_EQ(m->loads, std::vector<int32_t>{lazy});
  EXPECT_FALSE(expanded(deep));
  // The whole branch, and collapsing it.
  tree.panelcommand(kCmdPanelExpand, 0);
  EXPECT_TRUE(expanded(deep));
  tree.panelcommand(kCmdPanelCollapse, 0);
  EXPECT_FALSE(expanded(docs));
  EXPECT_FALSE(expanded(deep));
  // Only directories other than 1 and 2.
  tree.focusedfid = FId{kDirAllFound, kFIdDir};
  EXPECT_FALSE(tree.Expand(true, 1));
}

// ---- The context menu ----

std::vector<std::u16string> texts(const std::vector<panelmenuitem>& menu) {
  std::vector<std::u16string> out;
  for (const panelmenuitem& i : menu) out.push_back(i.command ? i.text : u"-");
  return out;
}

const panelmenuitem* find(const std::vector<panelmenuitem>& menu, int32_t command) {
  for (const panelmenuitem& i : menu)
    if (i.command == command) return &i;
  return nullptr;
}

TEST_F(Search, ContextMenuOfAFileInAListPanel) {
  panel->curdir = docs;
  panel->updatelist(FId{0, -1});
  panel->OnListFocusItem(panel->specialcount + panel->List_FIdIndex(FId{docs, a}));
  ASSERT_EQ(panel->focusedfid, (FId{docs, a}));
  const auto menu = panel->contextmenu(true);
  const std::vector<std::u16string> want = {
      u"Open (Hex Editor)", u"Mark/Unmark Item", u"Recover \"a.txt\"...", u"-",
      u"Sort by Name", u"Sort by Size", u"Sort by Write Date", u"Sort by ID",
      u"Removed Items to End of List", u"-", u"Panel - One Level Up", u"-",
      u"Volume - Mark All", u"Volume - Unmark All", u"Volume - Mark Panel Files Only", u"-",
      u"Build Virtual File System...", u"Find Files...", u"Recover / Create File List...",
      u"&Help"};
  EXPECT_EQ(texts(menu), want);
  EXPECT_TRUE(menu[0].isdefault);
  EXPECT_EQ(menu[0].command, kCmdPanelOpen);
  EXPECT_EQ(find(menu, kCmdPanelMarkItem)->shortcut, u"*");
  EXPECT_TRUE(find(menu, kCmdPanelSort + kSortName)->checked);
  EXPECT_FALSE(find(menu, kCmdPanelSort + kSortSize)->checked);
  EXPECT_FALSE(find(menu, kCmdPanelUnmarkAll)->enabled);  // nothing marked
  EXPECT_EQ(find(menu, kCmdRecover)->shortcut, u"Cmd+U");
}

TEST_F(Search, ContextMenusOfTheUpLevelItemTheTreeAndARunningSearch) {
  // "[..]": the panel's own marks and going up, by default.
  panel->curdir = docs;
  panel->updatelist(FId{0, -1});
  panel->OnListFocusItem(0);
  ASSERT_EQ(panel->focuskind, 2);
  auto menu = panel->contextmenu(true);
  EXPECT_EQ(menu[0].text, u"Sort by Name");
  ASSERT_TRUE(find(menu, kCmdPanelMarkItem));
  EXPECT_EQ(find(menu, kCmdPanelMarkItem)->text, u"Mark/Unmark Panel Items");
  EXPECT_TRUE(find(menu, kCmdPanelUp)->isdefault);
  // A directory in the tree: opening, the branch items, no sorting.
  tfilepanelmodel tree(m.get(), kPanelTree);
  tree.focuskind = 1;
  tree.focusedfid = FId{docs, kFIdDir};
  menu = tree.contextmenu(true);
  EXPECT_EQ(menu[0].text, u"&Open");
  EXPECT_EQ(menu[2].text, u"Recover \"docs\"...");
  EXPECT_TRUE(find(menu, kCmdPanelExpandLevels));
  EXPECT_FALSE(find(menu, kCmdPanelSort));
  EXPECT_FALSE(find(menu, kCmdPanelMarkFilesOnly));
  // "All found" offers the virtual file system once, as default.
  tree.focusedfid = FId{kDirAllFound, kFIdDir};
  menu = tree.contextmenu(true);
  EXPECT_EQ(menu[0].command, kCmdPanelBuildVFS);
  EXPECT_TRUE(menu[0].isdefault);
  EXPECT_EQ(std::count_if(menu.begin(), menu.end(),
                          [](const panelmenuitem& i) { return i.command == kCmdPanelBuildVFS; }),
            1);
  // While the search runs: stop instead of find, no sorting on the search panel.
  dialog.answer = options(u"*", true, false);
  ASSERT_TRUE(m->StartSearchFiles(nullptr, panel.get()));
  menu = panel->contextmenu(false);
  EXPECT_TRUE(find(menu, kCmdSearchStop));
  EXPECT_FALSE(find(menu, kPanelSearch));
  EXPECT_FALSE(find(menu, kCmdPanelSort));
  EXPECT_FALSE(find(menu, kCmdPanelMarkFilesOnly)->enabled);
}

}  // namespace
}  // namespace vorn
