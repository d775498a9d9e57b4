// The exFAT module's volume-start calculation (grouping the pieces by cluster-size class, work
// items tried with their trial cluster sizes one slice per block, the item check against the
// pieces), its recalculation commands and its "[exfatscan]" log section.
#include <algorithm>
#include <cstring>
#include <string>

#include "fat/exfatscan_module.h"
#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_req.h"

namespace vorn {
namespace {

// Recalculates where exFAT volumes start from the directory pieces a scan has collected, and
// writes and reads the module's log section. A command leads through exfatscan_z to
// exfatscan_preparetask, which groups the pieces and lists work items; exfatscan_taskiterate is
// then called until it returns false. It tries the cluster sizes of an item's first piece, while
// the item check counts the pieces that agree with a possible start. exfatscan_taskclear ends the
// run, and no second one starts while task.running is set. The position searches rely on dirs
// being sorted without duplicates, which load restores.
constexpr uint32_t kCmdRecalcReset = 1026, kCmdRecalcAll = 1028, kCmdRecalcVolume = 1029;
constexpr uint32_t kFlagClearStarts = 0x10;
// Entries or pieces a log line may add beyond the current count (the rest of a gap would be
// zero-filled from nothing the file holds).
constexpr int64_t kLogGapMax = 16;
constexpr int64_t kDirStepReserve = 4096;

exfatscan_recalcquestion& recalcquestion() {
  static exfatscan_recalcquestion q;
  return q;
}

// Reads n numbers separated by ':' (decimal or "0x"); false when one is missing or text
// follows.
bool readnumbers(const char* p, int64_t* out, int n) {
  // On failure out may already hold the first numbers, so callers read into a scratch array and
  // store it only after success. With n = 2, "0x10:5" gives 16 and 5, while "0x10" alone fails at
  // the missing colon.
  for (int i = 0; i < n; i++) {
    if (i && *p++ != ':') return false;
    bool ok = false;
    out[i] = getint64old(p, ok);
    if (!ok) return false;
  }
  while (*p == ' ' || *p == '\t') p++;
  return *p == 0;
}

// "<prefix>[N]" at the start of line: N (or -1) and the text after ']'.
int64_t bracketindex(const char* line, const char* prefix, const char*& rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(line, prefix, n) != 0 || line[n] != '[') return -1;
  const char* p = line + n + 1;
  int64_t v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 12) v = v * 10 + (*p++ - '0'), digits++;
  // The limit of twelve digits keeps v far from overflow. A thirteenth digit is still at p here
  // and fails the bracket test, and rest is left untouched on failure.
  if (digits == 0 || *p != ']') return -1;
  rest = p + 1;
  return v;
}

}  // namespace

void exfatscan_setrecalcquestion(exfatscan_recalcquestion question) {
  recalcquestion() = std::move(question);
}

// ---- Commands ----

intptr_t texfatscan_module::onCmd(uint32_t command, intptr_t, bool) {
  if (command != kCmdRecalcReset && command != kCmdRecalcAll && command != kCmdRecalcVolume)
    return 0;
  exfatscan_z(command == kCmdRecalcVolume, command == kCmdRecalcReset);
  // This is also 1 when an earlier calculation was still running, since exfatscan_z then returns
  // at once and leaves it alone.
  return task.running ? 1 : 0;
}

uint16_t texfatscan_module::recalcvolumeblocked(int32_t index) const {
  // A link is the candidate's number plus one, so 0 means that the volume has no calculated start.
  // An index out of range also returns 0, so the caller cannot take 0 as proof that the volume
  // exists.
  constexpr uint16_t kStrNoCalculatedStart = 3760;
  return index >= 0 && index < int32_t(vinfo.size()) && vinfo[size_t(index)].link == 0
             ? kStrNoCalculatedStart
             : 0;
}

