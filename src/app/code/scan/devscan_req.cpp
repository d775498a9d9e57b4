// Scan requests, the scanned state of ranges, progress counts and the calculation timing.
// Positions come from logs as well as from the running scan, so the arithmetic is done in 128
// bits and every divisor is checked.
#include "scan/devscan_req.h"

#include <algorithm>
#include <mutex>

#include "foundation/driverex.h"
#include "scan/clustyps.h"
#include "scan/devscan.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

using i128 = __int128;

constexpr int64_t kMax = INT64_MAX;

// Saturates rather than wraps: a 128-bit result that does not fit ends at the nearest int64_t
// limit.
int64_t clamp64(i128 v) {
  if (v > i128(kMax)) return kMax;
  if (v < i128(INT64_MIN)) return INT64_MIN;
  return int64_t(v);
}

// Floor quotient and remainder for a positive divisor.
i128 fdiv(i128 a, i128 b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder is lowered by one:
  // -1 / 512 gives 0 and becomes -1. This keeps fmod within 0 to b - 1.
  i128 q = a / b;
  if (a % b != 0 && a < 0) q--;
  return q;
}
i128 fmod(i128 a, i128 b) { return a - fdiv(a, b) * b; }
i128 cdiv(i128 a, i128 b) { return -fdiv(-a, b); }

int64_t sectorsize(const devscan_info* ctx) {
  // A context without a sector size counts as 512, so the divisions by this value never see zero.
  return ctx->sectorsize ? int64_t(ctx->sectorsize) : 512;
}
i128 firstsector(const devscan_info* ctx, int64_t byte) { return fdiv(byte, sectorsize(ctx)); }
i128 endsector(const devscan_info* ctx, int64_t byte) { return cdiv(byte, sectorsize(ctx)); }

bool islinear(const devscan_info* ctx) {
  return (ctx->scanflags & kScanFlagLinear) || ctx->inc == 0;
}

// An end beyond both the range and the device becomes the larger of the two.
i128 clipend(const devscan_info* ctx, i128 e) {
  // With rangeend 1000 and a device of 2000 sectors, an end of 2500 becomes 2000, while 1500 stays
  // as it is.
  const i128 devsectors = i128(ctx->lastsector) + 1;
  if (e > ctx->rangeend && e > devsectors) e = std::max<i128>(ctx->rangeend, devsectors);
  return e;
}

// Kinds of the mask whose module has finished with the range are left out.
uint32_t activemask(const devscan_info* ctx, uint32_t mask) {
  for (int32_t k = 0; k < kScanModulesMax; k++)
    if (ctx->module_states[k].load() & kModStateDone) mask &= ~(1u << k);
  return mask;
}

// Guards both the request and the hook below.
std::mutex g_requestlock;
devscan_request g_request;
devscan_posthook g_posthook = nullptr;

}  // namespace

// ---- Requests ----

void devscan_setposthook(devscan_posthook hook) {
  std::lock_guard<std::mutex> guard(g_requestlock);
  g_posthook = hook;
}

void devscan_post(device* dev, uint32_t mask, uint32_t flags, int64_t start, int64_t end,
                  const char16_t* text, int32_t followup) {
  // One slot holds the request, so a new post replaces the one before. The hook is copied under
  // the lock but called after its release, because a hook that calls devscan_postedrequest would
  // otherwise block on the same non-recursive mutex.
  devscan_posthook hook;
  {
    std::lock_guard<std::mutex> guard(g_requestlock);
    g_request.dev = dev;
    g_request.mask = mask;
    g_request.flags = flags;
    g_request.start = start;
    g_request.end = end;
    g_request.text = text ? std::u16string(text) : std::u16string();
    g_request.followup = followup;
    hook = g_posthook;
  }
  if (hook) hook(kCmdScanStored);
}

devscan_request devscan_postedrequest() {
  std::lock_guard<std::mutex> guard(g_requestlock);
  return g_request;
}

// ---- State ----

bool devscan_isinactive(const devscan_info* ctx) {
  if (!ctx) return true;
  // A pending abort or a busy thread counts as active even when runstate already says idle or
  // stopped.
  if (ctx->abortreq || ctx->threadbusy) return false;
  const uint8_t s = ctx->runstate;
  return s == kRunIdle || s == kRunStopped;
}

