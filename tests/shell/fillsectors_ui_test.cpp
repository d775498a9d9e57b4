// Fill Sectors in the application on real widgets (offscreen), over an image of its own whose
// bytes are all 0x77: the dialog's pattern and range rules and the pattern file's checks, the
// confirmation whose Yes waits for "Confirm overwriting", and fills whose bytes equal a pattern
// built by Python, with the sectors around the range untouched. Pictures of the dialog in both
// modes and of the confirmation go to the test output folder, checked for clipped text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "editor/diskeditor_ui.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textview.h"
#include "editor/viewhost_ui.h"
#include "sectortools/fillsec_ui.h"
#include "uwforms/inputs.h"
#include "uwforms/tviews_ctrls.h"
#include "../support/testcmd.h"
#include "volumes_ui_support.h"

namespace vorn {
namespace {

constexpr int64_t kImageSectors = 16384;  // 8 MiB
constexpr uint16_t kCmdFillSectors = 4786;

// The fill dialog runs its scripted act, whose result closes it.
struct FillScript {
  static inline std::function<int32_t(TFillSectorsDlg&)> act;
  static inline int runs = 0;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    ++runs;
    if (!d->CreateModal(owner, record, false)) return cmCancel;
    test::pumpUntil([&] { return d->UIVisible(); }, 30000);
    test::pumpFor(20);
    const int32_t r = act ? act(static_cast<TFillSectorsDlg&>(*d)) : cmCancel;
    d->DestroyModal();
    return r;
  }
};

// Every box: its texts kept and answered; the confirmation (a box whose Yes waits for a check
// box) pictured with Yes looked at before and after the box is ticked.
struct FillBoxes {
  static inline std::vector<std::u16string> texts;
  static inline int32_t answer = cmYes;
  static inline int yesbefore = -1, yesafter = -1;
  static inline std::string clipped;
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    std::u16string text = d->title;
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) text += u" | " + t->text;
    texts.push_back(text);
    auto* box = dynamic_cast<TInputBoxDlg*>(d);
    if (!box || !box->enablegroup || !box->positivebutton) return answer;
    if (!d->CreateModal(owner, record, false)) return cmCancel;
    test::pumpUntil([&] { return d->UIVisible(); }, 30000);
    test::pumpFor(20);
    yesbefore = box->positivebutton->ViewEnabled();
    box->enablegroup->ClickIndex(0);
    test::pumpFor(20);
    yesafter = box->positivebutton->ViewEnabled();
    test::SaveShot(d, "fill_confirmation");
    for (const std::string& c : test::ClippedTexts(d)) clipped += "confirmation: " + c + "\n";
    d->DestroyModal();
    return answer;
  }
  // Whether a box said part; line breaks, blanks and digit separators aside.
  static bool saw(const std::u16string& part) {
    auto compact = [](const std::u16string& t) {
      std::u16string c;
      for (char16_t ch : t)
        if (ch < 0x80 && ch != u' ' && ch != u'\n' && ch != u',') c += ch;
      return c;
    };
    for (const auto& t : texts)
      if (compact(t).find(compact(part)) != std::u16string::npos) return true;
    return false;
  }
  // What the boxes said, for a failure's message.
  static std::string said() {
    std::string out;
    for (const auto& t : texts) out += std::string(t.begin(), t.end()) + "\n";
    return out;
  }
};

class FillSectorsUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override {
    const std::string img = dir.file("fill.img");
    int status = 0;
    test::capture("head -c " + std::to_string(kImageSectors * 512) + " /dev/zero | tr '\\0' '\\167' > " + img,
                  &status);
    if (status != 0) {
      why = "the image could not be written";
      return "";
    }
    return img;
  }
  void installdrivers() override { editor_ui_install(); }
  ~FillSectorsUi() override { editor_ui_install(false); }
  void SetUp() override {
    VolumesUiBase::SetUp();
    if (IsSkipped()) return;
    filldialogrunner = FillScript::run;
    FillScript::act = nullptr;
    FillScript::runs = 0;
    inputboxrunner = FillBoxes::run;
    FillBoxes::texts.clear();
    FillBoxes::answer = cmYes;
    FillBoxes::yesbefore = FillBoxes::yesafter = -1;
    FillBoxes::clipped.clear();
  }
  void TearDown() override {
    filldialogrunner = ExecuteDialog;
    FillScript::act = nullptr;
    VolumesUiBase::TearDown();
  }
  bool open() {
    if (!openimage()) return false;
    return test::pumpUntil([&] { return test::PartScript::runs > 0 && editor() != nullptr; }, 30000);
  }
  TDiskEditor* editor() {
    if (app->layerlist.empty()) return nullptr;
    return dynamic_cast<TDiskEditor*>(app->layerlist[0].layer->getPanelbyId(kWndDiskEditor));
  }
  // The bytes of sectors [first, first + count) of the image.
  std::string sectors(int64_t first, int64_t count) {
    return test::capture("dd if=" + img + " bs=512 skip=" + std::to_string(first) +
                         " count=" + std::to_string(count) + " 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'");
  }
  // The same bytes built by Python: the pattern of hex bytes repeated whole within a sector,
  // padded with zeros to the sector when aligned, then repeated over count sectors.
  std::string python(const std::string& hex, bool align, int64_t count) {
    return test::capture("python3 -c \"p=bytes.fromhex('" + hex + "')\np=p*(512//len(p)) if len(p)<512 else p\n" +
                         (align ? "p=p+bytes(-len(p)%512)\n" : "") + "n=" + std::to_string(count) +
                         "*512\nprint(((p*(n//len(p)+1))[:n]).hex(),end='')\"");
  }
  std::string untouched(int64_t count) { return std::string(size_t(count) * 1024, '7'); }
};

void sethex(TFillSectorsDlg& d, std::vector<uint8_t> bytes) {
  uint8_t part[4 + sizeof(void*)];
  const int32_t n = int32_t(bytes.size());
  const uint8_t* p = bytes.data();
  std::memcpy(part, &n, 4);
  std::memcpy(part + 4, &p, sizeof p);
  d.hexinput->SetData(part);
  d.hexinput->OnUpdate();  // as typing does: the dialog hears of the change
}

// A number typed into one of the range inputs.
void type(TFillSectorsDlg& d, TInputInt* input, int64_t value) {
  const std::u16string t = test::u16(std::to_string(value));
  input->SetUIText(t.c_str(), true);
  d.OnCommand(cmTextChanged, reinterpret_cast<intptr_t>(input));
}

int64_t value(TInputInt* input) {
  int64_t v = 0;
  TFillSectorsDlg::inputvalue(input, v);
  return v;
}

