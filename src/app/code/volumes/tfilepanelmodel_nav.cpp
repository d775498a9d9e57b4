// The file panel model: navigation, focus and marks, column texts, titles and hints, and the
// children of the directory tree's nodes.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/sysfunc_format.h"
#include "foundation/textcompare.h"
#include "foundation/windos32.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// The short title (a tab's): the device's part is at most this long, and a volume name cut to
// make room for it keeps at least kShortNameMin characters.
constexpr int32_t kShortTitleMax = 127, kShortNameMin = 8;

constexpr uint16_t kStrUpFound = 2086;       // "[..][+found]"
constexpr uint16_t kStrOtherResults = 2180;  // "[Other Results + Full Scan]"
constexpr uint16_t kStrSearchPanel = 1671;   // "Search Panel"
constexpr uint16_t kStrDirTree = 1672;       // "Directory Tree"
constexpr uint16_t kHintNothing = 1870, kHintUp = 1874, kHintRoot = 1871, kHintScan = 1875,
                   kHintAllFound = 1177, kHintDir = 1872, kHintFile = 1873;

const char16_t* text(uint16_t id) {
  uint8_t isw = 0;
  return _dlgtostrW(TextArg::id(id), &isw);
}

// "%~I" of a sector, or "%~I::<offset>" when the position is not on a sector boundary.
int32_t positiontext(int64_t position, int64_t sectorsize, char16_t* out, int32_t capacity) {
  int64_t sector = position / sectorsize, rem = position % sectorsize;
  if (rem < 0) {
    rem += sectorsize;
    sector--;
  }
  FmtArgs a;
  a.I(sector);
  if (!rem) return FormatStrW(out, u"%~I", &a, capacity);
  a.l(int32_t(rem));
  return FormatStrW(out, u"%~I::%l", &a, capacity);
}

}  // namespace

bool tfilepanelmodel::listpanelexists() { return !tree; }

void tfilepanelmodel::fileoncommand(FId id) {
  if (!tree) OpenListOnFile(id);
}

// ---- Navigation ----

void tfilepanelmodel::setpathroot(bool preferfsroot) {
  if (tree || search) return;
  curdir = kDirRoot;
  // The file system's root is taken only when it exists and has children; otherwise the panel
  // stays on kDirRoot. Unlike OneLevelUp, this method does not call updatelist itself.
  if (preferfsroot && manager && manager->validdir(kDirFsRoot) && manager->DirHasChildren(kDirFsRoot))
    curdir = kDirFsRoot;
  setspecialkeys();
}

// Moves to the parent directory and passes the directory just left to updatelist as the item to
// focus. A search panel has no parent to look up, so it goes straight to kDirRoot with no item to
// focus.
void tfilepanelmodel::OneLevelUp() {
  if (search) {
    curdir = kDirRoot;
    updatelist(FId{0, -1});
    return;
  }
  if (curdir <= kDirRoot) return;
  const int32_t left = curdir;
  int32_t parent = -1;
  {
    // The lock covers only the lookup of the parent; it is released before updatelist runs.
    treelock lock(manager);
    if (!manager->validdir(left)) return;
    parent = manager->dirs[size_t(left)].parent;
    // A link directory between the two levels is stepped over, since OpenListOnFile opens a link
    // by going straight to its target. If D's parent is link L and L's parent is A, going up from
    // D lands in A.
    if (manager->validdir(parent) && manager->dirs[size_t(parent)].fsid == kKindLink)
      parent = manager->dirs[size_t(parent)].parent;
  }
  if (parent < 0) return;
  curdir = parent;
  updatelist(FId{left, kFIdDir});
}

// Shows the directory of id in the list. A file id also focuses that file, while a directory id
// opens the directory with no particular item focused. False means a tree panel, no manager or an
// invalid directory, and curdir is then unchanged.
bool tfilepanelmodel::OpenListOnFile(FId id) {
  if (tree || !manager) return false;
  {
    treelock lock(manager);
    if (!manager->validdir(id.dir)) return false;
    // A link is replaced by the directory its fsparam names; if that target is not valid, the link
    // directory itself is opened.
    if (id.isdir() && manager->dirs[size_t(id.dir)].fsid == kKindLink &&
        manager->validdir(manager->dirs[size_t(id.dir)].fsparam))
      id.dir = manager->dirs[size_t(id.dir)].fsparam;
  }
  const FId focus = id.isdir() ? FId{0, -1} : id;
  // When the directory is already listed, only the focus moves and the list is not rebuilt. An
  // empty list takes the updatelist path below instead.
  if (id.dir == curdir && items.count > 0) {
    const int32_t i = List_FIdIndex(focus);
    // List_FIdIndex counts ordinary items only, so the special rows above them are added: with two
    // special rows, item 3 is row 5. An item that is not found puts the focus on row 0.
    const int32_t index = i >= 0 ? specialcount + i : 0;
    viewerfocus(index);
    OnListFocusItem(index);
    return true;
  }
  curdir = id.dir;
  updatelist(focus);
  return true;
}