bool devscan_scancompleted(const devscan_info* ctx) {
  if (!ctx) return false;
  if (islinear(ctx)) return ctx->sec >= ctx->rangeend;
  // A jumping scan whose block is not positive cannot read anything more: it counts as complete.
  const i128 twoblocks = i128(ctx->block) * 2;
  // With block 128, an inc of 1024 is never complete, 256 is complete once sec reaches rangeend,
  // and 128 is complete at once.
  if (ctx->block <= 0 || ctx->inc < twoblocks) return true;
  return ctx->inc == twoblocks && ctx->sec >= ctx->rangeend;
}

int64_t devscan_taskstepsec(const devscan_info* ctx, bool& enlarged) {
  enlarged = false;
  if (!ctx) return 1;
  // An eighth of the range, rounded up: 10000 sectors give 1250. Starting from at least 1 lets the
  // doubling below end, and enlarged makes devscan_timetotask skip its quarter step.
  i128 step = cdiv(i128(ctx->rangeend) - ctx->rangestart, 8);
  if (step < 1) step = 1;
  const i128 minstep = cdiv(kTaskMinStepBytes, sectorsize(ctx));
  while (step < minstep) {
    step *= 2;
    enlarged = true;
  }
  return clamp64(step);
}

void devscan_moduletaskdone(tdevscan_module* module, int32_t taskstate) {
  // Only a final task moves lastfinal, the base from which devscan_timetotask derives its next
  // threshold.
  if (module && module->ctx && taskstate == kTaskFinal) module->lastfinal = module->ctx->readsectors;
}

bool devscan_timetotask(tdevscan_module* module, const clustyps* stats, int32_t& taskstate,
                        int64_t resultcount, uint32_t& taskflags) {
  taskstate = kTaskIntermediate;
  taskflags = kTaskFlagScan;
  if (!module || !module->ctx) return false;
  const devscan_info* ctx = module->ctx;
  const bool kindok = module->kind >= 0 && module->kind < kScanModulesMax;
  const uint32_t flags = kindok ? ctx->module_flags[module->kind] : 0;
  taskflags = (flags & module->taskmask) | kTaskFlagScan;
  if (module->calcblocked) return false;
  const i128 scanned = ctx->readsectors, last = module->lastfinal;
  if (devscan_scancompleted(ctx)) {
    // After the scan completes, a final task is due only if sectors were read since the last one.
    if (scanned <= last) return false;
    taskstate = kTaskFinal;
    taskflags |= kTaskFlagFull;
    return true;
  }
  if (!(flags & kModFlagCalcDuringScan)) return false;
  bool enlarged = false;
  const i128 step = devscan_taskstepsec(ctx, enlarged);
  i128 threshold, n = 0;
  // With a step of 1000 and each final task recorded exactly at its threshold, the thresholds run
  // 250, 500, 1000, 2000 and so on. An enlarged step starts at 500. n stays 0 for the quarter and
  // half steps, so these never get the full flag.
  if (!enlarged && 4 * last < step) {
    threshold = cdiv(step, 4);
  } else if (2 * last < step) {
    threshold = cdiv(step, 2);
  } else {
    n = fdiv(last, step) + 1;
    threshold = n * step;
  }
  if (scanned >= threshold) {
    if (n == 1 || n == 2 || n == 4 || n == 8) taskflags |= kTaskFlagFull;
    taskstate = kTaskFinal;
    return true;
  }
  if (n >= 3 || !stats || stats->vstartcount == 0 || stats->gblkcount == 0 || resultcount == -1)
    return false;
  i128 results = resultcount;
  if (taskflags & kModFlagAddRawFiles) results += ctx->fidsfound.load();
  const i128 lastresult = module->lastresult, lastrun = module->lastrun;
  if (scanned < lastrun + kTaskMinSectors) return false;
  // Results must grow by at least 64 and by a sixteenth: from 800 to 864, but from 1600 to 1700.
  if (results < lastresult + 64 || results < lastresult + cdiv(lastresult, 16)) return false;
  if (last != 0) {
    // After a final task at 1000 sectors, an intermediate one must wait for 1500, and a lastrun
    // already at or past 1500 rules it out.
    const i128 next = cdiv(3 * last, 2);
    if (last < 0 || lastrun >= next || scanned < next) return false;
  }
  module->lastresult = clamp64(results);
  taskstate = kTaskIntermediate;
  return true;
}

