// The directory indexes of a reconstruction (index entries naming subdirectories, from
// $INDEX_ROOT values while records are read and from the INDX blocks of every collected
// $INDEX_ALLOCATION afterwards), the extension-record list, and the MFT phase of the scan:
// chunked reads of the volume's MFT, gaps, the end gap, the placeholder recheck.
#include <algorithm>
#include <vector>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/tntvolman.h"
#include "volumes/dirtime.h"
#include "volumes/runsio.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

// $FILE_NAME key of an index entry.
constexpr uint32_t kKeyParentHigh = 0x04, kKeyParentSeq = 0x06, kKeyTimes = 0x08,
                   kKeyFlags = 0x38;
// Index entry: high part and sequence of the target's reference.
constexpr uint32_t kEntryMftHigh = 0x04, kEntrySeq = 0x06;
// The smallest entry the reconstruction takes: header, key and one character.
constexpr uint32_t kMkEntryMin = 84;
constexpr uint32_t kRootValueMin = 32;
constexpr uint32_t kEntryAlign = 8;
constexpr uint8_t kNameSpaceDos = 2;
constexpr uint32_t kDirStateMask = kMkDirDeleted | kMkDirFound;
constexpr uint32_t kIndxReadFlags = 0x6000;
constexpr uint32_t kMftReadFlags = 0x106000;
constexpr int32_t kReservedLow = 12, kFirstFreeRec = 24;
constexpr int64_t kEndGapReport = 256;
constexpr int32_t kFirstUserDir = kDirFsRoot + 1;

// The entry at off of a node whose entries end at end, when it is well formed for the
// reconstruction: a length that is a multiple of 8, at least kMkEntryMin and inside the
// entries, the child flag as the node's, and not the node's last entry.
bool entrytaken(std::span<const uint8_t> node, uint32_t off, uint32_t end, bool large,
                uint32_t& len) {
  if (uint64_t(off) + kEntryMinLength > end || end > node.size()) return false;
  len = bytes::le16(node, off + kEntryLength);
  const uint8_t flags = bytes::u8(node, off + kEntryFlags);
  return len % kEntryAlign == 0 && len >= kMkEntryMin && uint64_t(off) + len <= end &&
         bool(flags & kEntryHasChild) == large && !(flags & kEntryLast);
}

}  // namespace

void ntfsvol_cleardirallocarr(mktree_indexes& ix) {
  std::vector<dirallocentry>().swap(ix.allocs);
  std::vector<pendingentry>().swap(ix.pending);
  ix.indxentry = 0;
}

void ntfsallocarr_addmftattr(mktree_indexes& ix, std::span<const uint8_t> attr, int32_t dir) {
  if (attr.size() < kAttrNonResidentHeader) return;
  const mftattr a(attr);
  if (!a.nonresident() || a.length() != attr.size() || a.lastvcn() < a.startvcn()) return;
  std::span<const uint8_t> runs = a.runs();
  int64_t length = 0, lcn = 0;
  uint8_t sparse = 0;
  if (ntfs_decompress_run(runs, length, lcn, sparse) != 0) return;
  // Appended here and put in LCN order once, before the walk.
  if (ix.allocs.size() % kMkListStep == 0) ix.allocs.reserve(ix.allocs.size() + kMkListStep);
  ix.allocs.push_back(dirallocentry{std::vector<uint8_t>(attr.begin(), attr.end()), lcn, dir});
}

