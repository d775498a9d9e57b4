// The cell view's toolkit-free rules and state handling.
#include "uwforms/tcomview.h"

#include <algorithm>
#include <cmath>

namespace vorn {

// Turns pixels into cells and routes focus changes, state bits, timer ticks, scroll-bar
// notifications and mouse events to the caret or to OnVScroll. The caret is asked for while
// sfCaret and sfFocused are both set, so either bit may arrive first. Cells come from floor
// division: x = -1 with cells 10 wide gives column -1, and a cell size of zero or less gives {0,
// 0}.
TCellPoint CellOfPoint(float x, float y, int32_t cw, int32_t lh) {
  if (cw <= 0 || lh <= 0) return {0, 0};
  return {int32_t(std::floor(x / float(cw))), int32_t(std::floor(y / float(lh)))};
}

// Averages eight characters, so width8 = 84 gives 10; the minimums keep the divisors used by
// CellOfPoint positive.
void ScrollerCellSize(int32_t width8, int32_t height, int32_t& cw, int32_t& lh) {
  cw = std::max(8, width8 / 8);
  lh = std::max(10, height);
}

_TScroller::_TScroller(TUIObjectCtrl* owner, const TRect& rect)
    : TView(owner, rect), columns(rect.Right / 10), rows(rect.Bottom / 24) {}

_TScroller::~_TScroller() {
  CreateCaret(false);
  DestroyWindow();
}

void _TScroller::OnSetFocus() {
  state |= sfFocused;
  if (state & sfCaret) CreateCaret(true);
}

void _TScroller::OnKillFocus() {
  state &= uint16_t(~sfFocused);
  if (state & sfCaret) CreateCaret(false);
}

void _TScroller::OnActivate(bool active) {
  if (active)
    OnSetFocus();
  else
    OnKillFocus();
}

void _TScroller::SetState(uint16_t bits, bool on) {
  if (!(bits & (sfCaret | sfFocused))) return;
  state = on ? uint16_t(state | bits) : uint16_t(state & ~bits);
  CreateCaret((state & (sfCaret | sfFocused)) == (sfCaret | sfFocused));
}

void _TScroller::SetCursor(int32_t column, int32_t row) {
  if (column == caretcol && row == caretrow) return;
  // The old cell must be repainted while caretcol and caretrow still name it; a negative column or
  // row has no cell to paint.
  if (caretcol >= 0 && caretrow >= 0) OnPaintRect(TRect{caretcol, caretrow, caretcol + 1, caretrow + 1});
  caretcol = column;
  caretrow = row;
  caretrect = TRectF{};
  if (caretcol >= 0 && caretrow >= 0) OnPaintRect(TRect{caretcol, caretrow, caretcol + 1, caretrow + 1});
}

void _TScroller::OnTimer(int32_t id) {
  if (id != kCaretTimer || caretcol == -1 || caretrow == -1) return;
  BlinkCursor();
}

void _TScroller::UIOnVMinButtonClick() {
  if (scrollbusy <= 0) OnVScroll(sbLineUp, 0, 0);
}
void _TScroller::UIOnVMaxButtonClick() {
  if (scrollbusy <= 0) OnVScroll(sbLineDown, 0, 0);
}
// A positive scrollbusy drops the notification before it reaches OnVScroll.
void _TScroller::UIOnScrollChange(int32_t value) {
  if (scrollbusy <= 0) OnVScroll(sbThumb, value, 0);
}

void _TScroller::HandleEvent(TQueueEvent& event) {
  TView::HandleEvent(event);
  if (event.kind == evMouseDown) {
    UIFocus();
  } else if (event.kind == evMouseWheel) {
    OnVScroll(event.wheel > 0 ? sbWheelUp : sbWheelDown, 0, 0);
    ClearEvent(event);
  }
}

TCommTabCtrl::TCommTabCtrl(TUIObjectCtrl* owner) : TView(owner, TRect{}) {}

}  // namespace vorn
