// The object slots of the FAT volume: FAT files and directories as sequences of sector-sized
// records. Plain object data (the volume's sectors, a FAT copy) is served by the base volume.
#include <algorithm>
#include <cstring>
#include <string>

#include "fat/fatdir.h"
#include "fat/fatvol.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

constexpr uint16_t kStrFile = 2004;       // "File"
constexpr uint16_t kStrDirectory = 2005;  // "Directory"
constexpr char16_t kNoBreakSpace = 0x00A0;

// Null for a null pointer or for an object of another type. The overrides below take that null as
// the sign to hand the call to the base volume.
const fat_fileobj* fatobj(const objdata* o) { return dynamic_cast<const fat_fileobj*>(o); }
fat_fileobj* fatobj(objdata* o) { return dynamic_cast<fat_fileobj*>(o); }

// Callers widen to 128 bits before they multiply or add, so a product too big for 64 bits is
// clamped here instead of wrapping.
int64_t sat64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

}  // namespace

bool _tfat_volume::drvdata_isfiledata(const objdata* od) {
  const fat_fileobj* o = fatobj(od);
  return o ? !o->isdir : tvolume::drvdata_isfiledata(od);
}

// Returns the units written without the terminator. The terminator goes in at buf[n], after up to
// max units, so the buffer needs room for max + 1.
int _tfat_volume::drvdata_gettitle(const objdata* od, char16_t* buf, bool emptywholedevice,
                                   bool fordisplay, int max) {
  const fat_fileobj* o = fatobj(od);
  if (!o) return tvolume::drvdata_gettitle(od, buf, emptywholedevice, fordisplay, max);
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  int n = 0;
  bool quoted = false;
  if (fordisplay && !(emptywholedevice && !o->isdir)) {
    uint8_t isw = 0;
    const char16_t* word = _dlgtostrW(TextArg::id(o->isdir ? kStrDirectory : kStrFile), &isw);
    const int wl = WideStrLen(word, max);
    // The 5 covers the no-break space, two quotes and at least two units of name. With a word of 4
    // units and max 9, the prefix takes 6, the closing quote 1, and 2 are left for the name; with
    // max 8 the word and quotes are dropped and the name gets all 8.
    if (wl + 5 <= max) {
      std::copy(word, word + wl, buf);
      n = wl;
      buf[n++] = kNoBreakSpace;
      buf[n++] = u'"';
      quoted = true;
    }
  }
  const int room = max - n - (quoted ? 1 : 0);
  n += fat_GetFileNameW(o->entry.shortentry(), o->longname, o->namelen, !o->isdir,
                        std::max(room, 0), buf + n);
  if (quoted) buf[n++] = u'"';
  buf[n] = 0;
  return n;
}

// The copy constructor duplicates the run list, so the copy stays valid after the original is
// destroyed. The caller owns the new object.
objdata* _tfat_volume::copy_objdata(const objdata* od) {
  const fat_fileobj* o = fatobj(od);
  return o ? new fat_fileobj(*o) : tvolume::copy_objdata(od);
}

// The extent of a file or directory is that of the whole volume, since its clusters may lie
// anywhere in it.
void _tfat_volume::objdata_getextent(const objdata* od, int64_t& start, int64_t& length) {
  if (!fatobj(od)) return tvolume::objdata_getextent(od, start, length);
  start = volstart;
  length = sat64(__int128(totalsectors) * bps);
}

int64_t _tfat_volume::objdata_getsize64(const objdata* od, bool wholerecords) {
  const fat_fileobj* o = fatobj(od);
  if (!o) return tvolume::objdata_getsize64(od, wholerecords);
  // With 2 records of 512 bytes and a valid size of 700, a file answers 1024 for whole records and
  // 700 otherwise; a directory answers 1024 both times.
  if (o->isdir || wholerecords) return sat64(__int128(o->records) * bps);
  return sat64(o->entry.validsize());
}

int64_t _tfat_volume::objdata_recsnum(const objdata* od) {
  const fat_fileobj* o = fatobj(od);
  return o ? o->records : tvolume::objdata_recsnum(od);
}

int64_t _tfat_volume::objdata_record_position(const objdata* od, uint32_t offset,
                                              int64_t record) {
  if (!fatobj(od)) return tvolume::objdata_record_position(od, offset, record);
  return sat64(__int128(record) * bps + offset);
}

void _tfat_volume::objdata_position2record(const objdata* od, int64_t& record, uint32_t& offset,
                                           int64_t position) {
  if (!fatobj(od)) return tvolume::objdata_position2record(od, record, offset, position);
  record = position / bps;
  int64_t r = position % bps;
  // Division truncates toward zero, so a negative position is moved down to the record before.
  // Position -1 with 512-byte sectors gives 0 and -1, corrected to record -1, offset 511.
  if (r < 0) {
    r += bps;
    record--;
  }
  offset = uint32_t(r);
}

int64_t _tfat_volume::objdata_record_disk_position(const objdata* od, int64_t position) {
  const fat_fileobj* o = fatobj(od);
  if (!o) return tvolume::objdata_record_disk_position(od, position);
  return fat_run_disk_position(o->runlist, position);
}

