// The FAT tables test and choice, and the checks that open a volume with parameters: hand-made
// FAT16 and FAT32 volumes whose copies are damaged block by block, the damaged copies of the
// fixtures (FAT1 zeroed, FAT1 overwritten in one range, both zeroed), and every check's message
// and correction with a scripted stand-in for the dialogs.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatdrv.h"
#include "fat/fatopen.h"
#include "fat/fattables.h"
#include "fat/fatvol.h"
#include "fatmem_support.h"
#include "fattest_support.h"
#include "foundation/driverex_progress.h"

namespace vorn {
namespace {

// The dialogs: every request recorded and answered from a queue (empty: 0, go on), the tables
// dialog's record kept and accepted, the parameters dialog answered by a script.
class ScriptedUi : public fat_openui {
 public:
  ScriptedUi() { prev_ = fatopenui_install(this); }
  ~ScriptedUi() override { fatopenui_install(prev_); }
  bool initparams_dlg(TUIObjectCtrl*, fat_initparams& p, uint32_t) override {
    dialogs++;
    if (params) params(p);
    return dialogs <= maxdialogs;
  }
  bool fattables_dlg(TUIObjectCtrl*, fat_tablesdlg& d) override {
    tables.push_back(d);
    return tablesok;
  }
  int32_t request(TUIObjectCtrl*, uint16_t text, const FmtArgs*, bool ask, uint16_t options,
                  int32_t, bool scanoffer, bool) override {
    asked.push_back(text);
    if (!ask) return scanoffer ? 0 : -1;
    if (answers.empty()) return 0;
    const int32_t a = answers.front();
    answers.pop_front();
    (void)options;
    return a;
  }
  std::vector<uint16_t> asked;
  std::deque<int32_t> answers;
  std::vector<fat_tablesdlg> tables;
  bool tablesok = true;
  int dialogs = 0, maxdialogs = 100;
  std::function<void(fat_initparams&)> params;

