// Cluster I/O and the run lists of files and directories built from their FAT chains.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatvol.h"

namespace vorn {
namespace {

constexpr int64_t kBrokenDirBytes = 2097152;  // a directory whose chain breaks: 2 MiB
constexpr uint32_t kOneOffReadFlags = 0x37;

// Clusters of size bytes, rounded up, at least 1.
int64_t clustersof(uint64_t size, uint32_t clustersize) {
  if (clustersize == 0) return 1;
  const uint64_t n = size / clustersize + (size % clustersize ? 1 : 0);
  return int64_t(std::clamp<uint64_t>(n, 1, uint64_t(kRunLengthMask)));
}

// The clusters already in a chain's run list, as disjoint intervals [first, end): a step into
// any of them is a loop (found in logarithmic time, so that a long chain stays linear).
class visited {
 public:
  bool contains(int64_t c) const {
    auto it = spans_.upper_bound(c);
    if (it == spans_.begin()) return false;
    --it;
    return c < it->second;
  }
  void add(int64_t first, int64_t count) {
    auto it = spans_.find(first);
    if (it != spans_.end()) it->second = std::max(it->second, first + count);
    else spans_.emplace(first, first + count);
  }

 private:
  std::map<int64_t, int64_t> spans_;
};

// Appends count clusters from cluster after what the list holds; the part past the highest
// cluster lies beyond the cluster heap, where reads report the range error. Clusters guessed for
// a chain that broke are a run without recorded data: they are still read, and every read of
// them reports it.
void appendcut(runs& r, int64_t cluster, int64_t count, logerror status = kLeOk) {
  if (count > 0) runs_append(r, status, cluster, count);
}

// The entries of one FAT copy, read from the device a block at a time.
class fatcopyreader {
 public:
  fatcopyreader(_tfat_volume& v, uint32_t copy, uint32_t flags, int32_t owner)
      : v_(v), flags_(flags), owner_(owner) {
    const __int128 start = __int128(v.volstart) + (__int128(v.reserved) + __int128(copy) * v.spf) * v.bps;
    start_ = start > INT64_MAX ? -1 : int64_t(start);
    bytes_ = int64_t(v.spf) * v.bps;
  }
  // The entry of a cluster, normalised as the FAT cache gives it; false when unreadable.
  bool entry(int64_t cluster, uint32_t& value) {
    const uint8_t type = v_.params.fattype;
    const int64_t at = type == kFat12 ? (cluster & ~int64_t(1)) * 3 / 2
                       : type == kFat16 ? cluster * 2
                                        : cluster * 4;
    const size_t index = type == kFat12 ? size_t(cluster & 1) : 0;
    const int64_t width = type == kFat12 ? 3 : type == kFat16 ? 2 : 4;
    if (start_ < 0 || cluster < 0 || at + width > bytes_) return false;
    if (at < pos_ || at + width > pos_ + int64_t(block_.size())) {
      pos_ = at / kBlock * kBlock;
      if (at + width > pos_ + kBlock) pos_ = at;
      const int64_t n = std::min<int64_t>(kBlock, bytes_ - pos_);
      block_.assign(size_t(n), 0);
      if (_readdevi(v_.dev, block_.data(), uint64_t(n), start_ + pos_, nullptr, flags_, owner_) !=
          kDevOk) {
        block_.clear();
        return false;
      }
    }
    uint8_t raw[4] = {};
    std::memcpy(raw, block_.data() + (at - pos_), size_t(width));
    value = fat_rawentry(type, std::span<const uint8_t>(raw), index);
    return true;
  }

