// The restart question of the device scan.
#include "scan/devscan_req_ui.h"

#include "uwforms/tstddlg_msgbox.h"

namespace vorn {

namespace {
constexpr uint16_t kStrNewScan = 2485, kStrClearResults = 1963;
constexpr uint32_t kQuestionStyle = 0x301;
}  // namespace

bool devscan_restartquery(TUIEventTarget* owner, uint32_t& flags) {
  if (flags == 0) return true;
  bool changeable;
  uint32_t ticked;
  if (flags & kRestartClearForced) {
    if ((flags & (kRestartNew | kRestartClear)) == (kRestartNew | kRestartClear)) return true;
    ticked = 1;
    changeable = false;
  } else {
    if (flags & kRestartNew) return true;
    ticked = (flags & kRestartClear) ? 1 : 0;
    changeable = true;
  }
  uint32_t value = ticked;
  const int32_t r = DlgCBoxRequest(owner, TextArg::id(kStrNewScan), TMsgArg(), kQuestionStyle,
                                   TListStr::id(kStrClearResults), 1, changeable ? 1 : 0, &value);
  if (r != cmYes) return false;
  flags |= kRestartNew;
  if (value & 1) flags |= kRestartClear;
  return true;
}

}  // namespace vorn
