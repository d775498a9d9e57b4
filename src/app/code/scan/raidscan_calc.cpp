// Scoring the RAID candidate configurations over member rows, the vote of each pass and the
// ranking into the window's three groups.
#include "scan/raidscan_calc.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "devices/devraid.h"
#include "devices/devraidmap.h"

namespace vorn {
namespace {

constexpr uint64_t kPairCacheMaxSlots = uint64_t(1) << 24;  // 64 MiB of distances and marks

bool rotating(uint8_t t) {
  return t == kRaid5Forward || t == kRaid5Backward || t == kRaid6Forward || t == kRaid6Backward;
}
bool dynamic(uint8_t t) {
  return t == kRaid5BackwardDyn || t == kRaid5ForwardDyn || t == kRaid6BackwardDyn ||
         t == kRaid6ForwardDyn;
}

__int128 wide(int64_t v) { return __int128(v); }

// The geometry of one sample alignment of a row.
struct alignment {
  const uint8_t* data = nullptr;  // data start in the buffer
  uint32_t sb = 0;                // sample block bytes
  int64_t sp = 0;                 // stripes per member part
  int64_t G = 0, H = 0;           // sample blocks per member part and per stripe
  int32_t M = 0;
};

// Distribution of sample block b of the alignment, computed once per alignment.
const blkdistr& sampleblock(raidscan_calc& c, const alignment& a, int64_t b) {
  blkdistr& d = c.distr[size_t(b)];
  if (c.distrgen[size_t(b)] != c.distrgeneration) {
    raidscan_blkdistr(std::span<const uint8_t>(a.data + b * a.sb, a.sb), c.table.ntfstest, d);
    c.distrgen[size_t(b)] = c.distrgeneration;
  }
  return d;
}

// Computes ahead the distributions the comparisons can ask for, the first and the last sample
// block of every cell, on several threads at once: a block's distribution depends on its own
// bytes alone, and the cells' blocks are distinct, so each thread writes its own records. The
// threads are joined before any record is read, so every distance is the one computed on
// demand. Small alignments are left to the demand.
void countcells(raidscan_calc& c, const alignment& a) {
  const int64_t cells = int64_t(a.M) * a.sp;
  const uint64_t bytes = uint64_t(std::max<int64_t>(cells, 0)) * a.sb * (a.H > 1 ? 2 : 1);
  int64_t threads = c.threads > 0 ? c.threads
                                  : std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, 4);
  threads = std::min(threads, cells);
  if (threads < 2 || bytes < c.parallelbytes) return;
  auto count = [&c, &a](int64_t from, int64_t to) {
    const uint32_t gen = c.distrgeneration;
    for (int64_t i = from; i < to; i++) {
      const int64_t d = i / a.sp, s = i % a.sp;
      for (const int64_t b : {d * a.G + s * a.H, d * a.G + (s + 1) * a.H - 1}) {
        if (c.distrgen[size_t(b)] == gen) continue;
        raidscan_blkdistr(std::span<const uint8_t>(a.data + b * a.sb, a.sb), c.table.ntfstest,
                          c.distr[size_t(b)]);
        c.distrgen[size_t(b)] = gen;
      }
    }
  };
  // Share k is cells k x cells / threads on; the calling thread counts the first share and the
  // ones from the first that got no thread.
  std::vector<std::thread> workers;
  workers.reserve(size_t(threads - 1));
  int64_t handed = threads;
  for (int64_t k = 1; k < threads; k++) {
    try {
      workers.emplace_back(count, cells * k / threads, cells * (k + 1) / threads);
    } catch (const std::system_error&) {
      handed = k;
      break;
    }
  }
  count(0, cells / threads);
  count(cells * handed / threads, cells);
  for (std::thread& w : workers) w.join();
}

// The distance between the last sample block of cell (s0, d0) and the first of (s1, d1).
uint32_t compblkdistr(raidscan_calc& c, const alignment& a, raidscan_counts& n, int64_t s0,
                      int32_t d0, int64_t s1, int32_t d1) {
  if (s0 < 0 || s1 < 0 || s0 >= a.sp || s1 >= a.sp) return 0;
  const int64_t M = a.M;
  const int64_t cell0 = s0 * M + d0, k = (s1 * M + d1) - cell0;
  int64_t slot = -1;
  if (!c.paircache.empty() && k > -2 * M && k < 2 * M && k != 0) {
    slot = 4 * M * cell0 + 2 * M + k;
    if (slot < 0 || uint64_t(slot) >= c.paircache.size()) slot = -1;
  }
  if (slot >= 0 && (c.paircache[size_t(slot)].gen >> 1) == c.pairgeneration) {
    const bool ntfs = c.paircache[size_t(slot)].gen & 1;
    const uint32_t dist = c.paircache[size_t(slot)].dist;
    n.comparisons++;
    if (ntfs) n.ntfspairs++;
    if (ntfs && dist != 0) n.ntfsfail++;
    c.cachehits++;
    return dist;
  }
  const int64_t P = d0 * a.G + (s0 + 1) * a.H - 1, N = d1 * a.G + s1 * a.H;
  const blkdistr& p = sampleblock(c, a, P);
  const blkdistr& q = sampleblock(c, a, N);
  if (p.unusable || q.unusable) return 0;
  c.cachemisses++;
  uint32_t dist = 0;
  bool evidence = false;
  const bool test = c.table.ntfstest;
  if (test && !p.runbroken && !q.runbroken && p.firstrecord >= 0 && q.firstrecord > p.firstrecord &&
      p.recordsectors == q.recordsectors &&
      ((wide(q.firstrecord) - p.firstrecord) * p.recordsectors + p.firstrecordsector) * 512 ==
          wide(q.firstrecordsector) * 512 + a.sb) {
    evidence = true;
  } else {
    evidence = test && (p.firstrecord >= 0 || q.firstrecord >= 0);
    dist = blkdistr_diff(p, q);
    if (evidence) n.ntfsfail++;
  }
  if (slot >= 0) {
    c.paircache[size_t(slot)] = {(c.pairgeneration << 1) | (evidence ? 1u : 0u), dist};
  }
  n.comparisons++;
  if (evidence) n.ntfspairs++;
  return dist;
}

// The first and last stripe whose cells tell the members apart.
bool isdiffblocks(raidscan_calc& c, const alignment& a, int64_t& first, int64_t& last) {
  raidscan_counts scratch;
  auto differs = [&](int64_t s) {
    bool have = false;
    uint32_t before = 0;
    for (int32_t d0 = 0; d0 < a.M; d0++)
      for (int32_t d1 = 0; d1 < a.M; d1++) {
        if (d0 == d1) continue;
        const uint32_t v = compblkdistr(c, a, scratch, s, d0, s, d1);
        if (have && v != before) return true;
        before = v;
        have = true;
      }
    return false;
  };
  first = 0;
  last = a.sp - 1;
  int64_t s = 0;
  while (s < a.sp && !differs(s)) s++;
  if (s >= a.sp) return false;
  first = s;
  for (int64_t t = a.sp - 1; t > first; t--)
    if (differs(t)) {
      last = t;
      break;
    }
  return true;
}

// Judges one candidate's walk over the buffer against the best so far.
void judge(raidscan_calc& c, int64_t index, const raidscan_key& key, const raidscan_counts& n,
           bool& full) {
  if (n.comparisons == 0) return;
  const int64_t f = n.ntfsfail, p = n.ntfspairs;
  bool replace = false;
  if (!c.best.empty()) {
    bool decided = false;
    if (f < p && !(c.bestntfs != 0 && wide(f) * c.bestntfs >= wide(p) * c.bestfail)) {
      replace = decided = true;
    }
    if (!decided && c.bestfail < c.bestntfs &&
        (p == 0 || wide(p) * c.bestfail < wide(f) * c.bestntfs))
      return;
    if (!decided) {
      const int cmp = raidscan_keycmp(key, c.bestkey);
      if (cmp > 0) return;
      if (cmp < 0) replace = true;
      else if (c.best.size() >= 2) return;
    }
  }
  if (replace) c.best.clear();
  if (int64_t(c.best.size()) >= c.table.total) {
    full = true;
    return;
  }
  c.best.push_back(index);
  if (c.best.size() == 1) {
    c.bestkey = key;
    c.bestfail = f;
    c.bestntfs = p;
    c.bestties = 0;
  } else {
    c.bestties++;
  }
}

void vote(raidscan_calc& c, int64_t index) {
  raidscan_config& cf = c.table.configs[size_t(index)];
  cf.votes++;
  cf.flags |= kRcChanged;
  if (!c.scorespresent && !(cf.flags & kRcListed)) {
    cf.flags |= kRcListed;
    c.ranked.push_back(index);
  }
  c.voteschanged = true;
}

// The buffer's vote: only a single best candidate gets it; the list is then emptied.
bool export_configs(raidscan_calc& c) {
  if (c.best.size() != 1) return false;
  vote(c, c.best.front());
  c.best.clear();
  return true;
}

void nullvote(raidscan_calc& c, int32_t stripe) {
  const int64_t index = c.table.total + (c.table.nullperstripe ? stripe : 0);
  if (index < int64_t(c.table.configs.size())) vote(c, index);
}

// The disk at array position e of an order, -1 when the position breaks the chain (parity, a
// missing disk, a member out of range or unusable).
struct orderview {
  const int8_t* order = nullptr;
  int32_t width = 0;
  int32_t disk(const raidscan_calc& c, int32_t members, int8_t e) const {
    const int32_t d = e < 0 || e >= width ? -1 : order[e];
    return d < 0 || d >= members || c.unusablemember[size_t(d)] ? -1 : d;
  }
};

// One candidate walked stripe by stripe from `first`: the table row and the stripe within the
// row's delay are stepped without divisions; comparisons end once the previous cell lies beyond
// `last`.
int64_t walkstripes(raidscan_calc& c, const alignment& a, const raidscan_leveltab& lt,
                    const orderview& ov, int64_t pos, int64_t delay, int64_t first, int64_t last,
                    raidscan_counts& n) {
  int64_t sum = 0, row = pos / delay, sub = pos % delay, ps = -1;
  int32_t pd = -1;
  for (int64_t s = first; s < a.sp; s++) {
    const int8_t* entry = lt.entry.data() + row * lt.slots;
    for (int32_t j = 0; j < lt.slots; j++) {
      const int32_t disk = ov.disk(c, a.M, entry[j]);
      if (disk < 0) {
        ps = -1;
        continue;
      }
      if (ps >= 0) {
        if (ps > last) return sum;
        sum += compblkdistr(c, a, n, ps, pd, s, disk);
      }
      ps = s;
      pd = disk;
    }
    if (++sub == delay) {
      sub = 0;
      if (++row == lt.rows) row = 0;
    }
  }
  return sum;
}

// The table of class sums for a cycle length in this alignment; null when it would not fit the
// limit (the walks then go stripe by stripe).
raidscan_calc::classtable* classtablefor(raidscan_calc& c, int64_t cycle, int32_t members) {
  for (raidscan_calc::classtable& t : c.classes)
    if (t.cycle == cycle && t.members == members) return &t;
  uint64_t used = 0;
  for (const raidscan_calc::classtable& t : c.classes) used += t.entry.size();
  const uint64_t want = uint64_t(cycle) * 2 * uint64_t(members) * uint64_t(members);
  if (cycle <= 0 || members <= 0 ||
      (used + want) * sizeof(raidscan_calc::classsum) > c.classlimit)
    return nullptr;
  raidscan_calc::classtable& t = c.classes.emplace_back();
  t.cycle = cycle;
  t.members = members;
  t.entry.assign(size_t(want), raidscan_calc::classsum{});
  return &t;
}

raidscan_calc::classsum& classslot(raidscan_calc::classtable& t, int64_t k, int32_t across,
                                   int32_t d0, int32_t d1) {
  const int64_t M = t.members;
  return t.entry[size_t(((k * 2 + across) * M + d0) * M + d1)];
}

// Every class sum of pairs of different disks at once, stripe by stripe: the distributions of a
// stripe's cells are computed and compared while they are at hand. Used when the orders place
// every disk at every position, so every such pair is asked for anyway.
void fillclasses(raidscan_calc& c, const alignment& a, raidscan_calc::classtable& t,
                 int64_t first, int64_t last) {
  const int32_t M = t.members;
  for (int64_t k = 0; k < t.cycle; k++)
    for (int32_t across = 0; across < 2; across++)
      for (int32_t d0 = 0; d0 < M; d0++)
        for (int32_t d1 = 0; d1 < M; d1++)
          if (across || d0 != d1) classslot(t, k, across, d0, d1) = {0, 0, 0, 0, c.classgeneration};
  int64_t k = 0;
  for (int64_t s = first; s <= last; s++) {
    for (int32_t across = 0; across < 2 && s + across < a.sp; across++)
      for (int32_t d0 = 0; d0 < M; d0++)
        for (int32_t d1 = 0; d1 < M; d1++) {
          if (!across && d0 == d1) continue;
          raidscan_counts n;
          const uint32_t dist = compblkdistr(c, a, n, s, d0, s + across, d1);
          raidscan_calc::classsum& e = classslot(t, k, across, d0, d1);
          e.sum += dist;
          e.comparisons += int32_t(n.comparisons);
          e.ntfsfail += int32_t(n.ntfsfail);
          e.ntfspairs += int32_t(n.ntfspairs);
        }
    if (++k == t.cycle) k = 0;
  }
  t.filled = c.classgeneration;
}

// The class sum of cycle position k: the distances from cell (s, d0) to (s + across, d1) over
// the stripes s = first + k, first + k + cycle, ... whose previous cell is not beyond `last`
// (across: whose next stripe lies in the part), computed on first use in the alignment.
const raidscan_calc::classsum& classentry(raidscan_calc& c, const alignment& a,
                                          raidscan_calc::classtable& t, int64_t first,
                                          int64_t last, int64_t k, int32_t across, int32_t d0,
                                          int32_t d1) {
  raidscan_calc::classsum& e = classslot(t, k, across, d0, d1);
  if (e.gen != c.classgeneration && c.table.orders > 1 && t.filled != c.classgeneration)
    fillclasses(c, a, t, first, last);
  if (e.gen == c.classgeneration) {
    c.cachehits += e.comparisons;
    return e;
  }
  raidscan_counts n;
  int64_t sum = 0;
  const int64_t end = across ? std::min(last, a.sp - 2) : last;
  for (int64_t s = first + k; s <= end; s += t.cycle)
    sum += compblkdistr(c, a, n, s, d0, s + across, d1);
  e.sum = sum;
  e.comparisons = int32_t(n.comparisons);
  e.ntfsfail = int32_t(n.ntfsfail);
  e.ntfspairs = int32_t(n.ntfspairs);
  e.gen = c.classgeneration;
  return e;
}

// One candidate from the class sums: the same pairs as the stripe-by-stripe walk, the stripes
// of each cycle position taken at once. Position k of the cycle uses the table row of
// (pos + k) mod cycle; the last position's next stripe uses position 0's row again.
int64_t walkclasses(raidscan_calc& c, const alignment& a, raidscan_calc::classtable& t,
                    const raidscan_leveltab& lt, const orderview& ov, int64_t pos, int64_t delay,
                    int64_t first, int64_t last, raidscan_counts& n) {
  int64_t sum = 0, row = pos / delay, sub = pos % delay;
  int32_t head = -1, prev = -1;  // position 0's first disk, the last disk of the position before
  auto add = [&](const raidscan_calc::classsum& e) {
    sum += e.sum;
    n.comparisons += e.comparisons;
    n.ntfsfail += e.ntfsfail;
    n.ntfspairs += e.ntfspairs;
  };
  for (int64_t k = 0; k < t.cycle; k++) {
    const int8_t* entry = lt.entry.data() + row * lt.slots;
    int32_t d = ov.disk(c, a.M, entry[0]);
    if (k == 0) head = d;
    else if (prev >= 0 && d >= 0) add(classentry(c, a, t, first, last, k - 1, 1, prev, d));
    for (int32_t j = 1; j < lt.slots; j++) {
      const int32_t next = ov.disk(c, a.M, entry[j]);
      if (d >= 0 && next >= 0) add(classentry(c, a, t, first, last, k, 0, d, next));
      d = next;
    }
    prev = d;
    if (++sub == delay) {
      sub = 0;
      if (++row == lt.rows) row = 0;
    }
  }
  if (prev >= 0 && head >= 0) add(classentry(c, a, t, first, last, t.cycle - 1, 1, prev, head));
  return sum;
}

// Walks every candidate of one stripe size over one alignment of a row.
void walkcandidates(raidscan_calc& c, const alignment& a, int32_t si, int64_t t,
                    int64_t stripenumber, int64_t offstripes, int64_t first, int64_t last,
                    uint32_t stripebytes) {
  raidscan_prepared& r = c.table;
  const int64_t stripesectors = stripebytes / r.sectorsize;
  const uint64_t spanbytes = uint64_t(r.samplespan) * r.sectorsize;
  if (a.sp < 2) return;
  for (int32_t l = 0; l < r.levels; l++) {
    const raidscan_leveltab& lt = c.levels[size_t(l)];
    const int64_t entries = int64_t(lt.entry.size());
    if (entries == 0 || lt.rows == 0 || lt.slots == 0 || entries != int64_t(lt.rows) * lt.slots)
      continue;
    const bool rowshifts =
        r.shiftson && (rotating(lt.type) || (r.orders == 1 && dynamic(lt.type)));
    const int32_t delays = (lt.type == kRaidStripe || lt.type == kRaid4) ? 1 : r.delays;
    for (int32_t y = 0; y < delays; y++) {
      const int64_t delay = int64_t(r.mindelay) << y;
      const int64_t cycle = lt.rows * delay;
      if (cycle <= 0) continue;
      // Class sums pay when a cycle position holds several stripes.
      raidscan_calc::classtable* classes =
          cycle < a.sp - first ? classtablefor(c, cycle, a.M) : nullptr;
      int64_t phase = (stripenumber % cycle + first) % cycle;
      if (offstripes) phase = ((phase - offstripes % cycle) % cycle + cycle) % cycle;
      int64_t step = 1, range = 1;
      if (r.shiftson) {
        if (stripebytes < spanbytes) step = int64_t(spanbytes / stripebytes);
        if (rowshifts && uint64_t(stripebytes) * delay < spanbytes) step = int64_t(r.shiftunit) * delay;
        range = rowshifts ? lt.rows * delay : delay;
      }
      step = std::max<int64_t>(step, 1);
      for (int64_t p = 0, count = 0; p < range; p += step, count++) {
        int64_t h = 0;
        if (rowshifts) h = count;
        else if (r.shiftson) h = (stripesectors * p + t) / r.samplespan;
        if (h >= r.shifts) break;
        const int64_t pos = ((phase - p) % cycle + cycle) % cycle;
        bool full = false;
        for (int32_t o = 0; o < r.orders && !full; o++) {
          orderview ov;
          const bool fixed = r.orders == 1 && c.fixed;
          ov.order = fixed ? c.fixedorder.data() : r.orderrows[size_t(o)].data();
          ov.width = fixed ? kRsFixedOrderMax : kRsOrderWidth;
          raidscan_counts n;
          int64_t sum = classes ? walkclasses(c, a, *classes, lt, ov, pos, delay, first, last, n)
                                : walkstripes(c, a, lt, ov, pos, delay, first, last, n);
          if (a.sb < r.blocksize) sum *= int64_t(r.blocksize / a.sb);
          const int64_t index = r.index(si, l, y, o, int32_t(h));
          raidscan_config& cf = r.configs[size_t(index)];
          cf.diffsum += sum;
          cf.pairs += n.comparisons;
          judge(c, index, raidscan_key{sum, n.comparisons}, n, full);
        }
      }
    }
  }
}

// Every null configuration not yet listed is listed.
void addnullconfigs(raidscan_calc& c) {
  for (int64_t i = c.table.total; i < int64_t(c.table.configs.size()); i++) {
    raidscan_config& cf = c.table.configs[size_t(i)];
    if (cf.flags & kRcListed) continue;
    cf.flags |= kRcListed | kRcChanged;
    c.ranked.push_back(i);
  }
}

}  // namespace

