// GPT entries inserted, changed and removed, and both GPT copies journalled with their CRCs.
#include "partitions/partman_gpt.h"

#include <cstring>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "foundation/uihooks.h"
#include "partitions/partlayout.h"
#include "partitions/partman_mbr.h"
#include "partitions/partnames.h"

namespace vorn {

using namespace partlayout;

namespace {

// Edits a GUID partition table in memory and journals the result. The insert, change and remove
// operations each take a header from partman_getGUIDheader and the entry array it points to, alter
// entries there, and end in partman_GUIDupdate, which recomputes the CRCs and journals both
// copies. The header is either the one on the disk or a newly built default, so an insert can also
// turn a disk without a GPT into one. The item list in holder->pinfo supplies scheme, grades and
// entry numbers; the code here reads it and does not alter it.
constexpr uint16_t kStrNoSpace = 1430;
constexpr uint16_t kStrErrorReading = 1433;
constexpr uint16_t kStrNoFreeEntries = 1434;
constexpr uint16_t kStrCannotRemove = 1441;
constexpr uint16_t kStrRemoveQuestion = 1427;  // "Do you wish to remove the partition?"
constexpr uint16_t kStrBufferFull = 1565;
constexpr uint16_t kStrReadContinue = 2630;
constexpr uint16_t kStrRemoveExisting = 2631;  // "Do you wish to remove existing partitions?"
constexpr uint16_t kStrIntersection = 2632;    // "Partition intersection."
constexpr uint16_t kStrGptError = 2635;        // "Partitioning error found."
constexpr uint16_t kStrUnsupported = 2643;     // "Unsupported GPT version."
constexpr uint64_t kArrayMax = 16u << 20;      // bytes of an entry array we accept
constexpr char kHfsGuid[] = "48465300-0000-11AA-AA11-00306543ECAC";
constexpr char kBasicDataGuid[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr char16_t kDefaultName[] = u"Basic data partition";
// One unit less than the 36 of the on-disk name field, so a name written by setname keeps a zero
// at its end.
constexpr size_t kNameUnits = 35;

std::span<uint8_t> hspan(uint8_t* header) { return {header, kGptHeaderBytes}; }
std::span<const uint8_t> hspan(const uint8_t* header) { return {header, kGptHeaderBytes}; }

uint32_t entrycount(const uint8_t* h) { return bytes::le32(hspan(h), kGptEntryCount); }
uint32_t entrysize(const uint8_t* h) { return bytes::le32(hspan(h), kGptEntrySize); }
// Widened to 64 bits before multiplying: both factors are 32-bit values from the disk, and a
// wrapped product could slip under kArrayMax.
uint64_t arraybytes(const uint8_t* h) { return uint64_t(entrycount(h)) * entrysize(h); }

// The helpers here view a header and an entry through spans of fixed size, and sethcrc sums
// exactly kGptHeaderBytes, so a header declaring other sizes can't be edited by them.
bool standardheader(const uint8_t* h) {
  return bytes::le32(hspan(h), kGptRevision) == kGptRevision1 &&
         bytes::le32(hspan(h), kGptHeaderSize) == kGptHeaderBytes &&
         bytes::le32(hspan(h), kGptEntrySize) == kGptEntryBytes;
}

uint32_t sectorsize(const disk_info* holder) { return uint32_t(partman_bps(holder)); }

// The GPT table item (index 1), or null.
const part_item* gptitem(const disk_info* holder) {
  const partitions_info& list = holder->pinfo;
  if (!list.valid(1) || list.items[1].kind != kPartGpt) return nullptr;
  return &list.items[1];
}

// Reads length bytes at the sector as the tables' owner; a failure asks whether to go on.
bool readsectors(TUIObjectCtrl* owner, disk_info* holder, uint8_t* buffer, uint32_t length,
                 uint64_t sector, bool& fullcache) {
  // Set only when the cache refuses the read; this lets a caller tell that case from the user
  // answering no.
  fullcache = false;
  const uint64_t S = sectorsize(holder);
  // Starting as a failure makes a sector whose byte offset won't fit in int64_t go straight to the
  // question without a read. The limit is found by division because the product itself could wrap:
  // with 512-byte sectors the last accepted sector is 18014398509481983.
  devio_status st = kDevInvalidSector;
  if (sector <= uint64_t(INT64_MAX) / S)
    st = diskpart_readdevofs(holder->dev, buffer, length, holder->pinfo.ownertables, nullptr,
                             nullptr, int64_t(sector * S));
  if (st == kDevOk) return true;
  if (st == kDevPinRefused) {
    fullcache = true;
    partman_error(owner, kStrBufferFull);
    return false;
  }
  FmtArgs a;
  a.I(sector);
  // A yes returns true although the read failed, so true doesn't prove that the buffer holds disk
  // data. The callers here pass zero-filled buffers.
  return partman_msg(owner, kStrReadContinue, &a, kMbYes | kMbNo | kPmIconQuestion) == kIdYes;
}

// Does no bounds check: k must be below the entry count and the array must hold
// arraybytes(header). k equal to the count gives the end of the array, usable only as the source
// of an empty move.
uint8_t* entryat(std::vector<uint8_t>& entries, const uint8_t* header, uint32_t k) {
  return entries.data() + size_t(k) * entrysize(header);
}
// An entry is free exactly when its 16-byte type GUID is all zero; leftover names, sector numbers
// or unique GUIDs in it don't count.
bool entryused(const uint8_t* e) {
  for (size_t i = 0; i < 16; i++)
    if (e[kGptEntryTypeGuid + i]) return true;
  return false;
}
std::span<uint8_t> espan(uint8_t* e) { return {e, kGptEntryBytes}; }

// Only 0xAF is told apart; each other MBR type byte becomes the basic data GUID, so the original
// type can't be recovered from the entry.
void settype(uint8_t* e, uint8_t type) {
  GUID g{};
  PCharToGUID(type == 0xAF ? kHfsGuid : kBasicDataGuid, g);
  std::memcpy(e + kGptEntryTypeGuid, g.data(), g.size());
}
void setname(uint8_t* e, const char16_t* name) {
  // The whole field is cleared first, so that a short name leaves no tail of a longer one behind
  // it.
  std::memset(e + kGptEntryName, 0, kGptEntryNameUnits * 2);
  for (size_t i = 0; i < kNameUnits && name[i]; i++)
    bytes::putle16(espan(e), kGptEntryName + 2 * i, uint16_t(name[i]));
}

void sethcrc(uint8_t* header) {
  // The CRC is defined over the header with its own CRC field zero, hence the two writes. Call
  // this last: a later change to a header field, the array CRC included, makes the stored value
  // wrong.
  bytes::putle32(hspan(header), kGptHeaderCrc, 0);
  bytes::putle32(hspan(header), kGptHeaderCrc, crc32(header, kGptHeaderBytes));
}

// Whether the header's copies and entry arrays lie on the device (the header came from it).
bool layoutfits(const uint8_t* header, uint64_t N, uint64_t S, uint64_t arraysize) {
  const uint64_t my = bytes::le64(hspan(header), kGptMyLba);
  const uint64_t other = bytes::le64(hspan(header), kGptAlternateLba);
  const uint64_t array = bytes::le64(hspan(header), kGptArrayLba);
  // Rounded up to whole sectors: 16384 bytes take 32 sectors of 512 bytes or 4 of 4096. The
  // comparisons below subtract from N instead of adding to array, so a huge LBA from the disk
  // can't wrap past them.
  const uint64_t sectors = (arraysize + S - 1) / S;
  if (my < 1 || my >= N || other < 1 || other >= N || my == other || array < 1 || array >= N ||
      sectors > N - array)
    return false;
  // The other copy's array goes right before its header when that lies higher, else after it.
  return other > my ? sectors < other : sectors <= N - (other + 1);
}

// Journals one copy: its header at its own LBA, then its entry array. False when the cache is
// full (said); other failures are said and the rest still goes in.
bool writecopy(TUIObjectCtrl* owner, disk_info* holder, const uint8_t* header, uint16_t code,
               const std::vector<uint8_t>& entries, uint32_t headerlength) {
  const uint64_t S = sectorsize(holder);
  const uint64_t my = bytes::le64(hspan(header), kGptMyLba);
  const uint64_t array = bytes::le64(hspan(header), kGptArrayLba);
  devio_status st = kDevOk;
  // The header goes to my LBA and the array to the array LBA, both taken from the header itself,
  // so partman_GUIDupdate can call this twice with the fields switched between the calls.
  if (my > uint64_t(INT64_MAX) / S ||
      !partman_journal(holder, int64_t(my * S), header, headerlength, code, st)) {
    if (st == kDevPinRefused) {
      partman_error(owner, kStrBufferFull);
      return false;
    }
    partman_errorsec(owner, kStrErrorReading, int64_t(my));
  }
  if (array > uint64_t(INT64_MAX) / S ||
      !partman_journal(holder, int64_t(array * S), entries.data(), entries.size(), code, st)) {
    if (st == kDevPinRefused) {
      partman_error(owner, kStrBufferFull);
      return false;
    }
    partman_errorsec(owner, kStrErrorReading, int64_t(array));
  }
  return true;
}

// The unique GUID, type GUID, attributes and name a source item brings along.
const part_rawentry* sourceentry(const disk_info* holder, int32_t source) {
  // Two kinds of item can supply an entry: one that already has a GPT entry, and a file system
  // whose found record was linked to one. Null for all others, and the insert then falls back on a
  // default type and name. The pointer leads into holder->pinfo, so it must not outlive a change
  // of that list.
  const partitions_info& list = holder->pinfo;
  if (!list.valid(source)) return nullptr;
  const part_item& s = list.items[size_t(source)];
  if (_part_hasGPTEntry(s)) return &s.raw;
  if (part_isFileSystem(s) && s.foundrec >= 0 && size_t(s.foundrec) < list.found.size() &&
      list.found[size_t(s.foundrec)].linkedscheme == kEntryGpt)
    return &list.found[size_t(s.foundrec)].raw;
  return nullptr;
}

// The header has to come first, since it gives the place and size of the array. False means that
// either step failed and the contents of both outputs are not to be used.
bool fetch(TUIObjectCtrl* owner, disk_info* holder, std::vector<uint8_t>& header,
           std::optional<std::vector<uint8_t>>& entries) {
  header.assign(sectorsize(holder), 0);
  if (!partman_getGUIDheader(owner, holder, uint32_t(header.size()), header.data())) return false;
  entries = partman_getGUIDentries(owner, holder, header.data());
  return entries.has_value();
}

}  // namespace

// Checks the header CRC as if the signature were intact: a copy gets the standard signature and a
// zero CRC field before summing. A header with only its signature damaged therefore still passes.
// The declared size is bounded by the span before it is used as the length.
bool TestCRCDefCSign(std::span<const uint8_t> header) {
  if (header.size() < kGptHeaderBytes) return false;
  const uint32_t size = bytes::le32(header, kGptHeaderSize);
  if (size < kGptHeaderBytes || size > header.size()) return false;
  std::vector<uint8_t> h(header.begin(), header.begin() + size);
  std::memcpy(h.data(), kGptSignature, 8);
  const uint32_t stored = bytes::le32(h, kGptHeaderCrc);
  bytes::putle32(h, kGptHeaderCrc, 0);
  return crc32(h.data(), ptrdiff_t(h.size())) == stored;
}

bool partman_getGUIDheader(TUIObjectCtrl* owner, disk_info* holder, uint32_t size,
                           uint8_t* header) {
  // The buffer must hold a full sector as well as the fixed header, because the existing header is
  // copied a sector at a time.
  const uint32_t S = sectorsize(holder);
  if (size < kGptHeaderBytes || size < S) return false;
  const partitions_info& list = holder->pinfo;
  // With 512-byte sectors the least is 3 + 2 * 32 = 67 sectors, with 4096-byte ones 3 + 2 * 4 =
  // 11; the third single sector is the MBR.
  const int64_t N = list.sectorcount;
  // Room for both headers and both default entry arrays.
  if (N < 3 + 2 * int64_t((16384 + S - 1) / S)) return false;
  const part_item* g = gptitem(holder);
  // The primary at sector 1 is the default. The backup is taken when the primary is not valid and
  // the backup lies in the last sector, except that a plausible primary still wins over a backup
  // that is not valid either.
  uint64_t chosen = 1;
  if (g && !testtype_valid(g->primarygrade) &&
      !(g->primarygrade == kTestPlausible && !testtype_valid(g->backupgrade)) &&
      g->backuplba == N - 1)
    chosen = uint64_t(N - 1);
  // A default header is built when the disk isn't GPT or hybrid, when the list has no GPT item, or
  // when neither copy is valid. The sector is read even then, since an old disk GUID may be saved
  // from it.
  const bool fresh = (list.scheme != kSchemeGpt && list.scheme != kSchemeHybrid) || !g ||
                     (!testtype_valid(g->primarygrade) && !testtype_valid(g->backupgrade));
  std::vector<uint8_t> read(S, 0);
  bool full = false;
  if (!readsectors(owner, holder, read.data(), S, chosen, full)) return false;
  std::span<uint8_t> out(header, size);
  if (fresh) {
    GUID disk{};
    // The disk GUID is kept if the old sector has the standard sizes and at least one further sign
    // of being a header: the signature, its own LBA, or a matching CRC. Otherwise the disk gets a
    // new identity.
    if (standardheader(read.data()) &&
        (std::memcmp(read.data(), kGptSignature, 8) == 0 ||
         bytes::le64(read, kGptMyLba) == chosen || TestCRCDefCSign(read)))
      std::memcpy(disk.data(), read.data() + kGptDiskGuid, disk.size());
    else
      generateUUID(disk);
    std::memset(header, 0, size);
    SetDefGPTHeader(out, S, N, int64_t(chosen));
    std::memcpy(header + kGptDiskGuid, disk.data(), disk.size());
    return true;
  }
  // The sector just read must agree with what the list recorded about the table. If they differ,
  // entry numbers from the list could point at the wrong entries, so the edit is refused.
  const uint32_t hsize = bytes::le32(read, kGptHeaderSize);
  if (hsize < kGptHeaderBytes || hsize > size ||
      int64_t(bytes::le64(read, kGptArrayLba)) != g->arraylba ||
      bytes::le32(read, kGptEntryCount) != g->entrycount ||
      bytes::le32(read, kGptEntrySize) != g->entrysize) {
    partman_errorsec(owner, kStrErrorReading, int64_t(chosen));
    return false;
  }
  if (!standardheader(read.data()) || arraybytes(read.data()) > kArrayMax) {
    partman_error(owner, kStrUnsupported);
    return false;
  }
  std::memset(header, 0, size);
  std::memcpy(header, read.data(), S);
  // Signature and own LBA are set again because a copy may have been accepted with either of them
  // damaged. The stored CRC is left stale here; partman_GUIDupdate computes it before writing.
  std::memcpy(header, kGptSignature, 8);
  bytes::putle64(out, kGptMyLba, chosen);
  return true;
}

// No value means an unusable array size or a failed read that the user didn't accept. An array of
// zeros is a normal result: without force it is returned unread when the disk has no GPT or
// neither copy is graded good, so a new table doesn't pick up stale bytes from those sectors.
std::optional<std::vector<uint8_t>> partman_getGUIDentries_ex(TUIObjectCtrl* owner,
                                                               disk_info* holder,
                                                               const uint8_t* header, bool force) {
  const uint64_t n = arraybytes(header);
  if (n == 0 || n > kArrayMax || entrysize(header) < kGptEntryBytes) return std::nullopt;
  std::vector<uint8_t> entries(n, 0);
  const part_item* g = gptitem(holder);
  const uint8_t scheme = holder->pinfo.scheme;
  if (!force && ((scheme != kSchemeGpt && scheme != kSchemeHybrid) || !g ||
                 (!testtype_good(g->primarygrade) && !testtype_good(g->backupgrade))))
    return entries;
  bool full = false;
  if (!readsectors(owner, holder, entries.data(), uint32_t(n),
                   bytes::le64(hspan(header), kGptArrayLba), full))
    return std::nullopt;
  return entries;
}

std::optional<std::vector<uint8_t>> partman_getGUIDentries(TUIObjectCtrl* owner, disk_info* holder,
                                                            const uint8_t* header) {
  return partman_getGUIDentries_ex(owner, holder, header, false);
}

// Picks the slot for a new entry and settles its unique GUID, which is both input and output. A
// GUID found in a free entry gets that slot back; one found in a used entry is replaced by a new
// one, as two entries must not share it. Returns -1 when no slot is available, and unique may have
// been cleared by then.
int32_t partman_newGUID(const uint8_t* header, std::vector<uint8_t>& entries, GUID& unique) {
  const uint32_t count = entrycount(header);
  if (entrysize(header) < kGptEntryBytes || arraybytes(header) > entries.size()) return -1;
  const GUID zero{};
  if (unique != zero) {
    for (uint32_t k = 0; k < count; k++) {
      uint8_t* e = entryat(entries, header, k);
      if (std::memcmp(e + kGptEntryUniqueGuid, unique.data(), 16) != 0) continue;
      if (!entryused(e)) return int32_t(k);
      unique = zero;
      break;
    }
  }
  // The slot after the last used entry is taken, and gaps are not filled: with entries 0, 1 and 3
  // used the result is 4. If the last entry of the array is used, the result is -1 even with gaps
  // below it. An empty array gives 0.
  uint32_t chosen = 0;
  for (uint32_t k = count; k-- > 0;)
    if (entryused(entryat(entries, header, k))) {
      chosen = k + 1;
      break;
    }
  if (chosen >= count) return -1;
  if (unique == zero) generateUUID(unique);
  return int32_t(chosen);
}

// Both results stay 0 when no header can be had. This goes through partman_getGUIDheader, so it
// reads the disk and may put a question to the user.
void partman_GUIDGetUsed(TUIObjectCtrl* owner, disk_info* holder, uint64_t& first,
                         uint64_t& last) {
  first = last = 0;
  std::vector<uint8_t> header(sectorsize(holder), 0);
  if (!partman_getGUIDheader(owner, holder, uint32_t(header.size()), header.data())) return;
  first = bytes::le64(hspan(header.data()), kGptFirstUsable);
  last = bytes::le64(hspan(header.data()), kGptLastUsable);
}

// Journals the given copy, then the other one. The header is altered in place and on success
// describes the other copy afterwards, so fetch it again before a further edit. False also comes
// without a message when the sizes or the layout don't fit; that test runs before anything is
// journalled.
bool partman_GUIDupdate(TUIObjectCtrl* owner, disk_info* holder, uint8_t* header,
                        uint16_t changecode, std::vector<uint8_t>& entries,
                        uint32_t headerlength) {
  const uint64_t S = sectorsize(holder);
  const uint64_t N = uint64_t(holder->pinfo.sectorcount);
  if (arraybytes(header) > entries.size() || headerlength < kGptHeaderBytes || headerlength > S ||
      !layoutfits(header, N, S, arraybytes(header)))
    return false;
  // Can only shrink the array, as the test above requires it to be large enough. The CRC and both
  // writes then cover exactly the bytes the header declares.
  entries.resize(arraybytes(header));
  const uint8_t scheme = holder->pinfo.scheme;
  // A GPT or hybrid disk keeps its sector 0 untouched; the protective MBR is made only when the
  // disk changes over to GPT.
  if (scheme != kSchemeGpt && scheme != kSchemeHybrid) {
    uint8_t mbr[kMbrBytes] = {};
    devio_status st = kDevOk;
    if (diskpart_readmbrsec(holder, mbr, st, 0)) {
      if (st == kDevPinRefused) {
        partman_error(owner, kStrBufferFull);
        return false;
      }
      FmtArgs a;
      a.I(int64_t(0));
      if (partman_msg(owner, kStrReadContinue, &a, kMbYes | kMbNo | kPmIconQuestion) != kIdYes)
        return false;
    }
    // A protective MBR holds one entry over the whole disk (as far as 32 bits reach); the
    // boot code and the disk signature stay.
    mbr_setsignature(mbr, 0);
    std::memset(mbr + kMbrEntries, 0, kMbrEntrySize * kMbrSlots);
    // Sector 0 is not part of the entry, so a disk of 1000 sectors gets one starting at 1 with 999
    // sectors.
    const uint64_t cover = N - 1 < 0xFFFFFFFFull ? N - 1 : 0xFFFFFFFFull;
    _makeentry(owner, false, mbr, 0, holder, false, 1, cover, 1, kTypeGptProtective, -1);
    if (!diskpart_writembrsec(holder, 0, kMbrBytes, mbr, changecode, st)) {
      if (st == kDevPinRefused) {
        partman_error(owner, kStrBufferFull);
        return false;
      }
      partman_errorsec(owner, kStrErrorReading, 0);
    }
  }
  // The array CRC is a field of the header, so it must be in place before sethcrc runs. Both
  // copies hold the same entries, and this value serves for both.
  bytes::putle32(hspan(header), kGptArrayCrc, crc32(entries.data(), ptrdiff_t(entries.size())));
  sethcrc(header);
  if (!writecopy(owner, holder, header, changecode, entries, headerlength)) return false;
  const uint64_t my = bytes::le64(hspan(header), kGptMyLba);
  const uint64_t other = bytes::le64(hspan(header), kGptAlternateLba);
  // Each copy names itself in one field and its twin in the other, so the second header is the
  // first with the two LBAs exchanged, a new array LBA and a new CRC.
  bytes::putle64(hspan(header), kGptMyLba, other);
  bytes::putle64(hspan(header), kGptAlternateLba, my);
  const uint64_t arraysectors = (entries.size() + S - 1) / S;
  // With N = 1000, 512-byte sectors and a 16384-byte array, going from primary to backup gives
  // other = 999 and the array at 967 to 998. Starting from the backup, other = 1 and the array
  // begins at 2. layoutfits has already checked that this range exists.
  const uint64_t array = other >= my ? other - arraysectors : other + 1;
  bytes::putle64(hspan(header), kGptArrayLba, array);
  sethcrc(header);
  return writecopy(owner, holder, header, changecode, entries, headerlength);
}

// Adds an entry for size sectors from start. The checks and questions come first, then the array
// is changed in memory, and only the final update journals anything. type counts only if source
// brings no entry of its own.
bool __DeviceInsertGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, uint8_t type,
                                 int32_t* toremove, uint16_t changecode, int32_t source,
                                 uint64_t size, uint64_t start) {
  const partitions_info& list = holder->pinfo;
  if (list.scheme != kSchemeNone && list.scheme != kSchemeGpt &&
      !partman_ask(owner, kStrRemoveExisting))
    return false;
  bool inside = false;
  // The first pass over the items has the owner and toremove, so it can talk to the user and pass
  // back an item to remove; a hit ends the insert. The second pass below runs without an owner,
  // and there this function itself reports a conflict.
  for (int32_t i : list.order)
    if (_part_intersect(owner, holder, i, toremove, inside, true, false, size, start)) return false;
  std::vector<uint8_t> header(sectorsize(holder), 0);
  if (!partman_getGUIDheader(owner, holder, uint32_t(header.size()), header.data())) return false;
  const uint64_t firstusable = bytes::le64(hspan(header.data()), kGptFirstUsable);
  const uint64_t lastusable = bytes::le64(hspan(header.data()), kGptLastUsable);
  // The last usable LBA is inclusive, hence the - 1: start 2048 with size 1000 ends at 3047. A
  // size of zero is rejected before that sum is formed.
  if (start < firstusable || size == 0 || start + size - 1 > lastusable) {
    partman_error(owner, kStrNoSpace);
    return false;
  }
  std::optional<std::vector<uint8_t>> entries = partman_getGUIDentries(owner, holder, header.data());
  if (!entries) return false;
  const part_rawentry* from = sourceentry(holder, source);
  GUID unique{};
  if (from) unique = from->uniqueguid;
  const int32_t slot = partman_newGUID(header.data(), *entries, unique);
  if (slot < 0) {
    partman_error(owner, kStrNoFreeEntries);
    return false;
  }
  const uint32_t count = entrycount(header.data());
  // An item reported through in is shortened to end right before the new partition: one at 2048 to
  // 9999 with a new start of 6000 then ends at 5999. That works only for a used GPT entry within
  // the array; anything else counts as an intersection. It must happen before the shift below,
  // because entrynum refers to the array as read.
  for (int32_t i : list.order) {
    bool in = false;
    const bool hit = _part_intersect(nullptr, holder, i, nullptr, in, false, false, size, start);
    const part_item& p = list.items[size_t(i)];
    if (hit || (in && (!partortable_isused(p) || !_part_hasGPTEntry(p) || p.entrynum < 0 ||
                       uint32_t(p.entrynum) >= count))) {
      partman_error(owner, kStrIntersection);
      return false;
    }
    if (in) bytes::putle64(espan(entryat(*entries, header.data(), uint32_t(p.entrynum))),
                           kGptEntryLastLba, start - 1);
  }
  uint8_t fresh[kGptEntryBytes] = {};
  std::memcpy(fresh + kGptEntryUniqueGuid, unique.data(), 16);
  bytes::putle64(espan(fresh), kGptEntryFirstLba, start);
  bytes::putle64(espan(fresh), kGptEntryLastLba, start + size - 1);
  // A source's type, attributes and name are carried over unchanged, so putting back a found
  // partition keeps its identity; its unique GUID went in above, unless partman_newGUID had to
  // replace it.
  if (from) {
    std::memcpy(fresh + kGptEntryTypeGuid, from->typeguid.data(), 16);
    bytes::putle64(espan(fresh), kGptEntryAttributes, from->attributes);
    for (size_t u = 0; u < kGptEntryNameUnits; u++)
      bytes::putle16(espan(fresh), kGptEntryName + 2 * u, uint16_t(from->name[u]));
  } else {
    settype(fresh, type);
    setname(fresh, kDefaultName);
  }
  uint32_t pos = uint32_t(slot);
  const uint32_t esize = entrysize(header.data());
  // Keeps entries ordered by first LBA: each used entry below the slot that starts later moves up
  // by one. With starts 2048, 50000 and 90000, slot 3 and a new start of 30000, entries 2 and 1
  // move to 3 and 2 and the new one lands in 1. A free entry stops the shift.
  while (pos > 0) {
    uint8_t* below = entryat(*entries, header.data(), pos - 1);
    if (!entryused(below) || bytes::le64(espan(below), kGptEntryFirstLba) <= start) break;
    std::memcpy(entryat(*entries, header.data(), pos), below, esize);
    pos--;
  }
  uint8_t* e = entryat(*entries, header.data(), pos);
  std::memset(e, 0, esize);
  std::memcpy(e, fresh, kGptEntryBytes);
  return partman_GUIDupdate(owner, holder, header.data(), changecode, *entries,
                            uint32_t(header.size()));
}

// Alters one entry in place; an absent type or size leaves that field as it is. The size is not
// compared with neighbouring partitions or the usable range here, so the caller has to settle that
// beforehand. renew gives the entry a new unique GUID and the default name.
bool _DeviceChangeGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                std::optional<uint8_t> type, std::optional<uint8_t> active,
                                std::optional<uint64_t> size, bool renew, uint16_t changecode) {
  std::vector<uint8_t> header;
  std::optional<std::vector<uint8_t>> entries;
  if (!fetch(owner, holder, header, entries)) return false;
  const partitions_info& list = holder->pinfo;
  const uint32_t count = entrycount(header.data());
  // The entry number comes from the list and the count from the header, so it is checked before
  // entryat turns it into a pointer.
  if (!list.valid(item) || !partortable_isused(list.items[size_t(item)]) ||
      !_part_hasGPTEntry(list.items[size_t(item)]) || list.items[size_t(item)].entrynum < 0 ||
      uint32_t(list.items[size_t(item)].entrynum) >= count) {
    partman_error(owner, kStrGptError);
    return false;
  }
  uint8_t* e = entryat(*entries, header.data(), uint32_t(list.items[size_t(item)].entrynum));
  if (renew) {
    GUID g;
    generateUUID(g);
    std::memcpy(e + kGptEntryUniqueGuid, g.data(), 16);
    setname(e, kDefaultName);
  }
  if (size && *size > 0)
    bytes::putle64(espan(e), kGptEntryLastLba,
                   bytes::le64(espan(e), kGptEntryFirstLba) + *size - 1);
  // All attribute bits of this entry are cleared on each change, whichever arguments are given;
  // only the legacy boot bit can be set again below.
  bytes::putle64(espan(e), kGptEntryAttributes, 0);
  if (type) settype(e, *type);
  if (active && (*active & 0x80)) {
    // At most one entry keeps the legacy boot bit, as with the active flag of an MBR. The bit is
    // masked out of each entry, leaving their other attributes alone, and then set on the chosen
    // one.
    for (uint32_t k = 0; k < count; k++) {
      uint8_t* o = entryat(*entries, header.data(), k);
      bytes::putle64(espan(o), kGptEntryAttributes,
                     bytes::le64(espan(o), kGptEntryAttributes) & ~kGptAttrLegacyBoot);
    }
    bytes::putle64(espan(e), kGptEntryAttributes, kGptAttrLegacyBoot);
  }
  return partman_GUIDupdate(owner, holder, header.data(), changecode, *entries,
                            uint32_t(header.size()));
}

