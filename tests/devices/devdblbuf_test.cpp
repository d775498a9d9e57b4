// The double buffer: requests served from what it holds, a read just before it, partial-sector
// writes, and the recording of a device's reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "devices/devdblbuf.h"
#include "devices/devfaulty.h"
#include "devices/devio.h"
#include "devices/devmod.h"
#include "devices/devmodfile.h"
#include "devices/devstore.h"
#include "devtest_support.h"
#include "devthread_support.h"
#include "foundation/bytes.h"
#include "foundation/uihooks.h"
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

TEST(DevDblBuf, BackwardReadsFillTheBufferDownward) {
  // A device read backward in pieces, past several fillings of the buffer (4,096 sectors): each
  // piece arrives whole and is read from the device once. Through the buffer, the pieces read
  // last are still held and serve a read across them; a worker's large pieces go straight to
  // the caller.
  const uint32_t f = kDioBypassCache | kDioNoCachePut;
  for (bool worker : {false, true}) {
    ThreadReader* r;
    devhandle dev = test::threaddevice(20000, &r);
    auto run = [&] {
      for (uint64_t end = 20000; end >= 300;) {
        const uint64_t n = end % 7 == 0 ? 1 : 256 + end % 37;
        readsectors(dev.get(), end - n, end - 1, f);
        end -= n;
      }
    };
    if (worker) std::thread(run).join();
    else run();
    std::vector<uint64_t> asked = r->asked();
    std::sort(asked.begin(), asked.end());
    ASSERT_FALSE(asked.empty());
    const uint64_t low = asked.front();
    EXPECT_EQ(asked, range(low, 19999)) << "each sector is read once";
    r->clear();
    if (worker) continue;
    readsectors(dev.get(), low, low + 400, f);
    EXPECT_TRUE(r->asked().empty());
  }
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

// The file dialog and messages of the recording's start, answered from a script.
struct DumpUi {
  static DumpUi*& current() {
    static DumpUi* d = nullptr;
    return d;
  }
  std::deque<std::u16string> answers;  // the paths chosen; none left: cancelled
  std::vector<std::u16string> offered;
  std::vector<uint16_t> captions, messages;
  DumpUi() {
    current() = this;
    devmod_ui ui;
    ui.filedialog = [](TUIObjectCtrl*, std::u16string& path, TextArg caption, bool save) {
      DumpUi& d = *current();
      EXPECT_TRUE(save);
      d.offered.push_back(path);
      d.captions.push_back(caption.isId() ? caption.strId() : 0);
      if (d.answers.empty()) return false;
      path = d.answers.front();
      d.answers.pop_front();
      return true;
    };
    ui.message = [](TUIObjectCtrl*, uint16_t id, const char16_t*, uint32_t, uint16_t, bool&) {
      current()->messages.push_back(id);
      return int32_t(kIdOk);
    };
    devmod_setui(ui);
  }
  ~DumpUi() {
    devmod_setui(devmod_ui{});
    current() = nullptr;
  }
};

TEST(DevDblBuf, ARecordingStartedByPathLoadsAsAChangeFile) {
  test::ScratchDir dir;
  const std::u16string path = test::u16(dir.file("io.dat"));
  DumpUi ui;
  ThreadReader* r;
  devhandle dev = test::threaddevice(1024, &r);
  ASSERT_TRUE(device_dumpstartpath(nullptr, dev.get(), path.c_str()));
  readsectors(dev.get(), 10, 13, 0);
  // A second start neither takes over nor truncates the running recording.
  EXPECT_FALSE(device_dumpstartpath(nullptr, dev.get(), path.c_str()));
  EXPECT_FALSE(device_dumpstartdlg(nullptr, dev.get(), nullptr));
  EXPECT_TRUE(ui.offered.empty());
  readsectors(dev.get(), 700, 700, kDioBypassCache | kDioResetBuffer);
  ASSERT_TRUE(device_dumpcomplete(dev.get()));

  const std::vector<uint8_t> file = test::readfile(dir.file("io.dat"));
  ASSERT_GE(file.size(), 40u);
  // No change-file flag; the description CRC ties the recording to the device.
  uint32_t desc = 0;
  ASSERT_TRUE(devicetostr_crc32(dev.get(), desc));
  EXPECT_EQ(bytes::le32(file, kDbkpFlags), kDbkpHasDescCrc);
  EXPECT_EQ(bytes::le32(file, kDbkpDescCrc), desc);
  EXPECT_EQ(bytes::le64(file, kDbkpDevSize), 1024u);
  dbkp_memsource src(file);
  dbkp_info info;
  std::vector<dbkp_record> records;
  ASSERT_EQ(dbkp_verify(src, 512, 1024, info, records), dbkp_error::none);
  EXPECT_EQ(info.layout, dbkp_layout::v1);
  EXPECT_FALSE(info.crcchecked);  // a recording records no data CRC
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].offset, 10 * 512);
  EXPECT_EQ(records[0].length, 4u * 512);
  EXPECT_EQ(records[1].offset, 700 * 512);
  std::vector<uint8_t> data;
  ASSERT_TRUE(dbkp_recorddata(src, records[1], data));
  EXPECT_EQ(data[0], ThreadReader::byteof(700));
  EXPECT_TRUE(ui.messages.empty());
}

