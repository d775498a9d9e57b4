// Checking ext parameters before opening: completed values, unchanged records not tested again,
// scanned ranges, the question and its answers, values that cannot be used, and the dialog's
// values written back.
#include <gtest/gtest.h>

#include "ext_support.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_open.h"
#include "volumes/tvolume.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// The user, scripted: the dialog edits the record (or cancels), the question gets the answers
// given in turn, every message is counted.
struct scriptedui : extfs_openui {
  std::function<bool(extfs_initparams&)> dialog = [](extfs_initparams&) { return true; };
  std::vector<int32_t> answers;
  int dialogs = 0, questions = 0;
  std::vector<std::u16string> bad;
  bool openparams_dlg(TUIObjectCtrl*, extfs_initparams& p) override {
    dialogs++;
    return dialog(p);
  }
  int32_t invalidparams(TUIObjectCtrl*) override {
    const int32_t a = size_t(questions) < answers.size() ? answers[size_t(questions)] : kExtAskDismissed;
    questions++;
    return a;
  }
  void badvalue(TUIObjectCtrl*, const char16_t* label) override { bad.push_back(label ? label : u""); }
};

// The scan services, with a range scanned completely when asked.
struct scannedrange : volscan {
  bool completed = false;
  uint32_t modules = 0;
  bool hasscancontext(device*) override { return true; }
  bool devscan_rangecompleted(device*, uint32_t m, int64_t, int64_t) override {
    modules = m;
    return completed;
  }
};

class ExtOpenParams : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::extimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    image = test::readfile(dir + "/ext2.img");
    dev = test::memorydevice(image);
    extfs_setinitparams(std::span<const uint8_t>(image).subspan(1024, 512), 0, 0, kTestGood,
                        kTestNone, good);
    previous = extfsopenui_install(&ui);
  }
  void TearDown() override {
    extfsopenui_install(previous);
    volscan_install(nullptr);
  }
  bool open(extfs_initparams& p, bool dialog, uint8_t& scanrange) {
    int64_t s = 0, e = 0;
    const bool ok = _extfs_open_volume_params(nullptr, drv, dialog, dev.get(), p, scanrange, s, e);
    start = s;
    end = e;
    return ok;
  }
  std::string dir;
  std::vector<uint8_t> image;
  test::ExtDevice dev;
  extfs_initparams good{};
  textfsdrv drv;
  scriptedui ui;
  extfs_openui* previous = nullptr;
  int64_t start = 0, end = 0;
};

TEST_F(ExtOpenParams, MissingValuesAreCompleted) {
  extfs_initparams p = good;
  p.blocksize = 0;
  p.inodesize = 0;
  p.descsize = 0;
  uint8_t scan = 1;
  ASSERT_TRUE(open(p, false, scan));
  EXPECT_EQ(p.blocksize, 1024u);
  EXPECT_EQ(p.inodesize, 128u);
  EXPECT_EQ(p.descsize, 32u);
  EXPECT_EQ(p.testgrade, kTestGood);
  EXPECT_EQ(ui.questions, 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 16 << 20);
}

TEST_F(ExtOpenParams, AGradedRecordIsNotTestedAgain) {
  // Wrong geometry, but graded 1 already: accepted without a test (which would fail).
  extfs_initparams p = good;
  p.blockspergroup = 3;
  p.testgrade = kTestGood;
  uint8_t scan = 1;
  EXPECT_TRUE(open(p, false, scan));
  EXPECT_EQ(ui.questions, 0);
  // Changed in the dialog: the grades go and the test runs (and fails: the question).
  ui.dialog = [](extfs_initparams& q) {
    q.gdtblock = 5;  // no descriptor table there
    return true;
  };
  ui.answers = {kExtAskContinue};
  p = good;
  p.testgrade = kTestGood;
  scan = 1;
  EXPECT_TRUE(open(p, true, scan));
  EXPECT_EQ(ui.questions, 1);
  EXPECT_EQ(p.gdtblock, 5);
  EXPECT_EQ(p.testgrade, kTestInvalid);
  EXPECT_EQ(p.primarygrade, kTestNone);
}

