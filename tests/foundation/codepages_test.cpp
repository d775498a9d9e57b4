// Code pages: the registry and its refusal rules, the derived tables, conversions both ways,
// transliteration, recoding and the shipped table files.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/codepages.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// The registry, the current page and the derived tables are global, so each test starts from a
// reset with Windows-1252 alone, at index 0. Tests that load pages or switch the current one call
// UpdateCodeTables() before they rely on the derived tables.
class CodePages : public ::testing::Test {
 protected:
  void SetUp() override {
    XLTables_reset();
    // Counts table entries, not pages: the three entries belong to one page, so
    // GetLoadedTablesNum() is 1 afterwards.
    ASSERT_EQ(LoadBuiltinXLTables(), 3);
    curcodetable = xlt_gettable(1252);
    ASSERT_EQ(curcodetable, 0);
    UpdateCodeTables();
  }
  // Drops the pages a test added, so they do not outlive it in the global registry.
  void TearDown() override { XLTables_reset(); }

  // Converts through the current page. The length is passed explicitly, so no terminator is
  // counted and the result is cut to the returned count.
  static std::u16string toW(const std::string& s) {
    std::vector<char16_t> out(s.size() + 1);
    int n = CP_to_UTF16_buf(s.data(), out.data(), int(s.size()), int(out.size()));
    return std::u16string(out.data(), size_t(n));
  }
  // A null def leaves the choice of replacement to the converter: "_" for a character that has no
  // match, or the raw byte for U+DC00 + byte. A given def replaces both.
  static std::string toA(const std::u16string& s, const char* def = nullptr, bool translit = false) {
    std::vector<char> out(s.size() + 1);
    int n = _UTF16_to_CP_buf(s.data(), out.data(), int(s.size()), int(out.size()), translit, def);
    return std::string(out.data(), size_t(n));
  }
  // One table entry in the file format.
  static std::vector<uint8_t> entry(const std::string& title, uint8_t kind, std::vector<uint8_t> table) {
    // The layout is the title, a line feed, one kind byte and then the table bytes, with no length
    // field. The loader has to work out the table's size from the kind byte and what is left in
    // the buffer.
    std::vector<uint8_t> e(title.begin(), title.end());
    e.push_back('\n');
    e.push_back(kind);
    e.insert(e.end(), table.begin(), table.end());
    return e;
  }
  // Holds 128 little-endian units for bytes 0x80 to 0xFF: byte 0x80 goes to offsets 0 and 1, byte
  // 0xFF to 254 and 255. Bytes not listed stay 0, which the loader takes as unmapped.
  static std::vector<uint8_t> utf16Table(std::initializer_list<std::pair<int, char16_t>> values) {
    std::vector<uint8_t> t(256, 0);
    for (auto [b, u] : values) {
      t[size_t(2 * (b - 0x80))] = uint8_t(u);
      t[size_t(2 * (b - 0x80) + 1)] = uint8_t(u >> 8);
    }
    return t;
  }
  // Returns the index of the page that took the entry, or -1 on refusal. The used count tells a
  // caller how far to advance, even past some refused entries.
  static int add(const std::vector<uint8_t>& e, size_t* used = nullptr) {
    size_t u = 0;
    int r = LoadXLTableFromBuf(e.data(), e.size(), &u);
    if (used) *used = u;
    return r;
  }
};

TEST_F(CodePages, BuiltinWindows1252BothWays) {
  EXPECT_EQ(toW("\x80"), u"\u20ac");
  EXPECT_EQ(toA(u"\u20ac"), "\x80");
  EXPECT_EQ(toW("\x81"), u"\xfffe");  // undefined in the page
  EXPECT_EQ(toA(u"\xfffe"), "\x81");
  EXPECT_EQ(toW("a\xe9\x9a"), u"a\u00e9\u0161");
  EXPECT_EQ(toA(u"a\u00e9\u0161"), "a\xe9\x9a");
  // Cyrillic has no place in Windows-1252 and no loaded page offers a transliteration, so the
  // default replacement appears.
  EXPECT_EQ(toA(u"\u0416"), "_");
  EXPECT_EQ(toA(u"\u0416", "?"), "?");
  EXPECT_EQ(toA(u"\xdc81"), "\x81");  // a raw byte travels back
  EXPECT_EQ(toA(u"\u00e9", nullptr, true), "e");  // 8-bit display: transliterated
  EXPECT_EQ(toA(u"\u0416", ".", true), ".");
  char16_t title[64];
  // The result is the title's length without its terminator; 63 leaves room for that in the 64
  // units.
  EXPECT_EQ(GetLoadedTableTitle(0, title, 63), 31);
  EXPECT_EQ(std::u16string(title), u"Windows-1252 (Western European)");
  // An index with no page gives length 0 and still terminates the buffer.
  EXPECT_EQ(GetLoadedTableTitle(5, title, 63), 0);
  EXPECT_EQ(title[0], 0);
}

