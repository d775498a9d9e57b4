// The working side of the panel level: loading directories on device-locked workers, opening
// the reserved folders, the per-directory texts, the manager's commands, idle redraws and
// closing panels, objects and the tree.
#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/rcvmatch.h"
#include "volumes/tvolservman.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

constexpr uint16_t kStrFileTypes = 2496;     // "File Types by Signatures"
constexpr uint16_t kStrFilterRaw = 3630;     // "Filter Raw Results"
constexpr uint16_t kStrCloseObjects = 3440;  // "All volume panels and objects will be closed..."
constexpr uint16_t kStrDamagedDir = 3692;    // "The directory \"%s\" could not be read in full..."
constexpr int32_t kStartDelay = 300;
constexpr uint64_t kRedrawMs = 1000;
// The frame " (" takes 2 units, ", ...)" takes 6 and the terminator 1, which makes 9: 7 are held
// back here and 2 by the length test in GetDirChildNames.
constexpr int32_t kChildNamesReserve = 7;

// The worker record of one directory load.
struct loaddirparams {
  TVolServManager* manager = nullptr;
  bool created = false;           // the progress record was made for this call
  PPopStatusRec own = nullptr;    // the record made here
  // Points at the manager's popstatus or at own above, so the worker uses the pointer that stands
  // there when it starts.
  PPopStatusRec* rec = nullptr;   // the record in use
  int32_t dir = -1;
  int32_t arg = 0;
  // Stays 0 when the load is merely refused, so LoadDir can tell a refusal from a break.
  uint8_t brk = 0;
};

// Returns 1 only for a load that ran to its end. Reserved and fixed-key directories are refused
// with 0 before anything is read.
int32_t loaddir_threadfunc(intptr_t arg) {
  auto* p = reinterpret_cast<loaddirparams*>(arg);
  TVolServManager* m = p->manager;
  if (p->dir < kReservedDirCount) return 0;
  {
    // The lock covers the checks alone and is released before LoadDirSync, so the tree is not held
    // locked for the length of a load.
    treelock lock(m);
    if (!m->validdir(p->dir) || (m->dparams[size_t(p->dir)].status & kDirFixedKey)) return 0;
  }
  PPopStatusRec rec = p->rec ? *p->rec : nullptr;
  // Only a record made for this call gets the abort question; a record supplied by the manager
  // keeps the request its owner set.
  if (p->created && rec) setpopstatusrequest(rec, TextArg::id(kStrAbortQuestion));
  m->LoadDirSync(p->dir, p->arg, rec, p->brk);
  // A break asked for during the load counts even if LoadDirSync returned without setting brk.
  if (rec && (p->created ? popstatus_getbreak(rec) : popstatus_checkbreak(rec))) p->brk = 1;
  // An interrupted directory has its index reset and is not marked as loaded, so a partly read
  // list does not pass for a complete one.
  if (p->brk) {
    m->ResetDirIndx(p->dir);
    return 0;
  }
  m->SetDirLoaded(p->dir);
  m->OnDirLoaded(p->dir);
  return 1;
}

}  // namespace

// ---- Loading ----

bool TVolServManager::LoadDir(int32_t dir, bool inlinecall, bool& brk) {
  brk = false;
  // The caller must have entered tree processing already, as LoadDirSafe and LoadBranch do. This
  // refusal leaves brk false, which lets a branch load go on with its next directory.
  if (!processing() || !loadingenabled()) return false;
  loaddirparams p;
  p.manager = this;
  p.dir = dir;
  if (popstatus) {
    bool requested;
    {
      CriticalSectionLock lock(PopStatusLock());
      requested = popstatus->requested;
    }
    // A pending abort request stops a queued load before it reaches the worker. An inline load
    // still starts, and loaddir_threadfunc picks the break up afterwards.
    if (requested && !inlinecall) {
      brk = true;
      return false;
    }
    p.rec = &popstatus;
  } else {
    p.created = true;
    p.own = PopStatusInitializeRemote(TextArg(), nullptr);
    p.rec = &p.own;
  }
  int32_t result;
  // An inline call is for code already running on the device's worker, such as
  // loadbranch_threadfunc. It runs the load directly instead of going through the locking device a
  // second time.
  if (inlinecall)
    result = loaddir_threadfunc(reinterpret_cast<intptr_t>(&p));
  else
    result = CallViaThreadLockingDevice(dev, loaddir_threadfunc, reinterpret_cast<intptr_t>(&p),
                                        kStartDelay, TPopStatusVar::of(*p.rec), 0);
  // Only the record made here is released; the manager's popstatus belongs to whoever installed
  // it.
  if (p.created) PopStatusClear(p.own);
  brk = p.brk;
  return result == 1;
}

