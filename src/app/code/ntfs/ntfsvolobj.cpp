// The NTFS volume's answers about its objects: records, positions, sizes, runs, titles and
// data.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsefs.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

constexpr uint16_t kStrFile = 2004;       // "File"
constexpr uint16_t kStrDirectory = 2005;  // "Directory"
constexpr char16_t kNoBreakSpace = 0x00A0;
constexpr char16_t kSaveName[] = u"sectors.bin";
constexpr char16_t kRawMark[] = u"(raw) ";
constexpr uint32_t kRawForceFlag = 0x1000000;  // read flag: read as stored

// An object of another type yields nullptr here; most methods below then hand the call to tvolume.
const ntfs_objdata* ntfsobj(const objdata* o) { return dynamic_cast<const ntfs_objdata*>(o); }
// The volume's routines read through the object's file (attributes are processed lazily and
// read through their record), so a constant object is read through a non-constant view.
ntfs_objdata* mutableobj(const objdata* o) {
  return const_cast<ntfs_objdata*>(dynamic_cast<const ntfs_objdata*>(o));
}

// In index mode this is the length of record 0, and so the distance by which all index blocks are
// shifted in object positions.
int64_t recsizeof(const ntfs_objdata& o) { return int64_t(o.file.rec.size()); }

// Rounds toward minus infinity so that the remainder is never negative: -1 by 4096 gives quotient
// -1 and remainder 4095, where plain division gives 0 and -1. The divisor must be positive.
int64_t floordiv(int64_t a, int64_t b, int64_t& rem) {
  int64_t q = a / b;
  rem = a % b;
  if (rem < 0) {
    rem += b;
    q--;
  }
  return q;
}

bool isroot(const ntattr* a) {
  return a && a->type == kAttrIndexRoot && a->name == ntfs_sysfilenames[kSysNameI30];
}

// The buffer needs max + 1 units, because the terminator may land at index max. The result counts
// the copied units without it.
int appendtext(char16_t* buf, int at, int max, std::u16string_view s) {
  int n = 0;
  for (char16_t c : s) {
    if (at + n >= max) break;
    buf[at + n++] = c;
  }
  buf[at + n] = 0;
  return n;
}

}  // namespace

// Objects are owned through plain pointers; this delete is the counterpart of the new in
// copy_objdata.
void tntfs_volume::clearobject(objdata* o) { delete o; }

bool tntfs_volume::drvdata_isfiledata(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  return o && !o->raw && !o->indexmode;
}

int tntfs_volume::drvdata_gettitle(const objdata* od, char16_t* buf, bool emptywholedevice,
                                   bool fordisplay, int max) {
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return tvolume::drvdata_gettitle(od, buf, emptywholedevice, fordisplay, max);
  if (!buf || max < 0) return 0;
  buf[0] = 0;
  int n = 0;
  bool quoted = false;
  // The bare FILE record and $DATA streams count as the file itself. Other attributes and
  // directory indexes do not.
  const bool fileobject = !o->attr || (o->attr->type == kAttrData && !o->indexmode);
  // Puts the localized word in front and notes that the name is to be quoted. When it returns
  // early, n stays 0 and the name is written without word or quotes.
  auto prefix = [&](uint16_t id) {
    uint8_t isw = 0;
    const char16_t* t = _dlgtostrW(TextArg::id(id), &isw);
    std::u16string text = t ? t : u"";
    text += kNoBreakSpace;
    // Without room for the name the display form is dropped.
    if (int(text.size()) + 5 > max) return;
    n = appendtext(buf, 0, max, text);
    quoted = true;
  };
  if (isroot(o->attr) && fordisplay) {
    prefix(kStrDirectory);
  } else if (fileobject && fordisplay && !emptywholedevice) {
    prefix(kStrFile);
  } else if (!fordisplay && !fileobject) {
    // An attribute that is not file content gets a fixed name when the title is not for display,
    // so the file's own name is not used for it.
    return appendtext(buf, 0, max, kSaveName);
  }
  // Raw bytes are not the file's content either, so they also get the fixed name outside display.
  // The mark is six units long; asking for ten leaves some room for the name.
  if (o->raw && !emptywholedevice && max - n >= 10) {
    if (!fordisplay) return appendtext(buf, 0, max, kSaveName);
    n += appendtext(buf, n, max, kRawMark);
  }
  const int length = int(WideStrLen(o->title, int(std::size(o->title))));
  // Three units are the least that hold both quotes and one character. The name is then fitted to
  // one unit less than what remains, which keeps a place for the closing quote.
  if (fordisplay && quoted && max - n >= 3) {
    buf[n++] = u'"';
    n += fitnameW(o->title, length, buf + n, !o->indexmode, max - n - 1);
    buf[n++] = u'"';
    buf[n] = 0;
  } else {
    n += fitnameW(o->title, length, buf + n, !o->indexmode, max - n);
  }
  return n;
}

