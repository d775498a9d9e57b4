// Range scans and the fixed probe patterns around partition boundaries and the device's ends.
#include "partitions/partpattern.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devmod.h"
#include "partitions/fsbootrecog.h"
#include "partitions/partinsert.h"
#include "volumes/tfsdrv.h"

namespace vorn {

namespace {

constexpr int64_t kWindow = 512;  // bytes tested at each step
constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;
constexpr int64_t kStartScan = 8 * kMiB;    // the device's start and end are scanned this far
constexpr int64_t kNearScan = kMiB;         // around other positions
constexpr int64_t kNoScanBelow = 2 * kMiB;  // positions this close to the start are not searched
constexpr int64_t kTableCopySectors = 63;   // tables closer to sector 0 are copies of the MBR
constexpr int64_t k100MiB = 104857600, k128MiB = 134217728, k129MiB = 135266304,
                  k350MiB = 367001600;

int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The device's sectors per track and heads, and the list's values the patterns use.
struct geom {
  int64_t S, C, N, align, spt, heads, cyls;
  explicit geom(const partsearch& s) {
    const partitions_info& l = s.holder->pinfo;
    const devgeometry& g = s.holder->dev->geometry;
    S = l.sectorsize;
    C = l.capacity;
    N = l.sectorcount;
    align = l.alignblock ? l.alignblock : S;
    spt = g.sectors;
    heads = g.heads;
    cyls = int64_t(g.cylinders);
  }
  int64_t track() const { return spt * S; }
};

// The sectors-per-track values the patterns go through: the device's, then 63 (once when the
// device's is 63).
int sptvalues(const geom& g, int64_t out[2]) {
  int n = 0;
  if (g.spt > 0) out[n++] = g.spt;
  if (g.spt != 63) out[n++] = 63;
  return n;
}

// What a range scan tests at every step: the file systems with their driver (each driver once:
// FAT12/16 and FAT32 share one) and whether copies are asked of them too.
struct steptests {
  struct kind {
    int32_t fs;
    const tfsdrv* drv;
    bool asstart, ascopy;
  };
  kind kinds[kFsDrivers];
  int count = 0;
  bool tabletest = false;

