// A device scan with the default modules over a disk whose partition table and the sectors
// before the first volume were zeroed (NTFS, FAT32 and ext4 intact behind it): every volume is a
// main result of its module at its start, no row of the module in main results starts elsewhere
// inside the volume, and no row claims more than the device holds. The same over a five-volume
// disk whose MBR and EBRs were zeroed (NTFS, FAT32, ext4, FAT16, exFAT): no row ranks above a
// true volume's row unless it is another true volume, and no listed row recovers a file with
// bytes other than those written; with its FAT32 formatted again, the FAT32 row spans what the
// new boot sector says and its rebuild recovers the old files. And a one-group ext4 alone behind
// a zeroed MBR, whose single superblock is every copy it has, is a main result at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../scan/scandriver.h"
#include "../support/fsdrivers.h"
#include "../support/hostilentfs.h"
#include "../support/treefiles.h"
#include "../support/testcmd.h"
#include "lostdisk_support.h"
#include "fat/exfatscan_module.h"
#include "fat/fatparams.h"
#include "fat/fatscan_module.h"
#include "ntfs/ntfsopen.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "ntfssearch/ntfsscan_services.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_start.h"
#include "unixfs/extfsscan.h"

namespace vorn {

// The window's ranking of two rows of one block (scan/devscan_sort.h, whose sort-column names
// clash with the recovery's).
int devscan_vol_compare(const foundvolume& a, const foundvolume& b, const devscan_info* ctx);

namespace {

// The modules of the file systems on the disk, registered for the life of the object.
struct lostmodules {
  lostmodules() {
    ntfsscan_registermodule();
    ntfsscan_services_install(true);
    fatscan_registermodule();
    exfatscan_registermodule();
    extfsscan_register();
  }
  ~lostmodules() {
    extfsscan_unregister();
    ntfsscan_services_install(false);
    for (int32_t k : {kScanModuleNtfs, kScanModuleFat, kScanModuleExfat})
      devscan_registermodule(k, nullptr, nullptr);
  }
};

// The disk (built once per build folder) scanned to its end with the modules the defaults choose.
class LostVolumesScan : public ::testing::Test {
 protected:
  struct lostvol {
    int32_t kind;
    int64_t start, size;
    int32_t files = 0;  // files written into it (listed in lostdisk-files.tsv)
  };
  void SetUp() override {
    std::string log;
    bool missing = false;
    out = test::lostdisk(log, missing);
    if (missing) GTEST_SKIP() << log;
    ASSERT_FALSE(out.empty()) << log;
    {
      std::ifstream in(out + "/" + disk + ".tsv");
      for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        lostvol v;
        if (f >> v.kind >> v.start >> v.size) vols.push_back(v);
        f >> v.files;
        if (f) vols.back().files = v.files;
      }
    }
    ASSERT_EQ(vols.size(), volcount);
    d.dev = test::openimagefile(out + "/" + disk + ".img");
    ASSERT_TRUE(d.dev);
    mask = devscan_defscanmodules(d.dev.get(), widegaps, -1, -1);
    ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, mask, true));
    ASSERT_TRUE(d.runtocompletion());
  }
  void TearDown() override { d.stop(); }
  // The module's main results (up to group `last`: every listed row) in the order the window
  // ranks them within a group.
  std::vector<foundvolume> mainresults(int32_t kind, int32_t last = kGroupMain) {
    std::vector<foundvolume> rows;
    tdevscan_module* m = devscan_getmodule(d.ctx(), kind);
    if (!m) return rows;
    m->update_volumes_sync(true, nullptr);
    for (int32_t g = kGroupMain; g <= last; g++)
      for (const foundvolume& r : m->vols.entries)
        if (r.state == g) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [&](const foundvolume& a, const foundvolume& b) {
      return a.state != b.state ? a.state < b.state : devscan_vol_compare(a, b, d.ctx()) < 0;
    });
    return rows;
  }

  std::string disk = "lostdisk";  // the image and its volume list in the fixture's folder
  size_t volcount = 3;
  std::string out;
  std::vector<lostvol> vols;
  lostmodules reg;
  test::scandriver d;
  bool widegaps = true;
  uint32_t mask = 0;
};

