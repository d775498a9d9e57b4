// Whole NTFS volumes: the input is an image of at most 16 MiB stored as the records of
// fuzz_image_support.h (file 0; seeds are the test fixtures with their bulk data zeroed, made by
// make_ntfs_seeds.py). It is opened as a device over the memory file, of the sector size its
// boot sector names, in the way bits 2-7 of the first byte pick (by the boot sector, by the boot copy in the
// last sector, with the MFT read from $MFTMirr; own tree or the tree rebuilt from the MFT
// records), and every item of the tree is recovered into a temporary folder (tests/support/
// hostilentfs.h). A recovery that writes an output larger than the image, more than 64 MiB in
// all, or runs past 20 s is a finding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/bytes.h"
#include "fuzz_image_support.h"
#include "hostilentfs.h"
#include "volumes/volcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr uint64_t kMaxImage = uint64_t(16) << 20;
  if (size < 8) return 0;
  fuzz::sparsefiles files(data, size);
  const uint64_t bytes = files.size(0);
  if (bytes < 4096 || bytes > kMaxImage) return 0;
  uint8_t boot[512] = {};
  if (::pread(files.fd(0), boot, sizeof boot, 0) != ssize_t(sizeof boot)) return 0;
  const uint32_t bps = bytes::le16(std::span<const uint8_t>(boot), kBootBytesPerSector) == 4096
                           ? 4096
                           : 512;
  const uint32_t mode = data[0] >> 2;
  const hostile::ntfsway way = hostile::kNtfsWays[mode % 3];
  const bool rebuild = (mode / 3) % 2;

  hostile::budget b;
  b.perfile = int64_t(bytes) + 1;
  b.total = int64_t(64) << 20;
  b.millis = 20000;
  hostile::deviceptr dev = hostile::filedevice(files.fd(0), bps);
  if (!dev) return 0;
  filecachesize = 64;
  std::unique_ptr<tntfs_volume> vol = hostile::openntfs(dev.get(), way);
  if (!vol) return 0;
  hostile::tempfolder out(hostile::scratchparent());
  if (out.path.empty()) return 0;
  const hostile::outcome o = hostile::recoverntfs(dev.get(), std::move(vol), rebuild, out.path, b);
  if (!o.ran) return 0;
  if (!o.withinbudget()) {
    std::fprintf(stderr, "over the budget: largest output %lld, %lld bytes in all%s\n",
                 static_cast<long long>(o.largest), static_cast<long long>(o.written),
                 o.overtime ? ", out of time" : "");
    __builtin_trap();
  }
  return 0;
}