TEST_F(ExtOpenParams, TheQuestion) {
  extfs_initparams bad = good;
  bad.gdtblock = 3;  // no descriptor table there
  // "Auto detect": refused, with the range to scan.
  extfs_initparams p = bad;
  uint8_t scan = 1;
  ui.answers = {kExtAskDetect};
  EXPECT_FALSE(open(p, false, scan));
  EXPECT_EQ(scan, 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 16 << 20);
  EXPECT_EQ(p.gdtblock, 3);
  // "Continue with these parameters": accepted.
  ui.questions = 0;
  ui.answers = {kExtAskContinue};
  scan = 1;
  EXPECT_TRUE(open(p, false, scan));
  EXPECT_EQ(p.testgrade, kTestInvalid);
  // Dismissed without the dialog: refused, no scan.
  ui.questions = 0;
  ui.answers = {};
  p = bad;
  scan = 1;
  EXPECT_FALSE(open(p, false, scan));
  EXPECT_EQ(scan, 0);
  // Dismissed with the dialog: the dialog again, then cancelled there.
  ui.questions = 0;
  ui.dialogs = 0;
  int n = 0;
  ui.dialog = [&](extfs_initparams&) { return ++n < 2; };
  scan = 1;
  EXPECT_FALSE(open(p, true, scan));
  EXPECT_EQ(ui.dialogs, 2);
  EXPECT_EQ(ui.questions, 1);
  EXPECT_EQ(scan, 0);
  // No range wanted: failing parameters are accepted without the question.
  ui.questions = 0;
  scan = 0;
  p = bad;
  EXPECT_TRUE(open(p, false, scan));
  EXPECT_EQ(ui.questions, 0);
}

TEST_F(ExtOpenParams, AScannedRangeClearsTheFlag) {
  scannedrange services;
  volscan_install(&services);
  extfs_initparams p = good;
  p.gdtblock = 3;
  uint8_t scan = 1;
  services.completed = true;
  EXPECT_TRUE(open(p, false, scan));
  EXPECT_EQ(scan, 0);
  EXPECT_EQ(ui.questions, 0);
  EXPECT_EQ(services.modules, 1u << 4);
  services.completed = false;
  scan = 1;
  ui.answers = {kExtAskDetect};
  EXPECT_FALSE(open(p, false, scan));
  EXPECT_EQ(scan, 1);
}

TEST_F(ExtOpenParams, ValuesThatCannotBeUsed) {
  // In the dialog: the message, and the dialog again until they can be used.
  int n = 0;
  ui.dialog = [&](extfs_initparams& q) {
    q.blockspergroup = ++n == 1 ? 0 : 8192;
    q.blocksize = n == 2 ? 3000 : 1024;
    return true;
  };
  extfs_initparams p = good;
  uint8_t scan = 1;
  EXPECT_TRUE(open(p, true, scan));
  EXPECT_EQ(ui.dialogs, 3);
  EXPECT_EQ(ui.bad, (std::vector<std::u16string>{kExtLblBlocksPerGroup, kExtLblBlockSize}));
  // Without the dialog (a scan's record): "Continue" does not take them.
  ui.bad.clear();
  ui.answers = {kExtAskContinue};
  p = good;
  p.inodesize = 100;
  scan = 1;
  EXPECT_FALSE(open(p, false, scan));
  EXPECT_EQ(ui.bad, (std::vector<std::u16string>{kExtLblInodeSize}));
  EXPECT_EQ(drv.open_volume(dev.get(), &p), nullptr);
}

TEST(ExtOpenDialogValues, BackAndForth) {
  extfs_initparams p{};
  p.incompat = kExtIncompatMetaBg | kExtIncompatExtents | kExtIncompatFlexBg;
  p.gdtblock = 0x80000001ll;
  extfs_dlgvalues v = extfs_dlg_values(p);
  EXPECT_EQ(v.metabg, 1u);
  EXPECT_EQ(v.gdtblock, 0x80000001u);
  v.metabg = 0;
  extfs_dlg_apply(v, p);
  EXPECT_EQ(p.incompat, kExtIncompatExtents | kExtIncompatFlexBg);
  EXPECT_EQ(p.gdtblock, int64_t(int32_t(0x80000001u)));  // sign-extended
  v.metabg = 1;
  v.is64 = 5;
  extfs_dlg_apply(v, p);
  EXPECT_EQ(p.incompat, kExtIncompatMetaBg | kExtIncompatExtents | kExtIncompatFlexBg);
  EXPECT_EQ(p.is64, 1);
}

}  // namespace
}  // namespace vorn
