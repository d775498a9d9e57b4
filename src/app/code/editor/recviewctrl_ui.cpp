// The control of a record viewer.
#include "editor/recviewctrl_ui.h"

#include <algorithm>

#include "editor/editcfg.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

// Passes control between the framework's view and the viewer it holds. Framework events are
// rewritten as viewer events, scroll codes as the viewer's own codes, and a paint goes through a
// short-lived drawing port around the framework's context. The viewer is told of its control by
// attach, which has to be undone before either side goes away or the viewer is exchanged. Calls
// into the viewer are guarded, so the control also works while it holds none.
constexpr int32_t kWheelLines = 3;

// The framework's cell drawing context as the viewer's.
class tcdcport : public tcelldc {
 public:
  // The context is kept by reference and its clip is read once, so a port serves a single paint
  // and must not outlive it.
  tcdcport(CDC& dc, uint8_t blank) : dc_(dc), blank_(blank) { clip = dc.GetClipRect(); }
  void WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows,
                 const TVChar* cells) override {
    dc_.WriteLine(column, row, count, rows, cells);
  }
  // Cleared areas take the view's normal colour, not the framework's.
  void _DrawRBar(const TRect& rect) override {
    // The clamp keeps the fill inside the fixed array and turns an inverted rectangle into an
    // empty one.
    const int32_t n = std::clamp(rect.Right - rect.Left, 0, kMaxColumns);
    if (n <= 0) return;
    TVChar blanks[kMaxColumns];
    std::fill_n(blanks, n, TVChar{u' ', blank_});
    for (int32_t row = rect.Top; row < rect.Bottom; row++) dc_.WriteLine(rect.Left, row, n, 1, blanks);
  }

 private:
  CDC& dc_;
  uint8_t blank_;
};

}  // namespace

TSpecViewerCtrl::TSpecViewerCtrl(TUIObjectCtrl* owner, const TRect& rect,
                                 std::unique_ptr<TSpecViewer> viewer)
    : _TScroller(owner, rect), viewer_(std::move(viewer)) {
  if (viewer_) viewer_->attach(this);
}

TSpecViewerCtrl::~TSpecViewerCtrl() {
  // Detached while the control is still whole, before the member's destruction deletes the viewer.
  if (viewer_) viewer_->attach(nullptr);
}

std::unique_ptr<TSpecViewer> TSpecViewerCtrl::setviewer(std::unique_ptr<TSpecViewer> viewer) {
  if (viewer_) viewer_->attach(nullptr);
  // After the swap the parameter holds the old viewer, already detached, and the return passes its
  // ownership to the caller.
  std::swap(viewer_, viewer);
  if (viewer_) viewer_->attach(this);
  _OnPaint();
  return viewer;
}

bool TSpecViewerCtrl::CreateUIControl() {
  // The viewer's OnCreate runs after the base has succeeded, so it can count on a created control.
  if (!_TScroller::CreateUIControl()) return false;
  if (viewer_) viewer_->OnCreate();
  return true;
}

void TSpecViewerCtrl::HandleEvent(TQueueEvent& event) {
  // The base sees the event first; the switch then reads whatever kind it left, and kinds not
  // listed there do not reach the viewer.
  _TScroller::HandleEvent(event);
  if (!viewer_) return;
  tviewevent ev;
  switch (event.kind) {
    case evKeyDown:
      ev.kind = kEvKeyDown;
      ev.keycode = event.keycode;
      ev.ch = event.charcode;
      break;
    case evMouseDown:
    case evMouseUp:
    case evMouseMove: {
      ev.kind = event.kind == evMouseDown ? kEvMouseDown
                : event.kind == evMouseUp ? kEvMouseUp
                                          : kEvMouseMove;
      const TCellPoint cell = MakeLocal(float(event.x), float(event.y));
      ev.col = cell.x;
      ev.row = cell.y;
      ev.buttons = event.buttons;
      // Releases and moves report one click too, so the viewer has to look at the kind before the
      // count.
      ev.clicks = event.dblclick ? 2 : 1;
      ev.modifiers = uint8_t((event.control ? kKeyCtrl : 0) | (event.shift ? kKeyShift : 0));
      break;
    }
    default:
      return;
  }
  viewer_->HandleEvent(ev);
  // The viewer marks an event as used by zeroing its kind, and this carries the mark over to the
  // framework's event.
  if (ev.kind == 0) ClearEvent(event);
}

int32_t TSpecViewerCtrl::OnCommand(int32_t id, intptr_t info) {
  if (viewer_ && viewer_->OnCommand(id, info)) return 1;
  return _TScroller::OnCommand(id, info);
}

void TSpecViewerCtrl::SetBounds(const TRect&) {
  // The rectangle is not passed on: a viewer reads its size back through clientrect(), as
  // TRunsViewer::AdjustSizes does.
  if (viewer_) viewer_->SetBounds();
}

void TSpecViewerCtrl::OnVScroll(int32_t code, int32_t position, int32_t) {
  if (!viewer_) return;
  switch (code) {
    case sbWheelUp:
      // One wheel notch is played as three single line steps, so it follows the same path as the
      // scroll bar's arrows.
      for (int i = 0; i < kWheelLines; i++) viewer_->OnVScroll(1, 0);
      break;
    case sbWheelDown:
      for (int i = 0; i < kWheelLines; i++) viewer_->OnVScroll(2, 0);
      break;
    case sbLineUp:
      viewer_->OnVScroll(1, 0);
      break;
    case sbLineDown:
      viewer_->OnVScroll(2, 0);
      break;
    case sbThumb:
      viewer_->OnVScroll(5, position);
      break;
    default:
      break;
  }
}

void TSpecViewerCtrl::OnDraw(CDC& dc) {
  if (!viewer_ || !viewer_->Paintable()) {
    // With no paintable viewer to ask for colours, the blank comes from the shared colour table.
    tcdcport(dc, editorcolors[kClrNormal])._DrawRBar(dc.GetClipRect());
    return;
  }
  tcdcport port(dc, viewer_->_GetColors()[kClrNormal]);
  viewer_->OnDraw(port);
}

void TSpecViewerCtrl::OnSetFocus() {
  _TScroller::OnSetFocus();
  if (viewer_) viewer_->OnSetFocus();
}

void TSpecViewerCtrl::OnKillFocus() {
  _TScroller::OnKillFocus();
  if (viewer_) viewer_->OnKillFocus();
}

intptr_t TSpecViewerCtrl::sendtoparent(int32_t command, intptr_t param) {
  return SendCommandToParent(command, int32_t(param)) ? 1 : 0;
}

TUIObjectCtrl* TSpecViewerCtrl::topwindow() {
  return static_cast<TUIObjectCtrl*>(GetTopLevelParent(parent ? parent : this));
}

void TSpecViewerCtrl::activatetop() {
  if (TUIObjectCtrl* top = topwindow()) top->Activate();
}

}  // namespace vorn
