// The NTFS volume manager on the fixture images: the tree it loads from the indexes lists what
// fls lists (paths, MFT numbers, sizes; sequences against istat), including Unicode names,
// names with ':' '\' '*', hard links and the 300-deep nesting; directory 4 loads the root; a
// rebuilt tree reads nothing; sector titles, cluster allocation runs and the items' objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "devices/devio.h"
#include "foundation/_utf8.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntvolman.h"
#include "ntfsfls_support.h"
#include "ntfsvol_support.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

using test::manifestline;
using test::flslist;
using test::item;
using test::utf8;

// The image's tree as the manager loads it, every directory read.
struct managed {
  // Declared ahead of the manager, whose volume is opened on this device by raw pointer, so the
  // device is still there when the manager goes.
  test::NtfsDevice dev;
  drvdata dd;
  std::unique_ptr<tntvolumemanager> m;
  // A device or volume that fails to open leaves m null, and a test has to check m before using
  // anything else here.
  explicit managed(const std::string& image, uint32_t bps = 0) {
    dev = test::opendevice(image, bps);
    if (!dev) return;
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    if (!vol) return;
    m = std::make_unique<tntvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  // The manager holds a pointer to dd, so it is destroyed first and the object left in dd is
  // cleared afterwards.
  ~managed() {
    m.reset();
    _clear_drive_object(dd);
  }
  // Reads the directories depth first from the root, using a stack instead of recursion so that
  // deep nesting costs no call stack. The whole walk runs between OnProcessingTree(true) and
  // OnProcessingTree(false).
  void loadall() {
    ASSERT_TRUE(m->OnProcessingTree(true));
    std::vector<int32_t> todo = {kDirFsRoot};
    std::set<int32_t> seen;
    while (!todo.empty()) {
      const int32_t d = todo.back();
      todo.pop_back();
      // A directory reached a second time is dropped, so the walk ends even if the subdirectory
      // lists formed a loop.
      if (!seen.insert(d).second) continue;
      bool brk = false;
      m->LoadDir(d, true, brk);
      ASSERT_FALSE(brk);
      // Taken only after LoadDir returns and released at the end of each pass, so it covers just
      // the reading of the subdirectory list.
      treelock lock(m.get());
      if (const auto& s = m->lists[size_t(d)].subdirs)
        for (int32_t e : *s) todo.push_back(int32_t(uint32_t(e) & kSubdirMask));
    }
    ASSERT_TRUE(m->OnProcessingTree(false));
  }
  // Climbs the parent links up to the root and then joins the names in reverse. The root itself
  // gives an empty string. The limit of 1000 steps ends the climb if the links form a loop, and
  // still leaves ample room for the 300-deep tree.
  std::string dirpath(int32_t d) {
    std::vector<std::string> parts;
    for (int n = 0; d != kDirFsRoot && m->validdir(d) && n < 1000; n++) {
      char16_t name[kTreeNameMax + 1];
      const int len = m->GetDirName(d, name, kTreeNameMax);
      // The name is taken by its returned length, so nothing here depends on a terminator.
      parts.push_back(utf8({name, size_t(len)}));
      d = m->dirs[size_t(d)].parent;
    }
    std::string p;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) p += (p.empty() ? "" : "/") + *it;
    return p;
  }
  // Every item below the root, with the find data of its record.
  std::vector<item> list(std::map<std::string, ntfs_finddata>* finds = nullptr) {
    std::vector<item> out;
    // Goes by directory index, not by path, so the result is unsorted. The root gets no item of
    // its own, but its files are listed.
    for (int32_t d = kReservedDirCount; d < m->dircount(); d++) {
      if (d != kDirFsRoot) {
        ntfs_finddata fd;
        // kFIdDir in place of an entry number asks for the directory itself rather than one of its
        // files.
        EXPECT_TRUE(
            m->_frec2SysFindData_ex(FId{d, kFIdDir}, nullptr, nullptr, 0x60000, 0, fd, nullptr));
        EXPECT_EQ(fd.mftno, m->dirs[size_t(d)].fsid);
        // Directories are entered with size 0, whatever size the find data reports.
        out.push_back(item{dirpath(d), uint32_t(m->dirs[size_t(d)].fsid), 0, true});
        if (finds) (*finds)[out.back().path] = fd;
      }
      const tfilelist* files = m->lists[size_t(d)].files.get();
      // A directory without a file list has a null pointer here, which the loop condition tests
      // before it touches the items.
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        ntfs_finddata fd;
        EXPECT_TRUE(m->_frec2SysFindData_ex(FId{d, e}, nullptr, nullptr, 0x60000, 0, fd, nullptr));
        char16_t name[kTreeNameMax + 1];
        const int len = m->getname(files->items[size_t(e)].name, name, kTreeNameMax);
        const std::string dp = dirpath(d);
        // The root's empty path adds no slash, so a file there is "plain-100k.bin" and one below
        // it "Docs/link-to-plain.bin".
        const std::string path = (dp.empty() ? "" : dp + "/") + utf8({name, size_t(len)});
        // A record with hard links carries several names, so the find data must show the name of
        // the entry asked for and not just any name in the record.
        EXPECT_EQ(utf8({fd.name, size_t(fd.namelen)}), utf8({name, size_t(len)}))
            << "the find data shows the entry's own name";
        out.push_back(item{path, uint32_t(fd.mftno), fd.size, false});
        if (finds) (*finds)[path] = fd;
      }
    }
    return out;
  }
};

