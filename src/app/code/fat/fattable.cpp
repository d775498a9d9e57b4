// The FAT block cache: the FAT in use cut into blocks of entries, each read on first use and
// kept only as packed runs, and the chain lookups built on it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

constexpr uint32_t kFat12PerBlock = 6144, kFatPerBlock = 8192;
constexpr uint32_t kOneOffReadFlags = 0x37;  // look-ups that leave the cache as it is

// Raw bytes of count entries.
uint32_t rawbytes(uint8_t type, uint32_t count) {
  switch (type) {
    case kFat12: return (count * 3 + 1) / 2;
    case kFat16: return count * 2;
    default: return count * 4;
  }
}

uint32_t blockentries(const _tfat_volume& v, uint32_t block) {
  const int64_t first = int64_t(block) * v.cache.perblock;
  const int64_t left = v.highest + 1 - first;
  return uint32_t(std::clamp<int64_t>(left, 0, v.cache.perblock));
}

void setupcache(_tfat_volume& v) {
  fat_cache& c = v.cache;
  if (c.blocks) return;
  c.perblock = v.params.fattype == kFat12 ? kFat12PerBlock : kFatPerBlock;
  c.rawsize = rawbytes(v.params.fattype, c.perblock);
  c.blocks = uint32_t((uint64_t(v.highest) + c.perblock) / c.perblock);
  c.state.assign(c.blocks, fat_cache::absent);
  c.packed.clear();
  c.packed.resize(c.blocks);
  c.raw.assign(c.rawsize, 0);
  c.pack.assign(fat_packbufmaxsz(v), 0);
}

// The device's byte size (-1: not known).
__int128 deviceend(const _tfat_volume& v) {
  const devgeometry& g = v.dev->geometry;
  const uint32_t ss = g.bps ? g.bps : v.dev->sectorsize ? v.dev->sectorsize : 512;
  return g.lbasize > 0 ? __int128(g.lbasize) * ss : -1;
}

// Counts FAT bytes that could not be read from device byte here on, saying so once.
void unreadablefat(_tfat_volume& v, int64_t here, uint64_t bytes) {
  if (bytes == 0) return;
  if (v.cache.firstunreadable < 0) {
    v.cache.firstunreadable = here;
    std::fprintf(stderr,
                 "vorn: the FAT sector at byte %lld of the device could not be read; the "
                 "entries of unreadable FAT sectors are taken as free\n",
                 static_cast<long long>(here));
  }
  v.cache.unreadable += bytes;
}

// Reads n bytes of the FAT in use from byte offset off. Bytes past the FAT's length, and bytes
// of sectors that cannot be read, become zeros: free entries rather than whatever the device
// layer filled them with. False when the user broke the read (the bytes are then not to keep).
bool readfat(_tfat_volume& v, uint8_t* buf, uint32_t n, uint64_t off, uint32_t flags) {
  std::memset(buf, 0, n);
  const uint64_t fatbytes = uint64_t(v.spf) * v.bps;
  if (v.fatstart < 0 || !v.dev || off >= fatbytes) return true;
  n = uint32_t(std::min<uint64_t>(n, fatbytes - off));
  const __int128 at = __int128(v.volstart) + __int128(v.fatstart) * v.bps + off;
  if (at > INT64_MAX - int64_t(n) || at < INT64_MIN / 2) return true;
  const int64_t base = int64_t(at);
  const uint32_t ss = v.dev->sectorsize ? v.dev->sectorsize : 512;
  // Bytes past the device's end cannot be read: free entries, counted as unreadable at once
  // rather than asked of the device sector by sector (a hostile boot sector can place a FAT of
  // millions of sectors there).
  const __int128 devend = deviceend(v);
  if (devend >= 0 && base >= 0 && __int128(base) + n > devend) {
    const uint32_t keep = base >= devend ? 0 : uint32_t(devend - base);
    unreadablefat(v, base + keep, n - keep);
    n = keep;
  }
  uint64_t pos = 0;
  while (pos < n) {
    uint64_t done = 0, good = 0;
    const int64_t where = base + int64_t(pos);
    const devio_status st =
        _readdeviex(v.dev, buf + pos, n - pos, where, &done, &good, flags, 0);
    if (st == kDevAborted) return false;
    // A read may end early without an error (at a piece the device reads on its own): go on
    // from its good bytes. Good bytes count whole sectors, so a read that delivered everything
    // without error also holds a partial last sector.
    good = std::min<uint64_t>(good, n - pos);
    if (good > 0) {
      pos += good;
      continue;
    }
    if (st == kDevOk && done >= n - pos) break;
    // Nothing good at pos: its sector could not be read, and its entries read as free.
    const int64_t here = where;
    uint64_t skip = here < 0 ? uint64_t(-here) : ss - uint64_t(here) % ss;
    skip = std::min<uint64_t>(skip, n - pos);
    std::memset(buf + pos, 0, skip);
    unreadablefat(v, here, skip);
    pos += skip;
  }
  return true;
}

