// Runlists: decoding pairs (with the overflow-checked delta), LCN to VCN, and the editors of
// standalone attributes.
#include "ntfs/ntfsruns.h"

#include <gtest/gtest.h>

#include "volumes/logerror.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

using test::recbuilder;

// Each case decodes one pair. The first byte splits into two field sizes: the low half for the
// length, the high half for the signed delta. So 0x21 0x10 0x00 0x04 has one length byte, 16, and
// two delta bytes, 0x0400, giving LCN 0 + 1,024.
TEST(NtfsRunDecode, Pairs) {
  struct {
    const char* what;
    std::vector<uint8_t> in;
    // Strict decoding refuses the 5-byte offset field that loose decoding accepts.
    bool loose;
    // LCN of the run before, the base the pair's delta is added to: 1,024 with delta 0xF0 (-16)
    // gives 1,008.
    int64_t lcnbefore;
    // 1 for a run, 0 for the terminator, -1 for a refused pair.
    int want;
    int64_t length, lcn;
    uint8_t sparse;
    // Bytes the decoder takes off the front of the span. A refusal can still consume its pair (9
    // bytes for the length with its top bit set) or leave the span alone (0 when the fields do not
    // fit).
    size_t consumed;
  } cases[] = {
      {"16 clusters at +1,024", {0x21, 0x10, 0x00, 0x04}, true, 0, 1, 16, 1024, 0, 4},
      {"5 clusters at -16", {0x11, 0x05, 0xF0}, true, 1024, 1, 5, 1008, 0, 3},
      {"sparse", {0x01, 0x08}, true, 77, 1, 8, 77, kPairSparse, 2},
      {"terminator", {0x00, 0x11}, true, 5, 0, 0, 5, 0, 1},
      {"no length field", {0x10, 0x05}, true, 0, -1, 0, 0, 0, 0},
      {"strict: offset of 5 bytes", {0x51, 0x01, 1, 0, 0, 0, 0}, false, 0, -1, 0, 0, 0, 0},
      {"loose: offset of 5 bytes", {0x51, 0x01, 1, 0, 0, 0, 0}, true, 0, 1, 1, 1, 0, 7},
      {"length with its top bit set", {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80}, true, 0, -1, 0, 0, 0, 9},
      {"length 0", {0x11, 0x00, 0x05}, true, 0, -1, 0, 5, 0, 3},
      {"fields past the bytes", {0x21, 0x10}, true, 0, -1, 0, 0, 0, 0},
      {"length field of 9 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, 0, -1, 0, 0, 0, 11},
      {"delta overflows",
       {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
       true,
       INT64_MAX - 5,
       -1,
       0,
       INT64_MAX - 5,
       0,
       10},
      {"delta underflows", {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x80}, true, -1, -1, 0, -1, 0, 10},
  };
  for (auto& c : cases) {
    std::span<const uint8_t> p(c.in);
    int64_t length = 0, lcn = c.lcnbefore;
    uint8_t sparse = 0;
    EXPECT_EQ(ntfs_decompress_runex(p, c.loose, length, lcn, sparse), c.want) << c.what;
    EXPECT_EQ(c.in.size() - p.size(), c.consumed) << c.what;
    // The length and the sparse flag are compared only when a run was decoded.
    if (c.want == 1) {
      EXPECT_EQ(length, c.length) << c.what;
      EXPECT_EQ(sparse, c.sparse) << c.what;
    }
    // The LCN is compared on every outcome. An overflowing delta leaves it as it was, but the pair
    // of length 0 has already moved it from 0 to 5 when it is refused.
    EXPECT_EQ(lcn, c.lcn) << c.what;
  }
  std::span<const uint8_t> empty;
  int64_t length, lcn = 0;
  uint8_t sparse;
  EXPECT_EQ(ntfs_decompress_runex(empty, true, length, lcn, sparse), -1);

  std::vector<uint8_t> list = {0x21, 0x10, 0x00, 0x04, 0x00};
  std::span<const uint8_t> p(list);
  // This form answers 0 for a run and -1 for the terminator, unlike the 1 and 0 of
  // ntfs_decompress_runex. The first call moves the span on, so the second one sees the
  // terminator.
  EXPECT_EQ(ntfs_decompress_run(p, length, lcn, sparse), 0);
  EXPECT_EQ(ntfs_decompress_run(p, length, lcn, sparse), -1) << "the terminator";
}

// A standalone non-resident $DATA named "d", with no clusters yet.
std::vector<uint8_t> emptydata(uint16_t flags = 0, std::u16string name = u"d") {
  // Start VCN 0 with last VCN -1 stands for no clusters, so the first run added starts at VCN 0.
  recbuilder b;
  size_t at = b.nonresident(kAttrData, 0, -1, {}, 0, name, flags, 3);
  return new_allocatedmftattr(mftattr(std::span<const uint8_t>(b.rec).subspan(at)));
}

// The mapping pairs of an attribute with its alignment padding cut down to a single zero, the
// terminator, so that tests can compare exact bytes.
std::vector<uint8_t> pairs(const std::vector<uint8_t>& attr) {
  mftattr a(attr);
  std::vector<uint8_t> p(attr.begin() + a.runsoffset(), attr.end());
  while (p.size() > 1 && p.back() == 0 && p[p.size() - 2] == 0) p.pop_back();
  return p;
}

TEST(NtfsRunEdit, NewAttributes) {
  std::vector<uint8_t> a = emptydata();
  mftattr m(a);
  // The 64-byte header and the 2-byte name end at 66, so the pairs start at 72; with the
  // terminator that makes 73 bytes, rounded up to 80.
  EXPECT_EQ(a.size(), 80u);
  EXPECT_EQ(m.length(), a.size());
  EXPECT_TRUE(m.nonresident());
  EXPECT_EQ(m.type(), kAttrData);
  EXPECT_EQ(m.id(), 3);
  EXPECT_EQ(m.lastvcn(), -1);
  EXPECT_EQ(m.nameoffset(), 64);
  EXPECT_EQ(ntfs_attrname(m).view(), u"d");
  EXPECT_EQ(m.runsoffset(), 72);
  EXPECT_TRUE(test_mftattr(a, a.size()));

  // Compressed without a name: name offset 0, but the pairs still follow the 72-byte header.
  std::vector<uint8_t> c = emptydata(kAttrFlagCompressed, {});
  mftattr mc(c);
  EXPECT_EQ(c.size(), 80u);
  EXPECT_EQ(mc.nameoffset(), 0);
  EXPECT_EQ(mc.runsoffset(), 72);
  ASSERT_EQ(addrun(c, 1000, 16), 0);
  EXPECT_EQ(mftattr(c).type(), kAttrData) << "the header is not overwritten by the pairs";
  EXPECT_TRUE(mftattr(c).compressed());

  recbuilder b;
  size_t at = b.resident(kAttrData, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, u"s", 4);
  mftattr src(std::span<const uint8_t>(b.rec).subspan(at));
  std::vector<uint8_t> r = _new_residentmftattr(src, 4);
  mftattr mr(r);
  // The name at 24 ends at 26, so the value starts at 32; its 4 bytes end at 36, rounded up to 40.
  // The source's other 6 value bytes are cut off.
  EXPECT_EQ(r.size(), 40u);
  EXPECT_EQ(mr.length(), 40u);
  EXPECT_FALSE(mr.nonresident());
  EXPECT_EQ(mr.id(), 4);
  EXPECT_EQ(ntfs_attrname(mr).view(), u"s");
  EXPECT_EQ(std::vector<uint8_t>(mr.value().begin(), mr.value().end()),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  r = _new_residentmftattr(mftattr(a), 12);
  EXPECT_EQ(std::vector<uint8_t>(mftattr(r).value().begin(), mftattr(r).value().end()),
            std::vector<uint8_t>(12, 0))
      << "a non-resident source has no value to keep";
  EXPECT_TRUE(test_mftattr(r, r.size()));
}

TEST(NtfsRunEdit, AddRun) {
  std::vector<uint8_t> a = emptydata();
  // 200 is 0xC8, which would be negative as a single signed byte, so the length takes two.
  ASSERT_EQ(addrun(a, 1000, 200), 0);
  EXPECT_EQ(pairs(a), (std::vector<uint8_t>{0x22, 0xC8, 0x00, 0xE8, 0x03, 0x00}));
  EXPECT_EQ(mftattr(a).lastvcn(), 199);
  // LCN -1 adds a sparse run: a pair with a length and no delta. It does not move the base, so the
  // delta of the next run, at 900, still counts from 1,000.
  ASSERT_EQ(addrun(a, -1, 8), 0);
  ASSERT_EQ(addrun(a, 900, 3), 0);
  ASSERT_EQ(addrun(a, 772, 128), 0);
  EXPECT_EQ(pairs(a), (std::vector<uint8_t>{0x22, 0xC8, 0x00, 0xE8, 0x03,  // 200 at 1,000
                                            0x01, 0x08,                    // 8 sparse
                                            0x11, 0x03, 0x9C,              // 3 at -100
                                            0x22, 0x80, 0x00, 0x80, 0xFF,  // 128 at -128
                                            0x00}));
  // 200 + 8 + 3 + 128 = 339 clusters, numbered from 0.
  EXPECT_EQ(mftattr(a).lastvcn(), 338);
  EXPECT_EQ(a.size() % 8, 0u);
  EXPECT_EQ(mftattr(a).length(), a.size());

  std::vector<ntfs_maprun> runs;
  EXPECT_TRUE(ntfs_getruns(mftattr(a), runs));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1].lcn, kLcnSparse);
  EXPECT_EQ(runs[2].vcn, 208);
  EXPECT_EQ(runs[2].lcn, 900);
  EXPECT_EQ(runs[3].lcn, 772);

  // Many runs grow the block; the walk still finds the end each time.
  for (int i = 0; i < 300; i++) ASSERT_EQ(addrun(a, 5000 + 10 * i, 1 + i % 3), 0);
  EXPECT_TRUE(ntfs_getruns(mftattr(a), runs));
  // The 4 earlier runs and the 300 new ones. The vector still held 4 entries from the call above,
  // so this also shows that ntfs_getruns replaces its contents instead of appending.
  EXPECT_EQ(runs.size(), 304u);
  EXPECT_EQ(mftattr(a).length(), a.size());

  std::vector<uint8_t> before = emptydata();
  std::vector<uint8_t> e = before;
  EXPECT_EQ(addrun(e, 10, 0), kLeNoData) << "no clusters";
  EXPECT_EQ(addrun(e, INT64_MIN, 1), kLeNoData) << "a delta no field holds";
  EXPECT_EQ(e, before) << "a refusal changes nothing";
}

TEST(NtfsRunEdit, RefusesMalformedAttributes) {
  std::vector<uint8_t> good = emptydata();
  // The sound attribute is one block of 80 bytes with the name at 64, the pairs at 72 and VCNs 0
  // to 9. Each case spoils a single field of a copy; a name of 8 characters, for example, would
  // reach from 64 to 80, over the pairs.
  ASSERT_EQ(addrun(good, 100, 10), 0);
  struct {
    const char* what;
    size_t field, width;
    uint64_t value;
  } cases[] = {
      {"resident", kAttrNonResident, 1, 0},
      {"name runs into the pairs", kAttrNameLength, 1, 8},
      {"pairs past the end", kAttrRunsOffset, 2, 200},
      {"last VCN past the pairs", kAttrLastVcn, 8, 50},
      {"length other than the block", kAttrLength, 4, 48},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> a = good;
    bytes::putle(a, c.field, c.width, c.value);
    std::vector<uint8_t> before = a;
    EXPECT_EQ(addrun(a, 500, 1), kLeNoData) << c.what;
    EXPECT_EQ(enlargelastrun(a, 1), kLeNoData) << c.what;
    // Compared after both editors have run, so neither may write anything before its checks have
    // passed.
    EXPECT_EQ(a, before) << c.what;
  }
}

TEST(NtfsRunEdit, EnlargeLastRun) {
  std::vector<uint8_t> a = emptydata();
  EXPECT_EQ(enlargelastrun(a, 5), kLeNoData) << "no run yet";
  ASSERT_EQ(addrun(a, 1000, 100), 0);
  ASSERT_EQ(pairs(a), (std::vector<uint8_t>{0x21, 0x64, 0xE8, 0x03, 0x00}));
  // 100 + 28 = 128 no longer fits a signed byte, so the length field grows and the delta and
  // terminator after it move up by one byte.
  ASSERT_EQ(enlargelastrun(a, 28), 0);
  EXPECT_EQ(pairs(a), (std::vector<uint8_t>{0x22, 0x80, 0x00, 0xE8, 0x03, 0x00}))
      << "128 takes two bytes; the delta keeps its width";
  EXPECT_EQ(mftattr(a).lastvcn(), 127);
  EXPECT_EQ(mftattr(a).length(), a.size());

  ASSERT_EQ(addrun(a, -1, 4), 0);
  std::vector<uint8_t> before = a;
  EXPECT_EQ(enlargelastrun(a, 1), kLeNoData) << "the last run is sparse";
  EXPECT_EQ(a, before);
}

TEST(NtfsRunEdit, TruncateRuns) {
  // The three runs cover VCNs 0 to 199, 200 to 207 (sparse) and 208 to 210, so 211 is the end of
  // the list and cuts nothing.
  std::vector<uint8_t> a = emptydata();
  ASSERT_EQ(addrun(a, 1000, 200), 0);
  ASSERT_EQ(addrun(a, -1, 8), 0);
  ASSERT_EQ(addrun(a, 900, 3), 0);
  int32_t kept = -1;
  {
    std::vector<uint8_t> t = a;
    EXPECT_EQ(truncateruns(t, kept, 211), kLeNoData) << "not a cut";
    EXPECT_EQ(truncateruns(t, kept, 0), kLeNoData) << "at the starting VCN";
    EXPECT_EQ(t, a);
  }
  {
    std::vector<uint8_t> t = a;
    // The cut VCN is the first one dropped: 0 to 99 stay. The shortened run counts as kept, and
    // its length, now 100, is written in one byte again.
    ASSERT_EQ(truncateruns(t, kept, 100), 0);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(pairs(t), (std::vector<uint8_t>{0x21, 0x64, 0xE8, 0x03, 0x00}));
    EXPECT_EQ(mftattr(t).lastvcn(), 99);
    EXPECT_EQ(mftattr(t).length(), t.size());
    EXPECT_EQ(t.size(), 80u);
  }
  {
    std::vector<uint8_t> t = a;
    // Falls inside the sparse run, which keeps 205 - 200 = 5 clusters.
    ASSERT_EQ(truncateruns(t, kept, 205), 0);
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(pairs(t), (std::vector<uint8_t>{0x22, 0xC8, 0x00, 0xE8, 0x03, 0x01, 0x05, 0x00}));
    std::vector<ntfs_maprun> runs;
    // Succeeds only if the last VCN was updated too, since runs that end before it are refused.
    EXPECT_TRUE(ntfs_getruns(mftattr(t), runs));
  }
}

TEST(NtfsRunLookup, LcnToVcnAndWholeSegments) {
  recbuilder b;
  // 16 at 1,024; 8 sparse; 5 at 1,008 (starting at VCN 100).
  size_t at = b.nonresident(kAttrData, 100, 128,
                            {0x21, 0x10, 0x00, 0x04, 0x01, 0x08, 0x11, 0x05, 0xF0}, 29 * 4096);
  mftattr a(std::span<const uint8_t>(b.rec).subspan(at));
  int64_t runlcn = 0, runlength = 0;
  // 1,030 lies 6 clusters into the run at 1,024, which starts at VCN 100. The run's own start and
  // length come back through the references.
  EXPECT_EQ(packruns_clusnumex(a, runlcn, runlength, 1030, 0, 0), 106);
  EXPECT_EQ(runlcn, 1024);
  EXPECT_EQ(runlength, 16);
  // The third run starts at VCN 100 + 16 + 8 = 124, as sparse clusters count too, and 1,010 is 2
  // clusters into it.
  EXPECT_EQ(packruns_clusnum(a, 1010), 126);
  EXPECT_EQ(packruns_clusnum(a, 1013), -1) << "past the last run";
  EXPECT_EQ(packruns_clusnumex(a, runlcn, runlength, 1030, 129, 0), -1) << "below the bounds";
  // A failed lookup clears the length left by the successful one above.
  EXPECT_EQ(runlength, 0);
  EXPECT_EQ(packruns_clusnumex(a, runlcn, runlength, 1030, 0, 100), -1) << "above the bounds";
  // The bounds are held against the attribute's whole VCN range, 100 to 128, not against the VCN
  // found: the range must reach the first bound and start below the second, where 0 means no
  // limit. So 106 is answered although it is below 128 and not below 101.
  EXPECT_EQ(packruns_clusnumex(a, runlcn, runlength, 1030, 128, 101), 106);
  {
    // A hostile run whose LCN lies 2^63 - 1 clusters below the one asked for: not found, and
    // no signed overflow on the way.
    recbuilder h;
    // The eight delta bytes hold -(2^63 - 1), which becomes the run's LCN because the base is 0.
    const size_t hat = h.nonresident(
        kAttrData, 0, 15, {0x81, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, 16 * 4096);
    mftattr ha(std::span<const uint8_t>(h.rec).subspan(hat));
    // The distance from the run's LCN to this one is 2^64 - 2, more than a signed 64-bit number
    // holds.
    EXPECT_EQ(packruns_clusnum(ha, INT64_MAX), -1);
    EXPECT_EQ(packruns_clusnum(ha, INT64_MIN + 2), 1);
  }

  std::vector<ntfs_maprun> runs;
  EXPECT_TRUE(ntfs_getruns(a, runs));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].vcn, 100);
  EXPECT_EQ(runs[1].lcn, kLcnSparse);
  EXPECT_EQ(runs[2].vcn, 124);
  EXPECT_EQ(runs[2].lcn, 1008);

  recbuilder s;
  // The last VCN promises 41 clusters, but the pairs map only 16.
  at = s.nonresident(kAttrData, 0, 40, {0x21, 0x10, 0x00, 0x04}, 41 * 4096);
  EXPECT_FALSE(ntfs_getruns(mftattr(std::span<const uint8_t>(s.rec).subspan(at)), runs))
      << "the runs end before the last VCN";
  // The run decoded before the failure stays in the vector, so callers have to check the answer
  // and not just whether there are runs.
  EXPECT_EQ(runs.size(), 1u);
}

}  // namespace
}  // namespace vorn
