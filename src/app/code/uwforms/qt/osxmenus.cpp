// The closing and selection rules of an open menu that QMenu lacks. Qt's own menu loop
// already moves with Up and Down (wrapping, skipping separators and hidden items), opens
// submenus and closes all menus on a click outside them, replaying the click to the window
// below. Added here, for every menu of the program (menu-bar menus and popups alike):
// - Return or Enter with no item selected closes all open menus (Qt would select the first);
// - Escape closes all open menus (Qt closes only the innermost one);
// - Home and Page Up select the first selectable item, End and Page Down the last.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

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

class MenuRules : public QObject {
 public:
  explicit MenuRules(QObject* parent) : QObject(parent) { setObjectName(kName); }
  static constexpr const char* kName = "vorn-menu-rules";

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* menu = qobject_cast<QMenu*>(object);
    if (!menu || !menu->isVisible()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = false;
    host::Guard([&] { handled = onKey(menu, key->key()); });
    return handled;
  }

 private:
  static bool onKey(QMenu* menu, int key) {
    switch (key) {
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
