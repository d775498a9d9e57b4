// The frame of the file-system scan modules: groups, recalculation, export of the candidate
// table and the stepped volume-start calculation.
#include "unixfs/fsscanframe.h"

#include <algorithm>
#include <cstring>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_req.h"
#include "scan/devscanfrag.h"

namespace vorn {

namespace {

// Turns the blocks a scan reads into volume candidates, and runs the costly search for volume
// starts in small steps between those blocks. processblock hands each block to the detector while
// no task runs. Its call with nothing read may start a task, for which preparetask builds a sorted
// work list. Later calls let taskiterate use up a fixed budget of units on that list until it ends
// and taskclear releases the state. Detection, calculation and log loading share the statistics,
// and volschanged with the exported count decides which candidates onvolumeschanged passes on.
constexpr uint16_t kStrMainResults = 2498, kStrAdditionalResults = 2499, kStrRestResults = 2500;
// The pending-flags value of a one-volume recalculation.
constexpr uint32_t kPendingOneVolume = 4;

// Function-local, so the question exists from first use whatever the order of static
// initialisation. The reference lets the setter replace the very object recalcrequest asks.
fsscan_recalcquestion& recalcquestion() {
  static fsscan_recalcquestion q;
  return q;
}

}  // namespace

// An empty question is accepted; recalcrequest then returns without starting a task, except for a
// reset, which asks nothing.
void fsscan_setrecalcquestion(fsscan_recalcquestion question) {
  recalcquestion() = std::move(question);
}

tfsscan_module::tfsscan_module(devscan_info* c, int32_t k, int32_t fs, uint32_t ev)
    : tdevscan_module(c, k) {
  fsystem = fs;
  taskmask = ev;
  stats = &statistics;
  // A block's search fills the module's own tables; what it reads of the device beside the
  // block goes through the scan.
  blockthreads = 1;
  // The window offers the FS-fragments view and the recalculation commands.
  fsviewmodes = 1;
}

// Passing false drops the block task in progress and skips the confirmation and export pass over
// the candidates.
tfsscan_module::~tfsscan_module() {
  if (task_.running) taskclear(false);
}

// The quick figure covers the volume starts alone; the full one adds the module's own tables.
int64_t tfsscan_module::memallocated(bool quick) {
  const int64_t starts = clustyps_starts_memallocated(statistics, false);
  return quick ? starts : starts + tablememory();
}

// The buffer is terminated before the index is looked at, so an index other than -1 yields an
// empty string and length 0.
int tfsscan_module::GetStatusText(int32_t index, int32_t, char16_t* buf, int cap) {
  if (cap <= 0 || !buf) return 0;
  buf[0] = 0;
  return index == -1 ? statusline(buf, cap) : 0;
}

// Both marks are needed: the record's flag picks what is exported again, while volschanged keeps
// onvolumeschanged from returning early when no record is new.
void tfsscan_module::markchanged(int32_t rec) {
  setcandchanged(rec, true);
  volschanged = true;
}

// Exports new records and those flagged as changed. With exported at 3, five candidates and record
// 1 flagged, it skips 0 and 2, exports 1, 3 and 4, and leaves exported at 5.
void tfsscan_module::onvolumeschanged() {
  const int32_t n = candcount();
  if (!volschanged && n <= exported) return;
  // Cleared before the loop, as each record's flag is before its export, so that a mark set during
  // an export survives for the next call.
  volschanged = false;
  for (int32_t r = 0; r < n; r++) {
    if (r < exported && !candchanged(r)) continue;
    setcandchanged(r, false);
    exportvolume(r);
    exported = std::max(exported, r + 1);
  }
}

void tfsscan_module::update_volumes_sync(bool, TPopStatusRec*) {
  if (volschanged || candcount() > exported) onvolumeschanged();
}

void tfsscan_module::onSetDevScanInfo() {
  addvolgroup(kGroupMain, TextArg::id(kStrMainResults));
  addvolgroup(kGroupAdditional, TextArg::id(kStrAdditionalResults));
  addvolgroup(kGroupRest, TextArg::id(kStrRestResults));
  if (task_.running) taskclear(false);
  tdevscan_module::onSetDevScanInfo();
}

intptr_t tfsscan_module::onCmd(uint32_t command, intptr_t, bool) {
  if (command != kCmdRecalcReset && command != kCmdRecalcAll && command != kCmdRecalcVolume)
    return 0;
  recalcrequest(command == kCmdRecalcReset, command == kCmdRecalcVolume);
  // The answer tells whether a task is running now, which is also 1 when one was already running
  // and the command changed nothing.
  return task_.running ? 1 : 0;
}

// A reset starts at once with no question and no focus check. The other commands need this module
// to be the selected one and the question to be answered with yes.
void tfsscan_module::recalcrequest(bool reset, bool onevolume) {
  if (task_.running) return;
  if (reset) {
    preparetask(0, -1, kCalcModeGiven0);
    return;
  }
  const int16_t focused = ctx->modselected;
  if (focused < 0 || focused >= kScanModulesMax || ctx->modules[focused] != this) return;
  int32_t record = -1, mode = kCalcModeNormal;
  if (onevolume) {
    {
      // The lock covers only the lookup of the selected row and ends with this scope, so the
      // question below is asked without holding it.
      CriticalSectionLock guard(ctx->lock);
      const int32_t row = ctx->volselected;
      if (row >= 0 && vols.hasarea() && row < vols.wincount) record = vols.row(row)->index;
    }
    if (record < 0 || record >= candcount()) return;
    mode = kCalcModeSingle;
  }
  uint32_t flags = 0;
  const fsscan_recalcquestion& ask = recalcquestion();
  if (!ask || !ask(this, flags)) return;
  preparetask(flags, record, mode);
}

// Sets up the calculation for one record or for the whole table. flags is a reference because a
// wipe here adds kCalcAsked, which preparetask reads afterwards to decide whether the task is
// full.
void tfsscan_module::preparetaskdata(uint32_t& flags, int32_t record, int32_t mode) {
  int64_t start = 0;
  uint32_t csize = 0, aux = 0;
  const bool onerecord = mode == kCalcModeSingle && record >= 0 && record < candcount();
  if (onerecord) candkey(record, start, csize, aux);
  if (mode == kCalcModeSingle) {
    task_.pending |= kPendingOneVolume;
    // The old start of the chosen record is cleared first, so that the calculation finds it anew.
    if (onerecord)
      clustyps_clearstart(statistics, devscan_getclustypstartindx(statistics, start, csize, aux),
                          start, csize);
  }
  // Old starts are dropped when the caller asked for it or when the evidence differs from the last
  // run. With a taskmask of 7, flags of 3 and a last evidence of 1, the table is wiped. The given
  // and single modes keep the other starts.
  if (mode != kCalcModeGiven0 && mode != kCalcModeGiven1 && mode != kCalcModeSingle &&
      ((flags & kCalcAsked) || (flags & taskmask) != task_.lastevidence)) {
    lastrun = lastresult = 0;
    // Bit 4 is the one-volume mark; a recalculation of everything makes it obsolete.
    task_.pending &= ~uint32_t(1 | 2 | 4);
    candclearstarts();
    clustyps_clearstartsex(statistics, true);
    flags |= kCalcAsked;
    task_.lastevidence = flags & taskmask;
  }
  clustyps_datainit_ex(this, statistics, flags, statblocks(), mode, task_.calc, true);
  task_.calc.markchanges = 1;
  task_.calc.notify = 1;
  // The callback captures this module and stays in the calculation data until taskclear resets it.
  task_.calc.startadded = [this](int32_t n, const int32_t* candidates) {
    for (int32_t i = 0; i < n; i++) onstartadded(candidates[i]);
  };
  task_.csfilter = task_.auxfilter = 0;
  std::fill(std::begin(task_.csizes), std::end(task_.csizes), 0u);
  if (onerecord) {
    // The bounds enclose just this start: 1048576 gives 1048576 and 1048577. At INT64_MAX the
    // upper bound stays equal to the start, since adding one would overflow.
    task_.calc.lowbound = start;
    task_.calc.highbound = start < INT64_MAX ? start + 1 : start;
    task_.csfilter = csize;
    task_.auxfilter = aux;
  }
}

// A filter of 0 lets everything pass. The size list ends at its first zero, so a filter of 4096
// accepts a block with sizes 1024, 4096, 0 at the second entry.
bool tfsscan_module::passesfilters(int32_t block) const {
  if (task_.auxfilter != 0 && blockaux(block) != task_.auxfilter) return false;
  if (task_.csfilter == 0) return true;
  uint32_t sizes[kFsScanSizesMax] = {};
  const int32_t n = std::min(blockcsizes(block, sizes), kFsScanSizesMax);
  for (int32_t i = 0; i < n && sizes[i] != 0; i++)
    if (sizes[i] == task_.csfilter) return true;
  return false;
}

// Checks that a calculation can run, builds its work list and marks it running. The search itself
// happens later in taskiterate; when there are no blocks or too little evidence, the task is
// reported done without any work.
void tfsscan_module::preparetask(uint32_t flags, int32_t record, int32_t mode) {
  if (task_.running) return;
  const int64_t blocks = statblocks();
  if (blocks <= 0) {
    devscan_moduletaskdone(this, mode);
    return;
  }
  // With no group blocks yet, a reset goes on only if the scan's state is final, and then as a
  // quick calculation.
  if (mode == kCalcModeGiven0 && statistics.gblkcount == 0) {
    int32_t state = 0;
    uint32_t due = 0;
    if (!devscan_timetotask(this, &statistics, state, resultcount(), due) || state != kTaskFinal)
      return;
    flags &= taskmask;
    mode = kCalcModeQuick;
  }
  if (flags == 0) flags = task_.pending & taskmask;
  // Every needed bit must be present: needs of 3 with flags of 1 ends here.
  const uint32_t needs = taskneeds();
  if ((flags & needs) != needs) {
    devscan_moduletaskdone(this, mode);
    return;
  }
  taskstarting();
  preparetaskdata(flags, record, mode);
  task_.full = (flags & kCalcAsked) != 0;
  task_.mode = mode;
  task_.block.reset();
  task_.item = task_.csindex = 0;
  task_.items.clear();
  // Work items: the group blocks, then the blocks not yet in a group, sorted once (the order
  // insertion one by one gives: by kind, descending weight, later ones first among equals).
  std::vector<fsscan_workitem> list;
  list.reserve(size_t(std::min<int64_t>(blocks, kCtMaxBlocks)) + size_t(statistics.gblkcount));
  const int64_t from = std::clamp<int64_t>(taskfrom, 0, blocks);
  // Groups are listed only when the task starts at block 0. Group g is stored as -(g + 1), so
  // group 0 becomes -1 and cannot be confused with block 0.
  for (int32_t g = 0; from == 0 && g < statistics.gblkcount && g < int32_t(statistics.gblks.size());
       g++) {
    const Gblk& gb = statistics.gblks[size_t(g)];
    if (int64_t(gb.firstblock) >= blocks || !passesfilters(int32_t(gb.firstblock))) continue;
    list.push_back({gb.items, -(g + 1)});
  }
  const uint32_t minimum = task_.calc.minstartsupport;
  for (int64_t b = from; b < blocks && b < kCtMaxBlocks; b++) {
    const int32_t bi = int32_t(b);
    // Blocks already in a group are left out because the group's own item covers them.
    if (!passesfilters(bi) || clustyps_blkGindxed(statistics, b)) continue;
    const uint32_t n = blockelements(bi);
    if (n < minimum || !blockplausible(bi)) continue;
    list.push_back({n, bi});
  }
  // Reversing before a stable sort puts later blocks first among equals: blocks 5, 6, 7 with
  // weights 10, 30, 10 come out as 6, 7, 5.
  std::reverse(list.begin(), list.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const fsscan_workitem& a, const fsscan_workitem& b) {
                     if ((a.key < 0) != (b.key < 0)) return a.key < 0;
                     return a.weight > b.weight;
                   });
  task_.items = std::move(list);
  task_.calc.blockcount = uint32_t(std::max<size_t>(task_.items.size(), 1));
  if (mode == kTaskIntermediate) lastrun = ctx->readsectors;
  // Set only once the list is complete. An empty list still runs, and the next taskiterate
  // finishes it at once.
  task_.running = true;
  taskpending = true;
  devscan_popstatuscompleting(this, ctx);
}

