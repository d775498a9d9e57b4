// The application's menu and toolbar states as tests read them.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/vornmain_app.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_menu.h"

namespace vorn::test {

// The menu item of a command (a leaf), nil when none.
inline const TMenuNode* findItem(const std::vector<TMenuNode>& items, int32_t tag) {
  for (const TMenuNode& n : items) {
    if (n.tag == tag && n.items.empty()) return &n;
    if (const TMenuNode* f = findItem(n.items, tag)) return f;
  }
  return nullptr;
}

// Whether the main menu's item of the command is enabled.
inline bool menuEnabled(DORIDOda* app, int32_t tag) {
  const TMenuNode* n = app && app->menu ? findItem(app->menu->menu.items, tag) : nullptr;
  return n && n->enabled;
}

// Whether the toolbar button of the command is enabled.
inline bool buttonEnabled(DORIDOda* app, int32_t cmd) {
  TToolBarCtrl* tb = app ? app->maintoolbar() : nullptr;
  for (int32_t i = 0; tb && i < tb->count; ++i)
    if (tb->descs[size_t(i)].command == cmd) return bool(tb->enablemask >> i & 1u);
  return false;
}

}  // namespace vorn::test
