// Hostile NTFS volumes: a file whose $DATA header claims far more than its allocation (a volume
// made by mkntfs and ntfs-3g, one field patched), and a sweep of damaged copies of the fixtures
// (bytes flipped and sectors zeroed in their boot sectors, FILE records and index blocks), each
// opened three ways and recovered from its own and its rebuilt tree under a byte budget and a
// time limit (tests/support/hostilentfs.h).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "hostilentfs.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsfind.h"
#include "ntfsvol_support.h"

namespace vorn {
namespace {

std::string content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

const char* wayname(hostile::ntfsway w) {
  return w == hostile::ntfsway::boot ? "boot sector" : w == hostile::ntfsway::copy ? "boot copy"
                                                                                  : "$MFTMirr";
}

class NtfsHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    dir = test::damagedimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    for (const test::manifestline& m : test::ntfsmanifest(dir))
      if (m.image == "ntfs-one.img" && m.path == "file.bin") file = m;
    ASSERT_EQ(file.size, 20000u);
  }
  std::string dir;
  test::manifestline file;
};

// file.bin holds 20,000 bytes in 20,480 allocated; its header claims 2^40. The size is cut to
// the allocation, the file shows as damaged, its recovery writes no more than the allocation and
// reports a read error (so it counts among the bad files), from both trees.
TEST_F(NtfsHostile, DataSizeBeyondTheAllocationIsCutAndReported) {
  const std::string image = dir + "/damaged/huge-size.img";
  {
    test::NtfsDevice dev = test::opendevice(image);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol && vol->sys);
    ntfile f;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(f, *vol, file.mft, 0, err, 0));
    ntfs_finddata fd;
    int32_t parent = kParentAny;
    _ntfs_file2SysFindData(fd, f, false, nullptr, 0, false, parent, -1);
    EXPECT_EQ(fd.size, 20480) << "the panel's size is the allocation";
    EXPECT_TRUE(fd.flags & kFxDamaged) << "the panel marks the file";
  }
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "rebuilt tree" : "own tree");
    test::NtfsDevice dev = test::opendevice(image);
    hostile::tempfolder out(::testing::TempDir());
    ASSERT_FALSE(out.path.empty());
    hostile::budget b;
    b.perfile = (4 << 20) + 1;  // no output outgrows the volume
    b.total = 16 << 20;
    b.millis = 60000;
    const hostile::outcome o = hostile::recoverntfs(dev.get(), test::openvolume(dev.get()),
                                                    rebuild, out.path, b, kRmNormal);
    EXPECT_TRUE(o.withinbudget()) << o.largest << " bytes the largest, " << o.written << " in all";
    EXPECT_TRUE(o.completed);
    const std::string got = content(out.path + "/file.bin");
    ASSERT_EQ(got.size(), 20480u) << "no more than the allocation";
    std::vector<uint8_t> bytes(got.begin(), got.begin() + 20000);
    EXPECT_EQ(test::sha256(bytes), file.sha256);
    EXPECT_EQ(got.find_first_not_of('\0', 20000), std::string::npos);
    EXPECT_EQ(o.counters.badrecovered, 1) << "reported as a file with a read error";
  }
}

// ---- The sweep ----

// Where an image's metadata lies: its boot sectors and every sector-aligned FILE or INDX
// structure, found by their magic.
struct metadata {
  std::vector<std::pair<size_t, size_t>> spans;  // byte offset, length
};
metadata findmetadata(const std::vector<uint8_t>& img, uint32_t ss) {
  metadata md;
  md.spans.push_back({0, ss});
  md.spans.push_back({img.size() - ss, ss});
  for (size_t at = 0; at + 1024 <= img.size(); at += ss) {
    if (std::memcmp(img.data() + at, "FILE", 4) == 0) md.spans.push_back({at, 1024});
    else if (std::memcmp(img.data() + at, "INDX", 4) == 0) md.spans.push_back({at, 4096});
  }
  return md;
}

// The offset of a size or VCN field of a non-resident attribute in the FILE record at start
// (the record as it lies on disk), or 0 when it has none.
size_t sizefield(const std::vector<uint8_t>& img, size_t start, uint32_t pickvalue) {
  constexpr size_t kFields[] = {kAttrLastVcn, kAttrAllocSize, kAttrDataSize, kAttrInitSize};
  std::vector<size_t> found;
  size_t at = start + bytes::le16(img, start + kFileAttrsOffset);
  for (int n = 0; n < 32 && at + kAttrNonResidentHeader <= start + 1024; n++) {
    const uint32_t len = bytes::le32(img, at + kAttrLength);
    if (bytes::le32(img, at) == kAttrEnd || len < kAttrResidentHeader || len > 1024) break;
    if (img[at + kAttrNonResident])
      for (size_t f : kFields) found.push_back(at + f);
    at += len;
  }
  return found.empty() ? 0 : found[pickvalue % found.size()];
}

