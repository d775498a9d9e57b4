// The restart question of the device scan on real widgets (offscreen).
#include <gtest/gtest.h>

#include "dlgtest_support.h"
#include "scan/devscan_req_ui.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

using test::BoxRecorder;

// Checks when the restart question opens and how its answer returns through the flags argument,
// with BoxRecorder supplying the replies and listing the boxes shown.
class RestartQuery : public test::StringsOwnerUi {};

TEST_F(RestartQuery, AnsweredByTheChoicesWithoutAsking) {
  BoxRecorder boxes;
  // The last set is 7. Flags 5, forced clearing without the clear bit, would still ask, as the
  // next test shows.
  for (uint32_t flags : {1u, 3u, 4u | 3u}) {
    uint32_t f = flags;
    EXPECT_TRUE(devscan_restartquery(&owner, f)) << flags;
    EXPECT_EQ(f, flags);
  }
  EXPECT_TRUE(BoxRecorder::shown().empty());
}

TEST_F(RestartQuery, AsksWithTheCheckBox) {
  BoxRecorder boxes;
  struct c {
    uint32_t flags;
    int32_t answer;
    bool result;
    uint32_t after;
  };
  // Yes adds kRestartNew, and forced clearing also adds kRestartClear, so 4 becomes 7; No and
  // Cancel leave the flags as passed.
  const c cases[] = {
      {0, cmYes, true, kRestartNew},  // nothing chosen yet: asked, box unticked
      {kRestartClear, cmYes, true, kRestartNew | kRestartClear},  // ticked
      {kRestartClearForced, cmYes, true, kRestartClearForced | kRestartNew | kRestartClear},
      {kRestartClearForced | kRestartNew, cmYes, true, 7},
      {kRestartClear, cmNo, false, kRestartClear},
      {kRestartClearForced, cmCancel, false, kRestartClearForced},
  };
  for (const c& k : cases) {
    // Emptied per case, so the size check below counts this box alone.
    BoxRecorder::shown().clear();
    BoxRecorder::answers() = {k.answer};
    uint32_t f = k.flags;
    EXPECT_EQ(devscan_restartquery(&owner, f), k.result) << k.flags;
    EXPECT_EQ(f, k.after) << k.flags;
    ASSERT_EQ(BoxRecorder::shown().size(), 1u);
    EXPECT_TRUE(BoxRecorder::saw(2485));
  }
}

}  // namespace
}  // namespace vorn
