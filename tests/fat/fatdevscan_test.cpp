// The FAT and exFAT modules in the whole device scan (the scan engine run to its end over a disk
// without a partition table): FAT16, FAT32 and two exFAT volumes whose boot sectors were zeroed
// (the exFAT ones: the main one, then main and backup). Each is listed where fsstat / dump.exfat
// of the intact image place it; the ones with a surviving copy or table open from the scan's
// results and read back every live file of the manifest byte-exact.
#include <gtest/gtest.h>

#include <fstream>

#include "../scan/scandriver.h"
#include "fat/exfatscan_module.h"
#include "fat/fatdrv.h"
#include "fat/fatscan.h"
#include "fat/fatscan_module.h"
#include "fat/fatvol.h"
#include "fattest_support.h"

namespace vorn::test {
// Every live file of the image's manifest reads back through the volume opened with p.
void comparefiles(device* dev, const fat_initparams& p, const std::string& image);
}  // namespace vorn::test

namespace vorn {
namespace {

constexpr uint32_t kMask = (1u << kScanModuleFat) | (1u << kScanModuleExfat);

struct placed {
  test::fatimage img;
  int64_t offset = 0;
  mutable std::map<std::string, int64_t> f;  // fsstat / dump.exfat fields of the intact image
};

// Registers both modules for the life of the object.
struct fatmodules {
  fatmodules() {
    fatscan_registermodule();
    exfatscan_registermodule();
  }
  ~fatmodules() {
    devscan_registermodule(kScanModuleFat, nullptr, nullptr);
    devscan_registermodule(kScanModuleExfat, nullptr, nullptr);
  }
};

TEST(FatDeviceScan, LostVolumesListedAndOpened) {
  std::string why, exwhy;
  std::map<std::string, test::fatimage> byname;
  for (const test::fatimage& i : test::fatfixtures(why, &exwhy)) byname[i.name] = i;
  if (!byname.count("fat16.img") || !byname.count("fat32.img")) GTEST_SKIP() << why;
  if (!byname.count("exfat-4k.img")) GTEST_SKIP() << exwhy;
  const std::string dir = test::buildfixtures("exfatscan.sh", why);
  if (dir.empty()) GTEST_SKIP() << why;
  test::fatimage scan;
  scan.name = "exfatscan-32k.img";
  scan.path = dir + "/" + scan.name;
  scan.type = kExFat;
  scan.cluster = 32768;
  byname[scan.name] = scan;

  std::vector<placed> vols;
  const std::string disk = std::string(VORN_FAT_IMAGES) + "/fatdevscan-disk.img";
  {
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    int64_t at = 1 << 20;
    for (const char* name : {"fat16.img", "fat32.img", "exfat-4k.img", "exfatscan-32k.img"}) {
      placed v;
      v.img = byname[name];
      v.offset = at;
      v.f = test::fsstatfields(v.img.path, v.img.type == kExFat);
      std::ifstream in(v.img.path, std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
      out.seekp(at);
      out.write(data.data(), std::streamsize(data.size()));
      at += int64_t(data.size()) + (1 << 20);
      vols.push_back(v);
    }
    out.seekp(at - 1);
    out.put(0);
    std::vector<char> zero(512, 0);
    for (const placed& v : vols) {
      out.seekp(v.offset);
      out.write(zero.data(), 512);
    }
    out.seekp(vols[3].offset + 12 * 512);
    out.write(zero.data(), 512);
  }
  fatmodules reg;
  test::scandriver d;
  d.dev = test::openimagefile(disk);
  ASSERT_TRUE(d.dev);
  const int64_t last = int64_t(d.dev->geometry.lbasize) - 1;
  ASSERT_TRUE(d.prepare(0, last, kMask, true));
  ASSERT_TRUE(d.runtocompletion());
  auto* fat = dynamic_cast<tfatscan_module*>(devscan_getmodule(d.ctx(), kScanModuleFat));
  auto* ex = exfatscan_moduleof(d.ctx());
  ASSERT_TRUE(fat && ex);
  EXPECT_FALSE(ex->calculating());
  fat->update_volumes_sync(true, nullptr);
  ex->update_volumes_sync(true, nullptr);

  // FAT: the candidates open with the FATs and data where fsstat has them.
  tfatdrvex fdrv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  for (int k = 0; k < 2; k++) {
    const placed& v = vols[size_t(k)];
    SCOPED_TRACE(v.img.name);
    bool found = false;
    for (const foundvolume& r : fat->vols.entries) {
      if (r.state == 3 || !fdrv.devscan_volume_params(d.dev.get(), fat, false, r.index, false, blk.data()))
        continue;
      const fat_initparams p = fat_initparams_fromblock(blk.data());
      const int64_t clusters = v.f.count("Cluster Area") ? v.f["Cluster Area"] : v.f["Data Area"];
      if (p.volstart + int64_t(p.firstdatasector) * 512 != v.offset + clusters * 512)
        continue;
      found = true;
      EXPECT_EQ(p.volstart + int64_t(p.reserved) * 512, v.offset + v.f["FAT 0"] * 512);
      if (k == 1) {
        EXPECT_EQ(p.volstart, v.offset) << "FAT32 by its backup boot sector";
        // Opened as the scan window opens a row: the parameters completed (the FAT tables test
        // choosing the copy), then the volume.
        ASSERT_TRUE(fdrv.devscan_volume_paramsex(nullptr, d.dev.get(), fat, false, r.index, false));
        test::comparefiles(d.dev.get(), fat_initparams_fromblock(fdrv.params), v.img.name);
      }
    }
    EXPECT_TRUE(found);
  }
  // exFAT: the first by its backup at its real start, the second at its heap by the calculation.
  texfatdrvex xdrv;
  for (int k = 2; k < 4; k++) {
    const placed& v = vols[size_t(k)];
    SCOPED_TRACE(v.img.name);
    const int64_t heap = v.offset + v.f["Cluster Heap Offset (sector offset)"] * 512;
    int32_t index = -1;
    for (int32_t i = 0; i < int32_t(ex->vinfo.size()); i++)
      if (ex->vinfo[size_t(i)].key.position == heap &&
          ex->vinfo[size_t(i)].key.clustersize == v.img.cluster)
        index = i;
    ASSERT_GE(index, 0);
    ASSERT_LT(size_t(index), ex->vols.entries.size());
    const foundvolume& r = ex->vols.entries[size_t(index)];
    EXPECT_NE(r.state, 3);
    ASSERT_TRUE(xdrv.devscan_volume_params(d.dev.get(), ex, false, index, false, blk.data()));
    const fat_initparams p = fat_initparams_fromblock(blk.data());
    EXPECT_EQ(p.volstart + int64_t(p.firstdatasector) * p.bps, heap);
    EXPECT_EQ(p.bps * p.spc, v.img.cluster);
    if (k == 2) {
      EXPECT_EQ(r.start(), v.offset);
      EXPECT_EQ(p.volstart, v.offset);
      ASSERT_TRUE(xdrv.devscan_volume_paramsex(nullptr, d.dev.get(), ex, false, index, false));
      test::comparefiles(d.dev.get(), fat_initparams_fromblock(xdrv.params), v.img.name);
    } else {
      EXPECT_EQ(r.start(), heap) << "no boot sector: listed at its heap";
    }
  }
  d.stop();
  d.dev.reset();
  std::remove(disk.c_str());
}

}  // namespace
}  // namespace vorn
