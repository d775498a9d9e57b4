// The dialog-string adapter over a small fake string loader.
#include <gtest/gtest.h>

#include <string>

#include "foundation/dlgstr.h"

namespace vorn {
namespace {

// Ids 100-103 form a list; 100 holds three zero-separated items; 200 is a literal text.
const char16_t* fakeLoader(uint16_t id, uint16_t* flags) {
  // The written zero and the literal's own terminator put two zeros after "three", so an empty
  // item follows the last one.
  static const char16_t k100[] = u"one\0two\0three\0";
  switch (id) {
    case 100: return k100;
    case 101: return u"two";
    case 102: return u"three";
    case 200: *flags &= ~1; return u"100%l done";
    case 201: return u"%l done";
    default: return nullptr;
  }
}

class DlgStr : public ::testing::Test {
 protected:
  void SetUp() override { dlgsetloadstr(fakeLoader); }
  // The loader is process-wide state, so without this reset it would still be installed for tests
  // outside the fixture.
  void TearDown() override { dlgsetloadstr(nullptr); }
};

TEST_F(DlgStr, TextArguments) {
  uint8_t isw = 7;
  EXPECT_EQ(_dlgtostrW(TextArg(), &isw), nullptr);
  EXPECT_EQ(isw, 7);  // untouched
  isw = 0;
  EXPECT_EQ(std::u16string(_dlgtostrW(TextArg::id(101), &isw)), u"two");
  EXPECT_EQ(isw, 1);
  isw = 0;
  // An unknown id gives an empty string, while an absent argument gives null, so callers can tell
  // the two apart.
  const char16_t* missing = _dlgtostrW(TextArg::id(999), &isw);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing[0], 0);  // empty, flag set
  EXPECT_EQ(isw, 1);
  const char16_t* p = u"literal";
  // Compares addresses: a text passed directly comes back as the same pointer.
  EXPECT_EQ(_dlgtostrW(TextArg(p), &isw), p);
}

TEST_F(DlgStr, WithoutLoaderEveryIdIsEmpty) {
  dlgsetloadstr(nullptr);
  uint8_t isw = 0;
  EXPECT_EQ(std::u16string(_dlgtostrW(TextArg::id(101), &isw)), u"");
  EXPECT_EQ(dlgliststrcount(TListStr::id(100), 0), 0);
}

TEST_F(DlgStr, ListItemsAndCounts) {
  uint8_t isw = 1;
  // The index is added to the id, so the loader is asked for 102, not for the third item inside
  // string 100.
  EXPECT_EQ(std::u16string(_dlgliststrW(TListStr::id(100), 2, &isw)), u"three");  // id + 2
  EXPECT_EQ(dlgliststrcount(TListStr::id(100), 3), 3);
  EXPECT_EQ(dlgliststrcount(TListStr::id(100), 0), 3);  // the items held in that one string
  EXPECT_EQ(dlgliststrcount(TListStr::text(u"a\tb"), 0), 2);
  // The null pointer ends the array. Index 2 lands on it and yields null.
  const char16_t* arr[] = {u"x", u"y", nullptr};
  EXPECT_EQ(dlgliststrcount(TListStr::array(arr), 0), 2);
  EXPECT_EQ(std::u16string(_dlgliststrW(TListStr::array(arr), 1, &isw)), u"y");
  EXPECT_EQ(_dlgliststrW(TListStr::array(arr), 2, &isw), nullptr);  // past the end
  const char16_t* item = _dlgliststrW(TListStr::text(u"a\tbc"), 1, &isw);
  // The explicit length limits the comparison to two characters, whatever follows the item in the
  // list text.
  EXPECT_EQ(std::u16string(item, 2), u"bc");
}

}  // namespace
}  // namespace vorn
