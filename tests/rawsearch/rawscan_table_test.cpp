// The raw file-type table: anchors and signature records, matching, size codes, extensions, types
// by title and the display order, settings copies and found lists; and the built-in table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../scan/scantest_support.h"
#include "rawsearch/rawscan.h"

namespace vorn {
namespace {

using test::ctxptr;

// A context with an empty raw table (types numbered up to 113, no signatures).
struct emptytable {
  ctxptr ctx;
  rawinfo* ri;
  emptytable() {
    ctx->raw.attach(std::make_unique<rawinfo>());
    ri = ctx->raw.get();
    ri->typesnum = kRawUserFirst;
    for (int32_t t = kRawBuiltinFirst; t < kRawGroupFirst; t++) ri->rec(t).title = u"t";
  }
  int32_t add(int32_t type, std::string_view sig, int32_t lo = 0, int32_t hi = 0,
              uint8_t cond = 0, const uint8_t* anchor = nullptr) {
    return ofstyps_addsignex(ctx, type, cond, anchor, reinterpret_cast<const uint8_t*>(sig.data()),
                             lo, hi, int32_t(sig.size()), nullptr);
  }
  int32_t match(std::string_view block) const {
    return rawscan_matchsign(*ri, reinterpret_cast<const uint8_t*>(block.data()),
                             int32_t(block.size()));
  }
};

// A context with the built-in table.
struct builtin {
  ctxptr ctx;
  builtin() { devscan_addrawinfo(ctx); }
  rawinfo& ri() const { return *ctx->raw.get(); }
  int32_t match(const std::vector<uint8_t>& b) const {
    return rawscan_matchsign(ri(), b.data(), int32_t(b.size()));
  }
  // The types of a key's anchor run, in order (-1 - r for a chained record r: its type).
  std::vector<int32_t> run(const char* key4) const {
    uint32_t k = 0;
    for (int i = 0; i < 4; i++) k |= uint32_t(uint8_t(key4[i])) << (8 * i);
    const rawinfo& r = ri();
    for (int32_t i = 0; i < r.anchors4num; i++) {
      if (r.anchorkeys[size_t(i)] != k) continue;
      std::vector<int32_t> types;
      for (int32_t j = i; j <= i + r.anchormore[size_t(i)]; j++) {
        const int32_t t = r.anchortypes[size_t(j)];
        types.push_back(t >= 0 ? t : r.signs[size_t(-1 - t)].type);
      }
      return types;
    }
    return {};
  }
};

std::vector<uint8_t> block(std::string_view head, size_t at = 0, size_t size = 512) {
  std::vector<uint8_t> b(size, 0x55);
  std::memcpy(b.data() + at, head.data(), head.size());
  return b;
}

TEST(RawTable, SignaturesBecomeAnchorsAndRecords) {
  emptytable t;
  // Three exact bytes at 0: a three-byte anchor and nothing else.
  EXPECT_EQ(t.add(26, "ID3"), -1);
  EXPECT_EQ(t.ri->anchors3num, 1);
  EXPECT_EQ(t.ri->anchortypes[0], 26);
  EXPECT_EQ(t.ri->signsnum + t.ri->signsandnum, 0);
  // Four: a four-byte anchor only.
  t.add(36, "fLaC");
  EXPECT_EQ(t.ri->anchors4num, 1);
  EXPECT_EQ(t.ri->anchortypes[0], 36) << "four-byte keys come first";
  EXPECT_EQ(t.ri->anchortypes[1], 26);
  EXPECT_EQ(t.ri->signsnum + t.ri->signsandnum, 0);
  // Longer: an anchor and a chained record at offset 4.
  const int32_t r = t.add(14, "%PDF-");
  ASSERT_GE(r, 0);
  EXPECT_EQ(r, kRawSignsMax - 1) << "a condition fills the table from the back";
  EXPECT_EQ(t.ri->signs[size_t(r)].minofs, 4);
  EXPECT_EQ(t.ri->signs[size_t(r)].len, 1);
  EXPECT_EQ(t.ri->anchortypes[1], -1 - r);
  // Two bytes: a plain record tried at every block.
  const int32_t mz = t.add(15, "MZ");
  EXPECT_EQ(mz, 0);
  EXPECT_EQ(t.ri->signsnum, 1);

  EXPECT_EQ(t.match("ID3\x03rest"), 26);
  EXPECT_EQ(t.match("fLaC...."), 36);
  EXPECT_EQ(t.match("%PDF-1.7"), 14);
  EXPECT_EQ(t.match("%PDFx1.7"), -1);
  EXPECT_EQ(t.match("MZ\x90\x00"), 15);
  EXPECT_EQ(t.match("XMZ....."), -1);
}

TEST(RawTable, ConditionsOffsetsAndBounds) {
  emptytable t;
  // [AND NOT] negates the rest of the chain.
  t.add(40, "HEAD", 8, 8);
  t.add(40, "GOOD", 16, 16, kCondAnd);
  t.add(40, "BAD!", 24, 24, kCondAndNot);
  std::string b(64, '.');
  b.replace(8, 4, "HEAD");
  EXPECT_EQ(t.match(b), -1) << "HEAD without GOOD";
  b.replace(16, 4, "GOOD");
  EXPECT_EQ(t.match(b), 40);
  b.replace(24, 4, "BAD!");
  EXPECT_EQ(t.match(b), -1) << "AND NOT BAD!";
  // A maximum offset below the minimum: not stored.
  const int32_t before = t.ri->signsnum;
  EXPECT_EQ(t.add(41, "abcdef", 20, 10), -1);
  EXPECT_EQ(t.ri->signsnum, before);
  // Allowed at 16..96: found at 96 alone, and never read past a shorter buffer (ASan).
  t.add(42, "NEEDLE", 16, 96);
  std::string n(102, '.');
  n.replace(96, 6, "NEEDLE");
  EXPECT_EQ(t.match(n), 42);
  for (size_t len = 0; len <= n.size(); len++) {
    auto heap = std::make_unique<uint8_t[]>(len ? len : 1);
    std::memcpy(heap.get(), n.data(), len);
    EXPECT_EQ(rawscan_matchsign(*t.ri, heap.get(), int32_t(len)), len >= 102 ? 42 : -1) << len;
  }
  // A condition after a failed or foreign addition is dropped.
  const int32_t xy = t.add(43, "XY", 0, 0, kCondAnd);
  EXPECT_EQ(xy, t.ri->signsnum - 1) << "kept as a plain record";
  EXPECT_EQ(t.ri->signs[size_t(xy)].cond, kCondNone);
}

// The records without anchor are looked up by their first byte at their offset; the first match
// must stay the one a walk over every record in table order gives. The table has records sharing
// a first byte at different offsets, one at a block's last two bytes, ranges, masked first bytes,
// chains, more offsets than the lookup keeps and more than 64 records; blocks of every length
// around the offsets are matched with and without the planted signatures.
TEST(RawTable, IndexedRecordsMatchAsTheWalkOverEveryRecord) {
  emptytable t;
  const uint8_t masked[] = {'q', 'Z', 'Z'}, mask[] = {0xDF, 0xFF, 0xFF};
  struct rec {
    int32_t type;
    std::string_view sig;
    int32_t lo, hi;
    uint8_t cond = 0;
  };
  const std::vector<rec> recs = {
      {20, "AB", 0, 0},    {21, "AC", 5, 5},          {22, "AB", 5, 5},  {23, "AZ", 510, 510},
      {24, "Ax", 3, 40},   {25, "QQ", 7, 7},          {26, "R", 7, 7},   {26, "S", 9, 9, kCondAnd},
      {27, "T", 8, 8},     {27, "U", 11, 11, kCondAndNot},                {28, "AB", 0, 0},
  };
  for (const rec& r : recs) t.add(r.type, r.sig, r.lo, r.hi, r.cond);
  ofstyps_addsignex(t.ctx, 29, 0, nullptr, masked, 12, 12, 3, mask);
  // Offsets 100 to 129: more than the lookup keeps apart; and records past the first 64.
  for (int32_t o = 100; o < 130; o++)
    t.add(30 + o % 40, std::string(1, char('a' + o % 3)) + "!", o, o);
  for (int32_t i = 0; i < 40; i++)
    t.add(80 + i % 20, std::string(1, char('0' + i % 10)) + "#", 200 + i, 200 + i);
  ASSERT_GT(t.ri->signsnum, 64);

  auto walk = [&](const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < t.ri->signsnum; i++)
      if (rawscan_signtest(*t.ri, t.ri->signs[size_t(i)], b, n))
        return int32_t(t.ri->signs[size_t(i)].type);
    return -1;
  };
  struct plant {
    size_t at;
    std::string_view bytes;
  };
  const std::vector<std::vector<plant>> cases = {
      {},
      {{0, "AB"}},
      {{5, "AB"}},
      {{5, "AC"}},
      {{0, "AB"}, {5, "AC"}},
      {{510, "AZ"}},
      {{509, "AZ"}},
      {{40, "Ax"}},
      {{7, "QQ"}},
      {{7, "R"}, {9, "S"}},
      {{8, "T"}, {11, "U"}},
      {{8, "T"}},
      {{12, "QZZ"}},
      {{12, "qZZ"}},
      {{127, "a!"}},
      {{128, "b!"}},
      {{239, "9#"}},
      {{210, "0#"}, {127, "a!"}},
  };
  std::vector<uint8_t> b(512);
  int32_t found = 0;
  for (size_t c = 0; c < cases.size(); c++) {
    std::fill(b.begin(), b.end(), uint8_t('.'));
    for (const plant& p : cases[c]) std::memcpy(b.data() + p.at, p.bytes.data(), p.bytes.size());
    for (int32_t n : {512, 511, 510, 300, 241, 240, 130, 129, 14, 13, 8, 6, 2, 1, 0}) {
      auto heap = std::make_unique<uint8_t[]>(size_t(n ? n : 1));
      std::memcpy(heap.get(), b.data(), size_t(n));
      const int32_t want = walk(heap.get(), n);
      EXPECT_EQ(rawscan_matchsign(*t.ri, heap.get(), n), want) << "case " << c << ", " << n;
      if (want >= 0) found++;
    }
  }
  EXPECT_GT(found, 40) << "the planted signatures are found";
}

TEST(RawTable, MasksCompareCaseAndSkipBytes) {
  emptytable t;
  const uint8_t sig[] = {'B', 'M', 0, 0, 'a', 'b', 'C', 'x'};
  const uint8_t mask[] = {0xFF, 0xFF, 0, 0, 0xFF, 0xDF, 0xDF, 0xFF};
  ASSERT_EQ(ofstyps_addsignex(t.ctx, 80, 0, nullptr, sig, 0, 0, 8, mask), 0);
  const signrec& r = t.ri->signs[0];
  EXPECT_EQ(r.prefixlen, 2);
  EXPECT_EQ(r.run2start, 4);
  EXPECT_EQ(r.run2len, 1);
  EXPECT_EQ(r.mstart, 5) << "the exact byte right after the skipped ones is compared as a run";
  EXPECT_EQ(r.mend, 8);
  EXPECT_EQ(t.match(std::string("BM\x01\x02" "aBcx", 8)), 80);
  EXPECT_EQ(t.match(std::string("BM\x01\x02" "Abcx", 8)), -1) << "byte 4 is exact";
}

TEST(RawTable, SizeCodes) {
  const struct {
    int64_t size;
    uint32_t fid;
  } cases[] = {{0, 0},
               {1, 1},
               {(1 << 30) - 1, (1u << 30) - 1},
               {1 << 30, kFidUnits | (1 << 18)},
               {(1 << 30) + 1, kFidUnits | ((1 << 18) + 1)},
               {int64_t(0x3FFFFFFF000), kFidUnits | 0x3FFFFFFF},
               {int64_t(0x3FFFFFFF001), kFidMax},
               {-1, kFidMax},
               {INT64_MAX, kFidMax}};
  for (const auto& c : cases) EXPECT_EQ(ofstyp_fsizetofid(c.size), c.fid) << c.size;
  EXPECT_EQ(ofstyp_fidtofsize(kFidUnits | 3), 3 * 4096);
  EXPECT_EQ(ofstyp_fidtofsize(kFidMeasured | 700), 700) << "the measured flag is not size";
}

TEST(RawTable, ExtensionListsAndDefaults) {
  emptytable t;
  // Every separator ends an item: "tgz", "tar" and "gz".
  ofstyps_addextCarr(t.ctx, 43, u" tgz, tar.gz;;", 0);
  std::vector<uint32_t> keys;
  for (const devscan_extentry& e : t.ctx->exttable) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<uint32_t>{devscan_extkey8("tgz", 3), devscan_extkey8("tar", 3),
                                         devscan_extkey8("gz", 2)}));
  EXPECT_EQ(rawscan_firstext(u"tar.gz, tgz"), u"tar");
  EXPECT_EQ(rawscan_firstext(u"  longname, x"), u"longn");
  // The option bytes follow the type: a header size, an end marker.
  t.ri->rec(19).hdrsize = 1;
  t.ri->rec(13).eoftyp = 6;
  const int32_t wav = ofstyps_addextC(t.ctx, 19, u"wav");
  const int32_t png = ofstyps_addextC(t.ctx, 13, u"png");
  EXPECT_EQ(t.ctx->exttable[size_t(wav)].sizeknown, 1);
  EXPECT_EQ(t.ctx->exttable[size_t(wav)].bymarker, 0);
  EXPECT_EQ(t.ctx->exttable[size_t(png)].bymarker, 1);

  ofstyp r;
  char16_t buf[64];
  r.title = u"jpeg";
  r.extlist = u"jpeg, jpg";
  EXPECT_EQ(rawscan_getextlisttext(r, buf, 63), 5);
  EXPECT_EQ(std::u16string(buf), u"+ jpg");
  r.extlist2 = u"doc";
  rawscan_getextlisttext(r, buf, 63);
  EXPECT_EQ(std::u16string(buf), u"doc,+ jpg");
  r.extlist = u"jpegx";
  r.extlist2.clear();
  EXPECT_EQ(rawscan_getextlisttext(r, nullptr, 0), 0) << "begins with the title: no list";
  r.extlist = u"png";
  EXPECT_EQ(rawscan_getextlisttext(r, buf, 2), 2);
  EXPECT_EQ(std::u16string(buf), u"pn") << "cut to the room";
}

