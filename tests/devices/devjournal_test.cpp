// The modification journal through the change services: pending changes seen by reads, action
// grouping, undo, redo, cancel, the questions about unapplied changes, and the cache's side of
// it (narrowed blocks, blocks without device data, device content changing underneath).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/devcache_mod.h"
#include "devjournal_support.h"

namespace vorn {
namespace {

using test::FakeUi;
using test::readat;

std::vector<uint8_t> at(const std::vector<uint8_t>& v, size_t off, size_t n) {
  return std::vector<uint8_t>(v.begin() + long(off), v.begin() + long(off + n));
}

constexpr uint32_t kSectors = 256;
constexpr uint32_t kOwnerA = 70000, kOwnerB = 70001;
constexpr uint16_t kCode = 0x55;

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    data = test::randombytes(kSectors * 512, 11);
    path = dir.file("disk.img");
    ASSERT_TRUE(test::writefile(path, data));
    dev = test::openimage(path);
    ASSERT_NE(dev, nullptr);
  }
  // One write of an owner with its own bracket (a new action unless continuing).
  devio_status put(int64_t offset, const std::vector<uint8_t>& bytes, uint32_t owner = kOwnerA,
                   uint16_t code = kCode) {
    return dev_modblock(dev.get(), uint32_t(offset % 512), bytes.data(), offset / 512,
                        bytes.size(), int32_t(owner), code);
  }
  devcache& cache() { return dev->cache; }
  test::ScratchDir dir;
  std::string path;
  std::vector<uint8_t> data;
  devhandle dev;
  FakeUi ui;
};

TEST_F(Journal, ReadsSeeChangesAndTheDiskViewDoesNot) {
  const std::vector<uint8_t> w = {1, 2, 3};
  ASSERT_EQ(put(1030, w), 0);
  EXPECT_EQ(readat(dev.get(), 1030, 3), w);
  EXPECT_EQ(readat(dev.get(), 1030, 3, kDioDiskView),
            std::vector<uint8_t>(data.begin() + 1030, data.begin() + 1033));
  // Only that sector is held for the change, and nothing reached the file.
  EXPECT_EQ(cache().modifiedblocks, 1);
  EXPECT_EQ(cache().versionsectors, 1u);
  EXPECT_TRUE(devcache_ismodified(cache(), 1, 2));
  EXPECT_FALSE(devcache_ismodified(cache(), 2, 0));
  EXPECT_EQ(test::readfile(path), data);
  EXPECT_EQ(dev_prevmodactionpos(dev.get(), true), 1030);
}

TEST_F(Journal, LongReadsSeeEveryChangeInThem) {
  // Changes scattered through a range that is read in one request, from odd byte offsets.
  std::vector<uint8_t> want = data;
  for (int i = 0; i < 12; i++) {
    const int64_t off = 512 * (3 + i * 11) + i * 37;
    std::vector<uint8_t> w(size_t(5 + i * 90), uint8_t(0xB0 + i));
    ASSERT_EQ(put(off, w), 0);
    std::memcpy(want.data() + off, w.data(), w.size());
  }
  // Again after the cache was emptied, so that no read data sits between the changes.
  dev_clearcache(dev.get());
  EXPECT_FALSE(devmod_modified(dev.get()));
  for (int i = 0; i < 12; i++) {
    const int64_t off = 512 * (3 + i * 11) + i * 37;
    std::vector<uint8_t> w(size_t(5 + i * 90), uint8_t(0xB0 + i));
    ASSERT_EQ(put(off, w), 0);
  }
  for (int64_t from : {0, 1, 511, 1000}) {
    const size_t n = 512 * 140 - size_t(from);
    EXPECT_EQ(readat(dev.get(), from, n), at(want, size_t(from), n)) << from;
    EXPECT_EQ(readat(dev.get(), from, n, kDioDiskView), at(data, size_t(from), n)) << from;
  }
}

