// Scan requests, scanned states of ranges, read counts and the calculation timing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "scan/clustyps.h"
#include "scan/devscan_req.h"
#include "scantest_support.h"

namespace vorn {
namespace {

using test::ctxptr;
using test::stubmodule;

constexpr uint32_t kNtfs = 1u << kScanModuleNtfs, kFat = 1u << kScanModuleFat;

// A context scanning [start, end) of a device of `sectors` sectors with the NTFS module.
void setrange(devscan_info* ctx, int64_t start, int64_t end, int64_t sectors, int32_t block) {
  ctx->lastsector = sectors - 1;
  ctx->devsize = sectors * 512;
  ctx->rangestart = start;
  ctx->rangeend = end;
  ctx->rangestartbyte = start * 512;
  ctx->rangeendbyte = end * 512;
  ctx->block = block;
  ctx->scan_modules = kNtfs;
}

TEST(DevscanRequests, LinearScanHalfwayThroughARange) {
  ctxptr ctx;
  setrange(ctx, 0, 1000, 1000, 20);
  ctx->sec = 40;
  EXPECT_EQ(devscan_innerrangereadsectors(ctx, 0, 100), 40);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 0, 100), -1);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 0, 40), 1);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 40, 100), 0);
  EXPECT_EQ(devscan_rangescannedperc(ctx, kNtfs, 0, 100 * 512), 40);
  EXPECT_TRUE(devscan_rangecompleted(ctx, kNtfs, 0, 40 * 512));
  EXPECT_FALSE(devscan_rangecompleted(ctx, kNtfs, 0, 40 * 512 + 1));
  EXPECT_EQ(devscan_extentscanned(ctx, kNtfs, 512, 39 * 512), 1);
  // A mask with no kind of the scan: nothing scanned; a kind outside it: partly.
  EXPECT_EQ(devscan_sectorsscanned(ctx, kFat, 0, 10), 0);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kFat | kNtfs, 0, 10), -1);
  // A module that finished with the range counts as having read it.
  ctx->scan_modules = kNtfs | kFat;
  ctx->module_states[kScanModuleFat] = kModStateDone;
  EXPECT_EQ(devscan_sectorsscanned(ctx, kFat, 500, 600), 1);
  // Nothing read before the first block.
  ctx->sec = 10;
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 0, 5), 0);
}

TEST(DevscanRequests, RangesAtAndPastTheEnds) {
  ctxptr ctx;
  setrange(ctx, 0, 1000, 1000, 20);
  ctx->sec = 1000;
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 2000, 3000), 1);  // emptied by the clip
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, -5, 0), 1);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, -5, 10), 1);
  setrange(ctx, 100, 900, 1000, 20);
  ctx->sec = 900;
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 950, 960), 0);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 50, 150), -1);  // reaches out of the range
  EXPECT_TRUE(devscan_rangescanning(ctx, kNtfs, false, 50 * 512, 150 * 512));
  EXPECT_FALSE(devscan_rangescanning(ctx, kNtfs, true, 50 * 512, 150 * 512));
  EXPECT_FALSE(devscan_rangescanning(ctx, kNtfs | kFat, false, 0, 512));
  EXPECT_FALSE(devscan_rangescanning(ctx, kNtfs, false, 950 * 512, 960 * 512));
  EXPECT_EQ(devscan_rangereadsectors(ctx, 0, 2000), 800);
}

TEST(DevscanRequests, CompletionOfLinearAndJumpingScans) {
  ctxptr ctx;
  setrange(ctx, 0, 1600, 1600, 100);
  ctx->sec = 1599;
  EXPECT_FALSE(devscan_scancompleted(ctx));
  ctx->sec = 1600;
  EXPECT_TRUE(devscan_scancompleted(ctx));
  ctx->inc = 400;
  ctx->sec = 0;
  EXPECT_FALSE(devscan_scancompleted(ctx));
  ctx->inc = 200;
  EXPECT_FALSE(devscan_scancompleted(ctx));
  ctx->sec = 1600;
  EXPECT_TRUE(devscan_scancompleted(ctx));
  ctx->inc = 199;
  ctx->sec = 0;
  EXPECT_TRUE(devscan_scancompleted(ctx));
  ctx->scanflags = kScanFlagLinear;  // linear although an increment is set
  EXPECT_FALSE(devscan_scancompleted(ctx));
}

