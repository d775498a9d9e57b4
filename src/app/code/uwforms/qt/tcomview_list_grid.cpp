// The list viewer on Qt widgets: a virtual grid (a table view over a model whose row count is
// the viewer's range and whose cells come from the viewer's operations, painted by a delegate
// through OnDrawCell) or a list box.
//
// The grid never asks for every row: rows have one fixed height (the vertical header's
// default section size, resize mode Fixed), so the view computes positions arithmetically
// and paints only the rows on screen.
#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>

#include "uwforms/qt/qthost.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {

using host::W;

namespace {

uint8_t ShiftOf(Qt::KeyboardModifiers m) {
  return ShiftStateOf(m & Qt::ShiftModifier, m & Qt::ControlModifier, m & Qt::AltModifier);
}

// The grid's model: rows are the viewer's range, columns its columns; nothing is stored.
class GridModel : public QAbstractTableModel {
 public:
  explicit GridModel(TListViewer* v) : v_(v) {}
  int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : rows; }
  int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : cols; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    QVariant r;
    host::Guard([&] { r = host::ToQString(v_->UIOnGetValue(index.row(), index.column()).c_str()); });
    return r;
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::EditRole) return false;
    host::Guard([&] { v_->UIOnSetValue(index.row(), host::FromQString(value.toString())); });
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (v_->editablecells) f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0 || section >= int(v_->columns.size())) return {};
    const auto& c = v_->columns[size_t(section)];
    if (role == Qt::DisplayRole) return host::ToQString(c.caption.c_str());
    if (role == Qt::TextAlignmentRole)
      return int((c.right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
  }
  // Changes the counts with the notifications the view needs (rows at or past the new end are
  // removed, new ones appended).
  void setRows(int n) {
    if (n > rows) {
      beginInsertRows(QModelIndex(), rows, n - 1);
      rows = n;
      endInsertRows();
    } else if (n < rows) {
      beginRemoveRows(QModelIndex(), n, rows - 1);
      rows = n;
      endRemoveRows();
    }
  }
  void setCols(int n) {
    if (n > cols) {
      beginInsertColumns(QModelIndex(), cols, n - 1);
      cols = n;
      endInsertColumns();
    } else if (n < cols) {
      beginRemoveColumns(QModelIndex(), n, cols - 1);
      cols = n;
      endRemoveColumns();
    }
  }
  // The counts the view last saw.
  int rows = 0, cols = 0;

 private:
  TListViewer* v_;
};

// Paints each cell through the viewer.
class CellDelegate : public QStyledItemDelegate {
 public:
  explicit CellDelegate(TListViewer* v, QObject* parent) : QStyledItemDelegate(parent), v_(v) {}
  void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override {
    host::Guard([&] {
      const QRect r = opt.rect;
      TRectF rect{float(r.left()), float(r.top()), float(r.left() + r.width()),
                  float(r.top() + r.height())};
      p->save();
      v_->UIOnDrawColumnCell(host::C(p), rect, index.row(), index.column());
      p->restore();
    });
  }

 private:
  TListViewer* v_;
};

}  // namespace

