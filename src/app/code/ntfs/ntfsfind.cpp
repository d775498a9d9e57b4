// NTFS find data, item names and directory times; index entries read back by position.
#include "ntfs/ntfsfind.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "editor/viewt.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/mftsecruns.h"
#include "volumes/dirtime.h"

namespace vorn {
namespace {

// $FILE_NAME value (also the key of a $I30 entry).
constexpr uint32_t kFnCreated = 0x08, kFnModified = 0x10, kFnChanged = 0x18, kFnAccessed = 0x20;
// Offsets here count from the start of the $FILE_NAME value. In a directory entry that value is
// the key, so code holding the whole entry has to add kEntryKey first, as _ntfs_entry2SysFindData
// does for the parent.
constexpr uint32_t kFnDataSize = 0x30;
// $STANDARD_INFORMATION value.
constexpr uint32_t kSiCreated = 0x00, kSiFlags = 0x20, kSiMinValue = 0x24;
// An index entry must be longer than its header and the key up to the name.
constexpr uint32_t kEntryNamedMin = kEntryKey + kFnName;
constexpr uint32_t kEntrySeqNo = 0x06;
// Marks a locator without a record number. It has the bit pattern of -1, so casting it to the
// int32_t mftno of the find data gives -1.
constexpr uint32_t kNoMftNo = 0xFFFFFFFF;

struct typename_ {
  uint32_t type;
  const char16_t* name;
};
// $DATA (0x80) has no row, because ntfs_attr_getname returns before the lookup for that type.
// Types without a row are shown as UNKNOWN with their hex code.
constexpr typename_ kTypeNames[] = {
    {0x10, u"$STANDARD_INFORMATION"},
    {0x20, u"$ATTRIBUTE_LIST"},
    {0x30, u"$FILE_NAME"},
    {0x40, u"$OBJECT_ID"},
    {0x50, u"$SECURITY_DESCRIPTOR"},
    {0x60, u"$VOLUME_NAME"},
    {0x70, u"$VOLUME_INFORMATION"},
    {0x90, u"$INDEX_ROOT"},
    {0xA0, u"$INDEX_ALLOCATION"},
    {0xB0, u"$BITMAP"},
    {0xC0, u"$REPARSE_POINT"},
    {0xD0, u"$EA_INFORMATION"},
    {0xE0, u"$EA"},
    {0xF0, u"$PROPERTY_SET"},
    {0x100, u"$LOGGED_UTILITY_STREAM"},
};

// Appends text at n (kept below capacity with a terminator); the new length.
int put(char16_t* buf, int n, int capacity, std::u16string_view s) {
  for (char16_t ch : s) {
    // One unit stays reserved for the terminator, and text that does not fit is cut without
    // notice: with capacity 4 and n 0, "abcd" stores "abc" and a zero at index 3.
    if (n + 1 >= capacity) break;
    buf[n++] = ch;
  }
  if (n < capacity) buf[n] = 0;
  return n;
}

std::u16string dec(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// Lower-case hex without a prefix and with at least two digits: 5 gives "05", 0x100 gives "100".
// The do loop runs once even for 0, which becomes "00".
std::u16string hex2(uint32_t v) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string s;
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v);
  if (s.size() < 2) s.insert(s.begin(), u'0');
  return s;
}

// False also when no record is loaded, so a caller that wants to tell a deleted record from an
// unread one must test f.rec.empty() itself.
bool baseinuse(const ntfile& f) {
  return !f.rec.empty() && (bytes::le16(f.rec, kFileFlags) & kFileInUse);
}

// The file's own MFT number: by number, or from a header that carries it.
uint32_t filemftno(const ntfile& f) {
  if (f.loc.pos == -1) return f.loc.mftno;
  // A record found by its position may have no known number. The header holds one only in the
  // newer layout, told apart by an update sequence array that starts at kFileUsaOffsetNew or
  // later; in the older layout other data lies at that place.
  if (f.rec.size() > kFileMftNo + 4 && bytes::le16(f.rec, kFileUsaOffset) >= kFileUsaOffsetNew)
    return bytes::le32(f.rec, kFileMftNo);
  return f.loc.mftno;
}

// Turns a caller's const pointer into a writable entry of f.attrs by its index. Null, an empty
// list or an index outside the list gives nullptr, which callers take as "no attribute chosen".
ntattr* firstentry(ntfile& f, const ntattr* a) {
  if (!a || f.attrs.empty()) return nullptr;
  const ptrdiff_t i = a - f.attrs.data();
  if (i < 0 || i >= f.count()) return nullptr;
  return &f.attrs[size_t(i)];
}

int64_t le64s(std::span<const uint8_t> b, size_t at) { return int64_t(bytes::le64(b, at)); }

}  // namespace

