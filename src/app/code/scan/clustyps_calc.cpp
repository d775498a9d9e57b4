// The driver of the volume-start calculation: the calculation record, block tasks made from a
// module's block request, their slices, completion and merge, and the end of a calculation.
#include "scan/clustyps_calc.h"

#include <algorithm>

#include "scan/devscan.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

// Module items a block may offer (a module answering more is cut there).
constexpr int64_t kModItemsMax = int64_t(1) << 24;

// Gives the requested group only when it indexes an existing record, else -1, so callers can use a
// non-negative result as an index directly.
int32_t groupof(const blocktask& t) {
  const clustyps* s = t.stats;
  if (!s) return -1;
  if (t.req.group >= 0 && t.req.group < s->gblkcount) return t.req.group;
  return -1;
}

// Counts the live elements and lists the module items, live first.
void updateclustyparr(blocktask& t) {
  int32_t n = t.elementcount;
  const clustyp_entry* els = t.elements;
  if (t.ongroup) {
    const clustyp_array& a = t.stats->gblks[size_t(t.req.group)].elements;
    els = a.data();
    n = int32_t(a.size());
    // The group's own array replaces the request's, so the count must follow; the bitmaps and
    // thresholds are later sized from it.
    t.elementcount = n;
  }
  // The deleted elements form the tail.
  const clustyp_entry* tail =
      std::partition_point(els, els + n, [](const clustyp_entry& e) { return !e.deleted(); });
  // The binary partition works because elements sort live first; an array in another order would
  // give a wrong live count.
  t.req.liveelements = els ? int32_t(tail - els) : 0;
  std::vector<clustyp_moditem> live, dead;
  if (t.req.itemcount && t.req.item) {
    std::vector<int32_t> blocks;
    const int32_t gi = groupof(t);
    if (gi >= 0 && !t.stats->gblks[size_t(gi)].blocks.empty()) {
      for (uint32_t b : t.stats->gblks[size_t(gi)].blocks) blocks.push_back(int32_t(b));
    } else {
      blocks.push_back(t.req.block);
    }
    // Counts every item offered, including those item() refuses, over all blocks of the group, so
    // the limit bounds the calls and not just the list.
    int64_t total = 0;
    for (int32_t b : blocks) {
      const int32_t count = t.req.itemcount(b);
      for (int32_t i = 0; i < count && total < kModItemsMax; i++, total++) {
        clustyp_entry e;
        if (!t.req.item(b, i, e)) continue;
        (e.deleted() ? dead : live).push_back({b, i});
      }
    }
  }
  // Taken before the deleted items are appended: the first livemoditems entries of the list are
  // the live ones.
  t.req.livemoditems = int32_t(live.size());
  live.insert(live.end(), dead.begin(), dead.end());
  t.req.moditems.swap(live);
  t.items = uint32_t(t.elementcount) + uint32_t(t.req.moditems.size());
  t.liveitems = uint32_t(t.req.liveelements) + uint32_t(t.req.livemoditems);
}

// Given starts use the extended preparation, as does an ordinary search with tables at hand. A
// full search, a single start or a task without tables uses the plain one.
void ranges(blocktask& t) {
  if (t.givenstarts || (!t.fullsearch && !t.singlestart && t.stats))
    clustyps_blocktask_rangesprepareex(t);
  else
    clustyps_blocktask_rangesprepare(t);
}

}  // namespace

// The fraction in 256ths: 50 of 200 gives 64 and the whole length gives 256. A value beyond the
// length gives more than 256, and the 128-bit product keeps large sizes from overflowing.
uint32_t clustyps_scannedtoperc(int64_t value, int64_t length) {
  if (length <= 0 || value <= 0) return 0;
  return uint32_t(std::min<unsigned __int128>((unsigned __int128)value * 256 / uint64_t(length),
                                              UINT32_MAX));
}

