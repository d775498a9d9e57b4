// The byte-count input in a chosen unit, on real widgets (offscreen).
#include <gtest/gtest.h>

#include <cstring>

#include "devices/devsectsel_ui.h"
#include "dlgtest_support.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// The fixture puts answerbox in place of the input box runner, so request_toffset gets a prepared
// reply without a user. answerbox copies the starting record and title to g_seen, then writes
// g_answer over the record. A test sets g_answer before each call and afterwards checks the
// caller's variables and, where the start matters, g_seen.
struct Seen {
  int64_t number = 0;
  uint32_t unit = 0, check = 0;
  std::u16string title;
};
Seen g_seen;
struct Answer {
  int32_t result = cmOK;
  int64_t number = 0;
  uint32_t unit = 0, check = 0;
} g_answer;
const char* g_grab = nullptr;

int32_t answerbox(TUIEventTarget* owner, TDialog* d, void* record) {
  // The record is read as 16 raw bytes: number at 0, unit at 8, check at 12.
  auto* r = static_cast<uint8_t*>(record);
  std::memcpy(&g_seen.number, r, 8);
  std::memcpy(&g_seen.unit, r + 8, 4);
  std::memcpy(&g_seen.check, r + 12, 4);
  g_seen.title = d->title;
  if (g_grab) {
    // The box on screen once, then answered as the test says.
    test::DialogScript script;
    script.then([](TDialog* dd) {
      EXPECT_TRUE(test::grab(dd, g_grab));
      AfxPostCommandToWnd(dd, cmCancel, 0);
    });
    // The result of this run is dropped, and the prepared answer below overwrites whatever it left
    // in the record.
    script.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
  std::memcpy(r, &g_answer.number, 8);
  std::memcpy(r + 8, &g_answer.unit, 4);
  std::memcpy(r + 12, &g_answer.check, 4);
  return g_answer.result;
}

class OffsetUi : public test::StringsOwnerUi {
 protected:
  void SetUp() override {
    test::StringsOwnerUi::SetUp();
    inputboxrunner = answerbox;
    // A failed ASSERT can end a test before it clears the name.
    g_grab = nullptr;
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    test::StringsOwnerUi::TearDown();
  }
};

TEST_F(OffsetUi, StartsInTheBestUnitAndMultipliesTheAnswer) {
  constexpr uint16_t kTitle = 3045, kLabel = 3046, kApplyAll = 3044;
  int64_t v = 3221225472;
  g_grab = "toffset_disksize.png";
  g_answer = {cmOK, 2, tou_lba, 1};
  uint32_t check = 0;
  ASSERT_TRUE(request_toffset(&owner, kTitle, kLabel, kApplyAll, 4096, -1, v, &check));
  // 3221225472 is 3 * 2^30, hence 3 GiB; the answer of 2 sectors gives 2 * 4096 = 8192.
  EXPECT_EQ(g_seen.unit, uint32_t(tou_gib));
  EXPECT_EQ(g_seen.number, 3);
  EXPECT_EQ(g_seen.check, 0u);
  EXPECT_EQ(g_seen.title, loadstrW(kTitle));
  EXPECT_EQ(v, 8192);
  EXPECT_EQ(check, 1u);

  // Sector size 0 works with 512; mode 1 starts in sectors.
  g_grab = nullptr;
  g_answer = {cmOK, 3, tou_kib, 0};
  ASSERT_TRUE(request_toffset(&owner, kTitle, kLabel, 0, 0, 1, v, nullptr));
  EXPECT_EQ(g_seen.unit, uint32_t(tou_lba));
  // 8192 / 512 = 16; the answer of 3 KiB gives 3072.
  EXPECT_EQ(g_seen.number, 16);
  EXPECT_EQ(v, 3072);

  // Cancel and an overflowing product write nothing.
  g_answer = {cmCancel, 9, tou_bytes, 1};
  EXPECT_FALSE(request_toffset(&owner, kTitle, kLabel, kApplyAll, 512, 0, v, &check));
  // Nearly 2^62 times 2^30 does not fit in 64 bits. This answer's check of 0 must not reach the
  // caller either.
  g_answer = {cmOK, INT64_MAX / 2, tou_gib, 0};
  EXPECT_FALSE(request_toffset(&owner, kTitle, kLabel, kApplyAll, 512, 0, v, &check));
  EXPECT_EQ(v, 3072);
  EXPECT_EQ(check, 1u);
}

}  // namespace
}  // namespace vorn