// ---- Names and times ----

void ntfiletimes2dir(const uint64_t times[4], dirtimepair& pair, bool reset) {
  if (reset) pair = dirtimepair{};
  for (int i = 0; i < 4; i++) {
    // A zero result counts as no date and is skipped, just as a zero pair.earliest means not set
    // yet. From a zeroed pair, results of 100, 90, 120 and 130 in the order of times give earliest
    // 100 and latest 120: the 90 is a modification and the 130 an access.
    const uint16_t t = tm2dir(times[i]);
    if (!t) continue;
    // The modification time never dates the content's start, the access time never its end.
    if (i != 1 && (!pair.earliest || t < pair.earliest)) pair.earliest = t;
    if (i != 3 && t > pair.latest) pair.latest = t;
  }
}

// The unnamed $DATA is the file's plain content and gets no suffix. A $DATA named "s" gives ":s",
// an $INDEX_ROOT named "$I30" gives ":$I30:$INDEX_ROOT", and without a name the two colons meet as
// in "::$INDEX_ROOT".
int ntfs_attr_getname(const ntattr* attr, char16_t* buf, int capacity) {
  if (!buf || capacity <= 0) return 0;
  buf[0] = 0;
  if (!attr || (attr->type == kAttrData && attr->name.empty()) || capacity < 2) return 0;
  int n = put(buf, 0, capacity, u":");
  n = put(buf, n, capacity, attr->name);
  if (attr->type == kAttrData) return n;
  std::u16string type;
  for (const typename_& t : kTypeNames)
    if (t.type == attr->type) type = t.name;
  if (type.empty()) type = u"UNKNOWN(0x" + hex2(attr->type) + u")";
  // The type is added whole or left out, unlike the name, which may be cut. With n 5 and "$BITMAP"
  // the sum is 13, so a capacity of 14 is the smallest that holds it with the terminator.
  if (n + 1 + int(type.size()) < capacity) {
    n = put(buf, n, capacity, u":");
    n = put(buf, n, capacity, type);
  }
  return n;
}

