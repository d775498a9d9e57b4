// The raw file-type settings as "ft_" lines: written from a working copy of the built-in table
// with user types, read back into a fresh copy, the user signature file saved through a
// temporary file, and hostile lines ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../scan/scantest_support.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsign.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/scancfg.h"
#include "rawsearch/rawsigntext.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// A working copy of a context's settings, as the signature dialog keeps one.
struct working {
  // The records live on the heap, so s.records stays valid wherever the struct sits, but
  // s.recordsnum points at the typesnum member inside the struct itself. A working object must
  // therefore stay where it was built: after a move, the settings would still count types through
  // the old object.
  std::unique_ptr<std::array<ofstyp, kRawTypes>> types = std::make_unique<std::array<ofstyp, kRawTypes>>();
  int32_t typesnum = kRawTypeFirst;
  ftypsetts s;
  working() {
    s.records = types->data();
    s.recordsnum = &typesnum;
  }
};

// Pairs a scan context with a working copy of its settings. A test changes w and leaves the
// context's own settings alone, and a second table gives an independent place to read the written
// lines back into.
struct table {
  test::ctxptr ctx;
  working w;
  // The order matters: devscan_addrawinfo gives the context the raw settings that the copy then
  // reads. The working constructor has run before this body, so the records and the counter are
  // already in place to receive them.
  table() {
    devscan_addrawinfo(ctx);
    rawscan_copyftypsetts(w.s, devscan_raw(ctx)->setts, false, true, true);
  }
  ftypsetts& opened() { return devscan_raw(ctx)->setts; }
};

// Collects the lines in memory through the writer's callback, so the text can be checked without a
// file. The callback returns true after each line, which lets the writer go on.
std::vector<std::string> store(const ftypsetts& s) {
  std::vector<std::string> lines;
  EXPECT_TRUE(trawscan_oncuststore([&](const std::string& l) {
    lines.push_back(l);
    return true;
  }, s));
  return lines;
}

void load(ftypsetts& s, const std::vector<std::string>& lines) { trawscan_loadsettingslines(lines, s); }

// A title that is not in the table gives a negative number, so the tests check the result before
// using it as an index wherever the type might be missing.
int32_t typeof_(const ftypsetts& s, const char16_t* title) { return ofstyp_getftypbytit_(s, title); }

// One offset fills both minofs and maxofs, so the signature is expected at a fixed position rather
// than in a range. The defaults give a signature without a mask, with condition 0, at offset 0.
custsign sign(int32_t type, std::vector<uint8_t> bytes, std::vector<uint8_t> mask = {},
              uint8_t cond = 0, int32_t ofs = 0) {
  custsign c;
  c.type = uint16_t(type);
  c.sig = std::move(bytes);
  c.mask = std::move(mask);
  c.cond = cond;
  c.minofs = c.maxofs = ofs;
  return c;
}

