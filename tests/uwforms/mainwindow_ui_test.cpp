// The main window on real widgets: menu bar, screenshot, idle driver, quit, menu clicks,
// letter shortcuts and font resizing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "ui_fixture.h"
#include "uwforms/tdialogs.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {
namespace {

QMainWindow* mainForm() { return reinterpret_cast<QMainWindow*>(uimainform); }

TMenuNode item(std::u16string text, int32_t tag, std::vector<TMenuNode> items = {}) {
  TMenuNode n;
  n.text = std::move(text);
  n.tag = tag;
  n.items = std::move(items);
  return n;
}

class AppWindow : public TMainWindow {
 public:
  AppWindow() : TMainWindow(u"vorn test") {}
  int32_t OnCommand(int32_t id, intptr_t info) override {
    ids.push_back(id);
    if (id == 77) throw std::runtime_error("handler failed");
    int32_t r = TMainWindow::OnCommand(id, info);
    return r ? r : 1;
  }
  bool UIOnPreCreate() override { return allowcreate; }
  std::vector<int32_t> ids;
  bool allowcreate = true;
};

class MainWindowUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu = TMenuControl::Create(true);
    menu->menu.items = {
        item(u"&File", 0, {item(u"Open", 100), item(u"Recent", 0, {item(u"Disk 1", 110)}),
                           item(u"Exit", 273)}),
        item(u"View", 0, {item(u"Hex", 300)})};
    menu->menu.items[0].items[0].shortcut = scCommand | 'O';
    win.setMenu(menu, false);  // stored until the form exists
    win.CreateForm();
    ASSERT_NE(uimainform, nullptr);
  }
  void TearDown() override { AfxDestroyMenu(menu); }
  QAction* findAction(int tag) {
    for (QAction* a : mainForm()->findChildren<QAction*>())
      if (a->data().toInt() == tag) return a;
    return nullptr;
  }
  AppWindow win;
  TMenuControl* menu = nullptr;
};

TEST_F(MainWindowUiTest, EmptyWindowWithMenuBarScreenshot) {
  QMainWindow* f = mainForm();
  EXPECT_EQ(AfxMainWindow(), &win);
  EXPECT_EQ(f->windowTitle(), "vorn test");
  QList<QAction*> top = f->menuBar()->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "&File");
  ASSERT_NE(top[0]->menu(), nullptr);
  QList<QAction*> file = top[0]->menu()->actions();
  ASSERT_EQ(file.size(), 3);
  ASSERT_NE(file[1]->menu(), nullptr);  // the second level
  EXPECT_EQ(file[1]->menu()->actions()[0]->text(), "Disk 1");
  EXPECT_EQ(file[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

  f->resize(640, 400);
  test::pumpUntil([&] { return f->isVisible() && f->width() == 640; }, 2000);
  QPixmap shot = f->grab();
  EXPECT_EQ(shot.size(), QSize(640, 400));
  std::string path = test::outputDir() + "/mainwindow.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(path), "PNG"));
  QImage back(QString::fromStdString(path));
  EXPECT_EQ(back.size(), QSize(640, 400));

  // The content sits inside its margins below the menu bar.
  TRectF r;
  ASSERT_TRUE(win.UIGetClientRect(r));
  QWidget* content = reinterpret_cast<QWidget*>(win.content);
  EXPECT_EQ(content->y(), 20);
  EXPECT_EQ(int(r.Bottom), f->centralWidget()->height() - 30);
  win.UISetLayerMargins(4, -3, 0, 0);
  test::pumpUntil([&] { return content->y() == 0; }, 1000);
  EXPECT_EQ(content->x(), 4);
  EXPECT_EQ(content->y(), 0);
}

TEST_F(MainWindowUiTest, IdleDriverServesWorkersAndStaysQuiet) {
  // A worker's posted command wakes the loop.
  std::thread worker([&] { AfxPostCommandToWnd(&win, 500, 0); });
  worker.join();
  EXPECT_TRUE(test::pumpUntil([&] { return !win.ids.empty(); }, 3000));
  EXPECT_EQ(win.ids, std::vector<int32_t>{500});

  // A raising handler goes to the hook and the next event is still handled.
  static int hooked = 0;
  AfxExceptionHook = [] { ++hooked; };
  AfxPostCommandToWnd(&win, 77, 0);
  AfxPostCommandToWnd(&win, 501, 0);
  EXPECT_TRUE(test::pumpUntil([&] { return win.ids.size() == 3; }, 3000));
  EXPECT_EQ(hooked, 1);
  AfxExceptionHook = nullptr;

  // Idle for 2 s: the process sleeps (the 100 ms timer wakes it ten times a second).
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  QEventLoop loop;
  QTimer::singleShot(2000, &loop, &QEventLoop::quit);
  loop.exec();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  double cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.25);
}

