// The list and tree viewers' rules without a toolkit control: range and focus, keys, columns,
// the sort arrow, cell texts, lazy children, expansion bookkeeping and tree focus moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "uwforms/tcomview_list.h"
#include "uwforms/tcomview_tree.h"

namespace vorn {
namespace {

// A viewer whose rows are "r<row>c<col>" and which records its notifications.
class RecList : public TListViewer {
 public:
  explicit RecList(uint32_t flags = lvfGrid) : TListViewer(nullptr, TRect{0, 0, 100, 100}, 0, flags) {}
  int32_t GetSZText(int32_t row, int32_t col, char16_t* buf, int32_t len) override {
    ++textcalls;
    std::u16string s = text.empty() ? u"r" + Num(row) + u"c" + Num(col) : text;
    int32_t n = std::min<int32_t>(len, int32_t(s.size()));
    std::copy_n(s.data(), n, buf);
    buf[n] = 0;
    return n;
  }
  void OnFocusItemEx(bool frommouse) override {
    focusevents.push_back({focuseditem, frommouse});
    TListViewer::OnFocusItemEx(frommouse);
  }
  bool isItemExpandable(int32_t row) override { return row == expandable; }
  bool OnExpandItem(int32_t row, int32_t action) override {
    expands.push_back({row, action});
    return acceptexpand;
  }
  int32_t getParentItem(int32_t row) override { return row > 0 && row == child ? 0 : -1; }
  void OnCheckItem(int32_t row, int32_t action) override { checks.push_back({row, action}); }
  static std::u16string Num(int v) {
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  }
  std::u16string text;
  int textcalls = 0;
  int32_t expandable = -1, child = -1;
  bool acceptexpand = true;
  std::vector<std::pair<int32_t, bool>> focusevents;
  std::vector<std::pair<int32_t, int32_t>> expands, checks;
};

TQueueEvent Key(uint16_t keycode) {
  TQueueEvent e;
  e.kind = evKeyDown;
  e.keycode = keycode;
  return e;
}

TEST(ListViewer, RangeKeepsOrClearsTheFocus) {
  struct Case {
    int32_t focus, count;
    bool keep;
    int32_t expect;
  } cases[] = {
      {3, 10, true, 3},    // focus below the new count stays
      {3, 4, true, 3},
      {3, 3, true, -1},    // at the new count: cleared
      {3, 10, false, -1},  // without keep: cleared
      {3, 0, true, -1},    // to zero: cleared
      {3, 20, true, 3},    // unchanged count, grid: only repainted
      {3, 20, false, 3},
  };
  for (const Case& c : cases) {
    RecList v;
    v.SetRange(20);
    v.SetFocus(c.focus, true);
    ASSERT_EQ(v.getlvalue(), c.focus);
    v.SetRangeEx(c.count, c.keep);
    EXPECT_EQ(v.getlvalue(), c.expect) << c.count << " " << c.keep;
    EXPECT_EQ(v.Range(), c.count);
    EXPECT_EQ(v.GetGridHasFocusedIndex(), c.expect != -1);
  }
}

TEST(ListViewer, FocusNotifiesOnceAndRefusesRowsOutside) {
  RecList v;
  v.SetRange(5);
  v.SetFocus(2, true);
  v.SetFocus(2, true);
  v.SetFocus(7, true);  // outside: ignored
  ASSERT_EQ(v.focusevents.size(), 1u);
  EXPECT_EQ(v.focusevents[0].first, 2);
  EXPECT_TRUE(v.focusvalid);
  // A user selection on the row under the last press counts as from the mouse.
  v.mouserow = 4;
  v.UIOnChange(4);
  EXPECT_EQ(v.focusevents.back(), (std::pair<int32_t, bool>{4, true}));
  EXPECT_EQ(v.mouserow, -1);
}

TEST(ListViewer, InsertAndDeleteMoveOrClearTheFocus) {
  RecList v;
  v.SetRange(10);
  v.SetFocus(5, true);
  v._InsItem(7);  // after the focus: kept
  EXPECT_EQ(v.Range(), 11);
  EXPECT_EQ(v.getlvalue(), 5);
  v._InsItem(2);  // at or before the focus: cleared (grid mode)
  EXPECT_EQ(v.getlvalue(), -1);
  v.SetFocus(6, true);
  EXPECT_TRUE(v.DeleteItem(8));
  EXPECT_EQ(v.getlvalue(), 6);
  EXPECT_TRUE(v.DeleteItem(6));
  EXPECT_EQ(v.getlvalue(), -1);
  EXPECT_FALSE(v.DeleteItem(v.Range()));
  EXPECT_FALSE(v.DeleteItem(-1));
  // List-box mode: a later focus moves with the rows.
  RecList lb(0);
  lb.SetRange(10);
  lb.SetFocus(5, true);
  lb._InsItem(1);
  EXPECT_EQ(lb.getlvalue(), 6);
  lb.DeleteItem(0);
  EXPECT_EQ(lb.getlvalue(), 5);
}

TEST(ListViewer, KeysExpandCollapseAndFocusTheParent) {
  RecList v;
  v.SetRange(5);
  v.expandable = 1;
  v.SetFocus(1, true);
  struct Case {
    uint16_t key;
    int32_t action;
  } cases[] = {{0x4D00, 0}, {0x4E00, 0}, {0x4B00, 1}, {0x0C00, 1}, {0x3900, 2}};
  for (const Case& c : cases) {
    v.SetFocus(1, true);
    TQueueEvent e = Key(c.key);
    v.HandleEvent(e);
    EXPECT_EQ(v.expands.back(), (std::pair<int32_t, int32_t>{1, c.action}));
    EXPECT_EQ(e.kind, evNothing) << std::hex << c.key;
  }
  // Right, when accepted, moves to the next row.
  v.SetFocus(1, true);
  TQueueEvent right = Key(0x4D00);
  v.HandleEvent(right);
  EXPECT_EQ(v.getlvalue(), 2);
  // Left on a child that is not expandable focuses its parent.
  v.child = 3;
  v.SetFocus(3, true);
  TQueueEvent left = Key(0x4B00);
  v.HandleEvent(left);
  EXPECT_EQ(v.getlvalue(), 0);
  EXPECT_EQ(left.kind, evNothing);
  // Another key passes on to the grid.
  TQueueEvent down = Key(0x5000);
  v.HandleEvent(down);
  EXPECT_EQ(down.kind, evKeyDown);
}

TEST(ListViewer, ColumnsArrowsAndWidths) {
  RecList v;
  for (const char16_t* cap : {u"Name", u"Size", u"Date", u"Kind"}) {
    LVColumn c;
    c.caption = cap;
    c.width = 50;
    v.InsertColumn(c);
  }
  v.SetSortColumn(3, true);
  EXPECT_EQ(v.columns[3].caption, u"Kind \u25BC");
  v.SetSortColumn(1, false);
  EXPECT_EQ(v.columns[3].caption, u"Kind");
  EXPECT_EQ(v.columns[1].caption, u"Size \u25B2");
  v.SetColumnArrow(1, 1);
  EXPECT_EQ(v.columns[1].caption, u"Size \u25BC");
  v.SetSortColumn(-1, false);
  EXPECT_EQ(v.columns[1].caption, u"Size");
  EXPECT_EQ(v.sortcolumn, -1);

  v.RestoreColumnWidths(80);  // nothing saved: records the expected count, at most 64
  EXPECT_EQ(v.expectedcolumns, 64);
  v.SetColumnWidth(2, 120);
  v.SaveColumnWidths();
  v.SetColumnWidth(2, 10);
  v.RestoreColumnWidths(4);
  EXPECT_EQ(v.columns[2].width, 120);
  EXPECT_FALSE(v.DeleteColumn(4));
  EXPECT_TRUE(v.DeleteColumn(0));
  EXPECT_EQ(v.columnsNumber(), 3);
  RecList lb(0);
  EXPECT_FALSE(lb.DeleteColumn(0));
  EXPECT_EQ(lb.columnsNumber(), 0);
}

TEST(ListViewer, CellTextsBlanksAndIntegers) {
  char16_t t[] = u"a\tb\nc\rd\x0E";
  ListCellBlanks(t, 8);
  EXPECT_EQ(std::u16string(t), u"a b c d\x0E");
  RecList v;
  v.SetRange(3);
  EXPECT_EQ(v.UIOnGetValue(1, 2), u"r1c2");
  EXPECT_EQ(v.UIOnGetValue(3, 0), u"");  // outside the range
  v.text = std::u16string(400, u'x');    // cut to the cell buffer
  EXPECT_EQ(v.UIOnGetValue(0, 0).size(), 255u);
  TListViewer base(nullptr, TRect{0, 0, 10, 10}, 0, lvfGrid);
  base.SetRange(1);
  EXPECT_EQ(base.UIOnGetValue(0, 0), u"$abstract");
}

TEST(ListViewer, KeypadMultiplyTogglesOnlyWithStateImages) {
  RecList v;
  v.SetRange(2);
  v.SetFocus(0, true);
  TQueueEvent e = Key(0x3700);
  v.HandleEvent(e);
  EXPECT_TRUE(v.checks.empty());
  EXPECT_EQ(e.kind, evKeyDown);
}

// ---- Tree ----

// A tree whose nodes named by param; children come from a table on demand.
class RecTree : public TTreeViewer {
 public:
  RecTree() : TTreeViewer(nullptr, TRect{0, 0, 100, 100}) {}
  bool OnInsertChildren(TVItem& r, int32_t) override {
    ++insertcalls;
    int32_t p = r.node ? r.node->param : -1;
    int32_t n = childcount(p);
    for (int32_t i = 0; i < n; ++i) {
      TVItem c;
      c.mask = TVIF_PARAM | TVIF_CHILDREN;
      c.param = p < 0 ? i + 1 : p * 10 + i + 1;
      c.children = 1;
      InsertItemEx(r.node, c);
    }
    return n > 0;
  }
  bool GetTVItem(TVItem& r, int32_t) override {
    std::string s = std::to_string(r.param);
    if ((r.mask & TVIF_TEXT) && r.text && r.text != kTextCallback) {
      std::copy(s.begin(), s.end(), r.text);
      r.text[s.size()] = 0;
    }
    return true;
  }
  void OnFocusTreeItem(bool, bool) override { focused.push_back(focusedparam); }
  // Top level 1..3; node k (below 100) has 3 children except 2 and its line, which has none.
  std::function<int32_t(int32_t)> childcount = [](int32_t p) {
    return p < 0 ? 3 : (p == 2 || p >= 100) ? 0 : 3;
  };
  int insertcalls = 0;
  std::vector<int32_t> focused;
};

TEST(TreeViewer, LazyChildrenAndGlyphs) {
  RecTree t;
  t.UpdateRange();
  ASSERT_EQ(t.Range(), 3);
  TTreeItem* n1 = t.ItemByIndex(0);
  TTreeItem* n2 = t.ItemByIndex(1);
  // Marked with children, none inserted: the collapsed glyph shows.
  TLVItem li;
  li.mask = LVIF_STATE | LVIF_INDENT;
  li.statemask = LVIS_EXPANDED;
  li.item = 1;
  ASSERT_TRUE(t.GetLVItem(li));
  EXPECT_EQ(li.children, 1);
  EXPECT_EQ(li.state & LVIS_EXPANDED, 0u);
  // Expanding asks the owner; nothing inserted: the glyph goes and the result is false.
  EXPECT_FALSE(t.ExpandItem(n2, tveExpand));
  EXPECT_FALSE(n2->haschildren);
  EXPECT_EQ(t.Range(), 3);
  TLVItem li2 = li;
  t.GetLVItem(li2);
  EXPECT_EQ(li2.children, 0);
  // A node that gets children: rows follow, depth is the indent.
  EXPECT_TRUE(t.ExpandItem(n1, tveExpand));
  EXPECT_EQ(t.Range(), 6);
  TLVItem l3;
  l3.mask = LVIF_INDENT | LVIF_STATE;
  l3.statemask = LVIS_EXPANDED;
  l3.item = 1;
  t.GetLVItem(l3);
  EXPECT_EQ(l3.indent, 1);
  EXPECT_EQ(t.ItemByIndex(1)->param, 11);
  EXPECT_EQ(t.ItemByIndex(t.nodes.rows() - 1), t.ItemByIndex(5));
  EXPECT_EQ(t.ItemByIndex(5)->param, 3);
  // Expanding an expanded node, collapsing a collapsed one, the root and nil: refused.
  EXPECT_FALSE(t.ExpandItem(n1, tveExpand));
  EXPECT_FALSE(t.ExpandItem(t.ItemByIndex(5), tveCollapse));
  EXPECT_FALSE(t.ExpandItem(nullptr, tveToggle));
  EXPECT_FALSE(t.ExpandItem(t.nodes.root(), tveToggle));
}

TEST(TreeViewer, CollapseAllAndExpandAgainShowsChildrenCollapsed) {
  RecTree t;
  t.UpdateRange();
  TTreeItem* n1 = t.ItemByIndex(0);
  t.ExpandItem(n1, tveExpand);
  t.ExpandItem(t.GetChild(n1), tveExpand);  // 11 -> 111..113
  EXPECT_EQ(t.Range(), 9);
  t.ExpandItem(n1, tveCollapse | tveCollapseAll);
  EXPECT_EQ(t.Range(), 3);
  t.ExpandItem(n1, tveExpand);
  EXPECT_EQ(t.Range(), 6);
  EXPECT_FALSE(t.GetChild(n1)->expanded);
}

TEST(TreeViewer, ExpandingAboveTheFocusKeepsTheNode) {
  RecTree t;
  t.UpdateRange();
  TTreeItem* n3 = t.ItemByIndex(2);
  t.SetFocus(n3, true);
  ASSERT_EQ(t.getlvalue(), 2);
  // Without a control every row counts as off screen: the expanded node takes the focus.
  t.ExpandItem(t.ItemByIndex(0), tveExpand);
  EXPECT_EQ(t.focusednode, t.ItemByIndex(0));
  // Collapsing a node above the focus keeps the focused node at its new row.
  t.SetFocus(t.ItemByIndex(5), true);
  EXPECT_EQ(t.focusednode->param, 3);
  t.ExpandItem(t.ItemByIndex(0), tveCollapse);
  EXPECT_EQ(t.getlvalue(), 2);
  EXPECT_EQ(t.focusednode->param, 3);
  // Collapsing the parent of the focused node moves the focus to the parent.
  TTreeItem* n1 = t.ItemByIndex(0);
  t.ExpandItem(n1, tveExpand);
  t.SetFocus(t.ItemByIndex(2), true);
  EXPECT_EQ(t.focusednode->param, 12);
  t.ExpandItem(n1, tveCollapse);
  EXPECT_EQ(t.focusednode, n1);
  EXPECT_EQ(t.getlvalue(), 0);
}

TEST(TreeViewer, LeftAndRightKeys) {
  RecTree t;
  t.UpdateRange();
  TTreeItem* n1 = t.ItemByIndex(0);
  // Left on a top-level collapsed node: nothing, consumed.
  t.SetFocus(n1, true);
  TQueueEvent l0 = Key(0x4B00);
  t.HandleEvent(l0);
  EXPECT_EQ(l0.kind, evNothing);
  EXPECT_EQ(t.focusednode, n1);
  // Right expands.
  TQueueEvent r = Key(0x4D00);
  t.HandleEvent(r);
  EXPECT_TRUE(n1->expanded);
  // Left on a collapsed second-level node focuses its parent; again collapses it.
  t.SetFocus(t.ItemByIndex(2), true);
  TQueueEvent l1 = Key(0x4B00);
  t.HandleEvent(l1);
  EXPECT_EQ(t.focusednode, n1);
  TQueueEvent l2 = Key(0x4B00);
  t.HandleEvent(l2);
  EXPECT_FALSE(n1->expanded);
  EXPECT_EQ(t.Range(), 3);
}

TEST(TreeViewer, InsertedExpandedAndFocusedNodesAfterARebuild) {
  RecTree t;
  TVItem a;
  a.mask = TVIF_PARAM | TVIF_CHILDREN | TVIF_STATE;
  a.param = 7;
  a.children = 1;
  a.state = TVIS_EXPANDED;
  a.statemask = TVIS_EXPANDED;
  t.childcount = [](int32_t p) { return p == 7 ? 2 : 0; };
  TTreeItem* n = t.InsertItemEx(nullptr, a);
  EXPECT_TRUE(n->expanded);
  EXPECT_EQ(t.Range(), 3);
  // A rebuild focuses the node the owner marked focused.
  struct Owner : RecTree {
    bool OnInsertChildren(TVItem& r, int32_t) override {
      if (r.node) return false;
      for (int i = 0; i < 3; ++i) {
        TVItem c;
        c.mask = TVIF_PARAM | TVIF_STATE;
        c.param = i;
        c.statemask = TVIS_FOCUSED;
        c.state = i == 2 ? uint32_t(TVIS_FOCUSED) : 0u;
        InsertItemEx(nullptr, c);
      }
      return true;
    }
  } o;
  o.UpdateRange();
  EXPECT_EQ(o.Range(), 3);
  ASSERT_NE(o.focusednode, nullptr);
  EXPECT_EQ(o.focusednode->param, 2);
  EXPECT_EQ(o.getlvalue(), 2);
  o.ClearItems();
  EXPECT_EQ(o.Range(), 0);
  EXPECT_EQ(o.focusednode, nullptr);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// One node with a million lazily inserted children: the expansion settles the counts in one
// pass (a per-insert walk over the siblings would not finish), and the last rows are found.
TEST(TreeViewer, MillionChildrenUnderOneParent) {
  RecTree t;
  t.childcount = [](int32_t p) { return p < 0 ? 1 : p == 1 ? 1000000 : 0; };
  t.UpdateRange();
  ASSERT_EQ(t.Range(), 1);
  EXPECT_TRUE(t.ExpandItem(t.ItemByIndex(0), tveExpand));
  EXPECT_EQ(t.Range(), 1000001);
  EXPECT_EQ(t.ItemByIndex(1000000)->param, 1000000 + 10);
  EXPECT_EQ(t.ItemIndex(t.ItemByIndex(999999)), 999999);
  t.SetFocus(t.ItemByIndex(1000000), true);
  EXPECT_EQ(t.getlvalue(), 1000000);
  // Collapsing the parent moves the focus up to it.
  t.ExpandItem(t.ItemByIndex(0), tveCollapse);
  EXPECT_EQ(t.Range(), 1);
  EXPECT_EQ(t.getlvalue(), 0);
}

}  // namespace
}  // namespace vorn
