// The editor template language, compiled and run without a window: keywords, statements,
// operators and their grouping, record fields and bit fields, sections, flow control and the
// bounds of a run, and hostile template text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editor/edtemplate.h"
#include "editor/templview.h"
#include "editor/textexport.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

editortemplate compile(const std::string& body) {
  const std::string text = "[test]\n" + body;
  templreader r(text);
  std::string line;
  int64_t lines = 0;
  editortemplate t;
  editortemplates_loadsinglenext(r, line, t, lines);
  return t;
}

// A template viewer over a device of 8 sectors whose record 0 starts with the given bytes.
struct Tpl {
  explicit Tpl(const std::string& body, std::vector<uint8_t> bytes = {}, int64_t v1 = 0) {
    std::vector<uint8_t> data(8 * 512, 0);
    std::copy(bytes.begin(), bytes.end(), data.begin());
    dev = test::memdevice(data);
    _alldevicesectors(target, dev.get());
    std::memcpy(target.viewvars, &v1, 8);
    t = compile(body);
    v = std::make_unique<TTemplateViewer>(target);
    v->attach(&port);
    v->setTemplateCopy(t, 0);
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  }
  ~Tpl() {
    if (v) _clear_drive_object(v->dd);
  }
  // Runs a section over the current record; the variables after it.
  std::vector<int64_t> section(int s) {
    templrun r;
    v->fmtitemfirst(r, v->cur, s, v->cur.data(), v->cur.data());
    v->fmtprocesssection(r);
    return std::vector<int64_t>(r.vars, r.vars + kTemplateVars);
  }
  int64_t var(int32_t n, int s = kSecDisplay) { return section(s)[size_t(n - 1)]; }
  // The view as text.
  std::string text() {
    TCDCTextFile dc(4096, -1);
    dc.clip = TRect{0, 0, kMaxColumns, 200};
    v->OnDraw(dc);
    return dc.text();
  }
  test::DevicePtr dev;
  test::FakePort port;
  drvdata target;
  editortemplate t;
  std::unique_ptr<TTemplateViewer> v;
};

TEST(TemplateLanguage, FlowControlKeywords) {
  const std::string body =
      "IF $1\n$2 = 1\nELSEIF $1 = 0\n$2 = 2\nELSE\n$2 = 3\nENDIF\n";
  EXPECT_EQ(Tpl(body, {}, 5).var(2), 1);
  EXPECT_EQ(Tpl(body, {}, 0).var(2), 2);
  // "IFX" is IF and "X", no expression: nothing compiled.
  EXPECT_EQ(compile(body + "IFX\n").items.size(), compile(body).items.size());
  EXPECT_EQ(Tpl("$2 = 1\nWHILE $2 < 100\n$2 := $2 * 2\nIF $2 = 64\nBREAK\nENDIF\nENDWHILE\n").var(2), 64);
}

TEST(TemplateLanguage, AssignmentsAndComparisons) {
  EXPECT_EQ(Tpl("$1 = 5\n").var(1), 5);
  EXPECT_EQ(Tpl("$1 := 5\n").var(1), 5);
  EXPECT_TRUE(compile("$1 == 5\n").items.empty());
  // A field assigned in FLUSH is written into the copy that holds the changes.
  Tpl flush("FLUSHSTART\n{0,2} := 7\nFLUSHEND\n", {1, 1, 1});
  flush.section(kSecFlush);
  EXPECT_EQ(flush.v->cur.data()[0], 7);
  EXPECT_EQ(flush.v->cur.data()[1], 0);
  EXPECT_EQ(flush.v->cur.data()[2], 1);
  // Not in other sections, and "=" only compares.
  Tpl load("LOADSTART\n{0,2} := 7\nLOADEND\n", {1, 1});
  EXPECT_EQ(load.v->cur.data()[0], 1);
  Tpl compare("FLUSHSTART\n{0,2} = 7\nFLUSHEND\n", {1, 1});
  compare.section(kSecFlush);
  EXPECT_EQ(compare.v->cur.data()[0], 1);
  // A field assigned an expression.
  Tpl expr("FLUSHSTART\n$1 = 0x41\n{0,2} := $1 + 1\nFLUSHEND\n", {1, 1});
  expr.section(kSecFlush);
  EXPECT_EQ(expr.v->cur.data()[0], 0x42);
}

