// Which fragment holds a candidate's MFT record 0 and how well the $DATA runs stored there agree
// with the fragments found; which fragments only copy records an opened volume's own $MFT
// covers; and the search's two lists of INDX records (by directory, and by position only).
#include <algorithm>

#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsruns.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/ntfsscan.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"

namespace vorn {

namespace {

constexpr size_t kIndxStep = 65536;  // the INDX lists grow by this many entries
constexpr uint32_t kCorrMask = kMftClsNoStarts | kMftClsConfirmed | kMftClsRelated;

bool indxless(const ntindxrec& a, int32_t mft, uint16_t seq, int64_t pos) {
  if (a.mft != mft) return a.mft < mft;
  if (a.seq != seq) return a.seq < seq;
  return a.pos < pos;
}

bool underlimit(size_t n) { return ntfsmaxindxrecs <= 0 || n < size_t(ntfsmaxindxrecs); }

template <class V>
bool roomforone(V& v) {
  if (v.size() < v.capacity()) return true;
  return mftruns_reserve(v, (v.size() / kIndxStep + 1) * kIndxStep);
}

}  // namespace

// ---- INDX record lists ----

bool ins_INDXrecord(ntfs_scan_info& s, int32_t place, int32_t mft, uint16_t seq, int64_t pos) {
  if (place < 0) return false;
  if (mft == -1) {
    if (size_t(place) > s.indxofs.size() || !underlimit(s.indxofs.size()) || !roomforone(s.indxofs))
      return false;
    s.indxofs.insert(s.indxofs.begin() + place, pos);
    return true;
  }
  if (size_t(place) > s.indxrecs.size() || !underlimit(s.indxrecs.size()) ||
      !roomforone(s.indxrecs))
    return false;
  s.indxrecs.insert(s.indxrecs.begin() + place, ntindxrec{pos, mft, seq});
  return true;
}

int32_t _search_rec_index_ofs(const ntfs_scan_info& s, int32_t& place, int64_t pos) {
  const auto at = std::lower_bound(s.indxofs.begin(), s.indxofs.end(), pos);
  place = int32_t(at - s.indxofs.begin());
  return at != s.indxofs.end() && *at == pos ? place : -1;
}

int32_t _search_rec_index(const ntfs_scan_info& s, int32_t mft, uint16_t seq, int64_t pos,
                          int32_t& place) {
  const auto at = std::partition_point(s.indxrecs.begin(), s.indxrecs.end(), [&](const ntindxrec& r) {
    return indxless(r, mft, seq, pos);
  });
  const int32_t i = int32_t(at - s.indxrecs.begin());
  if (at != s.indxrecs.end() && at->mft == mft && at->seq == seq && at->pos == pos) {
    place = i + 1;
    return i;
  }
  place = i;
  return -1;
}

int32_t _diff_records_number(const ntindxrec* e, int32_t count, int32_t& total, int64_t low,
                             int64_t high) {
  total = 0;
  int32_t keys = 0;
  for (int32_t i = 0; i < count;) {
    if (e[i].pos < low || e[i].pos > high) {
      i++;
      continue;
    }
    keys++;
    // The entry met and every entry right after it with the same key.
    int32_t j = i + 1;
    while (j < count && e[j].mft == e[i].mft && e[j].seq == e[i].seq) j++;
    total += j - i;
    i = j;
  }
  return keys;
}

// ---- Record 0's runs against the fragments ----

mftattr ntfs_mftrec_indx_data(std::span<const uint8_t> rec, uint32_t recsize, bool index) {
  ntfs_attrcursor c(rec.first(std::min<size_t>(rec.size(), recsize)), std::min<size_t>(rec.size(), recsize));
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    if (c.error) return mftattr();
    if (!a) break;
    if (!a.nonresident()) continue;
    if (index ? mftattr_of_type_index_allocation(a) : mftattr_of_type_data(a)) return a;
  }
  return mftattr();
}