void _ntfs_process_direntry(ntfs_mktree& t, int32_t dir, int32_t dirmft, uint16_t dirseq,
                            uint32_t offset, std::span<const uint8_t> entry, uint32_t dirflags,
                            bool insertnow) {
  if ((dirflags & kMkDirDeleted) && !t.params.allindx) return;
  if (entry.size() < kEntryKey + kFnMinValue) return;
  const uint32_t len = bytes::le16(entry, kEntryLength);
  const uint32_t keylen = bytes::le16(entry, kEntryKeyLength);
  if (len > entry.size() || keylen < kFnMinValue || uint64_t(kEntryKey) + keylen > len) return;
  const std::span<const uint8_t> key = entry.subspan(kEntryKey, keylen);
  // The entry must name this directory as its parent, and only subdirectories are taken.
  if (ntfs_dirid_tovalid(int32_t(bytes::le32(key, kFnParent))) != dirmft ||
      bytes::le16(key, kKeyParentHigh) != 0 || bytes::le16(key, kKeyParentSeq) != dirseq)
    return;
  if (!(bytes::le32(key, kKeyFlags) & kNtfsKeyDirectory)) return;
  if (bytes::le16(entry, kEntryMftHigh) != 0) return;
  const uint32_t raw = bytes::le32(entry, kEntryFileRef);
  if (raw > uint32_t(INT32_MAX)) return;
  const int32_t mft = ntfs_dirid_tovalid(int32_t(raw));
  if (mft == dirmft) return;  // "." and self-references would make the directory its own child
  const uint16_t seq = bytes::le16(entry, kEntrySeq);
  const ntfs_name name = ntfs_fnname(key);
  if (name.length == 0) return;
  const uint8_t space = bytes::u8(key, kFnNameSpace);
  uint64_t times[4];
  for (size_t i = 0; i < 4; i++) times[i] = bytes::le64(key, kKeyTimes + 8 * i);
  dirtimepair time;
  ntfiletimes2dir(times, time, true);
  if (insertnow) {
    int32_t parent = dir;
    t.m->_mktree_insdir(parent,
                        tname(name.units, int32_t(name.length),
                              space == kNameSpaceDos ? kNameShortAlias : 0),
                        dirflags & kDirStateMask, mft, seq, kSrcIndexEntry, offset, 0, 0, 0,
                        &time);
    return;
  }
  if (offset > UINT16_MAX) return;
  std::vector<pendingentry>& p = t.ix.pending;
  if (p.size() % kMkListStep == 0) p.reserve(p.size() + kMkListStep);
  p.push_back(pendingentry{dir, mft, seq, uint16_t(offset), time, space,
                           std::u16string(name.view())});
}

void mktree_noteindex(const ntfs_mktree& t, mktree_recindex& ri, std::span<const uint8_t> attr,
                      bool deleted) {
  const ntfs_volscanparams& p = t.params;
  if (!p.doindx) return;
  if (deleted && !(p.selmode == kSelNotInUse || (p.selmode == kSelAll && p.allindx))) return;
  const mftattr a(attr);
  if (!a || a.length() > attr.size()) return;
  if (!ri.root.data() && mftattr_of_type_index_root(a)) {
    const std::span<const uint8_t> v = a.value();
    if (v.size() < kRootValueMin) return;
    // The entries' length: the value's, unless neither header size agrees with it; then both
    // header sizes must agree and fit.
    uint32_t length = uint32_t(v.size()) - kRootNode;
    const uint32_t used = bytes::le32(v, kRootNode + kNodeLength);
    const uint32_t alloc = bytes::le32(v, kRootNode + kNodeAllocated);
    if (used != length && alloc != length) {
      if (used != alloc || used > length) return;
      length = used;
    }
    const bool large = bytes::u8(v, kRootNode + kNodeFlags) & kNodeHasChildren;
    const uint32_t first = bytes::le32(v, kRootNode + kNodeFirstEntry);
    const uint64_t firstofs = uint64_t(kRootNode) + first, end = uint64_t(kRootNode) + length;
    uint32_t len;
    if (firstofs >= end || !entrytaken(v, uint32_t(firstofs), uint32_t(end), large, len)) return;
    ri.root = v;
    ri.first = uint32_t(firstofs);
    ri.end = uint32_t(end);
    ri.large = large;
  } else if (!ri.alloc.data() && a.nonresident() && mftattr_of_type_index_allocation(a)) {
    if (deleted && !(ri.root.data() && ri.large)) return;
    ri.alloc = attr.first(a.length());
  }
}

