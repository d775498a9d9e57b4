// The scan loop, its exit actions and the routines through which the window learns about
// progress.
#include "scan/devscan_loop.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "scan/devscan_pool.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

constexpr devio_status kStatusSkipSectors = -0x7B00;
constexpr devio_status kStatusAborted = -0x7E00;

devscan_loophooks g_loophooks;

bool moduleactive(const devscan_info* ctx, const tdevscan_module* m) {
  return m && m->enabled && m->kind >= 0 && m->kind < kScanModulesMax &&
         !(ctx->module_states[m->kind].load() & kModStateDone);
}

int64_t floordiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) q--;
  return q;
}

// The fields a step relies on (a log may hold anything): a positive block, a range on the
// device, positions that cannot make a block go backwards, a buffer of at least one sector.
bool usableposition(const devscan_info* ctx) {
  const int64_t ss = ctx->sectorsize;
  return ctx->block >= 1 && ss > 0 && ctx->rangestart >= 0 && ctx->rangeend >= ctx->rangestart &&
         ctx->rangeend <= ctx->lastsector + 1 &&
         ctx->sec >= 0 && ctx->inc >= 0 && ctx->shift >= 0 && ctx->first >= 0 &&
         ctx->inc <= INT64_MAX / 4 && ctx->rangeend <= INT64_MAX / 4 &&
         ctx->scanbufsize >= ss && ctx->scanbufsize <= ctx->scanbuf.size() &&
         ctx->buffill <= ctx->scanbufsize && ctx->badrun <= ctx->scanbufsize &&
         int64_t(ctx->lookahead) * ss < int64_t(INT32_MAX);
}

// The calls of one dispatch that run side by side.
struct blockcalls {
  tdevscan_module* modules[kScanModulesMax] = {};
  int32_t count = 0;
  int32_t workers = 0;  // helper threads
  uint32_t readable = 0, unreadable = 0;
  int64_t sector = 0, gapfree = 0;
  uint8_t flag = 0;

  static void call(void* arg, int32_t i) {
    auto* c = static_cast<blockcalls*>(arg);
    c->modules[i]->processblock(c->readable, c->unreadable, c->sector, c->gapfree, c->flag);
  }
  void run(devscan_info* ctx) {
    if (count == 1) {
      call(this, 0);
    } else if (count > 1) {
      const int32_t want = std::min(workers, kScanModulesMax - 1);
      if (!ctx->pool || ctx->pool->workers() != want) {
        ctx->pool.reset();
        ctx->pool = std::make_shared<devscan_pool>(want);
      }
      ctx->pool->run(count, call, this);
    }
    count = 0;
  }
};

// Offers the buffer to every active module, as calling them one after the other in table order
// would: a module whose call changes only its own tables searches beside the others, a module
// that may touch more (or has a calculation pending) runs alone after the calls before it.
void dispatch(devscan_info* ctx, uint32_t readable, uint32_t unreadable, int64_t sector,
              int64_t gapfree, uint8_t flag) {
  blockcalls calls;
  calls.workers = -1;  // asked for when a module could run beside others
  calls.readable = readable;
  calls.unreadable = unreadable;
  calls.sector = sector;
  calls.gapfree = gapfree;
  calls.flag = flag;
  for (tdevscan_module* m : ctx->modules) {
    if (!moduleactive(ctx, m) || (m->kind != kScanModuleRaw && readable == 0)) continue;
    if (m->blockthreads && !m->taskpending && calls.workers < 0)
      calls.workers = devscan_blockworkercount();
    if (calls.workers > 0 && m->blockthreads && !m->taskpending) {
      calls.modules[calls.count++] = m;
      continue;
    }
    calls.run(ctx);
    m->processblock(readable, unreadable, sector, gapfree, flag);
  }
  calls.run(ctx);
}

