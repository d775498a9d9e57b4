// The restart question of the device scan.
#include "scan/devscan_req_ui.h"

#include <string>

#include "foundation/dlgstr.h"
#include "scan/clustyps_calc.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_queue.h"

namespace vorn {

namespace {
// Puts two check-box questions to the user, one before a scan restarts and one before a module is
// recalculated, and returns the answers as flags. Each box works on a local copy of the ticks, so
// a declined restart or a cancelled box leaves the caller's ticks as they were.
constexpr uint16_t kStrNewScan = 2485, kStrClearResults = 1963;
constexpr uint32_t kQuestionStyle = 0x301;
constexpr uint16_t kStrRecalc = 2492, kStrByStructures = 2483, kStrBySignatures = 2484,
                   kStrLongCalc = 2594;
constexpr uint32_t kIconQuestion = 3;
}  // namespace

bool devscan_restartquery(TUIEventTarget* owner, uint32_t& flags) {
  bool changeable;
  uint32_t ticked;
  if (flags & kRestartClearForced) {
    // Forced clearing skips the question only when both choices are already set; with kRestartNew
    // alone the box still appears, ticked and locked.
    if ((flags & (kRestartNew | kRestartClear)) == (kRestartNew | kRestartClear)) return true;
    ticked = 1;
    changeable = false;
  } else {
    // Without forced clearing, kRestartNew alone answers the question, and kRestartClear stays as
    // the caller passed it.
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

bool devscan_getrecalcflags(TUIEventTarget* owner, const tdevscan_module* module,
                            uint32_t& flags) {
  // The items array below points into these strings, so they must live until the call returns.
  const std::u16string texts[3] = {DlgTextW(TextArg::id(kStrByStructures)),
                                   DlgTextW(TextArg::id(kStrBySignatures)),
                                   DlgTextW(TextArg::id(kStrLongCalc))};
  const char16_t* const items[4] = {texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), nullptr};
  return devscan_getrecalcflags(
      module,
      [&](uint32_t& ticked, uint32_t enabled) {
        // Copied back only on OK.
        uint32_t value = ticked;
        const int32_t r = DlgCBoxRequest(owner, TextArg::id(kStrRecalc), TMsgArg(),
                                         kBoxOk | kBoxCancel | kIconQuestion,
                                         TListStr::array(items), 3, enabled, &value);
        if (r != cmOK) return false;
        ticked = value;
        return true;
      },
      flags);
}

}  // namespace vorn
