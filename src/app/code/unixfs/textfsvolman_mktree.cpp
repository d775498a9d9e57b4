// The ext tree reconstruction: every inode of the volume's own inode tables (and, when chosen, of
// the inode tables the scan found) is read in sequence; each directory inode becomes a directory
// of the tree with its entries, directories whose parent is never read are attached at the top,
// and regular files no entry names are collected in "$NonameFiles" ("$MetaData" for the reserved
// inode numbers). One bit per inode finds the unnamed files without a second reading.
#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "unixfs/extfsdir.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_tests.h"
#include "unixfs/extfsscan_found.h"
#include "unixfs/textfsvolman.h"
#include "volumes/volscan.h"

namespace vorn {

// The record of one pass, reused by every unit.
struct extfs_mkpass {
  int64_t files = 0;
  int32_t dirs = 0;
  bool known = true;      // inode numbers known (always in the normal pass)
  int64_t current = 0;    // the inode number being processed
  int32_t fragment = 0;   // found table number + 1, 0 in the normal pass
  int64_t slot = 0;       // the slot being processed, within the fragment
  int64_t base = 1;       // the inode number of the unit's bit 0
  std::vector<uint8_t> bitmap;  // set: a regular file no live entry named (yet)
  // Regular files not in use, and files a removed entry names: such a file shows under its
  // removed entry, not as a nameless one.
  std::vector<uint8_t> unused, deadnamed;
  int64_t count = 0;            // the bitmaps' bits
  std::vector<uint8_t> buffer;
  int32_t owner = 0;
  bool brk = false;
  // Progress.
  uint32_t calls = 0;
  int64_t done = 0, total = 0;
  int32_t fragcount = 0;
  int64_t fragslots = 0;

