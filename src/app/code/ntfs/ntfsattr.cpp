// Attribute headers, the attribute cursor, typed tests, names and system-file numbers.
#include "ntfs/ntfsattr.h"

#include "foundation/bytes.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsrec.h"

namespace vorn {

// Decodes the attribute headers of NTFS file records and walks the attributes of one record. The
// mftattr accessors read little-endian fields and leave offsets and lengths unjudged;
// test_mftattr, also run by the mftattr_of_type checks, does the judging. A walk takes a freshly
// built ntfs_attrcursor to ntfs_firstmftattr and then repeats ntfs_nextmftattr; both hand out
// attributes through arrive, which tests each one. An empty result means the end when error is
// false and a bad attribute when it is true. The other functions compare names and derive record
// and sequence numbers.
uint32_t mftattr::type() const { return bytes::le32(b_, kAttrType); }
uint32_t mftattr::length() const { return bytes::le32(b_, kAttrLength); }
bool mftattr::nonresident() const { return bytes::u8(b_, kAttrNonResident) & 1; }
uint8_t mftattr::namelength() const { return bytes::u8(b_, kAttrNameLength); }
uint16_t mftattr::nameoffset() const { return bytes::le16(b_, kAttrNameOffset); }
uint16_t mftattr::flags() const { return bytes::le16(b_, kAttrFlags); }
uint16_t mftattr::id() const { return bytes::le16(b_, kAttrId); }
uint32_t mftattr::valuelength() const { return bytes::le32(b_, kAttrValueLength); }
uint16_t mftattr::valueoffset() const { return bytes::le16(b_, kAttrValueOffset); }
int64_t mftattr::startvcn() const { return int64_t(bytes::le64(b_, kAttrStartVcn)); }
int64_t mftattr::lastvcn() const { return int64_t(bytes::le64(b_, kAttrLastVcn)); }
uint16_t mftattr::runsoffset() const { return bytes::le16(b_, kAttrRunsOffset); }
uint16_t mftattr::compunit() const { return bytes::le16(b_, kAttrCompUnit); }
int64_t mftattr::allocsize() const { return int64_t(bytes::le64(b_, kAttrAllocSize)); }
int64_t mftattr::datasize() const { return int64_t(bytes::le64(b_, kAttrDataSize)); }
int64_t mftattr::initsize() const { return int64_t(bytes::le64(b_, kAttrInitSize)); }

// For resident attributes. A value that does not fit inside the attribute gives a span with nil
// data, which indx_getparentmftno uses to tell failure from an empty value.
std::span<const uint8_t> mftattr::value() const {
  size_t end = std::min<size_t>(length(), b_.size());
  if (!bytes::has(b_.first(end), valueoffset(), valuelength())) return {};
  return b_.subspan(valueoffset(), valuelength());
}

// The span reaches to the attribute's end, so it can include padding after the run list's own
// terminator.
std::span<const uint8_t> mftattr::runs() const {
  size_t end = std::min<size_t>(length(), b_.size());
  if (runsoffset() >= end) return {};
  return b_.subspan(runsoffset(), end - runsoffset());
}

char16_t mftattr::nameunit(size_t i) const {
  return char16_t(bytes::le16(b_, nameoffset() + 2 * i));
}

// The length field is one byte, so a name has at most 255 units. A name running past the attribute
// is cut: with length 32 and name offset 24 only 4 units are taken, whatever the header claims.
ntfs_name ntfs_attrname(mftattr a) {
  ntfs_name n;
  size_t end = std::min<size_t>(a.length(), a.bytes().size());
  for (size_t i = 0; i < a.namelength() && a.nameoffset() + 2 * i + 2 <= end; i++)
    n.units[n.length++] = a.nameunit(i);
  return n;
}

// Takes a $FILE_NAME value, not an attribute. A name longer than the value is cut without notice;
// mftattr_of_type_file_name is the check that refuses it.
ntfs_name ntfs_fnname(std::span<const uint8_t> value) {
  ntfs_name n;
  size_t count = bytes::u8(value, kFnNameLength);
  for (size_t i = 0; i < count && bytes::has(value, kFnName + 2 * i, 2); i++)
    n.units[n.length++] = char16_t(bytes::le16(value, kFnName + 2 * i));
  return n;
}

// The order matters: the nine entries from $MFT on stand in the order of their MFT record numbers,
// 0 to 8, and name_getmftno returns the position as the number.
const std::u16string_view ntfs_sysfilenames[12] = {
    u"$I30",    u"$Bad",     u"$EFS", u"$MFT",    u"$MFTMirr", u"$LogFile",
    u"$Volume", u"$AttrDef", u".",    u"$Bitmap", u"$Boot",    u"$BadClus",
};

// left counts the bytes from pos to the end of the used part. Walking consumes it, so a used
// cursor cannot be restarted with ntfs_firstmftattr.
ntfs_attrcursor::ntfs_attrcursor(std::span<const uint8_t> record, size_t bytes)
    : rec(record), pos(0), left(std::min(bytes, record.size())) {}

namespace {

mftattr attrat(const ntfs_attrcursor& c) {
  return mftattr(
      c.rec.subspan(c.pos, std::min<size_t>(bytes::le32(c.rec, c.pos + kAttrLength), c.left)));
}

bool endmark(const ntfs_attrcursor& c) { return bytes::le32(c.rec, c.pos) == kAttrEnd; }

// The cursor stands on a new attribute: the end mark, or one whose header is tested.
mftattr arrive(ntfs_attrcursor& c) {
  if (endmark(c)) return {};
  uint32_t len = bytes::le32(c.rec, c.pos + kAttrLength);
  // pos stays on the bad attribute. If its length still passes the checks in ntfs_nextmftattr, the
  // caller can step over it and go on with the next one.
  if (c.left < kAttrResidentHeader || len < 8 || len > c.left) {
    c.error = true;
    return {};
  }
  mftattr a = attrat(c);
  if (test_mftattr(a.bytes(), c.left)) return a;
  c.error = true;
  return {};
}

}  // namespace

mftattr ntfs_firstmftattr(ntfs_attrcursor& c) {
  c.error = false;
  c.pos = ntfs_attrcursor::npos;
  size_t first = bytes::le16(c.rec, kFileAttrsOffset);
  // The test against 32 comes first so that the unsigned subtraction of 4 cannot wrap.
  if (c.left <= 32 || first > c.left - 4) {
    c.error = true;
    return {};
  }
  size_t left = c.left - first;
  // An end mark in first place is valid: the record simply has no attributes. Otherwise an
  // unusable length leaves pos at npos, and the walk cannot continue.
  if (bytes::le32(c.rec, first) != kAttrEnd) {
    uint32_t len = bytes::le32(c.rec, first + kAttrLength);
    if (left < kAttrResidentHeader || len % 4 != 0 || len < 8 || len > left) {
      c.error = true;
      return {};
    }
  }
  c.pos = first;
  c.left = left;
  return arrive(c);
}

mftattr ntfs_nextmftattr(ntfs_attrcursor& c) {
  c.error = false;
  if (!c.valid()) return {};
  if (c.left < 4) {
    c.pos = ntfs_attrcursor::npos;
    c.error = true;
    return {};
  }
  if (endmark(c)) {
    c.pos = ntfs_attrcursor::npos;
    return {};
  }
  uint32_t len = bytes::le32(c.rec, c.pos + kAttrLength);
  // Four bytes must remain after the step for the next type or the end mark. With left 104 a
  // length of 96 passes and leaves 8, while 104 is refused.
  if (len % 4 != 0 || len < 8 || len > c.left - 4) {
    // The chain cannot go on: a walk ends here.
    c.pos = ntfs_attrcursor::npos;
    c.error = true;
    return {};
  }
  c.pos += len;
  c.left -= len;
  return arrive(c);
}

// Checks that the header, the name and the start of the value or run list lie inside the
// attribute. For a resident value the whole extent is checked; the runs themselves are not
// decoded.
bool test_mftattr(std::span<const uint8_t> attr, size_t available) {
  if (available < kAttrResidentHeader || attr.size() < kAttrResidentHeader) return false;
  mftattr a(attr);
  uint32_t len = a.length();
  if (a.type() == kAttrEnd || len < kAttrResidentHeader || len > available || len > attr.size())
    return false;
  if (a.nonresident() && len < kAttrNonResidentHeader) return false;
  const uint32_t namelen = a.namelength(), nameofs = a.nameoffset();
  // The name length counts 2-byte units. Testing the offset first keeps len - nameofs from
  // wrapping: with len 32 and offset 24, 4 units fit and 5 do not.
  if (namelen > 0 && (nameofs >= len || len - nameofs < 2 * namelen)) return false;
  if (!a.nonresident()) {
    if (namelen > 0 && nameofs < kAttrResidentHeader) return false;
    uint32_t vlen = a.valuelength(), vofs = a.valueoffset();
    // An empty value passes whatever its offset says.
    if (vlen == 0) return true;
    return vofs >= kAttrResidentHeader && vofs < len && len - vofs >= vlen;
  }
  // A compressed attribute has a longer header, so its name and runs must begin later.
  const uint32_t header = a.compressed() ? kAttrCompressedHeader : kAttrNonResidentHeader;
  if (len < header || (namelen > 0 && nameofs < header)) return false;
  // A last VCN of -1, or zero sizes, means that no clusters are mapped, so the run offset is not
  // examined.
  if (a.lastvcn() == -1 || (a.allocsize() == 0 && a.datasize() == 0)) return true;
  return a.runsoffset() >= header && a.runsoffset() < len;
}

// The name must match exactly, including case; an empty name matches only an unnamed attribute.
bool mftattr_of_type(mftattr a, uint32_t type, std::u16string_view name) {
  if (!a || !test_mftattr(a.bytes(), std::min<size_t>(a.length(), a.bytes().size()))) return false;
  if (a.type() != type) return false;
  return ntfs_uni_strncmp(ntfs_attrname(a).view(), name) == 0;
}

bool mftattr_of_type_standard_information(mftattr a) {
  return mftattr_of_type(a, kAttrStandardInformation) && !a.nonresident();
}

bool mftattr_of_type_attribute_list(mftattr a) { return mftattr_of_type(a, kAttrAttributeList); }

bool mftattr_of_type_file_name(mftattr a) {
  if (!mftattr_of_type(a, kAttrFileName) || a.nonresident()) return false;
  std::span<const uint8_t> v = a.value();
  if (v.size() < kFnMinValue) return false;
  uint32_t n = bytes::u8(v, kFnNameLength);
  // Requires the whole name inside the value, so ntfs_fnname will not cut it.
  return n > 0 && kFnName + 2 * n <= v.size();
}

bool mftattr_of_type_data(mftattr a) { return mftattr_of_type(a, kAttrData); }

bool mftattr_of_type_index_root(mftattr a) {
  return mftattr_of_type(a, kAttrIndexRoot, ntfs_sysfilenames[kSysNameI30]) && !a.nonresident() &&
         a.valuelength() >= kIndexRootMinValue;
}

bool mftattr_of_type_index_allocation(mftattr a) {
  return mftattr_of_type(a, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30]);
}

