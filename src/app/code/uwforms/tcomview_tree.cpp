// The tree viewer: nodes, lazy children, expansion and focus over the virtual list viewer.
#include "uwforms/tcomview_tree.h"

#include <algorithm>

#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_keys.h"

namespace vorn {

// Keeps a tree of nodes and shows it through the row-based list viewer, which is told only how
// many rows are visible. Requests by row number are turned into nodes, and changes to nodes are
// turned back into a row count, a focused row and a repaint by SyncAfterChange. Children are
// fetched from the owner on first expansion. While expandbusy is above zero, that sync is put off
// so that a batch of insertions ends in one update. The focused row and focused node are held
// separately and must be kept in step.
TTreeViewer::TTreeViewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, lvfGrid) {
  headershown = false;
  evresize = true;
}

TTreeViewer::~TTreeViewer() {
  // The window goes first, while the nodes its rows refer to still exist and the overrides of this
  // class still apply.
  if (uiobj) DestroyWindow();
  nodes.Clear();
}

// ---- Lookup and navigation ----

TTreeItem* TTreeViewer::ItemByIndex(int32_t row) const {
  // The focused node is cached so that painting the focused row needs no walk.
  if (row == focuseditem && focusednode && row >= 0) return focusednode;
  return nodes.ItemByIndex(row);
}

bool TTreeViewer::GetTreeItemRect(const TTreeItem* node, TRectF& rect) const {
  rect = TRectF{};
  if (!node) return false;
  rect = getItemRect(ItemIndex(node));
  return true;
}

TTreeItem* TTreeViewer::GetParent(const TTreeItem* node) const {
  // A top-level node yields null, so the internal root is not handed out as a parent.
  if (!node || node->parent == nodes.root()) return nullptr;
  return node->parent;
}

bool TTreeViewer::HasChildren(const TTreeItem* node) const {
  return (node ? node : nodes.root())->childcount() > 0;
}

TTreeItem* TTreeViewer::GetChild(const TTreeItem* node) const {
  const TTreeItem* n = node ? node : nodes.root();
  // Sees only children already inserted: a node marked as having children gives null until it has
  // been filled.
  return n->children.empty() ? nullptr : n->children.front().get();
}

TTreeItem* TTreeViewer::GetNextSibling(const TTreeItem* node) const {
  if (!node || !node->parent) return nullptr;
  // The index field is the node's position among its siblings: index 2 looks for children[3] and
  // gives null if there are only three.
  size_t next = size_t(node->index) + 1;
  return next < node->parent->children.size() ? node->parent->children[next].get() : nullptr;
}

TTreeItem* TTreeViewer::GetChildByParam(const TTreeItem* node, int32_t param) const {
  const TTreeItem* n = node ? node : nodes.root();
  // Searches direct children only; with duplicate params the first one wins.
  for (const auto& c : n->children)
    if (c->param == param) return c.get();
  return nullptr;
}

TCustomImageList* TTreeViewer::_SetImageList(TCustomImageList* list, int slot) {
  TCustomImageList* prev = BindImageList(list, slot);
  // The state images hold the glyphs too.
  if (slot == kSlotState && !imagelists[kSlotGlyphs]) imagelists[kSlotGlyphs] = list;
  return prev;
}

// ---- Inserting, expanding, rebuilding ----

TTreeItem* TTreeViewer::InsertItemEx(TTreeItem* parent, const TVItem& r) {
  bool visible = false;
  const bool haschildren = (r.mask & TVIF_CHILDREN) && r.children == 1;
  TTreeItem* node = nodes.Insert(parent, r.param, haschildren, visible);
  // A node that is not visible adds no row, so the list needs no update.
  if (!visible) return node;
  // Only the first visible node flagged as focused is remembered; UpdateRange focuses it once the
  // rebuild is complete.
  if ((r.mask & TVIF_STATE) && (r.statemask & TVIS_FOCUSED) && (r.state & TVIS_FOCUSED) &&
      !focusafterrebuild)
    focusafterrebuild = node;
  if (haschildren && (r.mask & TVIF_STATE) && (r.state & TVIS_EXPANDED) &&
      (r.statemask & TVIS_EXPANDED)) {
    ExpandItem(node, tveExpand);
  } else if (!expandbusy) {
    // During an expansion or a batch insertion this is skipped, since the outer call syncs once at
    // the end.
    SyncAfterChange(node, ItemIndex(node), false);
  }
  return node;
}

