// The language-string table: the built-in English table, translations, reports, versions,
// signatures and lookups.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/_utf8.h"
#include "foundation/codepages.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr_file.h"
#include "foundation/u_crc32.h"
#include "lngsign.h"
#include "lngtest_support.h"

namespace vorn::test {
namespace {

// A throwaway RSA key used only by these tests; it signs nothing else.
const uint8_t kTestModulus[128] = {
    0xB3, 0xB8, 0x44, 0x48, 0x71, 0xB3, 0xD4, 0x87, 0xA2, 0x85, 0x28, 0x23,
    0xAB, 0x06, 0x05, 0x57, 0xE9, 0xA8, 0x0B, 0x43, 0x4B, 0xCD, 0xD2, 0xD5,
    0x19, 0x4B, 0xD3, 0x6B, 0xF8, 0xF0, 0x02, 0x62, 0x43, 0x78, 0x02, 0xD7,
    0x72, 0x7C, 0x10, 0x21, 0xB6, 0x73, 0x55, 0x2B, 0xD9, 0x6E, 0xD7, 0xA5,
    0xBB, 0x0D, 0x4A, 0x70, 0x0C, 0x34, 0x11, 0x86, 0x3E, 0xA6, 0xB7, 0xA8,
    0x2C, 0x17, 0x87, 0x5E, 0xEA, 0xB2, 0xC5, 0xB3, 0x72, 0x60, 0x52, 0x4B,
    0xEB, 0x51, 0xA1, 0x38, 0x79, 0x6D, 0xB0, 0x63, 0x80, 0x59, 0x41, 0xFB,
    0x81, 0x3D, 0x26, 0x6E, 0xDA, 0xF3, 0x2B, 0x43, 0xEA, 0xF7, 0x1B, 0x24,
    0x8C, 0xCC, 0x02, 0xBA, 0x65, 0x54, 0x36, 0xE2, 0x65, 0x78, 0x98, 0x5F,
    0x10, 0x93, 0x35, 0x48, 0xDB, 0xDB, 0x07, 0xF8, 0x02, 0x19, 0xE1, 0x11,
    0xEC, 0xF1, 0xC4, 0xE0, 0xA3, 0xD3, 0xDF, 0xC3};
const uint8_t kTestPrivate[128] = {
    0x3F, 0x19, 0x79, 0x4F, 0xFE, 0x2B, 0xE7, 0x78, 0xDF, 0xC4, 0xE4, 0xBC,
    0xF1, 0x35, 0x21, 0xF7, 0x25, 0xE0, 0x8C, 0x63, 0xCA, 0x5F, 0xAF, 0xA0,
    0x86, 0x4B, 0x2B, 0x26, 0x03, 0xB7, 0x30, 0xFF, 0x13, 0x35, 0x35, 0xBA,
    0x33, 0x45, 0xFF, 0xDB, 0xF6, 0x55, 0x34, 0x18, 0x3B, 0x35, 0x41, 0x9D,
    0xBC, 0xB9, 0x03, 0xE3, 0xA7, 0x45, 0x38, 0xC9, 0xEB, 0x81, 0x59, 0x86,
    0x40, 0x44, 0xDA, 0x90, 0x0F, 0xEF, 0xCC, 0x5B, 0xC5, 0xE5, 0x7D, 0x97,
    0x9B, 0x05, 0x67, 0x60, 0x95, 0xE5, 0xCB, 0x47, 0x06, 0xA2, 0x87, 0xD2,
    0x59, 0x67, 0x4B, 0x39, 0x6B, 0xD3, 0x7C, 0x80, 0xFA, 0x61, 0x68, 0xBD,
    0x65, 0xEA, 0xA5, 0xA4, 0xA1, 0x11, 0x12, 0x21, 0x6A, 0x08, 0x3E, 0xB1,
    0xF2, 0xF7, 0x19, 0x69, 0x3D, 0x36, 0xAD, 0x92, 0x54, 0x8E, 0x99, 0x51,
    0x8B, 0x5C, 0xB6, 0xC5, 0xBB, 0xD7, 0x47, 0x71};

const uint8_t kTestExponent[3] = {0x01, 0x00, 0x01};

// A null result becomes the text <nil>, because building a std::u16string from a null pointer is
// undefined. It also keeps a missing string distinct from an empty one in the comparisons below.
std::u16string S(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<nil>"); }

// The text a language-file entry shows: the first item, escapes \\ and \n, no-break spaces
// and '^' marks, UTF-8 decoded.
std::u16string expected_text(const std::string& raw) {
  // The search is for a backslash followed by the digit 0, the separator of list items in the raw
  // file, not for a zero byte. "one\0two" gives "one"; without a separator find returns npos and
  // the whole text stays.
  std::string t = raw.substr(0, raw.find("\\0"));
  std::string e;
  for (size_t i = 0; i < t.size(); i++) {
    // Both characters of a known pair are consumed together, so the second backslash of an escaped
    // one cannot start another escape. A line break is stored as CR, and an unknown pair such as
    // \~ is copied unchanged for the mark handling below.
    if (t[i] == '\\' && i + 1 < t.size() && (t[i + 1] == '\\' || t[i + 1] == 'n' || t[i + 1] == 't')) {
      e += t[i + 1] == 'n' ? '\r' : t[i + 1] == 't' ? '\t' : '\\';
      i++;
    } else {
      e += t[i];
    }
  }
  // UTF-8 never decodes to more UTF-16 units than it has bytes, so e.size() units are enough. The
  // second resize cuts the string to the count the decoder returned.
  std::u16string w(e.size() + 1, 0);
  w.resize(size_t(utf8_to_wc(e.data(), w.data(), int(e.size()), int(e.size()))));
  std::u16string out;
  for (size_t i = 0; i < w.size(); i++) {
    // A '^' is dropped only at the start of the text or right after a CR: "^d^e" gives "d^e". The
    // test looks at w, not at out, so skipped characters do not shift the look-back.
    if (w[i] == u'^' && (i == 0 || w[i - 1] == u'\r')) continue;
    // A '~' turns into a no-break space unless a backslash precedes it; then both characters stay,
    // so "a~b\~c" keeps its second tilde.
    out += (w[i] == u'~' && (i == 0 || w[i - 1] != u'\\')) ? u'\u00A0' : w[i];
  }
  return out;
}

class BuiltinTable : public LangTest {};

TEST_F(BuiltinTable, LoadsWithoutReportAndHoldsEveryQuotedText) {
  srcstr_initialize();
  // The message after << is evaluated only when the expectation fails, so texts[0] is not read
  // while the list is empty.
  EXPECT_TRUE(BoxLog::texts.empty()) << std::string(BoxLog::texts[0].begin(), BoxLog::texts[0].end());
  EXPECT_EQ(GetLangsNum(), 1);
  EXPECT_EQ(GetCurLangId(), 0);
  EXPECT_EQ(S(loadstrW(7)), u"\\en");
  // The built-in table counts as fully loaded from the start, unlike a registered file, whose
  // messages are read later.
  EXPECT_EQ(loadstrvalue(kLngFieldFull), 1);
  EXPECT_EQ(S(loadstrW(101)), u"en");
  EXPECT_EQ(S(loadstrW(103)), u"English");

  std::ifstream f(std::string(VORN_TEST_DATA) + "/en_strings.tsv");
  ASSERT_TRUE(f);
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    size_t tab = line.find('\t');
    int id = std::stoi(line.substr(0, tab));
    // The id is streamed into the message because one loop covers the whole table; without it a
    // mismatch would not tell which row failed.
    EXPECT_EQ(S(loadstrW(id)), expected_text(line.substr(tab + 1))) << "id " << id;
    rows++;
  }
  // Guards against an empty or truncated data file, with which the loop above would pass without
  // having compared much.
  EXPECT_GT(rows, 1000);
}

TEST_F(BuiltinTable, ListEntriesAndCodePageBlobs) {
  srcstr_initialize();
  // A list entry holds every item, ends with an empty one, and fills the following ids.
  const char16_t* cols = loadstrW(1035);
  // The items lie one after another, each with its terminator: "Disk" takes 4 + 1 units, so
  // "Offset" starts at 5; 5 + 6 + 1 = 12 is "Size", and 12 + 4 + 1 = 17 is the empty item that
  // ends the list.
  EXPECT_EQ(S(cols), u"Disk");
  EXPECT_EQ(S(cols + 5), u"Offset");
  EXPECT_EQ(S(cols + 12), u"Size");
  EXPECT_EQ(cols[17], 0);
  // The third item of the list at 1035 is also reachable by its own id, 1035 + 2.
  EXPECT_EQ(S(loadstrW(1037)), u"Size");
  EXPECT_EQ(S(loadstrW(1305)), u"&Cancel");
  EXPECT_EQ(S(loadstrW(1743)), u"Ignore all errors and hide");
  // Code-page table entries: title, CR, kind byte, table.
  auto blob = loadlangraw(0, 112);
  const std::string title = "Windows-1252 (Western European)";
  // The title has 31 characters, then come the CR and the kind byte, then 256 bytes: two for each
  // of the 128 codes from 0x80 up, low byte first. The total is 289.
  ASSERT_EQ(blob.size(), title.size() + 2 + 256);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + ptrdiff_t(title.size())), title);
  EXPECT_EQ(blob[title.size()], '\r');
  EXPECT_EQ(blob[title.size() + 1], 1);
  EXPECT_EQ(blob[title.size() + 2], 0xAC);  // 0x80 is U+20AC
  EXPECT_EQ(blob[title.size() + 3], 0x20);
  EXPECT_EQ(langstrlen(0, 113), int(title.size() + 12 + 2 + 128));
  EXPECT_EQ(langstrlen(0, 1000), 0);
  EXPECT_EQ(S(loadstrW(112)), u"");  // raw ids are no texts
  EXPECT_EQ(loadlangstrInt(0, 107), 1252);
  EXPECT_EQ(loadlangstrInt(0, 108), 437);
}

