// The volume manager's base: its locks, the file-record cache with deferred loads and
// eviction, the name pool, the default slots, directory time, and a worker building the tree
// while another thread reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/datetime.h"
#include "voltree_support.h"
#include "volumes/dirtime.h"
#include "volumes/tmembufobj.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// A manager whose records say which item they are, counting its loads and redraws.
class Recording : public tvolmanager {
 public:
  using tvolmanager::tvolmanager;
  bool PrepareFRecEx(FId id, frec* rec, const void*, uint32_t kind, bool& incomplete,
                     int32_t& error) override {
    loads++;
    lastkind = kind;
    incomplete = false;
    error = nexterror;
    if (fail) return false;
    rec->size = int64_t(id.dir) * 1000 + id.entry;
    return true;
  }
  void OnItemCacheFailureUnlock() override { unlocked++; }
  void getdiskextent(int64_t& start, int64_t& length, bool) override {
    start = 512 * 100;
    length = 512 * 50;
  }
  int loads = 0, unlocked = 0;
  uint32_t lastkind = 0;
  int32_t nexterror = 0;
  bool fail = false;
};

struct CacheSize {
  explicit CacheSize(int32_t n) : saved(filecachesize) { filecachesize = n; }
  ~CacheSize() { filecachesize = saved; }
  int32_t saved;
};

int64_t get(tvolmanager& m, FId id, int32_t& hint, bool onlycomplete = false, bool force = false) {
  frec r;
  r.size = -1;
  uint32_t n = m.cache->GetItemCache(id, hint, onlycomplete, force, sizeof r, &r, nullptr);
  return n ? r.size : -1;
}

TEST(FileCache, LoadsHitsAndEvictsTheLeastRecentlyUsed) {
  CacheSize size(3);
  Recording m(nullptr);
  int32_t h1 = 0, h2 = 0, h3 = 0, h4 = 0;
  EXPECT_EQ(get(m, FId{1, 0}, h1), 1000);
  EXPECT_EQ(h1, 1);  // a new slot, its number in the hint
  EXPECT_EQ(m.lastkind, kPrepDrawing);
  EXPECT_EQ(get(m, FId{2, 0}, h2), 2000);
  EXPECT_EQ(get(m, FId{3, 0}, h3), 3000);
  EXPECT_EQ(m.loads, 3);
  EXPECT_EQ(get(m, FId{1, 0}, h1), 1000);  // a hit makes 1 the most recent
  EXPECT_EQ(m.loads, 3);
  EXPECT_EQ(get(m, FId{4, 0}, h4), 4000);  // the fourth evicts 2, the least recently used
  EXPECT_EQ(h4, h2);
  EXPECT_EQ(get(m, FId{2, 0}, h2), 2000);  // its hint now names another record: loaded again
  EXPECT_EQ(m.loads, 5);
  EXPECT_EQ(m.cache->inuse(), 3);
  // Without a destination a cached record is only marked stale; the next use reloads it.
  m.cache->GetItemCache(FId{1, 0}, h1, false, false, sizeof(frec), nullptr, nullptr);
  EXPECT_EQ(m.loads, 5);
  EXPECT_EQ(get(m, FId{1, 0}, h1), 1000);
  EXPECT_EQ(m.loads, 6);
  // Dropped records are loaded again.
  m._updatedircache(1, true);
  EXPECT_EQ(get(m, FId{1, 0}, h1), 1000);
  EXPECT_EQ(m.loads, 7);
}

TEST(FileCache, LoadsWaitWhileTheManagerIsBusy) {
  Recording m(nullptr);
  int32_t hint = 0;
  ASSERT_TRUE(m.ActiveOpLock());
  EXPECT_FALSE(m.ActiveOpLock());  // one operation at a time
  EXPECT_EQ(get(m, FId{5, 1}, hint), -1);
  EXPECT_EQ(m.loads, 0);
  EXPECT_TRUE(m.cache->deferred.load());
  EXPECT_EQ(get(m, FId{5, 1}, hint, true, true), 5001);  // forced loads go on
  EXPECT_EQ(m.lastkind, kPrepComplete);
  m.ActiveOpUnlock();
  EXPECT_EQ(m.unlocked, 1);  // the deferred load asks for a redraw
  EXPECT_FALSE(m.cache->deferred.load());

  // Processing counts once, however often it is switched on.
  ASSERT_TRUE(m.OnProcessingTree(true));
  EXPECT_FALSE(m.OnProcessingTree(true));
  EXPECT_EQ(m.cache->busy.load(), 1);
  EXPECT_FALSE(m.ActiveOpLock());
  int32_t h2 = 0;
  EXPECT_EQ(get(m, FId{6, 0}, h2), -1);
  ASSERT_TRUE(m.OnProcessingTree(false));
  EXPECT_EQ(m.cache->busy.load(), 0);
  EXPECT_EQ(m.unlocked, 2);
  EXPECT_FALSE(m.OnProcessingTree(false));
}

