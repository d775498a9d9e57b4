// The fault report (class name and number, message, call trace, Continue and Halt, the re-entry
// guard), the shutdown that runs once, and start-up without a toolkit application.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_except.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_start.h"

namespace vorn {
namespace {

struct Boxes {
  static inline std::vector<std::u16string> texts;
  static inline std::vector<uint32_t> flags;
  static inline int answer = kIdYes;
  static inline bool reenter = false;
  static int hook(const char16_t* text, uint32_t f) {
    texts.emplace_back(text);
    flags.push_back(f);
    if (reenter) {
      // A fault while the report is open: no second report.
      try {
        throw std::logic_error("again");
      } catch (...) {
        VNExceptionHandler();
      }
    }
    return answer;
  }
};

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Boxes::texts.clear();
    Boxes::flags.clear();
    Boxes::answer = kIdYes;
    Boxes::reenter = false;
    SetMessageBoxHook(Boxes::hook);
    tracereset();
  }
  void TearDown() override { SetMessageBoxHook(nullptr); }
};

template <class E>
void report(const E& e) {
  try {
    throw e;
  } catch (...) {
    VNExceptionHandler();
  }
}

TEST_F(ReportTest, ClassNameNumberAndMessage) {
  struct Case {
    std::function<void()> raise;
    std::u16string cls, msg;
  } cases[] = {
      {[] { report(std::runtime_error("disk gone")); }, u"std::runtime_error", u"disk gone"},
      {[] { report(42); }, u"int", u"Not Exception"},
  };
  for (const Case& c : cases) {
    Boxes::texts.clear();
    int32_t before = VNExceptionCount();
    c.raise();
    ASSERT_EQ(Boxes::texts.size(), 1u);
    const std::u16string& t = Boxes::texts[0];
    EXPECT_NE(t.find(c.cls + u" ["), std::u16string::npos);
    EXPECT_NE(t.find(c.msg), std::u16string::npos);
    EXPECT_NE(t.find(u"0x00000000"), std::u16string::npos);
    EXPECT_EQ(Boxes::flags[0], kMbYes | kMbNo | 2u);
    // Continue: the counter stays raised, the next report has the next number.
    EXPECT_EQ(VNExceptionCount(), before + 1);
  }
  // Without an exception being handled the class is "NUL" and there is no message.
  std::u16string first, second;
  VNExceptionTexts(7, first, second);
  EXPECT_EQ(first, u"NUL [7]");
  EXPECT_EQ(second, u"\r");
}

TEST_F(ReportTest, CallTraceLinesAndTheLongMessageCut) {
  tracefunc(0x12, 0x34, true);
  traceparams(0x56, 0x78);
  std::u16string first, second;
  try {
    throw std::runtime_error("short");
  } catch (...) {
    VNExceptionTexts(1, first, second);
  }
  EXPECT_EQ(first, u"std::runtime_error [1]");
  EXPECT_EQ(second.rfind(u"short\r\r", 0), 0u);
  EXPECT_NE(second.find(u":0012(56,78)"), std::u16string::npos);
  EXPECT_EQ(second.find(u"..."), std::u16string::npos);
  // The trace was emptied.
  TTraceEntry e[1];
  EXPECT_EQ(traceget(e, 1), 0);

  tracefunc(0x12, 0x34, true);
  try {
    throw std::runtime_error(std::string(1000, 'x'));
  } catch (...) {
    VNExceptionTexts(2, first, second);
  }
  EXPECT_EQ(second, std::u16string(1000, u'x') + u"\r\r...");
  tracereset();

  try {
    throw std::runtime_error(std::string(5000, 'y'));
  } catch (...) {
    VNExceptionTexts(3, first, second);
  }
  EXPECT_LE(second.size(), 1023u);
  EXPECT_EQ(second.substr(second.size() - 5), u"\r\r...");
}

TEST_F(ReportTest, ReentryGuardAndHalt) {
  Boxes::reenter = true;
  report(std::runtime_error("first"));
  EXPECT_EQ(Boxes::texts.size(), 1u);
  Boxes::reenter = false;
  report(std::runtime_error("after"));  // the guard was cleared on Continue
  EXPECT_EQ(Boxes::texts.size(), 2u);

  EXPECT_EXIT(
      {
        Boxes::answer = kIdNo;
        report(std::runtime_error("halt"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(StartUp, NoFrameWithoutToolkitAndShutDownOnce) {
  vorn_data_init();
  fsdrivers.fill(nullptr);
  // No toolkit application: no application object, the driver table stays untouched.
  EXPECT_FALSE(VORNInitialize());
  EXPECT_EQ(mainapp, nullptr);
  for (tfsdrv* d : fsdrivers) EXPECT_EQ(d, nullptr);
  EXPECT_EQ(lnglangindex, -1);  // no language file configured
  ASSERT_NE(mainparams, nullptr);
  ShutDown();
  EXPECT_EQ(mainparams, nullptr);
  ShutDown();  // a second call does nothing
  EXPECT_EQ(mainparams, nullptr);
}

}  // namespace
}  // namespace vorn
