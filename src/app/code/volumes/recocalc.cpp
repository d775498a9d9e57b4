// The size calculation of a recovery: a quick estimate over the in-memory directory tree, then
// the count of the files, directories and bytes the recovery would process, through the same
// find API and filters but without reading data; its summary box; and the engine side of the
// recovery dialog.
#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "volumes/recocalc.h"
#include "volumes/recoui.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvoldrman.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Counts what a recovery would process and shows the totals. CalcFiles resets the shared recoctx
// and calls CalcFilesSys, which answers at once for a single file or runs CalcFiles_threadfunc
// under the device lock. That function first estimates over the loaded tree (CalcTreeFId,
// CalcTreeItems), then counts through finds (_SysCalcSize), both adding to ctx.totals. The current
// find, relative path and depth live in the context too, so each recursion level must put them
// back. _GetRecoveryParamsEx is separate: it carries settings into the recovery dialog and back.
constexpr uint16_t kStrAbnormal = 2900, kStrUserAborted = 2901;
constexpr uint16_t kStrTotalDirs = 2902, kStrTotalFiles = 2903, kStrTotalVolume = 2904;
constexpr int32_t kWidthCount = 20;
constexpr int32_t kStyleWarning = 1, kStyleInfo = 4;
constexpr int32_t kShowDelay = 1;
constexpr uint32_t kAttrDirectory = 0x10;
// The estimate checks for a break every this many steps.
constexpr int32_t kEstimateBreakSteps = 4096;
constexpr int32_t kFullyMarked = 1, kPartlyMarked = 2;

// Dereferences without a check, so callers must know that ctx.params is set; the estimate tests it
// first.
rcvparams& P(recoctx& ctx) { return *ctx.params; }

// An item can be a directory by its attribute even though its FId is not one, so both are tested.
bool isdiritem(FId id, const finddata& fd) { return id.isdir() || (fd.attributes & kAttrDirectory); }

std::u16string fmt(const char16_t* format, const FmtArgs& a) {
  char16_t buf[96];
  FormatStrW(buf, format, &a, 95);
  return buf;
}

// One step of the estimate; true when a pending break ends it.
bool estimatestep(recoctx& ctx) {
  // Asking for a break on every entry would slow a walk that only touches memory; the counter
  // lives in ctx, so it runs on across directories.
  if (++ctx.eststep < kEstimateBreakSteps) return false;
  ctx.eststep = 0;
  return recover_getbreak(ctx, false);
}

void countfile(recoctx& ctx) {
  // The size goes through recov_fvalidsize before it is added, as in settotalstofile, so both ways
  // of counting treat it alike.
  ctx.totals.volume += recov_fvalidsize(ctx.item.size);
  ctx.totals.files++;
}

bool CalcTreeItems(recoctx& ctx, int32_t dir, uint32_t dirflags, uint32_t mask, int32_t depth);

// The estimate of one item below a directory of the tree.
bool CalcTreeFId(FId id, recoctx& ctx) {
  if (estimatestep(ctx)) return true;
  TVolDRManager& m = *ctx.manager;
  uint32_t mask = ctx.params ? P(ctx).rmask : 0;
  if (!id.isdir()) {
    if (!(mask & kRmMarkedOnly) || m.GetFileMarkedByFId(id) >= 1) ctx.totals.estentries++;
    return true;
  }
  // For a panel's files only the files listed count; directories among them are not entered.
  if (ctx.params && P(ctx).source == kSrcPanelFiles) return true;
  int32_t state = 0;
  const uint32_t flags = m.dirflagsex(id.dir, state);
  if (mask & kRmMarkedOnly) {
    // Below a fully marked directory everything counts, so the marked-only test is dropped; a
    // partly marked one keeps it for its items, and an unmarked one adds nothing.
    if (state == kFullyMarked) mask &= ~kRmMarkedOnly;
    else if (state != kPartlyMarked) return true;
  }
  // A directory not loaded, nesting too deep or a break makes the walk fail. Both counts then
  // return to zero, so that a partial figure is not taken for an estimate.
  if (!CalcTreeItems(ctx, id.dir, flags, mask, 0)) {
    ctx.totals.estentries = ctx.totals.estdirs = 0;
    return false;
  }
  return true;
}