// A damaged copy: copy k of the image, broken in its metadata by a generator seeded with k.
// Every copy gets 1 to 16 changes: a size or VCN of an attribute header set to a value a
// recovery could write, a random 8-byte value anywhere, or a flipped bit; odd copies get 1 to 3
// sectors zeroed as well.
std::vector<uint8_t> damagedcopy(const std::vector<uint8_t>& img, const metadata& md, uint32_t ss,
                                 uint32_t k, std::string& what) {
  std::vector<uint8_t> out = img;
  std::mt19937 rnd(k * 2654435761u + 12345u);
  auto pick = [&](size_t n) { return size_t(rnd() % n); };
  std::vector<size_t> records;
  for (const auto& [start, len] : md.spans)
    if (len == 1024 && std::memcmp(img.data() + start, "FILE", 4) == 0) records.push_back(start);
  const size_t changes = 1 + pick(16);
  for (size_t i = 0; i < changes; i++) {
    const uint32_t how = rnd() % 3;
    if (how == 0 && !records.empty()) {
      // A size or VCN of an attribute: 4 KiB to 64 TiB, the sizes a recovery would write.
      if (const size_t f = sizefield(img, records[pick(records.size())], rnd())) {
        const uint64_t v = (uint64_t(1) << (12 + rnd() % 34)) | (rnd() & 0xFFF);
        std::memcpy(out.data() + f, &v, 8);
        what += " size@" + std::to_string(f);
        continue;
      }
    }
    const auto& [start, len] = md.spans[pick(md.spans.size())];
    const size_t at = start + pick(std::min(len, out.size() - start));
    if (how == 1 && at + 8 <= out.size()) {
      const uint64_t v = (uint64_t(rnd()) << 32 | rnd()) >> (rnd() % 64);
      std::memcpy(out.data() + at, &v, 8);
      what += " value@" + std::to_string(at);
    } else {
      out[at] ^= uint8_t(1u << (rnd() % 8));
      what += " flip@" + std::to_string(at);
    }
  }
  if (k % 2) {
    for (size_t i = 0, n = 1 + pick(3); i < n; i++) {
      const size_t at = md.spans[pick(md.spans.size())].first / ss * ss;
      std::fill_n(out.begin() + ptrdiff_t(at), std::min<size_t>(ss, out.size() - at), 0);
      what += " zero@" + std::to_string(at);
    }
  }
  return out;
}

struct sweepcase {
  const char* image;
  uint32_t first, count;  // the copies swept
};

class NtfsHostileSweep : public ::testing::TestWithParam<sweepcase> {};

// Every damaged copy opens (or is refused) and recovers from both trees within the budget: no
// output larger than the image, at most 64 MiB in all, 60 s per recovery; the sanitizers see
// every byte read.
TEST_P(NtfsHostileSweep, DamagedCopiesRecoverWithinTheBudget) {
  const sweepcase& c = GetParam();
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> img = test::readfile(dir + "/" + c.image);
  ASSERT_FALSE(img.empty());
  const uint32_t ss = bytes::le16(img, kBootBytesPerSector);
  ASSERT_TRUE(ss == 512 || ss == 4096);
  const metadata md = findmetadata(img, ss);
  ASSERT_GT(md.spans.size(), 16u);
  hostile::budget b;
  b.perfile = int64_t(img.size()) + 1;  // no output outgrows its volume
  b.total = int64_t(64) << 20;
  b.millis = 60000;
  for (uint32_t k = c.first; k < c.first + c.count; k++) {
    std::string what;
    const std::vector<uint8_t> copy = damagedcopy(img, md, ss, k, what);
    for (hostile::ntfsway way : hostile::kNtfsWays) {
      for (bool rebuild : {false, true}) {
        SCOPED_TRACE(std::string(c.image) + " copy " + std::to_string(k) + ":" + what + ", " +
                     wayname(way) + (rebuild ? ", rebuilt tree" : ", own tree"));
        hostile::deviceptr dev = hostile::memorydevice(copy, ss);
        ASSERT_TRUE(dev);
        std::unique_ptr<tntfs_volume> vol = hostile::openntfs(dev.get(), way);
        if (!vol) continue;
        hostile::tempfolder out(::testing::TempDir());
        const hostile::outcome o =
            hostile::recoverntfs(dev.get(), std::move(vol), rebuild, out.path, b);
        EXPECT_FALSE(o.overfile) << "an output of " << o.largest << " bytes";
        EXPECT_FALSE(o.overtotal) << o.written << " bytes written";
        EXPECT_FALSE(o.overtime);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsHostileSweep,
                         ::testing::Values(sweepcase{"ntfs-one.img", 0, 24},
                                           sweepcase{"ntfs-one.img", 24, 24},
                                           sweepcase{"ntfs-512.img", 0, 4},
                                           sweepcase{"ntfs-512.img", 4, 4},
                                           sweepcase{"ntfs-4kn.img", 0, 4}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.image) + "_" +
                                           std::to_string(info.param.first);
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace vorn