// Only the directory part of id is passed on, so for a file its containing directory is selected.
void tfilepanelmodel::OpenTreeOnFile(FId id) { viewercommand(kViewerSelectDir, id.dir); }

// Acts on the state that OnListFocusItem stored: focuskind 0 is no item, 1 an ordinary or special
// item, 2 the row leading up.
void tfilepanelmodel::FileSelect(bool hexeditor, bool open) {
  if (focuskind == 0) return;
  if (focuskind == 2) {
    if (hexeditor) {
      // In hex editor mode the up row stands for the current directory itself, which is opened as
      // an object instead of being left. In a search panel the row does nothing in this mode.
      if (!search) manager->OpenObjectOnFile(nullptr, FId{curdir, kFIdDir}, false);
    } else {
      OneLevelUp();
    }
    return;
  }
  const FId f = focusedfid;
  if (hexeditor || !f.isdir()) {
    manager->OpenObjectOnFile(getcurdirparams(), f, false);
    return;
  }
  // OnDirOpen can refuse the directory, and the panel then stays where it is.
  if (!manager->OnDirOpen(f.dir)) return;
  if (open || listpanelexists()) fileoncommand(f);
}

// Records what the focused row is, for FileSelect and GetHelpCtx, and extends a Shift range of
// marks. While updating is set it returns at once, so neither the focus fields nor the range
// anchor change.
void tfilepanelmodel::OnListFocusItem(int32_t index) {
  if (updating) return;
  focusindex = index;
  FId f;
  bool special = false;
  if (!tree && GetListItemFId(index, f, special)) {
    focuskind = index == 0 && hasuplevelitem() ? 2 : 1;
    focusedfid = f;
    focusspecial = special;
    focusdir = f.isdir();
  } else {
    focuskind = 0;
    focusedfid = FId{0, -1};
    focusspecial = focusdir = 0;
  }
  if (manager && manager->ItemCboxesEnabled() && focuskind) {
    if (shiftheld() && rangeanchor >= 0 && rangeanchor != index) {
      // Every item from the anchor to the focus takes the anchor's state.
      ranging = 1;
      const int32_t mode = rangeaction();
      for (int32_t i = std::min(rangeanchor, index); i <= std::max(rangeanchor, index); i++) {
        FId g;
        bool sp;
        // The up row is left out of the range, because its id names a directory outside the listed
        // items.
        if (GetListItemFId(i, g, sp) && !(i == 0 && hasuplevelitem())) manager->MarkFileByFId(g, mode);
      }
      manager->markschanged = 1;
    } else {
      ranging = 0;
      // The mark is remembered on each move without Shift, so that a later range knows from
      // rangeaction what to do with its rows.
      rangemark = GetListItemMarked(index);
    }
  }
  // The anchor follows the focus even inside a range, so the next Shift move starts from this row.
  // Only rangemark keeps the state of the row where the range began.
  rangeanchor = index;
  AfxNotifyUpdate();
}

// Visits the ordinary items without the special rows. The walk stops with false as soon as visit
// returns false; an item whose id cannot be read is skipped and does not end it.
bool tfilepanelmodel::ForPanelItems(const std::function<bool(FId)>& visit) {
  const int32_t n = List_Count();
  for (int32_t i = 0; i < n; i++) {
    uint8_t* key;
    FId id;
    if (List_GetItemId(i, key, id) && !visit(id)) return false;
  }
  return true;
}

// ---- Marks ----

int32_t tfilepanelmodel::GetListItemMarked(int32_t index) {
  FId f;
  bool special;
  if (index == 0 && search) {
    // The title row of the results; disabled while the search runs.
    int32_t state = marksstate;
    // Adding 3 turns the unmarked and fully marked states into their disabled counterparts; other
    // states have no such form here and pass unchanged.
    if ((state == kMarkNone || state == kMarkFull) && (searching || !manager->ItemCboxesEnabled()))
      state += 3;
    return state;
  }
  if (!GetListItemFId(index, f, special)) return kMarkReserved;
  int32_t state;
  // Entries of kDirFSFragments carry their mark in their own flags, so GetFileMarkedByFId is not
  // asked, and codes 3 and 4 are returned whether or not check boxes are enabled.
  if (!f.isdir() && f.dir == kDirFSFragments) {
    uint32_t flags;
    int32_t value;
    GetTreeFileParams(f.dir, f.entry, flags, value);
    return flags & kEntMarked ? 4 : 3;
  }
  state = manager->GetFileMarkedByFId(f);
  if (state == kMarkNone || state == kMarkFull) {
    if (!manager->ItemCboxesEnabled() || (index == 0 && searching)) state += 3;
  }
  return state;
}

