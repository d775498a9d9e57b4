// Preparing a scan: default modules on sparse images partitioned by sfdisk and sgdisk, range
// widening, autosave periods, block and buffer sizes, applying parameters (continue, restart,
// clear) and the preparation with a scripted scan-area dialog.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "../devices/devtest_support.h"
#include "../partitions/fakedrv.h"
#include "../support/testcmd.h"
#include "partitions/partreload.h"
#include "scandriver.h"

namespace vorn::test {
namespace {

constexpr int64_t kGB = 1000000000;

// A sparse image of the size, partitioned by a shell command ($IMG is the image), with an NTFS
// boot sector (as the stand-in driver reads it) at each byte offset of ntfs.
std::string makeimage(const ScratchDir& dir, int64_t size, const std::string& partition,
                      const std::vector<std::pair<int64_t, int64_t>>& ntfs = {}) {
  const std::string img = dir.file("disk.img");
  ::unlink(img.c_str());
  const std::string cmd = "IMG=" + img + "; truncate -s " + std::to_string(size) + " $IMG" +
                          (partition.empty() ? "" : "; " + partition) + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  for (const auto& [at, sectors] : ntfs) {
    std::vector<uint8_t> sector(512);
    ntfsboot(sector, 0, uint64_t(sectors - 1));
    const int fd = ::open(img.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, sector.data(), 512, at) != 512) return {};
    ::close(fd);
  }
  return img;
}

// The stand-in NTFS driver with the NTFS module's bit, as the real driver has.
struct ScanDrivers : FakeDrivers {
  struct Ntfs : FakeNtfs {
    int32_t scan_module_id() const override { return kScanModuleNtfs; }
  } scanntfs;
  ScanDrivers() { fsdrivers[2] = &scanntfs; }
};

// The partition list of the device with its volumes' boot sectors read.
void loadlist(device* dev) {
  PreparePartitionsInfo(dev, false);
  bool aborted = false;
  if (disk_info* list = dev_diskinfo(dev)) UpdatePartitionsFoundInfo(list, 1, false, aborted);
}

TEST(DevscanParams, DefaultModules) {
  if (!havetool("sfdisk") || !havetool("sgdisk")) GTEST_SKIP() << "sfdisk or sgdisk missing";
  ScanDrivers drivers;
  ScratchDir dir;
  const int64_t mib = 1048576;
  struct Case {
    const char* name;
    int64_t size;
    std::string partition;
    std::vector<std::pair<int64_t, int64_t>> ntfs;  // boot sector at, volume sectors
    bool physical, loadlist;
    uint32_t mask;
    bool widegaps;
  };
  const int64_t tb = 1000 * kGB;
  // Whatever the partitions and the size: raw and every file system (NTFS, FAT, exFAT, ext,
  // HFS+, ReFS); the partitions only decide the order.
  const uint32_t kAll = 0xBF;
  const Case cases[] = {
      {"16 GB USB disk without partitions", 16 * kGB, "", {}, true, true, kAll, false},
      {"500 GB with one NTFS partition",
       500 * kGB,
       "echo 'start=2048, type=7' | sfdisk -q $IMG",
       {{mib, (500 * kGB - mib) / 512}},
       true,
       true,
       kAll,
       false},
      {"500 GB whose only partition starts after 100 GB",
       500 * kGB,
       "echo 'start=" + std::to_string(100 * kGB / 512) + ", type=7' | sfdisk -q $IMG",
       {{100 * kGB, 400 * kGB / 512}},
       false,
       true,
       kAll,
       true},
      {"1 TB image without a partition list", tb, "", {}, false, false, kAll, true},
      {"1 TB physical disk without a partition list", tb, "", {}, true, false, kAll, true},
      {"200 GB image without a partition list", 200 * kGB, "", {}, false, false, kAll, false},
      {"200 GB physical disk without a partition list", 200 * kGB, "", {}, true, false, kAll, false},
      {"40 GB disk with a GPT partition but no file system",
       40 * kGB,
       "sgdisk -n 1:2048:0 -t 1:8300 $IMG",
       {},
       true,
       true,
       kAll,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = makeimage(dir, c.size, c.partition, c.ntfs);
    ASSERT_FALSE(img.empty());
    devptr dev = openimagefile(img);
    ASSERT_TRUE(dev);
    if (c.loadlist) loadlist(dev.get());
    dev->params.init.isphysical = c.physical;

    bool widegaps = !c.widegaps;
    EXPECT_EQ(devscan_defscanmodules(dev.get(), widegaps, -1, -1), c.mask);
    EXPECT_EQ(widegaps, c.widegaps);
    // The preparation takes the jumping order exactly for wide gaps.
    recordmodules rec(0xFF);
    devscan_prephooks& h = devscan_hooks();
    scanarea_data seen;
    h.areadlg = [&seen](TUIObjectCtrl*, devscan_info*, scanarea_data& d) {
      seen = d;
      return kAreaOk;
    };
    EXPECT_TRUE(devscan_prepare(nullptr, dev.get(), 0, -1, -1, 0));
    EXPECT_EQ(seen.mask, c.mask);
    EXPECT_EQ(seen.jumping, c.widegaps);
    EXPECT_EQ(dev->devscan->scanflags & kScanFlagLinear, c.widegaps ? 0u : 1u);
    EXPECT_EQ(dev->devscan->windowcmd, kWinCmdStart);
    h = devscan_prephooks{};
  }
}

TEST(DevscanParams, RangeWidening) {
  if (!havetool("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  ScanDrivers drivers;
  ScratchDir dir;
  struct Case {
    const char* name;
    bool withvolume;
    int64_t first, last, wantfirst, wantlast;
  };
  const Case cases[] = {
      // start 51,200, end 1,024,512, margin 486,656: first to 0, last to the sector before the
      // reliable partition at 1 MiB.
      {"beside a reliable partition", true, 100, 2000, 0, 2047},
      // Without a file system there the range ends where it did (end + margin is inside).
      {"beside a partition without a file system", false, 100, 2000, 0, 2000},
      // A range far from sector 0 keeps its start.
      {"far from the start", true, 40000, 41000, 40000, 41000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t size = 64 * 1048576;
    std::vector<std::pair<int64_t, int64_t>> boot;
    if (c.withvolume) boot.push_back({1048576, size / 512 - 2048});
    const std::string img =
        makeimage(dir, size, "echo 'start=2048, type=7' | sfdisk -q $IMG", boot);
    devptr dev = openimagefile(img);
    ASSERT_TRUE(dev);
    loadlist(dev.get());
    int64_t first = c.first, last = c.last;
    devscan_adjustrange(dev.get(), 3, first, last);
    EXPECT_EQ(first, c.wantfirst);
    EXPECT_EQ(last, c.wantlast);
  }
}

TEST(DevscanParams, AutosavePeriods) {
  // Sectors 0 to 3,999,999,999 of 512 bytes without a step: the default step of 2,000,000
  // sectors gives index 1, and index 1 gives (last - first) / 1,000.
  const int64_t length = 3999999999;
  EXPECT_EQ(devscan_defautosavestep(512), 2000000);
  EXPECT_EQ(devscan_steptoperiod(2000000, length), 1);
  EXPECT_EQ(devscan_periodtostep(1, length), 3999999);
  struct Case {
    int64_t step, length;
    int32_t index;
  };
  const Case cases[] = {{1, 10000, 0}, {1, 9999, 1}, {0, 0, 0}, {1000, 100, 3}, {5, 100, 3}};
  for (const Case& c : cases) EXPECT_EQ(devscan_steptoperiod(c.step, c.length), c.index);
  EXPECT_EQ(devscan_periodtostep(3, 100), 5);
  EXPECT_EQ(devscan_periodtostep(9, 100), 5);  // an index out of the table takes its end
  EXPECT_EQ(devscan_periodtostep(0, -5), 0);
}

TEST(DevscanParams, BufferSizes) {
  recordmodules rec(1);
  devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 1024), 512);
  uint32_t la = 0;
  // At most the block, at least 64 KiB, plus the look-ahead.
  EXPECT_EQ(devscan_bufblocksize(dev.get(), 8192, 4096, la), 2097152u + 4096);
  EXPECT_EQ(la, 8u);
  EXPECT_EQ(devscan_bufblocksize(dev.get(), 512, 4096, la), 262144u + 4096);
  EXPECT_EQ(devscan_bufblocksize(dev.get(), 8, 5000, la), 65536u + 5120);
  EXPECT_EQ(la, 10u);
  // A RAID-0 set under calculation: a whole row of 4 members of 2,048-sector stripes.
  raidparams& r = dev->params.raid;
  r.members.resize(4);
  r.raidtype = kRaidStripe;
  r.stripe = 2048;
  r.raidflags = kRaidAutoCalc;
  EXPECT_EQ(devscan_bufblocksize(dev.get(), 8192, 4096, la), 4u * 2048 * 512 + 4096);
  r.raidflags = 0;
  EXPECT_EQ(devscan_bufblocksize(dev.get(), 8192, 4096, la), 2097152u + 4096);
  r.members.clear();
}

// A window that records the contexts it was moved to.
struct fakewindow : devscan_window {
  std::vector<devscan_info*> attached;
  int updates = 0;
  void setdevscaninfo(devscan_info* ctx) override { attached.push_back(ctx); }
  void update_volumes() override { updates++; }
};

TEST(DevscanParams, ApplyingParameters) {
  recordmodules rec(0xFF);
  blockbytes bb(4096);
  scandriver d;
  d.dev = openmemorydevice(randombytes(512 * 400, 3), 512);
  ASSERT_TRUE(d.prepare(0, 399, 3, true));
  d.runsync(10);  // 80 sectors read
  devscan_info* ctx = d.ctx();
  ASSERT_EQ(ctx->sec, 80);
  ctx->ltrackpending = 0;
  auto apply = [&](int64_t first, int64_t last, uint32_t mask, bool linear, bool restart,
                   bool clear) {
    newscanparams p;
    p.first = first;
    p.last = last;
    p.mask = mask;
    p.linear = linear;
    p.restart = restart;
    p.clear = clear;
    devscan_info* c = d.ctx();
    devscan_setparams(c, p);
    d.runner.ctx = c;
    return c;
  };
  // The same range, mask and order: nothing but the mask.
  EXPECT_EQ(apply(0, 399, 3, true, false, false), ctx);
  EXPECT_EQ(ctx->sec, 80);
  EXPECT_EQ(ctx->readsectors, 80);
  EXPECT_FALSE(ctx->set);
  EXPECT_FALSE(ctx->scanbuf.empty());
  // A range inside the old one continues: position and buffers kept.
  ctx->module_states[kScanModuleRaw] |= kModStateDone;
  apply(40, 300, 3, true, false, false);
  EXPECT_EQ(ctx->sec, 80);
  EXPECT_EQ(ctx->rangestart, 40);
  EXPECT_EQ(ctx->rangeend, 301);
  EXPECT_EQ(ctx->readsectors, 40);
  EXPECT_TRUE(ctx->module_states[kScanModuleRaw] & kModStateDone);
  EXPECT_EQ(ctx->ltrackpending & kLogTrackRestart, 0u);
  EXPECT_FALSE(ctx->scanbuf.empty());
  // A wider range restarts: counter 0, position at the start, buffers freed, done bits gone.
  apply(0, 399, 3, true, false, false);
  EXPECT_EQ(ctx->sec, 0);
  EXPECT_EQ(ctx->readsectors, 0);
  EXPECT_TRUE(ctx->scanbuf.empty());
  EXPECT_FALSE(ctx->module_states[kScanModuleRaw] & kModStateDone);
  EXPECT_TRUE(ctx->ltrackpending & kLogTrackRestart);
  // A new module kind restarts too, and creates the module.
  d.runsync(3);
  ASSERT_GT(ctx->sec, 0);
  apply(0, 399, 7, true, false, false);
  EXPECT_EQ(ctx->sec, 0);
  EXPECT_TRUE(devscan_getmodule(ctx, kScanModuleFat));
  // Restart chosen over the same range.
  d.runsync(3);
  apply(0, 399, 7, true, true, false);
  EXPECT_EQ(ctx->sec, 0);
  EXPECT_EQ(ctx->readsectors, 0);
  // A jumping order: the first increment covers the range twice over (block 8 > start 0).
  apply(0, 399, 7, false, true, false);
  EXPECT_EQ(ctx->inc, 1024);
  EXPECT_EQ(ctx->shift, 0);
  // Clear: a new, empty context with the window moved to it.
  fakewindow window;
  ctx->window = &window;
  static_cast<recordmodule*>(devscan_getmodule(ctx, kScanModuleNtfs))->calls.push_back({});
  devscan_info* fresh = apply(0, 399, 3, true, false, true);
  EXPECT_NE(fresh, ctx);
  EXPECT_EQ(d.dev->devscan.get(), fresh);
  ASSERT_EQ(window.attached.size(), 1u);
  EXPECT_EQ(window.attached[0], fresh);
  EXPECT_EQ(fresh->window, &window);
  EXPECT_TRUE(static_cast<recordmodule*>(devscan_getmodule(fresh, kScanModuleNtfs))->calls.empty());
  EXPECT_FALSE(devscan_getmodule(fresh, kScanModuleFat));
  fresh->window = nullptr;
  // Positions beyond the device are clipped.
  apply(500, 300, 3, true, true, false);
  EXPECT_EQ(d.ctx()->rangestart, 399);
  EXPECT_EQ(d.ctx()->rangeend, 400);
}

TEST(DevscanParams, RaidCalculationNeverSharesAContext) {
  recordmodules rec(0xFF);
  devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 64), 512);
  ASSERT_TRUE(devscan_prepare_device(dev.get(), 3));
  devscan_info* ordinary = dev->devscan.get();
  EXPECT_TRUE(devscan_getmodule(ordinary, kScanModuleRaw));
  ASSERT_TRUE(devscan_prepare_device(dev.get(), 7));
  EXPECT_EQ(dev->devscan.get(), ordinary);  // another ordinary mask keeps it
  ASSERT_TRUE(devscan_prepare_device(dev.get(), kScanMaskRaid));
  devscan_info* raid = dev->devscan.get();
  EXPECT_NE(raid, ordinary);
  EXPECT_FALSE(devscan_getmodule(raid, kScanModuleRaw));  // no raw module in a calculation
  // Its parameters applied over the range and mask it was made with create its module (it is
  // not "unchanged": nothing would scan).
  EXPECT_EQ(raid->scan_modules, kScanMaskRaid);
  newscanparams p;
  p.first = raid->rangestart;
  p.last = raid->rangeend - 1;
  p.mask = kScanMaskRaid;
  p.linear = (raid->scanflags & kScanFlagLinear) ? 1 : 0;
  devscan_info* c = raid;
  devscan_setparams(c, p);
  EXPECT_EQ(c, raid);
  EXPECT_TRUE(devscan_getmodule(raid, kScanModuleRaid));
  EXPECT_EQ(raid->scan_modules, kScanMaskRaid);
  ASSERT_TRUE(devscan_prepare_device(dev.get(), 3));
  EXPECT_NE(dev->devscan.get(), raid);
}

// The preparation with a scripted scan-area dialog.
struct scripted {
  std::deque<int32_t> answers;
  std::vector<scanarea_data> shown;
  bool loadlog = false;
  scripted() {
    devscan_prephooks& h = devscan_hooks();
    h.areadlg = [this](TUIObjectCtrl*, devscan_info*, scanarea_data& d) {
      shown.push_back(d);
      const int32_t a = answers.empty() ? 2 : answers.front();
      if (!answers.empty()) answers.pop_front();
      return a;
    };
    h.loaddlg = [this](TUIObjectCtrl*, device*) { return loadlog; };
  }
  ~scripted() { devscan_hooks() = devscan_prephooks{}; }
};

TEST(DevscanParams, Preparation) {
  recordmodules rec(0xFF);
  blockbytes bb(4096);
  {
    SCOPED_TRACE("confirmed: applied, the window starts the scan");
    scripted s;
    s.answers = {kAreaOk};
    devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 256), 512);
    ASSERT_TRUE(devscan_prepare(nullptr, dev.get(), 0, -1, -1, 0));
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].first, 0);
    EXPECT_EQ(s.shown[0].last, 255);
    EXPECT_EQ(s.shown[0].mask, 0xBFu);  // raw and every file system
    EXPECT_TRUE(s.shown[0].allowload);
    devscan_info* ctx = dev->devscan.get();
    EXPECT_EQ(ctx->windowcmd, kWinCmdStart);
    EXPECT_FALSE(ctx->pendingvalid);
    EXPECT_EQ(ctx->rangeend, 256);
    EXPECT_EQ(ctx->scan_modules, 0xBFu);
    EXPECT_TRUE(devscan_getmodule(ctx, kScanModuleFat)->enabled);
  }
  {
    SCOPED_TRACE("cancelled");
    scripted s;
    devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 256), 512);
    EXPECT_FALSE(devscan_prepare(nullptr, dev.get(), 0, -1, -1, 0));
  }
  {
    SCOPED_TRACE("a log loaded instead");
    scripted s;
    s.answers = {kAreaLoadLog};
    s.loadlog = true;
    devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 256), 512);
    ASSERT_TRUE(devscan_prepare(nullptr, dev.get(), 0, -1, -1, 0));
    EXPECT_EQ(dev->devscan->windowcmd, kWinCmdLogLoaded);
  }
  {
    SCOPED_TRACE("a range of its own: widened, linear, no log loading");
    scripted s;
    s.answers = {kAreaOk};
    devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 4096), 512);
    ASSERT_TRUE(devscan_prepare(nullptr, dev.get(), 2, 100, 400, kPrepOwnRange));
    ASSERT_EQ(s.shown.size(), 1u);
    EXPECT_EQ(s.shown[0].first, 0);  // the margin passes sector 0
    EXPECT_EQ(s.shown[0].last, 400);  // end + margin stays inside the device
    EXPECT_EQ(s.shown[0].mask, 3u);  // the raw module added
    EXPECT_FALSE(s.shown[0].jumping);
    EXPECT_FALSE(s.shown[0].allowload);
  }
  {
    SCOPED_TRACE("a volume of the device is open: the record waits for the window");
    scripted s;
    s.answers = {kAreaOk};
    devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 256), 512);
    ASSERT_TRUE(devscan_prepare_device(dev.get(), 5));
    dev->devscan->mayapply = 0;
    ASSERT_TRUE(devscan_prepare(nullptr, dev.get(), 0, -1, -1, 0));
    EXPECT_TRUE(dev->devscan->pendingvalid);
    EXPECT_EQ(dev->devscan->windowcmd, 0u);
  }
}