bool _DeviceRemoveGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                uint16_t changecode) {
  std::vector<uint8_t> header(sectorsize(holder), 0);
  if (!partman_getGUIDheader(owner, holder, uint32_t(header.size()), header.data())) return false;
  const partitions_info& list = holder->pinfo;
  const uint32_t count = entrycount(header.data());
  // The item is checked before the entries are read and before the user is asked, so the question
  // comes up only for an item that has an entry to remove.
  if (!list.valid(item) || !partortable_isused(list.items[size_t(item)]) ||
      !_part_hasGPTEntry(list.items[size_t(item)]) || list.items[size_t(item)].entrynum < 0 ||
      uint32_t(list.items[size_t(item)].entrynum) >= count) {
    partman_error(owner, kStrCannotRemove);
    return false;
  }
  std::optional<std::vector<uint8_t>> entries = partman_getGUIDentries(owner, holder, header.data());
  if (!entries) return false;
  if (!partman_ask(owner, kStrRemoveQuestion, partman_title(holder, item).c_str())) return false;
  const uint32_t esize = entrysize(header.data());
  const uint32_t k = uint32_t(list.items[size_t(item)].entrynum);
  // The later entries close the gap, so their numbers drop by one and the entrynum values in the
  // list no longer match the new array. With 128 entries and k = 5, the 122 entries 6 to 127 move
  // to 5 to 126; for k = 127 nothing moves. The last entry is then cleared, or it would remain as
  // a duplicate.
  std::memmove(entryat(*entries, header.data(), k), entryat(*entries, header.data(), k + 1),
               size_t(count - 1 - k) * esize);
  std::memset(entryat(*entries, header.data(), count - 1), 0, esize);
  return partman_GUIDupdate(owner, holder, header.data(), changecode, *entries,
                            uint32_t(header.size()));
}

}  // namespace vorn
