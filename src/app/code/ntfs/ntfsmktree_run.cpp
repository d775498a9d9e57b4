// Running a reconstruction: the driver with its progress window and worker, the progress text,
// the collection of cluster runs for the cluster map, and the finishing of the rebuilt tree
// (orphans under the reserved folders, record containers, placeholder states).
#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "devices/devlock.h"
#include "devices/devmod.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsruns.h"
#include "ntfs/tntvolman.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

constexpr uint16_t kStrBuildingVfs = 1668;    // "Building Virtual FS..."
constexpr uint16_t kStrReading = 2090;        // "Reading: %s (%l%%)\ndirectories: %~l, ..."
constexpr uint16_t kStrBreakQuestion = 2091;  // "Do you wish to break the operation?..."
constexpr uint16_t kStrMft = 2131, kStrFoundFrags = 2132, kStrRestFrags = 2133;
constexpr uint16_t kStrFound = 3450;
constexpr int32_t kScanShowDelay = 300;
constexpr uint32_t kStatusEvery = 64;
constexpr int32_t kLastSysRec = 11;
constexpr uint32_t kSeqKnown = 0x10000;        // key bit of record objects' folders
constexpr uint32_t kDirAltStreams = 0x800;     // a container with first-alternate-stream entries

// The worker's record of one driver run.
struct mktreerun {
  ntfs_mktree* t = nullptr;
  mktree_host host;
  bool finished = false;
};

std::u16string text(uint16_t id) { return DlgTextW(TextArg::id(id)); }

// Whether the records folder d (keyed by a record's MFT number and sequence with kSeqKnown)
// holds the extension records of a directory whose own record was read: they are kept for
// reading the directory, and are no nameless files of their own.
bool dirofrecords(tntvolumemanager& m, int32_t d) {
  const int32_t mft = m.dirs[size_t(d)].fsid;
  const int32_t seq = int32_t(uint32_t(m.dirs[size_t(d)].fsparam) & ~kSeqKnown);
  const int32_t dir = m.GetDirIndexEx(m.mainindex, mft, seq);
  return dir >= 0 && dir != d && !refnone(m.dparams[size_t(dir)].ref);
}

// "...~# %~l" with n, formatted.
std::u16string counttext(int64_t n) {
  FmtArgs a;
  a.l(int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX)));
  char16_t buf[64];
  const int len = DlgFormatStrW(buf, TextArg(u"...~# %~l"), &a, 63);
  return std::u16string(buf, size_t(std::max(len, 0)));
}

}  // namespace

// ---- Reference marks and extents ----

bool fsblocks_refs::reserve(int64_t highest) {
  if (highest < 0) {
    clear();
    return true;
  }
  if (highest > INT32_MAX) return false;
  const int64_t want = (highest + kMkRefsStep) / kMkRefsStep * kMkRefsStep;
  if (want <= capacity) return true;
  // A reservation the memory cannot give fails; the marks stay as they were.
  try {
    low.resize(size_t(want), 0);
    high.resize(size_t(want), 0);
  } catch (const std::bad_alloc&) {
    low.resize(size_t(capacity));
    high.resize(size_t(capacity));
    return false;
  }
  capacity = want;
  return true;
}

bool ntfs_process_fileattrextents(fsblocks_collect& c, mftattr attr, int64_t recno) {
  if (!c.runs || !attr || !attr.nonresident() || recno < 0 || recno > kOwnerRefMask)
    return false;
  std::span<const uint8_t> p = attr.runs();
  int64_t vcn = attr.startvcn();
  const int64_t last = attr.lastvcn();
  if (vcn < 0) return false;
  int64_t lcn = 0;
  bool added = false;
  // Every pair consumes at least two bytes, so the walk ends with the runlist.
  while (vcn <= last) {
    int64_t length = 0;
    uint8_t sparse = 0;
    if (ntfs_decompress_runex(p, true, length, lcn, sparse) != 1 || length <= 0 ||
        length > kInt48Max)
      break;
    if (!sparse && runfitstable(lcn, length)) {
      const int64_t owner = recno | (added ? 0 : kOwnerFirstRun);
      if (c.runs->_InsertRun(owner, length, lcn) < 0) break;
      c.runcount++;
      added = true;
    }
    if (length > INT64_MAX - vcn) break;
    vcn += length;
  }
  if (added && !c.norefs && recno < c.refs.capacity) {
    c.refs.low[size_t(recno)] = 1;
    c.refs.high[size_t(recno)] = 0;
  }
  return added;
}

