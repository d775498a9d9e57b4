// The RAID construction dialog's file commands and the loaders' message box, with the file
// panel and the box answered by fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/devinitopen.h"
#include "devices/devraid_ui.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"
#include "foundation/dlgstr.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

using test::ScratchDir;

class FakePanel : public TFileDialogRunner {
 public:
  bool Run(const TFileDialogRequest& r, std::vector<std::u16string>& chosen) override {
    requests.push_back(r);
    chosen = {answer};
    return true;
  }
  void Refuse(const std::u16string&) override {}
  std::vector<TFileDialogRequest> requests;
  std::u16string answer;
};

// The message box: records its text, leaves the check box as the "user" sets it.
struct FakeBox {
  static inline std::vector<std::u16string> texts;
  static inline uint32_t ticked = 0;
  static int32_t run(TUIEventTarget*, TDialog* d, void* record) {
    for (int32_t i = 0; i < d->ViewCount(); ++i)
      if (auto* t = dynamic_cast<TStaticCtrl*>(d->View(i))) {
        texts.push_back(t->text);
        break;
      }
    std::memcpy(record, &ticked, 4);
    return cmOK;
  }
};

// The program's main has set up the UI thread and its event queue for every test; a fixture that
// tore them down would leave the widget tests after it without events.
class RaidUi : public ::testing::Test {
 protected:
  void SetUp() override {
    srcstr_initialize();
    dlgsetloadstr(loadstrex);
    inputboxrunner = FakeBox::run;
    FakeBox::texts.clear();
    FakeBox::ticked = 0;
    SetFileDialogRunner(&panel);
    dev_installraidmessages();
  }
  void TearDown() override {
    dev_setmessagehook(nullptr);
    SetFileDialogRunner(nullptr);
    inputboxrunner = ExecuteDialog;
  }
  FakePanel panel;
  TUIObjectCtrl owner;
};

TEST_F(RaidUi, MessagesShowTheirTextAsItStands) {
  EXPECT_FALSE(dev_message(&owner, u"Error reading file\n/sets/100%s.img", false));
  FakeBox::ticked = 1;
  EXPECT_TRUE(dev_message(&owner, u"Error reading file\n/sets/x.img", true));
  FakeBox::ticked = 0;
  EXPECT_FALSE(dev_message(&owner, u"Error reading file\n/sets/y.img", true));
  ASSERT_EQ(FakeBox::texts.size(), 3u);
  EXPECT_EQ(FakeBox::texts[0], u"Error reading file\n/sets/100%s.img");
}

TEST_F(RaidUi, SaveThenLoad) {
  ScratchDir dir;
  raidparams r;
  r.raidtype = kRaid5ForwardDyn;
  for (int i = 0; i < 3; i++) {
    const std::string f = dir.file("m" + std::to_string(i) + ".img");
    ASSERT_TRUE(test::writefile(f, std::vector<uint8_t>(64 * 512, uint8_t(i))));
    devinitparams p;
    ASSERT_TRUE(get_imagedevice_params(nullptr, p, test::u16(f).c_str(), -1, 0));
    ASSERT_EQ(_raid_adddisk(nullptr, r, p, 0, 64), i);
  }
  raid_updatesize(r, true);
  // The first save offers "raidinfo.ini"; a file the user names is written and remembered.
  panel.answer = test::u16(dir.file("set.ini"));
  ASSERT_TRUE(raid_dlgstoreinfo(nullptr, r));
  ASSERT_EQ(panel.requests.size(), 1u);
  EXPECT_EQ(panel.requests[0].filename, u"raidinfo.ini");
  EXPECT_TRUE(panel.requests[0].save);
  auto text = test::readfile(dir.file("set.ini"));
  const std::string s(text.begin(), text.end());
  EXPECT_EQ(s.rfind("[RAID]\nraidtype=6\n", 0), 0u) << s;
  EXPECT_NE(s.find("::2:-1:0:-1:0x0:512:64:m1.img\n"), std::string::npos) << s;
  EXPECT_EQ(r.descpath, panel.answer);
  // Loading offers the remembered file and reads the set back.
  raidparams back;
  ASSERT_TRUE(raid_dlgloadinfo(nullptr, back));
  EXPECT_EQ(panel.requests[1].filename, u"set.ini");
  EXPECT_EQ(panel.requests[1].title, u"Load RAID parameters");
  EXPECT_EQ(back.raidtype, kRaid5ForwardDyn);
  EXPECT_EQ(back.members.size(), 3u);
  EXPECT_EQ(back.lbasize, r.lbasize);
  // A file that cannot be created is reported; the remembered name stays.
  panel.answer = u"/nowhere/x.ini";
  EXPECT_FALSE(raid_dlgstoreinfo(&owner, r));
  ASSERT_EQ(FakeBox::texts.size(), 1u);
  EXPECT_EQ(FakeBox::texts[0], u"Could not create\n/nowhere/x.ini");
  panel.answer = test::u16(dir.file("set.ini"));
  raid_dlgstoreinfo(nullptr, r);
  EXPECT_EQ(panel.requests.back().filename, u"set.ini");
}

}  // namespace
}  // namespace vorn