// Reads and offers one block; returns at every way out of the step.
void scanstep(devscan_info* ctx) {
  // 1. Buffer and position.
  if (ctx->scanbuf.empty() || !usableposition(ctx)) {
    ctx->uiupdate = true;
    ctx->runstate = kRunStopped;
    return;
  }
  // 2. Memory.
  {
    int64_t sum = 0;
    bool full = ctx->blockcount != ctx->blockcountmem;
    if (!full) {
      for (tdevscan_module* m : ctx->modules)
        if (m) sum += std::max<int64_t>(m->memallocated(true), 0);
      full = sum > kScanQuickMemory;
    }
    if (full) {
      sum = 0;
      for (tdevscan_module* m : ctx->modules)
        if (m) sum += std::max<int64_t>(m->memallocated(false), 0);
      ctx->modmemory = uint64_t(sum);
      ctx->blockcountmem = ctx->blockcount;
      const uint32_t limit = scanmemlimit.load();
      if (!ctx->memlimithit && limit != 0 && sum >= int64_t(limit)) {
        ctx->uiupdate = true;
        ctx->memlimithit = true;
        ctx->runstate = kRunStopped;
        return;
      }
    }
  }
  // 3. A module command.
  if (const uint32_t cmd = ctx->modcmd.load()) {
    if (cmd != 1026) ctx->unsaved = true;
    for (tdevscan_module* m : ctx->modules)
      if (m) m->onCmd(cmd, 0, true);
    ctx->modcmd = 0;
  }
  // 4. One calculation step, the modules that must go first before the others.
  for (int sweep = 0; sweep < 2; sweep++) {
    for (tdevscan_module* m : ctx->modules) {
      if (!m || !m->taskpending || (sweep == 0 && !m->taskfirst)) continue;
      if (m->processblock(0, 0, 0, 0, 1)) return;
    }
  }
  // 5.
  if (!ctx->readreq) {
    ctx->runstate = kRunStopped;
    return;
  }
  // 6, 7.
  if (ctx->set) devscan_onrangechanged(ctx);
  if (ctx->sec < ctx->rangestart) {
    ctx->unsaved = true;
    ctx->sec = ctx->rangestart;
    ctx->jumped = 1;
  }
  const bool linear = (ctx->scanflags & kScanFlagLinear) || ctx->inc == 0;
  // 8. Pass control: every turn completes, reads, or halves the increment.
  for (;;) {
    if (devscan_scancompleted(ctx)) {
      devscan_updatetotalread(ctx);
      bool busy = false;
      for (tdevscan_module* m : ctx->modules) {
        if (!moduleactive(ctx, m)) continue;
        if (m->processblock(0, 0, 0, 0, 1))
          busy = true;
        else
          ctx->module_states[m->kind] |= kModStateDone;
      }
      if (!busy) ctx->runstate = kRunStopped;
      return;
    }
    if (ctx->sec < ctx->rangeend) break;
    ctx->unsaved = true;
    if (linear) continue;
    if (ctx->shift != 0) {
      ctx->inc /= 2;
      if (ctx->inc == 0 || ctx->inc < 2 * int64_t(ctx->block)) continue;
    }
    ctx->shift = ctx->inc / 2;
    ctx->first = devscan_rangestartsec(ctx, ctx->rangestart);
    ctx->sec = ctx->first;
    ctx->jumped = 1;
    if (ctx->sec < ctx->rangeend) break;
  }
  // 9.
  if (ctx->jumped) devscan_onjump(ctx);
  ctx->unsaved = true;
  ctx->blockcount++;
  // 10. Geometry (sectors).
  const int64_t block = ctx->block;
  int64_t bstart, bend, next, gapfree;
  if (linear) {
    bstart = floordiv(ctx->sec, block) * block;
    bend = bstart + block;
    next = bend;
    gapfree = ctx->rangestart;
  } else {
    if (ctx->sec < block) {
      ctx->shift = 0;
      bstart = 0;
    } else {
      ctx->shift = ctx->inc / 2;
      bstart = floordiv(ctx->sec - ctx->shift, ctx->inc) * ctx->inc + ctx->shift;
    }
    bend = bstart + block;
    next = bstart + ctx->inc;
    gapfree = std::max(bstart, ctx->rangestart);
  }
  devscan_updatetotalread(ctx);
  // An autosave point inside the block ends the block there; the rest of the block is read by
  // the next step, from that point.
  if (ctx->autosave_step != 0 && !ctx->autosave_proposed && bstart <= ctx->sec && ctx->sec <= bend) {
    const int64_t rs = ctx->readsectors, an = int64_t(ctx->autosave_next);
    if (rs < an && rs + (bend - ctx->sec) > an) {
      bend = ctx->sec + an - rs;
      next = bend;
    }
  }
  const int64_t devsectors = ctx->lastsector + 1;
  bend = std::min({bend, ctx->rangeend, devsectors});

  // 11 - 16. Read the block.
  device* dev = ctx->dev;
  const int64_t ss = ctx->sectorsize;
  uint8_t* buf = ctx->scanbuf.data();
  const int64_t bufsize = ctx->scanbufsize;
  const bool raidcalc = devscan_israidcalc(ctx);
  int64_t pos = ctx->sec;
  bool firstread = true;
  while (pos < bend) {
    if (!firstread && (ctx->runstate != kRunRunning || ctx->abortreq)) {
      ctx->sec = pos;
      devscan_updatetotalread(ctx);
      return;
    }
    firstread = false;
    // 13. Size of the read.
    int64_t n = bend - pos;
    int64_t tail = ctx->lookahead;
    if (pos + n > devsectors) {
      n = devsectors - pos;
      tail = 0;
    }
    if (pos + n + tail > devsectors) tail = devsectors - pos - n;
    int64_t wanted = (n + tail) * ss;
    bool whole = true;
    if (wanted > bufsize) {
      wanted = bufsize;
      whole = false;
      if (tail * ss >= bufsize) tail = 0;
    }
    ctx->sec = pos;
    devscan_updatetotalread(ctx);
    ctx->uiupdate = true;
    // 14. Fill the buffer: each read returns one readable or one unreadable run.
    int64_t fill = ctx->buffill, badrun = ctx->badrun;
    devio_status status = 0;
    if (fill > 0 && badrun > 0)
      status = kStatusSkipSectors;
    else
      badrun = 0;
    if (fill > wanted) {
      // Bytes left from a longer read than this block needs: keep what fits.
      badrun = std::max<int64_t>(badrun - (fill - wanted), 0);
      fill = wanted;
    }
    while (fill < wanted) {
      if (status != 0 && !raidcalc && fill >= int64_t(ctx->lookahead) * ss) break;
      uint64_t done = 0, good = 0;
      const devio_status st = _readdeviex(dev, buf + fill, uint64_t(wanted - fill),
                                          pos * ss + fill, &done, &good, kScanReadFlags, 0);
      done = std::min<uint64_t>(done, uint64_t(wanted - fill));
      good = std::min(good, done);
      if (st == kStatusAborted || done == 0) {
        ctx->buffill = 0;
        ctx->badrun = 0;
        ctx->sec = pos;
        ctx->runstate = kRunStopped;
        devscan_updatetotalread(ctx);
        return;
      }
      const int64_t unread = int64_t(done - good);
      if (badrun == 0) {
        badrun = unread;
      } else if (good == 0) {
        badrun += unread;
      } else {
        // Readable data follows the unreadable run: the run goes on as zeros.
        std::memset(buf + fill - badrun, 0, size_t(badrun));
        badrun = unread;
      }
      fill += int64_t(done);
      status = st;
    }
    // 15. Split the buffer.
    ctx->unsaved = true;
    if (fill < wanted) {
      whole = false;
      const int64_t la = int64_t(ctx->lookahead) * ss;
      tail = la > fill ? 0 : (la == fill ? int64_t(ctx->lookahead) - 1 : int64_t(ctx->lookahead));
    }
    int64_t readable = std::max<int64_t>(fill - tail * ss, 0);
    fill = badrun > fill ? 0 : fill - badrun;
    int64_t unreadable = 0;
    if (fill < readable) {
      unreadable = readable - fill;
      readable = fill;
    }
    if (badrun >= tail * ss && badrun > unreadable)
      unreadable = std::max<int64_t>(std::min(badrun, n * ss - readable), 0);
    if (readable < ss && badrun == 0) readable = std::min<int64_t>(ss, fill);
    // 16. Dispatch. The modules read the buffer's bytes (the look-ahead among them) from
    // `buffill`, which must hold this fill, not the previous block's leftover.
    ctx->buffill = uint32_t(fill);
    ctx->badrun = uint32_t(badrun);
    if (readable != 0 || unreadable != 0) {
      const uint8_t flag = (!linear && whole) ? 1 : 0;
      ctx->dispatches++;
      dispatch(ctx, uint32_t(readable), uint32_t(unreadable), pos, gapfree, flag);
    }
    if (readable + unreadable < ss) {
      // The buffer cannot advance by a sector: skip one.
      pos++;
      ctx->buffill = 0;
      ctx->badrun = 0;
      continue;
    }
    fill -= readable;
    if (fill > 0) std::memmove(buf, buf + readable, size_t(fill));
    badrun = std::max<int64_t>(badrun - unreadable, 0);
    fill += badrun;
    pos += (readable + unreadable) / ss;
    if (pos > bend) {
      pos = bend;
      fill = badrun = 0;  // the buffer no longer starts at the position
    }
    ctx->buffill = uint32_t(fill);
    ctx->badrun = uint32_t(badrun);
  }
  // 17. Block end.
  ctx->sec = next >= ctx->rangeend ? ctx->rangeend : next;
  if (ctx->sec != pos) {
    ctx->jumped = 1;
    devscan_onjump(ctx);
  }
  devscan_updatetotalread(ctx);
  for (tdevscan_module* m : ctx->modules)
    if (moduleactive(ctx, m)) m->processblock(0, 0, ctx->sec, gapfree, 1);
}

