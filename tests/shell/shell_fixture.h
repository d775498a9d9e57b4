// A scratch tree for configuration-file tests: dir/bin/vornx is the program (its resources
// folder is dir/bin/), dir/cfg the XDG configuration home. The process counts as not root
// unless a test says otherwise; message boxes are recorded.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vorn::testing {

std::u16string u16(const std::string& s);
std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text);

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // dir/cfg/vorn/vorn.ini, the user's configuration.
  std::string userIni() const { return dir + "/cfg/vorn/vorn.ini"; }
  std::string dir;
  static std::vector<std::u16string> boxes;
  static bool root;
};

}  // namespace vorn::testing
