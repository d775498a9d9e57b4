// Collecting directory fragments for the virtual reconstruction: the FAT search's fragments,
// the exFAT scan module's directory pieces, and a scan of the data area cluster by cluster.
#include <algorithm>
#include <new>
#include <vector>

#include "devices/devcache_mem.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "fat/exfatscan_module.h"
#include "fat/fatreconstr.h"
#include "fat/fatscan.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

constexpr uint32_t kScanReadFlags = kDioStopAtUndelivered | kDioAbortAllowed | kDioStopAtError;
constexpr int32_t kDevScanProgressEvery = 4096;
constexpr int64_t kAreaProgressEvery = 64;
constexpr uint32_t kExtentMax = 4u << 20;
constexpr uint32_t kNoParent = 0xFFFFFFFF;

// Grades of the exFAT directory test that make a fragment.
bool exfatdirgrade(testtype g) { return g == 1 || g == 2 || g == 4; }

struct collector {
  _tfat_volume& v;
  fat_reconstrstate& s;
  TPopStatusRec* progress;
  bool brk = false;
  bool nomem = false;

  void add(bool hasdots, uint32_t cluster, uint32_t parent) {
    if (!nomem && !addfrag(s.folderslist, hasdots, cluster, parent)) nomem = true;
  }
  int32_t fragcount() const {
    return int32_t(std::min<size_t>(s.folderslist.items.size() + s.folderslist.pending.size(),
                                    INT32_MAX));
  }
  void status(uint32_t cluster, int32_t percent) {
    if (!progress) return;
    FmtArgs a;
    a.l(cluster).l(percent).l(fragcount());
    PopStatusStr(progress, TextArg::id(kFatStrReadingFragments), &a, percent);
    if (devpopstatus_getbreak(v.dev, progress)) brk = true;
  }
  // The cluster holding a device byte position of the data area; -1 outside it.
  int64_t clusterat(int64_t pos, bool& boundary) const {
    boundary = false;
    if (pos < v.devdatastart || v.clustersize == 0) return -1;
    const int64_t rel = pos - v.devdatastart;
    const int64_t c = 2 + rel / v.clustersize;
    if (c > v.highest) return -1;
    boundary = rel % v.clustersize == 0;
    return c;
  }

  void fromfatsearch(const fat_scan_info& fs);
  void fromexfatmodule(const texfatscan_module& m);
  void scanarea(int32_t owner);
};

void collector::fromfatsearch(const fat_scan_info& fs) {
  const uint64_t block = uint64_t(fs.block) * fs.sectorsize();
  s.deldirextent = uint32_t(std::min<uint64_t>(block, kExtentMax));
  const int64_t total = int64_t(fs.dirclus.count()) + fs.dirfrags.count();
  int64_t done = 0;
  auto tick = [&](uint32_t cluster) {
    if (++done % kDevScanProgressEvery == 0) status(cluster, int32_t(done * 100 / std::max<int64_t>(total, 1)));
    return !brk && !nomem;
  };
  // Fragments with a dot pair: their "." cluster must be the cluster they lie in.
  auto pair = [&](int64_t ofs, uint32_t dot, uint32_t dotdot) {
    bool boundary = false;
    const int64_t c = clusterat(ofs, boundary);
    if (c >= 2 && boundary && dot >= 2 && int64_t(dot) == c) add(true, dot, dotdot);
    return tick(uint32_t(std::max<int64_t>(c, 0)));
  };
  const fatscan_fraglist& dc = fs.dirclus;
  for (size_t i = 0; i < dc.ofs.size() && 2 * i + 1 < dc.clus.size(); i++)
    if (!pair(dc.ofs[i], dc.clus[2 * i], dc.clus[2 * i + 1])) return;
  for (const auto& [ofs, cl] : dc.pending)
    if (!pair(ofs, cl.first, cl.second)) return;
  auto plain = [&](int64_t ofs) {
    bool boundary = false;
    const int64_t c = clusterat(ofs, boundary);
    if (c >= 2) add(false, uint32_t(c), kNoParent);
    return tick(uint32_t(std::max<int64_t>(c, 0)));
  };
  for (int64_t ofs : fs.dirfrags.ofs)
    if (!plain(ofs)) return;
  for (const auto& kv : fs.dirfrags.pending)
    if (!plain(kv.first)) return;
}

