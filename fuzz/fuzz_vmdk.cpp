// The VMDK reader on arbitrary files, given as sparse records of up to four files
// (fuzz_image_support.h): file 0 is a sparse extent ("KDMV", "COWD") or a descriptor, and the
// extents a descriptor names are the other files, in the order it names them (whatever their
// names), so that images of several files are read through. Seeds are images made by
// qemu-img.
#include <unistd.h>

#include <map>
#include <string>

#include "devices/devinitopen.h"
#include "devices/devvmdk.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::sparsefiles files(data, size);
  std::map<std::string, int> named;  // extent paths in the order they are asked for
  vmdk_opener open = [&](const std::string& path, uint64_t& bytes) -> int {
    auto it = named.find(path);
    int k = it != named.end() ? it->second : 1 + int(named.size());
    if (k >= fuzz::sparsefiles::kFiles) return -1;
    named.emplace(path, k);
    bytes = files.size(k);
    return files.fd(k) >= 0 ? ::dup(files.fd(k)) : -1;
  };
  devinitparams p;
  if (!fuzz::imagefile(files.fd(0), files.size(0), p, "/fuzz/x.vmdk")) return 0;
  imgnote note;
  if (get_vmdk_params(p, note, open) == imgopen::accepted) fuzz::readaround(p);
  get_vmdk_clearparams(p);
  close_device_initparams(p);
  return 0;
}
