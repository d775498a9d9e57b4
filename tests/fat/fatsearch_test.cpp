// The FAT search on the disks of tests/fixtures/fat-search.sh (FAT12, FAT16 and FAT32 volumes of
// several cluster sizes made by mkfs.fat, their layout from fsstat): every volume yields a
// candidate at fsstat's data start and cluster size, intact or damaged (boot sector zeroed, boot
// and backup zeroed, the first FAT zeroed, the partition table removed), and the volume test
// finds fsstat's FAT copies, root and boot sectors. Also the fragment report, the jumping scan's
// passes, the candidate order and the "[fatscan]" log section read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../devices/devtest_support.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "fat/fatcfg.h"
#include "fat/fatdrv.h"
#include "fat/fatscan.h"
#include "fat/fatscan_export.h"
#include "fat/fatscan_flags.h"
#include "fat/fatscan_module.h"
#include "fattest_support.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// One volume of the fixture's table, positions in disk sectors.
struct layout {
  std::string image;
  int64_t start = 0;
  int type = 0;
  uint32_t spc = 0;
  int64_t data = 0, fat0 = 0, fat1 = 0, root = -1, rootclus = -1, backup = -1;
};

// Judges every sector of the device as the device scan does while its blocks pass (flagged:
// with the blocks' quick-look flags, as the FAT module does).
void judgedevice(device* dev, fat_scan_info* s, bool flagged = false) {
  const int64_t size = int64_t(dev->geometry.lbasize);
  std::vector<uint8_t> block(size_t(4096) * 512), flags(4096);
  for (int64_t at = 0; at < size; at += 4096) {
    const int64_t n = std::min<int64_t>(4096, size - at);
    uint64_t done = 0;
    ASSERT_EQ(_readdev(dev, 0, block.data(), at, uint64_t(n) * 512, &done, nullptr, 0, 0), 0);
    const std::span<const uint8_t> data = std::span<const uint8_t>(block).first(size_t(n) * 512);
    if (flagged) fatscan_unitflags(data, flags);
    fatscan_judgesectors(s, at, data,
                         flagged ? std::span<const uint8_t>(flags).first(size_t(n))
                                 : std::span<const uint8_t>());
  }
}

// The FAT module of a device scan over the whole device, fed the blocks of a linear scan of
// 8,192 sectors each, as the scan thread feeds it; nil when it cannot be made.
tfatscan_module* modulescan(device* dev) {
  devscan_info* ctx = devscan_allocinfo(dev);
  auto* m = ctx ? devscan_newmodule<tfatscan_module>(ctx) : nullptr;
  if (!m) return nullptr;
  const int64_t size = int64_t(dev->geometry.lbasize);
  ctx->rangestart = 0;
  ctx->rangeend = size;
  ctx->block = 8192;
  ctx->inc = 0;
  m->onSetDevScanInfo();
  if (!m->state || dev->fatscan.get() != m->state) return nullptr;
  ctx->scanbuf.assign(size_t(ctx->block) * 512, 0);
  for (int64_t sec = 0; sec < size; sec += ctx->block) {
    const int64_t n = std::min<int64_t>(ctx->block, size - sec);
    uint64_t done = 0;
    if (_readdev(dev, 0, ctx->scanbuf.data(), sec, uint64_t(n) * 512, &done, nullptr, 0, 0) != 0)
      return nullptr;
    ctx->sec = sec;
    ctx->readsectors = sec;
    m->processblock(uint32_t(n * 512), 0, sec, sec, 0);
  }
  m->processblock(0, 0, size, size, 0);
  return m;
}

class FatSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = VORN_FAT_IMAGES + std::string("/search");
    int status = 0;
    test::run("bash " + std::string(VORN_TEST_FIXTURES) + "/fat-search.sh " + dir +
                  " >/dev/null 2>&1",
              &status);
    if (status != 0) GTEST_SKIP() << "fat-search.sh failed or a tool is missing";
    std::ifstream in(dir + "/fat-search.tsv");
    for (std::string line; std::getline(in, line);) {
      const auto f = test::splittabs(line);
      if (f.size() < 10) continue;
      layout l;
      l.image = f[0];
      l.start = std::stoll(f[1]);
      l.type = std::stoi(f[2]);
      l.spc = uint32_t(std::stoul(f[3]));
      l.data = std::stoll(f[4]);
      l.fat0 = std::stoll(f[5]);
      l.fat1 = std::stoll(f[6]);
      l.root = std::stoll(f[7]);
      l.rootclus = std::stoll(f[8]);
      l.backup = std::stoll(f[9]);
      volumes.push_back(l);
    }
    ASSERT_EQ(volumes.size(), 5u);
  }
  // Scans sectors first..last of the device and tests every candidate.
  static fat_scan_info* search(device* dev, int64_t first, int64_t last) {
    fat_scan_info* s = nullptr;
    EXPECT_TRUE(fat_prepare_device_to_scan(dev, s, false));
    EXPECT_TRUE(fat_allocscanbuffer(s));
    _fat_setscanrange(s, first, last);
    for (int guard = 0; s->scanning() && guard < 1000000; guard++) fat_ScanDisk(s);
    EXPECT_FALSE(s->scanning());
    EXPECT_EQ(s->totalread, s->range_end - s->range_start + 1);
    EXPECT_TRUE(fat_allocscanbuffer(s));
    for (int32_t i = 0; i < s->count; i++) fatscan_TestFATStart(s, i, 0, nullptr);
    return s;
  }
  static const fatscan_volume* candidate(fat_scan_info* s, const layout& l) {
    for (int32_t i = 0; i < s->count; i++) {
      const fatscan_volume& v = s->volumes[size_t(i)];
      if (v.datastart == l.data && v.spc == l.spc) return &v;
    }
    return nullptr;
  }
  // A copy of the image with count sectors zeroed at each of the positions.
  std::string damaged(const std::string& name, const std::vector<std::pair<int64_t, int64_t>>& zero) {
    const std::string path = scratch.file(name);
    test::run("cp --sparse=always " + dir + "/fat-search.img " + path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    for (const auto& [at, n] : zero) {
      const std::vector<uint8_t> z(size_t(n) * 512, 0);
      EXPECT_EQ(::pwrite(fd, z.data(), z.size(), at * 512), ssize_t(z.size()));
    }
    ::close(fd);
    return path;
  }
  // The FAT volumes TestDisk's search finds on a disk without its partition table, by the
  // sector of the boot sector it found each by; empty when testdisk is missing.
  std::vector<int64_t> testdisk(const std::string& image) {
    std::vector<int64_t> out;
    if (!test::havetool("testdisk")) return out;
    const std::string work = scratch.file("testdisk");
    fs::remove_all(work);
    fs::create_directories(work);
    test::run("cd '" + work + "' && testdisk /log /cmd '" + image +
              "' partition_none,analyze,search >/dev/null 2>&1");
    std::ifstream in(work + "/testdisk.log");
    const std::regex hd(R"(heads/cylinder \d+ \(FAT\) != (\d+) \(HD\))");
    const std::regex st(R"(sect/track \d+ \(FAT\) != (\d+) \(HD\))");
    const std::regex found(R"(^\s+[PDL*]?\s*FAT(12|16|32)\s+(\d+)\s+(\d+)\s+(\d+)\s)");
    int64_t heads = 255, sectors = 63;
    bool table = false;
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_search(line, m, hd)) heads = std::stoll(m[1]);
      if (std::regex_search(line, m, st)) sectors = std::stoll(m[1]);
      if (line.find("interface_write()") != std::string::npos) {
        table = true;
        out.clear();
      }
      if (table && std::regex_search(line, m, found))
        out.push_back((std::stoll(m[2]) * heads + std::stoll(m[3])) * sectors + std::stoll(m[4]) -
                      1);
    }
    return out;
  }
  std::string dir;
  test::ScratchDir scratch;
  std::vector<layout> volumes;
};

