// The file panel model: keys, cache slots, and building and sorting the list on a worker.
#include "volumes/tfilepanelmodel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "devices/devlock.h"
#include "foundation/driverex.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Builds, sorts and serves the rows of a file panel as compact keys, each an item id followed by a
// cache slot hint. updatelist empties the viewer and runs updatelistsync on a worker while holding
// the manager's active-operation lock; resortlist does the same with resortlistsync. The worker
// gathers keys in appendkeys, orders them in sortkeys and appends them in emitkeys, and the data
// of a completed sort stays in sortcache. Rows count the special rows first, so a list index is
// the row minus specialcount. listlock guards the list against a running search, and `updating`
// marks the worker's run.
constexpr uint16_t kStrListProgress = 1880;  // "%l%%  %l"
constexpr int32_t kListDelay = 500;
constexpr int32_t kProgressItems = 4096;
// Counts the comparisons that need the full views, not all those of the sort.
constexpr uint32_t kBreakCompares = 1u << 16;
// Set in a key word for a directory, whose number fills the other bits; without it the word is a
// file's entry in curdir. So 0x80000005 is directory 5, and plain 5 is the file at entry 5.
constexpr uint32_t kDirBit = 0x80000000u;

// Raised inside the sort when the user breaks it; the list then stays in its natural order.
struct sortbreak {};

// Keys lie in byte arrays, so the word is copied out and not read through a cast pointer.
uint32_t word0(const uint8_t* key) {
  uint32_t w;
  std::memcpy(&w, key, 4);
  return w;
}

// The slot follows the id: at byte 8 after a directory and entry pair, at byte 4 after a single
// word.
int32_t slotoffset(int32_t keysize) { return keysize == kKeyFId ? 8 : 4; }

}  // namespace

// Working data of one build. While sorting stays on, element i of the keys, the views and both
// offset lists belongs to the same item; names and tails are pools shared by all items.
struct tfilepanelmodel::buildstate {
  PPopStatusRec progress = nullptr;
  bool sorting = false;
  int64_t done = 0, total = 0;
  std::vector<uint8_t> keys;  // keysize each, in natural order
  std::vector<sortview> views;
  // Offsets and not pointers, because a growing pool can move; sortkeys turns them into pointers.
  std::vector<uint32_t> nameoffsets, tailoffsets;
  std::u16string names;
  std::vector<uint8_t> tails;
  std::vector<uint8_t> record;
  std::vector<int32_t> order;  // the sorted order of the keys
};

// Parameters and result of one worker run: null keys ask for a new listing, otherwise the n given
// keys are sorted again.
struct panelworker {
  tfilepanelmodel* model;
  const std::vector<uint8_t>* keys;
  int32_t n;
  PPopStatusRec progress = nullptr;
  bool ok = false;
};

// ---- Construction ----

tfilepanelmodel::tfilepanelmodel(TVolServManager* m, int32_t id)
    : manager(m), panelid(id), recsize(m ? m->frecsize : sizeof(frec)) {
  tree = id == kPanelTree;
  search = id == kPanelSearch;
  items.itemsize = search ? kKeyFId : kKeyDir;
  cachekeys.itemsize = search ? kKeyDir : kKeyDir;
  uprec.assign(recsize, 0);
  focusbuf.assign(recsize, 0);
  InitCriticalSection(listlock);
  if (!tree && !search && manager) dirparams = manager->NewDirParams();
  setpathroot(manager && manager->preferfsroot);
}

// The search is ended before the lists are freed because it adds to them, and listlock goes last.
tfilepanelmodel::~tfilepanelmodel() {
  // A search listing into this panel ends with it.
  if (manager && manager->search.panel == this) {
    manager->search.SearchComplete(nullptr, false);
    manager->search.panel = nullptr;
  }
  sortcache.reset();
  if (prepared) preparecurdir(false);
  items.FreeAll();
  cachekeys.FreeAll();
  DoneCriticalSection(listlock);
}

