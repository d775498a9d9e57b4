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
}  // namespace vorn

namespace vorn::test {

// One line for each label, button, check box, radio button or picture of the window whose
// text (as its font draws it) or picture does not fit the rectangle it is drawn in, or that
// reaches past its parent; empty when all fit.
std::vector<std::string> ClippedTexts(TUIObjectCtrl* window);
// Saves the window's picture as name.png in the test output folder.
bool SaveShot(TUIObjectCtrl* window, const std::string& name);
// Shows the dialog over owner without a modal loop, lets it settle, calls look and ends it
// with result (the dialog's record is written as a close with that result writes it).
int32_t ShowAndLook(TUIEventTarget* owner, TDialog* dialog, void* record,
                    const std::function<void(TDialog*)>& look, int32_t result);

}  // namespace vorn::test