// A user type with a start and an end signature, written and read back: the dotted type is its
// end-marker type; a 512-byte signature masked throughout comes back whole.
TEST(RawSettings, UserTypesAndSignaturesSurviveWritingAndReading) {
  table a;
  ftypsetts& s = a.w.s;
  const int32_t abc = ofstyp_ftypalloc(s, u"abc");
  const int32_t abcdot = ofstyp_ftypalloc(s, u"abc.");
  const int32_t lone = ofstyp_ftypalloc(s, u"lone.");
  for (int32_t t : {abc, abcdot, lone}) s.rec(t).isgroup = 0;
  s.rec(abc).extlist = u"abc,abd";
  std::vector<uint8_t> big(512), mask(512);
  // Positions divisible by 5 get mask 0x00 and the byte '-'; the others get mask 0x3C and the low
  // eight bits of the index. So i=5 gives '-', while i=257 wraps to 1. The whole vector is
  // compared after reading, so the bytes under a zero mask must come back as '-' too.
  for (size_t i = 0; i < big.size(); i++) {
    mask[i] = i % 5 == 0 ? 0x00 : 0x3C;
    big[i] = mask[i] ? uint8_t(i) : '-';
  }
  // The trailing zero byte checks that the length survives the text form: a reader that stopped at
  // the first zero would return three bytes instead of four.
  s.custsigns.push_back(sign(abc, {'A', 'B', 'C', 0}, {}, 0, 16));
  s.custsigns.push_back(sign(abc, big, mask, 2, 100));
  s.custsigns.push_back(sign(abcdot, {'E', 'N', 'D'}));
  s.custsigns.push_back(sign(lone, {'L', 'O'}));
  ofstyp_addsorted(s, kRawGroupOther, abc);
  const std::vector<std::string> lines = store(s);
  EXPECT_EQ(lines[0], "ft_opmask=0x3ff");

  table b;
  load(b.w.s, lines);
  const ftypsetts& r = b.w.s;
  // Types are looked up again by title because a number belongs to the table that allocated it;
  // abc from the first table must not be used to index the second.
  const int32_t rabc = typeof_(r, u"abc"), rdot = typeof_(r, u"abc."), rlone = typeof_(r, u"lone.");
  ASSERT_GE(rabc, kRawUserFirst);
  ASSERT_GE(rdot, kRawUserFirst);
  EXPECT_TRUE(r.rec(rdot).eoftype);
  EXPECT_EQ(r.rec(rabc).eoftyp, rdot);
  EXPECT_TRUE(r.rec(rlone).disabled) << "a dotted type without its base";
  EXPECT_EQ(r.rec(rabc).extlist, u"abc,abd");
  std::vector<custsign> mine;
  // The table holds the signatures of all types in one list, so those of "abc" are picked out
  // first. They must keep the order in which they were added: the four-byte one, then the 512-byte
  // one.
  for (const custsign& c : r.custsigns)
    if (c.type == rabc) mine.push_back(c);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].sig, (std::vector<uint8_t>{'A', 'B', 'C', 0}));
  EXPECT_EQ(mine[0].minofs, 16);
  EXPECT_EQ(mine[1].sig, big);
  EXPECT_EQ(mine[1].mask, mask);
  EXPECT_EQ(mine[1].cond, 2);
  EXPECT_EQ(mine[1].maxofs, 100);
}

TEST(RawSettings, OptionBitsAndTheMaskOfTheLastOpmaskLine) {
  table a;
  ftypsetts& s = a.w.s;
  const int32_t png = typeof_(s, u"png");
  ASSERT_GT(png, 0);
  s.rec(png).chained = 1;
  bool end = false;
  EXPECT_TRUE(trawscan_oncustloadline("ft_opmask=0x20", s, nullptr, end));
  // 0x13 is 0x10 + 0x02 + 0x01, three bits for the three options checked next. They are switched
  // on although the mask 0x20 shares no bit with them. Once the mask is 0x3ff, a value of 0 also
  // clears chained.
  EXPECT_TRUE(trawscan_oncustloadline("ft_op[png]=0x13", s, nullptr, end));
  EXPECT_TRUE(s.rec(png).unreliable);
  EXPECT_TRUE(s.rec(png).dense);
  EXPECT_TRUE(s.rec(png).disabled);
  EXPECT_TRUE(s.rec(png).chained) << "opmask names exactly this bit: left as it was";
  EXPECT_TRUE(trawscan_oncustloadline("ft_opmask=0x3ff", s, nullptr, end));
  EXPECT_TRUE(trawscan_oncustloadline("ft_op[png]=0", s, nullptr, end));
  EXPECT_FALSE(s.rec(png).chained);
  EXPECT_TRUE(trawscan_oncustloadline("ft_op_scmxofs[png]=4096", s, nullptr, end));
  EXPECT_EQ(s.rec(png).scmxofs, 4096);
  // False tells the caller that this is no settings line: lists of found files are left to other
  // code. The ignored lines in HostileLinesAreIgnored return true instead, so true does not mean
  // that something was changed.
  EXPECT_FALSE(trawscan_oncustloadline("ft[png]=\"1;0x1000\"", s, nullptr, end));
}

