// Messages given by string id: formats and literal texts; cells written through the formatter.
#include <gtest/gtest.h>

#include <string>

#include "foundation/dlgstr.h"
#include "foundation/textlayout.h"

namespace vorn {
namespace {

// Checks that a text named by id is fetched through the installed loader and then formatted with
// the arguments. The loader clears bit 0 of the flags to have its text copied as it stands,
// percent signs included. An id it does not know gives an empty result.
const char16_t* fakeLoader(uint16_t id, uint16_t* flags) {
  switch (id) {
    case 200: *flags &= ~1; return u"100%l done";  // marked literal
    case 201: return u"%l done";
    default: return nullptr;
  }
}

TEST(DlgFormat, LiteralAndFormatIds) {
  dlgsetloadstr(fakeLoader);
  FmtArgs args;
  args.l(7u);
  char16_t out[32];
  EXPECT_EQ(DlgFormatStrW(out, TextArg::id(200), &args, 31), 10);
  EXPECT_EQ(std::u16string(out), u"100%l done");
  EXPECT_EQ(DlgFormatStrW(out, TextArg::id(201), &args, 31), 6);
  EXPECT_EQ(std::u16string(out), u"7 done");
  EXPECT_EQ(DlgFormatStrW(out, TextArg::id(202), &args, 31), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(DlgFormatStrW(out, TextArg(u"<%l>"), &args, 31), 3);
  EXPECT_EQ(std::u16string(out), u"<7>");
  EXPECT_EQ(DlgFormatStrW(out, TextArg::id(200), &args, 4), 4);  // at most n characters
  EXPECT_EQ(std::u16string(out), u"100%");
  // The loader is shared by the whole process, so it is removed before other tests run.
  dlgsetloadstr(nullptr);
}

TEST(DlgFormat, FormattedCells) {
  TVChar cells[16];
  FmtArgs args;
  args.l(42u);
  EXPECT_EQ(MoveFmtStrBuf(cells, u"n=%l", &args, 15, 0x07), 4);
  EXPECT_EQ(cells[3].ch, u'2');
  // "n=" fills both cells; the number needs two more and is left out whole.
  EXPECT_EQ(MoveFmtStrBuf(cells, u"n=%l", &args, 2, 0x07), 2);
}

}  // namespace
}  // namespace vorn