void texfatscan_module::exfatscan_z(bool single, bool recheck) {
  if (task.running) return;
  // A recheck skips both the focus test and the question, and lets exfatscan_preparetask choose
  // the sources.
  if (recheck) {
    exfatscan_preparetask(kCalcModeGiven0, 0, -1);
    return;
  }
  const int16_t focused = ctx->modselected;
  if (focused < 0 || focused >= kScanModulesMax || ctx->modules[focused] != this) return;
  int32_t candidate = -1;
  if (single) {
    int32_t index = -1;
    {
      // The lock covers just the step from the selected row to its volume index. It is released
      // before the question is asked, so the callback runs without it.
      CriticalSectionLock guard(ctx->lock);
      const int32_t row = ctx->volselected;
      if (row >= 0 && vols.hasarea() && row < vols.wincount) index = vols.row(row)->index;
    }
    if (index < 0 || index >= int32_t(vinfo.size()) || vinfo[size_t(index)].link == 0) return;
    candidate = int32_t(vinfo[size_t(index)].link - 1);
  }
  uint32_t flags = 0;
  const exfatscan_recalcquestion& ask = recalcquestion();
  // An unset question counts as a refusal. The callback can also change flags, which then select
  // the sources and whether old starts are cleared.
  if (!ask || !ask(this, flags)) return;
  exfatscan_preparetask(single ? kCalcModeSingle : kCalcModeNormal, flags, candidate);
}

// ---- Preparing ----

void texfatscan_module::fillrequest(int32_t piece) {
  // The request borrows the piece's element storage and is valid only until dirs or that array
  // changes. The group and the cluster size are not set here; they stay as the caller left them.
  const exfatscan_dirblk& d = dirs[size_t(piece)];
  task.request.block = piece;
  task.request.elements = d.elements.data();
  task.request.elementcount = int32_t(d.elements.size());
  task.request.firstobject = -1;
  task.request.objects = d.entrysets;
  task.request.extent = d.highest;
}

bool texfatscan_module::csize_contained(int32_t piece, uint32_t size) const {
  if (piece < 0 || piece >= int32_t(dirs.size())) return false;
  uint32_t sizes[kExfatSizesMax];
  const int32_t n = exfatscan_getcsizes(dirs[size_t(piece)].power, sizes);
  return std::find(sizes, sizes + n, size) != sizes + n;
}

void texfatscan_module::exfatscan_preparetaskdata(int32_t mode, uint32_t& flags, int32_t c) {
  const bool havecand = c >= 0 && c < statistics.vstartcount && c < int32_t(statistics.vstarts.size());
  int64_t cpos = 0;
  uint32_t ccs = 0;
  if (havecand) {
    // Copied before anything is cleared: single mode clears this candidate just below, yet its
    // position and cluster size are still needed for the bounds and the forced size at the end.
    cpos = statistics.vstarts[size_t(c)].position;
    ccs = statistics.vstarts[size_t(c)].clustersize;
  }
  if (mode == kCalcModeSingle) {
    ctx->module_states[kind].fetch_or(kModStateResults);
    if (havecand) clustyps_clearstart(statistics, c, cpos, ccs);
  }
  // Starts calculated from one set of sources are not mixed with those of another, so a change in
  // the source bits acts like an explicit request to clear. The given modes and single mode keep
  // the existing starts.
  if (mode != kCalcModeGiven0 && mode != kCalcModeGiven1 && mode != kCalcModeSingle &&
      ((flags & kFlagClearStarts) || (flags & taskmask) != statistics.sources)) {
    lastfinal = lastrun = lastresult = 0;
    ctx->module_states[kind].fetch_and(~uint32_t(7));
    clustyps_clearstartsex(statistics, true);
    // Handed back through the reference. exfatscan_preparetask derives task.clearstarts from it,
    // and that makes exfatscan_taskclear drop volumes whose candidate was not found again.
    flags |= kFlagClearStarts;
  }
  clustyps_datainit_ex(this, statistics, flags, int64_t(dirs.size()), mode, task.calc, true);
  task.calc.itemcheck = [this](const blocktask& t, int32_t, int32_t, const clustyp_entry& e,
                               int64_t S, int64_t T, int64_t& wlow, int64_t& whigh,
                               ofsmatch& out) {
    (void)t;
    return exfatscan_dirsAtblockNew(e, S, T, wlow, whigh, out);
  };
  task.calc.markchanges = 1;
  task.calc.notify = 1;
  // The lambda reads mergegroup_ at the time of the call, so exfatscan_taskiterate has to set it
  // around each completion of a block.
  task.calc.startadded = [this](int32_t n, const int32_t* s) {
    exfat_onstartsadded(s, n, mergegroup_);
  };
  task.calc.minstartsupport = 2;
  task.request = clustyps_blockreq{};
  task.forcedcs = 0;
  std::fill(std::begin(task.csizes), std::end(task.csizes), 0u);
  if (mode == kCalcModeSingle && havecand) {
    // Narrows the search to the one known position: a candidate at 1048576 gets the bounds 1048576
    // and 1048577. The test keeps the addition from overflowing at the largest value.
    task.calc.lowbound = cpos;
    task.calc.highbound = cpos < INT64_MAX ? cpos + 1 : cpos;
    task.forcedcs = ccs;
  }
}

