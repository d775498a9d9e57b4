// Lines of the configuration file and the value readers.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "shell/vornmain_iniread.h"

namespace vorn {
namespace {

// Every logical line of a text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  // The call passes no size for the destination, so the buffer needs all kIniLineMax bytes,
  // terminator included.
  char line[kIniLineMax];
  // pos carries the reading position from one call to the next; start and end are only results
  // here.
  size_t pos = 0, start = 0, end = 0;
  bool le = false;
  while (ReadIniString(line, text.data(), text.size(), start, le, pos, end)) out.push_back(line);
  return out;
}

// A ';' or '#' at the start or after a blank opens a comment, unless closed quotes surround it.
// Blanks before the comment or at the end go too, while those after '=' stay.
TEST(IniRead, CommentsQuotesAndBlanks) {
  struct Case {
    const char* text;
    const char* content;
  } cases[] = {
      {"key=value ; comment", "key=value"},
      {"key=value\t# comment", "key=value"},
      {"key=a;b", "key=a;b"},        // ';' not after a blank stays
      {"key=value;", "key=value"},   // ...but is never the last character
      {"key=value;;  ", "key=value"},
      {"key=\"a ; b\" ; c", "key=\"a ; b\""},
      {"key=\"a #b", "key=\"a"},     // an unclosed quote is an ordinary character
      {"; whole line", ""},
      {"#x=1", ""},
      {"key=  value  ", "key=  value"},
      {"key=a\"", "key=a\""},
  };
  for (const Case& c : cases) {
    char dst[64];
    size_t pos = 0, end = 0;
    // Starts as true, so the false expected below must come from the call: none of these texts has
    // a line end.
    bool le = true;
    ASSERT_TRUE(IniReadBuf(dst, sizeof dst, c.text, std::strlen(c.text), pos, end, &le)) << c.text;
    EXPECT_STREQ(dst, c.content) << c.text;
    // end is the offset just behind the kept content, pos the offset behind the whole line. For
    // "key=value ; comment" they are 9 and 19.
    EXPECT_EQ(end, std::strlen(c.content)) << c.text;
    EXPECT_EQ(pos, std::strlen(c.text));
    EXPECT_FALSE(le);
  }
}

TEST(IniRead, LineEndsAndSmallDestination) {
  std::string text = "a=1\r\nb=2\rc=3\n\nd=4";
  EXPECT_EQ(lines(text), (std::vector<std::string>{"a=1", "b=2", "c=3", "d=4"}));
  // Room for three characters and the terminator. Only the copy is cut: end still reports 6, the
  // end of "abcdef", and pos moves past the line end to 7.
  char dst[4];
  size_t pos = 0, end = 0;
  ASSERT_TRUE(IniReadBuf(dst, sizeof dst, "abcdef\n", 7, pos, end));
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(end, 6u);
  EXPECT_EQ(pos, 7u);
  EXPECT_FALSE(IniReadBuf(dst, sizeof dst, "abcdef\n", 7, pos, end));
}

TEST(IniRead, Continuation) {
  // Joined without the backslash; an empty line ends it and the backslash stays.
  EXPECT_EQ(lines("a=1\\\n2\\\n3\nb=4"), (std::vector<std::string>{"a=123", "b=4"}));
  EXPECT_EQ(lines("a=1\\\n\nb=2"), (std::vector<std::string>{"a=1\\", "b=2"}));
  // A line with nothing but a comment has empty content, so it ends the continuation just as an
  // empty line does.
  EXPECT_EQ(lines("a=1\\\n; comment\nb=2"), (std::vector<std::string>{"a=1\\", "b=2"}));
  EXPECT_EQ(lines("a=1\\"), (std::vector<std::string>{"a=1\\"}));

  // Positions: the first line's start, the last content's end, the last line end.
  std::string text = "x\n  \nk=1 \\ ;c\n2 ;d";
  char line[kIniLineMax];
  size_t pos = 0, start = 0, end = 0;
  bool le = true;
  ASSERT_TRUE(ReadIniString(line, text.data(), text.size(), start, le, pos, end));
  ASSERT_TRUE(ReadIniString(line, text.data(), text.size(), start, le, pos, end));
  EXPECT_STREQ(line, "k=1 2");
  EXPECT_EQ(start, 5u);
  // The last content, "2", ends at offset 15 of 18, in front of " ;d".
  EXPECT_EQ(end, text.size() - 3);
  EXPECT_FALSE(le);
}

TEST(IniRead, LongContinuationStaysInTheLine) {
  std::string text;
  // 100 pieces of 100 characters and "end" join to 10003 characters, more than one line can hold.
  for (int i = 0; i < 100; i++) text += std::string(100, 'x') + "\\\n";
  text += "end";
  auto got = lines(text);
  // The excess is dropped with its line; it must not come back as a second line that could be
  // taken for a key.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), kIniLineMax - 1);
}

// A quoted value ends at the first quote that is not doubled, and doubled quotes stay doubled in
// the result. Text behind the closing quote is ignored.
TEST(IniRead, StringValues) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"k=plain value", "plain value"},
      {"k=\"a ; b\"", "a ; b"},
      {"k=\"say \"\"hi\"\"\" rest", "say \"\"hi\"\""},
      {"k=\"open to the end", "open to the end"},
      {"k=", ""},
      {"k=0123456789abcdefghijklm", "0123456789abcdefghij"},  // cut to the maximum
      {"k=\"0123456789abcdefghijklm\"", "0123456789abcdefghij"},
  };
  for (const Case& c : cases) {
    // The maximum of 20 counts characters without the terminator, hence 21 bytes.
    char v[21];
    ASSERT_TRUE(getstr8param(c.line, "k=", v, 20)) << c.line;
    EXPECT_STREQ(v, c.value) << c.line;
  }
  char v[8];
  EXPECT_FALSE(getstr8param("K=1", "k=", v, 7));  // case-sensitive
  EXPECT_FALSE(getstr8param(" k=1", "k=", v, 7));
  EXPECT_FALSE(getstr8param("k =1", "k=", v, 7));
}

