// Dialogs on real widgets: the modal run from the UI thread and from a worker, nested runs
// ended by a quit, a tabbed dialog with a tool bar and a check list, anchors on resize.
#include <gtest/gtest.h>

#include <QEvent>
#include <QCoreApplication>
#include <QImage>
#include <QTest>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ui_fixture.h"
#include "ui_textfit.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// What the handler of the run dialog saw.
struct RunProbe {
  static inline TUIObjectCtrl* owner = nullptr;
  static inline TCluster* cluster = nullptr;
  static inline std::atomic<bool> ownerdisabled{false};
  static inline std::atomic<bool> shownonui{false};
  static inline std::atomic<bool> formenabled{false};
};

class DialogsUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(owner.Create());
    owner.UISetBounds(40, 40, 640, 480);
    owner.Show(true);
    RunProbe::owner = &owner;
    drain();
  }
  void TearDown() override {
    drain();
    RunProbe::owner = nullptr;
  }
  // Takes whatever earlier steps left in the queue (a quit must not reach the test's loop).
  static void drain() {
    TQueueEvent ev;
    while (AfxGetMessage(ev, false)) {
    }
  }
  test::OwnerForm owner;
};

void RunHandler(TDialog*, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogShown) {
    RunProbe::ownerdisabled = RunProbe::owner && !RunProbe::owner->ViewEnabled();
    RunProbe::formenabled = W(RunProbe::cluster->uiobj)->isEnabled();
    RunProbe::shownonui = IsUIThread();
    RunProbe::cluster->setlvalue(1);  // the user's choice
  }
}

struct Record {
  uint32_t choice;
  int32_t number;
};

std::unique_ptr<TDialog> RunDialog() {
  auto d = std::make_unique<TDialog>(TRect{0, 0, 40, 8}, TextArg(u"Run"), 1);
  RunProbe::cluster = d->NewCluster(TRect{1, 1, 20, 4}, 0, TListStr::text(u"&One\t&Two\tT&hree"), 0);
  d->NewFormatInput(TRect{22, 1, 38, 2}, 4, 0, TInputFormat(u"%d"));
  d->NewButton(TRect{10, 6, 20, 7}, TextArg(u"OK"), cmOK, 1);
  d->NewButton(TRect{22, 6, 32, 7}, TextArg(u"Cancel"), cmCancel, 0);
  d->SetEventHandler(RunHandler);
  return d;
}

TEST_F(DialogsUi, ModalRunFromUiThreadAndWorkerGivesTheSameResult) {
  RunProbe::owner = &owner;
  for (bool worker : {false, true}) {
    auto d = RunDialog();
    Record rec{0, 42};
    RunProbe::ownerdisabled = false;
    RunProbe::shownonui = false;
    owner.commands.clear();
    // Posted before the run: a command to the disabled owner is dropped, OK ends the dialog.
    AfxPostCommandToWnd(&owner, 0x600, 0);
    AfxPostCommandToWnd(d.get(), cmOK, 0);
    std::atomic<int32_t> result{-5};
    if (worker) {
      std::atomic<bool> done{false};
      std::thread t([&] {
        result = ExecuteDialog(&owner, d.get(), &rec);
        done = true;
      });
      EXPECT_TRUE(test::pumpUntil([&] { return done.load(); }, 10000));
      t.join();
    } else {
      result = ExecuteDialog(&owner, d.get(), &rec);
    }
    EXPECT_EQ(result, cmOK) << worker;
    EXPECT_EQ(rec.choice, 1u);
    EXPECT_EQ(rec.number, 42);
    EXPECT_TRUE(RunProbe::ownerdisabled);
    EXPECT_TRUE(RunProbe::shownonui);
    EXPECT_TRUE(RunProbe::formenabled);
    EXPECT_TRUE(owner.ViewEnabled());
    EXPECT_EQ(owner.count(0x600), 0);
    EXPECT_EQ(d->uiobj, nullptr);
    EXPECT_FALSE(d->GetModalStateFlag());
  }
}