// The grid subclass: routes presses on a row's glyph or state image to the viewer without
// letting the grid move its selection; the right button opens the context menu on release.
class TUIGridView : public QTableView {
 public:
  explicit TUIGridView(TListViewer* v) : v_(v) {}

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      e->accept();
      return;
    }
    bool go = true;
    if (e->button() == Qt::LeftButton) {
      const QPoint pos = e->position().toPoint();
      int row = rowAt(pos.y());
      int x0 = pos.x() - columnViewportPosition(0);
      host::Guard([&] { go = v_->UIOnMouseDown(row, x0, ShiftOf(e->modifiers())); });
    }
    if (go) QTableView::mousePressEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::RightButton) {
      const QPoint pos = e->position().toPoint();
      const QPoint c = viewport()->mapTo(this, pos);
      host::Guard([&] { v_->UIOnMouseUp(rowAt(pos.y()), c.x(), c.y()); });
      return;
    }
    QTableView::mouseReleaseEvent(e);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (v_->editablecells) QTableView::mouseDoubleClickEvent(e);
    host::Guard([&] { v_->UIOnDblClick(ShiftOf(e->modifiers())); });
  }
  // Home and End go to the first and the last row (a table's own Home and End stay in the row,
  // which a list of whole rows shows as nothing happening); cells being edited keep them.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    if (!v_->editablecells && (action == MoveHome || action == MoveEnd))
      modifiers |= Qt::ControlModifier;
    return QTableView::moveCursor(action, modifiers);
  }
  void paintEvent(QPaintEvent* e) override {
    ++paintserial;
    QTableView::paintEvent(e);
  }

  // Column 0 of a row may run on over empty neighbours: the painter of column 0 records how
  // far, and those cells are not painted over in the same pass.
  uint64_t paintserial = 0;
  uint64_t runserial = 0;
  int runrow = -1, runend = 0;

 private:
  TListViewer* v_;
};

struct TListViewerHost {
  TUIGridView* grid = nullptr;
  GridModel* model = nullptr;
  QListWidget* listbox = nullptr;
};

namespace {

QColor SelectionColour() { return QColor(0xCC, 0xE4, 0xF7); }

}  // namespace

bool TListViewer::CreateUIControl() {
  if (!host::Ready()) return false;
  delete host_;
  host_ = new TListViewerHost;  // owned by the viewer, freed in OnDestroyed
  if (gridmode) {
    auto* g = new TUIGridView(this);  // parented by UICreate; released by DestroyWindow
    auto* m = new GridModel(this);
    m->setParent(g);
    g->setModel(m);
    g->setItemDelegate(new CellDelegate(this, g));
    QHeaderView* vh = g->verticalHeader();
    vh->hide();
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setMinimumSectionSize(1);
    vh->setDefaultSectionSize(rowheight);
    QHeaderView* hh = g->horizontalHeader();
    hh->setVisible(headershown);
    hh->setSectionsClickable(!noheaderclick);
    hh->setSectionsMovable(false);
    hh->setSectionResizeMode(QHeaderView::Interactive);
    hh->setStretchLastSection(false);
    hh->setHighlightSections(false);
    g->setShowGrid(gridlines);
    g->setWordWrap(false);
    g->setCornerButtonEnabled(false);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells paint the selected row themselves; the toolkit's own highlight, laid under each
    // cell, would cover a first cell's text running on over its empty neighbours.
    QPalette pal = g->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      pal.setColor(group, QPalette::Highlight, Qt::transparent);
    g->setPalette(pal);
    g->setTabKeyNavigation(editablecells);
    g->setEditTriggers(editablecells ? QAbstractItemView::AllEditTriggers
                                     : QAbstractItemView::NoEditTriggers);
    g->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    g->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(hh, &QHeaderView::sectionClicked, g,
                     [this](int s) { host::Guard([&] { UIOnHeaderClick(s); }); });
    QObject::connect(hh, &QHeaderView::sectionResized, g, [this](int s, int, int w) {
      host::Guard([&] { UIOnColumnResized(s, w); });
    });
    QObject::connect(g->selectionModel(), &QItemSelectionModel::currentRowChanged, g,
                     [this](const QModelIndex& cur, const QModelIndex&) {
                       host::Guard([&] { UIOnChange(cur.isValid() ? cur.row() : -1); });
                     });
    host_->grid = g;
    host_->model = m;
    uiobj = host::H(g);
  } else {
    auto* lb = new QListWidget;  // parented by UICreate; released by DestroyWindow
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    lb->setUniformItemSizes(true);
    QObject::connect(lb, &QListWidget::currentRowChanged, lb,
                     [this](int row) { host::Guard([&] { UIOnChange(row); }); });
    QObject::connect(lb, &QListWidget::itemClicked, lb, [this, lb](QListWidgetItem* it) {
      host::Guard([&] {
        UIOnListBoxItemClick(lb->row(it), ShiftOf(QApplication::keyboardModifiers()));
      });
    });
    QObject::connect(lb, &QListWidget::itemDoubleClicked, lb, [this](QListWidgetItem*) {
      host::Guard([&] { UIOnDblClick(ShiftOf(QApplication::keyboardModifiers())); });
    });
    QObject::connect(lb, &QListWidget::itemChanged, lb, [this, lb](QListWidgetItem* it) {
      host::Guard([&] { UIOnChangeCheck(lb->row(it), it->checkState() == Qt::Checked); });
    });
    host_->listbox = lb;
    uiobj = host::H(lb);
  }
  evkeydown = true;
  evkeyup = true;
  // A viewer near the top of a dialog moves up by a quarter line.
  if (indialog && !(layoutrect.Top < 0 && layoutrect.Bottom < 0) && workrect.Top <= uilineheight) {
    workrect.Top += topshift;
    workrect.Bottom += topshift;
  }
  UIApplyInitParams();
  if (host_->grid) {
    UIUpdateColumns();
    UISetRowCount(0);
    headerheight = headershown ? float(host_->grid->horizontalHeader()->sizeHint().height()) : 0;
  } else {
    UISetRowCount(0);
  }
  return true;
}

