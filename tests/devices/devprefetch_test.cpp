// Bringing ranges of a device into the page cache ahead of the reads that need them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devprefetch.h"
#include "devtest_support.h"

namespace vorn {
namespace {

using test::openfile;

// Pages of [at, at + n) of the file that are in the page cache, out of all of them.
size_t resident(const std::string& path, int64_t at, int64_t n, size_t& pages) {
  const long pg = ::sysconf(_SC_PAGESIZE);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  void* m = ::mmap(nullptr, size_t(n), PROT_READ, MAP_SHARED, fd, off_t(at));
  ::close(fd);
  if (m == MAP_FAILED) return 0;
  pages = size_t((n + pg - 1) / pg);
  std::vector<unsigned char> v(pages);
  size_t in = 0;
  if (::mincore(m, size_t(n), v.data()) == 0)
    for (unsigned char b : v) in += b & 1;
  ::munmap(m, size_t(n));
  return in;
}

// Writes data to path, written back and dropped from the page cache, so that what the
// prefetcher reads is read from the disk.
bool writecold(const std::string& path, const std::vector<uint8_t>& data) {
  if (!test::writefile(path, data)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return true;
}

TEST(DevPrefetch, OnlyDevicesReadThroughThePageCache) {
  devcfg::devcfg_reset();
  devinitparams p = test::memparams(test::randombytes(64 * 512, 3), 512);
  devhandle mem(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(mem, nullptr);
  devprefetcher none(mem.get());
  EXPECT_FALSE(none.active()) << "an image reader's device";
  EXPECT_FALSE(none.ask(0, 4096));
  none.wait(0, 4096);  // returns at once
  devprefetcher nodev(nullptr);
  EXPECT_FALSE(nodev.active());

  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(path, test::randombytes(64 * 512, 4)));
  devhandle file = openfile(path);
  ASSERT_NE(file, nullptr);
  devprefetcher pf(file.get());
  EXPECT_TRUE(pf.active());
  EXPECT_FALSE(pf.ask(-512, 1024)) << "before the start";
  EXPECT_FALSE(pf.ask(0, 0));
  EXPECT_FALSE(pf.ask(INT64_MAX - 10, 100)) << "past the largest offset";
  pf.stop();
  EXPECT_FALSE(pf.active());
  EXPECT_FALSE(pf.ask(0, 4096)) << "after a stop";
}

TEST(DevPrefetch, AskedRangesAreInThePageCacheWhenTheWaitEnds) {
  devcfg::devcfg_reset();
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const std::vector<uint8_t> data = test::randombytes(8 << 20, 5);
  ASSERT_TRUE(writecold(path, data));
  devhandle dev = openfile(path);
  ASSERT_NE(dev, nullptr);
  devprefetcher pf(dev.get());
  // Blocks taken downwards, each read forwards, as a backward walk asks for them.
  ASSERT_TRUE(pf.ask(6 << 20, 2 << 20));
  ASSERT_TRUE(pf.ask(2 << 20, 4 << 20));
  pf.wait(2 << 20, 6 << 20);
  size_t pages = 0;
  EXPECT_EQ(resident(path, 2 << 20, 6 << 20, pages), pages);
  // What a read then gets is the file's bytes.
  std::vector<uint8_t> got(1 << 20);
  ASSERT_EQ(_readdevi(dev.get(), got.data(), got.size(), 5 << 20, nullptr, 0, 0), 0);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + (5 << 20)));
  // A range reaching past the end is read up to it; the prefetcher then stops asking.
  ASSERT_TRUE(pf.ask((8 << 20) - 4096, 1 << 20));
  pf.wait((8 << 20) - 4096, 1 << 20);
  EXPECT_FALSE(pf.active());
  EXPECT_FALSE(pf.ask(0, 4096));
}

TEST(DevPrefetch, BothReadersShareALongRange) {
  devcfg::devcfg_reset();
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const std::vector<uint8_t> data = test::randombytes(48 << 20, 7);
  ASSERT_TRUE(writecold(path, data));
  devhandle dev = openfile(path);
  ASSERT_NE(dev, nullptr);
  devprefetcher pf(dev.get());
  // One range longer than a reader takes at once: the second reader takes its upper part,
  // which is in when a wait for its last bytes ends.
  ASSERT_TRUE(pf.ask(0, 48 << 20));
  pf.wait((47 << 20), 1 << 20);
  size_t pages = 0;
  EXPECT_EQ(resident(path, 32 << 20, 16 << 20, pages), pages);
  pf.wait(0, 48 << 20);
  EXPECT_EQ(resident(path, 0, 48 << 20, pages), pages);
  std::vector<uint8_t> got(1 << 20);
  for (int64_t at : {int64_t(0), int64_t(31) << 20, int64_t(32) << 20, int64_t(47) << 20}) {
    ASSERT_EQ(_readdevi(dev.get(), got.data(), got.size(), at, nullptr, 0, 0), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at)) << at;
  }
  // Dropped while both read: the waits end, and asks go on.
  ASSERT_TRUE(pf.ask(0, 48 << 20));
  ASSERT_TRUE(pf.ask(8 << 20, 8 << 20));
  pf.drop(INT64_MAX);
  pf.wait(0, 48 << 20);
  EXPECT_TRUE(pf.active());
  ASSERT_TRUE(pf.ask(0, 4096));
  pf.wait(0, 4096);
  EXPECT_TRUE(pf.active());
}

TEST(DevPrefetch, AsksGoOnAfterADrop) {
  devcfg::devcfg_reset();
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(path, test::randombytes(4 << 20, 6)));
  devhandle dev = openfile(path);
  ASSERT_NE(dev, nullptr);
  devprefetcher pf(dev.get());
  for (int64_t at = 3 << 20; at >= 0; at -= 1 << 20) ASSERT_TRUE(pf.ask(at, 1 << 20));
  pf.drop(3 << 20);  // everything below 3 MiB
  pf.wait(0, 4 << 20);
  EXPECT_TRUE(pf.active());
  ASSERT_TRUE(pf.ask(0, 4096)) << "asks go on after a drop";
  pf.wait(0, 4096);
  EXPECT_TRUE(pf.active());
}

}  // namespace
}  // namespace vorn
