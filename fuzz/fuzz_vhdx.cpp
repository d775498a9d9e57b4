// The VHDX reader on arbitrary files, given as sparse records (fuzz_image_support.h), so that
// the structures a VHDX places megabytes apart (identifier, headers, region tables, metadata,
// the table with its sector-bitmap entries, bitmaps and blocks) are all within the fuzzer's
// reach. Seeds are images made by qemu-img, one of them with partially present blocks.
#include "devices/devinitopen.h"
#include "devices/devvhd.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::sparsefiles files(data, size);
  devinitparams p;
  if (!fuzz::imagefile(files.fd(0), files.size(0), p, "/fuzz/x.vhdx")) return 0;
  int32_t msgid = 0;
  if (get_vhdx_params(p, msgid) == imgopen::accepted) fuzz::readaround(p);
  get_vhd_clearparams(p);
  close_device_initparams(p);
  return 0;
}