class NtfsManagerImages : public ::testing::Test {
 protected:
  // Without the sleuthkit tools or the images there is nothing to compare with, so the tests are
  // skipped rather than failed.
  void SetUp() override {
    if (!test::havetool("fls") || !test::havetool("istat"))
      GTEST_SKIP() << "fls and istat (sleuthkit) are not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_F(NtfsManagerImages, OwnTreeListsLikeFls) {
  for (const char* name : {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img", "ntfs-4kn.img"}) {
    SCOPED_TRACE(name);
    const std::string image = dir + "/" + name;
    // The 4kn image is opened with 4096-byte sectors; the others pass 0, the default of managed.
    managed t(image, std::string(name) == "ntfs-4kn.img" ? 4096 : 0);
    ASSERT_TRUE(t.m);
    t.loadall();
    std::map<std::string, ntfs_finddata> finds;
    std::vector<item> got = t.list(&finds), want = flslist(image);
    // set_difference and the final equality need both lists in the same order, and list() returns
    // its items by directory index.
    std::sort(got.begin(), got.end());
    std::vector<item> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    // Only the count and one example are printed, since a broken walk could miss thousands of
    // items.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the last: "
                                 << (missing.empty() ? item{} : missing.back());
    EXPECT_TRUE(extra.empty()) << extra.size()
                               << " extra, the last: " << (extra.empty() ? item{} : extra.back());
    EXPECT_EQ(got, want);
    // The awkward names and the deepest leaf are among them.
    std::set<std::string> paths;
    for (const item& i : got) paths.insert(i.path);
    EXPECT_TRUE(paths.count("colon:name.txt"));
    EXPECT_TRUE(paths.count("Docs/odd*name\\back.txt"));
    EXPECT_TRUE(paths.count("Docs/日本語のファイル.txt"));
    EXPECT_TRUE(paths.count("Docs/link-to-plain.bin") && paths.count("plain-100k.bin"));
    // Two hard links are two paths with one MFT number.
    EXPECT_EQ(finds["Docs/link-to-plain.bin"].mftno, finds["plain-100k.bin"].mftno);
    size_t deepest = 0;
    for (const std::string& p : paths)
      deepest = std::max<size_t>(deepest, std::count(p.begin(), p.end(), '/'));
    // Depth is counted in slashes: 301 of them mean 301 directories above the last name. The 4k
    // image must reach that depth, the other images only 31.
    EXPECT_GE(deepest, std::string(name) == "ntfs-4k.img" ? 301u : 31u);
    // Sequences of a sample against istat.
    int checked = 0;
    for (auto& [path, fd] : finds) {
      // Each istat call starts a process, so at most 12 records are checked per image. Paths under
      // "deep/" are passed over once five have been checked, which keeps the long nesting from
      // using up the sample.
      if (checked >= 12 || (path.find("deep/") == 0 && checked > 4)) continue;
      const std::string out = test::capture("istat " + image + " " + std::to_string(fd.mftno));
      const size_t at = out.find("Sequence: ");
      ASSERT_NE(at, std::string::npos);
      // "Sequence: " is 10 characters long, so the number starts at at + 10, and stoul stops at
      // the first character that is not a digit.
      EXPECT_EQ(fd.seqno, std::stoul(out.substr(at + 10))) << path;
      checked++;
    }
  }
}

// The files the manager lists in one directory of a device, after loading the root and it.
std::set<std::u16string> listdir(device* dev, uint32_t mft) {
  std::set<std::u16string> names;
  // Lives outside the inner block, so the manager pointing to it is gone before it is cleared.
  drvdata dd;
  {
    tntvolumemanager m(test::openvolume(dev), &dd);
    m.InsRoots(false);
    EXPECT_TRUE(m.OnProcessingTree(true));
    bool brk = false;
    // The root has to be read first: only then do its subdirectories have entries that can be
    // searched for the MFT number.
    m.LoadDir(kDirFsRoot, true, brk);
    // dircount() is asked again on each pass, because LoadDir can add directories to the tree.
    for (int32_t d = kDirFsRoot + 1; d < m.dircount(); d++) {
      if (m.dirs[size_t(d)].fsid != int32_t(mft)) continue;
      m.LoadDir(d, true, brk);
      const tfilelist* files = m.lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        char16_t name[kTreeNameMax + 1];
        names.insert({name, size_t(m.getname(files->items[size_t(e)].name, name, kTreeNameMax))});
      }
    }
    EXPECT_TRUE(m.OnProcessingTree(false));
  }
  _clear_drive_object(dd);
  return names;
}

TEST_F(NtfsManagerImages, IndexBlocksNotInUseAreNotListed) {
  manifestline big;
  for (const manifestline& l : test::ntfsmanifest(dir))
    if (l.image == "ntfs-4k.img" && l.has("index2000")) big = l;
  ASSERT_FALSE(big.image.empty());
  std::vector<uint8_t> bytes = test::readfile(dir + "/ntfs-4k.img");
  test::NtfsDevice dev = test::memorydevice(bytes);
  const std::set<std::u16string> all = listdir(dev.get(), big.mft);
  // The baseline: with the bitmap untouched, all 2000 files are listed.
  EXPECT_EQ(all.size(), 2000u);
  // The directory's record: its $I30 $BITMAP loses block 1.
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ASSERT_TRUE(vol && vol->mftdata());
  // The record's offset inside the $MFT is translated through the $MFT's runs to a disk position,
  // so it also holds when the $MFT is fragmented. The result is used directly as an index into the
  // image bytes.
  const int64_t at =
      ntfs_run_disk_position(vol.get(), vol->mftdata(), int64_t(big.mft) * vol->mftrecsize);
  ASSERT_GT(at, 0);
  // The fixup is applied to a copy. The image keeps its raw form, with the update sequence number
  // at the end of each 512-byte stride.
  std::vector<uint8_t> rec(bytes.begin() + at, bytes.begin() + at + vol->mftrecsize);
  ASSERT_TRUE(_ntfs_fixup_record_ex(rec, kNtfsMagicFILE, vol->mftrecsize));
  ntfs_attrcursor c(rec, rec.size());
  // Offset of the bitmap's value from the start of the record, or -1 while none is found. The name
  // $I30 picks the bitmap that belongs to the directory index.
  int64_t value = -1;
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c))
    if (a && mftattr_of_type(a, kAttrBitmap, u"$I30")) value = int64_t(c.pos) + a.valueoffset();
  ASSERT_GT(value, 0);
  // The raw image holds update sequence bytes at a sector tail, not bitmap data, so a change there
  // would break the record instead. An offset of 511 gives 512 % 512 = 0 and fails.
  ASSERT_NE((value + 1) % 512, 0) << "not a sector tail";
  // Bit 1 stands for index block 1. It must be set beforehand, or clearing it would change
  // nothing.
  ASSERT_TRUE(bytes[size_t(at + value)] & 0x2);
  bytes[size_t(at + value)] &= ~0x2;
  dev.reset();
  vol.reset();
  test::NtfsDevice changed = test::memorydevice(bytes);
  const std::set<std::u16string> fewer = listdir(changed.get(), big.mft);
  // Only the entries of the one block may vanish: some are gone, more than half remain, and
  // nothing new appears. std::includes needs sorted ranges, which the sets provide.
  EXPECT_LT(fewer.size(), all.size());
  EXPECT_GT(fewer.size(), 1000u);
  EXPECT_TRUE(std::includes(all.begin(), all.end(), fewer.begin(), fewer.end()));
}

