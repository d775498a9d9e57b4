// Hint sets without a toolkit: initialisation and the remembered collapse, renewal that keeps
// a set, the hint menu commands.
#include <gtest/gtest.h>

#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {
namespace {

TEST(HintSet, InitTakesTheStateAndTheRememberedCollapse) {
  struct Case {
    uint8_t state;
    bool remembered;
    bool collapsed, active;
  };
  const Case cases[] = {
      {0, false, false, false}, {0, true, false, false}, {1, false, false, true},
      {1, true, true, true},    {2, false, true, true},  {2, true, true, true},
  };
  TDialog owner(TRect{0, 0, 20, 5}, TextArg(), 1);
  for (const Case& c : cases) {
    THintDesc desc;
    desc.step = c.state;
    THintSet set;
    set.remcollapsed = c.remembered;
    hints_init(&set, &owner, &desc);
    EXPECT_EQ(set.collapsed, c.collapsed) << int(c.state) << c.remembered;
    EXPECT_EQ(set.active, c.active) << int(c.state) << c.remembered;
    EXPECT_EQ(set.remcollapsed, c.remembered);
    EXPECT_EQ(set.current, -1);
    EXPECT_EQ(set.owner, &owner);
  }
}

TEST(HintSet, ClearRemembersACollapseOnlyInStateOne) {
  THintDesc desc;
  THintSet set;
  hints_init(&set, nullptr, &desc);
  set.collapsed = true;
  set.count = 3;
  hints_clear(&set);
  EXPECT_TRUE(set.remcollapsed);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.desc, nullptr);
  // Reopened: starts collapsed; shown once more and closed: the collapse is forgotten.
  hints_init(&set, nullptr, &desc);
  EXPECT_TRUE(set.collapsed);
  set.collapsed = false;
  hints_clear(&set);
  EXPECT_FALSE(set.remcollapsed);
  // In state 2 the description itself says collapsed: nothing is remembered.
  desc.step = 2;
  hints_init(&set, nullptr, &desc);
  hints_clear(&set);
  EXPECT_FALSE(set.remcollapsed);
}

TEST(HintSet, InitExWithKeepRenewsASetShowingNothingOrTheMarker) {
  TDialog owner(TRect{0, 0, 20, 5}, TextArg(), 1);
  THintDesc desc;
  THintSet set;
  hints_initex(&set, &owner, &desc, false, false);
  set.count = 2;
  set.items[0].text = u"kept?";
  hints_initex(&set, &owner, &desc, true, true);
  EXPECT_EQ(set.count, 0);  // the caller adds the items again
  EXPECT_TRUE(set.items[0].text.isNil());
  EXPECT_EQ(set.current, -2);  // an active set that showed nothing is marked
  EXPECT_EQ(set.remembered, -1);
  EXPECT_TRUE(set.stepmode);

  // A set that shows an item is initialised afresh.
  set.count = 2;
  set.current = 1;
  set.collapsed = true;
  hints_initex(&set, &owner, &desc, true, false);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.current, -1);
  EXPECT_FALSE(set.stepmode);
  EXPECT_TRUE(set.remcollapsed);  // cleared while collapsed in state 1
  EXPECT_TRUE(set.collapsed);

  // Hints off in the description: renewed but inactive, nothing marked.
  desc.on = 0;
  set.count = 1;
  set.current = -1;
  hints_initex(&set, &owner, &desc, true, false);
  EXPECT_FALSE(set.active);
  EXPECT_EQ(set.current, -1);
}

TEST(HintSet, MenuCommandsToggleTheStateAndSwitchOff) {
  TDialog owner(TRect{0, 0, 20, 5}, TextArg(), 1);
  THintDesc desc;
  THintSet set;
  hints_init(&set, &owner, &desc);
  set.count = 3;  // items without controls: nothing reaches the screen
  set.current = 1;
  EXPECT_TRUE(hints_oncommand(&set, kCmdHintsShow));
  EXPECT_EQ(desc.step, 2);
  EXPECT_EQ(set.current, -2);
  EXPECT_TRUE(set.collapsed);
  EXPECT_TRUE(hints_oncommand(&set, kCmdHintsCollapse));
  EXPECT_EQ(desc.step, 1);
  EXPECT_EQ(set.current, 0);
  EXPECT_FALSE(set.collapsed);
  EXPECT_FALSE(hints_oncommand(&set, 368));
  EXPECT_TRUE(hints_oncommand(&set, kCmdHintsOff));
  EXPECT_EQ(desc.step, 0);
  EXPECT_FALSE(set.active);
  EXPECT_EQ(set.current, -1);
  // Without a description no command is the set's.
  THintSet bare;
  EXPECT_FALSE(hints_oncommand(&bare, kCmdHintsShow));
  hints_clear(&set);
}

TEST(HintSet, AddRefusesMissingViewsAndControls) {
  THintSet set;
  hints_init(&set, nullptr, nullptr);
  EXPECT_EQ(hints_add(&set, nullptr, 0, u"x"), -1);
  TDialog noform(TRect{0, 0, 20, 5}, TextArg(), 1);
  EXPECT_EQ(hints_add(&set, &noform, 65536, u"x"), -1);  // a form is no control
  EXPECT_EQ(set.count, 0);
  hints_itemassignitems(&set, 0, &noform, true, &noform);  // outside the items: ignored
  EXPECT_EQ(set.items[0].firstview, nullptr);
}

}  // namespace
}  // namespace vorn