  static bool bitof(const std::vector<uint8_t>& v, int64_t i) {
    return i >= 0 && size_t(i >> 3) < v.size() && (v[size_t(i >> 3)] >> (i & 7)) & 1;
  }
  bool bit(int64_t i) const { return i < count && bitof(bitmap, i); }
  void setbit(int64_t i, int mode, std::vector<uint8_t>* v = nullptr) {  // 0 clear, 1 set, 2 flip
    if (i < 0 || i >= count) return;
    uint8_t& b = (v ? *v : bitmap)[size_t(i >> 3)];
    const uint8_t m = uint8_t(1u << (i & 7));
    b = mode == 0 ? uint8_t(b & ~m) : mode == 1 ? uint8_t(b | m) : uint8_t(b ^ m);
  }
  void newbitmap(int64_t bits) {
    count = std::max<int64_t>(bits, 0);
    bitmap.assign(size_t((count + 8) / 8), 0);
    unused.assign(bitmap.size(), 0);
    deadnamed.assign(bitmap.size(), 0);
  }
};

namespace {

constexpr uint32_t kStatusEvery = 64;
constexpr uint32_t kReadFlags = 0x106080;
constexpr uint32_t kEntryFlags = 0x100000;
constexpr uint16_t kStrReading = 2090;        // "Reading: %s (%l%%)\ndirectories: ..."
constexpr uint16_t kStrFileSystem = 2127, kStrFoundResults = 2128;
constexpr int64_t kFirstNormalInode = 11;  // inode numbers below are reserved
constexpr int32_t kChoicePure = 1;
constexpr uint32_t kReconstrViewType = kViewExtInode;

// One of the volume's own inode tables: where it lies, its first slot and its slot count.
struct owntable {
  int64_t position = 0, first = 0, count = 0;
};

// The inode number at position when it is a slot of one of the volume's own tables (sorted by
// position), else 0.
int64_t owninode(const std::vector<owntable>& own, int64_t position, uint32_t isz) {
  auto t = std::upper_bound(own.begin(), own.end(), position,
                            [](int64_t p, const owntable& o) { return p < o.position; });
  if (t == own.begin() || isz == 0) return 0;
  --t;
  const int64_t off = position - t->position;
  if (off % isz || off / isz >= t->count) return 0;
  return t->first + off / isz + 1;
}

int32_t extfs_maketree_threadfunc(intptr_t arg) {
  reinterpret_cast<textfsvolumemanager*>(arg)->MakeTreeSync();
  return 1;
}

}  // namespace

// ---- Slots ----

void textfsvolumemanager::InitReconstructParams(reconstrparams& params) {
  params = reconstrparams{};
  if (!volume) return;
  const extfs_initparams& p = volume->params;
  params.volstart = p.volstart;
  params.param1 = p.blocksize;
  params.param2 = p.inodesize;
  params.module = extfsscan_tablesmodule(dev, params.context);
  params.blocks = &mkblocks;
  params.state = &mkstate;
  params.viewtype = int32_t(kReconstrViewType);
}

void textfsvolumemanager::SetFSBlkObjectTemplate(drvdata& dd) {
  const int64_t size = dd.object ? extfsscan_tableinodesize(dev, dd.object->start) : 0;
  if (size == 0) return;
  // A found inode table shows as inodes of its own size.
  std::memset(dd.viewvars, 0, sizeof dd.viewvars);
  dd.viewkind = kViewExtInode;
  std::memcpy(dd.viewvars, &size, sizeof size);
}

bool textfsvolumemanager::ReconstructFS(bool pure) {
  // The pure command reads the volume's own tables only, without asking.
  mkpureonly = pure;
  const bool ran = MakeTree(nullptr, pure);
  mkpureonly = false;
  return ran;
}

// ---- The found tables the dialog chose ----

void textfsvolumemanager::mktree_takefound() {
  extfsscan_takefound(dev, mkblocks, volume->params.inodesize, volume->found);
}

// ---- MakeTree ----

bool textfsvolumemanager::MakeTree(TWindow* owner, bool noquestion) {
  if (!volume) return false;
  reconstrparams params;
  InitReconstructParams(params);
  reconstrrequest rq;
  rq.manager = this;
  rq.volstart = params.volstart;
  rq.param1 = params.param1;
  rq.param2 = params.param2;
  rq.module = params.module;
  rq.context = params.context;
  rq.modulekind = kExtScanModule;
  rq.blocks = params.blocks;
  rq.state = params.state;
  if (!volman_reconstrdlg(owner, rq, noquestion)) return false;
  // The tree is taken before it is cleared: a busy tree keeps what it holds.
  if (!OnProcessingTree(true)) return false;
  mkfoundpass =
      rq.module && mkblocks.count() > 0 && mkstate.lastchoice != kChoicePure && !mkpureonly;
  if (mkfoundpass) mktree_takefound();
  else volume->found.clear();
  setloadingenabled(false);
  ClearDirsTree(false, true);
  mkbroken = false;
  runtreeworker(extfs_maketree_threadfunc, reinterpret_cast<intptr_t>(this));
  mktree_attach();
  OnProcessingTree(false);
  SetDirsChanged(kDirRoot, -1, false, true, true);
  return true;
}

void textfsvolumemanager::mktree_attach() {
  treelock lock(this);
  const int32_t n = dircount();
  // Post-processing: every file-system directory counts as read; one not wholly loaded says so
  // up its branch.
  for (int32_t d = kDirFsRoot; d < n; d++) {
    uint32_t& st = dparams[size_t(d)].status;
    if (st & kDirFixedKey) continue;
    st |= kDirAllRead;
    if (st & kDirNotLoaded) setinheritflags(d, kDirNotLoaded);
  }
  dparams[kDirRoot].status |= kDirAllRead;
  if (validdir(kDirAllFound) && dirs[kDirAllFound].parent < 0) _InsSubDir(kDirRoot, kDirAllFound);
  if (validdir(kDirMetadata) && dirs[kDirMetadata].parent < 0) _InsSubDir(kDirRoot, kDirMetadata);
  if (validdir(kDirNoName) && dirs[kDirNoName].parent < 0 && filesof(kDirNoName))
    _InsSubDir(kDirRoot, kDirNoName);
  for (int32_t d = kDirFsRoot; d < n; d++) {
    if ((dparams[size_t(d)].status & kDirFixedKey) || dirs[size_t(d)].parent >= 0) continue;
    // An empty directory without a parent tells nothing; one holding only folders keeps them.
    if (d != kDirFsRoot && !filesof(d) && !subdirsof(d)) continue;
    const int32_t inum = dirs[size_t(d)].fsid;
    const int32_t parent =
        d == kDirFsRoot || inum >= kFirstNormalInode || !validdir(kDirMetadata) ? kDirRoot
                                                                                : kDirMetadata;
    if (!_InsSubDir(parent, d)) continue;
    if (DirHasChildren(d) == 1) dparams[size_t(d)].status |= kDirExpanded;
  }
}

// ---- The passes ----

void textfsvolumemanager::mktree_status(extfs_mkpass& pass) {
  if (!popstatus) return;
  char16_t phase[128];
  FmtArgs c;
  int32_t percent;
  int n = DlgFormatStrW(phase, TextArg::id(pass.fragment ? kStrFoundResults : kStrFileSystem),
                        nullptr, 96);
  n = std::clamp(n, 0, 96);
  if (pass.fragment) {
    c.l(pass.fragment).l(pass.fragcount).l(int32_t(std::min<int64_t>(pass.slot, INT32_MAX)))
        .l(int32_t(std::min<int64_t>(pass.count, INT32_MAX)));
    DlgFormatStrW(phase + n, TextArg(u"...~# %l/%l %l/%l"), &c, 127 - n);
    percent = int64_to_percentint(pass.slot, pass.count);
  } else {
    c.l(int32_t(std::min<int64_t>(pass.done, INT32_MAX)))
        .l(int32_t(std::min<int64_t>(pass.total, INT32_MAX)));
    DlgFormatStrW(phase + n, TextArg(u"...~# %l/%l"), &c, 127 - n);
    percent = int64_to_percentint(pass.done, pass.total);
  }
  percent = std::clamp(percent, 0, 100);
  FmtArgs a;
  a.s(phase).l(percent).l(pass.dirs).I(pass.files);
  PopStatusStr(popstatus, TextArg::id(kStrReading), &a, percent);
}

void textfsvolumemanager::MakeTreeSync() {
  if (!volume) return;
  const extfs_initparams& p = volume->params;
  const uint32_t isz = p.inodesize;
  if (isz < kExtInodeMin) return;
  extfs_mkpass pass;
  pass.buffer.resize(size_t(std::max<uint64_t>(dev_readbufsize(dev, isz) / isz, 1) * isz));
  const uint32_t ipg = p.inodespergroup;
  const uint32_t groups = extfs_getgroupsnum(p);
  bool normalended = false;
  std::vector<owntable> own;
  // Normal pass: group by group, one bitmap over all inodes. A group's table is located on its
  // own: flexible groups need not keep their tables side by side.
  if (ipg && groups) {
    pass.known = true;
    pass.fragment = 0;
    pass.base = 1;
    pass.total = int64_t(ipg) * groups;
    if (p.inodecount) pass.total = std::min<int64_t>(pass.total, p.inodecount);
    pass.newbitmap(pass.total);
    for (uint32_t g = 0; g < groups && !pass.brk; g++) {
      const int64_t first = int64_t(g) * ipg;  // slot of the group's first inode
      const int64_t count = std::min<int64_t>(ipg, pass.total - first);
      if (count <= 0) break;
      uint32_t offset = 0;
      logerror code;
      const int64_t block = volume->get_icluster(first + 1, pass.owner, offset, code);
      const __int128 pos = __int128(p.volstart) + __int128(block) * p.blocksize + offset;
      if (block <= 0 || pos > INT64_MAX) {
        for (int64_t i = 0; i < count; i++) pass.setbit(first + i, 0);
        pass.done += count;
        continue;
      }
      if (mkfoundpass) own.push_back({int64_t(pos), first, count});
      mkpass_unit(pass, int64_t(pos), first, count);
    }
    onPassCompleted(pass, pass.brk);
    normalended = !pass.brk;
  }
  // Found-results pass: every chosen table is a unit of its own.
  if (mkfoundpass && !pass.brk) {
    std::vector<extfs_foundtable>& found = volume->found;
    std::sort(own.begin(), own.end(),
              [](const owntable& a, const owntable& b) { return a.position < b.position; });
    pass.fragcount = int32_t(std::min<size_t>(found.size(), INT32_MAX));
    for (int32_t k = 0; k < pass.fragcount && !pass.brk; k++) {
      extfs_foundtable& t = found[size_t(k)];
      if (!t.flagged || t.slots == 0) continue;
      pass.fragment = k + 1;
      // A table no start supports that lies on one of the volume's own is that table: it takes
      // the volume's inode numbers, so the part the normal pass read is skipped, not listed
      // again as nameless files.
      if (!t.known) {
        const int64_t placed = owninode(own, t.position, isz);
        if (placed > 0) {
          t.known = true;
          t.base = placed;
        }
      }
      pass.known = t.known;
      pass.base = t.known ? t.base : 1;
      pass.newbitmap(t.slots);
      pass.slot = 0;
      if (pass.known) startnewdirsort(k);
      int64_t skipfrom = 0, skipcount = 0;
      if (pass.known) getFStable(t.base, t.slots, t.position, skipfrom, skipcount);
      if (skipfrom > 0) mkpass_unit(pass, t.position, 0, skipfrom);
      const int64_t rest = skipfrom + skipcount;
      if (!pass.brk && rest < int64_t(t.slots))
        mkpass_unit(pass, t.position + rest * isz, rest, int64_t(t.slots) - rest);
      onPassCompleted(pass, pass.brk);
    }
  }
  clearnewdirsort();
  mkbroken = pass.brk;
  if (normalended) {
    treelock lock(this);
    for (int32_t d = kDirFsRoot; d < dircount(); d++)
      if (!(dparams[size_t(d)].status & kDirFixedKey) &&
          (dparams[size_t(d)].status & kDirNotLoaded))
        SetDirLoaded(d);
  }
}

// Reads count slots from position; slot numbers (and bitmap bits) begin at first.
void textfsvolumemanager::mkpass_unit(extfs_mkpass& pass, int64_t position, int64_t first,
                                      int64_t count) {
  const uint32_t isz = volume->params.inodesize;
  const int64_t per = int64_t(pass.buffer.size() / isz);
  for (int64_t i = 0; i < count && !pass.brk;) {
    const int64_t n = std::min(per, count - i);
    const __int128 at = __int128(position) + __int128(i) * isz;
    if (at > INT64_MAX - n * isz) break;
    const devio_status st =
        _readdevi(dev, pass.buffer.data(), uint64_t(n) * isz, int64_t(at), nullptr, kReadFlags,
                  pass.owner);
    if (st == kDevAborted) {
      pass.brk = true;
      break;
    }
    for (int64_t j = 0; j < n; j++) {
      const int64_t slot = first + i + j;
      pass.slot = slot;
      pass.current = pass.known ? pass.base + slot : 0;
      const std::span<const uint8_t> inode(pass.buffer.data() + size_t(j) * isz, isz);
      const std::span<const uint8_t> prev =
          j ? std::span<const uint8_t>(pass.buffer.data() + size_t(j - 1) * isz, isz)
            : std::span<const uint8_t>();
      if (mktree_process_inode(pass, inode, prev, slot) == kLeAborted) pass.brk = true;
      pass.done++;
      if (++pass.calls % kStatusEvery == 0) {
        mktree_status(pass);
        if (popstatus && devpopstatus_getbreak(dev, popstatus)) pass.brk = true;
      }
      if (pass.brk) return;
    }
    i += n;
  }
}

int32_t textfsvolumemanager::mktree_process_inode(extfs_mkpass& pass,
                                                   std::span<const uint8_t> inode,
                                                   std::span<const uint8_t> prev, int64_t slot) {
  const extfs_initparams& p = volume->params;
  bool isdir = false, isreg = false, bad = false;
  const bool inuse = extfs_detectinode(p.blocksize, inode, prev, true, isdir, isreg, bad);
  if (!inuse && bad) {
    pass.setbit(slot, 0);
    return kLeNoData;
  }
  const uint16_t type = extfs_inodemode(inode) & kExtTypeMask;
  if (type == kExtTypeFile) {
    pass.files++;
    pass.setbit(slot, 2);
    // Freed: no links, or a deletion time.
    if (!inuse || bytes::le16(inode, kExtInLinks) == 0 || bytes::le32(inode, kExtInDtime))
      pass.setbit(slot, 1, &pass.unused);
  } else if (pass.known) {
    pass.setbit(slot, 0);
  }
  if (!pass.known || type != kExtTypeDir) return kLeOk;
  const int64_t inum = pass.current;
  if (inum <= 0 || inum > INT32_MAX) return kLeOk;
  extfs_dirsearch s;
  s.kind = pass.fragment;
  s.ref = slot;
  s.inodebase = pass.base;
  s.parent = 0;
  const bool opened =
      extfs_loaddir_inodebuffindfirst(s, *volume, inode, inum, pass.owner, kEntryFlags);
  if (s.brk) {
    extfs_loaddir_findclose(s);
    return kLeAborted;
  }
  const dirtimepair time{s.dirtime[0], s.dirtime[1]};
  const uint32_t ref = uint32_t(pass.fragment);
  const uint32_t ref2 = uint32_t(std::clamp<int64_t>(slot, 0, UINT32_MAX));
  int32_t target = -1;
  bool present = false;
  {
    treelock lock(this);
    const int32_t d = GetDirIndexEx(*curindex, int32_t(inum), 0);
    if (validdir(d)) {
      present = true;
      tdirparams& dp = dparams[size_t(d)];
      // Named by an entry before its inode was read: this inode is its record.
      if (refnone(dp.ref)) {
        dp.ref = (dp.ref & ~kRefMask) | ref;
        dp.ref2 = ref2;
        if (time.latest) dp.time = time;
        target = d;
        pass.dirs++;
      }
    }
  }
  if (opened) {
    if (!present) {
      bool created;
      target = _InsDirEx(-1, created, kInsNew, &time, tname(), kDirNotLoaded, ref2, ref, 0,
                         int32_t(inum));
      if (validdir(target)) pass.dirs++;
    }
    int32_t d = target;
    extfs_slackqueue q;
    do {
      dirinode_onfileentry(pass, s);
      if (validdir(target)) extfs_loaddir_walkentry(s, d, q);
    } while (!s.brk && extfs_loaddir_findnext(s));
    if (validdir(target)) extfs_loaddir_flushslack(s, d, q);
    if (validdir(target)) {
      treelock lock(this);
      dparams[size_t(target)].status &= ~kDirNotLoaded;
    }
  } else if (validdir(target)) {
    // Its entries cannot be read: what its parent named stays, shown as read.
    treelock lock(this);
    uint32_t& st = dparams[size_t(target)].status;
    st = (st & ~kDirNotLoaded) | kDirAllRead;
  }
  const bool brk = s.brk;
  extfs_loaddir_findclose(s);
  return brk ? kLeAborted : kLeOk;
}

void textfsvolumemanager::dirinode_onfileentry(extfs_mkpass& pass, extfs_dirsearch& s) {
  const std::span<const uint8_t> e = s.entry();
  if (e.size() < kExtDeHeader || !pass.known) return;
  if (bytes::u8(e, kExtDeFileType) == kExtFtDir) return;
  const int64_t x = bytes::le32(e, kExtDeInode);
  if (x == 0) return;
  // A removed entry may name an inode used again since: it names only a file not in use.
  if (s.inslack) {
    pass.setbit(x - pass.base, 1, &pass.deadnamed);
    return;
  }
  // A file ahead is marked named (its own flip then clears it); one passed is cleared.
  pass.setbit(x - pass.base, x > pass.current ? 1 : 0);
}

bool textfsvolumemanager::getFStable(int64_t first, int64_t slots, int64_t position,
                                     int64_t& skipfrom, int64_t& skipcount) {
  skipfrom = skipcount = 0;
  const extfs_initparams& p = volume->params;
  const int64_t U = p.inodespergroup;
  const uint32_t groups = extfs_getgroupsnum(p);
  const int64_t isz = p.inodesize;
  if (U <= 0 || groups == 0 || first < 1 || slots <= 0) return false;
  const int64_t f = first - 1;
  for (int64_t i = f / U; i < groups && i * U < f + slots; i++) {
    uint32_t offset = 0;
    logerror code;
    const int64_t block = volume->get_icluster(i * U + 1, 0, offset, code);
    if (block <= 0) continue;
    const __int128 own = __int128(p.volstart) + __int128(block) * p.blocksize + offset;
    if (i * U > f && __int128(position) + __int128(i * U - f) * isz == own) {
      skipfrom = i * U - f;
      skipcount = std::min<int64_t>(U, slots - skipfrom);
      return true;
    }
    if (i * U <= f && own + __int128(f - i * U) * isz == position) {
      skipfrom = 0;
      skipcount = std::min<int64_t>((i + 1) * U - f, slots);
      return true;
    }
  }
  return false;
}

void textfsvolumemanager::onPassCompleted(extfs_mkpass& pass, bool broken) {
  if (!broken) mergenewdirsort();
  const uint32_t flags = pass.fragment ? (uint32_t(pass.fragment) | kEntFound) : 0;
  for (int64_t i = 0; i < pass.count; i++) {
    if (!pass.bit(i) || (extfs_mkpass::bitof(pass.unused, i) &&
                         extfs_mkpass::bitof(pass.deadnamed, i)))
      continue;
    const int64_t inum = pass.known ? pass.base + i : 0;
    if (inum > INT32_MAX || i > INT32_MAX) break;
    const int32_t dir = pass.known && inum < kFirstNormalInode ? kDirMetadata : kDirNoName;
    // Nameless: the file-record routines name it; the value is its inode number in the
    // volume's tables, its slot in a found one.
    InsDirFile(dir, flags, nullptr, tname(), 0, int32_t(pass.fragment ? i : inum), true);
  }
  pass.bitmap = {};
  pass.unused = {};
  pass.deadnamed = {};
  pass.count = 0;
}

}  // namespace vorn
