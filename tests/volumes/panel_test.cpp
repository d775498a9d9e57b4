// What the file panels show: the order of items, column texts and icons, the paged key list,
// and the panel model's list building, sorting, breaks and navigation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "foundation/datetime.h"
#include "foundation/driverex.h"
#include "voltest_support.h"
#include "volserv_support.h"
#include "volumes/fpanelkeylist.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

// Fixture for the panel tests. SetUp puts a fake service over an in-memory device and gives it one
// directory, docs, under the root. Tests add items through m and name them by id pairs:
// {directory, index} for an item, {directory, kFIdDir} for the directory itself. The helpers turn
// such pairs into records, orders, column texts and row names.
class Panels : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = test::memdevice(std::vector<uint8_t>(1 << 20), 512);
    // A fatal failure here ends SetUp, and gtest then skips the test body, so nothing runs on a
    // null device.
    ASSERT_TRUE(dev);
    m = std::make_unique<test::FakeServ>(dev.get());
    m->InsRoots(false);
    docs = m->dir(100, kDirRoot, u"docs");
  }
  // The check is an EXPECT because gtest's ASSERT macros need a function returning void; after a
  // failure the caller still gets r.
  frec rec(FId id) {
    frec r;
    bool incomplete;
    int32_t error;
    EXPECT_TRUE(m->PrepareFRecEx(id, &r, nullptr, 0, incomplete, error));
    return r;
  }
  int32_t order(FId a, FId b, int32_t key = kSortName, bool descending = false) {
    return m->CompareSortRecs(rec(a), rec(b), key, descending);
  }
  // The limit passed is 127 for a buffer of 128, which leaves a place for a terminator. The string
  // is built from the returned length, not from a terminator.
  std::u16string text(FId id, int32_t column) {
    char16_t buf[128];
    int32_t n = m->GetListItemSzText(rec(id), 0, column, buf, 127);
    return std::u16string(buf, size_t(n));
  }
  // The names of a panel's rows after the special ones.
  std::vector<std::u16string> rows(tfilepanelmodel& p) {
    std::vector<std::u16string> v;
    // Row numbers count the special rows first while List_Count leaves them out, so the names run
    // from specialcount to specialcount + List_Count() - 1.
    for (int32_t i = p.specialcount; i < p.specialcount + p.List_Count(); i++) {
      char16_t buf[300];
      int32_t n = p.GetListItemSzText(0, i, buf, 299);
      std::u16string s(buf, size_t(n));
      // Cuts a text appended after " (". Without that mark find returns npos and substr keeps the
      // whole name.
      v.push_back(s.substr(0, s.find(u" (")));
    }
    return v;
  }

  // Members are destroyed in reverse order, so m goes before the device whose raw pointer it was
  // given. Keep dev declared above m.
  test::DevicePtr dev;
  test::RecordingHost host;
  test::FakeScan scan;
  std::unique_ptr<test::FakeServ> m;
  int32_t docs = -1;
};

// ---- Order ----

TEST_F(Panels, NamesInNaturalOrderWithExtensionsAfterTheBase) {
  const int32_t f9 = m->sized(docs, u"file9.txt", 1), f10 = m->sized(docs, u"file10.txt", 1);
  const int32_t a = m->sized(docs, u"a", 1), atxt = m->sized(docs, u"a.txt", 1);
  const int32_t ab = m->sized(docs, u"a.b", 1), abc = m->sized(docs, u"a.b.c", 1);
  const int32_t big = m->sized(docs, u"B", 1);
  // The flags are a global shared with other tests. The checks up to the restore are EXPECTs, so a
  // failed one still reaches it.
  const uint8_t saved = panelsortflags;
  EXPECT_EQ(order({docs, f10}, {docs, f9}), 1);  // file10 after file9
  panelsortflags = 0;
  EXPECT_EQ(order({docs, f10}, {docs, f9}), -1);  // plain text: "1" before "9"
  panelsortflags = saved;
  EXPECT_EQ(order({docs, a}, {docs, atxt}), -1);  // no extension first
  EXPECT_EQ(order({docs, ab}, {docs, abc}), -1);  // "a" + "b" before "a.b" + "c"
  EXPECT_EQ(order({docs, a}, {docs, big}), -1);   // case-insensitive
  // Descending by name reverses; the other keys' ties stay in ascending name order.
  EXPECT_EQ(order({docs, a}, {docs, big}, kSortName, true), 1);
  // Both files are one byte long, so the size key ties and the name decides. Descending applies to
  // the size alone, hence still -1.
  EXPECT_EQ(order({docs, a}, {docs, big}, kSortSize, true), -1);
}