// The window hooks do nothing here, so the model can run without a window; tfilepanel overrides
// them to drive its viewer.
void tfilepanelmodel::viewercommand(int32_t, intptr_t) {}
void tfilepanelmodel::RedrawTitle() {}
void tfilepanelmodel::viewerfocus(int32_t) {}
void tfilepanelmodel::viewersortmarker(int32_t, bool) {}
void tfilepanelmodel::viewerlockredraw(bool) {}
bool tfilepanelmodel::shiftheld() { return false; }

// ---- Keys ----

bool tfilepanelmodel::hasuplevelitem() const { return search || (curdir != 0 && curdir != -1); }

// The short key of a file does not hold its directory, so it can be read only while curdir is the
// directory it was built for.
FId tfilepanelmodel::keyfid(const uint8_t* key) const {
  if (keysize() == kKeyFId) {
    FId id;
    std::memcpy(&id.dir, key, 4);
    std::memcpy(&id.entry, key + 4, 4);
    return id;
  }
  const uint32_t w = word0(key);
  return w & kDirBit ? FId{int32_t(w & ~kDirBit), kFIdDir} : FId{curdir, int32_t(w)};
}

// A list below the top gets one up-level row carrying the listed directory itself, or for a search
// the updir already set. The top lists, with curdir 0 or -1, get two fixed directories. Clearing
// the keys also sets their slot hints to 0, meaning no hint.
void tfilepanelmodel::setspecialkeys() {
  std::memset(specialkeys, 0, sizeof specialkeys);
  auto put = [&](int32_t i, FId id) {
    if (keysize() == kKeyFId) {
      std::memcpy(specialkeys[i], &id.dir, 4);
      std::memcpy(specialkeys[i] + 4, &id.entry, 4);
    } else {
      const uint32_t w = uint32_t(id.dir) | kDirBit;
      std::memcpy(specialkeys[i], &w, 4);
    }
  };
  if (hasuplevelitem()) {
    specialcount = 1;
    updir = search ? updir : curdir;
    put(0, FId{updir, kFIdDir});
  } else {
    specialcount = 2;
    updir = kDirOtherResults;
    put(0, FId{kDirOtherResults, kFIdDir});
    put(1, FId{kDirRoot, kFIdDir});
  }
}

// key is also written to: the slot the cache reports replaces the old hint, so the next call can
// find the record directly. A failed record's placeholder counts as success here, because the
// cache is not asked for complete records only.
bool tfilepanelmodel::GetItem(uint8_t* key, FId* id, uint32_t size, void* buffer) {
  if (!manager || !key) return false;
  const FId f = keyfid(key);
  if (id) *id = f;
  int32_t slot;
  uint8_t* slotp = key + slotoffset(keysize());
  std::memcpy(&slot, slotp, 4);
  if (keysize() == kKeyFId && slot == 0) {
    // A search's worker looks cache keys up as it adds results.
    CriticalSectionLock lock(listlock);
    slot = FIdCacheKey(f);
  }
  // The list worker holds the manager's active-operation lock: its loads are forced.
  const bool force = updating != 0;
  const uint32_t n = manager->cache->GetItemCache(f, slot, false, force, size, buffer,
                                                  getcurdirparams());
  std::memcpy(slotp, &slot, 4);
  return n > 0;
}

// Null until preparecurdir has succeeded; the parameters are brought up to date on each call.
dirparamsblock* tfilepanelmodel::getcurdirparams() {
  if (!prepared || !dirparams) return nullptr;
  manager->updatedirparams(dirparams.get());
  return dirparams.get();
}

// `prepared` pairs a successful prepare with one release, so releasing an unprepared directory
// does nothing. Tree and search panels are left out, and the constructor makes no dirparams for
// them.
void tfilepanelmodel::preparecurdir(bool load) {
  if (tree || search || !manager) return;
  if (load) {
    prepared = manager->preparedir(curdir, dirparams.get(), true) ? 1 : 0;
  } else if (prepared) {
    manager->preparedir(curdir, dirparams.get(), false);
    prepared = 0;
  }
}

// The results are copied out under the tree lock, so the caller can use them after it is released.
// An invalid directory gives false and cleared values.
bool tfilepanelmodel::GetTreeDirParams(int32_t dir, tdirrec& rec, uint32_t& flags) {
  treelock lock(manager);
  rec = tdirrec{};
  flags = 0;
  if (!manager->validdir(dir)) return false;
  rec = manager->dirs[size_t(dir)];
  flags = manager->dparams[size_t(dir)].status;
  return true;
}