TEST_F(Journal, EqualBytesAddNothing) {
  std::vector<uint8_t> same(data.begin() + 700, data.begin() + 720);
  ASSERT_EQ(put(700, same), 0);
  EXPECT_TRUE(cache().actions.empty());
  EXPECT_EQ(cache().versionsectors, 0u);
  EXPECT_FALSE(devmod_modified(dev.get()));
}

TEST_F(Journal, GroupingOfWritesIntoActions) {
  // Two writes of one owner and code to one sector: one step, one version.
  ASSERT_EQ(put(512 * 5, {1}), 0);
  ASSERT_EQ(put(512 * 5 + 1, {2}), 0);
  EXPECT_EQ(cache().actions.size(), 1u);
  EXPECT_EQ(cache().versionsectors, 1u);
  // After closing the action the next write is a new step.
  devcache_modaction(cache(), false);
  ASSERT_EQ(put(512 * 5 + 2, {3}), 0);
  EXPECT_EQ(devmod_getcurraction(dev.get()), 2);
  // Another code starts a new step too.
  ASSERT_EQ(put(512 * 5 + 3, {4}, kOwnerA, kCode + 1), 0);
  EXPECT_EQ(devmod_getcurraction(dev.get()), 3);
  EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  EXPECT_EQ(readat(dev.get(), 512 * 5, 4), (std::vector<uint8_t>{1, 2, 3, data[512 * 5 + 3]}));
}

TEST_F(Journal, AnOpenActionSpansRangesAndRollsAsAWhole) {
  ASSERT_TRUE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerA), true, false));
  ASSERT_EQ(put(512 * 10, std::vector<uint8_t>(1024, 0xA1)), 0);
  ASSERT_EQ(put(512 * 12, std::vector<uint8_t>(512, 0xA2)), 0);
  ASSERT_EQ(cache().actions.size(), 1u);
  EXPECT_EQ(cache().actions[0].start, 10u);
  EXPECT_EQ(cache().actions[0].count, 3u);
  ASSERT_EQ(put(512 * 40, std::vector<uint8_t>(512, 0xA3)), 0);
  ASSERT_EQ(cache().actions.size(), 2u);
  EXPECT_EQ(cache().actions[1].action, cache().actions[0].action);
  // Another owner cannot roll while the change is in progress.
  EXPECT_FALSE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  dev_endmodaction(dev.get(), int32_t(kOwnerA), true);
  EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  EXPECT_EQ(readat(dev.get(), 512 * 10, 512 * 31),
            std::vector<uint8_t>(data.begin() + 512 * 10, data.begin() + 512 * 41));
  EXPECT_FALSE(devmod_modified(dev.get()));
}

TEST_F(Journal, UndoRedoAndANewWriteAfterUndo) {
  const int steps = 4;
  for (int i = 0; i < steps; i++) {
    ASSERT_EQ(put(512 * 3, std::vector<uint8_t>(512, uint8_t(0x10 + i))), 0);
    devcache_modaction(cache(), false);
  }
  EXPECT_EQ(devmod_getcurraction(dev.get()), steps);
  const std::vector<uint8_t> original(data.begin() + 1536, data.begin() + 2048);
  // Undo everything: back to the device content; redo brings each version back in order.
  for (int i = 0; i < steps; i++) EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  EXPECT_EQ(devmod_getcurraction(dev.get()), 0);
  EXPECT_EQ(readat(dev.get(), 1536, 512), original);
  EXPECT_FALSE(devmod_modified(dev.get()));
  for (int i = 0; i < steps; i++) {
    EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), false));
    EXPECT_EQ(readat(dev.get(), 1536, 512), std::vector<uint8_t>(512, uint8_t(0x10 + i)));
  }
  // Undo twice, write: the undone steps are gone for good.
  EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  ASSERT_EQ(put(512 * 3, std::vector<uint8_t>(512, 0x77)), 0);
  EXPECT_FALSE(dev_redoenabledbyowner(dev.get(), int32_t(kOwnerA)));
  EXPECT_FALSE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), false));
  EXPECT_EQ(cache().versionsectors, uint64_t(cache().currentsectors));
  // Undo of the other owner's action is not this owner's to do.
  EXPECT_FALSE(dev_rollmodaction(dev.get(), int32_t(kOwnerB), true));
}