// Records are read ahead in chunks: a change held in the device's journal is seen by the next
// find data, and dropping it brings the old record back.
TEST_F(NtfsManagerImages, FindDataSeesJournalChanges) {
  managed t(dir + "/ntfs-512.img");
  ASSERT_TRUE(t.m);
  ASSERT_TRUE(t.m->OnProcessingTree(true));
  bool brk = false;
  t.m->LoadDir(kDirFsRoot, true, brk);
  ASSERT_TRUE(t.m->OnProcessingTree(false));
  // Stays at -1 if the name is not found, which the assertion after the loop catches.
  FId plain{-1, -1};
  const tfilelist* files = t.m->lists[kDirFsRoot].files.get();
  ASSERT_TRUE(files);
  for (int32_t e = 0; e < int32_t(files->items.size()); e++) {
    char16_t name[kTreeNameMax + 1];
    if (std::u16string(name, size_t(t.m->getname(files->items[size_t(e)].name, name,
                                                 kTreeNameMax))) == u"plain-100k.bin")
      plain = FId{kDirFsRoot, e};
  }
  ASSERT_GE(plain.entry, 0);
  // Asks for the find data anew on each call, so the same question can be put before the change,
  // after it and after the reset.
  auto attributes = [&] {
    ntfs_finddata fd;
    EXPECT_TRUE(t.m->_frec2SysFindData_ex(plain, nullptr, nullptr, 0x60000, 0, fd, nullptr));
    return std::pair(fd.mftno, fd.attributes);
  };
  const auto [mft, before] = attributes();
  // The hidden bit must be clear at the start, or seeing it later would prove nothing.
  ASSERT_FALSE(before & 0x2);
  // The $STANDARD_INFORMATION flags of its record become hidden, as raw $MFT data.
  tntfs_volume& v = *t.m->vol();
  drvdata raw;
  ASSERT_TRUE(NTFS_Data(v, -1, 0, raw, 0));
  // Raw mode gives the records as they are on disk, before the fixup, so the offsets and bytes
  // used for the write below match the stored ones.
  ASSERT_TRUE(v.objdata_rawswitch(raw.object, 1));
  // Records lie back to back in the $MFT data: with 1024-byte records, record 40 starts at 40960.
  const int64_t at = int64_t(mft) * v.mftrecsize;
  std::vector<uint8_t> rec(v.mftrecsize);
  uint32_t done = 0;
  ASSERT_EQ(v.read_disk_data(raw.object, v.mftrecsize, at, rec.data(), 0, done, 0), kLeOk);
  // The attributes are walked in the fixed copy, while the byte to write back is taken from the
  // raw one.
  std::vector<uint8_t> fixed = rec;
  ASSERT_TRUE(_ntfs_fixup_record_ex(fixed, kNtfsMagicFILE, v.mftrecsize));
  ntfs_attrcursor c(fixed, fixed.size());
  int64_t flags = -1;
  // The flags follow four 8-byte times in $STANDARD_INFORMATION, hence 0x20 from the start of its
  // value.
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c))
    if (a && a.type() == kAttrStandardInformation) flags = int64_t(c.pos) + a.valueoffset() + 0x20;
  ASSERT_GT(flags, 0);
  // Only the hidden bit is added; the other flags in the byte stay as they were.
  uint8_t byte = uint8_t(rec[size_t(flags)] | 0x2);
  ASSERT_EQ(v.write_disk_data(raw.object, 1, at + flags, &byte, 0, done), kLeOk);
  EXPECT_TRUE(attributes().second & 0x2) << "the change is seen";
  dev_resetchanges(t.dev.get());
  EXPECT_EQ(attributes().second, before) << "and gone with the journal's changes";
  _clear_drive_object(raw);
}

