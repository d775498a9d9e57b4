// The tree viewer: a tree of nodes on top of the virtual list viewer. The list is told only
// the number of visible rows; the node at a row is found through the subtree row counts.
// Children are inserted lazily: a node may be marked as having children without any being
// inserted, and the owner is asked for them (OnInsertChildren) the first time it is expanded.
//
// Rules for the owner: supply texts, icons and states in GetTVItem; insert children with
// InsertItemEx inside OnInsertChildren; rebuild with UpdateRange when the data changes (nodes
// are never removed singly). Nodes belong to the viewer.
#pragma once

#include <cstdint>

#include "uwforms/tcomview_list.h"
#include "uwforms/tcomview_treenodes.h"

namespace vorn {

// Masks and states of the node record.
enum : uint32_t {
  TVIF_TEXT = 1,
  TVIF_IMAGE = 2,
  TVIF_PARAM = 4,
  TVIF_STATE = 8,
  TVIF_SELECTEDIMAGE = 0x20,
  TVIF_CHILDREN = 0x40,
  TVIS_FOCUSED = 1,
  TVIS_EXPANDED = 0x20,
};
// Callback flags: the owner supplies these fields later (text -1, image -1, children -1).
enum : uint32_t { tvcbText = 1, tvcbImage = 2, tvcbSelectedImage = 0x20, tvcbChildren = 0x40 };
// ExpandItem actions.
enum : int32_t { tveCollapse = 1, tveExpand = 2, tveToggle = 3, tveCollapseAll = 0x8000 };

// The record of one node, passed to InsertItemEx, GetTVItem, OnInsertChildren and the
// expansion notifications.
struct TVItem {
  uint32_t mask = 0;
  TTreeItem* node = nullptr;  // nil = the root
  uint32_t state = 0;
  uint32_t statemask = 0;
  char16_t* text = nullptr;  // kTextCallback: the owner supplies the text later
  int32_t textlen = 0;
  int32_t image = 0;
  int32_t selectedimage = 0;
  int32_t children = 0;  // 1 has children; -1 later
  int32_t param = 0;
};
inline char16_t* const kTextCallback = reinterpret_cast<char16_t*>(intptr_t(-1));

// An expansion notification: the action and the node concerned.
struct TVExpand {
  int32_t action = 0;
  TVItem item;
};

class TTreeViewer : public TListViewer {
 public:
  TTreeViewer(TUIObjectCtrl* owner, const TRect& rect);
  ~TTreeViewer() override;

  // ---- Overrides of the list viewer ----
  void HandleEvent(TQueueEvent& event) override;
  bool CreateUIControl() override;
  void OnDestroyed() override;
  void OnResize() override;
  void OnEnableParentCtrl(bool enable) override;
  void OnCheckItem(int32_t item, int32_t action) override;
  bool OnExpandItem(int32_t item, int32_t action) override;
  void OnFocusItem() override;
  void OnFocusItemEx(bool frommouse) override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  bool GetLVItem(TLVItem& item) override;

  // ---- Added virtual operations, in slot order ----
  virtual void OnLButtonFocusedClick(bool, bool) {}
  virtual void OnCheckTreeItem(TTreeItem*, int32_t) {}
  virtual bool OnItemExpanding(TVExpand&, bool) { return true; }
  virtual void OnItemExpanded(TVExpand&, bool) {}
  virtual void OnFocusTreeItem(bool frommouse, bool control);
  virtual bool OnInsertChildren(TVItem&, int32_t) { return false; }
  virtual bool GetTVItem(TVItem&, int32_t) { return false; }

  // ---- Operations ----
  TTreeItem* InsertItemEx(TTreeItem* parent, const TVItem& record);
  bool ExpandItem(TTreeItem* node, int32_t action);
  void UpdateRange();
  void ClearItems();
  void UpdateTreeItem(TTreeItem* node, bool allbelow);
  void SetFocus(TTreeItem* node, bool visible);
  void FocusItem(TTreeItem* node, bool visible) { SetFocus(node, visible); }
  void UpdateFocusedIndex(TTreeItem* node, int32_t row);
  int32_t ItemIndex(const TTreeItem* node) const { return nodes.ItemIndex(node); }
  TTreeItem* ItemByIndex(int32_t row) const;
  bool GetTreeItemRect(const TTreeItem* node, TRectF& rect) const;
  TTreeItem* GetParent(const TTreeItem* node) const;
  int32_t GetItemParam(const TTreeItem* node) const { return node ? node->param : 0; }
  bool HasChildren(const TTreeItem* node) const;
  TTreeItem* GetChild(const TTreeItem* node) const;
  TTreeItem* GetNextSibling(const TTreeItem* node) const;
  TTreeItem* GetChildByParam(const TTreeItem* node, int32_t param) const;
  TCustomImageList* _SetImageList(TCustomImageList* list, int slot);
  void _OnPaint() override { TListViewer::_OnPaint(); }
  void SetFocusItemOnClickPos() {}
  // The dispatcher's name for UpdateTreeItem.
  void UpdateItem(TTreeItem* node, bool allbelow) { UpdateTreeItem(node, allbelow); }
  void UIOnDblClick(uint8_t shiftstate) override;

  // ---- Fields ----
  TTreeItem* focusednode = nullptr;
  int32_t focusedparam = 0;
  TTreeNodes nodes;  // holds the root
  TTreeItem* focusafterrebuild = nullptr;
  int32_t expandbusy = 0;
  uint32_t callbackflags = 0;
  bool repaintbelow = true;

 private:
  bool InsertChildren(bool repaintbelow, TVItem& record);
  // The list row count, focus and repaint after a node's rows changed (not during expansion).
  void SyncAfterChange(TTreeItem* node, int32_t noderow, bool keepatnode);
};

}  // namespace vorn
