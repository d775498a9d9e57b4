// The special-sector search: the sector tests and the window walk in both directions.
#include "sectortools/sectorkind.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "devices/devcache_mem.h"
#include "devices/device.h"
#include "devices/devioerr.h"
#include "devices/devmod.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "ntfs/ntfsrec.h"
#include "partitions/diskinfo.h"
#include "partitions/partboot.h"
#include "partitions/parttest.h"
#include "unixfs/extfsdrv_tests.h"

namespace vorn {

uint8_t editorsearchback = 0;

namespace {

constexpr uint16_t kStrProgress = 1460;  // "Sector: %~I (%l%%)"
constexpr uint32_t kMagicFile = 0x454C4946, kMagicIndx = 0x58444E49;
constexpr uint32_t kWindowMax = 65536;
constexpr size_t kLookAhead = 4096;  // bytes the exFAT and ext descriptor tests see at most
constexpr uint32_t kExtDescSize = 32, kExtDescSize64 = 64, kExtDescChecksum = 0x1E;
constexpr viewt kViewExtGroupDesc = 130, kViewExtDirBlock = 133, kViewExfatDir = 136;
constexpr uint32_t kReadForward = 0x106180, kReadBackward = 0x106000;

bool hasany(uint32_t mask, uint32_t bits) { return (mask & bits) != 0; }

bool testboot(device* dev, std::span<const uint8_t> data, uint32_t ss, uint32_t mask,
              int64_t position, viewt& view) {
  const std::span<const uint8_t> sector = data.first(ss);
  if ((mask & kSpecPartTable) && TestPTableSector(sector, true, false)) {
    view = kViewMbr;
    return true;
  }
  int32_t fslist[6];
  size_t n = 0;
  if (mask & kSpecFatBoot) fslist[n++] = kFsFat;
  if (mask & kSpecNtfsBoot) fslist[n++] = kFsNtfs;
  if (mask & kSpecExfatBoot) fslist[n++] = kFsExfat;
  if (mask & kSpecExtSuper) fslist[n++] = kFsExt;
  if (mask & kSpecHfsHeader) fslist[n++] = kFsHfs;
  if (mask & kSpecRefsHeader) fslist[n++] = kFsRefs;
  bootbuftype t;
  if (n && dev && get_buf_boot_type_fs(dev, data, std::span<const int32_t>(fslist, n), false, position, t)) {
    view = get_fsboot_viewtype(t.fs, t.iscopy);
    if (view == 0) view = defviewtype;
    return true;
  }
  if ((mask & kSpecBootSignature) && ss >= 512 && sector[510] == 0x55 && sector[511] == 0xAA) {
    view = defviewtype;
    return true;
  }
  return false;
}

bool testfat(std::span<const uint8_t> data, uint32_t ss, uint32_t mask, int64_t position,
             viewt& view) {
  const std::span<const uint8_t> sector = data.first(ss);
  int64_t index = -1;
  // A table sector's index within its FAT cannot put the FAT's start before the device's.
  auto fits = [&] { return index >= 0 && index <= position / int64_t(ss); };
  if ((mask & kSpecFat16Table) && fat_fasttest_fat16_sector(sector, index) && fits()) {
    view = kViewFat16;
    return true;
  }
  if ((mask & kSpecFat32Table) && !fat_fat32_sector_refused(sector) &&
      fat_fasttest_fat32_sector(sector, index) && fits()) {
    view = kViewFat32;
    return true;
  }
  // A directory sector with as many errors as a quarter of its entries is refused unless it
  // opens with the dot pair; entries that are errors on their own bytes are counted first,
  // without grading (random sectors hold many).
  const uint32_t most = ss / 128;
  if ((mask & kSpecFatDir) &&
      (most == 0 || sector[0] == '.' || !fat_direrrors_over(sector, most - 1))) {
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    if (_fat_fasttest_dir_sector(sector, UINT32_MAX, errors, endmark, dotpair, false) &&
        (dotpair || errors < ss / 128)) {
      view = kViewFatDir;
      return true;
    }
  }
  return false;
}

bool testntfs(std::span<const uint8_t> data, uint32_t mask, viewt& view) {
  uint32_t size = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
  if ((mask & kSpecMftRecord) && ntfs_test_record(data, kMagicFile, size)) {
    view = kViewMftRecord;
    return true;
  }
  size = uint32_t(std::min<size_t>(data.size(), UINT32_MAX));
  if ((mask & kSpecIndxRecord) && ntfs_test_record(data, kMagicIndx, size)) {
    view = kViewIndex;
    return true;
  }
  return false;
}

bool testext(std::span<const uint8_t> data, uint32_t mask, viewt& view, extgdsigmemo* memo) {
  if (mask & kSpecExtGroupDesc) {
    // 32-byte descriptors first; volumes with 64-bit block numbers (mke2fs's default for
    // ext4) have 64-byte ones, whose high halves read as 32-byte descriptors end the table at
    // the second entry, so those tables are tried as such when the first reading fails. Such
    // tables carry checksums: without one in the first descriptor a block of consecutive
    // numbers (the resize inode's) would pass as a table of 64-byte descriptors.
    const std::span<const uint8_t> b = data.first(std::min(data.size(), kLookAhead));
    for (uint32_t descsize : {kExtDescSize, kExtDescSize64}) {
      if (descsize == kExtDescSize64 &&
          (b.size() < kExtDescSize64 || (b[kExtDescChecksum] | b[kExtDescChecksum + 1]) == 0))
        break;
      if (extfs_gentries_found(b, descsize, memo)) {
        view = kViewExtGroupDesc;
        return true;
      }
    }
  }
  if (mask & kSpecExtDirEntries) {
    uint32_t dot = 0, dotdot = 0;
    if (extfs_test_direntries(data, 0, dot, dotdot)) {
      view = kViewExtDirBlock;
      return true;
    }
  }
  return false;
}

// True when exfat_testdir surely grades no entry 2: only a file entry followed by its stream
// entry in the buffer does, and none comes after the first end mark. Told from the type bytes.
bool exfatnofile(std::span<const uint8_t> b) {
  for (size_t off = 0; b.size() - off >= 2 * kDirEntrySize; off += kDirEntrySize) {
    const uint8_t raw = b[off];
    if (raw == 0) return true;
    if ((raw | kXeInUse) == kXeFile && (b[off + kDirEntrySize] | kXeInUse) == kXeStream)
      return false;
  }
  return true;
}

bool testexfat(std::span<const uint8_t> data, uint32_t mask, viewt& view, specsecmemo* memo) {
  if (!(mask & kSpecExfatDir)) return false;
  const std::span<const uint8_t> b = data.first(std::min(data.size(), kLookAhead));
  const int known = memo ? memo->exfatnofile(b) : -1;
  if (known == 1 || (known < 0 && exfatnofile(b))) return false;
  const testtype g = exfat_testdir(b, 0, true, UINT32_MAX);
  if (g == kTestGood || g == kTestPlausible) {
    view = kViewExfatDir;
    return true;
  }
  return false;
}

}  // namespace

void specsecmemo::reset(const uint8_t* window, size_t bytes) {
  gd.reset(window, bytes);
  base = window;
  size = bytes;
  exfatready = false;
}

int specsecmemo::exfatnofile(std::span<const uint8_t> b) {
  const uintptr_t at = uintptr_t(b.data()) - uintptr_t(base);
  if (!base || b.data() < base || at % kDirEntrySize != 0 || at > size || b.size() > size - at)
    return -1;
  const size_t m = size / kDirEntrySize;
  if (!exfatready) {
    exfatnext.resize(m + 1);
    exfatnext[m] = uint32_t(m);
    for (size_t e = m; e-- > 0;) {
      const uint8_t raw = base[e * kDirEntrySize];
      const bool file = e + 1 < m && (raw | kXeInUse) == kXeFile &&
                        (base[(e + 1) * kDirEntrySize] | kXeInUse) == kXeStream;
      exfatnext[e] = raw == 0 || file ? uint32_t(e) : exfatnext[e + 1];
    }
    exfatready = true;
  }
  // As the walk over b's type bytes: the first end mark or file set decides, if it lies where
  // the walk looks (a whole entry after it still in b).
  const size_t first = at / kDirEntrySize, e = exfatnext[first];
  if (e >= m || (e - first) * kDirEntrySize + 2 * kDirEntrySize > b.size()) return 1;
  return base[e * kDirEntrySize] == 0 ? 1 : 0;
}

bool specsec_testsector(device* dev, std::span<const uint8_t> data, uint32_t ss, uint32_t mask,
                        int64_t position, viewt& view, specsecmemo* memo) {
  view = 0;
  if (ss == 0 || data.size() < ss) return false;
  if (hasany(mask, kSpecBootKinds) && testboot(dev, data, ss, mask, position, view)) return true;
  if (hasany(mask, kSpecFat16Table | kSpecFat32Table | kSpecFatDir) &&
      testfat(data, ss, mask, position, view))
    return true;
  if (hasany(mask, kSpecMftRecord | kSpecIndxRecord) && testntfs(data, mask, view)) return true;
  if (hasany(mask, kSpecExtGroupDesc | kSpecExtDirEntries) &&
      testext(data, mask, view, memo ? &memo->gd : nullptr))
    return true;
  return testexfat(data, mask, view, memo);
}

int32_t specsec_threads = 0;

namespace {

constexpr size_t kBatchMax = size_t(4) << 20;  // bytes read and tested at once, at most
// Threads testing a batch at most. A thread tests ~0.7 GB/s; eight of them come close to what
// the walk's one reading thread brings in from the page cache, and a batch of 64 windows still
// gives each eight to take, so more would mostly wait.
constexpr unsigned kTestersMax = 8;

// Helper threads that run a task together with the calling thread, one task at a time, for
// the length of a search. The helpers only test bytes already read: the device stays with the
// walk's thread, which waits for them.
class testerpool {
 public:
  // Up to helpers threads; fewer when the system has no more.
  explicit testerpool(int helpers) {
    for (int k = 0; k < helpers; k++) {
      try {
        threads_.emplace_back([this, k] { serve(k + 1); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~testerpool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  testerpool(const testerpool&) = delete;
  testerpool& operator=(const testerpool&) = delete;
  // Threads taking part in a task (the caller's among them).
  int size() const { return int(threads_.size()) + 1; }
  // Has the helpers run task(k), k = 1 .. size() - 1, while the caller goes on (it may run
  // task(0) itself); finish() waits for them. task lives until then.
  void start(const std::function<void(int)>& task) {
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      pending_ = int(threads_.size());
      error_ = nullptr;
      generation_++;
    }
    wake_.notify_all();
  }
  // Waits for the helpers' task; an exception in a helper is passed on.
  void finish() {
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return pending_ == 0; });
    task_ = nullptr;
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void serve(int k) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(int)>* task;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        task = task_;
      }
      std::exception_ptr failed;
      try {
        (*task)(k);
      } catch (...) {
        failed = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(m_);
      if (failed && !error_) error_ = failed;
      if (--pending_ == 0) done_.notify_one();
    }
  }
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* task_ = nullptr;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool quit_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

// A window of a batch: sectors [lo, hi), tested from first towards lo or hi - 1 (the walk's
// direction); shown: the sector the progress line shows before it is read; at: the byte
// offset of its slot in the batch's bytes.
struct batchwin {
  int64_t lo = 0, hi = 0, first = 0, shown = 0;
  size_t at = 0;
};

// Windows read one after the other before their sectors are tested, each into a slot of its
// own; ended: no batch follows (the walk's end, or a stop while this one was read: then wins
// holds the windows read before it). The windows are read quiet, as reads ahead of the tests,
// except the first when loudfirst: a window whose quiet read failed, read again once every
// window before it was tested without a hit, as the walk of one window at a time read it.
struct batch {
  cachemem::block bytes;  // the windows' slots
  size_t capacity = 0;
  std::vector<batchwin> wins;
  bool ended = false;
  bool loudfirst = false;
  // Makes room for n bytes; what the slots held is not kept. Large buffers are mappings of whole
  // huge pages (a search would otherwise fault in every 4 KiB page of its buffers), whose room is
  // theirs. Throws std::bad_alloc, the room as it was.
  void room(size_t n) {
    if (n <= capacity) return;
    const size_t c =
        n >= cachemem::kMapFrom ? (n + cachemem::kHugePage - 1) & ~(cachemem::kHugePage - 1) : n;
    bytes = cachemem::makeblock(c);
    capacity = c;
  }
};

// The walk's state: the batches, the reference sector and the progress. The windows are read
// as when each is tested right after its read (the same reads in the same order, the progress
// line before each), but in batches whose sectors are then tested together: every sector with
// the bytes that follow it (going backward: above it) in its own window, and the first hit in
// the walk's order is the result. With helper threads the next batch is read while the helpers
// test the last one.
struct specwalk {
  device* dev;
  const specsecreader& read;
  int64_t devsectors;
  uint32_t ss;
  uint32_t mask;
  bool backward;
  TPopStatusRec* progress;
  std::vector<uint8_t> reference;
  batch batches[2];
  std::vector<specsecmemo> memos;  // one per testing thread: what a window's sectors share
  std::unique_ptr<testerpool> pool;
  std::vector<int64_t> hits;
  std::vector<viewt> views;
  specsecresult r;

  specwalk(device* d, const specsecreader& rd, int64_t n, uint32_t sectorsize, uint32_t m,
           bool back, TPopStatusRec* p)
      : dev(d), read(rd), devsectors(n), ss(sectorsize), mask(m), backward(back), progress(p) {}

  // The progress line; false when the user stopped.
  bool show(int64_t sector) {
    if (!progress) return true;
    int64_t pct = devsectors > 0 ? sector * 100 / devsectors : 0;
    pct = std::clamp<int64_t>(backward ? 100 - pct : pct, 0, 100);
    FmtArgs a;
    a.I(sector).l(uint32_t(pct));
    PopStatusStr(progress, TextArg::id(kStrProgress), &a, int32_t(pct));
    if (popstatus_getbreak(progress)) r.stopped = true;
    return !r.stopped;
  }

  // Reads sectors [lo, hi) to out; false on a stop, or on an error of a quiet read (failed).
  bool fill(int64_t lo, int64_t hi, uint8_t* out, bool quiet, bool& failed) {
    const devio_status st = read(lo * ss, uint32_t((hi - lo) * ss), out, quiet);
    failed = false;
    if (st == kDevAborted) {
      if (progress) popstatus_setbreak(progress);
      r.stopped = true;
      return false;
    }
    failed = quiet && st != kDevOk;
    return !failed;
  }

  // Shows the progress and reads the batch's windows; on a stop the batch ends with the
  // windows read before it. The windows lie one after the other on the device and in the
  // buffer (going backward each keeps the lowest sector of the one before): a batch read quiet
  // is read in one request, as the system's own reads go, and only when that fails window by
  // window. A window whose quiet read failed ends the batch before it; it and the windows
  // after it go to pending, to open the next batch, that window read again not quiet, so that
  // an error dialog only comes for a window the walk has reached.
  void fill(batch& b, std::vector<batchwin>& pending) {
    if (b.wins.size() > 1 && !b.loudfirst) {
      const batchwin& first = b.wins.front();
      const batchwin& last = b.wins.back();
      const batchwin& low = backward ? last : first;
      const int64_t hi = backward ? first.hi : last.hi;
      if (!show(first.shown)) {
        b.wins.clear();
        b.ended = true;
        return;
      }
      // An abort (the user's stop, or a reader that refuses the range) is left to the reads
      // window by window, which keep the windows before it.
      const devio_status st =
          read(low.lo * ss, uint32_t((hi - low.lo) * ss), b.bytes.get() + low.at, true);
      if (st == kDevOk) {
        if (!show(last.shown)) b.ended = true;  // a stop while it was read: the batch is the last
        return;
      }
    }
    for (size_t k = 0; k < b.wins.size(); k++) {
      const batchwin& w = b.wins[k];
      bool failed = false;
      if (!show(w.shown) ||
          !fill(w.lo, w.hi, b.bytes.get() + w.at, !(k == 0 && b.loudfirst), failed)) {
        if (failed) pending.insert(pending.begin(), b.wins.begin() + ptrdiff_t(k), b.wins.end());
        b.wins.resize(k);
        b.ended = !failed;
        return;
      }
    }
  }

  // Tests window w of batch b in the walk's order with memo; the first hit's sector (and its
  // view), or -1.
  int64_t testwindow(const batch& b, const batchwin& w, specsecmemo& memo, viewt& view) const {
    const uint8_t* base = b.bytes.get() + w.at;
    const int64_t step = backward ? -1 : 1;
    const bool different = searchDifferentData(mask);
    if (!different) memo.reset(base, size_t((w.hi - w.lo) * ss));
    for (int64_t s = w.first; backward ? s >= w.lo : s < w.hi; s += step) {
      const std::span<const uint8_t> data(base + (s - w.lo) * ss, size_t((w.hi - s) * ss));
      view = 0;
      const bool hit = different ? std::memcmp(data.data(), reference.data(), ss) != 0
                                 : specsec_testsector(dev, data, ss, mask, s * int64_t(ss), view,
                                                      &memo);
      if (hit) return s;
    }
    return -1;
  }

  // Tests batch b's windows; true on a hit (the first in the walk's order). ahead (nil: none)
  // runs on this thread while the helpers test, before it joins them.
  bool testbatch(const batch& b, const std::function<void()>& ahead) {
    int64_t found = -1;
    viewt view = 0;
    if (!pool || b.wins.size() < 2) {
      for (const batchwin& w : b.wins)
        if ((found = testwindow(b, w, memos[0], view)) >= 0) break;
      if (ahead && found < 0) ahead();
    } else {
      // The threads take the windows in order; one that found a hit keeps the others from
      // windows after it, and every window before the first hit is tested whole.
      std::atomic<size_t> next{0}, first{SIZE_MAX};
      hits.assign(b.wins.size(), -1);
      views.assign(b.wins.size(), 0);
      const std::function<void(int)> task = [&](int t) {
        for (;;) {
          const size_t k = next.fetch_add(1);
          if (k >= b.wins.size() || k > first.load()) return;
          hits[k] = testwindow(b, b.wins[k], memos[size_t(t)], views[k]);
          if (hits[k] < 0) continue;
          size_t was = first.load();
          while (k < was && !first.compare_exchange_weak(was, k)) {
          }
        }
      };
      pool->start(task);
      std::exception_ptr mine;
      try {
        if (ahead) ahead();
        task(0);
      } catch (...) {
        mine = std::current_exception();
      }
      pool->finish();
      if (mine) std::rethrow_exception(mine);
      const size_t k = first.load();
      if (k < b.wins.size()) {
        found = hits[k];
        view = views[k];
      }
    }
    if (found < 0) return false;
    r.found = true;
    r.stopped = false;  // a stop asked while later windows were read comes after the hit
    r.sector = found;
    r.view = view ? view : defviewtype;
    return true;
  }
};

}  // namespace

specsecresult specsec_run(device* dev, const specsecreader& read, int64_t devsectors,
                          uint32_t ss, uint32_t window, uint32_t mask, int64_t startsector,
                          bool backward, TPopStatusRec* progress) {
  specwalk w(dev, read, devsectors, ss, mask & kSpecKindsMask, backward, progress);
  if (ss == 0 || devsectors <= 0 || w.mask == 0) return w.r;
  // "Different Sector" alone decides: its reference is the start sector.
  if (searchDifferentData(w.mask)) w.mask = kSpecDifferent;
  const int64_t W = std::max<int64_t>(std::min<uint32_t>(window, kWindowMax) / ss, 1);
  // Batches grow from one window to kBatchMax bytes, so that a hit close to the start is tested
  // right after its window's read.
  const int64_t most =
      std::clamp<int64_t>(int64_t(kBatchMax / (uint64_t(W) * ss)), 1, devsectors / W + 2);
  const int threads =
      specsec_threads > 0
          ? specsec_threads
          : int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kTestersMax));
  startsector = std::clamp<int64_t>(startsector, 0, devsectors);
  try {
    for (batch& b : w.batches) b.room(size_t(W * ss));
    w.memos.resize(1);
    if (searchDifferentData(w.mask)) {
      if (startsector >= devsectors) return w.r;
      w.reference.resize(ss);
      bool failed = false;
      if (!w.fill(startsector, startsector + 1, w.reference.data(), false, failed)) return w.r;
    }
  } catch (const std::bad_alloc&) {
    return w.r;
  }
  int64_t count = 1;  // windows in the next batch
  const int64_t keep = W > 1 ? 1 : 0;
  int64_t lo = startsector + 1;                        // forward: the next window's start
  int64_t next = startsector - 1;                      // backward: the next sector to test
  int64_t top = std::min(startsector + W, devsectors);  // backward: the next window's end
  // Windows planned but not read: a window whose quiet read failed (read again first, not
  // quiet) and those that were to follow it in its batch.
  std::vector<batchwin> pending;
  // Plans the next batch's windows and reads them.
  auto take = [&](batch& b) {
    // The buffers grow with the batches (a hit close to the start allocates little); without
    // the memory the batch stays as long as its buffer holds.
    const size_t want = size_t(count * W * ss);
    try {
      b.room(want);
    } catch (const std::bad_alloc&) {
    }
    const int64_t fits = std::min<int64_t>(count, int64_t(b.capacity / size_t(W * ss)));
    b.wins.clear();
    b.loudfirst = !pending.empty();
    const size_t again = std::min(pending.size(), size_t(std::max<int64_t>(fits, 1)));
    for (size_t k = 0; k < again; k++) b.wins.push_back(pending[k]);
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(again));
    for (int64_t k = int64_t(b.wins.size()); k < fits && pending.empty(); k++) {
      if (backward ? next < 0 : lo >= devsectors) break;
      batchwin x;
      if (!backward) {
        x.lo = x.first = x.shown = lo;
        x.hi = std::min(lo + W, devsectors);
        lo = x.hi;
      } else {
        // The first window reaches past the start so that its sectors see what follows them;
        // each later window keeps the lowest sector of the one before at its top. A window of
        // one sector has no room for that sector and simply moves down.
        x.shown = next;
        x.hi = top;
        x.lo = std::max<int64_t>(top - W, 0);
        x.first = std::min(next, top - 1);
        next = x.lo - 1;
        top = x.lo + keep;
      }
      b.wins.push_back(x);
    }
    // The slots: the windows where they lie on the device from the batch's lowest sector.
    if (!b.wins.empty()) {
      const int64_t low = backward ? b.wins.back().lo : b.wins.front().lo;
      for (batchwin& x : b.wins) x.at = size_t((x.lo - low) * ss);
    }
    b.ended = pending.empty() && (backward ? next < 0 : lo >= devsectors);
    count = std::min(count * 2, most);
    w.fill(b, pending);
  };
  if (backward ? next < 0 : lo >= devsectors) return w.r;
  take(w.batches[0]);
  // With helpers the batches alternate between the two buffers (one read, one tested).
  for (int c = 0;; c = threads > 1 ? c ^ 1 : 0) {
    batch& now = w.batches[c];
    // Helpers start with the first batch of four windows.
    if (threads > 1 && !w.pool && now.wins.size() >= 4) {
      try {
        w.memos.resize(size_t(threads));
        w.pool = std::make_unique<testerpool>(threads - 1);
      } catch (const std::bad_alloc&) {
        w.pool.reset();  // the walk's thread tests alone
      }
    }
    batch& later = w.batches[threads > 1 ? c ^ 1 : 0];
    const bool ended = now.ended;
    // Nothing is read ahead of a batch cut at a failed quiet read: its window comes next, read
    // not quiet, only if no window before it holds a hit.
    const bool readahead = w.pool && !ended && pending.empty();
    const std::function<void()> ahead = [&] { take(later); };
    if (w.testbatch(now, readahead ? ahead : std::function<void()>())) return w.r;
    if (ended) return w.r;
    if (!readahead) take(later);
  }
}

specsecresult searchSpecSector_dev(device* dev, uint32_t mask, int64_t startsector, bool backward,
                                   TPopStatusRec* progress) {
  if (!dev || dev->sectorsize == 0) return {};
  const uint32_t ss = dev->sectorsize;
  const uint32_t window = uint32_t(std::min<uint64_t>(dev_readbufsize(dev, ss) / ss * ss, kWindowMax));
  const uint32_t flags = backward ? kReadBackward : kReadForward;
  specsecreader read = [&](int64_t position, uint32_t count, uint8_t* buf, bool quiet) {
    return readdev_ex(dev, buf, count, position, nullptr, quiet ? flags | kDioErrorsBack : flags,
                      progress, 0);
  };
  const int64_t sectors = int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX));
  return specsec_run(dev, read, sectors, ss, std::max(window, ss), mask, startsector, backward,
                     progress);
}

}  // namespace vorn
