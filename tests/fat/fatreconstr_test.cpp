// The virtual reconstruction of FAT and exFAT volumes: damaged copies of the fixture images (the
// root directory zeroed) rebuilt from directory fragments, every file of a surviving folder read
// back and compared with the manifest's SHA-256; the fragment list, the dialog's offer and
// choices with fake scan services, the data-area scan's resumption and its stop at the device's
// end, and hostile fragment lists (cycles, self-parents, deep chains).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fat/fatcfg.h"
#include "fat/fatopen.h"
#include "fat/fatreconstr.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "fattest_support.h"
#include "fatwalk_support.h"
#include "volumes/drvdata.h"
#include "volumes/volhost.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Answers the reconstruction dialog with a fixed option and records what it offered.
class ReconstrUi : public fat_openui {
 public:
  explicit ReconstrUi(int32_t answer) : answer(answer) { previous = fatopenui_install(this); }
  ~ReconstrUi() override { fatopenui_install(previous); }
  int32_t reconstrdlg(TUIObjectCtrl*, const fat_reconstroffer& o) override {
    offers.push_back(o);
    return answer;
  }
  int32_t answer;
  std::vector<fat_reconstroffer> offers;
  fat_openui* previous = nullptr;
};

// Records the device-scan requests.
class ScanServices : public volscan {
 public:
  ScanServices() { previous = volscan_install(this); }
  ~ScanServices() override { volscan_install(previous); }
  void devscan_post(device*, uint32_t modules, int32_t mode, int64_t start, int64_t end,
                    const char16_t*, int32_t command) override {
    posts.push_back({modules, uint32_t(mode), start, end, command});
  }
  struct post {
    uint32_t mask, mode;
    int64_t start, end;
    int32_t command;
  };
  std::vector<post> posts;
  volscan* previous = nullptr;
};

class QuietHost : public volhost {
 public:
  QuietHost() { previous = volhost_install(this); }
  ~QuietHost() override { volhost_install(previous); }
  void postcommand(int32_t, intptr_t) override {}
  bool nocacheoperation(TWindow*, device*) override { return true; }
  volhost* previous = nullptr;
};

