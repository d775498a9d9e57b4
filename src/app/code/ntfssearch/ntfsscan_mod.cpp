// The NTFS module of the device scan: the block search, the copy of the scan state into the
// search state, the found-volume export with its result groups, and the window's texts.
#include "ntfssearch/ntfsscan_mod.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/driverex.h"
#include "ntfs/ntfsparams.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "ntfssearch/ntfsscan_task.h"
#include "ntfssearch/ntfslog.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req.h"
#include "scan/devscan_packed.h"
#include "volumes/volpartinfo.h"

namespace vorn {

namespace {

// The signatures as a little-endian load gives them: the bytes F, I, L, E in disk order read as
// 0x454C4946.
constexpr uint32_t kMagicFILE = 0x454C4946, kMagicBAAD = 0x44414142, kMagicINDX = 0x58444E49;

// Appends s at position n and returns the new end, so calls can be chained. The terminator goes
// behind the last character and is itself outside cap: a text cut at cap puts it at buf[cap], so
// buf needs cap + 1 places. Characters are widened byte by byte, which suits the ASCII texts built
// here.
int puttext(char16_t* buf, int cap, int n, const std::string& s) {
  for (char c : s) {
    if (n >= cap) break;
    buf[n++] = char16_t(uint8_t(c));
  }
  if (cap > 0) buf[std::min(n, cap)] = 0;
  return n;
}

// Whole KiB are shortened and the rest printed in bytes: 4096 gives "4K", 512 gives "512". Zero
// stands for an unknown size and gives "?".
std::string sizetext(uint32_t v) {
  if (v == 0) return "?";
  if (v % 1024 == 0) return std::to_string(v / 1024) + "K";
  return std::to_string(v);
}

// Copied rather than read through a cast pointer, since the scan position need not be aligned for
// a 32-bit load.
uint32_t word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The first of the words at o, o + 4, ... (each whole before end) that is a or b; UINT32_MAX
// when none is. Sixteen bytes are compared at a time.
uint32_t firstword16(const uint8_t* buf, uint32_t o, uint32_t end, uint32_t a, uint32_t b) {
  const __m128i va = _mm_set1_epi32(int32_t(a)), vb = _mm_set1_epi32(int32_t(b));
  uint32_t p = o;
  // The test of end comes first because end - 16 is unsigned and would wrap to a huge limit for a
  // shorter buffer.
  for (; end >= 16 && p <= end - 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p));
    const int m = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_or_si128(_mm_cmpeq_epi32(v, va), _mm_cmpeq_epi32(v, vb))));
    // The mask has one bit per word, lowest address first, so the lowest set bit is the earliest
    // hit: mask 0b0100 means the word at p + 8.
    if (m) return p + 4 * uint32_t(__builtin_ctz(unsigned(m)));
  }
  // The last words that do not fill sixteen bytes. The loop goes on from p, so the four-byte grid
  // that began at o is kept.
  for (; p + 4 <= end; p += 4) {
    const uint32_t w = word(buf + p);
    if (w == a || w == b) return p;
  }
  return UINT32_MAX;
}

// Whether one of the eight words at p is a or b (both in every lane).
__attribute__((target("avx2"), always_inline)) inline __m256i either32(const uint8_t* p,
                                                                       __m256i a, __m256i b) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_or_si256(_mm256_cmpeq_epi32(v, a), _mm256_cmpeq_epi32(v, b));
}

// The same, passing over 128 bytes at a time while none of their words is a or b.
__attribute__((target("avx2"))) uint32_t firstword128(const uint8_t* buf, uint32_t o,
                                                      uint32_t end, uint32_t a, uint32_t b) {
  const __m256i va = _mm256_set1_epi32(int32_t(a)), vb = _mm256_set1_epi32(int32_t(b));
  uint32_t p = o;
  for (; end >= 128 && p <= end - 128; p += 128) {
    const uint8_t* q = buf + p;
    const __m256i m =
        _mm256_or_si256(_mm256_or_si256(either32(q, va, vb), either32(q + 32, va, vb)),
                        _mm256_or_si256(either32(q + 64, va, vb), either32(q + 96, va, vb)));
    // A hit somewhere in these 128 bytes ends the loop without moving p. The sixteen-byte search
    // then starts at this same block and finds the exact word; it also takes the remainder shorter
    // than 128 bytes.
    if (!_mm256_testz_si256(m, m)) break;
  }
  return firstword16(buf, p, end, a, b);
}

tdevscan_module* create(devscan_info* ctx) { return devscan_newmodule<tntfsscan_module>(ctx); }
bool issection(const char* line) { return ntfsscan_isloadsection(line) != nullptr; }

}  // namespace

// Offset of the first word equal to a or b on the four-byte grid from o, or UINT32_MAX. The
// processor is asked once, at the first call; the AVX2 variant may run only behind this test, as
// it is compiled for that instruction set regardless of the build's target.
uint32_t ntfsscan_firstword(const uint8_t* buf, uint32_t o, uint32_t end, uint32_t a, uint32_t b) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? firstword128(buf, o, end, a, b) : firstword16(buf, o, end, a, b);
}

