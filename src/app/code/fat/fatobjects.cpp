// The FAT and exFAT objects and entry records.
#include "fat/fatobjects.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "editor/viewt.h"
#include "fat/fatdir.h"
#include "fat/fatrestore.h"
#include "fat/fatstruct.h"
#include "fat/fatvol.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/datetime.h"
#include "foundation/sysfunc_format.h"
#include "volumes/drvdata.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

constexpr uint32_t kLongNameBefore = 640;     // 20 long-name entries
constexpr int64_t kQuarterHour = int64_t(15) * 60 * 10000000;

uint32_t dirview(const _tfat_volume& v) { return v.isexfat() ? kViewExfatDir : kViewFatDir; }

// The followed-through-the-FAT test of item flags.
bool followsfat(uint32_t itemflags) {
  return !(itemflags & (kItemRemoved | kItemFound | kItemInRemoved));
}

logerror readat(_tfat_volume& v, const runs& r, int64_t position, uint8_t* buf, uint32_t n,
                uint32_t flags, int32_t owner) {
  devio_request req;
  req.buffer = buf;
  req.count = n;
  req.flags = flags;
  req.owner = owner;
  return v.fat_readwrite_runs(r, req, position);
}

void setname(fat_fileobj& o, const char16_t* name, int32_t n) {
  n = std::clamp(n, 0, int32_t(kFatNameUnits) - 1);
  if (name) std::copy_n(name, n, o.longname);
  o.namelen = name ? n : 0;
  o.longname[o.namelen] = 0;
}

int64_t rootrecords(const _tfat_volume& v) { return v.bps ? v.rootareasize() / v.bps : 0; }

}  // namespace

// ---- Entry records ----

int32_t exfat_bufGetLongName(std::span<const uint8_t> names, int32_t count, char16_t* out) {
  int32_t n = 0;
  for (int32_t k = 0; k < count && n < int32_t(kMaxLongName); k++) {
    const size_t at = size_t(k) * kDirEntrySize;
    if (!bytes::has(names, at, kDirEntrySize)) break;
    if ((names[at] & ~kXeInUse) != (kXeName & ~kXeInUse)) break;
    for (uint32_t c = 0; c < kXeNameChars && n < int32_t(kMaxLongName); c++) {
      const char16_t ch = char16_t(bytes::le16(names, at + 2 + 2 * c));
      if (ch == 0) break;
      if (out) out[n] = ch;
      n++;
    }
  }
  if (out) out[n] = 0;
  return n;
}

void exfat_fileprimary(std::span<const uint8_t> e, fat_entryrec& out) {
  out = fat_entryrec();
  std::span<uint8_t> r = out.bytes();
  std::memset(r.data(), ' ', 11);
  r[0] = (e[0] & kXeInUse) ? '_' : kDeDeleted;
  r[kDeAttr] = uint8_t(bytes::le16(e, kXeFileAttr) & 0x37);
  r[kDeCreateMs] = e[kXeCreate10ms];
  bytes::putle32(r, kDeCreate, bytes::le32(e, kXeCreate));
  bytes::putle16(r, kDeAccessDate, bytes::le16(e, kXeAccess + 2));
  bytes::putle32(r, kDeWrite, bytes::le32(e, kXeModify));
  r[kErExFat] = 1;
  bytes::putle16(r, kErAccessTime, bytes::le16(e, kXeAccess));
  r[kErWrite10ms] = e[kXeModify10ms];
  r[kErCreateUtc] = e[kXeCreateUtc];
  r[kErWriteUtc] = e[kXeModifyUtc];
  r[kErAccessUtc] = e[kXeAccessUtc];
}

void exfat_secondary(std::span<const uint8_t> e, bool system, fat_entryrec& out) {
  std::span<uint8_t> r = out.bytes();
  const uint32_t cluster = bytes::le32(e, kXeFirstCluster);
  out.setcluster(cluster);
  out.setsizes(bytes::le64(e, system ? kXeDataLength : kXeValidLength),
               bytes::le64(e, kXeDataLength));
  r[kErNoFatChain] = (e[kXeStreamFlags] & kXeNoFatChain) ? 1 : 0;
  if ((e[0] & kXeInUse) && r[0] != kDeDeleted) fat_setentryDOSname(r, cluster);
}

