// The file search's walk: entering and leaving directories, one step over the current entry,
// reporting matches to the search panel or marking them, and the status line.
#include "volumes/tsearchtreestate.h"

#include "devices/device.h"
#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvolservman.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr uint16_t kStrSearching = 1673;  // "Search... (%l/%l) %.60s"
constexpr uint16_t kStrCompleted = 1674;  // "Completed (%l)"
constexpr uint16_t kStrAborted = 1677;    // "Aborted (%l)"
constexpr uint16_t kStrStopSearch = 1678;  // "Do you wish to stop search?"
constexpr uint64_t kUpdateMs = 500;
// Slices a forced end runs at most (each ends the walk a step further or takes the results).
constexpr int32_t kCompleteSlices = 100000;

}  // namespace

tsearchtreestate::tsearchtreestate() { Reset(); }

tsearchtreestate::~tsearchtreestate() { stopworker(); }

// Forgets the event handles without closing them, so a worker must already have been ended through
// stopworker. ios keeps its value until StartSearchFiles fills it.
void tsearchtreestate::Reset() {
  manager = nullptr;
  panel = nullptr;
  active = 0;
  pendingstart = -1;
  levels.reset();
  depth = 0;
  path[0] = 0;
  pathlen = 0;
  found = filesfound = examined = 0;
  markstate = filesmarkstate = 0;
  markschanged = foundhere = 0;
  brk = resultsadded = updateneeded = 0;
  iosetsswapped = 0;
  threaded = 0;
  ThreadParamsReset(worker);
  MsgEventSetNull(startevent);
  MsgEventSetNull(msgevent);
  pauserequest = finished = waiting = 0;
  inslice = 0;
  namemask[0] = 0;
  params = nullptr;
  listonpanel = 0;
  markvalue = kMarkSet;
  progress = nullptr;
  entered.clear();
}

// A start directory not entered yet counts as work left, because depth is still 0 then. active
// says something else: it stays set after the walk until the results are taken.
bool tsearchtreestate::SearchContinues() const {
  return active && (pendingstart >= 0 || depth > 0);
}

// Stores the pointer p itself, so the record must stay alive while the walk reads params. The
// start directory is only noted in pendingstart; SearchFileLoop enters it inside a slice, while
// the manager is in its processing state.
void tsearchtreestate::StartSearchFiles(int32_t startdir, rcvparams* p) {
  if (!p || !p->manager) return;
  manager = p->manager;
  panel = p->listonpanel ? p->srcpanel : nullptr;
  threaded = p->septhread;
  listonpanel = p->listonpanel;
  markvalue = p->unmarkmatches ? kMarkClear : kMarkSet;
  found = filesfound = examined = 0;
  markstate = filesmarkstate = 0;
  markschanged = foundhere = 0;
  brk = resultsadded = updateneeded = 0;
  pauserequest = finished = waiting = 0;
  depth = 0;
  path[0] = 0;
  pathlen = 0;
  entered.assign(size_t(std::max(manager->dircount(), 0)), 0);
  if (!levels) levels = std::make_unique<searchlevel[]>(size_t(kSearchLevels));
  cstrW(namemask, p->namemask ? p->namemask : u"", kSearchMaskMax);
  params = p;
  if (manager->dev) ios = manager->dev->params.init.iosets;
  iosetsswapped = 0;
  pendingstart = startdir;
  active = 1;
  if (threaded) SearchThreadLoop(true);
  AfxNotifyUpdate();
}

bool tsearchtreestate::SearchLoop() {
  if (!active) return false;
  if (threaded)
    SearchThreadLoop(false);
  else
    SearchNothreadLoop();
  if (panel) panel->FileSearchProcess(false);
  updateneeded = 0;
  // The search ends only when the walk is over, no added results wait to be taken and no slice is
  // out. The worker is stopped before the changes are announced.
  if (!SearchContinues() && !resultsadded && !inslice) {
    stopworker();
    manager->SetDirsChanged(kDirRoot, 0, true, true, true);
    manager->markschanged = 1;
    active = 0;
    if (panel) panel->FileSearchProcess(true);
  }
  return active != 0;
}

bool tsearchtreestate::SearchComplete(TWindow* parent, bool ask) {
  if (ask && active &&
      vhost().messagebox(parent, TextArg::id(kStrStopSearch), nullptr, kMbYes | kMbNo) != kIdYes)
    return false;
  brk = 1;
  if (progress) popstatus_setbreak(progress);
  // With brk set, the next SearchFileLoop closes all levels, so few rounds are normally needed.
  // The bound is for a worker that does not answer, when active would never clear.
  for (int32_t n = 0; active && n < kCompleteSlices; n++) SearchLoop();
  if (active) {
    // A worker that never came back: the search is over for the manager all the same.
    stopworker();
    active = 0;
  }
  if (ask && manager) manager->drawupdate();
  return true;
}