// The default fill zeroes the sector under the cursor; AA BB CC aligned over sectors 100-102
// leaves each sector starting with AA and ending with two zeros; without alignment over
// 200-203 the pattern runs over the sector bounds (the third sector starts with BB). Yes of the
// confirmation waits for its check box. Nothing outside the ranges changes.
TEST_F(FillSectorsUi, FillsWhatTheDialogSays) {
  ASSERT_TRUE(open());
  editor()->_ChangeViewT(app.get(), kViewHex);
  std::string clipped;
  FillScript::act = [&](TFillSectorsDlg& d) {
    // The defaults: one byte 00, one sector at the cursor, no alignment to offer.
    EXPECT_EQ(value(d.startinput), 0);
    EXPECT_EQ(value(d.countinput), 1);
    EXPECT_EQ(value(d.endinput), 0);
    EXPECT_EQ(d.rec->patternlen, 1u);
    EXPECT_FALSE(d.alignbox->ViewEnabled());
    test::SaveShot(&d, "fill_dialog_hex");
    for (const std::string& c : test::ClippedTexts(&d)) clipped += "hex: " + c + "\n";
    return d.Valid(cmOK) ? cmOK : cmCancel;
  };
  command(kCmdFillSectors);
  EXPECT_EQ(FillScript::runs, 1);
  EXPECT_EQ(FillBoxes::yesbefore, 0) << "Yes is disabled until Confirm overwriting is ticked";
  EXPECT_EQ(FillBoxes::yesafter, 1);
  EXPECT_TRUE(FillBoxes::saw(u"will be filled with pattern"));
  EXPECT_EQ(sectors(0, 1), std::string(1024, '0'));
  EXPECT_EQ(sectors(1, 1), untouched(1));

  FillScript::act = [&](TFillSectorsDlg& d) {
    sethex(d, {0xAA, 0xBB, 0xCC});
    EXPECT_TRUE(d.alignbox->ViewEnabled()) << "3 does not divide 512";
    sethex(d, {0x12, 0x34});
    EXPECT_FALSE(d.alignbox->ViewEnabled()) << "2 divides 512";
    sethex(d, {0xAA, 0xBB, 0xCC});
    d.alignbox->setlvalue(1);
    // The range: the start moves the count, the count the end; "max" runs to the last sector.
    type(d, d.startinput, 100);
    EXPECT_EQ(value(d.countinput), 0) << "end 0 lies before the start";
    type(d, d.countinput, 3);
    EXPECT_EQ(value(d.endinput), 102);
    d.OnCommand(cmFillMax, 0);
    EXPECT_EQ(value(d.endinput), kImageSectors - 1);
    EXPECT_EQ(value(d.countinput), kImageSectors - 100);
    type(d, d.endinput, 101);
    EXPECT_EQ(value(d.countinput), 2);
    type(d, d.countinput, 3);
    return d.Valid(cmOK) ? cmOK : cmCancel;
  };
  command(kCmdFillSectors);
  EXPECT_EQ(sectors(100, 3), python("aabbcc", true, 3));
  EXPECT_EQ(sectors(100, 3).substr(0, 6), "aabbcc");
  EXPECT_EQ(sectors(102, 1).substr(1020), "0000");
  EXPECT_EQ(sectors(99, 1), untouched(1));
  EXPECT_EQ(sectors(103, 1), untouched(1));

  FillScript::act = [&](TFillSectorsDlg& d) {
    sethex(d, {0xAA, 0xBB, 0xCC});
    type(d, d.startinput, 200);
    type(d, d.countinput, 4);
    return d.Valid(cmOK) ? cmOK : cmCancel;
  };
  command(kCmdFillSectors);
  EXPECT_EQ(sectors(200, 4), python("aabbcc", false, 4));
  EXPECT_EQ(sectors(202, 1).substr(0, 2), "bb");
  EXPECT_EQ(sectors(204, 1), untouched(1));
  EXPECT_EQ(FillScript::runs, 3);
  EXPECT_EQ(clipped + FillBoxes::clipped, "");
}

// A No to the confirmation returns to the dialog; Cancel there leaves the image as it was.
TEST_F(FillSectorsUi, NoReturnsToTheDialog) {
  ASSERT_TRUE(open());
  const std::string before = test::capture("sha256sum " + img + " | cut -c1-64");
  FillBoxes::answer = cmNo;
  FillScript::act = [&](TFillSectorsDlg& d) {
    if (FillScript::runs > 1) return cmCancel;
    sethex(d, {0x55});
    return d.Valid(cmOK) ? cmOK : cmCancel;
  };
  command(kCmdFillSectors);
  EXPECT_EQ(FillScript::runs, 2);
  EXPECT_EQ(test::capture("sha256sum " + img + " | cut -c1-64"), before);
}

