// Restoring the first cluster of deleted entries: hand-made FAT32 volumes of more than 0x20000
// clusters for the directory, type and tail tests, the fragment list searches, and a FAT32
// volume whose deleted files and folders lie above cluster 65,536 with their high words cleared
// (tests/fixtures/fat-restore.sh), restored to the clusters istat gave before the deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>

#include "devices/devmod.h"
#include "fat/fatdir.h"
#include "fat/fatrestore.h"
#include "fat/fatvol.h"
#include "fatmem_support.h"
#include "fattest_support.h"
#include "fatwalk_support.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

using entry = std::array<uint8_t, 32>;

entry deleted(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
  entry e{};
  std::memcpy(e.data(), name11, 11);
  e[0] = kDeDeleted;
  e[kDeAttr] = attr;
  bytes::putle16(e, kDeClusterHigh, uint16_t(cluster >> 16));
  bytes::putle16(e, kDeClusterLow, uint16_t(cluster));
  bytes::putle32(e, kDeSize, size);
  return e;
}

void dots(test::memfat& m, uint32_t c, uint32_t self, uint32_t parent) {
  auto at = m.image.begin() + m.clusterpos(c);
  std::memcpy(&*at, ".          ", 11);
  std::memcpy(&*at + 32, "..         ", 11);
  at[11] = at[43] = kAttrDirectory;
  bytes::putle16(m.image, size_t(m.clusterpos(c)) + 20, uint16_t(self >> 16));
  bytes::putle16(m.image, size_t(m.clusterpos(c)) + 26, uint16_t(self));
  bytes::putle16(m.image, size_t(m.clusterpos(c)) + 52, uint16_t(parent >> 16));
  bytes::putle16(m.image, size_t(m.clusterpos(c)) + 58, uint16_t(parent));
}

// The device scan found a file of type 3 (".JPG") at the given device positions.
class FoundJpegs : public volscan {
 public:
  explicit FoundJpegs(std::vector<int64_t> at) : at_(std::move(at)) { prev_ = volscan_install(this); }
  ~FoundJpegs() override { volscan_install(prev_); }
  bool hasscancontext(device*) override { return true; }
  int32_t clustyps_getiext(device*, const char16_t* name, int32_t n, bool) override {
    return std::u16string(name, size_t(n)) == u".JPG" ? 3 : -1;
  }
  int32_t ofstyp_at(device*, int32_t type, int64_t pos) override {
    return type == 3 && std::count(at_.begin(), at_.end(), pos) ? 1 : 0;
  }

 private:
  std::vector<int64_t> at_;
  volscan* prev_ = nullptr;
};

