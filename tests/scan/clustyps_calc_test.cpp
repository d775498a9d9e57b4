// The matcher of one element against one raw type's finds, and the block's start thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scantest_support.h"
#include "volumes/volscan.h"

namespace vorn::test {
namespace {

TEST(ClustypsCalc, MatchingFinds) {
  // Finds at 10,000 (size 1,000), 20,000 (size unknown) and 90,000 (size 5,000).
  const rawfoundfile finds[] = {{10000, 1000}, {20000, 0x7fffffff}, {90000, 5000}};
  clustyp_rawtype t{finds, 3, 0, 0, 100};
  const int64_t E = 4096;  // cluster 1 at 4,096 bytes per cluster
  struct Case {
    const char* name;
    uint32_t sizeword;
    int64_t S, T;
    int64_t wlow, whigh;
    bool support;
    int32_t count, wcount;
    int64_t lowest, highest, newlow, newhigh;
  };
  const Case cases[] = {
      // Two finds in the range: no size check, the window becomes their span.
      {"two finds", 50, 0, 20000, 0, -1, true, 2, 2, 5904, 15904, 5904, 15904},
      // One find whose size is below the element's by more than the tolerance: no support.
      {"one find too small", 1200, 0, 10000, 0, -1, false, 0, 0, 0, -1, 0, -1},
      {"one find within the tolerance", 1100, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904, 5904},
      {"not comparable", 1200 | kCtNotComparable, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904,
       5904},
      {"unknown element size", 0, 0, 10000, 0, -1, true, 1, 1, 5904, 5904, 5904, 5904},
      // One find outside a given window: support, but none inside the window.
      {"outside the window", 1000, 0, 10000, 0, 100, true, 1, 0, 5904, 5904, 0, 100},
      // Two finds, the window meets one of them: it is checked alone.
      {"window meets one", 1000, 0, 20000, 5000, 6000, true, 2, 1, 5904, 15904, 5904, 5904},
      {"nothing in the range", 1000, 100000, 200000, 0, -1, false, 0, 0, 0, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t wl = c.wlow, wh = c.whigh;
    ofsmatch m;
    EXPECT_EQ(devscan_ofstypsAtblockNew(t, c.sizeword, c.S, c.T, E, wl, wh, m), c.support);
    EXPECT_EQ(m.count, c.count);
    EXPECT_EQ(m.wcount, c.wcount);
    EXPECT_EQ(m.lowest, c.lowest);
    EXPECT_EQ(m.highest, c.highest);
    EXPECT_EQ(wl, c.newlow);
    EXPECT_EQ(wh, c.newhigh);
  }
  // A type that needs known sizes refuses a single find of size id 0.
  const rawfoundfile zero[] = {{10000, 0}};
  clustyp_rawtype z{zero, 1, 0, 1, 0};
  int64_t wl = 0, wh = -1;
  ofsmatch m;
  EXPECT_FALSE(devscan_ofstypsAtblockNew(z, 0, 0, 10000, E, wl, wh, m));
  // Positions near the ends of the 64-bit range saturate instead of wrapping.
  EXPECT_FALSE(devscan_ofstypsAtblockNew(t, 0, INT64_MAX - 10, INT64_MAX, E, wl, wh, m));
}

TEST(ClustypsCalc, Thresholds) {
  EXPECT_EQ(calcthresh(0), 2u);
  EXPECT_EQ(calcthresh(41), 3u);
  EXPECT_EQ(calcthresh(100000), 200u);
  blkstartlist l;
  // An empty list: (0, 2), limited by the item counts.
  startthresh t = devscan_clustypblk_getstartthresh(false, l, 1, 0, false, 0, 0, 2, 0, 0);
  EXPECT_EQ(t.minlive, 0u);
  EXPECT_EQ(t.minall, 1u);
  // Ten starts of falling support.
  for (uint32_t k = 0; k < 10; k++) {
    blkstart s;
    s.live = 20 - k;
    s.all = 30 - k;
    l.starts.push_back(s);
    l.order.push_back(int32_t(k));
  }
  // Root mode, g = 1: rank round(sqrt(1/32) x 32) = 6, at most 2b + 1.
  t = devscan_clustypblk_getstartthresh(true, l, 100, 100, false, 99, 99, 2, 0, 0);
  EXPECT_EQ(t.minlive, 14u);
  EXPECT_EQ(t.minall, 25u);
  EXPECT_FALSE(t.ambiguous);
  // g = 18: round(sqrt(18/32) x 32) = 24, cut to 2b + 1 = 5; the item count limits the all.
  t = devscan_clustypblk_getstartthresh(true, l, 20, 20, false, 2, 2, 2, 0, 0);
  EXPECT_EQ(t.minlive, 15u);
  EXPECT_EQ(t.minall, 20u);
  // g = 4 outside root mode: rank (4 + 1) / 2 + 1 = 3.
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 96, 96, 2, 0, 0);
  EXPECT_EQ(t.minlive, 17u);
  EXPECT_EQ(t.minall, 28u);
  // A rank beyond the list keeps (0, 2), limited by the items.
  l.starts.resize(2);
  l.order.resize(2);
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 50, 50, 2, 0, 0);
  EXPECT_EQ(t.minlive, 0u);
  EXPECT_EQ(t.minall, 2u);
  // A rank equal to the list's length: the last start without the +1.
  t = devscan_clustypblk_getstartthresh(false, l, 100, 100, false, 99, 99, 2, 0, 0);
  EXPECT_EQ(t.minlive, 19u);
  EXPECT_EQ(t.minall, 29u);
}

}  // namespace
}  // namespace vorn::test