int _ntfs_getfilename_ex(ntfile& f, const ntattr* attr, int32_t& parent, bool suffix, char16_t* buf,
                         int capacity, int32_t& namelen) {
  namelen = 0;
  if (!buf || capacity <= 0) return 0;
  buf[0] = 0;
  int n = 0;
  if (parent == kParentByPosition) {
    // A record shown by where its data lies: named after the VCNs of its data.
    const ntattr* a = firstentry(f, attr);
    // The data that names the record is the attribute passed in, else the unnamed $DATA, else the
    // first nonresident attribute of whatever type.
    int32_t index;
    if (!a) a = _ntfs_find_attr_uni(f, kAttrData, {}, index);
    if (!a)
      for (const ntattr& e : f.attrs)
        if (e.nonresident) {
          a = &e;
          break;
        }
    if (!a) {
      n = put(buf, 0, capacity, u"[MFT" + dec(filemftno(f)) + u"]");
    } else if (a->nonresident && is_mftrecs_thesame(a->loc, f.loc) && a->length > 0 &&
               uint64_t(a->offset) + kAttrRunsOffset <= f.rec.size()) {
      // The exact VCN range can be read only when the attribute's header lies in the record held
      // in f.rec. For a header in another record a->offset would point at unrelated bytes, so the
      // branch below uses just the start VCN kept in the entry.
      const std::span<const uint8_t> r(f.rec);
      n = put(buf, 0, capacity,
              u"[vcn" + dec(le64s(r, a->offset + kAttrStartVcn)) + u"-" +
                  dec(le64s(r, a->offset + kAttrLastVcn)) + u"]");
    } else {
      n = put(buf, 0, capacity, u"[vcn" + dec(a->startvcn) + u"]");
    }
  } else {
    // Other small negative parents mean "any directory" here. Since parent is a reference, the
    // caller sees this change and, when a name is found, the directory of that name.
    if (parent < 0 && parent > -16) parent = kParentAny;
    std::vector<uint8_t> value(kFileNameBuffer);
    if (ntfs_getfilename(f, -1, value, parent)) {
      if (parent == kParentAny) parent = int32_t(bytes::le32(value, kFnParent));
      const ntfs_name nm = ntfs_fnname(value);
      n = put(buf, 0, capacity, nm.view());
    } else if (!f.rec.empty() &&
               (bytes::le32(f.rec, kFileBaseRef) || bytes::le16(f.rec, kFileBaseRefHigh))) {
      // A nameless extension record is shown under the number and sequence of its base record,
      // since the names belong to the file as a whole.
      n = put(buf, 0, capacity,
              u"$file" + dec(bytes::le32(f.rec, kFileBaseRef)) + u"-" +
                  dec(bytes::le16(f.rec, kFileBaseSeq)));
    } else {
      const uint32_t seq = f.rec.empty() ? f.seqno : GetFileSeqNo(f.rec);
      n = put(buf, 0, capacity, u"$file" + dec(filemftno(f)) + u"-" + dec(seq));
    }
  }
  // Taken before the suffix is added, so a caller can split the displayed text into file name and
  // stream part.
  namelen = n;
  if (suffix && attr) {
    for (int i = 0; i < n; i++)
      if (buf[i] == 0) buf[i] = u'_';
    // put keeps n below capacity, so at least one unit is left here for the suffix's terminator.
    n += ntfs_attr_getname(attr, buf + n, capacity - n);
  }
  return n;
}

// ---- Find data ----

bool ntfs_entry2FindData(std::span<const uint8_t> entry, finddata& fd) {
  // Both size checks come before the first write to fd, so a false result leaves it as it was. The
  // buffer may be longer than the entry; the key is cut to the entry's own length.
  if (entry.size() <= kEntryNamedMin) return false;
  const uint32_t length = bytes::le16(entry, kEntryLength);
  if (length <= kEntryNamedMin || length > entry.size()) return false;
  const std::span<const uint8_t> key = entry.subspan(kEntryKey, length - kEntryKey);
  fd.id = int32_t(bytes::le32(entry, kEntryFileRef));
  fd.flags = 0;
  const ntfs_name nm = ntfs_fnname(key);
  // A longer name is cut to kFindNameMax units, which leaves room for the terminator written
  // below.
  fd.namelen = int32_t(std::min<uint32_t>(nm.length, kFindNameMax));
  std::memcpy(fd.name, nm.units, size_t(fd.namelen) * 2);
  fd.name[fd.namelen] = 0;
  const uint32_t flags = bytes::le32(key, kFnFlags);
  // The directory bit of a $FILE_NAME, 0x10000000, lies outside kNtfsAttrMask and would be lost by
  // the mask, so it is translated to kAttrDirectory separately.
  fd.attributes = (flags & kNtfsAttrMask) | ((flags & kNtfsKeyDirectory) ? kAttrDirectory : 0);
  fd.ctime = le64s(key, kFnCreated);
  fd.mtime = le64s(key, kFnModified);
  fd.chtime = le64s(key, kFnChanged);
  fd.atime = le64s(key, kFnAccessed);
  // This is the copy of the size that the directory entry carries. The file's record is not read,
  // so it can differ from what ntfs_attr2filesize reports.
  fd.size = le64s(key, kFnDataSize);
  return true;
}

