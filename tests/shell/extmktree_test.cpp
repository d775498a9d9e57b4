// The ext tree reconstruction over the inode tables the device scan found, with the
// application's scan services: on the scan disk of tests/fixtures/extscan.sh, the ext4 volume
// at sector 33001 rebuilt from the scan's tables. Intact, the found tables lie on the volume's
// own and add nothing; with every superblock and descriptor table zeroed, the volume opened from
// the scan's candidate is rebuilt from the found tables alone and its files recover as
// tsk_recover -a gives them from the intact disk. A table no start supports that lies on the
// volume's own lists nothing a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "../support/hostilevolume.h"
#include "../unixfs/ext_support.h"
#include "../unixfs/extscan_support.h"
#include "shell/vornmain_start.h"
#include "unixfs/extfsdrv_open.h"
#include "unixfs/textfsvolman.h"
#include "volumes/rcvparams.h"

namespace vorn {
namespace {

constexpr int64_t kVolumeSector = 33001;
constexpr uint32_t kBlock = 4096;

std::string posix(const char16_t* s) {
  std::string out;
  for (; *s; s++) out += *s < 0x80 ? char(*s) : '?';
  return out;
}

// Regular files below a folder: relative path and SHA-256.
std::map<std::string, std::string> sums(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const std::string& l : test::lines(test::capture(
           "cd " + test::quote(root) + " && find . -type f -print0 | xargs -0r sha256sum")))
    if (l.size() > 68) out[l.substr(68)] = l.substr(0, 64);
  return out;
}

// A scan of a disk's bytes (512-byte sectors) with the ext module registered for its life.
struct extfoundscan {
  test::extmodule reg;
  test::scandriver drv;
};

// The candidate at volstart with that block size, as the application opens it.
bool foundparams(const extfoundscan& s, int64_t volstart, uint32_t blocksize, extfs_initparams& p) {
  textfsscan_module* m = test::extof(s.drv);
  const auto c = std::find_if(m->vols_.begin(), m->vols_.end(), [&](const extfsscan_volinfo& r) {
    return r.key.volstart == volstart && r.key.blocksize == blocksize;
  });
  if (c == m->vols_.end()) return false;
  textfsdrv d;
  if (!d.devscan_volume_params(s.drv.dev.get(), m, false, int32_t(c - m->vols_.begin()), false,
                               d.params))
    return false;
  p = extfs_params_of(d.params);
  return true;
}

struct scanned {
  std::unique_ptr<extfoundscan> scan;
  drvdata dd;
  std::unique_ptr<textfsvolumemanager> man;

  // Scans the disk's bytes and opens the volume at the sector from its candidate.
  void run(std::vector<uint8_t> bytes, int64_t sector = kVolumeSector) {
    scan = std::make_unique<extfoundscan>();
    scan->drv.dev = test::openmemorydevice(std::move(bytes), 512);
    ASSERT_NE(scan->drv.dev, nullptr);
    ASSERT_TRUE(scan->drv.prepare(0, int64_t(dev()->geometry.lbasize) - 1, test::kExtMask, true));
    scan->drv.runsync();
    ASSERT_NE(test::extof(scan->drv), nullptr);
    ASSERT_GT(test::extof(scan->drv)->itables.size(), 0u);
    extfs_initparams p{};
    ASSERT_TRUE(foundparams(*scan, sector * 512, kBlock, p));
    std::unique_ptr<textfs_volume> vol = textfs_volume::Open(dev(), p);
    ASSERT_NE(vol, nullptr);
    man = std::make_unique<textfsvolumemanager>(std::move(vol), &dd);
    man->InsRoots(false);
  }
  device* dev() const { return scan ? scan->drv.dev.get() : nullptr; }
  ~scanned() {
    man.reset();
    _clear_drive_object(dd);
  }
  // Every file of the rebuilt tree: path below the root and inode.
  std::set<std::string> files(int32_t d, const std::string& prefix) {
    std::set<std::string> out;
    std::vector<int32_t> subs;
    int32_t n = 0;
    {
      treelock lock(man.get());
      if (const auto& s = man->lists[size_t(d)].subdirs)
        for (int32_t e : *s) subs.push_back(int32_t(uint32_t(e) & kSubdirMask));
      n = man->lists[size_t(d)].files ? int32_t(man->lists[size_t(d)].files->items.size()) : 0;
    }
    for (int32_t i = 0; i < n; i++) {
      extfs_frec rec;
      int32_t error = 0;
      if (man->PrepareFileDrawRec(FId{d, i}, &rec, nullptr, 0, error) && !(rec.flags & kFxRemoved))
        out.insert(prefix + posix(rec.name) + " " + std::to_string(rec.inum));
    }
    for (int32_t s : subs) {
      char16_t name[kTreeNameMax + 1];
      man->GetDirName(s, name, kTreeNameMax);
      for (const std::string& f : files(s, prefix + posix(name) + "/")) out.insert(f);
    }
    return out;
  }
};

// fls -r -p -u of the intact volume: regular files as "path inode".
std::set<std::string> flsfiles(const std::string& disk) {
  std::set<std::string> out;
  const std::regex line(R"(^r/r (\d+):\t(.*)$)");
  for (const std::string& l : test::lines(test::capture(
           "fls -r -p -u -o " + std::to_string(kVolumeSector) + " " + test::quote(disk)))) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.insert(m[2].str() + " " + m[1].str());
  }
  return out;
}

