// The FAT views over arbitrary sectors: each record as FAT directory entries and as FAT12,
// FAT16 and FAT32 tables, for records of 512, 1,024 and 1,536 bytes (every record-size and
// record-number case of FAT12 modulo 3): layouts, values, warning colours, marks, titles,
// drawing, and every item's value written back into a copy of the record.
//
// Input: up to 12 sectors of 512 bytes (the device).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "editor/fatview.h"
#include "editor/nullport.h"
#include "editor/textexport.h"
#include "foundation/codepages.h"
#include "fuzz_small.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr size_t kSectors = 12;

template <class V>
void walk(device* dev, viewt type, uint32_t recsize, int64_t record) {
  drvdata target;
  _init_volsectors_object(target, device_defvolume(dev), recsize, 0,
                          int64_t(dev->geometry.lbasize) * 512);
  target.currec = record;
  target.viewkind = type;
  constexpr int32_t kColumns = 120, kRows = 60;
  tnullport port(kColumns, kRows);
  {
    V v(target);
    v.attach(&port);
    v.SetBounds();
    v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
    // One screen of the port, as a window draws it (the full 512-column width drawn 36 times
    // took seconds per input under the sanitizers).
    TCDCTextFile dc(1 << 16, -1);
    dc.clip = TRect{0, 0, kColumns, kRows};
    v.OnDraw(dc);
    if (v.curvalid && v.cur.data()) {
      std::vector<uint8_t> copy(v.cur.data(), v.cur.data() + v.cur.size);
      const int32_t lines = std::min(v.curlinesperrec(), 4096);
      uint8_t value[kItemValueBuf];
      TVChar row[kMaxColumns];
      for (int32_t l = 0; l < lines; l++) {
        v.DrawLine(v.cur, l, row, 0x07, 0x07);
        for (int32_t i = 0; i < v.items_per_line(v.cur, l); i++) {
          itemformat it;
          if (!v.get_item_format(v.cur, l, i, it)) continue;
          uint16_t colour = 0;
          if (!v.get_item_data(v.cur.data(), v.cur, value, colour, it, i, l)) continue;
          v.focusline = l;
          v.focusitem = i;
          v.flush_item_data(copy.data(), uint32_t(copy.size()), value, it, v.cur);
          v.OnMoveFocus();
        }
      }
    }
    char16_t title[64];
    v.gettitle(title, 64);
    v.GetHelpCtx();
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
  // The entry functions on every 32 bytes of the input.
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
    uint8_t entry[32], copy[dircopy::kBytes], value[kItemValueBuf] = {};
    std::memcpy(entry, bytes.data() + at, 32);
    fatdir_decode(entry, copy);
    for (int32_t i = 0; i < fatdir_items(entry); i++) {
      itemformat it;
      if (!fatdir_itemformat(entry, i, it)) continue;
      fatdir_itemcolour(entry, i);
      if (it.kind != kItemData) continue;
      std::memcpy(value, copy + it.offset, size_t(it.size));
      fatdir_store(entry, i, value);
      fatdir_decode(entry, copy);
    }
  }
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  for (uint32_t recsize : {512u, 1024u, 1536u}) {
    for (int64_t r = 0; r < 3; r++) {
      walk<TDirViewer>(dev, kViewFatDir, recsize, r);
      for (viewt t = kViewFat12; t <= kViewFat32; t++) walk<TFATViewer>(dev, t, recsize, r);
    }
  }
  close_device_defvolume(dev);
  (void)_close_device(dev);
  return 0;
}
