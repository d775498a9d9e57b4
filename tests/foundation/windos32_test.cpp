// The file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/_utf8.h"
#include "foundation/windos32.h"

using namespace vorn;

namespace {

// Checks the file layer on a real file system, then its time, mask and path helpers, which need no
// files. Each FileLayer test works in its own temporary directory: names pass through this
// conversion to UTF-16, writeBytes prepares contents, and results are read back through the layer
// or with plain system calls. The conversion measures first with a null output, then fills a
// string of exactly that size. An error code belongs to the latest call, so the tests read it
// before calling the layer again.
std::u16string U(const std::string& s) {
  std::u16string w(size_t(utf8_to_wc(s.c_str(), nullptr, -1, 0)), u'\0');
  utf8_to_wc(s.c_str(), w.data(), -1, int(w.size()));
  return w;
}

// The directory is created before each test and removed after it, so tests can reuse short names
// such as "f" without meeting each other's files.
class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vorn-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string wpath(const std::string& name) const { return U(path(name)); }
  // Replaces the content if the file exists, which lets a loop reuse one name. A failed ASSERT
  // leaves only this helper; the calling test carries on.
  void writeBytes(const std::string& name, const std::string& data) {
    int fd = CreateFileEx(wpath(name).c_str());
    ASSERT_GE(fd, 0);
    uint32_t done = 0;
    ASSERT_TRUE(WriteFile(fd, data.data(), uint32_t(data.size()), done));
    ASSERT_EQ(done, data.size());
    CloseHandle(fd);
  }
  std::string dir_;
};

TEST_F(FileLayer, DispositionsAndLastError) {
  auto name = wpath("a.bin");
  // Open existing and truncate existing need the file.
  EXPECT_EQ(OpenFileExW(name.c_str(), kAccessRead), -1);
  EXPECT_EQ(GetLastError(), 2u);
  EXPECT_EQ(ExtOpenFileW(name.c_str(), kAccessReadWrite, kTruncateExisting, 0), -1);
  // Create new makes it, then fails with 80 on the existing file.
  int fd = CreateNewFileExW(name.c_str());
  ASSERT_GE(fd, 0);
  // The opens above failed, so a 0 here shows that a successful call clears the earlier error.
  EXPECT_EQ(GetLastError(), 0u);
  // The descriptor must not stay open in a program started through exec.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  uint32_t done;
  ASSERT_TRUE(WriteFile(fd, "hello", 5, done));
  CloseHandle(fd);
  EXPECT_EQ(CreateNewFileExW(name.c_str()), -1);
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  // Open always keeps the content; any other disposition fails.
  fd = ExtOpenFileW(name.c_str(), kAccessRead, kOpenAlways, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength64(fd), 5);
  CloseHandle(fd);
  // Starts as true so that the refused disposition has to clear it.
  bool flag = true;
  EXPECT_EQ(ExtOpenFileEx(name.c_str(), kAccessRead, 3, 0, 0, flag), -1);
  EXPECT_FALSE(flag);
  // Create always truncates; truncate existing too.
  fd = CreateFileEx(name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength64(fd), 0);
  // Gives the next truncation something to remove.
  ASSERT_TRUE(WriteFile(fd, "xy", 2, done));
  CloseHandle(fd);
  // Only read access is asked for, yet the file must still be emptied.
  fd = ExtOpenFileW(name.c_str(), kAccessRead, kTruncateExisting, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength64(fd), 0);
  CloseHandle(fd);
  // Open always creates a missing file.
  fd = ExtOpenFileW(wpath("b.bin").c_str(), kAccessRead, kOpenAlways, 0);
  ASSERT_GE(fd, 0);
  CloseHandle(fd);
  EXPECT_TRUE(FileExistW(wpath("b.bin").c_str()));
}

TEST_F(FileLayer, CreatingNeverFollowsALink) {
  writeBytes("target", "keep");
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  // Following the link here would empty the target. The length of 4 checked below shows that
  // "keep" is still there.
  EXPECT_EQ(CreateFileEx(wpath("link").c_str()), -1);
  EXPECT_EQ(ExtOpenFileW(wpath("link").c_str(), kAccessRead, kTruncateExisting, 0), -1);
  // Opening an existing file through the link is allowed and changes nothing.
  int fd = OpenFileExW(wpath("link").c_str(), kAccessRead);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(filelength64(fd), 4);
  CloseHandle(fd);
}