void exitactions(devscan_info* ctx) {
  if (ctx->runstate == kRunStopped) devscan_update_volumes_sync(ctx, true, ctx->progress);
  // A found volume a module asked to have focused.
  const int16_t fm = ctx->focusmod;
  if (fm >= 0 && fm < kScanModulesMax && ctx->modules[fm] && ctx->focusvol >= 0) {
    tdevscan_module* m = ctx->modules[fm];
    tdevscan_module* owner = nullptr;
    int32_t index = -1;
    {
      CriticalSectionLock guard(ctx->lock);
      if (m->vols.hasarea() && ctx->focusvol < m->vols.wincount) {
        const foundvolume* row = m->vols.row(ctx->focusvol);
        owner = row->owner;
        index = row->index;
      }
    }
    ctx->focusmod = -1;
    if (owner) owner->onVolumeFocused(index, true);
  }
  devscan_updatestatus_sync(ctx);
  if (ctx->autosave_step > 0 && !ctx->autosave_proposed &&
      (uint64_t(std::max<int64_t>(ctx->readsectors, 0)) >= ctx->autosave_next ||
       ctx->runstate == kRunStopped)) {
    ctx->autosave_next = uint64_t(std::max<int64_t>(ctx->readsectors, 0)) + ctx->autosave_step;
    if (!devscan_autosave(ctx))
      ctx->runstate = kRunStopped;
    else if (ctx->autosave_dump && !devscan_startdump(ctx))
      ctx->runstate = kRunStopped;
  }
}

}  // namespace