TEST_F(LangTest, TranslationEntriesEscapesAndMarks) {
  srcstr_initialize();
  int i = loadfull("t.lng", kHeader +
                                "   1002=one\\0two\\0three  ; the list\n"
                                "1900=a~b\\~c\\n^d^e\n"
                                "1899=x;y\n");
  ASSERT_GT(i, 0);
  SetLangId(i);
  EXPECT_EQ(GetCurLangId(), i);
  // One entry with \0 separators fills consecutive ids: 1002, 1003 and 1004. The leading blanks
  // and the comment after the blanks are already gone.
  EXPECT_EQ(S(loadstrW(1002)), u"one");
  EXPECT_EQ(S(loadstrW(1003)), u"two");
  EXPECT_EQ(S(loadstrW(1004)), u"three");
  // Traced: the plain '~' becomes U+00A0, "\~" stays as written, \n becomes CR, the '^' right
  // after that CR is dropped, and the later '^' stays because it does not start a line.
  EXPECT_EQ(S(loadstrW(1900)), u"a\u00A0b\\~c\rd^e");
  EXPECT_EQ(S(loadstrW(1899)), u"x;y");
  EXPECT_EQ(S(loadstrW(1000)), S(loadlangstrW(0, 1000)));  // absent: English
  EXPECT_EQ(S(loadlangstrW(i, 1000)), u"");                  // no fallback for one language
  EXPECT_TRUE(BoxLog::texts.empty());
}