bool tfilepanelmodel::GetTreeFileParams(int32_t dir, int32_t entry, uint32_t& first,
                                        int32_t& second) {
  treelock lock(manager);
  first = 0;
  second = 0;
  if (!manager->validdir(dir)) return false;
  const tfilelist* f = manager->lists[size_t(dir)].files.get();
  // No file list, or an entry outside it, gives false with both values at 0.
  if (!f || entry < 0 || entry >= int32_t(f->items.size())) return false;
  first = f->items[size_t(entry)].flags;
  second = f->items[size_t(entry)].value;
  return true;
}

void tfilepanelmodel::List_FreeAll() {
  CriticalSectionLock lock(listlock);
  items.FreeAll();
  // The key size is changed while the list is empty. Search results and the list at curdir -1 need
  // full ids; elsewhere one word relative to curdir is enough.
  items.itemsize = search || curdir == -1 ? kKeyFId : kKeyDir;
}

int32_t tfilepanelmodel::List_Count() {
  // The lock is taken just for a running search, which appends while the window reads.
  if (!searching) return items.count;
  CriticalSectionLock lock(listlock);
  return items.count;
}

bool tfilepanelmodel::List_GetItemId(int32_t index, uint8_t*& key, FId& id) {
  CriticalSectionLock lock(listlock);
  key = items.GetItemKey(index);
  if (!key) return false;
  id = keyfid(key);
  return true;
}

// A linear search by id. The result leaves out the special rows, so callers add specialcount; -1
// means the item is not listed.
int32_t tfilepanelmodel::List_FIdIndex(FId id) {
  for (int32_t i = 0; i < items.count; i++) {
    uint8_t* key = items.GetItemKey(i);
    if (key && keyfid(key) == id) return i;
  }
  return -1;
}

// Refused while the worker is filling the list. With two special rows, row 1 is special and row 5
// is list item 3.
bool tfilepanelmodel::GetListItemFId(int32_t index, FId& id, bool& special) {
  special = false;
  if (updating || tree || index < 0) return false;
  if (index < specialcount) {
    special = true;
    id = keyfid(specialkeys[index]);
    return true;
  }
  uint8_t* key;
  return List_GetItemId(index - specialcount, key, id);
}

// ---- Cache keys ----

void tfilepanelmodel::GetCacheKeys() {
  // Collects the id and slot of the records still cached, so that newly built keys can start with
  // a usable hint. The pairs are gathered first and filtered afterwards, because ForCacheItems
  // holds the cache lock during its callback and the filter needs the tree lock.
  cachekeys.FreeAll();
  cachekeys.itemsize = keysize() == kKeyFId ? kKeyFId : kKeyDir;
  cachehits = cachemisses = 0;
  if (!manager) return;
  struct collect {
    std::vector<std::pair<FId, int32_t>> found;
  } c;
  manager->cache->ForCacheItems(
      [](const frec& r, int32_t slot, void* data) {
        static_cast<collect*>(data)->found.push_back({r.id, slot});
        return false;
      },
      &c);
  std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> keys;
  for (auto& [id, slot] : c.found) {
    if (keysize() == kKeyFId) {
      keys.push_back({{id.dir, id.entry}, slot});
      continue;
    }
    uint32_t w;
    if (!id.isdir() && id.dir == curdir) {
      w = uint32_t(id.entry);
    } else if (id.isdir()) {
      treelock lock(manager);
      // Besides the children of curdir, curdir itself is kept for the up-level row.
      if (id.dir != curdir && (!manager->validdir(id.dir) || manager->dirs[size_t(id.dir)].parent != curdir))
        continue;
      w = uint32_t(id.dir) | kDirBit;
    } else {
      continue;
    }
    keys.push_back({{int32_t(w), 0}, slot});
  }
  // cachedslot looks keys up by position, so they go in sorted. Words compare as signed numbers: a
  // directory's top bit makes it negative, which puts directories before files.
  std::sort(keys.begin(), keys.end());
  for (auto& [k, slot] : keys) {
    uint8_t buf[kKeyFId];
    std::memcpy(buf, &k.first, 4);
    if (cachekeys.itemsize == kKeyFId) {
      std::memcpy(buf + 4, &k.second, 4);
      std::memcpy(buf + 8, &slot, 4);
    } else {
      std::memcpy(buf + 4, &slot, 4);
    }
    cachekeys.AppendItem(buf, nullptr, 0);
  }
}