// A copy of an image under a name of this process, removed at the end.
struct imagecopy {
  std::string path;
  imagecopy(const std::string& from, const std::string& tag) {
    path = std::string(VORN_FAT_IMAGES) + "/reconstr-" + std::to_string(getpid()) + "-" + tag;
    fs::copy_file(from, path, fs::copy_options::overwrite_existing);
  }
  ~imagecopy() { fs::remove(path); }
  void zero(int64_t at, int64_t n) const {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    const std::string z(size_t(n), '\0');
    f.write(z.data(), std::streamsize(n));
  }
  void put(int64_t at, const std::vector<uint8_t>& b) const {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
};

struct manager {
  test::DevicePtr dev;
  drvdata dd;
  std::unique_ptr<tfatpnlvolumemanager> m;
  fat_initparams p;
  manager(const std::string& path, uint32_t sector) {
    dev = test::imagedevice(path, sector);
    if (!dev) return;
    const auto boot = test::readat(path, 0, sector);
    p = test::handparams(boot);
    m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
    m->InsRoots(false);
  }
  ~manager() {
    m.reset();
    _clear_drive_object(dd);
  }
  _tfat_volume& v() const { return *m->vol(); }
  int64_t clusterpos(int64_t c) const { return v().devdatastart + (c - 2) * v().clustersize; }
};

const test::fatimage* fixture(const std::vector<test::fatimage>& all, const std::string& name) {
  for (const auto& i : all)
    if (i.name == name) return &i;
  return nullptr;
}

std::string basename(const std::string& path) {
  const size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Every file of the tree by name: the SHA-256s read.
std::map<std::string, std::multiset<std::string>> filesbyname(tfatpnlvolumemanager& m) {
  std::map<std::string, test::item> all;
  EXPECT_TRUE(m.OnProcessingTree(true));
  test::walk(m, kDirRoot, "", all);
  m.OnProcessingTree(false);
  std::map<std::string, std::multiset<std::string>> out;
  for (const auto& [path, it] : all)
    if (!it.dir) out[basename(path)].insert(it.sha);
  return out;
}

// Rebuilds the volume with "Rescan current file system" through the command.
void rescan(manager& mg) {
  ReconstrUi ui(kReconstrRescan);
  ASSERT_TRUE(mg.m->ReconstructFS(false));
  ASSERT_EQ(ui.offers.size(), 1u);
}

// The directory of a cluster and its parent cluster in the tree, -1 none.
int32_t dirof(tfatpnlvolumemanager& m, int64_t cluster) {
  return m.GetFSDirIndexById(int32_t(cluster), -1);
}

// ---- The fragment list ----

TEST(FatReconstr, AddFragKeepsTheListSortedAndUnique) {
  struct step {
    bool dots;
    uint32_t cluster, parent;
  };
  fat_folderslist l;
  const step steps[] = {{true, 10, 2}, {true, 5, 0}, {false, 7, 9}, {true, 10, 99},
                        {true, 3, 0},  {false, 5, 1}};
  for (const step& s : steps) ASSERT_TRUE(addfrag(l, s.dots, s.cluster, s.parent));
  fat_fragsflush(l);
  const std::vector<std::pair<uint32_t, uint32_t>> want = {
      {3, 0}, {5, 0}, {7 | kFragNoDots, 0xFFFFFFFF}, {10, 2}};
  ASSERT_EQ(l.items.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(l.items[i].cluster, want[i].first) << i;
    EXPECT_EQ(l.items[i].parent, want[i].second) << i;
  }
  // exFAT: no flag below the wider mask.
  fat_folderslist x;
  x.mask = kFragMaskExFat;
  ASSERT_TRUE(addfrag(x, false, 0x40000005, 3));
  ASSERT_EQ(x.items.size(), 1u);
  EXPECT_EQ(x.items[0].cluster, 0x40000005u);
  EXPECT_EQ(x.items[0].parent, 0xFFFFFFFFu);
}

TEST(FatReconstr, AddFragStaysNearLinearOutOfOrder) {
  // A million fragments arriving in an interleaved order, as the device scan's and the data
  // area's lists do.
  fat_folderslist l;
  const uint32_t n = 1000000;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t c = 2 + (i % 2 ? i : n - i);
    ASSERT_TRUE(addfrag(l, true, c, 0));
  }
  fat_fragsflush(l);
  ASSERT_GT(l.items.size(), n / 2);
  for (size_t i = 1; i < l.items.size(); i++)
    ASSERT_LT(l.items[i - 1].cluster & l.mask, l.items[i].cluster & l.mask);
}

// ---- The dialog's offer and choice ----

TEST(FatReconstr, OfferFollowsTheScanState) {
  _tfat_volume v(nullptr);
  v.highest = 1000;
  struct row {
    const char* what;
    uint32_t pos;
    uint8_t built, taken;
    bool found, present, completed, scanning;
    uint32_t enabled;
    int32_t preselect;
    uint16_t text, hint;
  };
  const uint32_t r = 1u << kReconstrRescan, f = 1u << kReconstrFullScan,
                 c = 1u << kReconstrContinue, d = 1u << kReconstrDefault;
  const row rows[] = {
      {"never seen", 0, 0, 0, false, false, false, false, r | f, kReconstrFullScan,
       kFatStrFullScanPartition, kFatStrHintFullScan},
      {"broken half way", 500, 0, 0, false, false, false, false, r | f | c, kReconstrFullScan,
       kFatStrFullScanPartition, kFatStrHintFullScan},
      {"tree broken after the scan", 1001, 0, 0, false, false, false, false, r | f | c,
       kReconstrContinue, kFatStrFullScanPartition, kFatStrHintFullScan},
      {"tree built", 1001, 1, 0, false, false, false, false, r | f, kReconstrFullScan,
       kFatStrFullScanPartition, kFatStrHintFullScan},
      {"found by the scan", 0, 0, 0, true, true, true, false, r | f | d, kReconstrDefault,
       kFatStrOtherResults, kFatStrHintDefault},
      {"its fragments taken", 1001, 1, 1, true, true, true, false, r | f | d, kReconstrFullScan,
       kFatStrOtherResults, kFatStrHintOtherVolumes},
      {"scan running", 0, 0, 0, false, true, false, true, r | f, kReconstrFullScan,
       kFatStrContinueFullScan, kFatStrHintFullScan},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.what);
    fat_reconstrstate s;
    s.fragscanpos = w.pos;
    s.treebuilt = w.built;
    s.scantaken = w.taken;
    fat_reconstrfacts facts{w.found, w.present, w.completed, w.scanning};
    const fat_reconstroffer o = fat_reconstr_offer(v, s, facts);
    EXPECT_EQ(o.enabled, w.enabled);
    EXPECT_EQ(o.preselect, w.preselect);
    EXPECT_EQ(o.fullscantext, w.text);
    EXPECT_EQ(o.hint, w.hint);
  }
}

