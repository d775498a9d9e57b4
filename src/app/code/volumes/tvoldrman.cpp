// The recovery level of the volume manager: the recovery commands, preparing a recovery's
// parameters from a panel, and the find API over the directory tree.
#include "volumes/tvoldrman.h"

#include "foundation/windos32.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr char16_t kDefaultMask[] = u"*.*;";

}  // namespace

// Each filter works only when its switch is on, and an upper bound of 0 normally means no upper
// limit. Size has one exception: sizemin 100 with sizemax 0 lets a file of 500 through, but with
// both at 0 only empty files pass.
bool rcvparams_passesfilters(const rcvparams& p, const finddata& fd) {
  if (p.sizeon) {
    if (fd.size < p.sizemin) return false;
    if (fd.size > p.sizemax && (p.sizemax > 0 || p.sizemin == 0)) return false;
  }
  // Items without a modification time pass the date filter.
  if (p.dateon && fd.mtime != 0) {
    if (fd.mtime < p.datefrom) return false;
    if (fd.mtime > p.dateto && p.dateto > 0) return false;
  }
  if (p.idon) {
    if (fd.id < p.idmin) return false;
    if (fd.id > p.idmax && p.idmax > 0) return false;
  }
  return !p.namemask || MatchNameMaskW(p.namemask, fd.name);
}

namespace {

bool isfocusroot(const tfilepanelmodel* p) {
  return p && p->focuskind == 1 && p->focusedfid == FId{kDirRoot, kFIdDir};
}

}  // namespace

// Takes back the record that HandleCommand released into the command's parameter. Call it once for
// each posted command, since the returned pointer deletes the record.
std::unique_ptr<rcvparams> rcvparams_take(intptr_t param) {
  return std::unique_ptr<rcvparams>(reinterpret_cast<rcvparams*>(param));
}

// ---- Commands ----

bool TVolDRManager::HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command,
                                  intptr_t param) {
  if (TVolServManager::HandleCommand(parent, panel, command, param)) return true;
  if (command != kCmdRecover && command != kCmdRecoverFocused) return false;
  tfilepanelmodel* model = panel ? rhost().panelmodel(panel) : nullptr;
  const int32_t defsource = command == kCmdRecoverFocused && model ? kSrcFocused : kSrcOverall;
  if (std::unique_ptr<rcvparams> rec = StartRecovery(model, nullptr, defsource))
    vhost().postcommand(kCmdRecoverData, reinterpret_cast<intptr_t>(rec.release()));
  return true;
}

std::unique_ptr<rcvparams> TVolDRManager::StartRecovery(tfilepanelmodel* panel,
                                                        const rcvparams* prepared,
                                                        int32_t defsource) {
  if (!panel) panel = rhost().getcurlistpanel(*this, nullptr);
  // With marks in the volume, a panel inside an unmarked directory is not the source.
  if (panel && GetDirMarked(kDirRoot) != kMarkNone && !panel->search &&
      panel->hasuplevelitem() && panel->GetListItemMarked(0) <= kMarkNone)
    panel = nullptr;
  if (!panel) panel = rhost().getfilepanel(*this, true);
  if (panel) rhost().activatepanel(panel);
  auto rec = std::make_unique<rcvparams>();
  uint8_t wanted = 0;
  if (prepared) {
    rcvparams_copy(*rec, *prepared);
    // Kept apart from rec, because PrepareToRecovery may write another source into rec and
    // compares it with this one at the end.
    wanted = prepared->source;
    rec->paramsgiven = 1;
  }
  if (!PrepareToRecovery(panel, prepared ? &wanted : nullptr, rec.get(), defsource)) return nullptr;
  return rec;
}

// Climbs the parents from the directory GetTopMarked reports; dir qualifies when it is that
// directory or lies above it. With the top mark in A/B, A gives true and C gives false. The step
// bound keeps a loop in a damaged tree from holding the climb forever.
bool TVolDRManager::holdsallmarks(int32_t dir) {
  FId top;
  bool subdirs;
  if (!GetTopMarked(kDirRoot, top, subdirs)) return false;
  treelock lock(this);
  int32_t d = top.dir;
  for (int32_t n = walkbound(); n > 0 && validdir(d); n--) {
    if (d == dir) return true;
    const int32_t up = parentof(d);
    if (up == d) break;
    d = up;
  }
  return false;
}