// Intact and damaged copies of the disk: every volume is found at fsstat's data start and
// cluster size, and its test rebuilds what survives.
TEST_F(FatSearch, EveryVolumeFoundAndRebuilt) {
  enum damage { none, table, boot, bootandbackup, firstfat };
  for (damage d : {none, table, boot, bootandbackup, firstfat}) {
    SCOPED_TRACE(int(d));
    std::vector<std::pair<int64_t, int64_t>> zero;
    if (d == table) zero.push_back({0, 1});
    for (const layout& l : volumes) {
      if (l.image != "fat-search.img") continue;
      if (d == boot || d == bootandbackup) zero.push_back({l.start, 1});
      if (d == bootandbackup && l.backup >= 0) zero.push_back({l.backup, 1});
      if (d == firstfat) zero.push_back({l.fat0, l.fat1 - l.fat0});
    }
    const std::string path = d == none ? dir + "/fat-search.img" : damaged("d.img", zero);
    test::DevicePtr dev = test::imagedevice(path);
    ASSERT_TRUE(dev);
    fat_scan_info* s = search(dev.get(), 0, int64_t(dev->geometry.lbasize) - 1);
    // Where a boot sector or its backup survives, every volume TestDisk finds is in the list at
    // the data start its boot sector gives (a FAT32 found again by its backup, 6 sectors in,
    // is the same volume).
    if (d != bootandbackup) {
      const std::vector<int64_t> td = testdisk(path);
      int checked = 0;
      for (int64_t at : td) {
        SCOPED_TRACE("TestDisk's volume at " + std::to_string(at));
        const layout* l = nullptr;
        for (const layout& x : volumes)
          if (x.image == "fat-search.img" && (x.start == at || x.backup == at)) l = &x;
        ASSERT_NE(l, nullptr);
        EXPECT_NE(candidate(s, *l), nullptr);
        checked++;
      }
      if (test::havetool("testdisk")) {
        EXPECT_GE(checked, d == boot ? 1 : 4);
      }
    }
    for (const layout& l : volumes) {
      if (l.image != "fat-search.img") continue;
      SCOPED_TRACE("volume at " + std::to_string(l.start));
      const fatscan_volume* v = candidate(s, l);
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(v->tested);
      EXPECT_GE(v->found, 1u);
      if (l.type == 32)
        EXPECT_EQ(v->rootclus, l.rootclus);
      else
        EXPECT_EQ(v->rootstart, l.root);
      if (l.type == 12) {
        // FAT12 tables have no sector test: the root and the boot sector are found, the copies
        // are left to the volume's parameters (its boot sector, or their reconstruction).
        EXPECT_EQ(v->boot, d == boot || d == bootandbackup ? -1 : l.start);
        continue;
      }
      EXPECT_EQ(v->fs, l.type == 32 ? 2 : 1);
      // The parameters built from the candidate place the FATs, the root and the data where
      // fsstat has them, whatever was lost; the start is the boot sector's when one survived.
      fat_initparams p;
      ASSERT_TRUE(fat_devscan_newvolume(dev.get(), int32_t(v - s->volumes.get()), p, false));
      const int64_t start = p.volstart / 512;
      EXPECT_EQ(p.fattype, l.type == 32 ? kFat32 : kFat16);
      EXPECT_EQ(p.bps, 512u);
      EXPECT_EQ(p.spc, l.spc);
      EXPECT_EQ(p.nfats, 2);
      EXPECT_EQ(p.spf, uint32_t(l.fat1 - l.fat0));
      EXPECT_EQ(start + p.reserved, l.fat0);
      EXPECT_EQ(start + p.firstdatasector, l.data);
      if (l.type == 32)
        EXPECT_EQ(p.rootcluster, uint32_t(l.rootclus));
      else
        EXPECT_EQ(p.rootentries, (l.data - l.root) * 16);
      if (d != bootandbackup && (d != boot || l.type == 32)) {
        EXPECT_EQ(start, l.start);
      }
      EXPECT_GT(p.clustercount, 0u);
      EXPECT_LE(p.volstart + p.maxsize, int64_t(dev->geometry.lbasize) * 512);
      EXPECT_EQ(p.fatchoice, kFatUseAuto);
      EXPECT_EQ(p.autoreconstruct, 1);
      ASSERT_TRUE(fat_devscan_newvolume(dev.get(), int32_t(v - s->volumes.get()), p, true));
      EXPECT_EQ(p.autoreconstruct, 0);
      switch (d) {
        case none:
        case table:
          EXPECT_EQ(v->fat1, l.fat0);
          EXPECT_TRUE(v->fat1_found && v->fat2_found);
          EXPECT_EQ(v->boot, l.start);
          break;
        case boot:
          EXPECT_EQ(v->fat1, l.fat0);
          EXPECT_TRUE(v->fat1_found && v->fat2_found);
          EXPECT_EQ(v->boot, -1);
          EXPECT_EQ(v->bootcopy, l.backup);  // FAT32: the backup; FAT12/16 have none
          break;
        case bootandbackup:
          EXPECT_EQ(v->fat1, l.fat0);
          EXPECT_TRUE(v->fat1_found && v->fat2_found);
          EXPECT_EQ(v->boot, -1);
          EXPECT_EQ(v->bootcopy, -1);
          break;
        case firstfat:
          // Only the second copy is left: found at its place; the boot sector below it is found
          // too.
          EXPECT_EQ(v->boot, l.start);
          EXPECT_TRUE(v->fat1_found != v->fat2_found);
          EXPECT_EQ(v->fat1, l.fat1);
          break;
      }
    }
  }
}

