// The NTFS write commands in the application on real widgets (offscreen), on a copy of the MBR
// disk image of tests/fixtures/ntfs-mbr.sh: "Copy File..." copies a host file into the open
// volume's root (the name dialog pictured, then the new file in the list panel), the same name
// again is declined at the question, a file is deleted after its question, and "Apply Changes"
// writes it all; an ntfs-3g read-only mount of the partition shows the copied file with its
// SHA-256 and no longer the deleted one. Every dialog and question is pictured and checked for
// clipped text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devmod.h"
#include "devices/devmod_ui.h"
#include "devtest_support.h"
#include "sha256.h"
#include "appstate_support.h"
#include "testcmd.h"
#include "ui_drive.h"
#include "uwforms/inputs.h"
#include "uwforms/tviews_ctrls.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

// Message and input boxes: each pictured under the next name (then "ntfswrite_box<N>"), its
// clipped texts collected; the name dialog gets the name typed, questions the next answer.
struct WriteBoxes {
  static inline std::vector<std::u16string> texts;  // title and static texts of each box
  static inline std::deque<std::string> shots;
  static inline std::deque<int32_t> answers;        // none left: Yes
  static inline std::u16string typed;
  static inline std::string clipped;
  static inline int named = 0;                      // name dialogs shown
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    std::u16string text = d->title;
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += u" | " + t->text;
    texts.push_back(text);
    TInputInt* line = nullptr;
    if (auto* box = dynamic_cast<TInputBoxDlg*>(d))
      for (int32_t i = 0; i < box->fieldcount && !line; ++i)
        line = dynamic_cast<TInputInt*>(box->fields[i].view);
    std::string shot = "ntfswrite_box" + std::to_string(texts.size());
    if (!shots.empty()) {
      shot = shots.front();
      shots.pop_front();
    }
    int32_t result = cmYes;
    if (line) {
      named++;
      result = cmOK;
    } else if (!answers.empty()) {
      result = answers.front();
      answers.pop_front();
    }
    return test::ShowAndLook(
        owner, d, record,
        [&](TDialog* dlg) {
          if (line) {
            auto* box = static_cast<TInputBoxDlg*>(dlg);
            TInputInt* in = nullptr;
            for (int32_t i = 0; i < box->fieldcount && !in; ++i)
              in = dynamic_cast<TInputInt*>(box->fields[i].view);
            if (in) in->SetUIText(typed.c_str(), true);
            test::pumpFor(20);
          }
          test::SaveShot(dlg, shot);
          for (const std::string& c : test::ClippedTexts(dlg)) clipped += shot + ": " + c + "\n";
        },
        result);
  }
  static void reset() {
    texts.clear();
    shots.clear();
    answers.clear();
    typed.clear();
    clipped.clear();
    named = 0;
  }
};

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x80) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
      out += hex;
    }
  }
  return out;
}

