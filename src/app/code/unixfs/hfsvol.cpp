// The opened HFS+ volume: its trees, file objects and their runs, the object slots, folder
// enumeration.
#include "unixfs/hfsvol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "unixfs/hfsdrv.h"

namespace vorn {
namespace {

using bytes::be16;
using bytes::be32;
using i128 = __int128;

// Limits only the numbered "File ..." titles; the fixed names of the special files are cut by the
// caller's capacity alone.
constexpr int kTitleMax = 31;
constexpr char16_t kResSuffix[] = u":resfork";

// Byte positions are worked out in 128 bits and clamped here, so a huge record number times a
// record size ends at the int64 limits instead of wrapping to a wrong position.
int64_t sat64(i128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v); }

// The cast gives nil for a nil object and for object data of another type; the overrides below
// take nil as the sign to hand the call to tvolume.
const hfs_file* hfsobj(const objdata* o) { return dynamic_cast<const hfs_file*>(o); }
hfs_file* hfsobj(objdata* o) { return dynamic_cast<hfs_file*>(o); }

// Keeps the first error: a later one is dropped once error is set.
void seterror(logerror& error, logerror code) {
  if (error == kLeOk) error = code;
}

// The name of n characters at p (big-endian) into the object; zero characters become "_" when
// asked. The catalog keeps a ":" of a name as "/": it is shown as ":" again.
void setname(hfs_file& f, std::span<const uint8_t> chars, uint32_t n, bool nozero) {
  // The limit keeps the terminator written at hname[n] inside the array. Callers must also have
  // cut n to the bytes that chars really holds.
  n = std::min<uint32_t>(n, kHfsNameMax);
  for (uint32_t i = 0; i < n; i++) {
    const char16_t c = char16_t(be16(chars, 2 * size_t(i)));
    f.hname[i] = nozero && c == 0 ? u'_' : c == u'/' ? u':' : c;
  }
  f.hname[n] = 0;
  f.namelen = n;
}

// The node size of a tree from its header copy, when the header gives a usable one.
uint32_t headernodesize(const uint8_t* header) {
  // The value is returned as it stands in the header; Open passes it through hfs_nodesize_ok
  // before using it.
  return be16(std::span<const uint8_t>(header, kHfsHeaderCopy), kHfsBthNodeSize);
}

}  // namespace

// Written out by hand because the runs need runs_copy, so a new field of hfs_file must be added
// here too or copies lose it. A failed run copy throws, which copy_objdata turns into nil.
hfs_file::hfs_file(const hfs_file& o) : objdata(o) {
  std::memcpy(hname, o.hname, sizeof hname);
  namelen = o.namelen;
  loc = o.loc;
  parentid = o.parentid;
  rsrc = o.rsrc;
  logicalsize = o.logicalsize;
  totalblocks = o.totalblocks;
  hascatrec = o.hascatrec;
  status = o.status;
  std::memcpy(keyhead, o.keyhead, sizeof keyhead);
  std::memcpy(catrec, o.catrec, sizeof catrec);
  if (!runs_copy(r, o.r)) throw std::bad_alloc();
}

hfs_file::~hfs_file() { runs_clear(r); }

// Drops the runs only; the name, sizes and catalog record stay as they were.
void hfs_file_clear(hfs_file& f) { runs_clear(f.r); }

int hfs_fileid_gettitle(uint32_t cnid, char16_t* dst, int capacity) {
  if (!dst || capacity < 0) return 0;
  const char16_t* t = nullptr;
  switch (cnid) {
    case kHfsExtentsFileId: t = u"HFSExtentsFile"; break;
    case kHfsCatalogFileId: t = u"HFSCatalogFile"; break;
    case kHfsBadBlockFileId: t = u"HFSBadBlockFile"; break;
    case kHfsAllocationFileId: t = u"HFSAllocationFile"; break;
    case kHfsStartupFileId: t = u"HFSStartupFile"; break;
    case kHfsAttributesFileId: t = u"HFSAttributesFile"; break;
    default: break;
  }
  if (t) return WideStrCopy(dst, t, capacity);
  FmtArgs a;
  // The CNID goes in as a signed 32-bit number, so one from 2^31 up reaches the formatter as a
  // negative value.
  a.l(int32_t(cnid));
  return FormatStrW(dst, u"File %l", &a, std::min(capacity, kTitleMax));
}

// ---- File objects ----

