// "Select Disk / Task" on real widgets (offscreen) over a fake sysfs tree: the first run, the
// disks and their read-only opening as the focus moves, images from the file dialog, the tasks,
// OK with the task list's focus elsewhere, the messages, the I/O parameters round and the
// parameters handed to the caller; and the consistency check on its own.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devioparams_ui.h"
#include "devices/devnotify.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devices/diskdlg_ui.h"
#include "devsysfs_fake.h"
#include "dlgtest_support.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;

tdrivesdialog* drives(TDialog* d) { return static_cast<tdrivesdialog*>(d); }

// The scripted run of GetDeviceInitParams.
DialogScript* g_script = nullptr;
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

std::vector<int32_t>* g_notified = nullptr;

class DiskDlgUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    AfxSetImListFunc(LoadImageList, 501, 640, 640);
    devcfg::devcfg_reset();
    devserv_cleardevimages();
    drivesdlg_lastservice = kServiceNone;
    drivesdlg_lastdevice = -1;
    savedhints = hints;
    hints.on = 0;
    drivesdialogrunner = scriptedrun;
    g_script = &script;
    g_notified = &notified;
    SetDevNotifyHook([](int32_t command, intptr_t) { g_notified->push_back(command); });
  }
  void TearDown() override {
    UNIT_DiskDlg_Clear();
    drivesdialogrunner = ExecuteDialog;
    ioparamsdialogrunner = ExecuteDialog;
    SetDevNotifyHook(nullptr);
    hints = savedhints;
    devcfg::devcfg_reset();
    devserv_cleardevimages();
    test::StringsOwnerUi::TearDown();
  }
  bool run(uint8_t& task, devinitparams& out) {
    const bool r = GetDeviceInitParams(&owner, &task, out);
    EXPECT_FALSE(script.timedout);
    return r;
  }
  // Waits for the dialog to have listed its tasks and handled the fill that follows.
  static bool ready(TDialog* d) { return drives(d)->tasklist->Range() == drives(d)->taskcount; }
  // A click on a task moves the task list's focus there, then reports the click.
  static void click(TDialog* d, int32_t position) {
    drives(d)->tasklist->FocusItem(position, true);
    drives(d)->tasklist->SendCommandToParent(cmItemClicked, position);
  }
  static std::u16string node(const test::FakeSys& f, const char* name) {
    return test::u16(f.node(name));
  }
  static int32_t itemof(TDialog* d, int32_t index) {
    const auto& items = drives(d)->items;
    auto it = std::find(items.begin(), items.end(), index);
    return it == items.end() ? -1 : int32_t(it - items.begin());
  }

  test::FakeSys f;
  BoxRecorder boxes;
  test::FakeFileDialogs files;
  DialogScript script;
  std::vector<int32_t> notified;
  THintDesc savedhints;
};

