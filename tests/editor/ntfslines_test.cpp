// The NTFS structure text lines: attribute letters, header, standard-information, attribute-list,
// index, hexadecimal and runlist lines on hand-made structures, and on the records of the
// fixture images against istat and fls.
#include "editor/ntfslines.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../devices/devjournal_support.h"
#include "../ntfs/ntfstest_support.h"
#include "../support/istat.h"
#include "../support/testcmd.h"
#include "editor/codetables.h"
#include "editor/mftview.h"
#include "foundation/_utf8.h"
#include "foundation/datetime.h"
#include "foundation/sysfunc_format.h"
#include "foundation/textlayout.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsrec.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using Render = void (*)(int32_t line, TVChar* row);

// Reads the first width cells back as UTF-8. Tab cells count as blanks and trailing blanks are
// cut, so an expected text that ends in a blank never matches as it stands; the tests add the
// blank back.
std::string text(const TVChar* row, int32_t width = 120) {
  std::u16string s;
  for (int32_t i = 0; i < width; i++) s += row[i].ch == u'\t' ? u' ' : row[i].ch;
  while (!s.empty() && s.back() == u' ') s.pop_back();
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two units, so
  // three per unit is always enough. The extra byte keeps the buffer non-empty for a blank row.
  std::string out(s.size() * 3 + 1, '\0');
  // A negative result is raised to 0 first, since as a size_t it would become a huge length.
  out.resize(
      size_t(std::max(wc_to_utf8(s.c_str(), out.data(), int(s.size()), int(out.size())), 0)));
  return out;
}

// Calls draw(line, row) for each line and keeps what text() reads. The row gets no content here,
// so draw has to fill at least the 120 cells that text() looks at.
template <class F>
std::vector<std::string> lines(int32_t count, F draw) {
  std::vector<std::string> out;
  for (int32_t l = 0; l < count; l++) {
    TVChar row[512];
    draw(l, row);
    out.push_back(text(row));
  }
  return out;
}

// A labelled line's start: the label right-aligned in 36 columns and ": ".
std::string lab(const std::string& label) {
  // The label and ": " take 38 columns, which is why the tests below read a line's value with
  // substr(38). A label longer than 36 characters would wrap the unsigned count.
  return std::string(36 - label.size(), ' ') + label + ": ";
}

// Stores little-endian, as NTFS does on disk. Only the low 16 bits of v are kept, which put32
// relies on when it passes its whole value for the lower half. The offset is not checked against
// the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  put32(b, at, uint32_t(v));
  put32(b, at + 4, uint32_t(v >> 32));
}

TEST(NtfsLines, AttributeLettersAtEachWidth) {
  // Bit 31 is the leftmost letter, so bits 29, 28, 5 and 0 land in columns 2, 3, 26 and 31. Width
  // 21 is the top four bits, a blank and the low sixteen; width 25 is the top eight, a blank and
  // the low sixteen. Widths 4 and 3 keep just the top bits, and 40 gives no more than the 32
  // letters.
  const uint32_t v = 0x30000021;  // directory, index view, archive, read-only
  struct Case {
    int32_t width;
    std::u16string want;
  } cases[] = {
      {32, u"--ID----------------------A----R"},
      {40, u"--ID----------------------A----R"},
      {21, u"--ID ----------A----R"},
      {25, u"--ID---- ----------A----R"},
      {4, u"--ID"},
      {3, u"--I"},
  };
  for (const Case& c : cases) {
    char16_t out[40];
    // The returned length ends the text; the check does not depend on a terminator.
    const int32_t n = NTFSFileFlagsToStr(v, out, c.width);
    EXPECT_EQ(std::u16string(out, size_t(n)), c.want) << c.width;
  }
}