// Reads back the bytes exportvolume packs: cluster size at 0, record size at 4, the calculated
// start's number at 8. The two must change together.
ntfsscan_voldata ntfsscan_getvoldata(const foundvolume& rec) {
  ntfsscan_voldata d;
  std::memcpy(&d.clus, rec.data, 4);
  std::memcpy(&d.recsize, rec.data + 4, 4);
  std::memcpy(&d.startindex, rec.data + 8, 4);
  return d;
}

// Builds "cluster:record", and for experts the start's number behind it: 4096, 1024 and start
// index 3 give "4K:1K:#2". Returns the length without the terminator.
int ntfsscan_coltext(const ntfsscan_voldata& d, bool expert, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  // Each further part only while there is room for more than 10 characters.
  int n = puttext(buf, cap, 0, sizetext(d.clus));
  if (cap - n > 10) n = puttext(buf, cap, n, ":" + sizetext(d.recsize));
  if (expert && cap - n > 10) {
    n = puttext(buf, cap, n, ":#");
    // The stored index counts from one, with 0 for a candidate that comes from no calculated
    // start; the text shows it counted from zero, or a bare "#" for 0.
    if (d.startindex > 0 && cap - n > 10) n = puttext(buf, cap, n, std::to_string(d.startindex - 1));
  }
  return n;
}

// Sorts a candidate into a result group from its stored check values. The tests run from weakest
// to strongest, and a candidate reaches the main group only by passing them all. A negative
// support means that it is not known.
int32_t ntfsscan_volgroup(const volparams& v, int32_t count, bool scratchtask, int32_t support,
                          bool confirmed) {
  const int32_t n = v.checkup32[0], F = v.checkup32[1];
  const int16_t ref = v.checkup16[0], cref = v.checkup16[1], s1 = v.checkup16[3],
                s2 = v.checkup16[4], P = v.checkup16[5], sup = v.checkup16[6];
  // For a candidate without a calculated start there is no such value; 1000 lets it pass the q >=
  // 500 test below, so the other tests decide.
  const int32_t q = v.modstart > 0 ? v.modvalue : 1000;
  // Weak means hardly any confirmed records, no files, or a small count without further backing.
  // With n = 10, P = 40 and F = 200 a candidate is weak: it goes to the additional results while
  // there are at most 4 candidates, and to the rest from the fifth on.
  const bool weak = n <= 1 || F == 0 || (n <= 16 && ((s1 == 0 && s2 == 0) || (P <= 50 && F <= 256))) ||
                    (scratchtask && v.modstart <= 0);
  if (weak) return count <= 4 ? kGroupAdditional : kGroupRest;
  // A calculated start cannot be ranked without its support, so no group is given (-1).
  // onvolumeschanged exports with support -1 and so gets this answer for every calculated start
  // that is not weak.
  if (v.modstart > 0 && support < 0) return -1;
  if (n <= 2) return kGroupAdditional;
  if (!((std::max(s1, s2) >= 250 && (ref >= 100 || cref >= 100)) || q >= 500)) return kGroupAdditional;
  if (!(sup >= 50 || F >= 8192 || ref >= 500 || cref >= 500 || std::max(s1, s2) >= 500))
    return kGroupAdditional;
  if (F <= 32) return kGroupAdditional;
  if (support >= 0 && (support <= 32 || !confirmed)) return kGroupAdditional;
  return kGroupMain;
}

namespace {

// value x 1000 / total with the foundation's rule (a zero total gives 1000), counts clamped
// into 32 bits.
int32_t permille(int64_t value, int64_t total) {
  auto u = [](int64_t x) { return uint32_t(std::clamp<int64_t>(x, 0, UINT32_MAX)); };
  return uint32_to_percentex(u(value), u(total), 1000);
}

}  // namespace