void exfat_fillentry(const _tfat_volume&, std::span<const uint8_t> set, fat_entryrec& out,
                     char16_t* name, int32_t& namelen) {
  out = fat_entryrec();
  namelen = 0;
  if (name) name[0] = 0;
  if (set.size() < kDirEntrySize) return;
  const uint8_t first = set[0];
  size_t at = 0;
  if ((first | kXeInUse) == kXeFile) {
    exfat_fileprimary(set.first(kDirEntrySize), out);
    at = kDirEntrySize;
  } else {
    std::memset(out.b, ' ', 11);
    out.b[0] = (first & kXeInUse) ? '_' : kDeDeleted;
    out.b[kErExFat] = 1;
  }
  const uint8_t t = bytes::has(set, at, kDirEntrySize) ? set[at] : 0;
  const uint8_t kind = t | kXeInUse;
  if (kind != kXeStream && kind != kXeBitmap && kind != kXeUpcase) return;
  const auto e = set.subspan(at, kDirEntrySize);
  const bool system = kind != kXeStream;
  exfat_secondary(e, system, out);
  if (system) {
    std::u16string n = kind == kXeBitmap ? u"$Bitmap" : u"$Upcase";
    if (kind == kXeBitmap && (e[1] & 0x01)) n += u"2";
    namelen = int32_t(n.size());
    if (name) {
      std::copy(n.begin(), n.end(), name);
      name[namelen] = 0;
    }
    return;
  }
  namelen = exfat_bufGetLongName(set.subspan(at + kDirEntrySize), int32_t(kXeMaxSecondaries), name);
}

bool exfat_setchecksumok(std::span<const uint8_t> set) {
  if (set.size() < kDirEntrySize || (set[0] | kXeInUse) != kXeFile) return true;
  const size_t entries = size_t(set[kXeSecondaryCount]) + 1;
  if (entries < 2) return false;  // no stream extension: no set
  if (entries * kDirEntrySize > set.size()) return true;
  // Each byte but the checksum's own, rotated right by one bit and added.
  auto sum = [&](bool asinuse) {
    uint16_t c = 0;
    for (size_t i = 0; i < entries * kDirEntrySize; i++) {
      if (i == kXeSetChecksum || i == kXeSetChecksum + 1) continue;
      const uint8_t b = asinuse && i % kDirEntrySize == 0 ? uint8_t(set[i] | kXeInUse) : set[i];
      c = uint16_t(((c & 1) ? 0x8000 : 0) + (c >> 1) + b);
    }
    return c;
  };
  const uint16_t stored = bytes::le16(set, kXeSetChecksum);
  if (sum(false) == stored) return true;
  // Deleting a set clears the in-use bit of each of its entries after the sum was made.
  return !(set[0] & kXeInUse) && sum(true) == stored;
}

logerror getentry(_tfat_volume& v, const runs& dirruns, int64_t offset, uint32_t readflags,
                  int32_t owner, int32_t& namelen, char16_t* name, fat_entryrec& out,
                  bool* setfailed) {
  namelen = 0;
  if (name) name[0] = 0;
  out = fat_entryrec();
  if (setfailed) *setfailed = false;
  if (offset < 0) return kLeNoData;
  if (v.isexfat()) {
    // The whole set is read where its name or its checksum is wanted.
    const uint32_t n = name || setfailed ? kXeMaxSetBytes : 2 * kDirEntrySize;
    std::vector<uint8_t> buf(n, 0);
    const logerror err = readat(v, dirruns, offset, buf.data(), n, readflags, owner);
    exfat_fillentry(v, buf, out, name, namelen);
    if (setfailed && err == kLeOk) *setfailed = !exfat_setchecksumok(buf);
    return err;
  }
  const int64_t before =
      name ? std::min<int64_t>(offset, kLongNameBefore) / kDirEntrySize * kDirEntrySize : 0;
  std::vector<uint8_t> buf(size_t(before) + kDirEntrySize, 0);
  devio_request req;
  req.buffer = buf.data();
  req.count = uint32_t(buf.size());
  req.flags = readflags;
  req.owner = owner;
  logerror err = v.fat_readwrite_runs(dirruns, req, offset - before);
  if (req.count < buf.size()) {
    // The entry itself was not covered: read it alone.
    std::fill(buf.end() - kDirEntrySize, buf.end(), 0);
    err = readat(v, dirruns, offset, buf.data() + before, kDirEntrySize, readflags, owner);
  }
  std::copy_n(buf.data() + before, kDirEntrySize, out.b);
  const uint32_t size = out.size32();
  out.setsizes(size, size);
  if (name) {
    const bool liveonly = !out.removed();
    namelen = fat_bufGetLongName(buf, int32_t(before / kDirEntrySize), name, -1, liveonly);
  }
  return err;
}

