// The file panels on real widgets (offscreen): the directory tree and the file list of a
// volume side by side in its layer, their texts as the viewers ask for them, a directory of
// 5,000 subdirectories in the tree, and pictures of both panels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "../uwforms/ui_fixture.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "uwforms/frames_app.h"
#include "uwforms/tcomview.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/vorndata_images.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "uwforms/cmenus.h"
#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/tpanelviewers_ui.h"
#include "volumes/volcfg.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

class App : public TAppFrame {
 public:
  App() : TAppFrame(u"vorn panels") {}
  TMenuControl* CreateMenu() override { return nullptr; }
  std::vector<TAccelEntry> CreateAccelerators() override { return {}; }
  void UpdateStatusWindow() override {}
  void OnCloseFrame(TFrame*) override {}
  void OnCloseLayer(TMDIFrame*) override {}
  int32_t GetHelpCtx() override { return 0; }
};

class PanelsUi : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    framestateimages = CreateStateImageList(&framestateiconsize);
    framecaptionimages = LoadImageList(511);
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    app = std::make_unique<App>();
    app->Create();
    app->UISetBoundRect(0, 0, 1000, 600);
    test::pumpFor(50);
    volumes_ui_install();
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeServ>(dev.get());
    m->SetVolName(u"DATA", nullptr);
    m->InsRoots(false);
  }
  void TearDown() override {
    _AfxDestroyAllPanels();
    app.reset();
    volumes_ui_install(false);
    m.reset();
    framestateimages = nullptr;
    framecaptionimages = nullptr;
  }
  std::u16string cell(TListViewer* v, int32_t row, int32_t column) {
    char16_t buf[300];
    int32_t n = v->GetSZText(row, column, buf, 299);
    return std::u16string(buf, size_t(std::max(n, 0)));
  }
  bool grab(TUIObjectCtrl* what, const char* name) {
    test::pumpFor(50);
    const std::string path = test::outputDir() + "/" + name;
    return UIGrabToPng(what, std::u16string(path.begin(), path.end()));
  }

  std::unique_ptr<App> app;
  test::DevicePtr dev;
  test::FakeScan scan;
  std::unique_ptr<test::FakeServ> m;
};

TEST_F(PanelsUi, TreeAndListOfAVolume) {
  const int32_t docs = m->dir(100, kDirRoot, u"Documents");
  const int32_t pics = m->dir(101, kDirRoot, u"Pictures");
  m->dir(102, docs, u"Letters");
  m->sized(docs, u"report10.pdf", 1234567, 133500000000000000);
  m->sized(docs, u"report9.pdf", 2048, 133400000000000000);
  m->sized(docs, u"notes.txt", 77, 0, kEntRemoved);
  m->sized(pics, u"cat.jpg", 40960);
  tfilepanel* tree = tvolservui::getfilepanel(*m, true);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  ASSERT_TRUE(tree && list);
  EXPECT_EQ(tree->homelayer, list->homelayer);  // one layer for the volume
  EXPECT_EQ(tree->homelayer->ownerobject, m.get());
  tree->viewercommand(kViewerSetCount, 0);
  list->curdir = docs;
  list->updatelist(FId{0, -1});
  // The list: "[..][+found]", then the subdirectory, then the files in natural order.
  TListViewer* lv = list->viewerctrl();
  ASSERT_EQ(lv->Range(), 1 + 4);
  EXPECT_EQ(cell(lv, 0, 0), u"[..][+found]");
  EXPECT_EQ(cell(lv, 1, 0), u"Letters");
  EXPECT_EQ(cell(lv, 1, 1), u"[folder]");
  EXPECT_EQ(cell(lv, 2, 0), u"notes.txt");
  EXPECT_EQ(cell(lv, 3, 0), u"report9.pdf");
  EXPECT_EQ(cell(lv, 4, 0), u"report10.pdf");
  EXPECT_EQ(cell(lv, 4, 1), u"1\u00A0234\u00A0567");
  EXPECT_EQ(cell(lv, 2, 4), u" ---- ----  x ");
  EXPECT_EQ(lv->GetItemIcon(2), 26);  // removed file
  // The tree: "[Other Results + Full Scan]" and the root, the root expanded.
  tpaneltreeviewer* tv = tree->treeviewer.get();
  ASSERT_NE(tv, nullptr);
  TTreeItem* root = tv->GetChildByParam(nullptr, int32_t(kNodeDir | kDirRoot));
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->expanded);
  EXPECT_NE(tv->GetChildByParam(root, int32_t(kNodeDir | uint32_t(docs))), nullptr);
  // Focusing a directory in the tree by the user shows it in the list.
  tv->SetFocus(tv->GetChildByParam(root, int32_t(kNodeDir | uint32_t(pics))), true);
  tv->OnFocusTreeItem(true, false);
  EXPECT_EQ(list->curdir, pics);
  EXPECT_EQ(lv->Range(), 1 + 1);
  tv->SetFocus(tv->GetChildByParam(root, int32_t(kNodeDir | uint32_t(docs))), true);
  tv->OnFocusTreeItem(true, false);
  EXPECT_EQ(list->curdir, docs);
  // The node "(1)" under Pictures stands for its files: a click shows them with the first
  // file focused, and Enter on it does the same.
  TTreeItem* picsnode = tv->GetChildByParam(root, int32_t(kNodeDir | uint32_t(pics)));
  ASSERT_NE(picsnode, nullptr);
  ASSERT_TRUE(tv->ExpandItem(picsnode, tveExpand));
  TTreeItem* files = tv->GetChildByParam(picsnode, int32_t(kNodeDir | kNodeFiles | uint32_t(pics)));
  ASSERT_NE(files, nullptr);
  tv->SetFocus(files, true);
  tv->OnFocusTreeItem(true, false);
  EXPECT_EQ(list->curdir, pics);
  EXPECT_EQ(list->focusedfid, (FId{pics, 0}));
  EXPECT_EQ(list->focuskind, 1);
  list->OpenListOnFile(FId{docs, kFIdDir});
  tree->OnCommand(kCmdPanelOpen, 0);
  EXPECT_EQ(list->curdir, pics);
  EXPECT_EQ(list->focusedfid, (FId{pics, 0}));
  EXPECT_TRUE(grab(tree->homelayer, "volumes_panels.png"));
  EXPECT_TRUE(grab(tree, "volumes_tree_panel.png"));
  EXPECT_TRUE(grab(list, "volumes_list_panel.png"));
}