TEST(FatReconstr, StartSetsTheSwitches) {
  _tfat_volume v(nullptr);
  v.highest = 1000;
  fat_reconstrstate s;
  ASSERT_TRUE(addfrag(s.folderslist, true, 40, 0));
  // Continuing half way keeps the list and the position.
  s.fragscanpos = 400;
  EXPECT_TRUE(fat_reconstr_start(s, v, kReconstrContinue, true));
  EXPECT_EQ(s.fragscanpos, 400u);
  EXPECT_EQ(s.folderslist.count(), 1);
  EXPECT_FALSE(s.takescan);
  EXPECT_TRUE(s.readarea);
  // Continuing after a complete scan only rebuilds the tree.
  s.fragscanpos = 1001;
  EXPECT_FALSE(fat_reconstr_start(s, v, kReconstrContinue, true));
  EXPECT_EQ(s.folderslist.count(), 1);
  // The default reconstruction takes the device scan's fragments without reading the area.
  EXPECT_TRUE(fat_reconstr_start(s, v, kReconstrDefault, true));
  EXPECT_EQ(s.fragscanpos, 2u);
  EXPECT_EQ(s.folderslist.count(), 0);
  EXPECT_TRUE(s.takescan);
  EXPECT_FALSE(s.readarea);
  EXPECT_TRUE(s.started && s.started2);
  EXPECT_FALSE(s.treebuilt);
}

// ---- Real images ----

struct damagedcase {
  const char* image;
  bool exfat;
};

class FatReconstrImage : public ::testing::TestWithParam<damagedcase> {};

// The root directory zeroed: every file of a folder below it comes back with its bytes.
TEST_P(FatReconstrImage, RootZeroedFilesComeBack) {
  std::string why, exwhy;
  const auto images = test::fatfixtures(why, &exwhy);
  const test::fatimage* img = fixture(images, GetParam().image);
  if (!img) GTEST_SKIP() << (GetParam().exfat ? exwhy : why);
  QuietHost host;
  imagecopy copy(img->path, std::string("root-") + img->name);
  {
    manager intact(img->path, img->sector);
    ASSERT_TRUE(intact.m);
    const _tfat_volume& v = intact.v();
    if (v.fixedroot())
      copy.zero(v.rootstart, v.rootareasize());
    else
      copy.zero(intact.clusterpos(v.rootcluster), v.clustersize);
  }
  manager mg(copy.path, img->sector);
  ASSERT_TRUE(mg.m);
  rescan(mg);
  EXPECT_TRUE(mg.m->rs.treebuilt);
  EXPECT_GT(mg.m->rs.folderslist.count(), 3);
  EXPECT_GT(int64_t(mg.m->rs.fragscanpos), mg.v().highest);
  {
    // The rebuilt tree counts as read, the unreadable root too: otherwise a recovery of
    // everything marked finds no found class below the top and recovers nothing.
    treelock lock(mg.m.get());
    for (int32_t d = kDirFsRoot; d < mg.m->dircount(); d++)
      EXPECT_FALSE(mg.m->dparams[size_t(d)].status & kDirNotLoaded) << "directory " << d;
  }
  mg.m->MarkAllRoots(kMarkSet);
  const uint32_t marked = mg.m->getMarkedInhFlags(kDirRoot);
  EXPECT_TRUE(marked & kDirAllRead);
  EXPECT_TRUE(marked & (kDirHasFound | kDirHasFoundRemoved));
  mg.m->MarkAllRoots(kMarkClear);
  const auto ours = filesbyname(*mg.m);
  size_t compared = 0, rootfiles = 0, rootfound = 0;
  for (const auto& line : test::fatmanifest(img->name)) {
    if (line.isdir() || !line.present()) continue;
    const auto it = ours.find(basename(line.path));
    const bool found = it != ours.end() && it->second.count(line.sha256) > 0;
    if (line.path.find('/') == std::string::npos) {
      // Its entry lay in the zeroed root: only its data could tell it.
      rootfiles++;
      rootfound += found;
      continue;
    }
    EXPECT_TRUE(found) << line.path
                       << (it == ours.end() ? " (no file of that name)" : " (other bytes)");
    compared++;
  }
  EXPECT_GT(compared, 5u);
  RecordProperty("rootfiles", std::to_string(rootfound) + "/" + std::to_string(rootfiles));
}

