// The progress record and its break channel, without a user interface.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

std::u16string g_asked;
uint32_t g_askflags = 0;
int g_answer = kIdYes;
int g_asks = 0;
int askBox(const char16_t* text, uint32_t flags) {
  g_asked = text ? text : u"";
  g_askflags = flags;
  g_asks++;
  return g_answer;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfunc_initialize();  // this thread stands for the UI thread
    srcstr_initialize();
    DriverEx_Initialize();
    SetMessageBoxHook(askBox);
    SetProgressUIHost(TProgressUIHost{});
    g_asks = 0;
    g_answer = kIdYes;
  }
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    CurPopstatusReset();
  }
  // Runs fn on a worker thread and waits for it.
  static void onWorker(const std::function<void()>& fn) { std::thread(fn).join(); }
};

TEST_F(ProgressTest, TextsPercentAndLimits) {
  PPopStatusRec rec = _PopStatusInitialize(TextArg(), nullptr);
  EXPECT_EQ(std::u16string(rec->text), loadstrW(kStrCompleting));
  EXPECT_EQ(CurPopStatus(), rec);
  PopStatusStr(rec, u"Reading", nullptr, 10);
  _PopStatusStrPercent(rec, 42);  // keeps the text
  EXPECT_EQ(std::u16string(rec->text), u"Reading");
  EXPECT_EQ(rec->percent, 42);
  PopStatusStr(rec, TextArg(), nullptr, 7);  // nil text on a popup record: nothing at all
  EXPECT_EQ(rec->percent, 42);
  FmtArgs a;
  a.l(uint32_t(5));
  PopStatusStr(rec, u"Sector %d", &a, -1);
  EXPECT_EQ(std::u16string(rec->text), u"Sector 5");
  std::u16string big(3000, u'x');
  PopStatusStr(rec, big.c_str(), nullptr, 1);
  EXPECT_EQ(std::u16string(rec->text).size(), 2047u);
  {
    CriticalSectionLock lock(PopStatusLock());
    popstatus_getstrtextW(rec);
    EXPECT_EQ(std::u16string(rec->display).size(), 1023u);
  }
  // Another thread may not update an unshared record, nor end it.
  onWorker([&] {
    PopStatusStr(rec, u"foreign", nullptr, 3);
    PPopStatusRec r = rec;
    PopStatusClear(r);
    EXPECT_EQ(r, rec);
  });
  EXPECT_EQ(rec->percent, 1);
  PopStatusClear(rec);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(CurPopStatus(), nullptr);
}

TEST_F(ProgressTest, AbortNeedsCancelAndConfirmation) {
  PPopStatusRec rec = PopStatusInitializeRemote(u"Copying", nullptr);
  popstatus_userabort(rec);  // Cancel never enabled: nothing
  EXPECT_FALSE(rec->requested);
  EXPECT_FALSE(popstatus_getbreak(rec));  // polling enables Cancel
  EXPECT_TRUE(popstatus_cancelenabled(rec));

  // A worker never sees an unconfirmed request, and its clearing poll drops it.
  popstatus_userabort(rec);
  EXPECT_TRUE(rec->requested);
  onWorker([&] { EXPECT_FALSE(popstatus_getbreak(rec)); });
  EXPECT_FALSE(rec->requested);

  // On the UI thread the question is asked: No drops the request, Yes confirms.
  setpopstatusrequest(rec, TextArg());
  popstatus_userabort(rec);
  g_answer = kIdNo;
  EXPECT_FALSE(popstatus_getbreak(rec));
  EXPECT_EQ(g_asked, loadstrW(kStrAbortQuestion));
  EXPECT_EQ(g_askflags, kAbortQuestionFlags);
  EXPECT_FALSE(rec->requested);
  popstatus_userabort(rec);
  g_answer = kIdYes;
  EXPECT_TRUE(popstatus_getbreak(rec));
  EXPECT_EQ(g_asks, 2);

  // A non-clearing confirmation on the UI thread forces the request: the worker's next poll
  // sees it once.
  popstatus_userabort(rec);
  EXPECT_TRUE(popstatus_checkbreak(rec));
  onWorker([&] {
    EXPECT_TRUE(popstatus_getbreak(rec));
    EXPECT_FALSE(popstatus_getbreak(rec));
  });
  PopStatusClear(rec);
}

