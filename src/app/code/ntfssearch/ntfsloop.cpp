// The standalone NTFS search's loop: bisection order over the range, sub-ranges that known
// fragments do not cover, probing with a look-ahead sector, check points where a suspend or stop
// takes effect with the position and the carried bytes kept, and the worker thread.
#include "ntfssearch/ntfsloop.h"

#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "devices/devioerr.h"
#include "devices/devlock.h"
#include "devices/device.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"

namespace vorn {

namespace {

constexpr uint32_t kScanReadFlags = 0x1061C4;
// Each magic is its four ASCII letters as a little-endian 32-bit word, so 'F' (0x46) is the lowest
// byte; word() yields the same layout on a little-endian machine.
constexpr uint32_t kMagicFILE = 0x454C4946, kMagicBAAD = 0x44414142, kMagicINDX = 0x58444E49;

// Rounds towards minus infinity for positive b, where plain division rounds towards zero:
// floordiv(-5, 4) is -2. Adding 1 before negating keeps INT64_MIN from overflowing.
int64_t floordiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-(a + 1)) / b) - 1; }

// The start of the pass grid's block that holds sector q.
int64_t gridblock(const ntfs_scan_info& s, int64_t q) {
  // With scanshift 512 and scaninc 1024, sector 1600 gives 512 + 1024 * 1 = 1536. A sector below
  // the shift gives a negative start, so callers treat the first block separately.
  if (s.scaninc <= 0) return q;
  return s.scanshift + s.scaninc * floordiv(q - s.scanshift, s.scaninc);
}

void ended(ntfs_scan_info& s) {
  ntfs_setrunstate(s, kNtfsRunEnded);
  std::atomic_ref<int32_t>(s.suspendcount).store(0);
}

void windowupdate(ntfs_scan_info& s) {
  if (s.window) s.window->updatepending = 1;
}

bool running(const ntfs_scan_info& s) { return ntfs_runstate(s) == kNtfsRunRunning; }

uint32_t word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The next block position of the pass after block b.
int64_t nextblock(const ntfs_scan_info& s, int64_t b) {
  // Tests by subtraction, so a huge scaninc cannot overflow. lastsec + 1 marks the pass as
  // finished, which makes ntfs_scanLoop switch to the next pass.
  if (s.scaninc > s.lastsec || s.scansec > s.lastsec - s.scaninc) return s.lastsec + 1;
  return b + s.scaninc;
}

}  // namespace

bool ntfs_shiftrecisbeyondblock() { return ntfsmftshift >= 1 && ntfsmftshift <= 31; }

int32_t ntfs_defspblock(uint32_t sectorsize) {
  const int64_t ss = sectorsize ? sectorsize : 512;
  return int32_t(std::max<int64_t>(int64_t(ntfs_volumeseachblock) / ss, 1));
}

uint8_t ntfs_runstate(const ntfs_scan_info& s) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(s.runstate)).load();
}

void ntfs_setrunstate(ntfs_scan_info& s, uint8_t state) {
  std::atomic_ref<uint8_t>(s.runstate).store(state);
}

void ntfssearch_onnextblock(ntfs_scan_info& s) {
  s.buffill = 0;
  s.lastindxsize = 0;
  s.lastindxpos = 0;
  s.curfrag = -1;
}

void ntfs_OnRangeChanged(ntfs_scan_info& s) {
  // Without a record buffer scanset stays set, so the change is still pending at the next step.
  if (s.recbuf.empty()) return;
  ntfssearch_onnextblock(s);
  ntfs_NewBootSecsOnRangeChange(s);
  s.scanset = 0;
  ntfssearch_onnextblock(s);
}

