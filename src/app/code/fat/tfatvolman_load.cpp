// Loading a FAT or exFAT directory into the tree: its entries (live and deleted) are collected
// in a pack list, its subdirectories become tree nodes (deleted FAT32 ones with their lost
// high cluster words restored), its files the directory's file list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fat/fatcfg.h"
#include "fat/fatdir.h"
#include "fat/fatobjects.h"
#include "fat/fatstruct.h"
#include "fat/tfatvolman.h"
#include "fat/tfatvolman_link.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/datetime.h"
#include "foundation/driverex_progress.h"
#include "volumes/dirtime.h"

namespace vorn {
namespace {

constexpr uint32_t kNoEntry = kRefNone;
constexpr uint32_t kItemBitRemoved = 0x10000000, kItemBitFound = 0x20000000;
// Marks a subdirectory that appears as an entry in the file list because it did not become a tree
// node.
constexpr uint32_t kListLink = 0x40000000;
constexpr uint32_t kSizeCap = 0xFFFFFF, kSizeNoFat = 0x1000000;
constexpr size_t kNameKeepLimit = 62;
constexpr size_t kPathMax = 254;
constexpr uint32_t kDirInvalid = 0x1;  // the directory could not be read as one

}  // namespace

namespace {

struct packitem {
  uint32_t key = 0;    // subdirectory: its cluster (packed while sorting); file: the name sum
  uint32_t key2 = 0;   // deleted items: the latest date-time
  uint32_t index = 0;  // entry index in the directory
  std::u16string name;
  bool kept = false;  // the name was kept
  uint32_t sizeword = 0;
  uint32_t dates = 0;  // creation date low, write date high
  bool deleted = false;
  bool dir = false;
  bool listed = false;  // a subdirectory shown as an entry of the file list
  uint32_t cluster = 0;
};

}  // namespace

struct tfatvolumemanager::packlist {
  std::vector<packitem> livedirs, deldirs, livefiles, delfiles;
  size_t lastname = 0;  // length + 1 of the last file name kept
  bool brk = false;
};

namespace {

// Swaps the cluster's halves and inverts the high word, so sorting groups equal low words and puts
// the higher high word first. 0x00030005 becomes 0x0005FFFC and 0x00000005 becomes 0x0005FFFF, so
// the full cluster comes just before the one with an empty high word. The duplicate test in
// _fat_loadlink_subdir depends on this order.
uint32_t packcluster(uint32_t c) { return (c & 0xFFFF) << 16 | (0xFFFF - (c >> 16)); }

// Takes the largest of the creation, write and access stamps. The DOS date sits in the high word,
// so a plain integer compare orders by date and then time; the access stamp has no time and counts
// as midnight.
uint32_t latest(const fat_entryrec& e) {
  const auto r = e.bytes();
  uint32_t t = std::max(bytes::le32(r, kDeCreate), bytes::le32(r, kDeWrite));
  const uint32_t access = uint32_t(bytes::le16(r, kDeAccessDate)) << 16;
  return access > t ? access : t;
}

// Adds the 11 bytes of the short name as three little-endian words, wrapping on overflow. The mask
// drops the twelfth byte, which is not part of the name. Equal names give equal sums, but
// different names can collide, so the sum serves only for sorting.
uint32_t namesum(const fat_entryrec& e) {
  const auto r = e.bytes();
  return bytes::le32(r, 0) + bytes::le32(r, 4) + (bytes::le32(r, 8) & 0xFFFFFF);
}

// Subdirectories and deleted files: key ascending, second key descending; equal items keep
// their order.
void sortregion(std::vector<packitem>& v, bool packed) {
  // The sort must be stable: items with the same key and date stay in the order the directory
  // holds them.
  std::stable_sort(v.begin(), v.end(), [packed](const packitem& a, const packitem& b) {
    const uint32_t ka = packed ? packcluster(a.key) : a.key,
                   kb = packed ? packcluster(b.key) : b.key;
    if (ka != kb) return ka < kb;
    return a.key2 > b.key2;
  });
}

dirtimepair timesof(uint32_t dates) {
  // DOS dates as directory times: the creation (low word) and write (high word) dates.
  auto conv = [](uint16_t d) -> uint16_t {
    // A zero date means none is recorded; it stays 0 instead of being unpacked into a false day.
    if (d == 0) return 0;
    TDateRec r{};
    // UnpackTime takes a packed date-time, so the date goes into the high word and the time is
    // left at midnight.
    UnpackTime(uint32_t(d) << 16, r);
    return tm2dir(tofiletime(r));
  };
  dirtimepair t;
  const uint16_t a = conv(uint16_t(dates)), b = conv(uint16_t(dates >> 16));
  // When one date is missing, min would return the 0, so max picks the date that exists. With a =
  // 0 and b = 9000, both earliest and latest become 9000.
  t.earliest = a && b ? std::min(a, b) : std::max(a, b);
  t.latest = std::max(a, b);
  return t;
}

}  // namespace

void tfatvolumemanager::LoadDirSync(int32_t dir, int32_t owner, PPopStatusRec progress,
                                    uint8_t& brk) {
  brk = 0;
  if (!volume) return;
  // The metadata folder has no clusters of its own here: its files are inserted while the root's
  // entries are read, so a request for it loads the root.
  if (dir == kDirMetadata) dir = kDirFsRoot;
  int32_t fsid;
  {
    // The lock covers only the copy of the fsid and is released before the directory is read from
    // the volume.
    treelock lock(this);
    if (!validdir(dir)) return;
    fsid = dirs[size_t(dir)].fsid;
  }
  linkctx c;
  c.restore = dir != kDirFsRoot;
  c.extent = rs.deldirextent;
  c.owner = owner;
  c.progress = progress;
  // The parent is passed as -1 so that fat_link_dirs looks it up in the tree.
  fat_link_dirs(c, dir, dir == kDirFsRoot ? 0 : fsid, -1);
  brk = c.brk ? 1 : 0;
}

int32_t tfatvolumemanager::fat_link_dirs(linkctx& c, int32_t dir, int64_t cluster, int32_t parent) {
  uint32_t status = 0, ref = kNoEntry;
  {
    treelock lock(this);
    if (dir >= 0) {
      // Reserved directories and those with a fixed key have no cluster to read, so they are
      // refused before anything changes.
      if (!validdir(dir) || (dir < kReservedDirCount) ||
          (dparams[size_t(dir)].status & kDirFixedKey))
        return -1;
      if (parent < 0) parent = dirs[size_t(dir)].parent;
      status = dparams[size_t(dir)].status;
      ref = dparams[size_t(dir)].ref;
    }
    // A directory already in the tree is treated as found when its parent is. Without a usable
    // parent everything counts as found except the root, whether that is given by index or as a
    // new directory with cluster 0.
    if (validdir(parent) && parent != kDirRoot && dir >= 0)
      c.found = (dparams[size_t(parent)].status & kDirFound) != 0;
    else
      c.found = !(dir == kDirFsRoot || (dir < 0 && cluster == 0));
  }
  bool nofat = false;
  int64_t size = 0;
  // Only exFAT items store a size in ref. For example, 0x1000400 gives 0x400 units of 32 bytes, so
  // 32768 bytes in one stretch without a FAT chain.
  if (volume->isexfat() && dir >= 0 && !refnone(ref) && !(ref & 0x40000000)) {
    size = int64_t(ref & kSizeCap) * kDirEntrySize;
    nofat = ref & kSizeNoFat;
  }
  // The FAT is followed only for directories that are neither found nor removed; for the others
  // the run list has to be worked out another way.
  const bool follow = !c.found && !(status & (kDirRemoved | kDirFound));
  const int32_t r =
      _fat_loadlink_subdir(c, true, nullptr, -1, parent, follow, nofat, size, cluster, dir);
  // A directory of the tree that could not be read counts as loaded too: left "not loaded",
  // it would keep its whole branch from counting as read.
  if (!c.brk && (r >= 0 || dir >= 0)) SetDirLoaded(r >= 0 ? r : dir);
  return r;
}

// Loads one directory through fat_load_subdir, hangs it under its parent, calls itself for each
// subdirectory collected in own, and then turns the rest of the pack list into the file list.
// Returns the tree index or -1. With loadentries false, the directory is inserted but its entries
// are not read.
int32_t tfatvolumemanager::_fat_loadlink_subdir(linkctx& c, bool loadentries, packlist* parentlist,
                                                int32_t item, int32_t parent, bool followfat,
                                                bool nofatchain, int64_t size, int64_t cluster,
                                                int32_t dir) {
  const size_t pathkept = c.path.size();
  {
    std::u16string name;
    if (parentlist && item >= 0) {
      const auto& all = parentlist->livedirs;
      // The item number runs through the live subdirectories first and then the deleted ones: with
      // 3 live ones, item 4 is deldirs[1]. The subs list below must keep the same order.
      const size_t nlive = all.size();
      const packitem& it =
          size_t(item) < nlive ? all[size_t(item)] : parentlist->deldirs[size_t(item) - nlive];
      name = it.name;
    } else if (dir >= 0) {
      char16_t buf[kTreeNameMax + 1] = {};
      const int n = GetDirName(dir, buf, kTreeNameMax);
      name.assign(buf, size_t(std::max(n, 0)));
    }
    if (name.empty()) {
      const std::string n = "$DIR#" + std::to_string(dircount());
      name.assign(n.begin(), n.end());
    }
    c.path += u"/" + name;
    // The path is cut after every addition, so pathkept never exceeds the limit and the resize at
    // the end only ever shortens the path.
    if (c.path.size() > kPathMax) c.path.resize(kPathMax);
  }
  bool created = false;
  packlist own;
  const int32_t r = fat_load_subdir(c, loadentries, parentlist, item, parent, followfat, nofatchain,
                                    size, cluster, dir, created, own);
  // fat_load_subdir inserts new directories without a parent; they are attached here. One that has
  // no parent to go to is marked as found.
  if (dir < 0 && r >= 0) {
    treelock lock(this);
    if (parent >= 0) {
      dparams[size_t(r)].status &= ~kDirInvalid;
      if (dirs[size_t(r)].parent == -1) _InsSubDir(parent, r);
    } else if (created) {
      dparams[size_t(r)].status |= kDirFound;
    }
  }
  if (!c.brk && r >= 0 && created) {
    // The subdirectories: live ones first.
    std::vector<packitem*> subs;
    // The pointers lead into own's vectors, so nothing may be added to or removed from these while
    // the loop runs. Changes to key and listed made through them are seen by the child call and by
    // the file list below.
    for (auto& it : own.livedirs) subs.push_back(&it);
    for (auto& it : own.deldirs) subs.push_back(&it);
    const size_t nlive = own.livedirs.size();
    uint32_t prev = 0;
    bool firstdeleted = true;
    const bool fat32 = volume->params.fattype == kFat32;
    uint32_t content = 0;
    for (size_t k = 0; k < subs.size(); k++) {
      packitem& it = *subs[k];
      bool duplicate = false;
      if (it.deleted) {
        // Sorting places deleted items of one cluster next to each other, the latest first, so
        // only the first becomes a node. On FAT32 an item that has lost its high word also counts
        // as a repeat: key 5 after 0x30005 matches the low word of prev.
        if (!firstdeleted)
          duplicate = it.key == prev || (fat32 && it.key < 0x10000 && it.key == (prev & 0xFFFF));
        firstdeleted = false;
        // prev takes the key as sorted, before isdirfrag_foundnew may replace it with a restored
        // cluster.
        prev = it.key;
      }
      // In a reconstruction, items that are deleted or lie in a directory not followed through
      // the FAT are followed only where a found fragment confirms them.
      if (!duplicate && !rs.folderslist.items.empty() && (it.deleted || !followfat))
        duplicate = !isdirfrag_foundnew(r, it.deleted, it.key);
      if (duplicate) {
        if (!fatinvdirtotree) it.listed = true;
        continue;
      }
      // One removed or unfollowed directory on the way down stops FAT following for the whole
      // branch below it.
      const bool childfollow = !it.deleted && followfat;
      const int32_t child = _fat_loadlink_subdir(
          c, c.recursive, &own, int32_t(k), r, childfollow, (it.sizeword & kSizeNoFat) != 0,
          int64_t(it.sizeword & kSizeCap) * kDirEntrySize, it.key, -1);
      if (child < 0) {
        if (!fatinvdirtotree) it.listed = true;
      } else {
        treelock lock(this);
        if (validdir(child)) content |= dparams[size_t(child)].status & kDirContent;
      }
      // After a break the loop still goes on, so the remaining subdirectories are inserted as
      // nodes not yet loaded. Clearing both switches keeps them from being read or having their
      // clusters restored.
      if (c.brk) {
        c.recursive = false;
        c.restore = false;
      }
    }
    (void)nlive;
    (void)content;
    if (loadentries) {
      // The pack list becomes the file list.
      bool hasfiles = false;
      {
        treelock lock(this);
        hasfiles = filesof(r) != nullptr;
      }
      // The list is filled only when the directory has none, so a second pass does not enter the
      // same files twice.
      if (!hasfiles) {
        const bool found = [&] {
          treelock lock(this);
          return (dparams[size_t(r)].status & kDirFound) != 0;
        }();
        const uint32_t fbit = found ? kItemBitFound : 0;
        auto add = [&](const packitem& it, uint32_t flags) {
          const dirtimepair t = timesof(it.dates);
          InsDirFile(r, flags | fbit, &t,
                     it.kept ? tname(it.name.c_str(), int32_t(it.name.size())) : tname(), 0,
                     int32_t(it.index), !it.kept);
        };
        for (const auto& it : own.livefiles) add(it, 0);
        for (const auto& it : own.delfiles) add(it, kItemBitRemoved);
        for (const auto& it : own.livedirs)
          if (it.listed) add(it, kListLink);
        for (const auto& it : own.deldirs)
          if (it.listed) add(it, kListLink | kItemBitRemoved);
      }
      // After a break the directory is not marked as loaded here, because its entries may be
      // incomplete.
      if (!c.brk) SetDirLoaded(r);
    }
    // Content flags.
    uint32_t flags = 0;
    {
      treelock lock(this);
      if (cluster != 0 && parent < 0) flags |= kDirFound;
      bool found = (dparams[size_t(r)].status & kDirFound) || (flags & kDirFound);
      if (!own.livefiles.empty()) flags |= found ? kDirHasFound : kDirHasNormal;
      if (!own.delfiles.empty()) flags |= found ? kDirHasFoundRemoved : kDirHasRemoved;
    }
    // In link mode the flags are set on this directory alone; otherwise setinheritflags handles
    // them.
    if (flags && c.linkmode) {
      treelock lock(this);
      dparams[size_t(r)].status |= flags;
    } else if (flags) {
      setinheritflags(r, flags);
    }
  }
  c.path.resize(pathkept);
  return r;
}

// Settles the directory's cluster, rejects invalid or already placed ones, finds the first entry,
// and only then inserts the node and collects its entries into own. An unreadable directory can
// thus be dropped before it reaches the tree. With created true the caller continues with own;
// every exit after the first-entry search must end that search and free the runs.
int32_t tfatvolumemanager::fat_load_subdir(linkctx& c, bool loadentries, packlist* parentlist,
                                           int32_t item, int32_t parent, bool followfat,
                                           bool nofatchain, int64_t size, int64_t cluster,
                                           int32_t dir, bool& created, packlist& own) {
  created = false;
  _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  const bool fixedroot = v.fixedroot();
  const packitem* it = nullptr;
  if (parentlist && item >= 0) {
    const size_t nlive = parentlist->livedirs.size();
    it = size_t(item) < nlive ? &parentlist->livedirs[size_t(item)]
                              : &parentlist->deldirs[size_t(item) - nlive];
  }
  int64_t parentcluster = -1;  // the parent's first cluster (the root as 0)
  {
    treelock lock(this);
    // For a directory already in the tree its stored key wins over the cluster passed in.
    if (dir >= 0 && validdir(dir)) cluster = dir == kDirFsRoot ? 0 : dirs[size_t(dir)].fsid;
    if (validdir(parent) && parent >= kDirFsRoot)
      parentcluster = parent == kDirFsRoot ? 0 : dirs[size_t(parent)].fsid;
  }
  const int32_t keyparent = exfat || parentcluster < 0 ? 0 : int32_t(parentcluster);
  const bool deleteditem = it && it->deleted;
  bool restoreit =
      c.restore && parentcluster >= 0 && (deleteditem || [&] {
        treelock lock(this);
        return dir >= 0 && validdir(dir) && (dparams[size_t(dir)].status & kDirRemoved);
      }());
  // Only on FAT32 can a deleted entry lose the high word of its cluster. A value of 0x10000 or
  // more still has it, so nothing needs restoring.
  if (!(v.params.fattype == kFat32 && cluster < 0x10000)) restoreit = false;
  if (c.progress) {
    FmtArgs a;
    a.s(c.path.c_str());
    // Loaded directories and placed fragments share one percentage: 30 loaded and 20 placed out of
    // 200 give 25. When the total is unknown or exceeded, -1 is passed instead.
    const int32_t done = c.processed + c.placed;
    PopStatusStr(c.progress, u"%s", &a,
                 c.total > 0 && done <= c.total ? int32_t(int64_t(done) * 100 / c.total) : -1);
  }
  if (c.progress && popstatus_getbreak(c.progress)) c.brk = own.brk = true;
  bool invalid = cluster > v.highest;
  if (restoreit && !invalid && !c.brk) {
    int64_t restored = -1;
    const int64_t pc = parentcluster == 0 && !fixedroot ? v.rootcluster : parentcluster;
    // Once fragments are collected, they alone decide the restored cluster. Without them the
    // volume is consulted, but only while the fragment scan position is still 0.
    if (!rs.folderslist.items.empty()) {
      int32_t index = -1;
      restored = fat32_restoreclusterex(rs.folderslist, uint32_t(cluster), uint32_t(pc), index,
                                        v.rootcluster);
      if (index < 0) restored = -1;
    } else if (rs.fragscanpos == 0) {
      restored = fat_restorecluster(v, {}, pc, false, cluster & 0xFFFF, 0);
    }
    if (restored >= 0 && restored != cluster) {
      cluster = restored;
      // The cluster is part of the tree key, so a directory already in the tree must be rekeyed
      // before reading goes on. If that fails, it is marked as loaded and given up.
      if (dir >= 0 && !__SetDirId(dir, int32_t(cluster), keyparent)) {
        SetDirLoaded(dir);
        return -1;
      }
    }
  }
  // Already in the tree? In link mode every directory inserted is loaded later by the
  // forward pass, so it is looked up as one to be loaded.
  int32_t existing = -1;
  // A live item that is only being inserted, outside link mode, skips this lookup. On FAT a hit
  // ends the call; on exFAT the existing node may still be taken over further down.
  if (dir < 0 && (deleteditem || (parent < 0 && cluster != 0) || loadentries || c.linkmode)) {
    existing = GetFSDirIndex(int32_t(std::min<int64_t>(cluster, INT32_MAX)), keyparent);
    if (existing >= 0 && !exfat) return -1;
  }
  // Invalid directories.
  int64_t realcluster = cluster == 0 && !fixedroot ? v.rootcluster : cluster;
  if ((cluster != 0 || parent >= 0) && dir != kDirFsRoot && (cluster < 2 || cluster > v.highest))
    invalid = true;
  if (cluster == 1 || (!fixedroot && realcluster < 2)) invalid = true;
  // A directory that starts at its parent's cluster would contain itself, and a recursive load
  // would keep descending into it.
  if (parentcluster >= 0 && cluster == parentcluster && cluster != 0) invalid = true;
  // An item that points at the root cluster is dropped even when invalid directories are shown, as
  // the root already has its own node.
  if (it && !fixedroot && cluster == v.rootcluster) return -1;
  if (it && cluster == 0) invalid = true;
  if (invalid && !fatinvdirtotree) return -1;
  // Run list and first entry.
  runs r{};
  fat_findrec f;
  bool havefirst = false;
  logerror err = kLeOk;
  if (!invalid && !c.brk && loadentries && (dir >= 0 || existing < 0 || exfat)) {
    bool ok;
    const bool removed = deleteditem || [&] {
      treelock lock(this);
      return dir >= 0 && validdir(dir) && (dparams[size_t(dir)].status & kDirRemoved) != 0;
    }();
    // There are three sources for the run list. A found directory that is not removed uses its
    // live FAT chain; if that fails, or the directory is removed, a contiguous guess of at least
    // c.extent bytes is made. With a known size, the no-chain flag, cluster 0 or a followed FAT,
    // fat_process_runsEx builds it.
    if (!followfat && size == 0 && !nofatchain && cluster != 0 && !removed &&
        v.fat_livechain(realcluster, r)) {
      ok = true;  // a live found directory: the FAT still chains it
    } else if (!followfat && size == 0 && !nofatchain && cluster != 0) {
      ok = deleteddirruns(realcluster, c.extent, r);
    } else {
      ok = v.fat_process_runsEx(realcluster, nofatchain, c.owner, 0, r, followfat, size);
    }
    if (!ok) {
      invalid = true;
    } else {
      // This is the parent cluster given to the first-entry search: -1 when unknown, and the real
      // root cluster instead of 0 on volumes whose root is an ordinary chain.
      const int64_t pc = parentcluster < 0                  ? -1
                         : parentcluster == 0 && !fixedroot ? v.rootcluster
                                                            : parentcluster;
      havefirst = _fat_dir_find_first_entry(&v, cluster == 0 ? -1 : pc, r, 0, err, 0x7FFFFFFF,
                                            !followfat, true, 0, f);
      // Finding no first entry does not by itself make a directory invalid: one with a parent may
      // simply be empty. It is invalid when there was no data, or when it has no parent to vouch
      // for it.
      if (!havefirst && (err == kLeNoData || (parent < 0 && cluster != 0))) invalid = true;
      if (err == kLeAborted) c.brk = own.brk = true;
    }
    if (invalid && !fatinvdirtotree) {
      if (havefirst) fat_dir_complete_search_entries(f);
      runs_clear(r);
      return -1;
    }
  }
  // Insert the directory.
  int32_t d = dir >= 0 ? dir : existing;
  if (d < 0) {
    // Only a recursive run that has not been stopped reads the new node's entries at once;
    // otherwise it waits as not loaded.
    uint32_t status = (c.recursive && !c.brk) ? 0 : kDirNotLoaded;
    if (deleteditem) status |= kDirRemoved;
    if (c.found) status |= kDirFound;
    const dirtimepair t = it ? timesof(it->dates) : dirtimepair{};
    const tname name = it ? tname(it->name.c_str(), int32_t(it->name.size())) : tname();
    const uint32_t entryindex = it ? it->index : uint32_t(-1);
    uint32_t ref = kNoEntry;
    // A live item passes on its size word: an exFAT directory of 4096 bytes without a chain gets
    // 0x1000080. A deleted one keeps no size and gets just the removed bit, 0x10000000.
    if (it)
      ref = deleteditem ? 0 : it->sizeword;
    else if (cluster == 0)
      ref = 0;
    if (deleteditem)
      ref |= kItemBitRemoved;
    else if ((!it || parent < 0) && cluster != 0)
      ref |= kItemBitFound;
    bool made = false;
    d = _InsDirEx(-1, made, kInsNew, &t, name, status, entryindex, ref, keyparent,
                  int32_t(std::min<int64_t>(cluster, INT32_MAX)));
    if (d < 0) {
      if (havefirst) fat_dir_complete_search_entries(f);
      runs_clear(r);
      return -1;
    }
    created = true;
    if (!(status & kDirNotLoaded)) c.processed++;
  } else if (dir < 0) {
    // Found in the tree already (exFAT): not read again when loaded.
    treelock lock(this);
    if (!(dparams[size_t(d)].status & kDirNotLoaded)) loadentries = false;
    // This must come before the tests below: takelivedir detaches the node from its removed parent
    // and resets ref to kNoEntry, which is what the next test looks for. It takes the tree lock
    // again while it is held here, so the lock has to allow nesting.
    if (exfat && c.linkmode && it && !deleteditem && parent >= 0) takelivedir(d, parent, it->name);
    if (it && dirs[size_t(d)].parent < 0 && dparams[size_t(d)].ref == kNoEntry) {
      // A parentless directory named by an item takes the item's values.
      tdirparams& p = dparams[size_t(d)];
      p.ref = deleteditem ? 0 : it->sizeword;
      p.ref2 = it->index;
      if (deleteditem) SetDirStatus(d, p.status | kDirRemoved);
      SetDirName(d, tname(it->name.c_str(), int32_t(it->name.size())));
    }
    // A directory that still has a parent belongs elsewhere in the tree, so this item does not get
    // it.
    if (dirs[size_t(d)].parent >= 0) {
      if (havefirst) fat_dir_complete_search_entries(f);
      runs_clear(r);
      return -1;
    }
    created = true;
  } else {
    created = true;
  }
  // Reached only when invalid directories are to be shown or the root failed the checks: the node
  // stays, empty and marked as loaded, so it is not read again.
  if (invalid) {
    {
      treelock lock(this);
      dparams[size_t(d)].status |= kDirInvalid;
    }
    SetDirLoaded(d);
    if (havefirst) fat_dir_complete_search_entries(f);
    runs_clear(r);
    return d;
  }
  // Read the entries.
  if (loadentries && !c.brk && havefirst) {
    const bool isroot = d == kDirFsRoot || cluster == 0;
    int64_t highestentry = 0;
    int64_t steps = 0;
    // Caps the number of entries visited, so a damaged or looping directory cannot keep the loop
    // running.
    const int64_t budget = (exfat ? kExFatDirWalkMax : kFatDirWalkMax) / kDirEntrySize + 4;
    for (bool ok = true; ok && steps < budget; ok = fat_dir_find_next_entry(f, err), steps++) {
      if (err == kLeAborted) {
        c.brk = own.brk = true;
        break;
      }
      if (!f.present) continue;
      // Counted before the grade test, so rejected entries also extend the part of the directory
      // regarded as in use.
      highestentry = std::max(highestentry, f.entrypos);
      // The setting is a tolerance: with a value of 2, an entry graded -2 is kept and one graded
      // -3 is dropped.
      if (f.grade < -fatdirentryaccept) {
        if (c.progress && popstatus_getbreak(c.progress)) {
          c.brk = own.brk = true;
          break;
        }
        continue;
      }
      const fat_entryrec& e = f.entry;
      if (!exfat && (e.attr() & kAttrVolumeLabel) && !(e.attr() & kAttrDirectory)) continue;
      const uint32_t index = uint32_t(std::min<int64_t>(f.entrypos / kDirEntrySize, UINT32_MAX));
      if (f.sysentry) {
        // exFAT's allocation bitmap and up-case table: files of the metadata folder.
        if (isroot) {
          const uint32_t flags = (f.deleted ? kItemBitRemoved : 0) | (c.found ? kItemBitFound : 0);
          InsDirFile(kDirMetadata, flags, nullptr, tname(f.lfn, f.lfnlen), 0, int32_t(index));
        }
        continue;
      }
      packitem p;
      p.deleted = f.deleted || e.removed();
      p.dir = e.isdir();
      p.index = index;
      // A DOS stamp holds the time in its first two bytes and the date in the next two, hence the
      // + 2.
      p.dates = uint32_t(bytes::le16(e.bytes(), kDeCreate + 2)) |
                uint32_t(bytes::le16(e.bytes(), kDeWrite + 2)) << 16;
      p.key2 = p.deleted ? latest(e) : 0;
      if (p.dir) {
        p.key = e.cluster();
        if (exfat) {
          // Rounds up to whole 32-byte units, so 100 bytes become 4. Sizes beyond 0xFFFFFF units
          // are capped to keep them out of the no-chain bit.
          const uint64_t units = (e.datalength() + 31) / 32;
          p.sizeword =
              uint32_t(std::min<uint64_t>(units, kSizeCap)) | (e.nofatchain() ? kSizeNoFat : 0);
        }
      } else {
        p.key = namesum(e);
      }
      // Subdirectories always get their name, since the tree node and the path are built from it.
      if (p.dir || own.lastname < kNameKeepLimit) {
        char16_t name[kMaxLongName + 1] = {};
        const int32_t n =
            fat_GetFileNameW(e.shortentry(), f.lfn, f.lfnlen, false, kMaxLongName, name);
        p.name.assign(name, size_t(std::clamp(n, 0, int32_t(kMaxLongName))));
        p.kept = true;
        if (!p.dir) own.lastname = p.name.size() + 1;
      }
      (p.dir ? (p.deleted ? own.deldirs : own.livedirs)
             : (p.deleted ? own.delfiles : own.livefiles))
          .push_back(std::move(p));
      if (c.progress) {
        FmtArgs a;
        a.s(c.path.c_str()).l(index);
        PopStatusStr(c.progress, u"%s (%l)", &a, -1);
      }
    }
    // Live files are left unsorted and keep the directory's order. The deleted ones are grouped by
    // name sum, the latest first.
    sortregion(own.livedirs, true);
    sortregion(own.deldirs, true);
    sortregion(own.delfiles, false);
    // highestentry is the start of the last entry, so one entry size is added to get the length in
    // use: 4064 becomes 4096 bytes.
    if (!rs.folderslist.items.empty() && d >= 0)
      fat_link_insfoldfrags(c, d, r, uint64_t(highestentry) + kDirEntrySize);
  }
  if (havefirst) fat_dir_complete_search_entries(f);
  runs_clear(r);
  return d;
}

void tfatvolumemanager::takelivedir(int32_t d, int32_t parent, const std::u16string& name) {
  // Whether a directory or one of its ancestors is removed.
  auto removedbranch = [&](int32_t from) {
    // The step limit ends the walk even if the parent links form a loop.
    for (int32_t x = from, n = walkbound(); validdir(x) && n > 0; n--, x = dirs[size_t(x)].parent)
      if (dparams[size_t(x)].status & kDirRemoved) return true;
    return false;
  };
  treelock lock(this);
  if (!validdir(d)) return;
  const uint32_t st = dparams[size_t(d)].status;
  const bool own = st & kDirRemoved;
  const int32_t old = dirs[size_t(d)].parent;
  // A live item names a directory that hangs below a removed one: the directory moves to the
  // live place (unless that lies below a removed one too while it is removed only through its
  // ancestors), and the old parent lists it as an entry.
  if (!(own || removedbranch(old)) || !(own || !removedbranch(parent))) return;
  if (validdir(old)) {
    // The old name has to be read before SetDirName below replaces it, because the old parent's
    // list entry carries it.
    char16_t oldname[kTreeNameMax + 1] = {};
    const int n = GetDirName(d, oldname, kTreeNameMax);
    DelSubDir(old, d);
    const uint32_t flags = kListLink | (own ? kItemBitRemoved : 0) |
                           ((st & kDirFound) ? kItemBitFound : 0);
    InsDirFile(old, flags, &dparams[size_t(d)].time, tname(oldname, std::max(n, 0)), 0,
               int32_t(dparams[size_t(d)].ref2));
  }
  SetDirName(d, tname(name.c_str(), int32_t(name.size())));
  // Clearing the reference lets fat_load_subdir fill in the size and entry index of the live item.
  dparams[size_t(d)].ref = kNoEntry;
  SetDirStatus(d, st & ~kDirRemoved);
}

// Looks for a fragment that starts at the item's cluster and, except on exFAT, names dir as its
// parent. A deleted FAT32 item with only a low word goes through the restoring search, which may
// rewrite cluster.
bool tfatvolumemanager::isdirfrag_foundnew(int32_t dir, bool deleted, uint32_t& cluster) {
  const fat_folderslist& list = rs.folderslist;
  const _tfat_volume& v = *volume;
  const bool exfat = v.isexfat();
  int64_t parent = -1;  // the directory's cluster (the root as 0); -1 none
  {
    treelock lock(this);
    if (!exfat && validdir(dir) && dir >= kDirFsRoot) parent = dir == kDirFsRoot ? 0 : dirs[size_t(dir)].fsid;
  }
  // A child of the root names it as 0 or, on FAT32, by the root cluster.
  auto parentmatches = [&](uint32_t p) {
    if (exfat) return true;
    if (parent < 0) return false;
    if (int64_t(p) == parent) return true;
    return parent == 0 && !v.fixedroot() && p == v.rootcluster;
  };
  int32_t index = -1;
  if (deleted && !exfat && v.params.fattype == kFat32 && cluster < 0x10000 && parent >= 0) {
    const uint32_t pc = parent == 0 ? 0 : uint32_t(parent);
    int64_t restored = fat32_restoreclusterex(list, cluster, pc, index, v.rootcluster);
    // Fragments may name the root as 0 or by its real cluster, so a failed search under 0 is
    // repeated with the other form.
    if (index < 0 && pc == 0)
      restored = fat32_restoreclusterex(list, cluster, v.rootcluster, index, v.rootcluster);
    if (index >= 0) cluster = uint32_t(restored);
  } else {
    const int32_t at = fatdirfragsearch(list, cluster & list.mask, 0);
    if (at < list.count() && (list.items[size_t(at)].cluster & list.mask) == (cluster & list.mask) &&
        parentmatches(list.items[size_t(at)].parent))
      index = at;
  }
  if (index < 0) return false;
  // A live item may match a fragment that is already placed; a deleted one must not claim it a
  // second time.
  return !deleted || !(list.items[size_t(index)].cluster & kFragPlaced);
}

void tfatvolumemanager::fat_link_insfoldfrags(linkctx& c, int32_t dir, const runs& r,
                                              uint64_t bytes) {
  fat_folderslist& list = rs.folderslist;
  const bool exfat = volume->isexfat();
  const uint32_t cs = std::max<uint32_t>(volume->clustersize, 1);
  // Rounds the used bytes up to whole clusters: 5000 bytes with 4096-byte clusters make 2. Runs
  // beyond that count are not looked at.
  int64_t left = int64_t(std::min<uint64_t>((bytes + cs - 1) / cs, uint64_t(INT64_MAX)));
  bool first = true;
  for (int32_t i = 0; left > 0; i++) {
    logerror kind = kLeOk;
    int64_t length = 0, gap = 0, cluster = -1;
    if (!runs_getrun(r, i, kind, length, gap, cluster)) break;
    left -= gap;
    // Gaps and stretches without a cluster still use up the directory's length, though no fragment
    // can lie in them.
    if (length <= 0 || cluster < 0) {
      left -= std::max<int64_t>(length, 0);
      continue;
    }
    // Cuts the run to the part in use. With 3 clusters left, a run of 5 from cluster 100 gives 100
    // to 102; after the first is skipped below, 101 and 102 are searched.
    int64_t a = cluster, n = std::min(length, std::max<int64_t>(left, 0));
    left -= length;
    if (first) {  // the directory's own first cluster is its fragment, placed by linking
      a++;
      n--;
      first = false;
    }
    if (n <= 0) continue;
    if (exfat && a <= INT32_MAX) {
      // exFAT: a parentless directory made of one of these clusters is a piece of this one.
      const int32_t last = int32_t(std::min<int64_t>(a + n - 1, INT32_MAX));
      treelock lock(this);
      for (int32_t d : GetFSDirsInRange(int32_t(a), last))
        if (d != dir && d > kDirFsRoot && validdir(d) && dirs[size_t(d)].parent < 0)
          dparams[size_t(d)].status |= kDirInvalid;
    }
    if (a > int64_t(list.mask)) continue;
    const int64_t end = std::min<int64_t>(a + n, int64_t(list.mask) + 1);
    // Starts at the first fragment in the range and walks upward, which relies on the list being
    // sorted by masked cluster.
    for (int32_t k = fatdirfragsearch(list, uint32_t(a), 0);
         k < list.count() && int64_t(list.items[size_t(k)].cluster & list.mask) < end; k++) {
      fat_folderitem& f = list.items[size_t(k)];
      // A fragment placed earlier is skipped so that c.placed, which feeds the percentage, counts
      // it once.
      if (f.cluster & kFragPlaced) continue;
      f.cluster |= kFragPlaced;
      c.placed++;
    }
  }
}

}  // namespace vorn