// The jumping order of a scan over [0, 16 blocks): after every block, what was read answers 1
// and what was not answers 0; at the end every sector was read once.
TEST(DevscanRequests, JumpingScanOfSixteenBlocks) {
  ctxptr ctx;
  const int32_t b = 8;
  setrange(ctx, 0, 16 * b, 16 * b, b);
  ctx->inc = 32 * b;  // the smallest block * 2^k not below the end, doubled: block > start
  ctx->shift = 0;
  ctx->sec = 0;
  std::vector<bool> read(16, false);
  std::vector<int64_t> order;
  for (int guard = 0; guard < 100; guard++) {
    // Pass control, as the loop does it.
    while (!devscan_scancompleted(ctx) && ctx->sec >= ctx->rangeend) {
      if (ctx->shift != 0) {
        ctx->inc /= 2;
        if (ctx->inc == 0 || ctx->inc < 2 * ctx->block) continue;
      }
      ctx->shift = ctx->inc / 2;
      ctx->first = devscan_rangestartsec(ctx, ctx->rangestart);
      ctx->sec = ctx->first;
    }
    if (devscan_scancompleted(ctx)) break;
    int64_t start;
    if (ctx->sec < ctx->block) {
      ctx->shift = 0;
      start = 0;
    } else {
      ctx->shift = ctx->inc / 2;
      start = (ctx->sec - ctx->shift) / ctx->inc * ctx->inc + ctx->shift;
    }
    const int64_t next = start + ctx->inc;
    ctx->sec = next >= ctx->rangeend ? ctx->rangeend : next;
    read[size_t(start / b)] = true;
    order.push_back(start / b);
    for (int k = 0; k < 16; k++)
      EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, k * b, (k + 1) * b), read[size_t(k)] ? 1 : 0)
          << "block " << k << " after " << order.size() << " blocks";
  }
  const std::vector<int64_t> want = {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  EXPECT_EQ(order, want);
  EXPECT_TRUE(devscan_scancompleted(ctx));
  EXPECT_EQ(devscan_innerrangereadsectors(ctx, 0, 16 * b), 16 * b);
  EXPECT_EQ(devscan_sectorsscanned(ctx, kNtfs, 0, 16 * b), 1);
}

TEST(DevscanRequests, PatternStart) {
  ctxptr ctx;
  ctx->block = 8;
  ctx->inc = 64;
  ctx->shift = 32;
  EXPECT_EQ(devscan_rangestartsec(ctx, 0), 32);
  EXPECT_EQ(devscan_rangestartsec(ctx, 32), 32);
  EXPECT_EQ(devscan_rangestartsec(ctx, 35), 35);   // inside a block of the grid
  EXPECT_EQ(devscan_rangestartsec(ctx, 40), 96);   // past it: the next grid point
  EXPECT_EQ(devscan_rangestartsec(ctx, 100), 100);
  ctx->inc = 0;  // a log's increment of 0 does not divide
  EXPECT_EQ(devscan_rangestartsec(ctx, 100), 100);
}

TEST(DevscanRequests, CalculationStep) {
  ctxptr ctx;
  bool enlarged = false;
  setrange(ctx, 0, int64_t(1) << 31, int64_t(1) << 31, 8192);  // 1 TiB
  EXPECT_EQ(devscan_taskstepsec(ctx, enlarged), int64_t(1) << 28);
  EXPECT_FALSE(enlarged);
  setrange(ctx, 0, int64_t(1) << 21, int64_t(1) << 21, 8192);  // 1 GiB: doubled past 3 GiB
  EXPECT_EQ(devscan_taskstepsec(ctx, enlarged), int64_t(1) << 23);
  EXPECT_TRUE(enlarged);
  setrange(ctx, 10, 10, 100, 8192);  // an empty range still steps
  EXPECT_GT(devscan_taskstepsec(ctx, enlarged), 0);
}

TEST(DevscanRequests, CalculationTiming) {
  ctxptr ctx;
  auto* m = devscan_newmodule<stubmodule>(ctx, kScanModuleNtfs);
  setrange(ctx, 0, int64_t(1) << 31, int64_t(1) << 31, 8192);  // step 2^28, a quarter 2^26
  clustyps stats;
  stats.vstartcount = 1;
  stats.gblkcount = 1;
  int32_t state;
  uint32_t flags;
  auto due = [&](int64_t scanned, int64_t results) {
    ctx->readsectors = scanned;
    ctx->sec = scanned;
    return devscan_timetotask(m, &stats, state, results, flags);
  };
  // An intermediate calculation: 64 results after 480,000 sectors, not 63.
  EXPECT_FALSE(due(480000, 63));
  EXPECT_EQ(state, kTaskIntermediate);
  EXPECT_EQ(flags, 0x40u);
  EXPECT_FALSE(due(479999, 64));
  EXPECT_TRUE(due(480000, 64));
  EXPECT_EQ(m->lastresult, 64);
  m->lastrun = 480000;
  EXPECT_FALSE(due(900000, 200));  // too soon after the last run
  EXPECT_TRUE(due(960000, 128));
  // Without statistics, or with no result count, only the thresholds count.
  EXPECT_FALSE(devscan_timetotask(m, nullptr, state, 100000, flags));
  EXPECT_FALSE(due(2000000, -1));
  // The raw module's found files add to the results when the task mask takes flag 4.
  ctx->module_flags[kScanModuleNtfs] = 7;
  m->taskmask = 4;
  m->lastresult = 0;
  m->lastrun = 0;
  ctx->fidsfound = 64;
  EXPECT_TRUE(due(480000, 0));
  EXPECT_EQ(flags, 0x44u);
  // The quarter threshold, then the half, then the steps (0x20 on steps 1, 2, 4 and 8).
  EXPECT_TRUE(due(int64_t(1) << 26, -1));
  EXPECT_EQ(state, kTaskFinal);
  EXPECT_EQ(flags & 0x20, 0u);
  devscan_moduletaskdone(m, kTaskFinal);
  EXPECT_EQ(m->lastfinal, int64_t(1) << 26);
  EXPECT_FALSE(due((int64_t(1) << 27) - 1, -1));
  EXPECT_TRUE(due(int64_t(1) << 27, -1));
  m->lastfinal = int64_t(1) << 27;
  EXPECT_FALSE(due((int64_t(1) << 28) - 1, -1));
  EXPECT_TRUE(due(int64_t(1) << 28, -1));
  EXPECT_EQ(flags & 0x20, 0x20u);
  m->lastfinal = 2 * (int64_t(1) << 28);
  EXPECT_TRUE(due(3 * (int64_t(1) << 28), -1));
  EXPECT_EQ(flags & 0x20, 0u);  // step 3
  // Blocked, or bit 0 of the module's flags clear: nothing until the scan completes.
  m->calcblocked = true;
  EXPECT_FALSE(due(int64_t(1) << 30, -1));
  m->calcblocked = false;
  ctx->module_flags[kScanModuleNtfs] = 2;
  EXPECT_FALSE(due(int64_t(1) << 30, -1));
  // Completion: a final calculation once more was scanned than at the last one.
  m->lastfinal = 100;
  ctx->readsectors = 100;
  ctx->sec = ctx->rangeend;
  EXPECT_FALSE(devscan_timetotask(m, &stats, state, -1, flags));
  ctx->readsectors = 101;
  EXPECT_TRUE(devscan_timetotask(m, &stats, state, -1, flags));
  EXPECT_EQ(state, kTaskFinal);
  EXPECT_EQ(flags, 0x60u);
}

