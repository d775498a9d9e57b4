// The node store of the tree viewer.
#include "uwforms/tcomview_treenodes.h"

#include <utility>

namespace vorn {

// Keeps the tree's row counts current while nodes come and go, so that a row number and a node can
// be turned into each other by walking subtree counts. Insert, ExpandRows, CollapseRows and
// DestroyChildren pass count changes up through expanded ancestors and bump the generation, which
// retires the search position ChildItemByHeight remembers. The root starts expanded with no row of
// its own, so top-level nodes show at once.
TTreeNodes::TTreeNodes() {
  root_.expanded = true;
  root_.visiblerows = 0;
}

TTreeNodes::~TTreeNodes() { Clear(); }

int32_t TTreeNodes::ChildRows(const TTreeItem* node) {
  int64_t sum = 0;
  for (const auto& c : node->children) sum += c->visiblerows;
  return int32_t(sum);
}

TTreeItem* TTreeNodes::Insert(TTreeItem* parent, int32_t param, bool haschildren, bool& visible) {
  if (!parent) parent = &root_;
  auto node = std::make_unique<TTreeItem>();
  node->parent = parent;
  node->param = param;
  node->depth = parent->depth + 1;
  node->index = parent->childcount();
  node->haschildren = haschildren;
  TTreeItem* n = node.get();
  parent->children.push_back(std::move(node));
  visible = false;
  // A collapsed ancestor ends the walk, since its count stays 1; the counts below it are still
  // right when it is expanded later.
  for (TTreeItem* a = parent; a && a->expanded; a = a->parent) {
    ++a->visiblerows;
    if (a == &root_) visible = true;
  }
  Changed();
  return n;
}

int32_t TTreeNodes::ItemIndex(const TTreeItem* node) const {
  if (!node || node == &root_) return -1;
  int64_t row = 0;
  for (const TTreeItem* n = node;;) {
    const TTreeItem* p = n->parent;
    if (!p || !p->expanded) return -1;
    // Rows of the earlier siblings, counted from whichever end of the array is nearer: the
    // children's rows together are known from the parent.
    const int32_t i = n->index;
    const int32_t count = p->childcount();
    int64_t before = 0;
    if (i <= count / 2) {
      for (int32_t k = 0; k < i; ++k) before += p->children[k]->visiblerows;
    } else {
      int64_t after = 0;
      for (int32_t k = i; k < count; ++k) after += p->children[k]->visiblerows;
      // The sum from i to the end includes the node itself. With 10 one-row children under a
      // non-root parent (11 rows) and i = 8, after is 2 and before is 11 - 1 - 2 = 8.
      before = int64_t(p->visiblerows) - (p == &root_ ? 0 : 1) - after;
    }
    row += before;
    if (p == &root_) break;
    row += 1;  // the ancestor's own row
    n = p;
  }
  return int32_t(row);
}

TTreeItem* TTreeNodes::ChildItemByHeight(const TTreeItem* node, int32_t& offset) const {
  if (!node || node->children.empty() || offset < 0) return nullptr;
  const int32_t count = node->childcount();
  int32_t i = 0;
  int64_t start = 0;
  // Only a search in the same node, at or past the remembered start, can resume. The generation
  // test also keeps a freed node's address from matching a new node.
  if (cursor_.node == node && cursor_.generation == generation_ && cursor_.index < count &&
      offset >= cursor_.start) {
    i = cursor_.index;
    start = cursor_.start;
  }
  int64_t n = offset - start;
  for (; i < count - 1; ++i) {
    int32_t rows = node->children[i]->visiblerows;
    if (rows > n) break;
    n -= rows;
    start += rows;
  }
  cursor_ = Cursor{node, generation_, i, start};
  offset = int32_t(n);
  return node->children[i].get();
}

TTreeItem* TTreeNodes::ItemByIndex(int32_t row) const {
  if (row < 0 || row >= root_.visiblerows) return nullptr;
  const TTreeItem* node = &root_;
  int32_t n = row;
  for (;;) {
    // If the first node is expanded with two leaves, row 2 gives that node with offset 2, then
    // offset 1 among its children, which is the second leaf with offset 0.
    TTreeItem* child = ChildItemByHeight(node, n);
    if (!child) return nullptr;
    if (n == 0) return child;
    --n;  // the child's own row
    node = child;
  }
}

void TTreeNodes::AddToAncestors(TTreeItem* node, int32_t delta) {
  if (delta == 0) return;
  for (TTreeItem* a = node->parent; a && a->expanded; a = a->parent) a->visiblerows += delta;
}

void TTreeNodes::ExpandRows(TTreeItem* node) {
  node->expanded = true;
  int32_t rows = 1 + ChildRows(node);
  // The difference is taken before the node's own count is overwritten: three leaves take it from
  // 1 to 4, so the ancestors gain 3.
  AddToAncestors(node, rows - node->visiblerows);
  node->visiblerows = rows;
  Changed();
}

void TTreeNodes::CollapseRows(TTreeItem* node, bool all) {
  if (node->expanded) {
    AddToAncestors(node, -(node->visiblerows - 1));
    node->visiblerows = 1;
    node->expanded = false;
  }
  // Runs for an already collapsed node too, as nodes below it may still be expanded. No ancestor
  // changes, because hidden rows are not in their counts.
  if (all) {
    std::vector<TTreeItem*> stack;
    for (auto& c : node->children) stack.push_back(c.get());
    while (!stack.empty()) {
      TTreeItem* n = stack.back();
      stack.pop_back();
      n->expanded = false;
      n->visiblerows = 1;
      for (auto& c : n->children) stack.push_back(c.get());
    }
  }
  Changed();
}

void TTreeNodes::DestroyChildren(TTreeItem* node) {
  if (!node) return;
  // Summed before the children are moved out, as the ancestors must lose exactly these rows.
  int32_t rows = node->expanded ? ChildRows(node) : 0;
  std::vector<std::unique_ptr<TTreeItem>> work = std::move(node->children);
  node->children.clear();
  // Children are detached before their node is freed, so no destructor recurses.
  while (!work.empty()) {
    std::unique_ptr<TTreeItem> n = std::move(work.back());
    work.pop_back();
    for (auto& c : n->children) work.push_back(std::move(c));
    n->children.clear();
  }
  if (node == &root_) {
    root_.visiblerows = 0;
  } else if (node->expanded) {
    AddToAncestors(node, -rows);
    node->visiblerows = 1;
  }
  Changed();
}

}  // namespace vorn