// The recovery level reaches the panels of a volume through the windows' host: the list panel
// for a tree panel's start, and the panel windows behind the models it holds.
TEST_F(PanelsUi, RecoveryFindsTheVolumesPanels) {
  rcvhost_ui_install();
  tfilepanel* tree = tvolservui::getfilepanel(*m, true);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  ASSERT_TRUE(tree && list);
  EXPECT_EQ(rhost().panelmodel(list), static_cast<tfilepanelmodel*>(list));
  EXPECT_EQ(rhost().getfilepanel(*m, true), static_cast<tfilepanelmodel*>(tree));
  EXPECT_EQ(rhost().getcurlistpanel(*m, tree), static_cast<tfilepanelmodel*>(list));
  EXPECT_EQ(rhost().getcurlistpanel(*m, list), static_cast<tfilepanelmodel*>(list));
  rhost().activatepanel(list);
  rcvhost_ui_install(false);
  EXPECT_EQ(rhost().getfilepanel(*m, true), nullptr);  // the default host knows no windows
}

TEST_F(PanelsUi, TreeShowsAtMostTheLimitOfSubdirectories) {
  ASSERT_EQ(maxtreechilditems, 2048);
  const int32_t big = m->dir(100, kDirRoot, u"big");
  for (int i = 0; i < 5000; i++)
    m->dir(1000 + i, big, (u"d" + std::u16string(1, char16_t(u'a' + i % 26)) + u"x").c_str());
  tfilepanel* tree = tvolservui::getfilepanel(*m, true);
  tree->viewercommand(kViewerSetCount, 0);
  tpaneltreeviewer* tv = tree->treeviewer.get();
  TTreeItem* root = tv->GetChildByParam(nullptr, int32_t(kNodeDir | kDirRoot));
  ASSERT_NE(root, nullptr);
  TTreeItem* node = tv->GetChildByParam(root, int32_t(kNodeDir | uint32_t(big)));
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(tv->ExpandItem(node, tveExpand));
  ASSERT_EQ(node->childcount(), 2048 + 1);
  EXPECT_EQ(uint32_t(node->children.back()->param), kNodeDir | kNodeMore | uint32_t(big));
  char16_t text[64];
  TVItem r;
  r.node = node->children.back().get();
  r.param = node->children.back()->param;
  r.text = text;
  r.textlen = 63;
  tv->GetTVItem(r, 1);
  EXPECT_EQ(std::u16string(text), u"...");
  // A collapsed node previews its children's names; expanded it shows its name alone.
  TVItem b;
  b.node = node;
  b.param = node->param;
  b.text = text;
  b.textlen = 63;
  tv->GetTVItem(b, 1);
  EXPECT_EQ(std::u16string(text), u"big");
}

