// Preparing a recovery or search parameters record for its dialog: the sources a panel offers,
// the start item of a source, the classes available for it and the default selection; the
// onskip procedure of a recovery; the default host of the recovery level.
#include <memory>

#include "devices/device.h"
#include "volumes/rcvmatch.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

// Turns a panel's state and a source choice into a parameters record that the dialog can show.
// RParamsPrepare drives this: it settles the marked-only bit, has RParamsPrepareData resolve the
// start item through GetFileFIdByStart, then lets RParamsUpdateRMask work out the classes on offer
// and those preselected. Each step reads fields of rcvparams left by the one before, so the order
// matters. GetStartFromMask answers the earlier question of which sources a panel can offer. The
// rest counts skipped items and supplies a host that works without windows.
constexpr int32_t kPanelClassScanMax = 65536;

bool istree(const tfilepanelmodel* p) { return p && (p->tree || p->panelid == kPanelTree); }
bool issearch(const tfilepanelmodel* p) { return p && p->search; }
bool focusonitem(const tfilepanelmodel* p) { return p && p->focuskind == 1; }

// The class bit of a file's flags (neither removed nor found 1, removed 2, found 4, both 8).
uint32_t classof(uint32_t entryflags) {
  const bool removed = entryflags & kEntRemoved, found = entryflags & kEntFound;
  return found ? (removed ? kRmFoundRemoved : kRmFound) : (removed ? kRmRemoved : kRmNormal);
}

}  // namespace

// Directories and entries that cannot be fetched give false with flags zeroed, so a caller may use
// flags only after a true result.
bool TVolServManager::entryflags(FId id, uint32_t& flags) {
  tfileentry e;
  flags = 0;
  if (id.isdir() || !fileentry(id.dir, id.entry, e)) return false;
  flags = e.flags;
  return true;
}

// ---- Sources and the start item ----

bool panelitem_isfiletoprocess(FId id, panelfilectx& ctx) {
  // Works as a walk callback: true moves on to the next item, false ends the walk at the first
  // file that qualifies. The answer itself is left in ctx.found, because a walk over no items must
  // read as "nothing found".
  if (id.isdir() || !ctx.panel || !ctx.panel->manager) return true;
  TVolServManager* m = ctx.panel->manager;
  uint32_t flags;
  if (!m->entryflags(id, flags) || (flags & kEntAltName)) return true;
  if (ctx.markedonly && m->GetFileMarkedByFId(id) <= kMarkNone) return true;
  ctx.found = true;
  return false;
}

// Returns one bit per source, 1 << kSrc..., with the overall bit set from the start so the result
// is never empty. listpanel and subdirs are outputs; listpanel may come back null.
uint32_t TVolServManager::GetStartFromMask(tfilepanelmodel* panel, tfilepanelmodel*& listpanel,
                                           bool markedonly, bool dirsonly, bool& subdirs) {
  uint32_t mask = 1u << kSrcOverall;
  listpanel = nullptr;
  subdirs = false;
  if (panel && !istree(panel) && !issearch(panel)) {
    if (panel->focuskind == 2 || (markedonly && GetDirMarked(panel->curdir) > kMarkNone))
      mask |= 1u << kSrcCurDir;
  }
  // The focused item is considered only when the current directory was not offered, so these two
  // bits are never set together, here or after the swap further down.
  if (!(mask & (1u << kSrcCurDir)) && focusonitem(panel)) {
    const FId f = panel->focusedfid;
    if (FIdIsRecoverable(f) && (!dirsonly || f.isdir()) &&
        (!markedonly || GetFileMarkedByFId(f) > kMarkNone))
      mask |= 1u << kSrcFocused;
  }
  // A tree has directories but no file list of its own, so the host names the list panel that goes
  // with it.
  listpanel = istree(panel) ? rhost().getcurlistpanel(*this, panel) : panel;
  if (!listpanel) return mask;
  panelfilectx ctx{listpanel, markedonly, false};
  listpanel->ForPanelItems([&](FId id) { return panelitem_isfiletoprocess(id, ctx); });
  if (!ctx.found) return mask;
  const bool search = issearch(listpanel);
  // Search results qualify unless only directories are wanted; an ordinary list qualifies only
  // when it has an up-level item.
  if (!(search && !dirsonly) && !(!search && listpanel->hasuplevelitem())) return mask;
  if (!markedonly) {
    mask |= 1u << kSrcPanelFiles;
  } else if (search) {
    if (listpanel->List_Count() > 0) mask |= 1u << kSrcPanelFiles;
  } else {
    FId id;
    int32_t dir;
    bool single, sd;
    dirparamsblock* dp;
    // Resolves the panel source as a marked-only run would, to see whether what it starts from is
    // really marked.
    if (GetFileFIdByStart(panel, listpanel, kSrcPanelFiles, true, id, dir, single, sd, dp)) {
      if (GetFileMarkedByFId(id) > kMarkNone) mask |= 1u << kSrcPanelFiles;
      // The one marked item is the focused file itself, so the current-directory bit is exchanged
      // for the focused-item bit.
      if (single && (mask & (1u << kSrcCurDir)))
        mask = (mask & ~(1u << kSrcCurDir)) | (1u << kSrcFocused);
      subdirs = sd;
    }
  }
  return mask;
}

