// The table of known GPT partition types.
#include "partitions/partnames.h"

#include <algorithm>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "partitions/diskinfo.h"
#include "partitions/partlayout.h"

namespace vorn {

namespace {

// Translates partition types into file-system kinds and short titles. The GUID texts below are
// parsed once into stored-form bytes, which GUID2PartStyle and PartGUIDKnown compare with the type
// they are given. MBR type bytes and schemes go through plain switches that return string
// literals, or nullptr when there is no name. getpartition_fstitle picks the title for an item,
// with fstitle as its last source, and writes it into the caller's buffer.
constexpr const char* kTypeGuidTexts[] = {
    "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",  // EFI System
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",  // Microsoft basic data
    "48465300-0000-11AA-AA11-00306543ECAC",  // Apple HFS+
    "0FC63DAF-8483-4772-8E79-3D69D8477DE4",  // Linux file-system data
    "024DEE41-33E7-11D3-9D69-0008C781F39F",  // MBR partition scheme
    "21686148-6449-6E6F-744E-656564454649",  // BIOS boot
    "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",  // Microsoft reserved
    "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",  // logical disk manager metadata
    "AF9B60A0-1431-4F62-BC68-3311714A69AD",  // logical disk manager data
    "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",  // Windows recovery
    "37AFFC90-EF7D-4E96-91C3-2D7AE055B174",  // IBM GPFS
    "75754C1E-3AEB-11D3-B7C1-7B03A0000000",  // HP-UX data
    "E2A1E728-32E3-11D6-A682-7B03A0000000",  // HP-UX service
    "A19D880F-05FC-4D3B-A006-743F0F84911E",  // Linux RAID
    "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",  // Linux swap
    "E6D6D379-F507-44C2-A23C-238F2A3DF928",  // Linux LVM
    "8DA63339-0007-60C0-C436-083AC8230908",  // Linux reserved
    "83BD6B9D-7F41-11DC-BE0B-001560B84F0F",  // FreeBSD boot
    "516E7CB4-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD data
    "516E7CB5-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD swap
    "516E7CB6-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD UFS
    "516E7CB8-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD Vinum
    "516E7CBA-6ECF-11D6-8FF8-00022D09712B",  // FreeBSD ZFS
    "55465300-0000-11AA-AA11-00306543ECAC",  // Apple UFS
    "6A898CC3-1DD2-11B2-99A6-080020736631",  // Solaris /usr, Apple ZFS
    "52414944-0000-11AA-AA11-00306543ECAC",  // Apple RAID
    "52414944-5F4F-11AA-AA11-00306543ECAC",  // Apple RAID offline
    "426F6F74-0000-11AA-AA11-00306543ECAC",  // Apple boot
    "4C616265-6C00-11AA-AA11-00306543ECAC",  // Apple label
    "5265636F-7665-11AA-AA11-00306543ECAC",  // Apple TV recovery
    "53746F72-6167-11AA-AA11-00306543ECAC",  // Apple Core Storage
    "6A82CB45-1DD2-11B2-99A6-080020736631",  // Solaris boot
    "6A85CF4D-1DD2-11B2-99A6-080020736631",  // Solaris root
    "6A87C46F-1DD2-11B2-99A6-080020736631",  // Solaris swap
    "6A8B642B-1DD2-11B2-99A6-080020736631",  // Solaris backup
    "6A8EF2E9-1DD2-11B2-99A6-080020736631",  // Solaris /var
    "6A90BA39-1DD2-11B2-99A6-080020736631",  // Solaris /home
    "6A9283A5-1DD2-11B2-99A6-080020736631",  // Solaris alternate sector
    "6A945A3B-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A9630D1-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A980767-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A96237F-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "6A8D2AC7-1DD2-11B2-99A6-080020736631",  // Solaris reserved
    "49F48D32-B10E-11DC-B99B-0019D1879648",  // NetBSD swap
    "49F48D5A-B10E-11DC-B99B-0019D1879648",  // NetBSD FFS
    "49F48D82-B10E-11DC-B99B-0019D1879648",  // NetBSD LFS
    "49F48DAA-B10E-11DC-B99B-0019D1879648",  // NetBSD RAID
    "2DB519C4-B10F-11DC-B99B-0019D1879648",  // NetBSD concatenated
    "2DB519EC-B10F-11DC-B99B-0019D1879648",  // NetBSD encrypted
    "FE3A2A5D-4F32-41A7-B725-ACCC3285A309",  // ChromeOS kernel
    "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC",  // ChromeOS root
    "2E0A753D-9E48-43B0-8337-B15192CB1B5E",  // ChromeOS reserved
    "85D5E45E-237C-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD boot
    "85D5E45A-237C-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD data
    "85D5E45B-237C-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD swap
    "0394EF8B-237E-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD UFS
    "85D5E45C-237C-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD Vinum
    "85D5E45D-237C-11E1-B4B3-E89A8F7FC3A7",  // MidnightBSD ZFS
};
// Places of the first four texts in the table above. GUID2PartStyle relies on them, so a new type
// goes after these rows; one put before them would make it compare with the wrong GUIDs.
constexpr size_t kTypeEfi = 0, kTypeMsData = 1, kTypeHfsPlus = 2, kTypeLinuxData = 3;

// Gives -1 for anything else, the terminator included, which is how PCharToGUID notices a text
// that ends after half a byte.
int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Reads two digits per byte and expects a dash at exactly four places. Digits may be in either
// case, but braces, spaces or further characters fail. A null text yields no bytes and returns
// false, and guid is written only after the whole text has passed.
bool PCharToGUID(const char* text, GUID& guid) {
  // Byte order of the stored form: groups 1 to 3 little-endian, the last eight bytes as written.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  uint8_t seq[16];
  int n = 0;
  for (int i = 0; text && text[i]; i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      continue;
    }
    int hi = hexdigit(text[i]), lo = hexdigit(text[i + 1]);
    // The test of n keeps a text with too many digits from writing past seq.
    if (hi < 0 || lo < 0 || n >= 16) return false;
    seq[n++] = uint8_t(hi << 4 | lo);
    i++;
  }
  if (n != 16) return false;
  // seq holds the bytes in written order. For C12A7328-F81F the first six are C1 2A 73 28 F8 1F,
  // and they are stored as 28 73 2A C1 1F F8.
  for (int i = 0; i < 16; i++) guid[size_t(kOrder[i])] = seq[i];
  return true;
}

std::span<const GUID> gpt_type_guids() {
  // Built on the first call and unchanged afterwards, so the returned span stays valid and its
  // indexes match the text table. Each text must have the exact form that PCharToGUID accepts, or
  // its row would be all zeros.
  static const std::vector<GUID> table = [] {
    std::vector<GUID> t;
    for (const char* s : kTypeGuidTexts) {
      GUID g{};
      PCharToGUID(s, g);
      t.push_back(g);
    }
    return t;
  }();
  return table;
}

uint8_t GUID2PartStyle(const GUID& type) {
  // Tested first, because an unused entry would otherwise end up as kFsKindOther.
  if (std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; })) return kFsKindNone;
  auto t = gpt_type_guids();
  if (type == t[kTypeEfi] || type == t[kTypeMsData]) return kFsKindData;
  if (type == t[kTypeHfsPlus]) return kFsHfs;
  if (type == t[kTypeLinuxData]) return kFsKindLinux;
  return kFsKindOther;
}