void mktree_takeindex(ntfs_mktree& t, const mktree_recindex& ri, int32_t dir, int32_t mft,
                      uint16_t seq, uint32_t dirflags) {
  if (ri.root.data()) {
    uint32_t len = 0;
    // Each step moves at least kMkEntryMin bytes inside the value.
    for (uint32_t off = ri.first; entrytaken(ri.root, off, ri.end, ri.large, len); off += len)
      _ntfs_process_direntry(t, dir, mft, seq, off, ri.root.subspan(off, len), dirflags, false);
  }
  if (ri.alloc.data()) ntfsallocarr_addmftattr(t.ix, ri.alloc, dir);
}

bool searchorphans(tntvolumemanager& m) {
  treelock lock(&m);
  for (int32_t d = kFirstUserDir; d < m.dircount(); d++) {
    const tdirrec& r = m.dirs[size_t(d)];
    const tdirparams& p = m.dparams[size_t(d)];
    if (r.parent == -1 && !(uint32_t(r.fsparam) & kMkKeyRecords) && !(p.status & kDirRemoved) &&
        (p.status & kDirHasNormal) && refnone(p.ref))
      return true;
  }
  return false;
}

bool processDirIndx(ntfs_mktree& t, const mktree_host& host, dirallocentry& e, int32_t owner) {
  tntvolumemanager& m = *t.m;
  tntfs_volume* vol = m.vol();
  std::vector<uint8_t>& h = e.attr;
  if (!vol || vol->clustersize == 0 || h.size() < kAttrNonResidentHeader) return true;
  int32_t dirmft;
  uint16_t dirseq;
  uint32_t dirflags;
  {
    treelock lock(&m);
    if (!m.validdir(e.dir)) return true;
    dirmft = m.dirs[size_t(e.dir)].fsid;
    dirseq = uint16_t(m.dirs[size_t(e.dir)].fsparam);
    dirflags = m.dparams[size_t(e.dir)].status & kDirStateMask;
  }
  // An extent of a longer attribute becomes self-contained: sizes that cover its runs. It keeps
  // its starting VCN, so that its blocks still carry the VCNs the block check expects; the
  // clusters before it read as a gap.
  const mftattr a(h);
  const int64_t start = a.startvcn(), last = a.lastvcn();
  if (start < 0 || last < start) return true;
  if (start != 0) {
    int64_t need;
    if (!bytes::checked_add(last, int64_t(1), need) ||
        !bytes::checked_mul(need, int64_t(vol->clustersize), need))
      return true;
    if (a.allocsize() < need) bytes::putle64(h, kAttrAllocSize, uint64_t(need));
    if (a.datasize() == 0) {
      bytes::putle64(h, kAttrDataSize, bytes::le64(h, kAttrAllocSize));
      bytes::putle64(h, kAttrInitSize, bytes::le64(h, kAttrAllocSize));
    }
  }
  ntattr alloc;
  alloc.type = kAttrIndexAllocation;
  alloc.name = std::u16string(ntfs_sysfilenames[kSysNameI30]);
  alloc.segments = 1;
  alloc.startvcn = start;
  ntfs_set_attributedata(alloc, mftattr(h), 0, uint32_t(h.size()));
  uint8_t cut = 0;
  // Runs that cannot be decoded drop the allocation without a word.
  if (!ntfs_insert_packruns(vol, &alloc, cut, h) || alloc.clusters <= 0) return true;
  alloc.state = kAttrProcessed;

  ntfs_indexcursor c;
  logerror err = kLeOk;
  bool ok = _ntfs_find_first_entry_ex(c, nullptr, dirmft, vol, &alloc, {}, kIndxReadFlags, err,
                                      owner);
  // The block walk reads each block once; the bound only guards against a cursor fault.
  const uint64_t budget = (uint64_t(std::max(c.blockcount, 0)) + 2) *
                          (std::max(c.blocksize, kMkEntryMin) / kEntryMinLength + 1);
  int32_t block = INT32_MIN;
  bool brk = false;
  for (uint64_t steps = 0; ok && steps < budget; ok = ntfs_next_entry(c, err), steps++) {
    if (err == kLeAborted) {
      brk = true;
      break;
    }
    if (c.blockvcn != block) {
      block = c.blockvcn;
      updatestatus(t, host);
      if (host.breakrequested && host.breakrequested()) {
        brk = true;
        break;
      }
    }
    if (!c.used) continue;
    _ntfs_process_direntry(t, e.dir, dirmft, dirseq, c.position, c.entry(), dirflags, true);
  }
  if (err == kLeAborted) brk = true;
  ntfs_complete_search_entry(c);
  return !brk;
}