// ---- The walk ----

bool tsearchtreestate::OnDirFound(int32_t dir) {
  if (depth >= kSearchLevels || !params || !manager->validdir(dir)) return false;
  // A damaged tree may list a directory twice or below itself: each is entered once.
  if (size_t(dir) < entered.size() && entered[size_t(dir)]) return false;
  // The mask of the level above decides whether dir is worth entering; the start directory has no
  // such level and uses the mask in params.
  const uint32_t rmask = depth > 0 ? levels[size_t(depth - 1)].rmask : params->rmask;
  bool skip;
  uint32_t flagsex;
  return manager->rcvparams_frecmatchrmask(FId{dir, kFIdDir}, -1, 0, params->alldirs, false, skip,
                                           flagsex, rmask);
}

// Makes dir the deepest level, loading it first if needed. On false the depth and path are
// unchanged, so the caller can move on to the next entry; a break during loading also sets brk,
// which ends the walk at the next step.
bool tsearchtreestate::SearchSubDir(int32_t dir) {
  if (depth >= kSearchLevels) return false;
  if (!manager->IsDirLoaded(dir)) {
    bool b = false;
    if (!manager->LoadDir(dir, false, b)) {
      if (b) brk = 1;
      return false;
    }
  }
  enumdirrec e;
  if (!manager->enumdirfilesfirst(dir, true, e)) return false;
  if (size_t(dir) >= entered.size()) entered.resize(size_t(dir) + 1, 0);
  entered[size_t(dir)] = 1;
  searchlevel& level = levels[size_t(depth)];
  level = searchlevel{};
  level.e = e;
  // A start directory that the panel already shows uses the panel's record. owned stays empty, so
  // SearchDirClose does not release it.
  if (listonpanel && panel && depth == 0 && panel->curdir == dir) {
    panel->preparecurdir(true);
    level.dirparams = panel->getcurdirparams();
  }
  // Any other level prepares its own record, which SearchDirClose undoes by the same call with
  // false. If preparing fails, the level is still walked with null dirparams.
  if (!level.dirparams) {
    level.owned = manager->NewDirParams();
    if (level.owned && !manager->preparedir(dir, level.owned.get(), true)) level.owned.reset();
    level.dirparams = level.owned.get();
  }
  if (depth == 0) {
    pathlen = 0;
    found = filesfound = examined = 0;
    resettimetoupdate(statustimer);
    resettimetoupdate(updatetimer);
  }
  // The length is saved before the separator is added, so closing the level cuts off both. With
  // path "Docs" (length 4), entering "Old" saves 4, puts the slash at 4 and the name at 5 to 7,
  // giving 8; SearchDirClose goes back to 4.
  level.pathlen = pathlen;
  if (depth > 0 && pathlen < kSearchPathMax) path[pathlen++] = u'/';
  path[pathlen] = 0;
  if (pathlen < kSearchPathMax)
    pathlen += manager->GetDirName(dir, path + pathlen, kSearchPathMax - pathlen);
  path[pathlen] = 0;
  uint32_t rmask = depth > 0 ? levels[size_t(depth - 1)].rmask : params->rmask;
  // Below a fully marked directory the marked-only condition is dropped, so its entries are taken
  // without testing their own marks.
  if ((rmask & kRmMarkedOnly) && manager->GetDirMarked(dir) == kMarkFull) rmask &= ~kRmMarkedOnly;
  if (manager->removedcontent && manager->IsDirRemovedFromRoot(dir)) {
    if (rmask & kRmRemoved) rmask |= kRmNormal;
    if (rmask & kRmFoundRemoved) rmask |= kRmFound;
  }
  level.rmask = rmask;
  level.subdir = depth > 0;
  depth++;
  return true;
}

// count already includes the new item. The first item sets the state to full or none; a later one
// can only turn it into partly, which then stays. Marked, marked, unmarked gives full, full,
// partly.
void tsearchtreestate::updatemarkstates(bool marked, bool isfile) {
  auto update = [&](std::atomic<int32_t>& state, int32_t count) {
    const int32_t before = state.load();
    if (count == 1)
      state = marked ? kMarkFull : kMarkNone;
    else if ((marked && before == kMarkNone) || (!marked && before == kMarkFull))
      state = kMarkPartly;
    if (state.load() != before) markschanged = 1;
  };
  update(markstate, found);
  if (isfile) update(filesmarkstate, filesfound);
}