// Translates a source into the FId to start from, its directory and the directory parameters.
// single means that item alone; subdirs stays true unless a marked-only lookup says otherwise.
// After false, id and dir may be unset.
bool TVolServManager::GetFileFIdByStart(tfilepanelmodel* srcpanel, tfilepanelmodel* listpanel,
                                        int32_t source, bool markedonly, FId& id, int32_t& dir,
                                        bool& single, bool& subdirs,
                                        dirparamsblock*& dirparams) {
  dirparams = srcpanel ? srcpanel->getcurdirparams() : nullptr;
  single = false;
  subdirs = true;
  // A marked-only walk that stopped at the source panel's focused item starts there alone.
  auto focused = [&](FId top) {
    return focusonitem(srcpanel) && srcpanel->focusedfid == top && FIdIsRecoverable(top);
  };
  switch (source) {
    case kSrcFocused:
      if (!srcpanel) return false;
      single = true;
      dir = srcpanel->curdir;
      id = srcpanel->focusedfid;
      return true;
    case kSrcOverall: {
      FId top;
      bool sd;
      // Without marked-only, or when no marked top is found, the start falls back to the whole
      // root directory.
      if (markedonly && GetTopMarked(kDirRoot, top, sd)) {
        id = top;
        dir = top.dir;
        subdirs = sd;
        single = focused(top);
      } else {
        dir = kDirRoot;
        id = FId{kDirRoot, kFIdDir};
      }
      return true;
    }
    case kSrcCurDir:
      if (!srcpanel || istree(srcpanel) || issearch(srcpanel)) return false;
      if (!listpanel) listpanel = srcpanel;
      [[fallthrough]];
    case kSrcPanelFiles: {
      if (!listpanel) return false;
      const int32_t cur = listpanel->curdir;
      FId top;
      bool sd;
      // A directory's FId carries its own number in dir, so a marked subdirectory fails the
      // comparison with cur and the start becomes the whole current directory. Only a file
      // directly in cur, or cur itself, passes.
      if (markedonly && GetTopMarked(cur, top, sd) && top.dir == cur) {
        id = top;
        subdirs = sd;
        single = !top.isdir() && focused(top);
      } else {
        id = FId{cur, kFIdDir};
      }
      dir = cur;
      dirparams = listpanel->getcurdirparams();
      return true;
    }
    default:
      return false;
  }
}

// A panel's files are taken as a flat list, so descending makes sense only for the other sources,
// and only from a directory.
bool recov_isforsubdirectories(const rcvparams& params) {
  return (params.startrec.attributes & kAttrDirectory) && params.source != kSrcPanelFiles;
}

// On failure startrec keeps its earlier contents while startfid may already have changed, so
// callers must look at the result before using either.
bool RParamsPrepareData(rcvparams& params, int32_t& dir, bool& single, bool& subdirs) {
  TVolServManager* m = params.manager;
  if (!m) return false;
  if (!m->GetFileFIdByStart(params.srcpanel, params.listpanel, params.source,
                            params.rmask & kRmMarkedOnly, params.startfid, dir, single, subdirs,
                            params.startdirparams))
    return false;
  auto fd = std::make_unique<finddata>();
  const void* dp = params.source == kSrcFocused ? params.startdirparams : nullptr;
  if (!m->FileFId2Object(params.startfid, dp, &params, nullptr, params.startobj, fd.get()))
    return false;
  rcvstartrec& r = params.startrec;
  r = rcvstartrec{};
  r.id = fd->id;
  r.flags = fd->flags;
  r.attributes = fd->attributes;
  // Later code tests the attribute rather than the FId, so a directory FId must carry it whatever
  // the lookup returned.
  if (params.startfid.isdir()) r.attributes |= kAttrDirectory;
  r.mtime = fd->mtime;
  r.size = fd->size;
  cstrW(r.name, fd->name, kRcvNameMax);
  return true;
}