void TTreeViewer::SyncAfterChange(TTreeItem* node, int32_t noderow, bool keepatnode) {
  const int32_t oldfocus = focuseditem;
  // Rows above the change keep their numbers. With keepatnode the node's own row is also unmoved,
  // as on expansion; a newly inserted node instead pushes down whatever was at its row.
  const bool keep = oldfocus != -1 && (keepatnode ? oldfocus <= noderow : oldfocus < noderow);
  SetRangeEx(nodes.rows(), keep);
  if (focusednode && oldfocus != -1 && oldfocus >= noderow) {
    // If row 3 gains four rows, a focus on row 6 must move to row 10, so the row is looked up
    // again from the node.
    int32_t now = nodes.ItemIndex(focusednode);
    bool offscreen = false;
    if (keepatnode && now > oldfocus) {
      TRectF r = getItemRect(now);
      TRectF client;
      UIGetClientRect(client);
      // Demands a spare row below the focused one: bottom 190 with row height 18 needs 208, so a
      // client height of 200 counts as off screen and focus goes to the expanded node.
      offscreen = r.Height() <= 0 || r.Bottom + float(rowheight) > client.Bottom;
    }
    if (offscreen)
      SetFocus(node, true);
    else
      UpdateFocusedIndex(node, noderow);
  }
  if (redrawlock == 0) RedrawItems(noderow, range - noderow);
}

void TTreeViewer::UpdateFocusedIndex(TTreeItem* node, int32_t row) {
  if (!focusednode) return;
  int32_t r = nodes.ItemIndex(focusednode);
  bool changed = false;
  if (r == -1) {
    // The focused node went out of sight: the given node takes its place.
    focusednode = node;
    r = node ? row : -1;
    changed = true;
  }
  // Marks the selection change as the viewer's own while the platform control is being updated.
  ++focusbusy;
  UISelectRow(r);
  --focusbusy;
  focuseditem = r;
  focusvalid = r != -1;
  if (changed) OnFocusItemEx(false);
}

bool TTreeViewer::ExpandItem(TTreeItem* node, int32_t action) {
  if (!node || node == nodes.root()) return false;
  const bool all = (action & tveCollapseAll) != 0;
  // The low byte is the action and 0x8000 a modifier: 0x8001 collapses with the all option, while
  // 0x8000 alone is refused below.
  int32_t a = action & 0xFF;
  if (a == tveToggle) a = node->expanded ? tveCollapse : tveExpand;
  if (a == tveExpand && (node->expanded || !node->haschildren)) return false;
  if (a == tveCollapse && !node->expanded) return false;
  if (a != tveExpand && a != tveCollapse) return false;
  TVExpand ex;
  ex.action = a;
  ex.item.mask = TVIF_PARAM | TVIF_STATE;
  ex.item.node = node;
  ex.item.param = node->param;
  ex.item.state = node->expanded ? uint32_t(TVIS_EXPANDED) : 0u;
  // The owner can veto here, before anything has changed.
  if (!OnItemExpanding(ex, true)) return false;
  const int32_t noderow = nodes.ItemIndex(node);
  if (a == tveExpand) {
    node->expanded = true;
    if (node->children.empty()) {
      TVItem rec;
      rec.node = node;
      rec.param = node->param;
      // InsertChildren lowers its own count before testing it, so this extra one keeps it from
      // syncing early.
      ++expandbusy;
      InsertChildren(false, rec);
      --expandbusy;
      if (node->children.empty()) {
        // The owner supplied nothing: the mark is removed, so the node stops showing as expandable
        // and later attempts end at the checks above.
        node->haschildren = false;
        node->expanded = false;
        if (redrawlock == 0 && noderow >= 0) RedrawItem(noderow);
        return false;
      }
    }
    nodes.ExpandRows(node);
  } else {
    nodes.CollapseRows(node, all);
  }
  if (!expandbusy && noderow >= 0) SyncAfterChange(node, noderow, true);
  OnItemExpanded(ex, true);
  return true;
}

