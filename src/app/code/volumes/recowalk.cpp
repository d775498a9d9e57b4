// The recovery worker's traversal: the start item, the panel's files and the walk over the
// finds of the recovery level; opening items with retry; the progress texts and the break
// handling.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "volumes/drvdata.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"
#include "volumes/tvolume.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

constexpr uint16_t kStrScanning = 1718, kStrReading = 1719, kStrReadWrite = 1731;
constexpr uint16_t kStrAbortQuestion = 1281, kStrChooseAction = 1698, kStrAbortChoices = 1776,
                   kStrEventHandlerButton = 2971, kStrIoParamsButton = 3265,
                   kStrChangeDest = 1733;
constexpr int32_t kUnmark = kMarkClear;
constexpr int kShownPathMax = 80, kStatusPathMax = 48;
// Every file and every directory weighs this many bytes in the progress.
constexpr int64_t kItemWeight = 1024;

// Choices of the break dialog.
enum : int32_t { kChoiceNone = 0, kChoiceAbort = 1, kChoiceAbortDir = 2, kChoiceSkipFile = 3,
                 kChoiceChangeDest = 4 };

rcvparams& P(recoctx& ctx) { return *ctx.params; }
drvdata& DD(recoctx& ctx) { return *ctx.params->drivedata; }

bool isdiritem(FId id, const finddata& fd) {
  return id.isdir() || (fd.attributes & kAttrDirectory);
}

void cutrelpath(recoctx& ctx, int32_t len) {
  if (len < 0) len = 0;
  if (len < ctx.relpathlen) {
    ctx.relpathlen = len;
    ctx.relpath[len] = 0;
  }
}

// Whether "Abort the directory recovery" applies: the item lies below a directory of the
// walk (its relative path, which the item's name follows, holds a '/').
bool dirchoiceok(const recoctx& ctx) {
  for (int32_t i = 0; i < ctx.relpathlen; i++)
    if (ctx.relpath[i] == u'/') return true;
  return false;
}

// What the break dialog on the user-interface thread may read.
void snapshot(recoctx& ctx) {
  ctx.uiinfile.store(ctx.infile);
  ctx.uidirchoice.store(dirchoiceok(ctx) ? 1 : 0);
}

// What a recreated directory gets back of its item; the mode is kept by file systems with
// POSIX permissions in the attributes' high half.
recodirkept keepdir(const recoctx& ctx) {
  const finddata& fd = ctx.item;
  recodirkept k;
  k.mode = ctx.manager && ctx.manager->unixperms ? (fd.attributes >> 16) & 0xFFFF : 0;
  k.attributes = fd.attributes;
  k.uid = fd.uid;
  k.gid = fd.gid;
  k.atime = fd.atime;
  k.mtime = fd.mtime;
  k.size = fd.size;
  return k;
}

// An empty directory loses its mark as the options say.
void unmarkdir_ifempty(recoctx& ctx, FId dir) {
  rcvparams& p = P(ctx);
  // A directory without items was recreated as it is; one whose items were all passed over
  // keeps the marks of those items.
  if (p.unmarkexcluded ||
      (p.alldirs && ctx.unmarkrecovered && ctx.manager->DirHasChildren(dir.dir) == 0))
    ctx.manager->MarkFileByFId(dir, kUnmark);
}

