// The progress window on real widgets: a long job stopped through the window's Abort button, a
// short one that never builds a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/driverex.h"
#include "foundation/driverex_wait.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "foundation/uthreads.h"
#include "ui_fixture.h"
#include "uwforms/tdialogs_popstatus.h"

namespace vorn {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_built{0};
std::unique_ptr<TPopStatusDialog> countingFactory(tpopstatuswnd& w) {
  ++g_built;
  return MakePopStatusDialog(w);
}

std::atomic<int> g_asks{0};
int answerYes(const char16_t*, uint32_t) {
  ++g_asks;
  return kIdYes;
}
std::atomic<int> g_aborts{0};
void threadExcept() {
  try {
    throw;
  } catch (const EThreadAbort&) {
    ++g_aborts;
  } catch (...) {
  }
}

std::atomic<bool> g_finished{false};
int32_t twoSecondJob(intptr_t arg) {
  PPopStatusRec rec = *reinterpret_cast<PPopStatusRec*>(arg);
  setpopstatusrequest(rec, TextArg());
  for (int i = 0; i < 200; i++) {
    PopStatusStr(rec, u"Copying sectors", nullptr, i / 2);
    if (popstatus_getbreak(rec)) ThreadAbortThrow();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_finished = true;
  return 7;
}

int32_t quickJob(intptr_t arg) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return int32_t(arg) + 1;
}

// The visible Abort button of the progress window, or nil.
QPushButton* abortButton() {
  const QString caption = QString::fromUtf16(loadstrW(1282));
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (QPushButton* b : top->findChildren<QPushButton*>())
      if (b->text() == caption && b->isEnabled()) return b;
  }
  return nullptr;
}

class PopStatusUi : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    DriverEx_Initialize();
    SetPopStatusDialogFactory(countingFactory);
    SetMessageBoxHook(answerYes);
    SetThreadExceptHandler(threadExcept);
    g_built = 0;
    g_asks = 0;
    g_aborts = 0;
    g_finished = false;
  }
  void TearDown() override {
    AfxInstallPopStatusDialog();
    SetMessageBoxHook(nullptr);
    SetThreadExceptHandler(nullptr);
  }
};

TEST_F(PopStatusUi, AbortButtonStopsATwoSecondWorker) {
  int clicks = 0;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (clicks) return;
    if (QPushButton* b = abortButton()) {
      b->window()->grab().toImage().save(QString::fromStdString(test::outputDir() + "/progress_window.png"), "PNG");
      ++clicks;
      b->click();
    }
  });
  clicker.start(50);
  const auto start = Clock::now();
  PPopStatusRec rec = _PopStatusInitialize(u"Copying sectors", nullptr);
  const int32_t r = _CallViaThread(twoSecondJob, reinterpret_cast<intptr_t>(&rec), 300, TPopStatusVar::of(rec));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  clicker.stop();
  EXPECT_EQ(r, 0);  // a stopped worker's exit code
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(g_asks.load(), 1);
  EXPECT_EQ(g_aborts.load(), 1);
  EXPECT_FALSE(g_finished);
  // That the worker stopped early is shown by g_finished above; the bound only catches a hang
  // (on a loaded machine the window's start-up and tear-down alone can take 100 ms or more).
  EXPECT_LT(took, 5000);
  EXPECT_EQ(g_built.load(), 1);
  PopStatusClear(rec);
  EXPECT_EQ(abortButton(), nullptr);  // the window is gone
}

TEST_F(PopStatusUi, ShortJobBuildsNoWindow) {
  EXPECT_EQ(_CallViaThread(quickJob, 41, 300, TPopStatusVar::temp()), 42);
  EXPECT_EQ(g_built.load(), 0);
}

}  // namespace
}  // namespace vorn
