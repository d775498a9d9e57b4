// The first whole recovery in the application on real widgets (offscreen): an MBR disk image
// whose partition holds NTFS (sfdisk, mkntfs and ntfs-3g at test time) is opened, its
// "Partitions" dialog opens the NTFS volume, the volume's tree and file list show its folders,
// marked items are recovered to a folder, and the files agree with tsk_recover. Pictures of every
// stage go to the test output folder. Also: closing and replacing the volume, and the scan
// window's loop over a scripted scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devids.h"
#include "devices/diskdlg_ui.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devsysfs_fake.h"
#include "dlgtest_support.h"
#include "editor/diskobjwnd_ui.h"
#include "foundation/srcstr.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsopen_ui.h"
#include "ntfs/tntpnlvolman.h"
#include "partitions/diskinfo.h"
#include "partitions/partview_ui.h"
#include "scan/devscan_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_params.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/frames.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_menu.h"
#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/recoctx.h"
#include "volumes/recodlg_ui.h"
#include "volumes/recoui_ui.h"
#include "volumes/tfilepanel_ui.h"
#include "volumes/tfsdrv.h"
#include "volumes/trawvolume.h"
#include "volumes/tvoldrman.h"
#include "volumes/volserv_ui.h"
#include "volumes/voltree.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

TEST_F(VolumesUi, OpenBrowseMarkAndRecoverAgreeWithTsk) {
  PartScript::act = opensntfs;
  ASSERT_TRUE(openimage());
  device* dev = dev_fromid(app->layerlist[0].layer->devid);
  ASSERT_NE(dev, nullptr);
  test::SaveShot(app.get(), "volumes_device_tab");
  ASSERT_TRUE(test::pumpUntil([&] { return app->curvolman != nullptr; }, 20000)) << PartScript::runs << " " << PartScript::last;
  EXPECT_EQ(PartScript::runs, 1) << "the dialog ends once the volume opened";

  // The volume: its manager, its name from the partition list, its two panels beside the
  // device's editor window in one tab.
  TVolServManager* m = app->curvolman;
  EXPECT_EQ(m->dev, dev);
  EXPECT_NE(dynamic_cast<tntpnlvolumemanager*>(m), nullptr);
  EXPECT_EQ(std::u16string(m->volname), u"RECOVERME");
  EXPECT_GE(m->partindex, 0);
  tfilepanel* tree = panel(kPanelTree);
  tfilepanel* list = panel(kPanelList);
  ASSERT_TRUE(tree && list);
  EXPECT_EQ(tree->layer, list->layer);
  EXPECT_EQ(app->GetActiveLayer(), tree->layer);
  EXPECT_EQ(app->layerlist.size(), 1u);

  // Browsing: the root's folders and file, then the "Docs" folder in the list.
  const int32_t docs = subdir(kDirFsRoot, u"Docs");
  const int32_t photos = subdir(kDirFsRoot, u"Photos");
  ASSERT_GE(docs, 0);
  ASSERT_GE(photos, 0);
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  test::pumpFor(100);
  std::vector<std::u16string> root = names(list);
  for (const char16_t* want : {u"Docs", u"Photos", u"hello.txt"})
    EXPECT_NE(std::find(root.begin(), root.end(), want), root.end())
        << std::string(want, want + std::char_traits<char16_t>::length(want));
  list->OpenListOnFile(FId{docs, kFIdDir});
  test::pumpFor(100);
  std::vector<std::u16string> inside = names(list);
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"report.txt"), inside.end());
  EXPECT_NE(std::find(inside.begin(), inside.end(), u"data.bin"), inside.end());
  EXPECT_TRUE(test::SaveShot(app.get(), "volumes_panels"));

  // Marking "Docs" and recovering the marked items from the root into a folder.
  m->MarkFileByFId(FId{docs, kFIdDir}, kMarkSet);
  EXPECT_EQ(m->GetDirMarked(docs), kMarkFull);
  const std::string dest = destination("restored");
  list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
  list->Activate();
  test::pumpFor(50);
  command(kCmdRecover);
  ASSERT_TRUE(test::pumpUntil([&] { return reco.shown > 0 && Boxes::titles.size() >= 2; }, 30000));
  test::pumpFor(100);

  // tsk_recover of the partition's allocated files is the oracle for the marked folder.
  const std::string tsk = dir.file("tsk");
  const std::string cmd = "tsk_recover -a -o " + std::to_string(kPartStart) + " '" + img +
                          "' '" + tsk + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
  std::map<std::string, std::vector<uint8_t>> want;
  for (auto& [path, data] : filetree(tsk))
    if (path.rfind("Docs/", 0) == 0) want[path] = data;
  ASSERT_EQ(want.size(), 2u);
  const std::map<std::string, std::vector<uint8_t>> got = filetree(dest);
  EXPECT_EQ(got, want);
}

