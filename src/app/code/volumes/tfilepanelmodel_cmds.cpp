// The file panel's commands, its context menu, marking whole panels and search results, branch
// expansion, and the search panel that a file search lists into.
#include <cstring>

#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/tvoldrman.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

constexpr uint16_t kStrOpen = 1284, kStrOpenHex = 1876, kStrFullScan = 1183, kStrUp = 1877,
                   kStrMarkItem = 1891, kStrMarkPanel = 1892, kStrExpand = 1897,
                   kStrCollapse = 1898, kStrExpandLevels = 2123, kStrMarkAll = 1893,
                   kStrUnmarkAll = 1894, kStrMarkFilesOnly = 1899, kStrSortName = 1888,
                   kStrSortSize = 1889, kStrSortDate = 2124, kStrSortId = 2125,
                   kStrRemovedToEnd = 2121, kStrBuildVFS = 1895, kStrFindFiles = 3444,
                   kStrStopSearch = 1896, kStrRecoverList = 1878, kStrRecover = 1890,
                   kStrHelp = 1200, kStrCloseSearch = 3441;
// The four sort commands take 13840 to 13843, directly below kCmdPanelRemovedToEnd (13844). A
// fifth column would need that number, and the switch in panelcommand would catch it first.
constexpr int32_t kSortColumns = 4;
constexpr int32_t kRecoverNameWidth = 30;
constexpr int32_t kMarkBreakItems = 4096;
constexpr char16_t kDefaultMask[] = u"*.*;";

// A string that cannot be found gives an empty text, so callers can append to the result without a
// null test.
std::u16string str(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
  return t ? std::u16string(t) : std::u16string();
}

// The item goes to the end of the menu, so callers set its checked or enabled state through
// menu.back() straight after the call.
void additem(std::vector<panelmenuitem>& menu, int32_t command, uint16_t text,
             const char16_t* shortcut = u"", bool isdefault = false) {
  panelmenuitem i;
  i.command = command;
  i.text = str(text);
  i.shortcut = shortcut;
  i.isdefault = isdefault;
  menu.push_back(std::move(i));
}

// A separator after a group that added something.
void endgroup(std::vector<panelmenuitem>& menu) {
  // An empty menu or one that already ends in a separator is left alone, so groups that add
  // nothing never produce a doubled or leading separator.
  if (!menu.empty() && menu.back().command != 0) menu.push_back(panelmenuitem{});
}

}  // namespace

void tfilepanelmodel::viewernew() {}
void tfilepanelmodel::updateTitleCheckbox(bool) {}
// With this default, Expand(true, -1) returns false before it loads or opens anything.
bool tfilepanelmodel::askexpandlevels(int32_t&) { return false; }

// ---- Commands ----

int32_t tfilepanelmodel::panelcommand(int32_t command, intptr_t) {
  // A result of 1 means that the command belongs to the panel, not that it changed something: the
  // result of Expand is dropped, and marking without check boxes still returns 1.
  switch (command) {
    case kCmdPanelOpenFocused:
      FileSelect(false, false);
      return 1;
    case kCmdPanelOpen:
      if (tree) return 0;
      FileSelect(false, true);
      return 1;
    case kCmdPanelOpenHex:
      FileSelect(true, false);
      return 1;
    case kCmdPanelUp:
      OneLevelUp();
      return 1;
    case kCmdPanelMarkItem:
      viewercommand(kViewerToggleCheck, 0);
      return 1;
    case kCmdPanelExpand:
      Expand(true, 0);
      return 1;
    case kCmdPanelCollapse:
      Expand(false, 0);
      return 1;
    case kCmdPanelExpandLevels:
      Expand(true, -1);
      return 1;
    case kCmdPanelMarkAll:
    case kCmdPanelUnmarkAll:
      if (manager->ItemCboxesEnabled()) {
        manager->MarkAllRoots(command == kCmdPanelMarkAll ? kMarkSet : kMarkClear);
        manager->markschanged = 1;
      }
      return 1;
    case kCmdPanelMarkFilesOnly:
      MarkPanelFiles(kMarkSet);
      return 1;
    case kCmdPanelRemovedToEnd:
      // The flag belongs to the manager, not to this panel. A tree or a list still being filled by
      // a search just takes the new value without a sort here.
      manager->removedtoend = manager->removedtoend ? 0 : 1;
      if (!tree && !searching) resortlist(true);
      return 1;
    case kCmdPanelBuildVFS:
      vhost().postcommand(kCmdReconstruct, 0);
      return 1;
    default:
      break;
  }
  if (command >= kCmdPanelSort && command < kCmdPanelSort + kSortColumns) {
    // The current column again turns the order round; another keeps the direction.
    const int32_t column = command - kCmdPanelSort;
    // Example: 13842 is column 2. If the list is already sorted by column 2 ascending, the order
    // becomes descending. If the list is unsorted, the same command sorts it in the stored
    // direction, because there is no visible order to turn round.
    setsortcol(column, column == sortcol && !unsorted ? !sortdesc : sortdesc);
    return 1;
  }
  return 0;
}

