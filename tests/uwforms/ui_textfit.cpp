// Texts of a shown window against the rectangles they are drawn in.
#include "ui_textfit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <climits>

#include "ui_fixture.h"
#include "uwforms/tdialogs.h"

namespace vorn::test {

namespace {

QWidget* W(TUIObjectCtrl* c) { return c ? reinterpret_cast<QWidget*>(c->uiobj) : nullptr; }

std::string describe(QWidget* w, const QString& text, const QSize& need, const QSize& have) {
  return (QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + text +
          QStringLiteral("\" needs %1x%2, has %3x%4")
              .arg(need.width())
              .arg(need.height())
              .arg(have.width())
              .arg(have.height()))
      .toStdString();
}

bool fits(const QSize& need, const QSize& have) {
  return need.width() <= have.width() && need.height() <= have.height();
}

// The label's text or picture against its contents rectangle.
void lookAtLabel(QLabel* l, std::vector<std::string>& out) {
  const QRect cr = l->contentsRect();
  if (!l->pixmap().isNull()) {
    const QSize need = l->pixmap().deviceIndependentSize().toSize();
    if (!fits(need, cr.size())) out.push_back(describe(l, QStringLiteral("<picture>"), need, cr.size()));
    return;
  }
  const QString text = l->text();
  if (text.isEmpty()) return;
  const QFontMetrics fm(l->font());
  int flags = int(l->alignment()) | Qt::TextExpandTabs;
  if (l->buddy()) flags |= Qt::TextShowMnemonic;
  QSize need;
  if (l->wordWrap())
    need = fm.boundingRect(QRect(0, 0, cr.width(), INT_MAX), flags | Qt::TextWordWrap, text).size();
  else
    need = fm.size(flags, text);
  if (!fits(need, cr.size())) out.push_back(describe(l, text, need, cr.size()));
}

// The button's caption against the part of the button the style draws it in.
void lookAtButton(QAbstractButton* b, std::vector<std::string>& out) {
  const QString text = b->text();
  if (text.isEmpty()) return;
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = text;
  QStyle::SubElement part = QStyle::SE_PushButtonContents;
  if (auto* p = qobject_cast<QPushButton*>(b)) {
    if (p->autoDefault() || p->isDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (p->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
  } else if (qobject_cast<QCheckBox*>(b)) {
    part = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QRadioButton*>(b)) {
    part = QStyle::SE_RadioButtonContents;
  } else {
    return;
  }
  const QRect area = b->style()->subElementRect(part, &opt, b);
  const QSize need = QFontMetrics(b->font()).size(Qt::TextShowMnemonic, text);
  if (!fits(need, area.size())) out.push_back(describe(b, text, need, area.size()));
}

}  // namespace

std::vector<std::string> ClippedTexts(TUIObjectCtrl* window) {
  std::vector<std::string> out;
  QWidget* form = W(window);
  if (!form) return {"no window"};
  const auto children = form->findChildren<QWidget*>();
  for (QWidget* w : children) {
    if (!w->isVisibleTo(form)) continue;
    auto* l = qobject_cast<QLabel*>(w);
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!l && !b) continue;
    if (l) lookAtLabel(l, out);
    if (b) lookAtButton(b, out);
    const QRect g = w->geometry();
    if (QWidget* p = w->parentWidget(); p && !p->rect().contains(g))
      out.push_back(describe(w, l ? l->text() : b->text(), QSize(g.right() + 1, g.bottom() + 1),
                             p->size()) +
                    " (past its parent)");
  }
  return out;
}

bool SaveShot(TUIObjectCtrl* window, const std::string& name) {
  QWidget* form = W(window);
  if (!form) return false;
  const QImage shot = form->grab().toImage();
  return !shot.isNull() && shot.save(QString::fromStdString(outputDir() + "/" + name + ".png"), "PNG");
}

int32_t ShowAndLook(TUIEventTarget* owner, TDialog* dialog, void* record,
                    const std::function<void(TDialog*)>& look, int32_t result) {
  if (!dialog || !dialog->CreateModal(owner, record, false)) return 0;
  pumpUntil([&] { return dialog->UIVisible(); }, 3000);
  pumpFor(30);
  look(dialog);
  dialog->EndModal(result);
  dialog->DestroyModal();
  return result;
}

}  // namespace vorn::test