// A second opening asks whether the open volume may close: No keeps it with its panels, Yes
// replaces it; closing the volume leaves the device's editor window in its tab.
TEST_F(VolumesUi, ReplacingAndClosingTheVolume) {
  ASSERT_TRUE(openvolume());
  TVolServManager* first = app->curvolman;
  device* dev = first->dev;
  tfilepanel* tree = panel(kPanelTree);
  ASSERT_NE(tree, nullptr);
  TMDIFrame* layer = tree->layer;

  Boxes::titles.clear();
  Boxes::answer = cmNo;
  EXPECT_FALSE(app->params_initvolumeex(app.get(), dev, false, false, kFsNtfs));
  ASSERT_EQ(Boxes::titles.size(), 1u);
  EXPECT_NE(Boxes::titles[0].find(u"closed"), std::u16string::npos)
      << std::string(Boxes::titles[0].begin(), Boxes::titles[0].end());
  EXPECT_EQ(app->curvolman, first);
  EXPECT_EQ(panel(kPanelTree), tree);

  Boxes::answer = cmYes;
  EXPECT_TRUE(app->params_initvolumeex(app.get(), dev, false, false, kFsNtfs));
  ASSERT_NE(app->curvolman, nullptr);
  EXPECT_NE(panel(kPanelTree), nullptr);
  EXPECT_NE(panel(kPanelList), nullptr);
  EXPECT_EQ(app->layerlist.size(), 1u) << "the new volume's panels share the device's tab";

  EXPECT_TRUE(app->ClearVolumes(false, false));
  EXPECT_EQ(app->curvolman, nullptr);
  ASSERT_EQ(app->layerlist.size(), 1u);
  layer = app->layerlist[0].layer;
  EXPECT_EQ(layer->panelsNumber(7), 1);
  EXPECT_NE(layer->getPanelbyId(kWndDiskEditor), nullptr);
  EXPECT_EQ(layer->ownerobject, nullptr);
  EXPECT_TRUE(app->ClearVolumes(true, false)) << "nothing open: nothing asked";
}

// Switching between two images with a volume open, 20 times, with popup hints on (a newly opened
// volume shows its first-time hints): each time the other image opens through "Open Image /
// Log...", the question whether the open volume may close is answered Yes, and the other image's
// volume opens. Under the sanitizers nothing is used after it was freed and nothing leaks.
TEST_F(VolumesUi, SwitchingImagesWithAVolumeOpen) {
  const std::string a = img, b = dir.file("other.img");
  fs::copy_file(a, b, fs::copy_options::overwrite_existing);
  hints.on = 1;
  hints.popup = 1;
  ASSERT_TRUE(openvolume());
  auto shown = [&](const std::string& path) {
    const TVolServManager* m = app->curvolman;
    return m && m->dev && std::u16string(m->dev->params.init.path) == test::u16(path);
  };
  ASSERT_TRUE(shown(a));
  Boxes::answer = cmYes;
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    img = i % 2 == 0 ? b : a;
    Boxes::titles.clear();
    PartScript::act = opensntfs;
    test::FakeFileDialogs files;
    files.choices.push_back({test::u16(img)});
    command(cmOpenImage);
    ASSERT_TRUE(test::pumpUntil([&] { return shown(img); }, 20000));
    PartScript::act = nullptr;
    bool asked = false;
    for (const std::u16string& t : Boxes::titles) asked |= t.find(u"closed") != std::u16string::npos;
    EXPECT_TRUE(asked) << "the open volume's close was asked";
    ASSERT_NE(panel(kPanelList), nullptr);
  }
  hints.on = 0;
}

// A boot sector shown in the editor opens through the driver that takes it, after the
// parameters dialog.
TEST_F(VolumesUi, BootSectorOpensItsVolume) {
  struct AcceptParams : ntfs_openui {
    bool initparams_dlg(TUIObjectCtrl*, initparams&, uint32_t) override {
      ++asked;
      return true;
    }
    int asked = 0;
  } ui;
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  device* dev = dev_fromid(app->layerlist[0].layer->devid);
  ntfs_openui* previous = ntfsopenui_install(&ui);
  EXPECT_FALSE(app->boottemplinitvolume(dev, 3, kPartStart * 512)) << "no driver takes a hex view";
  EXPECT_TRUE(app->boottemplinitvolume(dev, kViewTypeNtfsBoot, kPartStart * 512));
  ntfsopenui_install(previous);
  EXPECT_EQ(ui.asked, 1);
  ASSERT_NE(app->curvolman, nullptr);
  EXPECT_EQ(std::u16string(app->curvolman->volname), u"RECOVERME");
  EXPECT_FALSE(app->boottemplinitvolume(nullptr, kViewTypeNtfsBoot, 0));
}