// Asks which evidence to use, starting from the module's stored flags limited to what it can offer
// now, and repeats until structures or signatures are ticked. When the question is declined it
// returns false and flags keeps its value.
bool devscan_getrecalcflags(const tdevscan_module* m, const recalcask& ask, uint32_t& flags) {
  if (!m || !ask) return false;
  const devscan_info* ctx = m->ctx;
  const uint32_t mf = ctx && m->kind >= 0 && m->kind < kScanModulesMax ? ctx->module_flags[m->kind]
                                                                        : 0;
  const bool files = ctx && ctx->fidsfound > 0;
  const bool structs = m->taskmask & kCalcStructures;
  const bool sigs = (m->taskmask & kCalcSignatures) && files;
  uint32_t ticked = ((mf & kCalcStructures) && structs ? 1u : 0u) |
                    ((mf & kCalcSignatures) && sigs ? 2u : 0u);
  // Signatures are offered only when the scan has finds; the long calculation (4) is offered in
  // each case but does not count as a source.
  const uint32_t enabled = (structs ? 1u : 0u) | (sigs ? 2u : 0u) | 4u;
  for (;;) {
    if (!ask(ticked, enabled)) return false;
    ticked &= enabled;
    if ((ticked & 3) != 0) break;
  }
  // kCalcAsked alone already makes clustyps_datainit choose a full search and the exact delta.
  flags = kCalcAsked;
  if (ticked & 1) flags |= kCalcStructures;
  if (ticked & 2) flags |= kCalcSignatures;
  if (ticked & 4) flags |= kCalcLong;
  return true;
}

// The recorded minimum applies until a twentieth of the live items, rounded up, reaches it. With a
// minimum of 10, 199 and 200 live items give 10 and 201 give 11.
uint32_t clustyps_reliablemin(const clustyps_calcdata& calc, uint32_t liveitems) {
  const uint32_t T = calc.minrecorded;
  return uint64_t(liveitems) >= 20 * uint64_t(T) ? uint32_t((uint64_t(liveitems) + 19) / 20) : T;
}

void clustyps_datainit(clustyps_calcdata& calc, tdevscan_module* owner, devscan_info* ctx,
                       uint32_t flags, int32_t mode) {
  // Stop requests left from an earlier calculation would otherwise end this one.
  if (ctx) {
    ctx->calcabort = false;
    ctx->calcstop = false;
  }
  // Resets the whole record, so whatever a caller wants to adjust must be set after this call.
  calc = clustyps_calcdata{};
  int64_t size = 0;
  if (ctx) {
    if (ctx->devsize > 0)
      size = ctx->devsize;
    else if (ctx->lastsector >= 0)
      size = int64_t(std::min<unsigned __int128>(
          (unsigned __int128)(ctx->lastsector + 1) * ctx->sectorsize, INT64_MAX));
  }
  // The bounds are the first power of two not below the device size, limited by kCalcBoundMax:
  // 1000 bytes give -1024..1024. The lower bound is negative, so starts before the device are
  // within them. An unknown size gives -1..1.
  int64_t P = 1;
  while (P < size && P < kCalcBoundMax) P <<= 1;
  calc.lowbound = -P;
  calc.highbound = P;
  calc.owner = owner;
  calc.ctx = ctx;
  calc.mode = mode;
  calc.quick = mode == kCalcModeQuick;
  calc.longcalc = (flags & kCalcLong) != 0;
  calc.fullsearch = (flags & (kCalcLong | kCalcAsked | kCalcFull)) != 0;
  calc.exactdelta = (flags & kCalcAsked) != 0;
  calc.givenstarts = mode == kCalcModeGiven0 || mode == kCalcModeGiven1;
  calc.singlestart = mode == kCalcModeSingle;
  calc.normal = !calc.givenstarts && !calc.singlestart && !calc.quick;
  calc.recheck = (flags & kCalcRecheck) != 0;
  calc.mode0 = mode == kCalcModeGiven0;
  calc.mode3 = mode == kCalcModeNormal;
  calc.scancompleted = devscan_scancompleted(ctx);
  if (ctx) {
    calc.scanned = ctx->readsectors;
    const int64_t length = ctx->rangeend - ctx->rangestart;
    calc.scannedfrac = clustyps_scannedtoperc(calc.scanned, length);
    // Early means less than a fifth of the range has been read: 19 of 100 is early, 20 is not. An
    // empty range is never early.
    calc.early = (unsigned __int128)std::max<int64_t>(calc.scanned, 0) * 5 <
                 (unsigned __int128)std::max<int64_t>(length, 0);
  }
  // Room for 4,096 elements at one bit each; clustyps_calcstarts_task enlarges it for bigger
  // arrays.
  calc.elbits.assign(512, 0);
}

