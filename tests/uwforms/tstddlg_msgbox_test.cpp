// Message boxes without a screen: flags to buttons, default button and icon; the built box's
// buttons, focus and value line; the repeat of a mandatory question and the option value's
// write-back, through a fake run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/tviews_draw.h"
#include "uwforms_fixture.h"

namespace vorn {
namespace {

std::vector<TButtonCtrl*> Buttons(TDialog& d) {
  std::vector<TButtonCtrl*> out;
  for (int32_t i = 0; i < d.ViewCount(); ++i)
    if (auto* b = dynamic_cast<TButtonCtrl*>(d.View(i))) out.push_back(b);
  return out;
}

TEST(MsgBoxShape, OptionRequestAdjustments) {
  struct Case {
    uint32_t flags, optionflags, closemask;
    uint32_t outflags, outoptions;
  } cases[] = {
      {0x400 | 3, 0, 0, 0xC00 | 3, 0x40},  // question with only OK: Cancel added
      {0x400 | 4, 0, 0, 0x400 | 4, 0x40},
      {0x300 | 3, 1, 0, 0x300 | 3, 1},      // check boxes stay out of the main group
      {0x400 | 3 | kMsgMandatory, 0, 0, 0x400 | 3 | kMsgMandatory, 0x40},
      {0x400, 0, 6, 0x400 | kMsgCloseGroup, 0x40},
  };
  for (const Case& c : cases) {
    uint32_t f = c.flags, o = c.optionflags;
    DlgOptionRequestAdjust(f, o, c.closemask);
    EXPECT_EQ(f, c.outflags) << std::hex << c.flags;
    EXPECT_EQ(o, c.outoptions) << std::hex << c.flags;
  }
}

// Records each run and answers from a script.
struct FakeRun {
  static inline std::vector<int32_t> answers;
  static inline int runs = 0;
  static inline uint32_t choice = 0;          // option value the "user" leaves
  static inline std::u16string message;       // the first static text
  static inline std::u16string valueline;     // text the record's pointer names
  static inline uint32_t initial = 0;
  static inline std::vector<int32_t> commands;
  static inline std::vector<std::u16string> captions;
  static inline int32_t defcommand = 0;
  static inline bool focusoncluster = false;
  static inline bool focusisdefault = false;
  static inline bool icon = false;
  static inline int32_t image = -1;
};

int32_t FakeRunner(TUIEventTarget*, TDialog* d, void* record) {
  auto* box = static_cast<TInputBoxDlg*>(d);
  ++FakeRun::runs;
  FakeRun::commands.clear();
  FakeRun::captions.clear();
  FakeRun::defcommand = 0;
  for (TButtonCtrl* b : Buttons(*d)) {
    FakeRun::commands.push_back(b->command);
    FakeRun::captions.push_back(b->caption);
    if (b->flags & TButtonCtrl::kDefault) FakeRun::defcommand = b->command;
  }
  FakeRun::focusisdefault = false;
  for (TButtonCtrl* b : Buttons(*d))
    if (d->initfocus == b && (b->flags & TButtonCtrl::kDefault)) FakeRun::focusisdefault = true;
  FakeRun::focusoncluster = dynamic_cast<TCluster*>(d->initfocus) != nullptr;
  FakeRun::icon = d->lefticon != nullptr;
  auto* ic = dynamic_cast<TIconCtrl*>(d->lefticon);
  FakeRun::image = ic ? ic->imageindex : -1;
  for (int32_t i = 0; i < d->ViewCount(); ++i)
    if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) {
      FakeRun::message = t->text;
      break;
    }
  auto* bytes = static_cast<uint8_t*>(record);
  size_t opt = 0;
  FakeRun::valueline.clear();
  if (box->fieldcount > 0 && box->fields[0].valueline != 0) {
    char16_t* p = nullptr;
    std::memcpy(&p, bytes, sizeof(p));
    FakeRun::valueline = p;
    opt = sizeof(void*);
  }
  std::memcpy(&FakeRun::initial, bytes + opt, 4);
  std::memcpy(bytes + opt, &FakeRun::choice, 4);
  const int32_t a = FakeRun::answers.empty() ? cmOK : FakeRun::answers.front();
  if (!FakeRun::answers.empty()) FakeRun::answers.erase(FakeRun::answers.begin());
  return a;
}

class MsgBoxTest : public test::UIThreadTest {
 protected:
  void SetUp() override {
    UIThreadTest::SetUp();
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    inputboxrunner = FakeRunner;
    FakeRun::runs = 0;
    FakeRun::answers.clear();
    FakeRun::choice = 0;
  }
  void TearDown() override {
    inputboxrunner = ExecuteDialog;
    UIThreadTest::TearDown();
  }
};

TEST_F(MsgBoxTest, PlainBoxShowsOkWithTheInformationIcon) {
  EXPECT_EQ(_MessageBox(nullptr, TextArg(u"Done."), TMsgArg(), 0), cmOK);
  EXPECT_EQ(FakeRun::commands, (std::vector<int32_t>{cmOK}));
  EXPECT_EQ(FakeRun::defcommand, cmOK);
  EXPECT_TRUE(FakeRun::icon);
  EXPECT_EQ(FakeRun::message, u"Done.");
}

TEST_F(MsgBoxTest, NegativeDefaultHasTheFocus) {
  FakeRun::answers = {cmNo};
  EXPECT_EQ(_MessageBox(nullptr, TextArg(u"Delete?"), TMsgArg(), 0x310), cmNo);
  EXPECT_EQ(FakeRun::commands, (std::vector<int32_t>{cmYes, cmNo}));
  EXPECT_EQ(FakeRun::defcommand, cmNo);
  EXPECT_TRUE(FakeRun::focusisdefault);
  EXPECT_EQ(FakeRun::captions, (std::vector<std::u16string>{u"&Yes", u"&No"}));
}

TEST_F(MsgBoxTest, CaptionsFromTheStringTableOrTheButtonList) {
  _MessageBox(nullptr, TextArg(u"Stop?"), TMsgArg(), 0xE00 | 0x40000);
  EXPECT_EQ(FakeRun::captions,
            (std::vector<std::u16string>{u"&No", u"&OK", u"&Cancel", u"&Help"}));
  // Items of the list replace the standard captions by position: Yes, No, OK, Cancel.
  MessageBoxEx(nullptr, TextArg(), TextArg(u"Go?"), TMsgArg(), TextArg(), 0x300,
               TListStr::text(u"&Start\t&Skip"));
  EXPECT_EQ(FakeRun::captions, (std::vector<std::u16string>{u"&Start", u"&Skip"}));
}

TEST_F(MsgBoxTest, MandatoryQuestionReturnsOnlyWithAnAnswer) {
  FakeRun::answers = {cmCancel, cmCancel, cmYes};
  EXPECT_EQ(_MessageBox(nullptr, TextArg(u"Sure?"), TMsgArg(), 0x300 | kMsgMandatory), cmYes);
  EXPECT_EQ(FakeRun::runs, 3);
  // Without the flag Escape (2) is an answer even though no Cancel button exists.
  FakeRun::runs = 0;
  FakeRun::answers = {cmCancel};
  EXPECT_EQ(_MessageBox(nullptr, TextArg(u"Sure?"), TMsgArg(), 0x300), cmCancel);
  EXPECT_EQ(FakeRun::runs, 1);
}

TEST_F(MsgBoxTest, ArgumentFormattedOrShownInTheValueLine) {
  FmtArgs args;
  args.l(uint32_t(42));
  _MessageBox(nullptr, TextArg(u"%d files"), args, 0);
  EXPECT_EQ(FakeRun::message, u"42 files");
  _MessageBox(nullptr, TextArg(u"Open %s"), TMsgArg(u"disk"), 0);
  EXPECT_EQ(FakeRun::message, u"Open disk");
  // The value line: the message unformatted, the path not taken as a format.
  _MessageBox(nullptr, TextArg(u"Cannot open %s"), TMsgArg(u"/tmp/100%d.img"), kMsgValueLine);
  EXPECT_EQ(FakeRun::message, u"Cannot open %s");
  EXPECT_EQ(FakeRun::valueline, u"/tmp/100%d.img");
}

TEST_F(MsgBoxTest, OptionValueWrittenBackExceptOnCancel) {
  const char16_t* items[] = {u"&One", u"&Two", u"T&hree", nullptr};
  struct Case {
    int32_t answer;
    uint32_t expected;
  } cases[] = {{cmOK, 0}, {cmCancel, 2}, {0, 2}};
  for (const Case& c : cases) {
    uint32_t value = 2;
    FakeRun::choice = 0;
    FakeRun::answers = {c.answer};
    EXPECT_EQ(DlgOptionRequest(nullptr, TextArg(u"Pick"), TMsgArg(), 0, TListStr::array(items), 0,
                               0, &value),
              c.answer);
    EXPECT_EQ(FakeRun::initial, 2u);
    EXPECT_EQ(value, c.expected) << c.answer;
    // Radio options with OK and the question icon: Cancel is added; the group has the focus.
    EXPECT_EQ(FakeRun::commands, (std::vector<int32_t>{cmOK, cmCancel}));
    EXPECT_TRUE(FakeRun::focusoncluster);
  }
}

// Radio requests add OK, and the question icon only when the caller gives no icon kind: the
// kind is a number, so or-ing 3 into a caller's 4 would give 7, an invalid kind and no icon.
TEST_F(MsgBoxTest, OptionRequestKeepsTheCallersIconKind) {
  struct Case {
    uint32_t flags;
    uint32_t handed;
    int32_t image;
    std::vector<int32_t> commands;
  } cases[] = {
      {0, 0x400 | 3, 2, {cmOK, cmCancel}},  // question: Cancel added as well
      {4, 0x400 | 4, 3, {cmOK}},            // information
      {1, 0x400 | 1, 0, {cmOK}},            // warning
      {0x300 | 5, 0x700 | 5, 0, {cmYes, cmNo, cmOK}},
  };
  const char16_t* items[] = {u"&One", u"&Two", nullptr};
  for (const Case& c : cases) {
    EXPECT_EQ(DlgOptionRequestFlags(c.flags), c.handed) << c.flags;
    uint32_t value = 0;
    DlgOptionRequest(nullptr, TextArg(u"Pick"), TMsgArg(), c.flags, TListStr::array(items), 0, 0, &value);
    EXPECT_EQ(FakeRun::image, c.image) << c.flags;
    EXPECT_EQ(FakeRun::commands, c.commands) << c.flags;
  }
}

// The foundation's questions go through the installed box.
TEST_F(MsgBoxTest, FoundationHookShowsTheBox) {
  AfxInstallMessageBox();
  FakeRun::answers = {cmNo};
  EXPECT_EQ(FoundationMessageBox(u"Load 100% of it?", kMbYes | kMbNo), kIdNo);
  EXPECT_EQ(FakeRun::message, u"Load 100% of it?");
  SetMessageBoxHook(nullptr);
}

}  // namespace
}  // namespace vorn