// The inverse of objdata_record_disk_position. second receives the index of the cluster within the
// object, or -1 when the position isn't part of it.
int64_t _tfat_volume::objdata_disk_to_object_pos(const objdata* od, int64_t& second,
                                                 int64_t devposition) {
  const fat_fileobj* o = fatobj(od);
  if (!o) return tvolume::objdata_disk_to_object_pos(od, second, devposition);
  second = -1;
  // A first run at cluster 0 marks the fixed root directory. Its area ends where cluster 2 begins,
  // so the cluster lookup further down could not find it.
  if (fixedroot() && o->runlist.count > 0 && o->runlist.items[0].cluster == 0) {
    const __int128 rel = __int128(devposition) - volstart - rootstart;
    if (rel < 0 || rel >= rootareasize()) return -1;
    second = 0;
    return int64_t(rel);
  }
  uint32_t offset = 0;
  const int64_t cluster = fat_devSectorToCluster(offset, devposition);
  if (cluster < 0) return -1;
  const int64_t index = run_clusnum(o->runlist, cluster);
  if (index < 0) return -1;
  second = index;
  // Index 3 with 4096-byte clusters and offset 100 gives object position 12388.
  return sat64(__int128(index) * clustersize + offset);
}

uint32_t _tfat_volume::objdata_record_size(const objdata* od, int64_t record) {
  return fatobj(od) ? bps : tvolume::objdata_record_size(od, record);
}

// The raw flag makes the read fill the record past the end of a file, while bytes tells how much
// of it belongs to the file. For a file of 700 bytes, record 1 of 512 starts at 512: all 512 bytes
// are requested and bytes is 188.
logerror _tfat_volume::objdata_read_record(objdata* od, void* buffer, int64_t record,
                                           uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                           uint32_t flags, uint8_t spare, int32_t owner) {
  fat_fileobj* o = fatobj(od);
  if (!o)
    return tvolume::objdata_read_record(od, buffer, record, size, dataoffset, bytes, flags,
                                        spare, owner);
  dataoffset = 0;
  const int64_t position = objdata_record_position(o, 0, record);
  bytes = size;
  if (!o->isdir) {
    const uint64_t fsize = o->entry.validsize();
    bytes = position < 0 || uint64_t(position) >= fsize
                ? 0
                : uint32_t(std::min<uint64_t>(size, fsize - uint64_t(position)));
  }
  uint32_t delivered = 0;
  logerror r = _read_fatfile_data(o, static_cast<uint8_t*>(buffer), owner, delivered,
                                  flags | kRwRawAccess, size, position);
  if (r == kLeOk && delivered < size) r = kLeNoData;
  return r;
}

bool _tfat_volume::objdata_getrun(const objdata* od, int32_t index, int64_t& devposition,
                                  int64_t& virtlength, int64_t& bytelength, bool& isinline,
                                  uint32_t& kind) {
  const fat_fileobj* o = fatobj(od);
  if (!o)
    return tvolume::objdata_getrun(od, index, devposition, virtlength, bytelength, isinline,
                                   kind);
  // Set before the first return, so a refused index leaves no stale values with the caller.
  devposition = -1;
  virtlength = bytelength = 0;
  isinline = false;
  kind = 0;
  if (index < 0) return false;
  // The fixed root is one contiguous area outside the cluster heap, so it answers as a single run
  // with index 0.
  if (fixedroot() && o->runlist.count > 0 && o->runlist.items[0].cluster == 0) {
    if (index != 0) return false;
    devposition = sat64(__int128(volstart) + rootstart);
    bytelength = rootareasize();
    return true;
  }
  logerror k = kLeOk;
  int64_t length = 0, gap = 0, cluster = 0;
  // Open sets this callback, so the volume must have been created through it.
  if (!cio.getrun(this, &o->runlist, index, k, length, gap, cluster)) return false;
  kind = k;
  // No heap cluster stands behind this run: devposition stays -1, and run and gap are counted
  // together in bytelength.
  if (cluster < 2) {
    bytelength = sat64((__int128(length) + gap) * clustersize);
    return true;
  }
  // With 4096-byte clusters, a run of 3 clusters with a gap of 1 gives bytelength 12288 and
  // virtlength 4096; if it starts at cluster 10, it lies 32768 bytes after devdatastart.
  bytelength = sat64(__int128(length) * clustersize);
  virtlength = sat64(__int128(gap) * clustersize);
  devposition = sat64(__int128(devdatastart) + __int128(cluster - 2) * clustersize);
  return true;
}

logerror _tfat_volume::read_disk_data(objdata* od, uint32_t count, int64_t position,
                                      void* buffer, uint32_t flags, uint32_t& done,
                                      int32_t owner) {
  fat_fileobj* o = fatobj(od);
  if (!o) return tvolume::read_disk_data(od, count, position, buffer, flags, done, owner);
  // The flags pass unchanged, so unlike a record read, a file read is cut at its valid size unless
  // the caller sets kRwRawAccess.
  return _read_fatfile_data(o, static_cast<uint8_t*>(buffer), owner, done, flags, count,
                            position);
}

}  // namespace vorn