// Bytes 0x90 and 0xFF have no mapping in this page, so they become U+DC90 and U+DCFF and turn back
// into the same bytes. This keeps text in an incomplete page lossless, unless the caller gives a
// replacement, which then wins over the raw byte.
TEST_F(CodePages, UnmappedBytesTravelAsDc00PlusByte) {
  int i = add(entry("Test-60001", 1, utf16Table({{0x80, u'\u0100'}})));
  ASSERT_GE(i, 0);
  curcodetable = i;
  UpdateCodeTables();
  EXPECT_EQ(toW("\x80\x90\xff"), u"\u0100\xdc90\xdcff");
  EXPECT_EQ(toA(u"\u0100\xdc90\xdcff"), "\x80\x90\xff");
  EXPECT_EQ(toA(u"\xdc90", "#"), "#");
  // No current page: every high byte.
  curcodetable = -1;
  UpdateCodeTables();
  EXPECT_EQ(toW("\x80\xe9"), u"\xdc80\xdce9");
  EXPECT_EQ(toA(u"\xdc80\xdce9"), "\x80\xe9");
}

// A source length of -1 means up to the terminator. CP_to_UTF16_buf counts that terminator in its
// result, while the SysChar and MaxLen copies add one beyond their limit and leave it out: a limit
// of 4 writes "abcd" and a fifth byte.
TEST_F(CodePages, LengthsAndTerminators) {
  char16_t w[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(CP_to_UTF16_buf("ab", w, -1, 8), 3);  // the terminator is counted and written
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(CP_to_UTF16_buf("abcdef", w, 4, 2), 2);  // the target bounds
  // Still the 0 from the first call: a target size of 2 must leave the third unit untouched.
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(CP_to_UTF16_buf("abcdef", w, 3, 8), 3);  // no terminator added
  EXPECT_EQ(w[3], 9);
  char a[8];
  EXPECT_EQ(SysCharWToCharALen(u"abcdef", a, -1, 4), 4);
  EXPECT_STREQ(a, "abcd");
  EXPECT_EQ(SysCharWToCharALen(u"ab", a, -1, 4), 2);
  EXPECT_STREQ(a, "ab");
  char16_t m[4];
  EXPECT_EQ(_CharAToCharWMaxLen("\x80xyz", m, 3), 3);
  EXPECT_EQ(std::u16string(m), u"\u20acxy");
}

// A refusal must register nothing, and the used count tells two sorts apart: 0 when the entry's
// extent is unknown, or the full entry size when only its content is wrong and a reader can skip
// it.
TEST_F(CodePages, EntryRefusals) {
  size_t used = 99;
  // 15 table bytes are too few: refused, nothing consumed.
  auto shortEntry = entry("Test-60002", 1, std::vector<uint8_t>(15, 1));
  EXPECT_EQ(add(shortEntry, &used), -1);
  EXPECT_EQ(used, 0u);
  // A kind word with the wrong kind byte: refused but consumed.
  auto wrongKind = entry("Test-60002 -> Upcase", 1, std::vector<uint8_t>(300, 1));
  EXPECT_EQ(add(wrongKind, &used), -1);
  // The title takes 20 bytes and its line feed one, then come the kind byte and 256 table bytes.
  // The kind byte sets that size, not the word in the title, so 44 of the 300 bytes offered are
  // left over.
  EXPECT_EQ(used, 21u + 1 + 256);
  const std::vector<uint8_t> refused[] = {
      entry("Test-60002 -> Lowercase", 0, std::vector<uint8_t>(128, 1)),  // unknown kind word
      entry("Test-60002", 0, std::vector<uint8_t>(128, 1)),               // a map needs kind 1
      entry("Test-60002 -> UTF-16", 0, std::vector<uint8_t>(128, 1)),
      entry("Test-60002 -> Translit", 1, std::vector<uint8_t>(256, 1)),
      entry("No number", 1, std::vector<uint8_t>(256, 1)),
      entry(" -> Translit", 0, std::vector<uint8_t>(128, 1)),
      entry("Test-60002 ->", 0, std::vector<uint8_t>(128, 1)),
      entry(std::string(64, 'x') + "1", 1, std::vector<uint8_t>(256, 1)),  // no line end in 63 bytes
      entry("Test-60002", 2, std::vector<uint8_t>(512, 1)),
  };
  for (const auto& e : refused) EXPECT_EQ(add(e), -1);
  // No refused entry may leave a half-made page behind; only the built-in one remains.
  EXPECT_EQ(xlt_gettable(60002), -1);
  EXPECT_EQ(GetLoadedTablesNum(), 1);
  // CR LF line end, trailing blanks and a short table are accepted.
  std::vector<uint8_t> crlf = {'T', '-', '6', '0', '0', '0', '3', ' ', ' ', '\r', '\n', 1};
  // Sixteen table bytes are the least accepted, one more than the entry refused above.
  crlf.insert(crlf.end(), 16, 0x41);
  EXPECT_EQ(add(crlf, &used), 1);
  EXPECT_EQ(used, crlf.size());
  char16_t title[64];
  GetLoadedTableTitle(1, title, 63);
  EXPECT_EQ(std::u16string(title), u"T-60003");
  EXPECT_EQ(LoadXLTableFromBuf(nullptr, 10, &used), -1);
}

TEST_F(CodePages, RegistryIsBoundedTo32Pages) {
  // Starts at 1 because the built-in page holds index 0, so the loop fills indexes 1 to 31.
  for (int n = 1; n < kMaxXLTables; n++)
    ASSERT_EQ(add(entry("P-" + std::to_string(61000 + n), 1, utf16Table({}))), n);
  EXPECT_EQ(add(entry("P-62000", 1, utf16Table({}))), -1);
  EXPECT_EQ(GetLoadedTablesNum(), kMaxXLTables);
  // Returns 5 because page 61005 was added at that index; a full registry refuses new pages only.
  EXPECT_EQ(add(entry("P-61005 -> Translit", 0, std::vector<uint8_t>(128, 'x'))), 5);  // known pages still take maps
}

// The number found in the title identifies the page, so all three entries land on one index. The
// first map stays in force, while the title changes only for a longer one: 7 characters give way
// to 19, and the later 9 do not replace them.
TEST_F(CodePages, SamePageTwiceKeepsFirstMapAndLongerTitle) {
  int a = add(entry("cp60010", 1, utf16Table({{0x80, u'\u0101'}})));
  int b = add(entry("Page 60010 (second)", 1, utf16Table({{0x80, u'\u0202'}})));
  int c = add(entry("cp60010 x", 1, utf16Table({{0x80, u'\u0303'}})));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  char16_t title[64];
  GetLoadedTableTitle(a, title, 63);
  EXPECT_EQ(std::u16string(title), u"Page 60010 (second)");
  char16_t w[1];
  CP_to_UTF16_buf_ex("\x80", w, 1, 1, a);
  EXPECT_EQ(w[0], u'\u0101');
  // U+DC00-U+DCFF in an entry would collide with raw bytes: stored as undefined.
  int d = add(entry("cp60011", 1, utf16Table({{0x80, char16_t(0xDC41)}})));
  CP_to_UTF16_buf_ex("\x80", w, 1, 1, d);
  EXPECT_EQ(w[0], u'\xfffe');
}

TEST_F(CodePages, LookupByNumberAndTitle) {
  EXPECT_EQ(xlt_gettable(1252), xlt_gettable("Windows-1252 (Western European)"));
  EXPECT_EQ(xlt_gettable(1252), 0);
  EXPECT_EQ(xlt_gettable(0u), -1);
  EXPECT_EQ(xlt_gettable(static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(xlt_gettable(1251), -1);
  // The first run of digits counts, so 8859 and 15 further on are ignored.
  EXPECT_EQ(cptablestr2num("CP28605 (ISO-8859-15 Latin-9)"), 28605u);
  EXPECT_EQ(cptablestr2num("none"), 0u);
  char name[33], kind[33];
  EXPECT_TRUE(XLTitle_getsrcdst("Windows-1252 (Western European)  ->  Translit", name, kind));
  EXPECT_STREQ(name, "Windows-1252 (Western European)");
  EXPECT_STREQ(kind, "Translit");
  EXPECT_TRUE(XLTitle_getsrcdst("cp437", name, kind));
  EXPECT_STREQ(kind, "");
  // The part before the arrow must not be empty, though the part after it may be missing
  // altogether.
  EXPECT_FALSE(XLTitle_getsrcdst("->x", name, kind));
  EXPECT_EQ(XLTable_add(60020u, 1, utf16Table({}).data(), 256), 1);
  EXPECT_EQ(xlt_gettable("cp60020"), 1);
  // A page can begin only with its UTF-16 map, so a kind 0 table for an unknown number is refused.
  EXPECT_EQ(XLTable_add(60021u, 0, utf16Table({}).data(), 128), -1);
}

TEST_F(CodePages, UpperCaseTables) {
  EXPECT_EQ(upcasetabW[0xE9], 0xC9);
  // 0xF7 is the division sign. It lies 0x20 above the multiplication sign, like a letter pair, so
  // a plain subtraction over the range would be wrong.
  EXPECT_EQ(upcasetabW[0xF7], 0xF7);
  EXPECT_EQ(upcasetabW[0xFF], 0xFF);
  EXPECT_EQ(upcasetabW[0xB5], 0xB5);
  EXPECT_EQ(upcasetabW[u'q'], u'Q');
  EXPECT_EQ(upcasetabW[0x161], 0x160);  // from the page's upper-case map
  EXPECT_EQ(upcasetabW[0x20AC], 0x20AC);
  EXPECT_EQ(upcasetabW[0x436], 0x436);  // no page holds Cyrillic yet
  EXPECT_EQ(upcasetabA[0xE9], 0xC9);
  EXPECT_EQ(upcasetabA[0x9A], 0x8A);
  EXPECT_EQ(upcasetabA['{'], '[');
  char s[] = "abc\xe9\xff";
  // 0xFF becomes 0x9F, the byte of capital Y with diaeresis in Windows-1252, although upcasetabW
  // leaves U+00FF as it is.
  upcasebufA(s, 5);
  EXPECT_STREQ(s, "ABC\xc9\x9f");
  char16_t w[] = u"stra\u00dfe \u0161";
  // A length of -1 runs to the terminator. Sharp s stays, since its upper case would need two
  // letters and the buffer is changed in place.
  _upcasebufW(w, -1);
  EXPECT_EQ(std::u16string(w), u"STRA\u00dfE \u0160");
  // Before any page is current: the fixed start-up tables.
  XLTables_reset();
  // Without a page the 8-bit table leaves 0xE9 alone, while the 16-bit one still folds Latin-1 but
  // no longer U+0161, which needs a page's map.
  EXPECT_EQ(upcasetabA[0xE9], 0xE9);
  EXPECT_EQ(upcasetabA[0xB4], 0xA5);
  EXPECT_EQ(upcasetabW[0xE9], 0xC9);
  EXPECT_EQ(upcasetabW[0x161], 0x161);
}

// Widens the path unit by unit, which is right only while the source directory is plain ASCII.
std::u16string resourcePattern(const char* glob) {
  std::string p = std::string(VORN_SOURCE_DIR) + "/src/app/resource/lang/" + glob;
  return std::u16string(p.begin(), p.end());
}

TEST_F(CodePages, ShippedTablesAgreeWithTheStandardMappings) {
  // The count is of entries: 28 pages with three tables each give 84.
  EXPECT_EQ(LoadXLTables(resourcePattern("*.cpt").c_str()), 28 * 3);
  EXPECT_EQ(GetLoadedTablesNum(), 28);  // Windows-1252 shared with the built-in table
  const struct {
    uint32_t number;
    uint8_t byte;
    char16_t u;
  } cases[] = {
      {437, 0x80, u'\u00c7'},   {437, 0xDB, u'\u2588'},   {850, 0xD5, u'\u0131'},
      {866, 0x80, u'\u0410'},   {866, 0xF0, u'\u0401'},   {1250, 0x8A, u'\u0160'},
      {1251, 0xC6, u'\u0416'},  {1253, 0xC1, u'\u0391'},  {1254, 0xF0, u'\u011f'},
      {1255, 0xE0, u'\u05d0'},  {1256, 0xC7, u'\u0627'},  {1257, 0xC0, u'\u0104'},
      {1258, 0xFD, u'\u01b0'},  {28591, 0xE9, u'\u00e9'}, {28592, 0xA1, u'\u0104'},
      {28595, 0xB0, u'\u0410'}, {28597, 0xC1, u'\u0391'}, {28601, 0xA1, u'\u0e01'},
      {28605, 0xA4, u'\u20ac'}, {28606, 0xA4, u'\u20ac'}, {20866, 0xC1, u'\u0430'},
      {1252, 0x80, u'\u20ac'},  {28598, 0xA1, u'\xfffe'},
  };
  for (const auto& c : cases) {
    int i = xlt_gettable(c.number);
    ASSERT_GE(i, 0) << c.number;
    char16_t w;
    char b = char(c.byte);
    // Converts by page index, so the current page need not change for each case.
    CP_to_UTF16_buf_ex(&b, &w, 1, 1, i);
    EXPECT_EQ(w, c.u) << c.number << " byte " << int(c.byte);
  }
  EXPECT_GE(xlt_gettable(uint32_t(oemcodetable)), 0);  // the default OEM table ships
  // A pattern that matches no file loads nothing and returns 0.
  EXPECT_EQ(LoadXLTable(resourcePattern("none.cpt").c_str()), 0);
}

TEST_F(CodePages, OtherPagesFallBackToTransliteration) {
  ASSERT_EQ(LoadXLTable(resourcePattern("cp1251.cpt").c_str()), 3);
  UpdateCodeTables();
  // The current page has no Cyrillic, but the loaded page 1251 brings a transliteration for it.
  // With translitenable off the same letter falls back to "_".
  EXPECT_EQ(toA(u"\u0416\u0436"), "Zz");  // Cyrillic that Windows-1252 lacks
  EXPECT_EQ(upcasetabW[0x436], 0x416);    // other pages' upper-case maps count too
  translitenable = 0;
  UpdateCodeTables();
  EXPECT_EQ(toA(u"\u0416"), "_");
}

TEST_F(CodePages, ConversionsToAndFromAnotherPage) {
  ASSERT_EQ(LoadXLTable(resourcePattern("cp850.cpt").c_str()), 3);
  UpdateCodeTables();
  int p850 = xlt_gettable(850);
  char out[8] = {};
  // With no replacement given, a character missing from the page is cut to its low byte: U+20AC
  // becomes 0xAC.
  EXPECT_EQ(_UTF16_to_CP_buf_ex(u"\u00e9\u0131x\u20ac", out, 4, 4, p850, nullptr), 4);
  EXPECT_EQ(std::string(out, 4), "\x82\xd5x\xac");  // U+20AC is not in 850: its low byte
  EXPECT_EQ(_UTF16_to_CP_buf_ex(u"\u20ac", out, 1, 1, p850, "?"), 1);
  EXPECT_EQ(out[0], '?');
  // Index -1 stands for the current page, where the euro sign is 0x80. Index -2 below means no
  // page at all, so byte 0x82 comes out as U+DC82.
  EXPECT_EQ(_UTF16_to_CP_buf_ex(u"\u20ac", out, 1, 1, -1, nullptr), 1);
  EXPECT_EQ(out[0], '\x80');
  char16_t w[2];
  EXPECT_EQ(CP_to_UTF16_buf_ex("\x82", w, 1, 1, -2), 1);
  EXPECT_EQ(w[0], u'\xdc82');
  // 0x82 is e-acute in page 850 and has a plain letter; 0xB0 is a shading block without one, so it
  // takes the replacement.
  EXPECT_EQ(CP_to_translit_buf_ex("\x82\xb0", out, 2, 2, p850, '#'), 2);
  EXPECT_EQ(std::string(out, 2), "e#");
  // Recoding between the current page and 850, both ways.
  char enc[4], dec[4];
  // The literal is split because a hex escape would otherwise take the following "a" as another
  // digit.
  CP_encode_tbl_buf("\xe9\x9a" "a", enc, p850, 3, '?');
  EXPECT_EQ(std::string(enc, 3), "\x82sa");  // 850 has no s-caron: its transliteration
  CP_decode_tbl_buf("\x82", dec, p850, 1, '?');
  EXPECT_EQ(dec[0], '\xe9');
  CP_encode_tbl_buf("\xe9", enc, curcodetable, 1, '?');  // the current page: plain copy
  EXPECT_EQ(enc[0], '\xe9');
}

TEST_F(CodePages, OemTextFollowsTheOemPage) {
  char16_t w[3] = {};
  // Page 437 is built in: it decodes without its table (the bytes iconv -f CP437 gives).
  ASSERT_EQ(oemcodetable, 437);
  EXPECT_EQ(_OEMToCharBufW("\x81" "a", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 2), u"\u00fc" u"a");
  EXPECT_EQ(_OEMToCharBufW("\x9a\xd8", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 2), u"\u00dc\u256a");
  EXPECT_EQ(_OEMToCharBufW("\xe1\xff", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 2), u"\u00df\u00a0");
  // Another OEM page without its table: high bytes keep their value as U+DC00 + byte.
  oemcodetable = 852;
  EXPECT_EQ(_OEMToCharBufW("\x81" "a", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 2), u"\xDC81" u"a");
  // Puts the page back, because the 8-bit checks below rely on 437 being the OEM page.
  oemcodetable = 437;
  // Nothing is recoded in 8 bits without the table.
  char b[] = "\x81";
  // The built-in 437 serves only the decoding to UTF-16; recoding in place needs the loaded table,
  // so the byte stays.
  _OEMToCharBuf(b, 1);
  EXPECT_EQ(b[0], '\x81');

  ASSERT_EQ(LoadXLTable(resourcePattern("cp437.cpt").c_str()), 3);
  UpdateCodeTables();
  EXPECT_EQ(_OEMToCharBufW("\x81\x9c", w, 2), 2);
  EXPECT_EQ(std::u16string(w, 2), u"\u00fc\u00a3");  // u-umlaut, pound sign
  _OEMToCharBuf(b, 1);
  EXPECT_EQ(b[0], '\xfc');  // the same letter in Windows-1252
  _CharToOEMBuf(b, 1);
  EXPECT_EQ(b[0], '\x81');
}

// The first recoding calls for this page come from four threads at once, so building its table on
// demand must tolerate a race. Loading and UpdateCodeTables() finish before the threads start, and
// each thread writes only its own string.
TEST_F(CodePages, RecodingTablesBuildOnceAcrossThreads) {
  ASSERT_EQ(LoadXLTable(resourcePattern("cp437.cpt").c_str()), 3);
  UpdateCodeTables();
  int p = xlt_gettable(437);
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results)
    threads.emplace_back([&r, p] {
      char out[3];
      CP_encode_tbl_buf("\xe9\xc7\xa3", out, p, 3, '?');
      r.assign(out, 3);
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "\x82\x80\x9c");
}

// Display copies turn what cannot be shown into a dot, and viewtranslit makes 8-bit output use
// plain letters.
TEST_F(CodePages, DisplayCopies) {
  char a[8];
  EXPECT_EQ(UICharWToCharALen(u"\u00e9\u0416", a, -1, 7), 2);
  EXPECT_STREQ(a, "\xe9.");
  viewtranslit = 1;
  EXPECT_EQ(UICharWToCharALen(u"\u00e9\u0416", a, -1, 7), 2);
  EXPECT_STREQ(a, "e.");
  EXPECT_EQ(UICharAToTChar("\x7f\xa0\xe9\x81", a, false, 7), 4);
  EXPECT_STREQ(a, ".\xa0" "e.");
  char16_t w[8];
  // Wide output keeps the accent even though viewtranslit is on, as the bool selects a char16_t
  // target.
  EXPECT_EQ(UICharAToTChar("\xe9", w, true, 7), 1);
  EXPECT_EQ(w[0], u'\u00e9');
  EXPECT_EQ(_UICharWToTChar(u"abcdef", w, 3, true, 7), 3);
  EXPECT_EQ(std::u16string(w), u"abc");
  // The Sys copy ignores viewtranslit and keeps the real byte, unlike the UI copies above.
  EXPECT_EQ(SysCharToTChar(u"\u00e9x", a, false, 7), 2);
  EXPECT_STREQ(a, "\xe9x");
}

}  // namespace
}  // namespace vorn
