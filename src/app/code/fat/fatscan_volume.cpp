// The volume test of a FAT search candidate: from its data start backwards, the FAT32 root at
// the data start, a FAT12/16 root below it, the FAT copies (their sectors tell their index
// within the table), the type and the boot sector and its backup.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatscan.h"
#include "fat/fatscan_flags.h"
#include "fat/fatstruct.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "scan/devscan_pool.h"

namespace vorn {
namespace {

constexpr uint16_t kStrFatSearching = 1981;  // "FAT table searching... %l"
constexpr int64_t kN16 = 0xFFF0;
constexpr int64_t kBootWindow = 8192;
constexpr int64_t kRootProbeSkip = 128;
// The walk's first read of a test, in sectors; each further read of the test doubles it up to
// the read buffer (a root or a FAT copy near the data start needs few sectors, a long walk
// through a table big reads).
constexpr int64_t kWalkFirstRead = 64;
// BPB fields.
constexpr size_t kBpbBytesPerSector = 0x0B, kBpbSectorsPerCluster = 0x0D, kBpbReserved = 0x0E, kBpbFats = 0x10,
                 kBpbRootEntries = 0x11, kBpbFatSize16 = 0x16, kBpbFatSize32 = 0x24,
                 kBpbBackupBoot = 0x32;

// Sector reads of the test, each all or nothing.
struct sectors {
  device* dev;
  uint32_t bps;
  int64_t size;
  int32_t owner;
  bool read(void* buf, int64_t sector, int64_t count, uint32_t flags = 0) const {
    if (sector < 0 || count <= 0 || sector >= size || count > size - sector) return false;
    uint64_t done = 0;
    const devio_status st =
        devscan_readdev(dev, 0, buf, sector, uint64_t(count) * bps, &done, nullptr, flags, owner);
    return st == 0 && done == uint64_t(count) * bps;
  }
};

void progress(TPopStatusRec* rec, int64_t value, int64_t part, int64_t whole) {
  if (!rec) return;
  FmtArgs a;
  a.l(uint32_t(std::clamp<int64_t>(value, 0, UINT32_MAX)));
  const int32_t pct = whole > 0 ? int32_t(std::clamp<int64_t>(part * 100 / whole, 0, 100)) : 0;
  PopStatusStr(rec, TextArg::id(kStrFatSearching), &a, pct);
}

bool fatsector(bool fat32, std::span<const uint8_t> s, int64_t& index) {
  return fat32 ? fat_fasttest_fat32_sector(s, index) && index >= 0
               : fat_fasttest_fat16_sector(s, index) && index >= 0;
}

// The BPB of an accepted boot sector.
struct bpb {
  int64_t reserved = 0, fats = 0, fatsize = 0, rootentries = 0, bytes = 0, backup = 0, spc = 0;
  bool fat32 = false;
  // s + reserved + FATs × FAT size (+ the root directory's sectors on FAT12/16).
  int64_t dataof(int64_t s) const {
    int64_t d = s + reserved + fats * fatsize;
    if (!fat32) d += (rootentries * 32 + 31) / bytes;
    return d;
  }
};

bool readbpb(std::span<const uint8_t> s, uint32_t bps, bpb& out) {
  bool fat32 = false;
  if (!fattools_testfatbootsector(s, bps, fat32)) return false;
  out.fat32 = fat32;
  out.reserved = bytes::le16(s, kBpbReserved);
  out.fats = s[kBpbFats];
  out.fatsize = fat32 ? bytes::le32(s, kBpbFatSize32) : bytes::le16(s, kBpbFatSize16);
  out.rootentries = bytes::le16(s, kBpbRootEntries);
  out.bytes = bytes::le16(s, kBpbBytesPerSector);
  out.backup = fat32 ? bytes::le16(s, kBpbBackupBoot) : 0;
  out.spc = s[kBpbSectorsPerCluster];
  if (fat32) return out.fatsize && out.reserved && out.fats;
  return out.reserved && out.fats && out.fatsize && out.rootentries && out.bytes;
}

// A FAT copy under construction while the walk goes down (one per kind).
struct track {
  int64_t cur = -1, curcount = 0, best = -1, bestcount = 0, prev = -1, agree = 0;
  bool locked = false;
  // The current or else the best start when it matches t.
  bool matches(int64_t t) const {
    return (curcount > 0 && !locked && cur == t) || (bestcount > 0 && best == t);
  }
};

struct test {
  fat_scan_info& st;
  fatscan_volume& v;
  sectors io;
  TPopStatusRec* rec;
  std::vector<uint8_t> one;