void tfsscan_module::startitem() {
  const fsscan_workitem& it = task_.items[size_t(task_.item)];
  // Undoes the key's encoding: -3 gives group 2, and a block key gives -1.
  const int32_t group = it.key < 0 ? -(it.key + 1) : -1;
  int32_t block = it.key;
  if (group >= 0)
    block = group < int32_t(statistics.gblks.size())
                ? int32_t(statistics.gblks[size_t(group)].firstblock)
                : -1;
  // The sizes are fetched only for an item's first size; a size filter replaces the block's own
  // list with that single value.
  if (task_.csindex == 0) {
    std::fill(std::begin(task_.csizes), std::end(task_.csizes), 0u);
    if (task_.csfilter != 0)
      task_.csizes[0] = task_.csfilter;
    else if (block >= 0)
      blockcsizes(block, task_.csizes);
  }
  if (block >= 0 && task_.csindex < kFsScanSizesMax && task_.csizes[task_.csindex] != 0)
    task_.block = newblocktask(group >= 0 ? -1 : block, group, task_.csizes[task_.csindex]);
  // An item that yields no block task is passed over here; otherwise taskiterate would keep
  // starting the same one.
  if (!task_.block) {
    task_.item++;
    task_.csindex = 0;
  }
}

void tfsscan_module::completeblock() {
  if (!task_.block) return;
  task_.block->complete();
  task_.block.reset();
}