TEST_F(LangTest, ListItemOnOccupiedIdIsADuplicate) {
  srcstr_initialize();
  BoxLog::question = kIdYes;
  // Answers are given to the message boxes in order, so the position of Cancel decides how many
  // reports appear before they stop.
  BoxLog::answers = {kIdOk, kIdOk, kIdCancel};
  int i = loadfull("d.lng", "98=1\n100=03060000\n1003=kept\n1002=a\\0b\\0c\n1002=again\n");
  ASSERT_GT(i, 0);
  ASSERT_GE(BoxLog::texts.size(), 2u);
  EXPECT_EQ(BoxLog::texts[0], u"Language file \"d.lng\" line 4 error.\rString 1003= already defined.");
  EXPECT_EQ(BoxLog::texts[1], u"Language file \"d.lng\" line 5 error.\rString 1002= already defined.");
  EXPECT_EQ(BoxLog::flags[0], 2u);
  // The first definition wins and the colliding item is skipped, but it still uses up its
  // position, so the third item keeps id 1004 instead of moving down.
  EXPECT_EQ(S(loadlangstrW(i, 1003)), u"kept");
  EXPECT_EQ(S(loadlangstrW(i, 1004)), u"c");
}

TEST_F(LangTest, FormatErrorsAreReportedAndCancelStopsReports) {
  srcstr_initialize();
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdOk, kIdOk, kIdCancel};
  int i = loadfull("f.lng", "98=1\n100=03060000\n1909=ok\nno equals sign\n97=low\n3804=high\n1909=dup\n");
  ASSERT_GT(i, 0);
  ASSERT_GE(BoxLog::texts.size(), 3u);
  // The report names the last good entry, 1909, to help find the place, and quotes the start of
  // the bad line.
  EXPECT_EQ(BoxLog::texts[0], u"Language file \"f.lng\"\rline 4 (next to 1909=) format error:\r==\rno equals sign...");
  EXPECT_EQ(BoxLog::texts[1], u"Language file \"f.lng\"\rline 5 (next to 1909=) format error:\r==\r97=low...");
  // The third report was cancelled: no duplicate report, no question, no placeholder reports.
  ASSERT_EQ(BoxLog::texts.size(), 3u);
  // Cancelling stops only the reports, not the loading, and the duplicate on the last line still
  // does not replace the first value.
  EXPECT_EQ(S(loadlangstrW(i, 1909)), u"ok");
}