TEST(RawTable, TypesByTitleAndDisplayOrder) {
  emptytable t;
  ftypsetts& s = t.ri->setts;
  t.ri->rec(105).title = u"Documents";
  t.ri->rec(105).isgroup = 1;
  t.ri->rec(111).title = u"Other";
  t.ri->rec(111).isgroup = 1;
  t.ri->rec(112).title = u"Removed";
  t.ri->rec(112).isgroup = 1;
  t.ri->rec(106).isgroup = 1;
  t.ri->rec(14).title = u"pdf";
  t.ri->rec(21).title = u"rtf";
  t.ri->rec(31).title = u"Ps";
  EXPECT_EQ(ofstyp_getftypbytit_(s, u"PDF"), 14);
  bool found = false;
  const int32_t u = ofstyp_getftypbytitex(s, u"mine", true, found);
  EXPECT_EQ(u, kRawUserFirst);
  EXPECT_FALSE(found);
  EXPECT_EQ(t.ri->typesnum, kRawUserFirst + 1);
  EXPECT_EQ(ofstyp_getftypbytitex(s, u"MINE", true, found), u);
  EXPECT_TRUE(found);

  ofstyp_addsorted(s, 105, 21);
  ofstyp_addsorted(s, 105, 14);
  ofstyp_addsorted(s, 105, 31);
  ofstyp_addsorted(s, 112, 12);
  ofstyp_addsorted(s, -1, u);
  EXPECT_EQ(s.sorted, (std::vector<int32_t>{105, 14, 31, 21, 111, u, 112, 12}));
  EXPECT_EQ(s.sortedgroupsend, 6);
  EXPECT_EQ(ofstyp_addsorted(s, 105, 31), 2) << "already ordered";
  // A group is disabled when every member is.
  t.ri->rec(14).disabled = t.ri->rec(21).disabled = 1;
  EXPECT_FALSE(ofstyps_isftypdisabled(s, 105));
  t.ri->rec(31).disabled = 1;
  EXPECT_TRUE(ofstyps_isftypdisabled(s, 105));
  EXPECT_TRUE(ofstyps_isftypdisabled(s, 106)) << "not ordered";
}

