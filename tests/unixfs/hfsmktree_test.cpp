// The HFS+ tree reconstruction on the disks of tests/fixtures/hfsscan.sh: with the catalog's
// index nodes zeroed every file is recovered equal to its source; a volume whose headers are
// gone, found by the scan's start calculation and opened with the driver's parameters of the
// found volume, is rebuilt from the scan's node runs alone; found runs inside the catalog add
// nothing; a break keeps the completed passes; the extents pass reads the nodes its own records
// add.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "hfs_support.h"
#include "hfsfound_support.h"
#include "hostilehfs.h"
#include "sha256.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsscan_runs.h"
#include "unixfs/hfsvolman.h"

namespace vorn {
namespace {

// The recovered files by name: their SHA-256.
std::map<std::string, std::string> recovered(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::vector<uint8_t> data = test::readfile(e.path().string());
    test::sha256 h;
    h.update(data.data(), data.size());
    out[e.path().filename().string()] = h.hex();
  }
  return out;
}

// A manager over a volume, rebuilt and recovered whole.
struct rebuilt {
  drvdata dd;
  std::unique_ptr<thfsvolumemanager> m;
  explicit rebuilt(std::unique_ptr<thfs_volume> vol) {
    if (!vol) return;
    m = std::make_unique<thfsvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~rebuilt() {
    m.reset();
    _clear_drive_object(dd);
  }
  // maxbad: files recovered with a damage mark that are allowed.
  std::map<std::string, std::string> recoverall(device* dev, int64_t maxbad = 0) {
    hostile::tempfolder out(::testing::TempDir());
    EXPECT_FALSE(out.path.empty());
    const hostile::outcome o = hostile::recover(dev, *m, kRmClasses, out.path, {}, kDirRoot);
    EXPECT_TRUE(o.completed);
    EXPECT_LE(o.counters.badrecovered, maxbad);
    return recovered(out.path);
  }
  // Files of the tree by name.
  std::set<std::string> names() {
    std::set<std::string> out;
    for (int32_t d = 0; d < m->dircount(); d++) {
      const tfilelist* files = m->lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        hfs_frec r;
        logerror err;
        if (m->PrepareFileRecEx({d, e}, nullptr, r, false, nullptr, nullptr, 0, 0, err))
          out.insert(test::utf8(r.name, WideStrLen(r.name, 255)));
      }
    }
    return out;
  }
};

void expectsources(const test::hfsscanspec& spec, const std::map<std::string, std::string>& got) {
  for (const test::hfsscanfile& f : spec.files) {
    const std::string name = std::filesystem::path(f.path).filename().string();
    ASSERT_TRUE(got.count(name)) << f.path;
    EXPECT_EQ(got.at(name), f.sha) << f.path;
  }
}

TEST(HfsMakeTree, IndexNodesZeroedRecoversEveryFile) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  hostile::deviceptr dev = hostile::memorydevice(test::readfile(spec.dir + "/hfsscan-noindex.img"));
  ASSERT_TRUE(dev);
  rebuilt r(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->MakeTree(true));
  EXPECT_FALSE(r.m->mkbroken);
  // The special files are listed in "$MetaData".
  const tfilelist* meta = r.m->lists[kDirMetadata].files.get();
  ASSERT_NE(meta, nullptr);
  EXPECT_GE(meta->items.size(), 3u);
  expectsources(spec, r.recoverall(dev.get()));
}

TEST(HfsMakeTree, BusyTreeIsNotCleared) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  hostile::deviceptr dev = hostile::memorydevice(test::readfile(spec.dir + "/hfsscan-disk.img"));
  ASSERT_TRUE(dev);
  rebuilt r(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->MakeTree(true));
  const int32_t dirs = r.m->dircount();
  // Another holds the tree: the rebuild refuses and leaves it as it is.
  ASSERT_TRUE(r.m->OnProcessingTree(true));
  EXPECT_FALSE(r.m->runmaketree());
  EXPECT_EQ(r.m->dircount(), dirs);
  r.m->OnProcessingTree(false);
}

