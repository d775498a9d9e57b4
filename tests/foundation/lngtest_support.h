// Helpers of the language-table tests: a recording message-box hook, temporary language
// files, UTF-16 comparison.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/srcstr.h"
#include "foundation/uihooks.h"

namespace vorn::test {

struct BoxLog {
  static inline std::vector<std::u16string> texts;
  static inline std::vector<uint32_t> flags;
  static inline std::vector<int> answers;  // reports answered in order, then OK
  static inline int question = kIdNo;      // the answer to the unverified-translation question
  static inline size_t reports = 0;
  static int hook(const char16_t* text, uint32_t f) {
    texts.emplace_back(text ? text : u"");
    flags.push_back(f);
    if (f == 785) return question;
    return reports < answers.size() ? answers[reports++] : MessageBoxDefaultAnswer(f);
  }
  static void reset() {
    texts.clear();
    flags.clear();
    answers.clear();
    question = kIdNo;
    reports = 0;
  }
};

class LangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_reset();
    BoxLog::reset();
    SetMessageBoxHook(&BoxLog::hook);
    dir_ = ::testing::TempDir() + "lng-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::string cmd = "mkdir -p '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    srcstr_reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // Writes a file in the test folder; returns its full UTF-16 path.
  std::u16string write(const std::string& name, const std::string& body) {
    std::ofstream(dir_ + name, std::ios::binary) << body;
    return u16(dir_ + name);
  }
  int folderlen() const { return int(u16(dir_).size()); }
  // Registers and fully loads a file; the index or -1.
  int loadfull(const std::string& name, const std::string& body, bool ask = false) {
    int i = LoadStrings(write(name, body).c_str(), folderlen(), ask);
    return i < 0 ? i : LoadStrings(i, ask);
  }
  static std::u16string u16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(char16_t(c));
    return out;
  }
  std::string dir_;
};

// The header every test translation needs.
inline const std::string kHeader = "98=0\n100=03060000\n101=xx\n103=Test\n";

}  // namespace vorn::test
