// The NTFS module in the device scan: its calculation task over the MFT fragments, run by the
// scan engine over the disk of tests/fixtures/ntfs-lost.sh, whose partition table is gone, its
// log section, and the found volumes opened, rebuilt and recovered against tsk_recover.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <iterator>

#include "../scan/scandriver.h"
#include "../support/hostilentfs.h"
#include "../support/testdisk.h"
#include "../support/treefiles.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfs/tntpnlvolman.h"
#include "volumes/volscan.h"
#include "ntfs/ntfsopen.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "ntfssearch/nttools.h"
#include "ntfsscan_support.h"
#include "ntfstest_support.h"
#include "foundation/windos32_textfile.h"
#include "ntfssearch/ntfslog.h"
#include "scan/devscan_log.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/scancfg.h"

namespace vorn {
namespace {

constexpr uint32_t kNtfsMask = 1u << kScanModuleNtfs;

struct truthline {
  std::string name;
  int64_t start, size, clus, recsize, indxsize, mftclus;
};

std::string lostdisk(std::vector<truthline>& truth, std::string& why) {
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) return dir;
  int status = 0;
  const std::string log =
      test::capture(std::string(VORN_TEST_FIXTURES) + "/ntfs-lost.sh " + dir + " 2>&1", &status);
  if (status != 0) {
    why = "tests/fixtures/ntfs-lost.sh: " + (status == 77 ? log : "failed: " + log);
    return "";
  }
  std::ifstream in(dir + "/lost/truth.tsv");
  truthline t;
  while (in >> t.name >> t.start >> t.size >> t.clus >> t.recsize >> t.indxsize >> t.mftclus)
    truth.push_back(t);
  return dir + "/lost/lost.img";
}

using test::ntfsmodule;

tntfsscan_module* ntfsof(const test::scandriver& d) {
  return static_cast<tntfsscan_module*>(devscan_getmodule(d.ctx(), kScanModuleNtfs));
}

class NtfsDeviceScan : public ::testing::TestWithParam<bool> {};

TEST_P(NtfsDeviceScan, EveryLostVolumeIsAMainResultAtItsStart) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(truth.size(), 5u);
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  const int64_t last = int64_t(d.dev->geometry.lbasize) - 1;
  ASSERT_TRUE(d.prepare(0, last, kNtfsMask, GetParam()));
  ASSERT_TRUE(d.runtocompletion());
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(m->taskrunning);
  const foundvolumelist& l = m->vols;
  for (const truthline& t : truth) {
    SCOPED_TRACE(t.name);
    const foundvolume* row = nullptr;
    for (const foundvolume& v : l.entries)
      if (v.start() == t.start && ntfsscan_getvoldata(v).clus == uint32_t(t.clus) &&
          ntfsscan_getvoldata(v).recsize == uint32_t(t.recsize))
        row = &v;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, kGroupMain);
    // Opened as the scan window opens a row: the volume's parameters from the candidate and
    // the fragment holding its record 0.
    initparams p;
    ntfs_devscan_newvolume(d.dev.get(), m, false, row->index, false, p);
    EXPECT_EQ(p.volstart, t.start);
    EXPECT_EQ(p.clustersize, uint32_t(t.clus));
    EXPECT_EQ(p.mftrecsize, uint32_t(t.recsize));
    EXPECT_EQ(p.indxrecsize, uint32_t(t.indxsize));
    if (t.name == "ntfs-tree") continue;  // its records 0 to 15 are gone
    EXPECT_EQ(p.mftsource, kMftSourceMft);
    if (t.name != "reformatted") {
      EXPECT_EQ(p.mftcluster, t.mftclus);
    }
    std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(d.dev.get(), p, 0);
    EXPECT_TRUE(vol) << "opens with the MFT the scan found";
  }
  // Every row comes from the calculation (its start index) and is confirmed by records.
  for (const foundvolume& v : l.entries) {
    EXPECT_GT(ntfsscan_getvoldata(v).startindex, 0);
    EXPECT_GT(v.checkcount(), 2);
  }
}

