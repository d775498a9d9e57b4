// The menu API: building with the cursor, shortcut texts, lookups by command id, radio groups;
// the popup-menu builder and helpers, and a refused menu run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uwforms/cmenus.h"
#include "uwforms/osxmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_keys.h"

namespace vorn {
namespace {

// The tree as text: "A(1) H[S1(10) S2(11)] -" .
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

struct MenuHolder {
  TMenuControl* m = CreatePopupMenu();
  ~MenuHolder() { DestroyMenu(m); }
};

TEST(MenuBuild, CursorRuleSubmenusAndSeparators) {
  MenuHolder h;
  TMenuControl* m = h.m;
  EXPECT_FALSE(ExitSubMenu(m));  // no cursor
  AddMenuItemEx(m, u"A", nullptr, 1, false, false);
  AddMenuItemEx(m, u"H", nullptr, 0, false, false);
  AddMenuItemEx(m, u"S1", nullptr, 10, true, false);  // first child of H
  AddMenuItemEx(m, u"S2", nullptr, 11, false, false);
  AddMenuItemEx(m, u"T", nullptr, 0, false, false);
  AddMenuItemEx(m, u"T1", nullptr, 20, true, false);  // a submenu inside the submenu
  EXPECT_TRUE(ExitSubMenu(m));                       // back to T
  AddMenuLine(m);                                    // follows T inside H
  EXPECT_TRUE(ExitSubMenu(m));                       // back to H
  EXPECT_FALSE(ExitSubMenu(m));                      // H is at the top level: unchanged
  AddMenuItemAnsi(m, "B", 2);
  EXPECT_EQ(dump(m->menu.items), "A(1) H[S1(10) S2(11) T[T1(20)] -] B(2)");

  // A source menu is copied under a new header and consumed; an empty source leaves the
  // cursor on its header, so the next item still follows it.
  TMenuControl* src = CreatePopupMenu();
  AddMenuItemExEx(src, u"X", u"F3", 30, false, false, true, false);
  AddMenuItemEx(src, u"Y", nullptr, 31, false, false);
  EXPECT_TRUE(AddSubMenuItem(m, src, u"Sub", false));
  EXPECT_TRUE(AddSubMenuItemAnsi(m, CreatePopupMenu(), "Empty"));
  AddMenuItemEx(m, u"C", nullptr, 3, false, false);
  EXPECT_EQ(dump(m->menu.items), "A(1) H[S1(10) S2(11) T[T1(20)] -] B(2) Sub[X(30) Y(31)] Empty C(3)");
  const TMenuNode& x = m->menu.items[3].items[0];
  EXPECT_TRUE(x.checked);
  EXPECT_FALSE(x.enabled);
  EXPECT_EQ(x.shortcut, 0u);  // shortcuts are not copied
}

TEST(MenuBuild, ShortcutTexts) {
  struct Case {
    const char16_t* shortcut;
    uint32_t expected;
    const char16_t* caption;
  } cases[] = {
      {u"+", VK_ADD, u"Zoom"},
      {u"Cmd+D", scCommand | 'D', u"Zoom"},
      {u"Shift+Cmd+Z", scShift | scCommand | 'Z', u"Zoom"},
      {u"Cmd+Alt+F", scCommand | scAlt | 'F', u"Zoom"},
      {u"Alt+F5", scAlt | uint32_t(VK_F1 + 4), u"Zoom"},
      {u"F12", VK_F12, u"Zoom"},
      {u"Shift+\u21B5", scShift | uint32_t(VK_RETURN), u"Zoom"},
      {u"Cmd+-", scCommand | uint32_t(VK_OEM_MINUS), u"Zoom"},
      {u"Cmd+=", scCommand | uint32_t(VK_OEM_PLUS), u"Zoom"},
      {u"&g", 'G', u"Zoom"},
      {u"&Enter", 0, u"Zoom (&Enter)"},  // shown, not a shortcut
      {u"Hyper+D", 0, u"Zoom"},
      {u"", 0, u"Zoom"},
  };
  for (const Case& c : cases) {
    MenuHolder h;
    AddMenuItemEx(h.m, u"Zoom", c.shortcut, 5, false, false);
    const TMenuNode& n = h.m->menu.items[0];
    EXPECT_EQ(n.shortcut, c.expected) << std::string(c.shortcut, c.shortcut + 0);
    EXPECT_EQ(n.text, c.caption);
  }
  // The parenthesised text keeps the caption within 511 units.
  MenuHolder h;
  std::u16string longcap(600, u'c');
  AddMenuItemEx(h.m, longcap.c_str(), u"&Long text", 5, false, false);
  EXPECT_EQ(h.m->menu.items[0].text.size(), 511u);
}

// The Drive menu's shape: top-level items and a submenu of change-journal items.
TMenuControl* driveMenu() {
  TMenuControl* m = CreatePopupMenu();
  AddMenuItemEx(m, u"Open", nullptr, 4100, false, false);
  AddMenuItemEx(m, u"Journal", nullptr, 0, false, false);
  for (uint32_t id = 4194; id <= 4199; ++id)
    AddMenuItemExEx(m, u"J", nullptr, id, id == 4194, false, false, false);
  ExitSubMenu(m);
  AddMenuItemExEx(m, u"Close", nullptr, 4194, false, false, false, false);  // same id, top level
  return m;
}

TEST(MenuLookup, TopLevelOnlyAgainstWholeTree) {
  MenuHolder h;
  DestroyMenu(h.m);
  h.m = driveMenu();
  auto& top = h.m->menu.items;
  auto& sub = top[1].items;
  // The top-level lookups see only the top-level 4194.
  EXPECT_TRUE(EnableMenuItem(h.m, 4194, true));
  EXPECT_TRUE(top[2].enabled);
  EXPECT_FALSE(sub[0].enabled);
  EXPECT_FALSE(EnableMenuItem(h.m, 4195, true));
  EXPECT_FALSE(CheckMenuItem(h.m, 4196, true));
  EXPECT_FALSE(SetDefaultMenuItem(h.m, 4197));
  EXPECT_TRUE(SetDefaultMenuItem(h.m, 4100));
  EXPECT_TRUE(top[0].isdefault);
  // The range reaches into the submenu: all six, and nothing outside the range.
  EXPECT_TRUE(EnableMenuItems(h.m, 4194, 4199, true));
  for (const TMenuNode& n : sub) EXPECT_TRUE(n.enabled);
  EXPECT_FALSE(EnableMenuItems(h.m, 4200, 4300, false));
  EXPECT_TRUE(CheckMenuItems(h.m, 4198, true));
  EXPECT_TRUE(sub[4].checked);
  EXPECT_FALSE(sub[3].checked);
  // Ids are unsigned: a range above 2^31 does not take the small ids.
  AddMenuItemEx(h.m, u"Big", nullptr, 0x80000001u, false, false);
  EXPECT_TRUE(EnableMenuItems(h.m, 0x80000000u, 0xFFFFFFFFu, false));
  EXPECT_FALSE(top.back().enabled);
  EXPECT_TRUE(top[0].enabled);
}

TEST(MenuLookup, ItemTextWithShortcut) {
  MenuHolder h;
  DestroyMenu(h.m);
  h.m = driveMenu();
  EXPECT_TRUE(SetMenuItemText(h.m, 4196, u"Next", u"Cmd+N", false, false));
  EXPECT_EQ(h.m->menu.items[1].items[2].text, u"Next\tCmd+N");
  EXPECT_TRUE(SetMenuItemText(h.m, 4196, "Plain", nullptr, true, false));
  EXPECT_EQ(h.m->menu.items[1].items[2].text, u"Plain");
  std::u16string c254(254, u'a'), c250(250, u'b');
  SetMenuItemText(h.m, 4196, c254.c_str(), u"F3", false, false);
  EXPECT_EQ(h.m->menu.items[1].items[2].text, c254);  // shortcut left out
  SetMenuItemText(h.m, 4196, c250.c_str(), u"Shift+F3", false, false);
  EXPECT_EQ(h.m->menu.items[1].items[2].text, c250 + u"\tShif");  // 255 units
  EXPECT_FALSE(SetMenuItemText(h.m, 1, u"None", nullptr, false, false));
}

TEST(MenuLookup, RadioGroups) {
  MenuHolder h;
  TMenuControl* m = h.m;
  AddMenuItemExEx(m, u"Other", nullptr, 5700, false, false, true, true);
  for (uint32_t id = 5744; id <= 5755; ++id)
    AddMenuItemExEx(m, u"Mode", nullptr, id, false, false, id == 5744, true);
  AddMenuLine(m);
  AddMenuItemExEx(m, u"After", nullptr, 5750, false, false, true, true);
  auto& top = m->menu.items;
  EXPECT_TRUE(CheckMenuItemInGroups(m, 5744, 5755, 5748));
  for (size_t i = 1; i <= 12; ++i) EXPECT_EQ(top[i].checked, top[i].tag == 5748) << i;
  EXPECT_TRUE(top[0].checked);   // before the group
  EXPECT_TRUE(top[14].checked);  // after the group's end: not visited
  // No item takes the mark: false, the group is cleared.
  EXPECT_FALSE(CheckMenuItemInGroups(m, 5744, 5755, 5799));
  EXPECT_FALSE(top[5].checked);

  // Groups inside submenus are processed; last = 0 starts at the item equal to first.
  MenuHolder g;
  AddMenuItemEx(g.m, u"View", nullptr, 0, false, false);
  AddMenuItemExEx(g.m, u"a", nullptr, 10, true, false, false, true);
  AddMenuItemExEx(g.m, u"b", nullptr, 11, false, false, true, true);
  AddMenuItemExEx(g.m, u"c", nullptr, 12, false, false, false, true);
  ExitSubMenu(g.m);
  EXPECT_TRUE(CheckMenuItemInGroups(g.m, 11, 0, 12));
  auto& sub = g.m->menu.items[0].items;
  EXPECT_FALSE(sub[0].checked);  // before the item equal to first: skipped
  EXPECT_FALSE(sub[1].checked);
  EXPECT_TRUE(sub[2].checked);
  EXPECT_TRUE(UICheckMenuItemInGroup(g.m->menu.items[0], 0, 0, 10));
  EXPECT_TRUE(sub[0].checked);
}

TEST(MenuPopupRefused, NoToolkitDestroysUnkeptMenu) {
  // Off the UI thread nothing is shown; a kept menu stays the caller's.
  TMenuControl* kept = CreatePopupMenu();
  MenuPopup(nullptr, 0, 0, 0, mpKeepMenu, kept);
  EXPECT_EQ(uicurpopupmenu, nullptr);
  DestroyMenu(kept);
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
