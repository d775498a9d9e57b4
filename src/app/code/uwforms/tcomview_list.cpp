// The list viewer's toolkit-free half: the default row operations, the row count and focus
// rules, keys, hit testing, columns, widths and the sort arrow.
#include "uwforms/tcomview_list.h"

#include <algorithm>
#include <cstdlib>

#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

namespace {
// Keeps the row count, focused row, columns and image slots of a list that is shown either as a
// grid or as a list box, chosen once by gridmode. Toolkit notifications enter through the UIOn
// methods, which update this state and then call the overridable row operations; their defaults
// send commands to the parent. Changes made from code go the other way, through UISelectRow,
// UISetRowCount and the UIListBox calls. The counters focusbusy, rangebusy and itemstatebusy are
// raised around those calls so that the control's echo is not taken for a user action.
constexpr int32_t kCellText = 255;  // characters of a cell's text buffer
constexpr char16_t kArrowDown[] = u" \u25BC";
constexpr char16_t kArrowUp[] = u" \u25B2";

bool EndsWith(const std::u16string& s, const char16_t* tail) {
  std::u16string_view t(tail);
  return s.size() >= t.size() && std::u16string_view(s).substr(s.size() - t.size()) == t;
}
}  // namespace

void ListCellBlanks(char16_t* text, int32_t length) {
  for (int32_t i = 0; i < length && text[i]; ++i)
    if (text[i] < 14) text[i] = u' ';
}

// An old arrow is cut off before the new one is added, so repeated sorting never piles them up:
// "Size ▼" with arrow 2 becomes "Size ▲", and arrow 0 leaves "Size".
std::u16string ColumnCaptionWithArrow(const std::u16string& caption, int32_t arrow) {
  std::u16string c = caption;
  if (EndsWith(c, kArrowDown) || EndsWith(c, kArrowUp)) c.resize(c.size() - 2);
  if (arrow == 1) c += kArrowDown;
  if (arrow == 2) c += kArrowUp;
  return c;
}

TListViewer::TListViewer(TUIObjectCtrl* owner, const TRect& rect, int32_t, uint32_t flags)
    : TView(owner, rect) {
  // An editable list is a grid even without lvfGrid. This has to be set first, because the header
  // and virtualmode follow from it.
  gridmode = (flags & (lvfGrid | lvfEditable)) != 0;
  editablecells = (flags & lvfEditable) != 0;
  checkboxes = (flags & lvfCheckBoxes) != 0;
  headershown = gridmode && !(flags & lvfNoHeader);
  gridlines = (flags & lvfGridLines) != 0;
  noheaderclick = (flags & lvfNoHeaderClick) != 0;
  virtualmode = gridmode;
  topshift = -uilineheight / 4;
  rowheight = RowHeightFor(uilineheight);
}

TListViewer::~TListViewer() {
  // The base destructor runs with the base's operations only: release the control here.
  if (uiobj) DestroyWindow();
  // The slots are emptied after the control is gone, as it may draw from these lists until then.
  ReleaseImageLists();
}

// ---- Default row operations ----

int32_t TListViewer::GetText(int32_t, int32_t, char16_t* buffer, int32_t length) {
  static constexpr char16_t kAbstract[] = u"$abstract";
  if (!buffer || length < 0) return 0;
  // The length leaves out the terminator, so the buffer must hold length + 1 characters. GetLVItem
  // and UIOnGetValue pass one less than their buffer size for this reason.
  int32_t n = std::min<int32_t>(length, int32_t(std::size(kAbstract) - 1));
  std::copy_n(kAbstract, n, buffer);
  buffer[n] = 0;
  return n;
}

int32_t TListViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) {
  return GetText(row, column, buffer, length);
}

