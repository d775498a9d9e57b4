// Run-based transfers over an in-memory device: reads across runs, holes, sparse and unrecorded
// runs and the object's end, writes, the volume-end check, the stop flags, and a fragmented file
// of a real FAT image read through its runs and compared with The Sleuth Kit's icat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devices/devio.h"
#include "foundation/dlgstr.h"
#include "volumes/runsio.h"
#include "voltest_support.h"

namespace vorn {
namespace {

constexpr uint32_t kCs = 1024;  // two sectors per cluster

struct Runs {
  runs r;
  ~Runs() { runs_clear(r); }
};

class RunsIo : public ::testing::Test {
 protected:
  void SetUp() override {
    data = test::randombytes(64 * 512, 17);
    dev = test::memdevice(data);
    ASSERT_NE(dev, nullptr);
    io.dev = dev.get();
    io.datastart = 0;
    io.clustersize = kCs;
    io.clustercount = 30;
    io.writable = 1;
    io.getput = getput_clusters_falseproc;
    io.runslen = runs_len_proc;
    io.getclusrun = runs_getclusrun_proc;
    io.getrun = runs_getrun_proc;
    // Object clusters: 0-1 at 3, 2 a hole, 3 sparse, 4 unrecorded, 5-6 at 10 (an error run),
    // 7 at 20.
    ASSERT_TRUE(runs_addrun(x.r, false, 0, 0, 3, 2));
    ASSERT_TRUE(runs_addrun(x.r, false, 0, 3, -2, 1));
    ASSERT_TRUE(runs_addrun(x.r, false, 0, 4, -1, 1));
    ASSERT_TRUE(runs_addrun(x.r, false, kLeReadError, 5, 10, 2));
    ASSERT_TRUE(runs_addrun(x.r, false, 0, 7, 20, 1));
  }

  // The object's bytes as the runs describe them (zeros where nothing is mapped).
  std::vector<uint8_t> expected(int64_t pos, uint32_t n) {
    const int64_t map[8] = {3, 4, -1, -1, -1, 10, 11, 20};
    std::vector<uint8_t> v(n, 0);
    for (uint32_t i = 0; i < n; i++) {
      int64_t p = pos + i, c = p / kCs;
      if (c < 8 && map[c] >= 0) v[i] = data[size_t(io.datastart + map[c] * kCs + p % kCs)];
    }
    return v;
  }

  logerror read(int64_t pos, uint32_t n, std::vector<uint8_t>& out, uint32_t flags,
                uint32_t& count) {
    out.assign(n, 0xCC);
    devio_request req;
    req.buffer = out.data();
    req.count = n;
    req.flags = flags;
    logerror r = readwrite_runs(io, &x.r, req, pos);
    count = req.count;
    EXPECT_EQ(req.buffer, out.data() + count);
    return r;
  }

