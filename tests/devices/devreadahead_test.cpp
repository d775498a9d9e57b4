// Reading an image file ahead of sequential reads: what a read gets is always the file's bytes
// as they stand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devreadahead.h"
#include "devtest_support.h"

namespace vorn {
namespace {

constexpr uint64_t kPiece = 256 << 10;

// A read as the device service makes it: from what was read ahead, else by the caller itself.
std::vector<uint8_t> readat(devreadahead& ra, int fd, uint64_t pos, uint64_t bytes, uint64_t size) {
  std::vector<uint8_t> out(bytes);
  devreadahead::outcome o;
  if (ra.take(fd, pos, bytes, size, out.data(), o)) {
    EXPECT_EQ(o.end, devreadahead::outcome::ok);
    EXPECT_EQ(o.done, bytes);
    return out;
  }
  EXPECT_EQ(::pread(fd, out.data(), bytes, off_t(pos)), ssize_t(bytes));
  ra.note(fd, pos, bytes, size);
  return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint64_t at, uint64_t n) {
  return std::vector<uint8_t>(v.begin() + int64_t(at), v.begin() + int64_t(at + n));
}

TEST(DevReadAhead, SequentialReadsTakeTheFilesBytesAndOthersReadThemselves) {
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const uint64_t size = 20 * kPiece + 4096;  // the last piece is short
  const std::vector<uint8_t> data = test::randombytes(size, 7);
  ASSERT_TRUE(test::writefile(path, data));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  devreadahead ra;
  devreadahead::outcome o;
  std::vector<uint8_t> out(kPiece);
  EXPECT_FALSE(ra.take(fd, 0, kPiece, size, out.data(), o)) << "nothing read ahead yet";
  for (uint64_t at = 0; at < 8 * kPiece; at += kPiece)
    ASSERT_EQ(readat(ra, fd, at, kPiece, size), slice(data, at, kPiece)) << at;
  EXPECT_GE(ra.takencount(), 5u) << "reads after the second one come from the read-ahead";
  // A read elsewhere drops the run; its own sequence starts one again, up to the file's end.
  const uint64_t taken = ra.takencount();
  ASSERT_EQ(readat(ra, fd, 2 * kPiece + 512, kPiece, size), slice(data, 2 * kPiece + 512, kPiece));
  EXPECT_EQ(ra.takencount(), taken);
  for (uint64_t at = 12 * kPiece; at + kPiece <= size; at += kPiece)
    ASSERT_EQ(readat(ra, fd, at, kPiece, size), slice(data, at, kPiece)) << at;
  EXPECT_GT(ra.takencount(), taken);
  ASSERT_EQ(readat(ra, fd, 20 * kPiece, 4096, size), slice(data, 20 * kPiece, 4096));
  // Another size at the expected position is read by the caller.
  ASSERT_EQ(readat(ra, fd, 0, kPiece, size), slice(data, 0, kPiece));
  ASSERT_EQ(readat(ra, fd, kPiece, kPiece, size), slice(data, kPiece, kPiece));
  EXPECT_FALSE(ra.take(fd, 2 * kPiece, kPiece + 512, size, out.data(), o));
  ::close(fd);
}

TEST(DevReadAhead, AWriteOrTimeDropsWhatWasReadAhead) {
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const uint64_t size = 16 * kPiece;
  std::vector<uint8_t> data = test::randombytes(size, 8);
  ASSERT_TRUE(test::writefile(path, data));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int wfd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(wfd, 0);
  devreadahead ra;
  devreadahead::outcome o;
  std::vector<uint8_t> out(kPiece);
  readat(ra, fd, 0, kPiece, size);
  readat(ra, fd, kPiece, kPiece, size);  // pieces 2 and 3 are being read ahead
  ASSERT_EQ(readat(ra, fd, 2 * kPiece, kPiece, size), slice(data, 2 * kPiece, kPiece));
  ASSERT_EQ(ra.takencount(), 1u);
  // A write through another descriptor (as another device of the same file makes it).
  while (ra.readcount() < 3) std::this_thread::yield();
  const std::vector<uint8_t> fresh = test::randombytes(kPiece, 9);
  ASSERT_EQ(::pwrite(wfd, fresh.data(), kPiece, off_t(3 * kPiece)), ssize_t(kPiece));
  std::copy(fresh.begin(), fresh.end(), data.begin() + int64_t(3 * kPiece));
  devreadahead::notewrite();
  EXPECT_FALSE(ra.take(fd, 3 * kPiece, kPiece, size, out.data(), o)) << "read before the write";
  ASSERT_EQ(readat(ra, fd, 3 * kPiece, kPiece, size), slice(data, 3 * kPiece, kPiece));
  // Bytes read ahead and left lying are not taken once they are old.
  ASSERT_EQ(readat(ra, fd, 4 * kPiece, kPiece, size), slice(data, 4 * kPiece, kPiece));
  while (ra.readcount() < 5) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(devreadahead::kKeepMs + 100));
  EXPECT_FALSE(ra.take(fd, 5 * kPiece, kPiece, size, out.data(), o)) << "too old";
  // drop() forgets the run: the next read does not continue it.
  ASSERT_EQ(readat(ra, fd, 5 * kPiece, kPiece, size), slice(data, 5 * kPiece, kPiece));
  ra.drop();
  ASSERT_EQ(readat(ra, fd, 6 * kPiece, kPiece, size), slice(data, 6 * kPiece, kPiece));
  EXPECT_FALSE(ra.take(fd, 7 * kPiece, kPiece, size, out.data(), o));
  ::close(wfd);
  ::close(fd);
}

// A read ahead that fails is handed over as the caller's own read would have ended, and
// nothing is read ahead after it.
TEST(DevReadAhead, AFailedReadAheadIsTheCallersReadAndTheLast) {
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const std::vector<uint8_t> data = test::randombytes(10 * kPiece + 4096, 11);
  ASSERT_TRUE(test::writefile(path, data));
  const uint64_t size = 14 * kPiece;  // the file ends before the size the caller believes
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  devreadahead ra;
  devreadahead::outcome o;
  std::vector<uint8_t> out(kPiece);
  for (uint64_t at = 0; at < 10 * kPiece; at += kPiece)
    ASSERT_EQ(readat(ra, fd, at, kPiece, size), slice(data, at, kPiece)) << at;
  // The count is taken once the failed read is handed over: the thread may still be making it
  // when the caller's last read returns.
  ASSERT_TRUE(ra.take(fd, 10 * kPiece, kPiece, size, out.data(), o));
  const uint64_t reads = ra.readcount();
  EXPECT_EQ(o.end, devreadahead::outcome::shortread) << "one read, short of what it asked";
  EXPECT_EQ(o.done, 4096u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4096, data.begin() + int64_t(10 * kPiece)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ra.readcount(), reads) << "nothing read after the failed range";
  EXPECT_FALSE(ra.take(fd, 11 * kPiece, kPiece, size, out.data(), o));
  // The run does not start again.
  ra.note(fd, 0, kPiece, size);
  ra.note(fd, kPiece, kPiece, size);
  EXPECT_FALSE(ra.take(fd, 2 * kPiece, kPiece, size, out.data(), o));
  ::close(fd);
}

// Through the device: an image file read in sequence as the device scan reads it gives the
// file's bytes; the read-ahead serves only while a reader asked for it.
TEST(DevReadAhead, AnImageDeviceReadInSequenceGivesItsBytes) {
  devcfg::devcfg_reset();
  test::ScratchDir dir;
  const std::string path = dir.file("disk.img");
  const uint64_t size = 24 << 20;
  const std::vector<uint8_t> data = test::randombytes(size, 10);
  ASSERT_TRUE(test::writefile(path, data));
  devhandle dev = test::openfile(path);
  ASSERT_NE(dev, nullptr);
  constexpr uint32_t kScanFlags = 0x1061C4;
  std::vector<uint8_t> got(1 << 20);
  auto readall = [&] {
    for (uint64_t at = 0; at < size; at += got.size()) {
      uint64_t done = 0, good = 0;
      ASSERT_EQ(_readdeviex(dev.get(), got.data(), got.size(), int64_t(at), &done, &good, kScanFlags, 0), 0);
      ASSERT_EQ(good, got.size());
      ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + int64_t(at))) << at;
    }
  };
  devreadahead* ra = dev->params.init.openstate ? dev->params.init.openstate->readahead() : nullptr;
  ASSERT_NE(ra, nullptr) << "an image file can be read ahead";
  readall();
  EXPECT_EQ(ra->readcount(), 0u) << "only for a reader that asks for it";
  {
    devreadaheadscope scope(dev.get());
    readall();
    EXPECT_GT(ra->takencount(), 0u);
  }
  const uint64_t reads = ra->readcount();
  readall();
  EXPECT_EQ(ra->readcount(), reads) << "not after the scope";
}

TEST(DevReadAhead, OnlyRegularFiles) {
  devopenstate none(-1);
  EXPECT_EQ(none.readahead(), nullptr);
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  devopenstate null(fd);
  EXPECT_EQ(null.readahead(), nullptr) << "not a regular file";
}

}  // namespace
}  // namespace vorn
