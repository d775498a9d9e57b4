// The input controls on Qt widgets.
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QWidget>

#include "uwforms/inputs.h"
#include "uwforms/qt/viewhost.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

using host::H;
using host::W;

namespace {
// The cast is unchecked, so h must be the handle of a QComboBox, and callers test it for null
// before using the result.
QComboBox* Combo(HostObj h) { return static_cast<QComboBox*>(W(h)); }
}  // namespace

// ---- Combo box ----

bool TComboBoxCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* combo = new QComboBox(parentw);  // owned by parentw
  combo->setEditable(editable);
  // lineEdit() is null while the box is not editable, so this has to follow setEditable.
  if (editable) combo->lineEdit()->setMaxLength(maxlen);
  // Without NoInsert, Return in the edit line would add the typed text as an item, and the rows
  // would no longer match count.
  combo->setInsertPolicy(QComboBox::NoInsert);
  uiobj = H(combo);
  // fill() reads uiobj, so the handle is stored first. The signals are connected further down, so
  // the initial fill and selection are not reported as changes.
  ++busy;
  fill();
  combo->setCurrentIndex(count > 0 ? 0 : -1);
  // This comes after setCurrentIndex, which would otherwise replace the stored text with that of
  // the first item.
  if (editable && !text_.empty()) combo->setEditText(host::ToQString(text_.c_str()));
  --busy;
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                   [this](int) { host::Guard([this] { UIOnChange(); }); });
  // In an editable box, picking an item can change both the index and the edit text, so UIOnChange
  // may run twice for one pick.
  if (editable)
    QObject::connect(combo, &QComboBox::editTextChanged, combo,
                     [this](const QString&) { host::Guard([this] { UIOnChange(); }); });
  // A closed combo box shows its text whole: a line of dialog units smaller than the font's
  // box grows, evenly up and down.
  const int32_t need = combo->fontMetrics().height() + 6, have = workrect.Bottom - workrect.Top;
  // With have 15 and need 20, Top moves up by 5 / 2 = 2 and Bottom ends 3 lower. A rectangle
  // without height is left alone.
  if (have > 0 && have < need) {
    workrect.Top -= (need - have) / 2;
    workrect.Bottom = workrect.Top + need;
  }
  UIApplyInitParams();
  return true;
}

// Rebuilds the rows from GetListStr without raising busy itself. clear() drops the selection and
// any edit text, so the caller has to set them again, as CreateUIControl does.
void TComboBoxCtrl::fill() {
  if (!host::Ready() || !uiobj) return;
  QComboBox* c = Combo(uiobj);
  c->clear();
  for (int32_t i = 0; i < count; ++i) c->addItem(host::ToQString(GetListStr(i).c_str()));
}

// The widget's text wins while it can be reached; text_ answers before the widget exists or away
// from the UI thread.
std::u16string TComboBoxCtrl::shownText() const {
  if (host::Ready() && uiobj) return host::FromQString(Combo(uiobj)->currentText());
  return text_;
}

// text_ is stored first, so a text set before the widget exists is picked up by CreateUIControl. A
// box that is not editable keeps showing its current item.
void TComboBoxCtrl::showText(const std::u16string& text) {
  text_ = text;
  if (!host::Ready() || !uiobj) return;
  QComboBox* c = Combo(uiobj);
  if (c->isEditable()) c->setEditText(host::ToQString(text.c_str()));
}

int32_t TComboBoxCtrl::selected() const {
  if (host::Ready() && uiobj) return Combo(uiobj)->currentIndex();
  return sel_;
}

void TComboBoxCtrl::select(int32_t index) {
  // An index outside the list becomes -1: with count 3, index 2 is kept and 3 is not. text_ keeps
  // its old value in that case.
  sel_ = index >= 0 && index < count ? index : -1;
  if (sel_ >= 0) text_ = GetListStr(sel_);
  if (!host::Ready() || !uiobj) return;
  Combo(uiobj)->setCurrentIndex(sel_);
  // If the index was already -1, setCurrentIndex changes nothing and typed text would stay, so the
  // edit line is cleared explicitly.
  if (sel_ < 0 && Combo(uiobj)->isEditable()) Combo(uiobj)->setEditText(QString());
}

