// The volume-start calculation over elements, module items and raw finds taken from the input,
// in every mode: it must end within a work budget, and its tables must stay consistent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"
#include "scantest_support.h"
#include "volumes/volscan.h"

namespace {

using namespace vorn;


// Hands out the input as big-endian integers. Once the bytes run out it supplies zeros, so each
// draw has a defined value: with only 01 left, take(2) gives 0x0100.
struct reader {
  const uint8_t* p;
  size_t n;
  uint64_t take(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) {
      v = v << 8 | (n ? *p : 0);
      if (n) p++, n--;
    }
    return v;
  }
};

// One budget covers both rounds and both cluster sizes, as the counter is never reset between
// them.
constexpr uint32_t kEvaluationBudget = 400000;

}  // namespace

// Parameters are drawn in statement order, so adding, moving or resizing a take changes what the
// later bytes of an existing input mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reader in{data, size};
  devscan_info* ctx = devscan_allocinfo(nullptr);
  auto* m = devscan_newmodule<test::stubmodule>(ctx, kScanModuleExfat);
  m->taskmask = kCalcStructures | kCalcSignatures;
  const int32_t mode = int32_t(in.take(1) % 5);
  const uint32_t flags = uint32_t(in.take(1)) & 0x7e;
  // A power of two from 1 to 65536; the second pass below doubles it.
  const uint32_t cs = uint32_t(1) << (in.take(1) % 17);
  ctx->devsize = int64_t(in.take(5)) + 1;
  // At least 1 even for the smallest devsize, and the modulo below keeps readsectors within
  // 0..rangeend.
  ctx->rangeend = ctx->devsize / 512 + 1;
  ctx->readsectors = int64_t(in.take(4)) % (ctx->rangeend + 1);
  std::vector<rawfoundfile> finds[2];
  const int32_t t0 = devscan_extadd(ctx, devscan_extkey8("jpg", 3), 20, 1, 1, 0);
  const int32_t t1 = devscan_extadd(ctx, devscan_extkey8("jpg", 3), 21, 0, 1, 0);
  (void)t1;
  const uint32_t tolerance = uint32_t(in.take(2));
  // Looks the vectors up when called, so it sees the finds added and sorted further down; they
  // must not change once the calculation holds their data pointers.
  ctx->rawtypeof = [&](int32_t type, clustyp_rawtype& out) {
    if (type != 20 && type != 21) return false;
    const std::vector<rawfoundfile>& f = finds[type - 20];
    out = clustyp_rawtype{f.data(), int32_t(f.size()), uint8_t(type == 21), 0, tolerance};
    return true;
  };
  const int32_t nel = int32_t(in.take(1)) * 2;
  clustyp_array els;
  for (int32_t i = 0; i < nel && in.n; i++) {
    clustyp_entry e;
    e.cluster = uint32_t(in.take(2));
    e.sizeword = uint32_t(in.take(3)) << 8;
    e.kind = (in.take(1) & 1) ? int16_t(t0) : int16_t(-1);
    clustyps_add(els, e);
  }
  const int32_t nf = int32_t(in.take(1)) * 4;
  for (int32_t i = 0; i < nf && in.n; i++) {
    // The offset makes early positions negative: a draw of 2097152 lands on 0, a smaller one
    // before the device start.
    const int64_t pos = int64_t(in.take(4)) * 512 - (int64_t(1) << 30);
    finds[in.take(1) & 1].push_back({pos, uint32_t(in.take(3))});
  }
  for (auto& f : finds)
    std::sort(f.begin(), f.end(),
              [](const rawfoundfile& a, const rawfoundfile& b) { return a.position < b.position; });
  const int32_t nitems = int32_t(in.take(1) % 64);
  std::vector<int64_t> itempos(static_cast<size_t>(nitems));
  for (auto& p : itempos) p = int64_t(in.take(3)) * 512;
  clustyps stats;
  m->stats = &stats;
  clustyps_calcdata calc;
  uint32_t evaluations = 0;
  for (int round = 0; round < 2; round++) {
    clustyps_datainit_ex(m, stats, flags | kCalcStructures | kCalcSignatures, 2, mode, calc,
                         round == 1);
    calc.markchanges = 1;
    calc.exportcb = [&](int32_t c) {
      vstart_quality q;
      if (!devscan_vstart_qual(stats, c, q, ctx)) __builtin_trap();
    };
    // An item matches when its position lies in [S, T). An empty window (wh < wl) or one holding p
    // shrinks to p: with p = 512, wl = 1 and wh = 0 become 512..512. Outside a non-empty window
    // the match still counts, but the window and wcount stay as they were.
    calc.itemcheck = [&](const blocktask&, int32_t, int32_t item, const clustyp_entry&, int64_t S,
                         int64_t T, int64_t& wl, int64_t& wh, ofsmatch& out) {
      // Also keeps the modulo below from dividing by zero.
      if (itempos.empty()) return false;
      const int64_t p = itempos[size_t(item) % itempos.size()];
      if (p < S || p >= T) return false;
      out.count = 1;
      out.lowest = out.highest = p;
      if (wh < wl || (p >= wl && p <= wh)) {
        wl = wh = p;
        out.wcount = 1;
      }
      return true;
    };
    clustyps_blockreq rq;
    rq.block = round;
    rq.clustersize = cs;
    rq.elements = els.data();
    rq.elementcount = int32_t(els.size());
    rq.objects = uint32_t(els.size());
    rq.expected = uint32_t(in.take(1));
    if (nitems) {
      rq.itemcount = [&](int32_t) { return nitems; };
      rq.item = [&](int32_t, int32_t i, clustyp_entry& e) {
        e = clustyp_entry{};
        e.sizeword = (i & 1) ? kCtDeleted : 0;
        return true;
      };
    }
    auto task = clustyps_calcstarts_task(calc, rq, 0, &stats);
    if (!task) continue;
    for (uint32_t cs2 : {cs, cs * 2}) {
      rq.clustersize = cs2;
      // The same task is reused for the doubled size; the first pass runs it as created.
      if (cs2 != cs) clustyps_calcstarts_taskreset(*task, calc, 0, &stats, rq);
      while (clustyps_calcstarts_taskiterate(*task, false)) {
        if (++evaluations > kEvaluationBudget) __builtin_trap();
      }
      // Added after the loop, so this work is tested only when a later iterate call returns true.
      evaluations += task->evaluations;
    }
    clustyps_calcstarts_taskcompleteex(task, stats, calc);
    clustyps_calcstarts_datacompleteex(stats, calc);
  }
  // The memory report stays close to the exact count.
  const double reported = double(clustyps_starts_memallocated(stats, false));
  const double exact = double(clustyps_exactmem(stats));
  // For an exact count of 100000, reports from 85904 to 114096 pass; the fixed 4096 keeps tiny
  // tables from failing on the percentage alone.
  if (reported > exact * 1.1 + 4096 || reported < exact * 0.9 - 4096) __builtin_trap();
  clustyps_datadone(calc);
  clustyps_clearstartsex(stats, false);
  devscan_freeinfo(ctx);
  return 0;
}
