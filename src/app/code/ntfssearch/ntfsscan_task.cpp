// The NTFS module's volume-start calculation: the fragments become blocks of the generic
// calculation, their samples ($MFT, $MFTMirr and directory clusters) its elements, and the
// positions of MFT record 0 and of INDX records the places where a sample supports a start.
// Every start the calculation adds becomes a candidate volume exported as a found volume.
#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/uthreads.h"
#include "ntfssearch/ntfsscan_task.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan_req.h"

namespace vorn {

namespace {

// Bit of the task flags that drops earlier starts before calculating. ntfsscan_preparetaskdata
// also sets it itself when the requested sources differ from those the statistics were built with.
constexpr uint32_t kScratch = 0x10;
// Work limit of one ntfsscan_taskiterate call; taking an item from the queue and iterating a block
// once each count as one unit.
constexpr uint32_t kStepUnits = 64;
// Top bit of an entry in a fragment's recs list; the lower 31 bits are the record number.
constexpr uint32_t kNotInUse = 0x80000000u;

// Joins the two halves that sample() stores: cluster 0x123456789 is kept as cluster 0x23456789 and
// spare 0x1.
int64_t samplecluster(const clustyp_entry& e) {
  return int64_t(e.cluster) | (int64_t(e.spare) << 32);
}

// Splits the cluster number into 32 low and 16 high bits. Higher bits would be lost silently, so
// callers test validlcn first.
clustyp_entry sample(int16_t kind, int64_t lcn, uint32_t rec) {
  clustyp_entry e;
  e.kind = kind;
  e.cluster = uint32_t(uint64_t(lcn) & 0xFFFFFFFFu);
  e.spare = uint16_t((uint64_t(lcn) >> 32) & 0xFFFFu);
  e.sizeword = rec;
  return e;
}

// 48-bit clusters only: anything else is not a cluster a sample can name.
bool validlcn(int64_t lcn) { return lcn >= 0 && lcn < (int64_t(1) << 48); }

}  // namespace

// Items are fragment indexes, or -g - 1 for group block g, so group 0 becomes -1 and group 2
// becomes -3. Inserting at the partition point keeps the list ordered, which the next binary
// search depends on.
void ntfsscan_taskinsmr(ntfsscan_task& t, int32_t item, int32_t weight) {
  const bool group = item < 0;
  // Group blocks before fragments; by weight descending; a new item before its equals.
  const auto at = std::partition_point(t.items.begin(), t.items.end(), [&](const ntfsscan_taskitem& x) {
    // For a new group the test is false on fragments, so the search stops before them; for a new
    // fragment it is true on groups, so it passes them. With fragment weights 9, 5, 5 a new 5
    // lands right after the 9.
    const bool xg = x.item < 0;
    if (xg != group) return xg;
    return x.weight > weight;
  });
  t.items.insert(at, {weight, item});
}

// Lower bound by position within [low, high), returned as an index into the whole list. For
// positions 100, 200, 200, 300 the value 200 gives 1 and 201 gives 3, so two calls delimit a
// half-open position range. The list must be sorted by position.
int32_t ntfsscan_getdirinsindx(const std::vector<ntfsscan_dirpos>& dirs, int32_t low, int32_t high,
                               int64_t pos) {
  low = std::clamp<int32_t>(low, 0, int32_t(dirs.size()));
  high = std::clamp<int32_t>(high, low, int32_t(dirs.size()));
  return int32_t(std::partition_point(dirs.begin() + low, dirs.begin() + high,
                                      [&](const ntfsscan_dirpos& d) { return d.pos < pos; }) -
                 dirs.begin());
}

// Upper bound of the samples ntfsscan_fragsamples yields: directory clusters are counted here
// without the validlcn test applied there. It serves as queue weight, and taskstartitem checks the
// real number again.
int32_t ntfsscan_fsclustyp_perblknum_func(const mftsecfrag& f, bool usefs) {
  int32_t w = usefs ? int32_t(std::min(f.recs.size(), f.indxclus.size())) : 0;
  if (validlcn(f.mirrlcn)) w++;
  if (validlcn(f.mftlcn)) w++;
  return w;
}

// Fills out and seqs as parallel arrays, the sequence number being 0 for the two MFT samples.
// Directory samples come last, and taskstartitem relies on that when it strips them from the end.
void ntfsscan_fragsamples(const mftsecfrag& f, std::vector<clustyp_entry>& out,
                          std::vector<uint16_t>* seqs) {
  out.clear();
  if (seqs) seqs->clear();
  auto add = [&](const clustyp_entry& e, uint16_t seq) {
    out.push_back(e);
    if (seqs) seqs->push_back(seq);
  };
  if (validlcn(f.mftlcn)) add(sample(kNtfsSampleMft, f.mftlcn, 0), 0);
  if (validlcn(f.mirrlcn)) add(sample(kNtfsSampleMirr, f.mirrlcn, 1), 0);
  const size_t n = std::min(f.recs.size(), f.indxclus.size());
  for (size_t k = 0; k < n; k++) {
    if (!validlcn(f.indxclus[k].lcn)) continue;
    // The in-use bit is cut from the record number and carried on as kCtDeleted, so the lookup can
    // compare plain record numbers.
    clustyp_entry e = sample(kNtfsSampleDir, f.indxclus[k].lcn, f.recs[k] & 0x7FFFFFFFu);
    if (f.recs[k] & kNotInUse) e.sizeword |= kCtDeleted;
    add(e, f.indxclus[k].seq);
  }
}

// Computes the volume start from a fragment beginning with record 0: its offset minus the byte
// distance of the cluster it should lie at. With offset 3222274048, cluster 786432 and 4096-byte
// clusters the start is 1048576. Returns false and leaves start untouched when no cluster can be
// chosen.
bool ntfsscan_startbymft(const mftsecfrag& f, int64_t& start) {
  if (f.file != 0 || f.CLUS == 0 || f.FILE == 0 || f.len <= 0) return false;
  const int64_t bytes = sat_mul64(f.len, f.FILE);
  const bool spans = bytes > int64_t(f.CLUS);
  int64_t lcn = -1;
  // The length decides whether the fragment is the $MFT or its short mirror copy. With 1 KiB
  // records and 4 KiB clusters, 4 records count as the mirror, 100 as the $MFT, and 16 are too
  // long for one and too short for the other, so no start results.
  if (f.len > 128 || (f.len > 4 && spans)) {
    if (f.len > 64) lcn = f.mftlcn;
  } else {
    lcn = f.mirrlcn;
  }
  if (!validlcn(lcn)) return false;
  // A 48-bit cluster number times a 32-bit cluster size can exceed 64 bits, hence the wide
  // product. A negative start passes; only values beyond half the 64-bit range are refused.
  const __int128 s = __int128(f.ofs) - __int128(lcn) * f.CLUS;
  if (s < INT64_MIN / 2 || s > INT64_MAX / 2) return false;
  start = int64_t(s);
  return true;
}

namespace {

// Entries [i, j) of the directory-position list as the support of a sample at distance d, with
// the sub-range (window) narrowed; single: the one entry must pass the kind test.
bool frompositions(const std::vector<ntfsscan_dirpos>& dirs, int32_t i, int32_t j, __int128 d,
                   int64_t& wlow, int64_t& whigh, ofsmatch& out,
                   const std::function<bool(const ntfsscan_dirpos&)>& kindok) {
  // A sample lies d bytes after the volume start, so a matching position minus d is the start it
  // supports.
  auto startof = [&](int32_t k) { return int64_t(__int128(dirs[size_t(k)].pos) - d); };
  // An empty window (low above high) means no sample has narrowed it yet; the first support found
  // then defines it.
  const bool window = wlow <= whigh;
  // Two or more positions are accepted together without the kind test; only a lone position has to
  // pass it.
  if (j - i >= 2) {
    out.count = j - i;
    out.lowest = startof(i);
    out.highest = startof(j - 1);
    if (!window) {
      wlow = out.lowest;
      whigh = out.highest;
      out.wcount = out.count;
    } else if (out.highest >= wlow && out.lowest <= whigh) {
      // The window holds starts, so d is added to compare it with positions. Positions 5000, 9000,
      // 13000 with d 4000 give starts 1000, 5000, 9000; a window of 4000 to 9500 selects a = 1, b
      // = 3 and shrinks to 5000 to 9000 with wcount 2.
      const int32_t a = ntfsscan_getdirinsindx(dirs, i, j, int64_t(__int128(wlow) + d));
      int32_t b = a;
      while (b < j && __int128(dirs[size_t(b)].pos) <= __int128(whigh) + d) b++;
      if (b - a >= 2) {
        wlow = startof(a);
        whigh = startof(b - 1);
        out.wcount = b - a;
      } else if (b - a == 1 && kindok(dirs[size_t(a)])) {
        wlow = whigh = startof(a);
        out.wcount = 1;
      }
    }
    // Support in the block's range counts even when nothing fell into the window; the window then
    // stays as it was and wcount remains 0.
    return true;
  }
  if (j - i != 1 || !kindok(dirs[size_t(i)])) return false;
  const int64_t p = startof(i);
  out.count = 1;
  out.lowest = out.highest = p;
  // A position outside the window still counts as support for the range but must not move the
  // window.
  if (!window || (p >= wlow && p <= whigh)) {
    wlow = whigh = p;
    out.wcount = 1;
  }
  return true;
}

}  // namespace

// Finds which starts in [S, T) a sample supports, by shifting that range by the sample's distance
// and looking up known positions there. out receives the support in the whole range and in the
// window, and wlow and whigh are narrowed to the supported part. The task's itemcheck callback
// calls it for each element checked.
bool ntfsscan_dirsAtblockNew(const ntfs_scan_info& s, const ntfsscan_task& t,
                             const clustyp_entry& e, uint16_t seq, uint32_t cs, int64_t S,
                             int64_t T, int64_t& wlow, int64_t& whigh, ofsmatch& out) {
  out = ofsmatch{};
  if (cs == 0 || T <= S) return false;
  const __int128 d = __int128(samplecluster(e)) * cs;
  const __int128 lo = __int128(S) + d, hi = __int128(T) + d;
  // No position can be found when the shifted range ends at or below 0 or begins above the 64-bit
  // maximum. The clamps after it make the narrowing to 64 bits lossless for the rest.
  if (hi <= 0 || lo > INT64_MAX) return false;
  const int64_t l = int64_t(std::max<__int128>(lo, INT64_MIN));
  const int64_t h = int64_t(std::min<__int128>(hi, INT64_MAX));
  const int32_t rec = int32_t(e.sizeword & 0x7FFFFFFFu);
  const bool dir = e.kind == kNtfsSampleDir;
  // $MFT and $MFTMirr samples are looked up in the position list, and in single-volume mode
  // directory samples are too, because only then does the list hold INDX positions.
  if (!dir || t.singlevolume) {
    const int32_t n = int32_t(t.dirs.size());
    const int32_t i = ntfsscan_getdirinsindx(t.dirs, 0, n, l);
    const int32_t j = ntfsscan_getdirinsindx(t.dirs, i, n, h);
    return frompositions(t.dirs, i, j, d, wlow, whigh, out, [&](const ntfsscan_dirpos& p) {
      // An MFT sample needs a position of record 0, stored as record 0 with value 1. A directory
      // sample takes a bare INDX position (record -1) or one with its own record and sequence
      // number.
      if (!dir) return p.rec == 0 && p.value == 1;
      return p.rec == -1 || (p.rec == rec && p.value == seq);
    });
  }
  // Outside single-volume mode: the INDX records of that directory.
  auto keyless = [&](const ntindxrec& r, int64_t pos) {
    // The search needs indxrecs ordered by directory record, then sequence number, then position.
    // Equal keys make [i, j) the blocks of this one directory between l and h.
    if (r.mft != rec) return r.mft < rec;
    if (r.seq != seq) return r.seq < seq;
    return r.pos < pos;
  };
  const auto b = s.indxrecs.begin();
  const int32_t i = int32_t(std::partition_point(b, s.indxrecs.end(),
                                                 [&](const ntindxrec& r) { return keyless(r, l); }) -
                            b);
  const int32_t j = int32_t(std::partition_point(b, s.indxrecs.end(),
                                                 [&](const ntindxrec& r) { return keyless(r, h); }) -
                            b);
  if (j <= i) return false;
  auto startof = [&](int32_t k) { return int64_t(__int128(s.indxrecs[size_t(k)].pos) - d); };
  out.count = j - i;
  // Positions rise within the range, so its first and last entries give the lowest and highest
  // start.
  out.lowest = startof(i);
  out.highest = startof(j - 1);
  if (wlow > whigh) {
    wlow = out.lowest;
    whigh = out.highest;
    out.wcount = out.count;
    return true;
  }
  int32_t a = i;
  while (a < j && startof(a) < wlow) a++;
  int32_t z = a;
  while (z < j && startof(z) <= whigh) z++;
  // With no start inside the window, the window is left alone and wcount stays 0, yet the sample
  // still supports the range.
  if (z > a) {
    wlow = startof(a);
    whigh = startof(z - 1);
    out.wcount = z - a;
  }
  return true;
}

// ---- The task ----

bool tntfsscan_module::fragtest(const mftsecfrag& f) const {
  // Fragments without a known cluster or record size cannot be placed. A filter of 0 admits every
  // size.
  if (f.CLUS == 0 || f.FILE == 0) return false;
  if (task->csfilter && f.CLUS != task->csfilter) return false;
  if (task->rsfilter && f.FILE != task->rsfilter) return false;
  return true;
}

// Sets up the calculation: discards starts that will be recalculated, initialises the calculation
// data, installs the callbacks, and builds the position list and bounds. ntfsscan_preparetask runs
// it before filling the queue. Single mode drops only the chosen candidate's start, while a
// scratch run drops them all.
void tntfsscan_module::ntfsscan_preparetaskdata(int32_t first, uint32_t flags, int32_t candidate,
                                                int32_t mode) {
  ntfs_scan_info& s = *info;
  const bool onecand = mode == kCalcModeSingle && candidate >= 0 && candidate < s.volumes.count();
  const volparams cand = onecand ? s.volumes.vols[size_t(candidate)] : volparams{};
  if (mode == kCalcModeSingle) {
    ctx->module_states[kind] |= kModStateResults;
    // modstart is the start index plus 1, with 0 for none, so index 0 stays distinguishable.
    if (onecand && cand.modstart > 0)
      clustyps_clearstart(*statistics, cand.modstart - 1, cand.start, cand.CLUS);
  } else if ((mode == kCalcModeNormal || mode == kCalcModeQuick) &&
             ((flags & kScratch) || (flags & taskmask) != statistics->sources)) {
    lastfinal = lastrun = lastresult = 0;
    ctx->module_states[kind] &= ~(kModStateFinal | kModStateLong | kModStateResults);
    // Start indexes lose their meaning once the starts are cleared, so the candidates must let go
    // of them.
    for (volparams& v : s.volumes.vols) v.modstart = 0;
    clustyps_clearstartsex(*statistics, true);
    // Set before the initialisation below and before task->scratch is taken from the flags, so a
    // change of sources is handled like a requested scratch run.
    flags |= kScratch;
  }
  clustyps_datainit_ex(this, *statistics, flags, s.mftruns.count(), mode, task->calc, true);
  task->calc.notify = 1;
  task->calc.markchanges = 1;
  task->calc.startadded = [this](int32_t n, const int32_t* starts) {
    for (int32_t k = 0; k < n; k++) {
      ntfs_exportvolstart(starts[k]);
      // Keeps the count in step with candidates the task adds itself; otherwise
      // ntfsscan_taskiterate would take them for an outside change and abort the block.
      task->candcount = info->volumes.count();
    }
  };
  task->calc.itemcheck = [this](const blocktask& bt, int32_t, int32_t item, const clustyp_entry& e,
                               int64_t S, int64_t T, int64_t& wlow, int64_t& whigh,
                               ofsmatch& out) {
    // The element has no room for a sequence number, so it is fetched by element index from the
    // parallel array; an index outside it yields 0.
    const uint16_t seq = item >= 0 && size_t(item) < task->seqs.size() ? task->seqs[size_t(item)] : 0;
    return ntfsscan_dirsAtblockNew(*info, *task, e, seq, bt.req.clustersize, S, T, wlow, whigh,
                                   out);
  };
  // The sorted index has to cover all candidates before exports search or insert through it.
  if (s.volumes.sorted.size() != size_t(s.volumes.count())) ntfsscan_volsortupdate(s);
  // The positions of record 0 of every fragment that begins with record 0 or 1; in single-volume
  // mode also the INDX records and bare INDX positions.
  task->dirs.clear();
  auto addpos = [&](const ntfsscan_dirpos& p) {
    // Inserting at the lower bound keeps the list sorted, as the binary searches need.
    const int32_t at = ntfsscan_getdirinsindx(task->dirs, 0, int32_t(task->dirs.size()), p.pos);
    task->dirs.insert(task->dirs.begin() + at, p);
  };
  for (int32_t i = std::max(first, 0); i < s.mftruns.count(); i++) {
    const mftsecfrag& f = s.mftruns.runs[size_t(i)];
    if (f.file != 0 && f.file != 1) continue;
    // A fragment starting at record 1 is stepped back one record: offset 1049600 with 1024-byte
    // records gives 1048576.
    addpos({sat_add64(f.ofs, -sat_mul64(f.file, f.FILE)), 0, 1});
  }
  if (mode == kCalcModeSingle) {
    for (int64_t p : s.indxofs) addpos({p, -1, 0});
    for (const ntindxrec& r : s.indxrecs) addpos({r.pos, r.mft, r.seq});
  }
  task->req = clustyps_blockreq{};
  task->csfilter = task->rsfilter = 0;
  if (onecand) {
    task->calc.lowbound = cand.start;
    // The bounds admit just the candidate's own start; the test avoids overflow when adding 1 to
    // the largest value.
    task->calc.highbound = cand.start < INT64_MAX ? cand.start + 1 : cand.start;
    task->csfilter = cand.CLUS;
    task->rsfilter = cand.FILE;
  }
  task->singlevolume = mode == kCalcModeSingle;
  task->usefs = (flags & kCalcStructures) != 0;
  task->usesigs = (flags & kCalcSignatures) != 0;
  task->scratch = (flags & kScratch) != 0;
}

// Builds the queue of group blocks and fragments for a new task; ntfsscan_taskiterate then works
// through it. Returns false when a task already runs or there is nothing to do. An incremental
// task takes only fragments added since the last preparation and no group blocks.
bool tntfsscan_module::ntfsscan_preparetask(int32_t mode, bool incremental, uint32_t flags,
                                            int32_t candidate) {
  if (taskrunning || !info) return false;
  updatentfsinfo();
  ntfs_scan_info& s = *info;
  const int32_t nfrags = s.mftruns.count();
  if (nfrags == 0) {
    devscan_moduletaskdone(this, mode);
    return false;
  }
  // With no group blocks yet and a search state of 3.2 or later, a request for given starts
  // becomes a quick calculation, but only if the schedule reports a normal one as due; the
  // schedule also supplies the sources.
  if (mode == kCalcModeGiven0 && statistics->gblkcount == 0 && s.version >= 3 * 65536 + 2) {
    int32_t state = 0;
    uint32_t due = 0;
    if (!devscan_timetotask(this, statistics.get(), state, -1, due) || state != kCalcModeNormal)
      return false;
    flags = due & taskmask;
    mode = kCalcModeQuick;
  }
  // No sources asked means the module's configured ones.
  if (flags == 0) flags = ctx->module_flags[kind] & taskmask;
  int32_t first = 0;
  if (incremental) {
    if (nfrags == lasttaskfrags) return false;
    first = lasttaskfrags;
  }
  lasttaskfrags = nfrags;
  devscan_popstatuscompleting(this, ctx);
  // Must precede the queue: fragtest and the weights below read the filters, sources and minimum
  // support set here.
  ntfsscan_preparetaskdata(first, flags, candidate, mode);
  task->mode = mode;
  task->candcount = s.volumes.count();
  task->block.reset();
  task->startcursor = task->cursor = task->taken = 0;
  task->current = -1;
  task->items.clear();
  task->items.reserve(size_t(statistics->gblkcount) + size_t(nfrags));
  if (!incremental) {
    for (int32_t g = 0; g < statistics->gblkcount && g < int32_t(statistics->gblks.size()); g++) {
      // A group block is represented by its first fragment, which must exist and pass the size
      // filters.
      const uint32_t fb = statistics->gblks[size_t(g)].firstblock;
      if (fb >= uint32_t(nfrags) || !fragtest(s.mftruns.runs[fb])) continue;
      ntfsscan_taskinsmr(*task, -g - 1, int32_t(statistics->gblks[size_t(g)].items));
    }
  }
  const int32_t minimum = int32_t(task->calc.minstartsupport);
  for (int32_t i = first; i < nfrags; i++) {
    const mftsecfrag& f = s.mftruns.runs[size_t(i)];
    if (!fragtest(f)) continue;
    int32_t w = ntfsscan_fsclustyp_perblknum_func(f, task->usefs);
    if (task->usesigs && f.clustyps) w += int32_t(std::min<size_t>(f.clustyps->size(), INT32_MAX / 2));
    // The weight is never below the real sample count, so a fragment under the minimum could not
    // reach it later either.
    if (w >= minimum && !clustyps_blkGindxed(*statistics, i)) ntfsscan_taskinsmr(*task, i, w);
  }
  if (task->items.empty()) {
    // The calculation data was already initialised, so it is released here; false keeps the
    // candidates from being marked changed.
    ntfsscan_taskclear(false);
    devscan_moduletaskdone(this, mode);
    return false;
  }
  task->calc.blockcount = uint32_t(task->items.size());
  if (mode == kTaskIntermediate) lastrun = ctx->readsectors;
  // A search state older than 3.3 seeds each block with the fragment's own start votes.
  task->useold = s.version < kNtfsVersionOwnStarts;
  taskfirst = task->useold != 0;
  // Blocks further preparations and the recalculation commands until ntfsscan_taskclear resets it.
  taskrunning = 1;
  taskpending = true;
  return true;
}

// Takes the next item and makes its block task; false when the pass is over.
bool tntfsscan_module::taskstartitem() {
  ntfs_scan_info& s = *info;
  const int32_t n = int32_t(task->items.size());
  // The queue is walked as a ring: the pass ends when the cursor is back where it began or every
  // item has been taken.
  if (n == 0 || (task->taken > 0 && task->cursor == task->startcursor) || task->taken >= n)
    return false;
  const ntfsscan_taskitem it = task->items[size_t(task->cursor)];
  task->current = task->cursor;
  task->cursor = task->cursor + 1 >= n ? 0 : task->cursor + 1;
  task->taken++;
  int32_t frag = it.item, group = -1;
  if (it.item < 0) {
    // Reverses the encoding: item -3 is group 2.
    group = -it.item - 1;
    // Returning true without a block means the item is skipped; ntfsscan_taskiterate counts a unit
    // and takes the next one.
    if (group >= int32_t(statistics->gblks.size())) return true;
    frag = int32_t(statistics->gblks[size_t(group)].firstblock);
  }
  if (frag < 0 || frag >= s.mftruns.count()) return true;
  const mftsecfrag& f = s.mftruns.runs[size_t(frag)];
  const bool dirs = task->usefs && std::min(f.recs.size(), f.indxclus.size()) > 0;
  const bool sigs = task->usesigs && f.clustyps && !f.clustyps->empty();
  if (!dirs && !validlcn(f.mirrlcn) && !validlcn(f.mftlcn) && !sigs) return true;
  ntfsscan_fragsamples(f, task->samples, &task->seqs);
  if (!task->usefs) {
    // Without the structures only the $MFT and $MFTMirr samples count.
    while (!task->samples.empty() && task->samples.back().kind == kNtfsSampleDir) {
      task->samples.pop_back();
      task->seqs.pop_back();
    }
  }
  if (sigs) {
    task->samples.insert(task->samples.end(), f.clustyps->begin(), f.clustyps->end());
    // Signature samples have no sequence number; zeros keep the two arrays equally long.
    task->seqs.resize(task->samples.size(), 0);
  }
  // A lone fragment needs enough samples to support a start by itself; a group block is exempt.
  if (group < 0 && int64_t(task->samples.size()) < task->calc.minstartsupport) return true;
  // Live samples first, each part in the elements' order; the sequence numbers move along.
  std::vector<size_t> order(task->samples.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  // Sorting indexes instead of the samples lets one order be applied to both arrays, so that
  // itemcheck still finds the right sequence number.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return clustyp_less(task->samples[a], task->samples[b]);
  });
  std::vector<clustyp_entry> els(order.size());
  std::vector<uint16_t> seqs(order.size());
  for (size_t k = 0; k < order.size(); k++) {
    els[k] = task->samples[order[k]];
    seqs[k] = task->seqs[order[k]];
  }
  task->samples.swap(els);
  task->seqs.swap(seqs);
  task->frag = frag;
  task->group = group;
  clustyps_blockreq& rq = task->req;
  rq = clustyps_blockreq{};
  rq.block = frag;
  rq.group = group;
  rq.clustersize = f.CLUS;
  // The record size travels through the generic calculation as modparam; ntfs_exportvolstart reads
  // it back from the start.
  rq.modparam = f.FILE;
  // This points into task->samples, and the request is used again at each step, so the vector must
  // not change while the block runs.
  rq.elements = task->samples.data();
  rq.elementcount = int32_t(task->samples.size());
  rq.firstobject = f.file;
  rq.objects = uint32_t(std::max(f.len, 0));
  // Expected records are the larger of the known maximum and the fragment's end: first record 100,
  // length 50 and maximum 120 give 150. Without a record number only the length is known.
  const int64_t top = f.file >= 0 ? std::max<int64_t>(f.maxmftnums, int64_t(f.file) + f.len)
                                  : int64_t(std::max(f.len, 0));
  rq.expected = uint32_t(std::clamp<int64_t>(top, 0, UINT32_MAX));
  // The highest cluster is a zero-based number, so 999 with 4096-byte clusters means 4096000
  // bytes; 0 stands for unknown.
  rq.extent = f.maxclus >= 0 ? sat_mul64(sat_add64(f.maxclus, 1), f.CLUS) : 0;
  task->block = clustyps_calcstarts_task(task->calc, rq, uint32_t(task->taken - 1), statistics.get());
  if (!task->block) return true;
  int64_t start = 0;
  if (task->useold)
    ntfsscan_taskaddrangesold(f);
  else if (group < 0 && ntfsscan_startbymft(f, start))
    clustyps_blocktask_addstartasrange(*task->block, start, task->block->items,
                                       task->block->liveitems);
  return true;
}

