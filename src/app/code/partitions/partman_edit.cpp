// Creating, inserting, changing and removing partitions on the user's request.
#include "partitions/partman_edit.h"

#include <cstring>

#include "devices/device.h"
#include "foundation/bytes.h"
#include "foundation/uihooks.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partman_gpt.h"
#include "partitions/partman_mbr.h"

namespace vorn {

using namespace partlayout;

namespace {

// Carries out the user's requests to create, insert, change and remove partitions by rewriting
// table sectors. Each operation checks the item against holder->pinfo, asks where needed, edits a
// 512-byte copy of a table and journals that copy as its last step, so a refusal on the way leaves
// the disk unchanged. GPT entries are handed to the GUID functions, and new entries go through
// __DeviceInsertPartition. Removal depends on the chain of extended boot records: partition starts
// there count from the record that holds them, link starts from the extended partition, so moved
// partition entries are rebased and links are copied as they are.
constexpr uint16_t kStrShifted = 1355;
constexpr uint16_t kStrBootNotFound = 1423;
constexpr uint16_t kStrReplace = 1425;
constexpr uint16_t kStrRemoveExtended = 1426;
constexpr uint16_t kStrRemoveQuestion = 1427;
constexpr uint16_t kStrPartError = 1438;
constexpr uint16_t kStrCannotInsert = 1439;
constexpr uint16_t kStrCannotRemove = 1441;
constexpr uint16_t kStrNonStandard = 1442;
constexpr uint16_t kStrCreateRaw = 1458;
constexpr uint16_t kStrLimits = 1419;
constexpr uint16_t kStrUnexpected = 1459;
constexpr uint16_t kStrCannotRemoveTable = 2607;
constexpr uint16_t kStrRemoveTable = 2608;
constexpr uint16_t kStrRemoveGpt = 2609;
constexpr uint16_t kStrIncompatible = 2636;
constexpr uint16_t kStrTooBig = 2637;
constexpr uint16_t kStrHybrid = 2638;
constexpr uint16_t kStrCannotCreateHere = 2639;
constexpr uint16_t kStrMbr2TiB = 2642;
constexpr uint16_t kStrPrimary = 2620, kStrLogical = 2621, kStrExtended = 2622, kStrGuid = 2623;
constexpr int32_t kHelpPartType = 4164;
constexpr uint64_t k32 = 0xFFFFFFFFull;
constexpr uint64_t kMiB = 0x100000;

// The slot is not checked here or in the two helpers below, so callers must keep it within 0 to 3.
// Slot 3 covers bytes 494 to 509 and ends just before the signature.
void clearentry(uint8_t* table, int slot) {
  std::memset(table + kMbrEntries + kMbrEntrySize * size_t(slot), 0, kMbrEntrySize);
}
void copyentry(uint8_t* to, int toslot, const uint8_t* from, int fromslot) {
  std::memcpy(to + kMbrEntries + kMbrEntrySize * size_t(toslot),
              from + kMbrEntries + kMbrEntrySize * size_t(fromslot), kMbrEntrySize);
}
void setrel(uint8_t* table, int slot, uint32_t rel) {
  std::span<uint8_t> s(table, kMbrBytes);
  bytes::putle32(s, kMbrEntries + kMbrEntrySize * size_t(slot) + kMbrStartLba, rel);
}

// The table item removed as a whole (kind 4): its parent record takes over what it held.
bool removetable(TUIObjectCtrl* owner, disk_info* holder, int32_t item, const uint8_t* t,
                 bool onlylinks, int link, uint16_t code) {
  // With onlylinks set, the table holds no partitions, and the parent's slot takes over its link
  // or is cleared. Otherwise all four entries move into the parent, which must be the extended
  // partition's own record. The table's own sector is not written in either case.
  const partitions_info& list = holder->pinfo;
  const part_item& T = list.items[size_t(item)];
  if (!list.valid(list.extpnum) || !list.valid(T.parenttable)) {
    partman_error(owner, kStrUnexpected);
    return false;
  }
  const part_item& parent = list.items[size_t(T.parenttable)];
  const uint64_t psec = partman_sectorof(holder, parent), tsec = partman_sectorof(holder, T);
  uint8_t pb[kMbrBytes];
  if (!partman_readtable(owner, holder, psec, pb)) return false;
  if (!onlylinks) {
    if (T.parenttable != list.extpnum || T.entrynum < 0 ||
        !mbr_islink(mbr_getentry(pb, T.entrynum).type)) {
      partman_error(owner, kStrUnexpected);
      return false;
    }
    // The parent is about to be overwritten slot by slot, so an entry besides the link to this
    // table would be lost.
    for (int k = 0; k < kMbrSlots; k++)
      if (k != T.entrynum && mbr_getentry(pb, k).type != 0) {
        partman_error(owner, kStrCannotRemoveTable);
        return false;
      }
  }
  if (!partman_ask(owner, kStrRemoveTable, partman_title(holder, item).c_str())) return false;
  if (T.entrynum < 0 || T.entrynum >= kMbrSlots) {
    partman_error(owner, kStrUnexpected);
    return false;
  }
  if (onlylinks) {
    // Links count from the extended partition's start and not from their record, so the copied
    // entry still points to the same place.
    if (link < 0)
      clearentry(pb, T.entrynum);
    else
      copyentry(pb, T.entrynum, t, link);
  } else {
    for (int k = 0; k < kMbrSlots; k++) {
      copyentry(pb, k, t, k);
      const mbrentry e = mbr_getentry(t, k);
      if (e.type == 0 || mbr_islink(e.type)) continue;
      // Example: a table at 4096 moves into a parent at 2048, so a partition entry of 2048 becomes
      // 4096 and still means sector 6144. If the table lies before the parent, the unsigned sum
      // wraps back to the right value, or ends up above k32 and is refused.
      const uint64_t rel = uint64_t(e.start) + (tsec - psec);
      if (rel > k32) {
        partman_error(owner, kStrMbr2TiB);
        return false;
      }
      setrel(pb, k, uint32_t(rel));
    }
  }
  parttable_fixboots(pb);
  return partmanwritembrsec(owner, holder, pb, code, psec);
}

}  // namespace

bool _DeviceChangePartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                            std::optional<uint8_t> type, std::optional<uint8_t> boot,
                            std::optional<uint64_t> size, uint8_t flag, uint16_t changecode) {
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  if (p.kind == kPartGptEntry)
    return _DeviceChangeGUIDPartition(owner, holder, item, type, boot, size, flag != 0,
                                      changecode);
  if (!_part_hasMBREntry(p) || !list.valid(p.parenttable) || p.entrynum < 0 ||
      p.entrynum >= kMbrSlots) {
    partman_error(owner, kStrIncompatible);
    return false;
  }
  // An MBR entry holds its count in 32 bits; a larger size would be cut off by the cast further
  // down.
  if (size && *size > k32) {
    partman_error(owner, kStrTooBig);
    return false;
  }
  const uint64_t tsec = partman_sectorof(holder, list.items[size_t(p.parenttable)]);
  uint8_t tb[kMbrBytes];
  if (!partman_readtable(owner, holder, tsec, tb)) return false;
  uint8_t* e = tb + kMbrEntries + kMbrEntrySize * size_t(p.entrynum);
  if (type) {
    e[kMbrType] = *type;
    // An empty or link entry must not stay active; other types keep just bit 0x80. A boot value
    // given by the caller is applied later and overrides this.
    e[kMbrBoot] = (*type == 0 || mbr_islink(*type)) ? 0 : uint8_t(e[kMbrBoot] & 0x80);
  }
  if (boot) {
    // Setting the active bit first clears the boot byte of all four slots, so that one entry at
    // most is active.
    if (*boot & 0x80)
      for (int k = 0; k < kMbrSlots; k++) tb[kMbrEntries + kMbrEntrySize * size_t(k)] = 0;
    e[kMbrBoot] = *boot;
  }
  if (size) mbr_setcount(tb, p.entrynum, uint32_t(*size));
  return partmanwritembrsec(owner, holder, tb, changecode, tsec);
}

