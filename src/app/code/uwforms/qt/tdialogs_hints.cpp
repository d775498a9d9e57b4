// The hint engine's toolkit side: control sizes, focus and containment on Qt widgets.
#include <QApplication>
#include <QWidget>

#include "uwforms/qt/qthost.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {

using host::W;

// Answers size, focus and containment questions by turning opaque handles into widgets once
// host::Ready() has passed; failure shows as false, null or a zero size.
bool HintControlSize(HostObj control, float& width, float& height) {
  width = height = 0;
  if (!host::Ready() || !control) return false;
  width = float(W(control)->width());
  height = float(W(control)->height());
  return true;
}

bool HintControlCanFocus(HostObj control) {
  if (!host::Ready() || !control) return false;
  QWidget* c = W(control);
  return c->focusPolicy() != Qt::NoFocus && c->isEnabled();
}

bool HintControlFocus(HostObj control) {
  // setFocus doesn't look at the focus policy, so Qt::NoFocus controls have to be turned away
  // here.
  if (!HintControlCanFocus(control)) return false;
  W(control)->setFocus(Qt::OtherFocusReason);
  return true;
}

bool HintControlContains(HostObj outer, HostObj inner) {
  if (!outer || !inner) return false;
  // Equal handles count as contained, even without a ready toolkit.
  if (outer == inner) return true;
  return host::Ready() && W(outer)->isAncestorOf(W(inner));
}

HostObj HintFocusedControl() {
  if (!host::Ready()) return nullptr;
  return host::H(QApplication::focusWidget());
}

}  // namespace vorn