// Replaces the block's start ranges with the fragment's voted starts. The loop ends at the first
// start with a single vote, so the entries must come in falling frequency.
void tntfsscan_module::ntfsscan_taskaddrangesold(const mftsecfrag& f) {
  blocktask& b = *task->block;
  clustyps_blocktask_resetstartranges(b);
  const altvaluesarr* t = f.startsp();
  if (!t) return;
  for (const altvalue& v : t->entries) {
    if (v.freq <= 1) break;
    clustyps_blocktask_addstartasrange(b, v.value, b.items, b.liveitems);
  }
}

// Adds the vote counts of the same starts as finished checks, so that older votes weigh in the
// block's result.
void tntfsscan_module::ntfsscan_taskupdateblockfromold() {
  if (!task->block || task->frag < 0 || task->frag >= info->mftruns.count()) return;
  const mftsecfrag& f = info->mftruns.runs[size_t(task->frag)];
  const altvaluesarr* t = f.startsp();
  if (!t) return;
  for (const altvalue& v : t->entries) {
    if (v.freq <= 1) break;
    const uint32_t n = uint32_t(v.freq);
    clustyps_taskblkaddstartchecks(*task->block, f.CLUS, n, n, f.FILE, v.value);
  }
}

// Finishes the current block, if there is one. Old votes have to be added before the results go
// into the statistics, and the reset makes ntfsscan_taskiterate fetch the next item.
void tntfsscan_module::taskcompleteblock() {
  if (!task->block) return;
  if (task->useold) ntfsscan_taskupdateblockfromold();
  clustyps_calcstarts_taskcompleteex(task->block, *statistics, task->calc);
  task->block.reset();
}

