// The fragment and short-run phases of a reconstruction: FILE records that the NTFS search found
// outside the volume's MFT, read in chunks from the device, the volume's own MFT clusters
// skipped, gaps of the MFT bridged from short runs, and the virtual numbering of every record.
#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/mftsecruns.h"

namespace vorn {
namespace {

constexpr uint32_t kReadFlags = kDioAbortAllowed | kDioBypassCache | kDioNoCachePut;
constexpr int64_t kReservedLow = 12;   // records 12..23 are reserved and often empty
constexpr int64_t kFirstFreeRec = 24;
// Source tags are 25 bits: fragment i is i + 1 below the short-run bit, short run j is
// j | kMkShortRun.
constexpr size_t kMaxFrags = kMkShortRun - 1;
constexpr size_t kMaxShortRuns = kMkShortRun;

bool recsizeok(uint32_t rs) { return rs >= kFileMinBytesInUse && rs <= kNtfsMaxRecord; }

// The device's size in bytes; 0 when unknown.
uint64_t devicebytes(const tntfs_volume* vol) {
  uint64_t n = 0;
  if (!vol || !vol->dev ||
      !bytes::checked_mul(vol->dev->geometry.lbasize, uint64_t(vol->dev->sectorsize), n))
    return 0;
  return n;
}

// Records of a short run the device holds: those past its end are never read.
int64_t shortrunrecords(const mftshortrun& r, uint64_t devbytes) {
  if (devbytes == 0 || r.recsize == 0) return r.records;
  const uint64_t pos = uint64_t(std::max<int64_t>(r.pos, 0));
  return std::min<int64_t>(r.records, pos < devbytes ? int64_t((devbytes - pos) / r.recsize) : 0);
}

// The short runs in disk order: the list's own index when it is whole, else a sorted copy.
void sortshortruns(mktree_frags& f) {
  const mftsecruns& l = *f.list;
  const size_t n = l.rest.size();
  bool ok = l.restbyofs.size() == n;
  for (size_t k = 0; ok && k < n; k++) {
    const int32_t j = l.restbyofs[k];
    ok = j >= 0 && size_t(j) < n &&
         (k == 0 || l.rest[size_t(l.restbyofs[k - 1])].pos <= l.rest[size_t(j)].pos);
  }
  if (ok) {
    f.shortorder = l.restbyofs;
    return;
  }
  mftsecruns copy;
  copy.rest = l.rest;
  mftsecruns_sortshortruns(copy);
  f.shortorder = std::move(copy.restbyofs);
}

// One chunk of records read from the device: records [first, first + count) of a source whose
// record i lies at base + i x recsize.
struct chunkreader {
  std::vector<uint8_t> buf;
  int64_t base = -1;
  int64_t first = 0;
  int64_t count = 0;
  uint32_t recsize = 0;
  logerror readerr = kLeOk;

