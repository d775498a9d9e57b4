// The scrolling character-cell view: the drawing surface of the sector editor and the record
// viewers. It paints a grid of fixed-size cells in the editor font through CDC, keeps a
// blinking caret on one cell while focused, and has a vertical scroll bar whose meaning belongs
// to the derived viewer. And the plain tab strip of the main window's layers.
#pragma once

#include <cstdint>
#include <string>

#include "uwforms/tviews.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/uwcfg.h"

namespace vorn {

// Toolkit-free rules.
struct TCellPoint {
  int32_t x, y;
  friend bool operator==(const TCellPoint&, const TCellPoint&) = default;
};
// A pixel point to its cell, by floor division (also for negative coordinates).
TCellPoint CellOfPoint(float x, float y, int32_t cellwidth, int32_t lineheight);
// Cell size from the measured width of "012ABXXW" and height of "Ply|".
void ScrollerCellSize(int32_t width8, int32_t height, int32_t& cellwidth, int32_t& lineheight);

// State bits.
enum : uint16_t { sfCaret = 0x02, sfFocused = 0x40 };
// OnVScroll codes.
enum : int32_t { sbWheelUp = 1, sbWheelDown = 2, sbLineUp = 3, sbLineDown = 4, sbThumb = 5 };

class _TScroller : public TView {
 public:
  static constexpr int32_t kCaretTimer = 1;
  static constexpr int32_t kBlinkMs = 400;
  _TScroller(TUIObjectCtrl* owner, const TRect& rect);
  ~_TScroller() override;

  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool CreateUIControl() override;
  void OnDrawCtrl(HostCanvas canvas, const TRectF& rect) override;
  void OnTimer(int32_t id) override;
  void OnActivate(bool active) override;
  void OnResize() override;
  void _OnPaint() override;

  // ---- Added virtual operations, in slot order ----
  virtual void SetBounds(const TRect&) {}
  virtual void OnVScroll(int32_t, int32_t, int32_t) {}
  virtual void OnHScroll(int32_t, int32_t, int32_t) {}
  virtual void OnDraw(CDC&) {}
  virtual void OnSetFocus();
  virtual void OnKillFocus();

  // ---- Operations ----
  // Sets the canvas font (nil canvas: the view's own) from the editor font variables; with
  // measure, the cell size follows it.
  void CanvasSetEditorFont(HostCanvas canvas, bool measure);
  int32_t GetScrollMax() const;
  void SetScrollMax(int32_t max);
  void SetScrollValue(int32_t value);
  int32_t ViewPortWidth() const;
  int32_t ViewPortHeight() const;
  void UpdateClientRect();
  TRect GetClientRect() const { return TRect{0, 0, columns, rows}; }
  void OnPaintRect(const TRect& cells);
  void SetCursor(int32_t column, int32_t row);
  void SetState(uint16_t bits, bool on);
  void CreateCaret(bool show);
  TCellPoint MakeLocal(float x, float y) const {
    return CellOfPoint(x, y, cellwidth, lineheight);
  }
  void BlinkCursor();
  bool CaretTimerRunning() const { return carettimer != nullptr; }
  // Toolkit notifications of the scroll bar.
  void UIOnVMinButtonClick();
  void UIOnVMaxButtonClick();
  void UIOnScrollChange(int32_t value);

  int32_t caretcol = -1, caretrow = -1;
  TRectF caretrect;
  uint16_t state = 0;
  bool caretphase = false;
  bool caretdirty = false;
  HostTimer carettimer = nullptr;
  int32_t blinkinterval = kBlinkMs;
  int32_t cellwidth = 10;
  int32_t lineheight = 24;
  HostObj scrollbar = nullptr;
  int32_t columns, rows;
  int32_t scrollbusy = 0;
};

class TCommTabCtrl : public TView {
 public:
  explicit TCommTabCtrl(TUIObjectCtrl* owner);
  bool CreateUIControl() override;
  void OnEnableParentCtrl(bool enable) override { Enable(enable); }
  void OnDestroying() override;
  bool AddItem(int32_t index, const char16_t* text);
  bool SetItem(int32_t index, const char16_t* text);
  bool DeleteItem(int32_t index);
  int32_t GetCurSel() const;
  void SetCurSel(int32_t index);
  int32_t Count() const;
  TRect GetDisplayMargins() const;
  void UIOnChange(int32_t index);
  int32_t busy = 0;
};

// For benchmarks and tools without toolkit code of their own: makes the toolkit application
// (offscreen unless a platform is set) once, and renders a control into an offscreen picture.
bool UIStartOffscreenApp();
bool UIRenderOffscreen(TUIObjectCtrl* control);
// Saves a picture of a control as PNG.
bool UIGrabToPng(TUIObjectCtrl* control, const std::u16string& path);

}  // namespace vorn
