// The scan log's main section: writer, reader, module sections and the log track update.
#include "scan/devscan_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devstore.h"
#include "devices/device.h"
#include "foundation/_utf8.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_loop.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_req.h"
#include "scan/devscan_sort.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

// Writes a scan context as a text log and builds a context from such a log. Storing flushes the
// modules, brings the log track up to date, then writes the device's section, the main section's
// keys and one section for each module. Loading runs from file to text to devscan_load, which
// finds the main section and fills a new context: keys first, then position, modules, view state
// and the track checks. The old context returns to the device if a step fails. What a load finds
// out collects in ltrackpending, and devscan_updatelogtrack later merges it into the track.
constexpr char kMainHeader[] = "[devscan]";
constexpr char kRaidHeader[] = "[RAID]";
constexpr char kDevKey[] = "scan_dev=";
constexpr uint32_t kSectorSizeMin = 512, kSectorSizeMax = 65536;
constexpr int64_t kLogFileMax = int64_t(1) << 30;  // a larger file is not read into memory
constexpr int32_t kSortColumns = 11;
// Number of state words taken back from a log, although writekeys writes kScanModulesMax of them.
constexpr uint32_t kModStatesSaved = 8;

// Log-track flags the reader and the update set.
constexpr uint32_t kFlagNoTrack = 1, kFlagSignature = 2, kFlagCount = 4, kFlagChanged = 8,
                   kFlagDevice = 0x10, kFlagRestarted = 0x20, kFlagLoaded = 0x40,
                   kFlagNewer = 0x80, kFlagOlder = 0x100, kFlagBuild = 0x200;

// Returns the text behind the key, or null when the line does not start with it. Keys are passed
// with their "=", so "scan_ltrack=" does not match a "scan_ltrackorg=" line.
const char* after(const char* line, const char* key) {
  const size_t n = std::strlen(key);
  return std::strncmp(line, key, n) == 0 ? line + n : nullptr;
}

// Matches a pattern against the text: '#' a number (decimal or "0x"), '?' any one character,
// anything else itself. The numbers go to out in order; false when the pattern does not match
// (prefix: text may go on after it).
bool scan(const char* p, const char* pattern, int64_t* out, bool prefix = false) {
  // The pattern "#.#:#" on "3.1:0x4" yields 3, 1 and 4. The array needs room for each '#', and
  // numbers read before a mismatch stay in it, so callers must go by the result and not by the
  // array.
  for (; *pattern; pattern++) {
    if (*pattern == '#') {
      bool ok = false;
      *out++ = getint64old(p, ok);
      if (!ok) return false;
    } else if (*pattern == '?') {
      if (!*p) return false;
      p++;
    } else if (*p++ != *pattern) {
      return false;
    }
  }
  // Without prefix the text must end here, at a carriage return or at a space.
  return prefix || *p == 0 || *p == '\r' || *p == ' ';
}

uint32_t major16(uint32_t v) { return v >> 16; }
uint32_t minor16(uint32_t v) { return v & 0xFFFF; }
// Both halves are cut to 16 bits, so an oversized number from a log cannot spill from one half
// into the other.
uint32_t version(int64_t major, int64_t minor) {
  return logversion(uint32_t(major) & 0xFFFF, uint32_t(minor) & 0xFFFF);
}

bool ispow2size(int64_t v) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 520 & 519 is
  // 512. The lower limit keeps out 0, which would pass the bit test.
  return v >= kSectorSizeMin && v <= kSectorSizeMax && (v & (v - 1)) == 0;
}

std::string utf8of(const char16_t* s) {
  char buf[4 * (kAutosavePathMax + 1) + 1];
  const int n = wc_to_utf8(s, buf, -1, int(sizeof buf) - 1);
  // A failed conversion gives an empty string, which devscan_loadfile reports as a file it could
  // not open.
  return std::string(buf, size_t(n > 0 ? n : 0));
}

// The target needs room for kAutosavePathMax + 1 units. It ends up terminated in each case, and
// empty when the text cannot be converted.
void pathfrom(char16_t* dst, const char* text) {
  dst[0] = 0;
  if (utf8_to_wc(text, dst, -1, kAutosavePathMax) < 0) dst[0] = 0;
  dst[kAutosavePathMax] = 0;
}

tdevscan_module* modulebyindex(devscan_info* ctx, int32_t i) {
  return i >= 0 && i < kScanModulesMax && i < ctx->module_count ? ctx->modules[i] : nullptr;
}

// Counts the elements of all modules; a load compares the sum with the count the log's track
// recorded.
int64_t elementsum(devscan_info* ctx) {
  int64_t sum = 0;
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
    if (tdevscan_module* m = ctx->modules[i]) sum += m->log_elementsnum();
  return sum;
}

// Notes the parameters the scan starts with, which a later load compares with the current ones.
// The block is kept in bytes, so 128 sectors of 512 are noted as 65536.
void recordinitial(devscan_info* ctx) {
  devscan_logtrack& t = ctx->ltrack;
  const uint64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  t.orgmodules = ctx->scan_modules;
  t.orgscanflags = ctx->scanflags;
  t.orgfirst = uint64_t(ctx->rangestartbyte);
  t.orglast = uint64_t(ctx->rangeendbyte);
  t.orgblock = uint64_t(ctx->block > 0 ? ctx->block : 0) * ss;
}

// ---- Writing ----

struct keywriter {
  logwriter& w;
  // The first failure sticks and turns later calls into no-ops, so writekeys can test it once
  // after a run of lines.
  bool ok = true;
  void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok) return;
    char buf[640];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A line that does not fit the buffer counts as a failure and is not written cut short.
    ok = n >= 0 && size_t(n) < sizeof buf && w.writeline(buf, n);
  }
  // Builds the line as a string, so a long path does not meet the buffer limit of line().
  void text(const char* key, const char16_t* value) {
    if (!ok) return;
    const std::string s = key + utf8of(value);
    ok = w.writeline(s.c_str(), int32_t(s.size()));
  }
};