// The result and "present" together tell three cases apart: "n=" succeeds with no value present,
// "n=12abc" fails with one present, and another key fails with none.
TEST(IniRead, Numbers) {
  struct Case {
    const char* line;
    bool result, present;
    int64_t value;
  } cases[] = {
      {"n=12", true, true, 12},
      {"n=-5", true, true, -5},
      {"n=0x1F", true, true, 31},
      {"n=7 trailing words", true, true, 7},
      {"n=", true, false, 0},
      {"n=12abc", false, true, 0},
      {"n=abc", false, true, 0},
      {"m=1", false, false, 0},
  };
  for (const Case& c : cases) {
    ScanArgs a(8);
    bool present = true;
    EXPECT_EQ(ini_getval(c.line, "n=", u"%l", present, a), c.result) << c.line;
    EXPECT_EQ(present, c.present) << c.line;
    if (c.result && c.present) {
      EXPECT_EQ(a.readSigned(0, 4), c.value) << c.line;
    }
  }
  // Four values of 4 bytes each, so the third lies at offset 8 and the fourth at 12.
  ScanArgs four(16);
  bool present;
  ASSERT_TRUE(ini_getval("p=10,20,-1,400", "p=", u"%l,%l,%l,%l", present, four));
  EXPECT_EQ(four.readSigned(8, 4), -1);
  EXPECT_EQ(four.readSigned(12, 4), 400);
}

// An item is a hex number or a single character standing for itself: "3" gives 0x03, but "x" gives
// 'x'. For "123" only the low byte 0x23 is kept.
TEST(IniRead, ByteArrays) {
  struct Case {
    const char* line;
    int count;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"b=F0,3,x,0x41", 4, {0xF0, 0x03, 'x', 0x41}},
      {"b=123", 1, {0x23}},            // the low byte
      {"b=],x,R", 3, {']', 'x', 'R'}},
      {"b=1,2,,3", 2, {1, 2}},         // an empty item ends the array
      {"b=1 2", 1, {1}},               // no ',' after the item
      {"b=1,2,3,4,5,6", 4, {1, 2, 3, 4}},
      {"b=", 0, {}},
  };
  for (const Case& c : cases) {
    // The filler shows that entries past the count are left untouched.
    uint8_t arr[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int count = -1;
    ASSERT_TRUE(loadasbytearr(c.line, "b=", arr, 4, &count)) << c.line;
    EXPECT_EQ(count, c.count) << c.line;
    EXPECT_EQ(std::vector<uint8_t>(arr, arr + count), c.bytes) << c.line;
    for (int i = count; i < 4; i++) EXPECT_EQ(arr[i], 0xEE) << c.line;
  }
}

TEST(IniRead, WordArrays) {
  uint32_t arr[4] = {1, 2, 3, 4};
  int count = 0;
  // Words are read as hex, so "12" gives 0x12. With true passed, a 0 skips its entry; the call
  // below passes false and stores the 0.
  ASSERT_TRUE(loadasdwordarr("w=FF0000, 0, 00ff00, 12", "w=", arr, true, 4, &count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(arr[0], 0xFF0000u);
  EXPECT_EQ(arr[1], 2u);  // 0 keeps the default
  EXPECT_EQ(arr[2], 0x00FF00u);
  EXPECT_EQ(arr[3], 0x12u);

  uint32_t b[4] = {1, 2, 3, 4};
  ASSERT_TRUE(loadasdwordarr("w=A, 0, zz, 5", "w=", b, false, 4, &count));
  EXPECT_EQ(count, 2);  // stops at the word that does not match
  EXPECT_EQ(b[0], 0xAu);
  EXPECT_EQ(b[1], 0u);
  EXPECT_EQ(b[2], 3u);
  ASSERT_TRUE(loadasdwordarr("w=1,2", "w=", b, false, 4, &count));
  EXPECT_FALSE(loadasdwordarr("x=1", "w=", b, false, 4, &count));
}

}  // namespace
}  // namespace vorn