// Alternates between taking an item and iterating its block until the unit limit, the end of the
// queue or an abort. At the end it completes the statistics, reports the task done unless aborted,
// and clears it.
bool tntfsscan_module::ntfsscan_taskiterate() {
  if (!taskrunning || !info) return false;
  ntfs_scan_info& s = *info;
  // A differing count means candidates were added or removed outside this task, so the running
  // block is aborted rather than finished on old data.
  if (task->candcount != s.volumes.count() && task->block) {
    clustyps_blocktask_setaborted(task->block.get(), task->calc);
    task->candcount = s.volumes.count();
  }
  task->units = 0;
  while (!task->calc.aborted && !ctx->calcabort) {
    if (!task->block) {
      if (!taskstartitem()) break;
      task->units++;
      if (task->units >= kStepUnits) return true;
      continue;
    }
    clustyps_calcstarts_updateblockparams(*task->block, task->req);
    if (!clustyps_calcstarts_taskiterate(*task->block, false)) taskcompleteblock();
    task->units++;
    if (task->units >= kStepUnits) return true;
  }
  if (ctx->calcabort) task->calc.aborted = 1;
  // An abort can leave a block open; it is closed before the statistics are completed.
  taskcompleteblock();
  clustyps_calcstarts_datacompleteex(*statistics, task->calc);
  // Read before ntfsscan_taskclear, which ends the calculation data.
  const bool aborted = task->calc.aborted;
  task->endedaborted = aborted;
  task->startcursor = task->cursor;
  if (!aborted) devscan_moduletaskdone(this, task->mode);
  ntfsscan_taskclear(true);
  s.volschanged = 1;
  return false;
}