objdata* tntfs_volume::copy_objdata(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return tvolume::copy_objdata(od);
  auto* c = new ntfs_objdata(*o);
  // The member-wise copy took pointers into the original's file. They are cleared and then bound
  // to the copy's own entries, otherwise they would dangle once the original is deleted.
  c->attr = c->indexalloc = c->indexbitmap = c->efsattr = nullptr;
  if (o->attr && o->attrindex >= 0 && o->attrindex < c->file.count())
    c->attr = &c->file.attrs[size_t(o->attrindex)];
  // The main attribute is found by its index, the companions by type and name. If the main one
  // cannot be bound, the companions stay null too.
  if (c->attr) {
    int32_t index;
    if (o->indexalloc)
      c->indexalloc = _ntfs_find_attr_uni(c->file, o->indexalloc->type, o->indexalloc->name, index);
    if (o->indexbitmap)
      c->indexbitmap =
          _ntfs_find_attr_uni(c->file, o->indexbitmap->type, o->indexbitmap->name, index);
    if (o->efsattr)
      c->efsattr = _ntfs_find_attr_uni(c->file, o->efsattr->type, o->efsattr->name, index);
  }
  return c;
}

void tntfs_volume::objdata_getextent(const objdata*, int64_t& start, int64_t& length) {
  start = volstart;
  // Without a known size the extent runs from the volume's start to the end of the device.
  length = volsize != 0 ? volsize : (dev ? get_device_size(dev) : 0) - volstart;
}

int64_t tntfs_volume::objdata_getsize64(const objdata* od, bool wholerecords) {
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return tvolume::objdata_getsize64(od, wholerecords);
  // Raw, index and backup objects span more than one attribute value, so their stored total is
  // used. A plain object reports its attribute's logical size, which need not fill the last
  // record.
  if (wholerecords || o->raw || o->indexmode || o->efsbackup) return o->objsize;
  return o->attr ? o->attr->datasize : 0;
}

int64_t tntfs_volume::objdata_recsnum(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  return o ? o->recordcount : tvolume::objdata_recsnum(od);
}

bool tntfs_volume::objdata_record_mapped(const objdata* od, uint32_t flags, int32_t owner,
                                         int64_t record) {
  ntfs_objdata* o = mutableobj(od);
  if (!o) return tvolume::objdata_record_mapped(od, flags, owner, record);
  if (o->raw) return true;
  if (o->indexmode) {
    // Record 0 is the FILE record and has no bit. Index block n is governed by bit n - 1.
    if (record <= 0 || !o->indexbitmap) return true;
    logerror err;
    const bool bit = _ntfs_get_bit(o->file, o->indexbitmap, flags, record - 1, owner, err);
    // If the bitmap cannot be read, the block counts as mapped, so an error does not make it look
    // unused.
    return bit || err != kLeOk;
  }
  // A resident value or a bare FILE record consists of record 0 alone.
  if (!o->attr || !o->attr->nonresident) return record == 0;
  return true;
}

int64_t tntfs_volume::objdata_record_position(const objdata* od, uint32_t offset,
                                              int64_t record) {
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return tvolume::objdata_record_position(od, offset, record);
  int64_t pos = offset;
  // Record 0 has the FILE record's length, the others objrecsize. With a 1 KiB FILE record and 4
  // KiB blocks, offset 16 of record 2 lies at 1024 + 4096 + 16 = 5136.
  if (o->indexmode && record >= 1) {
    pos += recsizeof(*o);
    record--;
  }
  // The product is formed in 128 bits and clamped, so a huge record number cannot wrap round to a
  // plausible position.
  const __int128 p = __int128(record) * o->objrecsize + pos;
  return p > INT64_MAX ? INT64_MAX : p < INT64_MIN ? INT64_MIN : int64_t(p);
}

