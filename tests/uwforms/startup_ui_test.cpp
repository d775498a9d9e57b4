// The whole start-up on real widgets: the main procedure brings the program up, shows the main
// frame with its menu bar (grabbed to a picture), and Exit ends it through the single shutdown.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "foundation/srcstr.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_params.h"
#include "shell/vornmain_start.h"
#include "ui_fixture.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_queue.h"

namespace vorn {
namespace {

TEST(StartUpUi, MainFrameWithMenuBarThenExit) {
  // The user configuration is a scratch file of the test; it skips the administrator question.
  std::string cfg = test::outputDir() + "/startup_cfg";
  std::filesystem::create_directories(cfg + "/vorn");
  std::ofstream(cfg + "/vorn/vorn.ini") << "notadmin=1\n";
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);

  bool shown = false;
  QStringList menus;
  QString title;
  QSize shot;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* form = reinterpret_cast<QMainWindow*>(uimainform);
    if (!mainapp || !form || !form->isVisible()) return;
    poll.stop();
    shown = true;
    title = form->windowTitle();
    for (QAction* a : form->menuBar()->actions()) menus << a->text();
    form->resize(800, 500);
    QPixmap pix = form->grab();
    shot = pix.size();
    pix.save(QString::fromStdString(test::outputDir() + "/startup.png"), "PNG");
    AfxPostCommandToWnd(mainapp, cmExit, 0);
  });
  poll.start(20);
  // Whatever happens, the loop ends.
  QTimer::singleShot(30000, [] { AfxPostQuitMessage(0); });

  EXPECT_EQ(vornmainproc(), 0);
  ASSERT_TRUE(shown);
  EXPECT_EQ(title, "VORN 3.6.0");  // no device: nothing follows the name
  QStringList want;
  for (int id : {1200, 1110, 1174, 1120, 1156})
    want << QString::fromUtf16(loadstrW(id));
  EXPECT_EQ(menus, want);
  EXPECT_FALSE(shot.isEmpty());

  // The driver table: FAT twice, then five other drivers.
  EXPECT_NE(fsdrivers[0], nullptr);
  EXPECT_EQ(fsdrivers[0], fsdrivers[1]);
  std::set<tfsdrv*> distinct(fsdrivers.begin() + 1, fsdrivers.end());
  EXPECT_EQ(distinct.size(), 6u);
  EXPECT_EQ(distinct.count(nullptr), 0u);
  // Shut down, the frame gone.
  EXPECT_EQ(mainparams, nullptr);
  EXPECT_EQ(mainapp, nullptr);
  EXPECT_EQ(AfxExceptionHook.load(), nullptr);
}

}  // namespace
}  // namespace vorn
