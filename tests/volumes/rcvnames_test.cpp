// Names of recovered outputs: valid and generated names, duplicate and part counters, and the
// host repair of names from a disk.
#include <gtest/gtest.h>

#include <string>

#include "foundation/_utf8.h"
#include "volumes/rcvnames.h"

namespace vorn {
namespace {

std::string u8(const std::u16string& s) {
  std::string out(size_t(wc_to_utf8(s.c_str(), nullptr, int(s.size()), 0)), '\0');
  wc_to_utf8(s.c_str(), out.data(), int(s.size()), int(out.size()));
  return out;
}

TEST(RecoveredNames, GeneratedShortNamesKeepThreeExtensionCharacters) {
  EXPECT_EQ(RecovFmtShortName(u"photo 1.jpeg", false, 100), u"$000100.JPE");
  EXPECT_EQ(RecovFmtShortName(u"photo 1.jpeg", true, 100), u"$000100");
  EXPECT_EQ(RecovFmtShortName(u"a.t-Z", false, 7), u"$000007.T_Z");
  EXPECT_EQ(RecovFmtShortName(u"README", false, 1234567), u"$1234567");
  EXPECT_EQ(RecovFmtShortName(u"", false, 101), u"$000101");
}

TEST(RecoveredNames, ValidateReplacesInvalidCharactersElseGeneratesAName) {
  _ResetAutoRenameCounterForTest();
  std::u16string n = u"a?b:c\x01.txt";
  EXPECT_FALSE(NameValidate(n, false, false, false));
  EXPECT_EQ(n, u"a_b_c_.txt");
  n = u"plain.doc";
  EXPECT_TRUE(NameValidate(n, false, false, false));
  EXPECT_EQ(n, u"$000100.DOC");
  n = u"again.doc";
  EXPECT_TRUE(NameValidate(n, false, false, false));
  EXPECT_EQ(n, u"$000101.DOC");
  n = u"renamed.doc";  // the same output renamed once more
  EXPECT_TRUE(NameValidate(n, true, false, true));
  EXPECT_EQ(n, u"$000202");
  n = u"bad?";  // forced: generated even with invalid characters
  EXPECT_TRUE(NameValidate(n, false, true, false));
  EXPECT_EQ(n, u"$000203");
}

TEST(RecoveredNames, DuplicateCounters) {
  struct Case {
    std::u16string in;
    bool has;
    std::u16string out;
  } cases[] = {
      {u"a.txt", false, u"a(1).txt"},     {u"a(1).txt", true, u"a(2).txt"},
      {u"a(9).txt", true, u"a(10).txt"},  {u"README", false, u"README(1)"},
      {u".bashrc", false, u".bashrc(1)"}, {u"a(x).txt", true, u"a(x)(1).txt"},
      {u"a(1).txt", false, u"a(1)(1).txt"},
  };
  for (const Case& c : cases) {
    std::u16string n = c.in;
    NameIncCounter(n, c.has);
    EXPECT_EQ(n, c.out) << u8(c.in);
  }
  // A name at the limit keeps its extension; the part before it gives way.
  std::u16string n(250, u'x');
  n += u".txt";
  NameIncCounter(n, false);
  EXPECT_EQ(n.size(), size_t(kRcvOutNameMax) + 1);
  EXPECT_EQ(n.substr(n.size() - 7), u"(1).txt");
}

TEST(RecoveredNames, PartCounters) {
  struct Case {
    int32_t part;
    std::u16string out;
  } cases[] = {{1, u"big.bin.001"},  {2, u"big.bin.002"},  {999, u"big.bin.999"},
               {1000, u"big.bin.a00"}, {1001, u"big.bin.a01"}, {34695, u"big.bin.zzz"}};
  for (const Case& c : cases) {
    std::u16string n = u"big.bin";
    bool added = false;
    ASSERT_TRUE(NameAddCounter(n, c.part, -1, added)) << c.part;
    EXPECT_TRUE(added);
    EXPECT_EQ(n, c.out) << c.part;
  }
  // Later parts rewrite the three places; part 0 leaves the name alone.
  std::u16string n = u"big.bin";
  bool added = false;
  EXPECT_TRUE(NameAddCounter(n, 0, -1, added));
  EXPECT_EQ(n, u"big.bin");
  EXPECT_TRUE(NameAddCounter(n, 1, -1, added));
  EXPECT_TRUE(NameAddCounter(n, 2, -1, added));
  EXPECT_EQ(n, u"big.bin.002");
  EXPECT_FALSE(NameAddCounter(n, 34696, -1, added));
  // A further stream takes the counter before its ':'.
  n = u"a.txt:s";
  added = false;
  EXPECT_TRUE(NameAddCounter(n, 3, 5, added));
  EXPECT_EQ(n, u"a.txt.003:s");
  // No room: no dot, the name before the counter is shortened, the stream suffix survives.
  n = std::u16string(250, u'y') + u":ab";
  added = false;
  EXPECT_TRUE(NameAddCounter(n, 1, 250, added));
  EXPECT_EQ(n.size(), size_t(kRcvOutNameMax));
  EXPECT_EQ(n.substr(n.size() - 6), u"001:ab");
}

TEST(RecoveredNames, HostRepairKeepsEveryNameOneSafeComponent) {
  struct Case {
    std::u16string in;
    std::u16string out;
    bool changed;
  } cases[] = {
      {u"plain.txt", u"plain.txt", false},
      {u"a?b*.txt", u"a?b*.txt", false},  // legal on the host
      {u"../x", u".._x", true},
      {u"a/b", u"a_b", true},
      {u".", u"_", true},
      {u"..", u"_.", true},
      {u"", u"_", true},
      {std::u16string(u"a\0b", 3), u"a_b", true},
      {u"tab\tnl\n", u"tab_nl_", true},
      {u"a.txt:../s", u"a.txt:.._s", true},
      // A pair stays; a lone surrogate (from a byte no code page decoded) has no UTF-8 form.
      {u"emoji \U0001F600.txt", u"emoji \U0001F600.txt", false},
      {std::u16string(u"_\xDC9A\xDCD8.TXT"), u"___.TXT", true},
      {std::u16string(u"a\xD83D"), u"a_", true},
  };
  for (const Case& c : cases) {
    std::u16string n = c.in;
    EXPECT_EQ(rcvname_hostsafe(n), c.changed) << u8(c.in);
    EXPECT_EQ(n, c.out) << u8(c.in);
  }
  // 200 three-byte characters (600 bytes of UTF-8) plus an extension: shortened to 255 bytes,
  // the extension kept, no character split.
  std::u16string n(200, u'\u20ac');
  n += u".txt";
  EXPECT_TRUE(rcvname_hostsafe(n));
  const std::string b = u8(n);
  EXPECT_LE(b.size(), size_t(kHostNameBytesMax));
  EXPECT_GE(b.size(), size_t(kHostNameBytesMax) - 2);
  EXPECT_EQ(b.substr(b.size() - 4), ".txt");
  // Surrogate pairs are dropped whole.
  std::u16string s;
  for (int i = 0; i < 100; i++) s += u"\U0001F600";
  EXPECT_TRUE(rcvname_hostsafe(s));
  EXPECT_EQ(u8(s).size(), size_t(252));
  EXPECT_FALSE(s.back() >= 0xD800 && s.back() <= 0xDBFF);
}

}  // namespace
}  // namespace vorn
