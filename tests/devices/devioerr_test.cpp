// Status texts, and the conversation of workers with the I/O error dialog: questions answered
// by a scripted dialog, "Ignore all" for one operation, Abort ending the worker through the
// break, and the sector ignored (and logged) when nobody can be asked.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/devio.h"
#include "devices/devioerr_dlg.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devdialog_fake.h"
#include "devthread_support.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/procspawn.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

using test::ThreadReader;
using Clock = std::chrono::steady_clock;

std::string narrow(const std::u16string& t) {
  std::string o;
  for (char16_t c : t) o += c == u'\u00a0' ? '~' : c < 128 ? char(c) : '?';
  return o;
}

TEST(DevIoErr, TheTextOfEveryStatus) {
  devinitparams params;
  struct Case {
    bool withparams;
    devio_status status;
    const char* text;  // with the status formatted in
  } cases[] = {
      {true, 5, "I/O Error 0x05"},
      {false, 5, "Error 0x05"},
      {true, 0, "No error"},
      {false, -256, "Invalid sector number"},
      {false, -257, "Write is not supported"},
      {false, kDevSkipped, "Skip sectors"},
      {false, kDevSkipMissing, "Skip sectors"},
      {false, kDevDoubleAccess, "Device double access"},
      {false, kDevAborted, "Aborted by user"},
      {false, kDevInternal, "Internal error"},
      {false, kDevEndedEarly, "I/O Error 0xFFFF8300"},  // a code without a text of its own
      {false, -12345, "Error 0xFFFFCFC7"},
  };
  for (const Case& c : cases) {
    char16_t buf[401];
    devio_statusstr(buf, 401, c.withparams ? &params : nullptr, c.status);
    EXPECT_EQ(narrow(buf), c.text) << c.status;
  }
  // The table gives a text or a format, never both.
  const char16_t* fmt = nullptr;
  EXPECT_EQ(DiskErrorStr(&params, 5, fmt), nullptr);
  EXPECT_EQ(std::u16string(fmt), u"I/O Error 0x%02lx");
  EXPECT_EQ(std::u16string(DiskErrorStr(nullptr, kDevTimeOut, fmt)), u"Time out");
  EXPECT_EQ(fmt, nullptr);
  // The status line.
  devio_statuserrstr(nullptr, kDevInvalidSector);
  char16_t line[kStatusMaxChars + 1];
  ASSERT_TRUE(statusstrget(line));
  EXPECT_EQ(narrow(line), "Invalid sector number");
}

TEST(DevIoErr, TheStatusTextOfAFailure) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(4096, &r);
  dev_iorequest& req = dev->iorequest;
  req.dev = dev.get();
  req.params = &dev->params.init;
  req.sectorsize = 512;
  dev->iojob.pending = 0;  // nobody waits: no dialog
  struct Case {
    devio_op mode;
    int member;
    uint32_t n;
    uint64_t first;
    int32_t attempt;
    devio_status status;
    bool raid;
    const char* text;
  } cases[] = {
      {devio_op::read, 0, 1, 1000, 3, 5, false, "LBA: 1~000 (try 3):~I/O Error 0x05"},
      {devio_op::read, 0, 2, 7, 0, 0, false, "LBA: 7 - 8 (try 0):~Success"},
      {devio_op::write, 0, 1, 12, 1, 5, false, "[W] LBA: 12 (try 1):~I/O Error 0x05"},
      {devio_op::read, 2, 1, 1000, 3, 5, true, "LUN#2 LBA: 1~000 (try 3):~I/O Error 0x05"},
      {devio_op::read, 0, 4, 1234567, 0, kDevSkipped, false, "LBA: 1~234~567 - 1~234~570 (try 0):~Skip sectors"},
  };
  for (const Case& c : cases) {
    if (c.raid) dev->params.raid.members.resize(3);
    req.mode = c.mode;
    req.member = c.member;
    req.textchanged = 0;
    EXPECT_TRUE(drv_statusformatstr_err(dev.get(), req, c.n, c.first, c.attempt, c.status,
                                        kIoErrorKind, false));
    EXPECT_EQ(narrow(dev->statustext), c.text);
    EXPECT_TRUE(req.textchanged);
    char16_t line[kStatusMaxChars + 1];
    ASSERT_TRUE(statusstrget(line));
    EXPECT_EQ(narrow(line), c.text);
    dev->params.raid.members.clear();
  }
  EXPECT_FALSE(drviodlg_isup(dev.get()));
}