// Puts pieces of one cluster-size class into one group. Existing groups are taken first, and cls
// remembers the first group of each class. If pieces 0 and 2 are of class 3 and no group exists,
// piece 0 passes -1, the group number returned for it goes into cls[3], and piece 2 is added to
// that group. A piece without a class passes -1 every time.
void texfatscan_module::exfatscan_prepareGblocks() {
  const int32_t n = int32_t(dirs.size());
  if (!clustyps_reallocblkGindx(statistics, n, 0)) return;
  int32_t cls[kExfatClasses];
  std::fill(std::begin(cls), std::end(cls), -1);
  // The grouping uses task.request as scratch space, so its contents are kept here and put back at
  // the end.
  const clustyps_blockreq saved = task.request;
  for (int32_t g = 0; g < statistics.gblkcount && g < int32_t(statistics.gblks.size()); g++) {
    const uint32_t first = statistics.gblks[size_t(g)].firstblock;
    if (first >= uint32_t(n)) continue;
    const int32_t c = powindx(dirs[first].power);
    if (!clustyps_Gblkset(statistics, g)) {
      // Filled again from its first piece (which it must not list twice).
      std::vector<uint32_t>& bl = statistics.gblks[size_t(g)].blocks;
      bl.erase(std::remove(bl.begin(), bl.end(), first), bl.end());
      fillrequest(int32_t(first));
      task.request.group = g;
      _clustyps_Gblkaddindex(statistics, g, task.request);
    }
    if (c >= 0 && cls[c] < 0) cls[c] = g;
  }
  for (int32_t i = 0; i < n; i++) {
    if (clustyps_blkGindxed(statistics, i)) continue;
    fillrequest(i);
    if (task.request.elementcount == 0) continue;
    const int32_t c = powindx(dirs[size_t(i)].power);
    const int32_t group = c >= 0 ? cls[c] : -1;
    task.request.group = group;
    const int32_t r = _clustyps_Gblkaddindex(statistics, group, task.request);
    if (c >= 0 && cls[c] < 0) cls[c] = r;
  }
  task.request = saved;
}