TEST(FileCache, FailedRecords) {
  Recording m(nullptr);
  bool created;
  for (int32_t i = 0; i < 9; i++)
    m.InsDirExEx(nullptr, -1, created, 0, nullptr, tname(), 0, 0, kRefNone, 0, 100 + i);
  dirtimepair times{7, 9};
  int32_t d = m.InsDirExEx(nullptr, -1, created, 0, &times, tname(u"broken"), 0, 0, 3, 0, 500);
  m.fail = true;
  frec r;
  int32_t hint = 0;
  ASSERT_EQ(m.cache->GetItemCache(FId{d, kFIdDir}, hint, false, false, sizeof r, &r, nullptr),
            sizeof r);
  EXPECT_EQ(r.attributes, kAttrDirectory);
  EXPECT_EQ(std::u16string(r.name), u"broken");
  EXPECT_EQ(r.ctime, 7);
  EXPECT_EQ(r.mtime, 9);
  hint = 0;
  ASSERT_EQ(m.cache->GetItemCache(FId{d, 3}, hint, false, false, sizeof r, &r, nullptr), sizeof r);
  EXPECT_EQ(std::u16string(r.name), u"?");
  // A caller that wants complete records has a failed one prepared again.
  const int loads = m.loads;
  EXPECT_EQ(m.cache->GetItemCache(FId{d, 3}, hint, true, false, sizeof r, &r, nullptr), sizeof r);
  EXPECT_EQ(m.loads, loads + 1);
  // With force as well, a record that fails again stays in the cache but is not handed out.
  m.fail = false;
  m.nexterror = int32_t(kLeAborted);
  hint = 0;
  EXPECT_EQ(m.cache->GetItemCache(FId{d, 4}, hint, true, true, sizeof r, &r, nullptr), 0u);
}

TEST(NamePool, HandlesBlocksAndReuse) {
  tmembufobj pool;
  EXPECT_EQ(pool.memget(0), nullptr);
  std::vector<uint8_t> item(1000, 0x42);
  std::vector<uint32_t> handles;
  for (int i = 0; i < 70; i++) {
    uint32_t h = pool.memput(item.data(), 1000);
    ASSERT_NE(h, 0u);
    handles.push_back(h);
  }
  EXPECT_EQ(handles[0], 4u);         // block 0, after the header
  EXPECT_EQ(handles[65] >> 16, 1u);  // 65 items fill a block of 0xFFF8 bytes
  EXPECT_EQ(0, std::memcmp(pool.memget(handles[69]), item.data(), 1000));
  EXPECT_EQ(pool.memget(0x00FF0004), nullptr);          // no such block
  EXPECT_EQ(pool.memget(handles[69] + 1000), nullptr);  // past what the block holds
  EXPECT_EQ(pool.memput(item.data(), 0xFFF8), 0u);      // never fits
  // Freeing every item of block 0 makes it take the next names from its start.
  for (int i = 0; i < 65; i++) pool.memfree(handles[size_t(i)]);
  EXPECT_EQ(pool.memput(item.data(), 10), 4u);
  EXPECT_EQ(pool.allocated(), 2u * 0xFFF8);
}