// ---- Scanned state ----

int32_t devscan_sectorsscanned(const devscan_info* ctx, uint32_t mask, int64_t first,
                               int64_t end) {
  // Returns 1 for read, 0 for not read and -1 for partly read. An empty range, or one ending at or
  // before sector 0, counts as read.
  if (!ctx) return 0;
  i128 f = first, e = end;
  if (e <= 0) return 1;
  if (f < 0) f = 0;
  e = clipend(ctx, e);
  if (e <= f) return 1;
  if (f >= ctx->rangeend || e <= ctx->rangestart) return 0;
  bool partial = f < ctx->rangestart || e > ctx->rangeend;
  // Modules that finished with the range count as having read it.
  mask = activemask(ctx, mask);
  if (mask) {
    if (!(mask & ctx->scan_modules)) return 0;
    if (mask & ~ctx->scan_modules) partial = true;
  }
  // An empty mask here means that no requested kind still has work, so only the parts cut off by
  // the scan range can make the answer partial.
  if (!mask || devscan_scancompleted(ctx)) return partial ? -1 : 1;
  if (ctx->sec < ctx->block) return 0;
  f = std::max<i128>(f, ctx->rangestart);
  e = std::min<i128>(e, ctx->rangeend);
  if (islinear(ctx)) {
    if (f >= ctx->sec) return 0;
    return (e > ctx->sec || partial) ? -1 : 1;
  }
  // Not complete and jumping: block >= 1 and inc >= 2 * block, so both steps are positive.
  const i128 step = e >= ctx->sec ? i128(ctx->inc) : i128(ctx->inc) / 2;
  if (step <= 0) return -1;
  // The end is exclusive: its cell is that of the last sector (an end on a cell boundary would
  // otherwise make an unread block look partly read).
  const i128 q1 = fdiv(f, step), r1 = fmod(f, step);
  const i128 q2 = fdiv(e - 1, step), r2 = fmod(e - 1, step) + 1;
  // A range touching more than one cell is reported as partly read without a closer look. Within
  // one cell only the first block sectors are read: with step 1024 and block 128, 1024 to 1152
  // gives 1, 1100 to 1200 gives -1 and 1200 to 1300 gives 0.
  if (q2 > q1) return -1;
  if (ctx->block <= r1) return 0;
  if (ctx->block < r2 || partial) return -1;
  return 1;
}

int32_t devscan_extentscanned(const devscan_info* ctx, uint32_t mask, int64_t offset,
                              int64_t length) {
  if (!ctx) return 0;
  // Added in 128 bits so that offset + length cannot overflow. Rounding goes outward: bytes 1000
  // to 1100 cover sectors 1 and 2 at 512 bytes.
  const i128 end = i128(offset) + length;
  return devscan_sectorsscanned(ctx, mask, clamp64(firstsector(ctx, offset)),
                                clamp64(cdiv(end, sectorsize(ctx))));
}

bool devscan_rangecompleted(const devscan_info* ctx, uint32_t mask, int64_t start, int64_t end) {
  if (!ctx) return false;
  return devscan_sectorsscanned(ctx, mask, clamp64(firstsector(ctx, start)),
                                clamp64(endsector(ctx, end))) == 1;
}

bool devscan_rangescanning(const devscan_info* ctx, uint32_t mask, bool insideonly, int64_t start,
                           int64_t end) {
  // Tests only that the range overlaps the scan range and that every kind in the mask takes part;
  // progress is not looked at.
  if (!ctx || (mask & ~ctx->scan_modules)) return false;
  i128 f = firstsector(ctx, start);
  if (f < 0) f = 0;
  if (insideonly && f < ctx->rangestart) return false;
  if (f >= ctx->rangeend) return false;
  const i128 e = clipend(ctx, endsector(ctx, end));
  if (insideonly && e > ctx->rangeend) return false;
  return e > ctx->rangestart;
}

