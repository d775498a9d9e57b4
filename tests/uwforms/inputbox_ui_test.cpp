// The input box on real widgets: one box with every field type on two pages, grabbed to
// pictures; the enabling option group; the dec/hex lines kept in step while the user types.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Runs whole input boxes on real widgets through _InputBoxArrEx, which returns only when the box
// has ended. The user's part is therefore played by a callback in the first field: on
// cmDialogShown it posts kCmdProbe to the dialog, and on that command it inspects or operates the
// box, stores what it saw in Probe and posts the closing command. The test then checks the result,
// Probe and the record. A Safety object must exist before the call, so that a box whose callback
// never closes it still ends.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// Must differ from the button commands used by the fields, 0x4E0 and 0x4E1, so that a callback can
// tell its own command from a button.
constexpr int32_t kCmdProbe = 0x4F0;

// The callbacks are plain functions without captures, so their findings travel through statics.
// Each default is the opposite of what the tests expect, for instance atinit starts true and must
// become false; a probe that did not run therefore fails the test.
struct Probe {
  static inline bool saved = false;
  static inline bool savedfiles = false;
  static inline int buttons = 0;
  static inline bool custom = false;
  static inline bool atinit = true;
  static inline bool aftertick = false;
  static inline bool negativefocus = false;
  static inline QString hex;
  static inline QString dec;
  static inline bool bound = false;
  static inline int32_t hintcount = 0;
  static inline bool hintviews = false;
};

// Gives false both for an empty grab and for a picture that could not be written.
bool Save(QWidget* form, const char* name) {
  const QImage shot = form->grab().toImage();
  return !shot.isNull() &&
         shot.save(QString::fromStdString(test::outputDir() + "/" + name), "PNG");
}

// Ends every box with a safety net: a box that does not end by itself is closed.
struct Safety {
  // Without the timer a missing closing command would hang the whole test run. It fires once,
  // after ten seconds, and closes the active modal widget; as a member it stops when the object
  // leaves its scope.
  Safety() {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    timer.start(10000);
  }
  QTimer timer;
};

class InputBoxUi : public test::StringsOwnerUi {};

// Appends a record part.
template <class T> void Part(std::vector<uint8_t>& rec, const T& v) {
  // The old size is the offset of the new part, so it must be read before the resize. Parts follow
  // each other without padding, and memcpy copes with the unaligned places this can give.
  const size_t at = rec.size();
  rec.resize(at + sizeof v);
  std::memcpy(rec.data() + at, &v, sizeof v);
}

void EveryFieldCallback(TDialog* d, TQueueEvent& ev) {
  auto* box = static_cast<TInputBoxDlg*>(d);
  if (ev.kind != evCommand) return;
  // The box leaves the content of a custom field to the callback and passes the field's index in
  // ev.info. The new view goes into the field's own container, which is the page it stands on.
  if (ev.id == cmInputBoxCustom) {
    // The custom field: a progress bar in the field's rectangle.
    TInputField& f = box->fields[ev.info];
    if (f.container->NewProgressBar(f.rect)) Probe::custom = true;
    ev = TQueueEvent{};
    return;
  }
  // Posting lets the handling of cmDialogShown finish first; the probe then arrives as a command
  // of its own.
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, kCmdProbe, 0);
  if (ev.id != kCmdProbe) return;
  ev = TQueueEvent{};
  QWidget* form = W(d->uiobj);
  // findChildren searches the whole tree and also finds hidden widgets, so the browse buttons on
  // the second page count while the first page is in front.
  Probe::buttons = int(form->findChildren<QPushButton*>().size());
  test::pumpFor(50);
  Probe::saved = Save(form, "inputbox.png");
  // Pages count from 0, so this brings the Files page forward for the second picture.
  box->tabctrl->SelectPage(1);
  test::pumpFor(50);
  Probe::savedfiles = Save(form, "inputbox_files.png");
  AfxPostCommandToWnd(d, cmCancel, 0);
}