// The NTFS disk copied into the scratch folder, so the test may write it.
class NtfsWriteUi : public VolumesUi {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string shared = ntfsdisk(imagename(), why);
    if (shared.empty()) return "";
    const std::string copy = dir.file("written.img");
    fs::copy_file(shared, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  void SetUp() override {
    VolumesUi::SetUp();
    if (IsSkipped()) return;
    WriteBoxes::reset();
    inputboxrunner = WriteBoxes::run;
    dev_installmodui();  // the apply question, as the program installs it
  }
  void TearDown() override {
    devmod_setui(devmod_ui{});
    VolumesUi::TearDown();
  }
  // The boxes shown and the list panel's rows, for failure messages.
  std::string shown() {
    std::string all;
    for (const std::u16string& t : WriteBoxes::texts) all += narrow(t) + "\n";
    all += "listed:";
    for (const std::u16string& n : names(panel(kPanelList))) all += " " + narrow(n);
    return all;
  }
  // Opens the volume and shows its root in the active list panel.
  bool openroot() {
    tfilepanel* list = openvolume() ? panel(kPanelList) : nullptr;
    if (!list) return false;
    list->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    list->Activate();
    test::pumpFor(50);
    return true;
  }
  // The identifier of a file the list panel lists by name; a directory's when none.
  FId listed(const std::u16string& name) {
    FId id{0, kFIdDir};
    tfilepanel* now = panel(kPanelList);
    for (int32_t i = 0; now && i < now->specialcount + now->List_Count(); i++) {
      char16_t buf[300] = {};
      bool special = false;
      FId f;
      const int32_t n = now->GetListItemSzText(0, i, buf, 299);
      if (std::u16string(buf, size_t(std::max(n, 0))) == name &&
          now->GetListItemFId(i, f, special) && !special)
        id = f;
    }
    return id;
  }
  // The row of a name in the list panel (made anew after each operation), -1 when none.
  int32_t row(const std::u16string& name) {
    const std::vector<std::u16string> n = names(panel(kPanelList));
    const auto it = std::find(n.begin(), n.end(), name);
    return it == n.end() ? -1 : int32_t(it - n.begin());
  }
};

TEST_F(NtfsWriteUi, CopyDeleteAndApplyAsNtfs3gSeesThem) {
  if (!test::havetool("ntfs-3g") || !test::havetool("sha256sum"))
    GTEST_SKIP() << "ntfs-3g or sha256sum is missing";
  ASSERT_TRUE(openroot());
  device* dev = app->curvolman->dev;

  // A host file of 200 KiB.
  const std::vector<uint8_t> data = test::randombytes(200 * 1024, 106);
  const std::string host = dir.file("host.bin");
  std::ofstream(host, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(host)});
  WriteBoxes::typed = u"copied.bin";
  WriteBoxes::shots = {"ntfswrite_name_dialog"};
  command(cmNtfsCopyFile);
  ASSERT_TRUE(test::pumpUntil([&] { return row(u"copied.bin") >= 0; }, 30000))
      << shown() << (devmod_modified(dev) ? " (held in the journal)" : " (not in the journal)");
  EXPECT_EQ(WriteBoxes::named, 1);
  EXPECT_TRUE(devmod_modified(dev));
  test::pumpFor(50);
  EXPECT_TRUE(test::SaveShot(app.get(), "ntfswrite_panel"));

  // The same name again: the question is pictured, No and No decline it, nothing changes.
  files.choices.push_back({test::u16(host)});
  WriteBoxes::shots = {"ntfswrite_name_dialog_again", "ntfswrite_exists_question",
                       "ntfswrite_append_question"};
  WriteBoxes::answers = {cmNo, cmNo};
  const size_t asked = WriteBoxes::texts.size();
  command(cmNtfsCopyFile);
  ASSERT_TRUE(test::pumpUntil([&] { return WriteBoxes::texts.size() >= asked + 3; }, 30000))
      << shown();
  EXPECT_NE(WriteBoxes::texts[asked + 1].find(u"exists"), std::u16string::npos) << shown();
  EXPECT_EQ(row(u"copied.bin"), row(u"hello.txt") - 1) << "listed once";

  // hello.txt marked and deleted after its question.
  const FId id = listed(u"hello.txt");
  ASSERT_FALSE(id.isdir()) << "hello.txt is listed";
  app->curvolman->MarkAllRoots(kMarkClear);
  app->curvolman->MarkFileByFId(id, kMarkSet);
  WriteBoxes::shots = {"ntfswrite_delete_question"};
  WriteBoxes::answers = {cmOK};
  command(cmNtfsRemove);
  ASSERT_TRUE(test::pumpUntil([&] { return row(u"hello.txt") < 0; }, 30000)) << shown();
  EXPECT_NE(shown().find("hello.txt"), std::string::npos) << shown();

  EXPECT_EQ(shown().find("previous changes"), std::string::npos)
      << "the second operation continues the first one's changes without asking";

  // Applied: the image holds both changes.
  WriteBoxes::shots = {"ntfswrite_apply_question"};
  command(cmApplyChanges);
  ASSERT_TRUE(test::pumpUntil([&] { return !devmod_modified(dev); }, 30000)) << shown();
  EXPECT_EQ(WriteBoxes::clipped, "");

