// The device record and the sector I/O engine, on image files made here, an in-memory device
// with unreadable sectors, and a loop device with 4,096-byte sectors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devservice.h"
#include "devtest_support.h"

namespace vorn {
namespace {

using test::ScratchDir;

// Drops what the OS service remembers of earlier failures (the bad range and the saved
// result), as a new open would.
void forgetfailures(device* d) {
  iosets& s = d->params.init.iosets;
  s.badlow = s.badstart = s.badend = 0;
  s.badendfixed = 0;
  d->savedio.sectors = 0;
  devcache_clear(d->cache);
}

using test::openfile;

class DevIo : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    data = test::randombytes(64 * 512, 7);
    path = dir.file("disk.img");
    ASSERT_TRUE(test::writefile(path, data));
    dev = openfile(path);
    ASSERT_NE(dev, nullptr);
  }
  ScratchDir dir;
  std::string path;
  std::vector<uint8_t> data;
  devhandle dev;
};

TEST_F(DevIo, OpensAnImageFile) {
  EXPECT_EQ(dev->sectorsize, 512u);
  EXPECT_EQ(dev->geometry.lbasize, 64u);
  EXPECT_EQ(dev->geometry.tailbytes, 0u);
  EXPECT_EQ(dev->params.init.filesize, data.size());
  EXPECT_EQ(dev->params.init.openstate.use_count(), 1);
  EXPECT_EQ(dev->cache.sectors, 64u);  // diskcache 16 MiB, but no more than the device
  EXPECT_EQ(dev->retrysector, -1);
  EXPECT_FALSE(dev_israid(dev.get()));
  EXPECT_TRUE(dev_writesupported(dev.get()));
  // The descriptor is read-only until a write happens.
  EXPECT_EQ(fcntl(dev->params.init.handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_NE(fcntl(dev->params.init.handle(), F_GETFD) & FD_CLOEXEC, 0);

  devinitparams none;
  EXPECT_EQ(open_device(&none, nullptr), nullptr);
  EXPECT_EQ(open_device(nullptr, nullptr), nullptr);
}

TEST_F(DevIo, ReadsBySectorAndByByteOffset) {
  struct Case {
    int64_t offset;
    uint64_t length;
  } cases[] = {{0, 512}, {0, 64 * 512}, {1, 1}, {511, 2}, {700, 5000}, {63 * 512, 512}, {100, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(c.length + 1, 0xCC);
    uint64_t done = 0;
    EXPECT_EQ(_readdevi(dev.get(), buf.data(), c.length, c.offset, &done, 0, 0), 0) << c.offset;
    EXPECT_EQ(done, c.length);
    EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + c.offset, c.length)) << c.offset;
    EXPECT_EQ(buf[c.length], 0xCC) << "wrote past the length";
  }
  // Sector-addressed, with an offset of more than a sector.
  std::vector<uint8_t> buf(1024);
  EXPECT_EQ(_readdev(dev.get(), 1100, buf.data(), 3, 1024, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 3 * 512 + 1100, 1024));
}

TEST_F(DevIo, ReadsPastTheEnd) {
  std::vector<uint8_t> buf(10 * 512, 0xCC);
  uint64_t done = 0;
  // With a bytes-done output and 0x100: the two sectors that exist, status 0.
  EXPECT_EQ(_readdev(dev.get(), 0, buf.data(), 62, buf.size(), &done, nullptr, kDioStopAtUndelivered, 0), 0);
  EXPECT_EQ(done, 2u * 512);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 62 * 512, 1024));
  // Without it the rest is zeros, counted as done, and the status says so.
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdev(dev.get(), 0, buf.data(), 62, buf.size(), &done, nullptr, 0, 0), kDevInvalidSector);
  EXPECT_EQ(done, buf.size());
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 62 * 512, 1024));
  for (size_t i = 1024; i < buf.size(); i++) ASSERT_EQ(buf[i], 0) << i;
  EXPECT_EQ(dev->lastreadstatus, kDevInvalidSector);

  // Starting at or past the end.
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, 64 * 512, nullptr, 0, 0), kDevInvalidSector);
  for (size_t i = 0; i < 512; i++) ASSERT_EQ(buf[i], 0);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, INT64_MAX, nullptr, 0, 0), kDevInvalidSector);
  EXPECT_EQ(_readdev(dev.get(), UINT32_MAX, buf.data(), INT64_MAX - 1, 16, nullptr, nullptr, 0, 0),
            kDevInvalidSector);
}