// A double click opens the focused row: a folder in the list itself, anything with Control
// held in the editor, and with Shift held it marks or unmarks the row; a double click on "[..]"
// goes one level up and focuses the folder left.
TEST_F(PanelsUi, DoubleClicksOpenOrMarkTheFocusedRow) {
  const int32_t docs = m->dir(100, kDirRoot, u"Documents");
  const int32_t letters = m->dir(102, docs, u"Letters");
  const int32_t a = m->sized(docs, u"a.txt", 10);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  list->curdir = docs;
  list->updatelist(FId{0, -1});
  TListViewer* lv = list->viewerctrl();
  ASSERT_EQ(lv->Range(), 3);
  lv->SetFocus(2, true);
  lv->UIOnDblClick(kCtrlState);
  test::pumpFor(50);
  ASSERT_EQ(m->opened.size(), 1u);
  EXPECT_EQ(m->opened[0], (FId{docs, a}));
  EXPECT_EQ(list->curdir, docs);
  // With Shift held it toggles the row's mark instead of opening it.
  ASSERT_EQ(list->GetListItemMarked(2), kMarkNone);
  lv->UIOnDblClick(kShiftState);
  EXPECT_EQ(list->GetListItemMarked(2), kMarkFull);
  list->Idle();  // Shift let go
  lv->UIOnDblClick(kShiftState);
  EXPECT_EQ(list->GetListItemMarked(2), kMarkNone);
  EXPECT_EQ(m->opened.size(), 1u);
  lv->SetFocus(1, true);
  lv->UIOnDblClick(0);
  test::pumpUntil([&] { return list->curdir == letters; }, 2000);
  EXPECT_EQ(list->curdir, letters);
  EXPECT_EQ(m->opened.size(), 1u);
  lv->SetFocus(0, true);
  lv->UIOnDblClick(0);
  test::pumpUntil([&] { return list->curdir == docs; }, 2000);
  ASSERT_EQ(list->curdir, docs);
  EXPECT_EQ(list->focusedfid, (FId{letters, kFIdDir}));
}

// The windows' host with the user's answers to its questions given by the test.
struct AnsweringHost : tvolservui {
  AnsweringHost() { previous = volhost_install(this); }
  ~AnsweringHost() override { volhost_install(previous); }
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs*, uint32_t) override {
    asked.push_back(text.isId() ? text.strId() : 0);
    return answer;
  }
  volhost* previous = nullptr;
  std::vector<int32_t> asked;
  int32_t answer = kIdYes;
};

// The file-search dialog answered with a name mask, listing on a panel on the search's worker.
struct SearchDialog : rcvhostui {
  SearchDialog() { previous = rcvhost_install(this); }
  ~SearchDialog() override { rcvhost_install(previous); }
  bool searchparamsdlg(TWindow*, TextArg, rcvparams& p) override {
    cstrW(p.maskbuf, u"*.pdf", kMaskBufMax);
    p.namemask = p.maskbuf;
    p.listonpanel = 1;
    p.septhread = 1;
    p.source = kSrcOverall;
    return true;
  }
  rcvhost* previous = nullptr;
};

TEST_F(PanelsUi, SearchPanelListsResultsAndAsksBeforeClosing) {
  AnsweringHost host;
  SearchDialog dialog;
  const int32_t docs = m->dir(100, kDirRoot, u"Documents");
  const int32_t old = m->dir(101, docs, u"Old");
  const int32_t r1 = m->sized(docs, u"report.pdf", 4096);
  m->sized(docs, u"notes.txt", 10);
  const int32_t r2 = m->sized(old, u"draft.pdf", 512);
  tfilepanel* tree = tvolservui::getfilepanel(*m, true);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  list->curdir = docs;
  list->updatelist(FId{0, -1});
  // Find Files from the list panel beside a tree: the list panel shows the results.
  ASSERT_TRUE(m->HandleCommand(list, list, kPanelSearch, 0));
  EXPECT_TRUE(list->search);
  EXPECT_EQ(list->windowid, kPanelSearch);
  EXPECT_EQ(list->homelayer->getPanelbyId(kPanelSearch), list);
  EXPECT_EQ(tree->homelayer, list->homelayer);
  // Closing it while it searches asks; No keeps it open and searching.
  host.answer = kIdNo;
  if (list->SearchingFiles()) {
    EXPECT_FALSE(list->vValid(0, 0));
    EXPECT_EQ(host.asked, std::vector<int32_t>{3441});
    EXPECT_TRUE(list->SearchingFiles());
  }
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        m->Idle();
        return !m->search.active;
      },
      10000));
  EXPECT_FALSE(list->SearchingFiles());
  EXPECT_TRUE(list->vValid(0, 0));  // done: no question
  TListViewer* lv = list->viewerctrl();
  ASSERT_EQ(lv->Range(), 1 + 2);
  std::set<std::u16string> names = {cell(lv, 1, 0), cell(lv, 2, 0)};
  EXPECT_EQ(names, (std::set<std::u16string>{u"report.pdf", u"draft.pdf"}));
  for (int32_t row : {1, 2}) EXPECT_FALSE(cell(lv, row, 1).empty());  // the location column
  // The title box marks the results.
  list->OnClickCheckbox();
  EXPECT_EQ(m->GetFileMarkedByFId({docs, r1}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({old, r2}), kMarkFull);
  EXPECT_EQ(list->cbstate, kMarkFull);
  // Its context menu offers the search again and, the search done, sorting.
  TMenuControl* menu = list->_OnContextPopupMenu(false);
  ASSERT_NE(menu, nullptr);
  bool find = false, sort = false;
  for (const TMenuNode& n : menu->menu.items) {
    find = find || n.tag == kPanelSearch;
    sort = sort || n.tag == kCmdPanelSort;
  }
  EXPECT_TRUE(find);
  EXPECT_TRUE(sort);
  AfxDestroyMenu(menu);
  EXPECT_TRUE(grab(list->homelayer, "volumes_search_panel.png"));
}

