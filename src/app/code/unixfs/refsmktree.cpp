// The ReFS tree reconstruction: the directories the object table names, loaded from their
// tables, then the table pages a device scan found (roots first, reliable pages before others),
// older versions of directories, and the placement of what has no parent; before that, on
// version 3, the band table chosen from the container-table leaves.
//
// Found nodes are hostile: the climb to a node's top-most ancestor and the collection of its
// subtree stop at a node met again and below kRefsMaxDepth levels.
#include "unixfs/refsmktree.h"

#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsdrv_tree.h"
#include "unixfs/refsscan_nodes.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"
#include "volumes/volscan.h"

namespace vorn {

using bytes::le64;

namespace {

// Rebuilds a volume's directory tree in one run that starts in MakeTree, which gathers the options
// and found nodes, and goes through runmaketree to the worker MakeTreeSync. The worker settles the
// band table first, because the translator used for later page reads is made after it; then it
// enters the object-table directories, loads them by id and adds what found nodes still hold. The
// state of a run travels in refs_mktree, while the bitmap usednodes in the manager keeps a found
// node from being collected twice. Directories still without a parent are placed only after the
// worker's part.
constexpr uint16_t kStrFsFound = 2129, kStrFs = 2127, kStrFound = 2128, kStrReading = 2090;
constexpr uint16_t kStrProcessOld = 3457, kStrAllOld = 3458, kStrTechRecords = 2141;
constexpr uint32_t kOptOldNodes = 1, kOptAllEntries = 2, kOptTechRecords = 4;
constexpr uint32_t kRefsKinds = 0x208;
constexpr int32_t kViewV1 = 149, kViewV3 = 150, kViewSuperblock = 147, kViewCheckpoint = 148;
// The directory kind word of directories the reconstruction inserts.
constexpr uint32_t kDirKindWord = kRefsKindNone;
// Pages are read past the device's cache and not put there (no owner: nothing is held).
constexpr refs_readargs kMkArgs{kDioBypassCache | kDioNoCachePut, 0};

// An index outside the map, such as the -1 of a failed lookup, reads as clear. Node 10 is tested
// in byte 1 with mask 4.
bool bit(const std::vector<uint8_t>& map, int32_t n) {
  return n >= 0 && size_t(n) / 8 < map.size() && (map[size_t(n) / 8] & (1u << (n % 8)));
}
// The map is not grown here: an index beyond its size is dropped, so the map must be sized before
// nodes are marked.
void setbit(std::vector<uint8_t>& map, int32_t n) {
  if (n >= 0 && size_t(n) / 8 < map.size()) map[size_t(n) / 8] |= uint8_t(1u << (n % 8));
}


}  // namespace

// The state of one run.
struct refs_mktree {
  trefs_volumemanager* m = nullptr;
  // Once set it stays set for the run; the loops test it so that a break unwinds through all
  // levels.
  bool stop = false;
  uint32_t status = 0;
  char16_t title[64] = {};
  // These feed the progress line only, except that estimate is also raised to the real number of
  // directories before loading.
  int64_t cbpages = 0, estimate = 0, leafrows = 0, innerrows = 0, objdirs = 0, dirsdone = 0;
  refs_btrvcbands t;
  bool found = false;
  int64_t listed = 0;
  bool dedup = true;
  // One cursor per node list. Cursors only move forward while table ids are visited in ascending
  // order.
  int32_t pos[4] = {};
  // The table whose roots are being judged, the sequence number they are measured against, and
  // whether a current version was already taken; together they decide which roots count as old.
  int64_t curtable = -1, curseq = 0;
  bool curdone = false;
  bool fromfound = false;  // the rows come from a found node
  // Scratch list of one collected subtree, refilled by getchildpages for each starting node.
  std::vector<int32_t> pages;
  int32_t leaves = 0, missing = 0;
  refs_fentryset files;
  int64_t filecount = 0;