// The volume tests remember what single sectors are not (no FAT sector, directory or boot
// sector) for the tests of other candidates. Tested each on its own (nothing remembered) and
// all in a row, then again in the reverse order (the sectors remembered), every candidate of
// the intact and of damaged disks comes out the same.
TEST_F(FatSearch, VolumeTestsAnswerTheSameWithSectorsRemembered) {
  auto fields = [](const fatscan_volume& v) {
    return std::vector<int64_t>{v.spc,        v.datastart,  v.rootstart, v.rootclus, v.fat1,
                                v.fat1_found, v.fat2_found, v.boot,      v.bootcopy, v.fs,
                                v.tested};
  };
  for (int d = 0; d < 3; d++) {
    SCOPED_TRACE(d);
    std::vector<std::pair<int64_t, int64_t>> zero;
    for (const layout& l : volumes) {
      if (l.image != "fat-search.img") continue;
      if (d == 1) zero.push_back({l.start, 1});
      if (d == 1 && l.backup >= 0) zero.push_back({l.backup, 1});
      if (d == 2) zero.push_back({l.fat0, l.fat1 - l.fat0});
    }
    const std::string path = d == 0 ? dir + "/fat-search.img" : damaged("m.img", zero);
    test::DevicePtr dev = test::imagedevice(path);
    ASSERT_TRUE(dev);
    fat_scan_info* s = nullptr;
    ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
    ASSERT_TRUE(fat_allocscanbuffer(s));
    _fat_setscanrange(s, 0, int64_t(dev->geometry.lbasize) - 1);
    for (int guard = 0; s->scanning() && guard < 1000000; guard++) fat_ScanDisk(s);
    ASSERT_TRUE(fat_allocscanbuffer(s));
    const int32_t n = s->count;
    ASSERT_GT(n, 5);
    std::vector<fatscan_volume> fresh(s->volumes.get(), s->volumes.get() + n);
    for (fatscan_volume& v : fresh) v = fatscan_volume{v.spc, v.datastart};
    const size_t count = static_cast<size_t>(n);
    std::vector<std::vector<int64_t>> alone(count), inrow(count), reverse(count);
    for (int32_t i = 0; i < n; i++) {
      s->walkmemo.clear();
      s->volumes[size_t(i)] = fresh[size_t(i)];
      fatscan_TestFATStart(s, i, 0, nullptr);
      alone[size_t(i)] = fields(s->volumes[size_t(i)]);
    }
    s->walkmemo.clear();
    s->walkmemo.hits = 0;
    for (int32_t i = 0; i < n; i++) {
      s->volumes[size_t(i)] = fresh[size_t(i)];
      fatscan_TestFATStart(s, i, 0, nullptr);
      inrow[size_t(i)] = fields(s->volumes[size_t(i)]);
    }
    for (int32_t i = n - 1; i >= 0; i--) {
      s->volumes[size_t(i)] = fresh[size_t(i)];
      fatscan_TestFATStart(s, i, 0, nullptr);
      reverse[size_t(i)] = fields(s->volumes[size_t(i)]);
    }
    EXPECT_EQ(inrow, alone);
    EXPECT_EQ(reverse, alone);
    EXPECT_GT(s->walkmemo.hits, 0u);
    EXPECT_GT(s->walkmemo.bytes(), 0);
    // The answers taken by the device scan as its blocks pass, before any test.
    s->walkmemo.clear();
    s->walkmemo.hits = 0;
    judgedevice(dev.get(), s);
    for (int32_t i = 0; i < n; i++) {
      s->volumes[size_t(i)] = fresh[size_t(i)];
      fatscan_TestFATStart(s, i, 0, nullptr);
      EXPECT_EQ(fields(s->volumes[size_t(i)]), alone[size_t(i)]) << "candidate " << i;
    }
    EXPECT_GT(s->walkmemo.hits, 0u);
  }
}

// Every sector of the disk (boot sectors, FATs, directories, zeros, files) and of generated
// FAT32-like and random sectors: the answers taken as the scan passes are the tests' own
// (FAT32: exactly; boot sectors: only where the boot test refuses; the other two only where
// their tests refuse), with or without the blocks' quick-look flags.
TEST_F(FatSearch, SectorsJudgedAsTheScanPassesAnswerAsTheTests) {
  std::vector<uint8_t> disk = test::readat(dir + "/fat-search.img", 0, 32 << 20);
  ASSERT_EQ(disk.size(), size_t(32) << 20);
  uint64_t x = 0x243F6A8885A308D3ull;
  auto next = [&x] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  for (int k = 0; k < 6000; k++) {
    std::vector<uint8_t> sec(512, 0);
    const uint32_t zeros = uint32_t(next() % 17), chains = uint32_t(next() % 17);
    const uint32_t block = uint32_t(next() % 3);
    for (uint32_t i = 0; i < 128; i++) {
      const uint32_t r = uint32_t(next() % 16), pick = uint32_t(next() % 64);
      uint32_t v = r < zeros ? 0 : r < zeros + chains ? block * 128 + i + 1
                             : pick < 3 ? kFat32Eoc : uint32_t(next());
      if (k % 3 == 2) v = uint32_t(next());
      bytes::putle32(sec, i * 4, v);
    }
    disk.insert(disk.end(), sec.begin(), sec.end());
  }
  test::DevicePtr dev = test::memdevice(disk);
  ASSERT_TRUE(dev);
  fat_scan_info* s = nullptr;
  ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
  using memo = fatscan_walkmemo;
  // Judged with the quick-look flags: every sector's answers those of the judging without.
  judgedevice(dev.get(), s);
  std::vector<uint8_t> plain(disk.size() / 512);
  for (size_t k = 0; k < plain.size(); k++)
    for (uint32_t a = 0; a < memo::kAnswers; a++)
      plain[k] |= uint8_t(s->walkmemo.has(int64_t(k), memo::answer(a)) << a);
  s->walkmemo.clear();
  judgedevice(dev.get(), s, true);
  for (size_t k = 0; k < plain.size(); k++)
    for (uint32_t a = 0; a < memo::kAnswers; a++)
      ASSERT_EQ(s->walkmemo.has(int64_t(k), memo::answer(a)), bool(plain[k] >> a & 1))
          << "sector " << k << " answer " << a;
  int fat32 = 0, boots = 0, refused = 0;
  for (size_t at = 0; at < disk.size(); at += 512) {
    const std::span<const uint8_t> sec(disk.data() + at, 512);
    const int64_t sector = int64_t(at / 512);
    int64_t i = -1;
    const bool isfat32 = !fat_fat32_sector_refused(sec) && fat_fasttest_fat32_sector(sec, i) && i >= 0;
    ASSERT_EQ(s->walkmemo.has(sector, memo::kNoFat32), !isfat32) << "sector " << sector;
    bool f32 = false;
    const bool boot = fattools_testfatbootsector(sec, 512, f32) && bytes::le16(sec, 0x0E) &&
                      sec[0x10];
    if (boot) {
      ASSERT_FALSE(s->walkmemo.has(sector, memo::kNoBoot)) << "sector " << sector;
    }
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    if (s->walkmemo.has(sector, memo::kNoDir)) {
      ASSERT_FALSE(_fat_fasttest_dir_sector(sec, 0xFFF0, errors, endmark, dotpair, false) &&
                   !dotpair);
    }
    if (s->walkmemo.has(sector, memo::kNoFat16)) {
      ASSERT_FALSE(fat_fasttest_fat16_sector(sec, i) && i >= 0);
    }
    fat32 += isfat32;
    boots += boot;
    refused += s->walkmemo.has(sector, memo::kNoFat32) && s->walkmemo.has(sector, memo::kNoBoot);
  }
  EXPECT_GT(fat32, 20);
  EXPECT_GE(boots, 4);
  EXPECT_GT(refused, 10000);
}

// A candidate that reaches 64 checks is tested at once, its test reading through the read
// buffer: the directory fragments after it in the same block are still found (in the FAT
// Search's own scan and in the device scan's module).
TEST(FatScanSectors, CandidateTestedMidBlockLeavesTheRestOfTheBlockFound) {
  // A block of 8,192 sectors of zeros, then 70 one-sector directories of a volume with one
  // sector per cluster whose data starts at 8,292: clusters 2 to 71, each naming the root.
  std::vector<uint8_t> disk(size_t(16384) * 512, 0);
  const int64_t ds = 8292;
  for (uint32_t c = 2; c < 72; c++) {
    uint8_t* e = disk.data() + size_t(ds + c - 2) * 512;
    std::memcpy(e, ".          ", 11);
    std::memcpy(e + 32, "..         ", 11);
    e[11] = e[32 + 11] = 0x10;
    e[26] = uint8_t(c);
  }
  test::DevicePtr dev = test::memdevice(disk);
  ASSERT_TRUE(dev);
  auto spc1 = [ds](fat_scan_info* s) -> const fatscan_volume* {
    for (int32_t i = 0; s && i < s->count; i++)
      if (s->volumes[size_t(i)].spc == 1 && s->volumes[size_t(i)].datastart == ds)
        return &s->volumes[size_t(i)];
    return nullptr;
  };
  {
    fat_scan_info* s = nullptr;
    ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
    ASSERT_TRUE(fat_allocscanbuffer(s));
    _fat_setscanrange(s, 0, int64_t(dev->geometry.lbasize) - 1);
    for (int guard = 0; s->scanning() && guard < 100000; guard++) fat_ScanDisk(s);
    const fatscan_volume* v = spc1(s);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->tested);
    EXPECT_EQ(v->found, 70u);
    EXPECT_EQ(s->dirclus.count(), 70);
    clear_fat_scan_info(s);
  }
  tfatscan_module* m = modulescan(dev.get());
  ASSERT_NE(m, nullptr);
  const fatscan_volume* v = spc1(m->state);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->tested);
  EXPECT_EQ(v->found, 70u);
  dev->devscan.reset();
}