// A label's shortcut letter leads to the control after it; "&&" marks no letter.
TEST_F(DialogsUi, LabelShortcutLeadsToTheNextControl) {
  TDialog d(TRect{0, 0, 40, 8}, TextArg(u"Labels"), 1);
  TStaticCtrl* named = d.NewText(TRect{1, 1, 10, 2}, TextArg(u"&Count:"));
  TInputInt* count = d.NewFormatInput(TRect{12, 1, 30, 2}, 4, 0, TInputFormat(u"%d"));
  TStaticCtrl* plain = d.NewText(TRect{1, 3, 10, 4}, TextArg(u"R && D:"));
  TInputInt* other = d.NewFormatInput(TRect{12, 3, 30, 4}, 4, 0, TInputFormat(u"%d"));
  ASSERT_TRUE(named && count && plain && other);
  uint8_t rec[8] = {};
  ASSERT_TRUE(d.CreateModal(&owner, rec, false));
  EXPECT_TRUE(test::pumpUntil([&] { return d.UIVisible(); }, 2000));
  EXPECT_EQ(static_cast<QLabel*>(W(named->uiobj))->buddy(), W(count->uiobj));
  EXPECT_EQ(static_cast<QLabel*>(W(plain->uiobj))->buddy(), nullptr);
  d.EndModal(cmCancel);
  d.DestroyModal();
}

TEST_F(DialogsUi, CancelLeavesTheRecordAndHelpTakesTheOwnersContext) {
  auto d = RunDialog();
  owner.helpcontext = 77;
  Record rec{2, 5};
  AfxPostCommandToWnd(d.get(), cmCancel, 0);
  EXPECT_EQ(ExecuteDialog(&owner, d.get(), &rec), cmCancel);
  EXPECT_EQ(rec.choice, 2u);
  EXPECT_EQ(d->helpcontext, 77);
  owner.helpcontext = 0;
}

// Nested runs: the outer dialog opens the inner one after a quit was posted.
struct NestProbe {
  static inline TDialog* inner = nullptr;
  static inline int32_t innerresult = 99;
};

void OuterHandler(TDialog* d, TQueueEvent& ev) {
  if (ev.kind != evCommand) return;
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, 0x401, 0);
  if (ev.id == 0x401) {
    AfxPostQuitMessage(3);
    NestProbe::innerresult = ExecuteDialog(d, NestProbe::inner, nullptr);
    ev = TQueueEvent{};
  }
}

TEST_F(DialogsUi, QuitInsideNestedDialogsEndsBothAndReachesTheMainLoop) {
  TDialog outer(TRect{0, 0, 40, 8}, TextArg(u"Outer"), 1);
  outer.NewButton(TRect{10, 6, 20, 7}, TextArg(u"OK"), cmOK, 1);
  outer.SetEventHandler(OuterHandler);
  TDialog inner(TRect{0, 0, 30, 6}, TextArg(u"Inner"), 1);
  inner.NewButton(TRect{10, 4, 20, 5}, TextArg(u"OK"), cmOK, 1);
  NestProbe::inner = &inner;
  NestProbe::innerresult = 99;
  const int32_t r = ExecuteDialog(&owner, &outer, nullptr);
  EXPECT_EQ(NestProbe::innerresult, -1);
  EXPECT_EQ(r, -1);
  // The quit is passed on to the loop outside both dialogs.
  TQueueEvent ev;
  ASSERT_TRUE(AfxGetMessage(ev, false));
  EXPECT_EQ(ev.kind, evQuit);
  EXPECT_EQ(ev.id, 3);
  EXPECT_TRUE(owner.ViewEnabled());
}

