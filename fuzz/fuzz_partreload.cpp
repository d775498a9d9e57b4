// The partition reload on arbitrary disks: detection of the scheme and the MBR geometry, the MBR
// slots with their extended chains, the GPT or Apple map, the layout walk, the boot stage and
// the view rows in both views. The input is the disk; its last byte chooses 512-byte (even) or
// 4,096-byte (odd) sectors, and with bit 2 set the device has no geometry (a file system without
// a table is assumed).
#include "foundation/driverex_progress.h"
#include "fuzz_part_support.h"
#include "partitions/partreload.h"
#include "partitions/partview.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One progress record for every run: the reload would make one per input otherwise.
  static TPopStatusRec* progress = _PopStatusInitialize(TextArg(), nullptr);
  fuzz::PartDisk d = fuzz::partdisk(data, size, 4);
  fuzz::PartDevice dev = fuzz::partdevice(std::move(d.bytes), d.bps);
  if (!dev) return 0;
  dev->params.init.cylinders = (d.last & 4) ? 0 : 1;
  disk_info* h = _new_disk_info(dev.get());
  if (!h) return 0;

  reloadrec r;
  r.dev = dev.get();
  r.progress = progress;
  ReloadPartitionsInfo_threadfunc(reinterpret_cast<intptr_t>(&r));
  bool aborted = false;
  _LoadBootInfo(h, 1, false, r.progress, aborted);
  for (uint8_t details : {0, 1}) {
    h->pinfo.showdetails = details;
    _setpartitionsviewmode(h->pinfo);
  }
  return 0;
}
