// The "Partitions" dialog on real widgets (offscreen) over a disk made by sfdisk: the list and a
// picture of it, the result commands with their ranges, a partition action undone by cancelling
// its journal action, and the question about held changes when the dialog closes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../devices/dlgtest_support.h"
#include "../uwforms/ui_fixture.h"
#include "devices/devsectsel_ui.h"
#include "devices/devmod.h"
#include "devices/devparams.h"
#include "partitions/partman_ops.h"
#include "partitions/partview_ui.h"
#include "fakedrv.h"
#include "partman_support.h"
#include "uwforms/tcomview.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/vorndata_images.h"

namespace vorn {
namespace {

constexpr char kMbrScript[] =
    "truncate -s 64M $IMG; sfdisk -q $IMG >/dev/null <<'SF'\n"
    "label: dos\nlabel-id: 0x12345678\n"
    "start=2048, size=16384, type=7, bootable\nstart=18432, size=8192, type=83\n"
    "start=26624, size=8192, type=c\nstart=34816, size=90112, type=5\n"
    "size=8192, type=6\nsize=8192, type=b\nsize=16384, type=83\nSF\n";

// The run of the dialog: shown without its own loop, the script acts, then it is closed.
struct Script {
  static inline std::function<void(TPartitionsDlg&)> act;
  static inline bool stayedopen = false;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    auto& dlg = static_cast<TPartitionsDlg&>(*d);
    dlg.result = 0;
    if (!dlg.CreateModal(owner, record, false)) return -1;
    test::pumpUntil([&] { return dlg.UIVisible(); }, 2000);
    test::pumpFor(20);
    // Without a modal loop of its own the dialog sees no idle moment: run the start command.
    if (const int32_t c = dlg.pendingstart) {
      dlg.pendingstart = 0;
      dlg.OnCommand(c, 0);
    }
    if (act) act(dlg);
    test::pumpFor(20);
    stayedopen = dlg.GetModalStateFlag();
    const int32_t r = dlg.result;
    dlg.DestroyModal();
    return r;
  }
};

class PartDlgUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::havetool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    img = std::make_unique<test::PmImage>(kMbrScript);
    h = img->open();
    ASSERT_NE(h, nullptr);
    partdialogrunner = Script::run;
  }
  void TearDown() override {
    partdialogrunner = ExecuteDialog;
    Script::act = nullptr;
    UNIT_PartView_Clear();
  }
  int32_t exec(bool browse, std::function<void(TPartitionsDlg&)> act) {
    Script::act = std::move(act);
    item = -1;
    start = -1;
    size = 0;
    fsbyte = 0xEE;
    return _execpartitionsdlg(&owner, img->dev.get(), browse, item, start, size, fsbyte);
  }
  static int32_t rowat(TPartitionsDlg& d, int64_t sector) {
    const auto& rows = d.holder->pinfo.viewrows;
    for (size_t i = 0; i < rows.size(); i++) {
      const part_item& p = d.holder->pinfo.items[size_t(rows[i].item)];
      if (rows[i].kind == kRowItem && part_isFileSystem(p) && p.start == sector * 512) return int32_t(i);
    }
    return -1;
  }
  static void focus(TPartitionsDlg& d, int64_t sector) {
    const int32_t r = rowat(d, sector);
    ASSERT_GE(r, 0) << sector;
    d.viewer->FocusItem(r, true);
    test::pumpFor(10);
  }

  std::unique_ptr<test::PmImage> img;
  disk_info* h = nullptr;
  TUIObjectCtrl owner;
  int32_t item = -1;
  int64_t start = -1, size = 0;
  uint8_t fsbyte = 0;
  const int64_t devsize = int64_t(64) << 20;
};

TEST_F(PartDlgUi, ShowsTheDiskAndItsPicture) {
  test::PmFakeUi ui;
  exec(true, [&](TPartitionsDlg& d) {
    ASSERT_NE(d.viewer, nullptr);
    EXPECT_EQ(d.viewer->Range(), int32_t(d.holder->pinfo.viewrows.size()));
    EXPECT_GE(d.viewer->Range(), 7) << "the device, three primaries, the extended and its logicals";
    char16_t text[64];
    d.viewer->GetSZText(0, 2, text, 64);
    EXPECT_EQ(std::u16string(text), u"MBR");
    d.viewer->GetSZText(0, 5, text, 64);
    EXPECT_EQ(std::u16string(text), u"0");
    focus(d, 47104);  // the second logical
    EXPECT_EQ(d.viewer->focus.start, 47104 * 512);
    EXPECT_EQ(d.viewer->lastpos.sector, 47104) << "the editor follows the focus";
    EXPECT_EQ(d.curaction, cmPartRemove) << "a listed partition's default action";
    EXPECT_TRUE(d.actionbutton->ViewEnabled());
    // Every column starts at least as wide as its caption ("Indicators" among them).
    for (const auto& c : d.viewer->columns)
      EXPECT_GT(c.width, d.viewer->GetStringWidth(c.caption.c_str()))
          << std::string(c.caption.begin(), c.caption.end());
    const std::string path = test::outputDir() + "/partitions_mbr.png";
    EXPECT_TRUE(UIGrabToPng(&d, std::u16string(path.begin(), path.end())));
  });
}

