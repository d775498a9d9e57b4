// The FAT tables test and the choice of the copy a volume follows.
#include "fat/fattables.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "fat/fatopen.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "foundation/driverex_progress.h"
#include "foundation/driverex_wait.h"

namespace vorn {
namespace {

constexpr uint32_t kTestReadFlags = 0x6044;
constexpr int32_t kTestShowDelay = 300;
constexpr uint32_t kTestBlock = 4096;
// A run is kept while it is at least this many times longer than its bad bytes.
constexpr uint64_t kRunRatio = 5;
// Blocks read at once.
constexpr uint64_t kBlocksPerRead = 256;

// The arguments of _fat_testfats_sys, bundled because a thread function takes a single intptr_t.
// The record lives on the stack of _fat_testfats, results points into its fat_initparams, and
// broken carries the user's break back.
struct testcall {
  device* dev = nullptr;
  PPopStatusRec progress = nullptr;
  int64_t firstfat = 0, size = 0;
  uint32_t copies = 0;
  bool fat32 = false;
  uint32_t lastcluster = 0;
  bool broken = false;
  fat_testresult* results = nullptr;
};

int32_t fat_testfats_threadfunc(intptr_t arg) {
  auto* c = reinterpret_cast<testcall*>(arg);
  return _fat_testfats_sys(c->progress, c->dev, c->firstfat, c->size, c->copies, c->fat32,
                           c->lastcluster, c->broken, c->results)
             ? 1
             : 0;
}

// A whole of 0 gives 0 instead of a division by zero, and the result is capped at 100. At the
// start of the second of two copies, part is half of whole, which gives 50.
uint32_t percentof(uint64_t part, uint64_t whole) {
  return whole ? uint32_t(std::min<uint64_t>(part * 100 / whole, 100)) : 0;
}

}  // namespace

// Compares the buffer with itself shifted by one byte: if the first byte is 0 and each byte equals
// its neighbour, all are 0. With no whole word there is nothing to compare, and the buffer counts
// as zero.
bool isbufz(std::span<const uint8_t> b) {
  // Whole words only: a tail of fewer than 4 bytes is not looked at.
  const size_t words = b.size() / 4 * 4;
  if (words == 0) return true;
  return b[0] == 0 && std::memcmp(b.data(), b.data() + 1, words - 1) == 0;
}

// Judges up to two FAT copies lying back to back from firstfat and fills one result per copy.
// False means only that the buffer could not be allocated; a user's break returns true with broken
// set, so callers must look at both.
bool _fat_testfats_sys(TPopStatusRec* progress, device* dev, int64_t firstfat, int64_t size,
                       uint32_t copies, bool fat32, uint32_t lastcluster, bool& broken,
                       fat_testresult* results) {
  broken = false;
  if (!dev || !results || size <= 0 || firstfat < 0) return true;
  copies = std::min<uint32_t>(copies, 2);
  const uint32_t ss = dev->sectorsize ? dev->sectorsize : 512;
  // The judging unit is a multiple of 4 bytes, so isbufz sees whole words and no FAT16 or FAT32
  // entry is split. A 65536-byte read buffer over 512-byte sectors gives 4096; sectors larger than
  // 4096 raise the unit to the sector size.
  uint64_t block = dev_readbufsize(dev, ss);
  if (block > kTestBlock && ss < block) block = std::max<uint64_t>(kTestBlock, ss);
  block = std::max<uint64_t>(block / 4 * 4, 4);
  // The copy is read in chunks of many blocks (one device request each) and judged block by
  // block: the same judgement as block-sized reads, without a request per block.
  const uint64_t chunk = block * kBlocksPerRead;
  std::vector<uint8_t> buf;
  try {
    // A small FAT needs no full chunk: with 4096-byte blocks, a size of 5000 allocates 8192 bytes.
    buf.resize(size_t(std::min<uint64_t>(chunk, (uint64_t(size) + block - 1) / block * block)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int64_t devend = get_device_size(dev);
  const uint64_t entries = fat32 ? block / 4 : block / 2;
  const uint64_t total = uint64_t(copies) * uint64_t(size);
  for (uint32_t k = 0; k < copies && !broken; k++) {
    uint32_t* r = results[k].words;
    // The stamp must survive the clearing, as _fat_testfats keeps its cache stamp in this word of
    // the first result.
    const uint32_t stamp = r[kFtStamp];
    std::memset(r, 0, sizeof results[k].words);
    r[kFtStamp] = stamp;
    uint64_t good = 0, bad = 0, empty = 0, beststart = 0, bestend = 0, bestbad = 0;
    bool open = false;
    uint64_t runstart = 0, runend = 0, runbad = 0;
    const __int128 base = __int128(firstfat) + __int128(k) * size;
    for (uint64_t at = 0; at < uint64_t(size) && !broken; at += chunk) {
      uint64_t n = std::min<uint64_t>(chunk, uint64_t(size) - at);
      // Past the device's end nothing can be read: that part counts as empty, as zero reads
      // would, without reading it (a hostile FAT size may claim gigabytes).
      if (base + at >= devend) {
        empty += uint64_t(size) - at;
        break;
      }
      // A chunk that straddles the device's end is read only up to it; the rest of the copy is
      // added to empty after the blocks are judged.
      const bool cut = base + at + n > devend;
      if (cut) n = uint64_t(devend - (base + at));
      FmtArgs a;
      a.l(percentof(uint64_t(k) * uint64_t(size) + at, total));
      PopStatusStr(progress, TextArg::id(kStrTestingFats), &a, -1);
      if (base + at > INT64_MAX - int64_t(n)) break;
      // The buffer is reused, so it is cleared first to keep an earlier chunk's bytes from being
      // judged as this one's. Only a break stops the test; after any other status the buffer is
      // judged as it stands.
      std::memset(buf.data(), 0, size_t(n));
      if (readdev_ex(dev, buf.data(), n, int64_t(base + at), nullptr, kTestReadFlags, progress,
                     0) == kDevAborted) {
        broken = true;
        break;
      }
      for (uint64_t off = at; off < at + n; off += block) {
        const uint32_t len = uint32_t(std::min<uint64_t>(block, at + n - off));
        std::span<const uint8_t> b(buf.data() + (off - at), len);
        if (isbufz(b)) {
          empty += len;
          continue;
        }
        uint32_t others = 0, sequential = 0;
        // Number of the block's first entry: with 4096-byte blocks, offset 8192 of a FAT32 gives 2
        // * 1024 = 2048. Past 32 bits the block is not tested and counts as neither good nor bad.
        const uint64_t firstentry = off / block * entries;
        const int32_t g = firstentry > UINT32_MAX
                              ? 0
                              : fat_testfatsector(fat32, b, uint32_t(firstentry), others,
                                                  sequential, lastcluster);
        if (g < 0) {
          // The ratio is checked before this block is added, so a run closes at a later bad block.
          // After 16384 bytes of run, the first bad 4096 is tolerated (runbad was 0); the second
          // finds 16384 < 5 * 4096 and closes it.
          if (open && runend - runstart < kRunRatio * runbad) {
            runend = off;
            runbad = 0;
            open = false;
          }
          bad += len;
          if (open) runbad += len;
          continue;
        }
        if (g == 0 && others == 0) continue;  // neither good nor bad
        const bool chains = sequential + others > 0;
        // Only a block with chain entries opens a run or adds to good; one without them can still
        // lengthen an open run.
        if (!open) {
          if (!chains) continue;
          open = true;
          runstart = off;
          runbad = 0;
        }
        // The end moves only here, so trailing bad or empty blocks stay outside the run, while
        // those between two accepted blocks fall inside it.
        runend = off + len;
        if (chains) good += len;
        // Strictly longer, so the first of equal runs wins. bestbad is taken at the same moment
        // and leaves out bad blocks met after the run's end.
        if (runend - runstart > bestend - beststart) {
          beststart = runstart;
          bestend = runend;
          bestbad = runbad;
        }
      }
      if (cut) {
        empty += uint64_t(size) - (at + n);
        break;
      }
    }
    // Result words are 32 bits wide; larger byte counts stick at the maximum instead of wrapping
    // to small ones.
    auto clamp32 = [](uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); };
    r[kFtGood] = clamp32(good);
    r[kFtBad] = clamp32(bad);
    r[kFtEmpty] = clamp32(empty);
    r[kFtRunStart] = clamp32(beststart);
    r[kFtRunEnd] = clamp32(bestend);
    r[kFtRunBad] = clamp32(bestbad);
  }
  return true;
}

// Settles p.fatchoice, testing the copies first where needed. False means the dialog was declined,
// and p.fatchoice is then unchanged, though p.fattest may hold new results.
bool _fat_testfats(device* dev, uint32_t lastcluster, bool ask, fat_initparams& p) {
  const uint32_t copies = std::min<uint32_t>(p.nfats, 2);
  const int64_t firstfat = int64_t(std::min<__int128>(
      __int128(p.volstart) + __int128(p.reserved) * p.bps, INT64_MAX));
  const int64_t size = int64_t(p.spf) * p.bps;
  const uint32_t stamp = dev ? dev->cachechange : 0;
  // A reference into the first result, so resetting that result also wipes the stamp; hence it is
  // set again right after.
  uint32_t& stored = p.fattest[0].words[kFtStamp];
  if (stored != stamp) {
    p.fattest[0] = fat_testresult();
    p.fattest[1] = fat_testresult();
    stored = kFatTestNoStamp;
  }
  const bool fat1632 = p.fattype == kFat16 || p.fattype == kFat32;
  // From here on, choice == copies stands for no FAT at all; it is turned back into kFatUseNone at
  // the end.
  uint32_t choice = p.fatchoice == kFatUseNone                            ? copies
                    : p.fatchoice == kFatUseTest || p.fatchoice == kFatUseAuto ? 0
                    : p.fatchoice < copies                                  ? p.fatchoice
                                                                            : 0;
  const uint32_t initial = choice;
  bool check = false;
  if ((p.fatchoice == kFatUseTest || p.fatchoice == kFatUseAuto || stored != stamp) && fat1632 &&
      copies > 0) {
    testcall c;
    c.dev = dev;
    c.firstfat = firstfat;
    c.size = size;
    c.copies = copies;
    c.fat32 = p.fattype == kFat32;
    c.lastcluster = lastcluster;
    c.results = p.fattest;
    CallViaThreadLockingDevice(dev, fat_testfats_threadfunc, reinterpret_cast<intptr_t>(&c),
                               kTestShowDelay, TPopStatusVar::of(c.progress), 0);
    if (c.broken) {
      // A break keeps the setting (a copy, none, or copy 0 for the choosing settings) and
      // stores no results that a later opening would trust.
      stored = kFatTestNoStamp;
      p.fatchoice = initial < copies ? initial : kFatUseNone;
      return true;
    }
    const uint32_t* r0 = p.fattest[0].words;
    const uint32_t* r1 = p.fattest[1].words;
    // Fewer bad bytes win, then more good ones; a full tie stays with copy 0.
    choice = copies == 2 && (r1[kFtBad] < r0[kFtBad] ||
                             (r1[kFtBad] == r0[kFtBad] && r1[kFtGood] > r0[kFtGood]))
                 ? 1
                 : 0;
    const uint32_t* rc = p.fattest[choice].words;
    check = rc[kFtBad] != 0;
    // The better copy must still have good bytes, at least five times its bad ones: 16384 good
    // against 4096 bad falls short of 20480, so no copy is used.
    if (rc[kFtGood] == 0 || uint64_t(rc[kFtGood]) < kRunRatio * rc[kFtBad]) choice = copies;
    // Stamped only after an unbroken test, so a later call with a fixed choice and an unchanged
    // cachechange reuses these results.
    stored = stamp;
  }
  if (ask || p.fatchoice == kFatUseTest) {
    fat_tablesdlg d;
    d.fatsize = uint32_t(std::clamp<int64_t>(size, 0, UINT32_MAX));
    d.copies = copies;
    d.results[0] = p.fattest[0];
    d.results[1] = p.fattest[1];
    d.choice = choice;
    d.check = check;
    d.checkenabled = fat1632;
    if (!fatopenui().fattables_dlg(nullptr, d)) return false;
    choice = std::min(d.choice, copies);
    check = d.check;
  }
  p.fatchoice = choice < copies ? choice : kFatUseNone;
  p.checkswitch = check ? 1 : 0;
  return true;
}

}  // namespace vorn