bool TTreeViewer::InsertChildren(bool below, TVItem& record) {
  TVItem r = record;
  char16_t buf[256];
  buf[0] = 0;
  if (callbackflags & tvcbText) {
    r.text = kTextCallback;
  } else {
    r.text = buf;
    // One character less than the buffer, leaving room for the terminator. The buffer lives only
    // for this call.
    r.textlen = 255;
  }
  if (callbackflags & tvcbImage) r.image = -1;
  if (callbackflags & tvcbSelectedImage) r.selectedimage = -1;
  if (callbackflags & tvcbChildren) r.children = -1;
  r.mask = 0x6F;
  // TVIS_FOCUSED is not in this mask, so an owner that wants a node focused must set it in both
  // state and statemask.
  r.statemask = 0xF022;
  ++expandbusy;
  bool ok = OnInsertChildren(r, 0);
  --expandbusy;
  TTreeItem* node = record.node ? record.node : nodes.root();
  if (!ok || node->children.empty() || expandbusy) return ok;
  const int32_t row = record.node ? nodes.ItemIndex(record.node) : 0;
  if (row < 0) return ok;
  SyncAfterChange(record.node ? record.node : nullptr, row, true);
  if (redrawlock == 0) RedrawItems(row, below ? range - row : 1);
  return ok;
}

void TTreeViewer::UpdateRange() {
  LockRedraw(true);
  // The row count drops to zero before the nodes are freed, so no row can lead to a freed node.
  // Node pointers held by the owner are invalid after this.
  SetRange(0);
  focusednode = nullptr;
  focusafterrebuild = nullptr;
  nodes.Clear();
  TVItem rec;
  InsertChildren(repaintbelow, rec);
  LockRedraw(false);
  TTreeItem* f = focusafterrebuild;
  focusafterrebuild = nullptr;
  if (f) SetFocus(f, true);
  _OnPaint();
}

void TTreeViewer::ClearItems() {
  focusednode = nullptr;
  focusafterrebuild = nullptr;
  // The list must not ask for rows of freed nodes.
  SetRange(0);
  nodes.Clear();
}

void TTreeViewer::UpdateTreeItem(TTreeItem* node, bool allbelow) {
  if (redrawlock > 0) return;
  int32_t row = node ? nodes.ItemIndex(node) : 0;
  if (row < 0) return;
  RedrawItems(row, allbelow ? range - row : 1);
}

// ---- Focus ----

void TTreeViewer::SetFocus(TTreeItem* node, bool visible) {
  int32_t row = nodes.ItemIndex(node);
  // A node hidden under a collapsed parent is ignored; its ancestors are not expanded.
  if (row < 0) return;
  if (row == focuseditem) {
    // The row can be unchanged while its node is new, so the cached node and param are refreshed
    // without a notification.
    if (focusednode != node) {
      focusednode = node;
      focusedparam = node->param;
    }
    return;
  }
  TListViewer::SetFocus(row, visible);
}

void TTreeViewer::OnFocusItem() { OnFocusItemEx(false); }

void TTreeViewer::OnFocusItemEx(bool frommouse) {
  mouserow = -1;
  // Asks the nodes directly: the viewer's own ItemByIndex would return the old cached node, as
  // focuseditem already holds the new row.
  focusednode = nodes.ItemByIndex(focuseditem);
  focusedparam = focusednode ? focusednode->param : 0;
  OnFocusTreeItem(frommouse, (GetUIShiftState() & kCtrlState) != 0);
}

void TTreeViewer::OnFocusTreeItem(bool, bool) { SendCommandToParent(cmSelChanged, focusedparam); }