void hfs_file_setfork(hfs_file& f, thfs_volume& vol, const uint8_t* forkdata, bool rsrc,
                      uint32_t ioflags, int32_t owner) {
  // The runs are appended below, so old ones must go first or a second call would add the new fork
  // behind the old one.
  runs_clear(f.r);
  if (!forkdata) {
    f.logicalsize = f.totalblocks = 0;
    f.size = f.records = 0;
    WideStrCopy(f.name, f.hname, kObjNameMax);
    return;
  }
  f.rsrc = rsrc;
  // Cuts the name back to its length without suffix, so a rebuild neither keeps an old ":resfork"
  // on a data fork nor appends a second one.
  f.hname[std::min<uint32_t>(f.namelen, kHfsFileNameMax)] = 0;
  if (rsrc) {
    const int at = int(std::min<uint32_t>(f.namelen, kHfsFileNameMax));
    WideStrCopy(f.hname + at, kResSuffix, kHfsFileNameMax - at);
  }
  WideStrCopy(f.name, f.hname, kObjNameMax);

  const std::span<const uint8_t> fork(forkdata, kHfsForkSize);
  const uint64_t logical = bytes::be64(fork, kHfsForkLogicalSize);
  // The field is unsigned 64-bit on disk; the limit keeps logicalsize from turning negative.
  f.logicalsize = int64_t(std::min<uint64_t>(logical, INT64_MAX));
  const uint32_t total = be32(fork, kHfsForkTotalBlocks);
  f.totalblocks = total;
  int64_t covered = 0;
  // covered counts the fork's blocks that have a run so far. With a total of 100 and extents of 60
  // and 20 followed by an empty slot it stops at 80, and the overflow search then starts at fork
  // block 80.
  for (int k = 0; k < kHfsForkExtentCount && covered < total; k++) {
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    const uint32_t start = be32(fork, e), count = be32(fork, e + 4);
    if (count == 0) break;
    runs_append(f.r, f.status, start, count);
    covered += count;
  }

  // The rest from the extents-overflow tree, record by record in fork order.
  if (covered < total && vol.extnodesize != 0) {
    std::vector<uint8_t> node;
    try {
      node.assign(vol.extnodesize, 0);
    } catch (const std::bad_alloc&) {
      return;
    }
    // Overflow records are keyed by fork type, file ID and first fork block, so f.loc.cnid must be
    // set before this function is called.
    hfs_extkey key;
    key.forktype = rsrc ? kHfsForkResource : kHfsForkData;
    key.fileid = f.loc.cnid;
    key.startblock = uint32_t(covered);
    hfs_nodewalk w;
    w.io = &vol.cio;
    w.r = &vol.extfile.r;
    w.node = node;
    w.ioflags = ioflags;
    w.owner = owner;
    w.totalnodes = be32(std::span<const uint8_t>(vol.extheader), kHfsBthTotalNodes);
    w.budget = hfs_walkbudget(vol.extheader, vol.extfile.r, vol.params.blocksize,
                              vol.extnodesize);
    logerror error = kLeOk;
    uint32_t off = hfs_search_key(vol.cio, vol.extfile.r, vol.extheader, &key, 0, node, ioflags,
                                  owner, w.nodenum, w.index, error);
    // The walk goes on from the leaf the search ended in, using the same node buffer, so each
    // later step replaces or rereads what n views.
    w.lastnode = w.nodenum;
    while (off != 0 && error != kLeAborted) {
      const std::span<const uint8_t> n(node);
      // The offset table fills the node's end with one two-byte slot per record and one for the
      // free space: 10 records in a 4,096-byte node put it at 4,074. A record count too large for
      // the node makes table 0, and then no record passes the test below.
      const size_t table = n.size() - std::min<size_t>(n.size(),
                                                       2 * (size_t(be16(n, kHfsNdNumRecords)) + 1));
      const size_t data = size_t(off) + 2 + kHfsExtKeyLength;
      const uint32_t startblock = be32(n, off + kHfsEkStartBlock);
      // A record that is cut off by the table or starts before the blocks already covered is
      // passed over, and the walk still moves on.
      if (data + kHfsExtRecordSize <= table && startblock >= covered) {
        // Records come in rising start order, so one that starts at or past the total ends the
        // search.
        if (startblock >= total) break;
        // Runs are placed at the record's own start block, not simply behind the last run, so a
        // missing record in between does not shift the later ones.
        int64_t pos = startblock;
        for (int k = 0; k < kHfsForkExtentCount && pos < total; k++) {
          const uint32_t start = be32(n, data + size_t(k) * kHfsExtentSize);
          const uint32_t count = be32(n, data + size_t(k) * kHfsExtentSize + 4);
          if (count == 0) break;
          runs_addrun(f.r, false, error, pos, start, count);
          pos += count;
        }
        covered = std::max(covered, pos);
        if (covered >= total) break;
      }
      key.startblock = uint32_t(covered);
      off = hfs_node_nextkey(w, &key, 0);
      // This error stays local and is not stored in the object. A fork left short shows up later,
      // when read_disk_data finds the request reaching past the runs.
      seterror(error, w.error);
    }
  }
  f.size = f.logicalsize;
  // The count depends on recsize, so whoever changes recsize afterwards must compute it again, as
  // Open does for both trees.
  f.records = vol.objdata_recsnum(&f);
}

