// Checking and accepting ReFS parameters.
#include "unixfs/refsdrv_open.h"

#include <bit>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "unixfs/refsdrv.h"
#include "unixfs/refsvol.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

refs_openui defaultui;
// Never null: it starts at defaultui, and refsopenui_install puts defaultui back for a null
// argument, so refsopenui() can dereference it unchecked. The pointer is borrowed, so an installed
// object must outlive its use here.
refs_openui* installed = &defaultui;

bool pow2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The byte after the volume: start + sector count × sector size, or the device's end.
int64_t volumeend(device* dev, const refs_initparams& p) {
  // A 64-bit count times a 32-bit size can pass the 64-bit range, so the sum is formed in 128 bits
  // and clamped on return.
  __int128 end = __int128(p.sectors) * p.sectorsize + p.volstart;
  if (p.sectors <= 0) end = dev ? get_device_size(dev) : 0;
  return end > INT64_MAX ? INT64_MAX : int64_t(end);
}

}  // namespace

bool refs_openui::openparams_dlg(TUIObjectCtrl*, refs_initparams&, uint32_t) { return false; }
int32_t refs_openui::invalidparams(TUIObjectCtrl*) { return kRefsAskDismissed; }
bool refs_openui::gotofile(TUIObjectCtrl*, int64_t, int64_t&) { return false; }

refs_openui& refsopenui() { return *installed; }
// Returns null when the built-in interface was in place, so installing the returned pointer later
// restores the earlier state in either case.
refs_openui* refsopenui_install(refs_openui* ui) {
  refs_openui* old = installed == &defaultui ? nullptr : installed;
  installed = ui ? ui : &defaultui;
  return old;
}

refs_dlgvalues refs_dlg_values(const refs_initparams& p, uint32_t ss) {
  refs_dlgvalues v;
  v.version = p.v3 ? 1 : 0;
  v.sectorsize = p.sectorsize;
  v.volsig = p.volsig;
  v.cluster = p.unit;
  v.node = p.pagesize;
  v.bandclusters = p.bandshift ? 1u << (p.bandshift & 31) : 0;
  v.objpage = uint64_t(p.objpages[0]);
  v.objmirror = uint64_t(p.objpages[1]);
  v.objusemirror = p.objchoice == 1;
  v.bandpage = uint64_t(p.bandpages[0]);
  v.bandmirror = uint64_t(p.bandpages[1]);
  v.bandusemirror = p.bandchoice == 1;
  v.sectors = p.sectors;
  // Sectors are used only when nothing is lost: with ss 512, byte 1048576 becomes sector 2048,
  // while 1048832 stays in bytes.
  if (ss != 0 && p.volstart % ss == 0) {
    v.start = p.volstart / ss;
    v.startunit = 0;
  } else {
    v.start = p.volstart;
    v.startunit = 1;
  }
  return v;
}

bool refs_dlg_apply(const refs_dlgvalues& v, refs_initparams& p, uint32_t ss) {
  int64_t start = v.start, bytes = 0;
  if (v.startunit == 0 && __builtin_mul_overflow(v.start, int64_t(ss), &start)) return false;
  if (v.sectors > 0 && __builtin_mul_overflow(v.sectors, int64_t(v.sectorsize), &bytes))
    return false;
  if (start < 0) return false;
  // Working on a copy keeps the fields the dialog does not carry, and p stays untouched until
  // everything has been converted.
  refs_initparams w = p;
  w.v3 = v.version != 0;
  w.sectorsize = v.sectorsize;
  w.volsig = v.volsig;
  w.unit = v.cluster;
  w.pagesize = v.node;
  // Rounds down to a power of two: 16384 and 20000 both give shift 14. Zero is kept apart because
  // __builtin_clz(0) is undefined.
  w.bandshift = v.bandclusters ? uint8_t(31 - __builtin_clz(v.bandclusters)) : 0;
  w.objpages[0] = int64_t(v.objpage);
  w.objpages[1] = int64_t(v.objmirror);
  w.objchoice = v.objusemirror ? 1 : 0;
  w.bandpages[0] = int64_t(v.bandpage);
  w.bandpages[1] = int64_t(v.bandmirror);
  w.bandchoice = v.bandusemirror ? 1 : 0;
  int64_t tid;
  if (refs_fsusedpage(w, 0, tid) == 0) w.objchoice = -1;
  if (refs_fsusedpage(w, 1, tid) == 0) w.bandchoice = -1;
  w.sectors = v.sectors;
  w.volstart = start;
  p = w;
  return true;
}