// Reads and packs a block into pack: the packed size (0: all free); complete: not broken.
uint32_t loadpacked(_tfat_volume& v, uint32_t block, std::span<uint8_t> raw,
                    std::span<uint8_t> pack, uint32_t flags, bool& complete) {
  const uint32_t count = blockentries(v, block);
  const uint32_t n = rawbytes(v.params.fattype, count);
  const uint64_t off = uint64_t(block) * v.cache.rawsize;
  // A block wholly past the FAT's sectors (or with no FAT in use) holds only free entries: no
  // read and no packing, which a boot sector naming billions of clusters over a tiny FAT would
  // otherwise cost block after block.
  complete = true;
  const uint64_t fatbytes = uint64_t(v.spf) * v.bps;
  if (v.fatstart < 0 || !v.dev || off >= fatbytes) return 0;
  // So is a block wholly past the device's end, whose bytes cannot be read.
  const __int128 at = __int128(v.volstart) + __int128(v.fatstart) * v.bps + off;
  const __int128 devend = deviceend(v);
  if (devend >= 0 && at >= devend && at <= INT64_MAX) {
    unreadablefat(v, int64_t(at), std::min<uint64_t>(n, fatbytes - off));
    return 0;
  }
  complete = readfat(v, raw.data(), n, off, flags);
  return FatToPackBuf(v.params.fattype, raw.first(n), pack, uint64_t(block) * v.cache.perblock,
                      count);
}

// The stored value of a packed run.
uint32_t runvalue(uint8_t kind, const uint8_t* p) {
  switch (kind) {
    case kRunFree: return kFatFree;
    case kRunEnd: return kFatEoc;
    case kRunBad: return kFatBad;
    default: return uint32_t(p[1]) | uint32_t(p[2]) << 8 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 24;
  }
}

}  // namespace

uint32_t fat_rawentry(uint8_t type, std::span<const uint8_t> raw, size_t i) {
  uint32_t v;
  switch (type) {
    case kFat12: {
      const uint32_t w = bytes::le16(raw, i * 3 / 2);
      v = (i & 1) ? w >> 4 : w & 0xFFF;
      if (v >= 0xFF0) v |= 0xFFFFF000;
      return v;
    }
    case kFat16:
      v = bytes::le16(raw, i * 2);
      if (v >= kFat16Reserved) v |= 0xFFFF0000;
      return v;
    case kFat32:
      v = bytes::le32(raw, i * 4) & kFat32Mask;
      if (v >= kFat32Reserved) v |= 0xF0000000;
      return v;
    default:
      return bytes::le32(raw, i * 4);
  }
}

void fatbuf_nextrun(uint8_t type, std::span<const uint8_t> raw, uint32_t count, uint32_t& pos,
                    uint32_t& value, uint32_t& length, uint8_t& kind, uint64_t firstcluster) {
  length = 0;
  value = 0;
  kind = kRunFree;
  if (pos >= count) return;
  const uint32_t v0 = fat_rawentry(type, raw, pos);
  if (v0 == kFatFree || v0 == kFatBad) {
    kind = v0 == kFatFree ? kRunFree : kRunBad;
    value = v0;
    while (pos < count && fat_rawentry(type, raw, pos) == v0) {
      pos++;
      length++;
    }
    return;
  }
  // A chain run: each entry points to the cluster after its own; the first that does not (or
  // whose successor is free or bad) closes it with its value.
  for (;;) {
    const uint32_t v = fat_rawentry(type, raw, pos);
    const uint64_t next = firstcluster + pos + 1;
    pos++;
    length++;
    if (v == next && pos < count) {
      const uint32_t w = fat_rawentry(type, raw, pos);
      if (w != kFatFree && w != kFatBad) continue;
    }
    value = v;
    kind = v == kFatEoc ? kRunEnd : kRunNext;
    return;
  }
}