void getnotscannedrange(const ntfs_scan_info& s, int64_t& x, int64_t& y, int64_t q) {
  const int64_t ss = ntfs_secsize(s);
  // The product saturates instead of overflowing; fragments are kept in bytes, positions in
  // sectors.
  int64_t p = q > INT64_MAX / ss ? INT64_MAX : q * ss;
  const mftsecruns& l = s.mftruns;
  // Every step moves p past a fragment's end, so the loop ends (at most once per fragment).
  for (int32_t guard = 0; guard <= l.count(); guard++) {
    int32_t first = 0, end = 0;
    mftruns_getindxs(l, first, end, p);
    if (first >= end) break;
    const int64_t before = p;
    for (int32_t k = first; k < end; k++) {
      const mftsecfrag& f = l.runs[size_t(l.byofs[size_t(k)])];
      if (f.ofs <= p && p < f.end()) p = f.end();
    }
    if (p == before) break;
  }
  // Both ends round down, so a sector only partly covered at a fragment's end is still scanned.
  // With 512-byte sectors, a fragment over bytes 5120 to 10240 moves q = 10 to x = 20.
  x = p / ss;
  y = s.lastsec + 1;
  const size_t at = l.byofs.upper(p);
  if (at < l.byofs.size()) y = std::min(y, l.byofs.ofs(at) / ss);
  y = std::max(y, x);
}

void ntfs_updatetotalread(ntfs_scan_info& s) {
  const int64_t B = std::max(s.scanblock, 1);
  const int64_t a = s.scansec >= B ? gridblock(s, s.scansec) : 0;
  int64_t c, l;
  if (s.scansec < s.firstsec) {
    c = l = s.firstsec;
  } else if (s.scansec > s.lastsec) {
    c = l = s.lastsec;
  } else {
    c = s.scansec;
    l = a <= c && c < a + B ? a : c;
  }
  const int64_t T = s.lastsec + 1 - s.firstsec;
  int64_t amount;
  if (2 * B > s.scaninc) {
    amount = T;
  } else if (s.scanshift == 0) {
    amount = c - l;
  } else {
    // Finished blocks times B, plus the part done of the current one. T / scaninc stands for the
    // blocks of earlier passes. For sectors 0 to 1023, B = 128, scaninc 512 and l = 768,
    // floordiv(1792, 512) = 3 blocks are done (0, 512, 256), giving 384.
    amount = B * floordiv(l - s.firstsec + T, s.scaninc) + (c - l);
  }
  s.totalread = std::clamp<int64_t>(amount, 0, std::max<int64_t>(T, 0));
}

void _ntfs_setscanrange(ntfs_scan_info& s, int64_t first, int64_t last, int32_t block) {
  // The worker uses these fields without a lock, so a running search keeps its range.
  if (ntfs_runstate(s) == kNtfsRunRunning) return;
  const int64_t ss = ntfs_secsize(s);
  const int64_t devsecs = std::max<int64_t>(ntfs_devbytes(s) / ss, 1);
  first = std::max<int64_t>(first, 0);
  if (first >= devsecs) first = devsecs - 1;
  last = std::max(last, first);
  const int64_t B = std::max(block, 1);
  if (first != s.firstsec || last != s.lastsec || s.scanblock != B) {
    s.scanset = 1;
    s.firstsec = first;
    s.lastsec = last;
    s.firstbyte = first * ss;
    s.endbyte = s.firstbyte + (last - first + 1) * ss;
    s.scanblock = int32_t(B);
  }
  // The bisection: the smallest power of two above the last sector, doubled once more when the
  // block is larger than the first sector, at least two blocks.
  int64_t inc = 1;
  while (inc <= last && inc < (int64_t(1) << 61)) inc <<= 1;
  if (B > first) inc *= 2;
  inc = std::max(inc, 2 * B);
  s.scaninc = inc;
  s.scanshift = 0;
  int64_t f = 0;
  if (first != 0) {
    // Only a grid block touching the range may start the pass: one that ends before first is
    // stepped over, one that contains it is entered at first.
    f = first / inc * inc;
    if (f + B <= first) f += inc;
    else if (first < f + B) f = first;
  }
  s.scanfirst = f;
  s.scansec = f;
  ntfssearch_onnextblock(s);
  ntfs_updatetotalread(s);
}

