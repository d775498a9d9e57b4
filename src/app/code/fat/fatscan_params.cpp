// A candidate of the FAT search turned into the parameters of a volume: the layout is completed
// from the evidence the test found (data start, FAT copies, root, boot sectors) so that it is
// self-consistent even where pieces are missing.
#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatscan.h"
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
  const int64_t track = dev->geometry.sectors;
  auto aligned = [&](int64_t x) {
    x = std::max<int64_t>(x, 0);
    return track > 0 ? x - x % track : x;
  };
  int64_t room = std::min(size - d, kRoomMax);
  const bool copy1 = v.fat1_found && known(v.fat1), copy2 = v.fat2_found && known(v.fat1);
  const bool anycopy = copy1 || copy2;
  const bool fat32 = v.fs == 2 || !v.tested;
  int64_t nfats = copy1 && !v.fat2_found ? 1 : 2, spf = 0, rootsecs = 0, start = 0;
  int64_t boot = known(v.boot) ? v.boot : -1, bootcopy = known(v.bootcopy) ? v.bootcopy : -1;
  if (fat32) {
    if (copy1)
      spf = (d - v.fat1) / nfats;
    else if (copy2)
      spf = d - v.fat1;
    else {
      spf = divup((room / spc + 2) * 4, bps);
      if (2 * spf + kFat32Below > d) spf = d < 10 ? (d - 1) / 2 : (d - kFat32Below) / 2;
    }
    if (boot >= 0)
      start = boot;
    else if (bootcopy >= kFat32CopyAt)
      start = bootcopy - kFat32CopyAt;
    else
      start = aligned(d - nfats * spf - kFat32Below);
    if (!anycopy) {
      nfats = 2 * spf + kFat32Below <= d - start ? 2 : 1;
      if (spf + kFat32Below > d - start) spf = d - kFat32Below - start;
    }
    p.rootcluster = v.rootclus >= 2 && v.rootclus <= 0x0FFFFFF6 ? uint32_t(v.rootclus) : 2;
    p.fattype = kFat32;
  } else {
    const int64_t r = known(v.rootstart) ? v.rootstart : -1;
    if (r >= 0 && copy1 && v.fat1 < r)
      spf = (r - v.fat1) / (v.fat2_found ? 2 : 1);
    else if (r >= 0 && copy2 && v.fat1 < r)
      spf = r - v.fat1;
    else {
      spf = divup((room / spc + 2) * 2, bps);
      if (r >= 0 && 2 * spf > r - 1)
        spf = (r - 1) / 2;
      else if (r < 0 && 2 * spf + 2 > d)
        spf = (d - 2) / 2;
    }
    rootsecs = r >= 0 ? d - r : kFat16RootSectors;
    if (r < 0 && nfats * spf + 1 + rootsecs > d) rootsecs = d - 1 - nfats * spf;
    // The root entry count is a 16-bit field.
    rootsecs = std::clamp<int64_t>(rootsecs, 1, 0xFFFF / (bps / 32));
    start = boot >= 0 ? boot : aligned(d - nfats * spf - rootsecs - 1);
    if (!anycopy) {
      nfats = 2 * spf + rootsecs + 1 <= d - start ? 2 : 1;
      if (spf + rootsecs + 1 > d - start) spf = d - start - rootsecs - 1;
    }
    p.rootcluster = 0;
    p.fattype = kFat16;
    p.rootentries = uint16_t(rootsecs * (bps / 32));
  }
  const int64_t reserved = d - nfats * spf - rootsecs - start;
  if (spf <= 0 || spf > UINT32_MAX || reserved < 1 || reserved > 0xFFFF || start < 0) return false;
  // The FAT's capacity bounds the room.
  const int64_t capacity = std::max<int64_t>(bps / (fat32 ? 4 : 2) * spf - 2, 1);
  room = std::min(room, capacity * spc);
  const int64_t meta = reserved + nfats * spf + rootsecs;
  int64_t total = meta + room, boottotal = 0;
  if (boot >= 0 || bootcopy >= 0) {
    std::vector<uint8_t> sector(size_t(std::max<int64_t>(bps, 512)), 0);
    uint64_t done = 0;
    const int64_t at = boot >= 0 ? boot : bootcopy;
    const devio_status st =
        _readdev(dev, 0, sector.data(), at, uint64_t(bps), &done, nullptr, 0, 0);
    bool is32 = false;
    if (st == 0 && done == uint64_t(bps) &&
        testtype_good(testfatbootsector(sector, uint32_t(bps), is32)) && is32 == fat32) {
      const uint32_t t16 = le16(sector, kFbTotal16);
      boottotal = t16 == 0 || is32 ? le32(sector, kFbTotal32) : t16;
      if (boottotal > 0 && boottotal < total) {
        room = boottotal - meta;
        if (room <= 0) room = spc;
        total = meta + room;
      }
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
  return true;
}

}  // namespace vorn
