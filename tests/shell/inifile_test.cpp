// Finding, reading and replacing the configuration file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/devcfg.h"
#include "foundation/sysfunc_format.h"
#include "shell/vornmain_inifile.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_keys.h"
#include "shell/vornmain_params.h"
#include "shell_fixture.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {
namespace {

using testing::slurp;
using testing::spit;
using testing::u16;

class IniFile : public testing::ShellFixture {
 protected:
  void TearDown() override {
    devcfg::devcfg_reset();
    kilobyte = 1000;
    ShellFixture::TearDown();
  }
  std::string path() const {
    std::string s;
    for (const char16_t* p = mainparams->inipath; *p; p++) s += char(*p);
    return s;
  }
  // Entries of a folder (temporary files left behind show up here).
  std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }
};

TEST_F(IniFile, LookupOrder) {
  // Nothing of the user's: the default of the resources is read, the user's path is fixed.
  spit(dir + "/bin/vorn.ini", "retries=7\n");
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 7u);
  EXPECT_EQ(path(), userIni());
  char16_t data[300];
  GetAppDataDir(data, 299);
  EXPECT_EQ(std::u16string(data), u16(dir + "/cfg/vorn/"));

  // The user's file in the XDG folder.
  vorn_data_init();
  spit(userIni(), "retries=8\n");
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 8u);

  // The program's name with ".ini" beats it.
  vorn_data_init();
  spit(dir + "/bin/vornx.ini", "retries=9\n");
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 9u);
  EXPECT_EQ(path(), dir + "/bin/vornx.ini");

  // "-ini" beats both; the first one wins and a leading '/' works as '-'.
  vorn_data_init();
  spit(dir + "/my ini", "retries=10\n");
  InitParamsArgs({u"-x", u16("/ini\"" + dir + "/my ini\""), u"-ini/nowhere"});
  EXPECT_EQ(devcfg::retries, 10u);
  EXPECT_EQ(path(), dir + "/my ini");
}

TEST_F(IniFile, NothingFromTheCurrentDirectory) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  mkdir((dir + "/cwd").c_str(), 0755);
  spit(dir + "/cwd/vorn.ini", "retries=5\n");
  spit(dir + "/cwd/vornx.ini", "retries=5\n");
  ASSERT_EQ(chdir((dir + "/cwd").c_str()), 0);
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/nonexistent/home", 1);
  InitParamsArgs({});
  EXPECT_EQ(chdir(old), 0);
  EXPECT_EQ(devcfg::retries, 1u);
  EXPECT_EQ(path(), dir + "/bin/vornx.ini");  // no support folder: beside the program
}

TEST_F(IniFile, EmptyOrOverlongIniPathMeansNoFile) {
  spit(userIni(), "retries=8\n");
  InitParamsArgs({u"-ini"});
  EXPECT_EQ(devcfg::retries, 1u);
  EXPECT_FALSE(ini_updateval("retries=", u"%l", nullptr));
  EXPECT_EQ(slurp(userIni()), "retries=8\n");
  EXPECT_TRUE(boxes.empty());

  // A path that would have to be cut is no path either.
  vorn_data_init();
  InitParamsArgs({u16("-ini" + dir + "/" + std::string(300, 'a'))});
  EXPECT_EQ(devcfg::retries, 1u);
  EXPECT_NE(mainparams->inierror, 0);
}