  std::vector<uint8_t> data;
  test::DevicePtr dev;
  clust_io io;
  Runs x;
};

TEST_F(RunsIo, ReadsFollowTheRuns) {
  struct Case {
    const char* what;
    int64_t pos;
    uint32_t n;
    uint8_t holeszero;
    logerror result;
  };
  const Case cases[] = {
      {"inside one run, across its clusters", 100, 1500, 0, kLeOk},
      {"a mapped run then a hole", 1500, 1000, 0, kLeNoData},
      {"a hole that reads as zeros", 2048, 1024, 1, kLeOk},
      {"a sparse run", 3 * 1024 + 10, 500, 0, kLeOk},
      {"an unrecorded run", 4 * 1024, 1024, 0, kLeNoData},
      {"an error run reads its data but reports it", 5 * 1024 + 7, 2000, 0, kLeReadError},
      {"from the sparse run into the last run", 3 * 1024, 5 * 1024, 1, kLeReadError},
      {"the whole object", 0, 8 * 1024, 1, kLeReadError},
  };
  for (const Case& c : cases) {
    io.holeszero = c.holeszero;
    std::vector<uint8_t> out;
    uint32_t count;
    EXPECT_EQ(read(c.pos, c.n, out, 0, count), c.result) << c.what;
    EXPECT_EQ(count, c.n) << c.what;
    EXPECT_EQ(out, expected(c.pos, c.n)) << c.what;
  }
}

TEST_F(RunsIo, TheObjectsEnd) {
  Runs one;
  ASSERT_TRUE(runs_append(one.r, 0, 2, 1));
  clust_io big = io;
  big.clustersize = 4096;
  devio_request req;
  std::vector<uint8_t> out(4096, 0xCC);
  for (uint32_t flags : {0u, kRwZerosPastEnd}) {
    out.assign(4096, 0xCC);
    req = devio_request{out.data(), 4096, flags, 0, kRwRead};
    logerror r = readwrite_runs(big, &one.r, req, 1000);
    EXPECT_EQ(r, flags ? kLeOk : kLeNoData);
    EXPECT_EQ(req.count, 4096u);
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 2 * 4096 + 1000, 3096));
    for (size_t i = 3096; i < 4096; i++) ASSERT_EQ(out[i], 0) << i;
  }
  // Starting at or past the end: zeros; the count says whether they count as done.
  out.assign(100, 0xCC);
  req = devio_request{out.data(), 100, 0, 0, kRwRead};
  EXPECT_EQ(readwrite_runs(big, &one.r, req, 4096), kLeNoData);
  EXPECT_EQ(req.count, 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(100, 0));
  req = devio_request{out.data(), 100, kRwZerosPastEnd, 0, kRwRead};
  EXPECT_EQ(readwrite_runs(big, &one.r, req, 5000), kLeOk);
  EXPECT_EQ(req.count, 100u);
}

TEST_F(RunsIo, StopFlags) {
  std::vector<uint8_t> out;
  uint32_t count;
  // Stop at the first error: the mapped piece, then the hole that fails.
  EXPECT_EQ(read(1500, 2000, out, kRwStopAtError, count), kLeNoData);
  EXPECT_EQ(count, 548u + 1024u);
  // Stop after the first piece that did bytes.
  EXPECT_EQ(read(1500, 2000, out, kRwStopAfterData, count), kLeOk);
  EXPECT_EQ(count, 548u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 548), expected(1500, 548));
}

TEST_F(RunsIo, WritesGoToTheRunsOnlyWhenWritable) {
  std::vector<uint8_t> src(1500, 0x5A);
  devio_request req{src.data(), 1500, 0, 0, kRwWrite};
  io.writable = 0;
  EXPECT_EQ(readwrite_runs(io, &x.r, req, 100), kLeWriteNotPossible);
  EXPECT_EQ(req.count, 0u);
  std::vector<uint8_t> now(64 * 512);
  ASSERT_EQ(_readdevi(dev.get(), now.data(), now.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(now, data);

  io.writable = 1;
  req = devio_request{src.data(), 1000, 0, 0, kRwWrite};
  EXPECT_EQ(readwrite_runs(io, &x.r, req, 100), kLeOk);
  EXPECT_EQ(req.count, 1000u);
  ASSERT_EQ(_readdevi(dev.get(), now.data(), now.size(), 0, nullptr, 0, 0), 0);
  std::vector<uint8_t> want = data;
  std::memset(want.data() + 3 * kCs + 100, 0x5A, 1000);
  EXPECT_EQ(now, want);
}

TEST_F(RunsIo, TheVolumeEndCountsTheOffsetInTheFirstCluster) {
  std::vector<uint8_t> src(100, 0x77);
  // Cluster 29 is the last; 1000 bytes into it, 100 bytes run 56 bytes past the end.
  devio_request req{src.data(), 100, 0, 0, kRwWrite};
  EXPECT_EQ(getput_clusters(io, 1000, req, 29), kLePastEnd);
  EXPECT_EQ(req.count, 0u);
  std::vector<uint8_t> now(64 * 512);
  ASSERT_EQ(_readdevi(dev.get(), now.data(), now.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(now, data);
  // Reads run in full with 32790, or are cut at the end when stopping at the first error.
  std::vector<uint8_t> out(100);
  req = devio_request{out.data(), 100, 0, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 1000, req, 29), kLePastEnd);
  EXPECT_EQ(req.count, 100u);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 29 * kCs + 1000, 100));
  req = devio_request{out.data(), 100, kRwStopAtError, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 1000, req, 29), kLePastEnd);
  EXPECT_EQ(req.count, 24u);
  // Inside the volume nothing is reported.
  req = devio_request{out.data(), 24, 0, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 1000, req, 29), kLeOk);
}

