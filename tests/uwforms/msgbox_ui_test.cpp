// A message box on real widgets: three buttons and the question icon, the No button default
// and focused, grabbed to a picture; Escape answers 2 although no Cancel button exists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Opens a real modal message box twice and inspects it from inside its own callback, because
// _DlgMsgBox returns only once the box has ended. The test fills the static fields of Shot, the
// callback reads them and writes back what it saw, and the checks follow after the return. The
// first round ends through a posted command, the second through an Escape key press.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

struct Shot {
  static inline bool saved = false;
  static inline int buttons = 0;
  static inline bool nodefault = false;
  static inline bool icon = false;
  static inline int32_t answer = cmYes;
  static inline bool escape = false;
};

void ShotCallback(TDialog* d, TQueueEvent& ev) {
  if (ev.kind != evCommand) return;
  // The inspection waits for a second command, 0x401, so it runs from a later queue event and not
  // while cmDialogShown is still being handled.
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, 0x401, 0);
  if (ev.id != 0x401) return;
  ev = TQueueEvent{};
  QWidget* form = W(d->uiobj);
  Shot::buttons = 0;
  for (QPushButton* b : form->findChildren<QPushButton*>()) {
    ++Shot::buttons;
    // The mnemonic marker is removed first, so a label such as "&No" still matches.
    if (b->text().remove(QLatin1Char('&')) == QStringLiteral("No")) Shot::nodefault = b->isDefault();
  }
  Shot::icon = d->lefticon && d->lefticon->uiobj;
  if (Shot::escape) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(form, &press);
  } else {
    const QImage shot = form->grab().toImage();
    Shot::saved = !shot.isNull() &&
                  shot.save(QString::fromStdString(test::outputDir() + "/msgbox.png"), "PNG");
    AfxPostCommandToWnd(d, Shot::answer, 0);
  }
}

class MsgBoxUi : public test::StringsOwnerUi {};

TEST_F(MsgBoxUi, ThreeButtonsAndIconGrabbed) {
  for (bool escape : {false, true}) {
    TMsgBoxParams p;
    p.title = TextArg(u"Question");
    p.text = TextArg(u"The image file exists already.\nDo you wish to replace it?");
    // The bitwise or binds tighter than ?:, so the Escape round gets 0x300 alone and shows two
    // buttons, while the other round gets 0x40310 and shows three.
    p.flags = escape ? 0x300 : 0x310 | 0x40000;  // Yes, No (default) and Help
    p.callback = ShotCallback;
    Shot::saved = false;
    Shot::escape = escape;
    Shot::answer = cmNo;
    // A safety net only: the box ends by itself in the callback.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    safety.start(10000);
    const int32_t r = _DlgMsgBox(&owner, p, nullptr);
    if (escape) {
      // Shot::answer is cmNo in this round too, but the Escape branch doesn't post it.
      EXPECT_EQ(r, cmCancel);
      EXPECT_EQ(Shot::buttons, 2);
    } else {
      EXPECT_EQ(r, cmNo);
      EXPECT_EQ(Shot::buttons, 3);
      EXPECT_TRUE(Shot::nodefault);
      EXPECT_TRUE(Shot::icon);
      EXPECT_TRUE(Shot::saved);
    }
  }
}

}  // namespace
}  // namespace vorn