bool texfatscan_module::exfatscan_preparetask(int32_t mode, uint32_t flags, int32_t c) {
  if (task.running) return false;
  if (dirs.empty()) {
    devscan_moduletaskdone(this, mode);
    return false;
  }
  // A recheck works on groups that already exist. Without them it goes on only if
  // devscan_timetotask reports the final state, and then as a quick calculation over the sources
  // that are due.
  if (mode == kCalcModeGiven0 && statistics.gblkcount == 0) {
    int32_t state = 0;
    uint32_t due = 0;
    if (!devscan_timetotask(this, &statistics, state, -1, due) || state != kTaskFinal)
      return false;
    flags = due & taskmask;
    mode = kCalcModeQuick;
  }
  if (flags == 0) flags = ctx->module_flags[kind] & taskmask;
  // This has to come before the grouping and before task.clearstarts is set, because it can clear
  // old starts, resets task.request and may add a bit to flags.
  exfatscan_preparetaskdata(mode, flags, c);
  exfatscan_prepareGblocks();
  task.clearstarts = (flags & kFlagClearStarts) ? 1 : 0;
  task.piececount = int32_t(dirs.size());
  task.block.reset();
  task.current = task.sizeindex = 0;
  task.mode = mode;
  task.items.clear();
  for (int32_t g = 0; g < statistics.gblkcount && g < int32_t(statistics.gblks.size()); g++) {
    const Gblk& gb = statistics.gblks[size_t(g)];
    // A forced cluster size rules out groups whose first piece cannot have it, so a single
    // recalculation may end up with few items or none.
    if (task.forcedcs != 0 && !csize_contained(int32_t(gb.firstblock), task.forcedcs)) continue;
    // A larger key first; a new item goes before equal ones.
    const auto at = std::partition_point(task.items.begin(), task.items.end(),
                                         [&](const auto& it) { return it.first > gb.bestall; });
    // The group is stored as a negative number, group 0 as -1 and group 4 as -5. Groups 0, 1 and 2
    // with the keys 7, 9 and 7 end up in the order 1, 2, 0.
    task.items.insert(at, {gb.bestall, -(g + 1)});
  }
  // With no items the count is still 1; the first call of exfatscan_taskiterate then goes straight
  // to completion.
  task.calc.blockcount = uint32_t(std::max<size_t>(task.items.size(), 1));
  flushrequested = task.calc.mode0;
  calcblocked = true;
  task.running = true;
  taskpending = true;
  devscan_popstatuscompleting(this, ctx);
  return true;
}

// ---- The slices ----

bool texfatscan_module::exfatscan_taskiterate() {
  if (!task.running) return false;
  // Items and groups name pieces by number, so a changed piece count ends the run instead of
  // letting those numbers point at other pieces.
  if (int32_t(dirs.size()) != task.piececount || ctx->calcabort)
    clustyps_blocktask_setaborted(task.block.get(), task.calc);
  // One call runs at most one slice. Setting up a block or skipping an item only loops back, while
  // a slice returns true. The loop is left when the items are used up or the calculation is
  // aborted.
  while (!task.calc.aborted) {
    if (!task.block) {
      if (task.current >= int32_t(task.items.size())) break;
      const int32_t g = -(task.items[size_t(task.current)].second + 1);
      const int32_t first = g >= 0 && g < int32_t(statistics.gblks.size())
                                ? int32_t(statistics.gblks[size_t(g)].firstblock)
                                : -1;
      if (first < 0 || first >= int32_t(dirs.size())) {
        task.current++;
        task.sizeindex = 0;
        continue;
      }
      fillrequest(first);
      task.request.group = g;
      // The sizes are worked out once per item, when its first size is due. The zero fill marks
      // the end of the list, and a forced size leaves just one trial.
      if (task.sizeindex == 0) {
        std::fill(std::begin(task.csizes), std::end(task.csizes), 0u);
        if (task.forcedcs != 0)
          task.csizes[0] = task.forcedcs;
        else
          exfatscan_getcsizes(dirs[size_t(first)].power, task.csizes);
      }
      task.request.clustersize = task.csizes[task.sizeindex];
      if (task.request.clustersize != 0)
        task.block = clustyps_calcstarts_task(task.calc, task.request, uint32_t(task.current),
                                              &statistics);
      // No size or no block means that the item is given up, and the next one is tried within the
      // same call.
      if (!task.block) {
        task.current++;
        task.sizeindex = 0;
      }
      continue;
    }
    const int32_t g = task.request.group;
    // The element array may have been reallocated since the last slice, so the pointers are
    // fetched again and passed on to the block.
    fillrequest(task.request.block);
    task.request.group = g;
    clustyps_calcstarts_updateblockparams(*task.block, task.request);
    // When a size is finished, the same block is reset for the next one. With the sizes 4096 and
    // 8192 followed by 0, the block runs twice, and only then is it completed into the statistics
    // and the next item begun.
    if (!clustyps_calcstarts_taskiterate(*task.block, false)) {
      task.sizeindex++;
      if (task.sizeindex < kExfatSizesMax && task.csizes[task.sizeindex] != 0) {
        task.request.clustersize = task.csizes[task.sizeindex];
        clustyps_calcstarts_taskreset(*task.block, task.calc, uint32_t(task.current), &statistics,
                                      task.request);
      } else {
        mergegroup_ = g;
        clustyps_calcstarts_taskcompleteex(task.block, statistics, task.calc);
        mergegroup_ = -1;
        task.current++;
        task.sizeindex = 0;
      }
    }
    return true;
  }
  // A block can be open here only after an abort; it is still completed under its own group before
  // the data is closed.
  if (task.block) {
    mergegroup_ = task.request.group;
    clustyps_calcstarts_taskcompleteex(task.block, statistics, task.calc);
    mergegroup_ = -1;
  }
  clustyps_calcstarts_datacompleteex(statistics, task.calc);
  if (!task.calc.aborted) devscan_moduletaskdone(this, task.mode);
  exfatscan_taskclear(true);
  return false;
}