TEST_F(PartDlgUi, ResultsAndTheirRanges) {
  test::PmFakeUi ui;
  struct Case {
    int32_t command;
    int64_t focussector;  // -1: no row focused
    int32_t result;
    int64_t start, size;
  } cases[] = {
      {2, -1, 0, 0, 0},
      {cmPartFullScan, -1, cmPartScan, -1, devsize},
      {cmPartScanDisk, -1, cmPartScan, 0, devsize},
      {cmPartCloneSelected, 18432, cmPartClone, 18432 * 512, 8192 * 512},
      {cmPartClone, -1, cmPartClone, 0, devsize},
  };
  for (const Case& c : cases) {
    const int32_t r = exec(true, [&](TPartitionsDlg& d) {
      if (c.focussector >= 0) focus(d, c.focussector);
      if (c.command == 2)
        d.EndModal(2);
      else
        d.OnCommand(c.command, 0);
    });
    EXPECT_EQ(r, c.result) << c.command;
    EXPECT_EQ(start, c.start) << c.command;
    EXPECT_EQ(size, c.size) << c.command;
    if (c.result == 0) {
      EXPECT_EQ(item, -1);
      EXPECT_EQ(fsbyte, 0);
    }
  }
  // Selection mode: OK on a partition gives its range; on no row the whole device from 0.
  EXPECT_EQ(exec(false, [&](TPartitionsDlg& d) {
              focus(d, 18432);
              d.OnCommand(1, 0);
            }),
            1);
  EXPECT_EQ(start, 18432 * 512);
  EXPECT_EQ(size, 8192 * 512);
  EXPECT_EQ(exec(false, [&](TPartitionsDlg& d) { d.OnCommand(1, 0); }), 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(size, devsize);
}

TEST_F(PartDlgUi, ActionsAreJournalledAndClosingAsksAboutThem) {
  test::PmFakeUi ui;
  device* dev = img->dev.get();
  exec(true, [&](TPartitionsDlg& d) {
    // A refused removal leaves nothing in the journal.
    focus(d, 18432);
    ui.answers = {kIdNo};
    d.OnCommand(cmPartRemove, 0);
    EXPECT_FALSE(devmod_hasmodactions(dev));
    // An accepted one is one action of the partition manager, undone with Ctrl+Z.
    focus(d, 18432);
    d.OnCommand(cmPartRemove, 0);
    EXPECT_TRUE(dev_undoenabledbyowner(dev, kOwnerPartMan));
    EXPECT_EQ(rowat(d, 18432) >= 0 && partortable_isused(d.holder->pinfo.items[size_t(d.holder->pinfo.viewrows[size_t(rowat(d, 18432))].item)]), false)
        << "the list was reloaded without the entry";
    d.OnCommand(cmPartUndo, 0);
    EXPECT_FALSE(dev_undoenabledbyowner(dev, kOwnerPartMan));
    EXPECT_TRUE(dev_redoenabledbyowner(dev, kOwnerPartMan));
    d.OnCommand(cmPartRedo, 0);
    // Closing with the held removal asks; Cancel keeps the dialog open.
    ui.journalui.asked.clear();
    ui.journalui.answers = {2};
    d.OnCommand(cmPartFullScan, 0);
    EXPECT_EQ(ui.journalui.asked.size(), 1u);
    EXPECT_NE(d.result, cmPartScan) << "still open";
    // Holding the changes lets the dialog end; they stay in the journal.
    ui.journalui.answers = {7};
    d.OnCommand(cmPartFullScan, 0);
    EXPECT_EQ(d.result, cmPartScan);
    EXPECT_TRUE(dev_undoenabledbyowner(dev, kOwnerPartMan));
  });
}

// A whole disk seen through a read-only loop device (a physical disk to vorn, so its partitions'
// ends are measured against its capacity): no warning that the capacity is not all accessible.
TEST_F(PartDlgUi, WholeDiskOnReadOnlyLoopDeviceGivesNoCapacityWarning) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
  const std::string loop = test::run("losetup -r -f --show " + img->path);
  const std::string node = loop.substr(0, loop.find('\n'));
  if (node.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup -r is not available here";
  struct Detach {
    std::string node;
    ~Detach() { test::run("losetup -d " + node); }
  } detach{node};
  const std::string line = "1:0:30:-1:0x0:0:0:\"" + node + "\"";
  devinitparams p;
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, nullptr, line.c_str()));
  ASSERT_TRUE(p.isphysical);
  img->dev.reset(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(img->dev, nullptr);
  h = test::reloaded(img->dev.get());
  ASSERT_NE(h, nullptr);
  test::PmFakeUi ui;
  exec(true, [&](TPartitionsDlg& d) {
    // The deeper search reports the fit once it ran.
    d.cbfound->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.cbfound));
    EXPECT_TRUE(d.holder->pinfo.usedendknown);
    EXPECT_GT(d.holder->pinfo.usedend, 0) << "the ends of a physical disk's partitions count";
    EXPECT_LE(d.holder->pinfo.usedend, devsize);
  });
  EXPECT_FALSE(ui.was(1063)) << "the disk is whole";
}

