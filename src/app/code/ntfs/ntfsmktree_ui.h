// The questions of an NTFS tree reconstruction on the framework's message boxes.
#pragma once

#include "ntfs/ntfsmktree.h"

namespace vorn {

// The unreadable-MFT question 2134 with the 2130 tick, the end-of-MFT message and the refused
// fragment list's message. Both run
// through the framework's synchronous calls, so the scan's worker may ask.
class tmktreeui : public mktreeui {
 public:
  bool gapquestion(int64_t first, int64_t last) override;
  void endgapmessage(int64_t first, int64_t last) override;
  void message(uint32_t strid) override;
};

// Installs the questions for the reconstruction (part of ntfs_ui_install).
void ntfs_mktree_ui_install();

}  // namespace vorn