int64_t mktree_extentrecno(const ntfs_mktree& t, uint32_t source, int64_t mftno, int32_t order) {
  if (source == 0) {
    if (mftno < 0) return -1;
    return mftno == 0 && t.collect.norefs ? kMkNoRefsRecord0 : mftno;
  }
  if (order < 0) return -1;
  const std::vector<int32_t>* base = &t.frags.fragbase;
  uint32_t i = source;
  if (source & kMkShortRun) {
    base = &t.frags.restbase;
    i = source & ~kMkShortRun;
  }
  if (i >= base->size()) return -1;
  const int64_t b = (*base)[i];
  return b < 0 || b > INT64_MAX - order ? -1 : b + order;
}

bool mktree_collectattr(ntfs_mktree& t, mftattr a, size_t recsize, bool isdir, bool deleted,
                        uint32_t source, int64_t mftno, int32_t order) {
  fsblocks_collect& c = t.collect;
  tntfs_volume* vol = t.m->vol();
  if (!c.collect || !vol || recsize != vol->mftrecsize || !a || !a.nonresident()) return false;
  const bool found = source != 0;
  const uint32_t kind = found ? (deleted ? kMkKindFoundNotInUse : kMkKindFound)
                              : (deleted ? kMkKindNotInUse : kMkKindInUse);
  if (!(c.kindmask & kind)) return false;
  const bool unnameddata = a.type() == kAttrData && a.namelength() == 0;
  bool take;
  if (a.type() == kAttrIndexAllocation || isdir) take = t.m->includestructures;
  else take = unnameddata || t.m->allstreams;
  if (!take) return false;
  const int64_t recno = mktree_extentrecno(t, source, mftno, order);
  return recno >= 0 && ntfs_process_fileattrextents(c, a, recno);
}

// ---- Progress ----

void mktree_statustext(const ntfs_mktree& t, std::u16string& phase, int32_t& percent,
                       int32_t& dirs, int64_t& files) {
  const mktree_frags& p = t.frags;
  const maketree_state& s = t.state;
  const int64_t done = s.processed - s.skipped;
  const int64_t indxlist = int64_t(t.ix.allocs.size());
  const int64_t indxtotal = int64_t(s.indxdone) + indxlist;
  if (t.ix.indxentry > 0) {
    phase = u"INDX";
    if (s.processed >= p.total1 && p.total1 > 0) phase += u" (" + text(kStrFound) + u")";
    const int64_t walked = int64_t(s.indxdone) + t.ix.indxentry;
    phase += counttext(walked);
    percent = indxtotal > 0 ? int64_to_percentint(walked, indxtotal) : 0;
  } else {
    phase = text(s.processed < p.total1 ? kStrMft
                 : s.processed < p.total2 ? kStrFoundFrags
                                          : kStrRestFrags);
    phase += counttext(done);
    percent = int64_to_percentint(done, p.total3 - s.skipped);
    const bool indx = indxlist > 0 && (s.indxdone > 0 || t.params.allindx || s.forceindx);
    if (indx) percent = (percent + int64_to_percentint(s.indxdone, indxtotal)) / 2;
  }
  percent = std::clamp(percent, 0, 100);
  if (t.collect.fsblocksonly) {
    dirs = t.collect.dirs;
    files = t.collect.files;
  } else {
    dirs = t.m->curdirsortnum();
    files = s.files;
  }
}

