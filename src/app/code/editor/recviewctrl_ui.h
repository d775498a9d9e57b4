// The control that shows a record viewer in a window: the framework's scrolling cell view, whose
// events, paints, focus changes, resizes and scroll-bar actions it hands to the viewer, and which
// serves the viewer as its port (viewhost.h). It owns the viewer.
#pragma once

#include <cstdint>
#include <memory>

#include "editor/recview.h"
#include "uwforms/tcomview.h"

namespace vorn {

class TSpecViewerCtrl : public _TScroller, public tviewport {
 public:
  TSpecViewerCtrl(TUIObjectCtrl* owner, const TRect& rect, std::unique_ptr<TSpecViewer> viewer);
  ~TSpecViewerCtrl() override;

  // ---- The scrolling view ----
  void HandleEvent(TQueueEvent& event) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool CreateUIControl() override;
  void SetBounds(const TRect& rect) override;
  void OnVScroll(int32_t code, int32_t position, int32_t) override;
  void OnDraw(CDC& dc) override;
  void OnSetFocus() override;
  void OnKillFocus() override;

  // ---- The viewer's port ----
  TRect clientrect() const override { return GetClientRect(); }
  void paintrect(const TRect& cells) override { OnPaintRect(cells); }
  void paintall() override { _OnPaint(); }
  void setcursor(int32_t column, int32_t row) override { SetCursor(column, row); }
  int32_t caretcolumn() const override { return caretcol; }
  void showcaret(bool visible) override { SetState(sfCaret, visible); }
  bool hasfocus() const override { return state & sfFocused; }
  void setscrollmax(int32_t max) override { SetScrollMax(max); }
  int32_t scrollmax() const override { return GetScrollMax(); }
  void setscrollvalue(int32_t value) override { SetScrollValue(value); }
  intptr_t sendtoparent(int32_t command, intptr_t param) override;
  TUIObjectCtrl* topwindow() override;
  void activatetop() override;

  TSpecViewer* viewer() const { return viewer_.get(); }
  // Replaces the viewer (the old one is returned to the caller).
  std::unique_ptr<TSpecViewer> setviewer(std::unique_ptr<TSpecViewer> viewer);

 private:
  std::unique_ptr<TSpecViewer> viewer_;
};

}  // namespace vorn