TEST_F(Panels, GroupsKeysAndTieBreaks) {
  // Names are chosen against the rule under test: "zz" would follow "x" by name, so a -1 against x
  // can come from the directory rule alone.
  const int32_t sub = m->dir(101, docs, u"zz");
  const int32_t gone = m->dir(102, docs, u"aa", kDirRemoved);
  const int32_t small = m->sized(docs, u"x", 10, 200), large = m->sized(docs, u"y", 20, 100);
  // By name "a" precedes "x", so this file sorts first until removedtoend is set and last
  // afterwards, with nothing else changed.
  const int32_t removed = m->sized(docs, u"a", 5, 0, kEntRemoved);
  EXPECT_EQ(order({kDirRoot, kFIdDir}, {kDirRawFilter, kFIdDir}), -1);  // reserved in id order
  EXPECT_EQ(order({sub, kFIdDir}, {docs, small}), -1);                   // directories first
  EXPECT_EQ(order({docs, small}, {docs, large}, kSortSize), -1);
  EXPECT_EQ(order({docs, small}, {docs, large}, kSortSize, true), 1);
  EXPECT_EQ(order({docs, small}, {docs, large}, kSortDate), 1);
  EXPECT_EQ(order({docs, removed}, {docs, small}), -1);
  m->removedtoend = 1;  // "Removed Items to End of List"
  EXPECT_EQ(order({docs, removed}, {docs, small}), 1);
  EXPECT_EQ(order({gone, kFIdDir}, {sub, kFIdDir}), 1);
  // In a key the top bit marks a directory number; without it the key is an item index within the
  // directory given last. The removed directory still precedes a file, so the move to the end
  // works inside each group.
  EXPECT_EQ(m->KeyCompare(0x80000000u | uint32_t(gone), uint32_t(small), kSortName, docs), -1);
  EXPECT_EQ(m->KeyCompare(uint32_t(removed), uint32_t(small), kSortName, docs), 1);
}

