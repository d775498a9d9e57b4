// Linked with the program's own main: once the main window is up (or the rights question is
// asked) it leaves the way VORN_PROBE_EXIT names, as a user would: "key" Ctrl+Q, "menu" the
// Exit item, "close" the window's close button, "rights" Exit in the rights question (the
// process then counts as not root).
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "foundation/procspawn.h"
#include "uwforms/twindows_queue.h"

namespace {

const char* mode() {
  const char* m = std::getenv("VORN_PROBE_EXIT");
  return m ? m : "key";
}

QMainWindow* mainForm() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMainWindow*>(w); m && m->isVisible()) return m;
  return nullptr;
}

QAction* exitItem(QMenuBar* bar) {
  for (QAction* top : bar->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->data().toInt() == vorn::cmExit) return a;
  return nullptr;
}

// Clicks the button of a visible window other than the main form whose text has "xit".
bool clickExitButton() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || qobject_cast<QMainWindow*>(w)) continue;
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text().contains(QStringLiteral("xit"))) {
        b->click();
        return true;
      }
  }
  return false;
}

void step() {
  const char* m = mode();
  if (std::strcmp(m, "rights") == 0) {
    clickExitButton();
    return;
  }
  QMainWindow* form = mainForm();
  static bool sent = false;
  if (!form || sent) return;
  if (std::strcmp(m, "menu") == 0) {
    if (QAction* a = exitItem(form->menuBar())) a->trigger();
  } else if (std::strcmp(m, "close") == 0) {
    form->close();
  } else {
    // Shortcuts reach the active window only.
    if (!form->isActiveWindow()) {
      form->activateWindow();
      return;
    }
    QTest::keyClick(form, Qt::Key_Q, Qt::ControlModifier);
  }
  sent = true;
}

void probeStart() {
  auto* timer = new QTimer(qApp);  // owned by the application
  QObject::connect(timer, &QTimer::timeout, timer, step);
  timer->start(50);
}

struct NotRoot {
  NotRoot() {
    if (std::strcmp(mode(), "rights") == 0) vorn::_SetSpawnRootCheckForTest([] { return false; });
  }
} notroot;

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(probeStart)
