// The recovery command: the context, the dialog loop, the device-locked worker run and the
// summary of what was recovered.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/device.h"
#include "foundation/dlgstr.h"
#include "foundation/procspawn.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/drvdata.h"
#include "volumes/recoctx.h"
#include "volumes/recofs.h"
#include "volumes/recoui.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvoldrman.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Recovery results shown in the summary box.
constexpr uint16_t kStrAbnormal = 2900, kStrUserAborted = 2901;
constexpr uint16_t kStrDirDamaged = 2929, kStrDirUnread = 2930;
constexpr uint16_t kStrIncompleteDirs = 2920, kStrDirsSkipped = 2921, kStrFilesSkipped = 2922,
                   kStrBadSkipped = 2923, kStrBadRecovered = 2924, kStrTotalFiles = 2925,
                   kStrTotalVolume = 2926, kStrLeftOut = 2931, kStrMarkedNotRecovered = 2942;
constexpr int32_t kResRecover = 1, kResSectorList = 1032;
constexpr int32_t kStyleWarning = 1, kStyleInfo = 4;
constexpr int32_t kWidthCount = 20, kWidthPair = 40;
constexpr int32_t kShowDelay = 1;
constexpr uint16_t kStrActionCaption = 3504;
constexpr uint16_t kStrNoRoom = 1769;
constexpr uint32_t kIconQuestion = 3;
// File systems with POSIX owners and modes.
constexpr uint32_t kFsExt = 5, kFsHfs = 6;

std::u16string fmt(const char16_t* format, const FmtArgs& args) {
  char16_t buf[128];
  FormatStrW(buf, format, &args, 127);
  return buf;
}

// "a" when a >= b, else "a + (b - a)".
std::u16string pairtext(int64_t a, int64_t b) {
  // For example, 5 and 5 give "5", while 3 and 5 give "3 + 2". Both numbers are narrowed to 32
  // bits for the format.
  if (a >= b) return fmt(u"%l", FmtArgs().l(int32_t(a)));
  return fmt(u"%l + %l", FmtArgs().l(int32_t(a)).l(int32_t(b - a)));
}

// The context's totals are reset first, so fields without a counterpart in the params, such as the
// estimates, don't keep old values.
void totals_from_params(recoctx& ctx) {
  const rcvtotals& t = ctx.params->totals;
  ctx.totals = recototals{};
  ctx.totals.volume = t.bytes;
  ctx.totals.files = int32_t(t.files);
  ctx.totals.dirs = int32_t(t.dirs);
  ctx.totals.known = t.valid;
}

// The way back: totals that changed while the dialog was open are kept in the caller's params.
void totals_to_params(recoctx& ctx) {
  rcvtotals& t = ctx.params->totals;
  t.bytes = ctx.totals.volume;
  t.files = ctx.totals.files;
  t.dirs = ctx.totals.dirs;
  t.valid = ctx.totals.known;
}

// When the size calculation's estimate exceeds the destination's free space, the user decides
// whether to go on (the disk-full event still handles what the estimate cannot see).
bool confirmspace(recoctx& ctx) {
  // Without a destination root or a known total there is nothing to compare, and a cluster list
  // run is not asked about space at all.
  if (ctx.clusterlist || ctx.destrootlen == 0 || !ctx.totals.known) return true;
  const int rootfd = recofs_openroot(ctx.destroot, ctx.destrootlen);
  const int64_t free = recofs_freebytes(rootfd);
  if (rootfd >= 0) ::close(rootfd);
  // A negative result means the free space is unknown, which does not hold the recovery up. A
  // total equal to the free space still passes; one byte more brings the question.
  if (free < 0 || ctx.totals.volume <= free) return true;
  FmtArgs a;
  a.I(ctx.totals.volume).I(free);
  // Any answer but Yes returns false, and RecoverData then shows its dialog again.
  return rui().messagebox(TextArg::id(kStrNoRoom), &a,
                          kMbYes | kMbNo | kMbDefNegative | kIconQuestion) ==
         kIdYes;
}

// The skip counts live in the caller's params and outlast the context, so both sets are cleared
// together; otherwise the summary would add up several passes.
void zerocounters(recoctx& ctx) {
  for (uint32_t& c : ctx.params->skipcounts) c = 0;
  ctx.counters = recocounters{};
}

}  // namespace

// The single instance lives as long as the program, which is how the destination and the options
// of one recovery become the defaults of the next.
recoglobals& recoglobal() {
  static recoglobals g;
  return g;
}

bool recov_posixfs(const recoctx& ctx) {
  return ctx.manager && (ctx.manager->fsystem == kFsExt || ctx.manager->fsystem == kFsHfs);
}