void hfs_init_file(hfs_file& f, thfs_volume& vol, const hfs_locator& loc, uint32_t parentid,
                   std::span<const uint8_t> key, const uint8_t* forkdata, bool rsrc,
                   logerror status, uint32_t ioflags, int32_t owner) {
  // Must be set before hfs_file_setfork runs, since that derives the record count from it.
  f.recsize = vol.params.blocksize;
  f.start = vol.params.volstart;
  f.hname[0] = f.name[0] = 0;
  f.namelen = 0;
  f.status = status;
  f.hascatrec = 0;
  hfs_locator l = loc;
  const uint8_t* fork = nullptr;
  const uint32_t keylen = be16(key, 0);
  // Open comes this way for both trees: it passes an empty key and the fork from the volume
  // parameters.
  if (key.size() < kHfsKeyHead || keylen < kHfsCatKeyMin) {
    std::memset(f.keyhead, 0, sizeof f.keyhead);
    if (forkdata) {
      // Builds a zeroed catalog record holding just this fork at its usual place, so the object
      // counts as file data and its fork is found where a real record has it.
      f.hascatrec = 1;
      std::memset(f.catrec, 0, sizeof f.catrec);
      std::memcpy(f.catrec + (rsrc ? kHfsCrResourceFork : kHfsCrDataFork), forkdata,
                  kHfsForkSize);
      fork = forkdata;
    }
  } else {
    std::memcpy(f.keyhead, key.data(), kHfsKeyHead);
    // The key length does not count its own two bytes. A key that reaches the end of the buffer
    // leaves an empty record.
    const size_t keyend = size_t(keylen) + 2;
    const std::span<const uint8_t> rec =
        keyend < key.size() ? key.subspan(keyend) : std::span<const uint8_t>();
    const int16_t type = int16_t(be16(rec, kHfsCrType));
    // A thread has the roles turned round: its key carries the object's own CNID where other keys
    // have the parent, and the parent and name stand in the record. No fork is set, so the object
    // ends up empty.
    if (type == kHfsFolderThread || type == kHfsFileThread) {
      if (rec.size() >= kHfsThreadMin) {
        if (l.cnid == 0) l.cnid = be32(key, kHfsCkParentId);
        if (parentid == 0) parentid = be32(rec, kHfsThParentId);
        uint32_t n = std::min<uint32_t>(be16(rec, kHfsThName), kHfsNameMax);
        // Two bytes per character: with 10 bytes left after the fixed part, at most 5 characters
        // are taken.
        n = std::min<uint32_t>(n, uint32_t(rec.size() - kHfsThreadMin) / 2);
        setname(f, rec.subspan(kHfsThreadMin), n, true);
      }
    } else {
      uint32_t n = std::min<uint32_t>(be16(key, kHfsCkNameLength), kHfsNameMax);
      // The name length must agree with the key length as well: a key 10 bytes over the minimum
      // holds 5 characters, even when the length field says 8. The next step cuts it again to the
      // bytes available.
      if (keylen <= kHfsCatKeyMin) n = 0;
      else if (keylen < kHfsCatKeyMin + 2 * n) n = (keylen - kHfsCatKeyMin) / 2;
      n = std::min<uint32_t>(n, uint32_t(key.size() - kHfsCkName) / 2);
      setname(f, key.subspan(kHfsCkName), n, false);
      // A folder record, or a file record that is cut short, gets a name but no fork, and keeps
      // the CNID and parent ID the caller passed.
      if (type == kHfsFileRecord && rec.size() >= kHfsFileRecordSize) {
        if (parentid == 0) parentid = be32(key, kHfsCkParentId);
        f.hascatrec = 1;
        std::memcpy(f.catrec, rec.data(), kHfsFileRecordSize);
        if (l.cnid == 0) l.cnid = be32(rec, kHfsCrId);
        fork = f.catrec + (rsrc ? kHfsCrResourceFork : kHfsCrDataFork);
      }
    }
  }
  // The locator has to be stored before the fork is built, because the overflow search uses its
  // CNID.
  f.loc = l;
  f.parentid = parentid;
  hfs_file_setfork(f, vol, fork, rsrc, ioflags, owner);
}

