// The virtual file system of a FAT32 volume in the application on real widgets (offscreen): the
// MBR disk of tests/fixtures/fat-recover.sh with the FAT32 volume's root cluster zeroed is
// opened, "All Found / Virtual File System..." runs through its dialog ("Rescan current file
// system"), the panels show the rebuilt folders, and everything marked is recovered from the top
// folder and compared with the fixture's manifest. Pictures of the dialogs and the panels go to
// the test output folder and are checked for clipped text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fat_ui_support.h"
#include "fat/fatreconstr.h"
#include "fat/tfatvolman.h"
#include "foundation/bytes.h"
#include "sha256.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::filetree;

constexpr int64_t kFat32Start = 2048;  // the FAT32 partition's first sector

struct manifested {
  std::string path, sha;
  bool deleted = false;
  bool intact = false;  // the file's bytes survive on the intact image
};

std::vector<manifested> manifest(const std::string& file) {
  std::vector<manifested> out;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
    if (f.size() < 6 || std::stoll(f[0]) != kFat32Start) continue;
    out.push_back({f[1], f[3], f[4] == "deleted", f[5] == "1"});
  }
  return out;
}

std::string basename(const std::string& path) {
  const size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string sha(const std::vector<uint8_t>& data) {
  test::sha256 h;
  h.update(data.data(), data.size());
  return h.hex();
}

// The reconstruction's box: pictured, checked for clipped text, answered with an option.
struct ReconstrBox {
  static inline int32_t option = kReconstrRescan;
  static inline int32_t shown = 0;
  static inline std::string shot = "fat_reconstruct_dialog";
  static inline std::vector<std::string> clipped;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (std::u16string_view(d->title).find(u"Virtual File System") == std::u16string_view::npos)
      return Boxes::run(owner, d, record);
    shown++;
    if (d->CreateModal(owner, record, false)) {
      test::pumpUntil([&] { return d->UIVisible(); }, 30000);
      test::SaveShot(d, shot);
      for (const std::string& c : test::ClippedTexts(d)) clipped.push_back(c);
      d->DestroyModal();
    }
    const uint32_t value = uint32_t(option);
    std::memcpy(record, &value, sizeof value);
    return cmYes;
  }
};

class FatReconstrUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string out = test::outputDir() + "/fatimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-recover.sh' '" +
                            out + "' >'" + out + "-reconstr.log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "fat-recover.sh failed or a tool is missing (see " + out + "-reconstr.log)";
      return "";
    }
    tsv = out + "/fat-recover.tsv";
    // A copy of this process with the FAT32 volume's root cluster zeroed.
    const std::string copy =
        test::outputDir() + "/fatreconstr-" + std::to_string(getpid()) + ".img";
    fs::copy_file(out + "/fat-recover.img", copy, fs::copy_options::overwrite_existing);
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> boot(512);
    f.seekg(kFat32Start * 512);
    f.read(reinterpret_cast<char*>(boot.data()), 512);
    const uint32_t spc = boot[13], reserved = bytes::le16(boot, 14), nfats = boot[16];
    const uint32_t spf = bytes::le32(boot, 36), root = bytes::le32(boot, 44);
    const int64_t data = kFat32Start + reserved + int64_t(nfats) * spf;
    f.seekp((data + int64_t(root - 2) * spc) * 512);
    const std::string zeros(size_t(spc) * 512, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
    copied = copy;
    return copy;
  }
  void installdrivers() override {
    test::installfatdrivers(drivers);
  }
  void TearDown() override {
    if (!img.empty()) fat_ui_install(false);
    VolumesUiBase::TearDown();
    if (!copied.empty()) fs::remove(copied);
  }
  std::string tsv, copied;
};

