// The copy log: range lines, loading into the range list with its resume information, and the
// writer's lines (one growing line for a clean run, unit lines where sector bounds change).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "devices/device.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "ranges_support.h"
#include "sectortools/devprocs_log.h"
#include "volumes/logerror.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

using test::ScratchDir;
using triple = test::rangetriple;
const auto items = test::rangeitems;


// Answers every message box with the given button and counts the questions.
class answerhost : public volhost {
 public:
  int32_t answer = kIdNo;
  int asked = 0;
  std::vector<int32_t> texts;
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs*, uint32_t) override {
    asked++;
    texts.push_back(text.isId() ? int32_t(text.strId()) : -1);
    return answer;
  }
};

class CopyLog : public ::testing::Test {
 protected:
  void SetUp() override {
    volhost_install(&host);
  }
  void TearDown() override {
    volhost_install(nullptr);
    if (rec.loghandle >= 0) ::close(rec.loghandle);
  }
  // Opens a log holding text for the record of a copy of size bytes from ofs.
  void openlog(const std::string& text, int64_t size, int64_t ofs = 0) {
    if (rec.loghandle >= 0) ::close(rec.loghandle);
    devcopyrange_clear(rec.ranges);
    rec.logunit = 0;
    const std::string path = dir.file("copy.log");
    test::writefile(path, std::vector<uint8_t>(text.begin(), text.end()));
    rec.loghandle = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    rec.logopen = 1;
    rec.srcsize = size;
    rec.srcofs = ofs;
  }
  std::string logtext() {
    const std::vector<uint8_t> b = test::readfile(dir.file("copy.log"));
    return std::string(b.begin(), b.end());
  }
  TWindow* owner() { return reinterpret_cast<TWindow*>(&host); }
  ScratchDir dir;
  answerhost host;
  devcopyparams rec;
};