// Bit 0 of options and available is marked-only, bit 1 applies to a directory start. In recovery
// mode bit 0 follows the marks: options 2 with something marked becomes 3, and a start that is a
// file then reduces it to 1. A search keeps the user's bit 0.
void RParamsPrepare(rcvparams& params, uint32_t& options, uint32_t& available) {
  TVolServManager* m = params.manager;
  available = m && m->GetDirMarked(kDirRoot) > kMarkNone ? 1 : 0;
  if (params.recoverymode) options = (options & ~1u) | (available & 1);
  // Must precede RParamsPrepareData, which reads this bit to choose the start item.
  params.rmask = (params.rmask & ~kRmMarkedOnly) | ((options & 1) ? kRmMarkedOnly : 0);
  int32_t dir;
  bool single, subdirs;
  params.startready = RParamsPrepareData(params, dir, single, subdirs) ? 1 : 0;
  if (params.startready && (params.startrec.attributes & kAttrDirectory))
    available |= 2;
  else
    options &= ~2u;
  if (params.startready) RParamsUpdateRMask(params);
}

// Adds one file's class to rmaskavail. It returns true even for items it ignores, so the walk
// covers the whole panel.
bool vol_updaterflags_onfilefrec(FId id, rcvparams& params) {
  TVolServManager* m = params.manager;
  uint32_t flags;
  if (id.isdir() || !m || !m->entryflags(id, flags) || (flags & kEntAltName)) return true;
  if ((params.rmask & kRmMarkedOnly) && m->GetFileMarkedByFId(id) <= kMarkNone) return true;
  params.rmaskavail |= classof(flags);
  return true;
}

