// Popup hints on a real dialog: numbered hints advanced by clicks down to the " ? " marker, the
// hint menu and its commands, Escape, step mode and single hints, a hint on a hidden tab page,
// hints following the focus and the tab pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include <string>

#include "ui_fixture.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_popup.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

const char16_t* const kCommon = u"click here for the next hint";
const char16_t* const kTexts[] = {u"Reads the disk", u"Scans the volume", u"Saves the files"};
constexpr uint16_t kCmdFirst = 0x601;

class HintsUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.Create());
    owner.UISetBounds(40, 40, 640, 480);
    owner.Show(true);
    drain();
    desc.common = kCommon;
    desc.menu = true;
    desc.showcaption = u"Show hints";
    desc.collapsecaption = u"Collapse hints";
  }
  void TearDown() override { drain(); }
  static void drain() {
    TQueueEvent ev;
    while (AfxGetMessage(ev, false)) {
    }
  }
  // Shows the dialog without its own loop.
  void open(TDialog& d) {
    ASSERT_TRUE(d.CreateModal(&owner, nullptr, false));
    ASSERT_TRUE(test::pumpUntil([&] { return d.UIVisible(); }, 2000));
    W(d.uiobj)->activateWindow();
    test::pumpUntil([&] { return QApplication::activeWindow() == W(d.uiobj); }, 1000);
  }
  // The dialog's three buttons, found by their commands.
  static void addButtons(TDialog& d) {
    for (int i = 0; i < 3; ++i)
      d.NewButton(TRect{2 + 14 * i, 2, 14 + 14 * i, 3}, TextArg(kTexts[i]), uint16_t(kCmdFirst + i), 0);
  }
  static std::u16string shown(const THintSet& set) {
    return set.popup && set.popup->Visible() ? set.popup->text : std::u16string();
  }
  static bool waitShown(const THintSet& set, const std::u16string& text) {
    return test::pumpUntil([&] { return shown(set) == text; }, 2000);
  }
  static std::u16string numbered(int n) {
    return std::u16string(1, char16_t(u'0' + n)) + u". " + kTexts[n - 1] + u"\n(" + kCommon + u")";
  }
  static void click(const THintSet& set, Qt::MouseButton button) {
    QTest::mouseClick(W(set.popup->container), button, Qt::NoModifier, QPoint(8, 8));
  }
  static void command(TDialog& d, int32_t id, intptr_t info = 0) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = &d;
    ev.id = id;
    ev.info = info;
    d.HandleEvent(ev);
    EXPECT_EQ(ev.kind, evNothing) << id;
  }
  static void escape(TDialog& d) {
    TQueueEvent esc;
    esc.kind = evKeyDown;
    esc.keycode = 0x0100;
    esc.target = &d;
    d.HandleEvent(esc);
  }
  test::OwnerForm owner;
  THintDesc desc;
};