// The display order spans lines with "\"; an item naming "Removed" ends it.
TEST(RawSettings, DisplayOrderAcrossLines) {
  table a;
  ftypsetts& s = a.w.s;
  const std::vector<std::string> lines = store(s);
  int continued = 0;
  for (const std::string& l : lines) continued += !l.empty() && l.back() == '\\';
  EXPECT_GT(continued, 2);
  table b;
  load(b.w.s, lines);
  // Compares the order up to sortedgroupsend, the end of the visible groups. Entries from there on
  // belong to "Removed" and are left out of the comparison.
  std::vector<int32_t> want(s.sorted.begin(), s.sorted.begin() + s.sortedgroupsend);
  std::vector<int32_t> got(b.w.s.sorted.begin(), b.w.s.sorted.begin() + b.w.s.sortedgroupsend);
  EXPECT_EQ(got, want);

  table c;
  bool end = false;
  const std::vector<std::string> more = {"png,Removed,jpeg\""};
  size_t i = 0;
  // The first line gives gif, the callback's line gives png, then "Removed" ends the list before
  // jpeg is reached. Two entries remain although the text announces 5, so the leading number is
  // not enforced.
  EXPECT_TRUE(trawscan_oncustloadline("ft_sort=\"5;gif, \\", c.w.s, [&](std::string& out) {
    if (i >= more.size()) return false;
    out = more[i++];
    return true;
  }, end));
  ASSERT_EQ(c.w.s.sorted.size(), 2u);
  EXPECT_EQ(c.w.s.sorted[0], typeof_(c.w.s, u"gif"));
  EXPECT_EQ(c.w.s.sorted[1], typeof_(c.w.s, u"png"));
  // A continuation without a next line ends the read.
  EXPECT_TRUE(trawscan_oncustloadline("ft_sort=\"3;gif,\\", c.w.s, nullptr, end));
  EXPECT_TRUE(end);
}

TEST(RawSettings, HostileLinesAreIgnored) {
  table a;
  ftypsetts& s = a.w.s;
  const int32_t before = s.typesnum();
  const size_t signs = s.custsigns.size();
  const char* lines[] = {
      "ft_sign[u]=10,5,3,abc",              // min > max
      "ft_sign[u]=0,2000000,3,abc",         // beyond 1 MiB
      "ft_sign[u]=-1,5,3,abc",              // negative
      "ft_signex[u]=0,0,3,3,abc",           // condition 3
      "ft_sign[u]=0,0,3,",                  // no bytes
      "ft_sign[abcdefghijabcdefghijabcdefghijab]=0,0,3,abc",  // title of 32 characters
      "ft_sign[u=0,0,3,abc",                // no closing bracket
      "ft_op_scmxofs[u]=-5",
  };
  for (const char* l : lines) {
    SCOPED_TRACE(l);
    bool end = false;
    EXPECT_TRUE(trawscan_oncustloadline(l, s, nullptr, end));
  }
  EXPECT_EQ(s.custsigns.size(), signs);
  EXPECT_LE(s.typesnum(), before + 1) << "at most the type the scmxofs line named";
  // A signature longer than 512 bytes is cut there.
  bool end = false;
  EXPECT_TRUE(trawscan_oncustloadline("ft_sign[u]=0,0,600," + std::string(600, 'x'), s, nullptr, end));
  ASSERT_EQ(s.custsigns.size(), signs + 1);
  EXPECT_EQ(s.custsigns.back().sig.size(), 512u);
}

