// A hit's assembly on an image file, where the prefetcher's thread reads the fragment ahead of
// the walk, against the same bytes in memory, where nothing is prefetched; a program of its own
// so that it also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mftrecords.h"
#include "ntfssearch/nttools.h"
#include "ntfsvol_support.h"
#include "ntsearch_support.h"

namespace vorn {
namespace {

constexpr uint32_t kRec = 1024;
constexpr int64_t kMftAt = 1 << 20;
constexpr int32_t kRecords = 8192;

std::string describe(const mftsecfrag& f) {
  std::string d = std::to_string(f.ofs) + ' ' + std::to_string(f.file) + ' ' +
                  std::to_string(f.len) + ' ' + std::to_string(f.badcount) + " gaps";
  for (const mftgap& g : f.gaps) d += ' ' + std::to_string(g.first) + '+' + std::to_string(g.count);
  return d;
}

// Random bytes around 8,192 records from 1 MiB; the hit in the middle grows into the fragment
// on both devices alike, with record buffers of 4 and 64 records (the prefetcher runs from the
// first full chunk), one gap bridged and one that ends the walk.
TEST(NtfsPrefetch, TheAssemblyOnAFileEqualsTheOneInMemory) {
  std::vector<uint8_t> img(size_t(kMftAt + int64_t(kRecords) * kRec + (1 << 20)));
  std::mt19937_64 rng(79);
  for (size_t k = 0; k + 8 <= img.size(); k += 8) {
    const uint64_t v = rng();
    std::memcpy(img.data() + k, &v, 8);
  }
  for (int32_t r = 0; r < kRecords; r++) test::inuserecord(img.data() + kMftAt + int64_t(r) * kRec, uint32_t(r));
  std::memset(img.data() + kMftAt + 5000 * int64_t(kRec), 0, 40 * kRec);   // bridged
  std::memset(img.data() + kMftAt + 1000 * int64_t(kRec), 0, 100 * kRec);  // ends the walk
  test::scratchfile file("mft.img");
  ASSERT_FALSE(file.path.empty());
  const std::string& path = file.path;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const bool ok = ::write(fd, img.data(), img.size()) == ssize_t(img.size());
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    ASSERT_TRUE(ok);
  }
  for (uint32_t buf : {4 * kRec, 64 * kRec}) {
    SCOPED_TRACE(buf);
    std::string got[2];
    for (int onfile = 0; onfile < 2; onfile++) {
      test::NtfsDevice dev = onfile ? test::opendevice(path) : test::memorydevice(img);
      ASSERT_TRUE(dev);
      test::searchrun run(dev.get(), buf);
      run.s.mode4 = 1;
      const int64_t p = kMftAt + 6000 * int64_t(kRec);
      ntfs_onrecfound(run.s, img.data() + p, kRec, p, p / 512);
      ASSERT_EQ(run.s.mftruns.count(), 1);
      got[onfile] = describe(run.s.mftruns.runs[0]);
    }
    EXPECT_EQ(got[1], got[0]);
    EXPECT_EQ(got[0], std::to_string(kMftAt + 1100 * int64_t(kRec)) + " 1100 7092 40 gaps 3900+40");
  }
}

}  // namespace
}  // namespace vorn