// ---- Checks ----

namespace {

// HFS+ keeps the CNIDs below 16 for itself; user files and folders start here.
constexpr uint32_t kFirstUserId = 16;

// The blocks [start, start + count) meet one of the fork's extents.
bool forkmeets(std::span<const uint8_t> fork, uint64_t start, uint64_t count) {
  for (int k = 0; k < kHfsForkExtentCount; k++) {
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    // In 64 bits the sums of two 32-bit numbers cannot wrap. The ranges are half-open, so blocks
    // 10 to 14 and an extent starting at 15 do not meet.
    const uint64_t s = be32(fork, e), n = be32(fork, e + 4);
    if (n != 0 && s < start + count && start < s + n) return true;
  }
  return false;
}

}  // namespace

bool hfs_fork_sound(const hfs_initparams& p, std::span<const uint8_t> fork) {
  if (fork.size() < kHfsForkSize || p.blocksize == 0) return false;
  const uint64_t logical = bytes::be64(fork, kHfsForkLogicalSize);
  const uint64_t total = be32(fork, kHfsForkTotalBlocks);
  // The product is taken in 128 bits. Three blocks of 4,096 bytes allow a logical size up to
  // 12,288.
  if (i128(logical) > i128(total) * p.blocksize) return false;
  // The blocks the volume keeps for itself: the header's (the first 1,536 bytes) and the
  // backup header's (the 1,024 bytes before the end), and its own files.
  const uint64_t headend = uint64_t(kHfsHeaderOffset) + kHfsHeaderSize;
  // Rounded up, so a block only partly used by the header counts as taken: 1,536 bytes need one
  // block of 4,096 or three of 512.
  const uint64_t headblocks = (headend + p.blocksize - 1) / p.blocksize;
  const uint64_t volbytes = uint64_t(p.totalblocks) * p.blocksize;
  // Rounded down for the same reason: in a volume of 1,000 blocks the first reserved one is 999
  // with 4,096-byte blocks and 998 with 512-byte blocks.
  const uint64_t tailblock = volbytes < uint64_t(kHfsHeaderOffset)
                                 ? 0
                                 : (volbytes - uint64_t(kHfsHeaderOffset)) / p.blocksize;
  const uint8_t* const own[] = {p.allocationfork, p.extentsfork, p.catalogfork, p.attributesfork,
                                p.startupfork};
  const bool withheader = p.startgrade != kTestNone || p.backupgrade != kTestNone;
  uint64_t sum = 0;
  bool gap = false;
  for (int k = 0; k < kHfsForkExtentCount; k++) {
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    const uint64_t start = be32(fork, e), count = be32(fork, e + 4);
    if (count == 0) {
      // From here on every slot must be empty; a used one after a free one fails the test below.
      gap = true;
      continue;
    }
    if (gap || start + count > p.totalblocks) return false;
    // Only a volume read from a header has its reserved ends where its geometry says (one
    // rebuilt from found nodes ends with its last file).
    if (withheader && (start < headblocks || start + count > tailblock)) return false;
    // The volume's own forks are told apart by address, so one of them can be checked in place
    // without meeting itself. A copy of its bytes would count as an overlap.
    for (const uint8_t* o : own)
      if (o != fork.data() && forkmeets(std::span<const uint8_t>(o, kHfsForkSize), start, count))
        return false;
    sum += count;
  }
  // A free slot means nothing can go on in the overflow tree, so the sum must match. With every
  // slot used, 80 blocks of a total of 100 are fine, as the other 20 may stand there.
  return gap ? sum == total : sum <= total;
}

