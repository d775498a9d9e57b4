// The volume-start calculation: where a file system's cluster 0 lies on the device, found by
// matching what its structures say about their data (the cluster-type elements of a scan block or
// group) against the files the raw signature search found at absolute positions.
//
// How a scan module drives it (the exFAT module is the model; NTFS, ext, HFS+ and ReFS follow):
//
//   clustyps_calcdata calc;
//   clustyps_datainit_ex(module, stats, flags, blocks, mode, calc, /*snapshot*/ true);
//   calc.markchanges = 1;
//   calc.exportcb = [&](int32_t c) { /* export candidate c as a found volume */ };
//   for (each block or group b, each trial cluster size cs) {
//     clustyps_blockreq rq;
//     rq.block = b.block; rq.group = b.group; rq.clustersize = cs;
//     rq.elements = b.elements.data(); rq.elementcount = int32_t(b.elements.size());
//     rq.objects = ...; rq.expected = ...; rq.extent = ...;
//     if (!task) task = clustyps_calcstarts_task(calc, rq, ordinal, &stats);
//     else clustyps_calcstarts_taskreset(*task, calc, ordinal, &stats, rq);
//     while (clustyps_calcstarts_taskiterate(*task, false)) {
//       /* yield to the scan loop; on the next step: */
//       clustyps_calcstarts_updateblockparams(*task, rq);
//     }
//     (after the last cluster size of the block)
//     clustyps_calcstarts_taskcompleteex(task, stats, calc);  // merges, frees the task
//   }
//   clustyps_calcstarts_datacompleteex(stats, calc);
//   clustyps_datadone(calc);
//
// Positions are signed 64-bit bytes (a volume may start before the device). Counts come in pairs:
// all support counts every supporting item, live support only items whose owner is not deleted;
// pairs compare live first. Everything runs on the scan thread; other threads only raise the
// context's `calcabort` and `calcstop` flags.
//
// Part of the scan base.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scan/clustyps.h"