// Turns the raw counts into the candidate's permille values and stores them, returning true when
// one of the compared values changed. The counts are first raised so that no part exceeds its
// total. c is a copy, so the caller's counts stay as they are. The order matters: C has to be
// final before T1 and T0 are raised to it.
bool ntfsscan_checkupvalues(volparams& v, ntfsscan_refcounts c, int64_t F, int64_t K, int64_t E,
                            bool olddata) {
  if (c.C < c.V) {
    // For old data a count that equalled the raised one is raised along with it, so that the two
    // stay equal. The same is done for N1 below.
    if (olddata && c.N0 == c.C) c.N0 = c.V;
    c.C = c.V;
  }
  c.T1 = std::max({c.T1, c.C, c.F2});
  if (c.R > c.W) {
    if (olddata && c.T1 < c.R) c.T1 = c.R;
    c.W = c.R;
  }
  int32_t Q = c.T1 == 0 ? 0 : permille(c.W, c.T1);
  // Evidence that rounds down to nothing still shows as 1, so that 0 keeps meaning none at all.
  if (Q == 0 && c.W >= 1) Q = 1;
  Q = std::min(Q, 1000);
  int32_t P = E == 0 ? 0 : permille(F, E);
  // Nearly complete and without gaps counts as complete if fewer than 256 records are short. F =
  // 4000 of E = 4200 is about 952 and becomes 1000; F = 9600 of E = 10000 is 960 but 400 short,
  // and stays.
  if (P >= 945 && K == 0 && F + 256 > E) P = 1000;
  if (E > 0) P = std::max(P, 1);
  if (c.X > c.T0) {
    if (olddata && c.T0 == c.N1) c.N1 = c.X;
    c.T0 = c.X;
  }
  if (c.C > c.T0) {
    if (olddata && c.T0 == c.N1) c.N1 = c.C;
    c.T0 = c.C;
  }
  int32_t A = c.C == 0 ? 0 : std::max(permille(c.C, c.T0), 1);
  int32_t Bq = c.N0 == 0 ? 0 : std::max(permille(c.N0, c.N1), 1);
  int32_t second;
  // The share among the records beyond N1. With C = 60, T0 = 100, N0 = 40 and N1 = 40, A is 600,
  // Bq is 1000 and second is 20 of 60, so 333. When T0 does not exceed N1 nothing remains to
  // divide by, and A is taken instead.
  if (c.T0 <= c.N1 || Bq == A)
    second = A;
  else if (c.C <= c.N1)
    second = 0;
  else
    second = std::max(permille(c.C - c.N1, c.T0 - c.N1), 1);
  // P can still be 0 here only when E is 0; confirmed references lift it to 1.
  if (P == 0 && (A || Bq)) P = 1;
  A = std::min(A, 1000);
  Bq = std::min(Bq, 1000);
  second = std::min(second, 1000);
  P = std::min(P, 1000);
  const int32_t files = int32_t(std::clamp<int64_t>(F, 0, INT32_MAX));
  if (v.checkup32[0] == c.C && v.checkup16[0] == A && v.checkup16[1] == Bq &&
      v.checkup16[2] == second && v.checkup16[3] == Q && v.checkup16[5] == P &&
      v.checkup32[1] == files)
    return false;
  v.checkup32[0] = c.C;
  v.checkup32[1] = files;
  v.checkup16[0] = int16_t(A);
  v.checkup16[1] = int16_t(Bq);
  v.checkup16[2] = int16_t(second);
  v.checkup16[3] = v.checkup16[4] = int16_t(Q);
  v.checkup16[5] = int16_t(P);
  // Marks the candidate for the next onvolumeschanged, which exports changed rows again.
  v.changed = 1;
  return true;
}

