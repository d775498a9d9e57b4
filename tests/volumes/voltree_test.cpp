// The directory tree store: keyed insertion with its options, the sorted indexes, links,
// names and paths, file lists, merging, removal and the loaded state, and walks over a
// damaged tree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/srcstr.h"
#include "voltree_support.h"

namespace vorn {
namespace {

using test::Tree;

TEST(VolTree, IncGeom) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 16},  {5, 16},      {16, 24},
                                               {17, 32}, {24, 32},     {32, 48},
                                               {33, 64}, {1000, 1024}, {1024, 1536}};
  for (auto [n, want] : cases) EXPECT_EQ(incgeom(n), want) << n;
}

TEST(VolTree, AKeyInsertedTwiceIsFoundAgain) {
  Tree t;
  int32_t p = t.dir(10, 0, u"p");
  bool created = false;
  int32_t a = t.m.InsDirExEx(nullptr, p, created, 0, nullptr, tname(), 0, 0, kRefNone, 5, 100);
  EXPECT_TRUE(created);
  t.m._InsSubDir(p, a);
  int32_t b = t.m.InsDirExEx(nullptr, p, created, 0, nullptr, tname(), 0, 0, kRefNone, 5, 100);
  EXPECT_EQ(b, a);
  EXPECT_FALSE(created);
  EXPECT_EQ(t.m.GetFSDirIndex(100, 5), a);

  // Option 0x1: a new directory all the same, a duplicate outside the main index.
  const int32_t indexed = t.m.mainindex.size();
  int32_t c =
      t.m.InsDirExEx(nullptr, p, created, kInsNew, nullptr, tname(), 0, 0, kRefNone, 5, 100);
  EXPECT_NE(c, a);
  EXPECT_FALSE(created);
  EXPECT_EQ(t.m.dparams[size_t(c)].status & (kDirDuplicate | kDirNotLoaded),
            kDirDuplicate | kDirNotLoaded);
  EXPECT_EQ(t.m.mainindex.size(), indexed);
  EXPECT_EQ(t.m.GetFSDirIndex(100, 5), a);
  EXPECT_EQ(t.m.GetDirIndexes(t.m.mainindex, 100, 5, -1, 0), std::vector<int32_t>{a});
}

TEST(VolTree, InsertOptions) {
  struct Case {
    const char* what;
    uint32_t options;
    const char16_t* name;
    uint8_t namekind;
    uint32_t status;
    uint32_t ref;
    bool same;          // the existing directory is returned
    const char* after;  // its name afterwards ("" none)
  };
  // The existing directory: key (7, 0), named "dir", reference 3, under p.
  const Case cases[] = {
      {"no name and no reference: the match", 0, nullptr, 0, 0, kRefNone, true, "dir"},
      {"a second record of its own", 0, u"other", 0, 0, 9, false, "dir"},
      {"return any match", kInsReturnAny, u"other", 0, 0, 9, true, "dir"},
      {"return the match instead of creating", kInsReturnMatch, u"other", 0, 0, 9, true, "dir"},
      {"match by equal name", kInsMatchName, u"dir", 0, 0, 9, true, "dir"},
      {"a different name does not match by name", kInsMatchName, u"DIR", 0, 0, 9, false, "dir"},
      {"a short alias finds the long name", kInsPreferLong, u"DIR~1", kNameShortAlias, 0, 9, true,
       "dir"},
  };
  for (const Case& c : cases) {
    Tree t;
    int32_t p = t.dir(10, 0);
    bool created;
    int32_t d = t.m.InsDirExEx(nullptr, p, created, 0, nullptr, tname(u"dir"), 0, 0, 3, 0, 7);
    t.m._InsSubDir(p, d);
    int32_t r = t.m.InsDirExEx(nullptr, p, created, c.options, nullptr,
                               tname(c.name, -1, c.namekind), c.status, 0, c.ref, 0, 7);
    EXPECT_FALSE(created) << c.what;
    EXPECT_EQ(r == d, c.same) << c.what;
    std::u16string want(c.after, c.after + strlen(c.after));
    EXPECT_EQ(t.name(d), want) << c.what;
    if (!c.same) {
      EXPECT_TRUE(t.m.dparams[size_t(r)].status & kDirDuplicate) << c.what;
    }
  }
}