  steptests(bool asstart, bool ascopy, bool table) : tabletest(table) {
    if (ascopy && !asstart) {
      for (int32_t fs : {kFsNtfs, kFsRefs, kFsHfs})
        if (const tfsdrv* drv = fsdriver(fs)) kinds[count++] = {fs, drv, false, true};
    }
    if (!asstart) return;
    const tfsdrv* prev = nullptr;
    for (int32_t fs = kFsFat; fs <= kFsRefs; fs++) {
      const tfsdrv* drv = fsdriver(fs);
      const bool same = drv == prev;
      prev = drv;
      if (!drv || same) continue;
      const bool copytoo =
          ascopy || fs == kFsFat || fs == kFsFat32 || fs == kFsExfat || fs == kFsExt;
      kinds[count++] = {fs, drv, true, copytoo};
    }
  }
};

// Tests one step of a range scan in its window. The drivers are asked directly first: only a
// sector one of them recognises goes through the two-way test and the insertion.
void teststep(partsearch& s, const steptests& t, int64_t pos, std::span<const uint8_t> w) {
  if (pos == 0) return;
  partitions_info& list = s.holder->pinfo;
  const uint32_t S = list.sectorsize;
  fsbootrecog scratch;
  for (int k = 0; k < t.count && !s.aborted; k++) {
    const steptests::kind& c = t.kinds[k];
    const bool hit = (c.asstart && c.drv->recognize_boot(w, S, scratch, true, pos)) ||
                     (c.ascopy && c.drv->recognize_boot(w, S, scratch, false, pos));
    if (hit) fstestboot(s, c.fs, c.asstart, pos, c.ascopy, w, kDevOk);
  }
  if (t.tabletest && !s.aborted && pos % list.sectorsize == 0) {
    if (pos < kTableCopySectors * list.sectorsize)
      _testMBRparttable(list, -1, w, 0, pos);
    else
      _testMBRparttable(list, -1, w, pos, 0);
  }
}

// Reads len bytes at pos into the search buffer; the bytes delivered (at least asked for the
// caller's step), or -1 on a break.
int64_t readchunk(partsearch& s, int64_t pos, int64_t len, bool& shortread) {
  const partitions_info& list = s.holder->pinfo;
  part_testbootsupdatestatus(list, s.progress, pos, s.percent);
  uint32_t done = 0;
  const devio_status st = diskpart_readdevofs(s.holder->dev, s.buf.data(), uint32_t(len),
                                              list.lockowner, s.progress, &done, pos);
  if (st == kDevAborted) {
    s.aborted = true;
    return -1;
  }
  if (int64_t(done) < len) shortread = true;
  return std::min<int64_t>(done, len);
}

}  // namespace

void part_searchrange(partsearch& s, bool asstart, bool ascopy, int64_t first, int64_t otherend,
                      bool tabletest, bool& shortread) {
  if (s.trace) s.trace->scans.push_back({first, otherend});
  const partitions_info& list = s.holder->pinfo;
  const int64_t S = list.sectorsize, C = list.capacity;
  if (S <= 0 || s.buf.size() < size_t(kWindow)) return;
  const int64_t step = S % kWindow == 0 ? kWindow : S;
  const steptests tests(asstart, ascopy, tabletest);
  // Chunks hold whole steps and at least one window.
  const int64_t room = std::max<int64_t>(kWindow, int64_t(s.buf.size()) / step * step);
  if (first < otherend) {
    int64_t p = first;
    while (p < otherend && !s.aborted) {
      const int64_t end = std::min(C, part_addsat(otherend, kWindow));
      if (part_addsat(p, kWindow) > end) break;
      const int64_t len = std::min(room, end - p);
      const int64_t got = readchunk(s, p, len, shortread);
      if (got < 0) return;
      int64_t q = p;
      for (; q < otherend && q + kWindow <= p + got && !s.aborted; q += step)
        teststep(s, tests, q, std::span<const uint8_t>(s.buf.data() + (q - p), size_t(kWindow)));
      // Past what was tested, and past a bad sector at the least.
      p = std::max(q, p + ((std::max(got, S) + step - 1) / step) * step);
    }
    return;
  }
  if (C < kWindow) return;  // no window fits on the device
  int64_t hi = first - step;
  // Positions whose window would reach past the device's end are never tested: they are passed
  // over at once, not step by step (a range placed far beyond the device would take billions).
  if (hi > C - kWindow) {
    const int64_t d = hi - (C - kWindow);
    hi -= (d / step + (d % step != 0)) * step;
  }
  while (hi >= otherend && hi > 0 && !s.aborted) {
    int64_t lo = std::max(otherend, hi - (room - kWindow));
    lo = hi - (hi - lo) / step * step;
    while (lo <= 0) lo += step;
    const int64_t end = std::min(C, hi + kWindow);
    if (end - lo < kWindow) {
      hi -= step;
      continue;
    }
    const int64_t got = readchunk(s, lo, end - lo, shortread);
    if (got < 0) return;
    for (int64_t q = hi; q >= lo && !s.aborted; q -= step)
      if (q + kWindow <= lo + got)
        teststep(s, tests, q, std::span<const uint8_t>(s.buf.data() + (q - lo), size_t(kWindow)));
    hi = lo - step;
  }
}

void part_searchboot(partsearch& s, bool asstart, int64_t unit, int64_t position) {
  const geom g(s);
  if (unit <= 0) unit = g.S;
  bool shortread = false;
  if (position == 0) {
    part_searchrange(s, true, false, 0, std::min(kStartScan, g.C), false, shortread);
  } else if (position < g.C) {
    if (position < kNoScanBelow) return;
    part_searchrange(s, asstart, true, position, position - kNearScan, true, shortread);
  } else {
    if (position <= kStartScan) return;
    part_searchrange(s, asstart, true, position, position - kStartScan, false, shortread);
  }
  if (s.aborted || !shortread) return;
  if (position == 0) TestStartBoots(s, g.S, 0, 34 * g.S, 0, 0x3C);
  if (s.aborted) return;
  if (position != g.C) {
    const int64_t track = g.track();
    if (g.align != track && g.align < position)
      TestStartBoots(s, unit, 0, position - g.align, 0, 0x41);
    if (!s.aborted && 64 * unit != g.align && g.spt != 64 && 64 * unit <= position)
      TestStartBoots(s, unit, 0, position - 64 * unit, 0, 0x41);
    if (!s.aborted && g.spt != 63 && 63 * unit <= position)
      TestStartBoots(s, unit, 0, position - 63 * unit, 0, 0x41);
    if (!s.aborted && g.spt > 0 && g.spt * unit <= position)
      TestStartBoots(s, unit, 0, position - g.spt * unit, 0, 0x41);
    if (!s.aborted) TestStartBoots(s, unit, 0, position, 0, 0x140);
    return;
  }
  // The device's end: the end of its geometry, the last tracks of whole cylinders, the last
  // alignment blocks, and the places a backup table or boot copy takes there.
  const int64_t cylbytes = g.heads * g.spt;
  if (cylbytes > 0 && g.cyls != g.N / cylbytes)
    TestStartBoots(s, g.S, 0, part_mulsat(g.cyls * cylbytes, g.S), 0, 0x40);
  const partitions_info& list = s.holder->pinfo;
  int64_t spts[2];
  const int nspt = sptvalues(g, spts);
  for (int32_t h : list.headcand) {
    if (h <= 0) continue;
    for (int k = 0; k < nspt && !s.aborted; k++) {
      const int64_t cyl = int64_t(h) * spts[k];
      const int64_t whole = g.N / cyl * cyl;
      TestStartBoots(s, g.S, 0, (whole - spts[k]) * g.S, 0, 0x40);
      if (!s.aborted) TestStartBoots(s, g.S, 0, whole * g.S, 0, 0x40);
    }
  }
  const int64_t blocks = g.C / g.align;
  for (int64_t b : {blocks - 2, blocks - 1, blocks})
    if (!s.aborted) TestStartBoots(s, 0, 0, b * g.align, 0, 0x140);
  if (!s.aborted) TestStartBoots(s, g.S, 0, g.C - 33 * g.S, 0, 0x140);
  if (!s.aborted) TestStartBoots(s, 0, 0, g.C - 6 * g.S, 0, 0x100);
  if (!s.aborted) TestStartBoots(s, 0, 0, g.C, 0, 0x140);
}

namespace {

// Bit 1 of the table patterns: one track, 63 and 64 units and one alignment block after the
// position (the last three only before the capacity).
void trackprobes(partsearch& s, const geom& g, int64_t unit, int64_t position, uint32_t flags) {
  const int64_t tracku = g.spt * unit;
  if (g.spt > 0) TestStartBoots(s, unit, 0, position + tracku, 0, flags);
  auto before = [&](int64_t at) {
    if (!s.aborted && at < g.C) TestStartBoots(s, unit, 0, at, 0, flags);
  };
  if (g.spt != 63) before(position + 63 * unit);
  if (64 * unit != g.align && g.spt != 64) before(position + 64 * unit);
  if (g.align != tracku) before(position + g.align);
}

// The 1 MiB forward scan after a position: its short-read mark (always set with the old search).
bool scanmark(partsearch& s, int64_t from, int64_t to, bool tabletest) {
  if (s.holder->pinfo.oldsearch) return true;
  bool shortread = false;
  part_searchrange(s, true, true, from, std::min(to, s.holder->pinfo.capacity), tabletest,
                   shortread);
  return shortread;
}

}  // namespace

void TestTblStartStartBoots(partsearch& s, int64_t unit, int64_t position, uint32_t flags) {
  const geom g(s);
  if (unit <= 0) unit = g.S;
  if (flags & 1) TestStartBoots(s, unit, 0, position, 0, 0x17D);
  if (s.aborted) return;
  if (flags & 2) trackprobes(s, g, unit, position, (flags & 1) ? 0x3D : 0x3C);
  if (s.aborted || !(flags & 4)) return;
  auto farprobe = [&](int64_t units, bool when) {
    const int64_t at = part_addsat(position, part_mulsat(units, unit));
    if (!s.aborted && when && at < g.C) TestStartBoots(s, unit, 0, at, 0, 0x17D);
  };
  farprobe(204800, position > 0);
  farprobe(206848, g.spt != 2048);
  farprobe(716800, position > 0);
  farprobe(718848, g.spt != 2048);
}

void part_searchboot_ofsflags(partsearch& s, int64_t unit, uint32_t flags, int64_t position) {
  const geom g(s);
  const bool old = s.holder->pinfo.oldsearch;
  if (unit <= 0) unit = g.S;
  if (flags & kOfsBefore) {
    if (old)
      TestStartBoots(s, unit, 0, position, 0, 0x17D);
    else if (position != 0)
      part_searchboot(s, false, unit, position);
  }
  if (s.aborted) return;
  bool mark = false;
  if (flags & (kOfsBefore | kOfsAfter)) {
    const int64_t span = position == 0 ? kStartScan : kNearScan;
    mark = scanmark(s, position, part_addsat(position, span), flags & kOfsBefore);
  }
  if (s.aborted) return;
  if ((flags & kOfsAfter) && mark)
    trackprobes(s, g, unit, position, (old ? 0x3C : 0x1C) | (flags & kOfsBefore ? 1 : 0));
  if (s.aborted) return;
  if (flags & kOfsFar) {
    // A scan of 1 MiB at a point and, after a short read, the probes there and 1 MiB later.
    auto farpoint = [&](int64_t at) {
      if (at >= g.C || s.aborted) return;
      if (!scanmark(s, at, at + kNearScan, flags & kOfsBefore) || s.aborted) return;
      TestStartBoots(s, unit, 0, at, 0, 0x17D);
      if (!s.aborted && g.spt != 2048 && at + kMiB < g.C)
        TestStartBoots(s, unit, 0, at + kMiB, 0, 0x17D);
    };
    if (position > 0) {
      farpoint(part_addsat(position, k100MiB));
    } else if (k128MiB < g.C && scanmark(s, k128MiB, k129MiB + g.align, flags & kOfsBefore) &&
               !s.aborted) {
      const uint32_t f = old ? 0x3C : 0x1C;
      if (k128MiB + 34 * unit < g.C) TestStartBoots(s, unit, 0, k128MiB + 34 * unit, 0, f);
      if (!s.aborted && k128MiB + 64 * unit < g.C)
        TestStartBoots(s, unit, 0, k128MiB + 64 * unit, 0, f);
      if (!s.aborted && g.C >= 16 * kGiB) TestStartBoots(s, 0, 0, k129MiB, 0, f);
    }
    if (position > 0) farpoint(part_addsat(position, k350MiB));
  }
  if (s.aborted) return;
  const partitions_info& list = s.holder->pinfo;
  int64_t spts[2];
  const int nspt = sptvalues(g, spts);
  if (position == 0 && old) {
    TestTblStartStartBoots(s, g.S, g.align, 7);
    for (int32_t h : list.headcand)
      for (int k = 0; k < nspt && h > 0 && !s.aborted; k++)
        TestTblStartStartBoots(s, g.S, part_mulsat(int64_t(h) * spts[k], g.S), 7);
  }
  if (s.aborted || !(flags & kOfsBoundary) || !(old || mark)) return;
  for (int32_t h : list.headcand) {
    for (int k = 0; k < nspt && h > 0 && !s.aborted; k++) {
      const int64_t cyl = int64_t(h) * spts[k];
      const int64_t next = part_mulsat((floordiv(floordiv(position, g.S) - 1, cyl) + 1) * cyl, g.S);
      if (next != position) TestTblStartStartBoots(s, unit, next, 7);
    }
  }
  const int64_t nextalign = (floordiv(position - g.S, g.align) + 1) * g.align;
  if (!s.aborted && nextalign != position) TestTblStartStartBoots(s, unit, nextalign, 7);
}

}  // namespace vorn