bool writekeys(devscan_info* ctx, logwriter& w) {
  keywriter k{w};
  const devscan_logtrack& t = ctx->ltrack;
  const uint64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  // The range is written in bytes, while the position in scan_state_sec is in sectors and needs
  // scan_lbps to be understood on a device with another sector size.
  k.line("scan_range=\"0x%" PRIx64 "-0x%" PRIx64 "\"", uint64_t(ctx->rangestartbyte),
         uint64_t(ctx->rangeendbyte));
  k.line("scan_ltrack=%u.%u:0x%x:%u.%u:%u:%" PRId64 ":0x%" PRIx64, major16(t.version),
         minor16(t.version), t.flags, major16(t.writerversion), minor16(t.writerversion), t.build,
         int64_t(t.valuescount), ctx->ltracksign);
  k.line("scan_ltrackorg=%u.%u:%" PRId64 ":0x%x:0x%x:0x%" PRIx64 ":0x%" PRIx64 ":0x%" PRIx64,
         major16(t.orgversion), minor16(t.orgversion), int64_t(t.orgbuild), t.orgmodules,
         t.orgscanflags, t.orgfirst, t.orglast, t.orgblock);
  k.line("scan_lbps=%u", uint32_t(ss));
  // A load stops reading this line after sec and works out set itself, from whether the scan was
  // completed.
  k.line("scan_state_sec=\"block:0x%" PRIx64 ";inc:0x%" PRIx64 ";first:0x%" PRIx64
         ";shift:0x%" PRIx64 ";sec:0x%" PRIx64 ";set:0x%d\"",
         uint64_t(ctx->block), uint64_t(ctx->inc), uint64_t(ctx->first), uint64_t(ctx->shift),
         uint64_t(ctx->sec), ctx->set ? 1 : 0);
  k.line("scan_modules=0x%x", ctx->scan_modules);
  // Without a step and a main path there is no autosave to resume, so none of its keys are
  // written.
  if (ctx->autosave_step != 0 && ctx->autosave_path[0]) {
    k.line("scan_autosave=0x%" PRIx64 ",0x%" PRIx64 ",0x%" PRIx64 ",%u,0x%x", ctx->autosave_base,
           ctx->autosave_next, ctx->autosave_step, ctx->autosave_div, ctx->autosave_index & 1);
    k.text("scan_autosavepath=", ctx->autosave_path);
    if (ctx->autosave_path1[0]) k.text("scan_autosavepath1=", ctx->autosave_path1);
    if (ctx->autosave_dumppath[0]) k.text("scan_autosavedump=", ctx->autosave_dumppath);
  }
  if (!k.ok) return false;
  // expgrp is indexed by module kind, not by slot, because a load creates the modules in the order
  // of their sections and the slots may differ.
  uint32_t states[kScanModulesMax], expgrp[kScanModulesMax] = {};
  for (int32_t i = 0; i < kScanModulesMax; i++) states[i] = ctx->module_states[i];
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
    if (tdevscan_module* m = ctx->modules[i])
      if (m->kind >= 0 && m->kind < kScanModulesMax) expgrp[m->kind] = m->expgrp;
  if (!devscan_storedwordarr(w, "module_flags=", ctx->module_flags, kScanModulesMax, true) ||
      !devscan_storedwordarr(w, "module_states=", states, kScanModulesMax, true) ||
      !devscan_storedwordarr(w, "expgrp=", expgrp, kScanModulesMax, true))
    return false;
  // The focus is stored as the module's kind for the same reason, with -1 for no focus. The row
  // goes along only when there is a focused module.
  const tdevscan_module* focused = modulebyindex(ctx, ctx->modselected);
  k.line("modselected=%d", focused ? focused->kind : -1);
  if (focused) k.line("volselected=%d", ctx->volselected);
  // The sign of the column cannot say "column 0 descending": the direction has a key of its own.
  k.line("volsortcol=%d", ctx->descending ? -ctx->volsortcol : ctx->volsortcol);
  k.line("volsortdesc=%d", ctx->descending ? 1 : 0);
  if (!k.ok) return false;
  return ctx->exttable.empty() || devscan_storeextarr(w, ctx);
}

}  // namespace

// ---- RAID calculation ----

bool dev_israidscan(const device* dev) {
  return dev && dev_israid(dev) && dev->params.raid.calc != nullptr;
}

bool devscan_israidscan(const devscan_info* ctx) {
  // A RAID calculation device is not enough: the scan mask must hold the RAID module alone.
  return ctx && dev_israidscan(ctx->dev) && ctx->scan_modules == kScanMaskRaid;
}

// ---- Log track ----