// Ends a task and frees its working data. After a completed scratch run, candidates without a
// volume start are marked changed so they get updated.
void tntfsscan_module::ntfsscan_taskclear(bool completed) {
  if (completed && task->scratch && info) {
    for (volparams& v : info->volumes.vols)
      if (v.modstart <= 0) {
        v.changed = 1;
        info->volschanged = 1;
      }
    if (info->volschanged) onvolumeschanged();
  }
  taskrunning = 0;
  taskpending = false;
  if (task->block) clustyps_taskclear(task->block);
  task->block.reset();
  clustyps_datadone(task->calc);
  // Both callbacks capture the module, and the data they use is released next.
  task->calc.startadded = nullptr;
  task->calc.itemcheck = nullptr;
  // Swapping with an empty vector gives the memory back, while clear() would keep the capacity.
  std::vector<ntfsscan_dirpos>().swap(task->dirs);
  std::vector<ntfsscan_taskitem>().swap(task->items);
  std::vector<clustyp_entry>().swap(task->samples);
  std::vector<uint16_t>().swap(task->seqs);
  task->req = clustyps_blockreq{};
  task->scratch = 0;
  taskpopstatus(-1, nullptr, 0, -1);
}

// ---- Volume starts to candidates ----

namespace {

// The index record size of a start: the one a fragment beginning with record 0 of that volume
// knows (mkntfs keeps 4 KiB index records with larger clusters), else the cluster size when above
// 4 KiB, else 4 KiB.
uint32_t indxsizeat(const ntfs_scan_info& s, const volparams& p) {
  for (const mftsecfrag& f : s.mftruns.runs) {
    if (f.file != 0 || f.INDX == 0 || f.CLUS != p.CLUS || f.FILE != p.FILE || !validlcn(f.mftlcn))
      continue;
    // The fragment belongs to this volume only if its $MFT cluster leads to exactly the same
    // start. Without such a fragment, 64 KiB clusters give 65536 and 2 KiB clusters 4096.
    if (__int128(f.ofs) - __int128(f.mftlcn) * f.CLUS == p.start) return f.INDX;
  }
  return p.CLUS > 4096 ? p.CLUS : 4096;
}

}  // namespace