TEST_F(HintsUi, ClicksRunThroughTheHintsToTheMarkerAndTheMenuTogglesTheState) {
  TDialog d(TRect{0, 0, 50, 8}, TextArg(u"Hints"), 1);
  addButtons(d);
  d.NewButton(TRect{36, 6, 48, 7}, TextArg(u"Cancel"), cmCancel, 0);
  open(d);
  THintSet set;
  hints_init(&set, &d, &desc);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hints_add(&set, &d, kCmdFirst + i, kTexts[i]), i);
  EXPECT_EQ(set.items[1].view, d.GetChildById(kCmdFirst + 1));
  d.SetPopupHints(&set);
  ASSERT_EQ(d.hintset, &set);
  hints_activateex(&set, 0, 0, true, true);
  ASSERT_TRUE(waitShown(set, numbered(1)));
  const QImage shot = W(d.uiobj)->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString(test::outputDir() + "/hints_first.png"), "PNG"));

  // Deactivating or disabling the dialog suspends the hints; resuming shows the same hint.
  d.UIOnActivate(false);
  EXPECT_FALSE(set.popup->Visible());
  hints_resume(&set);
  ASSERT_TRUE(waitShown(set, numbered(1)));
  d.Enable(false);
  EXPECT_FALSE(set.popup->Visible());
  d.Enable(true);
  hints_resume(&set);
  ASSERT_TRUE(waitShown(set, numbered(1)));

  // Each click shows the next hint and moves the focus to its control; after the last one the
  // marker, while the description stays in state 1.
  for (int n = 2; n <= 3; ++n) {
    click(set, Qt::LeftButton);
    ASSERT_TRUE(waitShown(set, numbered(n))) << n;
    if (QApplication::activeWindow() == W(d.uiobj)) {
      EXPECT_EQ(QApplication::focusWidget(), W(set.items[n - 1].control)) << n;
    }
  }
  click(set, Qt::LeftButton);
  ASSERT_TRUE(waitShown(set, u" ? "));
  EXPECT_EQ(set.current, -2);
  EXPECT_TRUE(set.collapsed);
  EXPECT_EQ(desc.step, 1);

  // The right button opens the hint menu: show (checked in state 1) and collapse.
  click(set, Qt::RightButton);
  ASSERT_NE(uicurpopupmenu, nullptr);
  const std::vector<TMenuNode>& items = uicurpopupmenu->menu.items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].tag, kCmdHintsShow);
  EXPECT_TRUE(items[0].checked);
  EXPECT_EQ(items[1].tag, kCmdHintsCollapse);
  EXPECT_FALSE(items[1].checked);
  if (QWidget* m = QApplication::activePopupWidget()) m->close();
  test::pumpUntil([] { return !uipopupmenurunning; }, 1000);

  // Either menu command: state 2 and collapsed; again: state 1 and hint 1.
  command(d, kCmdHintsShow);
  EXPECT_EQ(desc.step, 2);
  EXPECT_EQ(set.current, -2);
  command(d, kCmdHintsCollapse);
  EXPECT_EQ(desc.step, 1);
  ASSERT_TRUE(waitShown(set, numbered(1)));

  // Escape collapses shown hints first and only then cancels.
  escape(d);
  EXPECT_EQ(set.current, -2);
  EXPECT_TRUE(d.GetModalStateFlag());
  escape(d);
  EXPECT_FALSE(d.GetModalStateFlag());
  EXPECT_EQ(d.hintset, nullptr);  // the end lets the set go
  EXPECT_EQ(set.popup, nullptr);
  d.DestroyModal();
}

TEST_F(HintsUi, StepModeSingleHintsMissingTextsAndTheNinthItem) {
  TDialog d(TRect{0, 0, 50, 8}, TextArg(u"Hints"), 1);
  addButtons(d);
  open(d);
  TUIObjectCtrl* b0 = d.GetChildById(kCmdFirst);
  TUIObjectCtrl* b1 = d.GetChildById(kCmdFirst + 1);
  struct Case {
    bool stepmode;
    int items;
    TextArg first;
    std::u16string text;
  };
  const Case cases[] = {
      {true, 2, kTexts[0], std::u16string(kTexts[0]) + u"\n(" + kCommon + u")"},
      {false, 1, kTexts[0], kTexts[0]},
      {false, 2, TextArg(), u" ? "},
  };
  for (const Case& c : cases) {
    THintSet set;
    hints_initex(&set, &d, &desc, false, c.stepmode);
    EXPECT_EQ(hints_add(&set, b0, 65536, c.first), 0);
    if (c.items > 1) {
      EXPECT_EQ(hints_add(&set, b1, 65536, kTexts[1]), 1);
    }
    d.SetPopupHints(&set);
    hints_activateex(&set, 0, 0, true, true);
    EXPECT_TRUE(waitShown(set, c.text)) << c.stepmode << c.items;
    d.SetPopupHints(nullptr);
    EXPECT_EQ(set.popup, nullptr);
  }

  THintSet set;
  hints_init(&set, &d, &desc);
  for (int i = 0; i < kMaxHintItems; ++i) EXPECT_EQ(hints_add(&set, b0, 65536, kTexts[0]), i);
  EXPECT_EQ(hints_add(&set, b1, 65536, kTexts[1]), -1);
  EXPECT_EQ(set.count, kMaxHintItems);
  hints_clear(&set);
  d.EndModal(cmCancel);
  d.DestroyModal();
}

