// The dialogs a new user meets first, laid out with the real font metrics (not forced dialog
// units) in several fonts: every label's, button's and picture's content fits the rectangle it
// is drawn in. Each dialog is also left as a picture in the test output folder. The windows
// that hold a list are made larger: the list takes the room, the buttons keep to their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "devices/devraiddlg_ui.h"
#include "devices/devsecranges_ui.h"
#include "devices/devsmart_ui.h"
#include "devices/diskdlg_ui.h"
#include "fat/fatopen_ui.h"
#include "fat/fatsearch_ui.h"
#include "fat/fattables.h"
#include "foundation/dlgstr.h"
#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "ntfssearch/ntfsfrags_ui.h"
#include "ntfssearch/ntfssearch_ui.h"
#include "partitions/partview_ui.h"
#include "rawsearch/rawsigndlg_ui.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/fsfragsdlg_ui.h"
#include "sectortools/devprocs_dlg_ui.h"
#include "shell/vornmain_about.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_help.h"
#include "shell/vornmain_lang.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_uac.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/vorndata_fcatsdlg.h"
#include "uwforms/vorndata_images.h"
#include "uwforms/vorndata_menu.h"
#include "uwforms/vorndata_paths.h"
#include "volumes/recoui.h"
#include "volumes/recoui_ui.h"

