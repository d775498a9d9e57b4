// The copy parameters file: what is written for each kind of side, and what a file asks of the
// one who loads it (recorded), also for hostile and partial files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/devinitopen.h"
#include "devtest_support.h"
#include "ini_recorder.h"
#include "sectortools/devprocs_ini.h"
#include "volumes/drvdata.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Stores copy parameters as ini text and loads such text back, checking both the fields that
// result and the requests the loader makes. SetUp opens a blank image as the device; a test then
// points rec at a file, the device or a range of it, and store() returns the text written. For
// loading, test::IniRecorder notes each request as a string, so the tests can compare which
// requests were made and in what order.
class CopyIni : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "copyini" + std::to_string(::getpid());
    fs::create_directories(dir);
    img = dir + "/disk.img";
    // 8192 sectors leave room for the range test, which ends at sector 2048 + 4096 = 6144.
    ASSERT_TRUE(test::writefile(img, std::vector<uint8_t>(8192 * 512, 0)));
    devinitparams p;
    const std::u16string w = test::u16(img);
    ASSERT_TRUE(get_imagedevice_params(nullptr, p, w.c_str(), -1, 0));
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
    ASSERT_TRUE(dev);
  }
  void TearDown() override {
    // Runs while dev is still open, since members are destroyed only after TearDown. It also runs
    // for tests that never filled obj.
    _clear_drive_object(obj);
    fs::remove_all(dir);
  }
  // The reference to an array fixes its length at two, so a caller cannot pass a shorter one. The
  // descriptor is closed before the file is read back.
  std::string store(bool (&lost)[2]) {
    const std::string path = dir + "/devcopy.ini";
    const std::u16string w = test::u16(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(devcopyini_store(rec, fd, w.c_str(), lost));
    ::close(fd);
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }

  std::string dir, img;
  devhandle dev;
  devcopyparams rec;
  drvdata obj;
  std::u16string srcpath;
};

