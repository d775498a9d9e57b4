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

// Forks that claim 2^31 blocks (the header still passes the volume test): each pass reads no
// more nodes than the volume and the device hold, and the catalog's files are still found.
TEST(HfsMakeTree, ForkClaimingBillionsOfBlocksIsReadOnlyWithinTheDevice) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  std::vector<uint8_t> disk = test::readfile(spec.dir + "/hfsscan-disk.img");
  const size_t header = size_t(spec.start) + 1024;
  ASSERT_GT(disk.size(), header + 512);
  auto setbe32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) disk[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
  };
  setbe32(header + kHfsVhTotalBlocks, 0xFFFFFFFFu);
  for (size_t fork : {kHfsVhExtentsFork, kHfsVhCatalogFork}) {
    setbe32(header + fork + kHfsForkTotalBlocks, 0x80000000u);
    setbe32(header + fork + kHfsForkExtents + 4, 0x80000000u);  // the first extent's count
  }
  const uint64_t devbytes = disk.size();
  hostile::deviceptr dev = hostile::memorydevice(std::move(disk));
  ASSERT_TRUE(dev);
  rebuilt r(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->MakeTree(true));
  const thfs_volume& v = *r.m->vol();
  ASSERT_NE(v.catnodesize, 0u);
  EXPECT_LE(uint64_t(v.catnodecount), devbytes / v.catnodesize);
  const std::set<std::string> names = r.names();
  for (const test::hfsscanfile& f : spec.files)
    EXPECT_TRUE(names.count(std::filesystem::path(f.path).filename().string())) << f.path;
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
  // Every file as its source, none marked: the volume's size reaches the end of its last
  // file's extent.
  EXPECT_EQ(r.names().size(), spec.files.size());
  expectsources(spec, r.recoverall(s.dev()));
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

// The extents-overflow tree continues the catalog (8 of its 64 blocks in the volume header) and
// the extents file itself (3 of its 4 nodes in the header; the fourth holds frag.bin's later
// extents and is linked from no node of the tree): the extents pass reads the node its own
// record adds, the catalog pass every node the records add. fls lists the same files; the bytes
// equal the generator's (icat reads every file but frag.bin, whose record it cannot reach).
TEST(HfsMakeTree, OverflowRecordsLengthenTheExtentsAndCatalogPasses) {
  HFS_IMAGES_OR_SKIP(dir, "fls");
  const std::string image = dir + "/gen-ovf.img";
  hostile::deviceptr dev = hostile::memorydevice(test::readfile(image));
  ASSERT_TRUE(dev);
  rebuilt r(hostile::openhfs(dev.get(), 0));
  ASSERT_TRUE(r.m);
  thfs_volume& v = *r.m->vol();
  ASSERT_TRUE(r.m->MakeTree(true));
  EXPECT_FALSE(r.m->mkbroken);
  EXPECT_EQ(runs_len(v.extfile.r), 4);
  EXPECT_EQ(runs_len(v.catfile.r), 64);
  EXPECT_EQ(v.catnodecount, 64u);
  // fls's files, less its "$" names of the special files ("$MetaData" holds those here).
  std::set<std::string> listed;
  for (const std::string& line :
       test::lines(test::capture("fls -r -p -f hfs " + test::quote(image)))) {
    const std::string path = line.substr(line.find('\t') + 1);
    if (line.rfind("r/r ", 0) == 0 && path[0] != '$')
      listed.insert(std::filesystem::path(path).filename().string());
  }
  ASSERT_GT(listed.size(), 300u);
  const std::set<std::string> names = r.names();
  for (const std::string& name : listed) EXPECT_TRUE(names.count(name)) << name;
  const std::map<std::string, std::string> got = r.recoverall(dev.get());
  int32_t checked = 0;
  for (const test::hfsfork& f : test::hfsmanifest(dir, "hfs-ovf.tsv")) {
    if (f.rsrc || f.path.rfind(".journal", 0) == 0) continue;
    const std::string base = std::filesystem::path(f.path).filename().string();
    ASSERT_TRUE(got.count(base)) << f.path;
    EXPECT_EQ(got.at(base), f.sha256) << f.path;
    checked++;
  }
  EXPECT_GT(checked, 300);
}