// Works in two ways. With wanted, the caller's filters and source stand, and the call fails if
// exactly that source cannot be used. Without it, the filters come from panelparams and the source
// from marks and focus; defsource then serves only the early checks for a panel and a focused
// item.
bool TVolDRManager::PrepareToRecovery(tfilepanelmodel* panel, const uint8_t* wanted,
                                      rcvparams* params, int32_t defsource) {
  const int32_t first = wanted ? *wanted : defsource;
  if ((first == kSrcFocused || first == kSrcPanelFiles) && !panel) return false;
  if (first == kSrcFocused && panel->focuskind != 1) return false;
  if (!params) return false;
  rcvparams& p = *params;
  if (!wanted) {
    if (!p.namemask) {
      cstrW(p.maskbuf, kDefaultMask, kMaskBufMax);
      cstrW(p.maskbuf, panelparams.maskbuf, kMaskBufMax);
    }
    // The previous values stay visible but inactive.
    p.sizeon = p.dateon = p.idon = 0;
    p.sizemin = panelparams.sizemin;
    p.sizemax = panelparams.sizemax;
    p.datefrom = panelparams.datefrom;
    p.dateto = panelparams.dateto;
    p.idmin = panelparams.idmin;
    p.idmax = panelparams.idmax;
    p.listdirnames = p.septhread = p.listonpanel = 0;
    p.unmarkmatches = 1;
    p.rmask = p.rmaskavail = 0;
    // Items a recovery passes over keep their marks unless the user asks otherwise.
    p.alldirs = 1;
    p.unmarkexcluded = 0;
    // Has to be set before GetStartFromMask and the choice of source below, which both depend on
    // this bit.
    if (GetDirMarked(kDirRoot) > kMarkNone) p.rmask |= kRmMarkedOnly;
  } else if (p.namemask) {
    p.namemask = p.maskbuf;
  }
  p.efsmode = rhost().efsmode(dev);
  p.recoverymode = 1;
  // Stays 0 on every failing return below and becomes 1 only when the start data is prepared and
  // the source is settled.
  p.startready = 0;

  const bool markedonly = p.rmask & kRmMarkedOnly;
  tfilepanelmodel* lp = nullptr;
  bool subdirs;
  p.sourceavail = GetStartFromMask(panel, lp, markedonly, false, subdirs);
  p.manager = this;
  p.srcpanel = panel;
  p.listpanel = lp;
  const uint32_t avail = p.sourceavail;
  auto has = [&](int32_t s) { return (avail & (1u << s)) != 0; };
  int32_t source;
  // The checks at the top guarantee a panel for the first two sources. For the others the range is
  // tested before has(), whose shift needs a small non-negative number.
  if (wanted) {
    source = *wanted;
    if (source == kSrcFocused) {
      if (!FIdIsRecoverable(panel->focusedfid)) return false;
    } else if (source == kSrcPanelFiles) {
      if (!has(kSrcPanelFiles) || !lp) return false;
    } else if (source < 0 || source > kSrcCurDir || !has(source)) {
      return false;
    }
  } else if (markedonly) {
    // The current directory only when it holds every mark of the volume: marks made
    // elsewhere (in other folders, or "Volume - Mark All") would be left out by it.
    source = has(kSrcCurDir) && panel && holdsallmarks(panel->curdir) ? kSrcCurDir : kSrcOverall;
  } else if (isfocusroot(panel)) {
    source = kSrcOverall;
  } else if (panel && panel->focuskind == 1 && FIdIsRecoverable(panel->focusedfid)) {
    source = kSrcFocused;
  } else if (!lp || lp->search || !lp->hasuplevelitem() || isfocusroot(lp) ||
             !FIdIsRecoverable(lp->focusedfid)) {
    // Without a usable focus in an ordinary list panel, the choice falls to the directory as a
    // whole, or to the volume if that is not available.
    source = has(kSrcCurDir) ? kSrcCurDir : kSrcOverall;
  } else {
    source = has(kSrcPanelFiles) ? kSrcPanelFiles : has(kSrcCurDir) ? kSrcCurDir : kSrcOverall;
  }
  p.source = uint8_t(source);
  p.onskip = recovery_onskipfile;
  for (uint32_t& c : p.skipcounts) c = 0;

  int32_t dir;
  bool single;
  if (!RParamsPrepareData(p, dir, single, subdirs)) return false;
  // Data that comes down to a single item is recorded as kSrcFocused, whatever source led to it.
  // If wanted named another source, the comparison below then returns false.
  if (single) {
    p.source = kSrcFocused;
    p.sourceavail |= 1u << kSrcFocused;
  } else if (wanted && *wanted == kSrcOverall && lp && !lp->search && markedonly) {
    // The start is in the panel's list when it is the panel's directory itself or a file directly
    // in it. If no subdirectories are involved, the source becomes kSrcPanelFiles.
    const bool inlist = p.startfid == FId{lp->curdir, kFIdDir} ||
                        (!(p.startrec.attributes & kAttrDirectory) && p.startfid.dir == lp->curdir);
    if (inlist && !subdirs && has(kSrcPanelFiles)) p.source = kSrcPanelFiles;
  }
  if (wanted && p.source != *wanted) return false;
  p.startready = 1;
  p.srcpanel = panel;
  p.listpanel = lp;
  if (!wanted) {
    RParamsUpdateRMask(p);
    p.withsubdirs = recov_isforsubdirectories(p) ? 1 : 0;
  }
  return true;
}

