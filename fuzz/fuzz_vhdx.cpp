// The VHDX reader on arbitrary structures. The input is cut into the pieces a VHDX places far
// apart (identifier, header, region table, metadata table and items, table, one block), which
// are laid at their offsets in a 4 MiB file; the rest of the file is zeros.
#include <algorithm>

#include "devices/devinitopen.h"
#include "devices/devvhd.h"
#include "fuzz_image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr size_t K = 1024, M = 1024 * K;
  static const struct {
    size_t offset, length;
  } pieces[] = {{0, 64}, {64 * K, 128}, {192 * K, 256}, {M, 128}, {M + 64 * K, 32},
                {2 * M, 1024}, {3 * M, 64 * K}};
  std::vector<uint8_t> file(4 * M, 0);
  size_t at = 0;
  for (const auto& piece : pieces) {
    size_t n = std::min(piece.length, size - at);
    std::copy(data + at, data + at + n, file.begin() + ptrdiff_t(piece.offset));
    at += n;
  }
  devinitparams p;
  if (!fuzz::imagefile(file, p, "/fuzz/x.vhdx")) return 0;
  if (get_vhdx_params(p) == imgopen::accepted) fuzz::readaround(p);
  get_vhd_clearparams(p);
  close_device_initparams(p);
  return 0;
}
