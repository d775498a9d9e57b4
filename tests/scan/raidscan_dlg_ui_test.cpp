// The RAID calculation's parameter dialog answered in place of a user: corrected values are
// shown again, the fixed order is read from its text, cancel keeps the set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devtitle.h"
#include "scan/raidscan_dlg_ui.h"
#include "raidset_support.h"
#include "uwforms/inputs_box.h"

namespace vorn {
namespace {

// Record offsets of the fields.
constexpr size_t kDisks = 0, kRaid6 = 12, kOptions = 44, kOrder = 48;

struct Script {
  static inline std::vector<std::function<int32_t(TInputBoxDlg*, uint8_t*)>> steps;
  static inline std::vector<int32_t> pages;
  static inline size_t next = 0;
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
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

}  // namespace
}  // namespace vorn
