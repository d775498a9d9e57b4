// Driving real widgets from tests outside the framework (ui_drive.h).
#include "ui_drive.h"

#include "ui_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <map>

namespace vorn::test {

namespace {

// Drives live Qt widgets for tests that hold only untyped pointers: each pointer is turned back
// into a QWidget by a plain cast, so it must have been made from a QWidget address. Keys and
// clicks go through QTest straight to the chosen widget, while activating a form and grabbing
// menus run the event loop themselves against a deadline. DialogCanceller works from a timer
// instead, so it acts whenever an event loop runs, the nested loop of a modal dialog included.
QWidget* W(const void* p) { return static_cast<QWidget*>(const_cast<void*>(p)); }

// The viewer may be the item view itself or a container around it; for a container the search
// takes a descendant view, and null means there is none.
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
  // mapTo needs form to be an ancestor of the control, since it walks up the parents to add the
  // offsets.
  return rect(QRect(w->mapTo(W(form), QPoint(0, 0)), w->size()));
}

std::u16string ButtonText(const void* control) {
  auto* b = qobject_cast<QAbstractButton*>(W(control));
  if (!b) return {};
  QString t = b->text();
  t.remove(QLatin1Char('&'));
  // The characters are copied by count while t is still alive; the result does not point into the
  // QString.
  return std::u16string(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
}

bool ActivateForm(void* form, int ms) {
  QWidget* w = W(form);
  if (!w) return false;
  // Activation is confirmed by an event, so the loop must process events for isActiveWindow to
  // change. The state is read once more at the end, so an activation in the last pass still
  // counts.
  w->activateWindow();
  QElapsedTimer t;
  t.start();
  while (!w->isActiveWindow() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return w->isActiveWindow();
}

void MoveForm(void* form, int x, int y) {
  if (QWidget* w = W(form)) w->move(x, y);
}

// The key goes to the widget given, whichever widget has the focus.
void PressKey(void* form, Key key) {
  QWidget* w = W(form);
  if (!w) return;
  switch (key) {
    case Key::F1: QTest::keyClick(w, Qt::Key_F1); break;
    case Key::CtrlU: QTest::keyClick(w, Qt::Key_U, Qt::ControlModifier); break;
    case Key::CtrlZ: QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier); break;
    case Key::CtrlW: QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier); break;
    case Key::Right: QTest::keyClick(w, Qt::Key_Right); break;
    case Key::Left: QTest::keyClick(w, Qt::Key_Left); break;
  }
}

void TypeText(void* widget, const std::u16string& text) {
  QWidget* w = W(widget);
  if (!w) return;
  QTest::keyClicks(w, QString::fromUtf16(text.data(), qsizetype(text.size())));
}

void ClickWidget(void* widget, int x, int y) {
  QWidget* w = W(widget);
  if (!w) return;
  // A click on a scroll area lands on its viewport, as the user's would.
  if (auto* a = qobject_cast<QAbstractScrollArea*>(w)) w = a->viewport();
  // A negative x alone selects the centre and y is then ignored. The point belongs to the viewport
  // when w was swapped above: one of 200 x 100 is clicked at (99, 49).
  const QPoint at = x < 0 ? w->rect().center() : QPoint(x, y);
  QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

bool HasFocusWithin(const void* widget) {
  QWidget* w = W(widget);
  QWidget* f = QApplication::focusWidget();
  // A dialog parented to the widget is a window of its own, so focus inside it does not count.
  return w && f && (f == w || w->isAncestorOf(f));
}

// On false both rectangles are left as they were. visualRect answers in viewport coordinates,
// hence the mapping, and a row scrolled out of sight can lie outside the viewport rectangle.
bool ListGeometry(const void* viewer, int row, WRect& viewport, WRect& rowrect) {
  QAbstractItemView* v = viewof(viewer);
  if (!v || !v->model()) return false;
  QWidget* vp = v->viewport();
  viewport = rect(QRect(vp->mapToGlobal(QPoint(0, 0)), vp->size()));
  const QRect r = v->visualRect(v->model()->index(row, 0));
  rowrect = rect(QRect(vp->mapToGlobal(r.topLeft()), r.size()));
  return true;
}

// The point is relative to the viewport, while ListGeometry answers in screen coordinates: a row
// at (120, 260) in a viewport at (100, 200) is clicked at (20, 60).
void RightClickList(const void* viewer, int x, int y) {
  if (QAbstractItemView* v = viewof(viewer))
    QTest::mouseClick(v->viewport(), Qt::RightButton, {}, QPoint(x, y));
}

void PressListKey(const void* viewer, ListKey key) {
  QAbstractItemView* v = viewof(viewer);
  if (!v) return;
  v->setFocus();
  const Qt::Key k = key == ListKey::Home ? Qt::Key_Home : key == ListKey::End ? Qt::Key_End : Qt::Key_Return;
  QTest::keyClick(v, k);
}

void DoubleClickList(const void* viewer, int x, int y) {
  if (QAbstractItemView* v = viewof(viewer)) {
    // The plain click comes first, so the view has already handled a click on the row when the
    // double click arrives.
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, QPoint(x, y));
    QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, QPoint(x, y));
  }
}

