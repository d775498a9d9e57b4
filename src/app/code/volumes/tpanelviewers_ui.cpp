// The file panels' list and tree viewers.
#include "volumes/tpanelviewers_ui.h"

#include <algorithm>
#include <functional>

#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/vorndata_images.h"
#include "volumes/tfilepanel_ui.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Connects the framework's list and tree controls to a file panel and its volume manager. The list
// viewer addresses rows by number and asks the panel about each; the tree viewer packs a directory
// or entry number with kind bits into a node's param and decodes it again wherever a node is
// drawn, checked or focused. User actions go to the parent as commands, while the panel's own
// commands arrive in OnCommand. The tree refuses children until the first count or empty command
// clears populating, and expansion is remembered in the manager's directory status so that
// refilled nodes can come back open.
constexpr uint32_t kListFlags = lvfGrid | lvfCheckBoxes;
constexpr int32_t kIconFilesMany = 28, kIconFileOne = 24, kIconEntry = 9, kIconMore = 1;
constexpr int32_t kIconFound = 25, kIconNormal = 24;

// The private commands both viewers answer alike; true when handled.
bool commonviewercommand(TListViewer& v, int32_t id, const std::function<void()>& togglecheck) {
  switch (id) {
    case kViewerRepaint:
    case kChangeDirs:
    case kChangeBoth:
      v._OnPaint();
      return true;
    case kViewerToggleCheck:
      togglecheck();
      return true;
    default:
      return false;
  }
}

uint32_t stateimage(int32_t state) {
  // The reserved mark is tested first, so it gives index 0 whatever its sign; other negative
  // states give 6, and the rest move up by one. State 0 becomes index 1, returned as 0x1000, where
  // a tree item's state bits expect it; the list shifts it back down.
  const int32_t index = state == int32_t(kMarkReserved) ? 0 : state < 0 ? 6 : state + 1;
  return uint32_t(index) << 12;
}

}  // namespace

// ---- The list viewer ----

tpanellistviewer::tpanellistviewer(tfilepanel* p, const TRect& rect)
    : TListViewer(p, rect, 0, kListFlags), manager(p->manager), panel(p) {
  // -1 stands for no focused row; the key, toggle and double-click handlers test for it before
  // they use the row.
  focuseditem = -1;
}

void tpanellistviewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  // A slot is filled only while empty, so a repeated call keeps the image lists already bound.
  if (!imagelists[kSlotIcons]) BindImageList(PanelImageList_Create(), kSlotIcons);
  if (!imagelists[kSlotState]) BindImageList(CreateStateImageList(nullptr), kSlotState);
}

void tpanellistviewer::HandleEvent(TQueueEvent& event) {
  // The low byte of keycode holds the shift states and the high byte the key. With Ctrl or Alt
  // down the event goes straight to the base class; a handled key is cleared and returns early, so
  // the base class does not act on it too.
  if (event.kind == evKeyDown && (event.keycode & 0xFF & (kCtrlState | kAltState)) == 0) {
    const uint16_t key = event.keycode & 0xFF00;
    constexpr uint16_t kKeySpace = 0x3900, kKeyInsert = 0x5200, kKeyBackspace = 0x0E00;
    if ((key == kKeySpace || key == kKeyInsert) && focuseditem >= 0) {
      OnCheckItem(focuseditem, kMarkToggle);
      // On the last row Insert still toggles the mark but leaves the focus where it is.
      if (key == kKeyInsert && focuseditem + 1 < range) SetFocus(focuseditem + 1, true);
      ClearEvent(event);
      return;
    }
    if (key == kKeyBackspace && !(event.keycode & kShiftState)) {
      PostCommandToParent(kCmdPanelUp, 0);
      ClearEvent(event);
      return;
    }
  }
  TListViewer::HandleEvent(event);
}