TEST_F(LostVolumesScan, EveryVolumeIsAMainResultAtItsStart) {
  const int64_t devbytes = int64_t(d.dev->geometry.lbasize) * 512;
  // The defaults look for every file system.
  for (const lostvol& v : vols) EXPECT_TRUE(mask & (1u << v.kind)) << v.kind;
  EXPECT_TRUE(mask & (1u << kScanModuleExfat));
  EXPECT_FALSE(widegaps);
  for (const lostvol& v : vols) {
    SCOPED_TRACE(v.kind);
    tdevscan_module* m = devscan_getmodule(d.ctx(), v.kind);
    ASSERT_NE(m, nullptr);
    m->update_volumes_sync(true, nullptr);
    bool found = false;
    for (const foundvolume& r : m->vols.entries) {
      EXPECT_LE(r.minsize(), devbytes) << "row " << r.index;
      if (r.state != 0) continue;
      if (r.start() == v.start) found = true;
      EXPECT_FALSE(r.start() > v.start && r.start() < v.start + v.size)
          << "row " << r.index << " at " << r.start() << " inside the volume";
    }
    EXPECT_TRUE(found) << "no main result at " << v.start;
  }
}

// The NTFS row of the same disk opened as the scan window opens it spans the volume its boot
// sector describes (the scan's own size is an estimate from the clusters it saw in use): its last
// cluster reads without a past-the-end error, and a recovery of its files reports no bad file and
// writes the bytes tsk_recover takes from the volume.
TEST_F(LostVolumesScan, FoundNtfsVolumeReadsToItsEnd) {
  int64_t start = -1, size = 0;
  for (const lostvol& v : vols)
    if (v.kind == kScanModuleNtfs) start = v.start, size = v.size;
  ASSERT_GT(start, 0);
  int status = 0;
  tdevscan_module* m = devscan_getmodule(d.ctx(), kScanModuleNtfs);
  ASSERT_NE(m, nullptr);
  m->update_volumes_sync(true, nullptr);
  const foundvolume* row = nullptr;
  for (const foundvolume& r : m->vols.entries)
    if (r.state == 0 && r.start() == start) row = &r;
  ASSERT_NE(row, nullptr);
  EXPECT_LT(row->minsize(), size) << "the scan's estimate no longer falls short of the volume";
  initparams p;
  ntfs_devscan_newvolume(d.dev.get(), m, false, row->index, false, p);
  EXPECT_EQ(p.volstart, start);
  EXPECT_GE(int64_t(p.totalsectors) * p.sectorsize, size);
  EXPECT_LE(p.volstart + int64_t(p.totalsectors) * p.sectorsize,
            int64_t(d.dev->geometry.lbasize) * 512);
  std::unique_ptr<tntfs_volume> vol = tntfs_volume::Open(d.dev.get(), p, 0);
  ASSERT_TRUE(vol);
  {
    // The last whole cluster: the volume's last sector holds the backup boot sector.
    const int64_t last = (size / 512 - 1) / (p.clustersize / 512) - 1;
    std::vector<uint8_t> buf(p.clustersize);
    devio_request req;
    req.buffer = buf.data();
    req.count = uint32_t(buf.size());
    EXPECT_EQ(getput_clusters(vol->cio, 0, req, last), kLeOk) << "cluster " << last;
  }
  hostile::tempfolder ours(::testing::TempDir());
  ASSERT_FALSE(ours.path.empty());
  const hostile::outcome o = hostile::recoverntfs(d.dev.get(), std::move(vol), false, ours.path,
                                                  hostile::budget{}, kRmNormal);
  EXPECT_TRUE(o.ran && o.completed && !o.aborted);
  EXPECT_EQ(o.counters.badrecovered, 0);
  EXPECT_EQ(o.counters.badoutputs, 0);
  EXPECT_EQ(o.counters.openfailed, 0);
  EXPECT_GE(o.outputs, 60);
  if (test::havetool("tsk_recover")) {
    hostile::tempfolder theirs(::testing::TempDir());
    test::capture("tsk_recover -a -o " + std::to_string(start / 512) + " " +
                      test::quote(out + "/lostdisk.img") + " " + theirs.path + " 2>&1",
                  &status);
    ASSERT_EQ(status, 0);
    const auto got = test::files(ours.path + "/"), want = test::files(theirs.path + "/");
    ASSERT_GE(want.size(), 60u);
    for (const auto& [path, sum] : want) {
      const auto g = got.find(path);
      if (g == got.end()) {
        ADD_FAILURE() << "not recovered: " << path;
        continue;
      }
      EXPECT_TRUE(g->second == sum) << "bytes differ: " << path;
    }
  }
}