// ---- Objects ----

fat_fileobj* fat_init_object(drvdata& dd, _tfat_volume& v, bool allsectors) {
  if (allsectors) {
    const int64_t records = std::max<int64_t>(v.totalsectors, 0);
    _init_volsectors_object(dd, &v, v.bps, v.volstart,
                            int64_t(std::min<__int128>(__int128(records) * v.bps, INT64_MAX)));
    return nullptr;
  }
  _clear_drive_object(dd);
  _init_drive_object(dd, v.dev, &v, false);
  auto* o = new fat_fileobj();  // owned by dd
  o->recsize = v.bps;
  dd.object = o;
  return o;
}

bool fat_deletedruns(_tfat_volume& v, int64_t first, uint64_t size, runs& r) {
  runs_clear(r);
  if (first < 2 || first > v.highest || v.clustersize == 0) return false;
  int64_t need = int64_t(
      std::min<uint64_t>((size + v.clustersize - 1) / v.clustersize, uint64_t(v.highest - 1)));
  if (need <= 0) need = 1;
  const bool exfat = v.isexfat();
  int64_t probe = 0;
  int32_t firststate = -1;  // the first cluster: 1 in use, 0 free, -1 unknown
  if (exfat) {
    firststate = exfat_bitmapstate(v, first, 1, probe);
  } else if (v.fatstart >= 0) {
    uint8_t kind;
    int64_t value = first;
    fat_getnextclusters_i(v, kind, value, true, false);
    firststate = kind == kRunFree ? 0 : 1;
  }
  if (firststate < 0) {
    runs_append(r, kLeOk, first, std::min<int64_t>(need, v.highest - first + 1));
    return r.count > 0;
  }
  // The first cluster is taken whatever its state: the entry names it. In use, another file
  // has it now and its bytes are not this file's: its reads say so (damaged).
  runs_append(r, firststate == 1 ? kLeDamaged : kLeOk, first, 1);
  need--;
  int64_t c = first + 1;
  while (need > 0 && c <= v.highest) {
    int64_t count = 0;
    bool freerun;
    if (exfat) {
      const int32_t s = exfat_bitmapstate(v, c, need, count);
      freerun = s == 0;
      if (s < 0) {  // the bitmap cannot be read further: contiguous from here
        count = need;
        freerun = true;
      }
    } else {
      uint8_t kind;
      int64_t value = c;
      count = fat_getnextclusters_i(v, kind, value, true, false);
      freerun = kind == kRunFree;
    }
    count = std::clamp<int64_t>(count, 1, v.highest - c + 1);
    if (freerun) {
      const int64_t take = std::min(count, need);
      if (!runs_append(r, kLeOk, c, take)) break;
      need -= take;
    }
    c += count;
  }
  return r.count > 0;
}

bool exfat_deletedcontiguous(_tfat_volume& v, int64_t first, uint64_t size, runs& r) {
  runs_clear(r);
  if (first < 2 || first > v.highest || v.clustersize == 0) return false;
  int64_t need = int64_t(std::clamp<uint64_t>((size + v.clustersize - 1) / v.clustersize, 1,
                                              uint64_t(kRunLengthMask)));
  int64_t c = first;
  while (need > 0 && c <= v.highest) {
    int64_t count = 0;
    const int32_t state = exfat_bitmapstate(v, c, need, count);
    if (state < 0) break;  // the bitmap cannot tell: the rest as it lies
    count = std::clamp<int64_t>(count, 1, std::min(need, v.highest - c + 1));
    if (!runs_append(r, state == 1 ? kLeDamaged : kLeOk, c, count)) return r.count > 0;
    c += count;
    need -= count;
  }
  // Past the bitmap's answer or the cluster heap: taken as they follow (reads past the heap
  // report the range error).
  if (need > 0) runs_append(r, kLeOk, c, need);
  return r.count > 0;
}

