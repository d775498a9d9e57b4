// The text scanner: numbers, group characters, widths, strings, byte arrays, block layout and
// the two result modes.
#include <gtest/gtest.h>

#include <string>

#include "foundation/scanner.h"
#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

struct NumCase {
  const char* text;
  const char16_t* pattern;
  int result;        // whole-line result
  size_t size;       // bytes of the stored value
  int64_t value;     // read back sign-extended from size bytes
};

TEST(Scanner, NumbersAsOneTable) {
  const NumCase cases[] = {
      {"123", u"%l", 0, 4, 123},
      {"123abc", u"%l", 1, 4, 123},  // one conversion, then a letter follows
      {"123 abc", u"%l", 0, 4, 123},
      {"12;x", u"%l", 0, 4, 12},
      {"0x1F", u"%l", 0, 4, 31},
      {"  0X1f", u"%l", 0, 4, 31},
      {"-5", u"%d", 0, 4, -5},
      {"+7", u"%l", 0, 4, 7},
      {"65535", u"%h", 0, 2, -1},      // 0xFFFF
      {"-32768", u"%h", 0, 2, -32768},
      {"4294967295", u"%l", 0, 4, -1},
      {"-2147483648", u"%l", 0, 4, INT32_MIN},
      {"9223372036854775807", u"%I", 0, 8, INT64_MAX},
      {"-9223372036854775808", u"%I", 0, 8, INT64_MIN},
      {"1 234 567", u"%~l", 0, 4, 1234567},
      {"1\xA0" "234", u"%~l", 0, 4, 1234},        // the no-break space byte of 8-bit text
      {"1\xC2\xA0" "234", u"%~l", 0, 4, 1234},    // U+00A0 in UTF-8, as the formatter writes it
      {"1,234", u"%,l", 0, 4, 1234},
      {"1,,2", u"%,l", 0, 4, 1},                  // never two group characters in a row
      {"1x2y3", u"%?l", 0, 4, 123},               // '?' groups by any character
      {"ff", u"%lx", 0, 4, 255},
      {"FfFf", u"%hX", 0, 2, -1},
      {"1F", u"%lo", 0, 4, 31},                   // 'o' is hexadecimal, as in the formatter
      {"0x10", u"%lo", 0, 4, 16},
      {"1F", u"%p", 0, 4, 31},
      {"1010", u"%lb", 0, 4, 10},
      {"FFFFFFFFFFFFFFFF", u"%Ix", 0, 8, -1},
      {"12 34", u"%dx", 0, 4, 0x12},              // a size letter then x
      {"-12", u"%i", 0, 4, -12},
  };
  for (const NumCase& c : cases) {
    ScanArgs a(8);
    EXPECT_EQ(Scanf(c.text, c.pattern, &a, false), c.result) << c.text;
    EXPECT_EQ(a.readSigned(0, c.size), c.value) << c.text;
  }
}

TEST(Scanner, NumericFailures) {
  const struct {
    const char* text;
    const char16_t* pattern;
  } cases[] = {
      {"70000", u"%h"},                  // beyond 2 bytes
      {"-32769", u"%h"},
      {"4294967296", u"%l"},
      {"9223372036854775808", u"%I"},   // 8 bytes are signed for every letter
      {"1FFFFFFFFFFFFFFFF", u"%Ix"},    // 17 hex digits lose the top bits
      {"10000", u"%hx"},
      {"abc", u"%l"},
      {"", u"%l"},
      {"-", u"%l"},
      {"0x", u"%l"},
      {"g", u"%lx"},
      {" 5", u"%i"},                    // a lone i skips nothing
  };
  for (const auto& c : cases) {
    ScanArgs a(8);
    EXPECT_EQ(Scanf(c.text, c.pattern, &a, false), -1) << c.text;
    EXPECT_EQ(Scanf(c.text, c.pattern, &a, true), -1) << c.text;
  }
}

TEST(Scanner, WidthLimitsDigitsAndLeavesTheRest) {
  ScanArgs a(8);
  EXPECT_EQ(Scanf("12345", u"%3l", &a, false), 1);  // "45" is left: a digit follows
  EXPECT_EQ(a.readUnsigned(0, 4), 123u);
  ScanArgs b(8);
  EXPECT_EQ(Scanf("12345", u"%3l%l", &b, false), 0);
  EXPECT_EQ(b.readUnsigned(0, 4), 123u);
  EXPECT_EQ(b.readUnsigned(4, 4), 45u);
}

