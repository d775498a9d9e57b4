// The sector copy engine on devices with bad sectors and on files: forward and reverse copies,
// with and without the writer thread, the log it leaves, read and write failures, a source
// file that ends early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "ranges_support.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "sectortools/devprocs_copy.h"
#include "sectortools/devprocs_log.h"
#include "volumes/volhost.h"

namespace vorn {
namespace {

using test::ScratchDir;

// Sector n holds its number in every 8 bytes.
std::vector<uint8_t> stamped(uint64_t sectors) {
  std::vector<uint8_t> d(sectors * 512);
  for (uint64_t s = 0; s < sectors; s++)
    for (size_t i = 0; i < 512; i += 8) std::memcpy(&d[s * 512 + i], &s, 8);
  return d;
}

// Records the texts of the message boxes and answers with the default button.
class recordhost : public volhost {
 public:
  std::vector<int32_t> texts;
  int32_t messagebox(TWindow*, TextArg text, const FmtArgs*, uint32_t) override {
    texts.push_back(text.isId() ? int32_t(text.strId()) : -1);
    return kIdNo;
  }
};

class CopyEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    volhost_install(&host);
  }
  void TearDown() override {
    volhost_install(nullptr);
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    devcfg::devcfg_reset();
  }
  devhandle faulty(std::vector<uint8_t> data, std::vector<devfault> faults,
                   TFaultyImage** image = nullptr) {
    devinitparams p = devfaulty_params(std::move(data), 512, faults, image);
    devhandle d(open_device(&p, nullptr));
    close_device_initparams(p);
    return d;
  }
  int openfile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    fds.push_back(fd);
    return fd;
  }
  // A record copying size bytes of dev (else the file) to a new destination file, with a log.
  devcopyparams record(device* dev, int64_t size, const std::string& name) {
    devcopyparams r;
    r.srcdev = dev;
    if (dev) r.copyiosets = dev->params.init.iosets;
    r.srcsize = size;
    dstpath = dir.file(name + ".img");
    r.dstfilename = u"dst";
    r.dstfile = openfile(dstpath, O_RDWR | O_CREAT | O_TRUNC);
    logpath = dir.file(name + ".log");
    r.loghandle = openfile(logpath, O_RDWR | O_CREAT | O_TRUNC);
    r.logopen = 1;
    return r;
  }
  static void run(devcopyparams& r) {
    int32_t result = -1;
    std::thread([&] { result = CopySectors_ThreadFunc(r); }).join();
    EXPECT_EQ(result, 1);
  }
  // The log's lines other than START and STOP.
  std::vector<std::string> ranges(const std::string& path) {
    std::vector<std::string> out;
    const std::vector<uint8_t> b = test::readfile(path);
    std::string t(b.begin(), b.end());
    for (size_t at = 0; at < t.size();) {
      size_t nl = t.find('\n', at);
      std::string line = t.substr(at, nl - at);
      if (line.rfind("START ", 0) != 0 && line.rfind("STOP ", 0) != 0) out.push_back(line);
      at = nl == std::string::npos ? t.size() : nl + 1;
    }
    return out;
  }
  // The sectors the log loads with the error status.
  std::set<uint64_t> errorsectors(devcopyparams& r) {
    devcopyrange_clear(r.ranges);
    r.logunit = 0;
    EXPECT_TRUE(devcopy_loadranges(nullptr, false, r));
    return test::rangeerrorsectors(r.ranges);
  }
  ScratchDir dir;
  recordhost host;
  std::vector<int> fds;
  std::string dstpath, logpath;
};

