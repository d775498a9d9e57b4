// NTFS under the hostile-volume helper (hostilevolume.h): an image in memory opened in the
// three ways a damaged volume may need (by its boot sector, by the boot copy in its last sector,
// and with the MFT read from $MFTMirr), and each opened volume's own tree and its rebuilt tree
// recovered under the budget. No test framework here: the fuzz targets include it too.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "hostilevolume.h"
#include "devices/devio.h"
#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsvol.h"
#include "ntfs/tntpnlvolman.h"

namespace vorn::hostile {

enum class ntfsway : uint8_t { boot, copy, mirror };
constexpr std::array<ntfsway, 3> kNtfsWays = {ntfsway::boot, ntfsway::copy, ntfsway::mirror};
// Every item of the tree, from the top of the reserved folders down: the three classes with
// their streams and the folders the reconstruction fills.
constexpr uint32_t kEverything = kRmClasses | kRmStreams | kRmSpecialDirs;

// The volume the image's boot sector (or its copy in the device's last sector) describes; nil
// when that sector cannot be read.
inline std::unique_ptr<tntfs_volume> openntfs(device* dev, ntfsway way) {
  const uint32_t ss = dev->sectorsize ? dev->sectorsize : 512;
  const int64_t sectors = int64_t(dev->geometry.lbasize);
  if (sectors < 1) return nullptr;
  const int64_t pos = way == ntfsway::copy ? (sectors - 1) * int64_t(ss) : 0;
  std::vector<uint8_t> boot(ss, 0);
  if (_readdevi(dev, boot.data(), ss, pos, nullptr, 0, 0) != 0) return nullptr;
  const testtype grade = testntfsbootsector(boot, ss);
  initparams p;
  _ntfs_set_initparams(boot, way == ntfsway::copy ? kTestNone : grade,
                       way == ntfsway::copy ? grade : kTestNone, 0,
                       way == ntfsway::copy ? pos : 0, p);
  p.mftsource = way == ntfsway::mirror ? kMftSourceMirr : kMftSourceMft;
  return tntfs_volume::Open(dev, p, 0);
}

// Recovers every item of the classes in rmask of the opened volume's tree (rebuilt from its MFT
// records first with rebuild) into the folder dest.
inline outcome recoverntfs(device* dev, std::unique_ptr<tntfs_volume> vol, bool rebuild,
                           const std::string& dest, const budget& b,
                           uint32_t rmask = kEverything) {
  if (!dev || !vol) return {};
  drvdata dd;
  auto m = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
  m->InsRoots(false);
  if (rebuild) {
    m->setloadingenabled(false);
    m->ClearDirsTree(false, false);
    if (!m->OnProcessingTree(true)) return {};
    const bool scanned = _ntfs_maketree_scan(m->mktree, mktree_host{}, 0);
    m->OnProcessingTree(false);
    if (!scanned) return {};
    _ntfs_maketree_finish(m->mktree);
  }
  return recover(dev, *m, rmask, dest, b, rmask & kRmSpecialDirs ? kDirRoot : kDirFsRoot);
}

}  // namespace vorn::hostile
