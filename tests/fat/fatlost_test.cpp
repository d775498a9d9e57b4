// Lost FAT32 volumes through the whole device scan, opened as the scan window opens a found
// row (the volume's own tree, else the rebuild from the scan's folders): the FATs and root
// wiped, with and without the boot sectors, and filled volumes reformatted by mkfs.fat with the
// same and with other values. Every listed row reads each file it shows as good byte-exact;
// the files whose entries and data survive (The Sleuth Kit on the volume before the damage)
// come back from a row in the main or additional results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "../scan/scandriver.h"
#include "fat/exfatscan_module.h"
#include "fat/fatdrv.h"
#include "fat/fatscan.h"
#include "fat/fatscan_module.h"
#include "fattest_support.h"

namespace vorn::test {
// The files of the volume opened with p by name: the SHA-256 read, "unreadable" when a read
// does not deliver them as good.
std::map<std::string, std::string> rebuiltfiles(device* dev, const fat_initparams& p);
}  // namespace vorn::test

namespace vorn {
namespace {

struct lostcase {
  const char* image;
  int32_t group;    // the group the row that brings the files back must be in, at most
  bool placeable;   // the scan can tell which cluster size is right
  size_t unsure;    // surviving files that may come back read as damaged or under a short name
};

class FatLost : public testing::TestWithParam<lostcase> {};

TEST_P(FatLost, ListedRowsReadRightBytesAndSurvivorsComeBack) {
  const lostcase& c = GetParam();
  std::string why;
  const std::string dir = test::buildfixtures("fatlost.sh", why);
  if (dir.empty()) GTEST_SKIP() << why;
  struct want {
    std::string sha;
    bool survives = false;
  };
  std::map<std::string, want> manifest;
  size_t survivors = 0;
  {
    std::ifstream in(dir + "/" + std::string(c.image).replace(std::string(c.image).size() - 4, 4, ".tsv"));
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> f = test::splittabs(line);
      if (f.size() < 3) continue;
      manifest[f[0]] = {f[1], f[2] == "1"};
      survivors += f[2] == "1";
    }
  }
  ASSERT_GT(survivors, 0u);

  fatscan_registermodule();
  exfatscan_registermodule();
  test::scandriver d;
  d.dev = test::openimagefile(dir + "/" + c.image);
  ASSERT_TRUE(d.dev);
  const uint32_t mask = (1u << kScanModuleFat) | (1u << kScanModuleExfat);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, mask, true));
  ASSERT_TRUE(d.runtocompletion());
  auto* fat = dynamic_cast<tfatscan_module*>(devscan_getmodule(d.ctx(), kScanModuleFat));
  ASSERT_TRUE(fat && fat->state);
  fat->update_volumes_sync(true, nullptr);

  tfatdrvex drv;
  size_t best = 0, listed = 0;
  for (const foundvolume& r : fat->vols.entries) {
    if (r.state == 3) continue;  // not listed
    const fatscan_volume& v = fat->state->volumes[size_t(r.index)];
    SCOPED_TRACE(testing::Message() << "row " << r.index << " group " << r.state << " cluster "
                                    << v.spc * 512 << " data " << v.datastart);
    if (!drv.devscan_volume_paramsex(nullptr, d.dev.get(), fat, false, r.index, false)) continue;
    size_t right = 0;
    for (const auto& [name, sha] : test::rebuiltfiles(d.dev.get(), fat_initparams_fromblock(drv.params))) {
      const auto w = manifest.find(name);
      if (w == manifest.end() || sha == "unreadable") continue;
      listed++;
      EXPECT_EQ(sha, w->second.sha) << name << ": wrong bytes read as good";
      if (sha == w->second.sha && w->second.survives && r.state <= c.group) right++;
    }
    best = std::max(best, right);
  }
  if (c.placeable) {
    EXPECT_LE(best, survivors);
    EXPECT_GE(best + c.unsure, survivors);
  } else {
    EXPECT_EQ(listed, 0u) << "no row can tell its cluster size: no file is read as good";
  }
  d.stop();
}

INSTANTIATE_TEST_SUITE_P(Images, FatLost,
                         // The halved volume: three files of the first folder's first cluster are
                         // reached through the old root, whose FAT chains the reformat zeroed
                         // (read as damaged), and one long name is cut where its folder jumps
                         // over a file.
                         testing::Values(lostcase{"fatlost-wiped.img", 1, true, 0},
                                         lostcase{"fatlost-bare.img", 2, false, 0},
                                         lostcase{"fatlost-same.img", 0, true, 0},
                                         lostcase{"fatlost-moved.img", 1, true, 0},
                                         lostcase{"fatlost-halved.img", 0, true, 4}),
                         [](const auto& i) {
                           std::string n = i.param.image;
                           n = n.substr(8, n.size() - 12);
                           return n;
                         });

}  // namespace
}  // namespace vorn