TEST_F(FileLayer, LongPathsFailAndAreNeverCut) {
  // A name of 4,097 units fails; its 4,096-unit prefix would name another file.
  std::u16string base = wpath("");
  // Pads the directory prefix with 'x' to exactly one unit above the limit, so only the length can
  // be the reason for failure.
  std::u16string longname = base + std::u16string(size_t(kMaxPathUnits + 1) - base.size(), u'x');
  std::u16string cut = longname.substr(0, kMaxPathUnits);
  EXPECT_EQ(CreateFileEx(longname.c_str()), -1);
  EXPECT_EQ(GetLastError(), kErrorPathTooLong);
  EXPECT_FALSE(FileExistW(longname.c_str()));
  EXPECT_FALSE(DeleteFileEx(longname.c_str()));
  EXPECT_FALSE(MakeDirectoryW(longname.c_str()));
  int64_t t = 0;
  EXPECT_FALSE(SetFilePosixTimesW(longname.c_str(), &t, nullptr));
  std::string sys;
  // The limit itself is still accepted. The path is plain ASCII, so its units and its UTF-8 bytes
  // are equal in number.
  EXPECT_TRUE(_NameToSys(cut.c_str(), sys));
  EXPECT_EQ(sys.size(), size_t(kMaxPathUnits));
  // PathToDirW never writes past the limit.
  std::u16string buf(size_t(kMaxPathUnits + 1), u'\0');
  std::fill(buf.begin(), buf.begin() + kMaxPathUnits, u'a');
  EXPECT_FALSE(PathToDirW(buf.data()));
  EXPECT_EQ(buf[kMaxPathUnits - 1], u'a');
  // Shortens the path to 4,095 units, which leaves exactly one place for the slash.
  buf[kMaxPathUnits - 1] = 0;
  EXPECT_TRUE(PathToDirW(buf.data()));
  EXPECT_EQ(buf[kMaxPathUnits - 1], u'/');
}

