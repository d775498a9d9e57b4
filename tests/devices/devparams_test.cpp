// I/O settings, "[ioparams]" sections, configuration keys and the device parameter line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devices/devcfg.h"
#include "devices/devinitopen.h"
#include "devices/devioparams.h"
#include "devices/devparams.h"
#include "devtest_support.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

using test::ScratchDir;

// Checks the path settings take between text and memory. Configuration lines change process-wide
// values in devcfg, devinit_setdefiosets copies those into an iosets, and the store and load
// routines carry an iosets through the keys of an "[ioparams]" section. The second half does the
// same for device lines: devinit_paramstostring writes one, devinit_scanline splits it into
// fields, and _devinit_paramsfromstring also opens what it names. Since the devcfg values are
// shared by the whole test program, the fixture resets them before and after each of its tests.
// The last test stands outside the fixture and resets them itself.
class DevParams : public ::testing::Test {
 protected:
  void SetUp() override { devcfg::devcfg_reset(); }
  void TearDown() override { devcfg::devcfg_reset(); }
};

// The four filler bytes have no terminating zero, so the length has to be given.
std::string filler(const uint8_t (&f)[4]) { return std::string(reinterpret_cast<const char*>(f), 4); }

TEST_F(DevParams, DefaultsFollowTheConfiguration) {
  iosets s;
  devinit_setdefiosets(s);
  EXPECT_EQ(s.queryioerrors, 1);
  EXPECT_EQ(s.queryioerrors_op, 1);
  EXPECT_EQ(s.querydrivenotready, 1);
  EXPECT_EQ(s.retries, 1u);
  EXPECT_EQ(s.seekretries, 1u);
  EXPECT_EQ(s.badfilleron, 1);
  EXPECT_EQ(filler(s.badfiller), "BAD ");
  EXPECT_EQ(filler(s.skipfiller), "SKIP");
  EXPECT_EQ(s.deviojump, 0u);
  EXPECT_EQ(s.deviojumpreturn, 1);
  EXPECT_EQ(s.buffer, 131072u);
  EXPECT_EQ(s.scsitimeout, 5u);
  EXPECT_EQ(s.handleresetonerror, 1);
  EXPECT_EQ(s.autoresume, 1);

  // Configuration lines, their clamps, and what an empty value does.
  struct Case {
    const char* line;
    bool known;
  } cases[] = {{"retries=12000", true},      {"seekretries=3", true}, {"buffer=5000000", true},
               {"dblbuffer=100", true},      {"scsitimeout=", true},  {"deviobadfiller=", true},
               {"queryioerrors=0", true},    {"unknown=1", false},    {"deviopopdelay=7", true}};
  // The lines are applied in order and their effects add up. The result only says whether the key
  // is known: "scsitimeout=" returns true although it changes nothing.
  for (const Case& c : cases) EXPECT_EQ(devcfg::devcfg_setline(c.line), c.known) << c.line;
  // Out-of-range numbers are pulled to the nearest limit instead of being refused: 12000 retries
  // become 9999, a buffer of 5000000 becomes 2097152, and a dblbuffer of 100 is raised to 4096.
  EXPECT_EQ(devcfg::retries, 9999u);
  EXPECT_EQ(devcfg::seekretries, 3u);
  EXPECT_EQ(devcfg::buffer, 2097152u);
  EXPECT_EQ(devcfg::dblbuffer, 4096u);
  EXPECT_EQ(devcfg::scsitimeout, 5u);  // empty: unchanged
  // An empty value is not treated alike for all keys: here it switches the filler off, while the
  // empty time-out above kept its 5.
  EXPECT_EQ(devcfg::deviobadfilleron, 0);
  EXPECT_EQ(devcfg::deviopopupontry, 7);
  // An iosets is a snapshot. s still holds the earlier defaults until it is filled again from the
  // changed configuration.
  devinit_setdefiosets(s);
  EXPECT_EQ(s.retries, 9999u);
  EXPECT_EQ(s.queryioerrors, 0);
  EXPECT_EQ(s.badfilleron, 0);
  // A negative number ends at the lower limit, 0. Read as unsigned it would be huge and end at the
  // upper limit instead.
  EXPECT_TRUE(devcfg::devcfg_setline("buffer=-5"));
  EXPECT_EQ(devcfg::buffer, 0u);
}

