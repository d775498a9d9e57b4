// The NTFS panel manager's own slots: the NTFS query command, the recovery classes it offers for
// the volume's own tree and for a rebuilt one, the list texts of found entries, and the find
// API's handle kinds.
#include <gtest/gtest.h>

#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/tntpnlvolman.h"
#include "ntfsvol_support.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn {
namespace {

struct manager {
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntpnlvolumemanager> m;
  manager() {
    std::string why;
    const std::string dir = test::ntfsimages(why);
    if (dir.empty()) return;
    dev = test::opendevice(dir + "/ntfs-512.img");
    if (!dev) return;
    m = std::make_unique<tntpnlvolumemanager>(test::openvolume(dev.get()), &dd);
    m->InsRoots(false);
  }
  ~manager() {
    m.reset();
    _clear_drive_object(dd);
  }
};

TEST(NtfsPanelManager, QueryCommandSetsTheFlagOthersGoToTheBase) {
  manager mg;
  if (!mg.m) GTEST_SKIP() << "the NTFS fixtures are not available";
  uint8_t isntfs = 0;
  EXPECT_TRUE(mg.m->HandleCommand(nullptr, nullptr, kCmdNtfsQuery, reinterpret_cast<intptr_t>(&isntfs)));
  EXPECT_EQ(isntfs, 1);
  // The NTFS level below answers nothing for it.
  isntfs = 0;
  EXPECT_FALSE(mg.m->tntvolumemanager::HandleCommand(nullptr, nullptr, kCmdNtfsQuery,
                                                     reinterpret_cast<intptr_t>(&isntfs)));
  EXPECT_EQ(isntfs, 0);
  EXPECT_FALSE(mg.m->HandleCommand(nullptr, nullptr, 4754, 0));
}

// The volume's own tree comes from its indexes: removed classes are not offered, streams are
// offered and selected; a rebuilt tree keeps its removed class.
TEST(NtfsPanelManager, RecoveryClassesOfTheOwnAndTheRebuiltTree) {
  manager mg;
  if (!mg.m) GTEST_SKIP() << "the NTFS fixtures are not available";
  tntpnlvolumemanager& m = *mg.m;
  {
    tfilepanelmodel panel(&m, kPanelList);
    panel.curdir = kDirFsRoot;
    panel.updatelist(FId{0, -1});
    rcvparams p;
    ASSERT_TRUE(m.PrepareToRecovery(&panel, nullptr, &p, kSrcOverall));
    EXPECT_EQ(p.rmaskavail & (kRmRemoved | kRmFoundRemoved), 0u);
    EXPECT_EQ(p.rmask & (kRmRemoved | kRmFoundRemoved), 0u);
    EXPECT_TRUE(p.rmaskavail & kRmStreams);
    EXPECT_TRUE(p.rmask & kRmStreams);
    EXPECT_EQ(p.ntfssource, 1);
    // Parameters the caller prepared keep their own choice of streams.
    rcvparams q;
    q.rmask = kRmNormal;
    q.paramsgiven = 1;
    const uint8_t overall = kSrcOverall;
    ASSERT_TRUE(m.PrepareToRecovery(&panel, &overall, &q, kSrcOverall));
    EXPECT_TRUE(q.rmaskavail & kRmStreams);
    EXPECT_FALSE(q.rmask & kRmStreams);
  }
  ASSERT_TRUE(m.HandleCommand(nullptr, nullptr, kCmdReconstructPure, 0));
  ASSERT_FALSE(m.loadingenabled());
  rcvparams p;
  ASSERT_TRUE(m.PrepareToRecovery(nullptr, nullptr, &p, kSrcOverall));
  EXPECT_TRUE(p.rmaskavail & kRmRemoved);  // the fixture has deleted files
  EXPECT_TRUE(p.rmask & kRmStreams);
}

// Entries found outside the volume's MFT carry their fragment or short-run number; column 3
// shows the MFT number and the sequence.
TEST(NtfsPanelManager, ListTextsOfFoundEntries) {
  manager mg;
  if (!mg.m) GTEST_SKIP() << "the NTFS fixtures are not available";
  struct {
    uint32_t source;
    int32_t column;
    int32_t capacity;
    const char16_t* want;
  } cases[] = {
      {0, 0, 64, u"report.txt"},
      {3, 0, 64, u"report.txt [2]"},
      {kMkShortRun | 5, 0, 64, u"report.txt [-5]"},
      {3, 0, 8, u"rep [2]"},  // the name is fitted into what the suffix leaves
      {3, 3, 64, u"77 (3)"},
  };
  for (const auto& c : cases) {
    ntfs_frec r;
    r.id = FId{kDirFsRoot, 0};
    std::u16string name = u"report.txt";
    std::copy(name.begin(), name.end(), r.name);
    r.recsource = c.source;
    r.mftno = 77;
    r.seqno = 0x10003;
    char16_t out[64] = {};
    const int32_t n = mg.m->GetListItemSzText(r, 0, c.column, out, c.capacity);
    EXPECT_EQ(std::u16string(out, size_t(std::max(n, 0))), c.want) << c.source << "/" << c.column;
  }
}

// Editor navigation without a cluster map: from the volume's sectors at a file's data cluster,
// the MFT walk finds the record; 5185 opens its data, 5184 its directory entry.
TEST(NtfsPanelManager, NavigationFromADiskPositionWithoutAMap) {
  manager mg;
  if (!mg.m) GTEST_SKIP() << "the NTFS fixtures are not available";
  tntpnlvolumemanager& m = *mg.m;
  tntfs_volume& v = *m.vol();
  // A cluster of the first non-resident file of the manifest that is in use.
  std::string why;
  const std::string dir = test::ntfsimages(why);
  uint32_t mft = 0;
  for (const test::manifestline& l : test::ntfsmanifest(dir))
    if (l.image == "ntfs-512.img" && !l.has("resident") && !l.has("deleted") && !l.has("dir") &&
        !l.has("stream") && l.size >= 4096 && !mft)
      mft = l.mft;
  ASSERT_NE(mft, 0u);
  ntfile f;
  logerror err = kLeOk;
  ASSERT_TRUE(_ntfs_init_file(f, v, mft, 0x60000, err, 0));
  int32_t index;
  ntattr* data = _ntfs_prepare_attr_uni(f, kAttrData, u"", 0x60000, 0, index, err);
  ASSERT_TRUE(data && data->nonresident);
  const int64_t cluster = ntrun_getclus(data, 0);
  ASSERT_GT(cluster, 0);
  for (int32_t command : {kCmdEntryAtCluster2, kCmdEntryAtCluster}) {
    m.allvolumesectors();
    mg.dd.currec = cluster * v.clustersize / v.sectorsize;
    mg.dd.recofs = 0;
    m.NewObject(command);
    const auto* o = dynamic_cast<const ntfs_objdata*>(mg.dd.object);
    ASSERT_NE(o, nullptr) << command;
    if (command == kCmdEntryAtCluster2) {
      EXPECT_EQ(o->file.loc.mftno, mft);
      ASSERT_NE(o->attr, nullptr);
      EXPECT_EQ(o->attr->type, kAttrData);
    }
  }
  ntfs_clear_file(f);
}

// Handles of the reserved folders are the recovery level's; a directory that cannot be
// prepared gives no handle.
TEST(NtfsPanelManager, FindHandlesByKind) {
  manager mg;
  if (!mg.m) GTEST_SKIP() << "the NTFS fixtures are not available";
  tntpnlvolumemanager& m = *mg.m;
  bool empty = false, brk = false;
  rcvparams p;
  p.rmask = kRmNormal;
  p.alldirs = 1;
  finddata fd;
  ASSERT_TRUE(m.OnProcessingTree(true));
  findhandle* h = m.FindFirstFileEx(kDirFsRoot, &p, p.rmask, &fd, empty, brk);
  ASSERT_NE(h, nullptr) << empty << brk;
  EXPECT_EQ(h->kind, kFindNtfs);
  int files = 0;
  do {
    FId id;
    drvdata out;
    ASSERT_TRUE(m.FindFile2Object(h, &out, 0, id));
    if (!id.isdir() && !(fd.attributes & kAttrDirectory)) {
      EXPECT_NE(out.object, nullptr);
      files++;
    }
    _clear_drive_object(out);
  } while (m.FindNextFile(h, &fd));
  EXPECT_TRUE(m.FindClose(h));
  m.OnProcessingTree(false);
  EXPECT_GT(files, 3);
  EXPECT_EQ(m.FindFirstFileStart(-3, &p, 0, enumdirrec{}, &fd), nullptr);
}

}  // namespace
}  // namespace vorn