TEST_F(RunsIo, SpecialAndNegativeClusters) {
  std::vector<uint8_t> out(300, 0xCC);
  devio_request req{out.data(), 300, 0, 0, kRwRead};
  // Bytes before the device's first byte are zeros and a read error; the rest is read.
  EXPECT_EQ(getput_clusters(io, -100, req, 0), kLeReadError);
  EXPECT_EQ(req.count, 300u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), std::vector<uint8_t>(100, 0));
  EXPECT_EQ(0, std::memcmp(out.data() + 100, data.data(), 200));
  // A write stops there.
  std::vector<uint8_t> src(300, 0x11);
  req = devio_request{src.data(), 300, 0, 0, kRwWrite};
  EXPECT_EQ(getput_clusters(io, -100, req, 0), kLeReadError);
  EXPECT_EQ(req.count, 100u);
  // An unrecorded cluster is never written, whatever the mode (its magnitude is no place).
  req = devio_request{src.data(), 300, 0, 0, kRwWrite};
  EXPECT_EQ(getput_clusters(io, 0, req, kRunNotRecorded), kLeNoData);
  std::vector<uint8_t> now(64 * 512);
  ASSERT_EQ(_readdevi(dev.get(), now.data(), now.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(now, data);
  // A backward cluster reads as sparse unless raw access asks for its magnitude.
  out.assign(300, 0xCC);
  req = devio_request{out.data(), 300, 0, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 0, req, -3), kLeOk);
  EXPECT_EQ(out, std::vector<uint8_t>(300, 0));
  req = devio_request{out.data(), 300, kRwRawAccess, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 0, req, -3), kLeOk);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 3 * kCs, 300));
  // Mode 2 leaves the buffer alone where there is no data.
  out.assign(300, 0xCC);
  req = devio_request{out.data(), 300, 0, 0, 2};
  EXPECT_EQ(getput_clusters(io, 0, req, kRunSparse), kLeOk);
  EXPECT_EQ(out, std::vector<uint8_t>(300, 0xCC));
}

TEST_F(RunsIo, DetachedIoGoesToTheTransferCallback) {
  io.dev = nullptr;
  std::vector<uint8_t> out;
  uint32_t count;
  EXPECT_EQ(read(100, 500, out, 0, count), kLeOk);
  EXPECT_EQ(count, 500u);
  EXPECT_EQ(out, std::vector<uint8_t>(500, 0));
  // Nil buffers only count.
  devio_request req{nullptr, 700, 0, 0, kRwRead};
  EXPECT_EQ(readwrite_runs(io, &x.r, req, 0), kLeOk);
  EXPECT_EQ(req.count, 700u);
}