// Fills in just the fields that the mask asks for, each from its own row operation. An expand
// state above 0 means the row has children, and exactly 1 that it is open. The state image index
// goes in from bit 12 up, so index 2 becomes 0x2000.
bool TListViewer::GetLVItem(TLVItem& it) {
  if (it.mask & LVIF_INDENT) it.indent = GetItemIndent(it.item);
  if (it.mask & LVIF_STATE) {
    if (it.statemask & LVIS_EXPANDED) {
      int32_t es = GetItemExpandState(it.item);
      it.children = es > 0 ? 1 : 0;
      if (es == 1) it.state |= LVIS_EXPANDED;
    }
    if (it.statemask & LVIS_STATEIMAGEMASK)
      it.state = (it.state & ~LVIS_STATEIMAGEMASK) |
                 ((uint32_t(GetItemStateIndex(it.item)) << 12) & LVIS_STATEIMAGEMASK);
  }
  if (it.mask & LVIF_IMAGE) it.image = GetItemIcon(it.item);
  if ((it.mask & LVIF_TEXT) && it.text && it.textlen > 0) {
    it.text[0] = 0;
    GetSZText(it.item, it.subitem, it.text, it.textlen - 1);
  }
  return true;
}

void TListViewer::OnItemChecked(int32_t item, int32_t action) { OnCheckItem(item, action); }

void TListViewer::OnCheckItem(int32_t item, int32_t) { SendCommandToParent(cmItemChanged, item); }

void TListViewer::OnFocusItem() { SendCommandToParent(cmSelChanged, focuseditem); }

void TListViewer::OnFocusItemEx(bool) {
  // Cleared before the parent is told, so that a focus change made in response does not count as
  // caused by the same mouse press.
  mouserow = -1;
  OnFocusItem();
}

void TListViewer::OnIconClick(int32_t item) {
  uint8_t s = GetUIShiftState();
  OnLButtonClick(item, item != -1, (s & kCtrlState) != 0, (s & kShiftState) != 0);
}

bool TListViewer::OnLButtonClick(int32_t item, bool, bool, bool) {
  SendCommandToParent(cmItemClicked, item == focuseditem ? item : -1);
  return false;
}

// Works for the list box only. While itemstatebusy is raised, UIOnChange and UIOnChangeCheck
// ignore what the control reports, and a nested call returns false. Should the control's selection
// differ from focuseditem afterwards, it is set back.
bool TListViewer::SetItemState(int32_t row, uint32_t state, uint32_t mask) {
  if (gridmode || row < 0 || row >= range || itemstatebusy) return false;
  ++itemstatebusy;
  if (mask & 2) UIListBoxSetCheck(row, (state & 2) != 0);
  if (host_ && focuseditem != UIListBoxSelected()) {
    ++focusbusy;
    UISelectRow(focuseditem);
    --focusbusy;
  }
  --itemstatebusy;
  return true;
}

uint32_t TListViewer::UIGetItemState(int32_t row, uint32_t mask) const {
  if (gridmode || mask < 0x1000) return 0;
  return row >= 0 && row == UIListBoxSelected() ? uint32_t(LVIS_SELECTED) : 0u;
}

// ---- Row count and focus ----

void TListViewer::SetRangeEx(int32_t count, bool keep) {
  if (rangebusy || focusbusy) return;
  count = std::max(count, 0);
  // With an equal count there is nothing to do if the focus is kept or the list is empty.
  // Otherwise a grid only repaints, while a list box goes on and has its rows set again.
  if (count == range) {
    if (keep || count == 0) return;
    if (gridmode) {
      _OnPaint();
      return;
    }
  }
  if (range == 0 || count == 0) keep = false;
  // The focus survives only if asked for and still in range: with focus 7, a change from 10 to 12
  // rows can keep it, a change to 5 rows sets it to -1. No focus notification is sent for this.
  if (!keep || focuseditem >= count) {
    if (gridmode && focuseditem != -1) {
      ++focusbusy;
      UISelectRow(-1);
      --focusbusy;
    }
    focuseditem = -1;
    focusvalid = false;
  }
  ++rangebusy;
  LockRedraw(true);
  int32_t old = range;
  // The new count is stored before the control is told, which is why UISetRowCount gets the old
  // one as its argument. The kept row is selected again afterwards.
  range = count;
  UISetRowCount(old);
  if (focuseditem != -1) {
    ++focusbusy;
    UISelectRow(focuseditem);
    --focusbusy;
  }
  LockRedraw(false);
  --rangebusy;
}