// The menu is built group by group, each closed by endgroup. The later groups depend on the
// earlier ones: the special-entry group is added only while the menu is still empty, and
// vfsoffered keeps the reconstruction command from appearing twice.
std::vector<panelmenuitem> tfilepanelmodel::contextmenu(bool forfocused) {
  std::vector<panelmenuitem> menu;
  const bool listpanel = !tree;
  const bool cboxes = manager->ItemCboxesEnabled();
  const FId f = focusedfid;
  const bool onitem = focuskind == 1 && f != FId{0, -1};
  bool vfsoffered = false;

  // 1. The focused item.
  const bool root = f == FId{kDirRoot, kFIdDir};
  if (forfocused && onitem && !root && !focusspecial) {
    if (f.isdir() && f.dir == kDirOtherResults) {
      additem(menu, kCmdPanelOpen, kStrFullScan);
    } else if (f.isdir() && f.dir == kDirAllFound) {
      additem(menu, kCmdPanelBuildVFS, kStrBuildVFS, u"", true);
      vfsoffered = true;
    } else {
      additem(menu, kCmdPanelOpen, f.isdir() ? kStrOpen : kStrOpenHex, u"", true);
    }
    // In a tree only directories get the mark command; in a list files get it too.
    if (manager->FIdIsMarkable(f) && (listpanel || f.isdir()))
      additem(menu, kCmdPanelMarkItem, kStrMarkItem, u"*");
    if (manager->FIdIsRecoverable(f)) {
      char16_t name[kFRecNameMax + 1] = {};
      int32_t n = 0;
      if (f.isdir()) {
        n = manager->GetDirName(f.dir, name, kFRecNameMax);
      } else {
        // A file's name has to be read from its record, so the buffer has the manager's record
        // size, recsize, rather than sizeof(frec). If the record cannot be prepared, n stays 0 and
        // the menu text simply goes without a name.
        std::vector<uint8_t> record(recsize, 0);
        auto* r = reinterpret_cast<frec*>(record.data());
        bool incomplete = false;
        int32_t error = 0;
        if (manager->PrepareFRecEx(f, r, getcurdirparams(), 0, incomplete, error))
          n = cstrW(name, r->name, kFRecNameMax);
      }
      panelmenuitem i;
      i.command = kCmdRecoverFocused;
      i.text = str(kStrRecover);
      if (n > 0) {
        char16_t fit[kFRecNameMax + 1];
        // The name is fitted to a width of 30 to keep the menu narrow; the flag tells fitnameW
        // whether it is a file's name.
        const int32_t k = fitnameW(name, n, fit, !f.isdir(), kRecoverNameWidth);
        i.text += u" \"" + std::u16string(fit, size_t(k)) + u"\"";
      }
      i.text += u"...";
      menu.push_back(std::move(i));
    }
    if (!f.isdir() && (f.dir == kDirFSFragments || manager->israwfolder(f.dir)))
      additem(menu, kCmdPanelOpenHex, kStrOpenHex, u"Cmd+\u21B5");
    // The manager may add its own items here, before the separator, so they stay in the focused
    // item's group.
    manager->OnContextPopupMenuItem(this, menu, false);
  }
  endgroup(menu);
  // 2. A special entry that is a directory (the root at the top level).
  if (forfocused && onitem && f.isdir() && (focusspecial || root) && menu.empty())
    additem(menu, kCmdPanelOpen, kStrOpen, u"", true);
  endgroup(menu);
  // 3. The branch of a directory in the tree.
  if (tree && onitem && f.isdir() && f.dir != kDirOtherResults && f.dir != kDirAllFound) {
    // This group does not test forfocused, so the panel's own menu has it too. The two result
    // directories are left out because Expand refuses them.
    additem(menu, kCmdPanelExpand, kStrExpand);
    additem(menu, kCmdPanelCollapse, kStrCollapse);
    additem(menu, kCmdPanelExpandLevels, kStrExpandLevels);
  }
  endgroup(menu);
  // 4. Sorting.
  if (listpanel && !searching) {
    // The index is both the column number and the offset from kCmdPanelSort, so the order of these
    // texts must follow the column numbers.
    static constexpr uint16_t kSortTexts[kSortColumns] = {kStrSortName, kStrSortSize, kStrSortDate,
                                                          kStrSortId};
    for (int32_t c = 0; c < kSortColumns; c++) {
      additem(menu, kCmdPanelSort + c, kSortTexts[c]);
      // No column is checked while the list is unsorted, for example after a sort was broken off.
      menu.back().checked = !unsorted && sortcol == c;
    }
    additem(menu, kCmdPanelRemovedToEnd, kStrRemovedToEnd);
    menu.back().checked = manager->removedtoend != 0;
  }
  endgroup(menu);
  // 5. The panel's directory.
  if (listpanel && !searching) {
    // With the focus on "[..]" the same toggle command is offered under the panel's text, and
    // going up becomes the default item.
    if (focuskind == 2) additem(menu, kCmdPanelMarkItem, kStrMarkPanel);
    if (hasuplevelitem()) additem(menu, kCmdPanelUp, kStrUp, u"", focuskind == 2);
  }
  endgroup(menu);
  // 6. Volume marks.
  const int32_t rootmark = manager->GetDirMarked(kDirRoot);
  additem(menu, kCmdPanelMarkAll, kStrMarkAll);
  // Marking all is pointless once the root is fully marked; unmarking all needs at least a partly
  // marked root.
  menu.back().enabled = cboxes && rootmark != kMarkFull;
  additem(menu, kCmdPanelUnmarkAll, kStrUnmarkAll);
  menu.back().enabled = rootmark == kMarkFull || rootmark == kMarkPartly;
  if (listpanel) {
    additem(menu, kCmdPanelMarkFilesOnly, kStrMarkFilesOnly);
    menu.back().enabled = !searching && cboxes;
  }
  endgroup(menu);
  // 7. The volume's operations.
  if (!vfsoffered) additem(menu, kCmdPanelBuildVFS, kStrBuildVFS);
  if (manager->search.active)
    additem(menu, kCmdSearchStop, kStrStopSearch);
  else
    additem(menu, kPanelSearch, kStrFindFiles);
  additem(menu, kCmdRecover, kStrRecoverList, u"Cmd+U");
  additem(menu, kCmdPanelHelp, kStrHelp);
  return menu;
}