// The walk of one directory over the in-memory tree only.
bool CalcTreeItems(recoctx& ctx, int32_t dir, uint32_t dirflags, uint32_t mask, int32_t depth) {
  // False means that no estimate can be given and is passed up through all levels; an empty or
  // unmarked directory is a normal true.
  TVolDRManager& m = *ctx.manager;
  if (dir < 0 || size_t(dir) >= m.dparams.size() || depth > maxrecoverdepth) return false;
  const uint32_t status = m.dparams[size_t(dir)].status;
  if ((mask & kRmMarkedOnly) && !(status & (kDirMarked | kDirPartMarked))) return true;
  if (status & kDirNotLoaded) return false;  // the estimate is impossible
  ctx.totals.estdirs++;
  enumdirrec e;
  if (!m.enumdirfilesfirst(dir, true, e)) return true;
  // mask is this call's own copy, so lifting the marked-only test affects this directory and those
  // below it, not its siblings.
  if ((mask & kRmMarkedOnly) && (status & kDirMarked)) mask &= ~kRmMarkedOnly;
  const int32_t markstate = (mask & kRmMarkedOnly) && (status & kDirPartMarked) ? kPartlyMarked : 0;
  const bool alldirs = !ctx.params || P(ctx).alldirs;
  do {
    if (estimatestep(ctx)) return false;
    FId id;
    m.enumdirgetfid(e, id);
    bool skip = false;
    uint32_t flagsex = 0;
    // Uses the record filter with the state of the parent directory, so the estimate leaves out
    // classes that are not selected.
    if (!m.rcvparams_frecmatchrmask(id, markstate, dirflags, alldirs, false, skip, flagsex, mask) || skip)
      continue;
    if (id.isdir()) {
      int32_t state = 0;
      const uint32_t sub = m.dirflagsex(id.dir, state);
      if (!CalcTreeItems(ctx, id.dir, sub, mask, depth + 1)) return false;
    } else {
      ctx.totals.estentries++;
    }
  } while (m.enumdirfilesnext(e));
  return true;
}

bool CalcTreePreparedItem(recoctx& ctx) { return CalcTreeFId(P(ctx).startfid, ctx); }

// Appends the current item's name and '/' to the relative path; the old length is kept.
void recocalc_adddirname(recoctx& ctx, int32_t& oldlen) {
  oldlen = ctx.relpathlen;
  addsubname(ctx, nullptr, true);
  // The slash is added only when the name fitted; the old length lets the caller undo the step
  // either way.
  if (ctx.namefits) addslash(ctx);
}

void resetrelpathlen(recoctx& ctx, int32_t len) {
  // Clamping means the path can only be shortened, never extended over stale characters.
  len = std::clamp(len, 0, ctx.relpathlen);
  ctx.relpathlen = len;
  ctx.relpath[len] = 0;
}

// The count over the items of the current find, or the single current item without a find.
void _SysCalcSize(recoctx& ctx, const FId* single) {
  // With single set there is no find: ctx.item must already hold that item, and one pass is made.
  // Otherwise the loop takes over ctx.curfind, walks it to its end and closes it. h is kept in the
  // frame because nested calls replace ctx.curfind.
  TVolDRManager& m = *ctx.manager;
  rcvparams& p = P(ctx);
  findhandle* const h = single ? nullptr : ctx.curfind;
  if (!single && !h) return;
  for (;;) {
    const FId id = single ? *single : h->current;
    if (!(ctx.item.flags & kFxNotMarkable)) {
      if (isdiritem(id, ctx.item)) {
        // A directory is counted and entered only with subdirectories on and when addnewID accepts
        // it.
        if (p.withsubdirs && addnewID(ctx)) {
          ctx.totals.dirs++;
          int32_t oldlen = 0;
          recocalc_adddirname(ctx, oldlen);
          listfile(ctx, false);
          // The find of this level is recorded as the parent before findfirst starts the one
          // below, whose handle is then expected in ctx.curfind.
          ctx.parentfind = h;
          ctx.findfirst(ctx);
          recov_dirfindfailed(ctx, id);
          if (ctx.curfind) {
            ctx.depth++;
            _SysCalcSize(ctx, nullptr);
            ctx.depth--;
          }
          // The nested call closes its find and leaves curfind null, so this level's handle and
          // path length are put back before the next item.
          ctx.curfind = h;
          resetrelpathlen(ctx, oldlen);
        }
      } else {
        // Checked without reading (no drive data); a single item was checked by the caller.
        bool failed = false;
        FId fid;
        if (!h || m.FindFile2ObjectEx(p, h, &ctx.item, nullptr, fid, failed)) {
          countfile(ctx);
          listfile(ctx, true);
        }
      }
    }
    if (!h) {
      // The last argument is true for a single item, which has no later step to bring the display
      // up to date.
      if (!ctx.aborted) recov_addsizeshow(ctx, true);
      return;
    }
    if (!ctx.aborted) recov_addsizeshow(ctx, false);
    if (!_findnextfile(ctx, h)) break;
  }
  findclose(ctx, h);
  ctx.curfind = nullptr;
}