// Turns a volume start and its quality record into a candidate and exports it. A start with links
// is added to the list; one without links only refreshes a candidate that already exists.
void tntfsscan_module::ntfs_exportvolstart(int32_t i) {
  if (!info || i < 0 || i >= statistics->vstartcount || i >= int32_t(statistics->vstarts.size()))
    return;
  ntfs_scan_info& s = *info;
  const vstart& st = statistics->vstarts[size_t(i)];
  if (st.clustersize == 0) return;
  vstart_quality q;
  devscan_vstart_qual(*statistics, i, q, ctx);
  volparams p;
  p.FILE = st.modparam;
  p.CLUS = st.clustersize;
  p.start = st.position;
  // Needs the record size, cluster size and start filled in above, since fragments are matched by
  // them.
  p.INDX = indxsizeat(s, p);
  const int64_t c = p.CLUS;
  // The double remainder keeps the offset non-negative: start -1000 with 4096-byte clusters gives
  // 3096.
  p.coffs = int32_t(((st.position % c) + c) % c);
  p.size = std::max<int64_t>(q.extent, 0);
  p.sizeall = std::max<int64_t>(q.linkextent, p.size);
  p.support = 0;
  p.checkup32[0] = int32_t(std::min<uint32_t>(q.supporting, INT32_MAX));
  p.checkup32[1] = int32_t(std::min<uint32_t>(std::max(q.covered, q.objects), INT32_MAX));
  // The quality record's eight values: the two start-support values, reference,
  // checked-reference, second, quality, support and files per mille.
  auto v16 = [](uint32_t x) { return int16_t(std::min<uint32_t>(x, 1000)); };
  p.checkup16[3] = v16(q.bestallshare);
  p.checkup16[4] = v16(q.bestliveshare);
  p.checkup16[0] = v16(q.allshare);
  p.checkup16[1] = v16(q.liveshare);
  p.checkup16[2] = v16(q.deletedshare);
  p.modvalue = v16(q.relative);
  p.checkup16[6] = v16(q.coverage);
  p.checkup16[5] = v16(q.estimateshare);
  p.evaluated = 0;
  p.changed = 1;
  p.modstart = i + 1;
  const bool linked = i < int32_t(statistics->links.size()) && statistics->links[size_t(i)].linkcount > 0;
  int32_t idx;
  if (!linked) {
    idx = ntfsscan_volgetsorted(s, p);
    if (idx < 0) return;
    // Without links the candidate is not tied to the start, so a later single recalculation will
    // not clear a start through it.
    p.modstart = 0;
    s.volumes.vols[size_t(idx)] = p;
  } else {
    idx = ntfsscan_voladdsorted(s, p, true);
    if (idx < 0) return;
  }
  exportvolume(idx, q);
  // Only ever raised here, as refreshing an earlier candidate must not lower the count.
  lastexportcount = std::max(lastexportcount, idx + 1);
}