// Reads nothing and reports a break, so a load that ends up in this body has its index reset and
// LoadDir returns false with brk set.
void TVolServManager::LoadDirSync(int32_t, int32_t, PPopStatusRec, uint8_t& brk) { brk = 1; }

void TVolServManager::OnDirLoaded(int32_t) {}

// Finds the directory a load should work on. The result is -1 when there is nothing to load, a
// number with loaded true when it is already there, and otherwise the number to pass to LoadDir. A
// link 40 whose fsparam is 57 yields 57, if that one may be loaded.
int32_t TVolServManager::loadtarget(int32_t dir, bool& loaded) {
  loaded = false;
  treelock lock(this);
  if (!validdir(dir)) return -1;
  // A link is followed for one step only, so links that point at each other cannot loop here.
  if (dirs[size_t(dir)].fsid == kKindLink) {
    dir = dirs[size_t(dir)].fsparam;
    if (!validdir(dir)) return -1;
  }
  // This test comes before the refusal below, so a reserved or fixed-key directory that is already
  // loaded still counts as success.
  loaded = IsDirLoaded(dir);
  if (loaded) return dir;
  if (dir < kReservedDirCount || (dparams[size_t(dir)].status & kDirFixedKey)) return -1;
  return dir;
}

// Returns true only if the directory, or the target of a link, is loaded on return. A break and a
// refusal both come back as false.
bool TVolServManager::LoadDirSafe(int32_t dir) {
  bool already;
  dir = loadtarget(dir, already);
  if (already) return true;
  if (dir < 0) return false;
  // Processing is left only if it was entered here; otherwise an outer operation would find its
  // processing state ended under it.
  const bool entered = !processing();
  if (entered && !OnProcessingTree(true)) return false;
  bool brk = false;
  const bool loaded = LoadDir(dir, false, brk);
  if (entered) OnProcessingTree(false);
  return loaded;
}

// True lets the opening go on. False means that a posted command takes its place and the folder
// itself is not opened.
bool TVolServManager::OnDirOpen(int32_t dir) {
  // The status is copied under the lock and used after it is released, so the scans below do not
  // run with the tree locked. An invalid number leaves 0.
  uint32_t status = 0;
  {
    treelock lock(this);
    if (validdir(dir)) status = dparams[size_t(dir)].status;
  }
  switch (dir) {
    case kDirOtherResults:
      vhost().postcommand(kCmdFullScan, 0);
      return false;
    case kDirAllFound:
      vhost().postcommand(kCmdReconstruct, 0);
      return false;
    case kDirFSFragments:
      if (status & kDirNotLoaded) LoadFSBlocks();
      return true;
    case kDirRaw:
      if (!(status & kDirAllRead)) ReconstructFSProcessRaw(nullptr, false);
      return true;
    case kDirRawFilter:
      vhost().postcommand(kCmdFilterRaw, 0);
      return false;
    default:
      return true;
  }
}

// The order matters: a folder that only posts a command must not be loaded as well. An ordinary
// reserved folder expands only if it already counts as loaded, because loadtarget never offers it
// for loading.
bool TVolServManager::OnDirIndexExpanding(int32_t dir) { return OnDirOpen(dir) && LoadDirSafe(dir); }