// The fields for the attribute's record and index, and fiddir and fidentry, are not written here.
// A caller that reuses fd for several entries keeps their old values.
bool _ntfs_entry2SysFindData(std::span<const uint8_t> entry, ntfs_finddata& fd, int32_t value) {
  if (!ntfs_entry2FindData(entry, fd)) return false;
  fd.recerror = value;
  fd.mftno = int32_t(bytes::le32(entry, kEntryFileRef));
  fd.recpos = -1;
  // The sequence number is the upper 16 bits of the 8-byte file reference, hence offset 6 of the
  // entry.
  fd.seqno = bytes::le16(entry, kEntrySeqNo);
  fd.parent = int32_t(bytes::le32(entry, kEntryKey + kFnParent));
  fd.recsource = kSrcMft;
  fd.attrplace = 0;
  fd.keycount = 0;
  return true;
}

// Only the encrypted bit of attributes is touched; the other bits pass through. The size comes
// from the entry itself when it is resident or processed, otherwise from the header's claims
// limited by what the last segment maps.
int64_t ntfs_attr2filesize(ntfile& f, const ntattr* attr, uint32_t& attributes, bool* damaged) {
  if (damaged) *damaged = false;
  ntattr* a = firstentry(f, attr);
  if (a && a->type == kAttrData && (a->flags & kNtfsAttrEncrypted))
    attributes |= kNtfsAttrEncrypted;
  else
    attributes &= ~kNtfsAttrEncrypted;
  if (!a) return 0;
  int64_t size = a->datasize;
  if (!a->nonresident || !f.volume) {
    if (damaged) *damaged = a->sizecut;
    return size;
  }
  // The segments of one attribute are taken as neighbours in f.attrs. With first 3 and 2 segments
  // the last is 4; the clamp keeps the index in the list if fewer entries are there.
  const ptrdiff_t first = a - f.attrs.data();
  const ptrdiff_t last =
      std::clamp<ptrdiff_t>(first + std::max(a->segments, 1) - 1, first, f.count() - 1);
  const ntattr& l = f.attrs[size_t(last)];
  // The bytes the last segment's header maps (-1: no header seen).
  int64_t mapped = -1;
  if (l.length > 0 || a->startvcn == 0) {
    // The last VCN plus one, times the cluster size: a last VCN of 9 with 4096-byte clusters maps
    // 40960 bytes. An overflow becomes INT64_MAX, which sets no bound of its own.
    int64_t vcns;
    if (!bytes::checked_add(std::max<int64_t>(std::max(l.hdrlastvcn, l.startvcn), -1), int64_t(1),
                            vcns) ||
        !bytes::checked_mul(vcns, int64_t(f.volume->clustersize), mapped))
      mapped = INT64_MAX;
  }
  int64_t alloc = a->allocsize, init = a->initsize;
  if (a->startvcn == 0 && a->datasize == 0 && baseinuse(f)) {
    // A size lost from the header: the clusters the last segment reaches.
    size = alloc = init = mapped;
  } else if (a->processed()) {
    // A processed attribute has its final sizes, and sizecut tells whether they were reduced then.
    // The lost-size case is tested first, so it applies to processed attributes too.
    if (damaged) *damaged = a->sizecut;
    return size;
  }
  // Not processed: the header's sizes, bounded by what the last segment's header maps.
  const bool cut = ntfs_bound_sizes(true, a->flags, l.length > 0 ? mapped : -1,
                                    ntfs_volbytes(*f.volume), alloc, size, init);
  if (damaged) *damaged = cut;
  return size;
}

