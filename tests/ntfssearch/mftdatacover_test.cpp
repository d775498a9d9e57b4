// Which fragments an opened volume's own $MFT covers: records larger than clusters, so that an
// extent of the $MFT may begin in the middle of a record.
#include <gtest/gtest.h>

#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"
#include "ntfssearch/nttools.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

constexpr int64_t kVol = 1 << 20;
constexpr uint32_t kClus = 512, kRec = 4096;

// A volume at 1 MiB with 512-byte clusters and 4,096-byte records whose $MFT lies in runs given
// by their mapping pairs.
struct mftvolume {
  tntfs_volume vol{nullptr};
  mftvolume(std::vector<uint8_t> pairs, int64_t clusters) {
    vol.clustersize = kClus;
    vol.mftrecsize = kRec;
    vol.volstart = kVol;
    vol.mftrecords = uint32_t(clusters * kClus / kRec);
    vol.sys = std::make_unique<ntfs_sysfiles>();
    ntfile& m = vol.sys->files[kSysMft];
    m.volume = &vol;
    m.loc = {-1, 0};
    ntattr_new n;
    n.loc = {-1, 0};
    n.type = kAttrData;
    int32_t index, first;
    bool found;
    EXPECT_EQ(ntfs_new_attr_ex(m, n, index, found, first), kLeOk);
    test::recbuilder r(kRec);
    const size_t at = r.nonresident(kAttrData, 0, clusters - 1, std::move(pairs), clusters * kClus);
    const mftattr a(std::span<const uint8_t>(r.rec).subspan(at));
    uint8_t cut;
    EXPECT_TRUE(ntfs_insert_packruns_at(nullptr, &m.attrs[size_t(first)], 0, cut,
                                        std::vector<uint8_t>(r.rec.begin() + ptrdiff_t(at),
                                                             r.rec.begin() + ptrdiff_t(at + a.length()))));
    vol.mftdataidx = first;
  }
};

struct fragrow {
  int64_t ofs;
  int32_t file, len;
  uint32_t FILE;
};

// The fragments as the search lists them, all selected.
mftsecruns fragments(std::span<const fragrow> rows) {
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  for (const fragrow& r : rows) {
    mftsecfrag f;
    f.ofs = r.ofs;
    f.file = r.file;
    f.len = r.len;
    f.FILE = r.FILE;
    f.CLUS = kClus;
    f.coffs = 0;
    f.selected = 1;
    EXPECT_GE(_InsertMftSecRun(s, std::move(f)), 0);
  }
  return std::move(s.mftruns);
}

// The $MFT (4 records, 32 clusters) in two runs: VCN 0-2 at cluster 100 and VCN 3-31 at cluster
// 1,000. The second run begins 1,536 bytes into record 0: its first whole record is record 1,
// 2,560 bytes in.
TEST(MftDataCover, AnExtentBeginningInsideARecord) {
  mftvolume v({0x11, 3, 100, 0x21, 29, 0x84, 0x03}, 32);
  ASSERT_NE(v.vol.mftdata(), nullptr);
  ASSERT_EQ(_ntrun_runsnum(v.vol.mftdata()), 2);
  constexpr int64_t A = kVol + 100 * kClus;    // the first extent
  constexpr int64_t B = kVol + 1000 * kClus;   // the second
  constexpr int64_t D = B + 2560;              // record 1 in it
  // Per fragment, whether it stays selected: without whole, with whole, from cluster 5, up to
  // cluster 3.
  struct row {
    const char* what;
    fragrow f;
    bool plain, whole, from5, upto3;
  } rows[] = {
      {"records 1-3 where the runs put them", {D, 1, 3, kRec}, false, false, false, true},
      {"records 2-3", {D + kRec, 2, 2, kRec}, false, false, false, true},
      {"record 1 at the extent's first byte", {B, 1, 1, kRec}, true, false, true, true},
      {"a numberless record on the grid", {D + kRec, -1, 1, kRec}, false, true, false, true},
      {"a numberless record off the grid", {D + 512, -1, 1, kRec}, true, true, true, true},
      {"the last record past the extent's end", {D, 1, 4, kRec}, true, true, true, true},
      {"another record size", {D, 1, 3, 1024}, true, true, true, true},
      {"record 0 in the first extent", {A, 0, 1, kRec}, false, true, true, false},
      {"record 0 where record 1 lies", {D, 0, 2, kRec}, true, true, true, true},
  };
  std::vector<fragrow> frags;
  for (const row& r : rows) frags.push_back(r.f);
  auto list = [&] { return fragments(frags); };
  struct pass {
    const char* what;
    bool whole;
    int64_t begin, end;
    bool row::*stays;
  } passes[] = {{"plain", false, 0, 0, &row::plain},
                {"whole", true, 0, 0, &row::whole},
                {"from cluster 5", false, 5, 0, &row::from5},
                {"up to cluster 3", false, 0, 3, &row::upto3}};
  for (const pass& p : passes) {
    SCOPED_TRACE(p.what);
    mftsecruns l = list();
    ASSERT_EQ(l.count(), int32_t(std::size(rows)));
    unselectmftdataruns(l, v.vol, p.whole, p.begin, p.end, nullptr);
    for (size_t i = 0; i < std::size(rows); i++)
      EXPECT_EQ(l.runs[i].selected != 0, rows[i].*p.stays) << rows[i].what;
  }
  // With a mask, its bits change and the fragments' own marks do not.
  mftsecruns l = list();
  std::vector<uint8_t> mask((std::size(rows) + 7) / 8, 0xFF);
  unselectmftdataruns(l, v.vol, false, 0, 0, &mask);
  for (size_t i = 0; i < std::size(rows); i++) {
    EXPECT_EQ(mftruns_bit(mask, int32_t(i)), rows[i].plain) << rows[i].what;
    EXPECT_EQ(l.runs[i].selected, 1) << rows[i].what;
  }
  // A range that begins at or past its end covers nothing.
  l = list();
  unselectmftdataruns(l, v.vol, false, 40, 0, nullptr);
  for (const mftsecfrag& f : l.runs) EXPECT_EQ(f.selected, 1);
}

// The second run, VCN 3-34 at cluster 1,000, holds records 1-3 whole and record 4 in part: with
// whole, a fragment of records 1-4 is not the $MFT's (the last record passes the extent).
TEST(MftDataCover, WholeFragmentsEndInsideTheExtent) {
  mftvolume v({0x11, 3, 100, 0x21, 32, 0x84, 0x03, 0x21, 5, 0xE8, 0x03}, 40);
  constexpr int64_t D = kVol + 1000 * kClus + 2560;
  const fragrow rows[] = {{D, 1, 3, kRec}, {D, 1, 4, kRec}};
  mftsecruns l = fragments(rows);
  unselectmftdataruns(l, v.vol, true, 0, 0, nullptr);
  EXPECT_EQ(l.runs[0].selected, 0) << "records 1-3";
  EXPECT_EQ(l.runs[1].selected, 1) << "records 1-4";
}

}  // namespace
}  // namespace vorn
