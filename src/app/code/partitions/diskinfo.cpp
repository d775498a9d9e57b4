// The partition list's holder, its growth and release, and the predicates over one item.
#include "partitions/diskinfo.h"

#include <memory>
#include <new>

#include "devices/device.h"
#include "devices/devio.h"
#include "partitions/partcfg.h"

namespace vorn {

// The holder is owned by the device's link from `_new_disk_info` until `clear_disk_info`.
disk_info* dev_diskinfo(const device* dev) { return dev ? dev->diskinfo.get() : nullptr; }

// The device must not be null. With 512-byte sectors the block is 64 KB below 4 GB and 1 MB from
// there on; with 4096-byte sectors 64 sectors make 256 KB, which is used below 4 GB if the device
// has at least 16384 sectors.
uint32_t part_alignblocksize(const device* dev) {
  const uint64_t sectors = dev->geometry.lbasize;
  const uint64_t S = dev->sectorsize;
  constexpr uint64_t k64K = 65536, k1M = 1048576, k4G = 4ull << 30;
  if (sectors < 16384) return uint32_t(S >= k64K ? 2 * S : k64K);
  const uint64_t block = 64 * S;
  if (sectors * S < k4G) return uint32_t(block > k64K ? block : k64K);
  return uint32_t(block > k1M ? block : k1M);
}

disk_info* _new_disk_info(device* dev) {
  if (!dev) return nullptr;
  // A second call returns the existing holder as it is; sizes and settings are not read again.
  if (disk_info* have = dev_diskinfo(dev)) return have;
  std::unique_ptr<disk_info> owned(new (std::nothrow) disk_info);
  if (!owned) return nullptr;
  disk_info* holder = owned.get();
  holder->dev = dev;
  partitions_info& list = holder->pinfo;
  list.oldsearch = partsearchold;
  list.sectorsize = dev->sectorsize;
  list.capacity = int64_t(dev->geometry.lbasize * dev->sectorsize);
  // A sector size of 0 gives a count of 0 instead of a division by zero.
  list.sectorcount = list.sectorsize ? list.capacity / list.sectorsize : 0;
  list.alignblock = part_alignblocksize(dev);
  dev->diskinfo.attach(std::move(owned));
  return holder;
}

void clear_partitions_info(partitions_info& list) {
  // Swapping with an empty temporary also releases the memory, which clear() would keep. The
  // device's sizes and the alignment block stay, so the list can be filled again.
  std::vector<part_item>().swap(list.items);
  std::vector<int32_t>().swap(list.order);
  std::vector<PartitionFoundInfo>().swap(list.found);
  for (part_inserthint& h : list.inserthint) h = part_inserthint{};
  std::vector<part_item>().swap(list.viewitems);
  std::vector<part_viewrow>().swap(list.viewrows);
  list.extpnum = -1;
  list.curitem = -1;
  list.curfound = -1;
  list.warnlayout = list.warntables = list.warnsmallgap = 0;
}

// Pointers got from dev_diskinfo or _new_disk_info are dangling after this.
void clear_disk_info(device* dev) {
  if (dev) dev->diskinfo.reset();
}

void close_device_ex(device*& dev) {
  if (!dev) return;
  // The holder goes first because it points back to the device.
  clear_disk_info(dev);
  // A device whose I/O cannot be stopped stays open; the variable lets go of it all the same.
  static_cast<void>(_close_device(dev));
  dev = nullptr;
}

bool ResetCurrentPartition(device* dev) {
  disk_info* holder = dev_diskinfo(dev);
  if (!holder) return false;
  holder->pinfo.curitem = -1;
  holder->pinfo.curfound = -1;
  return true;
}

namespace {

// Grows the vectors when n, their common length, is a multiple of the step and they are full:
// by one step at first, then doubling, so that long lists (an extended chain of thousands of
// links) are not copied once per step; false when memory runs out.
template <typename... Vs>
bool growstep(size_t n, Vs&... vs) {
  // Between multiples of the step the room comes from an earlier call, so this must run before
  // each single append. Capacity goes from one step to two, then four; at three steps there is
  // still room and nothing is done.
  if (n % kPartGrowStep != 0 || ((n < vs.capacity()) && ...)) return true;
  const size_t want = n + kPartGrowStep > 2 * n ? n + kPartGrowStep : 2 * n;
  try {
    (vs.reserve(want), ...);
  } catch (const std::bad_alloc&) {
    // Some vectors may have grown by now, but their contents and lengths are unchanged.
    return false;
  }
  return true;
}

}  // namespace

// Items and order must have the same length, as only the length of items is checked against the
// step.
bool part_reserveitem(partitions_info& list) {
  return growstep(list.items.size(), list.items, list.order);
}

bool part_reservefound(partitions_info& list) { return growstep(list.found.size(), list.found); }

// ---- Predicates ----

bool part_isFree(const part_item& p) { return p.kind == kPartFree || p.kind == kPartFreeEnd; }

bool _part_isMBRTable(const part_item& p) {
  return p.kind == kPartExtended || p.kind == kPartTable;
}

bool _part_isGPTable(const part_item& p) { return p.kind == kPartGpt; }

bool part_isFileSystem(const part_item& p) {
  return !p.istable && p.kind != kPartRoot && !part_isFree(p);
}

bool _part_hasMBREntry(const part_item& p) { return p.hasentry && p.entryscheme == kEntryMbr; }

bool _part_hasGPTEntry(const part_item& p) { return p.hasentry && p.entryscheme == kEntryGpt; }

// The number counts only while the item has a table entry; otherwise the result is -1, whatever
// basepnum holds.
int32_t partortable_getbasepnum(const part_item& p) { return p.hasentry ? p.basepnum : -1; }

// Logical partitions and CD tracks count as used even without a number of their own.
bool partortable_isused(const part_item& p) {
  return p.kind == kPartLogical || p.kind == kPartCdTrack || partortable_getbasepnum(p) != -1;
}

bool part_hasentryerror(const part_item& p, bool which) {
  return p.hasentry && (which ? p.starterror : p.enderror);
}

// A file system set in fsystem wins over the kind stored for the entry, which is only the
// fallback.
uint8_t _part_GetFSystem(const part_item& p) {
  if (!part_isFileSystem(p)) return kFsKindNone;
  if (p.fsystem != 0) return uint8_t(p.fsystem);
  return p.hasentry ? p.fskind : kFsKindNone;
}

bool part_hasfscopy(const part_item& p) { return _part_GetFSystem(p) == kFsNtfs; }

testtype part_tablegrade(const part_item& p) {
  return p.kind == kPartGpt ? p.primarygrade : p.tablegrade;
}

testtype part_tablecopygrade(const part_item& p) {
  return p.kind == kPartGpt ? p.backupgrade : p.copygrade;
}

// Sources up to 1 give the item's own size. Higher ones give the volume's size for a file system
// and 0 for an MBR table, while free space and the rest keep their own size.
int64_t getpartitionsize(const part_item& p, int32_t source) {
  if (source <= 1) return p.size;
  if (_part_isMBRTable(p)) return 0;
  if (part_isFileSystem(p)) return p.volsize;
  return p.size;
}

// Only what came from the table entry is reset; size, volsize and foundrec stay, and so do error
// marks already set in the parent table.
void part_clearentry(part_item& p) {
  p.hasentry = 0;
  p.basepnum = p.parenttable = p.entrynum = -1;
  p.active = 0;
  p.fskind = kFsKindNone;
  p.entrypos = 0;
  p.entryerror = p.starterror = p.enderror = 0;
  p.entryscheme = kEntryNone;
  p.raw = part_rawentry{};
}

int32_t partitionsinfo_getpnuminitparams(const partitions_info& list, int32_t item) {
  if (!list.valid(item) || !part_isFileSystem(list.items[size_t(item)])) return -1;
  return list.items[size_t(item)].foundrec;
}

// The reverse of partitionsinfo_getpnuminitparams; if several items share a record, the first one
// is returned.
int32_t partitionsinfo_getinitparamspnum(const partitions_info& list, int32_t found) {
  if (found < 0) return -1;
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    if (part_isFileSystem(p) && p.foundrec == found) return i;
  }
  return -1;
}