TEST_F(DevParams, SavingTheDefaultsGivesTheTwelveLines) {
  ScratchDir dir;
  std::string path = dir.file("ioparams.ini");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  iosets s;
  devinit_setdefiosets(s);
  // Only the keys are written, without a section header; a caller that wants to load them back has
  // to write "[ioparams]" first, as SavedSettingsLoadBack does.
  ASSERT_TRUE(devinit_storeiosets(s, fd));
  ::close(fd);
  std::vector<uint8_t> bytes = test::readfile(path);
  // The fillers are stored as one hexadecimal number with the first byte lowest: "BAD " is the
  // bytes 42 41 44 20 and so becomes 0x20444142. A change of byte order here would make existing
  // files load with reversed fillers.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "queryioerrors=1\nquerydrivenotready=1\nretries=1\nseekretries=1\nbuffer=131072\n"
            "deviojump=0\ndeviojumpreturn=1\ndevioskipfiller=0x50494B53\n"
            "deviobadfiller=0x20444142\nscsitimeout=5\nhandleresetonerror=1\nautoresume=1\n");

  // A write that fails reports it.
  int ro = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The descriptor is open for reading only, so the write fails whatever rights the test runs
  // with.
  EXPECT_FALSE(devinit_storeiosets(s, ro));
  ::close(ro);
}

TEST_F(DevParams, LoadingASection) {
  // Each text is loaded over fresh defaults, so a column that differs from 1, 131072, 1, "BAD "
  // and 1 is the work of that text. An unreadable filler such as "zz" acts like an empty one: the
  // flag goes off and the bytes stay. Keys outside the section are ignored, both before its header
  // and after the next one. In the last row neither "5x" nor 70000 takes effect, so retries stays
  // 1, whereas 12000 in the first row is clamped to 9999.
  struct Case {
    const char* text;
    bool found;
    uint32_t retries, buffer;
    uint8_t badon;
    const char* bad;
    uint8_t query;
  } cases[] = {
      {"[ioparams]\nretries=12000\n", true, 9999, 131072, 1, "BAD ", 1},
      {"[ioparams]\r\nbuffer=5000000\r\n", true, 1, 2097152, 1, "BAD ", 1},
      {"[ioparams]\nbuffer=-1\n", true, 1, 0, 1, "BAD ", 1},
      {"[ioparams]\ndeviobadfiller=\n", true, 1, 131072, 0, "BAD ", 1},
      {"[ioparams]\ndeviobadfiller=zz\n", true, 1, 131072, 0, "BAD ", 1},
      {"[ioparams]\ndeviobadfiller=0x41414141\n", true, 1, 131072, 1, "AAAA", 1},
      {"[other]\nretries=5\n[ioparams]\nqueryioerrors=0\n[next]\nretries=7\n", true, 1, 131072, 1,
       "BAD ", 0},
      {"retries=5\nqueryioerrors=0\n", false, 1, 131072, 1, "BAD ", 1},
      {"[ioparams]\nretries=5x\nretries=70000\nbogus\n", true, 1, 131072, 1, "BAD ", 1},
  };
  for (const Case& c : cases) {
    iosets s;
    // The loader touches only what the section names, so the settings must hold their defaults
    // before it runs.
    devinit_setdefiosets(s);
    TTextFileEx r;
    r.loadinitEx(false, -1, c.text, 0, 511, '[', 0);
    EXPECT_EQ(devinit_loadiosetsex(s, r, nullptr), c.found) << c.text;
    r.loaddone();
    EXPECT_EQ(s.retries, c.retries) << c.text;
    EXPECT_EQ(s.buffer, c.buffer) << c.text;
    EXPECT_EQ(s.badfilleron, c.badon) << c.text;
    EXPECT_EQ(filler(s.badfiller), c.bad) << c.text;
    EXPECT_EQ(s.queryioerrors, c.query) << c.text;
    // The one key "queryioerrors" sets both fields; the saved form has no separate line for the
    // second.
    EXPECT_EQ(s.queryioerrors_op, c.query) << c.text;
  }
}