// relpath points into pathbuf right behind the root, so root and relative path form one string:
// with destrootlen 10, relpath starts at pathbuf + 10. Set destrootlen before calling this, as
// relpath is computed from it.
void recoctx_resetpaths(recoctx& ctx) {
  ctx.curpath = ctx.pathbuf;
  ctx.relpath = ctx.pathbuf + ctx.destrootlen;
  ctx.relpathlen = 0;
  ctx.relpath[0] = 0;
}

bool recovery_globalprepare() { return true; }

bool RecovGetDestDir(char16_t* path, bool& flag) {
  // The home directory of the user the program acts for; a program directory is no place for
  // recovered files here.
  char16_t home[kMaxPathUnits + 1] = {};
  path[0] = 0;
  // A home of fewer than two units, such as a bare "/", is refused. On failure path is empty and
  // flag keeps its value.
  if (!GetHomeDirectory(home) || WideStrLen(home, kMaxPathUnits) < 2) return false;
  flag = true;
  cstrW(path, home, kRecoDestMax);
  return true;
}

// Needs ctx.params and ctx.manager to be set; dev may be null, in which case the block is one
// sector.
void SetRecoveryParams(recoctx& ctx, device* dev) {
  const uint32_t sector = ctx.sectorsize > 0 ? uint32_t(ctx.sectorsize) : 512;
  uint64_t block = dev ? dev_readbufsize(dev, sector) : sector;
  // Reads stay whole sectors: 70000 bytes with 512-byte sectors become 69632, and a length below
  // one sector is raised to one.
  block -= block % sector;
  if (block < sector) block = sector;
  // One buffer serves the whole recovery; a device that reports an absurd preferred length is
  // held to 16 MiB.
  constexpr uint64_t kMaxBlock = 16u << 20;
  // The limit is itself cut to whole sectors: 512 leaves it at 16777216, while a sector of 520
  // bytes gives 16776760.
  if (block > kMaxBlock) block = kMaxBlock - kMaxBlock % sector;
  ctx.copyblock = int32_t(block);
  ctx.copybuf.assign(size_t(block), 0);
  // The drive object is a member of the context and is cleared before it is set up anew.
  _clear_drive_object(ctx.objdd);
  _init_drive_object(ctx.objdd, dev,
                     ctx.manager->ddata ? ctx.manager->ddata->volume : nullptr, false);
  // The params now point into the context, so RecoverData has to take this pointer back before the
  // context is freed.
  ctx.params->drivedata = &ctx.objdd;
}

namespace {

// The summary box of a recovery.
void showsummary(TWindow* owner, recoctx& ctx) {
  const recocounters& c = ctx.counters;
  const uint32_t* sk = ctx.params->skipcounts;
  std::vector<recosummaryline> lines;
  bool warn = !ctx.completed || ctx.aborted;
  // The worker sets completed even after an abort, so a missing completion means it never reached
  // its end or was not started; that message goes before the abort.
  if (!ctx.completed)
    lines.push_back({u"", 0, DlgTextW(TextArg::id(kStrAbnormal))});
  else if (ctx.aborted)
    lines.push_back({u"", 0, DlgTextW(TextArg::id(kStrUserAborted))});
  auto add = [&](uint16_t label, int32_t width, std::u16string value) {
    lines.push_back({DlgTextW(TextArg::id(label)), width, std::move(value)});
  };
  // A marked-only run says first when marked files were not recovered; the lines below say
  // which were passed over and why.
  const int64_t notrecovered =
      recosummary_filespassed(sk, c.openfailed) + c.skipped + c.badskipped;
  // Left out after an abort or an unfinished run, where the first line already explains why marked
  // files remain.
  if (ctx.unmarkrecovered && notrecovered > 0 && !ctx.aborted && ctx.completed) {
    warn = true;
    char16_t text[256];
    const FmtArgs a = FmtArgs().I(notrecovered);
    DlgFormatStrW(text, TextArg::id(kStrMarkedNotRecovered), &a, 255);
    lines.push_back({u"", 0, text});
  }
  recosummary_exclusions(lines, sk, c.openfailed);
  // The directories that failed, the first few of them, each with why.
  for (size_t i = 0; i < ctx.faileddirs.size(); ++i) {
    const bool damaged = i < ctx.faileddamaged.size() && ctx.faileddamaged[i];
    lines.push_back({u"", 0, ctx.faileddirs[i] + u"  " +
                                 DlgTextW(TextArg::id(damaged ? kStrDirDamaged : kStrDirUnread))});
  }
  // sk[2] counts each failed directory, while the list of names stops at kRecoFailedDirsShown; the
  // dots stand for the rest.
  if (sk[2] > ctx.faileddirs.size()) lines.push_back({u"", 0, u"..."});
  if (c.incompletedirs >= 1)
    add(kStrIncompleteDirs, kWidthCount, fmt(u"%l", FmtArgs().l(c.incompletedirs)));
  if (c.skippeddirs >= 1)
    add(kStrDirsSkipped, kWidthCount, fmt(u"%l", FmtArgs().l(c.skippeddirs)));
  // Either count alone is enough to show the line: no skipped files but 2 skip decisions read "0 +
  // 2".
  if (c.skipped >= 1 || c.skipdecisions >= 1)
    add(kStrFilesSkipped, kWidthPair, pairtext(c.skipped, c.skipdecisions));
  if (c.badskipped >= 1 || c.badskipdecisions >= 1)
    add(kStrBadSkipped, kWidthPair, pairtext(c.badskipped, c.badskipdecisions));
  if (c.badrecovered >= 1 || c.badoutputs >= 1)
    add(kStrBadRecovered, kWidthPair, pairtext(c.badrecovered, c.badoutputs));
  if (c.leftout >= 1) add(kStrLeftOut, kWidthCount, fmt(u"%l", FmtArgs().l(c.leftout)));
  // filesprocessed includes the skipped files and outputs includes the streams written. With 10
  // processed, 2 skipped, 1 skipped as bad and 9 outputs, the line reads "7 + 2".
  add(kStrTotalFiles, kWidthPair,
      pairtext(int64_t(c.filesprocessed) - c.skipped - c.badskipped, c.outputs));
  char16_t exact[64], shortform[32];
  FmtArgs va;
  va.I(c.volrecovered);
  FormatStrW(exact, u"%~25I", &va, 63);
  FormatStrW(shortform, u"%15IV", &va, 31);
  add(kStrTotalVolume, kWidthPair, std::u16string(exact) + u" " + shortform);
  rui().summarybox(owner, warn ? kStyleWarning : kStyleInfo, lines);
}

}  // namespace

