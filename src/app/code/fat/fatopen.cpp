// Checking FAT and exFAT parameters before a volume is opened, and the drivers' operation that
// does it.
#include "fat/fatopen.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "fat/fatdrv.h"
#include "fat/fatstruct.h"
#include "fat/fattables.h"
#include "foundation/bytes.h"
#include "partitions/parttest.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

fat_openui defaultui;
fat_openui* installedui = nullptr;

constexpr uint32_t kMaxFats = 3;
constexpr uint32_t kDefaultFats = 2;
constexpr uint32_t kFat32DefaultRoot = 2;
constexpr uint64_t kMaxRootTestBytes = uint64_t(1) << 25;
constexpr uint32_t kFatStartTest = 65536;
constexpr int32_t kOptionCount = 2;

uint32_t sectorsizeof(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }

int64_t sat64(__int128 v) {
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

// Root directory sectors of a FAT12/16 volume.
int64_t rootsectors(const fat_initparams& p) {
  return p.bps ? (int64_t(p.rootentries) * kDirEntrySize + p.bps - 1) / p.bps : 0;
}

// The root directory test of step 16: the grade, and the first subdirectory's.
testtype testroot(device* dev, const fat_initparams& q, int64_t highest, testtype& subdir) {
  subdir = kTestNone;
  const uint64_t cs = uint64_t(q.bps) * q.spc;
  const __int128 fatsend = (__int128(q.reserved) + __int128(q.nfats) * q.spf) * q.bps;
  const __int128 datastart = __int128(q.firstdatasector) * q.bps;
  __int128 rootstart, rootsize;
  if (q.fattype == kFat12 || q.fattype == kFat16) {
    rootstart = fatsend;
    rootsize = datastart - fatsend;
  } else {
    if (q.rootcluster < 2 || (q.fattype == kFat32 && (q.rootcluster & 0xF0000000)))
      return kTestInvalid;
    rootstart = datastart + __int128(q.rootcluster - 2) * cs;
    rootsize = cs;
  }
  if (cs == 0 || cs > kMaxRootTestBytes || rootsize <= 0 || rootstart + rootsize > INT64_MAX ||
      __int128(q.volstart) + rootstart + rootsize > INT64_MAX || rootsize > UINT32_MAX)
    return kTestInvalid;
  std::vector<uint8_t> buf;
  try {
    buf.assign(size_t(std::max<uint64_t>(cs, 2 * kDirEntrySize)), 0);
  } catch (const std::bad_alloc&) {
    return kTestInvalid;
  }
  const uint32_t limit = uint32_t(std::clamp<int64_t>(highest, 0, UINT32_MAX));
  testtype g;
  if (q.fattype == kExFat) {
    (void)_readdevi(dev, buf.data(), cs, sat64(q.volstart + rootstart), nullptr, 0, 0);
    g = exfat_testdir(std::span<const uint8_t>(buf).first(size_t(cs)), q.bps, true, limit);
  } else {
    g = fat_testroot(dev, uint32_t(rootsize), limit, subdir, 0, buf, uint32_t(cs),
                     int64_t(datastart), int64_t(rootstart), q.volstart);
  }
  if ((q.fattype == kFat32 || q.fattype == kExFat) && (g == kTestGood || g == kTestValid) &&
      int64_t(q.rootcluster) > highest)
    g = kTestPlausible;
  return g;
}

// Step 18: the first FAT's start (and the second's, equal to it) must hold FAT entries.
bool fatstartsgood(device* dev, const fat_initparams& q, int64_t highest) {
  const uint64_t fatbytes = uint64_t(q.spf) * q.bps;
  uint64_t n = dev ? dev_readbufsize(dev, sectorsizeof(dev)) : 4096;
  n = std::min<uint64_t>({n, fatbytes, kFatStartTest});
  if (n == 0) return false;
  const bool fat32 = q.fattype == kFat32;
  const uint32_t limit = uint32_t(std::clamp<int64_t>(highest, 0, UINT32_MAX));
  std::vector<uint8_t> first(n, 0), second(n, 0);
  auto readfat = [&](uint32_t k, std::vector<uint8_t>& b) {
    const __int128 at = __int128(q.volstart) + (__int128(q.reserved) + __int128(k) * q.spf) * q.bps;
    if (at < 0 || at > INT64_MAX - int64_t(n)) return false;
    (void)_readdevi(dev, b.data(), n, int64_t(at), nullptr, 0, 0);
    uint32_t others = 0, sequential = 0;
    return fat_testfatsector(fat32, b, 0, others, sequential, limit) > 0;
  };
  if (!readfat(0, first)) return false;
  if (q.nfats >= 2 && (!readfat(1, second) || first != second)) return false;
  return true;
}

}  // namespace

bool fat_openui::initparams_dlg(TUIObjectCtrl*, fat_initparams&, uint32_t) { return false; }
bool fat_openui::fattables_dlg(TUIObjectCtrl*, fat_tablesdlg&) { return false; }
int32_t fat_openui::request(TUIObjectCtrl*, uint16_t, const FmtArgs*, bool, uint16_t, int32_t,
                            bool, bool) {
  return -1;
}
int32_t fat_openui::reconstrdlg(TUIObjectCtrl*, const fat_reconstroffer&) { return -1; }
fat_openui& fatopenui() { return installedui ? *installedui : defaultui; }
fat_openui* fatopenui_install(fat_openui* ui) { return std::exchange(installedui, ui); }

