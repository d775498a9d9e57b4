// The disk-editor window as far as the application opens it on a newly opened device: a panel
// (window id 4898) of the device's tab that shows which device and object it stands for. The
// sector views and their editing come with the record viewers.
#pragma once

#include <cstdint>

#include "editor/diskobjwnd_ui.h"

namespace vorn {

struct device;

class TDiskEditor : public TDiskObjectWindow {
 public:
  // layer nil: a new layer (a new tab) is made for the device.
  TDiskEditor(TMDIFrame* layer, device* dev);

  bool HandleEscape(void* application) override;
  void GetSZTitle(char16_t* buffer, int32_t max) override;
  void OnInitMenu(TMenuControl* menu) override;
  int32_t GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) override;
  bool vValid(int32_t operation, intptr_t param) override;
  bool Idle() override;
  int32_t GetHelpCtx() override;

  device* dev;
};

}  // namespace vorn
