// Outputs below a recovery destination: reached by openat from the root, never through a link,
// created exclusively, without set-id bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "volumes/recofs.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class HostOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn-recofs-XXXXXX";
    base = mkdtemp(tmpl);
    root = base + "/dest";
    outside = base + "/outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    const std::u16string r(root.begin(), root.end());
    rootfd = recofs_openroot(r.c_str(), int(r.size()));
    ASSERT_GE(rootfd, 0);
  }
  void TearDown() override {
    if (rootfd >= 0) close(rootfd);
    fs::remove_all(base);
  }
  static mode_t modeof(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
  }
  std::string base, root, outside;
  int rootfd = -1;
};

TEST_F(HostOutput, NamesCannotLeaveTheRoot) {
  // Parent references and empty components are refused wherever they stand.
  for (const char16_t* rel : {u"../x", u"a/../../x", u"..", u".", u"a/./b"}) {
    errno = 0;
    EXPECT_LT(recofs_createfile(rootfd, rel, false), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(recofs_mkdir(rootfd, rel), EINVAL);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(base + "/x"));
}

TEST_F(HostOutput, LinksAtTheDestinationAreNeverFollowed) {
  fs::create_directory_symlink(outside, root + "/d");
  fs::create_symlink(outside + "/f", root + "/f");
  // A link where a directory is expected: not a directory, nothing created behind it.
  EXPECT_EQ(recofs_mkdir(rootfd, u"d"), ENOTDIR);
  EXPECT_EQ(recofs_mkdir(rootfd, u"d/sub"), ENOTDIR);
  EXPECT_LT(recofs_createfile(rootfd, u"d/x", false), 0);
  // A link with the output's name exists: creating fails, the link's target is not made.
  EXPECT_LT(recofs_createfile(rootfd, u"f", false), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_NE(recofs_unlink(rootfd, u"d/x"), 0);
}

TEST_F(HostOutput, DirectoriesFilesAndExistingNames) {
  EXPECT_EQ(recofs_mkdir(rootfd, u"a"), 0);
  EXPECT_EQ(recofs_mkdir(rootfd, u"a"), EEXIST);
  EXPECT_EQ(recofs_mkdir(rootfd, u"a/b/"), 0);
  const int fd = recofs_createfile(rootfd, u"a/b/\u00e9t\u00e9.txt", false);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);
  EXPECT_EQ(fs::file_size(root + "/a/b/\xc3\xa9t\xc3\xa9.txt"), 5u);
  EXPECT_LT(recofs_createfile(rootfd, u"a/b/\u00e9t\u00e9.txt", false), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(recofs_mkdir(rootfd, u"a/b/\u00e9t\u00e9.txt"), ENOTDIR);
  EXPECT_EQ(recofs_rename(rootfd, u"a/b/\u00e9t\u00e9.txt", u"a/moved"), 0);
  EXPECT_TRUE(fs::exists(root + "/a/moved"));
  EXPECT_EQ(recofs_unlink(rootfd, u"a/moved"), 0);
  EXPECT_FALSE(fs::exists(root + "/a/moved"));
}

TEST_F(HostOutput, TheKeptFolderServesItsFilesAndIsReachedAfreshWhenRemoved) {
  const std::u16string r(root.begin(), root.end());
  recofsfolder folder;
  ASSERT_EQ(recofs_mkdir(rootfd, u"a"), 0);
  ASSERT_EQ(recofs_mkdir(rootfd, u"a/b"), 0);
  for (const char16_t* rel : {u"a/b/one", u"a/b/two", u"a/three", u"a/b/four"}) {
    const int fd = folder.createfile(r, rel, false);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  for (const char* p : {"/a/b/one", "/a/b/two", "/a/three", "/a/b/four"})
    EXPECT_TRUE(fs::is_regular_file(root + p)) << p;
  EXPECT_LT(folder.createfile(r, u"a/b/two", false), 0);
  EXPECT_EQ(errno, EEXIST);
  for (const char16_t* rel : {u"a/b/..", u"a/../x", u"a/b/."}) {
    errno = 0;
    EXPECT_LT(folder.createfile(r, rel, false), 0);
    EXPECT_EQ(errno, EINVAL);
  }
  // The folder removed behind the kept descriptor: nothing goes into the removed folder, and
  // one made again under the name gets the file.
  fs::remove_all(root + "/a/b");
  EXPECT_LT(folder.createfile(r, u"a/b/seven", false), 0);
  EXPECT_EQ(errno, ENOENT);
  fs::create_directory(root + "/a/b");
  const int fd = folder.createfile(r, u"a/b/seven", false);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(fs::is_regular_file(root + "/a/b/seven"));
  // A link put where the folder was is not followed.
  fs::remove_all(root + "/a/b");
  fs::create_directory_symlink(outside, root + "/a/b");
  EXPECT_LT(folder.createfile(r, u"a/b/eight", false), 0);
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(HostOutput, ModesNeverCarrySetIdBitsAndHiddenOutputsAreTheOwners) {
  const mode_t old = umask(022);
  int fd = recofs_createfile(rootfd, u"hidden", true);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(modeof(root + "/hidden") & 07777, 0600u);
  fd = recofs_createfile(rootfd, u"tool", false);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeof(root + "/tool") & 07777, 0644u);
  recofsattrs a;
  a.setmode = true;
  a.mode = 06755;
  a.settimes = true;
  a.atime = a.mtime = 116444736000000000 + 10000000LL * 1000000000;  // 2001-09-09
  EXPECT_TRUE(recofs_setattrs(fd, a));
  close(fd);
  umask(old);
  EXPECT_EQ(modeof(root + "/tool") & 07777, 0755u);
  struct stat st;
  ASSERT_EQ(stat((root + "/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
}

// Hostile times: anything before 1970, down to INT64_MIN, becomes 1970; nothing overflows.
TEST_F(HostOutput, TimesBeforeTheEpochAreClampedToIt) {
  for (int64_t t : {INT64_MIN, int64_t(-1), int64_t(0), int64_t(116444736000000000 - 1)}) {
    SCOPED_TRACE(t);
    const int fd = recofs_createfile(rootfd, u"old", false);
    ASSERT_GE(fd, 0);
    recofsattrs a;
    a.settimes = true;
    a.atime = a.mtime = t;
    EXPECT_TRUE(recofs_setattrs(fd, a));
    close(fd);
    struct stat st;
    ASSERT_EQ(stat((root + "/old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
    fs::remove(root + "/old");
  }
}

}  // namespace
}  // namespace vorn