void texfatscan_module::exfatscan_taskclear(bool remove) {
  if (remove && task.clearstarts) {
    // Entries standing for candidates this calculation did not touch are stale: those with a
    // boot sector stay without their link, the others are withdrawn.
    for (int32_t i = 0; i < int32_t(vinfo.size()); i++) {
      exfatscan_vinfo& v = vinfo[size_t(i)];
      if (v.link == 0) continue;
      const int32_t c = int32_t(v.link - 1);
      // The number alone does not prove that the link holds, since a cleared slot may have been
      // filled anew. The candidate must have been touched in this run and still have the volume's
      // position and cluster size.
      const bool live = c < statistics.vstartcount && c < int32_t(statistics.vstarts.size()) &&
                        statistics.vstarts[size_t(c)].touched &&
                        statistics.vstarts[size_t(c)].position == v.key.position &&
                        statistics.vstarts[size_t(c)].clustersize == v.key.clustersize;
      if (live) continue;
      v.link = 0;
      v.quality = vstart_quality{};
      v.quality.allshare = kExfatAllShareUnknown;
      if (v.key.bps != 0) {
        v.changed = 1;
        volschanged = true;
      } else if (i < exported) {
        // Entries from exported on were never handed out, so there is nothing to withdraw for
        // them.
        devscan_exportvolumeparams_remove(ctx, this, i, 1);
      }
    }
  }
  calcblocked = false;
  taskpending = false;
  if (task.block) clustyps_taskclear(task.block);
  clustyps_datadone(task.calc);
  // Both callbacks capture this module. They are dropped only after the block and the calculation
  // data have been released.
  task.calc.startadded = nullptr;
  task.calc.itemcheck = nullptr;
  std::vector<std::pair<uint32_t, int32_t>>().swap(task.items);
  task.current = task.sizeindex = 0;
  task.running = false;
  taskpopstatus(0, nullptr, 0, -1);
}

// ---- The item check ----