TEST(VolTree, UpdatesPlaceholdersAndReplacesRemovedDirectories) {
  Tree t;
  int32_t p = t.dir(10, 0);
  bool created;
  // A placeholder found by key alone (no reference, no name) takes what is found later.
  int32_t d = t.m.InsDirIdEx(7, 0, kDirNotLoaded, 0, kRefNone);
  dirtimepair early{100, 200}, late{50, 400};
  EXPECT_EQ(t.m.InsDirExEx(nullptr, p, created, 0, &early, tname(u"real"), 0, 11, 12, 0, 7), d);
  EXPECT_EQ(t.name(d), u"real");
  EXPECT_EQ(t.m.dparams[size_t(d)].ref, 12u);
  EXPECT_EQ(t.m.dparams[size_t(d)].ref2, 11u);
  EXPECT_TRUE(t.m.dparams[size_t(d)].status & kDirNotLoaded);  // kept: a merged bit
  EXPECT_EQ(t.m.dparams[size_t(d)].time.earliest, 100);
  // The option to update a named one without a reference; times merge.
  t.m.dparams[size_t(d)].ref = kRefNone;
  EXPECT_EQ(
      t.m.InsDirExEx(nullptr, p, created, kInsUpdateNoRef, &late, tname(u"again"), 0, 0, 13, 0, 7),
      d);
  EXPECT_EQ(t.name(d), u"again");
  EXPECT_EQ(t.m.dparams[size_t(d)].time.earliest, 50);
  EXPECT_EQ(t.m.dparams[size_t(d)].time.latest, 400);

  // A removed directory gives way to a live one with the same key; its content is kept apart.
  int32_t r = t.dir(20, p, u"old", kDirRemoved);
  t.file(r, u"deleted.txt", kEntRemoved);
  int32_t again = t.m.InsDirExEx(nullptr, p, created, kInsReplaceRemoved, nullptr, tname(u"new"), 0,
                                 0, 5, 0, 20);
  EXPECT_EQ(again, r);
  EXPECT_EQ(t.name(r), u"new");
  EXPECT_FALSE(t.m.dparams[size_t(r)].status & kDirRemoved);
  EXPECT_EQ(t.m.GetFSDirIndex(20, 0), r);
  int32_t dup = t.m.dircount() - 1;
  EXPECT_EQ(t.name(dup), u"old");
  EXPECT_TRUE(t.m.dparams[size_t(dup)].status & kDirDuplicate);
  EXPECT_EQ(t.m.dirs[size_t(dup)].parent, p);
  char16_t buf[64];
  EXPECT_EQ(t.m.GetAltName(FId{dup, 0}, buf, d, 63), 0);
  enumdirrec e;
  ASSERT_TRUE(t.m.enumdirfilesfirst(dup, false, e));
  EXPECT_EQ(e.nfiles, 1);
}

TEST(VolTree, AlternativeNamesGoToTheParentsFileList) {
  Tree t;
  int32_t p = t.dir(10, 0);
  int32_t d = t.dir(7, p, u"Long name");
  bool created;
  EXPECT_EQ(
      t.m.InsDirExEx(nullptr, p, created, kInsAltName, nullptr, tname(u"LONGNA~1"), 0, 0, 9, 0, 7),
      d);
  EXPECT_TRUE(t.m.dparams[size_t(p)].status & kDirAltNames);
  char16_t buf[64];
  int32_t named = -1;
  EXPECT_EQ(t.m.GetAltName(FId{p, 0}, buf, named, 63), 8);
  EXPECT_EQ(named, d);
  EXPECT_EQ(std::u16string(buf), u"LONGNA~1");
  // Alternative names are not content.
  EXPECT_FALSE(t.m.dparams[size_t(p)].status & kDirHasNormal);
}