TEST_F(DialogsUi, TabbedDialogWithToolBarAndCheckList) {
  TDialog d(TRect{0, 0, 60, 20}, TextArg(u"Options"), 1);
  TRect rect{0, 0, 60, 17}, page;
  TTabCtrl* tabs = d.NewTabCtrl(rect, page, TListStr::text(u"General\tTools"), 0);
  TTabDialog* p1 = tabs->AddTab(&d, page);
  TTabDialog* p2 = tabs->AddTab(&d, page);
  TCluster* c1 = p1->NewCluster(TRect{1, 0, 25, 3}, kClusterMainGroup, TListStr::text(u"&Fast\t&Thorough"), 0);
  TListBoxEx* list = p1->NewListBoxEx(TRect{27, 0, 54, 6}, TListStr::text(u"NTFS\tFAT\texFAT\tExt4\tHFS+"), 0, 0);
  const TToolButtonDesc descs[] = {{-2, 0x500, 4, 0, 0}, {-2, 0, 4, 0, 0}, {-2, 0x501, 4, 0, 0}, {-2, 0x502, 4, 0, 0}};
  // Tooltips are menu texts: their '&' markers and a trailing "..." are not shown.
  const TextArg tips[] = {TextArg(u"&Open..."), TextArg(), TextArg(u"&Save"), TextArg(u"S&can && log...")};
  TToolBarCtrl* bar = p2->NewToolBar(TRect{1, 0, 40, 2}, descs, 4, 0, TListStr::text(u"Open\t-\tSave\tScan"), tips);
  TToolBarCtrl* cl = p2->NewToolClusterEx(TRect{1, 3, 14, 5}, 0, TListStr::text(u"Off\tOn\tMixed"));
  d.NewButton(TRect{36, 18, 46, 19}, TextArg(u"OK"), cmOK, 1);
  d.NewButton(TRect{48, 18, 58, 19}, TextArg(u"Cancel"), cmCancel, 0);
  ASSERT_TRUE(c1 && list && bar && cl);
  EXPECT_EQ(d.RecordSize(), 4 + 8 + 4);
  uint8_t rec[16] = {};
  rec[4] = 1;  // NTFS ticked
  rec[6] = 1;  // exFAT ticked
  ASSERT_TRUE(d.CreateModal(&owner, rec, false));
  EXPECT_TRUE(test::pumpUntil([&] { return d.UIVisible(); }, 2000));
  auto* tw = qobject_cast<QTabWidget*>(W(tabs->uiobj));
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->count(), 2);
  EXPECT_EQ(W(list->uiobj)->parentWidget(), W(p1->uiobj));
  auto* lw = qobject_cast<QListWidget*>(W(list->uiobj));
  ASSERT_NE(lw, nullptr);
  ASSERT_EQ(lw->count(), 5);
  EXPECT_EQ(lw->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(lw->item(1)->checkState(), Qt::Unchecked);
  test::pumpFor(50);
  const QImage shot = W(d.uiobj)->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString(test::outputDir() + "/dialog_tabs.png"), "PNG"));

  // Ctrl+Tab (command 18) on the last page wraps to the first.
  TQueueEvent sel;
  sel.kind = evCommand;
  sel.id = cmSelectPage;
  sel.info = reinterpret_cast<intptr_t>(p2);
  d.HandleEvent(sel);
  EXPECT_EQ(sel.kind, evNothing);
  EXPECT_EQ(tw->currentIndex(), 1);
  const QImage tools = W(d.uiobj)->grab().toImage();
  EXPECT_TRUE(tools.save(QString::fromStdString(test::outputDir() + "/dialog_tabs_tools.png"), "PNG"));
  TQueueEvent next;
  next.kind = evCommand;
  next.id = cmNextPage;
  d.HandleEvent(next);
  EXPECT_EQ(tw->currentIndex(), 0);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  ASSERT_NE(bar->buttons[0], nullptr);
  EXPECT_EQ(W(bar->buttons[0])->toolTip(), QStringLiteral("Open"));
  EXPECT_EQ(W(bar->buttons[3])->toolTip(), QStringLiteral("Scan & log"));

  // A user tick in the list reaches the record only through the dialog's end.
  lw->item(1)->setCheckState(Qt::Checked);
  d.EndModal(cmOK);
  EXPECT_EQ(rec[5], 1);
  EXPECT_EQ(rec[4], 1);
  d.DestroyModal();
  EXPECT_EQ(d.uiobj, nullptr);
  EXPECT_TRUE(owner.ViewEnabled());
}

TEST_F(DialogsUi, AnchoredViewsFollowTheResize) {
  TDialog d(TRect{0, 0, 40, 10}, TextArg(u"Sizes"), 1);
  d.MakeResizable();
  const TRect right{30, 0, 40, 10};
  const TRect grow{0, 0, 40, 10};
  d.SetResizableRects(&right, nullptr, nullptr, nullptr);
  d.AddResizableRect(TRect{0, 7, 40, 10}, false, true);
  TBMPButtonCtrl* ok = d.NewButton(TRect{31, 8, 39, 9}, TextArg(u"OK"), cmOK, 1);
  TListBoxCtrl* lb = d.NewListBox(TRect{1, 1, 29, 6}, TListStr::text(u"a\tb"), 0, false);
  (void)grow;
  ASSERT_TRUE(d.CreateModal(&owner, nullptr, false));
  EXPECT_EQ(ok->anchors, kAnchorRight | kAnchorBottom);
  EXPECT_EQ(lb->anchors, kAnchorLeft | kAnchorTop);
  QWidget* form = W(d.uiobj);
  const QRect before = W(ok->uiobj)->geometry();
  form->resize(form->width() + 80, form->height() + 36);
  EXPECT_TRUE(test::pumpUntil([&] { return W(ok->uiobj)->geometry().left() == before.left() + 80; }, 2000));
  EXPECT_EQ(W(ok->uiobj)->geometry().top(), before.top() + 36);
  // Smaller than the designed size: held at the minimum.
  form->resize(40, 40);
  EXPECT_TRUE(test::pumpUntil([&] { return form->width() >= 40 * 8 && form->height() >= 10 * 18; }, 2000));
  d.DestroyModal();
}

