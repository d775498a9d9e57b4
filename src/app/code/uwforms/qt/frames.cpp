// The toolkit's side of the layers and of the application frame: the thin splitter widget
// (the layer computes every rectangle; the splitter only reports drags), the keyboard order
// of panel controls, the layer tab strip and the placement of tab strip and status bar.
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include "uwforms/frames.h"
#include "uwforms/frames_app.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

using host::H;
using host::W;

namespace {

// Gives the frame layers their Qt widgets. A Splitter turns a left-button drag into a coordinate
// for its TMDIFrame and does not move itself; UISplitterSet creates, places or releases it as the
// layer asks. TFrameTabCtrl wraps a QTabBar and uses lockcount to tell the user's picks from its
// own changes. TAppFrame::UIArrange stacks the bars inside the main form's central widget, and the
// functions do nothing useful until the host is ready.
class Splitter : public QWidget {
 public:
  Splitter(QWidget* parent, TMDIFrame* layer, int32_t index)
      : QWidget(parent), layer_(layer), index_(index) {
    // paintEvent fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void setVertical(bool v) {
    vertical_ = v;
    // A vertical bar separates left from right and moves along x, hence the horizontal-resize
    // cursor.
    setCursor(v ? Qt::SplitHCursor : Qt::SplitVCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window).darker(108));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    grab_ = vertical_ ? e->position().x() : e->position().y();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    QPoint at = mapToParent(e->position().toPoint());
    // Measured in the parent, because the splitter may move under the pointer during the drag.
    // Taking off the grab offset gives the bar's edge: grabbed 2 pixels in, with the pointer at
    // 302, it reports 300.
    int32_t coord = int32_t((vertical_ ? at.x() : at.y()) - grab_);
    // Local copies, so the guarded call reads no member of this widget while the layer reacts.
    TMDIFrame* layer = layer_;
    int32_t index = index_;
    host::Guard([&] { layer->UIOnSplitterDrag(index, coord); });
  }
  void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

 private:
  TMDIFrame* layer_;
  int32_t index_;
  bool vertical_ = true;
  bool dragging_ = false;
  double grab_ = 0;
};

}  // namespace

// The caller must store the result. A null rectangle releases the splitter and returns null;
// without a ready host or a parent the handle comes back unchanged.
HostObj UISplitterSet(TMDIFrame* layer, int32_t index, HostObj splitter, const TRect* rect,
                      bool vertical) {
  if (!host::Ready()) return splitter;
  if (!rect) {
    if (splitter) host::Release(W(splitter));
    return nullptr;
  }
  QWidget* parent = W(layer->UIPanelParent());
  if (!parent) return splitter;
  // Unchecked cast: the handle must be null or one that this function returned earlier.
  auto* s = static_cast<Splitter*>(W(splitter));
  if (!s) s = new Splitter(parent, layer, index);  // owned by the layer's container
  s->setVertical(vertical);
  // Right and Bottom lie just outside the bar: Left 200 and Right 204 make it 4 wide.
  s->setGeometry(rect->Left, rect->Top, rect->Right - rect->Left, rect->Bottom - rect->Top);
  s->raise();
  s->show();
  return H(s);
}

void UISetTabOrder(const HostObj* controls, int32_t count) {
  if (!host::Ready()) return;
  // Links neighbours in pairs, so three controls take two calls and a count of 0 or 1 takes none.
  for (int32_t i = 0; i + 1 < count; ++i) QWidget::setTabOrder(W(controls[i]), W(controls[i + 1]));
}

HostObj UILayerHolder() {
  if (!host::Ready() || !uimainform) return nullptr;
  auto* form = qobject_cast<QMainWindow*>(W(uimainform));
  return form ? H(form->centralWidget()) : nullptr;
}

// ---- TFrameTabCtrl ----

bool TFrameTabCtrl::CreateUIControl() {
  QWidget* parentw = host::Ready() ? W(GetUIParent()) : nullptr;
  if (!parentw) return false;
  auto* bar = new QTabBar(parentw);  // owned by its parent
  bar->setExpanding(false);
  bar->setDrawBase(true);
  // Clicking a tab leaves the keyboard focus where it was.
  bar->setFocusPolicy(Qt::NoFocus);
  uiobj = H(bar);
  QObject::connect(bar, &QTabBar::currentChanged, bar, [this](int) {
    // Qt sends this signal for changes made by code as well, so a nonzero lockcount silences it.
    if (lockcount == 0) host::Guard([this] { UIOnTabPicked(); });
  });
  bar->show();
  return true;
}

int32_t TFrameTabCtrl::UISelectedIndex() const {
  return host::Ready() && uiobj ? static_cast<QTabBar*>(W(uiobj))->currentIndex() : -1;
}

void TFrameTabCtrl::UISelectIndex(int32_t index) {
  // Does not raise lockcount: a real change is reported through UIOnTabPicked unless the caller
  // holds the lock.
  if (host::Ready() && uiobj) static_cast<QTabBar*>(W(uiobj))->setCurrentIndex(index);
}

int32_t TFrameTabCtrl::UICount() const {
  return host::Ready() && uiobj ? static_cast<QTabBar*>(W(uiobj))->count() : 0;
}

int32_t TFrameTabCtrl::UIInsertTab(int32_t index, const char16_t* title) {
  if (!host::Ready() || !uiobj) return -1;
  auto* bar = static_cast<QTabBar*>(W(uiobj));
  ++lockcount;  // inserting the first tab selects it; that is no pick of the user
  int32_t at = bar->insertTab(index, host::ToQString(title));
  --lockcount;
  return at;
}

void TFrameTabCtrl::UIDeleteTab(int32_t index) {
  if (!host::Ready() || !uiobj) return;
  // Removing the current tab makes Qt select another, which must not count as a pick.
  ++lockcount;
  static_cast<QTabBar*>(W(uiobj))->removeTab(index);
  --lockcount;
}

void TFrameTabCtrl::UISetTabText(int32_t index, const char16_t* title) {
  if (host::Ready() && uiobj) static_cast<QTabBar*>(W(uiobj))->setTabText(index, host::ToQString(title));
}

int32_t TFrameTabCtrl::UIHeight() const {
  return host::Ready() && uiobj ? W(uiobj)->sizeHint().height() : 0;
}

// ---- TAppFrame ----

void TAppFrame::UIArrange(int32_t& top, int32_t& bottom) {
  // Both results are set even when there is no holder to arrange in.
  top = bottom = 0;
  QWidget* holder = W(UILayerHolder());
  if (!holder) return;
  const int w = holder->width(), h = holder->height();
  if (toolbar && toolbar->uiobj) {
    const int th = W(toolbar->uiobj)->sizeHint().height();
    W(toolbar->uiobj)->setGeometry(0, 0, w, th);
    W(toolbar->uiobj)->raise();
    top = th;
  }
  if (tabs && tabs->uiobj) {
    const int tabtop = top;
    // With a toolbar 30 high and tabs 24 high, the tabs start at 30 and top ends at 54, where the
    // space for the layers begins.
    top += tabs->UIHeight();
    W(tabs->uiobj)->setGeometry(0, tabtop, w, top - tabtop);
    W(tabs->uiobj)->raise();
  }
  if (status && status->uiobj) {
    bottom = W(status->uiobj)->sizeHint().height();
    // A size hint without a usable height would hide the status bar, so 20 stands in.
    if (bottom <= 0) bottom = 20;
    W(status->uiobj)->setGeometry(0, h - bottom, w, bottom);
    W(status->uiobj)->raise();
  }
}

}  // namespace vorn
