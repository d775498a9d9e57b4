// The VMDK reader on arbitrary files: sparse extents ("KDMV", "COWD") and, for inputs that begin
// with '#', descriptor texts (whose extent files do not exist).
#include <string>

#include "devices/devinitopen.h"
#include "devices/devvmdk.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size > 0 && data[0] == '#') {
    std::unique_ptr<TVmdkReader> r;
    int32_t msgid = 0;
    vmdk_opendescriptor(std::string(reinterpret_cast<const char*>(data), size),
                        "/nonexistent-vorn-fuzz/", r, msgid);
    return 0;
  }
  devinitparams p;
  if (!fuzz::imagefile(std::vector<uint8_t>(data, data + size), p, "/fuzz/x.vmdk")) return 0;
  int32_t msgid = 0;
  if (get_vmdk_params(p, msgid) == imgopen::accepted) fuzz::readaround(p);
  get_vmdk_clearparams(p);
  close_device_initparams(p);
  return 0;
}