void collector::fromexfatmodule(const texfatscan_module& m) {
  s.deldirextent = 0;
  int64_t done = 0;
  const int64_t total = int64_t(m.dirs.size());
  for (const exfatscan_dirblk& d : m.dirs) {
    bool boundary = false;
    const int64_t c = clusterat(d.position, boundary);
    if (c >= 2) add(d.primary && boundary, uint32_t(c), kNoParent);
    if (++done % kDevScanProgressEvery == 0)
      status(uint32_t(std::max<int64_t>(c, 0)), int32_t(done * 100 / std::max<int64_t>(total, 1)));
    if (brk || nomem) return;
  }
}

void collector::scanarea(int32_t owner) {
  const uint32_t cs = v.clustersize;
  const int64_t last = v.highest;
  if (cs == 0 || v.bps == 0 || last < 2) return;
  // The read unit: the device's request size in whole sectors, at least one cluster, in whole
  // clusters so that every cluster is tested over its full size.
  const uint64_t unit = std::max<uint64_t>(dev_readbufsize(v.dev, v.bps), cs) / cs * cs;
  // Mapped in whole huge pages where the system allows: fewer address translations for the
  // reads' copies and for the tests.
  cachemem::block buf;
  try {
    buf = cachemem::makeblock(size_t(unit));
  } catch (const std::bad_alloc&) {
    nomem = true;
    return;
  }
  const bool exfat = v.isexfat();
  const int64_t devend =
      int64_t(std::min<uint64_t>(v.dev->geometry.lbasize * v.dev->geometry.bps, INT64_MAX));
  int64_t bufcluster = 0, bufclusters = 0;  // the clusters the buffer holds
  int64_t c = std::max<int64_t>(s.fragscanpos, 2);
  for (; c <= last; c++) {
    if ((c - 2) % kAreaProgressEvery == 0) {
      status(uint32_t(std::min<int64_t>(c, UINT32_MAX)), int32_t(c * 100 / last));
      if (brk) break;
    }
    if (c < bufcluster || c >= bufcluster + bufclusters) {
      const int64_t pos = v.devdatastart + (c - 2) * int64_t(cs);
      int64_t want = std::min<int64_t>(int64_t(unit / cs), last - c + 1);
      // A volume may claim more clusters than its device holds.
      if (devend > 0) want = std::min<int64_t>(want, std::max<int64_t>(devend - pos, 0) / cs);
      uint64_t done = 0;
      const devio_status st =
          want > 0 ? _readdevi(v.dev, buf.get(), uint64_t(want) * cs, pos, &done,
                               kScanReadFlags, owner)
                   : kDevInvalidSector;
      if (st == kDevAborted) {
        brk = true;
        break;
      }
      bufcluster = c;
      bufclusters = st == kDevInvalidSector
                        ? 0
                        : int64_t(std::min<uint64_t>(done, uint64_t(want) * cs) / cs);
      // Nothing delivered (past the device's end, say): the scan stops here as after a break
      // rather than test stale bytes or read the same position again and again.
      if (bufclusters == 0) break;
    }
    const std::span<const uint8_t> cl(buf.get() + size_t(c - bufcluster) * cs, cs);
    if (exfat) {
      const bool root = v.rootcluster == 0 || uint32_t(c) == v.rootcluster;
      if (exfatdirgrade(exfat_testdir(cl, cs, root, uint32_t(std::min<int64_t>(last + 1, UINT32_MAX)))))
        add(true, uint32_t(c), kNoParent);
    } else if (cl[0] == '.' || !fat_direrrors_over(cl, cs / 64)) {
      // Clusters not beginning with "." pass the test only with at most cs / 64 errors: most
      // clusters of file data are refused on a few bytes of each entry.
      uint32_t errors = 0;
      bool endmark = false, dotpair = false;
      if (_fat_fasttest_dir_sector(cl, uint32_t(std::min<int64_t>(last, UINT32_MAX)), errors,
                                   endmark, dotpair, false)) {
        if (dotpair) {
          const uint32_t dot = fat_getentrycluster(cl.subspan(0, kDirEntrySize));
          const uint32_t dotdot = fat_getentrycluster(cl.subspan(kDirEntrySize, kDirEntrySize));
          if (dot == uint32_t(c)) add(true, dot, dotdot);
        } else if (errors <= cs / 64) {
          add(false, uint32_t(c), kNoParent);
        }
      }
    }
    if (nomem) break;  // this cluster is tested again when the scan goes on
  }
  s.fragscanpos = uint32_t(std::min<int64_t>(c, UINT32_MAX));
}

}  // namespace

