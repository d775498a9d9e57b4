// The file-record cache: the panel records of recently shown items, keyed by file id, in a fixed
// number of slots ("filecachesize=") with a least-recently-used ring. A missing record is built
// by the manager's `PrepareFRecEx` outside the cache lock; while the manager is busy (tree
// processing or an active operation) loads are deferred instead and retried later through the
// manager's `OnItemCacheFailureUnlock`. Nothing is allocated after construction.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/uthreads.h"
#include "volumes/frec.h"

namespace vorn {

class tvolmanager;

// Caller kinds handed to `PrepareFRecEx`.
constexpr uint32_t kPrepDrawing = 55;
constexpr uint32_t kPrepComplete = 0x100000;

class TFileCache {
 public:
  // Slots for "filecachesize" records of recsize bytes (at least the common record).
  TFileCache(tvolmanager* manager, uint32_t recsize);
  TFileCache(const TFileCache&) = delete;
  TFileCache& operator=(const TFileCache&) = delete;
  virtual ~TFileCache();

  void ClearCache();
  // Visits the cached records from the most recent one back; test returns true to drop one.
  using itemtest = bool (*)(const frec& rec, int32_t slot, void* data);
  void ForCacheItems(itemtest test, void* data);
  // The record of id copied into dest (length bytes at most), through the slot hint when it
  // still holds it; the bytes copied, 0 when the record is not available now. Without dest a
  // cached record is only marked stale. dirparams goes to `PrepareFRecEx` unchanged.
  uint32_t GetItemCache(FId id, int32_t& hint, bool onlycomplete, bool force, uint32_t length,
                        void* dest, const void* dirparams);

  int32_t slotcount() const { return count_; }
  int32_t inuse() const { return inuse_; }
  uint32_t recsize() const { return recsize_; }

  // Users of the manager that defer loads (processing, active operations); changed by the
  // manager's locks.
  std::atomic<int32_t> busy{0};
  std::atomic<uint8_t> deferred{0};  // a load was refused while busy

 private:
  struct item {
    int32_t slot;
    uint8_t stale, failed, loading, spare;
  };
  item& itemat(int32_t slot);
  frec* recat(int32_t slot);
  void unlink(int32_t slot);
  void pushhead(int32_t slot);
  // Fills the record of an item whose preparation failed: its id, a name, and for a directory
  // its tree name and times.
  void failedrecord(FId id, frec& r);

  tvolmanager* manager_;
  int32_t count_;
  uint32_t recsize_;
  uint32_t itemsize_;
  std::unique_ptr<uint8_t[]> slots_;    // (count + 1) items
  std::vector<int32_t> prev_, next_;    // the ring, slots from 1
  std::unique_ptr<uint8_t[]> scratch_;  // the record being prepared
  int32_t head_ = 0;
  int32_t inuse_ = 0;
  PCriticalSection lock_ = nullptr;
  uint8_t loadingnow_ = 0;
};

}  // namespace vorn