devscan_loophooks& devscan_loop_hooks() { return g_loophooks; }

void devscan_scanLoop(devscan_info* ctx) {
  if (!ctx || ctx->runstate != kRunRunning || ctx->abortreq) return;
  scanstep(ctx);
  exitactions(ctx);
}

void devscan_updatestatus_sync(devscan_info* ctx) {
  if (!ctx) return;
  if ((ctx->runstate == kRunStopped || ctx->abortreq) && g_loophooks.updatelogtrack)
    g_loophooks.updatelogtrack(ctx);
  if (ctx->window && ctx->statusrec) {
    for (tdevscan_module* m : ctx->modules) {
      if (!m || !m->statuschanged.exchange(false)) continue;
      char16_t text[kModStatusBytes / 2 + 2] = {};
      int32_t state = 0, progress = -1, step = 0;
      m->taskstatus(text, state, progress, step);
      if (text[0])
        PopStatusStr(ctx->statusrec, TextArg(text), nullptr, progress);
      else
        ForcePopStatusStr(ctx->statusrec, TextArg(), nullptr, -1);
      break;
    }
  }
  if (ctx->volumes_changed || ctx->uiupdate) {
    ctx->uiupdate = true;
    if (!ctx->uiposted.exchange(true)) devscan_resumemainthread(ctx);
  }
}

void devscan_updatetotalread(devscan_info* ctx) {
  if (!ctx) return;
  const int64_t n = devscan_innerrangereadsectors(ctx, ctx->rangestart, ctx->rangeend);
  const int64_t cur = ctx->readsectors;
  if (n == cur) return;
  // A drop of less than a block is the position moving inside a block already counted.
  if (n < cur && cur - n <= int64_t(ctx->block)) return;
  ctx->readsectors = n;
  ctx->uiupdate = true;
}

void devscan_onjump(devscan_info* ctx) {
  if (!ctx) return;
  ctx->buffill = 0;
  ctx->badrun = 0;
  for (tdevscan_module* m : ctx->modules)
    if (m && m->enabled) m->onscanjump();
  ctx->jumped = 0;
}

void devscan_update_volumes_sync(devscan_info* ctx, bool flag, TPopStatusRec* progress) {
  if (!ctx) return;
  for (tdevscan_module* m : ctx->modules)
    if (m && m->enabled) m->update_volumes_sync(flag, progress);
  if (ctx->volumes_changed && ctx->window) devscan_resumemainthread(ctx);
}

void devscan_onrangechanged(devscan_info* ctx) {
  if (!ctx || ctx->scanbuf2.empty()) return;
  ctx->buffill = 0;
  ctx->badrun = 0;
  ctx->jumped = 1;
  for (tdevscan_module* m : ctx->modules)
    if (m && m->enabled) m->onrangechanged();
  ctx->uiupdate = true;
  devscan_updatestatus_sync(ctx);
  ctx->set = 0;
}

void devscan_freebuffers(devscan_info* ctx) {
  if (!ctx) return;
  scanbytes().swap(ctx->scanbuf);
  std::vector<uint8_t>().swap(ctx->scanbuf2);
  ctx->buffill = 0;
  ctx->badrun = 0;
  ctx->pool.reset();
}

}  // namespace vorn
