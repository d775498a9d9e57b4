// The main menu's two variants: submenus in order, items under the configuration conditions,
// captions from the string table, shortcuts, the cache; the accelerator table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/srcstr.h"
#include "uwforms/osxmenus.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_menu.h"

namespace vorn {
namespace {

// Checks the main menu built for each variant against expected captions, tags, shortcuts and item
// counts. GetMainMenu builds a menu on first use and then returns the cached one, so the three
// configuration flags count only at build time. A test must therefore set its flags, call
// UNIT_vorndata_clear and only then fetch the menu. Flags and cache are global, so the fixture
// resets both before and after each test. The helpers below look up a submenu by its string table
// number and reduce it to plain values; the accelerator test needs none of this.
struct MainMenuTest : ::testing::Test {
  void SetUp() override {
    srcstr_initialize();
    master = fsscan2_10 = toolbarmenuitem = 0;
    UNIT_vorndata_clear();
  }
  void TearDown() override {
    master = fsscan2_10 = toolbarmenuitem = 0;
    UNIT_vorndata_clear();
  }
};

// Looks at direct children only and returns the first match. The pointer goes into the given
// vector, so it is good only as long as that menu is.
const TMenuNode* find(const std::vector<TMenuNode>& items, const std::u16string& text) {
  for (const TMenuNode& n : items)
    if (n.text == text) return &n;
  return nullptr;
}

// The variant must be 0 or 1, since GetMainMenu returns null for others and the result is
// dereferenced here.
const TMenuNode& top(int variant, uint16_t caption) {
  const TMenuNode* n = find(GetMainMenu(variant)->menu.items, loadstrW(caption));
  // EXPECT_NE records the failure but goes on, so a missing caption yields the static empty node
  // instead of a null reference.
  EXPECT_NE(n, nullptr) << caption;
  static const TMenuNode none;
  return n ? *n : none;
}

int separators(const TMenuNode& n) {
  int k = 0;
  for (const TMenuNode& c : n.items) k += c.text == u"-";
  return k;
}

// Copies the numbers in menu order, so a list can still be compared after the cache is cleared.
std::vector<int32_t> tags(const TMenuNode& n) {
  std::vector<int32_t> t;
  for (const TMenuNode& c : n.items) t.push_back(c.tag);
  return t;
}

TEST_F(MainMenuTest, SubmenusInOrderWithCaptionsFromTheStringTable) {
  struct Case {
    int variant;
    std::vector<uint16_t> captions;
  } cases[] = {{0, {1200, 1110, 1174, 1120, 1156}},
               {1, {1200, 1110, 1174, 1120, 1156, 1134, 1133}}};
  for (const Case& c : cases) {
    TMenuControl* m = GetMainMenu(c.variant);
    ASSERT_NE(m, nullptr);
    // Stops on a size mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(m->menu.items.size(), c.captions.size()) << c.variant;
    for (size_t k = 0; k < c.captions.size(); ++k) {
      EXPECT_EQ(m->menu.items[k].text, loadstrW(c.captions[k]));
      EXPECT_FALSE(m->menu.items[k].items.empty());
    }
  }
  EXPECT_EQ(GetMainMenu(2), nullptr);
  EXPECT_EQ(GetMainMenu(-1), nullptr);
  // Captions by number, the shortcut parsed from its text.
  const TMenuNode& drive = top(0, 1110);
  EXPECT_EQ(drive.items[0].text, loadstrW(1111));
  EXPECT_EQ(drive.items[0].tag, 31);
  EXPECT_EQ(drive.items[0].shortcut, TextToShortCut(u"Cmd+D"));
  const TMenuNode& app = top(0, 1200);
  EXPECT_EQ(tags(app), (std::vector<int32_t>{30, 7411, 7412, 7409, 7377, 0, 10}));
  EXPECT_EQ(app.items.back().text, loadstrW(1116));
}

TEST_F(MainMenuTest, MasterAddsDriveItemsAndNtfsTool) {
  for (int m : {0, 1}) {
    // Without this the second round would get the menu cached with master at 0.
    UNIT_vorndata_clear();
    master = uint8_t(m);
    const TMenuNode& drive = top(0, 1110);
    // Master adds three entries, 12 to 15; one is a separator, so two are commands.
    EXPECT_EQ(drive.items.size(), m ? 15u : 12u);
    EXPECT_EQ(separators(drive), m ? 2 : 1);
    const TMenuNode* ntfs = find(top(0, 1174).items, loadstrW(1194));
    ASSERT_NE(ntfs, nullptr);
    EXPECT_EQ(ntfs->items.size(), m ? 5u : 4u);
    EXPECT_EQ(ntfs->items[0].tag, m ? 4804 : 4801);
  }
}

TEST_F(MainMenuTest, OlderSearchesAndToolbarItemByConfiguration) {
  std::vector<int32_t> plain = tags(top(0, 1174));
  std::vector<int32_t> plainapp = tags(top(0, 1200));
  // The plain lists were taken with both flags off; clearing makes the next fetch build anew.
  UNIT_vorndata_clear();
  fsscan2_10 = 1;
  toolbarmenuitem = 1;
  std::vector<int32_t> more = tags(top(0, 1174));
  ASSERT_EQ(more.size(), plain.size() + 3);
  EXPECT_EQ(std::vector<int32_t>(more.begin(), more.begin() + 4),
            (std::vector<int32_t>{4742, 0, 4738, 4739}));
  const TMenuNode& app = top(0, 1200);
  ASSERT_EQ(app.items.size(), plainapp.size() + 1);
  EXPECT_EQ(app.items[0].text, u"Update Toolbar");
  EXPECT_EQ(app.items[0].tag, 4208);
}

TEST_F(MainMenuTest, EditorSubmenuByVariantAndTheOneF4Item) {
  const TMenuNode& ed0 = top(0, 1156);
  EXPECT_EQ(ed0.items.back().tag, 5136);
  EXPECT_EQ(ed0.items.size(), 10u);
  const TMenuNode& ed1 = top(1, 1156);
  EXPECT_EQ(ed1.items.size(), 19u);
  EXPECT_EQ(ed1.items.back().tag, 5192);
  EXPECT_EQ(ed1.items.back().shortcut, TextToShortCut(u"Alt+\u2192"));
  const TMenuNode& mode = top(1, 1134);
  uint32_t f4 = TextToShortCut(u"F4");
  // A zero here would match items whose shortcut is zero and spoil the count.
  ASSERT_NE(f4, 0u);
  int withf4 = 0;
  for (const TMenuNode& n : mode.items)
    if (n.shortcut == f4) {
      ++withf4;
      EXPECT_EQ(n.tag, 5748);  // it toggles to the NTFS directory view too
    }
  EXPECT_EQ(withf4, 1);
  EXPECT_EQ(tags(top(1, 1133)).back(), 6152);
  // The window layout submenu inside Windows.
  const TMenuNode* layout = find(top(0, 1120).items, loadstrW(1125));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(tags(*layout), (std::vector<int32_t>{2307, 2308, 2309, 2310, 2311}));
}

TEST_F(MainMenuTest, BuiltOncePerVariantAndConditionsFixedAtBuild) {
  TMenuControl* v0 = GetMainMenu(0);
  TMenuControl* v1 = GetMainMenu(1);
  EXPECT_NE(v0, v1);
  master = 1;  // a later change does not alter a cached menu
  EXPECT_EQ(GetMainMenu(0), v0);
  EXPECT_EQ(top(0, 1110).items.size(), 12u);
  UNIT_vorndata_clear();
  EXPECT_EQ(top(0, 1110).items.size(), 15u);
}

TEST(Accelerators, TheFixedTable) {
  int32_t count = 0;
  const TAccelerator* t = VORNCreateAccelerators(count);
  // The loop reads four entries, so a shorter table must end the test here.
  ASSERT_EQ(count, 4);
  struct {
    uint32_t mods, key, cmd;
  } want[] = {{0x8000, 0x44, 31}, {0x4000, 0x53, 4768}, {0x4000, 0x47, 4771}, {0, 0x1B, 17409}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(t[k].modifiers, want[k].mods);
    EXPECT_EQ(t[k].key, want[k].key);
    EXPECT_EQ(t[k].command, want[k].cmd);
  }
  // A second call hands back the same table, not a new copy.
  EXPECT_EQ(VORNCreateAccelerators(count), t);
}

}  // namespace
}  // namespace vorn