TEST(Scanner, WholeLineEndRules) {
  // Conversions done before the failure, -1 when none.
  EXPECT_EQ(Scanf("5 x", u"%l %l", nullptr, false), 1);
  EXPECT_EQ(Scanf("abcd", u"abc", nullptr, false), -1);
  EXPECT_EQ(Scanf("abc", u"abcd", nullptr, false), -1);
  EXPECT_EQ(Scanf("7:8", u"%l", nullptr, false), 0);
  EXPECT_EQ(Scanf("7_", u"%l", nullptr, false), 1);   // '_' counts as a letter
  EXPECT_EQ(Scanf("7\t", u"%l", nullptr, false), 1);  // a control character
  EXPECT_EQ(Scanf("7\xE9", u"%l", nullptr, false), 1);
  EXPECT_EQ(Scanf("", u"", nullptr, false), 0);
}

TEST(Scanner, PrefixModeCountsBytes) {
  ScanArgs a(8);
  EXPECT_EQ(Scanf("42   rest", u"%l", &a, true), 5);
  EXPECT_EQ(a.readUnsigned(0, 4), 42u);
  EXPECT_EQ(Scanf("42   rest", u"%l%s", nullptr, true), 9);
  EXPECT_EQ(Scanf("ab  c", u"ab", nullptr, true), 2);     // no numeric last conversion
  EXPECT_EQ(Scanf("1F \xA0x", u"%lx", nullptr, true), 4);  // blanks and 0xA0 after hex
  EXPECT_EQ(Scanf("10  x", u"%lb", nullptr, true), 2);     // not after binary
  EXPECT_EQ(Scanf("x", u"y", nullptr, true), -1);
}

TEST(Scanner, PatternBlanksAndWildcards) {
  ScanArgs a(8);
  EXPECT_EQ(Scanf("key \t = 12", u"key = %l", &a, false), 0);
  EXPECT_EQ(a.readUnsigned(0, 4), 12u);
  ScanArgs b(8);
  EXPECT_EQ(Scanf("size: 4096 bytes", u"*:%l*", &b, false), 0);
  EXPECT_EQ(b.readUnsigned(0, 4), 4096u);
  EXPECT_EQ(Scanf("a5", u"?%l", &b, false), 0);
  EXPECT_EQ(b.readUnsigned(0, 4), 5u);
}

TEST(Scanner, CountsAndStoresConversionsInOrder) {
  ScanArgs a;
  a.h().h().l().I();
  EXPECT_EQ(Scanf("1 2 3 4", u"%h %h %l %I", &a, false), 0);
  EXPECT_EQ(a.readUnsigned(0, 2), 1u);
  EXPECT_EQ(a.readUnsigned(2, 2), 2u);
  EXPECT_EQ(a.readUnsigned(4, 4), 3u);
  EXPECT_EQ(a.readUnsigned(8, 8), 4u);
  // A failure keeps what was stored and tells how many.
  ScanArgs b(16);
  EXPECT_EQ(Scanf("1 2 x", u"%l %l %l", &b, false), 2);
  EXPECT_EQ(b.readUnsigned(4, 4), 2u);
}

TEST(Scanner, SlotSizeAndReposition) {
  ScanArgs a(32);
  EXPECT_EQ(Scanf("-1 2", u"%8$%l %h", &a, false), 0);
  EXPECT_EQ(a.readUnsigned(0, 8), ~uint64_t(0));  // 8 bytes of the 64-bit value
  EXPECT_EQ(a.readUnsigned(8, 2), 2u);
  ScanArgs b(32);
  EXPECT_EQ(Scanf("7 8", u"%12#%l %$%4#%l", &b, false), 0);
  EXPECT_EQ(b.readUnsigned(12, 4), 7u);
  EXPECT_EQ(b.readUnsigned(4, 4), 8u);
  // Positions past the block's end are dropped, not written.
  ScanArgs c(4);
  EXPECT_EQ(Scanf("7", u"%100000#%I", &c, false), 0);
  EXPECT_EQ(c.readUnsigned(0, 4), 0u);
}