TEST_F(Panels, ColumnTextsAttributesAndIcons) {
  const int32_t f = m->sized(docs, u"report.pdf", 1234567, 0, 0);
  const int32_t r = m->sized(docs, u"old.doc", 10, 0, kEntRemoved);
  const int32_t rf = m->sized(docs, u"lost.doc", 10, 0, kEntRemoved | kEntFound);
  EXPECT_EQ(text({docs, f}, 0), u"report.pdf");
  EXPECT_EQ(text({docs, f}, 1), u"1\u00A0234\u00A0567");  // grouped by no-break spaces
  EXPECT_EQ(text({docs, kFIdDir}, 1), u"[folder]");
  EXPECT_EQ(text({docs, f}, 3), u"");
  // 2024-02-29 13:45 as FILETIME.
  TDateRec d{2024, 2, 29, 13, 45, 0, 0};
  // The time is stored after the record was already read above; the date column must show this
  // value, down to the minute.
  m->times[{docs, f}] = int64_t(tofiletime(d));
  EXPECT_EQ(text({docs, f}, 2), u"2024-02-29 13:45");
  EXPECT_EQ(text({docs, f}, 4), u" ---- ----  . ");
  EXPECT_EQ(text({docs, r}, 4), u" ---- ----  x ");  // a removed file
  EXPECT_EQ(text({docs, rf}, 4), u" ---- ----  xf");
  struct Case {
    // The low half of attributes holds Windows bits: 0x1, 0x2, 0x4 and 0x20 give RHSA. With perms
    // set, the high half is a Unix mode: 0x800 is octal 04000, set-user-id, so 0755 prints as
    // rwsr-xr-x.
    uint32_t attributes, flags;
    uint8_t perms, ext;
    const char16_t* text;
  } cases[] = {
      {0x10, 0, 0, 0, u"D---- ----    "},
      {0x1 | 0x2 | 0x4 | 0x20, 0, 0, 0, u" ---- RHSA  . "},
      {0x200 | 0x800 | 0x4000, 0, 0, 1, u" s-CE ----  . "},
      {(0755u | 0x800u) << 16, 0, 1, 0, u" rwsr-xr-x  . "},
      {0, kFxRoot, 0, 0, u""},
      {0, 0x3000, 0, 0, u" ---- ---- +.-"},  // raw class 3
      {0, kFxSigFound, 0, 0, u" ---- ---- +. "},
      {0, kFxSigFound | kFxDamaged | kFxRemoved, 0, 0, u" ---- ---- +x!"},  // size cut
  };
  for (const Case& c : cases) {
    // Each row sets both switches again, so no row depends on the one before it.
    m->unixperms = c.perms;
    m->extattrs = c.ext;
    char16_t buf[32];
    int32_t n = m->GetAttrsText(c.attributes, c.flags, buf, 31);
    EXPECT_EQ(std::u16string(buf, size_t(n)), c.text) << std::hex << c.attributes;
  }
  // Back to the defaults, so the icon checks below don't run with the last row's settings.
  m->unixperms = m->extattrs = 0;
  int32_t rawclass;
  EXPECT_EQ(m->GetFileIcon({docs, f}, rawclass), 24);
  EXPECT_EQ(m->GetFileIcon({docs, r}, rawclass), 26);
  EXPECT_EQ(m->GetFileIcon({docs, rf}, rawclass), 27);
  EXPECT_EQ(m->GetFileIcon({kDirRoot, kFIdDir}, rawclass), 0);
  EXPECT_EQ(m->GetFileIcon({kDirOtherResults, kFIdDir}, rawclass), 31);
  EXPECT_EQ(m->GetFileIcon({docs, kFIdDir}, rawclass), 11);  // removed and found-removed content
  // A separate directory is needed because docs already holds removed files, which change its
  // icon.
  const int32_t clean = m->dir(104, kDirRoot, u"clean");
  m->sized(clean, u"n", 1);
  EXPECT_EQ(m->GetFileIcon({clean, kFIdDir}, rawclass), 1);  // normal content only
  const int32_t unread = m->dir(103, kDirRoot, u"unread", kDirNotLoaded);
  EXPECT_EQ(m->GetFileIcon({unread, kFIdDir}, rawclass), 13);
  std::vector<panelcolumn> columns;
  EXPECT_EQ(m->SetListViewerColumns(false, columns), 5);
  EXPECT_EQ(columns[0].title, u"Name");
  EXPECT_EQ(columns[3].title, u"ID");
  EXPECT_EQ(columns[4].title, u"Attributes");
  // With true a Path column comes second, so every column after Name moves up by one index.
  EXPECT_EQ(m->SetListViewerColumns(true, columns), 6);
  EXPECT_EQ(columns[1].title, u"Path");
}

// ---- The paged key list ----

std::vector<uint32_t> keysof(const TFPanelKeyList& l) {
  int32_t n;
  std::vector<uint8_t> bytes = l.GetKeysArr(false, n);
  std::vector<uint32_t> v(static_cast<size_t>(n));
  // Items are 8 bytes apart and the first 4 are the key's value, so this helper fits lists with an
  // itemsize of 8. memcpy avoids an unaligned read from the byte array.
  for (int32_t i = 0; i < n; i++) std::memcpy(&v[size_t(i)], bytes.data() + 8 * size_t(i), 4);
  return v;
}