// The break dialog's question: the choice, after any number of visits to the events table and
// the I/O parameters.
int32_t abortrq_ask(recoctx& ctx, bool dirchoice, bool filechoice, bool changedest,
                    bool dirok) {
  if (ctx.sizecalc || ctx.clusterlist) {
    const int32_t answer = rui().messagebox(TextArg::id(kStrAbortQuestion), nullptr,
                                            kMbYes | kMbNo);
    return answer == kIdYes ? kChoiceAbort : kChoiceNone;
  }
  for (;;) {
    recooptionrec rec;
    rec.title = DlgTextW(TextArg::id(kStrChooseAction));
    for (int i = 0; i < 3; i++)
      rec.options.push_back(_dlgliststrW(TListStr::id(kStrAbortChoices), i, nullptr)
                                ? _dlgliststrW(TListStr::id(kStrAbortChoices), i, nullptr)
                                : u"");
    rec.enabled = {1, uint8_t(dirchoice && dirok), uint8_t(filechoice)};
    if (changedest) {
      const char16_t* t = _dlgliststrW(TListStr::id(kStrChangeDest), 0, nullptr);
      rec.options.push_back(t ? t : u"");
      rec.enabled.push_back(1);
    }
    rec.buttons = {DlgTextW(TextArg::id(kStrEventHandlerButton)),
                   DlgTextW(TextArg::id(kStrIoParamsButton))};
    const int32_t answer = rui().optionrequest(rec);
    if (answer == kRecoOptButton) {
      SetRecoveryEventHandler(nullptr, *ctx.events);
      continue;
    }
    if (answer == kRecoOptButton + 1) {
      rui().ioparamsdlg(ctx.manager ? ctx.manager->dev : nullptr);
      continue;
    }
    if (answer < 0 || answer >= int32_t(rec.options.size()) || !rec.enabled[size_t(answer)])
      return kChoiceNone;
    return answer + 1;
  }
}

// Applies a choice of the break dialog on the worker; true when something was ended.
bool applychoice(recoctx& ctx, int32_t choice, bool report, int32_t event, int64_t position,
                 bool skipreason) {
  if (choice == kChoiceNone) return false;
  if (choice == kChoiceChangeDest) {
    ctx.changerequested = 1;
    return false;
  }
  if (report || choice == kChoiceSkipFile)
    Reco_Log(ctx, 0, event, choice, position, 0, 0, nullptr);
  if (choice == kChoiceAbort) {
    recover_setbreak(ctx);
    return true;
  }
  if (choice == kChoiceAbortDir) {
    ctx.counters.incompletedirs++;
    ctx.dirbreak = ctx.relpathlen;
  }
  if (ctx.infile) {
    ctx.skipfile = 1;
    ctx.skipwasbad = skipreason ? 1 : 0;
  }
  return true;
}

// The find's break, stop and close handling after a find start.
void afterfind(recoctx& ctx, findhandle* h, bool brk) {
  if (brk && ctx.progress && *ctx.progress) popstatus_setbreak(*ctx.progress);
  ctx.brk = brk ? 1 : 0;
  ctx.stop = (recover_getbreak(ctx, false) || ctx.aborted || ctx.dirbreak) ? 1 : 0;
  if (ctx.stop && h) {
    ctx.counters.skippeddirs++;
    ctx.manager->FindClose(h);
    h = nullptr;
  }
  ctx.curfind = h;
}

// Opens the current item through open() with the open-failure question; counts a failure
// under counter.
template <class Open>
bool openwithretry(recoctx& ctx, Open open, int32_t& counter, bool first) {
  for (;;) {
    bool failed = false;
    if (open(failed)) {
      if (recov_objectchecksize(ctx, first)) return true;
      failed = true;
    }
    if (!failed) return false;
    if (RecoHandleReadError(ctx, 0, 0, -1, kLeNoData) != kReadRetry) {
      counter++;
      return false;
    }
  }
}

// Notes that the walk enters a directory of the tree; false when it was entered before.
bool enterdir(recoctx& ctx, FId id) {
  if (!id.isdir() || id.dir < 0) return true;
  std::vector<uint8_t>& seen = ctx.entereddirs;
  if (size_t(id.dir) >= seen.size()) seen.resize(size_t(id.dir) + 1, 0);
  if (seen[size_t(id.dir)]) return false;
  seen[size_t(id.dir)] = 1;
  return true;
}

// Bound on the streams of one directory (a record holds far fewer).
constexpr int32_t kDirStreamsMax = 4096;