// Runs one step and returns true while work remains. Starting an item costs one unit, and the
// budget is checked after each piece of work, so a step can overshoot it by the last piece.
bool tfsscan_module::taskiterate() {
  uint32_t done = 0;
  while (!task_.calc.aborted && !ctx->calcabort) {
    if (!task_.block) {
      if (task_.item >= int32_t(task_.items.size())) break;
      startitem();
      done++;
      if (done >= kFsScanStepUnits) return true;
      continue;
    }
    uint32_t units = 0;
    // False means the current size is exhausted. With sizes 1024, 4096, 0 the same block task is
    // reset to 4096, then completed, and the next item follows.
    if (!task_.block->iterate(units)) {
      task_.csindex++;
      if (task_.csindex < kFsScanSizesMax && task_.csizes[task_.csindex] != 0) {
        task_.block->reset(task_.csizes[task_.csindex]);
      } else {
        completeblock();
        task_.item++;
        task_.csindex = 0;
      }
    }
    // At least one unit is charged, so iterations that report none still use up the step.
    done += std::max<uint32_t>(units, 1);
    if (done >= kFsScanStepUnits) return true;
  }
  if (ctx->calcabort) task_.calc.aborted = 1;
  // A block cut short by an abort is completed too, before the statistics are finalised.
  completeblock();
  clustyps_calcstarts_datacompleteex(statistics, task_.calc);
  if (!task_.calc.aborted) devscan_moduletaskdone(this, task_.mode);
  taskclear(true);
  volschanged = true;
  return false;
}

