// The RAID calculation in the application on real widgets (offscreen): member images of a real
// NTFS volume striped by hand into RAID 5 (tests/fixtures/raidcalc.sh) are put together with
// Drive > Construct RAID as "RAID: Auto Calculate (Scan)...", the calculation's parameters are
// accepted on both pages, the "RAID - Calculation" window scans the whole set and its top row
// opens as a RAID set of the true layout; the "Partitions" dialog opens the NTFS volume and every
// file recovered from it equals what tsk_recover gives from the volume itself. Each window is
// pictured and checked for clipped text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devraid.h"
#include "devices/devraiddlg_ui.h"
#include "devices/devraidselect.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_log.h"
#include "scan/devscan_req.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/raidscan_module.h"
#include "scan/scanarea_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_start.h"
#include "ui_drive.h"
#include "ui_textfit.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr uint16_t kStrCalcTitle = 3064, kStrStart = 1919;
constexpr int32_t kEntryCalc = 0;  // "RAID: Auto Calculate (Scan)..."

// The set the test builds: RAID 5, backward dynamic (left-symmetric), 64 KiB, 3 members.
constexpr const char* kSetName = "r5bd-3x64k";
constexpr uint32_t kSetKind = kRaid5BackwardDyn, kSetMembers = 3, kSetChunk = 65536;

TDetectVolumeDlg* win(TDialog* d) { return static_cast<TDetectVolumeDlg*>(d); }

// The construction dialog, the calculation's parameter box and the scan dialogs run under
// the test's acts; every other box is answered by the fixture's Boxes.
struct CalcScripts {
  static inline std::vector<std::u16string> members;
  static inline int construct = 0, params = 0, area = 0, window = 0;
  static inline DialogScript* windowscript = nullptr;
  static void command(TDialog* d, int32_t id, TView* v = nullptr) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = d;
    ev.id = id;
    ev.info = reinterpret_cast<intptr_t>(v);
    d->HandleEvent(ev);
  }
  static int32_t raiddialog(TUIEventTarget* owner, TDialog* d, void* record) {
    ++construct;
    DialogScript s;
    s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
      auto* t = static_cast<traiddialog*>(dd);
      command(dd, traiddialog::cmAddImages);  // the file dialog answers with the members
      EXPECT_EQ(t->list->Range(), int32_t(members.size()));
      t->kindbox->SetCurSel(kEntryCalc);
      command(dd, cmComboChosen, t->kindbox);
      if (t->showparts) t->showparts->setlvalue(1);
      EXPECT_TRUE(test::grab(dd, "raidcalc_app_construct.png"));
      AfxPostCommandToWnd(dd, cmOK, 0);
    });
    return s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
  static int32_t boxes(TUIEventTarget* owner, TDialog* d, void* record) {
    if (std::u16string(d->title) != loadstrW(kStrCalcTitle)) return test::Boxes::run(owner, d, record);
    // The parameters: both pages pictured, the defaults accepted.
    ++params;
    if (d->CreateModal(owner, record, false)) {
      EXPECT_TRUE(test::pumpUntil([&] { return d->UIVisible(); }, 30000));
      EXPECT_TRUE(test::grab(d, "raidcalc_app_params_main.png"));
      auto* box = static_cast<TInputBoxDlg*>(d);
      if (box->tabctrl) {
        box->tabctrl->SelectPage(1);
        EXPECT_TRUE(test::pumpUntil([&] { return box->tabctrl->GetCurSel() == 1; }, 30000));
        EXPECT_TRUE(test::grab(d, "raidcalc_app_params_additional.png"));
      }
      d->DestroyModal();
    }
    return cmOK;
  }
  static int32_t scan(TUIEventTarget* owner, TDialog* d, void* record) {
    if (dynamic_cast<tscanarea_dlg*>(d)) {
      ++area;
      DialogScript s;
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        EXPECT_TRUE(test::grab(dd, "raidcalc_app_area.png"));
        AfxPostCommandToWnd(dd, cmOK, 0);
      });
      return s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
    }
    ++window;
    if (!windowscript) return cmCancel;
    return windowscript->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
};

class RaidCalcUi : public VolumesUi {
 protected:
  std::string imagename() const override { return "raidcalc"; }
  void SetUp() override {
    VolumesUi::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    devselect_dialogs selection;
    selection.selectdevice = diskdlg_selectdevice;
    selection.constructraid = raiddlg_construct;
    selection.newcalcparams = raidscan_newcalcparams;
    dev_setselectdialogs(selection);
    raiddialogrunner = CalcScripts::raiddialog;
    inputboxrunner = CalcScripts::boxes;
    scandialogrunner = CalcScripts::scan;
    CalcScripts::construct = CalcScripts::params = CalcScripts::area = CalcScripts::window = 0;
    CalcScripts::members.clear();
    const std::string folder = img.substr(0, img.rfind('/') + 1);
    for (uint32_t m = 0; m < kSetMembers; m++)
      CalcScripts::members.push_back(
          test::u16(folder + kSetName + "-m" + std::to_string(m) + ".img"));
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      raiddialogrunner = ExecuteDialog;
      CalcScripts::windowscript = nullptr;
      UNIT_RaidDlg_Clear();
    }
    VolumesUi::TearDown();
    if (!img.empty()) scanservices_install(false);
  }
  // The window row of the calculation's best layout ("Main Results", first shown), -1 when none.
  static int32_t toprow(devscan_info* c) {
    CriticalSectionLock guard(c->lock);
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      tdevscan_module* m = e.module >= 0 && e.module < kScanModulesMax ? c->modules[e.module] : nullptr;
      if (!m || m->kind != kScanModuleRaid || e.row < 0 || !m->vols.hasarea() || e.row >= m->vols.wincount)
        continue;
      if (m->vols.row(e.row)->state == kGroupMain) return i;
    }
    return -1;
  }
};