TEST(FPanelKeyList, PagesFillSplitAndBecomeLinearAgain) {
  TFPanelKeyList l;
  l.itemsize = 8;
  keypos p{0, 0};
  // Two words, because an item is 8 bytes; the searches below pass 4 and so look at the first word
  // alone.
  uint32_t key[2] = {10, 0};
  ASSERT_TRUE(l.AtInsertItem(p, key, 0, nullptr));  // starts the first page
  EXPECT_EQ(l.pagesused, 1);
  l.FreeAll();
  // The item size is set again after FreeAll, before the first append.
  l.itemsize = 8;
  // Even keys 0 to 1998 leave a gap at each odd number for the insert below. A page takes 512
  // items, so 1000 keys fill one page and put 488 in the next.
  for (uint32_t i = 0; i < 1000; i++) {
    key[0] = 2 * i;
    ASSERT_TRUE(l.AppendItem(key, nullptr, 0));
  }
  EXPECT_EQ(l.pagesused, 2);
  EXPECT_EQ(l.pagecount(0), 512);
  EXPECT_EQ(l.pagecount(1), 488);
  EXPECT_EQ(l.fragmented, 0);
  // An insert into the middle of the full first page splits it into halves.
  key[0] = 201;
  // Starts as true so that the check proves the search cleared it.
  bool found = true;
  p = l.KeyInsertIndex(key, 4, &found);
  EXPECT_FALSE(found);
  // The keys 0, 2, ... 200 are 101 items below 201, so the insert position is index 101 of page 0.
  EXPECT_EQ(p, (keypos{0, 101}));
  ASSERT_TRUE(l.AtInsertItem(p, key, 0, nullptr));
  EXPECT_EQ(l.fragmented, 1);
  // The 512 items split into 256 and 256; index 101 lies in the first half, which grows to 257.
  // The old second page becomes page 2 with its 488 items untouched.
  EXPECT_EQ(l.pagecount(0), 257);
  EXPECT_EQ(l.pagecount(1), 256);
  EXPECT_EQ(l.pagecount(2), 488);
  std::vector<uint32_t> before = keysof(l);
  EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
  l.MakeLinear();
  EXPECT_EQ(l.fragmented, 0);
  // The 1001 items are packed again from the front: 512 in the first page and the remaining 489 in
  // the second, in unchanged order.
  EXPECT_EQ(l.pagecount(0), 512);
  EXPECT_EQ(l.pagecount(1), 489);
  EXPECT_EQ(keysof(l), before);
  for (int32_t n = 0; n < l.count; n++) {
    uint32_t k;
    std::memcpy(&k, l.GetItemKey(n), 4);
    ASSERT_EQ(k, before[size_t(n)]);
  }
  // Searches.
  key[0] = 5000;
  p = l.KeyInsertIndex(key, 4, &found);
  EXPECT_EQ(p, (keypos{1, 489}));  // past every key: the end of the last page
  key[0] = 400;
  p = l.KeyInsertIndex(key, 4, &found);
  EXPECT_TRUE(found);
  // KeyIndex gives a position over the whole list: 400 would be index 200 among the even keys, and
  // the inserted 201 before it makes that 201.
  EXPECT_EQ(l.KeyIndex(key, 4), 201);
  key[0] = 401;
  EXPECT_EQ(l.KeyIndex(key, 4), -1);
}

