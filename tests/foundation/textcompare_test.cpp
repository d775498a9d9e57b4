// Case-insensitive and natural-order comparisons.
#include <gtest/gtest.h>

#include "foundation/codepages.h"
#include "foundation/textcompare.h"

namespace vorn {
namespace {

// Checks the three-way comparisons, which return -1, 0 or 1, from plain case folding up to natural
// order. Natural order depends on splitting a string into text and a run of digits, so the
// splitter and the digit comparison are tested before the combined routine.
TEST(TextCompare, CaseInsensitive) {
  EXPECT_EQ(CompareStringsIW(u"abc", u"ABD", -1, -1), -1);
  EXPECT_EQ(CompareStringsIW(u"abc", u"ABD", 2, 2), 0);
  EXPECT_EQ(CompareStringsIW(u"ab", u"abc", -1, -1), -1);  // ends first
  EXPECT_EQ(CompareStringsIW(u"abc", u"ab", -1, 2), 1);
  EXPECT_EQ(CompareStringsIW(u"\u00e9t\u00e9", u"\u00c9T\u00c9", -1, -1), 0);
  EXPECT_EQ(CompareStringsIW(u"b", u"A", -1, -1), 1);
}

TEST(TextCompare, NumericParts) {
  int d = -1;
  // The return value is the length of the leading text and d the number of digits after it: "file"
  // and "10" give 4 and 2.
  EXPECT_EQ(WStringToParts(u"file10.txt", 10, &d), 4);
  EXPECT_EQ(d, 2);
  EXPECT_EQ(WStringToParts(u"a2b", 3, &d), 3);  // followed by a letter: text
  EXPECT_EQ(d, 0);
  EXPECT_EQ(WStringToParts(u"x7", 2, &d), 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(WStringToParts(u"v2_1", 4, &d), 1);  // '_' ends a numeric part
  EXPECT_EQ(WStringToParts(u"n5\u00e9", 3, &d), 3);
  // At equal value the number with more leading zeros sorts first.
  EXPECT_EQ(CompareNumericW(u"007", u"7", 3, 1), -1);
  EXPECT_EQ(CompareNumericW(u"10", u"9", 2, 1), 1);
  EXPECT_EQ(CompareNumericW(u"0012", u"013", 4, 3), -1);
  EXPECT_EQ(CompareNumericW(u"12", u"12", 2, 2), 0);
}

TEST(TextCompare, NaturalOrder) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    int r;
  } cases[] = {
      {u"file9", u"file10", -1},   {u"File10", u"file10", 0}, {u"x007", u"x7", -1},
      {u"a2b", u"a10b", 1},        {u"a", u"a1", -1},         {u"img2.jpg", u"img10.jpg", -1},
      {u"v1.10", u"v1.9", 1},      {u"", u"", 0},             {u"", u"0", -1},
      {u"b1", u"a2", 1},           {u"99999999999999999999", u"100000000000000000000", -1},
  };
  // Swapping the operands must flip the sign, as sorting needs.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareWStringsAsNumeric(c.a, c.b), c.r);
    EXPECT_EQ(CompareWStringsAsNumeric(c.b, c.a), -c.r);
  }
}

}  // namespace
}  // namespace vorn