bool texfatscan_module::exfatscan_dirsAtblockNew(const clustyp_entry& e, int64_t S, int64_t T,
                                                 int64_t& wlow, int64_t& whigh,
                                                 ofsmatch& out) const {
  out = ofsmatch{};
  // E is the distance of the item's cluster from the volume start, so a piece at position p
  // suggests the start p - E. Cluster 10 of size 4096 gives E = 40960, and a piece at 1040384
  // suggests 999424. Starts from S up to but not including T are accepted; 128 bits keep the sums
  // from overflowing.
  const __int128 E = __int128(e.cluster) * task.request.clustersize;
  const __int128 lo = __int128(S) + E, hi = __int128(T) + E;
  if (lo > INT64_MAX) return false;
  const int32_t n = int32_t(dirs.size());
  const int32_t i = exfatscan_getstartdirinsindx(0, n, int64_t(std::max<__int128>(lo, INT64_MIN)));
  if (i >= n || __int128(dirs[size_t(i)].position) >= hi) return false;
  const int32_t j = hi > INT64_MAX ? n : exfatscan_getstartdirinsindx(i, n, int64_t(hi));
  const int64_t e64 = int64_t(E);
  if (j > i + 1) {
    out.lowest = dirs[size_t(i)].position - e64;
    out.highest = dirs[size_t(j - 1)].position - e64;
    out.count = j - i;
    // An empty window (whigh below wlow) takes over the whole range found. Otherwise it shrinks to
    // the hits inside it: the starts 100, 300 and 500 with the window 200 to 600 leave 300 to 500,
    // with count 3 and wcount 2. If no hit lies inside, the window stays and wcount remains 0.
    if (whigh < wlow) {
      wlow = out.lowest;
      whigh = out.highest;
      out.wcount = out.count;
    } else if (out.highest >= wlow && out.lowest <= whigh) {
      const int32_t a = exfatscan_getstartdirinsindx(i, j, int64_t(__int128(wlow) + E));
      // The search finds the first piece at or after a position, so one is added to keep a piece
      // exactly at whigh.
      const __int128 top = __int128(whigh) + E + 1;
      const int32_t b = top > INT64_MAX ? j : exfatscan_getstartdirinsindx(a, j, int64_t(top));
      if (b - a >= 2) {
        wlow = dirs[size_t(a)].position - e64;
        whigh = dirs[size_t(b - 1)].position - e64;
        out.wcount = b - a;
      } else if (b - a == 1) {
        wlow = whigh = dirs[size_t(a)].position - e64;
        out.wcount = 1;
      }
    }
    return true;
  }
  out.lowest = out.highest = dirs[size_t(i)].position - e64;
  out.count = 1;
  // A single hit outside the window still counts as found, but leaves the window alone and wcount
  // at 0.
  if (whigh >= wlow && (out.lowest < wlow || out.lowest > whigh)) return true;
  wlow = whigh = out.lowest;
  out.wcount = 1;
  return true;
}

// ---- The log section ----

int64_t texfatscan_module::log_elementsnum() {
  int64_t n = 0;
  for (const exfatscan_dirblk& d : dirs) n += int64_t(d.elements.size()) + 1;
  return n + devscan_GblkStarts_log_elementsnum(statistics) + int64_t(vinfo.size()) +
         int64_t(dirs.size());
}