 private:
  static constexpr int64_t kBlock = 4096;
  _tfat_volume& v_;
  uint32_t flags_;
  int32_t owner_;
  int64_t start_ = -1, bytes_ = 0, pos_ = 0;
  std::vector<uint8_t> block_;
};

}  // namespace

bool _tfat_volume::fat_copychain(int64_t first, int64_t wanted, uint32_t flags, int32_t owner,
                                 runs& out) {
  runs_clear(out);
  if (isexfat() || fatstart < 0 || first < 2 || first > highest || wanted <= 0 ||
      wanted > clustercount)
    return false;
  for (uint32_t copy = 0; copy < nfats; copy++) {
    if (int64_t(copy) * spf + reserved == fatstart) continue;  // the FAT in use
    fatcopyreader rd(*this, copy, flags, owner);
    runs_clear(out);
    visited seen;
    int64_t c = first, count = 0, runstart = first, runlen = 0;
    bool consistent = false;
    // Exactly the file's clusters, each once, then an end mark.
    while (count < wanted && c >= 2 && c <= highest && !seen.contains(c)) {
      uint32_t next = 0;
      if (!rd.entry(c, next)) break;
      seen.add(c, 1);
      count++;
      if (runlen > 0 && c == runstart + runlen) {
        runlen++;
      } else {
        if (runlen > 0 && !runs_append(out, kLeOk, runstart, runlen)) break;
        runstart = c;
        runlen = 1;
      }
      if (next >= kFatEocLow) {
        consistent = count == wanted;
        break;
      }
      if (next == kFatFree || next == kFatBad) break;
      c = next;
    }
    if (consistent && runs_append(out, kLeOk, runstart, runlen)) return true;
  }
  runs_clear(out);
  return false;
}

bool _tfat_volume::fat_copiesagree(int64_t first, int64_t last) {
  if (isexfat() || fatstart < 0 || nfats < 2 || spf == 0 || first < 2 || last < first ||
      last > highest)
    return true;
  const int64_t inuse = (fatstart - int64_t(reserved)) / int64_t(spf);
  if (inuse < 0 || inuse >= int64_t(nfats)) return true;
  fatcopyreader own(*this, uint32_t(inuse), 0, 0);
  for (uint32_t copy = 0; copy < nfats; copy++) {
    if (int64_t(copy) == inuse) continue;
    fatcopyreader rd(*this, copy, 0, 0);
    for (int64_t c = first; c <= last; c++) {
      uint32_t a = 0, b = 0;
      if (!own.entry(c, a) || !rd.entry(c, b)) break;
      if ((a == kFatFree) != (b == kFatFree)) return false;
    }
  }
  return true;
}

logerror fat_getput_clusters(tvolume* ctx, int64_t byteoffset, devio_request& req,
                             int64_t cluster) {
  auto* v = static_cast<_tfat_volume*>(ctx);
  const bool write = req.mode == kRwWrite;
  uint32_t want = req.count;
  if (cluster < 2) {
    devio_read_null(req, want);
    return kLeNoData;
  }
  __int128 pos = __int128(v->devdatastart) + __int128(cluster - 2) * v->clustersize + byteoffset;
  logerror result = kLeOk;
  uint32_t done = 0;
  if (pos < 0) {
    const uint32_t before = uint32_t(std::min<__int128>(want, -pos));
    devio_read_null(req, before);
    done = before;
    result = kLeReadError;
    if (done == want || write || (req.flags & kRwStopAtError)) {
      req.count = done;
      return result;
    }
    pos += before;
  }
  uint32_t remaining = want - done;
  if (v->totalsectors != 0) {
    const __int128 heapend = __int128(v->devdatastart) + __int128(v->clustercount) * v->clustersize;
    if (pos + remaining > heapend) {
      if (write) {
        req.count = done;
        return kLePastEnd;
      }
      if ((req.flags & kRwStopAtError) && pos < heapend) remaining = uint32_t(heapend - pos);
      else if (result == kLeOk) result = kLePastEnd;
    }
  }
  if (write) {
    // The volume never writes: the request counts as done.
    if (req.buffer) req.buffer += remaining;
    req.count = done + remaining;
    return kLeWriteNotPossible;
  }
  if (pos > INT64_MAX - int64_t(remaining)) {
    devio_read_null(req, remaining);
    req.count = done + remaining;
    return result ? result : kLeReadError;
  }
  uint32_t moved = remaining;
  if (remaining > 0 && req.buffer) {
    uint64_t got = 0;
    const bool counted = req.flags & kRwStopAtError;
    const devio_status st = _readdevi(v->dev, req.buffer, remaining, int64_t(pos),
                                      counted ? &got : nullptr, req.flags, req.owner);
    if (counted) moved = uint32_t(std::min<uint64_t>(got, remaining));
    if (st != kDevOk && result == kLeOk) result = drv_to_logerror(st, req.flags);
    req.buffer += moved;
  }
  req.count = done + moved;
  return result;
}

logerror _tfat_volume::_fat_process_runs(runs& r, int64_t first, bool load, bool chainonly,
                                         int64_t limit) {
  runs_clear(r);
  if (first < 2 || first > highest) return kLeNoData;
  visited seen;
  int64_t cur = first, total = 0;
  bool firststep = true;
  for (;;) {
    int64_t next = cur;
    const int64_t n = __fat_nextclusters(next, firststep ? limit : 0, load,
                                         chainonly ? kChainFollow : kChainAuto);
    firststep = false;
    if (n <= 0) {
      runs_append(r, kLeOk, cur, 1);
      return kLeNoData;
    }
    if (!runs_append(r, kLeOk, cur, n)) return kLeNoMemory;
    seen.add(cur, n);
    total += n;
    if (next == int64_t(kFatEoc)) return kLeOk;
    if (next == -1) {
      // The run ends with an end mark other than the usual one (mkfs.fat closes the FAT32 root
      // with 0x0FFFFFF8): still the chain's end, not a break.
      uint8_t kind;
      int64_t v = cur + n - 1;
      fat_getnextclusters_i(*this, kind, v, load, false);
      if (uint32_t(v) >= kFatEocLow && kind != kRunFree) return kLeOk;
    }
    if (next == 0) return chainonly ? kLeNoData : kLeOk;
    if (next < 2 || next > highest || total > clustercount) return kLeNoData;
    // A step back into the chain is a loop. Forward steps into it are too: a cross-linked
    // chain would otherwise go round until it had counted the whole volume.
    if (seen.contains(next)) return kLeNoData;
    cur = next;
  }
}

bool _tfat_volume::fat_process_runsEx(int64_t first, bool contiguous, int32_t owner,
                                      uint32_t flags, runs& r, bool followfat, int64_t datasize) {
  runs_clear(r);
  if (first == 0 && fixedroot()) {
    runs_append(r, kLeOk, 0, 1);
    return true;
  }
  if (first < 2) return false;
  const uint64_t size = uint64_t(std::max<int64_t>(datasize, 0));
  if (isexfat() && contiguous) {
    appendcut(r, first, clustersof(size, clustersize));
    return true;
  }
  logerror err = kLeNoData;
  if (first <= highest) {
    const int64_t limit = followfat  ? 0
                          : size == 0 ? clustersof(kBrokenDirBytes, clustersize)
                                      : clustersof(size, clustersize);
    err = _fat_process_runs(r, first, flags != kOneOffReadFlags, followfat, limit);
  }
  if (r.count == 0) runs_append(r, err ? err : kLeNoData, first, 1);
  int64_t wanted = size == 0 ? 0 : clustersof(size, clustersize);
  // A live file whose chain in the FAT in use does not give its size (it runs into a free or
  // bad cluster, loops, or ends early): another FAT copy that chains it consistently is
  // followed; otherwise the clusters guessed after the chain are marked as not recorded, so
  // that the file is shown and logged as damaged where they are read. Without a FAT in use the
  // clusters are taken as they follow, as chosen.
  logerror guessed = kLeOk;
  if (followfat && fatstart >= 0 && size > 0 && first <= highest &&
      (err != kLeOk || runs_len(r) != wanted)) {
    runs alt{};
    if (fat_copychain(first, wanted, flags, owner, alt)) {
      runs_clear(r);
      r = alt;  // the list takes the copy's records
      return true;
    }
    guessed = kLeNoData;
  }
  const int64_t have = runs_len(r);
  if (size == 0 && err != kLeOk &&
      __int128(have) * clustersize < __int128(65536) * kDirEntrySize) {
    // A directory whose chain broke: unless its last slot read is an end mark, take 2 MiB.
    uint8_t slot[kDirEntrySize] = {};
    devio_request req;
    req.buffer = slot;
    req.count = kDirEntrySize;
    req.flags = flags;
    req.owner = owner;
    const int64_t at = have * int64_t(clustersize) - int64_t(kDirEntrySize);
    if (at >= 0) {
      fat_readwrite_runs(r, req, at);
      if (slot[0] != 0) wanted = clustersof(kBrokenDirBytes, clustersize);
    }
  }
  if (wanted > have && r.count > 0) {
    const runrec& last = r.items[r.count - 1];
    const int64_t lastcluster = last.cluster + (last.length & kRunLengthMask) - 1;
    if (last.cluster >= 2) appendcut(r, lastcluster + 1, wanted - have, guessed);
  }
  return true;
}

bool _tfat_volume::fat_livechain(int64_t first, runs& r) {
  if (fatstart >= 0 && first >= 2 && _fat_process_runs(r, first, true, true, 0) == kLeOk)
    return true;
  runs_clear(r);
  return false;
}

}  // namespace vorn
