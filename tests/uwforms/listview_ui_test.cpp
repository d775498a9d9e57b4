// The list and tree viewers on real widgets: a huge virtual list asks only for the rows on
// screen, glyph and check-box clicks, header clicks, the list box, and pictures of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QWidget>

#include <memory>
#include <set>
#include <string>

#include "ui_fixture.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tcomview_tree.h"
#include "uwforms/tviews_draw.h"

namespace vorn {
namespace {

QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// A strip of 16-pixel images drawn here: 1 unticked box, 2 ticked box, 7 plus, 8 minus; or
// (icons) coloured squares.
std::unique_ptr<TPicture> Strip(bool icons) {
  const int n = icons ? 3 : 9;
  QImage img(16 * n, 16, QImage::Format_ARGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  for (int i = 0; i < n; ++i) {
    QRect r(16 * i + 2, 2, 11, 11);
    if (icons) {
      p.fillRect(r, i == 0 ? QColor(220, 180, 40) : i == 1 ? QColor(60, 120, 200) : QColor(80, 160, 80));
      continue;
    }
    if (i == 1 || i == 2 || i == 7 || i == 8) {
      p.fillRect(r, Qt::white);
      p.setPen(Qt::black);
      p.drawRect(r);
    }
    if (i == 2) p.drawLine(r.left() + 2, r.center().y(), r.right() - 2, r.center().y() + 3);
    if (i == 7 || i == 8) p.drawLine(r.left() + 3, r.center().y(), r.right() - 3, r.center().y());
    if (i == 7) p.drawLine(r.center().x(), r.top() + 3, r.center().x(), r.bottom() - 3);
  }
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return TPicture::FromBytes(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
}

class HostForm : public TUIObjectCtrl {
 public:
  HostForm() {
    isform = true;
    embeddedchild = false;
    fregister = true;
  }
  int32_t OnCommand(int32_t id, intptr_t info) override {
    if (id == cmSelChanged || id == cmItemClicked || id == cmItemChanged) commands.push_back(id);
    return TUIObjectCtrl::OnCommand(id, info);
  }
  std::vector<int32_t> commands;
};

// A file-panel-like list: three columns, check boxes, icons.
class FileList : public TListViewer {
 public:
  FileList(TUIObjectCtrl* owner, uint32_t flags)
      : TListViewer(owner, TRect{0, 0, 480, 300}, 0, flags) {}
  int32_t GetSZText(int32_t row, int32_t col, char16_t* buf, int32_t len) override {
    ++calls;
    maxrow = std::max(maxrow, row);
    minrow = std::min(minrow, row);
    std::string s = col == 0   ? (row == 2 ? "tab\there\nand a long name running on" : "file" + std::to_string(row) + ".dat")
                    : col == 1 ? (row == 2 ? "" : std::to_string(int64_t(row) * 512))
                               : (row == 2 ? "" : "2024-01-0" + std::to_string(row % 9 + 1));
    int32_t n = std::min<int32_t>(len, int32_t(s.size()));
    for (int32_t i = 0; i < n; ++i) buf[i] = char16_t(s[size_t(i)]);
    buf[n] = 0;
    return n;
  }
  int32_t GetItemStateIndex(int32_t row) override { return ticked.count(row) ? 2 : 1; }
  int32_t GetItemIcon(int32_t row) override { return row % 3; }
  void OnCheckItem(int32_t row, int32_t) override {
    if (!ticked.erase(row)) ticked.insert(row);
    RedrawItem(row);
  }
  void OnColumnClick(int32_t col) override {
    clicked = col;
    SetSortColumn(col, sortcolumn != col || !down);
    down = sortcolumn == col ? !down : true;
  }
  int calls = 0;
  int32_t maxrow = -1, minrow = 1 << 30;
  int32_t clicked = -1;
  bool down = false;
  std::set<int32_t> ticked;
};

class ListUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<HostForm>();
    ASSERT_TRUE(form->Create());
    W(form->uiobj)->resize(500, 330);
    W(form->uiobj)->show();
  }
  void TearDown() override { form.reset(); }
  void Save(QWidget* w, const char* name) {
    QImage img = w->grab().toImage();
    EXPECT_TRUE(img.save(QString::fromStdString(test::outputDir() + "/" + name)));
  }
  static void Click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), w->mapToGlobal(QPointF(p)), b, b,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent rel(QEvent::MouseButtonRelease, QPointF(p), w->mapToGlobal(QPointF(p)), b,
                    Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &rel);
  }
  std::unique_ptr<HostForm> form;
};

