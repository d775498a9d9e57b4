// NTFS boot-sector grading and the parameter blocks built from arbitrary sectors: the first
// byte picks the device's sector size and whether the sector is taken as the volume's start or
// its backup; the next 512 bytes are the sector; what follows is read as the first MFT records
// of a copy for the volume size that $Bitmap and $BadClus tell.
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/fsbootrecog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 1 + kBootSectorBytes) return 0;
  const uint8_t mode = data[0];
  const uint32_t devss = 512u << (mode & 3);
  std::span<const uint8_t> sector(data + 1, kBootSectorBytes);
  const testtype full = testntfsbootsectorex(sector, devss, true);
  const testtype basic = testntfsbootsectorex(sector, devss, false);
  if (full > 4 || basic > 4 || (basic == kTestInvalid) != (full == kTestInvalid))
    __builtin_trap();
  isntfsbootsector(sector, devss);

  tntfsdrv drv;
  fsbootrecog rec;
  const int64_t position = int64_t(mode >> 2) * 4096;
  drv.recognize_boot(sector, devss, rec, mode & 0x80, position);

  initparams a, b;
  _ntfs_set_initparams(sector, full, basic, position, 0, a);
  if (a.mftrecsize < 512 || a.mftrecsize > 65536 || a.indxrecsize < 512 || a.sectorsize == 0 ||
      a.clustersize == 0)
    __builtin_trap();  // the defaults stand in for sizes a sector cannot describe
  std::vector<uint8_t> block(kNtfsInitParamsSize);
  initparams_store(a, block);
  initparams_load(block, b);
  if (!(a == b)) __builtin_trap();
  b.mirrcluster ^= mode;
  ntfs_initparams_thesame(a, b, mode & 1);
  ntfs_initparams_update(b, mode & 2, mode & 4, mode & 8, int64_t(mode) << 20, mode & 7);

  int64_t largest, volsize;
  bool error;
  mft_volumesize(nullptr, std::span(data + 1 + kBootSectorBytes, size - 1 - kBootSectorBytes), a,
                 largest, volsize, error);
  return 0;
}