TEST(VolTree, IndexesStayOrderedUnderRandomInserts) {
  Tree t;
  std::mt19937 g(7);
  std::vector<std::pair<int32_t, int32_t>> keys;
  for (int i = 0; i < 20000; i++) {
    int32_t fsid = int32_t(g() % 5000), fsparam = int32_t(g() % 3);
    bool created;
    int32_t d =
        t.m.InsDirExEx(nullptr, -1, created, 0, nullptr, tname(), 0, 0, kRefNone, fsparam, fsid);
    if (created) keys.push_back({fsid, fsparam});
    ASSERT_EQ(t.m.GetFSDirIndex(fsid, fsparam), d);
  }
  std::vector<int32_t> order = t.m.mainindex.entries();
  ASSERT_EQ(order.size(), keys.size() + 8);
  for (size_t i = 1; i < order.size(); i++) {
    const tdirrec &a = t.m.dirs[size_t(order[i - 1])], &b = t.m.dirs[size_t(order[i])];
    ASSERT_TRUE(a.fsid < b.fsid || (a.fsid == b.fsid && a.fsparam < b.fsparam)) << i;
  }
  // Re-keying moves the index entry; reserved and taken keys are refused.
  int32_t d = t.m.GetFSDirIndex(keys[0].first, keys[0].second);
  EXPECT_TRUE(t.m.__SetDirId(d, 99999, 1));
  EXPECT_EQ(t.m.GetFSDirIndex(99999, 1), d);
  EXPECT_EQ(t.m.GetFSDirIndex(keys[0].first, keys[0].second), -1);
  EXPECT_FALSE(t.m.__SetDirId(5, 123456, 0));
  EXPECT_FALSE(t.m.__SetDirId(t.m.GetFSDirIndex(keys[1].first, keys[1].second), 99999, 1));
  t.m.dparams[size_t(d)].status |= kDirFixedKey;
  EXPECT_FALSE(t.m.__SetDirId(d, 99998, 1));
  // The insertion position of a key, and the lookup by fs id alone.
  EXPECT_EQ(t.m.mainindex.at(t.m.GetFSDirInsIndex(99999, 1)), d);
  EXPECT_EQ(t.m.GetFSDirIndexById(99999, 7), d);  // no such parameter: the first loaded one
  EXPECT_EQ(t.m.GetFSDirIndexById(-100, 0), -1);
}

TEST(VolTree, LinksStandForTheirDirectory) {
  Tree t;
  int32_t a = t.dir(10, 0, u"a");
  int32_t b = t.dir(11, 0, u"b");
  int32_t d = t.dir(12, a, u"shared");
  EXPECT_TRUE(t.m.InsDirLink(d, a, false));  // already there
  EXPECT_EQ(t.subs(a), 1);
  ASSERT_TRUE(t.m.InsDirLink(d, b, false));
  EXPECT_TRUE(t.m.dparams[size_t(d)].status & kDirLinkTarget);
  enumdirrec e;
  FId id;
  ASSERT_TRUE(t.m.enumdirfilesfirst(b, true, e));
  t.m.enumdirgetfid(e, id);
  int32_t link = id.dir;
  EXPECT_EQ(t.m.dirs[size_t(link)].fsid, kKindLink);
  EXPECT_EQ(t.m.dirs[size_t(link)].fsparam, d);
  EXPECT_EQ(t.name(link), u"shared");
  EXPECT_EQ(t.m.DirHasChildren(link), 0);
  // Linking again under the same parent finds the same link.
  ASSERT_TRUE(t.m.InsDirLink(d, b, false));
  EXPECT_EQ(t.m.linkindex.size(), 1);
}

