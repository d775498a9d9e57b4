// Detection of the partitioning scheme from sector 0, the geometry that MBR entries imply and
// its adoption by the device, and the reset before a reload.
#include "partitions/partdetect.h"

#include <gtest/gtest.h>

#include <vector>

#include "devices/device.h"
#include "fakedrv.h"
#include "partsupport.h"

namespace vorn {
namespace {

using test::PartDevice;
// Builds small disk images in memory, opens them as devices and checks what the partition code
// leaves in the disk_info and in the device. Most images pass through devpart_detect, either by
// way of detect, which hands back two result fields, or directly where a test also needs the
// geometry. The adoption and reset tests skip detection and set the fields by hand before the call
// under test. In each case the device is opened and adjusted first, because _new_disk_info takes
// it as its argument.
constexpr int64_t kMiB = 1048576;
constexpr int64_t kSectors = 16384;  // 8 MiB of 512-byte sectors: one cylinder of 255 x 63

// An ext superblock 1,024 bytes into a volume at byte at, of blocks of 1,024 bytes.
void extsuper(std::vector<uint8_t>& img, size_t at, uint32_t blocks) {
  // Offset 4 holds the block count and offset 56 the ext magic. The block size field at offset 24
  // stays 0, which in ext means 1,024 bytes, so img must be blank there.
  bytes::putle32(img, at + 1024 + 4, blocks);
  bytes::putle16(img, at + 1024 + 56, 0xEF53);
}

// An Apple driver descriptor and the map's own entry.
void applemap(std::vector<uint8_t>& img) {
  // The map begins in block 1, so with 512-byte blocks its first entry lies at byte 512. The type
  // string sits 48 bytes into that entry, and the zeros of the blank image terminate it.
  img[0] = 'E', img[1] = 'R';
  img[2] = 0x02, img[3] = 0x00;  // block size 512, big-endian
  img[512] = 'P', img[513] = 'M';
  std::memcpy(img.data() + 512 + 48, "Apple_partition_map", 19);
}

// Values copied out, so that a test needs neither the device nor its list once detect has
// returned.
struct Detected {
  uint8_t scheme, detected;
};
// All ones means that the cylinders stay as opened. Every other value, 0 included, replaces them
// before the list is made.
Detected detect(std::vector<uint8_t> img, uint64_t cylinders = ~uint64_t(0)) {
  PartDevice dev = test::openmemory(std::move(img), 512);
  if (cylinders != ~uint64_t(0)) dev->params.init.cylinders = cylinders;
  disk_info* h = _new_disk_info(dev.get());
  TPopStatusRec* progress = nullptr;
  bool aborted = false;
  devpart_detect(h, dev.get(), progress, aborted);
  PopStatusClear(progress);
  return {h->pinfo.scheme, h->pinfo.detected};
}

TEST(Detect, SchemeFromSectorZero) {
  test::FakeDrivers drivers;
  struct Case {
    const char* what;
    std::vector<uint8_t> img;
    uint8_t scheme;
  };
  std::vector<Case> cases;
  auto blank = [] { return std::vector<uint8_t>(size_t(kSectors) * 512, 0); };
  // Entry k starts at LBA 1 + 4096 * k and takes 2,048 sectors, so entries never overlap: the
  // first covers 1 to 2048, the second 4097 to 6144. An MBR has room for four types at most.
  auto table = [&](std::initializer_list<uint8_t> types) {
    auto img = blank();
    int k = 0;
    for (uint8_t t : types) {
      test::putentry(img, 0, k, t, uint32_t(1 + 4096 * k), 2048);
      k++;
    }
    test::putsig(img, 0);
    return img;
  };
  // None of these images has a GPT header in sector 1, so the answer rests on the entry types
  // alone. One 0xEE is GPT, one beside another type is hybrid, and two of them count as an
  // ordinary MBR.
  cases.push_back({"0xEE alone", table({0xEE}), kSchemeGpt});
  cases.push_back({"0xEE and 0x07", table({0xEE, 0x07}), kSchemeHybrid});
  cases.push_back({"two 0xEE entries", table({0xEE, 0xEE}), kSchemeMbr});
  cases.push_back({"a plain MBR", table({0x07, 0x83}), kSchemeMbr});
  {
    auto img = blank();
    // The volume claims 15,384 of the 16,384 sectors; the gap of 1,000 does not stop it from
    // counting as the whole device.
    test::fat32boot(img, 0, uint32_t(kSectors - 1000));
    cases.push_back({"FAT32 filling the device but for 1,000 sectors", img, kSchemeFs});
  }
  {
    auto img = blank();
    test::fat32boot(img, 0, uint32_t(kSectors - 3000));
    cases.push_back({"FAT32 3,000 sectors short, no table either", img, kSchemeFs});
  }
  {
    auto img = blank();
    // 8,192 blocks of 1,024 bytes are exactly the 16,384 sectors of the device.
    extsuper(img, 0, uint32_t(kSectors / 2));
    cases.push_back({"ext filling the device", img, kSchemeFs});
  }
  {
    auto img = blank();
    // 4,096 blocks of 1,024 bytes cover 8,192 of the 16,384 sectors. At that size the superblock
    // no longer decides and no scheme is reported.
    extsuper(img, 0, uint32_t(kSectors / 4));
    cases.push_back({"ext on a quarter of the device", img, kSchemeNone});
  }
  {
    auto img = blank();
    applemap(img);
    cases.push_back({"Apple map", img, kSchemeApple});
  }
  cases.push_back({"nothing", blank(), kSchemeNone});
  for (Case& c : cases) {
    // The image is moved out, so a case can run once; its scheme and text stay valid for the
    // checks below.
    Detected d = detect(std::move(c.img));
    EXPECT_EQ(d.scheme, c.scheme) << c.what;
    EXPECT_EQ(d.detected, c.scheme != kSchemeNone) << c.what << ": nothing found detects again";
  }
  // The table is a regular MBR with one entry, yet zero cylinders turn the result into a file
  // system on the whole device.
  EXPECT_EQ(detect(table({0x07}), 0).scheme, kSchemeFs) << "a device without a geometry";
}

// An MBR entry (16 bytes) with its CHS fields written out.
std::vector<uint8_t> entry(uint8_t type, uint32_t lba, uint32_t count, uint8_t sh, uint8_t ss,
                           uint16_t sc, uint8_t eh, uint8_t es, uint16_t ec) {
  // A cylinder has ten bits: the low eight get their own byte, the upper two become bits 6 and 7
  // of the sector byte. Cylinder 1000 (0x3E8) with sector 1 gives 0xC1 and 0xE8. Sectors must
  // therefore stay within 63.
  std::vector<uint8_t> e(16, 0);
  e[1] = sh, e[2] = uint8_t(ss | ((sc >> 2) & 0xC0)), e[3] = uint8_t(sc);
  e[4] = type;
  e[5] = eh, e[6] = uint8_t(es | ((ec >> 2) & 0xC0)), e[7] = uint8_t(ec);
  bytes::putle32(e, 8, lba);
  bytes::putle32(e, 12, count);
  return e;
}

TEST(Geometry, EntryChecks) {
  // 255 x 63: LBA 63 is cylinder 0 head 1 sector 1; a partition to the end of cylinder 9 ends at
  // head 254 sector 63.
  auto fits = entry(0x07, 63, 16065 * 10 - 63, 1, 1, 0, 254, 63, 9);
  EXPECT_TRUE(checkentrygeometry(fits, 255, 63, true));
  // With 16 heads the start still fits, since LBA 63 is again 0/1/1. The last LBA, 160649, would
  // be cylinder 159, head 5, sector 63, so it is the end that refutes this geometry.
  EXPECT_FALSE(checkentrygeometry(fits, 16, 63, true));
  EXPECT_FALSE(checkentrygeometry(fits, 0, 63, false)) << "a zero head count fails";
  // One sector more puts the last LBA at 160650, cylinder 10, head 0, sector 1, while the fields
  // still say 9/254/63. The last argument decides whether that end is looked at.
  auto badend = entry(0x07, 63, 16065 * 10 - 62, 1, 1, 0, 254, 63, 9);
  EXPECT_TRUE(checkentrygeometry(badend, 255, 63, false));
  EXPECT_FALSE(checkentrygeometry(badend, 255, 63, true)) << "a usable end decides";
  // The partition ends in cylinder 1,099, beyond the 1,023 that ten bits can hold.
  auto farend = entry(0x07, 16065 * 1000, 16065 * 100, 0, 1, 1000, 254, 63, 1023);
  farend[6] = 0xFF, farend[7] = 0xFF;  // 1023/254/63: unusable, the start stands
  EXPECT_TRUE(checkentrygeometry(farend, 255, 63, true));
  auto nostart = entry(0x07, 2048, 100, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(checkentrygeometry(nostart, 255, 63, false)) << "sector 0 is unusable";

  uint32_t heads, sectors;
  int64_t end;
  // The geometry comes from the entry's own end: head 254 counts from 0 and gives 255 heads,
  // sector 63 counts from 1. The returned end is the first sector after the partition, 160650.
  EXPECT_EQ(getentryparams(fits, heads, sectors, end, nullptr), kEntryOwnGeometry);
  EXPECT_EQ(heads, 255u);
  EXPECT_EQ(sectors, 63u);
  EXPECT_EQ(end, 16065 * 10);
  // The outputs still hold the previous call's values, so the zero sum shows that an empty entry
  // clears them.
  auto empty = std::vector<uint8_t>(16, 0);
  EXPECT_EQ(getentryparams(empty, heads, sectors, end, nullptr), 0);
  EXPECT_EQ(heads + sectors + end, 0);
}

TEST(Geometry, DetectionTakesTheMbrGeometryWhenEveryEntryFits) {
  test::DriverTable none;
  auto img = std::vector<uint8_t>(size_t(kSectors) * 512, 0);
  auto first = entry(0x07, 63, 16065 * 10 - 63, 1, 1, 0, 254, 63, 9);
  auto second = entry(0x83, 16065 * 1000, 16065 * 100, 0, 1, 1000, 254, 63, 1023);
  second[6] = 0xFF, second[7] = 0xFF;
  std::memcpy(img.data() + 446, first.data(), 16);
  std::memcpy(img.data() + 462, second.data(), 16);
  test::putsig(img, 0);
  {
    PartDevice dev = test::openmemory(img, 512);
    dev->geometry.heads = 16;  // an image's made-up geometry
    disk_info* h = _new_disk_info(dev.get());
    TPopStatusRec* progress = nullptr;
    bool aborted = false;
    devpart_detect(h, dev.get(), progress, aborted);
    PopStatusClear(progress);
    EXPECT_EQ(h->pinfo.scheme, kSchemeMbr);
    EXPECT_EQ(h->pinfo.heads, 255);
    EXPECT_EQ(h->pinfo.sectors, 63);
    EXPECT_EQ(h->pinfo.highestend, 16065 * 1100);
    // 16065 * 1100 sectors divided by 255 x 63. The entries decide here, not the image, which is
    // barely one cylinder long.
    EXPECT_EQ(h->pinfo.cylinders, 1100);
    EXPECT_EQ(dev->geometry.heads, 255) << "an image takes the MBR's geometry";
  }
  // Head 3, sector 1 would be LBA 189 instead of 63. One contradicting entry is enough to drop the
  // geometry of the whole table.
  img[446 + 1] = 3;  // the first entry's starting head no longer fits
  PartDevice dev = test::openmemory(img, 512);
  disk_info* h = _new_disk_info(dev.get());
  TPopStatusRec* progress = nullptr;
  bool aborted = false;
  devpart_detect(h, dev.get(), progress, aborted);
  PopStatusClear(progress);
  EXPECT_EQ(h->pinfo.heads, 0);
  EXPECT_EQ(h->pinfo.sectors, 0);
  EXPECT_EQ(h->pinfo.highestend, 16065 * 1100) << "the highest end stays";
}

TEST(Geometry, AdoptionByTheDevice) {
  struct Case {
    const char* what;
    uint16_t devheads, devsectors, mbrheads, mbrsectors;
    bool physical;
    uint16_t wantheads;
  } cases[] = {
      {"image takes the MBR's", 16, 63, 255, 63, false, 255},
      {"a disk keeps its own", 16, 63, 255, 63, true, 16},
      {"a disk of one head takes it", 1, 63, 255, 63, true, 255},
      {"fewer MBR heads, not a multiple of 16", 255, 63, 60, 32, false, 255},
      {"fewer MBR heads, a multiple of 16", 255, 63, 64, 32, false, 64},
      {"no MBR geometry", 16, 63, 0, 63, false, 16},
  };
  for (const Case& c : cases) {
    PartDevice dev = test::openmemory(std::vector<uint8_t>(size_t(kSectors) * 512), 512);
    dev->params.init.isphysical = c.physical;
    dev->geometry.heads = c.devheads;
    dev->geometry.sectors = c.devsectors;
    dev->geometry.cylinders = 1;
    disk_info* h = _new_disk_info(dev.get());
    h->pinfo.heads = c.mbrheads;
    h->pinfo.sectors = c.mbrsectors;
    UpdateLogGeometryOnDetect(h);
    EXPECT_EQ(dev->geometry.heads, c.wantheads) << c.what;
    // This condition also keeps the case without MBR heads away from the division. For 64 x 32 the
    // 16,384 sectors give 8 cylinders, for 255 x 63 they give 1.
    if (c.wantheads != c.devheads) {
      EXPECT_EQ(dev->geometry.cylinders, uint64_t(kSectors) / (c.mbrheads * c.mbrsectors))
          << c.what;
    }
    // Put back before dev is destroyed, so the physical case closes its memory device like the
    // others.
    dev->params.init.isphysical = 0;
  }
}

TEST(Reset, HeadCandidatesAndTheChangeStamp) {
  PartDevice dev = test::openmemory(std::vector<uint8_t>(size_t(kSectors) * 512), 512);
  disk_info* h = _new_disk_info(dev.get());
  partitions_info& l = h->pinfo;
  struct Case {
    int64_t capacity;
    int32_t assist;
  } cases[] = {{500 * kMiB, 16}, {1024 * kMiB, 64}, {100 * 1024 * kMiB, 0}};
  for (const Case& c : cases) {
    l.capacity = c.capacity;
    partitions_reset(h);
    EXPECT_EQ(l.headcand[0], 255);
    EXPECT_EQ(l.headcand[1], 0) << "the device's 255 heads are the first candidate already";
    EXPECT_EQ(l.headcand[2], c.assist) << c.capacity;
  }

  // The two marks depend on different counters, so each counter is moved on its own. A moved
  // cachechange clears tablesloaded; bootsloaded survives until writecounter moves.
  h->bootsloaded = 1;
  h->tablesloaded = 1;
  dev->cachechange++;
  partitions_reset(h);
  EXPECT_EQ(h->bootsloaded, 1) << "only the cache moved";
  EXPECT_EQ(h->tablesloaded, 0);
  dev->writecounter++;
  partitions_reset(h);
  EXPECT_EQ(h->bootsloaded, 0) << "a write moves the first counter";
  EXPECT_EQ(h->stamp[0], dev->writecounter);
  EXPECT_EQ(h->stamp[1], dev->cachechange);
}

}  // namespace
}  // namespace vorn