void tntfs_volume::objdata_position2record(const objdata* od, int64_t& record, uint32_t& offset,
                                           int64_t position) {
  const ntfs_objdata* o = ntfsobj(od);
  // A zero record size would divide by zero below, so that case goes to the base class.
  if (!o || o->objrecsize == 0) return tvolume::objdata_position2record(od, record, offset, position);
  int64_t rem;
  if (o->indexmode && position >= 0 && position < recsizeof(*o)) {
    record = 0;
    offset = uint32_t(position);
    return;
  }
  // The inverse of objdata_record_position: 5136 less the 1024 of the FILE record is 4112, which
  // is block 1 with remainder 16, hence record 2, offset 16.
  if (o->indexmode)
    record = 1 + floordiv(position - recsizeof(*o), o->objrecsize, rem);
  else
    record = floordiv(position, o->objrecsize, rem);
  offset = uint32_t(rem);
}

int64_t tntfs_volume::objdata_record_disk_position(const objdata* od, int64_t position) {
  ntfs_objdata* o = mutableobj(od);
  if (!o) return tvolume::objdata_record_disk_position(od, position);
  int64_t p;
  ntattr* a;
  // Two steps: the object position becomes an attribute and a position inside it, then that pair
  // becomes a device offset. The raw flag makes the position count from the FILE record instead of
  // from the resident value.
  _ntfs_attr_info_attribute_position(*o, p, a, position);
  return ntfs_attribute_record_disk_position(o->file, a, o->raw, p);
}

int64_t tntfs_volume::objdata_disk_to_object_pos(const objdata* od, int64_t& second,
                                                 int64_t devposition) {
  second = -1;
  ntfs_objdata* o = mutableobj(od);
  if (!o) return tvolume::objdata_disk_to_object_pos(od, second, devposition);
  const int64_t recsize = recsizeof(*o);
  const bool nonresident = o->attr && o->attr->nonresident;
  // The FILE record that holds the object, when it lies on the device.
  bool basedisk = false;
  // For a resident attribute or a bare record, the FILE record's own place is searched first. A
  // returned attribute means p0 must still go through that attribute's runs; without one, p0 is
  // already a device offset.
  if (!nonresident) {
    int64_t p0;
    ntattr* a = ntfs_attribute_attr_allocposition(o->file, o->attr, true, p0, 0);
    int64_t disk = -1;
    if (p0 != -1) disk = a ? ntfs_run_disk_position(this, a, p0) : p0;
    if (disk != -1) {
      basedisk = true;
      if (devposition >= disk && devposition - disk < recsize) return devposition - disk;
    }
  }
  ntattr* search = o->attr;
  int64_t base = 0;
  if (o->indexmode && o->indexalloc) {
    search = o->indexalloc;
    // Index blocks follow the FILE record in the object, so subtracting this negative base adds
    // the record's length. Offset 16 in VCN 1 of 4 KiB clusters becomes 4096 + 16 + 1024 = 5136.
    base = -recsize;
  } else if (basedisk && !nonresident) {
    // The object lies wholly in its FILE record, and the device position was outside that.
    return -1;
  }
  if (!search || !search->nonresident) return -1;
  uint32_t offset;
  const int64_t cluster = ntfs_devsector_to_cluster(*this, offset, devposition);
  if (cluster < 0) return -1;
  // Looks up the runs backwards, from the volume's cluster to the attribute's. The caller gets
  // this virtual cluster in second, even when the byte position is later rejected.
  const int64_t vcn = ntrun_clusnum(search, -1, 0, cluster);
  second = vcn;
  if (vcn < 0) return -1;
  const __int128 pos = __int128(vcn) * clustersize + offset - base;
  return pos < 0 || pos > INT64_MAX ? -1 : int64_t(pos);
}

bool tntfs_volume::record_size_fixed(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  // In index mode record 0 is as long as the FILE record and the rest are index blocks, so the
  // lengths may differ.
  return !o || !o->indexmode;
}