TEST_F(ProgressTest, NoConfirmationConfiguredConfirmsWithoutAsking) {
  PPopStatusRec rec = _PopStatusInitialize(u"x", nullptr);
  popstatus_cancelenable(rec);
  popstatus_userabort(rec);
  EXPECT_TRUE(popstatus_getbreak(rec));
  EXPECT_EQ(g_asks, 0);
  // A callback given to the poll decides in place of the record's question.
  setpopstatusrequest(rec, u"Stop now?");
  popstatus_userabort(rec);
  static std::u16string seen;
  auto no = [](intptr_t, TextArg q) { seen = q.text(); return false; };
  EXPECT_FALSE(popstatus_getbreakex(rec, true, no, 0));
  EXPECT_EQ(seen, u"Stop now?");
  EXPECT_EQ(g_asks, 0);
  PopStatusClear(rec);
}

struct HookLog {
  std::vector<std::pair<int32_t, intptr_t>> calls;
  bool force = false;
};
void logHook(intptr_t data, int32_t mode, intptr_t arg) {
  auto* log = reinterpret_cast<HookLog*>(data);
  log->calls.push_back({mode, mode == kHookPending || mode == kHookAbortPressed ? arg : 0});
  if ((mode == kHookPollClear || mode == kHookPoll) && log->force)
    *reinterpret_cast<int32_t*>(arg) |= kBreakForced;
}

TEST_F(ProgressTest, BreakHookModes) {
  PPopStatusRec rec = _PopStatusInitialize(u"x", nullptr);
  popstatus_setbreakex(rec, false, true);  // a forced request is pending
  HookLog log;
  TPopStatusConfirmation* conf = nullptr;
  popstatus_sethook(rec, conf, logHook, reinterpret_cast<intptr_t>(&log));
  EXPECT_EQ(conf, &rec->confirm);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].first, kHookPending);
  EXPECT_EQ(log.calls[0].second, 1);
  EXPECT_FALSE(rec->requested);
  setpopstatusrequest(rec, TextArg());  // mode 0
  popstatus_userabort(rec);             // mode 3 and nothing else
  EXPECT_EQ(log.calls[1].first, kHookConfirmChanged);
  EXPECT_EQ(log.calls[2].first, kHookAbortPressed);
  EXPECT_TRUE(popstatus_getbreak(rec));  // the forced request from before
  EXPECT_EQ(log.calls[3].first, kHookPollClear);
  // The hook decides: an unforced state is dropped, a forced one stops.
  popstatus_setbreakex(rec, false, false);
  EXPECT_FALSE(popstatus_checkbreak(rec));
  EXPECT_EQ(log.calls[4].first, kHookPoll);
  log.force = true;
  EXPECT_TRUE(popstatus_getbreak(rec));
  EXPECT_EQ(g_asks, 0);
  popstatus_sethook(rec, conf, nullptr, 0);
  EXPECT_EQ(conf, nullptr);
  PopStatusClear(rec);
}

class FakeControl : public TPopStatusControl {
 public:
  void SetStatusText(const char16_t* t) override {
    text = t;
    sets++;
  }
  std::u16string text;
  int sets = 0;
};