  void reset(int64_t b, uint32_t rs, device* dev) {
    base = b;
    recsize = rs;
    first = count = 0;
    const uint64_t want = std::max<uint64_t>(dev_readbufsize(dev, rs), rs);
    const size_t len = size_t(std::min<uint64_t>(want, uint64_t(64) << 20)) / rs * rs;
    if (buf.size() != len) buf.assign(len, 0);
  }
  // Record i of a source of `total` records; nil on a read ended by the user (status -32256).
  // Unreadable sectors come back filled, so their neighbours are kept and the record check
  // refuses the filled ones.
  uint8_t* get(device* dev, int64_t i, int64_t total, int32_t owner, bool& aborted) {
    aborted = false;
    if (i < first || i >= first + count) {
      const int64_t n = std::min<int64_t>(int64_t(buf.size() / recsize), total - i);
      first = i;
      count = 0;
      const devio_status st = readdev_ex(dev, buf.data(), uint64_t(n) * recsize,
                                         base + i * recsize, nullptr, kReadFlags, nullptr, owner);
      if (st == kDevAborted) {
        aborted = true;
        return nullptr;
      }
      readerr = st == kDevOk ? kLeOk : drv_to_logerror(st, kReadFlags);
      count = n;
    }
    return buf.data() + size_t(i - first) * recsize;
  }
};

// How many records from the one at pos (MFT number mft, -1 unknown) on lie on the clusters that
// the volume's $MFT maps to the same records: the rest of that $MFT run, at most `left`; 0 when
// the record is not the volume's own.
int64_t ownmftrecords(tntfs_volume& vol, int64_t pos, int64_t mft, int64_t left) {
  ntattr* d = vol.mftdata();
  const int64_t cs = vol.clustersize, rs = vol.mftrecsize;
  if (!d || vol.mftfile >= 0 || cs == 0 || rs == 0 || pos < vol.volstart) return 0;
  uint32_t off = 0;
  const int64_t c = ntfs_devsector_to_cluster(vol, off, pos);
  if (c < 0) return 0;
  int64_t runleft = 0, inoff = off;
  if (mft >= 0) {
    const int64_t byte = mft * rs;
    int64_t lcn = -1;
    logerror err = kLeOk;
    if (ntrun_getclusrun(d, lcn, byte / cs, runleft, err) < 0 || lcn != c ||
        byte % cs != int64_t(off))
      return 0;
    inoff = byte % cs;
  } else if (ntrun_clusnumex(d, -1, 0, runleft, c, 0, 0) < 0) {
    return 0;
  }
  int64_t avail = cs;  // a run without a length: this cluster only
  if (runleft > 0 && !bytes::checked_mul(runleft, cs, avail)) avail = INT64_MAX;
  return std::clamp<int64_t>((avail - inoff) / rs, 1, left);
}

}  // namespace

bool mktree_fragsbegin(ntfs_mktree& t) {
  mktree_frags& f = t.frags;
  f.lastgapend = -1;
  f.curfrag = 0;
  f.shortorder.clear();
  f.shortdone.clear();
  if (!update_totalrecordsnumber(t)) return false;
  if (f.list) sortshortruns(f);
  return true;
}

bool update_totalrecordsnumber(ntfs_mktree& t) {
  mktree_frags& f = t.frags;
  tntfs_volume* vol = t.m->vol();
  f.list = t.m->activefrags;
  f.error = 0;
  const uint32_t rs = vol ? vol->mftrecsize : 0;
  f.total1 = f.total2 = f.total3 = vol ? vol->mftrecords : 0;
  if (!f.list) return true;
  const mftsecruns& l = *f.list;
  auto refuse = [&] {
    f.error = kStrMkFragsOverflow;
    return false;
  };
  if (l.runs.size() > kMaxFrags || l.rest.size() > kMaxShortRuns) return refuse();
  // Every record of every fragment and short run must have a 32-bit order number, a position
  // that does not wrap and, when its MFT number is known, a 32-bit MFT number. The search found
  // a fragment's records on this device: one reaching past its end is no fragment of it.
  const uint64_t devbytes = devicebytes(vol);
  for (const mftsecfrag& fr : l.runs) {
    int64_t len = 0, end = 0;
    if (fr.len < 0 || fr.ofs < 0 ||
        !bytes::checked_mul(int64_t(fr.len), int64_t(fr.FILE), len) ||
        !bytes::checked_add(fr.ofs, len, end) || (devbytes != 0 && uint64_t(end) > devbytes) ||
        (fr.file >= 0 && fr.file + int64_t(fr.len) - 1 > INT32_MAX))
      return refuse();
  }
  for (const mftshortrun& r : l.rest) {
    int64_t len = 0, end = 0;
    if (r.records > uint32_t(INT32_MAX) || r.pos < 0 ||
        !bytes::checked_mul(int64_t(r.records), int64_t(r.recsize), len) ||
        !bytes::checked_add(r.pos, len, end))
      return refuse();
  }
  // The phases' totals are counted in 32 bits.
  int64_t total2 = f.total1;
  for (int32_t k : f.selected) {
    if (k < 0 || size_t(k) >= l.runs.size() || l.runs[size_t(k)].FILE != rs) continue;
    total2 += std::max(l.runs[size_t(k)].len, 0);
    if (total2 > INT32_MAX) return refuse();
  }
  const int64_t total3 = total2 + int64_t(l.rest.size());
  if (total3 > INT32_MAX) return refuse();
  f.total2 = total2;
  f.total3 = total3;
  return true;
}

int64_t preparemftfragrefvs(ntfs_mktree& t, uint32_t kindmask, fsblocks_refs& refs) {
  mktree_frags& f = t.frags;
  tntfs_volume* vol = t.m->vol();
  const int64_t mftrecs = vol ? vol->mftrecords : 0;
  f.fragbase.clear();
  f.restbase.clear();
  if (!update_totalrecordsnumber(t)) {
    refs.clear();
    return -1;
  }
  // Virtual numbers are 32-bit: records of the MFT, then every fragment, then the short runs.
  int64_t total = mftrecs;
  const bool found = (kindmask & (kMkKindFound | kMkKindFoundNotInUse)) || mftrecs == 0;
  if (found && f.list) {
    const mftsecruns& l = *f.list;
    f.fragbase.assign(l.runs.size() + 1, 0);
    for (size_t i = 0; i < l.runs.size(); i++) {
      f.fragbase[i + 1] = int32_t(total);
      total += std::max(l.runs[i].len, 0);
      if (total > INT32_MAX) break;
    }
    if (total <= INT32_MAX && !l.rest.empty() &&
        (t.params.shifted || (l.flags & kMftRunsReadShort))) {
      f.restbase.assign(l.rest.size(), 0);
      for (size_t j = 0; j < l.rest.size() && total <= INT32_MAX; j++) {
        f.restbase[j] = int32_t(total);
        total += shortrunrecords(l.rest[j], devicebytes(vol));
      }
    }
    if (total > INT32_MAX) {
      f.fragbase.clear();
      f.restbase.clear();
      f.error = kStrMkFragsOverflow;
      refs.clear();
      return -1;
    }
  }
  refs.clear();
  if (total == 0) return 0;
  if (!refs.reserve(total - 1)) return -1;
  refs.entries = total;
  return total;
}

size_t ntfs_getMftShortRun(const ntfs_mktree& t, uint32_t recsize, int64_t pos) {
  const mktree_frags& f = t.frags;
  if (!f.list) return 0;
  const std::vector<mftshortrun>& runs = f.list->rest;
  const std::vector<int32_t>& order = f.shortorder;
  size_t k = size_t(std::lower_bound(order.begin(), order.end(), pos,
                                     [&](int32_t j, int64_t p) { return runs[size_t(j)].pos < p; }) -
                    order.begin());
  // A run shorter than "ntfsrestrunlen" records may still reach the position once extended.
  const int64_t ext = int64_t(std::max<int32_t>(f.restrunlen, 0)) * recsize;
  while (k > 0) {
    const mftshortrun& prev = runs[size_t(order[k - 1])];
    const int64_t len = std::max<int64_t>(int64_t(prev.records) * recsize, ext);
    if (prev.pos > pos - len) {
      k--;
    } else {
      break;
    }
  }
  return k;
}

bool ntfstree_processshortrun(ntfs_mktree& t, const mktree_host& host, int32_t j, int32_t owner) {
  tntfs_volume* vol = t.m->vol();
  const mftsecruns* l = t.frags.list;
  if (!vol || !l || j < 0 || size_t(j) >= l->rest.size()) return true;
  const mftshortrun& r = l->rest[size_t(j)];
  int64_t end = 0;
  if (!vol->dev || !recsizeok(r.recsize) || r.pos < 0 ||
      !bytes::checked_add(r.pos, int64_t(r.records) * r.recsize, end))
    return true;
  if (host.breakrequested && host.breakrequested()) return false;
  // Records past the device's end are not read: the count comes from the list, and a run is not
  // broken off inside.
  const int64_t records = shortrunrecords(r, devicebytes(vol));
  chunkreader rd;
  rd.reset(r.pos, r.recsize, vol->dev);
  const uint32_t secsize = vol->sectorsize;
  for (int64_t i = 0; i < records; i++) {
    bool aborted = false;
    uint8_t* p = rd.get(vol->dev, i, records, owner, aborted);
    if (aborted) return false;
    std::span<uint8_t> rec(p, r.recsize);
    logerror cerr = kLeOk;
    if (!ntfs_check_mft_record_ex(secsize, r.recsize, -1, rd.readerr, rec, cerr)) {
      t.state.badrecs++;
      continue;
    }
    _ntfs_process_filerec(t, rec, -1, r.pos + i * r.recsize, uint32_t(j) | kMkShortRun,
                          int32_t(i), 0, false);
  }
  return true;
}

bool ntfstree_addMftgapShortruns(ntfs_mktree& t, const mktree_host& host, int64_t gapstart,
                                 int64_t gapcount, int64_t diskpos, int32_t owner) {
  mktree_frags& f = t.frags;
  tntfs_volume* vol = t.m->vol();
  if (!vol || !f.list || f.error || f.list->rest.empty() || !t.params.shifted ||
      (f.list->flags & kMftRunsReadShort) || gapcount <= 0)
    return true;
  // Collecting extents only: short runs are found records, wanted only with a found kind.
  const fsblocks_collect& c = t.collect;
  if (c.fsblocksonly && !(c.kindmask & (kMkKindFound | kMkKindFoundNotInUse)) &&
      vol->mftrecords > 0)
    return true;
  const int64_t rs = vol->mftrecsize, cs = vol->clustersize;
  if (rs == 0 || cs == 0) return true;
  if (gapstart >= 0) {
    // Reserved records that are often empty are not bridged.
    if (gapstart >= kReservedLow && gapstart + gapcount <= kFirstFreeRec) return true;
    // The part of the gap already checked is cut off.
    const int64_t end = gapstart + gapcount;
    if (end <= f.lastgapend) return true;
    if (gapstart < f.lastgapend) {
      const int64_t cut = f.lastgapend - gapstart;
      gapstart += cut;
      gapcount -= cut;
      if (diskpos >= 0) diskpos += cut * rs;
    }
    f.lastgapend = end;
  }
  if (diskpos < 0) {
    // Located through the $MFT runs.
    ntattr* d = vol->mftdata();
    if (gapstart < 0 || !d) return true;
    const int64_t byte = gapstart * rs;
    int64_t lcn = -1, left = 0;
    logerror err = kLeOk;
    if (ntrun_getclusrun(d, lcn, byte / cs, left, err) < 0 || lcn < 0) return true;
    diskpos = ntfs_cluster_to_devofs(*vol, lcn);
    if (diskpos < 0) return true;
    diskpos += byte % cs;
  }
  int64_t gapend = 0;
  if (!bytes::checked_mul(gapcount, rs, gapend) || !bytes::checked_add(gapend, diskpos, gapend))
    gapend = INT64_MAX;
  if (f.shortorder.size() != f.list->rest.size()) sortshortruns(f);
  f.shortdone.resize(f.list->rest.size());
  for (size_t k = ntfs_getMftShortRun(t, uint32_t(rs), diskpos); k < f.shortorder.size(); k++) {
    const int32_t j = f.shortorder[k];
    const mftshortrun& r = f.list->rest[size_t(j)];
    if (r.pos >= gapend) break;
    // Gaps of different sources may lie near the same short run: it is read once.
    if (r.recsize != rs || r.pos < diskpos - int64_t(r.records) * rs || f.shortdone[size_t(j)])
      continue;
    f.shortdone[size_t(j)] = 1;
    if (!ntfstree_processshortrun(t, host, j, owner)) return false;
  }
  return true;
}

bool _ntfs_maketree_fragphase(ntfs_mktree& t, const mktree_host& host, int32_t owner) {
  mktree_frags& f = t.frags;
  maketree_state& s = t.state;
  tntvolumemanager& m = *t.m;
  tntfs_volume* vol = m.vol();
  if (!vol || !vol->dev || !f.list || f.error) return true;
  const bool extentsonly = t.collect.fsblocksonly;
  if (extentsonly && t.collect.norefs) return true;  // fragment records could not be numbered
  const mftsecruns& l = *f.list;
  const uint32_t rs = vol->mftrecsize;
  if (!recsizeok(rs)) return true;
  if (f.shortorder.size() != l.rest.size()) sortshortruns(f);
  const int64_t restrun = std::max<int32_t>(f.restrunlen, 0);
  auto usable = [&](int32_t k) {
    return k >= 0 && size_t(k) < l.runs.size() && l.runs[size_t(k)].FILE == rs;
  };
  chunkreader rd;
  int64_t start = f.total1;  // where the fragment's records begin in the count of processed
  for (size_t e = 0; e < f.selected.size(); e++) {
    const int32_t k = f.selected[e];
    if (!usable(k)) continue;
    const mftsecfrag& fr = l.runs[size_t(k)];
    const int64_t n = fr.len, first = fr.file;
    const int64_t fstart = start;
    start += n;
    if (s.processed >= fstart + n) continue;  // read in an earlier pass
    int64_t i = std::max<int64_t>(s.processed - fstart, 0);
    if (i == 0) {
      s.gapstart = -1;
      s.gapcount = 0;
      s.gappos = -1;
    }
    s.fragfirst = first;
    f.lastgapend = -1;  // a new source: its numbers start again
    t.ix.extcursor = 0;
    if (!extentsonly) m.newdirsortforblkno(k);
    rd.reset(fr.ofs, rs, vol->dev);
    auto handgap = [&]() {
      if (s.gapcount == 0) return true;
      const bool ok = ntfstree_addMftgapShortruns(t, host, s.gapstart, s.gapcount, s.gappos, owner);
      s.gapstart = -1;
      s.gapcount = 0;
      s.gappos = -1;
      return ok;
    };
    while (i < n) {
      if (host.breakrequested && host.breakrequested()) return false;
      f.curfrag = k + 1;
      const int64_t pos = fr.ofs + i * rs;
      const int64_t mft = first >= 0 ? first + i : -1;
      if (i == 0 && first >= restrun && restrun > 0 && fr.ofs >= restrun * rs &&
          !ntfstree_addMftgapShortruns(t, host, first - restrun, restrun, fr.ofs - restrun * rs,
                                       owner))
        return false;
      // Records that are the volume's own MFT were read in the MFT phase.
      if (const int64_t own = ownmftrecords(*vol, pos, mft, n - i); own > 0) {
        if (!handgap()) return false;
        s.skipped += int32_t(own);
        i += own;
        s.processed = fstart + i;
        continue;
      }
      bool aborted = false;
      uint8_t* p = rd.get(vol->dev, i, n, owner, aborted);
      if (aborted) return false;
      std::span<uint8_t> rec(p, rs);
      logerror cerr = kLeOk;
      if (ntfs_check_mft_record_ex(vol->sectorsize, rs, mft, rd.readerr, rec, cerr)) {
        _ntfs_process_filerec(t, rec, mft, pos, uint32_t(k) + 1, int32_t(i), fr.CLUS,
                              false);
        if (!handgap()) return false;
      } else {
        if (s.gapcount == 0) {
          s.gapstart = int32_t(mft);
          s.gappos = pos;
        }
        s.gapcount++;
        s.badrecs++;
      }
      i++;
      s.processed = fstart + i;
    }
    // The end of the fragment: its open gap, else the records after it when the next
    // selected fragment does not follow at once.
    if (s.gapcount > 0) {
      if (!handgap()) return false;
    } else if (first >= 0) {
      size_t nx = e + 1;
      while (nx < f.selected.size() && !usable(f.selected[nx])) nx++;
      if (nx < f.selected.size() && l.runs[size_t(f.selected[nx])].file > first + n &&
          restrun > 0 &&
          !ntfstree_addMftgapShortruns(t, host, first + n, restrun, fr.ofs + n * rs, owner))
        return false;
    }
    if (!processIndexes(t, host, owner)) return false;
    if (!extentsonly) m.mergenewdirsort();
  }
  f.curfrag = 0;
  s.fragfirst = 0;
  return true;
}

bool _ntfs_maketree_shortrunphase(ntfs_mktree& t, const mktree_host& host, int32_t owner) {
  mktree_frags& f = t.frags;
  maketree_state& s = t.state;
  tntvolumemanager& m = *t.m;
  tntfs_volume* vol = m.vol();
  if (m.isnewdirsort()) m.clearnewdirsort();
  if (!vol || !f.list || f.error || !(f.list->flags & kMftRunsReadShort) ||
      f.list->rest.empty())
    return true;
  if (f.shortorder.size() != f.list->rest.size()) sortshortruns(f);
  for (int64_t k = std::max<int64_t>(s.processed - f.total2, 0);
       k < int64_t(f.shortorder.size()); k++) {
    if (host.breakrequested && host.breakrequested()) return false;
    const int32_t j = f.shortorder[size_t(k)];
    if (f.list->rest[size_t(j)].recsize == vol->mftrecsize &&
        !ntfstree_processshortrun(t, host, j, owner))
      return false;
    s.processed = f.total2 + k + 1;
  }
  return true;
}

}  // namespace vorn