// The five-volume disk with its MBR and EBRs zeroed, scanned the same way.
class LostFiveVolumesScan : public LostVolumesScan {
 protected:
  LostFiveVolumesScan() {
    disk = "lostdisk5";
    volcount = 5;
  }
  struct recovered {
    bool opened = false, rebuilt = false;
    int32_t right = 0;  // files recovered with the bytes written (a wrong one is a failure)
  };
  // Opens the module's row as the scan window opens it (and rebuilds it from the scan's folders
  // when asked), recovers every file it shows and compares them with those written.
  recovered recoverrow(int32_t kind, const foundvolume& r, bool rebuild) {
    recovered got;
    tdevscan_module* m = devscan_getmodule(d.ctx(), kind);
    tfsdrv* drv = m ? fsdriver(m->fsystem) : nullptr;
    if (!drv) {
      ADD_FAILURE() << "no driver for module " << kind;
      return got;
    }
    std::unique_ptr<tvolume> vol;
    if (drv->devscan_volume_paramsex(nullptr, d.dev.get(), m, false, r.index, false))
      vol = drv->open_volume(d.dev.get(), drv->params);
    if (!vol) return got;
    got.opened = true;
    drvdata dd;
    std::unique_ptr<TVolServManager> man = newfsmanager(m->fsystem, vol, &dd);
    auto* dr = dynamic_cast<TVolDRManager*>(man.get());
    if (!dr) {
      ADD_FAILURE() << "no recovery manager";
      return got;
    }
    man->InsRoots(false);
    got.rebuilt = rebuild && man->ReconstructFS(true);
    hostile::tempfolder ours(::testing::TempDir());
    if (ours.path.empty()) {
      ADD_FAILURE() << "no temporary folder";
      return got;
    }
    // A rebuilt tree holds the files of found folders: every class is recovered from its root.
    const hostile::outcome o = hostile::recover(
        d.dev.get(), *dr, got.rebuilt ? kRmClasses : kRmNormal, ours.path,
        hostile::budget{.perfile = 1 << 24, .total = 1 << 28, .millis = 120000},
        got.rebuilt ? kDirRoot : kDirFsRoot);
    man.reset();
    _clear_drive_object(dd);
    EXPECT_TRUE(o.withinbudget());
    const std::map<std::string, test::filesum> want = written();
    for (const auto& [path, sum] : test::files(ours.path + "/")) {
      const auto w = want.find(path.substr(path.rfind('/') + 1));
      if (w == want.end()) continue;
      if (w->second == sum) {
        got.right++;
      } else {
        ADD_FAILURE() << "wrong bytes: " << path << " (" << sum.size << " bytes)";
      }
    }
    return got;
  }
  // The files written into every volume by name: size and SHA-256.
  std::map<std::string, test::filesum> written() const {
    std::map<std::string, test::filesum> w;
    std::ifstream in(out + "/lostdisk-files.tsv");
    for (std::string line; std::getline(in, line);) {
      const size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      test::filesum& f = w[line.substr(0, a)];
      f.size = std::stoull(line.substr(a + 1, b - a - 1));
      f.sha256 = line.substr(b + 1);
    }
    return w;
  }
};

// A disk holding only a one-group ext4 behind a zeroed MBR: its single superblock is every copy
// the volume has.
class LostOneGroupExtScan : public LostVolumesScan {
 protected:
  LostOneGroupExtScan() {
    disk = "lostdisk1";
    volcount = 1;
  }
};

TEST_F(LostOneGroupExtScan, SingleSuperblockVolumeIsAMainResultAtItsStart) {
  ASSERT_EQ(vols[0].kind, kScanModuleExt);
  EXPECT_TRUE(mask & (1u << kScanModuleExt));
  const std::vector<foundvolume> rows = mainresults(kScanModuleExt);
  ASSERT_FALSE(rows.empty()) << "no main result";
  EXPECT_EQ(rows.front().start(), vols[0].start);
}

TEST_F(LostFiveVolumesScan, TrueVolumesRankFirstInTheirGroups) {
  for (const lostvol& v : vols) EXPECT_TRUE(mask & (1u << v.kind)) << v.kind;
  for (const lostvol& v : vols) {
    SCOPED_TRACE(::testing::Message() << "module " << v.kind << " volume at " << v.start);
    const std::vector<foundvolume> rows = mainresults(v.kind);
    auto at = std::find_if(rows.begin(), rows.end(),
                           [&](const foundvolume& r) { return r.start() == v.start; });
    ASSERT_NE(at, rows.end()) << "no main result at its start";
    // Above it only the true volumes of the same module, each once.
    std::vector<int64_t> above;
    for (auto r = rows.begin(); r != at; ++r) {
      const bool istrue = std::any_of(vols.begin(), vols.end(), [&](const lostvol& t) {
        return t.kind == v.kind && t.start == r->start() && t.start != v.start;
      });
      const bool again = std::find(above.begin(), above.end(), r->start()) != above.end();
      above.push_back(r->start());
      EXPECT_TRUE(istrue && !again)
          << "row " << r->index << " at " << r->start() << " ranks above it";
    }
  }
}