TEST_F(NtfsManagerImages, MetadataLoadsTheRootAndRebuiltTreesReadNothing) {
  managed t(dir + "/ntfs-512.img");
  ASSERT_TRUE(t.m);
  // Setting up the roots reads no directory, so the loading seen next comes from OnDirOpen.
  EXPECT_FALSE(t.m->IsDirLoaded(kDirFsRoot));
  EXPECT_TRUE(t.m->OnDirOpen(kDirMetadata));
  EXPECT_TRUE(t.m->IsDirLoaded(kDirFsRoot));
  EXPECT_TRUE(t.m->IsDirLoaded(kDirMetadata));
  EXPECT_GT(t.m->dircount(), kDirFsRoot + 1);

  managed r(dir + "/ntfs-512.img");
  // Switched off before the tree is cleared, so the tree built next cannot be filled from the
  // volume.
  r.m->setloadingenabled(false);
  r.m->ClearDirsTree(false, false);
  const int32_t before = r.m->dircount();
  ASSERT_TRUE(r.m->OnProcessingTree(true));
  // Starts as true to show that LoadDir itself sets it to false.
  bool brk = true;
  EXPECT_FALSE(r.m->LoadDir(kDirFsRoot, true, brk));
  EXPECT_FALSE(brk);
  ASSERT_TRUE(r.m->OnProcessingTree(false));
  // The root counts as loaded although LoadDir returned false.
  EXPECT_TRUE(r.m->IsDirLoaded(kDirFsRoot));
  EXPECT_EQ(r.m->dircount(), before) << "nothing read";
}

