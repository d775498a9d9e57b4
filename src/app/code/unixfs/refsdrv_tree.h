// The ReFS B+ tree cursor: walks a table in key order, descends to a key and steps from leaf to
// leaf, reading child pages on demand and keeping the path from the root in a stack; the key
// comparison of seeks and the lookup of an object's table root in the object table.
//
// Walks over hostile trees: a child that is on the current path is refused, a page met again
// within one walk is skipped, and a walk reads at most as many pages as the volume holds
// (each with 32773).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "unixfs/refsdrv_node.h"

namespace vorn {

// A search key: kind 0 compares a row key's first 8 bytes; kind 1 the second 8 bytes of a
// 16-byte key whose first 8 bytes are 0 (an object id in the object table).
struct refs_key {
  int64_t value = 0;
  uint8_t kind = 0;
};

class trefs_btraverse {
 public:
  struct level {
    refs_node* node = nullptr;
    bool owned = false;
    bool inner = false;
    int32_t index = -1;
  };

  trefs_btraverse() = default;
  ~trefs_btraverse() { done(); }
  trefs_btraverse(const trefs_btraverse&) = delete;
  trefs_btraverse& operator=(const trefs_btraverse&) = delete;

  bool init(device* dev, const refs_initparams& params, logerror& error, refs_readargs args,
            bool owned, refs_node* root, refs_btrvcbands* translator);
  void done();
  bool subnode(refs_node* node, bool owned);
  bool addnoderef(refs_node* node, int32_t index, bool owned, bool inner);
  bool nextnodekey(bool climb);
  bool nextkey(bool climb);
  bool reset();
  bool firstleafkey(bool climb);
  bool nextnode();
  bool seekkey(refs_key key, bool fromroot);

  const level* current() const { return cur >= 0 ? &stack[size_t(cur)] : nullptr; }

  device* dev = nullptr;
  const refs_initparams* params = nullptr;
  refs_btrvcbands* translator = nullptr;
  refs_readargs args;
  uint8_t v3 = 0;
  int64_t tableid = 0;
  std::vector<level> stack;
  int32_t used = 0;  // level records in use (kept beyond the current level for reuse)
  int32_t cur = -1;
  refs_row row;
  int64_t child = 0;
  logerror error = kLeOk;
  bool rootfirst = false;
  // Reads child pages instead of the plain page read when set; skip: the page is left out
  // without an error (it is already in the tree).
  std::function<refs_nodeptr(int64_t page, logerror& error, bool& skip)> reader;
  // The pages read since the last reset, and how many more a walk may read.
  std::unordered_set<int64_t> visited;
  uint64_t budget = 0;

 private:
  bool onpath(int64_t page) const;
  void seterror(logerror e);
  uint64_t pagebudget() const;
};

// Where the searched key lies relative to a row: -1 below or at it, 0 equal, 1 above.
int32_t refs_key_compare(const refs_row& row, refs_key key);
// The root page an object-table row refers to, 0 when the value has neither layout.
int64_t refs_dirrefentry_page(const refs_row& row);
// Seeks an object id from the root; the root page of its table, 0 with the error.
int64_t refs_node_findpage_by_dirid(trefs_btraverse& c, logerror& error, int64_t objid);
// The value of the cursor's current container-table row (at least 160 bytes).
std::span<const uint8_t> refs_btrvcbandentry_val(const trefs_btraverse& c, uint32_t& length);

}  // namespace vorn
