// The NTFS cluster map: reference marks, linking record numbers to tree identifiers, the owner
// of a cluster and the run table of the volume's own MFT.
#include "ntfs/ntfslink.h"

#include <algorithm>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"
#include "ntfs/tntvolman.h"
#include "volumes/trunsarray.h"
#include "volumes/tvollinkmanager.h"

namespace vorn {
namespace {

// Rounding step for the identifier list's reservation: 5000 directories reserve 8192 places.
constexpr int64_t kMarkGrowth = 4096;
constexpr int64_t kFirstIdentifier = 2;
constexpr int64_t kMarkLinked = 2;  // marks below this are not linked
constexpr uint32_t kKindPlaceholder = kRefNone, kKindSkipped = kRefSpecial;
constexpr uint16_t kStrMftRecordScan = 1676;  // "MFT record: %l (%l%%)"
constexpr uint16_t kStrReadingMft = 1881;     // "Reading MFT...~#%l (%l%%)"
constexpr uint32_t kScanProgressRecords = 64;
constexpr uint32_t kReadFlags = 0x6000;
constexpr size_t kMinChunk = 64 * 1024, kMaxChunk = 16 * 1024 * 1024;

// The kind bit (1, 2, 4, 8) of an item's removed and found state.
uint32_t kindbit(bool removed, bool found) { return 1u << ((removed ? 1 : 0) | (found ? 2 : 0)); }

// The record's attributes as a walk; visit(a) returns true to stop.
template <class Visit>
bool eachattr(std::span<const uint8_t> rec, Visit visit) {
  // The length in use is read from the record itself, so it is capped at the buffer's size before
  // the cursor relies on it.
  const size_t used = std::min<size_t>(rec.size(), bytes::le32(rec, kFileBytesInUse));
  ntfs_attrcursor c(rec, used);
  // The step limit ends the walk even over attribute headers that lead nowhere: a 1024-byte record
  // gets at most 65 steps.
  const size_t budget = rec.size() / 16 + 1;
  size_t steps = 0;
  for (mftattr a = ntfs_firstmftattr(c); c.valid() && steps < budget;
       a = ntfs_nextmftattr(c), steps++)
    if (a && visit(a)) return true;
  return false;
}

int64_t baseof(std::span<const uint8_t> rec, int64_t own) {
  // The record number is 48 bits wide, joined from a 32-bit low part and a 16-bit high part; zero
  // there gives back the record's own number.
  const int64_t base = int64_t(bytes::le32(rec, kFileBaseRef)) |
                       (int64_t(bytes::le16(rec, kFileBaseRefHigh)) << 32);
  return base != 0 ? base : own;
}

}  // namespace

// ---- Reference marks ----

int64_t fsblocks_refget(const fsblocks_refs& marks, int64_t rec) {
  // A number outside the table reads as 0, the same as a record that was not linked, so callers
  // need no range check of their own.
  if (rec < 0 || rec >= marks.capacity || size_t(rec) >= marks.low.size()) return 0;
  int64_t v = marks.low[size_t(rec)];
  if (size_t(rec) < marks.high.size()) v |= int64_t(marks.high[size_t(rec)]) << 32;
  return v;
}

void fsblocks_refset(fsblocks_refs& marks, int64_t rec, int64_t id) {
  if (rec < 0 || rec >= marks.capacity || size_t(rec) >= marks.low.size()) return;
  // The identifier is kept in 48 bits over two tables: 0x100000005 is stored as low 5 and high 1.
  marks.low[size_t(rec)] = uint32_t(id);
  const uint16_t h = uint16_t(uint64_t(id) >> 32);
  if (h != 0 && marks.high.size() < marks.low.size()) marks.high.resize(marks.low.size(), 0);
  // Once the high table exists its word is written even when zero; otherwise a smaller identifier
  // would keep the high word of the one it replaces.
  if (size_t(rec) < marks.high.size()) marks.high[size_t(rec)] = h;
}

// ---- Linking records to tree entries ----

namespace {

// The working state of one linking pass.
struct linker {
  tntvolumemanager& m;
  const ntfs_mktree& t;
  int64_t mftrecords;
  std::vector<int64_t>& bases;