void tfsscan_module::taskclear(bool completed) {
  if (completed && task_.full) {
    // After a full recalculation, candidates left without a confirming start are marked so that
    // their export is refreshed.
    const int32_t n = candcount();
    for (int32_t r = 0; r < n; r++)
      if (candconfirm(r) == 0) markchanged(r);
    if (volschanged) onvolumeschanged();
  }
  task_.running = false;
  taskpending = false;
  if (task_.block) {
    task_.block->drop();
    task_.block.reset();
  }
  clustyps_datadone(task_.calc);
  task_.calc.startadded = nullptr;
  // Swapping with an empty vector frees the list's memory, which clear would keep.
  std::vector<fsscan_workitem>().swap(task_.items);
  task_.item = task_.csindex = 0;
  taskpopstatus(-1, nullptr, 0, 0);
}

void tfsscan_module::onstartadded(int32_t candidate) {
  if (candidate >= 0 && candidate < statistics.vstartcount) exportvolstart(candidate);
}

bool tfsscan_module::processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                                  int64_t, uint8_t) {
  bool worked = false;
  const int64_t ss = ctx->sectorsize;
  // No detection while a task runs, so the tables it calculates from do not grow underneath it.
  if (!task_.running && readable >= 512 && sector >= 0 && ss > 0 &&
      readable <= ctx->scanbuf.size()) {
    // The bytes after the block that the buffer holds: the look-ahead, within the device.
    const int64_t pos = sector <= INT64_MAX / ss ? sector * ss : INT64_MAX;
    int64_t valid = readable;
    // For example, 65536 readable bytes and a look-ahead of 4096 with 1024 bytes left on the
    // device give 66560, if the buffer holds that many. A block with unreadable parts gets no
    // look-ahead.
    if (unreadable == 0) {
      int64_t la = int64_t(ctx->lookahead) * ss;
      if (ctx->devsize > 0) la = std::min<int64_t>(la, std::max<int64_t>(
                                                           ctx->devsize - pos - readable, 0));
      valid = std::min<int64_t>(valid + std::max<int64_t>(la, 0),
                                std::min<int64_t>(ctx->scanbufsize, int64_t(ctx->scanbuf.size())));
    }
    worked = detect(readable, uint32_t(std::max<int64_t>(valid, readable)), pos);
  }
  if (task_.running) {
    const bool more = taskiterate();
    if (!more && (task_.calc.aborted || ctx->calcabort) && readable < 512) return false;
  }
  // A call with nothing read is where tasks start and changed volumes are exported. The state
  // found by devscan_timetotask becomes the task's mode.
  if (readable == 0 && unreadable == 0) {
    if (!task_.running && enabled) {
      int32_t state = 0;
      uint32_t flags = 0;
      if (devscan_timetotask(this, &statistics, state, resultcount(), flags))
        preparetask(flags, -1, state);
    }
    if (volschanged) onvolumeschanged();
  }
  return worked || task_.running;
}

