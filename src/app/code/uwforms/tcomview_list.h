// The virtual list viewer: numbered rows 0..Range()-1 whose texts, icons, check states, indents
// and expand states are not stored in the view but asked for, row by row and column by column,
// from virtual operations that each derived viewer overrides. Shown as a virtual multi-column
// grid with a header (it knows only the row count and asks for the cells it paints) or as a
// plain list box filled from the same operations.
//
// Rules for derived viewers: override GetSZText (or GetText) and the Get* operations to supply
// rows; sort your own data in OnColumnClick and call _OnPaint; change the count with SetRange
// or SetRangeEx whenever the data changes, on the UI thread. Nothing but the row count is kept
// here, so a repaint always shows the owner's current data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uwforms/tviews.h"

namespace vorn {

class TCustomImageList;
class TPicture;

// Creation flags.
enum : uint32_t {
  lvfGrid = 0x100,           // multi-column grid (also implied by lvfEditable)
  lvfCheckBoxes = 0x200,     // check boxes: platform ones in list-box mode, state images in grid
  lvfGridLines = 0x400,      // row and column lines
  lvfNoHeaderClick = 0x800,  // header clicks are not reported
  lvfNoHeader = 0x1000,      // no header
  lvfEditable = 0x4000,      // cell editing
};

// Masks and states of the item record.
enum : uint32_t {
  LVIF_TEXT = 1,
  LVIF_IMAGE = 2,
  LVIF_STATE = 8,
  LVIF_INDENT = 0x10,
  LVIS_EXPANDED = 0x20,
  LVIS_SELECTED = 0x2000,       // list-box mode: the row is selected
  LVIS_STATEIMAGEMASK = 0xF000,  // the state-image index in bits 12..15
};

// The record that GetLVItem fills for one cell.
struct TLVItem {
  uint32_t mask = 0;
  int32_t item = 0;
  int32_t subitem = 0;
  uint32_t state = 0;
  uint32_t statemask = 0;
  char16_t* text = nullptr;  // caller's buffer
  int32_t textlen = 0;       // buffer size in characters
  int32_t image = 0;         // icon index in image slot 2
  int32_t children = 0;      // 1 when the item has children
  int32_t indent = 0;        // indentation in row-height steps
};

// The column record of InsertColumn.
struct LVColumn {
  uint32_t mask = 0;
  uint32_t fmt = 0;  // bit 0: right-aligned
  int32_t id = 0;
  const char16_t* caption = nullptr;
  int32_t width = 0;  // pixels
};

// Image slots.
enum : int { kSlotGlyphs = 0, kSlotState = 1, kSlotIcons = 2 };
// Glyph indices in the tree-glyph list.
enum : int { kGlyphCollapsed = 7, kGlyphExpanded = 8 };

struct TListViewerHost;  // the toolkit side (grid or list box)

class TListViewer : public TView {
 public:
  TListViewer(TUIObjectCtrl* owner, const TRect& rect, int32_t reserved, uint32_t flags);
  ~TListViewer() override;

  // ---- Overrides of the view ----
  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool CreateUIControl() override;
  int32_t OnCreate(int32_t param) override;
  void OnDestroying() override;
  void OnDestroyed() override;
  void OnDestroyingParentCtrl() override;
  void OnEnableParentCtrl(bool enable) override;
  bool OnReturnHit(uint8_t shift) override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void _OnPaint() override;