// ---- The find API ----

bool TVolDRManager::IsSysSpecialDir(int32_t dir) {
  return dir == kDirFSFragments || israwfolder(dir);
}

// Tests the current entry first and steps on only when it is passed over. So a new handle can be
// validated directly, while FindNextFile has to step before calling this. On true, h->current is
// the accepted item.
bool TVolDRManager::FindFileValidate(findhandle* h, finddata* fd) {
  if (!h) return false;
  finddata local;
  if (!fd) fd = &local;
  rcvparams* p = h->params;
  const bool alldirs = !p || p->alldirs;
  const uint32_t rmask = p ? p->rmask : kMatchAll;
  // At most one step per entry of the directory: the enumeration ends by itself, but a bound
  // keeps a damaged count from turning this into an endless walk.
  for (int64_t steps = int64_t(h->e.nsubdirs) + h->e.nfiles + 1; steps > 0; steps--) {
    enumdirgetfid(h->e, h->current);
    bool skip = false, failed = false;
    uint32_t fx;
    const bool matched =
        rcvparams_frecmatchrmask(h->current, h->dirmark, h->dirflags, alldirs, false, skip, fx,
                                 rmask);
    if (matched) {
      // An item that fails to open is passed over like an excluded one; failed tells
      // fsearch_onskipfrec the difference. Directories are accepted without the size, date, id and
      // name filters.
      if (!FileFId2Object(h->current, nullptr, p, nullptr, p ? p->matchobj : 0, fd)) {
        failed = true;
      } else if (h->current.isdir() || (fd->attributes & kAttrDirectory) || !p ||
                 rcvparams_passesfilters(*p, *fd)) {
        return true;
      }
    }
    if (!skip) fsearch_onskipfrec(p, h->current, failed, matched);
    if (!enumdirfilesnext(h->e)) return false;
  }
  return false;
}

// Returns a handle only with a first item already found; otherwise the handle is freed here and
// the caller has nothing to close.
findhandle* TVolDRManager::FindFirstFileStart(int32_t dir, rcvparams* params, intptr_t,
                                              const enumdirrec& e, finddata* fd) {
  auto* h = new findhandle;  // freed by FindClose
  // FindClose ignores a handle that is not active, so this must be set before the failure path
  // below can free it.
  h->active = 1;
  h->params = params;
  h->e = e;
  h->dir = dir;
  h->dirflags = dirflagsex(dir, h->dirmark);
  if (!FindFileValidate(h, fd)) {
    FindClose(h);
    return nullptr;
  }
  return h;
}

bool TVolDRManager::FindClose(findhandle* h) {
  if (!h || !h->active) return false;
  delete h;
  return true;
}

// False leaves the handle allocated; the caller still has to end it with FindClose.
bool TVolDRManager::FindNextFile(findhandle* h, finddata* fd) {
  if (!h || !h->active || !enumdirfilesnext(h->e)) return false;
  return FindFileValidate(h, fd);
}

bool TVolDRManager::FindFile2Object(findhandle* h, drvdata* dd, int32_t selector, FId& id) {
  if (!h || !h->active) return false;
  id = h->current;
  if (!dd) return true;
  return FileFId2ObjectSysSpec(id, nullptr, h->params, dd, selector, nullptr, nullptr);
}

findhandle* TVolDRManager::FindFirstFileEx(int32_t dir, rcvparams* params, uint32_t,
                                           finddata* fd, bool& empty, bool& brk) {
  brk = false;
  if (dir < 0) {
    empty = false;
    return nullptr;
  }
  const bool special = IsSysSpecialDir(dir);
  if (!IsDirLoaded(dir)) {
    if (special) return nullptr;
    LoadDir(dir, true, brk);
    if (!IsDirLoaded(dir)) {
      empty = false;
      return nullptr;
    }
  }
  enumdirrec e;
  // The directory is loaded at this point, so having no entries counts as empty. The returns above
  // that set empty to false stand for a directory that could not be opened.
  if (!enumdirfilesfirst(dir, true, e)) {
    empty = true;
    return nullptr;
  }
  // The class-qualified call skips virtual dispatch: special directories get the version above
  // even if a derived class overrides it.
  findhandle* h = special ? TVolDRManager::FindFirstFileStart(dir, params, 0, e, fd)
                          : FindFirstFileStart(dir, params, 0, e, fd);
  // A directory that opened but of whose items none was taken is not a failure to open it:
  // each item passed over was reported on its own (excluded, or failed to open).
  empty = h == nullptr;
  return h;
}

