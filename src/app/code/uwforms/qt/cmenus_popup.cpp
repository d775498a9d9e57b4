// Popup menus on QMenu: the menu's item tree is built into a toolkit menu when it is shown.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include "uwforms/cmenus.h"
#include "uwforms/qt/qthost.h"

namespace vorn {

namespace {

QPointer<QMenu> g_running;  // the popup on screen

QMenu* M(HostObj h) { return reinterpret_cast<QMenu*>(h); }

void releaseMenu(TMenuControl* menu) {
  QMenu* q = M(menu->uimenu);
  menu->uimenu = nullptr;
  if (!q) return;
  if (g_running == q) {
    g_running = nullptr;
    uipopupmenurunning = false;
  }
  // No notification may reach the menu object once it is gone.
  QObject::disconnect(q, nullptr, nullptr, nullptr);
  for (QAction* a : q->findChildren<QAction*>()) QObject::disconnect(a, nullptr, nullptr, nullptr);
  q->hide();
  host::Release(q);
}

void applyItem(QAction* a, const TMenuNode& n) {
  a->setText(host::ToQString(n.text.c_str()));
  if (n.shortcut) a->setShortcut(QKeySequence(host::VkToQtKeys(n.shortcut)));
  // Shortcuts of popup items are shown, not registered: the window's own list runs them.
  a->setShortcutContext(Qt::WidgetShortcut);
  a->setCheckable(n.checked);
  a->setChecked(n.checked);
  a->setEnabled(n.enabled);
}

void build(TMenuControl* owner, QMenu* q, const std::vector<TMenuNode>& items) {
  for (const TMenuNode& n : items) {
    if (!n.items.empty()) {
      QMenu* sub = q->addMenu(host::ToQString(n.text.c_str()));  // owned by q
      applyItem(sub->menuAction(), n);
      build(owner, sub, n.items);
      continue;
    }
    if (n.text == u"-") {
      q->addSeparator();
      continue;
    }
    QAction* a = q->addAction(QString());  // owned by q
    applyItem(a, n);
    a->setData(n.tag);
    if (n.isdefault) {
      q->setDefaultAction(a);
      q->setActiveAction(a);
    }
    if (n.tag != 0) {
      int32_t tag = n.tag;
      QObject::connect(a, &QAction::triggered, a, [owner, tag] {
        host::Guard([owner, tag] {
          TMenuNode chosen;
          chosen.tag = tag;
          owner->UIOnMenuItemClick(chosen);
        });
      });
    }
  }
}

}  // namespace

void MenuPopup(TUIObjectCtrl* owner, int32_t x, int32_t y, int32_t value, uint32_t flags,
               TMenuControl* menu) {
  if (!menu) return;
  bool keep = flags & mpKeepMenu;
  if (uipopupmenurunning || !host::Ready()) {
    if (!keep) DestroyMenu(menu);
    return;
  }
  // Close every other popup of the toolkit (a bounded walk: each close removes one).
  for (int k = 0; k < 64 && QApplication::activePopupWidget(); ++k)
    QApplication::activePopupWidget()->close();
  // The menu shown again must not be released with the previous popup.
  if (uicurpopupmenu == menu) uicurpopupmenu = nullptr;
  AfxLastPopupMenuRelease();

  uimenureleasehook = releaseMenu;
  if (menu->uimenu) releaseMenu(menu);
  auto* q = new QMenu;  // owned by the menu object; released by releaseMenu
  menu->uimenu = reinterpret_cast<HostObj>(q);
  build(menu, q, menu->menu.items);

  menu->target = owner;
  menu->fixedvalue = value;
  menu->itemisparam = flags & mpValueIsCommand;
  menu->keep = keep;
  menu->pending = true;
  uicurpopupmenu = menu;
  uipopupmenurunning = true;
  g_running = q;
  QObject::connect(q, &QMenu::aboutToHide, q, [q] {
    if (g_running == q) {
      g_running = nullptr;
      uipopupmenurunning = false;
    }
  });
  q->popup(QPoint(x, y));
  if (!q->isVisible() && g_running == q) {
    g_running = nullptr;
    uipopupmenurunning = false;
  }
}

}  // namespace vorn
