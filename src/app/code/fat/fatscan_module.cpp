// The FAT module of the device scan.
#include "fat/fatscan_module.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "fat/fatscan_flags.h"
#include "foundation/driverex_wait.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_pool.h"
#include "scan/devscan_req.h"

namespace vorn {
namespace {

constexpr uint16_t kStrMainResults = 2498, kStrAdditionalResults = 2499, kStrRestResults = 2500;
constexpr int32_t kTestWaitMs = 500;
constexpr size_t kTaskMax = 6;
constexpr uint32_t kTaskAll = 0x20;  // flag bit 5: single-check candidates too
// The read buffer of the candidates' tests during a device scan (a walk reads at most this many
// sectors at once).
constexpr uint32_t kTestBufferSectors = 256;

int puttext(const std::u16string& t, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  const int n = std::min<int>(int(t.size()), cap);
  std::copy(t.begin(), t.begin() + n, buf);
  buf[std::min(n, cap)] = 0;
  return n;
}

tdevscan_module* create(devscan_info* ctx) { return devscan_newmodule<tfatscan_module>(ctx); }
bool issection(const char* line) { return fatscan_isloadsection(line) != nullptr; }

struct opentest {
  fat_scan_info* state;
  int32_t index;
};

// The volume test of one candidate on the worker that holds the device.
int32_t opentestfunc(intptr_t arg) {
  auto* t = reinterpret_cast<opentest*>(arg);
  fat_scan_info* s = t->state;
  if (!s->volumes[size_t(t->index)].tested) {
    fatscan_TestFATStart(s, t->index, 0, s->test_status);
    s->list_changed = 1;
    s->volumes[size_t(t->index)].changed = 1;
  }
  return 1;
}

}  // namespace

tfatscan_module::tfatscan_module(devscan_info* c) : tdevscan_module(c, kFatModuleKind) {
  fsystem = 1;
  sectorsize = c && c->dev && c->dev->sectorsize ? c->dev->sectorsize : 512;
  // A block's search fills the module's own tables; its candidates' tests read the device
  // through the scan.
  blockthreads = 1;
}

tfatscan_module::~tfatscan_module() {
  cleartask();
  if (!state) return;
  state->io_status = state->test_status = nullptr;
  state->read_buffer.clear();
  state->bufsectors = 0;
  // The state is the device's: it goes with the module.
  if (device* dev = state->dev; dev && dev->fatscan.get() == state)
    dev->fatscan.attach(nullptr);
  state = nullptr;
}

int64_t tfatscan_module::memallocated(bool) {
  if (!state) return 0;
  return int64_t(state->dirfrags.ofs.capacity() + state->dirfrags.pending.size()) * 8 +
         int64_t(state->dirclus.ofs.capacity() + state->dirclus.pending.size()) * 16 +
         int64_t(state->capacity) * 72 + int64_t(state->order.capacity()) * 4 +
         state->walkmemo.bytes() + int64_t(blockflags.capacity() + readflags.capacity());
}

int tfatscan_module::GetTitle(char16_t* buf, int cap) { return puttext(u"FAT", buf, cap); }

int tfatscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (column != 8 && column != 9) return tdevscan_module::GetText(rec, column, buf, cap);
  fatscan_volumedata d;
  std::memcpy(&d, rec.data, sizeof d);
  return puttext(fatscan_columntext(d, sectorsize, column, ctx && ctx->extended, cap), buf, cap);
}

int tfatscan_module::GetStatusText(int32_t index, int32_t, char16_t* buf, int cap) {
  if (index != -1 || !state) return puttext(u"", buf, cap);
  FmtArgs a;
  a.l(uint32_t(state->dirclus.count()))
      .l(uint32_t(state->dirclus.count() + state->dirfrags.count()));
  char16_t text[64] = {};
  FormatStrW(text, u"FAT:\\$ %l (%l)", &a, 63);
  return puttext(text, buf, cap);
}

void tfatscan_module::updatefatinfo() {
  if (!state || !ctx) return;
  state->dev = ctx->dev;
  state->block = uint32_t(std::max(ctx->block, 0));
  state->inc = ctx->inc != 0 ? ctx->inc : int64_t(state->block);
  state->sec = ctx->sec;
  state->first = ctx->first;
  state->shift = ctx->shift;
  state->totalread = ctx->readsectors;
  state->range_start = ctx->rangestart;
  state->range_end = ctx->rangeend - 1;
  state->test_status = ctx->progress;
}

