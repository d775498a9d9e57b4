// The text mode of the record views: the code-table menu's items and shortcuts, the choices and
// the conversions of the text columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/codetables.h"
#include "foundation/codepages.h"

namespace vorn {
namespace {

// Checks the menu and the conversions against three globals: two Unicode flags and the chosen
// table. The fixture resets them before and after each test, so that no choice leaks into the
// next. Selecting an id sets the globals, and the marked item is read back from them.
class CodeTables : public ::testing::Test {
 protected:
  void SetUp() override {
    unicodetext = unicodetext2 = 0;
    viewcodetable = -1;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(CodeTables, MenuPrefixes) {
  // Digits for the first nine tables, letters for the next 26, none after the 35th.
  std::u16string got;
  // Tables 35 to 39 add only their bars, hence six bars in a row after Z.
  for (int k = 0; k < 40; k++) got += codetablemenu_prefix(k) + u"|";
  EXPECT_EQ(got,
            u"&1|&2|&3|&4|&5|&6|&7|&8|&9|&A|&B|&C|&D|&E|&F|&G|&H|&I|&J|&K|&L|&M|&N|&O|&P|&Q|&R|"
            u"&S|&T|&U|&V|&W|&X|&Y|&Z||||||");
  const std::vector<codetableitem> items = codetablemenu_items();
  // Unicode takes index 0, so table k - 1 sits at index k with id k + 1.
  ASSERT_EQ(int(items.size()), GetLoadedTablesNum() + 1);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[0].prefix, u"&0");
  EXPECT_EQ(items[0].text, u"Unicode");
  for (size_t k = 1; k < items.size(); k++) {
    EXPECT_EQ(items[k].id, int32_t(k + 1));
    char16_t title[kCodeTableTitleMax + 1];
    GetLoadedTableTitle(int(k - 1), title, kCodeTableTitleMax);
    EXPECT_EQ(items[k].text, title);
  }
}

TEST_F(CodeTables, ChoicesAndTheMarkedItem) {
  // -1 marks the current ANSI table.
  EXPECT_EQ(codetablemenu_current(), curcodetable + 2);
  EXPECT_TRUE(Views_OnCodeTableSelected(1));
  EXPECT_TRUE(unicodetext && unicodetext2);
  EXPECT_EQ(viewcodetable, -1);
  EXPECT_EQ(codetablemenu_current(), 1);
  // Id 3 is table 1 (3 - 2), and choosing a table drops both Unicode flags.
  EXPECT_TRUE(Views_OnCodeTableSelected(3));
  EXPECT_FALSE(unicodetext || unicodetext2);
  EXPECT_EQ(viewcodetable, 1);
  EXPECT_EQ(codetablemenu_current(), 3);
  // No item has id 0: the refused choice leaves table 1 in place.
  EXPECT_FALSE(Views_OnCodeTableSelected(0));
  EXPECT_EQ(viewcodetable, 1);
}

TEST_F(CodeTables, LanguageSwitchSetsTheTableOnce) {
  Views_OnLanguageChanged();
  EXPECT_EQ(viewcodetable, curcodetable);
  viewcodetable = 1;
  Views_OnLanguageChanged();
  EXPECT_EQ(viewcodetable, 1);
  viewcodetable = -1;
  // With Unicode text on, the switch leaves -1 alone.
  unicodetext = 1;
  Views_OnLanguageChanged();
  EXPECT_EQ(viewcodetable, -1);
}

TEST_F(CodeTables, ControlBytesShowAsDots) {
  const char src[] = "a\tb\x01\x80";
  char16_t dst[5];
  // Byte 0x80 gives the euro sign only if the current ANSI table maps it so, as Windows-1252 does.
  Views_Buf_CP_to_UTF16(src, 5, -1, dst);
  EXPECT_EQ(std::u16string(dst, 5), u"a.b.\u20AC");
  char enc[3];
  Views_Encode_ANSI("xy\x80", enc, 3, -1);
  EXPECT_EQ(std::string(enc, 3), "xy\x80");
}

}  // namespace
}  // namespace vorn