bool _DeviceCreatePartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item) {
  const partitions_info& list = holder->pinfo;
  if (list.scheme == kSchemeHybrid) {
    partman_error(owner, kStrHybrid);
    return false;
  }
  if (!list.valid(item) ||
      !(part_isFree(list.items[size_t(item)]) ||
        (item == 0 && list.items[0].kind == kPartRoot))) {
    partman_error(owner, kStrCannotCreateHere);
    return false;
  }
  const part_item& p = list.items[size_t(item)];
  const uint64_t S = partman_bps(holder), N = uint64_t(list.sectorcount);
  uint64_t first = uint64_t(p.start) / S;
  uint64_t end = uint64_t(part_addsat(p.start, p.size)) / S;
  if (end > N) end = N;
  const uint64_t mib = kMiB / S ? kMiB / S : 1;
  // On disks of 1 GiB or more the last MiB stays free, unless the gap starts within about 2 MiB of
  // the end. With 512-byte sectors and N = 2097152, an end of 2097152 becomes 2095104.
  if (uint64_t(list.capacity) >= 0x40000000ull && first + 2 * mib < N && end + mib > N)
    end = N - mib;
  const uint64_t hid = part_defhidsec(holder);
  end -= end % hid;
  int32_t parent = -1;
  if (p.kind != kPartRoot) {
    parent = p.basepnum;
    if (!list.valid(parent)) {
      partman_error(owner, kStrCannotCreateHere);
      return false;
    }
  }
  // gapbefore is given up at the front only by a logical partition, gapafter at the end only by a
  // primary one. The choice is made later, so both are carried along until then.
  uint64_t gapbefore = 0, gapafter = 0;
  if (first == 0) {
    first += hid;
  } else if (parent >= 0 && _part_isMBRTable(list.items[size_t(parent)])) {
    const part_item& t = list.items[size_t(parent)];
    // If a logical partition follows the gap, one alignment unit before it stays clear. That is
    // the distance at which gettablesec places the record of an aligned partition.
    for (int32_t c : t.child)
      if (list.valid(c) && list.items[size_t(c)].kind == kPartLogical &&
          uint64_t(list.items[size_t(c)].raw.startlba) > first) {
        end = end > hid ? end - hid : 0;
        break;
      }
    // The gap begins right behind the table's own sector, so one sector less completes the unit:
    // with a table at 2048 and a unit of 2048, 2049 becomes 4096.
    if (first == partman_sectorof(holder, t) + 1) {
      first += hid - 1;
    } else if (parent != 0) {
      first += hid;
      gapafter = hid;
    } else {
      gapbefore = hid;
    }
  } else {
    gapbefore = hid;
  }
  first = (first + hid - 1) / hid * hid;
  uint64_t last = end > 0 ? end - 1 : 0;
  // end is already aligned, so the smallest range accepted is two units: with a unit of 2048 and
  // first at 2048, last must be at least 6143.
  if (first + hid > last) {
    partman_error(owner, kStrCannotCreateHere);
    return false;
  }
  // The placements offered: bit n for option n (primary, logical, extended, GPT).
  int32_t possible = 0, def = kPlacePrimary;
  // Without an MBR or GPT scheme there is no table to consult, so all four placements are offered.
  // GPT is preselected from 2^32 sectors on, which is 2 TiB with 512-byte sectors.
  if (list.scheme != kSchemeMbr && list.scheme != kSchemeGpt) {
    possible = 0xF;
    def = N >= (1ull << 32) ? kPlaceGpt : kPlacePrimary;
  } else {
    const uint64_t qstart = first + gapbefore;
    if (last < qstart) {
      partman_error(owner, kStrCannotCreateHere);
      return false;
    }
    int32_t mask = 0, qdef = -1;
    // The mask pointer makes this call a query for the placements this range allows. The real
    // insertion at the end passes nullptr there.
    if (!__DeviceInsertPartition(owner, holder, 0x06, nullptr, kChgCreate, &mask, &qdef, -1,
                                 last - first - gapbefore, qstart))
      return false;
    possible = mask;
    def = qdef >= 0 ? qdef : kPlacePrimary;
    // Extended is offered only while the list has no extended partition, and only where a primary
    // entry is possible, since it is entered as one.
    if (!list.valid(list.extpnum) && (possible & kPlaceBit(kPlacePrimary)))
      possible |= kPlaceBit(kPlaceExtended);
  }
  int32_t place = def;
  if (owner) {
    static const uint16_t items[] = {kStrPrimary, kStrLogical, kStrExtended, kStrGuid};
    uint32_t value = uint32_t(def);
    const partman_ui& ui = partman_getui();
    // The hook's answer is checked against the possible bits again. Without a hook an owner gets a
    // refusal and not the default, whereas a call without an owner takes the default if it is
    // possible.
    if (!ui.option ||
        ui.option(owner, kHelpPartType, kStrCreateRaw, kStrLimits, items, 4, uint32_t(possible),
                  value) != kIdOk ||
        value >= 4 || !(possible & kPlaceBit(int32_t(value))))
      return false;
    place = int32_t(value);
  } else if (!(possible & kPlaceBit(place))) {
    return false;
  }
  uint8_t type = 0x06;
  int32_t insertas = place;
  if (place == kPlaceGpt) {
    uint64_t fu = 0, lu = 0;
    partman_GUIDGetUsed(owner, holder, fu, lu);
    if (lu == 0) return false;
    if (first < fu) first = fu;
    if (last > lu) last = lu;
    // At the front of the usable range the partition starts behind a reserve, 128 MiB on disks of
    // 16 GiB or more and 32 MiB on smaller ones, provided space remains after it. With 512-byte
    // sectors, first 2048 becomes 264192.
    if (first == fu || first <= hid) {
      const uint64_t reserve =
          (uint64_t(list.capacity) >= 0x400000000ull ? 0x8000000ull : 0x2000000ull) / S;
      if (first + reserve < last) first = (first + reserve + hid - 1) / hid * hid;
    }
  } else if (place == kPlaceExtended) {
    insertas = kPlacePrimary;
    type = kTypeExtended;
  } else if (place == kPlaceLogical) {
    first += gapbefore;
  } else {
    last = last > gapafter ? last - gapafter : 0;
  }
  if (place != kPlaceGpt) {
    // Starts up to 0x80000000 have their end pulled below 2^32 sectors. Higher starts keep their
    // end, and the two caps below then hold the count within the 32-bit field.
    if (first <= k32 && last + 1 > k32 && first <= 0x80000000ull) last = 0xFFFFEFFFull;
    if (last >= first) {
      const uint64_t count = last - first + 1;
      if (place == kPlaceLogical && count + 4096 > k32) last = first + 0xFFFFF000ull - 1;
      if (place != kPlaceLogical && count + 2048 > k32) last = first + 0xFFFFF800ull - 1;
    }
  }
  // The trims and the GPT limits may have shrunk the range since the first check, so it is made
  // again.
  if (first + hid > last) {
    partman_error(owner, kStrCannotCreateHere);
    return false;
  }
  uint64_t start = first, count = last - first + 1;
  const partman_ui& ui = partman_getui();
  if (owner && ui.selectrange && !ui.selectrange(owner, holder->dev, start, count)) return false;
  if (count == 0) return false;
  // insertas passes the chosen placement in. An extended partition travels as kPlacePrimary and is
  // told apart by its type byte alone.
  return __DeviceInsertPartition(owner, holder, type, nullptr, kChgCreate, nullptr, &insertas, -1,
                                 count, start);
}

bool _DeviceInsertPartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                 bool& removed, bool askboot) {
  removed = false;
  const partitions_info& list = holder->pinfo;
  if (list.valid(item) && part_isfoundextended(list.items[size_t(item)]))
    return __DeviceInsertFoundExtended(owner, holder, item, kChgInsert);
  if (!list.valid(item) || list.items[size_t(item)].kind != kPartUnlinked) {
    partman_error(owner, kStrCannotInsert);
    return false;
  }
  const part_item& p = list.items[size_t(item)];
  const uint64_t S = partman_bps(holder);
  uint8_t type = _part_hasMBREntry(p) ? p.raw.type : 0;
  // When the entry gives no type, it is derived from the file system found; this may still be 0,
  // which is passed on.
  if (type == 0) type = getfsysid(p);
  if (askboot && !testtype_valid(p.startgrade) && !partman_ask(owner, kStrBootNotFound))
    return false;
  if (p.start < 0 || p.size <= 0) {
    partman_error(owner, kStrCannotInsert);
    return false;
  }
  const uint64_t size = uint64_t(p.size);
  const int32_t existing = partman_ofs_getpnum(holder, uint64_t(p.start));
  // A used partition at the same byte position that is large enough and free of entry errors is
  // changed instead of inserting a second entry. Answering No ends the operation.
  if (existing >= 0 && existing != item) {
    const part_item& x = list.items[size_t(existing)];
    if (size % S == 0 && uint64_t(x.size) >= size &&
        (size / S <= k32 || x.kind == kPartGptEntry) && !part_hasentryerror(x, true) &&
        !part_hasentryerror(x, false)) {
      if (!partman_ask(owner, kStrReplace, partman_title(holder, existing).c_str())) return false;
      std::optional<uint64_t> newsize;
      // The size is changed only if the existing entry is over 1 MiB larger. For a 100 MiB find,
      // an entry of 100.5 MiB keeps its size, while one of 200 MiB is cut to 204800 sectors of 512
      // bytes.
      if (uint64_t(x.size) > size + kMiB) newsize = size / S;
      return _DeviceChangePartition(owner, holder, existing, type, std::nullopt, newsize, 1,
                                    kChgReplace);
    }
  }
  if (uint64_t(p.start) % S != 0) {
    partman_error(owner, kStrShifted);
    return false;
  }
  int32_t toremove = -1;
  // The start must be a whole sector by now, but the size is rounded up: 1000 bytes take two
  // 512-byte sectors.
  const bool done = __DeviceInsertPartition(owner, holder, type, &toremove, kChgInsert, nullptr,
                                            nullptr, item, (size + S - 1) / S,
                                            uint64_t(p.start) / S);
  // A failed insertion may name an item to remove. That removal is offered here, but the insertion
  // is not tried again, so the caller sees false together with removed set.
  if (!done && toremove >= 0)
    removed = _DeviceRemovePartitionByNumEx(owner, holder, toremove, kChgInsert);
  return done;
}