namespace {

// One run of record 0's $DATA: records [f, e) at device byte d (record f).
struct mftrunrecs {
  int64_t f, e, d;
};

// The records of a run of v.. (n clusters) at cluster L, for parameters P; false when it holds
// no whole record or the arithmetic leaves 64 bits.
bool runrecords(const volparams& P, int64_t v, int64_t n, int64_t L, mftrunrecs& r) {
  const __int128 c = P.CLUS, z = P.FILE;
  const __int128 first = (__int128(v) * c + z - 1) / z, end = (__int128(v) + n) * c / z;
  if (first >= end) return false;
  const __int128 d = __int128(P.start) + __int128(L) * c + first * z - __int128(v) * c;
  if (d < INT64_MIN || d > INT64_MAX || end > INT64_MAX) return false;
  r = {int64_t(first), int64_t(end), int64_t(d)};
  return true;
}

// Records of F that the run maps where F has them.
int64_t shared(const mftsecfrag& F, const mftrunrecs& r, const volparams& P) {
  const int64_t z = P.FILE;
  const __int128 runend = __int128(r.d) + __int128(r.e - r.f) * z;
  if (!(F.ofs < runend && r.d < F.end())) return 0;
  if (__int128(F.ofs) - r.d != (__int128(F.file) - r.f) * z) return 0;
  const int64_t lo = std::max<int64_t>(r.f, F.file), hi = std::min<int64_t>(r.e, int64_t(F.file) + F.len);
  return hi > lo ? hi - lo : 0;
}

}  // namespace