TEST(TemplateLanguage, OperatorsAndGrouping) {
  struct Case {
    const char* expr;
    int64_t value;
  } cases[] = {
      {"8 - 2 - 1", 7},    {"-7 / 2", -4},      {"-7 % 2", 1},       {"7 / 2", 3},
      {"1 << 64", 0},      {"-1 >> 63", 1},     {"2 + 3 * 4", 14},   {"(2 + 3) * 4", 20},
      {"7 / 0", 0},        {"7 % 0", 0},        {"0x10 | 1", 17},    {"5 AND 0", 0},
      {"0 OR 3", 1},       {"!0", 1},           {"~0", -1},          {"- -3", 3},
      {"3 >= 3", 1},       {"2 < 1", 0},        {"9223372036854775807 + 1", INT64_MIN},
      {"-9223372036854775807 - 1", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(Tpl(std::string("$1 = ") + c.expr + "\n").var(1), c.value) << c.expr;
  // The smallest number by -1.
  EXPECT_EQ(Tpl("$2 = -9223372036854775807 - 1\n$1 = $2 / -1\n").var(1), INT64_MIN);
  EXPECT_EQ(Tpl("$2 = -9223372036854775807 - 1\n$1 = $2 % -1\n").var(1), 0);
  // Byte strings and GUIDs compare byte by byte.
  EXPECT_EQ(Tpl("$1 = {0,3} = \\x41 \\x42 \\x43\n", {0x41, 0x42, 0x43}).var(1), 1);
}

TEST(TemplateLanguage, FieldsAndDisplayLines) {
  Tpl shown("{0,4},x:10,f:%lu\n", {0x2A});
  EXPECT_NE(shown.text().find("\n          42"), std::string::npos);
  itemformat it;
  ASSERT_TRUE(shown.v->get_item_format(shown.v->cur, 0, 0, it));
  EXPECT_EQ(it.column, 10);
  EXPECT_EQ(it.kind, kItemData);
  Tpl hidden("{0,4}, x:10,f:%lu\n", {0x2A});
  EXPECT_EQ(hidden.text().find("42"), std::string::npos);
  // Bit fields.
  editortemplate upper = compile("$1 = {0:4,4}\n");
  ASSERT_EQ(upper.items.size(), 1u);
  EXPECT_EQ(Tpl("$1 = {0:4,4}\n", {0xA5}).var(1), 0xA);
  editortemplate two = compile("$1 = {0,1;2,1}\n");
  ASSERT_EQ(two.items.size(), 1u);
  EXPECT_EQ(two.items[0].offset, 0);
  EXPECT_EQ(two.items[0].size, 3);
  EXPECT_EQ(Tpl("$1 = {0,1;2,1}\n", {0x11, 0x22, 0x33}).var(1), 0x3311);
  // A big-endian field in an expression reads as a big-endian number.
  EXPECT_EQ(Tpl("big-endian: 1\n$1 = {0,2} + 0\n", {0x12, 0x34}).var(1), 0x1234);
  EXPECT_EQ(Tpl("big-endian: 1\n$1 = {0,2}\n", {0x12, 0x34}).var(1), 0x1234);
  // A field outside the record shows "?".
  Tpl outside("{600,4},x:0,f:%lu\n");
  EXPECT_NE(outside.text().find("\n?"), std::string::npos);
}

TEST(TemplateLanguage, SectionsComeFirst) {
  Tpl r("h: 100% header\nx:0,f:before\nLOADSTART\n$1 = 3\nLOADEND\nx:0,f:after\n");
  const std::string text = r.text();
  EXPECT_EQ(text.substr(0, 14), " 100% header  ");  // the header line, as it stands
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);
  EXPECT_EQ(r.var(1, kSecLoad), 3);
}

TEST(TemplateLanguage, AnEndlessLoopStopsAndKeepsItsLines) {
  Tpl r("$1 = 0\nWHILE 1\n$1 = $1 + 1\n$1,x:0,f:%I\n=\nENDWHILE\n");
  // 4 x 512 backward jumps, then the run ends; each pass made a line.
  EXPECT_EQ(r.var(1), 4 * 512 + 1);
  EXPECT_EQ(r.v->curlinesperrec(), 4 * 512 + 1);
}

TEST(TemplateLanguage, FuseZeroRemovesTheTemplate) {
  EXPECT_FALSE(compile("x:0,f:shown\nfuse: 0\nx:0,f:more\n").usable());
  EXPECT_TRUE(compile("x:0,f:shown\nfuse: 1\n").usable());
}

TEST(TemplateLanguage, HostileText) {
  // Deep or long expressions compile or are skipped without exhausting the stack.
  EXPECT_TRUE(compile(std::string(2048, '(') + "\n").items.empty());
  std::string chain = "$1 = 1";
  for (int i = 0; i < 1000; i++) chain += "-1";
  compile(chain + "\n");
  std::string nested = "$1 = " + std::string(300, '(') + "1" + std::string(300, ')') + "\n";
  compile(nested);
  std::string unary = "$1 = " + std::string(1000, '-') + "1\n";
  compile(unary);
  // Blocks nested beyond 256 levels compile without their jumps.
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "IF 1\n";
  deep += "$1 = 9\n";
  for (int i = 0; i < 300; i++) deep += "ENDIF\n";
  EXPECT_EQ(Tpl(deep).var(1), 9);
  // A line longer than 2,048 bytes is cut.
  editortemplate longline = compile("x:0,f:" + std::string(5000, 'y') + "\n");
  ASSERT_EQ(longline.items.size(), 1u);
  EXPECT_EQ(std::u16string(longline.items[0].format).size(), size_t(kTemplateFormatMax));
}

}  // namespace
}  // namespace vorn
