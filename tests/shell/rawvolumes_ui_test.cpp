// The raw search's results in the application on real widgets (offscreen): the carving image of
// tests/fixtures/carve.sh is opened, scanned for signatures (the scan window's part done by the
// engine's loop over the device the application opened), the raw pseudo volume opens with the
// type folders of "[$Raw Files by Signatures]", "Graphics" is marked and recovered, and the files
// are compared with the image's manifest. Pictures of the panels go to the test output folder and
// are checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devtitle.h"
#include "dlgtest_support.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawsigndlg_ui.h"
#include "scan/devscan.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_vollist.h"
#include "scan/devscan_req.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/devscanmod.h"
#include "scan/devscan_ui.h"
#include "scan/devscpar.h"
#include "scan/scanarea_ui.h"
#include "ui_drive.h"
#include "ui_textfit.h"
#include "sha256.h"
#include "shell/vornmain_start.h"
#include "uwforms/inputs_box.h"
#include "volumes/trawvolume.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kStrStart = 1919;  // "&Start" of the scan window
using test::Boxes;
using test::DialogScript;
using test::filetree;

constexpr int kImageMib = 64;

struct carvedfile {
  int64_t offset = 0, length = 0;
  std::string sha, kind, name;
  int32_t type = 0;
};

// The scan window: a raw-only scan of the whole device run to completion on this thread, then
// the signature search chosen.
class RawScanWindow : public devscan_services {
 public:
  devscan_info* devscan_dlg(TUIObjectCtrl*, device* dev, uint32_t, int64_t, int64_t, uint32_t,
                            bool, const char16_t*) override {
    runs++;
    if (!dev || !devscan_prepare_device(dev, 1u << kScanModuleRaw)) return nullptr;
    devscan_info* ctx = dev->devscan.get();
    newscanparams rec;
    rec.first = 0;
    rec.last = get_device_size(dev) / 512 - 1;
    rec.mask = 1u << kScanModuleRaw;
    rec.linear = 1;
    rec.restart = 1;
    devscan_setparams(ctx, rec);
    devscan_runner runner;
    runner.ctx = ctx;
    if (!devscan_runstart(runner)) return nullptr;
    ctx->runstate = kRunRunning;
    while (ctx->runstate == kRunRunning && !ctx->abortreq) devscan_scanLoop(ctx);
    devscan_runstop(runner);
    made = ctx;
    return ctx;
  }
  bool choice(devscan_info* ctx, devscan_choice& out) override {
    if (ctx != made) return false;
    out = devscan_choice{};
    out.modindex = 0;
    out.modcount = 1;
    out.kind = kScanModuleRaw;
    return true;
  }
  int runs = 0;
  devscan_info* made = nullptr;
};

class RawVolumesUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string out = test::outputDir();
    const std::string base = out + "/carve-" + std::to_string(kImageMib);
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/carve.sh' '" + out +
                            "' " + std::to_string(kImageMib) + " >'" + base + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "carve.sh failed or a sample tool is missing (see " + base + ".log)";
      return "";
    }
    std::ifstream in(base + ".tsv");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      carvedfile c;
      f >> c.offset >> c.length >> c.sha >> c.type >> c.kind >> c.name;
      carved.push_back(c);
    }
    return base + ".img";
  }
  void installdrivers() override { scanservices_install(true); }
  void TearDown() override {
    VolumesUiBase::TearDown();
    scanservices_install(false);
  }
  // The image opened, scanned for signatures by the scan window and opened as the raw volume.
  void scanraw() {
    ASSERT_TRUE(openimage());
    test::pumpFor(50);
    device* dev = dev_fromid(app->layerlist[0].layer->devid);
    ASSERT_NE(dev, nullptr);
    RawScanWindow window;
    devscan_services* previous = devscanservices_install(&window);
    EXPECT_TRUE(app->DevScanDlg(dev, 1u << kScanModuleRaw, 0, -1, 0, nullptr));
    devscanservices_install(previous);
    ASSERT_EQ(window.runs, 1);
    ASSERT_NE(dynamic_cast<trawvolume*>(app->curvolman), nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) && panel(kPanelList); }, 20000));
  }
  // "Graphics" of the open raw volume marked and recovered: each picture of the manifest comes
  // back whole at the head of a recovered file; where the scan knew its end (zero slack, a
  // header size, the next file right after it) exactly.
  void recovergraphics(const std::string& into) {
    TVolServManager& m = *app->curvolman;
    const int32_t graphics = subdir(kDirRaw, u"Graphics");
    ASSERT_GE(graphics, 0);
    tfilepanel* list = panel(kPanelList);
    ASSERT_NE(list, nullptr);
    m.MarkFileByFId(FId{graphics, kFIdDir}, kMarkSet);
    const std::string dest = dir.file(into) + "/";
    ASSERT_TRUE(recovermarkedfrom(list, kDirRaw, dest)) << reco.shown << " " << Boxes::titles.size();
    const auto got = filetree(dest);
    ASSERT_FALSE(got.empty());
    const std::set<int32_t> pictures = {13, 18, 20, 30, 34, 80};
    const int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int checked = 0;
    for (const carvedfile& c : carved) {
      if (!pictures.count(c.type)) continue;
      SCOPED_TRACE(c.name + " " + c.kind);
      std::vector<uint8_t> want(size_t(c.length));
      ASSERT_EQ(::pread(fd, want.data(), want.size(), c.offset), ssize_t(want.size()));
      bool whole = false, equal = false;
      for (const auto& [path, data] : got) {
        if (data.size() < want.size() || !std::equal(want.begin(), want.end(), data.begin()))
          continue;
        whole = true;
        equal = equal || data.size() == want.size();
      }
      EXPECT_TRUE(whole);
      if (c.kind == "slack" || c.name == "pic.bmp") {
        EXPECT_TRUE(equal);
      }
      checked++;
    }
    ::close(fd);
    EXPECT_GE(checked, 8);
  }
  std::vector<carvedfile> carved;
};

