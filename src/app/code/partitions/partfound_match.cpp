// Matching a found volume or table against the listed items, and inserting it when nothing
// matches.
#include "partitions/partfound.h"
#include "partitions/partinsert.h"

namespace vorn {

// The test runs one way: a is a kind an entry claims and b a concrete file system. The Microsoft
// kinds nest, so kFsKindMsFat takes NTFS as well as FAT, but kFsKindMsNtfs takes no FAT. With a
// concrete a, as in (kFsNtfs, kFsKindMsNtfs), the default returns false, which is why
// fsystems_corresponds tries both orders.
bool fsystem2_corresponds(int32_t a, int32_t b) {
  switch (a) {
    case kFsKindData:
      return b == kFsFat || b == kFsFat32 || b == kFsNtfs || b == kFsExfat || b == kFsExt ||
             b == kFsRefs;
    case kFsKindMsFat:
      return b == kFsFat || b == kFsFat32 || b == kFsNtfs || b == kFsExfat || b == kFsRefs;
    case kFsKindMsNtfs:
      return b == kFsNtfs || b == kFsExfat || b == kFsRefs;
    case kFsKindLinux:
      return b == kFsExt;
    default:
      return false;
  }
}

bool fsystems_corresponds(int32_t a, int32_t b) {
  return a == b || fsystem2_corresponds(a, b) || fsystem2_corresponds(b, a);
}

bool _part_fsystemcorresponds(const part_item& item, int32_t fs) {
  // An Apple entry with a file system takes a volume of whatever nonzero file system, without
  // comparing kinds.
  if (item.kind == kPartAppleEntry && part_isFileSystem(item) && fs != 0) return true;
  return fsystems_corresponds(_part_GetFSystem(item), fs);
}

// Zero stands for an unknown size and equals anything. The relation is therefore not transitive: 0
// matches both 800 and 900, which do not match each other.
bool part_bootsizesequal(int64_t a, int64_t b) { return a == 0 || b == 0 || a == b; }

bool part_entrybootsizecorr(int64_t volume, int64_t entry) {
  return volume == 0 || entry == 0 || volume <= entry;
}

// Once a boot sector was graded good or a record is linked, the volume's own size is known and
// must be equal. Before that the entry's size is just an upper limit. In an entry of 1000 bytes, a
// first volume of 900 fits; after volsize became 900, one of 950 no longer does.
bool part_sizefit(const part_item& item, int64_t size) {
  if (!part_isFileSystem(item)) return false;
  if (testtype_good(item.startgrade) || testtype_good(item.copygrade) || item.foundrec >= 0)
    return part_bootsizesequal(size, item.volsize);
  return part_entrybootsizecorr(size, item.size);
}

namespace {

// A volume whose size does not fit is still taken when its own start is good, the item's
// start was never graded, the item's copy is good and the volume fits in the entry: the
// item's boot copy described a volume of another size.
bool sizerescued(const part_item& item, int64_t size, testtype startgrade) {
  return testtype_good(startgrade) && item.startgrade == kTestNone &&
         testtype_good(item.copygrade) && part_entrybootsizecorr(size, item.size);
}

bool recordhasblock(const partitions_info& list, int32_t rec) {
  return rec >= 0 && size_t(rec) < list.found.size() && !list.found[size_t(rec)].params.empty();
}

}  // namespace

bool part_comparefs(const partitions_info& list, const part_item& item, int32_t fs, bool checksize,
                    int64_t size, int64_t start, testtype copygrade, testtype startgrade,
                    uint32_t bps) {
  if (item.start != start || !part_isFileSystem(item)) return false;
  // An item whose record holds a parameter block refuses a graded volume here. A search with both
  // grades kTestNone, as LoadGPTEntries makes for a table entry, can still match it.
  if (recordhasblock(list, item.foundrec) && (startgrade != kTestNone || copygrade != kTestNone))
    return false;
  if (!_part_fsystemcorresponds(item, fs)) return false;
  // Sector sizes are compared when both are known and the item's value is backed by a good boot
  // sector.
  if (bps != 0 && (testtype_good(item.startgrade) || testtype_good(item.copygrade)) &&
      item.bps != 0 && uint32_t(item.bps) != bps)
    return false;
  if (!testtype_equal(item.startgrade, startgrade) || !testtype_equal(item.copygrade, copygrade))
    return false;
  if (checksize && !part_sizefit(item, size) && !sizerescued(item, size, startgrade)) return false;
  return true;
}

// The counterpart of part_comparefs for a record. It is stricter on the file system, which must be
// identical because a record names no claimed kind, and it compares the size with the record's
// size alone.
bool part_initparcomparefs(const PartitionFoundInfo& rec, int32_t fs, testtype startgrade,
                           bool checksize, int64_t size, int64_t start, testtype copygrade) {
  if (rec.start != start) return false;
  if (!rec.params.empty() && (startgrade != kTestNone || copygrade != kTestNone)) return false;
  if (rec.fsystem != fs) return false;
  if (!testtype_equal(rec.startgrade, startgrade) || !testtype_equal(rec.copygrade, copygrade))
    return false;
  return !checksize || part_bootsizesequal(size, rec.size);
}

int32_t SearchPartitionFoundInfo(partitions_info& list, uint8_t kind, int32_t fs, bool hasparams,
                                 int64_t copypos, int64_t size, int64_t start, testtype copygrade,
                                 testtype startgrade, uint32_t bps) {
  const bool newgood = testtype_good(startgrade) || testtype_good(copygrade);
  int32_t result = -1;
  bool resultused = false;
  // Tables return at the first match. For volumes the walk can go on and complete several items
  // that describe the same start, while result keeps the one to report.
  for (size_t o = 0; o < list.order.size(); o++) {
    const int32_t i = list.order[o];
    part_item& it = list.items[size_t(i)];
    if (it.start != start) continue;
    if (kind == kPartTable) {
      if (_part_isMBRTable(it) && testtype_equal(startgrade, it.tablegrade) &&
          testtype_equal(copygrade, it.copygrade) && it.copypos == copypos) {
        if (it.tablegrade == kTestNone) it.tablegrade = startgrade;
        return i;
      }
      continue;
    }
    if (kind == kPartGpt || kind == kPartApple) {
      if (!it.istable || it.kind != kind) continue;
      // The two table kinds keep their grades in different fields; the references let one piece of
      // code compare them and fill a side not graded yet.
      testtype& a = kind == kPartGpt ? it.primarygrade : it.tablegrade;
      testtype& b = kind == kPartGpt ? it.backupgrade : it.copygrade;
      if (!testtype_equal(a, startgrade) || !testtype_equal(b, copygrade)) continue;
      if (a == kTestNone) a = startgrade;
      if (b == kTestNone) b = copygrade;
      return i;
    }
    // A CD track ends here for each item, so it matches nothing and insertion gives it an item of
    // its own.
    if (kind != kPartUnlinked) continue;
    if (hasparams && it.foundrec >= 0) continue;
    // The size is left out of this comparison because a misfit needs the separate handling below,
    // which may change the item.
    if (!part_comparefs(list, it, fs, false, size, start, copygrade, startgrade, bps)) continue;
    const bool used = partortable_isused(it);
    if (!used && it.size != size) continue;
    if (!part_sizefit(it, size)) {
      // Example: an entry of 1000 with a good copy and volsize 900 meets a volume of 800 with a
      // good start. 800 fits the entry, so volsize becomes 800. A good new copy clears copypos so
      // that its position is taken below; otherwise the old copy drops to kTestPlausible, since it
      // described the other size.
      if (sizerescued(it, size, startgrade)) {
        it.volsize = size;
        if (testtype_good(copygrade))
          it.copypos = 0;
        else
          it.copygrade = kTestPlausible;
      } else {
        // The good boot sector found at this start contradicts the item's size, so the item's own
        // start is marked invalid although the volume is not linked to it.
        if (testtype_good(startgrade) && !testtype_good(it.startgrade)) {
          it.startgrade = kTestInvalid;
          if (used) setentryerrors(list, i, false, true, false);
        }
        continue;
      }
    }
    // Taken: the volume's findings complete the item.
    const bool itemgood = testtype_good(it.startgrade) || testtype_good(it.copygrade);
    // The item's grades must be judged before they are overwritten below; otherwise the new good
    // grade would make the old volsize look confirmed and keep it.
    if (newgood && (it.volsize == 0 || !itemgood)) it.volsize = size;
    if (copypos != 0 &&
        (it.copypos == 0 || (!testtype_valid(it.copygrade) && testtype_valid(copygrade))))
      it.copypos = copypos;
    // kTestNone means not tested, so it must not erase an earlier grade.
    if (startgrade != kTestNone) it.startgrade = startgrade;
    if (copygrade != kTestNone) it.copygrade = copygrade;
    // A good boot sector is needed to replace the kind claimed by an entry with the file system
    // actually found.
    if (newgood) {
      if (fs != kFsKindOther) it.fsystem = fs;
      if (bps != 0) it.bps = int32_t(bps);
    }
    if (result < 0) result = i;
    // The first used item wins over an unused one met earlier; later used ones do not replace it.
    if (used && !resultused) {
      result = i;
      resultused = true;
    }
    if (resultused && !newgood) break;
  }
  return result;
}

int32_t InsertPartitionFoundInfo(partitions_info& list, uint8_t kind, int32_t fs, int32_t found,
                                 bool hasparams, int64_t copypos, int64_t size, int64_t start,
                                 testtype copygrade, testtype startgrade, uint32_t bps) {
  if (kind != kPartUnlinked && kind != kPartTable && kind != kPartGpt && kind != kPartApple &&
      kind != kPartCdTrack)
    return -1;
  // A record that already has an item settles the question: that item is returned without a search
  // and without touching its grades.
  if (found >= 0) {
    int32_t linked = partitionsinfo_getinitparamspnum(list, found);
    if (linked >= 0) return linked;
  }
  if (testtype_good(startgrade) || testtype_good(copygrade) || kind == kPartUnlinked) {
    int32_t m = SearchPartitionFoundInfo(list, kind, fs, hasparams, copypos, size, start, copygrade,
                                         startgrade, bps);
    if (m >= 0 && found >= 0) {
      part_item& it = list.items[size_t(m)];
      // The match is dropped when it cannot carry the link, so that one item is never tied to two
      // records; a new item is then added.
      if (!part_isFileSystem(it) || (it.foundrec >= 0 && it.foundrec != found))
        m = -1;
      else
        it.foundrec = found;
    }
    if (m >= 0) return m;
  }
  // A new item needs the root to place it after.
  int32_t pos = 0;
  if (list.count() == 0) return -1;
  // Only the display position is wanted here; the index the call returns is ignored.
  SearchPartitionEntryIndex(list, pos, start);
  part_item it;
  it.kind = kind;
  it.start = start;
  it.size = size;
  it.level = 4;
  if (kind == kPartTable) {
    it.istable = 1;
    it.copypos = copypos;
    it.tablegrade = startgrade;
    it.copygrade = copygrade;
  } else if (kind == kPartGpt) {
    // copypos has no place in a new GPT item; InsertGPTable fills position, size and LBAs from the
    // header afterwards.
    it.istable = 1;
    it.primarygrade = startgrade;
    it.backupgrade = copygrade;
  } else if (kind == kPartApple) {
    it.istable = 1;
    it.tablegrade = startgrade;
    it.copygrade = copygrade;
  } else {
    it.sourcekind = kind;
    it.fsystem = fs;
    it.bps = int32_t(bps);
    it.volsize = size;
    it.startgrade = startgrade;
    it.copygrade = copygrade;
    it.copypos = copypos;
    it.foundrec = found;
  }
  return part_appenditem(list, it, pos);
}

}  // namespace vorn
