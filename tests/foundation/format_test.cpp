// The message formatter: one table of cases (format, argument block, output kind, room,
// expected text and return), then signature mode, room limits, SizeStri, direction marks and the
// "%N$"/"%N#" layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/sysfunc_format.h"

namespace vorn {
namespace {

// Settings of one case; restored afterwards.
struct Cfg {
  // Base for byte counts, which also picks the unit: 1000 writes "kB", 1024 writes "KiB", and
  // 4096, as another base, writes "KB".
  int32_t kb = 1000;
  // Turns on direction marks in UTF-16 output; 8-bit output gets none.
  bool rtl = false;
  // Counts only together with rtl. It changes the marks at parentheses and for \$ from U+200F to
  // U+200E, while \^ stays U+200F.
  bool ltr = false;
  bool unitFirst = false;
};

// The formatter reads its settings from globals. The destructor writes the defaults instead of the
// values it found, so an inner scope would undo an outer one.
class CfgScope {
 public:
  explicit CfgScope(const Cfg& c) {
    kilobyte = c.kb;
    textrtl = c.rtl;
    textltrmark = c.ltr;
    sizeunitfirst = c.unitFirst;
  }
  ~CfgScope() {
    kilobyte = 1000;
    textrtl = textltrmark = sizeunitfirst = 0;
  }
};

// Overruns of up to this many units are seen and stay inside the allocation.
constexpr int kGuard = 8;

// Formats into a buffer of n + 1 units followed by guard units, checks the terminator and that
// nothing past n + 1 units was touched.
std::u16string fmtW(const char16_t* fmt, const FmtArgs* args, int n, int* ret) {
  std::vector<char16_t> buf(size_t(n) + 1 + kGuard, u'#');
  *ret = FormatStrW(buf.data(), fmt, args, n);
  EXPECT_GE(*ret, 0);
  EXPECT_LE(*ret, n);
  EXPECT_EQ(buf[size_t(*ret)], 0);
  for (int i = n + 1; i < n + 1 + kGuard; i++) EXPECT_EQ(buf[size_t(i)], u'#') << "written past the room";
  return std::u16string(buf.data(), size_t(*ret));
}

// Here n counts bytes, so a no-break space uses two of it and a euro sign three.
std::string fmt8(const char16_t* fmt, const FmtArgs* args, int n, int* ret) {
  std::vector<char> buf(size_t(n) + 1 + kGuard, '#');
  *ret = FormatStr8(buf.data(), fmt, args, n);
  EXPECT_GE(*ret, 0);
  EXPECT_LE(*ret, n);
  EXPECT_EQ(buf[size_t(*ret)], 0);
  for (int i = n + 1; i < n + 1 + kGuard; i++) EXPECT_EQ(buf[size_t(i)], '#') << "written past the room";
  return std::string(buf.data(), size_t(*ret));
}

std::u16string W(const char16_t* fmt, const FmtArgs& a, int n = 64) {
  int r;
  return fmtW(fmt, &a, n, &r);
}
std::string B(const char16_t* fmt, const FmtArgs& a, int n = 64) {
  int r;
  return fmt8(fmt, &a, n, &r);
}
// A null argument block switches the formatter to signature mode: it writes one letter for each
// value the format would read, instead of the text.
std::u16string Sig(const char16_t* fmt, int n = 64) {
  int r;
  return fmtW(fmt, nullptr, n, &r);
}

// Only one of the two expected texts is used, chosen by wide. The builders below leave the other
// empty.
struct Case {
  const char* name;
  const char16_t* fmt;
  FmtArgs args;
  bool wide;
  int n;
  std::u16string want16;  // wide output
  std::string want8;      // 8-bit output
  int ret;                // -1: the length of the expected text
  Cfg cfg = {};
};

Case Wc(const char* name, const char16_t* fmt, FmtArgs a, std::u16string want, int n = 64, int ret = -1,
        Cfg cfg = {}) {
  return Case{name, fmt, std::move(a), true, n, std::move(want), {}, ret, cfg};
}
Case Bc(const char* name, const char16_t* fmt, FmtArgs a, std::string want, int n = 64, int ret = -1,
        Cfg cfg = {}) {
  return Case{name, fmt, std::move(a), false, n, {}, std::move(want), ret, cfg};
}

FmtArgs L(uint32_t v) { return FmtArgs().l(v); }
FmtArgs H(uint16_t v) { return FmtArgs().h(v); }
FmtArgs I(uint64_t v) { return FmtArgs().I(v); }
FmtArgs S(const char16_t* s) { return FmtArgs().s(s); }
FmtArgs S8(const char* s) { return FmtArgs().s8(s); }
FmtArgs Bytes(std::vector<uint8_t> b) { return FmtArgs().bytes(b.data(), b.size()); }

const Cfg kKiB{1024};
const Cfg kRtl{1000, true, false};
const Cfg kRtlLtr{1000, true, true};

// Each entry runs through one output kind only, so a rule that differs between UTF-16 and 8-bit
// output needs an entry for both.
std::vector<Case> cases() {
  std::vector<Case> c;
  // Size letters and numeric conversions.
  c.push_back(Wc("l alone", u"%l", L(48879), u"48879"));
  c.push_back(Bc("l alone 8", u"%l", L(48879), "48879"));
  c.push_back(Bc("lx lower in 8-bit", u"%lx", L(48879), "beef"));
  c.push_back(Wc("lx upper in UTF-16", u"%lx", L(48879), u"BEEF"));
  c.push_back(Bc("o is hexadecimal", u"%lo", L(48879), "beef"));
  c.push_back(Bc("Ix of 2^32", u"%Ix", I(1ull << 32), "100000000"));
  c.push_back(Bc("p upper", u"%p", L(0xbeef), "BEEF"));
  // After p a letter like d is taken as the conversion, but s is not, so it is written as text.
  c.push_back(Bc("p then literal", u"%ps", L(0xab), "ABs"));
  c.push_back(Bc("pd", u"%pd", L(12), "12"));
  c.push_back(Bc("h alone", u"%h", H(65535), "65535"));
  c.push_back(Bc("I alone", u"%I", I(uint64_t(-5)), "-5"));
  c.push_back(Bc("plain d", u"%d", L(uint32_t(-7)), "-7"));
  c.push_back(Bc("plain u", u"%u", L(0xFFFFFFFF), "4294967295"));
  c.push_back(Bc("Iu", u"%Iu", I(~0ull), "18446744073709551615"));
  c.push_back(Bc("lb", u"%lb", L(5), "101"));
  c.push_back(Bc("b zero", u"%b", L(0), "0"));
  c.push_back(Bc("Ib high half", u"%Ib", I((1ull << 32) | 1), "100000000000000000000000000000001"));
  c.push_back(Bc("x zero", u"%x", L(0), "0"));
  c.push_back(Bc("IX high half", u"%IX", I(0x1000000ABull), "1000000AB"));
  // Hexadecimal digits are grouped by four. Once the high half is written, the low half must keep
  // its leading zeros: 1, then 0000'00AB.
  c.push_back(Bc("'IX grouped halves", u"%'IX", I(0x1000000ABull), "1'0000'00AB"));
  c.push_back(Bc("'b grouped", u"%'b", L(0x2F), "10'1111"));
  // The magnitude 2^63 does not fit a signed 64-bit integer, so simply negating the value would
  // overflow.
  c.push_back(Bc("Id smallest", u"%Id", I(0x8000000000000000ull), "-9223372036854775808"));
  c.push_back(Bc(",Id smallest", u"%,Id", I(0x8000000000000000ull), "-9,223,372,036,854,775,808"));
  c.push_back(Bc("Ii of -1", u"%Ii", I(~0ull), "-1"));
  c.push_back(Bc("+u below 2^31", u"%+u", L(7), "+7"));
  // For 32-bit unsigned values the plus appears only below 2^31; the 64-bit case that follows has
  // it even at 2^63.
  c.push_back(Bc("+u of 2^31", u"%+u", L(0x80000000u), "2147483648"));
  c.push_back(Bc("+Iu", u"%+Iu", I(1ull << 63), "+9223372036854775808"));
  // Group characters.
  c.push_back(Wc("~d", u"%~d", L(1234567), u"1\u00A0234\u00A0567"));
  // The literal is split because a hex escape takes every hex digit after it: "\xA0234" would be
  // read as one escape.
  c.push_back(Bc("~d UTF-8", u"%~d", L(1234567), "1\xC2\xA0" "234\xC2\xA0" "567"));
  c.push_back(Wc("U+00A0 group", u"%\u00A0d", L(1234), u"1\u00A0234"));
  c.push_back(Bc(",Iu of 10^19", u"%,Iu", I(10000000000000000000ull), "10,000,000,000,000,000,000"));
  c.push_back(Bc("'X", u"%'X", L(0x12345), "1'2345"));
  c.push_back(Bc("blank group", u"% d", L(1000), "1 000"));
  c.push_back(Bc("quote group on a number", u"%\"d", L(1000), "1\"000"));
  // Width, zero fill, left, plus.
  c.push_back(Bc("08lx 8-bit", u"%08lx", L(0x1F), "0000001f"));
  c.push_back(Wc("08lx UTF-16", u"%08lx", L(0x1F), u"0000001F"));
  // With a group character the width is enlarged by the separators that many digits need: 8 digits
  // take 2, so the field is 10. Blank fill uses the same 10 positions, with 5 blanks before "1
  // 234".
  c.push_back(Wc("0~8lu widened", u"%0~8lu", L(1234), u"00\u00A0001\u00A0234"));
  c.push_back(Bc("0~8lu widened UTF-8", u"%0~8lu", L(1234), "00\xC2\xA0" "001\xC2\xA0" "234"));
  c.push_back(Wc("0~8lu exact room", u"%0~8lu", L(1234), u"00\u00A0001\u00A0234", 10));
  // Eight digits and two separators of two bytes make 12. With 11 the number is left out whole,
  // not cut.
  c.push_back(Bc("0~8lu UTF-8 exact room", u"%0~8lu", L(1234), "00\xC2\xA0" "001\xC2\xA0" "234", 12));
  c.push_back(Bc("0~8lu UTF-8 one byte short", u"%0~8lu", L(1234), "", 11));
  c.push_back(Bc("~8lu blank fill", u"%~8lu", L(1234), "     1\xC2\xA0" "234"));
  c.push_back(Bc("-~8lu|", u"%-~8lu|", L(1234), "1\xC2\xA0" "234     |"));
  c.push_back(Bc("0'9X", u"%0'9X", L(0xABC), "0'0000'0ABC"));
  c.push_back(Bc("5d", u"%5d", L(uint32_t(-12)), "  -12"));
  c.push_back(Bc("-5d|", u"%-5d|", L(uint32_t(-12)), "-12  |"));
  // Zeros go in front of the sign, giving "00-12" where C's printf writes "-0012".
  c.push_back(Bc("05d", u"%05d", L(uint32_t(-12)), "00-12"));
  c.push_back(Bc("04d", u"%04d", L(uint32_t(-5)), "00-5"));
  c.push_back(Bc("5+d", u"%5+d", L(12), "  +12"));
  c.push_back(Bc("10+I", u"%10+I", I(12345), "    +12345"));
  c.push_back(Bc("-05d left wins", u"%-05d|", L(7), "7    |"));
  c.push_back(Bc("*d", u"%*d|", FmtArgs().l(5).l(42), "   42|"));
  // A negative width from the arguments is dropped. In C it would mean left alignment.
  c.push_back(Bc("negative *", u"%*d|", FmtArgs().l(uint32_t(-5)).l(42), "42|"));
  // Two of the 8 units are used and the field needs 10. A number that does not fit is not
  // shortened, and the output ends there.
  c.push_back(Bc("width above the room", u"ab%10d", L(1), "ab", 8));
  c.push_back(Bc("digits above the room", u"ab%d", L(12345), "ab", 4));
  c.push_back(Bc("+ needs room 2", u"ab%+d", L(5), "ab", 3));
  // h and i.
  c.push_back(Bc("hd of 0xFFFF", u"%hd", H(0xFFFF), "65535"));
  c.push_back(Bc("hi of 0xFFFF", u"%hi", H(0xFFFF), "-1"));
  c.push_back(Bc("hx", u"%hx", H(0xFFFF), "ffff"));
  c.push_back(Bc("h then next value at 2", u"%h/%h", FmtArgs().h(1).h(2), "1/2"));
  // Unknown conversions end the output.
  c.push_back(Bc("i alone ends", u"ab%icd", L(1), "ab"));
  c.push_back(Bc("V alone ends", u"ab%Vcd", L(1), "ab"));
  c.push_back(Bc("k ends", u"ab%kcd", L(1), "ab"));
  c.push_back(Bc("trailing % ends", u"ab%", L(1), "ab"));
  c.push_back(Bc("%% writes %", u"100%%", L(1), "100%"));
  // Literal text and escapes.
  c.push_back(Wc("~ is U+00A0", u"a~b", L(0), u"a\u00A0b"));
  c.push_back(Bc("~ is C2 A0 in 8-bit", u"a~b", L(0), "a\xC2\xA0" "b"));
  c.push_back(Bc("~ needs two bytes", u"a~b", L(0), "a", 2));
  c.push_back(Bc("U+00A0 in the text", u"a\u00A0b", L(0), "a\xC2\xA0" "b"));
  c.push_back(Wc("\\~ is a tilde", u"a\\~b", L(0), u"a~b"));
  c.push_back(Wc("\\n", u"a\\nb", L(0), u"a\nb"));
  // The format holds two backslashes and an n. A doubled backslash is no escape, so the first is
  // written as it is and the second begins the line break.
  c.push_back(Bc("\\\\n", u"\\\\n", L(0), "\\\n"));
  c.push_back(Bc("other backslash", u"a\\qb", L(0), "a\\qb"));
  c.push_back(Bc("trailing backslash", u"a\\", L(0), "a\\"));
  c.push_back(Bc("\\n needs its room", u"ab\\n", L(0), "ab", 2));
  c.push_back(Bc("UTF-8 of the text", u"\u00E9\u20AC", L(0), "\xC3\xA9\xE2\x82\xAC"));
  c.push_back(Bc("8-bit room cuts whole characters", u"a\u00E9b", L(0), "a", 2));
  c.push_back(Wc("room of 5", u"abcdefgh", L(0), u"abcde", 5));
  // The emoji takes two UTF-16 units and only one is left after the "a", so the output stops
  // before it.
  c.push_back(Wc("surrogate pair not split", u"a\U0001F600b", L(0), u"a", 2));
  c.push_back(Wc("room 0", u"abc", L(0), u"", 0));
  // Direction marks.
  c.push_back(Wc("rtl parentheses", u"(a)", L(0), u"\u200F(a)\u200F", 64, -1, kRtl));
  c.push_back(Wc("rtl parentheses ltr mark", u"(a)", L(0), u"\u200E(a)\u200E", 64, -1, kRtlLtr));
  // A mark needs a unit of its own besides the parenthesis. When only one is left, the parenthesis
  // is written and the mark dropped.
  c.push_back(Wc("rtl parenthesis without room", u"a(", L(0), u"a(", 2, -1, kRtl));
  c.push_back(Wc("rtl \\^", u"\\^", L(0), u"\u200F", 64, -1, kRtl));
  c.push_back(Wc("rtl \\^ ltr still RLM", u"\\^", L(0), u"\u200F", 64, -1, kRtlLtr));
  c.push_back(Wc("rtl \\$", u"\\$", L(0), u"\u200F", 64, -1, kRtl));
  c.push_back(Wc("rtl \\$ ltr", u"\\$", L(0), u"\u200E", 64, -1, kRtlLtr));
  c.push_back(Wc("ltr parentheses", u"(a)\\^\\$", L(0), u"(a)"));
  c.push_back(Bc("rtl 8-bit no marks", u"(a)\\^", L(0), "(a)", 64, -1, kRtl));
  // Strings.
  c.push_back(Wc("s", u"<%s>", S(u"abc"), u"<abc>"));
  c.push_back(Wc("W", u"<%W>", S(u"abc"), u"<abc>"));
  // W means UTF-16 in itself, so the 8 is ordinary text. After s or S the same 8 selects an 8-bit
  // string.
  c.push_back(Wc("W8 takes no suffix", u"<%W8>", S(u"abc"), u"<abc8>"));
  c.push_back(Wc("sc is UTF-16", u"<%sc>", S(u"abc"), u"<abc>"));
  c.push_back(Wc("S8", u"<%S8>", S8("abc"), u"<abc>"));
  c.push_back(Wc("s8 into UTF-16", u"%s8", S8("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9"));
  c.push_back(Bc("s into 8-bit", u"%s", S(u"\u00E9t\u00E9"), "\xC3\xA9t\xC3\xA9"));
  c.push_back(Bc("s8 into 8-bit", u"%s8", S8("\xC3\xA9"), "\xC3\xA9"));
  c.push_back(Wc("nil string ends", u"a%sb", S(nullptr), u"a"));
  // The block knows where pointers were stored. An integer in that place is not used as an
  // address; the output ends, as it does for a null string.
  c.push_back(Wc("no pointer there ends", u"a%sb", L(1), u"a"));
  c.push_back(Wc("8-bit pointer read as UTF-16 ends", u"a%sb", S8("x"), u"a"));
  c.push_back(Wc("quoted with blank", u"%\"s", S(u"a b"), u"\"a b\""));
  c.push_back(Wc("unquoted without blank", u"%\"s", S(u"ab"), u"ab"));
  c.push_back(Wc("quoted empty", u"%\"s", S(u""), u"\"\""));
  c.push_back(Wc("quoted leading blank", u"%\"s", S(u" a"), u"\" a\""));
  c.push_back(Wc("no quotes with room 2", u"%\"s", S(u"a b"), u"a ", 2));
  c.push_back(Wc("no quotes with precision 1", u"%\".1s", S(u"a b"), u"."));
  // Three of the 6 positions go to the dots, so three characters remain: the last ones here, the
  // first ones with a minus.
  c.push_back(Wc(".6s keeps the end", u"%.6s", S(u"abcdefghij"), u"...hij"));
  c.push_back(Wc("-.6s keeps the beginning", u"%-.6s", S(u"abcdefghij"), u"abc..."));
  c.push_back(Wc(".2s two dots", u"%.2s", S(u"abcdef"), u".."));
  c.push_back(Wc(".4s fits", u"%.4s", S(u"abcd"), u"abcd"));
  c.push_back(Wc(".0s no limit", u"%.0s", S(u"abcdef"), u"abcdef"));
  // The precision includes the quotes: 8 - 2 leaves 6, three dots and "hij".
  c.push_back(Wc("quoted precision", u"%\".8s", S(u"ab cdefghij"), u"\"...hij\""));
  c.push_back(Wc("quoted precision 2 drops quotes", u"%\".2s", S(u"a bc"), u".."));
  // The precision first drops four characters, leaving "efghij". Two units cannot hold the dots,
  // so that remainder is cut to "ef".
  c.push_back(Wc("no dots without room", u"%.6s", S(u"abcdefghij"), u"ef", 2));
  c.push_back(Wc("width", u"%6s|", S(u"ab"), u"    ab|"));
  c.push_back(Wc("left width", u"%-6s|", S(u"ab"), u"ab    |"));
  c.push_back(Wc("quoted width", u"%\"6s|", S(u"a b"), u" \"a b\"|"));
  c.push_back(Wc("quoted left width", u"%\"-6s|", S(u"a b"), u"\"a b\" |"));
  // For strings the fill shrinks to the room: 5 - 2 leaves three blanks, and the text survives. A
  // number in the same position would be dropped.
  c.push_back(Wc("width cut to the room", u"%10s", S(u"ab"), u"   ab", 5));
  c.push_back(Wc("text cut to the room", u"%s", S(u"abcdef"), u"abc", 3));
  c.push_back(Bc("UTF-8 text cut at a whole character", u"%s", S(u"a\u00E9"), "a", 2));
  // The source has 4 characters but 6 output bytes, and the precision counts those bytes: three
  // dots plus one two-byte character make 5.
  c.push_back(Bc(".5s UTF-16 to 8-bit keeps whole characters", u"%.5s", S(u"ab\u00E9\u00E9"), "...\xC3\xA9"));
  // After the dots one unit is left, which would be half of the surrogate pair, so nothing follows
  // them.
  c.push_back(Wc(".4s pair", u"%.4s", S(u"abc\U0001F600"), u"...", 64));
  c.push_back(Wc("-.5s pair", u"%-.5s", S(u"\U0001F600abcd"), u"\U0001F600...", 64));
  // Byte arrays.
  c.push_back(Wc("c", u"%c%c", FmtArgs().l('A').l('B'), u"AB"));
  c.push_back(Wc("c high byte", u"%c", L(0xE9), u"\u00E9"));
  c.push_back(Bc("cx", u"%cx", L(0xAB), "ab"));
  c.push_back(Bc("cX", u"%cX", L(0xAB), "AB"));
  c.push_back(Wc("cX UTF-16", u"%cX", L(0xAB), u"AB"));
  c.push_back(Bc("csx", u"%csx", L(0xAB), "\\xab"));
  c.push_back(Bc("cs stays c then s", u"%cs", L('A'), "As"));
  c.push_back(Bc("cx needs room 2", u"a%cx", L(0xAB), "a", 2));
  c.push_back(Bc("csX needs room 4", u"a%csX", L(0xAB), "a", 4));
  // With a precision the position moves by the exact byte count. With a width it is rounded up to
  // a multiple of 4, so 2 moves 4 and 5 moves 8, hence the zeros added in the next entries.
  c.push_back(Bc(".2cX advances 2", u"%.2cX%h", FmtArgs().bytes("\x0A\xFF", 2).h(7), "0AFF7"));
  c.push_back(Bc("2cx advances 4", u"%2cx%h", FmtArgs().bytes("\x0A\xFF", 2).zeros(2).h(7), "0aff7"));
  c.push_back(Bc("4c zero as blank", u"%4c|", Bytes({'a', 'b', 0, 'd'}), "ab d|"));
  c.push_back(Bc("5c advances 8", u"%5c%l", FmtArgs().bytes("abcde", 5).zeros(3).l(9), "abcde9"));
  c.push_back(Bc(".3c", u"%.3c%c", FmtArgs().bytes("xyzw", 4), "xyzw"));
  c.push_back(Bc("4csX", u"%4csX", Bytes({1, 2, 0xAB, 0xFF}), "\\x01\\x02\\xAB\\xFF"));
  // Each byte needs two digits. Room 5 holds two whole bytes, and the odd unit stays empty.
  c.push_back(Bc("4cX cut to the room", u"%4cX", Bytes({1, 2, 3, 4}), "0102", 5));
  c.push_back(Bc(".0c the whole room", u"%.0c", Bytes({'a', 'b', 'c', 'd', 'e', 'f'}), "abcd", 4));
  c.push_back(Bc("$ slot for c", u"%8$%c%c", FmtArgs().l('a').at(8).l('b'), "ab"));
  // Layouts.
  c.push_back(Bc("8$ two values", u"%8$%l%l", FmtArgs().l(1).at(8).l(2), "12"));
  c.push_back(Bc("$ restores", u"%8$%l%$%l%l", FmtArgs().l(1).at(8).l(2).l(3), "123"));
  // The number before # is an absolute byte offset, so the first value is skipped without being
  // read.
  c.push_back(Bc("4# repositions", u"%4#%l", FmtArgs().l(1).l(2), "2"));
  c.push_back(Bc("# back to 0", u"%l%#%l", FmtArgs().l(5), "55"));
  c.push_back(Bc("16$ strings", u"%16$%s|%l", FmtArgs().s(u"ab").at(16).l(7), "ab|7"));
  c.push_back(Bc("I beyond 8$", u"%8$%I%l", FmtArgs().I(uint64_t(1)).l(2), "12"));
  c.push_back(Bc("strings advance 8", u"%s%s8%l", FmtArgs().s(u"a").s8("b").l(3), "ab3"));
  c.push_back(Bc("* reads 16 bits from a slot", u"%8$%*d|", FmtArgs().l(3).at(8).l(1), "  1|"));
  // The block holds only two bytes. The missing upper bytes of the 4-byte read count as zero, so
  // the value is still 1.
  c.push_back(Bc("reads past the block are zero", u"%l %Ix", FmtArgs().h(1), "1 0"));
  // Byte counts.
  c.push_back(Wc("IV 1536 KiB", u"%IV", I(1536), u"1.50\u00A0KiB", 64, -1, kKiB));
  c.push_back(Bc("IV 1536 KiB UTF-8", u"%IV", I(1536), "1.50\xC2\xA0KiB", 64, -1, kKiB));
  c.push_back(Wc("IV 0", u"%IV", I(0), u"0"));
  c.push_back(Wc("IV -2048", u"%IV", I(uint64_t(-2048)), u"-2.05\u00A0kB"));
  c.push_back(Bc("IV -2048 UTF-8", u"%IV", I(uint64_t(-2048)), "-2.05\xC2\xA0kB"));
  c.push_back(Wc("lV 999", u"%lV", L(999), u"999\u00A0B"));
  c.push_back(Bc("lV 999 UTF-8", u"%lV", L(999), "999\xC2\xA0" "B"));
  c.push_back(Wc("lV is unsigned", u"%lV", L(0xFFFFFFFF), u"4.29\u00A0GB"));
  c.push_back(Wc("hV", u"%hV", H(1234), u"1.23\u00A0kB"));
  c.push_back(Wc("+lV", u"%+lV", L(1234), u"+1.23\u00A0kB"));
  c.push_back(Wc("10lV", u"%10lV|", L(1234), u"   1.23\u00A0kB|"));
  c.push_back(Wc("-10lV", u"%-10lV|", L(1234), u"1.23\u00A0kB   |"));
  c.push_back(Bc("10lV UTF-8 counts positions", u"%10lV|", L(1234), "   1.23\xC2\xA0kB|"));
  // For byte counts the plus stands at the left edge with the blanks after it, unlike "%5+d",
  // where the blanks come first.
  c.push_back(Wc("10+lV sign first", u"%10+lV|", L(1234), u"+  1.23\u00A0kB|"));
  // The text shortens in steps to meet the width: 7 holds "1.23 kB", 6 loses the B, and 5 loses
  // the space too.
  c.push_back(Wc("5lV drops the suffix", u"%5lV|", L(1234), u"1.23k|"));
  c.push_back(Wc("6lV", u"%6lV|", L(1234), u"1.23\u00A0k|"));
  c.push_back(Wc("8.6lV precision replaces width", u"%8.6lV|", L(1234), u"1.23\u00A0k|"));
  c.push_back(Wc("lV needs room 5", u"a%lV", L(1234), u"a", 4));
  c.push_back(Wc("lV without width, room 5 too small", u"%lV", L(1234), u"", 5));
  c.push_back(Wc("+lV needs room 6", u"%+lV", L(1234), u"", 5));
  c.push_back(Wc("lV text longer than the width", u"%4lV|", L(1234), u""));
  c.push_back(Bc("lV UTF-8 room for the two-byte space", u"%lV", L(1234), "", 7));
  c.push_back(Wc("IV unit first", u"%IV", I(1536), u"KiB\u00A0" u"1.50", 64, -1, Cfg{1024, false, false, true}));
  // Three digits would round 999.5 kB to 1000 kB, so the value moves to the next unit.
  c.push_back(Wc("IV 999,500 MB", u"%IV", I(999500), u"1.00\u00A0MB"));
  c.push_back(Wc("IV 12,345,678", u"%IV", I(12345678), u"12.3\u00A0MB"));
  c.push_back(Wc("IV largest", u"%IV", I(0x7FFFFFFFFFFFFFFFull), u"9.22\u00A0EB"));
  c.push_back(Wc("IV smallest", u"%IV", I(0x8000000000000000ull), u"-9.22\u00A0EB"));
  return c;
}

TEST(Format, Table) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    // Built and destroyed once per case, so the settings of one case do not reach the next.
    CfgScope cfg(k.cfg);
    int ret = 0;
    if (k.wide) {
      EXPECT_EQ(fmtW(k.fmt, &k.args, k.n, &ret), k.want16);
      EXPECT_EQ(ret, k.ret >= 0 ? k.ret : int(k.want16.size()));
    } else {
      EXPECT_EQ(fmt8(k.fmt, &k.args, k.n, &ret), k.want8);
      EXPECT_EQ(ret, k.ret >= 0 ? k.ret : int(k.want8.size()));
    }
  }
}

TEST(Format, Signature) {
  EXPECT_EQ(Sig(u"%l: %~I (%s8) %*W"), u"lIalw");
  EXPECT_EQ(Sig(u"%hd %lu %Ix %p %d %hV %IV %.*s"), u"hlIllhIlw");
  // "%.3c" gives three c because it moves by single bytes. "%6c" takes 8 bytes, two l, but only
  // one l where "%8$" makes a single slot of 8. "%4#" leaves a # in the signature.
  EXPECT_EQ(Sig(u"%c %.3c %6c %8$%6c %$%4#"), u"lcccll" u"l#");
  EXPECT_EQ(Sig(u"text \\n ~ %% \\^ (x)"), u"");
  EXPECT_EQ(Sig(u"%S8%sc%W"), u"aww");
  // An unknown conversion empties the signature.
  EXPECT_EQ(Sig(u"%l %k %l"), u"");
  EXPECT_EQ(Sig(u"%l %i"), u"");
  // Equal signatures for a reordered translation with the same arguments.
  EXPECT_EQ(Sig(u"Copied %l files (%~IV) to %s"), Sig(u"%l Dateien (%~IV) nach %s kopiert"));
  // Bounded by the room too; 8-bit output gets the same letters.
  EXPECT_EQ(Sig(u"%l%l%l%l", 2), u"ll");
  int r;
  EXPECT_EQ(fmt8(u"%l: %~I (%s8) %*W", nullptr, 64, &r), "lIalw");
}

TEST(Format, RoomStopsAtWholeCharacters) {
  // Literal text, numbers and strings never leave half a character.
  EXPECT_EQ(W(u"ab\U0001F600", FmtArgs(), 3), u"ab");
  EXPECT_EQ(B(u"ab\u20AC", FmtArgs(), 4), "ab");
  EXPECT_EQ(B(u"ab\u20AC", FmtArgs(), 5), "ab\xE2\x82\xAC");
  EXPECT_EQ(B(u"%s8", S8("ab\xE2\x82\xAC"), 4), "ab");
  EXPECT_EQ(W(u"%s", S(u"ab\U0001F600"), 3), u"ab");
  EXPECT_EQ(B(u"x%~d", L(1234), 2), "x");
  EXPECT_EQ(B(u"%~d", L(1234), 6), "1\xC2\xA0" "234");
  EXPECT_EQ(B(u"%~d", L(1234), 5), "");
  // With every room from 0 up, the output is a prefix of the full text and stays terminated.
  const std::u16string full = W(u"a~%~d (%s) %IV!", FmtArgs().l(1234567).s(u"q r").I(uint64_t(1536)));
  for (int n = 0; n <= int(full.size()); n++) {
    std::u16string part = W(u"a~%~d (%s) %IV!", FmtArgs().l(1234567).s(u"q r").I(uint64_t(1536)), n);
    // Holds because a piece that does not fit is shortened at its end or ends the output; later
    // text does not move up to fill the gap.
    EXPECT_EQ(full.compare(0, part.size(), part), 0) << n;
  }
  // A negative room writes nothing at all.
  char16_t one[1] = {u'#'};
  // Not even a terminator is written, as a negative room promises no space for one.
  EXPECT_EQ(FormatStrW(one, u"abc", nullptr, -1), 0);
  EXPECT_EQ(one[0], u'#');
}

TEST(Format, NumberWritersAlone) {
  char b[32];
  EXPECT_EQ(uint64ToStr(b, u',', 31, 1234567, false), 9);
  EXPECT_STREQ(b, "1,234,567");
  EXPECT_EQ(uint64ToStr(b, 0, 3, 1234, false), 0);
  EXPECT_STREQ(b, "");
  EXPECT_EQ(uint64ToStr(b, 0, 31, 0, false), 1);
  EXPECT_STREQ(b, "0");
  // The first flag asks for all eight digits, so 0xAB gets six leading zeros. The binary writer
  // below gets false there and writes just "110".
  EXPECT_EQ(dwtohex(b, 31, 0xAB, true, u'\'', false, false), 9);
  EXPECT_STREQ(b, "0000'00ab");
  EXPECT_EQ(dwtobin(b, 31, 6, false, 0, false), 3);
  EXPECT_STREQ(b, "110");
  char16_t w[32];
  uint64_t v = uint64_t(-42);
  // Width 6 less the three characters of "-42" leaves three zeros, placed before the sign.
  EXPECT_EQ(_IntToStrI('d', w, 31, 6, &v, true, true, false, false, 0, true), 6);
  EXPECT_EQ(std::u16string(w), u"000-42");
  uint32_t v32 = 42;
  EXPECT_EQ(_IntToStrI('u', w, 31, 0, &v32, false, false, false, true, 0, true), 3);
  EXPECT_EQ(std::u16string(w), u"+42");
}

// The decimal writer against the digit-by-power walk it replaced: every digit count, with and
// without separators (one- and two-unit ones), wide and 8-bit, in room that fits exactly and in
// one unit less.
TEST(Format, DecimalWriterAsThePowerWalk) {
  // Returns the length, or 0 with an empty text as soon as a digit or separator would pass n,
  // which is the result expected of the real writer.
  auto walk = [](char16_t group, int n, uint64_t value, bool wide, std::u16string& out) {
    const int sl = group == 0xA0 && !wide ? 2 : 1;
    // 10^19 is the largest power of ten that fits in 64 bits, so the walk starts at the 20th
    // digit.
    uint64_t p = 10000000000000000000ull;
    bool started = false;
    int i = 0;
    out.clear();
    for (int pw = 19; pw >= 0; --pw, p /= 10) {
      const unsigned digit = unsigned(value / p);
      value %= p;
      // Leading zeros are skipped, except in the last place, so that 0 still writes one digit.
      if (!started && digit == 0 && pw > 0) continue;
      // A separator goes before the digits at powers 2, 5, 8 and so on: in 1234 the 1 stands at
      // power 3, and the comma precedes the 2.
      if (started && group && pw % 3 == 2) {
        if (i + sl > n) return out.clear(), 0;
        if (sl == 2) out += u"\u00C2\u00A0";
        else out += group;
        i += sl;
      }
      if (i + 1 > n) return out.clear(), 0;
      out += char16_t(u'0' + digit);
      i++;
      started = true;
    }
    return i;
  };
  std::vector<uint64_t> values = {0, ~uint64_t(0), uint64_t(INT64_MAX) + 1};
  // The last round uses 10^18. The step after it gives 10^19, which still fits, so the loop ends
  // without wrapping.
  for (uint64_t p = 1; p <= 1000000000000000000ull; p *= 10) {
    values.push_back(p);
    values.push_back(p - 1);
    values.push_back(p * 7 + 3);
  }
  for (uint64_t v : values)
    for (char16_t group : {char16_t(0), u',', char16_t(0xA0)})
      for (bool wide : {true, false}) {
        std::u16string want;
        const int full = walk(group, 64, v, wide, want);
        // The exact length must succeed and one unit less must give nothing, which pins the room
        // check to the unit.
        for (int n : {full, full - 1}) {
          SCOPED_TRACE(testing::Message() << v << " " << int(group) << " " << wide << " " << n);
          std::u16string ref;
          const int k = walk(group, n, v, wide, ref);
          std::u16string got;
          int r;
          if (wide) {
            // The longest result, 20 digits and 6 separators, stays well below 64 even with
            // two-byte separators.
            char16_t b[64];
            r = uint64ToStr(b, group, n, v, true);
            got = b;
          } else {
            char b[64];
            r = uint64ToStr(b, group, n, v, false);
            // Goes through uint8_t because a signed char would turn the byte 0xC2 into 0xFFC2.
            for (const char* c = b; *c; c++) got += char16_t(uint8_t(*c));
          }
          EXPECT_EQ(r, k);
          EXPECT_EQ(got, ref);
        }
      }
}

// The default room of 9 bytes just holds a count like "1.50 KiB", whose no-break space takes two
// bytes.
std::string size(int64_t v, int m = 9) {
  char b[40];
  // The filler makes a missing terminator visible, since no position is zero beforehand.
  std::memset(b, '#', sizeof b);
  int r = SizeStri(b, m, v);
  EXPECT_LE(r, m);
  EXPECT_EQ(b[r], 0);
  return std::string(b, size_t(r));
}

TEST(Format, SizeStri1000) {
  CfgScope cfg(Cfg{1000});
  EXPECT_EQ(size(0), "0");
  EXPECT_EQ(size(999), "999\xC2\xA0" "B");
  EXPECT_EQ(size(1234), "1.23\xC2\xA0kB");
  EXPECT_EQ(size(999499), "999\xC2\xA0kB");
  EXPECT_EQ(size(999500), "1.00\xC2\xA0MB");
  EXPECT_EQ(size(12345678), "12.3\xC2\xA0MB");
  EXPECT_EQ(size(1000), "1.00\xC2\xA0kB");
  EXPECT_EQ(size(99949), "99.9\xC2\xA0kB");
  EXPECT_EQ(size(-2048), "-2.05\xC2\xA0k");  // the sign takes a byte of the room
  EXPECT_EQ(size(-2048, 10), "-2.05\xC2\xA0kB");
  // m counts bytes: the no-break space needs 7, the suffix 9.
  EXPECT_EQ(size(1234, 8), "1.23\xC2\xA0k");
  EXPECT_EQ(size(1234, 6), "1.23k");
  EXPECT_EQ(size(1234, 3), "1.2");
}

TEST(Format, SizeStri1024) {
  CfgScope cfg(Cfg{1024});
  EXPECT_EQ(size(1536), "1.50\xC2\xA0KiB");
  // Values below the base are not scaled, so with 1024 four digits can appear.
  EXPECT_EQ(size(1023), "1023\xC2\xA0" "B");
  EXPECT_EQ(size(1024), "1.00\xC2\xA0KiB");
  EXPECT_EQ(size(1048576), "1.00\xC2\xA0MiB");
  EXPECT_EQ(size(1536, 8), "1.50\xC2\xA0K");
  kilobyte = 4096;  // any other base: 'K' and "B"
  // 6144 / 4096 is 1.5. The scope's destructor sets the base back to 1000 afterwards.
  EXPECT_EQ(size(6144), "1.50\xC2\xA0KB");
}

TEST(Format, RightToLeftMarks) {
  CfgScope cfg(kRtl);
  EXPECT_EQ(W(u"(a)", FmtArgs()), u"\u200F(a)\u200F");
  EXPECT_EQ(W(u"\\^x\\$", FmtArgs()), u"\u200Fx\u200F");
  EXPECT_EQ(W(u"%s", S(u"(a)")), u"(a)");  // arguments are not marked
  EXPECT_EQ(B(u"(a)\\^\\$", FmtArgs()), "(a)");
  // Changed within the scope on purpose: the next call reads the global anew, and the destructor
  // clears it.
  textltrmark = 1;
  EXPECT_EQ(W(u"(a)\\^\\$", FmtArgs()), u"\u200E(a)\u200E\u200F\u200E");
  textrtl = 0;
  EXPECT_EQ(W(u"(a)\\^\\$", FmtArgs()), u"(a)");
}

TEST(Format, DollarAndHashLayouts) {
  // "%N$" makes every advance at least N bytes, strings included.
  FmtArgs a;
  // Each at() places the next value at a multiple of 8, matching the slots that "%8$" makes the
  // formatter step through.
  a.h(1).at(8).l(2).at(16).s(u"x").at(24).I(uint64_t(3)).at(32).l(4);
  EXPECT_EQ(B(u"%8$%h %l %s %I %l", a), "1 2 x 3 4");
  // Above the pointer slot a string advances by N too.
  FmtArgs b;
  // The pointer alone would move the position by 8; the 12 in the format pushes the number to
  // offset 12.
  b.s(u"p").at(12).l(5);
  EXPECT_EQ(B(u"%12$%s %l", b), "p 5");
  // "%N#" is absolute and may go back.
  FmtArgs c;
  c.l(10).l(20).l(30);
  // Offsets 8, 0 and 4 hold the third, first and second value, so one block can be read in any
  // order.
  EXPECT_EQ(B(u"%8#%l %0#%l %4#%l", c), "30 10 20");
  EXPECT_EQ(B(u"%#%l %l", c), "10 20");
  // Past the block everything reads as zero and no pointer is found.
  EXPECT_EQ(B(u"%1000#%l %I", c), "0 0");
  // A number past the end can be shown as 0, but a string needs a pointer, so the output ends
  // here.
  EXPECT_EQ(B(u"%1000#%s", c), "");
}

}  // namespace
}  // namespace vorn