// The scan window's loop over a scripted scan: the byte range becomes inclusive sectors, a
// chosen NTFS volume opens through its driver, a chosen signature search opens the raw volume
// (after the question), and a RAID layout that cannot be opened brings the window back with
// no range.
class FakeScan : public devscan_services {
 public:
  struct call {
    uint32_t mask;
    int64_t start, end;
    uint32_t flags;
    bool novolume;
  };
  devscan_info* devscan_dlg(TUIObjectCtrl*, device*, uint32_t mask, int64_t start, int64_t end,
                            uint32_t flags, bool novolume, const char16_t*) override {
    calls.push_back({mask, start, end, flags, novolume});
    if (picks.empty()) return nullptr;
    current = picks.front();
    picks.erase(picks.begin());
    return reinterpret_cast<devscan_info*>(&current);
  }
  bool choice(devscan_info*, devscan_choice& out) override {
    out = current;
    return true;
  }
  std::vector<call> calls;
  std::vector<devscan_choice> picks;
  devscan_choice current;
};

TEST_F(VolumesUi, ScanWindowOpensTheChosenVolume) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  device* dev = dev_fromid(app->layerlist[0].layer->devid);
  FakeScan scan;
  devscan_services* previous = devscanservices_install(&scan);

  // No scan ran: nothing opens.
  EXPECT_FALSE(app->DevScanDlg(dev, 0, 0, 1048576, 0, nullptr));
  ASSERT_EQ(scan.calls.size(), 1u);
  EXPECT_EQ(scan.calls[0].start, 0);
  EXPECT_EQ(scan.calls[0].end, 2047) << "the end byte is exclusive";
  EXPECT_TRUE(scan.calls[0].novolume);
  EXPECT_EQ(scan.calls[0].mask, 0u);

  // The NTFS volume the scan found (its parameters left in the driver, as the window does).
  tfsdrv* drv = fsdriver(kFsNtfs);
  ASSERT_TRUE(drv->setinitparamsex(dev, kViewTypeNtfsBoot, kPartStart * 512, drv->params));
  devscan_choice ntfs;
  ntfs.modindex = 0;
  ntfs.modcount = 1;
  ntfs.kind = 1;
  ntfs.fsystem = kFsNtfs;
  ntfs.volindex = 0;
  ntfs.volcount = 1;
  ntfs.volstart = kPartStart * 512;
  devscan_choice outofrange = ntfs;
  outofrange.volindex = 5;  // not a found volume: the window comes back
  scan.picks = {outofrange, ntfs};
  scan.calls.clear();
  EXPECT_TRUE(app->DevScanDlg(dev, 2, kPartStart * 512, -1, 0, nullptr));
  EXPECT_EQ(scan.calls.size(), 2u);
  EXPECT_EQ(scan.calls[0].start, kPartStart);
  ASSERT_NE(app->curvolman, nullptr);
  EXPECT_NE(dynamic_cast<tntpnlvolumemanager*>(app->curvolman), nullptr);

  // The signature search's results replace it after the question.
  devscan_choice raw = ntfs;
  raw.kind = kScanModuleRaw;
  raw.fsystem = 0;
  scan.picks = {raw};
  scan.calls.clear();
  Boxes::titles.clear();
  EXPECT_TRUE(app->DevScanDlg(dev, 0, -1, 0, 0, nullptr));
  ASSERT_EQ(scan.calls.size(), 1u);
  EXPECT_FALSE(scan.calls[0].novolume);
  EXPECT_EQ(scan.calls[0].start, -1);
  EXPECT_EQ(Boxes::titles.size(), 1u) << "the open volume closes after the question";
  EXPECT_NE(dynamic_cast<trawvolume*>(app->curvolman), nullptr);
  // It rebuilds at once: the posted reconstruction ends with its panels.
  EXPECT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) != nullptr; }, 5000));

  // A RAID layout that gives no parameters: the window comes back without a range.
  devscan_choice raid = ntfs;
  raid.kind = kScanModuleRaid;
  raid.fsystem = 0;
  scan.picks = {raid};
  scan.calls.clear();
  EXPECT_FALSE(app->DevScanDlg(dev, kScanMaskRaid, 4096, 8192, 0, nullptr));
  ASSERT_EQ(scan.calls.size(), 2u);
  EXPECT_EQ(scan.calls[0].start, 8);
  EXPECT_EQ(scan.calls[1].start, -1);
  EXPECT_EQ(scan.calls[1].mask, kScanMaskRaid);
  devscanservices_install(previous);
}

// The older NTFS search asks first whether to use an outdated function.
TEST_F(VolumesUi, OlderSearchAsksFirst) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  Boxes::titles.clear();
  Boxes::answer = cmNo;
  EXPECT_FALSE(app->SearchNTFSVolume(nullptr, -1, -1));
  ASSERT_EQ(Boxes::titles.size(), 1u);
  EXPECT_NE(Boxes::titles[0].find(u"outdated"), std::u16string::npos);
  EXPECT_FALSE(app->SearchFATVolumes(nullptr, -1, -1)) << "no FAT driver in this table";
  EXPECT_EQ(Boxes::titles.size(), 1u);
}

}  // namespace
}  // namespace vorn