TEST_F(RawVolumesUi, ScannedFilesOpenAsTheRawVolumeAndGraphicsRecoverWhole) {
  scanraw();
  if (HasFatalFailure()) return;
  TVolServManager& m = *app->curvolman;
  EXPECT_EQ(std::u16string(m.volname), u"[$Raw Files by Signatures]");

  // The group folders under "$Raw", the types inside them.
  const int32_t graphics = subdir(kDirRaw, u"Graphics");
  ASSERT_GE(graphics, 0);
  EXPECT_GE(subdir(graphics, u"png"), 0);
  EXPECT_GE(subdir(graphics, u"jpeg"), 0);
  tfilepanel* list = panel(kPanelList);
  list->OpenListOnFile(FId{subdir(graphics, u"png"), kFIdDir});
  test::pumpFor(100);
  EXPECT_FALSE(names(list).empty());
  EXPECT_TRUE(test::SaveShot(app.get(), "raw_volumes_panels"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  recovergraphics("restored");
}

// Every found file of the formats whose structure gives their end, recovered from the raw volume:
// each comes back once, exactly its bytes (random bytes, zeros or the next file after it), named
// "f<sector>." with its type's extension.
TEST_F(RawVolumesUi, FilesWithAKnownEndAreWrittenOnceExactlyWithTheirExtension) {
  scanraw();
  if (HasFatalFailure()) return;
  TVolServManager& m = *app->curvolman;
  for (const char16_t* g : {u"Graphics", u"Media", u"Documents", u"Archives", u"Executable"}) {
    const int32_t d = subdir(kDirRaw, g);
    ASSERT_GE(d, 0);
    m.MarkFileByFId(FId{d, kFIdDir}, kMarkSet);
  }
  const std::string dest = dir.file("all") + "/";
  ASSERT_TRUE(recovermarkedfrom(panel(kPanelList), kDirRaw, dest));
  // Finds inside other found files (frames of a walked MPEG stream) are not written: the
  // summary says how many the recovered type folders left out.
  const std::set<int32_t> groups = {subdir(kDirRaw, u"Graphics"), subdir(kDirRaw, u"Media"),
                                    subdir(kDirRaw, u"Documents"), subdir(kDirRaw, u"Archives"),
                                    subdir(kDirRaw, u"Executable")};
  int32_t leftout = 0;
  for (const int32_t f : m.rawfolders) {
    int32_t parent;
    {
      treelock lock(&m);
      parent = m.dirs[size_t(f)].parent;
    }
    if (groups.count(parent)) leftout += m.RawLeftOut(f);
  }
  std::u16string summary;
  for (const std::u16string& t : Boxes::titles)
    if (t.find(u"Total files recovered:") != std::u16string::npos) summary = t;
  ASSERT_FALSE(summary.empty()) << "the summary box was shown";
  const size_t said = summary.find(u"Found files left out as parts of other found files:");
  EXPECT_EQ(said != std::u16string::npos, leftout > 0) << leftout;
  if (leftout > 0 && said != std::u16string::npos) {
    const std::string n = std::to_string(leftout);
    EXPECT_NE(summary.find(std::u16string(n.begin(), n.end()), said), std::u16string::npos);
  }
  // The recovered files by their name's stem ("f<sector>").
  std::multimap<std::string, std::pair<std::string, std::vector<uint8_t>>> bystem;
  for (auto& [path, data] : filetree(dest)) {
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.find('.');
    bystem.emplace(name.substr(0, dot), std::make_pair(dot == std::string::npos ? "" : name.substr(dot + 1), data));
  }
  const std::map<int32_t, std::string> ext = {
      {13, "png"}, {18, "jpeg"}, {102, "jpeg"}, {20, "gif"}, {14, "pdf"}, {19, "wav"}, {27, "avi"},
      {26, "mp3"}, {103, "mp3"}, {65, "zip"}, {64, "jar"}, {84, "docx"}, {85, "pptx"},
      {86, "xlsx"}, {48, "odt"}, {52, "odp"}, {54, "ods"}, {80, "bmp"}};
  int checked = 0;
  for (const carvedfile& c : carved) {
    const auto e = ext.find(c.type);
    if (e == ext.end() || c.kind == "frag") continue;
    SCOPED_TRACE(c.name + " " + c.kind + " at " + std::to_string(c.offset));
    const std::string stem = "f" + std::to_string(c.offset / 512);
    EXPECT_EQ(bystem.count(stem), 1u) << "written once";
    for (auto [it, end] = bystem.equal_range(stem); it != end; ++it) {
      EXPECT_EQ(it->second.first, e->second);
      const std::vector<uint8_t>& data = it->second.second;
      test::sha256 h;
      h.update(data.data(), data.size());
      EXPECT_EQ(int64_t(data.size()), c.length);
      EXPECT_EQ(h.hex(), c.sha);
    }
    checked++;
  }
  EXPECT_GE(checked, 20);
}

// "Full Scan" with the raw search alone, through the scan area dialog and the scan window: the
// window scans the carving image to its end and lists "File Types by Signatures" with counts;
// the "jpeg" row opens "[$Raw Files by Signatures]", whose "Graphics" recover whole.
struct FullScanScripts {
  static inline int arearuns = 0, windowruns = 0;
  // The area dialog's act before it closes: the command it closes with (OK when none).
  static inline std::function<int32_t(TDialog*)> area;
  static inline std::function<void(tfilesignsdlg&)> signatures;  // then OK
  static inline std::u16string open = u"jpeg";         // the row the window opens
  static inline bool listed = false, timedout = false;
  static inline std::string shot;
  // The raw module alone, scanned linearly.
  static void rawonly(TDialog* d) {
    auto* a = static_cast<tscanarea_dlg*>(d);
    for (int32_t k = 0; k < a->modulecount; k++)
      if (a->modules[k]) a->modules[k]->setlvalue(k == kScanModuleRaw ? 1 : 0);
    if (a->jumping) a->jumping->setlvalue(0);
  }
  static int32_t headerrow(devscan_info* c) {
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      if (e.module >= 0 && e.row < 0 && c->modules[e.module] &&
          c->modules[e.module]->kind == kScanModuleRaw)
        return i;
    }
    return -1;
  }
  static int32_t rowtitled(devscan_info* c, const std::u16string& title) {
    for (int32_t i = 0; i < c->displaycount; i++) {
      const devscan_displayentry& e = c->display[size_t(i)];
      if (e.module < 0 || e.row < 0 || !c->modules[e.module] ||
          c->modules[e.module]->kind != kScanModuleRaw)
        continue;
      char16_t t[64] = {};
      const int n = c->modules[e.module]->GetVTitle(e.row, t, true, 63);
      if (std::u16string(t, size_t(std::clamp(n, 0, 63))) == title) return i;
    }
    return -1;
  }
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    DialogScript s;
    if (dynamic_cast<tscanarea_dlg*>(d)) {
      ++arearuns;
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        rawonly(dd);
        AfxPostCommandToWnd(dd, area ? area(dd) : cmOK, 0);
      });
      const int32_t r = s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
      timedout = timedout || s.timedout;
      return r;
    }
    if (auto* sd = dynamic_cast<tfilesignsdlg*>(d)) {
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        if (signatures) signatures(static_cast<tfilesignsdlg&>(*dd));
        AfxPostCommandToWnd(dd, cmOK, 0);
      });
      (void)sd;
      const int32_t r = s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
      timedout = timedout || s.timedout;
      return r;
    }
    ++windowruns;
    // A real scan outlasts the script's patience: wait for its end and the list here.
    s.then([](TDialog* dd) {
      auto* w = static_cast<TDetectVolumeDlg*>(dd);
      EXPECT_TRUE(test::pumpUntil([&] {
        devscan_info* c = w->ctx;
        return c && devscan_isinactive(c) && devscan_scancompleted(c);
      }, 180000)) << "the scan ends";
      // The finished scan can be started again.
      std::u16string start = loadstrW(kStrStart);
      std::erase(start, u'&');
      EXPECT_TRUE(test::pumpUntil([&] { return test::ButtonText(w->startbutton->uiobj) == start; }, 30000))
          << "the start button reads \"Start\"";
      w->dlg_updateall(true);
      // "File Types by Signatures" with its count, opened.
      const int32_t header = headerrow(w->ctx);
      ASSERT_GE(header, 0);
      char16_t text[128] = {};
      w->list->GetSZText(header, 0, text, 127);
      EXPECT_NE(std::u16string(text).find(u"File Types by Signatures"), std::u16string::npos)
          << std::string(text, text + std::char_traits<char16_t>::length(text));
      if (rowtitled(w->ctx, open) < 0) w->list->OnExpandGroupHeader(header, true, 0);
      EXPECT_TRUE(test::pumpUntil([&] {
        return w->list && w->list->Range() > 0 && rowtitled(w->ctx, open) >= 0;
      }, 30000)) << "the row listed";
    })
        .then([](TDialog* dd) {
          auto* w = static_cast<TDetectVolumeDlg*>(dd);
          const int32_t row = rowtitled(w->ctx, open);
          listed = row >= 0;
          if (!listed) {
            dd->EndModal(cmCancel);
            return;
          }
          if (!shot.empty()) {
            w->list->FocusItem(row, true);
            test::pumpUntil([&] { return w->list->focuseditem == row; }, 5000);
            EXPECT_TRUE(test::SaveShot(dd, shot.c_str()));
            for (const std::string& c : test::ClippedTexts(dd)) ADD_FAILURE() << c;
            for (const std::string& c : test::ClippedCells(w->list)) ADD_FAILURE() << c;
            // A type's row: its count under Files, no place under Start LBA.
            char16_t files[64] = {}, start[64] = {};
            vollist_gettext(w->ctx, row, 2, files, 63);
            vollist_gettext(w->ctx, row, 6, start, 63);
            EXPECT_NE(files[0], 0);
            EXPECT_EQ(start[0], 0);
          }
          w->list->FocusItem(row, true);
          w->onVFocused();
          dd->OnCommand(cmScanOpenRaw, 0);
        });
    const int32_t r = s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
    timedout = timedout || s.timedout;
    return r;
  }
  static void reset() {
    arearuns = windowruns = 0;
    area = nullptr;
    signatures = nullptr;
    open = u"jpeg";
    listed = timedout = false;
    shot.clear();
  }
};