TEST_F(ProgressTest, StaticTargetShowsPercentMarkAndText) {
  FakeControl ctl;
  PPopStatusRec rec = PopStatusInitializeStatic(&ctl);
  EXPECT_TRUE(rec->statictarget);
  EXPECT_FALSE(PopStatusSetRemoteUse(rec, true));
  EXPECT_FALSE(rec->shared);
  ForcePopStatusStr(rec, u"Scanning", nullptr, 42);
  ASSERT_EQ(ctl.text.size(), 3u + 3u + 8u);
  EXPECT_EQ(ctl.text.substr(0, 3), u"42%");
  EXPECT_EQ(ctl.text.substr(6), u"Scanning");
  std::u16string mark = ctl.text.substr(3, 3);
  // Without counted updates the mark stays; a counted update moves it.
  int sets = ctl.sets;
  UpdatePopStatus(rec, true);
  EXPECT_EQ(ctl.sets, sets);
  UpdatePopStatusOnTimer(rec);
  EXPECT_EQ(ctl.sets, sets + 1);
  EXPECT_NE(ctl.text.substr(3, 3), mark);
  // Marks cycle through four phases of a blank among two dots.
  std::set<std::u16string> marks;
  for (int i = 0; i < 4; i++) {
    UpdatePopStatusOnTimer(rec);
    marks.insert(ctl.text.substr(3, 3));
  }
  EXPECT_EQ(marks, (std::set<std::u16string>{u" ..", u". .", u".. "}));
  PopStatusClear(rec);  // empties the control, keeps the record
  EXPECT_EQ(ctl.text, u"");
  ASSERT_NE(rec, nullptr);
  PopStatusDestroyStatic(rec);
  EXPECT_EQ(rec, nullptr);
}

TEST_F(ProgressTest, NoWindowAndNoStatusLineWithinTheShowDelay) {
  // No dialog factory: a due show falls back to the status line.
  StatusStrClear();
  PPopStatusRec rec = _PopStatusInitialize(u"Quick job", nullptr);
  for (int i = 0; i < 10; i++) {
    PopStatusStr(rec, u"Quick job", nullptr, i * 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(statusstrvisible());
  EXPECT_FALSE(rec->showstarted);
  std::this_thread::sleep_for(std::chrono::milliseconds(320));
  PopStatusStr(rec, u"Slow job", nullptr, 50);
  EXPECT_TRUE(statusstrvisible());
  char16_t buf[kStatusMaxChars + 1];
  statusstrget(buf);
  EXPECT_EQ(std::u16string(buf), u"Slow job");
  PopStatusClear(rec);
  StatusStrClear();
}

TEST_F(ProgressTest, ThreadAbortAndThrottle) {
  try {
    ThreadAbortThrow();
    FAIL();
  } catch (const EThreadAbort& e) {
    EXPECT_STREQ(e.what(), "Thread User Abort");
  }
  uint64_t last = 0;
  EXPECT_TRUE(timetoupdate(last));
  EXPECT_FALSE(timetoupdate(last));
  EXPECT_TRUE(timetoupdateex(last, 0));
  last += 1000000;  // a tick ahead of now counts as wrapped
  EXPECT_TRUE(timetoupdateex(last, 200));
}

int g_wakes = 0;
void countWake() { g_wakes++; }

TEST_F(ProgressTest, TwoSignalsOneWakeUp) {
  TProgressUIHost host;
  host.wakeui = countWake;
  SetProgressUIHost(host);
  while (PopStatusTakePendingSignal()) {
  }
  g_wakes = 0;
  TMsgEvent ev;
  ASSERT_TRUE(MsgEventCreate(ev, false, false));
  MsgEventSetEvent(ev);  // nobody waits: no wake-up
  EXPECT_EQ(g_wakes, 0);
  MsgEventWaitFor(ev, 0);
  ev.msgwait = true;
  onWorker([&] {
    MsgEventSetEvent(ev);
    MsgEventSetEvent(ev);
  });
  EXPECT_EQ(g_wakes, 1);
  EXPECT_EQ(PopStatusPendingSignals(), 2);
  EXPECT_TRUE(PopStatusTakePendingSignal());
  EXPECT_TRUE(PopStatusTakePendingSignal());
  EXPECT_FALSE(PopStatusTakePendingSignal());
  MsgEventDestroy(ev);
  SetProgressUIHost(TProgressUIHost{});
}

TEST_F(ProgressTest, WaitWithoutHostTimesOutAndSees) {
  TMsgEvent ev;
  ASSERT_TRUE(MsgEventCreate(ev, true, false));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(MsgWaitEx(ev, 120, true, nullptr), kWaitTimeout);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 110);
  EXPECT_LT(ms, 1000);
  EXPECT_FALSE(ev.msgwait);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MsgEventSetEvent(ev);
  });
  EXPECT_EQ(MsgWaitEx(ev, -1, true, nullptr), kWaitSignalled);
  t.join();
  MsgEventDestroy(ev);
}

}  // namespace
}  // namespace vorn