// An NTFS volume made by mkntfs whose entry is gone, overlapped by a later Linux partition.
constexpr char kCollisionScript[] =
    "truncate -s 96M $IMG; N=$IMG.ntfs; truncate -s 32M $N; "
    "mkntfs -F -Q -q -p 8192 -H 255 -S 63 $N >/dev/null 2>&1; "
    "dd if=$N of=$IMG bs=512 seek=8192 conv=notrunc status=none; rm -f $N; "
    "printf 'label: dos\\nstart=40960, size=40960, type=83\\n' | sfdisk -q $IMG >/dev/null";

TEST_F(PartDlgUi, CollidingInsertRemovesAndInsertsInOneAction) {
  if (!test::havetool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
  test::FakeDrivers drivers;
  img = std::make_unique<test::PmImage>(kCollisionScript);
  h = img->open();
  ASSERT_NE(h, nullptr);
  device* dev = img->dev.get();
  test::PmFakeUi ui;  // every question answered Yes, the overlap with "Remove"
  exec(true, [&](TPartitionsDlg& d) {
    d.cbfound->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.cbfound));
    const int32_t row = rowat(d, 8192);
    ASSERT_GE(row, 0) << "the found NTFS volume has a row";
    d.viewer->FocusItem(row, true);
    test::pumpFor(10);
    EXPECT_EQ(d.curaction, cmPartInsert);
    d.OnCommand(cmPartAction, 0);
    // Both changes are one action: one undo takes both back, one redo brings both.
    EXPECT_TRUE(dev_undoenabledbyowner(dev, kOwnerPartMan));
    d.OnCommand(cmPartUndo, 0);
    EXPECT_FALSE(dev_undoenabledbyowner(dev, kOwnerPartMan));
    d.OnCommand(cmPartRedo, 0);
    ui.journalui.answers = {7};  // hold
    d.OnCommand(cmPartFullScan, 0);
  });
  ASSERT_TRUE(img->apply());
  // The Linux partition was removed (question 1427) and the volume inserted where the
  // manager placed it (here a logical in a new extended partition).
  EXPECT_TRUE(ui.was(1427));
  bool haslinux = false, ntfs = false;
  for (const test::SfPart& p : test::sfdiskparts(img->path)) {
    haslinux |= p.start == 40960;
    ntfs |= p.start == 8192 && p.size == 65536 && p.type == 7;
  }
  EXPECT_FALSE(haslinux) << "the overlapping partition went";
  EXPECT_TRUE(ntfs) << "the volume came";
}