bool addfrag(fat_folderslist& list, bool hasdots, uint32_t cluster, uint32_t parent) {
  fat_folderitem it;
  const uint32_t masked = cluster & list.mask;
  it.cluster = masked;
  it.parent = parent;
  if (!hasdots) {
    it.parent = kNoParent;
    if (list.mask == kFragMaskFat) it.cluster |= kFragNoDots;
  }
  try {
    auto& items = list.items;
    if (items.empty() || (items.back().cluster & list.mask) < masked) {
      items.push_back(it);
      return true;
    }
    const int32_t at = fatdirfragsearch(list, masked, 0);
    if (at < list.count() && (items[size_t(at)].cluster & list.mask) == masked) return true;
    // Out of order: merged later, so that insertions stay near-linear.
    list.pending.push_back(it);
    if (list.pending.size() >= std::max<size_t>(items.size() / 8, 4096)) fat_fragsflush(list);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void fat_fragsflush(fat_folderslist& list) {
  if (list.pending.empty()) return;
  const uint32_t mask = list.mask;
  auto less = [mask](const fat_folderitem& a, const fat_folderitem& b) {
    return (a.cluster & mask) < (b.cluster & mask);
  };
  auto& p = list.pending;
  std::stable_sort(p.begin(), p.end(), less);
  p.erase(std::unique(p.begin(), p.end(),
                      [mask](const fat_folderitem& a, const fat_folderitem& b) {
                        return (a.cluster & mask) == (b.cluster & mask);
                      }),
          p.end());
  std::vector<fat_folderitem> merged;
  merged.reserve(list.items.size() + p.size());
  size_t i = 0, j = 0;
  while (i < list.items.size() || j < p.size()) {
    if (j == p.size() || (i < list.items.size() && !less(p[j], list.items[i]))) {
      if (j < p.size() && !less(list.items[i], p[j])) j++;  // the listed one wins
      merged.push_back(list.items[i++]);
    } else {
      merged.push_back(p[j++]);
    }
  }
  list.items.swap(merged);
  p.clear();
  p.shrink_to_fit();
}

bool sysfat_getfolderslist(_tfat_volume& v, fat_reconstrstate& s, TPopStatusRec* progress,
                           int32_t owner) {
  if (!v.dev || v.clustersize == 0 || v.highest < 2) return false;
  collector col{v, s, progress};
  const bool exfat = v.isexfat();
  const uint32_t module = exfat ? kFragModuleExfat : kFragModuleFat;
  if (s.takescan) {
    if (!exfat && v.dev->fatscan) {
      col.fromfatsearch(*v.dev->fatscan.get());
    } else if (exfat) {
      if (auto* m = dynamic_cast<texfatscan_module*>(
              vscan().dev_getscanmodule(v.dev, kExfatModuleKind)))
        col.fromexfatmodule(*m);
    }
    if (!col.brk) s.scantaken = 1;
  }
  // The range the device scan completed from before the data area on.
  int64_t start = 0, end = 0;
  if (vscan().devscan_area(v.dev, start, end) && start <= v.devdatastart &&
      vscan().devscan_rangecompleted(v.dev, module, start, end))
    s.scannedend = end;
  if (s.readarea && !col.brk && !col.nomem) {
    col.scanarea(owner);
  } else if (!s.readarea) {
    if (s.scannedend <= v.devdatastart) {
      s.fragscanpos = 2;
    } else {
      const int64_t c = 2 + (s.scannedend - v.devdatastart) / v.clustersize;
      s.fragscanpos = uint32_t(std::min<int64_t>(std::min<int64_t>(c, v.highest), UINT32_MAX));
    }
  }
  try {
    fat_fragsflush(s.folderslist);
  } catch (const std::bad_alloc&) {
    s.folderslist.pending.clear();
  }
  return true;
}

}  // namespace vorn