TEST_F(ListUiTest, TenMillionRowsAskOnlyForTheRowsOnScreen) {
  FileList v(form.get(), lvfGrid);
  ASSERT_TRUE(v.Create());
  for (const char16_t* c : {u"Name", u"Size", u"Date"}) {
    LVColumn col;
    col.caption = c;
    col.width = 150;
    v.InsertColumn(col);
  }
  v.SetRange(10000000);
  auto* g = static_cast<QTableView*>(W(v.uiobj));
  g->grab();  // paints the whole control
  const int visible = g->viewport()->height() / v.RowHeight() + 2;
  EXPECT_LT(v.maxrow, visible);
  EXPECT_LE(v.calls, visible * 4);
  v.calls = 0;
  v.minrow = 1 << 30;
  g->scrollToBottom();
  g->grab();  // paints the whole control
  EXPECT_EQ(v.maxrow, 10000000 - 1);
  EXPECT_GE(v.minrow, 10000000 - visible);
  EXPECT_GT(v.calls, 0);
  EXPECT_LE(v.calls, visible * 4);
  v.SetFocus(9999999, true);
  EXPECT_EQ(g->currentIndex().row(), 9999999);
  v.SetRange(0);
  EXPECT_EQ(g->model()->rowCount(), 0);
}

TEST_F(ListUiTest, ColumnsArrowCheckBoxesAndIcons) {
  FileList v(form.get(), lvfGrid | lvfCheckBoxes);
  ASSERT_TRUE(v.Create());
  auto states = Strip(false);
  auto icons = Strip(true);
  v._SetImageList(states.get(), kSlotState);
  v._SetImageList(icons.get(), kSlotIcons);
  for (const char16_t* c : {u"Name", u"Size", u"Date"}) {
    LVColumn col;
    col.caption = c;
    col.width = 150;
    col.fmt = c[0] == u'S' ? 1 : 0;
    v.InsertColumn(col);
  }
  v.SetRange(40);
  auto* g = static_cast<QTableView*>(W(v.uiobj));
  QHeaderView* hh = g->horizontalHeader();
  // A header click reaches the owner, which moves the arrow.
  emit hh->sectionClicked(1);
  EXPECT_EQ(v.clicked, 1);
  EXPECT_EQ(v.columns[1].caption, u"Size \u25BC");
  EXPECT_EQ(g->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size \u25BC"));
  // A click on row 3's state image toggles it and leaves the focus alone.
  v.SetFocus(1, true);
  form->commands.clear();
  const int rowh = v.RowHeight();
  QPoint onstate(1 + 1 + 4, g->rowViewportPosition(3) + rowh / 2);
  Click(g->viewport(), onstate);
  EXPECT_TRUE(v.ticked.count(3));
  EXPECT_EQ(v.getlvalue(), 1);
  EXPECT_EQ(g->currentIndex().row(), 1);
  // A click on the text of another row moves the focus there.
  Click(g->viewport(), QPoint(200, g->rowViewportPosition(5) + rowh / 2));
  EXPECT_EQ(v.getlvalue(), 5);
  EXPECT_EQ(form->commands.back(), cmSelChanged);
  v.ticked.insert(0);
  v._OnPaint();
  test::pumpFor(50);
  Save(g, "listview_columns.png");
  // Row 2 holds a TAB and an LF: painted as blanks (the cell value keeps them).
  EXPECT_EQ(v.UIOnGetValue(2, 0).find(u'\t'), 3u);
}

// A first cell whose text runs on over its empty neighbours keeps its text there when only a
// neighbour is painted again (the mouse passing over it, a balloon uncovering it).
TEST_F(ListUiTest, ARunningOnTextStaysWhenItsNeighbourIsPaintedAlone) {
  FileList v(form.get(), lvfGrid);
  ASSERT_TRUE(v.Create());
  for (const char16_t* c : {u"Name", u"Size", u"Date"}) {
    LVColumn col;
    col.caption = c;
    col.width = c[0] == u'N' ? 90 : 150;
    v.InsertColumn(col);
  }
  v.SetRange(5);
  auto* g = static_cast<QTableView*>(W(v.uiobj));
  test::pumpFor(50);
  // Row 2's name is wider than its column; Size and Date are empty.
  const QRect cell = g->visualRect(g->model()->index(2, 1));
  ASSERT_TRUE(cell.isValid());
  QImage img(g->viewport()->size(), QImage::Format_ARGB32);
  img.fill(Qt::white);
  g->viewport()->render(&img, cell.topLeft(), QRegion(cell));
  int dark = 0;
  for (int y = cell.top() + 2; y < cell.bottom() - 1; y++)
    for (int x = cell.left() + 2; x < cell.right() - 1; x++) dark += qGray(img.pixel(x, y)) < 110;
  EXPECT_TRUE(img.save(QString::fromStdString(test::outputDir() + "/listview_runon_cell.png")));
  EXPECT_GT(dark, 20) << "the name goes on in the Size cell";
  // Selected, the row keeps that text: no highlight of the toolkit's is laid over it.
  v.SetFocus(2, true);
  test::pumpFor(50);
  const QImage all = g->viewport()->grab().toImage();
  int black = 0;
  for (int y = cell.top() + 2; y < cell.bottom() - 1; y++)
    for (int x = cell.left() + 2; x < cell.right() - 1; x++) {
      const QColor c = all.pixelColor(x, y);
      black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
    }
  EXPECT_GT(black, 10) << "the selected row's name goes on in the Size cell";
}

TEST_F(ListUiTest, ListBoxWithCheckBoxes) {
  FileList v(form.get(), lvfCheckBoxes);
  ASSERT_TRUE(v.Create());
  v.SetRange(5);
  auto* lb = static_cast<QListWidget*>(W(v.uiobj));
  ASSERT_EQ(lb->count(), 5);
  EXPECT_EQ(lb->item(0)->text(), QStringLiteral("file0.dat"));
  EXPECT_EQ(lb->item(2)->text(), QStringLiteral("tab here and a long name running on"));
  EXPECT_EQ(lb->item(0)->checkState(), Qt::Unchecked);
  // The user ticks a box: the owner hears of it.
  lb->item(4)->setCheckState(Qt::Checked);
  EXPECT_TRUE(v.ticked.count(4));
  // The program ticks a box: no notification.
  v.SetItemState(1, 2, 2);
  EXPECT_EQ(lb->item(1)->checkState(), Qt::Checked);
  EXPECT_FALSE(v.ticked.count(1));
  v.SetFocus(3, true);
  EXPECT_EQ(lb->currentRow(), 3);
  EXPECT_EQ(v.UIGetItemState(3, 0xF000), uint32_t(LVIS_SELECTED));
  v.SetRange(2);
  EXPECT_EQ(lb->count(), 2);
  EXPECT_EQ(v.getlvalue(), -1);
  Save(lb, "listbox_checks.png");
}

// Three levels: top 1..3, each with three children, each of those with two leaves.
class DirTree : public TTreeViewer {
 public:
  explicit DirTree(TUIObjectCtrl* owner) : TTreeViewer(owner, TRect{0, 0, 300, 300}) {}
  bool OnInsertChildren(TVItem& r, int32_t) override {
    int32_t p = r.node ? r.node->param : 0;
    int32_t depth = r.node ? r.node->depth + 1 : 0;
    if (depth > 2) return false;
    int32_t n = depth == 2 ? 2 : 3;
    for (int32_t i = 1; i <= n; ++i) {
      TVItem c;
      c.mask = TVIF_PARAM | TVIF_CHILDREN;
      c.param = p * 10 + i;
      c.children = depth < 2 ? 1 : 0;
      InsertItemEx(r.node, c);
    }
    return true;
  }
  bool GetTVItem(TVItem& r, int32_t) override {
    std::string s = "folder " + std::to_string(r.param);
    if ((r.mask & TVIF_TEXT) && r.text) {
      for (size_t i = 0; i < s.size(); ++i) r.text[i] = char16_t(s[i]);
      r.text[s.size()] = 0;
    }
    r.image = r.node->haschildren ? 0 : 2;
    return true;
  }
};

TEST_F(ListUiTest, TreeThreeLevelsGlyphClickAndKeys) {
  DirTree t(form.get());
  ASSERT_TRUE(t.Create());
  auto states = Strip(false);
  auto icons = Strip(true);
  std::unique_ptr<TCustomImageList> statelist;
  ImageListAdd(statelist, states.get());
  t._SetImageList(statelist.get(), kSlotState);  // also the glyphs
  t.TListViewer::_SetImageList(icons.get(), kSlotIcons);
  EXPECT_EQ(t.imagelists[kSlotGlyphs], statelist.get());
  t.UpdateRange();
  ASSERT_EQ(t.Range(), 3);
  auto* g = static_cast<QTableView*>(W(t.uiobj));
  EXPECT_FALSE(g->horizontalHeader()->isVisible());
  t.SetFocus(t.ItemByIndex(2), true);
  // A click on the glyph of row 0 expands it and leaves the focus on its node.
  const int rowh = t.RowHeight();
  Click(g->viewport(), QPoint(1 + 5, g->rowViewportPosition(0) + rowh / 2));
  EXPECT_EQ(t.Range(), 6);
  EXPECT_EQ(t.focusednode->param, 3);
  // Expand the first child (level 2) by keys: focus it, Right.
  t.SetFocus(t.ItemByIndex(1), true);
  TQueueEvent right;
  right.kind = evKeyDown;
  right.keycode = 0x4D00;
  t.HandleEvent(right);
  EXPECT_EQ(t.Range(), 8);
  EXPECT_EQ(t.ItemByIndex(2)->depth, 2);
  test::pumpFor(50);
  Save(g, "treeview_levels.png");
  // Left on a leaf focuses its parent.
  t.SetFocus(t.ItemByIndex(3), true);
  TQueueEvent left;
  left.kind = evKeyDown;
  left.keycode = 0x4B00;
  t.HandleEvent(left);
  EXPECT_EQ(t.focusednode->param, 11);
  EXPECT_EQ(g->currentIndex().row(), 1);
}

}  // namespace
}  // namespace vorn
