// Value-frequency tables, the candidate set ordered by identity, the inference that folds MFT
// fragments into candidate volumes (fixed point, one fragment at a time against all at once) and
// the display order of the candidates.
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "ntfssearch/ntfsscan.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttypes.h"
#include "ntfssearch_support.h"

namespace vorn {
namespace {

using test::fragment;
using test::fragspec;

std::vector<int32_t> counts(const altvaluesarr& t) {
  std::vector<int32_t> out;
  for (const altvalue& e : t.entries) out.push_back(e.freq);
  return out;
}

TEST(ValueTables, TallyOverflowAndOrder) {
  // With four slots, a repeat of the same second argument for value 100 leaves its count at 1,
  // while second argument 6 raises it to 2.
  altvaluesarr t = allocaltvaluesarr(4);
  EXPECT_EQ(AddValue(&t, 5, 1, 100, 1, false), 0);
  EXPECT_EQ(AddValue(&t, 5, 1, 100, 1, false), 0);
  EXPECT_EQ(t.entries[0].freq, 1) << "the same evidence again";
  AddValue(&t, 6, 1, 100, 1, false);
  EXPECT_EQ(t.entries[0].freq, 2) << "another source";

  t = allocaltvaluesarr(4);
  AddValue(&t, 0, 10, 1, 0, false);
  AddValue(&t, 0, 5, 2, 0, false);
  AddValue(&t, 0, 3, 3, 0, true);
  AddValue(&t, 0, 1, 4, 0, false);
  EXPECT_EQ(counts(t), (std::vector<int32_t>{10, 5, 3, 1}));
  // All four slots are taken, so value 5 with count 4 needs another entry's place. The one that
  // goes is value 3, added with true and counted 3, not the smaller value 4 with count 1. The
  // return value is the slot taken, 2, and the lost count 3 is booked in overflow.
  EXPECT_EQ(AddValue(&t, 0, 4, 5, 0, false), 2);
  EXPECT_EQ(counts(t), (std::vector<int32_t>{10, 5, 4, 1}));
  EXPECT_EQ(t.entries[2].value, 5);
  EXPECT_EQ(t.overflow, 3);
  EXPECT_EQ(AddValue(&t, 0, 0, 6, 0, false), -1);
  // A count of 1 is enough to push out the last entry, which also has 1, whereas a count of 0 was
  // turned away. The overflow adds up what was displaced: 3 + 1 = 4.
  EXPECT_EQ(AddValue(&t, 0, 1, 6, 0, false), 3);
  EXPECT_EQ(t.entries[3].value, 6);
  EXPECT_EQ(t.overflow, 4);
  altvaluesarr full = t;
  EXPECT_EQ(AddValue(&full, 0, 0, 7, 0, false), -1);
  EXPECT_EQ(AddValue(nullptr, 0, 1, 7, 0, false), -1);
  // A table without slots has nothing to displace, so it refuses the value just as a null table
  // does.
  altvaluesarr none = allocaltvaluesarr(0);
  EXPECT_EQ(AddValue(&none, 0, 1, 7, 0, false), -1);

  // Among equal counts the latest raised stands first.
  t = allocaltvaluesarr(8);
  AddValue(&t, 1, 2, 10, 0, false);
  AddValue(&t, 1, 2, 20, 0, false);
  EXPECT_EQ(t.entries[0].value, 20);
  AddValue(&t, 2, 1, 10, 0, false);  // 10 rises to 3
  // Value 30 enters with 3 and passes value 10, which reached 3 earlier, so the order is 30, 10,
  // 20.
  AddValue(&t, 1, 3, 30, 0, false);
  EXPECT_EQ(t.entries[0].value, 30);
  EXPECT_EQ(t.entries[1].value, 10);
  EXPECT_EQ(t.entries[2].value, 20);
  int32_t at;
  // The index of the value comes back through the second argument; 20 still has its count of 2 and
  // stands last.
  EXPECT_EQ(GetValueFreq(&t, at, 20), 2);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(ValueTested(&t, 20), -1);
  EXPECT_EQ(SetValueTested(&t, 2, 5, 20, true), 0) << "raised to 5, moved to the front";
  EXPECT_EQ(ValueTested(&t, 20), 0);
  // Setting the count to 5 moved 20 from index 2 to 0, so an index read before such a call is
  // stale. Index and value must agree, or the call returns -1.
  EXPECT_EQ(SetValueTested(&t, 1, 5, 20, true), -1) << "another value at that index";
}

TEST(ValueTables, ReliabilityAndNoise) {
  altvaluesarr t = test::starttable({{1, 2}}, 0);
  EXPECT_TRUE(altvalues_reliable(&t));
  // The table holds the same single entry as before; only the second argument of starttable
  // differs, and 5 is enough to make the result unreliable.
  t = test::starttable({{1, 2}}, 5);
  EXPECT_FALSE(altvalues_reliable(&t));
  t = test::starttable({{1, 3}, {2, 1}});
  EXPECT_TRUE(altvalues_reliable(&t));
  // Value 2 was seen once against three sightings of value 1, so it counts as noise and reports 0.
  // Below, one against two is still reported as 1.
  EXPECT_EQ(GetCorrValueFreq(&t, 2), 0);
  EXPECT_EQ(GetArrIndxCorrValueFreq(&t, 1), 0);
  t = test::starttable({{1, 2}, {2, 1}});
  EXPECT_EQ(GetCorrValueFreq(&t, 2), 1);
  EXPECT_EQ(GetArrCorrValue(&t, 0), 1);
  // The lookup by index is stricter than the one by value: the entry whose count was just reported
  // as 1 yields no value here. An index past the end gives 0 as a count.
  EXPECT_EQ(GetArrCorrValue(&t, 1), -1);
  EXPECT_EQ(GetArrIndxCorrValueFreq(&t, 5), 0);
  EXPECT_FALSE(isArrIndxCorrForSize(&t, 1));
}

TEST(Candidates, IdentityOrder) {
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  auto vp = [](uint32_t file, uint32_t clus, int64_t start) {
    volparams p;
    p.FILE = file;
    p.CLUS = clus;
    p.start = start;
    return p;
  };
  EXPECT_LT(ntfsscan_volcompare(vp(1024, 4096, -1), vp(1024, 4096, 0)), 0);
  // The record size decides first, then the cluster size, then the start as a signed number. A
  // start of 1 << 30 therefore can't outweigh a smaller cluster size.
  EXPECT_LT(ntfsscan_volcompare(vp(1024, 4096, 1 << 30), vp(1024, 8192, 0)), 0);
  EXPECT_LT(ntfsscan_volcompare(vp(1024, 0xFFFFFFFF, 0), vp(4096, 512, 0)), 0);
  EXPECT_LT(ntfsscan_volcompare(vp(1024, 4096, -512), vp(1024, 4096, 0)), 0);
  // The return value is the position in vols, which grows in order of arrival. Only the sorted
  // list of indices follows the identity, so positions already handed out stay valid when a
  // smaller identity arrives.
  EXPECT_EQ(ntfsscan_voladdsorted(s, vp(1024, 4096, 4096), false), 0);
  EXPECT_EQ(ntfsscan_voladdsorted(s, vp(1024, 4096, -1), false), 1);
  EXPECT_EQ(ntfsscan_voladdsorted(s, vp(512, 4096, 0), false), 2);
  volparams again = vp(1024, 4096, 4096);
  again.support = 9;
  // An equal identity is never added twice. The last argument decides whether the stored candidate
  // is kept or overwritten, and support isn't part of the identity.
  EXPECT_EQ(ntfsscan_voladdsorted(s, again, false), 0);
  EXPECT_EQ(s.volumes.vols[0].support, 0);
  EXPECT_EQ(ntfsscan_voladdsorted(s, again, true), 0);
  EXPECT_EQ(s.volumes.vols[0].support, 9);
  EXPECT_EQ(s.volumes.sorted, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(ntfsscan_volgetsorted(s, vp(1024, 4096, -1)), 1);
  EXPECT_EQ(ntfsscan_volgetsorted(s, vp(1024, 4096, 8192)), -1);
  // A rebuild puts the later of two equal identities first.
  s.volumes.vols.push_back(vp(512, 4096, 0));
  // The push straight into vols bypassed the sorted list, so it has to be rebuilt before the next
  // lookup. The rebuild also leaves room for at least kVolsStep further candidates.
  ntfsscan_volsortupdate(s);
  EXPECT_EQ(s.volumes.sorted, (std::vector<int32_t>{3, 2, 1, 0}));
  EXPECT_GE(s.volumes.vols.capacity(), s.volumes.vols.size() + kVolsStep);
}

// Set and statistics live as long as the object, so successive calls of run fold their fragments
// into the same candidates. The two change flags are dropped; tests that need them call the
// function directly.
struct folded {
  ntvolumes_params set;
  std::vector<volstat> stats;
  folded() { allocntvolumes_params(set); }
  int32_t run(const mftsecfrag& f, int32_t limit = -1) {
    bool fc = false, ch = false;
    return ntfs_volumes_processmftrun(set, stats, limit, -1, 0, f, fc, ch);
  }
};

TEST(Candidates, MadeFromFragments) {
  folded v;
  EXPECT_EQ(v.run(fragment({.FILE = 1024, .CLUS = 4096, .starts = {{-512, 3}}, .maxclus = 99})), 0);
  ASSERT_EQ(v.set.count(), 1);
  EXPECT_EQ(v.set.vols[0].start, -512);
  // The offset within a cluster stays non-negative for a negative start: -512 + 4096 = 3584.
  EXPECT_EQ(v.set.vols[0].coffs, 3584);
  EXPECT_EQ(v.set.vols[0].support, 3);
  // The highest cluster number is 99 and counting begins at 0, which makes 100 clusters.
  EXPECT_EQ(v.set.vols[0].sizeall, 100 * 4096);
  EXPECT_EQ(v.set.lowchanged, 0);

  // Without a start table: at most one candidate, with unknown start, only with a record size.
  folded w;
  EXPECT_EQ(w.run(fragment({.FILE = 0})), -1);
  EXPECT_EQ(w.set.count(), 0);
  EXPECT_EQ(w.run(fragment({.FILE = 1024, .CLUS = 0, .maxclus = 9})), 0);
  EXPECT_EQ(w.run(fragment({.FILE = 1024, .CLUS = 4096, .maxclus = 19})), 0);
  ASSERT_EQ(w.set.count(), 1);
  EXPECT_EQ(w.set.vols[0].start, -1);
  EXPECT_EQ(w.set.vols[0].coffs, -1);
  EXPECT_EQ(w.set.vols[0].CLUS, 4096u) << "taken from the second fragment";
  EXPECT_EQ(w.stats[0].sizeB, 20 * 4096);

  // A full set only updates.
  const int32_t old = ntfsmaxvolumes;
  // The limit is a global, so it is put back at the end of the test; otherwise later tests would
  // run with a single candidate.
  ntfsmaxvolumes = 1;
  folded x;
  x.run(fragment({.starts = {{1 << 20, 3}}, .maxclus = 10}));
  bool fc = false, ch = false;
  // The second start would need a candidate of its own, hence -1. The fragment still enlarges the
  // first one, from 11 to 51 clusters.
  EXPECT_EQ(ntfs_volumes_processmftrun(x.set, x.stats, -1, 0, 1,
                                       fragment({.starts = {{2 << 20, 3}}, .maxclus = 50}), fc, ch),
            -1);
  EXPECT_EQ(x.set.count(), 1);
  EXPECT_TRUE(ch) << "the existing candidate's size of all grew";
  EXPECT_TRUE(fc);
  EXPECT_EQ(x.stats[0].sizeB, 51 * 4096);
  ntfsmaxvolumes = old;
}

// A recorded fragment sequence of two volumes and noise.
std::vector<mftsecfrag> recorded() {
  std::vector<mftsecfrag> out;
  // The fixed seed makes every call return the same sequence, so results from separate calls can
  // be compared.
  std::mt19937 rng(1961);
  const int64_t a = 1 << 20, b = int64_t(64) << 20;
  for (int i = 0; i < 60; i++) {
    fragspec s;
    s.ofs = int64_t(i) * 65536 + (i % 2 ? a : b);
    s.file = i % 7 == 0 ? -1 : i * 16;
    s.maxclus = int64_t(rng() % 5000);
    switch (i % 6) {
      case 0: s.starts = {{a, 3 + int32_t(rng() % 3)}, {b, 1}}; break;
      case 1: s.starts = {{b, 2}, {a, 2}}; s.CLUS = 512; break;
      case 2: break;  // no table
      case 3: s.starts = {{a, 1}}; s.CLUS = 0; break;
      // The start a + 4096 lies one 4096-byte step beside a, a near miss that competes with the
      // true one.
      case 4: s.starts = {{b, 4}, {a + 4096, 2}}; s.CLUS = 512; break;
      case 5: s.starts = {{a, 2}}; s.FILE = i % 4 ? 1024 : 4096; break;
    }
    out.push_back(fragment(s));
    if (i % 6 == 5) out.back().starts = test::starttable({{a, 2}}, 0);
  }
  return out;
}

using summary = std::vector<std::tuple<uint32_t, uint32_t, uint32_t, int64_t, int32_t, int64_t,
                                       int64_t, int32_t>>;
summary summarize(const ntvolumes_params& set) {
  summary out;
  for (const volparams& v : set.vols)
    out.emplace_back(v.FILE, v.CLUS, v.INDX, v.start, v.coffs, v.size, v.sizeall, v.support);
  // Sorting removes the order in which candidates were found, which may differ between the ways of
  // folding; only their contents are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Candidates, OneFragmentAtATimeReachesTheSameFixedPoint) {
  const std::vector<mftsecfrag> frags = recorded();
  mftsecruns all;
  all.runs = frags;
  folded once;
  bool fc, ch;
  EXPECT_TRUE(ntfs_add_volumes_waitall(all, once.set, once.stats, -1, fc, ch, nullptr));
  EXPECT_TRUE(ch);
  const summary want = summarize(once.set);
  ASSERT_GE(want.size(), 2u);
  // Converged: every call answers false at once.
  for (int k = 0; k < 3; k++) EXPECT_FALSE(ntfs_add_volumes_iterate(all, once.set, once.stats, -1, fc, ch));

  folded step;
  // The loop ends only when a call reports nothing left to do, so a fold that never settles would
  // hang here.
  while (ntfs_add_volumes_iterate(all, step.set, step.stats, -1, fc, ch)) {
  }
  EXPECT_EQ(summarize(step.set), want) << "one fragment per call over the whole list";

  // Fragments arriving one by one, one step per fragment, the rest when the search ends.
  mftsecruns grown;
  folded live;
  for (const mftsecfrag& f : frags) {
    grown.runs.push_back(f);
    // Each step may work with candidates that later fragments still change, so the closing wait
    // has to bring the early fragments up to date as well.
    ntfs_add_volumes_iterate(grown, live.set, live.stats, -1, fc, ch);
  }
  ntfs_add_volumes_waitall(grown, live.set, live.stats, -1, fc, ch, nullptr);
  EXPECT_EQ(summarize(live.set), want) << "fragments appended while folding";

  // New fragments or a rescan start the work again.
  grown.runs.push_back(fragment({.starts = {{int64_t(9) << 30, 5}}}));
  EXPECT_TRUE(ntfs_add_volumes_iterate(grown, live.set, live.stats, -1, fc, ch));
  ntfs_add_volumes_waitall(grown, live.set, live.stats, -1, fc, ch, nullptr);
  EXPECT_FALSE(ntfs_add_volumes_iterate(grown, live.set, live.stats, -1, fc, ch));
  // No fragment is added this time; the flag alone restarts the work. The last check shows that it
  // is used up and doesn't restart it forever.
  live.set.rescan = 1;
  EXPECT_TRUE(ntfs_add_volumes_iterate(grown, live.set, live.stats, -1, fc, ch));
  ntfs_add_volumes_waitall(grown, live.set, live.stats, -1, fc, ch, nullptr);
  EXPECT_FALSE(ntfs_add_volumes_iterate(grown, live.set, live.stats, -1, fc, ch));
}

TEST(Candidates, SynchronisingThroughTheState) {
  struct window : ntfs_searchwindow {
    int woken = 0;
    void wakeup() override { woken++; }
  } w;
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  EXPECT_EQ(s.version, 0x30004u);
  s.window = &w;
  s.mftruns.runs = recorded();
  // Without waiting, the call leaves work pending but already reports a change and wakes the
  // window. The call with true works until nothing is pending.
  ntfs_update_volumes_sync(s, false, nullptr);
  EXPECT_EQ(s.pending, 1);
  EXPECT_EQ(s.volschanged, 1);
  EXPECT_EQ(w.woken, 1);
  ntfs_update_volumes_sync(s, true, nullptr);
  EXPECT_EQ(s.pending, 0);
  ntfs_updatestatus_sync(s, true);
  EXPECT_EQ(w.updatepending, 1);
  EXPECT_EQ(w.woken, 3);
  ntfs_updatestatus_sync(s, true);
  EXPECT_EQ(w.woken, 3) << "a wake-up is already requested";
  // The device scan's module ranks its candidates itself.
  ntfs_scan_info m;
  alloc_ntfs_scan_info(m);
  m.mode1 = 1;
  m.mftruns.runs = recorded();
  ntfs_update_volumes_sync(m, true, nullptr);
  EXPECT_EQ(m.volumes.count(), 0);
}

TEST(Candidates, DisplayOrderIsStableAndFollowsTheFocus) {
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  const int32_t support[] = {3, 5, 3, 5, 1};
  const int64_t start[] = {-1, 4096, 0, -1, 8192};
  for (int i = 0; i < 5; i++) {
    volparams p;
    p.support = support[i];
    p.start = start[i];
    s.volumes.vols.push_back(p);
  }
  s.sortmode = 1;
  s.focus = 2;
  EXPECT_TRUE(dlg_ntfs_sort_volumes(s, true));
  // Support falls from 5 to 1, and equal support keeps the index order: 1 before 3, 0 before 2.
  // The focus names candidate 2, which now stands at position 3.
  EXPECT_EQ(s.order, (std::vector<int32_t>{1, 3, 0, 2, 4}));
  EXPECT_EQ(s.focuspos, 3);
  s.sortmode = 2;
  EXPECT_TRUE(dlg_ntfs_sort_volumes(s, false));
  // Known starts rise 0, 4096, 8192, and the unknown -1 goes last, unlike in the identity order,
  // where it precedes 0.
  EXPECT_EQ(s.order, (std::vector<int32_t>{2, 1, 4, 0, 3})) << "equal starts by index";
  EXPECT_EQ(s.focuspos, 0);
  EXPECT_FALSE(dlg_ntfs_sort_volumes(s, false)) << "already in order";
  s.sortmode = 0;
  s.focus = -1;
  dlg_ntfs_sort_volumes(s, false);
  EXPECT_EQ(s.order, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(s.focuspos, -1);
}

}  // namespace
}  // namespace vorn