TEST_F(LangTest, PlaceholderMismatchDropsTheMessage) {
  srcstr_initialize();
  const std::u16string en = loadstrW(1934);  // "Vol. files: %l (%l) of %l, MFT fragments: %l (%l)"
  // Three cases: a placeholder of the wrong kind, no placeholder at all, and a placeholder where
  // English has none. A mismatching text would make the formatter read arguments that the caller
  // did not pass in that form.
  int i = loadfull("p.lng", kHeader + "1934=Dateien: %s\n1909=Laden...\n2093=A %l\n");
  ASSERT_GT(i, 0);
  SetLangId(i);
  EXPECT_EQ(S(loadstrW(1934)), en);             // "%s" against "%l...": English applies
  EXPECT_EQ(S(loadstrW(1909)), u"Laden...");    // no placeholders on either side
  EXPECT_EQ(S(loadlangstrW(i, 2093)), u"");     // a placeholder English does not have
  // The placeholder flag comes from the table that supplies the text.
  uint16_t flags = 1;
  // The flag starts as 1 so that the expected 0 proves it was written. 1909 comes from the
  // translation, while 1934 falls back to English and reports the placeholders of that text.
  loadstrex(1909, &flags);
  EXPECT_EQ(flags, 0);
  loadstrex(1934, &flags);
  EXPECT_EQ(flags, 1);
}

TEST_F(LangTest, MissingMessagesAreReportedWhileReportsAreOn) {
  srcstr_initialize();
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdCancel};
  int i = loadfull("m.lng", "98=1\n100=03060000\n");
  ASSERT_GT(i, 0);
  ASSERT_EQ(BoxLog::texts.size(), 2u);  // the question, then one report cancelled
  // The file holds only the two control entries, so the first message it lacks, 998, is reported,
  // with N/A for the translation above the English text.
  EXPECT_EQ(BoxLog::texts[1], u"Language file string 998= error:\r\r== m.lng ==\rN/A\r\r== en ==\r\"");
}