TEST(FatRestore, CandidatesByKind) {
  auto m = test::makefat32(0x20400);
  dots(m, 0x10105, 0x10105, 9);   // a directory of another parent
  dots(m, 0x20105, 0x20105, 7);   // the one whose ".." names the holding directory
  dots(m, 2, 2, 0);               // the root's own cluster is never taken
  dots(m, 0x10002, 0x10002, 7);
  // A file of 700 bytes: its tail sector (sector 0 of its second cluster) is all zero at the
  // first candidate and holds data then zeros at the third.
  std::fill_n(m.image.begin() + m.clusterpos(0x20201), 188, 0x5A);
  auto& v = m.open();
  const int64_t last = v.highest;
  auto r = [&](const entry& e, int64_t dir, bool free, int64_t hint = 0) {
    return fat_restorecluster(v, e, dir, free, hint, 0);
  };
  EXPECT_EQ(r(deleted("GONE       ", kAttrDirectory, 0x105, 0), 7, false), 0x20105);
  EXPECT_EQ(r(deleted("GONE       ", kAttrDirectory, 0x105, 0), -1, false), 0x10105);
  EXPECT_EQ(r(deleted("GONE       ", kAttrDirectory, 0x106, 0), 7, false), -1);
  EXPECT_EQ(r(deleted("ROOTISH    ", kAttrDirectory, 0x2, 0), 7, false), 0x10002);
  // Without an entry: the hint names the cluster.
  EXPECT_EQ(fat_restorecluster(v, {}, 7, false, 0x105, 0), 0x20105);
  // A directory whose recorded cluster is whole already is verified as it stands.
  EXPECT_EQ(r(deleted("GONE       ", kAttrDirectory, 0x20105, 0), 7, false), 0x20105);
  EXPECT_EQ(r(deleted("GONE       ", kAttrDirectory, 0x10105, 0), 7, false), -1);
  // Files: empty ones keep their cluster; whole sectors skip the tail test.
  EXPECT_EQ(r(deleted("EMPTY   TXT", kAttrArchive, 0, 0), 7, true), 0);
  EXPECT_EQ(r(deleted("EMPTY   TXT", kAttrArchive, 5, 0), 7, true), 5);
  EXPECT_EQ(r(deleted("WHOLE   BIN", kAttrArchive, 0x300, 1024), 7, false), 0x300);
  EXPECT_EQ(r(deleted("TAIL    TXT", kAttrArchive, 0x200, 700), 7, false), 0x20200);
  EXPECT_EQ(r(deleted("TAIL    TXT", kAttrArchive, 0x200, 700), 7, false, -1), 0x200);
  EXPECT_EQ(r(deleted("NOTAIL  TXT", kAttrArchive, 0x250, 700), 7, false), 0x250);  // all zero
  // Which of them had evidence: a tail that fits only there; whole sectors and an all-zero tail
  // among several candidates are guesses.
  auto guessed = [&](const entry& e) {
    bool g = false;
    fat_restorecluster(v, e, 7, true, 0, 0, &g);
    return g;
  };
  EXPECT_FALSE(guessed(deleted("TAIL    TXT", kAttrArchive, 0x200, 700)));
  EXPECT_TRUE(guessed(deleted("WHOLE   BIN", kAttrArchive, 0x300, 1024)));
  EXPECT_TRUE(guessed(deleted("NOTAIL  TXT", kAttrArchive, 0x250, 700)));
  {
    FoundJpegs scan({v.volstart + v.fat_clusteroffset(0x10400)});
    EXPECT_EQ(r(deleted("PHOTO   JPG", kAttrArchive, 0x400, 700), 7, false), 0x10400);
    EXPECT_EQ(r(deleted("PHOTO   TXT", kAttrArchive, 0x400, 1024), 7, false), 0x400);
  }
  // Live entries only pass the final check.
  entry live = deleted("LIVE    TXT", kAttrArchive, uint32_t(last + 1), 10);
  live[0] = 'L';
  EXPECT_EQ(r(live, 7, false), -1);
  bytes::putle16(live, kDeClusterHigh, 0);
  bytes::putle16(live, kDeClusterLow, 1);
  EXPECT_EQ(r(live, 7, false), -1);
  bytes::putle16(live, kDeClusterLow, 77);
  EXPECT_EQ(r(live, 7, false), 77);
  // With the free check a candidate in use is passed over.
  m.set(0x20200, 0x0FFFFFFF);
  auto& v2 = m.open();
  EXPECT_EQ(fat_restorecluster(v2, deleted("TAIL    TXT", kAttrArchive, 0x200, 700), 7, true, 0, 0),
            0x200);
}

TEST(FatRestore, OtherTypesKeepTheirCluster) {
  auto m16 = test::makefat16(300);
  auto& v16 = m16.open();
  EXPECT_EQ(fat_restorecluster(v16, deleted("A       TXT", kAttrArchive, 0, 100), 2, true, 0, 0), 0);
  EXPECT_EQ(fat_restorecluster(v16, deleted("A       TXT", kAttrArchive, 9000, 100), 2, true, 0, 0), 9000);
  auto mx = test::makefat32(100, 1, true);
  auto& vx = mx.open();
  EXPECT_EQ(fat_restorecluster(vx, deleted("A       TXT", kAttrDirectory, 0, 0), 2, true, 0, 0), 0);
}

TEST(FatRestore, FragmentLists) {
  fat_folderslist l;
  l.items = {{0x00105, 2}, {0x10105 | kFragNoDots, 7}, {0x20105, 9}, {0x30105 | kFragPlaced, 7},
             {0x40105, 7}};
  EXPECT_EQ(fatdirfragsearch(l, 0x10105, 0), 1);
  EXPECT_EQ(fatdirfragsearch(l, 0x10106, 0), 2);
  EXPECT_EQ(fatdirfragsearch(l, 0x50000, 0), 5);
  EXPECT_EQ(fatdirfragsearch(l, 0, 3), 3);
  int32_t index = 0;
  // The placed flag is not the pair flag: that fragment counts; no pair, another parent: not.
  EXPECT_EQ(fat32_restoreclusterex(l, 0x105, 7, index, 2), 0x30105);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(fat32_restoreclusterex(l, 0x105, 2, index, 0x105), 0x105);
  EXPECT_EQ(index, -1);  // the only match is the excluded cluster
  EXPECT_EQ(fat32_restoreclusterex(l, 0x105, 9, index, 2), 0x20105);
  EXPECT_EQ(fat32_restoreclusterex(l, 0x106, 7, index, 2), 0x106);
  EXPECT_EQ(index, -1);
}