raidscan_leveltab raidscan_leveltable(uint8_t type, int32_t disks) {
  raidscan_leveltab t;
  t.type = type;
  if (disks < 1 || disks > kRsFixedOrderMax) return t;
  if (type == kRaidStripe) {
    t.rows = 1;
    t.slots = disks;
    for (int32_t i = 0; i < disks; i++) t.entry.push_back(int8_t(i));
    return t;
  }
  const int32_t parity = type >= kRaid6Forward ? 2 : 1;
  if (type < kRaid4 || type > kRaid6ForwardDyn || disks <= parity) return t;
  t.rows = type == kRaid4 ? 1 : disks;
  t.slots = disks - parity;
  t.entry.assign(size_t(t.rows) * size_t(t.slots), int8_t(-1));
  for (int32_t row = 0; row < t.rows; row++)
    for (int32_t m = 0; m < disks; m++) {
      const int32_t b = raid_dev2data(type, uint32_t(disks), 1, uint32_t(row), uint32_t(m));
      const int64_t j = int64_t(b) - int64_t(row) * t.slots;
      if (b >= 0 && j >= 0 && j < t.slots) t.entry[size_t(row * t.slots + j)] = int8_t(m);
    }
  return t;
}

bool raidscan_calcprepare(raidscan_calc& c, const raidscan_params& p, int32_t members,
                          uint32_t sectorsize, uint32_t devstripebytes, int64_t limit) {
  c = raidscan_calc{};
  if (!raidscan_prepare(c.table, p, members, sectorsize, devstripebytes, limit)) return false;
  c.fixed = p.fixedorder != 0;
  c.fixedorder = p.order;
  for (int8_t& d : c.fixedorder)
    if (d >= members) d = -1;
  for (uint8_t t : c.table.types) c.levels.push_back(raidscan_leveltable(t, c.table.disks));
  c.unusablemember.assign(size_t(std::max(members, 0)), 0);
  c.groups.resize(size_t(c.table.nullcount));
  addnullconfigs(c);
  return true;
}

