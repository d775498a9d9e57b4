// The input box builder without a screen: flags to buttons, widths shared in a row, the button
// row narrowed, rows and labels placed, the page returned on OK only, save fields' files
// (overwrite question answered by a script), paths refused rather than cut, and the dec/hex
// lines kept in step. Boxes are "run" by a fake that drives the close protocol directly.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "uwforms/inputs_box.h"
#include "uwforms/inputs_box_path.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms_fixture.h"

namespace vorn {
namespace {

// Tests the input box in three layers: the plain rules for buttons, wrapping and widths, the
// layout made by InputBoxBuild, and whole calls such as _InputBoxArrEx and InputDechex. For whole
// calls the fixture puts Fake into inputboxrunner; it loads the record, sends cmDialogInit and
// lets the test's script act as the user, then passes the script's command to EndModal. When the
// box refuses to close, the script runs again. Message boxes opened on the way come through the
// same runner and are answered from a prepared list. These hooks are static because the runner is
// a plain function, so SetUp resets them before each test.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In these rows 0x100, 0x200, 0x400 and 0x800 ask for Yes, No, OK and Cancel, 0x10 moves the
// default to the negative button, and the low digit chooses the icon. So 0xC10 gives OK and Cancel
// with Cancel as default. A help number other than 0 adds Help without its flag. With a low digit
// of 0 the message layout takes kind 4 for OK alone and kind 3 for the other sets.
TEST(InputBoxShape, FlagsGiveButtonsDefaultAndIcon) {
  const uint32_t Y = kBoxYes, N = kBoxNo, O = kBoxOk, C = kBoxCancel, H = kBoxHelp;
  struct Case {
    uint32_t flags;
    int32_t help;
    uint32_t buttons;
    int32_t def;
    int32_t icon;
    int32_t image;
  } cases[] = {
      // Message boxes always reach the builder with the message-box layout.
      {kBoxMsgLayout, 0, O, cmOK, 4, 3},
      {kBoxMsgLayout | 0x300, 0, Y | N, cmYes, 3, 2},
      {kBoxMsgLayout | 0x310, 0, Y | N, cmNo, 3, 2},
      {kBoxMsgLayout | 0x410, 0, O, cmOK, 4, 3},  // no negative button: the default stays OK
      {kBoxMsgLayout | 0xC10, 0, O | C, cmCancel, 3, 2},
      {kBoxMsgLayout | 0x100, 0, Y, cmYes, 3, 2},
      {kBoxMsgLayout | 0x400 | 1, 7, O | H, cmOK, 1, 0},
      {kBoxMsgLayout | 0xB00 | 5, 0, Y | N | C, cmYes, 5, 0},
      {kBoxMsgLayout | 0x400 | 2, 0, O, cmOK, 2, 1},
      {kBoxMsgLayout | 0x400 | 9, 0, O, cmOK, 0, -1},  // an unknown kind: no icon
      // The builder's own rules.
      {0, 0, O | C, cmOK, 0, -1},
      {0x100, 0, Y, cmYes, 0, -1},
      {0x200 | 0x40000, 0, N | H, cmNo, 0, -1},
  };
  for (const Case& c : cases) {
    const TInputBoxShape s = InputBoxShape(c.flags, c.help);
    EXPECT_EQ(s.buttons, c.buttons) << std::hex << c.flags;
    EXPECT_EQ(s.defcommand, c.def) << std::hex << c.flags;
    EXPECT_EQ(s.iconkind, c.icon) << std::hex << c.flags;
    EXPECT_EQ(s.image, c.image) << std::hex << c.flags;
  }
}

TEST(InputBoxShape, WrapAtBlanks) {
  int32_t lines = 0, widest = 0;
  // "one two" is exactly 7 columns wide and still fits; the blank at the break gives way to the
  // line feed.
  EXPECT_EQ(inpTextFormatEx(u"one two three", 7, &lines, &widest), u"one two\nthree");
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(widest, 7);
  // A word wider than the line is cut at the limit, here after 4 units, and existing breaks stay.
  // The empty line counts too: 3 + 1 + 1 = 5.
  EXPECT_EQ(inpTextFormatEx(u"abcdefghij\n\nx", 4, &lines, &widest), u"abcd\nefgh\nij\n\nx");
  EXPECT_EQ(lines, 5);
}

TEST(InputBoxShape, FlagsZeroAndYesAlone) {
  // Flags 0 give OK and Cancel; Yes alone is a button, so OK is not forced.
  EXPECT_EQ(InputBoxShape(0, 0).buttons, uint32_t(kBoxOk | kBoxCancel));
  EXPECT_EQ(InputBoxShape(kBoxYes, 0).buttons, uint32_t(kBoxYes));
  EXPECT_EQ(InputBoxShape(kBoxYes, 0).negative, 0);
}

// One cell between neighbours is taken off first, then the rest is divided and the last control
// gets the remainder: 30 cells for 3 controls leave 28, shared as 9, 9 and 10.
TEST(InputBoxLayout, WidthSharesOneCellApart) {
  struct Case {
    int32_t free, count;
    std::vector<int32_t> widths;
  } cases[] = {
      {30, 2, {14, 15}},
      {30, 1, {30}},
      {30, 3, {9, 9, 10}},
      {31, 2, {15, 15}},
      {0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(InputBoxShares(c.free, c.count), c.widths) << c.free << "/" << c.count;
}

// The width starts as the widest caption + 2, and the row takes n * (width + 2) cells: 2 * 22 = 44
// widens the content, while 2 * 16 + 4 = 36 leaves it at 40. Four buttons of 20 would need 88, so
// they shrink to 16 and take 72; five of 16 would need 90 and end at 14, taking 80.
TEST(InputBoxLayout, ButtonRowNarrowedToTheContent) {
  struct Case {
    int32_t widest, n, content;
    int32_t width, outcontent;
  } cases[] = {
      {4, 2, 40, 12, 40},   // at least 10 + 2
      {14, 2, 40, 16, 40},
      {30, 2, 40, 20, 44},  // at most 20; the content widens to the row
      {18, 4, 40, 16, 72},  // wider than 76: 16
      {18, 5, 40, 14, 80},  // still wider than 78: (78 + 4) / 5 - 2
  };
  for (const Case& c : cases) {
    // The function takes the content width by reference and may widen it, so it works on a copy
    // and the table keeps its input.
    int32_t content = c.content;
    EXPECT_EQ(InputBoxButtonWidth(c.widest, c.n, content), c.width) << c.widest << "/" << c.n;
    EXPECT_EQ(content, c.outcontent) << c.widest << "/" << c.n;
  }
}

TEST(InputBoxLayout, OptionGroupExtraLines) {
  struct Case {
    const char16_t* items;
    uint32_t flags;
    int32_t extra;
  } cases[] = {
      {nullptr, 0, 1}, {u"a\0", 0, 0}, {u"a\tb", 0, 1}, {u"a\tb\tc", 0, 3},
      {u"a\tb\tc\td\te", 0, 5},  // 4 * 3 / 2 - 1
      {u"a\tx\ty\tb\tx\ty", 7, 1},  // three strings per item: two items
  };
  for (const Case& c : cases) {
    TInputField f;
    f.type = ifOptions;
    // A null entry tests a list that was never set, which is a different case from a list with one
    // item.
    f.items = c.items ? TListStr::text(c.items) : TListStr();
    f.fieldflags = c.flags;
    // The shortest literal, u"a\0", has three units with its own terminator, so copying three for
    // the message stays inside each of them.
    EXPECT_EQ(optionlist_hadd(f), c.extra) << (c.items ? std::string(c.items, c.items + 3) : "none");
  }
  EXPECT_FALSE(isfmtview(ifPage));
  EXPECT_FALSE(isfmtview(ifExtra));
  EXPECT_FALSE(isfmtview(ifButtonList));
  EXPECT_TRUE(isfmtview(ifText));
}

// ---- Built boxes ----

class InputBoxTest : public test::UIThreadTest {
 protected:
  // The fake run: the box's own close protocol without a screen. The script acts as the user
  // and returns the command it ends with; a veto leaves the box running and the fake then
  // asks the script again, up to three times, before giving up with Cancel.
  static inline std::function<int32_t(TInputBoxDlg*)> script;
  static inline std::vector<int32_t> answers;          // for message boxes, in order
  static inline std::vector<std::u16string> messages;  // the message boxes' texts
  static inline int32_t runs = 0;

  // Serves both kinds of box that reach the runner: message boxes get a prepared reply, and input
  // boxes go through the close protocol.
  static int32_t Fake(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    // The layout flag alone does not mark a message box, because _InputBoxExW also builds its box
    // with it. Only a plain text as the first field together with the flag does.
    if (box->fieldcount > 0 && InputFieldKind(box->fields[0]) == ifText && (box->boxflags & kBoxMsgLayout)) {
      uint8_t isw = 0;
      const TInputField& m = box->fields[0];
      const char16_t* t = _dlgtostrW(m.label, &isw);
      messages.push_back(t ? t : u"");
      // With no reply left a message box counts as answered with OK. Replies are used up from the
      // front, so a test lists them in the order of the questions.
      const int32_t a = answers.empty() ? cmOK : answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return a;
    }
    ++runs;
    box->record = record;
    // The flag tells whether the box still runs: a close that goes through clears it, a veto
    // leaves it set. It must be set before the script runs, or the loop below would not start.
    box->SetModalStateFlag(true);
    if (record) box->SetData(record);
    TQueueEvent init;
    init.kind = evCommand;
    init.target = box;
    // Sent after SetData, so the box handles its start with the record's values already in the
    // fields.
    init.id = cmDialogInit;
    box->HandleEvent(init);
    for (int attempt = 0; attempt < 3 && box->GetModalStateFlag(); ++attempt) {
      const int32_t r = script ? script(box) : cmOK;
      // The script may have ended the box itself, as a closing option group does. Its result then
      // stands, and the command returned by the script is ignored.
      if (box->GetModalStateFlag()) box->EndModal(r);
    }
    if (box->GetModalStateFlag()) box->EndModal(cmCancel);
    return box->result;
  }

  void SetUp() override {
    UIThreadTest::SetUp();
    // The message texts are loaded by number, so the string table and its loader must be in place
    // before a box is built.
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    inputboxrunner = Fake;
    script = nullptr;
    answers.clear();
    messages.clear();
    runs = 0;
    // The process number and the test's name keep test runs side by side out of each other's
    // folder; what an earlier run left under the same name is removed before the folder is made.
    dir = std::filesystem::path(::testing::TempDir()) /
          ("inputbox_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    // The script usually captures locals of the test by reference, so it must not outlive the
    // test.
    script = nullptr;
    std::filesystem::remove_all(dir);
    UIThreadTest::TearDown();
  }
  // Delivers a command straight to the dialog with the sending view in info, in place of the
  // notice a real control would give.
  static void Notify(TDialog* d, int32_t id, TView* from) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = d;
    ev.id = id;
    ev.info = reinterpret_cast<intptr_t>(from);
    d->HandleEvent(ev);
  }
  std::filesystem::path dir;
};

TEST_F(InputBoxTest, RowsLabelsAndSharedWidths) {
  TInputField f[4];
  f[0].label = TextArg(u"&Name:");
  f[0].format = TInputFormat::text(-3);
  f[0].length = 40;
  f[1].type = ifNumber;  // label 0: the same row
  f[1].datasize = 4;
  f[2].label = TextArg(u"&Size:");
  f[2].type = ifNumber;
  f[2].datasize = 8;
  f[2].width = 20;
  f[3].label = kLabelNewRow;
  f[3].type = ifStatic;
  f[3].text = TextArg(u"no label");
  auto box = InputBoxBuild(0, TextArg(u"Rows"), kBoxOk | kBoxCancel, f, 4);
  ASSERT_TRUE(box);
  EXPECT_EQ(f[0].row, 0);
  EXPECT_EQ(f[1].row, 0);
  EXPECT_EQ(f[2].row, 1);
  EXPECT_EQ(f[3].row, 2);
  // Compact layout: labels beside, controls after the label column, one cell apart.
  EXPECT_FALSE(f[0].labelabove);
  EXPECT_EQ(f[0].rect.Left, f[2].rect.Left);
  EXPECT_EQ(f[1].rect.Left, f[0].rect.Right + 1);
  EXPECT_EQ(f[1].rect.Top, f[0].rect.Top);
  // Both controls share what is left of the row, and an odd rest makes one of them a cell wider.
  EXPECT_LE(std::abs((f[1].rect.Right - f[1].rect.Left) - (f[0].rect.Right - f[0].rect.Left)), 1);
  EXPECT_EQ(f[2].rect.Right - f[2].rect.Left, 20);
  EXPECT_GT(f[2].rect.Top, f[0].rect.Top);
  EXPECT_NE(f[0].labelview, nullptr);
  EXPECT_EQ(f[3].labelview, nullptr);
  // The record: a text pointer, 4 bytes, 8 bytes (the static text has no data).
  EXPECT_EQ(box->RecordSize(), int32_t(sizeof(void*)) + 4 + 8);
  // The first typed line has the initial focus.
  EXPECT_EQ(box->initfocus, f[0].view);
}

// In the compact layout labels up to 48 columns stand beside their values, all in one column
// (a recovery summary's longest labels); a wider one stands above its value.
TEST_F(InputBoxTest, LabelsBesideUpToFortyEightColumns) {
  const struct {
    int32_t width;
    bool above;
  } cases[] = {{30, false}, {46, false}, {48, false}, {49, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // The colon is part of the label, so width - 1 letters and the colon give exactly the wanted
    // number of columns: 47 + 1 = 48 still fits beside, 48 + 1 = 49 does not.
    const std::u16string wide = std::u16string(size_t(c.width - 1), u'w') + u":";
    TInputField f[2];
    f[0].label = TextArg(wide.c_str());
    f[0].type = ifStatic;
    f[0].text = TextArg(u"2/4");
    f[1].label = TextArg(u"Total:");
    f[1].type = ifStatic;
    f[1].text = TextArg(u"19");
    auto box = InputBoxBuild(0, TextArg(u"Summary"), kBoxOk, f, 2);
    ASSERT_TRUE(box);
    EXPECT_EQ(f[0].labelabove, c.above);
    EXPECT_FALSE(f[1].labelabove);
    // Only labels that stand beside their values share a column, so the left edges are compared
    // just for them.
    if (!c.above) {
      EXPECT_EQ(f[0].rect.Left, f[1].rect.Left);
    }
  }
}

// A label argument ends the compact layout: labels stand above their controls, which are
// indented by 8 cells and keep their explicit width.
TEST_F(InputBoxTest, LabelsAboveOutsideTheCompactLayout) {
  FmtArgs args;
  args.l(uint32_t(3));
  TInputField f[2];
  f[0].label = TextArg(u"Sectors of disk %d:");
  f[0].labelargs = &args;
  f[0].type = ifNumber;
  f[0].datasize = 8;
  f[0].width = 40;
  f[1].label = TextArg(u"&Step:");
  f[1].type = ifNumber;
  f[1].datasize = 4;
  auto box = InputBoxBuild(0, TextArg(u"Range"), kBoxOk | kBoxCancel, f, 2);
  ASSERT_TRUE(box);
  ASSERT_NE(f[0].labelview, nullptr);
  // The label view holds the finished text: %d has already been replaced by the 3 from the
  // arguments.
  EXPECT_EQ(static_cast<TStaticCtrl*>(f[0].labelview)->text, u"Sectors of disk 3:");
  EXPECT_TRUE(f[0].labelabove);
  EXPECT_EQ(f[0].rect.Left, f[0].labelview->layoutrect.Left + 8);
  EXPECT_EQ(f[0].rect.Top, f[0].labelview->layoutrect.Bottom);
  EXPECT_EQ(f[0].rect.Right - f[0].rect.Left, 40);
  EXPECT_GT(f[1].labelview->layoutrect.Top, f[0].rect.Top);
  // The buttons stand at the right.
  TRect client;
  box->GetClientRect(client);
  // The buttons belong to no field, so they are found by their type among all views; the last one
  // must end 3 cells before the client edge.
  int32_t rightmost = 0;
  for (int32_t i = 0; i < box->ViewCount(); ++i)
    if (dynamic_cast<TButtonCtrl*>(box->View(i))) rightmost = std::max(rightmost, box->View(i)->layoutrect.Right);
  EXPECT_EQ(rightmost, client.Right - 3);
}

TEST_F(InputBoxTest, ExtraTextBecomesALinkOnlyWithThePrefixFirst) {
  struct Case {
    const char16_t* text;
    bool link;
  } cases[] = {{u"https://example.org/help", true}, {u"http://x", true},
               {u"See https://example.org/help", false}};
  for (const Case& c : cases) {
    TInputField f[2];
    f[0].label = TextArg(u"Message");
    f[1].type = ifExtra;
    f[1].text = TextArg(c.text);
    auto box = InputBoxBuild(0, TextArg(), kBoxMsgLayout | kBoxOk, f, 2);
    ASSERT_TRUE(box);
    bool link = false, text = false;
    for (int32_t i = 0; i < box->ViewCount(); ++i) {
      if (dynamic_cast<TLink*>(box->View(i))) link = true;
      // The message of field 0 can be a static text as well, so the type alone proves nothing and
      // the content is compared too.
      if (auto* s = dynamic_cast<TStaticCtrl*>(box->View(i)); s && s->text == c.text) text = true;
    }
    EXPECT_EQ(link, c.link) << std::string(c.text, c.text + 8);
    EXPECT_EQ(text, !c.link);
  }
}

// The command of the first page field works both ways: it names the page to show first and, after
// OK, holds the page that was in front. Here it goes in as 1 and comes back as 2. After Cancel it
// keeps the 1, and the record keeps its 3 although 42 was typed.
TEST_F(InputBoxTest, PageIndexReturnedOnOkOnly) {
  for (int32_t answer : {cmOK, cmCancel}) {
    TInputField f[6];
    f[0].type = ifPage;
    f[0].label = TextArg(u"First");
    f[0].command = 1;  // shown first
    f[1].label = TextArg(u"A:");
    f[1].type = ifNumber;
    f[1].datasize = 4;
    f[2].type = ifPage;
    f[2].label = TextArg(u"Second");
    f[3].label = TextArg(u"B:");
    f[3].type = ifNumber;
    f[3].datasize = 4;
    f[4].type = ifPage;
    f[4].label = TextArg(u"Third");
    f[5].label = TextArg(u"C:");
    f[5].type = ifNumber;
    f[5].datasize = 4;
    int32_t record[3] = {1, 2, 3};
    int32_t shown = -1;
    script = [&](TInputBoxDlg* box) {
      // Read before the script changes the page, so it catches the page the box opened with.
      shown = box->tabctrl ? box->tabctrl->GetCurSel() : -1;
      box->tabctrl->SelectPage(2);
      static_cast<TInputInt*>(f[5].view)->SetUIText(u"42", false);
      return answer;
    };
    EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Pages"), 0, f, 6, record), answer);
    EXPECT_EQ(shown, 1);
    if (answer == cmOK) {
      EXPECT_EQ(f[0].command, 2);
      EXPECT_EQ(record[2], 42);
    } else {
      EXPECT_EQ(f[0].command, 1);
      EXPECT_EQ(record[2], 3);
    }
    EXPECT_EQ(f[1].view, nullptr);  // the views are gone after the call
  }
}

// A save field with a typed path: an existing file is overwritten only after a Yes.
TEST_F(InputBoxTest, SaveFieldAsksBeforeOverwritingATypedPath) {
  const std::filesystem::path existing = dir / "report.txt";
  std::ofstream(existing) << "keep";
  const std::u16string path = U16(existing.string());
  struct Case {
    std::vector<int32_t> answers;
    int32_t result;
    std::string content;
    size_t questions;
  } cases[] = {
      {{cmNo, cmNo, cmNo}, cmCancel, "keep", 3},  // every No vetoes; the box ends with Cancel
      {{cmNo, cmYes}, cmOK, "", 2},               // the second try is allowed and truncates
  };
  for (const Case& c : cases) {
    // The accepted case truncates the file, so each case starts by writing the content again.
    std::ofstream(existing, std::ios::trunc) << "keep";
    TInputField f;
    f.label = TextArg(u"&Save as:");
    f.type = ifSaveFile;
    f.length = 255;
    std::vector<char16_t> buffer(256, 0);
    // The record of a text field holds a pointer to the caller's buffer, not the text itself; the
    // call therefore gets the address of this pointer. The buffer has room for the field's 255
    // units and a terminator.
    char16_t* ptr = buffer.data();
    answers = c.answers;
    messages.clear();
    script = [&](TInputBoxDlg* box) {
      static_cast<TInputInt*>(box->fields[0].view)->SetUIText(path.c_str(), false);
      return cmOK;
    };
    EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Save"), 0, &f, 1, &ptr), c.result);
    EXPECT_EQ(messages.size(), c.questions);
    if (!messages.empty()) {
      EXPECT_EQ(messages[0], std::u16string(loadstrW(1318)));
    }
    EXPECT_EQ(ReadAll(existing), c.content);
    if (c.result == cmOK) {
      // After OK the field carries an open file that the caller has to close; after Cancel it
      // stays at -1.
      EXPECT_GE(f.filehandle, 0);
      EXPECT_EQ(std::u16string(buffer.data()), path);
      CloseHandle(f.filehandle);
    } else {
      EXPECT_EQ(f.filehandle, -1);
    }
  }
}

// A file made for a save path during a vetoed close is not handed out after the path changed.
TEST_F(InputBoxTest, EditedSavePathGetsItsOwnFile) {
  const std::filesystem::path existing = dir / "old.txt";
  std::ofstream(existing) << "keep";
  const std::u16string first = U16((dir / "first.txt").string());
  const std::u16string second = U16((dir / "second.txt").string());
  TInputField f[2];
  f[0].label = TextArg(u"&Log:");
  f[0].type = ifSaveFile;
  f[1].label = TextArg(u"&Dump:");
  f[1].type = ifSaveFile;
  std::vector<char16_t> a(kInputPathMax + 1, 0), b(kInputPathMax + 1, 0);
  char16_t* rec[2] = {a.data(), b.data()};
  answers = {cmNo, cmYes};  // the dump's overwrite question: No, then Yes
  int attempt = 0;
  script = [&](TInputBoxDlg* box) {
    auto* log = static_cast<TInputInt*>(box->fields[0].view);
    // The first try names first.txt and its close is vetoed by the No for the dump; the second try
    // names second.txt. The notice after it tells the box that the path was edited.
    log->SetUIText(attempt++ == 0 ? first.c_str() : second.c_str(), false);
    Notify(box, cmTextChanged, log);
    static_cast<TInputInt*>(box->fields[1].view)->SetUIText(U16(existing.string()).c_str(), false);
    return cmOK;
  };
  EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Save"), 0, f, 2, rec), cmOK);
  // Both questions concern the dump, the only path that exists beforehand; the two log paths are
  // new and raise none.
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::u16string(a.data()), second);
  ASSERT_GE(f[0].filehandle, 0);
  uint32_t done = 0;
  // Writing through the handle shows which file it belongs to: the x must turn up in second.txt,
  // so a handle kept from the first try would be noticed.
  EXPECT_TRUE(WriteFile(f[0].filehandle, "x", 1, done));
  CloseHandle(f[0].filehandle);
  EXPECT_EQ(ReadAll(dir / "second.txt"), "x");
  EXPECT_EQ(ReadAll(existing), "");
  CloseHandle(f[1].filehandle);
}

// Stands in for the system's file panels: each request is recorded and the prepared answer is
// returned as the user's choice. Refused paths are collected, so a test can tell a refusal from a
// message box.
class ScriptedPanels : public TFileDialogRunner {
 public:
  bool Run(const TFileDialogRequest& r, std::vector<std::u16string>& chosen) override {
    requests.push_back(r);
    chosen = {answer};
    return true;
  }
  void Refuse(const std::u16string& message) override { refusals.push_back(message); }
  std::vector<TFileDialogRequest> requests;
  std::vector<std::u16string> refusals;
  std::u16string answer;
};

TEST_F(InputBoxTest, BrowsedSavePathIsNotAskedAgain) {
  const std::filesystem::path existing = dir / "image.dat";
  std::ofstream(existing) << "old";
  ScriptedPanels panels;
  panels.answer = U16(existing.string());
  SetFileDialogRunner(&panels);
  TInputField f;
  f.label = TextArg(u"&Image:");
  f.type = ifSaveFile;
  std::vector<char16_t> buffer(kInputPathMax + 1, 0);
  char16_t* ptr = buffer.data();
  script = [&](TInputBoxDlg* box) {
    TQueueEvent ev;
    ev.kind = evCommand;
    ev.target = box;
    ev.id = cmPrivate + 0;  // the browse button of field 0
    // The command goes directly to the box, which runs the panel and puts the chosen path into the
    // line before the script returns OK.
    box->HandleEvent(ev);
    return cmOK;
  };
  EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Save"), 0, &f, 1, &ptr), cmOK);
  // The runner is a local object known by its address, so it must be taken out before the test
  // returns.
  SetFileDialogRunner(nullptr);
  ASSERT_EQ(panels.requests.size(), 1u);
  EXPECT_TRUE(panels.requests[0].save);
  EXPECT_TRUE(f.browsed);
  // The file exists, yet no question comes up: the path came from the panel and is marked as
  // browsed. The file is still emptied, as after a Yes.
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(std::u16string(buffer.data()), panels.answer);
  EXPECT_GE(f.filehandle, 0);
  EXPECT_EQ(ReadAll(existing), "");
  CloseHandle(f.filehandle);
}

// A path longer than the field holds is refused with a message; nothing is cut or created.
TEST_F(InputBoxTest, OverlongPathRefusedNeverCut) {
  const std::u16string base = U16((dir / "").string());
  struct Case {
    int32_t type;
    int32_t length;  // 0: the 4,096 units of a path field
    size_t typed;    // units typed into the line
  } cases[] = {
      {ifSaveFile, 0, kInputPathMax + 1},
      {ifSaveFile, 0, 5000},
      {ifOpenFile, 100, 101},
      {ifFolder, 0, kInputPathMax + 1},
  };
  for (const Case& c : cases) {
    // Fills the path up to exactly c.typed units. The folder name must be shorter than that,
    // because the subtraction is unsigned and would wrap.
    std::u16string typed = base + std::u16string(c.typed - base.size(), u'a');
    const int32_t cap = c.length ? c.length : kInputPathMax;
    TInputField f;
    f.label = TextArg(u"&Path:");
    f.type = c.type;
    f.length = c.length;
    std::vector<char16_t> buffer(size_t(cap) + 1, 0);
    // A known text in the caller's buffer makes any write visible, including that of a shortened
    // path.
    std::copy_n(u"original", 8, buffer.begin());
    char16_t* ptr = buffer.data();
    messages.clear();
    int32_t tries = 0;
    script = [&](TInputBoxDlg* box) {
      ++tries;
      static_cast<TInputInt*>(box->fields[0].view)->SetUIText(typed.c_str(), false);
      return cmOK;
    };
    EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Path"), 0, &f, 1, &ptr), cmCancel);
    // Each OK is refused, so the fake runs out of its three tries and ends the box with Cancel,
    // with one message for each try.
    EXPECT_EQ(tries, 3);
    ASSERT_EQ(messages.size(), 3u) << c.typed;
    EXPECT_EQ(messages[0], std::u16string(loadstrW(kStrPathTooLong)));
    EXPECT_EQ(std::u16string(buffer.data()), u"original");
    EXPECT_EQ(f.filehandle, -1);
  }
  // Nothing was created in the folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(InputBoxTest, BrowsedPathLongerThanTheFieldRefused) {
  ScriptedPanels panels;
  // 5 + 200 = 205 units against a field that holds 100.
  panels.answer = u"/tmp/" + std::u16string(200, u'b');
  SetFileDialogRunner(&panels);
  for (int32_t type : {ifOpenFile, ifFolder}) {
    TInputField f;
    f.label = TextArg(u"&Path:");
    f.type = type;
    f.length = 100;
    std::vector<char16_t> buffer(101, 0);
    std::copy_n(u"/keep", 5, buffer.begin());
    char16_t* ptr = buffer.data();
    panels.refusals.clear();
    messages.clear();
    script = [&](TInputBoxDlg* box) {
      Notify(box, cmPrivate + 0, nullptr);
      // The refused choice leaves the old path in the line, so OK goes through and /keep comes
      // back unchanged.
      return cmOK;
    };
    EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(u"Path"), 0, &f, 1, &ptr), cmOK);
    EXPECT_FALSE(f.browsed);
    EXPECT_EQ(std::u16string(buffer.data()), u"/keep");
    // The refusal may come through the panel or through a message box; the sum demands exactly one
    // of the two.
    EXPECT_EQ(panels.refusals.size() + messages.size(), 1u) << type;
  }
  SetFileDialogRunner(nullptr);
}

// The mask has one bit for each item, counted from 0: 0x4 lets item 2 close the box, while item 1
// leaves it open. In the first case a mask of 0 lets item 1 close it too.
TEST_F(InputBoxTest, ClosingGroupEndsWithThePositiveCommand) {
  struct Case {
    uint32_t closemask;
    int32_t item;
    int32_t result;
  } cases[] = {{0, 1, cmYes}, {0x4, 2, cmYes}, {0x4, 1, cmCancel}};
  for (const Case& c : cases) {
    TInputField f[2];
    f[0].label = TextArg(u"Pick one");
    f[1].label = kLabelNewRow;
    f[1].type = ifOptions;
    f[1].items = TListStr::text(u"a\tb\tc");
    f[1].closemask = c.closemask;
    uint32_t value = 0;
    script = [&](TInputBoxDlg* box) {
      auto* group = static_cast<TCluster*>(box->fields[1].view);
      // No click takes place, so the chosen value and the item number in notifyparam are set by
      // hand before the notice is sent.
      group->setlvalue(uint32_t(c.item));
      group->notifyparam = c.item;
      Notify(box, cmItemChanged, group);
      return cmCancel;  // when the choice did not close the box
    };
    EXPECT_EQ(_InputBoxArrEx(nullptr, 0, TextArg(), kBoxYes | kBoxNo | kBoxCancel | kBoxCloseGroup, f,
                             2, &value),
              c.result);
    if (c.result == cmYes) {
      EXPECT_EQ(value, uint32_t(c.item));
    }
  }
}

TEST_F(InputBoxTest, DecHexLinesKeptInStep) {
  struct Case {
    int field;  // 1 dec, 2 hex
    const char16_t* typed;
    const char16_t* other;
    uint64_t value;
  } cases[] = {
      {1, u"255", u"FF", 255},
      {2, u"FF", u"255", 255},
      {1, u"4096", u"1000", 4096},
      {2, u"7FFFFFFFFFFFFFFF", u"9223372036854775807", 0x7FFFFFFFFFFFFFFFull},
      {2, u"1000", u"4096", 4096},
  };
  for (const Case& c : cases) {
    uint64_t value = 7;
    std::u16string other;
    script = [&](TInputBoxDlg* box) {
      TView* typed = box->fields[c.field].view;
      static_cast<TInputInt*>(typed)->SetUIText(c.typed, false);
      Notify(box, cmTextChanged, typed);
      // Fields 1 and 2 are the pair, so 3 - field gives the other one. Its text must be read
      // inside the script, because the views are gone once the call returns.
      other = static_cast<TInputInt*>(box->fields[3 - c.field].view)->ShownText();
      return cmOK;
    };
    EXPECT_TRUE(InputDechex(nullptr, TextArg(u"Go to"), TextArg(u"Sector number"), nullptr, value));
    EXPECT_EQ(other, c.other) << std::string(c.typed, c.typed + 2);
    EXPECT_EQ(value, c.value);
  }
  // Cancel leaves the value alone.
  uint64_t value = 7;
  script = [](TInputBoxDlg*) { return cmCancel; };
  EXPECT_FALSE(InputDechex(nullptr, TextArg(u"Go to"), TextArg(u"Sector"), nullptr, value));
  EXPECT_EQ(value, 7u);
}

TEST_F(InputBoxTest, OneFieldBoxes) {
  int32_t number = 5;
  script = [](TInputBoxDlg* box) {
    // The caller passes no buttons, so the box falls back to OK and Cancel and shows no Help.
    EXPECT_EQ(box->boxflags & (kBoxOk | kBoxCancel | kBoxHelp), uint32_t(kBoxOk | kBoxCancel));
    static_cast<TInputInt*>(box->fields[0].view)->SetUIText(u"12", false);
    return cmOK;
  };
  EXPECT_TRUE(_InputBox(nullptr, TextArg(u"Count"), TextArg(u"&Count:"), nullptr, u"%d", 0, 4, &number));
  EXPECT_EQ(number, 12);
  // 32 units for the text and one for the terminator.
  std::vector<char16_t> text(33, 0);
  char16_t* ptr = text.data();
  script = [](TInputBoxDlg* box) {
    EXPECT_TRUE(box->boxflags & kBoxMsgLayout);
    // The additional text becomes a second field after the typed line, so the line is still field
    // 0.
    EXPECT_EQ(box->fieldcount, 2);
    static_cast<TInputInt*>(box->fields[0].view)->SetUIText(u"label", false);
    return cmCancel;
  };
  EXPECT_FALSE(_InputBoxExW(nullptr, 0, TextArg(u"Name"), TextArg(u"&Label:"), TextArg(u"More text"),
                            TInputType(TInputFormat::text(-3)), 32, 4, &ptr, 0));
  // The typed word must not reach the caller's buffer after Cancel.
  EXPECT_EQ(text[0], 0);
}

}  // namespace
}  // namespace vorn