  bool kindok(const bpb& b) const {
    return v.fs == 0 || (v.fs == 2 && b.fat32) || (v.fs == 1 && !b.fat32);
  }

  // Confirms the copies from a boot position p.
  void confirm(const bpb& b, int64_t p, const track& t) {
    if (!v.fat1_found && t.matches(p + b.reserved)) {
      v.fat1_found = 1;
      v.fat1 = p + b.reserved;
    }
    if (!v.fat2_found && b.fats > 1 && t.matches(p + b.reserved + b.fatsize)) {
      v.fat2_found = 1;
      if (!v.fat1_found) v.fat1 = p + b.reserved + b.fatsize;  // the start of the copy found
    }
  }

  // The boot sector below an established FAT.
  void bootsearch(bool fat32) {
    int64_t origin = v.fat1;
    bpb found;  // the boot sector's fields (its position p = v.boot)
    for (int round = 0; round < 2 && origin > 0; round++) {
      for (int64_t s = origin - 1; s > 0 && s + kBootWindow >= origin; s--) {
        progress(rec, origin - s, origin - s, kBootWindow);
        if (!io.read(one.data(), s, 1)) continue;
        bpb b;
        // A boot sector belongs to the candidate only with the candidate's cluster size: one that
        // places the same data start with another size contradicts it.
        if (!readbpb(one, io.bps, b) || b.fat32 != fat32 || b.spc != int64_t(v.spc)) continue;
        if (b.dataof(s) == v.datastart) {
          v.boot = s;
          found = b;
          break;
        }
        if (fat32 && b.backup && b.dataof(s) == v.datastart + b.backup) {
          v.bootcopy = s;
          if (b.backup <= s && io.read(one.data(), s - b.backup, 1)) {
            bpb p;
            if (readbpb(one, io.bps, p) && p.fat32 && p.spc == b.spc &&
                p.dataof(s - b.backup) == v.datastart) {
              v.boot = s - b.backup;
              found = p;
              break;
            }
          }
        }
      }
      const bool onlysecond = v.fat2_found && !v.fat1_found && v.fat1 == origin;
      if (v.boot >= 0) {
        // The boot sector says which copy this is; only when it places neither copy there does
        // an even distance to the data start make it the first.
        const int64_t first = v.boot + found.reserved, second = first + found.fatsize;
        if (onlysecond && (v.fat1 == first || (v.fat1 != second && (v.datastart - v.fat1) % 2 == 0))) {
          v.fat1_found = 1;
          v.fat2_found = 0;
        }
        return;
      }
      if (!onlysecond) return;
      origin = 2 * v.fat1 - v.datastart;  // where the first copy would begin
    }
  }
};

}  // namespace

bool TestFatCopySector(device* dev, bool fat32, std::span<const uint8_t> current,
                       int64_t datastart, TPopStatusRec* rec, int32_t owner, int64_t& other,
                       bool& elsewhere, std::span<uint8_t> onesector, int64_t maxfatsize,
                       int64_t s, int64_t a, int64_t b, int64_t c) {
  other = -1;
  elsewhere = false;
  if (!dev || c <= b || a <= 0 || onesector.size() < current.size()) return false;
  const uint32_t bps = uint32_t(current.size());
  const sectors io{dev, bps, int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX)), owner};
  std::vector<uint8_t> cur(current.begin(), current.end()), same(bps);
  // The sector of the FAT starting at u at the offset of s in the FAT starting at c equals
  // the current one.
  auto equal = [&](int64_t u) {
    return io.read(same.data(), s - c + u, 1) && std::memcmp(same.data(), cur.data(), bps) == 0;
  };
  auto inrange = [&](int64_t u) { return c - u >= a && c - u <= b; };
  for (;;) {
    int64_t j = -1;
    // 1. Below, A sectors down.
    if (s - a >= 0 && io.read(onesector.data(), s - a, 1) &&
        fatsector(fat32, onesector.first(bps), j)) {
      const int64_t u = s - a - j;
      if (fat32) {
        if (u != c - b && equal(u)) {
          other = u;
          elsewhere = true;
          return false;
        }
      } else if (u != c && j < maxfatsize && equal(u)) {
        other = u;
        if (inrange(u)) return true;
        elsewhere = true;
        return false;
      }
    }
    // 2. B sectors down.
    bool tostep3 = true;
    if (s - b >= 0 && io.read(onesector.data(), s - b, 1) &&
        fatsector(fat32, onesector.first(bps), j)) {
      const int64_t u = s - b - j;
      if (fat32 && j == s - c) {
        other = u;
        return true;
      }
      if (u == c) {
        if (fat32) {
          other = c;
          elsewhere = true;
          return false;
        }
      } else if (j < maxfatsize && equal(u)) {
        other = u;
        if (fat32) {
          elsewhere = true;
          return false;
        }
        if (inrange(u)) return true;
        elsewhere = true;
        return false;
      }
    }
    // 3. The next sector down of the candidate's own FAT.
    bool again = false;
    while (tostep3 && s > c) {
      progress(rec, s - c, datastart - s, datastart - c);
      s--;
      if (!io.read(onesector.data(), s, 1)) continue;
      if (fatsector(fat32, onesector.first(bps), j) && j == s - c) {
        std::memcpy(cur.data(), onesector.data(), bps);
        again = true;
        break;
      }
    }
    if (!again) return false;
  }
}