bool texfatscan_module::store(logwriter& w) {
  bool ok = w.writeline("[exfatscan]", -1);
  // The call stands before ok here and below, so the remaining lines are written even after a
  // failure, and the failure is still returned.
  ok = devscanmodule_logtrackstore(w, ltrack) && ok;
  char line[512];
  FmtArgs a;
  a.l(uint32_t(vinfo.size()));
  FormatStr8(line, u"volsnum=%l", &a, 511);
  ok = w.writeline(line, -1) && ok;
  for (size_t i = 0; i < vinfo.size(); i++) {
    const exfatscan_vinfo& v = vinfo[i];
    const exfatscan_key& k = v.key;
    // Packs the FAT count into the low byte, the grades into bits 8 to 11 and the volume flags
    // into the high half. One FAT, volume flags 2, main grade 2 and backup grade 4 give 0x20901.
    // Grades 1 and 2 share a bit, so a 2 is read back as 1.
    uint32_t word = k.nfats + uint32_t(k.volflags) * 65536;
    if (v.maingrade == 1 || v.maingrade == 2) word |= 0x100;
    else if (v.maingrade == 4) word |= 0x200;
    if (v.backupgrade == 1 || v.backupgrade == 2) word |= 0x400;
    else if (v.backupgrade == 4) word |= 0x800;
    char head[32], values[481];
    FmtArgs b;
    b.l(uint32_t(i));
    FormatStr8(head, u"vol[%l]=", &b, 31);
    FmtArgs c;
    c.I(k.position).l(k.clustersize).l(k.bps).I(k.vollength).l(k.fatoffset).l(k.fatlength)
        .l(k.heapoffset).l(k.clustercount).l(k.rootcluster).l(word);
    FormatStr8(values, u"0x%Ix:%lu:%lu:0x%Ix:%lu:%lu:%lu:%lu:%lu:0x%lx", &c, 480);
    ok = w.writeline((std::string(head) + values).c_str(), -1) && ok;
  }
  // The pieces have to precede their element arrays and the groups, because load accepts the
  // arrays only once dirs is filled and passes the piece count to the group loader.
  ok = log_storevalues(w, u"dirs=", nullptr, u"dir[%l]=", int64_t(dirs.size()), false, 5,
                       [this](int64_t i, int32_t, int64_t* x) {
                         exfatscan_getdirblkvol(i, x);
                         return int64_t(0);
                       }) &&
       ok;
  std::vector<const clustyp_array*> arrays;
  arrays.reserve(dirs.size());
  for (const exfatscan_dirblk& d : dirs) arrays.push_back(&d.elements);
  ok = devscan_storeclustypsmult(w, "dirs_ct", arrays) && ok;
  ok = devscan_storeGblkStarts(w, statistics) && ok;
  return ok;
}