TEST(RawTable, FoundListsKeepOneEntryPerPosition) {
  emptytable t;
  ofstyp& png = t.ri->rec(13);
  EXPECT_EQ(ofstyp_add(t.ctx, png, 100, 4096), 0);
  EXPECT_EQ(ofstyp_add(t.ctx, png, 200, 512), 0);
  EXPECT_EQ(ofstyp_add(t.ctx, png, 300, 4096), 1) << "present: its index";
  EXPECT_EQ(png.fidsnum(), 2);
  EXPECT_EQ(png.fids[1].third, 100u);
  EXPECT_EQ(t.ctx->fidsfound, 2);
  // End-marker types: one entry per position and fid.
  ofstyp& zipend = t.ri->rec(8);
  zipend.eoftype = 1;
  ofstyp_add(t.ctx, zipend, 9, 1000);
  ofstyp_add(t.ctx, zipend, 5, 1000);
  ofstyp_add(t.ctx, zipend, 9, 1000);
  ASSERT_EQ(zipend.fidsnum(), 2);
  EXPECT_EQ(zipend.fids[0].third, 5u);
  EXPECT_EQ(t.ri->eofsfound, 2);
  // Growth in steps of 4,096 entries.
  for (int i = 0; i < 5000; i++) ofstyp_add(t.ctx, png, 1, 10000 + i);
  EXPECT_EQ(png.fids.capacity(), 8192u);
  EXPECT_TRUE(std::is_sorted(png.fids.begin(), png.fids.end(),
                             [](auto& a, auto& b) { return a.position < b.position; }));
}

