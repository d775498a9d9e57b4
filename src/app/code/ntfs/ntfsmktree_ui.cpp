// The questions of an NTFS tree reconstruction on the framework's message boxes.
#include "ntfs/ntfsmktree_ui.h"

#include <algorithm>
#include <climits>

#include "foundation/argblock.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {
namespace {

constexpr uint16_t kStrGap = 2134;     // "Error reading MFT~#%l-%l"
constexpr uint16_t kStrNoMore = 2130;  // "Do not show this message again"
constexpr uint32_t kGapFlags = 1025;
constexpr uint32_t kMsgError = 0x2;  // the error icon
constexpr int32_t kAnswerOk = 1;

FmtArgs range(int64_t first, int64_t last) {
  FmtArgs a;
  a.l(int32_t(std::clamp<int64_t>(first, INT32_MIN, INT32_MAX)))
      .l(int32_t(std::clamp<int64_t>(last, INT32_MIN, INT32_MAX)));
  return a;
}

}  // namespace

bool tmktreeui::gapquestion(int64_t first, int64_t last) {
  const FmtArgs a = range(first, last);
  uint32_t ticked = 0;
  const int32_t r = DlgCBoxRequest(nullptr, TextArg::id(kStrGap), TMsgArg(a), kGapFlags,
                                   TListStr::id(kStrNoMore), 1, 1, &ticked);
  return r == kAnswerOk && (ticked & 1);
}

void tmktreeui::endgapmessage(int64_t first, int64_t last) {
  const FmtArgs a = range(first, last);
  _MessageBox(nullptr, TextArg::id(kStrGap), TMsgArg(a), kGapFlags);
}

void tmktreeui::message(uint32_t strid) {
  _MessageBox(nullptr, TextArg::id(uint16_t(strid)), TMsgArg(), kMsgError);
}

void ntfs_mktree_ui_install() {
  static tmktreeui ui;
  mktreeui_install(&ui);
}

}  // namespace vorn
