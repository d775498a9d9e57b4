// The RAID calculation's parameter dialog answered in place of a user: corrected values are
// shown again, the fixed order is read from its text, cancel keeps the set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dlgtest_support.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "scan/devscan_req_ui.h"
#include "scan/raidscan_dlg_ui.h"
#include "scandriver.h"
#include "raidset_support.h"
#include "ui_textfit.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"

namespace vorn {
namespace {

// Record offsets of the fields.
constexpr size_t kDisks = 0, kRaid6 = 12, kMaxStripe = 20, kOptions = 44, kOrder = 48;
constexpr uint16_t kStrTitle = 3064, kStrNewScan = 2485;

struct Script {
  static inline std::vector<std::function<int32_t(TInputBoxDlg*, uint8_t*)>> steps;
  static inline std::vector<int32_t> pages;
  static inline size_t next = 0;
  // Other boxes (the restart question) answered in turn; what they showed is kept.
  static inline std::vector<int32_t> answers;
  static inline std::vector<std::u16string> questions;
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    if (std::u16string(d->title) != loadstrW(kStrTitle)) {
      std::u16string text;
      for (int32_t i = 0; i < d->ViewCount(); ++i)
        if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += t->text;
      questions.push_back(text);
      if (answers.empty()) return cmCancel;
      const int32_t a = answers.front();
      answers.erase(answers.begin());
      return a;
    }
    pages.push_back(box->fields[0].command);
    if (next >= steps.size()) return cmCancel;
    return steps[next++](box, static_cast<uint8_t*>(record));
  }
};

template <class T> T get(const uint8_t* rec, size_t at) {
  T v;
  std::memcpy(&v, rec + at, sizeof v);
  return v;
}
template <class T> void put(uint8_t* rec, size_t at, T v) { std::memcpy(rec + at, &v, sizeof v); }

TEST(RaidScanDialogUi, CorrectionsAreShownAgainAndTheOrderIsRead) {
  const TInputBoxRunner saved = inputboxrunner;
  inputboxrunner = Script::run;
  raidparams set = test::calcset(3, 1 << 16);
  raidscan_params p;  // new: the defaults for 3 members
  uint32_t shown6 = 0xFF;
  char16_t* text = nullptr;
  Script::pages.clear();
  Script::next = 0;
  Script::steps = {
      [](TInputBoxDlg*, uint8_t* r) {
        EXPECT_EQ(get<int32_t>(r, kDisks), 3);
        put<uint32_t>(r, kRaid6, 0x4);  // RAID-6 "bk" on 3 disks
        return int32_t(cmOK);
      },
      [&](TInputBoxDlg*, uint8_t* r) {
        shown6 = get<uint32_t>(r, kRaid6);
        put<uint32_t>(r, kOptions, 2);  // fixed order
        text = get<char16_t*>(r, kOrder);
        const std::u16string t = u"0,0,1";
        std::copy(t.begin(), t.end(), text);
        return int32_t(cmOK);
      },
      [&](TInputBoxDlg*, uint8_t* r) {
        char16_t* t = get<char16_t*>(r, kOrder);
        const std::u16string o = u"2, 0 1";
        std::fill(t, t + 16, 0);
        std::copy(o.begin(), o.end(), t);
        return int32_t(cmOK);
      },
  };
  ASSERT_TRUE(raidscan_paramsdlgex(nullptr, set, p));
  EXPECT_EQ(shown6, 0u) << "the RAID-6 rows are shown unchecked";
  ASSERT_EQ(Script::pages.size(), 3u);
  EXPECT_EQ(Script::pages[2], 1) << "a refused order shows the Additional page";
  EXPECT_EQ(p.levelmask & 0xF08u, 0u);
  EXPECT_EQ(p.fixedorder, 1);
  EXPECT_EQ(p.order[0], 2);
  EXPECT_EQ(p.order[1], 0);
  EXPECT_EQ(p.order[2], 1);
  ASSERT_TRUE(set.calc);
  EXPECT_EQ(set.calc->order[0], 2);

  // Cancel: false, the set keeps its record.
  raidscan_params q = p;
  Script::steps.clear();
  Script::next = 0;
  EXPECT_FALSE(raidscan_paramsdlgex(nullptr, set, q));
  EXPECT_EQ(set.calc->order[0], 2);
  inputboxrunner = saved;
  close_devraidparams_ex(set);
}

// Editing the parameters of a set under calculation from the scan preparation: unchanged values
// are taken without a question; changed ones ask whether to start a new scan, No shows the
// dialog again, and cancel leaves the holder and the set as they were. The set's own record and
// read stripe change only when the scan takes the holder's record.
TEST(RaidScanDialogUi, EditingAsksToRestartOnlyWhenChanged) {
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  const TInputBoxRunner saved = inputboxrunner;
  inputboxrunner = Script::run;
  raidparams r = test::calcset(3, 1 << 16);
  ASSERT_TRUE(raidscan_attachparams(r));
  raid_updatesize(r, false);
  test::devptr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  ASSERT_TRUE(dev);
  ASSERT_TRUE(dev->params.raid.calc);
  const raidscan_params before = *dev->params.raid.calc;
  const uint32_t stripe = dev->params.raid.stripe;
  auto reset = [](std::vector<std::function<int32_t(TInputBoxDlg*, uint8_t*)>> steps,
                  std::vector<int32_t> answers) {
    Script::steps = std::move(steps);
    Script::next = 0;
    Script::pages.clear();
    Script::answers = std::move(answers);
    Script::questions.clear();
  };
  const auto ok = [](TInputBoxDlg*, uint8_t*) { return int32_t(cmOK); };
  const auto doubled = [](TInputBoxDlg*, uint8_t* r) {
    put<int32_t>(r, kMaxStripe, get<int32_t>(r, kMaxStripe) / 2);
    return int32_t(cmOK);
  };

  // Unchanged: accepted at once, the holder gets a copy of the set's parameters.
  devscan_modparams* holder = nullptr;
  uint32_t choices = 0;
  reset({ok}, {});
  ASSERT_TRUE(raidscan_paramsdlg(nullptr, dev.get(), holder, choices));
  EXPECT_TRUE(Script::questions.empty());
  ASSERT_NE(dynamic_cast<raidscan_modparams*>(holder), nullptr);
  EXPECT_EQ(static_cast<raidscan_modparams*>(holder)->params, before);
  EXPECT_EQ(choices, 0u);

  // Changed, No: the dialog again with the edited value; then cancel: nothing changed.
  holder = nullptr;
  int32_t shownagain = 0;
  reset({doubled, [&](TInputBoxDlg*, uint8_t* r) {
           shownagain = get<int32_t>(r, kMaxStripe);
           return int32_t(cmCancel);
         }},
        {cmNo});
  EXPECT_FALSE(raidscan_paramsdlg(nullptr, dev.get(), holder, choices));
  ASSERT_EQ(Script::questions.size(), 1u);
  EXPECT_NE(Script::questions[0].find(loadstrW(kStrNewScan)), std::u16string::npos);
  EXPECT_EQ(uint32_t(shownagain), before.maxstripe / 2);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(*dev->params.raid.calc, before);
  EXPECT_EQ(dev->params.raid.stripe, stripe);

  // Changed, Yes: the holder's record takes the value, the set keeps its own until the scan
  // takes it; the choices say "start anew".
  reset({doubled}, {cmYes});
  ASSERT_TRUE(raidscan_paramsdlg(nullptr, dev.get(), holder, choices));
  ASSERT_NE(holder, nullptr);
  auto* rec = static_cast<raidscan_modparams*>(holder);
  EXPECT_EQ(rec->params.maxstripe, before.maxstripe / 2);
  EXPECT_TRUE(choices & kRestartNew);
  EXPECT_EQ(*dev->params.raid.calc, before);
  EXPECT_EQ(dev->params.raid.stripe, stripe);

  // A held record is edited in place; cancel puts its values back.
  const raidscan_params held = rec->params;
  reset({[](TInputBoxDlg*, uint8_t* r) {
           put<int32_t>(r, kDisks, 4);
           return int32_t(cmCancel);
         }},
        {});
  EXPECT_FALSE(raidscan_paramsdlg(nullptr, dev.get(), holder, choices));
  EXPECT_EQ(holder, rec);
  EXPECT_EQ(rec->params, held);
  inputboxrunner = saved;
}

// Both pages of the dialog on real widgets: pictured, every text whole.
TEST(RaidScanDialogUi, BothPagesShowTheirWholeTexts) {
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  const TInputBoxRunner saved = inputboxrunner;
  static int shown = 0;
  shown = 0;
  inputboxrunner = [](TUIEventTarget* owner, TDialog* d, void* record) -> int32_t {
    if (shown++ == 0 && d->CreateModal(owner, record, false)) {
      EXPECT_TRUE(test::pumpUntil([&] { return d->UIVisible(); }, 30000));
      EXPECT_TRUE(test::SaveShot(d, "raidcalc_params_main"));
      for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
      auto* box = static_cast<TInputBoxDlg*>(d);
      EXPECT_NE(box->tabctrl, nullptr);
      if (box->tabctrl) {
        box->tabctrl->SelectPage(1);
        EXPECT_TRUE(test::pumpUntil([&] { return box->tabctrl->GetCurSel() == 1; }, 30000));
        EXPECT_TRUE(test::SaveShot(d, "raidcalc_params_additional"));
        for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << c;
      }
      d->DestroyModal();
    }
    return cmCancel;
  };
  raidparams set = test::calcset(4, 1 << 16, {2});
  raidscan_params p;
  EXPECT_FALSE(raidscan_paramsdlgex(nullptr, set, p));
  EXPECT_EQ(shown, 1);
  inputboxrunner = saved;
  close_devraidparams_ex(set);
}

}  // namespace
}  // namespace vorn
