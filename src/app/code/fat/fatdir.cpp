// The directory walk of FAT and exFAT volumes.
//
// A step looks at the entry at the record's position and decides what it delivers; find next
// first folds the entry delivered last into the record (long-name pieces, exFAT set members),
// then advances by one entry. The directory is read in buffers through its run list; a sector
// that cannot be read is zero-filled and counts as failing the directory test, and the sectors
// after it in the same buffer are still read.
#include "fat/fatdir.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/devio.h"
#include "fat/fatobjects.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

constexpr uint32_t kDefaultBuffer = 4096;
constexpr uint32_t kMaxBuffer = 4u << 20;
constexpr uint8_t kLfnDeletedBit = 0x20;
constexpr uint8_t kExFatBitmap2 = 0x01;  // bit 0 of byte 1 of a bitmap entry: the second one

bool dotentry(std::span<const uint8_t> e, bool dotdot) {
  return bytes::eq(e, 0, dotdot ? "..         " : ".          ") &&
         (e[kDeAttr] & kAttrDirectory) && !(e[kDeAttr] & kAttrVolumeLabel);
}

// The directory is the FAT12/16 fixed root area.
bool fixedarea(const fat_findrec& f) {
  return f.volume->fixedroot() && f.dirruns->count > 0 && f.dirruns->items[0].cluster == 0;
}

uint32_t sectorsize(const fat_findrec& f) { return f.volume->bps; }

bool inbuffer(const fat_findrec& f, int64_t at) {
  return at >= f.bufstart && at < f.bufstart + int64_t(f.buffer.size());
}

std::span<const uint8_t> sectorof(const fat_findrec& f, int64_t at) {
  return std::span<const uint8_t>(f.buffer).subspan(size_t(at - f.bufstart), sectorsize(f));
}

bool unreadablesector(const fat_findrec& f, int64_t at) {
  return f.unreadable[size_t((at - f.bufstart) / sectorsize(f))] != 0;
}

// Reads count bytes at directory offset at into the buffer; the transfer's result, done the
// bytes it counted (a failing piece included).
logerror readstretch(fat_findrec& f, int64_t at, uint32_t count, uint32_t& done) {
  devio_request req;
  req.buffer = f.buffer.data() + (at - f.bufstart);
  req.count = count;
  req.flags = f.ioflags | kRwStopAtError;
  const logerror r = f.volume->fat_readwrite_runs(*f.dirruns, req, at);
  done = std::min(req.count, count);
  return r;
}

// Reads the buffer that starts at directory offset at (a sector boundary). Sectors that cannot
// be read are zero-filled and marked: a stretch that reports an error is read again sector by
// sector, so that the good sectors around a bad one are kept. False (32774, or the user's
// break) when nothing was read.
bool readbuffer(fat_findrec& f, int64_t at, logerror& error) {
  const uint32_t bps = sectorsize(f);
  const uint32_t n = uint32_t(std::min<int64_t>(f.buffer.size(), f.dirsize - at));
  std::fill(f.buffer.begin(), f.buffer.end(), 0);
  std::fill(f.unreadable.begin(), f.unreadable.end(), 0);
  f.bufstart = at;
  uint32_t got = 0;
  bool any = false;
  while (got < n) {
    uint32_t done = 0;
    const logerror r = readstretch(f, at + got, n - got, done);
    if (r == kLeAborted) {
      error = r;
      return false;
    }
    if (r == kLeOk && done == n - got) {
      any = true;
      break;
    }
    const uint32_t end = done > 0 ? got + done : std::min(n, got + bps);
    for (uint32_t s = got; s < end; s += bps) {
      const uint32_t len = std::min(bps, end - s);
      uint32_t one = 0;
      const logerror r1 = readstretch(f, at + s, len, one);
      if (r1 == kLeAborted) {
        error = r1;
        return false;
      }
      if (r1 == kLeOk && one == len) {
        any = true;
      } else {
        std::memset(f.buffer.data() + s, 0, len);
        f.unreadable[s / bps] = 1;
      }
    }
    got = end;
  }
  if (!any) {
    error = kLeDamaged;
    return false;
  }
  return true;
}

// Whether the sector at a directory offset passes the lenient directory test.
bool sectorpasses(const fat_findrec& f, int64_t at, bool& dotpair) {
  uint32_t errors = 0;
  bool endmark = false;
  dotpair = false;
  if (unreadablesector(f, at)) return false;
  return _fat_fasttest_dir_sector(sectorof(f, at), uint32_t(std::min<int64_t>(
                                                       f.volume->highest, UINT32_MAX)),
                                  errors, endmark, dotpair, true);
}