  // The end of the virtual numbers of the base at index i of a list (the next base, the first
  // short run's after the last fragment; unbounded after the last short run).
  int64_t endof(const std::vector<int32_t>& list, size_t i) const {
    if (i + 1 < list.size()) return list[i + 1];
    // The list is told apart by its address, so callers must pass the reconstruction's own vector;
    // a copy would be taken for the short runs' list and end unbounded.
    if (&list == &t.frags.fragbase && !t.frags.restbase.empty()) return t.frags.restbase[0];
    return INT64_MAX;
  }

  // The virtual record number of a record of a source, or -1.
  int64_t virtualrec(uint32_t tag, int64_t rec) const {
    if (rec < 0) return -1;
    if (tag == 0) return rec < mftrecords ? rec : -1;
    const std::vector<int32_t>* list = &t.frags.fragbase;
    size_t i = tag;
    if (tag & kMkShortRun) {
      list = &t.frags.restbase;
      i = tag & ~kMkShortRun;
    }
    if (i >= list->size()) return -1;
    const int64_t base = (*list)[i];
    // The range is checked before the addition, which therefore cannot run into the next source's
    // numbers. With bases 1000 and 1500, record 499 becomes 1499 and record 500 gives -1.
    if (base < 0 || rec >= endof(*list, i) - base) return -1;
    return base + rec;
  }