TEST(VolTree, NamesAndPaths) {
  Tree t;
  t.m.SetVolName(u"C", std::u16string(70, u'x').c_str());
  EXPECT_EQ(std::u16string(t.m.volname2).size(), 63u);
  EXPECT_EQ(t.name(0), u"C - " + std::u16string(63, u'x'));
  EXPECT_EQ(t.name(1), loadstrW(2180));
  EXPECT_EQ(t.name(2), loadstrW(2087));
  EXPECT_EQ(t.name(5), u"$F00005");
  int32_t fsroot = t.dir(5, 0);
  EXPECT_EQ(fsroot, 8);
  EXPECT_EQ(t.name(8), u"$Root");
  int32_t v = t.dir(77, 8, nullptr, kDirVirtual);
  t.m.dirs[size_t(v)].fsparam = 0x12345;
  EXPECT_EQ(t.name(v), u"[file77-9029]");
  const char16_t zeros[] = {0, 0, u'a', 0};
  int32_t z = t.dir(78, 8);
  t.m.SetDirName(z, tname(zeros, 3));
  EXPECT_EQ(t.name(z), u"__a");

  int32_t a = t.dir(100, 8, u"docs");
  int32_t b = t.dir(101, a, u"letters");
  EXPECT_EQ(t.path(b), u"/$Root/docs/letters");
  EXPECT_EQ(t.path(b, false), u"/$Root/docs");
  EXPECT_EQ(t.path(0), u"/");
  EXPECT_EQ(t.path(b, true, 10), u"/$Root/...");
  char16_t buf[64];
  EXPECT_EQ(t.m.GetDirPathEx(FId{b, 0}, buf, false, 63), 19);
  EXPECT_EQ(t.m.GetDirPathEx(FId{-1, kFIdDir}, buf, true, 63), 0);

  // Deeper than 256 levels: the path begins with ".../".
  int32_t deep = b;
  for (int i = 0; i < 300; i++) deep = t.dir(1000 + i, deep, u"d");
  std::u16string p = t.path(deep);
  EXPECT_EQ(p.substr(0, 4), u".../");
  EXPECT_EQ(p.size(), 3 + 256 * 2u);
  // Numbered names get six digits once the tree holds 100,000 directories.
  while (t.m.dircount() < 100000) t.m.sysnewdir(1, 1, nullptr, 0, kDirDuplicate, 0, kRefNone);
  EXPECT_EQ(t.name(5), u"$F000005");
}

TEST(VolTree, MultiNames) {
  tfilelist l;
  EXPECT_TRUE(filelist_addmultinameW(l, u"alpha", -1));
  EXPECT_TRUE(filelist_addmultinameW(l, u"beta", -1));
  EXPECT_EQ(std::u16string(l.multiname), u"alpha, beta");
  EXPECT_TRUE(filelist_addmultinameW(l, u"", 0));
  EXPECT_EQ(std::u16string(l.multiname), u"alpha, beta, _");
  int added = 0;
  while (filelist_addmultinameW(l, u"a-rather-long-name", -1)) added++;
  std::u16string m(l.multiname);
  EXPECT_LE(m.size(), 63u);
  EXPECT_GE(m.size(), 61u);
  EXPECT_EQ(m.substr(m.size() - 3), u"...");
  EXPECT_GT(added, 0);
  tfilelist e;
  EXPECT_TRUE(filelist_addmultiname(e, tname(), true));
  EXPECT_EQ(std::u16string(e.multiname), u"...");
  EXPECT_FALSE(filelist_addmultiname(e, tname(), true));
  EXPECT_FALSE(filelist_addmultiname(e, tname(), false));

  // A directory's file entries join its multi-name; unnamed markable ones give "...".
  Tree t;
  int32_t d = t.dir(10, 0);
  t.file(d, u"one");
  t.m.InsDirFile(d, 0, nullptr, tname(), 0, 0);
  t.file(d, u"two");
  enumdirrec en;
  ASSERT_TRUE(t.m.enumdirfilesfirst(d, false, en));
  EXPECT_EQ(en.nfiles, 3);
}

