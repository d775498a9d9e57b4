// Marks for recovery, inherited content flags, the record of tree changes and the enumeration
// of a directory's items.
#include <gtest/gtest.h>

#include <vector>

#include "voltree_support.h"
#include "volumes/volcfg.h"

namespace vorn {
namespace {

using test::Tree;

// The root, a volume root 8 under it, and directory d under 8 with n files.
struct Marked {
  explicit Marked(int n, int subdirs = 0) {
    fsroot = t.dir(5, 0);
    d = t.dir(100, fsroot);
    for (int i = 0; i < n; i++) t.file(d, u"f");
    for (int i = 0; i < subdirs; i++) sub.push_back(t.dir(200 + i, d));
  }
  int32_t file(int32_t e) { return t.m.GetFileMarkedByFId(FId{d, e}); }
  int32_t dir(int32_t x) { return t.m.GetDirMarked(x); }
  Tree t;
  int32_t fsroot, d;
  std::vector<int32_t> sub;
};

TEST(Marks, TheOnlyFileMarksItsDirectory) {
  Marked m(1);
  m.t.m.MarkFileByFId(FId{m.d, 0}, kMarkSet);
  EXPECT_EQ(m.file(0), kMarkFull);
  EXPECT_EQ(m.dir(m.d), kMarkFull);
  EXPECT_TRUE(m.t.m.dparams[size_t(m.d)].status & kDirMarked);
  // The volume root holds only d: it is marked too; the tree root holds more: partly.
  EXPECT_EQ(m.dir(m.fsroot), kMarkFull);
  EXPECT_EQ(m.dir(0), kMarkPartly);
  m.t.m.MarkFileByFId(FId{m.d, 0}, kMarkToggle);
  EXPECT_EQ(m.file(0), kMarkNone);
  EXPECT_EQ(m.dir(0), kMarkNone);
}

TEST(Marks, UnmarkingOneOfThreeFilesLeavesTheDirectoryPartlyMarked) {
  Marked m(3);
  m.t.m.MarkFileByFId(FId{m.d, kFIdDir}, kMarkSet);
  for (int32_t e = 0; e < 3; e++) EXPECT_EQ(m.file(e), kMarkFull) << e;
  m.t.m.MarkFileByFId(FId{m.d, 1}, kMarkClear);
  EXPECT_EQ(m.dir(m.d), kMarkPartly);
  EXPECT_EQ(m.file(0), kMarkFull);
  EXPECT_EQ(m.file(1), kMarkNone);
  EXPECT_EQ(m.file(2), kMarkFull);
  EXPECT_EQ(m.dir(m.fsroot), kMarkPartly);
  EXPECT_EQ(m.dir(0), kMarkPartly);
  // Marking the last unmarked child turns it back into a marked directory, up to the top.
  m.t.m.MarkFileByFId(FId{m.d, 1}, kMarkSet);
  EXPECT_EQ(m.dir(m.d), kMarkFull);
  EXPECT_EQ(m.dir(m.fsroot), kMarkFull);
}

TEST(Marks, SubdirectoriesAndStaleMarks) {
  Marked m(1, 2);
  // Marking a subdirectory makes its parent partly marked; the file and the sibling stay unmarked.
  m.t.m.MarkFileByFId(FId{m.sub[0], kFIdDir}, kMarkSet);
  EXPECT_EQ(m.dir(m.sub[0]), kMarkFull);
  EXPECT_EQ(m.dir(m.d), kMarkPartly);
  EXPECT_EQ(m.dir(m.sub[1]), kMarkNone);
  EXPECT_EQ(m.file(0), kMarkNone);
  // Unmarking the parent: the subdirectory's own flag stays, but its mark no longer counts.
  m.t.m.MarkFileByFId(FId{m.d, kFIdDir}, kMarkClear);
  EXPECT_EQ(m.dir(m.sub[0]), kMarkNone);
  EXPECT_EQ(m.dir(0), kMarkNone);
  // Toggling a partly marked directory unmarks it.
  m.t.m.MarkFileByFId(FId{m.sub[1], kFIdDir}, kMarkSet);
  m.t.m.MarkFileByFId(FId{m.d, kFIdDir}, kMarkToggle);
  EXPECT_EQ(m.dir(m.d), kMarkNone);
}

TEST(Marks, MarkingAfterClearingTheVolumeMarksOnlyThatItem) {
  // Marks left below a directory that was cleared (or marked) as a whole must not be read
  // again: the item marked next is the only marked one.
  Marked m(3, 1);
  m.t.m.MarkFileByFId(FId{m.d, 0}, kMarkSet);
  m.t.m.MarkFileByFId(FId{m.d, 1}, kMarkSet);
  m.t.m.MarkFileByFId(FId{m.sub[0], kFIdDir}, kMarkSet);
  m.t.m.MarkAllRoots(kMarkClear);
  m.t.m.MarkFileByFId(FId{m.d, 0}, kMarkSet);
  EXPECT_EQ(m.file(0), kMarkFull);
  EXPECT_EQ(m.file(1), kMarkNone);
  EXPECT_EQ(m.file(2), kMarkNone);
  EXPECT_EQ(m.dir(m.sub[0]), kMarkNone);
  EXPECT_EQ(m.dir(m.d), kMarkPartly);
  EXPECT_EQ(m.dir(0), kMarkPartly);
  // The same after marking a directory whole and unmarking one file in it.
  m.t.m.MarkFileByFId(FId{m.d, kFIdDir}, kMarkSet);
  m.t.m.MarkFileByFId(FId{m.d, 2}, kMarkClear);
  EXPECT_EQ(m.file(0), kMarkFull);
  EXPECT_EQ(m.file(1), kMarkFull);
  EXPECT_EQ(m.file(2), kMarkNone);
  EXPECT_EQ(m.dir(m.sub[0]), kMarkFull);
}

TEST(Marks, MarkableAndReserved) {
  Marked m(2);
  EXPECT_EQ(m.dir(1), kMarkReserved);
  EXPECT_EQ(m.dir(2), kMarkReserved);
  EXPECT_EQ(m.dir(7), kMarkReserved);
  EXPECT_EQ(m.dir(99999), kMarkNotMarkable);
  int32_t v = m.t.dir(300, m.d, nullptr, kDirVirtual);
  EXPECT_EQ(m.dir(v), kMarkNotMarkable);
  EXPECT_FALSE(m.t.m.FIdIsMarkable(FId{v, kFIdDir}));
  int32_t locked = m.t.file(m.d, u"locked", kEntNotMarkable);
  EXPECT_FALSE(m.t.m.FIdIsMarkable(FId{m.d, locked}));
  EXPECT_TRUE(m.t.m.FIdIsRecoverable(FId{m.d, locked}));
  EXPECT_EQ(m.file(locked), kMarkNotMarkable);
  EXPECT_FALSE(m.t.m.FIdIsRecoverable(FId{m.d, 10}));
}

TEST(Marks, MarkAllRootsAndMarkedContent) {
  Marked m(2, 1);
  int32_t other = m.t.dir(6, 0);
  m.t.m.MarkAllRoots(kMarkToggle);  // nothing marked: the volume roots are marked
  EXPECT_EQ(m.dir(m.fsroot), kMarkFull);
  EXPECT_EQ(m.dir(other), kMarkFull);
  EXPECT_EQ(m.dir(3), kMarkNone);
  m.t.m.MarkAllRoots(kMarkToggle);
  EXPECT_EQ(m.dir(0), kMarkNone);
  EXPECT_EQ(m.dir(m.fsroot), kMarkNone);

  // Marked content: one found file and the subdirectory (not read).
  m.t.m.dparams[size_t(m.sub[0])].status &= ~kDirAllRead;
  m.t.m.InsDirFile(m.d, kEntFound, nullptr, tname(u"found"), 0, 0);
  EXPECT_EQ(m.t.m.getMarkedInhFlags(m.d), uint32_t(kDirAllRead));  // nothing marked
  m.t.m.MarkFileByFId(FId{m.d, 2}, kMarkSet);
  EXPECT_EQ(m.t.m.getMarkedInhFlags(m.d), uint32_t(kDirHasFound | kDirAllRead));
  m.t.m.MarkFileByFId(FId{m.sub[0], kFIdDir}, kMarkSet);
  EXPECT_EQ(m.t.m.getMarkedInhFlags(m.d), uint32_t(kDirHasFound));

  FId top;
  bool hassubdirs;
  m.t.m.MarkFileByFId(FId{m.sub[0], kFIdDir}, kMarkClear);
  ASSERT_TRUE(m.t.m.GetTopMarked(0, top, hassubdirs));
  EXPECT_EQ(top, (FId{m.d, 2}));  // the one marked file, found from the tree's root
  EXPECT_TRUE(hassubdirs);        // through partly marked directories
  EXPECT_FALSE(m.t.m.GetTopMarked(other, top, hassubdirs));
}

TEST(Marks, InheritedContentFlags) {
  Tree t;
  int32_t a = t.dir(10, 0);
  int32_t b = t.dir(11, a);
  int32_t c = t.dir(12, b, nullptr, kDirRemoved);
  t.m.InsDirFile(c, 0, nullptr, tname(u"x"), 0, 0);
  EXPECT_EQ(t.m.getinheritflags(c, kDirContent), uint32_t(kDirHasNormal));
  EXPECT_TRUE(t.m.dparams[size_t(a)].status & kDirHasNormal);
  t.m.InsDirFile(c, kEntRemoved | kEntFound, nullptr, tname(u"y"), 0, 0);
  EXPECT_TRUE(t.m.dparams[size_t(a)].status & kDirHasFoundRemoved);
  // Alternative names and raw-file folders add no content.
  int32_t raw = t.dir(kKindRawFiles, 0);
  t.m.InsDirFile(raw, 0, nullptr, tname(u"r"), 0, 0);
  t.m.InsDirFile(b, kEntAltName, nullptr, tname(u"alt"), 0, 0);
  EXPECT_EQ(t.m.dparams[size_t(raw)].status & kDirContent, 0u);
  // With removed meaning removed content, what lies in c counts as removed above it.
  t.m.removedcontent = 1;
  EXPECT_EQ(t.m.getdirinheritflags(b, kDirContent), uint32_t(kDirHasRemoved | kDirHasFoundRemoved));
  t.m.updateinheritflags(b, kDirContent);
  EXPECT_EQ(t.m.dparams[size_t(b)].status & kDirContent,
            uint32_t(kDirHasRemoved | kDirHasFoundRemoved));
  EXPECT_EQ(t.m.dparams[size_t(a)].status & kDirContent,
            uint32_t(kDirHasRemoved | kDirHasFoundRemoved));
  // Clearing "all read" on the way up with flag 0x2.
  EXPECT_TRUE(t.m.dparams[size_t(a)].status & kDirAllRead);
  t.m.setinheritflags(b, kDirNotLoaded | kDirHasRemoved);
  EXPECT_FALSE(t.m.dparams[size_t(a)].status & kDirAllRead);
}

TEST(Marks, ChangesMeetAtTheCommonAncestor) {
  Tree t;
  int32_t a = t.dir(10, 0);
  int32_t b = t.dir(11, a);
  int32_t c = t.dir(12, b);
  int32_t e = t.dir(13, a);
  int32_t dir, level;
  bool marks, tree, any;
  t.m.GetDirsChanged(dir, level, marks, tree, any);  // forget the building
  t.m.SetDirsChanged(c, 1, true, false, false);
  t.m.SetDirsChanged(e, 2, false, true, false);
  t.m.GetDirsChanged(dir, level, marks, tree, any);
  EXPECT_EQ(dir, a);
  EXPECT_EQ(level, 1);
  EXPECT_TRUE(marks);
  EXPECT_TRUE(tree);
  EXPECT_TRUE(any);
  EXPECT_EQ(t.m.changes.dir, -1);
  // While the tree is being processed only the flags are kept, and nothing is handed out.
  ASSERT_TRUE(t.m.OnProcessingTree(true));
  t.m.SetDirsChanged(c, 1, true, false, false);
  EXPECT_EQ(t.m.changes.dir, -1);
  t.m.GetDirsChanged(dir, level, marks, tree, any);
  EXPECT_EQ(dir, -1);
  EXPECT_FALSE(any);
  ASSERT_TRUE(t.m.OnProcessingTree(false));
  t.m.GetDirsChanged(dir, level, marks, tree, any);
  EXPECT_TRUE(marks);
  EXPECT_EQ(dir, -1);
}

TEST(Marks, EnumerationOrder) {
  struct Case {
    uint8_t filesfirst;
    std::vector<FId> order;
  };
  Tree t;
  int32_t d = t.dir(10, 0);
  int32_t s1 = t.dir(11, d), s2 = t.dir(12, d);
  for (int i = 0; i < 3; i++) t.file(d, u"f");
  const Case cases[] = {
      {0, {{s1, kFIdDir}, {s2, kFIdDir}, {d, 0}, {d, 1}, {d, 2}}},
      {1, {{d, 0}, {d, 1}, {d, 2}, {s1, kFIdDir}, {s2, kFIdDir}}},
  };
  const uint8_t saved = enumfilesfirst;
  for (const Case& c : cases) {
    enumfilesfirst = c.filesfirst;
    std::vector<FId> got;
    enumdirrec e;
    for (bool more = t.m.enumdirfilesfirst(d, true, e); more; more = t.m.enumdirfilesnext(e)) {
      FId id;
      t.m.enumdirgetfid(e, id);
      got.push_back(id);
    }
    EXPECT_EQ(got, c.order) << int(c.filesfirst);
  }
  enumfilesfirst = saved;
  enumdirrec e;
  EXPECT_FALSE(t.m.enumdirfilesfirst(s1, true, e));  // empty
  EXPECT_FALSE(t.m.enumdirfilesfirst(-3, true, e));
  ASSERT_TRUE(t.m.enumdirfilesfirst(d, false, e));  // files only
  EXPECT_EQ(e.nsubdirs, 0);
}

}  // namespace
}  // namespace vorn
