// The volume manager's base: construction, locks, and the default behaviour of its slots.
#include "volumes/tvolmanager.h"

#include <algorithm>

#include "devices/device.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// Sets up and tears down the manager's tree, cache and lock, and gives the virtual slots neutral
// answers that derived managers replace. Tree access goes through one critical section, while
// cache->busy counts the operations under way, tree processing among them. A cache reload deferred
// meanwhile is delivered through OnItemCacheFailureUnlock when that count falls to zero.
constexpr char16_t kDefaultVolName[] = u"$Volume";
constexpr int kVolNameMax = 255, kVolName2Max = 63;

}  // namespace

uint32_t entrycontent(uint32_t flags) {
  // An alternative name adds no content flag, as the item is counted under its main name.
  if (flags & kEntAltName) return 0;
  const bool found = flags & kEntFound, removed = flags & kEntRemoved;
  if (found) return removed ? kDirHasFoundRemoved : kDirHasFound;
  return removed ? kDirHasRemoved : kDirHasNormal;
}

// The result exceeds n except at the INT32_MAX cap: 10 gives 16, 16 gives 24, 17 gives 32.
int32_t incgeom(int32_t n) {
  int64_t p = 16;
  while (p < n) p *= 2;
  if (p == n) p += p / 2;
  return p > INT32_MAX ? INT32_MAX : int32_t(p);
}

tvolmanager::tvolmanager(device* dev, drvdata* dd, uint32_t frecsize)
    : dev(dev), ddata(dd ? dd : &owndd_), frecsize(std::max<uint32_t>(frecsize, sizeof(frec))) {
  sectorsize = dev ? dev->sectorsize : 0;
  cstrW(volname, kDefaultVolName, kVolNameMax);
  InitCriticalSection(treecs_);
  // The member is named explicitly because the parameter hides it, and only the member is raised
  // to at least sizeof(frec).
  cache = std::make_unique<TFileCache>(this, this->frecsize);
}

tvolmanager::~tvolmanager() {
  workbuf.clear();
  // Needs both the tree lock and the cache, so it runs before either is destroyed.
  tvolmanager::ClearDirsTree(true, true);
  cache.reset();
  names.clear();
  DoneCriticalSection(treecs_);
}

// A null name empties volname, while a null name2 keeps the old volname2.
void tvolmanager::SetVolName(const char16_t* name, const char16_t* name2) {
  cstrW(volname, name ? name : u"", kVolNameMax);
  if (name2) cstrW(volname2, name2, kVolName2Max);
}

// ---- Locks ----

void tvolmanager::EnterTreeCS(uint8_t& held) {
  // Readers always hold the lock: a worker may start processing at any moment.
  EnterCriticalSection(treecs_);
  held = treeprocessing.load();
  treedepth++;
}

void tvolmanager::LeaveTreeCS(uint8_t) {
  if (treedepth > 0) treedepth--;
  LeaveCriticalSection(treecs_);
}

// Returns false when the state already is the one asked for, so a second start is refused.
// Processing holds one count of busy, which makes ActiveOpLock fail meanwhile.
bool tvolmanager::OnProcessingTree(bool on) {
  bool reload = false;
  {
    CriticalSectionLock g(treecs_);
    if ((treeprocessing.load() != 0) == on) return false;
    treeprocessing = on ? 1 : 0;
    if (on) {
      cache->busy++;
    } else if (cache->busy > 0 && --cache->busy == 0 && cache->deferred.exchange(0)) {
      reload = true;
    }
  }
  // Called only after the tree lock's scope has ended.
  if (reload) OnItemCacheFailureUnlock();
  return true;
}

// Never waits: it succeeds only when busy goes from 0 to 1.
bool tvolmanager::ActiveOpLock() {
  int32_t idle = 0;
  return cache->busy.compare_exchange_strong(idle, 1);
}

void tvolmanager::ActiveOpUnlock() {
  int32_t n = cache->busy.load();
  // A failed exchange reloads n, and the count never drops below zero. Afterwards n is the old
  // value, so 1 means this call released the last holder.
  while (n > 0 && !cache->busy.compare_exchange_weak(n, n - 1)) {
  }
  if (n == 1 && cache->deferred.exchange(0)) OnItemCacheFailureUnlock();
}

// ---- Slots with a base behaviour ----

bool tvolmanager::autoreconstruct() { return false; }