// Id 100 is the version of the file and id 99 the lowest program version it accepts. Without 99
// the file may not be newer than the program, 03060000 here; with it a newer file loads as long as
// 99 is not above the program. Below 02050000 a file is refused.
TEST_F(LangTest, VersionRange) {
  struct Case {
    const char* lines;
    bool ok;
  } cases[] = {
      {"100=03060000\n", true},
      {"100=03060001\n", false},  // newer than the program, no lowest version
      {"100=02049999\n", false},
      {"100=02050000\n", true},
      {"99=03060000\n100=04000000\n", true},
      {"99=03060001\n100=03060000\n", false},
      {"99=01000000\n", false},  // id 100 is required
      {"101=xx\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case needs its own file name, because loading a name that is already registered returns
    // the existing language instead of adding one.
    std::string name = "v" + std::to_string(n++) + ".lng";
    int i = LoadStrings(write(name, c.lines).c_str(), folderlen(), false);
    EXPECT_EQ(i >= 0, c.ok) << c.lines;
  }
}

TEST_F(LangTest, RegistryHeaderLoadsAndSwitching) {
  srcstr_initialize();
  std::u16string path = write("h.lng", kHeader + "118=\\x01\\x02\n1909=Weiter\n");
  // Loading by path only registers the file and reads its header fields; index 0 is English, so
  // the first file gets 1. The messages follow when the language is selected, which is why the
  // file must still exist at SetLangId below.
  int i = LoadStrings(path.c_str(), folderlen(), false);
  ASSERT_EQ(i, 1);
  EXPECT_EQ(LoadStrings(path.c_str(), folderlen(), false), 1);  // same name: same language
  EXPECT_EQ(GetLangsNum(), 2);
  EXPECT_EQ(GetLangTable(i)->full, 0);
  EXPECT_EQ(S(loadlangstrW(i, 103)), u"Test");
  EXPECT_EQ(S(loadlangstrW(i, 1909)), u"");  // only the header is read
  EXPECT_EQ(langstrlen(i, 118), 2);
  EXPECT_EQ(LoadStrings((u16(dir_) + u"absent.lng").c_str(), folderlen(), false), -1);
  EXPECT_EQ(LoadStrings(7, false), -1);

  SetLangId(i);
  EXPECT_EQ(GetCurLangId(), i);
  EXPECT_EQ(loadstrvalue(kLngFieldFull), 1);
  EXPECT_EQ(S(loadstrW(1909)), u"Weiter");
  EXPECT_EQ(S(loadstrW(7)), u"h.lng");
  // The count is one past the last valid index, so this is the smallest index out of range.
  SetLangId(GetLangsNum());  // out of range: English
  EXPECT_EQ(GetCurLangId(), 0);
  EXPECT_EQ(S(loadstrW(1909)), u"Loading...");
}

TEST_F(LangTest, FilesMatchingAMaskAreRegistered) {
  srcstr_initialize();
  write("a.lng", kHeader);
  write("b.lng", kHeader);
  write("c.txt", kHeader);
  write("old.lng", "100=01000000\n");  // refused by the version range
  // Two of the four files count: c.txt does not match the mask, and old.lng matches but is refused
  // and takes no index.
  EXPECT_EQ(LoadStringsFiles((u16(dir_) + u"*.lng").c_str(), folderlen()), 2);
  EXPECT_EQ(GetLangsNum(), 3);
  EXPECT_EQ(S(loadlangstrW(1, 7)), u"a.lng");
  EXPECT_EQ(S(loadlangstrW(2, 8)), u16(dir_));
}

TEST_F(LangTest, AtMost96Languages) {
  srcstr_initialize();
  // The loop starts at 1 because the built-in English table takes one of the places, so the last
  // file accepted gets index kLangMaxLanguages - 1.
  for (int k = 1; k < kLangMaxLanguages; k++)
    ASSERT_EQ(LoadStrings(write("l" + std::to_string(k) + ".lng", kHeader).c_str(), folderlen(), false), k);
  EXPECT_EQ(LoadStrings(write("one-more.lng", kHeader).c_str(), folderlen(), false), -1);
  EXPECT_EQ(GetLangsNum(), kLangMaxLanguages);
}

TEST_F(LangTest, LookupsAndBoundedCopies) {
  srcstr_initialize();
  char16_t w[8];
  // The limit counts characters without the terminator: with 3, "English" is cut to "Eng" and the
  // buffer needs four units. That is why the 8-element arrays are used with a limit of at most 7.
  EXPECT_EQ(getstrW(w, 103, 3), 3);
  EXPECT_EQ(std::u16string(w), u"Eng");
  char a[8];
  EXPECT_EQ(getstrId8(a, 101, 7), 2);
  EXPECT_STREQ(a, "en");
  EXPECT_EQ(getlangstr8(a, 5, 101, 7), 0);  // no such language
  EXPECT_EQ(loadstrex(50, nullptr), nullptr);
  EXPECT_EQ(loadstrex(9, nullptr), nullptr);  // table fields are read with loadstrvalue
  // S would show a null pointer as <nil>, so this proves that loadstrW returns an empty string for
  // an unknown id where loadstrex returns null.
  EXPECT_EQ(S(loadstrW(4000)), u"");
}

TEST_F(LangTest, CodePageOfTheFileAndTheDialogLoader) {
  // The code-page tables must be loaded before the language file, since entry 102 names its code
  // page by title and is resolved against them.
  XLTables_reset();
  ASSERT_GE(LoadBuiltinXLTables(), 0);
  srcstr_initialize();
  int i = loadfull("cp.lng", kHeader + "102=Windows-1252 (Western European)\n110=4\n1909=\x80 \xE9\n");
  ASSERT_GT(i, 0);
  EXPECT_EQ(GetLangTable(i)->codepage, xlt_gettable(1252u));
  EXPECT_EQ(GetLangTable(i)->langflags, 4u);
  // The file is not UTF-8: through the 1252 table the byte 0x80 becomes U+20AC and 0xE9 becomes
  // U+00E9.
  EXPECT_EQ(S(loadlangstrW(i, 1909)), u"\u20AC \u00E9");
  XLTables_reset();

  // The lookup is the dialog adapter's string loader.
  dlgsetloadstr(&loadstrex);
  char16_t buf[64];
  FmtArgs a;
  a.l(int32_t(3)).l(int32_t(4)).l(int32_t(5)).l(int32_t(6)).l(int32_t(7));
  DlgFormatStrW(buf, TextArg::id(1934), &a, 63);
  EXPECT_EQ(std::u16string(buf), u"Vol. files: 3 (4) of 5, MFT fragments: 6 (7)");
  dlgsetloadstr(nullptr);
}

// ---- Signatures ----

class SignedTranslation : public LangTest {
 protected:
  void SetUp() override {
    LangTest::SetUp();
    // The test key must be in place before files are checked, because verification uses the key
    // set at that moment. TearDown passes empty arguments to return to the program's own key, so
    // other tests are not affected.
    srcstr_setpublickey(kTestExponent, kTestModulus);
    srcstr_initialize();
  }
  void TearDown() override {
    srcstr_setpublickey({}, {});
    LangTest::TearDown();
  }
  static std::string sign(const std::string& text) {
    LngPrivateKey key{{std::begin(kTestModulus), std::end(kTestModulus)},
                      {std::begin(kTestPrivate), std::end(kTestPrivate)}};
    return lng_sign_text(text, key);
  }
  // Entry 1934 repeats the five %l of the English text in order, so the placeholder check does not
  // drop it. Entries 133 and 256 are there because their treatment depends on the signatures.
  const std::string body = "98=1\n100=03060000\n101=de\n103=Deutsch\n133=hilfe\n256=Translated by T.\n"
                           "1909=Laden...\n1934=Dateien: %l (%l) von %l, MFT: %l (%l)\n";
};

TEST_F(SignedTranslation, VerifiedFileLoadsWithoutQuestion) {
  std::string signedtext = sign(body);
  // Signing adds two entries: 202 covers the file as a whole, and 205 covers only the translator
  // information in 256. The tests below break them separately.
  ASSERT_NE(signedtext.find("\n205="), std::string::npos);
  ASSERT_NE(signedtext.find("\n202="), std::string::npos);
  BoxLog::answers = {kIdCancel};  // the first missing-message report ends the reports
  int i = loadfull("s.lng", signedtext, true);
  ASSERT_GT(i, 0);
  // 785 is the flag value of the question about an unverified translation. The missing-message
  // reports use other flags, so they may appear here without failing the test.
  for (uint32_t f : BoxLog::flags) EXPECT_NE(f, 785u);
  const TLangTable* t = GetLangTable(i);
  EXPECT_TRUE(t->verified);
  EXPECT_EQ(S(loadlangstrW(i, 256)), u"Translated by T.");
  EXPECT_EQ(S(loadlangstrW(i, 133)), u"hilfe");
  EXPECT_NE(t->crc, 0u);
  // The public key of the program does not verify a file signed with the test key.
  srcstr_setpublickey({}, {});
  BoxLog::reset();
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdCancel};
  // Reloading by index reads the same file again, now against the other key. The question is
  // answered with Yes, so the load succeeds and only the verified mark is lost.
  ASSERT_EQ(LoadStrings(i, true), i);
  EXPECT_FALSE(GetLangTable(i)->verified);
}

