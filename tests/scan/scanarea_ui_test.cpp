// The "Scan Parameters" dialog on real widgets (offscreen): its picture checked for clipped texts
// and "Scan" disabled with the documentation note when every module box is unticked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/scanarea_ui.h"
#include "../devices/devtest_support.h"
#include "scandriver.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

class ScanAreaUi : public test::StringsOwnerUi {};

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST_F(ScanAreaUi, PictureAndNoModule) {
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS", u"FAT", u"exFAT",
                                                         u"ExtFS", u"HFS", u"RAID Auto Detection",
                                                         u"ReFS"};
  tscanarea_dlg dlg(names, kScanModulesMax);
  scanarea_data data;
  data.mask = 1u << 1;
  scanarea_request rq;
  rq.flags = 1 | 2;
  rq.values = &data;
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog* d) {
    for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
    test::SaveShot(d, "scan_area");
    dlg.modules[1]->setlvalue(0);
    dlg.boxchanged(dlg.modules[1]);
    EXPECT_FALSE(dlg.okbutton->enabled);
    EXPECT_EQ(dlg.note->text, u"Please, read the documentation for more efficient recovery");
    dlg.modules[2]->setlvalue(1);
    dlg.boxchanged(dlg.modules[2]);
    EXPECT_TRUE(dlg.okbutton->enabled);
  }, cmCancel);
}

// The older searches' range-only dialog: "&Load..." with a callback that loads ends as OK with the
// log-loaded byte (a callback that loads nothing shows the dialog again); a last sector past the
// device is refused (1471) and the range comes back.
std::function<void(test::DialogScript&)> g_build;  // the script of every run
int g_runs = 0;
bool g_timedout = false;
int32_t scripted(TUIEventTarget* owner, TDialog* d, void* record) {
  ++g_runs;
  test::DialogScript s;
  g_build(s);
  const int32_t r = s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  g_timedout = g_timedout || s.timedout;
  return r;
}

TEST_F(ScanAreaUi, OlderSearchesRangeAndLoad) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  test::BoxRecorder boxes;
  scandialogrunner = scripted;
  g_build = [](test::DialogScript& s) {
    s.waitfor([](TDialog* d) { return d->UIVisible(); }).then([](TDialog* d) {
      test::grab(d, "scan_area_older.png");
      AfxPostCommandToWnd(d, kAreaLoadLog, 0);
    });
  };
  int calls = 0;
  int64_t first = 10, last = 900;
  uint8_t loaded = 0;
  EXPECT_TRUE(selectscanareadlg_old(&owner, [&](TUIObjectCtrl*) { return ++calls == 2; }, dev.get(),
                                    first, last, loaded));
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g_runs, 2);

  g_build = [](test::DialogScript& s) {
    s.waitfor([](TDialog* d) { return d->UIVisible(); })
        .then([](TDialog* d) {
          static_cast<tscanarea_dlg*>(d)->writerange(20, 5000);
          AfxPostCommandToWnd(d, cmOK, 0);
        })
        // "Invalid input. Valid disk sectors: 0 - 999." (1471 with the device's range)
        .waitfor([](TDialog*) {
          const auto& b = test::BoxRecorder::shown();
          return !b.empty() && b.back().text.find(u"0 - 999") != std::u16string::npos;
        })
        .then([](TDialog* d) {
          static_cast<tscanarea_dlg*>(d)->writerange(20, 500);
          AfxPostCommandToWnd(d, cmOK, 0);
        });
  };
  EXPECT_TRUE(selectscanareadlg_old(&owner, nullptr, dev.get(), first, last, loaded));
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(first, 20);
  EXPECT_EQ(last, 500);
  EXPECT_FALSE(g_timedout);
  scandialogrunner = ExecuteDialog;
  UNIT_devscan_clear();
}

// "&Partition..." with a partition outside the previous scan's range asks whether to start a new
// scan; No keeps the range, Yes takes the partition.
TEST_F(ScanAreaUi, PartitionOutsideThePreviousRangeAsks) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  test::BoxRecorder boxes;
  scanarea_setpartpicker([](TUIObjectCtrl*, device*, int64_t& start, int64_t& size, uint8_t& fs) {
    start = 512 * 500;
    size = 512 * 100;
    fs = 0;
    return true;
  });
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS", u"FAT"};
  tscanarea_dlg dlg(names, 3);
  scanarea_data data;
  data.first = 0;
  data.last = 99;
  data.mask = 3;
  data.hascurrent = 1;
  data.curfirst = 0;
  data.curlast = 99;
  data.curmask = 3;
  scanarea_request rq;
  rq.flags = 2;
  rq.dev = dev.get();
  rq.values = &data;
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog*) {
    int64_t first = -1, last = -1;
    test::BoxRecorder::answers() = {7};  // No
    dlg.OnCommand(1024, 0);
    EXPECT_EQ(test::BoxRecorder::shown().size(), 1u);
    dlg.readrange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 99);
    test::BoxRecorder::answers() = {6};  // Yes
    dlg.OnCommand(1024, 0);
    dlg.readrange(first, last);
    EXPECT_EQ(first, 500);
    EXPECT_EQ(last, 599);
  }, cmCancel);
  scanarea_setpartpicker(nullptr);
}

