// The double buffer: requests served from what it holds, a read just before it, partial-sector
// writes, and the recording of a device's reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "devices/devdblbuf.h"
#include "devices/devfaulty.h"
#include "devices/devio.h"
#include "devtest_support.h"
#include "devthread_support.h"
#include "foundation/bytes.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

using test::ThreadReader;

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> v;
  for (uint64_t s = first; s <= last; s++) v.push_back(s);
  return v;
}

// Reads sectors first..last and checks what arrived.
void readsectors(device* dev, uint64_t first, uint64_t last, uint32_t flags) {
  std::vector<uint8_t> buf((last - first + 1) * 512);
  ASSERT_EQ(_readdev(dev, 0, buf.data(), int64_t(first), buf.size(), nullptr, nullptr, flags, 0), 0);
  for (size_t i = 0; i < buf.size(); i += 512)
    ASSERT_EQ(buf[i], ThreadReader::byteof(first + i / 512)) << "sector " << first + i / 512;
}

TEST(DevDblBuf, RequestsInsideTheBufferAreNotReadAgain) {
  // Two reads in a row; the device is asked only for what neither the buffer nor the cache
  // holds. Served from the buffer also on a worker, which runs its jobs itself.
  struct Case {
    const char* what;
    uint64_t a0, a1, b0, b1;
    uint32_t flags;
    std::vector<uint64_t> asked;
  } cases[] = {
      {"overlap, cache bypassed", 100, 107, 104, 111, kDioBypassCache, range(108, 111)},
      {"overlap through the cache", 100, 107, 104, 111, 0, range(108, 111)},
      {"inside, cache bypassed", 100, 200, 120, 150, kDioBypassCache | kDioNoCachePut, {}},
      {"just before, kept behind", 100, 200, 90, 99, kDioBypassCache | kDioNoCachePut, range(90, 99)},
      {"reset", 100, 107, 100, 107, kDioBypassCache | kDioResetBuffer, range(100, 107)},
  };
  for (bool worker : {false, true}) {
    for (const Case& c : cases) {
      ThreadReader* r;
      devhandle dev = test::threaddevice(1024, &r);
      auto run = [&] {
        readsectors(dev.get(), c.a0, c.a1, c.flags);
        r->clear();
        readsectors(dev.get(), c.b0, c.b1, c.flags);
      };
      if (worker) std::thread(run).join();
      else run();
      EXPECT_EQ(r->asked(), c.asked) << c.what << (worker ? " (worker)" : "");
    }
  }
  // After the read just before, the buffer holds both ranges: 90 .. 200 needs no device read.
  ThreadReader* r;
  devhandle dev = test::threaddevice(1024, &r);
  const uint32_t f = kDioBypassCache | kDioNoCachePut;
  readsectors(dev.get(), 100, 200, f);
  readsectors(dev.get(), 90, 99, f);
  r->clear();
  readsectors(dev.get(), 90, 200, f);
  EXPECT_TRUE(r->asked().empty());
}

TEST(DevDblBuf, PartialSectorWritesKeepTheRestOfTheSector) {
  // A write that starts or ends inside a sector reads that sector first and writes it whole.
  struct Case {
    uint32_t offset, length;
    uint64_t reads;  // reader calls before the write (a partial tail is a chunk of its own)
  } cases[] = {{10, 100, 1}, {0, 100, 1}, {10, 502, 1}, {10, 600, 2}, {0, 1024, 0}};
  for (bool worker : {false, true}) {
    for (const Case& c : cases) {
      TFaultyImage* image = nullptr;
      std::vector<uint8_t> data = test::randombytes(64 * 512, 3);
      devinitparams p = devfaulty_params(data, 512, {}, &image);
      devhandle dev(open_device(&p, nullptr));
      close_device_initparams(p);
      std::vector<uint8_t> w(c.length, 0xA7);
      devio_status st = -1;
      auto run = [&] { st = _writedevi(dev.get(), w.data(), w.size(), 5 * 512 + c.offset, 0, 0); };
      if (worker) std::thread(run).join();
      else run();
      EXPECT_EQ(st, 0);
      EXPECT_EQ(image->calls(), c.reads) << c.offset << "+" << c.length;
      std::vector<uint8_t> want = data;
      std::memset(want.data() + 5 * 512 + c.offset, 0xA7, c.length);
      EXPECT_EQ(image->data(), want) << c.offset << "+" << c.length;
    }
  }
}