// Returns 0 when the key is not known. After as many hits as there are keys the table is freed,
// and the count tests in the two callers then end further lookups at once. The slot is read out
// before that.
int32_t tfilepanelmodel::cachedslot(const void* key, int32_t size) {
  bool found = false;
  const keypos p = cachekeys.KeyInsertIndex(key, size, &found);
  if (!found) {
    cachemisses++;
    return 0;
  }
  int32_t slot;
  std::memcpy(&slot, cachekeys.GetKeyAt(p) + size, 4);
  if (++cachehits >= cachekeys.count) cachekeys.FreeAll();
  return slot;
}

int32_t tfilepanelmodel::IndexCacheKey(uint32_t word) {
  if (cachekeys.count == 0) return 0;
  return cachedslot(&word, 4);
}

// After more misses than filecachesize the lookups stop, as a long search would otherwise go on
// paying for a table that rarely helps.
int32_t tfilepanelmodel::FIdCacheKey(FId id) {
  if (cachekeys.count == 0 || cachemisses > filecachesize) return 0;
  const int32_t k[2] = {id.dir, id.entry};
  return cachedslot(k, 8);
}

// ---- Building ----

bool tfilepanelmodel::InsertKey(TFPanelKeyList& list, uint8_t* key, void* record, bool sort) {
  // Loaded before the key enters the list, so the key already carries the slot hint that GetItem
  // stores in it.
  if (record) GetItem(key, nullptr, recsize, record);
  if (searching) {
    CriticalSectionLock lock(listlock);
    return list.AppendItem(key, nullptr, 0);
  }
  // Without a record there is nothing to compare, so the item goes to the end and the list counts
  // as unsorted.
  if (!sort || !record) {
    unsorted = 1;
    return list.AppendItem(key, nullptr, 0);
  }
  keyorder order;
  order.recordsize = recsize;
  order.groups = [&](const uint8_t* a, const uint8_t* b) {
    if (keysize() == kKeyFId) return manager->FIdCompare(keyfid(a), keyfid(b));
    return manager->KeyCompare(word0(a), word0(b), sortcol, curdir);
  };
  order.record = [&](const uint8_t* k, uint8_t* out) {
    // GetItem writes a hint into the key it is given, so it gets a copy and the stored key stays
    // unchanged.
    uint8_t copy[kKeyFId];
    std::memcpy(copy, k, size_t(keysize()));
    return GetItem(copy, nullptr, recsize, out);
  };
  order.records = [&](const uint8_t* a, const uint8_t* b) {
    return manager->CompareSortRecs(*reinterpret_cast<const frec*>(a),
                                    *reinterpret_cast<const frec*>(b), sortcol, sortdesc);
  };
  return list.InsertItemSorted(key, record, order);
}

// True tells the caller to stop listing. A break during sorting drops the sort data, puts the
// abort question in the progress request and returns false, so the listing goes on; a later break
// finds sorting off and returns true.
bool tfilepanelmodel::workerbreak(buildstate& b) {
  if (!b.progress || !popstatus_getbreak(b.progress)) return false;
  buildbreaks++;
  if (b.sorting) {
    // The first break gives up sorting; the listing goes on, and the next break asks.
    b.sorting = false;
    b.views.clear();
    b.views.shrink_to_fit();
    b.names.clear();
    b.names.shrink_to_fit();
    b.tails.clear();
    setpopstatusrequest(b.progress, TextArg::id(kStrAbortQuestion));
    return false;
  }
  return true;
}