// 64 sectors per cluster on a FAT32 volume of 2.1 GiB (the range around its start).
TEST_F(FatSearch, LargeClusters) {
  const layout& l = volumes.back();
  ASSERT_EQ(l.spc, 64u);
  test::DevicePtr dev = test::imagedevice(dir + "/" + l.image);
  ASSERT_TRUE(dev);
  fat_scan_info* s = search(dev.get(), 0, l.data + 64 * 64);
  const fatscan_volume* v = candidate(s, l);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->fs, 2);
  EXPECT_EQ(v->rootclus, 2);
  EXPECT_EQ(v->fat1, l.fat0);
  EXPECT_TRUE(v->fat1_found && v->fat2_found);
  EXPECT_EQ(v->boot, l.start);
}

// A saved log read back gives the same state; a log of 4,096-byte sectors converts its byte
// offsets to another sector size and is marked as another device's.
TEST_F(FatSearch, LogReadsBack) {
  test::DevicePtr dev = test::imagedevice(dir + "/fat-search.img");
  ASSERT_TRUE(dev);
  fat_scan_info* s = search(dev.get(), 0, 65535);
  ASSERT_GT(s->count, 0);
  s->volumesortcol = 2;
  // Counters of 2^31 and more are written unsigned.
  s->folder_frags_found = 0x80000005u;
  s->volumes[0].found = 3000000000u;
  logwriter_memory w;
  ASSERT_TRUE(store_fat_scaninfo_lines(s, w));
  EXPECT_EQ(s->log_changed, 0);
  const std::string text = "[fatscan]\n" + w.text;
  struct copy {
    std::vector<fatscan_volume> v;
    std::vector<int64_t> frags, clus;
    int64_t range[2], pos[5];
  };
  auto take = [](fat_scan_info* t) {
    copy c;
    for (int32_t i = 0; i < t->count; i++) c.v.push_back(t->volumes[size_t(i)]);
    c.frags = t->dirfrags.ofs;
    c.clus = t->dirclus.ofs;
    c.range[0] = t->range_start;
    c.range[1] = t->range_end;
    const int64_t p[5] = {t->block, t->inc, t->first, t->shift, t->sec};
    std::copy(p, p + 5, c.pos);
    return c;
  };
  const copy before = take(s);
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.c_str(), text.size(), 512, '[', 0);
  char line[513] = {};
  fat_scan_info* loaded = nullptr;
  ASSERT_TRUE(_load_fat_scaninfo(reader, dev.get(), loaded, nullptr, false, line));
  reader.loaddone();
  ASSERT_NE(loaded, nullptr);
  const copy after = take(loaded);
  ASSERT_EQ(after.v.size(), before.v.size());
  for (size_t i = 0; i < before.v.size(); i++) {
    const fatscan_volume &a = before.v[i], &b = after.v[i];
    EXPECT_EQ(std::make_tuple(a.spc, a.datastart, a.rootstart, a.rootclus, a.fat1, a.fat1_found,
                              a.fat2_found, a.boot, a.bootcopy, a.fs, a.found, a.tested),
              std::make_tuple(b.spc, b.datastart, b.rootstart, b.rootclus, b.fat1, b.fat1_found,
                              b.fat2_found, b.boot, b.bootcopy, b.fs, b.found, b.tested))
        << i;
  }
  EXPECT_EQ(after.frags, before.frags);
  EXPECT_EQ(after.clus, before.clus);
  EXPECT_EQ(std::vector<int64_t>(after.range, after.range + 2),
            std::vector<int64_t>(before.range, before.range + 2));
  EXPECT_EQ(std::vector<int64_t>(after.pos, after.pos + 5),
            std::vector<int64_t>(before.pos, before.pos + 5));
  EXPECT_EQ(loaded->volumesortcol, 2);
  EXPECT_EQ(loaded->folder_frags_found, 0x80000005u);

  // A hand-made log: 4,096-byte sectors, an index past the capacity, a sort column of 7, no
  // parameter lines, a list cut at the end of the file.
  const std::string other =
      "[fatscan]\n"
      "scan_dev=\"some other disk\"\n"
      "scan_range=\"0x0-0x400000\"\n"
      "volumes_number=2\n"
      "volume0=\"FS:2; CLUS:0x1000; start:0x10000; size:0x0\"\n"
      "volume1=\"FS:1; CLUS:0x800; start:0x20000; size:0x0\"\n"
      "volume99999=\"FS:1; CLUS:0x800; start:0x20000; size:0x0\"\n"
      "volumesortcol=7\n"
      "dirfrags=\"5;0x1000,0x2000,\\\n"
      "0x3000,\\\n";
  reader = TTextFileEx();
  reader.loadinitEx(false, -1, other.c_str(), other.size(), 512, '[', 0);
  ASSERT_TRUE(_load_fat_scaninfo(reader, dev.get(), loaded, nullptr, false, line));
  reader.loaddone();
  EXPECT_TRUE(loaded->foreign_log);
  ASSERT_EQ(loaded->count.load(), 2);
  EXPECT_EQ(loaded->volumes[0].spc, 8u);  // 4,096 bytes on 512-byte sectors
  EXPECT_EQ(loaded->volumes[0].datastart, 0x10000 / 512);
  for (int32_t i = 0; i < 2; i++) {
    const fatscan_volume& v = loaded->volumes[size_t(i)];
    EXPECT_EQ(std::make_tuple(v.boot, v.bootcopy, v.fat1, v.rootstart, v.tested),
              std::make_tuple(int64_t(-1), int64_t(-1), int64_t(-1), int64_t(-1), uint8_t(0)));
  }
  EXPECT_EQ(loaded->volumesortcol, 1);
  EXPECT_EQ(loaded->dirfrags.ofs, (std::vector<int64_t>{0x1000, 0x2000, 0x3000}));
  EXPECT_EQ(loaded->range_end, 0x400000 / 512 - 1);

  // The whole file with its device line: the device that wrote it reads it as its own (the
  // line's quoted path once lost its closing quote and every log looked foreign).
  const std::string file = scratch.file("fatscan.log");
  const std::u16string file16(file.begin(), file.end());
  const int32_t fd = CreateFileExW(file16.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(store_fat_scaninfo(loaded, fd));
  CloseHandle(fd);
  const int32_t rd = OpenFileExW(file16.c_str(), kAccessRead);
  ASSERT_GE(rd, 0);
  reader = TTextFileEx();
  reader.loadinit(rd, nullptr, 512, '[', 0);
  line[0] = 0;
  ASSERT_TRUE(_load_fat_scaninfo(reader, dev.get(), loaded, nullptr, false, line));
  reader.loaddone();
  EXPECT_FALSE(loaded->foreign_log);
  EXPECT_EQ(loaded->count.load(), 2);
}