// ---- Marks ----

int32_t tfilepanelmodel::titlecheckstate() {
  // With an upper level, list index 0 is "[..]" and the title box repeats the mark of that row. A
  // tree or a top-level list shows the root's mark instead.
  if (!tree && hasuplevelitem()) return GetListItemMarked(0);
  return manager->GetDirMarked(kDirRoot);
}

void tfilepanelmodel::MarkPanelFiles(int32_t action) {
  if (tree || !manager->ItemCboxesEnabled()) return;
  if (search) {
    SearchListCheck(action, true);
    return;
  }
  if (searching) return;
  // Clearing must come before the loop; afterwards it would wipe out the marks just set.
  manager->MarkAllRoots(kMarkClear);
  ForPanelItems([&](FId id) {
    uint32_t flags;
    // Entries whose flags cannot be read and those with kEntAltName are passed over, but the walk
    // goes on to the next item.
    if (manager->entryflags(id, flags) && !(flags & kEntAltName))
      manager->MarkFileByFId(id, action);
    return true;
  });
  manager->markschanged = 1;
}

void tfilepanelmodel::SearchListCheck(int32_t action, bool filesonly) {
  if (!search || !manager->ItemCboxesEnabled() || searching || manager->search.active) return;
  const int32_t title = filesonly ? filesmarksstate : marksstate;
  // A toggle is settled once for the whole list, not per item: a fully marked list is cleared,
  // while an unmarked or partly marked one is set.
  if (action == kMarkToggle) action = title == kMarkFull ? kMarkClear : kMarkSet;
  if (filesonly) manager->MarkAllRoots(kMarkClear);
  if (!manager->ActiveOpLock()) return;
  PPopStatusRec progress = _PopStatusInitialize(TextArg::id(kStrCompleting), nullptr);
  bool allfiles = true, finished = true;
  const int32_t n = List_Count();
  for (int32_t i = 0; i < n; i++) {
    // The break is polled at items 0, 4096, 8192 and so on, to keep the check cheap. Marks made
    // before a break stay, which is why the state then becomes kMarkPartly. Without a progress
    // record the loop cannot be broken off.
    if (i % kMarkBreakItems == 0 && progress && popstatus_getbreak(progress)) {
      finished = false;
      break;
    }
    uint8_t* key;
    FId id;
    if (!List_GetItemId(i, key, id)) continue;
    uint32_t flags = 0;
    const bool isfile = manager->entryflags(id, flags) && !(flags & kEntAltName);
    // This is noted before the filter below skips the item, since the final state must know about
    // results that were not files.
    if (!isfile) allfiles = false;
    if (filesonly && !isfile) continue;
    manager->MarkFileByFId(id, action);
  }
  // A break leaves the loop rather than the method, so the progress display and the operation lock
  // are released on that path too.
  PopStatusClear(progress);
  manager->ActiveOpUnlock();
  const int32_t state = action == kMarkSet ? kMarkFull : kMarkNone;
  if (!finished) {
    marksstate = filesmarksstate = kMarkPartly;
  } else if (filesonly) {
    filesmarksstate = state;
    // Example: setting the marks of 8 files among 10 results gives filesmarksstate kMarkFull but
    // marksstate kMarkPartly, because two results were left out.
    marksstate = allfiles ? state : kMarkPartly;
  } else {
    marksstate = filesmarksstate = state;
  }
  manager->markschanged = 1;
  viewercommand(kViewerRepaint, 0);
  updateTitleCheckbox(true);
}

