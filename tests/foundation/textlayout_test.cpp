// Rectangles, screen cells, the wrapping measure and scroll scaling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/codepages.h"
#include "foundation/textlayout.h"

namespace vorn {
namespace {

// Covers the arithmetic behind text drawing: rectangles with exclusive right and bottom edges,
// writers that turn text into character and attribute cells, measures for wrapping and fitting,
// and conversions between large values and scroll positions. The cell writers and the width
// measure stop at 512 cells. Most expectations sit at a boundary, where an error of one would
// show.
TEST(TextLayout, Rectangles) {
  TRect r;
  r.Assign(0, 0, 8, 4);
  EXPECT_FALSE(r.Empty());
  EXPECT_TRUE(r.Contains(0, 0));
  EXPECT_TRUE(r.Contains(7, 3));
  EXPECT_FALSE(r.Contains(8, 2));  // right and bottom are exclusive
  EXPECT_FALSE(r.Contains(2, 4));
  TRect g = r;
  // Shrinking 8 columns by 5 on each side puts left at 5 and right at 3; the result becomes all
  // zeros, and the untouched top and bottom are lost too.
  g.Grow(-5, 0);
  EXPECT_EQ(g, TRect{});  // an empty result collapses
  g = r;
  g.Grow(1, 2);
  EXPECT_EQ(g, (TRect{-1, -2, 9, 6}));
  g.Move(1, 2);
  EXPECT_EQ(g, (TRect{0, 0, 10, 8}));
  TRect u{5, 5, 6, 6};
  u.Union(TRect{-1, 7, 2, 9});
  EXPECT_EQ(u, (TRect{-1, 5, 6, 9}));
  EXPECT_TRUE((TRect{3, 0, 3, 5}).Empty());
}

std::u16string chars(const std::vector<TVChar>& cells, int n) {
  std::u16string s;
  for (int i = 0; i < n; i++) s += cells[size_t(i)].ch;
  return s;
}

TEST(TextLayout, CellWritersMapCharactersAndCap512) {
  std::vector<TVChar> cells(600, TVChar{u'#', 0x5A3});
  // TAB passes through, the no-break space becomes a blank, the control character a dot, and
  // U+FEFF and the lone surrogate become U+FFFD. Each source unit still fills one cell, hence 8.
  EXPECT_EQ(MoveStrBufW(cells.data(), u"a\tb\u00a0\u0007\ufeff\xd800z", -1, 0x17), 8);
  EXPECT_EQ(chars(cells, 8), u"a\tb .\ufffd\ufffdz");
  EXPECT_EQ(cells[0].attr, 0x17);
  std::u16string lng(1000, u'x');
  EXPECT_EQ(MoveStrBufW(cells.data(), lng.c_str(), 1000, 0x17), 512);
  EXPECT_EQ(cells[512].ch, u'#');
  // The raw variant copies the same characters without mapping them.
  EXPECT_EQ(_MoveBuf(cells.data(), u"\u0007\u00a0", 0x20, 2), 2);
  EXPECT_EQ(chars(cells, 2), u"\u0007\u00a0");  // unchanged
}

TEST(TextLayout, EightBitCellsThroughTheCurrentPage) {
  XLTables_reset();
  LoadBuiltinXLTables();
  // The 8-bit writer translates through the current table, so the page is selected and the tables
  // updated before the first write.
  curcodetable = xlt_gettable(1252);
  UpdateCodeTables();
  std::vector<TVChar> cells(8);
  // The literal is split because the hex escape would otherwise take the following "a" as another
  // digit.
  EXPECT_EQ(MoveStrBuf8(cells.data(), "\x80\t\x01\xa0" "a", -1, 0x07), 5);
  EXPECT_EQ(chars(cells, 5), u"\u20ac\t. a");
  EXPECT_EQ(MoveStrBuf(cells.data(), u"xy", -1, true, 0x07), 2);
  XLTables_reset();
}

TEST(TextLayout, AttributeRule) {
  std::vector<TVChar> cells(4, TVChar{u'-', 0x5A3});
  EXPECT_EQ(FillVChar(cells.data(), u'*', 0x10F, 3), 3);
  EXPECT_EQ(cells[0].attr, 0x0AF);  // low nibble replaced, bits 4-7 kept, 8-15 cleared
  EXPECT_EQ(cells[3].attr, 0x5A3);
  EXPECT_EQ(cells[2].ch, u'*');
  // Without bit 8 the attribute replaces the old one: merging 0x1E into 0x0AF would have left
  // 0xAE.
  EXPECT_EQ(FillVChar(cells.data(), u'*', 0x1E, 1), 1);
  EXPECT_EQ(cells[0].attr, 0x1E);
  std::vector<TVChar> many(520, TVChar{u'-', 0});
  EXPECT_EQ(FillVChar(many.data(), u'*', 1, 0xFFFFFFFFu), 512);  // count taken unsigned
  EXPECT_EQ(many[512].ch, u'-');
  EXPECT_EQ(FillVChar(many.data(), u'+', 1, 0), 0);
}

TEST(TextLayout, WrappingMeasure) {
  const struct {
    const char16_t* text;
    int flags, width;
    // last is the width of the final line. Empty text counts as one line of width 0, and "ab" with
    // a line end gives two lines, the second empty.
    int lines, longest, last;
  } cases[] = {
      {u"Hello world", 6, 5, 2, 5, 5},
      {u"Hello world", 6, 20, 1, 11, 11},
      {u"Hello world", 4, 5, 2, 5, 5},           // no blank rule: the blank starts line 2, then skipped
      {u"Hello world", 0, 5, 1, 5, 5},           // without flag 4 the measure stops
      {u"abcdefgh", 4, 3, 3, 3, 2},              // a long word is cut
      {u"a\r\nb\n\rc", 4, 10, 3, 1, 1},          // CR LF and LF CR are one line end each
      {u"ab\n", 4, 10, 2, 2, 0},
      {u"&File", 1, 10, 1, 4, 4},                // accelerator marks not counted
      {u"\"a b\" c", 6, 4, 2, 4, 3},             // no break inside quotes
      {u"\u0003abc", 0, 10, 1, 3, 3},
      {u"", 4, 5, 1, 0, 0},
  };
  for (const auto& c : cases) {
    int longest = -1, last = -1, lines = -1;
    TextFormatC(c.text, -1, c.flags, c.width, &longest, &last, &lines, nullptr);
    EXPECT_EQ(lines, c.lines) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(longest, c.longest);
    EXPECT_EQ(last, c.last);
  }
  int longest, lines, consumed;
  TextFormatW(u"Hello world", 6, 5, &longest, &lines);
  EXPECT_EQ(lines, 2);
  // Here the length comes before the flags, an argument that TextFormatW does not take.
  TextFormatC(u"Hello world", 5, 6, 20, &longest, nullptr, &lines, &consumed);
  EXPECT_EQ(longest, 5);  // the length limit ends the text
  EXPECT_EQ(consumed, 5);
}

TEST(TextLayout, FittingAndWidth) {
  bool q = false;
  int w = 0;
  // Nine columns would reach into "three", so the cut moves back to the blank behind "two".
  EXPECT_EQ(_FZTextLen(u"one two three", 0, false, true, &q, &w, 9), 7);  // cut at the blank
  EXPECT_EQ(w, 7);
  EXPECT_EQ(_FZTextLen(u"abcdefgh", 0, false, true, &q, &w, 5), 5);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(_FZTextLen("ab\ncd", 0, false, false, &q, &w, 10), 2);
  EXPECT_EQ(w, 2);
  // Five characters are consumed but three columns used: the single mark takes no width and the
  // doubled one shows as one.
  EXPECT_EQ(_FZTextLen(u"&a&&b", 0, true, true, &q, &w, 10), 5);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(_FZTextLen(u"\u0003ab", 0, false, true, &q, &w, 10), 3);
  EXPECT_EQ(w, 10);  // U+0003: the full width
  q = false;
  EXPECT_EQ(_FZTextLen(u"\"a b c\"d", 0, false, true, &q, &w, 6), 6);  // no blank outside quotes
  EXPECT_EQ(CTextWidth(u"&Open file\nsecond", 0, true), 9);
  std::u16string lng(700, u'x');
  EXPECT_EQ(CTextWidth(lng.c_str(), 0, true), 512);
}

TEST(TextLayout, ScrollScaling) {
  // Any value above zero gives at least 1, and only the last index gives the full range: 999,999
  // of 1,000,001 stays at 99.
  EXPECT_EQ(LIntToPos(1, 1000001, 100), 1);
  EXPECT_EQ(LIntToPos(999999, 1000001, 100), 99);
  EXPECT_EQ(LIntToPos(1000000, 1000001, 100), 100);
  EXPECT_EQ(LIntToPos(0, 1000001, 100), 0);
  EXPECT_EQ(LIntToPos(5, 1, 100), 0);
  EXPECT_EQ(LIntToPos(5, 100, 0), 0);
  // The largest index maps to the end, and the one before it must stay one short even at full
  // 32-bit size.
  EXPECT_EQ(LIntToPos(0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(LIntToPos(0xFFFFFFFDu, 0xFFFFFFFFu, 0x7FFFFFFF), 0x7FFFFFFE);  // no product overflow
  EXPECT_EQ(PosToLInt(1, 100, 1000001), 10000u);
  EXPECT_EQ(PosToLInt(100, 100, 1000001), 1000000u);
  EXPECT_EQ(PosToLInt(1, 1000, 11), 1u);  // raised to 1
  EXPECT_EQ(PosToLInt(0, 100, 1000001), 0u);
  const uint64_t n = (uint64_t(1) << 40) + 1;
  // The midpoint gives 501, not the 500 of an exact proportion.
  EXPECT_EQ(I64ToPos(1000, uint64_t(1) << 39, n), 501);
  EXPECT_EQ(I64ToPos(1000, 1, n), 1);
  EXPECT_EQ(I64ToPos(1000, n - 1, n), 1000);
  EXPECT_EQ(I64ToPos(1000, n - 2, n), 999);
  EXPECT_EQ(I64ToPos(0x7FFFFFFF, 0xFFFFFFFFull, UINT64_MAX), 1);
  // The division comes first, so the result is a multiple of the truncated step 1,099,511,627.
  EXPECT_EQ(PosToI64(500, 1000, n), 500 * ((n - 1) / 1000));
  // The last position must give the last index exactly; 1,000 truncated steps would end 776 short.
  EXPECT_EQ(PosToI64(1000, 1000, n), n - 1);
  EXPECT_EQ(PosToI64(1, 100, 1000001), 10000u);
}

}  // namespace
}  // namespace vorn