class ExtMakeTreeFound : public ::testing::Test {
 protected:
  void SetUp() override { scanservices_install(true); }
  void TearDown() override { scanservices_install(false); }
};

TEST_F(ExtMakeTreeFound, TablesOnTheVolumesOwnAddNothing) {
  std::string why;
  const std::string disk = test::fixturedisk(why);
  if (disk.empty()) GTEST_SKIP() << why;
  scanned s;
  s.run(test::readfile(disk));
  ASSERT_NE(s.man, nullptr);
  ASSERT_TRUE(s.man->MakeTree(nullptr, true));
  ASSERT_FALSE(s.man->vol()->found.empty()) << "the found-results pass ran";
  EXPECT_EQ(s.files(kDirFsRoot, ""), flsfiles(disk));
  treelock lock(s.man.get());
  EXPECT_FALSE(s.man->lists[kDirNoName].files) << "nothing nameless";
  for (int32_t d = kDirFsRoot + 1; d < s.man->dircount(); d++)
    EXPECT_GE(s.man->dirs[size_t(d)].parent, 0) << "no second copy of a folder at the top";
}

TEST_F(ExtMakeTreeFound, DestroyedSuperblocksAndDescriptorsComeBackFromTheFoundTables) {
  std::string why;
  const std::string disk = test::fixturedisk(why);
  if (disk.empty()) GTEST_SKIP() << why;
  if (!test::havetool("tsk_recover")) GTEST_SKIP() << "tsk_recover is not installed";
  std::vector<uint8_t> bytes = test::readfile(disk);
  const int64_t start = kVolumeSector * 512;
  const std::string d = test::capture("dumpe2fs " + test::quote(disk + "?offset=" +
                                                                std::to_string(start)) +
                                      " 2>/dev/null");
  const std::regex sb(R"(superblock at (\d+), Group descriptors at (\d+)-(\d+))");
  int zeroed = 0;
  for (auto i = std::sregex_iterator(d.begin(), d.end(), sb); i != std::sregex_iterator(); ++i) {
    const int64_t b = std::stoll((*i)[1]);
    std::fill_n(bytes.begin() + start + b * kBlock + (b == 0 ? 1024 : 0), 1024, 0);
    std::fill(bytes.begin() + start + std::stoll((*i)[2]) * kBlock,
              bytes.begin() + start + (std::stoll((*i)[3]) + 1) * kBlock, 0);
    zeroed++;
  }
  ASSERT_GE(zeroed, 2);
  scanned s;
  s.run(std::move(bytes));
  ASSERT_NE(s.man, nullptr);
  ASSERT_TRUE(s.man->MakeTree(nullptr, true));
  EXPECT_FALSE(s.man->mkbroken);
  EXPECT_EQ(s.files(kDirFsRoot, ""), flsfiles(disk));
  // Recovered from the rebuilt tree: the paths and bytes tsk_recover -a gives the intact disk.
  hostile::tempfolder ours(::testing::TempDir()), theirs(::testing::TempDir());
  const hostile::outcome o =
      hostile::recover(s.dev(), *s.man, kRmNormal, ours.path, hostile::budget{});
  EXPECT_TRUE(o.ran && o.completed);
  int status = 0;
  test::capture("tsk_recover -a -o " + std::to_string(kVolumeSector) + " " + test::quote(disk) +
                    " " + theirs.path + " 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  const auto want = sums(theirs.path);
  ASSERT_GT(want.size(), 20u);
  EXPECT_EQ(sums(ours.path), want);
}

// ext4-flex.img of tests/fixtures/ext.sh with its root's block zapped, at sector 2055 of a disk:
// too few folders are left for the start calculation, so the table the scan finds has no
// supporting start. It lies on the volume's own table: the rebuild over the found tables gives
// the tree the volume's own tables give (nothing listed twice, no reserved inode as a nameless
// file), and the nameless files are the root's files fls names nowhere else.
TEST_F(ExtMakeTreeFound, TableWithoutAStartOnTheVolumesOwnListsNothingTwice) {
  for (const char* tool : {"debugfs", "fls"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  std::string why;
  const std::string images = test::extimages(why);
  if (images.empty()) GTEST_SKIP() << why;
  constexpr int64_t kSector = 2055;
  hostile::tempfolder tmp(::testing::TempDir());
  ASSERT_FALSE(tmp.path.empty());
  const std::string image = images + "/ext4-flex.img", zapped = tmp.path + "/zapped.img";
  int status = 0;
  test::capture("cp " + test::quote(image) + " " + test::quote(zapped) + " && debugfs -w -R " +
                    test::quote("zap_block -f / 0") + " " + test::quote(zapped) + " 2>&1",
                &status);
  ASSERT_EQ(status, 0);
  std::vector<uint8_t> bytes(size_t(kSector) * 512, 0);
  const std::vector<uint8_t> volume = test::readfile(zapped);
  ASSERT_FALSE(volume.empty());
  bytes.insert(bytes.end(), volume.begin(), volume.end());
  bytes.resize(bytes.size() + (1 << 20), 0);
  scanned s;
  s.run(std::move(bytes), kSector);
  ASSERT_NE(s.man, nullptr);

  ASSERT_TRUE(s.man->MakeTree(nullptr, true));
  bool ran = false;
  for (const extfs_foundtable& t : s.man->vol()->found)
    if (t.flagged) {
      ran = true;
      EXPECT_TRUE(t.known) << "placed on the volume's table at " << t.position;
    }
  ASSERT_TRUE(ran) << "the found-results pass ran";
  const std::set<std::string> withfound = s.files(kDirRoot, "");
  ASSERT_TRUE(s.man->ReconstructFS(true));
  EXPECT_EQ(withfound, s.files(kDirRoot, ""));

  // The root's regular files that no other folder names, as fls lists the intact volume.
  std::map<std::string, int> where;  // inode -> 1 in the root only, 2 elsewhere too
  const std::regex line(R"(^r/r (\d+):\t(.*)$)");
  for (const std::string& l : test::lines(test::capture("fls -r -p " + test::quote(image)))) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    int& w = where[m[1].str()];
    w = std::max(w, m[2].str().find('/') == std::string::npos ? 1 : 2);
  }
  std::set<std::string> nameless, want;
  for (const auto& [inode, w] : where)
    if (w == 1) want.insert("I" + inode + " " + inode);
  for (const std::string& f : s.files(kDirNoName, "")) nameless.insert(f);
  ASSERT_GE(want.size(), 3u);
  EXPECT_EQ(nameless, want);
}

}  // namespace
}  // namespace vorn