// ---- Branches ----

bool tfilepanelmodel::Expand(bool expand, int32_t levels) {
  // Collapsing only updates the branch and the viewer. Expanding loads the branch, opens it
  // through expandex and then has the viewer emptied and the directory selected again. The result
  // is true even if a break ended the expansion early; directories opened by then keep their
  // kDirExpanded flag.
  const FId f = focusedfid;
  if (focuskind != 1 || !f.isdir() || f.dir == kDirOtherResults || f.dir == kDirAllFound ||
      !manager->validdir(f.dir))
    return false;
  if (!expand) {
    manager->expandbranch(f.dir, false);
    viewercommand(kViewerCollapse, 0);
    viewercommand(kViewerRepaint, 0);
    return true;
  }
  if (levels < 0) {
    // The question starts from one level. An answer of 0 or less counts as a cancel, so "all
    // levels" is reached only when the caller passes 0.
    levels = 1;
    if (!askexpandlevels(levels) || levels <= 0) return false;
  }
  PPopStatusRec progress = _PopStatusInitialize(TextArg::id(kStrCompleting), nullptr);
  std::vector<uint8_t> seen;
  // The branch's directories are loaded first on one worker, not on a worker each as the
  // nodes open; a break there ends the expansion too.
  manager->LoadBranch(f.dir, levels, progress);
  expandex(f.dir, levels, progress, seen);
  PopStatusClear(progress);
  viewercommand(kViewerEmpty, 0);
  viewercommand(kViewerSelectDir, f.dir);
  return true;
}

bool tfilepanelmodel::expandex(int32_t dir, int32_t levels, PPopStatusRec progress,
                               std::vector<uint8_t>& seen) {
  // Depth first without recursion: a damaged tree may be deep or repeat directories.
  std::vector<std::pair<int32_t, int32_t>> stack{{dir, levels}};
  while (!stack.empty()) {
    // The second number is the levels left for this directory: 1 is the last one to open, 0 means
    // no limit.
    const auto [d, left] = stack.back();
    stack.pop_back();
    if (progress && popstatus_getbreak(progress)) return false;
    uint32_t status;
    {
      // The lock covers only the checks and the copy of the status, and is released before the
      // directory is opened or its children are listed. The directory table may have grown since
      // the last round, so seen is resized each time.
      treelock lock(manager);
      if (!manager->validdir(d)) continue;
      if (seen.size() < manager->dirs.size()) seen.resize(manager->dirs.size(), 0);
      // Each directory is handled at most once, which ends the walk even if the tree contains a
      // loop.
      if (seen[size_t(d)]) continue;
      seen[size_t(d)] = 1;
      status = manager->dparams[size_t(d)].status;
    }
    if (d >= kDirFSFragments && !(status & kDirVirtual)) {
      // A kDirFixedKey directory goes through OnDirIndexExpanding even when already expanded;
      // others only when they are not. A refusal drops the directory together with its branch.
      if ((status & kDirFixedKey) || !(status & kDirExpanded)) {
        if (!manager->OnDirIndexExpanding(d)) continue;
      }
      treelock lock(manager);
      // The directory is checked again because the lock was released in between.
      if (manager->validdir(d)) manager->dparams[size_t(d)].status |= kDirExpanded;
    } else if (d != dir) {
      // A directory that cannot be opened this way is skipped, except the starting one, whose
      // children are still visited.
      continue;
    }
    // With levels 2 the start directory has 2 left and its children 1: the children are opened,
    // but their own subdirectories are not pushed.
    if (left == 1) continue;
    const std::vector<int32_t> children = getnamesortsubdirs(d, false);
    // The children are pushed in reverse so that the first one is popped, and opened, first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back({*it, left > 1 ? left - 1 : 0});
  }
  return true;
}