void devscan_updatelogtrack(devscan_info* ctx) {
  // Refreshes the counts, position, flags and check value of the track. It must run before the
  // keys are written, as devscan_store does, or the log would carry a track that does not fit its
  // contents.
  if (!ctx) return;
  devscan_logtrack& t = ctx->ltrack;
  uint64_t sum = 0;
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++) {
    tdevscan_module* m = ctx->modules[i];
    if (!m) continue;
    devscanmodule_logtrackupdate(m);
    sum += uint64_t(m->log_elementsnum());
  }
  // The first update after a load settles what the load left open. A log without a track takes the
  // present parameters as its initial ones.
  if (ctx->ltrackpending & kFlagLoaded) {
    if (ctx->ltrackpending & kFlagNoTrack) {
      recordinitial(ctx);
    } else {
      uint64_t sign = 0;
      // The check value is worked out over the track as it was loaded. This has to happen before
      // the fields below are overwritten, or a difference could no longer be seen.
      devscan_logtracksign(nullptr, t, sign);
      if (sign != ctx->ltracksign) ctx->ltrackpending |= kFlagSignature;
      if (t.build != kDevscanBuild) ctx->ltrackpending |= kFlagBuild;
    }
  }
  const uint64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  const uint64_t incbytes = uint64_t(ctx->inc) * ss, posbytes = uint64_t(ctx->sec) * ss;
  // When the track already has the pending flags and the count and position are the same, it stays
  // as it is, with its version, build and check value. Flags 0x42 with 0x40 pending count as
  // covered; with 0x48 pending they do not, because 8 is new.
  if ((t.flags & ctx->ltrackpending) == ctx->ltrackpending && t.valuescount == sum &&
      t.orginc == incbytes && t.orgpos == posbytes) {
    ctx->ltrackpending = 0;
    return;
  }
  t.version = t.writerversion = kLogTrackVersion;
  t.build = kDevscanBuild;
  t.valuescount = sum;
  t.flags |= ctx->ltrackpending;
  t.orginc = incbytes;
  t.orgpos = posbytes;
  // Comes after the fields are set, since the value is computed from them.
  devscan_logtracksign(nullptr, t, ctx->ltracksign);
  ctx->ltrackpending = 0;
}

void devscan_recordinitialtrack(devscan_info* ctx) {
  // Does nothing for a context that came from a log, or once orgversion is set, so the parameters
  // of the first start are not replaced by those of a later one.
  if (!ctx || ((ctx->ltrackpending | ctx->ltrack.flags) & kFlagLoaded) || ctx->ltrack.orgversion)
    return;
  ctx->ltrack.orgversion = ctx->ltrack.writerversion;
  ctx->ltrack.orgbuild = ctx->ltrack.build;
  recordinitial(ctx);
  ctx->ltrackpending = 0;
}

// ---- Writing ----

bool devscan_store(devscan_info* ctx, bool compatible, int32_t fd) {
  if (!ctx || fd < 0) return false;
  // Flushing comes before the track update, so the element counts in the track are those after the
  // flush.
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
    if (tdevscan_module* m = ctx->modules[i]) m->onflushlog();
  devscan_updatelogtrack(ctx);
  if (ctx->unsaved) ctx->saved = 1;
  device* dev = ctx->dev;
  if (dev && !device_storesection(dev, nullptr, fd, kDevKey, nullptr, !compatible)) return false;
  if (!FWriteNullStr8(fd, kMainHeader, int32_t(sizeof kMainHeader - 1))) return false;
  if (dev && !device_storeparam(dev, nullptr, fd, kDevKey, !compatible)) return false;
  // Made after the direct writes to the descriptor. From here on output goes through the writer up
  // to its flush; a direct write in between could land out of order.
  logwriter_file w(fd);
  if (!writekeys(ctx, w)) return false;
  // The two compatibility settings are global, so they are kept here and put back after the module
  // loop. That is why a failure inside the loop breaks out instead of returning.
  const uint8_t compat = devscan_logcompat, compat2 = devscan_logcompat2;
  if (compatible) devscan_logcompat = devscan_logcompat2 = 1;
  bool ok = true;
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++) {
    tdevscan_module* m = ctx->modules[i];
    if (!m) continue;
    if (!w.writeline("", 0)) {
      ok = false;
      break;
    }
    // A module that fails does not stop the others from being written, but the result is still
    // false and the context stays unsaved.
    if (!m->store(w)) ok = false;
  }
  devscan_logcompat = compat;
  devscan_logcompat2 = compat2;
  // The flush stands first in the expression so that it runs even after an earlier failure.
  ok = w.flush() && ok;
  if (ok) ctx->unsaved = false;
  return ok;
}

// ---- Reading ----

