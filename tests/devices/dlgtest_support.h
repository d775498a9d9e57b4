// Helpers of the device dialogs' widget tests: a script of steps run inside a modal dialog, a
// recorder that answers message boxes, and a file dialog that answers from a list.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tcomview.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"

namespace vorn::test {

// Steps run one after another inside a running dialog: each after the events queued before it
// were handled. A step that returns false runs again later (a wait); after a long wait the
// dialog is cancelled, so that a test never hangs. Patience is counted in steps and in time
// alike: on a loaded machine thousands of steps pass before another thread is scheduled.
class DialogScript {
 public:
  using Step = std::function<bool(TDialog*)>;
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kStep = 0x7F0;
  static constexpr int kPatience = 20000;
  static constexpr std::chrono::seconds kWaitTime{20};   // a wait step
  static constexpr std::chrono::seconds kEndTime{5};     // the dialog ending after the script
  static constexpr std::chrono::seconds kCancelTime{5};  // the cancel of a timed-out script

  DialogScript& then(std::function<void(TDialog*)> f) {
    steps_.push_back([f](TDialog* d) {
      f(d);
      return true;
    });
    return *this;
  }
  DialogScript& waitfor(std::function<bool(TDialog*)> pred) {
    steps_.push_back(std::move(pred));
    return *this;
  }
  // Runs the dialog with this script: the closing command.
  int32_t run(TDialog* d, const std::function<int32_t(TDialog*)>& execute) {
    current() = this;
    since_ = Clock::now();
    d->SetEventHandler(Handler);
    const int32_t r = execute(d);
    d->SetEventHandler(nullptr);
    current() = nullptr;
    return r;
  }
  bool finished() const { return next_ >= steps_.size(); }
  bool timedout = false;

 private:
  static DialogScript*& current() {
    static DialogScript* s = nullptr;
    return s;
  }
  static void Handler(TDialog* d, TQueueEvent& ev) {
    DialogScript* s = current();
    if (!s || ev.kind != evCommand) return;
    if (ev.id == cmDialogShown) {
      AfxPostCommandToWnd(d, kStep, 0);
      return;
    }
    if (ev.id != kStep) return;
    d->ClearEvent(ev);
    const auto waited = [s](std::chrono::seconds time) {
      return ++s->waited_ > kPatience && Clock::now() - s->since_ > time;
    };
    if (s->cancelled_) {
      // A dialog that refuses the cancel still ends: the test fails instead of hanging.
      if (Clock::now() - s->since_ > kCancelTime) {
        d->TDialog::EndModal(cmCancel);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (s->finished()) {
      // The script is done: the dialog should end by itself soon.
      if (waited(kEndTime)) return s->cancel(d);
      std::this_thread::yield();
    } else if (s->steps_[s->next_](d)) {
      ++s->next_;
      s->waited_ = 0;
      s->since_ = Clock::now();
    } else {
      if (waited(kWaitTime)) return s->cancel(d);
      std::this_thread::yield();  // a wait: let the threads it waits for run
    }
    AfxPostCommandToWnd(d, kStep, 0);
  }
  void cancel(TDialog* d) {
    timedout = cancelled_ = true;
    next_ = steps_.size();
    since_ = Clock::now();
    AfxPostCommandToWnd(d, cmCancel, 0);
    AfxPostCommandToWnd(d, kStep, 0);
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  int waited_ = 0;
  bool cancelled_ = false;
  Clock::time_point since_;
};

// The message and input boxes shown: their texts, answered from a list (then with cmOK).
struct ShownBox {
  std::u16string title;
  std::u16string text;  // every static text of the box, joined by blanks
  std::u16string value;  // the read-only value line under the message (a path), if any
  uint32_t flags = 0;
};
struct BoxRecorder {
  static std::vector<ShownBox>& shown() {
    static std::vector<ShownBox> v;
    return v;
  }
  static std::vector<int32_t>& answers() {
    static std::vector<int32_t> v;
    return v;
  }
  BoxRecorder() {
    shown().clear();
    answers().clear();
    inputboxrunner = [](TUIEventTarget*, TDialog* d, void* record) -> int32_t {
      ShownBox b;
      b.title = d->title;
      if (auto* box = dynamic_cast<TInputBoxDlg*>(d)) {
        b.flags = box->boxflags;
        // A value line's record part is the pointer to its text.
        if (record && box->fieldcount > 0 && box->fields[0].valueline != 0) {
          const char16_t* v = nullptr;
          std::memcpy(&v, record, sizeof(v));
          if (v) b.value = v;
        }
      }
      for (int32_t i = 0; i < d->ViewCount(); ++i)
        if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) {
          if (!b.text.empty()) b.text += u' ';
          b.text += t->text;
        }
      for (char16_t& c : b.text)
        if (c == u'\n' || c == u'\r') c = u' ';
      shown().push_back(b);
      if (answers().empty()) return cmOK;
      const int32_t a = answers().front();
      answers().erase(answers().begin());
      return a;
    };
  }
  ~BoxRecorder() { inputboxrunner = ExecuteDialog; }
  // True when a box showed the text of string id.
  static bool saw(uint16_t id) {
    std::u16string want = loadstrW(id);
    for (char16_t& c : want)
      if (c == u'\n' || c == u'\r') c = u' ';
    for (const ShownBox& b : shown())
      if (b.text.find(want) != std::u16string::npos) return true;
    return false;
  }
};

// A file dialog that hands out prepared choices (none left: the user cancels).
class FakeFileDialogs : public TFileDialogRunner {
 public:
  FakeFileDialogs() { SetFileDialogRunner(this); }
  ~FakeFileDialogs() override { SetFileDialogRunner(nullptr); }
  bool Run(const TFileDialogRequest& request, std::vector<std::u16string>& chosen) override {
    requests.push_back(request);
    if (choices.empty()) return false;
    chosen = choices.front();
    choices.erase(choices.begin());
    return true;
  }
  void Refuse(const std::u16string&) override {}
  std::vector<std::vector<std::u16string>> choices;
  std::vector<TFileDialogRequest> requests;
};

// Saves a picture of a running dialog into the test output folder; every text that does not
// fit where it is drawn fails the test.
inline bool grab(TDialog* d, const std::string& name) {
  for (const std::string& clipped : ClippedTexts(d)) ADD_FAILURE() << name << ": " << clipped;
  const std::string path = outputDir() + "/" + name;
  return UIGrabToPng(d, std::u16string(path.begin(), path.end()));
}

}  // namespace vorn::test