TEST_F(DialogsUi, EndFromAWorkerWakesTheLoop) {
  TDialog d(TRect{0, 0, 30, 6}, TextArg(u"Worker end"), 1);
  d.NewButton(TRect{10, 4, 20, 5}, TextArg(u"OK"), cmOK, 1);
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop && !(d.GetModalStateFlag() && d.inownloop))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loop is waiting now
      d.EndModal(0x410);
    }
  });
  // A safety net only: without the wake-up the test ends with Cancel instead of hanging.
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] { AfxPostCommandToWnd(&d, cmCancel, 0); });
  safety.start(5000);
  const int32_t r = ExecuteDialog(&owner, &d, nullptr);
  stop = true;
  worker.join();
  EXPECT_EQ(r, 0x410);
}

void EscapeHandler(TDialog* d, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogShown) AfxPostCommandToWnd(d, 0x402, 0);
  if (ev.kind == evCommand && ev.id == 0x402) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(W(d->uiobj), &press);
    ev = TQueueEvent{};
  }
}

TEST_F(DialogsUi, EscapeKeyCancels) {
  TDialog d(TRect{0, 0, 30, 6}, TextArg(u"Escape"), 1);
  d.NewButton(TRect{10, 4, 20, 5}, TextArg(u"OK"), cmOK, 1);
  d.SetEventHandler(EscapeHandler);
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] { AfxPostCommandToWnd(&d, cmOK, 0); });
  safety.start(5000);
  EXPECT_EQ(ExecuteDialog(&owner, &d, nullptr), cmCancel);
}

void MnemonicHandler(TDialog* d, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogShown) AfxPostCommandToWnd(d, 0x403, 0);
  if (ev.kind == evCommand && ev.id == 0x403) {
    QWidget* form = W(d->uiobj);
    form->activateWindow();
    test::pumpUntil([&] { return QApplication::activeWindow() == form; }, 1000);
    QTest::keyClick(form, Qt::Key_Y, Qt::AltModifier);
    ev = TQueueEvent{};
  }
}

// The '&' letter of a button's caption: Alt with the letter presses it.
TEST_F(DialogsUi, CaptionLetterPressesTheButton) {
  TDialog d(TRect{0, 0, 30, 6}, TextArg(u"Letters"), 1);
  d.NewButton(TRect{2, 4, 12, 5}, TextArg(u"&Yes"), cmYes, 1);
  d.NewButton(TRect{14, 4, 24, 5}, TextArg(u"&No"), cmNo, 0);
  d.SetEventHandler(MnemonicHandler);
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] { AfxPostCommandToWnd(&d, cmCancel, 0); });
  safety.start(5000);
  EXPECT_EQ(ExecuteDialog(&owner, &d, nullptr), cmYes);
}

// Return where no control takes it presses a button, as in any dialog window: the focused push
// button, else the default one (from a text input, a list, or nothing focused); a disabled
// default button takes Return without ending the dialog.
struct ReturnProbe {
  static inline TView* focus = nullptr;    // the control that has the focus; nil: the form
  static inline TView* disable = nullptr;  // a control disabled first
};
void ReturnHandler(TDialog* d, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogShown) AfxPostCommandToWnd(d, 0x404, 0);
  if (ev.kind == evCommand && ev.id == 0x404) {
    if (ReturnProbe::disable) ReturnProbe::disable->Enable(false);
    QWidget* t = ReturnProbe::focus ? W(ReturnProbe::focus->GetUIControl(0)) : W(d->uiobj);
    t->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(t, &press);
    AfxPostCommandToWnd(d, cmCancel, 0);  // still open: cancelled
    ev = TQueueEvent{};
  }
}