TEST_F(RawVolumesUi, FullScanListsTheTypesAndTheJpegRowOpensTheRawVolume) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  FullScanScripts::reset();
  FullScanScripts::shot = "raw_scan_window";
  scandialogrunner = FullScanScripts::run;
  Boxes::answer = cmNo;  // the scan log is not saved
  command(cmFullScan);
  Boxes::answer = cmYes;
  scandialogrunner = ExecuteDialog;
  EXPECT_FALSE(FullScanScripts::timedout);
  EXPECT_EQ(FullScanScripts::arearuns, 1);
  EXPECT_EQ(FullScanScripts::windowruns, 1);
  EXPECT_TRUE(FullScanScripts::listed) << "the jpeg row";
  ASSERT_NE(dynamic_cast<trawvolume*>(app->curvolman), nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) && panel(kPanelList); }, 30000));
  EXPECT_EQ(std::u16string(app->curvolman->volname), u"[$Raw Files by Signatures]");
  recovergraphics("fullscan");
}

// The boxes of the type editor and of "Auto detect...": the editor gets the extension "sqlite"
// and asks for detection, the directory box the sample folder, the editor then takes the
// signature it shows; every other box (the sample count's "Detect", the restart question) Yes.
struct UserTypeBoxes {
  static inline std::u16string folder, signature;
  static inline int editors = 0, dirboxes = 0, restarts = 0, others = 0;
  static void text(void* record, size_t at, const std::u16string& v) {
    char16_t* p;
    std::memcpy(&p, static_cast<uint8_t*>(record) + at, sizeof p);
    std::copy(v.begin(), v.end(), p);
    p[v.size()] = 0;
  }
  static std::u16string get(void* record, size_t at) {
    char16_t* p;
    std::memcpy(&p, static_cast<uint8_t*>(record) + at, sizeof p);
    return p;
  }
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    std::u16string texts;
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) texts += t->text + u" | ";
    if (texts.rfind(u"Title/Group:", 0) == 0) {  // the editor: title, group, extensions, ...
      if (editors++ == 0) {
        text(record, 16, u"sqlite");
        return 1031;  // "Auto detect..."
      }
      signature = get(record, 24);
      if (editors > 6) return cmCancel;
      if (editors == 2 && d->CreateModal(owner, record, false)) {
        test::pumpUntil([&] { return d->UIVisible(); }, 5000);
        EXPECT_TRUE(test::SaveShot(d, "rawsign_type_editor_detected"));
        for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
        d->DestroyModal();
      }
      return cmOK;
    }
    if (texts.find(u"Specify a directory") != std::u16string::npos) {
      dirboxes++;
      char16_t* dir;
      std::memcpy(&dir, static_cast<uint8_t*>(record) + sizeof(char16_t*), sizeof dir);
      std::copy(folder.begin(), folder.end(), dir);
      dir[folder.size()] = 0;
      return cmOK;
    }
    if (texts.find(u"start a new scan") != std::u16string::npos) {
      restarts++;
      inputboxrunner = Boxes::run;  // the rest as the fixture answers
    }
    if (++others > 20) return cmCancel;
    return cmYes;
  }
};