int32_t ntfs_filerec_mftcorrespondence(std::span<const uint8_t> rec, const mftsecruns& list,
                                       bool selectedonly, const volparams& P, int32_t b,
                                       bool& startshere) {
  startshere = false;
  if (P.start == -1 || P.CLUS == 0 || P.FILE == 0) return 0;
  const mftattr a = ntfs_mftrec_indx_data(rec, P.FILE, false);
  if (!a) return 0;
  const int64_t lastvcn = a.lastvcn();
  std::span<const uint8_t> pairs = a.runs();
  if (pairs.empty()) return 0;
  mftrunsview v;
  v.checkmask = kCorrMask;
  int64_t vcn = a.startvcn(), lcn = 0, sum = 0;
  for (int guard = 0; guard < 65536; guard++) {
    if (lastvcn != 0 && vcn > lastvcn) break;
    int64_t len = 0;
    uint8_t sparse = 0;
    if (ntfs_decompress_run(pairs, len, lcn, sparse) != 0 || len <= 0) break;
    mftrunrecs r;
    if (!sparse && runrecords(P, vcn, len, lcn, r)) {
      for (int32_t i = 0; i < list.count(); i++) {
        const mftsecfrag& F = list.runs[size_t(i)];
        if (selectedonly ? !F.selected : !mftrun_used(&P, F, v)) continue;
        if (F.file < 0 || F.FILE != P.FILE || !ntfs_corr_params(F, P, true)) continue;
        sum += shared(F, r, P);
      }
      if (b >= 0 && b < list.count() && vcn == 0 && list.runs[size_t(b)].ofs == r.d)
        startshere = true;
    }
    if (__builtin_add_overflow(vcn, len, &vcn)) break;
  }
  return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

int32_t ntfs_volgetmftsecno(device* dev, const volparams& P, const mftsecruns& list,
                            int32_t& bestcount, int32_t& second, int32_t owner) {
  second = -1;
  bestcount = 0;
  if (P.start == -1 || P.CLUS == 0 || P.FILE == 0 || P.FILE > kMaxRecordBuffer) return -1;
  std::vector<uint8_t> rec;
  if (!mftruns_reserve(rec, P.FILE)) return -1;
  rec.resize(P.FILE);
  mftrunsview v;
  v.checkmask = kCorrMask;
  struct rank {
    int32_t index = -1, k = 0, len = 0;
    bool s = false;
  } best, sec;
  for (int32_t i = 0; i < list.count(); i++) {
    const mftsecfrag& F = list.runs[size_t(i)];
    if (F.file != 0 || F.CLUS != P.CLUS || !mftrun_used(&P, F, v) || !ntfs_corr_params(F, P, true))
      continue;
    logerror err = 0;
    if (!_ntfs_read_mftsec_record(-1, dev, rec, F.ofs, 0, err, owner, nullptr) || err) continue;
    bool s = false;
    const int32_t k = ntfs_filerec_mftcorrespondence(rec, list, false, P, i, s);
    if (k <= 0) continue;
    if ((s && !best.s) || (s == best.s && k > best.k) || (s == best.s && k == best.k && F.len > best.len)) {
      if (best.index != -1) sec = best;
      best = {i, k, F.len, s};
    } else if (k > sec.k) {
      sec = {i, k, F.len, s};
    }
  }
  bestcount = best.k;
  second = sec.index;
  return best.index;
}

// ---- Fragments the volume's own $MFT covers ----

namespace {

// The walk of unselectmftdataruns over a list that it does not change: selected(i) tells whether
// fragment i is considered, deselect(i) takes it out.
template <class Selected, class Deselect>
void unselectwalk(const mftsecruns& list, const tntfs_volume& vol, bool whole, int64_t begin,
                  int64_t end, Selected selected, Deselect deselect) {
  const ntattr* runs = const_cast<tntfs_volume&>(vol).mftdata();
  if (!runs || vol.clustersize == 0 || vol.mftrecsize == 0) return;
  volparams V;
  ntfsvol_to_volparamsex(vol, V);
  const int64_t c = V.CLUS, z = V.FILE;
  const int64_t mftbytes = sat_mul64(int64_t(vol.mftrecords), z);
  if (end <= 0 || end > mftbytes / c) end = mftbytes / c;
  int32_t run = 0;
  if (begin != 0) {
    if (begin >= end || begin < 0) return;
    int64_t lcn, left, offset;
    logerror err = 0;
    run = ntrun_getclusrunex(runs, lcn, begin, left, offset, err);
    if (run < 0) return;
  }
  const int32_t nruns = _ntrun_runsnum(runs);
  // Without an index that matches the list every fragment is looked at.
  const bool hasindex = list.byofs.size() == list.runs.size();
  while (run < nruns) {
    int64_t lcn, v, x;
    logerror err;
    if (!ntrun_getrun(runs, run, lcn, v, x, err)) break;
    run++;
    if (end != 0 && v >= end) break;
    // Merge the runs that follow on the device.
    while (lcn >= 0 && run < nruns) {
      int64_t l2, v2, x2;
      if (!ntrun_getrun(runs, run, l2, v2, x2, err) || l2 < 0 || v2 != v + x || l2 != lcn + x)
        break;
      x += x2;
      run++;
    }
    if (begin > v && begin < v + x) {  // the range starts inside this extent
      lcn += begin - v;
      x -= begin - v;
      v = begin;
    }
    if (end != 0 && v + x > end) x = end - v;  // nor does it reach past the range's end
    if (lcn < 0 || x <= 0) continue;
    int64_t D = ntfs_cluster_to_devofs(vol, lcn);
    if (D < 0) continue;
    // The extent ends where its clusters end, also when its first whole record lies further in.
    const int64_t extentend = sat_add64(D, sat_mul64(x, c));
    int64_t r;
    if (z <= c) {
      r = (c / z) * v;
    } else {
      r = v * c / z;
      const int64_t q = v * c % z;
      if (q != 0) {
        r++;
        D += z - q;
      }
    }
    const int64_t extent = extentend - D;  // bytes from the first whole record on
    const int32_t from = whole || !hasindex ? 0 : mftruns_getloindx(list, D);
    const int32_t n = list.count();
    for (int32_t p = from; p < n; p++) {
      const int32_t i = hasindex ? list.byofs[size_t(p)] : p;
      const mftsecfrag& F = list.runs[size_t(i)];
      if (!whole && hasindex && F.ofs >= extentend) break;
      if (!selected(i) || !ntfs_corr_params(F, V, true)) continue;
      if (whole) {
        if (F.file >= r && sat_mul64(int64_t(F.file) - r + F.len, F.FILE) <= extent) deselect(i);
        continue;
      }
      if (F.ofs < D || sat_add64(F.ofs, sat_mul64(int64_t(F.len) - 1, F.FILE)) >= extentend)
        continue;
      if (F.file < 0) {
        if ((F.ofs - D) % z == 0) deselect(i);
      } else if (F.file >= r && F.ofs - D == (int64_t(F.file) - r) * z) {
        deselect(i);
      }
    }
  }
}

}  // namespace

void unselectmftdataruns(mftsecruns& list, const tntfs_volume& vol, bool whole, int64_t begin,
                         int64_t end, std::vector<uint8_t>* mask) {
  if (mask) {
    unselectmftdataruns(static_cast<const mftsecruns&>(list), vol, whole, begin, end, *mask);
    return;
  }
  unselectwalk(
      list, vol, whole, begin, end, [&](int32_t i) { return list.runs[size_t(i)].selected != 0; },
      [&](int32_t i) { list.runs[size_t(i)].selected = 0; });
}

void unselectmftdataruns(const mftsecruns& list, const tntfs_volume& vol, bool whole,
                         int64_t begin, int64_t end, std::vector<uint8_t>& mask) {
  unselectwalk(
      list, vol, whole, begin, end, [&](int32_t i) { return mftruns_bit(mask, i); },
      [&](int32_t i) {
        if (size_t(i) / 8 < mask.size()) mask[size_t(i) / 8] &= uint8_t(~(1u << (i % 8)));
      });
}

}  // namespace vorn
