// Found-volume records: searching them by parameter block, inserting and refreshing a volume
// with its record and item, the current volume, and labels.
#include "partitions/partfound.h"

#include <cstring>
#include <new>

#include "devices/device.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "ntfs/ntfsparams.h"
#include "volumes/tfsdrv.h"

namespace vorn {

// With issize the value is a size; otherwise it is a position, and isstart or iscopy tells which
// one, with its grade. A file system without a driver leaves the block untouched.
void PartitionsInitParamsUpdate(int32_t fs, void* block, bool issize, testtype grade, int64_t value,
                                bool iscopy, bool isstart) {
  if (tfsdrv* drv = fsdriver(fs))
    drv->initparams_update(block, issize, isstart, iscopy, value, grade);
}

// Looks first for a record whose own block is the given pointer, whatever its file system and
// grades, then for a block with matching contents. The first match wins; -1 means none, also for a
// null block.
int32_t PartitionsInitParamsSearch(const partitions_info& list, int32_t fs, const void* block,
                                   testtype startgrade, testtype copygrade,
                                   testtype foundstartgrade, testtype foundcopygrade) {
  if (!block) return -1;
  for (size_t r = 0; r < list.found.size(); r++)
    if (!list.found[r].params.empty() && list.found[r].params.data() == block) return int32_t(r);
  // File system 0 thus allows the search by pointer only, which _GetFileSystemLabel relies on.
  if (fs == 0) return -1;
  const tfsdrv* drv = fsdriver(fs);
  if (!drv) return -1;
  const bool givengood = testtype_good(startgrade) || testtype_good(copygrade);
  for (size_t r = 0; r < list.found.size(); r++) {
    const PartitionFoundInfo& rec = list.found[r];
    if (rec.fsystem != fs || rec.params.empty()) continue;
    if (!testtype_equal(rec.foundstartgrade, foundstartgrade) ||
        !testtype_equal(rec.foundcopygrade, foundcopygrade))
      continue;
    // Grades that contradict each other describe different volumes.
    if ((testtype_good(rec.startgrade) && startgrade == kTestInvalid) ||
        (testtype_good(rec.copygrade) && copygrade == kTestInvalid) ||
        (testtype_good(startgrade) && rec.startgrade == kTestInvalid) ||
        (testtype_good(copygrade) && rec.copygrade == kTestInvalid))
      continue;
    // The strict comparison needs a good grade on both sides; if either side is without one, the
    // blocks are compared loosely.
    const bool strict =
        (testtype_good(rec.startgrade) || testtype_good(rec.copygrade)) && givengood;
    bool same = strict ? drv->initparams_thesame(block, rec.params.data(), true)
                       : drv->initparams_thesame(rec.params.data(), block, false);
    if (same) return int32_t(r);
  }
  return -1;
}

// The found grades come copy first here but start first in PartitionsInitParamsSearch. All share
// one type, so the compiler does not notice a swap.
int32_t PartitionsInitParamsSearchEx(const partitions_info& list, int32_t fs, testtype startgrade,
                                     const void* block, int64_t size, int64_t start,
                                     testtype foundcopygrade, testtype foundstartgrade,
                                     testtype copygrade) {
  if (block)
    return PartitionsInitParamsSearch(list, fs, block, startgrade, copygrade, foundstartgrade,
                                      foundcopygrade);
  for (size_t r = 0; r < list.found.size(); r++) {
    const PartitionFoundInfo& rec = list.found[r];
    // Without a block, only records that have none either are compared, by file system, size,
    // start and grades. A record with a block is not matched this way.
    if (rec.params.empty() &&
        part_initparcomparefs(rec, fs, startgrade, true, size, start, copygrade))
      return int32_t(r);
  }
  return -1;
}

namespace {

// The grades decide whether a volume's size replaces the one known: a better start grade, or
// a copy grade better than both grades known.
bool betterfinding(testtype startgrade, testtype copygrade, testtype knownstart,
                   testtype knowncopy) {
  // The copy must beat both known grades, so that a size known from an equally good or better
  // start is not replaced by one from a copy.
  return testtype_preferable(startgrade, knownstart) ||
         (testtype_preferable(copygrade, knownstart) && testtype_preferable(copygrade, knowncopy));
}

// Tests a volume that no record knows yet through its driver: the found grades are updated
// and the record is searched again with them.
void testvolume(device* dev, partitions_info& list, const part_volumedesc& v, void* block,
                testtype& fsg, testtype& fcg, int32_t& rec, TPopStatusRec* progress,
                bool& aborted) {
  if (v.fsystem == kFsNtfs) {
    // Without a full NTFS block there is nothing to test: grades and record index go back
    // unchanged, and the caller goes on to create a record.
    if (!block || v.paramlen < kNtfsInitParamsSize) return;
    std::span<uint8_t> blk(static_cast<uint8_t*>(block), v.paramlen);
    std::vector<uint8_t> second(kNtfsInitParamsSize, 0);
    // Must be noted before the test, because a volume that already had a good grade keeps its
    // grades even when the test fails.
    const bool wasgood = testtype_good(fsg) || testtype_good(fcg);
    // Only the grades still unknown are tested. The second block receives the parameters of
    // another volume if the test comes across one.
    bool ok = ntfs_initparams_testfs(dev, blk, fsg == kTestNone, fcg == kTestNone, second, 0,
                                     aborted, kOwnerPartLabels);
    if (ok || wasgood) {
      ntfs_bootgrades g = ntfs_initparams_grades(blk);
      // Grades known beforehand take precedence over those the test left in the block. The merged
      // pair is written back and read again, so that the block and the caller's grades agree.
      if (fsg != kTestNone) g.start = fsg;
      if (fcg != kTestNone) g.copy = fcg;
      ntfs_initparams_setgrades(blk, g);
      g = ntfs_initparams_grades(blk);
      fsg = g.start;
      fcg = g.copy;
    } else {
      fsg = fcg = kTestInvalid;
    }
    ntfs_bootgrades g2 = ntfs_initparams_grades(second);
    if (testtype_good(g2.start) || testtype_good(g2.copy)) {
      // The test met another NTFS volume: it is listed first.
      ntfs_extent e = ntfs_initparams_extent(second);
      part_volumedesc other;
      other.fsystem = kFsNtfs;
      other.bps = e.bps;
      other.foundstartgrade = g2.start;
      other.foundcopygrade = g2.copy;
      other.start = e.start;
      other.size = e.size;
      other.copypos = e.copypos;
      // Points into the local vector, which is enough because a new record copies the bytes during
      // the call.
      other.params = second.data();
      other.paramlen = kNtfsInitParamsSize;
      InsertPartitionFoundInfoEx(dev, other, -1, false, false, progress, aborted);
    }
    // Searched again because the found grades are part of the match and have changed, and because
    // the insertion above may have added a record.
    rec = PartitionsInitParamsSearch(list, v.fsystem, block, v.startgrade, v.copygrade, fsg, fcg);
    return;
  }
  const tfsdrv* drv = fsdriver(v.fsystem);
  // Other file systems are tested only when their driver has paramtest set and a block is given.
  // If the test does not succeed, rec stays negative and the caller makes a new record.
  if (drv && drv->paramtest && block &&
      drv->initparams_testfs(dev, block, fcg, fsg, kOwnerPartLabels, aborted, progress))
    rec = PartitionsInitParamsSearch(list, v.fsystem, block, v.startgrade, v.copygrade, fsg, fcg);
}

// Reads the item's label (the copy's when the copy grade is preferable) unless it is known.
void readlabel(device* dev, partitions_info& list, int32_t item, int32_t rec,
               const part_volumedesc& v, const void* block, bool& aborted) {
  // Start and copy labels are kept apart in the item; this choice decides which pair of text and
  // length is checked and filled.
  const bool usecopy = testtype_preferable(v.copygrade, v.startgrade);
  {
    part_item& it = list.items[size_t(item)];
    if ((usecopy ? it.copylabellen : it.labellen) > 0 || aborted) return;
  }
  const tfsdrv* drv = fsdriver(v.fsystem);
  if (!drv) return;
  std::vector<uint8_t> recblock;
  if ((v.startgrade == kTestNone && v.copygrade == kTestNone) || !block) {
    // A finding without grades brings no block worth reading, so the record's block is used. It is
    // copied, which keeps the pointer independent of the record array.
    recblock = list.found[size_t(rec)].params;
    block = recblock.empty() ? nullptr : recblock.data();
  }
  char16_t text[kPartLabelMax + 1] = {};
  int32_t got = drv->getvollabel(dev, block, text, kPartLabelMax, 0, aborted, kOwnerPartLabels);
  part_item& it = list.items[size_t(item)];
  char16_t* slot = usecopy ? it.copylabel : it.label;
  int32_t& len = usecopy ? it.copylabellen : it.labellen;
  // An empty label (0) counts as read too; only a negative result, a failure, does not.
  if (got >= 0) it.labelread = 1;
  if (got > 0) {
    // The text is cut to kPartLabelMax so that the terminator still fits in the slot.
    if (got > kPartLabelMax) got = kPartLabelMax;
    std::memcpy(slot, text, size_t(got) * sizeof(char16_t));
    slot[got] = 0;
    len = got;
    return;
  }
  FmtArgs a;
  a.l(rec + 1);
  len = FormatStrW(slot, got == 0 ? u"$Noname %02l" : u"$Volume %02l", &a, kPartLabelMax);
}

}  // namespace

// Finds the record, then the item, tests the volume if it is still unknown, creates what is
// missing and merges the finding into both. Returns the item's index, or -1 on failure, on a break
// before the test, or when requiregood is not met. Records and items are addressed by index, since
// both arrays may grow on the way.
int32_t InsertPartitionFoundInfoEx(device* dev, const part_volumedesc& v, int32_t found,
                                   bool makecurrent, bool requiregood, TPopStatusRec* progress,
                                   bool& aborted) {
  disk_info* holder = dev_diskinfo(dev);
  if (!holder) holder = _new_disk_info(dev);
  if (!holder) return -1;
  partitions_info& list = holder->pinfo;
  // An index past the end is treated like a negative one: the record is searched for.
  if (found >= int32_t(list.found.size())) found = -1;
  const bool ownblock = v.params && v.paramlen;
  void* block = ownblock ? v.params : nullptr;
  testtype fsg = v.foundstartgrade, fcg = v.foundcopygrade;
  int32_t rec = found;
  // The record's own block stands in for a missing one; it is fetched by index, since the
  // record array may grow below.
  auto recblock = [&]() -> void* {
    auto& p = list.found[size_t(rec)].params;
    return p.empty() ? nullptr : p.data();
  };

  if (rec < 0)
    rec = PartitionsInitParamsSearchEx(list, v.fsystem, v.startgrade, block, v.size, v.start, fcg,
                                       fsg, v.copygrade);
  int32_t item = rec >= 0 ? partitionsinfo_getinitparamspnum(list, rec) : -1;
  if (item < 0) {
    const bool hasblock = block || (rec >= 0 && recblock());
    // No item refers to the record, so one is looked for by position, size and grades; a hit that
    // is not a file system is dropped.
    int32_t m = SearchPartitionFoundInfo(list, kPartUnlinked, v.fsystem, hasblock, v.copypos,
                                         v.size, v.start, v.copygrade, v.startgrade, v.bps);
    if (m >= 0 && !part_isFileSystem(list.items[size_t(m)])) m = -1;
    if (m >= 0) {
      part_item& it = list.items[size_t(m)];
      if (it.foundrec < 0) {
        if (rec >= 0) it.foundrec = rec;
      } else if (ownblock && it.foundrec != rec) {
        m = -1;  // that item belongs to another volume
      }
    }
    item = m;
  }
  if (rec < 0 && item >= 0 && !ownblock && list.items[size_t(item)].foundrec >= 0)
    rec = list.items[size_t(item)].foundrec;

  // Only an unknown volume is tested, and only when its found start grade is missing, or is not
  // valid while the copy's is.
  if (rec < 0 && (fsg == kTestNone || (!testtype_valid(fsg) && testtype_valid(fcg)))) {
    if (aborted) return -1;
    testvolume(dev, list, v, block, fsg, fcg, rec, progress, aborted);
    // The refusal applies only to volumes that were tested here; another NTFS volume met by the
    // test stays listed all the same.
    if (requiregood && !testtype_good(fsg) && !testtype_good(fcg)) return -1;
  }

  if (rec < 0) {
    // Room and copies are obtained before the record is appended, so that running out of memory
    // returns -1 without leaving a half-filled record in the list.
    if (!part_reservefound(list)) return -1;
    PartitionFoundInfo r;
    try {
      if (block)
        r.params.assign(static_cast<const uint8_t*>(block),
                        static_cast<const uint8_t*>(block) + v.paramlen);
      if (v.title) r.title = v.title;
    } catch (const std::bad_alloc&) {
      return -1;
    }
    r.fsystem = uint8_t(v.fsystem);
    r.bps = v.bps;
    r.startgrade = v.startgrade;
    r.copygrade = v.copygrade;
    r.start = v.start;
    r.size = v.size;
    r.copypos = v.copypos;
    r.foundstartgrade = fsg;
    r.foundcopygrade = fcg;
    list.found.push_back(std::move(r));
    rec = int32_t(list.found.size()) - 1;
  }

  {
    PartitionFoundInfo& r = list.found[size_t(rec)];
    // While the device counts as modified, the link noted earlier is kept, unless readunchanged is
    // set.
    if (!devmod_modified(dev) || holder->readunchanged) {
      if (item >= 0 && partortable_isused(list.items[size_t(item)])) {
        const part_item& it = list.items[size_t(item)];
        r.linkedkind = it.kind;
        r.linkedscheme = it.entryscheme;
        r.raw = it.raw;
      } else {
        r.linkedkind = kPartUnlinked;
        r.linkedscheme = kEntryNone;
      }
    }
    // The size must be settled before the grades below are raised: once the record held the new
    // grade, the same finding would no longer count as better and its size would be lost.
    if (betterfinding(v.startgrade, v.copygrade, r.startgrade, r.copygrade)) {
      r.size = v.size;
      // The record's block holds the size as well and is updated with it, since later searches
      // compare the blocks.
      if (void* b = recblock())
        PartitionsInitParamsUpdate(r.fsystem, b, true, kTestNone, v.size, false, false);
    }
    if (testtype_preferable(v.startgrade, r.startgrade)) {
      r.startgrade = v.startgrade;
      if (void* b = recblock())
        PartitionsInitParamsUpdate(r.fsystem, b, false, v.startgrade, v.start, false, true);
    }
    if (testtype_preferable(v.copygrade, r.copygrade)) {
      r.copygrade = v.copygrade;
      r.copypos = v.copypos;
      if (void* b = recblock())
        PartitionsInitParamsUpdate(r.fsystem, b, false, v.copygrade, v.copypos, true, false);
    }
    // A missing grade does not erase one found earlier.
    if (fsg != kTestNone) r.foundstartgrade = fsg;
    if (fcg != kTestNone) r.foundcopygrade = fcg;
  }

  if (item >= 0) {
    part_item& it = list.items[size_t(item)];
    it.fsystem = v.fsystem;
    it.bps = int32_t(v.bps);
    // As with the record, this comparison needs the item's old grades and so comes before they are
    // raised.
    if (betterfinding(v.startgrade, v.copygrade, it.startgrade, it.copygrade)) it.volsize = v.size;
    // A partition in use keeps the size its table gives. A volume of 101 MiB in a partition of 100
    // MiB leaves the size at 100 MiB and marks an entry error; a free item simply takes the
    // volume's size.
    if (it.size != 0 && partortable_isused(it)) {
      if (v.size > it.size) setentryerrors(list, item, false, true, false);
    } else {
      it.size = v.size;
    }
    if (testtype_preferable(v.startgrade, it.startgrade)) it.startgrade = v.startgrade;
    if (testtype_preferable(v.copygrade, it.copygrade)) {
      it.copygrade = v.copygrade;
      it.copypos = v.copypos;
    }
    if (it.foundrec < 0) it.foundrec = rec;
  } else {
    // The record exists by now in every case, so the new item can be tied to it at once.
    item = InsertPartitionFoundInfo(list, kPartUnlinked, v.fsystem, rec, recblock() != nullptr,
                                    v.copypos, v.size, v.start, v.copygrade, v.startgrade, v.bps);
    if (item < 0) return -1;
  }

  if (makecurrent) {
    list.curfound = rec;
    list.found[size_t(rec)].opened = 1;
  }
  // Also runs without makecurrent: after a reset has cleared curitem, inserting the current volume
  // again restores it.
  if (list.curfound == rec) list.curitem = item;

  // Comes last because it needs valid indexes for both item and record; a failed label read does
  // not undo the insertion.
  readlabel(dev, list, item, rec, v, block, aborted);
  return item;
}

// Searches for the record itself, shows no progress and does not report a break; the caller sees
// only the item index or -1.
int32_t SetCurrentPartition(device* dev, const part_volumedesc& v) {
  bool aborted = false;
  return InsertPartitionFoundInfoEx(dev, v, -1, true, false, nullptr, aborted);
}

// The params pointer must be the block of a found record itself, as a copy with equal contents is
// not recognised. The buffer needs capacity + 1 characters: with a capacity of 10 the terminator
// may land at index 10.
int32_t _GetFileSystemLabel(device* dev, testtype copygrade, testtype startgrade,
                            const void* params, char16_t* buffer, int32_t capacity) {
  disk_info* holder = dev_diskinfo(dev);
  if (!holder || capacity < 0) return -1;
  const partitions_info& list = holder->pinfo;
  int32_t rec =
      PartitionsInitParamsSearch(list, 0, params, startgrade, copygrade, kTestNone, kTestNone);
  int32_t item = partitionsinfo_getinitparamspnum(list, rec);
  if (item < 0) return -1;
  const part_item& it = list.items[size_t(item)];
  const bool usecopy = testtype_preferable(copygrade, startgrade);
  const char16_t* label = usecopy ? it.copylabel : it.label;
  int32_t len = usecopy ? it.copylabellen : it.labellen;
  // A longer label is cut without notice, and the returned length is that of the cut text.
  if (len > capacity) len = capacity;
  if (len < 0) len = 0;
  std::memcpy(buffer, label, size_t(len) * sizeof(char16_t));
  buffer[len] = 0;
  return len;
}

}  // namespace vorn
