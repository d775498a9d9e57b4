// The HFS+ tree reconstruction: the B-tree files are read node by node instead of descended, and
// every record of every leaf goes to the manager's record routines, so that whatever leaves
// survive are used even when index nodes, links or headers are broken. Passes: the
// extents-overflow file (whose records also complete the runs of the extents and catalog files),
// the catalog, the journal (copies of catalog nodes at any 512-byte position) and the catalog
// node runs the device scan found, less the parts of them inside the catalog or journal.
#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsscan_runs.h"
#include "unixfs/hfsvolman.h"
#include "volumes/volscan.h"

namespace vorn {

struct hfs_mkstate {
  bool extentspass = false;
  uint64_t files = 0;
  uint32_t dirs = 0;
  int32_t foundpos = 0;      // position in the fragment selection
  uint32_t pass = 0;
  uint32_t nodecount = 0;
  int64_t readpos = 0;       // device position of a found run's node 0
  uint32_t node = 0;
  uint32_t curfile = 0;      // the current file or parent ID
  int32_t curdir = -1;       // the directory of the last record, -1 at a pass's start
  bool brk = false;
  uint32_t calls = 0;
  const char16_t* title = u"";
  int32_t selcount = 0;
  std::vector<uint8_t> buf;
};

namespace {

using bytes::be16;
using bytes::be32;
using i128 = __int128;

constexpr uint32_t kReadFlags = 0x106080;
constexpr uint32_t kStatusEvery = 16;
constexpr uint16_t kStrReading = 2090, kStrFileSystem = 2127, kStrFoundResults = 2128;
constexpr uint32_t kJournalStep = 512;
constexpr uint32_t kExtRecordBytes = 2 + kHfsExtKeyLength + kHfsExtRecordSize;  // 76
constexpr uint32_t kIndexData = 4, kIndexRsrc = 5;
constexpr int32_t kChoiceOwnOnly = 1;

int32_t hfs_maketree_threadfunc(intptr_t arg) {
  reinterpret_cast<thfsvolumemanager*>(arg)->MakeTreeSync();
  return 1;
}

bool forkhasdata(const uint8_t (&fork)[kHfsForkSize]) {
  const std::span<const uint8_t> f(fork);
  return bytes::be64(f, kHfsForkLogicalSize) != 0 || be32(f, kHfsForkTotalBlocks) != 0;
}

// Bytes a file of the volume can really hold: no more than the volume's blocks, nor than the
// device holds from the volume's start (a fork may claim 2^32 blocks on a small disk).
i128 filebytesbound(const thfs_volume& v) {
  const i128 volume = i128(v.params.totalblocks) * v.params.blocksize;
  if (!v.dev) return volume;
  const i128 devbytes = i128(v.dev->geometry.lbasize) * v.dev->sectorsize;
  return std::clamp<i128>(devbytes - std::max<int64_t>(v.params.volstart, 0), 0, volume);
}

// Nodes of a file's runs: its length in bytes, within what the volume holds, over the node size.
uint32_t nodesof(const thfs_volume& v, const runs& r, uint32_t nodesize) {
  if (nodesize == 0) return 0;
  const i128 bytes = std::min(i128(std::max<int64_t>(runs_len(r), 0)) * v.params.blocksize,
                              filebytesbound(v));
  return uint32_t(std::min<i128>(bytes / nodesize, UINT32_MAX));
}

// The node-by-node reading of one pass: bytes from the pass's position `base` read in chunks
// into the state's buffer, each node handed to `take`. read(position, buffer, bytes) reads and
// answers its status; nodes(): the pass's node count, which may grow while it runs.
template <class Read, class Nodes, class Take, class Skip>
void readpass(thfsvolumemanager& m, hfs_mkstate& st, uint32_t nodesize, uint32_t step,
              Read read, Nodes nodes, Take take, Skip skip, PPopStatusRec progress,
              device* dev, const std::function<void()>& status) {
  std::vector<uint8_t>& buf = st.buf;
  int64_t bufpos = 0, have = 0;  // pass positions in the buffer: [bufpos, bufpos + have)
  logerror last = kLeOk;
  (void)m;
  for (st.node = 0; st.node < nodes() && !st.brk; st.node++) {
    if (skip(st.node, bufpos, have)) continue;
    const int64_t off = int64_t(st.node) * step;
    if (off < bufpos || off + nodesize > bufpos + have) {
      if (off >= bufpos && off < bufpos + have) {
        std::memmove(buf.data(), buf.data() + (off - bufpos), size_t(bufpos + have - off));
        have = bufpos + have - off;
      } else {
        have = 0;
      }
      bufpos = off;
      const int64_t end = int64_t(nodes()) * step;
      const int64_t room = std::min<int64_t>(int64_t(buf.size()) - have, end - (bufpos + have));
      if (room > 0) {
        if (progress && dev && devpopstatus_getbreak(dev, progress)) {
          st.brk = true;
          break;
        }
        std::fill(buf.begin() + have, buf.begin() + have + room, uint8_t(0));
        last = read(bufpos + have, buf.data() + have, uint32_t(room));
        if (last == kLeAborted && progress) popstatus_setbreak(progress);
        have += room;
      }
      // A node no longer whole in what can be read is passed over.
      if (off + nodesize > bufpos + have) continue;
    }
    take(std::span<const uint8_t>(buf.data() + (off - bufpos), nodesize), last);
    if (++st.calls % kStatusEvery == 0) status();
  }
}

}  // namespace

// ---- Slots ----

void thfsvolumemanager::InitReconstructParams(reconstrparams& params) {
  params = reconstrparams{};
  if (!volume) return;
  const hfs_initparams& p = volume->params;
  params.volstart = p.volstart;
  params.param1 = p.blocksize;
  params.param2 = p.catnodesize;
  params.blocks = &fsblocks;
  params.state = &rstate;
  params.module = hfsscan_runsmodule(dev, params.context);
}

bool thfsvolumemanager::ReconstructFS(bool pure) { return MakeTree(pure); }

// ---- Running a reconstruction ----

bool thfsvolumemanager::MakeTree(bool noquestion) {
  if (!volume) return false;
  reconstrparams rp;
  InitReconstructParams(rp);
  reconstrrequest rq;
  rq.manager = this;
  rq.volstart = rp.volstart;
  rq.param1 = rp.param1;
  rq.param2 = rp.param2;
  rq.module = rp.module;
  rq.context = rp.context;
  rq.modulekind = kHfsScanModule;
  rq.blocks = rp.module ? &fsblocks : nullptr;
  rq.state = &rstate;
  if (!volman_reconstrdlg(nullptr, rq, noquestion)) return false;
  // The found runs: a copy of the module's (the passes address them by run number) and the
  // selection in the dialog's order.
  foundruns.clear();
  foundsel.clear();
  if (rq.module && rq.blocks && rq.blocks->count() > 0 && rstate.lastchoice != kChoiceOwnOnly) {
    hfsscan_eachrun(rq.module, [this](int64_t start, uint32_t nodes, uint32_t nodesize) {
      foundruns.push_back({start, nodes, nodesize});
    });
    for (int32_t i = 0; i < rq.blocks->count(); i++) {
      bool selected = false;
      const int64_t n = vscan().clustyps_fsblkindx(*rq.blocks, i, selected);
      if (n >= 0 && n < int64_t(foundruns.size())) foundsel.push_back({int32_t(n), selected});
    }
  }
  return runmaketree();
}

bool thfsvolumemanager::runmaketree() {
  if (!volume) return false;
  // The tree enters its processing state before anything of it is cleared.
  if (!OnProcessingTree(true)) return false;
  mkfound = !foundsel.empty();
  setloadingenabled(false);
  ClearDirsTree(false, true);
  dataforks.reset();
  rsrcforks.reset();
  runtreeworker(hfs_maketree_threadfunc, reinterpret_cast<intptr_t>(this));

  // Placement of what has no parent.
  {
    treelock lock(this);
    const int32_t n = dircount();
    for (int32_t d = kDirFsRoot; d < n; d++) {
      uint32_t& st = dparams[size_t(d)].status;
      if (st & kDirFixedKey) continue;
      st |= kDirAllRead;
      if (st & kDirNotLoaded) setinheritflags(d, kDirNotLoaded);
    }
    int32_t at = 1;
    if (validdir(kDirMetadata) && dirs[kDirMetadata].parent == -1)
      _InsSubDirAt(kDirRoot, kDirMetadata, at);
    at++;
    if (validdir(kDirAllFound) && dirs[kDirAllFound].parent == -1) _InsSubDir(kDirRoot, kDirAllFound);
    if (validdir(kDirNoName) && filesof(kDirNoName) && !filesof(kDirNoName)->items.empty()) {
      if (dirs[kDirNoName].parent == -1) _InsSubDirAt(kDirRoot, kDirNoName, at);
      at++;
    }
    if (validdir(kDirRaw) && dirs[kDirRaw].parent != -1) at++;
    for (int32_t d = kDirFsRoot; d < n; d++) {
      if (dparams[size_t(d)].status & kDirFixedKey) continue;
      const int32_t parent = dirs[size_t(d)].parent;
      const bool rootfolder = dirs[size_t(d)].fsid == int32_t(kHfsRootFolderId) &&
                              dirs[size_t(d)].fsparam == 0 && parent == kDirRoot;
      // The fork indexes' directories (parameter bit 0) are no folders.
      if ((parent != -1 && !rootfolder) || (dirs[size_t(d)].fsparam & 1)) continue;
      const tfilelist* files = filesof(d);
      if (!files || files->items.empty()) continue;
      if (parent == -1) _InsSubDir(kDirRoot, d);
      if (DirHasChildren(d) == 1) dparams[size_t(d)].status |= kDirExpanded;
    }
  }
  SetDirsChanged(kDirRoot, -1, false, true, true);
  OnProcessingTree(false);
  return true;
}

// ---- The worker ----

void thfsvolumemanager::MakeTreeSync() {
  if (!volume) return;
  thfs_volume& v = *volume;
  const hfs_initparams& p = v.params;
  const uint32_t bs = p.blocksize;
  clearnewdirsort();
  const bool found = mkfound && !foundsel.empty();
  hfs_mkstate st;
  {
    uint32_t size = uint32_t(std::min<uint64_t>(dev_readbufsize(dev, std::max(v.extnodesize, 512u)),
                                                 64u << 20));
    size = std::max(size, v.extnodesize);
    size = std::max(size, v.catnodesize);
    st.buf.assign(std::max<uint32_t>(size, kHfsMaxNodeSize), 0);
  }
  auto status = [&]() {
    if (!popstatus) return;
    char16_t phase[128];
    int n = std::clamp(FormatStrW(phase, st.title, nullptr, 96), 0, 96);
    FmtArgs c;
    int32_t percent;
    if (st.pass >= kHfsKindFound) {
      c.l(st.foundpos + 1).l(st.selcount).l(int32_t(std::min<uint32_t>(st.node, INT32_MAX)))
          .l(int32_t(std::min<uint32_t>(st.nodecount, INT32_MAX)));
      FormatStrW(phase + n, u"...~# %l/%l %l/%l", &c, 127 - n);
      percent = int64_to_percentint(st.foundpos, std::max(st.selcount, 1));
    } else {
      c.l(int32_t(std::min<uint32_t>(st.node, INT32_MAX)))
          .l(int32_t(std::min<uint32_t>(st.nodecount, INT32_MAX)));
      FormatStrW(phase + n, u"...~# %l/%l", &c, 127 - n);
      percent = int64_to_percentint(st.node, std::max<uint32_t>(st.nodecount, 1));
    }
    percent = std::clamp(percent, 0, 100);
    FmtArgs a;
    a.s(phase).l(percent).l(int32_t(std::min<uint32_t>(st.dirs, INT32_MAX))).I(int64_t(std::min<uint64_t>(st.files, INT64_MAX)));
    PopStatusStr(popstatus, TextArg::id(kStrReading), &a, percent);
  };
  auto filereader = [&](const runs& r) {
    return [&v, &r](int64_t pos, uint8_t* b, uint32_t n) {
      devio_request req;
      req.buffer = b;
      req.count = n;
      req.flags = kReadFlags;
      req.owner = 0;
      return readwrite_runs(v.cio, &r, req, pos);
    };
  };
  auto noskip = [](uint32_t, int64_t, int64_t) { return false; };
  char16_t fstitle[64];
  DlgFormatStrW(fstitle, TextArg::id(kStrFileSystem), nullptr, 63);
  char16_t foundtitle[64];
  DlgFormatStrW(foundtitle, TextArg::id(kStrFoundResults), nullptr, 63);

  // The special files in "$MetaData".
  {
    treelock lock(this);
    const std::pair<uint32_t, bool> specials[] = {
        {kHfsAllocationFileId, forkhasdata(p.allocationfork)},
        {kHfsExtentsFileId, v.extnodesize != 0 && be32(std::span<const uint8_t>(p.extentsfork),
                                                       kHfsForkTotalBlocks) != 0},
        {kHfsCatalogFileId, v.catnodesize != 0 && v.catnodecount != 0},
        {kHfsAttributesFileId, forkhasdata(p.attributesfork)},
        {kHfsStartupFileId, forkhasdata(p.startupfork)}};
    // No pass and the special-file row: the entry names the file by its CNID.
    for (const auto& [id, exists] : specials)
      if (exists) InsDirFile(kDirMetadata, hfs_entryref(0, kHfsSpecialRecOff), nullptr, tname(), 0,
                             int32_t(id));
  }

  // Pass 1: the extents-overflow file, whose own records may lengthen it.
  if (v.extnodesize != 0 && !st.brk) {
    st.pass = kHfsKindExtents;
    st.extentspass = true;
    st.title = u"Extents";
    st.curdir = -1;
    st.curfile = 0;
    st.nodecount = nodesof(v, v.extfile.r, v.extnodesize);
    readpass(*this, st, v.extnodesize, v.extnodesize, filereader(v.extfile.r),
             [&]() { return st.nodecount; },
             [&](std::span<const uint8_t> node, logerror s) { mktree_process_extentnode(st, node, s); },
             noskip, popstatus, dev, status);
    st.extentspass = false;
  }
  // Pass 0: the catalog, over the runs the extents pass may have completed.
  if (!st.brk) {
    v.catnodecount = v.catnodesize ? nodesof(v, v.catfile.r, v.catnodesize) : 0;
    st.pass = kHfsKindCatalog;
    st.title = fstitle;
    st.curdir = -1;
    st.curfile = 0;
    st.nodecount = v.catnodecount;
    if (st.nodecount)
      readpass(*this, st, v.catnodesize, v.catnodesize, filereader(v.catfile.r),
               [&]() { return st.nodecount; },
               [&](std::span<const uint8_t> node, logerror) { mktree_process_node(st, node); },
               noskip, popstatus, dev, status);
  }
  // Pass 2: the journal, when the catalog named one: catalog nodes at every 512-byte step.
  if (!st.brk && !savedjournal.empty()) {
    hfs_init_file(journalfile, v, {-1, 0}, 0, savedjournal, nullptr, false, kLeOk, 0, 0);
    const i128 len = std::min(i128(std::max<int64_t>(runs_len(journalfile.r), 0)) * bs,
                              filebytesbound(v));
    const uint32_t count = uint32_t(std::min<i128>(len / kJournalStep, UINT32_MAX));
    if (v.catnodesize != 0 && count != 0) {
      st.pass = kHfsKindJournal;
      st.title = u"Journal";
      st.curdir = -1;
      st.curfile = 0;
      st.nodecount = count;
      readpass(*this, st, v.catnodesize, kJournalStep, filereader(journalfile.r),
               [&]() { return st.nodecount; },
               [&](std::span<const uint8_t> node, logerror) { mktree_process_node(st, node); },
               noskip, popstatus, dev, status);
    }
  }
  onPassCompleted(st, st.brk);

  // The found runs the dialog chose.
  if (found && !st.brk) {
    st.selcount = int32_t(std::min<size_t>(foundsel.size(), INT32_MAX));
    for (st.foundpos = 0; st.foundpos < st.selcount && !st.brk; st.foundpos++) {
      const auto [n, chosen] = foundsel[size_t(st.foundpos)];
      if (!chosen || n < 0 || size_t(n) >= foundruns.size()) continue;
      const hfs_foundrun run = foundruns[size_t(n)];
      if (run.nodesize < kHfsMinNodeSize || run.nodesize > st.buf.size() || run.nodes == 0) continue;
      st.pass = uint32_t(kHfsKindFound) + uint32_t(n);
      st.title = foundtitle;
      st.readpos = run.start;
      st.nodecount = run.nodes;
      st.curdir = -1;
      st.curfile = 0;
      uint32_t first = 0, end = 0;
      getfsblk(0, run.nodes, run.nodesize, run.start, first, end);
      if (first == 0 && end >= run.nodes && end != 0) continue;  // the whole run was read
      newdirsortforblkno(int32_t(st.pass));
      // Skip ranges: a node index at a range jumps to its end; the next range is asked for then.
      auto skip = [&](uint32_t i, int64_t& bufpos, int64_t& have) {
        if (end != 0 && i >= end) {
          getfsblk(i, run.nodes, run.nodesize, run.start + int64_t(i) * run.nodesize, first, end);
        }
        if (end != 0 && i >= first && i < end) {
          if (end >= run.nodes) st.node = run.nodes;  // ends the run
          else st.node = end - 1;
          have = 0;
          bufpos = 0;
          return true;
        }
        return false;
      };
      readpass(*this, st, run.nodesize, run.nodesize,
               [&](int64_t pos, uint8_t* b, uint32_t bytes) {
                 uint64_t done = 0;
                 return drv_to_logerror(_readdevi(dev, b, bytes, run.start + pos, &done,
                                                  kReadFlags, 0), kReadFlags);
               },
               [&]() { return st.nodecount; },
               [&](std::span<const uint8_t> node, logerror) { mktree_process_node(st, node); },
               skip, popstatus, dev, status);
      onPassCompleted(st, st.brk);
    }
  }
  mkbroken = st.brk;
  // The folders read from the volume count as loaded.
  {
    treelock lock(this);
    for (int32_t d = kDirFsRoot; d < dircount(); d++)
      if (!(dparams[size_t(d)].status & kDirFixedKey) && (dparams[size_t(d)].status & kDirNotLoaded))
        SetDirLoaded(d);
  }
  clearnewdirsort();
}

void thfsvolumemanager::onPassCompleted(hfs_mkstate&, bool aborted) {
  // An interrupted found run's directories leave the tree: a copy of the root folder's record
  // links its directory under the root at once, and parentless ones holding files would be
  // placed there.
  if (aborted) dropnewdirsort();
  else if (isnewdirsort()) mergenewdirsort();
}

// ---- Extents-overflow records ----

void thfsvolumemanager::mktree_process_extentnode(hfs_mkstate& st, std::span<const uint8_t> node,
                                                  logerror status) {
  if (node.size() < kHfsNdSize || int8_t(node[kHfsNdKind]) != kHfsNodeLeaf) return;
  hfs_leafrecords(node, kHfsNdSize, kHfsExtKeyLength, kHfsExtKeyLength, kHfsExtRecordSize,
                  [&](uint32_t off, uint32_t) {
                    bool grew = false;
                    hfsvolume_processextentkey(st.curdir, st.curfile, st.pass, st.node,
                                               node.subspan(off, kExtRecordBytes), off, status,
                                               grew);
                    // The extents file reaches further: the pass reads the nodes its new runs
                    // locate.
                    if (grew && volume)
                      st.nodecount = nodesof(*volume, volume->extfile.r, volume->extnodesize);
                  });
}

void thfsvolumemanager::hfsvolume_processextentkey(int32_t& curdir, uint32_t& curfile,
                                                   uint32_t pass, uint32_t node,
                                                   std::span<const uint8_t> key, uint32_t recoff,
                                                   logerror status, bool& runsgrew) {
  runsgrew = false;
  if (!volume || key.size() < kExtRecordBytes) return;
  thfs_volume& v = *volume;
  const uint8_t forktype = key[kHfsEkForkType];
  const uint32_t fileid = be32(key, kHfsEkFileId);
  const uint32_t startblock = be32(key, kHfsEkStartBlock);
  const size_t data = 2 + kHfsExtKeyLength;
  if (pass == kHfsKindExtents && forktype == kHfsForkData &&
      (fileid == kHfsExtentsFileId || fileid == kHfsCatalogFileId)) {
    const bool ext = fileid == kHfsExtentsFileId;
    runs& r = ext ? v.extfile.r : v.catfile.r;
    // Within the fork's total blocks and the volume.
    const uint32_t forkblocks = be32(std::span<const uint8_t>(ext ? v.params.extentsfork
                                                                  : v.params.catalogfork),
                                     kHfsForkTotalBlocks);
    int64_t pos = startblock;
    for (int k = 0; k < kHfsForkExtentCount; k++) {
      const uint32_t s = be32(key, data + size_t(k) * kHfsExtentSize);
      const uint32_t c = be32(key, data + size_t(k) * kHfsExtentSize + 4);
      if (c == 0) break;
      if (pos + c > forkblocks || (v.params.totalblocks && uint64_t(s) + c > v.params.totalblocks))
        break;
      if (runs_addrun(r, false, status, pos, s, c) && ext) runsgrew = true;
      pos += c;
    }
  }
  std::unique_ptr<dirindex>& index = forktype == kHfsForkResource ? rsrcforks : dataforks;
  if (!index) index = std::make_unique<dirindex>(forktype == kHfsForkResource ? kIndexRsrc : kIndexData);
  if (fileid == 0 || fileid > uint32_t(INT32_MAX)) return;
  treelock lock(this);
  if (fileid != curfile || curdir == -1 || !validdir(curdir)) {
    bool created = false;
    curfile = fileid;
    curdir = InsDirExEx(index.get(), -1, created, 0, nullptr, tname(), 0, 1, kRefNone,
                        kHfsForkDirParam, int32_t(fileid));
  }
  if (curdir == -1) return;
  InsDirFile(curdir, hfs_entryref(pass, recoff), nullptr, tname(), 0, int32_t(node));
}

// ---- Catalog leaves ----

void thfsvolumemanager::mktree_process_node(hfs_mkstate& st, std::span<const uint8_t> node) {
  if (node.size() < kHfsNdSize || int8_t(node[kHfsNdKind]) != kHfsNodeLeaf) return;
  if (st.pass == kHfsKindJournal) {
    uint32_t ns = uint32_t(node.size());
    if (hfs_detectnode(node, ns) != kHfsLeafNode || ns != node.size()) return;
  }
  hfs_leafrecords(node, kHfsNdSize, kHfsCatKeyMin, kHfsCatKeyMax, 0,
                  [&](uint32_t off, uint32_t slot) {
                    hfsvolume_processkey(st.curdir, st.curfile, st.pass, st.node,
                                         node.subspan(off, slot - off), off, st.files, st.dirs);
                  });
}

// ---- Found runs inside the catalog or the journal ----

void thfsvolumemanager::getfsblk(uint32_t i, uint32_t count, uint32_t step, int64_t pos,
                                 uint32_t& first, uint32_t& end) const {
  first = end = 0;
  if (!volume || step == 0) return;
  const thfs_volume& v = *volume;
  const bool hasjournal = runs_len(journalfile.r) > 0;
  if ((v.catnodecount == 0 && !hasjournal) || pos <= v.params.volstart) return;
  uint32_t off = 0;
  const int64_t B = v.devofs_to_cluster(pos, off);
  const int64_t bs = v.params.blocksize;
  if (B < 0 || bs <= 0) return;
  // The nodes of run i.. that lie wholly inside the extent of r holding B, or the next one.
  auto range = [&](const runs& r, int64_t& dist, uint32_t& f, uint32_t& e) {
    f = e = 0;
    int64_t d = 0, rs = 0, rl = 0;
    if (run_clusnextrun(r, true, d, B, rs, rl) < 0 || rl <= 0) return false;
    dist = d;
    const i128 lo = i128(d) * bs - off, hi = (i128(d) + rl) * bs - off;
    const i128 fi = i128(i) + (lo > 0 ? (lo + step - 1) / step : -((-lo) / step));
    const i128 ei = i128(i) + (hi >= 0 ? hi / step : -((-hi + step - 1) / step));
    if (fi >= count || ei <= fi) return false;
    f = uint32_t(std::max<i128>(fi, i));
    e = uint32_t(std::min<i128>(ei, count));
    return e > f;
  };
  int64_t dc = INT64_MAX, dj = INT64_MAX;
  uint32_t cf = 0, ce = 0, jf = 0, je = 0;
  const bool cat = v.params.catnodesize != 0 && off % v.params.catnodesize == 0 &&
                   range(v.catfile.r, dc, cf, ce);
  if (cat && cf == i && ce > cf) {
    first = cf;
    end = ce;
    return;
  }
  const bool jour = hasjournal && off % kJournalStep == 0 && range(journalfile.r, dj, jf, je);
  if (jour && (!cat || dj < dc)) {
    first = jf;
    end = je;
  } else if (cat) {
    first = cf;
    end = ce;
  }
}

}  // namespace vorn