TEST(VolTree, SubdirectoriesNeverFormCycles) {
  Tree t;
  int32_t a = t.dir(10, 0);
  int32_t b = t.dir(11, a);
  int32_t c = t.dir(12, b);
  ASSERT_TRUE(t.m.DelSubDir(0, a));
  EXPECT_FALSE(t.m._InsSubDir(c, a));  // a would become its own ancestor
  EXPECT_FALSE(t.m._InsSubDir(a, a));
  EXPECT_FALSE(t.m._InsSubDir(0, b));  // b has a parent
  EXPECT_TRUE(t.m._InsSubDir(0, a));
  EXPECT_EQ(t.m.dirlevel(c), 3);
}

TEST(VolTree, ResetAndLoadedState) {
  Tree t;
  int32_t a = t.dir(10, 0, u"a", kDirNotLoaded);
  EXPECT_FALSE(t.m.IsDirLoaded(a));
  EXPECT_EQ(t.m.DirHasChildren(a), 2);
  int32_t b = t.dir(11, a, u"b", kDirNotLoaded);
  t.file(b, u"f");
  ASSERT_TRUE(t.m.SetDirLoaded(b));
  EXPECT_TRUE(t.m.dparams[size_t(b)].status & kDirAllRead);
  EXPECT_FALSE(t.m.dparams[size_t(a)].status & kDirAllRead);  // a itself is not loaded
  ASSERT_TRUE(t.m.SetDirLoaded(a));
  EXPECT_TRUE(t.m.dparams[size_t(a)].status & kDirAllRead);
  EXPECT_EQ(t.m.DirHasChildren(a), 1);
  EXPECT_EQ(t.m.DirHasChildren(b), 1);

  ASSERT_TRUE(t.m.ResetDirIndx(a));
  EXPECT_EQ(t.m.dirs[size_t(b)].parent, -1);
  EXPECT_EQ(t.m.dirs[size_t(b)].name, 0u);
  EXPECT_TRUE(refnone(t.m.dparams[size_t(b)].ref));
  EXPECT_FALSE(t.m.IsDirLoaded(a));
  EXPECT_FALSE(t.m.dparams[size_t(a)].status & kDirAllRead);
  EXPECT_FALSE(t.m.dparams[0].status & kDirAllRead);

  int32_t c = t.dir(12, 0);
  t.dir(13, c);
  t.dir(3, c);  // a low key, but a directory number above the reserved ones
  t.file(c, u"x");
  t.m.DelSubItems(c);
  EXPECT_EQ(t.m.DirHasChildren(c), 0);
  EXPECT_FALSE(t.m.IsDirRemovedFromRoot(c));
  t.m.dparams[size_t(c)].status |= kDirRemoved;
  int32_t under = t.dir(14, c);
  EXPECT_FALSE(t.m.IsDirRemovedFromRoot(under));
  t.m.removedcontent = 1;
  EXPECT_TRUE(t.m.IsDirRemovedFromRoot(under));
}

