// The probe dispatcher, boot sectors and copies recognised into found volumes, and found
// tables.
#include "partitions/partprobe.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "ntfs/ntfsparams.h"
#include "partitions/partboot.h"
#include "partitions/partdetect.h"
#include "partitions/partfound.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partnames.h"
#include "volumes/tfsdrv.h"

namespace vorn {

using namespace partlayout;

namespace {

constexpr uint16_t kStrPartSearching = 1351;  // "Partition searching...  #%l  LBA: %~I"
// Probes read and test this many bytes whatever the list's sector size is; only the distances
// between probes follow that size.
constexpr int64_t kProbeBytes = 512;
constexpr int64_t kSuperOffset = 1024;  // ext superblock, HFS+ volume header
constexpr int64_t kMiB = 1048576;
// Where ext keeps backup superblocks after the volume's start, in the order they are tried.
constexpr int64_t kExtCopyOffsets[] = {128 * kMiB, 64 * kMiB, 256 * kMiB, 384 * kMiB};

// Rounds toward minus infinity, where plain division rounds toward zero: floordiv(-1, 512) is -1,
// not 0, so a position just before a boundary falls in the unit below it. The divisor must not be
// 0; callers test or replace it first.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool good(testtype t) { return testtype_good(t); }

// An item that comes from a table slot, has two good grades, or was found well.
bool goodfound(const partitions_info& list, const part_item& it) {
  if (it.hasentry || (good(it.startgrade) && good(it.copygrade))) return true;
  if (it.foundrec < 0 || it.foundrec >= int32_t(list.found.size())) return false;
  const PartitionFoundInfo& r = list.found[size_t(it.foundrec)];
  return good(r.foundstartgrade) || good(r.foundcopygrade);
}

// One probe: reads the 512 bytes at pos into the start of the search buffer. False (nothing to
// test) for a candidate outside the device (past it, or up to its end with endbefore) and on a
// break, which also sets aborted.
bool probe(partsearch& s, int64_t pos, int32_t owner, devio_status& status,
           bool endbefore = false) {
  const partitions_info& list = s.holder->pinfo;
  const int64_t end = part_addsat(pos, kProbeBytes);
  // The 512 bytes may end exactly at the device's end unless endbefore is set. With a capacity of
  // 1,048,576, position 1,048,064 is read normally and refused with endbefore.
  if (pos < 0 || end > list.capacity || (endbefore && end >= list.capacity)) return false;
  part_testbootsupdatestatus(list, s.progress, pos, s.percent);
  if (s.trace) s.trace->reads.push_back({pos, owner});
  // The previous probe's sector is still in the buffer. Without this fill, a read that fails or
  // delivers too little could have those old bytes recognised at the new position.
  std::fill(s.buf.begin(), s.buf.begin() + kProbeBytes, uint8_t(0));
  status = diskpart_readdevofs(s.holder->dev, s.buf.data(), uint32_t(kProbeBytes), owner,
                               s.progress, nullptr, pos);
  // Only a break stops the caller here. Any other error comes back in status with a true result,
  // and the tests then judge whatever the buffer holds.
  if (status == kDevAborted) s.aborted = true;
  return !s.aborted;
}

// A view of the shared buffer, not a copy: the next probe overwrites it, so every test of a sector
// has to finish before another position is probed.
std::span<const uint8_t> probed(const partsearch& s) { return s.buf.first(kProbeBytes); }

// A found extended boot record makes its chain a found extended partition: the head of the chain
// (the record found on its own) grows to span the record's logical partition and link. The head
// must have the shape of a first record (a logical partition after it in the first entry, a link
// or nothing in the second, the others empty); a later record at most one logical partition and
// one link. A record inside the listed extended partition belongs to that one's chain.
void growfoundextended(partitions_info& list, int32_t table, std::span<const uint8_t> buffer,
                       int64_t tablepos) {
  const int64_t S = list.sectorsize;
  if (S <= 0 || tablepos <= 0) return;
  if (list.valid(list.extpnum)) {
    const part_item& ext = list.items[size_t(list.extpnum)];
    // The difference is compared, not the sum of start and size, so a very large size cannot
    // overflow the test.
    if (tablepos >= ext.start && tablepos - ext.start < ext.size) return;
  }
  int32_t depth;
  const int32_t head = part_chainhead(list, table, depth);
  if (!list.valid(head)) return;
  const part_item& h = list.items[size_t(head)];
  // The head must be a found table that no entry or parent describes. When the record is a later
  // one, the head must already have a size, which it gets from an earlier pass through this
  // function; so a chain grows only after its first record had the right shape.
  if (h.kind != kPartTable || h.basepnum != -1 || h.hasentry || h.copypos != 0 || h.start <= 0 ||
      (head != table && h.size <= 0))
    return;
  auto islink = [](uint8_t type) { return MBRSysID_to_parttype(type) == kPartTable; };
  auto entry = [&](int k) {
    return buffer.subspan(kMbrEntries + kMbrEntrySize * size_t(k), kMbrEntrySize);
  };
  if (bytes::u8(entry(2), kMbrType) != 0 || bytes::u8(entry(3), kMbrType) != 0) return;
  const uint8_t t0 = bytes::u8(entry(0), kMbrType), t1 = bytes::u8(entry(1), kMbrType);
  if (head == table) {
    if (t0 == 0 || islink(t0) || (t1 != 0 && !islink(t1)) ||
        bytes::le32(entry(0), kMbrStartLba) == 0)
      return;
  } else if (t0 != 0 && t1 != 0 && islink(t0) == islink(t1)) {
    // Two used entries must be one logical partition and one link, in either order; two of the
    // same sort do not form a chain record.
    return;
  }
  // Growth starts from the span reached so far and covers at least the record's own sector, so
  // reading the records in another order, or one of them twice, never shrinks the extended
  // partition.
  int64_t end = std::max(part_addsat(h.start, h.size), part_addsat(tablepos, S));
  for (int k = 0; k < 2; k++) {
    const uint8_t type = bytes::u8(entry(k), kMbrType);
    if (type == 0) continue;
    // A link counts its sectors from the head of the chain, a logical partition from the record
    // that lists it. With the head at sector 2048 and this record at sector 10,000, a link of
    // 20,000 leads to sector 22,048, while a logical partition at 63 starts at sector 10,063.
    const int64_t base = islink(type) ? h.start : tablepos;
    const int64_t first = part_addsat(base, part_mulsat(bytes::le32(entry(k), kMbrStartLba), S));
    end = std::max(end, part_addsat(first, part_mulsat(bytes::le32(entry(k), kMbrCount), S)));
  }
  list.items[size_t(head)].size = end - h.start;
}

}  // namespace

void part_showsearching(TPopStatusRec* progress, int32_t number, int64_t sector,
                        int32_t percent) {
  if (!progress) return;
  FmtArgs a;
  // The arguments are taken in the order of the text's placeholders: first the number, then the
  // sector.
  a.l(number).I(sector);
  PopStatusStr(progress, TextArg::id(kStrPartSearching), &a, percent);
}

void part_testbootsupdatestatus(const partitions_info& list, TPopStatusRec* progress,
                                int64_t position, int32_t percent) {
  // The sector size divides the position below, so a list that has none yet shows nothing.
  if (!progress || list.sectorsize == 0) return;
  part_showsearching(progress, int32_t(list.found.size()), floordiv(position, list.sectorsize),
                     percent);
}

uint8_t MBRSysID_to_parttype(uint8_t type) {
  switch (type) {
    case kTypeExtended:
    case kTypeExtendedLba:
      return kPartTable;
    case kTypeGptProtective:
      return kPartGpt;
    case 0:
      return kPartRoot;
    default:
      return kPartUnlinked;
  }
}

int32_t SearchPartitionByBootCopy(const partitions_info& list, int32_t kind, uint32_t bps,
                                  testtype startgrade, testtype copygrade, int64_t copypos) {
  int32_t first = -1;
  for (int32_t i : list.order) {
    // The item's own start is handed to the comparison, so the start cannot rule an item out; the
    // match rests on the copy position and the file system's description.
    const part_item& it = list.items[size_t(i)];
    if (!part_isFileSystem(it) || it.copypos != copypos) continue;
    if (!part_comparefs(list, it, kind, false, 0, it.start, copygrade, startgrade, bps)) continue;
    const PartitionFoundInfo* r = it.foundrec >= 0 && it.foundrec < int32_t(list.found.size())
                                      ? &list.found[size_t(it.foundrec)]
                                      : nullptr;
    if ((good(it.startgrade) && good(it.copygrade)) ||
        (r && (good(r->foundstartgrade) || good(r->foundcopygrade))))
      return i;
    // The first match of lower grade is kept as a fallback while the loop goes on looking for a
    // good one, so a good item wins even when it stands later in the order.
    if (first < 0) first = i;
  }
  return first;
}

int32_t SearchPartitionByBootSec(partitions_info& list, int32_t kind, uint32_t bps, int64_t start,
                                 int64_t size, int64_t copypos) {
  int32_t it = SearchPartitionFoundInfo(list, kPartUnlinked, kind, false, 0, size, start, kTestNone,
                                        kTestNone, bps);
  // A hit by start and size that is not good does not end the search; the copy position gets its
  // turn. If neither hit is good the answer is -1, and fstestboot goes on to insert its readings.
  if (it >= 0 && goodfound(list, list.items[size_t(it)])) return it;
  it = SearchPartitionByBootCopy(list, kind, bps, kTestNone, kTestNone, copypos);
  return it >= 0 && goodfound(list, list.items[size_t(it)]) ? it : -1;
}

// One sector can give two readings, as a copy (index 0) and as a start (index 1). Each recognised
// reading is inserted by itself, and the later success is returned, so the start's item wins when
// both are entered.
int32_t fstestboot(partsearch& s, int32_t kind, bool asstart, int64_t position, bool ascopy,
                   std::span<const uint8_t> buffer, devio_status) {
  partitions_info& list = s.holder->pinfo;
  device* dev = s.holder->dev;
  fsbootresult res;
  fstestbootex(kind, dev, list.sectorsize, res, buffer, false, ascopy, asstart, position,
               list.alignblock);
  // When the sector reads both ways, a volume already listed as good settles it: the start
  // reading's place and size and the copy reading's copy position are looked up, and a hit returns
  // before either reading is inserted.
  if (res.copy().recognized && res.start().recognized) {
    const fsbootrecog& st = res.start().rec;
    const int32_t it = SearchPartitionByBootSec(list, int32_t(st.fsystem), 0, st.volstart,
                                                st.volsize, res.copy().rec.copypos);
    if (it >= 0) return it;
  }
  int32_t result = -1;
  for (int k = 0; k < 2 && !s.aborted; k++) {
    const fsbootreading& r = res.r[k];
    if (!r.recognized) continue;
    const fsbootrecog& g = r.rec;
    // The count of hidden sectors becomes a byte position in the volume's own sector size, or in
    // the list's when the boot sector gave none: 2048 sectors of 512 bytes make 1,048,576.
    const int64_t hidden =
        part_mulsat(g.hiddensectors, g.bps ? int64_t(g.bps) : int64_t(list.sectorsize));
    int32_t it;
    // NTFS has its own insertion because one sector may need several parameter layouts and
    // candidate starts; the other file systems are inserted once, as read.
    if (kind == kFsNtfs) {
      it = ntfs_insert_foundinfo(s, k == 1, buffer, g.startgrade, g.copygrade, g.volstart,
                                 g.volsize, g.copypos, hidden);
    } else {
      // The driver fills its own block from the sector, with the grades and positions of this
      // reading.
      const tfsdrv* drv = r.drv;
      // The parameter block belongs to the driver and is reused, so it is filled immediately
      // before the insertion that takes it. A driver without a block passes a length of 0.
      if (drv->params) drv->setinitparams_found(buffer, g, drv->params);
      part_volumedesc v;
      v.fsystem = int32_t(g.fsystem);
      v.title = g.title;
      v.bps = g.bps;
      v.startgrade = g.startgrade;
      v.copygrade = g.copygrade;
      v.start = g.volstart;
      v.size = g.volsize;
      v.copypos = g.copypos;
      v.params = drv->params;
      v.paramlen = drv->params ? drv->paramsize : 0;
      it = InsertPartitionFoundInfoEx(dev, v, -1, false, false, s.progress, s.aborted);
    }
    if (it < 0) continue;
    result = it;
    part_item& item = list.items[size_t(it)];
    // The first reading that supplies a position keeps it; later ones do not replace it.
    if (item.secondpos == 0) item.secondpos = hidden;
  }
  return result;
}

int32_t test_ntfs_refs_boot(partsearch& s, bool asstart, std::span<const uint8_t> buffer,
                            int64_t position, devio_status status) {
  int32_t it = fstestboot(s, kFsNtfs, asstart, position, !asstart, buffer, status);
  if (it < 0 && !s.aborted)
    it = fstestboot(s, kFsRefs, asstart, position, !asstart, buffer, status);
  return it;
}

int32_t _testMBRparttable(partitions_info& list, int32_t item, std::span<const uint8_t> buffer,
                          int64_t tablepos, int64_t copypos) {
  if (buffer.size() < kMbrBytes) return -1;
  // A caller that names an item must name a listed table; its grades are overwritten further down.
  if (item >= 0 && (!list.valid(item) || list.items[size_t(item)].kind != kPartTable)) return -1;
  const int64_t S = list.sectorsize;
  const bool sig = bytes::le16(buffer, kMbrSignature) == kMbrSignatureValue;
  int active = 0, extended = 0;
  bool anybefore = false, namedbefore = false, unnamed = false, strayempty = false;
  for (int k = 0; k < kMbrSlots; k++) {
    auto e = buffer.subspan(kMbrEntries + kMbrEntrySize * size_t(k), kMbrEntrySize);
    const uint8_t type = bytes::u8(e, kMbrType), boot = bytes::u8(e, kMbrBoot);
    if (type == 0) {
      if (boot & 0x7F) strayempty = true;
      continue;
    }
    // A used entry may have only 0x00 or 0x80 as its boot byte; any other bit rejects the whole
    // sector. In an empty entry such bits are merely noted, and weighed below according to where
    // the sector lies.
    if (boot & 0x7F) return -1;
    if (boot & 0x80) active++;
    if (type == kTypeExtended || type == kTypeExtendedLba) extended++;
    const bool named = GetSysId(type) != nullptr;
    if (!named) unnamed = true;
    // The entry's start is measured here from the device's beginning, not from the table. On a
    // device of 2,097,152 sectors, an entry at sector 2,097,152 or later does not count towards
    // accepting the table.
    if (part_mulsat(bytes::le32(e, kMbrStartLba), S) < list.capacity) {
      anybefore = true;
      if (named) namedbefore = true;
    }
  }
  if (active >= 2 || extended >= 2 || !anybefore) return -1;
  // The demands grow with the distance from the obvious place. At position 0 a missing signature
  // is tolerated and only lowers the grade; elsewhere it is required. A copy must also have a
  // known type in every used entry, at least one of them starting before the device's end, and no
  // stray boot bits.
  if (tablepos != 0 && (!sig || (strayempty && !namedbefore))) return -1;
  if (copypos != 0 && (!sig || !namedbefore || unnamed || strayempty)) return -1;
  // A table listed already (and searched around) is not taken again; tested after the sector's
  // own checks, which reject most sectors of a range scan at once.
  if (item < 0 && copypos == 0 && _MBRTablePresent(list, true, true, tablepos)) return -1;
  const testtype grade = sig ? kTestGood : kTestPlausible;
  // The grade describes the sector that was read, so it goes to the table or to the copy, and the
  // other side stays without one.
  const testtype tablegrade = copypos ? kTestNone : grade;
  const testtype copygrade = copypos ? grade : kTestNone;

  int32_t table = item;
  if (table >= 0) {
    list.items[size_t(table)].tablegrade = tablegrade;
    list.items[size_t(table)].copygrade = copygrade;
  } else {
    // A table sector is listed once. One listed there already (found before, or the link of a
    // chain that no test reached yet) is returned when it was graded good, else graded now and
    // its entries taken; only a new one is inserted.
    for (int32_t i : list.order) {
      part_item& t = list.items[size_t(i)];
      if (!_part_isMBRTable(t) || t.start != tablepos || t.copypos != copypos) continue;
      if (good(t.tablegrade) || good(t.copygrade)) return i;
      if (testtype_preferable(tablegrade, t.tablegrade)) t.tablegrade = tablegrade;
      if (testtype_preferable(copygrade, t.copygrade)) t.copygrade = copygrade;
      table = i;
      break;
    }
    if (table < 0) {
      table = InsertPartitionFoundInfo(list, kPartTable, 0, -1, false, copypos, 0, tablepos,
                                       copygrade, tablegrade, 0);
      if (table < 0) return -1;
    }
  }
  for (int k = 0; k < kMbrSlots; k++) {
    auto e = buffer.subspan(kMbrEntries + kMbrEntrySize * size_t(k), kMbrEntrySize);
    const uint8_t type = bytes::u8(e, kMbrType), boot = bytes::u8(e, kMbrBoot);
    if (type == 0) continue;
    const int64_t lba = bytes::le32(e, kMbrStartLba), count = bytes::le32(e, kMbrCount);
    // Ordinary entries count from the table's sector: with the table at byte 1,048,576 and
    // 512-byte sectors, an entry at sector 63 starts at byte 1,080,832. Links are recomputed
    // below, since they count from the start of the extended partition.
    int64_t start = part_addsat(tablepos, part_mulsat(lba, S));
    if (type == kTypeExtended || type == kTypeExtendedLba) {
      // Where the insertion below puts a link: the chain's extended start (the same lookup).
      int32_t depth;
      start = part_addsat(part_linkbase(list, table, depth), part_mulsat(lba, S));
    }
    const uint8_t kind = MBRSysID_to_parttype(type);
    const int32_t f =
        SearchPartitionFoundInfo(list, kind, _GetFSystem(type), false, 0, part_mulsat(count, S),
                                 start, kTestNone, kTestNone, 0);
    // A volume that was found before its table is taken over as this slot's item, so the same
    // partition is not listed twice. One that already belongs to a slot keeps it, and this entry
    // adds nothing.
    if (f >= 0) {
      part_item& it = list.items[size_t(f)];
      if (it.entryscheme != kEntryNone) continue;
      // Clearing comes first: the assignments below then describe this slot alone.
      part_clearentry(it);
      it.hasentry = 1;
      it.entryscheme = kEntryMbr;
      it.parenttable = table;
      it.level = 4;
      it.basepnum = -1;
      it.entrynum = k;
      it.active = it.kind == kPartPrimary && (boot & 0x80);
      it.fskind = _GetFSystem(type);
      it.entrypos = part_addsat(tablepos, int64_t(kMbrEntries + kMbrEntrySize * size_t(k)));
      it.raw.type = type;
      it.raw.bootind = boot;
      it.raw.count = uint32_t(count);
      it.raw.startlba = part_addsat(lba, floordiv(tablepos, S));
      continue;
    }
    if (InsertPartitionEntryInfo(list, table, k, count, lba, 0, type, boot, true) < 0) return -1;
  }
  if (sig && copypos == 0) growfoundextended(list, table, buffer, tablepos);
  return table;
}

// The steps run in a fixed order because later ones depend on earlier results: foundafter and
// extsuper decide whether ext copies are looked for, and a copy found at copypos changes the owner
// bits or ends the ext search. All steps share one buffer, and the aborted flag is tested between
// them so that a break stops further reads.
void TestStartBoots(partsearch& s, int64_t copydist, int32_t kind, int64_t position,
                    int64_t copypos, uint32_t flags) {
  if (s.trace) s.trace->probes.push_back({position, flags});
  partitions_info& list = s.holder->pinfo;
  const int64_t S = list.sectorsize, C = list.capacity;
  const int32_t lock = list.lockowner;
  auto owner = [&](uint32_t bit, int32_t other) { return (flags & bit) ? other : lock; };
  devio_status st = kDevOk;
  bool foundafter = false;  // something recognised at or after the position
  bool extsuper = false;

  // A hit here leaves foundafter unset, since the header lies before the position and says nothing
  // about what starts there.
  if ((flags & kProbeHfsCopy) && fsdriver(kFsHfs) && position >= kSuperOffset && position <= C &&
      probe(s, position - kSuperOffset, lock, st))
    fstestboot(s, kFsHfs, false, position - kSuperOffset, true, probed(s), st);
  if (s.aborted) return;

  // NTFS and ReFS copies in the sector before an end: one copy distance, one sector or 512 bytes.
  auto ntfscopies = [&](int64_t end) {
    if (end < S || end > C) return;
    const int32_t own = owner(kProbeCopyOwner, kOwnerPartReload);
    int64_t tried[3];
    int n = 0;
    // Equal distances are tried once. A copy distance of 4096 on a list with 512-byte sectors
    // gives 4096 and 512; no copy distance on 4096-byte sectors gives the same two. The first
    // distance with a recognised copy ends the search.
    if (copydist) tried[n++] = copydist;
    if (S != copydist) tried[n++] = S;
    if (copydist != 512 && S != 512) tried[n++] = 512;
    for (int k = 0; k < n && !s.aborted; k++) {
      const int64_t at = end - tried[k];
      if (probe(s, at, own, st) && test_ntfs_refs_boot(s, false, probed(s), at, st) >= 0) return;
    }
  };
  if (flags & kProbeNtfsCopies) ntfscopies(position);
  if (s.aborted) return;
  if (flags & kProbeNtfsAtCopy) {
    ntfscopies(copypos);
    // In this mode copypos marks an end that copies lie before, not the sector of a copy. Zeroing
    // it keeps the test of a known copy below from reading that position.
    copypos = 0;
  }
  if (s.aborted) return;

  if (flags & (kProbeTable | kProbeStarts)) {
    // One read serves both the boot sector and the table tests, and the starts decide the owner
    // when both are wanted.
    const int32_t own = (flags & kProbeStarts) ? owner(kProbeStartOwner, kOwnerPartReload)
                                               : owner(kProbeTableOwner, kOwnerPartTables);
    if (probe(s, position, own, st)) {
      bool found = false;
      if (flags & kProbeStarts) {
        for (int32_t fs : {kFsFat, kFsNtfs, kFsRefs, kFsExfat}) {
          if (s.aborted) break;
          if (fstestboot(s, fs, true, position, false, probed(s), st) >= 0) found = true;
        }
      }
      // A boot sector commonly ends in the same 55 AA signature as a table, so the table test runs
      // only when no file system recognised the sector.
      if ((flags & kProbeTable) && !found && !s.aborted &&
          _testMBRparttable(list, -1, probed(s), position, 0) >= 0)
        found = true;
      foundafter |= found;
    }
  }
  if (s.aborted) return;
  // The superblock and volume header need a second read, which replaces the boot sector in the
  // buffer. HFS+ is tried only when ext does not recognise the bytes.
  if ((flags & kProbeStarts) && probe(s, part_addsat(position, kSuperOffset),
                                      owner(kProbeSuperOwner, kOwnerPartReload), st)) {
    const int64_t at = position + kSuperOffset;
    if (fstestboot(s, kFsExt, true, at, false, probed(s), st) >= 0) {
      foundafter = extsuper = true;
    } else if (!s.aborted && fstestboot(s, kFsHfs, true, at, false, probed(s), st) >= 0) {
      foundafter = true;
    }
  }
  if (s.aborted) return;

  bool extcopy = false;
  if (kind && copypos > 0 && probe(s, copypos, owner(kProbeCopyOwner, kOwnerPartReload), st)) {
    int32_t it = -1;
    if (kind == kFsFat || kind == kFsFat32) {
      it = fstestboot(s, kFsFat, false, copypos, true, probed(s), st);
      // With the known copy found, the remaining probes at fixed distances read as the lock owner
      // again. They still run if their own bit is set.
      if (it >= 0) flags &= ~uint32_t(kProbeFatOwner);
    } else if (kind == kFsNtfs || kind == kFsRefs) {
      if (kind == kFsNtfs) it = fstestboot(s, kFsNtfs, false, copypos, true, probed(s), st);
      // A volume known as NTFS may still turn out to be ReFS, so that is tried second; one known
      // as ReFS is tested as ReFS alone.
      if ((kind == kFsRefs || it < 0) && !s.aborted)
        it = fstestboot(s, kFsRefs, false, copypos, true, probed(s), st);
    } else if (kind == kFsExfat) {
      it = fstestboot(s, kFsExfat, false, copypos, true, probed(s), st);
      if (it >= 0) flags &= ~uint32_t(kProbeExfatOwner);
    } else if ((kind == kFsExt || kind == kFsHfs) && fsdriver(kind)) {
      it = fstestboot(s, kind, false, copypos, true, probed(s), st);
      if (it >= 0 && kind == kFsExt) {
        // One backup superblock is enough, so the fixed distances are not searched again at the
        // end.
        flags &= ~uint32_t(kProbeExtCopies | kProbeExtOwner);
        extcopy = true;
      }
    }
    // A copy that lies before the position does not count, so the search for ext copies that
    // depends on foundafter can still run.
    if (it >= 0 && copypos >= position) foundafter = true;
  }
  if (s.aborted) return;

  // The copies a fixed number of sectors after the start: FAT at 6, exFAT at 12.
  auto fixedcopies = [&](int64_t sectors, int32_t fs, bool skipcopy, int32_t own, bool before) {
    int64_t dist[2];
    int n = 0;
    if (copydist) dist[n++] = copydist;
    if (S != copydist) dist[n++] = S;
    for (int k = 0; k < n && !s.aborted; k++) {
      const int64_t at = part_addsat(position, sectors * dist[k]);
      // This sector was already read and tested above as the known copy.
      if (skipcopy && at == copypos) continue;
      if (probe(s, at, own, st, before) && fstestboot(s, fs, false, at, true, probed(s), st) >= 0)
        foundafter = true;
    }
  };
  if (flags & kProbeFatCopies)
    fixedcopies(6, kFsFat, kind == kFsFat || kind == kFsFat32,
                owner(kProbeFatOwner, kOwnerPartReload), false);
  if (s.aborted) return;
  if (flags & kProbeExfatCopies)
    fixedcopies(12, kFsExfat, kind == kFsExfat, owner(kProbeExfatOwner, kOwnerPartReload), true);
  if (s.aborted) return;

  // Ext copies are wanted when asked for, when a superblock was just found at the start, or as a
  // last resort when nothing at or after the position was recognised.
  const bool extwanted =
      (flags & kProbeExtCopies) || extsuper || ((flags & kProbeExtIfNone) && !foundafter);
  if (fsdriver(kFsExt) && !extcopy && extwanted) {
    for (int64_t off : kExtCopyOffsets) {
      const int64_t at = part_addsat(position, off);
      if (kind == kFsExt && at == copypos) continue;
      if (probe(s, at, owner(kProbeExtOwner, kOwnerPartReload), st) &&
          fstestboot(s, kFsExt, false, at, true, probed(s), st) >= 0)
        break;
      if (s.aborted) return;
    }
  }
}

// ---- NTFS ----

namespace {

// Where the search for an NTFS volume's start stands, for a boot copy read on its own.
struct ntfscandidates {
  // The geometry reported by the device and the one kept in the list; a 0 in the list's values
  // means that they are not tried.
  uint32_t devspt, devheads, mbrspt, mbrheads;
  uint32_t spt, heads;
  int64_t offset = 0;  // sectors past the cylinder boundary
  bool align = false;
  int variant = 1;
  bool small = false;  // a volume of at most 3 GiB: variant 2 is variant 3