int32_t tpanellistviewer::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case kViewerSetCount:
    case kViewerSetCountQuiet:
      SetRangeEx(int32_t(info), panel->searching != 0);
      return 1;
    case kViewerEmpty:
      SetRange(0);
      return 1;
    default:
      if (commonviewercommand(*this, id, [&] {
            if (focuseditem >= 0) OnCheckItem(focuseditem, kMarkToggle);
          }))
        return 1;
      return TListViewer::OnCommand(id, info);
  }
}

bool tpanellistviewer::OnContextMenu(int32_t x, int32_t y) {
  // A right click focuses the row under it first (grid mode); the menu opens at the pointer,
  // or beside the focused row for the keyboard.
  bool onitem = false;
  const TPointF p = ctxMenuPos(x, y, onitem);
  return panel->OnContextMenu(int32_t(p.x), int32_t(p.y), onitem);
}

void tpanellistviewer::OnCheckItem(int32_t item, int32_t action) {
  panel->OnListItemCheck(item, action);
  RedrawItems(0, range);
}

void tpanellistviewer::OnColumnClick(int32_t column) {
  // A search panel's location column does not sort; the later ones shift down by one.
  if (panel->search) {
    if (column == 1) return;
    // Column 3 of a search panel posts kCmdPanelSort + 2, the same command that column 2 posts in
    // other panels.
    if (column > 1) column--;
  }
  PostCommandToParent(kCmdPanelSort + column, 0);
}

void tpanellistviewer::OnFocusItem() {
  TListViewer::OnFocusItem();
  panel->OnListFocusItem(focuseditem);
}

bool tpanellistviewer::OnLButtonClick(int32_t item, bool onitem, bool, bool shift) {
  if (onitem && shift && item >= 0) {
    panel->OnListItemRangeCheck(item);
    RedrawItems(0, range);
    return true;
  }
  return false;
}

bool tpanellistviewer::OnLButtonDblClk(bool focused, bool control, bool shift) {
  if (!focused || focuseditem < 0) return false;
  if (control) {
    PostCommandToParent(kCmdPanelOpenHex, 0);
  } else if (shift) {
    panel->OnListItemRangeCheck(focuseditem);
    RedrawItems(0, range);
  } else {
    PostCommandToParent(kCmdPanelOpen, 0);
  }
  return true;
}

bool tpanellistviewer::OnReturnPressed(bool) {
  SendCommandToParent((GetUIShiftState() & kCtrlState) ? kCmdPanelOpenHex : kCmdPanelOpen, 0);
  return true;
}

int32_t tpanellistviewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                    int32_t length) {
  if (row < 0 || !panel || !buffer || length <= 0) return 0;
  // A column's position is translated to its id, since the two can differ. In a search panel
  // positions from 1 up are passed on unchanged instead, and only column 0 keeps its id.
  int32_t id = column;
  if (column >= 0 && column < int32_t(columns.size())) id = columns[size_t(column)].id;
  // The panel counts the search panel's location as column 1.
  if (panel->search && column >= 1) id = column;
  return panel->GetListItemSzText(id, row, buffer, length);
}

int32_t tpanellistviewer::GetItemIcon(int32_t row) {
  FId id;
  bool special;
  if (!panel->GetListItemFId(row, id, special)) return 0;
  int32_t rawclass = 0;
  const int32_t icon = manager->GetFileIcon(id, rawclass);
  return rawclass && icon == kIconFound ? kIconNormal : icon;
}

int32_t tpanellistviewer::GetItemStateIndex(int32_t row) {
  return int32_t(stateimage(panel->GetListItemMarked(row)) >> 12);
}

// ---- The tree viewer ----

tpaneltreeviewer::tpaneltreeviewer(tfilepanel* p, const TRect& rect)
    : TTreeViewer(p, rect), manager(p->manager), panel(p) {
  checkboxes = true;
}

void tpaneltreeviewer::OnCreateParentCtrl() {
  TTreeViewer::OnCreateParentCtrl();
  if (!imagelists[kSlotIcons]) BindImageList(PanelImageList_Create(), kSlotIcons);
  if (!imagelists[kSlotState]) _SetImageList(CreateStateImageList(nullptr), kSlotState);
}