TEST_F(SignedTranslation, TamperedFileAsksAndIsRefusedByDefault) {
  std::string text = sign(body);
  size_t p = text.find("Laden");
  // One changed letter in message 1909 is enough to break the signature of the file, while 256 and
  // its signature in 205 stay intact.
  text[p] = 'l';
  EXPECT_EQ(loadfull("t.lng", text, true), -1);  // the default answer is No
  ASSERT_FALSE(BoxLog::flags.empty());
  EXPECT_EQ(BoxLog::flags.back(), 785u);
  EXPECT_EQ(BoxLog::texts.back(), u"The selected translation is not verified.\rAre you sure you wish to continue?");

  BoxLog::reset();
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdCancel};
  // The refused load above left the file registered as the last language, so it can be tried again
  // by index, this time with Yes as the answer.
  int i = LoadStrings(GetLangsNum() - 1, true);
  ASSERT_GT(i, 0);
  EXPECT_FALSE(GetLangTable(i)->verified);
  EXPECT_EQ(S(loadlangstrW(i, 256)), u"Translated by T.");  // its own signature in 205 still holds
}

TEST_F(SignedTranslation, ShortSignatureIsUnverified) {
  std::string text = sign(body);
  size_t p = text.find("\n202=");
  // The signature is replaced by one of two bytes, far shorter than the 128-byte modulus. It must
  // count as unverified, not as an error that stops the load.
  text = text.substr(0, p) + "\n202=\\x01\\x02\n";
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdCancel};
  int i = loadfull("short.lng", text, true);
  ASSERT_GT(i, 0);
  EXPECT_FALSE(GetLangTable(i)->verified);
}

