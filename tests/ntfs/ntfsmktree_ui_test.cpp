// The reconstruction's questions on the framework's boxes without a screen: the unreadable-MFT
// question names the range and reports the "Do not show this message again" tick only when
// the box is closed with OK; the end-of-MFT message has no tick box.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../uwforms/uwforms_fixture.h"
#include "ntfs/ntfsmktree_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

class MakeTreeQuestions : public test::UIThreadTest {
 protected:
  struct shown {
    std::u16string message;
    bool cluster = false;  // the box has an option group
  };
  static inline std::vector<shown> boxes;
  static inline uint32_t tick = 0;
  static inline int32_t answer = cmOK;

  static int32_t Fake(TUIEventTarget*, TDialog* d, void* record) {
    shown s;
    for (int32_t i = 0; i < d->ViewCount(); ++i) {
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i)); t && s.message.empty())
        s.message = t->text;
      if (dynamic_cast<TCluster*>(d->View(i))) s.cluster = true;
    }
    if (s.cluster && record) std::memcpy(record, &tick, 4);
    boxes.push_back(s);
    return answer;
  }
  void SetUp() override {
    UIThreadTest::SetUp();
    inputboxrunner = Fake;
    boxes.clear();
    previous = mktreeui_install(&ui);
  }
  void TearDown() override {
    mktreeui_install(previous);
    inputboxrunner = ExecuteDialog;
    UIThreadTest::TearDown();
  }
  tmktreeui ui;
  mktreeui* previous = nullptr;
};

TEST_F(MakeTreeQuestions, GapQuestionAndEndOfMftMessage) {
  struct row {
    uint32_t tick;
    int32_t answer;
    bool silenced;
  } rows[] = {{0, cmOK, false}, {1, cmOK, true}, {1, cmCancel, false}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.tick * 10 + c.answer);
    boxes.clear();
    tick = c.tick;
    answer = c.answer;
    EXPECT_EQ(mkui().gapquestion(10, 14), c.silenced);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, u"Error reading MFT\u00A0#10-14");
    EXPECT_TRUE(boxes[0].cluster);
  }
  boxes.clear();
  answer = cmOK;
  mkui().endgapmessage(300, 599);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, u"Error reading MFT\u00A0#300-599");
  EXPECT_FALSE(boxes[0].cluster);
}

}  // namespace
}  // namespace vorn