TEST(RawSettings, SignatureFileSavedWholeAndLoadedOverTheOpenedSettings) {
  const fs::path dir = fs::path(::testing::TempDir()) / "rawsign";
  // Clears what an interrupted earlier run may have left, since the test expects the save to
  // report a newly created file.
  fs::remove_all(dir);
  fs::create_directories(dir);
  table a;
  ftypsetts& s = a.w.s;
  const int32_t t = ofstyp_ftypalloc(s, u"sqlite");
  s.rec(t).isgroup = 0;
  s.custsigns.push_back(sign(t, {'S', 'Q', 'L', 'i', 't', 'e'}));
  ofstyp_addsorted(s, kRawGroupOther, t);
  const std::string ini = (dir / "rawsign.ini").string();
  bool created = false;
  ASSERT_TRUE(rawsign_save(ini, s, created));
  EXPECT_TRUE(created);
  EXPECT_FALSE(fs::exists(ini + ".tmp"));

  // A save that cannot finish leaves what was there.
  const fs::path blocked = dir / "blocked";
  // A directory that is not empty cannot be replaced by a file, so the save fails at its target.
  // The checks below then want the directory untouched and the temporary file gone.
  fs::create_directories(blocked / "inside");
  EXPECT_FALSE(rawsign_save(blocked.string(), s, created));
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_FALSE(fs::exists(blocked.string() + ".tmp"));

  table b;
  ASSERT_TRUE(rawsign_load(ini, b.w.s, b.opened()));
  const int32_t bt = typeof_(b.w.s, u"sqlite");
  ASSERT_GE(bt, kRawUserFirst);
  EXPECT_FALSE(b.w.s.rec(bt).isgroup);
  ASSERT_EQ(b.w.s.custsigns.size(), 1u);
  EXPECT_EQ(b.w.s.custsigns[0].sig, (std::vector<uint8_t>{'S', 'Q', 'L', 'i', 't', 'e'}));

  // A scan log read as a signature file: its settings only; a file without the section: no.
  const std::string log = (dir / "scan.log").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before rawsign_load opens it. The sections before and after [rawscan] check that reading
  // starts and stops at the right headers.
  std::ofstream(log) << "[scan]\nx=1\n[rawscan]\nft_opmask=0x3ff\nft_sign[dbx]=0,0,2,DB\n"
                        "ft[png]=\"2;0x1000,0x2000\"\n[ntfs]\n";
  table c;
  ASSERT_TRUE(rawsign_load(log, c.w.s, c.opened()));
  EXPECT_GE(typeof_(c.w.s, u"dbx"), kRawUserFirst);
  EXPECT_EQ(c.w.s.rec(typeof_(c.w.s, u"png")).fidsnum(), 0);
  const std::string none = (dir / "none.ini").string();
  std::ofstream(none) << "ft_sign[x]=0,0,2,DB\n";
  table d;
  // The count is taken before the load so that a refused file can be shown to have added no type,
  // even though its line would be valid inside the section.
  const int32_t n = d.w.s.typesnum();
  EXPECT_FALSE(rawsign_load(none, d.w.s, d.opened()));
  EXPECT_EQ(d.w.s.typesnum(), n);
  fs::remove_all(dir);
}

// The raw module's log section: the settings, then per type its found files; with
// devscan_logcompat the older plain list.
TEST(RawLogSection, FoundListsPackedOrPlain) {
  test::ctxptr ctx;
  devscan_addrawinfo(ctx);
  trawscan_module* m = rawscan_module(ctx);
  ASSERT_NE(m, nullptr);
  rawinfo& ri = *devscan_raw(ctx);
  const int32_t png = ofstyp_getftypbytit_(ri.setts, u"png");
  // The three entries cover the plain forms of the second value: 0 is left out (0x1000), a small
  // number is written in decimal (0x2000.1000) and 0x40000010 in hexadecimal (0x3000.0x40000010).
  ri.rec(png).fids = {{0x1000, 0}, {0x2000, 1000}, {0x3000, 0x40000010}};
  EXPECT_EQ(m->log_elementsnum(),
            int64_t(ri.setts.custsigns.size()) + ri.setts.sortedgroupsend + 3);
  {
    logwriter_memory w;
    ASSERT_TRUE(m->store(w));
    EXPECT_EQ(w.text.rfind("[rawscan]\n", 0), 0u);
    EXPECT_NE(w.text.find("ft_opmask=0x3ff\n"), std::string::npos);
    EXPECT_NE(w.text.find("ft[png]=!"), std::string::npos);
  }
  // devscan_logcompat is global, so it is put back after the plain form is written; otherwise
  // later tests would write the older format too.
  const uint8_t saved = devscan_logcompat;
  devscan_logcompat = 1;
  {
    logwriter_memory w;
    ASSERT_TRUE(m->store(w));
    EXPECT_NE(w.text.find("ft[png]=\"3;0x1000,0x2000.1000,0x3000.0x40000010\"\n"),
              std::string::npos);
  }
  devscan_logcompat = saved;
  {
    logwriter_memory w;
    w.failafter = 2;
    EXPECT_FALSE(m->store(w)) << "a failed write ends the section";
  }
}

