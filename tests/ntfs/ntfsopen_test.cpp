// Opening NTFS volumes: the parameter checks with their messages (answered by a script in place
// of the dialogs), confirmation by $MFT or $MFTMirr on the fixture images, blocks from scan
// candidates (a fake NTFS search in place of the real one), and the driver's operations.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "ntfs/ntfsboot.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsopen.h"
#include "ntfsvol_support.h"
#include "devices/devtitle.h"
#include "partitions/parttest.h"

namespace vorn {
namespace {

// The user: the dialog changes the block as the script says; questions are answered in turn
// (-1 when no answer is left); every message is noted.
class scriptedui : public ntfs_openui {
 public:
  bool initparams_dlg(TUIObjectCtrl*, initparams& p, uint32_t) override {
    dialogs++;
    if (dialog) return dialog(p);
    return true;
  }
  int32_t request(TUIObjectCtrl*, uint16_t text, const FmtArgs*, bool, uint16_t options,
                  int32_t, bool) override {
    messages.push_back(text);
    if (!options) return -1;
    if (answers.empty()) return -1;
    const int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  std::function<bool(initparams&)> dialog;
  std::deque<int32_t> answers;
  std::vector<uint16_t> messages;
  int dialogs = 0;
};

// A search that found one candidate.
class onecandidate : public ntfs_searchservices {
 public:
  int32_t candidatecount(device*, tdevscan_module*) override { return 1; }
  bool candidate(device*, tdevscan_module*, int32_t index, ntfs_candidate& out) override {
    if (index != 0) return false;
    out = c;
    return true;
  }
  bool mftfragments(device*, tdevscan_module*, const ntfs_candidate&, int64_t& mftpos,
                    int64_t& mftend, int64_t& mirrpos) override {
    mftpos = mft;
    mftend = mft < 0 ? -1 : mft + 64 * 1024;
    mirrpos = mirr;
    return true;
  }
  ntfs_candidate c;
  int64_t mft = -1, mirr = -1;
};

class NtfsOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = ntfsopenui_install(&ui);
    std::string why;
    dir = test::ntfsimages(why);
  }
  void TearDown() override {
    ntfsopenui_install(previous);
    ntfssearch_install(nullptr);
  }
  // The block the boot sector of an image describes.
  initparams fromboot(device* dev) {
    initparams p;
    EXPECT_TRUE(ntfs_setinitparamsex(dev, kViewTypeNtfsBoot, 0, &p));
    return p;
  }
  bool check(device* dev, initparams& p, bool ask, uint8_t scanrange = 0) {
    int64_t from = 0, to = 0;
    return ntfs_open_volume_params(nullptr, drv, ask, dev, p, scanrange, from, to);
  }
  scriptedui ui;
  ntfs_openui* previous = nullptr;
  tntfsdrvex drv;
  std::string dir;
};

TEST(NtfsOpenDialog, StartOffsetShownInSectorsOrBytes) {
  struct {
    int64_t start;
    uint32_t sector;
    int64_t shown;
    bool bytes;
  } cases[] = {{4096, 512, 8, false}, {4100, 512, 4100, true}, {0, 4096, 0, false},
               {1 << 20, 4096, 256, false}, {512, 4096, 512, true}};
  for (auto c : cases) {
    bool bytes;
    EXPECT_EQ(ntfs_dlg_startvalue(c.start, c.sector, bytes), c.shown) << c.start;
    EXPECT_EQ(bytes, c.bytes) << c.start;
    EXPECT_EQ(ntfs_dlg_startbytes(c.shown, bytes, c.sector), c.start) << c.start;
  }
}

TEST_F(NtfsOpen, ConfirmedBlockIsAccepted) {
  if (dir.empty()) GTEST_SKIP() << "no NTFS images";
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  initparams p = fromboot(dev.get());
  const initparams before = p;
  EXPECT_TRUE(check(dev.get(), p, false));
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_EQ(ui.dialogs, 0) << "no dialog without asking";
  EXPECT_EQ(p.mftsource, kMftSourceMft);
  EXPECT_EQ(p.mftgrade, kTestGood);
  EXPECT_EQ(p.bootgrade, before.bootgrade) << "the same volume keeps its boot grades";
  // The driver opens it.
  std::vector<uint8_t> block(kNtfsInitParamsSize);
  initparams_store(p, block);
  std::unique_ptr<tvolume> vol = drv.open_volume(dev.get(), block.data());
  auto* nv = dynamic_cast<tntfs_volume*>(vol.get());
  ASSERT_TRUE(nv && nv->sys);
  EXPECT_EQ(drv.scan_module_id(), 1);
}

TEST_F(NtfsOpen, RecordSizeBelowTheDeviceSectorIsReplaced) {
  if (dir.empty()) GTEST_SKIP() << "no NTFS images";
  // The 4,096-byte-sector image on a device of 4,096-byte sectors, the block claiming 512-byte
  // records.
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4kn.img", 4096);
  initparams p = fromboot(dev.get());
  ASSERT_EQ(p.sectorsize, 4096u);
  p.mftrecsize = 512;
  EXPECT_TRUE(check(dev.get(), p, false));
  EXPECT_EQ(ui.messages, std::vector<uint16_t>{kStrInvalidMftRecord});
  EXPECT_EQ(p.mftrecsize, 4096u);
  EXPECT_EQ(p.mftgrade, kTestGood);
  EXPECT_EQ(p.bootgrade, kTestNone) << "a changed block loses its boot grades";
}

TEST_F(NtfsOpen, ZeroedMftRecordLeavesTheMirror) {
  if (dir.empty()) GTEST_SKIP() << "no NTFS images";
  std::vector<uint8_t> data = test::readfile(dir + "/ntfs-4k.img");
  initparams p;
  {
    test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
    p = fromboot(dev.get());
  }
  std::fill(data.begin() + p.mftcluster * 4096, data.begin() + p.mftcluster * 4096 + 1024, 0);
  test::NtfsDevice dev = test::memorydevice(data);
  EXPECT_TRUE(check(dev.get(), p, false));
  EXPECT_EQ(ui.messages, std::vector<uint16_t>{kStrMirrWillBeUsed});
  EXPECT_EQ(p.mftsource, kMftSourceMirr);
  EXPECT_EQ(p.mftgrade, kTestInvalid);
  EXPECT_EQ(p.mirrgrade, kTestValid);
}

TEST_F(NtfsOpen, NoMftClusterLeadsToNoMftSource) {
  if (dir.empty()) GTEST_SKIP() << "no NTFS images";
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  initparams p = fromboot(dev.get());
  p.mftcluster = p.mirrcluster = 0;
  initparams q = p;
  EXPECT_TRUE(check(dev.get(), p, false));
  EXPECT_TRUE(ui.messages.empty()) << "no question without a scan range";
  EXPECT_EQ(p.mftsource, kMftSourceNone);
  // With the scan-range flag the question comes first; "Continue with these parameters".
  ui.answers = {0};
  EXPECT_TRUE(check(dev.get(), q, false, 1));
  EXPECT_EQ(ui.messages, std::vector<uint16_t>{kStrNoMftCluster});
  EXPECT_EQ(q.mftsource, kMftSourceNone);
  // Cancelled without asking: not accepted.
  ui.messages.clear();
  q.mftcluster = q.mirrcluster = 0;
  EXPECT_FALSE(check(dev.get(), q, false, 1));
}

TEST_F(NtfsOpen, ChecksAndTheirMessages) {
  if (dir.empty()) GTEST_SKIP() << "no NTFS images";
  test::NtfsDevice dev = test::opendevice(dir + "/ntfs-4k.img");
  const initparams good = fromboot(dev.get());

  // A start past the device's end ends the check.
  initparams p = good;
  p.volstart = get_device_size(dev.get());
  EXPECT_FALSE(check(dev.get(), p, false));
  EXPECT_EQ(ui.messages, std::vector<uint16_t>{kStrStartRange});

  // An odd sector size is replaced; a bad cluster size is asked again in the dialog.
  ui.messages.clear();
  p = good;
  p.sectorsize = 1000;
  int round = 0;
  ui.dialog = [&](initparams& q) {
    if (round++ == 0) q.clustersize = 3000;  // the user's first try
    else q.clustersize = 4096;
    return true;
  };
  EXPECT_TRUE(check(dev.get(), p, true));
  EXPECT_EQ(ui.dialogs, 2);
  EXPECT_EQ(p.sectorsize, 512u);
  EXPECT_EQ(ui.messages, (std::vector<uint16_t>{kStrInvalidBps, kStrInvalidCluster}));
  EXPECT_EQ(p.mftgrade, kTestGood);

  // A volume larger than the device: "use decreased volume size".
  ui.messages.clear();
  ui.dialog = nullptr;
  p = good;
  p.totalsectors *= 2;
  ui.answers = {0};
  EXPECT_TRUE(check(dev.get(), p, false));
  EXPECT_EQ(ui.messages.front(), kStrNotFitting);
  EXPECT_EQ(p.totalsectors, get_device_size(dev.get()) / 512);

  // Cancelling the dialog leaves the block as it was.
  ui.messages.clear();
  p = good;
  ui.dialog = [](initparams& q) {
    q.clustersize = 512;
    return false;
  };
  uint8_t scanrange = 1;
  int64_t from, to;
  EXPECT_FALSE(ntfs_open_volume_params(nullptr, drv, true, dev.get(), p, scanrange, from, to));
  EXPECT_EQ(p, good);
  EXPECT_EQ(scanrange, 0);
}

TEST_F(NtfsOpen, BlocksFromScanCandidates) {
  test::NtfsDevice dev = test::memorydevice(std::vector<uint8_t>(1 << 20), 512);
  // No search ran: an empty candidate with an unknown start.
  initparams p;
  ntfs_devscan_newvolume(dev.get(), nullptr, false, 0, true, p);
  EXPECT_EQ(p.mftsource, kMftSourceNone);
  EXPECT_EQ(p.mftgrade, kTestInvalid);
  EXPECT_EQ(p.mirrgrade, kTestInvalid);
  EXPECT_EQ(p.mftrecsize, 1024u);
  EXPECT_EQ(p.clustersize, 4096u);
  EXPECT_EQ(p.scanorigin, 1);
  std::vector<uint8_t> block(kNtfsInitParamsSize);
  EXPECT_TRUE(drv.devscan_volume_params(dev.get(), nullptr, true, 0, false, block.data()));
  EXPECT_EQ(ntfs_initparams_grades(block).start, kTestNone);

  // A candidate whose $MFT fragment starts 1,024 bytes into a 4,096-byte cluster.
  onecandidate search;
  search.c = {1024, 4096, 4096, 8192, 1 << 19, 1 << 18};
  search.mft = 8192 + 5 * 4096 + 1024;
  search.mirr = 8192 + 100 * 4096;
  ntfssearch_install(&search);
  ntfs_devscan_newvolume(dev.get(), nullptr, false, 0, false, p);
  EXPECT_EQ(p.volstart, 8192);
  EXPECT_EQ(p.mftcluster, 5);
  EXPECT_EQ(p.mftsource, kMftSourceNone) << "not cluster-aligned";
  EXPECT_EQ(p.mirrcluster, 100);
  EXPECT_EQ(p.hidden, 1);
  EXPECT_EQ(p.volsize, (1 << 19) + 512);
  search.mft = 8192 + 5 * 4096;
  ntfs_devscan_newvolume(dev.get(), nullptr, false, 0, false, p);
  EXPECT_EQ(p.mftsource, kMftSourceMft);
  // The search command: without a search nothing runs.
  ntfssearch_install(nullptr);
  EXPECT_FALSE(_SearchNTFSVolumeDlg(nullptr, dev.get(), true, 0, 0, drv, p));
}

}  // namespace
}  // namespace vorn