// Collects the evidence that the fragments give for the volume start P.start, in two ways: records
// whose stored clusters land where the scan found something (set first), and start votes of the
// fragments (set second). Both sets hold file numbers across all fragments, so a record seen in
// several fragments is not counted again. An unknown start (-1) gives zero counts.
ntfsscan_refcounts ntfsscan_voldiffcheckupsex(const ntfs_scan_info& s, const volparams& P) {
  ntfsscan_refcounts c;
  if (P.start == -1) return c;
  std::set<int32_t> first, second;
  for (const mftsecfrag& F : s.mftruns.runs) {
    if (F.file < 0 || !ntfs_corr_params(F, P, false)) continue;
    int32_t at;
    const int32_t v = GetValueFreq(F.startsp(), at, P.start);
    // The candidate's cluster size goes before the fragment's own. With neither known no cluster
    // can be turned into a position, and the fragment is passed over.
    const int64_t clus = P.CLUS ? P.CLUS : F.CLUS;
    if (clus == 0) continue;
    // A negative cluster number means unknown. The sums saturate, so a damaged cluster number
    // cannot overflow into a position that happens to match.
    auto lands = [&](int64_t lcn, int64_t where) {
      return lcn >= 0 && sat_add64(P.start, sat_mul64(lcn, clus)) == where;
    };
    int32_t weighted = 0, inuse = 0, special = 0;
    // Adds a record's weight the first time its number is confirmed; later fragments holding the
    // same record add nothing. N0 counts the confirmed records that are in use.
    auto confirm = [&](int32_t no, bool notinuse, int32_t w) {
      if (!first.insert(no).second) return;
      weighted += w;
      if (!notinuse) {
        inuse += w;
        c.N0++;
      }
    };
    // Record 0 where the $MFT cluster puts it, record 1 where the $MFTMirr cluster puts record 0.
    if (F.file == 0 && lands(F.mftlcn, F.ofs)) {
      confirm(0, false, 2);
      special++;
    }
    // The fragment must hold record 1. One that begins with record 1 is stepped back by a record
    // to find where record 0 lies: from 1049600 with 1024-byte records to 1048576.
    if ((F.file == 0 || F.file == 1) && int64_t(F.file) + F.len > 1 &&
        lands(F.mirrlcn, sat_add64(F.ofs, -sat_mul64(F.file, F.FILE)))) {
      confirm(1, false, 2);
      special++;
    }
    // Directory samples: an INDX record of that directory (or any INDX record) where the
    // directory's index allocation begins.
    const size_t dirs = std::min(F.recs.size(), F.indxclus.size());
    int32_t dirsinuse = 0;
    for (size_t k = 0; k < dirs; k++) {
      // Bit 31 marks a record that is not in use; the lower 31 bits are the file number.
      const int32_t no = int32_t(F.recs[k] & 0x7FFFFFFF);
      const bool notinuse = F.recs[k] >> 31;
      if (!notinuse) dirsinuse++;
      const int64_t pos = sat_add64(P.start, sat_mul64(F.indxclus[k].lcn, clus));
      int32_t place;
      // The second search takes the place the first one leaves, so the two may not be swapped.
      if (_search_rec_index(s, no, F.indxclus[k].seq, pos, place) >= 0 ||
          _search_rec_index_ofs(s, place, pos) >= 0)
        confirm(no, notinuse, 1);
    }
    const altvaluesarr* t = F.startsp();
    const bool hasvalues = t && t->count() > 0;
    // The first entry is taken as the fragment's strongest start.
    const int32_t top = hasvalues ? t->entries[0].freq : 0;
    if (weighted >= 1) {
      if (hasvalues) {
        // W grows when the confirmations match or beat the fragment's own votes, T1 in the other
        // cases too, which lowers W / T1. Weight 3 against 5 votes for another start adds 5 to T1
        // and nothing to W. A single confirmation against a stronger foreign start leaves both
        // alone.
        if (top <= weighted) {
          c.W += weighted;
          c.T1 += weighted;
        } else if (t->entries[0].value == P.start) {
          c.T1 += weighted;
        } else if (weighted >= 2) {
          c.T1 += top;
        }
      }
      // From weight 2 on the fragment is held to belong to this volume, and its unconfirmed
      // samples count as misses: 3 of 5 directories found give 3 of 5. With weight 1 only the hit
      // itself enters the totals.
      if (weighted >= 2) {
        c.T0 += int32_t(dirs) + special;
        c.N1 += dirsinuse + special;
      } else {
        c.T0 += weighted;
        c.N1 += inuse;
      }
    }
    if (v >= 1) {
      // The fragment's directories into the second set, only when none is there yet.
      auto take = [&] {
        if (dirs == 0) return false;
        for (size_t k = 0; k < dirs; k++)
          if (second.count(int32_t(F.recs[k] & 0x7FFFFFFF))) return false;
        for (size_t k = 0; k < dirs; k++) second.insert(int32_t(F.recs[k] & 0x7FFFFFFF));
        return true;
      };
      if (take()) {
        c.F2++;
        c.X += int32_t(dirs);
        c.V += v;
        if (hasvalues && top <= v) c.R += v;
      } else {
        // The fragment shares directories with those already taken, or has none. If its votes
        // alone exceed the sum so far, the collection is dropped and begun again from this
        // fragment; otherwise the earlier one stands. That way overlapping fragments do not add up
        // their votes.
        if (c.V < v) {
          second.clear();
          c.V = c.F2 = c.X = 0;
          if (take()) {
            c.F2++;
            c.X += int32_t(dirs);
            c.V += v;
          }
        }
        if (c.R < v && hasvalues && top <= v) c.R = v;
      }
    }
  }
  c.C = int32_t(first.size());
  return c;
}

// Computes the check values of candidate i and returns true when they changed. The evaluated flag
// makes this happen once until something clears it. Calculated starts, and every candidate while
// mode1 is set, are marked as evaluated without being computed.
bool ntfsscan_volcheckrecalc(ntfs_scan_info& s, int32_t i) {
  if (i < 0 || i >= s.volumes.count()) return false;
  volparams& v = s.volumes.vols[size_t(i)];
  if (v.evaluated || v.modstart > 0 || s.mode1) {
    v.evaluated = 1;
    return false;
  }
  v.evaluated = 1;
  const ntfsscan_refcounts c = ntfsscan_voldiffcheckupsex(s, v);
  mftcalcruns runs;
  // The records covered, the gaps between them and the highest confirmed number become F, K and E
  // of the check values.
  update_volume_calcruns(nullptr, runs, s.mftruns, false, &v, kMftClsConfirmed);
  if (!ntfsscan_checkupvalues(v, c, runs.covered, runs.gaps, runs.confmaxnum,
                              s.version < 3 * 65536 + 2))
    return false;
  s.volschanged = 1;
  return true;
}

// Called from here, onSetDevScanInfo runs this class's version, which creates the search state;
// statistics and task are made before it. stats is a second, borrowed pointer to the object that
// statistics owns.
tntfsscan_module::tntfsscan_module(devscan_info* c) : tdevscan_module(c, kScanModuleNtfs) {
  fsystem = 3;
  taskmask = kNtfsModuleCalcKinds;
  sectionversion = kNtfsModuleLogVersion;
  fsrecordfrags = 1;
  // A block's search fills the module's own tables; the records around a hit are read through
  // the scan.
  blockthreads = 1;
  // The window offers the FS-fragments view and the recalculation commands.
  fsviewmodes = 1;
  statistics = std::make_unique<clustyps>();
  task = std::make_unique<ntfsscan_task>();
  stats = statistics.get();
  onSetDevScanInfo();
  focusmark = -1;
}