TEST_F(PanelsUi, TitleBoxOfAListPanelMarksItsDirectory) {
  const int32_t docs = m->dir(100, kDirRoot, u"Documents");
  const int32_t pics = m->dir(101, kDirRoot, u"Pictures");
  m->sized(docs, u"a.txt", 1);
  m->sized(pics, u"b.jpg", 1);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  list->curdir = docs;
  list->updatelist(FId{0, -1});
  list->OnClickCheckbox();
  EXPECT_EQ(m->GetDirMarked(docs), kMarkFull);
  EXPECT_EQ(m->GetDirMarked(pics), kMarkNone);
  EXPECT_EQ(list->cbstate, kMarkFull);
  list->OnClickCheckbox();
  EXPECT_EQ(m->GetDirMarked(kDirRoot), kMarkNone);
  // The context menu's "Volume - Mark Panel Files Only" reaches the panel as a command.
  m->MarkFileByFId({pics, 0}, kMarkSet);
  list->OnCommand(kCmdPanelMarkFilesOnly, 0);
  EXPECT_EQ(m->GetFileMarkedByFId({docs, 0}), kMarkFull);
  EXPECT_EQ(m->GetFileMarkedByFId({pics, 0}), kMarkNone);
}

// Answers an input box in place of a user: notes the option groups' enable masks and writes the
// answer into the record's option parts (after the path fields' text pointers).
struct Run {
  static inline std::vector<uint32_t> enabled;
  static inline std::vector<uint32_t> answer;
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    enabled.clear();
    size_t at = 0;
    for (int32_t i = 0; i < box->fieldcount; i++) {
      if (box->fields[i].type == ifOptions) enabled.push_back(box->fields[i].enablemask);
      if (box->fields[i].type == ifSaveFile) at += sizeof(char16_t*);
    }
    std::memcpy(static_cast<uint8_t*>(record) + at, answer.data(), answer.size() * 4);
    return 1;
  }
};

// The dialogs read and write the engine's records: what is offered is enabled, what the user
// ticks comes back (the box is answered in place of a user by the builder's runner).
TEST_F(PanelsUi, DialogsShowAndReturnTheEngineRecords) {
  const TInputBoxRunner saved = inputboxrunner;
  inputboxrunner = Run::run;
  tvolservui host;
  linkvolumedlgrec link;
  link.textid = 1528;
  link.classoffer = kLinkNormal | kLinkRemoved | 0x80;  // raw class 1 offered
  link.markedenabled = 1;
  Run::answer = {0x1 | 0x10, 0x1 | 0x8};  // normal and raw class 1; marked only, reconstruction
  ASSERT_TRUE(host.linkvolumedlg(nullptr, *m, link));
  ASSERT_EQ(Run::enabled.size(), 2u);
  EXPECT_EQ(Run::enabled[0] & 0x1FF, 0x1u | 0x2u | 0x10u);
  EXPECT_EQ(Run::enabled[1] & 0xF, 0x1u);
  EXPECT_EQ(link.classes, kLinkNormal | 0x80u);
  EXPECT_TRUE(link.markedonly);
  EXPECT_TRUE(link.reconstruction);
  EXPECT_FALSE(link.structures);

  reconstrdlgrec rc;
  rc.choices = 5;
  rc.enablemask = 0x2 | 0x10;
  rc.choice = 1;
  Run::answer = {4};
  EXPECT_EQ(host.reconstrdlg(nullptr, rc), kDlgOk);
  EXPECT_EQ(Run::enabled[0] & 0x1F, 0x12u);
  EXPECT_EQ(rc.choice, 4);

  rawfilter f;
  Run::answer = {2, 1};
  ASSERT_TRUE(host.rawfilterdlg(nullptr, *m, f));
  EXPECT_EQ(f.mode, 2);
  EXPECT_EQ(f.aligned, 1);
  inputboxrunner = saved;
}

}  // namespace
}  // namespace vorn
