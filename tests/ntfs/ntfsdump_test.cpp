// A file's clusters dumped into a virtual RAID: the merged range list, and the descriptions of
// the fragmented file of the 4 KiB fixture opened as devices, whose bytes at the file's clusters
// are the file's (icat's) or, in the hole variant, zeros.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devtitle.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsdump.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfswrite_support.h"

namespace vorn {
namespace {

// Checks the range list alone, then a whole dump read back through the device layer. The fixture
// loads the image behind vol and dev; the second test finds the attribute's runs, has a RAID
// written into a folder and opens it through its ini files. The run list says where to read, and
// icat's output says what the dump must hold there.
TEST(NtfsDumpRanges, RangesMergeWhereTheyTouchOrOverlap) {
  struct step {
    int64_t start, end;
    ntfs_clusterranges after;
  };
  ntfs_clusterranges list;
  const step steps[] = {
      {30, 40, {{30, 40}}},
      {10, 20, {{10, 20}, {30, 40}}},
      {20, 30, {{10, 40}}},                       // touching both: one piece
      {50, 60, {{10, 40}, {50, 60}}},
      {10, 45, {{10, 45}, {50, 60}}},             // same start, longer: it grows
      {12, 13, {{10, 45}, {50, 60}}},             // inside: nothing changes
      {5, 70, {{5, 70}}},                         // over everything
      {80, 80, {{5, 70}}},                        // empty
  };
  // The list carries over from step to step, so the order matters: {20, 30} closes the gap between
  // {10, 20} and {30, 40} only because both are already in. Ends are exclusive.
  for (const step& s : steps) {
    addrunsorted(list, s.start, s.end);
    EXPECT_EQ(list, s.after) << s.start << "-" << s.end;
  }
}

class NtfsDump : public test::NtfsWriteImage {
 protected:
  void SetUp() override { load("ntfs-4k.img"); }
};

TEST_F(NtfsDump, FragmentedFileDumpsItsClustersOrHoles) {
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, 383, 0, err, 0));  // frag/fragmented.bin
  int32_t index;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  ASSERT_TRUE(a && a->nonresident);
  const ntfs_clusterranges ranges = ntfs_attr_clusterranges(a);
  // Touching ranges are merged, so more than one means the file really lies in separate places.
  ASSERT_GT(ranges.size(), 1u);
  const std::vector<uint8_t> data = test::icat(image, "383");
  const int64_t cs = vol->clustersize;
  for (bool hole : {false, true}) {
    SCOPED_TRACE(hole);
    const std::string out = folder + (hole ? "/hole" : "/dump");
    std::filesystem::create_directories(out);
    const std::u16string out16(out.begin(), out.end());
    ASSERT_TRUE(ntfsdata_createraid((out16 + u"/").c_str(), dev.get(), a, cs, vol->volstart,
                                    hole));
    for (const char* name : {"raiddev.ini", "raidnull.ini"}) {
      SCOPED_TRACE(name);
      const std::string p = out + "/" + name;
      raidparams r;
      ASSERT_TRUE(raid_loadinfofromfile(nullptr, std::u16string(p.begin(), p.end()).c_str(),
                                        "[RAID]", r));
      devhandle set(open_device(nullptr, &r));
      // Released before the assertion, so a failed open still frees the parameters; the reads
      // below work without them.
      close_devraidparams_ex(r);
      ASSERT_NE(set, nullptr);
      for (int32_t run = 0;; run++) {
        int64_t lcn, vcn, length;
        logerror kind;
        if (!ntrun_getrun(a, run, lcn, vcn, length, kind)) break;
        // Sparse runs and gaps have a negative lcn and no place on the volume to read.
        if (lcn < 0) continue;
        std::vector<uint8_t> got(size_t(length * cs));
        ASSERT_EQ(_readdevi(set.get(), got.data(), got.size(), lcn * cs + vol->volstart, nullptr,
                            0, 0),
                  0);
        const size_t from = size_t(vcn * cs);
        // Runs cover whole clusters, but icat stops at the data size. With 4,096-byte clusters,
        // two clusters at VCN 3 and 15,000 bytes of data, n is min(8192, 15000 - 12288) = 2712.
        // The inner min keeps the unsigned subtraction from wrapping when a run starts past the
        // data.
        const size_t n = std::min(got.size(), data.size() - std::min(data.size(), from));
        if (hole) {
          EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0)) << run;
        } else {
          EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(n),
                                 data.begin() + ptrdiff_t(from)))
              << run;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn
