// Insertion of the root, table entries and free space, with their display positions.
#include "partitions/partinsert.h"

#include <limits>

#include "foundation/bytes.h"
#include "partitions/partdetect.h"
#include "partitions/partlayout.h"

namespace vorn {

using namespace partlayout;

int64_t part_mulsat(int64_t a, int64_t b) {
  int64_t r;
  if (bytes::checked_mul(a, b, r)) return r;
  return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

int64_t part_addsat(int64_t a, int64_t b) {
  int64_t r;
  if (bytes::checked_add(a, b, r)) return r;
  return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int32_t part_appenditem(partitions_info& list, const part_item& item, int32_t pos) {
  if (!part_reserveitem(list)) return -1;
  int32_t index = list.count();
  if (pos < 0) pos = 0;
  if (pos > index) pos = index;
  list.items.push_back(item);
  list.order.insert(list.order.begin() + pos, index);
  return index;
}

namespace {

// True when the hint still names the item at its position (nothing was placed before it since).
bool hintvalid(const partitions_info& list, const part_inserthint& h) {
  return h.pos >= 0 && size_t(h.pos) < list.order.size() && list.order[size_t(h.pos)] == h.item;
}

// The order position of item, -1 when it is not in the order.
int32_t orderpos(const partitions_info& list, int32_t item) {
  for (const part_inserthint& h : list.inserthint)
    if (h.item == item && hintvalid(list, h)) return h.pos;
  for (size_t p = 0; p < list.order.size(); p++)
    if (list.order[p] == item) return int32_t(p);
  return -1;
}

// Right after the anchor, past the rows below it (level >= level); among rows of exactly that
// level the new one goes before the first that starts after it. A run of entries under one
// anchor (an extended chain) continues from the last one placed instead of walking the rows
// again.
int32_t positionafter(const partitions_info& list, int32_t anchor, int32_t level, int64_t start) {
  int32_t p = -2;
  for (const part_inserthint& h : list.inserthint)
    if (h.anchor == anchor && h.level == level && h.start <= start && hintvalid(list, h)) p = h.pos;
  if (p == -2) p = orderpos(list, anchor);
  if (p < 0) return list.count();
  for (p++; p < int32_t(list.order.size()); p++) {
    const part_item& it = list.items[size_t(list.order[size_t(p)])];
    if (it.level < level) break;
    if (it.level == level && it.start > start) break;
  }
  return p;
}

// Remembers where an item was placed under its anchor, in the slot of that anchor and level or
// else in the one set longest ago.
void sethint(partitions_info& list, int32_t anchor, int32_t level, int32_t item, int32_t pos,
             int64_t start) {
  if (anchor < 0 || item < 0) return;
  part_inserthint* slot = &list.inserthint[0];
  for (part_inserthint& h : list.inserthint) {
    if (h.anchor == anchor && h.level == level) {
      slot = &h;
      break;
    }
    if (h.used < slot->used) slot = &h;
  }
  *slot = part_inserthint{anchor, level, item, pos, start, ++list.hintclock};
}

bool isextendedtype(int32_t type) { return type == kTypeExtended || type == kTypeExtendedLba; }

}  // namespace

int32_t part_chainhead(const partitions_info& list, int32_t table, int32_t& depth) {
  depth = 0;
  if (!list.valid(table)) return -1;
  // Up the links that led to this table, to the table found on its own; every step goes to
  // an earlier item, and the walk is bounded by the item count.
  int32_t t = table;
  for (int32_t steps = 0; steps < list.count(); steps++) {
    const part_item& it = list.items[size_t(t)];
    const int32_t up = it.parenttable;
    if (!it.hasentry || it.entryscheme != kEntryMbr || !isextendedtype(it.raw.type) || up <= 0 ||
        !list.valid(up) || !_part_isMBRTable(list.items[size_t(up)]) ||
        list.items[size_t(up)].basepnum != -1)
      break;
    t = up;
    depth++;
  }
  return t;
}

int64_t part_linkbase(const partitions_info& list, int32_t table, int32_t& depth) {
  depth = 0;
  if (!list.valid(table)) return 0;
  const int64_t at = list.items[size_t(table)].start;
  if (list.valid(list.extpnum)) {
    const part_item& ext = list.items[size_t(list.extpnum)];
    if (at >= ext.start && at - ext.start < ext.size) return ext.start;
  }
  return list.items[size_t(part_chainhead(list, table, depth))].start;
}

bool part_isfoundextended(const part_item& it) {
  return it.kind == kPartTable && it.basepnum == -1 && !it.hasentry && it.start > 0 &&
         it.size > 0 && it.copypos == 0 && testtype_good(it.tablegrade);
}

namespace {

}  // namespace

int32_t InsertPartitionFirstTable(partitions_info& list, bool hastable) {
  if (list.sectorsize == 0) return -1;
  if (list.count() > 0) return 0;
  part_item root;
  root.start = 0;
  root.size = list.capacity;
  root.level = 0;
  root.kind = hastable ? kPartTable : kPartRoot;
  root.istable = hastable ? 1 : 0;
  root.rootsectorsize = list.sectorsize;
  return part_appenditem(list, root, 0);
}

int32_t InsertPartitionEntryInfo(partitions_info& list, int32_t parent, int32_t slot, int64_t count,
                                 int64_t start, uint8_t fskind, int32_t type, uint8_t bootind,
                                 bool ismbr) {
  if (ismbr && type == kTypeGptProtective && count == 0xFFFFFFFF) count = 0;
  if (parent < 0 || slot < 0 || !list.valid(parent)) return -1;
  const part_item& par = list.items[size_t(parent)];
  if (ismbr) {
    if (slot >= kMbrSlots || !_part_isMBRTable(par)) return -1;
  } else if (par.kind != kPartGpt && par.kind != kPartApple) {
    return -1;
  }
  const int64_t S = list.sectorsize;
  const int32_t base = parent == 0 ? 0 : par.basepnum;
  int64_t bytestart = part_mulsat(start, S);
  int32_t level = 0, anchor = -1, pos = 0;
  if (base == -1) {
    // A table found on its own: MBR starts count from the table, links of an extended chain
    // from the chain's extended partition (see part_linkbase). Counting links from the device's
    // start, or from a later table of the chain, put them where no table is.
    if (ismbr && !isextendedtype(type)) {
      bytestart = part_addsat(bytestart, par.start);
    } else if (ismbr) {
      int32_t depth;
      bytestart = part_addsat(bytestart, part_linkbase(list, parent, depth));
      if (depth + 1 >= kEbrChainMax) return -1;  // a chain no longer than the table reader's
    }
    SearchPartitionEntryIndex(list, pos, bytestart);
    level = 4;
  } else {
    if (parent == 0) {
      level = 1;
      anchor = 0;
    } else if (ismbr && isextendedtype(type)) {
      anchor = par.level == 1 ? parent : par.basepnum;
      level = 2;
    } else {
      anchor = parent;
      level = par.hasentry ? par.level + 1 : 3;
    }
    if (!list.valid(anchor)) return -1;
    if (ismbr) bytestart = part_addsat(bytestart, list.items[size_t(anchor)].start);
    pos = positionafter(list, anchor, level, bytestart);
  }

  part_item it;
  it.istable = 0;
  it.hasentry = 1;
  it.start = bytestart;
  it.size = part_mulsat(count, S);
  it.level = level;
  const int32_t index = list.count();
  it.basepnum = base == -1 ? -1 : level == 1 ? index : base;
  it.parenttable = parent;
  it.entrynum = slot;
  it.entryscheme = ismbr ? kEntryMbr : par.kind == kPartGpt ? kEntryGpt : kEntryApple;
  it.fskind = fskind == kFsKindNone && ismbr ? _GetFSystem(uint8_t(type)) : fskind;
  if (ismbr) {
    if (type == kTypeGptTable)
      it.kind = kPartGpt;
    else if (isextendedtype(type))
      it.kind = kPartTable;
    else if (base == -1)
      it.kind = kPartUnlinked;
    else if (level == 1)
      it.kind = kPartPrimary;
    else if (base == list.extpnum && base >= 0)
      it.kind = kPartLogical;
    else
      it.kind = kPartUnlinked;
    it.raw.type = uint8_t(type);
    it.raw.bootind = bootind;
    it.raw.count = uint32_t(count);
    it.raw.startlba = S ? bytestart / S : 0;
    it.active = it.kind == kPartPrimary && (bootind & 0x80) ? 1 : 0;
    it.entrypos = part_addsat(par.start, int64_t(kMbrEntries + kMbrEntrySize * size_t(slot)));
  } else {
    if (base == -1)
      it.kind = kPartUnlinked;
    else if (par.kind == kPartApple)
      it.kind = kPartAppleEntry;
    else
      it.kind = kPartGptEntry;
    if (par.kind == kPartGpt)
      it.entrypos =
          part_addsat(part_mulsat(par.arraylba, S), part_mulsat(slot, int64_t(par.entrysize)));
    else
      it.entrypos = part_addsat(par.start, part_mulsat(slot, S));
  }
  if (it.kind == kPartGpt || _part_isMBRTable(it)) {
    it.istable = 1;
  } else {
    it.sourcekind = it.kind;
    it.fsystem = it.fskind;
  }
  int32_t got = part_appenditem(list, it, pos);
  if (got < 0) return -1;
  sethint(list, anchor, level, got, pos, bytestart);
  part_item& p = list.items[size_t(parent)];
  if (ismbr && _part_isMBRTable(p)) p.child[slot] = got;
  return got;
}

int32_t _InsertPartitionUnallocInfo(partitions_info& list, int32_t parent, int64_t start,
                                    int64_t size) {
  part_item it;
  it.kind = kPartFree;
  it.sourcekind = kPartFree;
  it.start = start;
  it.size = size;
  it.basepnum = parent;
  int32_t pos = 0;
  if (parent == -1) {
    it.level = 4;
  } else {
    if (!list.valid(parent)) return -1;
    it.level = list.items[size_t(parent)].level + 1;
    pos = positionafter(list, parent, it.level, start);
  }
  const int32_t got = part_appenditem(list, it, pos);
  if (parent != -1) sethint(list, parent, it.level, got, pos, start);
  return got;
}

int32_t SearchPartitionEntryIndex(const partitions_info& list, int32_t& position, int64_t start) {
  const int32_t n = int32_t(list.order.size());
  if (n == 0 || list.count() == 0) {
    position = 0;
    return -1;
  }
  auto at = [&](int32_t p) -> const part_item& {
    return list.items[size_t(list.order[size_t(p)])];
  };
  int32_t limit = n;
  for (int32_t p = 0; p < n; p++) {
    const part_item& it = at(p);
    if ((it.kind == kPartPrimary || it.kind == kPartExtended) && it.start > start) {
      limit = p;
      break;
    }
  }
  const part_item& root = list.items[0];
  if (root.start == start) {
    int32_t p = 0;
    while (p < n && at(p).start <= start) p++;
    position = p;
    return 0;
  }
  if (part_addsat(root.start, root.size) <= start) {
    position = limit > 1 ? limit : 1;
    return -1;
  }
  int32_t result = -1, p = 0;
  for (; p < limit; p++) {
    const part_item& it = at(p);
    if (it.start > start) break;
    if (it.start == start && (part_isFree(it) || partortable_isused(it))) result = p;
  }
  position = p > 1 ? p : 1;
  return result;
}

}  // namespace vorn