// A fragment's report: a root parent gives seven candidates (64 down to 1 sector per cluster
// on 512-byte sectors), "." of cluster 1 goes to the plain list, the same offset twice changes
// nothing, a later fragment of a candidate adds a check.
TEST_F(FatSearch, FragmentReports) {
  std::vector<uint8_t> disk(4 << 20, 0);
  test::DevicePtr dev = test::memdevice(disk);
  ASSERT_TRUE(dev);
  fat_scan_info* s = nullptr;
  ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
  auto dot = [](uint32_t c, uint32_t p) {
    std::vector<uint8_t> sec(512, 0);
    std::memcpy(sec.data(), ".          ", 11);
    std::memcpy(sec.data() + 32, "..         ", 11);
    sec[11] = sec[43] = 0x10;
    bytes::putle16(sec, 26, uint16_t(c));
    bytes::putle16(sec, 20, uint16_t(c >> 16));
    bytes::putle16(sec, 58, uint16_t(p));
    bytes::putle16(sec, 52, uint16_t(p >> 16));
    return sec;
  };
  bool added = false;
  auto sec = dot(10, 0);
  _OnFolderFound(s, sec, true, nullptr, added, 5000);
  EXPECT_TRUE(added);
  EXPECT_EQ(s->count.load(), 7);
  EXPECT_EQ(s->dirclus.count(), 1);
  sec = dot(10, 0);
  _OnFolderFound(s, sec, true, nullptr, added, 5000);
  EXPECT_FALSE(added);
  EXPECT_EQ(s->count.load(), 7);
  EXPECT_EQ(s->dirclus.count(), 1);
  sec = dot(1, 0);
  _OnFolderFound(s, sec, true, nullptr, added, 6000);
  EXPECT_FALSE(added);
  EXPECT_EQ(s->dirfrags.count(), 1);
  EXPECT_EQ(s->count.load(), 7);
  // Cluster 12 of the 4-sector candidate (data start 5000 - 8 × 4 = 4968).
  sec = dot(12, 0);
  _OnFolderFound(s, sec, true, nullptr, added, 4968 + 10 * 4);
  int32_t four = -1;
  for (int32_t i = 0; i < s->count; i++)
    if (s->volumes[size_t(i)].spc == 4) four = i;
  ASSERT_GE(four, 0);
  EXPECT_EQ(s->volumes[size_t(four)].found, 2u);
  EXPECT_EQ(s->count.load(), 7);
}

// Fragments reported out of order, some twice, end sorted and unique with their clusters.
// Runs of sectors known to hold nothing: across words, chunks, holes and answers.
TEST(FatSearchLists, WalkMemoRuns) {
  using memo = fatscan_walkmemo;
  const uint32_t boot = 1u << memo::kNoBoot, both = boot | 1u << memo::kNoFat32;
  struct run {
    int64_t first, last;
    memo::answer a;
  };
  struct probe {
    int64_t sector, low;
    uint32_t mask;
    int64_t want;
  };
  constexpr int64_t c = memo::kChunk;
  struct testcase {
    std::vector<run> runs;
    std::vector<int64_t> holes;  // sectors left unknown
    std::vector<probe> probes;
  };
  const std::vector<testcase> cases = {
      {{}, {}, {{100, 0, boot, 101}}},
      {{{10, 100, memo::kNoBoot}}, {}, {{100, 0, boot, 10}, {100, 50, boot, 50}, {9, 0, boot, 10}}},
      {{{60, 200, memo::kNoBoot}}, {}, {{200, 0, boot, 60}, {127, 0, boot, 60}, {63, 0, boot, 60}}},
      {{{c - 5, c + 5, memo::kNoBoot}}, {}, {{c + 5, 0, boot, c - 5}, {c, 0, boot, c - 5}}},
      {{{0, 127, memo::kNoBoot}, {64, 127, memo::kNoFat32}},
       {},
       {{127, 0, both, 64}, {127, 0, boot, 0}}},
      {{{0, 127, memo::kNoBoot}}, {70}, {{127, 0, boot, 71}, {69, 0, boot, 0}, {70, 0, boot, 71}}},
      {{{0, 5, memo::kNoBoot}}, {}, {{5, 0, boot, 0}}},
      {{{3 * c - 1, 3 * c + 130, memo::kNoBoot}},
       {3 * c + 63},
       {{3 * c + 130, 0, boot, 3 * c + 64}}},
  };
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(k);
    memo m;
    for (const run& r : cases[k].runs)
      for (int64_t s = r.first; s <= r.last; s++)
        if (std::find(cases[k].holes.begin(), cases[k].holes.end(), s) == cases[k].holes.end())
          m.set(s, r.a);
    for (const probe& p : cases[k].probes)
      EXPECT_EQ(m.knownbelow(p.sector, p.low, p.mask), p.want) << p.sector << " " << p.low;
  }
}

// The run a walk must read before its next known sector equals the sector-by-sector answer:
// dense and sparse answers across words and chunks, chunks never set, every mask.
TEST(FatSearchLists, WalkMemoUnknownRuns) {
  using memo = fatscan_walkmemo;
  constexpr int64_t c = memo::kChunk;
  std::mt19937_64 g(85);
  for (int round = 0; round < 24; round++) {
    SCOPED_TRACE(round);
    memo m;
    // Chunks 2 and 4 of 0-5 stay unset; the others get runs of each answer, dense or sparse.
    const uint32_t density = round % 3 == 0 ? 2 : round % 3 == 1 ? 40 : 1000;
    for (int64_t chunk : {0, 1, 3, 5})
      for (int run = 0; run < 30; run++) {
        const int64_t first = chunk * c + int64_t(g() % uint64_t(c));
        const int64_t len = int64_t(g() % 3000);
        const uint32_t answers = g() % 2 ? 0xF : 1u << (g() % memo::kAnswers);
        for (int64_t s = first; s < first + len && s < (chunk + 1) * c; s++)
          if (g() % 1000 < density * 10)
            for (uint32_t a = 0; a < memo::kAnswers; a++)
              if (answers >> a & 1) m.set(s, memo::answer(a));
      }
    auto known = [&](int64_t s, uint32_t mask) {
      for (uint32_t a = 0; a < memo::kAnswers; a++)
        if ((mask >> a & 1) && !m.has(s, memo::answer(a))) return false;
      return true;
    };
    for (int probe = 0; probe < 400; probe++) {
      const uint32_t mask = 1u + uint32_t(g() % 15);
      const int64_t sector = int64_t(g() % uint64_t(6 * c));
      const int64_t low = std::max<int64_t>(0, sector - int64_t(g() % 5000));
      int64_t want = sector + 1;
      while (want > low && !known(want - 1, mask)) want--;
      ASSERT_EQ(m.unknownbelow(sector, low, mask), want)
          << "sector " << sector << " low " << low << " mask " << mask;
    }
  }
}

// Runs of up to 64 sectors set at once equal the same sectors set one by one, across words and
// chunks.
TEST(FatSearchLists, WalkMemoSetsRunsAtOnce) {
  using memo = fatscan_walkmemo;
  constexpr int64_t c = memo::kChunk;
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t first : {int64_t(0), int64_t(5), int64_t(63), int64_t(64), c - 3, 2 * c - 64, 7 * c + 31})
    for (uint32_t count : {1u, 7u, 33u, 64u}) {
      uint64_t no[memo::kAnswers];
      for (auto& w : no) w = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
      memo runs, single;
      runs.setrun(first, count, no);
      for (uint32_t k = 0; k < count; k++)
        for (uint32_t a = 0; a < memo::kAnswers; a++)
          if ((no[a] >> k) & 1) single.set(first + k, memo::answer(a));
      for (int64_t sector = first - 70; sector < first + 140; sector++)
        for (uint32_t a = 0; a < memo::kAnswers; a++)
          ASSERT_EQ(runs.has(sector, memo::answer(a)), single.has(sector, memo::answer(a)))
              << first << " " << count << " " << sector << " " << a;
    }
}