uint32_t tntfs_volume::objdata_record_size(const objdata* od, int64_t record) {
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return tvolume::objdata_record_size(od, record);
  // Index blocks, bare records and non-resident data use the common record size. What remains is a
  // resident attribute, so attr is not null below.
  if ((o->indexmode && record >= 1) || !o->attr || (o->attr->nonresident && !o->indexmode))
    return o->objrecsize;
  // A raw resident attribute is shown with the whole FILE record around it; the logical view has
  // only the value, clamped to 32 bits.
  if (o->raw) return uint32_t(recsizeof(*o));
  return uint32_t(std::clamp<int64_t>(o->attr->datasize, 0, UINT32_MAX));
}

void tntfs_volume::objdata_recordbody(const objdata* od, uint32_t recsize, int64_t record,
                                      uint32_t& bodyoffset, uint32_t& bodylength,
                                      bool& hasbody) {
  bodyoffset = 0;
  bodylength = recsize;
  hasbody = false;
  const ntfs_objdata* o = ntfsobj(od);
  if (!o) return;
  const bool resident = o->attr && !o->attr->nonresident;
  // Only the index root's record has a body set apart from its surroundings.
  hasbody = o->indexmode && record == 0 && resident;
  if (hasbody && o->raw) {
    // The attribute's bytes inside its FILE record.
    const uint64_t start = o->attr->offset, end = start + o->attr->length;
    // Offset and length come from the attribute's header, so both ends are held inside the record.
    // The sum is 64-bit and cannot wrap.
    bodyoffset = uint32_t(std::min<uint64_t>(start, recsize));
    bodylength = uint32_t(std::min<uint64_t>(end, recsize));
    if (start > recsize) bodyoffset = bodylength = recsize;
  } else if (record == 0 && resident && o->attr->datasize >= 0 &&
             uint64_t(o->attr->datasize) < bodylength) {
    // A resident value shorter than the record ends the body early.
    bodylength = uint32_t(o->attr->datasize);
  }
}

logerror tntfs_volume::objdata_read_record(objdata* od, void* buffer, int64_t record,
                                           uint32_t size, uint32_t& dataoffset, uint32_t& bytes,
                                           uint32_t flags, uint8_t spare, int32_t owner) {
  ntfs_objdata* o = mutableobj(od);
  if (!o)
    return tvolume::objdata_read_record(od, buffer, record, size, dataoffset, bytes, flags, spare,
                                        owner);
  auto* buf = static_cast<uint8_t*>(buffer);
  // Set before the null test, so a call without a buffer returns kLeNoData with bytes equal to the
  // requested size.
  bytes = size;
  dataoffset = 0;
  if (!buf) return kLeNoData;
  const int64_t recsize = recsizeof(*o);
  ntattr* read = nullptr;
  logerror r;
  // Four cases follow: the bare record from memory, the raw record through the device, a resident
  // value read from its start, and everything else by object position.
  if (!o->attr && !o->raw) {
    // The base FILE record as it stands in memory.
    std::memset(buf, 0, size);
    bytes = uint32_t(std::min<int64_t>(size, recsize));
    std::memcpy(buf, o->file.rec.data(), bytes);
    // The copy itself cannot fail; the caller gets the error noted when the record was loaded.
    r = o->file.recerror;
  } else if (!o->attr) {
    const int64_t pos = objdata_record_position(o, 0, record);
    if (pos == -1) {
      std::memset(buf, 0, size);
      bytes = 0;
      return kLeNoData;
    }
    r = read_ntfs_attribute(o->file, nullptr, buf, pos, size, true, flags, bytes, owner);
  } else if (!o->attr->nonresident && !o->raw && (!o->indexmode || record == 0)) {
    read = o->attr;
    r = read_ntfs_attribute(o->file, o->attr, buf, 0, size, false, flags, bytes, owner);
  } else {
    const int64_t pos = objdata_record_position(o, 0, record);
    if (pos == -1) {
      std::memset(buf, 0, size);
      bytes = 0;
      return kLeNoData;
    }
    // True when a resident attribute is seen with its FILE record around it. The caller then needs
    // to know where the value lies in the buffer, not only how much was read.
    const bool inrecord = !o->attr->nonresident && pos < recsize;
    if (inrecord) {
      // With the attribute at 256, its value 24 bytes further and pos 0, dataoffset is 280. A
      // value of 100 bytes then makes bytes 380, the end of the value.
      const int64_t d = int64_t(o->attr->offset) + o->attr->valueofs - pos;
      dataoffset = uint32_t(std::clamp<int64_t>(d, 0, size));
      bytes = uint32_t(std::min<int64_t>(size, int64_t(dataoffset) + o->attr->datasize));
    }
    int64_t p;
    _ntfs_attr_info_attribute_position(*o, p, read, pos);
    uint32_t got = 0;
    r = read_ntfs_attribute(o->file, read, buf, p, size, o->raw, flags, got, owner);
    // For a resident attribute, bytes keeps the end of the value computed above; otherwise it is
    // the count really read.
    if (!inrecord) bytes = got;
  }
  if (!o->raw) {
    // Only the used part of a FILE record or an index block.
    const bool mftown = read && o->file.loc.mftno <= 1 && read->type == kAttrData &&
                        read->name.empty();
    if (!o->attr || mftown) {
      const uint32_t used = bytes::le32(std::span<const uint8_t>(buf, size), kFileBytesInUse);
      // The used size comes from the record's own header, so it may only shorten the result. An
      // objrecsize of 0 sets no limit.
      bytes = std::min({bytes, o->objrecsize ? o->objrecsize : bytes, used});
    } else if (read && read->type == kAttrIndexAllocation) {
      // The node's length counts from the node header, not from the start of the block, so that
      // header's offset is added, in 64 bits to avoid wrapping.
      const uint64_t used =
          uint64_t(bytes::le32(std::span<const uint8_t>(buf, size), kIndxNode + kNodeLength)) +
          kIndxNode;
      if (used < bytes) bytes = uint32_t(used);
    }
  }
  return r;
}