TEST_F(DevParams, SavedSettingsLoadBack) {
  ScratchDir dir;
  std::string path = dir.file("io.ini");
  iosets s;
  devinit_setdefiosets(s);
  // The values differ from the defaults that t starts with, so they can only arrive there through
  // the file.
  s.retries = 42;
  s.deviojump = 256;
  s.deviojumpreturn = 0;
  s.badfilleron = 0;
  std::memcpy(s.skipfiller, "skip", 4);
  s.autoresume = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Without this header the loader would find no section and return false, leaving t at its
  // defaults.
  ASSERT_TRUE(FWriteNullStr8(fd, "[ioparams]", -1));
  ASSERT_TRUE(devinit_storeiosets(s, fd));
  ::close(fd);
  // The first descriptor was write-only, and a new one also starts at the beginning of the file.
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TTextFileEx r;
  r.loadinitEx(true, fd, nullptr, 512, 511, '[', 0);  // closes fd when done
  iosets t;
  devinit_setdefiosets(t);
  ASSERT_TRUE(devinit_loadiosetsex(t, r, nullptr));
  r.loaddone();
  EXPECT_EQ(t.retries, 42u);
  EXPECT_EQ(t.deviojump, 256u);
  EXPECT_EQ(t.deviojumpreturn, 0);
  EXPECT_EQ(t.badfilleron, 0);
  // Switching the filler off must not disturb its bytes, so that it can be switched on again with
  // the same text.
  EXPECT_EQ(filler(t.badfiller), "BAD ");
  EXPECT_EQ(filler(t.skipfiller), "skip");
  EXPECT_EQ(t.autoresume, 0);
}

// ---- The device parameter line ----

std::string linefor(const devinitparams& p, const char16_t* base = nullptr, bool unquoted = false) {
  // Room for the terminator is kept back from the maximum. The returned length excludes it, and a
  // refused path yields an empty string.
  char out[4096];
  int n = devinit_paramstostring(p, out, false, sizeof out - 1, base, false, unquoted);
  return std::string(out, size_t(n));
}

