// The view's toolkit half: placing, showing and repainting its control.
#include <QWidget>

#include "uwforms/qt/qthost.h"
#include "uwforms/tviews.h"

namespace vorn {

using host::W;

// Places, shows and repaints a view's widget; placing and showing do nothing without a ready
// toolkit and a uiobj. RePosition starts from the current geometry and replaces the edges named in
// mask, taking left and top first because width and height are measured from them. With left 10,
// kPosRight alone and r.Right 100 give width 90.
void TView::RePosition(uint32_t mask, const TRectF& r) {
  if (!host::Ready() || !uiobj) return;
  QWidget* w = W(uiobj);
  QRect g = w->geometry();
  float left = float(g.left()), top = float(g.top());
  float width = float(g.width()), height = float(g.height());
  if (mask & kPosLeft) left = r.Left;
  if (mask & kPosRight) width = r.Right - left;
  if (mask & kPosTop) top = r.Top;
  if (mask & kPosBottom) height = r.Bottom - top;
  UISetBounds(left, top, std::max(0.f, width), std::max(0.f, height));
}

// Bounds come first, so the widget is already in place when shown.
void TView::UIApplyInitParams() {
  if (!host::Ready() || !uiobj) return;
  UISetBoundRect(workrect.Left, workrect.Top, workrect.Right, workrect.Bottom);
  W(uiobj)->setVisible(visible);
}

void TView::_OnPaint() { ViewInvalidate(); }

HostObj UILayoutCreate(HostObj parent) {
  if (!host::Ready()) return nullptr;
  auto* layout = new QWidget(W(parent));  // owned by its toolkit parent
  return host::H(layout);
}

}  // namespace vorn
