// Texts of a shown window against the rectangles they are drawn in, and a runner that shows a
// dialog long enough to look at it. For the widget tests of the framework and the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorn {
class TDialog;
class TUIEventTarget;
class TUIObjectCtrl;
class TListViewer;
struct HostObject;
}  // namespace vorn

namespace vorn::test {

// One line for each label, button, check box, radio button or picture of the window whose
// text (as its font draws it) or picture does not fit the rectangle it is drawn in, or that
// reaches past its parent; empty when all fit.
std::vector<std::string> ClippedTexts(TUIObjectCtrl* window);
// One line for each cell of the list's rows on screen whose text, in the list's font, is wider
// than the room the list draws it in: its column (the first column also the empty columns its
// text runs on over, less its indent and pictures); empty when all fit, and for a list box,
// whose items the toolkit lays out itself.
std::vector<std::string> ClippedCells(TListViewer* list);
// A control's place in its parent window, in pixels.
struct ControlBox {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const ControlBox&) const = default;
};
ControlBox BoxOf(HostObject* control);
// Makes a window wider and taller by the given pixels.
void ResizeBy(HostObject* window, int width, int height);
// How many of the list's rows on screen the balloon widget covers; -1 when it is not shown.
int RowsCoveredBy(TListViewer* list, HostObject* balloon);
// Saves the window's picture as name.png in the test output folder.
bool SaveShot(TUIObjectCtrl* window, const std::string& name);
// Shows the dialog over owner without a modal loop, lets it settle, calls look and ends it
// with result (the dialog's record is written as a close with that result writes it).
int32_t ShowAndLook(TUIEventTarget* owner, TDialog* dialog, void* record,
                    const std::function<void(TDialog*)>& look, int32_t result);

}  // namespace vorn::test