// The action is the opposite of the remembered mark: an unmarked start sets, a fully marked one
// clears. Any other state, including the disabled codes from GetListItemMarked, toggles.
int32_t tfilepanelmodel::rangeaction() const {
  return rangemark == kMarkNone ? kMarkSet : rangemark == kMarkFull ? kMarkClear : kMarkToggle;
}

void tfilepanelmodel::OnListItemRangeCheck(int32_t index) {
  OnListItemCheck(index, rangeaction());
  ranging = 1;
}

void tfilepanelmodel::OnListItemCheck(int32_t index, int32_t action) {
  if (!manager->ItemCboxesEnabled()) return;
  FId f;
  bool special;
  if (index == 0 && search) {
    SearchListCheck(action, false);  // the whole result list
    return;
  }
  if (GetListItemFId(index, f, special)) manager->OnCheckFId(f, action);
}

// ---- Texts ----

int32_t tfilepanelmodel::GetListItemSzText(int32_t column, int32_t index, char16_t* buf,
                                           int32_t capacity) {
  if (!buf || capacity <= 0) return 0;
  // The buffer is emptied first, so every later return of 0 leaves a valid empty string for the
  // cell.
  buf[0] = 0;
  if (index < 0 || !manager) return 0;
  FId f;
  bool special;
  if (!GetListItemFId(index, f, special)) return 0;
  // Search panels have an extra path column at 1, so later columns move down by one to match an
  // ordinary list: column 3 of the results is handled below as column 2.
  if (search && column >= 1) {
    if (column == 1) return manager->GetDirPathEx(f, buf, false, capacity);
    column--;
  }
  // The fallback of 512 keeps positiontext from dividing by zero when the manager has no sector
  // size.
  const int64_t ss = manager->sectorsize ? manager->sectorsize : 512;
  int32_t n = 0;
  if (special) {
    if (index == 0 && !search) {
      uint32_t status = 0;
      int32_t parent = -1;
      {
        treelock lock(manager);
        if (manager->validdir(curdir)) {
          status = manager->dparams[size_t(curdir)].status;
          parent = manager->dirs[size_t(curdir)].parent;
        }
      }
      if (column == 0) {
        if (!hasuplevelitem()) return cstrW(buf, text(kStrOtherResults), capacity);
        return cstrW(buf, parent == kDirRoot ? text(kStrUpFound) : u"[..]", capacity);
      }
      // The other columns of the up row come from the record kept in uprec; they stay blank when
      // that record is not valid or the directory has a fixed key.
      if (!hasuplevelitem() || (status & kDirFixedKey) || !uprecvalid) return 0;
      return manager->GetListItemSzText(*reinterpret_cast<const frec*>(uprec.data()), 0, column,
                                        buf, capacity);
    }
    if (column != 0) return 0;
    // A search panel's first row leads back to the folder searched: "[..]", not that folder's
    // name, which would read as a result that does not match.
    if (index == 0 && search) return cstrW(buf, u"[..]", capacity);
    n = manager->GetDirName(f.dir, buf, capacity);
  } else {
    int32_t fsid = 0;
    {
      treelock lock(manager);
      if (manager->validdir(f.dir)) fsid = manager->dirs[size_t(f.dir)].fsid;
    }
    const bool blocks = !f.isdir() && f.dir == kDirFSFragments;
    const bool raw = !f.isdir() && fsid == kKindRawFiles;
    // For these entries the size and position are not taken from the list record: the entry's
    // flags hold a block index, and the scan module is asked for the values of that block.
    if (blocks && (column == 1 || column == 3)) {
      uint32_t flags;
      int32_t value;
      GetTreeFileParams(f.dir, f.entry, flags, value);
      const int32_t block = int32_t(flags & kEntBlockIndex);
      volscan& scan = vscan();
      if (column == 1) {
        const int64_t size = scan.clustyp_getvalue(manager->fsblocks.module, manager->fsblocks, block,
                                                   kBlockSize);
        if (size == 0) return 0;
        FmtArgs a;
        a.I(size);
        return FormatStrW(buf, u"%~I", &a, capacity);
      }
      return positiontext(scan.clustyp_getvalue(manager->fsblocks.module, manager->fsblocks, block,
                                                kBlockPosition),
                          ss, buf, capacity);
    }
    std::vector<uint8_t> record(recsize, 0);
    frec* r = reinterpret_cast<frec*>(record.data());
    uint8_t* key = nullptr;
    FId id;
    // Item indexes do not include the special rows, so their count is taken off the row number.
    List_GetItemId(index - specialcount, key, id);
    if (!key || !GetItem(key, nullptr, recsize, r)) return 0;
    if (raw && column == 3) return positiontext(r->dataposition, ss, buf, capacity);
    // Block, raw and fixed entries get only a name and, for files, a size here; their remaining
    // columns are blank. All others are formatted by the manager.
    if (blocks || raw || (r->flags & kFxFixed)) {
      if (column == 0) {
        n = fitnameW(r->name, WideStrLen(r->name, kFRecNameMax), buf, !f.isdir(), capacity);
      } else if (column == 1 && !f.isdir()) {
        FmtArgs a;
        a.I(r->size);
        return FormatStrW(buf, u"%~I", &a, capacity);
      } else {
        return 0;
      }
    } else {
      n = manager->GetListItemSzText(*r, 0, column, buf, capacity);
    }
    if (column != 0 || !f.isdir()) return n;
  }
  // Child names follow a directory's own name only if room is left, which keeps buf + n and the
  // remaining capacity inside the buffer. The up row is excluded.
  if (column == 0 && f.isdir() && !(index == 0 && hasuplevelitem()) && n < capacity)
    n += manager->GetDirChildNames(f.dir, buf + n, capacity - n);
  return n;
}