FId tpaneltreeviewer::GetTreeItemFrec(const TTreeItem* node) const {
  if (!node) return FId{0, -1};
  // The param of a directory node names the directory itself, while an entry holds only its own
  // number and needs the parent for the rest. Under directory 7, entry 12 gives {7, 12}, and the
  // directory node gives {7, kFIdDir}; an entry without a parent node falls back to directory 0.
  const uint32_t p = uint32_t(node->param);
  if (p & kNodeDir) return FId{int32_t(p & kNodeId), kFIdDir};
  const TTreeItem* parent = node->parent;
  const int32_t dir = parent ? int32_t(uint32_t(parent->param) & kNodeId) : 0;
  return FId{dir, int32_t(p)};
}

TTreeItem* tpaneltreeviewer::finddirnode(int32_t dir) {
  // The chain of parents up to the root (or directory 1), then down from the top.
  std::vector<int32_t> chain;
  {
    treelock lock(manager);
    // The counter ends the walk after at most dircount() + 1 steps, so parents that form a loop
    // cannot hang it. The lock covers only this walk and is released before nodes are expanded
    // below.
    for (int32_t d = dir, n = manager->dircount() + 1; manager->validdir(d) && n > 0; n--) {
      chain.push_back(d);
      if (d == kDirRoot || d == kDirOtherResults) break;
      d = manager->dirs[size_t(d)].parent;
    }
  }
  TTreeItem* node = nullptr;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Children are inserted on demand, so a closed node is opened before its children are
    // searched. If the next directory has no node, the deepest ancestor found is returned, so
    // callers may focus a parent instead of the directory they asked for.
    if (node && !node->expanded) ExpandItem(node, tveExpand);
    TTreeItem* next = GetChildByParam(node, int32_t(kNodeDir | uint32_t(*it)));
    if (!next) return node;
    node = next;
  }
  return node;
}

int32_t tpaneltreeviewer::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case kViewerSetCount:
    case kViewerSetCountQuiet:
    case kViewerEmpty: {
      const bool first = populating != 0;
      // This must be cleared before UpdateRange, because OnInsertChildren and OnItemExpanding
      // refuse everything while it is set. The old value is kept in first to choose the starting
      // focus below.
      populating = 0;
      if (id != kViewerEmpty) manager->setexpandall(false);
      // While this is set, OnItemExpanding lets only directories that are already loaded open, so
      // refreshing the range does not start loading others.
      rangeupdating = 1;
      UpdateRange();
      rangeupdating = 0;
      // A tree filled for the first time stands on the volume, not on its first node (the
      // full-scan entry), whose Enter and status text would offer a scan while browsing.
      if (first || !focusednode)
        if (TTreeItem* n = finddirnode(kDirRoot)) SetFocus(n, false);
      if (id == kViewerSetCount) _OnPaint();
      return 1;
    }
    case kViewerCollapse:
      if (focusednode) ExpandItem(focusednode, tveCollapse);
      return 1;
    case kViewerExpand:
      if (focusednode) ExpandItem(focusednode, tveExpand);
      return 1;
    case kViewerSelectDir: {
      // The wanted directory is stored even when no node can be found for it.
      selectfid = FId{int32_t(info), kFIdDir};
      if (TTreeItem* n = finddirnode(int32_t(info))) SetFocus(n, true);
      return 1;
    }
    default:
      if (commonviewercommand(*this, id, [&] {
            if (focusednode) OnCheckTreeItem(focusednode, kMarkToggle);
          }))
        return 1;
      return TTreeViewer::OnCommand(id, info);
  }
}

bool tpaneltreeviewer::OnContextMenu(int32_t x, int32_t y) {
  // The focus moves to the clicked node first, because the menu is told whether a node has the
  // focus, not whether the click hit one.
  SetFocusItemOnClickPos();
  bool onitem = false;
  const TPointF p = ctxMenuPos(x, y, onitem);
  return panel->OnContextMenu(int32_t(p.x), int32_t(p.y), focusednode != nullptr);
}