bool PartGUIDKnown(const GUID& type) {
  auto t = gpt_type_guids();
  return std::find(t.begin(), t.end(), type) != t.end();
}

const char16_t* GetSysId(uint8_t type) {
  switch (type) {
    case 0x01: case 0x11: case 0xC1: case 0xE1:
      return u"FAT12";
    case 0x04: case 0x06: case 0x14: case 0x16: case 0x86: case 0xC4: case 0xE4:
      return u"FAT16";
    case 0x05:
      return u"DOSEXT";
    case 0x07: case 0x17: case 0x87: case 0xC7:
      return u"NTFS/exFAT";
    case 0x0B: case 0x1B:
      return u"FAT32";
    case 0x0C: case 0x1C:
      return u"FAT32x";
    case 0x0E:
      return u"FAT16x";
    case 0x0F:
      return u"EXTx";
    case 0x42:
      return u"LDM";
    case 0x82:
      return u"Lin SWAP";
    case 0x83:
      return u"ExtFS";
    case 0xAF:
      return u"HFS";
    case 0xEE:
      return u"GPT";
    default:
      return nullptr;
  }
}

const char16_t* part_getschemetitle(const partitions_info& list) {
  switch (list.scheme) {
    case kSchemeMbr:
      return u"MBR";
    case kSchemeGpt:
      return u"GPT";
    case kSchemeHybrid:
      return u"GPT+MBR";
    case kSchemeApple:
      return u"Apple";
    default:
      return nullptr;
  }
}