// A running calculation is ended first, while the tables it belongs to still exist. The progress
// record belongs to the scan, so the link is cut before the state is emptied.
tntfsscan_module::~tntfsscan_module() {
  if (taskrunning) ntfsscan_taskclear(false);
  clustyps_clearstartsex(*statistics, false);
  if (info) {
    info->progress = nullptr;
    clear_ntfs_scan_info(info.get());
  }
}

// Copies what the scan may have changed since the last call: device, range, block and progress
// record. The scan's end is exclusive and the state's last sector inclusive, so rangeend 1000
// becomes lastsec 999. The entry points that depend on these values call it first.
void tntfsscan_module::updatentfsinfo() {
  ntfs_scan_info& s = *info;
  s.dev = ctx->dev;
  s.firstsec = ctx->rangestart;
  s.lastsec = ctx->rangeend - 1;
  s.firstbyte = ctx->rangestartbyte;
  s.endbyte = ctx->rangeendbyte;
  s.increment = ctx->block;
  s.progress = ctx->progress;
}

// Readies the module for the scan's current device and settings. The search state is created on
// the first call and kept with its fragments on later ones, while the export and calculation
// counters start again from zero.
void tntfsscan_module::onSetDevScanInfo() {
  if (!info) {
    info = std::make_unique<ntfs_scan_info>();
    alloc_ntfs_scan_info(*info);
    ntfs_allocrecbuf(*info, kMaxRecordBuffer);
  }
  ntfs_scan_info& s = *info;
  // With mode1 and mode4 set, ntfsscan_update_volumes_sync returns at once, and the candidates are
  // left to the module's own calculation.
  s.mode1 = s.mode2 = s.mode4 = 1;
  s.mode8 = 0;
  s.linearscan = (ctx->scanflags & kScanFlagLinear) ? 1 : 0;
  updatentfsinfo();
  s.focus = -1;
  s.maxmftnumallow = INT32_MAX;
  s.maxvolsize = ctx->devsize;
  ntfsscan_volsortupdate(s);
  s.volschanged = 1;
  lastexportcount = 0;
  sectorsize = ctx->dev ? ctx->dev->sectorsize : ctx->sectorsize;
  // A zero sector size would make the step in processblock zero, and its loops would never
  // advance.
  if (sectorsize == 0) sectorsize = 512;
  addvolgroup(kGroupMain, TextArg::id(kStrMainResults));
  addvolgroup(kGroupAdditional, TextArg::id(kStrAdditionalResults));
  addvolgroup(kGroupRest, TextArg::id(kStrRestResults));
  if (taskrunning) ntfsscan_taskclear(false);
  lastgroupcheck = 0;
  lastgroupblocks = 0;
  lasttaskfrags = 0;
  tdevscan_module::onSetDevScanInfo();
}

namespace {

// Bytes of a vector's room on the heap, with the allocator's bookkeeping of one block.
template <class V>
int64_t heap(const V& v) {
  return v.capacity() ? int64_t(v.capacity() * sizeof(typename V::value_type)) + 16 : 0;
}

}  // namespace

// Adds up the heap room of the tables and of each fragment's lists. Capacity is counted rather
// than size, so room reserved but not yet filled is included.
int64_t tntfsscan_module::memallocated(bool) {
  if (!info) return 0;
  const ntfs_scan_info& s = *info;
  int64_t m = heap(s.mftruns.runs) + int64_t(s.mftruns.byofs.bytes()) + heap(s.mftruns.rest) +
              heap(s.mftruns.restbyofs) + heap(s.indxrecs) + heap(s.indxofs) +
              heap(s.volumes.vols) + heap(s.volumes.sorted) + heap(s.recbuf) + heap(s.volstats) +
              heap(s.order);
  for (const mftsecfrag& f : s.mftruns.runs) {
    m += heap(f.gaps) + heap(f.ext) + heap(f.recs) + heap(f.indxclus);
    if (f.starts) m += heap(f.starts->entries);
  }
  return m;
}

int tntfsscan_module::GetTitle(char16_t* buf, int cap) { return puttext(buf, cap, 0, "NTFS"); }

// Only column 9 is the module's own; for others the text is emptied and 0 returned.
int tntfsscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (column != 9) {
    if (buf && cap > 0) buf[0] = 0;
    return 0;
  }
  return ntfsscan_coltext(ntfsscan_getvoldata(rec), false, buf, cap);
}

// The status line, for index -1. With 12 fragments, 3 more in the rest list and 40 INDX records it
// reads "MFT: 12 (15), INDX: 40".
int tntfsscan_module::GetStatusText(int32_t index, int32_t, char16_t* buf, int cap) {
  if (index != -1 || !info) return puttext(buf, cap, 0, "");
  const ntfs_scan_info& s = *info;
  return puttext(buf, cap, 0,
                 "MFT: " + std::to_string(s.mftruns.count()) + " (" +
                     std::to_string(s.mftruns.count() + s.mftruns.restcount()) +
                     "), INDX: " + std::to_string(s.indxrecs.size()));
}

