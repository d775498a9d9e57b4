// FAT32 and exFAT volumes in the application on real widgets (offscreen): the MBR disk of
// tests/fixtures/fat-recover.sh is opened, each volume is opened from its "Partitions" dialog,
// browsed in the tree and the list (a deleted folder, a first cluster without its high word,
// exFAT's metadata folder), everything is marked and recovered, and the files are compared with
// the fixture's manifest and with tsk_recover -e of the same partition. Pictures of every stage
// go to the test output folder and are checked for clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/_utf8.h"
#include "fat_ui_support.h"
#include "fat/tfatvolman.h"
#include "sha256.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::Boxes;
using test::PartScript;
using test::filetree;

struct volume {
  int64_t start;              // the partition's first sector
  const char* name;           // the pictures' prefix
  const char16_t* label;
  bool exfat;
};
constexpr volume kVolumes[] = {{2048, "fat32", u"RECOVER32", false},
                               {100352, "exfat", u"RECOVERX", true}};

// One file of the fixture's manifest.
struct manifested {
  int64_t start = 0;
  std::string path, sha;
  uint64_t size = 0;
  bool deleted = false, intact = false;
  std::string notes;
};

std::vector<manifested> manifest(const std::string& file) {
  std::vector<manifested> out;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) f.push_back(c);
    if (f.size() < 6) continue;
    manifested m;
    m.start = std::stoll(f[0]);
    m.path = f[1];
    m.size = std::stoull(f[2]);
    m.sha = f[3];
    m.deleted = f[4] == "deleted";
    m.intact = f[5] == "1";
    m.notes = f.size() > 6 ? f[6] : "";
    out.push_back(m);
  }
  return out;
}

std::string sha(const std::vector<uint8_t>& data) {
  test::sha256 h;
  h.update(data.data(), data.size());
  return h.hex();
}

// A deleted file's path as any reader may name it: each name's first character blanked (a
// deleted entry loses it from its short name), the rest in lower case (a short name may stand
// for the long one).
std::string looskey(const std::string& path) {
  std::string out;
  bool first = true;
  for (size_t i = 0; i < path.size(); i++) {
    const uint8_t c = uint8_t(path[i]);
    if (c == '/') {
      out += '/';
      first = true;
    } else if (first) {
      out += '_';
      while (i + 1 < path.size() && (uint8_t(path[i + 1]) & 0xC0) == 0x80) i++;
      first = false;
    } else {
      out += char(std::tolower(c));
    }
  }
  return out;
}

std::string utf8(std::u16string_view w) {
  std::string s(w.size() * 3 + 1, '\0');
  s.resize(size_t(std::max(0, wc_to_utf8(w.data(), s.data(), int(w.size()), int(s.size())))));
  return s;
}

// The recovered files by their loose key, with their SHA-256s.
std::multimap<std::string, std::string> bykey(const std::map<std::string, std::vector<uint8_t>>& t) {
  std::multimap<std::string, std::string> out;
  for (const auto& [path, data] : t) out.emplace(looskey(path), sha(data));
  return out;
}

bool has(const std::multimap<std::string, std::string>& files, const manifested& m) {
  auto [a, b] = files.equal_range(looskey(m.path));
  return std::any_of(a, b, [&](const auto& e) { return e.second == m.sha; });
}

class FatVolumesUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    out = test::outputDir() + "/fatimages";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/fat-recover.sh' '" +
                            out + "' >'" + out + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      why = "fat-recover.sh failed or a tool is missing (see " + out + ".log)";
      return "";
    }
    return out + "/fat-recover.img";
  }
  void installdrivers() override {
    test::installfatdrivers(drivers);
  }
  void TearDown() override {
    if (!img.empty()) fat_ui_install(false);
    VolumesUiBase::TearDown();
  }
  // The texts of a list row's columns, joined.
  static std::string rowtext(tfilepanel* p, int32_t row) {
    std::string out;
    TListViewer* v = p->viewerctrl();
    for (int32_t col = 0; col < 6; col++) {
      char16_t buf[300];
      const int32_t n = v->GetSZText(row, col, buf, 299);
      out += utf8(std::u16string(buf, size_t(std::max(n, 0)))) + " | ";
    }
    return out;
  }
  // The row whose name is name, -1 when none.
  static int32_t rowof(tfilepanel* p, std::u16string_view name) {
    const std::vector<std::u16string> n = names(p);
    const auto it = std::find(n.begin(), n.end(), name);
    return it == n.end() ? -1 : int32_t(it - n.begin());
  }
  std::string out;
};

