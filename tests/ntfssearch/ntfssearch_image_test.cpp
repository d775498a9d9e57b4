// The fragment selection of a volume opened from mkntfs images: the volume's parameters in the
// search's form against fsstat, and the NTFS manager's selection of fragments placed where the
// volume keeps its $MFT, beside fragments of another record size and of another start.
#include <gtest/gtest.h>

#include <regex>

#include "ntfs/ntfsmkreq.h"
#include "ntfsmktree_support.h"
#include "ntfssearch/mftsecruns.h"
#include "ntfssearch_support.h"
#include "testcmd.h"

namespace vorn {
namespace {

int64_t fsstatvalue(const std::string& out, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(key + ":? *([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

class NtfsSearchImages : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_P(NtfsSearchImages, SelectionOfTheOpenedVolumesFragments) {
  const std::string path = dir + "/" + GetParam();
  const std::string fs = test::capture("fsstat " + path);
  const int64_t clus = fsstatvalue(fs, "Cluster Size"), sec = fsstatvalue(fs, "Sector Size");
  const int64_t mftclus = fsstatvalue(fs, "First Cluster of MFT");
  const int64_t recsize = fsstatvalue(fs, "Size of MFT Entries");
  const int64_t last = fsstatvalue(fs, "Total Sector Range: 0 -");
  ASSERT_GT(clus, 0) << fs;
  test::rebuilt r(test::opendevice(path));
  ASSERT_TRUE(r.m);
  volparams p;
  ntfsvol_to_volparamsex(*r.m->vol(), p);
  EXPECT_EQ(p.FILE, uint32_t(recsize));
  EXPECT_EQ(p.CLUS, uint32_t(clus));
  EXPECT_EQ(p.start, 0);
  EXPECT_EQ(p.coffs, 0);
  EXPECT_EQ(p.size, (last + 2) * sec) << "fsstat's sectors and the backup boot sector";
  EXPECT_EQ(p.sizeall, p.size);

  // Fragments: the $MFT's first records with their own start evidence ($MFT and $MFTMirr), one of
  // another record size, one voting for a start 1 GiB further, one without evidence.
  mftsecruns& list = r.m->frags;
  allocmftsecruns(list);
  mftsecfrag own = test::fragment({.ofs = mftclus * clus, .file = 0, .len = 16,
                                   .FILE = uint32_t(recsize), .CLUS = uint32_t(clus)});
  own.starts = test::starttable({{0, 2}}, 0);
  list.runs = {own,
               test::fragment({.ofs = mftclus * clus + 65536, .FILE = 4096}),
               test::fragment({.ofs = 1 << 20, .FILE = uint32_t(recsize), .CLUS = uint32_t(clus),
                               .starts = {{int64_t(1) << 30, 3}}}),
               test::fragment({.ofs = 2 << 20, .FILE = uint32_t(recsize), .CLUS = 0})};
  for (mftsecfrag& f : list.runs) f.selected = 1;
  EXPECT_TRUE(fragservices().ntfssync_disableselmftruns(r.m.get(), list, 0, false));
  std::vector<int> sel, mis;
  for (const mftsecfrag& f : list.runs) {
    sel.push_back(f.selected);
    mis.push_back(f.mismatch);
  }
  EXPECT_EQ(sel, (std::vector<int>{1, 0, 1, 1})) << "only the contradicting fragment goes";
  EXPECT_EQ(mis, (std::vector<int>{0, 1, 0, 0}));
  EXPECT_TRUE(fragservices().ntfssync_disableselmftruns(r.m.get(), list, kMftRunsReadShort, true));
  sel.clear();
  for (const mftsecfrag& f : list.runs) sel.push_back(f.selected);
  EXPECT_EQ(sel, (std::vector<int>{1, 0, 0, 1})) << "the default categories: confirmed, no starts";

  mftcalcruns c;
  update_volume_calcruns(nullptr, c, list, false, &p, 0x22C);
  EXPECT_EQ(c.confcount, 1);
  EXPECT_EQ(c.covered, 16);
  EXPECT_EQ(c.acccount, 2);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsSearchImages, ::testing::Values("ntfs-512.img", "ntfs-4k.img"));

}  // namespace
}  // namespace vorn