// A forward copy of a disk with scattered bad sectors gives the same destination and the same
// log with the writer thread as without; good sectors are copied, bad ones are the log's
// error ranges and the read-error count.
TEST_F(CopyEngine, ForwardWithAndWithoutTheWriterThread) {
  const uint64_t n = 4096;
  const std::vector<uint8_t> src = stamped(n);
  const std::set<uint64_t> bad = {100, 700, 701, 702, 3000};
  std::vector<devfault> faults;
  for (uint64_t s : bad) faults.push_back({devfault::eio, s, s});
  devhandle dev = faulty(src, faults);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> dst[2];
  std::vector<std::string> logs[2];
  for (int threads = 0; threads < 2; threads++) {
    SCOPED_TRACE(threads);
    devcopyparams r = record(dev.get(), int64_t(n * 512), "t" + std::to_string(threads));
    r.copythreads = uint8_t(threads);
    run(r);
    EXPECT_EQ(r.bytesreaderr, int64_t(bad.size() * 512));
    EXPECT_EQ(r.bytesread, int64_t((n - bad.size()) * 512));
    EXPECT_EQ(r.byteswriteerr, 0);
    dst[threads] = test::readfile(dstpath);
    ASSERT_EQ(dst[threads].size(), src.size());
    for (uint64_t s = 0; s < n; s++)
      if (!bad.count(s)) {
        ASSERT_EQ(0, std::memcmp(&dst[threads][s * 512], &src[s * 512], 512)) << s;
      }
    logs[threads] = ranges(logpath);
    EXPECT_EQ(errorsectors(r), bad);
    EXPECT_TRUE(r.resume.complete);
  }
  EXPECT_EQ(dst[0], dst[1]);
  EXPECT_EQ(logs[0], logs[1]);
}

// A reverse copy of 5,000 sectors with requests of 4,096 reads the odd 904 first, so that every
// later block starts on a multiple of 4,096; a continuation starts where it is told.
TEST_F(CopyEngine, ReverseBlocksAlignFromTheEnd) {
  devcfg::dblbuffer = 4 << 20;
  const uint64_t n = 5000;
  const std::vector<uint8_t> src = stamped(n);
  devhandle dev = faulty(src, {});
  ASSERT_NE(dev, nullptr);
  struct Case {
    int64_t from;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"logsec=512", "C 1 < <          4096 :          904", "C 1 < <             0 :         4096"}},
      {3000 * 512, {"logsec=512", "C 1 < <             0 :         3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    devcopyparams r = record(dev.get(), int64_t(n * 512), "r" + std::to_string(c.from));
    r.copyback = 1;
    r.continuefrom = c.from;
    r.copyiosets.buffer = 2 << 20;
    r.copylogblock = 1;
    r.growinplace = 0;
    run(r);
    EXPECT_EQ(ranges(logpath), c.lines);
    const std::vector<uint8_t> d = test::readfile(dstpath);
    const size_t upto = size_t(c.from ? c.from : int64_t(n * 512));
    ASSERT_GE(d.size(), upto);
    EXPECT_EQ(0, std::memcmp(d.data(), src.data(), upto));
  }
}

// A reverse block that fails part-way is handed on as the part read, then sector by sector:
// only the bad sector is an error, and the next block starts a new record.
TEST_F(CopyEngine, AShortReverseReadIsSplitIntoSectors) {
  const uint64_t n = 600;
  const std::vector<uint8_t> src = stamped(n);
  devhandle dev = faulty(src, {{devfault::eio, 450, 450}});
  ASSERT_NE(dev, nullptr);
  devcopyparams r = record(dev.get(), int64_t(n * 512), "split");
  r.copyback = 1;
  r.copyiosets.buffer = 128 * 512;
  run(r);
  EXPECT_EQ(r.bytesreaderr, 512);
  EXPECT_EQ(r.bytesread, int64_t((n - 1) * 512));
  EXPECT_EQ(errorsectors(r), std::set<uint64_t>{450});
  EXPECT_EQ(r.ranges.copied + r.ranges.errors, int64_t(n * 512));
  const std::vector<uint8_t> d = test::readfile(dstpath);
  ASSERT_EQ(d.size(), src.size());
  for (uint64_t s = 0; s < n; s++)
    if (s != 450) {
      ASSERT_EQ(0, std::memcmp(&d[s * 512], &src[s * 512], 512)) << s;
    }
}