// ---- The calculation over a synthetic volume ----
namespace vorn::test {
namespace {

constexpr int32_t kJpg = 20, kPng = 21;

// A context with the extensions jpg and png linked to two raw types whose finds the test sets.
struct calcenv {
  ctxptr ctx;
  stubmodule* module = devscan_newmodule<stubmodule>(ctx.ctx, kScanModuleExfat);
  std::vector<rawfoundfile> finds[2];
  uint32_t tolerance = 0;
  clustyps stats;
  int32_t jpg = -1, png = -1;
  calcenv(int64_t devsize = int64_t(1) << 30) {
    ctx->devsize = devsize;
    ctx->lastsector = devsize / 512 - 1;
    ctx->rangestart = 0;
    ctx->rangeend = devsize / 512;
    ctx->readsectors = ctx->rangeend;  // the scan is complete
    ctx->sec = ctx->rangeend;
    jpg = devscan_extadd(ctx, devscan_extkey8("jpg", 3), kJpg, 1, 1, 0);
    png = devscan_extadd(ctx, devscan_extkey8("png", 3), kPng, 1, 1, 0);
    ctx->rawtypeof = [this](int32_t type, clustyp_rawtype& out) {
      if (type != kJpg && type != kPng) return false;
      const std::vector<rawfoundfile>& f = finds[type - kJpg];
      out = clustyp_rawtype{f.data(), int32_t(f.size()), 0, 0, tolerance};
      return true;
    };
    module->taskmask = kCalcStructures | kCalcSignatures;
    module->stats = &stats;
  }
  void sortfinds() {
    for (auto& f : finds)
      std::sort(f.begin(), f.end(), [](const rawfoundfile& a, const rawfoundfile& b) {
        return a.position < b.position;
      });
  }
};

struct volspec {
  int64_t start;
  uint32_t cs;
  int32_t files;
  uint32_t seed;
};

// Elements of `files` files of a volume and their finds where they lie on the device.
clustyp_array makevolume(calcenv& env, const volspec& v, double keep = 1.0) {
  std::mt19937 rng(v.seed);
  clustyp_array els;
  uint32_t cluster = 0;
  for (int32_t i = 0; i < v.files; i++) {
    cluster += 1 + rng() % 200;
    const uint32_t size = 1000 + rng() % 500000;
    clustyp_entry e;
    e.cluster = cluster;
    e.sizeword = size | (i % 7 == 0 ? kCtDeleted : 0);
    e.kind = int16_t(i % 3 ? env.jpg : env.png);
    clustyps_add(els, e);
    const int64_t pos = v.start + int64_t(cluster) * v.cs;
    if (pos >= 0 && std::uniform_real_distribution<double>(0, 1)(rng) < keep)
      env.finds[i % 3 ? 0 : 1].push_back({pos, size});
  }
  return els;
}

struct calcresult {
  std::vector<int32_t> exported;
};

// Runs a whole calculation over one block per element array with the trial cluster sizes.
calcresult runcalc(calcenv& env, const std::vector<clustyp_array>& blocks,
                   std::vector<uint32_t> sizes, uint32_t flags = kCalcSignatures,
                   int32_t mode = kCalcModeNormal) {
  calcresult res;
  clustyps_calcdata calc;
  clustyps_datainit_ex(env.module, env.stats, flags, int64_t(blocks.size()), mode, calc, true);
  calc.markchanges = 1;
  calc.exportcb = [&](int32_t c) { res.exported.push_back(c); };
  calc.blockcount = uint32_t(blocks.size());
  for (size_t b = 0; b < blocks.size(); b++) {
    clustyps_blockreq rq;
    rq.block = int32_t(b);
    rq.elements = blocks[b].data();
    rq.elementcount = int32_t(blocks[b].size());
    rq.objects = uint32_t(blocks[b].size());
    std::unique_ptr<blocktask> task;
    for (uint32_t cs : sizes) {
      rq.clustersize = cs;
      if (!task)
        task = clustyps_calcstarts_task(calc, rq, uint32_t(b), &env.stats);
      else
        clustyps_calcstarts_taskreset(*task, calc, uint32_t(b), &env.stats, rq);
      EXPECT_TRUE(task);
      if (!task) return res;
      int64_t steps = 0;
      while (clustyps_calcstarts_taskiterate(*task, false)) {
        clustyps_calcstarts_updateblockparams(*task, rq);
        if (++steps > 10000000) {
          ADD_FAILURE() << "the task does not end";
          break;
        }
      }
    }
    clustyps_calcstarts_taskcompleteex(task, env.stats, calc);
  }
  clustyps_calcstarts_datacompleteex(env.stats, calc);
  clustyps_datadone(calc);
  return res;
}

// The candidate with the largest all sum among the reliable ones (-1 none).
int32_t bestcandidate(const clustyps& s) {
  int32_t best = -1;
  for (int32_t c = 0; c < s.vstartcount; c++) {
    bool reliable = false;
    for (uint32_t l : s.links[size_t(c)].links) reliable |= (l & kLinkReliable) != 0;
    if (!reliable) continue;
    if (best < 0 || s.vstarts[size_t(c)].allsum > s.vstarts[size_t(best)].allsum) best = c;
  }
  return best;
}

TEST(ClustypsCalc, FindsTheVolumeStart) {
  struct Case {
    const char* name;
    int64_t start;
    uint32_t cs;
  };
  const Case cases[] = {
      {"at 1 MiB", 1 << 20, 4096},
      {"before the device", -(int64_t(1) << 20), 4096},
      {"odd sectors, 512-byte clusters", 63 * 512, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calcenv env;
    const clustyp_array els = makevolume(env, {c.start, c.cs, 300, 7});
    env.sortfinds();
    const calcresult r = runcalc(env, {els}, {512, 4096});
    const int32_t best = bestcandidate(env.stats);
    ASSERT_GE(best, 0);
    EXPECT_EQ(env.stats.vstarts[size_t(best)].position, c.start);
    EXPECT_EQ(env.stats.vstarts[size_t(best)].clustersize, c.cs);
    EXPECT_FALSE(r.exported.empty());
    vstart_quality q;
    ASSERT_TRUE(devscan_vstart_qual(env.stats, best, q, env.ctx));
    EXPECT_GT(q.allshare, 500);
    EXPECT_EQ(q.coverage, 1000);  // no expected objects, links present
    EXPECT_EQ(devscan_getclustypstartindx(env.stats, c.start, c.cs, 0), best);
    // The reported memory stays within 10 % of the exact count.
    const int64_t reported = clustyps_starts_memallocated(env.stats, false);
    const double exact = double(clustyps_exactmem(env.stats));
    EXPECT_LE(std::abs(double(reported) - exact), exact * 0.1 + 4096);
  }
}

TEST(ClustypsCalc, NoisyFindsStillRankFirst) {
  calcenv env;
  const int64_t start = 5 << 20;
  const clustyp_array els = makevolume(env, {start, 4096, 400, 11}, 0.7);
  std::mt19937 rng(5);
  for (int i = 0; i < 300; i++)
    env.finds[rng() % 2].push_back({int64_t(rng() % (1u << 30)), uint32_t(1000 + rng() % 500000)});
  env.sortfinds();
  {
    runcalc(env, {els}, {4096});
    const int32_t best = bestcandidate(env.stats);
    ASSERT_GE(best, 0);
    EXPECT_EQ(env.stats.vstarts[size_t(best)].position, start);
  }
  // A long calculation has no evaluation limit and still ends.
  clustyps_clearstartsex(env.stats, false);
  runcalc(env, {els}, {4096}, kCalcSignatures | kCalcLong);
  const int32_t best = bestcandidate(env.stats);
  ASSERT_GE(best, 0);
  EXPECT_EQ(env.stats.vstarts[size_t(best)].position, start);
}

// Candidates and their quality records, in comparable form.
std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t>> summary(
    calcenv& env) {
  std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint32_t, uint16_t, uint16_t>> out;
  for (int32_t c = 0; c < env.stats.vstartcount; c++) {
    vstart_quality q;
    devscan_vstart_qual(env.stats, c, q, env.ctx);
    const vstart& v = env.stats.vstarts[size_t(c)];
    out.emplace_back(v.position, v.clustersize, q.allsum, q.supporting, q.allshare,
                     q.estimateshare);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClustypsCalc, InsertionOrderDoesNotMatter) {
  calcenv a, b;
  const clustyp_array els = makevolume(a, {3 << 20, 4096, 200, 3});
  makevolume(b, {3 << 20, 4096, 200, 3});
  std::mt19937 rng(9);
  for (int i = 0; i < 100; i++) {
    const rawfoundfile f{int64_t(rng() % (1u << 28)), 0x7fffffff};
    a.finds[0].push_back(f);
    b.finds[0].push_back(f);
  }
  a.sortfinds();
  b.sortfinds();
  clustyp_array shuffled;
  std::vector<clustyp_entry> v(els.begin(), els.end());
  std::shuffle(v.begin(), v.end(), rng);
  for (const clustyp_entry& e : v) clustyps_add(shuffled, e);
  runcalc(a, {els}, {4096});
  runcalc(b, {shuffled}, {4096});
  EXPECT_EQ(summary(a), summary(b));
  EXPECT_FALSE(summary(a).empty());
}

// A task over the elements, prepared but not run.
std::unique_ptr<blocktask> maketask(calcenv& env, clustyps_calcdata& calc, const clustyp_array& els,
                                    uint32_t cs, int32_t mode = kCalcModeNormal) {
  clustyps_datainit_ex(env.module, env.stats, kCalcSignatures, 1, mode, calc, true);
  clustyps_blockreq rq;
  rq.block = 0;
  rq.clustersize = cs;
  rq.elements = els.data();
  rq.elementcount = int32_t(els.size());
  return clustyps_calcstarts_task(calc, rq, 0, &env.stats);
}

TEST(ClustypsCalc, OnePositionForEveryElement) {
  calcenv env;
  const clustyp_array els = makevolume(env, {1 << 20, 4096, 50, 1});
  env.sortfinds();
  clustyps_calcdata calc;
  auto task = maketask(env, calc, els, 4096);
  ASSERT_TRUE(task);
  while (clustyps_calcstarts_taskiterate(*task, false)) {
  }
  ASSERT_EQ(task->starts.starts.size(), 1u);
  const blkstart& s = task->starts.starts[0];
  EXPECT_EQ(s.position, 1 << 20);
  EXPECT_EQ(s.all, uint32_t(els.size()));
  EXPECT_EQ(s.supporting.size(), els.size());
  EXPECT_TRUE(task->ranges.empty() || task->ranges[0].all < els.size());
}

TEST(ClustypsCalc, SplitWithoutABestPoint) {
  calcenv env;
  clustyp_array els;
  clustyp_entry e;
  e.cluster = 5000;
  e.kind = int16_t(env.jpg);
  clustyps_add(els, e);
  // Two finds: the element implies -4,096 and 4,095 (1-byte clusters), no single best point.
  env.finds[0] = {{904, 0}, {9095, 0}};
  clustyps_calcdata calc;
  auto task = maketask(env, calc, els, 1);
  ASSERT_TRUE(task);
  ASSERT_EQ(task->ranges.size(), 1u);
  clustyps_calcstarts_splitNew(*task, 0);
  ASSERT_EQ(task->ranges.size(), 2u);
  std::vector<std::pair<int64_t, int64_t>> parts;
  for (const startrange& r : task->ranges) parts.emplace_back(r.start, r.end);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts[0], std::make_pair(int64_t(-4096), int64_t(0)));
  EXPECT_EQ(parts[1], std::make_pair(int64_t(0), int64_t(4096)));
}

TEST(ClustypsCalc, TaskEdgeCases) {
  calcenv env;
  const clustyp_array els = makevolume(env, {1 << 20, 4096, 30, 2});
  env.sortfinds();
  {
    // An aborted task completes at once, finished.
    clustyps_calcdata calc;
    auto task = maketask(env, calc, els, 4096);
    clustyps_blocktask_setaborted(task.get(), calc);
    EXPECT_FALSE(clustyps_calcstarts_taskiterate(*task, false));
    EXPECT_FALSE(clustyps_calcstarts_taskcompleteex(task, env.stats, calc));
    EXPECT_FALSE(clustyps_calcstarts_task(calc, clustyps_blockreq{}, 0, &env.stats));
  }
  {
    // Given-starts mode without start records: no ranges, done at the first iteration.
    clustyps_calcdata calc;
    auto task = maketask(env, calc, els, 4096, kCalcModeGiven0);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->ranges.empty());
    EXPECT_FALSE(clustyps_calcstarts_taskiterate(*task, false));
  }
  {
    // Block -1 with a group: the group's first block.
    clustyps_clearstartsex(env.stats, false);
    clustyps_reallocblkGindx(env.stats, 10, 0);
    const int32_t g = clustyps_Gblkalloc(env.stats, 7, nullptr);
    clustyps_calcdata calc;
    clustyps_datainit(calc, env.module, env.ctx, kCalcSignatures, kCalcModeNormal);
    clustyps_blockreq rq;
    rq.block = -1;
    rq.group = g;
    rq.clustersize = 4096;
    auto task = clustyps_calcstarts_task(calc, rq, 0, &env.stats);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->req.block, 7);
  }
  // A stop asked from outside ends the task with what it found.
  {
    clustyps_calcdata calc;
    auto task = maketask(env, calc, els, 4096);
    env.ctx->calcstop = true;
    EXPECT_FALSE(clustyps_calcstarts_taskiterate(*task, false));
    EXPECT_FALSE(env.ctx->calcstop);
  }
}

TEST(ClustypsCalc, Bounds) {
  struct Case {
    int64_t devsize;
    int64_t P;
  };
  for (const Case& c : {Case{3000000000, int64_t(1) << 32}, Case{10000000000000, int64_t(1) << 42},
                        Case{512, 512}}) {
    calcenv env(c.devsize);
    clustyps_calcdata calc;
    clustyps_datainit(calc, env.module, env.ctx, 0, kCalcModeNormal);
    EXPECT_EQ(calc.highbound, c.P);
    EXPECT_EQ(calc.lowbound, -c.P);
  }
  EXPECT_EQ(clustyps_scannedtoperc(2097152, 8388608), 64u);
  EXPECT_EQ(clustyps_scannedtoperc(5, 0), 0u);
  EXPECT_EQ(clustyps_relperc(5, 10, 100), 500);
  EXPECT_EQ(clustyps_relperc(10, 10, 3), 1000);
  EXPECT_EQ(clustyps_relperc(0, 10, 10), 0);
  // Scaling to the scan range: a quarter scanned gives four times; products above 64 bits.
  calcenv env(int64_t(1) << 50);
  env.ctx->readsectors = 1;
  EXPECT_EQ(clustyps_scalefoundnum(1000, 0, env.ctx), UINT32_MAX);
  env.ctx->readsectors = env.ctx->rangeend / 4;
  EXPECT_EQ(clustyps_scalefoundnum(1000, 0, env.ctx), 4000u);
  EXPECT_EQ(clustyps_scalefoundnum(1000, 3000, env.ctx), 3000u);
  env.ctx->readsectors = env.ctx->rangeend;
  EXPECT_EQ(clustyps_scalefoundnum(1000, 0, env.ctx), 1000u);
  clustyps_calcdata calc;
  EXPECT_EQ(clustyps_reliablemin(calc, 40), 2u);
  EXPECT_EQ(clustyps_reliablemin(calc, 60), 3u);
}

blkstart startof(uint32_t all, uint32_t live, int64_t pos) {
  blkstart s;
  s.all = all;
  s.live = live;
  s.position = pos;
  s.clustersize = 4096;
  return s;
}

TEST(ClustypsCalc, CloseStartsAndReliableSupport) {
  blkstartlist l;
  for (uint32_t k = 0; k < 5; k++) {
    l.starts.push_back(startof(100 - k, 100 - k, k));
    l.order.push_back(int32_t(k));
  }
  // Four starts within 10 % of the best: the close count becomes 0; three are close.
  realstarts r = clustyps_blkrealstartsnumex(l, 0, 2);
  EXPECT_EQ(r.n, 5);
  EXPECT_EQ(r.close, 0);
  l.starts[3] = startof(80, 80, 3);
  l.starts[4] = startof(70, 70, 4);
  r = clustyps_blkrealstartsnumex(l, 0, 2);
  EXPECT_EQ(r.close, 3);
  l.starts[1] = startof(50, 50, 1);
  l.starts[2] = startof(40, 40, 2);
  l.starts[3] = startof(30, 30, 3);
  l.starts[4] = startof(20, 20, 4);
  r = clustyps_blkrealstartsnumex(l, 35, 0);
  EXPECT_EQ(r.n, 3);
  EXPECT_EQ(r.close, 1);

  // A merged task with a group of 8 items: a start with all support 6 is reliable support; one
  // with 3 (no expected objects, below the large-support bar) is not.
  struct Case {
    uint32_t all, live;
    bool reliable;
  };
  for (const Case& c : {Case{6, 6, true}, Case{3, 3, false}}) {
    calcenv env;
    clustyps_calcdata calc;
    clustyps_datainit_ex(env.module, env.stats, kCalcSignatures, 1, kCalcModeNormal, calc, true);
    blocktask t;
    t.ctx = env.ctx;
    t.stats = &env.stats;
    t.calc = &calc;
    t.items = t.liveitems = 8;
    t.bestall = c.all;
    t.bestlive = c.live;
    t.req.block = 0;
    t.req.clustersize = 4096;
    t.starts.starts.push_back(startof(c.all, c.live, 1 << 20));
    t.starts.order.push_back(0);
    clustyps_addblockstartsex(env.stats, calc, t);
    ASSERT_EQ(env.stats.vstartcount, 1);
    const vstart_gblks& l2 = env.stats.links[0];
    ASSERT_EQ(l2.linkcount, 1u);
    EXPECT_EQ((l2.links[0] & kLinkReliable) != 0, c.reliable);
    EXPECT_EQ(env.stats.vstarts[0].allsum, c.reliable ? c.all : 0u);
  }
}

TEST(ClustypsCalc, QualityWithoutLinks) {
  calcenv env;
  blkstart s = startof(3, 3, 4096);
  clustyps_addstart(env.stats, 4096, s, 0, 4096);
  vstart_quality q;
  ASSERT_TRUE(devscan_vstart_qual(env.stats, 0, q, env.ctx));
  EXPECT_EQ(q.coverage, 0);
  EXPECT_FALSE(devscan_vstart_qual(env.stats, 1, q, env.ctx));
}

TEST(ClustypsCalc, AbortKeepsTheMergedStarts) {
  calcenv env;
  const clustyp_array els = makevolume(env, {1 << 20, 4096, 100, 4});
  env.sortfinds();
  runcalc(env, {els}, {4096});
  const int32_t before = env.stats.vstartcount;
  ASSERT_GT(before, 0);
  env.ctx->module_states[kScanModuleExfat] |= kModStateResults;
  env.module->lastresult = 5;
  clustyps_calcdata calc;
  clustyps_datainit_ex(env.module, env.stats, kCalcSignatures, 1, kCalcModeNormal, calc, true);
  EXPECT_GT(env.stats.snapshotcount, 0);
  clustyps_blockreq rq;
  rq.block = 0;
  rq.clustersize = 4096;
  rq.elements = els.data();
  rq.elementcount = int32_t(els.size());
  auto task = clustyps_calcstarts_task(calc, rq, 0, &env.stats);
  clustyps_calcstarts_taskiterate(*task, false);
  env.ctx->calcabort = true;
  task->progress += 1000;  // the next slice shows the status and sees the abort
  while (clustyps_calcstarts_taskiterate(*task, false)) {
  }
  EXPECT_FALSE(clustyps_calcstarts_taskcompleteex(task, env.stats, calc));
  clustyps_calcstarts_datacompleteex(env.stats, calc);
  EXPECT_EQ(env.stats.vstartcount, before);
  EXPECT_EQ(env.stats.snapshotcount, 0);
  EXPECT_EQ(env.ctx->module_states[kScanModuleExfat] & kModStateResults, 0u);
  EXPECT_EQ(env.module->lastresult, 0);
}

TEST(ClustypsCalc, RecalculationQuestion) {
  calcenv env;
  env.ctx->module_flags[kScanModuleExfat] = kCalcStructures;
  env.ctx->fidsfound = 3;
  // Nothing ticked, then only "Long calculation": asked again; then structures and long.
  const uint32_t answers[] = {0, 4, 5};
  int asked = 0;
  uint32_t enabledseen = 0, firstticked = 99;
  uint32_t flags = 0;
  EXPECT_TRUE(devscan_getrecalcflags(
      env.module,
      [&](uint32_t& ticked, uint32_t enabled) {
        if (asked == 0) firstticked = ticked;
        enabledseen = enabled;
        ticked = answers[asked++];
        return true;
      },
      flags));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(firstticked, 1u);
  EXPECT_EQ(enabledseen, 7u);
  EXPECT_EQ(flags, kCalcAsked | kCalcStructures | kCalcLong);
  // Without found files the signatures box is disabled; cancel changes nothing.
  env.ctx->fidsfound = 0;
  flags = 123;
  EXPECT_FALSE(devscan_getrecalcflags(
      env.module,
      [&](uint32_t&, uint32_t enabled) {
        enabledseen = enabled;
        return false;
      },
      flags));
  EXPECT_EQ(enabledseen, 5u);
  EXPECT_EQ(flags, 123u);
}

}  // namespace
}  // namespace vorn::test
