// The in-memory file model and its run arrays on hand-made segments: ordering and the $MFT
// bootstrap rule when entries are added; gap, sparse and head-gap runs, lookups both ways, the
// decoded runs kept per segment, and the edits of the last segment; sizes a damaged header
// claims, bounded by the runs, the volume and the record.
#include <gtest/gtest.h>

#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsfile.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

using test::recbuilder;

// A standalone non-resident $DATA segment from start to last with the given mapping pairs.
std::vector<uint8_t> segment(int64_t start, int64_t last, std::vector<uint8_t> pairs,
                             uint16_t id = 0) {
  recbuilder r(4096);
  size_t at = r.nonresident(kAttrData, start, last, std::move(pairs), 0, {}, 0, id);
  mftattr a(std::span<const uint8_t>(r.rec).subspan(at));
  return std::vector<uint8_t>(r.rec.begin() + at, r.rec.begin() + at + a.length());
}

// A file whose unnamed $DATA is listed in segments starting at the given VCNs (records 40,
// 41, ...), none loaded yet.
ntfile listed(std::initializer_list<int64_t> starts) {
  ntfile f;
  f.loc = {-1, 40};
  uint32_t rec = 40;
  for (int64_t s : starts) {
    ntattr_new n;
    n.loc = {-1, rec++};
    n.startvcn = s;
    n.type = kAttrData;
    int32_t index, first;
    bool found;
    EXPECT_EQ(ntfs_new_attr_ex(f, n, index, found, first), kLeOk);
  }
  return f;
}

struct runview {
  int64_t lcn, vcn, length;
  logerror error;
  bool operator==(const runview&) const = default;
};
std::ostream& operator<<(std::ostream& o, const runview& r) {
  return o << "{lcn " << r.lcn << " vcn " << r.vcn << " len " << r.length << " err " << r.error
           << "}";
}

std::vector<runview> allruns(const ntattr* first) {
  std::vector<runview> out;
  runview r;
  for (int32_t i = 0; ntrun_getrun(first, i, r.lcn, r.vcn, r.length, r.error); i++)
    out.push_back(r);
  EXPECT_EQ(int32_t(out.size()), _ntrun_runsnum(first));
  return out;
}

TEST(NtfsFileModel, EntriesStandInTypeNameAndVcnOrder) {
  ntfile f;
  f.loc = {-1, 30};
  auto add = [&](uint32_t type, std::u16string name, int64_t vcn, uint16_t id) {
    ntattr_new n;
    n.loc = {-1, 30};
    n.type = type;
    n.name = name;
    n.startvcn = vcn;
    n.id = id;
    int32_t index, first;
    bool found;
    EXPECT_EQ(ntfs_new_attr_ex(f, n, index, found, first), kLeOk);
    return found;
  };
  add(kAttrData, u"b", 0, 1);
  add(kAttrData, u"B", 0, 2);
  add(kAttrFileName, u"", 0, 3);
  add(kAttrData, u"", 100, 4);
  add(kAttrData, u"", 0, 5);
  EXPECT_TRUE(add(kAttrData, u"", 100, 4)) << "the same segment again";
  ASSERT_EQ(f.count(), 5);
  std::vector<std::pair<std::u16string, int64_t>> order;
  for (const ntattr& e : f.attrs) order.push_back({e.name, e.startvcn});
  std::vector<std::pair<std::u16string, int64_t>> want = {
      {u"", 0}, {u"", 0}, {u"", 100}, {u"B", 0}, {u"b", 0}};
  EXPECT_EQ(order, want) << "upper case before lower case";
  EXPECT_EQ(f.attrs[1].segments, 2);
  EXPECT_EQ(f.attrs[2].continuation, 1);
  int32_t index = 2, seg;
  EXPECT_EQ(ntfs_to_ntattr(f, index, seg), &f.attrs[1]);
  EXPECT_EQ(seg, 1);
}