namespace {

constexpr uint16_t kStrUnknown = 1371;
constexpr uint8_t kTypeLdm = 0x42;

const char16_t* fstitle(const part_item& item) {
  switch (_part_GetFSystem(item)) {
    case kFsFat:
      return u"FAT";
    case kFsFat32:
      return u"FAT32";
    case kFsNtfs:
      return u"NTFS";
    case kFsExfat:
      return u"exFAT";
    case kFsExt:
      return u"ExtFS";
    case kFsHfs:
      return u"HFS";
    case kFsRefs:
      return u"ReFS";
    case kFsKindMsFat:
    case kFsKindMsNtfs:
      return u"MSData";
    case kFsKindLinux:
      return u"Linux";
    case kFsKindSwap:
      return u"LinSwap";
    case kFsKindData:
      return u"Data";
    default:
      // raw.type is looked at only for items with an MBR entry, and only after the file system
      // gave no title, so a recognised file system wins over the type byte.
      if (_part_hasMBREntry(item) && item.raw.type == kTypeLdm) return u"LDM";
      if (_part_hasMBREntry(item) && item.raw.type == partlayout::kTypeGptProtective)
        return u"GPT";
      return nullptr;
  }
}

// A null text gives an empty string. The buffer needs kFsTitleMax + 1 units, since the terminator
// follows at most kFsTitleMax copied ones.
int32_t copytitle(const char16_t* text, char16_t* buffer) {
  int32_t n = 0;
  while (text && text[n] && n < kFsTitleMax) {
    buffer[n] = text[n];
    n++;
  }
  buffer[n] = 0;
  return n;
}

}  // namespace

int32_t getpartition_fstitle(const partitions_info& list, const part_viewrow* row,
                             const part_item& item, char16_t* buffer) {
  // nullptr stands for a title still unknown and is replaced by the loaded string below, while the
  // empty string for an item that is no file system is kept. The found record's title counts only
  // without a row; a row with an empty title falls through to fstitle.
  const char16_t* title = nullptr;
  if (row && !row->title.empty()) {
    title = row->title.c_str();
  } else if (!part_isFileSystem(item)) {
    title = u"";
  } else if (!row && item.foundrec >= 0 && item.foundrec < int32_t(list.found.size()) &&
             !list.found[size_t(item.foundrec)].title.empty()) {
    title = list.found[size_t(item.foundrec)].title.c_str();
  } else {
    title = fstitle(item);
  }
  int32_t n = copytitle(title ? title : loadstrW(kStrUnknown), buffer);
  if (_part_hasMBREntry(item)) {
    // An entry in use shows its type byte. Another one shows it only when neither grade is good
    // and no found record belongs to it.
    const bool shown = partortable_isused(item) ||
                       (!testtype_good(item.startgrade) && !testtype_good(item.copygrade) &&
                        item.foundrec < 0);
    if (shown) {
      FmtArgs a;
      a.l(uint32_t(item.raw.type));
      // Overwrites the terminator at n and is given only the units left. The title NTFS with type
      // 07 becomes "NTFS (07)", 4 + 5 = 9 units.
      n += FormatStrW(buffer + n, u" (%02X)", &a, kFsTitleMax - n);
    }
  }
  return n;
}

}  // namespace vorn
