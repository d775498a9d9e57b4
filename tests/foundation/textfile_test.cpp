// The sectioned text-file reader over files and texts in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/driverex.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "foundation/windos32_textfile.h"

namespace vorn {
namespace {

// Runs the line reader over the same kind of text from a descriptor and from memory, and checks
// lines, sections, seeking and progress. Helpers write the text to a temporary file, hand over a
// rewound descriptor and collect lines until the reader reports no more. Each reader is set up by
// one of the init calls, read through its current line, and ended with loaddone, which also closes
// the file.
std::string tempPath(const char* name) {
  return std::string(::testing::TempDir()) + "vorn_textfile_" + name;
}

// Opens a file holding content through the file layer.
int32_t fileWith(const std::string& content, const char* name) {
  std::string p = tempPath(name);
  std::u16string w(p.begin(), p.end());
  int32_t fd = CreateFileEx(w.c_str());
  uint32_t done = 0;
  EXPECT_TRUE(WriteFile(fd, content.data(), uint32_t(content.size()), done));
  // Writing leaves the position at the end; without the rewind the reader would find no data.
  LSeekFile64(fd, 0, 0);
  return fd;
}

// With a null target the line is left in ownline, which is copied before the next read. When
// sections is true, section lines come back like other lines; when false, reading stops at one.
std::vector<std::string> allLines(TTextFileEx& r, bool sections) {
  std::vector<std::string> out;
  while (r.loadgetnextstrex(nullptr, sections)) out.push_back(r.ownline);
  return out;
}

struct Case {
  const char* text;
  std::vector<std::string> lines;
};

// Both modes agree on line ends and skipped empty lines.
TEST(TextFile, LineEndsInBothModes) {
  const Case cases[] = {
      {"a\r\nb\rc\n", {"a", "b", "c"}},
      {"\n\n\r\nx\r\r\ny", {"x", "y"}},
      {"one", {"one"}},
      {"", {}},
      {"[s]\nk=v\n[t]\n", {"[s]", "k=v", "[t]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TTextFileEx m;
    // A size of 0 still reads the whole text, so its length is taken from the terminator.
    m.loadinitEx(false, -1, c.text, 0, 100, '[', 0);
    EXPECT_EQ(allLines(m, true), c.lines);
    m.loaddone();
    TTextFileEx f;
    f.loadinit(fileWith(c.text, "ends"), nullptr, 64, '[', 0);
    EXPECT_EQ(allLines(f, true), c.lines);
    f.loaddone();
  }
}

// A 2,000-byte line: a file reader with a 1,024-byte buffer splits it, a memory reader with a
// 1,024-byte limit cuts it.
TEST(TextFile, LongLineSplitOrCut) {
  std::string text = std::string(2000, 'x') + "\nnext\n";
  TTextFileEx f;
  f.loadinit(fileWith(text, "long"), nullptr, 1024, '[', 0);
  auto lines = allLines(f, false);
  // The 2,000 bytes arrive as 1,024 and 976, then the short line follows.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 1024u);
  EXPECT_EQ(lines[1].size(), 976u);
  EXPECT_EQ(lines[2], "next");
  f.loaddone();

  // One byte more than the line limit, for the terminator.
  std::vector<char> line(1025);
  TTextFileEx m;
  m.loadinitEx(false, -1, text.data(), text.size(), 1024, '[', 0);
  ASSERT_TRUE(m.loadgetnextstr(line.data()));
  EXPECT_EQ(std::string(line.data()).size(), 1024u);
  // The 976 bytes beyond the limit are dropped, so the next call already gives the following line.
  ASSERT_TRUE(m.loadgetnextstr(line.data()));
  EXPECT_STREQ(line.data(), "next");
  EXPECT_FALSE(m.loadgetnextstr(line.data()));
  m.loaddone();
}

TEST(TextFile, SectionsSeekAndContinuation) {
  const char* text =
      "head\n[one]\na=1\n[two]\nx=a\\\nb\n\\\n\ny=2\nz\\\n[three]\nlast\n";
  TTextFileEx r;
  r.loadinit(fileWith(text, "sections"), nullptr, 512, '[', 0);
  char* line = r.ownline;
  // The lines of the first section end at the next section line, which stays in the buffer.
  EXPECT_TRUE(r.loadgetnextstr(line));
  EXPECT_STREQ(line, "head");
  // False means that a section line was met, yet that line is still delivered in the buffer.
  EXPECT_FALSE(r.loadgetnextstr(line));
  EXPECT_STREQ(line, "[one]");
  // The search starts behind the current "[one]" and passes over "a=1".
  EXPECT_TRUE(r.loadseeknextsection(line));
  EXPECT_STREQ(line, "[two]");
  uint64_t size = 0;
  char* sec = r.loadsection(line, size);
  // A trailing backslash joins the next line, so "x=a" and "b" become "x=ab". The lone backslash
  // adds nothing, and the one after "z" drops the line end without pulling in "[three]".
  EXPECT_STREQ(sec, "x=ab\ny=2\nz");
  EXPECT_EQ(size, std::strlen(sec) + 1);
  mem::mfree(sec);
  EXPECT_STREQ(line, "[three]");
  // Seeking: the line in the buffer answers at once; otherwise from the start.
  EXPECT_TRUE(r.loadseekstr("[th", line));
  EXPECT_TRUE(r.loadseekstr("a=", line));
  EXPECT_STREQ(line, "a=1");
  EXPECT_FALSE(r.loadseekstr("missing", line));
  // The failed search has read to the end, so no section is left to find.
  EXPECT_FALSE(r.loadseeknextsection(line));
  r.loadreset(line);
  EXPECT_STREQ(line, "");
  EXPECT_TRUE(r.loadgetnextstr(line));
  EXPECT_STREQ(line, "head");
  r.loaddone();
}

TEST(TextFile, SectionGrowsPastItsFirstCapacity) {
  std::string text = "[s]\n";
  std::string expect;
  for (int i = 0; i < 300; i++) {
    // Zero to six dashes vary the line lengths, so line ends fall at changing offsets as the block
    // grows.
    std::string l = "line" + std::to_string(i) + std::string(size_t(i % 7), '-');
    text += l + "\n";
    expect += l + "\n";
  }
  TTextFileEx r;
  r.loadinitEx(false, -1, text.c_str(), 0, 64, '[', 0);
  ASSERT_TRUE(r.loadseeknextsection(nullptr));
  uint64_t size = 0;
  char* sec = r.loadsection(nullptr, size);
  EXPECT_EQ(std::string(sec), expect);
  // The size includes the terminator; the caller owns the block and frees it.
  EXPECT_EQ(size, expect.size() + 1);
  mem::mfree(sec);
  r.loaddone();
}

TEST(TextFile, ProgressWhileReadingAndDoneClosesTheFile) {
  sysfunc_initialize();
  srcstr_initialize();
  DriverEx_Initialize();
  std::string text;
  for (int i = 0; i < 1024; i++) text += "entry " + std::to_string(i) + "\n";
  int32_t fd = fileWith(text, "progress");
  TTextFileEx r;
  // The last argument is the id of the string shown as the progress text, so the string table must
  // be initialized first.
  r.loadinit(fd, nullptr, 512, '[', 1909);
  ASSERT_NE(r.progress, nullptr);
  EXPECT_EQ(r.total, text.size());
  int n = 0;
  int32_t lastpercent = -1;
  while (r.loadgetnextstr(nullptr)) {
    // After 512 lines, 5,010 of 10,154 bytes have been returned, about 49 percent; the bounds
    // below leave room for buffered reading.
    if (++n == 512) lastpercent = r.progress->percent;
  }
  EXPECT_EQ(n, 1024);
  EXPECT_GT(lastpercent, 30);
  EXPECT_LE(lastpercent, 60);
  EXPECT_EQ(std::u16string(r.progress->text), loadstrW(1909));
  r.loaddone();
  EXPECT_EQ(r.progress, nullptr);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the reader closed the descriptor
}

}  // namespace
}  // namespace vorn
