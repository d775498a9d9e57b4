// The "Scan Parameters" dialog on real widgets (offscreen): its picture checked for clipped texts
// and "Scan" disabled with the documentation note when every module box is unticked.
#include <gtest/gtest.h>

#include <functional>

#include "dlgtest_support.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/scanarea_ui.h"
#include "scandriver.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

class ScanAreaUi : public test::StringsOwnerUi {};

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

}  // namespace
}  // namespace vorn