bool processIndexes(ntfs_mktree& t, const mktree_host& host, int32_t owner) {
  const ntfs_volscanparams& p = t.params;
  mktree_indexes& ix = t.ix;
  if (!p.doindx || !(p.allindx || t.state.forceindx)) return true;
  tntvolumemanager& m = *t.m;
  for (const pendingentry& e : ix.pending) {
    uint32_t flags;
    {
      treelock lock(&m);
      if (!m.validdir(e.dir)) continue;
      flags = m.dparams[size_t(e.dir)].status & kDirStateMask;
    }
    int32_t parent = e.dir;
    m._mktree_insdir(parent,
                     tname(e.name.data(), int32_t(e.name.size()),
                           e.space == kNameSpaceDos ? kNameShortAlias : 0),
                     flags, e.mft, e.seq, kSrcIndexEntry, e.offset, 0, 0, 0, &e.time);
  }
  std::vector<pendingentry>().swap(ix.pending);
  // LCN order; of allocations sharing an LCN the one added last comes first.
  std::reverse(ix.allocs.begin(), ix.allocs.end());
  std::stable_sort(ix.allocs.begin(), ix.allocs.end(),
                   [](const dirallocentry& a, const dirallocentry& b) { return a.lcn < b.lcn; });
  for (size_t i = 0; i < ix.allocs.size(); i++) {
    ix.indxentry = int32_t(std::min<size_t>(i + 1, INT32_MAX));
    if (!processDirIndx(t, host, ix.allocs[i], owner)) {
      // The walked ones are done; the rest stay for a later pass.
      ix.allocs.erase(ix.allocs.begin(), ix.allocs.begin() + ptrdiff_t(i));
      t.state.indxdone = int32_t(std::min<int64_t>(int64_t(t.state.indxdone) + int64_t(i), INT32_MAX));
      ix.indxentry = 0;
      return false;
    }
  }
  t.state.indxdone =
      int32_t(std::min<int64_t>(int64_t(t.state.indxdone) + int64_t(ix.allocs.size()), INT32_MAX));
  std::vector<dirallocentry>().swap(ix.allocs);
  ix.indxentry = 0;
  return true;
}

void mktree_loadextrecs(ntfs_mktree& t, const mftsecruns* frags) {
  t.ix.extrecs.clear();
  t.ix.extcursor = 0;
  if (!frags) return;
  for (const mftsecfrag& f : frags->runs)
    for (const mftextref& r : f.ext)
      if (r.mftno <= uint32_t(INT32_MAX)) extmftrecs_add(t.ix.extrecs, int32_t(r.mftno), r.seqno);
}

bool mktree_hasextrecs(ntfs_mktree& t, int32_t mft, uint16_t seq, bool ascending) {
  const std::vector<mftextref>& l = t.ix.extrecs;
  if (l.empty()) return false;
  if (!ascending) return extmftrecs_found(l, mft, seq);
  size_t& i = t.ix.extcursor;
  i = extmftrecs_getinsindx(l, std::min(i, l.size()), l.size(), mft, seq);
  return i < l.size() && int32_t(l[i].mftno) == mft && l[i].seqno == seq;
}