TEST_F(FileLayer, ReadWriteSeekAndLength) {
  std::string data(100000, '\0');
  // The pattern repeats only every 256 bytes, so data read from a wrong offset such as 0 instead
  // of 1000 would differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  writeBytes("d", data);
  int fd = OpenFileExW(wpath("d").c_str(), kAccessReadWrite);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(LSeekFile64(fd, 1000, 0), 1000);
  EXPECT_EQ(filelength64(fd), 100000);
  EXPECT_EQ(LSeekFile64(fd, 0, 1), 1000);  // the length left the position alone
  std::string back(200000, '\0');
  uint32_t done = 1;
  // Asks for more than is left: 100,000 bytes minus the position 1,000 gives 99,000.
  ASSERT_TRUE(ReadFile(fd, back.data(), 200000, done));
  EXPECT_EQ(done, 99000u);  // short only at the end
  EXPECT_EQ(back.substr(0, done), data.substr(1000));
  ASSERT_TRUE(ReadFile(fd, back.data(), 10, done));
  EXPECT_EQ(done, 0u);
  // 64-bit positions: a sparse write past 4 GiB.
  int64_t far = (int64_t(1) << 32) + 12;
  EXPECT_EQ(LSeekFile64(fd, far, 0), far);
  ASSERT_TRUE(WriteFile(fd, "z", 1, done));
  EXPECT_EQ(filelength64(fd), far + 1);
  // Origin 2 counts from the end: the length is far + 1, so one byte back is far.
  EXPECT_EQ(LSeekFile64(fd, -1, 2), far);
  EXPECT_EQ(LSeekFile(fd, 0, 1), -1);  // does not fit 32 bits
  // The 32-bit call reported failure but must not have moved the position.
  EXPECT_EQ(LSeekFile64(fd, 0, 1), far);
  EXPECT_TRUE(TruncateFileEx(fd, 10));
  EXPECT_EQ(filelength64(fd), 10);
  EXPECT_EQ(LSeekFile64(fd, 0, 5), -1);
  CloseHandle(fd);
  // The count still holds 1 from the last write, so the 0 expected next shows that a failed read
  // resets it.
  EXPECT_FALSE(ReadFile(-1, back.data(), 1, done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(-1, "a", 1, done));
  EXPECT_EQ(filelength64(-1), -1);
}

TEST_F(FileLayer, LinesAreReadWithEveryLineEnd) {
  struct Case {
    std::string data;
    // Size of both the read buffer and the longest line part. With 2, the first fill is "a" and
    // CR, and the LF arrives with the next one; it must not produce an empty line.
    uint32_t bufsize;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\rc\n", 64, {"a", "b", "c"}},
      {"a\r\nb\rc\n", 2, {"a", "b", "c"}},  // CR LF split across refills
      {"one\n\ntwo", 64, {"one", "", "two"}},
      {"abcdefgh\n", 3, {"abc", "def", "gh"}},  // longer than the buffer: cut, rest follows
      {std::string("x\0y\n", 4), 64, {"x", "y"}},
      {"stop\x1Ahidden\n", 64, {"stop"}},
      {"", 8, {}},
      {"abc", 3, {"abc"}},  // exactly the buffer size, no line end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    writeBytes("lines", c.data);
    int fd = OpenFileExW(wpath("lines").c_str(), kAccessRead);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> buffer(c.bufsize);
    // One more than the buffer, because a full part such as "abc" at size 3 still needs its
    // terminator.
    std::vector<char> line(c.bufsize + 1);
    // Carries the number of bytes not yet consumed from one call to the next. It belongs together
    // with the buffer and the descriptor, so each case starts again at zero.
    uint32_t unread = 0;
    std::vector<std::string> got;
    // Twenty rounds are more than any case needs; the limit stops a reader that never reports the
    // end.
    for (int i = 0; i < 20 && FReadNullStr8(fd, line.data(), c.bufsize, unread, buffer.data()); ++i)
      got.emplace_back(line.data());
    EXPECT_EQ(got, c.lines);
    // Asking again after the end must fail again and leave an empty line, not the previous text.
    EXPECT_FALSE(FReadNullStr8(fd, line.data(), c.bufsize, unread, buffer.data()));
    EXPECT_EQ(line[0], 0);
    CloseHandle(fd);
  }
}

TEST_F(FileLayer, LinesAreWrittenWithLf) {
  int fd = CreateFileEx(wpath("w").c_str());
  ASSERT_GE(fd, 0);
  // The result counts the line end: three characters and one LF. The next call takes two
  // characters of "xyz" and adds its LF, which makes 7 bytes in the file.
  EXPECT_EQ(FWriteNullStrEx8(fd, "abc", -1), 4);
  EXPECT_TRUE(FWriteNullStr8(fd, "xyz", 2));
  EXPECT_EQ(filelength64(fd), 7);
  CloseHandle(fd);
  int ro = OpenFileExW(wpath("w").c_str(), kAccessRead);
  EXPECT_EQ(FWriteNullStrEx8(ro, "abc", -1), 0);  // the write failed
  char buf[8] = {};
  uint32_t done;
  // Reads from the start, wherever the refused write left the position.
  LSeekFile64(ro, 0, 0);
  ASSERT_TRUE(ReadFile(ro, buf, 7, done));
  EXPECT_EQ(std::string(buf, done), "abc\nxy\n");
  CloseHandle(ro);
}

TEST_F(FileLayer, DirectorySearch) {
  writeBytes("one.txt", "1");
  writeBytes("two.TXT", "22");
  writeBytes(".hidden.txt", "333");
  writeBytes("three.dat", "4444");
  ASSERT_TRUE(MakeDirectoryW(wpath("sub.txt").c_str()));
  EXPECT_FALSE(MakeDirectoryW(wpath("sub.txt").c_str()));
  // Runs a whole search and returns the names found. A set is used because the order of directory
  // entries is not fixed.
  auto collect = [&](const std::string& mask, uint32_t filter) {
    std::set<std::string> names;
    TExtFindRec rec;
    // The limit passed to the search is 299, which keeps one unit for the terminator.
    char16_t name[300];
    bool ok = EXTFindFirstFileW(wpath(mask).c_str(), filter, rec, name, 299);
    while (ok) {
      std::string n8(1024, '\0');
      // Large enough for any name found: 299 units take at most 897 bytes, at three bytes per
      // unit.
      n8.resize(size_t(wc_to_utf8(name, n8.data(), -1, 1023)));
      EXPECT_EQ(std::u16string(name), std::u16string(EXTFindGetName(rec)));
      if (n8 == "three.dat") {
        EXPECT_EQ(rec.size, 4u);
        EXPECT_EQ(rec.attributes, uint32_t(faArchive));
      }
      if (n8 == "sub.txt") {
        EXPECT_TRUE(rec.attributes & faDirectory);
      }
      if (n8 == ".hidden.txt") {
        EXPECT_TRUE(rec.attributes & faHidden);
      }
      names.insert(n8);
      ok = EXTFindNextFileW(rec, name, 299);
    }
    // Checked before the close, so that the code still tells why the loop ended: a search that
    // broke off for another reason must not pass as complete.
    EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
    EXTFindClose(rec);
    return names;
  };
  // The search is case-sensitive as the system's names are; filters hide dirs and hidden files.
  EXPECT_EQ(collect("*.txt", 0), (std::set<std::string>{"one.txt"}));
  // The filter adds directories and hidden files to the ordinary ones; it does not limit the
  // result to them.
  EXPECT_EQ(collect("*.txt", faDirectory | faHidden),
            (std::set<std::string>{"one.txt", ".hidden.txt", "sub.txt"}));
  EXPECT_EQ(collect("*.*", 0), (std::set<std::string>{"one.txt", "two.TXT", "three.dat"}));
  // Each '?' stands for exactly one character, so "two" fits and "three" does not.
  EXPECT_EQ(collect("t??.*", 0), (std::set<std::string>{"two.TXT"}));
  TExtFindRec rec;
  EXPECT_FALSE(EXTFindFirstFile(wpath("*.none").c_str(), faAnyFile, rec));
  EXPECT_EQ(GetLastError(), kErrorNoMoreFiles);
  // A missing folder is reported differently from an existing folder in which nothing matches.
  EXPECT_FALSE(EXTFindFirstFile(wpath("missing/*").c_str(), faAnyFile, rec));
  EXPECT_EQ(GetLastError(), 2u);
}

TEST_F(FileLayer, AttributesExistenceTimesRename) {
  writeBytes("f", "x");
  uint32_t a = 99;
  EXPECT_TRUE(FileExistExW(wpath("f").c_str(), a));
  EXPECT_EQ(a, uint32_t(faArchive));
  // The empty name gives the test directory itself. The 0 expected next shows that a failed call
  // clears the attributes.
  EXPECT_FALSE(FileExistExW(wpath("").c_str(), a));  // a directory is not a file
  EXPECT_EQ(a, 0u);
  EXPECT_TRUE(DirExistW(wpath("").c_str()));
  EXPECT_FALSE(DirExistW(wpath("f").c_str()));
  EXPECT_TRUE(GetFileAttrW(wpath("").c_str(), a));
  EXPECT_TRUE(a & faDirectory);

  // 2001-09-09 01:46:40 UTC = POSIX 1,000,000,000.
  int64_t utc = (int64_t(1000000000) + 11644473600) * 10000000;
  EXPECT_TRUE(SetFilePosixTimesW(wpath("f").c_str(), nullptr, &utc));  // used for both
  int64_t c = 0, acc = 0, mod = 0;
  std::string p8 = path("f");
  EXPECT_TRUE(PosixGetFileTimes(p8.c_str(), -1, &c, &acc, &mod));
  EXPECT_EQ(mod, int64_t(1000000000) * 10000000);
  EXPECT_EQ(acc, mod);
  EXPECT_GT(c, 0);
  // With no time given there is nothing to change, and even a null name succeeds.
  EXPECT_TRUE(SetFilePosixTimesW(nullptr, nullptr, nullptr));
  EXPECT_FALSE(PosixGetFileTimes(path("nope").c_str(), -1, &c, &acc, &mod));
  // All three held positive values from the earlier call, so a zero sum shows that failure clears
  // them.
  EXPECT_EQ(c + acc + mod, 0);

  EXPECT_TRUE(PosixChmodW(wpath("f").c_str(), 0600));
  struct stat st;
  ASSERT_EQ(stat(p8.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(RenameFileW(wpath("f").c_str(), wpath("g").c_str()));
  EXPECT_FALSE(FileExistW(wpath("f").c_str()));
  EXPECT_TRUE(DeleteFileEx(wpath("g").c_str()));
  EXPECT_FALSE(DeleteFileEx(wpath("g").c_str()));
}

TEST_F(FileLayer, FormattedLines) {
  int fd = CreateFileEx(wpath("log.txt").c_str());
  ASSERT_GE(fd, 0);
  char buf[16];
  FmtArgs args;
  args.l(42u);
  EXPECT_TRUE(WriteFmtStr8(fd, u"value %l", &args, sizeof buf, buf));
  // The text is cut to leave room for the line end, which is always written.
  FmtArgs none;
  // Size 8 keeps five characters, "01234", before the LF, so three places are held back. Size 3
  // then leaves none, and the next call fails without writing, as the content read back shows.
  EXPECT_TRUE(WriteFmtStr8(fd, u"0123456789abcdefghij", &none, 8, buf));
  EXPECT_FALSE(WriteFmtStr8(fd, u"x", &none, 3, buf));
  CloseHandle(fd);
  int in = OpenFileExW(wpath("log.txt").c_str(), kAccessRead);
  char back[64] = {};
  uint32_t n = 0;
  ASSERT_TRUE(ReadFile(in, back, sizeof back, n));
  CloseHandle(in);
  EXPECT_EQ(std::string(back, n), "value 42\n01234\n");
}

TEST(FileTimes, UtcToPosix) {
  // The start of 1970 in 100 ns units since 1601. Earlier times give 0, and part of a second is
  // dropped: 19,999,999 units are still 1.
  const int64_t epoch = 116444736000000000;
  EXPECT_EQ(UTCTimeToPosixTime(0), 0u);
  EXPECT_EQ(UTCTimeToPosixTime(epoch), 0u);
  EXPECT_EQ(UTCTimeToPosixTime(epoch + 10000000), 1u);
  EXPECT_EQ(UTCTimeToPosixTime(epoch + 19999999), 1u);
  EXPECT_EQ(UTCTimeToPosixTime(-1), 0u);
  // 2 to the power of 32 seconds does not fit the result, which must stop at the largest value and
  // not wrap to 0.
  EXPECT_EQ(UTCTimeToPosixTime(epoch + (int64_t(1) << 32) * 10000000), 0xFFFFFFFFu);
}

TEST(FileTimes, HundredthsRoundDown) {
  uint16_t w[7];
  // Each value gets 999,999 ns on top, just short of the next millisecond. Rounding to nearest
  // would turn 995 ms into 100 hundredths, which is out of range; rounding down gives 99.
  for (int64_t ms : {0, 4, 5, 994, 995, 996, 999}) {
    _LocalDateTimeOf(1000000000, ms * 1000000 + 999999, w);
    EXPECT_EQ(w[6], uint16_t(ms / 10)) << ms;
  }
  _GetLocalDateTime(w);
  EXPECT_GE(w[0], 2024);
  EXPECT_LE(w[6], 99);
  TDateRec now{};
  GetDateTime(now);
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.hour <= 23 && now.fraction <= 99);
  uint16_t y, m, d;
  GetDate(y, m, d);
  EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31);
}

TEST(FileNames, MasksExclusionsAndFirstMatch) {
  // The first mask that fits decides, and a leading backslash makes it an exclusion. So
  // "\secret*;*.txt" refuses secret.txt, while the reverse order accepts it through "*.txt". When
  // a list holds only exclusions, a name that none of them fits is accepted. Both ';' and ','
  // separate masks.
  struct Case {
    const char16_t* list;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*.txt", u"A.TXT", true},
      {u"\\secret*;*.txt", u"secret.txt", false},
      {u"*.txt;\\secret*", u"secret.txt", true},
      {u"\\*.tmp", u"x.tmp", false},
      {u"\\*.tmp", u"x.txt", true},
      {u"\\*.tmp", u"noext", true},
      {u"*", u"anything.at.all", true},
      {u"*.*", u"README", true},
      {u"*.txt", u"README", false},
      {u"", u"x", true},
      {u"a?c.d*", u"ABC.DOCX", true},
      {u"a?c", u"ac", false},
      {u"*a*b*c", u"xxaxxbxxbc", true},
      {u"*.tar.gz", u"x.tar.gz", true},  // split at the last dots
      {u"*.gz,*.bz2", u"f.BZ2", true},
      {u"\u00e9t\u00e9.*", u"\u00c9T\u00c9.txt", true},  // folded beyond ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list, c.list + std::char_traits<char16_t>::length(c.list)));
    EXPECT_EQ(MatchNameMaskW(c.list, c.name) != nullptr, c.match);
  }
  // The result is the deciding mask's position.
  const char16_t* list = u"*.doc;*.txt";
  // "*.doc;" takes six units, so the second mask starts at offset 6.
  EXPECT_EQ(MatchNameMaskW(list, u"a.txt"), list + 6);
  // The exact matcher: no folding, '\' is an ordinary character, nothing matched gives nil.
  EXPECT_EQ(_MatchNameMask(u"*.txt", u"A.TXT"), nullptr);
  EXPECT_NE(_MatchNameMask(u"*.TXT", u"A.TXT"), nullptr);
  EXPECT_EQ(_MatchNameMask(u"\\*.tmp", u"x.txt"), nullptr);
  EXPECT_EQ(_MatchNameMask(u"", u"x"), nullptr);
  // A table smaller than the characters: those above compare exactly.
  const char16_t table[2] = {0, 0};
  EXPECT_TRUE(_ExtInGroupW(u"\u0001", u"\u0000", 1, 1, table, 2));
  EXPECT_FALSE(_ExtInGroupW(u"a", u"A", 1, 1, table, 2));
  // Many stars against a long name stay fast.
  std::u16string name(5000, u'a');
  // The name has no 'b', so the match must fail, and a matcher that retried every star at every
  // position would need an enormous number of steps to find that out.
  std::u16string pat = u"*a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(_ExtInGroup(pat.data(), name.data(), int(pat.size()), int(name.size())));
}

TEST(FileNames, PathHelpers) {
  const char16_t* p = u"C:dir\\sub/name.ext";
  // The name starts after "C:", "dir\" and "sub/", which are 2, 4 and 4 units long.
  EXPECT_EQ(NameOfPathW(p), p + 10);
  EXPECT_EQ(std::u16string(_ExtOfPath(p)), u"ext");
  // The dot belongs to the folder, so the result is an empty string and not a null pointer.
  EXPECT_EQ(*extofpathw(u"dir.x/name"), 0);
  EXPECT_STREQ(ExtOfPath8("a/b.tar.gz"), "gz");
  EXPECT_TRUE(pathhasextw(u"/img/Disk.VHDX", u"vhdx"));
  EXPECT_FALSE(pathhasextw(u"/img/disk.vhdx", u"vhd"));   // not a prefix
  EXPECT_FALSE(pathhasextw(u"/img/disk.vhd", u"vhdx"));
  EXPECT_FALSE(pathhasextw(u"/img.vhd/disk", u"vhd"));    // a folder's dot is no extension
  EXPECT_STREQ(NameOfPath("/usr/bin/ls"), "ls");

  char16_t buf[32] = u"/a/b/c.txt";
  // Cuts the buffer in place and keeps the last separator. A colon counts as one, as "x:name"
  // shows, and a bare name leaves nothing.
  DirFromPathW(buf);
  EXPECT_EQ(std::u16string(buf), u"/a/b/");
  char16_t buf2[32] = u"x:name";
  DirFromPathW(buf2);
  EXPECT_EQ(std::u16string(buf2), u"x:");
  char16_t buf3[32] = u"name";
  DirFromPathW(buf3);
  EXPECT_EQ(buf3[0], 0);
  char16_t d[32] = u"/a";
  EXPECT_TRUE(PathToDirW(d));
  EXPECT_EQ(std::u16string(d), u"/a/");
  // A path that already ends in a slash must stay as it is.
  EXPECT_TRUE(PathToDirW(d));
  EXPECT_EQ(std::u16string(d), u"/a/");
  EXPECT_FALSE(PathToDirW(nullptr));

  // Room for seven units and the terminator. "abc" and "defg" fill it exactly, so the next append
  // must fail and leave the text untouched.
  char16_t cat[8] = u"abc";
  EXPECT_TRUE(WideStrCatSafe(cat, u"defg", 7));
  EXPECT_EQ(std::u16string(cat), u"abcdefg");
  EXPECT_FALSE(WideStrCatSafe(cat, u"h", 7));
  EXPECT_EQ(std::u16string(cat), u"abcdefg");

  // Without a table the comparison ignores case; a length of -1 means that the strings run to
  // their terminators.
  EXPECT_EQ(_FSCompareWStrings(u"abc", u"ABC", -1, 0, nullptr, -1), 0);
  EXPECT_EQ(_FSCompareWStrings(u"ab", u"abc", -1, 0, nullptr, -1), -1);
  EXPECT_EQ(_FSCompareWStrings(u"abd", u"abc", -1, 0, nullptr, -1), 1);
  // Every character below 128 maps to the same value, which makes 'a' equal to 'b'.
  const char16_t ident[128] = {};
  EXPECT_EQ(_FSCompareWStrings(u"a", u"b", 1, 128, ident, 1), 0);  // the table decides
}

TEST(FileNames, FitName) {
  // The dots take three units and the extension keeps its own dot: width 12 minus 3 minus 4 for
  // ".txt" leaves "avery". The extension is dropped when fewer than two units of the name would
  // remain: ".jpeg" at width 10 leaves "lo", while width 9 would leave one, so the result is
  // "longna...".
  struct Case {
    const char16_t* src;
    bool keep;
    int width;
    const char16_t* out;
  } cases[] = {
      {u"averyverylongname.txt", true, 12, u"avery....txt"},
      {u"averyverylongname.txt", false, 12, u"averyvery..."},
      {u"averyverylongname.txt", true, 8, u"avery..."},  // no room for the extension
      {u"averyverylongname.txt", true, 3, u"av."},
      {u"averyverylongname.txt", true, 0, u""},
      {u"short.txt", true, 20, u"short.txt"},
      {u"longname.jpeg", true, 10, u"lo....jpeg"},  // four-letter extensions
      {u"longname.jpeg", true, 9, u"longna..."},
  };
  for (const auto& c : cases) {
    char16_t out[64];
    int n = fitnameW(c.src, -1, out, c.keep, c.width);
    EXPECT_EQ(std::u16string(out), std::u16string(c.out)) << c.width;
    EXPECT_EQ(n, int(std::u16string(c.out).size()));
  }
  char16_t out[8];
  // Only the first three units count as the name; they fit into width 5, so no dots are added.
  EXPECT_EQ(fitnameW(u"abcdef", 3, out, false, 5), 3);  // an explicit length
  EXPECT_EQ(std::u16string(out), u"abc");
}

TEST(Arguments, ComeFromTheProcess) {
  char a[4096];
  GetArgStr8(a, 0, 4095);
  // Argument 0 is the program's own path, so this check depends on the test binary keeping this
  // name.
  EXPECT_NE(std::strstr(a, "test_foundation"), nullptr);
  char16_t w[8];
  // An index far beyond the last argument must give an empty string.
  GetArgStrW(w, 100000, 7);
  EXPECT_EQ(w[0], 0);
  char16_t home[kMaxPathUnits + 1];
  EXPECT_TRUE(GetHomeDirectory(home));
}

}  // namespace