namespace vorn {
namespace {

struct Font {
  const char16_t* family;
  int32_t points;
  const char* tag;
};
void PrintTo(const Font& f, std::ostream* os) { *os << f.tag; }

// What the runner saw of each box.
struct Seen {
  std::string name;
  std::vector<std::string> clipped;
  bool shot = false;
};
std::vector<Seen> g_seen;
std::string g_name;

int32_t LookingRunner(TUIEventTarget* owner, TDialog* dialog, void* record) {
  return test::ShowAndLook(
      owner, dialog, record,
      [](TDialog* d) {
        Seen s;
        s.name = g_name;
        s.clipped = test::ClippedTexts(d);
        // The cells of its lists (the disks of "Select Disk") fit their columns too.
        for (int32_t i = 0; i < d->ViewCount(); i++)
          if (auto* l = dynamic_cast<TListViewer*>(d->View(i)); l && l->uiobj)
            for (const std::string& c : test::ClippedCells(l)) s.clipped.push_back(c);
        s.shot = test::SaveShot(d, g_name);
        g_seen.push_back(s);
      },
      cmCancel);
}

int FailingSpawn(const TSpawnRequest&) { return kSpawnNotStarted; }

class DialogsFit : public ::testing::TestWithParam<Font> {
 protected:
  std::string cfgdir;
  void SetUp() override {
    // A configuration folder of each process's own: ctest runs the tests as parallel processes.
    cfgdir = test::outputDir() + "/dialogsfit_cfg_" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", cfgdir.c_str(), 1);
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    vorn_data_init();
    mainparams->notadmin = 1;
    dialogfont = GetParam().family;
    dialogfontsize = GetParam().points;
    InitFont();
    GUI_ForceMetrics(0, 0);  // the real font's units
    app = DORIDOda::New(u"VORN 3.6.0");
    ASSERT_NE(app, nullptr);
    GUI_UpdateMetrics(nullptr);
    inputboxrunner = LookingRunner;
    g_seen.clear();
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    SetSpawnRunner(nullptr);
    _SetSpawnRootCheckForTest(nullptr);
    _HelpResetForTest();
    app.reset();
    vorn_data_done();
    UNIT_vorndata_clear();
    dialogfont.clear();
    dialogfontsize = 0;
    InitFont();
    GUI_ForceMetrics(8, 18);
    std::error_code ec;
    std::filesystem::remove_all(cfgdir, ec);
  }
  // Runs show under the name and expects one box seen, with nothing clipped.
  void expectFits(const std::string& name, const std::function<void()>& show) {
    g_name = name + "_" + GetParam().tag;
    const size_t before = g_seen.size();
    show();
    ASSERT_EQ(g_seen.size(), before + 1) << name;
    const Seen& s = g_seen.back();
    EXPECT_TRUE(s.shot) << name;
    for (const std::string& c : s.clipped) ADD_FAILURE() << g_name << ": " << c;
  }
  std::unique_ptr<DORIDOda> app;
};

TEST_P(DialogsFit, FirstDialogsShowTheirWholeTexts) {
  expectFits("about", [&] {
    std::unique_ptr<TDialog> d = DlgAboutBuild();
    // The program's own icon, not the warning sign of the message boxes.
    auto* icon = dynamic_cast<TIconCtrl*>(d->lefticon);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->imageindex, kMsgImageApp);
    LookingRunner(app.get(), d.get(), nullptr);
  });
  expectFits("language", [&] {
    std::unique_ptr<TDialog> d = LangDialogBuild(LangDialogOrder());
    TLangDialogRecord rec;
    LookingRunner(app.get(), d.get(), &rec);
  });
  expectFits("help_message", [] {
    SetSpawnRunner(FailingSpawn);
    _Help(31);
  });
  expectFits("help_nobrowser", [] {
    // The build folder holds the help pages beside the program; no browser can be started.
    const std::string exe = test::outputDir() + "/../vorn";
    _SetAppPathForTest(std::u16string(exe.begin(), exe.end()).c_str());
    SetSpawnRunner(FailingSpawn);
    _Help(31);
    _SetAppPathForTest(nullptr);
  });
  expectFits("rights_question", [] {
    _SetSpawnRootCheckForTest([] { return false; });
    mainparams->notadmin = 0;
    EXPECT_FALSE(UAC_Continue());
  });
  expectFits("pkexec_failure", [] {
    SetSpawnRunner(FailingSpawn);
    UAC_Elevate();
  });
  expectFits("inputbox_number", [&] {
    int64_t value = 12345;
    _InputBox(app.get(), TextArg(u"Go to Sector"), TextArg(u"&Sector number (0 .. 976773167):"),
              nullptr, ifNumber, 20, 8, &value);
  });
  expectFits("inputbox_extra", [&] {
    char16_t buf[256] = u"/tmp/scan.log";
    char16_t* p = buf;
    _InputBoxExW(app.get(), 0, TextArg(u"Save the Scan Log"), TextArg(u"&File name:"),
                 TextArg(u"The log keeps every found volume, so that a later run can resume "
                         u"where this one stopped."),
                 TInputType(ifOpenFile), 255, int32_t(sizeof(p)), &p, 0);
  });
  expectFits("long_buttons", [&] {
    const char16_t* captions[] = {u"&Scans the volume again", u"&Keep what was found",
                                  u"Stop and &close the device", nullptr};
    MessageBoxEx(app.get(), TextArg(u"Scan"), TextArg(u"The scan found 3 volumes."), TMsgArg(),
                 TextArg(), kMsgYes | kMsgNo | kMsgCancel, TListStr::array(captions));
  });
  expectFits("option_request", [&] {
    uint32_t value = 0;
    DlgOptionRequest(app.get(), TextArg(u"Which volumes shall be recovered?"), TMsgArg(), 0,
                     TListStr::text(u"&All found volumes\t&Only the selected volume\t"
                                    u"Only volumes with a &file system"),
                     0, 0, &value);
  });
}

// The "Select Disk / Task" window (on the machine's own disks) and the summary of a recovery
// that passed over marked files, in real fonts.
int32_t DrivesRunner(TUIEventTarget* owner, TDialog* dialog, void* record) {
  return LookingRunner(owner, dialog, record);
}

TEST_P(DialogsFit, RecoveryWindowsShowTheirWholeTexts) {
  expectFits("select_disk", [&] {
    drivesdialogrunner = DrivesRunner;
    drivesdlg_lastservice = kServiceNone;  // a first run: the disks
    uint8_t task = 0;
    devinitparams out;
    EXPECT_FALSE(GetDeviceInitParams(app.get(), &task, out));
    drivesdialogrunner = ExecuteDialog;
    UNIT_DiskDlg_Clear();
  });
  expectFits("recovery_summary", [&] {
    uint32_t skips[6] = {0, 2, 0, 3, 7, 1};  // filters 0/3, categories 2/4, failures 0/1
    std::vector<recosummaryline> lines;
    char16_t headline[256];
    const FmtArgs count = FmtArgs().I(int64_t(8));
    DlgFormatStrW(headline, TextArg::id(2942), &count, 255);
    lines.push_back({u"", 0, headline});
    recosummary_exclusions(lines, skips, 0);
    lines.push_back({u"", 0, u"Documents/deldir/  " + DlgTextW(TextArg::id(2929))});
    lines.push_back({DlgTextW(TextArg::id(2925)), 40, u"19"});
    lines.push_back({DlgTextW(TextArg::id(2926)), 40, u"5 242 880 5.24 MB"});
    trecoui ui;
    ui.summarybox(app.get(), 1, lines);
  });
}

// The Copy Sectors dialog as it first opens (no device), in real fonts.
TEST_P(DialogsFit, CopySectorsShowsItsWholeTexts) {
  copydialogrunner = LookingRunner;
  expectFits("copy_sectors", [&] {
    EXPECT_FALSE(CopySectors(app.get(), nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0));
  });
  copydialogrunner = ExecuteDialog;
}

// The dialogs of opening a FAT volume with parameters: the parameters and the FAT tables.
TEST_P(DialogsFit, FatVolumeDialogsShowTheirWholeTexts) {
  fat_initparams p;
  p.fattype = kFat32;
  p.bps = 512;
  p.spc = 8;
  p.reserved = 32;
  p.nfats = 2;
  p.spf = 15000;
  p.rootcluster = 2;
  p.totalsectors = 16777216;
  p.volstart = 1048576;
  p.firstdatasector = 30032;
  p.fatchoice = kFatUseTest;
  expectFits("fat_open_volume", [&] { EXPECT_FALSE(fat_initparams_dlg(app.get(), p, 512)); });
  fat_tablesdlg d;
  d.fatsize = 7680000;
  d.copies = 2;
  d.results[0].words[kFtGood] = 7000000;
  d.results[0].words[kFtBad] = 4096;
  d.results[0].words[kFtEmpty] = 675904;
  d.results[0].words[kFtRunStart] = 0;
  d.results[0].words[kFtRunEnd] = 7004096;
  d.results[0].words[kFtRunBad] = 4096;
  d.results[1] = d.results[0];
  d.results[1].words[kFtBad] = 0;
  d.choice = 1;
  d.checkenabled = true;
  expectFits("fat_tables", [&] { EXPECT_FALSE(fat_fattables_dlg(app.get(), d)); });
  EXPECT_EQ(fat_copyline(0, d.results[0], d.fatsize),
            u"FAT1: 0-7004096: 99% OK; 91% OK, 0% bad, 8% empty, 1% unknown");
}

// The windows that hold a list, made 160 by 120 pixels larger: their (largest) list grows by
// as much; every button keeps its size, its distance to the left or the right edge (a button
// beside the list to the right one), to the bottom edge when it was below the list, else to
// the top; it stays off the list and the other buttons, inside the window, a margin above its
// bottom edge; every text and cell still fits.
struct GrowingWindow {
  const char* name;
  std::function<std::unique_ptr<TDialog>()> make;
};

TEST_P(DialogsFit, ListWindowsGiveTheirListTheRoomOfALargerWindow) {
  TFCatItems cats;
  for (int32_t i = 0; i < 6; i++) cats.add(0, TextArg::id(1690), -1, i % 2 == 0);
  uint32_t restart = 0;
  const GrowingWindow windows[] = {
      {"grow_partitions", [] { return std::make_unique<TPartitionsDlg>(true); }},
      {"grow_partitions_select", [] { return std::make_unique<TPartitionsDlg>(false); }},
      {"grow_select_disk", [] { return std::make_unique<tdrivesdialog>(); }},
      {"grow_raid", [] { return std::make_unique<traiddialog>(); }},
      {"grow_smart", [] { return std::make_unique<tdevsmartdlg>(); }},
      {"grow_sector_ranges", [] { return std::make_unique<trangesdialog>(); }},
      {"grow_full_scan", [] { return std::make_unique<TDetectVolumeDlg>(false); }},
      {"grow_ntfs_search", [] { return std::make_unique<TNTFSDetectVolumeDlg>(); }},
      {"grow_fat_search", [] { return std::make_unique<tSearchFATDlg>(); }},
      {"grow_fs_fragments", [] { return std::make_unique<fsfragsdialog>(nullptr); }},
      {"grow_mft_fragments", [] { return std::make_unique<TMftsecrunsDialog>(); }},
      {"grow_signatures", [&] { return std::make_unique<tfilesignsdlg>(&restart); }},
      {"grow_file_categories", [&] { return std::make_unique<TDlgFCats>(cats, true, false); }},
  };
  constexpr int kWider = 160, kTaller = 120;
  for (const GrowingWindow& g : windows) {
    SCOPED_TRACE(g.name);
    std::unique_ptr<TDialog> d = g.make();
    ASSERT_NE(d, nullptr);
    bool looked = false;
    test::ShowAndLook(app.get(), d.get(), nullptr, [&](TDialog* dd) {
      using test::BoxOf;
      using test::ControlBox;
      // The largest list, and the buttons.
      TView* list = nullptr;
      std::vector<TView*> buttons;
      for (int32_t i = 0; i < dd->ViewCount(); i++) {
        TView* v = dd->View(i);
        if (!v->uiobj) continue;
        if (dynamic_cast<TButtonCtrl*>(v)) buttons.push_back(v);
        const ControlBox b = BoxOf(v->uiobj);
        if (dynamic_cast<TListViewer*>(v) &&
            (!list || int64_t(b.width) * b.height >
                          int64_t(BoxOf(list->uiobj).width) * BoxOf(list->uiobj).height))
          list = v;
      }
      ASSERT_NE(list, nullptr);
      ASSERT_FALSE(buttons.empty());
      const ControlBox f0 = BoxOf(dd->uiobj), l0 = BoxOf(list->uiobj);
      std::vector<ControlBox> b0;
      for (TView* b : buttons) b0.push_back(BoxOf(b->uiobj));
      test::ResizeBy(dd->uiobj, kWider, kTaller);
      EXPECT_TRUE(test::pumpUntil([&] { return BoxOf(list->uiobj).width != l0.width; }, 3000));
      test::pumpFor(30);
      const ControlBox f1 = BoxOf(dd->uiobj), l1 = BoxOf(list->uiobj);
      ASSERT_EQ(f1.width, f0.width + kWider);
      ASSERT_EQ(f1.height, f0.height + kTaller);
      EXPECT_EQ(l1.width, l0.width + kWider);
      EXPECT_EQ(l1.height, l0.height + kTaller);
      const int margin = std::max(2, uilineheight / 4);
      for (size_t i = 0; i < buttons.size(); i++) {
        const ControlBox& a = b0[i];
        const ControlBox b = BoxOf(buttons[i]->uiobj);
        const std::string which = "button " + std::to_string(i);
        EXPECT_EQ(b.width, a.width) << which;
        EXPECT_EQ(b.height, a.height) << which;
        const bool keptright = f1.width - (b.left + b.width) == f0.width - (a.left + a.width);
        if (a.left >= l0.left + l0.width) {
          EXPECT_TRUE(keptright) << which;
        } else {
          EXPECT_TRUE(keptright || b.left == a.left) << which << " moved from " << a.left << " to " << b.left;
        }
        if (a.top >= l0.top + l0.height)
          EXPECT_EQ(f1.height - (b.top + b.height), f0.height - (a.top + a.height)) << which;
        else
          EXPECT_EQ(b.top, a.top) << which;
        for (const auto& [box, form] : {std::pair{a, f0}, std::pair{b, f1}}) {
          EXPECT_GE(box.left, 0) << which;
          EXPECT_LE(box.left + box.width, form.width) << which;
          EXPECT_LE(box.top + box.height, form.height - margin) << which << " touches the bottom edge";
        }
        const bool apart = b.left >= l1.left + l1.width || b.left + b.width <= l1.left ||
                           b.top >= l1.top + l1.height || b.top + b.height <= l1.top;
        EXPECT_TRUE(apart) << which << " lies over the list";
        for (size_t j = 0; j < buttons.size(); j++) {
          if (j == i) continue;
          const ControlBox d1 = BoxOf(buttons[j]->uiobj);
          const bool clear = b.left >= d1.left + d1.width || b.left + b.width <= d1.left ||
                             b.top >= d1.top + d1.height || b.top + b.height <= d1.top;
          EXPECT_TRUE(clear) << which << " lies over button " << j;
        }
      }
      for (const std::string& c : test::ClippedTexts(dd)) ADD_FAILURE() << c;
      for (int32_t i = 0; i < dd->ViewCount(); i++)
        if (auto* l = dynamic_cast<TListViewer*>(dd->View(i)); l && l->uiobj)
          for (const std::string& c : test::ClippedCells(l)) ADD_FAILURE() << c;
      EXPECT_TRUE(test::SaveShot(dd, std::string(g.name) + "_" + GetParam().tag));
      looked = true;
    }, cmCancel);
    EXPECT_TRUE(looked);
  }
}

INSTANTIATE_TEST_SUITE_P(Fonts, DialogsFit,
                         ::testing::Values(Font{u"DejaVu Sans", 9, "sans9"},
                                           Font{u"DejaVu Sans", 10, "sans10"},
                                           Font{u"DejaVu Sans", 13, "sans13"},
                                           Font{u"DejaVu Serif", 11, "serif11"}),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace vorn
