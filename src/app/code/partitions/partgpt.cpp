// Header copies, the GPT table item and its entries.
#include "partitions/partgpt.h"

#include <cstring>
#include <limits>
#include <new>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/u_crc32.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partnames.h"

namespace vorn {

using namespace partlayout;

namespace {

// An LBA field as a signed value; values past the int64 range are held at its top, which
// lies beyond any device.
int64_t lbafield(std::span<const uint8_t> h, size_t off) {
  // A plain cast would turn a field of all ones into -1, and order tests such as own LBA against
  // array LBA would come out reversed.
  uint64_t v = bytes::le64(h, off);
  return v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                           : int64_t(v);
}

// Entry LBAs from 2^52 on are taken as 0.
constexpr uint64_t kLbaLimit = uint64_t(1) << 52;

}  // namespace

// The accessors decode the stored header at each call, so after SetDefGPTHeader they return the
// default header's values.
int64_t gpt_copyinfo::mylba() const { return lbafield(header, kGptMyLba); }
int64_t gpt_copyinfo::alternatelba() const { return lbafield(header, kGptAlternateLba); }
int64_t gpt_copyinfo::arraylba() const { return lbafield(header, kGptArrayLba); }
uint32_t gpt_copyinfo::entrycount() const { return bytes::le32(header, kGptEntryCount); }
uint32_t gpt_copyinfo::entrysize() const { return bytes::le32(header, kGptEntrySize); }
int64_t gpt_copyinfo::firstusable() const { return lbafield(header, kGptFirstUsable); }
int64_t gpt_copyinfo::lastusable() const { return lbafield(header, kGptLastUsable); }
uint32_t gpt_copyinfo::arraycrc() const { return bytes::le32(header, kGptArrayCrc); }

void TestGPT(disk_info* holder, int32_t table, TPopStatusRec* progress, int64_t lba, bool& aborted,
             int32_t owner, bool searchmode, gpt_copyinfo& copy) {
  partitions_info& list = holder->pinfo;
  const int64_t S = list.sectorsize, N = list.sectorcount;
  // The reset drops whatever an earlier test left, so a grade of kTestNone and an empty array
  // below mean that this call did not get that far.
  copy = gpt_copyinfo{};
  copy.lba = lba;
  copy.table = table;
  if (lba >= 0 && lba < N) {
    // The whole sector: the header's CRC covers the size it declares.
    std::vector<uint8_t> sector(size_t(S > kGptHeaderBytes ? S : kGptHeaderBytes), 0);
    // The flag is only set here, never cleared, so an abort seen by an earlier step stays in
    // force.
    if (diskpart_readdevofs(holder->dev, sector.data(), uint32_t(S), owner, progress, nullptr,
                            lba * S) == kDevAborted)
      aborted = true;
    copy.grade = TestGPTHeader(std::span<uint8_t>(sector.data(), size_t(S)), uint32_t(S),
                               !searchmode, N, lba);
    // The buffer is at least kGptHeaderBytes long even for a smaller sector, which keeps this copy
    // in bounds.
    std::memcpy(copy.header.data(), sector.data(), kGptHeaderBytes);
  } else {
    copy.grade = kTestInvalid;
  }
  // From here on the header fields can be used whatever the read gave. In search mode they decide
  // where the array is read.
  if (!testtype_good(copy.grade)) SetDefGPTHeader(copy.header, uint32_t(S), N, lba);

  // The side is told by the layout, not by the LBA asked for: a primary header precedes its array,
  // a backup follows it. Header 1 with array 2 is a primary; header 999 with array 967 is a
  // backup.
  copy.isprimary = copy.mylba() <= copy.arraylba();
  copy.primarygrade = copy.isprimary ? copy.grade : kTestNone;
  copy.backupgrade = copy.isprimary ? kTestNone : copy.grade;
  if (copy.isprimary) {
    copy.primarypos = part_mulsat(lba, S);
    copy.backuppos = 0;
  } else {
    // A table item starts at its primary header, so a backup has to derive that position from its
    // alternate LBA. This is how both copies arrive at the same item.
    copy.primarypos = part_mulsat(copy.alternatelba(), S);
    copy.backuppos = part_mulsat(lba, S);
  }

  int32_t tbl = table;
  if (testtype_good(copy.grade) && tbl < 0) {
    // Searching with kTestNone on both sides looks the table up by its start without changing its
    // grades.
    int32_t m = SearchPartitionFoundInfo(list, kPartGpt, 0, false, copy.backuppos, 0,
                                         copy.primarypos, kTestNone, kTestNone, 0);
    if (m >= 0) {
      const part_item& t = list.items[size_t(m)];
      testtype side = copy.isprimary ? t.primarygrade : t.backupgrade;
      // A table whose copy on this side was better, or found wrong, is another table.
      bool other = (testtype_valid(side) && copy.grade == kTestPlausible) || side == kTestInvalid;
      if (!other) tbl = m;
    }
  }
  // In table mode a bad header ends the test before an array is read. In search mode the default
  // header is used further.
  if (!searchmode && !testtype_good(copy.grade)) {
    copy.grade = kTestInvalid;
    copy.table = tbl;
    return;
  }
  // When the table's entries are already listed the array stays empty and crc stays 0, which also
  // skips the CRC check below.
  if (!aborted && !(list.valid(tbl) && list.items[size_t(tbl)].entriescomplete)) {
    // Bounded by the header test (at most 1,024 entries of 4,096 bytes) or the default header.
    const uint64_t bytes = uint64_t(copy.entrycount()) * copy.entrysize();
    try {
      // If memory runs out the array is left empty, and the copy then simply yields no entries.
      copy.array.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
      copy.array.clear();
    }
    if (!copy.array.empty()) {
      uint32_t done = 0;
      // After a short read the rest of the buffer is still zero and counts in the CRC, while
      // bytesread keeps LoadGPTEntries from parsing it.
      if (diskpart_readdevofs(holder->dev, copy.array.data(), uint32_t(bytes), owner, progress,
                              &done, part_mulsat(copy.arraylba(), S)) == kDevAborted)
        aborted = true;
      copy.bytesread = done;
      copy.crc = crc32(copy.array.data(), ptrdiff_t(copy.array.size()));
    }
  }
  // A wrong array CRC makes the copy plausible instead of rejecting it. The table item's side is
  // lowered too, but a side that is not valid is left alone, so that this step cannot raise it.
  if (testtype_good(copy.grade) && !copy.array.empty() && copy.crc != copy.arraycrc()) {
    copy.grade = kTestPlausible;
    (copy.isprimary ? copy.primarygrade : copy.backupgrade) = kTestPlausible;
    if (list.valid(tbl)) {
      part_item& t = list.items[size_t(tbl)];
      testtype& side = copy.isprimary ? t.primarygrade : t.backupgrade;
      if (testtype_valid(side)) side = kTestPlausible;
    }
  }
  copy.table = tbl;
}

// Works in two steps: find or create the item and fill it from r, then grade the opposite side
// from other. Fields already filled by an earlier copy are kept unless r's side was still
// ungraded.
int32_t InsertGPTable(disk_info* holder, gpt_copyinfo& r, gpt_copyinfo* other) {
  partitions_info& list = holder->pinfo;
  const int64_t S = list.sectorsize;
  bool isnew = false;
  if (r.table < 0) {
    const int32_t before = list.count();
    r.table = InsertPartitionFoundInfo(list, kPartGpt, 0, -1, false, r.backuppos, 0, r.primarypos,
                                       r.backupgrade, r.primarygrade, 0);
    if (!list.valid(r.table) || list.items[size_t(r.table)].kind != kPartGpt) {
      r.table = -1;
      return -1;
    }
    // New items are appended, so an index below the old count means that an existing table was
    // matched.
    isnew = r.table >= before;
  }
  if (!list.valid(r.table)) return -1;
  // The reference must be taken after the insertion, because a growing item vector can move its
  // elements.
  part_item& t = list.items[size_t(r.table)];
  testtype& side = r.isprimary ? t.primarygrade : t.backupgrade;
  // An entry size of 0 marks an item not yet filled from a header.
  if (isnew || t.entrysize == 0 || side == kTestNone) {
    // A table entered in search mode on the strength of its entries alone is shown as plausible,
    // not invalid.
    side = r.grade == kTestInvalid ? kTestPlausible : r.grade;
    const int64_t alt = r.alternatelba(), own = r.mylba();
    // The size runs from the primary header to the backup, both included. With headers at 1 and
    // 999 either side gives 999 sectors, or 511,488 bytes at 512 per sector. A result that is not
    // positive becomes size 0.
    int64_t headers = r.isprimary ? part_addsat(alt, 1 - r.lba) : part_addsat(r.lba, 1 - alt);
    t.start = r.primarypos;
    t.size = headers > 0 ? part_mulsat(headers, S) : 0;
    t.primarylba = r.isprimary ? own : alt;
    t.backuplba = r.isprimary ? alt : own;
    t.firstusable = r.firstusable();
    t.lastusable = r.lastusable();
    std::memcpy(t.diskguid.data(), r.header.data() + kGptDiskGuid, t.diskguid.size());
    t.arraylba = r.arraylba();
    t.entrycount = r.entrycount();
    t.entrysize = r.entrysize();
  }
  if (other) {
    testtype& oside = r.isprimary ? t.backupgrade : t.primarygrade;
    if (isnew || oside == kTestNone) {
      oside = other->grade;
      if (testtype_good(other->grade)) {
        // Equal CRCs of the two arrays as read mean one table; its headers must then name each
        // other, or the other side is just plausible. With different CRCs the other copy is
        // detached, and LoadGPT enters it as a table of its own.
        if (other->crc == r.crc) {
          other->table = r.table;
          if (other->mylba() != r.alternatelba() || other->alternatelba() != r.mylba())
            oside = kTestPlausible;
        } else {
          oside = kTestInvalid;
          if (other->table == r.table) other->table = -1;
        }
      }
    }
  }
  return r.table;
}

void LoadGPTEntries(disk_info* holder, gpt_copyinfo& m, gpt_copyinfo* other, bool& aborted,
                    bool searchmode) {
  partitions_info& list = holder->pinfo;
  const int64_t S = list.sectorsize, N = list.sectorcount;
  const uint32_t count = m.entrycount(), esize = m.entrysize();
  // A shorter entry could not hold the fields read below.
  if (esize < kGptEntryBytes) return;
  const std::span<const uint8_t> array(
      m.array.data(), m.bytesread <= m.array.size() ? m.bytesread : m.array.size());
  // An entry must lie wholly within the bytes read: with 1000 bytes and 128 per entry, seven
  // entries (896 bytes) are parsed and the eighth, ending at 1024, is not.
  for (uint32_t i = 0; i < count && uint64_t(i + 1) * esize <= array.size(); i++) {
    auto e = array.subspan(size_t(i) * esize, kGptEntryBytes);
    GUID type;
    std::memcpy(type.data(), e.data() + kGptEntryTypeGuid, type.size());
    const uint8_t fskind = GUID2PartStyle(type);
    if (fskind == kFsKindNone) continue;
    // Without a good header the place of the array is an assumption, so a type that is not known
    // is taken for chance data.
    if (!testtype_good(m.grade) && !PartGUIDKnown(type)) continue;
    // The table item is made at the first entry worth listing, so a search that recovers nothing
    // leaves no empty table behind.
    if (m.table < 0 && InsertGPTable(holder, m, other) < 0) break;
    uint64_t f = bytes::le64(e, kGptEntryFirstLba), l = bytes::le64(e, kGptEntryLastLba);
    const int64_t first = f >= kLbaLimit ? 0 : int64_t(f);
    const int64_t last = l >= kLbaLimit ? 0 : int64_t(l);
    // The last LBA is inclusive: 2048 to 4095 gives 2048 sectors. A reversed range gives 0 and is
    // marked as an error below.
    const int64_t sectors = last >= first ? last - first + 1 : 0;
    const int64_t entrypos = part_addsat(part_mulsat(m.arraylba(), S), int64_t(i) * esize);

    int32_t item = -1;
    if (searchmode) {
      // A volume found earlier at this start becomes the entry's item instead of being listed
      // twice. The kTestNone grades let it match even when its record holds a parameter block.
      int32_t found =
          SearchPartitionFoundInfo(list, kPartUnlinked, fskind, false, 0, part_mulsat(sectors, S),
                                   part_mulsat(first, S), kTestNone, kTestNone, 0);
      if (found >= 0) {
        part_item& it = list.items[size_t(found)];
        // An item that already belongs to an entry keeps it. This also keeps the second array of
        // LoadGPT from listing the same volume again.
        if (it.hasentry) continue;
        // A file system in sector 0 keeps its own item.
        if (list.scheme == kSchemeFs && found == 1 && it.start == 0) continue;
        // The old entry data is cleared first, then the item gets what InsertPartitionEntryInfo
        // gives an entry of a table found on its own: level 4 and basepnum -1.
        part_clearentry(it);
        it.level = 4;
        it.entryscheme = kEntryGpt;
        it.hasentry = 1;
        it.parenttable = m.table;
        it.basepnum = -1;
        it.entrynum = int32_t(i);
        it.fskind = fskind;
        it.entrypos = entrypos;
        item = found;
      }
    }
    if (item < 0) {
      item =
          InsertPartitionEntryInfo(list, m.table, int32_t(i), sectors, first, fskind, 0, 0, false);
      // A failed insertion is reported as an abort, so the callers stop and the table is not
      // marked complete.
      if (item < 0) {
        aborted = true;
        break;
      }
    }
    part_item& it = list.items[size_t(item)];
    std::memcpy(it.raw.uniqueguid.data(), e.data() + kGptEntryUniqueGuid, it.raw.uniqueguid.size());
    it.raw.typeguid = type;
    it.raw.attributes = bytes::le64(e, kGptEntryAttributes);
    for (size_t u = 0; u < kGptEntryNameUnits; u++)
      it.raw.name[u] = char16_t(bytes::le16(e, kGptEntryName + 2 * u));
    // The on-disk name may fill all its units without a terminator, so one is added.
    it.raw.name[kGptEntryNameUnits] = 0;
    it.active = (it.raw.attributes & kGptAttrLegacyBoot) ? 1 : 0;

    // Each entry is checked against the device and against the header's usable range. A breach of
    // the usable range marks the table as well as the entry, since either may be wrong: with a
    // first usable LBA of 34, an entry starting at 20 marks both.
    const int64_t fu = m.firstusable(), lu = m.lastusable();
    if (first < 0 || first >= N) setentryerrors(list, item, true, false, true);
    if (first < fu) {
      setentryerrors(list, item, true, false, true);
      setentryerrors(list, m.table, true, false, true);
    }
    if (first > lu) {
      setentryerrors(list, item, true, false, false);
      setentryerrors(list, m.table, false, true, false);
    }
    // As last is inclusive, on a device of 1000 sectors 999 is accepted and 1000 is an error.
    if (sectors == 0 || last >= N) setentryerrors(list, item, false, true, true);
    if (last > lu) {
      setentryerrors(list, item, false, true, true);
      setentryerrors(list, m.table, false, true, true);
    }
  }
  // Only a full, uninterrupted pass sets this mark, because TestGPT then no longer reads the array
  // for this table.
  if (list.valid(m.table) && !aborted && uint64_t(m.bytesread) >= uint64_t(count) * esize)
    list.items[size_t(m.table)].entriescomplete = 1;
}

int32_t LoadGPT(disk_info* holder, int32_t parent, int32_t slot, int64_t lba,
                TPopStatusRec* progress, bool& aborted) {
  partitions_info& list = holder->pinfo;
  const bool searchmode = parent < 0;
  const int32_t owner = searchmode ? list.lockowner : list.ownertables;
  int32_t table = -1;
  if (!searchmode) {
    // The start at LBA 1 and the count of 0 are provisional; InsertGPTable replaces position and
    // size from the header.
    table = InsertPartitionEntryInfo(list, parent, slot, 0, 1, kFsKindNone, kTypeGptTable, 0, true);
    if (!list.valid(table) || list.items[size_t(table)].kind != kPartGpt) return -1;
  }
  gpt_copyinfo c1, c2;
  TestGPT(holder, table, progress, lba, aborted, owner, searchmode, c1);
  // For a table already listed the opposite side's grade is borrowed from the item; a side graded
  // before is then not read again.
  if (list.valid(c1.table)) {
    const part_item& t = list.items[size_t(c1.table)];
    c2.grade = c1.isprimary ? t.backupgrade : t.primarygrade;
    c2.primarygrade = t.primarygrade;
    c2.backupgrade = t.backupgrade;
    if (testtype_good(c2.grade)) c2.table = c1.table;
  }
  gpt_copyinfo* main = &c1;
  gpt_copyinfo* oth = &c2;
  if (!aborted && (c1.isprimary || testtype_good(c1.grade))) {
    // A header that names itself as its alternate must not be tested as its own second copy.
    if (c1.alternatelba() != lba && c2.grade == kTestNone)
      TestGPT(holder, c2.table, progress, c1.alternatelba(), aborted, owner, searchmode, c2);
    // The better copy supplies the entries: if the first is only plausible, say after an array CRC
    // mismatch, and the second is valid, the second becomes main.
    if ((!testtype_good(c1.grade) && testtype_good(c2.grade)) ||
        (c1.grade == kTestPlausible && testtype_valid(c2.grade)))
      std::swap(main, oth);
  }
  if (!testtype_good(c1.grade) && !testtype_good(c2.grade)) {
    if (!searchmode) {
      // Passing c1 twice fills the item and both its sides from the one default header; the two
      // grades are then set to invalid, and no entries are listed.
      int32_t t = InsertGPTable(holder, c1, &c1);
      if (list.valid(t)) {
        list.items[size_t(t)].primarygrade = kTestInvalid;
        list.items[size_t(t)].backupgrade = kTestInvalid;
      }
      return t;
    }
    // With no good header the search goes on without a table, which LoadGPTEntries creates if a
    // known entry turns up.
    c1.table = c2.table = -1;
  }
  if (testtype_good(main->grade)) main->table = InsertGPTable(holder, *main, oth);
  if (!aborted) LoadGPTEntries(holder, *main, oth, aborted, searchmode);
  // Swapping with an empty vector releases the memory, which clear() need not do.
  std::vector<uint8_t>().swap(main->array);
  // The other copy gets a table of its own when InsertGPTable found its array to differ and
  // detached it.
  if (testtype_good(oth->grade) && oth->table != main->table) InsertGPTable(holder, *oth, nullptr);
  // Different arrays may hold different entries, so a search lists both. If the other copy was
  // never read, its entry size is 0 and nothing is listed.
  if (searchmode && !aborted && oth->crc != main->crc)
    LoadGPTEntries(holder, *oth, nullptr, aborted, searchmode);
  // The swap moved only the pointers, so c1 is still the copy at the LBA asked for and its table
  // is preferred.
  return c1.table >= 0 ? c1.table : c2.table;
}

}  // namespace vorn