// ---- List box ----

bool TListBoxCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* list = new QListWidget(parentw);  // owned by parentw
  // Uniform sizes let the view measure one row for all, which holds because SetList gives each row
  // the same height.
  list->setUniformItemSizes(true);
  uiobj = H(list);
  // Loads a list that was set before the widget existed. It runs before the signals are connected,
  // so nothing is reported.
  SetList(items, count);
  QObject::connect(list, &QListWidget::currentRowChanged, list, [this](int row) {
    host::Guard([this, row] {
      // sel_ follows the widget even while busy is up; only the command to the parent is held
      // back.
      sel_ = row;
      if (!busy && ViewEnabled()) SendCommandToParent(cmSelChanged, 0);
    });
  });
  QObject::connect(list, &QListWidget::itemDoubleClicked, list,
                   [this](QListWidgetItem*) { host::Guard([this] { OnLButtonDblClk(); }); });
  UIApplyInitParams();
  return true;
}

// Replaces the list and clears the selection, with or without a widget. A negative n counts as an
// empty list.
void TListBoxCtrl::SetList(TListStr it, int32_t n) {
  items = it;
  count = std::max(0, n);
  sel_ = -1;
  if (!host::Ready() || !uiobj) return;
  auto* list = static_cast<QListWidget*>(W(uiobj));
  ++busy;
  list->clear();
  for (int32_t i = 0; i < count; ++i) {
    // Passing list to the constructor appends the row. The text is read here once, so later
    // changes in the source need another SetList.
    auto* row = new QListWidgetItem(host::ToQString(item(i).c_str()), list);  // owned by list
    row->setSizeHint(QSize(0, uilineheight));  // fixed item height from the dialog line
  }
  --busy;
}

// part holds an int32_t row index; one outside the list clears the selection. busy keeps the
// change from being sent to the parent as a user's choice.
void TListBoxCtrl::SetData(const void* part) {
  const int32_t i = ReadPart<int32_t>(part);
  sel_ = i >= 0 && i < count ? i : -1;
  if (!host::Ready() || !uiobj) return;
  ++busy;
  static_cast<QListWidget*>(W(uiobj))->setCurrentRow(sel_);
  --busy;
}

// Writes the row index as an int32_t, -1 when no row is selected.
void TListBoxCtrl::GetData(void* part) {
  int32_t i = sel_;
  if (host::Ready() && uiobj) i = static_cast<QListWidget*>(W(uiobj))->currentRow();
  WritePart<int32_t>(part, i);
}

// ---- Typed input line ----

bool TInputInt::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  const int32_t Hh = uilineheight;
  TRect& r = workrect;
  // kMultiLine picks the widget class here, and ShownText and showText cast by the same flag, so
  // it must not change once the widget exists.
  if (flags & kMultiLine) {
    auto* memo = new QPlainTextEdit(parentw);  // owned by parentw
    memo->setReadOnly(readonly);
    if (!readonly)
      QObject::connect(memo, &QPlainTextEdit::textChanged, memo,
                       [this] { host::Guard([this] { UIOnChange(); }); });
    uiobj = H(memo);
    // Only the top edge moves, so the memo grows upward by a quarter line.
    r.Top -= Hh / 4;
  } else {
    auto* edit = new QLineEdit(parentw);  // owned by parentw
    edit->setMaxLength(VidMaxLen());
    edit->setReadOnly(readonly);
    if (readonly) {
      // The flat look: a background with a grey frame.
      edit->setFrame(false);
      edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid rgb(160,160,160); }"));
    } else {
      edit->setEchoMode((flags & kPassword) ? QLineEdit::Password : QLineEdit::Normal);
      QObject::connect(edit, &QLineEdit::textChanged, edit,
                       [this](const QString&) { host::Guard([this] { UIOnChange(); }); });
    }
    uiobj = H(edit);
    // With Hh 16, a field 32 high loses 12 at the bottom and gains 4 at the top, leaving 24, one
    // and a half lines. Other heights grow by 16 / 12 = 1 on both sides.
    if (r.Bottom - r.Top == 2 * Hh) {
      r.Top -= Hh / 4;
      r.Bottom -= 3 * Hh / 4;
    } else {
      r.Top -= Hh / 12;
      r.Bottom += Hh / 12;
    }
  }
  // The change signals are already connected, so busy is up while the stored text is shown. It is
  // a counter, so the raise inside showText nests.
  ++busy;
  showText(text_);
  --busy;
  UIApplyInitParams();
  return true;
}