TEST_F(IniFile, WriteReplacesTheFileKeepingModeAndOwner) {
  std::string text = "; my settings\nlngfile=x ; keep\nretries=3\n";
  spit(userIni(), text);
  ASSERT_EQ(chmod(userIni().c_str(), 0640), 0);
  InitParamsArgs({});
  struct stat before, after;
  ASSERT_EQ(stat(userIni().c_str(), &before), 0);

  // The same value: nothing is written at all.
  FmtArgs same;
  same.l(3u);
  EXPECT_TRUE(ini_updateval("retries=", u"%l", &same));
  ASSERT_EQ(stat(userIni().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  FmtArgs v;
  v.l(12u);
  EXPECT_TRUE(ini_updateval("retries=", u"%l", &v));
  EXPECT_EQ(slurp(userIni()), "; my settings\nlngfile=x ; keep\nretries=12\n");
  ASSERT_EQ(stat(userIni().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(entries(dir + "/cfg/vorn"), std::vector<std::string>{"vorn.ini"});
  EXPECT_TRUE(boxes.empty());
}

TEST_F(IniFile, NewFileAndWriteBack) {
  InitParamsArgs({});
  hints.on = 1;
  hints.step = 3;
  hints.popup = 0;
  mainparams->iniautosave = 1;
  ini_fileclose();
  // The built-in English table's name is "\en".
  EXPECT_EQ(slurp(userIni()),
            "lngfile=\\en\napplylngcodepage=0\nviewtranslit=0\nhints=1\nstephints=3\npopuphints=0");
  EXPECT_EQ(mainparams->savedstephints, 3);
  hints = THintDesc();

  // Read back: the written file gives the same settings.
  vorn_data_init();
  InitParamsArgs({});
  EXPECT_EQ(hints.step, 3);
  EXPECT_EQ(hints.popup, 0);
  hints = THintDesc();
}

TEST_F(IniFile, ReadOnlyFileIsReadButNeverWritten) {
  spit(userIni(), "retries=4\n");
  ASSERT_EQ(chmod(userIni().c_str(), 0444), 0);
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 4u);
  FmtArgs v;
  v.l(5u);
  EXPECT_FALSE(ini_updateval("retries=", u"%l", &v));
  EXPECT_FALSE(ini_update());
  EXPECT_EQ(slurp(userIni()), "retries=4\n");
  EXPECT_TRUE(boxes.empty());  // refused before anything was written: no message
}

TEST_F(IniFile, NotARegularFileOrTooLarge) {
  InitParamsArgs({u"-ini/dev/zero"});
  EXPECT_NE(mainparams->inierror, 0);
  EXPECT_EQ(devcfg::retries, 1u);

  vorn_data_init();
  std::string big = "retries=6\n" + std::string(kIniFileMaxSize, '#');
  spit(userIni(), big);
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 1u);
  EXPECT_FALSE(ini_updateval("retries=", u"%l", nullptr));
  EXPECT_EQ(slurp(userIni()).size(), big.size());
}

TEST_F(IniFile, RootRefusesAWorldWritableFile) {
  root = true;
  spit(userIni(), "retries=4\n");
  ASSERT_EQ(chmod(userIni().c_str(), 0666), 0);
  InitParamsArgs({});
  EXPECT_EQ(devcfg::retries, 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"writable by every user"), std::u16string::npos);
  EXPECT_NE(boxes[0].find(u16(userIni())), std::u16string::npos);
  EXPECT_FALSE(ini_update());
  EXPECT_EQ(slurp(userIni()), "retries=4\n");
}

TEST_F(IniFile, RootWritesAsTheInvokingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change owners";
  root = true;
  setenv("SUDO_UID", "4321", 1);
  setenv("SUDO_GID", "4322", 1);
  InitParamsArgs({});
  FmtArgs v;
  v.l(2u);
  ASSERT_TRUE(ini_updateval("retries=", u"%l", &v));
  struct stat st;
  ASSERT_EQ(stat(userIni().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);  // a new file belongs to the invoking user
  EXPECT_EQ(st.st_gid, 4322u);

  // An existing file keeps its owner.
  ASSERT_EQ(chown(userIni().c_str(), 1234, 1235), 0);
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  v = FmtArgs().l(3u);
  ASSERT_TRUE(ini_updateval("retries=", u"%l", &v));
  ASSERT_EQ(stat(userIni().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 1235u);
  EXPECT_EQ(slurp(userIni()), "retries=3");

  // Root never writes through a link.
  std::string target = dir + "/elsewhere.ini";
  spit(target, "retries=1\n");
  ASSERT_EQ(unlink(userIni().c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), userIni().c_str()), 0);
  vorn_data_init();
  InitParamsArgs({});
  EXPECT_FALSE(ini_updateval("retries=", u"%l", &v));
  EXPECT_EQ(slurp(target), "retries=1\n");
}

TEST_F(IniFile, UserLinkIsWrittenThrough) {
  std::string target = dir + "/elsewhere.ini";
  spit(target, "retries=1\n");
  ASSERT_EQ(symlink(target.c_str(), userIni().c_str()), 0);
  InitParamsArgs({});
  FmtArgs v;
  v.l(2u);
  ASSERT_TRUE(ini_updateval("retries=", u"%l", &v));
  EXPECT_EQ(slurp(target), "retries=2\n");
  struct stat st;
  ASSERT_EQ(lstat(userIni().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace vorn