// Readies the tables and then the calculation record. Single-start and quick calculations ask for
// the present tables to be kept; the other modes do not.
void clustyps_datainit_ex(tdevscan_module* owner, clustyps& stats, uint32_t flags, int64_t blocks,
                          int32_t mode, clustyps_calcdata& calc, bool snapshot) {
  clustyps_prepareGindxes(stats, blocks, mode == kCalcModeSingle || mode == kCalcModeQuick,
                          snapshot);
  // A calculation over given starts leaves the recorded evidence sources alone. Others store the
  // flags the owner's task mask allows, or all flags without an owner.
  if (mode != kCalcModeGiven0 && mode != kCalcModeGiven1) {
    const uint32_t want = flags & (owner ? owner->taskmask : ~0u);
    if (stats.sources != want) stats.sources = want;
  }
  devscan_info* ctx = owner ? owner->ctx : nullptr;
  clustyps_datainit(calc, owner, ctx, flags, mode);
  // Must follow clustyps_datainit, which resets the record. The bar is only lowered, to half the
  // best group start but not below 4: 30 gives 15, 5 gives 4.
  if (snapshot && stats.bestgroupstart / 2 < calc.largebar)
    calc.largebar = std::max<uint32_t>(stats.bestgroupstart / 2, 4);
  if ((stats.sources & kSourceSignatures) && mode == kCalcModeNormal && ctx) {
    if (tdevscan_module* raw = devscan_getmodule(ctx, kScanModuleRaw)) raw->onCmd(1, 0, false);
  }
}

// Swapping with an empty vector releases the memory, which clear() would keep as capacity.
void clustyps_datadone(clustyps_calcdata& calc) {
  std::vector<uint8_t>().swap(calc.elbits);
  std::vector<uint8_t>().swap(calc.itembits);
}