// Moves the control's selection first, then the stored focus. Item -1 removes the focus. If the
// row already has it, only the control is brought in line and nothing is notified.
void TListViewer::SetFocus(int32_t item, bool) {
  if (focusbusy) return;
  if (item < -1 || item >= range) return;
  ++focusbusy;
  UISelectRow(item);
  --focusbusy;
  if (item == focuseditem) return;
  focuseditem = item;
  // A list box may not have taken the selection, so it is asked which row it really selected.
  focusvalid = item != -1 && (gridmode || !host_ || UIListBoxSelected() == item);
  OnFocusItemEx(focusvalid && item == mouserow);
}

void TListViewer::UIOnChange(int32_t row) {
  if (focusbusy || itemstatebusy || rangebusy) return;
  // A row beyond the count is treated as no selection.
  if (row >= range) row = -1;
  if (row != focuseditem) {
    focuseditem = row;
    focusvalid = row != -1;
    OnFocusItemEx(focusvalid && row == mouserow);
  }
  mouserow = -1;
}

void TListViewer::_InsItem(int32_t item) {
  if (item < 0 || item > range) return;
  if (gridmode) {
    int32_t focus = focuseditem;
    // A grid keeps its focus only above the new row: inserting at 3 keeps focus 1 but drops focus
    // 3. The list box below moves focus 3 to 4 instead. An item equal to range appends.
    SetRangeEx(range + 1, focus != -1 && focus < item);
    RedrawItems(item, range - item);
  } else {
    ++rangebusy;
    UIListBoxInsert(item);
    ++range;
    --rangebusy;
    if (focuseditem >= item) ++focuseditem;
  }
}

bool TListViewer::DeleteItem(int32_t item) {
  if (item < 0 || item >= range) return false;
  mouserow = -1;
  if (gridmode) {
    int32_t focus = focuseditem;
    SetRangeEx(range - 1, focus != -1 && focus < item);
    RedrawItems(item, range - item);
  } else {
    ++rangebusy;
    UIListBoxDelete(item);
    --range;
    --rangebusy;
  }
  // This mainly serves the list box, as SetRangeEx settles a grid's focus above. Deleting row 3
  // turns focus 5 into 4 and focus 3 into -1, without notifying.
  if (focuseditem == item) {
    focuseditem = -1;
    focusvalid = false;
  } else if (focuseditem > item) {
    --focuseditem;
  }
  return true;
}

void TListViewer::SetItem(int32_t item, bool insert) {
  if (insert)
    _InsItem(item);
  else
    UpdateItem(item);
}

void TListViewer::RedrawItems(int32_t first, int32_t count) {
  if (redrawlock > 0 || first < 0 || count <= 0 || first >= range) return;
  // The count is cut at the last row: first 8 and count 5 in a list of 10 repaints two rows.
  UIRepaintRows(first, std::min(count, range - first));
}

// ---- Keys, Return and the mouse ----

void TListViewer::HandleEvent(TQueueEvent& event) {
  TView::HandleEvent(event);
  if (event.kind != evKeyDown || focuseditem == -1) return;
  const uint16_t key = event.keycode;
  const int32_t f = focuseditem;
  if (isItemExpandable(f) &&
      (key == 0x4B00 || key == 0x4D00 || key == 0x3900 || key == 0x0C00 || key == 0x4E00)) {
    int32_t action = key == 0x3900 ? 2 : (key == 0x4D00 || key == 0x4E00) ? 0 : 1;
    if (OnExpandItem(f, action)) {
      // The range is read after OnExpandItem, so rows it has just added can take the focus.
      if (key == 0x4D00 && f + 1 < range) SetFocus(f + 1, true);
      ClearEvent(event);
      return;
    }
  }
  // Also reached when the row is not expandable or OnExpandItem refused. The event is cleared only
  // if the focus really arrived at the parent.
  if (key == 0x4B00) {
    int32_t p = getParentItem(f);
    if (p != -1) {
      SetFocus(p, true);
      if (focuseditem == p) ClearEvent(event);
      return;
    }
  }
  if (key == 0x3700 && imagelists[kSlotState]) {
    OnCheckItem(f, 2);
    ClearEvent(event);
  }
}