// The named streams of a directory, written beside it as "folder:stream" (folder: its name at
// the destination), as a file's streams are written beside the file. The relative path is the
// directory's parent's.
void recoverdirstreams(recoctx& ctx, FId dir, const finddata& diritem,
                       const std::u16string& folder) {
  rcvparams& p = P(ctx);
  int32_t cursor = 0;
  for (int32_t n = 0; n < kDirStreamsMax && !ctx.aborted; n++) {
    finddata fd = diritem;
    if (!ctx.manager->DirStream2Object(dir, p, DD(ctx), &fd, cursor)) break;
    const int32_t base = std::clamp(fd.namelen, 0, kFindNameMax);
    std::u16string name = folder;
    name.append(fd.name + base, size_t(WideStrLen(fd.name + base, kFindNameMax - base)));
    ctx.item = fd;
    ctx.item.namelen = cstrW(ctx.item.name, name.c_str(), kFindNameMax);
    ctx.infile = 1;
    ctx.skipfile = ctx.partnumber = 0;
    ctx.ignoreerrors = ctx.haderrors = ctx.furtherstream = ctx.hide = ctx.movebad = ctx.moved =
        ctx.streamoutputs = 0;
    ctx.basenamelen = 0;
    if (recov_objectchecksize(ctx, true)) {
      Reco_Log(ctx, 0, 0, 0, 0, 0, 0, ctx.item.name);
      if (ctx.clusterlist ? RecoveryListClusters(ctx) : _RecoverFileData(ctx)) {
        if (ctx.haderrors) ctx.counters.badoutputs++;
        ctx.counters.outputs++;
      } else {
        ctx.counters.streamfailed++;
      }
    }
    _clear_drive_object(DD(ctx));
    ctx.infile = 0;
  }
}

// The directory part shared by the start item and the walk: enters the directory named by
// the current item, runs the directory routine on its find and leaves it, then writes the
// directory's streams when they are asked for. start: the start item (its find comes from
// PreparedItem_FindFirst and no depth limit applies).
void recoverdir(recoctx& ctx, bool start) {
  rcvparams& p = P(ctx);
  const FId dirfid = start ? p.startfid : ctx.curfid;
  if (!enterdir(ctx, dirfid)) {
    // Met again through a second listing: it was recovered (or skipped) the first time.
    Reco_Log(ctx, 0, 1, 0, 0, 0, 0, ctx.item.name);
    return;
  }
  findhandle* const parent = ctx.curfind;
  const int32_t savedlen = ctx.relpathlen;
  const int32_t savedmark = ctx.createdmark;
  // The walk below replaces the current item: the directory's is kept for its streams.
  std::unique_ptr<finddata> diritem;
  if (p.rmask & kRmStreams) diritem = std::make_unique<finddata>(ctx.item);
  std::u16string folder;  // the directory's name at the destination, once made
  Reco_Log(ctx, 0, 0, 0, 0, 0, 0, ctx.item.name);
  addsubname(ctx, nullptr, true);
  if (!ctx.namefits) {
    ctx.counters.skippeddirs++;
  } else {
    addslash(ctx);
    bool made = false;
    if (!ctx.namefits) {
      Reco_Log(ctx, 0, 1, 0, 0, 0, 0, ctx.item.name);
      ctx.counters.skippeddirs++;
    } else if (!_MakeFolder(ctx, made)) {
      ctx.counters.skippeddirs++;
    } else {
      if (diritem && ctx.relpathlen - 1 > savedlen)
        folder.assign(ctx.relpath + savedlen, size_t(ctx.relpathlen - 1 - savedlen));
      const recodirkept kept = keepdir(ctx);
      if (!start && !addnewID(ctx)) {
        Reco_Log(ctx, 0, 1, 0, 0, 0, 0, ctx.item.name);
        ctx.counters.skippeddirs++;
      } else {
        if (start) {
          PreparedItem_FindFirst(ctx);
        } else {
          ctx.parentfind = parent;
          ctx.findfirst(ctx);
        }
        const bool failed = recov_dirfindfailed(ctx, dirfid);
        // A raw-type folder's finds inside other found files are in no list: said in the
        // summary.
        if (ctx.manager) ctx.counters.leftout += ctx.manager->RawLeftOut(dirfid.dir);
        if (ctx.curfind) {
          if (!start) ctx.depth++;
          ctx.dirroutine(ctx);
          if (!start) ctx.depth--;
        } else if (!ctx.stop && !failed) {
          unmarkdir_ifempty(ctx, dirfid);
        }
      }
      if (made) RecoverySetDirTimeAttr(ctx, kept);
    }
  }
  cutrelpath(ctx, savedlen);
  if (diritem && !folder.empty() && !ctx.aborted && !ctx.sizecalc)
    recoverdirstreams(ctx, dirfid, *diritem, folder);
  ctx.curfind = parent;
  if (start) {
    ctx.createdmark = savedmark;
  } else {
    if (ctx.dirbreak > ctx.relpathlen) ctx.dirbreak = 0;
    if (ctx.createdmark > ctx.relpathlen) ctx.createdmark = ctx.relpathlen;
  }
}

}  // namespace