// After a scan, boxes that need a new scan toggle without a question, each holding the click
// that follows; OK asks once: No keeps the dialog with the changes, Yes starts a new scan with the
// clearing the user ticked.
TEST_F(ScanAreaUi, ChangedBoxesAskOnceOnOk) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  test::BoxRecorder boxes;
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS", u"FAT"};
  tscanarea_dlg dlg(names, 3);
  scanarea_data data;
  data.last = data.curlast = 999;
  data.mask = data.curmask = 3;
  data.hascurrent = 1;
  scanarea_request rq;
  rq.flags = 2;
  rq.dev = dev.get();
  rq.values = &data;
  auto set = [&](TCluster* box, uint32_t value) {
    box->setlvalue(value);
    dlg.boxchanged(box);
    EXPECT_EQ(box->getlvalue(), value);
  };
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog*) {
    ASSERT_NE(dlg.restart, nullptr);
    EXPECT_TRUE(dlg.Valid(cmOK));  // nothing changed: nothing to ask
    set(dlg.modules[0], 0);
    set(dlg.modules[0], 1);
    set(dlg.modules[2], 1);
    set(dlg.modules[2], 0);
    set(dlg.modules[2], 1);
    set(dlg.jumping, 1);
    set(dlg.restart, 3);
    EXPECT_TRUE(test::BoxRecorder::shown().empty());
    test::BoxRecorder::answers() = {7};  // No
    EXPECT_FALSE(dlg.Valid(cmOK));
    ASSERT_EQ(test::BoxRecorder::shown().size(), 1u);
    EXPECT_TRUE(test::BoxRecorder::saw(2485));
    EXPECT_EQ(dlg.modules[2]->getlvalue(), 1u);
    EXPECT_EQ(dlg.jumping->getlvalue(), 1u);
    EXPECT_EQ(dlg.restart->getlvalue(), 3u);
    EXPECT_EQ(data.hascurrent, 1);
    test::BoxRecorder::answers() = {6};  // Yes
    EXPECT_TRUE(dlg.Valid(cmOK));
    EXPECT_EQ(test::BoxRecorder::shown().size(), 2u);
    EXPECT_EQ(data.hascurrent, 0);
    EXPECT_EQ(data.restart, 1);
    EXPECT_EQ(data.clear, 1);
    EXPECT_EQ(data.mask, 7u);
    EXPECT_EQ(data.jumping, 1);
  }, cmCancel);
}

// The hints: the range (unless the whole device), the module frame and the raw signatures button
// in an ordinary scan, "Scan", and "&Load..." when a log may be loaded.
TEST_F(ScanAreaUi, HintsFollowTheRequest) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS", u"FAT"};
  tscanarea_dlg dlg(names, 3);
  struct Case {
    int64_t first, last;
    uint32_t flags;
    std::vector<uint16_t> hints;
  } const cases[] = {
      {10, 900, 1 | 2, {3750, 3751, 3758, 3759, 3752, 3753}},
      {0, 999, 2, {3751, 3758, 3759, 3752}},
      {0, 500, 4, {3750, 3752}},
  };
  for (const Case& c : cases) {
    scanarea_data data;
    data.first = c.first;
    data.last = c.last;
    data.mask = 1;
    scanarea_request rq;
    rq.flags = c.flags;
    rq.dev = dev.get();
    rq.values = &data;
    test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog*) {
      ASSERT_EQ(dlg.areahints.count, int32_t(c.hints.size())) << c.first << "-" << c.last;
      for (size_t i = 0; i < c.hints.size(); i++)
        EXPECT_EQ(dlg.areahints.items[i].text.strId(), c.hints[i]) << i;
    }, cmCancel);
  }
}