TEST_F(DialogsUi, ReturnPressesTheFocusedOrTheDefaultButton) {
  enum Focus { kInput, kOtherButton, kList, kNothing, kDisabledDefault };
  const struct {
    Focus focus;
    int32_t want;
  } cases[] = {{kInput, cmOK}, {kOtherButton, cmNo}, {kList, cmOK}, {kNothing, cmOK},
               {kDisabledDefault, cmCancel}};
  for (const auto& c : cases) {
    TDialog d(TRect{0, 0, 40, 9}, TextArg(u"Return"), 1);
    TInputInt* input = d.NewFormatInput(TRect{2, 1, 20, 2}, 4, 0, TInputFormat(u"%d"));
    TListBoxCtrl* list = d.NewListBox(TRect{2, 3, 20, 6}, TListStr::text(u"one\0two\0"), 2, false);
    TBMPButtonCtrl* ok = d.NewButton(TRect{2, 7, 12, 8}, TextArg(u"OK"), cmOK, 1);
    TBMPButtonCtrl* no = d.NewButton(TRect{14, 7, 24, 8}, TextArg(u"No"), cmNo, 0);
    ReturnProbe::focus = c.focus == kInput ? static_cast<TView*>(input)
                         : c.focus == kOtherButton ? static_cast<TView*>(no)
                         : c.focus == kList        ? static_cast<TView*>(list)
                                                   : nullptr;
    ReturnProbe::disable = c.focus == kDisabledDefault ? ok : nullptr;
    d.SetEventHandler(ReturnHandler);
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] { AfxPostCommandToWnd(&d, cmCancel, 0); });
    safety.start(5000);
    EXPECT_EQ(ExecuteDialog(&owner, &d, nullptr), c.want) << "case " << int(c.focus);
  }
}

// A dialog shown again stands exactly where it was left, however often it is reopened (the
// place kept is the client area's, which the window manager's frame does not shift).
struct PlaceProbe {
  static inline std::vector<QRect> seen;  // the client area when each showing ended
};
void PlaceHandler(TDialog* d, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogShown) {
    QWidget* w = W(d->uiobj);
    if (PlaceProbe::seen.empty()) {
      // The user moves it the first time, after the window manager has placed it (a busy
      // manager's placement can arrive well after the window is shown).
      for (int t = 0; t < 200 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++t)
        test::pumpFor(10);
      test::pumpFor(200);
      w->move(368, 317);
    }
    else
      d->RestoreWindowPosition();
    test::pumpFor(20);
    PlaceProbe::seen.push_back(w->geometry());
    AfxPostCommandToWnd(d, cmCancel, 0);
  }
}

TEST_F(DialogsUi, ReopenedDialogKeepsItsPlace) {
  PlaceProbe::seen.clear();
  TDialog d(TRect{0, 0, 40, 9}, TextArg(u"Place"), 1);
  d.NewButton(TRect{2, 7, 12, 8}, TextArg(u"OK"), cmOK, 1);
  d.SetEventHandler(PlaceHandler);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ExecuteDialog(&owner, &d, nullptr), cmCancel);
  ASSERT_EQ(PlaceProbe::seen.size(), 4u);
  for (size_t i = 1; i < PlaceProbe::seen.size(); ++i)
    EXPECT_EQ(PlaceProbe::seen[i].topLeft(), PlaceProbe::seen[0].topLeft()) << "showing " << i;
}

// Counts the passes of the dialog's loop and the paints of its form.
class CountingDialog : public TDialog {
 public:
  CountingDialog() : TDialog(TRect{0, 0, 30, 6}, TextArg(u"Wait"), 1) {}
  void DialogMessageLoopUpdate() override { ++passes; }
  int passes = 0;
};

class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

TEST_F(DialogsUi, TheLoopWaitsWithoutSpinningAndKeepsPainting) {
  CountingDialog d;
  d.NewButton(TRect{10, 4, 20, 5}, TextArg(u"OK"), cmOK, 1);
  PaintCounter counter;
  QTimer paint, end;
  QObject::connect(&paint, &QTimer::timeout, [&] {
    if (d.uiobj) {
      if (!counter.parent()) W(d.uiobj)->installEventFilter(&counter);
      W(d.uiobj)->update();
    }
  });
  paint.start(20);
  end.setSingleShot(true);
  QObject::connect(&end, &QTimer::timeout, [&] { AfxPostCommandToWnd(&d, cmOK, 0); });
  end.start(300);
  EXPECT_EQ(ExecuteDialog(&owner, &d, nullptr), cmOK);
  // About one pass per toolkit wake-up (the 20 ms timer): a spinning loop makes many thousands.
  EXPECT_LT(d.passes, 2000);
  RecordProperty("passes", d.passes);
  EXPECT_GT(counter.paints, 0);
}

}  // namespace
}  // namespace vorn
