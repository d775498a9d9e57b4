// The FAT disk scan: a range read in blocks in a jumping order (a coarse grid of blocks first,
// then the blocks halfway between, pass by pass), every run of directory sectors reported once
// by its first sector, and fragments beginning with "." and ".." turned into candidate volumes.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "fat/fatcfg.h"
#include "fat/fatscan.h"
#include "fat/fatscan_flags.h"
#include "fat/fatstruct.h"
#include "scan/devscan_pool.h"

namespace vorn {
namespace {

constexpr uint32_t kHighestCluster = 0x0FFFFFFF;
constexpr uint32_t kClusterLimit = 0x10000000;
constexpr size_t kMaxBufferBytes = 4194304;

uint64_t pow2atleast(uint64_t v) {
  uint64_t p = 1;
  while (p < v && p < (uint64_t(1) << 62)) p <<= 1;
  return p;
}

// Division rounding toward minus infinity (positions below the shift).
int64_t floordiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The first block position of the pass at or after the range start. (A range from sector 0
// takes the same rule: starting every pass at 0 would read the first block again and skip the
// pass's own blocks.)
int64_t passfirst(const fat_scan_info* s) {
  int64_t f = s->shift + floordiv(s->range_start - s->shift, s->inc) * s->inc;
  if (f + int64_t(s->block) <= s->range_start)
    f += s->inc;
  else if (f < s->range_start)
    f = s->range_start;
  return f;
}

// The base of the block holding sec.
int64_t blockbase(const fat_scan_info* s, int64_t sec) {
  if (sec < int64_t(s->block) || s->inc <= 0) return 0;
  return s->shift + floordiv(sec - s->shift, s->inc) * s->inc;
}

// Tells the dialog that a candidate changed (its timer and idle handler redraw it).
void notifyvolume(fat_scan_info* s, int32_t index) {
  s->list_changed = 1;
  s->volumes[size_t(index)].changed = 1;
}

// Whether (c - 2) × n fits 32 bits.
bool fits32(uint32_t c, uint64_t n) { return uint64_t(c - 2) * n <= UINT32_MAX; }

}  // namespace

uint32_t fat_defspblock(uint32_t sectorsize) {
  if (sectorsize == 0) sectorsize = 512;
  const uint64_t bytes = uint64_t(std::max(fat_volumeseachblock, 4096));
  return uint32_t(pow2atleast((bytes + sectorsize - 1) / sectorsize));
}

bool fat_scanstate_valid(const fat_scan_info* s) {
  const int64_t size = s->devsectors();
  const uint64_t b = s->block, inc = uint64_t(s->inc);
  if (b == 0 || (b & (b - 1)) || s->inc <= 0 || (inc & (inc - 1)) || inc < b) return false;
  if (s->range_start < 0 || s->range_end < s->range_start || s->range_end >= size) return false;
  if (s->shift < 0 || s->shift >= s->inc || s->first < 0 || s->sec < 0) return false;
  return true;
}

void _fat_setscanrange(fat_scan_info* s, int64_t first, int64_t last) {
  if (!s) return;
  const int64_t size = s->devsectors();
  if (size <= 0) return;
  if (first < 0) first = 0;
  if (first >= size) first = size - 1;
  if (last >= size) last = size - 1;
  if (last < first) last = first;
  if (first == s->range_start && last == s->range_end && fat_scanstate_valid(s)) return;
  s->range_start = first;
  s->range_end = last;
  s->block = fat_defspblock(s->sectorsize());
  s->inc = int64_t(pow2atleast(uint64_t(s->range_end) + 1));
  if (int64_t(s->block) > s->range_start) s->inc <<= 1;
  if (2 * int64_t(s->block) > s->inc) s->inc = 2 * int64_t(s->block);
  s->shift = 0;
  s->first = passfirst(s);
  s->sec = s->first;
  fat_updatetotalread(s);
  fatscan_dlglink& d = fatscan_dialog();
  if (d.shown && d.onrange) d.onrange(s);
}

void fat_updatetotalread(fat_scan_info* s) {
  if (!s) return;
  const int64_t len = s->range_end - s->range_start + 1;
  if (len <= 0 || s->block == 0 || s->inc <= 0) {
    s->totalread = 0;
    return;
  }
  if (s->inc < 2 * int64_t(s->block)) {
    s->totalread = len;
    return;
  }
  int64_t b = blockbase(s, s->sec), p = 0;
  if (s->sec < s->range_start) {
    p = b = s->range_start;
  } else if (s->sec <= s->range_end) {
    p = s->sec;
    if (s->sec < b || s->sec >= b + int64_t(s->block)) b = p;
  } else {
    p = b = s->range_end;
  }
  int64_t t = s->shift != 0 ? int64_t(s->block) * ((b + len - s->range_start) / s->inc) : 0;
  t += b >= s->range_start ? p - b : p - s->range_start;
  s->totalread = std::clamp<int64_t>(t, 0, len);
}

bool fat_allocscanbuffer(fat_scan_info* s) {
  if (!s) return false;
  if (s->scanning()) return true;
  const uint32_t bps = s->sectorsize();
  size_t bytes = std::min<size_t>(size_t(s->block) * bps, kMaxBufferBytes);
  bytes = std::max<size_t>((bytes + bps - 1) / bps * bps, bps);
  try {
    s->read_buffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  s->bufsectors = uint32_t(bytes / bps);
  return true;
}

void _fat_stop_ScanDisk(fat_scan_info* s) {
  if (!s) return;
  fatscan_flush(s->dirfrags, false);
  fatscan_flush(s->dirclus, true);
  s->read_buffer.clear();
  s->read_buffer.shrink_to_fit();
  s->bufsectors = 0;
  fatscan_dialog().progressdirty = true;
}

void fat_ScanDisk(fat_scan_info* s) {
  if (!s || !s->scanning()) return;
  const int64_t size = s->devsectors();
  // A state that cannot drive the scan (edited or made elsewhere) restarts its pass.
  if (!fat_scanstate_valid(s)) {
    const int64_t a = s->range_start, e = s->range_end;
    s->range_start = s->range_end = -1;
    _fat_setscanrange(s, a, e);
    if (!fat_scanstate_valid(s)) {
      _fat_stop_ScanDisk(s);
      return;
    }
  }
  const int64_t block = s->block;
  // 1. A finished pass: the next one, halfway between.
  while (s->sec > s->range_end) {
    if (s->shift != 0) s->inc /= 2;
    s->shift = s->inc / 2;
    if (s->inc < 2 * block) break;
    s->first = passfirst(s);
    s->sec = s->first;
  }
  // 2. Complete.
  if (s->inc < 2 * block) {
    s->sec = s->range_end + 1;
    fat_updatetotalread(s);
    _fat_stop_ScanDisk(s);
    return;
  }
  // 3. The block.
  const int64_t o = blockbase(s, s->sec);
  const int64_t e = std::min(o + block, size);
  int64_t lower = o > block ? o - block : 0;
  if (lower + s->inc < o) lower = o - s->inc;
  const uint32_t bps = s->sectorsize();
  // 4. Its sectors.
  uint32_t index = 0, left = 0;
  std::span<const uint8_t> buf;
  for (int64_t pos = s->sec; pos < e;) {
    if (left == 0) {
      // The position and progress move with each read (the scan stops only between blocks).
      s->sec = pos;
      fat_updatetotalread(s);
      fatscan_dialog().progressdirty = true;
      const int64_t n = std::min<int64_t>(e - pos, s->bufsectors);
      uint64_t done = 0;
      const devio_status st = devscan_readdev(s->dev, 0, s->read_buffer.data(), pos,
                                              uint64_t(n) * bps, &done, nullptr, 0, 0);
      if (st == kDevAborted && fatscan_dialog().shown) {
        _fat_stop_ScanDisk(s);
        return;
      }
      buf = std::span<const uint8_t>(s->read_buffer.data(), size_t(n) * bps);
      index = 0;
      left = uint32_t(n);
    }
    _fat_scan_sector(s, buf, index, left, pos, e, lower);
    if (!s->scanning()) return;
    lower = pos;
    s->log_changed = 1;
  }
  // 5. The next block of the pass, or the pass's end.
  if (s->inc <= s->range_end && s->range_end - s->inc >= s->sec)
    s->sec = o + s->inc;
  else
    s->sec = s->range_end + 1;
  fat_updatetotalread(s);
}

bool _fat_scan_sector(fat_scan_info* s, std::span<const uint8_t>& buf, uint32_t& index,
                      uint32_t& left, int64_t& pos, int64_t blockend, int64_t lower) {
  const uint32_t bps = s->sectorsize();
  if (left == 0 || size_t(index + 1) * bps > buf.size()) return false;
  const std::span<const uint8_t> data = buf.subspan(size_t(index) * bps, bps);
  const int64_t examined = pos;
  pos++;
  index++;
  left--;
  uint32_t errors = 0;
  bool endmark = false, dotpair = false;
  if (!fat_dirsector_possible(data) ||
      !_fat_fasttest_dir_sector(data, kHighestCluster, errors, endmark, dotpair, false))
    return false;
  bool lastend = endmark;
  // 1. The fragment's first sector (read into a sector of its own: buf stays as it is).
  int64_t at = examined;
  bool pair = dotpair;
  std::vector<uint8_t> sector(data.begin(), data.end());
  while (!pair && at > lower) {
    uint64_t done = 0;
    if (devscan_readdev(s->dev, 0, sector.data(), at - 1, bps, &done, nullptr, 0, 0) != 0 ||
        done != bps ||
        !_fat_fasttest_dir_sector(sector, kHighestCluster, errors, endmark, dotpair, true) ||
        endmark) {
      // The sector above the one that failed is the first.
      if (at == examined) {
        std::copy(data.begin(), data.end(), sector.begin());
      } else if (devscan_readdev(s->dev, 0, sector.data(), at, bps, &done, nullptr, 0, 0) == 0) {
        _fat_fasttest_dir_sector(sector, kHighestCluster, errors, endmark, dotpair, true);
      }
      break;
    }
    at--;
    pair = dotpair;
  }
  if (at == lower && !pair && examined != lower) {
    // Began before this block: reported there.
  } else {
    bool added = false;
    const int32_t tested = s->tested_count;
    const bool inreadbuffer = buf.data() == s->read_buffer.data();
    _OnFolderFound(s, sector, pair, s->io_status, added, at);
    // A candidate tested on the way read its sectors into the read buffer: the block's
    // sectors that follow are read again when they were there (the device scan's own buffer
    // keeps them).
    if ((added || s->tested_count != tested) && inreadbuffer) left = 0;
  }
  // 3. The rest of the fragment.
  while (pos < blockend && !lastend) {
    if (left == 0) {
      const int64_t n = std::min<int64_t>(blockend - pos, s->bufsectors);
      uint64_t done = 0;
      (void)devscan_readdev(s->dev, 0, s->read_buffer.data(), pos, uint64_t(n) * bps, &done,
                            nullptr, 0, 0);
      buf = std::span<const uint8_t>(s->read_buffer.data(), size_t(n) * bps);
      index = 0;
      left = uint32_t(n);
    }
    std::span<const uint8_t> next = buf.subspan(size_t(index) * bps, bps);
    if (!_fat_fasttest_dir_sector(next, kHighestCluster, errors, endmark, dotpair, false)) {
      pos++;
      index++;
      left--;
      break;
    }
    if (dotpair) break;
    pos++;
    index++;
    left--;
    lastend = endmark;
  }
  return true;
}

void _OnFolderFound(fat_scan_info* s, std::span<uint8_t> sector, bool dotpair,
                    TPopStatusRec* progress, bool& added, int64_t at) {
  added = false;
  s->folder_frags_found++;
  const uint32_t bps = s->sectorsize();
  uint32_t c = 0, p = 0;
  bool usable = dotpair && sector.size() >= 64;
  if (usable) {
    c = fat_getentrycluster(sector.subspan(0, 32));
    p = fat_getentrycluster(sector.subspan(32, 32));
    if (c < 2 || c >= kClusterLimit || p == 1 || p >= kClusterLimit) usable = false;
  }
  if (at < 0 || at > INT64_MAX / bps) return;
  const int64_t x = at * bps;
  if (!usable) {
    fatscan_insert(s->dirfrags, x);
    return;
  }
  if (fatscan_insert(s->dirclus, x, c, p, true) == 0) return;  // reported before
  // 3. A known candidate.
  const int32_t n = s->count;
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    if (!fits32(c, v.spc)) continue;
    const int64_t d = at - int64_t(uint64_t(c - 2) * v.spc);
    if (d != -1 && d == v.datastart) {
      OnNextFragFound(s, i);
      return;
    }
  }
  const int64_t size = s->devsectors();
  if (p == 0) {
    // 4. The parent is the root: every cluster size from 64 KiB (at most 64 sectors) down.
    uint32_t top = 1;
    while (top < 64 && uint64_t(top) * bps < 65536) top <<= 1;
    for (uint32_t k = top; k >= 1; k >>= 1) {
      if (!fits32(c, k)) continue;
      const int64_t d = at - int64_t(uint64_t(c - 2) * k);
      if (d == -1) continue;
      OnDataStartFound(s, k, progress, d);
      added = true;
    }
    return;
  }
  // 5. A parent cluster: the cluster size whose parent sector begins with its own "." entry.
  for (uint32_t k = 1; k <= 256; k <<= 1) {
    if (!fits32(c, k) || !fits32(p, k)) continue;
    const int64_t d = at - int64_t(uint64_t(c - 2) * k);
    const int64_t q = d + int64_t(uint64_t(p - 2) * k);
    if (d == -1 || q < 0 || q >= size) continue;
    uint64_t done = 0;
    if (devscan_readdev(s->dev, 0, sector.data(), q, bps, &done, nullptr, 0, 0) != 0 || done != bps)
      continue;
    uint32_t errors = 0;
    bool endmark = false, pair = false;
    if (_fat_fasttest_dir_sector(sector, kHighestCluster, errors, endmark, pair, true) && pair &&
        fat_getentrycluster(sector.subspan(0, 32)) == p) {
      OnDataStartFound(s, k, progress, d);
      added = true;
      return;
    }
  }
}

void OnDataStartFound(fat_scan_info* s, uint32_t spc, TPopStatusRec* progress,
                      int64_t datastart) {
  if (datastart < 3 || s->count >= s->capacity) return;
  const int32_t i = s->count;
  fatscan_volume& v = s->volumes[size_t(i)];
  v = fatscan_volume();
  v.spc = spc;
  v.datastart = datastart;
  v.found = 1;
  s->count = i + 1;  // the dialog adds the row to its display order
  if (fatscan_dialog().shown) fatscan_TestFATStart(s, i, 0, progress);
  notifyvolume(s, i);
}

void OnNextFragFound(fat_scan_info* s, int32_t index) {
  if (index < 0 || index >= s->count) return;
  fatscan_volume& v = s->volumes[size_t(index)];
  v.found++;
  if (v.found == 5) s->ready_count++;
  if (!v.tested && v.found >= 64) fatscan_TestFATStart(s, index, 0, s->io_status);
  notifyvolume(s, index);
}

void fat_update_volumes_sync(fat_scan_info* s, bool all, TPopStatusRec* progress) {
  if (!s || s->ready_count < 1) return;
  const int64_t len = s->range_end - s->range_start + 1;
  if (!all && __int128(s->tested_count) * len >
                  __int128(s->ready_count + s->tested_count + 1) * s->totalread)
    return;
  const int32_t n = s->count;
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    if (v.tested || v.found <= 4 || v.found < 64) continue;
    fatscan_TestFATStart(s, i, 0, progress);
    notifyvolume(s, i);
    if (!all) break;
  }
}

int32_t fat_ScanDisk_threadfunc(fat_scan_info* s, fatscan_threadctl& ctl) {
  if (!s || !DeviceLockToThread(s->dev)) {
    ctl.running = false;
    return 0;
  }
  ctl.active = true;
  if (ctl.iosaved) {
    devinit_moveiosets(ctl.savedio, s->dev->params.init.iosets);
    ctl.iosaved = false;
  }
  auto leave = [&] {
    if (ctl.running) {
      devinit_moveiosets(s->dev->params.init.iosets, ctl.savedio);
      ctl.iosaved = true;
    }
    DeviceUnlockFromThread(s->dev);
    ctl.active = false;
  };
  try {
    while (ctl.running && !ctl.suspend) {
      if (!s->scanning()) break;
      fat_ScanDisk(s);
      fat_update_volumes_sync(s, false, s->io_status);
      fatscan_dlglink& d = fatscan_dialog();
      if (d.progressdirty && !d.updatepending) d.updatepending = true;
    }
  } catch (...) {
    leave();
    throw;
  }
  leave();
  return 1;
}

}  // namespace vorn