TEST(DevDblBuf, TheRecordingsFileIsAskedForUntilOneCanBeCreated) {
  test::ScratchDir dir;
  ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("link.dat").c_str()), 0);
  DumpUi ui;
  ThreadReader* r;
  devhandle dev = test::threaddevice(64, &r);
  // Without a parent window nothing is shown.
  EXPECT_FALSE(device_dumpstartpath(nullptr, dev.get(), test::u16(dir.file("no/such.dat")).c_str()));
  EXPECT_TRUE(ui.messages.empty());
  // A missing folder and a link are refused with "Could not create"; the third choice starts.
  alignas(8) char window = 0;  // stands for a parent window; the scripted hooks never use it
  auto* parent = reinterpret_cast<TUIObjectCtrl*>(&window);
  ui.answers = {test::u16(dir.file("no/such.dat")), test::u16(dir.file("link.dat")),
                test::u16(dir.file("rec.dat"))};
  ASSERT_TRUE(device_dumpstartdlg(parent, dev.get(), nullptr));
  EXPECT_EQ(ui.messages, (std::vector<uint16_t>{1651, 1651}));
  ASSERT_EQ(ui.offered.size(), 3u);
  EXPECT_EQ(ui.offered[0], u"dump.dat");
  EXPECT_EQ(ui.captions[0], 3695);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));  // the link was not followed
  readsectors(dev.get(), 3, 4, 0);
  ASSERT_TRUE(device_dumpcomplete(dev.get()));
  EXPECT_EQ(bytes::le32(test::readfile(dir.file("rec.dat")), kDbkpRecords), 1u);
  // The path given is offered; cancelling starts nothing.
  ui.offered.clear();
  EXPECT_FALSE(device_dumpstartdlg(parent, dev.get(), u"/var/tmp/mine.dat"));
  ASSERT_EQ(ui.offered.size(), 1u);
  EXPECT_EQ(ui.offered[0], u"/var/tmp/mine.dat");
  EXPECT_FALSE(dev->dumpactive);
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

TEST(DevDblBuf, ConcurrentReadersEachGetTheirOwnSectors) {
  // The user-interface thread (through the I/O thread) and three workers (each running its
  // jobs itself) read overlapping ranges of one device at once, at byte offsets, in sizes that
  // take every road: small reads through the buffer into the cache, reads straight into the
  // destination, long reads that stay out of the cache. A cache of 64 KiB makes them evict
  // each other's blocks, and the free ranges that lookups note go stale under them.
  ThreadReader* r;
  constexpr uint64_t kSectors = 16384;
  devhandle dev = test::threaddevice(kSectors, &r, {}, 65536);
  ASSERT_NE(dev, nullptr);
  const uint64_t sizes[] = {1, 3, 8, 17, 130, dev->dblbuf.capacity + 5};
  std::atomic<int> wrong{0}, busy{0}, good{0};
  auto reader = [&](uint32_t seed, int reads) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> buf, expect(512);
    for (int i = 0; i < reads; i++) {
      const uint64_t n = sizes[rng() % std::size(sizes)];
      // Reads meet in the first 384 sectors; the long ones go anywhere.
      const uint64_t first = rng() % (n > 200 ? kSectors - n : 384);
      const uint32_t within = rng() % 2 ? 0 : uint32_t(rng() % 512);
      const uint64_t len = n * 512 - within;
      buf.assign(len, 0xEE);
      const devio_status st =
          _readdevi(dev.get(), buf.data(), len, int64_t(first * 512 + within), nullptr, 0, 0);
      if (st == kDevDoubleAccess) {  // the lock was not had within a single read's wait
        busy++;
        continue;
      }
      if (st != 0) {
        wrong++;
        ADD_FAILURE() << "status " << st << " for a read of " << n << " at " << first;
        continue;
      }
      good++;
      for (uint64_t at = 0; at < len;) {
        const uint64_t sec = first + (within + at) / 512, in = (within + at) % 512;
        const uint64_t piece = std::min<uint64_t>(512 - in, len - at);
        std::memset(expect.data(), ThreadReader::byteof(sec), 512);
        if (std::memcmp(buf.data() + at, expect.data(), piece) != 0) {
          wrong++;
          ADD_FAILURE() << "sector " << sec << " of a read of " << n << " at " << first;
          break;
        }
        at += piece;
      }
    }
  };
  std::vector<std::thread> workers;
  for (uint32_t t = 1; t <= 3; t++) workers.emplace_back(reader, t, 200);
  reader(99, 80);  // this thread stands for the user-interface thread
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(good, 400) << busy << " reads found the device busy";
  // Both roads were taken: the I/O thread's and the workers' own.
  EXPECT_GE(r->threads().size(), 4u);
}

}  // namespace
}  // namespace vorn