TEST_F(FatReconstrUi, VirtualFileSystemFromAZeroedRoot) {
  ASSERT_TRUE(openvolume([](TPartitionsDlg& d) {
    const int32_t row = test::fsrow(d, kFat32Start);
    ASSERT_GE(row, 0);
    d.viewer->FocusItem(row, true);
    test::pumpFor(20);
    d.OnCommand(cmPartOpen, 0);
  }));
  auto* m = dynamic_cast<tfatpnlvolumemanager*>(app->curvolman);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(panel(kPanelList), nullptr);

  inputboxrunner = ReconstrBox::run;
  ReconstrBox::shown = 0;
  ReconstrBox::clipped.clear();
  command(kCmdReconstruct);
  ASSERT_TRUE(test::pumpUntil([&] { return m->rs.treebuilt != 0; }, 60000))
      << ReconstrBox::shown << " dialogs";
  inputboxrunner = Boxes::run;
  EXPECT_EQ(ReconstrBox::shown, 1);
  for (const std::string& c : ReconstrBox::clipped) ADD_FAILURE() << c;
  EXPECT_GT(m->rs.folderslist.count(), 3);

  // The panels, made anew for the rebuilt tree, show its folders below the top.
  tfilepanel* list = nullptr;
  ASSERT_TRUE(test::pumpUntil([&] { return (list = panel(kPanelList)) != nullptr; }, 30000));
  list->OpenListOnFile(FId{kDirRoot, kFIdDir});
  ASSERT_TRUE(test::pumpUntil([&] { return names(list).size() >= 2; }, 30000));
  EXPECT_TRUE(test::SaveShot(app.get(), "fat_reconstruct_top"));
  for (const std::string& c : test::ClippedTexts(list))
    if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

  // Everything marked and recovered from the top folder: every file of a folder below the
  // zeroed root whose bytes survive comes back with the manifest's SHA-256, deleted ones under
  // their name with the lost first character as "_".
  m->MarkAllRoots(kMarkSet);
  reco.shot = "fat_reconstruct_recovery_dialog";
  reco.summaryshot = "fat_reconstruct_recovery_summary";
  std::vector<std::string> dialogclipped;
  reco.look = [&](TDialog* d) {
    for (const std::string& c : test::ClippedTexts(d)) dialogclipped.push_back(c);
  };
  const std::string dest = dir.file("restored") + "/";
  ASSERT_TRUE(recovermarkedfrom(list, kDirRoot, dest));
  EXPECT_EQ(reco.shown, 1);
  for (const std::string& c : dialogclipped) ADD_FAILURE() << "recovery dialog: " << c;
  std::map<std::string, std::vector<std::string>> got;  // by file name: the SHA-256s
  for (const auto& [path, data] : filetree(dest)) got[basename(path)].push_back(sha(data));
  size_t compared = 0;
  for (const manifested& f : manifest(tsv)) {
    if (f.path.find('/') == std::string::npos || !f.intact) continue;  // its entry lay in the root
    // A deleted short name lost its first character ("_"); a long name keeps it.
    const std::string name = basename(f.path);
    size_t first = 1;  // the first character's UTF-8 bytes
    while (first < name.size() && (uint8_t(name[first]) & 0xC0) == 0x80) first++;
    const std::string shortened = "_" + name.substr(first);
    auto has = [&](const std::string& n) {
      const auto it = got.find(n);
      return it != got.end() && std::count(it->second.begin(), it->second.end(), f.sha) > 0;
    };
    EXPECT_TRUE(has(name) || (f.deleted && has(shortened)))
        << f.path << (got.count(name) || got.count(shortened) ? " (other bytes)"
                                                               : " (no file of that name)");
    compared++;
  }
  EXPECT_GT(compared, 20u);
}

// The intact disk: on each volume (on exFAT by opening the deleted folder in the live list, which
// leads to the same dialog), the files that tsk_recover -e of the same partition finds
// only outside the live tree (its "$OrphanFiles": the deleted FAT32 folder whose first cluster's
// high word was cleared, so no entry reaches it) or, on exFAT, inside a deleted folder come back
// through the virtual file system at least as often, matched by name (a deleted short name's
// first character aside) and SHA-256.
class FatReconstrIntactUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    out = test::outputDir() + "/fatimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-recover.sh' '" +
                            out + "' >'" + out + "-intact.log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "fat-recover.sh failed or a tool is missing (see " + out + "-intact.log)";
      return "";
    }
    return out + "/fat-recover.img";
  }
  void installdrivers() override {
    test::installfatdrivers(drivers);
  }
  void TearDown() override {
    if (!img.empty()) fat_ui_install(false);
    inputboxrunner = Boxes::run;
    VolumesUiBase::TearDown();
  }
  std::string out;
};

// A file's name as any reader may give it: the first character blanked (a deleted short name
// loses it), the rest in lower case (a short name may stand for the long one).
std::string looseName(const std::string& path) {
  const std::string name = basename(path);
  size_t first = 1;
  while (first < name.size() && (uint8_t(name[first]) & 0xC0) == 0x80) first++;
  std::string out = "_";
  for (size_t i = first; i < name.size(); i++) out += char(std::tolower(uint8_t(name[i])));
  return out;
}

