// The editor-window base: the viewer's control and the bottom status line in the panel, the
// history, Escape, the title and the queries the application makes of its panels.
#include "editor/diskobjwnd_ui.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devids.h"
#include "editor/recviewctrl_ui.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_metrics.h"
#include "uwforms/cmenus.h"
#include "uwforms/vorndata_menu.h"

namespace vorn {
namespace {

// Ties one record viewer, a status line and a navigation history together inside a frame. The
// viewer waits in pending_ until OnCreate moves it into its control; viewer() covers both stages,
// so most methods need not know which one applies. The history owns the visited objects that
// viewers work on, so a viewer has to be gone before the entries behind it are released. Commands
// go to the viewer's control first and to the frame second, while Escape, the menu state and the
// help context all ask HasHistory.
constexpr size_t kTitleMax = 511;

int32_t viewerdevid(const std::unique_ptr<TSpecViewer>& v) {
  return v && v->dd.dev ? dev_getid(v->dd.dev) : 0;
}

// A null buffer or a max of 0 or less is left untouched; empty text still writes a terminator.
// Text longer than max goes through fitnameW instead of being copied.
int32_t fitted(const std::u16string& text, char16_t* buffer, int32_t max) {
  if (!buffer || max <= 0) return 0;
  buffer[0] = 0;
  if (text.empty()) return 0;
  if (int32_t(text.size()) <= max) return CStrLCopy(buffer, text.c_str(), max);
  return fitnameW(text.c_str(), int(text.size()), buffer, false, max);
}

}  // namespace

TDiskObjectWindow::TDiskObjectWindow(TMDIFrame* layer, TextArg t, std::unique_ptr<TSpecViewer> v,
                                     edithist* h, bool pushcurrent, uint32_t frameid)
    : TFrame(layer, frameid, t, viewerdevid(v)) {
  for (int32_t& m : margins) m = 1;
  if (!t.isNil()) {
    title = DlgTextW(t);
    if (title.size() > kTitleMax) title.resize(kTitleMax);
  }
  if (v) {
    volman = v->volman;
    dev = v->dd.dev;
    source = v->navtarget;
  }
  if (h) {
    history = std::move(*h);
  } else {
    // Without a history to take over, the viewer's object has to be pushed, or the new history
    // would have no current entry and no owner for it.
    pushcurrent = true;
  }
  if (pushcurrent && v) {
    int32_t size = 0;
    const void* data = v->gethistdata(size);
    edithist_push(history, v->dd, data, size, true);
  }
  // Moved last, because the lines above still read the record and history data through v.
  pending_ = std::move(v);
}

TDiskObjectWindow::TDiskObjectWindow(TMDIFrame* layer, uint32_t frameid, TextArg t, int32_t devid)
    : TFrame(layer, frameid, t, devid) {
  for (int32_t& m : margins) m = 1;
  if (!t.isNil()) title = DlgTextW(t);
}

TDiskObjectWindow::~TDiskObjectWindow() {
  // Teardown runs from user to owner: the focus pointer into the control is dropped, the viewer
  // dies with the control or pending_, and only then does the history release the objects.
  if (focustarget == ctrl_.get()) focustarget = nullptr;
  ctrl_.reset();
  pending_.reset();
  status_.reset();
  edithist_clear(history, 0, history.count);
}

TSpecViewer* TDiskObjectWindow::viewer() const {
  return ctrl_ ? ctrl_->viewer() : pending_.get();
}

int32_t TDiskObjectWindow::OnCreate(int32_t param) {
  const int32_t r = TFrame::OnCreate(param);
  // On this early return pending_ still holds the viewer, so viewer() keeps answering.
  if (r == -1) return r;
  status_ = std::make_unique<TStatusCtrl>(this, TRect{});
  status_->Create();
  const int32_t widths[3] = {26, 48, -1};
  status_->SetParts(3, widths);
  TRect rc;
  GetContentsTRect(rc);
  ctrl_ = std::make_unique<TSpecViewerCtrl>(this, rc, std::move(pending_));
  ctrl_->Create();
  SetTargetControl(ctrl_.get());
  // The status line was made with an empty rectangle; this call gives it and the viewer control
  // their real bounds.
  OnResize();
  return 0;
}

// The old viewer is returned rather than destroyed, so the caller decides when it dies relative to
// the history's objects.
std::unique_ptr<TSpecViewer> TDiskObjectWindow::setviewer(std::unique_ptr<TSpecViewer> v) {
  if (!ctrl_) {
    std::swap(pending_, v);
    return v;
  }
  std::unique_ptr<TSpecViewer> old = ctrl_->setviewer(std::move(v));
  if (TSpecViewer* nv = ctrl_->viewer()) {
    nv->curvalid = 0;
    nv->OnSize();
  }
  OnResize();
  SetTargetControl(ctrl_.get());
  return old;
}

void TDiskObjectWindow::OnResize() {
  TFrame::OnResize();
  TRect rc;
  GetContentsTRect(rc);
  const int32_t statush = status_ ? uilineheight + 4 : 0;
  TRect view = rc;
  view.Bottom = std::max(view.Top, rc.Bottom - statush);
  if (status_) status_->UISetBoundRect(rc.Left, view.Bottom, rc.Right, std::max(view.Bottom, rc.Bottom));
  if (ctrl_) {
    ctrl_->UISetBoundRect(view.Left, view.Top, view.Right, view.Bottom);
    ctrl_->UpdateClientRect();
    if (TSpecViewer* v = ctrl_->viewer()) v->SetBounds();
  }
}

void TDiskObjectWindow::HandleEvent(TQueueEvent& event) { TFrame::HandleEvent(event); }

int32_t TDiskObjectWindow::OnCommand(int32_t id, intptr_t info) {
  if (ctrl_ && ctrl_->viewer() && ctrl_->OnCommand(id, info)) return 1;
  return TFrame::OnCommand(id, info);
}

void TDiskObjectWindow::ReplaceObject(std::unique_ptr<TSpecViewer> v) {
  if (!v) return;
  volman = v->volman;
  std::unique_ptr<TSpecViewer> old = setviewer(std::move(v));
  // Destroyed before the clear below, which releases the object it was showing. The position then
  // returns to -1 so that the push starts an empty history.
  old.reset();
  edithist_clear(history, 0, history.count);
  history.position = -1;
  history.lastback = 0;
  if (TSpecViewer* nv = viewer()) {
    int32_t size = 0;
    const void* data = nv->gethistdata(size);
    edithist_push(history, nv->dd, data, size, true);
  }
  UpdateCaption();
}

bool TDiskObjectWindow::HasHistory(bool escape, bool forward) {
  return edithist_can(history, viewer(), escape, forward);
}

bool TDiskObjectWindow::gethistory(edithist& dst, bool takeonly, bool escape, bool forward) {
  return edithist_take(history, viewer(), dst, source, takeonly, escape, forward);
}

bool TDiskObjectWindow::HandleEscape(void*) {
  TSpecViewer* v = viewer();
  // A return mark inside the object takes precedence over the history: Escape first goes back to
  // the marked record and offset. False means that neither way back exists.
  if (v && v->prevrec != -1) {
    v->_vSetFocus(this, kLineOffset, 0, kTrackMargin | kTrackSavePos, v->prevofs, v->prevrec);
    return true;
  }
  if (HasHistory(true, false)) {
    // Posted rather than carried out here, so this handler returns before the history move begins.
    AfxPostCommandEx(kCmdHistoryEscape, 0);
    return true;
  }
  return false;
}

void TDiskObjectWindow::OnFocused(bool focused) {
  TFrame::OnFocused(focused);
  if (TSpecViewer* v = viewer()) {
    if (focused)
      v->OnSetFocus();
    else
      v->OnKillFocus();
  }
}

void TDiskObjectWindow::GetSZTitle(char16_t* buffer, int32_t max) { fitted(title, buffer, max); }

int32_t TDiskObjectWindow::GetMDISZTitle(char16_t* buffer, bool, int32_t max) {
  return fitted(title, buffer, max);
}

TMenuControl* TDiskObjectWindow::GetMenu() { return GetMainMenu(1); }

void TDiskObjectWindow::OnInitMenu(TMenuControl* menu) {
  if (!menu) return;
  EnableMenuItems(menu, kCmdPrevObject, kCmdPrevObject, HasHistory(false, false));
  EnableMenuItems(menu, kCmdNextObject, kCmdNextObject, HasHistory(false, true));
}

bool TDiskObjectWindow::vValid(int32_t, intptr_t) { return true; }

bool TDiskObjectWindow::Idle() {
  TSpecViewer* v = viewer();
  return v && v->Idle();
}

int32_t TDiskObjectWindow::GetHelpCtx() {
  TSpecViewer* v = viewer();
  if (!v) return 0;
  uint32_t ctx = v->GetHelpCtx();
  if (HasHistory(true, false)) ctx |= kHelpCtxHistory;
  return int32_t(ctx);
}

viewt TDiskObjectWindow::getviewt() { return viewer_viewt(viewer()); }

drvdata* TDiskObjectWindow::getobject(const void** histdata, int32_t* histsize) {
  // Both outputs are reset even without a viewer, and this base version reports no history data,
  // just the record.
  if (histdata) *histdata = nullptr;
  if (histsize) *histsize = 0;
  TSpecViewer* v = viewer();
  return v ? &v->dd : nullptr;
}

void TDiskObjectWindow::SetRecOfs(TUIObjectCtrl* dlgparent, uint32_t offset, int64_t record,
                                  const void* histdata, int32_t histsize) {
  TSpecViewer* v = viewer();
  if (!v) return;
  // The history data goes in before the focus moves, so the move already works on the restored
  // state. An offset above INT32_MAX is capped, as 0x80000000 becomes 0x7FFFFFFF, instead of
  // turning negative in the cast.
  if (histdata) v->sethistdata(histdata, histsize);
  v->_vSetFocus(dlgparent, kLineOffset, 0, kTrackCentre,
                int32_t(std::min<uint32_t>(offset, INT32_MAX)), record);
}

bool TDiskObjectWindow::BuffersModified() {
  TSpecViewer* v = viewer();
  return v && v->edit.active && v->edit.modified;
}

}  // namespace vorn
