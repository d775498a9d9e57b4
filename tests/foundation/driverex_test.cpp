// Percentages, the status line and the call trace.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/driverex.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

// Checks percentage arithmetic, the status line and the table of routine calls. The status tests
// install a clock moved by hand and a hook that counts notifications, so intervals and expiry are
// tested without sleeping. Status text and trace entries outlive a single test, so the fixtures
// reset them first. Trace entries are read back newest first, and a routine is left by naming it
// again with the enter flag off.
TEST(Percent, Table) {
  EXPECT_EQ(uint32_to_percentint(5, 0), 100);
  EXPECT_EQ(uint32_to_percentint(1, 3), 33);
  EXPECT_EQ(uint32_to_percentint(2, 3), 66);  // rounded down
  EXPECT_EQ(uint32_to_percentint(0xFFFFFFFFu, 0xFFFFFFFFu), 100);
  // The product is 1000 * 2^32 - 1000; its low 32 bits, read as signed, are -1000.
  EXPECT_EQ(uint32_to_percentex(0xFFFFFFFFu, 1, 1000), int32_t(0xFFFFFFFFull * 1000));  // product above 32 bits
  EXPECT_EQ(int64_to_percentint(int64_t(1) << 40, int64_t(1) << 41), 50);
  EXPECT_EQ(int64_to_percentint(7, 0), 100);
  // -100 / 3 is -33.3, which plain integer division would cut to -33.
  EXPECT_EQ(int64_to_percentint(-1, 3), -34);  // toward minus infinity
  EXPECT_EQ(int64_to_percentint(INT64_MAX, INT64_MAX), 100);  // no overflow in the product
  EXPECT_EQ(int64_to_percentex(10000, 1, 3), 3333);
}

uint64_t g_now = 1000000;
uint64_t fake_clock() { return g_now; }
int g_notified = 0;
void count_notify(int32_t cmd) {
  if (cmd == kCmdNotifyUpdateStatus) g_notified++;
}

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    statusstr_setclock(&fake_clock);
    SetNotifyCommandHook(&count_notify);
    // The clock only moves forward. This jump exceeds both the 100 ms interval and the 3000 ms
    // lifetime, so times left by an earlier test have no effect.
    g_now += 100000;
    StatusStrClear();
    statusstrchanged();
    // Must come last: clearing an old text can notify, and that must not count toward the test.
    g_notified = 0;
  }
  void TearDown() override {
    statusstr_setclock(nullptr);
    SetNotifyCommandHook(nullptr);
  }
  static std::u16string text() {
    char16_t buf[kStatusMaxChars + 1];
    statusstrget(buf);
    return buf;
  }
};

TEST_F(StatusLineTest, NotificationsFollowTheIntervalRules) {
  g_now += 1000;
  EXPECT_TRUE(WriteStatusStrW(u"Reading"));
  EXPECT_EQ(g_notified, 1);
  // Asking also resets the changed mark, which is why the next query gives false.
  EXPECT_TRUE(statusstrchanged());
  g_now += 50;
  WriteStatusStrW(u"Reading");  // the same text: only the time stamp
  EXPECT_EQ(g_notified, 1);
  EXPECT_FALSE(statusstrchanged());
  // The repeated text refreshed the time stamp, so "Writing" comes 100 ms after the notification
  // but 50 ms after the stamp and stays silent. "Later" comes a full 100 ms after the last write
  // and notifies.
  g_now += 50;
  WriteStatusStrW(u"Writing");  // different, within 100 ms of the last notification
  EXPECT_EQ(g_notified, 1);
  EXPECT_TRUE(statusstrchanged());
  EXPECT_EQ(text(), u"Writing");
  WriteStatusStrWEx(u"Forced", true);
  EXPECT_EQ(g_notified, 2);
  g_now += 100;
  WriteStatusStrW(u"Later");
  EXPECT_EQ(g_notified, 3);
  StatusStrClear();  // clearing forces
  EXPECT_EQ(g_notified, 4);
  StatusStrClear();  // already clear: nothing
  EXPECT_EQ(g_notified, 4);
}

TEST_F(StatusLineTest, FirstLineOnlyAndAtMost400Characters) {
  WriteStatusStrW(u"first\rsecond");
  EXPECT_EQ(text(), u"first");
  std::u16string longtext(600, u'x');
  WriteStatusStrW(longtext.c_str());
  EXPECT_EQ(text().size(), size_t(kStatusMaxChars));
  FmtArgs a;
  a.l(int32_t(42));
  _WriteStatusFormatStr(u"%l files", &a);
  EXPECT_EQ(text(), u"42 files");
}

TEST_F(StatusLineTest, VisibleFor3000Ms) {
  WriteStatusStrW(u"Busy");
  g_now += 2999;
  EXPECT_TRUE(statusstrvisible());
  g_now += 1;
  EXPECT_FALSE(statusstrvisible());
  EXPECT_EQ(text(), u"");
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverEx_Initialize();
    tracereset();
  }
};

TEST_F(TraceTest, EnterLeaveAndParameters) {
  tracefunc(0x1200, 7, true);
  tracefunc(0x1380, 8, true);
  // Replaces both parameters of the newest entry, 0x1380; the older one keeps its 7.
  traceparams(0x20, 99);
  tracefunc(0, 1, true);  // routine 0: nothing
  TTraceEntry e[4];
  ASSERT_EQ(traceget(e, 4), 2);
  EXPECT_EQ(e[0].routine, 0x1380u);
  EXPECT_EQ(e[0].param1, 0x20u);
  EXPECT_EQ(e[0].param2, 99u);
  EXPECT_EQ(e[1].routine, 0x1200u);
  EXPECT_EQ(e[1].param1, 7u);
  EXPECT_EQ(e[2].routine, 0u);  // zeroed beyond the count
  tracefunc(0x1200, 0, false);  // not the thread's newest: nothing changes
  EXPECT_EQ(traceget(e, 4), 2);
  tracefunc(0x1380, 0, false);
  tracefunc(0x1200, 0, false);
  EXPECT_EQ(traceget(e, 4), 0);
}

TEST_F(TraceTest, ThreadsLeaveTheirOwnEntriesAndAFullTableDrops) {
  tracefunc(0x1, 1, true);
  // Joining here fixes the order, so the second entry is in the table before the first one is
  // removed.
  std::thread([] { tracefunc(0x2, 2, true); }).join();  // another thread's entry stays
  tracefunc(0x1, 0, false);
  TTraceEntry e[2];
  ASSERT_EQ(traceget(e, 2), 2);  // the zeroed entry is not at the end, so the count stays
  EXPECT_EQ(e[0].routine, 0x2u);
  EXPECT_EQ(e[1].routine, 0u);
  tracereset();
  for (int k = 0; k < kTraceEntries + 5; k++) tracefunc(0x100 + uint32_t(k), 0, true);
  TTraceEntry all[kTraceEntries + 5];
  EXPECT_EQ(traceget(all, kTraceEntries + 5), kTraceEntries);
  // The five calls beyond capacity are dropped, so the newest entry is the last that fitted.
  EXPECT_EQ(all[0].routine, 0x100u + kTraceEntries - 1);
}

}  // namespace
}  // namespace vorn
