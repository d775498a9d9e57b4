// View rows, visibility and indicators of the partitions view.
#include "partitions/partview.h"

#include "partitions/partinsert.h"
#include "partitions/partnames.h"

namespace vorn {

// Decides which partition items become rows of the view, at what depth and with which indicators.
// _setpartitionsviewmode snapshots the items, sets manyfound, walks list.order and adds rows for
// the items that pass both its own test and part_isshown; a last pass through fillrow stores
// flags, titles and indicators in the rows. The classification functions grade found file systems
// by their boot sectors, copies and found records, and feed both the filter and the row marks.
bool part_highlightallerrors = false;

namespace {

constexpr int64_t kSmallFree = 4194304;      // free space hidden in the compact view up to this
constexpr int64_t kSmallFreeSectors = 2048;  // ... or below this many sectors
constexpr int kManyFound = 8;                // more unused file systems hide the irrelevant ones
constexpr int64_t kSizeSlack = 8388608;      // a volume this much smaller than its entry differs

bool good(testtype t) { return testtype_good(t); }

// Null when foundrec is negative or lies past the found list, so callers must test the result.
const PartitionFoundInfo* record(const partitions_info& list, const part_item& it) {
  return it.foundrec >= 0 && it.foundrec < int32_t(list.found.size())
             ? &list.found[size_t(it.foundrec)]
             : nullptr;
}

const part_item& item(const partitions_info& list, int32_t i) { return list.items[size_t(i)]; }

}  // namespace

// ---- Classification ----

bool part_deleted(const partitions_info& list, const part_item& it) {
  // Only a file system that is not in use can count as deleted. It does if the item itself or its
  // found record still carries the kind of a former entry.
  if (!part_isFileSystem(it) || partortable_isused(it)) return false;
  if (it.sourcekind != kPartUnlinked) return true;
  const PartitionFoundInfo* r = record(list, it);
  return r && r->linkedkind != kPartUnlinked;
}

bool part_lostboot(const partitions_info& list, const part_item& it) {
  if (!part_isFileSystem(it) || partortable_isused(it)) return false;
  // Looks for a used partition at the same start whose own boot sector is not graded good; the
  // unused find is then of interest for that partition.
  for (const part_item& o : list.items)
    if (part_isFileSystem(o) && partortable_isused(o) && o.start == it.start && !good(o.startgrade))
      return true;
  return false;
}

bool part_isrelfs(const partitions_info& list, int32_t i) {
  if (!list.valid(i)) return false;
  const part_item& it = item(list, i);
  if (!part_isFileSystem(it)) return false;
  if (partortable_isused(it)) return true;
  const int ngood = good(it.startgrade) + good(it.copygrade);
  // With a partition entry one good boot sector or copy is enough; without one both must be good.
  // A file system at byte 0 passes regardless.
  if ((it.hasentry ? ngood >= 1 : ngood == 2) || it.start == 0) return true;
  const PartitionFoundInfo* r = record(list, it);
  if (!r) return false;
  if (good(r->foundstartgrade) || good(r->foundcopygrade)) return true;
  return r->foundstartgrade != kTestInvalid && it.labelread && (it.hasentry || ngood >= 1);
}

// Finds at one start position are judged together: one relevant item there keeps the others from
// being hidden.
bool bootstart_isrel(const partitions_info& list, int64_t start) {
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& it = item(list, i);
    if (it.start == start && (partortable_isused(it) || part_isrelfs(list, i))) return true;
  }
  return false;
}

bool part_bootsizediff(const part_item& it, bool strict) {
  if (!part_isFileSystem(it) || !it.hasentry || !(good(it.startgrade) || good(it.copygrade)))
    return false;
  // 128-bit arithmetic, because 200 times a size near the 64-bit limit would overflow.
  const __int128 V = it.volsize, Z = it.size;
  if (V == Z) return false;
  // A volume larger than its entry, or at most 90 percent of it, differs at once. Above that it
  // must be at least 8 MiB and 0.5 percent smaller: for an entry of 1000 MiB the limit is 992 MiB,
  // for 10000 MiB it is 9950 MiB.
  if (V > Z || 10 * V <= 9 * Z) return true;
  if (V + kSizeSlack <= Z && 200 * V <= 199 * Z) return true;
  // Smaller differences count just for strict callers or when the entry's end is known to be
  // wrong.
  return strict || it.enderror;
}