 private:
  fat_openui* prev_ = nullptr;
};

// A FAT16 volume whose FAT holds chains of 2 to 9 clusters over every cluster (both copies).
test::memfat chained16(uint32_t clusters) {
  auto m = test::makefat16(clusters);
  std::mt19937 rnd(75);
  for (uint32_t c = 2; c + 1 < clusters + 2;) {
    const uint32_t n = std::min<uint32_t>(2 + rnd() % 8, clusters + 2 - c);
    std::vector<uint32_t> chain;
    for (uint32_t k = 0; k < n; k++) chain.push_back(c + k);
    m.chain(chain);
    c += n;
  }
  return m;
}

int64_t fatbyte(const test::memfat& m, uint32_t copy, int64_t off) { return m.fatoffset(copy) + off; }

fat_initparams choose(test::memfat& m, uint32_t setting, bool ask = false) {
  m.open();
  fat_initparams p = m.p;
  p.fatchoice = setting;
  EXPECT_TRUE(_fat_testfats(m.dev.get(), uint32_t(m.p.clustercount + 1), ask, p));
  return p;
}

TEST(FatTables, ChoiceFollowsTheCopies) {
  ScriptedUi ui;
  auto m = chained16(20000);
  fat_initparams p = choose(m, kFatUseAuto);
  EXPECT_EQ(p.fatchoice, kFatUse1);  // identical copies: the first
  EXPECT_EQ(p.checkswitch, 0u);
  EXPECT_GT(p.fattest[0].words[kFtGood], 0u);
  EXPECT_EQ(p.fattest[0].words[kFtGood], p.fattest[1].words[kFtGood]);
  EXPECT_EQ(p.fattest[0].words[kFtStamp], m.dev->cachechange);
  EXPECT_TRUE(ui.tables.empty());

  // One bad block in the first copy: the second, without the check.
  for (int i = 0; i < 4096; i += 2) bytes::putle16(m.image, size_t(fatbyte(m, 0, 3 * 4096 + i)), 1);
  p = choose(m, kFatUseAuto);
  EXPECT_EQ(p.fatchoice, kFatUse2);
  EXPECT_EQ(p.checkswitch, 0u);
  EXPECT_EQ(p.fattest[0].words[kFtBad], 4096u);
  EXPECT_EQ(p.fattest[1].words[kFtBad], 0u);
  // Both copies zero: none, and the dialog ("test and select") preselects it.
  std::fill_n(m.image.begin() + m.fatoffset(0), 2 * int64_t(m.p.spf) * 512, 0);
  p = choose(m, kFatUseTest);
  EXPECT_EQ(p.fatchoice, kFatUseNone);
  ASSERT_EQ(ui.tables.size(), 1u);
  EXPECT_EQ(ui.tables[0].choice, 2u);
  EXPECT_EQ(ui.tables[0].copies, 2u);
  EXPECT_TRUE(ui.tables[0].checkenabled);
  EXPECT_EQ(ui.tables[0].results[0].words[kFtEmpty], m.p.spf * 512);
  // A cancelled dialog changes nothing.
  ui.tablesok = false;
  m.open();
  fat_initparams q = m.p;
  q.fatchoice = kFatUseTest;
  EXPECT_FALSE(_fat_testfats(m.dev.get(), uint32_t(m.p.clustercount + 1), false, q));
  EXPECT_EQ(q.fatchoice, kFatUseTest);
}

TEST(FatTables, OneFatTwelveAndExFat) {
  ScriptedUi ui;
  auto m = chained16(20000);
  m.p.nfats = 1;
  fat_initparams p = choose(m, kFatUse2, true);
  EXPECT_EQ(p.fatchoice, kFatUse1);  // never the second copy
  ASSERT_EQ(ui.tables.size(), 1u);
  EXPECT_EQ(ui.tables[0].copies, 1u);
  for (uint8_t type : {kFat12, kExFat}) {
    auto t = chained16(2000);
    t.p.fattype = type;
    fat_initparams r = choose(t, kFatUseAuto);
    EXPECT_EQ(r.fattest[0].words[kFtGood], 0u) << int(type);  // never tested
    EXPECT_EQ(r.fatchoice, kFatUse1);
  }
}

TEST(FatTables, RunsRestartAfterTooManyBadBytes) {
  auto m = chained16(20000);
  auto bad = [&](int block) {
    for (int i = 0; i < 4096; i += 2) bytes::putle16(m.image, size_t(fatbyte(m, 0, block * 4096 + i)), 1);
  };
  bad(1);
  bad(2);  // block 0's run (4 KiB) is shorter than five times its 8 KiB of bad bytes
  m.open();
  ASSERT_GE(dev_readbufsize(m.dev.get(), 512), 4096u);
  fat_testresult r[2];
  bool broken = false;
  const int64_t size = int64_t(m.p.spf) * 512;
  ASSERT_TRUE(_fat_testfats_sys(nullptr, m.dev.get(), m.fatoffset(0), size, 1, false,
                                uint32_t(m.p.clustercount + 1), broken, r));
  EXPECT_FALSE(broken);
  EXPECT_EQ(r[0].words[kFtBad], 8192u);
  EXPECT_EQ(r[0].words[kFtRunStart], 3u * 4096);
  EXPECT_EQ(r[0].words[kFtRunBad], 0u);
  EXPECT_GT(r[0].words[kFtRunEnd], 4u * 4096);
  // One bad block inside a long run is absorbed by it.
  auto m2 = chained16(20000);
  for (int i = 0; i < 4096; i += 2) bytes::putle16(m2.image, size_t(fatbyte(m2, 0, 5 * 4096 + i)), 1);
  m2.open();
  ASSERT_TRUE(_fat_testfats_sys(nullptr, m2.dev.get(), m2.fatoffset(0), size, 1, false,
                                uint32_t(m2.p.clustercount + 1), broken, r));
  EXPECT_EQ(r[0].words[kFtRunStart], 0u);
  EXPECT_EQ(r[0].words[kFtRunBad], 4096u);
  // A copy claimed far past the device's end: read up to the end, the rest counted as empty,
  // without reading gigabytes of nothing.
  const int64_t devend = int64_t(m2.image.size());
  const int64_t huge = int64_t(1) << 31;
  ASSERT_TRUE(_fat_testfats_sys(nullptr, m2.dev.get(), m2.fatoffset(0), huge, 2, false,
                                uint32_t(m2.p.clustercount + 1), broken, r));
  EXPECT_EQ(r[0].words[kFtBad], 4096u);
  EXPECT_GE(r[0].words[kFtEmpty], uint64_t(huge - (devend - m2.fatoffset(0))));
  EXPECT_EQ(r[1].words[kFtEmpty], uint64_t(huge));
  // A break stops the test.
  PPopStatusRec rec = _PopStatusInitialize(TextArg(u"test"), nullptr);
  popstatus_setbreak(rec);
  _fat_testfats_sys(rec, m2.dev.get(), m2.fatoffset(0), size, 2, false,
                    uint32_t(m2.p.clustercount + 1), broken, r);
  PopStatusClear(rec);
  EXPECT_TRUE(broken);
}

// ---- Opening with parameters ----

struct opener {
  ScriptedUi ui;
  int64_t end = 0, start = 0;
  uint8_t scan = 0;
  tfatdrvex drv;
  bool run(test::memfat& m, fat_initparams& p, bool dialog = false) {
    m.open();
    return fat_open_volume_ex(nullptr, &drv, dialog, end, start, scan, p, m.dev.get());
  }
};

TEST(FatOpen, ChecksAndCorrections) {
  {
    opener o;
    auto m = chained16(20000);
    fat_initparams p = m.p;
    p.volstart = int64_t(m.image.size());
    EXPECT_FALSE(o.run(m, p));
    EXPECT_EQ(o.ui.asked, std::vector<uint16_t>{kFatStrStartRange});
  }
  {
    opener o;
    auto m = chained16(20000);
    fat_initparams p = m.p;
    p.rootentries = 100;
    p.firstdatasector = 0;
    EXPECT_TRUE(o.run(m, p));
    EXPECT_EQ(p.rootentries, 112);
    EXPECT_EQ(o.ui.asked, std::vector<uint16_t>{kFatStrRootEntriesIncreased});
    // 65,535 entries cannot be rounded up: the largest multiple that fits.
    p = m.p;
    p.rootentries = 65535;
    o.run(m, p);
    EXPECT_EQ(p.rootentries, 65520);
  }
  {
    // A FAT32 volume whose FAT reaches fewer clusters than its sectors hold.
    opener o;
    auto m = test::makefat32(3000);
    fat_initparams p = m.p;
    p.spf = 16;  // 2,048 entries
    p.firstdatasector = 0;
    EXPECT_TRUE(o.run(m, p));
    EXPECT_EQ(p.totalsectors, int64_t(p.firstdatasector) + 2046);
    EXPECT_EQ(p.clustercount, 2046u);
    EXPECT_EQ(o.ui.asked.front(), kFatStrTotalDecreased);
  }
  {
    // "use FAT2" with one FAT: "auto select", and the test runs.
    opener o;
    auto m = chained16(20000);
    m.p.nfats = 1;
    fat_initparams p = m.p;
    p.fatchoice = kFatUse2;
    EXPECT_TRUE(o.run(m, p));
    EXPECT_EQ(o.ui.asked, std::vector<uint16_t>{kFatStrOneFat});
    EXPECT_EQ(p.fatchoice, kFatUse1);
    EXPECT_EQ(p.fattest[0].words[kFtStamp], m.dev->cachechange);
  }
  {
    // Only the size changed (decreased to fit the device): both grades 3.
    opener o;
    auto m = chained16(20000);
    fat_initparams p = m.p;
    p.bootgrade = p.copygrade = kTestGood;
    p.totalsectors += 100;
    p.maxsize = p.totalsectors * 512;
    o.ui.answers = {0};  // "use decreased volume size"
    EXPECT_TRUE(o.run(m, p));
    EXPECT_EQ(p.totalsectors, m.p.totalsectors);
    EXPECT_EQ(p.bootgrade, kTestInvalid);
    EXPECT_EQ(p.copygrade, kTestInvalid);
  }
  {
    // Without the dialog a "back" fails; "detect" fails with the scan offer kept.
    opener o;
    auto m = chained16(20000);
    fat_initparams p = m.p;
    p.spc = 3;
    o.ui.answers = {-1};
    EXPECT_FALSE(o.run(m, p));
    EXPECT_EQ(o.scan, 0);
    o.scan = 1;
    o.ui.answers = {1};
    EXPECT_FALSE(o.run(m, p));
    EXPECT_EQ(o.scan, 1);
    EXPECT_EQ(o.ui.asked.back(), kFatStrClusterSizes);
    // With the dialog, back shows it again with the values corrected so far.
    o.scan = 0;
    o.ui.answers = {-1};
    o.ui.params = [&](fat_initparams& q) {
      if (o.ui.dialogs == 2) q.spc = 1;
    };
    EXPECT_TRUE(o.run(m, p, true));
    EXPECT_EQ(o.ui.dialogs, 2);
    EXPECT_EQ(p.spc, 1u);
  }
}

class FatOpenImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    images = test::fatfixtures(why);
    if (images.empty()) GTEST_SKIP() << why;
  }
  std::vector<test::fatimage> images;
};