TEST_F(CopyLog, RangeLinesInEveryForm) {
  struct Case {
    std::string text;
    int64_t size;
    std::vector<triple> expect;
  } cases[] = {
      {"logsec=512\nC 1 > > 2 :4\n", 1 << 20, {{1024, 3072, 0}}},
      {"C 1 > > 2 :4\n", 1 << 20, {{2, 6, 0}}},
      {"C 1 > >             2 -            6 anything\n", 1 << 20, {{2, 6, 0}}},
      {"C 1 > > 2 :4\r\nE 1 > > 4 :1\rC 0 < < 10 :2", 1 << 20, {{2, 4, 0}, {4, 5, 1}, {5, 6, 0}, {10, 12, 0}}},
      // Units that are no power of two up to 1 MiB are ignored; S lines are not loaded.
      {"logsec=3\nlogsec=2097152\nC 1 > > 2 :4\nS 1 > > 20 :4\n", 1 << 20, {{2, 6, 0}}},
      // A number or a product that overflows drops its line; a line of 5,000 characters is
      // skipped whole.
      {"C 1 > > 99999999999999999999 :1\nlogsec=1048576\nC 1 > > 9000000000000 :1\nC 1 > > 1 :1\n"
       + std::string(5000, ' ') + "C 1 > > 3 :1\n", int64_t(1) << 40, {{1048576, 2097152, 0}}},
      {"", 100, {}},
      {"START 2026-01-01 00:00:00.00\nSTOP 2026-01-01 00:00:01.00\n", 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    openlog(c.text, c.size);
    ASSERT_TRUE(devcopy_loadranges(owner(), true, rec));
    EXPECT_EQ(items(rec.ranges), c.expect);
    // A log of ranges short of the source may be continued; one without ranges may not.
    EXPECT_EQ(bool(rec.resume.cancontinue), !c.expect.empty());
    EXPECT_FALSE(rec.resume.canretry);
  }
  EXPECT_EQ(host.asked, 0);
}

TEST_F(CopyLog, CompleteAndHalfwayLogsResumeWhereTheyStood) {
  struct Case {
    const char* what;
    const char* text;
    bool complete, cancontinue, canretry;
    int64_t resume;
  } cases[] = {
      {"complete, no later pass", "START x\nC 1 > > 0 :100\nSTOP x\n", true, false, false, 0},
      {"forward, stopped halfway", "START x\nC 1 > > 0 :40\nSTOP x\n", false, true, false, 40},
      {"reverse, stopped halfway", "START x\nC 1 < < 60 :40\nSTOP x\n", false, true, false, 60},
      {"reverse with an error, then its continuation",
       "START x\nC 1 < < 70 :30\nE 1 < < 60 :10\nSTOP x\nSTART y\nC 1 < < 20 :40\nSTOP y\n",
       false, true, false, 20},
      {"forward complete with errors, a retry pass after it",
       "START x\nC 1 > > 0 :30\nE 1 > > 30 :10\nC 1 > > 40 :60\nSTOP x\nSTART y\nC 1 > > 0 :20\n",
       true, false, true, 20},
      // A range past the end is loaded whole but counts only up to the end: the source is not
      // complete, [60, 90) is still to copy.
      {"a range past the end is loaded but not counted", "C 1 > > 0 :60\nC 1 > > 90 :50\n", false,
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openlog(c.text, 100);
    ASSERT_TRUE(devcopy_loadranges(nullptr, false, rec));
    EXPECT_EQ(bool(rec.resume.complete), c.complete);
    EXPECT_EQ(bool(rec.resume.cancontinue), c.cancontinue);
    EXPECT_EQ(bool(rec.resume.canretry), c.canretry);
    if (c.cancontinue || c.canretry) {
      EXPECT_EQ(rec.resume.resumepos, c.resume);
    }
  }
}

// Ranges outside the source ask once per load; No drops them (or moves a start up to the
// source), Yes keeps them, Cancel ends the load.
TEST_F(CopyLog, TheOutOfBoundsQuestionIsAskedOnce) {
  const char* text = "C 1 > > 0 :10\nC 1 > > 200 :10\nE 1 > > 300 :10\nC 1 > > 90 :20\n";
  host.answer = kIdNo;
  openlog(text, 100, 50);
  ASSERT_TRUE(devcopy_loadranges(owner(), true, rec));
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(items(rec.ranges), (std::vector<triple>{{40, 60, 0}}));
  host.asked = 0;
  host.answer = kIdYes;
  openlog(text, 100, 50);
  ASSERT_TRUE(devcopy_loadranges(owner(), true, rec));
  EXPECT_EQ(host.asked, 1);
  EXPECT_EQ(items(rec.ranges),
            (std::vector<triple>{{-50, -40, 0}, {40, 60, 0}, {150, 160, 0}, {250, 260, 1}}));
  EXPECT_EQ(rec.ranges.copiedin + rec.ranges.errorsin, 20);
  host.asked = 0;
  host.answer = kIdCancel;
  openlog(text, 100, 50);
  EXPECT_FALSE(devcopy_loadranges(owner(), true, rec));
  EXPECT_EQ(host.asked, 1);
  host.asked = 0;
  openlog(text, 100, 50);
  ASSERT_TRUE(devcopy_loadranges(nullptr, true, rec));  // no owner: no question, No
  EXPECT_EQ(host.asked, 0);
}

// A clean forward run of 100 MiB in 1 MiB blocks flushed every 20 MiB leaves START, one "C"
// line rewritten in place and STOP.
TEST_F(CopyLog, ACleanRunGrowsOneLine) {
  openlog("", 100 << 20);
  rec.copylogblock = kCopyLogBlockDefault;
  devcopylog log;
  log.rec = &rec;
  ASSERT_TRUE(_DevCopy_Log(log, kLogStart, 0, true, true, 0, false, 0, 0, false, 0));
  for (int64_t at = 0; at < (100 << 20); at += 1 << 20)
    ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 1 << 20, false, false, 0, false, rec.srcsize, 0, false, at));
  ASSERT_TRUE(DevCopy_LogFlush(log));
  ASSERT_TRUE(_DevCopy_Log(log, kLogStop, 0, true, true, 0, false, 0, 0, false, 0));
  const std::string t = logtext();
  ASSERT_EQ(std::count(t.begin(), t.end(), '\n'), 3) << t;
  EXPECT_NE(t.find("\nC 1 > >             0 :    104857600\nSTOP "), std::string::npos) << t;
  EXPECT_EQ(t.rfind("START ", 0), 0u);
  ASSERT_TRUE(devcopy_loadranges(nullptr, false, rec));
  EXPECT_EQ(items(rec.ranges), (std::vector<triple>{{0, 100 << 20, 0}}));
  EXPECT_TRUE(rec.resume.complete);
}

// With a device on the log, ranges on its sectors are written in sector units, one off them
// after a unit line of 1; skipped pieces are not logged; a downward run grows its start.
TEST_F(CopyLog, UnitsFollowTheDevicesSectors) {
  openlog("", 1 << 20);
  device dev;
  dev.sectorsize = 512;
  devcopylog log;
  log.rec = &rec;
  log.logdev = &dev;
  ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 1024, true, false, 0, false, 0, 0, false, 2048));
  ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 100, true, false, int32_t(kLeReadError), false, 0, 0,
                           false, 3072));
  ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 512, true, false, int32_t(kLeSkipped), false, 0, 0,
                           false, 8192));
  ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 512, false, false, 0, true, 0, 0, true, 8192));
  ASSERT_TRUE(_DevCopy_Log(log, kLogRange, 512, true, false, 0, true, 0, 0, true, 7680));
  EXPECT_EQ(logtext(),
            "logsec=512\n"
            "C 1 > >             4 :            2\n"
            "logsec=1\n"
            "E 1 > >          3072 :          100\n"
            "logsec=512\n"
            "C 1 < <            15 :            2\n");
  ASSERT_TRUE(devcopy_loadranges(nullptr, false, rec));
  EXPECT_EQ(items(rec.ranges), (std::vector<triple>{{2048, 3072, 0}, {3072, 3172, 1}, {7680, 8704, 0}}));
}

}  // namespace
}  // namespace vorn
