// The HFS+ module's found volumes: ranking and export of the candidates, and the volume-start
// calculation over the node runs' file extents (matched against the raw signature finds).
#include <algorithm>
#include <cstring>

#include "foundation/uthreads.h"
#include "partitions/parttest.h"
#include "scan/devscan_req.h"
#include "devices/device.h"
#include "unixfs/hfsscan.h"
#include "unixfs/hfsscan_runs.h"

namespace vorn {

namespace {

using i128 = __int128;

// Turns candidate volumes into results and feeds the runs' file extents to the start calculation.
// A block task offers one run or group to the engine with one block size; exportvolstart takes a
// resulting start, confirms the candidates that agree with it or adds a new one, and exports them.
// The export ranks a copy of the record and packs its sizes and grades. Start evidence counts only
// while a record's confirm field is nonzero.
constexpr uint32_t kEvidenceMain = 10, kEvidenceAdditional = 2;
constexpr int32_t kSmallTable = 4;

}  // namespace

// Each grade takes two neighbouring bits from base up, the lower for valid and the upper for
// plausible, and sets at most one of them. With base 1 a valid primary and a plausible backup give
// 1 + 8 = 9; the log's base 256 makes the same grades 0x900.
uint32_t hfsscan_gradeflags(uint8_t primary, uint8_t backup, uint8_t catalog, uint32_t base) {
  uint32_t f = 0;
  if (testtype_valid(primary))
    f |= base;
  else if (primary == kTestPlausible)
    f |= base << 1;
  if (testtype_valid(backup))
    f |= base << 2;
  else if (backup == kTestPlausible)
    f |= base << 3;
  if (testtype_valid(catalog))
    f |= base << 4;
  else if (catalog == kTestPlausible)
    f |= base << 5;
  return f;
}

int32_t hfsscan_group(const hfsscan_volinfo& v, const hfsscan_evidence& e, int32_t count) {
  const bool pg = testtype_good(v.primary), bg = testtype_good(v.backup);
  // Ten second counts with distinct 0 and no good catalog miss the main group, but still pass the
  // lower limit of 2 for the additional one.
  if ((e.second >= kEvidenceMain && e.distinct != 0) || (testtype_good(v.catalog) && (pg || bg)))
    return kGroupMain;
  if (count <= kSmallTable || e.second >= kEvidenceAdditional || (pg && bg))
    return kGroupAdditional;
  return kGroupRest;
}

hfsscan_evidence thfsscan_module::evidenceof(const hfsscan_volinfo& v) const {
  hfsscan_evidence e;
  // A record whose confirming start was cleared is exported without start evidence.
  if (v.confirm == 0) return e;
  e.first = v.quality.supporting;
  e.second = v.quality.allsum;
  e.distinct = v.quality.paramruns;
  e.q[0] = v.quality.liveshare;
  e.q[1] = v.quality.relative;
  e.q[2] = v.quality.coverage;
  return e;
}

// Ranks and exports a copy taken under the lock, so the lock is not held over the export call. A
// record number outside the table is ignored.
void thfsscan_module::hfs_exportvolume(int32_t rec) {
  hfsscan_volinfo v;
  int32_t count = 0;
  {
    CriticalSectionLock guard(ctx->lock);
    if (rec < 0 || rec >= int32_t(vols_.size())) return;
    v = vols_[size_t(rec)];
    count = int32_t(vols_.size());
  }
  const hfsscan_evidence e = evidenceof(v);
  const int32_t group = hfsscan_group(v, e, count);
  // Both factors have 32 bits, so the product can pass the signed 64-bit range; it is formed in
  // 128 bits and capped below.
  i128 size = i128(v.id.totalblocks) * v.id.blocksize;
  // Without a header's block count the size comes from the start: lastblock 1007 with 4096-byte
  // blocks gives 1008 * 4096 = 4128768 bytes. The confirm test is needed because candclearstarts
  // leaves the old lastblock in place.
  if (size == 0 && v.confirm != 0 && v.lastblock >= 0)
    size = (i128(v.lastblock) + 1) * v.id.blocksize;
  foundvolparams p;
  p.values[kValStart] = v.id.volstart;
  p.values[kValMinSize] = size > INT64_MAX ? INT64_MAX : int64_t(size);
  p.values[kValCheckCount] = int64_t(e.second);
  p.values[kValFilesCount] = int64_t(e.first);
  p.permille[0] = e.q[0];
  p.permille[1] = e.q[1];
  p.permille[2] = e.q[2];
  p.permille[3] = -1;
  // GetText reads these three values back by position, so order and width must agree in both
  // places.
  const uint32_t data[3] = {v.id.blocksize, v.id.catnodesize,
                            hfsscan_gradeflags(v.primary, v.backup, v.catalog, kHfsExpPrimary)};
  p.data = data;
  p.datalen = sizeof data;
  devscan_exportvolumeparams(ctx, this, rec, p, group);
}

bool thfsscan_module::candchanged(int32_t rec) const { return vols_[size_t(rec)].changed != 0; }

void thfsscan_module::setcandchanged(int32_t rec, bool changed) {
  CriticalSectionLock guard(ctx->lock);
  vols_[size_t(rec)].changed = changed ? 1 : 0;
}

uint32_t thfsscan_module::candconfirm(int32_t rec) const { return vols_[size_t(rec)].confirm; }

void thfsscan_module::candkey(int32_t rec, int64_t& start, uint32_t& csize, uint32_t& aux) const {
  const hfsscan_volinfo& v = vols_[size_t(rec)];
  start = v.id.volstart;
  csize = v.id.blocksize;
  aux = v.id.catnodesize;
}

void thfsscan_module::candclearstarts() {
  // The other start-derived fields stay until a new start arrives; the export leaves them out.
  CriticalSectionLock guard(ctx->lock);
  for (hfsscan_volinfo& v : vols_) v.confirm = 0;
}

// Ties a record to its confirming start and exports it at once. The changed mark is cleared only
// after the export, so this change leaves nothing pending for a later pass.
void thfsscan_module::exportasvolindx(int32_t rec, int32_t candidate, const vstart_quality& q) {
  {
    CriticalSectionLock guard(ctx->lock);
    hfsscan_volinfo& v = vols_[size_t(rec)];
    v.quality = q;
    const uint32_t bs = std::max<uint32_t>(v.id.blocksize, 1);
    // The extent is in bytes: 4124672 with 4096-byte blocks gives block 1007. An extent of 0 gives
    // -1, from which the export derives no size.
    v.lastblock = q.extent > 0 ? q.extent / bs : -1;
    v.confirm = uint32_t(candidate) + 1;
    v.changed = 1;
  }
  volschanged = true;
  hfs_exportvolume(rec);
  setcandchanged(rec, false);
}

// One start can confirm several records at its position, for instance candidates that differ only
// in their forks. A new record is made only when none agrees in block and node size.
void thfsscan_module::exportvolstart(int32_t candidate) {
  if (candidate < 0 || candidate >= int32_t(statistics.vstarts.size())) return;
  const vstart& s = statistics.vstarts[size_t(candidate)];
  vstart_quality q;
  devscan_vstart_qual(statistics, candidate, q, ctx);
  int32_t j = getvinfoinsindx(s.position);
  bool given = false;
  for (; j < int32_t(volindex.size()); j++) {
    const int32_t r = volindex[size_t(j)];
    hfsscan_volinfo& v = vols_[size_t(r)];
    if (v.id.volstart != s.position) break;
    // Zero leaves a size open: a start without a block size fits any record here, and a record
    // without a node size takes over the start's below.
    if (s.clustersize != 0 && v.id.blocksize != s.clustersize) continue;
    if (v.id.catnodesize != 0 && v.id.catnodesize != s.modparam) continue;
    if (v.id.catnodesize == 0) {
      CriticalSectionLock guard(ctx->lock);
      v.id.catnodesize = s.modparam;
    }
    exportasvolindx(r, candidate, q);
    given = true;
  }
  if (!given) {
    hfsscan_ident id;
    id.volstart = s.position;
    id.blocksize = s.clustersize;
    id.catnodesize = s.modparam;
    // The loop leaves j just past the records at this position, so inserting there keeps volindex
    // ordered by volume start.
    const int32_t rec = insvolinfoat(j, id);
    if (rec >= 0) exportasvolindx(rec, candidate, q);
  }
  // Records still marked changed go out with the next export pass all the same.
  exported = int32_t(vols_.size());
}

// ---- The calculation ----

void thfsscan_module::taskstarting() { runsatcalc = int32_t(runs.size()); }

// Refuses while a calculation is running, and refuses an incremental one when no run was added
// since taskstarting last noted the count.
bool thfsscan_module::hfspreparetask(uint32_t flags, int32_t record, int32_t mode,
                                     bool incremental) {
  if (calculating()) return false;
  if (incremental) {
    if (int32_t(runs.size()) <= runsatcalc) return false;
    taskfrom = runsatcalc;
  }
  preparetask(flags, record, mode);
  // The lower bound applies to this preparation alone; left in place it would carry over to a
  // later full calculation.
  taskfrom = 0;
  return calculating();
}

bool thfsscan_module::blockplausible(int32_t block) const {
  if (block < 0 || block >= int32_t(runs.size())) return false;
  const hfsscan_noderun& r = runs[size_t(block)];
  // Runs that getrun made inert have node size 0 and drop out here.
  return r.nodesize != 0 && r.exts.size() >= 2;
}

uint32_t thfsscan_module::blockaux(int32_t block) const {
  return block >= 0 && block < int32_t(runs.size()) ? runs[size_t(block)].nodesize : 0;
}

int32_t thfsscan_module::blockcsizes(int32_t block, uint32_t (&sizes)[kFsScanSizesMax]) const {
  std::fill(std::begin(sizes), std::end(sizes), 0u);
  if (block < 0 || block >= int32_t(runs.size())) return 0;
  // The run's own block size; an undecided run only takes part under a block-size filter.
  sizes[0] = runs[size_t(block)].blocksize != 0 ? runs[size_t(block)].blocksize : task().csfilter;
  return sizes[0] != 0 ? 1 : 0;
}

uint32_t thfsscan_module::blockelements(int32_t block) const {
  return block >= 0 && block < int32_t(runs.size()) ? uint32_t(runs[size_t(block)].exts.size())
                                                     : 0;
}

namespace {

// One run (or group) tried with one block size: the engine matches the run's file extents
// against the raw finds.
class hfs_blocktask : public fsscan_blocktask {
 public:
  hfs_blocktask(thfsscan_module& m, int32_t block, int32_t group, uint32_t cs)
      : m_(m), block_(block), group_(group) {
    reset(cs);
  }