  // The candidate start of the current state.
  int64_t candidate(int64_t given, int64_t S, int64_t alignblock) const {
    if (align) return floordiv(given, alignblock) * alignblock;
    const int64_t cyl = int64_t(heads) * spt;
    if (cyl <= 0) return given;
    // Rounds down to a whole cylinder and adds the offset. With 255 heads and 63 sectors of 512
    // bytes a cylinder is 16,065 sectors, so byte 10,000,000 gives 8,225,280 with offset 0 and
    // 8,257,536 with offset 63.
    return (floordiv(given, cyl * S) * cyl + offset) * S;
  }
  // The next state; false when the variants are exhausted.
  bool advance() {
    // The states nest: the cylinder boundary and one track past it, then the other track lengths,
    // then the other head counts, then the alignment block, then the next variant. Values equal to
    // ones already used are passed over, which saves repeated candidates.
    if (offset == 0) {
      offset = spt;
    } else if (spt == devspt && devspt != 63) {
      spt = 63, offset = 0;
    } else if (spt == 63 && mbrspt != 0 && mbrspt != 63 && mbrspt != devspt) {
      spt = mbrspt, offset = 0;
    } else if (heads == devheads && devheads != 255) {
      heads = 255, spt = devspt, offset = 0;
    } else if (heads == 255 && mbrheads != 0 && mbrheads != 255 && mbrheads != devheads) {
      heads = mbrheads, spt = devspt, offset = 0;
    } else if (!align) {
      align = true;
    } else {
      if (++variant > 3 || (variant == 3 && small)) return false;
      // The next variant walks through the geometries from the beginning, so everything but the
      // variant itself is reset.
      heads = devheads, spt = devspt, offset = 0, align = false;
    }
    return true;
  }
};

constexpr int kNtfsAttempts = 55;
constexpr int64_t kNtfsLargeVolume = 3221225472;  // 3 GiB: $MFT at cluster 3 GiB / cluster size
constexpr int64_t kNtfsSearchBack = 1048576;

// The standard layouts of variants 2 (a large volume) and 3 ($MFT at cluster 4, $MFTMirr at 2).
void ntfsvariant(std::span<uint8_t> block, int variant, uint32_t listsectorsize) {
  ntfs_layout l = ntfs_initparams_layout(block);
  // Cluster, file record and index record sizes take their usual values but never fall below one
  // sector: with 4096-byte sectors a file record is 4096 bytes, not 1024.
  l.bps = bytes::ispow2(listsectorsize) ? listsectorsize : 512;
  l.clustersize = std::max<uint32_t>(4096, l.bps);
  l.mftrecsize = std::max<uint32_t>(1024, l.bps);
  l.indexrecsize = std::max<uint32_t>(4096, l.bps);
  const int64_t bytes = part_mulsat(l.totalsectors, l.bps);
  if (variant == 2 && bytes > kNtfsLargeVolume) {
    // For a volume of 100 GiB with 4096-byte clusters this puts $MFT at cluster 786,432 and
    // $MFTMirr at 13,107,200, the middle of the volume. Volumes of 3 GiB or less take the other
    // branch for variant 2 as well.
    l.mftcluster = kNtfsLargeVolume / l.clustersize;
    l.mirrcluster = bytes / (2 * int64_t(l.clustersize));
  } else {
    l.mftcluster = 4;
    l.mirrcluster = 2;
  }
  ntfs_initparams_setlayout(block, l);
}

}  // namespace

// For each good found start in the window, the parameters are rebuilt as if this copy's volume
// began there, then compared with the record's own. The first record that agrees is taken, in the
// order in which the records were found.
int32_t ntfsInitparamsSearchByCopy(const partitions_info& list, std::span<const uint8_t> buffer,
                                   testtype startgrade, int64_t candidate, int64_t copypos,
                                   testtype copygrade) {
  const tfsdrv* drv = fsdriver(kFsNtfs);
  if (!drv) return -1;
  std::vector<uint8_t> built(kNtfsInitParamsSize);
  for (size_t r = 0; r < list.found.size(); r++) {
    const PartitionFoundInfo& rec = list.found[r];
    // The comparison gets bare pointers without lengths, so a record whose block is too short is
    // passed over.
    if (rec.fsystem != kFsNtfs || rec.params.size() < kNtfsInitParamsSize) continue;
    if (rec.start < candidate - kNtfsSearchBack || rec.start > candidate) continue;
    if (!good(rec.foundstartgrade)) continue;
    _ntfs_set_initparams(buffer, startgrade, copygrade, rec.start, copypos, built);
    const bool strict = good(rec.startgrade) || good(rec.copygrade);
    const bool same = strict ? drv->initparams_thesame(built.data(), rec.params.data(), true)
                             : drv->initparams_thesame(rec.params.data(), built.data(), false);
    if (same) return int32_t(r);
  }
  return -1;
}

int32_t ntfs_insert_foundinfo(partsearch& s, bool isstart, std::span<const uint8_t> buffer,
                              testtype startgrade, testtype copygrade, int64_t volstart,
                              int64_t size, int64_t copypos, int64_t hiddenpos) {
  partitions_info& list = s.holder->pinfo;
  device* dev = s.holder->dev;
  const int64_t S = list.sectorsize;
  // The candidate is divided by this value, so a list without an alignment block uses the sector
  // size.
  const int64_t alignblock = list.alignblock ? list.alignblock : S;
  ntfscandidates c;
  c.devspt = c.spt = dev->geometry.sectors;
  c.devheads = c.heads = dev->geometry.heads;
  c.mbrspt = list.sectors;
  c.mbrheads = list.heads;
  std::vector<uint8_t> block(kNtfsInitParamsSize);
  int32_t result = -1;
  int64_t candidate = volstart;
  // The limit also ends the walk for a device geometry of 0 sectors per track, where the offset
  // stays 0 and advance keeps returning true.
  for (int attempt = 0; attempt < kNtfsAttempts && !s.aborted; attempt++) {
    if (!isstart) {
      const int32_t r =
          ntfsInitparamsSearchByCopy(list, buffer, startgrade, candidate, copypos, copygrade);
      // The copy's size alone may point slightly past the real start. A volume already found there
      // with matching parameters is more reliable, so its start replaces the candidate before
      // anything is inserted.
      if (r >= 0) candidate = list.found[size_t(r)].start;
    }
    _ntfs_set_initparams(buffer, startgrade, copygrade, candidate, copypos, block);
    if (c.variant != 1) ntfsvariant(block, c.variant, list.sectorsize);
    if (s.trace) {
      const ntfs_layout l = ntfs_initparams_layout(block);
      s.trace->ntfs.push_back({candidate, c.variant, l.mftcluster, l.mirrcluster});
    }
    part_volumedesc v;
    v.fsystem = kFsNtfs;
    v.bps = ntfs_initparams_layout(block).bps;
    // Only variant 1 uses the layout that was read. The others put a standard layout in its place,
    // so the grades earned by the sector are not passed on with them.
    v.startgrade = c.variant == 1 ? startgrade : kTestNone;
    v.copygrade = c.variant == 1 ? copygrade : kTestNone;
    v.start = candidate;
    v.size = size;
    v.copypos = copypos;
    v.params = block.data();
    v.paramlen = kNtfsInitParamsSize;
    // A standard layout, or a copy's start moved away from the computed one, is a guess and is
    // inserted with the stricter requirement; the sector's own reading is not.
    const bool requiregood = c.variant != 1 || (!isstart && candidate != volstart);
    const int32_t it =
        InsertPartitionFoundInfoEx(dev, v, -1, false, requiregood, s.progress, s.aborted);
    if (it >= 0) {
      // An inserted item is remembered but does not end the search by itself. Later attempts may
      // replace it, until one leads to a found record with a good start grade.
      result = it;
      part_item& item = list.items[size_t(it)];
      if (item.secondpos == 0) item.secondpos = hiddenpos;
      const int32_t rec = item.foundrec;
      if (rec >= 0 && rec < int32_t(list.found.size()) &&
          good(list.found[size_t(rec)].foundstartgrade))
        break;
    }
    // A small volume has no large layout: its variant 2 is variant 3, which is not repeated.
    const ntfs_layout own = ntfs_initparams_layout(block);
    c.small = part_mulsat(own.totalsectors, own.bps) <= kNtfsLargeVolume;
    // The position of a start reading is known, so only the layouts change and the candidate stays
    // at volstart.
    if (isstart) {
      if (++c.variant > 3 || (c.variant == 3 && c.small)) break;
      continue;
    }
    // Candidates are computed from the original volstart, not from the previous candidate, so a
    // start taken over from a found record does not shift the ones that follow.
    candidate = c.candidate(volstart, S, alignblock);
    if (!c.advance()) break;
  }
  return result;
}

}  // namespace vorn