void fatscan_judgesectors(fat_scan_info* state, int64_t first, std::span<const uint8_t> data,
                          std::span<const uint8_t> flags) {
  if (!state || first < 0) return;
  const uint32_t bps = state->sectorsize();
  const int64_t size = state->devsectors();
  if (bps == 0 || first >= size) return;
  if (state->dev)
    state->walkmemo.sync(uint64_t(state->dev->modcounter) << 32 | state->dev->writecounter);
  using memoanswer = fatscan_walkmemo::answer;
  const int64_t n = std::min<int64_t>(int64_t(data.size() / bps), size - first);
  const bool flagged = bps == kFlagUnitSize && int64_t(flags.size()) >= n;
  for (int64_t k = 0; k < n; k += 64) {
    const uint32_t m = uint32_t(std::min<int64_t>(64, n - k));
    const uint64_t all = m == 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1;
    // The sectors whose flags leave a test to ask (without flags: every sector, every test);
    // a clear flag is the test's no.
    uint64_t zeros = all, fat32 = all, boot = all;
    if (flagged) {
      const uint8_t* f = flags.data() + k;
      zeros = fatscan_flagbits(f, m, kUnitFirstZero);
      fat32 = fatscan_flagbits(f, m, kUnitFat32);
      boot = fatscan_flagbits(f, m, kUnitFatBoot);
    }
    uint64_t no[memoanswer::kAnswers] = {};
    no[memoanswer::kNoFat32] = all & ~fat32;
    no[memoanswer::kNoBoot] = all & ~boot;
    auto sector = [&](uint64_t bits) { return data.subspan(size_t(k + __builtin_ctzll(bits)) * bps, bps); };
    for (uint64_t z = zeros; z; z &= z - 1) {
      const std::span<const uint8_t> sec = sector(z);
      if (sec[0] != 0 || std::memcmp(sec.data(), sec.data() + 1, bps - 1) != 0) continue;
      // Zeros: no FAT entry, directory entry or boot field any test accepts.
      const uint64_t bit = z & (0 - z);
      for (uint64_t& a : no) a |= bit;
      fat32 &= ~bit;
      boot &= ~bit;
    }
    for (uint64_t t = fat32; t; t &= t - 1) {
      const std::span<const uint8_t> sec = sector(t);
      int64_t i = -1;
      if (fat_fat32_sector_refused(sec) || !fat_fasttest_fat32_sector(sec, i) || i < 0)
        no[memoanswer::kNoFat32] |= t & (0 - t);
    }
    for (uint64_t t = boot; t; t &= t - 1) {
      bpb b;
      if (!readbpb(sector(t), bps, b)) no[memoanswer::kNoBoot] |= t & (0 - t);
    }
    state->walkmemo.setrun(first + k, m, no);
  }
}