TEST_F(Journal, RecentActionsRollPerOwnerRun) {
  uint8_t mark = 1;
  for (uint32_t owner : {kOwnerA, kOwnerB, kOwnerB}) {
    ASSERT_EQ(put(512 * (owner - kOwnerA), std::vector<uint8_t>(4, mark++), owner), 0) << owner;
    devcache_modaction(cache(), false);
  }
  int32_t owner = 0;
  EXPECT_EQ(devmod_getrollaction(dev.get(), true, owner), 1);
  EXPECT_EQ(owner, int32_t(kOwnerB));
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));  // both of B's actions at once
  EXPECT_EQ(devmod_getcurraction(dev.get()), 1);
  EXPECT_EQ(devmod_getrollaction(dev.get(), false, owner), 3);
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), false));
  EXPECT_EQ(devmod_getcurraction(dev.get()), 3);
}

// The most recent change's owner, which a tool compares with its own to continue its changes
// (after an undo, the undone one's), and the names owners give their changes.
TEST_F(Journal, TheRecentOwnerAndOwnersNames) {
  EXPECT_EQ(devmod_recentowner(dev.get()), 0);
  ASSERT_EQ(put(0, {1, 2}, kOwnerA), 0);
  devcache_modaction(cache(), false);
  ASSERT_EQ(put(512, {3, 4}, kOwnerB), 0);
  EXPECT_EQ(devmod_recentowner(dev.get()), int32_t(kOwnerB));
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));
  EXPECT_EQ(devmod_recentowner(dev.get()), int32_t(kOwnerB)) << "the undone change's owner";
  EXPECT_TRUE(devmod_rollrecntactions(dev.get(), true));
  EXPECT_EQ(devmod_recentowner(dev.get()), 0) << "nothing modified";

  EXPECT_EQ(devmod_ownertitle(dev.get(), int32_t(kOwnerA)), 0);
  dev_setmodownertitle(dev.get(), int32_t(kOwnerA), 1196);
  dev_setmodownertitle(dev.get(), int32_t(kOwnerB), 1195);
  dev_setmodownertitle(dev.get(), int32_t(kOwnerA), 1197);
  EXPECT_EQ(devmod_ownertitle(dev.get(), int32_t(kOwnerA)), 1197);
  EXPECT_EQ(devmod_ownertitle(dev.get(), int32_t(kOwnerB)), 1195);
  EXPECT_EQ(devmod_ownertitle(dev.get(), 0), 0);
}

TEST_F(Journal, CancelUndoesTheOpenActionOnly) {
  ASSERT_EQ(put(0, {9}), 0);
  const size_t before = cache().actions.size();
  // An open action that wrote nothing: the list stays.
  ASSERT_TRUE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerA), true, false));
  dev_cancelmodaction(dev.get(), int32_t(kOwnerA));
  EXPECT_EQ(cache().actions.size(), before);
  ASSERT_TRUE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerA), true, false));
  ASSERT_EQ(put(2048, {8, 8}), 0);
  dev_cancelmodaction(dev.get(), int32_t(kOwnerA));
  EXPECT_EQ(cache().actions.size(), before);
  EXPECT_EQ(readat(dev.get(), 2048, 2), std::vector<uint8_t>(data.begin() + 2048, data.begin() + 2050));
  EXPECT_EQ(readat(dev.get(), 0, 1), std::vector<uint8_t>{9});
  EXPECT_FALSE(dev_redoenabledbyowner(dev.get(), int32_t(kOwnerA)));
}