void ntfs_scanLoop(ntfs_scan_info* sp) {
  if (!sp) return;
  ntfs_scan_info& s = *sp;
  const int64_t ss = ntfs_secsize(s);
  const int64_t devsecs = ntfs_devbytes(s) / ss;
  const bool thorough = ntfsthoroughsearch != 0;
  const bool lookahead = ntfs_shiftrecisbeyondblock();
  const int64_t M = ntfsmftshift;
  // Every exit goes through here, so the totals and the window match the final position. Volume
  // candidates are completed in full only once the search has ended; otherwise a pending update
  // advances by one call.
  auto closing = [&] {
    if (s.pending) ntfs_update_volumes_sync(s, false, s.progress);
    ntfs_updatetotalread(s);
    windowupdate(s);
    if (ntfs_runstate(s) == kNtfsRunEnded) ntfs_update_volumes_sync(s, true, s.progress);
    ntfs_updatestatus_sync(s, false);
  };
  if (!running(s)) return closing();
  if (s.blockbuf.size() < size_t(ss) * (lookahead ? 2 : 1)) {
    windowupdate(s);
    ended(s);
    return closing();
  }
  if (s.scanset) ntfs_OnRangeChanged(s);
  if (s.scansec < s.firstsec) {
    s.scansec = s.firstsec;
    ntfssearch_onnextblock(s);
    ntfs_updatetotalread(s);
  }
  const int64_t B = std::max(s.scanblock, 1);
  // The pass and the block.
  for (;;) {
    if (s.scaninc <= 0) {
      ended(s);
      return closing();
    }
    if (s.scansec > s.lastsec) {
      // The pass with shift 0 visits just the first block, so the increment is halved only from
      // the second switch on. The shift of half the increment places the new blocks midway between
      // those already visited.
      if (s.scanshift != 0) s.scaninc /= 2;
      s.scanshift = s.scaninc / 2;
      if (s.firstsec <= s.scanshift) {
        s.scanfirst = s.scanshift;
      } else {
        int64_t g = gridblock(s, s.firstsec);
        if (g + B <= s.firstsec) g += s.scaninc;
        else if (g < s.firstsec) g = s.firstsec;
        s.scanfirst = g;
      }
      s.scansec = s.scanfirst;
      ntfssearch_onnextblock(s);
      // A pass may have no block inside the range; the loop then halves again until one fits or
      // the grid is finer than the blocks.
      if (s.scansec > s.lastsec) continue;
    }
    // Blocks of the next pass would overlap those already read, so the range is complete.
    if (2 * B > s.scaninc) {
      ended(s);
      return closing();
    }
    if (s.scansec <= s.lastsec) break;
  }
  s.runcounter++;
  int64_t b;
  // The shift is derived again from the position, so a step can resume from scansec and scaninc
  // alone.
  if (s.scansec < B) {
    s.scanshift = 0;
    b = 0;
  } else {
    s.scanshift = s.scaninc / 2;
    b = gridblock(s, s.scansec);
  }
  ntfs_updatetotalread(s);
  const int64_t e = std::min({b + B, s.lastsec + 1, devsecs});
  int64_t c = s.scansec;
  if (s.version > 3 * 65536 + 2) s.version = 3 * 65536 + 2;
  uint8_t* buf = s.blockbuf.data();
  const int64_t cap = int64_t(s.blockbuf.size());
  while (c < e) {
    int64_t x = c, y = e;
    if (!thorough) {
      getnotscannedrange(s, x, y, c);
      if (x >= e) {
        // The rest of the block is known: on to the next block of the pass not inside it.
        int64_t nb = nextblock(s, b);
        while (nb <= s.lastsec && nb + B <= x) {
          s.scansec = nb;
          nb = nextblock(s, nb);
        }
        s.scansec = nb;
        ntfssearch_onnextblock(s);
        s.runcounter++;
        return closing();
      }
    }
    if (!running(s)) {
      s.scansec = c;
      return closing();
    }
    // The carried bytes belong to sector c and would be taken for data of sector x.
    if (x > c) s.buffill = 0;
    c = std::max(c, x);
    int64_t n = std::min(e, y) - c;
    // The extra sector lets a record that starts near the end of the last sector be probed with
    // the bytes after it. At the device's end there is none to add.
    if (lookahead) n = std::min<int64_t>(n + 1, devsecs - c);
    if (n <= 0) break;
    const int64_t N = std::min<int64_t>(n * ss, cap);
    s.scansec = c;
    ntfs_updatetotalread(s);
    const int64_t A = s.totalread;
    windowupdate(s);
    const int64_t need = lookahead ? 2 * ss : ss;
    // Carried bytes already fill the front of the buffer, so reading continues behind them. Short
    // reads repeat until the minimum is there, and the condition keeps N - buffill above zero.
    while (int64_t(s.buffill) < std::min(N, need)) {
      uint64_t done = 0;
      const devio_status r = _readdevi(s.dev, buf + s.buffill, uint64_t(N - s.buffill),
                                       c * ss + s.buffill, &done, kScanReadFlags, s.owner);
      // An abort or an empty read ends the search, with scansec left at the sector that failed.
      if (r == kDevAborted || done == 0) {
        s.scansec = c;
        ended(s);
        return closing();
      }
      s.buffill += uint32_t(std::min<uint64_t>(done, uint64_t(N - s.buffill)));
    }
    s.modified = 1;
    const int64_t fill = s.buffill;
    // The look-ahead sector is not probed but carried into the next round: 4608 bytes with
    // 512-byte sectors give L = 4096. With a single sector left, L = 1 still probes its start.
    const int64_t L = lookahead ? (fill > ss ? fill - ss : 1) : fill;
    bool checkpoint = true;
    for (int64_t o = 0; o < L;) {
      if (checkpoint) {
        checkpoint = false;
        if (!running(s)) {
          // Suspending keeps whole sectors from the one holding o, so scansec and the first
          // carried byte stay aligned with each other.
          const int64_t o2 = o / ss * ss;
          s.buffill = uint32_t(fill - o2);
          std::memmove(buf, buf + o2, size_t(fill - o2));
          s.scansec = c + o2 / ss;
          return closing();
        }
      }
      bool jumped = false;
      if (o + 4 <= fill) {
        const uint32_t w = word(buf + o);
        if ((w == kMagicFILE || w == kMagicBAAD || w == kMagicINDX) &&
            ntfs_onrecfound(s, buf + o, fill - o, c * ss + o, b)) {
          if (o >= ss) checkpoint = true;
          if (!thorough) {
            // Skips the rest of the hit's first 512 bytes while staying on the probe grid: o = 48
            // with M = 24 goes to 552. If rounding gives no advance, the normal step below
            // applies.
            const int64_t o2 = M > 0 ? (o + 512) / M * M : (o + 512) / 512 * 512;
            if (o2 > o) {
              o = o2;
              jumped = true;
            }
          }
        }
      }
      // Sectors larger than 512 bytes are still probed every 512 bytes, since records can start
      // inside them.
      if (!jumped) o += (M > 0 && M <= ss) ? M : (ss <= 512 ? ss : 512);
      if (checkpoint) {
        s.totalread = std::max(s.totalread, A + o / ss);
        windowupdate(s);
      }
    }
    if (L < ss) {
      c += 1;
      s.buffill = 0;
    } else {
      c += L / ss;
      s.buffill = uint32_t(fill - L);
      std::memmove(buf, buf + L, size_t(fill - L));
    }
  }
  s.scansec = nextblock(s, b);
  ntfssearch_onnextblock(s);
  s.runcounter++;
  closing();
}

int32_t ntfsscan_threadfunc(ntfs_searchthread& w) {
  ntfs_scan_info* s = w.state;
  if (!s || !s->dev) return 0;
  // Ending the state here keeps it from staying marked as running with no thread behind it.
  if (!DeviceLockToThread(s->dev)) {
    ended(*s);
    return 0;
  }
  w.alive = true;
  if (w.hassaved) {
    devinit_moveiosets(w.saved, s->dev->params.init.iosets);
    w.hassaved = false;
  }
  try {
    while (running(*s)) ntfs_scanLoop(s);
  } catch (...) {
    // The worker abort of the device layer, or any other: the finally actions below.
  }
  // Still running after the loop means an exception left it, so the search is ended. Otherwise the
  // device's I/O settings are kept for the next thread, which puts them back before its first
  // step.
  if (running(*s)) {
    ended(*s);
  } else {
    devinit_moveiosets(s->dev->params.init.iosets, w.saved);
    w.hassaved = true;
  }
  w.alive = false;
  DeviceUnlockFromThread(s->dev);
  return 1;
}

}  // namespace vorn