  bool iterate(uint32_t& units) override {
    if (!task_) return false;
    // The request is filled again before each step because the run may have gained extents, which
    // can move the list that elements points into.
    fill(task_->req.clustersize);
    clustyps_calcstarts_updateblockparams(*task_, req_);
    const uint32_t before = task_->evaluations;
    const bool more = clustyps_calcstarts_taskiterate(*task_, false);
    units = std::max<uint32_t>(task_->evaluations - before, 1);
    return more;
  }

  void reset(uint32_t cs) override {
    fill(cs);
    if (!task_)
      task_ = clustyps_calcstarts_task(m_.calcdata(), req_, 0, &m_.statistics);
    else
      clustyps_calcstarts_taskreset(*task_, m_.calcdata(), 0, &m_.statistics, req_);
  }

  bool complete() override {
    if (!task_) return false;
    return clustyps_calcstarts_taskcompleteex(task_, m_.statistics, m_.calcdata());
  }

  void drop() override {
    if (task_) clustyps_taskclear(task_);
  }

 private:
  void fill(uint32_t cs) {
    const hfsscan_noderun& r = m_.runs[size_t(block_)];
    req_ = clustyps_blockreq{};
    req_.block = block_;
    req_.group = group_;
    req_.clustersize = cs;
    req_.modparam = r.nodesize;
    if (m_.statistics.sources & kSourceSignatures) {
      req_.elements = r.exts.data();
      req_.elementcount = int32_t(r.exts.size());
    }
    req_.objects = r.filerecs;
    // The highest block the run's files reach: the last block of its highest extent, so that
    // a volume sized by it holds that extent whole.
    const uint32_t last = r.highend > 0 ? std::max(r.highend - 1, r.highext) : r.highext;
    // With highext 1000 and highend 1008 the last block is 1007, which at 4096 bytes a block gives
    // 4124672. The product of two 32-bit values can exceed INT64_MAX, hence the cap.
    req_.extent = int64_t(std::min<i128>(i128(last) * std::max<uint32_t>(cs, 1), INT64_MAX));
  }