void raidscan_calcmerge(raidscan_calc& c, const std::vector<raidscan_config>& loaded, bool plain) {
  raidscan_prepared& r = c.table;
  if (!r.prepared || loaded.empty()) return;
  for (int64_t i : c.ranked) r.configs[size_t(i)].flags &= uint8_t(~(kRcListed | kRcChanged));
  c.ranked.clear();
  c.scorespresent = false;
  for (const raidscan_config& l : loaded) {
    int64_t index = -1;
    if (l.flags & kRcNull) {
      index = r.total + (r.nullperstripe ? l.stripe : 0);
      if (index >= r.total + r.nullcount) continue;
    } else {
      if (l.stripe >= r.stripes || l.level < 0 || l.level >= r.levels || l.delay >= r.delays ||
          l.order < 0 || l.order >= r.orders || l.shift < 0 || l.shift >= r.shifts)
        continue;
      index = r.index(l.stripe, l.level, l.delay, l.order, l.shift);
    }
    raidscan_config& b = r.configs[size_t(index)];
    if (b.stripe != l.stripe || b.level != l.level || b.delay != l.delay || b.order != l.order ||
        b.shift != l.shift || ((b.flags ^ l.flags) & kRcNull))
      continue;
    if (plain && (b.flags & kRcListed)) continue;
    if (l.pairs != 0) c.scorespresent = true;
    const uint8_t keep = b.flags & (kRcNull | kRcShiftRows);
    b = l;
    b.flags = keep;
    if (plain) {
      b.flags |= kRcListed;
      c.ranked.push_back(index);
    }
  }
  addnullconfigs(c);
}