// The first run shows the disks: a highlighted task over an empty list read as "no disks".
TEST_F(DiskDlgUi, FirstRunShowsTheDisks) {
  test::populate(f);
  bool checked = false;
  script.waitfor([](TDialog* d) { return ready(d) && !drives(d)->items.empty(); })
      .then([&](TDialog* d) {
    tdrivesdialog* dd = drives(d);
    EXPECT_EQ(dd->taskcount, 2);
    EXPECT_TRUE(dd->tasklist->Checked(0));
    EXPECT_FALSE(dd->tasklist->Checked(1));
    EXPECT_EQ(dd->devlist->service, kServiceDisks);
    EXPECT_EQ(dd->items.size(), 10u);
    checked = true;
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  uint8_t task = 0;
  devinitparams out;
  EXPECT_FALSE(run(task, out));
  EXPECT_TRUE(checked);
  EXPECT_EQ(drivesdlg_lastservice, kServiceDisks);
}

TEST_F(DiskDlgUi, MovingTheFocusOpensEachDiskReadOnlyAndReleasesThePrevious) {
  test::populate(f);
  std::weak_ptr<devopenstate> first;
  const int32_t sda = [&] {
    std::vector<int32_t> l;
    int32_t def;
    devsenum_get_devices(l, def);
    return FindDeviceByDevicePath(node(f, "sda").c_str());
  }();
  notified.clear();
  script.waitfor(ready)
      .then([&](TDialog* d) { click(d, 0); })
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        EXPECT_EQ(dd->devlist->service, kServiceDisks);
        EXPECT_TRUE(dd->tasklist->Checked(0));
        EXPECT_FALSE(dd->tasklist->Checked(1));
        ASSERT_EQ(dd->items.size(), 10u);
        EXPECT_EQ(dd->focused(), 0);  // the first disk in natural order
        ASSERT_TRUE(dd->loaded);
        EXPECT_EQ(::fcntl(dd->params.handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
        first = dd->params.openstate;
        EXPECT_EQ(drivesdlg_instance(), dd);
        // The focus moves to sda: it is read, the first disk released.
        dd->devlist->FocusItem(itemof(d, sda), true);
        EXPECT_TRUE(dd->loaded);
        EXPECT_EQ(dd->params.devindex, sda);
        EXPECT_TRUE(first.expired());
        EXPECT_EQ(::fcntl(dd->params.handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
        first = dd->params.openstate;
        // Its title now carries what was read; the description line too.
        char16_t t[600];
        dd->devlist->GetSZText(itemof(d, sda), 0, t, 599);
        EXPECT_NE(std::u16string(t).find(u"Samsung SSD 860 EVO 500GB"), std::u16string::npos);
        EXPECT_NE(dd->description.find(u"Samsung"), std::u16string::npos);
        EXPECT_TRUE(dd->paramsbutton->ViewEnabled());
        test::grab(d, "diskdlg_devices.png");
        AfxPostCommandToWnd(d, cmCancel, 0);
      });
  uint8_t task = 0x30;
  devinitparams out;
  EXPECT_FALSE(run(task, out));
  EXPECT_EQ(task, 0x30);  // unchanged by a cancel
  EXPECT_TRUE(first.expired());  // nothing stays open
  EXPECT_EQ(std::count(notified.begin(), notified.end(), kCmdDeviceListChanged), 1);
}

TEST_F(DiskDlgUi, ImagesComeFromTheFileDialog) {
  test::ScratchDir dir;
  std::vector<std::u16string> chosen;
  for (const char* n : {"a.img", "b.img", "c.img"}) {
    ASSERT_TRUE(test::writefile(dir.file(n), std::vector<uint8_t>(65536, 1)));
    chosen.push_back(test::u16(dir.file(n)));
  }
  script.waitfor(ready)
      .then([&](TDialog* d) { click(d, 1); })  // no recent image: the file dialog at once
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        ASSERT_EQ(files.requests.size(), 1u);
        EXPECT_TRUE(files.requests[0].multi);
        EXPECT_EQ(dd->items, std::vector<int32_t>{-1});  // cancelled: only "Open Image / Log..."
        char16_t t[64];
        dd->devlist->GetSZText(0, 0, t, 63);
        EXPECT_EQ(std::u16string(t), loadstrW(3005));
        EXPECT_EQ(dd->devlist->GetItemIcon(0), 1);
        files.choices.push_back(chosen);
        dd->devlist->OnLButtonClick(0, true, false, false);  // the item opens the dialog again
      })
      .waitfor([&](TDialog*) { return files.requests.size() == 2; })
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        ASSERT_EQ(devserv_devimagecount(), 3);
        EXPECT_EQ(std::u16string(devserv_getdevimagepath(0)), chosen[2]);  // the last one first
        ASSERT_GE(dd->focused(), 0);
        EXPECT_EQ(dd->items[size_t(dd->focused())], 0);
        EXPECT_TRUE(dd->loaded);
        EXPECT_EQ(std::u16string(dd->params.path), chosen[2]);
        AfxPostCommandToWnd(d, cmOK, 0);
      });
  uint8_t task = 0;
  devinitparams out;
  ASSERT_TRUE(run(task, out));
  EXPECT_EQ(std::u16string(out.path), chosen[2]);
  EXPECT_EQ(drivesdlg_lastservice, kServiceImages);
  EXPECT_EQ(drivesdlg_lastdevice, 0);
  close_device_initparams(out);
}

TEST_F(DiskDlgUi, TasksEndTheDialogAtOnce) {
  test::populate(f);
  struct Case {
    uint8_t offered;
    int32_t position;
    uint8_t result;
  } cases[] = {{0x30, 2, 0x10}, {0x30, 3, 0x20}, {0x10, 2, 0x10}};
  for (const Case& c : cases) {
    DialogScript s;
    g_script = &s;
    s.waitfor(ready).then([&](TDialog* d) {
      EXPECT_EQ(drives(d)->taskcount, c.offered == 0x30 ? 4 : 3);
      click(d, 0);
    }).then([&](TDialog* d) { click(d, c.position); });
    uint8_t task = c.offered;
    devinitparams out;
    ASSERT_TRUE(GetDeviceInitParams(&owner, &task, out));
    EXPECT_FALSE(s.timedout);
    EXPECT_EQ(task, c.result);
    EXPECT_FALSE(out.openstate);
    EXPECT_NE(drivesdlg_lastservice, kServiceRaid);
  }
  g_script = &script;
}