TEST_F(FatReconstrIntactUi, VirtualFileSystemRecoversWhatTskRecoverLeavesOutsideTheTree) {
  struct volume {
    int64_t start;
    const char* name;
    bool exfat;
  };
  for (const volume v : {volume{2048, "fat32", false}, volume{100352, "exfat", true}}) {
    SCOPED_TRACE(v.name);
    test::PartScript::act = [&](TPartitionsDlg& d) {
      const int32_t row = test::fsrow(d, v.start);
      ASSERT_GE(row, 0);
      d.viewer->FocusItem(row, true);
      test::pumpFor(20);
      d.OnCommand(cmPartOpen, 0);
    };
    TVolServManager* before = app->curvolman;
    if (!before)
      ASSERT_TRUE(openimage());
    else
      command(cmPartitions);
    ASSERT_TRUE(test::pumpUntil(
        [&] { return app->curvolman != nullptr && app->curvolman != before; }, 30000));
    test::PartScript::act = nullptr;
    auto* m = dynamic_cast<tfatpnlvolumemanager*>(app->curvolman);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->volume->isexfat(), v.exfat);
    ASSERT_TRUE(test::pumpUntil([&] { return panel(kPanelList) != nullptr; }, 30000));

    // "All Found / Virtual File System..." through its dialog: "Rescan current file system".
    // On exFAT the dialog comes from opening the deleted folder in the live list.
    inputboxrunner = ReconstrBox::run;
    ReconstrBox::shown = 0;
    ReconstrBox::clipped.clear();
    ReconstrBox::shot = std::string("fat_reconstruct_dialog_") + v.name;
    if (v.exfat) {
      tfilepanel* live = panel(kPanelList);
      live->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
      ASSERT_TRUE(test::pumpUntil([&] { return !names(live).empty(); }, 30000));
      const std::vector<std::u16string> rows = names(live);
      const auto trash = std::find(rows.begin(), rows.end(), u"Trash");
      ASSERT_NE(trash, rows.end());
      live->viewerctrl()->FocusItem(int32_t(trash - rows.begin()), true);
      test::pumpFor(20);
      live->FileSelect(false, true);
    } else {
      command(kCmdReconstruct);
    }
    ASSERT_TRUE(test::pumpUntil([&] { return m->rs.treebuilt != 0; }, 60000))
        << ReconstrBox::shown << " dialogs";
    inputboxrunner = Boxes::run;
    EXPECT_EQ(ReconstrBox::shown, 1);
    for (const std::string& c : ReconstrBox::clipped) ADD_FAILURE() << c;
    tfilepanel* list = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (list = panel(kPanelList)) != nullptr; }, 30000));
    list->OpenListOnFile(FId{kDirRoot, kFIdDir});
    ASSERT_TRUE(test::pumpUntil([&] { return !names(list).empty(); }, 30000));
    EXPECT_TRUE(test::SaveShot(app.get(), std::string("fat_reconstruct_top_") + v.name));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;

    // Everything marked and recovered from the top folder.
    m->MarkAllRoots(kMarkSet);
    reco.shown = 0;
    reco.shot = std::string("fat_reconstruct_recovery_dialog_") + v.name;
    reco.summaryshot = std::string("fat_reconstruct_recovery_summary_") + v.name;
    const std::string dest = dir.file(std::string("virtual-") + v.name) + "/";
    ASSERT_TRUE(recovermarkedfrom(list, kDirRoot, dest));
    std::multimap<std::string, std::string> ours;  // loose name to SHA-256
    for (const auto& [path, data] : filetree(dest)) ours.emplace(looseName(path), sha(data));

    // tsk_recover -e of the same partition: what it finds outside the live tree.
    const std::string tsk = dir.file(std::string("tsk-") + v.name);
    const std::string cmd = "tsk_recover -e -o " + std::to_string(v.start) + " '" + img + "' '" +
                            tsk + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
    int theirs = 0, back = 0;
    for (const auto& [path, data] : filetree(tsk)) {
      const bool orphan = path.rfind("$OrphanFiles/", 0) == 0;
      // exFAT: the files of the deleted folder (the manifest's Trash/), which tsk_recover -e
      // recovers under their paths.
      const bool indeleted = v.exfat && path.rfind("Trash/", 0) == 0;
      if (!orphan && !indeleted) continue;
      theirs++;
      auto [a, b] = ours.equal_range(looseName(path));
      const bool found = std::any_of(a, b, [&](const auto& e) { return e.second == sha(data); });
      back += found;
      EXPECT_TRUE(found) << path << " of tsk_recover -e";
    }
    EXPECT_GT(theirs, 0);
    EXPECT_GE(back, theirs);
    std::printf("%s: %d of tsk_recover -e's %d files outside the live tree back\n", v.name, back,
                theirs);
  }
}

}  // namespace
}  // namespace vorn