// Attribute titles cell for cell as the formatter writes "[%5lu] 0x%lX" and " %*s" (the type
// name right-aligned up to column 35), with and without a stream name, at a row's full width
// and cut short.
TEST(NtfsLines, AttributeTitlesAsFormatted) {
  // The edge cases are an id of six digits, which overflows the five-column field and pushes the
  // rest right, types that may have no name, and a stream name too long for its 22 columns.
  const struct {
    uint32_t id, type;
    std::u16string name;
  } cases[] = {
      {0, 0x10, u""},         {3, 0x80, u""},          {7, 0x80, u"secret"},
      {2, 0xA0, u"$I30"},     {65535, 0xFFFFFFFF, u""}, {123456, 0, u""},
      {12, 0x12345, u""},     {1, 0x80, u"a-stream-name-longer-than-twenty-two-units"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> name;
    for (char16_t u : c.name) {
      name.push_back(uint8_t(u));
      name.push_back(uint8_t(u >> 8));
    }
    const uint32_t namelen = uint32_t(c.name.size());
    // 512 is the whole row, 48 cuts in the value part after column 36, and 12 cuts right behind a
    // prefix such as "[    3] 0x80", which is exactly 12 columns long.
    for (int32_t width : {512, 48, 12}) {
      SCOPED_TRACE(testing::Message() << c.id << " " << c.type << " " << width);
      TVChar got[512], want[512];
      ntfs_attrtitle(got, width, 7, c.id, c.type, namelen ? name.data() : nullptr, namelen);
      FillVChar(want, u'\t', 7, uint32_t(width));
      // Cells past the width are dropped, but the returned column still advances by the full n.
      // Later parts are thus placed as on an unlimited row, and a narrow row is a plain cut of the
      // wide one.
      auto put = [&](int32_t col, const char16_t* t, int32_t n) {
        for (int32_t i = 0; i < n && col + i < width; i++) want[col + i] = TVChar{t[i], 7};
        return col + n;
      };
      char16_t t[600];
      FmtArgs number;
      number.l(c.id).l(c.type);
      int32_t col = put(0, t, FormatStrW(t, u"[%5lu] 0x%lX", &number, 512));
      if (namelen) {
        col = put(col, u":", 1);
        // The name is fitted into 22 columns and one blank cell follows it. "secret" runs from
        // column 13 to 18 and leaves col at 20; a name using all 22 units leaves it at 36.
        col = put(col, t, ntfs_fitname(name.data(), namelen, t, 22, false)) + 1;
      }
      // With col 12 the format writes a blank and then 23 columns, so the type name ends at column
      // 35, just before the ": ". A stream name that leaves col at 35 or more has used up the
      // room, and the type name is left out.
      if (const char16_t* tn = ntfs_typename(c.type); col < 35 && tn) {
        FmtArgs padded;
        padded.l(uint32_t(35 - col)).s(tn);
        put(col, t, FormatStrW(t, u" %*s", &padded, 512));
      }
      put(36, u": ", 2);
      // The attribute is compared along with the character, and cells that nothing wrote must
      // still hold the tab fill.
      for (int32_t i = 0; i < width; i++) {
        EXPECT_EQ(got[i].ch, want[i].ch) << i;
        EXPECT_EQ(got[i].attr, want[i].attr) << i;
      }
    }
  }
}

// Numbers and times put together without the formatter read as the formatter writes them.
TEST(NtfsLines, NumbersAndTimesAsFormatted) {
  auto formatted = [](const char16_t* format, const FmtArgs& a) {
    char16_t t[200];
    return std::u16string(t, size_t(FormatStrW(t, format, &a, 199)));
  };
  // The values sit on both sides of the signed and unsigned 32-bit limits and of the signed 64-bit
  // one, where a wrong width or sign would show.
  for (uint64_t v : {uint64_t(0), uint64_t(7), uint64_t(491520), uint64_t(0x7FFFFFFF),
                     uint64_t(0x80000000), uint64_t(0xFFFFFFFF), uint64_t(1) << 40,
                     uint64_t(INT64_MAX), uint64_t(INT64_MIN), ~uint64_t(0)}) {
    SCOPED_TRACE(v);
    ntfstext a, b, c, d;
    // With false as second argument only the low 32 bits may count: 1 << 40 has to read like 0.
    // With true all 64 bits do. The fourth argument is the minimum width and the fifth pads with
    // zeros instead of blanks.
    a.num(v, false, 'd');
    b.num(v, false, 'd', 4);
    c.num(v, true, 'd');
    d.num(v & 0xFFFF, false, 'u', 4, true);
    EXPECT_EQ(std::u16string(a.t, size_t(a.n)), formatted(u"%l", FmtArgs().l(uint32_t(v))));
    EXPECT_EQ(std::u16string(b.t, size_t(b.n)), formatted(u"%4l", FmtArgs().l(uint32_t(v))));
    EXPECT_EQ(std::u16string(c.t, size_t(c.n)), formatted(u"%I", FmtArgs().I(v)));
    EXPECT_EQ(std::u16string(d.t, size_t(d.n)), formatted(u"%04hu", FmtArgs().h(uint16_t(v))));
  }
  for (uint64_t ft : {uint64_t(0), uint64_t(116444736000000000), uint64_t(133500000001234567),
                      uint64_t(INT64_MAX), ~uint64_t(0)}) {
    TDateRec r{};
    // The reference text goes through timest and the formatter, with the fields pushed in the
    // order the format takes them.
    timest(r, ft);
    FmtArgs a;
    a.h(r.year).h(r.month).h(r.day).h(r.hour).h(r.minute).h(r.second).h(r.fraction);
    char16_t t[64];
    // 63 leaves room for the whole time in a 64-unit buffer. 10 stops right after the day for a
    // four-digit year (4+1+2+1+2), so the cut has to fall where the formatter makes it.
    for (int32_t max : {63, 10}) {
      const int32_t n = ntfs_timetext(ft, t, max);
      char16_t want[64];
      const int32_t m =
          FormatStrW(want, u"%04hu-%02hu-%02hu %02hu:%02hu:%02hu.%03hu", &a, max);
      EXPECT_EQ(std::u16string(t, size_t(n)), std::u16string(want, size_t(m))) << ft << " " << max;
    }
  }
}

TEST(NtfsLines, HeaderAndStandardInformationLineCounts) {
  std::vector<uint8_t> rec(1024, 0);
  std::memcpy(rec.data(), "FILE", 4);
  put16(rec, 0x04, 0x2A);
  // One update sequence number and one saved word for each of the two 512-byte sectors of the
  // record.
  put16(rec, 0x06, 3);
  put16(rec, 0x2A, 0x1234);
  put32(rec, 0x1C, 1024);
  EXPECT_EQ(mfthead_linescount(rec.data(), 1024), 13);
  std::vector<std::string> l =
      lines(13, [&](int32_t i, TVChar* r) { mfthead_GetDrawText(rec.data(), 1024, i, r, 120, 7); });
  EXPECT_EQ(l[0], lab("file ID (\"FILE\")") + "FILE");
  EXPECT_EQ(l[12], lab("0x2A uint16") + "4660");
  int32_t ofs, size;
  mfthead_itempos(rec.data(), 1024, 12, ofs, size);
  EXPECT_EQ(ofs, 0x2A);
  put16(rec, 0x04, 0x30);
  put16(rec, 0x30, 7);
  put32(rec, 0x2C, 383);
  EXPECT_EQ(mfthead_linescount(rec.data(), 1024), 15);
  l = lines(15, [&](int32_t i, TVChar* r) { mfthead_GetDrawText(rec.data(), 1024, i, r, 120, 7); });
  EXPECT_EQ(l[13].substr(38), "383");
  EXPECT_EQ(l[14].substr(38), "7");
  // A fixups offset past the record: the label alone.
  put16(rec, 0x04, 0x500);
  l = lines(15, [&](int32_t i, TVChar* r) { mfthead_GetDrawText(rec.data(), 1024, i, r, 120, 7); });
  // text() has cut the blank after the colon, so it is put back before comparing with lab().
  EXPECT_EQ(l[14] + " ", lab("update seq. num"));

  // Standard information: 8 lines up to 0x30 bytes, else 12; fields past the value stay empty.
  EXPECT_EQ(NTFSStdInf_linescount(0x30), 8);
  EXPECT_EQ(NTFSStdInf_linescount(0x48), 12);
  std::vector<uint8_t> si(0x48 + 16, 0xAB);  // bytes after the value must not show
  put64(si, 0x00, 132539328000000000ull);    // 2021-01-01 00:00:00
  put32(si, 0x20, 0x21);
  put32(si, 0x34, 0x105);
  l = lines(12,
            [&](int32_t i, TVChar* r) { NTFSStdInf_GetDrawText(si.data(), 0x38, i, r, 120, 7); });
  EXPECT_EQ(l[0].substr(38), "2021-01-01 00:00:00.000");
  EXPECT_EQ(l[4].substr(38), "--------------------------A----R");
  EXPECT_EQ(l[9].substr(38), "0x105");
  EXPECT_EQ(l[10] + " ", lab("Quota Charged"));
  EXPECT_EQ(l[11] + " ", lab("Update Sequence Number"));
}

TEST(NtfsLines, RunlistsSparseAndEndOfList) {
  // A non-resident attribute: runs 4 @ 100, 3 sparse, 2 @ 90, then the terminator.
  std::vector<uint8_t> rec(1024, 0);
  // The attribute's own fields follow: type, length, the non-resident flag, the last VCN at 0x18,
  // the offset of the run pairs at 0x20 and the data size at 0x30.
  const size_t a = 0x38;
  put32(rec, a + 0x00, 0x80);
  put32(rec, a + 0x04, 0x50);
  rec[a + 0x08] = 1;
  put64(rec, a + 0x18, 0);  // last VCN 0 never stops the count
  put16(rec, a + 0x20, 0x40);
  put64(rec, a + 0x30, 9 * 4096);
  // The low half of each first byte is the size of the length, the high half the size of the
  // signed cluster step. 0x11, 4, 100 is 4 clusters at 100; 0x01, 3 has no step and is sparse;
  // 0xF6 is -10, counted from 100 because the sparse run does not move the base, hence 90. 0x00
  // ends the list.
  const uint8_t pairs[] = {0x11, 4, 100, 0x01, 3, 0x11, 2, 0xF6, 0x00};
  std::memcpy(rec.data() + a + 0x40, pairs, sizeof pairs);
  const int32_t n = runs_linescount(rec.data(), 1024, rec.data() + a);
  // Seven fixed lines, three runs and the end mark.
  ASSERT_EQ(n, 7 + 3 + 1);
  const std::vector<std::string> l = lines(n, [&](int32_t i, TVChar* r) {
    runs_GetDrawText(rec.data(), 1024, rec.data() + a, i, r, 120, 7);
  });
  EXPECT_EQ(l[5], lab("data size") + "36864");
  EXPECT_EQ(l[7], "         +0:          4 cluster(s) @        100");
  EXPECT_EQ(l[8], "         +4:          3 cluster(s) @         -1");
  EXPECT_EQ(l[9], "         +7:          2 cluster(s) @         90");
  EXPECT_EQ(l[10], "         [end of list]");
  // With its last VCN the list stops after the runs it covers: the third starts past VCN 6.
  put64(rec, a + 0x18, 6);
  // The first two runs cover VCN 0 to 3 and 4 to 6. The walk stops before it reaches the
  // terminator, so there is no end-of-list line either.
  EXPECT_EQ(runs_linescount(rec.data(), 1024, rec.data() + a), 7 + 2);
  // A pair reaching past the attribute's end is not decoded.
  put32(rec, a + 0x04, 0x42);
  put64(rec, a + 0x18, 0);
  // A length of 0x42 leaves only the bytes 0x11 and 4 behind the pairs offset 0x40, and the step
  // byte is outside. The last VCN is back at 0, so it is the length alone that stops the walk: no
  // run, no end mark.
  EXPECT_EQ(runs_linescount(rec.data(), 1024, rec.data() + a), 7);
}

TEST(NtfsLines, AttributeListIndexAndHexLines) {
  // An attribute list of two entries, the first with a 30-character name.
  std::vector<uint8_t> list(0x60 + 0x20, 0);
  // First entry: type at 0, entry length at 4, name length in units at 6, name offset at 7, start
  // VCN at 8, record number at 0x10 with its sequence number at 0x16, and the attribute id at
  // 0x18. The name ends at 0x1A + 60 = 0x56, inside the 0x60 bytes of the entry.
  put32(list, 0, 0x80);
  put16(list, 4, 0x60);
  list[6] = 30;
  list[7] = 0x1A;
  put64(list, 8, 0);
  put32(list, 0x10, 385);
  put16(list, 0x16, 2);
  put16(list, 0x18, 5);
  for (int i = 0; i < 30; i++) put16(list, 0x1A + 2 * size_t(i), u'a' + i % 26);
  put32(list, 0x60, 0x30);
  put16(list, 0x64, 0x20);
  put32(list, 0x70, 385);
  put16(list, 0x76, 2);
  put16(list, 0x78, 3);
  EXPECT_EQ(attrs_count(list.data(), nullptr, uint32_t(list.size())), 2);
  std::vector<std::string> l = lines(2, [&](int32_t i, TVChar* r) {
    attrs_GetDrawText(list.data(), nullptr, uint32_t(list.size()), i, r, 120, 7);
  });
  // Nineteen letters and "..." fill the 22 columns for a name. They end at column 34 and a blank
  // follows, so no room is left for the type name that the second entry shows.
  EXPECT_EQ(l[0].substr(0, 36), "[    5] 0x80:abcdefghijklmnopqrs... ");
  EXPECT_EQ(l[0].substr(36, 9), ": 385 (2)");
  EXPECT_EQ(l[1], "[    3] 0x30              $FILE_NAME: 385 (2)         start vcn: 0");
  // Index 2 is one past the last entry and gives null, not a pointer to the end of the list.
  EXPECT_EQ(attrs_attrentry(list.data(), nullptr, uint32_t(list.size()), 2), nullptr);

  // An index record with a directory entry and the end mark.
  std::vector<uint8_t> indx(4096, 0);
  std::memcpy(indx.data(), "INDX", 4);
  // The offset of the first entry counts from the index header at 0x18, so 0x28 puts it at 0x40,
  // the value of e.
  put32(indx, 0x18, 0x28);
  const size_t e = 0x40;
  put32(indx, e + 0, 64);
  put16(indx, e + 8, 0x68);
  // The entry's file name structure starts at e + 0x10. Its flags are therefore at e + 0x48, the
  // name length at e + 0x50 and the name itself at e + 0x52.
  put32(indx, e + 0x48, 0x10000000);
  indx[e + 0x50] = 4;
  for (int i = 0; i < 4; i++) put16(indx, e + 0x52 + 2 * size_t(i), u"Docs"[i]);
  // The end mark is a 16-byte entry with flag 2 and no name. _Indexcount counts it as a line of
  // its own, which makes 2.
  put16(indx, e + 0x68 + 8, 0x10);
  indx[e + 0x68 + 0x0C] = 2;
  EXPECT_EQ(_Indexcount(indx.data(), nullptr, 4096), 2);
  l = lines(2, [&](int32_t i, TVChar* r) {
    _indx_GetDrawText(indx.data(), nullptr, 4096, i, r, 120, 7);
  });
  EXPECT_EQ(l[0].substr(0, 39), "     64 Docs                     [dir] ");
  EXPECT_EQ(l[0].substr(39, 22), "---D- ----------------");
  EXPECT_EQ(l[1], "        [End of entries mark]");

  // A resident value shown as hex lines aligned on the record offset, and as UTF-16 text.
  std::vector<uint8_t> rec(1024, 0);
  // The value starts at 0x98 + 0x18 = 0xB0, the beginning of a 16-byte line. Its 0x24 bytes then
  // take two full lines and one of four bytes.
  const size_t a = 0x98;
  put32(rec, a, 0x80);
  put32(rec, a + 4, 0x18 + 0x28);
  put32(rec, a + 0x10, 0x24);
  put16(rec, a + 0x14, 0x18);
  // Even bytes count up from 'A' and odd bytes are 0, which reads as UTF-16 letters. The second
  // line starts at byte 16, the ninth letter, hence "IJKLMNOP".
  for (int i = 0; i < 0x24; i++) rec[a + 0x18 + size_t(i)] = uint8_t(i % 2 ? 0 : 'A' + i / 2);
  ASSERT_EQ(hex_linescount(rec.data(), 1024, rec.data() + a), 3);  // 0xB0..0xD3
  // unicodetext is a global setting. It is put back before the checks on the text, so later tests
  // do not inherit it.
  const uint8_t saved = unicodetext;
  unicodetext = 1;
  l = lines(3, [&](int32_t i, TVChar* r) {
    hex_GetDrawText(rec.data(), 1024, rec.data() + a, i, r, 120, 7);
  });
  unicodetext = saved;
  EXPECT_EQ(l[0].substr(0, 12), "00B0:     41");
  EXPECT_EQ(l[1].substr(0, 5), "00C0:");
  EXPECT_EQ(l[1].substr(60), "IJKLMNOP");
}

// ---- The fixture images ----

struct Mft {
  std::vector<uint8_t> bytes;
  uint32_t recsize = 1024;
  // Record n with its fixups applied.
  std::vector<uint8_t> record(uint32_t n) const {
    std::vector<uint8_t> r(recsize, 0);
    // A number past the end of the table gives a record of zeros instead of a read beyond the
    // bytes.
    if (size_t(n + 1) * recsize > bytes.size()) return r;
    std::copy_n(bytes.begin() + ptrdiff_t(size_t(n) * recsize), recsize, r.begin());
    // On disk the last two bytes of each sector hold the update sequence number. The saved words
    // have to go back first, or a field lying across a sector end would be read wrong.
    _ntfs_fixup_record_ex(r, kNtfsMagicFILE, recsize);
    return r;
  }
};

// The attributes of a record by type and, for several, the first.
std::vector<const uint8_t*> attributes(const std::vector<uint8_t>& rec, uint32_t type) {
  // The pointers lead into rec, so the caller has to keep that vector alive and unchanged while
  // using them.
  std::vector<const uint8_t*> out;
  ntfs_attrcursor c(rec, rec.size());
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c))
    if (a && a.type() == type) out.push_back(a.bytes().data());
  return out;
}