TEST(VolManager, DefaultSlots) {
  Recording m(nullptr);
  char16_t buf[64];
  // Sectors 100 .. 149 form the volume.
  m._SectorDrawRecCap(buf, 63, 150, 50);
  EXPECT_EQ(std::u16string(buf), u"-150-");
  m._SectorDrawRecCap(buf, 63, 99, 0);
  EXPECT_EQ(std::u16string(buf), u"-99-");
  m._SectorDrawRecCap(buf, 63, 149, 49);
  EXPECT_EQ(std::u16string(buf).substr(0, 6), u"rec:49");
  EXPECT_EQ(m.voldatastart(), 512 * 100);
  EXPECT_EQ(m.volminsize(), 512 * 50);
  int64_t count = 0;
  EXPECT_FALSE(m.clustersmapped(count, 5, 77));
  EXPECT_EQ(count, 77);
  EXPECT_EQ(m.devofs_to_cluster(4096), -1);
  EXPECT_EQ(std::u16string(m.volname), u"$Volume");
  m.ddata->currec = 33;
  m.NewObject(kCmdAllVolumeSectors);
  EXPECT_EQ(m.ddata->currec, 33);
}

TEST(DirTime, Conversions) {
  EXPECT_EQ(unixtm2dir(315532799), 0);
  EXPECT_EQ(unixtm2dir(315532800), 0);
  EXPECT_EQ(unixtm2dir(315532800 + 65536), 1);
  EXPECT_EQ(tm2dir(0x01A8E79FE1D58000ull - 1), 0);
  EXPECT_EQ(tm2dir(0x01A8E79FE1D58000ull + (uint64_t(3) << 39)), 3);
  EXPECT_EQ(tm2dir(0x01A8E79FE1D58000ull + (uint64_t(65536) << 39)), 0);
  const uint32_t t = 2712096000u + 65536;
  const uint32_t stored = (t >> 24) | ((t >> 8) & 0xFF00) | ((t << 8) & 0xFF0000) | (t << 24);
  EXPECT_EQ(hfs_tm2dir(stored), 1);
  EXPECT_NE(hfs_tm2dir(t), 1);

  TDateRec r;
  dir2tm(0, r);
  EXPECT_EQ(r.year, 1980);
  EXPECT_EQ(r.month, 1);
  EXPECT_EQ(r.day, 1);
  unixdir2tm(0, r);
  EXPECT_EQ(r, TDateRec{});
  unixdir2tm(1, r);  // 65,536 s after 1980-01-01: 1980-01-01 18:12:16
  EXPECT_EQ(r, (TDateRec{1980, 1, 1, 18, 12, 16, 0}));
  unixdir2tm(65535, r);  // past what a 32-bit Unix time holds
  EXPECT_GT(r.year, 2106);
  hfs_dir2tm(0, r);
  EXPECT_EQ(r, (TDateRec{1989, 12, 10, 0, 0, 0, 0}));
  // Round trips land at the start of their unit.
  dir2tm(tm2dir(tofiletime(TDateRec{2021, 6, 1, 12, 0, 0, 0})), r);
  EXPECT_EQ(r.year, 2021);
}

// A worker builds the tree in batches, switching the processing state on for each, while this
// thread keeps reading names, paths and marks: every access is ordered by the tree lock, also
// when a batch starts in the middle of a read.
TEST(VolManager, ReadersAndAWorkerShareTheTree) {
  test::Tree t;
  int32_t top = t.dir(5, 0, u"top");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    int32_t parent = top;
    for (int i = 0; i < 20000; i++) {
      if (i % 5 == 0) {
        ASSERT_TRUE(t.m.OnProcessingTree(true));
      }
      bool created;
      int32_t d = t.m.InsDirExEx(nullptr, parent, created, 0, nullptr, tname(u"dir"), 0, 0, 1,
                                 i % 7, 1000 + i);
      t.m._InsSubDir(parent, d);
      t.m.InsDirFile(d, 0, nullptr, tname(u"file"), 0, 0);
      if (i % 100 == 0) parent = d;
      if (i % 5 == 4) {
        ASSERT_TRUE(t.m.OnProcessingTree(false));
      }
    }
    done = true;
  });
  char16_t buf[4096];
  int reads = 0;
  while (!done) {
    int32_t n = t.m.dircount();
    int32_t d = n > 0 ? (reads * 7919) % n : 0;
    t.m._GetDirPathW(d, true, buf, 4095);
    t.m.GetDirName(d, buf, 255);
    t.m.GetDirMarked(d);
    t.m.DirHasChildren(d);
    reads++;
  }
  worker.join();
  EXPECT_FALSE(t.m.processing());
  EXPECT_GT(reads, 0);
  EXPECT_EQ(t.m.dircount(), 8 + 1 + 20000);
}

}  // namespace
}  // namespace vorn