TEST(NtfsFileModel, MftExtensionRecordMustLieBeforeWhatItMaps) {
  // 4,096-byte clusters and 1,024-byte records: record 20 lies at byte 20,480.
  tntfs_volume vol(nullptr);
  vol.clustersize = 4096;
  vol.mftrecsize = 1024;
  vol.sys = std::make_unique<ntfs_sysfiles>();
  ntfile& m = vol.sys->files[kSysMft];
  m.volume = &vol;
  m.loc = {-1, 0};
  struct {
    int64_t vcn;
    logerror want;
  } cases[] = {{0, kLeOk}, {2, kLeNoData}, {5, kLeNoData}, {1000, kLeOk}};
  for (auto c : cases) {
    ntattr_new n;
    n.loc = {-1, c.vcn == 0 ? 0u : 20u};
    n.type = kAttrData;
    n.startvcn = c.vcn;
    int32_t index, first;
    bool found;
    EXPECT_EQ(ntfs_new_attr_ex(m, n, index, found, first), c.want) << "VCN " << c.vcn;
  }
  EXPECT_EQ(m.count(), 2);
}

TEST(NtfsRunArray, GapsSparseAndLookups) {
  // Segment 0: VCN 16-25 (a head gap of 16), 4 clusters at 100, 2 sparse, 4 at 200.
  // Segment 1: VCN 30-39, 10 clusters at 500: a tail gap of 4 between them.
  ntfile f = listed({16, 30});
  ntattr* first = &f.attrs[0];
  uint8_t cut;
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 0, cut,
                                      segment(16, 25, {0x11, 4, 100, 0x01, 2, 0x11, 4, 100})));
  EXPECT_EQ(cut, 0);
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 1, cut, segment(30, 39, {0x21, 10, 0xF4, 0x01})));
  std::vector<runview> want = {{-1, 0, 16, kLeNoData}, {100, 16, 4, 0}, {-2, 20, 2, 0},
                               {200, 22, 4, 0},        {-1, 26, 4, kLeNoData}, {500, 30, 10, 0}};
  EXPECT_EQ(allruns(first), want);
  EXPECT_EQ(_ntrunslen(first), 40);

  struct {
    int64_t vcn, lcn, left;
    int32_t run;
  } lookups[] = {{0, -1, 16, 0},   {15, -1, 1, 0},   {17, 101, 3, 1}, {21, -2, 1, 2},
                 {27, -1, 3, 4},   {39, 509, 1, 5},  {40, -1, 0, -1}, {-1, -1, 0, -1}};
  for (auto l : lookups) {
    int64_t lcn, left;
    logerror e;
    EXPECT_EQ(ntrun_getclusrun(first, lcn, l.vcn, left, e), l.run) << "VCN " << l.vcn;
    EXPECT_EQ(lcn, l.lcn) << "VCN " << l.vcn;
    EXPECT_EQ(left, l.left) << "VCN " << l.vcn;
  }
  int64_t left;
  EXPECT_EQ(ntrun_clusnumex(first, -1, 0, left, 102, 0, 0), 18);
  EXPECT_EQ(left, 2) << "clusters to the run's end";
  EXPECT_EQ(ntrun_clusnum(first, -1, 0, 505), 35);
  EXPECT_EQ(ntrun_clusnum(first, 41, 0, 102), -1) << "only record 41's segment";
  EXPECT_EQ(ntrun_clusnum(first, -1, 0, 150), -1);
}

TEST(NtfsRunArray, MissingSegmentsAndOverlapsBecomeGaps) {
  // Three listed segments; the middle one's record is missing: VCN 0-9 and 20-29 are loaded.
  ntfile f = listed({0, 10, 20});
  ntattr* first = &f.attrs[0];
  uint8_t cut;
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 0, cut, segment(0, 9, {0x11, 10, 50})));
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 2, cut, segment(20, 29, {0x11, 10, 90})));
  std::vector<runview> want = {{50, 0, 10, 0}, {-1, 10, 10, kLeNoData}, {90, 20, 10, 0}};
  EXPECT_EQ(allruns(first), want);
  EXPECT_EQ(ntrun_getclus(first, 15), -1);
  EXPECT_EQ(ntrun_getclus(first, 25), 95);

  // A segment whose runs reach the next segment's start is cut there and says so.
  ntfile g = listed({0, 5});
  first = &g.attrs[0];
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 0, cut, segment(0, 9, {0x11, 10, 50})));
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(first->clusters, 5);
  // Refused: a second header for a loaded segment, a later segment before the first.
  EXPECT_FALSE(ntfs_insert_packruns_at(nullptr, first, 0, cut, segment(0, 4, {0x11, 5, 50})));
  ntfile h = listed({0, 5});
  EXPECT_FALSE(ntfs_insert_packruns_at(nullptr, &h.attrs[0], 1, cut, segment(5, 9, {0x11, 5, 50})));
}