// ---- The search panel ----

void tfilepanelmodel::StartSearchFiles(int32_t startdir, rcvparams* params) {
  if (!params || !manager) return;
  {
    treelock lock(manager);
    // A link as the start is replaced by its target, one step only; if the target is not valid,
    // the link itself stays the start.
    if (manager->validdir(startdir) && manager->dirs[size_t(startdir)].fsid == kKindLink &&
        manager->validdir(manager->dirs[size_t(startdir)].fsparam))
      startdir = manager->dirs[size_t(startdir)].fsparam;
  }
  params->srcpanel = this;
  const int32_t previous = curdir;
  // This runs before curdir changes, so it still acts on the directory being left.
  if (prepared) preparecurdir(false);
  panelid = kPanelSearch;
  search = 1;
  tree = 0;
  marksstate = filesmarksstate = kMarkNone;
  // The limit is 254, one less than the array, which leaves room for the terminator. An absent or
  // empty mask shows the default one.
  cstrW(title, params->namemask && params->namemask[0] ? params->namemask : kDefaultMask,
        int32_t(std::size(title)) - 1);
  List_FreeAll();
  focuskind = 0;
  focusedfid = FId{0, -1};
  // Going up from the results leads back to the directory shown before, or to the root if there
  // was none.
  updir = previous >= 0 ? previous : kDirRoot;
  curdir = startdir;
  setspecialkeys();
  viewernew();
  GetCacheKeys();
  // Set before the search starts, so the panel already counts as searching when the first result
  // arrives.
  searching = 1;
  manager->search.StartSearchFiles(startdir, params);
}

bool tfilepanelmodel::AddSearchItem(FId id) {
  uint8_t key[kKeyFId];
  // One lock covers both the cache look-up and the append. The 12-byte key holds the directory at
  // 0, the entry at 4 and the cache slot at 8.
  CriticalSectionLock lock(listlock);
  const int32_t slot = FIdCacheKey(id);
  std::memcpy(key, &id.dir, 4);
  std::memcpy(key + 4, &id.entry, 4);
  std::memcpy(key + 8, &slot, 4);
  return items.AppendItem(key, nullptr, 0);
}

bool tfilepanelmodel::FileSearchProcess(bool final) {
  tsearchtreestate& s = manager->search;
  // The exchange reads and resets in one step, so a result reported just afterwards is kept for
  // the next call.
  bool changed = s.resultsadded.exchange(0) != 0;
  if (s.markschanged.exchange(0)) {
    marksstate = s.markstate;
    filesmarksstate = s.filesmarkstate;
    changed = true;
  }
  // SearchContinues is asked only on a call that is not final and not inside a slice; its refusal
  // is what ends the searching state here.
  if (!final && !s.inslice && !s.SearchContinues()) {
    searching = 0;
    changed = true;
  }
  if (changed || final) {
    // The key list leaves out the special items, so they are added: 2 special items and 500
    // results make 502 rows. A final call refreshes the viewer even when nothing changed, yet
    // still returns false then.
    viewercommand(kViewerSetCount, specialcount + List_Count());
    updateTitleCheckbox(true);
    RedrawTitle();
  }
  return changed;
}

void tfilepanelmodel::PanelSearchUnlock(bool ask) {
  // Only the panel that the running search belongs to may complete it.
  if (SearchingFiles() && manager->search.panel == this) manager->search.SearchComplete(nullptr, ask);
}

bool tfilepanelmodel::QueryCloseSearch() {
  return vhost().messagebox(nullptr, TextArg::id(kStrCloseSearch), nullptr, kMbYes | kMbNo) ==
         kIdYes;
}

bool tfilepanelmodel::ValidClose(int32_t code) {
  if (code == kIdCancel || !SearchingFiles()) return true;
  if (!QueryCloseSearch()) return false;
  // The user has already agreed, so the search is completed without a second question.
  manager->search.SearchComplete(nullptr, false);
  return true;
}

}  // namespace vorn