bool TListViewer::OnReturnHit(uint8_t) { return OnReturnPressed(focuseditem != -1); }

bool TListViewer::OnContextMenu(int32_t, int32_t) { return false; }

// The gap after an image is half the spare height, or 2 if less than 5 pixels are spare: a 16 by
// 16 image steps 19 in a height of 22, and 18 in a height of 20.
int32_t TListViewer::ImageStep(int32_t w, int32_t h, int32_t rowh) const {
  return w + (rowh - h < 5 ? 2 : (rowh - h) / 2);
}

// Returns the image slot under x, -2 within the indent, or -1 past the images or when no list is
// bound. It must step as the drawing does. With rowheight 24, indent 1 and 16 by 16 images, x = 40
// leaves 17, just past slot 0; after its step of 19 the rest is -2, so the gap counts for the next
// image drawn.
int32_t TListViewer::Item_XHitTest(int32_t row, int32_t x) {
  if (!imagelists[0] && !imagelists[1] && !imagelists[2]) return -1;
  TLVItem it;
  it.mask = LVIF_INDENT | LVIF_STATE;
  it.item = row;
  it.statemask = LVIS_STATEIMAGEMASK;
  GetLVItem(it);
  const int32_t cellh = rowheight - 2;
  // The cell's drawing rectangle starts 1 pixel in; the indent steps are cell heights.
  int32_t off = x - 1 - it.indent * cellh;
  if (off < 0) return -2;
  for (int slot = 0; slot < 3; ++slot) {
    int32_t w, h;
    if (!SlotImageSize(slot, w, h)) continue;
    // A row with state index 0 takes up no room for this slot.
    if (slot == kSlotState && !(it.state & LVIS_STATEIMAGEMASK)) continue;
    if (off < w) return slot;
    off -= ImageStep(w, h, cellh);
  }
  return -1;
}

bool TListViewer::UIOnMouseDown(int32_t row, int32_t x, uint8_t shiftstate) {
  // Remembered before SetFocus runs, which compares it to tell OnFocusItemEx that the mouse caused
  // the change. Slots 0 and 1 use up the press and return false, leaving the focus alone.
  mouserow = row;
  mouseonitem = row >= 0 && row < range;
  if (!mouseonitem) return true;
  switch (Item_XHitTest(row, x)) {
    case 0:
      mouseonitem = false;
      OnExpandItem(row, 2);
      return false;
    case 1:
      mouseonitem = false;
      OnCheckItem(row, 2);
      return false;
    case 2:
      OnIconClick(row);
      return true;
    default:
      break;
  }
  if (focuseditem == -1)
    SetFocus(row, true);
  else
    OnLButtonClick(row, true, (shiftstate & kCtrlState) != 0, (shiftstate & kShiftState) != 0);
  return true;
}

void TListViewer::UIOnMouseUp(int32_t row, int32_t x, int32_t y) {
  if (gridmode && row >= 0 && row < range) SetFocus(row, true);
  // Stops a second menu from opening while OnContextMenu is still running; the focus has been
  // moved by then.
  if (ctxmenubusy) return;
  ++ctxmenubusy;
  OnContextMenu(x, y);
  --ctxmenubusy;
}

void TListViewer::UIOnDblClick(uint8_t s) {
  if (focuseditem == -1) return;
  OnLButtonDblClk(true, (s & kCtrlState) != 0, (s & kShiftState) != 0);
}

void TListViewer::UIOnListBoxItemClick(int32_t index, uint8_t s) {
  OnLButtonClick(index, index != -1, (s & kCtrlState) != 0, (s & kShiftState) != 0);
}

void TListViewer::UIOnChangeCheck(int32_t index, bool ticked) {
  if (itemstatebusy || index < 0 || index >= range) return;
  // A new tick is reported as action 0 and a removed one as 1; the image click and the key pass 2.
  OnItemChecked(index, ticked ? 0 : 1);
}

