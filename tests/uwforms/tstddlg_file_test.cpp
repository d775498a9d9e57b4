// File and folder dialogs without a screen: the filter text, the proposed path split into
// folder and name, the options, the buffer filled from the choice (or left alone), and the
// folder a dialog starts in.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/windos32.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms_fixture.h"

namespace vorn {
namespace {

// Answers the panel with fixed paths and records what it was asked.
class FakeRunner : public TFileDialogRunner {
 public:
  bool Run(const TFileDialogRequest& r, std::vector<std::u16string>& chosen) override {
    requests.push_back(r);
    chosen = answer;
    return confirm;
  }
  void Refuse(const std::u16string& message) override { refusals.push_back(message); }
  std::vector<TFileDialogRequest> requests;
  std::vector<std::u16string> refusals;
  std::vector<std::u16string> answer;
  bool confirm = true;
};

class FileDialogTest : public test::UIThreadTest {
 protected:
  void SetUp() override {
    UIThreadTest::SetUp();
    SetFileDialogRunner(&runner);
  }
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    UIThreadTest::TearDown();
  }
  FakeRunner runner;
};

TEST_F(FileDialogTest, FilterText) {
  const char16_t* one[] = {u"*.txt", nullptr};
  const char16_t* two[] = {u"Text files", u"*.txt", nullptr};
  const char16_t* three[] = {u"Images", u"*.img;*.bin", u"*.log", nullptr};
  struct Case {
    TListStr list;
    int count;
    uint32_t options;
    std::u16string expected;
  } cases[] = {
      {TListStr::array(one), 0, 0, u"*.txt|*.txt|Any File (*)|*"},
      {TListStr::array(two), 0, 0, u"Text files|*.txt|Any File (*)|*"},
      {TListStr::array(three), 0, fdNoCatchAll, u"Images|*.img;*.bin|*.log|*.log"},
      {TListStr::array(three), 2, fdNoCatchAll, u"Images|*.img;*.bin"},
      {TListStr(), 0, 0, u"Any File (*)|*"},
      {TListStr(), 0, fdNoCatchAll, u""},
      {TListStr(), 1, 0, u"Any File (*)|*"},  // one empty item, as a caller without filters gives
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileDialogFilterText(c.list, c.count, c.options), c.expected);
}

TEST_F(FileDialogTest, ProposedPathSplitAndRequest) {
  std::u16string longdir(4096, u'd');
  std::u16string longpath = u"/" + longdir + u"/f.bin";
  struct Case {
    std::u16string path, folder, name, ext;
  } cases[] = {
      {u"/Volumes/data/disk.img", u"/Volumes/data", u"disk.img", u"img"},
      {u"/disk.img", u"/", u"disk.img", u"img"},
      {u"c:/x.bin", u"c:/", u"x.bin", u"bin"},
      {u"/a/b/", u"/a/b", u"", u""},
      {u"noext", u"", u"noext", u""},
      {u"", u"", u"", u""},
      {longpath, u"", u"f.bin", u"bin"},  // folder too long to offer; the name still is
  };
  const char16_t* filt[] = {u"*.img", nullptr};
  for (const Case& c : cases) {
    TFileDialogRequest r = FileDialogRequest(c.path.c_str(), TListStr::array(filt), 0,
                                             TextArg(u"Open image"), 0);
    EXPECT_EQ(r.initialdir, c.folder);
    EXPECT_EQ(r.filename, c.name);
    EXPECT_EQ(r.defaultext, c.ext);
    EXPECT_EQ(r.title, u"Open image");
    EXPECT_TRUE(r.filemustexist);
    EXPECT_TRUE(r.pathmustexist);
    EXPECT_FALSE(r.save || r.overwriteprompt || r.multi || r.showhidden || r.readonly);
  }
  // No default extension with the option, or without any filter.
  EXPECT_EQ(FileDialogRequest(u"/x/a.img", TListStr(), 0, TextArg(), fdNoDefaultExt).defaultext,
            u"");
  EXPECT_EQ(FileDialogRequest(u"/x/a.img", TListStr(), 0, TextArg(), fdNoCatchAll).defaultext,
            u"");
  TFileDialogRequest s = FileDialogRequest(
      u"a", TListStr(), 0, TextArg(),
      fdSave | fdShowHidden | fdNoPathMustExist | fdReadOnly | fdMultiSelect);
  EXPECT_TRUE(s.save && s.overwriteprompt && s.showhidden && s.readonly && s.multi);
  EXPECT_FALSE(s.filemustexist || s.pathmustexist);
  EXPECT_FALSE(FileDialogRequest(u"a", TListStr(), 0, TextArg(), fdSave | fdNoOverwritePrompt)
                   .overwriteprompt);
  EXPECT_FALSE(FileDialogRequest(u"a", TListStr(), 0, TextArg(), fdNoMustExist).filemustexist);
}

TEST_F(FileDialogTest, ChoiceFillsBufferOrIsRefused) {
  using namespace std::string_literals;
  char16_t buf[64];
  auto run = [&](const char16_t* proposed, uint32_t options, int size) {
    std::u16string(proposed).copy(buf, 63);
    buf[std::char_traits<char16_t>::length(proposed)] = 0;
    return FileOpenDialogExecuteEx(nullptr, buf, TListStr(), 0, TextArg(), options, size);
  };
  auto content = [&](size_t n) { return std::u16string(buf, n); };

  runner.answer = {u"/a/b/f1", u"/a/b/f2"};
  ASSERT_TRUE(run(u"", fdMultiSelect, 40));
  EXPECT_EQ(content(12), u"/a/b\0f1\0f2\0\0"s);
  runner.answer = {u"/a/b/only"};
  ASSERT_TRUE(run(u"", fdMultiSelect, 40));
  EXPECT_EQ(content(11), u"/a/b\0only\0\0"s);
  runner.answer = {u"only", u"/x/two"};  // no folder part: the buffer starts with the name
  ASSERT_TRUE(run(u"", fdMultiSelect, 40));
  EXPECT_EQ(content(10), u"only\0two\0\0"s);
  // An empty proposal starts in the user's home folder.
  char16_t home[kMaxPathUnits + 1];
  if (GetHomeDirectory(home)) {
    EXPECT_EQ(runner.requests.back().initialdir, home);
  }
  // Elevated for another user: that user's home, not root's.
  if (::geteuid() == 0) {
    if (const struct passwd* pw = ::getpwuid(1); pw && pw->pw_dir && pw->pw_dir[0]) {
      ::setenv("PKEXEC_UID", "1", 1);
      runner.answer = {u"/tmp/x"};
      ASSERT_TRUE(run(u"", 0, 40));
      ::unsetenv("PKEXEC_UID");
      const std::string want = pw->pw_dir;
      EXPECT_EQ(runner.requests.back().initialdir, std::u16string(want.begin(), want.end()));
    }
  }

  // A single path fits in size units; one unit more is refused, never cut.
  runner.answer = {u"/tmp/exact"};
  ASSERT_TRUE(run(u"/tmp/p.img", fdSave, 10));
  EXPECT_EQ(std::u16string(buf), u"/tmp/exact");
  runner.answer = {u"/tmp/exact1"};
  EXPECT_FALSE(run(u"/tmp/p.img", fdSave, 10));
  EXPECT_EQ(std::u16string(buf), u"/tmp/p.img");  // untouched
  EXPECT_EQ(runner.refusals.size(), 1u);
  // The multi-file form must fit whole, its last zero included.
  runner.answer = {u"/a/b/f1", u"/a/b/f2"};
  EXPECT_FALSE(run(u"keep", fdMultiSelect, 11));
  EXPECT_EQ(std::u16string(buf), u"keep");
  EXPECT_TRUE(run(u"keep", fdMultiSelect, 12));
  // Cancelled: false, buffer untouched, nothing refused.
  runner.confirm = false;
  EXPECT_FALSE(run(u"keep", 0, 40));
  EXPECT_EQ(std::u16string(buf), u"keep");
  EXPECT_EQ(runner.refusals.size(), 2u);
}

TEST_F(FileDialogTest, StartsInLastFolderUsed) {
  char16_t home[kMaxPathUnits + 1];
  if (!GetHomeDirectory(home)) GTEST_SKIP() << "no home folder";
  char tmpl[] = "/tmp/vorn-fdlg-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir8 = tmpl;
  const std::u16string dir(dir8.begin(), dir8.end());
  char16_t buf[kFileDialogDefaultSize + 1] = {};
  auto run = [&](const char16_t* proposed) {
    std::u16string(proposed).copy(buf, kFileDialogDefaultSize);
    buf[std::char_traits<char16_t>::length(proposed)] = 0;
    return FileOpenDialogExecuteEx(nullptr, buf, TListStr(), 0, TextArg(), 0, 0);
  };
  runner.answer = {dir + u"/one.img"};
  ASSERT_TRUE(run(u""));
  // The next dialog without a folder starts where the last choice was made; a proposed folder
  // still wins, and a cancelled or refused choice changes nothing.
  runner.answer = {u"/" + std::u16string(kFileDialogDefaultSize, u'x')};
  EXPECT_FALSE(run(u""));
  EXPECT_EQ(runner.requests.back().initialdir, dir);
  runner.confirm = false;
  EXPECT_FALSE(run(u"/etc/proposed.img"));
  EXPECT_EQ(runner.requests.back().initialdir, u"/etc");
  EXPECT_FALSE(run(u"name-only.img"));
  EXPECT_EQ(runner.requests.back().initialdir, dir);
  // A folder picked in the folder panel counts too.
  runner.confirm = true;
  runner.answer = {u"/tmp"};
  char16_t folder[kFileDialogDefaultSize + 1] = u"/";
  ASSERT_TRUE(BrowseFolders(nullptr, folder, 0, TextArg(), nullptr, 0));
  runner.answer = {dir + u"/two.img"};
  ASSERT_TRUE(run(u""));
  EXPECT_EQ(runner.requests.back().initialdir, u"/tmp");
  // Once the folder is gone, the dialog starts in the home folder again.
  ASSERT_TRUE(run(u""));
  EXPECT_EQ(runner.requests.back().initialdir, dir);
  ::rmdir(tmpl);
  runner.confirm = false;
  EXPECT_FALSE(run(u""));
  EXPECT_EQ(runner.requests.back().initialdir, home);
}

TEST_F(FileDialogTest, FolderPanel) {
  char16_t buf[kFileDialogDefaultSize + 1] = u"/start/here";
  runner.answer = {u"/chosen"};
  ASSERT_TRUE(BrowseFolders(nullptr, buf, 0, TextArg(u"Pick"), u"prompt", 0));
  EXPECT_EQ(std::u16string(buf), u"/chosen");
  ASSERT_EQ(runner.requests.size(), 1u);
  EXPECT_TRUE(runner.requests[0].folder);
  EXPECT_EQ(runner.requests[0].initialdir, u"/start/here");
  EXPECT_EQ(runner.requests[0].title, u"Pick");
  runner.answer = {u"/" + std::u16string(kFileDialogDefaultSize, u'x')};
  EXPECT_FALSE(BrowseFolders(nullptr, buf, 0, TextArg(), nullptr, 0));
  EXPECT_EQ(std::u16string(buf), u"/chosen");
  EXPECT_EQ(runner.refusals.size(), 1u);
  // Off the UI thread the folder panel is refused.
  bool r = true;
  std::thread([&] { r = BrowseFolders(nullptr, buf, 0, TextArg(), nullptr, 0); }).join();
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace vorn
