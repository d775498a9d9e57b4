// The VHD reader (footer, dynamic header, table, bitmaps) on arbitrary files.
#include "devices/devinitopen.h"
#include "devices/devvhd.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  devinitparams p;
  if (!fuzz::imagefile(std::vector<uint8_t>(data, data + size), p, "/fuzz/x.vhd")) return 0;
  if (get_vhd_params(p) == imgopen::accepted) fuzz::readaround(p);
  get_vhd_clearparams(p);
  close_device_initparams(p);
  return 0;
}