int64_t fat_dlg_startvalue(int64_t start, uint32_t devss, bool& inbytes) {
  inbytes = devss == 0 || start % devss != 0;
  return inbytes ? start : start / devss;
}

int64_t fat_dlg_startbytes(int64_t value, bool inbytes, uint32_t devss) {
  return inbytes ? value : sat64(__int128(value) * devss);
}

bool fat_open_volume_ex(TUIObjectCtrl* owner, const tfsdrv* drv, bool showdlg, int64_t& extentend,
                        int64_t& extentstart, uint8_t& scanoffer, fat_initparams& p, device* dev) {
  fat_openui& ui = fatopenui();
  const uint32_t devss = sectorsizeof(dev);
  const int64_t devsize = dev ? get_device_size(dev) : 0;
  extentstart = -1;
  fat_initparams q = p;
  // Informational messages go on whatever is answered.
  auto say = [&](uint16_t text, const FmtArgs* args = nullptr) {
    ui.request(owner, text, args, false, 0, 0, scanoffer != 0, testtype_good(q.bootgrade));
  };
  // A question: 0 go on, 1 detect automatically, -1 back.
  auto ask = [&](uint16_t text, uint16_t options = 0, uint8_t grade = 0xFF) {
    return ui.request(owner, text, nullptr, true, options, options ? kOptionCount : 0,
                      scanoffer != 0, testtype_good(grade == 0xFF ? q.bootgrade : grade));
  };
  auto rescan = [&]() {
    extentstart = q.volstart;
    extentend = sat64(__int128(q.volstart) + __int128(q.totalsectors) * q.bps);
    scanoffer = scanoffer && !vscan().devscan_rangecompleted(
                                 dev, 1u << std::clamp(drv ? drv->scan_module_id() : 0, 0, 31),
                                 extentstart, extentend)
                    ? 1
                    : 0;
  };
  enum class next { back, detect, go };
  // The answer to a question whose only ways on are detecting and going back.
  auto detectorback = [&](int32_t r) { return r == 1 ? next::detect : next::back; };
  for (;;) {
    if (showdlg && !ui.initparams_dlg(owner, q, devss)) {
      scanoffer = 0;
      return false;
    }
    next n = next::go;
    // 3. The volume must start on the device.
    if (q.volstart < 0 || q.volstart >= devsize) {
      FmtArgs a;
      a.I(devsize / devss - 1);
      say(kFatStrStartRange, &a);
      scanoffer = 0;
      return false;
    }
    // 4. Bytes per sector.
    if (q.bps != devss && q.bps != 512 &&
        (!bytes::ispow2(q.bps) || (q.bps < devss && q.bps < 512))) {
      say(kFatStrInvalidBps);
      q.bps = bytes::ispow2(devss) && devss >= 512 ? devss : 512;
    }
    // 5. The volume's end.
    if (__int128(q.totalsectors) * q.bps > __int128(devsize) - q.volstart) {
      const int32_t r = ask(kFatStrNotFitting, kFatStrVirtualOrDecreased);
      if (r < 0) n = next::back;
      else if (r == 0) q.totalsectors = (devsize - q.volstart) / q.bps;
    }
    if (n == next::go) {
      // 6, 7. FATs and the root cluster of FAT12/16.
      if (q.nfats < 1 || q.nfats > kMaxFats) {
        say(kFatStrInvalidFats);
        q.nfats = kDefaultFats;
      }
      const bool fixed = q.fattype == kFat12 || q.fattype == kFat16;
      if (fixed && q.rootcluster) {
        say(kFatStrRootClusterUnused);
        q.rootcluster = 0;
      }
      // 8. Whether the volume's extent was scanned.
      if (scanoffer) rescan();
      // 9. Root entries.
      if (!fixed && q.rootentries) {
        say(kFatStrRootEntriesUnused);
        q.rootentries = 0;
      } else if (fixed && q.rootentries == 0) {
        n = detectorback(ask(kFatStrRootEntriesZero));
      } else if (fixed && (uint64_t(q.rootentries) * kDirEntrySize) % q.bps) {
        say(kFatStrRootEntriesIncreased);
        const uint32_t persector = q.bps / kDirEntrySize;
        uint64_t e = (uint64_t(q.rootentries) + persector - 1) / persector * persector;
        // Rounded up past what the field holds: the largest multiple that fits.
        if (e > UINT16_MAX) e = persector ? uint64_t(UINT16_MAX) / persector * persector : 0;
        q.rootentries = uint16_t(e);
      }
    }
    // 10. Sectors per cluster.
    if (n == next::go && !bytes::ispow2(q.spc)) n = detectorback(ask(kFatStrClusterSizes));
    int64_t first = 0;
    if (n == next::go) {
      // 11. The first data sector.
      const __int128 f = q.fattype == kExFat
                             ? __int128(q.firstdatasector)
                             : __int128(q.reserved) + __int128(q.nfats) * q.spf + rootsectors(q);
      first = f > UINT32_MAX ? INT64_MAX : int64_t(f);
      if (q.spf == 0) n = detectorback(ask(kFatStrSpfInvalid));
      else if (__int128(first) + q.spc >= q.totalsectors) n = detectorback(ask(kFatStrTotalTooSmall));
    }
    if (n == next::go) {
      q.firstdatasector = uint32_t(first);
      // 12. What the FAT can describe.
      const uint64_t fatbytes = uint64_t(q.spf) * q.bps;
      const uint64_t entries = q.fattype == kFat12   ? fatbytes * 2 / 3
                               : q.fattype == kFat16 ? fatbytes / 2
                                                     : fatbytes / 4;
      const int64_t capacity = int64_t(entries) - 2;
      const int64_t clusters = (q.totalsectors - first) / q.spc;
      const __int128 reach = __int128(first) + (__int128(capacity) + 1) * q.spc - 1;
      if (clusters > capacity && reach < q.totalsectors) {
        say(kFatStrTotalDecreased);
        q.totalsectors = int64_t(reach);
        if (scanoffer) rescan();
      }
      // 13.
      if (__int128(first) + q.spc >= q.totalsectors) n = detectorback(ask(kFatStrTotalInvalid));
    }
    if (n == next::go) {
      // 14. The highest cluster, and the root cluster within it.
      const int64_t highest = (q.totalsectors - first) / q.spc + 1;
      const uint32_t count = uint32_t(std::clamp<int64_t>(highest - 1, 0, UINT32_MAX));
      q.clustercount = q.fattype == kExFat ? std::min(q.clustercount, count) : count;
      if (q.rootcluster < 2 || int64_t(q.rootcluster) > highest) {
        if (q.fattype == kFat32) {
          say(kFatStrRootClusterReplaced);
          q.rootcluster = kFat32DefaultRoot;
        } else {
          q.rootcluster = 0;
        }
      }
      // 15. One FAT.
      if (q.fatchoice == kFatUse2 && q.nfats == 1) {
        say(kFatStrOneFat);
        q.fatchoice = kFatUseAuto;
      }
      // 16, 17. The root directory.
      testtype subdir = kTestNone;
      q.rootgrade = testroot(dev, q, highest, subdir);
      if (q.rootgrade != kTestGood && q.rootgrade != kTestValid && q.rootgrade != kTestNone &&
          scanoffer) {
        const int32_t r = ask(kFatStrRootErrors, 0, subdir);
        if (r < 0) n = next::back;
        else if (r == 1) n = next::detect;
        else if (q.rootgrade == kTestInvalid) q.rootcluster = 0;
      }
      if (n == next::go) {
        // 18. A FAT to use must look like one at its start.
        if ((q.fatchoice == kFatUse1 || q.fatchoice == kFatUse2) &&
            (q.fattype == kFat16 || q.fattype == kFat32) && !fatstartsgood(dev, q, highest))
          q.fatchoice = kFatUseAuto;
        // 19. The FAT tables test.
        q.fattest[0].words[kFtStamp] = kFatTestNoStamp;
        if ((q.fatchoice == kFatUseTest || q.fatchoice == kFatUseAuto) &&
            !_fat_testfats(dev, uint32_t(std::clamp<int64_t>(highest, 0, UINT32_MAX)), false, q))
          n = next::back;
      }
    }
    if (n == next::detect) return false;
    if (n == next::back) {
      if (!showdlg) {
        scanoffer = 0;
        return false;
      }
      continue;
    }
    // 20, 21. Sizes and grades.
    const int64_t bytes = sat64(__int128(q.totalsectors) * q.bps);
    if (bytes < q.minsize) q.minsize = bytes;
    if (!fat_initparams_thesame(p, q, true)) {
      fat_initparams sized = q;
      sized.totalsectors = p.totalsectors;
      const bool onlysize = fat_initparams_thesame(p, sized, true);
      const uint8_t g = onlysize && p.bootgrade >= kTestGood && p.bootgrade <= kTestPlausible
                            ? kTestInvalid
                            : kTestNone;
      q.bootgrade = q.copygrade = g;
    }
    p = q;
    return true;
  }
}

bool tfatdrvex::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                   uint8_t& scanrange, int64_t& rangestart,
                                   int64_t& rangeend) const {
  if (!blk) return false;
  fat_initparams p = fat_initparams_fromblock(blk);
  const bool ok = fat_open_volume_ex(owner, this, ask, rangeend, rangestart, scanrange, p, dev);
  if (ok) fat_initparams_toblock(p, blk);
  return ok;
}

bool texfatdrvex::open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* blk,
                                     uint8_t& scanrange, int64_t& rangestart,
                                     int64_t& rangeend) const {
  if (!blk) return false;
  fat_initparams p = fat_initparams_fromblock(blk);
  const bool ok = fat_open_volume_ex(owner, this, ask, rangeend, rangestart, scanrange, p, dev);
  if (ok) fat_initparams_toblock(p, blk);
  return ok;
}

}  // namespace vorn