// ---- Pattern and counts ----

int64_t devscan_rangestartsec(const devscan_info* ctx, int64_t s) {
  if (!ctx) return s;
  // Moves s forward to the nearest sector inside a block of the current pattern. With shift 0, inc
  // 1024 and block 128, 1100 stays, while 1200 lies past its block and becomes 2048.
  if (s <= ctx->shift) return ctx->shift;
  if (ctx->inc <= 0) return s;
  const i128 b = i128(ctx->shift) + fdiv(i128(s) - ctx->shift, ctx->inc) * ctx->inc;
  if (s >= b + ctx->block) return clamp64(b + ctx->inc);
  if (s > b) return s;
  return clamp64(b);
}

int64_t devscan_innerrangereadsectors(const devscan_info* ctx, int64_t first, int64_t end) {
  if (!ctx || end <= first) return 0;
  const i128 f = first, e = end, sec = ctx->sec, block = ctx->block, inc = ctx->inc;
  if (islinear(ctx)) {
    if (sec <= f) return 0;
    return clamp64(sec >= e ? e - f : sec - f);
  }
  if (block <= 0 || inc < 2 * block) return clamp64(e - f);
  if (ctx->first >= e) return 0;
  const i128 half = inc / 2;  // inc >= 2 * block >= 2
  i128 count, rem = 0;
  if (sec >= e) {
    // The pass is already beyond this range, so blocks are counted at every half inc. At 2 * block
    // == inc they leave no gaps.
    if (2 * block >= inc) {
      count = e - f;
    } else {
      const i128 p = cdiv(f, half) * half;
      if (e <= p) {
        count = block;
      } else {
        count = fdiv(e - p, half) * block;
        rem = fmod(e - p, half);
      }
    }
  } else {
    const i128 x = std::max(sec, f);
    const i128 u = f == ctx->rangestart ? i128(ctx->first) : i128(devscan_rangestartsec(ctx, first));
    // Behind sec blocks lie every half inc, ahead of it every inc. With shift, first and f at 0,
    // inc 1024, block 128, sec 2112 and e 8192, b is 2048: 4 blocks behind, 64 sectors of the
    // current one, then 5 ahead and a remainder of 512 that adds one more block, 1344 in all.
    i128 b = block > x ? 0 : ctx->shift + fdiv(x - ctx->shift, inc) * inc;
    const i128 b0 = b;
    if (x < b || x >= b + block) b = x;
    if (b < u) b = u;
    i128 n = b > u ? cdiv(b - u, half) : 0;
    // Uses b0 because b may have been moved to x or u above.
    const i128 t = b0 + half;
    if (e > t) {
      n += fdiv(e - t, inc);
      rem = fmod(e - t, inc);
    }
    count = (x - b) + n * block;
  }
  i128 result = count + std::min(rem, block);
  if (result >= e - f) {
    result = e - f;
    // Keeps a range that is not fully read one sector short, so rounding in the estimate cannot
    // show it as complete.
    if (2 * block < inc || sec < e) result -= 1;
  }
  return clamp64(std::max<i128>(result, 0));
}

int64_t devscan_rangereadsectors(const devscan_info* ctx, int64_t first, int64_t end) {
  if (!ctx) return 0;
  first = std::max(first, ctx->rangestart);
  end = std::min(end, ctx->rangeend);
  if (end <= first) return 0;
  return devscan_innerrangereadsectors(ctx, first, end);
}

int32_t devscan_rangescannedperc(const devscan_info* ctx, uint32_t mask, int64_t start,
                                 int64_t end) {
  if (!ctx || (mask & ~ctx->scan_modules)) return 0;
  const int64_t f = clamp64(firstsector(ctx, start)), e = clamp64(endsector(ctx, end));
  if (e <= f) return 0;
  // The count is cut to the scan range but the total is not, so sectors outside it weigh as
  // unread.
  return int64_to_percentint(devscan_rangereadsectors(ctx, f, e), clamp64(i128(e) - f));
}

void devscan_resumemainthreadex(devscan_info*, bool) {}
void devscan_resumemainthread(devscan_info* ctx) { devscan_resumemainthreadex(ctx, false); }

}  // namespace vorn
