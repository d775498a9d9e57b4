// The focused row of the partitions view: its record, its editor position, view types, cell
// colours, icons and the enabled commands.
#include "partitions/partviewpos.h"

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "partitions/partboot.h"
#include "partitions/partman_ops.h"
#include "volumes/tfsdrv.h"

namespace vorn {

namespace {

constexpr int64_t kCdTrackSkip = 16;   // sectors before a CD track's volume descriptor
constexpr int64_t kSuperOffset = 1024;  // ext and HFS+ keep their superblock/header here

// Rounds towards minus infinity, where plain division rounds towards zero. For -1 and 512 the
// quotient is 0 with remainder -1, the signs differ, so the result is -1 and floormod gives 511.
// The divisor must not be 0.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
int64_t floormod(int64_t a, int64_t b) { return a - floordiv(a, b) * b; }

// The pointer leads into viewrows, so it holds only until that vector changes. Row -1, a row past
// the end and a null holder all give null, which callers must test first.
const part_viewrow* rowat(const disk_info* holder, int32_t row) {
  if (!holder || row < 0 || size_t(row) >= holder->pinfo.viewrows.size()) return nullptr;
  return &holder->pinfo.viewrows[size_t(row)];
}

// The view's copy of the row's item (the live item when the copy is missing).
const part_item* viewitem(const disk_info* holder, const part_viewrow& r) {
  // Only the colours and icons go through this copy; the focus record and the editor position read
  // the live items directly.
  const partitions_info& l = holder->pinfo;
  if (r.item >= 0 && size_t(r.item) < l.viewitems.size()) return &l.viewitems[size_t(r.item)];
  return l.valid(r.item) ? &l.items[size_t(r.item)] : nullptr;
}

int64_t devbytes(const disk_info* holder) { return holder && holder->dev ? get_device_size(holder->dev) : 0; }
uint32_t secsize(const disk_info* holder) {
  // The fallback of 512 keeps the result above 0, which the divisions in partview_editorpos depend
  // on.
  const uint32_t s = holder && holder->dev ? holder->dev->sectorsize : 0;
  return s ? s : 512;
}

bool fsopenable(int32_t kind) { return kind >= 1 && kind <= kFsDrivers && fsdriver(kind) != nullptr; }

}  // namespace

viewt devparttype_to_viewtype(uint8_t scheme) {
  switch (scheme) {
    case kSchemeMbr: return kViewMbr;
    case kSchemeGpt:
    case kSchemeHybrid: return kViewGpt;
    case kSchemeApple: return kViewAppleMap;
    default: return 0;
  }
}

// The scheme decides when it is a partitioning one. A device holding just a file system is judged
// by its first item, and only if that starts at byte 0, since otherwise the first sector is not
// its boot sector.
viewt devpart_viewtype(const disk_info* holder) {
  if (!holder) return 0;
  const partitions_info& l = holder->pinfo;
  if (l.scheme != kSchemeFs) return devparttype_to_viewtype(l.scheme);
  if (l.items.empty()) return 0;
  const part_item& p = l.items[0];
  if (!part_isFileSystem(p) || p.start != 0) return 0;
  const viewt v = get_fsboot_viewtype(_part_GetFSystem(p), false);
  return v ? v : defviewtype;
}

viewt devpart_to_viewtype(const disk_info* holder, int32_t index, const part_item& item,
                          int64_t& offset, int32_t mode) {
  offset = 0;
  if (!holder) return 0;
  const partitions_info& l = holder->pinfo;
  // Item 0 stands for the scheme's own table, shown at offset 0. A scheme without a view type
  // falls through and is treated by the item's kind.
  if (index == 0) {
    if (const viewt v = devparttype_to_viewtype(l.scheme)) return v;
  }
  if (item.kind == kPartExtended || item.kind == kPartTable) {
    if (item.start < 0 || item.start >= devbytes(holder)) return 0;
    // The copy is shown only when the table itself did not test good and a copy position is known;
    // 0 means there is none.
    offset = (!testtype_good(item.tablegrade) && item.copypos != 0) ? item.copypos : item.start;
    return kViewMbr;
  }
  if (item.kind == kPartGpt) {
    // A copy row forces the backup header. In automatic mode the backup is taken only if the
    // primary is not good and the backup is, so with both bad the primary is still shown. The LBAs
    // become bytes: LBA 1 with 512-byte sectors gives 512.
    const bool backup = mode == kRowCopy ||
                        (mode == 0 && !testtype_good(item.primarygrade) && testtype_good(item.backupgrade));
    offset = (backup ? item.backuplba : item.primarylba) * int64_t(secsize(holder));
    return kViewGpt;
  }
  if (item.istable) {
    offset = item.start;
    return item.kind == kPartApple ? kViewAppleMap : defviewtype;
  }
  const bool copy = mode == kRowCopy || (mode == 0 && item.kind != kPartExtended &&
                                         !testtype_good(item.startgrade) && testtype_good(item.copygrade));
  const uint8_t fs = _part_GetFSystem(item);
  viewt v = get_fsboot_viewtype(fs, copy);
  if (!v) v = defviewtype;
  // The order of the cases matters: a CD track ignores the copy, and a copy position is absolute,
  // so it replaces the start and gets no superblock offset. An ext volume starting at 1048576 is
  // shown at 1049600.
  offset = item.start;
  if (item.kind == kPartCdTrack)
    offset += kCdTrackSkip * int64_t(secsize(holder));
  else if (copy)
    offset = item.copypos;
  else if (fs == kFsExt || fs == kFsHfs)
    offset += kSuperOffset;
  return v;
}

partview_focus partview_getfocus(const disk_info* holder, int32_t row, bool browse) {
  partview_focus f;
  const part_viewrow* r = rowat(holder, row);
  const partitions_info* l = holder ? &holder->pinfo : nullptr;
  // Without a valid item the record keeps item and found at -1 and start 0, but carries the size
  // of the whole device, so selection mode can still pick the drive.
  if (!r || !l->valid(r->item)) {
    f.size = holder && holder->dev ? get_device_size(holder->dev) : 0;
    return f;
  }
  const part_item& p = l->items[size_t(r->item)];
  f.item = r->item;
  f.size = r->item == 0 ? l->items[0].size : getpartitionsize(p, r->kind);
  if (f.size < 0) f.size = 0;
  f.start = p.start;
  f.found = partitionsinfo_getpnuminitparams(*l, r->item);
  if (browse && part_isFileSystem(p) && f.found >= 0) {
    // A copy row needs a grade that is neither none nor invalid, while a boot row is refused only
    // for an invalid start.
    const bool rowok = r->kind == kRowItem || ((r->kind & kRowBoot) && p.startgrade != kTestInvalid) ||
                       ((r->kind & kRowCopy) && p.copygrade != kTestNone && p.copygrade != kTestInvalid);
    // The file system a driver recognised wins over the kind the entry's type claims (an
    // MBR type 7 entry claims "NTFS or exFAT" until its boot sector is read).
    const uint8_t known = _part_GetFSystem(p);
    f.canopen = rowok && fsopenable(known >= kFsFat && known <= kFsRefs ? known : p.fskind);
  }
  return f;
}

bool partview_editorpos(const disk_info* holder, int32_t row, const partview_focus& focus,
                        part_editorpos& out) {
  // The record is reset first, but some of the later false returns come after dev and rangelen are
  // filled in, so it may be used only when the result is true.
  out = part_editorpos{};
  const part_viewrow* r = rowat(holder, row);
  if (!r || !holder->dev || !holder->pinfo.valid(r->item)) return false;
  const partitions_info& l = holder->pinfo;
  const part_item& p = l.items[size_t(r->item)];
  const int64_t ss = secsize(holder);
  const int64_t bytes = devbytes(holder);
  out.dev = holder->dev;
  out.rangelen = floordiv(bytes, ss);
  out.flag = 1;
  // An entry row shows the place inside the parent table where the entry is stored, not the
  // partition it describes. Item 0 has no such entry and takes the general path below.
  if (r->kind == kRowEntry && r->item != 0 && p.hasentry) {
    const int32_t t = l.valid(p.parenttable) ? p.parenttable : -1;
    const bool mbr = p.entryscheme == kEntryMbr;
    if (t < 0 || p.entrynum < 0) return false;
    const part_item& tab = l.items[size_t(t)];
    if (mbr && (tab.start < 0 || tab.start >= bytes)) return false;
    out.viewtype = mbr ? kViewMbr : p.entryscheme == kEntryGpt ? kViewGpt
                   : p.kind == kPartAppleEntry            ? kViewAppleMap
                                                          : defviewtype;
    if (const int64_t m = floormod(tab.start, ss)) out.secofs = int32_t(m);
    // With 512-byte sectors an entry at byte 1000 gives sector 1 and addofs 488.
    out.sector = floordiv(p.entrypos, ss);
    out.addofs = floormod(p.entrypos, ss);
    return out.viewtype != 0;
  }
  int64_t pos = 0;
  // Masking the row kind yields kRowCopy for a copy row and otherwise 0, the automatic mode.
  out.viewtype = devpart_to_viewtype(holder, r->item, p, pos, r->kind & kRowCopy);
  if (!out.viewtype) return false;
  // A position outside the device is passed on only if the focus has a size; otherwise sector and
  // secofs stay 0 and the result is still true. With 4096-byte sectors, position 1049600 gives
  // sector 256 and secofs 1024.
  if ((pos >= 0 && pos < bytes) || focus.size != 0) {
    out.sector = floordiv(pos, ss);
    if (const int64_t m = floormod(pos, ss)) out.secofs = int32_t(m);
  }
  return true;
}

bool partview_commandenabled(disk_info* holder, const partview_focus& focus, bool browse,
                             int32_t command) {
  device* dev = holder ? holder->dev : nullptr;
  switch (command) {
    case 1:
    case 1056:
    // Browsing opens a volume, so a driver must be able to take it; selection only needs a range
    // that is not empty.
    case 1057: return browse ? focus.canopen : focus.size != 0;
    case 1026: return dev && diskpart_undoenabled(dev);
    case 1027:
    case 1060: return true;
    case 1028: return browse && holder && holder->pinfo.scheme != kSchemeFs && dev && !devmod_modified(dev);
    case 1029:
    case 1030: {
      // The owner is passed by address, hence the local. These two commands need changes made by
      // the partition manager, whereas 4197 accepts modifications of any owner.
      const int32_t owner = kOwnerPartMan;
      return browse && dev && dev_modifiedbyowner(dev, &owner);
    }
    case 1033:
    case 4742:
    case 4743:
    case 4745:
    case 4784:
    case 4785: return browse;
    case 1059: return dev && !dev_israid(dev) && dev->params.init.isphysical;
    case 4197: return dev && devmod_hasmodactions(dev);
    // Item 0 is excluded here as well as an empty focus of -1.
    case 4744: return browse && focus.item > 0;
    case 6154: return browse && dev && dev_undoenabledbyowner(dev, kOwnerPartMan);
    case 6155: return browse && dev && dev_redoenabledbyowner(dev, kOwnerPartMan);
    default: break;
  }
  // Commands 1074 to 1083 map to the manager's actions 1 to 10, so 1076 asks for action 3. The
  // numbering of both must stay in step.
  if (command >= 1074 && command <= 1083)
    return browse && focus.item >= 0 && PartMan_GetAction(holder, focus.item, command - 1073) != kActNone;
  return false;
}

bool partview_cellcolour(const disk_info* holder, int32_t row, int32_t column, uint32_t& colour) {
  const part_viewrow* r = rowat(holder, row);
  if (!r) return false;
  const part_item* p = viewitem(holder, *r);
  // Tested first, so the current mark wins over the error and grey colours in these two columns.
  if (r->currentshown && (column == 0 || column == 1)) {
    colour = kPartColourCurrent;
    return true;
  }
  if (p && r->inuse && (r->kind == kRowItem || r->kind == kRowEntry) &&
      ((column == 5 && part_hasentryerror(*p, true)) || (column == 6 && part_hasentryerror(*p, false)))) {
    colour = kPartColourError;
    return true;
  }
  // Set before the remaining tests, so colour is overwritten even when the result is false;
  // callers may use it only on true.
  colour = kPartColourGrey;
  if (row == 0) return column == 2;
  // An unused row is grey in every column, but row 0 has already returned above and is never
  // greyed as a whole.
  if (!r->inuse) return true;
  if (!p) return false;
  return (column == 2 && !part_isFileSystem(*p)) ||
         (column == 1 && p->istable && p->kind != kPartExtended) || (column == 6 && p->kind == kPartTable);
}

uint32_t partview_indicatorcolour(uint16_t state) {
  switch (state) {
    case 0: return 0;
    case 2: return kPartColourGreen;
    case 3: return kPartColourGrey;
    // State 1 and any state above 3 get the error colour.
    default: return kPartColourError;
  }
}

int32_t partview_icon(const disk_info* holder, int32_t row) {
  const part_viewrow* r = rowat(holder, row);
  if (!r) return -1;
  // Row 0 gets its icon before the item lookup, so it has one even when its item is missing.
  if (row == 0) return 0;
  const part_item* p = viewitem(holder, *r);
  if (!p) return -1;
  const bool used = r->inuse;
  // Must precede the tests by kind, or an unused boot or copy row of a primary partition would get
  // 7 instead of 9.
  if (r->kind != kRowItem && part_isFileSystem(*p) && !used) return 9;
  if (p->kind == kPartRoot || p->kind == kPartCdTrack) return 0;
  if (p->kind == kPartTable) return used ? 4 : 6;
  if (p->kind == kPartExtended) return 5;
  // Catches the tables left over after the two specific kinds above, which have icons of their
  // own.
  if (p->istable) return used ? 5 : 6;
  if (p->kind == kPartPrimary) return 7;
  if (p->kind == kPartLogical) return 8;
  if (p->kind == kPartUnlinked) return 9;
  if (p->kind == kPartFree || p->kind == kPartFreeEnd) return 10;
  if (part_isFileSystem(*p)) return used ? 8 : 9;
  return -1;
}

}  // namespace vorn