  // Keeps at most 63 characters and the terminator; a null text leaves an empty title.
  void settitle(const char16_t* text) {
    size_t n = 0;
    for (; text && text[n] && n < 63; n++) title[n] = text[n];
    title[n] = 0;
  }
  void settitle(uint16_t id) { settitle(loadstrex(id, nullptr)); }
};

namespace {

// Progress: false when the run stops (a break asked on a forced step).
bool refs_mktree_updatestatus(bool forced, refs_mktree& c) {
  trefs_volumemanager& m = *c.m;
  if (c.stop) return false;
  // Only forced steps ask for a break, so the per-row calls stay cheap.
  if (forced && m.popstatus && devpopstatus_getbreak(m.dev, m.popstatus)) {
    c.stop = true;
    return false;
  }
  // The counter wraps at 1024, so unforced calls redraw once in 1024 calls; forced ones redraw
  // each time.
  c.status = (c.status + 1) & 1023;
  if (!forced && c.status != 0) return true;
  if (!m.popstatus) return true;
  int64_t done = 0, total = 0;
  // With found nodes, progress counts nodes. The inner rows still to come are extrapolated from
  // the leaf rows seen: 3 inner rows, 100 leaf rows and an estimate of 1000 give (3 - 1) * 1000 /
  // 100 = 20.
  if (c.found) {
    done = m.nodecounters[0] + m.nodecounters[1] + c.cbpages +
           (c.innerrows >= 1 ? c.innerrows - 1 : 0);
    total = c.listed + c.cbpages;
    if (c.innerrows >= 1 && c.leafrows >= 1) total += (c.innerrows - 1) * c.estimate / c.leafrows;
  }
  // When that guess falls behind the work done, or without found nodes, directories are counted
  // instead. Each counts half when entered and half when loaded, so 1000 entered and none loaded
  // of 1000 shows 50 percent.
  if (!c.found || total < done) {
    done = (c.objdirs + c.dirsdone) / 2 + c.cbpages;
    total = c.estimate + c.cbpages;
    // The estimate comes from the disk and may be absurd, so the total is bounded, then raised to
    // at least the work done.
    if (total > UINT32_MAX || total < 0) total = UINT32_MAX;
    total = std::max(total, done);
  }
  const int32_t dirs = c.estimate > 0 && c.dirsdone < m.dircount() ? int32_t(c.dirsdone)
                                                                   : m.dircount();
  char16_t text[128];
  FmtArgs a;
  a.s(c.title).l(int32_t(std::min<int64_t>(done, INT32_MAX))).l(int32_t(std::min<int64_t>(total, INT32_MAX)));
  FormatStrW(text, u"%s...~# %l/%l", &a, 127);
  FmtArgs b;
  b.s(text).l(int32_t(total > 0 ? std::min<int64_t>(done * 100 / total, 100) : 0)).l(dirs).I(c.filecount);
  PopStatusStr(m.popstatus, TextArg::id(kStrReading), &b, -1);
  return true;
}

}  // namespace

// ---- Slots ----

void trefs_volumemanager::InitReconstructParams(reconstrparams& p) {
  // Without a volume the parameters keep their defaults, and without a matching device scan the
  // module and context stay unset.
  p = reconstrparams{};
  if (!volume) return;
  const refs_initparams& v = volume->st.params;
  p.volstart = v.volstart;
  p.param1 = v.unit;
  p.viewtype = v.v3 ? kViewV3 : kViewV1;
  p.state = &rstate;
  p.blocks = &fsblocks;
  if (tdevscan_module* s = refsscan_of(dev)) {
    p.module = s;
    p.context = dev->devscan.get();
  }
}

void trefs_volumemanager::SetFSBlkObjectTemplate(drvdata& dd) {
  tdevscan_module* s = refsscan_of(dev);
  if (!s || !dd.object) return;
  // The view follows the kind the scan recorded at the object's start; for other kinds the view
  // already set is kept.
  const int32_t kind = refsscan_kindat(s, dd.object->start);
  if (kind == kRefsKindSuperblock) dd.viewkind = kViewSuperblock;
  if (kind == kRefsKindCheckpoint) dd.viewkind = kViewCheckpoint;
}

bool trefs_volumemanager::ReconstructFS(bool pure) { return MakeTree(pure); }

namespace {

// Thread entry: the argument is the manager's pointer cast to an integer. Results are left in the
// manager, so the return value carries none.
int32_t refs_maketree_threadfunc(intptr_t arg) {
  reinterpret_cast<trefs_volumemanager*>(arg)->MakeTreeSync();
  return 1;
}

}  // namespace

// Returns false without starting when there is no volume, when the tree is already being
// processed, or when the request is not accepted.
bool trefs_volumemanager::MakeTree(bool noquestion) {
  if (!volume || processing()) return false;
  tdevscan_module* s = refsscan_of(dev);
  reconstrparams rp;
  InitReconstructParams(rp);
  reconstrrequest rq;
  rq.manager = this;
  // The labels stand in the same order as the option bits 1, 2 and 4; the null ends the array and
  // is not part of the count of three.
  const char16_t* const options[] = {loadstrex(kStrProcessOld, nullptr),
                                     loadstrex(kStrAllOld, nullptr),
                                     loadstrex(kStrTechRecords, nullptr), nullptr};
  rq.mainopts = TListStr::array(options);
  rq.mainoptcount = 3;
  rq.optvalues[0] = reconopts;
  rq.volstart = rp.volstart;
  rq.param1 = rp.param1;
  rq.module = rp.module;
  rq.context = rp.context;
  rq.modulekind = kRefsScanModule;
  rq.blocks = rp.module ? &fsblocks : nullptr;
  rq.state = &rstate;
  // A default mask with bits above the lowest two narrows the offered kinds: 0x8 leaves 0x8. A
  // mask such as 0x4 shares nothing with 0x208, and the next line then goes back to all kinds.
  rq.maskoverride = (rstate.defmask & ~3u) ? (kRefsKinds & rstate.defmask) : kRefsKinds;
  if (rq.maskoverride == 0) rq.maskoverride = kRefsKinds;
  // The fragments view judges the found nodes by this volume's parameters.
  refsscan_setviewparams(s, &volume->st.params);
  const bool accepted = volman_reconstrdlg(nullptr, rq, noquestion);
  // Reset before the result is looked at, so that the scan does not keep a pointer to this
  // volume's parameters on either path.
  refsscan_setviewparams(s, nullptr);
  if (!accepted) return false;
  // Options are stored only after acceptance, so a cancelled request leaves the earlier ones in
  // place.
  reconopts = rq.optvalues[0];
  // Nodes of an earlier run must go even when no blocks are taken now, since an empty fragsel is
  // what selects a run without found nodes.
  ownfound.clear();
  ownfoundbypos.clear();
  fragsel.clear();
  if (s && rq.blocks && rq.blocks->count() > 0 && rstate.lastchoice != 1) {
    // The nodes are copied first, because foundnodeatpos below searches these copies.
    refsscan_nodescopy(s, ownfound, ownfoundbypos);
    for (int32_t i = 0; i < rq.blocks->count(); i++) {
      bool selected = false;
      const int64_t idx = vscan().clustyps_fsblkindx(*rq.blocks, i, selected);
      if (idx < 0 || idx > INT32_MAX) continue;
      // Each listed block is tied to a found node by its exact device position; a block with no
      // node there is left out.
      const int64_t pos = vscan().clustyp_getvalue(s, *rq.blocks, int32_t(idx), kBlockPosition);
      const int32_t node = foundnodeatpos(pos);
      if (node >= 0) fragsel.push_back({node, selected});
    }
  }
  // Rows count whether selected or not: one listed block with a known node is enough for found
  // mode.
  return runmaketree(!fragsel.empty());
}

bool trefs_volumemanager::runmaketree(bool found) {
  if (!volume) return false;
  // The tree enters its processing state before anything of it is cleared.
  if (!OnProcessingTree(true)) return false;
  setloadingenabled(false);
  ClearDirsTree(false, true);
  // Points into the manager's own vector, which therefore must not be changed while the worker
  // runs.
  foundnodes = found ? &ownfound : nullptr;
  foundmode = found;
  // The placement below needs the directories and parents the worker enters, so it has to come
  // after this call.
  runtreeworker(refs_maketree_threadfunc, reinterpret_cast<intptr_t>(this));

  // Placement of what has no parent.
  {
    treelock lock(this);
    const int32_t n = dircount();
    // A stopped worker returns before it settles the directories not loaded yet, so their flag is
    // passed on here. Directories with a fixed key are left alone.
    for (int32_t d = kDirFsRoot; d < n; d++) {
      if (dparams[size_t(d)].status & kDirFixedKey) continue;
      dparams[size_t(d)].status |= kDirAllRead;
      if (dparams[size_t(d)].status & kDirNotLoaded) setinheritflags(d, kDirNotLoaded);
    }
    int32_t at = 1;
    if (validdir(kDirMetadata) && dirs[kDirMetadata].parent == -1) _InsSubDirAt(kDirRoot, kDirMetadata, at);
    // Counted up even when the metadata directory was placed before, so the directory for nameless
    // files is inserted at 2 in either case.
    at++;
    if (validdir(kDirAllFound) && dirs[kDirAllFound].parent == -1) _InsSubDir(kDirRoot, kDirAllFound);
    // The directory for nameless files shows up under the root only when it holds something.
    if (validdir(kDirNoName) && filesof(kDirNoName) && !filesof(kDirNoName)->items.empty()) {
      if (dirs[kDirNoName].parent == -1) _InsSubDirAt(kDirRoot, kDirNoName, at);
      at++;
    }
    // Orphans are split by object id: ids below that of the root directory go under metadata, the
    // others directly under the root.
    for (int32_t d = kDirFsRoot; d < n; d++) {
      if ((dparams[size_t(d)].status & kDirFixedKey) || dirs[size_t(d)].parent != -1) continue;
      const int64_t id = dirparam2refsdirid(d);
      _InsSubDir(id < kRefsObjectRootDir ? kDirMetadata : kDirRoot, d);
      if (DirHasChildren(d)) dparams[size_t(d)].status |= kDirExpanded;
    }
  }
  // Announced after the lock's block has ended, and before the tree leaves its processing state.
  SetDirsChanged(kDirRoot, -1, false, true, true);
  OnProcessingTree(false);
  return true;
}

// Binary search, so ownfoundbypos must be ordered by device position. Only an exact hit counts:
// with nodes at 10, 20 and 30, position 20 gives the second and 25 gives -1.
int32_t trefs_volumemanager::foundnodeatpos(int64_t devpos) const {
  const auto it = std::partition_point(ownfoundbypos.begin(), ownfoundbypos.end(), [&](int32_t n) {
    return n >= 0 && size_t(n) < ownfound.size() && ownfound[size_t(n)].devpos < devpos;
  });
  if (it == ownfoundbypos.end() || *it < 0 || size_t(*it) >= ownfound.size()) return -1;
  return ownfound[size_t(*it)].devpos == devpos ? *it : -1;
}

// ---- The worker ----

namespace {

// The band table from the container-table leaves of the volume and of the scan.
void loadcbtables(refs_mktree& c, const std::vector<uint8_t>& selected) {
  trefs_volumemanager& m = *c.m;
  trefs_volume& v = *m.volume;
  refs_cbandfrags frags;
  // Serves both passes below. A node of the volume's own table that the scan found as well is
  // marked used, so the second pass does not offer it again and give it a second vote. Page and
  // table id must match too, as the position alone could belong to another record.
  auto offer = [&](const refs_node& node, bool own) {
    if (!refs_mktree_updatestatus(true, c)) return;
    if (own && c.found) {
      const int32_t n = m.foundnodeatpos(node.devofs);
      const refs_noderec* r = m.foundnode(n);
      if (r && r->info.self == node.page && r->info.tableid == refs_node_tableid(node))
        setbit(m.usednodes, n);
    }
    refs_cbandfrag f;
    if (refs_cbandfrag_fromnode(node, own, f)) frags.add(std::move(f));
  };
  if (v.st.bandroot) {
    trefs_btraverse cur;
    logerror e = kLeOk;
    // Walked without a translator, since the band table that translation needs is only being
    // chosen here.
    if (cur.init(v.dev, v.st.params, e, kMkArgs, false, v.st.bandroot.get(), nullptr)) {
      for (;;) {
        const trefs_btraverse::level* l = cur.current();
        if (!l || !l->node) break;
        c.cbpages++;
        // Inner nodes only count for progress; the band rows come from the leaves.
        if (!l->inner) offer(*l->node, true);
        if (c.stop || !cur.nextnode()) break;
      }
    }
  }
  // The second pass takes only nodes that the dialog listed, that are still unused and that pass
  // the reliability test.
  if (!c.stop && c.found && m.foundnodes) {
    const std::vector<refs_noderec>& all = *m.foundnodes;
    for (int64_t table : {kRefsTableBands, kRefsTableBands2}) {
      for (int32_t n = 0; size_t(n) < all.size() && !c.stop; n++) {
        const refs_noderec& r = all[size_t(n)];
        if (r.info.tableid != table || r.info.kind != kRefsKindSystemTable || !bit(selected, n) ||
            bit(m.usednodes, n) || !refs_nodeinfo_pageisreliable(v.st.params, r))
          continue;
        // Marked before the read, so a page that cannot be read is not tried again later in the
        // run.
        setbit(m.usednodes, n);
        c.cbpages++;
        logerror e = kLeOk;
        int64_t devofs = r.devpos;
        refs_nodeptr node = refs_getnode_ex(v.dev, v.st.params, nullptr, e, kMkArgs, false,
                                            devofs, r.info.self, table);
        if (node) offer(*node, false);
      }
    }
  }
  uint8_t shift = 0;
  int64_t end = 0;
  // Without a usable fragment the band table the volume already has stays in force.
  if (frags.empty() || !frags.thebest(shift, end)) return;
  int64_t length = 0, start = 0;
  v.objdata_getextentex(true, length, start, false);
  // The extent's length is turned into clusters; a unit of zero gives 0 clusters instead of a
  // division by zero.
  const int64_t limit = refs_cbandlimit(v.st.params.unit ? length / v.st.params.unit : 0, shift, end);
  int64_t dropped = 0;
  std::vector<uint32_t> table = frags.build(shift, end, limit, dropped);
  if (table.size() < 2) return;
  // Shift and table belong together: entries are clusters shifted right by this shift, so one must
  // not change without the other.
  v.st.params.bandshift = shift;
  v.setcbandstable(std::move(table));
}

// A directory of the object table: its id and table root.
void process_mainfsnode_entry(refs_mktree& c, const refs_row& row) {
  trefs_volumemanager& m = *c.m;
  const std::span<const uint8_t> k = row.key();
  // An object-table key is 16 bytes, eight zero bytes and then the object id; rows of another form
  // are not directories. Ids up to that of the volume information are passed over.
  if (k.size() != 16 || le64(k, 0) != 0) return;
  const int64_t id = int64_t(le64(k, 8));
  if (id <= kRefsObjectVolumeInfo) return;
  const int64_t page = refs_dirrefentry_page(row);
  if (page == 0) return;
  // The 64-bit id is handed over as two halves: 0x100000701 becomes 0x701 and 1.
  const int32_t dir = m.InsDirIdEx(int32_t(uint32_t(id)), int32_t(uint64_t(id) >> 32),
                                   kDirNotLoaded, 0, kDirKindWord);
  if (!m.validdir(dir)) return;
  int64_t devofs;
  // The first row that gives a directory a top page wins; a later row with the same id neither
  // replaces it nor counts again.
  if (m.getdirtoppageex(dir, true, devofs) == 0) {
    m.setdirtoppage(dir, page);
    c.objdirs++;
  }
}

// The top-most ancestor of a found node among the marked nodes of its table; cycles end the
// climb.
int32_t gettopmostpageindx(refs_mktree& c, int32_t n) {
  trefs_volumemanager& m = *c.m;
  // When top nodes were marked, only those may serve as parents; without marks any node of the
  // table may.
  const bool marks = m.nodecounters[2] > 0;
  std::vector<int32_t> path{n};
  for (int depth = 0; depth < kRefsMaxDepth; depth++) {
    const refs_noderec* r = m.foundnode(n);
    if (!r) break;
    int32_t parent = -1;
    int64_t best = INT64_MIN;
    // The second list is searched only when the first has no parent to offer.
    for (int32_t list : {kRefsListNodes, kRefsListOtherNodes}) {
      const std::vector<int32_t>& a = m.nodelists[list];
      // Jumps to the start of the table's run in the list; the scan ends at the first node of
      // another table.
      const int32_t from = m.page_insindx(list, INT64_MIN, r->info.tableid);
      for (size_t i = size_t(from); i < a.size(); i++) {
        const refs_noderec* p = m.foundnode(a[i]);
        if (!p || p->info.tableid != r->info.tableid) break;
        if (marks && !bit(m.topnodes, a[i])) continue;
        if (std::find(p->children.begin(), p->children.end(), r->info.self) == p->children.end())
          continue;
        // If several nodes name this page as a child, the highest sequence number wins, and a tie
        // keeps the first.
        if (parent < 0 || p->info.seq > best) {
          parent = a[i];
          best = p->info.seq;
        }
      }
      if (parent >= 0) break;
    }
    // If A and B name each other as children, a climb from A reaches B, finds A in the path and
    // returns B.
    if (parent < 0 || std::find(path.begin(), path.end(), parent) != path.end()) break;
    path.push_back(parent);
    n = parent;
  }
  return n;
}

// Whether a subtree reaches a node used elsewhere.
bool nodecontainsprocessedpages(refs_mktree& c, int32_t n, std::vector<int32_t>& seen,
                                int depth) {
  trefs_volumemanager& m = *c.m;
  const refs_noderec* r = m.foundnode(n);
  // Too deep, unknown or already visited all answer no, so a cycle ends and a shared child is
  // examined once.
  if (!r || depth > kRefsMaxDepth || std::find(seen.begin(), seen.end(), n) != seen.end())
    return false;
  seen.push_back(n);
  if (bit(m.usednodes, n)) return true;
  for (int64_t page : r->children) {
    bool reliable;
    const int32_t k = m.fpagenodeindx(reliable, page, r->info.tableid);
    if (k >= 0 && nodecontainsprocessedpages(c, k, seen, depth + 1)) return true;
  }
  return false;
}

// Collects a subtree: nodes not used yet, marked used; missing children and leaves counted.
void getchildpages(refs_mktree& c, int32_t n, int depth) {
  trefs_volumemanager& m = *c.m;
  const refs_noderec* r = m.foundnode(n);
  if (!r || depth > kRefsMaxDepth || bit(m.usednodes, n)) return;
  int32_t pos;
  // A hit in the lookup by page number and table id ends this branch before the node is marked or
  // counted.
  if (m.fpageaddednodeindx(pos, r->info.self, r->info.tableid) >= 0) return;
  // Marked before going down, so a child that leads back here ends at the used test above.
  setbit(m.usednodes, n);
  m.nodecounters[(r->info.flags & kRefsInfoRootType) ? 0 : 1]++;
  c.pages.push_back(n);
  // Whatever is not an inner node counts as a leaf, and its children are not followed.
  if (r->info.kind != kRefsKindInner) {
    c.leaves++;
    return;
  }
  for (int64_t page : r->children) {
    bool reliable;
    const int32_t k = m.fpagenodeindx(reliable, page, r->info.tableid);
    if (k < 0)
      c.missing++;
    else
      getchildpages(c, k, depth + 1);
  }
}

// Reads the collected leaves into the directory.
void dirprocesspages(refs_mktree& c, int32_t dir, bool topunknown, bool old,
                     const refs_rowcallback& cb) {
  trefs_volumemanager& m = *c.m;
  const refs_volstate& v = m.volume->st;
  bool entered = false;
  // The collected order is kept: parents come before children, so the leaves follow the order of
  // the child lists.
  for (int32_t n : c.pages) {
    const refs_noderec* r = m.foundnode(n);
    if (!r || r->info.kind == kRefsKindInner) continue;
    if (!refs_mktree_updatestatus(true, c)) return;
    logerror e = kLeOk;
    int64_t devofs = r->devpos;
    refs_nodeptr node = refsvol_getnode(v, &c.t, devofs, e, kMkArgs, false, r->info.self,
                                        r->info.tableid);
    // An unreadable or empty leaf is skipped and the rest of the directory goes on.
    if (!node || node->keycount <= 0) continue;
    // The same callback also serves rows read from the volume; this flag lets it drop duplicates
    // among found rows only.
    c.fromfound = true;
    const bool go = m.processfoundrows(c.t, dir, *node, n, old, kMkArgs, &cb);
    c.fromfound = false;
    entered = true;
    // A directory without a known top page takes the first leaf actually read as its top node,
    // once.
    if (topunknown) {
      m.setdirtopnodeindx(dir, n);
      topunknown = false;
    }
    if (!go) {
      c.stop = true;
      return;
    }
  }
  // Reached only when all leaves were gone through; a directory where no leaf was read is not
  // reported as loaded.
  if (entered) m.SetDirLoaded(dir);
}

// Treats one found node as the start of a table's tree: it decides whether the node is old,
// collects its subtree and reads it into the directory. A negative dir means none yet; the index
// created is handed back so that further nodes of the table join the same directory.
void process_dir_node(refs_mktree& c, int32_t stage, int32_t& dir, int32_t n, int64_t tableid,
                      const refs_rowcallback& cb) {
  trefs_volumemanager& m = *c.m;
  const uint32_t opts = m.reconopts;
  const refs_noderec* r = m.foundnode(n);
  if (!r) return;
  bool old = false;
  if (stage >= 2) {
    if ((m.nodecounters[2] > 0 && stage == 3 && !bit(m.topnodes, n)) || bit(m.usednodes, n)) return;
    // Stages 2 and 3 start from loose nodes, so the climb finds the top first and the whole tree
    // is read at once, not leaf by leaf.
    n = gettopmostpageindx(c, n);
    r = m.foundnode(n);
    if (!r || bit(m.usednodes, n)) return;
  } else {
    // A root already used means a version of this table has been taken, so the table's later roots
    // count as old.
    if (bit(m.usednodes, n)) {
      c.curtable = tableid;
      c.curseq = std::max(c.curseq, r->info.seq);
      c.curdone = true;
      return;
    }
    // Once sequence 50 was taken for the table, a root with 40 is old and one with 60 is not;
    // after curdone is set, every further root is old.
    old = tableid == c.curtable && (c.curdone || r->info.seq < c.curseq);
  }
  std::vector<int32_t> seen;
  // A loose subtree that reaches nodes already used overlaps what was read before, so it is taken
  // only when old nodes are wanted.
  if (stage >= 2 && !(opts & kOptOldNodes) && nodecontainsprocessedpages(c, n, seen, 0)) return;
  c.pages.clear();
  c.leaves = c.missing = 0;
  // Collected before the test for old versions on purpose: the pages of a rejected old version are
  // marked used and do not come back as loose nodes in later stages.
  getchildpages(c, n, 0);
  if (old && !(opts & kOptOldNodes)) return;
  if (c.pages.empty() || (c.leaves == 0 && !(opts & kOptTechRecords))) return;
  bool topunknown = false;
  if (dir < 0) {
    bool created = false;
    {
      // Looked up before the insertion, which afterwards would no longer show whether the
      // directory is new. An old version is entered as removed.
      treelock lock(&m);
      const int32_t known = m.GetFSDirIndex(int32_t(uint32_t(tableid)), int32_t(uint64_t(tableid) >> 32));
      created = known < 0;
    }
    dir = m.InsDirIdEx(int32_t(uint32_t(tableid)), int32_t(uint64_t(tableid) >> 32),
                       kDirFound | (old ? kDirRemoved : 0), 0, kDirKindWord);
    if (!m.validdir(dir)) return;
    int64_t devofs;
    topunknown = created || m.getdirtoppageex(dir, true, devofs) == 0;
  } else {
    int64_t devofs;
    topunknown = m.getdirtoppageex(dir, true, devofs) == 0;
  }
  // A tree with no leaves gets this far only with the option for technical records, so its pages
  // are listed but there are no rows to read.
  if (c.leaves == 0 || (opts & kOptTechRecords))
    for (int32_t k : c.pages) m.instechrec(dir, false, k, false);
  if (c.leaves == 0) return;
  dirprocesspages(c, dir, topunknown, old, cb);
  // When the state still belongs to another table, the tree just read sets the sequence number
  // that the table's next roots are compared with.
  if (stage < 2 && tableid != c.curtable) {
    c.curtable = tableid;
    c.curseq = r->info.seq;
    c.curdone = false;
  }
}

// Handles one table in the given stage and all later ones, so its roots come before its loose
// nodes.
void process_dir_nodes(refs_mktree& c, int32_t dir, int32_t firststage, int64_t tableid,
                       const refs_rowcallback& cb) {
  trefs_volumemanager& m = *c.m;
  for (int32_t s = firststage; s < 4 && !c.stop; s++) {
    const std::vector<int32_t>& a = m.nodelists[s];
    int32_t& p = c.pos[s];
    // Relies on each list being sorted by table id. The cursor stops at the table's first node and
    // is not moved past its run here.
    while (size_t(p) < a.size() && m.foundnode(a[size_t(p)]) &&
           m.foundnode(a[size_t(p)])->info.tableid < tableid)
      p++;
    for (size_t i = size_t(p); i < a.size() && !c.stop; i++) {
      const refs_noderec* r = m.foundnode(a[i]);
      if (!r || r->info.tableid != tableid) break;
      const bool usedbefore = bit(m.usednodes, a[i]);
      process_dir_node(c, s, dir, a[i], tableid, cb);
      // A node that was newly taken forces a redraw and a break check; skipped nodes use the
      // throttled form.
      refs_mktree_updatestatus(!usedbefore && bit(m.usednodes, a[i]), c);
    }
  }
}

void process_dir_stagesfound(refs_mktree& c, int32_t dir, bool loaded, int64_t tableid,
                             const refs_rowcallback& cb) {
  c.dedup = !(c.m->reconopts & kOptOldNodes);
  // Cursors cannot go back, so a smaller table id than the last one starts them over.
  if (c.curtable < 0 || tableid < c.curtable) std::fill(std::begin(c.pos), std::end(c.pos), 0);
  c.curtable = tableid;
  c.curseq = 0;
  // If the volume's own table loaded, that is the current version, and found roots of the same
  // table count as old.
  c.curdone = loaded;
  process_dir_nodes(c, dir, 0, tableid, cb);
}

// Walks one list from its start, table by table, which also reaches tables that no known directory
// has.
void process_stage(refs_mktree& c, int32_t stage, const refs_rowcallback& cb) {
  trefs_volumemanager& m = *c.m;
  c.dedup = !(m.reconopts & kOptOldNodes);
  c.curtable = -1;
  c.curdone = false;
  std::fill(std::begin(c.pos), std::end(c.pos), 0);
  const std::vector<int32_t>& a = m.nodelists[stage];
  while (size_t(c.pos[stage]) < a.size() && !c.stop) {
    const refs_noderec* r = m.foundnode(a[size_t(c.pos[stage])]);
    if (!r) {
      c.pos[stage]++;
      continue;
    }
    const int64_t tableid = r->info.tableid;
    // Starts unset for each table, so a directory is created only when a node of the table is
    // really used.
    int32_t dir = -1;
    process_dir_nodes(c, dir, stage, tableid, cb);
    // Steps over the table just handled; process_dir_nodes leaves the cursor at its first node,
    // and the outer loop would not end without this.
    while (size_t(c.pos[stage]) < a.size() && m.foundnode(a[size_t(c.pos[stage])]) &&
           m.foundnode(a[size_t(c.pos[stage])])->info.tableid == tableid)
      c.pos[stage]++;
  }
}

}  // namespace

// Runs on the worker. It works with the volume alone when the found nodes cannot be prepared, and
// a break leaves whatever has been entered so far.
void trefs_volumemanager::MakeTreeSync() {
  if (!volume) return;
  refs_mktree c;
  c.m = this;
  trefs_volume& v = *volume;
  // Found mode: the dialog delivered found blocks and the scan's list is attached.
  std::vector<uint8_t> selected;
  if (foundmode && foundnodes) {
    preparenodes();
    c.found = nodesprepared;
    // One bit per found node, rounded up to whole bytes: 17 nodes take 3 bytes.
    selected.assign((foundnodes->size() + 7) / 8, 0);
    for (const refs_fragrow& row : fragsel) setbit(selected, row.node);
    c.listed = int64_t(nodelists[kRefsListRoots].size() + nodelists[kRefsListOtherRoots].size()) +
               nodecounters[2];
  }
  // Only the counts of collected nodes restart. Counter 2 is kept, because later steps read from
  // it whether top nodes are marked.
  nodecounters[0] = nodecounters[1] = 0;
  if (v.st.params.v3) {
    c.settitle(u"Cluster Bands");
    loadcbtables(c, selected);
  }
  // Made after loadcbtables, so that it is built on the band shift and table chosen there.
  refsvol_translator(v.st, c.t, kMkArgs);
  const refs_rowcallback cb = [&c, &v, this](bool& skip, std::span<const uint8_t> info,
                                         const refs_row* row, const refs_node*, int32_t,
                                         int64_t objid) {
    skip = false;
    // A call without a row is a pure progress step and checks for a break.
    if (!row) return refs_mktree_updatestatus(true, c);
    if (!refs_value_isfileentry(*row)) return refs_mktree_updatestatus(false, c);
    // Duplicates are looked for only in found mode, without the option for all entries and when
    // the row brought its information block.
    if (c.found && !(reconopts & kOptAllEntries) && !info.empty()) {
      if (c.files.tableid() != objid) c.files.reset(objid);
      int64_t location = 0, second = 0;
      const int64_t size = std::max<int64_t>(
          refs_eheader_fsize(v.st.params.v3, *row, info, &location, &second), 0);
      const int64_t at8 = info.size() >= 16 ? int64_t(le64(info, 8)) : 0;
      // Rows from the volume are entered in the set too but are not skipped; they only make later
      // found copies of the same file recognisable.
      const bool isnew = c.files.fentry_toprocess({second, location, size, at8});
      if (!isnew && c.fromfound) skip = true;
    }
    if (!skip) c.filecount++;
    return refs_mktree_updatestatus(false, c);
  };
  // The directories of the object table.
  if (v.st.objroot) {
    trefs_btraverse cur;
    logerror e = kLeOk;
    const std::span<const uint8_t> root = v.st.objroot->held();
    // The row estimate is a 64-bit number 32 bytes past the node header, so the root must hold at
    // least 40 bytes there.
    if (root.size() >= size_t(v.st.objroot->headersize) + 40)
      c.estimate = int64_t(le64(root, v.st.objroot->headersize + 32));
    if (c.estimate < 0) c.estimate = 0;
    c.settitle(c.found ? kStrFsFound : kStrFs);
    if (cur.init(v.dev, v.st.params, e, kMkArgs, false, v.st.objroot.get(), &c.t)) {
      for (bool ok = cur.firstleafkey(false); ok && !c.stop;) {
        if (!refs_mktree_updatestatus(true, c)) break;
        const trefs_btraverse::level* l = cur.current();
        if (!l) break;
        // The walk also stops at inner rows; both counts feed the extrapolation in the progress
        // step.
        if (l->inner) {
          c.innerrows++;
        } else {
          process_mainfsnode_entry(c, cur.row);
          c.leafrows++;
        }
        ok = cur.nextkey(true);
      }
    }
  }
  // Loading the known directories, by id.
  if (!c.stop) {
    std::vector<std::pair<int64_t, int32_t>> order;
    {
      treelock lock(this);
      for (int32_t d = kDirFsRoot; d < dircount(); d++)
        if (!(dparams[size_t(d)].status & kDirFixedKey)) order.push_back({dirparam2refsdirid(d), d});
    }
    // Ascending ids let the list cursors run forward only; the stable sort keeps directories with
    // equal ids in index order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    c.estimate = std::max<int64_t>(c.estimate, int64_t(order.size()));
    for (size_t i = 0; i < order.size() && !c.stop; i++) {
      const int32_t dir = order[i].second;
      const int64_t id = order[i].first;
      int64_t devofs;
      const int64_t page = getdirtoppageex(dir, false, devofs);
      bool loaded = false;
      if (page > 0) {
        logerror e = kLeOk;
        loaded = refsvolume_processdir(c.t, dir, e, page, id, kMkArgs, &cb);
        if (e == kLeAborted && !refs_mktree_updatestatus(true, c)) break;
        treelock lock(this);
        // Cleared even when loading failed, so the final loop does not handle this directory again
        // as not loaded.
        if (validdir(dir)) dparams[size_t(dir)].status &= ~kDirNotLoaded;
      }
      c.dirsdone++;
      // Found nodes are added after the last directory with this id, so copies from the volume are
      // already known.
      if (c.found && (i + 1 == order.size() || order[i + 1].first != id))
        process_dir_stagesfound(c, dir, loaded, id, cb);
    }
  }
  if (!c.stop && c.found) {
    c.settitle(kStrFound);
    // Whatever the known directories did not use is now taken, roots first.
    for (int32_t s = 0; s < 4 && !c.stop; s++) process_stage(c, s, cb);
  }
  // Released before the stop test, so an interrupted run gives it back too.
  refs_btrvcbands_done(c.t);
  if (c.stop) return;
  // Link directories: a subdirectory row that names a directory with a table of its own.
  {
    treelock lock(this);
    const int32_t n = dircount();
    for (int32_t d = kDirFsRoot; d < n; d++) {
      if (dirs[size_t(d)].fsid != kKindLink || dirs[size_t(d)].parent < 0) continue;
      const int32_t target = dirs[size_t(d)].fsparam;
      if (!validdir(target) || target == d) continue;
      const int32_t parent = dirs[size_t(d)].parent;
      const bool linkremoved = dparams[size_t(d)].status & kDirRemoved;
      // A removed link marks its target as removed as well, because the link is where the target
      // belongs in the tree.
      if (linkremoved && !(dparams[size_t(target)].status & kDirRemoved)) {
        dparams[size_t(target)].status |= kDirRemoved;
        updateinheritflags(target, kDirContent);
      }
      // The target takes the link's place only if it has no parent and is not itself above that
      // place, which would close a loop. The exchange then gives it the link's name.
      if (dirs[size_t(target)].parent == -1 && !isindxparent(target, parent)) {
        _InsSubDir(parent, target);
        ExchDirNames(d, target, true);
      }
      // The link goes only when its target sits beside it; a target with another parent leaves the
      // link standing.
      if (dirs[size_t(target)].parent == parent) DelSubDir(parent, d);
    }
    for (int32_t d = kDirFsRoot; d < n; d++) {
      uint32_t& st = dparams[size_t(d)].status;
      // A directory that holds normal or found content does not stay marked as removed.
      if ((st & kDirRemoved) && (st & (kDirHasNormal | kDirHasFound))) st &= ~kDirRemoved;
      if (!v.st.objroot) st &= ~kDirFound;
    }
  }
  for (int32_t d = kDirFsRoot; d < dircount(); d++) {
    bool notloaded;
    {
      // The lock covers only the reading of the flag and is released before SetDirLoaded is
      // called.
      treelock lock(this);
      notloaded = dparams[size_t(d)].status & kDirNotLoaded;
    }
    if (notloaded) SetDirLoaded(d);
  }
}

}  // namespace vorn