TEST_F(Journal, SectorsNeverReadAndContentChangingUnderneath) {
  // Whole sectors never read: a block without device data; the disk view comes from the device.
  ASSERT_EQ(put(512 * 100, std::vector<uint8_t>(1024, 0xC3)), 0);
  EXPECT_EQ(readat(dev.get(), 512 * 100, 1024, kDioDiskView),
            std::vector<uint8_t>(data.begin() + 512 * 100, data.begin() + 512 * 102));
  // A read that retries sectors with an error status still sees the change (the block's status
  // says the device was never read there, its data is the change's).
  EXPECT_EQ(readat(dev.get(), 512 * 100, 1024, kDioRereadErrors),
            std::vector<uint8_t>(1024, 0xC3));
  std::vector<uint8_t> around = at(data, 512 * 99, 2048);
  std::fill(around.begin() + 512, around.begin() + 1536, uint8_t(0xC3));
  EXPECT_EQ(readat(dev.get(), 512 * 99, 2048, kDioRereadErrors), around);
  // The device changes under the pending change: the change stays, against the new content.
  std::vector<uint8_t> outside(1024, 0x5A);
  std::memcpy(data.data() + 512 * 100, outside.data(), outside.size());
  ASSERT_TRUE(test::writefile(path, data));
  std::vector<uint8_t> got(1024);
  ASSERT_EQ(_readdevi(dev.get(), got.data(), got.size(), 512 * 100, nullptr,
                      kDioDiskView | kDioBypassCache | kDioResetBuffer, 0),
            0);
  EXPECT_EQ(got, outside);
  EXPECT_EQ(readat(dev.get(), 512 * 100, 1024, kDioDiskView), outside);
  EXPECT_EQ(readat(dev.get(), 512 * 100, 1024), std::vector<uint8_t>(1024, 0xC3));
  EXPECT_TRUE(devmod_modified(dev.get()));
  // Dropping every change gives the device content as last read.
  dev_resetchanges(dev.get());
  EXPECT_EQ(readat(dev.get(), 512 * 100, 1024), outside);
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
}

TEST_F(Journal, AReadBackEqualToTheChangeMarksItAppliedAndUnpinningKeepsChanges) {
  const std::vector<uint8_t> w(512, 0x3C);
  ASSERT_EQ(put(512 * 8, w), 0);
  // The owner lets go of its blocks: the journal keeps the changed one.
  dev_ownerunlock(dev.get(), kOwnerA, kOwnerA);
  EXPECT_EQ(readat(dev.get(), 512 * 8, 512), w);
  // Written past the journal, then read back from the device with the read-back flag.
  ASSERT_EQ(flushdev(dev.get(), 0, w.data(), 8, 512, kDioWriteWithChanges | kDioNoCachePut), 0);
  EXPECT_TRUE(devmod_modified(dev.get()));
  std::vector<uint8_t> back(512);
  ASSERT_EQ(_readdevi(dev.get(), back.data(), 512, 512 * 8, nullptr, kDioBypassCache | kDioReadBack,
                      0),
            0);
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(readat(dev.get(), 512 * 8, 512, kDioDiskView), w);
  // The action stays: its undo makes the block modified again.
  EXPECT_TRUE(dev_rollmodaction(dev.get(), int32_t(kOwnerA), true));
  EXPECT_TRUE(devmod_modified(dev.get()));
}

TEST_F(Journal, ThePinnedLimitRefusesAndKeepsWhatWasJournalled) {
  devcfg::diskmaxmodsize = 4 * 512;
  devhandle small = test::openimage(path);
  ASSERT_NE(small, nullptr);
  std::vector<uint8_t> w(3 * 512, 0xEE);
  EXPECT_EQ(dev_modblock(small.get(), 0, w.data(), 0, w.size(), int32_t(kOwnerA), kCode), 0);
  EXPECT_TRUE(dev_canallocmodbuf(small.get(), 1));
  EXPECT_FALSE(dev_canallocmodbuf(small.get(), 513));
  EXPECT_EQ(dev_modblock(small.get(), 0, w.data(), 10, w.size(), int32_t(kOwnerA), kCode),
            kDevPinRefused);
  EXPECT_EQ(readat(small.get(), 0, w.size()), w);
  EXPECT_FALSE(dev_canallocmodbuf(small.get(), uint64_t(1) << 32));
  // Reading still works.
  EXPECT_EQ(readat(small.get(), 512 * 50, 512),
            std::vector<uint8_t>(data.begin() + 512 * 50, data.begin() + 512 * 51));
  devcfg::devcfg_reset();
}

