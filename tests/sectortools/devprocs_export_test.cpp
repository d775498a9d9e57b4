// Exports of a copy log (ddrescue mapfile, bad and skipped ranges, sorted log) against the
// worked example and GNU ddrescuelog, and the part names of split images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "sectortools/devprocs_export.h"
#include "sectortools/devprocs_ranges.h"
#include "sectortools/devprocs_split.h"
#include "volumes/rcvnames.h"
#include "testcmd.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Builds a list of copied and failed byte ranges by hand, exports it in one of several text forms
// and compares the text with what is expected, line by line where the layout is fixed. The tests
// share rec: they fill its ranges first, attach a source device where the output counts in
// sectors, then call exported(), which writes and rereads a file and leaves its path in last for
// ddrescuelog. The tests of split images at the end need none of this and check computed names and
// part sizes directly.
class CopyExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory,
    // which TearDown deletes whole.
    dir = ::testing::TempDir() + "copyexport" + std::to_string(::getpid());
    fs::create_directories(dir);
    // Equals 8448 * 512, the size of the device sectordevice() opens, so both descriptions of the
    // source agree.
    rec.srcsize = 4325376;
  }
  void TearDown() override { fs::remove_all(dir); }
  // Start is inclusive and end exclusive, both in bytes: 1048576 to 1114112 is 65536 bytes, or 128
  // sectors of 512.
  void add(int32_t status, int64_t start, int64_t end) {
    ASSERT_TRUE(devcopyrange_add(rec.ranges, status, true, start, end));
  }
  // The worked example: copied to 1 MiB, an error to 1,114,112, copied to 2,162,688.
  void example() {
    add(kRangeCopied, 0, 1048576);
    add(kRangeError, 1048576, 1114112);
    add(kRangeCopied, 1114112, 2162688);
  }
  // The fixture's dev owns the device and rec.srcdev only borrows it, so dev must stay open for as
  // long as rec is exported.
  void sectordevice() {
    devinitparams p = test::memparams(std::vector<uint8_t>(8448 * 512), 512);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
    ASSERT_TRUE(dev);
    rec.srcdev = dev.get();
  }
  // O_TRUNC lets a test export twice under one name and see only the second text. The checks here
  // are EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
  std::string exported(copyexport kind, const std::string& name = "out") {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(CopySec_export(rec, kind, fd, nullptr));
    ::close(fd);
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    last = path;
    return s.str();
  }
  static std::string body(const std::string& text) {
    // The lines after the three header lines.
    size_t at = 0;
    // When no newline is left, npos + 1 wraps to 0, so a text that is too short gives a failed
    // comparison and not an exception from substr.
    for (int i = 0; i < 3; ++i) at = text.find('\n', at) + 1;
    return text.substr(at);
  }

  std::string dir, last;
  devcopyparams rec;
  devhandle dev;
};