TEST(DevscanParams, DialogExchange) {
  recordmodules rec(0xFF);
  devptr dev = openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(devscan_prepare_device(dev.get(), 7));
  devscan_info* ctx = dev->devscan.get();
  ctx->rangestart = 0;
  ctx->rangeend = 1000;
  ctx->scan_modules = 7;
  ctx->unsaved = true;  // results to keep or restart
  scripted s;
  uint32_t queries = 0;
  devscan_hooks().restartquery = [&queries](TUIObjectCtrl*, uint32_t&) {
    return ++queries > 1;  // declined once, then accepted
  };
  devscan_hooks().signaturesdlg = [](TUIObjectCtrl*, devscan_modparams*, uint8_t& restart,
                                     uint8_t&) {
    restart = 1;
    return true;
  };
  newscanparams p;
  p.first = 100;
  p.last = 5000;  // beyond the device: its last sector
  p.mask = 7;
  p.options[1] = 3;
  p.options[2] = 1;  // differs from the NTFS options in bit 1
  ctx->autosave_step = 2;
  s.answers = {kAreaSignatures, kAreaOk, kAreaOk};
  ASSERT_TRUE(devscan_getparams(nullptr, ctx, nullptr, p));
  ASSERT_EQ(s.shown.size(), 3u);
  EXPECT_EQ(s.shown[0].options, 3u | (2u << 16));
  EXPECT_TRUE(s.shown[0].hascurrent);
  EXPECT_TRUE(s.shown[0].autosave);
  // The restart question after the signatures changed: declined (back to the dialog), then
  // accepted, which also clears the results.
  EXPECT_EQ(queries, 2u);
  EXPECT_TRUE(p.restart);
  EXPECT_TRUE(p.clear);
  EXPECT_EQ(p.first, 100);
  EXPECT_EQ(p.last, 999);
  EXPECT_EQ(p.options[1], 3u);
  EXPECT_EQ(p.options[2], 3u);  // the dialog's one option word for every file-system kind
  EXPECT_EQ(s.shown[0].period, 1);  // step 2 over 4,900 sectors
  EXPECT_EQ(p.autosavestep, (999 - 100) / 1000);
}

}  // namespace
}  // namespace vorn::test