// ---- List callbacks ----

bool TTreeViewer::GetLVItem(TLVItem& li) {
  TTreeItem* node = ItemByIndex(li.item);
  if (!node) return false;
  TVItem r;
  // Takes out TVIF_CHILDREN, since the node knows this itself. An owner that sets the bit again
  // with children 0 hides the expand mark.
  r.mask = li.mask & ~uint32_t(0x40);
  r.node = node;
  r.statemask = li.statemask & ~uint32_t(LVIS_EXPANDED);
  r.text = li.text;
  r.textlen = li.textlen;
  r.param = node->param;
  if (!GetTVItem(r, 0)) return false;
  li.indent = node->depth;
  li.state = r.state | (node->expanded ? uint32_t(LVIS_EXPANDED) : 0u);
  li.image = r.image;
  li.children = node->haschildren ? 1 : 0;
  if ((r.mask & TVIF_CHILDREN) && r.children == 0) li.children = 0;
  return true;
}

bool TTreeViewer::OnExpandItem(int32_t item, int32_t action) {
  // List actions 0, 1 and 2 become expand, collapse and toggle, whose tree values are 2, 1 and 3.
  static constexpr int32_t kMap[3] = {tveExpand, tveCollapse, tveToggle};
  if (action < 0 || action > 2) return false;
  return ExpandItem(ItemByIndex(item), kMap[action]);
}

void TTreeViewer::OnCheckItem(int32_t item, int32_t action) {
  OnCheckTreeItem(ItemByIndex(item), action);
}

bool TTreeViewer::OnLButtonClick(int32_t item, bool, bool control, bool shift) {
  // Reports only a click on the row that already has the focus.
  if (item == focuseditem && focusvalid) OnLButtonFocusedClick(control, shift);
  return false;
}

void TTreeViewer::UIOnDblClick(uint8_t s) {
  if (focuseditem == -1) return;
  if (!OnLButtonDblClk(true, (s & kCtrlState) != 0, (s & kShiftState) != 0) && focusednode)
    ExpandItem(focusednode, tveToggle);
}

void TTreeViewer::HandleEvent(TQueueEvent& event) {
  TListViewer::HandleEvent(event);
  if (event.kind != evKeyDown || !focusednode) return;
  TTreeItem* n = focusednode;
  if (event.keycode == 0x4D00) {
    // The event is consumed only if the node really expanded.
    if (n->haschildren && !n->expanded && ExpandItem(n, tveExpand)) ClearEvent(event);
  } else if (event.keycode == 0x4B00) {
    if (n->expanded)
      ExpandItem(n, tveCollapse);
    else if (TTreeItem* p = GetParent(n))
      SetFocus(p, true);
    // Consumed even on a collapsed top-level node, where nothing happens.
    ClearEvent(event);
  }
}

// ---- Control ----

bool TTreeViewer::CreateUIControl() {
  headershown = false;
  if (!TListViewer::CreateUIControl()) return false;
  // The rows need one column to be drawn in; columns that already exist are kept.
  if (columns.empty()) {
    TRectF c;
    UIGetClientRect(c);
    LVColumn col;
    col.caption = u"";
    col.width = int32_t(c.Right);
    InsertColumn(col);
  }
  return true;
}

void TTreeViewer::OnResize() {
  TListViewer::OnResize();
  if (columns.empty()) return;
  TRectF c;
  if (!UIGetClientRect(c)) return;
  int32_t want = int32_t(c.Right) - 4;
  // The column only grows: a client width of 300 widens it to 296, and shrinking to 200 leaves it
  // at 296.
  if (columns[0].width < want) SetColumnWidth(0, want);
}

void TTreeViewer::OnEnableParentCtrl(bool enable) { Enable(enable); }

void TTreeViewer::OnDestroyed() {
  TListViewer::OnDestroyed();
  // The cached node is dropped along with the tree, so it cannot outlive the nodes freed below.
  focusednode = nullptr;
  range = 0;
  focuseditem = -1;
  nodes.Clear();
}

}  // namespace vorn