bool part_entryoversize(const partitions_info& list, const part_item& it) {
  if (!partortable_isused(it) || !part_isFileSystem(it)) return false;
  const int64_t V = it.volsize, Z = it.size;
  if (V <= 0 || V >= Z) return false;
  // The gap between the volume's end and the entry's end, with the end excluded. A good file
  // system that starts in it suggests that the entry covers more than its own volume.
  const int64_t from = part_addsat(it.start, V), to = part_addsat(it.start, Z);
  for (int32_t i : list.order) {
    const part_item& y = item(list, i);
    if (!part_isFileSystem(y) || !(good(y.startgrade) || good(y.copygrade))) continue;
    if (y.start < from || y.start >= to) continue;
    const PartitionFoundInfo* r = record(list, y);
    if (!partortable_isused(y) && r && r->foundstartgrade == kTestInvalid &&
        !good(r->foundcopygrade))
      continue;
    return true;
  }
  return false;
}

// ---- Visibility ----

bool part_isshown(const partitions_info& list, int32_t i) {
  if (!list.valid(i)) return false;
  const part_item& it = item(list, i);
  // Either limit hides free space. With 512-byte sectors 2048 sectors are 1 MiB, so the 4 MiB
  // limit decides; with 4096-byte sectors they are 8 MiB, so 6 MiB of free space is hidden too.
  if (part_isFree(it) && !list.showdetails &&
      (it.size <= kSmallFree || it.size < part_mulsat(kSmallFreeSectors, list.sectorsize)))
    return false;
  if (list.manyfound && !list.showdetails && part_isFileSystem(it) && !part_isrelfs(list, i) &&
      !bootstart_isrel(list, it.start))
    return false;
  // With tables switched off, the device itself, extended partitions and the GPT of a hybrid
  // scheme stay visible. Other tables appear only if they are in use and have an error to show.
  if (!list.showtables && it.istable && i != 0 && it.kind != kPartExtended &&
      !part_isfoundextended(it) &&
      !(it.kind == kPartGpt && list.scheme == kSchemeHybrid)) {
    if (!partortable_isused(it)) return false;
    const testtype t = part_tablegrade(it), c = part_tablecopygrade(it);
    return (it.hasentry && (it.starterror || it.enderror)) || it.entrieserr || it.tableerr ||
           !testtype_valid(t) || (c != kTestNone && !testtype_valid(c)) ||
           (_part_isMBRTable(it) && it.sloterrors);
  }
  return true;
}

// Free space has no entry that names its table, so the nearest preceding table one level up is
// taken. Without a match the result is 0, the device itself.
int32_t part_unallocparenttable(const partitions_info& list, int32_t i) {
  if (!list.valid(i)) return 0;
  const int32_t want = item(list, i).level - 1;
  for (int32_t j = i - 1; j >= 1; j--)
    if (item(list, j).istable && item(list, j).level == want) return j;
  return 0;
}

bool part_isparenthidden(const partitions_info& list, int32_t i) {
  if (list.showtables || !list.valid(i)) return false;
  const part_item& it = item(list, i);
  if (it.hasentry && list.valid(it.parenttable)) return !part_isshown(list, it.parenttable);
  if (part_isFree(it)) return !part_isshown(list, part_unallocparenttable(list, i));
  return false;
}

int32_t part_vdepth(const partitions_info& list, int32_t i) {
  const part_item& it = item(list, i);
  if (it.kind == kPartCdTrack) return 1;
  // An item whose table is not shown moves up one level, so that it is not indented below a
  // missing row: level 3 becomes 2, and level 2 becomes 1 further down.
  if ((it.kind == kPartLogical || it.kind == kPartFree) && it.level == 3 &&
      part_isparenthidden(list, i))
    return 2;
  if ((part_isFileSystem(it) || part_isFree(it)) && it.level == 2 && part_isparenthidden(list, i))
    return 1;
  return it.level;
}

// ---- Indicators ----

void partition_getdrawflags(const partitions_info& list, int32_t i, uint8_t rowkind,
                            char16_t* text) {
  // Blanks and the terminator come first, so every early return leaves a full-width text. The
  // buffer needs kIndicators + 1 units.
  for (int k = 0; k < kIndicators; k++) text[k] = u' ';
  text[kIndicators] = 0;
  if (!list.valid(i)) return;
  const part_item& it = item(list, i);
  const bool own = rowkind == kRowItem;
  // An item row stands for boot sector and copy at once. The letters appear on the matching rows
  // only, while an x for an invalid grade appears on every row kind that gets this far.
  const bool bootrow = own || (rowkind & kRowBoot);
  const bool copyrow = own || (rowkind & kRowCopy);
  if (it.hasentry && it.parenttable >= 0 && (rowkind == kRowItem || rowkind == kRowEntry))
    text[0] = u'E';
  const bool fs = part_isFileSystem(it);
  if (it.istable || fs) {
    const testtype g = it.istable ? part_tablegrade(it) : it.startgrade;
    if (g == kTestInvalid)
      text[1] = u'x';
    else if (good(g) && bootrow)
      text[1] = it.istable ? u'T' : u'B';
  }
  // For an MBR table the copy is judged by its position, not by a grade.
  if (_part_isMBRTable(it)) {
    if (it.copypos != 0 && copyrow) text[2] = u'C';
  } else if (it.istable || fs) {
    const testtype c = it.istable ? part_tablecopygrade(it) : it.copygrade;
    if (c == kTestInvalid)
      text[2] = u'x';
    else if (good(c) && copyrow)
      text[2] = u'C';
  }
  const PartitionFoundInfo* r = fs ? record(list, it) : nullptr;
  if (!r || rowkind == kRowEntry) return;
  const bool shows = own || ((rowkind & kRowBoot) && good(r->startgrade)) ||
                     ((rowkind & kRowCopy) && good(r->copygrade));
  const testtype found[2] = {r->foundstartgrade, r->foundcopygrade};
  const char16_t mark[2] = {u'F', u'f'};
  for (int k = 0; k < 2; k++) {
    if (found[k] == kTestInvalid)
      text[3 + k] = u'x';
    else if (good(found[k]) && shows)
      text[3 + k] = mark[k];
  }
}

