// Restoring the first cluster of deleted FAT32 entries.
#include "fat/fatrestore.h"

#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "fat/fatdir.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

constexpr int64_t kLowWordStep = 0x10000;
constexpr int64_t kTopBits = 0x10000000;

bool zeros(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

class restorer {
 public:
  restorer(_tfat_volume& v, uint32_t flags)
      : v_(v), flags_(flags), load_(flags != kRestoreDirectFatReads) {}

  // The cluster's FAT entry is free.
  bool isfree(int64_t c) {
    int64_t next = c;
    return v_.__fat_nextclusters(next, 1, load_, kChainFree) > 0;
  }
  // count clusters from c are free.
  bool runfree(int64_t c, int64_t count) {
    int64_t next = c;
    return v_.__fat_nextclusters(next, count, load_, kChainFree) >= count;
  }
  // Reads n bytes at offset within cluster c into buf (cleared first, so that a failed read
  // leaves zeros, never an earlier candidate's bytes); false when c has no device position.
  bool read(int64_t c, int64_t offset, uint8_t* buf, uint32_t n) {
    std::memset(buf, 0, n);
    const int64_t at = v_.fat_clusteroffset(c);
    if (at < 0 || !v_.dev) return false;
    const __int128 pos = __int128(v_.volstart) + at + offset;
    if (pos < 0 || pos > INT64_MAX - n) return false;
    (void)_readdevi(v_.dev, buf, n, int64_t(pos), nullptr, flags_, 0);
    return true;
  }
  // The cluster starts with "." naming itself and ".." naming dir (-1: not compared; the root
  // may be named 0, as formatters write it).
  bool dotpair(int64_t c, int64_t dir) {
    uint8_t b[2 * kDirEntrySize];
    if (!read(c, 0, b, sizeof b)) return false;
    std::span<const uint8_t> s(b);
    const int64_t up = fat_getentrycluster(s.subspan(kDirEntrySize));
    return bytes::eq(s, 0, ".          ") && bytes::eq(s, kDirEntrySize, "..         ") &&
           int64_t(fat_getentrycluster(s)) == c &&
           (dir == -1 || up == dir || (up == 0 && dir == v_.rootcluster));
  }

  _tfat_volume& v_;
  uint32_t flags_;
  bool load_;
};

// At most one cluster from 2 to last has the low word of d (below 65,536): no other high word
// is possible.
bool onehighword(int64_t d, int64_t last) {
  const int64_t first = d >= 2 ? d : d + kLowWordStep;
  return first + kLowWordStep > last;
}

int64_t finalcheck(const _tfat_volume& v, std::span<const uint8_t> e, int64_t d) {
  if (!e.empty() && d == 0) {
    const bool dir = e[kDeAttr] & kAttrDirectory;
    const bool dotdot = dir && bytes::eq(e, 0, "..         ");
    const bool emptyfile = !dir && bytes::le32(e, kDeSize) == 0;
    return dotdot || emptyfile ? 0 : -1;
  }
  if (d == 1 || d >= kTopBits || d > v.highest || d < 0) return -1;
  return d;
}

}  // namespace

