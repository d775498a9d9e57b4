// The language-file line grammar and escapes.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/srcstr_parse.h"

namespace vorn {
namespace {

std::vector<std::pair<int, std::string>> lines_of(const std::string& text, size_t block) {
  size_t pos = 0;
  LngLineReader r(
      [&](uint8_t* dst, size_t n) {
        size_t k = std::min(n, text.size() - pos);
        std::memcpy(dst, text.data() + pos, k);
        pos += k;
        return k;
      },
      block);
  std::vector<std::pair<int, std::string>> out;
  std::string line;
  int no = 0;
  while (r.next(line, no)) out.emplace_back(no, line);
  return out;
}

TEST(LngEscapes, Table) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {R"(a\\b)", "a\\b"},
      {R"(one\ntwo)", "one\rtwo"},
      {R"(a\tb)", "a\tb"},
      {R"(\x41B)", "\x1B"},                        // three hex digits: one byte (0x41B & 0xFF)
      {R"(\x41)", "A"},                              // two digits: one byte
      {R"(\x4142)", std::string("\x42\x41", 2)},     // four digits: 16-bit, low byte first
      {R"(\u41)", std::string("\x41\x00", 2)},       // \u always gives 16 bits
      {R"(\u20AC!)", std::string("\xAC\x20!", 3)},
      {R"(a\0b)", std::string("a\0b", 3)},           // decimal: \0 is a zero byte
      {R"(\65\66)", "AB"},
      {R"(\12345678901)", std::string("\xD2", 1) + "1"},  // at most 10 digits are read
      {R"(\~ \^ \$ \r)", R"(\~ \^ \$ \r)"},          // other pairs stay as written
      {R"(\xZ)", R"(\xZ)"},                          // \x without a digit stays
      {R"(end\)", R"(end\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(lng_unescape(c.in), c.out) << c.in;
}

TEST(LngLines, CommentsBlanksAndBrackets) {
  auto l = lines_of("  \t1000=Text  ; a comment\n1001=a;b\n[section]\n; only a comment\n\n1002=x\t;c\n", 4096);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], (std::pair<int, std::string>{1, "1000=Text"}));
  EXPECT_EQ(l[1], (std::pair<int, std::string>{2, "1001=a;b"}));  // ';' right after a word stays
  EXPECT_EQ(l[2], (std::pair<int, std::string>{6, "1002=x"}));
}

TEST(LngLines, LineEndsAndContinuation) {
  // CR, LF, CR LF and LF CR each end one line; read in 3-byte blocks so that pairs straddle refills.
  std::string text = "1=a\r2=b\n3=c\r\n4=d\n\r5=first \\\n   second\\\nthird\n6=x\\\\\n7=y\\\n\n8=z";
  for (size_t block : {size_t(3), size_t(4096)}) {
    auto l = lines_of(text, block);
    ASSERT_EQ(l.size(), 8u) << block;
    EXPECT_EQ(l[3].first, 4);
    EXPECT_EQ(l[4], (std::pair<int, std::string>{5, "5=first second" "third"}));
    EXPECT_EQ(l[5].second, "6=x\\\\");  // an escaped backslash does not continue
    EXPECT_EQ(l[6].second, "7=y");      // an empty line ends the entry
    EXPECT_EQ(l[7], (std::pair<int, std::string>{11, "8=z"}));
  }
}

TEST(LngLines, OverlongLineIsCut) {
  std::string text = "1=" + std::string(200000, 'a') + "\n2=b\n";
  auto l = lines_of(text, 4096);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].second.size(), kLngMaxLineBytes);
  EXPECT_EQ(l[1].second, "2=b");
}

}  // namespace
}  // namespace vorn