bool tfsscan_module::onclustypdlg(int32_t mode, const int64_t (&values)[4],
                                  fsblkrequest& request) {
  clustyps_reallocblkGindx(statistics, statblocks(), 0);
  fillviews();
  tdevscan_module::onclustypdlg(mode, values, request);
  request.statistics = &statistics;
  // A found-volume row gives its confirming start; without a row (a volume manager asking)
  // the start index given stays.
  if (mode >= 0) request.volstart = -1;
  // candconfirm counts from 1 and uses 0 for none, so 5 selects start index 4.
  if (mode >= 0 && mode < candcount() && candconfirm(mode) != 0)
    request.volstart = int32_t(candconfirm(mode) - 1);
  // The request is the module's view: the scan window opens it (the base answers no view).
  return true;
}

int64_t tfsscan_module::log_elementsnum() {
  return keyselementsnum() + devscan_GblkStarts_log_elementsnum(statistics);
}

// The section header goes first because load seeks it; the first part that fails stops the rest.
bool tfsscan_module::store(logwriter& writer) {
  return writer.writeline(section(), -1) && devscanmodule_logtrackstore(writer, ltrack) &&
         storekeys(writer) && devscan_storeGblkStarts(writer, statistics);
}

bool tfsscan_module::load(TTextFileEx* reader, char* line) {
  if (task_.running) taskclear(false);
  clearscaninfo();
  // With the count at 0, every loaded record is new to onvolumeschanged and gets exported.
  exported = 0;
  if (!reader) reader = ctx->reader;
  // The reader stands at the section's header, or the section is sought; a log without it
  // leaves the module empty. The line that ends the section stays in line.
  const char* header = section();
  if (!reader || !line) return true;
  if (std::strncmp(line, header, std::strlen(header)) != 0 && !reader->loadseekstr(header, line))
    return true;
  // Each line goes to the first reader that accepts it: the log track, then the module's keys, and
  // what is left to the group blocks and starts.
  while (reader->loadgetnextstr(line)) {
    if (devscanmodule_logtrackload(line, ltrack)) continue;
    if (loadkey(reader, line)) continue;
    clustyps_loadGblkStarts(ctx, statistics, line, statblocks());
  }
  loaded();
  volschanged = true;
  return true;
}

// Matches key, a non-negative number and after, in that order. For the line "n=7;x" with key "n="
// and after ";", number is 7 and rest points at "x". On failure rest is untouched, but number may
// already be overwritten.
bool fsscan_keynumber(const char* line, const char* key, const char* after, int64_t& number,
                      const char*& rest) {
  const size_t kl = std::strlen(key);
  if (std::strncmp(line, key, kl) != 0) return false;
  const char* p = line + kl;
  bool ok = false;
  number = getint64old(p, ok);
  const size_t al = std::strlen(after);
  if (!ok || number < 0 || std::strncmp(p, after, al) != 0) return false;
  rest = p + al;
  return true;
}

}  // namespace vorn