// Options go from the globals into the context, through the dialog and back into the globals. In
// the loop, continue returns to the dialog and break ends the command, so at most one worker run
// happens per call.
bool RecoverData(TWindow* owner, rcvparams* params) {
  if (!params || !params->manager) return false;
  auto* manager = static_cast<TVolDRManager*>(params->manager);
  recoglobals& g = recoglobal();
  recovery_globalprepare();
  // The ids recovered files are given to: the user an elevated run acts for, else the real ids.
  uid_t iu;
  gid_t ig;
  if (InvokingUserIds(iu, ig)) {
    g.uid = int32_t(iu);
    g.gid = int32_t(ig);
  } else {
    g.uid = int32_t(getuid());
    // Root without an invoking user has nobody else to give the files to, so setting the owner is
    // switched off and the group is not read.
    if (g.uid == 0) g.setowner = 0;
    if (g.setowner) {
      g.gid = int32_t(getgid());
      if (g.uid == -1 && g.gid == -1) g.setowner = 0;
    }
  }
  // These defaults apply only until a recovery with a destination has been confirmed; after that
  // the user's choice in the globals stands.
  if (!g.destchosen) {
    if (!g.restoreowner && g.uid == 0) g.restoreperms = 0;
    bool flag = false;
    if (RecovGetDestDir(g.destdir, flag)) PathToDirW(g.destdir);
  }

  auto ctx = std::make_unique<recoctx>();
  recoctx& c = *ctx;
  c.params = params;
  c.manager = manager;
  c.listpanel = params->listpanel;
  if (params->source == kSrcPanelFiles) {
    c.totals = recototals{};
  } else {
    totals_from_params(c);
  }
  zerocounters(c);
  recoctx_resetpaths(c);
  c.shownpercent = 0;
  c.shownchar = u'%';
  // The walk calls both steps through these pointers, for subdirectories too, so they must be set
  // before the worker starts.
  c.findfirst = _FindFileFindFirstFile;
  c.dirroutine = SysRecoverDir;
  c.splitsize = g.splitsize;
  c.restoreperms = g.restoreperms;
  c.restoreowner = g.restoreowner;
  c.destoptions[0] = g.destoption;
  const bool posix = recov_posixfs(c);
  // Cleared only in the context: the globals are written back for POSIX file systems alone, so the
  // user's choice survives a recovery from another one.
  if (!posix) c.restoreperms = c.restoreowner = 0;
  c.sectorsize = manager->dev && manager->dev->sectorsize ? int32_t(manager->dev->sectorsize)
                                                          : 512;
  SetRecoveryErrHandlers(c);

  for (;;) {
    c.clusterlist = 0;
    const int32_t result = _GetRecoveryParamsEx(owner, c, g.destdir);
    if (result == kResSectorList)
      c.clusterlist = 1;
    else if (result != kResRecover)
      break;
    // A cluster list does not count as choosing a destination.
    if (!c.clusterlist) g.destchosen = 1;
    g.splitsize = c.splitsize;
    if (posix) {
      g.restoreperms = c.restoreperms;
      g.restoreowner = c.restoreowner;
    }
    g.destoption = c.destoptions[0];
    totals_to_params(c);

    // The same context serves each turn of the loop and may have been used for a size calculation,
    // so all state of a run starts afresh here.
    c.depth = 0;
    c.createdmark = 0;
    c.unmarkrecovered = (params->rmask & kRmMarkedOnly) ? 1 : 0;
    c.shownpercent = 0;
    c.shownchar = u'%';
    zerocounters(c);
    c.dirbreak = 0;
    g.filecounter = 0;
    // The first option has just been saved in the globals, so it can be cleared here without
    // losing the choice.
    c.destoptions[0] = c.destoptions[1] = 0;
    c.destroot[0] = 0;
    c.destrootlen = 0;
    recoctx_resetpaths(c);
    c.aborted = c.completed = 0;
    c.sectorsize = manager->dev && manager->dev->sectorsize ? int32_t(manager->dev->sectorsize)
                                                            : 512;
    // Must come before the space check, which needs the root's path and length. The copy buffer is
    // allocated only once these questions are settled.
    if (!setdestpath(owner, c, g.destdir, nullptr, true)) continue;
    if (!confirmspace(c)) continue;
    if (c.clusterlist && !RecoveryPrepareClusterList(owner, c)) continue;
    SetRecoveryParams(c, manager->dev);

    c.progress = &manager->popstatus;
    // When the manager refuses, the worker is not run, completed stays 0 and the summary reports
    // an abnormal end.
    if (manager->OnProcessingTree(true)) {
      CallViaThreadLockingDevice(manager->dev, RecoverData_ThreadFunc,
                                 reinterpret_cast<intptr_t>(&c), kShowDelay,
                                 TPopStatusVar::of(manager->popstatus), 0);
      manager->OnProcessingTree(false);
    }
    if (c.clusterlist) recolist_close(c);
    if (manager->popstatus) PopStatusClear(manager->popstatus);
    _clear_drive_object(c.objdd);
    params->drivedata = nullptr;
    manager->drawupdate();
    showsummary(owner, c);
    break;
  }
  recolist_close(c);
  // Also reached when the dialog is left without a run. The context is freed on return, so a
  // pointer to its drive object must not stay in the params; a pointer to another object is left
  // alone.
  if (params->drivedata == &c.objdd) params->drivedata = nullptr;
  return false;
}