// Builds a task for one block or a whole group, ready to iterate; null once the calculation is
// aborted. The task keeps plain pointers to calc, stats and the request's elements, so these must
// stay valid while it runs.
std::unique_ptr<blocktask> clustyps_calcstarts_task(clustyps_calcdata& calc,
                                                    const clustyps_blockreq& req, uint32_t ordinal,
                                                    clustyps* stats) {
  if (calc.aborted) return nullptr;
  auto t = std::make_unique<blocktask>();
  t->req = req;
  if (stats && (req.group < 0 || req.group >= stats->gblkcount)) t->req.group = -1;
  // A request may name just a group; its first block then serves as the block. The index is in
  // range because an invalid group was set to -1 above.
  if (t->req.block == -1 && stats && t->req.group >= 0)
    t->req.block = int32_t(stats->gblks[size_t(t->req.group)].firstblock);
  t->owner = calc.owner;
  t->ctx = calc.ctx;
  t->calc = &calc;
  t->stats = stats;
  t->quick = calc.quick;
  t->longcalc = calc.longcalc;
  t->fullsearch = calc.fullsearch;
  t->givenstarts = calc.givenstarts;
  t->singlestart = calc.singlestart;
  t->scancompleted = calc.scancompleted;
  t->early = calc.early;
  t->minstartsupport = calc.minstartsupport;
  t->earlydivisor = calc.earlydivisor;
  t->minrecorded = calc.minrecorded;
  t->completionratio = calc.completionratio;
  if (t->ctx) t->ctx->calcstop = false;
  t->elements = req.elements;
  t->elementcount = req.elements ? std::max(req.elementcount, 0) : 0;
  const int32_t gi = groupof(*t);
  // Must be settled before updateclustyparr, which reads ongroup to choose the element array. A
  // group without elements falls back to those of the request.
  if (gi >= 0 && !stats->gblks[size_t(gi)].elements.empty()) {
    t->ongroup = 1;
    t->groupstarts = !stats->gblks[size_t(gi)].starts.empty();
  }
  updateclustyparr(*t);
  const size_t elbytes = (size_t(t->elementcount) + 7) / 8;
  const size_t itbytes = (t->req.moditems.size() + 7) / 8;
  // The bitmaps belong to the calculation and only grow here, so a later, smaller task reuses them
  // without a new allocation.
  if (calc.elbits.size() < elbytes) calc.elbits.resize(elbytes);
  if (calc.itembits.size() < itbytes) calc.itembits.resize(itbytes);
  const uint32_t div = calc.threshdivisor ? calc.threshdivisor : 20;
  // With a divisor of 20, 1000 items give 50 before clamping. The upper bound is raised to the
  // minimum support if the ceiling is lower, since std::clamp requires ordered bounds.
  t->req.threshold = std::clamp<uint32_t>(uint32_t((uint64_t(t->items) + div - 1) / div),
                                          calc.minstartsupport,
                                          std::max(calc.threshceiling, calc.minstartsupport));
  if (t->givenstarts) {
    t->scaledall = 2;
    t->scaledlive = 0;
  } else {
    const uint64_t d = t->longcalc ? 16 : 8;
    // Scales the demand by how much has been read: 6400 items with half the range scanned (128 of
    // 256) give 400, or 200 in a long calculation. The total never falls below 2, while the live
    // part may be 0.
    t->scaledall = std::max<uint32_t>(
        uint32_t(uint64_t(t->items) * calc.scannedfrac / 256 / d), 2);
    t->scaledlive = uint32_t(uint64_t(t->liveitems) * calc.scannedfrac / 256 / d);
  }
  if (t->longcalc || t->givenstarts) {
    t->evallimit = t->softlimit = 0;
  } else if (t->quick) {
    t->evallimit = 4;
    t->softlimit = 2;
  } else {
    t->evallimit = 1024;
    t->softlimit = 64;
  }
  // The added 1 keeps the step above zero for blocks with fewer than 1024 items.
  t->progressstep = t->items / 1024 + 1;
  calc.progressstep = t->progressstep;
  t->progress = calc.progress;
  t->lastshown = calc.lastshown;
  t->ordinal = ordinal;
  t->blockcount = calc.blockcount;
  t->aborted = calc.aborted;
  clustyps_taskthresh(*t);
  ranges(*t);
  clustyps_passtask_prepare(*t);
  return t;
}

// Prepares an existing task for another cluster size. Only that field is taken from req; the
// elements, module items and thresholds set at creation are not rebuilt, so the request must
// concern the same block.
void clustyps_calcstarts_taskreset(blocktask& t, clustyps_calcdata& calc, uint32_t ordinal,
                                   clustyps* stats, const clustyps_blockreq& req) {
  t.req.clustersize = req.clustersize;
  t.stats = stats;
  t.evaluations = 0;
  t.passes = 0;
  t.evalbest = t.evalstart = 0;
  t.ordinal = ordinal;
  t.blockcount = calc.blockcount;
  ranges(t);
  clustyps_passtask_prepare(t);
}

void clustyps_calcstarts_updateblockparams(blocktask& t, const clustyps_blockreq& req) {
  // A group task reads the group's own array, which the request does not describe.
  if (t.ongroup) return;
  // The module's array may have moved; its count never exceeds what the bitmaps were sized for.
  t.elements = req.elements;
  t.elementcount = req.elements ? std::clamp(req.elementcount, 0, t.elementcount) : 0;
  // The count may have shrunk, and the live part must not reach past it.
  t.req.liveelements = std::min(t.req.liveelements, t.elementcount);
}

