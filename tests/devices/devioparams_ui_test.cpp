// The I/O parameters dialog on real widgets (offscreen): the capacity for a typed sector size,
// the transfer-size bounds, the jump and filler controls, the "now" boxes and the run-time
// defaults at OK, handle reset and image type, the image-type callback, loading and saving
// settings files, the SMART controls; and the SMART dialog itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devioparams_ui.h"
#include "devices/devsmart_ui.h"
#include "devices/diskdlg_ui.h"
#include "devices/devparams_ui.h"
#include "devsmart_sectors.h"
#include "devtest_support.h"
#include "dlgtest_support.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;
using namespace test::smart;

bool acceptall(devinitparams*, bool, bool, intptr_t, int32_t) { return true; }
bool refuseall(devinitparams*, bool, bool, intptr_t, int32_t) { return false; }

std::u16string shown(TView* v) { return static_cast<TInputInt*>(v)->ShownText(); }
std::u16string shown(TComboBoxCtrl* v) { return v->GetCurSel() >= 0 ? v->GetListStr(v->GetCurSel()) : std::u16string(); }
void type(TView* v, const char16_t* text) { v->SetUIText(text, true); }
// What the user's typing leaves in the editable sector-size list.
void type(TComboBoxCtrl* v, uint32_t value) { v->SetData(&value); }

std::u16string sizetext(uint64_t bytes) {
  char16_t t[64];
  const FmtArgs a = FmtArgs().I(bytes);
  FormatStrW(t, u"%IV", &a, 63);
  return t;
}

// Parameters of an image file of the given sectors, not opened.
devinitparams image(uint64_t sectors, uint32_t bps = 512) {
  devinitparams p;
  p.devclass = -1;
  p.devindex = -1;
  p.bps = bps;
  p.lbasize = sectors;
  p.filesize = sectors * bps;
  p.heads = 255;
  p.sectors = 63;
  p.cylinders = sectors / (255 * 63);
  devinit_setdefiosets(p.iosets);
  std::memcpy(p.path8, "/images/disk.img", 17);
  std::u16string w = u"/images/disk.img";
  std::copy(w.begin(), w.end(), p.path);
  return p;
}

DialogScript* g_script = nullptr;
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

class IoParamsUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    devcfg::devcfg_reset();
    g_script = &script;
    ioparamsdialogrunner = scriptedrun;
  }
  void TearDown() override {
    UNIT_DiskDlg_Clear();
    ioparamsdialogrunner = ExecuteDialog;
    smartdialogrunner = ExecuteDialog;
    devcfg::devcfg_reset();
    test::StringsOwnerUi::TearDown();
  }
  // A dialog prepared as a run would prepare it, not shown.
  std::unique_ptr<tdevioparamsdlg> prepare(const ioparamsdlgrec& r) {
    auto d = std::make_unique<tdevioparamsdlg>();
    d->req = r;
    d->OnInitDialog(nullptr);
    return d;
  }
  ioparamsdlgrec request(devinitparams* p, TIoParamsCallback cb = acceptall) {
    ioparamsdlgrec r;
    r.params = p;
    r.callback = cb;
    return r;
  }

  BoxRecorder boxes;
  test::FakeFileDialogs files;
  DialogScript script;
};