TEST_F(Journal, SplittingAModifiedBlockKeepsEachPartsHistory) {
  ASSERT_EQ(put(512 * 20, std::vector<uint8_t>(4 * 512, 0x11)), 0);
  devcache_modaction(cache(), false);
  // A one-byte change in the middle narrows a new version to its sector.
  ASSERT_EQ(put(512 * 21 + 7, {0x22}), 0);
  EXPECT_EQ(cache().modifiedblocks, 3);
  EXPECT_TRUE(devcache_undo(cache()));
  EXPECT_EQ(readat(dev.get(), 512 * 20, 4 * 512), std::vector<uint8_t>(4 * 512, 0x11));
  EXPECT_TRUE(devcache_undo(cache()));
  EXPECT_EQ(readat(dev.get(), 512 * 20, 4 * 512),
            std::vector<uint8_t>(data.begin() + 512 * 20, data.begin() + 512 * 24));
  EXPECT_EQ(cache().modifiedblocks, 0);
  EXPECT_TRUE(devcache_rollmodactions(cache(), 2));
  std::vector<uint8_t> want(4 * 512, 0x11);
  want[512 + 7] = 0x22;
  EXPECT_EQ(readat(dev.get(), 512 * 20, 4 * 512), want);
}

TEST_F(Journal, ChangesLaidOverADeviceReadAreTheOnesThereAfterIt) {
  // A read through changes takes their blocks before the device read and lays them after it,
  // while the cache is unlocked: what happened meanwhile decides what is laid. The blocks are
  // taken by the lookup of the read or by the reach alone.
  const char* cases[] = {"nothing", "the block split by a new change", "the change undone",
                         "the changes dropped"};
  for (bool bylookup : {false, true}) {
    for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(std::string(cases[k]) + (bylookup ? ", by the lookup" : ", by the reach"));
      ASSERT_EQ(put(512 * 20, std::vector<uint8_t>(4 * 512, 0x11)), 0);
      devcache_modaction(cache(), false);
      overlayblocks seen;
      if (bylookup) {
        uint64_t offset, available;
        bool refused;
        ASSERT_LT(devcache_getcacheblock(cache(), 16, false, 16, true, false, false, offset,
                                         available, 0, false, refused, &seen),
                  0);
        EXPECT_EQ(available, 4u);  // the changed block is usable from the cache
        ASSERT_EQ(seen.reach, 16u);
      } else {
        ASSERT_EQ(devcache_overlayreach(cache(), 16, 16, &seen), 16u);
      }
      EXPECT_EQ(seen.n, 1);
      if (k == 1) {
        ASSERT_EQ(put(512 * 21 + 7, {0x22}), 0);
      } else if (k == 2) {
        EXPECT_TRUE(devcache_undo(cache()));
      } else if (k == 3) {
        dev_resetchanges(dev.get());
      }
      std::vector<uint8_t> got = at(data, 512 * 16, 512 * 16);
      devcache_overlay(cache(), 16, 0, got.data(), got.size(), &seen);
      EXPECT_EQ(got, readat(dev.get(), 512 * 16, 512 * 16));
      dev_clearcache(dev.get());  // no read data left before the next change
    }
  }
}