bool tntfsscan_module::onvolumeopen(int32_t index, uint8_t rowkind, uint8_t& incomplete) {
  // True when the window may open the row; incomplete: its parameters are not all known yet
  // (a candidate whose start is unknown before the whole range has been read).
  incomplete = 1;
  // A header row stands for no candidate, so this comes before the index is checked.
  if (rowkind == kRowGroupHeader) return true;
  incomplete = 0;
  if (!info || index < 0 || index >= info->volumes.count()) return false;
  const volparams& v = info->volumes.vols[size_t(index)];
  if (v.FILE == 0) return false;
  if (v.start == -1) incomplete = ctx->readsectors < ctx->rangeend - ctx->rangestart ? 1 : 0;
  return true;
}

// Hands candidate i to the scan's result list under its index, with its group. The changed mark is
// cleared here, so the row is not sent again until its values change.
void tntfsscan_module::exportvolume(int32_t i, int32_t support, bool confirmed) {
  volparams& v = info->volumes.vols[size_t(i)];
  v.changed = 0;
  const int32_t group =
      ntfsscan_volgroup(v, info->volumes.count(), taskrunning && taskscratch, support, confirmed);
  foundvolparams p;
  p.values[kValStart] = v.start;
  p.values[kValMinSize] = v.size;
  p.values[kValCheckCount] = v.checkup32[0];
  p.values[kValFilesCount] = v.checkup32[1];
  uint8_t data[kNtfsVolDataBytes];
  std::memcpy(data, &v.CLUS, 4);
  std::memcpy(data + 4, &v.FILE, 4);
  std::memcpy(data + 8, &v.modstart, 4);
  p.data = data;
  p.datalen = kNtfsVolDataBytes;
  p.permille[kPermFiles] = v.checkup16[5];
  p.permille[kPermCheckPresence] = v.checkup16[0];
  p.permille[kPermCheck] = v.checkup16[1];
  p.permille[kPermCheck2] = v.checkup16[2];
  devscan_exportvolumeparams(ctx, this, i, p, group);
}

// Sends the candidates added since the last export and those marked as changed. With
// lastexportcount 3 and 5 candidates, 3 and 4 are sent in any case, 0 to 2 only if changed.
// Resetting lastexportcount to 0 therefore sends the whole list again.
void tntfsscan_module::onvolumeschanged() {
  if (!info) return;
  info->volschanged = 0;
  const int32_t n = info->volumes.count();
  for (int32_t i = 0; i < n; i++)
    if (i >= lastexportcount || info->volumes.vols[size_t(i)].changed) exportvolume(i, -1, false);
  lastexportcount = std::max(lastexportcount, n);
}

void tntfsscan_module::onDlgUpdated() {
  if (!info) return;
  info->volschanged = 0;
  info->focuschanged = 0;
}

// The last chance to bring the results up to date: the forced call evaluates all remaining
// candidates at once instead of one per call.
void tntfsscan_module::onDlgStop(bool, bool, TPopStatusRec* prog) {
  if (!info || !(info->pending || info->volschanged)) return;
  updatentfsinfo();
  ntfsscan_update_volumes_sync(true, prog);
  if (info->volschanged) onvolumeschanged();
}

// Forgets the last INDX record and the current fragment, which describe the place the scan has
// just left.
void tntfsscan_module::onscanjump() {
  if (!info) return;
  info->lastindxsize = 0;
  info->lastindxpos = 0;
  info->curfrag = -1;
}

// The new range must be in the state before the boot-sector check, which is given nothing but the
// state. The pending flag leaves the rest to the next call without data.
void tntfsscan_module::onrangechanged() {
  if (!info) return;
  updatentfsinfo();
  ntfs_NewBootSecsOnRangeChange(*info);
  info->pending = 1;
}

void tntfsscan_module::onVolumeFocused(int32_t, bool) {}

void tntfsscan_module::ntfsscan_update_volumes_sync(bool forced, TPopStatusRec* prog) {
  ntfs_scan_info& s = *info;
  if (s.mode1 || s.mode4) return;
  // The flag is cleared for the call, to learn whether this synchronisation changed something, and
  // then joined with its former value so that an earlier, unexported change is not lost.
  const uint8_t before = s.volschanged;
  s.volschanged = 0;
  ntfs_update_volumes_sync(s, forced, prog);
  if (s.volschanged) recheck = 1;
  s.volschanged |= before;
  if (!recheck) return;
  recheck = 0;
  // Unforced: one candidate per call, the rest on the next.
  for (int32_t i = 0; i < s.volumes.count(); i++) {
    if (s.volumes.vols[size_t(i)].evaluated) continue;
    ntfsscan_volcheckrecalc(s, i);
    // recheck is set again even after the last candidate; the next call finds none open and leaves
    // it clear. Three open candidates thus take four unforced calls.
    if (!forced) {
      recheck = 1;
      break;
    }
  }
}

// Passes the group blocks from first on to the fragment code, which follows each to the records it
// points at. The count and the vector's size may differ, so the smaller one limits the loop.
void tntfsscan_module::ntfsscan_CheckNotProcessedGBlks(int32_t first) {
  if (!info || !statistics) return;
  const int32_t n = std::min<int32_t>(statistics->gblkcount, int32_t(statistics->gblks.size()));
  for (int32_t g = std::max(first, 0); g < n; g++)
    OnMftStartRunLoaded(*info, -1, &statistics->gblks[size_t(g)]);
}