TEST(RawLogSection, OlderPlainListsReadBack) {
  std::vector<rawfoundfile> out;
  // The step +0x800 puts the second entry at 0x1800, and ":3" carries the run on with the same
  // step and the same second value, giving 0x2000 and 0x2800 with 200.
  EXPECT_EQ(rawscan_loadplainfids("0x1000.100,+0x800.200,:3\"", 4, out, nullptr), 4);
  ASSERT_EQ(out.size(), 4u);
  const int64_t want[] = {0x1000, 0x1800, 0x2000, 0x2800};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(out[i].position, want[i]);
    EXPECT_EQ(out[i].third, i == 0 ? 100u : 200u);
  }
  // Continuation lines, flags, relative K steps and a position going back.
  const std::vector<std::string> more = {"+2K7,;F0x80000000,0x9000.5,.6\""};
  size_t i = 0;
  EXPECT_EQ(rawscan_loadplainfids("0x1000,0x3000 \\", 10, out, [&](std::string& l) {
              if (i >= more.size()) return false;
              l = more[i++];
              return true;
            }), 5);
  ASSERT_EQ(out.size(), 5u);
  // "+2K7" is a step of 2 * 1024 bytes with second value 7: 0x3000 + 2048 = 0x3800. The flag
  // 0x80000000 is then combined with the 5 of the next entry. The last entry, ".6", has no
  // position and repeats the previous step: 0x9000 - 0x3800 = 0x5800, so it lands at 0xE800.
  EXPECT_EQ(out[2].position, 0x3000 + 2048);
  EXPECT_EQ(out[2].third, 7u);
  EXPECT_EQ(out[3].position, 0x9000);
  EXPECT_EQ(out[3].third, 0x80000005u);
  EXPECT_EQ(out[4].position, 0x9000 + (0x9000 - 0x3800));
  // A position below the previous one replaces the first higher entry.
  EXPECT_EQ(rawscan_loadplainfids("0x1000,0x3000,0x4000,0x2000\"", 4, out, nullptr), 2);
  // 0x2000 takes the place of 0x3000, and 0x4000 after it is dropped, so the list is 0x1000,
  // 0x2000 and the count returned is 2. The positions stay ascending.
  EXPECT_EQ(out.back().position, 0x2000);
}

