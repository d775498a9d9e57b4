// Dumps of runs into files described as spanned sets, on a sparse image file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devdump.h"
#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// An unopenable file gives an empty string, the same as an empty file, so callers compare against
// a known length or content to notice a missing one.
std::string readall(const std::string& path) {
  std::string s;
  char b[65536];
  const int fd = ::open(path.c_str(), O_RDONLY);
  for (ssize_t n; fd >= 0 && (n = ::read(fd, b, sizeof b)) > 0;) s.append(b, size_t(n));
  if (fd >= 0) ::close(fd);
  return s;
}

// Opens a sparse image as the source device and gives each test an empty output folder below the
// scratch directory. The device is declared after the directory, so it is destroyed first, while
// the directory object still exists.
class DevDump : public ::testing::Test {
 protected:
  void SetUp() override {
    devcfg::devcfg_reset();
    image = dir.file("src.img");
    // 1,000,000 sectors, sparse, with recognisable bytes where the runs are.
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the file to 512,000,000 bytes without writing them; whatever is not written below
    // reads back as zeros.
    ASSERT_EQ(::ftruncate(fd, off_t(1000000) * 512), 0);
    content = test::randombytes(64 * 512, 3);
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), ssize_t(content.size()));
    // The same 64 sectors go to sector 0 and to sector 2048, so a dump from either place can be
    // compared with the start of content.
    ASSERT_EQ(::pwrite(fd, content.data(), content.size(), off_t(2048) * 512), ssize_t(content.size()));
    ::close(fd);
    devinitparams p;
    ASSERT_TRUE(get_imagedevice_params(nullptr, p, test::u16(image).c_str(), -1, 0));
    dev.reset(open_device(&p, nullptr));
    // Released before the check on dev, so the parameters are given back even when the open
    // failed.
    close_device_initparams(p);
    ASSERT_NE(dev, nullptr);
    out = dir.path() + "/out";
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  }
  // The members as (null, size) pairs.
  static std::vector<std::pair<bool, uint64_t>> members(const raidparams& r) {
    std::vector<std::pair<bool, uint64_t>> v;
    for (const raidmember& m : r.members) v.emplace_back(m.params.isnull != 0, m.size);
    return v;
  }
  test::ScratchDir dir;
  std::string image, out;
  std::vector<uint8_t> content;
  devhandle dev;
};

using Members = std::vector<std::pair<bool, uint64_t>>;