class NtfsLinesImages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::ntfsimages(why);
    // Skipping here also keeps the test body from running, so the tests may count on img, mft and
    // numbers being set.
    if (dir.empty()) GTEST_SKIP() << why;
    img = dir + "/ntfs-4k.img";
    // Record 0 is $MFT itself, so icat returns the whole table, and record n can be cut out at n
    // times the record size.
    const std::string m = test::capture("icat " + img + " 0");
    mft.bytes.assign(m.begin(), m.end());
    for (const test::manifestline& m : test::ntfsmanifest(dir))
      if (m.image == "ntfs-4k.img") numbers[m.path] = m.mft;
  }
  std::string why, dir, img;
  Mft mft;
  // Manifest path to MFT number, for this image alone. A lookup with [] of a path that is not
  // listed gives 0, the number of $MFT.
  std::map<std::string, uint32_t> numbers;
};

TEST_F(NtfsLinesImages, RunsFileNameAndHeaderAgainstIstat) {
  const uint32_t n = numbers["frag/fragmented.bin"];
  ASSERT_NE(n, 0u);
  const std::vector<uint8_t> rec = mft.record(n);
  const std::vector<const uint8_t*> data = attributes(rec, kAttrData);
  ASSERT_EQ(data.size(), 1u);
  const int32_t count = runs_linescount(rec.data(), uint32_t(rec.size()), data[0]);
  const std::vector<std::string> l = lines(count, [&](int32_t i, TVChar* r) {
    runs_GetDrawText(rec.data(), uint32_t(rec.size()), data[0], i, r, 120, 7);
  });
  std::vector<int64_t> clusters;
  // The runs begin after the seven fixed lines. Each is spread into its single clusters, a run of
  // 4 at 100 into 100 to 103, because istat lists clusters and not runs.
  for (size_t i = 7; i < l.size(); i++) {
    if (l[i].find("[end of list]") != std::string::npos) continue;
    int64_t vcn, len, lcn;
    ASSERT_EQ(std::sscanf(l[i].c_str(), " %ld: %ld cluster(s) @ %ld", &vcn, &len, &lcn), 3) << l[i];
    // Each run must start at the number of clusters gathered so far, so a gap or an overlap
    // between runs fails here.
    ASSERT_EQ(vcn, int64_t(clusters.size()));
    for (int64_t k = 0; k < len; k++) clusters.push_back(lcn + k);
  }
  const std::string st = test::capture("istat " + img + " " + std::to_string(n));
  EXPECT_EQ(clusters, test::istat_dataclusters(st));
  // More than ten lines means at least three runs beside the seven fixed lines and the end mark,
  // so the file really is fragmented.
  EXPECT_GT(count, 7 + 3);
  // The header knows its number; the file name its name and parent.
  const std::vector<std::string> h =
      lines(mfthead_linescount(rec.data(), uint32_t(rec.size())), [&](int32_t i, TVChar* r) {
        mfthead_GetDrawText(rec.data(), uint32_t(rec.size()), i, r, 120, 7);
      });
  ASSERT_EQ(h.size(), 15u);
  EXPECT_EQ(h[13].substr(38), std::to_string(n));
  const std::vector<const uint8_t*> fn = attributes(rec, kAttrFileName);
  ASSERT_FALSE(fn.empty());
  // The span reaches from the attribute to the end of the record, which bounds what the attribute
  // may claim as its value.
  const mftattr f(std::span<const uint8_t>(fn[0], rec.data() + rec.size()));
  const std::span<const uint8_t> v = f.value();
  const std::vector<std::string> fl = lines(11, [&](int32_t i, TVChar* r) {
    NTFSName_GetDrawText(v.data(), uint32_t(v.size()), i, r, 120, 7);
  });
  EXPECT_EQ(fl[0].substr(38), "fragmented.bin");
  std::string parent = test::capture("ifind -n frag " + img);
  while (!parent.empty() && parent.back() == '\n') parent.pop_back();
  // The line goes on after the parent's number, so only the digits up to the next blank are
  // compared.
  EXPECT_EQ(fl[1].substr(38, fl[1].find(' ', 38) - 38), parent);
  // The sizes the $FILE_NAME value keeps, as istat reads them.
  const size_t fa = st.find("Allocated Size: ");
  ASSERT_NE(fa, std::string::npos);
  // The label is 16 characters long, and stoll stops at the first character that is not a digit.
  // The search for the second size starts at the first, so both come from the same place in the
  // output.
  EXPECT_EQ(fl[6].substr(38), std::to_string(std::stoll(st.substr(fa + 16))));
  const size_t fs = st.find("Actual Size: ", fa);
  EXPECT_EQ(fl[7].substr(38), std::to_string(std::stoll(st.substr(fs + 13))));
}