// Positions a log may hold: every query answers, without dividing by zero or overflowing.
TEST(DevscanRequests, HostilePositions) {
  ctxptr ctx;
  std::mt19937_64 rng(7);
  const int64_t specials[] = {0, 1, -1, 2, 3, 7, 8, 4096, INT64_MAX, INT64_MIN, INT64_MAX - 1,
                              INT32_MAX, int64_t(1) << 40};
  auto pick = [&] {
    return (rng() & 1) ? specials[rng() % std::size(specials)] : int64_t(rng());
  };
  for (int i = 0; i < 20000; i++) {
    ctx->rangestart = pick();
    ctx->rangeend = pick();
    ctx->block = int32_t(pick());
    ctx->inc = pick();
    ctx->shift = pick();
    ctx->first = pick();
    ctx->sec = pick();
    ctx->lastsector = pick();
    ctx->scanflags = uint32_t(rng() & 1);
    ctx->scan_modules = uint32_t(rng());
    ctx->sectorsize = (rng() & 1) ? 512 : uint32_t(rng());
    const int64_t f = pick(), e = pick();
    const int32_t s = devscan_sectorsscanned(ctx, uint32_t(rng()), f, e);
    EXPECT_TRUE(s >= -1 && s <= 1);
    const int64_t n = devscan_innerrangereadsectors(ctx, f, e);
    EXPECT_GE(n, 0);
    devscan_rangereadsectors(ctx, f, e);
    const int32_t p = devscan_rangescannedperc(ctx, uint32_t(rng()), f, e);
    EXPECT_TRUE(p >= 0 && p <= 100) << p;
    devscan_rangestartsec(ctx, f);
    devscan_rangescanning(ctx, uint32_t(rng()), rng() & 1, f, e);
    devscan_extentscanned(ctx, uint32_t(rng()), f, e);
    bool enlarged;
    EXPECT_GT(devscan_taskstepsec(ctx, enlarged), 0);
    devscan_scancompleted(ctx);
  }
}

TEST(DevscanRequests, PostStoresTheRequestAndPostsTheCommand) {
  static std::vector<int32_t> posted;
  devscan_setposthook([](int32_t c) { posted.push_back(c); });
  devscan_post(nullptr, 8, 5, 100, 200, u"/tmp/fullscan.log", 4759);
  devscan_request r = devscan_postedrequest();
  EXPECT_EQ(r.mask, 8u);
  EXPECT_EQ(r.flags, 5u);
  EXPECT_EQ(r.start, 100);
  EXPECT_EQ(r.end, 200);
  EXPECT_EQ(r.text, u"/tmp/fullscan.log");
  EXPECT_EQ(r.followup, 4759);
  devscan_post(nullptr, 4, 0, 0, 1, u"", 0);
  EXPECT_TRUE(devscan_postedrequest().text.empty());
  EXPECT_EQ(posted, (std::vector<int32_t>{4746, 4746}));
  devscan_setposthook(nullptr);
}

TEST(DevscanRequests, Inactivity) {
  ctxptr ctx;
  EXPECT_TRUE(devscan_isinactive(ctx));
  ctx->runstate = kRunRunning;
  EXPECT_FALSE(devscan_isinactive(ctx));
  ctx->runstate = kRunStopped;
  EXPECT_TRUE(devscan_isinactive(ctx));
  ctx->threadbusy = true;
  EXPECT_FALSE(devscan_isinactive(ctx));
}

}  // namespace
}  // namespace vorn