namespace {

// The worker record of a branch load.
struct loadbranchparams {
  TVolServManager* manager = nullptr;
  int32_t dir = -1;
  // 0 takes the whole branch, 1 the directory alone, 2 the directory and its direct children.
  int32_t levels = 0;
  PPopStatusRec progress = nullptr;
};

int32_t loadbranch_threadfunc(intptr_t arg) {
  const auto* p = reinterpret_cast<const loadbranchparams*>(arg);
  TVolServManager* m = p->manager;
  std::vector<uint8_t> seen;
  // Depth first without recursion, each directory once: a damaged tree may be deep or repeat
  // directories.
  std::vector<std::pair<int32_t, int32_t>> stack{{p->dir, p->levels}};
  while (!stack.empty()) {
    const auto [d, left] = stack.back();
    stack.pop_back();
    if (p->progress && popstatus_getbreak(p->progress)) return 0;
    {
      treelock lock(m);
      if (!m->validdir(d)) continue;
      // Loading adds directories while the loop runs, so the marks must grow with the tree before
      // they are indexed.
      if (seen.size() < m->dirs.size()) seen.resize(m->dirs.size(), 0);
      if (seen[size_t(d)]) continue;
      seen[size_t(d)] = 1;
      // The reserved folders open on the user-interface thread (they may ask or post), and
      // virtual ones have nothing to load.
      if (d != p->dir &&
          (d < kReservedDirCount || (m->dparams[size_t(d)].status & kDirVirtual)))
        continue;
    }
    bool loaded;
    const int32_t target = m->loadtarget(d, loaded);
    // A directory that cannot be loaded does not end the branch; only a break does. The result 1
    // therefore means that the walk finished, not that each load succeeded.
    if (target >= 0 && !loaded) {
      bool brk = false;
      m->LoadDir(target, true, brk);
      if (brk) return 0;
    }
    // With levels 2, the start has 2 left and pushes its children with 1, and they stop here. With
    // 0, children are pushed with 0 again and this test never holds.
    if (left == 1) continue;
    // LoadDir ran without the lock and may have changed the tree, so the number is checked again
    // before its list is read.
    treelock lock(m);
    if (!m->validdir(d)) continue;
    // The children come from d itself and not from the target of a link. The mask strips the flag
    // bits from the stored numbers.
    if (const auto& s = m->lists[size_t(d)].subdirs)
      for (int32_t e : *s) stack.push_back({int32_t(uint32_t(e) & kSubdirMask), left > 1 ? left - 1 : 0});
  }
  return 1;
}

}  // namespace

bool TVolServManager::LoadBranch(int32_t dir, int32_t levels, PPopStatusRec progress) {
  // OnProcessingTree(true) stands last, so processing is entered only when the other conditions
  // hold, and each later path must leave it again.
  if (processing() || !loadingenabled() || !OnProcessingTree(true)) return false;
  loadbranchparams p;
  p.manager = this;
  p.dir = dir;
  p.levels = levels;
  p.progress = progress;
  // The loads report through the branch's record, so that its break stops the one under way.
  const bool own = popstatus == nullptr && progress != nullptr;
  if (own) popstatus = progress;
  const int32_t result = CallViaThreadLockingDevice(dev, loadbranch_threadfunc,
                                                    reinterpret_cast<intptr_t>(&p), kStartDelay,
                                                    progress ? TPopStatusVar::of(progress)
                                                             : TPopStatusVar::none(), 0);
  // The record belongs to the caller and may not outlive this call, so the manager must not keep
  // pointing at it.
  if (own) popstatus = nullptr;
  OnProcessingTree(false);
  return result == 1;
}

// ---- Texts and queries ----

bool TVolServManager::IsSysSpecialFId(FId id) {
  treelock lock(this);
  if (!validdir(id.dir)) return false;
  // A directory is judged by its own status, a file by the folder that holds it.
  if (id.isdir()) return dparams[size_t(id.dir)].status & kDirFixedKey;
  return id.dir == kDirFSFragments || dirs[size_t(id.dir)].fsid == kKindRawFiles;
}