// The standard-information times of the first system records as istat reads them. mkntfs
// leaves $MFT's four times 0 (never set): they show as 0000-00-00, where istat turns the zero
// into a date of its own epoch arithmetic (2076-11-29), which is not on the disk.
TEST_F(NtfsLinesImages, StandardInformationTimesEqualIstat) {
  for (uint32_t n : {0u, 1u, 2u, 3u, 5u}) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> rec = mft.record(n);
    const std::vector<const uint8_t*> si = attributes(rec, kAttrStandardInformation);
    ASSERT_EQ(si.size(), 1u);
    const mftattr a(std::span<const uint8_t>(si[0], rec.data() + rec.size()));
    const std::span<const uint8_t> v = a.value();
    ASSERT_GE(v.size(), 0x30u);
    const std::vector<std::string> l = lines(4, [&](int32_t i, TVChar* r) {
      NTFSStdInf_GetDrawText(v.data(), uint32_t(v.size()), i, r, 120, 7);
    });
    const std::string st = test::capture("istat " + img + " " + std::to_string(n));
    // Searching for the labels from this heading on keeps a label elsewhere in the output from
    // being taken.
    const size_t at = st.find("$STANDARD_INFORMATION Attribute Values:");
    ASSERT_NE(at, std::string::npos);
    const char* const labels[] = {"Created:\t", "File Modified:\t", "MFT Modified:\t", "Accessed:\t"};
    for (int k = 0; k < 4; k++) {
      uint64_t ft = 0;
      // The four times are 8 bytes each from the start of the value, in the order of the labels.
      // The raw value is read only to tell a time that was never set from a real one.
      std::memcpy(&ft, v.data() + 8 * k, 8);
      const size_t p = st.find(labels[k], at);
      ASSERT_NE(p, std::string::npos);
      // istat: "YYYY-MM-DD hh:mm:ss.nnnnnnnnn (UTC)"; the record view keeps milliseconds.
      const std::string theirs = st.substr(p + std::strlen(labels[k]), 23);
      if (ft == 0)
        EXPECT_EQ(l[size_t(k)].substr(38), "0000-00-00 00:00:00.000") << theirs;
      else
        EXPECT_EQ(l[size_t(k)].substr(38), theirs);
    }
  }
}

