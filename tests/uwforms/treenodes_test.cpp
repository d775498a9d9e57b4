// The tree viewer's node store: row counts, row lookups both ways, expansion bookkeeping.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "uwforms/tcomview_treenodes.h"

namespace vorn {
namespace {

// The visible rows in order, by a plain walk (the oracle).
std::vector<TTreeItem*> Flatten(TTreeItem* root) {
  std::vector<TTreeItem*> out;
  std::function<void(TTreeItem*)> walk = [&](TTreeItem* n) {
    for (auto& c : n->children) {
      out.push_back(c.get());
      if (c->expanded) walk(c.get());
    }
  };
  walk(root);
  return out;
}

void ExpectConsistent(TTreeNodes& t) {
  std::vector<TTreeItem*> rows = Flatten(t.root());
  ASSERT_EQ(t.rows(), int32_t(rows.size()));
  for (int32_t r = 0; r < int32_t(rows.size()); ++r) {
    EXPECT_EQ(t.ItemByIndex(r), rows[r]) << "row " << r;
    EXPECT_EQ(t.ItemIndex(rows[r]), r) << "row " << r;
  }
  EXPECT_EQ(t.ItemByIndex(t.rows()), nullptr);
  EXPECT_EQ(t.ItemByIndex(-1), nullptr);
}

TEST(TreeNodes, RandomTreesAgreeWithAPlainWalk) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    TTreeNodes t;
    std::vector<TTreeItem*> all;
    bool visible;
    for (int i = 0; i < 200; ++i) {
      TTreeItem* parent = all.empty() || rng() % 4 == 0 ? nullptr : all[rng() % all.size()];
      TTreeItem* n = t.Insert(parent, i, true, visible);
      all.push_back(n);
      // Inserted under expanded ancestors only when the walk reached the root.
      EXPECT_EQ(visible, t.ItemIndex(n) >= 0);
      if (rng() % 3 == 0) {
        TTreeItem* x = all[rng() % all.size()];
        if (x->expanded)
          t.CollapseRows(x, rng() % 2 == 0);
        else if (!x->children.empty())
          t.ExpandRows(x);
      }
    }
    ExpectConsistent(t);
    // Hidden nodes have no row.
    for (TTreeItem* n : all) {
      bool hidden = false;
      for (TTreeItem* a = n->parent; a; a = a->parent)
        if (!a->expanded) hidden = true;
      if (hidden) {
        EXPECT_EQ(t.ItemIndex(n), -1);
      }
    }
  }
}

TEST(TreeNodes, CollapsingATenRowSubtreeSubtractsNine) {
  TTreeNodes t;
  bool v;
  TTreeItem* top = t.Insert(nullptr, 0, true, v);
  TTreeItem* mid = t.Insert(top, 1, true, v);
  TTreeItem* after = t.Insert(nullptr, 2, false, v);
  for (int i = 0; i < 9; ++i) t.Insert(mid, 10 + i, false, v);
  t.ExpandRows(mid);  // hidden under the collapsed top: only its own count changes
  EXPECT_EQ(mid->visiblerows, 10);
  EXPECT_EQ(t.rows(), 2);
  t.ExpandRows(top);
  EXPECT_EQ(top->visiblerows, 11);
  EXPECT_EQ(t.rows(), 12);
  EXPECT_EQ(t.ItemIndex(after), 11);
  t.CollapseRows(mid, false);
  EXPECT_EQ(top->visiblerows, 2);
  EXPECT_EQ(t.rows(), 3);
  ExpectConsistent(t);
  // Expanding again restores the subtree as it was.
  t.ExpandRows(mid);
  EXPECT_EQ(t.rows(), 12);
  ExpectConsistent(t);
}

TEST(TreeNodes, CollapseAllLeavesDescendantsCollapsed) {
  TTreeNodes t;
  bool v;
  TTreeItem* a = t.Insert(nullptr, 0, true, v);
  TTreeItem* b = t.Insert(a, 1, true, v);
  t.Insert(b, 2, false, v);
  t.ExpandRows(a);
  t.ExpandRows(b);
  EXPECT_EQ(t.rows(), 3);
  t.CollapseRows(a, true);
  EXPECT_FALSE(b->expanded);
  EXPECT_EQ(b->visiblerows, 1);
  t.ExpandRows(a);
  EXPECT_EQ(t.rows(), 2);
  ExpectConsistent(t);
}

TEST(TreeNodes, ChildrenInsertedDuringExpansionAreCountedOnce) {
  // The viewer marks a node expanded, lets the owner insert its children (each insert walks up
  // the expanded chain), then settles the rows.
  TTreeNodes t;
  bool v;
  TTreeItem* a = t.Insert(nullptr, 0, true, v);
  TTreeItem* b = t.Insert(a, 1, true, v);
  t.ExpandRows(a);
  b->expanded = true;
  for (int i = 0; i < 5; ++i) t.Insert(b, i, false, v);
  t.ExpandRows(b);
  EXPECT_EQ(b->visiblerows, 6);
  EXPECT_EQ(a->visiblerows, 7);
  EXPECT_EQ(t.rows(), 7);
  ExpectConsistent(t);
}

TEST(TreeNodes, DestroyChildrenUpdatesCountsAndSurvivesDeepChains) {
  TTreeNodes t;
  bool v;
  TTreeItem* a = t.Insert(nullptr, 0, true, v);
  TTreeItem* n = a;
  for (int i = 0; i < 200000; ++i) n = t.Insert(n, i, true, v);  // collapsed: one row each
  t.Insert(nullptr, 1, false, v);
  t.ExpandRows(a);
  EXPECT_EQ(t.rows(), 3);
  t.DestroyChildren(a);
  EXPECT_EQ(t.rows(), 2);
  EXPECT_EQ(a->visiblerows, 1);
  t.Clear();
  EXPECT_EQ(t.rows(), 0);
  EXPECT_EQ(t.ItemByIndex(0), nullptr);
}

TEST(TreeNodes, ManySiblingsLookUpBothEnds) {
  TTreeNodes t;
  bool v;
  TTreeItem* p = t.Insert(nullptr, 0, true, v);
  const int kCount = 100000;
  for (int i = 0; i < kCount; ++i) t.Insert(p, i, false, v);
  t.ExpandRows(p);
  EXPECT_EQ(t.rows(), kCount + 1);
  EXPECT_EQ(t.ItemByIndex(kCount)->param, kCount - 1);
  EXPECT_EQ(t.ItemIndex(p->children.back().get()), kCount);
  EXPECT_EQ(t.ItemIndex(p->children[1].get()), 2);
  // Consecutive lookups walk forward from the last one; going back starts over.
  for (int r = kCount - 50; r <= kCount; ++r) EXPECT_EQ(t.ItemByIndex(r)->param, r - 1);
  EXPECT_EQ(t.ItemByIndex(1)->param, 0);
}

}  // namespace
}  // namespace vorn