bool tfilepanelmodel::appendkeys(buildstate& b, const uint8_t* keys, int32_t n) {
  const int32_t ks = keysize();
  // The bytes beyond the common record, kept for each item as the tail of its view.
  const uint32_t tailsize = recsize > sizeof(frec) ? recsize - uint32_t(sizeof(frec)) : 0;
  const bool scanctx = vscan().hasscancontext(manager->dev);
  b.record.assign(recsize, 0);
  try {
    // Space is reserved before any record is read, and a failure gives up the sort. 24 characters
    // a name is an estimate; longer names make the pool grow.
    b.keys.reserve(b.keys.size() + size_t(n) * size_t(ks));
    if (b.sorting) {
      b.views.reserve(b.views.size() + size_t(n));
      b.nameoffsets.reserve(b.nameoffsets.size() + size_t(n));
      b.tailoffsets.reserve(b.tailoffsets.size() + size_t(n));
      b.names.reserve(b.names.size() + size_t(n) * 24);
    }
  } catch (const std::bad_alloc&) {
    b.sorting = false;
  }
  for (int32_t i = 0; i < n; i++) {
    uint8_t key[kKeyFId];
    std::memcpy(key, keys + size_t(i) * size_t(ks), size_t(ks));
    if (b.sorting) {
      frec* r = reinterpret_cast<frec*>(b.record.data());
      std::memset(b.record.data(), 0, recsize);
      // An item whose record is not available still gets a view, zero but for its id, so that
      // views and keys stay in step.
      if (!GetItem(key, nullptr, recsize, r)) r->id = keyfid(key);
      sortview v = manager->makesortview(*r);
      if (!scanctx) v.rawrank = 0;
      b.nameoffsets.push_back(uint32_t(b.names.size()));
      b.names.append(r->name, size_t(v.namelen));
      b.tailoffsets.push_back(uint32_t(b.tails.size()));
      if (tailsize) b.tails.insert(b.tails.end(), b.record.begin() + sizeof(frec), b.record.end());
      b.views.push_back(v);
    }
    // Appended after GetItem, so that the key takes its slot hint along into the list.
    b.keys.insert(b.keys.end(), key, key + ks);
    // Progress and breaks are handled at 4096 items, 8192 and so on. A break can turn sorting off
    // halfway; the remaining keys are then gathered without views.
    if (++b.done % kProgressItems == 0 && b.progress) {
      const int32_t percent = int64_to_percentint(b.done, b.total);
      FmtArgs a;
      a.l(percent).l(int32_t(b.done));
      PopStatusStr(b.progress, TextArg::id(kStrListProgress), &a, percent);
      if (workerbreak(b)) return false;
    }
  }
  return true;
}

bool tfilepanelmodel::sortkeys(buildstate& b) {
  const int32_t ks = keysize();
  const size_t n = b.keys.size() / size_t(ks);
  if (!b.sorting || b.views.size() != n) return false;
  // The views point into the pools only now that the pools no longer grow.
  for (size_t i = 0; i < n; i++) {
    // Set again on each sort, since moving a build into sortcache can also move the characters of
    // a short name pool.
    b.views[i].name = b.names.data() + b.nameoffsets[i];
    b.views[i].tail = b.tails.empty() ? nullptr : b.tails.data() + b.tailoffsets[i];
  }
  // What the order compares first, in one small record per item, so that most comparisons
  // need no view: group, sort class and the key's value (reversed when descending; raw files
  // compare their key only by position, and the size key takes no raw rank).
  struct prefix {
    int32_t group, sortclass;
    int32_t rawrank;
    int64_t value;
    int32_t index;
  };
  const bool desc = sortdesc;
  std::vector<prefix> order(n);
  for (size_t i = 0; i < n; i++) {
    const sortview& v = b.views[i];
    int64_t value = 0;
    int32_t rank = 0;
    if (sortcol == kSortSize) {
      value = v.size;
    } else {
      rank = v.rawrank;
      if (sortcol == kSortPosition) value = v.dataposition;
      else if (sortcol == kSortDate && !v.rawrank) value = v.modified;
    }
    // The complement reverses the order without overflow even for the smallest value: sizes 5 and
    // 9 become -6 and -10, so 9 comes first. group and sortclass are not reversed and keep their
    // order in both directions.
    if (desc) {
      value = ~value;
      rank = -rank;
    }
    order[i] = {v.group, v.sortclass, rank, value, int32_t(i)};
  }
  uint32_t compares = 0;
  try {
    // Stable, so items that compare equal stay in their natural order.
    std::stable_sort(order.begin(), order.end(), [&](const prefix& x, const prefix& y) {
      if (x.group != y.group) return x.group < y.group;
      if (x.sortclass != y.sortclass) return x.sortclass < y.sortclass;
      if (x.rawrank != y.rawrank) return x.rawrank < y.rawrank;
      if (x.value != y.value) return x.value < y.value;
      // Reached when the prefixes tie; a sort decided by the prefixes alone does not get here to
      // look for a break.
      if (++compares % kBreakCompares == 0 && workerbreak(b)) throw sortbreak{};
      // workerbreak has cleared the views by now, so the sort must be left before the comparison
      // below reads them.
      if (!b.sorting) throw sortbreak{};
      return manager->CompareSortViews(b.views[size_t(x.index)], b.views[size_t(y.index)],
                                       sortcol, sortdesc) < 0;
    });
  } catch (const sortbreak&) {
    return false;
  }
  // Filled after a complete sort; a broken one leaves through the handler above without touching
  // it.
  b.order.resize(n);
  for (size_t i = 0; i < n; i++) b.order[i] = order[i].index;
  return true;
}