// The walk's decision at a FAT sector boundary: true to go on (perhaps further on in the
// cluster), false when the directory ends here.
bool fatsector(fat_findrec& f, logerror& error) {
  const uint32_t bps = sectorsize(f);
  const int64_t cs = f.volume->clustersize;
  bool dotpair = false;
  const bool pass = sectorpasses(f, f.position, dotpair);
  const bool endfirst = sectorof(f, f.position)[0] == 0;
  if (pass && !dotpair && (!endfirst || (f.skipbad && !f.firstonly))) {
    f.sectorpassed = 1;
    return true;
  }
  f.sectorpassed = 0;
  if (fixedarea(f) || f.position % cs != 0) return true;
  if (!f.skipbad) return false;
  if (f.firstonly && f.position >= cs) return false;
  // Another directory starts here: its own "." and "..".
  auto s = sectorof(f, f.position);
  if (dotentry(s.first(kDirEntrySize), false) && dotentry(s.subspan(kDirEntrySize, kDirEntrySize), true) &&
      int64_t(fat_getentrycluster(s)) == runs_getclus(*f.dirruns, f.position / cs))
    return false;
  const int64_t end = std::min(f.position + cs, f.dirsize);
  for (int64_t at = f.position + bps; at < end; at += bps) {
    if (!inbuffer(f, at) && !readbuffer(f, at, error)) return false;
    if (sectorpasses(f, at, dotpair) && !dotpair) {
      f.position = at;
      f.sectorpassed = 1;
      return true;
    }
  }
  return false;
}

// Delivers the pending exFAT set.
bool deliverset(fat_findrec& f) {
  f.present = 1;
  f.grade = 1;
  f.entrypos = f.xsetstart;
  f.xinset = 0;
  return true;
}

bool finishset(fat_findrec& f, logerror code) {
  f.xfinished = 1;
  f.xcode = code;
  return deliverset(f);
}

void appendname(fat_findrec& f, const char16_t* text, int32_t n) {
  n = std::min<int32_t>(n, int32_t(kMaxLongName) - f.lfnlen);
  if (n <= 0) return;
  std::copy(text, text + n, f.lfn + f.lfnlen);
  f.lfnlen += n;
  f.lfn[f.lfnlen] = 0;
}

// A FAT long-name entry: its 13 characters go in front of the name gathered so far.
void foldlongname(fat_findrec& f, std::span<const uint8_t> e) {
  const uint8_t seq = e[kLfnSequence];
  if ((seq & kLfnLast) && !(seq & kLfnDeletedBit)) {
    f.lfnlen = 0;
  } else if (f.lfnlen >= 243) {
    f.lfnlen -= f.lfnlen % int32_t(kLfnChars);
    if (f.lfnlen > 242) f.lfnlen -= int32_t(kLfnChars);
  }
  char16_t piece[kLfnChars];
  uint32_t k = 0;
  for (; k < kLfnChars; k++) {
    piece[k] = char16_t(bytes::le16(e, kLfnCharOffsets[k]));
    if (piece[k] == 0) break;
  }
  if (k < kLfnChars) {
    std::copy(piece, piece + k, f.lfn);
    f.lfnlen = int32_t(k);
  } else {
    std::memmove(f.lfn + kLfnChars, f.lfn, size_t(f.lfnlen) * sizeof(char16_t));
    std::copy(piece, piece + kLfnChars, f.lfn);
    f.lfnlen += int32_t(kLfnChars);
  }
  f.lfn[f.lfnlen] = 0;
}

// The short-entry part of an exFAT set from its primary.
void exfatprimary(fat_findrec& f, std::span<const uint8_t> e) {
  f.deleted = !(e[0] & kXeInUse);
  exfat_fileprimary(e, f.entry);
}

// Cluster and sizes from a stream extension, or from a bitmap or up-case entry.
void exfatsecondary(fat_findrec& f, std::span<const uint8_t> e, bool system) {
  std::copy(e.begin(), e.end(), f.xsecondary);
  exfat_secondary(e, system, f.entry);
}