TEST_F(DevDump, PerRunFilesGapsAndTheTail) {
  createdumpraid_ctx ctx;
  // Of the four flags, the first puts all runs into one dump.bin, the second has a callback supply
  // the run's bytes, and the fourth asks for raiddev.ini. The third is set here just for the
  // source with bad sectors.
  ASSERT_TRUE(createdumpraid_init(ctx, test::u16(out).c_str(), dev.get(), false, false, false,
                                  true, nullptr, nullptr));
  // Runs are given as byte offset and byte length, while the member sizes and the file names count
  // 512-byte sectors.
  ASSERT_TRUE(createdumpraid_addrun(ctx, 2048 * 512, 16 * 512));
  ASSERT_TRUE(createdumpraid_addrun(ctx, 10000 * 512, 8 * 512));
  // Sector 5000 lies before 10008, where the previous run ended. The refusal leaves the context
  // usable: the tail is still added below and the member list shows no trace of this run.
  EXPECT_FALSE(createdumpraid_addrun(ctx, 5000 * 512, 512));  // before the end: refused
  ASSERT_TRUE(createdumpraid_addlastrun(ctx));
  // Each gap becomes a null member: 10000 - (2048 + 16) = 7936 between the runs, and 1000000 -
  // 10008 = 989992 for the tail. The five sizes add up to the whole 1,000,000 sectors.
  EXPECT_EQ(members(ctx.rnull), (Members{{true, 2048}, {false, 16}, {true, 7936}, {false, 8},
                                         {true, 989992}}));
  EXPECT_EQ(ctx.rnull.lbasize, 1000000u);
  ASSERT_EQ(ctx.rdev.members.size(), 5u);
  // In rdev a gap member starts at its own sector on the source: the first run ends at 2048 + 16 =
  // 2064, the second at 10000 + 8 = 10008.
  EXPECT_EQ(ctx.rdev.members[2].start, 2064u);
  EXPECT_EQ(ctx.rdev.members[4].start, 10008u);
  EXPECT_TRUE(createdumpraid_addlastrun(ctx));  // already at the end: nothing more
  EXPECT_EQ(ctx.rnull.members.size(), 5u);
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));

  const std::string run = readall(out + "/lba_2048_16.bin");
  ASSERT_EQ(run.size(), 16u * 512);
  EXPECT_EQ(0, std::memcmp(run.data(), content.data(), run.size()));
  // Sector 10000 is in the hole of the sparse image, so the run is 4096 zero bytes; a missing file
  // would read as empty and fail here.
  EXPECT_EQ(readall(out + "/lba_10000_8.bin"), std::string(8 * 512, '\0'));
  const std::string ini = readall(out + "/raidnull.ini");
  for (const char* want : {"[RAID]", "raidtype=-2", "stripe=4096", "raidbps=512", "raiddelay=1",
                           ";LBA:2048,16", ";NULL-LBA:0,2048", "lba_2048_16.bin"})
    EXPECT_NE(ini.find(want), std::string::npos) << want << "\n" << ini;
  EXPECT_EQ(ini.find("raidflags="), std::string::npos);
  // The absolute output folder must not occur anywhere in the description, so the folder can be
  // moved together with its files.
  EXPECT_EQ(ini.find(out), std::string::npos) << "image paths are relative";
  const std::string devini = readall(out + "/raiddev.ini");
  EXPECT_NE(devini.find("lba_10000_8.bin"), std::string::npos);
  EXPECT_EQ(devini.find(";LBA"), std::string::npos);
}

TEST_F(DevDump, PartialFirstSectorOneSectorGapAndCallback) {
  // 100 bytes at byte 1,000: the sector before joins; lba_0_3.bin holds bytes 0 to 1,535.
  createdumpraid_ctx ctx;
  ASSERT_TRUE(createdumpraid_init(ctx, test::u16(out).c_str(), dev.get(), false, false, false,
                                  false, nullptr, nullptr));
  // Byte 1000 is in sector 1 and the last byte, 1099, in sector 2. With sector 0 joined on, that
  // makes three sectors, hence 1536 bytes.
  ASSERT_TRUE(createdumpraid_addrun(ctx, 1000, 100));
  // Read before createdumpraid_done, so the run's bytes must already be in the file when addrun
  // returns.
  EXPECT_EQ(readall(out + "/lba_0_3.bin"),
            std::string(reinterpret_cast<const char*>(content.data()), 1536));
  // A one-sector gap before the next run is dumped into it.
  ASSERT_TRUE(createdumpraid_addrun(ctx, 4 * 512, 512));
  EXPECT_EQ(readall(out + "/lba_3_2.bin").size(), 1024u);
  // Sector 3, the gap, went into the second file, so there is no null member between sizes 3 and
  // 2.
  EXPECT_EQ(members(ctx.rnull), (Members{{false, 3}, {false, 2}}));
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
  EXPECT_EQ(::access((out + "/raiddev.ini").c_str(), F_OK), -1);  // not asked for

  // The same first run in callback mode: zeros, the callback's bytes, zeros.
  createdumpraid_ctx cb;
  createdumpraid_callback fill = [](createdumpraid_ctx& c, uint64_t n) -> bool {
    std::string x(size_t(n), 'x');
    uint32_t done = 0;
    // A short write counts as a failure, not just a failed call.
    return WriteFile(c.file, x.data(), uint32_t(n), done) && done == n;
  };
  // The run gets the same name, lba_0_3.bin, as the one above, so it needs a folder of its own.
  const std::string out2 = out + "/cb";
  ASSERT_EQ(::mkdir(out2.c_str(), 0700), 0);
  ASSERT_TRUE(createdumpraid_init(cb, test::u16(out2).c_str(), dev.get(), false, true, false,
                                  true, fill, nullptr));
  ASSERT_TRUE(createdumpraid_addrunex(cb, 1000, 1000, 100));
  // 1000 + 100 + 436 = 1536 bytes. The source has random bytes in these sectors, so the zeros show
  // that the padding is not read from it.
  EXPECT_EQ(readall(out2 + "/lba_0_3.bin"),
            std::string(1000, '\0') + std::string(100, 'x') + std::string(436, '\0'));
  ASSERT_TRUE(createdumpraid_done(cb, "[RAID]"));
}

