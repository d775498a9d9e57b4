// The ReFS open-volume box on real widgets (offscreen): its 19 fields titled "ReFS - Open
// Volume", pictured and checked for clipped text; Cancel leaves the record as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "ui_fixture.h"
#include "ui_textfit.h"
#include "unixfs/refsdrv_ui.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs.h"
#include "uwforms/twindows_calls.h"

namespace vorn {
namespace {

// The test swaps LookingRunner in for the normal dialog runner, so opening the ReFS box shows it,
// pictures it and ends it with cmCancel. What the runner saw stays in these globals, which the
// test checks after the call returns.
std::vector<std::string> g_clipped;
int g_fields = 0;
std::string g_title;

int32_t LookingRunner(TUIEventTarget* owner, TDialog* dialog, void* record) {
  auto* box = dynamic_cast<TInputBoxDlg*>(dialog);
  // A dialog that is not a TInputBoxDlg counts as 0 fields, so the test's count of 19 fails
  // instead of a null pointer being read.
  g_fields = box ? box->fieldcount : 0;
  return test::ShowAndLook(
      owner, dialog, record,
      [](TDialog* d) {
        g_clipped = test::ClippedTexts(d);
        EXPECT_TRUE(test::SaveShot(d, "refs_open_volume"));
      },
      cmCancel);
}

TEST(RefsUi, OpenVolumeBoxShowsItsFieldsWhole) {
  srcstr_initialize();
  dlgsetloadstr(loadstrex);
  inputboxrunner = LookingRunner;
  refs_initparams p;
  p.v3 = 1;
  p.sectorsize = 512;
  p.unit = 4096;
  p.pagesize = 16384;
  p.volsig = 0x5EC0FFEE;
  // This value and the page numbers in objpages need more than 32 bits, so the fields have to fit
  // long numbers.
  p.sectors = int64_t(1) << 40;
  p.volstart = (int64_t(1) << 40) + 3;
  p.objpages[0] = 0x123456789;
  p.objpages[1] = 0x12345678A;
  p.objchoice = 1;
  p.bandpages[0] = 0x20;
  p.bandchoice = 0;
  p.bandshift = 12;
  const refs_initparams before = p;
  TUIObjectCtrl owner;
  EXPECT_FALSE(refs_openparams_dlg(&owner, p, 512)) << "closed with Cancel";
  // The hook is global, so it is put back for later tests; EXPECT_FALSE above does not return on
  // failure, so this line is still reached.
  inputboxrunner = ExecuteDialog;
  EXPECT_EQ(g_fields, 19);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "Cancel leaves the record";
  for (const std::string& c : g_clipped) ADD_FAILURE() << c;
}

}  // namespace
}  // namespace vorn