TEST(Scanner, QuotedUtf16String) {
  char16_t name[11];
  ScanArgs a;
  a.s(name, std::size(name));
  // The token is a b; the closing quote is consumed, the blank and x stay.
  EXPECT_EQ(Scanf("\"a b\" x", u"%\"10W", &a, true), 5);
  EXPECT_EQ(std::u16string(name), u"a b");
  EXPECT_EQ(Scanf("\"a b\" x", u"%\"10W x", &a, false), 0);
  // A doubled quote stays doubled; an unclosed token runs to the end.
  EXPECT_EQ(Scanf("\"say \"\"hi\"\"\"", u"%\"10W", &a, false), 0);
  EXPECT_EQ(std::u16string(name), u"say \"\"hi\"\"");
  EXPECT_EQ(Scanf("  \"open", u"%\"10W", &a, false), 0);
  EXPECT_EQ(std::u16string(name), u"open");
  // UTF-8 decoded; the width and the target's size bound the characters.
  EXPECT_EQ(Scanf("\xC3\xA9t\xC3\xA9", u"%2W", &a, false), 0);
  EXPECT_EQ(std::u16string(name), u"\u00e9t");
  EXPECT_EQ(Scanf("0123456789abcdef", u"%W", &a, false), 0);
  EXPECT_EQ(std::u16string(name), u"0123456789");
}

TEST(Scanner, StringTokensEndAtTheNextPatternCharacter) {
  char k[16], v[16];
  ScanArgs a;
  a.s8(k, sizeof k).s8(v, sizeof v);
  EXPECT_EQ(Scanf("name=some value", u"%s8=%s8", &a, false), 0);
  EXPECT_EQ(std::string(k), "name");
  EXPECT_EQ(std::string(v), "some value");  // the last conversion takes the rest
  // With a blank group character the token ends at a blank.
  EXPECT_EQ(Scanf("  one two", u"% s8 %s8", &a, false), 0);
  EXPECT_EQ(std::string(k), "one");
  EXPECT_EQ(std::string(v), "two");
}

TEST(Scanner, EightBitWidthKeepsEndOrBeginning) {
  char s[16], t[16];
  ScanArgs a;
  a.s8(s, sizeof s);
  EXPECT_EQ(Scanf("abcdef", u"%3s8", &a, false), 0);
  EXPECT_EQ(std::string(s), "def");  // its end without the left flag
  EXPECT_EQ(Scanf("abcdef", u"%-3s8", &a, true), 3);
  EXPECT_EQ(std::string(s), "abc");  // cut: the rest stays in the text
  ScanArgs b;
  b.s8(s, sizeof s).s8(t, sizeof t);
  EXPECT_EQ(Scanf("abcdef", u"%3s8%s8", &b, false), 0);
  EXPECT_EQ(std::string(s), "abc");
  EXPECT_EQ(std::string(t), "def");
  // The target's size bounds the copy whatever the width.
  char small[4];
  ScanArgs c;
  c.s8(small, sizeof small);
  EXPECT_EQ(Scanf("abcdefgh", u"%s8", &c, false), 0);
  EXPECT_EQ(std::string(small), "abc");
}

TEST(Scanner, StringNeedsATarget) {
  ScanArgs a(16);  // no target put at the cursor
  EXPECT_EQ(Scanf("abc", u"%s", &a, false), -1);
  ScanArgs b;
  char16_t w[4];
  b.s(w, 4);
  EXPECT_EQ(Scanf("abc", u"%s8", &b, false), -1);  // a UTF-16 target for 8-bit text
  // A number written over a target slot removes it.
  EXPECT_EQ(Scanf("1 abc", u"%I %s", &b, false), 1);
  EXPECT_EQ(Scanf("abc", u"%s", nullptr, false), 0);  // nothing stored without a block
}