TEST_F(DevIo, NegativePositions) {
  std::vector<uint8_t> buf(512, 0xCC);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, -1, nullptr, 0, 0), kDevInvalidSector);
  for (uint8_t b : buf) ASSERT_EQ(b, 0);
  // With a bytes-done output only the bytes before sector 0 are answered.
  uint64_t done = 0;
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, -1, &done, 0, 0), kDevInvalidSector);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0xCC);
  std::vector<uint8_t> four(4 * 512, 0xCC);
  EXPECT_EQ(_readdev(dev.get(), 0, four.data(), -2, four.size(), &done, nullptr, 0, 0), kDevInvalidSector);
  EXPECT_EQ(done, 1024u);
  EXPECT_EQ(four[1023], 0);
  EXPECT_EQ(four[1024], 0xCC);
  // A good-byte count leaves the buffer alone.
  uint64_t good = 7;
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdeviex(dev.get(), buf.data(), 512, -512, &done, &good, 0, 0), kDevInvalidSector);
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(buf[0], 0xCC);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 16, INT64_MIN, nullptr, 0, 0), kDevInvalidSector);
}

TEST_F(DevIo, WritesReachTheImageFile) {
  // Whole sectors, a span inside one sector, and a span over sector boundaries.
  struct Case {
    int64_t offset;
    size_t length;
  } cases[] = {{512, 1024}, {1030, 3}, {2000, 3000}, {0, 64 * 512}, {63 * 512 + 511, 1}};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    std::vector<uint8_t> w = test::randombytes(c.length, seed++);
    EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), c.offset, 0, 0), 0) << c.offset;
    std::memcpy(data.data() + c.offset, w.data(), w.size());
    EXPECT_EQ(test::readfile(path), data) << c.offset;
    std::vector<uint8_t> r(c.length);
    EXPECT_EQ(_readdevi(dev.get(), r.data(), r.size(), c.offset, nullptr, 0, 0), 0);
    EXPECT_EQ(r, w);
  }
  EXPECT_EQ(dev->writecounter, 5u);
  // Outside the device nothing is written.
  std::vector<uint8_t> w(1024, 0x55);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), 63 * 512, 0, 0), kDevInvalidSector);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), -512, 0, 0), kDevInvalidSector);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), INT64_MAX - 10, 0, 0), kDevInvalidSector);
  EXPECT_EQ(test::readfile(path), data);
  // Read-only images refuse.
  dev->params.init.imagetype = 1;
  EXPECT_EQ(_writedevi(dev.get(), w.data(), 512, 0, 0, 0), kDevWriteNotSupported);
  dev->params.init.imagetype = 0;
}

