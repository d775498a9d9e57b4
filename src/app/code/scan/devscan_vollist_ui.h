// The scan window's found-volume list: the display list of a scan context (a header row per
// shown result group, the found volumes under it) with sizes, counts, percentage bars, positions
// and the modules' own columns; groups expand and collapse, columns sort, and the context menu
// carries the scan window's commands (sent to the window that holds the list).
#pragma once

#include <cstdint>
#include <vector>

#include "scan/devscan_vollist.h"
#include "uwforms/tcomview_list.h"

namespace vorn {

class TMenuControl;

// Commands the list sends to the scan window.
enum : int32_t {
  cmVolOpen = 1135,
  cmVolIconClick = 1143,
  cmVolSuspend = 1141,
};

class TVolumeListViewer : public TListViewer {
 public:
  TVolumeListViewer(TUIObjectCtrl* owner, const TRect& rect, devscan_info* ctx);
  ~TVolumeListViewer() override;

  void OnCreateParentCtrl() override;
  void OnDrawCell(HostCanvas canvas, const TRectF& rect, int32_t row, int32_t column,
                  int32_t reserved, uint32_t colour, bool owncolour, bool rightaligned) override;
  bool OnExpandItem(int32_t item, int32_t request) override;
  void OnColumnClick(int32_t column) override;
  void OnIconClick(int32_t item) override;
  bool OnLButtonDblClk(bool onitem, bool control, bool shift) override;
  bool OnReturnPressed(bool onitem) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemIcon(int32_t row) override;
  int32_t GetItemIndent(int32_t row) override;
  int32_t GetItemExpandState(int32_t row) override;
  bool isItemExpandable(int32_t row) override;
  int32_t getParentItem(int32_t row) override;
  bool OnContextMenu(int32_t x, int32_t y) override;

  // The menu for a row (-1: none); kept in popup until the next one.
  TMenuControl* BuildContextMenu(int32_t row);
  bool itemIsGroupHeader(int32_t row);
  // request 0 expand, 1 collapse, 2 toggle; true when something changed.
  bool OnExpandGroupHeader(int32_t row, bool force, int32_t request);
  void _redrawGroupItems(uint32_t modmask, uint32_t groupmask);
  void dlg_update_volumes(bool full, bool repaint);
  int32_t colSortToScreen(int32_t kind) const;
  int32_t colScreenToSort(int32_t screen) const;
  void UpdateColumns();
  int32_t SetColumns();
  void UdpateSortColInidicator();
  void SortByCol(int32_t kind);

  devscan_info* ctx;
  int32_t updating = 0;
  std::vector<vollist_column> cols;
  TMenuControl* popup = nullptr;
};

// Draws a two-level percentage bar in a cell.
void DrawIRect(HostCanvas canvas, const TRectF& cell, int32_t value, uint32_t dark, uint32_t mid,
               uint32_t light, int32_t e, int32_t f);

}  // namespace vorn