bool raidscan_evalbuffer(raidscan_calc& c, std::span<const uint8_t> buf, int64_t sector,
                         int32_t members, uint32_t partbytes) {
  raidscan_prepared& r = c.table;
  if (!r.prepared || members < 1 || partbytes == 0 || r.sectorsize == 0 ||
      partbytes % r.sectorsize != 0 || sector < 0)
    return false;
  if (int32_t(c.unusablemember.size()) != members) c.unusablemember.assign(size_t(members), 0);
  const uint64_t rowbytes = uint64_t(partbytes) * uint64_t(members);
  const uint64_t rowsectors = rowbytes / r.sectorsize;
  const uint64_t skip = uint64_t(sector) % rowsectors == 0 ? 0 : rowsectors - uint64_t(sector) % rowsectors;
  if (buf.size() < skip * r.sectorsize) return false;
  const uint64_t usable = buf.size() - skip * r.sectorsize;
  const uint64_t rows = usable / rowbytes;
  if (rows == 0) return false;

  // Working arrays: one distribution per sample block of a row, the pair cache.
  const uint32_t smallest = std::min(r.smalleststripe, r.blocksize ? r.blocksize : r.smalleststripe);
  const uint64_t blocks = rowbytes / std::max<uint32_t>(smallest, 1);
  if (c.distr.size() < blocks) {
    c.distr.resize(size_t(blocks));
    c.distrgen.assign(size_t(blocks), 0);
    c.distrgeneration = 0;
  }
  const uint64_t cells = (uint64_t(partbytes) / std::max<uint32_t>(r.smalleststripe, 1)) * uint64_t(members);
  const uint64_t slots = cells * 4 * uint64_t(members);
  if (slots <= kPairCacheMaxSlots && c.paircache.size() < slots) {
    c.paircache.assign(size_t(slots), raidscan_calc::pairslot{});
    c.pairgeneration = 0;
  }

  // A new buffer: its bytes differ from the last one's at the same addresses.
  c.distrdata = nullptr;
  bool voted = false;
  for (uint64_t row = 0; row < rows; row++) {
    const uint8_t* rowstart = buf.data() + skip * r.sectorsize + row * rowbytes;
    const uint64_t rowsector = uint64_t(sector) + skip + row * rowsectors;
    for (int32_t si = 0; si < r.stripes; si++) {
      const uint64_t stripe = uint64_t(r.smalleststripe) << si;
      if (stripe > (uint64_t(1) << 31)) break;
      const uint32_t sb = uint32_t(std::min<uint64_t>(stripe, r.blocksize ? r.blocksize : stripe));
      if (sb == 0 || rowbytes < uint64_t(r.disks) * sb || partbytes % sb != 0) continue;
      const uint64_t stripesectors = stripe / r.sectorsize;
      const int64_t stripenumber = int64_t(rowsector / (stripesectors * uint64_t(members)));
      const uint64_t rem = r.offset > 0 ? uint64_t(r.offset) % stripe : 0;
      const int64_t offstripes = r.offset > 0 ? int64_t(uint64_t(r.offset) / stripe) : 0;
      alignment a;
      a.sb = sb;
      a.M = members;
      a.G = int64_t(partbytes / sb);
      a.H = int64_t(stripe / sb);
      for (uint64_t t = 0;; t += r.samplespan) {
        const uint64_t lead = rem + t * r.sectorsize;
        if (lead >= stripe || lead >= partbytes) break;
        a.data = rowstart + lead;
        a.sp = int64_t((partbytes - lead) / stripe);
        if (a.data != c.distrdata || sb != c.distrsb) {
          if (++c.distrgeneration == 0) {
            std::fill(c.distrgen.begin(), c.distrgen.end(), 0);
            c.distrgeneration = 1;
          }
          c.distrdata = a.data;
          c.distrsb = sb;
          countcells(c, a);
        }
        if (++c.pairgeneration >= (1u << 31)) {
          for (raidscan_calc::pairslot& e : c.paircache) e.gen = 0;
          c.pairgeneration = 1;
        }
        if (++c.classgeneration == 0) {
          for (raidscan_calc::classtable& ct : c.classes)
            for (raidscan_calc::classsum& e : ct.entry) e.gen = 0;
          c.classgeneration = 1;
        }
        int64_t first = 0, last = 0;
        if (a.sp < 2 || !isdiffblocks(c, a, first, last)) break;
        walkcandidates(c, a, si, int64_t(t), stripenumber, offstripes, first, last,
                       uint32_t(stripe));
        if (!r.shiftson || r.samplespan == 0) break;
      }
      if (r.nullperstripe) {
        if (export_configs(c)) voted = true;
        else nullvote(c, si);
      }
    }
  }
  if (!r.nullperstripe) {
    if (export_configs(c)) voted = true;
    else nullvote(c, 0);
  }
  if (voted) c.blocksvoted++;
  return voted;
}