TEST(DevIoTail, ALastPartialSector) {
  ScratchDir dir;
  std::string path = dir.file("tail.img");
  std::vector<uint8_t> data = test::randombytes(1000000, 3);
  ASSERT_TRUE(test::writefile(path, data));
  devhandle dev = openfile(path);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->geometry.lbasize, 1954u);
  EXPECT_EQ(dev->geometry.tailbytes, 1000000u - 1953 * 512);
  std::vector<uint8_t> buf(1024, 0xCC);
  uint64_t done = 0;
  EXPECT_EQ(_readdev(dev.get(), 0, buf.data(), 1952, 1024, &done, nullptr, 0, 0), 0);
  EXPECT_EQ(done, 1024u);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 1952 * 512, 512 + 64));
  for (size_t i = 512 + 64; i < 1024; i++) ASSERT_EQ(buf[i], 0) << i;
  // A write over the tail sector keeps the file's size.
  std::vector<uint8_t> w(512, 0x5A);
  EXPECT_EQ(_writedev(dev.get(), 0, w.data(), 1953, 512, 0, 0), 0);
  std::vector<uint8_t> now = test::readfile(path);
  ASSERT_EQ(now.size(), 1000000u);
  for (size_t i = 1953 * 512; i < now.size(); i++) ASSERT_EQ(now[i], 0x5A);

  // The file shrinks behind the device's back: the missing sectors are a failure, not data.
  ASSERT_EQ(truncate(path.c_str(), 1000 * 512), 0);
  std::vector<uint8_t> r(4 * 512, 0xCC);
  EXPECT_NE(_readdev(dev.get(), 0, r.data(), 998, r.size(), &done, nullptr, 0, 0), 0);
  EXPECT_EQ(0, std::memcmp(r.data(), data.data() + 998 * 512, 1024));
  // With a good-byte count (and a device that forgot the failure) the two sectors that exist
  // are delivered now and the failure comes with the next request.
  forgetfailures(dev.get());
  uint64_t good = 0;
  EXPECT_EQ(_readdeviex(dev.get(), r.data(), r.size(), 998 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 1024u);
  EXPECT_NE(_readdeviex(dev.get(), r.data(), 1024, 1000 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 0u);
}

// An in-memory device with unreadable sectors.
class DevIoBad : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    data = test::randombytes(32 * 512, 9);
    devinitparams p = test::memparams(data, 512, {10, 11});
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
    ASSERT_NE(dev, nullptr);
  }
  std::vector<uint8_t> data;
  devhandle dev;
};

TEST_F(DevIoBad, UnreadableSectorsAreFilledAndNeverGood) {
  std::vector<uint8_t> buf(16 * 512, 0xCC);
  uint64_t done = 0;
  // Without a bytes-done output the whole range comes back, the bad sectors filled.
  EXPECT_EQ(_readdev(dev.get(), 0, buf.data(), 4, buf.size(), nullptr, nullptr, 0, 0), 5);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 4 * 512, 6 * 512));
  for (size_t i = 6 * 512; i < 8 * 512; i += 4) ASSERT_EQ(0, std::memcmp(buf.data() + i, "BAD ", 4));
  EXPECT_EQ(0, std::memcmp(buf.data() + 8 * 512, data.data() + 12 * 512, 8 * 512));

  // A good-byte count stops at the first bad sector and leaves the rest of the buffer alone:
  // the good sectors come now, the failure with the next request.
  forgetfailures(dev.get());
  std::fill(buf.begin(), buf.end(), 0xCC);
  uint64_t good = 0;
  EXPECT_EQ(_readdeviex(dev.get(), buf.data(), buf.size(), 4 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 6u * 512);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 4 * 512, 6 * 512));
  for (size_t i = 6 * 512; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xCC) << i;
  EXPECT_EQ(_readdeviex(dev.get(), buf.data(), 512, 10 * 512, &done, &good, 0, 0), 5);
  EXPECT_EQ(good, 0u);

  // 0x80 with a bytes-done output stops after the failing piece.
  forgetfailures(dev.get());
  EXPECT_EQ(_readdev(dev.get(), 0, buf.data(), 4, buf.size(), &done, nullptr, kDioStopAtError, 0), 5);
  EXPECT_EQ(done, 7u * 512);

  // The bad filler off: zeros, never what the failed attempt left behind.
  dev->params.init.iosets.badfilleron = 0;
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, 11 * 512, nullptr, 0, 0), 5);
  for (size_t i = 0; i < 512; i++) ASSERT_EQ(buf[i], 0);
}

TEST_F(DevIoBad, TheDeviceLockIsRecursiveAndExclusive) {
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  ASSERT_TRUE(DeviceLockToThread(dev.get()));
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 512, 0, nullptr, 0, 0), 0);  // same thread
  devio_status other = 0;
  bool trylock = true;
  devio_status cached = -1;
  std::thread t([&] {
    // Sector 0 is in the cache now and needs no device; sector 5 needs the device.
    cached = _readdevi(dev.get(), buf.data(), 512, 0, nullptr, kDioNoWait, 0);
    other = _readdevi(dev.get(), buf.data(), 512, 5 * 512, nullptr, kDioNoWait, 0);
    trylock = DeviceTryLockToThread(dev.get());
  });
  t.join();
  EXPECT_EQ(cached, 0);
  EXPECT_EQ(other, kDevDoubleAccess);
  EXPECT_FALSE(trylock);
  EXPECT_FALSE(DeviceUnlockFromThread(dev.get()));
  EXPECT_TRUE(DeviceUnlockFromThread(dev.get()));
}