// A working copy of the settings: its own records.
struct workcopy {
  std::unique_ptr<rawinfo> ri = std::make_unique<rawinfo>();
  ftypsetts& s() { return ri->setts; }
};

TEST(RawTable, CopyingWithMoveAndRemovingUserTypes) {
  builtin b;
  ftypsetts& ctx = b.ri().setts;
  // Two user types: "aaa" ends at the markers of the end-marker type "aaa.", and "bbb".
  const int32_t aaa = ofstyp_ftypalloc(ctx, u"aaa"), mark = ofstyp_ftypalloc(ctx, u"aaa."),
                bbb = ofstyp_ftypalloc(ctx, u"bbb");
  for (int32_t t : {aaa, mark, bbb}) ctx.rec(t).isgroup = 0;
  ctx.rec(mark).eoftype = 1;
  ctx.rec(aaa).eoftyp = mark;
  ctx.rec(bbb).extlist = u"bb1, bb2";
  ofstyp_addsorted(ctx, -1, aaa);
  ofstyp_addsorted(ctx, -1, bbb);
  ctx.custsigns.push_back({uint16_t(aaa), {'A', 'A', 'A', 'A', 'x'}, 0, 0, {}, 0});
  ctx.custsigns.push_back({uint16_t(bbb), {'B', 'B', 'B', 'B', 'y'}, 0, 0, {}, 0});

  // Copy into a working copy, moving: the source keeps no titles, lists or signatures.
  workcopy w;
  w.ri->typesnum = 0;
  rawscan_copyftypsetts(w.s(), ctx, true, true, true);
  EXPECT_TRUE(ctx.custsigns.empty());
  for (int32_t t : {aaa, mark, bbb}) {
    EXPECT_TRUE(ctx.rec(t).title.empty()) << t;
    EXPECT_TRUE(ctx.rec(t).extlist.empty()) << t;
  }
  ASSERT_EQ(w.ri->typesnum, kRawUserFirst + 3);
  EXPECT_EQ(w.s().rec(kRawUserFirst + 1).title, u"aaa.") << "the marker type came with aaa";
  EXPECT_EQ(w.s().rec(aaa).eoftyp, mark);
  EXPECT_EQ(w.s().custsigns.size(), 2u);
  EXPECT_EQ(w.s().rec(bbb).extlist, u"bb1, bb2");

  // Remove "aaa" from the working copy's order and copy back replacing: "aaa" goes, "aaa."
  // (no longer anyone's end marker) goes, and every later number drops.
  w.s().sorted.erase(std::find(w.s().sorted.begin(), w.s().sorted.end(), aaa));
  w.s().sortedgroupsend--;
  w.s().rec(bbb).eoftyp = 0;
  rawscan_copyftypsetts(ctx, w.s(), false, true, false);
  EXPECT_EQ(b.ri().typesnum, kRawUserFirst + 1);
  EXPECT_EQ(ctx.rec(kRawUserFirst).title, u"bbb");
  ASSERT_EQ(ctx.custsigns.size(), 1u);
  EXPECT_EQ(ctx.custsigns[0].type, kRawUserFirst);
  EXPECT_NE(std::find(ctx.sorted.begin(), ctx.sorted.end(), kRawUserFirst), ctx.sorted.end());
  EXPECT_EQ(std::find(ctx.sorted.begin(), ctx.sorted.end(), kRawUserFirst + 2), ctx.sorted.end());
  EXPECT_FALSE(w.s().rec(bbb).title.empty()) << "without move the source keeps its texts";
  // New settings that search a new user type: the scanned area must be scanned again.
  EXPECT_FALSE(rawscan_ifnewftyps(ctx, ctx));
  workcopy old;
  old.ri->typesnum = 0;
  rawscan_copyftypsetts(old.s(), ctx, false, true, false);
  old.s().rec(kRawUserFirst).disabled = 1;
  EXPECT_TRUE(rawscan_ifnewftyps(old.s(), ctx));
}