// False stops the whole walk: the panel did not accept the item, or there are no parameters or no
// open level. An item that merely does not match returns true.
bool tsearchtreestate::OnFileFound(FId id) {
  examined++;
  if (!params || depth == 0) return false;
  if (id.isdir() && !params->listdirnames) return true;
  finddata fd;
  if (!manager->FileFIdMatch(id, levels[size_t(depth - 1)].dirparams, params->alldirs,
                             params->listdirnames, params, &fd, true))
    return true;
  if (listonpanel) {
    if (!panel || !panel->AddSearchItem(id)) return false;
    resultsadded = 1;
  } else {
    manager->MarkFileByFId(id, markvalue);
  }
  foundhere = 1;
  const bool isfile = !id.isdir() && !(fd.attributes & kAttrDirectory);
  found++;
  if (isfile) filesfound++;
  updatemarkstates(manager->GetFileMarkedByFId(id) == kMarkFull, isfile);
  return true;
}

// Leaves the deepest level and gives back what SearchSubDir took. aborted matters only for the
// last level, where it picks the final status text.
void tsearchtreestate::SearchDirClose(bool aborted) {
  if (depth <= 0) return;
  depth--;
  searchlevel& level = levels[size_t(depth)];
  if (level.owned) {
    manager->preparedir(level.e.dir, level.owned.get(), false);
    level.owned.reset();
  }
  level.dirparams = nullptr;
  if (depth == 0) {
    pathlen = 0;
    path[0] = 0;
    FmtArgs a;
    a.l(found.load());
    _WriteStatusFormatStrEx(TextArg::id(aborted ? kStrAborted : kStrCompleted), &a, true);
    updateneeded = 1;
  } else {
    pathlen = level.pathlen;
    path[pathlen] = 0;
  }
}

void tsearchtreestate::closeall(bool aborted) {
  while (depth > 0) SearchDirClose(aborted);
}

void tsearchtreestate::showstatus() {
  FmtArgs a;
  a.l(found.load()).l(examined.load()).s(path);
  _WriteStatusFormatStr(TextArg::id(kStrSearching), &a);
}

// One step of the walk, handling at most one entry, so that the slice loops can check the time and
// pause requests between calls.
void tsearchtreestate::SearchFileLoop() {
  if (pendingstart >= 0) {
    const int32_t start = pendingstart;
    pendingstart = -1;
    if (OnDirFound(start)) SearchSubDir(start);
  }
  if (depth == 0 || !params || brk) {
    closeall(brk != 0);
    return;
  }
  if (timetoupdate(statustimer)) showstatus();
  if (timetoupdateex(updatetimer, kUpdateMs)) updateneeded = 1;

  const searchlevel& level = levels[size_t(depth - 1)];
  FId id;
  manager->enumdirgetfid(level.e, id);
  if (!id.isdir()) {
    uint32_t flags = 0;
    if (manager->entryflags(id, flags)) {
      const bool report = (!(level.rmask & kRmMarkedOnly) || (flags & kEntMarked)) &&
                          !(flags & kEntNotMarkable) &&
                          (!(flags & kEntAltName) || params->withsubdirs);
      if (report && !OnFileFound(id)) {
        closeall(false);
        return;
      }
    }
  } else if (manager->validdir(id.dir)) {
    uint32_t status;
    {
      treelock lock(manager);
      status = manager->dparams[size_t(id.dir)].status;
    }
    // A partly marked directory is wanted too, since marked items may lie below it.
    const bool wanted = !(status & kDirVirtual) && (!(level.rmask & kRmMarkedOnly) ||
                                                    (status & (kDirMarked | kDirPartMarked)));
    if (wanted) {
      if (params->listdirnames && !OnFileFound(id)) {
        closeall(false);
        return;
      }
      // On descent the parent is not advanced: its enumeration stays on this directory until the
      // child is exhausted, when the loop below closes the child and moves the parent on. If the
      // directory is not entered, the parent advances at once.
      if (OnDirFound(id.dir) && SearchSubDir(id.dir)) return;
    }
  }
  // Advance; every exhausted level is left and its parent moves past it.
  while (depth > 0 && !manager->enumdirfilesnext(levels[size_t(depth - 1)].e))
    SearchDirClose(brk != 0);
}

}  // namespace vorn