int32_t exfat_bitmapstate(_tfat_volume& v, int64_t cluster, int64_t maximum, int64_t& count) {
  count = maximum;
  if (!v.isexfat() || cluster < 2 || cluster > v.highest || maximum <= 0) return -1;
  if (!v.bitmaploaded) {
    if (v.bitmapcluster == 0) {
      // The root directory names the bitmap: a walk of it learns the cluster.
      runs root{};
      if (v.fat_process_runsEx(v.rootcluster, false, 0, 0, root, true, 0)) {
        fat_findrec f;
        logerror err = kLeOk;
        for (bool ok = _fat_dir_find_first_entry(&v, -1, root, 0, err,
                                                 uint32_t(std::min<int64_t>(v.highest, UINT32_MAX)),
                                                 false, true, 0, f);
             ok && v.bitmapcluster == 0; ok = fat_dir_find_next_entry(f, err)) {
        }
        fat_dir_complete_search_entries(f);
      }
      runs_clear(root);
    }
    if (v.bitmapcluster < 2) return -1;
    const int64_t bytes = (v.clustercount + 7) / 8;
    if (!v.fat_process_runsEx(v.bitmapcluster, false, 0, 0, v.bitmapruns, true, bytes)) return -1;
    v.bitmaploaded = 1;
  }
  maximum = std::min<int64_t>(maximum, 512 * 8 - 8);  // one read of the bitmap at most
  const int64_t i = cluster - 2;
  const int64_t want = std::min<int64_t>((i % 8 + maximum + 7) / 8, 512);
  uint8_t buf[512] = {};
  devio_request req;
  req.buffer = buf;
  req.count = uint32_t(want);
  if (v.fat_readwrite_runs(v.bitmapruns, req, i / 8) != kLeOk || req.count == 0) return -1;
  const int64_t bits = int64_t(req.count) * 8;
  auto bit = [&](int64_t k) { return (buf[k / 8] >> (k % 8)) & 1; };
  const int64_t from = i % 8;
  const int state = bit(from);
  int64_t n = 1;
  while (n < maximum && from + n < bits && bit(from + n) == state) n++;
  count = n;
  return state;
}