TEST(DevIoErr, AWorkerReadingAcrossBadSectorsAsksTheDialog) {
  test::ScriptDialog dialog;
  dialog.answers = {kAnsRetry, kAnsIgnore, kAnsIgnore, kAnsIgnore};
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r, {10, 20, 30});
  test::ReadAll a{dev.get()};
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), test::readall, reinterpret_cast<intptr_t>(&a), 500,
                                       TPopStatusVar::none(), 0), 1);
  EXPECT_EQ(a.status, 5);
  // One question per bad sector, one more for the Retry; each piece closes its dialog.
  EXPECT_EQ(dialog.asked.load(), 4);
  EXPECT_GE(dialog.hidden.load(), 3);
  EXPECT_FALSE(drviodlg_isup(dev.get()));
  ASSERT_EQ(dialog.reports.size(), 4u);
  EXPECT_EQ(narrow(dialog.reports[0]).rfind("LBA: 10 (try ", 0), 0u) << narrow(dialog.reports[0]);
  EXPECT_EQ(narrow(dialog.reports[2]).rfind("LBA: 20 (try ", 0), 0u) << narrow(dialog.reports[2]);
  // Abort is offered only with a progress record's break or the request's permission.
  EXPECT_FALSE(dialog.abortable[0]);
  for (uint64_t s = 0; s < 100; s++) {
    const uint8_t* b = a.buf.data() + s * 512;
    if (s == 10 || s == 20 || s == 30) EXPECT_EQ(std::string(b, b + 4), "BAD ") << s;
    else EXPECT_EQ(b[0], ThreadReader::byteof(s)) << s;
  }
}

TEST(DevIoErr, IgnoreAllLastsForTheOperation) {
  test::ScriptDialog dialog;
  dialog.answers = {kAnsIgnoreAll};
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r, {10, 20, 30});
  test::ReadAll a{dev.get()};
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), test::readall, reinterpret_cast<intptr_t>(&a), 500,
                                       TPopStatusVar::none(), 0), 1);
  EXPECT_EQ(dialog.asked.load(), 1);
  EXPECT_TRUE(dev->params.init.iosets.queryioerrors);     // the setting stays
  EXPECT_TRUE(dev->params.init.iosets.queryioerrors_op);  // reloaded at the operation's end
  // The next operation asks again.
  test::ReadAll b{dev.get()};
  CallViaThreadLockingDevice(dev.get(), test::readall, reinterpret_cast<intptr_t>(&b), 500,
                             TPopStatusVar::none(), 0);
  EXPECT_EQ(dialog.asked.load(), 4);
}

TEST(DevIoErr, AbortEndsTheWorkerThroughTheBreak) {
  test::ScriptDialog dialog;
  dialog.answers = {kAnsAbort};
  test::AbortCounter aborts;
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r, {10});
  test::Stepper s{dev.get()};
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), test::stepper, reinterpret_cast<intptr_t>(&s), 500,
                                       TPopStatusVar::of(s.rec), 0), 0);
  EXPECT_EQ(aborts.aborts(), 1);
  EXPECT_FALSE(s.finished);
  EXPECT_EQ(s.reads.load(), 11);  // sectors 0 .. 10, the last one aborted
  EXPECT_EQ(s.last, kDevAborted);
  EXPECT_EQ(dialog.asked.load(), 1);
  EXPECT_EQ(dialog.breakqueries.load(), 1);  // the record's stop question confirmed it
  ASSERT_EQ(dialog.abortable.size(), 1u);
  EXPECT_TRUE(dialog.abortable[0]);
  EXPECT_EQ(s.rec, nullptr);  // the record made for the call is gone
  EXPECT_EQ(dev->ownerthread.load(), 0u);
  EXPECT_EQ(dev->popstatus, nullptr);
}

int g_boxes = 0;
int countBox(const char16_t*, uint32_t) {
  g_boxes++;
  return kIdYes;
}

