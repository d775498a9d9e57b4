// The found-volume list's columns, cell texts and bar lengths.
#include "scan/devscan_vollist.h"

#include <algorithm>

#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"

namespace vorn {
namespace {

using i128 = __int128;

constexpr uint16_t kStrVolumeList = 1924, kStrFiles = 1993, kStrColumnList = 1378,
                   kStrConfigurations = 3097, kStrStripe = 3093, kStrLoading = 2596,
                   kStrCalculating = 2595;
// headertext tests these as a closed range: commands 1026 to 1030 count as work on the focused
// module.
constexpr uint32_t kCmdLoadFragments = 1026, kCmdModuleLast = 1030;

// Item k of a list string.
std::u16string item(uint16_t id, int k) {
  // The wanted text ends at a tab or at the terminator; a null result gives an empty string.
  uint8_t isw = 0;
  const char16_t* s = _dlgliststrW(TListStr::id(id), k, &isw);
  std::u16string r;
  for (; s && *s && *s != u'\t'; ++s) r.push_back(*s);
  return r;
}

// Appends text to buf at n (cap characters at most); the new length.
int32_t append(char16_t* buf, int32_t n, int32_t cap, const std::u16string& text) {
  // Text that does not fit is cut at cap. The terminator goes to buf[n] with n up to cap, so the
  // buffer needs cap + 1 characters.
  for (char16_t c : text) {
    if (n >= cap) break;
    buf[n++] = c;
  }
  buf[n] = 0;
  return n;
}

int32_t format(char16_t* buf, int32_t cap, const char16_t* fmt, const FmtArgs& a) {
  return FormatStrW(buf, fmt, &a, cap);
}

// Floor sector and non-negative remainder.
void splitpos(i128 pos, int64_t ss, int64_t& sector, int64_t& rem) {
  // Division truncates toward zero, so a negative position needs correcting: -1 with 512-byte
  // sectors gives sector 0, remainder -1, which becomes sector -1, remainder 511.
  i128 s = pos / ss, r = pos % ss;
  if (r < 0) {
    r += ss;
    s--;
  }
  sector = int64_t(s);
  rem = int64_t(r);
}

// A position inside a sector shows both parts: sector 100 with remainder 5 gives 100, then "::5";
// a remainder of 0 shows the sector alone.
int32_t position(char16_t* buf, int32_t cap, int64_t sector, int64_t rem) {
  FmtArgs a;
  a.I(sector);
  if (rem == 0) return format(buf, cap, u"%~I", a);
  a.l(uint32_t(rem));
  return format(buf, cap, u"%~I::%u", a);
}

bool raidmodulerow(const devscan_info* ctx, const tdevscan_module* m) {
  return m && m->kind == kScanModuleRaid && ctx->dev && dev_israid(ctx->dev);
}

// The header row's text: title, caption, count and, while the module is busy, its state.
int32_t headertext(devscan_info* ctx, tdevscan_module* m, const foundvolume& h, char16_t* buf,
                   int32_t cap) {
  if (h.caption.isNil()) return 0;
  int32_t n = 0;
  if (m) {
    char16_t title[kModCaptionMax + 1] = {};
    m->GetTitle(title, kModCaptionMax);
    n = append(buf, n, cap, title);
    n = append(buf, n, cap, u" - ");
  }
  n = append(buf, n, cap, DlgTextW(h.caption));
  FmtArgs a;
  a.l(vollist_groupcount(m, h.state));
  char16_t count[32];
  format(count, 31, u" (%l)", a);
  n = append(buf, n, cap, count);
  // The state text is left out unless more than 10 characters remain.
  if (!m || cap - n <= 10) return n;
  // Read once, so that the busy test and the choice of wording below work from the same command
  // even if it changes meanwhile.
  const uint32_t cmd = ctx->modcmd.load();
  const bool pending = m->taskpending.load();
  int16_t focusmod = ctx->modselected;
  const bool focused = focusmod >= 0 && focusmod < ctx->module_count && ctx->modules[focusmod] == m;
  // Busy means a task is pending, fragments are being loaded for a module that has view modes, or
  // a module command runs while this module is the selected one.
  const bool busy = pending || (cmd == kCmdLoadFragments && m->fsviewmodes) ||
                    (cmd >= kCmdLoadFragments && cmd <= kCmdModuleLast && focused);
  if (!busy) return n;
  n = append(buf, n, cap, u" - ");
  const bool loading = m->taskfirst.load() || cmd == kCmdLoadFragments;
  n = append(buf, n, cap, loadstrW(loading ? kStrLoading : kStrCalculating));
  const int32_t progress = m->progress.load();
  // A progress of -1 means there is no figure to show.
  if (pending && progress != -1) {
    FmtArgs p;
    p.l(progress);
    char16_t pct[32];
    format(pct, 31, u" %l%%", p);
    n = append(buf, n, cap, pct);
  }
  if (cap - n > 3) {
    if (!pending) {
      n = append(buf, n, cap, u"...");
    } else {
      const int32_t step = m->activity.load();
      // Steps 0 to 4 blank dot 0, 1, 2, 1, 0, so the gap runs forth and back; for a step outside
      // that range the three dots stay whole.
      const int32_t blank = step >= 0 && step <= 2 ? step : 4 - step;
      char16_t mark[4] = u"...";
      if (blank >= 0 && blank < 3) mark[blank] = u' ';
      n = append(buf, n, cap, mark);
    }
  }
  return n;
}

}  // namespace

// The short view lacks kinds 5 and 7, so its screen columns 0 to 6 show kinds 0, 1, 2, 3, 4, 6 and
// 8.
int32_t vollist_colscreentosort(bool detailed, int32_t s) {
  if (detailed || s < 5) return s;
  return s == 5 ? 6 : s + 2;
}

// In the short view the start, kind 6, stands at screen column 5; kinds 0 to 4 have the same
// number on both sides.
int32_t vollist_colsorttoscreen(bool detailed, int32_t k) { return k == 6 && !detailed ? 5 : k; }

// The order of the add calls is the screen order and must agree with vollist_colscreentosort,
// which derives a kind from the position alone.
std::vector<vollist_column> vollist_columns(const devscan_info* ctx, bool detailed, bool expert) {
  const bool raid = devscan_israidcalc(ctx);
  std::vector<vollist_column> c;
  auto add = [&](int32_t kind, std::u16string title, std::u16string sample, int32_t pixels,
                 bool right) { c.push_back({kind, std::move(title), std::move(sample), pixels, right}); };
  add(0, raid ? loadstrW(kStrConfigurations) : item(kStrVolumeList, 0), u" WWWW 8888 ", 17, false);
  add(1, raid ? loadstrW(kStrStripe) : item(kStrVolumeList, 7), u" 888888 888 ", 0, true);
  add(2, loadstrW(kStrFiles), raid ? u" 8 " : u" 888888888 ", 0, true);
  add(3, u"%", u"", 64, true);
  add(4, item(kStrVolumeList, 6), u" 8888888 ", 0, true);
  // Wide enough for both check-up figures ("100%/100%").
  if (detailed) add(5, u"%", u" 888%/888% ", 0, true);
  // " 888 " x 3.5 and x 4 (RAID: x 2 and " 8 ").
  add(6, item(kStrVolumeList, 5), raid ? u" 888  888 " : u" 888  888  888  88", 0, true);
  if (detailed) add(7, item(kStrColumnList, 6), raid ? u" 8 " : u" 888  888  888  888 ", 0, true);
  // Kinds from 8 up are numbered in sequence, and vollist_gettext hands them to the module's
  // GetText, so inserting a column here shifts the numbers the module receives.
  int32_t kind = 8;
  add(kind++, raid ? item(kStrColumnList, 2) : item(kStrColumnList, 4), u" 888  888  888  888  888 ",
      0, false);
  if (detailed && !raid) {
    add(kind++, item(kStrColumnList, 2), u"WWWClusterW ", 0, false);
    if (expert) {
      add(kind++, item(kStrVolumeList, 2), u" 88888888888 ", 0, true);
      add(kind++, item(kStrVolumeList, 3), u" 888888 ", 0, true);
    }
  }
  return c;
}

// Clears *module first and sets it only on success, so a nil result comes with a nil module. The
// record returned is the one in the module's area, not a copy, so writes through it persist.
foundvolume* vollist_row(devscan_info* ctx, int32_t entry, tdevscan_module** module) {
  if (module) *module = nullptr;
  if (!ctx || entry < 0 || entry >= ctx->displaycount || size_t(entry) >= ctx->display.size())
    return nullptr;
  const devscan_displayentry& e = ctx->display[size_t(entry)];
  if (e.module < 0 || e.module >= ctx->module_count) return nullptr;
  tdevscan_module* m = ctx->modules[e.module];
  if (!m || !m->vols.hasarea()) return nullptr;
  if (e.row < -kGroupHeaders || e.row >= m->vols.wincount) return nullptr;
  // The area holds the group headers before the volumes: row -kGroupHeaders is record 0 and row 0
  // is record kGroupHeaders.
  const size_t at = size_t(e.row + kGroupHeaders);
  if (at >= m->vols.area.size()) return nullptr;
  if (module) *module = m;
  return &m->vols.area[at];
}

int32_t vollist_groupcount(const tdevscan_module* m, int32_t group) {
  if (!m || !m->vols.hasarea()) return 0;
  int32_t n = 0;
  // Bounded by the records really present; an area shorter than its headers gives a negative bound
  // and a count of 0.
  const int32_t rows = std::min<int32_t>(m->vols.wincount, int32_t(m->vols.area.size()) - kGroupHeaders);
  for (int32_t i = 0; i < rows; i++) n += m->vols.area[size_t(kGroupHeaders + i)].state == group;
  return n;
}

int32_t vollist_gettext(devscan_info* ctx, int32_t entry, int32_t kind, char16_t* buf,
                        int32_t cap) {
  // A cap of 0 is accepted and still writes the terminator, so the buffer must have at least one
  // character.
  if (!buf || cap < 0) return 0;
  buf[0] = 0;
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, entry, &m);
  if (!r) return 0;
  // Indexing display directly is valid only because vollist_row has already checked entry.
  const int32_t row = ctx->display[size_t(entry)].row;
  if (r->header == kRowGroupHeader || row < 0)
    return kind == 0 ? headertext(ctx, m, *r, buf, cap) : 0;
  const int64_t ss = ctx->sectorsize ? int64_t(ctx->sectorsize) : 512;
  FmtArgs a;
  switch (kind) {
    case 0: return m->GetVTitle(row, buf, true, cap);
    case 1: {
      const int64_t size = r->minsize();
      if (size == 0) return 0;
      // On a RAID device the RAID module's size is shown in K if it divides evenly: 65536 gives
      // "64K", while 1536 stays 1536.
      if (raidmodulerow(ctx, m)) {
        if (size % 1024 == 0) {
          a.I(size / 1024);
          return format(buf, cap, u"%IK", a);
        }
        a.I(size);
        return format(buf, cap, u"%I", a);
      }
      a.I(size);
      return format(buf, cap, u"%IV", a);
    }
    case 2:
    case 4: {
      const int64_t v = kind == 2 ? r->filescount() : r->checkcount();
      if (v == 0) return 0;
      a.I(v);
      return format(buf, cap, u"%I", a);
    }
    case 3:
      if (r->permille[kPermFiles] == kPermilleUnknown) return 0;
      // Truncates, so 999 per mille shows 99% and 100% appears only from 1000 on.
      a.l(int32_t(r->permille[kPermFiles]) * 100 / 1000);
      return format(buf, cap, u"%l%%", a);
    case 5: {
      if (r->permille[kPermCheckPresence] == kPermilleUnknown) return 0;
      const int32_t x = int32_t(r->permille[kPermCheck]) * 100 / 1000;
      const int32_t y = int32_t(r->permille[kPermCheck2]) * 100 / 1000;
      a.l(x);
      // The second figure is dropped when it is unknown or shows the same percentage: 505 and 509
      // give "50%", 505 and 519 give "50%/51%".
      if (y == x || r->permille[kPermCheck2] == kPermilleUnknown) return format(buf, cap, u"%l%%", a);
      a.l(y);
      return format(buf, cap, u"%l%%/%l%%", a);
    }
    case 6: {
      if (r->start() == -1) return 0;
      int64_t sector, rem;
      splitpos(r->start(), ss, sector, rem);
      return position(buf, cap, sector, rem);
    }
    case 7: {
      if (r->minsize() == 0 || r->start() == -1 || raidmodulerow(ctx, m)) return 0;
      // Summed in 128 bits because start plus size may exceed 64 bits.
      const i128 end = i128(r->start()) + r->minsize();
      int64_t sector, rem;
      splitpos(end, ss, sector, rem);
      // The end is exclusive, the cell shows the last byte or sector. From 0 with 512-byte
      // sectors, 1024 bytes end at sector 1, and 1000 bytes end at 1::487.
      return rem == 0 ? position(buf, cap, sector - 1, 0) : position(buf, cap, sector, rem - 1);
    }
    default: return m->GetText(*r, kind, buf, cap);
  }
}