TEST_F(CopyExport, MapfileOfTheWorkedExample) {
  example();
  const std::string text = exported(copyexport::mapfile);
  EXPECT_EQ(text.substr(0, text.find('\n')), "# current_pos  current_status  current_pass");
  // Each line is start, length and status in hex. The last one stands for what no range covers:
  // 4325376 - 2162688 = 2162688 bytes, 0x00210000, from the end of the last range to the end of
  // the source.
  EXPECT_EQ(body(text),
            "0x00000000  0x00100000  +\n"
            "0x00100000  0x00010000  -\n"
            "0x00110000  0x00100000  +\n"
            "0x00210000  0x00210000  ?\n");
  // The header's position: the end of the last range loaded.
  EXPECT_NE(text.find("\n0x00210000     ?               1\n"), std::string::npos) << text;
  if (test::havetool("ddrescuelog")) {
    int rc = -1;
    test::capture("ddrescuelog -t '" + last + "' >/dev/null 2>&1", &rc);
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(CopyExport, BadRangesInSectorsAndBytes) {
  sectordevice();
  example();
  // The error starts at 1048576 / 512 = 2048 and is 65536 / 512 = 128 sectors long. The untried
  // rest after the last range is not listed.
  EXPECT_EQ(exported(copyexport::badranges), "logsec=512\n2048 128\n");
  // An odd range in bytes, then an aligned one in sectors again.
  add(kRangeError, 3000000, 3000001);
  // Starts at 6144 * 512 and is one sector long, which makes the export return to sector units.
  add(kRangeError, 3145728, 3146240);
  // The gap before the odd range ends off the sector bounds: it and the odd range are in bytes.
  EXPECT_EQ(exported(copyexport::badranges),
            "logsec=512\n2048 128\n"
            "logsec=1\n2162688 837312\n3000000 1\n3000001 145727\n"
            "logsec=512\n6144 1\n");
}

// Two ranges that meet at 4096 come out as one line of 0x2000 bytes. The source offset 0x00100000
// moves the positions but not the lengths: the rest is 4325376 - 8192 = 0x0041e000.
TEST_F(CopyExport, TouchingRangesAndTheSourceOffset) {
  add(kRangeCopied, 0, 4096);
  add(kRangeCopied, 4096, 8192);
  rec.srcofs = 1048576;
  const std::string text = body(exported(copyexport::mapfile));
  EXPECT_EQ(text, "0x00100000  0x00002000  +\n0x00102000  0x0041e000  ?\n");
}

TEST_F(CopyExport, SortedLogWithItsPositionLine) {
  sectordevice();
  example();
  // The last block becomes the L line, in sectors: 2097152 / 512 = 4096 for the start and 65536 /
  // 512 = 128 for the length. The reverse flag turns its first arrow into "<".
  rec.resume.laststart = 2097152;
  rec.resume.lastend = 2162688;
  rec.resume.lastreverse = 1;
  const std::string text = exported(copyexport::sortedlog);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 7u) << text;
  // The time changes from run to run, so only the shape of the first and last line is checked.
  const std::regex stamp("EXPORT (START|END) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_EQ(lines[1], "logsec=512");
  EXPECT_EQ(lines[2], "C 0 > >             0 :         2048");
  EXPECT_EQ(lines[3], "E 0 > >          2048 :          128");
  EXPECT_EQ(lines[4], "C 0 > >          2176 :         2048");
  EXPECT_EQ(lines[5], "L 0 < >          4096 :          128");
  EXPECT_TRUE(std::regex_match(lines[6], stamp)) << lines[6];
}

// The header's position in its three cases, and ddrescuelog's opinion of each map.
TEST_F(CopyExport, HeaderPositionsAndDdrescuelog) {
  struct Case {
    const char* what;
    bool reverse, complete, cancontinue;
    int64_t resume, srcofs;
    const char* pos;
  };
  // While a copy can continue, the position is resumepos plus the source offset: 0x00210000 +
  // 0x00100000 gives 0x00310000. For the complete copy resumepos is 0, yet the end of the last
  // range is expected.
  const Case cases[] = {
      {"halfway forward", false, false, true, 2162688, 0, "0x00210000"},
      {"halfway reverse", true, false, true, 1048576, 0, "0x00100000"},
      {"complete", false, true, false, 0, 0, "0x00210000"},
      {"with an offset", false, false, true, 2162688, 1048576, "0x00310000"},
  };
  example();
  // The ranges stay the same throughout. Each case sets all the resume fields it depends on, so
  // none is left over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.resume.lastreverse = c.reverse;
    rec.resume.complete = c.complete;
    rec.resume.cancontinue = c.cancontinue;
    rec.resume.resumepos = c.resume;
    rec.srcofs = c.srcofs;
    const std::string text = exported(copyexport::mapfile, "map");
    // The leading newline ties the position to the start of a line, and the status after it must
    // be "+" for a complete copy and "?" otherwise.
    EXPECT_NE(text.find(std::string("\n") + c.pos + "     " + (c.complete ? "+" : "?")),
              std::string::npos)
        << text;
    if (test::havetool("ddrescuelog")) {
      int rc = -1;
      test::capture("ddrescuelog -t '" + last + "' >/dev/null 2>&1", &rc);
      EXPECT_EQ(rc, 0);
    }
  }
  // An empty list: the start, or the end in reverse.
  devcopyrange_clear(rec.ranges);
  // Drops the resume state of the last case, which would otherwise still offer a position to
  // continue from.
  rec.resume = {};
  rec.srcofs = 0;
  EXPECT_EQ(copyexport_curpos(rec), 0);
  rec.resume.lastreverse = 1;
  EXPECT_EQ(copyexport_curpos(rec), rec.srcsize);
}

TEST(SplitImages, PartNames) {
  // The first part keeps the given name. With few parts the numbers replace only the last two
  // characters of the extension, so "bin" becomes "b01".
  auto names = split_partnames(u"/d/image.bin", 3);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/d/image.bin", u"/d/image.b01", u"/d/image.b02"}));
  EXPECT_EQ(split_descname(u"/d/image.bin"), u"/d/image.ini");
  names = split_partnames(u"image.img", 150);
  ASSERT_EQ(names.size(), 150u);
  EXPECT_EQ(names[0], u"image.img");
  EXPECT_EQ(names[1], u"image.001");
  EXPECT_EQ(names[149], u"image.149");
  // Three decimal digits end at 999. After that the first character goes on into the letters, so
  // part 1000 is "a00" and 1001 is "a01".
  names = split_partnames(u"image.img", 1500);
  EXPECT_EQ(names[999], u"image.999");
  EXPECT_EQ(names[1000], u"image.a00");
  EXPECT_EQ(names[1001], u"image.a01");
  // The dot belongs to the directory, so the name has no extension and the number is appended to
  // it.
  names = split_partnames(u"/d.x/image", 3);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"/d.x/image", u"/d.x/image01", u"/d.x/image02"}));
  EXPECT_EQ(split_descname(u"/d.x/image"), u"/d.x/image.ini");
  EXPECT_EQ(inttobase36(35), u'z');
}

TEST(SplitImages, PartSizes) {
  int64_t part = 1000, n = 0;
  // The part size is passed in and out: 1000 is rounded down to a whole number of sectors, 512,
  // and 5000 bytes then need 10 parts, the last one partly filled.
  EXPECT_TRUE(split_partcount(5000, 512, part, n));
  EXPECT_EQ(part, 512);
  EXPECT_EQ(n, 10);
  // Set again before the call, since split_partcount may have changed it.
  part = kSplitPartDefault;
  EXPECT_TRUE(split_partcount(int64_t(5) << 30, 512, part, n));
  EXPECT_EQ(n, 3);
  part = kSplitPartDefault;
  EXPECT_FALSE(split_partcount(int64_t(1) << 30, 512, part, n));  // smaller than one part
  part = 4096;
  EXPECT_FALSE(split_partcount(1000, 512, part, n));
  part = 512;
  EXPECT_FALSE(split_partcount(int64_t(512) * 40000, 512, part, n));  // too many parts
  // A sector size of zero is refused.
  EXPECT_FALSE(split_partcount(5000, 0, part, n));
}

}  // namespace
}  // namespace vorn
