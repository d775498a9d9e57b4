// The scratch tree of the shell's tests.
#include "shell_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "shell/vornmain_inifile.h"
#include "shell/vornmain_params.h"
#include "uwforms/vorndata_paths.h"

namespace vorn::testing {

// Gives each test a fresh folder under /tmp and points the program path and the XDG configuration
// home into it, so the user's own settings stay out of the test. Message boxes are recorded and
// given their default answer, and the root check reads a flag. TearDown undoes the overrides and
// deletes the folder.
std::vector<std::u16string> ShellFixture::boxes;
bool ShellFixture::root = false;

std::u16string u16(const std::string& s) {
  // UTF-16 never needs more units than the UTF-8 has bytes; "é" is two bytes but one unit, so the
  // resize trims the rest.
  std::u16string out(s.size() + 1, u'\0');
  int n = utf8_to_wc(s.c_str(), out.data(), -1, int(s.size()));
  out.resize(size_t(n));
  return out;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

void ShellFixture::SetUp() {
  // The static's initializer runs once per process, so later tests share the loaded strings.
  static bool strings = (srcstr_initialize(), true);
  (void)strings;
  // A writable array, because mkdtemp puts the real name over the X's.
  char tmpl[] = "/tmp/vorn_shell_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  mkdir((dir + "/bin").c_str(), 0755);
  mkdir((dir + "/cfg").c_str(), 0755);
  mkdir((dir + "/cfg/vorn").c_str(), 0700);
  setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
  _SetAppPathForTest(u16(dir + "/bin/vornx").c_str());
  root = false;
  _SetIniRootCheckForTest([] { return root; });
  boxes.clear();
  SetMessageBoxHook([](const char16_t* text, uint32_t flags) {
    boxes.emplace_back(text);
    return MessageBoxDefaultAnswer(flags);
  });
  // Comes after the paths and hooks are set, so that whatever it looks up is found in the scratch
  // tree.
  vorn_data_init();
}

void ShellFixture::TearDown() {
  vorn_data_done();
  SetMessageBoxHook(nullptr);
  _SetIniRootCheckForTest(nullptr);
  _SetAppPathForTest(nullptr);
  unsetenv("XDG_CONFIG_HOME");
  std::string cmd = "rm -rf '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace vorn::testing
