// The hint balloon on real widgets: shown after its delay near its control, never while a
// popup menu is open, hidden when its window is disabled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QWidget>

#include <memory>

#include "ui_fixture.h"
#include "uwforms/cmenus.h"
#include "uwforms/twindows.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/twindows_popup.h"

namespace vorn {
namespace {

QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

class HintForm : public TWindow {
 public:
  HintForm() : TWindow(nullptr, u"Hints", 0, 11) {
    isform = true;
    embeddedchild = false;
  }
};

class Ctrl : public TUIObjectCtrl {
 public:
  bool CreateUIControl() override {
    uiobj = reinterpret_cast<HostObj>(new QWidget(nullptr));  // parented by UICreate
    return true;
  }
};

TEST(BalloonUi, DelayedShowMenuBlocksDisableHides) {
  HintForm form;
  ASSERT_TRUE(form.Create());
  form.UISetBounds(50, 50, 300, 200);
  form.Show(true);
  Ctrl ctrl;
  ctrl.parent = &form;
  ASSERT_TRUE(ctrl.Create());
  ctrl.UISetBounds(20, 20, 120, 30);
  ctrl.SetHint(0, u"Reads the selected sectors again", 0);
  ASSERT_NE(form.hintpopup, nullptr);
  TPopupControl* b = form.hintpopup;

  // A mouse move over the control arms the balloon; it shows after the delay, below.
  QWidget* c = W(ctrl.uiobj);
  test::pumpUntil([&] { return c->isVisible(); }, 2000);
  QPointF local(30, 10);
  QMouseEvent move(QEvent::MouseMove, local, c->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  b->OnMouseXY(ctrl.uiobj, TPointF{float(move.globalPosition().x()), float(move.globalPosition().y())});
  EXPECT_TRUE(b->armed);
  EXPECT_FALSE(b->Visible());
  ASSERT_TRUE(test::pumpUntil([&] { return b->Visible(); }, 3000));
  EXPECT_FALSE(b->placed.above);
  QWidget* w = W(b->container);
  EXPECT_GE(w->y(), int(move.globalPosition().y()));
  QImage shot = w->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString(test::outputDir() + "/balloon.png")));

  // Disabling the window hides it.
  form.Enable(false);
  EXPECT_FALSE(b->Visible());
  form.Enable(true);

  // While a popup menu is open nothing activates, and a pending show does not happen.
  b->ActivateEx(100, true, true, u"pending", TPointF{60, 60}, TRectF{}, ctrl.uiobj);
  EXPECT_TRUE(b->armed);
  uipopupmenurunning = true;
  b->ActivateEx(0, true, true, u"now", TPointF{70, 70}, TRectF{}, ctrl.uiobj);
  EXPECT_FALSE(b->Visible());
  test::pumpFor(300);
  EXPECT_FALSE(b->Visible());
  EXPECT_FALSE(b->armed);
  uipopupmenurunning = false;