bool mktree_mftphase(ntfs_mktree& t, const mktree_host& host, int32_t owner) {
  tntvolumemanager& m = *t.m;
  tntfs_volume* vol = m.vol();
  maketree_state& s = t.state;
  if (!vol || vol->mftrecsize == 0 || vol->mftrecsize > kNtfsMaxRecord) return true;
  const uint32_t rs = vol->mftrecsize;
  int64_t total = vol->mftrecords;
  if (total == 0) {
    s.forceindx = 1;  // nothing but fragments and index blocks to build from
    return true;
  }
  if (s.processed > total || (s.processed == total && m.isnewdirsort())) return true;
  if (s.processed < total && m.isnewdirsort()) m.clearnewdirsort();

  auto report = [&](int64_t first, int64_t count) {
    if (s.noask || !host.reportgap) return;
    if (host.reportgap(first, first + count - 1)) s.noask = 1;
  };
  // A gap wholly inside the reserved records 12..23 is silent.
  auto closegap = [&]() {
    if (s.gapcount > 0 &&
        (s.gapstart < kReservedLow || int64_t(s.gapstart) + s.gapcount > kFirstFreeRec)) {
      s.mfterrors = 1;
      report(s.gapstart, s.gapcount);
    }
    s.gapstart = -1;
    s.gapcount = 0;
  };

  // Chunks of the device's read size; a partial read keeps the records it delivered and goes
  // on after its last byte, at least one sector further.
  const uint64_t devbuf = vol->dev ? dev_readbufsize(vol->dev, rs) : 0;
  const uint32_t perchunk = uint32_t(std::clamp<uint64_t>(devbuf / rs, 1, UINT32_MAX / rs));
  std::vector<uint8_t> buf(size_t(perchunk) * rs);
  const uint32_t sector = std::max<uint32_t>(vol->sectorsize, 1);
  // Per record of the chunk: not checked yet, found good or found bad by the reader.
  enum : uint8_t { kRecRaw = 0, kRecGood = 1, kRecBad = 2 };
  std::vector<uint8_t> state(perchunk, kRecRaw);
  int64_t chunkfirst = 0;
  uint32_t chunkrecs = 0;  // records the chunk asks for; 0: no chunk
  uint32_t held = 0;       // bytes of the chunk delivered (or given up)
  logerror chunkerr = kLeOk;
  for (int64_t r = s.processed; r < total; r++) {
    updatestatus(t, host);
    if (host.breakrequested && host.breakrequested()) return false;
    if (chunkrecs == 0 || r < chunkfirst || r - chunkfirst >= chunkrecs) {
      chunkfirst = r;
      chunkrecs = uint32_t(std::min<int64_t>(perchunk, total - r));
      held = 0;
      std::fill(state.begin(), state.end(), uint8_t(kRecRaw));
    }
    const uint32_t idx = uint32_t(r - chunkfirst);
    while (idx >= held / rs) {
      // Read on from the first whole record not held; the part of it held already is kept.
      const uint32_t from = held / rs;
      uint32_t part = held - from * rs;
      logerror err = kLeOk;
      const uint32_t good = ntfs_read_mft_records(
          *vol, uint32_t(chunkfirst + from), chunkrecs - from,
          std::span<uint8_t>(buf).subspan(size_t(from) * rs, size_t(chunkrecs - from) * rs),
          kMftReadFlags | kRwStopAtError, part, err, owner);
      if (err == kLeAborted) return false;
      const uint32_t before = held;
      held = from * rs + part;
      if (held <= before) {
        const uint32_t upto = std::min(before + sector - before % sector, chunkrecs * rs);
        std::fill(buf.begin() + before, buf.begin() + upto, uint8_t(0));
        held = upto;
      }
      chunkerr = err;
      const uint32_t whole = held / rs;
      for (uint32_t i = from; i < from + good && i < whole; i++) state[i] = kRecGood;
      if (from + good < whole) state[from + good] = kRecBad;
    }
    std::span<uint8_t> rec = std::span<uint8_t>(buf).subspan(size_t(idx) * rs, rs);
    bool ok = state[idx] == kRecGood;
    if (state[idx] == kRecRaw) {
      logerror cerr = kLeOk;
      ok = ntfs_check_mft_record_ex(vol->sectorsize, rs, r, chunkerr, rec, cerr);
    }
    if (!ok) {
      if (s.gapcount == 0) s.gapstart = int32_t(r);
      s.gapcount++;
      s.badrecs++;
      s.processed = r + 1;
      continue;
    }
    const int64_t gapstart = s.gapstart, gapcount = s.gapcount;
    closegap();
    _ntfs_process_filerec(t, rec, r, -1, 0, int32_t(r), 0, false);
    // A record that extends the $MFT's own data moves the records after it: what the buffer
    // holds from the new data's first cluster on is read again.
    int64_t newstart = 0, newend = 0;
    if (vol->mftfile < 0 && vol->mftdata() &&
        ntfs_process_newmftdata_ex(*vol, rec, uint32_t(r), newstart, newend, owner)) {
      int64_t from = 0;
      if (bytes::checked_mul(newstart, int64_t(vol->clustersize), from)) {
        from /= rs;
        if (from <= r) from = r + 1;
        if (from < chunkfirst + int64_t(held / rs)) {
          held = uint32_t(from - chunkfirst) * rs;
          std::fill(state.begin() + (from - chunkfirst), state.end(), uint8_t(kRecRaw));
        }
      }
      // Fragments the $MFT now covers are its own records: they leave the selection, and the
      // totals follow the grown MFT.
      volmftruns_removemftdataruns(*vol, t.frags.list, t.frags.selected, newstart, newend);
      if (!update_totalrecordsnumber(t)) return false;
      total = vol->mftrecords;
    }
    s.processed = r + 1;
    if (!ntfstree_addMftgapShortruns(t, host, gapstart, gapcount, -1, owner)) return false;
  }

  // Collecting extents only: no gaps to bridge, placeholders or index blocks.
  if (t.collect.fsblocksonly) return true;

  // The records just past the MFT may lie in short runs.
  if (!ntfstree_addMftgapShortruns(t, host, s.gapcount > 0 ? s.gapstart : total,
                                   s.gapcount > 0 ? s.gapcount : t.frags.restrunlen, -1, owner))
    return false;

  // The end of the MFT: a gap reaching it, or records the $MFT data claims past the count, is
  // reported only when it holds many records.
  const ntattr* data = vol->mftdata();
  if (data && vol->mftfile < 0) {
    const int64_t end =
        std::min<int64_t>(std::max<int64_t>(ntfs_claimed_datasize(*data), 0) / rs, INT32_MAX);
    if (s.gapcount > 0 || total < end) {
      if (s.gapcount == 0) s.gapstart = int32_t(total);
      s.gapcount = int32_t(std::max<int64_t>(s.gapcount, end - s.gapstart));
      if (s.gapcount >= kEndGapReport && !s.noask) {
        s.mfterrors = 1;
        if (host.reportendgap) host.reportendgap(s.gapstart, int64_t(s.gapstart) + s.gapcount - 1);
        else if (host.reportgap) host.reportgap(s.gapstart, int64_t(s.gapstart) + s.gapcount - 1);
      }
    }
  }
  s.gapstart = -1;
  s.gapcount = 0;

  // Record folders of known sequence still without a parent: their record is read again and
  // interpreted as a recheck.
  std::vector<std::pair<int32_t, uint16_t>> recheck;
  {
    treelock lock(&m);
    for (int32_t d = kFirstUserDir; d < m.dircount(); d++) {
      const tdirrec& dr = m.dirs[size_t(d)];
      if (dr.parent == -1 && !(m.dparams[size_t(d)].status & kDirFixedKey) &&
          (uint32_t(dr.fsparam) & kMkKeyRecords) && dr.fsid >= 0 && dr.fsid < total)
        recheck.push_back({dr.fsid, uint16_t(dr.fsparam)});
    }
  }
  std::vector<uint8_t> one(rs);
  for (const auto& [mft, seq] : recheck) {
    if (host.breakrequested && host.breakrequested()) return false;
    logerror err = kLeOk;
    if (!_ntfs_read_mft_record(*vol, uint32_t(mft), one, kMftReadFlags, err, owner)) {
      if (err == kLeAborted) return false;
      continue;
    }
    if (GetFileSeqNo(one) == seq) _ntfs_process_filerec(t, one, mft, -1, 0, mft, 0, true);
  }

  if (t.params.doindx && !t.params.allindx && s.mfterrors && searchorphans(m)) s.forceindx = 1;
  return processIndexes(t, host, owner);
}

}  // namespace vorn