// A destination device that refuses a block: without the writer thread the copy goes on and the
// block is a gap of the log, counted as a write error and left to copy; with it the copy stops
// at the failure and says so.
TEST_F(CopyEngine, WriteErrorsLeaveGapsInTheLog) {
  devcfg::dblbuffer = 65536;
  const uint64_t n = 1024;
  const std::vector<uint8_t> src = stamped(n);
  devhandle dev = faulty(src, {});
  ASSERT_NE(dev, nullptr);
  for (int threads = 0; threads < 2; threads++) {
    SCOPED_TRACE(threads);
    TFaultyImage* image = nullptr;
    devhandle dst = faulty(std::vector<uint8_t>(n * 512, 0), {}, &image);
    ASSERT_NE(dst, nullptr);
    image->addwritefault(300, 300);
    devcopyparams r = record(dev.get(), int64_t(n * 512), "w" + std::to_string(threads));
    ::close(r.dstfile);
    fds.back() = -1;
    r.dstfilename = nullptr;
    r.dstfile = -1;
    r.dstdev = dst.get();
    r.copythreads = uint8_t(threads);
    host.texts.clear();
    run(r);
    const int64_t block = int64_t(dev_readbufsize(dev.get(), 0));
    const int64_t failed = 300 * 512 / block * block;  // the block holding sector 300
    EXPECT_EQ(r.byteswriteerr, block);
    const int64_t left = r.srcsize - r.bytesread - r.bytesreaderr;
    devcopyrange_clear(r.ranges);
    ASSERT_TRUE(devcopy_loadranges(nullptr, false, r));
    for (int32_t p = 0; p < r.ranges.count(); p++) {
      const devcopyrange_item& it = r.ranges.byplace(p);
      EXPECT_TRUE(it.end <= failed || it.start >= failed + block) << it.start << " " << it.end;
    }
    if (threads == 0) {
      EXPECT_EQ(left, block);
      EXPECT_EQ(r.ranges.copied, r.srcsize - block);
      EXPECT_EQ(0, std::memcmp(image->data().data() + failed + block, src.data() + failed + block,
                               size_t(r.srcsize - failed - block)));
    } else {
      EXPECT_EQ(r.ranges.copied, failed);
      EXPECT_EQ(std::count(host.texts.begin(), host.texts.end(), kStrErrorWritingDest), 1);
    }
  }
}

// A source file shorter than the copy ends the copy with a message at its end, the log's
// pending record written and STOP after it.
TEST_F(CopyEngine, ASourceFileThatEndsEarlyEndsTheCopy) {
  const std::vector<uint8_t> src = stamped(200);
  test::writefile(dir.file("short.bin"), src);
  devcopyparams r = record(nullptr, 1 << 20, "short");
  r.srcfilename = u"short.bin";
  r.srcfile = openfile(dir.file("short.bin"), O_RDONLY);
  run(r);
  EXPECT_EQ(r.bytesread, int64_t(src.size()));
  EXPECT_EQ(test::readfile(dstpath), src);
  EXPECT_EQ(std::count(host.texts.begin(), host.texts.end(), kStrSourceEnds), 1);
  EXPECT_EQ(ranges(logpath), std::vector<std::string>{"C 1 > >             0 :       102400"});
  const std::vector<uint8_t> b = test::readfile(logpath);
  EXPECT_NE(std::string(b.begin(), b.end()).find("\nSTOP "), std::string::npos);
  devcopyrange_clear(r.ranges);
  ASSERT_TRUE(devcopy_loadranges(nullptr, false, r));
  EXPECT_TRUE(r.resume.cancontinue);
  EXPECT_EQ(r.resume.resumepos, int64_t(src.size()));
}

// A stop request between blocks ends the copy after the block in hand: its pending log record is
// written, then STOP.
TEST_F(CopyEngine, AStopWritesThePendingRecordAndStop) {
  const std::vector<uint8_t> src = stamped(8192);
  test::writefile(dir.file("four.bin"), src);
  devcopyparams r = record(nullptr, int64_t(src.size()), "stop");
  r.srcfilename = u"four.bin";
  r.srcfile = openfile(dir.file("four.bin"), O_RDONLY);
  r.progress = _PopStatusInitialize(u"copy", nullptr);
  PopStatusSetRemoteUse(r.progress, true);  // as the thread call leaves it for its worker
  setpopstatusrequest(r.progress, TextArg());
  popstatus_setbreakex(r.progress, false, true);  // a stop the user has confirmed
  run(r);
  PopStatusClear(r.progress);
  const int64_t block = int64_t(devcfg::dblbuffer);
  EXPECT_EQ(r.bytesread, block);
  char line[128];
  devcopylog_format(line, 'C', 1, false, false, 0, block);
  EXPECT_EQ(ranges(logpath), std::vector<std::string>{line});
  const std::vector<uint8_t> b = test::readfile(logpath);
  const std::string t(b.begin(), b.end());
  EXPECT_EQ(t.rfind("START ", 0), 0u);
  EXPECT_NE(t.find("\nSTOP "), std::string::npos);
}

}  // namespace
}  // namespace vorn
