// The virtual MFT: placeholder records, the dump of fragments by record numbers and as
// placeholders at their places, and the $DATA attribute of the fragments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsruns.h"
#include "ntfssearch/ntfsvmft.h"
#include "ntfssearch/nttools.h"
#include "ntfsvol_support.h"
#include "ntsearch_support.h"

namespace vorn {
namespace {

// A folder of its own for each object, removed with its contents when the object goes out of
// scope. mkdtemp replaces the X characters in place, so the template is a writable array and not a
// literal.
struct tempdir {
  std::string path;
  tempdir() {
    char t[] = "/tmp/vorn-vmft-XXXXXX";
    path = mkdtemp(t);
  }
  ~tempdir() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
};

// A selected fragment of len records from record number file, lying at byte ofs, with clusters of
// 4 KiB; the tests vary only place, numbers and record size.
mftsecfrag frag(int64_t ofs, int32_t file, int32_t len, uint32_t R = 1024) {
  mftsecfrag f;
  f.ofs = ofs;
  f.file = file;
  f.len = len;
  f.FILE = R;
  f.CLUS = 4096;
  f.selected = 1;
  return f;
}

// The expected offsets follow from the update sequence array: it holds R / 512 + 1 two-byte
// entries, and the attributes begin at the next multiple of 8. For 1,024 bytes and a known number
// that is 48 + 3 * 2 = 54, so 56; for 4,096 bytes 48 + 9 * 2 = 66, so 72. With number -1 the array
// begins at 42, which gives 48 and 64.
TEST(NtfsVirtualMft, PlaceholderRecords) {
  struct {
    uint32_t R;
    int32_t n;
    uint16_t uso, A, seq;
  } cases[] = {{1024, 17, 48, 56, 1}, {1024, -1, 42, 48, 15}, {4096, 3, 48, 72, 3}, {4096, -1, 42, 64, 15}};
  for (const auto& c : cases) {
    // The buffer starts as 0xEE, so the zero expected in the last byte shows that the function
    // clears the record itself.
    std::vector<uint8_t> b(c.R, 0xEE);
    mftruns_createraid_fill_mft_header(b, c.R, c.n, uint16_t(c.n == -1 ? 15 : c.n & 15));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FILE");
    EXPECT_EQ(bytes::le16(b, 4), c.uso);
    EXPECT_EQ(bytes::le16(b, 6), c.R / 512 + 1);
    EXPECT_EQ(bytes::le16(b, 16), c.seq);
    EXPECT_EQ(bytes::le16(b, 20), c.A);
    EXPECT_EQ(bytes::le32(b, 24), uint32_t(c.A + 8));
    EXPECT_EQ(bytes::le32(b, 28), c.R);
    // Without a number the update sequence array at 42 covers offset 44, so there is no number
    // field to compare.
    if (c.n != -1) {
      EXPECT_EQ(bytes::le32(b, 44), uint32_t(c.n));
    }
    EXPECT_EQ(bytes::le16(b, c.uso), 1);
    EXPECT_EQ(bytes::le32(b, c.A), 0x80u);
    EXPECT_EQ(bytes::le32(b, c.A + 32), 0xFFFFFFFFu);
    EXPECT_EQ(b[c.R - 1], 0) << "no fixup: sector ends stay 0";
  }
}

class NtfsVirtualMftDump : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> bytes(8 << 20);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i / 1024 * 7 + i);
    content = bytes;
    devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  // dev stays null when opening failed. The fixture's folder is removed only after this, when its
  // members are destroyed.
  void TearDown() override {
    if (dev) (void)_close_device(dev);
  }
  device* dev = nullptr;
  std::vector<uint8_t> content;
  tempdir dir;
};