// Tells whether GetDirChildNames should try to list names. True does not promise a text: the two
// raw folders qualify even when they are empty.
bool TVolServManager::HasDirChildNames(int32_t dir) {
  treelock lock(this);
  if (dir == kDirRoot || !validdir(dir)) return false;
  if (dir == kDirRaw || dir == kDirRawFilter) return true;
  const tdirrec& r = dirs[size_t(dir)];
  const bool rawfolder = r.fsid == kKindRawFiles;
  const bool qualifies = (refnone(dparams[size_t(dir)].ref) && r.fsparam == 0) ||
                         r.parent == kDirRoot || r.parent == kDirRaw || rawfolder;
  if (!qualifies) return false;
  // A raw folder with a nonzero fsparam does not qualify by its subdirectories, only by the names
  // gathered in multiname.
  if (subdirsof(dir) && (!rawfolder || r.fsparam == 0)) return true;
  const tfilelist* f = filesof(dir);
  return f && f->multiname[0] != 0;
}

int32_t TVolServManager::GetDirChildNames(int32_t dir, char16_t* buf, int32_t capacity) {
  if (!buf || capacity <= 0) return 0;
  // Cleared first, so that the early returns leave an empty string and not old contents.
  buf[0] = 0;
  treelock lock(this);
  if (!validdir(dir)) return 0;
  if (dirs[size_t(dir)].fsid == kKindLink) return cstrW(buf, u" (link)", capacity);
  std::u16string text;
  if (HasDirChildNames(dir)) {
    const int32_t room = std::max(0, capacity - kChildNamesReserve);
    bool cut = false;
    // With capacity 40, room is 33 and the names may take 31 units. The frame brings that to 2 +
    // 31 + 6 = 39, and the terminator fills the buffer exactly.
    auto add = [&](const char16_t* name, int32_t len) {
      // After the first name that does not fit, shorter ones are dropped too, so the list stays an
      // unbroken run from the start.
      if (cut) return;
      std::u16string piece = text.empty() ? u"" : u", ";
      piece.append(name, size_t(len));
      if (int32_t(text.size() + piece.size()) + 2 > room) {
        cut = true;
        return;
      }
      text += piece;
    };
    if (const auto* s = subdirsof(dir); s && dirs[size_t(dir)].fsid != kKindRawFiles) {
      char16_t name[kTreeNameMax + 1];
      for (int32_t e : *s) {
        const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
        if (!validdir(sd) || refnone(dparams[size_t(sd)].ref)) continue;
        add(name, GetDirName(sd, name, kTreeNameMax));
      }
    }
    if (const tfilelist* f = filesof(dir); f && f->multiname[0])
      add(f->multiname, WideStrLen(f->multiname, kMultiNameMax));
    if (!text.empty() || cut) text = u" (" + text + (cut ? u", ...)" : u")");
  }
  if (text.empty()) {
    // "$Raw" and its filter folder say what they are instead.
    const uint16_t id = dir == kDirRaw ? kStrFileTypes : dir == kDirRawFilter ? kStrFilterRaw : 0;
    if (!id) return 0;
    uint8_t isw = 0;
    text = std::u16string(u" - ") + _dlgtostrW(TextArg::id(id), &isw);
  }
  return cstrW(buf, text.c_str(), capacity);
}

// Without a scan module for this kind, the result is the volume's own extent with the three flags
// false.
void TVolServManager::getscanrange(int32_t kind, int64_t& start, int64_t& end, bool& completed,
                                   bool& scanning, bool& wholedevice) {
  int64_t length = 0;
  getdiskextent(start, length, true);
  end = start + length;
  completed = scanning = wholedevice = false;
  volscan& scan = vscan();
  if (!scan.dev_getscanmodule(dev, kind)) return;
  // A kind outside 0 to 31 gives an empty mask, since shifting by such a count is undefined.
  const uint32_t bit = kind >= 0 && kind < 32 ? 1u << kind : 0;
  int64_t areastart, areaend;
  // The scanned area may shorten the range but not below the minimum volume size. With start 1000,
  // end 9000 and a minimum of 2000, an area from 500 to 6000 moves the end to 6000, while one
  // ending at 2500 leaves it at 9000.
  if (scan.devscan_area(dev, areastart, areaend) && areaend < end && areastart <= start &&
      areaend - start >= volminsize())
    end = areaend;
  completed = scan.devscan_rangecompleted(dev, bit, start, end);
  scanning = scan.devscan_rangescanning(dev, bit, start, end);
  // completed was worked out for the narrower range, but the range handed back is then the whole
  // device. wholedevice tells whether the scan really covered all of that.
  if (completed) {
    start = 0;
    end = get_device_size(dev);
  }
  wholedevice = scan.devscan_rangecompleted(dev, bit, 0, get_device_size(dev));
}