TEST_F(CopyIni, AFileToADeviceHasNoLogLines) {
  // rec keeps only a pointer to the name, so the string lives in the fixture and not in a
  // temporary.
  srcpath = test::u16(dir + "/source.bin");
  rec.srcfilename = srcpath.c_str();
  rec.dstdev = dev.get();
  rec.srcsize = 4096;
  // The size of the literal includes its terminating zero. A log name is set on purpose: its
  // absence from the text then comes from the kind of copy and not from an empty field.
  std::memcpy(rec.copylog, u"copy.log", sizeof u"copy.log");
  bool lost[2];
  const std::string text = store(lost);
  EXPECT_NE(text.find("[DevCopy]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("srcfile=" + dir + "/source.bin\n"), std::string::npos) << text;
  // The newline in front makes sure the key starts a line.
  EXPECT_NE(text.find("\ndstdev="), std::string::npos) << text;
  EXPECT_NE(text.find("srcsize=4096\n"), std::string::npos) << text;
  for (const char* absent : {"copylog=", "copylogblock=", "[DevCopyIO]", "[srcRAID]"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
}

// A range of a disk: "srcdev=" and "srcobj=" with the range's start and size, loaded back as
// the same range of the same device.
TEST_F(CopyIni, ARangeOfADiskComesBackAsTheSameRange) {
  _alldevicesectors(obj, dev.get());
  ASSERT_NE(obj.object, nullptr);
  // Narrows the object from the whole device to a part of it. Start and size are in bytes while
  // records counts sectors, so size and records must change together: 4096 * 512 = 2097152.
  obj.object->start = 2048 * 512;
  obj.object->size = 4096 * 512;
  obj.object->records = 4096;
  rec.srcdev = dev.get();
  rec.srcobj = &obj;
  rec.srcsize = 4096 * 512;
  rec.copythreads = 1;
  std::memcpy(rec.copylog, u"copy.log", sizeof u"copy.log");
  bool lost[2];
  const std::string text = store(lost);
  EXPECT_FALSE(lost[0]);
  // Written as start:size in bytes, not as start:end.
  EXPECT_NE(text.find("srcobj=1048576:2097152\n"), std::string::npos) << text;
  EXPECT_NE(text.find("copylog=copy.log\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n[DevCopyIO]\n"), std::string::npos) << text;

  // A fresh record, so the values checked below can only come from the text or from defaults.
  devcopyparams back;
  test::IniRecorder r;
  r.open = true;
  const std::u16string base = test::u16(dir + "/devcopy.ini");
  r.base = base.c_str();
  ASSERT_TRUE(r.load(back, text));
  ASSERT_GE(r.calls.size(), 3u);
  // Only the prefix is compared, because what follows depends on the device. The device must be
  // requested and set as the source before the object, which is a range within it.
  EXPECT_EQ(r.calls[0].rfind("dev ", 0), 0u);
  EXPECT_EQ(r.calls[1], "set src");
  EXPECT_EQ(r.calls[2], "obj src 1048576:2097152");
  ASSERT_NE(r.src, nullptr);
  EXPECT_EQ(r.src->geometry.lbasize, dev->geometry.lbasize);
  EXPECT_EQ(back.srcsize, 4096 * 512);
  EXPECT_EQ(back.copythreads, 1);
  EXPECT_EQ(std::u16string(back.copylog), u"copy.log");
  EXPECT_EQ(r.calls.back(), "refresh");
}

// Partial, repeated and hostile lines.
TEST_F(CopyIni, WhatAFileCanAndCannotAsk) {
  // The calls must match in full and in order, so an extra request fails a case just as a missing
  // one does.
  struct Case {
    const char* what;
    std::string text;
    bool ok;
    std::vector<std::string> calls;
  };
  // Over 2000 characters in one line. The dstfile= line after it must still be read, and no part
  // of the long line may be taken as a path.
  const std::string longline = "srcfile=/" + std::string(2000, 'x');
  const Case cases[] = {
      {"a RAID section and no [DevCopy]", "[srcRAID]\nraidtype=12\n", false, {"raid", "close"}},
      {"a second srcdev= is ignored", "[DevCopy]\nsrcdev=a\nsrcdev=b\n", true,
       {"dev a", "set src", "refresh"}},
      {"an object before its device", "[DevCopy]\nsrcobj=1:2\ndstobj=3:4\n", true,
       {"obj src 1:2", "obj dst 3:4", "refresh"}},
      {"overlong lines are dropped whole", "[DevCopy]\n" + longline + "\ndstfile=/b\n", true,
       {"file dst /b", "refresh"}},
      {"copyautostart changes nothing", "[DevCopy]\ncopyautostart=1\n", true, {"refresh"}},
      {"the RAID sets before [DevCopy] become the sides",
       "[srcRAID]\nx=1\n[dstRAID]\ny=2\n[DevCopy]\nsrcofs=5\n", true,
       {"raid", "raid", "set src", "set dst", "refresh"}},
      {"nothing after the I/O section", "[DevCopy]\n[DevCopyIO]\nretries=1\ndstfile=/c\n", true,
       {"refresh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, so that no side or RAID set carries over to the next.
    devcopyparams r2;
    test::IniRecorder t;
    EXPECT_EQ(t.load(r2, c.text), c.ok);
    EXPECT_EQ(t.calls, c.calls);
  }
  // Numbers: overflow and junk are ignored, the rest taken.
  devcopyparams r3;
  // A value other than the default shows that an overflowing number leaves the field as it was and
  // does not reset it to 0.
  r3.srcofs = 7;
  test::IniRecorder t;
  // The first number exceeds the 64-bit range and "12x" has a trailing letter, so both are
  // dropped. A negative offset is taken as it stands, and copyback=3 is stored as 1.
  ASSERT_TRUE(t.load(r3, "[DevCopy]\nsrcofs=99999999999999999999\nsrcsize=12x\ndstofs=-512\n"
                         "copyback=3\ncopylogblock=4096\n"));
  EXPECT_EQ(r3.srcofs, 7);
  EXPECT_EQ(r3.srcsize, 0);
  EXPECT_EQ(r3.dstofs, -512);
  EXPECT_EQ(r3.copyback, 1);
  EXPECT_EQ(r3.copylogblock, 4096);
}

}  // namespace
}  // namespace vorn