TEST(FPanelKeyList, SortedInsertionsByGroupsAndRecords) {
  // Keys carry a group in their first word; records (8 bytes) decide within a group.
  TFPanelKeyList l;
  l.itemsize = 8;
  std::vector<std::pair<uint32_t, uint32_t>> records;  // key value -> record value
  keyorder o;
  o.recordsize = 4;
  // The group is the upper 16 bits of the key, 0 to 2 here, so the signed subtraction can't
  // overflow.
  o.groups = [](const uint8_t* a, const uint8_t* b) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return int32_t(x >> 16) - int32_t(y >> 16) < 0 ? -1 : (x >> 16) > (y >> 16) ? 1 : 0;
  };
  int fetches = 0;
  // Supplies the record for a key already in the list: its lower 16 bits. It must give the same
  // value as the record handed to InsertItemSorted, or the order would depend on which of the two
  // was compared.
  o.record = [&](const uint8_t* k, uint8_t* out) {
    fetches++;
    uint32_t x;
    std::memcpy(&x, k, 4);
    uint32_t r = x & 0xFFFF;
    std::memcpy(out, &r, 4);
    return true;
  };
  o.records = [](const uint8_t* a, const uint8_t* b) {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  std::mt19937 g(3);
  std::vector<uint32_t> inserted;
  for (int i = 0; i < 3000; i++) {
    // The remainder stays below 5000 and so fits in 16 bits without touching the group. Keys may
    // repeat, and the final comparison expects each repeat to be kept.
    uint32_t key[2] = {uint32_t(((g() % 3) << 16) | (g() % 5000)), 0};
    uint32_t record = key[0] & 0xFFFF;
    ASSERT_TRUE(l.InsertItemSorted(key, &record, o));
    inserted.push_back(key[0]);
  }
  std::vector<uint32_t> got = keysof(l);
  // Plain numeric order equals group, then record, because the group sits in the high bits:
  // 0x00010003 comes after 0x00000FFF.
  std::sort(inserted.begin(), inserted.end());
  EXPECT_EQ(got, inserted);
  EXPECT_GT(l.cachedpages, 0);
}

// ---- The panel model ----

TEST_F(Panels, ExpandingABranchLoadsItOnOneWorker) {
  const int32_t a = m->dir(101, docs, u"a", kDirNotLoaded);
  // b lies inside a, which is itself not loaded, so the expansion has to reach below a directory
  // it has just loaded.
  const int32_t b = m->dir(102, a, u"b", kDirNotLoaded);
  const int32_t c = m->dir(103, docs, u"c", kDirNotLoaded);
  const int32_t other = m->dir(104, kDirRoot, u"other", kDirNotLoaded);
  tfilepanelmodel p(m.get(), kPanelTree);
  // Expand takes no id; it starts from the focused directory, so both focus fields are set first.
  p.focuskind = 1;
  p.focusedfid = FId{docs, kFIdDir};
  ASSERT_TRUE(p.Expand(true, 0));
  std::vector<int32_t> loads = m->loads;
  // Sorted because the test fixes which directories are loaded, not in which order.
  std::sort(loads.begin(), loads.end());
  EXPECT_EQ(loads, (std::vector<int32_t>{a, b, c}));
  EXPECT_FALSE(m->IsDirLoaded(other));
  // One worker loaded them all; the user-interface thread only waited.
  ASSERT_EQ(m->loadthreads.size(), 3u);
  EXPECT_EQ(std::count(m->loadthreads.begin(), m->loadthreads.end(), m->loadthreads[0]), 3);
  EXPECT_NE(m->loadthreads[0], test::threadserial());
  for (int32_t d : {docs, a, b, c}) {
    // The directory table is read under the tree lock, taken anew for each directory. docs was
    // loaded beforehand and so is missing from loads, yet it must be marked expanded too.
    treelock lock(m.get());
    EXPECT_TRUE(m->dparams[size_t(d)].status & kDirExpanded) << d;
  }
  EXPECT_FALSE(m->processing());
}