// A read whose reader throws (as a worker's break does) leaves neither the device lock nor the
// cache lock held: another thread reads the device at once.
TEST(DevIoThrow, NoLockOutlivesAnException) {
  class Throwing : public TImageReader {
   public:
    int32_t read(uint64_t, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override {
      if (armed) throw std::runtime_error("break");
      std::memset(buffer, 0x11, size_t(count) * bps);
      done = count;
      return 0;
    }
    int32_t write(uint64_t, uint32_t, uint32_t, const void*, uint32_t& done) override {
      done = 0;
      return kDevWriteNotSupported;
    }
    bool armed = true;
  };
  devcfg::devcfg_reset();
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  p.bps = 512;
  p.lbasize = 64;
  auto owned = std::make_unique<Throwing>();
  Throwing* reader = owned.get();
  devinit_attachreader(p, std::move(owned));
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(4096);
  EXPECT_THROW((void)_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, 0, 0),
               std::runtime_error);
  reader->armed = false;
  devio_status other = -1;
  std::thread t([&] {
    other = _readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, kDioNoWait, 0);
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(buf[4095], 0x11);
}

TEST(DevGeometry, CHS) {
  devgeometry g;
  g.bps = 512;
  g.heads = 255;
  g.sectors = 63;
  struct Case {
    bool chs;
    int64_t lba, cyl;
    uint32_t head;
    uint16_t sector;
  } cases[] = {{true, 16065, 1, 0, 1},  {true, 0, 0, 0, 1},        {true, -1, 0, 0, 0},
               {true, 16064, 0, 254, 63}, {false, 2049, 1, 1, 0}, {false, -1, -1, 2047, 0},
               {false, -2048, -1, 0, 0}};
  for (const Case& c : cases) {
    g.chsdisplay = c.chs;
    int64_t cyl = 99;
    uint32_t head = 99;
    uint16_t sector = 99;
    devgeom_sectorCHS(g, cyl, head, c.lba, sector);
    EXPECT_EQ(cyl, c.cyl) << c.lba;
    EXPECT_EQ(head, c.head) << c.lba;
    EXPECT_EQ(sector, c.sector) << c.lba;
  }
  g.bps = 4096;
  g.chsdisplay = 0;
  int64_t cyl;
  uint32_t head;
  uint16_t sector;
  devgeom_sectorCHS(g, cyl, head, 257, sector);
  EXPECT_EQ(cyl, 1);
  EXPECT_EQ(head, 1u);

  uint16_t c16;
  uint8_t s8;
  SectorCyl(0xFFFF, c16, s8);
  EXPECT_EQ(c16, 1023);
  EXPECT_EQ(s8, 63);
  EXPECT_EQ(CylSecToWord(1023, 63), 0xFFFF);
  SectorCyl(CylSecToWord(513, 17), c16, s8);
  EXPECT_EQ(c16, 513);
  EXPECT_EQ(s8, 17);
}

TEST(DevOpen, CacheAndRaidMembers) {
  devcfg::devcfg_reset();
  devinitparams p = test::memparams(std::vector<uint8_t>(1000 * 512), 512);
  devhandle dev(open_device(&p, nullptr));
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->cache.sectors, 1000u);
  EXPECT_EQ(p.openstate.use_count(), 2);  // the device holds its own reference
  close_device_initparams(p);

  // A description with a NULL member in front of one real member opens as a plain device on it.
  raidparams r;
  raidmember nullm;
  nullm.params.isnull = 1;
  nullm.params.bps = 512;
  nullm.params.lbasize = 8;
  raidmember real;
  real.params = test::memparams(test::randombytes(8 * 512, 4), 512);
  r.members = {real};
  r.lbasize = 8;
  r.raidbps = 512;
  devhandle one(open_device(nullptr, &r));
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(r.members.empty());  // released: the device works on that member
  EXPECT_FALSE(dev_israid(one.get()));
  EXPECT_EQ(one->geometry.heads, 255);
  EXPECT_EQ(one->geometry.sectors, 63);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(_readdevi(one.get(), buf.data(), 512, 0, nullptr, 0, 0), 0);

  raidparams two;
  raidmember m2;
  m2.params = test::memparams(test::randombytes(8 * 512, 5), 512);
  raidmember m3;
  m3.params = test::memparams(test::randombytes(8 * 512, 6), 512);
  two.members = {nullm, m2, m3};
  two.lbasize = 16;
  two.raidbps = 512;
  two.raidtype = 5;
  devhandle set(open_device(nullptr, &two));
  ASSERT_NE(set, nullptr);
  EXPECT_TRUE(dev_israid(set.get()));
  EXPECT_FALSE(set->params.init.isnull);  // the first real member's parameters
  EXPECT_EQ(set->geometry.lbasize, 16u);
  EXPECT_FALSE(dev_writesupported(set.get()));
  raid_doneparams(two);
}

