// The "Select sectors" dialog on real widgets (offscreen): addresses typed in CHS and MiB
// mode, the number from first and last, a chosen partition, the focus returned, the bounds
// question and the base kept for the next dialog.
#include <gtest/gtest.h>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devsectsel_ui.h"
#include "dlgtest_support.h"
#include "uwforms/inputs.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;
using test::DialogScript;

// Each test queues steps on a script and calls SelectSecRangeEx, which reaches scriptedrun through
// the replaced sectseldialogrunner. The script runs the real dialog, and its step types, checks
// and closes it; then the test checks what the call wrote back. The runner, g_script,
// sectdlg_decimal and devcfg::displayCHS are globals shared between tests, so SetUp sets them each
// time and TearDown restores all but g_script.
DialogScript* g_script = nullptr;
int32_t scriptedrun(TUIEventTarget* owner, TDialog* d, void* record) {
  return g_script->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
}

TSelectPSectorsDlg* sel(TDialog* d) { return static_cast<TSelectPSectorsDlg*>(d); }
// The user's typing, and the change command the dialog sees for it.
void command(TDialog* d, int32_t id, TView* v) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = id;
  // The changed view travels as an integer in info; commands that concern no input pass null.
  ev.info = reinterpret_cast<intptr_t>(v);
  d->HandleEvent(ev);
}
// The input must be a direct child of the dialog, since its parent is cast and gets the command.
// HandleEvent is called directly, so the recalculated rows can be checked on return.
void type(TInputInt* v, const char16_t* text) {
  v->SetUIText(text, true);
  command(static_cast<TDialog*>(v->parent), cmTextChanged, v);
}
std::u16string shown(TInputInt* v) { return v->ShownText(); }

// Start and size are in bytes: with 512-byte sectors they give first sector 2048, 4096 sectors and
// last sector 6143.
bool onemib(TUIEventTarget*, device*, int64_t& start, int64_t& size, uint8_t*) {
  start = 1048576;
  size = 2097152;
  return true;
}

class SelectUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    g_script = &script;
    sectseldialogrunner = scriptedrun;
    sectdlg_decimal = 1;
    devcfg::displayCHS = 1;
    // A CHS address maps to (cylinder * 255 + head) * 63 + sector - 1, and the last valid sector
    // is 99999.
    dev.geometry.bps = 512;
    dev.geometry.heads = 255;
    dev.geometry.sectors = 63;
    dev.geometry.lbasize = 100000;
    dev.geometry.chsdisplay = 1;
  }
  void TearDown() override {
    // Without this, a later dialog would still go through scriptedrun to a script that died with
    // its fixture.
    sectseldialogrunner = ExecuteDialog;
    sectdlg_decimal = 1;
    devcfg::displayCHS = 0;
    test::StringsOwnerUi::TearDown();
  }
  DialogScript script;
  BoxRecorder boxes;
  device dev;
};

TEST_F(SelectUi, ChsAddressesPartitionAndFocus) {
  int64_t first = 50, number = 10, focus = 55;
  uint32_t offset = 7;
  script
      .then([&](TDialog* d) {
        auto* s = sel(d);
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowLast]), u"59");
        EXPECT_TRUE(test::grab(d, "select_sectors_chs.png"));
        // Cylinder 1, head 0, sector 1; then an impossible sector and head.
        type(s->addr[TSelectPSectorsDlg::rowFirst][0], u"1");
        type(s->addr[TSelectPSectorsDlg::rowFirst][1], u"0");
        type(s->addr[TSelectPSectorsDlg::rowFirst][2], u"1");
        // (1 * 255 + 0) * 63 + 1 - 1 = 16065.
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"16065");
        // Sectors count from 1 and heads run from 0 to 254, so sector 0 and head 255 name no
        // address and the row falls to 0. Sector 1 is put back before the head is tried, leaving
        // only one bad field.
        type(s->addr[TSelectPSectorsDlg::rowFirst][2], u"0");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"0");
        type(s->addr[TSelectPSectorsDlg::rowFirst][2], u"1");
        type(s->addr[TSelectPSectorsDlg::rowFirst][1], u"255");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"0");
        // First after last: number 0; an empty last: number 0.
        type(s->lba[TSelectPSectorsDlg::rowFirst], u"100");
        type(s->lba[TSelectPSectorsDlg::rowLast], u"99");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowNumber]), u"0");
        type(s->lba[TSelectPSectorsDlg::rowLast], u"109");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowNumber]), u"10");
        type(s->lba[TSelectPSectorsDlg::rowLast], u"");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowNumber]), u"0");
        // The partition fills every row and the offset.
        command(d, TSelectPSectorsDlg::cmPartition, nullptr);
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFocus]), u"2048");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"2048");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowNumber]), u"4096");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowLast]), u"6143");
        EXPECT_EQ(shown(s->offset), u"0");
        // The focus lies outside the range: the caller gets first.
        type(s->lba[TSelectPSectorsDlg::rowFocus], u"50");
        // The offset becomes 33, the value handed to SelectSecRangeEx below, in place of the
        // partition's 0.
        command(d, TSelectPSectorsDlg::cmCurrentPos, nullptr);
        EXPECT_EQ(shown(s->offset), u"33");
        AfxPostCommandToWnd(d, cmOK, 0);
      });
  ASSERT_TRUE(SelectSecRangeEx(&owner, &dev, first, number, &focus, &offset, 33, 0, nullptr,
                               onemib));
  EXPECT_FALSE(script.timedout);
  EXPECT_EQ(first, 2048);
  EXPECT_EQ(number, 4096);
  EXPECT_EQ(focus, 2048);
  EXPECT_EQ(offset, 33u);
}

