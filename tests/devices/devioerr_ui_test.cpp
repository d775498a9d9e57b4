// The I/O error dialog on real widgets: a worker reading across bad sectors gets it, Escape does
// nothing, Retry, Ignore and Ignore all answer it, and Abort with the stop question ends the
// worker through its break.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/devio.h"
#include "devices/devioerr_dlg.h"
#include "devices/devioerr_ui.h"
#include "devices/devlock.h"
#include "devthread_support.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

using test::ThreadReader;

std::string narrow(const std::u16string& t) {
  std::string o;
  for (char16_t c : t) o += c < 128 ? char(c) : '~';
  return o;
}

// Looks at the user-interface thread's windows every 20 ms while the test waits for its worker,
// the way a user would: the look runs on the user-interface thread.
class Looker {
 public:
  explicit Looker(std::function<void()> look) : look_(std::move(look)) {
    t_ = std::thread([this] {
      while (!stop_) {
        callsyncproc([](intptr_t self) -> int32_t {
          reinterpret_cast<Looker*>(self)->look_();
          return 0;
        }, reinterpret_cast<intptr_t>(this), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ended_ = true;
    });
  }
  ~Looker() {
    stop_ = true;
    // A look queued meanwhile waits for this thread: serve it until the looker ends.
    while (!ended_) {
      AfxUISynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    t_.join();
  }

 private:
  std::function<void()> look_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::thread t_;
};

// The error dialog when it is the window the user works in.
tdrviodialog* errorDialog() { return dynamic_cast<tdrviodialog*>(_DrvGetActiveWindow()); }

// A click on a dialog's button, when the button is enabled: its command handled at once (the
// look runs on the user-interface thread), so that the next look sees its effect.
bool click(TDialog* d, TView* button, int32_t command) {
  if (!button || !button->ViewEnabled()) return false;
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = command;
  d->HandleEvent(ev);
  return true;
}

class DevIoErrUi : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    dlgsetloadstr(loadstrex);  // dialogs fetch their texts by number
    devioerr_installdialog();
  }
  void TearDown() override { dev_setiodialoghost(TDevIoDialogHost{}); }
};

TEST_F(DevIoErrUi, AWorkerReadingAcrossBadSectorsGetsTheDialog) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r, {10, 20, 30});
  // Each step waits for a question (Retry enabled) and answers it: Retry, Ignore, Ignore all.
  std::vector<std::string> seen;
  int step = 0;
  bool escaped = false, stayed = false, ignoreallfirst = true;
  Looker user([&] {
    tdrviodialog* d = errorDialog();
    if (!d || !d->retry->ViewEnabled()) return;
    if (step == 0 && !escaped) {
      // Escape does nothing: the dialog is still there at the next look.
      TQueueEvent esc;
      esc.kind = evKeyDown;
      esc.keycode = 0x0100;
      d->HandleEvent(esc);
      escaped = true;
      return;
    }
    if (step == 0) stayed = errorDialog() == d;
    if (step == 0) ignoreallfirst = d->ignoreall->ViewEnabled();
    seen.push_back(narrow(d->message->text));
    TView* buttons[] = {d->retry, d->ignore, d->ignoreall};
    const int32_t commands[] = {4, 5, cmIoIgnoreAll};
    if (step < 3 && click(d, buttons[step], commands[step])) step++;
  });
  test::ReadAll a{dev.get()};
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), test::readall, reinterpret_cast<intptr_t>(&a), 500,
                                       TPopStatusVar::none(), 0), 1);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(ignoreallfirst);  // offered within an operation
  EXPECT_EQ(step, 3);           // sector 30 was not asked about: Ignore all
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].rfind("LBA: 10 (try ", 0), 0u) << seen[0];
  EXPECT_EQ(seen[2].rfind("LBA: 20 (try ", 0), 0u) << seen[2];
  EXPECT_EQ(a.status, 5);
  for (uint64_t s = 0; s < 100; s++) {
    const uint8_t* b = a.buf.data() + s * 512;
    if (s == 10 || s == 20 || s == 30) EXPECT_EQ(std::string(b, b + 4), "BAD ") << s;
    else EXPECT_EQ(b[0], ThreadReader::byteof(s)) << s;
  }
  EXPECT_FALSE(drviodlg_isup(dev.get()));  // closed by the worker
  EXPECT_TRUE(dev->params.init.iosets.queryioerrors_op);  // the operation's answer is forgotten
}

TEST_F(DevIoErrUi, AbortWithTheStopQuestionEndsTheWorker) {
  test::AbortCounter aborts;
  ThreadReader* r;
  devhandle dev = test::threaddevice(256, &r, {10});
  bool aborted = false, confirmed = false, abortenabled = false;
  Looker user([&] {
    if (aborted && !confirmed) {
      // The stop question over the error dialog: Yes.
      auto* box = dynamic_cast<TDialog*>(_DrvGetActiveWindow());
      if (!box || dynamic_cast<tdrviodialog*>(box)) return;
      for (int32_t i = 0; i < box->ViewCount(); i++)
        if (auto* b = dynamic_cast<TButtonCtrl*>(box->View(i)); b && b->command == cmYes)
          confirmed = click(box, b, cmYes);
      return;
    }
    tdrviodialog* d = errorDialog();
    if (aborted || !d || !d->retry->ViewEnabled()) return;
    abortenabled = d->abort->ViewEnabled();
    aborted = click(d, d->abort, 3);
  });
  test::Stepper s{dev.get()};
  EXPECT_EQ(CallViaThreadLockingDevice(dev.get(), test::stepper, reinterpret_cast<intptr_t>(&s), 500,
                                       TPopStatusVar::of(s.rec), 0), 0);
  EXPECT_TRUE(abortenabled);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(aborts.aborts(), 1);
  EXPECT_FALSE(s.finished);
  EXPECT_EQ(s.reads.load(), 11);
  EXPECT_FALSE(drviodlg_isup(dev.get()));
  EXPECT_EQ(dev->ownerthread.load(), 0u);
}

}  // namespace
}  // namespace vorn