namespace {

// Clusters of `size` bytes (0 for none), rounded up without overflow: an exFAT data length may
// be as large as INT64_MAX.
int64_t clustersof(int64_t size, int64_t clustersize) {
  size = std::max<int64_t>(size, 0);
  return size / clustersize + (size % clustersize != 0);
}

// A live entry of a found directory (not deleted, not below a deleted directory) keeps its
// chain when it ends where the entry's size does: a live file's later clusters are allocated,
// never the free ones a deleted file's guess would take.
bool live_found_chain(_tfat_volume& v, uint32_t itemflags, int64_t cluster, int64_t size,
                      runs& r) {
  if ((itemflags & (kItemRemoved | kItemInRemoved)) || !(itemflags & kItemFound)) return false;
  if (size <= 0 || v.clustersize == 0) return false;
  const int64_t need = clustersof(size, v.clustersize);
  if (v.fat_livechain(cluster, r) && runs_len(r) == need) return true;
  runs_clear(r);
  return false;
}

// A live entry of a found folder whose chain broke (a reformat zeroed the FAT's first part) is
// guessed as a deleted file is: its first clusters, then the free ones that follow. When that
// guess had to pass over clusters in use, those are most often the file's own chain where the
// FAT survived: the chain from the first of them is taken when it ends with exactly the
// clusters still missing. Otherwise what follows the first stretch is not known (read as
// damaged, never as another file's bytes).
bool live_found_tail(_tfat_volume& v, int64_t size, runs& r) {
  if (r.count <= 1 || size <= 0 || v.clustersize == 0) return true;
  const runrec first = r.items[0];
  if (first.cluster < 2 || (first.length & kRunFlags)) return true;
  // The first stretch: the runs that continue each other on disk.
  int64_t have = first.length & kRunLengthMask;
  for (int32_t i = 1; i < r.count && !(r.items[i].length & kRunFlags) &&
                      r.items[i].cluster == first.cluster + have;
       i++)
    have += r.items[i].length & kRunLengthMask;
  const int64_t need = (size + v.clustersize - 1) / v.clustersize;
  if (have >= need) return true;
  runs tail{};
  const bool chained = v.fat_livechain(first.cluster + have, tail) && runs_len(tail) == need - have;
  runs_clear(r);
  bool ok = runs_append(r, kLeOk, first.cluster, have);
  for (int32_t i = 0; ok && chained && i < tail.count; i++)
    ok = runs_append(r, kLeOk, tail.items[i].cluster, tail.items[i].length & kRunLengthMask);
  if (ok && !chained) ok = runs_append(r, kLeNoData, kRunNotRecorded, need - have);
  runs_clear(tail);
  return ok;
}

// A deleted file's guess read the FAT in use for every cluster from its first to the last one
// taken; where another copy tells one of them free or in use otherwise, the places taken are not
// known: every run of it reads as damaged. False when memory runs out.
bool deleted_copiescheck(_tfat_volume& v, int64_t first, runs& r) {
  const runrec* lastrun = r.count > 0 ? &r.items[r.count - 1] : nullptr;
  if (!lastrun || first < 2 ||
      v.fat_copiesagree(first, lastrun->cluster + (lastrun->length & kRunLengthMask) - 1))
    return true;
  runs guessed{};
  bool ok = true;
  for (int32_t i = 0; ok && i < r.count; i++)
    ok = runs_append(guessed, kLeDamaged, r.items[i].cluster, r.items[i].length & kRunLengthMask);
  runs_clear(r);
  r = guessed;
  return ok;
}

// The run list an object reads, as its kind and item flags choose it: a live chain followed
// through the FAT (another FAT copy where the one in use breaks it), a deleted file over the
// free clusters from its first, a found file's chain where it gives the size. False when no run
// could be made.
bool fat_objectruns(_tfat_volume& v, int64_t cluster, bool nofatchain, uint32_t readflags,
                    int32_t owner, uint32_t itemflags, bool isdir, int64_t datalength, runs& r) {
  const bool follow = followsfat(itemflags);
  if (!isdir && !follow && !nofatchain && cluster >= 2 &&
      live_found_chain(v, itemflags, cluster, datalength, r))
    return true;
  if (!isdir && !follow && !nofatchain && cluster >= 2)
    return fat_deletedruns(v, cluster, uint64_t(std::max<int64_t>(datalength, 0)), r) &&
           ((itemflags & (kItemRemoved | kItemInRemoved)) ? deleted_copiescheck(v, cluster, r)
                                                          : live_found_tail(v, datalength, r));
  if (!isdir && nofatchain && v.isexfat() && cluster >= 2 &&
      (itemflags & (kItemRemoved | kItemInRemoved)))
    return exfat_deletedcontiguous(v, cluster, uint64_t(std::max<int64_t>(datalength, 0)), r);
  return v.fat_process_runsEx(cluster == 0 && !v.fixedroot() ? v.rootcluster : cluster,
                              nofatchain, owner, readflags, r, follow, datalength);
}

}  // namespace

bool fat_runsdamaged(const runs& r) {
  for (int32_t i = 0; i < r.count; i++)
    if ((r.items[i].length & (kRunErrorRun | kRunNoDataRun)) || r.items[i].cluster < 0)
      return true;
  return false;
}

void fat_runsguessed(runs& r) {
  for (int32_t i = 0; i < r.count; i++)
    if (r.items[i].cluster >= 2) r.items[i].length |= kRunNoDataRun;
}

namespace {

// The item flags of a file from its record: found and removed through its parent, removed.
uint32_t fat_fileitemflags(const fat_fileobj& src) {
  uint32_t flags = 0;
  if (src.parentflags & kItemFound) flags |= kItemFound;
  if (src.parentflags & (kItemRemoved | kItemInRemoved)) flags |= kItemInRemoved;
  if (src.entry.removed()) flags |= kItemRemoved;
  return flags;
}

// A file's data length and valid size (FAT: the entry's size).
void fat_filesizes(const _tfat_volume& v, const fat_entryrec& e, int64_t& length, int64_t& valid) {
  length = int64_t(std::min<uint64_t>(e.datalength(), INT64_MAX));
  valid = int64_t(std::min<uint64_t>(e.validsize(), INT64_MAX));
  if (length == 0 && valid == 0 && !v.isexfat()) length = valid = e.size32();
}

}  // namespace

