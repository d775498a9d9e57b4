// The table reload: the root for the detected scheme, the MBR slots and their chains, the GPT or
// the Apple map, then the layout walk that marks overlaps and lists free space; optical discs
// take their own route through their ISO 9660 volume descriptors.
#include <algorithm>
#include <vector>

#include "devices/device.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "foundation/bytes.h"
#include "foundation/codepages.h"
#include "partitions/partapple.h"
#include "partitions/partdetect.h"
#include "partitions/partfound.h"
#include "partitions/partgpt.h"
#include "partitions/partinsert.h"
#include "partitions/partlayout.h"
#include "partitions/partprobe.h"
#include "partitions/partreload.h"

namespace vorn {

using namespace partlayout;

namespace {

constexpr int32_t kDriveOptical = 5;
constexpr int64_t kAppleMapLba = 1;
constexpr int64_t kGptHeaderLba = 1;
constexpr int64_t kSmallGap = 63;  // bytes: a logical partition closer to its EBR is warned of

// ISO 9660 volume descriptors: 2,048-byte logical sectors from sector 16.
constexpr int64_t kIsoSector = 2048;
constexpr int kIsoFirstDescriptor = 16, kIsoLastDescriptor = 32;
constexpr size_t kIsoType = 0;
constexpr char kIsoId[] = "CD001";
constexpr size_t kIsoIdOffset = 1;
constexpr size_t kIsoVolumeId = 40;
constexpr size_t kIsoVolumeIdBytes = 32;
constexpr size_t kIsoSpaceSize = 80;
constexpr size_t kIsoBlockSize = 128;
constexpr uint8_t kIsoPrimary = 1, kIsoSupplementary = 2, kIsoTerminator = 255;
constexpr int64_t kTrackMinSectors = 18;

bool countersmoved_readunchanged(disk_info* holder) {
  return devmod_modified(holder->dev) && holder->readunchanged;
}

// ---- Layout walk ----

struct layoutwalk {
  partitions_info& list;
  int64_t capacity;
  int64_t align;
  bool stop = false;  // a free-space insertion failed: the walk ends, the list keeps what it has

  int32_t n() const { return int32_t(list.order.size()); }
  const part_item& at(int32_t p) const { return list.items[size_t(list.order[size_t(p)])]; }

  // The order position of item, searched from position from on (insertions only move it back).
  int32_t find(int32_t item, int32_t from) const {
    for (int32_t p = from < 0 ? 0 : from; p < n(); p++)
      if (list.order[size_t(p)] == item) return p;
    return n();
  }

  // Free space from start to end under parent; the position of the item that stood at p.
  int32_t addfree(int32_t parent, int64_t start, int64_t end, int32_t p) {
    const int32_t keep = p < n() ? list.order[size_t(p)] : -1;
    if (_InsertPartitionUnallocInfo(list, parent, start, end - start) < 0) {
      stop = true;
      return p;
    }
    return keep < 0 ? n() : find(keep, p);
  }

  bool inbounds(int64_t cursor) const { return cursor >= 0 && cursor < capacity; }

  // Checks the item at position p against the cursor: an overlap marks the previous item's end
  // and this item's start; a gap larger than the alignment block becomes free space. The item's
  // position afterwards. The cursor only moves forward: an item that lies inside an earlier one
  // must not make the rest of the earlier one look free.
  int32_t check(int32_t p, int64_t cursor, int32_t prev, int32_t parent, bool ebr) {
    const int32_t x = list.order[size_t(p)];
    const int64_t start = list.items[size_t(x)].start;
    if (start < cursor) {
      if (prev >= 0) setentryerrors(list, prev, false, true, true);
      setentryerrors(list, x, true, false, true);
      list.warnlayout = 1;
      return p;
    }
    if (ebr && start - cursor < kSmallGap) list.warnsmallgap = 1;
    if (start - cursor <= align) return p;
    if (!inbounds(cursor)) {
      list.warnlayout = 1;
      return p;
    }
    return addfree(parent, cursor, start, p);
  }

  // The end of a level: a cursor beyond the table's end marks the last child; a cursor well
  // before it leaves free space up to it.
  int32_t closelevel(int32_t table, int64_t tend, int64_t cursor, int32_t prev, int32_t p) {
    if (cursor > tend) {
      if (prev >= 0 && prev != table) setentryerrors(list, prev, false, true, true);
      list.warnlayout = 1;
    } else if (tend - cursor > align) {
      if (!inbounds(cursor))
        list.warnlayout = 1;
      else
        p = addfree(table, cursor, tend, p);
    }
    return p;
  }