TEST_F(IoParamsUi, TypedSectorSizeSetsTheSizeInSectorsAndTheCapacity) {
  devinitparams p = image(1000000);
  p.blockcount = 1000000;  // as the system reports a disk
  p.blocksize = 512;
  auto d = prepare(request(&p));
  EXPECT_EQ(d->tabs->GetCurSel(), tdevioparamsdlg::kPageInterface);
  EXPECT_TRUE(d->bps->enabled);
  EXPECT_TRUE(d->okbutton->enabled);
  EXPECT_EQ(shown(d->capacity), sizetext(512000000));
  type(d->bps, 4096);
  d->OnControlChanged(d->bps);
  EXPECT_EQ(shown(d->lbasize), u"125000");
  EXPECT_EQ(shown(d->cylinders), u"0");
  EXPECT_EQ(shown(d->capacity), sizetext(512000000));
  EXPECT_NE(d->linetext.find(u":4096:125000:"), std::u16string::npos);
  // Not a power of two: the size in sectors and the cylinders stay, the capacity follows.
  type(d->cylinders, u"7");
  type(d->bps, 1000);
  d->OnControlChanged(d->bps);
  EXPECT_EQ(shown(d->lbasize), u"125000");
  EXPECT_EQ(shown(d->cylinders), u"7");
  EXPECT_EQ(shown(d->capacity), sizetext(125000000));
  EXPECT_TRUE(d->okbutton->enabled);
  type(d->bps, 0);
  d->OnControlChanged(d->bps);
  EXPECT_EQ(shown(d->capacity), u"");
  EXPECT_FALSE(d->okbutton->enabled);
  // An image file has no size from the system: its file size counts.
  devinitparams q = image(1000000);
  auto e = prepare(request(&q));
  type(e->bps, 4096);
  e->OnControlChanged(e->bps);
  EXPECT_EQ(shown(e->lbasize), u"125000");
  // A typed size in sectors changes the capacity and clears the cylinders.
  type(e->lbasize, u"1000");
  e->OnControlChanged(e->lbasize);
  EXPECT_EQ(shown(e->capacity), sizetext(4096000));
  EXPECT_EQ(shown(e->cylinders), u"0");
  // Without a callback the interface is not changeable: the "I/O Errors" page opens.
  auto f = prepare(request(&q, nullptr));
  EXPECT_EQ(f->tabs->GetCurSel(), tdevioparamsdlg::kPageErrors);
  EXPECT_FALSE(f->bps->enabled);
  EXPECT_TRUE(f->menubutton->enabled);
}

TEST_F(IoParamsUi, TransferSizeStaysWithinTheDoubleBuffer) {
  devinitparams p = image(100000);
  auto d = prepare(request(&p));
  EXPECT_EQ(shown(d->transfer), u"256");  // 131,072 bytes
  struct Case {
    const char16_t* text;
    bool ok;
  } cases[] = {{u"1", true}, {u"4096", true}, {u"4097", false}, {u"0", false}, {u"x", false}};
  for (const Case& c : cases) {
    type(d->transfer, c.text);
    d->OnControlChanged(d->transfer);
    EXPECT_EQ(d->okbutton->enabled, c.ok) << std::string(c.text, c.text + 1);
  }
  // A closing command with a faulty value shows the page that holds it.
  d->tabs->SelectPage(0);
  EXPECT_FALSE(d->Valid(cmOK));
  EXPECT_EQ(d->tabs->GetCurSel(), tdevioparamsdlg::kPageAdditional);
  EXPECT_TRUE(d->Valid(cmCancel));
  // The time-out inputs are off and show -1.
  EXPECT_FALSE(d->timeout1->enabled);
  EXPECT_FALSE(d->timeout2->enabled);
  EXPECT_EQ(shown(d->timeout1), u"-1");
}

TEST_F(IoParamsUi, JumpAndFillerControlsFollowTheValues) {
  devinitparams p = image(100000);
  p.iosets.retries = 0;
  p.iosets.seekretries = 0;
  p.iosets.deviojump = 0;
  p.iosets.deviojumpreturn = 1;
  auto d = prepare(request(&p));
  EXPECT_EQ(p.iosets.deviojumpreturn, 0);  // cleared for a jump of 0
  EXPECT_FALSE(d->jumpreturn->getlvalue() & 1);
  EXPECT_FALSE(d->jumpreturn->enabled);
  EXPECT_FALSE(d->skipfiller->enabled);  // opened with no jump
  d->OnControlChanged(d->retries);
  EXPECT_TRUE(d->skipfiller->enabled);  // no retries at all: skipped sectors can occur
  type(d->retries, u"3");
  d->OnControlChanged(d->retries);
  EXPECT_FALSE(d->skipfiller->enabled);
  type(d->jump, u"16");
  d->OnControlChanged(d->jump);
  EXPECT_TRUE(d->skipfiller->enabled);
  EXPECT_TRUE(d->jumpreturn->enabled);
  d->jumpreturn->setlvalue(1);
  type(d->jump, u"4097");  // more than the double buffer holds
  d->OnControlChanged(d->jump);
  EXPECT_FALSE(d->jumpreturn->enabled);
  EXPECT_FALSE(d->jumpreturn->getlvalue() & 1);
  // The bad filler list follows its box.
  d->badfilleron->setlvalue(0);
  d->OnControlChanged(d->badfilleron);
  EXPECT_FALSE(d->badfiller->enabled);
  EXPECT_EQ(shown(d->badfiller), u"20444142");
}