// The selection flow with this dialog installed: "Construct RAID" goes to the construction
// dialog; cancelling that brings the selection back, and a disk chosen there is the result.
DialogScript* g_afterraid = nullptr;
int g_constructions = 0;
bool cancelconstruction(TUIObjectCtrl*, raidparams&, uint8_t, int32_t&) {
  ++g_constructions;
  g_script = g_afterraid;  // the selection's second run
  return false;
}

TEST_F(DiskDlgUi, SelectionFlowTakesTheTaskAndThenTheDisk) {
  test::populate(f);
  std::vector<int32_t> l;
  int32_t def;
  devsenum_get_devices(l, def);
  const int32_t sda = FindDeviceByDevicePath(node(f, "sda").c_str());
  script.waitfor(ready).then([&](TDialog* d) { click(d, 0); }).then([&](TDialog* d) {
    EXPECT_EQ(drives(d)->taskcount, 3);  // the flow offers "Construct RAID" alone
    click(d, 2);
  });
  DialogScript second;
  second.waitfor(ready).then([&](TDialog* d) {
    drives(d)->devlist->FocusItem(itemof(d, sda), true);
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  g_afterraid = &second;
  g_constructions = 0;
  devselect_dialogs dialogs;
  dialogs.selectdevice = diskdlg_selectdevice;
  dialogs.constructraid = cancelconstruction;
  dev_setselectdialogs(dialogs);
  DeviceParams dp;
  uint8_t request = 0;
  const bool chosen = GetDeviceInitParamsEx(&owner, dp, nullptr, request);
  dev_setselectdialogs(devselect_dialogs{});
  g_script = &script;
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(script.timedout);
  EXPECT_FALSE(second.timedout);
  EXPECT_EQ(g_constructions, 1);
  EXPECT_EQ(dp.init.devindex, sda);
  EXPECT_GE(dp.init.handle(), 0);
  EXPECT_TRUE(dp.raid.members.empty());
  close_device_initparams(dp.init);
}

TEST_F(DiskDlgUi, OkFollowsTheTaskListFocusAndRefusesWhatCannotBeRead) {
  test::populate(f);
  script.waitfor(ready)
      .then([&](TDialog* d) { click(d, 0); })
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        // The task list's focus moves to "Disk Images / Logs" without a click: OK switches.
        dd->tasklist->FocusItem(1, true);
        AfxPostCommandToWnd(d, cmOK, 0);
      })
      .waitfor([&](TDialog* d) { return drives(d)->devlist->service == kServiceImages; })
      .then([&](TDialog* d) {
        EXPECT_EQ(files.requests.size(), 1u);  // no recent images: the file dialog, cancelled
        click(d, 0);
      })
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        // A disk whose node vanished cannot be read: OK says so and keeps the dialog.
        dd->tasklist->FocusItem(0, true);
        std::filesystem::remove(f.node("sdb"));
        const int32_t sdb = FindDeviceByDevicePath(node(f, "sdb").c_str());
        dd->devlist->FocusItem(itemof(d, sdb), true);
        EXPECT_FALSE(dd->loaded);
        EXPECT_TRUE(dd->attempted);
        AfxPostCommandToWnd(d, cmOK, 0);
      })
      .then([&](TDialog* d) {
        EXPECT_TRUE(BoxRecorder::saw(1060));
        EXPECT_TRUE(drives(d)->GetModalStateFlag());
        AfxPostCommandToWnd(d, cmCancel, 0);
      });
  uint8_t task = 0;
  devinitparams out;
  EXPECT_FALSE(run(task, out));
}