bool fat_filedamaged(_tfat_volume& v, int64_t cluster, const fat_fileobj& src) {
  if (src.isdir || src.entry.isdir() || cluster < 2 || cluster > v.highest) return false;
  if (src.placeguessed || src.setfailed) return true;
  int64_t length, valid;
  fat_filesizes(v, src.entry, length, valid);
  if (length <= 0) return false;
  runs r{};
  const bool damaged = fat_objectruns(v, cluster, src.entry.nofatchain(), 0, 0,
                                      fat_fileitemflags(src), false, length, r) &&
                       fat_runsdamaged(r);
  runs_clear(r);
  return damaged;
}

bool _fat_file_prepare(_tfat_volume& v, int64_t cluster, bool nofatchain, uint32_t readflags,
                       int32_t owner, drvdata& dd, uint32_t itemflags, const fat_entryrec* entry,
                       bool isdir, int64_t datalength, int64_t validsize) {
  if (cluster == 1 || cluster < 0) {
    if (isdir) return false;
    cluster = 0;
  }
  if (cluster > v.highest) return false;
  fat_fileobj* o = fat_init_object(dd, v, false);
  const bool rootcluster = isdir && !v.fixedroot() && cluster == v.rootcluster;
  o->cluster = rootcluster ? 0 : uint32_t(cluster);
  o->parentcluster = -1;
  o->parentsize = 0;
  o->entryindex = -1;
  o->isdir = isdir ? 1 : 0;
  if (entry) {
    o->entry = *entry;
  } else {
    o->entry = fat_entryrec();
    if (isdir) o->entry.b[kDeAttr] = kAttrDirectory;
    fat_setentryDOSname(o->entry.bytes(), rootcluster ? 0 : uint32_t(cluster));
  }
  o->entry.setsizes(uint64_t(std::max<int64_t>(validsize, 0)),
                    uint64_t(std::max<int64_t>(datalength, 0)));
  o->entry.b[kErNoFatChain] = nofatchain ? 1 : 0;
  o->itemflags = itemflags;
  if (cluster == 0 && !isdir) {
    o->records = 0;
    return true;
  }
  if (!fat_objectruns(v, cluster, nofatchain, readflags, owner, itemflags, isdir, datalength,
                      o->runlist)) {
    _clear_drive_object(dd);
    return false;
  }
  if (isdir && cluster == 0 && v.fixedroot()) {
    o->records = rootrecords(v);
  } else {
    const int64_t spc = v.spc ? v.spc : 1;
    const int64_t whole = v.clustersize ? clustersof(datalength, v.clustersize) : 0;
    o->records = std::max<int64_t>(runs_len(o->runlist), whole) * spc;
  }
  return true;
}

bool _fat_root(_tfat_volume& v, drvdata& dd, uint32_t readflags, int32_t owner) {
  if (!v.fixedroot() && v.rootcluster < 2) return false;
  if (!_fat_file_prepare(v, v.fixedroot() ? 0 : v.rootcluster, false, readflags, owner, dd, 0,
                         nullptr, true, 0, 0))
    return false;
  dd.viewkind = dirview(v);
  return true;
}