TEST(NtfsRunArray, EditsOfTheLastSegment) {
  ntfile f = listed({0});
  ntattr* first = &f.attrs[0];
  uint8_t cut;
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 0, cut, segment(0, 9, {0x11, 10, 50})));
  ASSERT_TRUE(_ntrun_add_run(first, 200, 5));
  ASSERT_TRUE(_ntrun_enlargelastrun(first, 3));
  std::vector<runview> want = {{50, 0, 10, 0}, {200, 10, 8, 0}};
  EXPECT_EQ(allruns(first), want);
  EXPECT_EQ(first->state, kAttrChanged);
  ASSERT_TRUE(_ntrun_truncateruns(first, 12));
  want = {{50, 0, 10, 0}, {200, 10, 2, 0}};
  EXPECT_EQ(allruns(first), want);
  EXPECT_EQ(first->header().lastvcn(), 11);

  // An array whose last segment is missing (a gap follows the last one loaded) is not
  // appended to.
  ntfile g = listed({0, 20});
  first = &g.attrs[0];
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, first, 0, cut, segment(0, 9, {0x11, 10, 50})));
  ntfile before = g;
  first = &g.attrs[0];
  EXPECT_FALSE(_ntrun_add_run(first, 300, 4));
  EXPECT_EQ(allruns(first), allruns(&before.attrs[0]));
  EXPECT_EQ(first->hdr, before.attrs[0].hdr);
  EXPECT_EQ(first->state, kAttrUnprocessed);
}

TEST(NtfsRunArray, ManyRunsAreDecodedOnce) {
  // 10,000 runs of one cluster each, every other one sparse: lookups and a walk by number
  // agree with the pairs, and the decoded runs are kept with the segment.
  std::vector<uint8_t> pairs;
  for (int i = 0; i < 10000; i++) {
    if (i % 2) {
      pairs.insert(pairs.end(), {0x01, 1});
    } else {
      pairs.insert(pairs.end(), {0x11, 1, 2});  // each data run two clusters after the last
    }
  }
  recbuilder r(65536);
  size_t at = r.nonresident(kAttrData, 0, 9999, pairs, 0);
  mftattr a(std::span<const uint8_t>(r.rec).subspan(at));
  ntfile f = listed({0});
  uint8_t cut;
  ASSERT_TRUE(ntfs_insert_packruns_at(nullptr, &f.attrs[0], 0, cut,
                                      std::vector<uint8_t>(r.rec.begin() + at,
                                                           r.rec.begin() + at + a.length())));
  const ntattr* first = &f.attrs[0];
  EXPECT_EQ(first->decoded.size(), 10000u);
  EXPECT_EQ(_ntrun_runsnum(first), 10000);
  for (int64_t v = 0; v < 10000; v += 997) {
    int64_t lcn = ntrun_getclus(first, v);
    EXPECT_EQ(lcn, v % 2 ? -2 : v + 2) << v;
  }
}

