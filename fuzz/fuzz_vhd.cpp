// The VHD reader (footer and its copy, dynamic header, table, bitmaps) on arbitrary files, given
// as sparse records (fuzz_image_support.h): seeds are images made by qemu-img.
#include "devices/devinitopen.h"
#include "devices/devvhd.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::sparsefiles files(data, size);
  devinitparams p;
  if (!fuzz::imagefile(files.fd(0), files.size(0), p, "/fuzz/x.vhd")) return 0;
  imgnote note;
  if (get_vhd_params(p, note) == imgopen::accepted) fuzz::readaround(p);
  get_vhd_clearparams(p);
  close_device_initparams(p);
  return 0;
}
