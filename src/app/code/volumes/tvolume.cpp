// The base volume object: plain sectors and records at fixed device positions.
#include "volumes/tvolume.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// Presents a range of a device as an object made of fixed-size records. Positions pass through
// three forms: record number and offset, byte position in the object, and byte position on the
// device; the conversion methods saturate or return -1 where a result does not fit. Record reads
// go through objdata_record_position into read_disk_data, which clips to the object, zero-fills
// what lies beyond and reads the rest from the device. Writing is refused.
constexpr uint16_t kStrSectorsRange = 2002;  // "Sectors %~I~-~%~I"
constexpr uint16_t kStrRecords = 3220;       // "Records"
constexpr char16_t kDefaultFileName[] = u"sectors.bin";

// Floor division and remainder of a position by a positive size.
void splitpos(int64_t position, int64_t size, int64_t& q, int64_t& r) {
  // C++ division rounds towards zero, so a negative remainder is corrected: position -1 with size
  // 512 first gives 0 and -1, then quotient -1 and remainder 511.
  q = position / size;
  r = position % size;
  if (r < 0) {
    r += size;
    q--;
  }
}

// Falls back to 512 for a missing device or a zero sector size, so the result can be used as a
// divisor.
uint32_t sectorsize(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }

}  // namespace

// Bytes covered by whole records, which can exceed the object's size: two records of 512 cover
// 1024 even when size is 1000. An overflow gives INT64_MAX, and no records give 0.
int64_t objdata_wholebytes(const objdata& o) {
  int64_t n;
  if (o.records <= 0) return 0;
  return bytes::checked_mul(int64_t(o.recsize), o.records, n) ? n : INT64_MAX;
}

tvolume::tvolume(device* dev) : dev(dev) {
  cio.context = this;
  clust_io_setdefaults(cio);
}

tvolume::~tvolume() = default;

void tvolume::clearobject(objdata* o) { delete o; }

bool tvolume::drvdata_isfiledata(const objdata*) { return false; }

// Builds a title and returns its length. A stored name wins; sector-aligned objects show a sector
// range, and others show a records label with the start sector and offset.
int tvolume::drvdata_gettitle(const objdata* o, char16_t* buf, bool emptywholedevice,
                              bool fordisplay, int max) {
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  if (!fordisplay) return cstrW(buf, kDefaultFileName, max);
  if (!o) return 0;
  if (o->name[0]) return cstrW(buf, o->name, std::min(max, kObjNameMax));
  const uint32_t ss = sectorsize(dev);
  // An object covering the whole device can be left untitled on request; the buffer then holds an
  // empty string.
  if (emptywholedevice && o->start == 0 && o->recsize == ss && dev &&
      o->size == get_device_size(dev))
    return 0;
  int64_t sector, offset;
  splitpos(o->start, ss, sector, offset);
  if (o->recsize == ss && offset == 0) {
    int64_t last;
    // The range is inclusive: sector 100 with 8 records ends at 107.
    if (!bytes::checked_add(sector, o->records - 1, last)) last = INT64_MAX;
    FmtArgs a;
    a.I(sector).I(last);
    return DlgFormatStrW(buf, TextArg::id(kStrSectorsRange), &a, max);
  }
  uint8_t isw = 0;
  int n = cstrW(buf, _dlgtostrW(TextArg::id(kStrRecords), &isw), max);
  // The position is added only when more than 10 characters are left. A start of 1000 with sectors
  // of 512 gives sector 1 and offset 488.
  if (max - n > 10) {
    FmtArgs a;
    a.I(sector);
    if (offset) a.l(uint32_t(offset));
    n += FormatStrW(buf + n, offset ? u" @ LBA %~I::%l" : u" @ LBA %~I", &a, max - n);
  }
  return n;
}

objdata* tvolume::copy_objdata(const objdata* o) { return o ? new objdata(*o) : nullptr; }

void tvolume::objdata_getextent(const objdata* o, int64_t& start, int64_t& length) {
  // A null object stands for the whole device, or for an empty extent when there is no device.
  if (!o) {
    start = 0;
    length = dev ? get_device_size(dev) : 0;
    return;
  }
  start = o->start;
  length = objdata_wholebytes(*o);
}

int64_t tvolume::objdata_getsize64(const objdata* o, bool wholerecords) {
  if (!o) return 0;
  return wholerecords ? objdata_wholebytes(*o) : o->size;
}

int64_t tvolume::objdata_recsnum(const objdata* o) { return o ? o->records : 0; }

bool tvolume::objdata_record_mapped(const objdata*, uint32_t, int32_t, int64_t) { return true; }

int64_t tvolume::objdata_record_position(const objdata* o, uint32_t offset, int64_t record) {
  if (!o) return 0;
  int64_t p;
  if (!bytes::checked_mul(record, int64_t(o->recsize), p) ||
      !bytes::checked_add(p, int64_t(offset), p))
    return record < 0 ? INT64_MIN : INT64_MAX;
  return p;
}

void tvolume::objdata_position2record(const objdata* o, int64_t& record, uint32_t& offset,
                                      int64_t position) {
  if (!o || o->recsize == 0) {
    record = 0;
    offset = 0;
    return;
  }
  int64_t r;
  // Floor division keeps the offset below recsize even for negative positions. Position 1300 with
  // records of 512 is record 2, offset 276.
  splitpos(position, o->recsize, record, r);
  offset = uint32_t(r);
}

int64_t tvolume::objdata_record_disk_position(const objdata* o, int64_t position) {
  // The bound is the whole-record length, not size, so raw reads can reach the rest of a partly
  // used last record.
  if (!o || position < 0 || position >= objdata_wholebytes(*o)) return -1;
  int64_t p;
  return bytes::checked_add(o->start, position, p) ? p : -1;
}