TEST(FatRestoreImage, DeletedEntriesAboveCluster65536) {
  std::string why;
  const std::string out = VORN_FAT_IMAGES;
  if (test::run("bash " + std::string(VORN_TEST_FIXTURES) + "/fat-restore.sh " + out +
                " >/dev/null 2>&1; echo $?") != "0\n")
    GTEST_SKIP() << "fat-restore.sh failed or a tool is missing";
  const std::string img = out + "/fat-restore.img";
  std::map<std::string, std::pair<int64_t, bool>> want;  // tail of the name and size -> cluster
  std::istringstream in(test::run("cat " + out + "/fat-restore.tsv"));
  for (std::string line; std::getline(in, line);) {
    auto f = test::splittabs(line);
    if (f.size() < 4) continue;
    const std::string base = f[0].substr(f[0].rfind('/') == std::string::npos ? 0 : f[0].rfind('/') + 1);
    want[base.substr(1) + "/" + (f[3] == "1" ? "0" : f[2])] = {std::stoll(f[1]), false};
  }
  ASSERT_EQ(want.size(), 8u);
  auto dev = test::imagedevice(img);
  const fat_initparams p = test::handparams(test::readat(img, 0, 512));
  auto v = _tfat_volume::Open(dev.get(), p);
  // Walks a directory: each deleted entry restored, folders walked in turn.
  std::function<void(int64_t, int64_t)> walk = [&](int64_t cluster, int64_t parent) {
    auto o = test::fileobj(*v, uint32_t(cluster), 0, true, cluster == v->rootcluster);
    fat_findrec f;
    logerror err = 0;
    std::vector<std::pair<entry, bool>> found;
    for (bool ok = _fat_dir_find_first_entry(v.get(), parent, o->runlist, 0, err, uint32_t(v->highest),
                                             false, false, 0, f);
         ok; ok = fat_dir_find_next_entry(f, err)) {
      if (!f.present || !f.deleted) continue;
      entry e;
      std::copy(f.entry.b, f.entry.b + 32, e.begin());
      found.push_back({e, f.entry.isdir()});
    }
    fat_dir_complete_search_entries(f);
    for (auto& [e, dir] : found) {
      char16_t n[300];
      const int32_t len = fat_GetFileNameW(e, nullptr, 0, false, 280, n);
      std::string name(n + 1, n + len);
      for (char& c : name) c = char(std::tolower(c));
      const std::string key = name + "/" + (dir ? "0" : std::to_string(bytes::le32(e, kDeSize)));
      SCOPED_TRACE(key);
      auto it = want.find(key);
      ASSERT_NE(it, want.end());
      EXPECT_LT(fat_getentrycluster(e), 0x10000u) << "the fixture cleared the high word";
      const int64_t c = fat_restorecluster(*v, e, cluster, true, 0, 0);
      EXPECT_EQ(c, it->second.first);
      it->second.second = true;
      if (dir && c > 0) walk(c, cluster);
    }
  };
  walk(v->rootcluster, -1);
  for (auto& [k, w] : want) EXPECT_TRUE(w.second) << k;
}

