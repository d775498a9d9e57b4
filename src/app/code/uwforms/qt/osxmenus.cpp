// The closing and selection rules of an open menu that QMenu lacks. Qt's own menu loop
// already moves with Up and Down (wrapping, skipping separators and hidden items), opens
// submenus and closes all menus on a click outside them, replaying the click to the window
// below. Added here, for every menu of the program (menu-bar menus and popups alike):
// - Return or Enter with no item selected closes all open menus (Qt would select the first);
// - Escape closes all open menus (Qt closes only the innermost one);
// - Home and Page Up select the first selectable item, End and Page Down the last;
// - Left and Right in a menu of the menu bar move to the previous or next menu of the bar and
//   open it, Right also on an item with a submenu (Return opens that); in any other menu (a
//   submenu, a popup) they do nothing;
// - a click on an outer open menu while a submenu is open is consumed and changes nothing;
// - a click outside every open menu closes them all and is then delivered to the window under
//   it as an ordinary click (Qt replays it only on some platforms; here always, once).
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QWindow>

#include "uwforms/osxmenus.h"
#include "uwforms/qt/qthost.h"

namespace vorn {

namespace {

bool selectable(const QAction* a) {
  return a->isVisible() && !a->isSeparator() && a->isEnabled();
}

void closeAllMenus() {
  // Each close removes one popup; the bound only guards against a popup that refuses.
  for (int k = 0; k < 64; ++k) {
    QWidget* p = QApplication::activePopupWidget();
    if (!p) break;
    p->close();
  }
}

// The menu bar whose menu this is (nil for a submenu or a popup).
QMenuBar* menuBarOf(QMenu* menu) {
  for (QObject* o : menu->menuAction()->associatedObjects())
    if (auto* bar = qobject_cast<QMenuBar*>(o); bar && bar->isVisible()) return bar;
  return nullptr;
}

// Left and Right in a menu of the bar: the previous or next entry of the bar that can open,
// wrapping around, is made the bar's active entry, which closes this menu and opens that one.
void stepMenuBar(QMenuBar* bar, QMenu* menu, bool forward) {
  const QList<QAction*> acts = bar->actions();
  const qsizetype n = acts.size();
  const qsizetype at = acts.indexOf(menu->menuAction());
  if (at < 0) return;
  for (qsizetype k = 1; k < n; ++k) {
    QAction* a = acts[(at + (forward ? k : n - k)) % n];
    if (selectable(a) && a->menu()) {
      bar->setActiveAction(a);
      return;
    }
  }
}

// The open menu under a point of the screen other than the innermost one.
QMenu* outerMenuAt(const QPoint& global) {
  QWidget* inner = QApplication::activePopupWidget();
  if (!qobject_cast<QMenu*>(inner)) return nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* m = qobject_cast<QMenu*>(w);
    if (m && m != inner && m->isVisible() && m->geometry().contains(global)) return m;
  }
  return nullptr;
}

// Whether a point of the screen lies on an open menu.
bool onOpenMenu(const QPoint& global) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMenu*>(w) && w->isVisible() && w->geometry().contains(global)) return true;
  return false;
}

// A press outside every open menu: the menus close without Qt's own replay, and the press is
// posted to the window under it, so that it arrives once the menus are gone. A press on a menu
// bar is left to Qt, which moves to the menu pressed there.
bool redirectPress(QMouseEvent* e) {
  const QPoint global = e->globalPosition().toPoint();
  if (onOpenMenu(global) || qobject_cast<QMenuBar*>(QApplication::widgetAt(global))) return false;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMenu*>(w) && w->isVisible()) w->setAttribute(Qt::WA_NoMouseReplay);
  closeAllMenus();
  QWidget* below = QApplication::widgetAt(global);
  QWindow* window = below ? below->window()->windowHandle() : nullptr;
  if (window) {
    const QPointF local = window->mapFromGlobal(e->globalPosition());
    QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, local, local,
                                                        e->globalPosition(), e->button(),
                                                        e->buttons(), e->modifiers()));
  }
  return true;
}

class MenuRules : public QObject {
 public:
  explicit MenuRules(QObject* parent) : QObject(parent) { setObjectName(kName); }
  static constexpr const char* kName = "vorn-menu-rules";

  bool eventFilter(QObject* object, QEvent* event) override {
    const QEvent::Type type = event->type();
    auto* menu = qobject_cast<QMenu*>(object);
    if (!menu || !menu->isVisible()) return false;
    bool handled = false;
    if (type == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      host::Guard([&] { handled = onKey(menu, key->key()); });
    } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
               type == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      host::Guard([&] {
        handled = outerMenuAt(mouse->globalPosition().toPoint()) != nullptr ||
                  (type == QEvent::MouseButtonPress && redirectPress(mouse));
      });
    }
    return handled;
  }

 private:
  static bool onKey(QMenu* menu, int key) {
    switch (key) {
      case Qt::Key_Left:
      case Qt::Key_Right:
        if (QMenuBar* bar = menuBarOf(menu)) stepMenuBar(bar, menu, key == Qt::Key_Right);
        return true;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (menu->activeAction()) return false;
        closeAllMenus();
        return true;
      case Qt::Key_Escape:
        closeAllMenus();
        return true;
      case Qt::Key_Home:
      case Qt::Key_PageUp:
      case Qt::Key_End:
      case Qt::Key_PageDown: {
        const QList<QAction*> acts = menu->actions();
        bool forward = key == Qt::Key_Home || key == Qt::Key_PageUp;
        for (qsizetype k = 0; k < acts.size(); ++k) {
          QAction* a = acts[forward ? k : acts.size() - 1 - k];
          if (selectable(a)) {
            menu->setActiveAction(a);
            break;
          }
        }
        return true;  // a menu without selectable items keeps its selection
      }
      default:
        return false;
    }
  }
};

}  // namespace

void OSXMenusFix() {
  if (!qApp || qApp->findChild<MenuRules*>(QString::fromLatin1(MenuRules::kName),
                                           Qt::FindDirectChildrenOnly))
    return;
  qApp->installEventFilter(new MenuRules(qApp));  // owned by the application
}

}  // namespace vorn