TEST(VolTree, MergingAnotherIndex) {
  Tree t;
  int32_t fsroot = t.dir(5, 0, u"$Root");
  int32_t live = t.dir(100, fsroot, u"docs");
  t.file(live, u"a.txt");
  // A reconstruction collects what it finds in an index of its own, then merges it.
  dirindex found(3);
  t.m.curindex = &found;
  bool created;
  int32_t same = t.m.InsDirExEx(nullptr, -1, created, 0, nullptr, tname(u"docs"), kDirFound, 0,
                                kRefNone, 0, 100);
  EXPECT_TRUE(created);
  EXPECT_NE(same, live);
  t.m.InsDirFile(same, kEntFound, nullptr, tname(u"b.txt"), 0, 0);
  int32_t other = t.m.InsDirExEx(nullptr, -1, created, 0, nullptr, tname(u"lost"), kDirFound, 0,
                                 kRefNone, 0, 200);
  t.m._MergeDirs(found, false);
  EXPECT_EQ(t.m.curindex, &t.m.mainindex);
  EXPECT_TRUE(found.empty());
  // The found copy of docs went into the live one; the other entered the main index.
  enumdirrec e;
  ASSERT_TRUE(t.m.enumdirfilesfirst(live, false, e));
  EXPECT_EQ(e.nfiles, 2);
  EXPECT_TRUE(t.m.dparams[size_t(same)].status & kDirDuplicate);
  EXPECT_TRUE(t.m.dparams[size_t(live)].status & kDirHasFound);
  EXPECT_EQ(t.m.GetFSDirIndex(200, 0), other);
  EXPECT_EQ(t.m.GetFSDirIndex(100, 0), live);
}

// A directory known only from an index entry (special reference) merges into the directory of
// a record found later; two directories of records stay side by side.
TEST(VolTree, IndexEntryDirectoryMergesIntoARecordsDirectory) {
  for (const uint32_t ref : {kRefSpecial, 7u}) {
    SCOPED_TRACE(ref);
    Tree t;
    int32_t fsroot = t.dir(5, 0, u"$Root");
    bool created;
    int32_t named = t.m.InsDirExEx(nullptr, fsroot, created, 0, nullptr, tname(u"docs"), 0, 0,
                                   ref, 0, 100);
    t.m._InsSubDir(fsroot, named);
    dirindex found(3);
    t.m.curindex = &found;
    int32_t rec = t.m.InsDirExEx(nullptr, fsroot, created, 0, nullptr, tname(u"docs"), kDirFound,
                                 0, 1, 0, 100);
    ASSERT_NE(rec, named);
    t.m._InsSubDir(fsroot, rec);
    t.m.InsDirFile(rec, kEntFound, nullptr, tname(u"b.txt"), 0, 0);
    t.m._MergeDirs(found, false);
    const bool merged = ref == kRefSpecial;
    EXPECT_EQ(bool(t.m.dparams[size_t(named)].status & kDirDuplicate), merged);
    EXPECT_EQ(t.m.dirs[size_t(named)].parent == fsroot, !merged);
    EXPECT_EQ(t.m.dparams[size_t(rec)].ref, 1u) << "the record's reference stays";
    EXPECT_EQ(t.m.GetFSDirIndex(100, 0), merged ? rec : named);
  }
}

// A damaged tree: parents in a cycle. Every walk ends.
TEST(VolTree, WalksEndOnACycleOfParents) {
  Tree t;
  int32_t a = t.dir(10, 0, u"a");
  int32_t b = t.dir(11, a, u"b");
  t.m.dirs[size_t(a)].parent = b;  // a <-> b, cut off from the root
  EXPECT_EQ(t.m.dirlevel(b), -1);
  EXPECT_FALSE(t.path(b).empty());
  EXPECT_FALSE(t.m.isindxparent(0, b));
  EXPECT_FALSE(t.m.IsDirRemovedFromRoot(b));
  t.m.removedcontent = 1;
  EXPECT_FALSE(t.m.IsDirRemovedFromRoot(b));
  t.m.setinheritflags(b, kDirHasFound);
  EXPECT_EQ(t.m.getinheritflags(b, kDirHasFound | kDirHasRemoved), uint32_t(kDirHasFound));
  t.m.updateinheritflags(b, kDirContent);
  EXPECT_GE(t.m.GetDirMarked(b), kMarkNone);
  t.m.MarkFileByFId(FId{b, kFIdDir}, kMarkSet);
  t.m.expandbranch(a, true);
  EXPECT_TRUE(t.m.dparams[size_t(b)].status & kDirExpanded);
  EXPECT_TRUE(t.m.SetDirLoaded(b));
  t.m.ResetDirIndx(b);
}

}  // namespace
}  // namespace vorn