// Fields 1 and 9 only start pages: the fields after each of them belong to that page, while field
// 0 stands before both.
TEST_F(InputBoxUi, EveryFieldTypeGrabbed) {
  TInputField f[18];
  f[0].label = TextArg(u"Every field type of the input box, on two pages. The line below "
                       u"shows a value that cannot be edited.");
  f[0].valueline = -3;
  f[0].callback = EveryFieldCallback;
  f[1].type = ifPage;
  f[1].label = TextArg(u"General");
  f[2].label = TextArg(u"&Number:");
  f[2].type = ifNumber;
  f[2].datasize = 8;
  f[3].format = TInputFormat(u"%X");  // continues the row
  f[3].datasize = 4;
  f[4].label = TextArg(u"&List:");
  f[4].type = ifList;
  f[4].items = TListStr::text(u"NTFS\tFAT32\texFAT\tExt4");
  f[5].label = TextArg(u"&Combo:");
  f[5].type = ifCombo;
  f[5].items = TListStr::text(u"512\t4096");
  f[5].length = 32;
  f[6].label = kLabelNewRow;
  f[6].type = ifOptions;
  f[6].items = TListStr::text(u"&Fast\t&Thorough\t&Careful");
  f[7].label = TextArg(u"&Mode:");
  f[7].type = ifToolCluster;
  f[7].items = TListStr::text(u"Off\tOn\tMixed");
  f[8].label = TextArg(u"Static:");
  f[8].type = ifStatic;
  f[8].text = TextArg(u"A static text");
  f[9].type = ifPage;
  f[9].label = TextArg(u"Files");
  f[10].label = TextArg(u"&Open:");
  f[10].type = ifOpenFile;
  f[11].label = TextArg(u"&Save:");
  f[11].type = ifSaveFile;
  f[12].label = TextArg(u"F&older:");
  f[12].type = ifFolder;
  f[13].label = kLabelNewRow;
  f[13].type = ifButton;
  f[13].text = TextArg(u"&Action");
  f[13].command = 0x4E0;
  f[13].fieldflags = 0x10;
  f[14].type = ifSpace;
  f[14].width = 4;
  f[15].type = ifCustom;
  f[15].width = 20;
  f[16].type = ifExtra;
  f[16].text = TextArg(u"https://example.org/vorn");
  f[17].type = ifButtonList;
  f[17].items = TListStr::text(u"&Accept\t&Reject");

  std::u16string value = u"/dev/sdb1";
  std::u16string combo = u"4096", open = u"/tmp/in.img", save = u"/tmp/out.img", folder = u"/tmp";
  // The record will hold pointers to these texts, so each needs room for its field's full length
  // and a terminator, for the combo 32 + 1 units. Growing a string can move its text, so this must
  // precede the data() calls.
  combo.resize(33), open.resize(kInputPathMax + 1), save.resize(kInputPathMax + 1),
      folder.resize(kInputPathMax + 1);
  std::vector<uint8_t> rec;
  // The parts stand in the order of the fields that carry data; pages, buttons, the static text,
  // the space and the custom field add nothing.
  Part(rec, value.data());
  Part(rec, int64_t(123456));
  Part(rec, int32_t(0xBEEF));
  Part(rec, int32_t(2));
  Part(rec, combo.data());
  Part(rec, int32_t(1));
  Part(rec, int32_t(1));
  Part(rec, open.data());
  Part(rec, save.data());
  Part(rec, folder.data());
  rec.resize(rec.size() + 16);
  Safety safety;
  const int32_t r = _InputBoxArrEx(&owner, 0, TextArg(u"Input box"),
                                   kBoxYes | kBoxNo | kBoxCancel | kBoxHelp | 4, f, 18, rec.data());
  EXPECT_EQ(r, cmCancel);
  EXPECT_TRUE(Probe::custom);
  EXPECT_TRUE(Probe::saved);
  EXPECT_TRUE(Probe::savedfiles);
  // Accept, Reject, Cancel and Help; Action; three browse buttons.
  EXPECT_EQ(Probe::buttons, 4 + 1 + 3);
  EXPECT_EQ(f[11].filehandle, -1);  // Cancel creates no file
}

void EnableCallback(TDialog* d, TQueueEvent& ev) {
  auto* box = static_cast<TInputBoxDlg*>(d);
  if (ev.kind != evCommand) return;
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, kCmdProbe, 0);
  if (ev.id != kCmdProbe) return;
  ev = TQueueEvent{};
  // Both values describe the untouched box and must be read before the click below changes the
  // state.
  Probe::atinit = W(box->positivebutton->GetUIControl(0))->isEnabled();
  Probe::negativefocus = box->initfocus == box->negativebutton;
  // The user ticks the box.
  auto* group = static_cast<TCluster*>(box->fields[1].view);
  // The click stands in for the user; the short pump gives the box time to react before the button
  // is looked at again.
  group->ClickIndex(0);
  test::pumpFor(20);
  Probe::aftertick = W(box->positivebutton->GetUIControl(0))->isEnabled();
  AfxPostCommandToWnd(d, cmOK, 0);
}

TEST_F(InputBoxUi, EnablingGroupEnablesThePositiveButton) {
  TInputField f[2];
  f[0].label = TextArg(u"Read the terms.");
  f[0].callback = EnableCallback;
  f[1].label = kLabelNewRow;
  f[1].type = ifOptions;
  f[1].fieldflags = kClusterCheck;
  f[1].items = TListStr::text(u"I &agree\0");  // one item: ended by an empty one
  uint32_t value = 0;
  Safety safety;
  EXPECT_EQ(_InputBoxArrEx(&owner, 0, TextArg(u"Terms"), kBoxOk | kBoxCancel | kBoxEnableGroup, f, 2,
                           &value),
            cmOK);
  EXPECT_FALSE(Probe::atinit);
  EXPECT_TRUE(Probe::negativefocus);
  EXPECT_TRUE(Probe::aftertick);
  // The tick on the first item comes back as bit 0 of the record.
  EXPECT_EQ(value, 1u);
}