TEST_F(DevParams, WritingLines) {
  devinitparams vhd;
  vhd.devclass = -1;
  vhd.imagetype = 1;
  vhd.bps = 512;
  vhd.lbasize = 204800;
  std::strcpy(vhd.path8, "/data/raid/disk.vhd");
  // The first field is the kind: 2 for an image, 1 for a physical disk, 0 for a null device. The
  // third is the image type here, followed later by the access flags in hexadecimal, the sector
  // size, the size in sectors and the path.
  EXPECT_EQ(linefor(vhd), "2:-1:1:-1:0x0:512:204800:\"/data/raid/disk.vhd\"");

  devinitparams img;
  img.devclass = -1;
  img.bps = 512;
  img.lbasize = 8;
  img.accessflags = 0xAB;
  // A path below the folder of the base file is written relative to that folder: with the base
  // /data/raid/raidinfo.ini, "/data/raid/sub/d.img" becomes "sub/d.img". The comparison has to end
  // at a folder boundary, otherwise /data/raid2 would pass as lying in /data/raid. Quotes inside
  // the path are doubled.
  struct Case {
    const char* path;
    const char16_t* base;
    const char* want;
  } cases[] = {
      {"/data/raid/disk.img", u"/data/raid/raidinfo.ini", "\"disk.img\""},
      {"/data/raid/sub/d.img", u"/data/raid/raidinfo.ini", "\"sub/d.img\""},
      {"/data/raid/disk.img", u"/other/x.ini", "\"/data/raid/disk.img\""},
      {"/data/raid2/disk.img", u"/data/raid/x.ini", "\"/data/raid2/disk.img\""},
      // A remainder that would read back as absolute keeps the full path.
      {"/data/raid/.hidden.img", u"/data/raid/x.ini", "\"/data/raid/.hidden.img\""},
      {"/data/a\"b.img", nullptr, "\"/data/a\"\"b.img\""},
  };
  for (const Case& c : cases) {
    std::strcpy(img.path8, c.path);
    EXPECT_EQ(linefor(img, c.base), std::string("2:-1:0:-1:0xAB:512:8:") + c.want) << c.path;
  }
  // Without surrounding quotes the inner quote is not doubled either.
  EXPECT_EQ(linefor(img, nullptr, true), "2:-1:0:-1:0xAB:512:8:/data/a\"b.img");

  // A path with a line break cannot be carried.
  std::strcpy(img.path8, "/data/a\nb.img");
  EXPECT_EQ(linefor(img), "");

  devinitparams disk;
  disk.devclass = -1;
  disk.isphysical = 1;
  disk.bps = 4096;
  disk.lbasize = 1000;
  std::strcpy(disk.path8, "/dev/sdb");
  // A disk keeps its full path even though the base lies in the same folder; the reader likewise
  // does not join a disk's path to the base.
  EXPECT_EQ(linefor(disk, u"/dev/x.ini"), "1:0:30:-1:0x0:4096:1000:\"/dev/sdb\"");

  devinitparams null;
  null.isnull = 1;
  null.bps = 512;
  null.lbasize = 0;
  EXPECT_EQ(linefor(null), "0:0:0:-1:0x0:512:0:\"\"");
  std::strcpy(null.path8, "garbage line");
  char raw[64];
  // With the raw flag set, a null device gives back the text in its path unchanged, here 12
  // characters. A line that could not be opened is left in the path, so it can be written out
  // again as it was.
  EXPECT_EQ(devinit_paramstostring(null, raw, false, 63, nullptr, true, false), 12);
  EXPECT_STREQ(raw, "garbage line");

  // Wide output, cut at the maximum.
  char16_t wide[10];
  // The maximum counts characters without the terminator, hence 9 for an array of 10.
  EXPECT_EQ(devinit_paramstostring(vhd, wide, true, 9, nullptr, false, false), 9);
  EXPECT_EQ(std::u16string(wide), u"2:-1:1:-1");
}

