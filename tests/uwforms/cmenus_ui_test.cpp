// Popup menus on real widgets, and the behaviour of an open menu: keys, wrap-around,
// separators, closing by Return, Escape and a click outside.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui_fixture.h"
#include "uwforms/cmenus.h"
#include "uwforms/twindows.h"

namespace vorn {
namespace {

class OwnerForm : public TWindow {
 public:
  OwnerForm() : TWindow(nullptr, u"Owner", 0, 9) {
    isform = true;
    embeddedchild = false;
  }
  int32_t OnCommand(int32_t id, intptr_t info) override {
    commands.push_back({id, info});
    return 1;
  }
  std::vector<std::pair<int32_t, intptr_t>> commands;
};

// Records the mouse presses that reach it.
class ClickTarget : public QWidget {
 public:
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
  int presses = 0;
};

QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

QString active(QMenu* q) { return q && q->activeAction() ? q->activeAction()->text() : QString(); }

class PopupMenuUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.Create());
    owner.UISetBounds(0, 0, 120, 80);
    owner.Show(true);
    test::pumpUntil([&] { return owner.Visible(); }, 2000);
  }
  void TearDown() override {
    for (int k = 0; k < 8 && QApplication::activePopupWidget(); ++k)
      QApplication::activePopupWidget()->close();
    AfxLastPopupMenuRelease();
    uipopupmenurunning = false;
  }
  // Runs the queue until n commands reached the owner (or 3 s passed).
  bool waitCommands(size_t n) {
    return test::pumpUntil(
        [&] {
          int32_t quit;
          AfxDrainQueue(512, 200, quit);
          return owner.commands.size() >= n;
        },
        3000);
  }
  // A, separator, B, a submenu S with S1, C.
  static TMenuControl* sample() {
    TMenuControl* m = CreatePopupMenu();
    AddMenuItemEx(m, u"&Alpha", u"Cmd+A", 100, false, false);
    AddMenuLine(m);
    AddMenuItemEx(m, u"&Beta", u"F3", 101, false, false);
    AddMenuItemEx(m, u"&Sub", nullptr, 0, false, false);
    AddMenuItemEx(m, u"Sub one", nullptr, 110, true, false);
    ExitSubMenu(m);
    AddMenuItemExEx(m, u"&Gamma", nullptr, 102, false, false, true, true);
    return m;
  }
  void press(QMenu* q, Qt::Key key) { QTest::keyClick(q, key); }
  // A window apart from the owner, and the sample menu open over the owner.
  bool menuOverTarget(ClickTarget& target) {
    target.setGeometry(300, 300, 200, 100);
    target.show();
    if (!QTest::qWaitForWindowExposed(&target, 30000)) return false;
    MenuPopup(&owner, 40, 40, 0, 0, sample());
    return test::pumpUntil([] { return openMenu() != nullptr; }, 30000);
  }
  OwnerForm owner;
};

TEST_F(PopupMenuUiTest, ChoicePostsCommandSecondPopupRefused) {
  TMenuControl* m = sample();
  MenuPopup(&owner, 40, 40, 7, 0, m);
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 2000));
  QMenu* q = openMenu();
  EXPECT_TRUE(uipopupmenurunning);
  EXPECT_EQ(uicurpopupmenu, m);
  ASSERT_EQ(q->actions().size(), 5);
  EXPECT_TRUE(q->actions()[1]->isSeparator());
  EXPECT_TRUE(q->actions()[4]->isChecked());
  EXPECT_EQ(q->actions()[2]->shortcut(), QKeySequence(Qt::Key_F3));
  test::pumpFor(50);
  QImage shot = q->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(test::outputDir() + "/popup_menu.png")));

  // A second popup while this one is open: refused; a kept menu stays the caller's.
  TMenuControl* second = sample();
  MenuPopup(&owner, 60, 60, 8, mpKeepMenu, second);
  EXPECT_EQ(uicurpopupmenu, m);
  EXPECT_EQ(openMenu(), q);
  EXPECT_EQ(second->uimenu, nullptr);
  DestroyMenu(second);
  MenuPopup(&owner, 60, 60, 8, 0, sample());  // destroyed by the refusal
  EXPECT_EQ(openMenu(), q);

  // Down, Down: the separator is skipped; Return chooses Beta.
  press(q, Qt::Key_Down);
  press(q, Qt::Key_Down);
  EXPECT_EQ(active(q), QStringLiteral("&Beta"));
  press(q, Qt::Key_Return);
  ASSERT_TRUE(waitCommands(1));
  EXPECT_EQ(owner.commands[0], (std::pair<int32_t, intptr_t>{101, 7}));
  EXPECT_FALSE(uipopupmenurunning);
  EXPECT_FALSE(m->pending);

  // The value as command: the item's id becomes the info. The next popup releases m.
  MenuPopup(&owner, 40, 40, 4000, mpValueIsCommand, sample());
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 2000));
  openMenu()->actions()[0]->trigger();
  ASSERT_TRUE(waitCommands(2));
  EXPECT_EQ(owner.commands[1], (std::pair<int32_t, intptr_t>{4000, 100}));
}