bool texfatscan_module::load(TTextFileEx* reader, char* line) {
  if (!reader) reader = ctx->reader;
  if (!reader || !line) return false;
  if (!exfatscan_isloadsection(line) && !reader->loadseekstr("[exfatscan]", line)) return false;
  // The run is ended without withdrawing volumes, since clearscaninfo follows and the section is
  // read in from scratch.
  if (task.running) exfatscan_taskclear(false);
  clearscaninfo();
  ltrack = devscan_modltrack{};
  while (reader->loadgetnextstr(line)) {
    if (devscanmodule_logtrackload(line, ltrack)) continue;
    const char* rest = nullptr;
    int64_t n = bracketindex(line, "vol", rest);
    if (n >= 0 && rest && *rest == '=') {
      int64_t x[10];
      // Bounds what one damaged index can allocate: with 5 volumes read, vol[21] is accepted and
      // vol[22] skipped. The numbers are parsed before the list grows, so a bad line adds no
      // entry.
      if (n > kExfatVolsMax || n > int64_t(vinfo.size()) + kLogGapMax ||
          !readnumbers(rest + 1, x, 10))
        continue;
      if (n >= int64_t(vinfo.size())) {
        // Capacity grows in steps of 512, so index 600 reserves 1024 entries.
        vinfo.reserve(size_t((n / 512 + 1) * 512));
        vinfo.resize(size_t(n) + 1);
        vinfo[size_t(n)].quality.allshare = kExfatAllShareUnknown;
      }
      exfatscan_vinfo& v = vinfo[size_t(n)];
      exfatscan_key& k = v.key;
      k.position = x[0];
      k.clustersize = uint32_t(x[1]);
      k.bps = uint32_t(x[2]);
      k.vollength = uint64_t(x[3]);
      k.fatoffset = uint32_t(x[4]);
      k.fatlength = uint32_t(x[5]);
      k.heapoffset = uint32_t(x[6]);
      k.clustercount = uint32_t(x[7]);
      k.rootcluster = uint32_t(x[8]);
      const uint32_t word = uint32_t(x[9]);
      k.nfats = uint8_t(word & 0xFF);
      k.volflags = uint16_t(word >> 16);
      k.zero = 0;
      if (word & 0x100) v.maingrade = 1;
      else if (word & 0x200) v.maingrade = 4;
      if (word & 0x400) v.backupgrade = 1;
      else if (word & 0x800) v.backupgrade = 4;
      continue;
    }
    n = bracketindex(line, "dir", rest);
    if (rest && n >= 0) {
      if (n > int64_t(dirs.size()) + kLogGapMax || n >= kCtMaxBlocks) continue;
      if (n >= int64_t(dirs.size())) exfatscan_setdirblksnum(n + 1);
      if (*rest == '=') {
        int64_t x[5];
        if (readnumbers(rest + 1, x, 5)) exfatscan_putdirblkvol(n, x);
      } else if (std::strncmp(rest, "ct=", 3) == 0) {
        // The element array in the plain layout, keyed by this line's own prefix.
        const std::string key(line, size_t(rest + 3 - line));
        devscan_loadclustyps(ctx, key.c_str(), line, dirs[size_t(n)].elements);
      }
      continue;
    }
    if (std::strncmp(line, "dirs=", 5) == 0) {
      const char* text = line + 5;
      const int64_t count = log_getvaluesnum(text, 0);
      if (count < 0) continue;
      // The pieces grow by the values the line holds, not by its header.
      dirs.clear();
      // The count comes from the file, so it reserves 4096 pieces at most; a longer list grows as
      // its values arrive.
      dirs.reserve(size_t(std::min<int64_t>(count, kDirStepReserve)));
      log_loadvalues(reader, line, text,
                     [&](const int64_t* x, int64_t i) {
                       if (i < 0 || i >= count || i >= kCtMaxBlocks) return false;
                       if (i >= int64_t(dirs.size())) exfatscan_setdirblksnum(i + 1);
                       exfatscan_putdirblkvol(i, x);
                       return true;
                     },
                     5, 0, 0);
      continue;
    }
    if (!dirs.empty() &&
        devscan_loadclustypsmult(ctx, "dirs_ct", line, int64_t(dirs.size()),
                                 [&](int64_t i, clustyp_array& a) {
                                   if (i >= 0 && i < int64_t(dirs.size()))
                                     dirs[size_t(i)].elements.swap(a);
                                 }))
      continue;
    clustyps_loadGblkStarts(ctx, statistics, line, int64_t(dirs.size()));
  }
  // Pieces in position order, each position once, cluster size powers outside 9..25 unknown;
  // a reordered list invalidates the group blocks that name pieces by number.
  bool reordered = false;
  for (size_t i = 1; i < dirs.size() && !reordered; i++)
    reordered = dirs[i - 1].position >= dirs[i].position;
  if (reordered) {
    // Equal positions also lead here. Because the sort is stable, the piece read first is the one
    // that survives the removal of duplicates.
    std::stable_sort(dirs.begin(), dirs.end(),
                     [](const exfatscan_dirblk& a, const exfatscan_dirblk& b) {
                       return a.position < b.position;
                     });
    dirs.erase(std::unique(dirs.begin(), dirs.end(),
                           [](const exfatscan_dirblk& a, const exfatscan_dirblk& b) {
                             return a.position == b.position;
                           }),
               dirs.end());
    clustyps_clearstartsex(statistics, false);
    statistics = clustyps{};
  }
  for (exfatscan_dirblk& d : dirs)
    if (d.power != 0 && (d.power < 9 || d.power > 25)) d.power = 0;
  order.reserve(vinfo.capacity());
  exfatscan_sortvolumes();
  // Recorded as the current sources, so that the next calculation with the module's own flags sees
  // no change and keeps the loaded starts.
  statistics.sources = ctx->module_flags[kind] & taskmask;
  // Nothing just loaded has been handed out yet; the changed mark announces the new list.
  exported = 0;
  volschanged = true;
  return true;
}

}  // namespace vorn
