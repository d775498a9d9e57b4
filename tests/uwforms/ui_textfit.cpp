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
#include <QTableView>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "ui_fixture.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tviews_draw.h"

namespace vorn::test {

namespace {

// Compares the room that texts and pictures need, by font metrics or picture size, with the room
// their widgets really have. ClippedTexts sends labels and buttons of a window through one check
// each, and ClippedCells does the same for the visible rows of a grid; both return one line for
// each misfit. The sizes mean something only after layout, so ShowAndLook shows a dialog, lets
// events run and calls back at the point where such checks belong. The remaining helpers measure,
// resize or picture widgets.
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

// An exact match fits, and one dimension is enough to fail: 80x17 does not fit 80x16.
bool fits(const QSize& need, const QSize& have) {
  return need.width() <= have.width() && need.height() <= have.height();
}

// The label's text or picture against its contents rectangle.
void lookAtLabel(QLabel* l, std::vector<std::string>& out) {
  const QRect cr = l->contentsRect();
  if (!l->pixmap().isNull()) {
    // High density pictures are measured in layout units: 64x64 pixels at ratio 2 need 32x32.
    const QSize need = l->pixmap().deviceIndependentSize().toSize();
    if (!fits(need, cr.size())) out.push_back(describe(l, QStringLiteral("<picture>"), need, cr.size()));
    return;
  }
  const QString text = l->text();
  if (text.isEmpty()) return;
  const QFontMetrics fm(l->font());
  int flags = int(l->alignment()) | Qt::TextExpandTabs;
  // Only a label with a buddy treats & as a mnemonic mark, so "&Name" is measured as "Name" there
  // and with the & elsewhere.
  if (l->buddy()) flags |= Qt::TextShowMnemonic;
  QSize need;
  // Wrapped text gets the label's width and unlimited height, so too much text shows up as height
  // and a single long word as width.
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
    // A style may keep a margin around default and auto-default buttons, which shrinks the
    // contents area, so the option must carry these features.
    if (p->autoDefault() || p->isDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (p->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
  } else if (qobject_cast<QCheckBox*>(b)) {
    part = QStyle::SE_CheckBoxContents;
  } else if (qobject_cast<QRadioButton*>(b)) {
    part = QStyle::SE_RadioButtonContents;
  } else {
    // Other kinds of button are not measured here; ClippedTexts still checks them against their
    // parent.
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
    // Visibility is judged relative to the form, so controls on a hidden page are skipped.
    if (!w->isVisibleTo(form)) continue;
    auto* l = qobject_cast<QLabel*>(w);
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!l && !b) continue;
    if (l) lookAtLabel(l, out);
    if (b) lookAtButton(b, out);
    const QRect g = w->geometry();
    // right() is left + width - 1, hence the + 1: a child at 90 that is 30 wide needs a parent 120
    // wide.
    if (QWidget* p = w->parentWidget(); p && !p->rect().contains(g))
      out.push_back(describe(w, l ? l->text() : b->text(), QSize(g.right() + 1, g.bottom() + 1),
                             p->size()) +
                    " (past its parent)");
  }
  return out;
}

std::vector<std::string> ClippedCells(TListViewer* list) {
  std::vector<std::string> out;
  auto* grid = qobject_cast<QTableView*>(W(list));
  if (!grid) return {};  // a list box: its items are the toolkit's own
  const QFontMetrics fm(grid->font());
  const int ncols = int(list->columns.size()), rowh = list->RowHeight();
  auto text = [&](int row, int col) {
    char16_t buf[256];
    const int32_t n = list->GetSZText(row, col, buf, 255);
    // The clamp turns a negative count into an empty text and keeps the length within the buffer.
    return QString::fromUtf16(buf, qsizetype(std::clamp(n, 0, 255)));
  };
  // rowAt gives -1 for an empty list, which ends the loop at once. A row that is partly visible at
  // the bottom is still checked.
  for (int row = grid->rowAt(0); row >= 0 && row < grid->model()->rowCount(); ++row) {
    if (grid->rowViewportPosition(row) >= grid->viewport()->height()) break;
    for (int col = 0; col < ncols; ++col) {
      const QString t = text(row, col);
      if (t.isEmpty()) continue;
      // The cell's room as the list draws it: 1 pixel in on each side, 2 more on the right
      // of a right-aligned text.
      int room = grid->columnWidth(col) - 2 - (list->columns[size_t(col)].right ? 2 : 0);
      if (col == 0) {
        // Text of the first column may run on over empty columns up to the first filled one:
        // widths 100, 50 and 60 with only the second empty give 98 + 50 = 148.
        for (int c = 1; c < ncols && text(row, c).isEmpty(); ++c) room += grid->columnWidth(c);
        TLVItem it;
        it.mask = LVIF_INDENT;
        it.item = row;
        list->GetLVItem(it);
        // One indent step is as wide as a row is high: indent 2 with rows of 18 takes 36.
        room -= it.indent * rowh;
        // Each image list takes its width and a gap: with a height of 16, a row of 18 gives a gap
        // of 2 and a row of 24 gives (24 - 16) / 2 = 4.
        for (const TCustomImageList* l : list->imagelists)
          if (l) room -= l->width + (rowh - l->height < 5 ? 2 : (rowh - l->height) / 2);
      }
      const int need = fm.horizontalAdvance(t);
      if (need > room)
        out.push_back(QStringLiteral("row %1 column %2 \"%3\" needs %4, has %5")
                          .arg(row)
                          .arg(col)
                          .arg(t)
                          .arg(need)
                          .arg(room)
                          .toStdString());
    }
    if (row + 1 >= grid->model()->rowCount()) break;
  }
  return out;
}

ControlBox BoxOf(HostObject* control) {
  auto* w = reinterpret_cast<QWidget*>(control);
  if (!w) return {};
  const QRect g = w->geometry();
  return {g.left(), g.top(), g.width(), g.height()};
}

void ResizeBy(HostObject* window, int width, int height) {
  if (auto* w = reinterpret_cast<QWidget*>(window)) w->resize(w->width() + width, w->height() + height);
}

// -1 means there is no grid or no visible balloon, while 0 means a visible balloon that covers no
// row.
int RowsCoveredBy(TListViewer* list, HostObject* balloon) {
  auto* grid = qobject_cast<QTableView*>(W(list));
  auto* b = reinterpret_cast<QWidget*>(balloon);
  if (!grid || !b || !b->isVisible()) return -1;
  // Rows and balloon are compared in screen coordinates, because they need not share a parent.
  // Each row counts over the full viewport width, not just its first cell.
  const QRect area(b->mapToGlobal(QPoint(0, 0)), b->size());
  QWidget* vp = grid->viewport();
  int n = 0;
  for (int r = 0; r < grid->model()->rowCount(); r++) {
    const QRect vr = grid->visualRect(grid->model()->index(r, 0));
    if (!vr.isValid() || vr.top() >= vp->height()) continue;
    if (QRect(vp->mapToGlobal(QPoint(0, vr.top())), QSize(vp->width(), vr.height())).intersects(area))
      n++;
  }
  return n;
}

bool SaveShot(TUIObjectCtrl* window, const std::string& name) {
  QWidget* form = W(window);
  if (!form) return false;
  // grab() renders the widget itself, so windows lying over it do not appear in the picture.
  const QImage shot = form->grab().toImage();
  return !shot.isNull() && shot.save(QString::fromStdString(outputDir() + "/" + name + ".png"), "PNG");
}

int32_t ShowAndLook(TUIEventTarget* owner, TDialog* dialog, void* record,
                    const std::function<void(TDialog*)>& look, int32_t result) {
  // If the dialog cannot be created, look is never called and the answer is 0, so a caller should
  // pass a nonzero result to tell the two apart.
  if (!dialog || !dialog->CreateModal(owner, record, false)) return 0;
  pumpUntil([&] { return dialog->UIVisible(); }, 3000);
  // The extra 30 ms let layout and paint events that follow the showing run before look measures.
  pumpFor(30);
  look(dialog);
  dialog->EndModal(result);
  dialog->DestroyModal();
  return result;
}

}  // namespace vorn::test