// ---- Items ----

bool recov_dirfindfailed(recoctx& ctx, FId dir) {
  // Loaded now: a directory its file system read only in part gives what it has and counts as
  // failed, and a damaged one without entries is no empty directory.
  const bool damaged = ctx.manager && ctx.manager->IsDirDamaged(dir.dir);
  const bool failed = damaged || (!ctx.curfind && !ctx.stop && !ctx.empty);
  if (failed && ctx.params) {
    ctx.params->skipcounts[2]++;
    if (ctx.faileddirs.size() < kRecoFailedDirsShown) {
      ctx.faileddirs.emplace_back(ctx.relpath, size_t(std::max(ctx.relpathlen, 0)));
      ctx.faileddamaged.push_back(damaged ? 1 : 0);
    }
  }
  return failed;
}

int64_t recov_fvalidsize(int64_t size) {
  return size >= 0 && size < kRecoValidSizeLimit ? size : 0;
}

void recov_ItemReset(recoctx& ctx) {
  P(ctx).streamflags = 0;
  ctx.item = finddata{};
  ctx.item.namelen = cstrW(ctx.item.name, u"$unknown", kFindNameMax);
  recovery_UpdateFileRecoveryStatus(ctx, false, 0, 0);
}

int64_t recov_volumebound(const recoctx& ctx) {
  if (!ctx.manager) return INT64_MAX;
  int64_t start = 0, length = 0;
  ctx.manager->getdiskextent(start, length, true);
  const int64_t devbytes = ctx.manager->dev ? get_device_size(ctx.manager->dev) : 0;
  if (devbytes > 0) {
    const int64_t room = start >= 0 && start < devbytes ? devbytes - start : 0;
    length = length > 0 ? std::min(length, room) : room;
  }
  return length > 0 ? length : devbytes > 0 ? 0 : INT64_MAX;
}

bool recov_objectchecksize(recoctx& ctx, bool first) {
  drvdata& dd = DD(ctx);
  auto valid = [](int64_t s) { return s >= 0 && s < kRecoValidSizeLimit; };
  // No object gives more bytes than its volume holds: a size from a damaged record is cut, and
  // the read that reaches the cut end reports the damage. A sparse file whose stored blocks fit
  // the volume and reach its end keeps its size.
  auto take = [&](int64_t s) {
    const int64_t bound = recov_volumebound(ctx);
    ctx.sizecut = s > bound && !(dd.volume && dd.volume->objdata_sparsewithin(dd.object, bound));
    ctx.objsize = ctx.sizecut ? bound : s;
  };
  int64_t size = drvdata_getsize64(dd, false);
  if (first && valid(size) && ctx.item.size == 0) {
    take(size);
    return true;
  }
  if ((size == 0 && (ctx.item.flags & kFxRemoved)) || !valid(size))
    size = drvdata_getsize64(dd, true);
  take(valid(size) ? size : 0);
  if (!first && size == 0) return true;
  if (valid(size) && size > 0) return true;
  if (first) _clear_drive_object(dd);
  return false;
}

