// A candidate of the FAT search turned into the parameters of a volume: the layout is completed
// from the evidence the test found (data start, FAT copies, root, boot sectors) so that it is
// self-consistent even where pieces are missing.
#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatscan.h"
#include "fat/fatscan_export.h"
#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

using bytes::le16;
using bytes::le32;

constexpr int64_t kRoomMax = 0x7FFFFFFF;
constexpr int64_t kFat32Below = 8;   // reserved sectors assumed below a FAT32's FATs
constexpr int64_t kFat32CopyAt = 6;     // the backup boot sector's place
constexpr int64_t kFat16RootSectors = 32;

int64_t divup(int64_t a, int64_t b) { return (a + b - 1) / b; }


// What the test found, positions in device sectors (-1 not found).
struct evidence {
  int64_t fat1 = -1;
  bool copy1 = false, copy2 = false;  // fat1 is the first copy / only the second was found
  int64_t root = -1, boot = -1, bootcopy = -1;
};

struct geometry {
  int64_t nfats = 2, spf = 0, rootsecs = 0, start = 0, reserved = 0;
};

// The layout in front of data start d that the evidence gives; false when it cannot be a
// volume (a FAT size, reserved or root area of zero or less, or one that overflows its field).
bool layoutof(const evidence& e, bool fat32, int64_t d, int64_t room, int64_t spc, int64_t bps,
              int64_t track, geometry& g) {
  auto aligned = [&](int64_t x) {
    x = std::max<int64_t>(x, 0);
    return track > 0 ? x - x % track : x;
  };
  const bool anycopy = e.copy1 || e.copy2;
  g = geometry();
  g.nfats = e.copy1 && !e.copy2 ? 1 : 2;
  if (fat32) {
    if (e.copy1)
      g.spf = (d - e.fat1) / g.nfats;
    else if (e.copy2)
      g.spf = d - e.fat1;
    else {
      g.spf = divup((room / spc + 2) * 4, bps);
      if (2 * g.spf + kFat32Below > d) g.spf = d < 10 ? (d - 1) / 2 : (d - kFat32Below) / 2;
    }
    if (e.boot >= 0)
      g.start = e.boot;
    else if (e.bootcopy >= kFat32CopyAt)
      g.start = e.bootcopy - kFat32CopyAt;
    else
      g.start = aligned(d - g.nfats * g.spf - kFat32Below);
    if (!anycopy) {
      g.nfats = 2 * g.spf + kFat32Below <= d - g.start ? 2 : 1;
      if (g.spf + kFat32Below > d - g.start) g.spf = d - kFat32Below - g.start;
    }
  } else {
    const int64_t r = e.root;
    if (r >= 0 && e.copy1 && e.fat1 < r)
      g.spf = (r - e.fat1) / g.nfats;
    else if (r >= 0 && e.copy2 && e.fat1 < r)
      g.spf = r - e.fat1;
    else {
      g.spf = divup((room / spc + 2) * 2, bps);
      if (r >= 0 && 2 * g.spf > r - 1)
        g.spf = (r - 1) / 2;
      else if (r < 0 && 2 * g.spf + 2 > d)
        g.spf = (d - 2) / 2;
    }
    g.rootsecs = r >= 0 ? d - r : kFat16RootSectors;
    if (r < 0 && g.nfats * g.spf + 1 + g.rootsecs > d) g.rootsecs = d - 1 - g.nfats * g.spf;
    g.start = e.boot >= 0 ? e.boot : aligned(d - g.nfats * g.spf - g.rootsecs - 1);
    if (!anycopy) {
      g.nfats = 2 * g.spf + g.rootsecs + 1 <= d - g.start ? 2 : 1;
      if (g.spf + g.rootsecs + 1 > d - g.start) g.spf = d - g.start - g.rootsecs - 1;
    }
    // The root entry count is a 16-bit field.
    if (g.rootsecs < 1 || g.rootsecs > 0xFFFF / (bps / 32)) return false;
  }
  g.reserved = d - g.nfats * g.spf - g.rootsecs - g.start;
  return g.spf > 0 && g.spf <= UINT32_MAX && g.reserved >= 1 && g.reserved <= 0xFFFF &&
         g.start >= 0;
}

}  // namespace