// Once the main window is gone, a worker's synchronous call is still served (a worker that
// finishes during shutdown must not wait forever).
TEST(MainWindowGone, WorkersSynchronousCallsAreStillServed) {
  {
    AppWindow win;
    win.CreateForm();
    ASSERT_EQ(AfxMainWindow(), &win);
  }
  ASSERT_EQ(AfxMainWindow(), nullptr);
  std::atomic<int32_t> result{-1};
  std::thread worker([&] {
    int32_t r = 0;
    AfxUISynchonizeCall([](intptr_t a) { return int32_t(a + 1); }, 41, true, &r);
    result = r;
  });
  const bool served = test::pumpUntil([&] { return result.load() != -1; }, 5000);
  if (!served) AfxDoneUICallSync();  // release the worker so the test ends
  worker.join();
  if (!served) AfxInitializeUICallSync();
  EXPECT_TRUE(served);
  EXPECT_EQ(result.load(), 42);
}

TEST_F(MainWindowUiTest, QuitEndsTheApplicationLoop) {
  static int32_t terminated = -1;
  AfxStartApp([](int32_t code) { terminated = code; });
  std::thread worker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    AfxPostQuitMessage(6);
  });
  QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });  // bounds the test
  AfxRunApp();  // returns when the quit event is taken
  worker.join();
  EXPECT_EQ(terminated, 6);
  EXPECT_TRUE(AfxAppTerminated());
  AfxStartApp(nullptr);
}

TEST_F(MainWindowUiTest, MenuClicksAndLetterShortcuts) {
  QAction* open = findAction(100);
  ASSERT_NE(open, nullptr);
  open->trigger();
  EXPECT_TRUE(test::pumpUntil([&] { return !win.ids.empty(); }, 3000));
  EXPECT_EQ(win.ids, std::vector<int32_t>{100});

  // While a dialog disables the main window only tag 273 passes.
  win.ids.clear();
  win.enabled = false;
  open->trigger();
  findAction(273)->trigger();
  win.enabled = true;
  test::pumpUntil([&] { return !win.ids.empty(); }, 3000);
  test::pumpFor(50);
  EXPECT_EQ(win.ids, std::vector<int32_t>{273});

  // Command 274 registers Alt+Z, which runs the command at once.
  TShortcutLetter rec{u'z', 0, 4242};
  EXPECT_EQ(AfxSendCommandToWnd(&win, cmRegisterShortcut, reinterpret_cast<intptr_t>(&rec)), 1);
  QAction* alt = findAction(4242);
  ASSERT_NE(alt, nullptr);
  EXPECT_EQ(alt->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Z));
  win.ids.clear();
  alt->trigger();
  EXPECT_EQ(win.ids, std::vector<int32_t>{4242});

  // An equal menu leaves the bar alone; a check mark updates in place.
  QAction* before = mainForm()->menuBar()->actions()[1];
  win.setMenu(menu, true);
  EXPECT_EQ(mainForm()->menuBar()->actions()[1], before);
  menu->menu.items[1].items[0].checked = true;
  win.updateMenuItems();
  EXPECT_TRUE(findAction(300)->isChecked());
}

// A modal dialog is a dialog window over its owner: no minimise or maximise button, the
// window system's transient child of the owner, and the owner's menu bar unusable meanwhile
// unless an item is allowed while the window is disabled (273).
TEST_F(MainWindowUiTest, ModalDialogIsTiedToItsOwner) {
  for (bool with273 : {false, true}) {
    menu->menu.items[0].items[2].tag = with273 ? 273 : 120;
    win.setMenu(menu, true);
    TDialog d(TRect{0, 0, 30, 6}, TextArg(u"Ask"), 0);
    d.NewButton(TRect{10, 3, 20, 5}, TextArg(u"OK"), cmOK, 1);
    ASSERT_TRUE(d.CreateModal(&win, nullptr, true));
    auto* dw = reinterpret_cast<QWidget*>(d.uiobj);
    EXPECT_EQ(dw->windowType(), Qt::Dialog);
    EXPECT_FALSE(dw->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dw->windowFlags() & Qt::WindowMaximizeButtonHint);
    ASSERT_NE(dw->windowHandle(), nullptr);
    EXPECT_EQ(dw->windowHandle()->transientParent(), mainForm()->windowHandle());
    EXPECT_FALSE(win.ViewEnabled());
    EXPECT_EQ(mainForm()->menuBar()->isEnabled(), with273) << with273;
    d.EndModal(cmOK);
    d.DestroyModal();
    EXPECT_TRUE(win.ViewEnabled());
    EXPECT_TRUE(mainForm()->menuBar()->isEnabled());
  }
}