TEST_F(IoParamsUi, OkKeepsTheWorkingCopiesAndSetsTheRunDefaults) {
  devinitparams p = image(100000);
  device dev;
  dev.params.init = p;
  dev.sectorsize = 512;
  struct Case {
    int32_t oplocks;
    uint8_t workingcopy;  // of the I/O-error question after OK with "now" ticked
  } cases[] = {{0, 1}, {1, 0}};
  for (const Case& c : cases) {
    dev.oplockcount = c.oplocks;
    dev.params.init.iosets.queryioerrors = dev.params.init.iosets.queryioerrors_op = 1;
    DialogScript s;
    g_script = &s;
    s.then([&](TDialog* dd) {
      auto* d = static_cast<tdevioparamsdlg*>(dd);
      EXPECT_EQ(d->ionow->enabled, c.oplocks > 0);
      d->ionow->setlvalue(1);
      type(d->retries, u"7");
      type(d->seekretries, u"3");
      type(d->jump, u"64");
      type(d->transfer, u"128");
      AfxPostCommandToWnd(d, cmOK, 0);
    });
    EXPECT_EQ(dev_ioparamsdlg(&owner, &dev), cmOK);
    EXPECT_FALSE(s.timedout);
    const iosets& got = dev.params.init.iosets;
    EXPECT_EQ(got.queryioerrors, 1);
    EXPECT_EQ(got.queryioerrors_op, c.workingcopy) << c.oplocks;
    EXPECT_EQ(got.retries, 7u);
    EXPECT_EQ(got.buffer, 65536u);
  }
  g_script = &script;
  // Devices opened afterwards start with these values; the questions stay as configured.
  iosets fresh;
  devinit_setdefiosets(fresh);
  EXPECT_EQ(fresh.retries, 7u);
  EXPECT_EQ(fresh.seekretries, 3u);
  EXPECT_EQ(fresh.deviojump, 64u);
  EXPECT_EQ(fresh.buffer, 65536u);
  EXPECT_EQ(fresh.queryioerrors, 1);
  // A Cancel changes nothing.
  DialogScript cancel;
  g_script = &cancel;
  cancel.then([&](TDialog* dd) {
    type(static_cast<tdevioparamsdlg*>(dd)->retries, u"99");
    AfxPostCommandToWnd(dd, cmCancel, 0);
  });
  EXPECT_EQ(dev_ioparamsdlg(&owner, &dev), cmCancel);
  EXPECT_EQ(dev.params.init.iosets.retries, 7u);
  g_script = &script;
}

TEST_F(IoParamsUi, HandleResetAndImageType) {
  devinitparams disk = image(1000);
  disk.isphysical = 1;
  auto d = prepare(request(&disk));
  EXPECT_FALSE(d->handlereset->enabled);
  EXPECT_FALSE(d->imagetype->visible);  // not an image file
  devinitparams vhd = image(1000);
  vhd.imagetype = 1;
  auto e = prepare(request(&vhd));
  EXPECT_TRUE(e->handlereset->enabled);
  EXPECT_TRUE(e->imagetype->visible);
  EXPECT_EQ(e->imagetype->GetCurSel(), 1);
  for (int32_t chosen : {3, 2, 0}) {  // "EWF" is stored as a raw image
    e->imagetype->SetCurSel(chosen);
    devinitparams copy = vhd;
    e->GetValues(nullptr, nullptr, &copy);
    EXPECT_EQ(copy.imagetype, chosen == 3 ? 0 : chosen);
  }
}

TEST_F(IoParamsUi, RefusedImageTypeClosesTheDialog) {
  devinitparams p = image(1000);
  script.then([&](TDialog* dd) {
    auto* d = static_cast<tdevioparamsdlg*>(dd);
    d->imagetype->SetCurSel(2);
    d->OnControlChanged(d->imagetype);
  });
  ioparamsdlgrec r = request(&p, refuseall);
  EXPECT_EQ(dev_ioparamsdlgex(&owner, r), cmCancel);
  EXPECT_FALSE(script.timedout);
}