bool fat_folder(_tfat_volume& v, int64_t cluster, bool nofatchain, uint32_t readflags,
                int32_t owner, drvdata& dd, uint32_t itemflags, int64_t size) {
  if (cluster == 0 || (!v.fixedroot() && cluster == v.rootcluster))
    return _fat_root(v, dd, readflags, owner);
  if (!_fat_file_prepare(v, cluster, nofatchain, readflags, owner, dd, itemflags, nullptr, true,
                         size, size))
    return false;
  auto* o = static_cast<fat_fileobj*>(dd.object);
  uint8_t head[2 * kDirEntrySize] = {};
  readat(v, o->runlist, 0, head, sizeof head, readflags, owner);
  const std::span<const uint8_t> dot(head, kDirEntrySize),
      dotdot(head + kDirEntrySize, kDirEntrySize);
  static constexpr uint8_t kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  const bool dotok = !v.isexfat() && fat_getentrycluster(dot) == uint32_t(cluster) &&
                     std::memcmp(head, kDot, 11) == 0;
  bool parentknown = false, entryfound = false;
  if (dotok) {
    fat_entryrec e;
    std::copy_n(head, kDirEntrySize, e.b);
    std::memcpy(e.b, o->entry.b, 11);  // the made-up name stays
    e.setsizes(o->entry.validsize(), o->entry.datalength());
    o->entry = e;
    int64_t parent = fat_getentrycluster(dotdot);
    if (parent == 0) parent = v.fixedroot() ? 0 : v.rootcluster;
    if ((parent >= 2 && parent <= v.highest) || (parent == 0 && v.fixedroot())) {
      parentknown = true;
      const bool isroot = parent == 0 || (!v.fixedroot() && parent == v.rootcluster);
      o->parentcluster = isroot ? 0 : int32_t(std::min<int64_t>(parent, INT32_MAX));
      runs pr{};
      if (v.fat_process_runsEx(parent, false, owner, readflags, pr, true, 0)) {
        int32_t lfnlen = 0;
        fat_entryrec found;
        const int32_t index =
            fat_search_entry(&v, pr, uint32_t(cluster), lfnlen, o->longname, &found);
        if (index >= 0) {
          entryfound = true;
          o->entryindex = index;
          o->entry = found;
          const uint32_t s = found.size32();
          o->entry.setsizes(s, s);
          o->namelen = std::clamp(lfnlen, 0, int32_t(kFatNameUnits) - 1);
          o->longname[o->namelen] = 0;
        }
      }
      runs_clear(pr);
    }
  }
  if (!entryfound) {
    if (!dotok)
      o->entry.b[2] = 'R';
    else if (parentknown)
      o->entry.b[2] = 'L';
  }
  o->entry.b[kDeAttr] |= kAttrDirectory;
  dd.viewkind = dirview(v);
  return true;
}

bool _fat_file(_tfat_volume& v, int64_t cluster, const fat_fileobj& src, uint32_t readflags,
               int32_t owner, drvdata& dd, const uint32_t* itemflags) {
  const bool isdir = src.isdir || src.entry.isdir();
  if (cluster == 1) return false;
  if (cluster == 0 && (isdir || src.entry.size32() != 0)) return false;
  int64_t length, valid;
  fat_filesizes(v, src.entry, length, valid);
  const uint32_t flags = itemflags ? *itemflags : fat_fileitemflags(src);
  if (!_fat_file_prepare(v, cluster, src.entry.nofatchain(), readflags, owner, dd, flags,
                         &src.entry, isdir, length, valid))
    return false;
  auto* o = static_cast<fat_fileobj*>(dd.object);
  if ((src.placeguessed || src.setfailed) && !isdir) {
    o->placeguessed = 1;
    fat_runsguessed(o->runlist);
  }
  o->entryindex = src.entryindex;
  o->parentcluster =
      (!v.fixedroot() && src.parentcluster == int32_t(v.rootcluster)) ? 0 : src.parentcluster;
  o->parentsize = src.parentsize;
  o->parentnofat = src.parentnofat;
  o->parentflags = src.parentflags;
  setname(*o, src.longname, src.namelen);
  dd.viewkind = isdir ? dirview(v) : uint32_t(defviewtype);
  return true;
}

bool fat_entry(_tfat_volume& v, int64_t parentcluster, int64_t cluster, int32_t owner, drvdata& dd,
               uint32_t parentflags, bool parentnofat, int64_t parentsize, int32_t index) {
  if (!v.fixedroot() && parentcluster == v.rootcluster) parentcluster = 0;
  if (!fat_folder(v, parentcluster, parentnofat, 0, owner, dd, parentflags, parentsize))
    return false;
  auto* o = static_cast<fat_fileobj*>(dd.object);
  if (index < 0) {
    int32_t lfnlen = 0;
    index = fat_search_entry(&v, o->runlist, uint32_t(std::clamp<int64_t>(cluster, 0, UINT32_MAX)),
                             lfnlen, nullptr, nullptr);
  }
  const uint32_t perrec = std::max<uint32_t>(v.bps / kDirEntrySize, 1);
  if (index >= 0) {
    dd.currec = index / perrec;
    dd.recofs = (uint32_t(index) % perrec) * kDirEntrySize;
  }
  dd.viewkind = dirview(v);
  return true;
}