TEST(RawTable, UserTypesAndSignaturesJoinTheBuiltInOnes) {
  builtin b;
  ftypsetts& s = b.ri().setts;
  const int32_t u = ofstyp_ftypalloc(s, u"mytar");
  s.rec(u).isgroup = 0;
  s.rec(u).extlist = u"tar.gz, mytarfile";
  s.custsigns.push_back({uint16_t(u), {'M', 'Y', 'T', 'A', 'R', '!'}, 1024, 1024, {}, 0});
  rawscan_resetsignatures(b.ctx);
  EXPECT_EQ(s.rec(u).defext, u"tar");
  EXPECT_EQ(s.rec(u).signofs, 1024);
  EXPECT_NE(std::find(s.sorted.begin(), s.sorted.end(), u), s.sorted.end());
  // The signature, at 1,024 in the file, stands at 0 of the block 1,024 bytes past its start.
  EXPECT_EQ(b.match(block("MYTAR!")), u);
}

// ---- The built-in table ----

TEST(RawBuiltin, StartStateAndDisplayOrder) {
  builtin b;
  rawinfo& ri = b.ri();
  EXPECT_EQ(ri.typesnum, kRawUserFirst);
  for (int32_t t : {43, 66, 74, 82}) EXPECT_TRUE(ri.rec(t).disabled) << t;
  for (int32_t t : {13, 18, 65, 32, 93, 10}) EXPECT_FALSE(ri.rec(t).disabled) << t;
  // Every end-marker type ends an enabled type; none takes part in the file-system calculation.
  for (int32_t t : {3, 4, 5, 6, 7, 8, 9, 75}) {
    EXPECT_FALSE(ri.rec(t).disabled) << t;
    EXPECT_TRUE(ri.rec(t).nofscalc) << t;
  }
  // 100 entries of the built-in order; nothing in "Removed".
  const std::vector<int32_t>& o = ri.setts.sorted;
  EXPECT_EQ(o.size(), 100u);
  EXPECT_EQ(o.front(), 104);
  EXPECT_EQ(o.back(), 92);
  EXPECT_EQ(ri.setts.sortedgroupsend, 100);
  EXPECT_EQ(std::find(o.begin(), o.end(), kRawGroupRemoved), o.end());
  for (int32_t t = kRawBuiltinFirst; t < kRawGroupFirst; t++)
    EXPECT_EQ(std::find(o.begin(), o.end(), t) != o.end(), t != 93 && t != 10) << t;
  EXPECT_EQ(ri.rec(32).extlist2, u"doc");
  EXPECT_EQ(ri.rec(87).extflag, 1);
  EXPECT_EQ(ri.rec(45).signofs, 32768);
  EXPECT_EQ(ri.rec(19).hdralign, 511);
}