// A FAT32 primary and an extended partition with NTFS, FAT16 and ext4 logicals whose MBR entries
// were zeroed: "Found" lists the four volumes and the found extended partition that spans the
// chain; inserting it and the FAT32 volume and applying gives a table that sfdisk accepts, on
// which every logical partition is where its entries say and fls lists its files.
TEST_F(PartDlgUi, FoundExtendedPartitionIsReenteredWithItsLogicals) {
  const std::string src = test::imagepath("lost-logicals.img");
  if (!test::exists(src)) GTEST_SKIP() << "lost-logicals.img was not made (sfdisk, mtools or mkfs missing)";
  test::FakeDrivers drivers;
  img = std::make_unique<test::PmImage>("cp --sparse=always " + src + " $IMG");
  h = img->open();
  ASSERT_NE(h, nullptr);
  test::PmFakeUi ui;
  exec(true, [&](TPartitionsDlg& d) {
    d.cbfound->setlvalue(1);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.cbfound));
    for (int64_t s : {2048, 104448, 206848, 276480}) EXPECT_GE(rowat(d, s), 0) << s;
    const partitions_info& l = d.holder->pinfo;
    int32_t row = -1;
    for (size_t i = 0; i < l.viewrows.size() && row < 0; i++) {
      const part_item& p = l.items[size_t(l.viewrows[i].item)];
      if (part_isfoundextended(p)) {
        EXPECT_EQ(p.start, 102400 * 512);
        EXPECT_EQ(p.size, (393216 - 102400) * int64_t(512)) << "to the last logical's end";
        row = int32_t(i);
      }
    }
    ASSERT_GE(row, 0) << "the found extended partition has a row";
    char16_t text[64];
    d.viewer->GetSZText(row, 1, text, 64);
    EXPECT_EQ(std::u16string(text), u"found Extended") << "shown while tables are hidden";
    d.viewer->FocusItem(row, true);
    test::pumpFor(10);
    EXPECT_EQ(d.curaction, cmPartInsert);
    d.OnCommand(cmPartAction, 0);
    // Through the held MBR entry the chain is an extended partition again, its volumes logical.
    for (int64_t s : {104448, 206848, 276480}) EXPECT_GE(test::itemat(d.holder, kPartLogical, s), 0) << s;
    focus(d, 2048);
    EXPECT_EQ(d.curaction, cmPartInsert);
    d.OnCommand(cmPartAction, 0);
    ui.journalui.answers = {7};  // hold
    d.OnCommand(cmPartFullScan, 0);
  });
  for (const test::PmAsked& a : ui.asked) EXPECT_NE(a.id, 1354) << "no question about a file system";
  ASSERT_TRUE(img->apply());
  EXPECT_EQ(test::run("sfdisk -V " + img->path + " >/dev/null 2>&1 && echo ok"), "ok\n");
  EXPECT_NE(test::run("sfdisk -J " + img->path).find("\"id\": \"0x5eed1270\""), std::string::npos)
      << "the disk keeps the identifier its lost table had";
  EXPECT_EQ(test::sfdisktable(img->path),
            "2048:100352:c\n102400:290816:5\n104448:100352:7\n206848:67584:6\n276480:116736:83\n");
  if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
  for (int64_t s : {104448, 206848, 276480, 2048}) {
    const std::string files = test::run("fls -o " + std::to_string(s) + " " + img->path);
    EXPECT_NE(files.find("a.txt"), std::string::npos) << s << ": " << files;
    EXPECT_NE(files.find("b.txt"), std::string::npos) << s;
  }
}

// The go-to-sector form of "Select sectors": its "Partition..." button chooses in this dialog,
// and the chosen partition fills the range; without a device the button has nothing to offer.
TEST_F(PartDlgUi, SelectSecRangeTakesAPartitionFromTheDialog) {
  test::PmFakeUi ui;
  Script::act = [&](TPartitionsDlg& d) {
    focus(d, 18432);
    d.OnCommand(1, 0);
  };
  static test::DialogScript* script = nullptr;
  test::DialogScript steps;
  script = &steps;
  steps.then([](TDialog* d) {
    auto* s = static_cast<TSelectPSectorsDlg*>(d);
    EXPECT_NE(s->callback, nullptr);
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = d;
    ev.id = TSelectPSectorsDlg::cmPartition;
    d->HandleEvent(ev);
    EXPECT_EQ(s->lba[TSelectPSectorsDlg::rowFirst]->ShownText(), u"18432");
    EXPECT_EQ(s->lba[TSelectPSectorsDlg::rowNumber]->ShownText(), u"8192");
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  sectseldialogrunner = [](TUIEventTarget* o, TDialog* d, void* record) {
    return script->run(d, [&](TDialog* dd) { return ExecuteDialog(o, dd, record); });
  };
  int64_t first = 0, number = 1, focussector = 0;
  uint32_t offset = 9;
  const bool ok = SelectSecRange(&owner, img->dev.get(), first, number, &focussector, &offset, 0);
  sectseldialogrunner = ExecuteDialog;
  ASSERT_TRUE(ok);
  EXPECT_FALSE(steps.timedout);
  EXPECT_EQ(first, 18432);
  EXPECT_EQ(number, 8192);
  EXPECT_EQ(focussector, 18432);
  EXPECT_EQ(offset, 0u);
  int64_t s = 0, n = 0;
  EXPECT_FALSE(partview_partrange(&owner, nullptr, s, n, nullptr));
}

}  // namespace
}  // namespace vorn
