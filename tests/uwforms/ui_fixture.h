// Helpers of the framework's widget tests (the test main makes one offscreen QApplication with
// a fixed font and dialog units forced to 8 x 18).
#pragma once

#include <functional>
#include <string>

namespace vorn::test {

// Lets the toolkit run (our idle driver included) until pred holds or ms have passed.
bool pumpUntil(const std::function<bool()>& pred, int ms);
// Lets the toolkit run for ms.
void pumpFor(int ms);
// The folder where tests leave their pictures.
std::string outputDir();

// The open popup menu (tests of other subsystems, which stay toolkit-free): whether one is open,
// its item count, whether item i is a separator or checked, its picture saved to path, and
// choosing item i.
bool popupOpen();
int popupItems();
bool popupSeparator(int i);
bool popupChecked(int i);
bool popupGrab(const std::string& path);
void popupChoose(int i);

}  // namespace vorn::test
