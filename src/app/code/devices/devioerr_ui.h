// The I/O error dialog: a 72 x 11 dialog that shows the device's status text of a failing
// sector and offers Retry, Ignore, Ignore all, Abort, Parameters and Help. It runs modally on
// the user-interface thread while the worker that met the failure waits for its answer; it
// never closes itself (Escape and the close box do nothing): the worker closes it when the
// piece is finished, and it shows the next failure of the same piece meanwhile.
#pragma once

#include <cstdint>

#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
struct dev_iorequest;
class TStaticCtrl;
class TBMPButtonCtrl;

// Commands of the dialog besides the framework's (Abort 3, Retry 4, Ignore 5, Help 30).
constexpr uint16_t cmIoIgnoreAll = 0x401, cmIoParameters = 0x409;

class tdrviodialog : public TDialog {
 public:
  explicit tdrviodialog(device* dev);

  void HandleEvent(TQueueEvent& event) override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t command) override;
  void DialogMessageLoopUpdate() override;
  bool Valid(int32_t command) override;
  // Takes the device's status text (when forced or changed) and the worker's requests.
  void Update(bool force);

  device* dev;
  TStaticCtrl* message = nullptr;
  TBMPButtonCtrl* retry = nullptr;
  TBMPButtonCtrl* ignore = nullptr;
  TBMPButtonCtrl* ignoreall = nullptr;
  TBMPButtonCtrl* abort = nullptr;
  char16_t text[1024] = {};
};

// Installs the dialog as the device layer's error dialog, with the stop questions of a break
// (where the framework starts).
void devioerr_installdialog();

}  // namespace vorn