bool hfsvol_filerecord_sound(const thfs_volume& vol, std::span<const uint8_t> node, uint32_t off) {
  // Only HFSX can order names by binary comparison, and the key check needs to know which order
  // the tree uses.
  const bool binary = vol.params.version == kHfsVersionX &&
                      bytes::u8(std::span<const uint8_t>(vol.catheader), kHfsBthCompareType) ==
                          kHfsCompareBinary;
  if (!hfs_leafrecord_sound(node, off, binary)) return false;
  // The record ends before the offset table (the node check placed its key before it).
  const size_t count = be16(node, kHfsNdNumRecords);
  const size_t data = off + 2 + size_t(be16(node, off));
  if (data + kHfsFileRecordSize > node.size() - 2 * (count + 1)) return false;
  const std::span<const uint8_t> r = node.subspan(data, kHfsFileRecordSize);
  if (int16_t(be16(r, kHfsCrType)) != kHfsFileRecord || be32(r, kHfsCrId) < kFirstUserId)
    return false;
  // A file without a resource fork still passes: no extents, a total of 0 and a logical size of 0
  // agree with each other.
  return hfs_fork_sound(vol.params, r.subspan(kHfsCrDataFork, kHfsForkSize)) &&
         hfs_fork_sound(vol.params, r.subspan(kHfsCrResourceFork, kHfsForkSize));
}

// ---- The volume ----

thfs_volume::thfs_volume(device* dev, const hfs_initparams& p)
    : tvolume(dev), params(p), testgrade(p.testgrade), oldlayout(p.version < 4) {
  // Tree searches, node reads and file reads all go through this one context, in which cluster 0
  // lies at the volume start. Walks keep a pointer to it, so the volume must outlive them.
  cio.dev = dev;
  cio.datastart = p.volstart;
  cio.clustersize = p.blocksize;
  cio.clustercount = p.totalblocks;
  cio.writable = 0;
  cio.holeszero = 0;
  cio.runslen = runs_len_proc;
  cio.getclusrun = runs_getclusrun_proc;
  cio.getrun = runs_getrun_proc;
}

thfs_volume::~thfs_volume() {
  hfs_file_clear(catfile);
  hfs_file_clear(extfile);
}

std::unique_ptr<thfs_volume> thfs_volume::Open(device* dev, const hfs_initparams& p,
                                               int32_t owner) {
  // The block size is checked before anything else because the code below divides by it.
  if (!dev || !hfs_blocksize_ok(p.blocksize)) return nullptr;
  auto v = std::make_unique<thfs_volume>(dev, p);
  // Becomes the status of both tree objects, so reads through read_disk_data report it even when
  // the bytes arrived.
  const logerror status = p.readstatus;
  uint32_t done;

  // The extents-overflow file first: its own fork uses only its eight extents.
  v->extnodesize = 0;
  // With extnodesize still 0, hfs_file_setfork skips the overflow search, which would need the
  // very tree being opened here.
  hfs_init_file(v->extfile, *v, {-1, kHfsExtentsFileId}, 0, {}, p.extentsfork, false, status, 0,
                owner);
  if (v->extfile.totalblocks > 0) {
    v->read_disk_data(&v->extfile, kHfsHeaderCopy, 0, v->extheader, 0, done, owner);
    const uint32_t ns = headernodesize(v->extheader);
    v->extnodesize = hfs_nodesize_ok(ns) ? ns : v->oldlayout ? 512 : p.version == 4 ? 1024 : 4096;
    // Records of a tree are its nodes, not allocation blocks, so the count is taken again: 256
    // blocks of 4,096 bytes make 128 nodes of 8,192.
    v->extfile.recsize = v->extnodesize;
    v->extfile.records = v->objdata_recsnum(&v->extfile);
  }

  // The catalog, whose fork may go on in the extents-overflow tree.
  hfs_init_file(v->catfile, *v, {-1, kHfsCatalogFileId}, 0, {}, p.catalogfork, false, status, 0,
                owner);
  if (v->catfile.totalblocks > 0) {
    v->read_disk_data(&v->catfile, kHfsHeaderCopy, 0, v->catheader, 0, done, owner);
    // Unlike the extents file, the old layout ignores the header's value. A header size of 2,048
    // that params.catnodesize does not repeat gives way to 4,096 on version 4 and 8,192 otherwise.
    const uint32_t ns = headernodesize(v->catheader);
    // A node size below 4,096 only when the volume test confirmed it (xorriso's 1,024).
    v->catnodesize = v->oldlayout                                                   ? 512
                     : hfs_nodesize_ok(ns) && (ns >= 4096 || ns == p.catnodesize)  ? ns
                     : p.version == 4                                               ? 4096
                                                                                    : 8192;
    // Counts whole nodes within the logical size; a part of a node at the end is left out.
    v->catnodecount = uint32_t(std::min<int64_t>(v->catfile.logicalsize / v->catnodesize,
                                                 UINT32_MAX));
    v->catfile.recsize = v->catnodesize;
    v->catfile.records = v->objdata_recsnum(&v->catfile);
  }
  return v;
}