void _ntfs_file2preFindData(ntfs_finddata& fd, ntfile& f, const ntattr* attr, bool isdir,
                            bool suffix, int32_t& parent) {
  fd = ntfs_finddata{};
  uint32_t siflags = 0;
  // Times and flags stay zero when $STANDARD_INFORMATION is missing, unreadable or shorter than 36
  // bytes: four times of 8 bytes and the 4 flag bytes.
  int64_t times[4] = {};
  int32_t index;
  if (_ntfs_find_attr_uni(f, kAttrStandardInformation, {}, index)) {
    uint8_t value[kSiMinValue] = {};
    devio_request req;
    req.buffer = value;
    req.count = kSiMinValue;
    if (ntfs_read_attr_uni(f, kAttrStandardInformation, {}, 0, req) == kLeOk &&
        req.count >= kSiMinValue) {
      for (int i = 0; i < 4; i++) times[i] = le64s(value, kSiCreated + 8 * size_t(i));
      siflags = bytes::le32(value, kSiFlags);
    }
  }
  int32_t namelen;
  // This call may replace parent with the directory of the name it chose. kParentByPosition passes
  // through unchanged, which the size test below relies on.
  fd.namelen = _ntfs_getfilename_ex(f, attr, parent, suffix, fd.name, kFindNameMax + 1, namelen);
  fd.attributes = (siflags & kNtfsAttrMask) | (isdir ? kAttrDirectory : 0);
  fd.id = filemftno(f);
  fd.ctime = times[0];
  fd.mtime = times[1];
  fd.chtime = times[2];
  fd.atime = times[3];
  fd.size = 0;
  if (!isdir && parent != kParentByPosition) {
    ntattr* a = firstentry(f, attr);
    logerror err;
    if (!a)
      a = _ntfs_prepare_attr_uni(f, kAttrData, {}, kNtfsTreeReadFlags, 0, index, err);
    else if (!a->processed() && a >= f.attrs.data()) {
      // Processing can add entries to f.attrs and move the array, so the place is kept as an index
      // and the pointer is taken again afterwards.
      int32_t i = int32_t(a - f.attrs.data());
      ntfs_process_attribute(f, i, kNtfsTreeReadFlags, 0, err);
      a = &f.attrs[size_t(i)];
    }
    bool damaged = false;
    if (a) fd.size = ntfs_attr2filesize(f, a, fd.attributes, &damaged);
    if (damaged) fd.flags |= kFxDamaged;
  }
}

void _ntfs_file2SysFindData(ntfs_finddata& fd, ntfile& f, bool isdir, const ntattr* attr,
                            int32_t treevalue, bool suffix, int32_t parent, int32_t attrindex) {
  // Must come first: it resets the whole of fd and settles parent, which is stored and tested
  // below.
  _ntfs_file2preFindData(fd, f, attr, isdir, suffix, parent);
  fd.recerror = f.rec.empty() ? treevalue : int32_t(f.recerror);
  // Deleted is claimed only from a loaded header whose in-use bit is clear; an unread record is
  // not marked.
  if (!f.rec.empty() && !baseinuse(f)) fd.flags |= kFxNtfsDeleted;
  fd.recpos = f.loc.pos;
  fd.mftno = int32_t(filemftno(f));
  fd.parent = parent;
  if (f.loc.pos != -1 && f.volume && f.volume->sys) fd.flags |= kFxNtfsPositioned;
  if (parent == kParentByPosition) fd.flags |= kFxNtfsByPosition;
  fd.seqno = f.rec.empty() ? f.seqno : GetFileSeqNo(f.rec);
  if (const ntattr* a = firstentry(f, attr)) {
    // An entry with length 0 has no header seen, so its id selects it; otherwise the header's
    // offset does. Id 3 gives 0x20003, offset 0x98 gives 0x40098. The record position and number
    // stored next tell which record the offset belongs to.
    fd.attrplace = a->length == 0 ? kSelById + a->id : kSelByOffset + a->offset;
    fd.attrrecpos = a->loc.pos;
    fd.attrrecno = int32_t(a->loc.mftno);
  } else if (attrindex >= 0 && attrindex < f.count()) {
    // No attribute was passed, but the tree named one by index: it is selected by the offset kept
    // in its entry, and the index is stored as well.
    const ntattr& a2 = f.attrs[size_t(attrindex)];
    fd.attrplace = kSelByListOffset + a2.offset;
    fd.attrrecpos = a2.loc.pos;
    fd.attrrecno = int32_t(a2.loc.mftno);
    fd.attrindex = attrindex;
  }
}