// The section text of a state as the module writes it.
std::string sectiontext(ntfs_scan_info& s) {
  logwriter_memory w;
  EXPECT_TRUE(store_ntfs_scaninfo(s, w));
  return w.text;
}

// The "[ntfsscan3.1]" section of a whole log, up to the next section.
std::string ntfssection(const std::string& log) {
  const size_t a = log.find("[ntfsscan3.1]");
  if (a == std::string::npos) return "";
  const size_t b = log.find("\nscan_vorg=1.0\nscan_modltrack", a + 1);
  return log.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(NtfsScanLog, TheSearchStateReadsBackAsItWasWritten) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kNtfsMask, true));
  ASSERT_TRUE(d.runtocompletion());
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  for (const uint8_t compat : {0, 1, 2}) {
    SCOPED_TRACE(int(compat));
    devscan_logcompat = compat;
    devscan_logcompat2 = compat == 2;
    const std::string first = sectiontext(*m->info);
    ASSERT_NE(first.find("MFT_0_i="), std::string::npos) << "record lists with the details";
    TTextFileEx reader;
    reader.loadinitEx(false, -1, first.data(), first.size(), 16384, '[', 0);
    std::vector<char> line(16385, 0);
    std::unique_ptr<ntfs_scan_info> back;
    ASSERT_TRUE(_load_ntfs_scaninfo(reader, line.data(), d.dev.get(), true, nullptr, nullptr,
                                    d.ctx(), back));
    reader.loaddone();
    EXPECT_FALSE(back->otherdevice);
    EXPECT_EQ(back->mftruns.count(), m->info->mftruns.count());
    EXPECT_EQ(back->indxrecs.size(), m->info->indxrecs.size());
    EXPECT_EQ(sectiontext(*back), first);
  }
  devscan_logcompat = 0;
  devscan_logcompat2 = 0;
}

TEST(NtfsScanLog, AWholeScanLogKeepsTheNtfsResults) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kNtfsMask, false));
  ASSERT_TRUE(d.runtocompletion());
  auto save = [&](devscan_info* ctx) {
    char path[] = "/tmp/vorn-ntfslog-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(devscan_store(ctx, false, fd));
    close(fd);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::remove(path);
    return text;
  };
  // Each lost volume's row opened as the scan window opens it: the driver's parameters.
  auto opened = [&](const truthline& t, initparams& p) {
    tntfsscan_module* m = ntfsof(d);
    for (const foundvolume& v : m->vols.entries)
      if (v.start() == t.start && ntfsscan_getvoldata(v).clus == uint32_t(t.clus) &&
          ntfsscan_getvoldata(v).recsize == uint32_t(t.recsize)) {
        ntfs_devscan_newvolume(d.dev.get(), m, false, v.index, false, p);
        return true;
      }
    return false;
  };
  std::vector<initparams> scanned(truth.size());
  for (size_t i = 0; i < truth.size(); i++) ASSERT_TRUE(opened(truth[i], scanned[i]));
  const std::string log = save(d.ctx());
  ASSERT_FALSE(ntfssection(log).empty());
  devscan_loadreport report;
  ASSERT_TRUE(devscan_loadtext(d.dev.get(), log.data(), log.size(), report));
  d.runner.ctx = d.ctx();  // the load made a new context
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  m->update_volumes_sync(true, nullptr);
  // The scan window hands the loaded log to the modules: their calculation from the loaded
  // starts runs on the scan thread.
  d.ctx()->modcmd = kWinCmdLogLoaded;
  ASSERT_TRUE(d.runtocompletion());
  EXPECT_EQ(d.ctx()->modcmd.load(), 0u);
  for (size_t i = 0; i < truth.size(); i++) {
    const truthline& t = truth[i];
    SCOPED_TRACE(t.name);
    // The loaded row opens with the size, MFT and mirror the scanned one had.
    initparams p;
    ASSERT_TRUE(opened(t, p));
    EXPECT_EQ(p.volstart, scanned[i].volstart);
    EXPECT_EQ(p.volsize, scanned[i].volsize);
    EXPECT_EQ(p.totalsectors, scanned[i].totalsectors);
    EXPECT_EQ(p.mftsource, scanned[i].mftsource);
    EXPECT_EQ(p.mftcluster, scanned[i].mftcluster);
    EXPECT_EQ(p.mirrcluster, scanned[i].mirrcluster);
  }
  EXPECT_EQ(ntfssection(save(d.ctx())), ntfssection(log));
}