// Errors are only added here, never taken back, and with propagate they reach the direct parent
// table but no further.
void setentryerrors(partitions_info& list, int32_t item, bool starterror, bool enderror,
                    bool propagate) {
  if (!list.valid(item)) return;
  part_item& p = list.items[size_t(item)];
  if (!p.hasentry) return;
  p.entryerror = 1;
  if (starterror) p.starterror = 1;
  if (enderror) p.enderror = 1;
  if (!propagate || !list.valid(p.parenttable)) return;
  part_item& parent = list.items[size_t(p.parenttable)];
  if (_part_isMBRTable(parent) && p.entrynum >= 0 && p.entrynum < 4) {
    // The low four bits mark bad starts and the high four bad ends: entry 2 sets 0x04 for its
    // start and 0x40 for its end. Entry numbers above 3 would not fit the byte.
    if (starterror) parent.sloterrors |= uint8_t(1u << p.entrynum);
    if (enderror) parent.sloterrors |= uint8_t(1u << (4 + p.entrynum));
  }
  parent.entrieserr = 1;
}

// A type without a file system gives kFsKindNone and an unlisted one kFsKindOther, so callers can
// tell the two apart.
uint8_t _GetFSystem(uint8_t mbrtype) {
  switch (mbrtype) {
    case 0x00:
    case 0x05:
    case 0x0F:
    case 0x42:
    case 0xEE:
      return kFsKindNone;
    case 0x01:
    case 0x04:
      return kFsFat;
    case 0x06:
    case 0x0E:
      return kFsKindMsFat;
    case 0x07:
      return kFsKindMsNtfs;
    case 0x0B:
    case 0x0C:
      return kFsFat32;
    case 0x82:
      return kFsKindSwap;
    case 0x83:
      return kFsExt;
    case 0xAF:
      return kFsHfs;
    default:
      return kFsKindOther;
  }
}

void dinfo_updatevolletters(disk_info*, bool) {}

}  // namespace vorn