void RParamsUpdateRMask(rcvparams& params) {
  TVolServManager* m = params.manager;
  if (!m) return;
  const uint32_t keep = params.rmask & kRmMarkedOnly;
  const bool markedonly = keep != 0;
  const rcvstartrec& s = params.startrec;
  // A raw start offers raw classes only; the marked-only bit is carried over on each path.
  if (s.flags & (kFxRaw | kFxRawClass)) {
    params.rmaskavail = kRmRawAll;
    params.rmask = kRmRawAll | keep;
    return;
  }
  if (!(s.attributes & kAttrDirectory)) {
    // The file's class flags are used as mask bits without conversion, so kFxClasses and the kRm
    // class bits must keep matching values.
    params.rmaskavail = s.flags & kFxClasses;
    params.rmask = (s.flags & kFxClasses) | keep;
    return;
  }
  uint32_t avail = 0;
  {
    uint32_t status = 0;
    bool exists;
    {
      // The directory table is read under the lock and the status copied out, so nothing below
      // refers to the table entry after the lock is released.
      treelock lock(m);
      exists = m->validdir(kDirRaw);
      if (exists) status = m->dparams[size_t(kDirRaw)].status;
    }
    const int32_t start = params.startfid.dir;
    if (exists && m->DirHasChildren(kDirRaw) > 0 && !(status & kDirVirtual) &&
        (start == kDirRoot || m->israwfolder(start)) &&
        (!markedonly || m->GetDirMarked(kDirRaw) > kMarkNone))
      avail |= kRmRawAll;
  }
  if (m->IsBoFCheckAvail()) avail |= kRmCheckBeginnings;

  tfilepanelmodel* lp = params.listpanel;
  // Small panels are scanned file by file; above 65536 items the classes are derived from the
  // start directory's flags, as for other sources.
  if (params.source == kSrcPanelFiles && lp && lp->List_Count() <= kPanelClassScanMax) {
    // rmaskavail serves as the accumulator of the walk and is overwritten with the full result at
    // the end.
    params.rmaskavail = 0;
    lp->ForPanelItems([&](FId id) { return vol_updaterflags_onfilefrec(id, params); });
    avail |= params.rmaskavail & kRmClasses;
  } else {
    uint32_t f = s.flags;
    if (markedonly) f = dirflags2flagsex(kMarkNone, m->getMarkedInhFlags(params.startfid.dir));
    const bool removed = s.flags & kFxRemoved, found = s.flags & kFxFound;
    const bool unknown = !(f & kFxComplete) && m->unknownremoved;
    // A class is offered when the start directory itself belongs to it or its flags report such
    // content. A live directory whose f holds only kRmFound therefore gives normal and found. With
    // unknown set, removed is added, and found-removed too because of the found bit.
    if ((!removed && !found) || (f & kRmNormal)) avail |= kRmNormal;
    if ((removed && !found) || (f & kRmRemoved) || unknown) avail |= kRmRemoved;
    if ((found && !removed) || (f & kRmFound)) avail |= kRmFound;
    if ((removed && found) || (f & kRmFoundRemoved) ||
        (unknown && (f & (kRmFound | kRmFoundRemoved))))
      avail |= kRmFoundRemoved;
    // Below a directory removed from the root, normal content is also offered as removed, and
    // found content as found-removed.
    if (m->removedcontent && m->IsFIdRemovedFromRoot(params.startfid)) {
      if (f & (kRmNormal | kRmRemoved)) avail |= kRmRemoved;
      if (f & (kRmFound | kRmFoundRemoved)) avail |= kRmFoundRemoved;
    }
  }
  // Existing and found first; a recovery stops at the first group that selects something.
  // Items the user marked are what a marked-only recovery is for: every class they hold is
  // selected, so that no marked item (a removed file marked beside live ones) is dropped by a
  // class the user never chose.
  uint32_t sel = avail & (kRmNormal | kRmFound);
  if (params.recoverymode && markedonly) {
    sel = avail & (kRmClasses | kRmRawAll);
  } else if (!(params.recoverymode && sel)) {
    // Example: with raw and removed available but nothing normal or found, a recovery selects raw
    // and leaves removed off, while a search selects both. With only removed available, both modes
    // select it.
    sel |= avail & kRmRawAll;
    if (!(params.recoverymode && (sel & kRmRawAll))) sel |= avail & (kRmRemoved | kRmFoundRemoved);
  }
  params.rmaskavail = avail;
  params.rmask = sel | keep;
}

// skipcounts holds two groups of three: directories and alternate-name entries first, then files.
// Within a group the slots are resolved, skipped and failed. A resolved file raises slots 3 and 4,
// a failed one only slot 5 and keeps its mark.
void recovery_onskipfile(rcvparams* params, FId id, bool failed, bool resolved) {
  if (!params) return;
  TVolServManager* m = params->manager;
  if (!failed && params->unmarkexcluded && m) m->MarkFileByFId(id, kMarkClear);
  uint32_t flags = 0;
  const bool dirlike = id.isdir() || (m && m->entryflags(id, flags) && (flags & kEntAltName));
  uint32_t* c = params->skipcounts + (dirlike ? 0 : 3);
  if (failed) {
    c[2]++;
  } else {
    c[1]++;
    if (resolved) c[0]++;
  }
}

// ---- The default host ----

tfilepanelmodel* rcvhost::panelmodel(tfilepanel*) { return nullptr; }
// With no windows to search, a list panel can only stand for itself and a tree has no partner.
tfilepanelmodel* rcvhost::getcurlistpanel(TVolServManager&, tfilepanelmodel* panel) {
  return panel && !istree(panel) ? panel : nullptr;
}
tfilepanelmodel* rcvhost::getfilepanel(TVolServManager&, bool) { return nullptr; }
void rcvhost::activatepanel(tfilepanelmodel*) {}
uint8_t rcvhost::efsmode(device* dev) { return dev ? dev->efsmode : 0; }
// False reads as "not confirmed", so a search without a window host does not go ahead.
bool rcvhost::searchparamsdlg(TWindow*, TextArg, rcvparams&) { return false; }

namespace {
rcvhost defaulthost;
rcvhost* installed = nullptr;
}  // namespace

rcvhost& rhost() { return installed ? *installed : defaulthost; }
// The host is not owned here and must outlive its installation. Null brings back the default, and
// the returned pointer lets the caller restore the earlier host.
rcvhost* rcvhost_install(rcvhost* host) {
  rcvhost* previous = installed;
  installed = host;
  return previous;
}

}  // namespace vorn