  thfsscan_module& m_;
  int32_t block_, group_;
  clustyps_blockreq req_;
  std::unique_ptr<blocktask> task_;
};

}  // namespace

std::unique_ptr<fsscan_blocktask> thfsscan_module::newblocktask(int32_t block, int32_t group,
                                                                uint32_t clustersize) {
  if (group >= 0 && group < statistics.gblkcount && group < int32_t(statistics.gblks.size()))
    block = int32_t(statistics.gblks[size_t(group)].firstblock);
  if (block < 0 || block >= int32_t(runs.size()) || clustersize == 0) return nullptr;
  const hfsscan_noderun& r = runs[size_t(block)];
  // The minimum support is asked only of a run tried alone; a group is represented by its first
  // run, whose own list may be short.
  if (group < 0 && int32_t(r.exts.size()) < int32_t(calcdata().minstartsupport)) return nullptr;
  auto t = std::make_unique<hfs_blocktask>(*this, block, group, clustersize);
  return t;
}

// ---- What the volume manager reads ----

tdevscan_module* hfsscan_runsmodule(device* dev, const void*& context) {
  context = nullptr;
  devscan_info* ctx = dev ? dev->devscan.get() : nullptr;
  auto* m = ctx ? dynamic_cast<thfsscan_module*>(devscan_getmodule(ctx, kScanModuleHfs)) : nullptr;
  // The atomic count is read without the lock; a module with no runs is reported like a missing
  // one, with a null context.
  if (!m || m->runcount.load() == 0) return nullptr;
  context = ctx;
  return m;
}

void hfsscan_eachrun(tdevscan_module* module,
                     const std::function<void(int64_t, uint32_t, uint32_t)>& f) {
  auto* m = dynamic_cast<thfsscan_module*>(module);
  if (!m || !f) return;
  // The lock is held over all the callbacks, so f should be short and must not add or remove runs.
  // Runs with node size 0 are passed on too.
  CriticalSectionLock guard(m->ctx->lock);
  for (const hfsscan_noderun& r : m->runs) f(r.start, r.nodecount, r.nodesize);
}

}  // namespace vorn