namespace {

// What the key lines of the main section said.
struct loadedkeys {
  // Most keys are held here until the whole section is read, because their meaning depends on each
  // other: a position needs the range and the log's sector size, whatever the order of the lines.
  std::string devtext;
  bool range = false;
  // Bytes in a "[devscan]" log. In an old NTFS log these are sector numbers, and the second one is
  // the last sector itself.
  int64_t r0 = 0, r1 = 0;
  bool track = false, trackorg = false;
  // Version major and minor, flags, writer's major and minor, build, element count, check value.
  int64_t lt[8] = {};
  // Original version major and minor, build, modules, scan flags, first byte, end byte, block in
  // bytes.
  int64_t lo[8] = {};
  int64_t lbps = 0;
  bool state = false;
  int64_t st[5] = {};  // block, inc, first, shift, sec
  bool modules = false;
  uint32_t mask = 0;
  bool states = false, expgrp = false;
  uint32_t statew[kScanModulesMax] = {}, expw[kScanModulesMax] = {};
  int64_t modselected = -1, volselected = -1;
  bool sortcol = false, sortdesc = false;
  int64_t volsortcol = 0, volsortdesc = 0;
};

// A log may have no "[devscan]" section. Then the NTFS or FAT module's own section serves as the
// main one and holds the scan's keys as well.
bool ismainsection(const char* line) {
  if (after(line, kMainHeader)) return true;
  for (int32_t kind : {kScanModuleNtfs, kScanModuleFat}) {
    devscan_sectiontest test = devscan_moduletypeof(kind).issection;
    if (test && test(line)) return true;
  }
  return false;
}

// Reads one key line into the keys; false when it matched none.
bool readkey(devscan_info* ctx, const char* line, bool oldntfs, loadedkeys& k) {
  // Autosave settings, module flags, the window command and the extension table go straight into
  // the context; the rest waits in k for loadinto. A false result leaves loading going on, since
  // loadinto ignores it.
  const char* p;
  if ((p = after(line, kDevKey))) {
    k.devtext.assign(p, strnlen(p, 1023));
    return true;
  }
  if ((p = after(line, "scan_range="))) {
    if (*p == '"') p++;
    int64_t v[2];
    // The '?' takes the dash between the two numbers, and prefix lets the closing quote follow.
    if (!scan(p, "#?#", v, true)) return false;
    k.range = true;
    k.r0 = v[0];
    k.r1 = v[1];
    return true;
  }
  if ((p = after(line, "scan_ltrackorg="))) {
    k.trackorg = scan(p, "#.#:#:#:#:#:#:#", k.lo);
    return k.trackorg;
  }
  if ((p = after(line, "scan_ltrack="))) {
    k.track = scan(p, "#.#:#:#.#:#:#:#", k.lt);
    return k.track;
  }
  if ((p = after(line, "scan_lbps="))) {
    int64_t v;
    if (!scan(p, "#", &v)) return false;
    if (ispow2size(v)) k.lbps = v;  // anything else is ignored
    return true;
  }
  if ((p = after(line, oldntfs ? "scan_state=" : "scan_state_sec="))) {
    if (*p == '"') p++;
    if (!scan(p, "block:#;inc:#;first:#;shift:#;sec:#", k.st, true)) return false;
    k.state = true;
    return true;
  }
  if ((p = after(line, "scan_modules="))) {
    int64_t v;
    if (!scan(p, "#", &v)) return false;
    k.modules = true;
    // Bits beyond the module table are dropped, so the mask cannot name a kind that has no slot.
    k.mask = uint32_t(v) & ((1u << kScanModulesMax) - 1);
    // The raw module has to exist before the sections are read, because devscan_loadmodules passes
    // over a raw section that has no module waiting for it.
    if (k.mask != kScanMaskRaid && !devscan_getmodule(ctx, kScanModuleRaw))
      devscan_createmodule(ctx, kScanModuleRaw);
    return true;
  }
  if ((p = after(line, "scan_autosave="))) {
    int64_t v[5];
    if (!scan(p, "#,#,#,#,#", v, true)) return false;
    ctx->autosave_base = uint64_t(v[0]);
    ctx->autosave_next = uint64_t(v[1]);
    ctx->autosave_step = uint64_t(v[2]);
    // A divisor outside 1 to UINT32_MAX becomes 0, which loadinto takes as no division of the
    // step.
    ctx->autosave_div = v[3] > 0 && v[3] <= UINT32_MAX ? uint32_t(v[3]) : 0;
    ctx->autosave_index = uint32_t(v[4]) & 1;
    return true;
  }
  if ((p = after(line, "scan_autosavepath1="))) {
    pathfrom(ctx->autosave_path1, p);
    return true;
  }
  if ((p = after(line, "scan_autosavepath="))) {
    pathfrom(ctx->autosave_path, p);
    return true;
  }
  if ((p = after(line, "scan_autosavedump="))) {
    pathfrom(ctx->autosave_dumppath, p);
    ctx->autosave_dump = ctx->autosave_dumppath[0] != 0;
    return true;
  }
  char buf[kScanLogLineMax + 1];
  // The array readers get a buffer of their own, which is cut at the line limit and terminated.
  std::strncpy(buf, line, kScanLogLineMax);
  buf[kScanLogLineMax] = 0;
  if (after(line, "module_flags="))
    return devscan_loaddwordarr(ctx, "module_flags=", ctx->module_flags, kScanModulesMax, buf);
  if (after(line, "module_states=")) {
    k.states = devscan_loaddwordarr(ctx, "module_states=", k.statew, kScanModulesMax, buf);
    return k.states;
  }
  if (after(line, "expgrp=")) {
    k.expgrp = devscan_loaddwordarr(ctx, "expgrp=", k.expw, kScanModulesMax, buf);
    return k.expgrp;
  }
  if ((p = after(line, "modselected="))) return scan(p, "#", &k.modselected);
  if ((p = after(line, "volselected="))) return scan(p, "#", &k.volselected);
  if ((p = after(line, "volsortcol="))) return (k.sortcol = scan(p, "#", &k.volsortcol));
  if ((p = after(line, "volsortdesc="))) return (k.sortdesc = scan(p, "#", &k.volsortdesc));
  if ((p = after(line, "startcommand="))) {
    static const uint32_t kCommands[] = {0, 1135, 1142, 1145, 1146, 1134};
    int64_t v;
    if (!scan(p, "#", &v)) return false;
    // Numbers 1 to 5 select a window command: 3 gives 1145, the window's cmScanStart. Other
    // numbers are accepted and leave windowcmd alone.
    if (v >= 1 && v <= 5) ctx->windowcmd = kCommands[v];
    return true;
  }
  if (after(line, "extarr=")) return devscan_loadextarr(ctx, buf);
  return false;
}

// a × b ÷ c without overflow; false when the product does not fit.
bool muldiv(int64_t a, int64_t b, int64_t c, int64_t& out) {
  // The product is held in 128 bits, so the 64-bit limit applies to the quotient. Division
  // truncates: 1 × 512 ÷ 4096 gives 0.
  __int128 p = __int128(a) * b;
  if (c <= 0) return false;
  p /= c;
  if (p > INT64_MAX || p < INT64_MIN) return false;
  out = int64_t(p);
  return true;
}

// The range of the keys, ordered and clipped to the device.
void setrange(devscan_info* ctx, const loadedkeys& k, bool oldntfs) {
  const int64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  const int64_t sectors = ctx->lastsector + 1 > 0 ? ctx->lastsector + 1 : 0;
  if (!k.range) return;  // the new context's whole device
  int64_t a = k.r0, b = k.r1;
  if (oldntfs) {
    // Old NTFS logs store 32-bit sector numbers with an inclusive end, so 0 and 999 become the
    // range 0 to 1000.
    a = a < 0 ? 0 : a & 0xFFFFFFFF;
    b = b < 0 ? 0 : (b & 0xFFFFFFFF) + 1;
  } else {
    a = a < 0 ? 0 : a / ss;
    b = b < 0 ? 0 : b / ss;
  }
  // Swapping comes before clipping, so a reversed pair still gives an ordered range, which may be
  // empty when both ends lie past the device.
  if (a > b) std::swap(a, b);
  a = std::min(a, sectors);
  b = std::min(b, sectors);
  ctx->rangestart = a;
  ctx->rangeend = b;
  // The byte bounds of the log are kept exactly when they were in order and inside the device.
  // Otherwise they are derived again from the corrected sectors. A start of 768 bytes on 512-byte
  // sectors gives rangestart 1, while rangestartbyte stays 768.
  if (oldntfs || k.r0 < 0 || k.r1 < 0 || k.r0 > k.r1 || k.r1 / ss > sectors) {
    ctx->rangestartbyte = a * ss;
    ctx->rangeendbyte = b * ss;
  } else {
    ctx->rangestartbyte = k.r0;
    ctx->rangeendbyte = k.r1;
  }
}

// The position of the keys when it is one a scan can continue from; false: start anew.
bool setposition(devscan_info* ctx, const loadedkeys& k, int64_t logbps, bool oldntfs) {
  // The context is written only after all tests have passed, so on false the caller can set a
  // start position without undoing anything. The range must be set first, as sec and first are
  // checked against it.
  if (!k.state) return false;
  const int64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  int64_t v[5];
  for (int i = 0; i < 5; i++) {
    v[i] = k.st[i];
    // Converts from the log's sectors to the device's: sector 1000 of 4096 bytes becomes 8000 of
    // 512 bytes. A result that does not fit refuses the position.
    if (logbps != ss && ispow2size(logbps) && !muldiv(v[i], logbps, ss, v[i])) return false;
  }
  const int64_t block = v[0], inc = v[1], first = v[2], shift = v[3], sec = v[4];
  const int64_t sectors = ctx->lastsector + 1;
  if (block < 1 || block > sectors || block > INT32_MAX) return false;
  // An inc of 0 means a linear scan. Otherwise it must be the block times a power of two: with
  // block 128, inc 1024 gives 8 and passes, while 384 gives 3 and is refused.
  if (inc != 0) {
    if (inc < block || inc % block != 0) return false;
    const int64_t q = inc / block;
    if ((q & (q - 1)) != 0) return false;
  }
  // The shift is either 0 or half of inc, so with inc 1024 only 0 and 512 pass.
  if (shift != 0 && (inc == 0 || shift != inc / 2)) return false;
  // A position equal to the range's end is accepted.
  if (sec < ctx->rangestart || sec > ctx->rangeend) return false;
  if (first < 0 || first > ctx->rangeend) return false;
  ctx->block = int32_t(block);
  ctx->inc = inc;
  ctx->first = first;
  ctx->shift = shift;
  ctx->sec = sec;
  ctx->scanflags = oldntfs ? 0 : (inc == 0 ? kScanFlagLinear : 0);
  return true;
}

// The "[RAID]" section as text, and whether it marks a RAID calculation with its member count.
bool raidsection(TTextFileEx& reader, char* line, std::string& text, bool& calc, int32_t& members) {
  uint64_t size = 0;
  // The section comes as an allocated string that has to be released with mem::mfree once it is
  // copied.
  char* s = reader.loadsection(line, size);
  if (!s) return false;
  text.assign(s);
  mem::mfree(s);
  calc = false;
  members = 0;
  TTextFileEx r;
  // The text is parsed by a reader of its own, so the main reader keeps its place behind the
  // section.
  r.loadinitEx(false, -1, text.c_str(), text.size(), kScanLogLineMax, '[', 0);
  std::vector<char> buf(kScanLogLineMax + 1, 0);
  raidparams rp;
  raid_initparams(rp);
  int32_t counted = 0;
  const bool ok = raid_loadinfoex(nullptr, nullptr, nullptr, r, buf.data(), false, rp, &counted);
  if (ok) {
    calc = (rp.raidflags & kRaidAutoCalc) != 0;
    members = counted;
    // Only a successful parse fills rp, and only then are its contents released. A section that
    // cannot be parsed makes the whole load fail.
    raid_doneparams(rp);
  }
  r.loaddone();
  return ok;
}

bool loadinto(devscan_info* ctx, device* dev, char* line, TTextFileEx& reader, bool oldntfs,
              bool mainisdevscan, const std::string& raidtext, devscan_loadreport& report) {
  const int64_t ss = ctx->sectorsize ? ctx->sectorsize : 512;
  loadedkeys k;
  // Key lines until the next section.
  while (devscan_loadgetnextstr(ctx, line)) {
    readkey(ctx, line, oldntfs, k);
    // In a log without a "[devscan]" section no header separates the keys from the module's data.
    // Reading stops as soon as the device, range and position are known.
    if (!mainisdevscan && !k.devtext.empty() && k.range && k.state) break;
  }
  if (!mainisdevscan) line[0] = 0;
  setrange(ctx, k, oldntfs);
  // Without a valid scan_lbps the sector size is taken from the device text; the position is
  // converted from this size.
  const int64_t logbps = k.lbps ? k.lbps : int64_t(_devinit_bpsfromstring(k.devtext.c_str()));
  bool restarted = false;
  if (!setposition(ctx, k, logbps, oldntfs)) {
    // Tells a refused position from a missing one: only the first marks the log as changed further
    // down.
    restarted = k.state;  // a position no scan can continue from
    if (!k.state) ctx->scanflags = oldntfs ? 0 : kScanFlagLinear;
    devscan_updatedeviceparams(ctx);
    devscan_startposition(ctx);
  }
  devscan_freebuffers(ctx);
  ctx->jumped = 1;
  devscan_updatetotalread(ctx);
  // Depends on the range, position and read count set above, so it has to follow them.
  ctx->set = !devscan_scancompleted(ctx);
  // Autosave: the next point after the read count, the step divided as the log asks.
  if (ctx->autosave_step == 0 || ctx->autosave_path[0] == 0) {
    ctx->autosave_step = 0;
  } else if (ctx->autosave_base > uint64_t(std::max<int64_t>(ctx->readsectors, 0))) {
    // The stored save point still lies ahead of what was read, so it is kept.
    ctx->autosave_next = ctx->autosave_base;
  } else {
    // With step 1000, divisor 4 and 5000 sectors read, the step becomes 250 and the next save is
    // due at 5250. The step does not fall below 1, so the next point lies ahead.
    if (ctx->autosave_div > 0) ctx->autosave_step = std::max<uint64_t>(ctx->autosave_step / ctx->autosave_div, 1);
    ctx->autosave_base = uint64_t(std::max<int64_t>(ctx->readsectors, 0));
    ctx->autosave_next = ctx->autosave_base + ctx->autosave_step;
  }
  // Paths from a file are proposals until the user confirms them.
  ctx->autosave_proposed = ctx->autosave_step != 0;
  if (!mainisdevscan) {
    // The main section is also a module's section here, so reading goes back to the start of the
    // log to let devscan_loadmodules meet its header again.
    reader.loadreset(line);
    reader.loadgetnextstrex(line, true);
  }
  const bool raidcalc = dev_israidscan(dev);
  // Remembered before the raw module may be added below, so that the mask can leave out one that
  // was created here and not asked for by the log.
  bool hadraw = devscan_getmodule(ctx, kScanModuleRaw) != nullptr;
  if (!raidcalc && k.mask != kScanMaskRaid && !hadraw) devscan_createmodule(ctx, kScanModuleRaw);
  ctx->saved = 1;
  devscan_loadmodules(ctx, line);
  uint32_t mask = k.modules ? k.mask : 0;
  // A missing or empty mask is rebuilt from the modules that were actually loaded, one bit for
  // each kind.
  if (mask == 0) {
    for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
      if (tdevscan_module* m = ctx->modules[i])
        if (m->kind != kScanModuleRaw || hadraw) mask |= 1u << m->kind;
  }
  ctx->scan_modules = mask;
  if (k.states)
    for (uint32_t i = 0; i < kModStatesSaved; i++) ctx->module_states[i] = k.statew[i];
  int32_t versions = 0;
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
    if (tdevscan_module* m = ctx->modules[i]) devscanmodule_logtrack_updateonload(m, versions);
  // Columns -10 to 10 are accepted. A value of -3 means column 3 descending; for column 0, which
  // has no sign, the direction comes from volsortdesc.
  if (k.sortcol && k.volsortcol > -kSortColumns && k.volsortcol < kSortColumns) {
    ctx->volsortcol = int32_t(k.volsortcol < 0 ? -k.volsortcol : k.volsortcol);
    ctx->descending = k.volsortcol < 0 || (k.sortdesc && k.volsortdesc != 0);
  }
  devscan_updatemodules(ctx, false);
  for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
    if (tdevscan_module* m = ctx->modules[i])
      if (m->enabled) m->update_volumes_sync(true, ctx->statusrec);
  // The stored expanded groups after the modules made their groups (which expands the main one).
  if (k.expgrp)
    for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++)
      if (tdevscan_module* m = ctx->modules[i])
        if (m->kind >= 0 && m->kind < kScanModulesMax) m->expgrp = uint16_t(k.expw[m->kind]);
  ctx->displaycount = 0;
  devscan_importvolumeparams(ctx);
  // Focus: the module of the stored kind, when its row exists.
  ctx->modselected = -1;
  ctx->volselected = -1;
  ctx->focuspos = -1;
  if (k.modselected >= 0 && k.modselected < kScanModulesMax && k.volselected >= 0) {
    for (int32_t i = 0; i < ctx->module_count && i < kScanModulesMax; i++) {
      tdevscan_module* m = ctx->modules[i];
      // The row is checked against the window's row count, which is why the focus is restored
      // after the volumes were updated. The stored kind is turned back into the module's present
      // slot.
      if (m && m->kind == k.modselected && m->vols.hasarea() && k.volselected < m->vols.wincount) {
        ctx->modselected = int16_t(i);
        ctx->volselected = int32_t(k.volselected);
      }
    }
  }
  dlg_devscan_sort_volumes(ctx, true);

