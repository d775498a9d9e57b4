// The NTFS reconstruction request dialog: the choices with "less" and "more" results on the
// main page, the custom parameters on the advanced page; installed for the request's engine.
#pragma once

#include "ntfs/ntfsmkreq.h"

namespace vorn {

class ntfsmkrequi : public ntfs_mkrequest_ui {
 public:
  int32_t MFTRequestEx(TUIObjectCtrl* owner, int32_t command, uint16_t title, uint32_t liststyle,
                       const uint16_t* texts, int32_t count, ntfs_mkrequest& r,
                       bool& accepted) override;
};

// Installs the dialog for the request (at start-up).
void ntfs_mkreq_ui_install();

}  // namespace vorn
