// RAID layout arithmetic.
#include "devices/devraidmap.h"

#include <algorithm>

namespace vorn {
namespace {

// Turns set sectors into member sectors for each layout and works out how many sectors a set
// offers. raid_updatesize comes first: it derives the common member size, builds the forward and
// reverse rotation tables and stores lbasize. raid_mapsector then answers each request from these,
// by arithmetic for striped and single-parity sets and through the reverse table for custom ones.
// raid_dev2data is the opposite view, from a row and member to a data block, and both directions
// must agree for every layout. raid_gettype uses it to recognise a known layout in a table.
constexpr uint64_t kSizeLimitBytes = 0x7FFF000000000000ull;
// The byte limit divided by 512, for sets whose raidbps is still zero and cannot be a divisor.
constexpr uint64_t kSizeLimitNoBps = 0x003FFF8000000000ull;

// The remainder in 0 to n - 1 for positive n, where plain % keeps the sign of a: posmod(-1, 5) is
// 4.
int64_t posmod(int64_t a, int64_t n) {
  int64_t r = a % n;
  return r < 0 ? r + n : r;
}

bool hasdatalayout(uint32_t kind) { return kind >= kRaid4 && kind <= kRaid6ForwardDyn; }

bool haspath(const raidmember& m) { return m.params.path[0] != 0 || m.params.path8[0] != 0; }

// Single parity: P at p, data from member 0 up, skipping p.
int32_t plain1(int64_t n, int64_t r, int64_t m, int64_t p) {
  if (m == p) return kRotP;
  // With n = 4, r = 1 and p = 2, members 0, 1 and 3 hold blocks 3, 4 and 5.
  return int32_t((n - 1) * r + m - (m > p ? 1 : 0));
}

// Single parity: P at p, data starting after it.
int32_t dynamic1(int64_t n, int64_t r, int64_t m, int64_t p) {
  if (m == p) return kRotP;
  // With n = 4, r = 2 and p = 1, the row starts on member 2: members 2, 3 and 0 hold blocks 6, 7
  // and 8.
  return int32_t((n - 1) * r + posmod(m + n - p - 1, n));
}

// Double parity: P at p, Q after it (on member 0 when P is last), data from member 0 up.
int32_t plain2(int64_t n, int64_t r, int64_t m, int64_t p) {
  if (m == p) return kRotP;
  if (m == posmod(p + 1, n)) return kRotQ;
  // Members past Q step back by two. When P is last, Q sits on member 0 and every data member
  // steps back by one instead.
  return int32_t((n - 2) * r + m - (m > p + 1 ? 2 : 0) - (p == n - 1 ? 1 : 0));
}

// Double parity: P at p, Q after it, data starting after Q.
int32_t dynamic2(int64_t n, int64_t r, int64_t m, int64_t p) {
  if (m == p) return kRotP;
  if (m == posmod(p + 1, n)) return kRotQ;
  return int32_t((n - 2) * r + posmod(m + n - p - 2, n));
}

// P of the backward double-parity layouts: one member before the single-parity position.
int64_t backward2(int64_t n, int64_t q) {
  // With n = 4, P moves over members 2, 1, 0 and 3 as q goes from 0 to 3.
  int64_t p0 = n - 1 - q;
  return p0 > 0 ? p0 - 1 : n - 1;
}

}  // namespace

// Returns the data block number within the rotation cycle, or a P or Q mark. The row must be below
// n * delay, because q is not wrapped here.
int32_t raid_dev2data(uint32_t kind, uint32_t n, uint32_t delay, uint32_t row, uint32_t member) {
  const int64_t N = n, r = row, m = member;
  const int64_t q = r / (delay ? delay : 1);
  switch (kind) {
    case kRaidStripe: return int32_t(member);
    case kRaid4: return m == N - 1 ? kRotP : int32_t((N - 1) * r + m);
    case kRaid5Forward: return plain1(N, r, m, q);
    case kRaid5Backward: return plain1(N, r, m, N - 1 - q);
    case kRaid5BackwardDyn: return dynamic1(N, r, m, N - 1 - q);
    case kRaid5ForwardDyn: return dynamic1(N, r, m, q);
    case kRaid6Forward: return plain2(N, r, m, q);
    case kRaid6Backward: return plain2(N, r, m, backward2(N, q));
    case kRaid6BackwardDyn: return dynamic2(N, r, m, backward2(N, q));
    case kRaid6ForwardDyn: return dynamic2(N, r, m, q);
    default: return -1;
  }
}

void raid_setrotation(uint32_t kind, raidparams& r) {
  raidrottable& t = *r.rot;
  const uint64_t n = r.members.size();
  if (n == 0 || kind == kRaidStripe || kind == kRaidMirror || kind == kRaidJbod ||
      kind == kRaidDiffChain || (kind == kRaidCustom && t.rows > 0))
    return;
  // Dedicated parity never moves, so one row describes it. Otherwise P visits each member for
  // delay rows: 4 members with delay 16 need 64 rows.
  uint64_t rows = kind == kRaid4 ? 1 : n * (r.delay > 0 ? r.delay : 1);
  // A long delay no longer fits: the cycle is cut short.
  if (n * rows > kRaidRotCells) rows = kRaidRotCells / n;
  t.rows = uint32_t(rows);
  for (uint64_t row = 0; row < rows; row++)
    for (uint64_t m = 0; m < n; m++)
      t.forward[row * n + m] = int16_t(raid_dev2data(kind, uint32_t(n), r.delay, uint32_t(row),
                                                     uint32_t(m)));
}

uint32_t raid_gettype(uint32_t kind, uint32_t n, bool allowdouble, const raidrottable& t,
                      uint32_t& delay) {
  if (kind == kRaidStripe || kind == kRaidMirror || kind == kRaidJbod || kind == kRaidDiffChain)
    return kind;
  if (n == 0 || t.rows == 0 || t.rows % n != 0 || uint64_t(t.rows) * n > kRaidRotCells)
    return kRaidCustom;
  // The inverse of the row count in raid_setrotation: 64 rows on 4 members give a delay of 16.
  const uint32_t d = t.rows / n;
  const uint32_t last = allowdouble ? kRaid6ForwardDyn : kRaid5ForwardDyn;
  // The first kind whose every cell matches wins. With two members, kRaid5Forward and
  // kRaid5ForwardDyn give the same table, and kRaid5Forward is returned. The caller's delay
  // changes only on a match.
  for (uint32_t k = kRaid4; k <= last; k++) {
    bool same = true;
    for (uint32_t row = 0; row < t.rows && same; row++)
      for (uint32_t m = 0; m < n && same; m++)
        same = t.forward[size_t(row) * n + m] == raid_dev2data(k, n, d, row, m);
    if (same) {
      delay = d;
      return k;
    }
  }
  return kRaidCustom;
}

void raid_updatesize(raidparams& r, bool rebuild) {
  // Every early return below leaves the size at zero, and raid_mapsector then maps no sector.
  r.lbasize = 0;
  const uint64_t n = r.members.size();
  raidrottable& t = *r.rot;
  if (n == 0) {
    r.raidflags = 0;
    r.raidbps = 512;
    t.rows = 0;
    return;
  }
  const uint64_t limit = r.raidbps ? kSizeLimitBytes / r.raidbps : kSizeLimitNoBps;
  const uint32_t kind = r.raidtype;

  // The common member size.
  uint64_t msize = 0;
  if (kind == kRaidJbod) {
    for (const raidmember& m : r.members) {
      // Compared by subtraction so that the sum cannot overflow; msize never exceeds limit.
      if (m.size > limit - msize) return;
      msize += m.size;
    }
  } else {
    bool first = true;
    for (const raidmember& m : r.members) {
      // A NULL member without a path has no size of its own; it receives the common size further
      // down.
      if (m.params.isnull && !haspath(m)) continue;
      if (first) {
        msize = m.size;
        first = false;
      } else if (!m.params.isnull) {
        msize = std::min(msize, m.size);
      }
    }
  }
  if (kind != kRaidJbod && kind != kRaidDiffChain && msize != 0) {
    // Only whole stripe blocks count: 1000 sectors with a stripe of 64 become 960. With
    // kRaidAutoCalc the tail stays, and raid_mapsector checks a striped set against each member's
    // own size.
    if (r.stripe == 0) msize = 0;
    else if (!(r.raidflags & kRaidAutoCalc)) msize -= msize % r.stripe;
    for (raidmember& m : r.members)
      if (m.params.isnull && !haspath(m)) m.size = m.params.lbasize = msize;
  }

  uint64_t size = 0;
  if (kind == kRaidMirror || kind == kRaidJbod || kind == kRaidDiffChain) {
    size = msize;
  } else if (kind == kRaidStripe) {
    // Tested before multiplying, so n * msize cannot overflow.
    if (msize > limit / n) return;
    size = n * msize;
  } else if (kind <= kRaidCustom) {
    if (rebuild && hasdatalayout(kind)) raid_setrotation(kind, r);
    // From here on the table alone describes the layout. Parity recovery in devraidio.cpp accepts
    // kRaidCustom but not the double-parity kinds, and finds the Q cells through the table.
    if (kind >= kRaid6Forward) r.raidtype = kRaidCustom;
    if (uint64_t(t.rows) * n > kRaidRotCells) t.rows = uint32_t(kRaidRotCells / n);
    uint32_t count = 0;
    for (uint64_t row = 0; row < t.rows; row++)
      for (uint64_t m = 0; m < n; m++) {
        int16_t& w = t.forward[row * n + m];
        if (w >= 0 && uint32_t(w) < kRaidRotCells) {
          const uint32_t b = uint32_t(w);
          // Blocks may appear out of order. In kRaid5ForwardDyn with 4 members and delay 1, row 1
          // begins with block 5, so 3 and 4 are set to -1 until their cells come up. A number that
          // never appears stays -1 and maps to nothing.
          if (b >= count) {
            std::fill(t.reverse.begin() + count, t.reverse.begin() + b, int16_t(-1));
            count = b + 1;
          }
          t.reverse[b] = int16_t(row * n + m);
        } else if (w != kRotP && w != kRotQ) {
          // An unusable value is marked as Q, which recovery leaves out of the XOR.
          w = kRotQ;
        }
      }
    t.datablocks = count;
    if (t.rows != 0 && count != 0 && msize <= kSizeLimitBytes / count) {
      // With 12 data blocks in 4 rows, members of 960 sectors give 2880.
      size = msize * count / t.rows;
      if (size > limit) size = 0;
    }
  }

  // On-demand members. Sets other than JBOD keep their other flags (a set that may open
  // members for writing may open them for reading too, see dev_raidreopenhandle).
  r.raidflags &= ~uint32_t(kRaidOpenRead | kRaidOpenWrite | kRaidOpenJbod);
  bool ondemand = false;
  for (const raidmember& m : r.members)
    if ((m.flags & kMemberOpenWrite) ||
        (kind == kRaidJbod && (m.flags & (kMemberOpenRead | kMemberOpenWrite))))
      ondemand = true;
  if (ondemand) {
    if (kind == kRaidJbod) {
      r.raidflags |= kRaidOpenRead | kRaidOpenWrite | kRaidOpenJbod;
      // dev_raidreopenhandle closes the oldest entry of the open list before it would exceed this
      // limit.
      r.openlimit = 2;
    } else {
      r.raidflags |= kRaidOpenWrite;
    }
  }
  r.lbasize = size;
}

// Maps the start of the request to one member. The returned length may be shorter than n, so
// callers advance by it and map again.
raidmapping raid_mapsector(const raidparams& r, uint64_t s, uint64_t n, bool write) {
  raidmapping out;
  const uint64_t N = r.members.size();
  const uint32_t kind = r.raidtype;
  if (N == 0 || n == 0 || s >= r.lbasize) return out;
  if (kind == kRaidJbod) {
    size_t i = 0;
    // With members of 100 and 50 sectors, sector 120 becomes sector 20 of member 1, with at most
    // 30 sectors left.
    for (; i + 1 < N && s >= r.members[i].size; i++) s -= r.members[i].size;
    const uint64_t size = r.members[i].size;
    if (s >= size) return out;
    out.kind = raidmapkind::member;
    out.member = int32_t(i);
    out.sector = s;
    out.length = std::min(n, size - s);
    return out;
  }
  if (kind == kRaidMirror) {
    if (write) return out;
    out.kind = raidmapkind::member;
    out.member = 0;
    out.sector = s;
    out.length = n;
    out.parity = N == 2 ? 1 : -1;
    return out;
  }
  const uint64_t S = r.stripe;
  // Only JBOD and striped sets map writes; mirror and parity sets return no member for them.
  if (kind > kRaidCustom || S == 0 || (write && kind != kRaidStripe)) return out;
  const uint64_t D = r.delay ? r.delay : 1;
  const uint64_t off = s % S, b = s / S;
  out.length = std::min(n, S - off);
  if (kind == kRaidStripe) {
    out.member = int32_t(b % N);
    // With N = 3 and S = 128, sector 1000 is offset 104 of block 7: member 1, sector 2 * 128 + 104
    // = 360, at most 24 sectors.
    out.sector = (b / N) * S + off;
    if (r.raidflags & kRaidAutoCalc) {
      const uint64_t size = r.members[size_t(out.member)].size;
      if (out.sector >= size) {
        // The length stays set, so dev_raid_piece knows how many sectors to fill with zeros.
        out.kind = raidmapkind::beyond;
        return out;
      }
      out.length = std::min(out.length, size - out.sector);
    }
    out.kind = raidmapkind::member;
    return out;
  }
  if (kind >= kRaid4 && kind <= kRaid5ForwardDyn) {
    // Guards the divisions by N - 1 below.
    if (N < 2) return out;
    // d is the block's place in its row, t the row and g the rotation step. For kRaid5Backward
    // with N = 4 and delay 1, block 7 gives d = 1, t = 2 and p = 1, hence member 2, as in
    // raid_dev2data.
    const uint64_t d = b % (N - 1), t = b / (N - 1), g = t / D;
    uint64_t p = 0, m = 0;
    switch (kind) {
      case kRaid4: p = N - 1; m = d; break;
      case kRaid5Forward: p = g % N; m = d + (d >= p ? 1 : 0); break;
      case kRaid5Backward: p = N - 1 - g % N; m = d + (d >= p ? 1 : 0); break;
      case kRaid5BackwardDyn: p = N - 1 - g % N; m = (d + p + 1) % N; break;
      default: p = g % N; m = (d + p + 1) % N; break;
    }
    out.kind = raidmapkind::member;
    out.member = int32_t(m);
    out.parity = int32_t(p);
    out.sector = t * S + off;
    return out;
  }
  // The rotation table (custom and double-parity sets).
  const raidrottable& t = *r.rot;
  if (t.datablocks == 0 || t.rows == 0 || t.datablocks > kRaidRotCells) return out;
  // c is the block within the cycle and k the number of full cycles before it.
  const uint64_t c = b % t.datablocks, k = b / t.datablocks;
  const int64_t v = t.reverse[c];
  if (v < 0 || uint64_t(v) >= uint64_t(t.rows) * N) return out;
  out.kind = raidmapkind::member;
  out.member = int32_t(uint64_t(v) % N);
  out.row = int32_t(uint64_t(v) / N);
  // With 4 rows and 12 data blocks, block 29 is block 5 of cycle 2. If that cell is in row 1, it
  // lies 2 * 4 + 1 = 9 stripe blocks into the member.
  out.sector = (k * t.rows + uint64_t(out.row)) * S + off;
  return out;
}

}  // namespace vorn