void TListViewer::OnDestroying() { TView::OnDestroying(); }

void TListViewer::OnDestroyed() {
  delete host_;
  host_ = nullptr;
  TView::OnDestroyed();
  ReleaseImageLists();
}

void TListViewer::OnDestroyingParentCtrl() {
  SaveColumnWidths();
  TView::OnDestroyingParentCtrl();
}

void TListViewer::OnEnableParentCtrl(bool enable) { Enable(enable); }

int32_t TListViewer::OnCommand(int32_t id, intptr_t info) {
  if (id == cmFontChanged) {
    rowheight = RowHeightFor(uilineheight);
    UIApplyRowHeight();
    _OnPaint();
    return 0;
  }
  return TView::OnCommand(id, info);
}

void TListViewer::_OnPaint() {
  if (!host::Ready() || !host_) return;
  if (host_->grid)
    host_->grid->viewport()->update();
  else if (host_->listbox)
    host_->listbox->viewport()->update();
}

void TListViewer::UIApplyRowHeight() {
  if (!host::Ready() || !host_) return;
  if (host_->grid) host_->grid->verticalHeader()->setDefaultSectionSize(rowheight);
  if (host_->listbox)
    for (int i = 0; i < host_->listbox->count(); ++i)
      host_->listbox->item(i)->setSizeHint(QSize(-1, rowheight));
}

namespace {

// Fills a list-box item from the viewer's operations.
void FillListItem(TListViewer* v, QListWidgetItem* it, int32_t row) {
  char16_t buf[256];
  TLVItem li;
  li.mask = LVIF_TEXT | LVIF_STATE;
  li.item = row;
  li.statemask = LVIS_STATEIMAGEMASK;
  li.text = buf;
  li.textlen = 256;
  buf[0] = 0;
  v->GetLVItem(li);
  ListCellBlanks(buf, 255);
  it->setText(host::ToQString(buf));
  it->setSizeHint(QSize(-1, v->rowheight));
  if (v->checkboxes) {
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    uint32_t s = (li.state & LVIS_STATEIMAGEMASK) >> 12;
    it->setCheckState(s == 2 ? Qt::Checked : Qt::Unchecked);
  }
}

}  // namespace

