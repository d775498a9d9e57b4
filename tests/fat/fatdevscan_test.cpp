// The FAT and exFAT modules in the whole device scan (the scan engine run to its end over a disk
// without a partition table): FAT16, FAT32 and two exFAT volumes whose boot sectors were zeroed
// (the exFAT ones: the main one, then main and backup). Each is listed where fsstat / dump.exfat
// of the intact image place it; the ones with a surviving copy or table open from the scan's
// results and read back every live file of the manifest byte-exact.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "../scan/scandriver.h"
#include "fat/exfatscan_module.h"
#include "fat/fatdrv.h"
#include "fat/fatscan.h"
#include "fat/fatscan_flags.h"
#include "fat/fatscan_module.h"
#include "fat/fatvol.h"
#include "fattest_support.h"
#include "scan/devscan_logwriter.h"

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

// The disk of the device scan tests: FAT16, FAT32 and two exFAT images 1 MiB apart (and 1 MiB
// after the start), their boot sectors zeroed (the second exFAT one's backup too); the gaps hold
// zeros, or pseudo-random bytes when noise is given. Empty when a fixture cannot be made.
std::vector<placed> makedisk(const std::string& disk, std::string& why, uint64_t noise = 0) {
  std::string exwhy;
  std::map<std::string, test::fatimage> byname;
  for (const test::fatimage& i : test::fatfixtures(why, &exwhy)) byname[i.name] = i;
  if (!byname.count("fat16.img") || !byname.count("fat32.img")) return {};
  if (!byname.count("exfat-4k.img")) {
    why = exwhy;
    return {};
  }
  const std::string dir = test::buildfixtures("exfatscan.sh", why);
  if (dir.empty()) return {};
  test::fatimage scan;
  scan.name = "exfatscan-32k.img";
  scan.path = dir + "/" + scan.name;
  scan.type = kExFat;
  scan.cluster = 32768;
  byname[scan.name] = scan;

  std::vector<placed> vols;
  std::ofstream out(disk, std::ios::binary | std::ios::trunc);
  std::vector<char> gap(1 << 20, 0);
  auto fillgap = [&] {
    for (char& c : gap) c = char(noise ? (noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17) : 0);
    out.write(gap.data(), std::streamsize(gap.size()));
  };
  int64_t at = 1 << 20;
  fillgap();
  for (const char* name : {"fat16.img", "fat32.img", "exfat-4k.img", "exfatscan-32k.img"}) {
    placed v;
    v.img = byname[name];
    v.offset = at;
    v.f = test::fsstatfields(v.img.path, v.img.type == kExFat);
    std::ifstream in(v.img.path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    out.write(data.data(), std::streamsize(data.size()));
    fillgap();
    at += int64_t(data.size()) + (1 << 20);
    vols.push_back(v);
  }
  std::vector<char> zero(512, 0);
  for (const placed& v : vols) {
    out.seekp(v.offset);
    out.write(zero.data(), 512);
  }
  out.seekp(vols[3].offset + 12 * 512);
  out.write(zero.data(), 512);
  return vols;
}

TEST(FatDeviceScan, LostVolumesListedAndOpened) {
  std::string why;
  const std::string disk = std::string(VORN_FAT_IMAGES) + "/fatdevscan-disk.img";
  const std::vector<placed> vols = makedisk(disk, why);
  if (vols.empty()) GTEST_SKIP() << why;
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

// Everything a device scan leaves (both modules' log sections, their found-volume rows and the
// FAT search's sector answers) on the disk above with pseudo-random gaps.
std::string scanresults(const std::string& disk) {
  test::scandriver d;
  d.dev = test::openimagefile(disk);
  if (!d.dev) return {};
  const int64_t size = int64_t(d.dev->geometry.lbasize);
  if (!d.prepare(0, size - 1, kMask, true) || !d.runtocompletion()) return {};
  auto* fat = dynamic_cast<tfatscan_module*>(devscan_getmodule(d.ctx(), kScanModuleFat));
  auto* ex = exfatscan_moduleof(d.ctx());
  if (!fat || !ex || !fat->state) return {};
  fat->update_volumes_sync(true, nullptr);
  ex->update_volumes_sync(true, nullptr);
  logwriter_memory w;
  if (!fat->store(w) || !ex->store(w)) return {};
  std::string out = w.text;
  for (tdevscan_module* m : {static_cast<tdevscan_module*>(fat), static_cast<tdevscan_module*>(ex)})
    for (const foundvolume& r : m->vols.entries) {
      out += "row " + std::to_string(r.index) + " " + std::to_string(r.state);
      for (int64_t v : r.values) out += " " + std::to_string(v);
      for (int16_t v : r.permille) out += " " + std::to_string(v);
      for (uint8_t b : r.data) out += " " + std::to_string(b);
      out += "\n";
    }
  using memo = fatscan_walkmemo;
  for (int64_t sec = 0; sec < size; sec++) {
    char a = 'a';
    for (uint32_t k = 0; k < memo::kAnswers; k++)
      a = char(a + (fat->state->walkmemo.has(sec, memo::answer(k)) << k));
    out += a;
  }
  d.stop();
  return out;
}

// The quick look at the blocks changes nothing the scan finds: the same disk scanned with and
// without it leaves the same candidates and fragments, exFAT entries and pieces, rows and
// sector answers.
TEST(FatDeviceScan, QuickLookLeavesEveryResultAsItWas) {
  std::string why;
  const std::string disk =
      std::string(VORN_FAT_IMAGES) + "/fatdevscan-noise-" + std::to_string(getpid()) + ".img";
  if (makedisk(disk, why, 0x9E3779B97F4A7C15ull).empty()) GTEST_SKIP() << why;
  fatmodules reg;
  const std::string with = scanresults(disk);
  fatscan_quicklook = false;
  const std::string without = scanresults(disk);
  fatscan_quicklook = true;
  std::remove(disk.c_str());
  ASSERT_FALSE(with.empty());
  EXPECT_NE(with.find("[fatscan]"), std::string::npos);
  EXPECT_NE(with.find("[exfatscan]"), std::string::npos);
  EXPECT_NE(with.find("row "), std::string::npos);
  EXPECT_TRUE(with == without) << "the results differ from byte "
                               << std::mismatch(with.begin(), with.end(), without.begin(), without.end()).first - with.begin();
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A FAT16 whose first folder lies in cluster 2 (a fragment there fits every cluster size at the
// same data start) and an exFAT with both boot sectors, on a disk without a partition table:
// each is in its module's main results at its real start and with its real cluster size; the
// candidates with other cluster sizes at the FAT's data start are not listed, the exFAT entries
// 12 sectors off (a boot sector read as the other copy, whose files would read from the wrong
// sectors) are not listed either, and other starts inside it are only rest results; the FAT
// rows give a minimum size that the real volume does not exceed and the share of the structure
// checks they passed.
TEST(FatDeviceScan, RivalsAtTheSamePlaceAreRestResults) {
  std::string why;
  const std::string dir = test::buildfixtures("fatrivals.sh", why);
  if (dir.empty()) GTEST_SKIP() << why;
  struct vol {
    std::string name;
    int64_t offset = 0, size = 0, cluster = 0, data = 0;
  };
  std::vector<vol> vols;
  {
    std::ifstream in(dir + "/fatrivals.tsv");
    for (std::string line; std::getline(in, line);) {
      const std::vector<std::string> f = test::splittabs(line);
      if (f.size() < 6) continue;
      vols.push_back({f[0], std::stoll(f[2]), std::stoll(f[3]), std::stoll(f[4]), std::stoll(f[5])});
    }
  }
  ASSERT_EQ(vols.size(), 2u);
  fatmodules reg;
  test::scandriver d;
  d.dev = test::openimagefile(dir + "/fatrivals-disk.img");
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kMask, true));
  ASSERT_TRUE(d.runtocompletion());
  auto* fat = dynamic_cast<tfatscan_module*>(devscan_getmodule(d.ctx(), kScanModuleFat));
  auto* ex = exfatscan_moduleof(d.ctx());
  ASSERT_TRUE(fat && ex && fat->state);
  fat->update_volumes_sync(true, nullptr);
  ex->update_volumes_sync(true, nullptr);

  const vol& f = vols[0];
  int main = 0, rivals = 0;
  for (const foundvolume& r : fat->vols.entries) {
    const fatscan_volume& v = fat->state->volumes[size_t(r.index)];
    if (v.datastart != (f.offset / 512) + f.data) continue;
    SCOPED_TRACE(v.spc);
    if (int64_t(v.spc) * 512 == f.cluster) {
      main++;
      EXPECT_EQ(r.state, 0);
      EXPECT_EQ(r.start(), f.offset);
      EXPECT_GT(r.minsize(), 0);
      EXPECT_LE(r.minsize(), f.size);
      EXPECT_EQ(r.permille[0], 1000) << "boot sector, FAT and root";
    } else {
      rivals++;
      // Another cluster size at the same data start, placed by nothing else, while the real one
      // has its boot sector: not listed.
      EXPECT_EQ(r.state, 3) << "another cluster size at the same data start";
      EXPECT_GT(r.minsize(), 0);
      EXPECT_EQ(r.permille[0], 0);
    }
  }
  EXPECT_EQ(main, 1);
  EXPECT_GT(rivals, 0) << "the disk no longer makes rivals";

  const vol& x = vols[1];
  const int64_t heap = x.offset + x.data * 512;
  bool real = false;
  for (size_t i = 0; i < ex->vinfo.size() && i < ex->vols.entries.size(); i++) {
    const exfatscan_key& k = ex->vinfo[i].key;
    const foundvolume& r = ex->vols.entries[i];
    SCOPED_TRACE(k.position);
    if (k.position == heap && k.clustersize == x.cluster) {
      real = true;
      EXPECT_EQ(r.state, 0);
      EXPECT_EQ(r.start(), x.offset);
    } else if (k.position == heap - 12 * 512 || k.position == heap + 12 * 512) {
      EXPECT_EQ(r.state, 3) << "a boot sector read as the other copy";
    } else if (k.position > x.offset && k.position < heap) {
      EXPECT_EQ(r.state, 2) << "a start inside the volume";
    }
  }
  EXPECT_TRUE(real);
  d.stop();
}

}  // namespace
}  // namespace vorn