// "Auto save:" chooses the log file (the default name proposed), a cancelled choice unticks it
// again, unticking empties the path; a typed path of an existing file asks before OK. Without a
// path of the caller's, the path controls stay disabled and nothing is autosaved.
TEST_F(ScanAreaUi, AutosavePathIsChosenAndConfirmed) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  test::ScratchDir dir;
  const std::string existing = dir.file("old.log");
  { std::ofstream(existing) << "x"; }
  test::BoxRecorder boxes;
  test::FakeFileDialogs files;
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS"};
  tscanarea_dlg dlg(names, 2);
  scanarea_data data;
  data.last = 999;
  data.mask = 3;
  scanarea_request rq;
  rq.flags = 2;
  rq.dev = dev.get();
  rq.values = &data;
  rq.path = data.path;
  auto tick = [&](uint32_t on) {
    dlg.autosave->setlvalue(on);
    dlg.boxchanged(dlg.autosave);
  };
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog* d) {
    ASSERT_NE(dlg.autosave, nullptr);
    // Cancelled with an empty path: unticked, the controls disabled.
    tick(1);
    ASSERT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(files.requests[0].filename, u"fullscan.log");
    EXPECT_EQ(dlg.autosave->getlvalue() & 1, 0u);
    EXPECT_FALSE(dlg.pathinput->ViewEnabled());
    EXPECT_EQ(data.path[0], 0);
    // Chosen: ticked, the path shown.
    files.choices = {{u"/tmp/chosen.log"}};
    tick(1);
    EXPECT_EQ(dlg.autosave->getlvalue() & 1, 1u);
    EXPECT_TRUE(dlg.pathinput->ViewEnabled());
    EXPECT_EQ(dlg.pathinput->ShownText(), u"/tmp/chosen.log");
    // Unticked: the path goes.
    tick(0);
    EXPECT_EQ(dlg.pathinput->ShownText(), u"");
    EXPECT_FALSE(dlg.pathinput->ViewEnabled());
    // A typed path of an existing file: OK asks to overwrite; No refuses, Yes accepts it.
    files.choices = {{u"/tmp/chosen.log"}};
    tick(1);
    dlg.pathinput->SetUIText(wide(existing).c_str(), false);
    test::BoxRecorder::answers() = {7};
    EXPECT_FALSE(dlg.Valid(cmOK));
    EXPECT_TRUE(test::BoxRecorder::saw(1318));
    test::BoxRecorder::answers() = {6};
    EXPECT_TRUE(dlg.Valid(cmOK));
    EXPECT_EQ(std::u16string(data.path), wide(existing));
    EXPECT_EQ(data.autosave, 1);
    dlg.tabs->SelectPage(1);
    EXPECT_TRUE(test::pumpUntil([&] { return dlg.pathinput->UIVisible(); }, 10000));
    EXPECT_TRUE(test::grab(d, "scan_area_autosave.png"));
  }, cmCancel);

  // The dialog's own path: disabled controls, no autosave, nothing left behind.
  scanarea_data other;
  other.last = 999;
  other.mask = 3;
  rq.values = &other;
  rq.path = nullptr;
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog*) {
    EXPECT_FALSE(dlg.pathinput->ViewEnabled());
    EXPECT_FALSE(dlg.browse->ViewEnabled());
    files.choices = {{u"/tmp/own.log"}};
    tick(1);
    EXPECT_EQ(std::u16string(dlg.ownpath), u"/tmp/own.log");
    EXPECT_TRUE(dlg.Valid(cmOK));
    EXPECT_EQ(other.autosave, 0);
    EXPECT_EQ(other.path[0], 0);
  }, cmCancel);
  EXPECT_EQ(dlg.ownpath[0], 0);
}

// The older searches with results of an earlier range (no summary to compare with): OK asks
// whether to start a new search; No keeps the dialog, Yes takes the range.
TEST_F(ScanAreaUi, OlderSearchWithResultsAsksOnOk) {
  test::devptr dev = test::openmemorydevice(std::vector<uint8_t>(512 * 1000), 512);
  ASSERT_TRUE(dev);
  test::BoxRecorder boxes;
  test::BoxRecorder::answers() = {7, 6};
  scandialogrunner = scripted;
  g_timedout = false;
  g_build = [](test::DialogScript& s) {
    s.waitfor([](TDialog* d) { return d->UIVisible(); })
        .then([](TDialog* d) {
          static_cast<tscanarea_dlg*>(d)->writerange(0, 99);
          AfxPostCommandToWnd(d, cmOK, 0);
        })
        .waitfor([](TDialog*) { return test::BoxRecorder::shown().size() == 1; })
        .then([](TDialog* d) {
          EXPECT_TRUE(d->UIVisible());  // refused: still there
          AfxPostCommandToWnd(d, cmOK, 0);
        });
  };
  int64_t first = 0, last = 999;
  uint8_t loaded = 0;
  EXPECT_TRUE(selectscanareadlg_old(&owner, nullptr, dev.get(), first, last, loaded, true));
  EXPECT_EQ(test::BoxRecorder::shown().size(), 2u);
  EXPECT_TRUE(test::BoxRecorder::saw(2485));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 99);
  EXPECT_FALSE(g_timedout);
  scandialogrunner = ExecuteDialog;
  UNIT_devscan_clear();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// The device scan's dialog returns "Jumping Scan" to the order the preparation chose when a file
// system is ticked: a linear scan stays linear, a jumping one stays jumping.
TEST_F(ScanAreaUi, TickingAFileSystemKeepsTheOrder) {
  static std::vector<int> seen;
  seen.clear();
  const TScanDialogRunner keep = scandialogrunner;
  scandialogrunner = [](TUIEventTarget*, TDialog*, void* record) {
    seen.push_back(static_cast<scanarea_request*>(record)->defjumping);
    return int32_t(cmCancel);
  };
  for (uint8_t jumping : {0, 1}) {
    scanarea_data data;
    data.mask = 0xBF;
    data.jumping = jumping;
    devscan_areadlg(nullptr, nullptr, data);
  }
  scandialogrunner = keep;
  devscan_areadlg_clear();
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace vorn
