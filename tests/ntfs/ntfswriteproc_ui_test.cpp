// The name dialog of the NTFS write commands without a screen: the proposed name is shown in
// the input line, the name typed there comes back on OK, Cancel and an emptied line give none.
#include <gtest/gtest.h>

#include <functional>

#include "../uwforms/uwforms_fixture.h"
#include "ntfs/ntfswriteproc_ui.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"

namespace vorn {
namespace {

// Plays the user of the name dialog from a script, so that the real name request runs through
// without waiting for input. SetUp puts Fake in place of the modal runner and installs the
// name-request hooks. The test then sets script and calls requestname, which reaches script
// through Fake once the box holds its data. Both replaced hooks are global, so TearDown has to put
// them back for the tests that follow.
class NtfsNameDialog : public test::UIThreadTest {
 protected:
  static inline std::function<int32_t(TInputBoxDlg*)> script;

  static int32_t Fake(TUIEventTarget*, TDialog* d, void* record) {
    auto* box = static_cast<TInputBoxDlg*>(d);
    box->record = record;
    box->SetModalStateFlag(true);
    // The fields are filled before the script runs, so it sees the proposal. They are read back
    // only on OK, so Cancel leaves the record as it was.
    if (record) box->SetData(record);
    const int32_t r = script(box);
    if (r == cmOK && record) box->GetData(record);
    if (box->GetModalStateFlag()) box->EndModal(r);
    return r;
  }
  void SetUp() override {
    UIThreadTest::SetUp();
    inputboxrunner = Fake;
    previous = ntwriteui_install(nullptr);
    ntfs_writeproc_ui_install();
  }
  void TearDown() override {
    ntwriteui_install(previous);
    inputboxrunner = ExecuteDialog;
    // The script captures locals of the test by reference and is static, so it must not outlive
    // the test.
    script = nullptr;
    UIThreadTest::TearDown();
  }
  static TInputInt* line(TInputBoxDlg* box) { return dynamic_cast<TInputInt*>(box->fields[0].view); }
  ntfs_writeui* previous = nullptr;
};

TEST_F(NtfsNameDialog, TypedNameOkCancelAndEmpty) {
  struct Case {
    const char16_t* typed;  // nil: the proposal stays
    int32_t button;
    bool accepted;
    const char16_t* want;
  } cases[] = {
      {nullptr, cmOK, true, u"report.txt"},
      {u"other name.bin", cmOK, true, u"other name.bin"},
      {u"typed", cmCancel, false, u"report.txt"},
      {u"", cmOK, false, u""},
  };
  for (const Case& c : cases) {
    std::u16string shown;
    script = [&](TInputBoxDlg* box) {
      EXPECT_EQ(box->fieldcount, 2) << "the input line and the note";
      TInputInt* in = line(box);
      EXPECT_NE(in, nullptr);
      // The cast gives both returns one type, which the lambda's deduced result requires.
      if (!in) return int32_t(cmCancel);
      shown = in->ShownText();
      if (c.typed) in->SetUIText(c.typed, true);
      return c.button;
    };
    std::u16string name = u"report.txt";
    EXPECT_EQ(ntwriteui().requestname(nullptr, 4801, 1786, u"Copy \"x\" to \"/\"", 1790, name, 255),
              c.accepted);
    EXPECT_EQ(shown, u"report.txt");
    if (c.accepted) {
      EXPECT_EQ(name, c.want);
    }
  }
}

}  // namespace
}  // namespace vorn