void tfilepanelmodel::GetSZTitle(char16_t* buf, int32_t max) {
  if (!buf || max <= 0) return;
  buf[0] = 0;
  if (search) {
    int32_t n = cstrW(buf, text(kStrSearchPanel), max);
    if (title[0] && n < max) {
      n += cstrW(buf + n, u": ", max - n);
      cstrW(buf + n, title, max - n);
    }
    return;
  }
  if (tree) {
    cstrW(buf, text(kStrDirTree), max);
    return;
  }
  manager->_GetDirPathW(curdir, true, buf, max);
}

int32_t tfilepanelmodel::GetMDISZTitle(char16_t* buf, bool shortform, int32_t max) {
  if (!buf || max <= 0) return 0;
  buf[0] = 0;
  if (search) return cstrW(buf, text(kStrSearchPanel), max);
  // Without an up row the panel stands at the top level, so the title names the root and the
  // device. The tree always uses this form.
  if (!hasuplevelitem() || tree) {
    int32_t n = manager->GetDirName(kDirRoot, buf, max);
    FmtArgs none;
    if (shortform) {
      // The device's part (" - ", its name, "*" for pending changes unless its title already
      // ends with it, as an image's does) is kept whole: a long volume name (a found volume's
      // carries its file system and size) is cut instead, so the tab still names the image.
      char16_t dev[kShortTitleMax + 1];
      int32_t d = FormatStrW(dev, u"~\\$- ", &none, kShortTitleMax);
      d += get_devicetitle_ex(manager->dev, nullptr, dev + d, true, false, kShortTitleMax - d);
      if (manager->dev && devmod_modified(manager->dev) && d > 0 && d < kShortTitleMax && dev[d - 1] != u'*')
        d += cstrW(dev + d, u"*", kShortTitleMax - d);
      dev[d] = 0;
      // With max 40, a device part of 20 and a name of 30, the name is cut to 19 and the ellipsis
      // makes it 20, so both fit exactly. With max 20 and a device part of 15, the name keeps its
      // minimum of 8 and the device part is left with 11.
      if (n + d > max && n > kShortNameMin) {
        n = std::max(kShortNameMin, max - d - 1);
        n += cstrW(buf + n, u"\u2026", max - n);
      }
      if (n < max) n += cstrW(buf + n, dev, max - n);
      return n;
    }
    if (n < max) n += FormatStrW(buf + n, u"~\\$- ", &none, max - n);
    if (n < max) n += get_devicetitle_ex(manager->dev, nullptr, buf + n, false, true, max - n);
    if (n < max) {
      n += cstrW(buf + n, u" ", max - n);
      n += get_devicetitle_details(manager->dev, false, buf + n, max - n);
    }
    return n;
  }
  if (shortform) return manager->GetDirName(curdir, buf, max);
  GetSZTitle(buf, max);
  return WideStrLen(buf, max);
}