TEST_F(NtfsManagerImages, SlotsOfTheVolume) {
  managed t(dir + "/ntfs-4k.img");
  ASSERT_TRUE(t.m);
  tntfs_volume& v = *t.m->vol();
  EXPECT_EQ(t.m->getmaxcluster(), v.clustercount - 1);
  // Inside the $MFT: cluster, sector in the cluster and the record number.
  const int64_t mftofs = v.mftcluster * v.clustersize + 3 * int64_t(v.mftrecsize) + 512;
  char16_t title[200];
  const int n = t.m->devSectorTitle(title, 199, -7, mftofs);
  const std::string s = utf8({title, size_t(n)});
  EXPECT_NE(s.find("vol.sec:"), std::string::npos) << s;
  EXPECT_NE(s.find("Clus:" + std::to_string(v.mftcluster)), std::string::npos) << s;
  EXPECT_NE(s.find(" (MFT 3)"), std::string::npos) << s;
  EXPECT_NE(s.find("rec:-7"), std::string::npos) << s;
  char16_t small[6];
  EXPECT_LE(t.m->devSectorTitle(small, 5, 0, mftofs), 5) << "pieces are cut to the room left";

  // Allocation runs against the $Bitmap read by icat.
  const std::vector<uint8_t> bits = test::icat(dir + "/ntfs-4k.img", "6");
  auto used = [&](int64_t c) { return (bits[size_t(c / 8)] >> (c % 8)) & 1; };
  // Two places are wanted: the first free cluster right after a used one, and a cluster that
  // starts exactly five used ones before a free one.
  int64_t freestart = -1, usedbeforefree = -1;
  // Starts at 1 because the test looks at cluster c - 1, and ends as soon as both places are
  // found.
  for (int64_t c = 1; c < v.clustercount && (freestart < 0 || usedbeforefree < 0); c++) {
    if (!used(c) && used(c - 1) && freestart < 0) freestart = c;
    if (used(c) && c + 5 < v.clustercount && !used(c + 5) && used(c + 4) && usedbeforefree < 0) {
      bool run = true;
      for (int k = 0; k < 5; k++) run = run && used(c + k);
      if (run) usedbeforefree = c;
    }
  }
  ASSERT_GE(freestart, 0);
  ASSERT_GE(usedbeforefree, 0);
  int64_t runend = freestart;
  while (runend < v.clustercount && !used(runend)) runend++;
  int64_t count = 0;
  // The return value tells whether the run starting at the given cluster is allocated, and count
  // receives its length up to the maximum. The free run must be as long as the bitmap says.
  EXPECT_FALSE(t.m->clustersmapped(count, freestart, 1 << 30));
  EXPECT_EQ(count, runend - freestart);
  EXPECT_TRUE(t.m->clustersmapped(count, usedbeforefree, 1 << 30));
  EXPECT_EQ(count, 5);
  EXPECT_TRUE(t.m->clustersmapped(count, usedbeforefree, 3));
  EXPECT_EQ(count, 3) << "cut to the maximum";
  EXPECT_TRUE(t.m->clustersmapavail());
}