// The pattern file's checks, the range's and the partial question, in the dialog.
TEST_F(FillSectorsUi, PatternFilesAndRangeChecks) {
  ASSERT_TRUE(open());
  const std::string before = test::capture("sha256sum " + img + " | cut -c1-64");
  const std::string fifo = dir.file("fifo"), empty = dir.file("empty"), big = dir.file("big"),
                    k1 = dir.file("k1"), odd = dir.file("odd"), three = dir.file("three");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::capture("touch " + empty + " && head -c 1024 /dev/urandom > " + k1 +
                " && head -c 700 /dev/urandom > " + odd + " && head -c 1536 /dev/urandom > " + three);
  std::string clipped;
  FillScript::act = [&](TFillSectorsDlg& d) {
    test::capture("head -c " + std::to_string(d.rec->buffer.size() + 1) + " /dev/zero > " + big);
    struct {
      std::string path;
      bool loads;
      const char16_t* message;
    } files[] = {
        {dir.file("missing"), false, u"Could not open"},
        {fifo, false, u"Could not open"},  // opened without blocking, refused
        {empty, false, u"File is empty."},
        {big, false, u"File is too big."},
        {odd, true, nullptr},
        {k1, true, nullptr},
    };
    for (const auto& f : files) {
      SCOPED_TRACE(f.path);
      FillBoxes::texts.clear();
      const std::u16string p = test::u16(f.path);
      EXPECT_EQ(d.loadpatternfile(p.c_str()), f.loads);
      if (f.message) {
        EXPECT_TRUE(FillBoxes::saw(f.message));
      } else {
        EXPECT_TRUE(FillBoxes::texts.empty());
      }
    }
    // 1,024 bytes: a multiple of the sector, no alignment; the file input in the hex input's place.
    EXPECT_EQ(d.kindbox->getlvalue(), 1u);
    EXPECT_EQ(d.rec->patternlen, 1024u);
    EXPECT_FALSE(d.alignbox->ViewEnabled());
    EXPECT_TRUE(d.fileinput->UIVisible());
    EXPECT_FALSE(d.hexinput->UIVisible());
    test::SaveShot(&d, "fill_dialog_file");
    for (const std::string& c : test::ClippedTexts(&d)) clipped += "file: " + c + "\n";
    const std::u16string o = test::u16(odd);
    EXPECT_TRUE(d.loadpatternfile(o.c_str()));
    EXPECT_TRUE(d.alignbox->ViewEnabled()) << "700 bytes neither divides nor is a multiple of 512";

    // Three sectors of pattern into one: the partial question; No keeps the dialog, Yes passes.
    const std::u16string t = test::u16(three);
    EXPECT_TRUE(d.loadpatternfile(t.c_str()));
    type(d, d.startinput, 10);
    type(d, d.countinput, 1);
    FillBoxes::texts.clear();
    FillBoxes::answer = cmNo;
    EXPECT_FALSE(d.Valid(cmOK));
    EXPECT_TRUE(FillBoxes::saw(u"Do you wish to copy partial information only?")) << FillBoxes::said();
    FillBoxes::answer = cmYes;
    EXPECT_TRUE(d.Valid(cmOK));
    EXPECT_EQ(d.rec->patternlen, 1536u);

    // A range past the device, a count of 0, a start past the end: "Valid disk sectors".
    for (auto [start, count] : {std::pair<int64_t, int64_t>{kImageSectors - 1, 2}, {5, 0},
                                {kImageSectors, 1}}) {
      type(d, d.startinput, start);
      type(d, d.countinput, count);
      FillBoxes::texts.clear();
      EXPECT_FALSE(d.Valid(cmOK)) << start << " " << count;
      EXPECT_TRUE(FillBoxes::saw(u"Valid disk sectors: 0 - 16,383."))
          << start << " " << count << ": " << FillBoxes::said();
    }
    // Back to hex with no bytes: "Invalid input."
    d.kindbox->setlvalue(0);
    d.OnCommand(cmItemChanged, reinterpret_cast<intptr_t>(d.kindbox));
    EXPECT_TRUE(d.hexinput->UIVisible());
    sethex(d, {});
    type(d, d.startinput, 0);
    type(d, d.countinput, 1);
    FillBoxes::texts.clear();
    EXPECT_FALSE(d.Valid(cmOK));
    EXPECT_TRUE(FillBoxes::saw(u"Invalid input."));
    return cmCancel;
  };
  command(kCmdFillSectors);
  EXPECT_EQ(FillScript::runs, 1);
  EXPECT_EQ(clipped, "");
  EXPECT_EQ(test::capture("sha256sum " + img + " | cut -c1-64"), before);
}

}  // namespace
}  // namespace vorn