void DecHexCallback(TDialog* d, TQueueEvent& ev) {
  auto* box = static_cast<TInputBoxDlg*>(d);
  // The handler goes first so that it sees every event of the box, including the text changes set
  // off by the typing further down, which the filters below would drop.
  input_dechex_handler(d, ev);
  if (ev.kind != evCommand) return;
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, kCmdProbe, 0);
  if (ev.id != kCmdProbe) return;
  ev = TQueueEvent{};
  auto* dec = qobject_cast<QLineEdit*>(W(box->fields[1].view->uiobj));
  auto* hex = qobject_cast<QLineEdit*>(W(box->fields[2].view->uiobj));
  // Leaving here posts no closing command: Safety ends the box, and the empty Probe texts fail the
  // test.
  if (!dec || !hex) return;
  // With the old 7 selected, typing replaces it instead of adding to it.
  dec->selectAll();
  QTest::keyClicks(dec, QStringLiteral("255"));
  Probe::hex = hex->text();  // at once, before any further pass of the loop
  hex->selectAll();
  QTest::keyClicks(hex, QStringLiteral("1000"));
  Probe::dec = dec->text();
  AfxPostCommandToWnd(d, cmOK, 0);
}

// The dec/hex box is built the way InputDechex builds it, with a probe in front of its handler.
TEST_F(InputBoxUi, DecimalTypedShowsHexAtOnce) {
  TInputField f[3];
  f[0].label = TextArg(u"Sector number");
  f[0].callback = DecHexCallback;
  f[1].label = TextArg(u"dec:");
  f[1].format = TInputFormat(u"%I");
  f[1].length = 20;
  f[1].datasize = 8;
  f[2].label = TextArg(u"hex:");
  f[2].format = TInputFormat(u"%IX");
  f[2].length = 18;
  f[2].datasize = 8;
  uint64_t rec[2] = {7, 7};
  Safety safety;
  EXPECT_EQ(_InputBoxArrEx(&owner, 0, TextArg(u"Go to"), kBoxCompact | kBoxOk | kBoxCancel, f, 3, rec),
            cmOK);
  // 255 is FF; the 1000 typed as hex is 16 * 16 * 16 = 4096, which the decimal line must show and
  // the first record value must receive.
  EXPECT_EQ(Probe::hex, QStringLiteral("FF"));
  EXPECT_EQ(Probe::dec, QStringLiteral("4096"));
  EXPECT_EQ(rec[0], 4096u);
}

void HintsCallback(TDialog* d, TQueueEvent& ev) {
  auto* box = static_cast<TInputBoxDlg*>(d);
  if (ev.kind != evCommand) return;
  if (ev.id == cmDialogShown) AfxPostCommandToWnd(d, kCmdProbe, 0);
  if (ev.id != kCmdProbe) return;
  ev = TQueueEvent{};
  // The hint set is a member of the box, and the dialog only points to it.
  Probe::bound = d->hintset == &box->hints;
  Probe::hintcount = box->hints.count;
  // The items: the typed line, the Run button, the OK button of the button list.
  Probe::hintviews = box->hints.count == 3 && box->hints.items[0].view == box->fields[1].view &&
                     box->hints.items[1].control && box->hints.items[2].control;
  test::pumpFor(50);
  Save(W(d->uiobj), "inputbox_hints.png");
  AfxPostCommandToWnd(d, cmOK, 0);
}

TEST_F(InputBoxUi, HintsBoundToTheFieldsThatHaveThem) {
  THintDesc desc;
  TInputField f[4];
  f[0].label = TextArg(u"Hints follow the focus.");
  f[0].hintdesc = &desc;
  f[0].callback = HintsCallback;
  f[1].label = TextArg(u"&Count:");
  f[1].type = ifNumber;
  f[1].datasize = 4;
  f[1].hinttext = TextArg(u"How many sectors to read");
  f[2].label = kLabelNewRow;
  f[2].type = ifButton;
  f[2].text = TextArg(u"&Run");
  f[2].command = 0x4E1;
  f[2].hinttext = TextArg(u"Runs it now");
  f[3].type = ifButtonList;
  // Names go by place: the first two, which name Yes and No in the first test, stay empty, and the
  // third names OK. The hintitem below then ties the hint to that button.
  f[3].items = TListStr::text(u"\t\t&Read");
  f[3].hinttext = TextArg(u"Reads with the count above");
  f[3].hintitem = cmOK;
  int32_t count = 8;
  Safety safety;
  EXPECT_EQ(_InputBoxArrEx(&owner, 0, TextArg(u"Hints"), 0, f, 4, &count), cmOK);
  EXPECT_TRUE(Probe::bound);
  EXPECT_EQ(Probe::hintcount, 3);
  EXPECT_TRUE(Probe::hintviews);
}

}  // namespace
}  // namespace vorn