bool FindFile2Object(recoctx& ctx, findhandle* h) {
  rcvparams& p = P(ctx);
  p.streamflags = 0;
  auto open = [&](bool& failed) {
    FId id;
    const bool ok = ctx.manager->FindFile2ObjectEx(p, h, &ctx.item, p.drivedata, id, failed);
    if (ok) ctx.curfid = id;
    return ok;
  };
  for (;;) {
    bool failed = false;
    if (open(failed)) {
      if (recov_objectchecksize(ctx, true)) return true;
      failed = true;
    }
    if (!failed) {
      // Refused by the start-signature check.
      if (p.unmarkexcluded && h) ctx.manager->MarkFileByFId(h->current, kUnmark);
      return false;
    }
    if (RecoHandleReadError(ctx, 0, 0, -1, kLeNoData) != kReadRetry) {
      ctx.counters.openfailed++;
      return false;
    }
  }
}

bool recov_Item2Object(FId id, recoctx& ctx) {
  rcvparams& p = P(ctx);
  p.streamflags = 0;
  for (;;) {
    bool failed = false;
    if (ctx.manager->FileFId2ObjectEx(id, p, &ctx.item, failed)) {
      if (recov_objectchecksize(ctx, true)) return true;
      failed = true;
    }
    if (!failed) {
      if (p.unmarkexcluded) ctx.manager->MarkFileByFId(id, kUnmark);
      return false;
    }
    if (RecoHandleReadError(ctx, 0, 0, -1, kLeNoData) != kReadRetry) {
      ctx.counters.openfailed++;
      return false;
    }
  }
}

bool FileNextStream2Object(recoctx& ctx) {
  rcvparams& p = P(ctx);
  p.streamflags = 0;
  return openwithretry(
      ctx,
      [&](bool& failed) {
        failed = !ctx.manager->FileNextStream2Object(p, DD(ctx), &ctx.item);
        return !failed;
      },
      ctx.counters.streamfailed, false);
}

// ---- Files ----

bool SysRecoverFile(recoctx& ctx) {
  rcvparams& p = P(ctx);
  const int64_t valid = recov_fvalidsize(ctx.item.size);
  bool counted = false;
  if (!ctx.clusterlist && ctx.destrootlen > 0 && ctx.relpathlen > ctx.createdmark) {
    bool made = false;
    if (!_RecoveryCreateRelPathEx(ctx, made)) {
      // The file's folders could not be made: the file is skipped, and counted so that the
      // summary shows it.
      _clear_drive_object(DD(ctx));
      if (!ctx.aborted) ctx.counters.skipped++;
      counted = true;
    } else if (ctx.relpathlen > 0 && ctx.relpath[ctx.relpathlen - 1] != u'/') {
      addslash(ctx);
    }
  }
  bool failed = counted, mainwritten = false, wroteany = false;
  if (!counted) {
    ctx.ignoreerrors = ctx.haderrors = ctx.furtherstream = ctx.hide = ctx.movebad = ctx.moved =
        ctx.streamoutputs = 0;
    ctx.basenamelen = 0;
    bool first = true;
    for (;;) {
      ctx.partnumber = 0;
      ctx.haderrors = 0;
      Reco_Log(ctx, 0, 0, 0, 0, 0, 0, ctx.item.name);
      const bool ok = ctx.clusterlist ? RecoveryListClusters(ctx) : _RecoverFileData(ctx);
      if (ok) {
        if (ctx.haderrors) ctx.counters.badoutputs++;
        ctx.counters.outputs++;
        wroteany = true;
        if (first) mainwritten = true;
      } else {
        failed = true;
      }
      first = false;
      bool next = false;
      while (!ctx.aborted && !ctx.skipfile && mainwritten) {
        ctx.furtherstream = 1;
        bool more = ctx.manager->FileObjectNextStream(p, DD(ctx));
        if (more && (recover_getbreak(ctx, false) || ctx.skipfile)) {
          if (!ctx.aborted) {
            if (ctx.skipwasbad)
              ctx.counters.badskipdecisions++;
            else
              ctx.counters.skipdecisions++;
          }
          more = false;
        }
        if (!more) break;
        if (FileNextStream2Object(ctx)) {
          next = true;
          break;
        }
        failed = true;
      }
      if (!next) break;
    }
    _clear_drive_object(DD(ctx));
    if (!mainwritten && !ctx.aborted) {
      if (ctx.haderrors)
        ctx.counters.badskipped++;
      else
        ctx.counters.skipped++;
    }
    if (wroteany && ctx.ignoreerrors) ctx.counters.badrecovered++;
  }
  ctx.counters.volprocessed += valid;
  ctx.counters.filesprocessed++;
  const int32_t pct = processed_percent(ctx, 0, 0);
  if (pct >= 0) {
    ctx.shownpercent = ctx.shownvalue = pct;
    ctx.shownchar = u'%';
  } else {
    ctx.shownpercent = -1;
    ctx.shownvalue = ctx.counters.filesprocessed + ctx.counters.dirsprocessed;
    ctx.shownchar = u':';
  }
  return !failed;
}

