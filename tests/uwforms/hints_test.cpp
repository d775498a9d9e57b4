// Hint sets without a toolkit: initialisation and the remembered collapse, renewal that keeps
// a set, the hint menu commands; the popup-menu builder and the menu run's wait-loop state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uwforms/cmenus.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows.h"

namespace vorn {
namespace {

// The tree as text: "A(1) H[S1(10) S2(11)]".
std::string dump(const std::vector<TMenuNode>& items) {
  std::string s;
  for (const TMenuNode& n : items) {
    if (!s.empty()) s += ' ';
    for (char16_t c : n.text) s += char(c);
    if (n.tag) s += "(" + std::to_string(uint32_t(n.tag)) + ")";
    if (!n.items.empty()) s += "[" + dump(n.items) + "]";
  }
  return s;
}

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

TEST(PopupMenuBuilder, SubmenusNestAndCloseIncludingEmptyOnes) {
  TMenuBuilder b;
  ASSERT_TRUE(newmenu_init(&b));
  EXPECT_TRUE(newmenu_add(&b, u"Open", 100));
  EXPECT_TRUE(newmenu_submenu(&b, u"More"));
  EXPECT_EQ(b.depth, 1);
  EXPECT_TRUE(newmenu_addex(&b, u"A", 101, u"F3"));
  EXPECT_TRUE(newmenu_submenu(&b, u"Deep"));
  EXPECT_TRUE(newmenu_add(&b, u"D", 110));
  EXPECT_TRUE(newmenu_submenuend(&b));
  EXPECT_TRUE(newmenu_addex(&b, u"B", 102, TextArg::id(3704)));  // an id shortcut: not shown
  EXPECT_TRUE(newmenu_submenuend(&b));
  EXPECT_TRUE(newmenu_submenu(&b, u"Empty"));
  EXPECT_TRUE(newmenu_submenuend(&b));
  EXPECT_TRUE(newmenu_add(&b, u"Close", 103));
  EXPECT_EQ(b.depth, 0);
  EXPECT_FALSE(newmenu_submenuend(&b));  // nothing open
  TMenuControl* m = newmenu_result(&b);
  ASSERT_EQ(m, b.menu);
  EXPECT_EQ(dump(m->menu.items), "Open(100) More[A(101) Deep[D(110)] B(102)] Empty Close(103)");
  const TMenuNode& more = m->menu.items[1];
  EXPECT_NE(more.items[0].shortcut, 0u);  // "F3"
  EXPECT_EQ(more.items[2].shortcut, 0u);
  EXPECT_EQ(more.items[2].text, u"B");

  // The item helpers: a retitled item with a shortcut text, a submenu taken over.
  EXPECT_TRUE(SetMenuItemTxtEx(m, 103, u"Close all", u"F9"));
  EXPECT_EQ(m->menu.items[3].text, u"Close all\tF9");
  TMenuControl* sub = CreatePopupMenu();
  NewMenuItem(sub, u"X", 200);
  NewMenuItemEx(sub, u"Y", u"F4", 201);
  EXPECT_TRUE(NewSubMenuItem(m, sub, u"Tools"));  // takes and destroys sub
  EXPECT_EQ(dump(m->menu.items.back().items), "X(200) Y(201)");
  DestroyMenu(m);
}

class MenuWindow : public TMainWindow {
 public:
  MenuWindow() : TMainWindow(u"menus") {}
};

TEST(PopupMenuRun, RefusedWithoutToolkitAndTheWaitLoopStateIsRestored) {
  MenuWindow w;
  _SetMainWindowObject(&w);
  TMenuControl* kept = CreatePopupMenu();
  NewMenuItem(kept, u"A", 1);
  EXPECT_FALSE(ExecPopupMenu(&w, 10, 10, 0, mpKeepMenu, kept));
  EXPECT_EQ(w.waitdepth, 0);
  EXPECT_EQ(kept->menu.items.size(), 1u);  // the caller keeps it
  DestroyMenu(kept);
  TMenuControl* given = CreatePopupMenu();
  NewMenuItem(given, u"B", 2);
  EXPECT_FALSE(ExecPopupMenu(&w, 10, 10, 0, 0, given));  // refused and freed
  EXPECT_EQ(w.waitdepth, 0);
  EXPECT_FALSE(ExecPopupMenu(&w, 10, 10, 0, 0, nullptr));
  _SetMainWindowObject(nullptr);
}

}  // namespace
}  // namespace vorn