uint32_t FatToPackBuf(uint8_t type, std::span<const uint8_t> raw, std::span<uint8_t> pack,
                      uint64_t firstcluster, uint32_t count) {
  uint32_t pos = 0, out = 0, runs = 0;
  bool allfree = true;
  while (pos < count) {
    uint32_t value, length;
    uint8_t kind;
    fatbuf_nextrun(type, raw, count, pos, value, length, kind, firstcluster);
    if (length == 0) break;
    runs++;
    if (kind != kRunFree) allfree = false;
    const uint8_t code = length == 1 ? 0 : length == 2 ? 1 : length <= 256 ? 2 : 3;
    if (out + 7 > pack.size()) return 0;  // cannot happen: the buffer holds the worst case
    pack[out++] = uint8_t(kind | code << 2);
    if (kind == kRunNext) {
      bytes::putle32(pack, out, value);
      out += 4;
    }
    if (code == 2) {
      pack[out++] = uint8_t(length - 1);
    } else if (code == 3) {
      bytes::putle16(pack, out, uint16_t(length - 1));
      out += 2;
    }
  }
  return allfree && runs <= 1 ? 0 : out;
}

uint32_t fat_packbufmaxsz(const _tfat_volume& v) {
  const uint32_t per = v.cache.perblock ? v.cache.perblock
                       : v.params.fattype == kFat12 ? kFat12PerBlock
                                                    : kFatPerBlock;
  return per * 5;
}

bool fat_load_fatblock(_tfat_volume& v, uint32_t block) {
  setupcache(v);
  fat_cache& c = v.cache;
  if (block >= c.blocks) return false;
  const uint8_t st = c.state[block];
  if (st == fat_cache::noload) return false;
  if (st != fat_cache::absent) return true;
  bool complete = true;
  const uint32_t size = loadpacked(v, block, c.raw, c.pack, 0, complete);
  if (!complete) return true;  // a break: answered free this time, read again next time
  if (size == 0) {
    c.state[block] = fat_cache::allfree;
    return true;
  }
  auto copy = std::make_unique_for_overwrite<uint8_t[]>(size);
  std::memcpy(copy.get(), c.pack.data(), size);
  c.packed[block] = std::move(copy);
  c.state[block] = fat_cache::loaded;
  c.packedbytes += size;
  return true;
}

void fat_dispose_fatblocks(_tfat_volume& v) {
  fat_cache& c = v.cache;
  c.state.clear();
  c.state.shrink_to_fit();
  c.packed.clear();
  c.packed.shrink_to_fit();
  c.raw.clear();
  c.raw.shrink_to_fit();
  c.pack.clear();
  c.pack.shrink_to_fit();
  c.blocks = 0;
  c.packedbytes = 0;
  c.lastblock = UINT32_MAX;
}