// The scan module of a device as the application's scan services give it to the volume layer,
// installed for the life of the object.
class scanservices : public volscan {
 public:
  scanservices() : before(volscan_install(this)) {}
  ~scanservices() override { volscan_install(before); }
  volscan* before;
  bool hasscancontext(device* dev) override { return dev && dev->devscan; }
  tdevscan_module* dev_getscanmodule(device* dev, int32_t kind) override {
    return dev && dev->devscan ? devscan_getmodule(dev->devscan.get(), kind) : nullptr;
  }
};

// The MFT records of the reformatted volume that the quick format left as they were in the
// filled volume: the MFT numbers whose record bytes are equal in both.
std::set<uint32_t> keptrecords(const std::string& lost, const truthline& t,
                               const std::string& filled) {
  std::set<uint32_t> kept;
  std::ifstream a(lost, std::ios::binary), b(filled, std::ios::binary);
  const int64_t mft = t.mftclus * t.clus;
  std::vector<char> x(size_t(t.recsize)), y(size_t(t.recsize));
  for (uint32_t n = 0; n < 100000; n++) {
    a.seekg(t.start + mft + int64_t(n) * t.recsize);
    b.seekg(mft + int64_t(n) * t.recsize);
    if (!a.read(x.data(), std::streamsize(x.size())) || !b.read(y.data(), std::streamsize(y.size())))
      break;
    if (x == y && std::memcmp(x.data(), "FILE", 4) == 0) kept.insert(n);
  }
  return kept;
}

// The files of tsk_recover -a whose MFT record is one of `records` (fls gives the numbers).
std::set<std::string> filesofrecords(const std::string& image, const std::set<uint32_t>& records) {
  std::set<std::string> out;
  for (const std::string& l : test::lines(test::capture("fls -r -p -u -F " + test::quote(image)))) {
    // "r/r 64-128-2:\tdir/name"
    const size_t sp = l.find(' '), tab = l.find('\t');
    if (sp == std::string::npos || tab == std::string::npos) continue;
    const uint32_t n = uint32_t(std::strtoul(l.c_str() + sp + 1, nullptr, 10));
    if (records.count(n)) out.insert(l.substr(tab + 1));
  }
  return out;
}