TEST(HfsMakeTree, HeaderlessVolumeFromTheFoundListIsRebuiltFromTheRuns) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  test::hfsfoundscan s(spec.dir + "/hfsscan-nohdr.img", spec.start);
  ASSERT_NE(s.module(), nullptr);
  ASSERT_GE(s.record(), 0);
  // Opened as the found-volume list opens it.
  thfsdrv drv;
  hfs_initparams p{};
  ASSERT_TRUE(drv.devscan_volume_params(s.dev(), s.module(), false, s.record(), false, &p));
  EXPECT_EQ(p.autoreconstruct, 1);
  std::unique_ptr<tvolume> opened = drv.open_volume(s.dev(), &p);
  ASSERT_NE(opened, nullptr);
  std::unique_ptr<thfs_volume> vol(static_cast<thfs_volume*>(opened.release()));
  rebuilt r(std::move(vol));
  ASSERT_TRUE(r.m);
  EXPECT_TRUE(r.m->autoreconstruct());
  // Every run the scan found, chosen.
  hfsscan_eachrun(s.module(), [&](int64_t start, uint32_t nodes, uint32_t nodesize) {
    r.m->foundsel.push_back({int32_t(r.m->foundruns.size()), true});
    r.m->foundruns.push_back({start, nodes, nodesize});
  });
  ASSERT_FALSE(r.m->foundruns.empty());
  ASSERT_TRUE(r.m->runmaketree());
  // Every file as its source; the volume's size is known only up to the start of its last
  // extent, so the file there reaches past it and is marked (its bytes are whole).
  EXPECT_EQ(r.names().size(), spec.files.size());
  expectsources(spec, r.recoverall(s.dev(), 1));
}

TEST(HfsMakeTree, FoundRunInsideTheCatalogAddsNothing) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  test::hfsfoundscan s(spec.dir + "/hfsscan-disk.img", spec.start);
  ASSERT_NE(s.module(), nullptr);
  hostile::deviceptr dev = hostile::memorydevice(test::readfile(spec.dir + "/hfsscan-disk.img"));
  rebuilt plain(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(plain.m);
  ASSERT_TRUE(plain.m->runmaketree());
  rebuilt withruns(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(withruns.m);
  hfsscan_eachrun(s.module(), [&](int64_t start, uint32_t nodes, uint32_t nodesize) {
    withruns.m->foundsel.push_back({int32_t(withruns.m->foundruns.size()), true});
    withruns.m->foundruns.push_back({start, nodes, nodesize});
  });
  ASSERT_TRUE(withruns.m->runmaketree());
  // The catalog's run lies in the catalog file: skipped whole, the same files, no more nodes.
  EXPECT_EQ(withruns.names(), plain.names());
  EXPECT_EQ(withruns.m->dircount(), plain.m->dircount());
  uint32_t first = 0, end = 0;
  for (const hfs_foundrun& run : withruns.m->foundruns) {
    if (run.nodesize != spec.catnodesize) continue;
    withruns.m->getfsblk(0, run.nodes, run.nodesize, run.start, first, end);
    EXPECT_EQ(first, 0u);
    EXPECT_GT(end, 0u);
  }
  // A run too large for the read buffer is skipped.
  rebuilt big(hostile::openhfs(dev.get(), spec.start));
  big.m->foundruns.push_back({0, 4, 1u << 27});
  big.m->foundsel.push_back({0, true});
  ASSERT_TRUE(big.m->runmaketree());
  EXPECT_EQ(big.names(), plain.names());
}

// Entries of the tree from a pass.
int32_t entriesofpass(thfsvolumemanager& m, uint32_t pass) {
  int32_t n = 0;
  treelock lock(&m);
  for (int32_t d = 0; d < m.dircount(); d++)
    if (const tfilelist* files = m.lists[size_t(d)].files.get())
      for (const tfileentry& e : files->items) n += hfs_entrypass(e.flags) == pass ? 1 : 0;
  return n;
}

TEST(HfsMakeTree, JournalPassReadsOlderCatalogNodes) {
  HFS_IMAGES_OR_SKIP(dir, "fls");
  const std::string image = dir + "/gen-hfsplus.img";
  std::vector<uint8_t> bytes = test::readfile(image);
  ASSERT_FALSE(bytes.empty());
  // First rebuild: where the journal lies, and a catalog leaf to copy into it.
  int64_t journalat = -1;
  std::vector<uint8_t> leaf;
  {
    hostile::deviceptr dev = hostile::memorydevice(bytes);
    rebuilt r(hostile::openhfs(dev.get(), 0));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.m->MakeTree(true));
    // Without journal nodes nothing comes from the journal, but its pass ran over its runs.
    ASSERT_GT(runs_len(r.m->journalfile.r), 0);
    EXPECT_EQ(entriesofpass(*r.m, kHfsKindJournal), 0);
    int64_t vl = 0, bl = 0;
    int64_t devpos = 0;
    bool inl = false;
    uint32_t kind = 0;
    ASSERT_TRUE(r.m->vol()->objdata_getrun(&r.m->journalfile, 0, devpos, vl, bl, inl, kind));
    journalat = devpos;
    for (uint32_t n = 1; n < r.m->vol()->catnodecount && leaf.empty(); n++) {
      int64_t pos;
      uint32_t size;
      logerror err;
      std::vector<uint8_t> node = r.m->getnode(kHfsKindCatalog, n, pos, size, 0, 0, err);
      if (node.size() == 4096 && int8_t(node[8]) == -1 && bytes::be16(node, 10) > 4) leaf = node;
    }
  }
  ASSERT_GE(journalat, 0);
  ASSERT_EQ(leaf.size(), 4096u);
  // The leaf copied into the journal at an odd 512-byte step.
  ASSERT_LE(size_t(journalat) + 512 + leaf.size(), bytes.size());
  std::copy(leaf.begin(), leaf.end(), bytes.begin() + journalat + 512);
  hostile::deviceptr dev = hostile::memorydevice(bytes);
  rebuilt r(hostile::openhfs(dev.get(), 0));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->MakeTree(true));
  // One entry for each file record of the copied leaf.
  int32_t filerecs = 0;
  hfs_leafrecords(leaf, kHfsNdSize, kHfsCatKeyMin, kHfsCatKeyMax, 0, [&](uint32_t off, uint32_t) {
    filerecs += bytes::be16(leaf, off + 2 + bytes::be16(leaf, off)) == kHfsFileRecord ? 1 : 0;
  });
  EXPECT_GT(filerecs, 0);
  EXPECT_EQ(entriesofpass(*r.m, kHfsKindJournal), filerecs);
}