bool fat_fatcluster(_tfat_volume& v, uint32_t copy, drvdata& dd, int64_t cluster) {
  if (copy >= std::max<uint32_t>(v.nfats, 1) || cluster < 0 || cluster > v.highest || v.bps == 0)
    return false;
  fat_init_object(dd, v, true);
  objdata* o = dd.object;
  const __int128 start =
      __int128(v.volstart) + (__int128(v.reserved) + __int128(copy) * v.spf) * v.bps;
  if (start > INT64_MAX) return false;
  o->start = int64_t(start);
  o->records = v.spf;
  const __int128 last = v.highest;
  const __int128 size = v.params.fattype == kFat12   ? ((last + 1) * 3 + 1) / 2
                        : v.params.fattype == kFat16 ? (last + 1) * 2
                                                     : (last + 1) * 4;
  o->size = int64_t(std::min<__int128>(size, INT64_MAX));
  FmtArgs a;
  a.h(uint16_t(copy + 1));
  FormatStrW(o->name, u"FAT#%h", &a, kObjNameMax);
  // FAT12: the byte that holds an odd cluster's upper eight bits.
  const int64_t byte = v.params.fattype == kFat12   ? (cluster * 3 + 1) / 2
                       : v.params.fattype == kFat16 ? cluster * 2
                                                    : cluster * 4;
  dd.currec = byte / v.bps;
  dd.recofs = uint32_t(byte % v.bps);
  dd.viewkind = v.params.fattype == kFat12   ? kViewFat12Table
                : v.params.fattype == kFat16 ? kViewFat16Table
                                             : kViewFat32Table;
  return true;
}

bool fat_ClusterToObject(_tfat_volume& v, drvdata& dd, int64_t cluster) {
  const int64_t off = v.fat_clusteroffset(cluster);
  if (off < 0 || v.bps == 0) return false;
  fat_init_object(dd, v, true);
  dd.currec = off / v.bps;
  dd.recofs = 0;
  return true;
}

// ---- Times and find data ----

int64_t DOSTimeToLocalTime(uint32_t dostime, uint8_t tenms, bool, uint8_t utcoffset) {
  if (dostime == 0) return 0;
  TDateRec rec{};
  UnpackTime(dostime, rec);
  rec.fraction = 0;
  const uint64_t ft = tofiletime(rec);
  if (ft == 0) return 0;
  int64_t t = int64_t(ft) + int64_t(std::min<uint8_t>(tenms, 199)) * 100000;
  if (utcoffset & 0x80) {
    // A 7-bit two's complement count of quarter hours east of UTC.
    const int32_t q =
        (utcoffset & 0x40) ? int32_t(utcoffset & 0x7F) - 128 : int32_t(utcoffset & 0x7F);
    t -= q * kQuarterHour;
  }
  return t > 0 ? t : 0;
}

void direntry2FindData(const fat_entryrec& e, const char16_t* name, int32_t namelen, finddata& fd,
                       uint32_t itemflags) {
  fd = finddata();
  fd.id = e.cluster();
  fd.flags = itemflags;
  fd.attributes = e.attr() & 0x37;
  const auto r = e.bytes();
  const bool exfat = r[kErExFat] != 0;
  fd.ctime = DOSTimeToLocalTime(bytes::le32(r, kDeCreate), r[kDeCreateMs], exfat, r[kErCreateUtc]);
  fd.atime = DOSTimeToLocalTime(
      uint32_t(bytes::le16(r, kDeAccessDate)) << 16 | bytes::le16(r, kErAccessTime), 0, exfat,
      r[kErAccessUtc]);
  fd.mtime = DOSTimeToLocalTime(bytes::le32(r, kDeWrite), r[kErWrite10ms], exfat, r[kErWriteUtc]);
  fd.chtime = 0;
  fd.size = (e.attr() & kAttrDirectory) ? 0 : int64_t(std::min<uint64_t>(e.validsize(), INT64_MAX));
  // Every FAT and exFAT name fits whole (255 characters).
  const int32_t n = std::clamp(namelen, 0, int32_t(kFindNameMax));
  if (name) std::copy_n(name, n, fd.name);
  fd.namelen = name ? n : 0;
  fd.name[fd.namelen] = 0;
}

}  // namespace vorn