void tvolmanager::set_clust_io(bool) {}

bool tvolmanager::GetPartitionInfo(volpartinfo*) { return false; }

int tvolmanager::devSectorTitle(char16_t* buf, int max, int64_t record, int64_t) {
  FmtArgs a;
  a.I(record);
  return FormatStrW(buf, u"rec:%-12I", &a, max);
}

int tvolmanager::_SectorDrawRecCap(char16_t* buf, int max, int64_t sector, int64_t record) {
  int64_t start = 0, length = 0;
  getdiskextent(start, length, true);
  const int64_t ss = sectorsize ? sectorsize : 512;
  // 128 bits keep the product and the end of the extent from overflowing. Sectors outside the
  // extent are shown as "-n-".
  __int128 pos = __int128(sector) * ss;
  if (pos < start || pos >= __int128(start) + length) {
    FmtArgs a;
    a.I(sector);
    return FormatStrW(buf, u"-%I-", &a, max);
  }
  return devSectorTitle(buf, max, record, int64_t(pos));
}

void tvolmanager::devobject_gettemplatevars(drvdata&) {}

void tvolmanager::onreadrecord(uint32_t, drvdata&, int64_t, uint8_t*) {}

uint32_t tvolmanager::devobjdata_helpctx(tvolume*, const objdata*, int32_t) { return 0; }

void tvolmanager::getdiskextent(int64_t& start, int64_t& length, bool) {
  start = 0;
  length = 0;
}

// This and volminsize derive from getdiskextent, so overriding that slot changes both.
int64_t tvolmanager::voldatastart() {
  int64_t start, length;
  getdiskextent(start, length, true);
  return start;
}

int64_t tvolmanager::volminsize() {
  int64_t start, length;
  getdiskextent(start, length, true);
  return length;
}

int64_t tvolmanager::getmaxcluster() { return 0; }

int64_t tvolmanager::devofs_to_cluster(int64_t) { return -1; }

void tvolmanager::allvolumesectors() {}

void tvolmanager::getreservedclusters(int64_t& first, int64_t& count) {
  first = 0;
  count = 0;
}

bool tvolmanager::clustersmapavail() { return false; }

bool tvolmanager::clustersmapped(int64_t& count, int64_t, int64_t maximum) {
  count = maximum;
  return false;
}

void tvolmanager::StartObject() { BootObject(); }

void tvolmanager::BootObject() { allvolumesectors(); }

void tvolmanager::ClusterToObject(int64_t) {}

void tvolmanager::NewObject(int32_t command) {
  // A value given with the request (a volume sector, a cluster) stands for the current record.
  const auto* value = reinterpret_cast<const int64_t*>(newobjectparam);
  if (command == kCmdAllVolumeSectors) {
    // Read before allvolumesectors and stored after it, so a record set by that slot does not
    // replace the requested one.
    const int64_t record = value ? *value : ddata->currec;
    allvolumesectors();
    ddata->currec = record;
  } else if (command == kCmdClusterObject) {
    ClusterToObject(value ? *value : ddata->currec);
  }
}

void tvolmanager::OnInitMenu(TMenuControl*, bool) {}

void tvolmanager::OnItemCacheFailureUnlock() {}

bool tvolmanager::PrepareFRecEx(FId, frec*, const void*, uint32_t, bool& incomplete,
                                int32_t& error) {
  incomplete = false;
  error = 0;
  return false;
}

void tvolmanager::enumdirupdatefversnum(enumdirrec&) {}

// Both arguments are ignored at this level. Directory numbers held elsewhere mean nothing
// afterwards.
void tvolmanager::ClearDirsTree(bool, bool) {
  {
    treelock lock(this);
    dirs.clear();
    dirs.shrink_to_fit();
    dparams.clear();
    dparams.shrink_to_fit();
    lists.clear();
    lists.shrink_to_fit();
    indexid_.clear();
    indexid_.shrink_to_fit();
    linkparent_.clear();
    mainindex.clear();
    linkindex.clear();
    // InsDirExEx is reached through this pointer, so it must not stay on the link index.
    curindex = &mainindex;
    names.clear();
    changes = treechange{};
    firstdamaged = -1;
  }
  // Done after the tree lock is released, as the cache has its own lock.
  if (cache) cache->ClearCache();
}

}  // namespace vorn