void tntfsscan_module::update_volumes_sync(bool flag, TPopStatusRec* prog) {
  if (!info) return;
  updatentfsinfo();
  ntfsscan_update_volumes_sync(flag, prog);
  if (info->volschanged) onvolumeschanged();
}

// Has two kinds of call. With data (R > 0) the block is searched, unless a calculation is running,
// and new group blocks are followed. Without data (R = 0) there is time to start a calculation,
// synchronise the candidates and export them. A running calculation is advanced by either kind.
bool tntfsscan_module::processblock(uint32_t R, uint32_t, int64_t S, int64_t G, uint8_t) {
  if (!info) return false;
  ntfs_scan_info& s = *info;
  updatentfsinfo();
  if (s.version > kNtfsScanVersion) s.version = kNtfsScanVersion;
  bool result = false;
  const uint8_t* buf = ctx->scanbuf.data();
  // The bytes that exist behind the block: the buffer's fill, look-ahead included.
  const uint32_t fill = uint32_t(std::min<size_t>(std::max(ctx->buffill, R), ctx->scanbuf.size()));
  R = std::min(R, fill);
  if (!taskrunning && R >= 512) {
    result = true;
    // The step between places where a record may begin. The limit of 512 also guarantees that the
    // jump after a hit moves forward.
    const uint32_t M = uint32_t(std::clamp(ntfsmftshift, 0, 512));
    const uint32_t B = sectorsize > 512 ? 512 : sectorsize;
    const int64_t base = sat_mul64(S, sectorsize);
    // The record is offered with all the bytes behind it up to fill, so one that begins near the
    // block's end can be read into the look-ahead.
    auto hit = [&](uint32_t o) {
      return ntfs_onrecfound(s, buf + o, int64_t(fill - o), sat_add64(base, o), G);
    };
    uint32_t o = 0;
    while (o + 4 <= R) {
      if (M >= 1 && M <= 32) {
        // Word search: the first FILE, or an earlier BAAD, or the first BAAD.
        const uint32_t at = ntfsscan_firstword(buf, o, R, kMagicFILE, kMagicBAAD);
        if (at == UINT32_MAX) break;
        o = at;
      } else {
        const uint32_t w = word(buf + o);
        if (w != kMagicFILE && w != kMagicBAAD) {
          o += M > 32 && M <= sectorsize ? M : B;
          continue;
        }
      }
      // After an accepted record the search goes on 512 bytes further, rounded down to the step:
      // with M = 8, a hit at 100 continues at 608. A thorough search does not skip and tests the
      // next place as well.
      if (hit(o) && !ntfsthoroughsearch) {
        const uint32_t m = M ? M : 512;
        o = (o + 512) / m * m;
        continue;
      }
      if (M >= 1 && M <= 32)
        o = (o + 4 + M - 1) / M * M;
      else
        o += M > 32 && M <= sectorsize ? M : B;
    }
    // INDX records are looked for in a pass of their own, at sector starts or every 512 bytes in
    // larger sectors, whatever step is set for MFT records.
    for (uint32_t p = 0; p + 4 <= R; p += B)
      if (word(buf + p) == kMagicINDX) hit(p);
  }
  if (taskrunning) {
    const bool more = ntfsscan_taskiterate();
    // An aborted calculation ends a call without a usable block here, before a new one could be
    // started.
    if (!more && task->endedaborted && R < 512) return result;
    if (taskrunning) result = true;
  }
  if (R > 0) {
    // A data call: group blocks the calculation made or renewed since the last check are
    // followed, all of them after a full calculation.
    if (taskrunning) return result;
    const uint64_t scanned = uint64_t(std::max<int64_t>(lastrun, 0));
    // A lastrun beyond the last check means a full calculation, after which every block may be
    // new. Otherwise only added ones are followed: with 4 known and 6 present, blocks 4 and 5.
    if (scanned > lastgroupcheck)
      ntfsscan_CheckNotProcessedGBlks(0);
    else if (statistics->gblkcount > lastgroupblocks)
      ntfsscan_CheckNotProcessedGBlks(lastgroupblocks);
    lastgroupcheck = scanned;
    lastgroupblocks = statistics->gblkcount;
    return result;
  }
  if (!taskrunning && enabled) {
    int32_t state = 0;
    uint32_t flags = 0;
    const int64_t results = sat_mul64(int64_t(s.indxrecs.size()), 4);
    // The scan's own schedule is asked first. Only when it wants nothing, the module's flag allows
    // it and fragments were added since the last calculation is a quick one started.
    if (devscan_timetotask(this, statistics.get(), state, results, flags)) {
      if (ntfsscan_preparetask(state, false, flags, -1)) result = true;
    } else if ((ctx->module_flags[kind] & kModFlagCalcDuringScan) &&
               s.mftruns.count() > lasttaskfrags) {
      if (ntfsscan_preparetask(kCalcModeQuick, true, 0, -1)) result = true;
    }
  }
  if (s.pending || recheck) {
    // Cleared before the synchronisation, so that a request raised during it stays for the next
    // call.
    s.pending = 0;
    ntfsscan_update_volumes_sync(false, nullptr);
  }
  if (s.volschanged) onvolumeschanged();
  return result;
}