void TListViewer::UIOnHeaderClick(int32_t column) {
  if (!noheaderclick && column >= 0 && column < int32_t(columns.size())) OnColumnClick(column);
}

void TListViewer::UIOnColumnResized(int32_t column, int32_t width) {
  if (column >= 0 && column < int32_t(columns.size())) columns[size_t(column)].width = width;
}

// ---- Cells ----

std::u16string TListViewer::UIOnGetValue(int32_t row, int32_t column) {
  if (row < 0 || row >= range) return {};
  if (intcells) {
    std::string s = std::to_string(GetInt(row));
    return std::u16string(s.begin(), s.end());
  }
  char16_t buf[kCellText + 1];
  buf[0] = 0;
  int32_t n = GetSZText(row, column, buf, kCellText);
  if (n < 1) return {};
  // The forced terminator keeps the length search inside the buffer. The shorter of n and the
  // found length wins, so a returned 300 with "abc" in the buffer gives three characters.
  buf[kCellText] = 0;
  return std::u16string(buf, std::min<size_t>(size_t(n), std::char_traits<char16_t>::length(buf)));
}

void TListViewer::UIOnSetValue(int32_t row, const std::u16string& value) {
  if (row < 0 || row >= range) return;
  std::string s(value.begin(), value.end());
  // Parsing stops at the first character that does not fit: "12x" stores 12, and text without a
  // number stores 0.
  SetInt(row, int32_t(std::strtol(s.c_str(), nullptr, 10)));
}

// ---- Columns ----

bool TListViewer::InsertColumn(const LVColumn& c) {
  if (!gridmode) return false;
  Column col;
  if (c.caption) col.caption = c.caption;
  // A column starts at least as wide as its caption (with room for the sort marker), so that no
  // header is cut.
  col.width = c.caption && c.width > 0
                  ? std::max(c.width, GetStringWidth(c.caption) + 3 * uicharwidth)
                  : c.width;
  col.id = c.id;
  col.right = (c.fmt & 1) != 0;
  columns.push_back(std::move(col));
  UIUpdateColumns();
  return true;
}

bool TListViewer::DeleteColumn(int32_t index) {
  if (index < 0 || index >= columnsNumber()) return false;
  columns.erase(columns.begin() + index);
  if (sortcolumn == index) sortcolumn = -1;
  UIUpdateColumns();
  return true;
}

bool TListViewer::SetColumnWidth(int32_t index, int32_t width) {
  if (index < 0 || index >= columnsNumber()) return false;
  columns[size_t(index)].width = width;
  UIUpdateColumns();
  return true;
}

// Does nothing until RestoreColumnWidths has been given a positive count. Unused entries are set
// to 0, which the restore skips.
void TListViewer::SaveColumnWidths() {
  if (!gridmode || expectedcolumns <= 0) return;
  int32_t n = std::min<int32_t>(int32_t(columns.size()), 64);
  for (int32_t i = 0; i < 64; ++i) savedwidths[i] = i < n ? float(columns[size_t(i)].width) : 0;
  widthssaved = n > 0;
}

void TListViewer::RestoreColumnWidths(int32_t count) {
  // Once widths are saved they are applied and count is ignored; before that, the call only notes
  // the expected count, at most 64.
  if (widthssaved) {
    int32_t n = std::min<int32_t>(int32_t(columns.size()), 64);
    for (int32_t i = 0; i < n; ++i)
      if (savedwidths[i] > 0) columns[size_t(i)].width = int32_t(savedwidths[i]);
    UIUpdateColumns();
  } else {
    expectedcolumns = std::clamp(count, 0, 64);
  }
}

void TListViewer::SetSortColumn(int32_t column, bool down) {
  // The previous column loses its arrow first, so one sorted column is marked at a time; column -1
  // just removes the mark.
  if (sortcolumn != column && sortcolumn >= 0) SetColumnArrow(sortcolumn, 0);
  sortcolumn = column;
  if (column >= 0) SetColumnArrow(column, down ? 1 : 2);
}