  // The partition cut out of the disk and mounted read-only by ntfs-3g.
  const std::string part = dir.file("part.img"), script = dir.file("mount.sh");
  std::ofstream(script) << "dd if=\"$1\" of=\"$2\" bs=512 skip=" << kPartStart
                        << " count=32768 status=none || exit 1\n"
                        << "M=$(mktemp -d)\nntfs-3g -o ro,no_detach \"$2\" \"$M\" >/dev/null 2>&1 &\n"
                        << "P=$!\nfor i in $(seq 100); do mountpoint -q \"$M\" && break; sleep 0.05; "
                        << "done\nmountpoint -q \"$M\" || { wait $P; rmdir \"$M\"; exit 77; }\n"
                        << "ls \"$M\"; sha256sum \"$M/copied.bin\"; R=$?\n"
                        << "umount \"$M\"; wait $P; rmdir \"$M\"; exit $R\n";
  int st = -1;
  const std::string out =
      test::capture("bash '" + script + "' '" + img + "' '" + part + "' 2>&1", &st);
  if (st == 77) GTEST_SKIP() << "ntfs-3g could not mount the partition";
  ASSERT_EQ(st, 0) << out;
  test::sha256 sum;
  sum.update(data.data(), data.size());
  EXPECT_NE(out.find(sum.hex()), std::string::npos) << out;
  EXPECT_EQ(out.find("hello.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("Docs"), std::string::npos) << out;
  const std::string fix = test::capture("ntfsfix -n '" + part + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << fix;
}

// A click into a panel makes it the active one and the menus follow at once: the Windows menu
// ticks the panel that has the focus, and the NTFS tools are offered in the file list.
TEST_F(NtfsWriteUi, ClickIntoAPanelActivatesItAndItsMenus) {
  ASSERT_TRUE(openvolume());
  tfilepanel* list = panel(kPanelList);
  tfilepanel* tree = panel(kPanelTree);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(tree, nullptr);
  ASSERT_TRUE(test::ActivateForm(app->uiobj, 2000));
  auto state = [&](int32_t id, bool checked) {
    test::pumpFor(100);
    const TMenuNode* n = app->menu ? test::findItem(app->menu->menu.items, id) : nullptr;
    return n && (checked ? n->checked : n->enabled);
  };
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass);
    tfilepanel* target = pass == 0 ? list : tree;
    tfilepanel* other = pass == 0 ? tree : list;
    test::ClickWidget(target->viewerctrl()->uiobj, 20, 8);
    ASSERT_TRUE(test::pumpUntil(
        [&] { return test::HasFocusWithin(target->viewerctrl()->uiobj); }, 2000));
    test::pumpFor(50);
    EXPECT_EQ(app->GetActivePanel(), target);
    EXPECT_TRUE(state(target->windowid, true)) << "the Windows menu ticks the focused panel";
    EXPECT_FALSE(state(other->windowid, true));
    if (target == list) {
      EXPECT_TRUE(state(cmNtfsCopyFile, false)) << "NTFS Tools";
    }
  }
}

// Three operations (a copy, a new folder, a deletion) are three undo steps, each named by its
// command in the Drive menu: Undo takes back only the deletion, then only the folder, Redo brings
// the folder back, and the panels show the volume as the journal makes it each time, without
// anything else refreshing them. Apply writes what remains, and The Sleuth Kit's fls on the image
// lists exactly that.
TEST_F(NtfsWriteUi, EachOperationIsOneNamedUndoStep) {
  ASSERT_TRUE(openroot());
  device* dev = app->curvolman->dev;
  auto item = [&](int32_t id) {
    test::pumpFor(100);
    return app->menu ? test::findItem(app->menu->menu.items, id) : nullptr;
  };
  auto enabled = [&](int32_t id) {
    const TMenuNode* n = item(id);
    return n && n->enabled;
  };
  auto text = [&](int32_t id) {
    const TMenuNode* n = item(id);
    return n ? narrow(n->text) : std::string("(no item)");
  };
  EXPECT_FALSE(enabled(cmUndoChanges));
  const std::string host = dir.file("host.bin");
  std::ofstream(host, std::ios::binary) << std::string(5000, 'v');
  test::FakeFileDialogs files;
  files.choices.push_back({test::u16(host)});
  WriteBoxes::typed = u"copied.bin";
  command(cmNtfsCopyFile);
  ASSERT_TRUE(test::pumpUntil([&] { return row(u"copied.bin") >= 0; }, 30000)) << shown();
  EXPECT_TRUE(enabled(cmUndoChanges)) << "Drive > Undo Changes while the copy is pending";
  EXPECT_TRUE(enabled(cmApplyChanges));
  EXPECT_NE(text(cmUndoChanges).find("Copy File (1)"), std::string::npos) << text(cmUndoChanges);
  WriteBoxes::typed = u"NewFolder";
  command(cmNtfsMkdir);
  ASSERT_TRUE(test::pumpUntil([&] { return row(u"NewFolder") >= 0; }, 30000)) << shown();
  const FId id = listed(u"hello.txt");
  ASSERT_FALSE(id.isdir());
  app->curvolman->MarkAllRoots(kMarkClear);
  app->curvolman->MarkFileByFId(id, kMarkSet);
  WriteBoxes::answers = {cmOK};
  command(cmNtfsRemove);
  ASSERT_TRUE(test::pumpUntil([&] { return row(u"hello.txt") < 0; }, 30000)) << shown();
  EXPECT_EQ(shown().find("previous changes"), std::string::npos)
      << "each operation continues the volume's changes without asking";
  EXPECT_NE(text(cmUndoChanges).find("Remove File/Empty Directory (1)"), std::string::npos)
      << text(cmUndoChanges);

  auto reopen = [&] {
    if (tfilepanel* l = panel(kPanelList)) l->OpenListOnFile(FId{kDirFsRoot, kFIdDir});
    test::pumpFor(50);
  };
  auto shows = [&](bool copied, bool folder, bool hello) {
    return test::pumpUntil(
        [&] {
          return (row(u"copied.bin") >= 0) == copied && (row(u"NewFolder") >= 0) == folder &&
                 (row(u"hello.txt") >= 0) == hello;
        },
        10000);
  };
  // Undo: only the deletion goes.
  command(cmUndoChanges);
  reopen();
  EXPECT_TRUE(shows(true, true, true)) << shown();
  EXPECT_TRUE(devmod_modified(dev));
  EXPECT_NE(text(cmUndoChanges).find("Create Directory (1)"), std::string::npos)
      << text(cmUndoChanges);
  EXPECT_NE(text(cmRedoChanges).find("Remove File/Empty Directory (1)"), std::string::npos)
      << text(cmRedoChanges);
  // Undo again: the folder goes, the copy stays.
  command(cmUndoChanges);
  reopen();
  EXPECT_TRUE(shows(true, false, true)) << shown();
  EXPECT_NE(text(cmUndoChanges).find("Copy File (1)"), std::string::npos) << text(cmUndoChanges);
  // Redo: the folder is back, the deletion is still undone.
  EXPECT_NE(text(cmRedoChanges).find("Create Directory (1)"), std::string::npos)
      << text(cmRedoChanges);
  command(cmRedoChanges);
  reopen();
  EXPECT_TRUE(shows(true, true, true)) << shown();

  // Applied: the image holds the copy and the folder, and hello.txt is still there.
  command(cmApplyChanges);
  ASSERT_TRUE(test::pumpUntil([&] { return !devmod_modified(dev); }, 30000)) << shown();
  if (!test::havetool("fls")) GTEST_SKIP() << "fls is missing";
  int st = -1;
  const std::string out = test::capture(
      "fls -o " + std::to_string(kPartStart) + " '" + img + "' 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  auto live = [&](const std::string& name) {
    // A live entry: "r/r 64-128-1:\tname"; a deleted one carries a "*".
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
      if (l.size() > name.size() && l.compare(l.size() - name.size(), name.size(), name) == 0 &&
          l[l.size() - name.size() - 1] == '\t' && l.find('*') == std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(live("copied.bin")) << out;
  EXPECT_TRUE(live("NewFolder")) << out;
  EXPECT_TRUE(live("hello.txt")) << out;
}

}  // namespace
}  // namespace vorn