namespace {

bool meanatmost(const raidscan_key& k, const raidscan_tier& t) {
  return t.count > 0 && raidscan_keycmp(k, t.key) <= 0;
}

void scoretiers(raidscan_group& g, bool perstripe) {
  for (raidscan_tier& t : g.tier) t = raidscan_tier{};
  const int32_t n = g.top.listed, cap = g.top.capacity;
  if (n <= 0) return;
  auto s = [&](int32_t j) { return wide(g.top.key[size_t(j)].sum); };
  auto p = [&](int32_t j) { return wide(g.top.key[size_t(j)].pairs); };
  auto gap = [&](int32_t j) { return j + 1 == n || 63 * s(j + 1) * p(j) > 64 * s(j) * p(j + 1); };
  auto stops = [&](int32_t j, __int128 S, __int128 P) {
    return j + 1 == n || 63 * s(j + 1) * P > 64 * S * p(j + 1);
  };
  int32_t t1 = 0;
  {
    const __int128 S = 5 * s(0) / 4, P = p(0);
    for (int32_t j = 0; j < n;) {
      if (gap(j)) {
        t1 = j + 1;
        if (stops(j, S, P)) break;
      }
      j++;
      if (t1 > 0 && j >= (perstripe ? 3 : 16)) break;
      if (t1 == 0 && j >= (perstripe ? 6 : 32)) break;
    }
  }
  if (t1 > 0) {
    g.tier[0].key = g.top.key[size_t(t1 - 1)];
    g.tier[0].count = t1;
    g.tier[2].key = g.tier[0].key;
  }
  int32_t t2 = 0;
  if (t1 < n) {
    const __int128 S = 3 * s(t1) / 2, P = p(t1);
    for (int32_t j = t1; j < n && j + 1 < cap; j++)
      if (gap(j)) {
        t2 = j + 1;
        if (stops(j, S, P)) break;
      }
    if (t2 > 0) {
      g.tier[1].key = g.top.key[size_t(t2 - 1)];
      g.tier[1].count = t2;
      g.tier[2].key = g.tier[1].key;
    }
  }
  if (t2 < n) {
    g.tier[2].key = raidscan_key{int64_t(std::min<__int128>(2 * s(t2), INT64_MAX)),
                                 g.top.key[size_t(t2)].pairs};
    g.tier[2].count = 1;
  }
}

// The three highest distinct vote values of each group over the ranked list, from zero.
void votetiers(raidscan_calc& c) {
  const raidscan_prepared& r = c.table;
  for (raidscan_group& g : c.groups) {
    for (raidscan_tier& t : g.tier) t = raidscan_tier{};
    g.total = 0;
  }
  for (int64_t i : c.ranked) {
    const raidscan_config& cf = r.configs[size_t(i)];
    if (cf.flags & kRcNull) continue;
    const size_t gi = r.nullperstripe ? cf.stripe : 0;
    if (gi >= c.groups.size()) continue;
    raidscan_group& g = c.groups[gi];
    g.total++;
    auto& t = g.tier;
    const int64_t v = cf.votes;
    int k = 0;
    while (k < 3 && t[size_t(k)].votecount > 0 && t[size_t(k)].votevalue > v) k++;
    if (k == 3) continue;
    if (t[size_t(k)].votecount > 0 && t[size_t(k)].votevalue == v) {
      t[size_t(k)].votecount++;
      continue;
    }
    for (int m = 2; m > k; m--) t[size_t(m)] = t[size_t(m - 1)];
    t[size_t(k)].votevalue = v;
    t[size_t(k)].votecount = 1;
  }
}

int32_t votestate(const raidscan_group& g, int64_t votes) {
  const auto& t = g.tier;
  auto T = [&](int k) { return t[size_t(k)].votecount > 0 ? t[size_t(k)].votevalue : INT64_MAX; };
  const int64_t C1 = t[0].votecount, C2 = t[1].votecount, C3 = t[2].votecount;
  if (votes >= 1 && (votes >= T(0) || (C1 + C2 <= 8 && votes >= T(1)) ||
                     (C1 + C2 + C3 <= 8 && votes >= T(2))))
    return 0;
  if (votes >= T(1) || (C2 + C3 <= 32 && votes >= T(2)) || (g.total <= 64 && votes >= 2)) return 1;
  return 2;
}

// Pairs at its group's mean distance that each candidate's key starts with when ranked.
constexpr int64_t kPriorPairs = 16;

// The mean distance of each group's candidates taken together, -1 for a group without pairs:
// nearly all of them are wrong layouts, so this is what unrelated neighbours give at that stripe
// size.
std::vector<int64_t> groupmeans(const raidscan_calc& c) {
  const raidscan_prepared& r = c.table;
  std::vector<__int128> sum(c.groups.size(), 0), pairs(c.groups.size(), 0);
  for (int64_t i = 0; i < r.total; i++) {
    const raidscan_config& cf = r.configs[size_t(i)];
    const size_t gi = r.nullperstripe ? cf.stripe : 0;
    if (cf.pairs <= 0 || gi >= c.groups.size()) continue;
    sum[gi] += cf.diffsum;
    pairs[gi] += cf.pairs;
  }
  std::vector<int64_t> mean(c.groups.size(), -1);
  for (size_t g = 0; g < mean.size(); g++)
    if (pairs[g] > 0)
      mean[g] = int64_t(std::min<__int128>(sum[g] / pairs[g], INT64_MAX / 2 / kPriorPairs));
  return mean;
}

// The key a candidate is ranked by: its pairs and kPriorPairs more at its group's mean distance.
// A candidate with many pairs keeps its own mean; one with few (a large stripe has few
// boundaries in a buffer) cannot rank above the evidence of many by a lucky handful.
raidscan_key rankkey(const raidscan_calc& c, const std::vector<int64_t>& background,
                     const raidscan_config& cf) {
  const size_t gi = c.table.nullperstripe ? cf.stripe : 0;
  if (cf.pairs <= 0 || gi >= background.size() || background[gi] < 0)
    return raidscan_key{cf.diffsum, cf.pairs};
  const int64_t add = kPriorPairs * background[gi];
  return raidscan_key{cf.diffsum > INT64_MAX - add ? INT64_MAX : cf.diffsum + add,
                      cf.pairs > INT64_MAX - kPriorPairs ? INT64_MAX : cf.pairs + kPriorPairs};
}

}  // namespace