void perc_to_points(int32_t w, int32_t v, int32_t c, int32_t& p1, int32_t& p2) {
  if (v >= 1000) {
    p1 = w;
  } else if (v < 1) {
    p1 = 0;
  } else {
    p1 = int32_t(int64_t(w) * v / 1000);
    // A value below 1000 leaves at least 3 points free, so the bar does not look full: w 100 and v
    // 999 give 97, not 99.
    p1 = std::min(p1, w - 3);
    // A small value stays visible with 3 points, or 6 when an inner part has to share them: w 100,
    // v 10, c 500 gives p1 6 and p2 3.
    p1 = std::max(p1, c >= 1 && c <= 999 ? 6 : 3);
  }
  if (c >= 1000) {
    p2 = p1;
  } else if (c < 1) {
    p2 = 0;
  } else {
    // The inner length is a share of the outer value: w 100, v 500, c 500 gives p1 50 and p2 25.
    // The product is taken in 64 bits, as w times a million can overflow 32.
    p2 = int32_t(int64_t(w) * v * c / 1000000);
    if (v >= 1) p2 = std::max(p2, 3);
    p2 = std::max(std::min(p2, p1 - 3), 0);  // never negative when the outer bar is short
  }
}

int32_t vollist_icon(devscan_info* ctx, int32_t entry) {
  tdevscan_module* m = nullptr;
  foundvolume* r = vollist_row(ctx, entry, &m);
  if (!r) return 0;
  const int32_t row = ctx->display[size_t(entry)].row;
  if (row < 0) {
    if (vollist_groupcount(m, r->state) == 0) return kIconGroupEmpty;
    // expgrp holds one bit per result group, set while the group is expanded.
    return (m->expgrp >> r->state) & 1 ? kIconGroupExpanded : kIconGroupCollapsed;
  }
  if (m->kind == kScanModuleRaw) return r->filescount() != 0 ? kIconRawFound : kIconRawNone;
  return kIconVolume;
}

}  // namespace vorn
