// The code-table menu.
#include "editor/codetables_ui.h"

#include "editor/codetables.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

// Builds the code-table popup from codetablemenu_items, marks the current choice and runs the
// menu. The pointer keeps the last menu until the next build destroys it, so a caller must not
// hold the returned menu beyond that.
TMenuControl* xltablesmenu = nullptr;
constexpr uint32_t kPopupKeepMenuValueIsCommand = mpKeepMenu | mpValueIsCommand;

}  // namespace

TMenuControl* UpdateXLTablesMenu() {
  if (xltablesmenu) DestroyMenu(xltablesmenu);
  xltablesmenu = CreatePopupMenu();
  if (!xltablesmenu) return nullptr;
  for (const codetableitem& it : codetablemenu_items())
    AddMenuItemEx(xltablesmenu, it.text.c_str(), it.prefix.empty() ? nullptr : it.prefix.c_str(),
                  uint32_t(it.id), false, false);
  return xltablesmenu;
}

bool Views_SelectCodeTable(TUIObjectCtrl* window, TUIObjectCtrl* viewer) {
  TMenuControl* menu = UpdateXLTablesMenu();
  if (!menu) return false;
  const uint32_t current = uint32_t(codetablemenu_current());
  // Ids run from 1 without a gap, so the item count is also the last id: three tables give four
  // items, ids 1 to 4.
  CheckMenuItemInGroups(menu, 1, uint32_t(codetablemenu_items().size()), current);
  SetDefaultMenuItem(menu, current);
  int32_t x = 0, y = 0;
  if (viewer) viewer->UIClientToScreen(x, y);
  return ExecPopupMenu(window, x, y, kCmdCodeTableChosen, kPopupKeepMenuValueIsCommand, menu);
}

}  // namespace vorn