// ---- Objects and commands ----

bool TVolServManager::OpenObjectOnFile(const void* dirparams, FId id, bool flag) {
  if (flag) return false;
  // ddata is a single object shared by successive openings, so the previous contents must go
  // before it is filled again.
  _clear_drive_object(*ddata);
  if (!FileFId2Object(id, dirparams, nullptr, ddata, streamsel, nullptr)) return false;
  // Either of the two sizes is enough; an object with neither is emptied again and not opened.
  if (drvdata_getsize64(*ddata, true) == 0 && drvdata_getsize64(*ddata, false) == 0) {
    _clear_drive_object(*ddata);
    return false;
  }
  vhost().sendcommand(kCmdOpenObject, reinterpret_cast<intptr_t>(ddata));
  return true;
}

bool TVolServManager::ReconstructFS(bool) { return false; }

bool TVolServManager::HandleCommand(TWindow* parent, tfilepanel* panel, int32_t command,
                                    intptr_t param) {
  volhost& host = vhost();
  switch (command) {
    case kCmdPanelSearchEnd: {
      // A search ends only for a missing panel, the tree or the search panel. The command returns
      // false even when it ended one.
      const int32_t kind = host.panelkind(panel);
      if (search.active && (!panel || kind == kPanelTree || kind == kPanelSearch))
        search.SearchComplete(parent, false);
      return false;
    }
    case kCmdReconstruct:
    case kCmdReconstructPure:
      // The user is asked to close objects only after the cache check has passed.
      if (panel || !host.nocacheoperation(parent, dev) || !QueryCloseObjects(parent, false))
        return false;
      return ReconstructFS(command == kCmdReconstructPure);
    case kCmdFilterRaw:
      return !panel && ReconstructFSProcessRaw(parent, true);
    case kCmdReloadFS:
      if (panel || !QueryCloseObjects(parent, true)) return false;
      // Must follow the question, because QueryCloseObjects takes disabled loading as a reason to
      // ask.
      setloadingenabled(true);
      ClearDirsTree(false, false);
      return true;
    case kCmdOpenOnFile:
    case kPanelTree:
    case kPanelList:
      return host.panelcommand(*this, parent, panel, command, param);
    case kPanelSearch:
      StartSearchFiles(parent, panel ? rhost().panelmodel(panel) : nullptr);
      return true;
    case kCmdSearchStop:
      if (!search.active) return false;
      search.SearchComplete(parent, true);
      return true;
    // The cluster map's commands reach the manager of the current volume here; building
    // carries the command to follow it as its parameter.
    case kCmdBuildMap:
      return LinkVolume(parent, int32_t(param));
    case kCmdMapReport:
      CMapReport(parent);
      return true;
    default:
      return false;
  }
}

// ---- Idle and redraw ----

bool TVolServManager::Idle() {
  bool ran = false;
  if (search.active) ran = search.SearchLoop();
  offerreconstruction();
  if (markschanged) {
    markschanged = 0;
    resettimetoupdate(redrawtimer);
    drawupdate();
  } else if (!search.active || timetoupdateex(redrawtimer, kRedrawMs)) {
    // Changed marks are drawn at once and an idle manager on each call, while a running search is
    // held to the 1000 ms interval.
    drawupdate();
  }
  return ran;
}