bool tpaneltreeviewer::OnLButtonDblClk(bool focused, bool control, bool) {
  if (!focused) return false;
  if (control) {
    PostCommandToParent(kCmdPanelOpenHex, 0);
    return true;
  }
  if (panel->listpanelexists()) return false;  // the tree expands or collapses the node
  PostCommandToParent(kCmdPanelOpen, 0);
  return true;
}

bool tpaneltreeviewer::OnReturnPressed(bool) {
  SendCommandToParent((GetUIShiftState() & kCtrlState) ? kCmdPanelOpenHex : kCmdPanelOpen, 0);
  return true;
}

void tpaneltreeviewer::OnLButtonFocusedClick(bool, bool) {
  SendCommandToParent(kCmdPanelFocusChanged, 0);
}

void tpaneltreeviewer::OnCheckTreeItem(TTreeItem* node, int32_t action) {
  if (!node) return;
  manager->OnCheckFId(GetTreeItemFrec(node), action);
  _OnPaint();
}

bool tpaneltreeviewer::OnItemExpanding(TVExpand& ex, bool) {
  if (ex.action != tveExpand) return true;
  // Collapsing was already allowed above, even before the tree is filled; only expanding waits for
  // the first fill.
  if (populating) return false;
  const uint32_t p = uint32_t(ex.item.param);
  if (!(p & kNodeDir) || (p & kNodeKind)) return true;
  const int32_t dir = int32_t(p & kNodeId);
  // Outside a range update the manager decides, and its answer can stop the node from opening.
  return rangeupdating ? manager->IsDirLoaded(dir) : manager->OnDirIndexExpanding(dir);
}

void tpaneltreeviewer::OnItemExpanded(TVExpand& ex, bool) {
  const uint32_t p = uint32_t(ex.item.param);
  if (!(p & kNodeDir) || (p & kNodeKind)) return;
  const int32_t dir = int32_t(p & kNodeId);
  {
    treelock lock(manager);
    if (!manager->validdir(dir)) return;
    // OnInsertChildren reads this bit when the node is inserted again, so the open or closed state
    // outlives the node itself.
    uint32_t& st = manager->dparams[size_t(dir)].status;
    if (ex.action == tveExpand)
      st |= kDirExpanded;
    else
      st &= ~kDirExpanded;
  }
  // A closed directory's text also carries its child names, so the item has to be updated when it
  // opens or closes.
  if (manager->HasDirChildNames(dir)) UpdateItem(ex.item.node, false);
}

void tpaneltreeviewer::OnFocusTreeItem(bool frommouse, bool control) {
  TTreeViewer::OnFocusTreeItem(frommouse, control);
  panel->focusedfid = GetTreeItemFrec(focusednode);
  panel->focuskind = focusednode ? 1 : 0;
  // Only a mouse focus change is reported to the parent here; for other changes the panel's fields
  // above are updated without a command.
  if (frommouse && focusednode) SendCommandToParent(kCmdPanelFocusChanged, 0);
}