void ntfs_SysFindData2DrawParams(const ntfs_finddata& fd, ntfs_frec& rec) {
  rec.id = FId{fd.fiddir, fd.fidentry};
  // The first match wins: an item that cannot be marked and is not a stream gets 1 even if it is
  // also shown by position.
  rec.sortclass = ((fd.flags & kFxNotMarkable) && !(fd.flags & kFxStream)) ? 1
                  : (fd.flags & kFxNtfsByPosition)                         ? 2
                                                                           : 0;
  rec.secondary = int32_t(fd.recsource);
  rec.attributes = fd.attributes;
  rec.flags = fd.flags;
  rec.size = fd.size;
  rec.modified = fd.mtime;
  // Record number in the high half, sequence number in the low half: record 5 with sequence 2
  // gives 0x0000000500000002. The cast to uint32_t keeps a negative number from spreading its sign
  // into the upper bits before the shift.
  rec.dataposition = int64_t(fd.seqno & 0xFFFFFFFFu) | (int64_t(uint32_t(fd.mftno)) << 32);
  const int n = std::clamp<int>(fd.namelen, 0, kFRecNameMax);
  std::memcpy(rec.name, fd.name, size_t(n) * 2);
  rec.name[n] = 0;
  rec.recpos = fd.recpos;
  rec.mftno = fd.mftno;
  rec.zero = 0;
  rec.notdir = (fd.attributes & kAttrDirectory) ? 0 : 1;
  rec.recsource = fd.recsource;
  rec.ntattributes = fd.attributes;
  rec.seqno = fd.seqno;
}

// ---- Records behind tree references ----

void _ntfs_mftrecparams(uint32_t source, int64_t number, const mftsecruns* frags, mftrecloc& loc) {
  // Set to "names nothing" first, so each early return below leaves a locator that ntfs_locvalid
  // rejects.
  loc = mftrecloc{-1, kNoMftNo};
  if (number < 0 || number > INT32_MAX) return;
  if (source == kSrcMft) {
    loc.mftno = uint32_t(number);
    return;
  }
  if (!frags) return;
  int64_t pos;
  if (source >= 1 && source <= frags->runs.size()) {
    // Sources count from 1, so source 1 is runs[0].
    const mftsecfrag& fr = frags->runs[source - 1];
    if (number >= fr.len) return;
    if (!bytes::checked_mul(number, int64_t(fr.FILE), pos) ||
        !bytes::checked_add(pos, fr.ofs, pos))
      return;
    // The byte position is number * fr.FILE + fr.ofs: number 3 with FILE 1024 and ofs 0x100000
    // gives 0x100C00. An overflow in either step returned above with an invalid locator.
    loc.pos = pos;
    // The MFT number is known only when the fragment has a starting number and the sum fits 31
    // bits. Without it the record is still reachable by position.
    loc.mftno = fr.file >= 0 && fr.file + number <= INT32_MAX
                    ? uint32_t(fr.file + number)
                    : kNoMftNo;
    return;
  }
  if (source >= kSrcSecondList && source - kSrcSecondList < frags->rest.size()) {
    const mftshortrun& r = frags->rest[source - kSrcSecondList];
    if (!bytes::checked_mul(number, int64_t(r.recsize), pos) ||
        !bytes::checked_add(pos, r.pos, pos))
      return;
    // Records of the second list get a position only; their mftno stays kNoMftNo.
    loc.pos = pos;
  }
}

