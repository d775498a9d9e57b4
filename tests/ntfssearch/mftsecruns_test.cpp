// The MFT-fragment list: room, correspondence classes, the view filter, the selection passes with
// the related starts of the default mask, sort orders, overlapping record numbers and the index by
// device position against a brute-force model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "mftruns_model.h"
#include "ntfssearch_support.h"

namespace vorn {
namespace {

using test::fragment;
using test::fragspec;

// Builds fragments in memory and compares the classes, listings and selected marks that the list
// functions give them with fixed rows. Most selection tests judge the fragments against one
// candidate volume that starts at kStart. The class from mftrun_corrflag, the check mask and the
// view filter together decide which fragments are listed. The last test instead indexes random
// lists by position and holds the lookups against a plain scan.
constexpr int64_t kStart = 1 << 20;

volparams candidate(int64_t start = kStart) {
  volparams p;
  p.FILE = 1024;
  p.CLUS = 4096;
  p.start = start;
  // A start of -1 means unknown and has no offset within a cluster either, so -1 is passed on
  // instead of a remainder.
  p.coffs = start == -1 ? -1 : int32_t(start % 4096);
  return p;
}

TEST(MftRuns, RoomGrowsInStepsUpToTheLimit) {
  mftsecruns l;
  allocmftsecruns(l);
  EXPECT_EQ(l.capacity, 65536);
  EXPECT_EQ(l.view.checkmask, 0x22Cu);
  // One entry more than 65,536 adds a whole step of 65,536. The result tells whether the list
  // grew, so false means either room enough or a refusal.
  EXPECT_TRUE(reallocmftsecruns(l, 65537));
  EXPECT_EQ(l.capacity, 131072);
  EXPECT_FALSE(reallocmftsecruns(l, 70000)) << "room enough: nothing grows";
  EXPECT_FALSE(reallocmftsecruns(l, int64_t(ntfsmaxmftruns) + 1));
  EXPECT_EQ(l.capacity, 131072);
  // The list may always grow to 65,536 entries, whatever the limit.
  const int32_t old = ntfsmaxmftruns;
  // The limit is a global, so the old value is put back at the end for the other tests.
  ntfsmaxmftruns = 10;
  EXPECT_FALSE(reallocmftsecruns(l, 65536 * 3));
  mftsecruns small;
  EXPECT_TRUE(reallocmftsecruns(small, 65536));
  EXPECT_EQ(small.capacity, 65536);
  ntfsmaxmftruns = old;
}

TEST(MftRuns, CorrespondenceClasses) {
  const volparams p = candidate(), nostart = candidate(-1);
  volparams other = candidate();
  other.FILE = 4096;
  // Another start counted three times makes a table reliable, and then two counts for the
  // candidate's start confirm it (class 8). The same two counts alone give class 4. A single count
  // beside a reliable start elsewhere is reported as 0, but as 1 when the table is unreliable.
  struct row {
    const char* what;
    const volparams* p;
    fragspec f;
    int32_t cls, count;
  } rows[] = {
      {"no parameters, reliable starts", nullptr, {.starts = {{kStart, 3}}}, 6, 0},
      {"no parameters, no starts", nullptr, {}, 4, 0},
      {"unknown start, reliable starts", &nostart, {.starts = {{kStart, 3}}}, 1, 0},
      {"another record size", &other, {}, 1, 0},
      {"confirms the start with two", &p, {.starts = {{5 << 20, 3}, {kStart, 2}}}, 8, 2},
      {"two counts without $MFT evidence", &p, {.starts = {{kStart, 2}}}, 4, 2},
      {"confirms the start firmly", &p, {.starts = {{kStart, 3}}}, 8, 3},
      {"reliable elsewhere", &p, {.starts = {{5 << 20, 3}, {kStart, 1}}}, 2, 0},
      {"unreliable table", &p, {.starts = {{kStart, 1}}}, 4, 1},
      {"another cluster size fits no candidate", &p, {.CLUS = 512}, 1, 0},
  };
  for (const row& r : rows) {
    // No row expects -1, so a call that left the count unset would fail.
    int32_t count = -1;
    EXPECT_EQ(mftrun_corrflag(r.p, fragment(r.f), count), r.cls) << r.what;
    EXPECT_EQ(count, r.count) << r.what;
  }
  // Two counts from the $MFT record are reliable.
  mftsecfrag f = fragment({});
  // The same two counts for this start gave class 4 in the rows above.
  f.starts = test::starttable({{kStart, 2}}, 0);
  int32_t count;
  EXPECT_EQ(mftrun_corrflag(&p, f, count), 8);
}

TEST(MftRuns, Filter) {
  mftrunsview v;
  v.filter = 1;
  v.numfrom = 100;
  // Records 90 to 99 end right before 100 and still pass, so the lower number bound admits a
  // fragment that only touches it. One record less and it is out.
  EXPECT_TRUE(mftrun_filtered(fragment({.file = 90, .len = 10}), v));
  EXPECT_FALSE(mftrun_filtered(fragment({.file = 90, .len = 9}), v));
  // A file of -1 means no record number. Taken as a number, 500 records from there would reach
  // past 100 and pass.
  EXPECT_FALSE(mftrun_filtered(fragment({.file = -1, .len = 500}), v));
  v = mftrunsview{};
  v.filter = 1;
  v.ofsfrom = 8192;
  // Eight records of 1,024 bytes end exactly at 8,192. Unlike the number bound, the position bound
  // needs a byte inside the range. The upper bounds are exclusive too, for positions and for
  // numbers.
  EXPECT_FALSE(mftrun_filtered(fragment({.ofs = 0, .len = 8}), v)) << "ends at the range";
  EXPECT_TRUE(mftrun_filtered(fragment({.ofs = 0, .len = 9}), v));
  v.ofsto = 16384;
  EXPECT_FALSE(mftrun_filtered(fragment({.ofs = 16384}), v));
  v = mftrunsview{};
  v.filter = 1;
  v.minlen = 4;
  v.maxlen = 8;
  v.numto = 50;
  v.clusfilter = 512;
  // Each refused fragment from here on breaks one condition only. A cluster size of 0 passes the
  // cluster filter, so it cannot be the cause in the first three.
  EXPECT_FALSE(mftrun_filtered(fragment({.file = 0, .len = 3, .CLUS = 0}), v));
  EXPECT_FALSE(mftrun_filtered(fragment({.file = 0, .len = 9, .CLUS = 0}), v));
  EXPECT_FALSE(mftrun_filtered(fragment({.file = 50, .len = 4, .CLUS = 0}), v));
  EXPECT_FALSE(mftrun_filtered(fragment({.file = 0, .len = 4, .CLUS = 4096}), v));
  EXPECT_TRUE(mftrun_filtered(fragment({.file = 0, .len = 4, .CLUS = 0}), v));
  // A fragment whose end lies beyond 64 bits wraps nowhere.
  mftsecfrag huge = fragment({.ofs = INT64_MAX - 10, .len = INT32_MAX, .FILE = UINT32_MAX});
  v = mftrunsview{};
  v.filter = 1;
  // The true end exceeds INT64_MAX. Wrapped, it would be negative, fall below this bound and hide
  // the fragment.
  v.ofsfrom = INT64_MAX - 1;
  EXPECT_TRUE(mftrun_filtered(huge, v));
}

// With the default mask a fragment that fits without confirming the start joins only through a
// start it shares with a confirming fragment (also one the filter hides), never through the
// candidate's own start.
TEST(MftRuns, DefaultMaskTakesRelatedFragmentsInTheSecondPass) {
  const volparams p = candidate();
  const int64_t s1 = 3 << 20, s2 = 5 << 20, s3 = 7 << 20, s4 = 9 << 20;
  mftsecruns l;
  allocmftsecruns(l);
  l.runs = {
      fragment({.ofs = 0x10000, .file = 0, .starts = {{kStart, 3}, {s1, 2}}}),   // 8
      fragment({.ofs = 0x20000, .file = 16, .starts = {{s1, 3}}}),                // 2, related
      fragment({.ofs = 0x30000, .file = 32, .starts = {{s2, 3}}}),                // 2, alone
      fragment({.ofs = 0x40000, .file = 48, .starts = {{s3, 3}, {kStart, 1}}}),   // 2, noise
      fragment({.ofs = 0x50000, .file = 64, .len = 5, .starts = {{kStart, 3}, {s4, 2}}}),  // 8
      fragment({.ofs = 0x60000, .file = 80, .starts = {{s4, 3}}}),                // 2, related
      fragment({.ofs = 0x70000, .file = 96}),                                     // 4
  };
  l.view.filter = 1;
  l.view.minlen = 10;  // hides fragment 4
  mftsortruns s;
  mftselstats t;
  EXPECT_TRUE(update_volume_sortruns_ex(nullptr, &s, &t, &l, nullptr, false, true, true, &p, l.view));
  // Fragment 0 confirms the start and also names s1, which brings in fragment 1. Fragment 3 shares
  // only kStart with it, which does not count, and s2 of fragment 2 occurs nowhere else.
  EXPECT_EQ(s, (mftsortruns{0, 1, 5, 6}));
  std::vector<int> sel;
  for (const mftsecfrag& f : l.runs) sel.push_back(f.selected);
  // Fragment 4 is hidden, so it is neither listed nor selected, yet its s4 still brings in
  // fragment 5.
  EXPECT_EQ(sel, (std::vector<int>{1, 1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(t.acccount, 4);
  // Only fragment 0 is both listed and confirming, and its three counts for kStart make up the
  // sum.
  EXPECT_EQ(t.confcount, 1);
  EXPECT_EQ(t.countsum, 3);
  // Without 0x20 only the first pass counts.
  mftrunsview v = l.view;
  v.checkmask = 0x20C;
  update_volume_sortruns_ex(nullptr, &s, nullptr, &l, nullptr, false, true, true, &p, v);
  // What remains is class 8 (fragment 0) and class 4 (fragment 6), through the mask bits 0x8 and
  // 0x4.
  EXPECT_EQ(s, (mftsortruns{0, 6}));
  // With 0x2 besides 0x20 a class-2 fragment is listed once.
  v.checkmask = 0x22E;
  update_volume_sortruns_ex(nullptr, &s, &t, &l, nullptr, false, true, true, &p, v);
  // Fragments 1 and 5 now qualify by their class and again by a shared start. All but the hidden
  // fragment 4 are listed, which makes six.
  EXPECT_EQ(s, (mftsortruns{0, 1, 2, 3, 5, 6}));
  EXPECT_EQ(t.acccount, 6);
}

TEST(MftRuns, DisablingOnlyDeselectsMismatches) {
  const volparams p = candidate();
  mftsecruns l;
  allocmftsecruns(l);
  l.runs = {fragment({.FILE = 4096}), fragment({}),
            fragment({.starts = {{kStart, 3}}}), fragment({.starts = {{kStart + 4096, 3}}})};
  for (mftsecfrag& f : l.runs) f.selected = 1;
  // This fragment fits but is off beforehand: the first call must not turn it on, the marking call
  // must.
  l.runs[1].selected = 0;
  EXPECT_TRUE(ntfssync_disableselmftruns(nullptr, &p, l, 0x22C, false));
  std::vector<int> sel, mis;
  for (const mftsecfrag& f : l.runs) {
    sel.push_back(f.selected);
    mis.push_back(f.mismatch);
  }
  // Fragment 3 points reliably to another start, a class the mask does not take. It still stays
  // selected, because only the differing record size of fragment 0 counts as a mismatch here.
  EXPECT_EQ(sel, (std::vector<int>{0, 0, 1, 1}));
  EXPECT_EQ(mis, (std::vector<int>{1, 0, 0, 0}));
  // Marking selects what the mask accepts and deselects the rest.
  EXPECT_TRUE(ntfssync_disableselmftruns(nullptr, &p, l, 0x22C, true));
  sel.clear();
  for (const mftsecfrag& f : l.runs) sel.push_back(f.selected);
  // Fragment 3 shares no start with the confirming fragment 2, so 0x20 does not bring it in
  // either.
  EXPECT_EQ(sel, (std::vector<int>{0, 1, 1, 0}));
}

TEST(MftRuns, SortOrdersKeepEqualItemsInInsertionOrder) {
  mftsecruns l;
  allocmftsecruns(l);
  l.runs = {
      fragment({.ofs = 300, .file = 10, .len = 5, .starts = {{1000, 4}}}),
      fragment({.ofs = 100, .file = -1, .len = 8}),
      fragment({.ofs = 200, .file = 10, .len = 9, .starts = {{500, 3}}}),
      fragment({.ofs = 100, .file = 5, .len = 8, .starts = {{500, 3}}}),
      fragment({.ofs = 50, .file = -1, .len = 8}),
  };
  l.runs[1].indxclus.resize(2);
  // The short run appears in the lists as item -1. Its position 150 puts it between 100 and 200 in
  // mode 2, and its 4 records put it last in mode 1.
  l.rest.push_back(mftshortrun{150, 4, 1024});
  struct row {
    int32_t mode;
    mftsortruns want;
  } rows[] = {
      {-1, {0, 1, 2, 3, 4, -1}}, {1, {2, 3, 1, 4, 0, -1}}, {2, {4, 1, 3, -1, 2, 0}},
      {7, {3, 2, 0, 1, 4, -1}},  {8, {0, 3, 2, 1, 4, -1}}, {0, {3, 2, 0, 1, 4, -1}},
  };
  for (const row& r : rows) {
    mftrunsview v = l.view;
    v.sortcol = r.mode;
    // Without a candidate these fragments are of class 6 or 4, so a mask with 0x2 and 0x4 leaves
    // none of them out.
    v.checkmask = 0x16;
    mftsortruns s;
    update_volume_sortruns_ex(nullptr, &s, nullptr, &l, nullptr, false, false, false, nullptr, v);
    EXPECT_EQ(s, r.want) << "mode " << r.mode;
    mftsortruns one;
    // Inserting must give the same order as sorting the whole list. The items come in insertion
    // order, so an equal one has to go behind those already placed.
    for (int32_t item : mftsortruns{0, 1, 2, 3, 4, -1}) addmftsecrun(l, one, item, r.mode);
    EXPECT_EQ(one, r.want) << "inserted one by one, mode " << r.mode;
  }
}

TEST(MftRuns, OverlappingRecordNumbers) {
  struct row {
    std::pair<int32_t, int32_t> a, b;
    bool merge;
    int second;  // selected afterwards
  } rows[] = {
      {{0, 100}, {100, 100}, false, 1}, {{0, 100}, {99, 51}, false, 0},
      {{0, 100}, {50, 100}, true, 1},   {{0, 100}, {10, 10}, true, 0},
      {{0, 100}, {10, 10}, false, 0},   {{50, 10}, {0, 50}, false, 1},
  };
  for (const row& r : rows) {
    mftsecruns l;
    l.runs = {fragment({.file = r.a.first, .len = r.a.second}),
              fragment({.file = r.b.first, .len = r.b.second})};
    for (mftsecfrag& f : l.runs) f.selected = 1;
    // The item listed first keeps its mark and the later one is measured against it. Without
    // merge, one shared number such as 99 deselects it. With merge, records 50-149 stay because
    // 100-149 are new, while 10-19 add nothing and go.
    mftruns_unmarknumbers(mftsortruns{0, 1}, l, false, r.merge);
    EXPECT_EQ(l.runs[0].selected, 1);
    EXPECT_EQ(l.runs[1].selected, r.second) << r.b.first << "+" << r.b.second;
  }
  mftsecruns l;
  l.runs = {fragment({.file = -1}), fragment({.file = 0, .len = 10})};
  l.runs[0].selected = l.runs[1].selected = 1;
  mftruns_unmarkfullduplicates(mftsortruns{0, 1}, l, true);
  EXPECT_EQ(l.runs[0].selected, 0) << "no record number: deselected";
  EXPECT_EQ(l.runs[1].selected, 1);

  // Records 5-9 and 20-29 are 15 different numbers. The gaps count from record 0: five before the
  // first fragment and ten between the two.
  l.runs = {fragment({.file = 5, .len = 5}), fragment({.file = 20, .len = 10})};
  int32_t gaps = 0;
  EXPECT_EQ(mftruns_diffnumbers(l, mftsortruns{0, 1}, gaps), 15);
  EXPECT_EQ(gaps, 15);
}

// ---- The offset index against a brute-force model ----

void checkindex(const mftsecruns& l, std::mt19937& rng, int64_t span) {
  // Positions also fall up to 100 bytes outside the span, where a lookup may find nothing on one
  // side.
  std::uniform_int_distribution<int64_t> pos(-100, span + 100);
  const uint32_t sizes[] = {512, 1024, 4096};
  for (int k = 0; k < 200; k++) {
    const int64_t q = pos(rng);
    // ASSERT leaves only this helper, so the calling test goes on with its next step.
    ASSERT_EQ(test::checkindexat(l, q, sizes[k % 3]), "") << "q " << q;
  }
}

TEST(MftRuns, OffsetIndexAgreesWithABruteForceScan) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(78);
  const uint32_t sizes[] = {512, 1024, 4096};
  for (int round = 0; round < 60; round++) {
    SCOPED_TRACE(round);
    // The span runs from 1 KiB to 128 KiB. In the smallest, up to 120 fragments crowd onto four
    // positions, which tests the order of equal offsets.
    const int64_t span = 1 << (10 + round % 8);
    std::uniform_int_distribution<int64_t> ofs(0, span / 512);
    // Even rounds allow up to 40 records, so fragments overlap widely, while odd rounds keep them
    // short. A length of 0 gives an empty fragment that covers no position.
    std::uniform_int_distribution<int32_t> len(0, round % 2 ? 3 : 40), count(1, 120);
    mftsecruns l;
    allocmftsecruns(l);
    const int32_t n = count(rng);
    for (int32_t i = 0; i < n; i++) {
      const uint32_t z = sizes[rng() % 3];
      l.runs.push_back(fragment({.ofs = ofs(rng) * 512 + (rng() % 4 == 0 ? 512 : 0), .len = len(rng), .FILE = z}));
      // Now and then a fragment has an end near or beyond the 64-bit range, which the index must
      // handle without wrapping.
      if (rng() % 50 == 0) l.runs.back() = fragment({.ofs = span / 2, .len = INT32_MAX, .FILE = UINT32_MAX});
    }
    dlg_SortRuns(l, 0, true, nullptr);
    checkindex(l, rng, span);
    // Fragments appended later are merged into the index.
    const int32_t more = count(rng) / 2;
    for (int32_t i = 0; i < more; i++)
      l.runs.push_back(fragment({.ofs = ofs(rng) * 512, .len = len(rng), .FILE = sizes[rng() % 3]}));
    // The index already holds the first n entries, so n is where the new ones begin.
    dlg_SortRuns(l, n, true, nullptr);
    checkindex(l, rng, span);
  }
}

}  // namespace
}  // namespace vorn