int64_t thfs_volume::devofs_to_cluster(int64_t devpos, uint32_t& offset) const {
  offset = 0;
  if (devpos < params.volstart || params.blocksize == 0) return -1;
  // With the volume at 1,048,576 and 4,096-byte blocks, position 1,057,000 is 8,424 bytes in:
  // block 2, offset 232.
  const int64_t rel = devpos - params.volstart;
  offset = uint32_t(rel % params.blocksize);
  return rel / params.blocksize;
}

// ---- Nodes and searches ----

logerror hfsvol_readnode(thfs_volume& vol, const hfs_file& file, uint32_t node, uint8_t* buf,
                         uint32_t nodesize, uint32_t ioflags, int32_t owner) {
  // Uses only the runs of the file, so its stored status plays no part here, unlike in
  // read_disk_data.
  return hfs_readnode(vol.cio, file.r, node, buf, nodesize, ioflags, owner);
}

uint32_t hfsvol_search_fileid(thfs_volume& vol, uint32_t parent, uint32_t ioflags,
                              int32_t owner, uint32_t& recoff, logerror& error) {
  recoff = 0;
  if (vol.catnodesize == 0) {
    seterror(error, kLeNoData);
    return 0;
  }
  // The buffer is gone on return, so the caller must read the returned node again before using
  // recoff.
  std::vector<uint8_t> node;
  try {
    node.assign(vol.catnodesize, 0);
  } catch (const std::bad_alloc&) {
    seterror(error, kLeNoMemory);
    return 0;
  }
  uint32_t nodenum = 0;
  int32_t index = -1;
  recoff = hfs_search_fileid(vol.cio, vol.catfile.r, vol.catheader, parent, node, ioflags, owner,
                             nodenum, index, error);
  // Offset 0 can stand for "not found" because a node begins with its descriptor, never with a
  // record.
  return recoff ? nodenum : 0;
}

void hfs_dir_search_close(hfs_dirsearch& s) {
  s.node.clear();
  s.node.shrink_to_fit();
  // The walk's node is a view of the buffer just freed and must be dropped with it. The empty
  // buffer also makes a later hfs_dir_search_next return false.
  s.walk.node = {};
  s.recoff = 0;
}

bool hfs_dir_search_first(hfs_dirsearch& s, thfs_volume& vol, uint32_t folderid,
                          uint32_t expectedparent, uint32_t ioflags, int32_t owner,
                          logerror& error) {
  s = hfs_dirsearch{};
  if (vol.catnodesize == 0) {
    seterror(error, kLeNoData);
    return false;
  }
  s.vol = &vol;
  s.folderid = folderid;
  try {
    s.node.assign(vol.catnodesize, 0);
  } catch (const std::bad_alloc&) {
    seterror(error, kLeNoMemory);
    return false;
  }
  hfs_nodewalk& w = s.walk;
  w.io = &vol.cio;
  w.r = &vol.catfile.r;
  // The walk views the buffer inside s, so the buffer must not be resized while the search is
  // open, and a copy of s would still walk the original's buffer.
  w.node = s.node;
  w.ioflags = ioflags;
  w.owner = owner;
  w.totalnodes = be32(std::span<const uint8_t>(vol.catheader), kHfsBthTotalNodes);
  w.budget = hfs_walkbudget(vol.catheader, vol.catfile.r, vol.params.blocksize, vol.catnodesize);
  // A thread's key is the folder's CNID with an empty name, which sorts before all of the folder's
  // entries, so the search lands on it first.
  const uint32_t off = hfs_search_fileid(vol.cio, vol.catfile.r, vol.catheader, folderid, s.node,
                                         ioflags, owner, w.nodenum, w.index, error);
  w.lastnode = w.nodenum;
  if (off == 0 || error == kLeAborted) {
    hfs_dir_search_close(s);
    return false;
  }
  // The record found must be the folder's thread, whole before its offset-table slot.
  const std::span<const uint8_t> n(s.node);
  const size_t data = size_t(off) + 2 + be16(n, off);
  // Slots count back from the node's end: record 3 of a 4,096-byte node has its slot at 4,088.
  const size_t slot = n.size() - std::min<size_t>(n.size(), 2 * (size_t(w.index) + 1));
  if (data + kHfsThreadMin > slot || int16_t(be16(n, data + kHfsCrType)) != kHfsFolderThread ||
      (expectedparent != 0 && be32(n, data + kHfsThParentId) != expectedparent)) {
    hfs_dir_search_close(s);
    seterror(error, kLeNoData);
    return false;
  }
  // Steps from the thread to the first entry. For an empty folder this returns false without
  // setting an error by itself, so callers tell it from a failure by error.
  if (!hfs_dir_search_next(s, error)) {
    hfs_dir_search_close(s);
    return false;
  }
  return true;
}