TEST(RawBuiltin, AnchorRunsAreTriedInTheOrderAdded) {
  builtin b;
  // Every ZIP-based type shares the local header's anchor: 46 (twice), 47 to 64, then 65.
  std::vector<int32_t> want = {46, 46};
  for (int32_t t = 47; t <= 65; t++) want.push_back(t);
  EXPECT_EQ(b.run("PK\x03\x04"), want);
  EXPECT_EQ(b.run("MM\x00\x2A"), (std::vector<int32_t>{29, 99, 30}));
  EXPECT_EQ(b.run("II*\x00"), (std::vector<int32_t>{28, 29, 30}));

  std::vector<uint8_t> zip = block("PK\x03\x04");
  EXPECT_EQ(b.match(zip), 65);
  std::memcpy(zip.data() + 30, "[Content_Types].xml", 19);
  EXPECT_EQ(b.match(zip), 46);
  zip = block("PK\x03\x04");
  std::memcpy(zip.data() + 30, "_rels/.rels", 11);
  EXPECT_EQ(b.match(zip), 46) << "the second docx signature keeps its own entry";
  zip = block("PK\x03\x04");
  std::memcpy(zip.data() + 30, "mimetypeapplication/vnd.oasis.opendocument.text", 47);
  EXPECT_EQ(b.match(zip), 48);
  zip = block("PK\x03\x04");
  std::memcpy(zip.data() + 30, "META-INF/", 9);
  EXPECT_EQ(b.match(zip), 65) << "a jar needs its manifest";
  std::memcpy(zip.data() + 60, "META-INF/MANIFEST.MF", 20);
  EXPECT_EQ(b.match(zip), 64);

  std::vector<uint8_t> tif = block(std::string("MM\x00\x2A\x00\x00\x00\x08\x00", 9));
  EXPECT_EQ(b.match(tif), 30);
  std::memcpy(tif.data() + 300, "NIKON", 5);
  EXPECT_EQ(b.match(tif), 29);
  // Both vmdk versions, the BOM forms of XML and HTML.
  EXPECT_EQ(b.match(block(std::string("KDMV\x01\x00\x00\x00", 8))), 25);
  EXPECT_EQ(b.match(block(std::string("KDMV\x02\x00\x00\x00", 8))), 25);
  EXPECT_EQ(b.match(block("\xEF\xBB\xBF<?xml version")), 11);
  EXPECT_EQ(b.match(block("\xEF\xBB\xBF<!-- x -->")), 11);
  EXPECT_EQ(b.match(block("\xEF\xBB\xBF<!doctype html>")), 22);
  EXPECT_EQ(b.match(block("<!DOCTYPE html>")), 22);
  EXPECT_EQ(b.match(block("<!-- c --><HTML>")), 22);
  EXPECT_EQ(b.match(block("<!-- c -->")), 11);
}