bool refs_params_valid(const refs_initparams& p) {
  // The power-of-two test on the cluster size also keeps the modulo and division after it from
  // dividing by zero. With 4096-byte clusters a 16384-byte page passes (4 clusters) and a
  // 32768-byte page fails (8).
  return pow2(p.sectorsize) && p.sectorsize >= 128 && pow2(p.unit) && p.unit >= p.sectorsize &&
         p.pagesize % p.unit == 0 && p.pagesize >= kRefsMinPageSize && p.pagesize <= 65536 &&
         p.pagesize / p.unit <= 4;
}

// The order matters: the sector size is capped by the repaired cluster size, and the page size is
// judged against both.
void refs_params_repair(refs_initparams& p) {
  if (!pow2(p.unit) || p.unit > 65536) p.unit = p.v3 ? 4096 : kRefsV1PageSize;
  if (!pow2(p.sectorsize) || p.sectorsize < 128 || p.sectorsize > 65536) p.sectorsize = 512;
  if (p.sectorsize > p.unit) p.sectorsize = p.unit;
  // A node page size that still fails takes the page of the cluster size (at least 16 KiB);
  // the cluster size stays.
  if (!refs_params_valid(p)) p.pagesize = std::max<uint32_t>(kRefsMinPageSize, p.unit);
}

// Edits live in w across dialog rounds; p changes only on acceptance. On false, scanrange tells
// the caller why: 0 means cancelled, 1 means scan rangestart to rangeend. On true it may still be
// 1, so test the result first.
bool refs_open_volume_params(TUIObjectCtrl* owner, bool dialog, device* dev, refs_initparams& p,
                             uint8_t& scanrange, int64_t& rangestart, int64_t& rangeend) {
  refs_openui& ui = refsopenui();
  const bool wantrange = scanrange != 0;
  rangestart = rangeend = -1;
  const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
  refs_initparams w = p;
  trefsdrv drv;
  for (;;) {
    if (dialog && !ui.openparams_dlg(owner, w, ss)) {
      scanrange = 0;
      return false;
    }
    if (!refs_params_valid(w)) {
      if (dialog) continue;
      refs_params_repair(w);
    }
    if (!drv.initparams_thesame(&w, &p, true))
      w.bootgrade = w.backupgrade = w.objgrades[0] = w.objgrades[1] = 0;
    // A grade from an earlier test is reused. The choice is range-checked first because it indexes
    // objgrades; -1, as set by refs_dlg_apply, counts as invalid.
    testtype grade = !w.tested                        ? kTestNone
                     : w.objchoice < 0 || w.objchoice > 1 ? kTestInvalid
                                                          : testtype(w.objgrades[w.objchoice]);
    if (grade == kTestNone) {
      uint8_t copy = 0, start = 0;
      bool aborted = false;
      const bool ok = drv.initparams_testfs(dev, &w, copy, start, 0, aborted, nullptr);
      if (aborted) {
        if (dialog) continue;
        scanrange = 0;
        return false;
      }
      grade = ok ? testtype(start) : kTestInvalid;
    }
    scanrange = wantrange;
    if (wantrange) {
      rangestart = w.volstart;
      rangeend = volumeend(dev, w);
      // A range this module has already scanned (mask 1 << 7 = 128) is not offered again: with
      // scanrange 0 the question below is skipped and the parameters are accepted whatever their
      // grade.
      if (vscan().hasscancontext(dev) &&
          vscan().devscan_rangecompleted(dev, 1u << kRefsScanModule, rangestart, rangeend))
        scanrange = 0;
    }
    if (!testtype_good(grade) && scanrange) {
      const int32_t answer = ui.invalidparams(owner);
      if (answer == kRefsAskDetect) return false;
      if (answer == kRefsAskDismissed) {
        if (dialog) continue;
        scanrange = 0;
        return false;
      }
    }
    p = w;
    return true;
  }
}

}  // namespace vorn