// Direct reads of image files, asked for by "imagedirect=": a raw image then reads the same
// bytes without filling the page cache; on a file system that does not take O_DIRECT (tmpfs on
// older kernels) it opens all the same and reads through the page cache.
TEST(DevOpen, ImagesReadDirectlyWhenAsked) {
  struct Reset {
    ~Reset() { devcfg::devcfg_reset(); }
  } reset;
  std::vector<uint8_t> data = test::randombytes(4 << 20, 21);
  ScratchDir disk;
  const std::string ondisk = disk.file("direct.img");
  const std::string inmemory = "/dev/shm/vorn-devio-direct-" + std::to_string(getpid()) + ".img";
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{inmemory};
  auto read = [&](const std::string& path, int& direct) {
    std::u16string w(path.begin(), path.end());
    devinitparams p;
    EXPECT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) << path;
    devhandle dev(open_device(&p, nullptr));
    close_device_initparams(p);
    std::vector<uint8_t> got(data.size());
    if (!dev) return got;
    direct = dev->params.init.openstate->directhandle();
    // Requests of many sizes and places, a partial sector among them.
    for (uint64_t at = 0; at < got.size();) {
      const uint64_t n = std::min<uint64_t>(got.size() - at, at % 3 == 0 ? 1 << 20 : 4096 + 100);
      EXPECT_EQ(_readdevi(dev.get(), got.data() + at, n, int64_t(at), nullptr, 0, 0), 0) << at;
      at += n;
    }
    return got;
  };
  for (const std::string& path : {ondisk, inmemory}) {
    ASSERT_TRUE(test::writefile(path, data)) << path;
    // Written back and out of the page cache, so that what a read brings in can be seen.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  // Off (the default): through the page cache.
  int direct = -2;
  EXPECT_EQ(read(ondisk, direct), data);
  EXPECT_EQ(direct, -1);
  // On: the image on disk is read directly and leaves the page cache as it was.
  ASSERT_TRUE(devcfg::devcfg_setline("imagedirect=1"));
  const int fd = ::open(ondisk.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  EXPECT_EQ(read(ondisk, direct), data);
  EXPECT_GE(direct, 0);
  void* map = ::mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::vector<unsigned char> resident(data.size() / 4096);
  ASSERT_EQ(::mincore(map, data.size(), resident.data()), 0);
  size_t cached = 0;
  for (unsigned char r : resident) cached += r & 1;
  EXPECT_LT(cached, resident.size() / 8) << "pages of the image brought into the page cache";
  ::munmap(map, data.size());
  ::close(fd);
  // The image in memory: the same bytes, directly or through the page cache, without an error.
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(inmemory, direct), data);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

// An image file of data opened to be read with O_DIRECT ("imagedirect="), and memory aligned
// for it; dev stays nil when the image cannot be opened.
struct directimage {
  struct freer {
    void operator()(uint8_t* b) const { std::free(b); }
  };
  ScratchDir dir;
  devhandle dev;
  std::unique_ptr<uint8_t, freer> mem;
  directimage(const std::vector<uint8_t>& data, size_t memory) {
    const std::string img = dir.file("direct.img");
    mem.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, memory)));
    if (!test::writefile(img, data) || !devcfg::devcfg_setline("imagedirect=1")) return;
    const std::u16string w(img.begin(), img.end());
    devinitparams p;
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, -1)) return;
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
  }
  ~directimage() { devcfg::devcfg_reset(); }
  bool direct() const { return dev && dev->params.init.openstate->directhandle() >= 0; }
};

