// The recovery dialog: the recovery-parameters dialog with what a recovery needs besides the
// choice of items: the "Size" button and the file list (size calculation of the context), the
// events table, the device's I/O parameters, the sector list and a key that skips the
// destination check.
#pragma once

#include <cstdint>

#include "volumes/rcvparamsdlg_ui.h"
#include "volumes/recoctx.h"

namespace vorn {

// The accelerator's command: skip the destination check.
constexpr int32_t kCmdRcvSkipCheck = 1027;

class TRecoveryParamsDlgEx : public TRecoveryParamsDlg {
 public:
  explicit TRecoveryParamsDlgEx(recoctx* context);

  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* data) override;
  void EndModal(int32_t result) override;
  void OnSourceChanged() override;
  // The source label and the "Size" button's caption from params (nil: the dialog's record).
  void UpdateSizeInfoStr(rcvparams* p);

  recoctx* ctx = nullptr;

 private:
  void calcfiles(bool withlist);
};

// Runs the dialog for the context's parameters and destination: 1 (OK) and 1032 (sector list)
// store the choice, anything else stores nothing (2 when the dialog could not be made).
int32_t RecoveryParamsDlgExRun(TWindow* owner, recoctx& ctx, char16_t* destdir);

}  // namespace vorn