TEST_F(Panels, TopLevelListsTheOtherResultsAndTheRoot) {
  tfilepanelmodel p(m.get(), kPanelList);
  EXPECT_EQ(p.curdir, kDirRoot);  // no "$Root" with children
  p.updatelist(FId{0, -1});
  EXPECT_EQ(p.specialcount, 2);
  EXPECT_FALSE(p.hasuplevelitem());
  FId id;
  bool special;
  ASSERT_TRUE(p.GetListItemFId(0, id, special));
  EXPECT_EQ(id, (FId{kDirOtherResults, kFIdDir}));
  ASSERT_TRUE(p.GetListItemFId(1, id, special));
  EXPECT_EQ(id, (FId{kDirRoot, kFIdDir}));
  char16_t buf[100];
  p.GetListItemSzText(0, 0, buf, 99);
  EXPECT_EQ(std::u16string(buf), u"[Other Results + Full Scan]");
  // The root's own items follow: "[All Found / Virtual FS]" and docs.
  EXPECT_EQ(p.List_Count(), 2);
}

TEST_F(Panels, ListsSortsAndReversesADirectory) {
  // Added out of order and all 7 bytes long, so the expected order can't come from insertion or
  // size.
  for (const char16_t* n : {u"file10.txt", u"file9.txt", u"b", u"a.txt", u"a"}) m->sized(docs, n, 7);
  m->dir(110, docs, u"sub");
  tfilepanelmodel p(m.get(), kPanelList);
  p.curdir = docs;
  p.updatelist(FId{0, -1});
  EXPECT_TRUE(p.hasuplevelitem());
  EXPECT_EQ(p.specialcount, 1);
  EXPECT_EQ(rows(p), (std::vector<std::u16string>{u"sub", u"a", u"a.txt", u"b", u"file9.txt",
                                                 u"file10.txt"}));
  char16_t buf[100];
  p.GetListItemSzText(0, 0, buf, 99);
  EXPECT_EQ(std::u16string(buf), u"[..][+found]");  // docs lies in the root
  // The same column again, descending: the order reversed without reading records again.
  const int64_t prepared = m->prepared;
  // With the cache emptied, any record the sort asked for would have to be prepared again and
  // would raise the counter.
  m->cache->ClearCache();
  p.setsortcol(0, true);
  EXPECT_EQ(m->prepared, prepared);
  // Descending by name reverses the whole list, so sub, first when ascending, ends up last.
  EXPECT_EQ(rows(p), (std::vector<std::u16string>{u"file10.txt", u"file9.txt", u"b", u"a.txt",
                                                 u"a", u"sub"}));
  // Another column: sorted again from the views the listing kept, no record read either.
  const int64_t before = m->prepared;
  p.setsortcol(1, false);
  EXPECT_FALSE(p.unsorted);
  EXPECT_EQ(m->prepared, before);
  EXPECT_EQ(rows(p).front(), u"sub");
}

TEST_F(Panels, ABreakWhileSortingGivesACompleteUnsortedList) {
  constexpr int kFiles = 10000;
  // Names step backwards through the alphabet: i = 0 gives "fq", since 10000 % 26 is 16, then
  // "fp". The directory's own order is therefore not sorted, and i doubles as the size.
  for (int i = 0; i < kFiles; i++) m->sized(docs, (u"f" + std::u16string(1, u'a' + (kFiles - i) % 26)).c_str(), i);
  struct Hook {
    int polls = 0;
    // Poll numbers at which a break is forced. Polls count from 1, so -1 stands for no second
    // break.
    int forceat[2] = {1, -1};
    static void run(intptr_t data, int32_t mode, intptr_t arg) {
      auto* h = reinterpret_cast<Hook*>(data);
      if (mode != kHookPollClear) return;
      h->polls++;
      if (h->polls == h->forceat[0] || h->polls == h->forceat[1])
        *reinterpret_cast<int32_t*>(arg) |= kBreakRequested | kBreakForced;
    }
  };
  for (int breaks : {1, 2}) {
    tfilepanelmodel p(m.get(), kPanelList);
    p.curdir = docs;
    Hook h;
    if (breaks == 2) h.forceat[1] = 2;
    PPopStatusRec rec = PopStatusInitializeRemote(TextArg(), nullptr);
    TPopStatusConfirmation* c = nullptr;
    // The hook keeps the address of h, so it is removed below before h goes out of scope.
    popstatus_sethook(rec, c, Hook::run, reinterpret_cast<intptr_t>(&h));
    const bool complete = p.updatelistsync(rec);
    // Packs the list's pages before rows are read by number.
    p.items.MakeLinear();
    popstatus_sethook(rec, c, nullptr, 0);
    PopStatusClear(rec);
    if (breaks == 1) {
      EXPECT_TRUE(complete);
      EXPECT_EQ(p.List_Count(), kFiles);  // every file, in the directory's order
      EXPECT_TRUE(p.unsorted);
      FId id;
      bool special;
      // Row 0 is "[..]", so row 1 + 5 is the sixth file, whose index in the directory is 5.
      ASSERT_TRUE(p.GetListItemFId(1 + 5, id, special));
      EXPECT_EQ(id, (FId{docs, 5}));
    } else {
      EXPECT_FALSE(complete);  // the second break stops
      EXPECT_LT(p.List_Count(), kFiles);
    }
  }
}