TEST(FatSearchLists, OutOfOrderInsertions) {
  fatscan_fraglist l;
  std::set<int64_t> seen;
  std::mt19937 g(77);
  for (int i = 0; i < 20000; i++) {
    const int64_t x = int64_t(g() % 15000) * 512;
    const bool fresh = seen.insert(x).second;
    EXPECT_EQ(fatscan_insert(l, x, uint32_t(x / 512), uint32_t(x / 1024), true), fresh ? 1 : 0);
  }
  EXPECT_EQ(l.count(), int32_t(seen.size()));
  fatscan_flush(l, true);
  const std::vector<int64_t> want(seen.begin(), seen.end());
  EXPECT_EQ(l.ofs, want);
  ASSERT_EQ(l.clus.size(), want.size() * 2);
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(l.clus[i * 2], uint32_t(want[i] / 512));
    EXPECT_EQ(l.clus[i * 2 + 1], uint32_t(want[i] / 1024));
  }
}

// One block's range: pass 1 reads it and the next call ends the scan.
TEST_F(FatSearch, OneBlockRange) {
  std::vector<uint8_t> disk(16 << 20, 0);
  test::DevicePtr dev = test::memdevice(disk);
  ASSERT_TRUE(dev);
  fat_scan_info* s = nullptr;
  ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
  ASSERT_TRUE(fat_allocscanbuffer(s));
  const int64_t block = s->block;
  _fat_setscanrange(s, block * 2, block * 3 - 1);
  fat_ScanDisk(s);
  EXPECT_TRUE(s->scanning());
  fat_ScanDisk(s);
  EXPECT_FALSE(s->scanning());
}

// Sorting by data start: -1 after the others, equal keys by index.
TEST(FatSearchOrder, DataStartSortsMinusOneLast) {
  std::unique_ptr<fat_scan_info> s = alloc_fat_scan_info();
  const int64_t starts[] = {500, -1, 100, 500, -1, 50};
  for (int64_t d : starts) {
    ASSERT_TRUE(onvolinfo(s.get(), s->count));
    s->volumes[size_t(s->count - 1)].datastart = d;
  }
  s->volumesortcol = 2;
  s->volumeselected = 3;
  dlg_fat_sort_volumes(s.get(), true);
  EXPECT_EQ(s->order, (std::vector<int32_t>{5, 2, 0, 3, 1, 4}));
  EXPECT_EQ(s->focused, 3);
  s->volumesortcol = 0;
  dlg_fat_sort_volumes(s.get(), true);
  EXPECT_EQ(s->order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

// Candidates with little evidence get a layout that fits in front of their data start: a FAT16
// without a root start gets 32 root sectors, a FAT32 with only its backup boot sector starts 6
// sectors before it, a boot sector's total bounds the volume, and records that cannot describe a
// volume are refused.
TEST_F(FatSearch, ParametersFromLittleEvidence) {
  const layout* f16 = nullptr;
  const layout* f32 = nullptr;
  for (const layout& l : volumes) {
    if (l.image != "fat-search.img") continue;
    if (l.type == 16 && !f16) f16 = &l;
    if (l.type == 32) f32 = &l;
  }
  ASSERT_TRUE(f16 && f32);
  test::DevicePtr dev = test::imagedevice(dir + "/fat-search.img");
  ASSERT_TRUE(dev);
  fat_scan_info* s = nullptr;
  ASSERT_TRUE(fat_prepare_device_to_scan(dev.get(), s, false));
  auto record = [&](fatscan_volume v) {
    const int32_t i = s->count;
    EXPECT_TRUE(onvolinfo(s, i));
    s->volumes[size_t(i)] = v;
    return i;
  };
  fatscan_volume v16;
  v16.spc = f16->spc;
  v16.datastart = f16->data;
  v16.fs = 1;
  v16.tested = 1;
  fat_initparams p;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(v16), p, false));
  EXPECT_EQ(p.fattype, kFat16);
  EXPECT_EQ(p.rootentries, 512);
  EXPECT_GE(p.reserved, 1u);
  EXPECT_EQ(p.volstart / 512 + p.reserved + 2 * p.spf + 32, uint64_t(f16->data));

  fatscan_volume v32;
  v32.spc = f32->spc;
  v32.datastart = f32->data;
  v32.fs = 2;
  v32.tested = 1;
  v32.bootcopy = f32->backup;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(v32), p, false));
  EXPECT_EQ(p.volstart / 512, f32->backup - 6);
  EXPECT_EQ(p.totalsectors, 81920);  // the backup's total, below the room left on the disk
  v32.bootcopy = -1;
  v32.boot = f32->start;
  v32.fat1 = f32->fat0;
  v32.fat1_found = v32.fat2_found = 1;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(v32), p, false));
  EXPECT_EQ(p.totalsectors, 81920);
  EXPECT_EQ(p.minsize, 81920 * 512);
  EXPECT_EQ(p.spf, uint32_t(f32->fat1 - f32->fat0));

  // Untested: taken as FAT32 with a root at cluster 2.
  fatscan_volume raw;
  raw.spc = 8;
  raw.datastart = 4096;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(raw), p, false));
  EXPECT_EQ(p.fattype, kFat32);
  EXPECT_EQ(p.rootcluster, 2u);
  EXPECT_EQ(p.volstart / 512 + p.reserved + p.nfats * int64_t(p.spf), 4096);

  // Evidence that leaves no room counts as not found: a FAT copy right below the data start
  // (a FAT of 0 sectors), a root of one sector with the copies below it.
  fatscan_volume ghost = v32;
  ghost.fat1 = f32->data - 1;
  fat_initparams plain;
  fatscan_volume noevidence = v32;
  noevidence.fat1 = -1;
  noevidence.fat1_found = noevidence.fat2_found = 0;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(noevidence), plain, false));
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(ghost), p, false));
  EXPECT_EQ(std::make_tuple(p.spf, p.reserved, p.nfats, p.volstart),
            std::make_tuple(plain.spf, plain.reserved, plain.nfats, plain.volstart));
  fatscan_volume tight = v16;
  tight.rootstart = f16->data - 1;
  tight.fat1 = f16->data - 2;
  tight.fat1_found = tight.fat2_found = 1;
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), record(tight), p, false));
  EXPECT_GT(p.spf, 0u);
  EXPECT_GE(p.reserved, 1u);
  EXPECT_EQ(p.volstart / 512 + p.reserved + p.nfats * int64_t(p.spf) + p.rootentries / 16,
            f16->data);

  struct bad {
    uint32_t spc;
    int64_t datastart;
  } bads[] = {{0, 4096}, {3, 4096}, {512, 4096}, {8, 0}, {8, -1},
              {8, int64_t(dev->geometry.lbasize)}, {8, 1}};
  for (const bad& b : bads) {
    fatscan_volume v;
    v.spc = b.spc;
    v.datastart = b.datastart;
    EXPECT_FALSE(fat_devscan_newvolume(dev.get(), record(v), p, false))
        << b.spc << " " << b.datastart;
  }
  EXPECT_FALSE(fat_devscan_newvolume(dev.get(), s->count, p, false));
  EXPECT_FALSE(fat_devscan_newvolume(dev.get(), -1, p, false));

  // The driver's answer for a found volume of the device scan: the same parameters.
  std::unique_ptr<tfsdrv> drv = tfatdrv::Init();
  std::vector<uint8_t> block(drv->paramsize, 0);
  ASSERT_TRUE(drv->devscan_volume_params(dev.get(), nullptr, false, 1, true, block.data()));
  ASSERT_TRUE(fat_devscan_newvolume(dev.get(), 1, p, true));
  const fat_initparams q = fat_initparams_fromblock(block.data());
  EXPECT_EQ(std::make_tuple(q.volstart, q.spf, q.reserved, q.totalsectors, q.autoreconstruct),
            std::make_tuple(p.volstart, p.spf, p.reserved, p.totalsectors, p.autoreconstruct));
  EXPECT_FALSE(drv->devscan_volume_params(dev.get(), nullptr, true, 1, true, block.data()));
  EXPECT_FALSE(drv->devscan_volume_params(dev.get(), nullptr, false, s->count, true, block.data()));
}

