// A journaled HFS+ volume found by the device scan, in the application on real widgets
// (offscreen): a disk without partition table holding it at sector 2,051 (tests/fixtures/
// hfsscan.sh, hfsscan-jnl.img; its ".journal" keeps a copy of a catalog leaf of "many").
// "Full Scan" with HFS+ alone lists the volume in "Main Results" with its grades and sizes, the
// FS Fragments view shows its catalog node runs, the volume opens from the scan window and is
// rebuilt; the rebuild asked for again shows its dialog; the journal's records are listed with
// "[J]"; "many" is recovered and its files hash as the generator's manifest says, every file
// fls lists there among them. Each picture is checked for clipped text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../scan/scandriver.h"
#include "../support/testcmd.h"
#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/devscanmod.h"
#include "scan/fsfragsdlg_ui.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_start.h"
#include "sha256.h"
#include "ui_textfit.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsdrv_ui.h"
#include "unixfs/hfsscan.h"
#include "unixfs/hfsvolman.h"
#include "scan_ui_support.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

using test::DialogScript;

constexpr int32_t kHfsKind = kScanModuleHfs;

// hfsscan-jnl.tsv: the volume's start, the journal's items of "many" and the files' hashes.
struct jnlspec {
  int64_t start = -1;
  int32_t records = 0;
  std::map<std::string, std::string> sha;  // path in the volume -> SHA-256
};

std::string g_clipped;

class HfsScanUi : public test::VolumesUiBase {
 protected:
  std::string out() { return test::outputDir() + "/hfsscanimages"; }
  std::string diskimage(std::string& why) override {
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/hfsscan.sh' '" + out() +
                            "' >'" + out() + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0 || !std::ifstream(out() + "/hfsscan-jnl.img").good()) {
      why = "hfsscan.sh failed or a tool is missing (see " + out() + ".log)";
      return "";
    }
    return out() + "/hfsscan-jnl.img";
  }
  void installdrivers() override {
    drivers.push_back(thfsdrv::Init());
    fsdrivers[kFsHfs - 1] = drivers.back().get();
    hfs_ui_install();
  }
  void SetUp() override {
    test::VolumesUiBase::SetUp();
    if (img.empty()) return;
    scanservices_install(true);
    hfsscan_register();
    scandialogrunner = test::ScanScripts::run;
    test::ScanScripts::reset(1u << kHfsKind);
    g_clipped.clear();
  }
  void TearDown() override {
    if (!img.empty()) {
      scandialogrunner = ExecuteDialog;
      test::ScanScripts::window = nullptr;
    }
    test::VolumesUiBase::TearDown();
    hfsscan_unregister();
    scanservices_install(false);
  }
  jnlspec spec() {
    jnlspec s;
    std::ifstream in(out() + "/hfsscan-jnl.tsv");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
      if (f.size() == 2 && f[0] == "start") s.start = std::stoll(f[1]);
      else if (f.size() == 2 && f[0] == "jnlrecords") s.records = std::stoi(f[1]);
      else if (f.size() == 4) s.sha[f[0]] = f[3];
    }
    return s;
  }
  test::blockbytes bb{65536};
  static TDetectVolumeDlg* win(TDialog* d) { return test::scanwindow(d); }
};

// A dialog shown without its modal loop: pictured, its clipped texts kept, accepted.
int32_t lookandaccept(TUIEventTarget* owner, TDialog* d, void* record) {
  return test::ShowAndLook(
      owner, d, record,
      [](TDialog* dlg) {
        test::SaveShot(dlg, "hfs_scan_reconstruct_dialog");
        for (const std::string& c : test::ClippedTexts(dlg)) g_clipped += c + "\n";
      },
      cmOK);
}