TEST_F(NtfsManagerImages, ItemsOpenAsTheirObjects) {
  const std::string image = dir + "/ntfs-4k.img";
  managed t(image);
  ASSERT_TRUE(t.m);
  t.loadall();
  std::map<std::string, manifestline> manifest;
  for (const manifestline& l : test::ntfsmanifest(dir))
    if (l.image == "ntfs-4k.img") manifest[l.path] = l;
  // Files of every kind: resident, plain, fragmented with an attribute list, compressed, sparse.
  int opened = 0;
  for (int32_t d = kReservedDirCount; d < t.m->dircount(); d++) {
    const tfilelist* files = t.m->lists[size_t(d)].files.get();
    for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
      char16_t name[kTreeNameMax + 1];
      const int len = t.m->getname(files->items[size_t(e)].name, name, kTreeNameMax);
      const std::string dp = t.dirpath(d);
      const std::string path = (dp.empty() ? "" : dp + "/") + utf8({name, size_t(len)});
      auto it = manifest.find(path);
      // Left out are files the manifest does not know, those without a hash, and the fillers under
      // frag/fill.
      if (it == manifest.end() || it->second.sha256 == "-" || path.find("frag/fill") == 0) continue;
      // Each file gets its own object, cleared at the end of the pass, so none is carried over to
      // the next file.
      drvdata dd;
      finddata fd;
      ASSERT_TRUE(t.m->FileFId2Object(FId{d, e}, nullptr, nullptr, &dd, 0, &fd)) << path;
      EXPECT_EQ(uint64_t(fd.size), it->second.size) << path;
      std::vector<uint8_t> data(size_t(fd.size));
      uint32_t done = 0;
      EXPECT_EQ(read_disk_data(dd, uint32_t(data.size()), data.data(), 0, done, 0, 0), kLeOk)
          << path;
      EXPECT_EQ(test::sha256(data), it->second.sha256) << path;
      _clear_drive_object(dd);
      opened++;
    }
  }
  // Guards against a pass in which nearly every file was skipped.
  EXPECT_GE(opened, 12);

  // A directory opens as its FILE record: the MFT's data with the record in front; MFT record
  // 0 by position shows its cluster's first records (at least four).
  ASSERT_TRUE(t.m->OpenObjectOnFile(nullptr, FId{kDirFsRoot + 1, kFIdDir}, true));
  EXPECT_EQ(t.m->ddata->currec, t.m->dirs[kDirFsRoot + 1].fsid);
  EXPECT_EQ(t.m->ddata->viewkind, 17u);
  drvdata rec;
  tntfs_volume& v = *t.m->vol();
  ASSERT_TRUE(_MFT_Data(v, rec, mftrecloc{v.mftcluster * v.clustersize, 0}, 0));
  // Four is what a 4096-byte cluster holds of 1024-byte records.
  EXPECT_GE(drvdata_records_number(rec), 4);
  _clear_drive_object(rec);
  // The root directory by command: its index; record 0 of the MFT by number.
  EXPECT_TRUE(t.m->NewObjectArg(0, kCmdRootDir));
  EXPECT_EQ(t.m->ddata->viewkind, 18u);
  EXPECT_TRUE(t.m->NewObjectArg(0, kCmdMftRecord0));
  EXPECT_EQ(t.m->ddata->viewkind, 17u);
  // The command takes the number by address, so the variable has to live until the call returns.
  int32_t number = 5;
  EXPECT_TRUE(t.m->NewObjectArg(reinterpret_cast<intptr_t>(&number), kCmdMftObject));
  EXPECT_EQ(t.m->ddata->viewkind, 18u) << "record 5 opens as a directory index";
}