TEST_F(SelectUi, BoundsInvalidInputAndTheBaseKept) {
  constexpr uint16_t kApplyAll = 3044;
  dev.geometry.chsdisplay = 0;  // MiB mode
  int64_t first = 99990, number = 20;
  uint32_t check = 1;
  // Taken in order: OK for the missing number, No for the first bounds question, Yes for the one
  // raised by the final OK.
  BoxRecorder::answers() = {cmOK, cmNo, cmYes};
  script
      .then([&](TDialog* d) {
        auto* s = sel(d);
        EXPECT_EQ(s->check->getlvalue(), 1u);
        type(s->addr[TSelectPSectorsDlg::rowFirst][0], u"3");
        type(s->addr[TSelectPSectorsDlg::rowFirst][1], u"5");
        // 1 MiB holds 2048 sectors, so 3 * 2048 + 5 = 6149. The second field ends at 2047, and
        // 2048 gives 0.
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"6149");
        type(s->addr[TSelectPSectorsDlg::rowFirst][1], u"2048");
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"0");
        type(s->lba[TSelectPSectorsDlg::rowFirst], u"99990");
        EXPECT_TRUE(test::grab(d, "select_sectors_mib.png"));
        type(s->lba[TSelectPSectorsDlg::rowNumber], u"");
        EXPECT_FALSE(s->Valid(cmOK));  // a missing number
        EXPECT_TRUE(BoxRecorder::saw(1470));
        type(s->lba[TSelectPSectorsDlg::rowNumber], u"20");
        // 99990 + 20 - 1 = 100009 lies past the last sector, 99999.
        EXPECT_FALSE(s->Valid(cmOK));  // beyond the end, answered No
        ASSERT_FALSE(BoxRecorder::shown().empty());
        EXPECT_NE(BoxRecorder::shown().back().text.find(u"Valid device sectors: 0 - 99"),
                  std::u16string::npos)
            << std::string(BoxRecorder::shown().back().text.begin(),
                           BoxRecorder::shown().back().text.end());
        s->check->setlvalue(0);
        s->hex->setlvalue(1);
        // The test sends the change itself after setting the box. The shared base switches before
        // the dialog closes, and 99990 reads 18696 in hexadecimal.
        command(d, cmItemChanged, s->hex);
        EXPECT_EQ(sectdlg_decimal, 0);
        EXPECT_EQ(shown(s->lba[TSelectPSectorsDlg::rowFirst]), u"18696");
        AfxPostCommandToWnd(d, cmOK, 0);  // answered Yes
      });
  ASSERT_TRUE(SelectSecRangeEx(&owner, &dev, first, number, nullptr, nullptr, 0, kApplyAll,
                               &check, nullptr));
  EXPECT_EQ(first, 99990);
  EXPECT_EQ(number, 20);
  EXPECT_EQ(check, 0u);
  // The next dialog opens in hexadecimal; Cancel writes nothing.
  DialogScript again;
  // scriptedrun reads this pointer at each call, so the second dialog needs it moved to the new
  // script.
  g_script = &again;
  again.then([&](TDialog* d) {
    EXPECT_EQ(sel(d)->hex->getlvalue(), 1u);
    EXPECT_EQ(shown(sel(d)->lba[TSelectPSectorsDlg::rowFirst]), u"18696");
    AfxPostCommandToWnd(d, cmCancel, 0);
  });
  EXPECT_FALSE(SelectSecRangeEx(&owner, nullptr, first, number, nullptr, nullptr, 0, 0, nullptr,
                                nullptr));
  EXPECT_EQ(first, 99990);
}

}  // namespace
}  // namespace vorn