// A section written and read back into another context: the same found lists and settings, in
// the packed and in the plain form; a section without track lines enables every type.
TEST(RawLogSection, SavedAndLoadedGivesTheSameLists) {
  for (const uint8_t compat : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(compat));
    test::ctxptr a;
    devscan_addrawinfo(a);
    rawinfo& ra = *devscan_raw(a);
    const int32_t png = ofstyp_getftypbytit_(ra.setts, u"png");
    const int32_t jpeg = ofstyp_getftypbytit_(ra.setts, u"jpeg");
    std::vector<rawfoundfile> many;
    // Indexes divisible by 7 get second value 0 and the rest their own index, so entries with and
    // without a second value alternate irregularly across 300 evenly spaced positions.
    for (int64_t i = 0; i < 300; i++) many.push_back({0x1000 + i * 4096, uint32_t(i % 7 ? i : 0)});
    ra.rec(png).fids = many;
    ra.rec(jpeg).fids = {{512, 0x80000200u}, {1 << 20, 0x40000010u}};
    ra.rec(jpeg).disabled = 1;
    const int32_t user = ofstyp_ftypalloc(ra.setts, u"mine");
    ra.rec(user).isgroup = 0;
    ra.setts.custsigns.push_back(sign(user, {'M', 'I', 'N', 'E'}));
    // The track as a scan leaves it (the engine records the versions when a scan starts).
    rawscan_module(a)->ltrack.version = 0x10000;
    rawscan_module(a)->ltrack.writerversion = 0x10003;
    const uint8_t saved = devscan_logcompat;
    devscan_logcompat = compat;
    logwriter_memory w;
    ASSERT_TRUE(rawscan_module(a)->store(w));
    devscan_logcompat = saved;
    // A following section is added so that the load has a header to stop at; without it, reading
    // too far would go unnoticed.
    w.text += "[next]\nx=1\n";

    test::ctxptr b;
    devscan_addrawinfo(b);
    TTextFileEx reader;
    reader.loadinitEx(false, -1, w.text.data(), w.text.size(), 16384, '[', 0);
    // One byte more than the 16384 given to the reader as its line size, leaving room for the
    // terminating zero that the string comparisons below rely on.
    std::vector<char> line(16385);
    // The caller reads the section header itself: load is entered with "[rawscan]" in the buffer
    // and leaves the next header in that same buffer.
    ASSERT_TRUE(reader.loadgetnextstrex(line.data(), true));
    ASSERT_STREQ(line.data(), "[rawscan]");
    ASSERT_TRUE(rawscan_module(b)->load(&reader, line.data()));
    EXPECT_STREQ(line.data(), "[next]") << "the reader stands on the next section";
    reader.loaddone();
    rawinfo& rb = *devscan_raw(b);
    const int32_t bpng = ofstyp_getftypbytit_(rb.setts, u"png");
    const int32_t bjpeg = ofstyp_getftypbytit_(rb.setts, u"jpeg");
    ASSERT_EQ(rb.rec(bpng).fids.size(), many.size());
    for (size_t i = 0; i < many.size(); i++) {
      EXPECT_EQ(rb.rec(bpng).fids[i].position, many[i].position);
      EXPECT_EQ(rb.rec(bpng).fids[i].third, many[i].third);
    }
    ASSERT_EQ(rb.rec(bjpeg).fids.size(), 2u);
    EXPECT_EQ(rb.rec(bjpeg).fids[1].third, 0x40000010u);
    EXPECT_TRUE(rb.rec(bjpeg).disabled);
    EXPECT_FALSE(rb.rec(bpng).disabled);
    // 300 png files and 2 jpeg files: the context's total counts the loaded files of a disabled
    // type as well.
    EXPECT_EQ(b->fidsfound.load(), 302);
    EXPECT_GE(ofstyp_getftypbytit_(rb.setts, u"mine"), kRawUserFirst);
    EXPECT_EQ(rb.exportedtypes, 0);
  }
  // Without track lines every type is searched.
  test::ctxptr c;
  devscan_addrawinfo(c);
  // The section carries an option line for png but no track lines, and png must still end up
  // enabled. The second entry, 0x2000.5, is in the plain form, so older lists load through the
  // same path.
  const std::string old = "[rawscan]\nft_opmask=0x3ff\nft_op[png]=0x10\nft[png]=\"2;0x1000,0x2000.5\"\n";
  TTextFileEx reader;
  reader.loadinitEx(false, -1, old.data(), old.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  ASSERT_TRUE(reader.loadgetnextstrex(line.data(), true));
  ASSERT_TRUE(rawscan_module(c)->load(&reader, line.data()));
  reader.loaddone();
  rawinfo& rc = *devscan_raw(c);
  const int32_t cpng = ofstyp_getftypbytit_(rc.setts, u"png");
  EXPECT_FALSE(rc.rec(cpng).disabled);
  ASSERT_EQ(rc.rec(cpng).fids.size(), 2u);
  EXPECT_EQ(rc.rec(cpng).fids[1].third, 5u);
}

}  // namespace
}  // namespace vorn
