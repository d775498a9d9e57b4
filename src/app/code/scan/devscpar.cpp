// Preparing a device scan: default modules, range widening, the scan-area exchange, applying
// parameters to the scan context, and the sizes of blocks and buffers.
#include "scan/devscpar.h"

#include <algorithm>
#include <new>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "partitions/diskinfo.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"
#include "scan/scancfg.h"
#include "volumes/tfsdrv.h"

namespace vorn {

// Shares of the range length per period index. They must keep falling with the index, because
// devscan_steptoperiod returns the first one that fits.
const int32_t kAutosaveDivisors[kAutosavePeriods] = {10000, 1000, 100, 20};

namespace {

constexpr int64_t kBigDisk = 60000000000;         // bytes
constexpr int64_t kHugeDisk = 343597383680;       // 320 GiB
constexpr int64_t kWidenMargin = 209715200;       // 200 MiB
constexpr uint32_t kMinLookahead = 4096;
constexpr uint64_t kMinScanBuffer = 65536;
// A scan buffer never exceeds this, whatever a configuration or a RAID layout asks.
constexpr uint64_t kMaxScanBuffer = 1u << 30;

// One table for the whole program, handed out by reference through devscan_hooks. An entry may be
// null, so the code here tests a hook before calling it.
devscan_prephooks g_hooks;

uint32_t sectorsizeof(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }
// Unlike sectorsizeof, this needs a non-null device.
int64_t devicebytes(const device* dev) {
  return int64_t(dev->geometry.lbasize) * int64_t(sectorsizeof(dev));
}

// The bit of the scan module of an entry's file system, -1 when it has none.
int32_t entrymodulebit(const part_item& p) {
  // File-system kinds count from 1 while the driver table counts from 0, so kind 1 uses
  // fsdrivers[0]. A module id of 0 is treated as none; the default mask sets bit 0 by itself.
  const uint8_t kind = _part_GetFSystem(p);
  if (kind < 1 || kind > kFsDrivers) return -1;
  const tfsdrv* drv = fsdrivers[size_t(kind - 1)];
  if (!drv) return -1;
  const int32_t id = drv->scan_module_id();
  return id > 0 && id < kScanModulesMax ? id : -1;
}

bool goodgrade(testtype g) { return g == 1 || g == 2 || g == 4; }

// k must lie between 0 and 31, since a shift outside that range is undefined.
uint32_t kindsbit(int32_t k) { return 1u << uint32_t(k); }

// Raw signatures and every file-system module: NTFS, FAT, exFAT, ext, HFS+ and ReFS.
constexpr uint32_t kDefaultScanKinds =
    (1u << kScanModuleRaw) | (1u << kScanModuleNtfs) | (1u << kScanModuleFat) |
    (1u << kScanModuleExfat) | (1u << kScanModuleExt) | (1u << kScanModuleHfs) |
    (1u << kScanModuleRefs);

// The mask of the modules that take part (enabled) in the context.
uint32_t enabledmask(const devscan_info* ctx) {
  uint32_t m = 0;
  for (const tdevscan_module* mod : ctx->modules)
    if (mod && mod->enabled && mod->kind >= 0 && mod->kind < kScanModulesMax) m |= kindsbit(mod->kind);
  return m;
}

// Passing true hands the entries over, null ones included; devscan_clearnewscanparams is the
// counterpart that passes false.
void giveparams(devscan_info* ctx, newscanparams& p) {
  for (tdevscan_module* m : ctx->modules)
    if (m && m->kind >= 0 && m->kind < kScanModulesMax) m->onSetScanParams(true, p.params[m->kind]);
}

void copyoptions(devscan_info* ctx, const newscanparams& p) {
  std::copy(std::begin(p.options), std::end(p.options), std::begin(ctx->module_flags));
}

// The jumping scan's first increment: block doubled up to the range end, once more when the
// block reaches beyond the range start, and at least two blocks. Capped well below overflow.
int64_t firstincrement(int64_t block, int64_t rangestart, int64_t rangeend) {
  constexpr int64_t cap = INT64_MAX / 8;
  // With block 8 and range 0 to 100, inc doubles from 8 to 128, then once more to 256 because the
  // block reaches past start 0. With a range start of 8 it stays 128.
  int64_t inc = std::max<int64_t>(block, 1);
  while (inc < rangeend && inc < cap) inc *= 2;
  if (block > rangestart && inc < cap) inc *= 2;
  return std::max(inc, 2 * std::max<int64_t>(block, 1));
}

// Copies at most cap characters and then the terminator, so dst needs cap + 1 elements. A null
// source gives an empty string.
void pathcopy(char16_t* dst, const char16_t* src, int32_t cap) {
  int32_t i = 0;
  for (; src && i < cap && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

}  // namespace

devscan_prephooks& devscan_hooks() { return g_hooks; }

bool devscan_israidcalc(const devscan_info* ctx) {
  return ctx && ctx->dev && dev_israid(ctx->dev) && ctx->dev->params.raid.calc &&
         ctx->scan_modules == kScanMaskRaid;
}

// ---- Default modules ----

uint32_t devscan_defscanmodules(device* dev, bool& widegaps, int64_t start, int64_t end) {
  // A start of -1 means the whole device, and end is then ignored. Otherwise start and end are
  // bytes, with end exclusive. The result always carries the default kinds, so the partition walk
  // matters mainly for widegaps, which devscan_prepare uses to choose between linear and jumping
  // order.
  widegaps = false;
  if (!dev) return 1;
  const int64_t devsize = devicebytes(dev);
  const int64_t size = start == -1 ? devsize : end - start;
  const bool big = size >= kBigDisk;
  const bool huge = big && size >= kHugeDisk;
  uint32_t mask = 1;
  const disk_info* list = dev_diskinfo(dev);
  if (!list || list->pinfo.count() == 0) {
    widegaps = huge;
  } else {
    if (start == -1) {
      start = 0;
      end = devsize;
    }
    int64_t maxend = 0;
    for (const part_item& p : list->pinfo.items) {
      if (!part_isFileSystem(p) || !(p.start < end && p.start + p.size > start)) continue;
      const int32_t bit = entrymodulebit(p);
      if (bit < 0) continue;
      mask |= kindsbit(bit);
      if (big) {
        // On a big range, partitions below 1/256 of it are left out of the gap test, though their
        // module bit is already set. For 256 GiB that means below 1 GiB, and a gap counts from 32
        // GiB.
        if (p.size < size / 256) continue;
        if (p.start >= start + size / 8) widegaps = true;
      }
      maxend = std::max(maxend, p.start + p.size);
    }
    if (big) {
      // With no partition counted, size alone decides; otherwise the space behind the last counted
      // partition must be at least an eighth of the range.
      if (maxend <= start)
        widegaps = huge;
      else if (maxend < end && end - maxend >= size / 8)
        widegaps = true;
    }
  }
  // A lost volume may be of any kind whatever the partitions or the size say: the defaults scan
  // for every file system that has a module.
  return mask | kDefaultScanKinds;
}

// ---- Autosave periods ----

int64_t devscan_periodtostep(int32_t index, int64_t length) {
  // Length 1000000 with index 1 gives a step of 1000. Integer division can give 0 on a short
  // range, for example below 10000 sectors at index 0, and devscan_setparams takes a step of 0 as
  // autosave off.
  index = std::clamp(index, 0, kAutosavePeriods - 1);
  return std::max<int64_t>(length, 0) / kAutosaveDivisors[index];
}

// The inverse of devscan_periodtostep: for length 1000000 and step 1000, the divisor 10000
// overshoots and 1000 just fits, giving index 1. A step too long for every divisor gets the last
// period.
int32_t devscan_steptoperiod(int64_t step, int64_t length) {
  for (int32_t i = 0; i < kAutosavePeriods; i++) {
    // The product can exceed 64 bits for a large step, hence the wider type.
    const __int128 span = __int128(step) * kAutosaveDivisors[i];
    if (span <= length) return i;
  }
  return kAutosavePeriods - 1;
}

int64_t devscan_defautosavestep(uint32_t sectorsize) {
  // Gives about the same byte distance for the usual sector sizes: 2000000 sectors of 512 bytes or
  // 250000 of 4096, both 1024000000 bytes.
  return int64_t(1024000 / std::max<uint32_t>(sectorsize, 1)) * 1000;
}

// ---- Range widening ----

bool part_isreliable(const disk_info* list, const part_item& p, uint32_t mask) {
  if (!part_isFileSystem(p) || p.size <= 0) return false;
  // One good grade of the two is enough, but the found record, when there is one, must pass the
  // same test as well.
  if (!goodgrade(p.startgrade) && !goodgrade(p.copygrade)) return false;
  // A negative foundrec means no record to check; an index past the found list makes the entry
  // unreliable instead of being read.
  if (list && p.foundrec >= 0) {
    if (size_t(p.foundrec) >= list->pinfo.found.size()) return false;
    const PartitionFoundInfo& f = list->pinfo.found[size_t(p.foundrec)];
    if (!goodgrade(f.startgrade) && !goodgrade(f.copygrade)) return false;
  }
  if (_part_GetFSystem(p) == kFsKindNone) return false;
  // A partition in use counts whatever the mask says; another one needs its file system's module
  // to be in the mask.
  if (partortable_isused(p)) return true;
  const int32_t bit = entrymodulebit(p);
  return bit >= 0 && (mask & kindsbit(bit));
}

// Takes inclusive sectors and snaps the range outward rather than adding the margin: first drops
// to 0 when it lies within the margin of the device start, and last moves up to the limit when
// that is within the margin of the end. The limit is the device end or the nearest reliable
// partition starting at or after the range. An invalid range is left as it is.
void devscan_adjustrange(device* dev, uint32_t mask, int64_t& first, int64_t& last) {
  if (!dev) return;
  const int64_t ss = sectorsizeof(dev);
  const __int128 start = __int128(first) * ss, end = (__int128(last) + 1) * ss;
  if (start < 0 || end <= start) return;
  __int128 margin = (end - start) / 2;
  // The margin is half the range up to 200 MiB, then 1% but not less than 200 MiB: a 100 MiB range
  // gets 50 MiB, 10 GiB gets 200 MiB, 100 GiB gets 1 GiB.
  if (margin > kWidenMargin) margin = std::max<__int128>((end - start) / 100, kWidenMargin);
  __int128 limit = devicebytes(dev);
  if (const disk_info* list = dev_diskinfo(dev)) {
    for (const part_item& p : list->pinfo.items)
      if (p.start >= end && p.start < limit && part_isreliable(list, p, mask)) limit = p.start;
  }
  if (margin > start) first = 0;
  // The limit is exclusive, so the last sector is the one holding the byte before it: 1048576 with
  // 512-byte sectors gives 2047.
  if (end + margin > limit && limit > 0) last = int64_t((limit - 1) / ss);
}

// ---- Sizes ----

int32_t _devscan_defspblock(device* dev) {
  // A positive answer from the hook wins; otherwise the configured block, at least 4096 bytes, is
  // rounded up to whole sectors, for example 8 sectors of 512.
  if (g_hooks.raidspblock) {
    const int32_t n = g_hooks.raidspblock(dev);
    if (n > 0) return n;
  }
  const int64_t ss = sectorsizeof(dev);
  const int64_t bytes = std::max<int64_t>(devscan_volumeseachblock, 4096);
  return int32_t(std::max<int64_t>(1, (bytes + ss - 1) / ss));
}

void devscan_updatedeviceparams(devscan_info* ctx) {
  if (!ctx) return;
  if (devscan_israidcalc(ctx) && g_hooks.raidupdateparams) g_hooks.raidupdateparams(ctx);
  ctx->block = _devscan_defspblock(ctx->dev);
}

uint32_t devscan_bufblocksize(device* dev, int32_t spb, uint32_t lookaheadbytes,
                              uint32_t& lasectors) {
  const uint64_t ss = sectorsizeof(dev);
  uint64_t buf = dev ? dev_readbufsize(dev, ss) : kMinScanBuffer;
  if (dev && dev_israid(dev)) {
    const raidparams& r = dev->params.raid;
    // A RAID set under calculation reads whole rows: a row must fit the buffer.
    if (r.raidtype == kRaidStripe && (r.raidflags & kRaidAutoCalc))
      buf = std::max<uint64_t>(buf, uint64_t(r.stripe) * r.members.size() * ss);
  }
  buf = std::min<uint64_t>(buf, uint64_t(std::max<int32_t>(spb, 1)) * ss);
  // The floor comes after the cut to the block, so a small block still gets 64 KiB. With 512-byte
  // sectors, 8 sectors per block and 4096 bytes of look-ahead, the result is 128 + 8 sectors, or
  // 69632 bytes, and lasectors is 8.
  buf = std::max<uint64_t>({buf, kMinScanBuffer, ss});
  buf = std::min(buf, kMaxScanBuffer);
  // Capping the look-ahead as well keeps the sum near 2 GiB at most, which fits the 32-bit result.
  const uint64_t la = std::min<uint64_t>(lookaheadbytes, kMaxScanBuffer);
  lasectors = uint32_t((la + ss - 1) / ss);
  return uint32_t(((buf + ss - 1) / ss + lasectors) * ss);
}

// Sizes the buffer for the largest look-ahead among the modules of the mask before notifying them,
// so that onSetDevScanInfo runs with final sizes. With all set, modules outside the mask are
// notified too, but their enabled flag stays as it was.
void devscan_updatemodules(devscan_info* ctx, bool all) {
  if (!ctx) return;
  uint32_t la = kMinLookahead;
  for (const tdevscan_module* m : ctx->modules)
    if (m && m->kind >= 0 && m->kind < kScanModulesMax && (ctx->scan_modules & kindsbit(m->kind)))
      la = std::max(la, m->lookaheadneed);
  uint32_t lasec = 0;
  ctx->scanbufsize = devscan_bufblocksize(ctx->dev, ctx->block, la, lasec);
  ctx->lookahead = lasec;
  for (tdevscan_module* m : ctx->modules) {
    if (!m) continue;
    const bool inmask =
        m->kind >= 0 && m->kind < kScanModulesMax && (ctx->scan_modules & kindsbit(m->kind));
    if (inmask) {
      m->onSetDevScanInfo();
      m->enabled = 1;
    } else if (all) {
      m->onSetDevScanInfo();
    }
  }
}

// ---- The context of a mask ----

bool devscan_prepare_device(device* dev, uint32_t mask) {
  if (!dev) return false;
  devscan_info* ctx = dev->devscan.get();
  // The context is kept unless there is none, the mask is 0, or the scan changes between RAID
  // calculation and an ordinary one. A kept context also keeps its old scan_modules, so the caller
  // must still compare masks.
  if (!ctx || mask == 0 || ((ctx->scan_modules ^ mask) & kScanMaskRaid)) {
    try {
      ctx = devscan_allocinfo(dev);  // the device frees the context it held
    } catch (const std::bad_alloc&) {
      return false;
    }
    ctx->scan_modules = mask;
    devscan_updatedeviceparams(ctx);
  }
  if (mask != 0 && mask != kScanMaskRaid && !devscan_getmodule(ctx, kScanModuleRaw))
    devscan_createmodule(ctx, kScanModuleRaw);
  return true;
}

// The pointers in p stay set after the modules are told to let go. A caller about to free the
// context has to null what that context owned, as devscan_setparams does with the raw entry.
void devscan_clearnewscanparams(devscan_info* ctx, newscanparams& p) {
  if (!ctx) return;
  for (tdevscan_module* m : ctx->modules)
    if (m && m->kind >= 0 && m->kind < kScanModulesMax && p.params[m->kind])
      m->onSetScanParams(false, p.params[m->kind]);
}

// ---- The scan-area dialog ----

bool devscan_getparams(TUIObjectCtrl* owner, devscan_info* ctx, TUIObjectCtrl* /*parent*/,
                       newscanparams& rec) {
  // Fills the dialog data from the record and the context, loops until the user confirms, cancels
  // or loads a log, and writes the answer back. True means confirmed or log loaded, and
  // rec.logloaded tells which. On entry that same field says whether loading a log is offered.
  if (!ctx || !ctx->dev) return false;
  device* dev = ctx->dev;
  const bool raid = rec.mask == kScanMaskRaid;
  scanarea_data d;
  if (ctx->saved || ctx->unsaved) {
    d.hascurrent = 1;
    d.curfirst = ctx->rangestart;
    // The context keeps an exclusive range end, while the dialog and the record use an inclusive
    // last sector.
    d.curlast = ctx->rangeend - 1;
    d.curjumping = !(ctx->scanflags & kScanFlagLinear);
    d.curmask = ctx->scan_modules;
  }
  d.first = rec.first;
  d.last = rec.last;
  d.mask = rec.mask;
  d.jumping = !rec.linear;
  int32_t firstkind = -1;
  uint32_t differ = 0;
  for (int32_t k = 1; k < kScanModulesMax; k++) {
    if (!(rec.mask & kindsbit(k))) continue;
    if (firstkind < 0)
      firstkind = k;
    else
      differ |= (rec.options[k] ^ rec.options[firstkind]) & 0xFFFF;
  }
  // The low 16 bits hold the first selected kind's options and the high 16 mark the bits in which
  // other selected kinds differ: 7 and 5 give 0x00020007. Without a selected kind from 1 up, the
  // value is 7.
  d.options = firstkind < 0 ? 7 : ((rec.options[firstkind] & 0xFFFF) | (differ << 16));
  d.autosave = ctx->autosave_step > 0;
  const int64_t step = ctx->autosave_step > 0 ? int64_t(ctx->autosave_step)
                                              : devscan_defautosavestep(ctx->sectorsize);
  // The length here must be computed as in the conversion back to a step below, or a confirmed
  // period could come out different.
  d.period = devscan_steptoperiod(step, rec.last - rec.first);
  pathcopy(d.path, ctx->autosave_path, kAutosavePathMax);
  d.restart = rec.restart;
  d.clear = rec.clear;
  d.allowload = rec.logloaded;
  d.raid = raid;
  if (raid) d.options = 0;
  d.rawdone = (ctx->module_states[kScanModuleRaw].load() & kModStateDone) != 0;

  // A RAID calculation on a set without calculation parameters gets them first.
  if (raid && dev_israid(dev) && !dev->params.raid.calc) {
    if (!g_hooks.raidnewparams || !g_hooks.raidnewparams(owner, dev)) return false;
    if (g_hooks.raidparamsof) rec.params[kScanModuleRaid] = g_hooks.raidparamsof(dev);
    // New calculation parameters make earlier results useless, so the scan starts over and no
    // current range is offered or tested for overlap.
    d.restart = d.clear = 1;
    d.hascurrent = 0;
  }

  if (!raid && !rec.params[kScanModuleRaw] && g_hooks.rawparamsof)
    rec.params[kScanModuleRaw] = g_hooks.rawparamsof(ctx);
  bool sigchanged = false, raidedited = false;
  for (;;) {
    const int32_t cmd = g_hooks.areadlg ? g_hooks.areadlg(owner, ctx, d) : 0;
    bool overlaps = false;
    if (((cmd == kAreaOk && !raid) || !dev_israid(dev) || (cmd == kAreaSignatures && !raid)) &&
        d.hascurrent && !d.clear) {
      // Both ranges are inclusive, so sharing a single sector already counts as intersecting. The
      // raw module is left out because sharing it alone is no overlap.
      const bool intersect = d.first <= d.curlast && d.last >= d.curfirst;
      overlaps = intersect && (d.mask & d.curmask & ~kindsbit(kScanModuleRaw)) != 0;
    }
    // Restarting while keeping results that were found with other settings needs the user's
    // consent. Declining returns to the dialog; agreeing sets clear, so the question is not
    // repeated while that stays set. Edits made in a subdialog are tested here on the next round.
    if (d.restart && !d.clear && (raidedited || (sigchanged && overlaps))) {
      uint32_t choices = 0;
      if (!g_hooks.restartquery || !g_hooks.restartquery(owner, choices)) continue;
      d.clear = 1;
    }
    if (cmd == kAreaSignatures && !raid) {
      if (g_hooks.signaturesdlg &&
          g_hooks.signaturesdlg(owner, rec.params[kScanModuleRaw], d.restart, d.clear))
        sigchanged = true;
      continue;
    }
    if (cmd == kAreaRaidParams && raid && dev_israid(dev)) {
      if (g_hooks.raidparamsdlg &&
          g_hooks.raidparamsdlg(owner, dev, rec.params[kScanModuleRaid], d.restart, d.clear))
        raidedited = true;
      continue;
    }
    if (cmd == kAreaLoadLog && d.allowload) {
      if (g_hooks.loaddlg && g_hooks.loaddlg(owner, dev)) {
        // The context is taken from the device again rather than from ctx, so this still holds if
        // loading the log replaced it.
        devscan_clearnewscanparams(dev->devscan.get(), rec);
        rec.logloaded = 1;
        return true;
      }
      continue;
    }
    if (cmd == kAreaOk) break;
    devscan_clearnewscanparams(ctx, rec);
    return false;
  }
  const int64_t count = int64_t(dev->geometry.lbasize);
  // On a device of 1000 sectors, a first of 1200 becomes 0 and a last of 1200 becomes 999.
  if (d.first < 0 || d.first >= count) d.first = 0;
  if (d.last < d.first || d.last >= count) d.last = count - 1;
  rec.first = d.first;
  rec.last = d.last;
  rec.linear = d.jumping ? 0 : 1;
  rec.mask = d.mask;
  // The single choice goes to every kind from 1 up, selected or not; the high half that marked
  // differences is dropped.
  for (int32_t k = 1; k < kScanModulesMax; k++) rec.options[k] = d.options & 0xFFFF;
  rec.restart = d.restart;
  rec.clear = d.clear;
  rec.logloaded = 0;
  if (d.autosave) {
    pathcopy(rec.autosave, d.path, kAutosavePathMax);
    rec.autosavestep = devscan_periodtostep(d.period, rec.last - rec.first);
  } else {
    rec.autosave[0] = 0;
    rec.autosavestep = 0;
  }
  return true;
}

// ---- Applying a record ----

void devscan_setparams(devscan_info*& ctx, newscanparams& rec) {
  // While a scan runs, nothing is applied and the record's working copies are just dropped.
  // Otherwise the record leads to one of four outcomes: a fresh context, no change, a narrowed
  // range that keeps its position, or a restart. ctx is a reference because a fresh context
  // replaces the caller's pointer.
  if (!ctx) return;
  bool applied = false;
  if (ctx->runstate != kRunRunning) {
    applied = true;
    device* dev = ctx->dev;
    const int64_t lastsec = ctx->lastsector;
    // The range lies on the device whatever the record says.
    if (rec.first > lastsec) rec.first = lastsec;
    if (rec.first < 0) rec.first = 0;
    if (rec.last > lastsec) rec.last = lastsec;
    // Ordered after the other limits, so the range holds at least one sector: first 50 with last
    // 20 becomes 50 to 50.
    if (rec.last < rec.first) rec.last = rec.first;
    const uint32_t linear = rec.linear ? kScanFlagLinear : 0;
    bool inside = false;
    uint32_t enabled = 0;
    bool unchanged = false;
    if (rec.clear && dev) {
      devscan_info* old = ctx;
      // The device gives up the old context without freeing it, so it can still be copied from
      // below, or attached again if the new one cannot be made.
      dev->devscan.release();
      if (!devscan_prepare_device(dev, rec.mask) || !dev->devscan.get()) {
        dev->devscan.release();
        dev->devscan.attach(old, devscan_freeinfo);
        applied = false;
      } else {
        devscan_info* fresh = dev->devscan.get();
        // The old raw settings go in before the record's parameters, so what the user just chose
        // is applied last.
        if (rec.mask != kScanMaskRaid && g_hooks.rawcopysettings) g_hooks.rawcopysettings(old, fresh);
        copyoptions(fresh, rec);
        giveparams(fresh, rec);
        fresh->window = old->window;
        fresh->progress = old->progress;
        fresh->statusrec = old->statusrec;
        fresh->extended = old->extended;
        fresh->mayapply = old->mayapply;
        // The window now belongs to the fresh context; the old one must not refer to it when it is
        // freed.
        old->window = nullptr;
        // A record the old context's modules hold (the signature settings) dies with them: let
        // them drop their working copies now, and forget them before the context goes.
        devscan_clearnewscanparams(old, rec);
        rec.params[kScanModuleRaw] = nullptr;
        // The window turns to the new context while the old one still exists: it looks at the
        // context it lets go.
        if (fresh->window) fresh->window->setdevscaninfo(fresh);
        devscan_freeinfo(old);
        // inside and enabled are still unset on this path, so the fresh context takes the full
        // restart branch below.
        ctx = fresh;
      }
    } else {
      copyoptions(ctx, rec);
      for (tdevscan_module* m : ctx->modules)
        if (m && m->enabled && !(rec.mask & kindsbit(m->kind))) m->enabled = 0;
      giveparams(ctx, rec);
      // Modules were switched off above but none switched on, so a kind newly added to the mask
      // makes the mask differ from this and forces a restart.
      enabled = enabledmask(ctx);
      // A context made for the mask has no modules yet: it is not unchanged.
      uint32_t present = 0;
      for (const tdevscan_module* m : ctx->modules)
        if (m && m->kind >= 0 && m->kind < kScanModulesMax) present |= kindsbit(m->kind);
      if (!rec.restart && rec.first == ctx->rangestart && rec.last + 1 == ctx->rangeend &&
          rec.mask == ctx->scan_modules && (rec.mask & ~present) == 0 &&
          linear == (ctx->scanflags & kScanFlagLinear)) {
        // Nothing but the mask to store.
        ctx->scan_modules = rec.mask;
        unchanged = true;
      } else {
        // Narrowing 0 to 1000 down to 100 to 500 in the same order counts as inside; growing
        // either end does not.
        inside = rec.first >= ctx->rangestart && rec.last + 1 <= ctx->rangeend &&
                 linear == (ctx->scanflags & kScanFlagLinear);
        ctx->unsaved = true;
      }
    }
    if (applied && !unchanged) {
      // What a module finished on the wider range still holds on a part of it, so done marks
      // survive a narrowing but not a restart or a new area.
      if (!inside || rec.restart)
        for (auto& s : ctx->module_states) s &= ~kModStateDone;
      const int64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
      ctx->set = 1;
      ctx->rangestart = rec.first;
      ctx->rangeend = rec.last + 1;
      ctx->scanflags = linear;
      ctx->rangestartbyte = rec.first * ss;
      // The byte end is exclusive: sectors 2048 to 4095 of 512 bytes span 1048576 to 2097152.
      ctx->rangeendbyte = ctx->rangestartbyte + (rec.last + 1 - rec.first) * ss;
      // The scan can go on from where it stood; a position outside the narrowed range moves to the
      // nearer edge and is flagged as a jump.
      if (!rec.restart && inside && rec.mask == enabled) {
        ctx->scan_modules = rec.mask;
        if (ctx->sec < ctx->rangestart) {
          ctx->sec = ctx->rangestart;
          ctx->jumped = 1;
        } else if (ctx->sec > ctx->rangeend) {
          ctx->sec = ctx->rangeend;
          ctx->jumped = 1;
        }
        devscan_updatetotalread(ctx);
        for (tdevscan_module* m : ctx->modules)
          if (m) m->onSetDevScanInfo();
      } else {
        ctx->ltrackpending |= kLogTrackRestart;
        ctx->readsectors = 0;
        ctx->inc = ctx->shift = 0;
        ctx->first = ctx->sec = ctx->rangestart;
        ctx->jumped = 1;
        // The old buffers must go before devscan_updatemodules below computes a new scanbufsize.
        devscan_freebuffers(ctx);
        ctx->scan_modules = rec.mask;
        for (int32_t k = 0; k < kScanModulesMax && ctx->module_count < kScanModulesMax; k++) {
          if (!(rec.mask & kindsbit(k)) || devscan_getmodule(ctx, k)) continue;
          tdevscan_module* m = devscan_createmodule(ctx, k);
          // The RAID module did not exist when giveparams ran, so it gets its parameters right
          // after it is created.
          if (m && k == kScanModuleRaid) m->onSetScanParams(true, rec.params[k]);
        }
        // Must come before the next steps: it sets the block from which devscan_startposition
        // derives the increment and devscan_updatemodules the buffer size.
        devscan_updatedeviceparams(ctx);
        devscan_startposition(ctx);
        ctx->modcmd = 0;
        for (auto& s : ctx->module_states) s &= kModStateDone;
        devscan_updatemodules(ctx, true);
        devscan_updatetotalread(ctx);
        if (ctx->groups_changed) {
          if (ctx->window)
            ctx->window->update_volumes();
          else if (g_hooks.sortvolumes)
            g_hooks.sortvolumes(ctx);
        }
      }
    }
  }
  if (applied) {
    ctx->autosave_proposed = 0;  // the user saw the settings in the dialog
    // An empty path or a step of 0 switches autosave off, and the stored path is then left alone.
    if (rec.autosave[0] == 0 || rec.autosavestep <= 0) {
      ctx->autosave_step = 0;
    } else {
      ctx->autosave_step = uint64_t(rec.autosavestep);
      pathcopy(ctx->autosave_path, rec.autosave, kAutosavePathMax);
    }
    ctx->autosave_next = 0;
  }
  devscan_clearnewscanparams(ctx, rec);
}

// Relies on block, range and scanflags being set already. Linear order starts at the range start
// with no increment; jumping order takes its increment from the block and range and its first
// sector from devscan_rangestartsec.
void devscan_startposition(devscan_info* ctx) {
  if (!ctx) return;
  if (ctx->scanflags & kScanFlagLinear) {
    ctx->inc = ctx->shift = 0;
    ctx->first = ctx->sec = ctx->rangestart;
  } else {
    ctx->inc = firstincrement(ctx->block, ctx->rangestart, ctx->rangeend);
    ctx->shift = 0;
    ctx->first = ctx->sec = devscan_rangestartsec(ctx, ctx->rangestart);
  }
  ctx->jumped = 1;
}

// ---- Preparation ----

namespace {

enum class areaanswer { cancelled, logloaded, pending };

// Runs the scan-area dialog on the record: a loaded log sets the window's command; a confirmed
// record waits in the context for the window.
areaanswer askarea(TUIObjectCtrl* owner, device* dev, devscan_info* ctx, newscanparams& rec) {
  if (!devscan_getparams(owner, ctx, owner, rec)) return areaanswer::cancelled;
  if (rec.logloaded) {
    dev->devscan->windowcmd = kWinCmdLogLoaded;
    return areaanswer::logloaded;
  }
  ctx->pending = rec;
  ctx->pendingvalid = 1;
  // Marks the record as not coming from the window, so cancelling a later dialog on it makes
  // devscan_prepare fail instead of carrying on.
  ctx->pendingfromwindow = 0;
  return areaanswer::pending;
}

}  // namespace

// Gets a context for the mask, settles the scan area from a pending record, the existing scan or
// the dialog, applies it, and leaves a start command for the window. first and last are inclusive
// sectors, and a first of -1 means no range was given. False means cancelled or no context.
bool devscan_prepare(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t first,
                     int64_t last, uint32_t flags) {
  if (!dev) return false;
  // Must be read before devscan_prepare_device, which may create the context.
  const bool hadctx = dev->devscan.get() != nullptr;
  bool start = true;
  bool widegaps = false;
  uint32_t linear = 1;
  if (mask == kScanMaskRaid && dev_israid(dev)) {
    linear = 0;
  } else {
    if (mask != 0) {
      mask |= 1;
      // An explicit mask is treated as having wide gaps, so it leads to jumping order unless the
      // caller brings its own range.
      widegaps = true;
    } else {
      const int64_t ss = sectorsizeof(dev);
      mask = first == -1 ? devscan_defscanmodules(dev, widegaps, -1, -1)
                         : devscan_defscanmodules(dev, widegaps, first * ss, (last + 1) * ss);
    }
    linear = ((flags & kPrepOwnRange) || !widegaps) ? 1 : 0;
  }
  // An existing context's scan order wins over the one just computed. Without one there is no
  // range to stay inside, so that flag is dropped.
  uint32_t order = linear;
  if (hadctx)
    order = dev->devscan->scanflags & kScanFlagLinear;
  else
    flags &= ~kPrepKeepInside;
  if (!devscan_prepare_device(dev, mask)) return false;
  devscan_info* ctx = dev->devscan.get();

  if (ctx->pendingvalid && ctx->windowcmd == kWinCmdApplyPending) {
    // Applied below.
  } else if (ctx->pendingvalid) {
    // Cleared before the dialog opens, so a cancelled record does not stay pending.
    ctx->pendingvalid = 0;
    newscanparams rec = ctx->pending;
    if (!devscan_getparams(owner, ctx, owner, rec)) {
      // Cancelling a record the window left still prepares the device, but without starting a
      // scan.
      if (!ctx->pendingfromwindow) return false;
      start = false;
    } else if (rec.logloaded) {
      dev->devscan->windowcmd = kWinCmdLogLoaded;
      return true;
    } else {
      ctx->pending = rec;
      ctx->pendingvalid = 1;
    }
  } else {
    newscanparams rec;
    rec.first = ctx->rangestart;
    rec.last = ctx->rangeend - 1;
    rec.linear = order;
    rec.mask = ctx->scan_modules;
    std::copy(std::begin(ctx->module_flags), std::end(ctx->module_flags), std::begin(rec.options));
    bool done = false;
    if (flags & kPrepKeepInside) {
      if (first == -1) {
        first = ctx->rangestart;
        last = ctx->rangeend - 1;
      } else {
        if (first < 0) first = 0;
        if (last > ctx->lastsector) last = ctx->lastsector;
      }
      // A request that lies within the context's range and modules needs no dialog, and starts
      // only when the caller asked for it.
      if ((ctx->scan_modules & mask) == mask && first >= ctx->rangestart && last < ctx->rangeend) {
        start = (flags & kPrepAutoStart) != 0;
        done = true;
      }
    }
    if (!done && first != -1 &&
        (first != ctx->rangestart || last != ctx->rangeend - 1 || mask != ctx->scan_modules ||
         (flags & kPrepOwnRange ? 1u : order) != (ctx->scanflags & kScanFlagLinear))) {
      if (flags & kPrepOwnRange) devscan_adjustrange(dev, mask, first, last);
      rec.first = first;
      rec.last = last;
      rec.linear = (flags & kPrepOwnRange) ? 1 : order;
      rec.mask = mask;
      // Used here as an input: devscan_getparams reads it as permission to offer loading a log,
      // which a caller with its own range does not get.
      rec.logloaded = (flags & kPrepOwnRange) ? 0 : 1;
      const areaanswer a = askarea(owner, dev, ctx, rec);
      if (a != areaanswer::pending) return a == areaanswer::logloaded;
    } else if (!done) {
      // A context that already holds scan results is kept as it is, without asking again.
      if (ctx->rangeend > ctx->rangestart && (ctx->saved || ctx->unsaved)) {
        start = (flags & kPrepAutoStart) != 0;
      } else {
        if (ctx->rangeend <= ctx->rangestart) {
          rec.first = 0;
          rec.last = ctx->lastsector;
        }
        rec.mask = mask;
        rec.logloaded = 1;
        const areaanswer a = askarea(owner, dev, ctx, rec);
        if (a != areaanswer::pending) return a == areaanswer::logloaded;
      }
    }
  }

  // Apply.
  bool applied = false;
  if (ctx->pendingvalid) {
    // The record stays pending in the context until applying is permitted, and this still counts
    // as success.
    if (!ctx->mayapply) return true;
    ctx->pendingvalid = 0;
    if (ctx->windowcmd == kWinCmdApplyPending) ctx->windowcmd = 0;
    // A copy is needed because devscan_setparams may free the context that holds the pending
    // record.
    newscanparams rec = ctx->pending;
    devscan_setparams(ctx, rec);
    applied = true;
  }
  // Drops the bits of modules that could not be created, so the mask matches what is really there.
  for (int32_t k = 0; k < kScanModulesMax; k++)
    if ((ctx->scan_modules & kindsbit(k)) && !devscan_getmodule(ctx, k))
      ctx->scan_modules &= ~kindsbit(k);
  // devscan_setparams does this itself on a restart; a new context that got no record still needs
  // its buffer size and enabled modules.
  if (!hadctx && !applied) devscan_updatemodules(ctx, false);
  for (tdevscan_module* m : ctx->modules)
    if (m && m->enabled) m->onvolumeschanged();
  if (ctx->groups_changed && g_hooks.sortvolumes) g_hooks.sortvolumes(ctx);
  // A command already waiting for the window is not overwritten.
  if (start && ctx->windowcmd == 0) ctx->windowcmd = kWinCmdStart;
  return true;
}

}  // namespace vorn