bool hfs_dir_search_next(hfs_dirsearch& s, logerror& error) {
  if (!s.vol || s.node.empty()) return false;
  hfs_nodewalk& w = s.walk;
  s.recoff = hfs_node_nextkey(w, nullptr, s.folderid);
  if (w.error != kLeOk) {
    // An abort replaces an error noted earlier; other errors only fill an empty one.
    if (w.error == kLeAborted) error = kLeAborted;
    seterror(error, w.error);
  }
  if (s.recoff == 0 && w.nodenum == 0 && w.error == kLeOk &&
      w.lastnode != be32(std::span<const uint8_t>(s.vol->catheader), kHfsBthLastLeaf))
    seterror(error, kLeNoData);  // the leaf chain ended before the header's last leaf
  // Keys are sorted by parent ID, so a folder's entries lie together and the first record with
  // another parent ends the enumeration.
  return s.recoff != 0 && w.error != kLeAborted &&
         be32(std::span<const uint8_t>(s.node), s.recoff + kHfsCkParentId) == s.folderid;
}

// ---- The object slots ----

void thfs_volume::clearobject(objdata* o) { delete o; }

bool thfs_volume::drvdata_isfiledata(const objdata* o) {
  const hfs_file* f = hfsobj(o);
  return f ? f->hascatrec != 0 : tvolume::drvdata_isfiledata(o);
}

int thfs_volume::drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice,
                                  bool fordisplay, int max) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::drvdata_gettitle(o, buf, emptywholedevice, fordisplay, max);
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  // The trees opened by Open have no name and fall through to the title for their CNID.
  if (f->hname[0])
    return fitnameW(f->hname, WideStrLen(f->hname, kHfsFileNameMax), buf, f->hascatrec != 0,
                    max);
  return hfs_fileid_gettitle(f->loc.cnid, buf, max);
}

objdata* thfs_volume::copy_objdata(const objdata* o) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::copy_objdata(o);
  try {
    // The copy has runs of its own and is freed with clearobject, independent of the original.
    return new hfs_file(*f);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void thfs_volume::objdata_getextent(const objdata*, int64_t& start, int64_t& length) {
  // The object is not looked at: the extent is that of the whole volume, or the rest of the device
  // when the block count is unknown.
  start = params.volstart;
  if (params.totalblocks > 0) {
    length = int64_t(params.totalblocks) * params.blocksize;
  } else {
    const int64_t size = dev ? get_device_size(dev) : 0;
    length = std::max<int64_t>(size - params.volstart, 0);
  }
}

int64_t thfs_volume::objdata_getsize64(const objdata* o, bool wholerecords) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::objdata_getsize64(o, wholerecords);
  // A file of 5,000 bytes in two blocks of 4,096 gives 8,192 for whole records and 5,000
  // otherwise.
  return wholerecords ? f->totalblocks * params.blocksize : f->logicalsize;
}

int64_t thfs_volume::objdata_recsnum(const objdata* o) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::objdata_recsnum(o);
  if (f->recsize == 0) return 0;
  const i128 bytes = i128(f->totalblocks) * params.blocksize;
  // Counts the allocated bytes, not the logical size, and rounds up: three blocks of 4,096 bytes
  // make two records of 8,192.
  return int64_t((bytes + f->recsize - 1) / f->recsize);
}

int64_t thfs_volume::objdata_record_position(const objdata* o, uint32_t offset,
                                             int64_t record) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::objdata_record_position(o, offset, record);
  return sat64(i128(record) * f->recsize + offset);
}

void thfs_volume::objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                                          int64_t position) {
  const hfs_file* f = hfsobj(o);
  if (!f || f->recsize == 0) return tvolume::objdata_position2record(o, record, offset, position);
  record = position / f->recsize;
  int64_t r = position % f->recsize;
  // Division rounds toward zero, so negative positions are moved down one record: position -1 with
  // 4,096-byte records becomes record -1, offset 4,095.
  if (r < 0) {
    r += f->recsize;
    record--;
  }
  offset = uint32_t(r);
}