TEST_F(Journal, TheLookupOfAReadTakesTheReachThroughChanges) {
  // Changed blocks: 20-23, 30, ten single sectors 100, 102 .. 118 (more than a read notes), and
  // the last sector. Ending the reach: a change undone (a pinned block with nothing pending) at
  // 50 and read data at 60.
  ASSERT_EQ(put(512 * 20, std::vector<uint8_t>(4 * 512, 0x11)), 0);
  ASSERT_EQ(put(512 * 30 + 5, {0x22, 0x23}), 0);
  for (int i = 0; i < 10; i++) ASSERT_EQ(put(512 * (100 + 2 * i), {uint8_t(0x30 + i)}), 0);
  ASSERT_EQ(put(512 * (kSectors - 1) + 511, {0x44}), 0);
  ASSERT_EQ(put(512 * 50, {0x55}), 0);
  ASSERT_TRUE(devcache_undo(cache()));
  (void)readat(dev.get(), 512 * 60, 512);
  struct Case {
    uint64_t start, count;
  } cases[] = {
      {0, 64},                // through 20-23 and 30 up to the undone change
      {16, 6},                // ends inside 20-23
      {21, 4},                // starts inside a changed block: no reach
      {31, 30},               // up to the undone change at 50
      {51, 20},               // up to the read data at 60
      {61, 39},               // a gap of nothing: the whole request
      {99, 30},               // more changed blocks than a read notes
      {kSectors - 8, 8},      // the last sector
      {kSectors - 1, 1},      // only the last sector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    overlayblocks want, got;
    const uint64_t reach = devcache_overlayreach(cache(), c.start, c.count, &want);
    uint64_t offset, available, plainoffset, plainavailable;
    bool refused;
    const int32_t hit = devcache_getcacheblock(cache(), c.count, false, c.start, true, false,
                                               false, offset, available, 0, false, refused,
                                               &got);
    // The lookup itself answers as without the reach.
    EXPECT_EQ(hit, devcache_getcacheblock(cache(), c.count, false, c.start, true, false, false,
                                          plainoffset, plainavailable, 0, false, refused));
    EXPECT_EQ(available, plainavailable);
    EXPECT_EQ(got.reach, reach);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.complete, want.complete);
    for (int i = 0; i < got.n && i < want.n; i++) {
      EXPECT_EQ(got.pos[i], want.pos[i]);
      EXPECT_EQ(got.start[i], want.start[i]);
    }
  }
  // What the reads of the current view return, in requests that cut the changed blocks and
  // end at the last sector.
  std::vector<uint8_t> want = data;
  std::fill(want.begin() + 512 * 20, want.begin() + 512 * 24, 0x11);
  want[512 * 30 + 5] = 0x22;
  want[512 * 30 + 6] = 0x23;
  for (int i = 0; i < 10; i++) want[512 * (100 + 2 * i)] = uint8_t(0x30 + i);
  want.back() = 0x44;
  for (size_t request : {size_t(11 * 512 + 100), size_t(64 * 512), want.size()}) {
    std::vector<uint8_t> got;
    for (size_t at = 0; at < want.size(); at += request) {
      const std::vector<uint8_t> piece =
          readat(dev.get(), int64_t(at), std::min(request, want.size() - at));
      got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(got, want) << request;
  }
}

// The questions before a change of another owner.
TEST_F(Journal, QuestionsAboutUnappliedChanges) {
  struct Case {
    uint8_t holdchanges;
    int32_t answer;
    bool started;
    uint16_t asked;
  } cases[] = {
      {1, kIdCancel, false, 1568},     // Cancel
      {1, kAnswerSecond, true, 1568},  // Merge
      {0, kAnswerSecond, true, 1567},
      {1, kAnswerThird, true, 1568},  // Discard
  };
  for (const Case& c : cases) {
    dev_resetchanges(dev.get());
    devcfg::holdchanges = c.holdchanges;
    ASSERT_EQ(put(0, {1, 2}), 0);
    // The editor that made them continues without a question.
    ui.asked.clear();
    EXPECT_TRUE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerA), true, false));
    dev_endmodaction(dev.get(), int32_t(kOwnerA), true);
    EXPECT_TRUE(ui.asked.empty());
    ui.answers = {c.answer};
    EXPECT_EQ(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerB), true, false), c.started);
    EXPECT_TRUE(ui.questioned(c.asked)) << c.asked;
    if (c.started) dev_endmodaction(dev.get(), int32_t(kOwnerB), true);
    EXPECT_EQ(devmod_modified(dev.get()), c.answer != kAnswerThird) << c.answer;
  }
  devcfg::devcfg_reset();
  // Loaded change files always ask, even about their own earlier changes.
  dev_resetchanges(dev.get());
  ASSERT_EQ(put(0, {5}, kOwnerChangeFile), 0);
  ui.asked.clear();
  ui.answers = {kAnswerSecond};
  EXPECT_TRUE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerChangeFile), true, false));
  dev_endmodaction(dev.get(), int32_t(kOwnerChangeFile), true);
  EXPECT_TRUE(ui.questioned(1568));
}