void tfatscan_module::onSetDevScanInfo() {
  device* dev = ctx ? ctx->dev : nullptr;
  if (!state && dev) fat_prepare_device_to_scan(dev, state, true);
  if (state) {
    state->foreign_log = 0;
    state->io_status = nullptr;
    state->log_changed = 0;
    state->exported = 0;
    state->list_changed = 1;
  }
  sectorsize = dev && dev->sectorsize ? dev->sectorsize : 512;
  updatefatinfo();
  addvolgroup(0, TextArg::id(kStrMainResults));
  addvolgroup(1, TextArg::id(kStrAdditionalResults));
  addvolgroup(2, TextArg::id(kStrRestResults));
  cleartask();
  tdevscan_module::onSetDevScanInfo();
}

void tfatscan_module::onDlgUpdated() {
  if (state) state->list_changed = 0;
}

void tfatscan_module::onDlgStop(bool, bool, TPopStatusRec*) {
  updatefatinfo();
  if (state && state->list_changed) onvolumeschanged();
}

void tfatscan_module::onrangechanged() { updatefatinfo(); }

bool tfatscan_module::exportvolume(int32_t i) {
  if (!exportone(i)) return false;
  // The candidates that place the same folder with another cluster size change their group
  // and quality with this one's evidence: those already listed are listed again when they do.
  const fatscan_volume& v = state->volumes[size_t(i)];
  for (int32_t j = 0; j < int32_t(state->exported) && j < state->count; j++) {
    const fatscan_volume& u = state->volumes[size_t(j)];
    if (j == i || !fatscan_siblings(state, v, u)) continue;
    int32_t group = -1, quality = kPermilleUnknown;
    {
      CriticalSectionLock guard(ctx->lock);
      if (j < int32_t(vols.entries.size())) {
        group = vols.entries[size_t(j)].state;
        quality = vols.entries[size_t(j)].permille[0];
      }
    }
    const int32_t q = fatscan_volumepermille(state, u);
    if (group != fatscan_volgroup(state, u) || quality != (q < 0 ? kPermilleUnknown : q))
      exportone(j);
  }
  return true;
}

bool tfatscan_module::exportone(int32_t i) {
  fatscan_volume& v = state->volumes[size_t(i)];
  v.changed = 0;
  foundvolparams p;
  p.values[kValStart] = fatscan_volumeposition(v, sectorsize);
  p.values[kValMinSize] = v.size ? int64_t(v.size) * sectorsize : fatscan_volumeminsize(v, sectorsize);
  // A FAT larger than the device holds does not make the volume larger than the device.
  if (ctx && ctx->devsize > 0 && p.values[kValStart] >= 0 && p.values[kValStart] < ctx->devsize)
    p.values[kValMinSize] = std::min(p.values[kValMinSize], ctx->devsize - p.values[kValStart]);
  p.values[kValCheckCount] = v.found;
  p.values[kValFilesCount] = 0;
  p.permille[0] = fatscan_volumepermille(state, v);
  const fatscan_volumedata d = fatscan_volumedataof(v);
  p.data = &d;
  p.datalen = int32_t(sizeof d);
  return devscan_exportvolumeparams(ctx, this, i, p, fatscan_volgroup(state, v)) >= 0;
}

void tfatscan_module::onvolumeschanged() {
  if (!state) return;
  state->list_changed = 0;
  const int32_t n = state->count;
  for (int32_t i = 0; i < n; i++)
    if ((uint32_t(i) >= state->exported || state->volumes[size_t(i)].changed) && exportvolume(i))
      state->exported = std::max(state->exported, uint32_t(i) + 1);
}

bool tfatscan_module::onvolumeopen(int32_t index, uint8_t rowkind, uint8_t& handled) {
  if (rowkind != kRowVolume) {
    handled = 1;
    return false;
  }
  handled = 0;
  updatefatinfo();
  if (!state || index < 0 || index >= state->count || state->volumes[size_t(index)].tested)
    return true;
  // An untested candidate is tested first, so that its parameters hold its FATs and boot.
  const bool temporary = !state->scanning();
  if (temporary && !fat_allocscanbuffer(state)) return true;
  opentest t{state, index};
  CallViaThreadLockingDevice(state->dev, opentestfunc, reinterpret_cast<intptr_t>(&t), kTestWaitMs,
                             TPopStatusVar::none(), 0);
  if (temporary) {
    state->read_buffer.clear();
    state->read_buffer.shrink_to_fit();
    state->bufsectors = 0;
  }
  return true;
}