bool CalcSizePanelItem(FId id, recoctx& ctx) {
  if (id.isdir()) return true;
  TVolDRManager& m = *ctx.manager;
  // The filters are applied here because _SysCalcSize does not check a single item again; the
  // match also fills ctx.item, which it reads.
  if (m.FileFIdMatchEx(id, P(ctx), &ctx.item, true) && !(ctx.item.flags & kFxNotMarkable) &&
      !isdiritem(id, ctx.item))
    _SysCalcSize(ctx, &id);
  // False after an abort ends the panel walk.
  return !ctx.aborted;
}

// Counts a start item that is itself part of the result. A file is counted directly; for a
// directory the name becomes the head of the relative path before its contents are walked, and is
// removed afterwards.
void CalcSizePreparedItem(recoctx& ctx) {
  rcvparams& p = P(ctx);
  p.streamflags = 0;
  if (!ctx.manager->FileFId2Object(p.startfid, p.startdirparams, &p, nullptr, p.startobj,
                                   &ctx.item))
    return;
  if (recover_getbreak(ctx, false) || (ctx.item.flags & kFxNotMarkable)) return;
  if (!isdiritem(p.startfid, ctx.item)) {
    _SysCalcSize(ctx, &p.startfid);
    return;
  }
  int32_t oldlen = 0;
  recocalc_adddirname(ctx, oldlen);
  listfile(ctx, false);
  PreparedItem_FindFirst(ctx);
  recov_dirfindfailed(ctx, p.startfid);
  if (ctx.curfind) _SysCalcSize(ctx, nullptr);
  resetrelpathlen(ctx, oldlen);
}

void settotalstofile(recoctx& ctx, const rcvparams& p) {
  ctx.totals.volume = recov_fvalidsize(p.startrec.size);
  ctx.totals.files = 1;
  ctx.totals.dirs = 0;
  ctx.totals.known = 1;
}

}  // namespace

// True for a file or a focused item, where the start item itself is processed. A root or
// current-directory start is only a container, so its contents are walked without its name in the
// path.
bool _recov_isforprepareditem(const rcvparams& params) {
  return !params.startfid.isdir() || params.source == kSrcFocused;
}

void recocalc_onefile(recoctx& ctx, const rcvparams& params) {
  if (!params.startfid.isdir()) settotalstofile(ctx, params);
}

// arg is the recoctx, which must stay alive until the call returns. The estimate runs first and
// the exact count second, so a panel's items are walked twice.
int32_t CalcFiles_threadfunc(intptr_t arg) {
  recoctx& ctx = *reinterpret_cast<recoctx*>(arg);
  rcvparams& p = P(ctx);
  PPopStatusRec rec = ctx.progress ? *ctx.progress : nullptr;
  if (rec) popstatus_cancelenableex(rec, recovery_breakqueryfunc, arg, TextArg(), TextArg());
  ctx.totals.estentries = ctx.totals.estdirs = 0;
  ctx.eststep = 0;
  if (p.source == kSrcPanelFiles) {
    if (ctx.listpanel) {
      ctx.listpanel->ForPanelItems([&](FId id) { return CalcTreeFId(id, ctx); });
      if (!ctx.aborted)
        ctx.listpanel->ForPanelItems([&](FId id) { return CalcSizePanelItem(id, ctx); });
    }
  } else if (_recov_isforprepareditem(p)) {
    CalcTreePreparedItem(ctx);
    if (!ctx.aborted) CalcSizePreparedItem(ctx);
  } else {
    CalcTreeFId(p.startfid, ctx);
    if (!ctx.aborted) {
      PreparedItem_FindFirst(ctx);
      if (ctx.curfind) _SysCalcSize(ctx, nullptr);
    }
  }
  if (ctx.aborted) recover_getbreak(ctx, true);
  // Set after an abort as well: completed says that the function ran to its end, aborted that the
  // user stopped it, and the summary tells the two apart.
  ctx.completed = 1;
  return 1;
}