TEST_F(DiskDlgUi, NoDisksAreReported) {
  script.waitfor(ready).then([&](TDialog* d) { click(d, 0); }).then([&](TDialog* d) {
    EXPECT_TRUE(drives(d)->items.empty());
    EXPECT_EQ(drives(d)->params.devindex, -1);
    EXPECT_TRUE(BoxRecorder::saw(1003));
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  uint8_t task = 0;
  devinitparams out;
  EXPECT_FALSE(run(task, out));
}

TEST_F(DiskDlgUi, OkHandsTheOpenDiskToTheCallerAndTheNextRunStartsThere) {
  test::populate(f);
  std::vector<int32_t> l;
  int32_t def;
  devsenum_get_devices(l, def);
  const int32_t sda = FindDeviceByDevicePath(node(f, "sda").c_str());
  script.waitfor(ready)
      .then([&](TDialog* d) { click(d, 0); })
      .then([&](TDialog* d) {
        drives(d)->devlist->FocusItem(itemof(d, sda), true);
        drives(d)->showparts->setlvalue(0);
        AfxPostCommandToWnd(d, cmOK, 0);
      });
  uint8_t task = 0x30;
  devinitparams out;
  ASSERT_TRUE(run(task, out));
  EXPECT_EQ(task, 0);
  EXPECT_EQ(out.devclass, 0);
  EXPECT_EQ(out.devindex, sda);
  EXPECT_EQ(out.callertag, 0);
  EXPECT_EQ(devcfg::showpartitions, 0);
  ASSERT_GE(out.handle(), 0);
  EXPECT_EQ(out.openstate.use_count(), 1);  // the dialog kept no reference
  EXPECT_EQ(drivesdlg_lastservice, kServiceDisks);
  EXPECT_EQ(drivesdlg_lastdevice, sda);
  close_device_initparams(out);
  // The next run starts with the disks and sda focused.
  DialogScript again;
  g_script = &again;
  bool seen = false;
  again.waitfor(ready).then([&](TDialog* d) {
    tdrivesdialog* dd = drives(d);
    EXPECT_EQ(dd->devlist->service, kServiceDisks);
    EXPECT_TRUE(dd->tasklist->Checked(0));
    EXPECT_EQ(dd->focused(), itemof(d, sda));
    EXPECT_TRUE(dd->loaded);
    EXPECT_EQ(dd->showparts->getlvalue(), 0u);
    seen = true;
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(GetDeviceInitParams(&owner, &task, out));
  EXPECT_TRUE(seen);
  g_script = &script;
}

// The I/O parameters dialog from "Parameters": a correction the check refuses opens it again,
// Cancel then reads the list again; OK with sound values ends the selection.
int g_ioruns = 0;
int32_t ioround(TUIEventTarget*, TDialog* d, void*) {
  auto* io = static_cast<tdevioparamsdlg*>(d);
  EXPECT_EQ(io->req.params, &drivesdlg_instance()->params);
  EXPECT_EQ(io->req.callback, devinit_ioparams_notifier);
  switch (++g_ioruns) {
    case 1:
      io->req.params->bps = 520;  // the user picks an odd sector size; the check asks
      return cmOK;
    case 2:
      return cmCancel;
    default:
      return cmOK;
  }
}

TEST_F(DiskDlgUi, ParametersRoundEndsOrReopens) {
  test::populate(f);
  std::vector<int32_t> l;
  int32_t def;
  devsenum_get_devices(l, def);
  const int32_t sda = FindDeviceByDevicePath(node(f, "sda").c_str());
  g_ioruns = 0;
  ioparamsdialogrunner = ioround;
  BoxRecorder::answers() = {cmNo};
  script.waitfor(ready)
      .then([&](TDialog* d) { click(d, 0); })
      .then([&](TDialog* d) {
        drives(d)->devlist->FocusItem(itemof(d, sda), true);
        AfxPostCommandToWnd(d, tdrivesdialog::cmParameters, 0);
      })
      .then([&](TDialog* d) {
        tdrivesdialog* dd = drives(d);
        EXPECT_EQ(g_ioruns, 2);
        EXPECT_TRUE(BoxRecorder::saw(1067));
        EXPECT_TRUE(dd->refused);
        EXPECT_TRUE(dd->loaded);  // read again from the list
        EXPECT_EQ(dd->params.bps, 512u);
        EXPECT_EQ(dd->params.devindex, sda);
        AfxPostCommandToWnd(d, tdrivesdialog::cmParameters, 0);
      });
  uint8_t task = 0;
  devinitparams out;
  ASSERT_TRUE(run(task, out));
  EXPECT_EQ(g_ioruns, 3);
  EXPECT_EQ(out.devindex, sda);
  close_device_initparams(out);
}

TEST_F(DiskDlgUi, HintsAndThePicture) {
  test::populate(f);
  hints.on = 1;
  drivesdlg_lastservice = kServiceDisks;
  script.waitfor(ready).then([&](TDialog* d) {
    tdrivesdialog* dd = drives(d);
    EXPECT_EQ(dd->hintset.count, 3);
    EXPECT_TRUE(test::grab(d, "diskdlg_hints.png"));
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  uint8_t task = 0x30;
  devinitparams out;
  EXPECT_FALSE(run(task, out));
}

// ---- The consistency check ----

devinitparams geometry(uint64_t lba, uint32_t bps, uint64_t cyl = 0, uint16_t heads = 255,
                       uint16_t sectors = 63) {
  devinitparams p;
  p.devclass = -1;
  p.isphysical = 1;
  p.lbasize = lba;
  p.bps = bps;
  p.cylinders = cyl;
  p.heads = heads;
  p.sectors = sectors;
  return p;
}

// What the system (count of size) and the drive (capacity of sectorsize) report.
devinitparams reported(uint64_t lba, uint32_t bps, uint64_t count, uint32_t size,
                       uint64_t capacity = 0, uint32_t sectorsize = 0) {
  devinitparams p = geometry(lba, bps);
  p.blockcount = count;
  p.blocksize = size;
  p.exdrv.capacity = capacity;
  p.exdrv.sectorsize = sectorsize;
  return p;
}

TEST_F(DiskDlgUi, ConsistencyCheck) {
  struct Case {
    const char* what;
    devinitparams p;
    std::vector<int32_t> answers;
    bool ok;
    size_t boxes;
    std::vector<uint16_t> texts;  // shown in the boxes
    uint64_t lba, cylinders;
  };
  auto optical = [] {
    devinitparams p = geometry(1000, 512, 0, 64, 32);
    p.exdrv.atapi = 1;
    return p;
  };
  const uint64_t huge = 0x7FFF000000000000ull;
  const Case cases[] = {
      {"4096-byte sectors pass", geometry(1000, 4096), {}, true, 0, {}, 1000, 0},
      {"520-byte sectors: No", geometry(1000, 520), {cmNo}, false, 1, {1067}, 1000, 0},
      {"520-byte sectors: Yes", geometry(1000, 520), {cmYes}, true, 1, {1067}, 1000, 0},
      {"an optical drive with 512-byte sectors", optical(), {cmNo}, false, 1, {1067}, 1000, 0},
      {"no size, nothing reported", geometry(0, 512), {}, false, 1, {1060}, 0, 0},
      {"a size that does not fit 63 bits", reported(huge, 512, huge, 512), {}, false, 1, {1055},
       huge, 0},
      {"a sector size above 64 KiB", geometry(1000, 131072), {}, false, 1, {1056}, 1000, 0},
      {"cylinders 0 raised silently", geometry(1000000, 512, 0), {}, true, 0, {}, 1000000, 62},
      {"cylinders raised on Yes", geometry(1000000, 512, 10), {cmYes}, true, 1, {1058}, 1000000, 62},
      {"cylinders kept on No", geometry(1000000, 512, 10), {cmNo}, true, 1, {1058}, 1000000, 10},
      {"a geometry past the size: raised", geometry(1000, 512, 1), {cmYes}, true, 1, {1057},
       16065, 1},
      {"a geometry past the size: refused", geometry(1000, 512, 1), {cmNo}, false, 1, {1057},
       1000, 1},
      {"exactly what the system reports", reported(1000, 512, 1000, 512), {}, true, 0, {}, 1000, 0},
      {"the system reports less: go on", reported(1000, 512, 900, 512), {cmYes}, true, 1,
       {3002, 1064, 3003}, 1000, 0},
      {"the system reports more: stop", reported(1000, 512, 2000, 512), {cmNo}, false, 1,
       {3001, 1064}, 1000, 0},
      {"the drive reports more: informed", reported(1000, 512, 0, 0, 2000, 512), {}, true, 1,
       {3001, 3002, 3008, 3009, 3010}, 1000, 0},
  };
  for (const Case& c : cases) {
    devinitparams p = c.p;
    BoxRecorder::shown().clear();
    BoxRecorder::answers() = c.answers;
    EXPECT_EQ(_device_iscorrect_initparams(nullptr, p), c.ok) << c.what;
    EXPECT_EQ(BoxRecorder::shown().size(), c.boxes) << c.what;
    for (uint16_t id : c.texts) EXPECT_TRUE(BoxRecorder::saw(id)) << c.what << " " << id;
    EXPECT_EQ(p.lbasize, c.lba) << c.what;
    EXPECT_EQ(p.cylinders, c.cylinders) << c.what;
  }
  // The capacity box is titled "Device capacity"; it only informs when nothing asks back.
  devinitparams p = reported(1000, 512, 0, 0, 2000, 512);
  BoxRecorder::shown().clear();
  BoxRecorder::answers() = {cmCancel};
  EXPECT_TRUE(_device_iscorrect_initparams(nullptr, p));
  ASSERT_EQ(BoxRecorder::shown().size(), 1u);
  EXPECT_EQ(BoxRecorder::shown()[0].title, loadstrW(1004));
  EXPECT_EQ(BoxRecorder::shown()[0].flags & 0x30F, 1u);  // a warning without Yes and No
}

}  // namespace
}  // namespace vorn