// The group rule's supporting count is the number of MFT records in the fragments that support
// the start (the quality record's objects), its confirmed byte whether a reliable link was found
// in this calculation.
void tntfsscan_module::exportvolume(int32_t i, const vstart_quality& q) {
  exportvolume(i, int32_t(std::min<uint32_t>(q.objects, INT32_MAX)), q.paramruns > 0);
}

namespace {

// A static inside the function is built on first use, so the question can be installed regardless
// of initialisation order; the two hooks below work the same way.
ntfsscan_recalcquestion& recalcquestion() {
  static ntfsscan_recalcquestion q;
  return q;
}

ntfsscan_mftrunsview& mftrunsviewhook() {
  static ntfsscan_mftrunsview v;
  return v;
}

ntfsscan_mftrunsmenu& mftrunsmenuhook() {
  static ntfsscan_mftrunsmenu m;
  return m;
}

constexpr uint32_t kCmdAllMftFrags = 1037, kCmdVolMftFrags = 1038;

}  // namespace

void ntfsscan_setrecalcquestion(ntfsscan_recalcquestion question) {
  recalcquestion() = std::move(question);
}

void ntfsscan_setmftrunsview(ntfsscan_mftrunsview view, ntfsscan_mftrunsmenu menu) {
  mftrunsviewhook() = std::move(view);
  mftrunsmenuhook() = std::move(menu);
}