// The set is laid out by record number, not by place on the device: the third fragment lies at 2
// MiB, before the second at 3 MiB, yet follows it in the order given. Because the second overlaps
// the first and is dropped whole, its records 10 to 14 fall into the gap too.
TEST_F(NtfsVirtualMftDump, ByNumbersPutsRecordsAtTheirNumbers) {
  mftsecruns l;
  l.runs = {frag(1 << 20, 0, 10), frag(3 << 20, 5, 10), frag(2 << 20, 20, 10)};
  createdumpraid_ctx ctx;
  std::u16string folder(dir.path.begin(), dir.path.end());
  folder += u"/";
  ASSERT_TRUE(createdumpraid_init(ctx, folder.c_str(), dev, true, false, false, false, nullptr,
                                  nullptr));
  ASSERT_TRUE(mftruns_createraid_dump(ctx, l, {0, 1, 2}, false, true));
  // [0, 10) at 0; [5, 15) skipped whole; [20, 30) at 20,480; records 10 to 19 a gap.
  uint64_t at = 0;
  std::vector<std::pair<bool, uint64_t>> m;
  // Member sizes count sectors, so the running sum gives each start: 10 records of 1 KiB are 20
  // sectors, the gap of 10 records another 20, and the last member begins at 40.
  for (const raidmember& r : ctx.rnull.members) {
    m.emplace_back(r.params.isnull != 0, at);
    at += r.size;
  }
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], std::make_pair(false, uint64_t(0)));
  EXPECT_EQ(m[1], std::make_pair(true, uint64_t(20)));
  EXPECT_EQ(m[2], std::make_pair(false, uint64_t(40))) << "sector 40 = byte 20,480";
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
}

