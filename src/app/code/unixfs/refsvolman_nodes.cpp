// The ReFS manager's node lists over a scan's found nodes, and the node reader every table page
// of a directory load goes through.
#include <algorithm>

#include "devices/device.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsvolman.h"
#include "volumes/volscan.h"

namespace vorn {

namespace {

// Tables with ids up to this one stay out of the node lists: 34 is left out, 35 is taken.
constexpr int64_t kLastSystemTable = 34;
constexpr uint32_t kTechAdded = kRefsLocNodeEntry | kRefsKindAddedNode,
                   kTechFound = kRefsLocNodeEntry | kRefsKindFoundNode;

// A number outside the map reads as not set. Node 10 is bit 2 of byte 1, since 10 / 8 is 1 and 10
// % 8 is 2.
bool bit(const std::vector<uint8_t>& map, int32_t n) {
  return n >= 0 && size_t(n) / 8 < map.size() && (map[size_t(n) / 8] & (1u << (n % 8)));
}
void setbit(std::vector<uint8_t>& map, int32_t n) {
  if (n >= 0 && size_t(n) / 8 < map.size()) map[size_t(n) / 8] |= uint8_t(1u << (n % 8));
}

// Nodes of directory and file tables that can hold rows of a directory.
bool treenode(const refs_nodeinfo& i) {
  return i.tableid > kLastSystemTable &&
         (i.kind == kRefsKindInner || i.kind == kRefsKindLeaf || i.kind == kRefsKindDirSelf);
}

}  // namespace

// The pointer leads into the scan's own list, so it must not be kept across a change to that list.
const refs_noderec* trefs_volumemanager::foundnode(int32_t n) const {
  return foundnodes && n >= 0 && size_t(n) < foundnodes->size() ? &(*foundnodes)[size_t(n)]
                                                                 : nullptr;
}

// The pointer can go stale when fpageaddnodeindx appends a record, because a growing vector moves
// its elements.
const refs_noderec* trefs_volumemanager::addednode(int32_t n) const {
  return n >= 0 && size_t(n) < addednodes.size() ? &addednodes[size_t(n)] : nullptr;
}

// Drops the lists, the bitmaps and the counters but not the scan's found nodes. With nodesprepared
// false, mktree_getnode stops consulting the lists.
void trefs_volumemanager::clearnodes() {
  for (auto& l : nodelists) {
    l.clear();
    l.shrink_to_fit();
  }
  usednodes.clear();
  usednodes.shrink_to_fit();
  topnodes.clear();
  topnodes.shrink_to_fit();
  addednodes.clear();
  addednodes.shrink_to_fit();
  std::fill(std::begin(nodecounters), std::end(nodecounters), 0);
  nodesprepared = false;
}

// The list must be sorted as preparenodes sorts roots, or the binary search fails. With (table 40,
// seq 9), (40, 5), (41, 7), the key (40, 5) gives 1 and the key (42, 1) gives 3, the end.
int32_t trefs_volumemanager::topnode_insindx(int32_t list, int64_t seq, int64_t tableid) const {
  const std::vector<int32_t>& a = nodelists[list];
  // Table id ascending, then sequence number descending: the first entry not before the key.
  const auto it = std::partition_point(a.begin(), a.end(), [&](int32_t n) {
    const refs_noderec* r = foundnode(n);
    if (!r) return false;
    return r->info.tableid < tableid || (r->info.tableid == tableid && r->info.seq > seq);
  });
  return int32_t(it - a.begin());
}

int32_t trefs_volumemanager::page_insindx(int32_t list, int64_t page, int64_t tableid) const {
  const std::vector<int32_t>& a = nodelists[list];
  const auto it = std::partition_point(a.begin(), a.end(), [&](int32_t n) {
    // The numbers in kRefsListAdded index addednodes, those in the other lists index the found
    // nodes; mixing them would compare unrelated records.
    const refs_noderec* r = list == kRefsListAdded ? addednode(n) : foundnode(n);
    if (!r) return false;
    return r->info.tableid < tableid || (r->info.tableid == tableid && r->info.self < page);
  });
  return int32_t(it - a.begin());
}

// Looks for an exact table and page, first among the reliable nodes, so a page present in both
// lists comes from that one. Returns the number of the found node, or -1 with reliable false.
int32_t trefs_volumemanager::fpagenodeindx(bool& reliable, int64_t page, int64_t tableid) const {
  reliable = false;
  for (int32_t list : {kRefsListNodes, kRefsListOtherNodes}) {
    const std::vector<int32_t>& a = nodelists[list];
    const int32_t pos = page_insindx(list, page, tableid);
    if (size_t(pos) >= a.size()) continue;
    const refs_noderec* r = foundnode(a[size_t(pos)]);
    if (r && r->info.tableid == tableid && r->info.self == page) {
      reliable = list == kRefsListNodes;
      return a[size_t(pos)];
    }
  }
  return -1;
}

// Sets pos even when it returns -1: it is then the place where fpageaddnodeindx has to insert the
// page to keep the list sorted.
int32_t trefs_volumemanager::fpageaddednodeindx(int32_t& pos, int64_t page,
                                                int64_t tableid) const {
  const std::vector<int32_t>& a = nodelists[kRefsListAdded];
  pos = page_insindx(kRefsListAdded, page, tableid);
  if (size_t(pos) >= a.size()) return -1;
  const refs_noderec* r = addednode(a[size_t(pos)]);
  return r && r->info.tableid == tableid && r->info.self == page ? a[size_t(pos)] : -1;
}

// The position must come from fpageaddednodeindx for the same page and table with no insertion in
// between; the clamp below keeps it inside the list but cannot restore the order. Records are
// appended, so numbers given out earlier stay valid while the sorted list shifts.
int32_t trefs_volumemanager::fpageaddnodeindx(int32_t pos, int64_t devpos, int64_t page,
                                              int64_t tableid) {
  refs_noderec r;
  r.devpos = devpos;
  r.info.self = page;
  r.info.tableid = tableid;
  r.info.kind = kRefsKindLeaf;
  r.info.flags = volume && volume->st.params.pagesize > 16384 ? kRefsInfoOnePiece : 0;
  const int32_t number = int32_t(addednodes.size());
  addednodes.push_back(std::move(r));
  std::vector<int32_t>& a = nodelists[kRefsListAdded];
  a.insert(a.begin() + std::clamp<ptrdiff_t>(pos, 0, ptrdiff_t(a.size())), number);
  return number;
}

// Builds the four sorted lists that mktree_getnode searches. Without a volume or found nodes it
// returns before it touches what is there.
void trefs_volumemanager::preparenodes() {
  if (!volume || !foundnodes || foundnodes->empty()) return;
  clearnodes();
  nodesprepared = true;
  const std::vector<refs_noderec>& all = *foundnodes;
  // One bit for each found node, rounded up to whole bytes: 9 nodes need 2.
  const size_t bytes = (all.size() + 7) / 8;
  usednodes.assign(bytes, 0);
  topnodes.assign(bytes, 0);
  const refs_initparams& p = volume->st.params;
  // Each entry goes in at the first place not below its key, so among equal keys the later one
  // comes first: the same order as sorting the entries, latest first, stably by key.
  auto build = [&](int32_t list, std::vector<int32_t> nodes, bool roots) {
    std::reverse(nodes.begin(), nodes.end());
    std::stable_sort(nodes.begin(), nodes.end(), [&](int32_t a, int32_t b) {
      const refs_nodeinfo &x = all[size_t(a)].info, &y = all[size_t(b)].info;
      if (x.tableid != y.tableid) return x.tableid < y.tableid;
      return roots ? x.seq > y.seq : x.self < y.self;
    });
    nodelists[list] = std::move(nodes);
  };
  std::vector<int32_t> roots[2], nodes[2];
  std::vector<uint8_t> seen(bytes, 0);
  // Several rows can name the same node, so seen lets each node in once. Root nodes go to one of
  // the two root lists, by reliability; the others are marked in topnodes.
  for (const refs_fragrow& row : fragsel) {
    if (!row.hasstart || row.node < 0 || size_t(row.node) >= all.size() || bit(seen, row.node))
      continue;
    setbit(seen, row.node);
    const refs_noderec& r = all[size_t(row.node)];
    if (!treenode(r.info)) continue;
    if (r.info.flags & kRefsInfoRootType) {
      roots[refs_nodeinfo_pageisreliable(p, r) ? 0 : 1].push_back(row.node);
    } else if (!bit(topnodes, row.node)) {
      setbit(topnodes, row.node);
      nodecounters[2]++;
    }
  }
  for (int32_t n = 0; size_t(n) < all.size(); n++) {
    const refs_noderec& r = all[size_t(n)];
    if (r.info.tableid <= kLastSystemTable) continue;
    if (!(r.info.flags & kRefsInfoRootType) && !treenode(r.info)) continue;
    const bool reliable = refs_nodeinfo_pageisreliable(p, r);
    // A node without a reliable page number is listed only when the loop above marked it. That
    // loop marks no root types, so an unreliable root stays out of the node lists.
    if (reliable || bit(topnodes, n)) nodes[reliable ? 0 : 1].push_back(n);
  }
  build(kRefsListRoots, std::move(roots[0]), true);
  build(kRefsListOtherRoots, std::move(roots[1]), true);
  build(kRefsListNodes, std::move(nodes[0]), false);
  build(kRefsListOtherNodes, std::move(nodes[1]), false);
}

// Adds an entry for a used node to the directory it was read for. It does nothing while loading is
// enabled, or unless bit 4 of reconopts is set.
void trefs_volumemanager::instechrec(int32_t dir, bool first, int32_t node, bool added) {
  if (loadingenabled() || !(reconopts & 4) || !volume) return;
  uint32_t kind = added ? kTechAdded : kTechFound;
  if (!added && !first && volume->st.objroot) kind |= kRefsLocFoundWithRoot;
  // The directory number is checked under the lock, because the tree could change between the
  // check and the insertion.
  treelock lock(this);
  if (validdir(dir)) InsDirFile(dir, kind, nullptr, tname(), 0, node);
}

// Reads a page of a table, preferring the copy a scan found over the place the page number leads
// to. With unique set, a page of a table is given out once, so a damaged tree that points back to
// itself ends with kLeDamaged instead of looping. With direct set, the lists are not searched.
refs_nodeptr trefs_volumemanager::mktree_getnode(int32_t dir, bool first, logerror& error,
                                                 refs_readargs args, refs_btrvcbands* t,
                                                 bool skipcheck, bool direct, bool unique,
                                                 int64_t page, int64_t tableid) {
  error = kLeOk;
  if (!volume) return nullptr;
  const refs_volstate& v = volume->st;
  const bool lists = nodesprepared && !direct;
  int32_t addpos = -1;
  if (lists) {
    bool reliable;
    const int32_t n = fpagenodeindx(reliable, page, tableid);
    if (n >= 0) {
      if (unique && bit(usednodes, n)) {
        error = kLeDamaged;
        return nullptr;
      }
      // The node is read from the device position where the scan found it.
      int64_t devofs = foundnode(n)->devpos;
      refs_nodeptr node = refsvol_getnode(v, t, devofs, error, args, skipcheck, page, tableid);
      // Marked used after a successful read, so a failed attempt does not block a later one.
      if (unique && node) {
        setbit(usednodes, n);
        nodecounters[1]++;
        if (dir >= 0) instechrec(dir, first, n, false);
      }
      return node;
    }
    // A page read earlier outside the scan's nodes is in the added list; meeting it again under
    // unique is the same kind of loop. The call also leaves in addpos the place for the insertion
    // below.
    if (fpageaddednodeindx(addpos, page, tableid) >= 0 && unique) {
      error = kLeDamaged;
      return nullptr;
    }
  }
  const refs_initparams& p = v.params;
  if (!first && vscan().hasscancontext(v.dev)) {
    // Where a complete ReFS scan found no node, there is none to read.
    const __int128 start = __int128(page) * p.unit + p.volstart;
    if (page >= 0 && start >= 0 && start + p.pagesize <= INT64_MAX &&
        vscan().devscan_rangecompleted(v.dev, 1u << kRefsScanModule, int64_t(start),
                                       int64_t(start + p.pagesize))) {
      error = kLeNoData;
      return nullptr;
    }
  }
  int64_t devofs = -1;
  refs_nodeptr node = refsvol_getnode(v, t, devofs, error, args, skipcheck, page, tableid);
  if (!node) return nullptr;
  if (lists && unique) {
    // Remembers the page so that the next unique request for it is refused; -1 says that no scan
    // position belongs to it.
    const int32_t added = fpageaddnodeindx(addpos, -1, page, tableid);
    if (dir >= 0) instechrec(dir, first, added, true);
  }
  if (nodesprepared && direct && unique && !usednodes.empty()) {
    // The table root read directly: mark it used among the roots of its table.
    std::vector<int32_t>& roots = nodelists[kRefsListRoots];
    // Starts at the first root of this table whose sequence number is not above the node's, then
    // looks for the same page until the table id changes.
    const size_t from = size_t(topnode_insindx(kRefsListRoots, refs_node_seqnum(*node), tableid));
    for (size_t i = from; i < roots.size(); i++) {
      const refs_noderec* r = foundnode(roots[i]);
      if (!r || r->info.tableid != tableid) break;
      if (r->info.self != page) continue;
      const int32_t n = roots[i];
      if (!bit(usednodes, n)) {
        setbit(usednodes, n);
        nodecounters[0]++;
        if (dir >= 0) instechrec(dir, first, n, false);
      }
      // For a first read the matching root trades places with the one where the search began, so
      // it comes ahead of the other roots from there on.
      if (first) std::swap(roots[from], roots[i]);
      break;
    }
  }
  return node;
}

}  // namespace vorn