bool PopupRect(WRect& r) {
  QWidget* m = QApplication::activePopupWidget();
  if (!m) return false;
  // A popup is a window, so its geometry is already in screen coordinates.
  r = rect(m->geometry());
  return true;
}

void ClosePopup() {
  if (QWidget* m = QApplication::activePopupWidget()) m->close();
}

std::vector<std::string> GrabMenuBarMenus(void* form, const std::string& prefix) {
  std::vector<std::string> problems;
  auto* main = qobject_cast<QMainWindow*>(W(form));
  if (!main) return {"no main window"};
  QMenuBar* bar = main->menuBar();
  const QList<QAction*> top = bar->actions();
  for (qsizetype k = 0; k < top.size(); ++k) {
    QMenu* menu = top[k]->menu();
    if (!menu || !top[k]->isVisible()) continue;
    // k counts skipped entries too, so the number is the place in the bar: with the second menu
    // hidden, the files end in _0 and _2.
    const std::string name = prefix + "_" + std::to_string(k) + ".png";
    bar->setActiveAction(top[k]);
    QElapsedTimer t;
    t.start();
    // The picture and the row geometry are taken only once the menu is up and on top, or after 30
    // seconds.
    while (!(menu->isVisible() && QApplication::activePopupWidget() == menu) && t.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!menu->isVisible()) {
      problems.push_back(name + ": the menu did not open");
      continue;
    }
    const QFontMetrics fm(menu->font());
    for (QAction* a : menu->actions()) {
      if (!a->isVisible() || a->isSeparator()) continue;
      QString text = a->text();
      text.remove(QLatin1Char('&'));
      const QString key = a->shortcut().toString(QKeySequence::NativeText);
      // A shortcut needs its own width plus one average character as a gap: 90 for the text, 45
      // for the key and 8 between make 143, too much for a row of 140.
      const int need = fm.horizontalAdvance(text) + (key.isEmpty() ? 0 : fm.horizontalAdvance(key) + fm.averageCharWidth());
      if (need > menu->actionGeometry(a).width())
        problems.push_back(name + ": \"" + text.toStdString() + "\" does not fit");
    }
    if (QScreen* screen = menu->screen(); screen && !screen->geometry().contains(menu->geometry()))
      problems.push_back(name + ": the menu leaves the screen");
    const QString path = QString::fromStdString(outputDir() + "/" + name);
    if (!menu->grab().save(path, "PNG")) problems.push_back(name + ": not saved");
    menu->close();
    // The next menu is opened after the popups are gone, so that the wait above does not see the
    // old one.
    t.restart();
    while (QApplication::activePopupWidget() && t.elapsed() < 30000)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return problems;
}

struct DialogCanceller::Impl {
  QTimer timer;
  std::vector<std::u16string> titles;
  std::map<QWidget*, qint64> pressed;  // a dialog and when Escape was last pressed in it
  QElapsedTimer clock;
};

DialogCanceller::DialogCanceller() : impl_(new Impl) {
  impl_->clock.start();
  impl_->timer.setInterval(10);
  QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
    // Stored pointers are looked up in this list before they are used, because a dialog may have
    // been deleted since the last tick.
    const QWidgetList tops = QApplication::topLevelWidgets();
    // A dialog that went away counts again when it comes back.
    for (auto it = impl_->pressed.begin(); it != impl_->pressed.end();)
      it = tops.contains(it->first) && it->first->isVisible() ? std::next(it)
                                                              : impl_->pressed.erase(it);
    for (QWidget* w : tops) {
      if (!w->isVisible() || w->windowType() != Qt::Dialog) continue;
      auto it = impl_->pressed.find(w);
      const qint64 now = impl_->clock.elapsed();
      if (it == impl_->pressed.end()) {
        const QString t = w->windowTitle();
        impl_->titles.emplace_back(reinterpret_cast<const char16_t*>(t.utf16()), size_t(t.size()));
      } else if (now - it->second < 500) {
        continue;
      }
      // Noted before the key is sent, because the key may delete w.
      impl_->pressed[w] = now;
      // The focus widget gets Escape only if it sits in this dialog; otherwise the dialog itself
      // does.
      QWidget* target = QApplication::focusWidget() && QApplication::focusWidget()->window() == w
                            ? QApplication::focusWidget()
                            : w;
      QTest::keyClick(target, Qt::Key_Escape);
      return;  // one key a tick: the key may close or open windows
    }
  });
  impl_->timer.start();
}

// Deleting impl_ destroys the timer and with it the connection, so the lambda cannot run on a dead
// object.
DialogCanceller::~DialogCanceller() { delete impl_; }

int DialogCanceller::shown() const { return int(impl_->titles.size()); }

const std::vector<std::u16string>& DialogCanceller::titles() const { return impl_->titles; }

// Forgetting the presses as well makes a dialog that is still open count as new: the next ticks
// list its title again and press Escape without the half second wait.
void DialogCanceller::clear() {
  impl_->titles.clear();
  impl_->pressed.clear();
}

}  // namespace vorn::test
