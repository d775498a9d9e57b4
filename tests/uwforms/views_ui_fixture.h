// The owner form of the view tests: a registered top-level window that records the commands
// its views send or post.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/tviews.h"

namespace vorn::test {

class OwnerForm : public TWindow {
 public:
  OwnerForm() : TWindow(nullptr, u"Views", 0, 7) {
    isform = true;
    embeddedchild = false;
    fregister = true;
  }
  ~OwnerForm() override { DestroyWindow(); }
  int32_t OnCommand(int32_t id, intptr_t info) override {
    commands.push_back({id, info});
    if (auto* v = reinterpret_cast<TView*>(info); v && id >= 54 && id <= 61 && id != 54)
      params.push_back(v->notifyparam);
    return handle ? 1 : 0;
  }
  int32_t count(int32_t id) const {
    int32_t n = 0;
    for (auto& c : commands) n += c.first == id;
    return n;
  }
  std::vector<std::pair<int32_t, intptr_t>> commands;
  std::vector<int32_t> params;
  bool handle = true;
};

// A shown owner form and the views a test adds to it.
class ViewsUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(form.Create());
    form.UISetBounds(50, 50, 400, 300);
    form.Show(true);
  }
  template <class T> T* add(std::unique_ptr<T> v) {
    T* p = v.get();
    p->OnCreateParentCtrl();
    views.push_back(std::move(v));
    return p;
  }
  OwnerForm form;
  std::vector<std::unique_ptr<TView>> views;
};

// A shown owner form for boxes that take their texts from the string table; the queue is
// drained before and after each test.
class StringsOwnerUi : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    ASSERT_TRUE(owner.Create());
    owner.UISetBounds(40, 40, 640, 480);
    owner.Show(true);
    drain();
  }
  void TearDown() override { drain(); }
  static void drain() {
    TQueueEvent ev;
    while (AfxGetMessage(ev, false)) {
    }
  }
  OwnerForm owner;
};

}  // namespace vorn::test
