// The input controls on real widgets: lengths, notifications and hex typing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

#include <memory>

#include "uwforms/inputs.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Runs the input controls on real Qt widgets, reached by casting a control's uiobj. Controls are
// added to the fixture's form, which counts the commands they send. Key events and direct widget
// calls play the user, while SetData and setint32 play the program, and the counts show that
// program changes stay silent.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

class InputsUi : public test::ViewsUi {
 protected:
  // Sends one key press per character, carrying only its text. sendEvent returns after the widget
  // has handled the event, so length limits and hex rewriting apply between characters as in real
  // typing.
  static void type(QWidget* w, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(w, &press);
    }
  }
};

TEST_F(InputsUi, LineLengthsPasswordAndChangeNotices) {
  auto* two = add(std::make_unique<TInputInt>(&form, TRect{10, 10, 100, 28}, 2, 0, u"%h", 0, 0));
  auto* edit = static_cast<QLineEdit*>(W(two->uiobj));
  EXPECT_EQ(edit->maxLength(), 5);
  type(edit, QStringLiteral("1234567"));
  EXPECT_EQ(edit->text(), QStringLiteral("12345"));
  // Only a lower bound, so the test does not depend on how many notices the typing causes.
  EXPECT_GE(form.count(cmTextChanged), 1);
  const int before = form.count(cmTextChanged);
  // Low byte first, so the part holds 16.
  uint8_t part[2] = {0x10, 0x00};
  two->SetData(part);  // the program's own change announces nothing
  EXPECT_EQ(edit->text(), QStringLiteral("16"));
  EXPECT_EQ(form.count(cmTextChanged), before);

  auto* pass = add(std::make_unique<TInputInt>(&form, TRect{10, 40, 100, 58}, 4, 20,
                                               TInputFormat::text(), 0, TInputInt::kPassword));
  EXPECT_EQ(static_cast<QLineEdit*>(W(pass->uiobj))->echoMode(), QLineEdit::Password);
  pass->turnPass(false, false);
  EXPECT_EQ(static_cast<QLineEdit*>(W(pass->uiobj))->echoMode(), QLineEdit::Normal);
}

TEST_F(InputsUi, EditedComboTextSendsTextChangedNotChosen) {
  auto* c = add(std::make_unique<TComboBoxCtrl>(&form, TRect{10, 10, 200, 28},
                                                TListStr::text(u"alpha\tbeta"), nullptr, 0, 4, 0,
                                                u"%l"));
  auto* combo = static_cast<QComboBox*>(W(c->uiobj));
  ASSERT_EQ(combo->count(), 2);
  combo->setCurrentIndex(1);
  EXPECT_EQ(c->GetCurSel(), 1);
  EXPECT_GE(form.count(cmComboChosen), 1);
  EXPECT_EQ(form.count(cmTextChanged), 0);
  // Remembered so that the edit below can be shown to add no further choice notice.
  const int chosen = form.count(cmComboChosen);
  // This text matches no item, so the selection is dropped and the change is reported as text.
  combo->setEditText(QStringLiteral("gamma"));
  EXPECT_EQ(c->GetCurSel(), -1);
  EXPECT_EQ(form.count(cmComboChosen), chosen);
  EXPECT_GE(form.count(cmTextChanged), 1);

  auto* l = add(std::make_unique<TListBoxCtrl>(&form, TRect{10, 40, 200, 140},
                                               TListStr::text(u"one\ttwo\tthree"), 0, false));
  auto* list = static_cast<QListWidget*>(W(l->uiobj));
  ASSERT_EQ(list->count(), 3);
  list->setCurrentRow(2);
  EXPECT_EQ(form.count(cmSelChanged), 1);
  EXPECT_EQ(l->getint32(), 2);
  // The row moves, but the count checked below stays at 1 because the program made the change.
  l->setint32(0);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(form.count(cmSelChanged), 1);
}

TEST_F(InputsUi, HexTypingKeepsTheShownForm) {
  auto* h = add(std::make_unique<TInputHexStr>(&form, TRect{10, 10, 300, 28}, 3));
  auto* edit = static_cast<QLineEdit*>(W(h->uiobj));
  // The z is dropped, the digits pair up as they arrive, and d4 exceeds the 3-byte maximum.
  type(edit, QStringLiteral("a1z b2c3d4"));
  EXPECT_EQ(edit->text(), QStringLiteral("A1 B2 C3"));
  // Each key is inserted at the cursor, so it must stay behind the blanks that rewriting adds or
  // later digits would land in the wrong place.
  EXPECT_EQ(edit->cursorPosition(), edit->text().size());
}

}  // namespace
}  // namespace vorn