// The device scan's view of candidates: result groups, record data and the list's two columns.
TEST(FatScanExport, GroupsDataAndTexts) {
  std::unique_ptr<fat_scan_info> s = alloc_fat_scan_info();
  for (int i = 0; i < 6; i++) ASSERT_TRUE(onvolinfo(s.get(), i));
  auto cand = [](uint32_t found, uint8_t fs, bool tested) {
    fatscan_volume v;
    v.spc = 8;
    v.datastart = 10000;
    v.found = found;
    v.fs = fs;
    v.tested = tested;
    return v;
  };
  // 64 checks: the main group without root or FAT.
  EXPECT_EQ(fatscan_volgroup(s.get(), cand(64, 0, true)), 0);
  // A FAT32 root with a boot sector, or with both copies, or one copy and 3 checks.
  fatscan_volume v = cand(1, 2, true);
  v.rootclus = 2;
  EXPECT_EQ(fatscan_volgroup(s.get(), v), 2);  // one check and nothing else among 6: the rest
  v.bootcopy = 9000;
  EXPECT_EQ(fatscan_volgroup(s.get(), v), 0);
  v.bootcopy = -1;
  v.fat1 = 9100;
  v.fat1_found = 1;
  EXPECT_EQ(fatscan_volgroup(s.get(), v), 1);
  v.found = 3;
  EXPECT_EQ(fatscan_volgroup(s.get(), v), 0);
  // A FAT16 root counts from 2 checks.
  fatscan_volume w = cand(1, 1, true);
  w.rootstart = 9968;
  w.fat1 = 9900;
  w.fat1_found = w.fat2_found = 1;
  EXPECT_EQ(fatscan_volgroup(s.get(), w), 1);
  w.found = 2;
  EXPECT_EQ(fatscan_volgroup(s.get(), w), 0);
  // A boot sector and two agreeing folders, root and FATs unknown (a reformat): the main group;
  // with one folder only, not.
  fatscan_volume b = cand(2, 0, true);
  b.boot = 9000;
  EXPECT_EQ(fatscan_volgroup(s.get(), b), 0);
  b.found = 1;
  EXPECT_EQ(fatscan_volgroup(s.get(), b), 1);
  // Little evidence among more than 4 candidates: the rest.
  EXPECT_EQ(fatscan_volgroup(s.get(), cand(1, 0, false)), 2);
  EXPECT_EQ(fatscan_volgroup(s.get(), cand(2, 0, false)), 1);

  // Record data of the FAT16: boot at 9896, copies from 9900, root 9968..9999.
  w.boot = 9896;
  const fatscan_volumedata d = fatscan_volumedataof(w);
  EXPECT_EQ(d.spc, 8u);
  EXPECT_EQ(d.fs, 1u);
  EXPECT_EQ(d.flags, kFatDataTested | kFatDataBoot | kFatDataCopy | kFatDataBothCopies |
                         kFatDataRoot);
  EXPECT_EQ(d.reserved, 4u);
  EXPECT_EQ(d.fatsize, 34u);
  EXPECT_EQ(d.rootsize, 32u);
  EXPECT_EQ(fatscan_volumeposition(w, 512), 9896 * 512);
  EXPECT_EQ(fatscan_volumeposition(cand(1, 0, false), 512), 10000 * 512);
  struct text {
    fatscan_volume v;
    int32_t column;
    bool extended;
    int32_t room;
    std::u16string want;
  };
  fatscan_volume backup32 = v;
  backup32.bootcopy = 9006;
  backup32.fat1_found = 0;
  backup32.fat1 = -1;
  const text texts[] = {
      {w, 8, false, 64, u"B+ F++ R+"},
      {w, 8, true, 64, u"B(4)+ F(34)++ R(32)+ "},
      {w, 8, true, 12, u"B(4)+"},
      {backup32, 8, false, 64, u"B-+ F-- R+"},
      {backup32, 8, true, 64, u"B-(994)+ F-- R+"},
      {cand(3, 0, true), 8, false, 64, u"B-- F-- R-"},
      {cand(3, 0, false), 8, false, 64, u""},
      {w, 9, false, 64, u"4K:FAT16"},
      {w, 9, false, 8, u"4K"},
      {backup32, 9, false, 64, u"4K:FAT32"},
      {cand(1, 0, false), 9, false, 64, u"4K:-"},
  };
  for (const text& t : texts) {
    const std::u16string got =
        fatscan_columntext(fatscan_volumedataof(t.v), 512, t.column, t.extended, t.room);
    EXPECT_EQ(got, t.want) << std::string(got.begin(), got.end());
  }
  fatscan_volumedata odd;
  odd.spc = 3;
  EXPECT_EQ(fatscan_columntext(odd, 512, 9, false, 4), u"1536");
  odd.spc = 0;
  EXPECT_EQ(fatscan_columntext(odd, 512, 9, false, 64), u"?:-");
}

