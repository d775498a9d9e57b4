// The partition manager's operations on arbitrary disks: the list is loaded from the input, then
// every item is offered every operation (with every question answered Yes and the first enabled
// option chosen), and each operation's journalled sectors are dropped before the next. The
// input is the disk; its last byte chooses 512-byte (even) or 4,096-byte (odd) sectors.
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/driverex_progress.h"
#include "fuzz_part_support.h"
#include "partitions/partman.h"
#include "partitions/partman_edit.h"
#include "partitions/partman_ops.h"
#include "partitions/partreload.h"

using namespace vorn;

namespace {

TUIObjectCtrl* owner() {
  static char token;
  return reinterpret_cast<TUIObjectCtrl*>(&token);
}

void installui() {
  partman_ui ui;
  ui.message = [](TUIObjectCtrl*, uint16_t, const char16_t*, const char16_t*, uint32_t flags,
                  const uint16_t*, int32_t) { return (flags & 0x100) ? 6 : 1; };
  ui.option = [](TUIObjectCtrl*, int32_t, uint16_t, uint16_t, const uint16_t*, int32_t count,
                 uint32_t enable, uint32_t& value) {
    for (int32_t k = 0; k < count; k++)
      if (enable & (1u << k)) {
        value = uint32_t(k);
        return 1;
      }
    return 2;
  };
  partman_setui(ui);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPopStatusRec* progress = _PopStatusInitialize(TextArg(), nullptr);
  static const bool once = (installui(), true);
  (void)once;
  fuzz::PartDisk d = fuzz::partdisk(data, size, 8);
  fuzz::PartDevice dev = fuzz::partdevice(std::move(d.bytes), d.bps);
  if (!dev) return 0;
  disk_info* h = _new_disk_info(dev.get());
  if (!h) return 0;
  reloadrec r;
  r.dev = dev.get();
  r.progress = progress;
  ReloadPartitionsInfo_threadfunc(reinterpret_cast<intptr_t>(&r));
  const int32_t n = h->pinfo.count() < 64 ? h->pinfo.count() : 64;
  const uint8_t scheme = h->pinfo.scheme;
  for (int32_t i = 0; i < n; i++) {
    for (partaction a = 0; a <= kActBootSectors; a++) PartMan_GetAction(h, i, a);
    bool removed = false;
    const auto step = [&](auto&& op) {
      op();
      dev_resetchanges(dev.get());
      h->pinfo.scheme = scheme;
    };
    step([&] { _DeviceCreatePartitionByNum(owner(), h, i); });
    step([&] { _DeviceRemovePartitionByNum(owner(), h, i); });
    step([&] { _DeviceInsertPartitionByNum(owner(), h, i, removed, true); });
    step([&] { _DeviceChangePartition(owner(), h, i, 0x83, 0x80, 2048, 1, kChgReplace); });
    step([&] { PartMan_ToggleBootable(owner(), h, i); });
    step([&] { PartMan_ResetMBR(owner(), h, i); });
    step([&] { PartMan_RestoreFromBCopy(owner(), h, i, removed, true); });
  }
  for (bool on : {false, true}) {
    PartMan_ResetGPT(owner(), h, on);
    dev_resetchanges(dev.get());
    h->pinfo.scheme = scheme;
  }
  return 0;
}
