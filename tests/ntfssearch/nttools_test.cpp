// The NTFS search over mkntfs images: every probe hit handed to the search, the fragments folded
// into candidates; the best candidate has fsstat's start, cluster, record and index size and its
// record 0 where fsstat puts the MFT. Also the INDX record lists and the parts of the record
// handling that a table shows best.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <utility>

#include "mftruns_model.h"
#include "ntfsmktree_support.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "ntfsscan_support.h"
#include "ntsearch_support.h"
#include "testcmd.h"
#include "testdisk.h"

namespace vorn {
namespace {

int64_t fsstatvalue(const std::string& out, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(key + ":? *([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

TEST(IndxLists, OrderPlacesAndDistinctKeys) {
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  struct rec {
    int32_t mft;
    uint16_t seq;
    int64_t pos;
  } recs[] = {{6, 1, 20}, {5, 1, 30}, {5, 1, 10}, {-1, 0, 40}, {-1, 0, 8}};
  for (const rec& r : recs) {
    int32_t place;
    if (r.mft == -1) {
      EXPECT_EQ(_search_rec_index_ofs(s, place, r.pos), -1);
    } else {
      EXPECT_EQ(_search_rec_index(s, r.mft, r.seq, r.pos, place), -1);
    }
    EXPECT_TRUE(ins_INDXrecord(s, place, r.mft, r.seq, r.pos));
  }
  ASSERT_EQ(s.indxrecs.size(), 3u) << "MFT number -1 goes only to the position list";
  EXPECT_EQ(s.indxofs, (std::vector<int64_t>{8, 40}));
  EXPECT_EQ(s.indxrecs[0].pos, 10);
  EXPECT_EQ(s.indxrecs[1].pos, 30);
  EXPECT_EQ(s.indxrecs[2].mft, 6);
  int32_t place;
  EXPECT_EQ(_search_rec_index(s, 5, 1, 30, place), 1);
  EXPECT_EQ(place, 2);
  int32_t total;
  EXPECT_EQ(_diff_records_number(s.indxrecs.data(), 3, total, 0, 20), 2);
  EXPECT_EQ(total, 3);
  const int32_t old = ntfsmaxindxrecs;
  ntfsmaxindxrecs = 3;
  _search_rec_index(s, 7, 1, 50, place);
  EXPECT_FALSE(ins_INDXrecord(s, place, 7, 1, 50)) << "the limit drops the surplus";
  ntfsmaxindxrecs = old;
}

TEST(BootSectors, RecordAndClusterSizes) {
  struct row {
    uint16_t bps;
    uint8_t spc;
    uint32_t field;
    uint32_t clus, z;
  } rows[] = {
      {512, 8, 0xF6, 4096, 1024}, {512, 8, 2, 4096, 8192},  {512, 1, 0xF8, 512, 1024},
      {512, 0, 0xF6, 4096, 1024}, {4096, 16, 0xF4, 65536, 4096},
  };
  for (const row& r : rows) {
    std::vector<uint8_t> boot(512);
    boot[11] = uint8_t(r.bps);
    boot[12] = uint8_t(r.bps >> 8);
    boot[13] = r.spc;
    std::memcpy(boot.data() + 64, &r.field, 4);
    uint32_t clus, z;
    ntfs_bootsizes(boot, clus, z);
    EXPECT_EQ(clus, r.clus) << r.field;
    EXPECT_EQ(z, r.z) << r.field;
  }
}

class NtfsSearchLoop : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_P(NtfsSearchLoop, TheBestCandidateIsTheVolume) {
  const std::string path = dir + "/" + GetParam();
  const std::string fs = test::capture("fsstat " + path);
  const int64_t clus = fsstatvalue(fs, "Cluster Size");
  const int64_t mftclus = fsstatvalue(fs, "First Cluster of MFT");
  const int64_t recsize = fsstatvalue(fs, "Size of MFT Entries");
  const int64_t indxsize = fsstatvalue(fs, "Size of Index Records");
  ASSERT_GT(clus, 0) << fs;
  test::NtfsDevice dev = test::opendevice(path);
  ASSERT_TRUE(dev);
  test::searchrun run(dev.get());
  run.run();
  EXPECT_GT(run.s.mftruns.count(), 0);
  const volparams* v = run.top();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->start, 0);
  EXPECT_EQ(v->CLUS, uint32_t(clus));
  EXPECT_EQ(v->FILE, uint32_t(recsize));
  if (indxsize > 0) {
    EXPECT_EQ(v->INDX, uint32_t(indxsize));
  }
  // A fragment holding record 0 where fsstat puts the MFT.
  bool found = false;
  for (const mftsecfrag& f : run.s.mftruns.runs)
    if (f.file >= 0 && f.FILE == v->FILE && f.ofs - int64_t(f.file) * f.FILE == mftclus * clus)
      found = true;
  EXPECT_TRUE(found);
  int32_t best, second;
  EXPECT_GE(ntfs_volgetmftsecno(dev.get(), *v, run.s.mftruns, best, second, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsSearchLoop,
                         ::testing::Values("ntfs-512.img", "ntfs-4k.img", "ntfs-tree.img"));

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

struct truthline {
  std::string name;
  int64_t start, size, clus, recsize, indxsize, mftclus;
};

// The disk of tests/fixtures/ntfs-lost.sh and its truth; empty with why set when it cannot be
// made here.
std::string lostimage(std::vector<truthline>& truth, std::string& why) {
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) return dir;
  int status = 0;
  const std::string log =
      test::capture(std::string(VORN_TEST_FIXTURES) + "/ntfs-lost.sh " + dir + " 2>&1", &status);
  if (status != 0) {
    why = "tests/fixtures/ntfs-lost.sh: " + (status == 77 ? log : "failed: " + log);
    return "";
  }
  std::ifstream in(dir + "/lost/truth.tsv");
  truthline t;
  while (in >> t.name >> t.start >> t.size >> t.clus >> t.recsize >> t.indxsize >> t.mftclus)
    truth.push_back(t);
  return dir + "/lost/lost.img";
}

TEST(NtfsSearchLost, EveryLostVolumeIsTheBestCandidateAtItsPlace) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostimage(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(truth.size(), 5u);
  test::NtfsDevice dev = test::opendevice(img);
  ASSERT_TRUE(dev);
  test::searchrun run(dev.get());
  run.run();
  for (const truthline& t : truth) {
    SCOPED_TRACE(t.name);
    const volparams* best = nullptr;
    for (const volparams& v : run.s.volumes.vols)
      if (v.start != -1 && v.start >= t.start - (1 << 20) && v.start < t.start + t.size &&
          (!best || v.support > best->support))
        best = &v;
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->start, t.start);
    EXPECT_EQ(best->CLUS, uint32_t(t.clus));
    EXPECT_EQ(best->FILE, uint32_t(t.recsize));
    EXPECT_EQ(best->INDX, uint32_t(t.indxsize));
  }
}

// testdisk's deeper search (run as an oracle) lists no volume of the lost-volume disk that is not
// a candidate of the search at the same start; the one without any boot sector it does not list.
TEST(NtfsSearchLost, TestdiskFindsNoVolumeTheSearchMisses) {
  std::vector<truthline> truth;
  std::string why;
  const std::string img = lostimage(truth, why);
  if (img.empty()) GTEST_SKIP() << why;
  const test::TestdiskFinds td = test::testdisk(img);
  if (!td.ran) GTEST_SKIP() << "testdisk is not installed";
  ASSERT_FALSE(td.deeper.empty());
  test::NtfsDevice dev = test::opendevice(img);
  ASSERT_TRUE(dev);
  test::searchrun run(dev.get());
  run.run();
  std::set<int64_t> ours;
  for (const volparams& v : run.s.volumes.vols)
    if (v.start >= 0) ours.insert(v.start);
  for (int64_t sector : td.deeper) EXPECT_TRUE(ours.count(sector * 512)) << "testdisk finds " << sector;
  for (const truthline& t : truth) EXPECT_TRUE(ours.count(t.start)) << t.name;
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

class NtfsTreeBytes : public test::ntfstreebytes {};

TEST_F(NtfsTreeBytes, AFragmentBridgesSixtyFourDamagedRecordsNotSixtyFive) {
  struct row {
    int64_t zeroed;
    int32_t len, badcount;
  } rows[] = {{0, 2085, 0}, {64, 2085, 64}, {65, 76, 0}};
  const std::vector<uint8_t> clean = bytes;
  for (const row& r : rows) {
    SCOPED_TRACE(r.zeroed);
    bytes = clean;
    zerorecs(100, r.zeroed);
    search s = hit(70);
    ASSERT_GE(s.run->s.mftruns.count(), 1);
    const mftsecfrag& f = s.run->s.mftruns.runs[0];
    // mkntfs leaves records 16 to 23 with MFT number 0 in their headers: the walk backwards
    // ends at record 24; forwards it ends before the last record, which is empty.
    EXPECT_EQ(f.file, 24);
    EXPECT_EQ(f.ofs, kMft + 24 * kRec);
    EXPECT_EQ(f.len, r.len);
    EXPECT_EQ(f.badcount, r.badcount);
    EXPECT_EQ(f.CLUS, 4096u);
    EXPECT_GE(f.recs.size(), 1u) << "directory samples";
  }
}

TEST_F(NtfsTreeBytes, HitsInsideTheCurrentFragmentAndBuffersTooSmall) {
  search s = hit(70);
  ASSERT_EQ(s.run->s.mftruns.count(), 1);
  const int64_t p = kMft + 80 * kRec;
  EXPECT_FALSE(ntfs_onrecfound(s.run->s, bytes.data() + p, kRec, p, p / 512))
      << "inside the fragment the previous hit built";
  // "BAAD" is taken as "FILE".
  std::vector<uint8_t> baad(bytes.begin() + kMft + 2100 * kRec, bytes.begin() + kMft + 2101 * kRec);
  std::memcpy(baad.data(), "BAAD", 4);
  s.run->s.curfrag = -1;
  EXPECT_TRUE(ntfs_onrecfound(s.run->s, baad.data(), kRec, kMft + 2100 * kRec, 0));
  EXPECT_EQ(std::memcmp(s.run->s.recbuf.data(), "FILE", 4), 0) << "the copy carries FILE";
  // A buffer that cannot hold one record assembles nothing.
  test::NtfsDevice dev = test::memorydevice(bytes);
  test::searchrun small(dev.get());
  small.s.recbuf.resize(512);
  const int64_t q = kMft + 70 * kRec;
  EXPECT_FALSE(ntfs_onrecfound(small.s, bytes.data() + q, kRec, q, 0));
  EXPECT_EQ(small.s.mftruns.count(), 0);
}

TEST_F(NtfsTreeBytes, HeaderRepairsRejectTornSectorsPass) {
  std::span<uint8_t> rec(bytes.data() + kMft + 70 * kRec, kRec);
  std::vector<uint8_t> good(rec.begin(), rec.end());
  std::vector<uint8_t> torn = good;
  torn[510] ^= 0xFF;  // the first sector's tail
  EXPECT_TRUE(ntfstool_mftrec_check_fixup(512, torn, kRec));
  std::vector<uint8_t> usa = good;
  usa[kFileUsaOffset] = 0x99;
  EXPECT_FALSE(ntfstool_mftrec_check_fixup(512, usa, kRec));
  std::vector<uint8_t> count = good;
  count[kFileUsaCount] = 9;
  EXPECT_FALSE(ntfstool_mftrec_check_fixup(512, count, kRec));
}

TEST_F(NtfsTreeBytes, ShortRunsAndDuplicates) {
  // Three records without directories from #100, alone: a left-over run, not a fragment.
  std::vector<uint8_t> alone(bytes.size(), 0);
  const int64_t at = 4 << 20;
  std::copy(bytes.begin() + kMft + 200 * kRec, bytes.begin() + kMft + 203 * kRec, alone.begin() + at);
  test::NtfsDevice dev = test::memorydevice(alone);
  test::searchrun run(dev.get());
  run.s.mode4 = 1;
  EXPECT_TRUE(ntfs_onrecfound(run.s, alone.data() + at, kRec, at, at / 512));
  EXPECT_EQ(run.s.mftruns.count(), 0);
  ASSERT_EQ(run.s.mftruns.restcount(), 1);
  EXPECT_EQ(run.s.mftruns.rest[0].records, 3u);
  EXPECT_EQ(run.s.mftruns.rest[0].pos, at);
  EXPECT_EQ(ntfs_insertMftShortRun(run.s.mftruns, 1, kRec, at + kRec), -1) << "on its grid";
  EXPECT_GE(ntfs_insertMftShortRun(run.s.mftruns, 1, kRec, at + 512), 0) << "off its grid";
  // The same three records holding record 0 and 1: a fragment.
  std::vector<uint8_t> head(bytes.size(), 0);
  std::copy(bytes.begin() + kMft, bytes.begin() + kMft + 3 * kRec, head.begin() + at);
  test::NtfsDevice dev2 = test::memorydevice(head);
  test::searchrun run2(dev2.get());
  run2.s.mode4 = 1;
  EXPECT_TRUE(ntfs_onrecfound(run2.s, head.data() + at, kRec, at, at / 512));
  ASSERT_EQ(run2.s.mftruns.count(), 1);
  EXPECT_EQ(run2.s.mftruns.runs[0].len, 3);
  // A duplicate returns the existing index.
  mftsecfrag copy = run2.s.mftruns.runs[0];
  EXPECT_EQ(_InsertMftSecRun(run2.s, std::move(copy)), 0);
  EXPECT_EQ(run2.s.mftruns.count(), 1);
}

TEST_F(NtfsTreeBytes, RecordZeroLeadsToTheVolumeStartAndItsMirror) {
  // Four records from record 0 at 1 MiB: $MFT at cluster 4 gives 1 MiB - 16 KiB with weight 1,
  // the mirror's value with weight 2.
  std::vector<uint8_t> dev(16 << 20, 0);
  const int64_t at = 1 << 20;
  std::copy(bytes.begin() + kMft, bytes.begin() + kMft + 4 * kRec, dev.begin() + at);
  test::NtfsDevice d = test::memorydevice(dev);
  test::searchrun run(d.get());
  EXPECT_TRUE(ntfs_onrecfound(run.s, dev.data() + at, kRec, at, at / 512));
  ASSERT_EQ(run.s.mftruns.count(), 1);
  const mftsecfrag& f = run.s.mftruns.runs[0];
  ASSERT_TRUE(f.starts);
  int32_t i;
  EXPECT_EQ(GetValueFreq(f.startsp(), i, at - 4 * 4096), 1);
  EXPECT_EQ(f.starts->entries[size_t(i)].source, 0);
  EXPECT_EQ(GetValueFreq(f.startsp(), i, at - 4095 * 4096), 0) << "the mirror lies before the device";
}

// Records 24-99 of ntfs-tree.img listed as a fragment at their place; its index.
int32_t listbelow(ntfs_scan_info& s) {
  constexpr int64_t mft = 4 * 4096;  // ntfs-tree.img's MFT and record size
  constexpr uint32_t rec = 1024;
  mftsecfrag f;
  f.ofs = mft + 24 * rec;
  f.file = 24;
  f.len = 76;
  f.FILE = rec;
  f.CLUS = 4096;
  return _InsertMftSecRun(s, std::move(f));
}

TEST_F(NtfsTreeBytes, BackwardsStopsAtRecordZeroTheDeviceStartAndTheFragmentBelow) {
  // Records of ntfs-tree.img copied onto a device (where, first record, count, attributes
  // stripped), a hit handed over at `hit`: the fragment it grows into begins with record
  // `file` at `ofs`; file -1: nothing at all, no fragment and no left-over run.
  struct piece {
    int64_t at;
    int32_t first, count;
    bool stripped;
  };
  struct row {
    const char* what;
    std::vector<piece> pieces;
    bool below;  // a fragment of records 24-99 at their place is in the list
    int64_t hit;
    int32_t file;
    int64_t ofs;
  } rows[] = {
      {"the fragment below", {{kMft, 0, 2110, false}}, true, kMft + 150 * kRec, 100,
       kMft + 100 * kRec},
      {"without it", {{kMft, 0, 2110, false}}, false, kMft + 150 * kRec, 24, kMft + 24 * kRec},
      {"the device start", {{0, 100, 16, false}}, false, 5 * kRec, 100, 0},
      {"record 0", {{0, 200, 8, false}, {8 * kRec, 0, 16, false}}, false, 13 * kRec, 0, 8 * kRec},
      {"records without content or directories", {{64 * kRec, 200, 10, true}}, false,
       70 * kRec, -1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> dev(bytes.size(), 0);
    for (const piece& p : r.pieces) {
      for (int32_t k = 0; k < p.count; k++) {
        auto rec = bytes.begin() + kMft + int64_t(p.first + k) * kRec;
        auto to = dev.begin() + p.at + int64_t(k) * kRec;
        std::copy(rec, rec + kRec, to);
        if (p.stripped) {
          const uint16_t attrs = bytes::le16(std::span<const uint8_t>(&*to, kRec), kFileAttrsOffset);
          bytes::putle32(std::span<uint8_t>(&*to, kRec), attrs, 0xFFFFFFFFu);
        }
      }
    }
    test::NtfsDevice d = test::memorydevice(dev);
    test::searchrun run(d.get());
    run.s.mode4 = 1;
    if (r.below) {
      ASSERT_EQ(listbelow(run.s), 0);
    }
    const int32_t before = run.s.mftruns.count();
    ntfs_onrecfound(run.s, dev.data() + r.hit, kRec, r.hit, r.hit / 512);
    if (r.file == -1) {
      EXPECT_EQ(run.s.mftruns.count(), before);
      EXPECT_EQ(run.s.mftruns.restcount(), 0);
      continue;
    }
    ASSERT_GT(run.s.mftruns.count(), before);
    const mftsecfrag& f = run.s.mftruns.runs[size_t(before)];
    EXPECT_EQ(f.file, r.file);
    EXPECT_EQ(f.ofs, r.ofs);
    EXPECT_GT(f.end(), r.hit);
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Everything an assembly leaves in the list, fragment by fragment, then the left-over runs.
std::string describe(const mftsecruns& list) {
  std::ostringstream o;
  for (const mftsecfrag& f : list.runs) {
    o << "frag " << f.ofs << ' ' << f.file << ' ' << f.len << ' ' << f.badcount << ' ' << f.FILE
      << ' ' << f.CLUS << ' ' << f.INDX << ' ' << f.coffs << ' ' << f.mftlcn << ' ' << f.mirrlcn
      << ' ' << f.maxmftnums << ' ' << f.maxclus << " gaps";
    for (const mftgap& g : f.gaps) o << ' ' << g.first << '+' << g.count;
    o << " ext";
    for (const mftextref& e : f.ext) o << ' ' << e.mftno << '.' << e.seqno;
    o << " recs";
    for (uint32_t r : f.recs) o << ' ' << r;
    o << " indx";
    for (const mftindxclus& c : f.indxclus) o << ' ' << c.seq << ':' << c.lcn;
    o << '\n';
  }
  for (const mftshortrun& r : list.rest) o << "rest " << r.pos << ' ' << r.records << ' ' << r.recsize << '\n';
  return o.str();
}

// A hit's assembly on an image file, whose long fragments are brought into the page cache ahead
// of the walk, gives what it gives on the same bytes in memory, where nothing is prefetched:
// record buffers from 4 records (the walk reads full chunks from its first) to 1 MiB, walks
// that stop at record 24, at a gap of 100 records, at a fragment listed below and at the device
// end, and a 64-record gap bridged.
TEST_F(NtfsTreeBytes, PrefetchingChangesNoFragment) {
  test::scratchfile file("mft.img");
  ASSERT_FALSE(file.path.empty());
  struct row {
    const char* what;
    int64_t hit;
    uint32_t buf;
    std::vector<std::pair<int64_t, int64_t>> zeroed;  // first record, count
    bool below;  // records 24-99 listed as a fragment before the hit
    int64_t cut;  // the device ends after this many records (0: the whole image)
  } rows[] = {
      {"4 records", 1500, 4 * kRec, {}, false, 0},
      {"4 records, gaps", 1500, 4 * kRec, {{1000, 64}, {300, 100}}, false, 0},
      {"16 records, the fragment below", 1800, 16 * kRec, {}, true, 0},
      {"64 KiB, gaps", 2000, 64 * kRec, {{1900, 30}, {700, 65}}, false, 0},
      {"1 MiB", 1000, 1 << 20, {}, false, 0},
      {"8 records, the device end", 1200, 8 * kRec, {}, false, 1600},
  };
  const std::vector<uint8_t> clean = bytes;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes = clean;
    for (const auto& [first, n] : r.zeroed) zerorecs(first, n);
    if (r.cut) bytes.resize(size_t(kMft + r.cut * kRec));
    const std::string& img = file.path;
    {
      std::ofstream out(img, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      ASSERT_TRUE(out.good());
    }
    std::string got[2];
    for (int onfile = 0; onfile < 2; onfile++) {
      test::NtfsDevice dev = onfile ? test::opendevice(img) : test::memorydevice(bytes);
      ASSERT_TRUE(dev);
      test::searchrun run(dev.get(), r.buf);
      run.s.mode4 = 1;
      if (r.below) {
        ASSERT_EQ(listbelow(run.s), 0);
      }
      const int64_t p = kMft + r.hit * kRec;
      ntfs_onrecfound(run.s, bytes.data() + p, kRec, p, p / 512);
      ASSERT_GE(run.s.mftruns.count(), r.below ? 2 : 1);
      got[onfile] = describe(run.s.mftruns);
    }
    EXPECT_EQ(got[1], got[0]);
  }
}

TEST_F(NtfsTreeBytes, RecordZerosRunsPickTheFragmentWhereTheMftStarts) {
  test::NtfsDevice dev = test::memorydevice(bytes);
  volparams P;
  P.FILE = kRec;
  P.CLUS = 4096;
  P.start = 0;
  P.coffs = 0;
  mftsecruns list;
  auto frag = [&](int64_t ofs, int32_t len) {
    mftsecfrag f;
    f.ofs = ofs;
    f.file = 0;
    f.len = len;
    f.FILE = kRec;
    f.CLUS = 4096;
    f.coffs = 0;
    return f;
  };
  // The $MFT's place (long and short), and a copy of its first records elsewhere.
  list.runs = {frag(kMft + (4 << 20), 4), frag(kMft, 40), frag(kMft, 2110)};
  dlg_SortRuns(list, 0, true, nullptr);
  std::vector<uint8_t> rec(bytes.begin() + kMft, bytes.begin() + kMft + kRec);
  bool here = false;
  EXPECT_EQ(ntfs_filerec_mftcorrespondence(rec, list, false, P, 2, here), 40 + 2110);
  EXPECT_TRUE(here);
  EXPECT_EQ(ntfs_filerec_mftcorrespondence(rec, list, false, P, 0, here), 40 + 2110);
  EXPECT_FALSE(here) << "the copy is not where the runs put record 0";
  int32_t best, second;
  EXPECT_EQ(ntfs_volgetmftsecno(dev.get(), P, list, best, second, 0), 2) << "equal: the longer";
  EXPECT_EQ(best, 40 + 2110);
  EXPECT_EQ(second, 1);
  // Unknown start or cluster size: nothing.
  P.start = -1;
  EXPECT_EQ(ntfs_filerec_mftcorrespondence(rec, list, false, P, 2, here), 0);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Slots 0..n-1 in bisection order: the bit-reversed counter, skipping values past n.
std::vector<int32_t> bisectionorder(int32_t n) {
  int bits = 0;
  while ((int64_t(1) << bits) < n) bits++;
  std::vector<int32_t> order;
  for (uint32_t k = 0; k < (uint32_t(1) << bits); k++) {
    uint32_t r = 0;
    for (int b = 0; b < bits; b++) r |= ((k >> b) & 1) << (bits - 1 - b);
    if (int32_t(r) < n) order.push_back(int32_t(r));
  }
  return order;
}

TEST(MftRunsInsert, ScatteredInsertionsKeepTheIndexAndItsLookBacks) {
  // Thousands of fragments inserted in bisection order, overlapping their neighbours and some at
  // equal positions: the index goes through many block splits and answers every lookup as a
  // scan of all fragments does; an identical fragment returns the one already there.
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  std::mt19937 rng(79);
  const std::vector<int32_t> order = bisectionorder(6000);
  int32_t inserted = 0;
  for (int32_t slot : order) {
    mftsecfrag f;
    f.ofs = int64_t(slot) * 4096 + (rng() % 5 == 0 ? 512 : 0);
    f.len = 1 + int32_t(rng() % (rng() % 50 ? 8 : 200));
    f.FILE = 1024;
    mftsecfrag twin = f;
    ASSERT_EQ(_InsertMftSecRun(s, std::move(f)), inserted);
    inserted++;
    if (slot % 7 == 0) {
      twin.len++;
      ASSERT_EQ(_InsertMftSecRun(s, mftsecfrag(twin)), inserted) << "same place, other length";
      inserted++;
      twin.len--;
      ASSERT_EQ(_InsertMftSecRun(s, std::move(twin)), inserted - 2) << "identical";
    }
    if (inserted % 700 < 2) {
      for (int k = 0; k < 20; k++) {
        const int64_t q = int64_t(rng() % (6000 * 4096 + 8192));
        ASSERT_EQ(test::checkindexat(s.mftruns, q, rng() % 2 ? 1024 : 4096), "") << "q " << q;
      }
    }
  }
  EXPECT_EQ(s.mftruns.byofs.size(), size_t(inserted));
  for (int k = 0; k < 200; k++) {
    const int64_t q = int64_t(rng() % (6000 * 4096 + 8192));
    ASSERT_EQ(test::checkindexat(s.mftruns, q, 1024), "") << "q " << q;
  }
}

// The offset index as the list kept it when every insertion was placed at once: a plain array,
// each insertion searched for, its look-back counted and those of the entries moving on kept up.
struct placedatonce {
  std::vector<mftofsentry> e;
  template <class Same>
  int32_t insert(mftofsentry f, Same same) {
    size_t j = size_t(std::partition_point(e.begin(), e.end(),
                                           [&](const mftofsentry& x) { return x.ofs < f.ofs; }) -
                      e.begin());
    for (; j < e.size() && e[j].ofs == f.ofs; j++)
      if (same(e[j].idx)) return e[j].idx;
    size_t g = j;
    if (j > 0) {
      g = j - 1 - std::min(size_t(e[j - 1].back), j - 1);
      while (g < j && e[g].end <= f.ofs) g++;
    }
    f.back = int32_t(j - g);
    for (size_t p = j; p < e.size(); p++) {
      if (p - size_t(e[p].back) < j) {
        e[p].back++;
      } else if (f.end > e[p].ofs) {
        e[p].back = int32_t(p - j + 1);
      } else {
        break;
      }
    }
    e.insert(e.begin() + ptrdiff_t(j), f);
    return -1;
  }
};

TEST(MftRunsInsert, QueuedInsertionsEndAsInsertionsPlacedAtOnce) {
  // Random fragments, many at equal or overlapping positions and some identical, inserted with
  // reads after every insertion, after every few dozen and after thousands (so that the queue
  // is placed one by one, merged into the blocks in place and merged with block splits): every
  // insertion answers as the array does, and at every read the entries, their order and their
  // look-backs are the array's. Indexes ascending with the insertions, and descending.
  // Positions at and before the device start and far beyond it; and, in a third pass, now and
  // then any byte in +-2^61 (positions off the sector grid, differing in nearly every bit).
  struct frag {
    int64_t ofs;
    int32_t len;
  };
  for (const auto& [descending, wide] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    SCOPED_TRACE(descending ? "descending indexes" : "ascending indexes");
    SCOPED_TRACE(wide ? "positions anywhere" : "sector positions");
    constexpr int32_t kTop = 1000000;
    std::vector<frag> frags;
    const auto tag = [&](size_t k) { return descending ? kTop - int32_t(k) : int32_t(k); };
    const auto sameas = [&](const frag& f) {
      return [&frags, f, descending](int32_t i) {
        return frags[size_t(descending ? kTop - i : i)].len == f.len;
      };
    };
    mftofsindex index;
    placedatonce plain;
    std::mt19937_64 rng(100);
    const auto check = [&](int64_t step) {
      std::vector<mftofsentry> got;
      index.each([&](const mftofsentry& x) { got.push_back(x); });
      ASSERT_EQ(got.size(), plain.e.size()) << "step " << step;
      for (size_t p = 0; p < got.size(); p++) {
        ASSERT_EQ(got[p].idx, plain.e[p].idx) << "step " << step << " place " << p;
        ASSERT_EQ(got[p].back, plain.e[p].back) << "step " << step << " place " << p;
      }
    };
    // Phases: inserts between reads, how many, and whether they come in ascending positions
    // past all others (appended to the last block, which is split).
    const struct {
      int every;
      int count;
      bool ascending;
    } phases[] = {{1, 400, false},     {12000, 12000, false}, {37, 3000, false}, {0, 5000, false},
                  {1, 200, false},     {5000, 10000, false},  {3000, 9000, true}, {1, 50, false}};
    int64_t step = 0, ascend = int64_t(1) << 62;
    for (const auto& ph : phases) {
      for (int k = 0; k < ph.count; k++, step++) {
        frag f;
        if (ph.ascending) {
          ascend += 512 * int64_t(1 + rng() % 4);
          f.ofs = ascend;
          f.len = 1 + int32_t(rng() % 8);
        } else if (!frags.empty() && rng() % 10 == 0) {
          f = frags[size_t(rng() % frags.size())];  // identical, or at its place with another length
          if (rng() % 2) f.len++;
        } else {
          f.ofs = int64_t(rng() % 200000) * 512;
          // Now and then far away: before the device start (a value from a log) or beyond 1 TiB,
          // so that every byte of a position orders.
          if (rng() % 40 == 0) f.ofs = rng() % 2 ? -f.ofs - 512 : f.ofs + (int64_t(rng() % 64) << 40);
          if (wide && rng() % 40 == 0) f.ofs = int64_t(rng() >> 2) - (int64_t(1) << 61);
          f.len = 1 + int32_t(rng() % (rng() % 50 ? 8 : 3000));
        }
        const mftofsentry x{f.ofs, f.ofs + int64_t(f.len) * 1024, tag(frags.size()), 0};
        const int32_t want = plain.insert(x, sameas(f));
        ASSERT_EQ(index.insert(x, sameas(f)), want) << "step " << step;
        if (want < 0) frags.push_back(f);
        ASSERT_EQ(index.size(), frags.size());
        const bool read = ph.every == 0 ? rng() % 3000 == 0 : (k + 1) % ph.every == 0;
        if (read) {
          const int64_t q = int64_t(rng() % 200000) * 512;
          const auto lo = std::partition_point(plain.e.begin(), plain.e.end(),
                                               [&](const mftofsentry& y) { return y.ofs < q; });
          ASSERT_EQ(index.lower(q), size_t(lo - plain.e.begin())) << "step " << step;
          if (ph.every > 1 || k % 97 == 0) check(step);
        }
      }
    }
    check(step);
  }
}

TEST(StartValues, TheSameEvidenceTwiceIsNeverTested) {
  ntfs_scan_info s;
  alloc_ntfs_scan_info(s);
  _addstartsectorvalue(s, 5, 1 << 20, 16, 1);
  _addstartsectorvalue(s, 5, 1 << 20, 16, 1);
  int32_t i;
  EXPECT_EQ(GetValueFreq(&*s.volstarts, i, 1 << 20), 1);
  EXPECT_EQ(ValueTested(&*s.volstarts, 1 << 20), -1);
  EXPECT_EQ(s.volstartstotnum, 0);
  // Another source confirms it: tested once, counted once.
  _addstartsectorvalue(s, 6, 1 << 20, 16, 1);
  EXPECT_EQ(GetValueFreq(&*s.volstarts, i, 1 << 20), 2);
  EXPECT_EQ(ValueTested(&*s.volstarts, 1 << 20), 0);
  EXPECT_EQ(s.volstartstotnum, 1);
  _addstartsectorvalue(s, 7, 1 << 20, 0, 1);
  EXPECT_EQ(s.volstartstotnum, 1) << "a tested value is only raised";
}

TEST(StartValues, ExtentsAndRanges) {
  ntfs_scan_info s;
  s.firstbyte = 1000;
  s.endbyte = 2000;
  EXPECT_TRUE(diskextentinscanrange(s, 0, 1001)) << "partly inside";
  EXPECT_FALSE(diskextentinscanrange(s, 0, 1000));
  EXPECT_FALSE(diskextentinscanrange(s, 2000, 10));
  EXPECT_TRUE(diskofsinscanrange(s, 1999));
  EXPECT_FALSE(diskofsinscanrange(s, 2000));
  EXPECT_TRUE(diskextentinscanrange(s, 1500, INT64_MAX)) << "saturates";
}

}  // namespace
}  // namespace vorn