bool tfatscan_module::processblock(uint32_t readable, uint32_t, int64_t sector, int64_t base,
                                   uint8_t) {
  if (!state || !ctx) return false;
  updatefatinfo();
  const uint32_t bps = sectorsize;
  const uint32_t n = std::min<uint64_t>(readable, ctx->scanbuf.size()) / bps;
  if (taskpending) {
    const bool more = fatscan_taskiterate();
    if (!more && testtask.aborted && readable < 512) return false;
    if (taskpending) return true;
  }
  if (n == 0) {
    bool started = false;
    if (!taskpending && enabled) {
      int32_t taskstate = 0;
      uint32_t flags = 0;
      if (devscan_timetotask(this, nullptr, taskstate, state->count, flags)) {
        fatscan_preparetask(taskstate, flags);
        started = taskpending;
      }
    }
    fat_update_volumes_sync(state, false, ctx->progress);
    if (state->list_changed || uint32_t(state->count) > state->exported) onvolumeschanged();
    return started;
  }
  // The block's fresh sectors, walked as the FAT disk scan walks its blocks, in the scan's own
  // buffer. The read buffer is where the candidates' tests read: the size of a walk's reads
  // (the memory a scan touches first is slow to get), not of a block.
  const uint32_t bufsecs = std::min(n, kTestBufferSectors);
  if (state->read_buffer.size() != size_t(bufsecs) * bps) {
    try {
      state->read_buffer.resize(size_t(bufsecs) * bps);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  state->bufsectors = bufsecs;
  const int64_t end = std::min<int64_t>(sector + n, state->devsectors());
  std::span<const uint8_t> buf(ctx->scanbuf.data(), size_t(n) * bps);
  int64_t lower;
  const int64_t block = state->block;
  if (ctx->inc == 0 || (ctx->scanflags & kScanFlagLinear)) {
    lower = sector > 0 ? sector - 1 : 0;
  } else {
    lower = base > block ? base - block : 0;
    if (lower + ctx->inc < base) lower = base - ctx->inc;
  }
  uint32_t index = 0, left = n;
  // One quick look at every sector of the block first (shared with the exFAT module): the
  // sectors it clears are judged without their tests and passed over by the directory look.
  const uint8_t* flags = nullptr;
  flagsdispatch.store(0, std::memory_order_relaxed);
  if (bps == kFlagUnitSize && fatscan_quicklook) {
    try {
      if (blockflags.size() < n) blockflags.resize(n);
      fatscan_unitflags(buf, blockflags);
      flagsdispatch.store(ctx->dispatches, std::memory_order_release);
      flags = blockflags.data();
    } catch (const std::bad_alloc&) {
      flags = nullptr;
    }
  }
  // The flags follow the buffer: the block's own, or those of what was read again into the
  // search's buffer (by this loop or by the sector scan), made when it was read.
  const uint8_t* flagsof = buf.data();
  int64_t flagsat = sector;
  auto followbuffer = [&](int64_t pos) {
    if (!flags || (buf.data() == flagsof && pos - index == flagsat)) return;
    try {
      if (readflags.size() < buf.size() / bps) readflags.resize(buf.size() / bps);
      fatscan_unitflags(buf, readflags);
      flags = readflags.data();
      flagsof = buf.data();
      flagsat = pos - index;
    } catch (const std::bad_alloc&) {
      flags = nullptr;
    }
  };
  // The sectors the candidates' tests will not read again, judged a few at a time just before
  // they are examined (while they are in the processor's cache).
  int64_t judged = sector;
  for (int64_t pos = sector; pos < end;) {
    if (left == 0) {
      // The walks read single sectors into the buffer: the rest of the block again.
      const int64_t k = std::min<int64_t>(end - pos, state->bufsectors);
      uint64_t done = 0;
      if (devscan_readdev(state->dev, 0, state->read_buffer.data(), pos, uint64_t(k) * bps, &done,
                   nullptr, 0, 0) != 0)
        break;
      buf = std::span<const uint8_t>(state->read_buffer.data(), size_t(k) * bps);
      index = 0;
      left = uint32_t(k);
    }
    followbuffer(pos);
    if (pos >= judged) {
      const uint32_t k = std::min<uint32_t>(left, 64);
      fatscan_judgesectors(state, pos, buf.subspan(size_t(index) * bps, size_t(k) * bps),
                           flags ? std::span<const uint8_t>(flags + index, k)
                                 : std::span<const uint8_t>());
      judged = pos + k;
    }
    state->log_changed = 1;
    if (flags) {
      // Sectors no directory test can accept, up to the judged ones, as the scan would reject
      // them one by one.
      const int64_t most = std::min<int64_t>({judged - pos, int64_t(left), end - pos});
      int64_t skip = 0;
      while (skip < most) {
        const size_t take = size_t(std::min<int64_t>(64, most - skip));
        if (const uint64_t dir = fatscan_flagbits(flags + index + skip, take, kUnitFatDir)) {
          skip += __builtin_ctzll(dir);
          break;
        }
        skip += int64_t(take);
      }
      if (skip > 0) {
        pos += skip;
        index += uint32_t(skip);
        left -= uint32_t(skip);
        lower = pos;
        continue;
      }
    }
    _fat_scan_sector(state, buf, index, left, pos, end, lower);
    lower = pos;
  }
  return false;
}

const uint8_t* tfatscan_module::currentflags(size_t units) const {
  const uint64_t made = flagsdispatch.load(std::memory_order_acquire);
  if (!ctx || made == 0 || made != ctx->dispatches || blockflags.size() < units) return nullptr;
  return blockflags.data();
}

void tfatscan_module::update_volumes_sync(bool flag, TPopStatusRec* progress) {
  if (!state) return;
  updatefatinfo();
  fat_update_volumes_sync(state, flag, progress);
  if (state->list_changed || uint32_t(state->count) > state->exported) onvolumeschanged();
}

int64_t tfatscan_module::log_elementsnum() {
  return state ? int64_t(state->dirfrags.count()) + state->dirclus.count() + state->count : 0;
}

bool tfatscan_module::store(logwriter& writer) {
  if (!state) return true;
  // The section's header first: the scan log holds one section per module.
  const bool lines = writer.writeline("[fatscan]", -1) && store_fat_scaninfo_lines(state, writer);
  return devscanmodule_logtrackstore(writer, ltrack) && lines;
}

bool tfatscan_module::load(TTextFileEx* reader, char* line) {
  if (!reader || !ctx || !ctx->dev) return false;
  fat_scan_info* s = state;
  const bool ok = _load_fat_scaninfo(*reader, ctx->dev, s, nullptr, true, line,
                                     [this](const char* l) {
                                       return devscanmodule_logtrackload(l, ltrack);
                                     });
  if (!ok) return false;
  state = s;
  state->exported = 0;
  return true;
}

void tfatscan_module::cleartask() {
  testtask = task();
  taskpending = false;
  taskfirst = false;
}

void tfatscan_module::fatscan_preparetask(int32_t taskstate, uint32_t flags) {
  if (taskpending || !state) return;
  updatefatinfo();
  if (taskstate == 0) return;
  const int32_t n = state->count;
  if (n == 0) {
    devscan_moduletaskdone(this, taskstate);
    return;
  }
  devscan_popstatuscompleting(this, ctx);
  testtask = task();
  testtask.capacity = std::min<size_t>(kTaskMax, size_t(n));
  std::vector<int32_t>& t = testtask.indexes;
  auto found = [&](int32_t i) { return state->volumes[size_t(i)].found; };
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& v = state->volumes[size_t(i)];
    if (v.tested || (v.found < 2 && !(flags & kTaskAll))) continue;
    // Most checks first; equal ones keep their order.
    const auto at = std::upper_bound(t.begin(), t.end(), i,
                                     [&](int32_t a, int32_t b) { return found(a) > found(b); });
    if (t.size() == testtask.capacity) {
      if (at == t.end()) continue;
      t.pop_back();
    }
    t.insert(at, i);
  }
  if (!t.empty() && found(t.front()) >= 2)
    while (!t.empty() && found(t.back()) < 2) t.pop_back();
  if (t.empty()) {
    cleartask();
    devscan_moduletaskdone(this, taskstate);
    return;
  }
  taskpending = true;
  taskfirst = false;
}

bool tfatscan_module::fatscan_taskiterate() {
  if (!state) return false;
  if (ctx && ctx->abortreq) testtask.aborted = true;
  if (testtask.aborted || testtask.next >= testtask.indexes.size()) {
    if (!testtask.aborted && ctx) lasttaskpos = ctx->readsectors;
    const bool aborted = testtask.aborted;
    cleartask();
    testtask.aborted = aborted;
    taskpopstatus(0, nullptr, 0, -1);
    return false;
  }
  const size_t k = testtask.next++;
  const int32_t total = int32_t(testtask.indexes.size());
  taskpopstatus(1, nullptr, 0, int32_t(k * 100 / size_t(std::max(total, 1))));
  const int32_t i = testtask.indexes[k];
  if (i >= 0 && i < state->count) {
    fatscan_TestFATStart(state, i, 0, state->io_status);
    state->volumes[size_t(i)].changed = 1;
    if (exportvolume(i)) state->exported = std::max(state->exported, uint32_t(i) + 1);
  }
  return true;
}

void fatscan_registermodule() { devscan_registermodule(kFatModuleKind, create, issection); }

}  // namespace vorn