INSTANTIATE_TEST_SUITE_P(Images, FatReconstrImage,
                         ::testing::Values(damagedcase{"fat32.img", false},
                                           damagedcase{"fat16.img", false},
                                           damagedcase{"fat32-4k.img", false},
                                           damagedcase{"exfat-4k.img", true}),
                         [](const auto& info) {
                           std::string n = info.param.image;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A folder removed with mdeltree, its entries over several clusters of 2 and 4 sectors: the
// rebuilt tree keeps it a folder, with every one of its files and their bytes.
TEST(FatReconstr, RemovedFolderOfLargeClustersKeepsItsFiles) {
  std::string why;
  const auto images = test::deltreefixtures(why);
  if (images.empty()) GTEST_SKIP() << why;
  QuietHost host;
  for (const auto& d : images) {
    if (d.img.type != kFat32) continue;
    SCOPED_TRACE(d.img.name);
    manager mg(d.img.path, d.img.sector);
    ASSERT_TRUE(mg.m);
    rescan(mg);
    const auto ours = filesbyname(*mg.m);
    size_t compared = 0;
    for (const auto& f : d.files) {
      if (f.path.rfind("top/sub/", 0) != 0) continue;
      // A removed name lost its first character.
      const std::string name = basename(f.path).substr(1);
      bool found = false;
      for (const auto& [n, shas] : ours)
        found |= n.size() == name.size() + 1 && n.compare(1, name.size(), name) == 0 &&
                 shas.count(f.sha256) > 0;
      EXPECT_TRUE(found) << f.path;
      compared++;
    }
    EXPECT_EQ(compared, 150u);
  }
}

// The data-area scan refuses most clusters on a few bytes of each entry; it must list exactly
// the clusters that the whole directory test accepts (a dot pair naming its own cluster, or at
// most one error per two entries). The upper half of a copy's data area is overwritten with
// random bytes and with directory clusters (dot pair moved to the end) of which k entries are
// random or the last k plain errors, k running over every count, so that the error counts lie
// on both sides of the limit.
TEST(FatReconstr, DataAreaScanListsWhatTheWholeTestAccepts) {
  std::string why;
  const auto images = test::fatfixtures(why);
  QuietHost host;
  for (const char* name : {"fat32-4k.img", "fat16.img", "fat12-s64.img"}) {
    SCOPED_TRACE(name);
    const test::fatimage* img = fixture(images, name);
    if (!img) GTEST_SKIP() << why;
    imagecopy copy(img->path, std::string("area-") + name);
    int64_t highest = 0, first = 0;
    uint32_t cs = 0;
    {
      manager intact(img->path, img->sector);
      ASSERT_TRUE(intact.m);
      rescan(intact);
      const auto& l = intact.m->rs.folderslist;
      int64_t source = -1;
      for (const auto& f : l.items)
        if (!(f.cluster & kFragNoDots) && source < 0) source = f.cluster & l.mask;
      ASSERT_GE(source, 2);
      highest = intact.v().highest;
      cs = intact.v().clustersize;
      first = intact.clusterpos(2);
      auto dir = test::readat(img->path, intact.clusterpos(source), cs);
      std::rotate(dir.begin(), dir.begin() + 2 * kDirEntrySize, dir.end());
      const size_t n = cs / kDirEntrySize;
      uint64_t x = 0x9E3779B97F4A7C15ull ^ cs;
      auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
      std::vector<uint8_t> b(cs);
      for (int64_t c = highest / 2; c <= highest; c++) {
        const size_t k = size_t(c / 3 * 37) % (n + 1);
        b = dir;
        switch (c % 3) {
          case 0:  // random bytes
            for (auto& v : b) v = uint8_t(next());
            break;
          case 1:  // k random entries
            for (size_t i = 0; i < k; i++)
              for (size_t j = 0; j < kDirEntrySize; j++)
                b[size_t(next() % n) * kDirEntrySize + j] = uint8_t(next());
            break;
          default:  // the last k entries plain errors (cluster's top bits set)
            for (size_t i = n - k; i < n; i++) {
              b[i * kDirEntrySize] = 'A';
              b[i * kDirEntrySize + kDeAttr] = 0x20;
              b[i * kDirEntrySize + 21] = 0xF0;
            }
            break;
        }
        copy.put(intact.clusterpos(c), b);
      }
    }
    // What the whole test accepts, cluster by cluster.
    std::map<uint32_t, std::pair<bool, uint32_t>> want;
    const auto area = test::readat(copy.path, first, size_t(highest - 1) * cs);
    ASSERT_EQ(area.size(), size_t(highest - 1) * cs);
    for (int64_t c = 2; c <= highest; c++) {
      const std::span<const uint8_t> cl(area.data() + size_t(c - 2) * cs, cs);
      uint32_t errors = 0;
      bool endmark = false, dotpair = false;
      if (!_fat_fasttest_dir_sector(cl, uint32_t(highest), errors, endmark, dotpair, false)) continue;
      if (dotpair) {
        if (fat_getentrycluster(cl) == uint32_t(c))
          want[uint32_t(c)] = {true, fat_getentrycluster(cl.subspan(kDirEntrySize))};
      } else if (errors <= cs / 64) {
        want[uint32_t(c)] = {false, 0xFFFFFFFFu};
      }
    }
    manager mg(copy.path, img->sector);
    ASSERT_TRUE(mg.m);
    rescan(mg);
    const auto& l = mg.m->rs.folderslist;
    std::map<uint32_t, std::pair<bool, uint32_t>> got;
    for (const auto& f : l.items)
      got[f.cluster & l.mask] = {!(f.cluster & kFragNoDots), f.parent};
    EXPECT_EQ(got, want);
    size_t upper = 0;
    for (const auto& [c, f] : want) upper += int64_t(c) >= highest / 2;
    EXPECT_GT(upper, 2u) << "clusters of the upper half accepted";
  }
}

// A copy of a directory's first cluster elsewhere names another cluster in ".": not a fragment
// of its new place.
TEST(FatReconstr, DotClusterMustBeItsPosition) {
  std::string why;
  const auto images = test::fatfixtures(why);
  const test::fatimage* img = fixture(images, "fat32.img");
  if (!img) GTEST_SKIP() << why;
  QuietHost host;
  imagecopy copy(img->path, "dot-fat32.img");
  int64_t source = -1, target = -1;
  {
    manager mg(img->path, img->sector);
    ASSERT_TRUE(mg.m);
    rescan(mg);
    const auto& l = mg.m->rs.folderslist;
    for (const auto& f : l.items)
      if (!(f.cluster & kFragNoDots) && source < 0) source = f.cluster & l.mask;
    // The last cluster, free on the fixture.
    target = mg.v().highest;
    ASSERT_GE(source, 2);
    const int32_t at = fatdirfragsearch(l, uint32_t(target), 0);
    ASSERT_TRUE(at >= l.count() || (l.items[size_t(at)].cluster & l.mask) != uint32_t(target));
    const auto bytes = test::readat(img->path, mg.clusterpos(source), mg.v().clustersize);
    copy.put(mg.clusterpos(target), bytes);
  }
  manager mg(copy.path, img->sector);
  rescan(mg);
  const auto& l = mg.m->rs.folderslist;
  const int32_t s = fatdirfragsearch(l, uint32_t(source), 0);
  ASSERT_LT(s, l.count());
  EXPECT_EQ(l.items[size_t(s)].cluster & l.mask, uint32_t(source));
  const int32_t t = fatdirfragsearch(l, uint32_t(target), 0);
  EXPECT_TRUE(t >= l.count() || (l.items[size_t(t)].cluster & l.mask) != uint32_t(target));
}

// A FAT32 volume where a folder's subfolder lies in a lower cluster than the folder itself, so
// that the child's fragment comes first in the list (the subfolder was moved there from a
// folder that keeps its deleted entry); the root zeroed.
struct laterparent {
  std::string path;
  int64_t parentcluster = -1, childcluster = -1;
  std::string why;
  laterparent() {
    if (!test::havetool("mkfs.fat") || !test::havetool("mmd")) {
      why = "mkfs.fat or mtools missing";
      return;
    }
    path = std::string(VORN_FAT_IMAGES) + "/reconstr-" + std::to_string(getpid()) + "-later.img";
    const std::string i = " -i " + path + " ";
    const std::string cmd =
        "set -e; rm -f " + path + "; truncate -s 34M " + path +
        "; mkfs.fat -F 32 -S 512 -s 1 -i 12345678 " + path + " >/dev/null" +
        "; export MTOOLS_SKIP_CHECK=1; mmd" + i + "::/A; mmd" + i + "::/A/Child; mmd" + i +
        "::/Parent; mmove" + i + "::/A/Child ::/Parent/Child; echo childbytes > " + path +
        ".txt; mcopy" + i + path + ".txt ::/Parent/Child/leaf.txt; rm -f " + path + ".txt";
    int status = 0;
    const std::string out = test::run("bash -c '" + cmd + "' 2>&1", &status);
    if (status != 0) why = out;
  }
  ~laterparent() {
    if (!path.empty()) fs::remove(path);
  }
};

void findclusters(manager& mg, laterparent& lp) {
  // The intact tree names both folders.
  ASSERT_TRUE(mg.m->OnProcessingTree(true));
  std::map<std::string, test::item> all;
  test::walk(*mg.m, kDirFsRoot, "", all);
  mg.m->OnProcessingTree(false);
  ASSERT_TRUE(all.count("Parent/Child/leaf.txt"));
  for (int32_t d = kDirFsRoot; d < mg.m->dircount(); d++) {
    char16_t name[64] = {};
    const int n = mg.m->GetDirName(d, name, 63);
    const std::string s = test::utf8(name, n);
    if (s == "Parent") lp.parentcluster = mg.m->dirs[size_t(d)].fsid;
    if (s == "Child") lp.childcluster = mg.m->dirs[size_t(d)].fsid;
  }
}

TEST(FatReconstr, ChildBeforeItsParentIsLinkedBelowIt) {
  laterparent lp;
  if (!lp.why.empty()) GTEST_SKIP() << lp.why;
  QuietHost host;
  {
    manager intact(lp.path, 512);
    findclusters(intact, lp);
    ASSERT_GT(lp.parentcluster, lp.childcluster);
    const _tfat_volume& v = intact.v();
    std::fstream f(lp.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(intact.clusterpos(v.rootcluster));
    const std::string z(v.clustersize, '\0');
    f.write(z.data(), std::streamsize(z.size()));
  }
  for (const uint8_t toroot : {uint8_t(1), uint8_t(0)}) {
    SCOPED_TRACE(int(toroot));
    const uint8_t kept = fatfoundtoroot;
    fatfoundtoroot = toroot;
    manager mg(lp.path, 512);
    rescan(mg);
    fatfoundtoroot = kept;
    tfatpnlvolumemanager& m = *mg.m;
    const int32_t parent = dirof(m, lp.parentcluster), child = dirof(m, lp.childcluster);
    ASSERT_GE(parent, 0);
    ASSERT_GE(child, 0);
    EXPECT_EQ(m.dirs[size_t(child)].parent, parent);
    // "fatfoundtoroot=" puts folders whose ".." names the root under it, else among the tops.
    EXPECT_EQ(m.dirs[size_t(parent)].parent, toroot ? kDirFsRoot : kDirRoot);
    const auto files = filesbyname(m);
    ASSERT_TRUE(files.count("leaf.txt"));
  }
}

// The data area past the device's end delivers nothing: the scan stops there, and continuing
// on the whole device resumes at that cluster.
// ---- exFAT: folders moved out of removed ones, folders grown backwards ----

// tests/fixtures/exfat-moved.sh's volume: its files (path, SHA-256), the folders' first clusters
// and big's clusters after its first.
struct movedvolume {
  std::string path, why;
  std::map<std::string, std::string> files;
  std::map<std::string, int32_t> clusters;
  std::vector<int32_t> bigtail;
};

const movedvolume& moved() {
  static movedvolume mv;
  static bool tried = false;
  if (tried) return mv;
  tried = true;
  const std::string dir = test::buildfixtures("exfat-moved.sh", mv.why);
  if (dir.empty()) return mv;
  mv.path = dir + "/exfat-moved.img";
  std::ifstream files(dir + "/exfat-moved.tsv"), clusters(dir + "/exfat-moved.clusters");
  std::string line;
  std::getline(files, line);
  while (std::getline(files, line)) {
    const auto f = test::splittabs(line);
    if (f.size() >= 3) mv.files[f[0]] = f[2];
  }
  while (std::getline(clusters, line)) {
    const auto f = test::splittabs(line);
    if (f.size() < 2) continue;
    if (f[0].rfind("big:", 0) == 0) {
      std::stringstream tail(f[0].substr(4));
      for (std::string c; std::getline(tail, c, ',');) mv.bigtail.push_back(std::stoi(c));
    } else {
      mv.clusters[f[0]] = std::stoi(f[1]);
    }
  }
  return mv;
}

TEST(FatReconstr, ExfatFolderMovedOutOfARemovedOneStaysAtItsLivePlace) {
  // aold/sub was moved to znew/mid/sub and aold removed: aold's cluster still names sub by a
  // deleted entry. aold is loaded before mid, so sub is first met below the removed folder;
  // mid's live entry then takes it to its live place and aold lists it as an entry.
  const movedvolume& mv = moved();
  if (!mv.why.empty()) GTEST_SKIP() << mv.why;
  QuietHost host;
  manager mg(mv.path, 512);
  ASSERT_TRUE(mg.m);
  rescan(mg);
  tfatpnlvolumemanager& m = *mg.m;
  const int32_t sub = m.GetFSDirIndex(mv.clusters.at("znew/mid/sub"), 0);
  const int32_t mid = m.GetFSDirIndex(mv.clusters.at("znew/mid"), 0);
  const int32_t aold = m.GetFSDirIndex(mv.clusters.at("aold"), 0);
  ASSERT_GE(sub, 0);
  ASSERT_GE(mid, 0);
  ASSERT_GE(aold, 0);
  {
    treelock lock(&m);
    EXPECT_EQ(m.dirs[size_t(sub)].parent, mid);
    EXPECT_FALSE(m.dparams[size_t(sub)].status & kDirRemoved);
    EXPECT_TRUE(m.dparams[size_t(aold)].status & kDirRemoved);
    char16_t name[kTreeNameMax + 1];
    const int n = m.GetDirName(sub, name, kTreeNameMax);
    EXPECT_EQ(std::u16string(name, size_t(std::max(n, 0))), u"sub");
    // The removed folder shows the moved one as a removed entry of its list.
    size_t listed = 0;
    if (const auto& f = m.lists[size_t(aold)].files)
      for (const tfileentry& e : f->items)
        listed += (e.flags & 0x40000000u) && (e.flags & kEntRemoved);
    EXPECT_EQ(listed, 1u);
  }
  // Its files at the live path, live, with their bytes; none below the removed folder.
  std::map<std::string, test::item> all;
  ASSERT_TRUE(m.OnProcessingTree(true));
  test::walk(m, kDirRoot, "", all);
  m.OnProcessingTree(false);
  for (const auto& [path, sha] : mv.files) {
    if (path.rfind("znew/", 0) != 0) continue;
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& a) {
      return a.first.size() >= path.size() &&
             a.first.compare(a.first.size() - path.size(), path.size(), path) == 0;
    });
    ASSERT_NE(it, all.end()) << path;
    EXPECT_EQ(it->second.sha, sha) << path;
    EXPECT_FALSE(it->second.deleted) << path;
  }
  for (const auto& [path, it] : all) EXPECT_EQ(path.find("aold/sub/"), std::string::npos) << path;
}

TEST(FatReconstr, ExfatFolderGrownBackwardsIsListedOnce) {
  // big's clusters after its first lie below it. With the root zeroed every cluster is a
  // fragment of its own and they are linked in cluster order: the tail is made a folder of its
  // own first; loading big then covers it, and the tail's folder is dropped.
  const movedvolume& mv = moved();
  if (!mv.why.empty()) GTEST_SKIP() << mv.why;
  ASSERT_FALSE(mv.bigtail.empty());
  ASSERT_LT(mv.bigtail[0], mv.clusters.at("big"));
  QuietHost host;
  imagecopy copy(mv.path, "moved-root.img");
  {
    manager intact(mv.path, 512);
    ASSERT_TRUE(intact.m);
    copy.zero(intact.clusterpos(intact.v().rootcluster), intact.v().clustersize);
  }
  manager mg(copy.path, 512);
  ASSERT_TRUE(mg.m);
  rescan(mg);
  tfatpnlvolumemanager& m = *mg.m;
  std::map<std::string, test::item> all;
  ASSERT_TRUE(m.OnProcessingTree(true));
  test::walk(m, kDirRoot, "", all);
  m.OnProcessingTree(false);
  std::map<std::string, int> seen;
  for (const auto& [path, it] : all)
    if (!it.dir) seen[basename(path)]++;
  size_t bigfiles = 0;
  for (const auto& [path, sha] : mv.files) {
    if (path.rfind("big/", 0) != 0) continue;
    bigfiles++;
    EXPECT_EQ(seen[basename(path)], 1) << path;
  }
  EXPECT_EQ(bigfiles, 100u);
  const int32_t tail = m.GetFSDirIndex(mv.bigtail[0], 0);
  if (tail >= 0) {
    treelock lock(&m);
    EXPECT_TRUE(m.dparams[size_t(tail)].status & 0x1) << "the tail's folder is not marked invalid";
  }
}

TEST(FatReconstr, ScanStopsWhereReadsDeliverNothingAndResumes) {
  std::string why;
  const auto images = test::fatfixtures(why);
  const test::fatimage* img = fixture(images, "fat32.img");
  if (!img) GTEST_SKIP() << why;
  QuietHost host;
  imagecopy cut(img->path, "cut-fat32.img");
  int64_t stop = 0;
  fat_reconstrstate kept;
  int32_t whole = 0;
  {
    manager full(img->path, img->sector);
    rescan(full);
    whole = full.m->rs.folderslist.count();
    // The device ends just past the middle fragment.
    const auto& l = full.m->rs.folderslist;
    ASSERT_GT(whole, 4);
    stop = int64_t(l.items[size_t(whole / 2)].cluster & l.mask) + 1;
    fs::resize_file(cut.path, uint64_t(full.clusterpos(stop)));
  }
  {
    manager mg(cut.path, img->sector);
    ASSERT_TRUE(mg.m);
    // The volume still claims every cluster; the device ends half way.
    ASSERT_GT(mg.v().highest, stop);
    rescan(mg);
    EXPECT_EQ(int64_t(mg.m->rs.fragscanpos), stop);
    // The dialog offers to continue.
    ReconstrUi ui(-1);
    EXPECT_FALSE(mg.m->ReconstructFS(false));
    ASSERT_EQ(ui.offers.size(), 1u);
    EXPECT_TRUE(ui.offers[0].enabled & (1u << kReconstrContinue));
    kept = mg.m->rs;
  }
  EXPECT_LT(kept.folderslist.count(), whole);
  manager mg(img->path, img->sector);
  mg.m->rs = kept;
  ReconstrUi ui(kReconstrContinue);
  ASSERT_TRUE(mg.m->ReconstructFS(false));
  EXPECT_EQ(mg.m->rs.folderslist.count(), whole);
  EXPECT_GT(int64_t(mg.m->rs.fragscanpos), mg.v().highest);
  EXPECT_TRUE(mg.m->rs.treebuilt);
  // The tree built, continuing again only rebuilds it: nothing is read.
  mg.m->rs.treebuilt = 0;
  const int32_t before = mg.m->rs.folderslist.count();
  mg.m->rs.folderslist.items.pop_back();
  ASSERT_TRUE(mg.m->ReconstructFS(false));
  EXPECT_EQ(ui.offers.back().preselect, kReconstrContinue);
  EXPECT_EQ(mg.m->rs.folderslist.count(), before - 1);
  // "Clear Directory Tree" forgets the fragments and the position.
  mg.m->ClearDirsTree(false, false);
  EXPECT_EQ(mg.m->rs.folderslist.count(), 0);
  EXPECT_EQ(mg.m->rs.fragscanpos, 0u);
}

// Option 3 asks the device scan for the volume's extent, FAT module 4 or exFAT module 8, with
// the command to follow it.
TEST(FatReconstr, FullScanOptionPostsADeviceScan) {
  std::string why, exwhy;
  const auto images = test::fatfixtures(why, &exwhy);
  for (const char* name : {"fat16.img", "exfat-4k.img"}) {
    const test::fatimage* img = fixture(images, name);
    if (!img) continue;
    SCOPED_TRACE(name);
    QuietHost host;
    ScanServices scan;
    manager mg(img->path, img->sector);
    ReconstrUi ui(kReconstrFullScan);
    EXPECT_FALSE(mg.m->ReconstructFS(false));
    ASSERT_EQ(scan.posts.size(), 1u);
    const auto& p = scan.posts[0];
    EXPECT_EQ(p.mask, mg.v().isexfat() ? 8u : 4u);
    EXPECT_EQ(p.mode, 7u);
    int64_t start = 0, length = 0;
    mg.m->getdiskextent(start, length, false);
    EXPECT_EQ(p.start, start);
    EXPECT_EQ(p.end, start + length);
    EXPECT_EQ(p.command, 4759);
    EXPECT_EQ(mg.m->rs.folderslist.count(), 0);
    // Nothing found by a scan: continue and default are not offered.
    ASSERT_EQ(ui.offers.size(), 1u);
    EXPECT_EQ(ui.offers[0].preselect, kReconstrFullScan);
    EXPECT_FALSE(ui.offers[0].enabled & (1u << kReconstrContinue | 1u << kReconstrDefault));
  }
}

// ---- Hostile fragment lists ----

TEST(FatReconstr, HostileParentChainsLinkWithoutRecursion) {
  std::string why;
  const auto images = test::fatfixtures(why);
  const test::fatimage* img = fixture(images, "fat32.img");
  if (!img) GTEST_SKIP() << why;
  QuietHost host;
  manager mg(img->path, img->sector);
  tfatpnlvolumemanager& m = *mg.m;
  const uint32_t last = uint32_t(mg.v().highest);
  auto& l = m.rs.folderslist;
  // Chains of fragments each naming the next as its parent: 2,000 in the volume, 10^5 past its
  // last cluster (refused when loaded, but linked in order all the same); a two-fragment cycle;
  // a fragment naming itself; one naming the root.
  for (uint32_t c = 100; c < 2100; c++) ASSERT_TRUE(addfrag(l, true, c, c + 1));
  for (uint32_t c = last + 1000; c < last + 101000; c++) ASSERT_TRUE(addfrag(l, true, c, c + 1));
  ASSERT_TRUE(addfrag(l, true, last - 50, last - 49));
  ASSERT_TRUE(addfrag(l, true, last - 49, last - 50));
  ASSERT_TRUE(addfrag(l, true, last - 40, last - 40));
  ASSERT_TRUE(addfrag(l, true, last - 30, 0));
  fat_fragsflush(l);
  m.rs.fragscanpos = last + 1;
  ASSERT_TRUE(m.OnProcessingTree(true));
  m.maketree();
  m.OnProcessingTree(false);
  EXPECT_TRUE(m.rs.treebuilt);
  for (const auto& f : l.items) EXPECT_TRUE(f.cluster & kFragPlaced) << (f.cluster & l.mask);
}

}  // namespace
}  // namespace vorn