// "File Record..." asks for the record's number (0 to the highest record), starting from the
// number entered last, and opens that record; cancelled, it opens nothing.
TEST_F(NtfsManagerImages, FileRecordAsksForItsNumber) {
  // Stands in for the dialog: it notes the proposed value and the maximum, then either cancels or
  // answers with a preset number. On cancel the value is left untouched.
  struct asker : ntfs_openui {
    std::vector<uint32_t> offered, maxes;
    int32_t answer = -1;  // -1: cancel
    bool gotorecord(TUIObjectCtrl*, uint32_t maxrec, uint32_t& value) override {
      offered.push_back(value);
      maxes.push_back(maxrec);
      if (answer < 0) return false;
      value = uint32_t(answer);
      return true;
    }
  } ui;
  // The installed interface is global, so the previous one is kept and put back once the last
  // command has run.
  ntfs_openui* previous = ntfsopenui_install(&ui);
  managed t(dir + "/ntfs-4k.img");
  ASSERT_TRUE(t.m);
  const uint32_t records = t.m->vol()->mftrecords;
  // Record 24 is opened below, so the MFT must have at least 25 records.
  ASSERT_GT(records, 24u);

  ui.answer = 24;
  EXPECT_TRUE(t.m->NewObjectArg(0, kCmdGotoMftRec));
  EXPECT_EQ(t.m->ddata->currec, 24);
  EXPECT_EQ(t.m->ddata->viewkind, 17u) << "the file record view";
  ui.answer = -1;
  EXPECT_FALSE(t.m->NewObjectArg(0, kCmdGotoMftRec));
  // Numbers run from 0 to records - 1, so this is the first one past the end.
  ui.answer = int32_t(records);
  EXPECT_FALSE(t.m->NewObjectArg(0, kCmdGotoMftRec)) << "a record past the MFT opens nothing";
  ntfsopenui_install(previous);

  // The dialog was asked all three times, including the cancelled and the refused one.
  ASSERT_EQ(ui.offered.size(), 3u);
  EXPECT_EQ(ui.offered[0], 0u);
  EXPECT_EQ(ui.offered[1], 24u) << "the number entered last is offered again";
  EXPECT_EQ(ui.maxes[0], records - 1);
}

