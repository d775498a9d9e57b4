// Popup hints of windows and dialogs: a numbered hint shown next to one control at a time in a
// balloon, following the keyboard focus, advancing on a click and collapsing to a " ? " marker
// after the last one; and the small popup-menu builder used by panels and dialogs.
// UI thread only.
#pragma once

#include <cstdint>

#include "foundation/sysfunc.h"
#include "uwforms/twindows_base.h"

namespace vorn {

class TDialog;
class TMenuControl;
class TPopupControl;

// A hint description: owned by the caller; the engine reads it and updates the state byte.
// The framework's own record is the configuration variable `hints` ("hints=", "popuphints=",
// "stephints="); its texts are set when the language is set up.
struct THintDesc {
  uint8_t on = 1;     // binding a set also sets the item controls' tooltips
  uint8_t popup = 1;  // the tooltips carry the hint texts (else they are cleared)
  uint8_t step = 1;   // state: 0 hints off, 1 shown, 2 collapsed
  TextArg common;     // appended to every hint
  bool menu = false;  // the popup offers a context menu
  TextArg showcaption;      // context-menu item of command 369, absent when nil
  TextArg collapsecaption;  // context-menu item of command 371, absent when nil
};

// Hint menu commands.
constexpr int32_t kCmdHintsShow = 369;
constexpr int32_t kCmdHintsOff = 370;
constexpr int32_t kCmdHintsCollapse = 371;

constexpr int kMaxHintItems = 8;
constexpr uint32_t kHintToolButton = 0x8000;  // child id: an index of a tool bar's buttons

struct THintItem {
  TUIObjectCtrl* view = nullptr;
  uint32_t childid = 0;
  HostObj control = nullptr;
  TUIObjectCtrl* firstview = nullptr;  // a range of dialog views belonging to the item
  TUIObjectCtrl* lastview = nullptr;
  bool range = false;
  TextArg text;
  int32_t ofsx = 0, ofsy = 0;  // placement offset; 0 = none
  bool alignbottom = false;    // ofsy counts from the control's bottom
  int32_t ordinal = 0;         // the step number shown; 0: the item's place in the set
};

// The running state of one window's hints; zeroed by hints_clear. The set owns its balloon
// (created on first display, freed by hints_clear and hints_init); a window bound to the set
// (TDialog::SetPopupHints, TAppFrame::SetPopupHints) clears it when it lets it go.
struct THintSet {
  TextArg common;
  TUIObjectCtrl* owner = nullptr;
  TPopupControl* popup = nullptr;  // created on first use
  bool hidewheninactive = false;
  char16_t shorttext[64] = {};
  THintDesc* desc = nullptr;
  bool collapsed = false;
  bool remcollapsed = false;  // kept across re-initialisation
  bool active = false;
  int32_t remembered = 0;  // -1 none, -2 collapsed
  int32_t current = -1;    // -1 nothing shown, -2 the marker, else the item shown
  int32_t delay = 0;
  bool force = false;
  int32_t count = 0;
  bool stepmode = false;  // hints are not numbered
  bool focusing = false;  // the engine moves the focus itself
  bool ofsflag = false;
  int32_t ofsx = 0, ofsy = 0;
  THintItem items[kMaxHintItems];
};

void hints_clear(THintSet* set);
void hints_init(THintSet* set, TUIObjectCtrl* window, THintDesc* desc);
void hints_initex(THintSet* set, TUIObjectCtrl* window, THintDesc* desc, bool keep,
                  bool stepmode);
int32_t hints_add(THintSet* set, TUIObjectCtrl* view, uint32_t childid, TextArg text);
void hints_itemassignitems(THintSet* set, int32_t index, TUIObjectCtrl* firstview,
                           bool rangeflag, TUIObjectCtrl* lastview);
void hints_itemassign_cboxitems(THintSet* set, int32_t index);
void hints_activateex(THintSet* set, int32_t item, int32_t delay, bool force, bool switchpage);
void hints_activate(THintSet* set, int32_t item);
void hints_activate_popup(THintSet* set, int32_t item, int32_t delay, bool force);
void hints_show(THintSet* set, bool on);
void hints_collapse(THintSet* set);
void hints_suspend(THintSet* set);
void hints_resume(THintSet* set);
void hints_activatenext(THintSet* set);
bool hints_oncommand(THintSet* set, int32_t command);
void CtxMenu(THintSet* set, int32_t x, int32_t y);
void hints_onactivatewnd(TUIObjectCtrl* window, THintSet* set, HostObj control);
void hints_ontabpageselected(THintSet* set);
void hints_onidle(THintSet* set);
bool hints_isitemlayeractive(THintSet* set, int32_t item);
bool hints_IsParentAvailable(THintSet* set);
// The item controls' tooltips as the description asks: the hint texts with popup hints on,
// else none; nothing when the description's hints are off.
void hints_settooltips(THintSet* set);

// ---- Host glue (the toolkit side of the engine) ----
// The control's size in its own pixels; false (0, 0) without a control.
bool HintControlSize(HostObj control, float& width, float& height);
// The control is enabled and takes the keyboard focus.
bool HintControlCanFocus(HostObj control);
bool HintControlFocus(HostObj control);
// inner is outer or lies inside it.
bool HintControlContains(HostObj outer, HostObj inner);
// The control that has the keyboard focus now; nil when none.
HostObj HintFocusedControl();

// ---- Popup menus ----
bool NewMenuItemEx(TMenuControl* menu, TextArg caption, const char16_t* shortcuttext,
                   int32_t command);
bool NewMenuItem(TMenuControl* menu, TextArg caption, int32_t command);
bool NewSubMenuItem(TMenuControl* menu, TMenuControl* submenu, TextArg caption);
bool SetMenuItemTxtEx(TMenuControl* menu, int32_t command, TextArg caption,
                      const char16_t* shortcuttext);
bool ExecPopupMenu(TUIObjectCtrl* window, int32_t x, int32_t y, int32_t value, uint32_t flags,
                   TMenuControl* menu);

struct TMenuBuilder {
  TMenuControl* menu = nullptr;
  bool firstinsub = false;  // the next item is the first of the submenu just opened
  int32_t depth = 0;
};
bool newmenu_init(TMenuBuilder* builder);
bool newmenu_submenu(TMenuBuilder* builder, TextArg caption);
bool newmenu_submenuend(TMenuBuilder* builder);
bool newmenu_addex(TMenuBuilder* builder, TextArg caption, int32_t command,
                   TextArg shortcuttext);
bool newmenu_add(TMenuBuilder* builder, TextArg caption, int32_t command);
TMenuControl* newmenu_result(TMenuBuilder* builder);

}  // namespace vorn