int64_t thfs_volume::objdata_record_disk_position(const objdata* o, int64_t position) {
  const hfs_file* f = hfsobj(o);
  if (!f) return tvolume::objdata_record_disk_position(o, position);
  const int64_t bs = params.blocksize;
  if (position < 0 || bs == 0) return -1;
  int64_t cluster, gap, left;
  logerror kind;
  if (runs_getclusrun(f->r, cluster, position / bs, gap, left, kind) < 0 || gap > 0 ||
      cluster == kRunNotRecorded || cluster == kRunSparse)
    return -1;
  // The two markers must be ruled out before this, as the sign is dropped here and the rest is
  // taken as a block number.
  if (cluster < 0) cluster = -cluster;
  // Block 11 of 4,096 bytes in a volume at 1,048,576 puts fork position 5,000 at 1,094,536: the
  // block's start plus 904.
  const i128 p = i128(params.volstart) + i128(cluster) * bs + position % bs;
  return p > INT64_MAX ? -1 : int64_t(p);
}

uint32_t thfs_volume::objdata_record_size(const objdata* o, int64_t record) {
  const hfs_file* f = hfsobj(o);
  return f ? f->recsize : tvolume::objdata_record_size(o, record);
}

logerror thfs_volume::objdata_read_record(objdata* o, void* buffer, int64_t record,
                                          uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                          uint32_t flags, uint8_t spare, int32_t owner) {
  if (!hfsobj(o))
    return tvolume::objdata_read_record(o, buffer, record, size, dataoffset, bytes, flags, spare,
                                        owner);
  return read_record_zerofilled(o, buffer, record, size, dataoffset, bytes, flags, owner);
}

bool thfs_volume::objdata_getrun(const objdata* o, int32_t index, int64_t& devposition,
                                 int64_t& virtlength, int64_t& bytelength, bool& isinline,
                                 uint32_t& kind) {
  const hfs_file* f = hfsobj(o);
  if (!f)
    return tvolume::objdata_getrun(o, index, devposition, virtlength, bytelength, isinline, kind);
  devposition = -1;
  virtlength = bytelength = 0;
  isinline = false;
  kind = 0;
  logerror k;
  int64_t length, gap, cluster;
  if (!runs_getrun(f->r, index, k, length, gap, cluster)) return false;
  const int64_t bs = params.blocksize;
  kind = k;
  virtlength = sat64(i128(gap) * bs);
  if (cluster == kRunNotRecorded || cluster == kRunSparse) {
    // A run with no place on the disk is added to the gap: 4 such blocks of 4,096 bytes after no
    // gap give 16,384, with bytelength 0 and devposition -1.
    virtlength = sat64(i128(gap + length) * bs);
    return true;
  }
  if (cluster < 0) cluster = -cluster;
  bytelength = sat64(i128(length) * bs);
  const i128 p = i128(params.volstart) + i128(cluster) * bs;
  devposition = p > INT64_MAX ? -1 : int64_t(p);
  return true;
}

logerror thfs_volume::read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                                     uint32_t flags, uint32_t& done, int32_t owner) {
  hfs_file* f = hfsobj(o);
  if (!f) return tvolume::read_disk_data(o, count, position, buffer, flags, done, owner);
  done = 0;
  if (!(flags & kRwRawAccess)) {
    // Without the raw flag a read ends at the logical size: at position 4,096 of a 5,000-byte file
    // a request for 4,096 bytes is cut to 904. Raw reads may go on into the rest of the last
    // block.
    const int64_t left = position >= f->logicalsize ? 0 : f->logicalsize - position;
    count = uint32_t(std::min<int64_t>(count, std::max<int64_t>(left, 0)));
  }
  logerror status = kLeOk;
  if (count > 0) {
    devio_request req;
    req.buffer = static_cast<uint8_t*>(buffer);
    req.count = count;
    req.flags = flags | kRwZerosPastEnd;
    req.owner = owner;
    req.mode = kRwRead;
    status = readwrite_runs(cio, &f->r, req, position);
    done = req.count;
    // Bytes of the fork past its runs (extents that were not found) are missing, not zeros.
    const i128 mapped = i128(runs_len(f->r)) * params.blocksize;
    // With 8,192 bytes mapped, a read of 4,096 at position 8,192 gives kLeNoData. A failure of the
    // read itself is kept instead.
    if (status == kLeOk && i128(position) + count > mapped) status = kLeNoData;
  }
  // The object's own status wins over the result of this read, though the buffer and done are
  // already filled.
  return f->status != kLeOk ? f->status : status;
}

}  // namespace vorn
