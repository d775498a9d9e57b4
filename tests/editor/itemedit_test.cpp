// The edit item's conversions: the formats derived for printed numbers, and the text typed into
// an item turned back into its value for every format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/itemedit.h"

namespace vorn {
namespace {

// Checks the two directions of an edit item: typed text becomes value bytes, and value bytes
// become text to edit. One test pins the display and scan formats that both directions rely on.
// The others build an item with prepared(), which derives those formats and loads the bytes, and
// then run a single conversion on it. Values travel as 64-bit numbers split into little-endian
// bytes, so one integer comparison covers the whole value.
TEST(EditFormats, DisplayAndScanFormats) {
  struct Case {
    const char16_t* format;
    const char16_t* display;
    const char16_t* scan;
  } cases[] = {
      {u"%08X", u"%08X", u"% X "},     {u"%10u", u"%u", u"% u "},
      {u"-%lu", u"%lu", u"% lu "},     {u"%-8lx bytes", u"%lx", u"% lx "},
      {u"0x%04hX", u"0x%04hX", u"% hX "}, {u"%c", u"%c", u"%c"},
      {u"%Id", u"%Id", u"% Id "},      {u"%.3I", u"%I", u"%I"},
      {u"%5s", u"%s", u"%s"},
  };
  for (const Case& c : cases) {
    // The extra unit holds the terminator, which the string comparisons below need to find the
    // end.
    char16_t d[kEditFormatMax + 1], s[kEditFormatMax + 1];
    ASSERT_TRUE(edititem_formats(c.format, d, s));
    EXPECT_EQ(std::u16string(d), c.display);
    EXPECT_EQ(std::u16string(s), c.scan);
  }
  char16_t d[kEditFormatMax + 1], s[kEditFormatMax + 1];
  EXPECT_FALSE(edititem_formats(u"plain", d, s));
  EXPECT_FALSE(edititem_formats(nullptr, d, s));
}

// Bytes are laid out lowest first, whatever the size: 0x1234 gives 34 12 and six zeros.
edititem prepared(const char16_t* format, int32_t size, uint64_t start) {
  edititem e;
  e.item.kind = kItemData;
  e.item.format = format;
  e.item.size = size;
  e.item.width = 96;
  for (int i = 0; i < 8; i++) e.startvalue[i] = uint8_t(start >> (8 * i));
  std::memcpy(e.value, e.startvalue, sizeof e.value);
  // The result is ignored because formats without a percent conversion, such as "CX", go through
  // here too.
  edititem_formats(format, e.dispfmt, e.scanfmt);
  e.active = e.modified = 1;
  return e;
}

// All eight bytes are reassembled, not just the item's size, so a write past a short value would
// also change the result.
uint64_t typed(edititem& e, const char16_t* text, bool* ok = nullptr) {
  e.textlen = int32_t(std::char_traits<char16_t>::length(text));
  std::memcpy(e.text, text, size_t(e.textlen) * 2);
  const bool r = edititem_texttovalue(e);
  if (ok) *ok = r;
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | e.value[i];
  return v;
}

TEST(EditConversions, TextToValue) {
  struct Case {
    const char16_t* format;
    int32_t size;
    // What a conversion must preserve shows against this: "rHsA" over 0xF0 sets bits 1 and 3 and
    // leaves the upper four alone, giving 0xFA. Refused text must leave it unchanged.
    uint64_t start;
    const char16_t* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {u"%04X", 2, 0x12, u"ABCD", true, 0xABCD},
      {u"%u", 4, 77, u"", true, 0},                   // an empty text clears the bytes
      {u"%u", 4, 77, u" 123 ", true, 123},
      {u"%u", 4, 77, u"12x", false, 77},
      {u"0x%08X", 4, 0, u"0x1F", true, 0x1F},
      {u"C", 4, 0x44434241, u"xy", true, 0x7978},     // the rest zeroed
      {u"u", 4, 0, u"\u00E9", true, 0xA9C3},
      {u"U", 4, 0, u"ab", true, 0x00620061},
      {u"CX", 3, 0, u"01 02 FF", true, 0xFF0201},
      {u"F:RrHhSsAa", 1, 0, u"RhSa", true, 5},
      {u"F:RrHhSsAa", 1, 0xF0, u"rHsA", true, 0xFA},
      // FILETIME: a date alone keeps the time of day (and the units below a millisecond).
      {u"FILETIME", 8, 0x1d761d011d8c637ull, u"1980-01-01", true, 0x1a8e7f691500637ull},
      {u"FILETIME", 8, 0, u"1980-01-01 00:00:00.000", true, 0x1a8e79fe1d58000ull},
      {u"FILETIME", 8, 5, u"0000-13-01", false, 5},
      {u"UNIXDATE", 4, 0x60c87eef, u"1980-01-01", true, 0x12cf376f},
      {u"UNIXDATE", 4, 9, u"1969-01-01", false, 9},
      {u"DOSDATE", 2, 0, u"2021-06-15", true, 0x52cf},
      {u"DOSDATE", 4, 0x52cf528f, u"1980-01-01", true, 0x0021528f},
      {u"DOSDATE", 4, 7, u"x", false, 7},
  };
  int row = 0;
  for (const Case& c : cases) {
    // A fresh item per row keeps one conversion's bytes out of the next.
    edititem e = prepared(c.format, c.size, c.start);
    bool ok;
    const uint64_t v = typed(e, c.text, &ok);
    EXPECT_EQ(ok, c.ok) << "case " << row;
    EXPECT_EQ(v, c.value) << "case " << row << std::hex << " got " << v;
    row++;
  }
}

TEST(EditConversions, ValueToText) {
  edititem e = prepared(u"%08X", 4, 0x1234);
  e.item.width = 8;
  edititem_valuetotext(e);
  EXPECT_EQ(std::u16string(e.text, size_t(e.textlen)), u"00001234");
  // The display format drops the width, so 42 comes out without padding.
  edititem d = prepared(u"-%10u", 4, 42);
  d.item.width = 10;
  edititem_valuetotext(d);
  EXPECT_EQ(std::u16string(d.text, size_t(d.textlen)), u"42");
}

}  // namespace
}  // namespace vorn