TEST(DevIoErr, AStopIsConfirmedByTheDevicesQuestion) {
  // Who asks the stop question of a progress record polled on the user-interface thread: the
  // device's question without an attached record, the record's own with one or without device.
  test::ScriptDialog dialog;
  SetMessageBoxHook(countBox);
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  struct Case {
    const char* what;
    bool withdevice, attached, confirm;
    bool stop;
    int devicequestions, boxes;
  } cases[] = {
      {"the device asks, stop confirmed", true, false, true, true, 1, 0},
      {"the device asks, stop declined", true, false, false, false, 1, 0},
      {"a record attached to the device's I/O", true, true, false, true, 0, 1},
      {"no device", false, false, false, true, 0, 1},
  };
  for (const Case& c : cases) {
    g_boxes = 0;
    dialog.breakqueries = 0;
    dialog.confirmstop = c.confirm;
    {
      CriticalSectionLock lock(dev->dlglock);
      dev->breakhookactive = c.attached;
    }
    PPopStatusRec rec = _PopStatusInitialize(u"x", nullptr);
    setpopstatusrequest(rec, TextArg());
    EXPECT_FALSE(devpopstatus_getbreak(c.withdevice ? dev.get() : nullptr, rec)) << c.what;
    popstatus_userabort(rec);
    EXPECT_EQ(devpopstatus_getbreak(c.withdevice ? dev.get() : nullptr, rec), c.stop) << c.what;
    EXPECT_EQ(dialog.breakqueries.load(), c.devicequestions) << c.what;
    EXPECT_EQ(g_boxes, c.boxes) << c.what;
    // The request is used up either way.
    EXPECT_FALSE(devpopstatus_getbreak(c.withdevice ? dev.get() : nullptr, rec)) << c.what;
    PopStatusClear(rec);
  }
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->breakhookactive = 0;
  }
  SetMessageBoxHook(nullptr);
}

// A stop confirmed in the progress record attached to the device's I/O ends the next request
// of the sector loop before anything is read: the read comes back zero-filled and aborted.
// Without an attached record the loop reads, and no stale answer is kept.
TEST(DevIoErr, TheSectorLoopEndsAtAConfirmedStopOfTheAttachedRecord) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  std::vector<uint8_t> buf(4 * 512, 0xAA);
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->breakhookactive = 1;
    dev->abortconfirmed = 1;
  }
  r->clear();
  dev_ioresult a = _DiskIO(devio_op::read, dev.get(), 4, 8, buf.data());
  EXPECT_EQ(a.result, kDevAborted);
  EXPECT_EQ(a.done, 4u);
  EXPECT_EQ(a.good, 0u);
  EXPECT_EQ(a.status, kDevSkipped);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(r->asked().empty()) << "nothing read";
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->breakhookactive = 0;
    dev->abortconfirmed = 0;
    dev->dlgresult = kAnsAbort;  // an answer left from before
  }
  dev_ioresult b = _DiskIO(devio_op::read, dev.get(), 4, 8, buf.data());
  EXPECT_EQ(b.result, 0);
  EXPECT_EQ(b.done, 4u);
  EXPECT_FALSE(r->asked().empty());
  EXPECT_EQ(dev->dlgresult.load(), 0);
}

TEST(DevIoErr, ReadsForAProgressRecordRepeatWhenTheStopIsDeclined) {
  // Abort in the error dialog ends the read as aborted; the record's stop question decides
  // whether that stands or the read runs again.
  for (bool confirm : {false, true}) {
    test::ScriptDialog dialog;
    dialog.answers = {kAnsAbort, kAnsIgnore};
    dialog.confirmstop = confirm;
    ThreadReader* r;
    devhandle dev = test::threaddevice(256, &r, {10});
    PPopStatusRec rec = _PopStatusInitialize(u"x", nullptr);
    setpopstatusrequest(rec, TextArg());
    std::vector<uint8_t> buf(32 * 512);
    uint64_t done = 0;
    const devio_status st = readdev_ex(dev.get(), buf.data(), buf.size(), 0, &done, 0, rec, 0);
    EXPECT_EQ(dialog.breakqueries.load(), 1) << confirm;
    ASSERT_FALSE(dialog.abortable.empty());
    EXPECT_TRUE(dialog.abortable[0]);  // a read for a progress record may be aborted
    if (confirm) {
      EXPECT_EQ(st, kDevAborted);
      EXPECT_EQ(dialog.asked.load(), 1);
    } else {
      EXPECT_EQ(st, 5);
      EXPECT_EQ(dialog.asked.load(), 2);  // asked again by the repeated read
      EXPECT_EQ(done, buf.size());
      for (uint64_t s = 0; s < 32; s++) {
        const uint8_t* b = buf.data() + s * 512;
        if (s == 10) EXPECT_EQ(std::string(b, b + 4), "BAD ");
        else EXPECT_EQ(b[0], ThreadReader::byteof(s)) << s;
      }
    }
    PopStatusClear(rec);
  }
}

std::atomic<int> g_unasked{0};
std::u16string g_unaskedtext;
void countUnasked(device*, const devunasked& w) {
  g_unasked++;
  g_unaskedtext = w.text;
}

