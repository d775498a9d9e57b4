// The owner form of the view tests: a registered top-level window that records the commands
// its views send or post.
#pragma once

#include <vector>

#include "uwforms/twindows.h"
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

}  // namespace vorn::test