namespace vorn {

class tdevscan_module;
struct devscan_info;
struct rawfoundfile;

// ---- Raw finds ----

// What the calculation reads of one raw file type: its found files sorted by position (size id
// in `third`: bits 0-29 the size, in 4 KiB units when bit 30 is set; 0x7fffffff unknown) and its
// size options. The raw search answers it through the context's `rawtypeof`.
struct clustyp_rawtype {
  const rawfoundfile* finds = nullptr;
  int32_t count = 0;
  uint8_t skipsizetest = 0;  // sizes are never compared
  uint8_t needsize = 0;      // a single find must have a known size
  uint32_t tolerance = 0;    // bytes an element may exceed the find's size by
};

// The matcher's outputs: finds in the range, their lowest and highest implied starts, finds in
// the window.
struct ofsmatch {
  int32_t count = 0;
  int32_t wcount = 0;
  int64_t lowest = 0, highest = -1;
};

// Matches an element (its size word; E = cluster x cluster size) against the type's finds for
// starts in [S, T); the window [wlow, whigh] (empty when whigh < wlow) is narrowed. True when the
// type supports the element.
bool devscan_ofstypsAtblockNew(const clustyp_rawtype& t, uint32_t sizeword, int64_t S, int64_t T,
                               int64_t E, int64_t& wlow, int64_t& whigh, ofsmatch& out);

// ---- Thresholds ----

// ceil(n / 20), limited to 2..200.
uint32_t calcthresh(uint32_t n);

struct startthresh {
  bool ambiguous = false;
  uint32_t minlive = 0, minall = 2;
};
// The thresholds from a block's start list: a best live, b best all, c the early-scan divisor,
// d and e the top range's live and all support at the pass's start.
startthresh devscan_clustypblk_getstartthresh(bool rootmode, const blkstartlist& list,
                                              uint32_t items, uint32_t liveitems, bool early,
                                              uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                              uint32_t e);

// ---- Block request and calculation record ----

struct blocktask;

// A module item: an item only the module can check (a directory cluster, say).
struct clustyp_moditem {
  int32_t block = 0;
  int32_t item = 0;
};

// What the module asks the calculation about one block (or group) and one trial cluster size.
struct clustyps_blockreq {
  int32_t block = 0;         // scan block; -1: the group's first block
  int32_t group = -1;        // group block or -1
  uint32_t threshold = 0;    // set by the task
  uint32_t clustersize = 0;  // trial cluster size in bytes
  uint32_t modparam = 0;     // the candidates are keyed by it
  const clustyp_entry* elements = nullptr;  // the block's sorted elements (not owned)
  int32_t elementcount = 0;
  // Set by the task: module items (live first) and the live counts.
  std::vector<clustyp_moditem> moditems;
  int32_t liveelements = 0;
  int32_t livemoditems = 0;
  // The module's items of a block: their number, and one of them (its deleted bit marks it
  // deleted). Either may be empty.
  std::function<int32_t(int32_t block)> itemcount;
  std::function<bool(int32_t block, int32_t item, clustyp_entry& out)> item;
  int32_t firstobject = -1;  // first object number of the block, -1 not numbered
  uint32_t objects = 0;      // objects the block's structures describe
  uint32_t expected = 0;     // objects the file system should hold
  int64_t extent = 0;        // highest position the block's structures reach
};

// The module's check of a module item or an element of negative kind against [S, T) and the
// window; answers like the raw matcher.
using clustyp_itemcheck =
    std::function<bool(const blocktask& task, int32_t block, int32_t item, const clustyp_entry& e,
                       int64_t S, int64_t T, int64_t& wlow, int64_t& whigh, ofsmatch& out)>;

// Recalculation flags and calculation modes.
constexpr uint32_t kCalcStructures = 2, kCalcSignatures = 4, kCalcLong = 8, kCalcAsked = 16,
                   kCalcFull = 32, kCalcRecheck = 64;
constexpr int32_t kCalcModeGiven0 = 0, kCalcModeGiven1 = 1, kCalcModeSingle = 2,
                  kCalcModeNormal = 3, kCalcModeQuick = 4;
// `module_states` bits the calculation keeps: the final calculation ran over the whole range,
// it was a long one, the module's results are current.
constexpr uint32_t kModStateFinal = 1, kModStateLong = 2, kModStateResults = 4;

// Positions of the calculation lie in [-P, P), P at most 2^42.
constexpr int64_t kCalcBoundMax = int64_t(1) << 42;

struct clustyps_calcdata {
  tdevscan_module* owner = nullptr;
  devscan_info* ctx = nullptr;
  uint8_t markchanges = 0;  // candidates' changes are marked for export
  uint8_t notify = 0;       // the start-added callback follows every merge
  std::function<void(int32_t candidate)> exportcb;
  std::function<void(int32_t count, const int32_t* candidates)> startadded;
  clustyp_itemcheck itemcheck;
  int64_t lowbound = 0, highbound = 0;
  uint8_t quick = 0, longcalc = 0, fullsearch = 0, exactdelta = 0, givenstarts = 0,
          singlestart = 0, normal = 0, recheck = 0, mode0 = 0, mode3 = 0, scancompleted = 0;
  int32_t mode = 0;
  int64_t scanned = 0;
  uint32_t scannedfrac = 0;
  uint8_t early = 0;
  uint32_t largebar = 32;
  uint32_t minstartsupport = 2;
  uint32_t threshceiling = 200;
  uint32_t threshdivisor = 20;
  uint32_t modvalue = 4;
  uint32_t earlydivisor = 2;
  uint32_t minrecorded = 2;
  uint32_t completionratio = 0;
  uint32_t blockcount = 1;
  uint32_t taskbestall = 0, taskbestlive = 0, tasktopall = 0, tasktoplive = 0;
  uint32_t progress = 0, lastshown = 0, lastexport = 0, progressstep = 1;
  uint8_t aborted = 0;
  // The tasks' marking bitmaps (only grown; every task reuses them).
  std::vector<uint8_t> elbits, itembits;
};

// ---- The block task ----

struct startrange {
  int64_t start = 0, end = 0;  // [start, end)
  uint32_t all = 0, live = 0;  // support bounds
};

struct blocktask {
  tdevscan_module* owner = nullptr;
  devscan_info* ctx = nullptr;
  clustyps_calcdata* calc = nullptr;
  clustyps* stats = nullptr;
  // Modes.
  uint8_t quick = 0, longcalc = 0, fullsearch = 0, givenstarts = 0, singlestart = 0,
          scancompleted = 0, early = 0;
  // Limits.
  uint32_t minstartsupport = 2, earlydivisor = 2, minrecorded = 2, completionratio = 0;
  uint32_t scaledall = 2, scaledlive = 0;
  uint32_t evallimit = 0, softlimit = 0;
  // Progress.
  uint32_t evaluations = 0, progressstep = 1, progress = 0, lastshown = 0, passes = 0;
  uint32_t ordinal = 0, blockcount = 1;
  uint8_t aborted = 0;
  // Ranges.
  std::vector<startrange> ranges;
  int32_t fixedranges = 0;
  int32_t current = 0;
  uint8_t evaluated = 0;
  uint32_t topall = 0, toplive = 0;
  // Best.
  uint32_t bestall = 0, bestlive = 0;
  uint64_t sumall = 0, sumlive = 0;
  uint32_t evalbest = 0, evalstart = 0;
  // Thresholds.
  uint32_t minall = 2, minlive = 0;
  uint8_t ambiguous = 0;
  uint8_t groupstarts = 0;
  // Block data: the request, the elements worked on (the request's or the group's), the counts.
  clustyps_blockreq req;
  const clustyp_entry* elements = nullptr;
  int32_t elementcount = 0;
  uint8_t ongroup = 0;  // the elements are the group's
  uint32_t items = 0, liveitems = 0;
  int64_t elbitscleared = 0, itembitscleared = 0;  // bits of the bitmaps cleared so far
  blkstartlist starts;
};

// ---- The calculation ----

// Fills the calculation record (clears the context's calculation abort and stop flags).
void clustyps_datainit(clustyps_calcdata& calc, tdevscan_module* owner, devscan_info* ctx,
                       uint32_t flags, int32_t mode);
// Prepares the statistics for a pass and the calculation.
void clustyps_datainit_ex(tdevscan_module* owner, clustyps& stats, uint32_t flags, int64_t blocks,
                          int32_t mode, clustyps_calcdata& calc, bool snapshot);
void clustyps_datadone(clustyps_calcdata& calc);
// floor(value x 256 / length), 0 for an empty length.
uint32_t clustyps_scannedtoperc(int64_t value, int64_t length);

// A new block task from the request; nil when the calculation is aborted.
std::unique_ptr<blocktask> clustyps_calcstarts_task(clustyps_calcdata& calc,
                                                    const clustyps_blockreq& req, uint32_t ordinal,
                                                    clustyps* stats);
// Starts the task over for the request's cluster size (starts, bests and thresholds stay).
void clustyps_calcstarts_taskreset(blocktask& task, clustyps_calcdata& calc, uint32_t ordinal,
                                   clustyps* stats, const clustyps_blockreq& req);
// Takes the request's element array again unless the task works on its group's elements.
void clustyps_calcstarts_updateblockparams(blocktask& task, const clustyps_blockreq& req);
// One slice; true while not finished.
bool clustyps_calcstarts_taskiterate(blocktask& task, bool toend);
// Merges the task's starts into the candidates and frees it; true unless aborted.
bool clustyps_calcstarts_taskcompleteex(std::unique_ptr<blocktask>& task, clustyps& stats,
                                        clustyps_calcdata& calc);
void clustyps_taskclear(std::unique_ptr<blocktask>& task);
void clustyps_blkclearindexes(blocktask& task);
void clustyps_blocktask_setaborted(blocktask* task, clustyps_calcdata& calc);
// Finishes the calculation: the pass (unless aborted) and the module's records.
void clustyps_calcstarts_datacompleteex(clustyps& stats, clustyps_calcdata& calc);

// The recalculation question's rule: which sources the module offers (structures when its
// `module_flags` bit 1 is set, signatures when bit 2 is set and the raw search found files,
// limited to its task mask). ask(ticked, enabled) shows the three boxes (bit 0 structures, bit 1
// signatures, bit 2 long calculation) and answers false on cancel; it is asked again until a box
// of an offered source is ticked. flags receives 16 plus 2, 4 and 8 as ticked; false on cancel.
using recalcask = std::function<bool(uint32_t& ticked, uint32_t enabled)>;
bool devscan_getrecalcflags(const tdevscan_module* module, const recalcask& ask, uint32_t& flags);
// The all support a start needs to be reliable support in a group with `liveitems` live items.
uint32_t clustyps_reliablemin(const clustyps_calcdata& calc, uint32_t liveitems);

// ---- Block task internals (used by the driver and tested alone) ----

// Evaluates [S, T): all and live support, the narrowed range and the best agreement point.
struct rangeeval {
  uint32_t all = 0, live = 0;
  int64_t low = 0, high = 0;  // narrowed [low, high)
  bool hasbest = false;
  int64_t bestpos = 0;
  uint32_t bestall = 0, bestlive = 0;
};
rangeeval devscan_clustypsAtNew(blocktask& task, int64_t S, int64_t T);
rangeeval calcofs(blocktask& task, int64_t position);
// Evaluates and replaces range k; the index of the next range to evaluate.
int32_t clustyps_calcstarts_splitNew(blocktask& task, int32_t k);
// Recomputes the task's thresholds from its start list and bests.
void clustyps_taskthresh(blocktask& task);
bool clustyps_passtask_prepare(blocktask& task);
bool clustyps_passtask_completed(blocktask& task);
bool clustyps_blocktask_completed(blocktask& task);
bool clustyps_blocktask_iterate(blocktask& task, bool toend);
// Shows the status line; false when the task is (now) aborted.
bool popstatusupdate(blocktask& task, bool checkstop);
void clustyps_blocktask_rangesprepare(blocktask& task);
void clustyps_blocktask_rangesprepareex(blocktask& task);
void clustyps_blocktask_addstartasrange(blocktask& task, int64_t position, uint32_t all,
                                        uint32_t live);
void clustyps_blocktask_resetstartranges(blocktask& task);
// Adds a start record (marked: take the marked elements and module items as its support).
int32_t _clustyps_blkaddstart(blocktask& task, uint32_t clustersize, uint32_t live, uint32_t all,
                              bool marked, uint32_t parameter, int64_t position);
// Adds or raises a start given to check.
int32_t clustyps_blkaddstartchecks(blkstartlist& list, uint32_t clustersize, uint32_t live,
                                   uint32_t all, uint32_t parameter, int64_t position);
int32_t clustyps_taskblkaddstartchecks(blocktask& task, uint32_t clustersize, uint32_t live,
                                       uint32_t all, uint32_t parameter, int64_t position);

// ---- Candidates (device-level volume starts) ----

bool clustyps_Gblkset(const clustyps& s, int32_t group);
// The block's group, created (first block = block) when it has none; -1 outside the index.
int32_t clustyps_Gblkalloc(clustyps& s, int32_t block, const clustyps_blockreq* req);
// Adds a scan block with the request's elements to a group (-1: the block's group).
int32_t _clustyps_Gblkaddindex(clustyps& s, int32_t group, clustyps_blockreq& req);
// Finds a candidate: its index, or -1 (getclustypstartindx) / the insertion place in the index.
int32_t devscan_getclustypstartindx(const clustyps& s, int64_t position, uint32_t clustersize,
                                    uint32_t modparam);
int32_t devscan_getclustypstartinsindx(const clustyps& s, int64_t position, uint32_t clustersize,
                                       uint32_t modparam);
// Finds or adds the candidate of a start and adds the start's supporting elements; its index.
int32_t clustyps_addstart(clustyps& s, uint32_t clustersize, const blkstart& start,
                          uint32_t modparam, int64_t position);
// The link of a candidate to a group whose start record has the key; -1 none.
int32_t getGindxStartPerVstart(const clustyps& s, int32_t candidate, int32_t group,
                               int64_t position, uint32_t clustersize, uint32_t parameter);
uint32_t clustyps_scalefoundnum(uint32_t count, uint32_t cap, const devscan_info* ctx);
uint16_t clustyps_relperc(uint32_t a, uint32_t b, uint32_t c);
uint32_t clustyps_blkstart_estgoodfilesnum(const Gblk& g, uint32_t all, uint32_t live);
struct realstarts {
  int32_t n = 0;
  int32_t close = 0;
};
realstarts clustyps_blkrealstartsnumex(const blkstartlist& list, uint32_t minlive,
                                       uint32_t minall);
void clustyps_addblockstartsex(clustyps& s, clustyps_calcdata& calc, blocktask& task);
void clutyps_startsupdatedelayed(clustyps& s, clustyps_calcdata& calc, bool all);
void clustyps_recalcstartsex(clustyps& s, clustyps_calcdata& calc);
void clustyps_calcstarts_updatenotfound(blocktask& task);

// The quality record of a candidate.
struct vstart_quality {
  int64_t extent = 0;
  int64_t linkextent = 0;
  uint32_t expected = 0;
  uint32_t covered = 0;
  uint32_t objects = 0;
  uint32_t allsum = 0, livesum = 0, itemssum = 0, liveitemssum = 0;
  uint32_t supporting = 0;
  uint16_t bestallshare = 0, bestliveshare = 0, allshare = 0, liveshare = 0, deletedshare = 0,
           relative = 0, coverage = 0, estimateshare = 0;
  uint8_t paramruns = 0;
};
bool devscan_vstart_qual(const clustyps& s, int32_t candidate, vstart_quality& q,
                         const devscan_info* ctx);

}  // namespace vorn