// The candidate of the scan window's focused row when the row is one of this module's, else -1.
int32_t tntfsscan_module::focusedcandidate() const {
  const int16_t m = ctx ? ctx->modselected : int16_t(-1);
  if (m < 0 || m >= ctx->module_count || ctx->modules[m] != this || !info) return -1;
  const int32_t row = ctx->volselected;
  if (row < 0 || !vols.hasarea() || row >= vols.wincount) return -1;
  // The area begins with the group headers, so they are skipped to reach the row; the stored index
  // is then checked against the current candidates.
  const int32_t c = vols.area[size_t(kGroupHeaders + row)].index;
  return c >= 0 && c < info->volumes.count() ? c : -1;
}

void tntfsscan_module::OnInitMenu(TMenuControl* menu) {
  if (!menu || !info || !mftrunsmenuhook()) return;
  const int16_t m = ctx ? ctx->modselected : int16_t(-1);
  const bool focused = m >= 0 && m < ctx->module_count && ctx->modules[m] == this;
  mftrunsmenuhook()(menu, focused, focusedcandidate() >= 0);
}

// Starts a recalculation by hand, provided INDX records were found and no task runs. Command 1026
// goes on with flags 0, leaving the choice of sources to ntfsscan_preparetask.
void tntfsscan_module::ntfsscan_z(uint32_t command) {
  if (!info || info->indxrecs.empty() || taskrunning) return;
  int32_t mode = kCalcModeGiven0, candidate = -1;
  uint32_t flags = 0;
  if (command != 1026) {
    const int16_t focused = ctx->modselected;
    if (focused < 0 || focused >= kScanModulesMax || ctx->modules[focused] != this) return;
    if (command == 1029) {
      {
        // The lock covers just the reading of the focused row and is released before the question
        // is asked.
        CriticalSectionLock guard(ctx->lock);
        const int32_t row = ctx->volselected;
        if (row >= 0 && vols.hasarea() && row < vols.wincount) candidate = vols.row(row)->index;
      }
      if (candidate < 0 || candidate >= info->volumes.count()) return;
      mode = kCalcModeSingle;
    } else {
      mode = kCalcModeNormal;
    }
    const ntfsscan_recalcquestion& ask = recalcquestion();
    // Without an installed question, or when it is cancelled, nothing starts.
    if (!ask || !ask(this, flags)) return;
  }
  focusmark = -1;
  ntfsscan_preparetask(mode, false, flags, candidate);
}

// Returns 1 for the three recalculation commands even when ntfsscan_z started nothing, and 0 for
// everything else, including the two fragment views handled here.
intptr_t tntfsscan_module::onCmd(uint32_t command, intptr_t, bool) {
  if (command == kCmdAllMftFrags || command == kCmdVolMftFrags) {
    if (info && mftrunsviewhook())
      mftrunsviewhook()(this, command == kCmdVolMftFrags ? focusedcandidate() : -1);
    return 0;
  }
  if (command != 1026 && command != 1028 && command != 1029) return 0;
  ntfsscan_z(command);
  return 1;
}

}  // namespace vorn
