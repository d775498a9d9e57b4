// FILE and INDX hits of the NTFS search: validation, the assembly of MFT fragments from the
// records around a hit, left-over runs, insertion into the fragment list, and the follow-up of
// fragments that begin with the $MFT record.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devprefetch.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrecinfo.h"
#include "ntfs/ntfsruns.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "scan/clustyps.h"
#include "scan/devscan_pool.h"

namespace vorn {

namespace {

constexpr uint32_t kNtfsMagicBAAD = 0x44414142;  // "BAAD"
constexpr int32_t kChunk = 64;         // records read at once backwards
constexpr int64_t kAskUp = 8 << 20;    // least bytes asked for at once above the hit
constexpr int64_t kAskBelow = 32 << 20;  // bytes that may be asked for below the walk at once
constexpr int32_t kBadRunLimit = 64;   // consecutive failing records a phase bridges
constexpr int32_t kDeepHit = 64;       // records into a block after which a hit is not extended back
constexpr int32_t kProbeStep = 256;    // records between probes in a range
constexpr size_t kMaxPairs = 1024;     // mapping pairs of $MFT copied
constexpr int32_t kStartsKept = 32;
constexpr int32_t kRestStep = 4096;
constexpr uint32_t kReadRecord = 0x6044, kReadChunkBack = 0x60C4, kReadChunkFwd = 0x61C4;

// Reads len bytes at pos into buf; the bytes read without error from the front (the rest is
// filled by the device layer).
int64_t readbytes(ntfs_scan_info& s, uint8_t* buf, int64_t len, int64_t pos, uint32_t flags) {
  if (!s.dev || len <= 0 || pos < 0) return 0;
  uint64_t done = 0;
  const devio_status st = devscan_readdevi(s.dev, buf, uint64_t(len), pos, &done, flags, s.owner);
  if (st != 0 && done == 0) return 0;
  return int64_t(std::min<uint64_t>(done, uint64_t(len)));
}

bool readrecord(ntfs_scan_info& s, uint8_t* buf, uint32_t z, int64_t pos, uint32_t flags) {
  return readbytes(s, buf, z, pos, flags) == int64_t(z);
}

void progress(ntfs_scan_info& s, uint16_t text, const FmtArgs& a, int32_t percent) {
  if (s.progress) PopStatusStr(s.progress, TextArg::id(text), &a, percent);
}

// The fragment under construction and the data the assembly keeps beside it.
struct assembly {
  mftsecfrag f;
  int32_t before = 0;       // records added before the seed
  bool mft0ext = false;     // an extension record of MFT record 0 was seen
  bool content = false;     // some record has content
  struct sample {
    int32_t rel;
    bool notinuse;
    mftindxclus clus;
  };
  std::vector<sample> samples;  // directory samples in record order
  std::vector<mftgap> gaps;
};

bool knownandsame(uint32_t a, uint32_t b) { return a && b && a != b; }

// Sequence number as references made while the record was in use carry it.
uint16_t refseq(std::span<const uint8_t> rec) {
  const uint16_t seq = bytes::le16(rec, kFileSeqNo);
  const bool inuse = bytes::le16(rec, kFileFlags) & kFileInUse;
  return inuse || seq == 0 ? seq : uint16_t(seq - 1);
}

}  // namespace

int64_t ntfs_devbytes(const ntfs_scan_info& s) {
  if (!s.dev) return 0;
  return sat_mul64(int64_t(std::min<uint64_t>(s.dev->geometry.lbasize, INT64_MAX)),
                   int64_t(s.dev->sectorsize));
}

uint32_t ntfs_secsize(const ntfs_scan_info& s) {
  return s.dev && s.dev->sectorsize ? s.dev->sectorsize : 512;
}

bool ntfs_allocrecbuf(ntfs_scan_info& s, uint32_t bytes) {
  bytes = std::clamp<uint32_t>(bytes, kNtfsMaxRecord, kMaxRecordBuffer);
  std::vector<uint8_t> b;
  if (!mftruns_reserve(b, bytes)) return false;
  b.resize(bytes);
  s.recbuf = std::move(b);
  return true;
}

bool ntfstool_mftrec_check_fixup(uint32_t sectorsize, std::span<uint8_t> rec, uint32_t recsize) {
  if (recsize == 0 || rec.size() < recsize) return false;
  const uint32_t flags = ntfs_mftrec_force_fixup(sectorsize, rec.first(recsize), kNtfsMagicFILE, recsize);
  return (flags & ~(kFixMagic | kFixTail)) == 0;
}

// ---- Fragment list ----

int32_t mftrun_indx(const mftsecruns& list, uint32_t z, int64_t pos) {
  if (z == 0 || list.byofs.size() != list.runs.size()) return -1;
  int32_t first, end;
  mftruns_getindxs(list, first, end, pos);
  for (int32_t p = first; p < end; p++) {
    const int32_t i = list.byofs[size_t(p)];
    const mftsecfrag& F = list.runs[size_t(i)];
    if (F.ofs <= pos && pos < F.end() && F.FILE == z && (pos - F.ofs) % z == 0) return i;
  }
  return -1;
}

int32_t _InsertMftSecRun(ntfs_scan_info& s, mftsecfrag&& F) {
  mftsecruns& l = s.mftruns;
  if (l.byofs.size() != l.runs.size()) dlg_SortRuns(l, 0, true, nullptr);
  const int32_t n = l.count();
  if (n == INT32_MAX) return -1;
  const auto same = [&](int32_t i) {
    const mftsecfrag& E = l.runs[size_t(i)];
    return E.FILE == F.FILE && E.len == F.len;
  };
  // Room first, so that the index never names a fragment that is not there; a full list still
  // answers with an identical fragment it holds.
  if (n >= l.capacity && !reallocmftsecruns(l, int64_t(n) + 1)) return l.byofs.find(F.ofs, same);
  if (!mftruns_reserve(l.runs, size_t(n) + 1)) return l.byofs.find(F.ofs, same);
  // The new fragment goes after those at the same position.
  int32_t found;
  try {
    found = l.byofs.insert(mftofsentry{F.ofs, F.end(), n, 0}, same);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (found >= 0) return found;
  l.maxspan = std::max(l.maxspan, sat_mul64(F.len, F.FILE));
  l.runs.push_back(std::move(F));
  l.detailcount = std::min(l.count(), ntfsmaxprocmftruns);
  return n;
}

int32_t ntfs_insertMftShortRun(mftsecruns& l, int32_t k, uint32_t z, int64_t pos) {
  if (k <= 0 || z == 0) return -1;
  if (l.restbyofs.size() != l.rest.size()) mftsecruns_sortshortruns(l);
  const auto at = std::partition_point(l.restbyofs.begin(), l.restbyofs.end(),
                                       [&](int32_t j) { return l.rest[size_t(j)].pos < pos; });
  if (at != l.restbyofs.end() && l.rest[size_t(*at)].pos == pos) return -1;
  const int64_t reach = sat_mul64(std::max(ntfsrestrunlen, 0), z);
  for (auto it = at; it != l.restbyofs.begin();) {
    --it;
    const mftshortrun& r = l.rest[size_t(*it)];
    if (r.pos <= sat_add64(pos, -reach)) break;
    if (r.recsize == z && sat_add64(r.pos, sat_mul64(r.records, z)) > pos &&
        uint32_t(pos - r.pos) % z == 0)
      return -1;
  }
  const int32_t place = int32_t(at - l.restbyofs.begin());
  const size_t want = (l.rest.size() + kRestStep) / kRestStep * kRestStep;
  if (l.rest.size() == l.rest.capacity() &&
      (!mftruns_reserve(l.rest, want) || !mftruns_reserve(l.restbyofs, want)))
    return -1;
  if (!mftruns_reserve(l.restbyofs, l.rest.size() + 1)) return -1;
  l.rest.push_back(mftshortrun{pos, uint32_t(k), z});
  l.restbyofs.insert(l.restbyofs.begin() + place, l.restcount() - 1);
  return place;
}

// ---- Assembly ----

namespace {

// One record into the fragment under construction (forward or backward, relative index k,
// gap g before it); false when refused. valid stays true for a well-formed record that belongs
// to another run.
bool AddFileRec(ntfs_scan_info& s, assembly& a, std::span<uint8_t> rec, bool forward, int32_t k,
                bool& valid, bool& content, int32_t g) {
  valid = true;
  content = false;
  mftsecfrag& f = a.f;
  ntfs_filerec_info info;
  info.recsize = f.FILE;
  if (!ProcessFileRec(rec.first(f.FILE), false, info)) {
    valid = false;
    return false;
  }
  content = bool(info.mainattr);
  const uint16_t seq = refseq(rec);
  const int32_t x = info.mftno;
  if (x != -1) {
    if (x < 0 || x > s.maxmftnumallow) {
      valid = false;
      return false;
    }
    const int64_t gx = int64_t(g);
    if (f.file == -1) {
      if (!forward) {
        if (int64_t(x) + 1 + gx > INT32_MAX) return false;
        f.file = int32_t(x + 1 + gx);
      } else {
        if (int64_t(x) < int64_t(f.len) + gx) return false;
        f.file = int32_t(x - f.len - gx);
      }
    } else if (!forward ? int64_t(f.file) != int64_t(x) + 1 + gx
                        : int64_t(f.file) + f.len + gx != int64_t(x)) {
      return false;
    }
  }
  if (knownandsame(info.recsize, f.FILE) || knownandsame(info.clustersize, f.CLUS) ||
      knownandsame(info.indxsize, f.INDX))
    return false;
  if (int64_t(f.len) + g + 1 > INT32_MAX) return false;
  f.len += g + 1;
  f.badcount += g;
  if (g > 0) {
    const mftgap gap{forward ? k - g : k + 1, int16_t(std::min(g, int32_t(INT16_MAX)))};
    if (mftruns_reserve(a.gaps, a.gaps.size() + 1)) {
      if (forward) a.gaps.push_back(gap);
      else a.gaps.insert(a.gaps.begin(), gap);
    }
  }
  if (!forward) {
    if (f.file != -1) f.file -= g + 1;
    f.ofs -= int64_t(g + 1) * f.FILE;
    a.before += g + 1;
  }
  if (!f.CLUS) f.CLUS = info.clustersize;
  if (!f.INDX) f.INDX = info.indxsize;
  f.maxclus = std::max(f.maxclus, info.lastlcn);
  if (f.coffs == -1 && f.CLUS && f.FILE) {
    const int64_t c = f.CLUS, z = f.FILE;
    int64_t o = -1;
    if (z < c && f.file != -1) o = (f.ofs - (f.file % (c / z)) * z) % c;
    else if (z >= c) o = f.ofs % c;
    if (o != -1) f.coffs = int32_t(o < 0 ? o + c : o);
  }
  const bool isdir = bytes::le16(rec, kFileFlags) & kFileDirectory;
  if (info.dataattr && mftattr_of_type_data(info.dataattr) && x != -1) {
    const int64_t first = info.firstlcn;
    if (x == 0) {
      f.mftlcn = first;
      const int64_t sizes = std::min({info.dataattr.datasize(), info.dataattr.initsize(),
                                      info.dataattr.allocsize()});
      f.maxmftnums = sizes > 0 ? int32_t(std::min<int64_t>(sizes / f.FILE, INT32_MAX)) : 0;
    } else if (x == 1) {
      f.mirrlcn = first;
    }
  }
  const uint32_t base = bytes::le32(rec, kFileBaseRef);
  const uint16_t baseseq = bytes::le16(rec, kFileBaseSeq);
  if (!isdir && (base != 0 || baseseq != 0)) {
    if (base <= uint32_t(INT32_MAX)) extmftrecs_add(f.ext, int32_t(base), baseseq);
    if (base == 0) a.mft0ext = true;
  }
  if (info.indxattr && base == 0 && x != -1) {
    uint16_t sq;
    const int64_t lcn = ntfs_mftrec_indx_cluster(rec, f.FILE, true, sq);
    if (lcn >= 0 && mftruns_reserve(a.samples, a.samples.size() + 1)) {
      const bool notinuse = !(bytes::le16(rec, kFileFlags) & kFileInUse);
      assembly::sample smp{k, notinuse, mftindxclus{seq, lcn}};
      if (forward) a.samples.push_back(smp);
      else a.samples.insert(a.samples.begin(), smp);
    }
  }
  return true;
}

}  // namespace

int32_t LoadMftRun(ntfs_scan_info& s, int32_t m, bool& isnew, int64_t L, int64_t p, int64_t n) {
  isnew = false;
  std::vector<uint8_t>& buf = s.recbuf;
  if (buf.size() < 32) return -1;
  const uint32_t z = ntfs_recsize(std::span<const uint8_t>(buf), kNtfsMagicFILE);
  if (z == 0 || z > buf.size()) return -1;
  mftsecruns& list = s.mftruns;
  if (list.byofs.size() != list.runs.size()) dlg_SortRuns(list, 0, true, nullptr);
  const int32_t existing = mftrun_indx(list, z, p);
  if (existing >= 0) {
    mftsecfrag& E = list.runs[size_t(existing)];
    if (E.file == -1 && m != -1 && E.ofs == p) E.file = m;
    return existing;
  }
  const int64_t D = ntfs_devbytes(s);
  const uint32_t ss = ntfs_secsize(s);
  int32_t cursor = -1;
  int64_t lower = L < p ? std::max(L, mftruns_hiofsbelow(list, z, cursor, p)) : L;
  assembly a;
  a.f.ofs = p;
  a.f.file = m;
  a.f.FILE = z;
  a.f.coffs = -1;
  const int32_t Q = int32_t(buf.size() / z);
  if (Q == 0) return -1;
  // Bytes handed over behind the seed, kept apart: the backward phase reads into the buffer.
  std::vector<uint8_t> ahead;
  const int64_t handed = std::clamp<int64_t>(n, z, int64_t(buf.size()));
  bool valid, content;
  {
    std::vector<uint8_t> seed(buf.begin(), buf.begin() + z);
    if (!AddFileRec(s, a, seed, true, 0, valid, content, 0)) return -1;
    if (handed > z && mftruns_reserve(ahead, size_t(handed - z)))
      ahead.assign(buf.begin() + z, buf.begin() + handed);
  }
  a.content = content;
  const int32_t records = int32_t(std::min<int64_t>(int64_t(s.mftruns.count()), INT32_MAX));
  auto reading = [&] {
    if (s.progress && a.f.len >= 2) {
      FmtArgs fa;
      fa.l(records).l(a.f.len);
      progress(s, kStrReadingFragment, fa, -1);
    }
  };

  // A long fragment's bytes are brought into the page cache ahead of the walk, each block read
  // forwards: reads that go backwards get no read-ahead from the system, and the records of one
  // block are checked while the next is read. What is asked for grows with what the walk has
  // passed, so a fragment that ends soon costs at most twice what it confirmed or kAskBelow.
  devprefetcher pf(s.dev);
  const int64_t upstart = p + handed;  // the forward walk's first byte not handed over
  int64_t upasked = upstart;           // the end of what was asked for above the hit

  // Backwards. The first chunk is small, as most hits end soon; each chunk read without error
  // doubles the next, up to the buffer, so that a long fragment is read in large requests; an
  // error makes it small again.
  if (a.f.file != 0) {
    int64_t q = p;
    int32_t k = 0, g = 0;
    int64_t chunk = std::min(Q, kChunk);
    int64_t asked = INT64_MAX;  // the lowest byte asked for below the hit
    int32_t upcursor = -1;
    const int64_t upend = pf.active() ? mftruns_loofsabove(list, z, upcursor, p, D) : upstart;
    bool stop = false;
    while (!stop) {
      int64_t c = chunk;
      if (a.f.file >= 1) c = std::min<int64_t>(c, a.f.file);
      if (q < z) break;
      if (q < c * z) c = q / z;
      if (c <= 0) break;
      if (q - (c - 1) * z <= lower) {
        if (lower <= L) break;
        cursor = -1;
        lower = std::max(L, mftruns_hiofsbelow(list, z, cursor, q));
        if (lower >= q) break;
        if (q - (c - 1) * z <= lower) c = (q - lower + z - 1) / z;
      }
      const int64_t from = q - c * z;
      if (chunk == Q && pf.active()) {
        // Never below record 0 (where the MFT numbers put it), the device start or the fragment
        // below; never more below the walk than twice what it has passed or kAskBelow, so that
        // both readers have a block from the start. Blocks double.
        int64_t floor = std::max<int64_t>(lower, 0);
        if (a.f.file >= 1) floor = std::max(floor, sat_add64(q, -sat_mul64(a.f.file, z)));
        const int64_t passed = std::max(c * z, p - q);
        const int64_t ahead = std::max(kAskBelow, sat_mul64(2, passed));
        const int64_t limit = std::max(floor, sat_add64(q, -ahead));
        if (asked == INT64_MAX) asked = q;
        while (asked > floor) {
          const int64_t lo = std::max(floor, asked - std::max(c * z, p - asked));
          if (lo < limit || !pf.ask(lo, asked - lo)) break;
          asked = lo;
        }
        // Once everything below is asked for, the bytes above the hit that the forward walk
        // reads next, up to the fragment above or the device end, as many as the walk passed.
        if (asked <= floor) {
          const int64_t up = std::min(upend, sat_add64(upstart, passed));
          if (up > upasked && (up - upasked >= kAskUp || up == upend) &&
              pf.ask(upasked, up - upasked))
            upasked = up;
        }
        pf.wait(from, c * z);
      }
      const int64_t good = readbytes(s, buf.data(), c * z, from, kReadChunkBack);
      // Sector by sector backwards from the end of the chunk down to what the front read gave.
      for (int64_t at = c * z - ss; at >= std::max<int64_t>(good, 0); at -= ss) {
        if (readbytes(s, buf.data() + at, ss, from + at, kReadRecord) != ss) {
          std::fill(buf.begin() + std::max<int64_t>(good, 0), buf.begin() + at, 0);
          break;
        }
      }
      for (int64_t r = c - 1; r >= 0 && !stop; r--) {
        q -= z;
        k--;
        std::span<uint8_t> rec(buf.data() + r * z, z);
        reading();
        const bool ok = ntfstool_mftrec_check_fixup(ss, rec, z);
        bool added = false;
        valid = ok;
        if (ok) added = AddFileRec(s, a, rec, false, k, valid, content, g);
        if (added) {
          a.content |= content;
          g = 0;
          if (q < z) stop = true;
        } else if (ok && valid) {
          stop = true;
        } else {
          g++;
          if (g > kBadRunLimit || q < z) stop = true;
        }
        if (a.f.file == 0) stop = true;
      }
      chunk = good >= c * z ? std::min<int64_t>(chunk * 2, Q) : std::min(Q, kChunk);
    }
    pf.drop(q);  // what was asked for below where the walk stopped
  }

  // Forwards.
  {
    int64_t q = p + z;
    int32_t k = 1, g = 0;
    cursor = -1;
    int64_t upper = mftruns_loofsabove(list, z, cursor, p, D);
    size_t aheadat = 0;
    bool stop = false;
    while (!stop) {
      std::span<uint8_t> chunk;
      int64_t c;
      if (aheadat + z <= ahead.size()) {
        c = int64_t((ahead.size() - aheadat) / z);
      } else {
        c = Q;
        if (a.f.len < 2) c = std::min<int64_t>(c, kChunk);
      }
      if (q + z > D) break;
      if (q + c * z > D) c = (D - q) / z;
      if (c <= 0) break;
      if (q + (c - 1) * z >= upper) {
        cursor = -1;
        upper = mftruns_loofsabove(list, z, cursor, q, D);
        if (upper <= q) break;
        if (q + (c - 1) * z >= upper) c = (upper - q + z - 1) / z;
      }
      if (aheadat + z <= ahead.size()) {
        chunk = std::span<uint8_t>(ahead.data() + aheadat, size_t(c * z));
        aheadat += size_t(c * z);
      } else {
        aheadat = ahead.size();
        pf.wait(q, c * z);
        int64_t got = readbytes(s, buf.data(), c * z, q, kReadChunkFwd);
        if (got < z) {
          // Not even one record read whole: take the one at q as the device fills it.
          readbytes(s, buf.data(), z, q, kReadRecord);
          got = z;
        }
        c = got / z;
        chunk = std::span<uint8_t>(buf.data(), size_t(c * z));
      }
      for (int64_t r = 0; r < c && !stop; r++) {
        std::span<uint8_t> rec = chunk.subspan(size_t(r * z), z);
        reading();
        const bool ok = ntfstool_mftrec_check_fixup(ss, rec, z);
        bool added = false;
        valid = ok;
        if (ok) added = AddFileRec(s, a, rec, true, k, valid, content, g);
        if (added) {
          a.content |= content;
          g = 0;
        } else if (ok && valid) {
          stop = true;
        } else {
          g++;
          if (g > kBadRunLimit) stop = true;
        }
        q += z;
        k++;
      }
    }
    // Trailing failures are not part of the fragment.
  }

  // Decide.
  mftsecfrag& f = a.f;
  if (!a.content && a.samples.empty()) return -1;
  for (mftgap& gp : a.gaps) gp.first += a.before;
  const bool keep = !a.samples.empty() || a.mft0ext || f.len - f.badcount > ntfsrestrunlen ||
                    f.file == 0 || f.file == 1;
  if (!keep) {
    int32_t from = 0;
    for (const mftgap& gp : a.gaps) {
      if (gp.first > from)
        ntfs_insertMftShortRun(list, gp.first - from, z, f.ofs + int64_t(z) * from);
      from = gp.first + gp.count;
    }
    if (f.len > from) ntfs_insertMftShortRun(list, f.len - from, z, f.ofs + int64_t(z) * from);
    return -1;
  }
  f.gaps = std::move(a.gaps);
  if (!a.samples.empty()) {
    f.recs.reserve(a.samples.size());
    f.indxclus.reserve(a.samples.size());
    for (const assembly::sample& smp : a.samples) {
      const int64_t no = int64_t(f.file) + a.before + smp.rel;
      if (f.file == -1 || no < 0 || no > INT32_MAX) continue;
      f.recs.push_back(uint32_t(no) | (smp.notinuse ? 0x80000000u : 0));
      f.indxclus.push_back(smp.clus);
    }
  }
  if (!s.mode4) ntfs_newfragment_evidence(s, f, 0, 0);
  f.recs.shrink_to_fit();
  f.indxclus.shrink_to_fit();
  f.processed = f.file >= 2;
  f.selected = f.mismatch = 0;
  if (list.count() >= ntfsmaxprocmftruns || (f.recs.empty() && (f.file == -1 || f.file >= 2))) {
    f.starts.reset();
  } else if (s.mode1 && f.starts) {
    altvaluesarr t = allocaltvaluesarr(kStartsKept);
    const size_t keep32 = std::min<size_t>(f.starts->entries.size(), kStartsKept);
    t.entries.assign(f.starts->entries.begin(), f.starts->entries.begin() + ptrdiff_t(keep32));
    f.starts = std::move(t);
  }
  const int32_t i = _InsertMftSecRun(s, std::move(f));
  if (i >= 0) {
    if (s.focus == -1) s.focuschanged = 1;
    isnew = true;
  }
  return i;
}

bool LoadFileRecSectors(ntfs_scan_info& s, int32_t m, uint32_t z, int64_t n, int64_t p, int64_t L,
                        int64_t R, int32_t runno, int32_t& index) {
  bool result = false;
  index = -1;
  const int64_t D = ntfs_devbytes(s);
  if (z == 0 || z > s.recbuf.size() || p < 0 || R < 0 || sat_add64(p, z) > D) return false;
  if (sat_add64(p, R) > D) R = D - p;
  bool have = R == 0 && z <= n;
  if (!have) {
    logerror err = 0;
    have = _ntfs_read_mftsec_record(-1, s.dev, std::span<uint8_t>(s.recbuf.data(), z), p, 0, err,
                                    s.owner, nullptr) &&
           err == 0;
    n = z;
  }
  int64_t t = kProbeStep;
  const int64_t k = R / z;
  if (k < 2048) t = std::max<int64_t>(R / (8 * int64_t(z)), 1);
  if (k > 8192) t = std::max<int64_t>(R / (32 * int64_t(z)), 1);
  int32_t i = -1;
  bool isnew = false;
  if (have) {
    i = LoadMftRun(s, m, isnew, L, p, n);
    index = i;
  }
  if (R == 0) return i != -1 && isnew;
  int64_t lo = p - t * z, hi = p + t * z;
  if (i != -1) {
    result = isnew;
    lo = std::min(lo, s.mftruns.runs[size_t(i)].ofs);
    hi = std::max(hi, s.mftruns.runs[size_t(i)].end());
  }
  hi = p + int64_t(z) * ((hi - p) / z);
  lo = p - int64_t(z) * ((p - lo) / z);
  const uint32_t ss = ntfs_secsize(s);
  while (lo > L && lo >= 0) {
    if (!readrecord(s, s.recbuf.data(), z, lo, 0) ||
        !ntfstool_mftrec_check_fixup(ss, std::span<uint8_t>(s.recbuf.data(), z), z))
      break;
    i = LoadMftRun(s, -1, isnew, L, lo, z);
    if (i == -1) break;
    if (isnew) result = true;
    const int64_t ofs = s.mftruns.runs[size_t(i)].ofs;
    if (ofs > lo) break;
    lo = ofs;
    if (lo < z) break;
    lo -= z;
  }
  if (sat_add64(hi, z) > D) return result;
  while (sat_add64(hi, z) <= D) {
    const bool ok = readrecord(s, s.recbuf.data(), z, hi, kReadRecord) &&
                    ntfstool_mftrec_check_fixup(ss, std::span<uint8_t>(s.recbuf.data(), z), z);
    i = ok ? LoadMftRun(s, -1, isnew, L, hi, z) : -1;
    if (i == -1) {
      if (hi >= sat_add64(p, R)) return result;
      FmtArgs fa;
      fa.l(runno).I(sat_add64(p, R) - hi);
      progress(s, kStrFragmentNotFound, fa, -1);
      hi = sat_add64(hi, t * z);
      continue;
    }
    if (isnew) result = true;
    const int64_t e = s.mftruns.runs[size_t(i)].end();
    hi = e > hi ? p + int64_t(z) * ((e - p + z - 1) / z) : hi + z;
  }
  return result;
}

// ---- The $MFT's own runs ----

int64_t ntfs_mftrec_indx_cluster(std::span<const uint8_t> rec, uint32_t recsize, bool index,
                                 uint16_t& seq) {
  seq = rec.size() >= kFileSeqNo + 2 ? refseq(rec) : 0;
  const mftattr a = ntfs_mftrec_indx_data(rec, recsize, index);
  if (!a) return -1;
  std::span<const uint8_t> pairs = a.runs();
  if (pairs.empty()) return -1;
  int64_t len = 0, lcn = 0;
  uint8_t sparse = 0;
  if (ntfs_decompress_run(pairs, len, lcn, sparse) != 0 || sparse) return -1;
  return lcn;
}

int64_t _ntfs_mftsec_indx_cluster(ntfs_scan_info& s, uint32_t z, uint16_t& seq, bool index,
                                  int64_t pos) {
  seq = 0;
  if (z == 0 || z > kNtfsMaxRecord) return -1;
  std::vector<uint8_t> rec(z);
  logerror err = 0;
  if (!_ntfs_read_mftsec_record(-1, s.dev, rec, pos, 0, err, s.owner, nullptr) || err) return -1;
  return ntfs_mftrec_indx_cluster(rec, z, index, seq);
}

bool OnMftStartRunLoaded(ntfs_scan_info& s, int32_t fi, const Gblk* g) {
  bool result = false;
  mftsecruns& list = s.mftruns;
  // A group block's reliable starts, taken before the loads add fragments.
  std::vector<int64_t> gstarts;
  if (fi < 0) {
    if (!g || g->starts.empty() || g->firstblock >= uint32_t(INT32_MAX)) return false;
    fi = int32_t(g->firstblock);
  }
  if (g)
    for (const blkstart& b : g->starts) {
      if (!(b.flags & kBsReliable)) break;
      gstarts.push_back(b.position);
    }
  if (fi < 0 || fi >= list.count()) return false;
  {
    const mftsecfrag& F = list.runs[size_t(fi)];
    if (F.processed || F.file != 0 || F.CLUS == 0 || F.FILE == 0 || F.FILE > s.recbuf.size())
      return false;
  }
  for (int32_t k = 0;; k++) {
    mftsecfrag& F = list.runs[size_t(fi)];
    int64_t V;
    if (g) {
      if (size_t(k) >= gstarts.size()) break;
      V = gstarts[size_t(k)];
    } else {
      if (s.mode4 || !ArrIndxIsPossValue(F.startsp(), k)) break;
      V = GetArrCorrValue(F.startsp(), k);
      if (V == -1) break;
    }
    F.processed = 1;
    const uint32_t z = F.FILE, c = F.CLUS;
    std::vector<uint8_t> rec(z);
    logerror err = 0;
    if (!_ntfs_read_mftsec_record(-1, s.dev, rec, F.ofs, 0, err, s.owner, nullptr) || err) return result;
    const mftattr a = ntfs_mftrec_indx_data(rec, z, false);
    if (!a) return result;
    const int64_t lastvcn = a.lastvcn();
    std::span<const uint8_t> all = a.runs();
    std::vector<uint8_t> pairs(all.begin(), all.begin() + ptrdiff_t(std::min(all.size(), kMaxPairs)));
    std::span<const uint8_t> cur(pairs);
    int64_t v = a.startvcn(), lcn = 0;
    for (int32_t runno = 0;; runno++) {
      if ((lastvcn != 0 && v > lastvcn) || v < 0 || v > UINT32_MAX) break;
      int64_t l = 0;
      uint8_t sparse = 0;
      if (ntfs_decompress_run(cur, l, lcn, sparse) != 0 || l <= 0) break;
      if (!sparse) {
        const __int128 vc = __int128(v) * c;
        int64_t r = int64_t(vc / z), len = l;
        __int128 P = __int128(V) + __int128(lcn) * c;
        const int64_t rem = int64_t(vc % z);
        if (rem != 0) {
          P += z - rem;
          r++;
          len--;
        }
        const __int128 range = __int128(len) * c;
        int32_t idx;
        if (P >= 0 && P <= INT64_MAX && range > 0 && range <= INT64_MAX && r <= INT32_MAX &&
            LoadFileRecSectors(s, int32_t(r), z, 0, int64_t(P), 0, int64_t(range), runno, idx))
          result = true;
      }
      if (__builtin_add_overflow(v, l, &v)) break;
    }
  }
  return result;
}

void CheckNotProcessedMFTRuns(ntfs_scan_info& s) {
  for (int32_t i = 0; i < s.mftruns.count(); i++)
    if (!s.mftruns.runs[size_t(i)].processed) OnMftStartRunLoaded(s, i);
}

void _CheckMFTSector(ntfs_scan_info& s, uint32_t z, bool aftermft, int64_t pos) {
  if (mftrun_indx(s.mftruns, z, pos) >= 0) return;
  int32_t idx;
  LoadFileRecSectors(s, 0, z, 0, pos, 0, int64_t(aftermft ? 32 : 8) * z, 0, idx);
  if (!s.mode1) CheckNotProcessedMFTRuns(s);
}

// ---- Hits ----

bool ntfs_onrecfound(ntfs_scan_info& s, const uint8_t* b, int64_t n, int64_t p, int64_t B) {
  if (!b || n < 32 || s.recbuf.size() < 32) return false;
  uint32_t magic = bytes::le32(std::span<const uint8_t>(b, 4), 0);
  if (magic == kNtfsMagicBAAD) magic = kNtfsMagicFILE;
  if (magic != kNtfsMagicFILE && magic != kNtfsMagicINDX) return false;
  uint8_t head[64] = {};
  std::memcpy(head, b, size_t(std::min<int64_t>(n, sizeof head)));
  bytes::putle32(std::span<uint8_t>(head), 0, magic);
  const uint32_t z = ntfs_recsize(std::span<const uint8_t>(head, size_t(std::min<int64_t>(n, sizeof head))), magic);
  if (z == 0 || z > s.recbuf.size()) return false;
  const uint32_t ss = ntfs_secsize(s);
  if (magic == kNtfsMagicINDX) {
    const uint64_t vcn = bytes::le64(std::span<const uint8_t>(head), kIndxVcn);
    if (s.lastindxsize == z && vcn != 0 && p > s.lastindxpos && p - s.lastindxpos <= UINT32_MAX &&
        (p - s.lastindxpos) % z == 0)
      return false;
  } else if (s.curfrag >= 0 && s.curfrag < s.mftruns.count()) {
    const mftsecfrag& F = s.mftruns.runs[size_t(s.curfrag)];
    if (F.ofs <= p && F.FILE == z && p < F.end() && uint32_t(uint64_t(p - F.ofs)) % z == 0)
      return false;
  }
  uint8_t* rec = s.recbuf.data();
  if (n >= z) {
    std::memcpy(rec, b, z);
  } else {
    std::memcpy(rec, b, size_t(n));
    readbytes(s, rec + n, z - n, p + n, kReadRecord);
    n = z;
  }
  bytes::putle32(std::span<uint8_t>(rec, z), 0, magic);
  bool nothingnew = true;
  if (magic == kNtfsMagicINDX) {
    if (!_ntfs_fixup_record_ex(std::span<uint8_t>(rec, z), kNtfsMagicINDX, z)) return false;
    s.lastindxsize = z;
    s.lastindxpos = p;
    IndxRecFound(s, std::span<uint8_t>(rec, z), nothingnew, s.increment, p);
  } else {
    if (!ntfstool_mftrec_check_fixup(ss, std::span<uint8_t>(rec, z), z)) return false;
    const int64_t L = p >= sat_add64(sat_mul64(B, ss), int64_t(kDeepHit) * z) ? p : 0;
    int64_t avail = z;
    if (z < n) {
      const int64_t more = std::min<int64_t>(n - z, int64_t(s.recbuf.size()) - z);
      std::memcpy(rec + z, b + z, size_t(more));
      avail = z + more;
    }
    int32_t index = -1;
    if (LoadFileRecSectors(s, -1, z, avail, p, L, 0, 0, index)) {
      nothingnew = false;
      if (!s.mode1) CheckNotProcessedMFTRuns(s);
    }
    if (index != -1) s.curfrag = index;
  }
  if (!nothingnew) {
    if (!s.linearscan && !s.mode4) _CheckBootSectors(s, true);
    ntfs_updatestatus_sync(s, true);
  }
  return true;
}

}  // namespace vorn