bool tntfs_volume::objdata_getrun(const objdata* od, int32_t index, int64_t& devposition,
                                  int64_t& virtlength, int64_t& bytelength, bool& isinline,
                                  uint32_t& kind) {
  ntfs_objdata* o = mutableobj(od);
  if (!o) return tvolume::objdata_getrun(od, index, devposition, virtlength, bytelength, isinline,
                                         kind);
  devposition = -1;
  virtlength = bytelength = 0;
  isinline = false;
  kind = 0;
  if (index < 0) return false;
  ntattr* a = o->attr;
  if (o->indexmode) {
    // The FILE record acts as run 0 of a directory index, so run n of the object is run n - 1 of
    // the index allocation.
    if (index == 0)
      a = nullptr;  // the root part: the FILE record
    else {
      a = o->indexalloc;
      index--;
    }
  }
  if (a && a->nonresident) {
    int64_t lcn, vcn, length;
    logerror err;
    if (!ntrun_getrun(a, index, lcn, vcn, length, err)) return false;
    kind = err;
    const __int128 b = __int128(length) * clustersize;
    bytelength = b > INT64_MAX ? INT64_MAX : int64_t(b);
    // A negative cluster number has no place on the device: devposition stays -1, but the length
    // is still reported and the call succeeds.
    if (lcn >= 0) {
      const __int128 p = __int128(lcn) * clustersize + cio.datastart;
      devposition = p > INT64_MAX ? -1 : int64_t(p);
    }
    return true;
  }
  // The object lives in a FILE record.
  if (index != 0) return false;
  isinline = true;
  const int64_t recsize = recsizeof(*o);
  const mftrecloc& loc = a ? a->loc : o->file.loc;
  // A location that already holds a device offset is used as it is. Otherwise the record number
  // has to be mapped through $MFT's runs.
  if (loc.pos != -1) {
    devposition = loc.pos;
    bytelength = recsize;
    return true;
  }
  ntattr* mft = mftdata();
  if (!mft || !mft->nonresident || clustersize == 0) return false;
  // Record 37 of 1 KiB starts at byte 37888, which with 4 KiB clusters is VCN 9, offset 1024. The
  // cast keeps high record numbers from overflowing 32 bits.
  const int64_t byte = int64_t(loc.mftno) * mftrecsize;
  int64_t lcn, left;
  logerror err;
  if (ntrun_getclusrun(mft, lcn, byte / clustersize, left, err) < 0 || lcn < 0) return false;
  const int64_t off = byte % clustersize;
  const int64_t inrun = left * clustersize - off;
  // A record is found only when it lies wholly in the run that holds its start.
  if (inrun < recsize) return false;
  devposition = lcn * int64_t(clustersize) + cio.datastart + off;
  bytelength = recsize;
  virtlength = 0;
  return true;
}