// Counts the elements of the search state. A fragment counts as one plus its list entries, and its
// $MFT and $MFTMirr clusters together as one more if either is known.
int64_t tntfsscan_module::log_elementsnum() {
  if (!info) return 0;
  const ntfs_scan_info& s = *info;
  int64_t n = s.mftruns.restcount() + int64_t(s.indxrecs.size()) + int64_t(s.indxofs.size()) +
              s.volumes.count();
  for (const mftsecfrag& f : s.mftruns.runs) {
    n += 1 + int64_t(f.gaps.size()) + int64_t(f.ext.size()) +
         (f.mftlcn >= 0 || f.mirrlcn >= 0 ? 1 : 0) + (f.starts ? f.starts->count() : 0) +
         int64_t(f.indxclus.size()) + int64_t(f.recs.size());
  }
  return n;
}

// Writes the search state, the group blocks' starts and the log track in this order, stopping at
// the first failure. Without a search state only the track is written.
bool tntfsscan_module::store(logwriter& writer) {
  if (!info) return devscanmodule_logtrackstore(writer, ltrack);
  updatentfsinfo();
  return store_ntfs_scaninfo(*info, writer) && devscan_storeGblkStarts(writer, *statistics) &&
         devscanmodule_logtrackstore(writer, ltrack);
}

// Reads a section into a new state and replaces the module's state only on success. A running
// calculation is ended and the statistics' starts are cleared before reading, so after a failure
// these are gone while the former search state remains.
bool tntfsscan_module::load(TTextFileEx* reader, char* line) {
  if (!reader) reader = ctx->reader;
  if (!reader || !line) return false;
  if (taskrunning) ntfsscan_taskclear(false);
  std::unique_ptr<ntfs_scan_info> s;
  clustyps_clearstartsex(*statistics, false);
  if (!_load_ntfs_scaninfo(*reader, line, ctx->dev, true, &ltrack, statistics.get(), ctx, s))
    return false;
  // The loaded state replaces the module's; what it borrows is attached again.
  if (info) clear_ntfs_scan_info(info.get());
  info = std::move(s);
  // The record buffer and the scan's range and progress are not taken from the log; they are set
  // up for the running scan.
  ntfs_allocrecbuf(*info, kMaxRecordBuffer);
  updatentfsinfo();
  // Bit 1 reports a log of an older version, bit 2 one of a newer.
  if (info->version < kNtfsScanVersion) loadflags |= 1;
  if (info->version > kNtfsScanVersion) loadflags |= 2;
  statistics->sources = ctx->module_flags[kind] & taskmask;
  // With the counters at zero and volschanged set, the next update exports all loaded candidates.
  lastexportcount = 0;
  lasttaskfrags = 0;
  info->volschanged = 1;
  return true;
}

// Names a volume by the candidate with the same start, cluster and record size, as "NTFS " and the
// candidate's index. Returns 0 with an empty text when it is not NTFS, its parameter block is too
// short or no candidate matches.
int tntfsscan_module::getvolumelabelex(device*, const volpartinfo& params, char16_t* buf,
                                       int cap) {
  if (buf && cap > 0) buf[0] = 0;
  if (!info || params.fsystem != 3 || !params.params || params.paramssize < kNtfsInitParamsSize ||
      info->volumes.sorted.empty())
    return 0;
  // The driver's parameter block, as the volume manager passes it.
  initparams ip;
  initparams_load(std::span<const uint8_t>(static_cast<const uint8_t*>(params.params),
                                           kNtfsInitParamsSize),
                  ip);
  volparams key;
  key.FILE = ip.mftrecsize;
  key.CLUS = ip.clustersize;
  key.INDX = ip.indxrecsize;
  key.start = ip.volstart;
  // The start's offset within a cluster, kept non-negative for starts before the device: -512 with
  // 4096-byte clusters gives 3584. Without a cluster size it is -1.
  key.coffs = ip.clustersize ? int32_t(((ip.volstart % ip.clustersize) + ip.clustersize) % ip.clustersize) : -1;
  key.size = ip.volsize;
  key.sizeall = ip.largestsize;
  const ntfs_scan_info& s = *info;
  // The search yields the place where the key would be inserted, which may be past the end or hold
  // a mere neighbour. Hence the bound check and the comparison below.
  const int32_t at = ntfsscan_volgetinsindx(s, int32_t(s.volumes.sorted.size()), key);
  if (size_t(at) >= s.volumes.sorted.size()) return 0;
  const int32_t i = s.volumes.sorted[size_t(at)];
  const volparams& v = s.volumes.vols[size_t(i)];
  if (v.FILE != key.FILE || v.CLUS != key.CLUS || v.start != key.start) return 0;
  return puttext(buf, cap, 0, "NTFS " + std::to_string(i));
}

// Registers the module's kind with its factory and the test by which its log sections are
// recognised.
void ntfsscan_registermodule() { devscan_registermodule(kScanModuleNtfs, create, issection); }

}  // namespace vorn
