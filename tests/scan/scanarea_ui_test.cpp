// The "Scan Parameters" dialog on real widgets (offscreen): its picture checked for clipped texts
// and "Scan" disabled with the documentation note when every module box is unticked.
#include <gtest/gtest.h>

#include "dlgtest_support.h"
#include "scan/scanarea_ui.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

class ScanAreaUi : public test::StringsOwnerUi {};

TEST_F(ScanAreaUi, PictureAndNoModule) {
  static const char16_t* const names[kScanModulesMax] = {u"Raw", u"NTFS", u"FAT", u"exFAT",
                                                         u"ExtFS", u"HFS", u"RAID Auto Detection",
                                                         u"ReFS"};
  tscanarea_dlg dlg(names, kScanModulesMax);
  scanarea_data data;
  data.mask = 1u << 1;
  scanarea_request rq;
  rq.flags = 1 | 2;
  rq.values = &data;
  test::ShowAndLook(&owner, &dlg, &rq, [&](TDialog* d) {
    for (const std::string& c : test::ClippedTexts(d)) ADD_FAILURE() << "clipped: " << c;
    test::SaveShot(d, "scan_area");
    dlg.modules[1]->setlvalue(0);
    dlg.boxchanged(dlg.modules[1]);
    EXPECT_FALSE(dlg.okbutton->enabled);
    EXPECT_EQ(dlg.note->text, u"Please, read the documentation for more efficient recovery");
    dlg.modules[2]->setlvalue(1);
    dlg.boxchanged(dlg.modules[2]);
    EXPECT_TRUE(dlg.okbutton->enabled);
  }, cmCancel);
}

}  // namespace
}  // namespace vorn