// Sizes of a $DATA header against what can hold them, through loading, processing and the size
// a panel shows, on a volume of 4 MiB in 4,096-byte clusters.
TEST(NtfsFileModel, SizesBeyondTheRunsTheVolumeOrTheRecordAreCut) {
  constexpr int64_t kVol = 4 << 20, kFive = 5 * 4096;
  constexpr int64_t kBig = int64_t(1) << 40, kMax = INT64_MAX;
  const std::vector<uint8_t> five = {0x11, 5, 100};                   // 5 clusters at 100
  const std::vector<uint8_t> million = {0x13, 0x00, 0x00, 0x10, 100};  // 2^20 clusters at 100
  const std::vector<uint8_t> sparse = {0x03, 0x00, 0x00, 0x10};         // 2^20 sparse clusters
  struct Case {
    const char* what;
    int64_t last;
    std::vector<uint8_t> runs;
    uint16_t flags;
    int64_t alloc, data, init;
    int64_t wantalloc, wantdata, wantinit;
    bool cut;
  };
  const Case cases[] = {
      {"sound", 4, five, 0, kFive, 20000, 20000, kFive, 20000, 20000, false},
      {"data above allocated", 4, five, 0, kFive, kBig, kBig, kFive, kFive, kFive, true},
      {"allocated above the runs", 4, five, 0, kBig, kBig, 100, kFive, kFive, 100, true},
      {"initialized above data", 4, five, 0, kFive, 20000, 30000, kFive, 20000, 20000, true},
      {"sizes near 2^63", 4, five, 0, kMax, kMax, kMax, kFive, kFive, kFive, true},
      {"negative sizes", 4, five, 0, kFive, -1, -5, kFive, 0, 0, true},
      {"runs past the volume", (1 << 20) - 1, million, 0, int64_t(1) << 32, int64_t(1) << 32,
       int64_t(1) << 32, kVol, kVol, kVol, true},
      {"sparse past the volume", (1 << 20) - 1, sparse, kAttrFlagSparse, int64_t(1) << 32,
       int64_t(1) << 32, int64_t(1) << 32, int64_t(1) << 32, int64_t(1) << 32, int64_t(1) << 32,
       false},
  };
  for (const Case& c : cases) {
    test::recbuilder r(1024, 48, 40);
    const size_t at = r.nonresident(kAttrData, 0, c.last, c.runs, 0, {}, c.flags, 1);
    bytes::putle64(r.rec, at + kAttrAllocSize, uint64_t(c.alloc));
    bytes::putle64(r.rec, at + kAttrDataSize, uint64_t(c.data));
    bytes::putle64(r.rec, at + kAttrInitSize, uint64_t(c.init));
    tntfs_volume vol(nullptr);
    vol.clustersize = 4096;
    vol.mftrecsize = 1024;
    vol.volsize = kVol;
    logerror err;
    // The panel's size comes from the header alone.
    {
      ntfile f;
      ASSERT_TRUE(_ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{-1, 40}, r.rec, true, kLeOk,
                                      {}, false, 0, 0, err));
      int32_t index;
      const ntattr* a = _ntfs_find_attr_uni(f, kAttrData, {}, index);
      ASSERT_TRUE(a) << c.what;
      uint32_t attributes = 0;
      bool damaged = false;
      EXPECT_EQ(ntfs_attr2filesize(f, a, attributes, &damaged), c.wantdata) << c.what;
      EXPECT_EQ(damaged, c.cut) << c.what;
    }
    ntfile f;
    ASSERT_TRUE(_ntfs_init_file_alt(f, &vol, nullptr, mftrecloc{-1, 40}, r.rec, true, kLeOk, {},
                                    false, 0, 0, err));
    int32_t index;
    ASSERT_TRUE(_ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err)) << c.what;
    const ntattr& a = f.attrs[size_t(index)];
    EXPECT_EQ(a.allocsize, c.wantalloc) << c.what;
    EXPECT_EQ(a.datasize, c.wantdata) << c.what;
    EXPECT_EQ(a.initsize, c.wantinit) << c.what;
    EXPECT_EQ(a.sizecut, c.cut) << c.what;
    EXPECT_EQ(err, kLeOk) << c.what << ": a cut size is no error of the attribute's reads";
  }
}

// A resident value whose length passes its attribute (which the record walk refuses, but a
// header taken in by other paths may carry) is cut to the attribute.
TEST(NtfsFileModel, ResidentValueIsBoundedByItsAttribute) {
  test::recbuilder r(1024, 48, 40);
  const size_t at = r.resident(kAttrData, std::vector<uint8_t>(100, 0x5A), {}, 1);
  const uint32_t len = bytes::le32(r.rec, at + kAttrLength);
  const uint16_t valueofs = bytes::le16(r.rec, at + kAttrValueOffset);
  bytes::putle32(r.rec, at + kAttrValueLength, 0xFFFFFF00u);
  ntattr e;
  ntfs_set_attributedata(e, mftattr(std::span<const uint8_t>(r.rec).subspan(at)), uint32_t(at),
                         len);
  EXPECT_EQ(e.datasize, int64_t(len - valueofs));
  EXPECT_EQ(e.initsize, e.datasize);
  EXPECT_LE(e.allocsize, e.datasize);
  EXPECT_TRUE(e.sizecut);
  // A sound value is taken as it stands.
  bytes::putle32(r.rec, at + kAttrValueLength, 100);
  ntfs_set_attributedata(e, mftattr(std::span<const uint8_t>(r.rec).subspan(at)), uint32_t(at),
                         len);
  EXPECT_EQ(e.datasize, 100);
  EXPECT_FALSE(e.sizecut);
}

}  // namespace
}  // namespace vorn