TEST_F(DevParams, ScanningLines) {
  // The kind, sector size and path are compared only for lines that scan. Relative image paths are
  // joined to the base's folder, but "./disk.img" counts as absolute and stays as it is. A sector
  // size of 0 is accepted as not stated; 128 and 65536 pass, while 100, 131072 and -512 are
  // refused. Blanks or a line end may follow the closing quote, but other text may not. An
  // unquoted path runs on across its blanks.
  struct Case {
    const char* line;
    const char16_t* base;
    devline_error want;
    int32_t kind;
    uint32_t bps;
    const char16_t* path;
  } cases[] = {
      {"2:-1:0:-1:0x0:0:0:\"disk.img\"", u"/data/raid/raidinfo.ini", devline_error::ok, 2, 0,
       u"/data/raid/disk.img"},
      {"2:-1:0:-1:0x0:0:0:\"./disk.img\"", u"/data/raid/raidinfo.ini", devline_error::ok, 2, 0,
       u"./disk.img"},
      {"2:-1:0:-1:0x0:0:0:\"/disk.img\"", u"/data/raid/raidinfo.ini", devline_error::ok, 2, 0,
       u"/disk.img"},
      {"2:-1:0:-1:0x0:0:0:/data/my disk.img", nullptr, devline_error::ok, 2, 0,
       u"/data/my disk.img"},
      {"2:-1:0:-1:0x0:0:0:\"/data/a\"\"b.img\"", nullptr, devline_error::ok, 2, 0, u"/data/a\"b.img"},
      {"1:0:30:-1:0x0:4096:1000:\"disk.img\"", u"/data/x.ini", devline_error::ok, 1, 4096,
       u"disk.img"},
      {"2:-1:0:-1:0x0:65536:0:\"a\"  ", nullptr, devline_error::ok, 2, 65536, u"a"},
      {"2:-1:0:-1:0x0:128:0:\"a\"\r\n", nullptr, devline_error::ok, 2, 128, u"a"},
      {"2:-1:0:-1:0x0:100:0:\"a\"", nullptr, devline_error::badbps, 0, 0, u""},
      {"2:-1:0:-1:0x0:131072:0:\"a\"", nullptr, devline_error::badbps, 0, 0, u""},
      {"2:-1:0:-1:0x0:-512:0:\"a\"", nullptr, devline_error::badbps, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:\"a\"", nullptr, devline_error::syntax, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0\"a\"", nullptr, devline_error::syntax, 0, 0, u""},
      {"", nullptr, devline_error::syntax, 0, 0, u""},
      {"x:-1:0:-1:0x0:512:0:\"a\"", nullptr, devline_error::syntax, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:99999999999999999999:\"a\"", nullptr, devline_error::syntax, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0:\"open", nullptr, devline_error::badquote, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0:\"a\"b", nullptr, devline_error::badquote, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0:\"a\tb\"", nullptr, devline_error::control, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0:a\x01" "b", nullptr, devline_error::control, 0, 0, u""},
      {"2:-1:0:-1:0x0:512:0:\"a\xff" "b\"", nullptr, devline_error::badutf8, 0, 0, u""},
  };
  for (const Case& c : cases) {
    devline_fields f;
    EXPECT_EQ(devinit_scanline(c.base, c.line, true, f), c.want) << c.line;
    if (c.want != devline_error::ok) continue;
    EXPECT_EQ(f.kind, c.kind) << c.line;
    EXPECT_EQ(f.bps, c.bps) << c.line;
    EXPECT_EQ(f.path, c.path) << c.line;
  }

  // Overlong paths are refused, never cut.
  std::string longpath(1024, 'a');
  devline_fields f;
  EXPECT_EQ(devinit_scanline(nullptr, ("2:-1:0:-1:0x0:512:0:\"" + longpath + "\"").c_str(), true, f),
            devline_error::toolong);
  std::string fits(1000, 'a');
  EXPECT_EQ(devinit_scanline(nullptr, ("2:-1:0:-1:0x0:512:0:\"" + fits + "\"").c_str(), true, f),
            devline_error::ok);
  std::u16string base = u"/" + std::u16string(100, u'd') + u"/x.ini";
  // The limit applies to the joined path: the 1000 characters that passed alone now follow a
  // folder of 102.
  EXPECT_EQ(devinit_scanline(base.c_str(), ("2:-1:0:-1:0x0:512:0:\"" + fits + "\"").c_str(), true, f),
            devline_error::toolong);
  std::string euro;
  for (int i = 0; i < 400; i++) euro += "\xE2\x82\xAC";  // 400 characters, 1,200 bytes of UTF-8
  // Length is measured in bytes of UTF-8, so 400 characters are too many here although 1000 plain
  // letters fit.
  EXPECT_EQ(devinit_scanline(nullptr, ("2:-1:0:-1:0x0:512:0:\"" + euro + "\"").c_str(), true, f),
            devline_error::toolong);

  // Without opening every line is a null device; kinds and third fields are normalised.
  ASSERT_EQ(devinit_scanline(nullptr, "2:-1:1:-1:0x0:512:9:\"a\"", false, f), devline_error::ok);
  EXPECT_EQ(f.kind, 0);
  ASSERT_EQ(devinit_scanline(nullptr, "2:-1:7:-1:0x0:512:9:\"a\"", true, f), devline_error::ok);
  // An image type that is not known, 7 here, becomes -1 instead of failing the line.
  EXPECT_EQ(f.third, -1);
  ASSERT_EQ(devinit_scanline(nullptr, "1:0:31:-1:0xFFFF1:512:9:\"a\"", true, f), devline_error::ok);
  EXPECT_EQ(f.third, -1);
  // The flags are cut to their low 16 bits: 0xFFFF1 gives 0xFFF1.
  EXPECT_EQ(f.accessflags, 0xFFF1);
  ASSERT_EQ(devinit_scanline(nullptr, "0:0:0:-1:0x0:512:0:\"\"", true, f), devline_error::ok);
  // A null device of no sectors is raised to one.
  EXPECT_EQ(f.lbasize, 1);

  EXPECT_EQ(_devinit_bpsfromstring("2:-1:0:-1:0x0:4096:0:\"a\""), 4096u);
  // A refused sector size gives 0, with no separate error.
  EXPECT_EQ(_devinit_bpsfromstring("2:-1:0:-1:0x0:100:0:\"a\""), 0u);
  char16_t path[kDevPathMax + 1];
  devinit_pathfromstring(u"/data/raid/r.ini", "2:-1:0:-1:0x0:0:0:\"disk.img\"", path);
  EXPECT_EQ(std::u16string(path), u"/data/raid/disk.img");
  // A line that does not scan is returned whole as the path, so the caller still has a text to
  // show.
  devinit_pathfromstring(nullptr, "not a line", path);
  EXPECT_EQ(std::u16string(path), u"not a line");
}

TEST_F(DevParams, LinesOpenWhatTheyName) {
  ScratchDir dir;
  std::string img = dir.file("disk.img");
  ASSERT_TRUE(test::writefile(img, test::randombytes(64 * 512, 1)));
  std::u16string base = test::u16(dir.file("raidinfo.ini"));

  devinitparams p;
  // Both sizes are 0 in the line, so they are measured from the file: 64 * 512 bytes give 512 and
  // 64.
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, base.c_str(), "2:-1:0:-1:0x0:0:0:\"disk.img\""));
  EXPECT_EQ(std::string(p.path8), img);
  EXPECT_EQ(p.imagetype, 0);
  EXPECT_EQ(p.bps, 512u);
  EXPECT_EQ(p.lbasize, 64u);
  ASSERT_NE(p.openstate, nullptr);
  EXPECT_EQ(p.openstate.use_count(), 1);
  EXPECT_GE(p.handle(), 0);
  // Written back relative to the same base, it is the same line.
  EXPECT_EQ(linefor(p, base.c_str()), "2:-1:0:-1:0x0:512:64:\"disk.img\"");
  // The parameters are reused for the next line, so the descriptor is released first.
  close_device_initparams(p);
  EXPECT_EQ(p.handle(), -1);

  // A stated sector size replaces the measured one and the size follows it.
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, base.c_str(), "2:-1:0:-1:0x0:4096:0:\"disk.img\""));
  EXPECT_EQ(p.bps, 4096u);
  // The file's 32768 bytes make 8 sectors of 4096.
  EXPECT_EQ(p.lbasize, 8u);
  close_device_initparams(p);
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, base.c_str(), "2:-1:0:-1:0x0:0:10:\"disk.img\""));
  // A stated size wins over the measured 64 sectors.
  EXPECT_EQ(p.lbasize, 10u);
  close_device_initparams(p);

  // A missing file fails and leaves the line in the path.
  const char* missing = "2:-1:0:-1:0x0:0:0:\"nothere.img\"";
  EXPECT_FALSE(_devinit_paramsfromstring(nullptr, p, base.c_str(), missing));
  EXPECT_EQ(std::u16string(p.path), test::u16(missing));
  EXPECT_FALSE(_devinit_paramsfromstring(nullptr, p, nullptr, "junk"));
  EXPECT_EQ(std::u16string(p.path), u"junk");

  // Neither a directory nor a character device is a device.
  EXPECT_FALSE(_devinit_paramsfromstring(nullptr, p, nullptr,
                                         ("2:-1:0:-1:0x0:0:0:\"" + dir.path() + "\"").c_str()));
  // /dev/null exists, so it is refused for its type and not for being absent.
  EXPECT_FALSE(_devinit_paramsfromstring(nullptr, p, nullptr, "1:0:30:-1:0x0:0:0:\"/dev/null\""));

  // A null device reads back as one of at least one sector with geometry 1/255/63.
  devinitparams null;
  null.isnull = 1;
  null.bps = 512;
  std::string line = linefor(null);
  ASSERT_TRUE(_devinit_paramsfromstring(nullptr, p, nullptr, line.c_str()));
  EXPECT_TRUE(p.isnull);
  EXPECT_EQ(p.lbasize, 1u);
  EXPECT_EQ(p.cylinders, 1u);
  EXPECT_EQ(p.heads, 255);
  EXPECT_EQ(p.sectors, 63);
  // Nothing was opened for a null device, so there is nothing to close.
  EXPECT_EQ(p.openstate, nullptr);
}

