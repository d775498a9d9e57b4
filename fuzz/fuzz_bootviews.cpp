// The sector views over arbitrary sectors: an MBR, extended table, GPT header and entry array and
// a boot sector through the partition-table views 5 to 7 and the boot views 8 to 12 (layouts,
// values, marks, the entries CRC, the Enter targets of every line, drawing), and the go-to-offset
// arithmetic on numbers taken from the input.
//
// Input: up to 8 sectors of 512 bytes (the device); the first 32 bytes also give the go-to
// numbers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "editor/bootview.h"
#include "editor/gotoofs.h"
#include "editor/partview.h"
#include "editor/nullport.h"
#include "editor/textexport.h"
#include "foundation/codepages.h"
#include "fuzz_small.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr size_t kSectors = 8;

template <class V>
void walk(device* dev, viewt type, int64_t record) {
  drvdata target;
  _alldevicesectors(target, dev);
  target.currec = record;
  target.viewkind = type;
  tnullport port(120, 60);
  {
    V v(target);
    v.attach(&port);
    v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
    TCDCTextFile dc(1 << 16, -1);
    dc.clip = TRect{0, 0, kMaxColumns, 60};
    v.OnDraw(dc);
    const int32_t lines = v.curvalid ? v.curlinesperrec() : 0;
    uint8_t value[kItemValueBuf];
    for (int32_t l = 0; l < std::min(lines, 256); l++) {
      for (int32_t i = 0; i < v.items_per_line(v.cur, l); i++) {
        itemformat it;
        if (!v.get_item_format(v.cur, l, i, it)) continue;
        uint16_t colour = 0;
        v.get_item_data(v.cur.data(), v.cur, value, colour, it, i, l);
      }
      if constexpr (std::is_same_v<V, TPartViewer>) {
        part_editorpos pos;
        v.entertarget(l, pos);
      }
    }
    v.gettitle(reinterpret_cast<char16_t*>(value), 100);
    _clear_drive_object(v.dd);
  }
  _clear_drive_object(target);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadBuiltinXLTables();
  curcodetable = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + std::min(size, kSectors * 512));
  bytes.resize(std::clamp<size_t>((bytes.size() + 511) / 512, 1, kSectors) * 512, 0);
  // The go-to arithmetic on four numbers of the input.
  int64_t n[4] = {};
  std::memcpy(n, bytes.data(), sizeof n);
  gotoofs_data d = gotoofs_init(n[0], std::max<int64_t>(n[1], 0), int32_t(n[2] & 0xFFFF) + 1, 512);
  for (int32_t mode : {0, 1}) {
    d.mode = mode;
    if (gotoofs_valid(d, n[3])) gotoofs_target(d, n[3]);
    gotoofs_fromoffset(d, n[3]);
    int64_t lo, hi, v;
    gotoofs_range(d, d.recsize, lo, hi);
    gotoofs_compose(n[0], d.recsize, n[3], v);
  }

  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  const int64_t records = int64_t(dev->geometry.lbasize);
  for (int64_t r = 0; r < std::min<int64_t>(records, 3); r++) {
    walk<TPartViewer>(dev, kViewMbr, r);
    walk<TPartViewer>(dev, kViewGpt, r);
  }
  walk<TPartViewer>(dev, kViewGptCopy, records - 1);
  for (viewt t = kViewFatBoot; t <= kViewNtfsCopy; t++) walk<TBootViewer>(dev, t, 0);
  ntfs_bootrecsize(uint32_t(n[2]), 512, uint32_t(n[1]) & 0xFF);
  get_extendedpartition(dev, n[0] & 0xFFFFF);
  close_device_defvolume(dev);
  (void)_close_device(dev);
  return 0;
}