TEST(RawBuiltin, SignaturesFollowTheEnabledTypes) {
  const std::vector<uint8_t> ole = block("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  std::vector<uint8_t> root(512, 0);
  const std::u16string name = u"Root Entry";
  std::memcpy(root.data(), name.data(), name.size() * 2);
  const std::vector<uint8_t> jpeg = block("\xFF\xD8\xFF\xE0");
  {
    builtin b;
    EXPECT_EQ(b.match(ole), 32);
    EXPECT_EQ(b.match(root), 93);
    EXPECT_EQ(b.match(jpeg), 18);
    EXPECT_EQ(b.match(block("MZ")), 15);
    EXPECT_EQ(b.match(block("ID3\x04")), 26);
    EXPECT_EQ(b.match(block("\x1F\x8B\x08")), -1) << "gz starts disabled";
  }
  {
    // 87 to 92 off, 32 on: the compound-file signature stays, "cdoc-r" goes off without its own.
    builtin b;
    for (int32_t t = 87; t <= 92; t++) b.ri().rec(t).disabled = 1;
    rawscan_resetsignatures(b.ctx);
    EXPECT_EQ(b.match(ole), 32);
    EXPECT_TRUE(b.ri().rec(93).disabled);
    EXPECT_EQ(b.match(root), -1);
  }
  {
    // 18 off alone keeps FF D8 FF (102 needs it); 18 and 102 off remove it and its end marker.
    builtin b;
    b.ri().rec(18).disabled = 1;
    rawscan_resetsignatures(b.ctx);
    EXPECT_EQ(b.match(jpeg), 18);
    EXPECT_FALSE(b.ri().rec(5).disabled);
    b.ri().rec(102).disabled = 1;
    rawscan_resetsignatures(b.ctx);
    EXPECT_EQ(b.match(jpeg), -1);
    EXPECT_TRUE(b.ri().rec(5).disabled) << "the end marker of a disabled type stays off";
  }
  {
    // The exe signature needs one of 15, 16, 73, 74.
    builtin b;
    for (int32_t t : {15, 16, 73}) b.ri().rec(t).disabled = 1;
    rawscan_resetsignatures(b.ctx);
    EXPECT_EQ(b.match(block("MZ")), -1);
  }
}

TEST(RawBuiltin, ExtensionsOfTheEnabledTypes) {
  builtin b;
  auto types = [&](const char* ext) {
    std::vector<int32_t> out;
    const uint32_t key = devscan_extkey8(ext, int32_t(std::strlen(ext)));
    for (const devscan_extentry& e : b.ctx->exttable)
      if (e.key == key && e.type > 0) out.push_back(e.type);
    return out;
  };
  EXPECT_EQ(types("png"), (std::vector<int32_t>{13}));
  EXPECT_EQ(types("gz"), (std::vector<int32_t>{})) << "disabled";
  EXPECT_EQ(types("opt"), (std::vector<int32_t>{})) << "nofscalc";
  const std::vector<int32_t> doc = types("doc");
  EXPECT_EQ(doc.front(), 21) << "rtf comes first";
  for (int32_t t : {32, 46, 84, 87}) EXPECT_NE(std::find(doc.begin(), doc.end(), t), doc.end());
  // "jpeg" covers four characters of "jpeg": the key of "jpeg" and "jpe" differ.
  EXPECT_EQ(types("jpe"), (std::vector<int32_t>{18, 102}));
  const int32_t png = [&] {
    for (size_t i = 0; i < b.ctx->exttable.size(); i++)
      if (b.ctx->exttable[i].type == 13) return int32_t(i);
    return -1;
  }();
  ASSERT_GE(png, 0);
  EXPECT_EQ(b.ctx->exttable[size_t(png)].bymarker, 1);
  // A found file of the type at the position (past its base offset) answers the lookup.
  ofstyp_add(b.ctx, b.ri().rec(13), 0, 8192);
  EXPECT_EQ(ofstyp_at(b.ctx, png, 8192), 13);
  EXPECT_EQ(ofstyp_at(b.ctx, png, 4096), -1);
  EXPECT_EQ(std::u16string(ofstyp_deffileext(b.ctx, 8192)), u"png");
}

TEST(RawTable, EveryBuiltInTypeNamesItsFilesWithAnExtension) {
  builtin b;
  for (int32_t t = kRawBuiltinFirst; t < kRawGroupFirst; t++) {
    const ofstyp& r = b.ri().rec(t);
    if (r.title.empty() || r.auxmark || r.eoftype) continue;
    const std::u16string_view e = ofstyp_fileext(r);
    SCOPED_TRACE(std::string(r.title.begin(), r.title.end()));
    ASSERT_FALSE(e.empty());
    EXPECT_LE(e.size(), 5u);
    for (char16_t c : e)
      EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z')) << int(c);
  }
  EXPECT_EQ(ofstyp_fileext(b.ri().rec(103)), u"mp3");
  EXPECT_EQ(ofstyp_fileext(b.ri().rec(82)), u"mts");
  EXPECT_EQ(ofstyp_fileext(b.ri().rec(102)), u"jpeg");
  EXPECT_EQ(ofstyp_fileext(b.ri().rec(46)), u"docx");
}

}  // namespace
}  // namespace vorn
