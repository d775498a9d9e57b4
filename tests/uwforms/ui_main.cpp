// Test main of the widget tests: offscreen unless a platform is set, one QApplication, a fixed
// font, forced dialog units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QStyleFactory>
#include <QThread>

#include <cstdlib>

#include "foundation/sysfunc.h"
#include "ui_fixture.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"

namespace vorn::test {

bool pumpUntil(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

std::string outputDir() { return VORN_TEST_OUTPUT_DIR; }

}  // namespace vorn::test

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  vorn::sysfunc_initialize();
  vorn::InitEvents();
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSize(10);
  QApplication::setFont(font);
  vorn::GUI_UpdateDefaults();  // takes this application and its font as the toolkit's
  vorn::GUI_ForceMetrics(8, 18);
  vorn::AfxStartApp(nullptr);
  int r = RUN_ALL_TESTS();
  vorn::DoneEvents();
  return r;
}
