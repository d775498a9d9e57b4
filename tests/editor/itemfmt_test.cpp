// Item formats: default widths, the text of values for every format code (dates against the
// values Python's datetime prints), bit fields, byte order, the raw-block formatting of other
// formats, and that a paint's item work allocates nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloccount.h"
#include "editor/codetables.h"
#include "editor/hexcells.h"
#include "editor/itemfmt.h"

namespace vorn {
namespace {

itemformat item(int32_t kind, const char16_t* format, int32_t size, int32_t offset = 0) {
  itemformat it;
  it.kind = kind;
  it.format = format;
  it.size = size;
  it.offset = offset;
  it.width = 512;
  return it;
}

std::u16string text(const itemformat& it, const std::vector<uint8_t>& bytes) {
  uint8_t value[kItemValueBuf] = {};
  std::memcpy(value, bytes.data(), std::min<size_t>(bytes.size(), kItemValueMax));
  char16_t buf[kItemTextMax + 1];
  bool istext = false;
  const int n = itemformat_getstr(it, nullptr, value, istext, kItemTextMax, buf);
  EXPECT_TRUE(istext);
  return std::u16string(buf, size_t(n));
}

std::vector<uint8_t> le(uint64_t v, int n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) b[size_t(i)] = uint8_t(v >> (8 * i));
  return b;
}

TEST(ItemFormat, DefaultWidths) {
  struct Case {
    int32_t kind;
    const char16_t* format;
    int32_t size;
    int32_t width;
  } cases[] = {
      {kItemData, u"%X", 4, 8},         {kItemData, u"%u", 2, 5},
      {kItemData, u"%u", 4, 10},        {kItemData, u"%d", 4, 11},
      {kItemData, u"%d", 2, 6},         {kItemData, u"%08X", 2, 8},
      {kItemData, u"%IX", 8, 16},       {kItemData, u"%Iu", 8, 20},
      {kItemData, u"%12u", 4, 12},      {kItemData, u"%c", 1, 1},
      {kItemData, u"abc", 4, 1},        {kItemData, u"%5s", 4, 5},
      {kItemData, u"U", 32, 16},        {kItemData, u"C", 11, 11},
      {kItemData, u"T", 8, 8},          {kItemData, u"u", 8, 8},
      {kItemData, u"C", 0, 255},        {kItemData, u"CX", 16, 66},
      {kItemData, u"F:RrHhSsAa", 1, 4}, {kItemData, u"FILETIME", 8, 23},
      {kItemData, u"UNIXDATE", 4, 19},  {kItemData, u"DOSDATE", 2, 10},
      {kItemData, u"DOSDATE", 4, 19},   {kItemLabel, u"Label:", 0, 6},
      {kItemExpander, u"Attrs", 4, 9},  {kItemExpander, nullptr, 4, 3},
      {kItemData, nullptr, 4, 0},       {kItemData, u"%lu", 4, 10},
      {kItemData, u"%08lX", 4, 8},      {kItemData, u"%llX", 8, 16},
  };
  int row = 0;
  for (const Case& c : cases)
    EXPECT_EQ(itemformat_defwidth(item(c.kind, c.format, c.size)), c.width) << "case " << row++;
}

TEST(ItemFormat, HexDumpLineWithTextColumn) {
  std::vector<uint8_t> b(16);
  for (int i = 0; i < 16; i++) b[size_t(i)] = uint8_t(0x41 + i);
  EXPECT_EQ(text(item(kItemData, u"CX", 16), b),
            u"41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
  // Data that ends early: blank cells, the text column in its place.
  itemformat it = item(kItemData, u"Cx", 3);
  it.flags = kItemNumbered;
  const int32_t cells = 16, number = 0x20;
  std::memcpy(it.value, &number, 4);
  std::memcpy(it.value + 4, &cells, 4);
  const std::u16string line = text(it, {0x61, 0x09, 0xFF});
  ASSERT_EQ(line.size(), 50u + 3u);
  EXPECT_EQ(line.substr(0, 8), u"61 09 FF");
  EXPECT_EQ(line.substr(8, 42), std::u16string(42, u' '));
  EXPECT_EQ(line.substr(50), u"a.\u00FF");  // a control byte shows as '.'
}

TEST(ItemFormat, FlagsFormats) {
  struct Case {
    const char16_t* format;
    uint8_t value;
    const char16_t* shown;
  } cases[] = {
      {u"F:RrHhSsAa", 5, u"RhSa"},
      {u"F:RrHhSsAa", 0xFF, u"RHSA"},
      {u"F:RRHhSS", 0, u"-h-"},       // the clear character equal to the set one
      {u"F:-x-", 0, u"x "},           // set '-' and clear 0: a blank, and the text ends
      {u"F:A\0", 0, u"-"},
      {u"F:R", 1, u"R"},              // a pair cut short: the last
  };
  for (const Case& c : cases) EXPECT_EQ(text(item(kItemData, c.format, 1), {c.value}), c.shown);
  // Bits beyond the value's bytes are not shown.
  EXPECT_EQ(text(item(kItemData, u"F:AaBbCcDdEeFfGgHhIiJj", 1), {0}), u"abcdefgh");
}

TEST(ItemFormat, DatesAsPythonPrintsThem) {
  struct Case {
    const char16_t* format;
    int32_t size;
    uint64_t value;
    const char16_t* shown;
  } cases[] = {
      {u"FILETIME", 8, 0x1a8e79fe1d58000ull, u"1980-01-01 00:00:00.000"},
      {u"FILETIME", 8, 0x23868b8676b2980ull, u"2107-12-31 23:59:59.000"},
      {u"FILETIME", 8, 0x1d761d011d8c630ull, u"2021-06-15 10:20:31.123"},
      {u"FILETIME", 8, 0x989680ull, u"1601-01-01 00:00:01.000"},
      // Zero is no time at all.
      {u"FILETIME", 8, 0, u"0000-00-00 00:00:00.000"},
      {u"UNIXDATE", 4, 0, u"1970-01-01 00:00:00"},
      {u"UNIXDATE", 4, 0x12cea600, u"1980-01-01 00:00:00"},
      {u"UNIXDATE", 4, 0x60c87eef, u"2021-06-15 10:20:31"},
      {u"UNIXDATE", 4, 0xffffffff, u"2106-02-07 06:28:15"},
      {u"DOSDATE", 4, 0x210000, u"1980-01-01 00:00:00"},
      {u"DOSDATE", 4, 0xff9fbf7d, u"2107-12-31 23:59:58"},
      {u"DOSDATE", 4, 0x52cf528f, u"2021-06-15 10:20:30"},
      {u"DOSDATE", 2, 0x52cf, u"2021-06-15"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(item(kItemData, c.format, c.size), le(c.value, c.size)), c.shown)
        << std::hex << c.value;
}

TEST(ItemFormat, OtherFormatsReadOnlyTheValueBytes) {
  const std::vector<uint8_t> v = {0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(text(item(kItemData, u"%08X", 4), v), u"12345678");
  EXPECT_EQ(text(item(kItemData, u"-%u", 2), {0x78, 0x56}), u"22136");  // the '-' aligns, it is not shown
  // Strings would read an address out of disk bytes: they show nothing.
  for (const char16_t* f : {u"%s", u"%W", u"%s8", u"x%sy", u"%.4s"}) {
    const std::u16string t = text(item(kItemData, f, 8), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(t.find(u'\1'), std::u16string::npos);
    EXPECT_LE(t.size(), 1u) << t.size();
  }
  // Forty conversions over a four-byte value: the rest reads as zeros.
  std::u16string forty;
  for (int i = 0; i < 40; i++) forty += u"%lX.";
  std::u16string want = u"12345678.";
  for (int i = 1; i < 40; i++) want += u"0.";
  EXPECT_EQ(text(item(kItemData, forty.c_str(), 4), v), want);
}

TEST(ItemFormat, ValuesInRecords) {
  std::vector<uint8_t> rec = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  uint8_t value[kItemValueBuf];
  itemformat be = item(kItemData, u"%08X", 4);
  be.flags = kItemBigEndian;
  ASSERT_TRUE(itemdata_get(rec.data(), 6, value, be));
  EXPECT_EQ(text(be, std::vector<uint8_t>(value, value + 4)), u"12345678");
  itemformat pairs = item(kItemData, u"%08X", 4);
  pairs.flags = kItemSwapPairs;
  ASSERT_TRUE(itemdata_get(rec.data(), 6, value, pairs));
  EXPECT_EQ(value[0], 0x34);
  EXPECT_EQ(value[1], 0x12);
  // A value cut at the record's end reads as zero-extended.
  ASSERT_TRUE(itemdata_get(rec.data(), 6, value, item(kItemData, u"%X", 4, 4)));
  EXPECT_EQ(text(item(kItemData, u"%X", 4), std::vector<uint8_t>(value, value + 4)), u"BC9A");
  // Outside the record: no value, and a store sets the item's size to 0.
  for (int32_t off : {-1, 6, 1000}) {
    itemformat it = item(kItemData, u"%X", 4, off);
    EXPECT_FALSE(itemdata_get(rec.data(), 6, value, it));
    EXPECT_FALSE(itemdata_put(rec.data(), 6, value, it));
    EXPECT_EQ(it.size, 0);
  }
  // Storing is the inverse, with the same byte order and clipping.
  uint8_t in[kItemValueBuf] = {0xA1, 0xA2, 0xA3, 0xA4};
  ASSERT_TRUE(itemdata_put(rec.data(), 6, in, be));
  EXPECT_EQ(rec, (std::vector<uint8_t>{0xA4, 0xA3, 0xA2, 0xA1, 0x9A, 0xBC}));
  itemformat tail = item(kItemData, u"%X", 4, 5);
  ASSERT_TRUE(itemdata_put(rec.data(), 6, in, tail));
  EXPECT_EQ(rec[5], 0xA1);
  // Constants come from the item; expanders have no value.
  itemformat k = item(kItemConstPos, u"%u", 2);
  k.value[0] = 7;
  ASSERT_TRUE(itemdata_get(nullptr, 0, value, k));
  EXPECT_EQ(value[0], 7);
  EXPECT_FALSE(itemdata_get(rec.data(), 6, value, item(kItemExpander, nullptr, 4)));
}

TEST(ItemFormat, PackedBitPositions) {
  const uint32_t gap = bits_pack(-1, 3);
  EXPECT_EQ(bits_byte(gap), -1);
  EXPECT_EQ(bits_bit(gap), 3);
  EXPECT_EQ(bits_pack(0, -1) >> 20, 0xFFFu);
  EXPECT_EQ(bits_bit(bits_pack(0, -1)), -1);
  EXPECT_EQ(bits_byte(bits_pack(524287, 2047)), 524287);
  EXPECT_EQ(bits_byte(bits_pack(-524288, -2048)), -524288);
  uint8_t t[kItemValueArea] = {};
  bitfield_set(t, 0, 2, 3, 0, 5);
  bitfield_set(t, 1, -1, 0, 0, 4);
  bitfield_set(t, 40, 1, 1, 1, 1);  // outside the table: ignored
  EXPECT_EQ(bitfield_ofs(t, 0), 19);
  EXPECT_EQ(bitfield_num(t, 0), 5);
  EXPECT_EQ(bitfield_ofs(t, 1), -1);
  EXPECT_EQ(bitfield_ofs(t, 32), 0);
  bitfields_addofs(t, 10);
  EXPECT_EQ(bitfield_ofs(t, 0), 99);
  EXPECT_EQ(bitfield_ofs(t, 1), -1);  // gaps stay
}

TEST(ItemFormat, BitFieldValues) {
  std::vector<uint8_t> rec = {0xA5, 0x0F, 0xF0, 0x3C};
  uint8_t value[kItemValueBuf];
  // The upper four bits of byte 0, then a gap of 2 zero bits, then bits 0-3 of byte 1: the
  // first range lowest.
  itemformat it = item(kItemData, u"%X", 2);
  it.flags = kItemBitField;
  bitfield_set(it.value, 0, 0, 4, 0, 4);
  bitfield_set(it.value, 1, -1, 0, 0, 2);
  bitfield_set(it.value, 2, 1, 0, 0, 4);
  ASSERT_TRUE(itemdata_get(rec.data(), 4, value, it));
  EXPECT_EQ(value[0] | value[1] << 8, 0xA | 0xF << 6);
  // Storing scatters the bits back into the same ranges only.
  uint8_t in[kItemValueBuf] = {};
  in[0] = 0x05;  // 0101: into byte 0's upper nibble; the gap and byte 1 get zeros
  ASSERT_TRUE(itemdata_put(rec.data(), 4, in, it));
  EXPECT_EQ(rec[0], 0x55);
  EXPECT_EQ(rec[1], 0x00);
  // A range past the record's end is cut; one starting beyond it only moves the output.
  itemformat cut = item(kItemData, u"%X", 4);
  cut.flags = kItemBitField;
  bitfield_set(cut.value, 0, 3, 4, 1, 0);   // bits 28..35: only 28..31 exist
  bitfield_set(cut.value, 1, 9, 0, 0, 4);   // beyond: skipped, 4 bits of output
  bitfield_set(cut.value, 2, 0, 0, 0, 1);
  std::fill(rec.begin(), rec.end(), 0xFF);
  ASSERT_TRUE(itemdata_get(rec.data(), 4, value, cut));
  EXPECT_EQ(value[0] | value[1] << 8, 0x0F | 1 << 8);
  itemformat none = item(kItemData, u"%X", 4);
  none.flags = kItemBitField;
  bitfield_set(none.value, 0, 100, 0, 0, 8);
  EXPECT_FALSE(itemdata_get(rec.data(), 4, value, none));
}

TEST(ItemFormat, BitFieldOutputStopsAt8192Bits) {
  std::vector<uint8_t> rec(65536, 0xFF);
  uint8_t value[kItemValueBuf + 64];
  std::memset(value, 0xEE, sizeof value);
  itemformat it = item(kItemData, u"%X", 4);
  it.flags = kItemBitField;
  // 32 ranges of about four million bits each, gaps among them, and one of negative length.
  for (int i = 0; i < kBitFieldEntries; i++) {
    if (i % 3 == 1) bitfield_set(it.value, i, -1, 0, 524287, 2047);
    else if (i == 5) bitfield_set(it.value, i, 0, 0, -5, 0);
    else bitfield_set(it.value, i, 0, 0, 524287, 2047);
  }
  ASSERT_TRUE(itemdata_get(rec.data(), uint32_t(rec.size()), value, it));
  for (size_t i = 0; i < kItemValueMax; i++) ASSERT_EQ(value[i], 0xFF) << i;
  for (size_t i = kItemValueBuf; i < sizeof value; i++) ASSERT_EQ(value[i], 0xEE) << i;
  std::vector<uint8_t> zeros(kItemValueBuf, 0);
  ASSERT_TRUE(itemdata_put(rec.data(), uint32_t(rec.size()), zeros.data(), it));
  EXPECT_EQ(rec[1023], 0);
  EXPECT_EQ(rec[1024], 0xFF);
}

// Every item of every paint goes through these: after the first call nothing is allocated.
TEST(ItemFormat, PaintWorkAllocatesNothing) {
  std::vector<uint8_t> rec(512);
  for (size_t i = 0; i < rec.size(); i++) rec[i] = uint8_t(i * 7);
  const itemformat items[] = {item(kItemData, u"%08X", 4, 8),     item(kItemData, u"CX", 16, 16),
                              item(kItemData, u"FILETIME", 8, 0), item(kItemData, u"C", 11, 3),
                              item(kItemData, u"F:RrHh", 1, 2),   item(kItemData, u"u", 20, 40),
                              item(kItemData, u"%I", 8, 100)};
  uint8_t value[kItemValueBuf];
  char16_t buf[kItemTextMax + 1];
  bool istext;
  auto pass = [&] {
    for (const itemformat& it : items) {
      itemdata_get(rec.data(), 512, value, it);
      itemformat_getstr(it, nullptr, value, istext, kItemTextMax, buf);
      itemformat_defwidth(it);
    }
    int laid;
    for (int n = 1; n <= kHexLineMax; n += 37) {
      hexv_data_to_str(rec.data(), buf, n, laid, true, kHexLineMax, n, n);
      hexv_nextpos(n, n, n, 5, true);
      hexv_pos_to_ofs(n, n, 40);
    }
  };
  pass();
  test::AllocCount count;
  pass();
  EXPECT_EQ(count.count(), 0u);
}

}  // namespace
}  // namespace vorn
