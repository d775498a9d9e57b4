// Attributes of a FILE record: the header view, the cursor that walks an attribute chain over a
// damaged record, the header test, the typed tests the rest of the system looks for, name
// comparison, and the system-file numbers. An attribute is seen through `mftattr`, a view of its
// bytes inside a record (or a standalone copy); every field read is bounded by that view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorn {

// Attribute types.
constexpr uint32_t kAttrStandardInformation = 0x10;
constexpr uint32_t kAttrAttributeList = 0x20;
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrVolumeName = 0x60;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrIndexRoot = 0x90;
constexpr uint32_t kAttrIndexAllocation = 0xA0;
constexpr uint32_t kAttrBitmap = 0xB0;
constexpr uint32_t kAttrLoggedUtilityStream = 0x100;
constexpr uint32_t kAttrEnd = 0xFFFFFFFF;  // end of the attribute chain

// Attribute header; resident and non-resident parts share the bytes from 0x10 on.
constexpr uint32_t kAttrType = 0x00;
constexpr uint32_t kAttrLength = 0x04;
constexpr uint32_t kAttrNonResident = 0x08;  // u8, bit 0
constexpr uint32_t kAttrNameLength = 0x09;   // u8, UTF-16 units
constexpr uint32_t kAttrNameOffset = 0x0A;   // u16
constexpr uint32_t kAttrFlags = 0x0C;        // u16
constexpr uint32_t kAttrId = 0x0E;           // u16
constexpr uint32_t kAttrValueLength = 0x10;  // resident: u32
constexpr uint32_t kAttrValueOffset = 0x14;  // resident: u16
constexpr uint32_t kAttrIndexedFlag = 0x16;  // resident: u8
constexpr uint32_t kAttrStartVcn = 0x10;     // non-resident: i64
constexpr uint32_t kAttrLastVcn = 0x18;      // non-resident: i64, -1 without clusters
constexpr uint32_t kAttrRunsOffset = 0x20;   // non-resident: u16, the mapping pairs
constexpr uint32_t kAttrCompUnit = 0x22;     // non-resident: u16, log2 of clusters
constexpr uint32_t kAttrAllocSize = 0x28;    // non-resident: i64
constexpr uint32_t kAttrDataSize = 0x30;     // non-resident: i64
constexpr uint32_t kAttrInitSize = 0x38;     // non-resident: i64
constexpr uint32_t kAttrCompSize = 0x40;     // non-resident: i64, only when compressed
constexpr uint16_t kAttrFlagCompressed = 0x1;
constexpr uint16_t kAttrFlagCompressionMask = 0x00FF;
constexpr uint16_t kAttrFlagSparse = 0x8000;
constexpr uint32_t kAttrResidentHeader = 24;
constexpr uint32_t kAttrNonResidentHeader = 64;
constexpr uint32_t kAttrCompressedHeader = 72;

// $FILE_NAME value.
constexpr uint32_t kFnParent = 0x00;  // u64 reference; bits 0-31 of the parent's MFT number first
constexpr uint32_t kFnFlags = 0x38;       // u32 file attributes; 0x10000000 a directory
constexpr uint32_t kFnNameLength = 0x40;  // u8
constexpr uint32_t kFnNameSpace = 0x41;   // u8
constexpr uint32_t kFnName = 0x42;        // UTF-16
constexpr uint32_t kFnMinValue = 68;      // 0x42 plus one character
constexpr uint32_t kIndexRootMinValue = 48;

// The MFT numbers of the system files.
constexpr int32_t kMftRoot = 5;

// A view of one attribute: its bytes from the header on (a null view has no data).
class mftattr {
 public:
  mftattr() = default;
  explicit mftattr(std::span<const uint8_t> b) : b_(b) {}
  explicit operator bool() const { return b_.data() != nullptr; }
  std::span<const uint8_t> bytes() const { return b_; }

  uint32_t type() const;
  uint32_t length() const;
  bool nonresident() const;
  uint8_t namelength() const;
  uint16_t nameoffset() const;
  uint16_t flags() const;
  uint16_t id() const;
  bool compressed() const { return flags() & kAttrFlagCompressed; }
  uint32_t valuelength() const;
  uint16_t valueoffset() const;
  int64_t startvcn() const;
  int64_t lastvcn() const;
  uint16_t runsoffset() const;
  uint16_t compunit() const;
  int64_t allocsize() const;
  int64_t datasize() const;
  int64_t initsize() const;
  // The resident value, or empty when it does not lie inside the attribute.
  std::span<const uint8_t> value() const;
  // The mapping pairs up to the attribute's end (empty when the offset lies outside).
  std::span<const uint8_t> runs() const;
  // Name unit i (0 outside the attribute).
  char16_t nameunit(size_t i) const;