TEST_F(NtfsLinesImages, IndexEntriesEqualFls) {
  // Docs keeps its entries in one INDX record of its $INDEX_ALLOCATION.
  const uint32_t n = numbers["Docs"];
  // 160 is 0xA0, the type of $INDEX_ALLOCATION, so icat returns the index records and not file
  // data.
  const std::string alloc = test::capture("icat " + img + " " + std::to_string(n) + "-160");
  ASSERT_GE(alloc.size(), 4096u);
  std::vector<uint8_t> indx(alloc.begin(), alloc.begin() + 4096);
  ASSERT_TRUE(_ntfs_fixup_record_ex(indx, kNtfsMagicINDX, 4096));
  const int32_t count = _Indexcount(indx.data(), nullptr, 4096);
  ASSERT_GT(count, 1);
  std::set<std::string> shown;
  // The last line is the end mark, which has no record number to parse.
  for (int32_t i = 0; i + 1 < count; i++) {
    TVChar row[512];
    _indx_GetDrawText(indx.data(), nullptr, 4096, i, row, 120, 7);
    const std::string t = text(row);
    // The MFT number and the start of the (possibly fitted) name.
    std::u16string wide(t.size(), 0);
    // Back to UTF-16, because the columns of a row are units: cutting the UTF-8 text at fixed
    // places would go wrong after a name with non-ASCII letters.
    wide.resize(size_t(utf8_to_wc(t.c_str(), wide.data(), int(t.size()), int(wide.size()))));
    shown.insert(std::to_string(std::stoul(t.substr(0, 7))) + " " + [&] {
      std::u16string w = wide.substr(8, 10);
      std::string out(w.size() * 3 + 1, 0);
      out.resize(size_t(wc_to_utf8(w.c_str(), out.data(), int(w.size()), int(out.size()))));
      return out;
    }());
  }
  std::set<std::string> want;
  std::istringstream fls(test::capture("fls " + img + " " + std::to_string(n)));
  std::string line;
  while (std::getline(fls, line)) {
    const size_t tab = line.find('\t'), colon = line.find(':');
    // In an fls line such as "d/d 64-144-2:" plus tab and name, the last blank before the colon
    // precedes the address. Of that only the 64 before the first dash is kept. Blanks in the name
    // come later and do not matter.
    const size_t sp = line.rfind(' ', colon);
    std::string no = line.substr(sp + 1, colon - sp - 1);
    no = no.substr(0, no.find('-'));
    const std::string name = line.substr(tab + 1);
    std::u16string wide(name.size(), 0);
    wide.resize(size_t(utf8_to_wc(name.c_str(), wide.data(), int(name.size()), int(wide.size()))));
    wide.resize(std::min<size_t>(wide.size(), 10));
    // Cut to ten units and then filled up with blanks, as the row does, so short names give the
    // same key on both sides.
    wide.resize(10, u' ');
    std::string cut(wide.size() * 3 + 1, 0);
    cut.resize(size_t(wc_to_utf8(wide.c_str(), cut.data(), int(wide.size()), int(cut.size()))));
    want.insert(no + " " + cut);
  }
  EXPECT_EQ(shown, want);
}