  // The track as loaded and the checks.
  devscan_logtrack& t = ctx->ltrack;
  // Whatever the steps above did to the track is dropped. If the log has no track lines it stays
  // zero, which is recognised below.
  t = devscan_logtrack{};
  ctx->ltracksign = 0;
  if (k.track) {
    t.version = version(k.lt[0], k.lt[1]);
    t.flags = uint32_t(k.lt[2]);
    t.writerversion = version(k.lt[3], k.lt[4]);
    t.build = uint32_t(k.lt[5]);
    t.valuescount = uint64_t(k.lt[6]);
    ctx->ltracksign = uint64_t(k.lt[7]);
  }
  if (k.trackorg) {
    t.orgversion = version(k.lo[0], k.lo[1]);
    t.orgbuild = uint32_t(k.lo[2]);
    t.orgmodules = uint32_t(k.lo[3]);
    t.orgscanflags = uint32_t(k.lo[4]);
    t.orgfirst = uint64_t(k.lo[5]);
    t.orglast = uint64_t(k.lo[6]);
    t.orgblock = uint64_t(k.lo[7]);
  }
  // The position the log was written with (what its check value covers), even when it was not
  // taken.
  const uint64_t wss = uint64_t(logbps > 0 ? logbps : ss);
  // Uses the numbers as read, with the log's own sector size, because the check value covers
  // bytes. Sector 1000 of 4096 bytes gives 4096000, the same as its converted form, 8000 of 512
  // bytes.
  t.orginc = k.state ? uint64_t(k.st[1]) * wss : uint64_t(ctx->inc) * uint64_t(ss);
  t.orgpos = k.state ? uint64_t(k.st[4]) * wss : uint64_t(ctx->sec) * uint64_t(ss);
  uint32_t pending = 0;
  bool older = versions == kTrackLoadOlder || versions == kTrackLoadNone;
  bool newer = versions == kTrackLoadNewer;
  const bool samedevice = device_is_str(dev, raidtext.empty() ? nullptr : raidtext.c_str(),
                                        k.devtext.empty() ? nullptr : k.devtext.c_str());
  if (!samedevice) pending |= kFlagDevice;
  // A track with nothing in it has nothing to compare, so the tests of the other branch are
  // skipped and the log is reported as older.
  if (ctx->ltracksign == 0 && t.valuescount == 0 && t.orgversion == 0 && t.orgbuild == 0 &&
      t.orgmodules == 0 && t.orgblock == 0) {
    pending |= kFlagNoTrack;
    older = true;
  } else {
    // A load sets these flags together with kFlagLoaded, and they are merged together. Finding one
    // of them without it means the track does not have the form this code writes.
    if (!(t.flags & kFlagLoaded) &&
        (t.flags & (kFlagDevice | kFlagNewer | kFlagOlder | kFlagBuild)))
      pending |= kFlagChanged;
    // The scan may have been narrowed but not widened: an added module, an earlier start or a
    // later end counts as a change, and so does another block size or other scan flags. A track
    // with kFlagRestarted is exempt.
    if (!(t.flags & kFlagRestarted) &&
        ((ctx->scan_modules & ~t.orgmodules) ||
         uint64_t(ctx->rangestartbyte) < t.orgfirst || uint64_t(ctx->rangeendbyte) > t.orglast ||
         uint64_t(ctx->block) * uint64_t(ss) != t.orgblock || ctx->scanflags != t.orgscanflags))
      pending |= kFlagChanged;
    // Compares the elements the modules really loaded with the number recorded when the log was
    // written.
    if (uint64_t(elementsum(ctx)) != t.valuescount) pending |= kFlagCount;
    if (t.writerversion < kLogTrackVersion) pending |= kFlagOlder;
    if (t.writerversion > kLogTrackVersion) pending |= kFlagNewer;
  }
  if (restarted) pending |= kFlagChanged;
  // The findings stay out of t.flags for now. devscan_updatelogtrack must first compute the check
  // value over the unchanged track and merges them afterwards.
  ctx->ltrackpending |= pending | kFlagLoaded;
  ctx->blockcountmem = UINT32_MAX;
  // Flags stored in the log count as well, so a mismatch found in an earlier load is still
  // reported after the log was saved again.
  const uint32_t all = t.flags | ctx->ltrackpending;
  report.anotherdevice = !samedevice;
  report.incorrect = (all & (kFlagCount | kFlagChanged)) != 0;
  report.older = older || (all & (kFlagNoTrack | kFlagOlder));
  // Older takes precedence, so the report does not say both.
  report.newer = !report.older && (newer || (all & kFlagNewer));
  report.logsectorsize = logbps > 0 && logbps != ss ? uint32_t(logbps) : 0;
  return true;
}

}  // namespace