// Runs with the device locked; arg is the context, which must outlive the call. The source decides
// the route: one prepared item, the files of the panel, or a walk from the prepared find.
int32_t RecoverData_ThreadFunc(intptr_t arg) {
  recoctx& ctx = *reinterpret_cast<recoctx*>(arg);
  rcvparams& p = *ctx.params;
  PPopStatusRec rec = ctx.progress ? *ctx.progress : nullptr;
  // The break query receives the same context through arg and leaves the user's choice there for
  // the worker to apply at its next break check.
  if (rec)
    popstatus_cancelenableex(rec, recovery_breakqueryfunc, arg, TextArg(),
                             ctx.clusterlist ? TextArg() : TextArg::id(kStrActionCaption));
  ctx.infile = 0;
  // A directory still noted from an earlier pass would be taken for a second listing and passed
  // over.
  ctx.entereddirs.clear();
  ctx.faileddirs.clear();  // a size calculation before may have listed some
  ctx.faileddamaged.clear();
  if (_recov_isforprepareditem(p)) {
    RecoverPreparedItem(ctx);
  } else if (p.source == kSrcPanelFiles) {
    if (ctx.listpanel)
      ctx.listpanel->ForPanelItems([&](FId id) { return RecoverPanelItem(id, ctx); });
  } else {
    ctx.infile = 0;
    PreparedItem_FindFirst(ctx);
    // curfind is null when the find gave nothing or a break closed it, and there is nothing to
    // walk.
    if (ctx.curfind) ctx.dirroutine(ctx);
  }
  ctx.manager->set_clust_io(true);
  ctx.outfolder.close();
  ctx.completed = 1;
  // Takes the break off the progress record; ctx.aborted still tells the summary about it.
  if (ctx.aborted) recover_getbreak(ctx, true);
  return 1;
}

}  // namespace vorn