TEST_F(NtfsLinesImages, AttributeListEntriesEqualIstat) {
  // The list of attrlist.bin is non-resident: its value as icat reads it.
  const uint32_t n = numbers["frag/attrlist.bin"];
  // 32 is 0x20, the type of the attribute list.
  const std::string value = test::capture("icat " + img + " " + std::to_string(n) + "-32");
  ASSERT_FALSE(value.empty());
  const std::vector<uint8_t> list(value.begin(), value.end());
  const int32_t count = attrs_count(list.data(), nullptr, uint32_t(list.size()));
  // Multisets, so that an entry shown twice or missing once is noticed even when its text is the
  // same as another's.
  std::multiset<std::string> shown, want;
  for (int32_t i = 0; i < count; i++) {
    TVChar row[512];
    attrs_GetDrawText(list.data(), nullptr, uint32_t(list.size()), i, row, 120, 7);
    unsigned id, type, mft, seq;
    long long vcn;
    const std::string t = text(row);
    ASSERT_EQ(std::sscanf(t.c_str(), "[%u] 0x%X", &id, &type), 2) << t;
    // Fixed columns: the title fills 36, the record and its sequence number follow, and the start
    // VCN is at column 54.
    ASSERT_EQ(std::sscanf(t.c_str() + 36, ": %u (%u)", &mft, &seq), 2) << t;
    ASSERT_EQ(std::sscanf(t.c_str() + 54, "start vcn: %lld", &vcn), 1) << t;
    shown.insert(std::to_string(type) + "-" + std::to_string(id) + " " + std::to_string(mft) + " " +
                 std::to_string(vcn));
  }
  std::istringstream in(test::capture("istat " + img + " " + std::to_string(n)));
  std::string line;
  while (std::getline(in, line)) {
    unsigned type, id, mft;
    long long vcn;
    if (std::sscanf(line.c_str(), "Type: %u-%u MFT Entry: %u VCN: %lld", &type, &id, &mft, &vcn) ==
        4)
      want.insert(std::to_string(type) + "-" + std::to_string(id) + " " + std::to_string(mft) +
                  " " + std::to_string(vcn));
  }
  // If no istat line had matched, two empty sets would compare as equal.
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(shown, want);
}