bool fat_devscan_newvolume(device* dev, int32_t index, fat_initparams& p, bool edit) {
  p = fat_initparams();
  if (!dev || !dev->fatscan) return false;
  const fat_scan_info* s = dev->fatscan.get();
  if (index < 0 || index >= s->count) return false;
  const fatscan_volume v = s->volumes[size_t(index)];
  const int64_t bps = s->sectorsize();
  const int64_t size = s->devsectors();
  const int64_t d = v.datastart;
  // Records come from logs too: a layout that cannot be a volume is refused.
  if (v.spc == 0 || v.spc > 256 || (v.spc & (v.spc - 1)) || d <= 0 || d >= size) return false;
  auto known = [&](int64_t x) { return x >= 0 && x < d; };
  const int64_t spc = v.spc;
  int64_t room = std::min(size - d, kRoomMax);
  const bool fat32 = v.fs == 2 || !v.tested;
  evidence e;
  if (known(v.fat1)) {
    e.fat1 = v.fat1;
    e.copy1 = v.fat1_found != 0;
    e.copy2 = v.fat2_found != 0;
  }
  e.root = known(v.rootstart) ? v.rootstart : -1;
  e.boot = known(v.boot) ? v.boot : -1;
  e.bootcopy = known(v.bootcopy) ? v.bootcopy : -1;
  // Evidence that gives no possible layout counts as not found: the FAT copies first, then the
  // root, then the boot sectors.
  geometry g;
  bool ok = layoutof(e, fat32, d, room, spc, bps, dev->geometry.sectors, g);
  for (int drop = 0; !ok && drop < 3; drop++) {
    if (drop == 0) e.copy1 = e.copy2 = false, e.fat1 = -1;
    if (drop == 1) e.root = -1;
    if (drop == 2) e.boot = e.bootcopy = -1;
    ok = layoutof(e, fat32, d, room, spc, bps, dev->geometry.sectors, g);
  }
  if (!ok) return false;
  int64_t nfats = g.nfats, spf = g.spf, rootsecs = g.rootsecs, reserved = g.reserved;
  const int64_t start = g.start;
  const int64_t boot = e.boot, bootcopy = e.bootcopy;
  // The boot sector of the layout, when it reads as one of the candidate's kind.
  std::vector<uint8_t> sector;
  if (boot >= 0 || bootcopy >= 0) {
    sector.assign(size_t(std::max<int64_t>(bps, 512)), 0);
    uint64_t done = 0;
    const int64_t at = boot >= 0 ? boot : bootcopy;
    const devio_status st =
        _readdev(dev, 0, sector.data(), at, uint64_t(bps), &done, nullptr, 0, 0);
    bool is32 = false;
    if (st != 0 || done != uint64_t(bps) ||
        !testtype_good(testfatbootsector(sector, uint32_t(bps), is32)) || is32 != fat32)
      sector.clear();
  }
  if (!sector.empty() && !e.copy1 && !e.copy2) {
    // No FAT sector placed the copies (a fresh format zeroes them): the boot sector's own
    // fields give them when they put the data start where the candidate has it.
    const int64_t r = le16(sector, kFbReserved), n = sector[kFbNumFats];
    const int64_t f = fat32 ? le32(sector, kFbFatSize32) : le16(sector, kFbFatSize16);
    const int64_t rs = fat32 ? 0 : divup(int64_t(le16(sector, kFbRootEntries)) * 32, bps);
    if (r >= 1 && (n == 1 || n == 2) && f > 0 && (fat32 || (rs >= 1 && rs * (bps / 32) <= 0xFFFF)) &&
        start + r + n * f + rs == d) {
      reserved = r;
      nfats = n;
      spf = f;
      rootsecs = rs;
    }
  }
  if (fat32) {
    p.rootcluster = v.rootclus >= 2 && v.rootclus <= 0x0FFFFFF6 ? uint32_t(v.rootclus) : 2;
    p.fattype = kFat32;
  } else {
    p.rootcluster = 0;
    p.fattype = kFat16;
    p.rootentries = uint16_t(rootsecs * (bps / 32));
  }
  // The FAT's capacity bounds the room.
  const int64_t capacity = std::max<int64_t>(bps / (fat32 ? 4 : 2) * spf - 2, 1);
  room = std::min(room, capacity * spc);
  const int64_t meta = reserved + nfats * spf + rootsecs;
  int64_t total = meta + room, boottotal = 0;
  if (!sector.empty()) {
    const uint32_t t16 = le16(sector, kFbTotal16);
    boottotal = t16 == 0 || fat32 ? le32(sector, kFbTotal32) : t16;
    if (boottotal > 0 && boottotal < total) {
      room = boottotal - meta;
      if (room <= 0) room = spc;
      total = meta + room;
    }
  }
  p.bps = uint32_t(bps);
  p.spc = uint32_t(spc);
  p.nfats = uint16_t(nfats);
  p.spf = uint32_t(spf);
  p.reserved = uint32_t(reserved);
  p.volstart = start * bps;
  p.totalsectors = total;
  p.fatchoice = kFatUseAuto;
  p.checkswitch = 0;
  p.bootgrade = p.copygrade = 0;
  p.copypos = 0;
  p.maxsize = total * bps;
  p.minsize = (boottotal > 0 ? boottotal : meta + spc) * bps;
  p.firstdatasector = uint32_t(d - start);
  p.clustercount = uint32_t(std::min<int64_t>(room / spc, UINT32_MAX));
  p.autoreconstruct = edit ? 0 : 1;
  if (v.boot == -1 && v.bootcopy == -1 && v.found < 2) {
    const int32_t n = std::min<int32_t>(s->count, s->capacity);
    for (int32_t i = 0; i < n && !p.unplaced; i++)
      p.unplaced = i != index && fatscan_siblings(s, s->volumes[size_t(i)], v) ? 1 : 0;
  }
  return true;
}