// Commands 13329 and 13345 of a template viewer: the file record under its cursor opens as the
// file's data, and the attribute under the cursor as that attribute; a cursor outside the
// record or without a position opens nothing.
TEST(NtfsManager, TheRecordUnderATemplateCursorOpens) {
  // Needs only the images and not the sleuthkit tools, so it does not use the fixture.
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  uint32_t mft = 0;
  uint64_t size = 0;
  for (const test::manifestline& m : test::ntfsmanifest(dir))
    if (m.image == "ntfs-4k.img" && m.path == "frag/fragmented.bin") mft = m.mft, size = m.size;
  ASSERT_NE(mft, 0u);
  managed t(dir + "/ntfs-4k.img");
  ASSERT_TRUE(t.m);
  tntfs_volume& v = *t.m->vol();
  // The record's bytes and device position, as a viewer of the MFT would hold them, 64 bytes
  // into the viewer's buffer.
  drvdata r;
  // Here the record is chosen by number, with -1 for the position; the item test above does the
  // opposite and gives a position.
  ASSERT_TRUE(_MFT_Data(v, r, mftrecloc{-1, mft}, 0));
  const int64_t at = _drvdata_record_position(r, 0, r.currec);
  const int64_t devpos = drvdata_record_disk_position(r, at);
  // The buffer begins 64 bytes before the record, so its device position must not fall below zero.
  ASSERT_GE(devpos, 64);
  // The filler before the record is not a FILE record, so opening succeeds only if the cursor
  // offset is honoured.
  std::vector<uint8_t> buf(64 + v.mftrecsize, 0xEE);
  uint32_t done = 0;
  ASSERT_EQ(read_disk_data(r, v.mftrecsize, buf.data() + 64, 0, done, 0, at), kLeOk);
  ASSERT_EQ(done, v.mftrecsize);
  _clear_drive_object(r);

  viewercursor c;
  c.data = buf.data();
  c.size = uint32_t(buf.size());
  c.offset = 64;
  // The position belongs to the first byte of the buffer, so position + offset, (devpos - 64) +
  // 64, is the record's own place on the device.
  c.position = devpos - 64;
  // The cursor is handed over by address, so c must stay alive and in place through both NewObject
  // calls.
  t.m->newobjectparam = reinterpret_cast<intptr_t>(&c);
  t.m->NewObject(kCmdCursorRecord);
  EXPECT_TRUE(drvdata_isfiledata(t.dd));
  EXPECT_EQ(drvdata_getsize64(t.dd, false), int64_t(size));

  // The first attribute of the record: $STANDARD_INFORMATION, resident.
  const uint8_t* rec = buf.data() + 64;
  // The header of a FILE record holds the offset of its first attribute at 0x14, little-endian.
  const uint32_t first = uint32_t(rec[0x14] | rec[0x15] << 8);
  ASSERT_LT(first + 0x18, v.mftrecsize);
  ASSERT_EQ(rec[first], 0x10);
  // In a resident attribute the value length is at 0x10 from the attribute's start; its low 16
  // bits are enough, as the value fits in the record.
  const uint32_t length = uint32_t(rec[first + 0x10] | rec[first + 0x11] << 8);
  // This time the buffer is the record itself, so the cursor offset is that of the attribute and
  // the position that of the record.
  c.data = rec;
  c.size = v.mftrecsize;
  c.offset = first;
  c.position = devpos;
  // The file's object is dropped first, so the size checked next can only come from the attribute.
  _clear_drive_object(t.dd);
  t.m->NewObject(kCmdCursorAttribute);
  EXPECT_EQ(drvdata_getsize64(t.dd, false), int64_t(length));

  // In turn: an offset equal to the size, which is one past the last byte; a position of -1; and
  // an empty buffer.
  for (viewercursor bad : {viewercursor{rec, v.mftrecsize, v.mftrecsize, devpos},
                           viewercursor{rec, v.mftrecsize, 0, -1},
                           viewercursor{rec, 0, 0, devpos}}) {
    EXPECT_FALSE(t.m->CursorObject(bad, kCmdCursorRecord));
    EXPECT_FALSE(t.m->CursorObject(bad, kCmdCursorAttribute));
  }
  // Takes back the address of the local cursor before it goes out of scope.
  t.m->newobjectparam = 0;
}

}  // namespace
}  // namespace vorn