int32_t tfilepanelmodel::GetHelpCtx() {
  if (focuskind == 0) return kHintNothing;
  if (focuskind == 2) return kHintUp;
  const FId f = focusedfid;
  // Files are settled before the fixed directories are compared, because a file's id holds its
  // containing directory: a file in kDirRoot would otherwise get the root's hint.
  if (!f.isdir()) return kHintFile;
  if (f.dir == kDirRoot) return kHintRoot;
  if (f.dir == kDirOtherResults) return kHintScan;
  if (f.dir == kDirAllFound) return kHintAllFound;
  return kHintDir;
}

// ---- The directory tree ----

std::vector<int32_t> tfilepanelmodel::getnamesortsubdirs(int32_t dir, bool byname) {
  std::vector<int32_t> out;
  treelock lock(manager);
  if (!manager->validdir(dir)) return out;
  const auto& s = manager->lists[size_t(dir)].subdirs;
  if (!s) return out;
  std::vector<int32_t> ids;
  for (int32_t e : *s) {
    // The stored entries may carry other bits besides the directory id, so they are masked before
    // use as an index.
    const int32_t d = int32_t(uint32_t(e) & kSubdirMask);
    if (manager->validdir(d)) ids.push_back(d);
  }
  // Without sorting, the valid ids are returned in stored order and the filter for empty namesakes
  // below is not applied.
  if (!byname) return ids;
  char16_t buf[kTreeNameMax + 1];
  std::vector<std::pair<std::u16string, int32_t>> named;
  std::vector<int32_t> fixed, unnamed;
  for (int32_t d : ids) {
    const uint32_t st = manager->dparams[size_t(d)].status;
    // Fixed directories come first and unnamed ones last, both in stored order; only the named
    // ones between them are sorted.
    if (st & kDirFixedKey) {
      fixed.push_back(d);
      continue;
    }
    const int n = manager->getname(manager->dirs[size_t(d)].name, buf, kTreeNameMax);
    if (n == 0) {
      unnamed.push_back(d);
      continue;
    }
    std::u16string name(buf, size_t(n));
    auto less = [](const std::u16string& a, const std::u16string& b) {
      return (panelsortflags ? CompareWStringsAsNumericL(a.data(), b.data(), int(a.size()), int(b.size()))
                             : CompareStringsIW(a.data(), b.data(), int(a.size()), int(b.size()))) < 0;
    };
    // upper_bound places a name after those that compare equal, so these keep their stored order
    // and lie directly before pos, where the search for a namesake looks.
    auto pos = std::upper_bound(named.begin(), named.end(), name,
                                [&](const std::u16string& k, const auto& e) { return less(k, e.first); });
    // A removed or found duplicate without content adds nothing beside its namesake.
    const bool empty = !manager->lists[size_t(d)].subdirs && !manager->lists[size_t(d)].files;
    if ((st & (kDirDuplicate | kDirRemoved | kDirFound)) && empty) {
      bool same = false;
      for (auto it = pos; it != named.begin() && !same;) {
        --it;
        // The walk back ends at the first name that sorts lower. Names that compare equal but are
        // spelled differently are passed over, since only an exact match counts as a namesake.
        if (less(it->first, name)) break;
        same = it->first == name;
      }
      if (same) continue;
    }
    named.insert(pos, {std::move(name), d});
  }
  out = fixed;
  for (auto& [n, d] : named) out.push_back(d);
  out.insert(out.end(), unnamed.begin(), unnamed.end());
  return out;
}

// Each child is a node value made of kind bits joined with a directory id. A limit of 0 or less
// means no limit; with limit 100 and 250 subdirectories, 100 nodes are followed by one kNodeMore
// node that carries the parent's id.
std::vector<uint32_t> tfilepanelmodel::treechildren(int32_t dir, int32_t limit) {
  std::vector<uint32_t> out;
  const std::vector<int32_t> subdirs = getnamesortsubdirs(dir, true);
  for (size_t i = 0; i < subdirs.size(); i++) {
    if (limit > 0 && int32_t(i) >= limit) {
      out.push_back(kNodeDir | kNodeMore | uint32_t(dir));
      break;
    }
    out.push_back(kNodeDir | uint32_t(subdirs[i]));
  }
  // The files node comes last and is added even when the limit cut the subdirectories. It too
  // carries the parent's id, and is left out when the directory has no file items.
  treelock lock(manager);
  if (manager->validdir(dir) && manager->lists[size_t(dir)].files &&
      !manager->lists[size_t(dir)].files->items.empty())
    out.push_back(kNodeDir | kNodeFiles | uint32_t(dir));
  return out;
}

}  // namespace vorn