TEST_F(IoParamsUi, SettingsFilesLoadAndSave) {
  test::ScratchDir dir;
  devinitparams p = image(1000);
  auto d = prepare(request(&p));
  // The menu offers "Save..." only with valid values.
  static bool saveoffered = true;
  d->menurunner = [](tdevioparamsdlg*, bool save) -> int32_t {
    saveoffered = save;
    return 0;
  };
  type(d->retries, u"-1");
  d->DevIOMenu();
  EXPECT_FALSE(saveoffered);
  type(d->retries, u"12");
  d->DevIOMenu();
  EXPECT_TRUE(saveoffered);
  // Save: "[ioparams]" and the twelve lines of the values in the controls.
  const std::u16string saved = test::u16(dir.file("mine.ini"));
  files.choices.push_back({saved});
  d->OnCommand(tdevioparamsdlg::cmSave, 0);
  const std::vector<uint8_t> bytes = test::readfile(dir.file("mine.ini"));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.rfind("[ioparams]\nqueryioerrors=1\nquerydrivenotready=1\nretries=12\n", 0), 0u)
      << text;
  EXPECT_EQ(devinit_iosetsfilename(), saved);
  EXPECT_EQ(p.iosets.retries, 1u);  // the edited record changes only at OK
  // Load: a file without the section is reported and changes nothing.
  ASSERT_TRUE(test::writefile(dir.file("other.ini"), {'x', '=', '1', '\n'}));
  files.choices.push_back({test::u16(dir.file("other.ini"))});
  d->OnCommand(tdevioparamsdlg::cmLoad, 0);
  EXPECT_TRUE(BoxRecorder::saw(1653));
  EXPECT_EQ(shown(d->retries), u"12");
  // A section is shown in the controls.
  const std::string ini = "[ioparams]\nretries=5\ndeviojump=32\n";
  ASSERT_TRUE(test::writefile(dir.file("five.ini"), std::vector<uint8_t>(ini.begin(), ini.end())));
  files.choices.push_back({test::u16(dir.file("five.ini"))});
  d->OnCommand(tdevioparamsdlg::cmLoad, 0);
  EXPECT_EQ(shown(d->retries), u"5");
  EXPECT_EQ(shown(d->jump), u"32");
  EXPECT_EQ(p.iosets.retries, 1u);
  // A file that cannot be created is reported.
  files.choices.push_back({test::u16(dir.file("missing/x.ini"))});
  d->OnCommand(tdevioparamsdlg::cmSave, 0);
  EXPECT_TRUE(BoxRecorder::saw(1651));
}