bool exfat_devscan_newvolume(const exfatscan_evidence& e, fat_initparams& p, bool edit) {
  p = fat_initparams();
  p.fattype = kExFat;
  const uint64_t bps = e.sectorsize ? e.sectorsize : 512;
  if (bps < 512 || bps > 4096 || (bps & (bps - 1)) || e.clustersize < bps ||
      e.clustersize % bps || e.heappos < 0 || e.span > UINT32_MAX)
    return false;
  const uint64_t spc = e.clustersize / bps;
  if (spc & (spc - 1)) return false;
  const uint64_t h = e.span;
  uint64_t heap = 0, total = 0;
  if (e.sectorsize && e.fatlength) {
    if (e.fatoffset > UINT32_MAX || e.fatlength > UINT32_MAX || e.heapoffset > UINT32_MAX ||
        e.clustercount > UINT32_MAX || e.vollength > (uint64_t(1) << 48))
      return false;
    p.reserved = uint32_t(e.fatoffset);
    p.nfats = uint16_t(e.nfats);
    p.spf = uint32_t(e.fatlength);
    p.rootcluster = e.rootcluster;
    heap = e.heapoffset;
    p.clustercount = uint32_t(e.clustercount);
    p.fatchoice = e.nfats == 2 && (e.volflags & 1) ? kFatUse2 : kFatUse1;
    p.bootgrade = e.bootgrade;
    p.copygrade = e.copygrade;
    total = std::max(e.vollength, heap + e.clustercount * spc);
  } else {
    p.reserved = kExFatFatOffset;
    p.nfats = 1;
    p.spf = h == 0 ? 0 : uint32_t(divup(int64_t((h + 3) * 4), int64_t(bps)));
    heap = (uint64_t(p.reserved) + p.spf + 7) / 8 * 8;
    // The extent h is the highest first cluster found less 2: clusters 2 to h + 2 are h + 1
    // clusters (as many as the FAT's h + 3 entries describe), so the highest file stays inside.
    total = h == 0 ? 0 : heap + (h + 1) * spc;
    p.rootcluster = 0;
    p.fatchoice = kFatUseNone;
    p.clustercount = total > heap ? uint32_t((total - heap) / spc) : 0;
  }
  if (uint64_t(e.heappos) < heap * bps) return false;
  p.bps = uint32_t(bps);
  p.spc = uint32_t(spc);
  p.volstart = e.heappos - int64_t(heap * bps);
  p.firstdatasector = uint32_t(heap);
  p.totalsectors = int64_t(total);
  // The backup boot sector lies 12 sectors into the volume.
  if (testtype_good(p.copygrade)) p.copypos = p.volstart + int64_t(kExFatFatOffset * bps);
  p.minsize = int64_t(total * bps);
  p.maxsize = std::max<int64_t>(int64_t(heap * bps + (h + 1) * e.clustersize), p.minsize);
  p.rootgrade = 0;
  p.autoreconstruct = edit ? 0 : 1;
  return true;
}

}  // namespace vorn