// Deleted files above cluster 65,536 whose high words were cleared, on a FAT32 volume where the
// clusters 65,536 below them are free as well (a removed filler held them): the file whose tail
// fits only at its own place comes back whole; the one that ends on a sector boundary has no
// evidence for either place. Built in dir as dir/v.img; tailalt receives the free cluster
// 65,536 below TAIL.TXT's own.
void makeguessvolume(const std::string& dir, fat_initparams& p, uint32_t& tailalt) {
  const std::string built = test::run(
      "cd " + dir + " && export MTOOLS_SKIP_CHECK=1 && truncate -s 64M v.img && "
      "mkfs.fat -F 32 -s 1 -n GUESS v.img >/dev/null && "
      "head -c 34603008 /dev/zero | tr '\\0' F > FILLER.BIN && head -c 4096 /dev/urandom > "
      "WHOLE.BIN && head -c 700 /dev/urandom > TAIL.TXT && mcopy -i v.img FILLER.BIN ::/ && "
      "mcopy -i v.img WHOLE.BIN TAIL.TXT ::/ && "
      "mdel -i v.img ::/FILLER.BIN ::/WHOLE.BIN ::/TAIL.TXT && echo ok");
  ASSERT_EQ(built, "ok\n");
  const std::string img = dir + "/v.img";
  p = test::handparams(test::readat(img, 0, 512));
  ASSERT_EQ(p.fattype, kFat32);
  // Clear the high words of the removed entries of the root (its first cluster).
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  const int64_t root = (int64_t(p.firstdatasector) + int64_t(p.rootcluster - 2) * p.spc) * p.bps;
  std::vector<uint8_t> b(p.bps);
  f.seekg(root);
  ASSERT_TRUE(f.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size())));
  int cleared = 0;
  for (size_t at = 0; at + 32 <= b.size(); at += 32) {
    if (b[at] != kDeDeleted || b[at + kDeAttr] == kAttrLongName) continue;
    if (std::memcmp(b.data() + at + 1, "HOLE   BIN", 10) == 0 ||
        std::memcmp(b.data() + at + 1, "AIL    TXT", 10) == 0) {
      EXPECT_NE(bytes::le16(b, at + kDeClusterHigh), 0u) << "the data lies below 65,536";
      cleared++;
    }
    if (std::memcmp(b.data() + at + 1, "AIL    TXT", 10) == 0)
      tailalt = bytes::le16(b, at + kDeClusterLow);
    bytes::putle16(b, at + kDeClusterHigh, 0);
  }
  ASSERT_EQ(cleared, 2);
  f.seekp(root);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The file without evidence reads as damaged rather than as another file's bytes, and the panel
// shows the same before any read.
TEST(FatRestoreImage, SeveralFreeCandidatesWithoutEvidenceReadAsDamaged) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string work = test::run("mktemp -d " + ::testing::TempDir() + "guess.XXXXXX");
  ASSERT_FALSE(work.empty());
  const std::string dir = work.substr(0, work.size() - 1), img = dir + "/v.img";
  fat_initparams p;
  uint32_t tailalt = 0;
  ASSERT_NO_FATAL_FAILURE(makeguessvolume(dir, p, tailalt));
  auto dev = test::imagedevice(img);
  ASSERT_TRUE(dev);
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
  m->InsRoots(false);
  ASSERT_GT(m->volume->highest, 0x10000 + 0x8000);
  std::map<std::string, test::item> items = test::walkall(*m);
  m.reset();
  _clear_drive_object(dd);
  ASSERT_TRUE(items.count("_AIL.TXT") && items.count("_HOLE.BIN"));
  const test::item& tail = items["_AIL.TXT"];
  EXPECT_EQ(tail.sha, test::run("sha256sum < " + dir + "/TAIL.TXT").substr(0, 64));
  EXPECT_FALSE(tail.damaged);
  EXPECT_EQ(items["_HOLE.BIN"].sha, "unreadable") << "a guessed place reads as good";
  // The panel shows the same before any read: the guessed place marked, the evidenced one not.
  EXPECT_TRUE(items["_HOLE.BIN"].damaged);
  EXPECT_FALSE(tail.damaged);
  test::run("rm -rf " + dir);
}