void ShowCalc(TWindow* owner, recoctx& ctx, int32_t style, uint16_t firstline) {
  std::vector<recosummaryline> lines;
  if (firstline) lines.push_back({u"", 0, DlgTextW(TextArg::id(firstline))});
  auto add = [&](uint16_t label, int32_t width, std::u16string value) {
    lines.push_back({label ? DlgTextW(TextArg::id(label)) : std::u16string(), width, std::move(value)});
  };
  if (ctx.params) recosummary_exclusions(lines, ctx.params->skipcounts, ctx.counters.openfailed);
  add(kStrTotalDirs, kWidthCount, fmt(u"%l", FmtArgs().l(ctx.totals.dirs)));
  add(kStrTotalFiles, kWidthCount, fmt(u"%l", FmtArgs().l(ctx.totals.files)));
  add(kStrTotalVolume, kWidthCount, fmt(u"%~I", FmtArgs().I(ctx.totals.volume)));
  // The same volume again in a second format, without a label so that it reads as a continuation
  // of the line above.
  add(0, kWidthCount, fmt(u"%IV", FmtArgs().I(ctx.totals.volume)));
  rui().summarybox(owner, style, lines);
}

void CalcFilesSys(TWindow* owner, recoctx& ctx) {
  rcvparams& p = P(ctx);
  // Without a resolved start item there is nothing to count; aborted keeps the totals from being
  // marked as known, and no box appears.
  if (!p.startready) {
    ctx.aborted = 1;
    return;
  }
  if (ctx.listnames) {
    if (!RecoveryPrepareList(owner, ctx)) {
      ctx.aborted = 1;
      return;
    }
  } else if (!p.startfid.isdir()) {
    // A single file needs no walk: its size is already in startrec, giving files 1 and dirs 0 at
    // once. When a list is wanted this shortcut is not taken, since the list is filled during the
    // walk.
    settotalstofile(ctx, p);
    ctx.completed = 1;
    ShowCalc(owner, ctx, kStyleInfo, 0);
    return;
  }
  TVolDRManager& m = *ctx.manager;
  ctx.progress = &m.popstatus;
  // A refusal leaves completed at 0, so the summary appears as a warning with the abnormal-end
  // line. Each successful start is paired with the call that ends it.
  if (m.OnProcessingTree(true)) {
    CallViaThreadLockingDevice(m.dev, CalcFiles_threadfunc, reinterpret_cast<intptr_t>(&ctx),
                               kShowDelay, TPopStatusVar::of(m.popstatus), 0);
    m.OnProcessingTree(false);
  }
  if (m.popstatus) PopStatusClear(m.popstatus);
  if (ctx.listnames) {
    // The results go into the list before it is closed.
    CalcSize_LogResults(ctx);
    recolist_close(ctx);
  }
  const bool warn = !ctx.completed || ctx.aborted;
  ShowCalc(owner, ctx, warn ? kStyleWarning : kStyleInfo,
           !ctx.completed ? kStrAbnormal : ctx.aborted ? kStrUserAborted : 0);
}

void CalcFiles(TWindow* owner, recoctx& ctx, bool withlist, rcvparams* dialogstate) {
  ctx.curfind = nullptr;
  ctx.sizecalc = 1;
  ctx.listnames = withlist ? 1 : 0;
  ctx.totals = recototals{};
  ctx.aborted = ctx.completed = 0;
  ctx.faileddirs.clear();
  ctx.faileddamaged.clear();
  recoctx_resetpaths(ctx);
  rcvparams* const saved = ctx.params;
  if (dialogstate) ctx.params = dialogstate;
  if (ctx.params) {
    ctx.params->unmarkexcluded = 0;  // a calculation never changes marks
    CalcFilesSys(owner, ctx);
    // Totals count as known only after a full run; a broken one leaves its partial numbers with
    // known at 0.
    ctx.totals.known = ctx.completed && !ctx.aborted ? 1 : 0;
  }
  ctx.params = saved;
  ctx.sizecalc = ctx.aborted = ctx.completed = ctx.listnames = 0;
  ctx.curfind = nullptr;
}

int32_t _GetRecoveryParamsEx(TWindow* owner, recoctx& ctx, char16_t* destdir) {
  if (!ctx.params) return 2;
  rcvparams& p = P(ctx);
  // The context's last settings are placed in the record first, so the dialog opens with them.
  p.splitsize = ctx.splitsize;
  p.restoreperms = ctx.restoreperms;
  p.restoreowner = ctx.restoreowner;
  const int32_t result = rui().recoverydlg(owner, ctx, destdir);
  // Settings are copied back for a confirmation and for the sector list command; with another
  // result the context and the device keep their old values. Without parameters the function
  // returns 2 and shows no dialog.
  if (result == 1 || result == kCmdSectorList) {
    ctx.splitsize = p.splitsize;
    ctx.restoreperms = p.restoreperms;
    ctx.restoreowner = p.restoreowner;
    // The choice for encrypted NTFS files becomes the device's setting for its next recovery.
    if (ctx.manager && ctx.manager->dev) ctx.manager->dev->efsmode = p.efsmode;
  }
  return result;
}

}  // namespace vorn