// Appends the built keys to the list, in the sorted order when there is one.
void tfilepanelmodel::emitkeys(const buildstate& b, bool sorted) {
  const int32_t ks = keysize();
  // Counts the keys actually built, so a listing that was stopped early still shows what it had
  // gathered.
  const int32_t n = int32_t(b.keys.size() / size_t(ks));
  for (int32_t i = 0; i < n; i++) {
    const int32_t k = sorted ? b.order[size_t(i)] : i;
    items.AppendItem(b.keys.data() + size_t(k) * size_t(ks), nullptr, 0);
  }
}

// Builds the list on the worker. False means the user stopped the listing, and the list then holds
// the items gathered so far.
bool tfilepanelmodel::updatelistsync(PPopStatusRec progress) {
  GetCacheKeys();
  setspecialkeys();
  for (int32_t i = 0; i < specialcount; i++) {
    const int32_t slot = IndexCacheKey(word0(specialkeys[i]));
    std::memcpy(specialkeys[i] + slotoffset(keysize()), &slot, 4);
  }
  if (hasuplevelitem()) {
    const frec* up = reinterpret_cast<const frec*>(uprec.data());
    // The up-level record is kept from the previous build as long as it is valid and belongs to
    // the same directory.
    if (!uprecvalid || up->id != FId{updir, kFIdDir})
      uprecvalid = GetItem(specialkeys[0], nullptr, recsize, uprec.data()) ? 1 : 0;
  }
  int32_t dir = curdir;
  std::vector<int32_t> subdirs;
  int32_t files = 0;
  {
    // A link directory lists the entries of its target, while curdir stays the link. The numbers
    // are copied out so that the tree is not locked while records are built.
    treelock lock(manager);
    if (manager->validdir(dir) && manager->dirs[size_t(dir)].fsid == kKindLink &&
        manager->validdir(manager->dirs[size_t(dir)].fsparam))
      dir = manager->dirs[size_t(dir)].fsparam;
    if (manager->validdir(dir)) {
      if (const auto& s = manager->lists[size_t(dir)].subdirs)
        for (int32_t e : *s) subdirs.push_back(int32_t(uint32_t(e) & kSubdirMask));
      if (const auto& f = manager->lists[size_t(dir)].files) files = int32_t(f->items.size());
    }
  }
  buildstate b;
  b.progress = progress;
  b.sorting = sortcol >= 0 && !search;
  b.total = int64_t(subdirs.size()) + files;
  if (progress) popstatus_cancelenable(progress);
  // Done before appendkeys reads records, because getcurdirparams returns null until the directory
  // is prepared.
  preparecurdir(true);
  items.FreeAll();
  if (keysize() != kKeyDir) return true;  // keys of all items come from a search
  items.Expand(int32_t(b.total), true);
  std::vector<uint8_t> keys;
  keys.reserve(size_t(b.total) * kKeyDir);
  auto add = [&](uint32_t w) {
    const int32_t slot = IndexCacheKey(w);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&w);
    keys.insert(keys.end(), p, p + 4);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(&slot);
    keys.insert(keys.end(), s, s + 4);
  };
  // This is the natural order, kept when sorting is off or broken: subdirectories as the tree
  // lists them, then files by entry.
  for (int32_t d : subdirs) add(uint32_t(d) | kDirBit);
  for (int32_t e = 0; e < files; e++) add(uint32_t(e));
  sortcache.reset();
  bool ok = appendkeys(b, keys.data(), int32_t(keys.size() / kKeyDir));
  const bool sorted = ok && b.sorting && sortkeys(b);
  // A negative sortcol asks for the natural order, so such a list does not count as unsorted.
  unsorted = sorted || sortcol < 0 ? 0 : 1;
  emitkeys(b, sorted);
  // The views stay for the next sort of the same list.
  if (ok && b.sorting) sortcache = std::make_unique<buildstate>(std::move(b));
  return ok;
}