// Every volume the scan finds, opened as the application opens a found row and rebuilt by the
// default reconstruction with the scan's fragments, recovers each file tsk_recover -a takes from
// the volume's intact image, with the same bytes; the quick-reformatted volume each file whose MFT
// record the format left. (The default choice also takes fragments the calculation put in no
// group, so records of other volumes come back beside them as found files.)
TEST(NtfsDeviceScanRecovery, EveryFoundVolumeRecoversWhatTskRecoverTakesFromTheIntactOne) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  if (!test::havetool("tsk_recover") || !test::havetool("fls")) GTEST_SKIP() << "no tsk_recover";
  const std::string dir = img.substr(0, img.rfind("/lost/"));
  ntfsmodule reg;
  scanservices services;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kNtfsMask, true));
  ASSERT_TRUE(d.runtocompletion());
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  const std::map<std::string, std::string> sources = {{"ntfs-512", "ntfs-512.img"},
                                                      {"ntfs-4k", "ntfs-4k.img"},
                                                      {"ntfs-64k", "ntfs-64k.img"},
                                                      {"ntfs-tree", "ntfs-tree.img"},
                                                      {"reformatted", "ntfs-tree.img"}};
  for (const truthline& t : truth) {
    SCOPED_TRACE(t.name);
    const foundvolume* row = nullptr;
    for (const foundvolume& v : m->vols.entries)
      if (v.start() == t.start && ntfsscan_getvoldata(v).clus == uint32_t(t.clus) &&
          ntfsscan_getvoldata(v).recsize == uint32_t(t.recsize))
        row = &v;
    ASSERT_NE(row, nullptr);
    // Opened as the scan window opens a row, then rebuilt from the scan's fragments.
    initparams p;
    ntfs_devscan_newvolume(d.dev.get(), m, false, row->index, false, p);
    std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(d.dev.get(), p, 0);
    ASSERT_TRUE(vol);
    drvdata dd;
    auto man = std::make_unique<tntpnlvolumemanager>(std::move(vol), &dd);
    man->InsRoots(false);
    man->setloadingenabled(false);
    man->ClearDirsTree(false, false);
    // The reconstruction request answered as the application does without asking: the default
    // reconstruction with the found fragments.
    ASSERT_TRUE(ntfs_maketree_request(nullptr, man->mktree, true));
    EXPECT_EQ(man->activefrags, &m->info->mftruns) << "the scan's fragments";
    ASSERT_TRUE(man->OnProcessingTree(true));
    EXPECT_TRUE(_ntfs_maketree_scan(man->mktree, mktree_host{}, 0));
    man->OnProcessingTree(false);
    _ntfs_maketree_finish(man->mktree);
    hostile::tempfolder ours(::testing::TempDir()), theirs(::testing::TempDir());
    ASSERT_FALSE(ours.path.empty() || theirs.path.empty());
    const hostile::outcome o =
        hostile::recover(d.dev.get(), *man, kRmNormal | kRmFound, ours.path, hostile::budget{});
    EXPECT_TRUE(o.ran && o.completed && !o.aborted);
    const std::string source = dir + "/" + sources.at(t.name);
    int status = 0;
    test::capture("tsk_recover -a " + test::quote(source) + " " + theirs.path + " 2>&1", &status);
    ASSERT_EQ(status, 0);
    const auto got = test::files(ours.path + "/"), want = test::files(theirs.path + "/");
    ASSERT_FALSE(want.empty());
    std::set<std::string> wanted;
    if (t.name == "reformatted")
      wanted = filesofrecords(source, keptrecords(img, t, source));
    else
      for (const auto& [path, sum] : want) wanted.insert(path);
    EXPECT_FALSE(wanted.empty());
    int compared = 0;
    for (const std::string& path : wanted) {
      const auto w = want.find(path);
      if (w == want.end()) continue;  // a directory or a file tsk_recover does not write
      const auto g = got.find(path);
      if (g == got.end()) {
        ADD_FAILURE() << "not recovered: " << path;
        continue;
      }
      EXPECT_TRUE(g->second == w->second) << "bytes differ: " << path;
      compared++;
    }
    EXPECT_GT(compared, 0);
    man.reset();
    _clear_drive_object(dd);
  }
}

// testdisk's deeper search (run as an oracle) lists no volume of the lost-volume disk that the
// scan does not list as a row at the same start.
TEST(NtfsDeviceScanOracle, TestdiskFindsNoVolumeTheScanMisses) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostdisk(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  const test::TestdiskFinds td = test::testdisk(img);
  if (!td.ran) GTEST_SKIP() << "testdisk is not installed";
  ASSERT_FALSE(td.deeper.empty());
  ntfsmodule reg;
  test::scandriver d;
  d.dev = test::openimagefile(img);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kNtfsMask, false));
  ASSERT_TRUE(d.runtocompletion());
  tntfsscan_module* m = ntfsof(d);
  ASSERT_NE(m, nullptr);
  std::set<int64_t> rows;
  for (const foundvolume& v : m->vols.entries) rows.insert(v.start());
  for (int64_t sector : td.deeper) EXPECT_TRUE(rows.count(sector * 512)) << "testdisk finds " << sector;
}

INSTANTIATE_TEST_SUITE_P(Order, NtfsDeviceScan, ::testing::Values(true, false),
                         [](const auto& i) { return i.param ? "Linear" : "Jumping"; });

}  // namespace
}  // namespace vorn
