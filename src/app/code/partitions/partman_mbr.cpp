// Entries of MBR and EBR table buffers, used ends and the collision test of a new range.
#include "partitions/partman_mbr.h"

#include <cstring>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/uihooks.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/parttest.h"

namespace vorn {

using namespace partlayout;

namespace {

// Reads and edits the four entries of a table sector held in memory, and answers whether a sector
// range collides with an existing item. _makeentry picks a slot, keeps the entries ordered and
// fills in type, start, count and CHS values; it changes only the buffer, and writing that out is
// left to the caller. The collision side builds on part_GetShrinkEndOfs, which finds where an
// item's used part ends. part_isLBAlower compares a sector with that end, and _part_intersect
// turns the result into a verdict and, if wanted, a message.
constexpr uint16_t kStrOverlapping = 1431;  // "Overlapping existing partition..."
constexpr uint16_t kStrNoFreeEntries = 1434;
constexpr uint16_t kStrLimits = 1419;
constexpr uint16_t kStrMbr2TiB = 2642;
constexpr size_t kMbrDiskSignature = 440;
constexpr uint64_t k32 = 0xFFFFFFFFull;

uint8_t* entryat(uint8_t* table, int slot) {
  return table + kMbrEntries + kMbrEntrySize * size_t(slot);
}
const uint8_t* entryat(const uint8_t* table, int slot) {
  return table + kMbrEntries + kMbrEntrySize * size_t(slot);
}
std::span<uint8_t> span512(uint8_t* table) { return {table, kMbrBytes}; }
std::span<const uint8_t> span512(const uint8_t* table) { return {table, kMbrBytes}; }

// The start as stored, which is relative to a base that depends on the table and the entry type,
// so it is not always an absolute LBA.
uint32_t relof(const uint8_t* table, int slot) {
  return bytes::le32(span512(table), kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrStartLba);
}
uint32_t countof(const uint8_t* table, int slot) {
  return bytes::le32(span512(table), kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrCount);
}
uint8_t typeof_(const uint8_t* table, int slot) { return entryat(table, slot)[kMbrType]; }

// The CHS triple of an LBA on the device's logical geometry, the cylinder capped at 1023.
void putchs(uint8_t* out, uint64_t lba, uint32_t heads, uint32_t sectors) {
  // CHS sectors count from 1. LBA 2048 with 255 heads and 63 sectors gives sector 33, head 32,
  // cylinder 0.
  uint64_t sector = lba % sectors + 1, head = (lba / sectors) % heads;
  uint64_t cylinder = lba / sectors / heads;
  if (cylinder > 1023) cylinder = 1023;
  out[0] = uint8_t(head);
  // The cylinder has ten bits, and its top two share the byte with the six-bit sector. Cylinder
  // 600 puts 0x80 here and 0x58 in the last byte.
  out[1] = uint8_t((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  out[2] = uint8_t(cylinder);
}
void putchsmax(uint8_t* out, uint8_t head) {
  out[0] = head;
  out[1] = uint8_t(63 | 0xC0);
  out[2] = 0xFF;
}

}  // namespace

mbrentry mbr_getentry(const uint8_t* table, int slot) {
  mbrentry e;
  e.boot = entryat(table, slot)[kMbrBoot];
  e.type = typeof_(table, slot);
  e.start = relof(table, slot);
  e.count = countof(table, slot);
  return e;
}

// Changes the sector count alone; the CHS end of the entry stays as it was.
void mbr_setcount(uint8_t* table, int slot, uint32_t count) {
  bytes::putle32(span512(table), kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrCount, count);
}

bool mbr_valid(const uint8_t* table) {
  return bytes::le16(span512(table), kMbrSignature) == kMbrSignatureValue;
}

void mbr_setsignature(uint8_t* table, uint16_t value) {
  bytes::putle16(span512(table), kMbrSignature, value);
}

bool mbr_islink(uint8_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

// Reduces the boot byte to its active bit and clears it for empty entries.
void parttable_fixboots(uint8_t* table) {
  for (int k = 0; k < kMbrSlots; k++) {
    uint8_t* e = entryat(table, k);
    e[kMbrBoot] = e[kMbrType] == 0 ? 0 : uint8_t(e[kMbrBoot] & 0x80);
  }
}

// Slot of the first link to a further record, or -1 if there is none or the sector has no valid
// signature.
int getnexteno(const uint8_t* table) {
  if (!mbr_valid(table)) return -1;
  for (int k = 0; k < kMbrSlots; k++)
    if (mbr_islink(typeof_(table, k))) return k;
  return -1;
}

// start is absolute and serves the CHS fields, while relstart is what the entry stores. A slot
// outside 0 to 3 lets the function choose. Sorting may move the new entry and its neighbours, so
// slot numbers read earlier can be out of date afterwards.
bool _makeentry(TUIObjectCtrl* owner, bool showlimits, uint8_t* table, uint64_t tablesec,
                disk_info* holder, bool extendedlba, uint64_t start, uint64_t size,
                uint64_t relstart, uint8_t type, int slot) {
  if (relstart > k32 || size > k32) {
    partman_error(owner, kStrMbr2TiB);
    return false;
  }
  const uint8_t scheme = holder->pinfo.scheme;
  // Sector 0 of a disk without a partition table may still carry the signature. Clearing it makes
  // the code below treat the bytes in the entry area as no entries at all.
  if (tablesec == 0 && (scheme == kSchemeNone || scheme == kSchemeFs)) {
    mbr_setsignature(table, 0);
    // A file system's boot sector holds code where the disk identifier goes; a sector whose
    // entries alone were lost keeps its identifier, which boot entries and PARTUUIDs name.
    if (scheme == kSchemeFs) bytes::putle32(span512(table), kMbrDiskSignature, 0);
  }
  const bool valid = mbr_valid(table);
  if (slot < 0 || slot >= kMbrSlots) {
    slot = -1;
    // An empty slot with no leftover start is preferred, or one whose leftovers match this very
    // range. Next comes an entry with the same start, even one in use, which gets replaced. The
    // last resort is the highest empty slot, whatever its leftovers.
    for (int k = 0; k < kMbrSlots && slot < 0; k++) {
      const uint32_t rel = relof(table, k);
      if ((!valid || typeof_(table, k) == 0) &&
          (rel == 0 || (rel == relstart && countof(table, k) == size)))
        slot = k;
    }
    for (int k = 0; k < kMbrSlots && slot < 0; k++)
      if (relof(table, k) == relstart) slot = k;
    if (slot < 0 && valid) {
      for (int k = kMbrSlots - 1; k >= 0 && slot < 0; k--)
        if (typeof_(table, k) == 0) slot = k;
      if (slot < 0) {
        partman_errorextra(owner, kStrNoFreeEntries, showlimits ? kStrLimits : 0);
        return false;
      }
    }
    // Reached when the table has no signature and no slot matched; its entries are void, so slot 0
    // can be taken.
    if (slot < 0) slot = 0;
  }
  if (valid) {
    // The chosen slot is free for the new entry; used entries stay sorted by start.
    std::memset(entryat(table, slot), 0, kMbrEntrySize);
    // Moves the gap up past entries that start earlier, then down past empty slots and later
    // starts. With 2048 and 500000 in slots 0 and 1 and a new 300000 for slot 2, the second entry
    // moves to slot 2 and the new one lands in slot 1.
    while (slot + 1 < kMbrSlots && typeof_(table, slot + 1) != 0 &&
           relof(table, slot + 1) < relstart) {
      std::memcpy(entryat(table, slot), entryat(table, slot + 1), kMbrEntrySize);
      std::memset(entryat(table, slot + 1), 0, kMbrEntrySize);
      slot++;
    }
    while (slot > 0 && (typeof_(table, slot - 1) == 0 || relof(table, slot - 1) > relstart)) {
      std::memcpy(entryat(table, slot), entryat(table, slot - 1), kMbrEntrySize);
      std::memset(entryat(table, slot - 1), 0, kMbrEntrySize);
      slot--;
    }
    parttable_fixboots(table);
  } else {
    // Clearing the types is enough to void the old entries before the signature makes the table
    // valid.
    for (int k = 0; k < kMbrSlots; k++) {
      entryat(table, k)[kMbrType] = 0;
      entryat(table, k)[kMbrBoot] = 0;
    }
    mbr_setsignature(table, kMbrSignatureValue);
    // A new MBR needs a nonzero disk identifier. An existing one is kept, and a random value of 0
    // becomes 1.
    if (tablesec == 0 && bytes::le32(span512(table), kMbrDiskSignature) == 0) {
      uint8_t sig[4];
      part_randombytes(sig, sizeof sig);
      uint32_t v = bytes::le32(std::span<const uint8_t>(sig, 4), 0);
      bytes::putle32(span512(table), kMbrDiskSignature, v ? v : 1);
    }
  }
  uint8_t* e = entryat(table, slot);
  std::memset(e, 0, kMbrEntrySize);
  e[kMbrType] = extendedlba && type == kTypeExtended ? kTypeExtendedLba : type;
  bytes::putle32(span512(table), kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrStartLba,
                 uint32_t(relstart));
  bytes::putle32(span512(table), kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrCount,
                 uint32_t(size));
  const devgeometry& g = holder->dev->geometry;
  const uint32_t heads = g.heads ? g.heads : 255, sectors = g.sectors ? g.sectors : 63;
  if (start > k32)
    putchsmax(e + kMbrStartHead, 0xFE);
  else
    putchs(e + kMbrStartHead, start, heads, sectors);
  // The end is inclusive; a size of 0 would otherwise put it before the start.
  const uint64_t last = size ? start + size - 1 : start;
  if (start + size > k32)
    putchsmax(e + kMbrEndHead, 0xFF);
  else
    putchs(e + kMbrEndHead, last, heads, sectors);
  return true;
}

// Byte offset where the item's used part ends, at most its full end. For a record or extended
// partition that is the furthest end of its direct non-table children, or the sector after its own
// if there are none. With a record at 2048 and a logical of 8192 sectors at 4096 it is sector
// 12288.
uint64_t part_GetShrinkEndOfs(const partitions_info& list, int32_t item) {
  if (!list.valid(item)) return 0;
  const part_item& p = list.items[size_t(item)];
  const uint64_t S = list.sectorsize ? list.sectorsize : 512;
  if ((p.kind == kPartExtended || p.kind == kPartTable) && item != 0) {
    uint64_t end = uint64_t(p.start) / S + 1;
    for (int32_t c : p.child) {
      if (!list.valid(c)) continue;
      const part_item& q = list.items[size_t(c)];
      if (q.istable || !q.hasentry) continue;
      const uint64_t e = uint64_t(q.raw.startlba) + q.raw.count;
      if (e > end) end = e;
    }
    return end > UINT64_MAX / S ? UINT64_MAX : end * S;
  }
  // A recognised file system may be smaller than its partition, and the rest counts as free tail.
  // Without a good test result the whole partition counts as used.
  if (part_isFileSystem(p) && (testtype_good(p.startgrade) || testtype_good(p.copygrade)) &&
      p.volsize > 0)
    return uint64_t(part_addsat(p.start, p.volsize));
  return uint64_t(part_addsat(p.start, p.size));
}

// True when the sector lies before the item's used end, even if it is ahead of the item's start;
// _part_intersect checks that side. For an item from 2048 to 10240 used up to 8192, sector 5000
// gives true, 9000 gives false with inside set, and 12000 gives false. inside is never reset, so
// the caller initialises it.
bool part_isLBAlower(const partitions_info& list, int32_t item, bool& inside, uint64_t sector) {
  if (item == 0 || !list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  if (!partortable_isused(p)) return false;
  const uint64_t S = list.sectorsize ? list.sectorsize : 512;
  const uint64_t pos = sector > UINT64_MAX / S ? UINT64_MAX : sector * S;
  if (uint64_t(part_addsat(p.start, p.size)) <= pos) return false;
  if (part_GetShrinkEndOfs(list, item) > pos) return true;
  if (p.kind != kPartTable) inside = true;
  return false;
}

bool _part_intersect(TUIObjectCtrl* owner, disk_info* holder, int32_t item, int32_t* toremove,
                     bool& inside, bool gptrequest, bool mbrrequest, uint64_t size,
                     uint64_t start) {
  const partitions_info& list = holder->pinfo;
  if (item == 0 || !list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  if (!partortable_isused(p) || (item == 1 && p.kind == kPartGpt) || p.kind == kPartExtended)
    return false;
  const uint64_t S = list.sectorsize ? list.sectorsize : 512;
  const uint64_t end = start + size;
  bool in = false;
  const bool lower = part_isLBAlower(list, item, in, start);
  if (in) inside = true;
  // Either the range overlaps the used part, or it starts in the free tail of an item that lacks
  // the requested kind of entry.
  const bool collision =
      (lower && uint64_t(p.start) < (end > UINT64_MAX / S ? UINT64_MAX : end * S)) ||
      (in && ((gptrequest && !_part_hasGPTEntry(p)) || (mbrrequest && !_part_hasMBREntry(p))));
  if (!collision) return false;
  int32_t reported = item;
  // A record means little to the user, so the message names the first logical in it that ends
  // after start.
  if (p.kind == kPartTable) {
    for (int32_t c : p.child) {
      if (!list.valid(c)) continue;
      const part_item& q = list.items[size_t(c)];
      if (q.kind == kPartLogical && uint64_t(q.raw.startlba) + q.raw.count > start) {
        reported = c;
        break;
      }
    }
  }
  // A null owner makes this a silent test. Agreeing to the removal only fills toremove; the
  // collision is still reported as true.
  if (owner) {
    const std::u16string title = partman_title(holder, reported);
    if (!toremove)
      partman_msg(owner, kStrOverlapping, nullptr, kMbOk | kPmIconError, title.c_str());
    else if (partman_askremove(owner, kStrOverlapping, title.c_str()))
      *toremove = reported;
  }
  return true;
}

}  // namespace vorn