TEST_F(DevParams, AbsolutePaths) {
  // A leading dot counts as absolute. That is why the writer keeps the full path of ".hidden.img":
  // the bare name would be read back without its folder.
  for (const char16_t* p : {u"/a", u"\\a", u".a", u"./a", u"c:x"}) EXPECT_TRUE(devimg_isabspath(p));
  for (const char16_t* p : {u"a", u"a/b", u""}) EXPECT_FALSE(devimg_isabspath(p));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(DevIoParams, TransferSizeIsBoundByTheDoubleBuffer) {
  devcfg::devcfg_reset();
  // With neither a device nor parameters the answer is one sector, never 0, which would stall a
  // caller's loop.
  EXPECT_EQ(dev_iomaxsecnum(nullptr, nullptr), 1u);
  devinitparams p;
  p.bps = 512;
  EXPECT_EQ(dev_iomaxsecnum(nullptr, &p), 4096u);  // "dblbuffer" 2 MiB
  p.bps = 4096;
  // 2097152 bytes hold 512 sectors of 4096.
  EXPECT_EQ(dev_iomaxsecnum(nullptr, &p), 512u);
  p.bps = 0;
  // An unset sector size cannot be divided by and also falls back to one sector.
  EXPECT_EQ(dev_iomaxsecnum(nullptr, &p), 1u);
  // Set in sectors, kept within 1 .. the limit, stored in bytes of the parameters' sectors.
  p.bps = 512;
  // 0 is raised to one sector, 512 bytes, and 4097 is cut to the limit of 4096, which is 2097152
  // bytes.
  struct Case {
    uint32_t sectors;
    uint32_t buffer;
  } cases[] = {{0, 512}, {1, 512}, {256, 131072}, {4096, 2097152}, {4097, 2097152}};
  for (const Case& c : cases) {
    EXPECT_TRUE(dev_setiosecnum(nullptr, &p, nullptr, c.sectors));
    EXPECT_EQ(p.iosets.buffer, c.buffer) << c.sectors;
  }
  iosets other;
  // With settings passed in, the value goes there, still counted in the sectors of p: 8 * 512 is
  // 4096.
  dev_setiosecnum(nullptr, &p, &other, 8);
  EXPECT_EQ(other.buffer, 4096u);
  // No time-outs here.
  int32_t a = 0, b = 0;
  // Both variables start at 0, so the -1 shows that the call wrote them.
  dev_gettimeouts(nullptr, &p, nullptr, a, b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(dev_timeoutbits(nullptr, &p), 0u);
  EXPECT_FALSE(dev_settimeouts(nullptr, &p, nullptr, 3, 10, 10));
}

}  // namespace
}  // namespace vorn
