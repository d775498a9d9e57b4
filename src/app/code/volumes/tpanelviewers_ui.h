// The viewers of a file panel over the framework's virtual list and tree: the list viewer asks
// the panel for its rows' texts, icons and check states; the tree viewer shows the volume's
// directories, filled on demand as nodes expand. Both turn clicks and keys into the panel's
// commands and take the panel's private commands (tfilepanelmodel.h).
#pragma once

#include <cstdint>

#include "uwforms/tcomview_list.h"
#include "uwforms/tcomview_tree.h"
#include "volumes/tvolservman.h"

namespace vorn {

class tfilepanel;

class tpanellistviewer : public TListViewer {
 public:
  tpanellistviewer(tfilepanel* panel, const TRect& rect);

  // The marking keys of file panels: Space toggles the focused row's mark, Insert does so and
  // moves to the next row; Backspace goes one level up.
  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void OnCheckItem(int32_t item, int32_t action) override;
  void OnColumnClick(int32_t column) override;
  void OnFocusItem() override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  bool OnLButtonDblClk(bool focused, bool control, bool shift) override;
  bool OnReturnPressed(bool) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemIcon(int32_t row) override;
  int32_t GetItemStateIndex(int32_t row) override;

  TVolServManager* manager;
  tfilepanel* panel;
};

class tpaneltreeviewer : public TTreeViewer {
 public:
  tpaneltreeviewer(tfilepanel* panel, const TRect& rect);

  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  bool OnLButtonDblClk(bool focused, bool control, bool shift) override;
  bool OnReturnPressed(bool) override;
  void OnLButtonFocusedClick(bool control, bool shift) override;
  void OnCheckTreeItem(TTreeItem* node, int32_t action) override;
  bool OnItemExpanding(TVExpand& ex, bool unicode) override;
  void OnItemExpanded(TVExpand& ex, bool unicode) override;
  void OnFocusTreeItem(bool frommouse, bool control) override;
  bool OnInsertChildren(TVItem& parent, int32_t counter) override;
  bool GetTVItem(TVItem& item, int32_t unicode) override;

  // The FId of a node (a directory node: (id, directory); an entry: (parent's id, entry)).
  FId GetTreeItemFrec(const TTreeItem* node) const;
  // The node showing a directory, searched along its parents from the top; nil when none.
  TTreeItem* finddirnode(int32_t dir);
  void GetTVItemDrawParams(FId id, TVItem& item, bool collapsed);

  TVolServManager* manager;
  tfilepanel* panel;
  uint8_t populating = 1;
  FId selectfid{0, -1};
  uint8_t rangeupdating = 0;
};

}  // namespace vorn