void TListViewer::UISetRowCount(int32_t old) {
  if (!host::Ready() || !host_) return;
  if (GridModel* m = host_->model) {
    (void)old;
    m->setRows(range);
    host_->grid->viewport()->update();
  } else if (QListWidget* lb = host_->listbox) {
    ++itemstatebusy;
    lb->setUpdatesEnabled(false);
    if (range == 0) lb->clear();
    while (lb->count() > range) delete lb->takeItem(lb->count() - 1);
    for (int32_t i = lb->count(); i < range; ++i) {
      auto* it = new QListWidgetItem;  // owned by the list box once added
      FillListItem(this, it, i);
      lb->addItem(it);
    }
    lb->setUpdatesEnabled(true);
    --itemstatebusy;
  }
}

void TListViewer::UISelectRow(int32_t row) {
  if (!host::Ready() || !host_) return;
  if (TUIGridView* g = host_->grid) {
    QItemSelectionModel* sm = g->selectionModel();
    if (row < 0) {
      sm->clearSelection();
      sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else {
      QModelIndex ix = host_->model->index(row, 0);
      sm->setCurrentIndex(ix, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      g->scrollTo(ix);
    }
    g->viewport()->update();
  } else if (QListWidget* lb = host_->listbox) {
    lb->setCurrentRow(row);
  }
}

int32_t TListViewer::UIListBoxSelected() const {
  if (!host::Ready() || !host_ || !host_->listbox) return -1;
  return host_->listbox->currentRow();
}

void TListViewer::UIListBoxInsert(int32_t index) {
  if (!host::Ready() || !host_ || !host_->listbox) return;
  ++itemstatebusy;
  auto* it = new QListWidgetItem;  // owned by the list box once inserted
  host_->listbox->insertItem(index, it);
  FillListItem(this, it, index);
  --itemstatebusy;
}

void TListViewer::UIListBoxDelete(int32_t index) {
  if (!host::Ready() || !host_ || !host_->listbox) return;
  delete host_->listbox->takeItem(index);
}

void TListViewer::UIListBoxSetCheck(int32_t index, bool ticked) {
  if (!host::Ready() || !host_ || !host_->listbox) return;
  if (QListWidgetItem* it = host_->listbox->item(index))
    it->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void TListViewer::UIUpdateColumns() {
  if (!host::Ready() || !host_ || !host_->model) return;
  GridModel* m = host_->model;
  int n = int(columns.size());
  m->setCols(n);
  QHeaderView* hh = host_->grid->horizontalHeader();
  // A single column without a header is the list's whole width, also when the list grows.
  hh->setStretchLastSection(n == 1 && !headershown);
  for (int i = 0; i < n; ++i)
    if (!hh->stretchLastSection() && hh->sectionSize(i) != columns[size_t(i)].width)
      hh->resizeSection(i, columns[size_t(i)].width);
  if (n > 0) emit m->headerDataChanged(Qt::Horizontal, 0, n - 1);
}

void TListViewer::UIRepaintRows(int32_t first, int32_t count) {
  if (!host::Ready() || !host_) return;
  if (TUIGridView* g = host_->grid) {
    QWidget* vp = g->viewport();
    int64_t top = g->rowViewportPosition(first);
    int64_t bottom = top + int64_t(count) * rowheight;
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, vp->height());
    if (bottom > top) vp->update(0, int(top), vp->width(), int(bottom - top));
  } else if (QListWidget* lb = host_->listbox) {
    lb->viewport()->update();
  }
}

void TListViewer::UpdateItems(int32_t first, int32_t count) {
  if (first < 0 || count <= 0 || first >= range) return;
  count = std::min(count, range - first);
  if (host::Ready() && host_ && host_->listbox) {
    ++itemstatebusy;
    for (int32_t i = first; i < first + count; ++i)
      if (QListWidgetItem* it = host_->listbox->item(i)) FillListItem(this, it, i);
    --itemstatebusy;
    return;
  }
  RedrawItems(first, count);
}

TRectF TListViewer::getItemsRect() const {
  if (!host::Ready() || !host_) return {};
  QWidget* vp = host_->grid ? host_->grid->viewport() : host_->listbox->viewport();
  QRect g = vp->geometry();
  return TRectF{float(g.left()), float(g.top()), float(g.left() + g.width()),
                float(g.top() + g.height())};
}

TRectF TListViewer::getItemRect(int32_t item) const {
  if (!host::Ready() || !host_ || item < 0 || item >= range) return {};
  if (TUIGridView* g = host_->grid) {
    QWidget* vp = g->viewport();
    int y = g->rowViewportPosition(item);
    QPoint o = vp->pos();
    return TRectF{float(o.x()), float(o.y() + y), float(o.x() + vp->width()),
                  float(o.y() + y + rowheight)};
  }
  QListWidget* lb = host_->listbox;
  QRect r = lb->visualItemRect(lb->item(item));
  QPoint o = lb->viewport()->pos();
  return TRectF{float(o.x() + r.left()), float(o.y() + r.top()),
                float(o.x() + r.left() + r.width()), float(o.y() + r.top() + r.height())};
}

TPointF TListViewer::GetItemPos(int32_t item) const {
  TRectF r = getItemRect(item);
  TRectF all = getItemsRect();
  if (r.Height() <= 0 || r.Bottom <= all.Top || r.Top >= all.Bottom) return TPointF{-1, -1};
  return TPointF{r.Left, r.Top};
}

void TListViewer::UIOnDrawColumnCell(HostCanvas canvas, TRectF rect, int32_t row, int32_t column) {
  if (!host::Ready() || !host_ || !host_->grid || row < 0 || row >= range) return;
  TUIGridView* g = host_->grid;
  QPainter* p = host::P(canvas);
  const int ncols = int(columns.size());
  if (column > 0 && g->runserial == g->paintserial && g->runrow == row && column <= g->runend)
    return;  // covered by column 0's text
  if (column > 0 && column < ncols && (g->runserial != g->paintserial || g->runrow != row)) {
    // A pass that paints this cell without column 0 (a hover, an uncovered strip): when column
    // 0's text runs on over it, that text is drawn again inside this cell only, so that a long
    // text is not cut at its own column's edge.
    bool runs = true;
    for (int c = 1; c <= column && runs; ++c) {
      char16_t buf[16];
      buf[0] = 0;
      runs = !(GetSZText(row, c, buf, 15) > 0 && buf[0]);
    }
    if (runs) {
      const float x0 = float(g->columnViewportPosition(0));
      const TRectF first{x0, rect.Top, x0 + float(g->columnWidth(0)), rect.Bottom};
      const uint64_t serial = g->runserial;
      const int runrow = g->runrow, runend = g->runend;
      g->runserial = 0;  // not a run of this pass: column 0 sets its own below
      p->save();
      p->setClipRect(QRectF(rect.Left, rect.Top, rect.Width(), rect.Height()), Qt::IntersectClip);
      UIOnDrawColumnCell(canvas, first, row, 0);
      p->restore();
      g->runserial = serial;
      g->runrow = runrow;
      g->runend = runend;
      return;
    }
  }
  if (column == 0) {
    int end = 0;
    for (int c = 1; c < ncols; ++c) {
      char16_t buf[16];
      buf[0] = 0;
      if (GetSZText(row, c, buf, 15) > 0 && buf[0]) break;
      rect.Right += float(g->columnWidth(c));
      end = c;
    }
    g->runserial = g->paintserial;
    g->runrow = row;
    g->runend = end;
  }
  if (g->selectionModel()->isRowSelected(row, QModelIndex()))
    p->fillRect(QRectF(rect.Left, rect.Top, rect.Width(), rect.Height()), SelectionColour());
  p->setPen(QColor(0, 0, 0));
  rect.Left += 1;
  rect.Right -= 1;
  rect.Top += 1;
  rect.Bottom -= 1;
  const bool right = column < ncols && columns[size_t(column)].right;
  OnDrawCell(canvas, rect, row, column, 0, 0, false, right);
}

}  // namespace vorn