// Fills the emptied list again from keys, a copy that resortlist took beforehand.
bool tfilepanelmodel::resortlistsync(PPopStatusRec progress, const std::vector<uint8_t>& keys,
                                     int32_t n) {
  const int32_t ks = keysize();
  items.FreeAll();
  items.itemsize = ks;
  items.Expand(n, true);
  if (progress) popstatus_cancelenable(progress);
  // The views of the last listing serve again when they are those of these keys; only the
  // groups are asked again (the removed-to-end option may have changed).
  if (sortcache && int64_t(sortcache->views.size()) * ks == int64_t(n) * ks &&
      sortcache->keys.size() == size_t(n) * size_t(ks) && sortcol >= 0) {
    // The cached keys are listed and not the passed ones, because `order` indexes the cached keys
    // in the order they were built.
    buildstate& c = *sortcache;
    c.progress = progress;
    c.sorting = true;
    for (sortview& v : c.views) v.group = manager->FIdGroup(v.id);
    const bool sorted = sortkeys(c);
    unsorted = sorted ? 0 : 1;
    emitkeys(c, sorted);
    c.progress = nullptr;
    // A break has cleared the views, so they cannot serve another sort. The list is complete all
    // the same, hence the true result.
    if (!sorted) sortcache.reset();
    return true;
  }
  sortcache.reset();
  buildstate b;
  b.progress = progress;
  b.sorting = sortcol >= 0;
  b.total = n;
  bool ok = appendkeys(b, keys.data(), n);
  const bool sorted = ok && b.sorting && sortkeys(b);
  unsorted = sorted || sortcol < 0 ? 0 : 1;
  emitkeys(b, sorted);
  if (ok && b.sorting) sortcache = std::make_unique<buildstate>(std::move(b));
  return ok;
}

int32_t filepanel_updatelist_threadfunc(intptr_t arg) {
  auto* w = reinterpret_cast<panelworker*>(arg);
  w->ok = w->keys ? w->model->resortlistsync(w->progress, *w->keys, w->n)
                  : w->model->updatelistsync(w->progress);
  w->model->items.MakeLinear();
  return 1;
}

// Both callers hold the active-operation lock, which is why GetItem may force its loads while
// `updating` is set. w lives on this stack, so the call has to last until the worker is done; ok
// stays false if the worker did not run.
bool tfilepanelmodel::runworker(const std::vector<uint8_t>* keys, int32_t n) {
  panelworker w{this, keys, n};
  updating = 1;
  CallViaThreadLockingDevice(manager->dev, filepanel_updatelist_threadfunc,
                             reinterpret_cast<intptr_t>(&w), kListDelay, TPopStatusVar::of(w.progress),
                             0);
  updating = 0;
  return w.ok;
}

void tfilepanelmodel::ListviewUpdateRange() {
  viewercommand(kViewerSetCount, specialcount + List_Count());
}