// Small direct reads into an aligned destination go straight there, not through the double
// buffer; a second read of the same place goes into the cache, and a third is served without a
// device read. An unaligned destination and a read with a good-byte count take the buffer as
// before and go into the cache at once.
TEST(DevOpen, SmallDirectReadsIntoAlignedMemory) {
  const std::vector<uint8_t> data = test::randombytes(1 << 20, 22);
  directimage image(data, 3 * 4096);
  devhandle& dev = image.dev;
  ASSERT_NE(dev, nullptr);
  if (!image.direct()) GTEST_SKIP() << "no O_DIRECT here";
  uint8_t* aligned = image.mem.get();
  struct step {
    uint64_t at;
    uint8_t* to;
    bool good;  // with a good-byte count
    bool throughbuffer;
  };
  const step steps[] = {{4096, aligned, false, false},
                        {65536 + 512, aligned, false, false},
                        {8192, aligned + 512, false, true},
                        {12288, aligned, true, true}};
  for (const step& t : steps) {
    SCOPED_TRACE(t.at);
    std::memset(t.to, 0xEE, 4096);
    uint64_t done = 0, good = 0;
    const uint32_t jobs = dev->readjobs;
    if (t.good) ASSERT_EQ(_readdeviex(dev.get(), t.to, 4096, int64_t(t.at), &done, &good, 0, 0), 0);
    else ASSERT_EQ(_readdevi(dev.get(), t.to, 4096, int64_t(t.at), nullptr, 0, 0), 0);
    EXPECT_EQ(0, std::memcmp(t.to, data.data() + t.at, 4096));
    EXPECT_EQ(dev->readjobs, jobs + 1);
    EXPECT_EQ(dev->dblbuf.first >= 0, t.throughbuffer);
    // A read straight into the caller's memory is kept in the cache only when it comes again;
    // a read through the buffer is kept at once. Then it comes from the cache.
    const uint32_t devicereads = t.throughbuffer || t.good ? 1 : 2;
    for (int again = 0; again < 2; again++) {
      std::memset(t.to, 0xEE, 4096);
      ASSERT_EQ(_readdevi(dev.get(), t.to, 4096, int64_t(t.at), nullptr, 0, 0), 0);
      EXPECT_EQ(0, std::memcmp(t.to, data.data() + t.at, 4096));
    }
    EXPECT_EQ(dev->readjobs, jobs + devicereads);
  }
}