// The keys the status line names: F10 opens the first menu, F1 asks for help (29); in a dialog
// F1 is its Help button, which sends 29 with the dialog's context to the main window.
TEST_F(MainWindowUiTest, F10OpensTheMenuAndF1AsksForHelp) {
  QMainWindow* f = mainForm();
  f->activateWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return f->isActiveWindow(); }, 3000));
  QTest::keyClick(f, Qt::Key_F10);
  ASSERT_TRUE(test::pumpUntil([&] { return f->menuBar()->activeAction() != nullptr; }, 3000));
  EXPECT_EQ(f->menuBar()->activeAction(), f->menuBar()->actions().first());
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  test::pumpFor(20);

  win.ids.clear();
  f->activateWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return f->isActiveWindow(); }, 3000));
  QTest::keyClick(f, Qt::Key_F1);
  EXPECT_TRUE(test::pumpUntil([&] { return !win.ids.empty(); }, 3000));
  EXPECT_EQ(win.ids, std::vector<int32_t>{cmHelp});

  TDialog d(TRect{0, 0, 30, 6}, TextArg(u"Ask"), 0);
  d.helpcontext = 4898;
  d.NewButton(TRect{10, 3, 20, 5}, TextArg(u"OK"), cmOK, 1);
  ASSERT_TRUE(d.CreateModal(&win, nullptr, true));
  auto* dw = reinterpret_cast<QWidget*>(d.uiobj);
  dw->activateWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return dw->isActiveWindow(); }, 3000));
  win.ids.clear();
  QTest::keyClick(dw, Qt::Key_F1);
  EXPECT_TRUE(test::pumpUntil([&] { return !win.ids.empty(); }, 3000));
  EXPECT_EQ(win.ids, std::vector<int32_t>{cmHelp});
  d.EndModal(cmOK);
  d.DestroyModal();
}

// An open menu of the menu bar: Left and Right move to the previous or next menu of the bar and
// open it (wrapping around), Right also on an item with a submenu, which Return opens; in that
// submenu Left and Right do nothing; a click on the outer menu while the submenu is open is
// consumed and changes nothing.
TEST_F(MainWindowUiTest, MenuBarMenusMoveWithLeftAndRight) {
  QMainWindow* f = mainForm();
  f->activateWindow();
  ASSERT_TRUE(test::pumpUntil([&] { return f->isActiveWindow(); }, 30000));
  QMenuBar* bar = f->menuBar();
  QMenu* file = bar->actions()[0]->menu();
  QMenu* view = bar->actions()[1]->menu();
  auto open = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
  bar->setActiveAction(bar->actions()[0]);
  ASSERT_TRUE(test::pumpUntil([&] { return open() == file; }, 30000));
  struct Step {
    Qt::Key key;
    QMenu* opened;
  } steps[] = {{Qt::Key_Right, view}, {Qt::Key_Right, file}, {Qt::Key_Left, view},
               {Qt::Key_Left, file}};
  for (const Step& s : steps) {
    QTest::keyClick(open(), s.key);
    EXPECT_TRUE(test::pumpUntil([&] { return open() == s.opened; }, 30000))
        << s.key << " " << (open() ? open()->title().toStdString() : "none");
  }
  // Right on "Recent", which has a submenu, goes to the next menu too.
  ASSERT_EQ(open(), file);
  QAction* recent = file->actions()[1];
  file->setActiveAction(recent);
  QTest::keyClick(file, Qt::Key_Right);
  EXPECT_TRUE(test::pumpUntil([&] { return open() == view; }, 30000));
  QTest::keyClick(open(), Qt::Key_Left);
  ASSERT_TRUE(test::pumpUntil([&] { return open() == file; }, 30000));
  // Return opens the submenu; Left and Right in it do nothing.
  file->setActiveAction(recent);
  QTest::keyClick(file, Qt::Key_Return);
  QMenu* sub = recent->menu();
  ASSERT_TRUE(test::pumpUntil([&] { return open() == sub; }, 30000));
  QTest::keyClick(sub, Qt::Key_Left);
  QTest::keyClick(sub, Qt::Key_Right);
  test::pumpFor(50);
  EXPECT_EQ(open(), sub);
  EXPECT_TRUE(file->isVisible());
  // A click on "Open" of the outer menu is consumed: no command, the menus stay open.
  win.ids.clear();
  const QRect item = file->actionGeometry(file->actions()[0]);
  QTest::mouseClick(file, Qt::LeftButton, {}, item.center());
  test::pumpFor(50);
  int32_t quit;
  AfxDrainQueue(512, 200, quit);
  EXPECT_TRUE(win.ids.empty());
  EXPECT_EQ(open(), sub);
  EXPECT_TRUE(file->isVisible());
  QTest::keyClick(sub, Qt::Key_Escape);
  EXPECT_TRUE(test::pumpUntil([&] { return open() == nullptr; }, 30000));
}