TEST_F(FatOpenImages, FixturesPassUnchanged) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    ScriptedUi ui;
    auto dev = test::imagedevice(img.path, img.sector);
    const fat_initparams p0 = test::handparams(test::readat(img.path, 0, 512));
    fat_initparams p = p0;
    p.bootgrade = kTestGood;
    int64_t end = 0, start = 0;
    uint8_t scan = 0;
    tfatdrvex drv;
    ASSERT_TRUE(fat_open_volume_ex(nullptr, &drv, false, end, start, scan, p, dev.get()));
    EXPECT_TRUE(ui.asked.empty()) << testing::PrintToString(ui.asked);
    EXPECT_TRUE(fat_initparams_thesame(p0, p, true));
    EXPECT_EQ(p.clustercount, p0.clustercount);
    EXPECT_EQ(p.firstdatasector, p0.firstdatasector);
    EXPECT_EQ(p.bootgrade, kTestGood);
    EXPECT_TRUE(p.rootgrade == kTestGood || p.rootgrade == kTestValid) << int(p.rootgrade);
    EXPECT_EQ(p.fatchoice, kFatUse1);
  }
}

TEST_F(FatOpenImages, DamagedCopiesChooseTheGoodOne) {
  for (const auto& img : images) {
    if (img.name != "fat16.img" && img.name != "fat32.img") continue;
    SCOPED_TRACE(img.name);
    const std::vector<uint8_t> original = test::readat(img.path, 0, 1 << 26);
    const fat_initparams p0 = test::handparams(original);
    const size_t fat1 = size_t(p0.reserved) * 512, fatsize = size_t(p0.spf) * 512;
    struct Case {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> damage;
      uint32_t want;
    } cases[] = {
        {"FAT1 zeroed", [&](auto& b) { std::fill_n(b.begin() + fat1, fatsize, 0); }, kFatUse2},
        {"FAT1 overwritten in one range",
         [&](auto& b) {
           std::mt19937 rnd(1);
           for (size_t i = fat1 + 1024; i < fat1 + 1024 + 8192 && i < fat1 + fatsize; i++)
             b[i] = uint8_t(rnd());
         },
         kFatUse2},
        {"both zeroed", [&](auto& b) { std::fill_n(b.begin() + fat1, 2 * fatsize, 0); }, kFatUseNone},
    };
    auto good = test::memdevice(original);
    auto gv = _tfat_volume::Open(good.get(), p0);
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<uint8_t> b = original;
      c.damage(b);
      auto dev = test::memdevice(b);
      fat_initparams p = p0;
      p.fatchoice = kFatUseAuto;
      ScriptedUi ui;
      ASSERT_TRUE(_fat_testfats(dev.get(), uint32_t(p.clustercount + 1), false, p));
      EXPECT_EQ(p.fatchoice, c.want);
      if (p.fatchoice == kFatUseNone) continue;
      // Every chain through the chosen copy is the original's.
      auto v = _tfat_volume::Open(dev.get(), p);
      for (int64_t cl = 2; cl <= v->highest; cl++) {
        int64_t a = cl, e = cl;
        const int64_t na = v->__fat_nextclusters(a, 1, true, kChainFollow);
        const int64_t ne = gv->__fat_nextclusters(e, 1, true, kChainFollow);
        ASSERT_EQ(na, ne) << cl;
        ASSERT_EQ(a, e) << cl;
      }
    }
  }
}

}  // namespace
}  // namespace vorn