void fatscan_TestFATStart(fat_scan_info* state, int32_t index, int32_t owner,
                          TPopStatusRec* progressrec) {
  if (!state || !state->scanning() || index < 0 || index >= state->count) return;
  fatscan_volume& v = state->volumes[size_t(index)];
  if (v.tested) return;
  if (state->dev)
    state->walkmemo.sync(uint64_t(state->dev->modcounter) << 32 | state->dev->writecounter);
  const uint32_t bps = state->sectorsize();
  test t{*state, v, sectors{state->dev, bps, state->devsectors(), owner},
         progressrec ? progressrec : state->test_status, {}};
  t.one.assign(bps, 0);
  const int64_t ds = v.datastart;
  const int64_t spc = v.spc;
  if (ds > 0 && spc > 0) {
    const sectors& io = t.io;
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    // 1. Limits.
    const int64_t n32 = std::min<int64_t>((int64_t(1) << 32) / spc, 0x0FFFFFF0);
    // 2. A FAT32 root at the data start.
    for (int64_t s = ds; s < io.size; s++) {
      if (!io.read(t.one.data(), s, 1)) {
        if (s - ds >= kRootProbeSkip) break;
        continue;
      }
      const bool dir = _fat_fasttest_dir_sector(t.one, uint32_t(n32), errors, endmark, dotpair, true);
      if (dir && !dotpair) {
        v.rootclus = (s - ds) / spc + 2;
        if (s == ds) v.fs = 2;
        break;
      }
      if (!dir) break;
    }
    // 3. The window.
    const int64_t e32 = bps / 4, e16 = bps / 2, r = bps / 32;
    int64_t f32 = (n32 + 1 + e32 - 1) / e32, f16 = (kN16 + 1 + e16 - 1) / e16;
    if (2 * f32 + 1 > ds) f32 = (ds - 1) / 2;
    if (2 * f16 + 1 > ds) f16 = (ds - 1) / 2;
    int64_t rmax = 65536 / r;
    if (rmax + 1 > ds) rmax = ds - 1;
    const int64_t rootlow = std::max<int64_t>(0, ds - rmax);
    const int64_t fat16low = std::max<int64_t>(0, rootlow - 2 * f16);
    const int64_t fat32low = std::max<int64_t>(0, ds - 2 * f32);
    const int64_t low = std::min(fat16low, fat32low);
    // 4. The backward walk through the read buffer.
    const int64_t bufsecs = std::max<int64_t>(1, int64_t(state->read_buffer.size() / bps));
    auto& buf = state->read_buffer;
    std::vector<uint8_t> valid;
    int64_t bufstart = -1, bufend = -1;  // sectors held, end exclusive
    int64_t readsize = std::min(bufsecs, kWalkFirstRead);
    track t32, t16;
    bool done = false;
    fatscan_walkmemo& memo = state->walkmemo;
    // Reads down from s to the next run of sectors whose answers (mask) are all known: the walk
    // passes over that run without reading it. Not kept in the device cache: the walk reads
    // each sector once.
    auto refill = [&](int64_t s, uint32_t mask) {
      progress(t.rec, s - low, ds - s, ds - low);
      bufstart = std::min(s, memo.unknownbelow(s, std::max(low, s - (readsize - 1)), mask));
      bufend = s + 1;
      readsize = std::min(bufsecs, readsize * 2);
      const int64_t n = bufend - bufstart;
      valid.assign(size_t(n), 1);
      if (!io.read(buf.data(), bufstart, n, kDioNoCachePut))
        for (int64_t k = 0; k < n; k++)
          valid[size_t(k)] = io.read(buf.data() + k * bps, bufstart + k, 1, kDioNoCachePut);
    };
    auto settle = [&](bool fat32, track& tr, int64_t s, int64_t i, std::span<const uint8_t> data) {
      const int64_t at = s - i;
      // Returns whether the FAT is established (the caller then searches the boot sector).
      if (at == v.fat1) {
        tr.agree++;
        return false;
      }
      if (at == tr.cur || at == tr.prev) {
        tr.cur = at;
        tr.curcount++;
        if (tr.locked) return false;
      } else {
        if (!tr.locked && tr.curcount >= tr.bestcount) {
          tr.best = tr.cur;
          tr.bestcount = tr.curcount;
        }
        tr.cur = at;
        tr.curcount = 1;
        tr.locked = false;
      }
      if (tr.curcount < tr.agree) return false;
      if (fat32 && !tr.locked && tr.best >= 0 && tr.best - tr.cur == ds - tr.best) {
        v.fat1_found = v.fat2_found = 1;
        v.fat1 = tr.cur;
        return true;
      }
      if (tr.curcount >= 3) {
        int64_t other = -1;
        bool elsewhere = false;
        std::vector<uint8_t> scratch(bps);
        bool both = false;
        if (fat32) {
          both = TestFatCopySector(io.dev, true, data, ds, t.rec, owner, other, elsewhere, scratch,
                                   2 * f32, s, i + 1, ds - tr.cur, tr.cur);
          if (both) v.fat1 = 2 * tr.cur - ds;
        } else {
          const int64_t b = v.rootstart >= 0 ? v.rootstart - tr.cur : ds - tr.cur - 1;
          int64_t a = ds - tr.cur - 1;
          if (a > 128) a -= 128;
          a = std::min(a, b);
          if (a <= i) a = i + 1;
          both = TestFatCopySector(io.dev, false, data, ds, t.rec, owner, other, elsewhere,
                                   scratch, 2 * f16, s, a, b, tr.cur);
          if (both) {
            v.fat1 = other;
            v.rootstart = 2 * tr.cur - other;
          }
        }
        if (both) {
          v.fat1_found = v.fat2_found = 1;
          return true;
        }
        if (elsewhere) {
          tr.locked = true;
          tr.prev = other;
          return false;
        }
        if (fat32 && v.rootclus == -1 && v.rootstart != -1) {
          tr.locked = true;
          tr.prev = tr.cur;
          return false;
        }
      } else {
        return false;
      }
      if (ds - tr.cur < tr.cur)
        v.fat2_found = 1;
      else
        v.fat1_found = 1;
      v.fat1 = tr.cur;
      tr.agree = tr.curcount;
      return true;
    };
    // The sector tests of the walk, each asked of a sector at most once over all walks.
    using memoanswer = fatscan_walkmemo::answer;
    auto remembered = [&memo](int64_t s, memoanswer a, bool yes) {
      if (!yes) memo.set(s, a);
      return yes;
    };
    auto dirsector = [&](int64_t s, std::span<const uint8_t> data) {
      return !memo.has(s, memoanswer::kNoDir) &&
             remembered(s, memoanswer::kNoDir,
                        _fat_fasttest_dir_sector(data, kN16, errors, endmark, dotpair, false) &&
                            !dotpair);
    };
    auto fat32sector = [&](int64_t s, std::span<const uint8_t> data, int64_t& i) {
      return !memo.has(s, memoanswer::kNoFat32) &&
             remembered(s, memoanswer::kNoFat32, !fat_fat32_sector_refused(data) &&
                                                     fat_fasttest_fat32_sector(data, i) && i >= 0);
    };
    auto fat16sector = [&](int64_t s, std::span<const uint8_t> data, int64_t& i) {
      return !memo.has(s, memoanswer::kNoFat16) &&
             remembered(s, memoanswer::kNoFat16, fat_fasttest_fat16_sector(data, i) && i >= 0);
    };
    auto bootsector = [&](int64_t s, std::span<const uint8_t> data, bpb& b) {
      return !memo.has(s, memoanswer::kNoBoot) &&
             remembered(s, memoanswer::kNoBoot, readbpb(data, bps, b));
    };
    for (int64_t s = ds - 1; s >= low && s >= 0 && !done; s--) {
      // Sectors that earlier walks found to hold nothing this one looks for are not read again
      // (the answers this walk asks shrink as it goes down: the mask at s covers the run).
      uint32_t mask = 1u << memoanswer::kNoBoot;
      if (s >= fat32low) mask |= 1u << memoanswer::kNoFat32;
      if (s >= fat16low) mask |= 1u << memoanswer::kNoFat16;
      if (s >= rootlow && v.boot == -1 && v.bootcopy == -1) mask |= 1u << memoanswer::kNoDir;
      if (const int64_t known = memo.knownbelow(s, std::max<int64_t>(low, 0), mask); known <= s) {
        memo.hits += uint64_t(s - known + 1);
        s = known;  // the loop goes on below the run
        continue;
      }
      if (s < bufstart || s >= bufend) refill(s, mask);
      const bool ok = valid[size_t(s - bufstart)] != 0;
      std::span<const uint8_t> data(buf.data() + (s - bufstart) * bps, bps);
      // 5. A FAT12/16 root.
      if (ok && s >= rootlow && v.boot == -1 && v.bootcopy == -1 && dirsector(s, data)) {
        int64_t lowest = s, k = s - 1;
        bool ended = false;
        for (; k > 0 && k >= rootlow; k--) {
          progress(t.rec, k - low, ds - k, ds - low);
          if (!io.read(t.one.data(), k, 1)) continue;
          const bool dir = _fat_fasttest_dir_sector(t.one, kN16, errors, endmark, dotpair, true);
          if (!dir || endmark) {
            ended = true;
            break;
          }
          if (!dotpair) lowest = k;
        }
        if (ended) v.rootstart = lowest;
        s = k + 1;  // the walk goes on at the sector that ended the root
        bufstart = bufend = -1;
        continue;
      }
      if (!ok) continue;
      int64_t i = -1;
      // 6. A FAT32 sector.
      if (s >= fat32low && fat32sector(s, data, i) && i < 2 * f32 && i <= s) {
        if (settle(true, t32, s, i, data)) {
          v.boot = v.bootcopy = -1;
          v.bootfatsize = 0;
          v.fs = 2;
          t.bootsearch(true);
          if ((v.fat1_found && v.fat2_found) || v.boot >= 0) done = true;
        }
        continue;
      }
      // 7. A FAT12/16 sector.
      if (s >= fat16low && fat16sector(s, data, i) && i < 2 * f16 && i <= s) {
        if (settle(false, t16, s, i, data)) {
          v.boot = v.bootcopy = -1;
          v.bootfatsize = 0;
          v.fs = 1;
          t.bootsearch(false);
          if (v.fat1_found && v.fat2_found) done = true;
        }
        continue;
      }
      // 8. A boot sector.
      bpb b;
      // As below an established FAT, only a boot sector of the candidate's cluster size is its.
      if (!bootsector(s, data, b) || !t.kindok(b) || b.spc != int64_t(v.spc)) continue;
      if (b.fat32) {
        int64_t p = -1;
        if (b.backup && b.backup <= s && b.dataof(s) == ds + b.backup) {
          v.bootcopy = s;
          p = s - b.backup;
        } else if (b.dataof(s) == ds) {
          v.boot = s;
          p = s;
        }
        if (p >= 0) {
          // A FAT32 boot sector that places the data start makes the candidate FAT32 even when
          // neither a FAT sector nor the root says so (a fresh format over old folders: FATs and
          // root zeroed), so that its layout is the boot sector's.
          if (v.fs == 0) v.fs = 2;
          v.bootfatsize = uint32_t(std::clamp<int64_t>(b.fatsize, 0, UINT32_MAX));
          t.confirm(b, p, t32);
        }
      } else if (b.dataof(s) == ds) {
        v.boot = s;
        v.bootfatsize = uint32_t(std::clamp<int64_t>(b.fatsize, 0, UINT32_MAX));
        t.confirm(b, s, t16);
        if (v.fs == 0 && (v.fat1_found || v.fat2_found) && v.rootclus == -1 && v.rootstart != -1)
          v.fs = 1;
      }
    }
  }
  // 10. Tested.
  v.tested = 1;
  state->tested_count++;
  if (v.found > 4) state->ready_count = std::max(state->ready_count - 1, 0);
}

}  // namespace vorn
