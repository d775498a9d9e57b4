// "Auto detect..." on real widgets (offscreen): the directory box filled as a user would, the
// count message answered "Detect", and the messages that end a detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "dlgtest_support.h"
#include "rawsearch/rawsigngen_ui.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// The directory box's record as the generator lays it out.
struct dirrecord {
  char16_t* ext;
  char16_t* dir;
  uint32_t subdirs;
};

// Plays the user: run() is installed as inputboxrunner, so each box opened through it lands here
// with its text recorded. The members are static and outlive a test; SetUp resets all but dir and
// ext, which the tests set themselves.
struct Script {
  static inline std::u16string dir, ext;
  static inline std::vector<int32_t> answers;  // after the directory box
  static inline std::vector<std::u16string> texts;
  static inline int dirboxes = 0;
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    std::u16string text;
    // The separator keeps a searched phrase from matching across two neighbouring controls.
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += t->text + u" | ";
    texts.push_back(text);
    if (text.find(u"Specify a directory") != std::u16string::npos) {
      dirboxes++;
      // An empty dir plays the user's cancel and leaves the record untouched.
      if (dir.empty()) return cmCancel;
      auto* r = static_cast<dirrecord*>(record);
      // The text goes straight into the caller's buffers, which must have room for it and the
      // terminating zero.
      std::copy(ext.begin(), ext.end(), r->ext);
      r->ext[ext.size()] = 0;
      std::copy(dir.begin(), dir.end(), r->dir);
      r->dir[dir.size()] = 0;
      return cmOK;
    }
    // With the scripted answers used up, any further box is answered OK.
    if (answers.empty()) return cmOK;
    const int32_t a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

class SignGenUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    StringsOwnerUi::SetUp();
    inputboxrunner = Script::run;
    Script::texts.clear();
    Script::answers.clear();
    Script::dirboxes = 0;
    // A folder of each test's own: ctest runs the tests as parallel processes.
    folder = fs::path(::testing::TempDir()) / ("signgen_ui_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  void TearDown() override {
    // The runner is a global, so the real one must be back before another test opens a dialog.
    inputboxrunner = ExecuteDialog;
    fs::remove_all(folder);
    StringsOwnerUi::TearDown();
  }
  // Writes n files of 300 random nonzero bytes, the first ones overwritten by magic, which must
  // fit in 300. The seed also starts the file name, so calls with different seeds never overwrite
  // each other: seed 2 with n = 2 gives 2-0.db and 2-1.db.
  void samples(int n, const std::string& magic, const char* ext, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; i++) {
      std::string b(300, '\0');
      for (char& c : b) c = char(rng() % 255 + 1);
      std::copy(magic.begin(), magic.end(), b.begin());
      std::ofstream(folder / (std::to_string(seed) + "-" + std::to_string(i) + ext),
                    std::ios::binary)
          << b;
    }
  }
  bool saw(const char16_t* part) const {
    for (const std::u16string& t : Script::texts)
      if (t.find(part) != std::u16string::npos) return true;
    return false;
  }
  fs::path folder;
};

TEST_F(SignGenUi, DetectsTheCommonMagicAndNamesTheStrays) {
  samples(20, "SQLi", ".db", 1);
  samples(2, "", ".db", 2);
  samples(3, "SQLi", ".txt", 3);  // other names: not taken
  Script::dir = folder.u16string();
  Script::ext = u"*.db";
  Script::answers = {cmYes, cmOK};  // "Detect", then the message
  std::u16string ext = u"";
  std::vector<editsignrow> rows(1);
  ASSERT_TRUE(raw_signgenerate(&owner, ext, rows));
  EXPECT_EQ(ext, u"db");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, u"SQLi");
  // (The boxes wrap their texts.)
  EXPECT_TRUE(saw(u"22 different file(s) loaded"));
  // 20 files with the magic plus 2 random ones make 22; the three .txt files are not counted.
  EXPECT_TRUE(saw(u"20 of 22 tested files"));
  EXPECT_TRUE(saw(u"2-0.db")) << "the strays are named";
}

TEST_F(SignGenUi, CancelledOrNothingFound) {
  // Needed because SetUp leaves dir as an earlier test set it.
  Script::dir.clear();
  std::u16string ext = u"jpg";
  std::vector<editsignrow> rows = {{0, u"keep", 0, 0}};
  EXPECT_FALSE(raw_signgenerate(&owner, ext, rows)) << "cancelled with nothing loaded";
  EXPECT_EQ(Script::dirboxes, 1);
  // A lone sample has no other to share bytes with, so detection runs but yields no row and the
  // old one stays.
  samples(1, "ONE!", ".bin", 4);
  Script::dir = folder.u16string();
  Script::ext = u"bin";
  Script::answers = {cmYes, cmOK};
  EXPECT_FALSE(raw_signgenerate(&owner, ext, rows));
  EXPECT_TRUE(saw(u"No signature found"));
  EXPECT_EQ(rows[0].text, u"keep");
}

}  // namespace
}  // namespace vorn