// Small reads straight into aligned memory that the cache does not keep still give the
// journal's pending changes (inside the read and at its ends) and are kept once read again;
// a change made after the first read is seen by the next.
TEST(DevOpen, SmallDirectReadsNotKeptSeePendingChanges) {
  const std::vector<uint8_t> data = test::randombytes(1 << 20, 23);
  directimage image(data, 8192);
  devhandle& dev = image.dev;
  ASSERT_NE(dev, nullptr);
  if (!image.direct()) GTEST_SKIP() << "no O_DIRECT here";
  uint8_t* out = image.mem.get();
  std::vector<uint8_t> want(data);
  auto change = [&](uint64_t at, size_t n, uint8_t v) {
    std::vector<uint8_t> bytes(n, v);
    ASSERT_EQ(dev_modblock(dev.get(), 0, bytes.data(), int64_t(at / 512), n, 0, 0), 0);
    std::memset(want.data() + at, v, n);
  };
  auto readat = [&](uint64_t at, size_t n) {
    std::memset(out, 0xEE, n);
    EXPECT_EQ(_readdevi(dev.get(), out, n, int64_t(at), nullptr, 0, 0), 0);
    return std::memcmp(out, want.data() + at, n) == 0;
  };
  // Pending changes in the middle and after the end of a read, before it is first made.
  change(40960 + 1024, 512, 0x11);
  change(49152 + 4096, 512, 0x22);
  EXPECT_TRUE(readat(40960, 4096));
  EXPECT_TRUE(readat(49152, 4096));
  EXPECT_TRUE(readat(49152, 8192));
  // A change after a read that was not kept.
  EXPECT_TRUE(readat(73728, 4096));
  change(73728 + 2048, 512, 0x33);
  EXPECT_TRUE(readat(73728, 4096));
  EXPECT_TRUE(readat(73728, 4096));
  // Kept after its second read: the third needs no device read.
  EXPECT_TRUE(readat(90112, 4096));
  EXPECT_TRUE(readat(90112, 4096));
  const uint32_t jobs = dev->readjobs;
  EXPECT_TRUE(readat(90112, 4096));
  EXPECT_EQ(dev->readjobs, jobs);
  // The device view still has the device's bytes.
  std::memset(out, 0xEE, 4096);
  EXPECT_EQ(_readdevi(dev.get(), out, 4096, 40960, nullptr, kDioDiskView, 0), 0);
  EXPECT_EQ(0, std::memcmp(out, data.data() + 40960, 4096));
}

// A loop device with 4,096-byte sectors over an image file.
TEST(DevLoop, FourKiBSectors) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
  ScratchDir dir;
  std::string img = dir.file("loop.img");
  std::vector<uint8_t> data = test::randombytes(1 << 20, 11);
  ASSERT_TRUE(test::writefile(img, data));
  std::string cmd = "losetup -f --show -b 4096 " + img + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  char node[64] = {};
  bool got = f && fgets(node, sizeof node, f) != nullptr;
  if (f) pclose(f);
  std::string loop(node);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  if (!got || loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup -b 4096 is not available here";
  struct Detach {
    std::string node;
    ~Detach() { std::system(("losetup -d " + node).c_str()); }
  } detach{loop};

  std::string line = "1:0:30:-1:0x0:0:0:\"" + loop + "\"";
  devinitparams p;
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, nullptr, line.c_str()));
  EXPECT_TRUE(p.isphysical);
  EXPECT_EQ(p.bps, 4096u);
  EXPECT_EQ(p.lbasize, 256u);
  EXPECT_EQ(p.blocksize, 4096u);
  EXPECT_EQ(p.devclass, -1);
  char back[1100];
  devinit_paramstostring(p, back, false, sizeof back - 1, nullptr, false, false);
  EXPECT_EQ(std::string(back), "1:0:30:-1:0x0:4096:256:\"" + loop + "\"");
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->sectorsize, 4096u);
  std::vector<uint8_t> buf(10000);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 5000, nullptr, 0, 0), 0);
  EXPECT_EQ(0, std::memcmp(buf.data(), data.data() + 5000, buf.size()));
  uint64_t done = 0;
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), 8192, 255 * 4096, &done, kDioStopAtUndelivered, 0), 0);
  EXPECT_EQ(done, 4096u);

  // The disk is read directly. A direct read that the device refuses (here one of 512 bytes on
  // its 4,096-byte sectors) turns to the page cache for good, said once in the log.
  devinitparams q = dev->params.init;
  ASSERT_GE(q.openstate->directhandle(), 0);
  q.bps = 512;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; i++) {
    std::vector<uint8_t> one(512, 0xCC);
    uint64_t got = 0;
    EXPECT_EQ(dev_osservice(devio_op::read, q, 1 + i, 512, one.data(), got), 0);
    EXPECT_EQ(0, std::memcmp(one.data(), data.data() + 512 * (1 + i), 512));
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(q.openstate->directhandle(), -1);
  EXPECT_NE(log.find("direct reads refused"), std::string::npos) << log;
  EXPECT_EQ(log.find("direct reads refused"), log.rfind("direct reads refused")) << log;
}

}  // namespace
}  // namespace vorn
