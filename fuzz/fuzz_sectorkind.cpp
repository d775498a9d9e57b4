// The special-sector tests over arbitrary sectors: every sector of the input seen through every
// kind, each with exactly the bytes that follow it in a window (one sector, eight, or up to the
// end), so that a test reading past its window is caught; then the search's walk forward from
// the first sector and backward from the last, for each kind alone and all together, in windows
// of one and of three sectors, batched on four threads, against the walk of one window at a
// time. The tests with a window's shared memo answer as without it.
//
// Input: up to 32 sectors of 512 bytes (the device).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devioerr.h"
#include "fsdrivers.h"
#include "sectorwalkref.h"
#include "fuzz_small.h"
#include "sectortools/sectorkind.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr size_t kSectors = 32;
constexpr uint32_t kSector = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  test::installfsdrivers();  // the file systems whose boot tests the search runs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + std::min(size, kSectors * kSector));
  bytes.resize(std::clamp<size_t>((bytes.size() + kSector - 1) / kSector, 1, kSectors) * kSector, 0);
  const int64_t n = int64_t(bytes.size() / kSector);
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(bytes, kSector, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;

  // Each sector with windows of its own size on the heap: reading past one is an overflow.
  for (int64_t s = 0; s < n; s++)
    for (int64_t w : {int64_t(1), int64_t(8), n - s}) {
      const int64_t len = std::min(w, n - s) * kSector;
      std::vector<uint8_t> window(bytes.begin() + s * kSector, bytes.begin() + s * kSector + len);
      viewt view = 0;
      for (int32_t k = 0; k < kSpecKinds - 1; k++)
        specsec_testsector(dev, window, kSector, 1u << k, s * kSector, view);
      specsec_testsector(dev, window, kSector, kSpecKindsMask & ~kSpecDifferent, s * kSector, view);
    }

  // With the memo of a window holding the whole input, shared by its sectors, each kind answers
  // as without it.
  specsecmemo memo;
  memo.reset(bytes.data(), bytes.size());
  for (int64_t s = 0; s < n; s++) {
    const std::span<const uint8_t> rest(bytes.data() + s * kSector, bytes.size() - s * kSector);
    for (int32_t k = 0; k < kSpecKinds; k++) {
      const uint32_t mask = k < kSpecKinds - 1 ? 1u << k : kSpecKindsMask & ~kSpecDifferent;
      viewt alone = 0, shared = 0;
      const bool a = specsec_testsector(dev, rest, kSector, mask, s * kSector, alone);
      const bool b = specsec_testsector(dev, rest, kSector, mask, s * kSector, shared, &memo);
      if (a != b || alone != shared) __builtin_trap();
    }
  }

  // The walk both ways, through a reader of the input's bytes.
  specsecreader read = [&](int64_t position, uint32_t count, uint8_t* buf, bool) -> devio_status {
    if (position < 0 || position + count > int64_t(bytes.size())) return kDevAborted;
    std::copy_n(bytes.begin() + position, count, buf);
    return 0;
  };
  // Windows read in batches and tested on four threads find what one window at a time finds.
  auto same = [](const specsecresult& a, const specsecresult& b) {
    return a.found == b.found && a.stopped == b.stopped && a.sector == b.sector && a.view == b.view;
  };
  const int32_t threads = specsec_threads;
  specsec_threads = 4;
  for (uint32_t window : {kSector, 3 * kSector})
    for (int32_t k = 0; k <= kSpecKinds; k++) {
      const uint32_t mask = k < kSpecKinds ? 1u << k : kSpecKindsMask;
      for (const auto& [start, back] : {std::pair<int64_t, bool>{0, false}, {n - 1, true}})
        if (!same(specsec_run(dev, read, n, kSector, window, mask, start, back, nullptr),
                  test::specsec_onebyone(dev, read, n, kSector, window, mask, start, back)))
          __builtin_trap();
    }
  specsec_threads = threads;
  close_device_defvolume(dev);
  (void)_close_device(dev);
  return 0;
}