TEST(DevDblBuf, TheRecordingHoldsEveryRunRead) {
  test::ScratchDir dir;
  const std::string path = dir.file("dump.dat");
  ThreadReader* r;
  devhandle dev = test::threaddevice(1024, &r);
  // The caller writes the file's header; the recording appends to it.
  std::array<uint8_t, 40> head{};
  std::memcpy(head.data(), "DBKP", 4);
  bytes::putle32(head, 4, 1);
  bytes::putle32(head, 28, 512);
  bytes::putle32(head, 32, 0xFFFFFFFF);
  bytes::putle32(head, 36, 0xFFFFFFFF);
  int32_t fd = CreateFileExW(test::u16(path).c_str());
  ASSERT_GE(fd, 0);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(fd, head.data(), uint32_t(head.size()), done));
  ASSERT_TRUE(device_dumpstart(dev.get(), fd));
  EXPECT_FALSE(device_dumpstart(dev.get(), fd));  // one recording at a time
  readsectors(dev.get(), 10, 13, 0);
  readsectors(dev.get(), 12, 13, 0);  // from the cache: nothing new to record
  readsectors(dev.get(), 500, 500, kDioBypassCache | kDioResetBuffer);
  ASSERT_TRUE(device_dumpcomplete(dev.get()));
  EXPECT_FALSE(dev->dumpactive);

  const std::vector<uint8_t> file = test::readfile(path);
  ASSERT_EQ(file.size(), 40u + 32 + 4 * 512 + 32 + 512);
  EXPECT_EQ(0, std::memcmp(file.data(), "DBKP", 4));
  EXPECT_EQ(bytes::le32(file, 28), 512u);
  EXPECT_EQ(bytes::le32(file, 32), 2u);  // records
  EXPECT_EQ(bytes::le32(file, 36), 0u);  // no data CRC in a recording
  struct Record {
    uint64_t first, count;
    uint32_t flags;
  } records[] = {{10, 4, 0}, {500, 1, kDioBypassCache | kDioResetBuffer}};
  size_t at = 40;
  for (const Record& rec : records) {
    EXPECT_EQ(bytes::le32(file, at), 0u);
    EXPECT_EQ(bytes::le32(file, at + 4), rec.count * 512);
    EXPECT_EQ(bytes::le64(file, at + 8), rec.first * 512);
    EXPECT_EQ(bytes::le32(file, at + 16), 0u);  // owner
    EXPECT_EQ(bytes::le32(file, at + 20) & rec.flags, rec.flags);
    EXPECT_EQ(bytes::le64(file, at + 24), 0u);
    at += 32;
    for (uint64_t i = 0; i < rec.count * 512; i++)
      ASSERT_EQ(file[at + i], ThreadReader::byteof(rec.first + i / 512));
    at += rec.count * 512;
  }
}

TEST(DevDblBuf, ClosingTheDeviceCompletesTheRecording) {
  test::ScratchDir dir;
  const std::string path = dir.file("dump.dat");
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  std::array<uint8_t, 40> head{};
  std::memcpy(head.data(), "DBKP", 4);
  int32_t fd = CreateFileExW(test::u16(path).c_str());
  ASSERT_GE(fd, 0);
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(fd, head.data(), uint32_t(head.size()), done));
  ASSERT_TRUE(device_dumpstart(dev.get(), fd));
  readsectors(dev.get(), 3, 4, 0);
  dev.reset();
  const std::vector<uint8_t> file = test::readfile(path);
  ASSERT_EQ(file.size(), 40u + 32 + 2 * 512);
  EXPECT_EQ(bytes::le32(file, 32), 1u);
}

TEST(DevDblBuf, ACompletionThatCannotReadTheHeaderKeepsRecording) {
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // a file whose header cannot be read back
  ASSERT_TRUE(device_dumpstart(dev.get(), fds[1]));
  EXPECT_FALSE(device_dumpcomplete(dev.get()));
  EXPECT_TRUE(dev->dumpactive);
  dev->dumpactive = 0;
  close(fds[0]);
  close(fds[1]);
}

TEST(DevDblBuf, LargeReadsOnAWorkerAreWhole) {
  // A read of the buffer's capacity or more on a worker (straight into the destination) and
  // through the I/O thread (through the buffer) deliver the same bytes.
  ThreadReader* r;
  devhandle dev = test::threaddevice(16384, &r);
  const uint64_t n = dev->dblbuf.capacity * 2 + 3;
  for (bool worker : {false, true}) {
    std::vector<uint8_t> buf(n * 512, 0xCC);
    devio_status st = -1;
    auto run = [&] { st = _readdev(dev.get(), 0, buf.data(), 7, buf.size(), nullptr, nullptr, 0, 0); };
    if (worker) std::thread(run).join();
    else run();
    EXPECT_EQ(st, 0);
    for (size_t i = 0; i < buf.size(); i += 512) ASSERT_EQ(buf[i], ThreadReader::byteof(7 + i / 512)) << i;
  }
}

}  // namespace
}  // namespace vorn
