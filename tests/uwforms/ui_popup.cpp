// The open popup menu for tests outside the framework.
#include <QAction>
#include <QApplication>
#include <QMenu>

#include "ui_fixture.h"

namespace vorn::test {
namespace {

// Reads and triggers the items of the active popup when it is a QMenu. The menu is looked up
// afresh in each call and no state is kept, so an index stays good only while the same menu is
// open.
QMenu* open() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

QAction* item(int i) {
  QMenu* m = open();
  // Separators take up indexes as well; null covers both a closed menu and an index out of range.
  return m && i >= 0 && i < m->actions().size() ? m->actions()[i] : nullptr;
}

}  // namespace

bool popupOpen() { return open() != nullptr; }
int popupItems() { return open() ? int(open()->actions().size()) : 0; }
bool popupSeparator(int i) { return item(i) && item(i)->isSeparator(); }
bool popupChecked(int i) { return item(i) && item(i)->isChecked(); }
bool popupGrab(const std::string& path) {
  return open() && open()->grab().toImage().save(QString::fromStdString(path));
}
void popupChoose(int i) {
  if (QAction* a = item(i)) a->trigger();
}

}  // namespace vorn::test
