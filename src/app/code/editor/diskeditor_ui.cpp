// The disk-editor window on a device.
#include "editor/diskeditor_ui.h"

#include <string>

#include "devices/devids.h"
#include "devices/devtitle.h"
#include "foundation/sysfunc.h"

namespace vorn {

namespace {

constexpr int32_t kTitleMax = 255;

// The device's title, "" when it is gone.
int32_t devicetitle(device* dev, bool shortform, char16_t* buffer, int32_t max) {
  if (max <= 0) return 0;
  buffer[0] = 0;
  if (!dev_isopen(dev)) return 0;
  char16_t title[kTitleMax + 1] = {};
  get_devicetitle_ex(dev, nullptr, title, shortform, !shortform, kTitleMax);
  return CStrLCopy(buffer, title, max);
}

std::u16string tabtitle(device* dev) {
  char16_t title[kTitleMax + 1] = {};
  devicetitle(dev, true, title, kTitleMax);
  return title;
}

}  // namespace

TDiskEditor::TDiskEditor(TMDIFrame* layer, device* d)
    : TDiskObjectWindow(layer, uint32_t(kWndDiskEditor), TextArg(tabtitle(d).c_str()), dev_getid(d)), dev(d) {}

bool TDiskEditor::HandleEscape(void*) { return false; }

void TDiskEditor::GetSZTitle(char16_t* buffer, int32_t max) {
  devicetitle(dev, false, buffer, max);
}

void TDiskEditor::OnInitMenu(TMenuControl*) {}

int32_t TDiskEditor::GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) {
  return devicetitle(dev, shortform, buffer, max);
}

bool TDiskEditor::vValid(int32_t, intptr_t) { return true; }

bool TDiskEditor::Idle() { return false; }

// No hint of its own: the status line shows the device's ("[Ctrl+P]: partitions ..."), the way
// back to the device's partitions while the window has no sectors to show.
int32_t TDiskEditor::GetHelpCtx() { return 0; }

}  // namespace vorn