TEST(HfsMakeTree, NoJournalRecordNoJournalPass) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  hostile::deviceptr dev = hostile::memorydevice(test::readfile(spec.dir + "/hfsscan-disk.img"));
  rebuilt r(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->MakeTree(true));
  EXPECT_EQ(runs_len(r.m->journalfile.r), 0);
  EXPECT_EQ(entriesofpass(*r.m, kHfsKindJournal), 0);
  EXPECT_GT(entriesofpass(*r.m, kHfsKindCatalog), 0);
}

TEST(HfsMakeTree, GeneratorVolumesRecoverEveryFork) {
  HFS_IMAGES_OR_SKIP(dir, "fls");
  // A file of 13 extents continues in the extents-overflow tree: the rebuild's fork index gives
  // its later extents.
  for (const char* name : {"gen-hfsplus.img", "gen-hfsx.img"}) {
    SCOPED_TRACE(name);
    const std::string image = dir + "/" + name;
    hostile::deviceptr dev = hostile::memorydevice(test::readfile(image));
    rebuilt r(hostile::openhfs(dev.get(), 0));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.m->MakeTree(true));
    ASSERT_TRUE(r.m->dataforks);
    const std::map<std::string, std::string> got = r.recoverall(dev.get());
    int32_t checked = 0;
    for (const test::hfsfork& f : test::hfsmanifest(dir)) {
      if (f.image != image || f.rsrc || f.path.rfind(".journal", 0) == 0) continue;
      const std::string base = std::filesystem::path(f.path).filename().string();
      ASSERT_TRUE(got.count(base)) << f.path;
      EXPECT_EQ(got.at(base), f.sha256) << f.path;
      checked++;
    }
    EXPECT_GT(checked, 300);
  }
}

}  // namespace
}  // namespace vorn