// A user type from sample databases, in the application: the scan parameters' "&Raw: File
// Signatures..." opens the signatures dialog; "Add..." with "Auto detect..." over the sample
// folder makes the type "sqlite"; the user signature file is saved, the type deleted and the file
// loaded again; OK asks the restart question; the scan lists the type and the raw volume
// recovers each database of the image whole.
TEST_F(RawVolumesUi, AUserTypeDetectedFromSamplesIsFoundAndRecoveredWhole) {
  ASSERT_TRUE(openimage());
  test::pumpFor(50);
  std::vector<carvedfile> dbs;
  for (const carvedfile& c : carved)
    if (c.kind == "userdb") dbs.push_back(c);
  ASSERT_GE(dbs.size(), 4u) << "the fixture lays SQLite databases into the image";
  UserTypeBoxes::folder = test::u16(img.substr(0, img.size() - 4) + "-sqlite");
  UserTypeBoxes::signature.clear();
  UserTypeBoxes::editors = UserTypeBoxes::dirboxes = UserTypeBoxes::restarts = 0;
  UserTypeBoxes::others = 0;
  const std::string signfile = dir.file("rawsign.ini");

  FullScanScripts::reset();
  FullScanScripts::open = u"sqlite";
  FullScanScripts::shot = "raw_scan_window_user_type";
  FullScanScripts::area = [](TDialog*) {
    // First the signatures, then the scan.
    return FullScanScripts::arearuns == 1 ? int32_t(1026) : int32_t(cmOK);
  };
  bool made = false, saved = false, removed = false, loaded = false;
  FullScanScripts::signatures = [&](tfilesignsdlg& d) {
    inputboxrunner = UserTypeBoxes::run;
    d.EditSignature(-1, -1);
    inputboxrunner = Boxes::run;
    const ftypsetts& s = d.table.settings();
    const auto rowof = [&](const char16_t* title) {
      for (int32_t r = 0; r < d.table.rows(); r++)
        if (s.rec(d.table.typeat(r)).title == title) return r;
      return -1;
    };
    const int32_t t = ofstyp_getftypbytit_(s, u"sqlite");
    made = t >= kRawUserFirst && rowof(u"sqlite") >= 0 &&
           std::any_of(s.custsigns.begin(), s.custsigns.end(),
                       [&](const custsign& c) { return c.type == t; });
    test::FakeFileDialogs files;
    files.choices = {{test::u16(signfile)}};
    d.CustSignStore();
    std::ifstream in(signfile);
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    saved = ini.find("sqlite") != std::string::npos;
    // Deleted twice: into "Removed", then out of the list with its signatures.
    d.DeleteSignature(rowof(u"sqlite"));
    d.DeleteSignature(rowof(u"sqlite"));
    removed = rowof(u"sqlite") < 0;
    files.choices = {{test::u16(signfile)}};
    d.CustSignLoad();
    const int32_t back = ofstyp_getftypbytit_(s, u"sqlite");
    loaded = back >= kRawUserFirst && rowof(u"sqlite") >= 0 &&
             std::any_of(s.custsigns.begin(), s.custsigns.end(),
                         [&](const custsign& c) { return c.type == back; });
    EXPECT_TRUE(test::SaveShot(&d, "rawsign_dialog_user_type"));
    for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
    inputboxrunner = UserTypeBoxes::run;  // the restart question on OK
  };
  scandialogrunner = FullScanScripts::run;
  Boxes::answer = cmNo;  // the scan log is not saved
  command(cmFullScan);
  Boxes::answer = cmYes;
  inputboxrunner = Boxes::run;
  scandialogrunner = ExecuteDialog;
  EXPECT_FALSE(FullScanScripts::timedout);
  EXPECT_EQ(UserTypeBoxes::dirboxes, 1);
  EXPECT_EQ(UserTypeBoxes::editors, 2);
  EXPECT_EQ(UserTypeBoxes::signature.rfind(u"SQLite\\x20format\\x203\\x00", 0), 0u)
      << std::string(UserTypeBoxes::signature.begin(), UserTypeBoxes::signature.end());
  EXPECT_TRUE(made);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(removed);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(UserTypeBoxes::restarts, 1) << "OK asks the restart question";
  EXPECT_EQ(FullScanScripts::arearuns, 2);
  EXPECT_EQ(FullScanScripts::windowruns, 1);
  EXPECT_TRUE(FullScanScripts::listed) << "the sqlite row";
  ASSERT_NE(dynamic_cast<trawvolume*>(app->curvolman), nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelTree) && panel(kPanelList); }, 30000));

  // "Other/sqlite" recovered: each database comes back whole at the head of a file.
  const int32_t other = subdir(kDirRaw, u"Other");
  ASSERT_GE(other, 0);
  const int32_t folder = subdir(other, u"sqlite");
  ASSERT_GE(folder, 0);
  app->curvolman->MarkFileByFId(FId{folder, kFIdDir}, kMarkSet);
  const std::string dest = dir.file("userdb") + "/";
  Boxes::titles.clear();
  ASSERT_TRUE(recovermarkedfrom(panel(kPanelList), kDirRaw, dest));
  const auto got = filetree(dest);
  const int fd = ::open(img.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const carvedfile& c : dbs) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> want(size_t(c.length));
    ASSERT_EQ(::pread(fd, want.data(), want.size(), c.offset), ssize_t(want.size()));
    test::sha256 h;
    h.update(want.data(), want.size());
    EXPECT_EQ(h.hex(), c.sha);
    bool whole = false;
    for (const auto& [path, data] : got)
      whole = whole || (data.size() >= want.size() &&
                        std::equal(want.begin(), want.end(), data.begin()));
    EXPECT_TRUE(whole);
  }
  ::close(fd);
}

}  // namespace
}  // namespace vorn