void TListViewer::SetColumnArrow(int32_t column, int32_t arrow) {
  if (column < 0 || column >= int32_t(columns.size())) return;
  Column& c = columns[size_t(column)];
  c.caption = ColumnCaptionWithArrow(c.caption, arrow);
  UIUpdateColumns();
}

int32_t TListViewer::GetStringWidth(const char16_t* text) const {
  // An estimate from the character count, not a measurement: five characters at uicharwidth 8 give
  // 40.
  return text ? int32_t(std::char_traits<char16_t>::length(text)) * uicharwidth : 0;
}

// ---- Image slots ----

bool TListViewer::SlotImageSize(int slot, int32_t& width, int32_t& height) const {
  const TCustomImageList* l = slot >= 0 && slot < 3 ? imagelists[slot] : nullptr;
  if (!l) return false;
  width = l->width;
  height = l->height;
  return true;
}

TCustomImageList* TListViewer::_AddImages(const TPicture* picture, int slot, bool replace) {
  if (slot < 0 || slot > 2) return nullptr;
  TCustomImageList* prev = imagelists[slot];
  // Pictures are added to the viewer's own list only. If the slot showed a shared list, a fresh
  // own list is started and the shared one is left unchanged.
  if (imagelists[slot] != ownlists[slot].get()) ownlists[slot].reset();  // was a shared list
  if (replace && ownlists[slot]) ownlists[slot].reset();
  ImageListAdd(ownlists[slot], picture);
  imagelists[slot] = ownlists[slot].get();
  _OnPaint();
  return prev;
}

// The viewer does not own a list bound here, so it must outlive its use in the slot. An own list
// is freed unless it is the very one being bound.
TCustomImageList* TListViewer::BindImageList(TCustomImageList* list, int slot) {
  if (slot < 0 || slot > 2) return nullptr;
  TCustomImageList* prev = imagelists[slot];
  imagelists[slot] = list;
  if (list != ownlists[slot].get()) ownlists[slot].reset();
  _OnPaint();
  return prev;
}

void TListViewer::ReleaseImageLists() {
  for (int i = 0; i < 3; ++i) {
    imagelists[i] = nullptr;
    ownlists[i].reset();
  }
}

void TListViewer::SetShellIcon() {
  if (gridmode && AfxIconImages()) BindImageList(AfxIconImages(), kSlotIcons);
}

int32_t TListViewer::OnCreate(int32_t param) {
  int32_t r = TView::OnCreate(param);
  if (gridmode && checkboxes && AfxStateImages()) BindImageList(AfxStateImages(), kSlotState);
  return r;
}

// ---- Context menu ----

TPointF TListViewer::ctxMenuPos(int32_t x, int32_t y, bool& onitem) {
  TPointF p{float(x), float(y)};
  // Both coordinates at -1 mean no mouse position, so the point is taken from the focused row.
  // With indent 1, two bound lists, rowheight 24 and uicharwidth 8 it lies 3 * 24 + 64 = 136 right
  // of the row's left edge.
  if (x == -1 && y == -1) {
    onitem = focuseditem != -1;
    TRectF r = getItemRect(focuseditem);
    int32_t bound = 0;
    for (TCustomImageList* l : imagelists) bound += l ? 1 : 0;
    float px = r.Left + float((GetItemIndent(std::max(focuseditem, 0)) + bound) * rowheight +
                              8 * uicharwidth);
    TRectF client;
    UIGetClientRect(client);
    px = std::min(px, client.Right - float(rowheight));
    // Applied last, so in a very narrow client area this left limit wins over the right one.
    px = std::max(px, float(rowheight) / 2);
    p = TPointF{px, (r.Top + r.Bottom) / 2};
  } else if (gridmode) {
    TRectF r = getItemRect(focuseditem);
    onitem = focuseditem != -1 && p.x >= r.Left && p.x < r.Right && p.y >= r.Top && p.y < r.Bottom;
  } else {
    onitem = focuseditem != -1;
  }
  // Without a control the point stays in client coordinates.
  if (uiobj) UIObjClientToScreen(uiobj, p);
  return p;
}

}  // namespace vorn