bool tpaneltreeviewer::OnInsertChildren(TVItem& parent, int32_t) {
  if (populating || manager->dircount() == 0) return false;
  std::vector<uint32_t> nodes;
  int32_t dir = -1;
  if (!parent.node) {
    // With no parent node the top level is asked for, and it consists of these two directories in
    // this order.
    nodes = {kNodeDir | uint32_t(kDirOtherResults), kNodeDir | uint32_t(kDirRoot)};
  } else {
    const uint32_t p = uint32_t(parent.node->param);
    if (!(p & kNodeDir) || (p & kNodeKind)) return false;
    dir = int32_t(p & kNodeId);
    nodes = panel->treechildren(dir, maxtreechilditems);
  }
  const int32_t limit = maxtreechilditems;
  int32_t inserted = 0, remaining = 0;
  for (uint32_t n : nodes)
    if ((n & kNodeDir) && !(n & kNodeKind)) remaining++;
  for (uint32_t n : nodes) {
    TVItem rec;
    rec.mask = TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
    rec.param = int32_t(n);
    rec.statemask = TVIS_EXPANDED;
    if ((n & kNodeDir) && !(n & kNodeKind)) {
      const int32_t d = int32_t(n & kNodeId);
      bool expanded;
      {
        treelock lock(manager);
        expanded = manager->validdir(d) && (manager->dparams[size_t(d)].status & kDirExpanded);
      }
      // Each directory moves from remaining to inserted, so the sum tested below stays at the
      // directory count less one. With a limit of 100, 100 directories give 99 and keep their
      // state; 101 give 100, and all those numbered above kDirFsRoot come in collapsed.
      remaining--;
      // Near the limit, and while everything is expanded, directories come in collapsed.
      if (d > kDirFsRoot && ((limit > 0 && inserted + remaining >= limit) || manager->expandall()))
        expanded = false;
      rec.children = manager->DirHasChildren(d) ? 1 : 0;
      rec.state = expanded ? uint32_t(TVIS_EXPANDED) : 0u;
      inserted++;
    } else {
      rec.children = 0;
    }
    InsertItemEx(parent.node, rec);
  }
  return true;
}

void tpaneltreeviewer::GetTVItemDrawParams(FId id, TVItem& r, bool collapsed) {
  int32_t rawclass = 0;
  r.image = manager->GetFileIcon(id, rawclass);
  // The image is set before this test because a caller may want no text; kTextCallback is a marker
  // and must not be written to as a buffer.
  if (!r.text || r.text == kTextCallback || r.textlen <= 0) return;
  if (!id.isdir()) {
    cstrW(r.text, u"-", r.textlen);
    r.image = kIconEntry;
    return;
  }
  int32_t n = manager->GetDirName(id.dir, r.text, r.textlen);
  // The child names go directly behind the n characters of the directory name, and only if the
  // buffer has room left.
  if (collapsed && n < r.textlen) manager->GetDirChildNames(id.dir, r.text + n, r.textlen - n);
}

bool tpaneltreeviewer::GetTVItem(TVItem& r, int32_t) {
  // The lock is held to the end, because the file list and its size are read directly from the
  // manager's tables.
  treelock lock(manager);
  const uint32_t p = uint32_t(r.param);
  if (!(p & kNodeDir)) {
    GetTVItemDrawParams(GetTreeItemFrec(r.node), r, false);
    return true;
  }
  const int32_t dir = int32_t(p & kNodeId);
  const uint32_t kind = p & kNodeKind;
  if (kind == kNodeFiles || kind == kNodeMore) {
    r.children = 0;
    // The root's files node is shown like a "more" node, with dots instead of a file count.
    if (kind == kNodeMore || dir == kDirRoot) {
      r.image = kIconMore;
      if (r.text && r.text != kTextCallback && r.textlen > 0) cstrW(r.text, u"...", r.textlen);
      return true;
    }
    int32_t files = 0;
    if (manager->validdir(dir) && manager->lists[size_t(dir)].files)
      files = int32_t(manager->lists[size_t(dir)].files->items.size());
    r.image = files >= 2 ? kIconFilesMany : kIconFileOne;
    if (r.text && r.text != kTextCallback && r.textlen > 0) {
      FmtArgs a;
      a.l(files);
      FormatStrW(r.text, u"(%l)", &a, r.textlen);
    }
    return true;
  }
  // An item without a node counts as collapsed, so its text includes the child names.
  const bool collapsed = !r.node || !r.node->expanded;
  r.children = manager->DirHasChildren(dir) ? 1 : 0;
  const int32_t mark = manager->GetDirMarked(dir);
  r.state |= stateimage(mark);
  r.statemask |= LVIS_STATEIMAGEMASK;
  GetTVItemDrawParams(FId{dir, kFIdDir}, r, collapsed);
  return true;
}

}  // namespace vorn