TEST_F(FatVolumesUi, OpenBrowseMarkAndRecoverEachVolume) {
  const std::vector<manifested> files = manifest(out + "/fat-recover.tsv");
  ASSERT_FALSE(files.empty());
  for (const volume& v : kVolumes) {
    SCOPED_TRACE(v.name);
    // The volume opens from the "Partitions" dialog: the first with the disk, the second from
    // the command, which asks first to close the first volume.
    PartScript::runs = 0;
    PartScript::act = [&](TPartitionsDlg& d) {
      for (const volume& w : kVolumes) EXPECT_GE(test::fsrow(d, w.start), 0) << w.name;
      const int32_t row = test::fsrow(d, v.start);
      ASSERT_GE(row, 0);
      d.viewer->FocusItem(row, true);
      test::pumpFor(20);
      test::SaveShot(&d, std::string("fat_partitions_dialog_") + v.name);
      for (const std::string& c : test::ClippedTexts(&d)) ADD_FAILURE() << c;
      d.OnCommand(cmPartOpen, 0);
    };
    TVolServManager* before = app->curvolman;
    if (!before)
      ASSERT_TRUE(openimage());
    else
      command(cmPartitions);
    ASSERT_TRUE(test::pumpUntil(
        [&] { return app->curvolman != nullptr && app->curvolman != before; }, 20000))
        << PartScript::runs << " " << PartScript::last;
    PartScript::act = nullptr;
    TVolServManager* m = app->curvolman;
    auto* fm = dynamic_cast<tfatvolumemanager*>(m);
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(std::u16string(m->volname), v.label);
    EXPECT_EQ(fm->volume->isexfat(), v.exfat);
    tfilepanel* tree = panel(kPanelTree);
    tfilepanel* list = panel(kPanelList);
    ASSERT_TRUE(tree && list);

    // Browsing: the root holds the live folders and files and the deleted folder, "fill" the
    // fragmented file and the deleted one between live files.
    list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    test::pumpFor(100);
    const std::vector<std::u16string> root = names(list);
    for (const char16_t* want : {u"Docs", u"Media", u"fill", u"hello.txt", u"after.bin"})
      EXPECT_GE(rowof(list, want), 0) << utf8(want);
    std::string shown;
    for (int32_t row = 0; row < int32_t(root.size()); row++) shown += rowtext(list, row) + "\n";
    EXPECT_NE(shown.find("rash"), std::string::npos) << shown << ": the deleted folder";
    if (!v.exfat) {
      // The entries whose high word was cleared show their first cluster's low word.
      const int32_t gone = rowof(list, u"_one.txt");
      ASSERT_GE(gone, 0) << shown;
      const std::regex lowword(R"(\| _[0-9A-F]{4}h \|)");
      EXPECT_TRUE(std::regex_search(rowtext(list, gone), lowword)) << shown;
      const int32_t trash = rowof(list, u"Trash");
      ASSERT_GE(trash, 0) << shown;
      EXPECT_TRUE(std::regex_search(rowtext(list, trash), lowword)) << shown;
    }
    EXPECT_TRUE(test::SaveShot(app.get(), std::string("fat_volume_root_") + v.name));
    for (const std::string& c : test::ClippedTexts(list))
      if (c.find("QToolBarExtension") == std::string::npos) ADD_FAILURE() << c;
    const int32_t fill = subdir(kDirFsRoot, u"fill");
    ASSERT_GE(fill, 0);
    list->OpenListOnFile(FId{fill, kFIdDir});
    test::pumpFor(100);
    EXPECT_GE(rowof(list, u"fragmented.bin"), 0);
    EXPECT_TRUE(test::SaveShot(app.get(), std::string("fat_volume_fill_") + v.name));
    if (v.exfat) {
      m->LoadDirSafe(kDirMetadata);
      list->OpenListOnFile(FId{kDirMetadata, kFIdDir});
      test::pumpFor(100);
      EXPECT_GE(rowof(list, u"$Bitmap"), 0);
      EXPECT_GE(rowof(list, u"$Upcase"), 0);
      EXPECT_TRUE(test::SaveShot(app.get(), "fat_volume_metadata_exfat"));
    }

    // Everything marked and recovered.
    m->MarkAllRoots(kMarkSet);
    reco.shown = 0;
    reco.shot = std::string("fat_recovery_dialog_") + v.name;
    reco.summaryshot = std::string("fat_recovery_summary_") + v.name;
    Boxes::titles.clear();
    const std::string dest = dir.file(std::string("restored-") + v.name) + "/";
    ASSERT_TRUE(recovermarked(list, dest));
    // The root folder is recovered as "$Root" when another marked root (FAT32's "found"
    // folder) stands beside it; alone, its items go straight into the destination.
    const auto got = filetree(fs::exists(dest + "$Root") ? dest + "$Root" : dest);
    const auto ours = bykey(got);

    // tsk_recover -e of the same partition.
    const std::string tsk = dir.file(std::string("tsk-") + v.name);
    const std::string cmd = "tsk_recover -e -o " + std::to_string(v.start) + " '" + img + "' '" +
                            tsk + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "tsk_recover is missing";
    const auto theirs = bykey(filetree(tsk));

    int live = 0, deleted = 0, oursback = 0, tskback = 0;
    for (const manifested& f : files) {
      if (f.start != v.start) continue;
      if (!f.deleted) {
        // Every live file byte-exact at its path.
        live++;
        auto it = got.find(f.path);
        ASSERT_NE(it, got.end()) << f.path;
        EXPECT_EQ(it->second.size(), f.size) << f.path;
        EXPECT_EQ(sha(it->second), f.sha) << f.path;
        continue;
      }
      if (!f.intact) continue;
      deleted++;
      const bool back = has(ours, f);
      oursback += back;
      tskback += has(theirs, f);
      EXPECT_TRUE(back) << "deleted " << f.path << " (" << f.notes << ")";
    }
    EXPECT_GT(live, 10);
    EXPECT_GT(deleted, 2);
    EXPECT_GE(oursback, tskback);
    std::printf("%s: %d live files; %d of %d intact deleted files back (tsk_recover -e: %d)\n",
                v.name, live, oursback, deleted, tskback);
  }
}

}  // namespace
}  // namespace vorn
