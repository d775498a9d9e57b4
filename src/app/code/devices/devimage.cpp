// Readers of container formats, chosen by image type.
#include "devices/devimage.h"

#include "devices/devparams.h"

namespace vorn {

bool devimage_open(devinitparams& p) {
  // FIXME: the VHD, VHDX and VMDK readers are not written yet; only raw images open.
  return p.imagetype == 0;
}

}  // namespace vorn