// ---- Traversal ----

bool RecoverPanelItem(FId id, recoctx& ctx) {
  if (id.isdir()) return !ctx.aborted;
  recov_ItemReset(ctx);
  ctx.infile = 1;
  ctx.skipfile = 0;
  rcvparams& p = P(ctx);
  if (ctx.manager->FileFIdMatchEx(id, p, &ctx.item, true) &&
      !(ctx.item.flags & kFxNotMarkable) && !isdiritem(id, ctx.item)) {
    ctx.curfid = id;
    recovery_UpdateFileRecoveryStatus(ctx, true, ctx.item.size, 0);
    if (recov_Item2Object(id, ctx) && SysRecoverFile(ctx) && ctx.unmarkrecovered)
      ctx.manager->MarkFileByFId(id, kUnmark);
  }
  ctx.infile = 0;
  return !ctx.aborted;
}

void RecoverPreparedItem(recoctx& ctx) {
  rcvparams& p = P(ctx);
  p.streamflags = 0;
  ctx.item = finddata{};
  ctx.item.id = p.startrec.id;
  ctx.item.flags = p.startrec.flags;
  ctx.item.attributes = p.startrec.attributes;
  ctx.item.mtime = p.startrec.mtime;
  ctx.item.size = p.startrec.size;
  ctx.item.namelen = cstrW(ctx.item.name, p.startrec.name, kFindNameMax);
  const bool dir = isdiritem(p.startfid, ctx.item);
  if (dir && (ctx.item.flags & kFxNotMarkable)) return;
  if (!dir) {
    ctx.infile = 1;
    ctx.skipfile = 0;
    ctx.curfid = p.startfid;
    const bool opened = openwithretry(
        ctx,
        [&](bool& failed) {
          failed = !ctx.manager->FileFId2Object(p.startfid, p.startdirparams, &p, p.drivedata,
                                                p.startobj, &ctx.item);
          return !failed;
        },
        ctx.counters.openfailed, true);
    if (opened && SysRecoverFile(ctx) && ctx.unmarkrecovered)
      ctx.manager->MarkFileByFId(p.startfid, kUnmark);
    ctx.infile = 0;
    return;
  }
  ctx.infile = 0;
  ctx.curfind = nullptr;
  recoverdir(ctx, true);
}