void exfatsystem(fat_findrec& f, std::span<const uint8_t> e) {
  const bool bitmap = e[0] == kXeBitmap;
  f.xinset = 1;
  f.xsetstart = f.position;
  std::copy(e.begin(), e.end(), f.xprimary);
  f.entry = fat_entryrec();
  std::memset(f.entry.b, ' ', 11);
  f.entry.b[kErExFat] = 1;
  f.deleted = 0;
  f.sysentry = 1;
  exfatsecondary(f, e, true);
  f.lfnlen = 0;
  const char16_t* name = bitmap ? u"$Bitmap" : u"$Upcase";
  appendname(f, name, 7);
  if (bitmap && (e[1] & kExFatBitmap2)) appendname(f, u"2", 1);
  // The root directory tells the volume where its bitmap and up-case table lie.
  _tfat_volume* v = f.volume;
  const uint32_t cluster = bytes::le32(e, kXeFirstCluster);
  if (cluster >= 2 && f.dirruns->count > 0 && f.dirruns->items[0].cluster == v->rootcluster) {
    uint32_t& known = bitmap ? v->bitmapcluster : v->upcasecluster;
    if (known == 0) known = cluster;
  }
}

void foldexfat(fat_findrec& f, std::span<const uint8_t> e) {
  const uint8_t t = e[0];
  const uint8_t kind = t | kXeInUse;
  if (kind == kXeFile) {
    f.xinset = 1;
    f.xsetstart = f.position;
    std::copy(e.begin(), e.end(), f.xprimary);
    std::fill(std::begin(f.xsecondary), std::end(f.xsecondary), 0);
    exfatprimary(f, e);
    f.sysentry = 0;
    f.lfnlen = 0;
    f.lfn[0] = 0;
  } else if (t == kXeBitmap || t == kXeUpcase) {
    exfatsystem(f, e);
  } else if (kind == kXeStream && f.xinset) {
    exfatsecondary(f, e, false);
  } else if (kind == kXeName && f.xinset) {
    char16_t text[kXeNameChars];
    int32_t n = 0;
    for (; n < int32_t(kXeNameChars); n++) {
      text[n] = char16_t(bytes::le16(e, 2 + 2 * size_t(n)));
      if (text[n] == 0) break;
    }
    appendname(f, text, n);
  }
}

void fold(fat_findrec& f) {
  auto e = f.current();
  if (f.volume->isexfat()) {
    foldexfat(f, e);
  } else if (e[kDeAttr] == kAttrLongName && e[0] != 0) {
    foldlongname(f, e);
  } else {
    f.lfnlen = 0;
    f.lfn[0] = 0;
  }
}

}  // namespace

std::span<const uint8_t> fat_findrec::current() const {
  return std::span<const uint8_t>(buffer).subspan(size_t(position - bufstart), kDirEntrySize);
}

bool fat_sysfind_onnextdirentry(fat_findrec& f, logerror& error) {
  error = kLeOk;
  f.present = 0;
  if (f.xfinished) {
    error = f.xcode;
    return false;
  }
  if (!f.volume || f.buffer.empty() || !f.dirruns) return false;
  _tfat_volume* v = f.volume;
  const bool exfat = v->isexfat();
  if (f.position % sectorsize(f) == 0) {
    if (f.position >= f.dirsize) {
      if (exfat && f.xinset) return finishset(f, kLeOk);
      return false;
    }
    if (!inbuffer(f, f.position)) {
      logerror e = kLeOk;
      if (!readbuffer(f, f.position, e)) {
        if (exfat && f.xinset) return finishset(f, e);
        error = e;
        return false;
      }
    }
    if (!exfat && !fatsector(f, error)) return false;
  }
  auto e = f.current();
  if (e[0] == 0) {
    const bool passover =
        f.skipbad && (!f.firstonly || fixedarea(f) || f.position < int64_t(v->clustersize));
    if (!passover) {
      if (exfat && f.xinset) return finishset(f, kLeOk);
      return false;
    }
  }
  if (exfat) {
    if (!f.xinset) return true;
    const uint8_t kind = e[0] | kXeInUse;
    if ((kind == kXeStream || kind == kXeName) && (e[0] & kXeInUse) == (f.xprimary[0] & kXeInUse) &&
        f.position - f.xsetstart < int64_t(kXeMaxSetBytes))
      return true;
    return deliverset(f);
  }
  uint8_t first = 0;
  const uint16_t checksum = FATLFNEntryChecksum(e, first);
  const bool longname = e[kDeAttr] == kAttrLongName;
  f.present = e[0] != 0 && !longname;
  f.grade = f.present ? testentry(e, f.clusterlimit, f.lfnchecksum, f.lfnfirst) -
                            (f.sectorpassed ? 0 : 2)
                      : 0;
  f.lfnchecksum = checksum;
  f.lfnfirst = first;
  f.entry = fat_entryrec();
  std::copy(e.begin(), e.end(), f.entry.b);
  f.entrypos = f.position;
  f.deleted = f.present && e[0] == kDeDeleted;
  f.sysentry = 0;
  const bool file = f.present && !(e[kDeAttr] & (kAttrDirectory | kAttrVolumeLabel));
  const uint32_t size = file ? bytes::le32(e, kDeSize) : 0;
  f.entry.setsizes(size, size);
  return true;
}