  // ---- Added virtual operations, in slot order ----
  virtual void OnDrawCell(HostCanvas canvas, const TRectF& rect, int32_t row, int32_t column,
                          int32_t reserved, uint32_t colour, bool owncolour, bool rightaligned);
  virtual void OnItemChecked(int32_t item, int32_t action);
  virtual void OnCheckItem(int32_t item, int32_t action);
  virtual bool OnExpandItem(int32_t, int32_t) { return false; }
  virtual void OnColumnClick(int32_t) {}
  virtual void OnFocusItem();
  virtual void OnFocusItemEx(bool frommouse);
  virtual void OnIconClick(int32_t item);
  virtual bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift);
  virtual bool OnLButtonDblClk(bool, bool, bool) { return false; }
  virtual bool OnReturnPressed(bool) { return false; }
  virtual bool GetLVItem(TLVItem& item);
  virtual int32_t GetInt(int32_t) { return 0; }
  virtual void SetInt(int32_t, int32_t) {}
  // The cell text into buffer (length characters plus the terminator); returns its length.
  virtual int32_t GetText(int32_t row, int32_t column, char16_t* buffer, int32_t length);
  virtual int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length);
  virtual int32_t GetItemIcon(int32_t) { return 0; }
  virtual int32_t GetItemStateIndex(int32_t) { return 0; }
  virtual int32_t GetItemIndent(int32_t) { return 0; }
  // 0 not expandable, 1 expanded, 2 collapsed.
  virtual int32_t GetItemExpandState(int32_t) { return 0; }
  virtual bool isItemExpandable(int32_t) { return false; }
  virtual int32_t getParentItem(int32_t) { return -1; }
  virtual bool SetItemState(int32_t row, uint32_t state, uint32_t mask);

  // ---- Operations ----
  void SetRange(int32_t count) { SetRangeEx(count, false); }
  void SetRangeEx(int32_t count, bool keep);
  int32_t Range() const { return range; }
  bool InsertColumn(const LVColumn& column);
  bool DeleteColumn(int32_t index);
  int32_t columnsNumber() const { return gridmode ? int32_t(columns.size()) : 0; }
  bool SetColumnWidth(int32_t index, int32_t width);
  void SaveColumnWidths();
  void RestoreColumnWidths(int32_t count);
  void SetSortColumn(int32_t column, bool down);
  void SetColumnArrow(int32_t column, int32_t arrow);
  int32_t GetStringWidth(const char16_t* text) const;
  void FocusItem(int32_t item, bool visible) { SetFocus(item, visible); }
  void SetFocus(int32_t item, bool visible);
  int32_t getlvalue() const { return focuseditem; }
  bool GetGridHasFocusedIndex() const { return focuseditem != -1; }
  TPointF GetItemPos(int32_t item) const;
  TRectF getItemsRect() const;
  TRectF getItemRect(int32_t item) const;
  TPointF ctxMenuPos(int32_t x, int32_t y, bool& onitem);
  void _InsItem(int32_t item);
  bool DeleteItem(int32_t item);
  void SetItem(int32_t item, bool insert);
  void RedrawItem(int32_t item) { RedrawItems(item, 1); }
  void RedrawItems(int32_t first, int32_t count);
  void UpdateItem(int32_t item) { UpdateItems(item, 1); }
  void UpdateItems(int32_t first, int32_t count);
  // Fill an image slot from a picture strip; the slot's list is created on first use and
  // owned by the viewer. Each returns the slot's previous list.
  TCustomImageList* _AddImages(const TPicture* picture, int slot, bool replace);
  TCustomImageList* _SetImageList(const TPicture* picture, int slot) {
    return _AddImages(picture, slot, true);
  }
  TCustomImageList* SetImageListEx(const TPicture* picture, int slot) {
    return _AddImages(picture, slot, true);
  }
  TCustomImageList* _AddImageList(const TPicture* picture, int slot) {
    return _AddImages(picture, slot, false);
  }
  // Binds a list that someone else owns (a shared list) to a slot; returns the previous one.
  TCustomImageList* BindImageList(TCustomImageList* list, int slot);
  void SetShellIcon();
  uint32_t UIGetItemState(int32_t row, uint32_t mask) const;
  // Which part of a row an x offset hits: -1 the text (or no image list bound), -2 the
  // indent, else the image slot (0 tree glyph, 1 state image, 2 icon).
  int32_t Item_XHitTest(int32_t row, int32_t x);
  // The row height of the grid and the list box for a dialog line height.
  static int32_t RowHeightFor(int32_t lineheight) { return lineheight <= 16 ? 18 : lineheight + 2; }
  int32_t RowHeight() const { return rowheight; }

  // ---- Toolkit notifications (called by the host side) ----
  // The cell value of the grid (integer-cell mode: GetInt as text).
  std::u16string UIOnGetValue(int32_t row, int32_t column);
  void UIOnSetValue(int32_t row, const std::u16string& value);
  // Paints one cell: widens column 0 over empty neighbours, then OnDrawCell.
  void UIOnDrawColumnCell(HostCanvas canvas, TRectF rect, int32_t row, int32_t column);
  // A left press at x in row (row -1: below the list); true when the grid may go on and move
  // its selection (the press was not on a glyph or state image).
  bool UIOnMouseDown(int32_t row, int32_t x, uint8_t shiftstate);
  void UIOnMouseUp(int32_t row, int32_t x, int32_t y);
  virtual void UIOnDblClick(uint8_t shiftstate);
  // The user moved the platform selection to row (-1 none).
  void UIOnChange(int32_t row);
  void UIOnListBoxItemClick(int32_t index, uint8_t shiftstate);
  void UIOnChangeCheck(int32_t index, bool ticked);
  void UIOnHeaderClick(int32_t column);
  void UIOnColumnResized(int32_t column, int32_t width);

  // ---- Fields ----
  bool gridmode = false;
  int32_t focuseditem = -1;
  bool focusvalid = false;
  int32_t focusbusy = 0;
  float savedwidths[64] = {};
  bool widthssaved = false;
  int32_t expectedcolumns = 0;
  int32_t sortcolumn = -1;
  float headerheight = 0;
  bool virtualmode = false;
  bool editablecells = false;
  bool checkboxes = false;
  bool headershown = false;
  bool gridlines = false;
  bool noheaderclick = false;
  int32_t mouserow = -1;
  bool mouseonitem = false;
  int32_t itemstatebusy = 0, rangebusy = 0, drawbusy = 0, ctxmenubusy = 0;
  bool intcells = false;
  int32_t topshift = 0;
  TCustomImageList* imagelists[3] = {nullptr, nullptr, nullptr};
  // The lists the viewer made itself from pictures (shared lists are only bound).
  std::unique_ptr<TCustomImageList> ownlists[3];

  // The columns (captions as shown, with the sort arrow) and the row count.
  struct Column {
    std::u16string caption;
    int32_t width = 0;
    int32_t id = 0;
    bool right = false;
  };
  std::vector<Column> columns;
  int32_t range = 0;
  int32_t rowheight = 18;

 protected:
  // ---- Toolkit side (no effect without a platform control) ----
  // The row count changed from old to range.
  void UISetRowCount(int32_t old);
  void UISelectRow(int32_t row);
  void UIApplyRowHeight();
  void UIUpdateColumns();
  void UIRepaintRows(int32_t first, int32_t count);
  void UIListBoxInsert(int32_t index);
  void UIListBoxDelete(int32_t index);
  void UIListBoxSetCheck(int32_t index, bool ticked);
  int32_t UIListBoxSelected() const;
  // The side and width of the images of a slot; false when the slot has no list.
  bool SlotImageSize(int slot, int32_t& width, int32_t& height) const;
  // The step the text start moves after an image of a slot.
  int32_t ImageStep(int32_t imagewidth, int32_t imageheight, int32_t rowh) const;
  void ReleaseImageLists();

  TListViewerHost* host_ = nullptr;
  friend struct TListViewerHost;
};

// Replaces control characters (codes below 14) by blanks, in place.
void ListCellBlanks(char16_t* text, int32_t length);
// The header caption with the arrow (0 none, 1 down, 2 up) after any arrow was stripped.
std::u16string ColumnCaptionWithArrow(const std::u16string& caption, int32_t arrow);

}  // namespace vorn