// Every listed row (main, additional and rest results) that opens as the scan window opens it
// recovers no file with other bytes than those written; the true volumes' rows recover every
// file.
TEST_F(LostFiveVolumesScan, ListedRowsRecoverTheBytesWritten) {
  test::installfsdrivers();
  ASSERT_EQ(written().size(), 60u);
  for (int32_t kind : {kScanModuleNtfs, kScanModuleFat, kScanModuleExfat, kScanModuleExt}) {
    for (const foundvolume& r : mainresults(kind, kGroupRest)) {
      SCOPED_TRACE(::testing::Message() << "module " << kind << " row " << r.index << " group "
                                        << r.state << " at " << r.start());
      const auto truevol = std::find_if(vols.begin(), vols.end(), [&](const lostvol& v) {
        return v.kind == kind && v.start == r.start();
      });
      const recovered got = recoverrow(kind, r, false);
      if (!got.opened) {
        EXPECT_TRUE(truevol == vols.end()) << "the true volume does not open";
        continue;
      }
      if (truevol != vols.end()) {
        EXPECT_EQ(got.right, truevol->files);
      }
    }
  }
}

// The five-volume disk whose FAT32 was formatted again by mkfs.fat with its defaults: the FATs
// and the root are empty, the old folders and files are still in the data area.
class LostReformattedFatScan : public LostFiveVolumesScan {
 protected:
  LostReformattedFatScan() { disk = "lostdisk5f"; }
  void SetUp() override {
    // The window's services: the rebuild takes the device scan's folders through them.
    scanservices_install(true);
    LostFiveVolumesScan::SetUp();
  }
  void TearDown() override {
    LostFiveVolumesScan::TearDown();
    scanservices_install(false);
  }
};

// The new boot sector is the row's: its minimum size is what the boot sector's FAT covers, the
// volume opened from it has the boot sector's layout and spans what it says (not up to the device's end, over the volumes behind it), and its rebuild
// from the scan's folders recovers every old file byte-exact.
TEST_F(LostReformattedFatScan, RebuiltRowRecoversTheOldFiles) {
  test::installfsdrivers();
  const lostvol& v = vols[1];
  ASSERT_EQ(v.kind, kScanModuleFat);
  const std::vector<foundvolume> rows = mainresults(kScanModuleFat);
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const foundvolume& r) { return r.start() == v.start; });
  ASSERT_NE(row, rows.end()) << "no main result at its start";
  // The Min. Size column: what the boot sector's FAT covers, not one cluster past the FATs.
  EXPECT_GT(row->minsize(), v.size * 9 / 10);
  EXPECT_LE(row->minsize(), v.size);
  tdevscan_module* m = devscan_getmodule(d.ctx(), kScanModuleFat);
  tfsdrv* drv = fsdriver(m->fsystem);
  ASSERT_TRUE(drv && drv->devscan_volume_paramsex(nullptr, d.dev.get(), m, false, row->index, false));
  const fat_initparams p = fat_initparams_fromblock(drv->params);
  EXPECT_EQ(p.volstart, v.start);
  EXPECT_EQ(p.totalsectors * p.bps, v.size) << "the volume's size is its boot sector's";
  // So are its reserved sectors and FATs, though a fresh format left no FAT sector to find.
  std::vector<uint8_t> bs(512);
  std::ifstream img(out + "/" + disk + ".img", std::ios::binary);
  img.seekg(v.start);
  ASSERT_TRUE(img.read(reinterpret_cast<char*>(bs.data()), 512));
  EXPECT_EQ(p.reserved, uint32_t(bs[0x0E] | bs[0x0F] << 8));
  EXPECT_EQ(p.nfats, bs[0x10]);
  EXPECT_EQ(p.spf, uint32_t(bs[0x24] | bs[0x25] << 8 | bs[0x26] << 16 | uint32_t(bs[0x27]) << 24));
  const recovered got = recoverrow(kScanModuleFat, *row, true);
  EXPECT_TRUE(got.opened && got.rebuilt);
  EXPECT_EQ(got.right, v.files);
}

}  // namespace
}  // namespace vorn