TEST_F(NtfsVirtualMftDump, PseudoFragmentsArePlaceholdersAtTheirPlaces) {
  mftsecruns l;
  l.runs = {frag(1 << 20, 100, 8)};
  // Two records of the fragment are marked as a gap; the loop below still expects numbered
  // placeholders for all eight.
  l.runs[0].gaps.push_back({2, 2});
  createdumpraid_ctx ctx;
  mftruns_gapdata g;
  std::u16string folder(dir.path.begin(), dir.path.end());
  folder += u"/";
  ASSERT_TRUE(createdumpraid_init(ctx, folder.c_str(), dev, true, true, false, false,
                                  mftruns_createraid_writerun, &g));
  ASSERT_TRUE(mftruns_createraid_dump(ctx, l, {0}, true, false));
  // The dump file holds the fragment's 8 records as placeholders numbered 100 to 107 (the room
  // before it is a null member of the set).
  std::ifstream in(dir.path + "/dump.bin", std::ios::binary);
  // The dump is read before createdumpraid_done, so the records must already be in the file when
  // the dump call returns.
  const std::string dump((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(dump.size(), 8u * 1024);
  const std::span<const uint8_t> recs(reinterpret_cast<const uint8_t*>(dump.data()), dump.size());
  for (uint32_t k = 0; k < 8; k++) {
    EXPECT_EQ(std::string(dump.data() + k * 1024, 4), "FILE");
    EXPECT_EQ(bytes::le32(recs, k * 1024 + 44), 100 + k);
  }
  ASSERT_FALSE(ctx.rnull.members.empty());
  EXPECT_TRUE(ctx.rnull.members[0].params.isnull);
  // The room in front comes from the device position, 1 MiB / 512 = 2,048 sectors; by record
  // number 100 it would be only 200.
  EXPECT_EQ(ctx.rnull.members[0].size, uint64_t(2048)) << "1 MiB of sectors before the records";
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
}

TEST(NtfsVirtualMftAttr, RunsInRecordOrder) {
  mftsecruns l;
  // Volume at 1 MiB, clusters of 4 KiB, records of 1 KiB: a fragment of records 2.. that begins
  // two records into cluster 10 runs from record 0 of that cluster.
  l.runs = {frag((1 << 20) + 10 * 4096 + 2048, 2, 30)};
  int asked = 0;
  // Both questions are counted and answered with true, so a fragment that fits the cluster grid
  // must raise neither.
  mftrunlist_questions q;
  q.invalidoffset = [&](int32_t, int32_t, bool&) { asked++; return true; };
  q.intersection = [&](int32_t, int32_t) { asked++; return true; };
  std::vector<uint8_t> a = createmftrunlist_attr(1024, 4096, 1 << 20, l, {0}, q);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(asked, 0);
  // The attribute is only a view of the bytes in a, which must outlive it.
  const mftattr m{std::span<const uint8_t>(a)};
  std::vector<ntfs_maprun> runs;
  ASSERT_TRUE(ntfs_getruns(m, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcn, 10);
  EXPECT_EQ(runs[0].length, 8) << "32 records";
  EXPECT_EQ(m.datasize(), 32 * 1024);
  EXPECT_EQ(m.id(), 255);
  // A fragment before the volume start is an invalid offset; declining abandons the attribute.
  l.runs = {frag(4096, 0, 4)};
  q.invalidoffset = [&](int32_t, int32_t, bool&) { asked++; return false; };
  EXPECT_TRUE(createmftrunlist_attr(1024, 4096, 1 << 20, l, {0}, q).empty());
  // The counter was still 0 after the first half, so 1 means exactly one question.
  EXPECT_EQ(asked, 1);
}

TEST(NtfsVirtualMftImage, ADumpByNumbersHoldsTheMftAsIcatReadsIt) {
  if (!test::havetool("icat")) GTEST_SKIP() << "icat is not installed";
  std::string why;
  const std::string dir = test::ntfsimages(why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string img = dir + "/ntfs-tree.img";
  const std::string mft = test::capture("icat " + img + " 0");
  ASSERT_GT(mft.size(), 1024u * 100);
  test::NtfsDevice dev = test::opendevice(img);
  ASSERT_TRUE(dev);
  test::searchrun run(dev.get());
  run.run();
  // The fragments of the volume at 0, in record order.
  mftsecruns& l = run.s.mftruns;
  mftsortruns sorted;
  for (int32_t i = 0; i < l.count(); i++) {
    mftsecfrag& f = l.runs[size_t(i)];
    // Subtracting file * 1024 gives where record 0 would lie. For a fragment in its place that is
    // the start of the MFT at cluster 4: record 24 at 40,960 gives 40,960 - 24,576 = 16,384.
    // Fragments without a known number or beginning past the end of the MFT are left out.
    f.selected = f.file >= 0 && f.FILE == 1024 && f.ofs - int64_t(f.file) * 1024 >= 4 * 4096 &&
                 f.ofs < 4 * 4096 + int64_t(mft.size());
    if (f.selected) sorted.push_back(i);
  }
  // Dumping by numbers needs ascending record numbers, since a fragment that begins below the
  // place already reached can be skipped whole.
  std::sort(sorted.begin(), sorted.end(),
            [&](int32_t a, int32_t b) { return l.runs[size_t(a)].file < l.runs[size_t(b)].file; });
  ASSERT_FALSE(sorted.empty());
  tempdir out;
  createdumpraid_ctx ctx;
  std::u16string folder(out.path.begin(), out.path.end());
  folder += u"/";
  ASSERT_TRUE(createdumpraid_init(ctx, folder.c_str(), dev.get(), true, false, false, false,
                                  nullptr, nullptr));
  ASSERT_TRUE(mftruns_createraid_dump(ctx, l, sorted, false, true));
  // Copied while the set is still open, so the comparison does not depend on what
  // createdumpraid_done leaves in ctx.
  const std::vector<raidmember> members = ctx.rnull.members;
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
  // The set's data members in order hold the dumped records; each is where its numbers say.
  std::ifstream in(out.path + "/dump.bin", std::ios::binary);
  const std::string dump((std::istreambuf_iterator<char>(in)), {});
  // Two positions are kept because dump.bin holds no bytes for null members: logical advances over
  // every member, filepos only over those with data.
  uint64_t logical = 0, filepos = 0;
  int64_t compared = 0;
  for (const raidmember& m : members) {
    const uint64_t bytes = m.size * 512;
    if (!m.params.isnull) {
      for (uint64_t k = 0; k + 1024 <= bytes && logical + k + 1024 <= mft.size(); k += 1024) {
        // Stops the test before compare is given a start past the end of the dump, which would
        // throw.
        ASSERT_LE(filepos + k + 1024, dump.size());
        EXPECT_EQ(dump.compare(size_t(filepos + k), 1024, mft, size_t(logical + k), 1024), 0)
            << "record " << (logical + k) / 1024;
        compared++;
      }
      filepos += bytes;
    }
    logical += bytes;
  }
  // Guards against a loop that passes because it compared little or nothing, as with a set made up
  // mostly of gaps.
  EXPECT_GT(compared, 2000) << "nearly all of the 2,109 records";
}

}  // namespace
}  // namespace vorn
