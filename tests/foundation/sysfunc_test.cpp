// Heap routines, bounded strings, list strings and buffer helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// Exercises the low-level helpers on their edge cases: null pointers, zero and negative lengths,
// missing terminators, and list ends. Most checks pair a normal call with one at the boundary, so
// a changed limit or return convention shows up directly. Pointers are compared as addresses where
// a result must point into the source and not at a copy. Strings and blocks taken from the heap
// routines go back through mem::mfree, which also sets the caller's pointer to null.
TEST(Memory, NilTolerantContracts) {
  char* p = nullptr;
  EXPECT_TRUE(mem::mrealloc(p, 0));
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(mem::mrealloc(p, 10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  EXPECT_TRUE(mem::mrealloc(p, 20000));
  EXPECT_EQ(std::string(p, 10), "0123456789");
  EXPECT_TRUE(mem::mrealloc(p, 0));
  EXPECT_EQ(p, nullptr);
  mem::mfree(p);  // nil allowed
  EXPECT_EQ(mem::malloc(0), nullptr);
  EXPECT_EQ(mem::malloccopysz("x", 0), nullptr);
  auto* z = static_cast<uint8_t*>(mem::mallocz(64));
  EXPECT_FALSE(bufnz(z, 64));
  mem::mfree(z);
  EXPECT_EQ(z, nullptr);
}

TEST(BoundedStrings, LengthsScansAndCopies) {
  // With no terminator present, the length limit is the only thing that stops the scan, so the
  // result must be exactly 3.
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(WideStrLen(unterminated, 3), 3);
  EXPECT_EQ(WideStrLen(u"ab", 10), 2);
  EXPECT_EQ(WideStrLen(u"ab", 0), 0);
  EXPECT_EQ(WideStrLen(u"ab", -5), 0);
  EXPECT_EQ(strlenmaxansi("abc", 2), 2);

  char16_t buf[8];
  // The filler leaves no zero in the buffer, so the comparison with "abc" holds only if the copy
  // writes its own terminator at index 3.
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(WideStrCopy(buf, u"abcdef", 3), 3);
  EXPECT_EQ(std::u16string(buf), u"abc");

  const char16_t* s = u"abcabc";
  EXPECT_EQ(WideStrScan(s, u'c', 10), s + 2);
  // The first 'c' is at index 2, and a limit of 2 covers only indexes 0 and 1.
  EXPECT_EQ(WideStrScan(s, u'c', 2), nullptr);
  EXPECT_EQ(WideStrScan(s, 0, 10), nullptr);  // the terminator is never found
  EXPECT_EQ(WideStrRScan(s, u'c', 10), s + 5);
  EXPECT_EQ(WideStrRScan(s, 0, 10), s + 6);  // zero finds the terminator
  EXPECT_EQ(WideStrRScan(s, u'c', 4), s + 2);
  EXPECT_EQ(WideStrRScan(u"ab\0ab", u'b', 5), WideStrRScan(u"ab\0ab", u'b', 2));

  EXPECT_EQ(utfchar_to_wc(u"hello", nullptr, 1), 5);
  // Room for the three characters allowed by the limit plus the terminator.
  char b8[4];
  EXPECT_EQ(StrLCopy8(b8, "abcdef", 3), 3);
  EXPECT_STREQ(b8, "abc");
}

TEST(BoundedStrings, BracedTokens) {
  struct Case {
    const char* src;
    char open, close;
    int max;
    const char* token;
    // len counts the token without its delimiters, while consumed counts the source characters
    // passed. For 'it''s' these are 5 and 7, and the doubled quote stays doubled. When max cuts
    // "abcdef" to 3, consumed is still 8, so the caller continues behind the closing quote.
    int len, consumed;
  } cases[] = {
      {"'it''s' rest", '\'', 0, 20, "it''s", 5, 7},
      {"[abc] x", '[', ']', 20, "abc", 3, 5},
      {"plain text", '"', 0, 20, "plain text", 10, 10},
      {"\"unclosed", '"', 0, 20, "unclosed", 8, 9},
      {"\"abcdef\"", '"', 0, 3, "abc", 3, 8},
  };
  for (const Case& c : cases) {
    char out[32];
    int consumed = -1;
    EXPECT_EQ(StrLCopy8Braces(out, c.src, c.open, c.close, c.max, &consumed), c.len) << c.src;
    EXPECT_STREQ(out, c.token);
    EXPECT_EQ(consumed, c.consumed) << c.src;
  }
  // Without an output buffer the call only measures: the full token length 5 comes back although
  // max is 0.
  EXPECT_EQ(StrLCopy8Braces(nullptr, "'it''s' rest", '\'', 0, 0, nullptr), 5);
}

TEST(Characters, ClassesAndPatterns) {
  EXPECT_TRUE(charIsHex('F') && charIsHex('a') && !charIsHex('g'));
  EXPECT_TRUE(charIsOct('7') && !charIsOct('8'));
  EXPECT_TRUE(charIsBin('1') && !charIsBin('2'));
  EXPECT_FALSE(CharOfType('a', 0));
  EXPECT_TRUE(CharOfType('x', '?'));
  // Blank, '~' and 0xA0 are interchangeable as patterns here: each accepts a tab, a space and a
  // no-break space.
  for (unsigned pattern : {unsigned(' '), unsigned('~'), 0xA0u})
    for (unsigned c : {unsigned('\t'), unsigned(' '), 0xA0u}) EXPECT_TRUE(CharOfType(c, pattern));
  EXPECT_FALSE(CharOfType('a', ' '));
  EXPECT_TRUE(CharOfType('a', 'a'));
}

TEST(Bits, SwapsLogsAndScans) {
  EXPECT_EQ(__sw32(0x823456A1u), 0xA1563482u);
  EXPECT_EQ(__sw16(0x83A7), 0xA783);
  EXPECT_EQ(dwln2(0x80000000u), 31);
  // The result is the index of the lowest set bit: 12 is binary 1100, which gives 2, where a
  // rounded-down logarithm would give 3.
  EXPECT_EQ(dwln2(12), 2);
  EXPECT_EQ(dwln2(0), 0);
  EXPECT_TRUE(ispowerof2(4096));
  EXPECT_FALSE(ispowerof2(0));
  EXPECT_FALSE(ispowerof2(12));

  uint32_t words[4] = {7, 7, 7, 7};
  // True means that some element differs from the value, so a uniformly filled buffer gives false,
  // and so does an empty one.
  EXPECT_FALSE(bufndwfilled(words, 4, 7));
  EXPECT_FALSE(bufndwfilled(words, 0, 1));
  words[3] = 8;
  EXPECT_TRUE(bufndwfilled(words, 4, 7));
  EXPECT_EQ(indexdword(words, 4, 8), 3);
  EXPECT_EQ(indexdword(words, 3, 8), -1);
  filldword(words, 4, 0xDEADBEEF);
  EXPECT_EQ(words[3], 0xDEADBEEFu);

  uint8_t bytes[9] = {0};
  EXPECT_FALSE(bufnz(bytes, 9));
  EXPECT_FALSE(bufnz(bytes, 0));
  // The only set byte is the ninth, so a scan that goes by whole words must still look at the
  // tail.
  bytes[8] = 1;
  EXPECT_TRUE(bufnz(bytes, 9));
  EXPECT_EQ(indexbyte(bytes, 9, 1), 8);
  EXPECT_TRUE(mcomp("abc", "abd", 2));
  EXPECT_FALSE(mcomp("abc", "abd", 3));

  char16_t w[4] = {u'x', u'x', u'x', u'x'};
  FillWord(w, 0, u'y');
  EXPECT_EQ(w[0], u'x');
  fillPChar(w, 3, u'z');
  EXPECT_EQ(std::u16string(w, 4), u"zzzx");
  EXPECT_EQ(indexchar(w, 4, u'x'), 3);
  EXPECT_EQ(indexword(w, 3, u'x'), -1);
}

TEST(HeapStrings, CopiesAndCaps) {
  EXPECT_EQ(NewStrW(nullptr), nullptr);
  EXPECT_EQ(NewStr8(nullptr), nullptr);
  char16_t* w = NewStrW(u"text");
  EXPECT_EQ(std::u16string(w), u"text");
  mem::mfree(w);
  // Longer than the cap of NewAStr, which keeps the first 32,767 characters.
  std::u16string longtext(40000, u'a');
  w = NewAStr(longtext.c_str());
  EXPECT_EQ(std::u16string(w).size(), 32767u);
  mem::mfree(w);
  char* s = NewStr8("eight");
  EXPECT_STREQ(s, "eight");
  mem::mfree(s);
}

TEST(ListStrings, Shapes) {
  const char16_t tabs[] = u"a\tb\tc";
  const char16_t zeros[] = u"a\0b\0\0";
  // Two TABs in a row enclose an empty item that counts, whereas in a zero-separated list an empty
  // item marks the end.
  const char16_t emptyTab[] = u"a\t\tc";
  const char16_t zeroEnd[] = u"a\0\0";
  const char16_t* items[] = {u"x", u"y", nullptr};

  EXPECT_EQ(_getliststrcount(TListStr()), 0);
  EXPECT_EQ(_getliststrcount(TListStr::text(tabs)), 3);
  EXPECT_EQ(_getliststrcount(TListStr::text(zeros)), 2);
  EXPECT_EQ(_getliststrcountW(TListStr::text(emptyTab)), 3);
  EXPECT_EQ(_getliststrcount(TListStr::array(items)), 2);
  EXPECT_EQ(_getliststrcount(TListStr::text(u"")), 0);

  // Items are returned as pointers into the list itself: "c" starts at offset 4 of the TAB list.
  EXPECT_EQ(_getliststr(TListStr::text(tabs), 2).text(), tabs + 4);
  EXPECT_EQ(_getliststr(TListStr::text(zeros), 1).text(), zeros + 2);
  EXPECT_EQ(_getliststr(TListStr::text(emptyTab), 1).text(), emptyTab + 2);  // the second TAB
  EXPECT_TRUE(_getliststr(TListStr::text(zeroEnd), 1).isNil());
  for (auto list : {TListStr::text(tabs), TListStr::text(zeros), TListStr::text(emptyTab),
                    TListStr::text(zeroEnd), TListStr::array(items)})
    EXPECT_TRUE(_getliststr(list, 5).isNil());
  EXPECT_EQ(_getliststr(TListStr::array(items), 1).text(), items[1]);
  EXPECT_TRUE(_getliststrW(TListStr::array(items), 2).isNil());
  // A list given by an id has no stored items; the index is added to the base, so 1200 and 3 give
  // 1203.
  TextArg id = _getliststr(TListStr::id(1200), 3);
  EXPECT_TRUE(id.isId());
  EXPECT_EQ(id.strId(), 1203);
  EXPECT_TRUE(_getliststr(TListStr(), 0).isNil());
}

TEST(Startup, SelfTestPassesAndRecordsMainThread) {
  sysfunc_initialize();
  EXPECT_TRUE(IsMainThread());
  // Starts as true so that only the thread's own answer can make it false; the join makes the
  // value ready to read.
  bool other = true;
  std::thread t([&] { other = IsMainThread(); });
  t.join();
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace vorn