// The viewer is emptied before the keys are freed, so that it does not ask for rows that are gone.
// If the active-operation lock is refused, the list stays empty. A focus of FId{0, -1}, or an item
// no longer listed, leads to the first row.
void tfilepanelmodel::updatelist(FId focus) {
  viewercommand(kViewerEmpty, 0);
  focuskind = 0;
  List_FreeAll();
  preparecurdir(false);
  if (!tree) {
    setspecialkeys();
    const frec* up = reinterpret_cast<const frec*>(uprec.data());
    if (uprecvalid && up->id != FId{updir, kFIdDir}) uprecvalid = 0;
    RedrawTitle();
    if (curdir >= 0 && !manager->IsDirLoaded(curdir)) manager->LoadDirSafe(curdir);
  }
  if (manager->ActiveOpLock()) {
    if (!tree) {
      runworker(nullptr, 0);
      // The hints are in the keys by now, and the table would go out of date as the cache reuses
      // its slots.
      cachekeys.FreeAll();
      viewerlockredraw(true);
      ListviewUpdateRange();
      viewerlockredraw(false);
    }
    manager->ActiveOpUnlock();
  }
  rangeanchor = -1;
  int32_t index = 0;
  if (focus.dir >= 0 && !(focus == FId{0, -1})) {
    const int32_t i = List_FIdIndex(focus);
    if (i >= 0) index = specialcount + i;
  }
  viewerfocus(index);
  // viewerfocus may have done nothing, for example without a list viewer, and the model still
  // needs its focus set.
  if (focuskind == 0) OnListFocusItem(index);
  viewersortmarker(unsorted ? -1 : sortcol, sortdesc);
  RedrawTitle();
  AfxNotifyUpdate();
}

void tfilepanelmodel::resortlist(bool keepfocus) {
  if (tree || List_Count() < 2) return;
  // Remembered by id before the list is emptied, since the item's row can change.
  const FId focus = focusedfid;
  int32_t n = 0;
  std::vector<uint8_t> keys = items.GetKeysArr(false, n);
  List_FreeAll();
  if (manager->ActiveOpLock()) {
    runworker(&keys, n);
    manager->ActiveOpUnlock();
  } else {
    // The manager is busy: the keys go back as they were.
    for (int32_t i = 0; i < n; i++) items.AppendItem(keys.data() + size_t(i) * size_t(keysize()), nullptr, 0);
  }
  viewerlockredraw(true);
  ListviewUpdateRange();
  viewerlockredraw(false);
  if (keepfocus) {
    const int32_t i = List_FIdIndex(focus);
    viewerfocus(i >= 0 ? specialcount + i : 0);
  }
  viewersortmarker(unsorted ? -1 : sortcol, sortdesc);
}

void tfilepanelmodel::setsortcol(int32_t column, bool descending) {
  if (tree || searching || column < 0 || column > 3) return;
  // Asking for the current order again does nothing, unless a broken sort left the list unsorted.
  if (column == sortcol && descending == bool(sortdesc) && !unsorted) return;
  // Reversing works just for a list that is in order; an unsorted one goes through a full sort.
  const bool reverseonly = column == sortcol && descending != bool(sortdesc) && !unsorted;
  sortcol = column;
  sortdesc = descending;
  sortchanged = 1;
  if (reverseonly) {
    // Only the direction changed: the current order reversed, no record read again.
    int32_t n = 0;
    std::vector<uint8_t> keys = items.GetKeysArr(true, n);
    const FId focus = focusedfid;
    List_FreeAll();
    items.Expand(n, false);
    for (int32_t i = 0; i < n; i++) items.AppendItem(keys.data() + size_t(i) * size_t(keysize()), nullptr, 0);
    viewerlockredraw(true);
    ListviewUpdateRange();
    viewerlockredraw(false);
    const int32_t i = List_FIdIndex(focus);
    viewerfocus(i >= 0 ? specialcount + i : 0);
  } else {
    resortlist(true);
  }
  // In a search list the viewer's columns after the first are shifted by one: sort column 2 is
  // marked at viewer column 3, column 0 stays at 0.
  viewersortmarker(column > 0 && search ? column + 1 : column, descending);
}

}  // namespace vorn