void SysRecoverDir(recoctx& ctx) {
  ctx.infile = 0;
  findhandle* const h = ctx.curfind;
  if (!h) return;
  ctx.counters.dirsprocessed++;
  ctx.curfid = h->current;
  do {
    if (!(ctx.item.flags & kFxNotMarkable)) {
      if (!isdiritem(ctx.curfid, ctx.item)) {
        ctx.infile = 1;
        ctx.skipfile = 0;
        if (FindFile2Object(ctx, h) && SysRecoverFile(ctx) && ctx.unmarkrecovered)
          ctx.manager->MarkFileByFId(ctx.curfid, kUnmark);
        ctx.infile = 0;
      } else if (P(ctx).withsubdirs) {
        recoverdir(ctx, false);
      }
    }
    if (!ctx.aborted) recov_addsizeshow(ctx, false);
  } while (_findnextfile(ctx, h));
  ctx.curfind = h;
  findclose(ctx, h);
  ctx.curfind = nullptr;
}

void _FindFileFindFirstFile(recoctx& ctx) {
  if (ctx.aborted) {
    ctx.curfid = FId{0, -1};
    ctx.curfind = nullptr;
    ctx.stop = 1;
    return;
  }
  recov_addsizeshow(ctx, false);
  bool empty = false, brk = false;
  FId id;
  findhandle* h = ctx.manager->FindFileFindFirstFile(ctx.parentfind, &ctx.item, id, empty, brk);
  ctx.empty = empty ? 1 : 0;
  afterfind(ctx, h, brk);
  if (ctx.curfind) ctx.curfid = ctx.curfind->current;
}

void PreparedItem_FindFirst(recoctx& ctx) {
  bool empty = false, brk = false;
  findhandle* h = ctx.manager->PreparedItemFindFirst(P(ctx), &ctx.item, empty, brk);
  ctx.empty = empty ? 1 : 0;
  afterfind(ctx, h, brk);
  if (ctx.curfind) ctx.curfid = ctx.curfind->current;
}

bool _findnextfile(recoctx& ctx, findhandle* h) {
  if (ctx.aborted || ctx.dirbreak) return false;
  if (!ctx.manager->FindNextFile(h, &ctx.item)) return false;
  ctx.curfid = h->current;
  return true;
}

bool findclose(recoctx& ctx, findhandle* h) { return ctx.manager->FindClose(h); }

bool addnewID(recoctx& ctx) { return ctx.depth < maxrecoverdepth; }

// ---- Progress ----

int32_t processed_percent(const recoctx& ctx, int64_t filesize, int64_t done) {
  const recototals& t = ctx.totals;
  const recocounters& c = ctx.counters;
  if (!t.known) return -1;
  if (c.volprocessed + done > t.volume || c.filesprocessed > t.files ||
      c.dirsprocessed > t.dirs)
    return -1;
  const int64_t current =
      done + c.volprocessed + kItemWeight * (int64_t(c.filesprocessed) + c.dirsprocessed);
  const int64_t total = t.volume + kItemWeight * (int64_t(t.files) + t.dirs);
  if (t.volume <= 0 && 20 * filesize >= total) return -1;
  return int64_to_percentint(current, total);
}

void recovery_UpdateFileRecoveryStatus(recoctx& ctx, bool showdest, int64_t filesize,
                                       int64_t done) {
  snapshot(ctx);
  if (!ctx.progress || !*ctx.progress) return;
  int32_t percent = processed_percent(ctx, filesize, done);
  const int32_t filepercent = filesize > 0 ? int64_to_percentint(done, filesize) : 0;
  int32_t value = percent;
  char16_t ch = u'%';
  if (percent < 0) {
    value = ctx.shownvalue;
    ch = ctx.shownchar;
    percent = filepercent;
  }
  char16_t rel[kRecoverMaxPathLen + 1], dest[kRecoDestMax + kRecoverMaxPathLen + 1];
  const char16_t* relshown = recovery_relpath(rel, ctx, kStatusPathMax);
  const bool writing = showdest && ctx.destrootlen > 0;
  const char16_t* destshown = writing ? recovery_destpath(dest, ctx, kStatusPathMax) : u"";
  FmtArgs a;
  a.l(value).l(uint32_t(ch)).s(relshown).s(ctx.item.name).l(filepercent).s(destshown)
      .s(writing ? ctx.destname : u"");
  PopStatusStr(*ctx.progress, TextArg::id(kStrReadWrite), &a, percent);
}