TEST_F(Panels, NavigationUpAndDown) {
  const int32_t sub = m->dir(110, docs, u"sub");
  m->sized(sub, u"inner.txt", 1);
  tfilepanelmodel p(m.get(), kPanelList);
  p.curdir = docs;
  p.updatelist(FId{0, -1});
  // Entering sub by its row, then one level up focuses it again.
  ASSERT_TRUE(p.OpenListOnFile(FId{sub, kFIdDir}));
  EXPECT_EQ(p.curdir, sub);
  EXPECT_EQ(p.List_Count(), 1);
  p.OneLevelUp();
  EXPECT_EQ(p.curdir, docs);
  EXPECT_EQ(p.focusedfid, (FId{sub, kFIdDir}));
  EXPECT_EQ(p.focuskind, 1);
  p.OneLevelUp();
  EXPECT_EQ(p.curdir, kDirRoot);
  EXPECT_EQ(p.focusedfid, (FId{docs, kFIdDir}));
  p.OneLevelUp();  // nothing above the root
  EXPECT_EQ(p.curdir, kDirRoot);
  // "[..]" opens the level above; a file's row opens its object.
  p.OpenListOnFile(FId{sub, 0});
  EXPECT_EQ(p.focusedfid, (FId{sub, 0}));
  p.OnListFocusItem(0);
  EXPECT_EQ(p.focuskind, 2);
  EXPECT_EQ(p.GetHelpCtx(), 1874);
  p.FileSelect(false, false);
  EXPECT_EQ(p.curdir, docs);
}

TEST_F(Panels, TreeChildrenAreLimited) {
  const uint32_t saved = uint32_t(maxtreechilditems);
  for (int i = 0; i < 5000; i++) m->dir(1000 + i, docs, (u"d" + std::u16string(1, u'a' + i % 26)).c_str());
  m->sized(docs, u"x", 1);
  tfilepanelmodel t(m.get(), kPanelTree);
  // The expected size relies on the limit being 2048: that many directories, then a node for the
  // rest and a node for the files.
  std::vector<uint32_t> nodes = t.treechildren(docs, maxtreechilditems);
  ASSERT_EQ(nodes.size(), size_t(2048 + 2));
  EXPECT_EQ(nodes[2048], kNodeDir | kNodeMore | uint32_t(docs));
  EXPECT_EQ(nodes[2049], kNodeDir | kNodeFiles | uint32_t(docs));
  // A limit of 0 means no limit: all 5000 directories and the files node, without a "more" node.
  EXPECT_EQ(t.treechildren(docs, 0).size(), size_t(5000 + 1));
  maxtreechilditems = int32_t(saved);
}

}  // namespace
}  // namespace vorn