// Each record of the catalog leaves of the volume at `start` in the image bytes (the catalog in
// the one extent the generator gives it): f(device position of the leaf, the record's offset in
// it, the key and record up to its offset-table slot, writable).
template <class F>
void eachcatalogrecord(std::vector<uint8_t>& img, int64_t start, F f) {
  const std::span<const uint8_t> all(img);
  const size_t header = size_t(start) + 1024;
  const uint32_t bs = bytes::be32(all, header + 40);
  const size_t fork = header + 272;
  const int64_t cat = start + int64_t(bytes::be32(all, fork + 16)) * bs;
  const int64_t len = int64_t(bytes::be32(all, fork + 20)) * bs;
  const uint32_t nodesize = bytes::be16(all, size_t(cat) + 32);
  for (int64_t at = cat; nodesize && at + nodesize <= cat + len; at += nodesize) {
    const std::span<uint8_t> node(img.data() + at, nodesize);
    if (int8_t(node[8]) != -1) continue;
    hfs_leafrecords(std::span<const uint8_t>(node), kHfsNdSize, kHfsCatKeyMin, kHfsCatKeyMax, 0,
                    [&](uint32_t off, uint32_t slot) { f(at, off, node.subspan(off, slot - off)); });
  }
}

int16_t rectype(std::span<const uint8_t> rec) {
  return int16_t(bytes::be16(rec, 2 + size_t(bytes::be16(rec, 0))));
}

// The tree's directory of a folder CNID, -1 none.
int32_t dirofcnid(thfsvolumemanager& m, int32_t cnid) {
  treelock lock(&m);
  for (int32_t d = kDirFsRoot; d < m.dircount(); d++)
    if (m.validdir(d) && m.dirs[size_t(d)].fsid == cnid && m.dirs[size_t(d)].fsparam == 0) return d;
  return -1;
}

// Names of the files reachable from the tree's root.
std::set<std::string> visiblenames(thfsvolumemanager& m) {
  std::set<std::string> out;
  std::vector<int32_t> todo{kDirRoot};
  std::set<int32_t> seen;
  while (!todo.empty()) {
    const int32_t d = todo.back();
    todo.pop_back();
    if (!seen.insert(d).second || !m.validdir(d)) continue;
    const tfilelist* files = m.lists[size_t(d)].files.get();
    for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
      hfs_frec r;
      logerror err;
      if (m.PrepareFileRecEx({d, e}, nullptr, r, false, nullptr, nullptr, 0, 0, err))
        out.insert(test::utf8(r.name, WideStrLen(r.name, 255)));
    }
    if (const auto& subs = m.lists[size_t(d)].subdirs)
      for (int32_t sub : *subs) todo.push_back(int32_t(uint32_t(sub) & kSubdirMask));
  }
  return out;
}

// Folders whose folder record is gone (the samples' "pics", CNID 16): holding files, it is placed
// under the root and flagged to show its subfolder "more"; holding none (its files' records gone
// too), it is not linked.
TEST(HfsMakeTree, OrphanFoldersArePlacedByWhatTheyHold) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  constexpr int32_t kPics = 16, kMore = 17;
  size_t picsfiles = 0;
  for (const test::hfsscanfile& f : spec.files)
    picsfiles += f.path.find('/', 5) == std::string::npos ? 1 : 0;
  ASSERT_GT(picsfiles, 10u);
  for (const bool withfiles : {true, false}) {
    SCOPED_TRACE(withfiles);
    std::vector<uint8_t> bytes = test::readfile(spec.dir + "/hfsscan-disk.img");
    ASSERT_FALSE(bytes.empty());
    int32_t folders = 0, files = 0;
    eachcatalogrecord(bytes, spec.start, [&](int64_t, uint32_t, std::span<uint8_t> rec) {
      const size_t data = 2 + size_t(bytes::be16(rec, 0));
      const bool folder = rectype(rec) == kHfsFolderRecord && bytes::be32(rec, data + kHfsCrId) == kPics;
      const bool file = rectype(rec) == kHfsFileRecord && bytes::be32(rec, kHfsCkParentId) == kPics;
      if (!folder && (withfiles || !file)) return;
      bytes::putbe16(rec, data, 0x7777);  // a record kind nothing reads
      (folder ? folders : files)++;
    });
    ASSERT_EQ(folders, 1);
    ASSERT_EQ(size_t(files), withfiles ? 0 : picsfiles);
    hostile::deviceptr dev = hostile::memorydevice(std::move(bytes));
    rebuilt r(hostile::openhfs(dev.get(), spec.start));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.m->MakeTree(true));
    const int32_t pics = dirofcnid(*r.m, kPics), more = dirofcnid(*r.m, kMore);
    ASSERT_GE(pics, 0);
    ASSERT_GE(more, 0);
    EXPECT_EQ(r.m->dirs[size_t(more)].parent, pics);
    const tfilelist* list = r.m->lists[size_t(pics)].files.get();
    if (withfiles) {
      EXPECT_EQ(r.m->dirs[size_t(pics)].parent, kDirRoot);
      EXPECT_TRUE(r.m->dparams[size_t(pics)].status & kDirExpanded);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->items.size(), picsfiles);
    } else {
      EXPECT_EQ(r.m->dirs[size_t(pics)].parent, -1);
      EXPECT_TRUE(!list || list->items.empty());
    }
  }
}

