// The popup-menu helpers of panels and dialogs: items from text arguments, running a popup
// menu inside the framework's wait-loop state, and the small row-by-row menu builder.
#include "foundation/dlgstr.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows.h"

namespace vorn {

namespace {

// The caption's text (an id through the string table); nil for a nil argument.
const char16_t* CaptionOf(TextArg caption) {
  uint8_t wide = 0;
  return _dlgtostrW(caption, &wide);
}

}  // namespace

bool NewMenuItemEx(TMenuControl* menu, TextArg caption, const char16_t* shortcuttext,
                   int32_t command) {
  // A nil caption makes a separator.
  return AddMenuItemEx(menu, CaptionOf(caption), shortcuttext, uint32_t(command), false, false);
}

bool NewMenuItem(TMenuControl* menu, TextArg caption, int32_t command) {
  return NewMenuItemEx(menu, caption, nullptr, command);
}

bool NewSubMenuItem(TMenuControl* menu, TMenuControl* submenu, TextArg caption) {
  return AddSubMenuItem(menu, submenu, CaptionOf(caption), false);
}

bool SetMenuItemTxtEx(TMenuControl* menu, int32_t command, TextArg caption,
                      const char16_t* shortcuttext) {
  const char16_t* c = CaptionOf(caption);
  return SetMenuItemText(menu, uint32_t(command), c ? c : u"", shortcuttext, false, false);
}

bool ExecPopupMenu(TUIObjectCtrl* window, int32_t x, int32_t y, int32_t value, uint32_t flags,
                   TMenuControl* menu) {
  if (!menu) return false;
  AfxStartWaitLoop(true);
  try {
    MenuPopup(window, x, y, value, flags, menu);
  } catch (...) {
    AfxStartWaitLoop(false);
    throw;
  }
  AfxStartWaitLoop(false);
  // A refused menu is not the current popup (and without mpKeepMenu it is gone already).
  return uicurpopupmenu == menu;
}

// ---- The builder ----

bool newmenu_init(TMenuBuilder* builder) {
  if (!builder) return false;
  *builder = TMenuBuilder{};
  builder->menu = CreatePopupMenu();
  return builder->menu != nullptr;
}

bool newmenu_submenu(TMenuBuilder* builder, TextArg caption) {
  if (!builder || !builder->menu) return false;
  const char16_t* c = CaptionOf(caption);
  if (!AddMenuItemEx(builder->menu, c ? c : u"", nullptr, 0, builder->firstinsub, false))
    return false;
  builder->firstinsub = true;
  ++builder->depth;
  return true;
}

bool newmenu_submenuend(TMenuBuilder* builder) {
  if (!builder || !builder->menu || builder->depth <= 0) return false;
  if (builder->firstinsub)
    builder->firstinsub = false;  // an empty submenu: the cursor is still on its header
  else
    ExitSubMenu(builder->menu);
  --builder->depth;
  return true;
}

bool newmenu_addex(TMenuBuilder* builder, TextArg caption, int32_t command,
                   TextArg shortcuttext) {
  if (!builder || !builder->menu) return false;
  // A shortcut text given as a string id is not shown.
  if (!AddMenuItemEx(builder->menu, CaptionOf(caption), shortcuttext.text(), uint32_t(command),
                     builder->firstinsub, false))
    return false;
  builder->firstinsub = false;
  return true;
}

bool newmenu_add(TMenuBuilder* builder, TextArg caption, int32_t command) {
  return newmenu_addex(builder, caption, command, TextArg());
}

TMenuControl* newmenu_result(TMenuBuilder* builder) { return builder ? builder->menu : nullptr; }

}  // namespace vorn
