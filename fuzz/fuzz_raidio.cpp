// Reading through a RAID set of memory members: the input's first 16 bytes choose the kind (0-12),
// the member count (1-6), the stripe (1-64 sectors), the delay, read-ahead, NULL members and up to
// eight failing member sectors; a custom kind's rotation table follows (one signed byte per
// cell); the rest is split among the members. The whole set (at most 4 MiB of it) is read in
// pieces of odd sizes, and device offsets are mapped back to members.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devraidio.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "fuzz_small.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  constexpr size_t kHeader = 16;
  constexpr uint32_t kBps = 512;
  constexpr uint64_t kMaxRead = uint64_t(4) << 20;
  if (size < kHeader) return 0;
  const uint8_t* h = data;
  const uint8_t kind = uint8_t(h[0] % 13);
  const size_t n = 1 + h[1] % 6;
  size_t at = kHeader;

  raidparams r;
  r.raidtype = kind;
  r.stripe = 1u << (h[2] % 7);
  r.delay = h[3] % 4;
  r.raidflags = (h[4] & 1) ? kRaidReadAhead : 0;
  if (kind == kRaidCustom) {
    const uint32_t rows = 1 + h[14] % 8;
    const size_t cells = std::min<size_t>(rows * n, kRaidRotCells);
    r.rot->rows = uint32_t(cells / n);
    for (size_t c = 0; c < cells && at < size; c++, at++)
      r.rot->forward[c] = int16_t(int8_t(data[at]));
  }
  const size_t per = std::max<size_t>((size - at) / n / kBps, 1) * kBps;
  fuzz::smalldevices();
  for (size_t i = 0; i < n; i++) {
    if (h[5] & (1u << i)) {
      raid_addnulldisk(r, per / kBps);
      continue;
    }
    std::vector<uint8_t> bytes(per, 0);
    const size_t from = std::min(size, at + i * per);
    std::copy(data + from, data + std::min(size, from + per), bytes.begin());
    std::vector<devfault> faults;
    for (int k = 6; k < 14; k++) {
      if (h[k] % n != i || h[k] == 0) continue;
      const uint64_t s = (h[k] / n) % (per / kBps);
      faults.push_back({(h[k] & 1) ? devfault::junk : devfault::eio, s, s});
    }
    devinitparams p = devfaulty_params(std::move(bytes), kBps, faults, nullptr);
    if (_raid_adddisk(nullptr, r, p, 0, per / kBps) < 0) close_device_initparams(p);
  }
  raid_updatesize(r, kind != kRaidCustom);
  device* dev = r.members.empty() ? nullptr : open_device(nullptr, &r);
  close_devraidparams_ex(r);
  if (!dev) return 0;

  const uint64_t bytes = std::min<uint64_t>(uint64_t(get_device_size(dev)), kMaxRead);
  std::vector<uint8_t> buf(64 * 1024 + 3 * kBps);
  for (uint64_t piece : {uint64_t(37 * 1024 + 3 * kBps + 100), uint64_t(kBps), uint64_t(buf.size())}) {
    for (uint64_t pos = 0; pos < bytes; pos += piece) {
      uint64_t done = 0;
      (void)_readdevi(dev, buf.data(), std::min(piece, bytes - pos), int64_t(pos), &done, 0, 0);
    }
  }
  for (uint64_t k = 0; k < 16 && bytes > 0; k++) {
    int32_t member;
    int64_t position;
    uint32_t offset, length;
    dev_devofs_to_disksector(dev, 4096, member, int64_t(bytes / 16 * k + k * 7), position, offset,
                             length);
  }
  (void)!_close_device(dev);
  return 0;
}