  static bool tableerrors(const part_item& t, bool withcopy) {
    const testtype c = part_tablecopygrade(t);
    return !testtype_valid(part_tablegrade(t)) ||
           (withcopy && c != kTestNone && !testtype_valid(c)) || t.entrieserr || t.tableerr;
  }

  // Level 3: the logical partitions of an EBR. Returns the position after them.
  int32_t level3(int32_t ebr, int32_t p) {
    const int64_t S = list.sectorsize;
    int64_t cursor = part_addsat(list.items[size_t(ebr)].start, S);
    int32_t prev = ebr;
    while (p < n() && !stop) {
      const part_item& it = at(p);
      if (it.level < 3) break;
      if (it.level != 3 || !partortable_isused(it)) {
        p++;
        continue;
      }
      p = check(p, cursor, prev, ebr, true);
      if (stop) break;
      prev = list.order[size_t(p)];
      cursor = std::max(cursor, getallocend(list, prev));
      p++;
    }
    if (stop) return p;
    return closelevel(ebr, getallocend(list, ebr), cursor, prev, p);
  }

  // Level 2: the entries of a level-1 table. Returns the position after them.
  int32_t level2(int32_t table, int32_t p) {
    const int64_t S = list.sectorsize;
    const part_item& t = list.items[size_t(table)];
    int64_t cursor = t.kind == kPartGpt     ? part_mulsat(t.firstusable, S)
                     : t.kind == kPartApple ? t.mapend
                                            : part_addsat(t.start, S);
    int32_t prev = -1;
    while (p < n() && !stop) {
      const part_item& it = at(p);
      if (it.level < 2) break;
      if (it.level != 2 || !partortable_isused(it)) {
        p++;
        continue;
      }
      p = check(p, cursor, prev, table, false);
      if (stop) break;
      const int32_t x = list.order[size_t(p)];
      prev = x;
      cursor = std::max(cursor, getallocend(list, x));
      const part_item& e = list.items[size_t(x)];
      if (e.kind == kPartTable) {
        if (tableerrors(e, false)) list.warntables = 1;
        const bool haschild =
            std::any_of(std::begin(e.child), std::end(e.child), [](int32_t c) { return c >= 0; });
        p = testtype_good(e.tablegrade) && haschild ? level3(x, p + 1) : p + 1;
      } else {
        p++;
      }
    }
    if (stop) return p;
    return closelevel(table, getend(list, table), cursor, prev, p);
  }