bool ntfs_locvalid(const mftrecloc& loc) { return loc.pos != -1 || loc.mftno != kNoMftNo; }

std::vector<uint8_t> _GetMftRec(tntfs_volume& vol, const mftrecloc& loc, logerror& err,
                                uint32_t flags, int32_t owner) {
  err = kLeOk;
  if (!ntfs_locvalid(loc) || vol.mftrecsize == 0 || vol.mftrecsize > kNtfsMaxRecord ||
      (loc.pos == -1 && !vol.mftdata() && vol.mftfile < 0)) {
    // Reached for a locator that names nothing, a record size of zero or above kNtfsMaxRecord, or
    // a record wanted by number while the volume has neither MFT data nor an MFT file to find it
    // in.
    err = kLeNoData;
    return {};
  }
  std::vector<uint8_t> rec(vol.mftrecsize);
  if (!ntfs_read_mftrec_ex(&vol, vol.dev, loc, rec, flags, err, owner)) {
    // Makes sure an empty result comes with an error even when the read gave no code.
    if (!err) err = kLeReadError;
    return {};
  }
  return rec;
}

// ---- Index entries of a directory ----

bool ntvol_prepare_dir(ntfs_dirhandle& d, tntfs_volume& vol, int32_t mftno, uint32_t flags,
                       int32_t owner) {
  // Closes the handle before anything else. open is set only at the end, so after a failure
  // ntvol_get_entry will not use this handle as its cached one.
  ntvol_clear_dir(d);
  logerror err;
  if (mftno < 0 || !_ntfs_init_file(d.file, vol, uint32_t(mftno), flags, err, owner)) return false;
  int32_t index;
  d.root = _ntfs_prepare_attr_uni(d.file, kAttrIndexRoot, ntfs_sysfilenames[kSysNameI30],
                                  kNtfsTreeReadFlags, owner, index, err);
  // Defaults from the volume, kept when the header of the index root cannot be read in full;
  // otherwise the directory's own values replace them.
  d.blocksize = vol.indxrecsize;
  d.vcnsperblock = vol.rootblocksize;
  if (d.root) {
    uint8_t head[kRootNode] = {};
    devio_request req;
    req.buffer = head;
    req.count = kRootNode;
    req.owner = owner;
    if (ntfs_read_attr(d.file, d.root, req, 0) == kLeOk && req.count == kRootNode) {
      d.blocksize = bytes::le32(head, kRootBlockSize);
      d.vcnsperblock = head[kRootClustersPerBlock];
    }
  }
  // A null result is not a failure: a small directory keeps its entries in the root alone.
  // getentry then refuses positions beyond the root.
  d.alloc = _ntfs_prepare_attr_uni(d.file, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30],
                                   kNtfsTreeReadFlags, owner, index, err);
  // The root's pointer may move when the allocation's entries are added.
  d.root = _ntfs_find_attr_uni(d.file, kAttrIndexRoot, ntfs_sysfilenames[kSysNameI30], index);
  if (!d.root) {
    ntvol_clear_dir(d);
    return false;
  }
  d.mftno = mftno;
  d.open = 1;
  return true;
}

void ntvol_clear_dir(ntfs_dirhandle& d) {
  ntfs_clear_file(d.file);
  // Without this, a block of the previous directory could be handed out for the same block number
  // of the next one. root and alloc point into file's attributes and have to go together with it.
  d.lastblock = -1;
  d.block.clear();
  d.root = d.alloc = nullptr;
  d.mftno = -1;
  d.open = 0;
}