std::u16string TInputInt::ShownText() const {
  if (host::Ready() && uiobj) {
    if (flags & kMultiLine) return host::FromQString(static_cast<QPlainTextEdit*>(W(uiobj))->toPlainText());
    return host::FromQString(static_cast<QLineEdit*>(W(uiobj))->text());
  }
  return text_;
}

void TInputInt::showText(const std::u16string& text) {
  text_ = text;
  if (!host::Ready() || !uiobj) return;
  ++busy;
  if (flags & kMultiLine)
    static_cast<QPlainTextEdit*>(W(uiobj))->setPlainText(host::ToQString(text.c_str()));
  else
    static_cast<QLineEdit*>(W(uiobj))->setText(host::ToQString(text.c_str()));
  --busy;
}

bool TInputInt::GetUIText(void* buffer, int capacity, bool wide) {
  return UISTR_TO_TSTR(ShownText(), buffer, wide, capacity);
}

// A null text empties the field.
bool TInputInt::SetUIText(const char16_t* text, bool) {
  showText(text ? text : u"");
  return true;
}

// Does nothing for a memo, a read-only field or before the widget exists, so kPassword changes
// only together with the echo mode.
void TInputInt::turnPass(bool on, bool focus) {
  if (!host::Ready() || !uiobj || (flags & kMultiLine) || readonly) return;
  flags = on ? (flags | kPassword) : (flags & ~uint32_t(kPassword));
  auto* edit = static_cast<QLineEdit*>(W(uiobj));
  edit->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  if (focus) edit->setFocus(Qt::OtherFocusReason);
}

// ---- Hex byte input ----

bool TInputHexStr::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* edit = new QLineEdit(parentw);  // owned by parentw
  // Three characters for each byte and one to spare: 16 bytes allow 49.
  edit->setMaxLength(maxbytes * 3 + 1);
  uiobj = H(edit);
  ++busy;
  edit->setText(host::ToQString(text_.c_str()));
  --busy;
  // textEdited is emitted for the user's edits and not for setText, so the rewrite in OnUpdate
  // does not trigger itself.
  QObject::connect(edit, &QLineEdit::textEdited, edit,
                   [this](const QString&) { host::Guard([this] { OnUpdate(); }); });
  workrect.Top -= uilineheight / 12;
  workrect.Bottom += uilineheight / 12;
  UIApplyInitParams();
  return true;
}

std::u16string TInputHexStr::ShownText() const {
  if (host::Ready() && uiobj) return host::FromQString(static_cast<QLineEdit*>(W(uiobj))->text());
  return text_;
}

void TInputHexStr::showText(const std::u16string& text, int32_t caret) {
  text_ = text;
  if (!host::Ready() || !uiobj) return;
  auto* edit = static_cast<QLineEdit*>(W(uiobj));
  ++busy;
  edit->setText(host::ToQString(text.c_str()));
  // setText moves the cursor to the end, so the caret is placed afterwards.
  edit->setCursorPosition(caret);
  --busy;
}

// Passes the typed text and caret through HexRewrite and shows the result with the caret it
// returns. The parent is told even when the rewrite took the edit back.
void TInputHexStr::OnUpdate() {
  if (busy) return;
  int32_t caret = int32_t(ShownText().size());
  if (host::Ready() && uiobj) caret = static_cast<QLineEdit*>(W(uiobj))->cursorPosition();
  int32_t newcaret = 0;
  std::u16string t = HexRewrite(ShownText(), maxbytes, caret, newcaret);
  // An unchanged text is not set again, because setText would drop the undo history.
  if (t != ShownText()) showText(t, newcaret);
  if (ViewEnabled()) SendCommandToParent(cmTextChanged, 0);
}

}  // namespace vorn