std::vector<raidscan_row> raidscan_rank(raidscan_calc& c) {
  raidscan_prepared& r = c.table;
  c.voteschanged = false;
  const bool perstripe = r.nullperstripe;
  const std::vector<int64_t> background = groupmeans(c);
  auto keyof = [&](const raidscan_config& cf) { return rankkey(c, background, cf); };
  raidscan_key reference;
  bool haveref = false;
  if (c.scorespresent) {
    for (raidscan_group& g : c.groups) {
      g.top = raidscan_toplist{};
      g.top.capacity = perstripe ? 32 : 64;
    }
    raidscan_key A, B, C;
    bool hA = false, hB = false, hC = false;
    for (int64_t i = 0; i < r.total; i++) {
      const raidscan_config& cf = r.configs[size_t(i)];
      if (cf.pairs <= 0) continue;
      const raidscan_key k = keyof(cf);
      if (cf.pairs >= 8 && (!hA || raidscan_keycmp(k, A) < 0)) A = k, hA = true;
      if (cf.pairs >= 8 && cf.diffsum != 0 && (!hC || raidscan_keycmp(k, C) < 0)) C = k, hC = true;
      if (!hB || raidscan_keycmp(k, B) < 0) B = k, hB = true;
      const size_t gi = perstripe ? cf.stripe : 0;
      if (gi < c.groups.size()) entropy_insindx(c.groups[gi].top, k, int32_t(i));
    }
    if (!hA) A = B, hA = hB;
    if (!hC) C = A, hC = hA;
    reference = C;
    haveref = hC;
    for (raidscan_group& g : c.groups) scoretiers(g, perstripe);
    for (int64_t i = 0; i < r.total; i++) {
      raidscan_config& cf = r.configs[size_t(i)];
      if ((cf.flags & kRcListed) || cf.pairs <= 0) continue;
      const size_t gi = perstripe ? cf.stripe : 0;
      if (gi >= c.groups.size()) continue;
      const raidscan_tier& t3 = c.groups[gi].tier[2];
      if (t3.key.pairs > 0 && raidscan_keycmp(keyof(cf), t3.key) <= 0) {
        cf.flags |= kRcListed;
        c.ranked.push_back(i);
      }
    }
  } else {
    votetiers(c);
  }

  std::vector<raidscan_row> rows;
  rows.reserve(c.ranked.size());
  for (size_t pos = 0; pos < c.ranked.size(); pos++) {
    const int64_t i = c.ranked[pos];
    raidscan_config& cf = r.configs[size_t(i)];
    cf.flags &= uint8_t(~kRcChanged);
    raidscan_row row;
    row.position = int32_t(pos);
    row.config = i;
    row.stripebytes = int64_t(r.stripebytes(cf));
    row.votes = cf.votes;
    if (cf.flags & kRcNull) {
      row.shiftbytes = -1;
      row.state = 2;
      rows.push_back(row);
      continue;
    }
    row.shiftbytes = raidscan_ishift2LBA(cf, r) * int64_t(r.sectorsize);
    row.level = cf.level + 1;
    row.order = cf.order;
    row.delay = int32_t(r.delayof(cf));
    const raidscan_key k = keyof(cf);
    const size_t gi = perstripe ? cf.stripe : 0;
    const raidscan_group* g = gi < c.groups.size() ? &c.groups[gi] : nullptr;
    if (c.scorespresent) {
      row.score = haveref && cf.pairs > 0 ? std::min(entropy_perc(reference, k), 1000) : 0;
      if (cf.pairs <= 0 || !g) row.state = 3;
      else if (meanatmost(k, g->tier[0]) && cf.pairs >= 8) row.state = 0;
      else if (meanatmost(k, g->tier[0]) || meanatmost(k, g->tier[1])) row.state = 1;
      else if (meanatmost(k, g->tier[2])) row.state = 2;
      else row.state = 3;
      row.mean = raidscan_meanfigure(raidscan_key{cf.diffsum, cf.pairs}, r.blocksize);
    } else if (c.blocksvoted <= 0 || !g) {
      row.state = 2;
    } else {
      row.score = int32_t(std::min<__int128>(wide(cf.votes) * 1000 / c.blocksvoted, 1000));
      row.state = votestate(*g, cf.votes);
    }
    rows.push_back(row);
  }
  c.exported = std::max<int32_t>(c.exported, int32_t(c.ranked.size()));
  return rows;
}

}  // namespace vorn