TEST_F(DevDump, SingleFileAndNoFolder) {
  createdumpraid_ctx ctx;
  // Without a folder this form of init has nobody to ask and must fail.
  EXPECT_FALSE(createdumpraid_init(ctx, nullptr, dev.get(), true, false, false, false, nullptr,
                                   nullptr));
  createdumpraid_ctx one;
  ASSERT_TRUE(createdumpraid_init(one, test::u16(out).c_str(), dev.get(), true, false, false,
                                  false, nullptr, nullptr));
  ASSERT_TRUE(createdumpraid_addrun(one, 0, 2 * 512));
  ASSERT_TRUE(createdumpraid_addrun(one, 2048 * 512, 3 * 512));
  // Run, gap, run: the gap from sector 2 to 2048 is a member but takes no room in dump.bin, so the
  // second run starts there at sector 2 and the file ends after 2 + 3 = 5 sectors.
  ASSERT_EQ(one.rnull.members.size(), 3u);
  EXPECT_EQ(one.rnull.members[2].start, 2u);  // its place in dump.bin
  ASSERT_TRUE(createdumpraid_done(one, "[RAID]"));
  EXPECT_EQ(readall(out + "/dump.bin").size(), 5u * 512);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Unreadable sectors of the source: the file keeps its length and the sectors after them, and
// the sectors are listed as unreadable beside the descriptions.
TEST(DevDumpFaulty, UnreadableSectorsAreRecorded) {
  // The run covers sectors 8 to 15 with the failing sectors 10 and 11 inside it, so good sectors
  // on both sides show whether the data after a failure keeps its place.
  test::ScratchDir dir;
  std::vector<uint8_t> data = test::randombytes(64 * 512, 9);
  devfault bad;
  bad.first = 10;
  bad.last = 11;
  devinitparams p = devfaulty_params(data, 512, {bad}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  createdumpraid_ctx ctx;
  ASSERT_TRUE(createdumpraid_init(ctx, test::u16(dir.path()).c_str(), dev.get(), false, false,
                                  true, false, nullptr, nullptr));
  ASSERT_TRUE(createdumpraid_addrun(ctx, 8 * 512, 8 * 512));
  ASSERT_TRUE(createdumpraid_done(ctx, "[RAID]"));
  const std::string run = readall(dir.file("lba_8_8.bin"));
  // Must stop the test on failure, since the comparison below indexes up to the eighth sector of
  // the file.
  ASSERT_EQ(run.size(), 8u * 512);
  // Every sector of the file is the source's, or listed as unreadable; the failing ones are
  // listed (the engine may also skip sectors after a failure: those are listed too).
  std::vector<bool> listed(64, false);
  std::string lines;
  // The bound of 64 keeps a range that runs past the end of the source from writing outside the
  // vector.
  for (const dumpbadrange& r : ctx.unreadable)
    for (int64_t s = r.first; s < r.first + r.count && s < 64; ++s) listed[size_t(s)] = true;
  EXPECT_TRUE(listed[10] && listed[11]);
  for (int s = 8; s < 16; ++s) {
    if (!listed[size_t(s)]) {
      // Sector s sits at (s - 8) * 512 in the file, so sector 12 is at byte 2048. Listed sectors
      // are not compared, as their content in the file is left open.
      EXPECT_EQ(0, std::memcmp(run.data() + (s - 8) * 512, data.data() + s * 512, 512)) << s;
    }
  }
  for (const dumpbadrange& r : ctx.unreadable)
    lines += std::to_string(r.first) + " " + std::to_string(r.count) + "\n";
  // One line per range, first sector and count, in the order the context holds them.
  EXPECT_EQ(readall(dir.file("unreadable.txt")), lines);
}

}  // namespace
}  // namespace vorn