int64_t fat_restorecluster(_tfat_volume& v, std::span<const uint8_t> e, int64_t dircluster,
                           bool checkfree, int64_t hint, uint32_t readflags, bool* guessed) {
  if (guessed) *guessed = false;
  if (!e.empty() && e.size() < kDirEntrySize) return -1;
  int64_t d = e.empty() ? hint : int64_t(fat_getentrycluster(e));
  if (v.params.fattype != kFat32) return d;
  if (!e.empty() && e[0] != kDeDeleted) return finalcheck(v, e, d);
  const bool isdir = e.empty() || (e[kDeAttr] & kAttrDirectory);
  const uint32_t size = e.empty() ? 0 : bytes::le32(e, kDeSize);
  restorer r(v, readflags);
  const int64_t last = v.highest;
  if ((e.empty() || size != 0 || isdir) && d >= 0 && d < kLowWordStep) {
    if (hint > 0 && d < (hint & 0xFFFF0000)) d = (hint & 0xFFFF0000) | (d & 0xFFFF);
    const bool plain = onehighword(d, last);
    if (!e.empty() && checkfree) {
      d = _fat_search_free_cluster_by_loword(&v, uint16_t(d), size, r.load_);
      if (d < 0) return -1;
    }
    if (isdir) {
      for (int64_t c = d; c <= last; c += kLowWordStep) {
        if (c < 2 || (checkfree && !r.isfree(c)) || c == v.rootcluster) continue;
        if (r.dotpair(c, dircluster)) return c;
      }
      return -1;
    }
    const int64_t from = d;
    if (plain) return finalcheck(v, e, from);
    // Several high words are possible: the choice needs evidence (a signature found there, the
    // only tail that fits, the only free candidate holding data); without it the choice is a
    // guess, and the file reads as damaged.
    auto guess = [&](int64_t c) {
      if (guessed) *guessed = true;
      return c;
    };
    // A file whose type the raw search found by signature at a candidate.
    volscan& scan = vscan();
    if (v.dev && scan.hasscancontext(v.dev)) {
      char16_t ext[4] = {u'.'};
      int32_t n = 1;
      while (n < 4 && e[kDeExt + size_t(n) - 1] != ' ') {
        ext[n] = char16_t(e[kDeExt + size_t(n) - 1]);
        n++;
      }
      const int32_t type = n > 1 ? scan.clustyps_getiext(v.dev, ext, n, false) : -1;
      if (type >= 0) {
        int64_t kept = -1;
        for (int64_t c = from; c <= last; c += kLowWordStep) {
          const int64_t at = v.fat_clusteroffset(c);
          if (at < 0 || scan.ofstyp_at(v.dev, type, v.volstart + at) < 1) continue;
          if (!checkfree || r.isfree(c)) return c;
          if (kept < 0) kept = c;
        }
        if (kept >= 0) return kept;
      }
    }
    // The tail test: the sector with the file's last byte, the file taken as contiguous, holds
    // data before the end and zeros after it.
    const int64_t cs = v.clustersize, bps = v.bps;
    const int64_t n = size / cs, rest = size % cs, s = rest % bps;
    std::vector<uint8_t> sector(static_cast<size_t>(bps), 0);
    int64_t allzero = -1, fits = -1;
    for (int64_t c = from; hint != -1 && s != 0 && c + n <= last; c += kLowWordStep) {
      if (c < 2 || (checkfree && !r.runfree(c, n + 1))) continue;
      if (!r.read(c + n, rest / bps * bps, sector.data(), uint32_t(bps))) continue;
      if (!zeros(sector.data() + s, size_t(bps - s))) continue;
      if (!zeros(sector.data(), size_t(s))) {
        // The tail fits: evidence, unless another candidate's fits as well.
        if (fits >= 0) return guess(fits);
        fits = c;
        continue;
      }
      if (allzero < 0) allzero = c;
    }
    if (fits >= 0) return fits;
    // No tail to test, or none fits: the only free candidate whose first sector holds data.
    int64_t written = -1;
    for (int64_t c = from; c <= last; c += kLowWordStep) {
      if (c < 2 || (checkfree && !r.isfree(c))) continue;
      if (!r.read(c, 0, sector.data(), uint32_t(bps)) || zeros(sector.data(), size_t(bps)))
        continue;
      if (written >= 0) {
        written = -1;
        break;
      }
      written = c;
    }
    if (written >= 0) return written;
    return guess(allzero >= 0 ? allzero : finalcheck(v, e, from));
  }
  if (!e.empty() && isdir) {
    if (v.fat_clusteroffset(d) < 0) return -1;
    return r.dotpair(d, dircluster) ? d : -1;
  }
  return finalcheck(v, e, d);
}

bool fat_restoreambiguous(const _tfat_volume& v, std::span<const uint8_t> e) {
  if (v.params.fattype != kFat32 || e.size() < kDirEntrySize || e[0] != kDeDeleted) return false;
  const int64_t d = fat_getentrycluster(e);
  return !(e[kDeAttr] & kAttrDirectory) && bytes::le32(e, kDeSize) != 0 && d < kLowWordStep &&
         !onehighword(d, v.highest);
}

int32_t fatdirfragsearch(const fat_folderslist& list, uint32_t cluster, int32_t first) {
  const int32_t count = list.count();
  if (first < 0) first = 0;
  if (first >= count) return count;
  auto it = std::lower_bound(list.items.begin() + first, list.items.end(), cluster,
                             [&](const fat_folderitem& a, uint32_t c) {
                               return (a.cluster & list.mask) < c;
                             });
  return int32_t(it - list.items.begin());
}

int64_t fat32_restoreclusterex(const fat_folderslist& list, uint32_t cluster, uint32_t parent,
                               int32_t& index, uint32_t excluded) {
  index = -1;
  int32_t at = 0;
  for (int64_t c = cluster; c < kTopBits; c += kLowWordStep) {
    at = fatdirfragsearch(list, uint32_t(c), at);
    if (at >= list.count()) break;
    const fat_folderitem& f = list.items[size_t(at)];
    const uint32_t masked = f.cluster & list.mask;
    if (!(f.cluster & kFragNoDots) && (masked & 0xFFFF) == (cluster & 0xFFFF) &&
        f.parent == parent && masked != excluded) {
      index = at;
      return masked;
    }
  }
  return cluster;
}

}  // namespace vorn
