// Small FAT16, FAT32 and exFAT volumes assembled in memory, for the cases no formatter makes: a
// chain is set entry by entry, the bytes go into an in-memory device and a volume is opened on
// a parameter record written here.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "../volumes/voltest_support.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"

namespace vorn::test {

struct memfat {
  std::vector<uint8_t> image;
  fat_initparams p;
  DevicePtr dev;
  std::unique_ptr<_tfat_volume> vol;
  uint32_t devbps = 512;

  uint32_t clustersize() const { return p.bps * p.spc; }
  int64_t fatoffset(uint32_t copy) const {
    return (int64_t(p.reserved) + int64_t(copy) * p.spf) * p.bps;
  }
  // Sets a FAT entry in every copy (raw value, as stored).
  void set(uint32_t cluster, uint32_t value) {
    for (uint32_t k = 0; k < p.nfats; k++) {
      const int64_t at = fatoffset(k);
      if (p.fattype == kFat16) bytes::putle16(image, size_t(at + cluster * 2), uint16_t(value));
      else bytes::putle32(image, size_t(at + cluster * 4), value);
    }
  }
  // A chain through the clusters given, closed by the end mark.
  void chain(const std::vector<uint32_t>& clusters) {
    const uint32_t eoc = p.fattype == kFat16 ? 0xFFFF : p.fattype == kFat32 ? 0x0FFFFFFF : 0xFFFFFFFF;
    for (size_t i = 0; i < clusters.size(); i++)
      set(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : eoc);
  }
  int64_t clusterpos(uint32_t c) const {
    return int64_t(p.firstdatasector) * p.bps + int64_t(c - 2) * clustersize();
  }
  void fill(uint32_t c, uint8_t byte) {
    std::fill_n(image.begin() + clusterpos(c), clustersize(), byte);
  }
  // Opens the device over the bytes (sectors in bad fail) and the volume on p.
  _tfat_volume& open(std::set<uint64_t> bad = {}) {
    vol.reset();
    dev = memdevice(image, devbps, std::move(bad));
    vol = _tfat_volume::Open(dev.get(), p);
    return *vol;
  }
};

// A FAT16 volume of the given cluster count: 512-byte sectors and clusters, two FATs, a root of
// 512 entries.
inline memfat makefat16(uint32_t clusters) {
  memfat m;
  fat_initparams& p = m.p;
  p.fattype = kFat16;
  p.bps = 512;
  p.spc = 1;
  p.reserved = 1;
  p.nfats = 2;
  p.spf = (clusters + 2) * 2 / 512 + 1;
  p.rootentries = 512;
  p.firstdatasector = p.reserved + p.nfats * p.spf + 32;
  p.clustercount = clusters;
  p.totalsectors = p.firstdatasector + clusters;
  p.minsize = p.maxsize = p.totalsectors * 512;
  m.image.assign(size_t(p.totalsectors) * 512, 0);
  m.set(0, 0xFFF8);
  m.set(1, 0xFFFF);
  return m;
}

// A FAT32 (or, with exfat, an exFAT) volume of the given cluster count and cluster size;
// without data, the image ends with the FATs (for tests of chains only).
inline memfat makefat32(uint32_t clusters, uint32_t spc = 1, bool exfat = false,
                        bool data = true) {
  memfat m;
  fat_initparams& p = m.p;
  p.fattype = exfat ? kExFat : kFat32;
  p.bps = 512;
  p.spc = spc;
  p.reserved = exfat ? 24 : 32;
  p.nfats = exfat ? 1 : 2;
  p.spf = (clusters + 2) * 4 / 512 + 1;
  p.rootcluster = 2;
  p.firstdatasector = p.reserved + p.nfats * p.spf;
  p.clustercount = clusters;
  p.totalsectors = p.firstdatasector + int64_t(clusters) * spc;
  p.minsize = p.maxsize = p.totalsectors * 512;
  m.image.assign(size_t(data ? p.totalsectors : p.firstdatasector) * 512, 0);
  m.set(0, exfat ? 0xFFFFFFF8 : 0x0FFFFFF8);
  m.set(1, exfat ? 0xFFFFFFFF : 0x0FFFFFFF);
  m.chain({2});
  return m;
}

// A file object over a first cluster (its run list built as the loaders build it).
inline std::unique_ptr<fat_fileobj> fileobj(_tfat_volume& v, uint32_t cluster, uint64_t size,
                                            bool dir = false, bool followfat = true,
                                            bool contiguous = false) {
  auto o = std::make_unique<fat_fileobj>();
  o->cluster = cluster;
  o->isdir = dir;
  o->recsize = v.bps;
  o->entry.setcluster(cluster);
  o->entry.setsizes(size, size);
  if (dir) o->entry.b[11] = 0x10;
  if (cluster == 0 && !dir) return o;  // an empty file: no runs, no records
  v.fat_process_runsEx(cluster, contiguous, 0, 0, o->runlist, followfat, int64_t(size));
  if (cluster == 0 && v.fixedroot()) o->records = v.rootareasize() / v.bps;
  else o->records = runs_len(o->runlist) * v.spc;
  return o;
}

}  // namespace vorn::test