// The FAT module of the device scan on the disk without its partition table: fed the blocks of
// a linear scan, it finds every volume; a candidate opened untested is tested first; the
// exported records carry the boot sector's position, the cluster size and the evidence.
TEST_F(FatSearch, DeviceScanModule) {
  const std::string path = damaged("t.img", {{0, 1}});
  test::DevicePtr dev = test::imagedevice(path);
  ASSERT_TRUE(dev);
  tfatscan_module* m = modulescan(dev.get());
  ASSERT_NE(m, nullptr);
  fat_scan_info* s = m->state;
  for (const layout& l : volumes) {
    if (l.image != "fat-search.img") continue;
    SCOPED_TRACE("volume at " + std::to_string(l.start));
    const fatscan_volume* v = candidate(s, l);
    ASSERT_NE(v, nullptr);
    const int32_t i = int32_t(v - s->volumes.get());
    uint8_t handled = 1;
    EXPECT_TRUE(m->onvolumeopen(i, kRowVolume, handled));
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(v->tested);
    EXPECT_EQ(v->boot, l.start);
    m->onvolumeschanged();
    ASSERT_LT(size_t(i), m->vols.entries.size());
    const foundvolume& r = m->vols.entries[size_t(i)];
    EXPECT_EQ(r.start(), l.start * 512);
    EXPECT_EQ(r.checkcount(), v->found);
    fatscan_volumedata d;
    std::memcpy(&d, r.data, sizeof d);
    EXPECT_EQ(d.spc, l.spc);
    EXPECT_TRUE(d.flags & kFatDataTested);
    EXPECT_TRUE(d.flags & kFatDataBoot);
    char16_t text[64];
    m->GetText(r, 9, text, 63);
    EXPECT_EQ(std::u16string(text).substr(0, 2), l.spc == 4 ? u"2K" : l.spc == 2 ? u"1K" : u"51");
  }
  char16_t status[64];
  m->GetStatusText(-1, 0, status, 63);
  EXPECT_EQ(std::u16string(status).rfind(u"FAT:", 0), 0u);
  EXPECT_GT(m->log_elementsnum(), 0);
  // Its log section begins with its header, so that a scan log reads it back.
  logwriter_memory w;
  ASSERT_TRUE(m->store(w));
  EXPECT_EQ(w.text.rfind("[fatscan]\n", 0), 0u);
  const int32_t count = s->count;
  dev->devscan.reset();
  devscan_info* again = devscan_allocinfo(dev.get());
  auto* n = devscan_newmodule<tfatscan_module>(again);
  ASSERT_NE(n, nullptr);
  TTextFileEx r;
  r.loadinitEx(false, -1, w.text.data(), w.text.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  ASSERT_TRUE(r.loadgetnextstrex(line.data(), true));
  ASSERT_TRUE(n->load(&r, line.data()));
  r.loaddone();
  ASSERT_NE(n->state, nullptr);
  EXPECT_EQ(n->state->count, count);
  // The context goes with its modules, and the module with the device's search state.
  dev->devscan.reset();
  EXPECT_EQ(dev->fatscan.get(), nullptr);
}

// The module's background test takes at most six untested candidates, those with the most
// checks, single-check ones only when asked; its steps test them one by one.
TEST(FatScanModuleTask, SixBestCandidatesTested) {
  std::vector<uint8_t> disk(8 << 20, 0);
  test::DevicePtr dev = test::memdevice(disk);
  ASSERT_TRUE(dev);
  devscan_info* ctx = devscan_allocinfo(dev.get());
  auto* m = devscan_newmodule<tfatscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  ctx->rangestart = 0;
  ctx->rangeend = int64_t(dev->geometry.lbasize);
  ctx->block = 64;
  m->onSetDevScanInfo();
  fat_scan_info* s = m->state;
  ASSERT_TRUE(fat_allocscanbuffer(s));
  const uint32_t found[] = {1, 5, 2, 9, 1, 7, 3, 2, 8, 1};
  for (uint32_t f : found) {
    const int32_t i = s->count;
    ASSERT_TRUE(onvolinfo(s, i));
    s->volumes[size_t(i)].spc = 8;
    s->volumes[size_t(i)].datastart = 4096 + i * 64;
    s->volumes[size_t(i)].found = f;
  }
  s->volumes[3].tested = 1;  // the 9 is tested already
  m->fatscan_preparetask(1, 0);
  EXPECT_TRUE(m->taskpending);
  EXPECT_EQ(m->testtask.indexes, (std::vector<int32_t>{8, 5, 1, 6, 2, 7}));
  m->cleartask();
  m->fatscan_preparetask(1, 0x20);
  EXPECT_EQ(m->testtask.indexes, (std::vector<int32_t>{8, 5, 1, 6, 2, 7}));
  // Fewer candidates than room: single-check ones join only with the flag.
  for (int32_t i : {8, 5, 1, 6}) s->volumes[size_t(i)].tested = 1;
  m->cleartask();
  m->fatscan_preparetask(1, 0);
  EXPECT_EQ(m->testtask.indexes, (std::vector<int32_t>{2, 7}));
  m->cleartask();
  m->fatscan_preparetask(1, 0x20);
  // Behind a candidate of two checks the single-check ones are dropped.
  EXPECT_EQ(m->testtask.indexes, (std::vector<int32_t>{2, 7}));
  int steps = 0;
  while (m->fatscan_taskiterate() && steps < 100) steps++;
  EXPECT_EQ(steps, 2);
  EXPECT_FALSE(m->taskpending);
  EXPECT_TRUE(s->volumes[2].tested && s->volumes[7].tested);
  // Only single-check ones left: tested only when asked.
  m->fatscan_preparetask(1, 0);
  EXPECT_FALSE(m->taskpending);
  m->fatscan_preparetask(1, 0x20);
  EXPECT_EQ(m->testtask.indexes, (std::vector<int32_t>{0, 4, 9}));
  steps = 0;
  while (m->fatscan_taskiterate() && steps < 100) steps++;
  EXPECT_EQ(steps, 3);
  for (int32_t i : {0, 4, 9}) EXPECT_TRUE(s->volumes[size_t(i)].tested) << i;
  dev->devscan.reset();
}

// exFAT found volumes: without a boot sector a FAT at 12 sectors, one FAT, not used, the heap
// rounded up to 8 sectors and the volume ending with the cluster the span names; with the boot's fields those, the
// backup's position 12 sectors into the volume.
TEST(ExfatScanParams, WithAndWithoutBootSector) {
  exfatscan_evidence e;
  e.heappos = int64_t(10240 + 2048) * 512;
  e.clustersize = 4096;
  e.span = 1000;
  fat_initparams p;
  ASSERT_TRUE(exfat_devscan_newvolume(e, p, false));
  EXPECT_EQ(p.fattype, kExFat);
  EXPECT_EQ(p.bps, 512u);
  EXPECT_EQ(p.spc, 8u);
  EXPECT_EQ(p.reserved, 12u);
  EXPECT_EQ(p.nfats, 1);
  EXPECT_EQ(p.spf, 8u);                 // (1000 + 3) × 4 bytes
  EXPECT_EQ(p.firstdatasector, 24u);   // 12 + 8, a multiple of 8
  EXPECT_EQ(p.volstart, e.heappos - 24 * 512);
  // Clusters 2 to 1002: the cluster the extent names is the volume's last.
  EXPECT_EQ(p.totalsectors, 24 + 1001 * 8);
  EXPECT_EQ(p.clustercount, 1001u);
  EXPECT_EQ(p.fatchoice, kFatUseNone);
  EXPECT_EQ(p.copypos, 0);
  EXPECT_EQ(p.maxsize, 24 * 512 + 1001 * 4096);
  EXPECT_EQ(p.autoreconstruct, 1);

  e.sectorsize = 512;
  e.vollength = 16384;
  e.fatoffset = 2048;
  e.fatlength = 64;
  e.heapoffset = 4096;
  e.clustercount = 1500;
  e.rootcluster = 5;
  e.nfats = 2;
  e.volflags = 1;
  e.bootgrade = 1;
  e.copygrade = 2;
  e.heappos = int64_t(100000 + 4096) * 512;
  ASSERT_TRUE(exfat_devscan_newvolume(e, p, true));
  EXPECT_EQ(p.volstart, int64_t(100000) * 512);
  EXPECT_EQ(std::make_tuple(p.reserved, p.spf, p.rootcluster, p.firstdatasector, p.clustercount),
            std::make_tuple(2048u, 64u, 5u, 4096u, 1500u));
  EXPECT_EQ(p.fatchoice, kFatUse2);
  EXPECT_EQ(p.totalsectors, 16384);
  EXPECT_EQ(p.copypos, int64_t(100000 + 12) * 512);
  EXPECT_EQ(p.autoreconstruct, 0);
  e.vollength = 8192;  // the heap ends beyond: the total grows to it
  ASSERT_TRUE(exfat_devscan_newvolume(e, p, true));
  EXPECT_EQ(p.totalsectors, 4096 + 1500 * 8);
  e.heappos = 512;  // the volume would start before the device
  EXPECT_FALSE(exfat_devscan_newvolume(e, p, true));
}

}  // namespace
}  // namespace vorn