logerror tntfs_volume::read_disk_data(objdata* od, uint32_t count, int64_t position,
                                      void* buffer, uint32_t flags, uint32_t& done,
                                      int32_t owner) {
  ntfs_objdata* o = mutableobj(od);
  if (!o) return tvolume::read_disk_data(od, count, position, buffer, flags, done, owner);
  done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (o->efsbackup && o->attr && !o->indexmode)
    return ntfs_efsbackup_read(*o, count, out, position, flags, done, owner);
  // The flag lets a single read see the stored bytes without switching the object itself to raw.
  const bool raw = o->raw || (flags & kRawForceFlag);
  ntattr* a = o->attr;
  logerror first = kLeOk;
  if (o->indexmode && o->indexalloc) {
    const int64_t recsize = recsizeof(*o);
    // A read may straddle the FILE record and the index blocks. With a 1 KiB record, 100 bytes
    // from position 1000 take 24 from the record and 76 from the start of the index allocation.
    if (position < recsize) {
      const uint32_t n = uint32_t(std::min<int64_t>(count, recsize - position));
      uint32_t got = 0;
      first = read_ntfs_attribute(o->file, nullptr, out, position, n, true, flags, got, owner);
      done += got;
      // Unless the caller wants to stop, the error is kept and the index blocks are still read;
      // the earlier error is the one returned.
      if (first && (flags & kRwStopAtError)) return first;
      // Advances by the bytes asked for, not those received, so the index blocks land at their
      // right place even after a short read. done counts only the bytes received.
      if (out) out += n;
      count -= n;
      position = recsize;
      if (count == 0) return first;
    }
    position -= recsize;
    a = o->indexalloc;
  }
  uint32_t got = 0;
  const logerror r = read_ntfs_attribute(o->file, a, out, position, count, raw, flags, got, owner);
  done += got;
  if (first || r) return first ? first : r;
  // Sizes cut from a damaged header: the read that reaches the end tells that the data claimed
  // beyond it is not there.
  if (!raw && a && a->sizecut && count > 0 && position >= a->datasize - int64_t(count))
    return kLeDamaged;
  return kLeOk;
}

logerror tntfs_volume::write_disk_data(objdata* od, uint32_t count, int64_t position,
                                       const void* buffer, uint32_t flags, uint32_t& done) {
  done = 0;
  ntfs_objdata* o = mutableobj(od);
  // Logical content cannot be written here, because decompressed or hole-filled bytes have no
  // one-to-one place on disk. Indexes and backup streams are refused even when raw.
  if (!o || !o->raw || o->indexmode || o->efsbackup) return kLeWriteNotPossible;
  return ntfs_readwrite_attribute(o->file, o->attr,
                                  const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)),
                                  position, count, true, true, flags, done, 0);
}

bool tntfs_volume::objdata_editable(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  // Follows the raw state, in line with write_disk_data, which refuses objects that are not raw.
  return o ? o->raw : tvolume::objdata_editable(od);
}

bool tntfs_volume::objdata_israw(const objdata* od) {
  const ntfs_objdata* o = ntfsobj(od);
  return o ? o->raw : tvolume::objdata_israw(od);
}

uint32_t tntfs_volume::objdata_rawswitches(const objdata*) { return 1; }

bool tntfs_volume::objdata_rawswitch(objdata* od, uint32_t) {
  ntfs_objdata* o = mutableobj(od);
  if (!o) return false;
  // Flips the flag whatever switch number is passed and returns the new state. Sizes and record
  // counts stored in the object are not recomputed here.
  o->raw = !o->raw;
  return o->raw;
}

}  // namespace vorn