  // Level 1: the entries of the root, then the free space up to the end of the device.
  void level1(int64_t geometrysize, int64_t lastalign) {
    const int64_t S = list.sectorsize;
    int64_t cursor = S;
    int32_t prev = -1;
    int32_t p = 1;
    while (p < n() && !stop) {
      const part_item& it = at(p);
      if (it.level != 1 || !partortable_isused(it)) {
        p++;
        continue;
      }
      p = check(p, cursor, prev, 0, false);
      if (stop) return;
      const int32_t x = list.order[size_t(p)];
      prev = x;
      cursor = std::max(cursor, getend(list, x));
      if (list.items[size_t(x)].istable) {
        if (tableerrors(list.items[size_t(x)], true)) list.warntables = 1;
        p = level2(x, p + 1);
      } else {
        p++;
      }
    }
    if (stop) return;
    if (getend(list, 0) < cursor) {
      if (prev >= 0) setentryerrors(list, prev, false, true, true);
      list.warnlayout = 1;
    } else if (capacity - cursor > align) {
      if (!inbounds(cursor)) {
        list.warnlayout = 1;
      } else {
        const int32_t fr = int32_t(list.items.size());
        addfree(0, cursor, capacity, n());
        if (!stop && (cursor == geometrysize || cursor == lastalign))
          list.items[size_t(fr)].kind = list.items[size_t(fr)].sourcekind = kPartFreeEnd;
      }
    }
  }
};

// Fills the four slot items from the MBR's entries.
void fillslots(partitions_info& list, std::span<const uint8_t> end66) {
  const int64_t S = list.sectorsize;
  for (int k = 0; k < kMbrSlots; k++) {
    auto e = end66.subspan(kMbrEntrySize * size_t(k), kMbrEntrySize);
    part_item s;
    const uint8_t type = bytes::u8(e, kMbrType);
    const int64_t lba = bytes::le32(e, kMbrStartLba), count = bytes::le32(e, kMbrCount);
    s.kind = type == 0                                             ? kPartFree
             : type == kTypeGptProtective                          ? kPartGpt
             : (type == kTypeExtended || type == kTypeExtendedLba) ? kPartExtended
                                                                   : kPartPrimary;
    s.istable = s.kind == kPartGpt || s.kind == kPartExtended;
    s.start = lba * S;
    s.size = count * S;
    s.level = 1;
    s.hasentry = 1;
    s.basepnum = type == 0 ? -1 : k;
    s.parenttable = 0;
    s.entrynum = k;
    s.raw.type = type;
    s.raw.bootind = bytes::u8(e, kMbrBoot);
    s.raw.startlba = lba;
    s.raw.count = uint32_t(count);
    s.active = s.kind == kPartPrimary && (s.raw.bootind & 0x80);
    s.entrypos = int64_t(kMbrEntries + kMbrEntrySize * size_t(k));
    s.entryscheme = kEntryMbr;
    if (!s.istable) {
      s.sourcekind = s.kind;
      s.fsystem = _GetFSystem(type);
      s.volsize = s.size;
    }
    list.mbrslot[k] = s;
  }
}

// ---- Optical discs ----

// The label of a volume descriptor: 32 single-byte characters, or 16 big-endian UTF-16 units
// of a supplementary descriptor, without trailing spaces.
int32_t isolabel(std::span<const uint8_t> d, bool wide, char16_t* out) {
  int32_t n = 0;
  if (wide) {
    for (size_t i = 0; i < kIsoVolumeIdBytes / 2; i++)
      out[n++] = char16_t(bytes::be16(d, kIsoVolumeId + 2 * i));
  } else {
    char text[kIsoVolumeIdBytes + 1] = {};
    std::memcpy(text, d.data() + kIsoVolumeId, kIsoVolumeIdBytes);
    n = CharAToCharWBuf(text, out, int(kIsoVolumeIdBytes), kPartLabelMax);
    if (n < 0) n = 0;
  }
  while (n > 0 && (out[n - 1] == u' ' || out[n - 1] == 0)) n--;
  out[n] = 0;
  return n;
}

void opticalroute(disk_info* holder, TPopStatusRec* progress, bool& aborted) {
  partitions_info& list = holder->pinfo;
  device* dev = holder->dev;
  const int64_t S = list.sectorsize;
  if (list.viewmode == -1) list.viewmode = 1;
  list.bootleveldone = list.bootlevelrequested = 0;
  if (!CDROM_insertpartitions(holder)) {
    InsertPartitionFirstTable(list, false);
    InsertPartitionFoundInfo(list, kPartCdTrack, 0xFF, -1, false, 0, list.capacity, 0, kTestNone,
                             kTestNone, 0);
  }
  devgeometry& g = dev->geometry;
  if (dev->sectorsize && int64_t(g.lbasize) * dev->sectorsize < list.capacity) {
    const int64_t want = list.capacity / dev->sectorsize;
    g.lbasize = uint64_t(std::min(want, kPartMaxSectors));
  }
  std::vector<uint8_t> d(size_t(kIsoSector), 0);
  for (int32_t i = 0; i < list.count(); i++) {
    if (list.items[size_t(i)].kind != kPartCdTrack) continue;
    if (progress && devpopstatus_getbreak(dev, progress)) {
      aborted = true;
      break;
    }
    const int64_t start = list.items[size_t(i)].start;
    bool found = false;
    for (int n = kIsoFirstDescriptor; n <= kIsoLastDescriptor; n++) {
      // Descriptors lie in 2,048-byte logical sectors whatever the device's sector size.
      if (diskpart_readdevofs(dev, d.data(), uint32_t(kIsoSector), list.ownerreload, progress,
                              nullptr, part_addsat(start, n * kIsoSector)) != kDevOk)
        break;
      if (!bytes::eq(d, kIsoIdOffset, kIsoId)) break;
      const uint8_t type = bytes::u8(d, kIsoType);
      if (type == kIsoPrimary || type == kIsoSupplementary) {
        found = true;
        break;
      }
      if (type == kIsoTerminator) break;
    }
    part_item& it = list.items[size_t(i)];
    if (found) {
      uint32_t block = bytes::le16(d, kIsoBlockSize);
      if (!bytes::ispow2(block) || block < 512 || block > kIsoSector) block = uint32_t(kIsoSector);
      it.volsize = part_mulsat(bytes::le32(d, kIsoSpaceSize), block);
      it.startgrade = kTestGood;
      it.labellen = isolabel(d, bytes::u8(d, kIsoType) == kIsoSupplementary, it.label);
      it.labelread = 1;
      continue;
    }
    // No descriptor: the track reaches to the next one (or the device's end), at least 18
    // sectors.
    int64_t next = list.capacity;
    for (int32_t j = 0; j < list.count(); j++) {
      const part_item& o = list.items[size_t(j)];
      if (j != i && o.kind == kPartCdTrack && o.start > start) next = std::min(next, o.start);
    }
    const int64_t minsize = kTrackMinSectors * S;
    const bool fits = it.size > minsize && it.size <= list.capacity &&
                      part_addsat(start, it.size) <= list.capacity &&
                      part_addsat(start, it.size) <= next;
    if (!fits) it.size = std::max(next - start, minsize);
  }
  if (!aborted && !countersmoved_readunchanged(holder)) holder->tablesloaded = 1;
  list.bootleveldone = list.bootlevelrequested = 1;
}

}  // namespace

void ReloadPartitionsInfo_sync(disk_info* holder, TPopStatusRec*& progress, bool& aborted) {
  partitions_info& list = holder->pinfo;
  device* dev = holder->dev;
  if (!dev_israid(dev) && diskserv_GetDriveType(dev->params.init) == kDriveOptical) {
    opticalroute(holder, progress, aborted);
    return;
  }
  const int64_t S = list.sectorsize;
  const devgeometry& g = dev->geometry;
  const int64_t geometrysize =
      part_mulsat(part_mulsat(part_mulsat(int64_t(g.cylinders), g.heads), g.sectors), S);
  const int64_t align = list.alignblock ? list.alignblock : S;
  int64_t q = list.capacity / align;
  if (q > 0) q--;
  const int64_t lastalign = q * align;

  const bool hastable =
      list.scheme == kSchemeMbr || list.scheme == kSchemeGpt || list.scheme == kSchemeHybrid;
  bool run = InsertPartitionFirstTable(list, hastable) >= 0 && list.scheme != kSchemeFs;
  if (run && progress && devpopstatus_getbreak(dev, progress)) {
    aborted = true;
    run = false;
  }
  if (run) {
    part_showsearching(progress, 0, 0);
    for (part_item& s : list.mbrslot) s = part_item{};
    bool mbrvalid = false;
    uint8_t end66[kMbrBytes - kMbrEntries] = {};
    if (list.scheme == kSchemeApple) {
      partApple_Load(holder, progress, kAppleMapLba, aborted);
    } else {
      if (_readMBRend(holder, end66, progress, 0) == kDevAborted) aborted = true;
      part_item& root = list.items[0];
      if (_part_isMBRTable(root)) {
        if (bytes::le16(end66, kMbrSignature - kMbrEntries) != kMbrSignatureValue) {
          root.tableerr = 1;
          root.tablegrade = kTestInvalid;
        } else {
          root.tablegrade = kTestGood;
          mbrvalid = true;
        }
      }
    }
    int32_t gptslot = -1;
    if ((list.scheme == kSchemeGpt || list.scheme == kSchemeHybrid) && !aborted) {
      for (int k = 0; k < kMbrSlots && gptslot < 0; k++)
        if (end66[kMbrEntrySize * size_t(k) + kMbrType] == kTypeGptProtective) gptslot = k;
      if (gptslot >= 0) LoadGPT(holder, 0, gptslot, kGptHeaderLba, progress, aborted);
    }
    if (mbrvalid && !aborted) {
      fillslots(list, std::span<const uint8_t>(end66, sizeof end66));
      for (int k = 0; k < kMbrSlots && !aborted; k++) {
        if (k == gptslot || list.mbrslot[k].raw.type == 0) continue;
        LoadPartitionsTablesInfo(holder, k, progress, aborted);
      }
    }
    if (!aborted) {
      layoutwalk w{list, list.capacity, align};
      w.level1(geometrysize, lastalign);
      for (int32_t i = 0; i < list.count(); i++) {
        if (!partortable_isused(list.items[size_t(i)])) continue;
        if (getallocend(list, i) > list.capacity) {
          setentryerrors(list, i, list.items[size_t(i)].start >= list.capacity, true, false);
          list.warnlayout = 1;
        }
      }
    }
  }
  if (!aborted && !countersmoved_readunchanged(holder)) holder->tablesloaded = 1;
  if (list.viewmode == -1) list.viewmode = 1;
  if (list.warntables || list.scheme == kSchemeHybrid) list.showtables = 1;
}

}  // namespace vorn
