// How the partition list reads the device and journals table sectors.
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "partitions/diskinfo.h"
#include "partitions/partlayout.h"

namespace vorn {

// Carries the partition list's device reads and table-sector changes to the device layer, each
// under an owner id. Reads given by sector are turned into byte offsets and meet in
// diskpart_readdevofs, where the holder's state and the caller's done pointer choose the flags.
// Changes go through diskpart_writembrsec under the list's ownerpartman, which starts out as the
// id that the modified and undo queries ask for.
bool diskpart_modified(device* dev) {
  const int32_t owner = kOwnerPartMan;
  return dev_modifiedbyowner(dev, &owner);
}

bool diskpart_undoenabled(device* dev) { return dev_undoenabledbyowner(dev, kOwnerPartMan); }

devio_status diskpart_readdevofs(device* dev, void* buffer, uint32_t length, int32_t owner,
                                 TPopStatusRec* progress, uint32_t* done, int64_t offset) {
  uint32_t flags = 0;
  const disk_info* holder = dev_diskinfo(dev);
  if (holder && holder->readunchanged) flags |= kDioDiskView;
  if (done) flags |= kDioAbortAllowed | kDioStopAtError;
  uint64_t got = 0;
  devio_status st =
      readdev_ex(dev, buffer, length, offset, done ? &got : nullptr, flags, progress, owner);
  if (done) *done = uint32_t(got);
  return st;
}

devio_status diskpart_readdev(device* dev, void* buffer, int32_t owner, TPopStatusRec* progress,
                              int64_t sector) {
  int64_t offset;
  // The product is checked before use: at 512 bytes per sector, sector 2^54 would already
  // overflow, and the call returns kDevInvalidSector without reading.
  if (!bytes::checked_mul(sector, int64_t(dev->sectorsize), offset)) return kDevInvalidSector;
  return diskpart_readdevofs(dev, buffer, partlayout::kMbrBytes, owner, progress, nullptr, offset);
}

bool diskpart_readmbrsec(disk_info* holder, void* buffer, devio_status& status, int64_t sector) {
  status = diskpart_readdev(holder->dev, buffer, holder->pinfo.ownertables, nullptr, sector);
  return status != kDevOk || holder->dev->params.init.isnull;
}

devio_status _readMBRend(disk_info* holder, void* buffer, TPopStatusRec* progress, int64_t sector) {
  using namespace partlayout;
  int64_t offset;
  // Scales by the list's sector size, not the device's as diskpart_readdev does; the two can
  // differ once an Apple driver descriptor has changed the list's. With 512-byte sectors, sector
  // 63 gives 32256 + 446 = 32702.
  if (!bytes::checked_mul(sector, int64_t(holder->pinfo.sectorsize), offset) ||
      !bytes::checked_add(offset, int64_t(kMbrEntries), offset))
    return kDevInvalidSector;
  constexpr uint32_t kEnd = kMbrBytes - kMbrEntries;  // the entries and the signature
  return diskpart_readdevofs(holder->dev, buffer, kEnd, holder->pinfo.ownertables, progress,
                             nullptr, offset);
}

bool diskpart_writembrsec(disk_info* holder, int64_t sector, uint16_t length, const void* data,
                          uint16_t changecode, devio_status& status) {
  status =
      dev_modblock(holder->dev, 0, data, sector, length, holder->pinfo.ownerpartman, changecode);
  return status == kDevOk;
}

}  // namespace vorn
