// The file panels over an NTFS fixture volume on real widgets (offscreen): the tree and the
// list of the volume's "Docs" folder as the NTFS manager gives them (Unicode names, a name with
// '*' and '\', a hard link), and pictures of both panels.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "../uwforms/ui_fixture.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "ntfs/tntvolman.h"
#include "ntfsvol_support.h"
#include "uwforms/frames_app.h"
#include "uwforms/tcomview.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/vorndata_images.h"
#include "volumes/tfilepanel_ui.h"
#include "volumes/tpanelviewers_ui.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

// A frame with nothing of its own: no menu, no accelerators, and empty handlers for status and
// closing, so the panels are the only content the test puts into it.
class App : public TAppFrame {
 public:
  App() : TAppFrame(u"vorn ntfs panels") {}
  TMenuControl* CreateMenu() override { return nullptr; }
  std::vector<TAccelEntry> CreateAccelerators() override { return {}; }
  void UpdateStatusWindow() override {}
  void OnCloseFrame(TFrame*) override {}
  void OnCloseLayer(TMDIFrame*) override {}
  int32_t GetHelpCtx() override { return 0; }
};

class NtfsPanelsUi : public ::testing::Test {
 protected:
  // The skip comes before anything global is set, and TearDown tests the same empty `dir` to know
  // that there is nothing to undo.
  void SetUp() override {
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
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
    dev = test::opendevice(dir + "/ntfs-4k.img");
    ASSERT_TRUE(dev);
    // The manager gets the address of `dd`, which is why TearDown destroys the manager first and
    // clears `dd` after it.
    m = std::make_unique<tntvolumemanager>(test::openvolume(dev.get()), &dd);
    ASSERT_TRUE(m->vol());
    m->SetVolName(u"NTFSVOL", nullptr);
    m->InsRoots(false);
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp skipped, so without this return the cleanup would run on
    // things that were not set up.
    if (dir.empty()) return;
    // The panels go first, while the frame and the manager they show still exist.
    _AfxDestroyAllPanels();
    app.reset();
    volumes_ui_install(false);
    m.reset();
    _clear_drive_object(dd);
    framestateimages = nullptr;
    framecaptionimages = nullptr;
  }
  // The text of one list cell. A negative length from the viewer counts as empty, and 299 leaves
  // one character of the buffer spare.
  std::u16string cell(TListViewer* v, int32_t row, int32_t column) {
    char16_t buf[300];
    int32_t n = v->GetSZText(row, column, buf, 299);
    return std::u16string(buf, size_t(std::max(n, 0)));
  }
  bool grab(TUIObjectCtrl* what, const char* name) {
    // Lets pending layout and paint events run, so that the picture shows the current state.
    test::pumpFor(50);
    const std::string path = test::outputDir() + "/" + name;
    // Widens the path byte by byte, which is right for ASCII paths only.
    return UIGrabToPng(what, std::u16string(path.begin(), path.end()));
  }
  // Loads a directory of the tree; the subdirectory of that name, or -1.
  int32_t load(int32_t d, std::u16string_view sub) {
    EXPECT_TRUE(m->OnProcessingTree(true));
    bool brk = false;
    m->LoadDir(d, true, brk);
    EXPECT_TRUE(m->OnProcessingTree(false));
    // Held until the return, as the loop reads the subdirectory list and the names of the tree.
    treelock lock(m.get());
    if (const auto& s = m->lists[size_t(d)].subdirs)
      for (int32_t e : *s) {
        // An entry carries flag bits beside the directory number, so it is masked before use as an
        // index.
        const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
        char16_t name[kTreeNameMax + 1];
        if (std::u16string_view(name, size_t(m->GetDirName(sd, name, kTreeNameMax))) == sub)
          return sd;
      }
    return -1;
  }

  std::string dir;
  std::unique_ptr<App> app;
  // Declared before the manager and not reset in TearDown: the volume works on this device, which
  // must outlive it.
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntvolumemanager> m;
};

TEST_F(NtfsPanelsUi, TreeAndListOfTheDocsFolder) {
  const int32_t docs = load(kDirFsRoot, u"Docs");
  ASSERT_GE(docs, 0);
  // Called for the loading alone: it fills "Docs" itself, and the result of the search for an
  // empty name is not used.
  load(docs, u"");
  tfilepanel* tree = tvolservui::getfilepanel(*m, true);
  tfilepanel* list = tvolservui::getfilepanel(*m, false);
  ASSERT_TRUE(tree && list);
  tree->viewercommand(kViewerSetCount, 0);
  // The directory must be set before updatelist, which fills the list from it.
  list->curdir = docs;
  list->updatelist(FId{0, -1});
  TListViewer* lv = list->viewerctrl();
  std::set<std::u16string> names;
  std::u16string linksize;
  for (int32_t row = 0; row < lv->Range(); row++) {
    names.insert(cell(lv, row, 0));
    if (cell(lv, row, 0) == u"link-to-plain.bin") linksize = cell(lv, row, 1);
  }
  for (const char16_t* want : {u"日本語のファイル.txt", u"odd*name\\back.txt", u"link-to-plain.bin",
                               u"Long file name with spaces and ünïcode ✓.txt"})
    EXPECT_TRUE(names.count(want)) << std::string(want, want + 3);
  // Sizes are grouped by a no-break space, so 100,000 is compared with U+00A0 between the digit
  // groups.
  EXPECT_EQ(linksize, u"100\u00A0000") << "the hard link shows its record's size";
  EXPECT_TRUE(grab(tree->homelayer, "ntfs_panels.png"));
  EXPECT_TRUE(grab(tree, "ntfs_tree_panel.png"));
  EXPECT_TRUE(grab(list, "ntfs_list_panel.png"));
}

}  // namespace
}  // namespace vorn