void partition_getdrawflagserr(const partitions_info& list, int32_t i, uint16_t* states) {
  // One state more than there are indicators is written, so the array needs kIndicators + 1
  // elements. State 1 becomes an exclamation mark in the columnar title, state 3 a tilde.
  for (int k = 0; k <= kIndicators; k++) states[k] = 0;
  if (!list.valid(i)) return;
  const part_item& it = item(list, i);
  const bool used = partortable_isused(it);
  const bool marked = i == 0 || part_highlightallerrors || used;
  // Unused items start from state 3, while the device and used items start from 0. A bad grade
  // raises the state to 1 only where marked holds, otherwise the base stays.
  const uint16_t base = i == 0 || used ? 0 : 3;
  for (int k = 0; k <= kIndicators; k++) states[k] = base;
  const bool fs = part_isFileSystem(it);
  if (part_highlightallerrors || used) {
    if (it.hasentry && it.entryerror)
      states[0] = 1;
    else if (it.hasentry && (!fs || it.volsize == it.size))
      states[0] = 2;
  }
  const bool bad1 = (_part_isMBRTable(it) && it.entrieserr) ||
                    (it.istable && !testtype_valid(part_tablegrade(it))) ||
                    (fs && (it.startgrade == kTestInvalid || it.startgrade == kTestPlausible));
  if (bad1) {
    if (marked) states[1] = 1;
  } else if ((it.istable && used && part_tablegrade(it) == kTestGood) ||
             (fs && it.startgrade == kTestGood)) {
    states[1] = 2;
  }
  const testtype c = it.istable ? part_tablecopygrade(it) : it.copygrade;
  // For a file system a merely plausible copy is an error, but an invalid one gets state 3 below;
  // for the boot sector both count as errors.
  const bool bad2 =
      (it.istable && c != kTestNone && !testtype_valid(c)) || (fs && c == kTestPlausible);
  if (bad2) {
    if (marked) states[2] = 1;
  } else if ((it.istable || fs) && c == kTestGood) {
    states[2] = 2;
  } else if (fs && c == kTestInvalid) {
    states[2] = 3;
  }
  const PartitionFoundInfo* r = fs ? record(list, it) : nullptr;
  if (r && (part_highlightallerrors || used)) {
    const testtype found[2] = {r->foundstartgrade, r->foundcopygrade};
    for (int k = 0; k < 2; k++) {
      if (found[k] != kTestNone && !testtype_valid(found[k]))
        states[3 + k] = 1;
      else if (found[k] == kTestGood)
        states[3 + k] = 2;
    }
  }
}

// ---- Rows ----

namespace {

void addrow(partitions_info& list, int32_t i, uint8_t kind, int32_t depth) {
  part_viewrow row;
  row.item = i;
  row.kind = kind;
  // The depth is stored in one byte, so it is clamped to 0 to 255 instead of wrapping.
  row.depth = uint8_t(depth < 0 ? 0 : depth > 255 ? 255 : depth);
  list.viewrows.push_back(std::move(row));
}

void fillrow(partitions_info& list, part_viewrow& row) {
  const part_item& it = item(list, row.item);
  row.current = row.item == list.curitem;
  const PartitionFoundInfo* cur = list.curfound >= 0 && list.curfound < int32_t(list.found.size())
                                      ? &list.found[size_t(list.curfound)]
                                      : nullptr;
  if (row.current && cur) {
    const bool sg = good(cur->startgrade), cg = good(cur->copygrade);
    // If neither grade of the current record is good, no single row could stand for it, so all
    // rows of the item are marked.
    row.currentshown = row.kind == kRowItem || ((row.kind & kRowBoot) && sg) ||
                       ((row.kind & kRowCopy) && cg) || (!sg && !cg);
  }
  row.inuse = partortable_isused(it);
  row.deleted = part_deleted(list, it);
  if (row.item == 0) {
    if (const char16_t* t = part_getschemetitle(list)) row.title = t;
  } else if (part_isFileSystem(it)) {
    if (const PartitionFoundInfo* r = record(list, it)) row.title = r->title;
  }
  partition_getdrawflags(list, row.item, row.kind, row.indicators);
  partition_getdrawflagserr(list, row.item, row.states);
}

}  // namespace