TEST_F(PopupMenuUiTest, SelectionKeysWrapAndSkipSeparators) {
  MenuPopup(&owner, 40, 40, 0, 0, sample());
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 2000));
  QMenu* q = openMenu();
  struct Step {
    Qt::Key key;
    const char* expected;
  } steps[] = {
      {Qt::Key_Down, "&Alpha"}, {Qt::Key_Down, "&Beta"},  {Qt::Key_Down, "&Sub"},
      {Qt::Key_Down, "&Gamma"}, {Qt::Key_Down, "&Alpha"},  // wraps to the first
      {Qt::Key_Up, "&Gamma"},                               // and back to the last
      {Qt::Key_Home, "&Alpha"}, {Qt::Key_End, "&Gamma"},
      {Qt::Key_PageUp, "&Alpha"}, {Qt::Key_PageDown, "&Gamma"},
  };
  for (const Step& s : steps) {
    press(q, s.key);
    EXPECT_EQ(active(q), QString::fromLatin1(s.expected)) << s.expected;
  }
  EXPECT_TRUE(owner.commands.empty());
}

TEST_F(PopupMenuUiTest, ReturnWithoutSelectionAndEscapeCloseEverything) {
  MenuPopup(&owner, 40, 40, 0, 0, sample());
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 2000));
  press(openMenu(), Qt::Key_Return);
  EXPECT_TRUE(test::pumpUntil([] { return openMenu() == nullptr; }, 2000));
  EXPECT_FALSE(uipopupmenurunning);

  // Escape in an open submenu closes the submenu and the menu that holds it.
  MenuPopup(&owner, 40, 40, 0, 0, sample());
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 2000));
  QMenu* q = openMenu();
  for (int k = 0; k < 3; ++k) press(q, Qt::Key_Down);
  ASSERT_EQ(active(q), QStringLiteral("&Sub"));
  press(q, Qt::Key_Return);  // opens the submenu
  ASSERT_TRUE(test::pumpUntil([&] { return openMenu() && openMenu() != q; }, 2000));
  press(openMenu(), Qt::Key_Escape);
  EXPECT_TRUE(test::pumpUntil([] { return openMenu() == nullptr; }, 2000));
  EXPECT_FALSE(uipopupmenurunning);
  int32_t quit;
  AfxDrainQueue(512, 200, quit);
  EXPECT_TRUE(owner.commands.empty());
}

// In a submenu of a popup menu Left and Right do nothing (the submenu stays open); a menu without
// selectable items keeps its selection under every selection key.
TEST_F(PopupMenuUiTest, LeftInAPopupSubmenuAndMenusWithoutSelectableItems) {
  MenuPopup(&owner, 40, 40, 0, 0, sample());
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 30000));
  QMenu* q = openMenu();
  for (int k = 0; k < 3; ++k) press(q, Qt::Key_Down);
  ASSERT_EQ(active(q), QStringLiteral("&Sub"));
  press(q, Qt::Key_Return);
  ASSERT_TRUE(test::pumpUntil([&] { return openMenu() && openMenu() != q; }, 30000));
  QMenu* sub = openMenu();
  press(sub, Qt::Key_Left);
  press(sub, Qt::Key_Right);
  test::pumpFor(50);
  EXPECT_EQ(openMenu(), sub);
  EXPECT_EQ(active(q), QStringLiteral("&Sub"));
  press(sub, Qt::Key_Escape);
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() == nullptr; }, 30000));
  AfxLastPopupMenuRelease();
  uipopupmenurunning = false;

  TMenuControl* bare = CreatePopupMenu();
  AddMenuLine(bare);
  AddMenuItemEx(bare, u"-", nullptr, 0, false, false);
  MenuPopup(&owner, 40, 40, 0, 0, bare);
  ASSERT_TRUE(test::pumpUntil([] { return openMenu() != nullptr; }, 30000));
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageDown}) {
    press(openMenu(), key);
    EXPECT_EQ(openMenu()->activeAction(), nullptr) << key;
  }
  int32_t quit;
  AfxDrainQueue(512, 200, quit);
  EXPECT_TRUE(owner.commands.empty());
}

TEST_F(PopupMenuUiTest, ClickOutsideClosesAllMenus) {
  ClickTarget target;
  ASSERT_TRUE(menuOverTarget(target));
  QTest::mousePress(target.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(test::pumpUntil([] { return openMenu() == nullptr; }, 2000));
  EXPECT_FALSE(uipopupmenurunning);
  QTest::mouseRelease(target.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  // Qt replays the press to the window below where the platform asks for it; the offscreen
  // platform does not, so the replay is not checked here.
  test::pumpFor(20);
  EXPECT_LE(target.presses, 1);
}

// The click that closes the menus also reaches the window below. Only a platform that replays
// it can show that (xcb: the test runs under xvfb-run as its own test); elsewhere it is skipped.
TEST_F(PopupMenuUiTest, ClickOutsideIsReplayedToTheWindowBelow) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "the " << QGuiApplication::platformName().toStdString()
                 << " platform does not replay a click outside a menu";
  ClickTarget target;
  ASSERT_TRUE(menuOverTarget(target));
  QTest::mousePress(target.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(test::pumpUntil([] { return openMenu() == nullptr; }, 30000));
  EXPECT_TRUE(test::pumpUntil([&] { return target.presses == 1; }, 30000)) << target.presses;
  QTest::mouseRelease(target.windowHandle(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(uipopupmenurunning);
  int32_t quit;
  AfxDrainQueue(512, 200, quit);
  EXPECT_TRUE(owner.commands.empty());
}

}  // namespace
}  // namespace vorn