findhandle* TVolDRManager::FindFirstFileByFId(FId id, rcvparams* params, uint32_t rmask,
                                              finddata* fd, bool& empty, bool& brk) {
  if (!id.isdir()) {
    empty = true;
    brk = false;
    return nullptr;
  }
  return FindFirstFileEx(id.dir, params, rmask, fd, empty, brk);
}

findhandle* TVolDRManager::PreparedItemFindFirst(rcvparams& params, finddata* fd, bool& empty,
                                                 bool& brk) {
  return FindFirstFileByFId(params.startfid, &params, params.rmask, fd, empty, brk);
}

// Opens the current item of h as a nested search, but only if it is a special directory; anything
// else comes back as empty. id is set in either case, to FId{0, -1} without an active handle.
findhandle* TVolDRManager::FindFileFindFirstFile(findhandle* h, finddata* fd, FId& id,
                                                 bool& empty, bool& brk) {
  if (!h || !h->active) {
    id = FId{0, -1};
    empty = true;
    brk = false;
    return nullptr;
  }
  id = h->current;
  if (!id.isdir() || !IsSysSpecialDir(id.dir)) {
    empty = true;
    brk = false;
    return nullptr;
  }
  return FindFirstFileEx(id.dir, h->params, h->params ? h->params->rmask : kMatchAll, fd, empty,
                         brk);
}

// True means keep the item. Directories, raw-class items and items that already have signature
// flags are accepted unread, as is everything when the mask does not ask for the check. Otherwise
// the result of FIdPostProcess, turned into class bits, must meet params.rmask.
bool TVolDRManager::checkbeginning(rcvparams& params, FId id, finddata* fd, drvdata* dd) {
  if (!fd || id.isdir() || (fd->attributes & kAttrDirectory) || (fd->flags & kFxRawClass) ||
      (fd->flags & kFxSigMask) || !(params.rmask & kRmCheckBeginnings))
    return true;
  // FIdPostProcess receives fd and may change its flags, so the earlier ones are saved for working
  // out the class.
  const uint32_t before = fd->flags;
  const int32_t result =
      FIdPostProcess(id, kFxSigMask, params.startdirparams, fd, nullptr, dd, params.matchobj);
  uint32_t group = before;
  if (fflags2rflags(group, uint8_t(result)) & params.rmask) return true;
  if (dd) _clear_drive_object(*dd);
  return false;
}

// False has two causes: failed true means the item could not be opened, failed false that
// checkbeginning turned it down.
bool TVolDRManager::FindFile2ObjectEx(rcvparams& params, findhandle* h, finddata* fd,
                                      drvdata* dd, FId& id, bool& failed) {
  failed = false;
  // Nothing has to be opened when no object is wanted and checkbeginning would accept the item
  // unread.
  if (!dd && fd &&
      ((fd->flags & kFxRawClass) || !(params.rmask & kRmCheckBeginnings) ||
       (fd->flags & kFxSigMask))) {
    if (h && h->active) id = h->current;
    return true;
  }
  if (!FindFile2Object(h, dd, params.startobj, id)) {
    failed = true;
    return false;
  }
  return checkbeginning(params, id, fd, dd);
}

bool TVolDRManager::FileFIdMatchEx(FId id, rcvparams& params, finddata* fd, bool checkbeginnings) {
  return FileFIdMatch(id, params.startdirparams, params.alldirs, false, &params, fd,
                      checkbeginnings);
}

// False and failed mean the same as in FindFile2ObjectEx, here for a single id. The object goes
// into params.drivedata, which checkbeginning clears again for a rejected item.
bool TVolDRManager::FileFId2ObjectEx(FId id, rcvparams& params, finddata* fd, bool& failed) {
  failed = false;
  if (!FileFId2Object(id, params.startdirparams, &params, params.drivedata, params.startobj, fd)) {
    failed = true;
    return false;
  }
  return checkbeginning(params, id, fd, params.drivedata);
}

// This level has no further streams to offer; these three return false and leave their arguments
// alone.
bool TVolDRManager::FileObjectNextStream(rcvparams&, drvdata&) { return false; }
bool TVolDRManager::FileNextStream2Object(rcvparams&, drvdata&, finddata*) { return false; }
bool TVolDRManager::DirStream2Object(FId, rcvparams&, drvdata&, finddata*, int32_t&) {
  return false;
}

}  // namespace vorn