bool _fat_dir_find_first_entry(_tfat_volume* v, int64_t parent, const runs& dirruns,
                               uint32_t ioflags, logerror& error, uint32_t clusterlimit,
                               bool firstonly, bool skipbad, uint32_t bufsize, fat_findrec& f) {
  fat_dir_complete_search_entries(f);
  error = kLeOk;
  // Sectors that cannot hold whole entries hold no directory this walk can read.
  if (!v || v->bps < 2 * kDirEntrySize || v->bps % kDirEntrySize) {
    error = kLeNoData;
    return false;
  }
  f.volume = v;
  f.dirruns = &dirruns;
  const uint32_t bps = v->bps;
  const bool exfat = v->isexfat();
  const __int128 size = fixedarea(f) ? __int128(v->rootareasize())
                                     : __int128(runs_len(dirruns)) * v->clustersize;
  const int64_t cap = exfat ? kExFatDirWalkMax : kFatDirWalkMax;
  f.dirsize = int64_t(std::clamp<__int128>(size, 0, cap)) / bps * bps;
  if (f.dirsize <= 0) {
    error = kLeNoData;
    fat_dir_complete_search_entries(f);
    return false;
  }
  if (bufsize == 0) bufsize = std::max(bps, kDefaultBuffer);
  bufsize = std::min(bufsize, kMaxBuffer);
  bufsize = (bufsize + bps - 1) / bps * bps;
  bufsize = uint32_t(std::min<int64_t>(bufsize, f.dirsize));
  try {
    f.buffer.assign(bufsize, 0);
    f.unreadable.assign(bufsize / bps, 0);
  } catch (const std::bad_alloc&) {
    error = kLeNoMemory;
    fat_dir_complete_search_entries(f);
    return false;
  }
  f.bufsize = bufsize;
  f.clusterlimit = clusterlimit;
  f.ioflags = ioflags;
  f.skipbad = skipbad;
  f.firstonly = firstonly;
  f.lfnchecksum = 1;
  f.lfnfirst = 0;
  f.sectorpassed = 1;
  f.entry.b[0] = '_';
  f.position = 0;
  if (!readbuffer(f, 0, error)) {
    fat_dir_complete_search_entries(f);
    return false;
  }
  if (!exfat) {
    std::span<const uint8_t> b(f.buffer);
    bool ok;
    bool dotpair = true;
    if (parent >= 0) {
      // Its own "." and "..". A child of a FAT32 root may name the root 0 or by its cluster.
      const int64_t self = dirruns.count > 0 ? dirruns.items[0].cluster : -1;
      const int64_t up = fat_getentrycluster(b.subspan(kDirEntrySize, kDirEntrySize));
      ok = dotentry(b.first(kDirEntrySize), false) &&
           dotentry(b.subspan(kDirEntrySize, kDirEntrySize), true) &&
           int64_t(fat_getentrycluster(b)) == self &&
           (up == parent || (up == 0 && v->params.fattype == kFat32 && parent == v->rootcluster));
    } else {
      uint32_t errors = 0;
      bool endmark = false;
      ok = _fat_fasttest_dir_sector(b.first(size_t(std::min<int64_t>(bufsize, f.dirsize))),
                                    uint32_t(std::min<int64_t>(v->highest, UINT32_MAX)), errors,
                                    endmark, dotpair, true);
    }
    if (!ok) {
      error = kLeNoData;
      fat_dir_complete_search_entries(f);
      return false;
    }
    f.position = dotpair ? 2 * kDirEntrySize : 0;
  }
  if (!fat_sysfind_onnextdirentry(f, error)) {
    fat_dir_complete_search_entries(f);
    return false;
  }
  return true;
}

bool fat_dir_find_next_entry(fat_findrec& f, logerror& error) {
  error = kLeOk;
  if (f.xfinished) {
    error = f.xcode;
    return false;
  }
  if (!f.volume || f.buffer.empty() || !inbuffer(f, f.position)) return false;
  fold(f);
  f.position += kDirEntrySize;
  return fat_sysfind_onnextdirentry(f, error);
}

