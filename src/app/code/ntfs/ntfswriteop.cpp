// The journal action around a write operation.
#include "ntfs/ntfswriteop.h"

#include "devices/devmod.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsvol.h"

namespace vorn {

bool ntfs_writeop::begin(TUIObjectCtrl* parent, bool merged) {
  if (open_ || !vol_.dev) return false;
  if (!ntfs_volume_writeprepare(vol_)) return false;
  if (!dev_startmodaction(parent, vol_.dev, owner_, true, merged)) return false;
  vol_.writeowner = owner_;
  open_ = true;
  return true;
}

logerror ntfs_writeop::end(logerror r) {
  if (!open_) return r;
  open_ = false;
  if (r == kLeOk) {
    dev_endmodaction(vol_.dev, owner_, true);
    return r;
  }
  dev_cancelmodaction(vol_.dev, owner_);
  // The in-memory system files hold the dropped changes: load them again as the device is.
  (void)ntfs_reload_sysfiles(vol_, owner_);
  (void)ntfs_volume_writeprepare(vol_);
  return r;
}

ntfs_writeop::~ntfs_writeop() {
  if (open_) end(kLeAborted);
}

}  // namespace vorn