// Accepts any non-empty name, which mftattr_of_type cannot express because it compares with one
// given name.
bool mftattr_of_type_alt_data(mftattr a) {
  return a && a.type() == kAttrData && a.namelength() > 0 &&
         test_mftattr(a.bytes(), std::min<size_t>(a.length(), a.bytes().size()));
}

bool mftattr_of_type_efslog(mftattr a) {
  return mftattr_of_type(a, kAttrLoggedUtilityStream, ntfs_sysfilenames[kSysNameEFS]);
}

// clusters covers only the VCN range of this header, so VCNs 0 to 9 give 10. It stays 0 for a
// resident attribute or when the subtraction or addition overflows. A negative data size is
// returned as 0.
int64_t mftattr_data_size(mftattr a, int64_t& clusters) {
  clusters = 0;
  if (!a.nonresident()) return a.valuelength();
  int64_t n;
  if (bytes::checked_sub(a.lastvcn(), a.startvcn(), n) && bytes::checked_add(n, int64_t(1), n))
    clusters = n;
  return a.datasize() < 0 ? 0 : a.datasize();
}

// A nonresident attribute can be split over several records; only the piece at VCN 0 is its start.
// A resident one is never split.
bool mftattr_attr_isstart(mftattr a) { return !a.nonresident() || a.startvcn() == 0; }

