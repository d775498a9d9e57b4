// Volume-start evidence of the NTFS search: start values from a fragment's $MFT and $MFTMirr
// records, from directories whose index blocks are found where their record says, from INDX
// records found by the scan, and from boot sectors at the start values, partition entries and
// partition ends. Confirmed values are tested against every fragment once.
#include <algorithm>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsrec.h"
#include "partitions/diskinfo.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan_pool.h"

namespace vorn {

namespace {

constexpr uint32_t kReadRecord = 0x6044;
constexpr int32_t kSourceBoot = 7;
// Record counts that _CheckBootSectors adds past the $MFT and $MFTMirr positions when it works out
// how far a boot sector's volume reaches.
constexpr int32_t kMftProbe = 32, kMirrProbe = 4;

// Succeeds only when the whole sector was read. The buffer is sized before the range test, so even
// a refused position leaves sec one sector long and zeroed.
bool readsector(ntfs_scan_info& s, std::vector<uint8_t>& sec, int64_t pos, uint32_t flags) {
  const uint32_t ss = ntfs_secsize(s);
  sec.assign(ss, 0);
  if (!s.dev || pos < 0 || sat_add64(pos, ss) > ntfs_devbytes(s)) return false;
  uint64_t done = 0;
  const devio_status st = devscan_readdevi(s.dev, sec.data(), ss, pos, &done, flags, s.owner);
  return st == 0 && done == ss;
}

void report(ntfs_scan_info& s, int32_t j) {
  if (s.onmftrunchanged) s.onmftrunchanged(s, j);
}

void progress(ntfs_scan_info& s, uint16_t text, const FmtArgs& a, int32_t percent) {
  if (s.progress) PopStatusStr(s.progress, TextArg::id(text), &a, percent);
}

// The directory sample of MFT number x in F (in use, else deleted); -1 none.
int32_t findsample(const mftsecfrag& F, uint32_t x, bool& deleted) {
  // Two passes make an in-use entry win over a deleted one wherever they lie: for x = 5 and recs
  // {0x80000005, 5} the result is index 1 with deleted false.
  deleted = false;
  for (size_t i = 0; i < F.recs.size(); i++)
    if (F.recs[i] == x) return int32_t(i);
  for (size_t i = 0; i < F.recs.size(); i++)
    if (F.recs[i] == (x | 0x80000000u)) {
      deleted = true;
      return int32_t(i);
    }
  return -1;
}

}  // namespace

bool diskofsinscanrange(const ntfs_scan_info& s, int64_t pos) {
  return s.firstbyte <= pos && pos < s.endbyte;
}

// Overlap test on half-open ranges: an extent that ends exactly at firstbyte, or begins exactly at
// endbyte, is outside.
bool diskextentinscanrange(const ntfs_scan_info& s, int64_t pos, int64_t length) {
  return sat_add64(pos, length) > s.firstbyte && pos < s.endbyte;
}

// Neither output is ever zero. Callers divide by the cluster size, so the 4096 fallback has to
// stay.
void ntfs_bootsizes(std::span<const uint8_t> boot, uint32_t& clus, uint32_t& z) {
  clus = uint32_t(bytes::le16(boot, kBootBytesPerSector)) * bytes::u8(boot, kBootSecPerCluster);
  if (clus == 0) clus = 4096;
  const uint8_t byte = bytes::u8(boot, kBootClusPerRecord);
  const uint32_t field = bytes::le32(boot, kBootClusPerRecord);
  uint64_t r = 1024;
  // A byte with the high bit set is a negative power of two: 0xF6 is 246, the shift is 256 - 246 =
  // 10 and the record has 1024 bytes. Otherwise the field counts clusters.
  if (byte & 0x80) {
    const uint32_t shift = 256 - byte;
    r = shift < 32 ? uint64_t(1) << shift : 0;
  } else if (field >= 1 && field <= 256) {
    r = uint64_t(field) * clus;
  }
  // Anything but a power of two from 512 to 65536 falls back to 1024, including the 0 left by a
  // shift of 32 or more.
  z = r >= 512 && r <= 65536 && (r & (r - 1)) == 0 ? uint32_t(r) : 1024;
}

// ---- Offering and testing start values ----

void _addstartsectorvalue(ntfs_scan_info& s, int32_t source, int64_t V, int64_t d, int32_t w) {
  // A value collects weight here until its stored frequency reaches 2. Then it is tested once
  // against the detailed fragments that already list it, and marked tested. A weight of 1
  // therefore only parks a new value in the table.
  if (!s.volstarts) return;
  altvaluesarr& vs = *s.volstarts;
  int32_t i;
  int32_t f = GetValueFreq(&vs, i, V);
  // A tested value is not tested again. Its frequency is only raised to w when w is higher, by the
  // difference, so repeated offers do not add up.
  if (i != -1 && vs.entries[size_t(i)].tested) {
    if (w > f) AddValue(&vs, source, w - f, V, d, true);
    return;
  }
  i = AddValue(&vs, source, w, V, d, false);
  if (i == -1) return;
  // The stored frequency decides, not w, because earlier offers of the same value may already have
  // added to it.
  f = vs.entries[size_t(i)].freq;
  if (f < 2) return;
  if (!s.mode4) {
    const int32_t n = std::min(s.mftruns.detailcount, s.mftruns.count());
    for (int32_t j = 0; j < n; j++) {
      mftsecfrag& F = s.mftruns.runs[size_t(j)];
      if (!F.starts) continue;
      int32_t k;
      const int32_t g = GetValueFreq(&*F.starts, k, V);
      if (g == 0 || F.starts->entries[size_t(k)].tested) continue;
      // The fragment's single vote is the very evidence being offered now, so it does not confirm
      // anything independently.
      if (g == 1 && F.starts->entries[size_t(k)].source == source && F.starts->entries[size_t(k)].data == d)
        continue;
      const int32_t t = fasttestsecrun_startsector(s, F, j, s.volstartstotnum, V);
      SetValueTested(&*F.starts, k, t, V, true);
      // Only the gain over the votes already held goes to passed: with g = 1 and t = 3 it grows by
      // 2, and w becomes at least 3.
      if (t > g && t >= 2) {
        F.passed = sat_add32(F.passed, t - g);
        report(s, j);
        w = std::max(w, t);
      }
    }
  }
  // The report callback may have run since i was set, so the entry is found again by value.
  GetValueFreq(&vs, i, V);
  if (i != -1) SetValueTested(&vs, i, w, V, true);
  s.volstartstotnum = sat_add32(s.volstartstotnum, 1);
}

// On success the record is in s.recbuf with its fixups undone, so every call overwrites what a
// caller still holds there. A failed fixup returns false with size already set; test the result,
// not size.
bool ntfs_read_indxsec_record(ntfs_scan_info& s, uint32_t& size, int64_t P) {
  size = 0;
  const uint32_t ss = ntfs_secsize(s);
  const int64_t D = ntfs_devbytes(s);
  if (P < 0 || P >= D || s.recbuf.size() < ss) return false;
  uint64_t done = 0;
  if (devscan_readdevi(s.dev, s.recbuf.data(), ss, P, &done, kReadRecord, s.owner) != 0 ||
      done != ss)
    return false;
  std::span<uint8_t> rec(s.recbuf);
  if (bytes::le32(rec, 0) != kNtfsMagicINDX) return false;
  // The size comes from the header in the first sector alone. It must fit both the buffer and the
  // device before the rest is read.
  const uint32_t z = ntfs_recsize(rec.first(ss), kNtfsMagicINDX);
  if (z == 0 || z > s.recbuf.size() || sat_add64(P, z) > D) return false;
  // Only the remainder is read: for a 4096-byte record on 512-byte sectors, 3584 bytes from P +
  // 512. With 4096-byte sectors the first read already held it all.
  if (z > ss) {
    done = 0;
    if (devscan_readdevi(s.dev, s.recbuf.data() + ss, z - ss, P + ss, &done, kReadRecord,
                         s.owner) != 0 ||
        done != z - ss)
      return false;
  }
  size = z;
  return _ntfs_fixup_record_ex(rec.first(z), kNtfsMagicINDX, z);
}

// The entries of a directory index block are file names that all carry the same parent reference,
// so the first entry tells which directory owns the block. A result of -1 with error false means a
// node without names; with error true, a malformed one.
int32_t ntfs_indexrec_mft_number(std::span<const uint8_t> R, uint32_t z, uint16_t& q, bool& error) {
  q = 0;
  error = false;
  if (z > R.size() || z < kIndxNode + kNodeHeaderSize) {
    error = true;
    return -1;
  }
  // The first-entry offset counts from the node header, not from the start of the record.
  const uint32_t entriesofs = bytes::le32(R, kIndxNode + kNodeFirstEntry);
  const uint64_t at = uint64_t(kIndxNode) + entriesofs;
  // Room for the entry header and the 66 fixed bytes of a file name is demanded before the flags
  // are looked at, so this also applies to a closing entry.
  if (uint16_t(z - 82) < at || at + kEntryKey + 66 > z) {
    error = true;
    return -1;
  }
  const std::span<const uint8_t> e = R.subspan(size_t(at), z - size_t(at));
  if (bytes::le16(e, kEntryFlags) & kEntryLast) return -1;
  const uint32_t parent = bytes::le32(e, kEntryKey + kFnParent);
  if (int32_t(parent) < 0) {
    error = true;
    return -1;
  }
  const uint8_t namelen = bytes::u8(e, kEntryKey + kFnNameLength);
  const uint16_t elen = bytes::le16(e, kEntryLength);
  // The 82 bytes are the 16-byte entry header plus the 66 fixed name bytes; characters take two
  // bytes each. A 5-character name needs an entry of at least 92 bytes.
  if (namelen == 0 || elen < 2u * namelen + 82 || elen > e.size()) {
    error = true;
    return -1;
  }
  // The sequence number fills the top 16 bits of the 8-byte parent reference.
  q = bytes::le16(e, kEntryKey + 6);
  return int32_t(parent);
}

// Returns how many sampled directories have an index block where start V predicts it. A fragment
// with more than half its samples passed is not tested again and gives 0: with 10 samples, from
// passed = 6 on.
int32_t fasttestsecrun_startsector(ntfs_scan_info& s, mftsecfrag& F, int32_t j, int32_t vn, int64_t V) {
  const int32_t count = int32_t(std::min(F.recs.size(), F.indxclus.size()));
  if (F.recs.empty() || F.passed > int32_t(F.indxclus.size()) / 2 || F.CLUS == 0 || F.file == -1)
    return 0;
  int32_t m = 0;
  for (int32_t i = 0; i < count; i++) {
    FmtArgs a;
    a.l(j).l(vn).l(int32_t(int64_t(i + 1) * 100 / count));
    progress(s, kStrCheckingStart, a, -1);
    const int32_t x = int32_t(F.recs[size_t(i)] & 0x7FFFFFFFu);
    const uint16_t q = F.indxclus[size_t(i)].seq;
    const int64_t c = F.indxclus[size_t(i)].lcn;
    // With cluster 100, 4096-byte clusters and V = 1048576 the block is expected at 409600 +
    // 1048576 = 1458176.
    const int64_t P = sat_add64(sat_mul64(c, F.CLUS), V);
    int32_t place;
    // Records already collected are consulted first, which saves a device read. The second search
    // goes by position alone, as for records stored without a directory number.
    if (_search_rec_index(s, x, q, P, place) >= 0 || _search_rec_index_ofs(s, place, P) >= 0) {
      m++;
      continue;
    }
    uint32_t z;
    if (P >= s.maxvolsize || s.mode2 || !ntfs_read_indxsec_record(s, z, P)) continue;
    std::span<const uint8_t> R(s.recbuf.data(), z);
    // The sample's cluster is that of the directory's first index block, so a block with another
    // VCN is no match.
    if (bytes::le64(R, kIndxVcn) != 0) continue;
    uint16_t q2;
    bool err;
    const int32_t x2 = ntfs_indexrec_mft_number(R, z, q2, err);
    if (err) continue;
    // The search also sets place, the insertion point used on the next line, so nothing may change
    // the list between the two.
    const bool known = x2 == -1 ? _search_rec_index_ofs(s, place, P) >= 0
                                : _search_rec_index(s, x2, q2, P, place) >= 0;
    if (!known && ins_INDXrecord(s, place, x2, q2, P)) s.indxtimes = sat_add32(s.indxtimes, 1);
    // A block of another directory is remembered but does not count. A nameless block cannot
    // contradict the sample, so it does.
    if (x2 == -1 || (x2 == x && q2 == q)) m++;
  }
  return m;
}

// Turns fasttestsecrun_startsector's sum around: a known block at 1458176 for cluster 100 of 4096
// bytes votes for start 1048576. Each block votes with weight 1, so a start shared by several
// directories gains frequency. Deleted samples have bit 31 set and are refused by the range test.
bool _AddFileRecord_WithIndx(ntfs_scan_info& s, uint32_t x, uint16_t q, altvaluesarr& T,
                             const mftsecfrag& F, int64_t c) {
  if (F.CLUS == 0 || x > uint32_t(INT32_MAX)) return false;
  int32_t place;
  // Searching with position 0 gives the front of the group for this number and sequence. The loop
  // needs such records to lie together, as it stops at the first foreign one.
  _search_rec_index(s, int32_t(x), q, 0, place);
  bool added = false;
  for (size_t i = size_t(std::max(place, 0)); i < s.indxrecs.size(); i++) {
    const ntindxrec& r = s.indxrecs[i];
    if (r.mft != int32_t(x) || r.seq != q) {
      if (i == size_t(place) && r.mft == int32_t(x) && r.seq < q) continue;
      break;
    }
    if (AddValue(&T, int32_t(x), 1, sat_add64(r.pos, -sat_mul64(c, F.CLUS)), c, false) >= 0)
      added = true;
  }
  return added;
}

void ntfs_newfragment_evidence(ntfs_scan_info& s, mftsecfrag& F, int32_t, int32_t) {
  // T stays local until the end, so _addstartsectorvalue cannot see these votes through F.starts
  // while they are being offered.
  std::optional<altvaluesarr> T;
  const int32_t nsamples = int32_t(std::min(F.recs.size(), F.indxclus.size()));
  if (nsamples > 0 && F.CLUS) {
    T = allocaltvaluesarr(128);
    for (int32_t k = 0; k < nsamples; k++) {
      FmtArgs a;
      a.l(s.mftruns.count()).l(int32_t(int64_t(k) * 100 / nsamples));
      progress(s, kStrDirectoryChecking, a, -1);
      _AddFileRecord_WithIndx(s, F.recs[size_t(k)], F.indxclus[size_t(k)].seq, *T, F,
                              F.indxclus[size_t(k)].lcn);
    }
  }
  int64_t V0 = -1, V1 = -1;
  int32_t w0 = 0, w1 = 0;
  if ((F.file == 0 || F.file == 1) && F.CLUS) {
    if (!T) T = allocaltvaluesarr(128);
    const int64_t c = F.CLUS;
    // The mirror is short, so a fragment of at most 4 records or within one cluster favours it.
    // With 1024-byte records and 4096-byte clusters, 100 records give w0 = 2 and w1 = 1; 4 records
    // give the reverse. A weight of 2 is enough to have the value tested at once.
    const bool small = F.len <= 4, big = sat_mul64(F.len, F.FILE) > c;
    if (F.file == 0 && F.mftlcn > 0 && sat_mul64(F.mftlcn, c) <= F.ofs) {
      V0 = F.ofs - F.mftlcn * c;
      w0 = small ? 1 : big ? 2 : 1;
      AddValue(&*T, 0, w0, V0, F.mftlcn, false);
    }
    // The mirror's cluster comes from record 1, so the fragment has to contain that record.
    if (int64_t(F.file) + F.len >= 2) {
      // R0 is where record 0 lies or would lie. A fragment starting with record 1 at 9216, with
      // 1024-byte records, gives 8192; mirror cluster 2 of 4096 bytes then puts the volume start
      // at 0.
      const int64_t R0 = F.ofs - int64_t(F.file) * F.FILE;
      if (F.mirrlcn > 0 && sat_mul64(F.mirrlcn, c) <= R0) {
        V1 = R0 - F.mirrlcn * c;
        w1 = small ? 2 : big ? 1 : 2;
        AddValue(&*T, 1, w1, V1, F.mirrlcn, false);
      }
    }
  }
  if (!T) return;
  // r counts the samples not yet explained by a tested start. If 7 of 10 pass for one value, r
  // drops to 3, and a later value with 3 votes is accepted without another test.
  int32_t r = nsamples;
  for (int32_t k = 0; k < T->count(); k++) {
    const altvalue e = T->entries[size_t(k)];
    if (e.tested) continue;
    _addstartsectorvalue(s, e.source, e.value, e.data, e.freq);
    if (e.freq >= r) {
      if (e.freq >= 2) T->entries[size_t(k)].tested = 1;
      continue;
    }
    const int32_t t = s.volstarts ? ValueTested(&*s.volstarts, e.value) : -1;
    if (t < 0) continue;
    int32_t n = fasttestsecrun_startsector(s, F, s.mftruns.count(), k, e.value);
    r = std::max(r - n, 0);
    F.passed = sat_add32(F.passed, n);
    // The location votes are added after passed was updated, since passed counts directory samples
    // only.
    if (e.value == V0) n += w0;
    if (e.value == V1) n += w1;
    if (n >= 1) SetValueTested(&*s.volstarts, t, n, e.value, false);
    // The entry may have moved: find it again by value.
    int32_t at;
    GetValueFreq(&*T, at, e.value);
    // Going back to a lower position revisits entries that changed places; those already tested
    // are skipped at the top of the loop.
    if (at >= 0) k = std::min(k, SetValueTested(&*T, at, n, e.value, true));
  }
  F.starts = std::move(T);
}

// ---- INDX hits ----

int64_t mftfrag_getvolstart(ntfs_scan_info& s, int32_t j, int32_t x, uint16_t q, int64_t p,
                            int64_t& c, bool& deleted, int32_t& sample) {
  // Works out the volume start from fragment j's record of directory x and an index block of it at
  // p. A result of -1 means no usable start. The sample may be -1 although a start is returned,
  // when x lies in the fragment but was not sampled.
  c = -1;
  deleted = false;
  sample = -1;
  mftsecfrag& F = s.mftruns.runs[size_t(j)];
  if (F.recs.empty() || !F.starts || F.CLUS == 0 || F.file == -1 || x < F.file ||
      int64_t(x) >= int64_t(F.file) + F.len)
    return -1;
  sample = findsample(F, uint32_t(x), deleted);
  uint16_t seq = 0;
  if (sample >= 0 && size_t(sample) < F.indxclus.size() && F.indxclus[size_t(sample)].lcn >= 0) {
    seq = F.indxclus[size_t(sample)].seq;
    c = F.indxclus[size_t(sample)].lcn;
  } else {
    // Without a usable sample the file record itself is read: for a fragment from record 64 at
    // 1048576 with 1024-byte records, record 70 lies at 1054720.
    c = _ntfs_mftsec_indx_cluster(s, F.FILE, seq, true,
                                  sat_add64(F.ofs, sat_mul64(int64_t(x) - F.file, F.FILE)));
  }
  // A differing sequence number means the MFT record was reused, so the block belongs to another
  // directory than the record describes now.
  if (c == -1 || seq != q) return -1;
  const int64_t V = sat_add64(p, -sat_mul64(c, F.CLUS));
  return V > s.maxvolsize ? -1 : V;
}

// The first loop only looks whether some fragment already explains the block; the second changes
// votes. The block is stored before either, so later tests find it without reading.
void AddIndxRecord(ntfs_scan_info& s, int32_t x, uint16_t q, bool& nothingnew, int64_t p) {
  nothingnew = true;
  int32_t place;
  if (x == -1 ? _search_rec_index_ofs(s, place, p) >= 0 : _search_rec_index(s, x, q, p, place) >= 0)
    return;
  if (ins_INDXrecord(s, place, x, q, p)) s.indxtimes = sat_add32(s.indxtimes, 1);
  if (s.mode4 || x == -1) return;
  const int32_t n = std::min(s.mftruns.detailcount, s.mftruns.count());
  for (int32_t j = 0; j < n; j++) {
    int64_t c;
    bool deleted;
    int32_t sample;
    const int64_t V = mftfrag_getvolstart(s, j, x, q, p, c, deleted, sample);
    const mftsecfrag& F = s.mftruns.runs[size_t(j)];
    int32_t k;
    // More than three quarters of the samples must have passed: of 10 samples 8 are enough (32 >
    // 30), 7 are not (28).
    if (V != -1 && GetValueFreq(F.startsp(), k, V) >= 2 && sample >= 0 &&
        int64_t(F.passed) * 4 > int64_t(F.recs.size()) * 3)
      return;
  }
  nothingnew = false;
  for (int32_t j = 0; j < n; j++) {
    int64_t c;
    bool deleted;
    int32_t sample;
    const int64_t V = mftfrag_getvolstart(s, j, x, q, p, c, deleted, sample);
    if (V == -1) continue;
    mftsecfrag& F = s.mftruns.runs[size_t(j)];
    int32_t k;
    const int32_t f = GetValueFreq(F.startsp(), k, V);
    if (f > 0 && deleted) continue;
    // A new directory adds one vote, so f = 1 becomes w = 2 and triggers the test. The same
    // directory with the same cluster adds none, nor does any vote once f is 2.
    int32_t w = f + 1;
    if (f >= 2 || (f == 1 && F.starts->entries[size_t(k)].source == x &&
                   F.starts->entries[size_t(k)].data == c))
      w = f;
    _addstartsectorvalue(s, x, V, c, w);
    if (!F.starts) continue;
    // Looked up again because _addstartsectorvalue may have just tested V on this fragment and
    // changed its entry.
    const int32_t g = GetValueFreq(&*F.starts, k, V);
    if (w > g) k = AddValue(&*F.starts, x, w - g, V, c, false);
    const int32_t e = k >= 0 ? F.starts->entries[size_t(k)].freq : 0;
    const int32_t t = s.volstarts ? ValueTested(&*s.volstarts, V) : -1;
    if (t >= 0 && (k == -1 || !F.starts->entries[size_t(k)].tested)) {
      const int32_t m = fasttestsecrun_startsector(s, F, j, t, V);
      if (m > e && m >= 2) F.passed = sat_add32(F.passed, m - e);
      // k is still -1 when AddValue did not take the vote; the value is then offered again only if
      // the test found at least two matches.
      if (k == -1 && m > 1) AddValue(&*F.starts, x, m, V, c, true);
      else if (k != -1) SetValueTested(&*F.starts, k, m, V, true);
    }
    report(s, j);
  }
}

void IndxRecFound(ntfs_scan_info& s, std::span<uint8_t> R, bool& nothingnew, int32_t increment,
                  int64_t p) {
  // Fragments know a directory by its first index block, so a block with a higher VCN is traced
  // back to the one with VCN 0 before it is added. This assumes the blocks lie one after another,
  // and rereading checks it.
  nothingnew = true;
  const uint32_t z = ntfs_recsize(R, kNtfsMagicINDX);
  if (z == 0 || z > R.size() || z > s.recbuf.size()) return;
  const int64_t X = sat_mul64(increment, ntfs_secsize(s));
  const uint64_t m = bytes::le64(R, kIndxVcn);
  int64_t p0 = p;
  std::vector<uint8_t> own(R.begin(), R.begin() + z);  // R may be the record buffer itself
  std::span<uint8_t> rec(own);
  if (m != 0) {
    const int64_t p1 = p - z;
    // Holds when the scan step X is no larger than the record, so the scan passes over the
    // preceding block itself.
    if (p1 < 0 || sat_add64(p1, X) <= p) return;
    uint32_t z1;
    if (!ntfs_read_indxsec_record(s, z1, p1) || z1 != z) return;
    const uint64_t m1 = bytes::le64(std::span<const uint8_t>(s.recbuf.data(), z), kIndxVcn);
    if (m1 == 0) {
      p0 = p1;
    } else {
      // The VCN step between neighbours gives the distance to the first block. With z = 4096, p =
      // 40960, m = 3 and m1 = 2, d is 1 and k is 2, so p0 = 36864 - 8192 = 28672.
      const uint64_t d = m - m1;
      if (m <= m1 || d > UINT32_MAX || m1 % d != 0) return;
      const uint64_t k = m1 / d;
      // Keeps p0 from going below zero.
      if (k > uint64_t(p1) / z) return;
      p0 = p1 - int64_t(k) * z;
      // The first block is a whole scan step or more behind p, so an earlier step already fell
      // into this run.
      if (sat_add64(p0, X) <= p) return;
      uint32_t z0;
      if (!ntfs_read_indxsec_record(s, z0, p0) || z0 != z ||
          bytes::le64(std::span<const uint8_t>(s.recbuf.data(), z), kIndxVcn) != 0)
        return;
    }
    // The last read left the VCN 0 block in recbuf. It replaces the contents of own, which rec
    // still points to, so the directory number is taken from that block.
    std::copy(s.recbuf.begin(), s.recbuf.begin() + z, own.begin());
  }
  uint16_t q;
  bool err;
  const int32_t x = ntfs_indexrec_mft_number(rec, z, q, err);
  if (err || x > s.maxmftnumallow) return;
  AddIndxRecord(s, x, q, nothingnew, p0);
}

// ---- Boot sectors ----

void _CheckBootSectors(ntfs_scan_info& s, bool rangechecked) {
  if (!s.volstarts) return;
  std::vector<uint8_t> sec;
  const uint32_t ss = ntfs_secsize(s);
  for (int32_t i = 0; i < s.volstarts->count() && i < s.volstarts->capacity; i++) {
    altvalue& e = s.volstarts->entries[size_t(i)];
    // This ends the loop instead of skipping, which counts on entries being ordered by falling
    // frequency.
    if (s.mode1 && !s.mode4 && e.freq < 2) break;
    if (e.checked) continue;
    if (e.value < 0) {
      e.checked = 1;
      continue;
    }
    // V is copied because the MFT checks below can shift the table, after which the entry is found
    // only by its value.
    const int64_t V = e.value;
    if (!readsector(s, sec, V, 0) || !isntfsbootsector(sec, ss)) {
      s.volstarts->entries[size_t(i)].checked = 1;
      continue;
    }
    uint32_t k, z;
    ntfs_bootsizes(sec, k, z);
    const int64_t total = int64_t(bytes::le64(sec, kBootTotalSectors) & INT64_MAX);
    const int64_t bps = bytes::le16(sec, kBootBytesPerSector);
    const int64_t mftc = int64_t(bytes::le64(sec, kBootMftCluster) & INT64_MAX);
    const int64_t mirrc = int64_t(bytes::le64(sec, kBootMirrCluster) & INT64_MAX);
    // The reach is the largest of 85 percent of the volume size and the ends of the probed $MFT
    // and $MFTMirr records. At 512 bytes per sector, (8704 + 19) / 20 counts 436 bytes for each.
    const int64_t E = std::max({sat_mul64(total, (17 * bps + 19) / 20),
                                sat_add64(sat_mul64(mftc, k), int64_t(kMftProbe) * z),
                                sat_add64(sat_mul64(mirrc, k), int64_t(kMirrProbe) * z)});
    // Left unchecked on purpose of the range: a later call with another scan range can still take
    // this entry up.
    if (rangechecked && !diskextentinscanrange(s, V, E)) continue;
    s.volstarts->entries[size_t(i)].checked = 1;
    // Bounding the cluster number first keeps its product with k below maxvolsize, so the
    // multiplication cannot overflow.
    const int64_t bound = s.maxvolsize / k;
    const bool mirrok = mirrc >= 0 && mirrc < bound;
    if (mftc >= 0 && mftc < bound) _CheckMFTSector(s, z, true, sat_add64(V, mftc * k));
    if (mirrok) _CheckMFTSector(s, z, false, sat_add64(V, mirrc * k));
    // The table may have changed under the checks: go on from the entry's new place.
    int32_t at;
    GetValueFreq(&*s.volstarts, at, V);
    if (at >= 0 && at < i) i = at;
  }
  if (s.progress) PopStatusClear(s.progress);
}

// NTFS keeps a copy of the boot sector at the end of the volume, which helps when the first one is
// damaged. Its cluster numbers still count from F0. Extents of one sector are refused, as their
// last sector is the first.
void _ntfs_CheckBootSectorCopy(ntfs_scan_info& s, int64_t F0, int64_t L) {
  const uint32_t ss = ntfs_secsize(s);
  const int64_t D = ntfs_devbytes(s);
  if (L <= ss || F0 < 0 || F0 >= D || L > D - F0) return;
  std::vector<uint8_t> sec;
  if (!readsector(s, sec, F0 + L - ss, 0) || !isntfsbootsector(sec, ss)) return;
  uint32_t k, z;
  ntfs_bootsizes(sec, k, z);
  const int64_t mftc = int64_t(bytes::le64(sec, kBootMftCluster) & INT64_MAX);
  const int64_t mirrc = int64_t(bytes::le64(sec, kBootMirrCluster) & INT64_MAX);
  const int64_t bound = s.maxvolsize / k;
  if (mftc < bound) _CheckMFTSector(s, z, true, sat_add64(F0, mftc * k));
  if (mirrc < bound) _CheckMFTSector(s, z, false, sat_add64(F0, mirrc * k));
}

void _CheckPartitionsBootSectors(ntfs_scan_info& s) {
  const disk_info* di = s.dev ? dev_diskinfo(s.dev) : nullptr;
  if (!di) return;
  const std::vector<part_item> parts = di->pinfo.items;  // the checks below may reload nothing
  const int64_t ss = ntfs_secsize(s);
  const int64_t spt = di->pinfo.sectors ? di->pinfo.sectors : s.dev->geometry.sectors;
  // Falls back to 63 sectors when neither the partition data nor the geometry gives a track
  // length; with 512-byte sectors that is 32256 bytes.
  const int64_t track = sat_mul64(spt ? spt : 63, ss);
  // Offers a position only if the table lacks it, so repeated calls do not raise its frequency and
  // make it look confirmed.
  auto offer = [&](int64_t pos) {
    int32_t at;
    if (s.volstarts && pos >= 0 && GetValueFreq(&*s.volstarts, at, pos) == 0 && at == -1)
      _addstartsectorvalue(s, kSourceBoot, pos, 0, 1);
  };
  // For an extended partition or a table the volume is expected one track after the start, behind
  // the table's own track.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    offer(it->kind == kPartExtended || it->kind == kPartTable ? sat_add64(it->start, track)
                                                               : it->start);
  offer(track);
  offer(63 * ss);
  _CheckBootSectors(s, true);
  for (const part_item& e : parts)
    if (diskofsinscanrange(s, e.start) && e.size > 0) _ntfs_CheckBootSectorCopy(s, e.start, e.size);
  ntfs_updatestatus_sync(s, true);
}

// As in the partition pass, known volume starts inside the range enter with weight 1 and only if
// absent, so further evidence is needed before they are tested against fragments.
void ntfs_NewBootSecsOnRangeChange(ntfs_scan_info& s) {
  if (!s.mode8) _CheckPartitionsBootSectors(s);
  if (!s.mode1) {
    for (const volparams& v : s.volumes.vols) {
      int32_t at;
      if (v.start == -1 || !diskofsinscanrange(s, v.start)) continue;
      if (s.volstarts && GetValueFreq(&*s.volstarts, at, v.start) == 0 && at == -1)
        _addstartsectorvalue(s, kSourceBoot, v.start, 0, 1);
    }
  }
  ntfs_updatestatus_sync(s, true);
}

}  // namespace vorn