TEST(Scanner, HexByteArrays) {
  ScanArgs a(16);
  EXPECT_EQ(Scanf("0A1B2C3D4E5F", u"%6cx%l", &a, true), -1);  // nothing left for %l
  ScanArgs b(16);
  EXPECT_EQ(Scanf("0A1B2C3D4E5F 9", u"%6cx %l", &b, false), 0);
  const uint8_t want[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(0, memcmp(b.data(), want, 6));
  EXPECT_EQ(b.readUnsigned(8, 4), 9u);  // the cursor moved by 8
  ScanArgs c(8);
  EXPECT_EQ(Scanf(" A BC", u"%3cX", &c, false), 0);  // one digit alone, a missing digit gives 0
  EXPECT_EQ(c.readUnsigned(0, 4), 0x0Au);  // bytes 0A 00 00: the blank stops the digits
  EXPECT_EQ(Scanf("zz", u"%2cx", &c, false), -1);
}

TEST(Scanner, ByteConversions) {
  ScanArgs a(8);
  EXPECT_EQ(Scanf("ab", u"%4c", &a, false), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data()), 4), "ab  ");
  ScanArgs b(16);
  EXPECT_EQ(Scanf("xyz", u"%c%c", &b, true), 2);
  EXPECT_EQ(b.readUnsigned(0, 4), uint64_t('x'));
  EXPECT_EQ(b.readUnsigned(4, 4), uint64_t('y'));
  EXPECT_EQ(Scanf("", u"%c", &b, false), -1);
  ScanArgs c(16);
  EXPECT_EQ(Scanf("hello", u"%.c", &c, true), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data()), 5), "hello");
  // "The rest of the text" when nothing is left takes nothing, with or without a block.
  ScanArgs d(16);
  EXPECT_EQ(Scanf("", u"%.c", &d, true), 0);
  EXPECT_EQ(Scanf("", u"%.c", &d, false), 0);
  EXPECT_EQ(Scanf("ab", u"ab%.c", &d, true), 2);
  EXPECT_EQ(Scanf("ab", u"ab%.c", nullptr, false), 0);
}

TEST(Scanner, UnknownLettersFail) {
  for (const char16_t* p : {u"%V", u"%k", u"%%", u"%", u"%\u0402"})
    EXPECT_EQ(Scanf("1", p, nullptr, false), -1);
}

TEST(Scanner, Utf16TextThroughWorkBuffer) {
  char work[64];
  ScanArgs a(8);
  // What the formatter writes with "%~d" reads back.
  EXPECT_EQ(ScanfC(u"1\u00a0234\u00a0567", work, sizeof work, u"%~l", &a, false), 0);
  EXPECT_EQ(a.readUnsigned(0, 4), 1234567u);
  char16_t w[8];
  ScanArgs b;
  b.s(w, 8);
  EXPECT_EQ(ScanfC(u"\u0416x", work, sizeof work, u"%W", &b, false), 0);
  EXPECT_EQ(std::u16string(w), u"\u0416x");
  // The work buffer bounds the text.
  ScanArgs c(8);
  EXPECT_EQ(ScanfC(u"123456", work, 4, u"%l", &c, false), 0);
  EXPECT_EQ(c.readUnsigned(0, 4), 123u);
}

TEST(Scanner, FormatterOutputReadsBack) {
  const struct {
    const char16_t* fmt;
    const char16_t* pattern;
    uint64_t value;
    size_t size;
  } cases[] = {
      {u"%~d", u"%~l", 1234567, 4},
      {u"%~Iu", u"%~I", 10000000000000000000ull >> 1, 8},
      {u"%,Iu", u"%,I", 9223372036854775807ull, 8},
      {u"%lo", u"%lo", 0xBEEF, 4},  // 'o' is hexadecimal on both sides
      {u"%08lx", u"%lx", 0x1F, 4},
      {u"%'X", u"%'lX", 0x12345, 4},
      {u"%~Ix", u"%~Ix", 0x123456789ABCull, 8},
  };
  for (const auto& c : cases) {
    FmtArgs args;
    if (c.size == 8) args.I(c.value);
    else args.l(uint32_t(c.value));
    char16_t wide[64];
    FormatStrW(wide, c.fmt, &args, 63);
    char work[128];
    ScanArgs a(8);
    EXPECT_EQ(ScanfC(wide, work, sizeof work, c.pattern, &a, false), 0) << work;
    EXPECT_EQ(a.readUnsigned(0, c.size), c.value) << work;
    char narrow[64];
    FormatStr8(narrow, c.fmt, &args, 63);
    ScanArgs b(8);
    EXPECT_EQ(Scanf(narrow, c.pattern, &b, false), 0) << narrow;
    EXPECT_EQ(b.readUnsigned(0, c.size), c.value) << narrow;
  }
}

TEST(Scanner, Cstrtoint) {
  const struct {
    const char16_t* text;
    int consumed;
    int32_t value;
  } cases[] = {
      {u"  -17x", 5, -17}, {u"x", 0, 0}, {u"42", 2, 42}, {u"\t7", 2, 7}, {u"+3", 0, 0}, {u"-", 0, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 99;
    EXPECT_EQ(cstrtoint(c.text, &v), c.consumed);
    EXPECT_EQ(v, c.value);
  }
}

}  // namespace
}  // namespace vorn