// Runs one slice, or on to the end with toend, and returns whether work remains. Progress is
// copied back because the next task starts from the calculation's values.
bool clustyps_calcstarts_taskiterate(blocktask& t, bool toend) {
  const bool more = clustyps_blocktask_iterate(t, toend);
  if (t.calc) {
    t.calc->progress = t.progress;
    t.calc->lastshown = t.lastshown;
  }
  return more;
}

void clustyps_blkclearindexes(blocktask& t) {
  std::vector<startrange>().swap(t.ranges);
  t.fixedranges = 0;
  t.current = 0;
  std::vector<clustyp_moditem>().swap(t.req.moditems);
}

// Takes the owning pointer by reference, so the caller's pointer is null afterwards and a second
// call does nothing.
void clustyps_taskclear(std::unique_ptr<blocktask>& t) {
  if (!t) return;
  clustyps_blkclearstarts(t->starts);
  clustyps_blkclearindexes(*t);
  t.reset();
}

// Hands the task's results to the calculation, merges its starts into the tables and destroys it.
// An aborted task goes through the same steps, but the return value is then false, telling the
// caller to stop.
bool clustyps_calcstarts_taskcompleteex(std::unique_ptr<blocktask>& t, clustyps& stats,
                                        clustyps_calcdata& calc) {
  if (!t) return false;
  if (calc.recheck) clustyps_calcstarts_updatenotfound(*t);
  calc.taskbestall = t->bestall;
  calc.taskbestlive = t->bestlive;
  calc.tasktopall = t->topall;
  calc.tasktoplive = t->toplive;
  calc.progress = t->progress;
  calc.lastshown = t->lastshown;
  if (t->aborted) calc.aborted = 1;
  // The merge reads the task's starts, so it has to come before clustyps_taskclear frees them.
  clustyps_addblockstartsex(stats, calc, *t);
  clustyps_taskclear(t);
  return !calc.aborted;
}

// Marks the running task, if there is one, and the calculation, so that clustyps_calcstarts_task
// creates no further tasks.
void clustyps_blocktask_setaborted(blocktask* t, clustyps_calcdata& calc) {
  if (t) t->aborted = 1;
  calc.aborted = 1;
}

// Ends a calculation: recalculates the candidates from the merged starts, then records on the
// owner how much had been scanned. A single-start calculation changes nothing here.
void clustyps_calcstarts_datacompleteex(clustyps& stats, clustyps_calcdata& calc) {
  if (calc.singlestart) return;
  tdevscan_module* m = calc.owner;
  devscan_info* ctx = calc.ctx;
  const int32_t kind = m ? m->kind : -1;
  const bool haskind = ctx && kind >= 0 && kind < kScanModulesMax;
  if (calc.aborted) {
    // The pass's differences are dropped with the snapshot.
    clustyps_freesnapshot(stats);
    // An aborted calculation withdraws the results mark but leaves lastrun, lastfinal and the
    // final bit as they were.
    if (haskind) ctx->module_states[kind] &= ~kModStateResults;
    if (m) m->lastresult = 0;
    return;
  }
  clustyps_recalcstartsex(stats, calc);
  if (!m) return;
  if (calc.mode == kCalcModeGiven1) {
    m->lastrun = calc.scanned;
  } else if (calc.mode0) {
    // When the scan is complete but the final bit is not set, lastfinal stays unchanged, because
    // this mode does not set that bit; the normal mode below does both.
    if (!(calc.scancompleted && haskind && !(ctx->module_states[kind] & kModStateFinal)))
      m->lastfinal = calc.scanned;
  } else if (calc.mode3) {
    m->lastfinal = calc.scanned;
    if (calc.scancompleted && haskind) {
      // The long bit follows the latest normal calculation on a completed scan, so a shorter one
      // clears the mark of an earlier long one.
      ctx->module_states[kind] |= kModStateFinal;
      if (calc.longcalc)
        ctx->module_states[kind] |= kModStateLong;
      else
        ctx->module_states[kind] &= ~kModStateLong;
    }
  }
}

}  // namespace vorn