TEST_F(SignedTranslation, TranslatorInformationMustMatchItsSignature) {
  std::string text = sign(body);
  size_t p = text.find("Translated by T.");
  // Both texts are 16 characters long, so the entry keeps its length and only its content
  // disagrees with 205.
  text.replace(p, 16, "Translated by X.");
  BoxLog::question = kIdYes;
  BoxLog::answers = {kIdCancel};
  int i = loadfull("x.lng", text, true);
  ASSERT_GT(i, 0);
  // The text is replaced by the mark U+0001 when its own signature fails, even though the user
  // agreed to load the file.
  EXPECT_EQ(S(loadlangstrW(i, 256)), u"\u0001");
}

TEST_F(SignedTranslation, UnverifiedWithoutReportsDropsFileNamesAndMarksTheInformation) {
  std::string text = sign(body);
  text.replace(text.find("98=1"), 4, "98=0");  // breaks the signature too
  int i = loadfull("q.lng", text, false);
  ASSERT_GT(i, 0);
  EXPECT_TRUE(BoxLog::texts.empty());
  // The mark U+0002 stands for a file that was loaded unverified without asking, as opposed to
  // U+0001 for information whose own signature fails. The file name in 133 is dropped as well, so
  // the lookup below falls back to English.
  EXPECT_EQ(S(loadlangstrW(i, 256)), u"\u0002");
  EXPECT_EQ(S(loadlangstrW(i, 133)), u"");
  SetLangId(i);
  EXPECT_EQ(S(loadstrW(133)), S(loadlangstrW(0, 133)));
}

// ---- Concurrency: lookups on workers while the UI thread reloads and switches ----

TEST_F(LangTest, LookupsStaySafeWhileLanguagesChange) {
  srcstr_initialize();
  int a = loadfull("a.lng", kHeader + "1909=Laden...\n");
  int b = loadfull("b.lng", kHeader + "1909=Chargement...\n");
  // Both loads are checked before the threads start, since a fatal assertion returns from the test
  // and a std::thread destroyed while joinable ends the process.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; w++)
    workers.emplace_back([&] {
      while (!stop.load()) {
        const char16_t* s = loadstrW(1909);
        // L covers "Laden..." and the English "Loading...", C covers "Chargement...". Anything
        // else means that the returned pointer reached text that was already released or only
        // partly written.
        if (s[0] != u'L' && s[0] != u'C') bad++;
      }
    });
  for (int k = 0; k < 200; k++) {
    // Even rounds select b and reload a, odd rounds the reverse. Each table is thus replaced just
    // after it stopped being current, when a worker may still hold a pointer into it.
    SetLangId(k % 2 ? a : b);
    ASSERT_EQ(LoadStrings(k % 2 ? b : a, false), k % 2 ? b : a);  // reload the other one
  }
  // The workers must be stopped and joined before bad is read, so that no late lookup is missed
  // and no thread outlives the tables.
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vorn::test
