// The node store of the tree viewer: a tree of nodes in memory, each of which knows how many
// rows its visible subtree occupies, so that the viewer can tell the list only the total row
// count and find the node at a row by walking subtree counts (never by visiting every row).
// Toolkit-free; the viewer adds the list, focus and owner callbacks on top.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vorn {

// One node. Owned by its parent's child array; the root is owned by the store.
struct TTreeItem {
  TTreeItem* parent = nullptr;  // the root for top-level nodes; none for the root itself
  int32_t param = 0;            // caller-defined value
  int32_t depth = -1;           // parent's depth + 1; the root has -1
  int32_t index = 0;            // position in the parent's child array
  bool expanded = false;        // children are shown
  bool haschildren = false;     // can be expanded (children may not be inserted yet)
  std::vector<std::unique_ptr<TTreeItem>> children;
  // Rows of the visible subtree: 1 for a collapsed node or a leaf, 1 + the children's rows for
  // an expanded node; the root counts its children's rows only.
  int32_t visiblerows = 1;

  int32_t childcount() const { return int32_t(children.size()); }
};

class TTreeNodes {
 public:
  TTreeNodes();
  ~TTreeNodes();
  TTreeNodes(const TTreeNodes&) = delete;
  TTreeNodes& operator=(const TTreeNodes&) = delete;

  TTreeItem* root() { return &root_; }
  const TTreeItem* root() const { return &root_; }
  // The list's row count: the root's visible rows.
  int32_t rows() const { return root_.visiblerows; }

  // Appends a node as the last child of parent (null = the root). Every expanded node from
  // the parent up grows by one row; visible tells whether the walk reached the root, that is,
  // whether the new node shows as a row.
  TTreeItem* Insert(TTreeItem* parent, int32_t param, bool haschildren, bool& visible);

  // The node's row, -1 when it is hidden under a collapsed ancestor (or is null or the root).
  int32_t ItemIndex(const TTreeItem* node) const;
  // The node at a row; null outside 0..rows()-1.
  TTreeItem* ItemByIndex(int32_t row) const;
  // The child of node whose subtree holds the row offset (relative to the node's first child
  // row); offset becomes the offset within that child's subtree. Null for a node without
  // children or a negative offset; the last child takes whatever remains.
  TTreeItem* ChildItemByHeight(const TTreeItem* node, int32_t& offset) const;

  // Marks a collapsed node expanded and sets its rows from its children; every expanded
  // ancestor grows by the difference (rows that inserts during the expansion already added
  // are not counted twice).
  void ExpandRows(TTreeItem* node);
  // Collapses an expanded node: every expanded ancestor shrinks by its rows minus 1. With all,
  // every descendant is collapsed too.
  void CollapseRows(TTreeItem* node, bool all);
  // Frees every child of node (iteratively: deep chains do not recurse).
  void DestroyChildren(TTreeItem* node);
  // Frees every node and empties the root.
  void Clear() { DestroyChildren(&root_); }

  // Sum of the children's visible rows.
  static int32_t ChildRows(const TTreeItem* node);

 private:
  void AddToAncestors(TTreeItem* node, int32_t delta);
  void Changed() { ++generation_; }

  TTreeItem root_;
  // Where the last child search ended, so that consecutive rows (painting, scrolling) continue
  // from there instead of walking the siblings again; valid while generation_ is unchanged.
  struct Cursor {
    const TTreeItem* node = nullptr;
    uint64_t generation = 0;
    int32_t index = 0;
    int64_t start = 0;  // row offset of child index within node's children
  };
  mutable Cursor cursor_;
  uint64_t generation_ = 1;
};

}  // namespace vorn
