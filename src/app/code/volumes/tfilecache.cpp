// The file-record cache.
#include "volumes/tfilecache.h"

#include <algorithm>
#include <cstring>

#include "volumes/logerror.h"
#include "volumes/tvolmanager.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Keeps file records in a fixed set of slots and hands out copies, building an absent or stale
// record through the manager. A ring through prev_ and next_ orders the slots by use: head_ is the
// latest, and prev_ of head_ is the next to be reused. GetItemCache checks the caller's slot hint,
// claims a slot under lock_, builds the record in scratch_ with the lock released, then locks
// again to store it. loadingnow_ admits one load at a time because there is one scratch_, and
// ClearCache cancels a running load by clearing its slot's loading flag.
constexpr FId kFreeSlot{0, -1};

uint32_t roundup8(uint32_t n) { return (n + 7) & ~7u; }

}  // namespace

// At least 3 slots are kept, however small the setting. Slot 0 is allocated but stays out of the
// ring, so 0 can stand for an empty ring or for no hint. Record sizes are rounded up to a multiple
// of 8, for example 13 to 16, which keeps the records in the block aligned.
TFileCache::TFileCache(tvolmanager* manager, uint32_t recsize)
    : manager_(manager),
      count_(std::max<int32_t>(filecachesize, 3)),
      recsize_(roundup8(std::max<uint32_t>(recsize, sizeof(frec)))),
      itemsize_(sizeof(item) + recsize_) {
  slots_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(count_ + 1) * itemsize_);
  scratch_ = std::make_unique_for_overwrite<uint8_t[]>(recsize_);
  prev_.assign(size_t(count_) + 1, 0);
  next_.assign(size_t(count_) + 1, 0);
  InitCriticalSection(lock_);
}

TFileCache::~TFileCache() { DoneCriticalSection(lock_); }

TFileCache::item& TFileCache::itemat(int32_t slot) {
  return *reinterpret_cast<item*>(slots_.get() + size_t(slot) * itemsize_);
}

frec* TFileCache::recat(int32_t slot) {
  return reinterpret_cast<frec*>(slots_.get() + size_t(slot) * itemsize_ + sizeof(item));
}

// Leaves the slot's own links as they were; pushhead sets them again.
void TFileCache::unlink(int32_t slot) {
  if (next_[size_t(slot)] == slot) {  // the only one in the ring
    head_ = 0;
    return;
  }
  int32_t p = prev_[size_t(slot)], n = next_[size_t(slot)];
  next_[size_t(p)] = n;
  prev_[size_t(n)] = p;
  if (head_ == slot) head_ = n;
}

void TFileCache::pushhead(int32_t slot) {
  if (head_ == 0) {
    prev_[size_t(slot)] = next_[size_t(slot)] = slot;
    head_ = slot;
    return;
  }
  int32_t last = prev_[size_t(head_)];
  next_[size_t(last)] = slot;
  prev_[size_t(slot)] = last;
  next_[size_t(slot)] = head_;
  prev_[size_t(head_)] = slot;
  head_ = slot;
}

void TFileCache::ClearCache() {
  CriticalSectionLock g(lock_);
  // A load in progress finds its slot no longer loading and gives up.
  for (int32_t s = 1; s <= inuse_; s++) itemat(s).loading = 0;
  head_ = 0;
  inuse_ = 0;
}

void TFileCache::ForCacheItems(itemtest test, void* data) {
  CriticalSectionLock g(lock_);
  int32_t s = head_;
  for (int32_t n = 0; n < inuse_ && s; n++, s = prev_[size_t(s)]) {
    item& it = itemat(s);
    frec* r = recat(s);
    if (it.loading || r->id == kFreeSlot) continue;
    // The slot stays in the ring under an id that no longer matches its hint, and is reused when
    // it becomes the oldest.
    if (test(*r, s, data)) r->id = kFreeSlot;
  }
}

void TFileCache::failedrecord(FId id, frec& r) {
  std::memset(static_cast<void*>(&r), 0, recsize_);
  r.id = id;
  if (!id.isdir()) {
    r.name[0] = u'?';
    return;
  }
  r.attributes = kAttrDirectory;
  dirtimepair t;
  manager_->GetDirNameEx(id.dir, r.name, &t, kFRecNameMax);
  r.ctime = t.earliest;
  r.mtime = t.latest;
}

uint32_t TFileCache::GetItemCache(FId id, int32_t& hint, bool onlycomplete, bool force,
                                  uint32_t length, void* dest, const void* dirparams) {
  length = std::min(length, recsize_);
  int32_t slot = 0;
  {
    CriticalSectionLock g(lock_);
    // force overrides busy but not loadingnow_: a second load would overwrite scratch_.
    const bool allowed = !((busy.load() >= 1 && !force) || loadingnow_);
    bool found = false;
    if (hint >= 1 && hint <= inuse_) {
      item& it = itemat(hint);
      if (recat(hint)->id == id && !it.loading) found = true;
    }
    if (found) {
      slot = hint;
      unlink(slot);
      pushhead(slot);
      item& it = itemat(slot);
      if (!dest) {
        it.stale = 1;
        return 0;
      }
      if (!it.stale && !(it.failed && onlycomplete)) {
        std::memcpy(dest, recat(slot), length);
        return length;
      }
    }
    if (!dest) return 0;
    if (!allowed) {
      deferred = 1;
      return 0;
    }
    if (!found) {
      if (inuse_ < count_) {
        slot = ++inuse_;
        pushhead(slot);
      } else {
        slot = prev_[size_t(head_)];
        if (itemat(slot).loading) {
          deferred = 1;
          return 0;
        }
        unlink(slot);
        pushhead(slot);
      }
    }
    item& it = itemat(slot);
    it.slot = slot;
    it.loading = 1;
    recat(slot)->id = id;
    loadingnow_ = 1;
  }

  // The record is built without the cache lock: the manager reads the tree and the device.
  const uint32_t kind = (onlycomplete && force) ? kPrepComplete : kPrepDrawing;
  frec* r = reinterpret_cast<frec*>(scratch_.get());
  std::memset(static_cast<void*>(r), 0, recsize_);
  r->id = id;
  bool incomplete = false;
  int32_t error = 0;
  const bool ok = manager_->PrepareFRecEx(id, r, dirparams, kind, incomplete, error);
  const bool failed = !ok || error == int32_t(kLeAborted) || (error != 0 && kind == kPrepDrawing);
  if (!ok) failedrecord(id, *r);

  CriticalSectionLock g(lock_);
  loadingnow_ = 0;
  item& it = itemat(slot);
  // ClearCache ran meanwhile and the slot has left the ring, so the result is dropped. loadingnow_
  // kept other loads from claiming the slot until this lock was taken.
  if (!it.loading) {
    deferred = 1;
    return 0;
  }
  it.loading = 0;
  std::memcpy(static_cast<void*>(recat(slot)), r, recsize_);
  it.stale = 0;
  it.failed = failed;
  // A caller that insists on a complete record gets nothing and keeps its old hint; the others
  // receive even a failed record, as a placeholder.
  if (onlycomplete && force && failed) return 0;
  hint = slot;
  std::memcpy(dest, recat(slot), length);
  return length;
}

}  // namespace vorn