uint32_t fat_getnextclusters_i(_tfat_volume& v, uint8_t& kind, int64_t& cluster, bool load,
                               bool passalloc) {
  setupcache(v);
  fat_cache& c = v.cache;
  kind = kRunFree;
  if (cluster < 0 || cluster > v.highest) {
    cluster = 0;
    return 1;
  }
  const uint32_t block = uint32_t(uint64_t(cluster) / c.perblock);
  const uint32_t off = uint32_t(uint64_t(cluster) % c.perblock);
  const uint32_t count = blockentries(v, block);
  cluster = 0;
  const uint8_t* p = nullptr;
  std::vector<uint8_t> temp;
  if (load) fat_load_fatblock(v, block);
  if (c.state[block] == fat_cache::loaded) {
    p = c.packed[block].get();
  } else if (!load && c.state[block] == fat_cache::absent) {
    // A one-off look-up: read and pack the block aside, leaving the cache as it was.
    std::vector<uint8_t> raw(c.rawsize);
    temp.resize(c.pack.size());
    bool complete;
    if (loadpacked(v, block, raw, temp, kOneOffReadFlags, complete) != 0) p = temp.data();
  }
  if (!p) return count > off ? count - off : 1;
  const uint8_t* base = p;
  uint32_t end = 0;
  const bool cached = p != temp.data();
  if (cached && c.lastblock == block && c.lastentry <= off) {
    p = base + c.lastbyte;
    end = c.lastentry;
  }
  bool found = false;
  for (;;) {
    const uint8_t h = p[0];
    const uint8_t k = h & 3, code = (h >> 2) & 3;
    const uint8_t* q = p + 1 + (k == kRunNext ? 4 : 0);
    const uint32_t length = code == 0   ? 1
                            : code == 1 ? 2
                            : code == 2 ? uint32_t(q[0]) + 1
                                        : (uint32_t(q[0]) | uint32_t(q[1]) << 8) + 1;
    const uint8_t* next = q + (code == 2 ? 1 : code == 3 ? 2 : 0);
    const uint32_t begin = end;
    end += length;
    const bool last = end >= count;
    if (end > off && !found) {
      found = true;
      if (cached) {
        c.lastblock = block;
        c.lastentry = begin;
        c.lastbyte = uint32_t(p - base);
      }
    }
    if (found && (!passalloc || k == kRunFree || last)) {
      kind = k;
      cluster = runvalue(k, p);
      return end - off;
    }
    if (last) {  // cannot happen: the runs cover the block
      kind = kRunFree;
      return 1;
    }
    p = next;
  }
}

int64_t _tfat_volume::__fat_getnextclusters(int64_t& cluster, int64_t max, bool load,
                                            uint32_t mode) {
  const int64_t start = cluster;
  if (fatstart < 0) {
    if (mode == kChainAuto) mode = kChainFree;
    if (mode == kChainFree) {
      cluster = 0;
      return max;
    }
    cluster = -1;
    return 0;
  }
  if (mode == kChainAuto) {
    uint8_t kind;
    int64_t v = start;
    fat_getnextclusters_i(*this, kind, v, load, false);
    mode = kind == kRunFree ? kChainFree : kind == kRunBad ? kChainBad : kChainFollow;
  }
  const bool pass = mode == kChainAllocated || mode == kChainAllocatedNoBad;
  int64_t pos = start;
  int64_t follow = 0;
  for (;;) {
    if (pos > highest || pos - start >= max) break;
    uint8_t kind;
    int64_t v = pos;
    const uint32_t n = fat_getnextclusters_i(*this, kind, v, load, pass);
    if (mode == kChainFollow) {
      if (kind == kRunFree || kind == kRunBad) {
        follow = v;
        break;
      }
      pos += n;
      if (pos - start < max && v == pos && pos <= highest) continue;
      // What follows the run: the end mark as stored, -1 for anything that is no cluster.
      follow = v == kFatEoc                                         ? int64_t(kFatEoc)
               : v < 2 || v > highest || uint32_t(v) >= kFatBad ? -1
                                                                  : v;
      break;
    }
    if (mode == kChainFree || mode == kChainBad) {
      if (uint32_t(v) != (mode == kChainFree ? kFatFree : kFatBad)) break;
      pos += n;
      continue;
    }
    // Allocated blocks: whole block remainders without a free entry.
    follow = v;
    if (v == kFatFree || (mode == kChainAllocatedNoBad && uint32_t(v) == kFatBad)) break;
    pos += n;
  }
  if (mode == kChainFree || mode == kChainBad) follow = mode == kChainFree ? 0 : int64_t(kFatBad);
  if (pos - start > max) pos = start + max;
  cluster = follow;
  return pos - start;
}

int64_t _tfat_volume::__fat_nextclusters(int64_t& cluster, int64_t max, bool load,
                                         uint32_t mode) {
  if (cluster < 0 || cluster > highest) {
    cluster = -1;
    return 0;
  }
  const int64_t left = highest + 1 - cluster;
  if (max <= 0 || max > left) max = left;
  return __fat_getnextclusters(cluster, max, load, mode);
}

void _tfat_volume::fattables_clearcached() {
  fat_dispose_fatblocks(*this);
  cache.stamp = dev ? dev->cachechange : 0;
}

void _tfat_volume::fattables_onusagechanged() {
  if (params.fatchoice < nfats) fatstart = int64_t(params.fatchoice) * spf + reserved;
  else fatstart = -1;
  fattables_clearcached();
}

}  // namespace vorn
