// HFS+ volumes for the hostile-volume runs: the volume found at a start (its header at start +
// 1,024, tested as the driver tests it), opened with its manager and every folder of its own
// tree recovered under a budget. No test framework here: the fuzz target includes it too.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "devices/devio.h"
#include "hostilevolume.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"
#include "unixfs/hfsvolman.h"

namespace vorn::hostile {

// The volume whose header lies at start + 1,024 of the device, or nil when there is none.
inline std::unique_ptr<thfs_volume> openhfs(device* dev, int64_t start) {
  uint8_t header[kHfsHeaderSize] = {};
  uint64_t done = 0;
  if (_readdevi(dev, header, sizeof header, start + kHfsHeaderOffset, &done, 0, 0) != 0 ||
      done != sizeof header)
    return nullptr;
  fsbootrecog recog;
  if (!hfs_recognize(header, true, start + kHfsHeaderOffset, recog)) return nullptr;
  hfs_initparams p{};
  hfs_setinitparams(header, kLeOk, start, 0, kTestGood, kTestNone, p);
  p.backuppos = hfs_volumeend(p) - kHfsHeaderOffset;
  bool aborted = false;
  testtype grade;
  hfs_initparams_testfs(dev, p, aborted, 0, nullptr, grade);
  thfsdrv drv;
  std::unique_ptr<tvolume> v = drv.open_volume(dev, &p);
  auto* hv = dynamic_cast<thfs_volume*>(v.get());
  if (!hv) return nullptr;
  v.release();
  return std::unique_ptr<thfs_volume>(hv);
}

// Recovers everything of the manager's tree below the root folder and below "$MetaData".
inline outcome recoverhfs(device* dev, std::unique_ptr<thfs_volume> vol, const std::string& dest,
                          const budget& b) {
  drvdata dd;
  outcome o;
  {
    thfsvolumemanager m(std::move(vol), &dd);
    m.InsRoots(false);
    o = recover(dev, m, kRmClasses, dest, b);
    if (o.withinbudget()) {
      const outcome meta = recover(dev, m, kRmClasses, dest, b, kDirMetadata);
      o.written += meta.written;
      o.largest = std::max(o.largest, meta.largest);
      o.overfile |= meta.overfile;
      o.overtotal |= meta.overtotal;
      o.overtime |= meta.overtime;
    }
  }
  _clear_drive_object(dd);
  return o;
}

}  // namespace vorn::hostile
