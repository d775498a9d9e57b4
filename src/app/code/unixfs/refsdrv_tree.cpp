// The ReFS B+ tree cursor.
#include "unixfs/refsdrv_tree.h"

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/bytes.h"

namespace vorn {

namespace {

// Level records own their node when their owned flag says so: the cursor is the nodes' owner.
void freenode(trefs_btraverse::level& l) {
  // The temporary unique_ptr deletes the node at the end of the statement; a borrowed node is only
  // forgotten. Clearing the fields makes a second call harmless.
  if (l.owned) std::unique_ptr<refs_node> drop(l.node);
  l.node = nullptr;
  l.owned = false;
}

}  // namespace

// The first error sticks, so later follow-up errors do not hide the cause; only a user abort
// replaces it.
void trefs_btraverse::seterror(logerror e) {
  if (e != kLeOk && (error == kLeOk || e == kLeAborted)) error = e;
}

// Counts the volume's clusters as the limit: 2097152 sectors of 512 bytes with 4096-byte clusters
// allow 262144 reads. Unknown or overflowing geometry falls back to 4194304, and tiny volumes get
// at least 16.
uint64_t trefs_btraverse::pagebudget() const {
  if (!params || params->unit == 0 || params->sectors <= 0) return uint64_t(1) << 22;
  uint64_t total;
  if (!bytes::checked_mul(uint64_t(params->sectors), uint64_t(params->sectorsize), total))
    return uint64_t(1) << 22;
  return std::max<uint64_t>(total / params->unit, 16);
}

bool trefs_btraverse::onpath(int64_t page) const {
  for (int32_t l = 0; l <= cur; l++)
    if (stack[size_t(l)].node && stack[size_t(l)].node->page == page) return true;
  return false;
}

// An owned root belongs to the cursor from the call on, and is freed on failure too. The
// parameters and the translator are kept as pointers and must outlive the walk.
bool trefs_btraverse::init(device* d, const refs_initparams& p, logerror& err, refs_readargs a,
                           bool owned, refs_node* root, refs_btrvcbands* t) {
  done();
  dev = d;
  params = &p;
  args = a;
  translator = t;
  error = kLeOk;
  if (!root || root->keycount <= 0) {
    if (root && owned) std::unique_ptr<refs_node> drop(root);
    err = error = kLeNoData;
    return false;
  }
  v3 = root->v3;
  tableid = refs_node_tableid(*root);
  visited.clear();
  budget = pagebudget();
  if (!subnode(root, owned)) {
    err = error;
    return false;
  }
  err = kLeOk;
  return true;
}

void trefs_btraverse::done() {
  // Runs to used, not cur, because levels below the current one still hold nodes kept for reuse.
  for (int32_t l = 0; l < used; l++) freenode(stack[size_t(l)]);
  stack.clear();
  stack.shrink_to_fit();
  used = 0;
  cur = -1;
  row = {};
  child = 0;
}

bool trefs_btraverse::addnoderef(refs_node* node, int32_t index, bool owned, bool inner) {
  const int32_t place = cur + 1;
  if (size_t(place) >= stack.size()) {
    try {
      stack.resize(stack.size() + 64);
    } catch (const std::bad_alloc&) {
      seterror(kLeNoMemory);
      return false;
    }
  }
  level& l = stack[size_t(place)];
  // The slot may hold a node from an earlier descent. The same node comes back when reset() or
  // nextkey() reuses it, and must not be freed then.
  if (place < used && l.node != node) freenode(l);
  l = level{node, owned, inner, index};
  cur = place;
  used = std::max(used, place + 1);
  return true;
}

// Enters a node at its first valid row, whose child page decides whether the whole level counts as
// inner. On failure an owned node is already freed, so callers must not touch it again.
bool trefs_btraverse::subnode(refs_node* node, bool owned) {
  for (int32_t i = 0; node && i < node->keycount; i++) {
    const refs_row r = refs_node_getentry(*node, i);
    if (!r) continue;
    const int64_t c = refs_nodeentry_subnodepage(r);
    if (!addnoderef(node, i, owned, c != 0)) {
      if (owned) std::unique_ptr<refs_node> drop(node);
      return false;
    }
    row = r;
    child = c;
    rootfirst = cur == 0;
    return true;
  }
  seterror(kLeNoData);
  if (owned) std::unique_ptr<refs_node> drop(node);
  return false;
}

// Moves to the next usable row without reading a page. With climb, an exhausted level is left for
// its parent, but its node stays in the stack for reuse.
bool trefs_btraverse::nextnodekey(bool climb) {
  rootfirst = false;
  if (cur < 0) {
    seterror(kLeDamaged);
    return false;
  }
  for (;;) {
    level& l = stack[size_t(cur)];
    while (++l.index < l.node->keycount) {
      const refs_row r = refs_node_getentry(*l.node, l.index);
      if (!r) continue;
      int64_t c = 0;
      if (l.inner) {
        c = refs_nodeentry_subnodepage(r);
        if (c == 0) continue;
        // Following a link back to an ancestor would loop, so the row is passed over and the error
        // recorded while the walk goes on.
        if (onpath(c)) {
          seterror(kLeNoData);
          continue;
        }
      }
      row = r;
      child = c;
      return true;
    }
    if (!climb || cur == 0) return false;
    cur--;
  }
}

// On an inner row this descends into the child; on a leaf row it advances. With climb, an
// unreadable child is passed over, so a true result can come with error set.
bool trefs_btraverse::nextkey(bool climb) {
  if (cur < 0) {
    seterror(kLeDamaged);
    return false;
  }
  if (!stack[size_t(cur)].inner) return nextnodekey(climb);
  const int64_t page = child;
  refs_node* node = nullptr;
  bool owned = true;
  // The child may still be held from an earlier descent; reusing it costs neither a read nor
  // budget.
  if (cur + 1 < used && stack[size_t(cur + 1)].node && stack[size_t(cur + 1)].node->page == page) {
    node = stack[size_t(cur + 1)].node;
    owned = stack[size_t(cur + 1)].owned;
  } else if (page == 0 || onpath(page) || visited.count(page) || budget == 0) {
    // A child met before in this walk, or a walk longer than the volume has pages.
    seterror(kLeNoData);
  } else {
    budget--;
    try {
      // Recorded before the read, so a page that fails is not tried again in the same walk.
      visited.insert(page);
    } catch (const std::bad_alloc&) {
      seterror(kLeNoMemory);
      return false;
    }
    logerror e = kLeOk;
    bool skip = false;
    refs_nodeptr n = reader ? reader(page, e, skip)
                            : refs_getnode_bypage(dev, *params, translator, e, args, false, page,
                                                  tableid);
    if (!n && skip) return climb ? nextnodekey(true) : false;
    // A node may arrive together with a warning, which is kept here; kLeOk leaves the earlier
    // error alone.
    seterror(e);
    node = n.release();
  }
  if (node && subnode(node, owned)) return true;
  seterror(kLeNoData);
  return climb ? nextnodekey(true) : false;
}

bool trefs_btraverse::reset() {
  error = kLeOk;
  if (used == 0 || !stack[0].node) {
    seterror(kLeDamaged);
    return false;
  }
  visited.clear();
  budget = pagebudget();
  // Still on the root's first row, so there is nothing to rewind.
  if (rootfirst && cur == 0) return true;
  cur = -1;
  return subnode(stack[0].node, stack[0].owned);
}

bool trefs_btraverse::firstleafkey(bool climb) {
  if (!reset()) return false;
  while (stack[size_t(cur)].inner)
    if (!nextkey(climb)) return false;
  return true;
}

// Goes down one level per call at most from an inner row. In a three-level tree, leaving the last
// leaf under a root row ends on an inner row of the middle level, and the next call reaches the
// leaf; check current()->inner.
bool trefs_btraverse::nextnode() {
  if (cur < 0) {
    if (error == kLeOk) seterror(kLeDamaged);
    return false;
  }
  if (stack[size_t(cur)].inner) return nextkey(true);
  if (cur == 0) return false;
  cur--;
  if (!nextnodekey(true)) return false;
  return nextkey(true);
}

// An inner row's key acts as the upper bound of its child. Seeking 15 among inner keys 10 and 20
// passes 10, descends at 20, then stops at the first leaf key of 15 or more. It never climbs or
// goes back, and a plain miss returns false without setting an error.
bool trefs_btraverse::seekkey(refs_key key, bool fromroot) {
  if (fromroot) {
    if (!reset()) return false;
  } else if (cur < 0) {
    seterror(kLeDamaged);
    return false;
  }
  for (;;) {
    const int32_t c = refs_key_compare(row, key);
    if (c == 1) {
      if (!nextnodekey(false)) return false;
    } else if (stack[size_t(cur)].inner) {
      if (!nextkey(false)) return false;
    } else {
      return c == 0;
    }
  }
}

int32_t refs_key_compare(const refs_row& row, refs_key key) {
  const std::span<const uint8_t> k = row.key();
  // A row without a key sorts above every search key, so a seek descends there instead of running
  // past it.
  if (k.empty()) return -1;
  int64_t v;
  if (key.kind == 0) {
    if (k.size() < 8) return 1;
    v = int64_t(bytes::le64(k, 0));
  } else if (key.kind == 1) {
    v = k.size() >= 16 && bytes::le64(k, 0) == 0 ? int64_t(bytes::le64(k, 8)) : 0;
  } else {
    return 1;
  }
  // A negative v is a key with its top bit set; it ranks above every searched value, as in
  // unsigned order.
  if (v < 0 || v > key.value) return -1;
  return v == key.value ? 0 : 1;
}

int64_t refs_dirrefentry_page(const refs_row& row) {
  const std::span<const uint8_t> v = row.value();
  // The longer layout is tried first; a value that fails it can still match the short one, with
  // the page number at offset 0.
  if (v.size() > 79 && bytes::le32(v, 0x40) == kRefsPageRefDescriptor && bytes::le32(v, 0x44) == 8)
    return int64_t(bytes::le64(v, 0x20));
  if (v.size() > 15 && bytes::le32(v, 0x08) == kRefsPageRefDescriptor && bytes::le32(v, 0x0C) == 8)
    return int64_t(bytes::le64(v, 0));
  return 0;
}

int64_t refs_node_findpage_by_dirid(trefs_btraverse& c, logerror& error, int64_t objid) {
  if (c.seekkey(refs_key{objid, 1}, true)) {
    const int64_t page = refs_dirrefentry_page(c.row);
    if (page != 0) return page;
  }
  // A miss leaves c.error clear, so kLeNoData stands in. On success the caller's error is not
  // written.
  error = c.error != kLeOk ? c.error : kLeNoData;
  return 0;
}

// The span views the current node's bytes, so it must not be used after that node is freed.
std::span<const uint8_t> refs_btrvcbandentry_val(const trefs_btraverse& c, uint32_t& length) {
  length = 0;
  const std::span<const uint8_t> v = c.row ? c.row.value() : std::span<const uint8_t>{};
  if (v.size() < refs_band::kMinValue) return {};
  length = uint32_t(v.size());
  return v;
}

}  // namespace vorn