TEST_F(MainWindowUiTest, FontResizeLimits) {
  int screenh = mainForm()->screen()->geometry().height();
  GUI_ForceMetrics(0, 0);
  int32_t saved = dialogfontsize;
  dialogfontsize = 10;
  ASSERT_TRUE(UI_FontResize(2));
  EXPECT_EQ(dialogfontsize, 12);
  EXPECT_TRUE(uifontsizechanged);
  EXPECT_EQ(QApplication::font().pointSizeF(), 12);
  EXPECT_GE(uicharwidth, 8);
  EXPECT_GE(uilineheight, 10);
  dialogfontsize = screenh / 36;
  EXPECT_FALSE(UI_FontResize(1));
  EXPECT_EQ(dialogfontsize, screenh / 36);
  dialogfontsize = 8;
  EXPECT_FALSE(UI_FontResize(-1));
  dialogfontsize = saved;
  QFont f = QApplication::font();
  f.setPointSize(10);
  QApplication::setFont(f);
  GUI_ForceMetrics(8, 18);
}

TEST(MainWindowCreate, RefusedPreCreateNeverShowsTheForm) {
  AfxStartApp(nullptr);
  AppWindow w;
  w.allowcreate = false;
  w.CreateForm();
  EXPECT_EQ(uimainform, nullptr);
  EXPECT_EQ(w.uiobj, nullptr);
  EXPECT_TRUE(AfxAppTerminated());
  AfxStartApp(nullptr);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Two items share F4 (one key for two view modes): Qt would fire neither, so the items only show
// the key and the window routes it to the enabled one.
TEST_F(MainWindowUiTest, SharedShortcutGoesToTheEnabledItem) {
  TMenuControl* modes = TMenuControl::Create(true);
  modes->menu.items = {item(u"Mode", 0, {item(u"FAT Directory", 5748), item(u"Hex", 5744),
                                         item(u"NTFS Directory", 5750)})};
  uint32_t f4 = VK_F1 + 3;
  modes->menu.items[0].items[0].shortcut = f4;
  modes->menu.items[0].items[1].shortcut = VK_F1 + 1;
  modes->menu.items[0].items[2].shortcut = f4;
  win.setMenu(modes, true);
  QAction* fat = findAction(5748);
  QAction* ntfs = findAction(5750);
  ASSERT_TRUE(fat && ntfs);
  EXPECT_TRUE(fat->shortcut().isEmpty());
  EXPECT_TRUE(fat->text().endsWith("\tF4"));
  EXPECT_TRUE(ntfs->text().endsWith("\tF4"));
  EXPECT_EQ(findAction(5744)->shortcut(), QKeySequence(Qt::Key_F2));  // not shared: Qt's own

  QObject* routes = mainForm()->findChild<QObject*>("vorn-menushared");
  ASSERT_NE(routes, nullptr);
  QList<QAction*> keys = routes->findChildren<QAction*>();
  ASSERT_EQ(keys.size(), 1);
  EXPECT_EQ(keys[0]->shortcut(), QKeySequence(Qt::Key_F4));

  struct Case {
    bool fatenabled, ntfsenabled;
    std::vector<int32_t> want;
  } cases[] = {{false, true, {5750}}, {true, false, {5748}}, {false, false, {}}};
  for (const Case& c : cases) {
    modes->menu.items[0].items[0].enabled = c.fatenabled;
    modes->menu.items[0].items[2].enabled = c.ntfsenabled;
    win.ids.clear();
    keys[0]->trigger();
    test::pumpUntil([&] { return !win.ids.empty(); }, c.want.empty() ? 100 : 3000);
    EXPECT_EQ(win.ids, c.want);
  }
  win.setMenu(menu, true);
  EXPECT_EQ(mainForm()->findChild<QObject*>("vorn-menushared"), nullptr);
  AfxDestroyMenu(modes);
}

}  // namespace
}  // namespace vorn
