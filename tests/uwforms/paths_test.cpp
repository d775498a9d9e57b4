// Application folders, path forms and help-context texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/srcstr.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {
namespace {

// Checks path conversion in both directions and the texts built from help-context numbers. Each
// test works in a folder tree of its own, and the fixture points the application path at bin/vorn
// inside it, so the expected strings can be built from that root. The binary itself is not
// created; only its path matters. The helper here widens byte by byte, which is right for ASCII
// only.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    // Process id and test name keep parallel runs and the tests of one run out of each other's
    // folders.
    root_ = std::string(::testing::TempDir()) + "vorn_paths_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/bin").c_str(), 0755);
    _SetAppPathForTest(w(root_ + "/bin/vorn").c_str());
  }
  void TearDown() override {
    _SetAppPathForTest(nullptr);
    _ResetAppPaths();
  }
  std::u16string full(TextArg p) {
    char16_t buf[600];
    // The limit of 599 leaves one of the 600 units for the terminating zero, which the limit does
    // not count.
    RelToFullPathW(p, buf, 599);
    return buf;
  }
  std::string rel(const std::u16string& p) {
    char buf[600];
    FullToRelPath8(p.c_str(), buf, 599);
    return buf;
  }
  std::string root_;
};

TEST_F(PathsTest, FoldersAndPathForms) {
  char16_t buf[600];
  GetAppPath(buf, true, 599);
  EXPECT_EQ(std::u16string(buf), w(root_ + "/bin/vorn"));
  GetAppPath(buf, false, 599);
  EXPECT_EQ(std::u16string(buf), w(root_ + "/bin/"));
  // Without ../share/vorn the resources are beside the binary; the data folder follows them.
  std::u16string rsrc = w(root_ + "/bin/");
  GetAppRsrcPath(buf, 599);
  EXPECT_EQ(std::u16string(buf), rsrc);
  EXPECT_EQ(full(u"%appres%/lang/x.lng"), rsrc + u"lang/x.lng");
  // The slash after the token is optional: both spellings give the same path, with a single
  // separator.
  EXPECT_EQ(full(u"%appres%lang/x.lng"), rsrc + u"lang/x.lng");
  EXPECT_EQ(full(u"./here"), u"./here");
  EXPECT_EQ(full(u"/etc/x"), u"/etc/x");
  EXPECT_EQ(full(u"c:x"), u"c:x");
  // The expected result is the length of the folder put in front; the five characters of "rel/f"
  // are not counted.
  EXPECT_EQ(RelToFullPathW(u"rel/f", buf, 599), int(rsrc.size()));
  // The argument names a file and its folder becomes the base, so "rel/f" now resolves under conf/
  // and no longer under the resources.
  SetAppDataDir(w(root_ + "/conf/vorn.ini").c_str());
  EXPECT_EQ(full(u"rel/f"), w(root_ + "/conf/rel/f"));
  EXPECT_EQ(RelToFullPathW(u"rel/f", buf, 5), 5);  // cut at max
  EXPECT_EQ(std::u16string(buf).size(), 5u);
  // An installed layout: resources in ../share/vorn.
  mkdir((root_ + "/share").c_str(), 0755);
  mkdir((root_ + "/share/vorn").c_str(), 0755);
  _SetAppPathForTest(w(root_ + "/bin/vorn").c_str());
  GetAppRsrcPath(buf, 599);
  EXPECT_EQ(std::u16string(buf), w(root_ + "/bin/../share/vorn/"));
  // The result is the length of the matched prefix: 8 for the token alone, 9 with a separator,
  // where a backslash counts too. The match is case-sensitive, so the upper-case form gives 0.
  EXPECT_EQ(_isrelapprespath(u"%appres%"), 8);
  EXPECT_EQ(_isrelapprespath(u"%appres%\\x"), 9);
  EXPECT_EQ(_isrelapprespath(u"%APPRES%/x"), 0);
}

TEST_F(PathsTest, StoredFormReplacesOnlyTheWholeResourcesFolder) {
  std::string r = root_ + "/bin";
  EXPECT_EQ(rel(w(r + "/")), "%appres%/");
  EXPECT_EQ(rel(w(r + "/lang/de.lng")), "%appres%/lang/de.lng");
  // Sharing the leading characters isn't enough: "bin-old" is another folder and stays as it is,
  // and so does "bin" without its final slash.
  EXPECT_EQ(rel(w(r + "-old/x")), r + "-old/x");
  EXPECT_EQ(rel(w(r)), r);
  EXPECT_EQ(rel(u"/tmp/\u00e9t\u00e9"), "/tmp/\xc3\xa9t\xc3\xa9");
  // Round trip.
  std::u16string stored = w(rel(w(r + "/lang/de.lng")));
  EXPECT_EQ(full(stored.c_str()), w(r + "/lang/de.lng"));
}

TEST_F(PathsTest, LanguageStringPathsAndHelpTexts) {
  char16_t buf[600];
  // String 133 of the built-in table is a relative help folder: inside the resources.
  RelToFullPathWEx(0, 133, buf, 599);
  EXPECT_EQ(std::u16string(buf), w(root_ + "/bin/") + loadstrW(133));
  EXPECT_EQ(RelToFullPathWEx(0, 3799, buf, 599), 0);  // no such string: empty
  EXPECT_EQ(std::u16string(buf), u"");
  // Bit 19 (0x80000) puts string 1840 and two spaces in front of the text; bit 18, used below,
  // appends two spaces and string 1861.
  GetHelpCtxStrW(buf, 0x80000 + 1303, 510);
  EXPECT_EQ(std::u16string(buf), std::u16string(loadstrW(1840)) + u"  " + loadstrW(1303));
  GetHelpCtxStrW(buf, 46, 510);
  EXPECT_EQ(std::u16string(buf), loadstrW(1303));
  GetHelpCtxStrW(buf, 1303 | (1u << 18), 510);
  EXPECT_EQ(std::u16string(buf), std::u16string(loadstrW(1303)) + u"  " + loadstrW(1861));
  // A suffix that does not fit is dropped whole, not cut in the middle.
  GetHelpCtxStrW(buf, 1303 | (1u << 18), 20);  // no room for the details text
  EXPECT_EQ(std::u16string(buf), loadstrW(1303));
}

TEST_F(PathsTest, SupportFolderIsCreatedPrivate) {
  std::string xdg = root_ + "/xdg";
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  char16_t buf[600];
  int n = GetAppHomeSupportDir(buf, 599);
  EXPECT_EQ(std::u16string(buf), w(xdg + "/vorn/"));
  // The 6 is the length of "/vorn/", so the count includes the final slash.
  EXPECT_EQ(n, int(xdg.size() + 6));
  struct stat st {};
  ASSERT_EQ(stat((xdg + "/vorn").c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vorn