TEST_F(HintsUi, AFormClosedWithoutEndingLetsTheSetGoFirst) {
  // A quit ends the run without EndModal: the balloon must go before the form it lives on.
  TDialog d(TRect{0, 0, 50, 8}, TextArg(u"Hints"), 1);
  addButtons(d);
  open(d);
  THintSet set;
  hints_init(&set, &d, &desc);
  hints_add(&set, &d, kCmdFirst, kTexts[0]);
  d.SetPopupHints(&set);
  hints_activateex(&set, 0, 0, true, true);
  ASSERT_TRUE(waitShown(set, kTexts[0]));
  d.DestroyModal();
  EXPECT_EQ(d.uiobj, nullptr);
  EXPECT_EQ(d.hintset, nullptr);
  EXPECT_EQ(set.popup, nullptr);
}

TEST_F(HintsUi, HiddenPagesSwitchAndTheHintsFollowPagesAndFocus) {
  TDialog d(TRect{0, 0, 60, 16}, TextArg(u"Pages"), 1);
  TRect rect{0, 0, 60, 13}, page;
  TTabCtrl* tabs = d.NewTabCtrl(rect, page, TListStr::text(u"General\tTools"), 0);
  TTabDialog* p1 = tabs->AddTab(&d, page);
  TTabDialog* p2 = tabs->AddTab(&d, page);
  TBMPButtonCtrl* a = p1->NewButton(TRect{1, 1, 15, 2}, TextArg(u"Probe"), 0x611, 0);
  TInputInt* in1 = p1->NewFormatInput(TRect{1, 4, 15, 5}, 4, 0, TInputFormat(u"%d"));
  TInputInt* in2 = p1->NewFormatInput(TRect{1, 6, 15, 7}, 4, 0, TInputFormat(u"%d"));
  TBMPButtonCtrl* b = p2->NewButton(TRect{1, 1, 15, 2}, TextArg(u"Tool"), 0x612, 0);
  TBMPButtonCtrl* ok = d.NewButton(TRect{46, 14, 58, 15}, TextArg(u"OK"), cmOK, 1);
  ASSERT_TRUE(a && in1 && in2 && b && ok);
  open(d);
  auto* tw = qobject_cast<QTabWidget*>(W(tabs->uiobj));
  ASSERT_NE(tw, nullptr);

  THintSet set;
  hints_init(&set, &d, &desc);
  EXPECT_EQ(hints_add(&set, a, 65536, kTexts[0]), 0);
  EXPECT_EQ(hints_add(&set, ok, 65536, kTexts[1]), 1);
  hints_itemassignitems(&set, 1, in1, true, in2);  // the inputs belong to the OK hint
  EXPECT_EQ(hints_add(&set, b, 65536, kTexts[2]), 2);
  d.SetPopupHints(&set);
  EXPECT_FALSE(hints_isitemlayeractive(&set, 2));

  // The hint on the hidden page brings its page forward.
  hints_activate(&set, 2);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_EQ(tw->currentIndex(), 1);
  ASSERT_TRUE(waitShown(set, numbered(3)));

  // Back on the first page the hint gives way to the marker; on its page again it returns.
  command(d, cmSelectPage, reinterpret_cast<intptr_t>(p1));
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_EQ(set.current, -2);
  EXPECT_EQ(set.remembered, 2);
  ASSERT_TRUE(waitShown(set, u" ? "));
  command(d, cmSelectPage, reinterpret_cast<intptr_t>(p2));
  ASSERT_TRUE(waitShown(set, numbered(3)));

  // Focusing an input of the OK hint's range shows that hint.
  command(d, cmSelectPage, reinterpret_cast<intptr_t>(p1));
  hints_activateex(&set, 0, 0, true, false);
  ASSERT_TRUE(waitShown(set, numbered(1)));
  if (QApplication::activeWindow() != W(d.uiobj))
    GTEST_SKIP() << "the platform gives no window the focus";
  W(in2->uiobj)->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(waitShown(set, numbered(2)));
  EXPECT_EQ(set.current, 1);
  d.EndModal(cmCancel);
  d.DestroyModal();
}

}  // namespace
}  // namespace vorn