bool recov_addsizeshow(recoctx& ctx, bool appendname) {
  snapshot(ctx);
  if (ctx.progress && *ctx.progress) {
    char16_t rel[kRecoverMaxPathLen + 1];
    std::u16string shown = recovery_relpath(rel, ctx, kShownPathMax);
    if (appendname) {
      shown.append(ctx.item.name, size_t(WideStrLen(ctx.item.name, kFindNameMax)));
      if (isdiritem(ctx.curfid, ctx.item)) shown.push_back(u'/');
      if (shown.size() > size_t(kShownPathMax)) shown.erase(0, shown.size() - kShownPathMax);
    }
    FmtArgs a;
    if (ctx.sizecalc) {
      rcvparams& p = P(ctx);
      const int64_t est = int64_t(ctx.totals.estentries) + ctx.totals.estdirs;
      const int64_t done = int64_t(ctx.totals.files) + ctx.totals.dirs + p.skipcounts[0] +
                           p.skipcounts[2] + p.skipcounts[3] + p.skipcounts[5];
      const int32_t percent =
          est <= 0 || done > est ? -1 : uint32_to_percentint(uint32_t(done), uint32_t(est));
      a.l(ctx.totals.files).I(ctx.totals.volume).s(shown.c_str());
      PopStatusStr(*ctx.progress, TextArg::id(kStrScanning), &a, percent);
    } else {
      a.l(ctx.shownvalue).l(uint32_t(ctx.shownchar)).s(shown.c_str());
      PopStatusStr(*ctx.progress, TextArg::id(kStrReading), &a, ctx.shownpercent);
    }
  }
  return recover_getbreak(ctx, false);
}

// ---- Break handling ----

void recover_setbreak(recoctx& ctx) {
  ctx.aborted = 1;
  if (ctx.params) ctx.params->onskip = nullptr;
}

bool recover_getbreak(recoctx& ctx, bool clear) {
  const int32_t pending = ctx.pendingchoice.exchange(kChoiceNone);
  if (pending != kChoiceNone) applychoice(ctx, pending, ctx.infile, 0, 0, false);
  if (!ctx.progress || !*ctx.progress) return false;
  return popstatus_getbreakex(*ctx.progress, clear, nullptr, 0);
}

bool recover_abortrq(recoctx& ctx, bool dirchoice, bool filechoice, bool report,
                     int32_t event, int64_t position, bool changedest, bool /*iodialog*/,
                     bool skipreason) {
  if (ctx.aborted) return true;
  const int32_t choice = abortrq_ask(ctx, dirchoice, filechoice && ctx.infile, changedest,
                                     dirchoiceok(ctx));
  return applychoice(ctx, choice, report, event, position, skipreason);
}

bool BreakRequestC(recoctx& ctx) {
  recover_abortrq(ctx, false, false, false, 0, 0, false, false, false);
  return ctx.aborted;
}

bool recovery_breakqueryfunc(intptr_t data, TextArg) {
  recoctx& ctx = *reinterpret_cast<recoctx*>(data);
  if (ctx.aborted) return true;
  // The dialog runs on the user-interface thread while the worker goes on: the choice is
  // handed to the worker, which applies it at its next break check. Only an abort becomes a
  // break of the progress record.
  const int32_t choice = abortrq_ask(ctx, true, ctx.uiinfile.load() != 0, true,
                                     ctx.uidirchoice.load() != 0);
  if (choice == kChoiceNone) return false;
  ctx.pendingchoice.store(choice);
  return choice == kChoiceAbort;
}

}  // namespace vorn