void updatestatus(ntfs_mktree& t, const mktree_host& host) {
  const uint32_t call = t.prog.throttle++;
  if (t.ix.indxentry == 0 && call % kStatusEvery != 0) return;
  if (!host.status) return;
  std::u16string phase;
  int32_t percent = 0, dirs = 0;
  int64_t files = 0;
  mktree_statustext(t, phase, percent, dirs, files);
  FmtArgs a;
  a.s(phase.c_str()).l(percent).l(dirs).I(files);
  host.status(TextArg::id(kStrReading), a, percent);
}

// ---- Questions ----

bool mktreeui::gapquestion(int64_t, int64_t) { return false; }
void mktreeui::endgapmessage(int64_t, int64_t) {}
void mktreeui::message(uint32_t) {}

namespace {
mktreeui g_defaultui;
mktreeui* g_ui = &g_defaultui;
}  // namespace

mktreeui& mkui() { return *g_ui; }
mktreeui* mktreeui_install(mktreeui* ui) {
  mktreeui* old = g_ui;
  g_ui = ui ? ui : &g_defaultui;
  return old == &g_defaultui ? nullptr : old;
}

// ---- The driver ----

int32_t ntfs_maketree_scan_threadfunc(intptr_t arg) {
  auto* r = reinterpret_cast<mktreerun*>(arg);
  r->finished = _ntfs_maketree_scan(*r->t, r->host, 0);
  return 1;
}

bool _ntfs_maketree(ntfs_mktree& t, const mktree_host& host, bool automatic) {
  tntvolumemanager& m = *t.m;
  if (m.processing()) return false;
  if (host.request && !host.request(automatic)) return false;

  // 1. What survives: anything but continuing an unfinished run starts afresh.
  if (t.params.mode != kMkModeContinue || t.state.complete || t.state.processed == 0) {
    t.state.processed = 0;
    m.setloadingenabled(false);
    if (host.cleartree) host.cleartree();
    else m.ClearDirsTree(false, true);
    t.state = maketree_state();
    t.objflags.clear();
  } else {
    m.ClearObjects(false, true);
    m.DelSubItems(kDirRoot);
    m.DelSubItems(kDirNoName);
  }

  // 2. The scan on a device-locked worker behind the progress window.
  t.collect = fsblocks_collect();
  t.frags.error = 0;
  if (!m.OnProcessingTree(true)) return false;
  mktreerun run;
  run.t = &t;
  run.host = host;
  if (!run.host.breakrequested)
    run.host.breakrequested = [&m] {
      return m.popstatus && devpopstatus_getbreak(m.dev, m.popstatus);
    };
  if (!run.host.status)
    run.host.status = [&m](TextArg text, const FmtArgs& a, int32_t percent) {
      if (m.popstatus) PopStatusStr(m.popstatus, text, &a, percent);
    };
  if (!run.host.reportgap)
    run.host.reportgap = [](int64_t a, int64_t b) { return mkui().gapquestion(a, b); };
  if (!run.host.reportendgap)
    run.host.reportendgap = [](int64_t a, int64_t b) { mkui().endgapmessage(a, b); };
  const bool own = !m.popstatus;
  if (own) {
    m.popstatus = _PopStatusInitialize(TextArg(), nullptr);
    if (m.popstatus) {
      PopStatusSetTitle(m.popstatus, TextArg::id(kStrBuildingVfs));
      setpopstatusrequest(m.popstatus, TextArg::id(kStrBreakQuestion));
    }
  }
  t.prog = mktree_progress();
  CallViaThreadLockingDevice(m.dev, ntfs_maketree_scan_threadfunc, reinterpret_cast<intptr_t>(&run),
                             kScanShowDelay, TPopStatusVar::of(m.popstatus), 0);
  if (own && m.popstatus) PopStatusClear(m.popstatus);
  m.popstatus = own ? nullptr : m.popstatus;
  // A fragment list the scan refused: nothing of it was read; say why.
  if (t.frags.error) mkui().message(t.frags.error);

  // 3. The finishing, then the tree leaves its processing state.
  _ntfs_maketree_finish(t);
  if (t.state.complete && t.collect.collect && !t.collect.fsblocksonly) {
    if (host.linkfrecs) host.linkfrecs(t);
    mktree_takeextents(t);
  }
  m.OnProcessingTree(false);
  return true;
}

}  // namespace vorn