TEST(RunsIoErrors, DeviceStatuses) {
  struct Case {
    devio_status status;
    uint32_t flags;
    logerror result;
  };
  const Case cases[] = {
      {0, 0, kLeOk},
      {kDevAborted, 0, kLeAborted},
      {kDevDoubleAccess, 0x100, kLeDoubleAccess},
      {kDevSkipped, 0, kLeReadError},
      {kDevSkipped, 0x100, kLeSkipped},
      {kDevSkipMissing, 0x20000000, kLeSkipped},
      {kDevWriteNotSupported, 0, kLeWriteNotPossible},
      {5, 0, kLeReadError},
      {kDevInvalidSector, 0x100, kLeReadError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(drv_to_logerror(c.status, c.flags), c.result) << c.status << " " << c.flags;
  // Messages show the code in hexadecimal.
  char16_t text[64];
  FmtArgs a;
  a.h(uint16_t(kLeNoData));
  DlgFormatStrW(text, TextArg::id(1781), &a, 63);
  EXPECT_EQ(std::u16string(text), u"Read dir error. Error 0x8005.");
  EXPECT_EQ(-31488, kDevSkipped);
  EXPECT_EQ(-30720, kDevSkipMissing);
}

TEST(RunsIoErrors, AnUnreadableSectorIsAReadError) {
  std::vector<uint8_t> data = test::randombytes(16 * 512, 5);
  test::DevicePtr dev = test::memdevice(data, 512, {6});
  ASSERT_NE(dev, nullptr);
  dev->params.init.iosets.retries = 0;
  clust_io io;
  io.dev = dev.get();
  io.clustersize = 512;
  std::vector<uint8_t> out(1024);
  devio_request req{out.data(), 1024, 0x1 | 0x2, 0, kRwRead};
  EXPECT_EQ(getput_clusters(io, 0, req, 5), kLeReadError);
  EXPECT_EQ(0, std::memcmp(out.data(), data.data() + 5 * 512, 512));
}

// A fragmented file of a FAT16 image made by mkfs.fat and mtools: its sectors, as istat lists
// them, become runs (one sector per cluster); reading the file through them gives what icat gives.
TEST(RunsIoImage, AFragmentedFatFileReadsLikeIcat) {
  const std::string dir = std::string(VORN_TEST_BIN) + "/volumes-fatfrag";
  const std::string cmd = std::string(VORN_TEST_FIXTURES) + "/volumes-fatfrag.sh " + dir;
  int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "mtools or The Sleuth Kit missing";
  ASSERT_EQ(rc, 0);
  std::vector<uint8_t> image = test::readfile(dir + "/fat16.img");
  std::vector<uint8_t> icat = test::readfile(dir + "/frag.icat");
  ASSERT_FALSE(icat.empty());
  EXPECT_EQ(icat, test::readfile(dir + "/frag.bin"));
  Runs x;
  std::ifstream in(dir + "/frag.sectors");
  for (int64_t s; in >> s;) ASSERT_TRUE(runs_append(x.r, 0, s, 1));
  EXPECT_GE(x.r.count, 2) << "the file is not fragmented";
  EXPECT_LE(x.r.count, 3);
  test::DevicePtr dev = test::memdevice(image);
  ASSERT_NE(dev, nullptr);
  clust_io io;
  io.dev = dev.get();
  io.clustersize = 512;
  io.clustercount = int64_t(image.size() / 512);
  io.runslen = runs_len_proc;
  io.getclusrun = runs_getclusrun_proc;
  io.getrun = runs_getrun_proc;
  std::vector<uint8_t> out(icat.size());
  devio_request req{out.data(), uint32_t(out.size()), 0, 0, kRwRead};
  EXPECT_EQ(readwrite_runs(io, &x.r, req, 0), kLeOk);
  EXPECT_EQ(req.count, out.size());
  EXPECT_EQ(out, icat);
  // A read straddling the jump between the fragments.
  int64_t jump = (x.r.items[1].position) * 512 - 300;
  std::vector<uint8_t> part(600);
  req = devio_request{part.data(), 600, 0, 0, kRwRead};
  EXPECT_EQ(readwrite_runs(io, &x.r, req, jump), kLeOk);
  EXPECT_EQ(0, std::memcmp(part.data(), icat.data() + jump, 600));
}

}  // namespace
}  // namespace vorn