bool devscan_loadmodules(devscan_info* ctx, char* line) {
  // Reads the module sections from the reader's present place to the end of the log, or until the
  // module table is full. On return the result tells whether a section was given to a module.
  if (!ctx || !ctx->reader || !line) return false;
  TTextFileEx* reader = ctx->reader;
  const bool raidcalc = dev_israidscan(ctx->dev);
  bool any = false;
  // The line passed in may already be a header; it is then examined before another line is read.
  bool examine = line[0] == '[';
  uint32_t met = 0;  // kinds whose section was read: a second section of a kind is skipped
  std::string header;
  while (ctx->module_count < kScanModulesMax) {
    if (!examine && !reader->loadgetnextstrex(line, true)) break;
    examine = false;
    if (line[0] != '[') continue;
    const int32_t kind = devscan_sectionkind(line);
    // A RAID calculation takes only RAID sections, and other scans skip them.
    if (kind < 0 || kind >= kScanModulesMax || (met & (1u << kind)) ||
        (raidcalc ? kind != kScanModuleRaid : kind == kScanModuleRaid))
      continue;
    // The raw section goes to the raw module the load made; every other kind gets a new one.
    tdevscan_module* m = devscan_getmodule(ctx, kind);
    const bool existing = m != nullptr;
    if (kind == kScanModuleRaw ? !existing : existing) continue;
    if (!m) m = devscan_createmodule(ctx, kind);
    if (!m) continue;
    any = true;
    // Marked before the outcome of the load is known, so a kind whose section failed is not tried
    // again with a later one.
    met |= 1u << kind;
    header.assign(line);
    if (m->load(reader, line)) {
      // The line that ended the section is examined next, unless the module read nothing.
      examine = line[0] == '[' && header != line;
    } else if (!existing) {
      // Only a module created for this section is given up; the raw module stays even when its
      // section could not be read.
      devscan_freemodule(m);
    }
  }
  return any;
}

