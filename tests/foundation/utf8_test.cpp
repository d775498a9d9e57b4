// UTF-8 <-> UTF-16 conversion, including the repair of bad sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/_utf8.h"

namespace vorn {
namespace {

std::u16string decode(const std::string& bytes, int limit = 64) {
  std::vector<char16_t> out(size_t(limit) + 1, u'#');
  int n = utf8_to_wc(bytes.data(), out.data(), int(bytes.size()), limit);
  EXPECT_EQ(out[size_t(n)], 0);
  return std::u16string(out.data(), size_t(n));
}

std::string encode(const std::u16string& text, int limit = 64) {
  std::vector<char> out(size_t(limit) + 1, '#');
  int n = wc_to_utf8(text.c_str(), out.data(), -1, limit);
  EXPECT_EQ(out[size_t(n)], 0);
  return std::string(out.data(), size_t(n));
}

TEST(Utf8, EncodesUnitsAndPairs) {
  EXPECT_EQ(encode(u"\u00e9"), "\xC3\xA9");
  EXPECT_EQ(encode(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(encode(u"\xDC00"), "\xED\xB0\x80");  // lone surrogate: three bytes
  EXPECT_EQ(encode(u"a\u20ac"), "a\xE2\x82\xAC");
  EXPECT_EQ(wc_to_utf8(u"\u00e9x", nullptr, -1, 0), 3);
  // A pair cut by the count is two lone surrogates.
  EXPECT_EQ(wc_to_utf8(u"\xD83D\xDE00", nullptr, 1, 0), 3);
}

TEST(Utf8, EncodeWritesWholeSequencesOnly) {
  EXPECT_EQ(encode(u"\u00e9", 1), "");
  EXPECT_EQ(encode(u"a\u00e9", 2), "a");
  EXPECT_EQ(encode(u"\xD83D\xDE00z", 4), "\xF0\x9F\x98\x80");
}

TEST(Utf8, DecodesAndRepairs) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xE2\x82\xAC", u"\u20ac"},
      {"\xC3\x41", u"_A"},
      {"\xF5\x80\x80\x80", u"_"},
      {"\xF4\x90\x80\x80", u"_"},                 // above U+10FFFF
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},       // surrogate pair
      {"\x80\x80\x41", u"_A"},                     // stray continuation bytes: one '_'
      {"\xE2\x82", u"_"},                          // cut by the count
      {"\xC0\xAF", u"_"},                          // overlong '/'
      {"\xE0\x80\xAF", u"_"},                      // overlong '/', three bytes
      {"\xF0\x80\x80\xAF", u"_"},                  // overlong '/', four bytes
      {"\xED\xA0\x80", u"_"},                      // encoded surrogate
      {"\xED\x9F\xBF", u"\ud7ff"},                 // just below the surrogates
      {"\xFF" "a", u"_a"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, DecodeLimitsAndMeasures) {
  EXPECT_EQ(decode("\xF0\x9F\x98\x80", 1), u"");  // the pair does not fit one unit
  EXPECT_EQ(decode("abc", 2), u"ab");
  const char* s = "a\xC3\xA9\xE2\x82\xAC";
  EXPECT_EQ(utf8_to_wc(s, nullptr, -1, 10), 3);
  EXPECT_EQ(utf8_to_wc(s, nullptr, -1, -2), 3);  // bytes of the first two characters
  EXPECT_EQ(utf8_to_wc(s, nullptr, -1, -9), 6);
}

TEST(Utf8, RoundTripOfAllBmpUnitsAndPairs) {
  std::u16string all;
  for (char32_t c = 1; c < 0x10000; c++)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(char16_t(c));
  all += u"\xDBFF\xDFFF\xD800\xDC00";
  int need = wc_to_utf8(all.c_str(), nullptr, -1, 0);
  std::string bytes(size_t(need), '\0');
  std::vector<char> buf(size_t(need) + 1);
  ASSERT_EQ(wc_to_utf8(all.c_str(), buf.data(), -1, need), need);
  std::vector<char16_t> back(all.size() + 1);
  ASSERT_EQ(utf8_to_wc(buf.data(), back.data(), need, int(all.size())), int(all.size()));
  EXPECT_EQ(std::u16string(back.data(), all.size()), all);
}

}  // namespace
}  // namespace vorn