bool _DeviceRemovePartitionByNumEx(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                   uint16_t changecode) {
  const partitions_info& list = holder->pinfo;
  if (!list.valid(item)) return false;
  const part_item& p = list.items[size_t(item)];
  if (!partortable_isused(p) || (!_part_hasMBREntry(p) && !_part_hasGPTEntry(p))) {
    partman_error(owner, kStrCannotRemove);
    return false;
  }
  if (_part_hasGPTEntry(p)) return _DeviceRemoveGUIDPartition(owner, holder, item, changecode);
  if (!list.valid(p.parenttable) || p.entrynum < 0 || p.entrynum >= kMbrSlots) {
    partman_error(owner, kStrCannotRemove);
    return false;
  }
  const bool istable = p.kind == kPartTable;
  // ti is the table whose sector is examined: the item itself when a table is removed, otherwise
  // the table that holds its entry.
  const int32_t ti = istable ? item : p.parenttable;
  const part_item& T = list.items[size_t(ti)];
  if (T.kind != kPartTable && T.kind != kPartExtended) {
    partman_error(owner, kStrPartError);
    return false;
  }
  const uint64_t tsec = partman_sectorof(holder, T);
  uint8_t tb[kMbrBytes] = {};
  // A table marked with an error is not read. Its buffer stays zero and counts as holding no
  // partitions, so removetable changes only the parent's slot and such a table can still be
  // removed.
  const bool skipread = istable && (T.entryerror || T.tableerr);
  if (!skipread && !partman_readtable(owner, holder, tsec, tb)) return false;
  int used = 0;
  bool onlylinks = true;
  for (int k = 0; k < kMbrSlots; k++) {
    const uint8_t type = mbr_getentry(tb, k).type;
    if (type == 0) continue;
    used++;
    if (!mbr_islink(type)) onlylinks = false;
  }
  if (skipread) onlylinks = true;
  const int link = getnexteno(tb);
  const std::u16string title = partman_title(holder, item);
  switch (p.kind) {
    case kPartExtended:
      if (!partman_ask(owner, kStrRemoveExtended, title.c_str())) return false;
      break;
    case kPartPrimary:
    case kPartLogical:
      if (!partman_ask(owner, kStrRemoveQuestion, title.c_str())) return false;
      break;
    case kPartTable:
      return removetable(owner, holder, item, tb, onlylinks, link, changecode);
    case kPartGpt:
      if (!partman_ask(owner, kStrRemoveGpt, title.c_str())) return false;
      break;
    default:
      partman_error(owner, kStrCannotRemove);
      return false;
  }
  const bool ismbr = ti == 0;
  const bool first = T.kind == kPartExtended;
  // The entry is simply cleared in the MBR, in a record that is not one partition plus one link,
  // and in the first record when nothing follows it. In the remaining cases the chain is joined
  // again so that no record without a partition stays in it.
  if (ismbr || used > 2 || (used == 2 && link < 0) || (first && link < 0)) {
    if (!ismbr && (used > 2 || (used == 2 && link < 0)))
      partman_msg(owner, kStrNonStandard, nullptr, kMbOk | kPmIconWarning);
    // The whole entry goes: with only its type cleared, the kernel and sfdisk still list it.
    clearentry(tb, p.entrynum);
    parttable_fixboots(tb);
    return partmanwritembrsec(owner, holder, tb, changecode, tsec);
  }
  if (!list.valid(list.extpnum)) {
    partman_error(owner, kStrPartError);
    return false;
  }
  const uint64_t extstart = uint64_t(list.items[size_t(list.extpnum)].raw.startlba);
  if (first) {
    // The next record's entries move up into the first one.
    const mbrentry l = mbr_getentry(tb, link);
    const uint64_t nsec = extstart + l.start;
    uint8_t nb[kMbrBytes];
    if (!partman_readtable(owner, holder, nsec, nb)) return false;
    // At most two entries are in use at this point, so clearing both leaves room for everything
    // the next record holds.
    clearentry(tb, p.entrynum);
    clearentry(tb, link);
    for (int k = 0; k < kMbrSlots; k++) {
      const mbrentry e = mbr_getentry(nb, k);
      if (e.type == 0) continue;
      const bool lk = mbr_islink(e.type);
      // Example: with records at 2048 and 206848, a partition entry of 2048 becomes 206848 when
      // counted from the first record, and both forms mean sector 208896. A link keeps its number
      // because it counts from extstart.
      const uint64_t rel = lk ? e.start : uint64_t(e.start) + (nsec - tsec);
      const uint64_t abs = lk ? extstart + e.start : tsec + rel;
      if (!_makeentry(owner, false, tb, tsec, holder, false, abs, e.count, rel, e.type, -1))
        return false;
    }
    parttable_fixboots(tb);
    return partmanwritembrsec(owner, holder, tb, changecode, tsec);
  }
  // A logical in a later record: the record that links to this one skips it.
  if (!list.valid(T.parenttable) || T.entrynum < 0 || T.entrynum >= kMbrSlots) {
    partman_error(owner, kStrPartError);
    return false;
  }
  const uint64_t psec = partman_sectorof(holder, list.items[size_t(T.parenttable)]);
  uint8_t pb[kMbrBytes];
  if (!partman_readtable(owner, holder, psec, pb)) return false;
  // Without a further link the parent's slot is cleared and the chain ends there. Otherwise the
  // parent takes this record's link unchanged, and the skipped record's own sector is not written.
  if (link < 0)
    clearentry(pb, T.entrynum);
  else
    copyentry(pb, T.entrynum, tb, link);
  parttable_fixboots(pb);
  return partmanwritembrsec(owner, holder, pb, changecode, psec);
}

