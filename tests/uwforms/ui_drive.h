// Driving real widgets from tests outside the framework without naming the toolkit: rectangles of
// controls, the active window, keys and right clicks, and the open popup menu. Forms and controls
// are the toolkit objects of the framework's views (uiobj, GetUIControl, PlatformForm).
#pragma once

#include <string>
#include <vector>

namespace vorn::test {

struct WRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool intersects(const WRect& o) const {
    return !empty() && !o.empty() && x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
  }
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A control's rectangle in the coordinates of the form that holds it; empty for nil.
WRect RectIn(const void* control, const void* form);
// A button's caption as shown (mnemonic marks removed); empty for nil or another control.
std::u16string ButtonText(const void* control);
// Activates the form's window and waits until it is active; false on timeout.
bool ActivateForm(void* form, int ms);
// Moves the form's window to a point of the screen.
void MoveForm(void* form, int x, int y);
enum class Key { F1, CtrlU, CtrlZ, CtrlW, Right, Left };
// A key pressed and released on the form (or any widget: a control's toolkit object).
void PressKey(void* form, Key key);
// Characters typed into a widget, one key press and release each.
void TypeText(void* widget, const std::u16string& text);
// A left click at a point of a widget (its centre for x < 0); the focus follows, as with a mouse.
void ClickWidget(void* widget, int x = -1, int y = -1);
// Whether the focus widget is the widget or inside it.
bool HasFocusWithin(const void* widget);
// A list viewer's item view: its viewport and the rectangle of a row, on the screen.
bool ListGeometry(const void* viewer, int row, WRect& viewport, WRect& rowrect);
// A right click at a point of a list viewer's viewport.
void RightClickList(const void* viewer, int x, int y);
// A key pressed and released on a list viewer's item view (Home, End, Return).
enum class ListKey { Home, End, Return };
void PressListKey(const void* viewer, ListKey key);
// A double click with the left button at a point of a list viewer's viewport.
void DoubleClickList(const void* viewer, int x, int y);
// The open popup menu on the screen; false when none is open.
bool PopupRect(WRect& r);
void ClosePopup();

// Opens each menu of the form's menu bar in turn and saves its picture as
// <outputDir>/<prefix>_<n>.png; returns what went wrong: a menu that did not open or could not be
// saved, an item whose text and shortcut do not fit its row, a menu that leaves the screen.
std::vector<std::string> GrabMenuBarMenus(void* form, const std::string& prefix);

// While it lives, every dialog window that comes up (modal dialogs and message boxes) is closed
// as the user would with Escape, again every half second while it stays; titles() lists the
// titles of the dialogs seen, in order.
class DialogCanceller {
 public:
  DialogCanceller();
  ~DialogCanceller();
  DialogCanceller(const DialogCanceller&) = delete;
  DialogCanceller& operator=(const DialogCanceller&) = delete;
  int shown() const;
  const std::vector<std::u16string>& titles() const;
  void clear();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vorn::test
