// The partition reload on arbitrary disks: detection of the scheme and the MBR geometry, the MBR
// slots with their extended chains, the GPT or Apple map, the layout walk, the boot stage with
// the search for lost partitions (and, with bit 3 of the last byte, the widening search), the
// view rows in both views and the column texts. The input is the disk; its last byte chooses
// 512-byte (even) or 4,096-byte (odd) sectors, and with bit 2 set the device has no geometry (a
// file system without a table is assumed). A stand-in NTFS driver recognises sectors that
// start "\xEB\x52\x90NTFS    " and takes their sizes from the sector, so that found volumes are
// inserted, compared and tried in their variants.
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "fuzz_part_support.h"
#include "ntfs/ntfsdrv.h"
#include "partitions/fsbootrecog.h"
#include "partitions/partreload.h"
#include "partitions/parttext.h"
#include "partitions/partview.h"
#include "volumes/tfsdrv.h"

using namespace vorn;

namespace {

class FuzzNtfs : public tntfsdrv {
 public:
  bool recognize_boot(std::span<const uint8_t> s, uint32_t, fsbootrecog& out, bool primary,
                      int64_t position) const override {
    if (!bytes::eq(s, 0, "\xEB\x52\x90NTFS    ")) return false;
    const uint32_t bps = bytes::le16(s, 11);
    // Up to 2^40 sectors of up to 65,535 bytes: sizes far beyond any disk, without overflow.
    const int64_t total = int64_t(bytes::le64(s, 40) & 0xFFFFFFFFFF);
    out = fsbootrecog{};
    out.fsystem = 3;
    out.bps = bps;
    out.volsize = (total + 1) * bps;
    out.hiddensectors = bytes::le32(s, 28);
    const uint8_t grade = uint8_t(1 + bytes::u8(s, 2) % 4);
    if (primary) {
      out.startgrade = grade;
      out.volstart = position;
    } else {
      out.copygrade = grade;
      out.copypos = position;
      out.volstart = position - total * bps;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One progress record for every run: the reload would make one per input otherwise.
  static TPopStatusRec* progress = _PopStatusInitialize(TextArg(), nullptr);
  static FuzzNtfs ntfs;
  fsdrivers[2] = &ntfs;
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
  h->pinfo.viewmode = 2;
  _LoadBootInfo(h, 2, (d.last & 8) != 0, r.progress, aborted);
  for (uint8_t details : {0, 1}) {
    h->pinfo.showdetails = details;
    _setpartitionsviewmode(h->pinfo);
  }
  char16_t text[512];
  for (const part_viewrow& row : h->pinfo.viewrows) {
    for (int32_t c = 0; c < kPartColumns; c++)
      part_GetSZText(h, row.kind, &row, 255, text, c, row.item);
    part_gettitle(h, row.item, row.kind, true, 511, text);
  }
  return 0;
}
