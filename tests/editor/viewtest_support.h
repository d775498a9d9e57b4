// Test helpers of the record viewers over devices: viewers over the sectors of an in-memory
// device or an image file.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../volumes/voltest_support.h"
#include "viewtest_port.h"
#include "volumes/tvolume.h"

namespace vorn::test {
// A viewer over all sectors of a device, positioned on its first record, with a port; the
// object is released with the viewer (the window's history would own it).
template <class Viewer>
struct Viewed {
  explicit Viewed(device* dev, int64_t record = 0) {
    _alldevicesectors(target, dev);
    target.currec = record;
    v = std::make_unique<Viewer>(target);
    v->attach(&port);
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
  }
  ~Viewed() {
    if (v) _clear_drive_object(v->dd);
  }
  Viewer* operator->() { return v.get(); }
  FakePort port;
  drvdata target;
  std::unique_ptr<Viewer> v;
};

// A viewer of a view type over all sectors of a device (or the sectors of size bytes from byte
// start), laid out for a port of the given size.
template <class V>
struct Typed {
  Typed(device* dev, viewt type, int64_t record = 0, int32_t cols = 120, int32_t lines = 40,
        int64_t start = -1, int64_t size = 0) {
    if (start >= 0) _init_volsectors_object(target, device_defvolume(dev), dev->sectorsize, start, size);
    else _alldevicesectors(target, dev);
    target.currec = record;
    target.viewkind = type;
    v = std::make_unique<V>(target);
    port.cols = cols;
    port.rows = lines;
    v->attach(&port);
    v->SetBounds();
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
  }
  ~Typed() {
    if (v) _clear_drive_object(v->dd);
  }
  V* operator->() { return v.get(); }
  test::FakePort port;
  drvdata target;
  std::unique_ptr<V> v;
};

}  // namespace vorn::test