// Two found runs outside the volume, each a copy of the first catalog leaf holding a file of
// "pics" with that file renamed ("a..." in the first, "b..." in the second); the user breaks
// while the second is read (its first chunk's read sets the break; the run is longer than a
// chunk). The catalog pass and the first run stay, the second run's records are dropped; rebuilt
// without a break, both renamed files are there.
TEST(HfsMakeTree, BreakDuringAFoundRunDropsOnlyThatRun) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  std::vector<uint8_t> bytes = test::readfile(spec.dir + "/hfsscan-disk.img");
  constexpr int64_t kRunA = 16 << 20, kRunB = 20 << 20;
  constexpr uint32_t kRunBNodes = 2048;  // 8 MiB of nodes, the first the leaf copy
  const uint32_t ns = spec.catnodesize;
  ASSERT_GE(int64_t(bytes.size()), kRunB + int64_t(kRunBNodes) * ns);
  int64_t leaf = -1;
  uint32_t nameoff = 0;
  std::string name;
  eachcatalogrecord(bytes, spec.start, [&](int64_t at, uint32_t off, std::span<uint8_t> rec) {
    if (leaf >= 0 || rectype(rec) != kHfsFileRecord || bytes::be32(rec, kHfsCkParentId) != 16)
      return;
    leaf = at;
    nameoff = off + uint32_t(kHfsCkName);
    for (uint32_t i = 0; i < bytes::be16(rec, kHfsCkNameLength); i++)
      name += char(bytes::be16(rec, kHfsCkName + 2 * i));
  });
  ASSERT_GE(leaf, 0);
  ASSERT_GT(name.size(), 1u);
  for (const auto& [at, first] : {std::pair{kRunA, 'a'}, std::pair{kRunB, 'b'}}) {
    std::copy(bytes.begin() + leaf, bytes.begin() + leaf + ns, bytes.begin() + at);
    bytes::putbe16(std::span<uint8_t>(bytes), size_t(at) + nameoff, uint16_t(first));
  }
  const std::string aname = "a" + name.substr(1), bname = "b" + name.substr(1);

  PPopStatusRec progress = _PopStatusInitializeEx(TextArg(), nullptr, true, nullptr);
  ASSERT_NE(progress, nullptr);
  hostile::breakingimage* image = nullptr;
  hostile::deviceptr dev = hostile::breakingdevice(std::move(bytes), kRunB, progress, image);
  ASSERT_TRUE(dev);
  rebuilt r(hostile::openhfs(dev.get(), spec.start));
  ASSERT_TRUE(r.m);
  r.m->foundruns = {{kRunA, 1, ns}, {kRunB, kRunBNodes, ns}};
  r.m->foundsel = {{0, true}, {1, true}};
  r.m->popstatus = progress;
  ASSERT_TRUE(r.m->runmaketree());
  r.m->popstatus = nullptr;
  PopStatusClear(progress);
  ASSERT_TRUE(image->fired);
  EXPECT_TRUE(r.m->mkbroken);
  std::set<std::string> seen = visiblenames(*r.m);
  for (const test::hfsscanfile& f : spec.files)
    EXPECT_TRUE(seen.count(std::filesystem::path(f.path).filename().string())) << f.path;
  EXPECT_TRUE(seen.count(aname));
  EXPECT_FALSE(seen.count(bname));

  ASSERT_TRUE(r.m->runmaketree());
  EXPECT_FALSE(r.m->mkbroken);
  seen = visiblenames(*r.m);
  EXPECT_TRUE(seen.count(aname));
  EXPECT_TRUE(seen.count(bname));
}

}  // namespace
}  // namespace vorn