  // The identifier under which a record container's record is visible (0: not visible). The
  // caller holds the tree lock.
  int64_t virtdir_rv(int32_t dir) {
    // The container's promoted entry stands for its record. This looks up where that record is
    // shown: as a directory found by its key, or as a file entry of the parent with the same
    // source and record number.
    const tfilelist* files = m.lists[size_t(dir)].files.get();
    if (!files) return 0;
    const tfileentry* rec = nullptr;
    for (const tfileentry& e : files->items)
      if (e.flags & kMkObjPromoted) {
        rec = &e;
        break;
      }
    if (!rec) return 0;
    // The promoted and directory bits are taken out so that the rest can be compared with the
    // source bits of an ordinary file entry in the parent.
    const uint32_t tag = rec->flags & kMkSourceMask & ~(kMkObjPromoted | kMkObjDirectory);
    if (rec->flags & kMkObjDirectory) {
      const int32_t d = m.GetFSDirIndex(m.dirs[size_t(dir)].fsid, m.dirs[size_t(dir)].fsparam);
      return m.validdir(d) ? bases[size_t(d)] : 0;
    }
    int32_t parent = m.dirs[size_t(dir)].parent;
    if (parent < 0) {
      // A parentless container holds a link entry to the folder that shows its record.
      for (const tfileentry& e : files->items)
        if ((e.flags & kEntAltName) && m.validdir(e.value)) {
          parent = e.value;
          break;
        }
    }
    if (!m.validdir(parent)) return 0;
    const tfilelist* pf = m.lists[size_t(parent)].files.get();
    if (!pf) return 0;
    for (size_t j = 0; j < pf->items.size(); j++) {
      const tfileentry& e = pf->items[j];
      if (!(e.flags & kEntAltName) && (e.flags & kMkSourceMask) == tag && e.value == rec->value)
        return bases[size_t(parent)] + 1 + int64_t(j);
    }
    return 0;
  }
};

}  // namespace

void ntfs_linkfrecs(ntfs_mktree& t, fsblocks_refs& marks) {
  if (!t.m) return;
  tntvolumemanager& m = *t.m;
  const uint32_t kindmask = t.collect.kindmask;
  // The lock is held to the end of the pass: identifiers are made from list positions, so an entry
  // added or removed between the two loops would shift them.
  treelock lock(&m);
  const int32_t n = int32_t(m.dirs.size());
  std::vector<int64_t> bases;
  bases.reserve(size_t((n + kMarkGrowth - 1) / kMarkGrowth * kMarkGrowth));
  int64_t next = kFirstIdentifier;
  for (int32_t i = 0; i < n; i++) {
    bases.push_back(next);
    const tfilelist* files = m.lists[size_t(i)].files.get();
    // Each directory takes one identifier for itself and one per list item, link entries included,
    // so an item's position alone gives its identifier. Directories with 3 and 0 items followed by
    // a third get bases 2, 6 and 7.
    next += (files ? int64_t(files->items.size()) : 0) + 1;
  }
  linker l{m, t, m.vol() ? int64_t(m.vol()->mftrecords) : 0, bases};
  // The record whose mark was written last; its alternate-stream entries that follow keep it.
  int64_t lastwritten = -1;
  auto write = [&](int64_t vrec, int64_t id, bool overwrite) {
    if (vrec < 0 || vrec >= marks.capacity) return;
    // Without overwrite, a record that is already linked keeps its mark, and lastwritten stays as
    // it was.
    if (!overwrite && fsblocks_refget(marks, vrec) >= kMarkLinked) return;
    fsblocks_refset(marks, vrec, id);
    lastwritten = vrec;
  };
  for (int32_t i = 0; i < n; i++) {
    const tdirrec& d = m.dirs[size_t(i)];
    const tdirparams& p = m.dparams[size_t(i)];
    if (d.fsid == kKindRawFiles) continue;
    const bool container = p.status & kMkDirContainer;
    int64_t containerid = 0;
    if (!container) {
      if (d.parent < 0) continue;
    } else {
      if (i < kDirFsRoot || d.fsid == kKindLink) continue;
      containerid = l.virtdir_rv(i);
      if (containerid == 0) continue;
    }
    const tfilelist* files = m.lists[size_t(i)].files.get();
    const int64_t count = files ? int64_t(files->items.size()) : 0;
    if (count > INT32_MAX) continue;
    // The memory of the last record ends with its directory, so a stream entry is matched only
    // against entries of its own list.
    lastwritten = -1;
    if (!container) {
      const uint32_t kind = p.ref & kRefMask;
      const bool eligible = !(p.status & kDirFixedKey) && kind != kKindPlaceholder &&
                            kind != kKindSkipped &&
                            (kindmask & kindbit(p.status & kMkDirDeleted, p.status & kMkDirFound));
      if (eligible) {
        // A directory of the volume's MFT is its MFT number; one from a fragment or a short run
        // is its position there, as its file entries are.
        const int64_t rec = kind == 0 ? int64_t(d.fsid) : int64_t(p.ref2);
        write(l.virtualrec(kind, rec), bases[size_t(i)], true);
      }
    }
    for (int64_t j = 0; j < count; j++) {
      const tfileentry& e = files->items[size_t(j)];
      const uint32_t tag = e.flags & kRefMask;
      if (tag == kKindSkipped || (e.flags & kEntAltName)) continue;
      if (!(kindmask & kindbit(e.flags & kMkFileDeleted, e.flags & kMkFileFound))) continue;
      const int64_t vrec = l.virtualrec(tag, e.value);
      if (vrec < 0) continue;
      // A stream entry right after its file has the same record number. Skipping it leaves the
      // mark on the file: with base 10, a file at position 4 keeps 15 and its stream at 5 does not
      // replace it with 16.
      if ((e.flags & kMkFileAltStream) && vrec == lastwritten) continue;
      // Items of a container share the container's identifier and fill only unlinked marks.
      // Entries of ordinary directories overwrite, so they win over containers in either order,
      // and of several names of one record the last one visited stays.
      write(vrec, container ? containerid : bases[size_t(i)] + 1 + j, !container);
    }
  }
  // The list is moved out only now because the linker holds a reference to it and both kinds of
  // marks are computed from it.
  m.refbases = std::move(bases);
}

// ---- The owner of a cluster ----

int64_t _ntfs_cluster_to_mftattr(tntfs_volume& vol, const TRunsArray* runs, uint32_t byteoffset,
                                 int64_t cluster, int64_t& mftno, int32_t& instance,
                                 int32_t& runpos, int64_t& runstart, int64_t& runlength,
                                 int64_t& nextstart, bool scan, TPopStatusRec* progress,
                                 int64_t* attrrec) {
  mftno = -1;
  instance = -1;
  if (attrrec) *attrrec = -1;
  const uint32_t rs = vol.mftrecsize, cs = vol.clustersize;
  if (runs) {
    int64_t owner = 0;
    if (!runs->ClusterToRun(runpos, cluster, runstart, runlength, owner, &nextstart)) return -1;
    owner &= kOwnerRefMask;
    if (owner == 0) return -1;
    const int64_t rec = owner == kMkNoRefsRecord0 ? 0 : owner;
    if (rs == 0 || rec > UINT32_MAX) return -1;
    std::vector<uint8_t> buf(rs);
    logerror err = kLeOk;
    if (!_ntfs_read_mft_record(vol, uint32_t(rec), buf, kReadFlags, err, 0)) return -1;
    int32_t found = -1;
    // The table knows only the record, so the record is read again and its nonresident attributes
    // are searched for the cluster. If none holds it any more, the answer is -1.
    eachattr(buf, [&](mftattr a) {
      if (a.nonresident() && packruns_clusnum(a, cluster) >= 0) {
        found = a.id();
        return true;
      }
      return false;
    });
    if (found < 0) return -1;
    mftno = rec;
    instance = found;
    if (attrrec) *attrrec = rec;
    return baseof(buf, rec);
  }
  runpos = -1;
  if (ntattr* mft = vol.mftdata(); mft && rs && cs) {
    int64_t left = 0;
    const int64_t vcn = ntrun_clusnumex(mft, -1, 0, left, cluster, 0, 0);
    // The record holding the byte (the VCN comes from disk: the product is checked).
    int64_t rec = -1;
    if (vcn >= 0) {
      // With 4096-byte records and 1024-byte clusters, VCN 10 lies in record 2. With 1024-byte
      // records and 4096-byte clusters, VCN 10 at byte offset 2048 is record 40 + 2 = 42.
      if (rs >= cs)
        rec = vcn / (rs / cs);
      else if (!bytes::checked_mul(vcn, int64_t(cs / rs), rec) ||
               !bytes::checked_add(rec, int64_t(byteoffset / rs), rec))
        rec = -1;
    }
    if (rec >= 0) {
      mftno = rec;
      instance = mft->id;
      if (attrrec) *attrrec = mft->loc.pos == -1 ? int64_t(mft->loc.mftno) : 0;
      runstart = cluster;
      runlength = left;
      nextstart = cluster + left;
      // The owner is the $MFT itself, record 0, while mftno names the record stored at that place.
      return 0;
    }
  }
  if (!scan || !vol.sys || rs == 0) return -1;
  std::vector<uint8_t> buf(rs);
  ntfs_mftreadahead ra;
  int64_t candidate = -1, candrec = -1;
  int32_t candinst = -1;
  int64_t candstart = -1, candlen = 0;
  for (uint32_t r = 0; r < vol.mftrecords; r++) {
    if (progress && r % kScanProgressRecords == 0) {
      FmtArgs a;
      const int32_t pct = int64_to_percentint(r, vol.mftrecords);
      a.l(r).l(pct);
      PopStatusStr(progress, TextArg::id(kStrMftRecordScan), &a, pct);
      // A break drops a deleted candidate found so far, since an in-use owner might still have
      // followed.
      if (popstatus_getbreak(progress)) return -1;
    }
    logerror err = kLeOk;
    if (!ntfs_read_mft_record_ra(vol, ra, r, buf, kReadFlags, err, 0)) continue;
    const bool inuse = bytes::le16(buf, kFileFlags) & kFileInUse;
    // Only the first deleted match is kept; after it, just in-use records are examined, and the
    // first of them that matches ends the walk.
    if (!inuse && candidate >= 0) continue;
    int64_t runlcn = 0, runlen = 0;
    int32_t hit = -1;
    eachattr(buf, [&](mftattr a) {
      if (a.nonresident() && packruns_clusnumex(a, runlcn, runlen, cluster, 0, 0) >= 0) {
        hit = a.id();
        return true;
      }
      return false;
    });
    if (hit < 0) continue;
    if (inuse) {
      mftno = r;
      instance = hit;
      if (attrrec) *attrrec = r;
      runstart = runlcn;
      runlength = runlen;
      nextstart = runlcn + runlen;
      return baseof(buf, r);
    }
    candidate = baseof(buf, r);
    candrec = r;
    candinst = hit;
    candstart = runlcn;
    candlen = runlen;
  }
  if (candidate < 0) return -1;
  mftno = candrec;
  instance = candinst;
  if (attrrec) *attrrec = candrec;
  runstart = candstart;
  runlength = candlen;
  nextstart = candstart + candlen;
  return candidate;
}

// ---- The run table of the volume's own MFT ----

bool ntfs_fill_runs_from_mft(tntfs_volume& vol, TRunsArray& runs, TPopStatusRec* progress,
                             int32_t owner) {
  const uint32_t rs = vol.mftrecsize;
  if (!vol.sys || rs == 0 || vol.mftrecords == 0) return true;
  // The read size is cut down to whole records, and the lower bound of at least one record keeps
  // the count per chunk above zero.
  const size_t chunk =
      std::clamp<size_t>(size_t(dev_readbufsize(vol.dev, rs)), std::max<size_t>(kMinChunk, rs),
                         kMaxChunk) / rs * rs;
  std::vector<uint8_t> buf(chunk);
  const uint32_t perchunk = uint32_t(chunk / rs);
  bool ok = true;
  std::vector<ntfs_maprun> list;
  auto addrecord = [&](std::span<uint8_t> rec, uint32_t no) {
    if (!(bytes::le16(rec, kFileFlags) & kFileInUse)) return;
    const int64_t key = no == 0 ? kMkNoRefsRecord0 : int64_t(no);
    eachattr(rec, [&](mftattr a) {
      if (!a.nonresident()) return false;
      ntfs_getruns(a, list);
      const int64_t first = a.startvcn();
      for (const ntfs_maprun& r : list) {
        if (!runfitstable(r.lcn, r.length)) continue;
        // A refused append clears ok and stops the attribute walk; the outer loop then ends
        // through its condition and the result is false.
        if (runs.AppendRun(key | (r.vcn == first ? kOwnerFirstRun : 0), r.length, r.lcn) < 0) {
          ok = false;
          return true;
        }
      }
      return false;
    });
  };
  bool complete = true;
  for (uint32_t next = 0; next < vol.mftrecords && ok;) {
    if (progress) {
      FmtArgs a;
      const int32_t pct = int64_to_percentint(next, vol.mftrecords);
      a.l(next).l(pct);
      PopStatusStr(progress, TextArg::id(kStrReadingMft), &a, pct);
      if (popstatus_getbreak(progress)) {
        complete = false;
        break;
      }
    }
    const uint32_t want = std::min(perchunk, vol.mftrecords - next);
    uint32_t held = 0;
    logerror err = kLeOk;
    const uint32_t good = ntfs_read_mft_records(vol, next, want, buf, kReadFlags, held, err, owner);
    if (err == kLeAborted) {
      if (progress) {
        // An aborted read is passed on as a break, so that the caller's progress state shows the
        // pass as interrupted.
        popstatus_setbreak(progress);
      }
      complete = false;
      break;
    }
    for (uint32_t i = 0; i < good; i++)
      addrecord(std::span<uint8_t>(buf).subspan(size_t(i) * rs, rs), next + i);
    // Records after the first bad one of a chunk are checked one by one.
    const uint32_t whole = std::min(held / rs, want);
    for (uint32_t i = good; i < whole; i++) {
      std::span<uint8_t> rec = std::span<uint8_t>(buf).subspan(size_t(i) * rs, rs);
      // The record at index good is the one that failed and is passed over. With 64 records held
      // and good = 10, records 0 to 9 went in above and 11 to 63 are checked here.
      if (i > good && ntfs_check_mft_record(vol, rec)) addrecord(rec, next + i);
    }
    // At least one record is stepped over even when nothing was read; without that, an unreadable
    // place would be tried forever.
    next += std::max<uint32_t>(1, std::max(good, whole));
  }
  // Runs were appended in record order; the index is sorted after an interrupted pass too, before
  // the result is given.
  runs.SortIndex();
  return complete && ok;
}

}  // namespace vorn