TEST_F(Journal, HoldStopsTheQuestionsUntilTheNextChange) {
  ASSERT_EQ(put(0, {1}), 0);
  EXPECT_TRUE(dev_newmodifiedbyowner(dev.get(), int32_t(kOwnerA)));
  ui.answers = {kAnswerSecond};  // Hold
  EXPECT_TRUE(dev_writeholddiscard(nullptr, dev.get(), int32_t(kOwnerA), true));
  EXPECT_TRUE(ui.questioned(1566));
  ui.asked.clear();
  EXPECT_TRUE(dev_writeholddiscard(nullptr, dev.get(), int32_t(kOwnerA), true));
  EXPECT_TRUE(ui.asked.empty());
  ASSERT_EQ(put(1, {2}), 0);
  EXPECT_TRUE(dev_newmodifiedbyowner(dev.get(), int32_t(kOwnerA)));
  // Undo in place of discard when the owner's run does not start the journal.
  ASSERT_EQ(put(512, {3}, kOwnerB), 0);
  ui.answers = {kAnswerThird};
  EXPECT_TRUE(dev_writeholddiscard(nullptr, dev.get(), int32_t(kOwnerB), true));
  EXPECT_EQ(readat(dev.get(), 512, 1), std::vector<uint8_t>{data[512]});
  EXPECT_EQ(readat(dev.get(), 0, 2), (std::vector<uint8_t>{1, 2}));
}

// Where the journal ends with the question (the device closes, the program quits), "Hold" is
// not offered: the answers are Write, Discard and Cancel, and Cancel keeps the changes.
TEST_F(Journal, HoldIsNotOfferedWhereTheJournalEnds) {
  constexpr uint16_t kWrite = 1555, kDiscard = 1556, kHold = 1558;
  ASSERT_EQ(put(0, {1}), 0);
  ui.answers = {kIdCancel};
  EXPECT_FALSE(dev_writeholddiscard(nullptr, dev.get(), 0, false));
  EXPECT_EQ(ui.buttons, (std::vector<uint16_t>{kWrite, kDiscard}));
  EXPECT_TRUE(devmod_modified(dev.get()));
  ui.answers = {kAnswerSecond};  // the second button: Discard
  EXPECT_TRUE(dev_writeholddiscard(nullptr, dev.get(), 0, false));
  EXPECT_FALSE(devmod_modified(dev.get()));
  EXPECT_EQ(readat(dev.get(), 0, 1), std::vector<uint8_t>{data[0]});
  // Allowed, it is offered second.
  ASSERT_EQ(put(0, {1}), 0);
  ui.answers = {kAnswerSecond};
  EXPECT_TRUE(dev_writeholddiscard(nullptr, dev.get(), 0, true));
  EXPECT_EQ(ui.buttons, (std::vector<uint16_t>{kWrite, kHold, kDiscard}));
  EXPECT_TRUE(devmod_modified(dev.get()));
}

TEST_F(Journal, ResetAsksAndReadOnlyDevicesRefuse) {
  ASSERT_EQ(put(0, {1}), 0);
  ui.answers = {kIdNo};
  EXPECT_FALSE(devmod_resetchangesconfirmed(nullptr, dev.get(), false));
  EXPECT_TRUE(ui.shown(1569));
  ui.answers = {kIdYes};
  EXPECT_TRUE(devmod_resetchangesconfirmed(nullptr, dev.get(), true));
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
  dev->params.init.imagetype = 1;
  std::vector<uint8_t> w(1, 0);
  EXPECT_EQ(dev_modblock(dev.get(), 0, w.data(), 0, 1, int32_t(kOwnerA), kCode),
            kDevWriteNotSupported);
  EXPECT_FALSE(dev_startmodaction(nullptr, dev.get(), int32_t(kOwnerA), true, false));
  EXPECT_TRUE(ui.shown(3230));
  dev->params.init.imagetype = 0;
}

}  // namespace
}  // namespace vorn
