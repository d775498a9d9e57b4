// Hostile FAT and exFAT volumes: the volume opened on the parameters its boot sector gives (or,
// when that is unusable, on those of the backup boot sector), and every item of its tree
// recovered through the FAT manager (tests/support/hostilevolume.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/fatparams.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "hostilevolume.h"

namespace vorn::hostile {

// The parameters of the boot sector at sector `at` (0 or the backup's), or false when neither
// test accepts it.
inline bool fatparams(device* dev, uint32_t bps, int64_t at, fat_initparams& p) {
  std::vector<uint8_t> boot(bps, 0);
  if (_readdevi(dev, boot.data(), bps, at * bps, nullptr, 0, 0) != 0) return false;
  bool fat32 = false;
  const bool exfat = testexfatbootsector(boot, bps) != kTestInvalid;
  if (!exfat && testfatbootsector(boot, bps, fat32) == kTestInvalid) return false;
  fat_setinitparams(std::span<const uint8_t>(boot).first(512), exfat, p, 0, 1, 0, 0);
  return true;
}

// Recovers every item of the classes in rmask of the volume into dest.
inline outcome recoverfat(device* dev, const fat_initparams& p, const std::string& dest,
                          const budget& b, uint32_t rmask = kRmClasses) {
  if (!dev) return {};
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev, p), &dd);
  m->InsRoots(false);
  outcome o = recover(dev, *m, rmask, dest, b, kDirFsRoot);
  m.reset();
  _clear_drive_object(dd);
  return o;
}

}  // namespace vorn::hostile