  // Near the bottom of the screen it goes above its anchor.
  int sh = W(form.uiobj)->screen()->geometry().height();
  int oy = W(form.uiobj)->mapToGlobal(QPoint(0, 0)).y();
  float low = float(sh - 20);
  b->ActivateEx(0, true, true, u"low", TPointF{100, low}, TRectF{0, low - oy, 0, low - oy},
                nullptr);
  ASSERT_TRUE(b->Visible());
  EXPECT_TRUE(b->placed.above);
  EXPECT_LT(W(b->container)->y(), int(low));
  b->HideSilent();
  EXPECT_FALSE(b->Visible());
}

// A control with a hint and a tooltip of its own (a tool button): hovering shows the hint
// balloon only, not the tooltip beside it; without a hint the tooltip comes as before.
TEST(BalloonUi, AHintedControlShowsNoSecondTooltip) {
  HintForm form;
  ASSERT_TRUE(form.Create());
  form.UISetBounds(50, 50, 300, 200);
  form.Show(true);
  Ctrl hinted, plain;
  for (Ctrl* c : {&hinted, &plain}) {
    c->parent = &form;
    ASSERT_TRUE(c->Create());
  }
  hinted.UISetBounds(20, 20, 120, 30);
  plain.UISetBounds(20, 80, 120, 30);
  W(hinted.uiobj)->setToolTip(QStringLiteral("Full Scan"));
  W(plain.uiobj)->setToolTip(QStringLiteral("Partitions"));
  hinted.SetHint(0, u"Start the scan of the whole device", 0);
  ASSERT_TRUE(test::pumpUntil([&] { return W(hinted.uiobj)->isVisible(); }, 2000));
  auto ask = [](QWidget* c) {
    QToolTip::hideText();
    const QPoint local(30, 10);
    QHelpEvent help(QEvent::ToolTip, local, c->mapToGlobal(local));
    QApplication::sendEvent(c, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(ask(W(hinted.uiobj)), QString());
  EXPECT_EQ(ask(W(plain.uiobj)), QStringLiteral("Partitions"));
  QToolTip::hideText();
}

// A step hint pointing at one button and the tooltip of the button beside it: the tooltip comes
// below the balloon, not over it.
TEST(BalloonUi, ATooltipBesideAHintGoesBelowIt) {
  HintForm form;
  ASSERT_TRUE(form.Create());
  form.UISetBounds(50, 50, 400, 260);
  form.Show(true);
  Ctrl hinted, beside;
  for (Ctrl* c : {&hinted, &beside}) {
    c->parent = &form;
    ASSERT_TRUE(c->Create());
  }
  hinted.UISetBounds(10, 10, 30, 24);
  beside.UISetBounds(44, 10, 30, 24);
  W(beside.uiobj)->setToolTip(QStringLiteral("Partitions"));
  host::KeepToolTipClearOfHints(W(beside.uiobj));
  ASSERT_TRUE(test::pumpUntil([&] { return W(beside.uiobj)->isVisible(); }, 2000));
  TPopupControl step(&form, true, false);
  step.ActivateEx(0, true, false, u"Select device", TPointF{}, TRectF{0, 0, 30, 24}, hinted.uiobj);
  ASSERT_TRUE(step.Visible());
  QWidget* balloon = W(step.container);
  const QRect b(balloon->mapToGlobal(QPoint(0, 0)), balloon->size());
  QWidget* c = W(beside.uiobj);
  const QPoint local(10, 20);
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, local, c->mapToGlobal(local));
  QApplication::sendEvent(c, &help);
  ASSERT_TRUE(test::pumpUntil([] { return QToolTip::isVisible(); }, 2000));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Partitions"));
  QWidget* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
  ASSERT_NE(tip, nullptr);
  EXPECT_FALSE(tip->geometry().intersects(b)) << "tip " << tip->geometry().y() << ", balloon to "
                                              << b.bottom();
  QToolTip::hideText();
}

// A window closed from inside a callback (a box asking "Opened volume will be closed"): its
// widgets are released after the callback, and hiding them sends their controls Leave events
// while the balloon is already gone. Nothing reaches freed memory, and a balloon whose timer
// died with its window still hides and shows.
TEST(BalloonUi, ControlsOutlivingTheirBalloonAndTimer) {
  auto form = std::make_unique<HintForm>();
  ASSERT_TRUE(form->Create());
  form->UISetBounds(50, 50, 300, 200);
  form->Show(true);
  Ctrl ctrl;
  ctrl.parent = form.get();
  ASSERT_TRUE(ctrl.Create());
  ctrl.UISetBounds(20, 20, 120, 30);
  ctrl.SetHint(0, u"Reads the selected sectors again", 0);
  TPopupControl* b = form->hintpopup;
  ASSERT_NE(b, nullptr);
  QPointer<QWidget> c = W(ctrl.uiobj);
  ASSERT_TRUE(test::pumpUntil([&] { return c->isVisible(); }, 2000));
  const QPointF local(30, 10), global = c->mapToGlobal(local);
  auto send = [&] {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(c, &leave);
    QEnterEvent enter(local, local, global);
    QApplication::sendEvent(c, &enter);
    QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(c, &move);
  };

  // The timer freed under an armed balloon (its window's widgets go first).
  b->ActivateEx(0, true, true, u"shown", TPointF{60, 60}, TRectF{}, ctrl.uiobj);
  ASSERT_TRUE(b->Visible());
  b->ActivateEx(400, true, true, u"pending", TPointF{70, 70}, TRectF{}, ctrl.uiobj);
  ASSERT_TRUE(b->armed);
  delete reinterpret_cast<QTimer*>(b->timer);
  send();
  b->HideSilent();
  EXPECT_FALSE(b->armed);
  b->ActivateEx(50, true, true, u"again", TPointF{60, 60}, TRectF{}, ctrl.uiobj);
  EXPECT_TRUE(test::pumpUntil([&] { return b->Visible(); }, 2000));

  // The window destroyed inside a callback, with the balloon armed: its controls live on.
  b->ActivateEx(300, true, true, u"pending", TPointF{70, 70}, TRectF{}, ctrl.uiobj);
  host::Guard([&] {
    form->DestroyWindow();
    ASSERT_TRUE(c) << "released after the callback";
    EXPECT_EQ(form->hintpopup, nullptr);
    send();
  });
  test::pumpFor(500);  // the old timer's period passes
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (c) send();
  EXPECT_FALSE(c) << "released with the window";
  ctrl.uiobj = nullptr;
  ctrl.parent = nullptr;
}

}  // namespace
}  // namespace vorn