bool devscan_load(device* dev, char* line, TTextFileEx& reader, devscan_loadreport& report) {
  report = devscan_loadreport{};
  if (!dev || !line) return false;
  // The main section, and the first "[RAID]" section before it.
  std::string raidtext;
  bool haveraid = false, raidcalc = false;
  int32_t raidmembers = 0;
  // If the current line is not already a main section, the search starts again at the top, which
  // also picks up a "[RAID]" section on the way.
  if (!ismainsection(line)) {
    reader.loadreset(line);
    bool examine = false;
    for (;;) {
      // The log ended without a main section. The device still has its old context, as nothing has
      // been touched yet.
      if (!examine && !reader.loadgetnextstrex(line, true)) return false;
      examine = false;
      if (line[0] != '[') continue;
      if (ismainsection(line)) break;
      if (!haveraid && after(line, kRaidHeader)) {
        haveraid = true;
        if (!raidsection(reader, line, raidtext, raidcalc, raidmembers)) return false;
        // Reading the RAID section may stop on the next header, which can be the main one, so that
        // line is examined without reading on.
        examine = line[0] == '[';
      }
    }
  }
  // A RAID calculation log loads only on a RAID calculation device with as many members.
  const bool calcdevice = dev_israidscan(dev);
  // A plain device refuses a calculation log, because calclog is true and calcdevice false. A
  // calculation device with 4 members refuses a log with 3, because calclog then turns false.
  const bool calclog =
      raidcalc && (!calcdevice || int32_t(dev->params.raid.members.size()) == raidmembers);
  if (calclog != calcdevice) return false;
  const bool oldntfs = std::strcmp(line, "[ntfsscan]") == 0;
  const bool mainisdevscan = after(line, kMainHeader) != nullptr;

  // The new context is built aside; the old one goes only when the log was read.
  devscan_info* old = dev->devscan.release();
  bool ok = false;
  try {
    ok = devscan_prepare_device(dev, 0);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  devscan_info* ctx = ok ? dev->devscan.get() : nullptr;
  if (ctx) {
    if (old) {
      // Handed over before loading, because loadinto already passes statusrec to the volume
      // updates.
      ctx->progress = old->progress;
      ctx->statusrec = old->statusrec;
      ctx->extended = old->extended;
      ctx->mayapply = old->mayapply;
    }
    ctx->reader = &reader;
    try {
      ok = loadinto(ctx, dev, line, reader, oldntfs, mainisdevscan, raidtext, report);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    // The reader is the caller's and is only lent for the load; a pointer left here could outlive
    // it.
    ctx->reader = nullptr;
  }
  if (!ok) {
    // The partly filled context goes first, then the old one takes its place, so a failed load
    // leaves the device with the scan it had. The report is cleared because it may have been
    // filled in part.
    dev->devscan.reset();
    if (old) dev->devscan.attach(old, devscan_freeinfo);
    report = devscan_loadreport{};
    return false;
  }
  if (old) {
    devscan_window* window = old->window;
    // The window and the progress records are taken off the old context before it is freed, as
    // they live on with the new one. The window is told of the new context only when that one is
    // fully loaded.
    old->window = nullptr;
    old->progress = old->statusrec = nullptr;
    devscan_freeinfo(old);
    if (window) {
      ctx->window = window;
      window->setdevscaninfo(ctx);
    }
  }
  ctx->uiupdate = true;
  return true;
}

bool devscan_loadtext(device* dev, const char* text, size_t length, devscan_loadreport& report) {
  report = devscan_loadreport{};
  if (!dev || !text || length == 0) return false;
  // Lines over the limit are blanked whole, so no part of one is read as a line of its own.
  std::string copy;
  copy.reserve(length);
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && text[end] != '\n' && text[end] != '\r') end++;
    // A line over the limit is left out but its line break is still added, so it becomes an empty
    // line.
    if (end - start <= size_t(kScanLogLineMax)) copy.append(text + start, end - start);
    // Skips a whole run of line ends, so "a", CR, LF, CR, LF, "b" becomes two lines, each ended by
    // one LF.
    size_t next = end;
    while (next < length && (text[next] == '\n' || text[next] == '\r')) next++;
    copy.push_back('\n');
    start = next;
  }
  TTextFileEx reader;
  reader.loadinitEx(false, -1, copy.data(), copy.size(), kScanLogLineMax, '[', 0);
  std::vector<char> line(kScanLogLineMax + 1, 0);
  // devscan_load expects the first line to be read already, because it tests it for a main
  // section.
  reader.loadgetnextstrex(line.data(), true);
  const bool ok = devscan_load(dev, line.data(), reader, report);
  reader.loaddone();
  return ok;
}