namespace vorn {

// ---- Finishing the tree ----

void mktree_takeextents(ntfs_mktree& t) {
  tntvolumemanager& m = *t.m;
  fsblocks_collect& c = t.collect;
  if (!c.runs) return;
  // The reference bases the linking just computed belong to the new map.
  std::vector<int64_t> bases = std::move(m.refbases);
  m.LinkVolumeClear(false);
  m.refbases = std::move(bases);
  m.ownertrans.clear();
  if (!c.norefs && c.refs.capacity > 0) {
    m.ownertrans.resize(size_t(c.refs.capacity));
    for (size_t i = 0; i < m.ownertrans.size(); i++)
      m.ownertrans[i] = int64_t(c.refs.low[i]) | (int64_t(c.refs.high[i]) << 32);
  }
  c.refs.clear();
  m.runsarray = std::move(c.runs);
  m.mapbuilt = 1;
  m.mappartial = 0;
}

void ntfs_copyaltstreamstoparent(ntfs_mktree& t, int32_t target, int32_t container) {
  tntvolumemanager& m = *t.m;
  treelock lock(&m);
  if (!m.validdir(container) || !m.validdir(target)) return;
  uint32_t& status = m.dparams[size_t(container)].status;
  const tfilelist* files = m.lists[size_t(container)].files.get();
  if (!files || !(status & kDirAltStreams)) return;
  const bool deleted = status & kMkDirDeleted;
  const bool hasparent = m.dirs[size_t(container)].parent >= 0;
  // Copied first: inserting into the target may grow the container's own list.
  const std::vector<tfileentry> items = files->items;
  for (const tfileentry& e : items) {
    if (!(e.flags & kMkFileAltStream)) continue;
    uint32_t flags = e.flags;
    if (bool(flags & kMkFileDeleted) == deleted && hasparent) flags |= kMkFileSecondary;
    m.InsDirFile(target, flags, nullptr, tname(), 0, e.value);
  }
  status &= ~kDirAltStreams;
}

namespace {
uint64_t objkey(int32_t dir, int32_t entry) { return uint64_t(uint32_t(dir)) << 32 | uint32_t(entry); }
}  // namespace

void mktree_setobjflags(ntfs_mktree& t, int32_t dir, int32_t entry, uint32_t flags) {
  if (dir < 0 || entry < 0) return;
  if (flags) t.objflags[objkey(dir, entry)] = flags;
  else t.objflags.erase(objkey(dir, entry));
}

uint32_t mktree_objflags(const ntfs_mktree& t, int32_t dir, int32_t entry) {
  const auto it = t.objflags.find(objkey(dir, entry));
  return it == t.objflags.end() ? 0 : it->second;
}

void ntfs_insextrecsasfile(ntfs_mktree& t, int32_t container) {
  tntvolumemanager& m = *t.m;
  if (t.params.selmode == kSelInUse) return;
  treelock lock(&m);
  if (!m.validdir(container) || !m.lists[size_t(container)].files) return;
  int32_t parent = m.dirs[size_t(container)].parent;
  if (!m.validdir(parent)) parent = kDirNoName;
  if (!m.validdir(parent)) return;
  const bool noname = parent == kDirNoName;
  // A copy: inserting into the parent may touch the container's own list.
  const std::vector<tfileentry> items = m.lists[size_t(container)].files->items;
  const int32_t n = int32_t(items.size());
  auto obj = [&](int32_t e) { return mktree_objflags(t, container, e); };
  auto gone = [&](int32_t e) { return bool(items[size_t(e)].flags & kMkFileDeleted); };
  auto promote = [&](int32_t e) {
    const uint32_t flags = (items[size_t(e)].flags | kMkFileDeleted) & ~kMkFileSecondary;
    m.InsDirFile(parent, flags, nullptr, tname(), 0, items[size_t(e)].value);
    mktree_setobjflags(t, container, e, obj(e) | kMkObjPromoted);
  };

  // 1. Whether every entry is deleted, and whether a named entry in use (or the first one in
  // "$NonameFiles") lacks data at VCN 0, so that some other record holds it.
  bool alldeleted = true, claim = false;
  for (int32_t e = 0; e < n; e++) {
    if (!gone(e)) alldeleted = false;
    const bool candidate = ((obj(e) & kMkObjNamed) && !gone(e)) || (e == 0 && noname);
    if (candidate && !(obj(e) & kMkObjDataAtZero)) claim = true;
  }
  // 2. Records with data at VCN 0 that are unnamed, or named but deleted beside live ones: the
  // first that may stand for the claimed data is left, the others go to the parent.
  bool dataseen = false, deleteddataseen = false;
  std::vector<uint8_t> taken(size_t(n), 0);
  for (int32_t e = 0; e < n; e++) {
    const uint32_t o = obj(e);
    if (!(o & kMkObjDataAtZero)) continue;
    if ((o & kMkObjNamed) && !(gone(e) && !alldeleted)) continue;
    taken[size_t(e)] = 1;
    if (o & kMkObjHasClusters) (gone(e) ? deleteddataseen : dataseen) = true;
    if (claim && (alldeleted || !gone(e))) {
      claim = false;
      continue;
    }
    if (noname && e == 0) continue;
    promote(e);
  }
  // 3. Of the rest, the first unnamed records with clusters, in use and deleted, stand for data
  // that nothing else showed.
  int32_t firstlive = -1, firstdeleted = -1;
  for (int32_t e = 0; e < n; e++) {
    const uint32_t o = obj(e);
    if (taken[size_t(e)] || (noname && e == 0) || (o & kMkObjNamed) || !(o & kMkObjHasClusters))
      continue;
    int32_t& first = gone(e) ? firstdeleted : firstlive;
    if (first < 0) first = e;
  }
  if (firstlive >= 0 && !dataseen) promote(firstlive);
  if (firstdeleted >= 0 && !deleteddataseen) promote(firstdeleted);
}

void _ntfs_maketree_finish(ntfs_mktree& t) {
  tntvolumemanager& m = *t.m;
  const bool complete = t.state.complete;
  const bool tech = t.params.techrecs;
  treelock lock(&m);
  const int32_t count = m.dircount();
  if (count <= kDirFsRoot) return;
  auto st = [&m](int32_t d) -> uint32_t& { return m.dparams[size_t(d)].status; };
  auto parentof = [&m](int32_t d) { return m.dirs[size_t(d)].parent; };
  auto haslists = [&m](int32_t d) {
    return m.lists[size_t(d)].subdirs != nullptr || m.lists[size_t(d)].files != nullptr;
  };

  // 1. The reserved folders a rebuilt tree shows.
  st(kDirRoot) |= kDirAllRead;
  if (m.validdir(kDirAllFound)) {
    if (parentof(kDirAllFound) == -1) m._InsSubDir(kDirRoot, kDirAllFound);
    st(kDirAllFound) = (st(kDirAllFound) & ~(kDirNotLoaded | kDirAllRead)) | kDirNotLoaded;
  }
  for (int32_t d : {kDirMetadata, kDirNoName})
    if (m.validdir(d) && parentof(d) == -1) m._InsSubDir(kDirRoot, d);

  // 2. Directories left without a parent, record containers and placeholders.
  for (int32_t d = kDirFsRoot; d < count; d++) {
    if (st(d) & kDirFixedKey) continue;
    if (d == kDirFsRoot && m.DirHasChildren(d) >= 1) st(d) |= kDirExpanded;
    const int32_t mft = m.dirs[size_t(d)].fsid;
    const bool sys = mft >= 0 && mft <= kLastSysRec;
    if (parentof(d) == -1) {
      if (!(uint32_t(m.dirs[size_t(d)].fsparam) & kSeqKnown)) {
        // A directory whose record was never read: under the reserved root, or "$MetaData"
        // for the system records.
        if (haslists(d) || !(st(d) & kDirDuplicate)) {
          m._InsSubDir(d == kDirFsRoot || !sys ? kDirRoot : kDirMetadata, d);
          if (m.DirHasChildren(d) == 1) st(d) |= kDirExpanded;
        }
      } else if (complete) {
        // The folder of a nameless record: a nameless entry in "$NonameFiles" ("$MetaData" for
        // system records) stands for it; the folder itself only shows with technical records.
        const int32_t folder = sys ? kDirMetadata : kDirNoName;
        if (!m.validdir(folder)) continue;
        if (!tech && dirofrecords(m, d)) continue;  // a directory's extension records
        const tfilelist* files = m.lists[size_t(d)].files.get();
        uint32_t flags;
        int32_t ref;
        if (files && !files->items.empty()) {
          if (tech) m._InsSubDir(folder, d);
          else m.InsDirLink(folder, d, false);
          flags = files->items[0].flags & ~kMkFileSecondary;
          ref = files->items[0].value;
          mktree_setobjflags(t, d, 0, mktree_objflags(t, d, 0) | kMkObjPromoted);
        } else {
          if (st(d) & kDirDuplicate) continue;
          if (tech) m._InsSubDir(folder, d);
          flags = 0;
          ref = mft;
        }
        int32_t into = folder;
        m._mktree_insfile(into, tname(), flags & ~kMkSourceMask, ref, flags & kMkSourceMask, 0, 0,
                          nullptr);
      }
    }
    if (complete && (st(d) & kMkDirContainer) && d > kDirFsRoot) {
      // A record container: its first alternate streams go to the file's folder, and without
      // technical records it leaves its parent's list, reachable through a link.
      const int32_t parent = parentof(d);
      if ((st(d) & kDirAltStreams) && m.lists[size_t(d)].files)
        ntfs_copyaltstreamstoparent(t, parent >= 0 ? parent : sys ? kDirMetadata : kDirNoName, d);
      ntfs_insextrecsasfile(t, d);
      if (!tech && parent >= 0) {
        m.InsDirLink(parent, d, false);
        m.DelSubDir(parent, d);
      }
    }
    const int32_t parent = parentof(d);
    if (d > kDirFsRoot && refnone(m.dparams[size_t(d)].ref) &&
        (parent == kDirRoot || parent == kDirNoName || parent == kDirMetadata)) {
      // A placeholder takes its state from what it holds.
      const uint32_t c = m.getdirinheritflags(d, kDirContent);
      if ((c & (kDirHasFound | kDirHasFoundRemoved)) && !(c & (kDirHasNormal | kDirHasRemoved)))
        st(d) |= kDirFound;
      const bool found = st(d) & kDirFound;
      if ((!found && !(c & kDirHasNormal) && (c & kDirHasRemoved)) ||
          (found && !(c & (kDirHasNormal | kDirHasFound)) &&
           (c & (kDirHasRemoved | kDirHasFoundRemoved))))
        st(d) |= kDirRemoved;
    }
  }

  // 3. Empty reserved folders leave the root once everything was read.
  if (complete)
    for (int32_t d : {kDirMetadata, kDirNoName})
      if (m.validdir(d) && parentof(d) == kDirRoot && !haslists(d)) m.DelSubDir(kDirRoot, d);
}

}  // namespace vorn