// The MFT record view over the sectors of the image: the attribute lines against istat, one
// expansion at a time, Space on the end mark.
TEST_F(NtfsLinesImages, MftViewerAttributesAndUnfolding) {
  const uint32_t n = numbers["frag/fragmented.bin"];
  const std::string fs = test::capture("fsstat " + img);
  const size_t at = fs.find("First Cluster of MFT:");
  ASSERT_NE(at, std::string::npos);
  const int64_t mftcluster = std::stoll(fs.substr(at + 21));
  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  // Byte offset of the record divided by the sector size; each record takes two sectors. This
  // holds as long as the first run of $MFT reaches as far as record n.
  const int64_t sector = (mftcluster * 4096 + int64_t(n) * 1024) / 512;
  test::Typed<TMFTViewer> v(dev.get(), kViewMftRecord, sector);
  ASSERT_TRUE(v->curvalid);
  EXPECT_EQ(v->cur.size, 1024u);
  EXPECT_EQ(v->cur.status, 0);
  // Draws the record as it is now, so it has to be called again after folding or unfolding.
  auto rowsof = [&] {
    std::vector<std::string> out;
    for (int32_t l = 0; l < v->curlinesperrec(); l++) {
      TVChar row[512];
      v->DrawLine(v->cur, l, row, 7, 7);
      out.push_back(text(row));
    }
    return out;
  };
  std::vector<std::string> r = rowsof();
  EXPECT_NE(r[0].find("MFT No: " + std::to_string(n)), std::string::npos) << r[0];
  // Attribute lines: (type, id) as istat lists them, then the end mark.
  std::set<std::pair<unsigned, unsigned>> shown, want;
  size_t datarow = 0;
  for (size_t i = 1; i < r.size(); i++) {
    unsigned id, type;
    if (std::sscanf(r[i].c_str(), "[%u] 0x%X", &id, &type) == 2) {
      shown.insert({type, id});
      if (type == 0x80) datarow = i;
    } else {
      EXPECT_EQ(r[i], "    [End of attributes mark]");
    }
  }
  want = test::istat_attributes(test::capture("istat " + img + " " + std::to_string(n)));
  EXPECT_EQ(shown, want);
  ASSERT_GT(datarow, 0u);
  // 491520 bytes are 120 clusters of 4096.
  EXPECT_NE(r[datarow].find("Size:491520"), std::string::npos) << r[datarow];
  // Space on the second attribute, then on the fourth: only the fourth stays unfolded.
  const int32_t plain = v->curlinesperrec();
  ASSERT_TRUE(v->_vSetFocus(nullptr, 2, 0, kTrackMargin, 0, sector));
  test::key(*v.v, kKeySpace);
  EXPECT_EQ(v->expline, 2);
  EXPECT_EQ(v->expkind, kMftKindFileName);
  EXPECT_EQ(v->curlinesperrec(), plain + 11);
  ASSERT_TRUE(v->_vSetFocus(nullptr, 4 + 11, 0, kTrackMargin, 0, sector));
  EXPECT_EQ(v->curattr, 4);
  test::key(*v.v, kKeySpace);
  EXPECT_EQ(v->expline, 4);
  EXPECT_EQ(v->expkind, kMftKindRuns);
  const int32_t runs = runs_linescount(v->cur.data(), v->cur.size, v->cur.data() + v->expoffset);
  EXPECT_EQ(v->curlinesperrec(), plain + runs);
  r = rowsof();
  EXPECT_EQ(r[5].substr(0, 38), lab("Flags"));
  // Space on the unfolded line folds it.
  test::key(*v.v, kKeySpace);
  EXPECT_EQ(v->curlinesperrec(), plain);
  // Space on the end mark is consumed and unfolds nothing.
  ASSERT_TRUE(v->_vSetFocus(nullptr, plain - 1, 0, kTrackMargin, 0, sector));
  tviewevent ev;
  ev.kind = kEvKeyDown;
  ev.keycode = kKeySpace;
  v->HandleEvent(ev);
  // A handler clears the kind of an event it has used.
  EXPECT_EQ(ev.kind, 0);
  EXPECT_EQ(v->curlinesperrec(), plain);
  // Without a volume manager Enter sends nothing.
  EXPECT_FALSE(v->OnEnterFocused(nullptr, false));
}

}  // namespace
}  // namespace vorn
