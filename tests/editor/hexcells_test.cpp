// Hexadecimal dump cells: the layout of a line at every width, columns and bytes both ways, and
// the caret's walk through the cells and into the text column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/codetables.h"
#include "editor/hexcells.h"

namespace vorn {
namespace {

std::u16string line(const std::vector<uint8_t>& data, int n, int max, int valid, bool extra = false) {
  char16_t buf[kHexLineMax + 1];
  int laid = 0;
  const int len = hexv_data_to_str(data.data(), buf, n, laid, extra, max, valid, valid);
  return std::u16string(buf, size_t(len));
}

TEST(HexCells, LinesAtEveryWidth) {
  std::vector<uint8_t> d(kHexLineMax);
  for (size_t i = 0; i < d.size(); i++) d[i] = uint8_t(0x30 + i % 10);
  for (int n = 1; n <= kHexLineMax; n++) {
    const int full = hexv_maxlen(n);
    const std::u16string l = line(d, n, kHexLineMax, n);
    ASSERT_EQ(int(l.size()), full) << n;
    ASSERT_LE(full, kHexLineMax);
    // Every byte's cell is where the layout says, and a column maps back to its byte.
    for (int i = 0; i < n && hexv_ofs_to_pos(n, i, false) + 1 < full; i += 7) {
      const int col = hexv_ofs_to_pos(n, i, false);
      ASSERT_EQ(l[size_t(col)], u"0123456789ABCDEF"[d[size_t(i)] >> 4]) << n << " " << i;
      ASSERT_EQ(hexv_pos_to_ofs(n, n, col), i);
      ASSERT_EQ(hexv_pos_to_ofs(n, n, col + 1), i);
    }
  }
  // Cut short by the width: only whole cells, no text.
  EXPECT_EQ(line({0xAB, 0xCD, 0xEF}, 3, 7, 3), u"AB CD");
  EXPECT_EQ(line({0xAB, 0xCD}, 2, 7, 2), u"AB CD");       // no room for two blanks and text
  EXPECT_EQ(line({0x41, 0x42}, 2, 8, 2), u"41 42  A");     // the text cut to the width
  EXPECT_EQ(line({0x41, 0x42}, 2, 9, 2), u"41 42  AB");
  EXPECT_EQ(line({0x41}, 1, 20, 1, true), u"41     A");    // the extra blank cell
}

TEST(HexCells, CaretWalksCellsAndTextColumn) {
  const int n = 4, size = 4;
  // "00 11 22 33  ...." : hex cells at 0, 3, 6, 9; text at 13..16.
  std::vector<int> forward;
  int caret = 0;
  for (int i = 0; i < 12; i++) {
    forward.push_back(caret);
    caret = hexv_nextpos(n, size, size, caret, true);
  }
  EXPECT_EQ(forward, (std::vector<int>{0, 1, 3, 4, 6, 7, 9, 10, 13, 14, 15, 16}));
  std::vector<int> backward;
  caret = 16;
  for (int i = 0; i < 12; i++) {
    backward.push_back(caret);
    caret = hexv_nextpos(n, size, size, caret, false);
  }
  EXPECT_EQ(backward, (std::vector<int>{16, 15, 14, 13, 10, 9, 7, 6, 4, 3, 1, 0}));
  bool intext;
  int width, col = 14, byte = -1;
  hexv_cellparams(n, size, size, intext, width, col, byte);
  EXPECT_TRUE(intext);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(col, 14);
  col = 7;
  byte = -1;
  hexv_cellparams(n, size, size, intext, width, col, byte);
  EXPECT_FALSE(intext);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(col, 6);
}

TEST(HexCells, UnicodeTextColumn) {
  unicodetext = 1;
  EXPECT_EQ(line({0x41, 0x00, 0x3A, 0x04}, 4, 64, 4), u"41 00 3A 04  A\u043A");
  EXPECT_EQ(hexv_ofs_to_pos(4, 2, true), 14);
  unicodetext = 0;
}

TEST(HexCells, TextToBytes) {
  uint8_t d[8] = {};
  EXPECT_EQ(hexv_str_to_data(u"  0a 1B ff zz 7", d, 8), 4);
  EXPECT_EQ(d[0], 0x0A);
  EXPECT_EQ(d[1], 0x1B);
  EXPECT_EQ(d[2], 0xFF);
  EXPECT_EQ(d[3], 0x00);  // a non-digit counts as 0
  EXPECT_EQ(hexv_str_to_data(u"0102030405", d, 2), 2);
}

}  // namespace
}  // namespace vorn