// Orders by code unit value, without case folding or locale. When one string is the beginning of
// the other, the shorter sorts first: "$MFT" against "$MFTMirr" gives -1.
int ntfs_uni_strncmp(std::u16string_view s1, std::u16string_view s2) {
  size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; i++)
    if (s1[i] != s2[i]) return s1[i] > s2[i] ? 1 : -1;
  if (s1.size() == s2.size()) return 0;
  return s1.size() > s2.size() ? 1 : -1;
}

int ntfs_uni_strincmp(std::span<const char16_t> upcase, std::u16string_view s1,
                      std::u16string_view s2) {
  return _FSCompareWStrings(s1.data(), s2.data(), int(s1.size()), uint32_t(upcase.size()),
                            upcase.empty() ? nullptr : upcase.data(), int(s2.size()));
}

int32_t indx_getparentmftno(mftattr a) {
  std::span<const uint8_t> v = a.value();
  if (v.data() == nullptr) return -1;
  int64_t parent = -1;
  if (!ntfs_checkdir_record(v, kCheckIndexRoot, parent)) return -1;
  return int32_t(parent);
}

// Returns the system file's record number, or -1 when the name is not one of the nine or its
// parent is not the root directory. "$Bitmap" in the root gives 6.
int32_t name_getmftno(mftattr a) {
  uint64_t end = uint64_t(a.valueoffset()) + kFnMinValue;
  if (end > a.length() || end > a.bytes().size()) return -1;
  std::span<const uint8_t> v = a.bytes().subspan(a.valueoffset());
  // Only the low 32 bits of the parent reference are compared, which leaves out the sequence
  // number in its top 16 bits. A file of the same name in another directory is not a system file.
  if (bytes::le32(v, kFnParent) != kMftRoot) return -1;
  ntfs_name name = ntfs_fnname(v.first(std::min<size_t>(v.size(), a.length() - a.valueoffset())));
  for (int32_t i = 0; i < 9; i++)
    if (ntfs_uni_strncmp(name.view(), ntfs_sysfilenames[kSysNameMFT + i]) == 0) return i;
  return -1;
}

// NTFS raises the sequence number when a record is freed, so for a free record the number it had
// while in use is returned: 5 gives 4. Zero is skipped in the count, so 1 goes back to 0xFFFF, and
// a stored 0 is returned unchanged.
uint16_t GetFileSeqNo(std::span<const uint8_t> rec) {
  uint16_t seq = bytes::le16(rec, kFileSeqNo);
  if (!(bytes::le16(rec, kFileFlags) & kFileInUse) && seq != 0) return seq == 1 ? 0xFFFF : seq - 1;
  return seq;
}

}  // namespace vorn