bool _DeviceRemovePartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item) {
  return _DeviceRemovePartitionByNumEx(owner, holder, item, kChgRemove);
}

// Matches the exact start in bytes, not containment, and returns the lowest index that fits. Free
// space and items without a file system are passed over.
int32_t partman_ofs_getpnum(const disk_info* holder, uint64_t offset) {
  if (!holder) return -1;
  const partitions_info& list = holder->pinfo;
  for (int32_t i = 0; i < list.count(); i++) {
    // The sign test must precede the cast, which would turn a negative start into a large offset
    // that could match.
    const part_item& p = list.items[size_t(i)];
    if (partortable_isused(p) && part_isFileSystem(p) && p.start >= 0 &&
        uint64_t(p.start) == offset)
      return i;
  }
  return -1;
}

// Returns the first item in list order that covers the byte offset. With withtables set, an MBR
// table covers its one sector and a GPT table its first kGptHeaderBytes bytes.
int32_t part_get_pnum(const device* dev, bool withtables, uint64_t offset) {
  const disk_info* holder = dev ? dev_diskinfo(dev) : nullptr;
  if (!holder) return -1;
  const partitions_info& list = holder->pinfo;
  const uint64_t S = partman_bps(holder);
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& p = list.items[size_t(i)];
    if (!partortable_isused(p) || p.start < 0) continue;
    const uint64_t start = uint64_t(p.start);
    // The end is exclusive: a partition at 1048576 of the same size holds offset 2097151 but not
    // 2097152. part_addsat keeps a corrupt size from overflowing the sum.
    if (part_isFileSystem(p) && start <= offset && offset < uint64_t(part_addsat(p.start, p.size)))
      return i;
    if (!withtables) continue;
    if (_part_isMBRTable(p) && start <= offset && offset < start + S) return i;
    if (_part_isGPTable(p) && start <= offset && offset < start + kGptHeaderBytes) return i;
  }
  return -1;
}

}  // namespace vorn