TEST_F(HfsScanUi, FullScanOpensRebuildsListsJournalRecordsAndRecovers) {
  const jnlspec s = spec();
  ASSERT_GT(s.start, 0);
  ASSERT_GT(s.records, 0);
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  DialogScript window;
  window.then([&](TDialog* d) {
    devscan_info* c = win(d)->ctx;
    EXPECT_TRUE(test::pumpUntil([&] {
      win(d)->dlg_updateall(true);
      return c->runstate.load() != kRunRunning &&
             test::foundrow(c, kHfsKind, s.start, kGroupMain) >= 0;
    }, 300000));
  })
      .then([&](TDialog* d) {
        devscan_info* c = win(d)->ctx;
        win(d)->dlg_updateall(true);
        EXPECT_TRUE(test::pumpUntil([&] { return win(d)->list->Range() > 0; }, 30000));
        const int32_t row = test::foundrow(c, kHfsKind, s.start, kGroupMain);
        ASSERT_GE(row, 0);
        // Both headers and the catalog valid; 4 KiB blocks and catalog nodes.
        tdevscan_module* m = devscan_getmodule(c, kHfsKind);
        ASSERT_NE(m, nullptr);
        const foundvolume* v = test::foundat(c, row);
        ASSERT_NE(v, nullptr);
        char16_t text[32];
        m->GetText(*v, 8, text, 32);
        EXPECT_EQ(std::u16string(text), u"B+C+F+");
        m->GetText(*v, 9, text, 32);
        EXPECT_EQ(std::u16string(text), u"4K:4K");
        win(d)->list->FocusItem(row, true);
        win(d)->onVFocused();
        test::pumpFor(30);
        EXPECT_TRUE(test::grab(d, "hfs_scan_window.png"));
        for (const std::string& t : test::ClippedTexts(d)) ADD_FAILURE() << t;

        // The FS Fragments view of the module's node runs, as "All FS Fragments..." asks for
        // it: the module accepts, and the view lists the runs.
        fsblkrequest req;
        const int64_t values[4] = {0, 0, -1, 0};
        ASSERT_TRUE(m->onclustypdlg(-1, values, req));
        fsblkarr arr;
        clustyps_getfsblks(arr, req, 0, nullptr, true, 0);
        EXPECT_GT(arr.rowcount(), 0);
        if (!m->fsdialog) m->fsdialog.attach(std::make_unique<fsfragsdialog>(m));
        test::ShowAndLook(d, m->fsdialog.get(), &arr, [](TDialog* f) {
          EXPECT_TRUE(test::SaveShot(f, "hfs_scan_fragments"));
          for (const std::string& t : test::ClippedTexts(f)) ADD_FAILURE() << t;
        }, cmCancel);
        std::vector<fsblkrow>().swap(arr.rows);
        d->OnCommand(cmVolOpen, 0);
      });
  test::ScanScripts::window = &window;
  test::FakeFileDialogs files;
  files.choices = {{test::u16(dir.file("hfsscan.log"))}};
  command(cmFullScan);
  EXPECT_EQ(test::ScanScripts::arearuns, 1);
  EXPECT_EQ(test::ScanScripts::windowruns, 1);
  EXPECT_FALSE(window.timedout);

  // The volume opens at the found start and is rebuilt without a question.
  auto rebuilt = [&] {
    auto* hm = dynamic_cast<thfsvolumemanager*>(app->curvolman);
    return hm && !hm->processing() && hm->dircount() > kDirFsRoot + 3 && panel(kPanelTree);
  };
  ASSERT_TRUE(test::pumpUntil(rebuilt, 60000));
  auto* hm = dynamic_cast<thfsvolumemanager*>(app->curvolman);
  ASSERT_NE(hm, nullptr);
  EXPECT_EQ(hm->vol()->params.volstart, s.start);

  // Asked for again, the rebuild shows its dialog.
  inputboxrunner = lookandaccept;
  command(kCmdReconstruct);
  test::pumpFor(100);
  ASSERT_TRUE(test::pumpUntil(rebuilt, 60000));
  inputboxrunner = test::Boxes::run;
  EXPECT_EQ(g_clipped, "");

  // "many" lists the journal's file and folder records with "[J]" beside its own items.
  const int32_t many = subdir(kDirFsRoot, u"many");
  ASSERT_GE(many, 0);
  tfilepanel* list = panel(kPanelList);
  ASSERT_NE(list, nullptr);
  list->OpenListOnFile(FId{many, kFIdDir});
  ASSERT_TRUE(test::pumpUntil([&] { return names(list).size() >= 300; }, 30000));
  int32_t journal = 0;
  for (const std::u16string& n : names(list)) journal += n.find(u"[J]") != std::u16string::npos;
  EXPECT_EQ(journal, s.records);
  EXPECT_TRUE(test::SaveShot(app.get(), "hfs_scan_journal_tree"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  // "many" recovered: its files as the manifest says, every file fls lists there among them.
  hm->MarkFileByFId(FId{many, kFIdDir}, kMarkSet);
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarked(list, dest));
  std::map<std::string, std::string> got;
  for (auto& [path, data] : test::filetree(dest)) {
    test::sha256 h;
    h.update(data.data(), data.size());
    got[path] = h.hex();
  }
  std::set<std::string> listed;
  for (const std::string& line : test::lines(test::capture(
           "fls -r -p -f hfs -o " + std::to_string(s.start / 512) + " " + test::quote(img))))
    if (line.rfind("r/r ", 0) == 0 && line.find("\tmany/") != std::string::npos)
      listed.insert(line.substr(line.find('\t') + 1));
  ASSERT_GT(listed.size(), 300u);
  for (const std::string& path : listed) {
    ASSERT_TRUE(got.count(path)) << path;
    ASSERT_TRUE(s.sha.count(path)) << path;
    EXPECT_EQ(got[path], s.sha.at(path)) << path;
  }
}

}  // namespace
}  // namespace vorn
