// Driving real widgets from tests outside the framework (ui_drive.h).
#include "ui_drive.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

namespace vorn::test {

namespace {

QWidget* W(const void* p) { return static_cast<QWidget*>(const_cast<void*>(p)); }

QAbstractItemView* viewof(const void* viewer) {
  QWidget* w = W(viewer);
  if (!w) return nullptr;
  if (auto* v = qobject_cast<QAbstractItemView*>(w)) return v;
  return w->findChild<QAbstractItemView*>();
}

WRect rect(const QRect& r) { return WRect{r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

WRect RectIn(const void* control, const void* form) {
  QWidget* w = W(control);
  if (!w || !form) return {};
  return rect(QRect(w->mapTo(W(form), QPoint(0, 0)), w->size()));
}

std::u16string ButtonText(const void* control) {
  auto* b = qobject_cast<QAbstractButton*>(W(control));
  if (!b) return {};
  QString t = b->text();
  t.remove(QLatin1Char('&'));
  return std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
}

bool ActivateForm(void* form, int ms) {
  QWidget* w = W(form);
  if (!w) return false;
  w->activateWindow();
  QElapsedTimer t;
  t.start();
  while (!w->isActiveWindow() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return w->isActiveWindow();
}

void MoveForm(void* form, int x, int y) {
  if (QWidget* w = W(form)) w->move(x, y);
}

void PressKey(void* form, Key key) {
  QWidget* w = W(form);
  if (!w) return;
  if (key == Key::F1) QTest::keyClick(w, Qt::Key_F1);
  else QTest::keyClick(w, Qt::Key_U, Qt::ControlModifier);
}

bool ListGeometry(const void* viewer, int row, WRect& viewport, WRect& rowrect) {
  QAbstractItemView* v = viewof(viewer);
  if (!v || !v->model()) return false;
  QWidget* vp = v->viewport();
  viewport = rect(QRect(vp->mapToGlobal(QPoint(0, 0)), vp->size()));
  const QRect r = v->visualRect(v->model()->index(row, 0));
  rowrect = rect(QRect(vp->mapToGlobal(r.topLeft()), r.size()));
  return true;
}

void RightClickList(const void* viewer, int x, int y) {
  if (QAbstractItemView* v = viewof(viewer))
    QTest::mouseClick(v->viewport(), Qt::RightButton, {}, QPoint(x, y));
}

bool PopupRect(WRect& r) {
  QWidget* m = QApplication::activePopupWidget();
  if (!m) return false;
  r = rect(m->geometry());
  return true;
}

void ClosePopup() {
  if (QWidget* m = QApplication::activePopupWidget()) m->close();
}

}  // namespace vorn::test