TEST_F(RaidCalcUi, ConstructCalculateOpenAndRecover) {
  ASSERT_EQ(app->layerlist.size(), 0u);
  DialogScript window;
  window
      .then([](TDialog* d) {
        // The whole set is calculated.
        EXPECT_TRUE(win(d)->raid);
        EXPECT_TRUE(test::pumpUntil([&] {
          win(d)->dlg_updateall(true);
          devscan_info* c = win(d)->ctx;
          return c && c->runstate.load() != kRunRunning && devscan_scancompleted(c) && toprow(c) >= 0;
        }, 600000)) << "sector " << (win(d)->ctx ? win(d)->ctx->sec : -1);
        // The finished scan can be started again.
        std::u16string start = loadstrW(kStrStart);
        std::erase(start, u'&');
        EXPECT_TRUE(test::pumpUntil([&] { return test::ButtonText(win(d)->startbutton->uiobj) == start; }, 30000))
            << "the button still reads something else";
      })
      .then([](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(devscan_israidscan(c));
        win(d)->dlg_updateall(true);
        EXPECT_TRUE(test::pumpUntil([&] { return win(d)->list->Range() > 0; }, 30000));
        EXPECT_TRUE(test::grab(d, "raidcalc_app_window.png"));
        const int32_t row = toprow(c);
        ASSERT_GE(row, 0);
        win(d)->list->FocusItem(row, true);
        win(d)->onVFocused();
        d->OnCommand(cmVolOpen, 0);  // "Open RAID"
      });
  CalcScripts::windowscript = &window;
  test::PartScript::act = [](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, 0);
    ASSERT_GE(row, 0) << "the NTFS volume at the set's first sector";
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    EXPECT_TRUE(test::grab(&d, "raidcalc_app_partitions.png"));
    d.OnCommand(cmPartOpen, 0);
  };
  // The file dialogs: the member images, then a log of its own for the save offer.
  test::FakeFileDialogs files;
  files.choices = {CalcScripts::members, {test::u16(dir.file("raidcalc.log"))}};
  command(cmConstructRaid);
  EXPECT_EQ(CalcScripts::construct, 1);
  EXPECT_EQ(CalcScripts::params, 1);

  // The calculation runs from a posted command; the found layout opens as a set of its own and
  // the volume on it from the "Partitions" dialog.
  ASSERT_TRUE(test::pumpUntil([&] {
    auto* m = app->curvolman;
    return m && panel(kPanelTree) && dev_israid(m->dev) && !(m->dev->raidstate & kRaidToCalculate);
  }, 900000)) << "windows " << CalcScripts::window << ", partitions " << test::PartScript::runs;
  EXPECT_EQ(CalcScripts::area, 1);
  EXPECT_EQ(CalcScripts::window, 1);
  EXPECT_FALSE(window.timedout);
  TVolServManager* m = app->curvolman;
  const raidparams& set = m->dev->params.raid;
  EXPECT_EQ(set.raidtype, kSetKind);
  EXPECT_EQ(uint64_t(set.stripe) * m->dev->sectorsize, kSetChunk);
  EXPECT_EQ(set.members.size(), size_t(kSetMembers));
  EXPECT_GT(set.configuration, 0);
  EXPECT_TRUE(test::SaveShot(app.get(), "raidcalc_app_volume"));

  // Every folder of the volume recovered; tsk_recover of the volume itself is the oracle.
  std::vector<std::string> folders;
  for (int32_t i = -1;; i++) {  // "small", then "data00", "data01" ...
    char name[16];
    if (i < 0) std::snprintf(name, sizeof name, "small");
    else std::snprintf(name, sizeof name, "data%02d", i);
    const int32_t sd = subdir(kDirFsRoot, test::u16(name));
    if (sd < 0) break;
    m->MarkFileByFId(FId{sd, kFIdDir}, kMarkSet);
    folders.push_back(std::string(name) + "/");
  }
  EXPECT_GT(folders.size(), 1u) << "the small files and at least one folder of data";
  ASSERT_FALSE(folders.empty());
  tfilepanel* list = panel(kPanelList);
  ASSERT_NE(list, nullptr);
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  const std::string tsk = dir.file("tsk");
  const std::string cmd = "tsk_recover -a '" + img + "' '" + tsk + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
  std::map<std::string, std::vector<uint8_t>> want;
  for (auto& [path, data] : test::filetree(tsk))
    for (const std::string& f : folders)
      if (path.rfind(f, 0) == 0) want[path] = data;
  ASSERT_GT(want.size(), 100u);
  EXPECT_EQ(test::filetree(dest), want);
}

}  // namespace
}  // namespace vorn