namespace {

// The entry at a position of a prepared directory, copied into out.
bool getentry(ntfs_dirhandle& d, uint32_t position, std::vector<uint8_t>& out, logerror& err,
              uint32_t flags, int32_t owner) {
  // Set in advance so that the plain false returns below carry an error; only a failed block read
  // replaces it with its own code.
  err = kLeNoData;
  const uint32_t recsize = uint32_t(d.file.rec.size());
  std::vector<uint8_t> node;
  uint32_t offset, end;
  // Positions form one range: those below the record size are offsets in the root's node, the rest
  // run through the index blocks one after another.
  if (position < recsize) {
    if (!d.root) return false;
    uint32_t bytes = 0;
    if (ntfs_readdir_root(d.file, d.root, node, bytes, flags, owner) != kLeOk) return false;
    offset = position;
    end = bytes;
  } else {
    if (!d.alloc || d.blocksize < 512 || d.blocksize > kNtfsMaxRecord || d.vcnsperblock == 0)
      return false;
    // With a record size of 1024 and blocks of 4096, position 9296 is 8272 bytes past the root
    // part: block 2, offset 80.
    const uint32_t block = (position - recsize) / d.blocksize;
    offset = (position - recsize) % d.blocksize;
    int64_t vcn;
    if (!bytes::checked_mul(int64_t(block), int64_t(d.vcnsperblock), vcn) || vcn > INT32_MAX)
      return false;
    if (d.lastblock != int64_t(block) || d.block.size() != d.blocksize) {
      // Cleared before the buffer is overwritten, so a failed read does not leave a partly filled
      // block marked as the cached one.
      d.lastblock = -1;
      d.block.assign(d.blocksize, 0);
      if (logerror r = _ntfs_readdir_record(d.file, d.alloc, int32_t(vcn), d.vcnsperblock,
                                            d.blocksize, d.block, flags, owner)) {
        err = r;
        return false;
      }
      d.lastblock = block;
    }
    node = d.block;
    end = d.blocksize;
  }
  // The fixed header must fit before its length field can be read; the length is then checked
  // against the end of the node. Entries without a name, such as the end entry, are refused as too
  // short.
  if (uint64_t(offset) + kEntryMinLength > end) return false;
  const uint32_t length = bytes::le16(node, offset + kEntryLength);
  if (length <= kEntryNamedMin || uint64_t(offset) + length > end) return false;
  out.assign(node.begin() + offset, node.begin() + offset + length);
  err = kLeOk;
  return true;
}

}  // namespace

bool ntvol_get_entry(ntfs_dirhandle* cached, tntfs_volume& vol, int32_t dirmft, uint32_t position,
                     std::vector<uint8_t>& out, logerror& err, uint32_t flags, int32_t owner) {
  // With dirmft -1 an open cached directory is used whatever its number. Without one, -1 fails in
  // ntvol_prepare_dir and ends as kLeNoData.
  if (cached && cached->open && (dirmft == -1 || cached->mftno == dirmft))
    return getentry(*cached, position, out, err, flags, owner);
  // A temporary handle prepares the whole directory for one entry, so callers reading many entries
  // should pass a prepared one.
  ntfs_dirhandle d;
  if (!ntvol_prepare_dir(d, vol, dirmft, flags, owner)) {
    err = kLeNoData;
    return false;
  }
  return getentry(d, position, out, err, flags, owner);
}

int32_t ntfs_dirid_tovalid(int32_t parent) {
  // Values of -16 and below and those from 0 up are returned unchanged.
  return parent > -16 && parent < 0 ? kParentByPosition : parent;
}

uint32_t ntfs_getnewtemplatetype(uint32_t viewtype) {
  if (viewtype < kViewMftRecord || viewtype > kViewAttrList) return viewtype;
  const uint32_t templ = viewtype - kViewMftRecord + 137;
  // A negative lookup result means no such template is loaded, and the view type stays as it was.
  return gettemplate_for_templtype(templ) >= 0 ? templ : viewtype;
}

}  // namespace vorn