int32_t devscan_loadfile(device* dev, const char16_t* path, devscan_loadreport& report) {
  // Returns 0 when loaded, 1654 when the file cannot be opened or is not a regular file, and 1653
  // when it is empty, too large, unreadable or not a log this device accepts.
  report = devscan_loadreport{};
  constexpr int32_t kCouldNotOpen = 1654, kErrorReading = 1653;
  const std::string p = utf8of(path);
  if (p.empty()) return kCouldNotOpen;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kCouldNotOpen;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kCouldNotOpen;
  }
  // The size decides how much memory is reserved, so the limit is checked before the allocation.
  if (st.st_size <= 0 || st.st_size > kLogFileMax) {
    ::close(fd);
    return kErrorReading;
  }
  std::string text;
  try {
    text.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return kErrorReading;
  }
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    // A read broken off by a signal is repeated. An error or an early end stops the loop, and the
    // part read so far is still parsed.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got == 0) return kErrorReading;
  return devscan_loadtext(dev, text.data(), got, report) ? 0 : kErrorReading;
}

int32_t devscan_savefile(devscan_info* ctx, const char16_t* path, bool compatible) {
  if (!ctx) return 1651;
  // devscan_writelogfile provides the descriptor and calls back to have the log written to it; its
  // result is passed on.
  return devscan_writelogfile(ctx, path,
                              [ctx, compatible](int fd) { return devscan_store(ctx, compatible, fd); });
}

void devscan_log_install() {
  // The scan loop reaches the log through these hooks, so they must be installed before a scan can
  // store one. Logs stored this way use the full form, not the compatible one.
  devscan_loop_hooks().store = [](devscan_info* ctx, int fd) {
    return devscan_store(ctx, false, fd);
  };
  devscan_loop_hooks().updatelogtrack = devscan_updatelogtrack;
}

}  // namespace vorn