TEST_F(IoParamsUi, SmartControlsFollowWhatTheDriveAnswers) {
  MockDrive drive;
  drive.values.assign(512, 0);
  entry(drive.values, 0, 0x05, 100, 100, 0);
  entry(drive.values, 1, 0x09, 97, 97, 12345);
  drive.thresholds.assign(512, 0);
  threshold(drive.thresholds, 0, 0x05, 36);
  test::ScratchDir dir;
  ASSERT_TRUE(test::writefile(dir.file("disk"), std::vector<uint8_t>(4096, 0)));
  devinitparams p;
  const std::u16string path = test::u16(dir.file("disk"));
  ASSERT_TRUE(get_imagedevice_params(nullptr, p, path.c_str(), -1, 0));
  p.isphysical = 1;
  p.exdrv.satpossible = 1;  // a SATA disk behind the SCSI layer
  auto d = prepare(request(&p, nullptr));
  EXPECT_FALSE(d->smartbutton->enabled);
  EXPECT_TRUE(d->satbutton->visible);
  EXPECT_FALSE(d->smartstate->visible);
  d->OnCommand(tdevioparamsdlg::cmSatIdent, 0);
  EXPECT_TRUE(d->smartbutton->enabled);
  EXPECT_FALSE(d->satbutton->visible);
  EXPECT_EQ(shown(d->smartstate), u"Enabled");
  // The SMART dialog shows what the drive reads, thresholds on request.
  static int rows = -1;
  static std::u16string name, raw, thresh;
  smartdialogrunner = [](TUIEventTarget*, TDialog* dd, void* record) -> int32_t {
    auto* s = static_cast<tdevsmartdlg*>(dd);
    s->OnInitDialog(record);
    rows = s->list->Range();
    char16_t t[64];
    s->list->GetSZText(1, 1, t, 63);
    name = t;
    s->list->GetSZText(1, 5, t, 63);
    raw = t;
    s->view->thresholdsloaded = read_smart_thresholds(*s->view->params, s->view->thresholds);
    s->list->GetSZText(0, 4, t, 63);
    thresh = t;
    return cmOK;
  };
  d->OnCommand(tdevioparamsdlg::cmSmart, 0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(name, u"Power-On Hours");
  EXPECT_EQ(raw, u"3039");
  EXPECT_EQ(thresh, u"36");
  // A drive that does not answer: no dialog and no message.
  rows = -1;
  drive.answers = false;
  d->OnCommand(tdevioparamsdlg::cmSmart, 0);
  EXPECT_EQ(rows, -1);
  EXPECT_TRUE(BoxRecorder::shown().empty());
  // No ATA behind the node (NVMe, loop, images): "Not detected".
  devinitparams nvme = image(1000);
  nvme.isphysical = 1;
  auto e = prepare(request(&nvme, nullptr));
  EXPECT_FALSE(e->smartbutton->enabled);
  EXPECT_FALSE(e->satbutton->visible);
  EXPECT_EQ(shown(e->smartstate), u"Not detected");
  close_device_initparams(p);
}

TEST_F(IoParamsUi, PagesOnScreenAndTheKeptDialogRunsAgain) {
  devinitparams p = image(204800);
  p.imagetype = 1;
  p.iosets.deviojump = 256;
  script.then([&](TDialog* d) { EXPECT_TRUE(test::grab(d, "ioparams_interface.png")); })
      .then([&](TDialog* d) { static_cast<tdevioparamsdlg*>(d)->tabs->SelectPage(1); })
      .then([&](TDialog* d) { EXPECT_TRUE(test::grab(d, "ioparams_errors.png")); })
      .then([&](TDialog* d) { static_cast<tdevioparamsdlg*>(d)->tabs->SelectPage(2); })
      .then([&](TDialog* d) {
        EXPECT_TRUE(test::grab(d, "ioparams_additional.png"));
        AfxPostCommandToWnd(d, cmCancel, 0);
      });
  ioparamsdlgrec r = request(&p);
  EXPECT_EQ(dev_ioparamsdlgex(&owner, r), cmCancel);
  tdevioparamsdlg* kept = devioparams_instance();
  ASSERT_NE(kept, nullptr);
  DialogScript again;
  g_script = &again;
  again.then([&](TDialog* d) {
    EXPECT_EQ(d, kept);
    AfxPostCommandToWnd(d, cmOK, 0);
  });
  EXPECT_EQ(dev_ioparamsdlgex(&owner, r), cmOK);
  EXPECT_FALSE(again.timedout);
  g_script = &script;
}

// The SMART dialog run on screen: its rows and the thresholds box.
TEST_F(IoParamsUi, SmartDialogOnScreen) {
  MockDrive drive;
  drive.values.assign(512, 0);
  entry(drive.values, 0, 0x05, 100, 100, 0);
  entry(drive.values, 2, 0x09, 97, 97, 0x10000);
  entry(drive.values, 3, 0xC2, 36, 52, 0x0000002D00120024ull);
  drive.thresholds.assign(512, 0);
  threshold(drive.thresholds, 0, 0x05, 10);
  test::ScratchDir dir;
  ASSERT_TRUE(test::writefile(dir.file("disk"), std::vector<uint8_t>(4096, 0)));
  devinitparams p;
  const std::u16string path = test::u16(dir.file("disk"));
  ASSERT_TRUE(get_imagedevice_params(nullptr, p, path.c_str(), -1, 0));
  p.isphysical = 1;
  smartdialogrunner = scriptedrun;
  script.then([&](TDialog* dd) {
          auto* s = static_cast<tdevsmartdlg*>(dd);
          EXPECT_EQ(s->list->Range(), 4);
          EXPECT_EQ(s->titleline->ShownText(), u"the title");
          // A failed read leaves the box clear.
          drive.answers = false;
          s->thresholds->setlvalue(1);
          s->thresholds->SendCommandToParent(cmItemChanged, 0);
          EXPECT_FALSE(s->view->thresholdsloaded);
          EXPECT_EQ(s->thresholds->getlvalue(), 0u);
          drive.answers = true;
          s->thresholds->setlvalue(1);
          s->thresholds->SendCommandToParent(cmItemChanged, 0);
          EXPECT_TRUE(s->view->thresholdsloaded);
          EXPECT_EQ(s->thresholds->getlvalue(), 1u);
        })
      .then([&](TDialog* d) {
        EXPECT_TRUE(test::grab(d, "smart_values.png"));
        AfxPostCommandToWnd(d, cmOK, 0);
      });
  read_smart_dlg(&owner, nullptr, &p, u"the title");
  EXPECT_FALSE(script.timedout);
  EXPECT_TRUE(script.finished());
  close_device_initparams(p);
}

}  // namespace
}  // namespace vorn