void TVolServManager::offerreconstruction() {
  // Once per volume, when nothing runs on its tree: the volume's own tree lost what a damaged
  // directory held, which a reconstruction from the records may bring back.
  const int32_t dir = firstdamaged.load();
  if (damageoffered || dir < 0 || !loadingenabled() || processing() || search.active) return;
  // Set before the box opens, so an Idle call that arrives while it is up cannot ask again, and a
  // refusal is final for this volume.
  damageoffered = 1;
  char16_t path[kMaxPathUnits + 1] = {};
  GetDirPathEx(FId{dir, kFIdDir}, path, true, kMaxPathUnits);
  FmtArgs a;
  a.s(path);
  if (vhost().messagebox(nullptr, TextArg::id(kStrDamagedDir), &a, kMbYes | kMbNo) == kIdYes)
    vhost().postcommand(kCmdReconstruct, 0);
}

void TVolServManager::drawupdate() {
  if (cache->deferred.load() && cache->busy.load() == 0) {
    // Cleared before the broadcast, so a deferral raised while panels respond is kept for the next
    // pass.
    cache->deferred = 0;
    OnItemCacheFailureUnlock();
  }
  int32_t dir, level;
  bool marks, tree, any;
  GetDirsChanged(dir, level, marks, tree, any);
  if (marks) {
    const int32_t rootmark = GetDirMarked(kDirRoot);
    vhost().sendcommand(kCmdMarksToolbar, rootmark == kMarkFull || rootmark == kMarkPartly);
  }
  // Marks and tree together send kChangeBoth, the tree alone kChangeDirs, and all that is left
  // goes out as kChangeMarks.
  if (any)
    vhost().broadcast(dev, this, kCmdPanelsChanged,
                      marks && tree ? kChangeBoth : tree ? kChangeDirs : kChangeMarks);
}

void TVolServManager::OnItemCacheFailureUnlock() {
  vhost().broadcast(dev, this, kCmdPanelsChanged, kChangeCacheUnlock);
}

void TVolServManager::updatedirparams(dirparamsblock*) {}

bool TVolServManager::preparedir(int32_t, dirparamsblock*, bool) { return false; }

std::unique_ptr<dirparamsblock> TVolServManager::NewDirParams() { return nullptr; }

void TVolServManager::OnCheckFId(FId id, int32_t mode) {
  if (!ItemCboxesEnabled()) return;
  if (id.dir == kDirRoot && id.isdir())
    MarkAllRoots(mode);
  else
    MarkFileByFId(id, mode);
  // Makes the next Idle redraw at once, even in the middle of a search.
  markschanged = 1;
}

// ---- Closing ----

bool TVolServManager::QueryCloseObjects(TWindow* parent, bool onlyifwork) {
  volhost& host = vhost();
  // Returns true without a question when there is nothing to lose. With onlyifwork, disabled
  // loading is one more reason to ask.
  const bool ask = (onlyifwork && !loadingenabled()) || getrunsarray() ||
                   host.searchpanelexists(*this) || host.layercount(*this) > 1;
  if (!ask) return true;
  return host.messagebox(parent, TextArg::id(kStrCloseObjects), nullptr, kMbOk | kMbCancel) ==
         kIdOk;
}

void TVolServManager::ClearObjects(bool clearmap, bool closeall) {
  // The search is ended first, so that it does not run on over results and panels that are being
  // cleared.
  if (search.active) search.SearchComplete(nullptr, false);
  if (clearmap) LinkVolumeClear(!closeall);
  sigresults.clear();
  vhost().closepanels(*this, closeall);
}

// Panels, search and caches go before the base class clears the tree they refer to. The roots are
// inserted again only after a full clear.
void TVolServManager::ClearDirsTree(bool partial, bool flag) {
  ClearObjects(true, partial);
  clearnewdirsort();
  newsortindex.clear();
  fsblocks.clear();
  tvolmanager::ClearDirsTree(partial, flag);
  if (!partial) InsRoots(flag);
  panelparams.rmaskavail |= kFxClassFound;
  rawfolders.clear();
}

}  // namespace vorn