void _setpartitionsviewmode(partitions_info& list) {
  // Rows hold indexes into this copy, so they keep describing the same items when the live list
  // changes. The two must be rebuilt together.
  list.viewitems = list.items;
  list.viewrows.clear();
  // An item yields at most three rows: entry, boot sector and copy.
  list.viewrows.reserve(list.items.size() * 3);

  list.manyfound = 0;
  int notused = 0;
  for (int32_t i : list.order) {
    const part_item& it = item(list, i);
    // The ninth unused file system sets the flag and ends the count. This must precede the row
    // loop, because part_isshown reads manyfound.
    if (part_isFileSystem(it) && !partortable_isused(it) && ++notused > kManyFound) {
      list.manyfound = 1;
      break;
    }
  }

  for (size_t pos = 0; pos < list.order.size(); pos++) {
    const int32_t x = list.order[pos];
    const part_item& it = item(list, x);
    const bool current = x == list.curitem;
    const bool considered = list.viewmode >= 2 || current || pos == 0 || part_isFree(it) ||
                            partortable_isused(it) || part_deleted(list, it) ||
                            part_lostboot(list, it);
    // The current item gets its rows even when the filter would hide it, so the selection does not
    // vanish from the view.
    if (!considered || !(current || part_isshown(list, x))) continue;
    const int32_t depth = part_vdepth(list, x);
    const int32_t deeper = pos != 0 ? depth + 1 : depth;
    if (!list.showdetails) {
      addrow(list, x, kRowItem, depth);
      const bool strict = list.viewmode >= 2 && part_entryoversize(list, it);
      if (part_bootsizediff(it, strict)) {
        // At least one bit is set here, since part_bootsizediff demands a good boot sector or a
        // good copy.
        const uint8_t kind =
            uint8_t((good(it.startgrade) ? kRowBoot : 0) | (good(it.copygrade) ? kRowCopy : 0));
        addrow(list, x, kind, depth + 1);
      }
      continue;
    }
    if (it.hasentry) addrow(list, x, kRowEntry, depth);
    // With no entry and both sectors invalid there is nothing to split up, so one plain row
    // replaces the boot and copy rows.
    if (it.kind == kPartUnlinked && !it.hasentry && it.startgrade == kTestInvalid &&
        it.copygrade == kTestInvalid) {
      addrow(list, x, kRowItem, deeper);
      continue;
    }
    if (part_isFree(it))
      addrow(list, x, kRowItem, depth);
    else
      addrow(list, x, kRowBoot, deeper);
    const bool copygood = it.istable ? good(part_tablecopygrade(it)) : good(it.copygrade);
    if ((it.istable || part_isFileSystem(it)) && copygood) addrow(list, x, kRowCopy, deeper);
  }
  for (part_viewrow& row : list.viewrows) fillrow(list, row);
}

int32_t part_get_viewindex(const partitions_info& list, int32_t itemindex, int32_t found) {
  int32_t want = -1;
  // A found record is mapped to its item first; itemindex is the fallback when that gives none.
  // The result is the first row of the item, or -1 when it has no row.
  if (found != -1) want = partitionsinfo_getinitparamspnum(list, found);
  if (want < 0) want = itemindex;
  if (want < 0) return -1;
  for (size_t r = 0; r < list.viewrows.size(); r++)
    if (list.viewrows[r].item == want) return int32_t(r);
  return -1;
}

int32_t part_get_startsector_pnum(const device* dev, int64_t start, int64_t size) {
  const disk_info* holder = dev_diskinfo(dev);
  if (!holder) return -1;
  const partitions_info& list = holder->pinfo;
  int32_t deleted = -1, freeitem = -1, other = -1;
  for (int32_t i = 0; i < list.count(); i++) {
    const part_item& it = item(list, i);
    if (it.start != start || (size != -1 && it.size != size)) continue;
    // The device or a used item wins at once. Otherwise a deleted one is preferred to free space,
    // and that to anything else; of several deleted or free matches the last is kept, of the
    // others the first.
    if (i == 0 || partortable_isused(it)) return i;
    if (part_deleted(list, it))
      deleted = i;
    else if (part_isFree(it))
      freeitem = i;
    else if (other < 0)
      other = i;
  }
  return deleted >= 0 ? deleted : freeitem >= 0 ? freeitem : other;
}

}  // namespace vorn