void fat_dir_complete_search_entries(fat_findrec& f) {
  std::vector<uint8_t>().swap(f.buffer);
  std::vector<uint8_t>().swap(f.unreadable);
  f.volume = nullptr;
  f.dirruns = nullptr;
  f.bufsize = 0;
  f.bufstart = 0;
  f.position = f.entrypos = f.dirsize = 0;
  f.present = 0;
  f.grade = 0;
  f.xfinished = f.xinset = 0;
  f.xcode = kLeOk;
  f.lfnlen = 0;
  f.lfn[0] = 0;
}

int32_t fat_search_entry(_tfat_volume* v, const runs& dirruns, uint32_t cluster, int32_t& lfnlen,
                         char16_t* lfn, fat_entryrec* entry) {
  lfnlen = 0;
  if (lfn) lfn[0] = 0;
  if (!v) return -1;
  const uint32_t bufsize = uint32_t(std::min<uint64_t>(v->dev ? dev_readbufsize(v->dev, v->bps) : 0, kMaxBuffer));
  const uint32_t limit = uint32_t(std::min<int64_t>(v->highest, UINT32_MAX));
  const bool fat32 = v->params.fattype == kFat32;
  fat_findrec f;
  logerror err = kLeOk;
  int32_t index = -1;
  int32_t keptlen = 0;
  char16_t kept[kMaxLongName + 1] = {};
  fat_entryrec keptentry;
  auto keep = [&]() {
    index = int32_t(f.entrypos / kDirEntrySize);
    keptlen = f.lfnlen;
    std::copy(f.lfn, f.lfn + f.lfnlen + 1, kept);
    keptentry = f.entry;
  };
  for (bool ok = _fat_dir_find_first_entry(v, -1, dirruns, 0, err, limit, false, false, bufsize, f);
       ok; ok = fat_dir_find_next_entry(f, err)) {
    if (!f.present) continue;
    const uint32_t c = f.entry.cluster();
    if (!f.deleted) {
      if (c == cluster) {
        keep();
        break;
      }
    } else if (index < 0 && (c == cluster || (fat32 && (c >> 16) == 0 &&
                                               (c & 0xFFFF) == (cluster & 0xFFFF)))) {
      keep();
    }
  }
  fat_dir_complete_search_entries(f);
  if (index < 0) return -1;
  lfnlen = keptlen;
  if (lfn) std::copy(kept, kept + keptlen + 1, lfn);
  if (entry) *entry = keptentry;
  return index;
}

int64_t _fat_search_free_cluster_by_loword(_tfat_volume* v, uint16_t loword, uint64_t size,
                                           bool load) {
  if (!v || v->clustersize == 0) return -1;
  const int64_t needed =
      int64_t(std::clamp<uint64_t>((size + v->clustersize - 1) / v->clustersize, 1, INT32_MAX));
  for (int64_t c = loword; c <= v->highest; c += 65536) {
    if (c < 2) continue;
    // Free means its own entry is free: a chain that runs into a free entry is no answer.
    int64_t next = c;
    if (v->__fat_nextclusters(next, needed, load, kChainFree) > 0) return c;
  }
  return -1;
}

int32_t fat_bufGetLongName(std::span<const uint8_t> buffer, int32_t index, char16_t* out,
                           int32_t checksum, bool liveonly) {
  if (!out) return 0;
  int32_t len = 0;
  out[0] = 0;
  if (index <= 0 || size_t(index) > buffer.size() / kDirEntrySize) return 0;
  for (int32_t i = index - 1; i >= 0 && len < int32_t(kMaxLongName); i--) {
    auto e = buffer.subspan(size_t(i) * kDirEntrySize, kDirEntrySize);
    if (e[kDeAttr] != kAttrLongName) break;
    if (liveonly && (e[0] & kLfnDeletedBit)) break;
    if (checksum < 0) checksum = e[kLfnChecksum];
    else if (e[kLfnChecksum] != checksum) break;
    bool ended = false;
    for (uint32_t k = 0; k < kLfnChars && len < int32_t(kMaxLongName); k++) {
      const char16_t c = char16_t(bytes::le16(e, kLfnCharOffsets[k]));
      if (c == 0) {
        ended = true;
        break;
      }
      out[len++] = c;
    }
    if (ended || ((e[0] & kLfnLast) && !(e[0] & kLfnDeletedBit))) break;
  }
  out[len] = 0;
  return len;
}

}  // namespace vorn
