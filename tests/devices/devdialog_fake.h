// A scripted I/O error dialog for the engine tests. It stands in for the user-interface side:
// one thread takes the queued calls, as the user-interface thread does, and every question (the
// worker enabling Retry while it waits) is answered from the script, then with Ignore, the way
// a user would click.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/device.h"
#include "devices/devioerr_dlg.h"
#include "foundation/srcstr.h"

namespace vorn::test {

class ScriptDialog {
 public:
  ScriptDialog() {
    srcstr_initialize();  // the status texts come from the string table
    current() = this;
    TDevIoDialogHost h;
    h.queue = [](int32_t (*routine)(intptr_t), intptr_t arg) {
      ScriptDialog* d = current();
      std::lock_guard<std::mutex> lock(d->wakelock_);
      if (!d->uiup) return false;
      d->calls_.push_back([routine, arg] { routine(arg); });
      d->wakeup_.notify_all();
      return true;
    };
    h.alive = [] { return current() && current()->uiup.load(); };
    h.run = [](device* dev) { current()->run(dev); };
    h.wake = [](device*) {
      ScriptDialog* d = current();
      std::lock_guard<std::mutex> lock(d->wakelock_);
      d->woken_ = true;
      d->wakeup_.notify_all();
    };
    h.breakquery = [](TUIObjectCtrl*, TextArg, device*, int32_t) {
      ScriptDialog* d = current();
      d->breakqueries++;
      return d->confirmstop.load();
    };
    dev_setiodialoghost(h);
    ui_ = std::thread([this] { serve(); });
  }
  ~ScriptDialog() {
    {
      std::lock_guard<std::mutex> lock(wakelock_);
      uiup = false;
      wakeup_.notify_all();
    }
    ui_.join();
    dev_setiodialoghost(TDevIoDialogHost{});
    current() = nullptr;
  }
  ScriptDialog(const ScriptDialog&) = delete;
  ScriptDialog& operator=(const ScriptDialog&) = delete;

  std::deque<int32_t> answers;      // then Ignore
  std::atomic<int> asked{0};        // questions answered
  std::atomic<int> hidden{0};       // dialogs closed by the worker
  std::atomic<int> runs{0};         // dialogs shown
  std::atomic<int> breakqueries{0};
  std::atomic<bool> confirmstop{true};  // the answer to a stop question
  std::atomic<bool> uiup{true};         // false: the user-interface side takes no more calls
  std::vector<std::u16string> reports;  // the status text at each question
  std::vector<bool> abortable;          // whether Abort was offered at each question

 private:
  static ScriptDialog*& current() {
    static ScriptDialog* d = nullptr;
    return d;
  }
  // The user-interface thread: runs the queued calls until the user-interface side goes away.
  void serve() {
    std::unique_lock<std::mutex> lock(wakelock_);
    for (;;) {
      wakeup_.wait(lock, [this] { return !calls_.empty() || !uiup; });
      if (calls_.empty()) return;
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }
  void run(device* dev) {
    runs++;
    for (;;) {
      int32_t answer = 0;
      {
        CriticalSectionLock lock(dev->dlglock);
        if (dev->dlgcloserequested) {
          hidden++;
          return;
        }
        if (dev->retryenable) {
          dev->retryenable = 0;
          std::lock_guard<std::mutex> script(scriptlock_);
          answer = kAnsIgnore;
          if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
          }
          reports.emplace_back(dev->statustext);
          abortable.push_back(dev->iojob.abortallowed != 0);
        }
      }
      if (answer) {
        asked++;  // before the worker can see the answer
        drviodlg_setresult(dev, answer, false);
      }
      if (!uiup) return;  // the user-interface side went away with the dialog
      // Until the worker wakes the dialog (a new question, a close request).
      std::unique_lock<std::mutex> lock(wakelock_);
      wakeup_.wait_for(lock, std::chrono::milliseconds(20), [this] { return woken_; });
      woken_ = false;
    }
  }
  std::mutex scriptlock_, wakelock_;
  std::condition_variable wakeup_;
  bool woken_ = false;
  std::deque<std::function<void()>> calls_;
  std::thread ui_;
};

}  // namespace vorn::test