 private:
  std::span<const uint8_t> b_;
};

// A UTF-16 name copied out of a record: names on disk hold at most 255 units.
struct ntfs_name {
  char16_t units[255];
  uint32_t length = 0;
  std::u16string_view view() const { return {units, length}; }
};
// The attribute's name; the name of a $FILE_NAME value (units past the value are dropped).
ntfs_name ntfs_attrname(mftattr a);
ntfs_name ntfs_fnname(std::span<const uint8_t> value);

// The names of the system files that the attribute routines compare with, in their order:
// "$I30", "$Bad", "$EFS", "$MFT", "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ".",
// "$Bitmap", "$Boot", "$BadClus" ("$MFT" to "$BadClus" are the files 0 to 8).
extern const std::u16string_view ntfs_sysfilenames[12];
enum : int32_t {
  kSysNameI30 = 0,
  kSysNameBad = 1,
  kSysNameEFS = 2,
  kSysNameMFT = 3,  // first of the nine system files
};

// A walk over the attribute chain of a record. Construct it over the record and the bytes to
// walk (record size or bytes in use), then step once with ntfs_firstmftattr (or its
// recovering form) and on with ntfs_nextmftattr
// while valid(): a step gives the attribute, or a null view at the end mark or, with `error`
// set, at a bad attribute, which the next step skips when its length allows it.
struct ntfs_attrcursor {
  static constexpr size_t npos = size_t(-1);
  ntfs_attrcursor(std::span<const uint8_t> record, size_t bytes);
  bool valid() const { return pos != npos; }

  std::span<const uint8_t> rec;
  size_t pos;   // offset of the current attribute in rec; npos: none
  size_t left;  // bytes from pos to the end of the walked part
  bool error = false;
};

mftattr ntfs_firstmftattr(ntfs_attrcursor& c);
mftattr ntfs_nextmftattr(ntfs_attrcursor& c);
// The first step over a record that may have been freed: when the first attribute slot holds
// the end mark, a non-resident $DATA whose type was overwritten is rebuilt in `rec` (the
// record the cursor was made over) from its surviving runlist. `notinuse` is set for a record
// not in use and whenever a rebuild was tried.
mftattr ntfs_firstmftattr_rdata(ntfs_attrcursor& c, std::span<uint8_t> rec, bool& notinuse);

// The attribute header test over `available` bytes.
bool test_mftattr(std::span<const uint8_t> attr, size_t available);

// Typed tests. An empty name means an unnamed attribute; names match exactly.
bool mftattr_of_type(mftattr a, uint32_t type, std::u16string_view name = {});
bool mftattr_of_type_standard_information(mftattr a);
bool mftattr_of_type_attribute_list(mftattr a);
bool mftattr_of_type_file_name(mftattr a);
bool mftattr_of_type_data(mftattr a);
bool mftattr_of_type_index_root(mftattr a);
bool mftattr_of_type_index_allocation(mftattr a);
bool mftattr_of_type_alt_data(mftattr a);
bool mftattr_of_type_efslog(mftattr a);

// Resident: the value length (clusters 0). Non-resident: the data size (0 when negative) and
// the segment's clusters.
int64_t mftattr_data_size(mftattr a, int64_t& clusters);
// Resident, or non-resident starting at VCN 0.
bool mftattr_attr_isstart(mftattr a);

// Ordinal comparison of UTF-16 names: -1, 0 or 1.
int ntfs_uni_strncmp(std::u16string_view s1, std::u16string_view s2);
// Case-insensitive comparison through an upper-case table (empty: the built-in one).
int ntfs_uni_strincmp(std::span<const char16_t> upcase, std::u16string_view s1,
                      std::u16string_view s2);

// The directory's own MFT number that the entries of an $INDEX_ROOT name, or -1.
int32_t indx_getparentmftno(mftattr a);
// The system file (0 to 8) that a $FILE_NAME in the root directory names, or -1.
int32_t name_getmftno(mftattr a);
// The record's sequence number as references to its file carry it (one less once freed).
uint16_t GetFileSeqNo(std::span<const uint8_t> rec);

}  // namespace vorn