TEST(DevIoErr, NobodyToAskIgnoresTheSectorAndLogsIt) {
  dev_setunaskedlog(countUnasked);
  struct Case {
    const char* what;
    int host;  // 0 none, 1 the call queue closed, 2 a dialog that ends without an answer
  } cases[] = {{"no dialog host", 0}, {"call queue closed", 1}, {"dialog gone", 2}};
  for (const Case& c : cases) {
    g_unasked = 0;
    std::unique_ptr<test::ScriptDialog> script;
    if (c.host == 1) {
      script = std::make_unique<test::ScriptDialog>();
      script->uiup = false;
    }
    if (c.host == 2) {
      TDevIoDialogHost h;
      h.queue = [](int32_t (*routine)(intptr_t), intptr_t arg) {
        std::thread(routine, arg).detach();
        return true;
      };
      h.run = [](device*) {};  // closed at once, no answer
      dev_setiodialoghost(h);
    }
    ThreadReader* r;
    devhandle dev = test::threaddevice(256, &r, {10, 20});
    test::ReadAll a{dev.get()};
    const auto t = Clock::now();
    std::thread([&] { test::readall(reinterpret_cast<intptr_t>(&a)); }).join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 5000)
        << c.what;
    EXPECT_EQ(a.status, 5) << c.what;
    EXPECT_EQ(g_unasked.load(), 2) << c.what;
    EXPECT_EQ(narrow(g_unaskedtext).rfind("LBA: 20 (try ", 0), 0u) << c.what;
    EXPECT_EQ(std::string(a.buf.data() + 10 * 512, a.buf.data() + 10 * 512 + 4), "BAD ") << c.what;
    dev.reset();
    if (c.host == 2) dev_setiodialoghost(TDevIoDialogHost{});
  }
  dev_setunaskedlog(nullptr);
}

// Standard error's lines while run runs.
template <class Run>
std::vector<std::string> stderrlines(Run run) {
  fflush(stderr);
  const int saved = ::dup(2);
  FILE* out = std::tmpfile();
  if (!out) return {};
  ::dup2(::fileno(out), 2);
  run();
  fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(out);
  std::vector<std::string> lines;
  char line[2048];
  while (std::fgets(line, sizeof line, out)) lines.push_back(line);
  std::fclose(out);
  return lines;
}

// Reads sectors [0, n) of a device with the given bad sectors on a worker, nobody to ask.
void readwithbad(std::set<uint64_t> bad, uint64_t n) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(n, &r, std::move(bad));
  std::vector<uint8_t> buf(n * 512);
  devio_status st = 0;
  std::thread([&] {
    st = _readdev(dev.get(), 0, buf.data(), 0, buf.size(), nullptr, nullptr, 0, 0);
  }).join();
  EXPECT_EQ(st, 5);
}

// With nobody to ask and the default log, standard error gets a line per run of adjacent bad
// sectors, written when the run ends or the device closes, not a line per sector; beyond 100
// lines for a device its runs are counted and said in one line when it closes.
TEST(DevIoErr, NobodyToAskLogsARunOfBadSectorsInOneLine) {
  std::set<uint64_t> bad = {10, 99};
  for (uint64_t s = 30; s < 60; s++) bad.insert(s);
  auto lines = stderrlines([&] { readwithbad(bad, 100); });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("vorn: nobody to ask about \"LBA: 10 (try ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("the sector is ignored"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("vorn: nobody to ask about \"LBA: 30 (try ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("30 in all up to LBA 59; they are ignored"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("vorn: nobody to ask about \"LBA: 99 (try ", 0), 0u) << lines[2];

  std::set<uint64_t> scattered;
  for (uint64_t s = 0; s < 105; s++) scattered.insert(2 * s + 1);
  lines = stderrlines([&] { readwithbad(scattered, 256); });
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[100], "vorn: nobody to ask about 5 more unreadable sectors in 5 runs; they are ignored\n");
}

std::vector<std::string> g_argv;
bool g_wait = false;
int recordSpawn(const TSpawnRequest& r) {
  g_argv = r.argv;
  g_wait = r.wait;
  return 0;
}

TEST(DevIoErr, ProgramsStartWithoutAShell) {
  // The argument stays one argument: no word splitting, no shell operators.
  SetSpawnRunner(recordSpawn);
  EXPECT_EQ(dev_exec_ex("/usr/bin/xdg-open", "/tmp/a b & rm -rf x", false), 0);
  EXPECT_EQ(g_argv, (std::vector<std::string>{"/usr/bin/xdg-open", "/tmp/a b & rm -rf x"}));
  EXPECT_FALSE(g_wait);
  EXPECT_EQ(dev_exec_ex("tool", nullptr, true), 0);
  EXPECT_EQ(g_argv, std::vector<std::string>{"tool"});
  EXPECT_TRUE(g_wait);
  EXPECT_EQ(dev_exec_ex("", "x", false), kSpawnNotStarted);
  SetSpawnRunner(nullptr);
}

}  // namespace
}  // namespace vorn