int64_t tvolume::objdata_disk_to_object_pos(const objdata* o, int64_t& second,
                                            int64_t devposition) {
  // The object is one contiguous range, so a device position has at most one place in it and
  // second stays -1.
  second = -1;
  if (!o || devposition < o->start) return -1;
  int64_t rel = devposition - o->start;  // no overflow: devposition >= start
  return rel < objdata_wholebytes(*o) ? rel : -1;
}

bool tvolume::record_size_fixed(const objdata*) { return true; }

uint32_t tvolume::objdata_record_size(const objdata* o, int64_t record) {
  if (!o) return 0;
  // The last record of a whole-device object on a device whose last sector is partial.
  if (dev && o->start == 0 && dev->geometry.tailbytes && o->size == get_device_size(dev) &&
      record == o->records - 1 && record >= 0) {
    int64_t before;
    // For size 1124 with three records of 512, the last record begins at 1024 and is 100 bytes
    // long. A failed multiplication or a remainder outside 1 to 511 in this example leaves the
    // full record size.
    if (bytes::checked_mul(record, int64_t(o->recsize), before) && o->size > before &&
        o->size - before < int64_t(o->recsize))
      return uint32_t(o->size - before);
  }
  return o->recsize;
}

void tvolume::objdata_recordbody(const objdata*, uint32_t recsize, int64_t, uint32_t& bodyoffset,
                                 uint32_t& bodylength, bool& hasbody) {
  bodyoffset = 0;
  bodylength = recsize;
  hasbody = false;
}

logerror tvolume::objdata_read_record(objdata* o, void* buffer, int64_t record, uint32_t size,
                                      uint32_t& dataoffset, uint32_t& bytes, uint32_t flags,
                                      uint8_t, int32_t owner) {
  dataoffset = 0;
  bytes = 0;
  int64_t position = objdata_record_position(o, 0, record);
  uint32_t done = 0;
  logerror r = read_disk_data(o, size, position, buffer, flags, done, owner);
  if (o && position >= 0 && position < o->size)
    bytes = uint32_t(std::min<int64_t>(size, o->size - position));
  return r;
}

// Unlike objdata_read_record, this reports the count from read_disk_data and clears the buffer
// beyond it, so a read stopped early leaves no old bytes behind.
logerror tvolume::read_record_zerofilled(objdata* o, void* buffer, int64_t record,
                                         uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                         uint32_t flags, int32_t owner) {
  dataoffset = 0;
  uint32_t done = 0;
  const logerror r =
      read_disk_data(o, size, objdata_record_position(o, 0, record), buffer, flags, done, owner);
  if (buffer && done < size) std::memset(static_cast<uint8_t*>(buffer) + done, 0, size - done);
  bytes = done;
  return r;
}

bool tvolume::objdata_getrun(const objdata* o, int32_t index, int64_t& devposition,
                             int64_t& virtlength, int64_t& bytelength, bool& isinline,
                             uint32_t& kind) {
  // The whole object is a single run, so any index other than 0 ends the enumeration.
  if (!o || index != 0) return false;
  devposition = objdata_record_disk_position(o, 0);
  bytelength = objdata_wholebytes(*o);
  virtlength = 0;
  isinline = false;
  kind = 0;
  return true;
}

bool tvolume::objdata_sparsewithin(const objdata*, int64_t) { return false; }

logerror tvolume::read_disk_data(objdata* o, uint32_t count, int64_t position, void* buffer,
                                 uint32_t flags, uint32_t& done, int32_t owner) {
  done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!o) {
    // Without an object the buffer is zeroed and the read succeeds with done at 0.
    if (out && count) std::memset(out, 0, count);
    return kLeOk;
  }
  // Raw access may read to the end of the last whole record; other reads stop at the object's
  // size.
  const int64_t limit = (flags & kRwRawAccess) ? objdata_wholebytes(*o) : o->size;
  uint32_t avail = 0;
  if (position >= 0 && position < limit)
    avail = uint32_t(std::min<int64_t>(count, limit - position));
  done = avail;
  // The part beyond the limit is zeroed before any device access. Reading 512 bytes at position
  // 512 of a 1000-byte object leaves 488 to read and 24 zeros.
  if (avail < count && out) std::memset(out + avail, 0, count - avail);
  if (avail == 0) return kLeOk;
  int64_t devposition = objdata_record_disk_position(o, position);
  // Without a buffer the call only reports how many bytes are available, and the device is not
  // touched.
  if (!out) return kLeOk;
  if (devposition == -1 || !dev) {
    std::memset(out, 0, avail);
    return kLeNoData;
  }
  // The device's own byte count is taken only with the flags that can stop a read early; otherwise
  // done stays at the clipped length, even when the read returns an error.
  const bool counted = flags & (kRwStopAtError | kRwStopAfterData);
  uint64_t got = 0;
  devio_status st = _readdevi(dev, out, avail, devposition, counted ? &got : nullptr, flags, owner);
  if (counted) done = uint32_t(std::min<uint64_t>(got, avail));
  return st == kDevOk ? kLeOk : drv_to_logerror(st, flags);
}

logerror tvolume::write_disk_data(objdata*, uint32_t, int64_t, const void*, uint32_t,
                                  uint32_t& done) {
  done = 0;
  return kLeWriteNotPossible;
}

bool tvolume::objdata_editable(const objdata*) { return true; }

bool tvolume::objdata_israw(const objdata*) { return true; }

uint32_t tvolume::objdata_rawswitches(const objdata*) { return 0; }

bool tvolume::objdata_rawswitch(objdata*, uint32_t) { return true; }

}  // namespace vorn
