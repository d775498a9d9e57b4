// Setting one key in a configuration text.
#include <gtest/gtest.h>
#include <string>

#include "shell/vornmain_iniwrite.h"

namespace vorn {
namespace {

// The first line with the key gets the value and later ones are commented out, even if one already
// held it. A missing key goes to the end, but "x[3]=" goes behind "x[2]=", at the end of its
// content, so the comment "; c" moves to the new line.
TEST(IniSetVal, Cases) {
  struct Case {
    const char* before;
    const char* key;
    const char* after;
    bool changed;
  } cases[] = {
      {"a=1\nlngfile=x ; keep\nb=2\n", "lngfile=", "a=1\nlngfile=v ; keep\nb=2\n", true},
      {"lngfile=a\nlngfile=b\n", "lngfile=", "lngfile=v\n;lngfile=b\n", true},
      {"a=1", "k=", "a=1\nk=v", true},
      {"a=1\n", "k=", "a=1\nk=v", true},
      {"", "k=", "k=v", true},
      {"a=1\n; last line is a comment", "k=", "a=1\n; last line is a comment\nk=v", true},
      {"k=v\n", "k=", "k=v\n", false},
      {"k=v ; same\r\n", "k=", "k=v ; same\r\n", false},
      {"k=a\\\nb\nz=1\n", "k=", "k=v\nz=1\n", true},
      {";k=1\n", "k=", ";k=1\nk=v", true},
      {"K=1\n", "k=", "K=1\nk=v", true},
      {"x[1]=a\nx[2]=b ; c\ny=1\n", "x[3]=", "x[1]=a\nx[2]=b\nx[3]=v ; c\ny=1\n", true},
      {"k=old\nk=v\nk=w\n", "k=", "k=v\n;k=v\n;k=w\n", true},
  };
  for (const Case& c : cases) {
    std::string buf = c.before;
    bool changed = false;
    FmtArgs a;
    a.s8("v");
    ASSERT_TRUE(ini_setval(buf, c.key, changed, u"%s8", &a)) << c.before;
    EXPECT_EQ(buf, c.after) << c.before;
    EXPECT_EQ(changed, c.changed) << c.before;
  }
}

TEST(IniSetVal, Refusals) {
  std::string buf = "a=1\n";
  bool changed = false;
  FmtArgs nl;
  // Written as it is, this value would add a second line that sets another key.
  nl.s8("x\nhints=0");
  EXPECT_FALSE(ini_setval(buf, "lngfile=", changed, u"%s8", &nl));  // no line of its own
  std::string longkey(64, 'k');
  longkey += '=';
  FmtArgs n;
  n.l(1u);
  EXPECT_FALSE(ini_setval(buf, longkey.c_str(), changed, u"%l", &n));
  // Checked after both refusals: neither may touch the text or the flag.
  EXPECT_EQ(buf, "a=1\n");
  EXPECT_FALSE(changed);

  // A value longer than a line is cut to fit one.
  std::string big(5000, 'x');
  FmtArgs b;
  b.s8(big.c_str());
  ASSERT_TRUE(ini_setval(buf, "k=", changed, u"%s8", &b));
  // The 4 bytes of "a=1\n" stay, and the new line takes 2047: "k=" and 2045 of the 5000
  // characters.
  EXPECT_EQ(buf.size(), 4 + 2047u);
}

}  // namespace
}  // namespace vorn