// The panel's choice of place follows the device's content: once a journalled change gives the
// other free place the same evidence, the file that read whole shows the damage mark, and
// undoing the change takes the mark away again (no volume reopened in between).
TEST(FatRestoreImage, PlaceMarkFollowsJournalledChanges) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string work = test::run("mktemp -d " + ::testing::TempDir() + "guessj.XXXXXX");
  ASSERT_FALSE(work.empty());
  const std::string dir = work.substr(0, work.size() - 1), img = dir + "/v.img";
  fat_initparams p;
  uint32_t tailalt = 0;
  ASSERT_NO_FATAL_FAILURE(makeguessvolume(dir, p, tailalt));
  ASSERT_GE(tailalt, 2u);
  auto dev = test::imagedevice(img);
  ASSERT_TRUE(dev);
  drvdata dd;
  auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
  m->InsRoots(false);
  EXPECT_FALSE(test::walkall(*m)["_AIL.TXT"].damaged);
  // The other place held the filler's bytes; the sector that would hold its last byte (700 is
  // 512 + 188) now holds data up to that byte and zeros after it, as the tail's own does.
  ASSERT_EQ(p.spc, 1);
  const int32_t owner = dev_newmodowner(dev.get());
  std::vector<uint8_t> tail(p.bps, 0);
  std::fill(tail.begin(), tail.begin() + 700 % p.bps, uint8_t('X'));
  const int64_t sector = int64_t(p.firstdatasector) + int64_t(tailalt + 1 - 2);
  ASSERT_EQ(dev_modblock(dev.get(), 0, tail.data(), sector, tail.size(), owner, 1), 0);
  EXPECT_TRUE(test::walkall(*m)["_AIL.TXT"].damaged) << "the place chosen before the change";
  ASSERT_TRUE(dev_rollmodaction(dev.get(), owner, true));
  EXPECT_FALSE(test::walkall(*m)["_AIL.TXT"].damaged) << "the place chosen before the undo";
  m.reset();
  _clear_drive_object(dd);
  test::run("rm -rf " + dir);
}

// A deleted FAT32 file is guessed over the free clusters from its first. Where the FAT in use
// tells one of its clusters in use and the second copy tells it free, the guess passes over it
// and reads another cluster: the file reads as damaged, not as good with other bytes. With the
// copies alike it comes back whole and good.
TEST(FatRestoreImage, DeletedFileGuessedThroughFatCopiesThatDifferIsDamaged) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string work = test::run("mktemp -d " + ::testing::TempDir() + "copies.XXXXXX");
  ASSERT_FALSE(work.empty());
  const std::string dir = work.substr(0, work.size() - 1), img = dir + "/v.img";
  const std::string built = test::run(
      "cd " + dir + " && export MTOOLS_SKIP_CHECK=1 && truncate -s 40M v.img && "
      "mkfs.fat -F 32 -s 1 -n COPIES v.img >/dev/null && head -c 8192 /dev/urandom > KEEP.BIN && "
      "head -c 6000 /dev/urandom > DEL.BIN && head -c 4096 /dev/urandom > AFTER.BIN && "
      "mcopy -i v.img KEEP.BIN DEL.BIN AFTER.BIN ::/ && mdel -i v.img ::/DEL.BIN ::/AFTER.BIN && "
      "echo ok");
  ASSERT_EQ(built, "ok\n");
  const fat_initparams p = test::handparams(test::readat(img, 0, 512));
  ASSERT_EQ(p.fattype, kFat32);
  ASSERT_GE(p.nfats, 2);
  // The removed entry's first cluster.
  int64_t first = 0;
  {
    const std::vector<uint8_t> b = test::readat(
        img, (int64_t(p.firstdatasector) + int64_t(p.rootcluster - 2) * p.spc) * p.bps, p.bps);
    for (size_t at = 0; at + 32 <= b.size(); at += 32)
      if (b[at] == kDeDeleted && std::memcmp(b.data() + at + 1, "EL     BIN", 10) == 0)
        first = int64_t(bytes::le16(b, at + kDeClusterHigh)) << 16 | bytes::le16(b, at + kDeClusterLow);
  }
  ASSERT_GE(first, 2);
  const std::string want = test::run("sha256sum < " + dir + "/DEL.BIN").substr(0, 64);
  auto walk = [&](const std::string& path) {
    auto dev = test::imagedevice(path);
    drvdata dd;
    auto m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
    m->InsRoots(false);
    std::map<std::string, test::item> items = test::walkall(*m);
    m.reset();
    _clear_drive_object(dd);
    return items["_EL.BIN"];
  };
  const test::item good = walk(img);
  EXPECT_EQ(good.sha, want);
  EXPECT_FALSE(good.damaged);
  // The first FAT marks the deleted file's third cluster as a one-cluster chain's end.
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(int64_t(p.reserved) * p.bps + (first + 2) * 4);
    const uint8_t eoc[4] = {0xFF, 0xFF, 0xFF, 0x0F};
    f.write(reinterpret_cast<const char*>(eoc), 4);
  }
  const test::item damaged = walk(img);
  EXPECT_TRUE(damaged.damaged);
  EXPECT_NE(damaged.sha, want);
  test::run("rm -rf " + dir);
}

}  // namespace
}  // namespace vorn
