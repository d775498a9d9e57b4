// The template viewer in a window (offscreen): the exFAT boot-sector template over a volume made
// by mkfs.exfat, with its header, fields, an open and a closed expander, and the template menu
// with its choice reaching the window as command 5756; both saved as pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "../devices/devjournal_support.h"
#include "../support/testcmd.h"
#include "../uwforms/ui_fixture.h"
#include "../uwforms/views_ui_fixture.h"
#include "editor/editcfg.h"
#include "editor/edtemplates.h"
#include "editor/edtemplates_ui.h"
#include "editor/recviewctrl_ui.h"
#include "editor/templview.h"
#include "editor/textexport.h"
#include "uwforms/cmenus.h"
#include "uwforms/tcomview.h"
#include "uwforms/twindows_queue.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

TEST(TemplateUi, ExfatBootSectorAndTheTemplateMenu) {
  if (!test::havetool("mkfs.exfat")) GTEST_SKIP() << "no exfatprogs";
  test::ScratchDir dir;
  const std::string img = dir.file("exfat.img");
  ASSERT_EQ(std::system(("truncate -s 8M " + img + " && mkfs.exfat -L VORN " + img +
                         " >/dev/null 2>&1").c_str()), 0);
  const std::string saved = editortemplates;
  editortemplates = std::string(VORN_TEMPLATES) + "/*.tpl";
  UpdateEditorTemplates(true);
  const int32_t boot = templates_fortype(134);
  ASSERT_GE(boot, 0);

  devhandle dev = test::openimage(img);
  ASSERT_TRUE(dev);
  test::OwnerForm form;
  ASSERT_TRUE(form.Create());
  form.UISetBounds(40, 40, 760, 700);
  form.Show(true);
  drvdata target;
  _alldevicesectors(target, dev.get());
  auto ctrl = std::make_unique<TSpecViewerCtrl>(&form, TRect{0, 0, 740, 680},
                                                std::make_unique<TTemplateViewer>(target));
  ctrl->OnCreateParentCtrl();
  ASSERT_TRUE(ctrl->uiobj);
  ctrl->UISetBounds(0, 0, 740, 680);
  ctrl->OnResize();
  ctrl->UpdateClientRect();
  auto* v = static_cast<TTemplateViewer*>(ctrl->viewer());
  v->setTemplate(boot, 0);
  v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);

  // The flags expander opened (Space on its line), the boot code one left closed.
  auto lineof = [&](const std::string& caption) {
    TCDCTextFile file(1 << 16, -1);
    file.clip = TRect{0, 0, kMaxColumns, 200};
    v->OnDraw(file);
    const std::string t = file.text();
    const size_t at = t.find(caption);
    if (at == std::string::npos) return -1;
    return int32_t(std::count(t.begin(), t.begin() + at, '\n')) - v->top_line_pos() - 1;
  };
  const int32_t flags = lineof("Volume flags");
  ASSERT_GE(flags, 0);
  ASSERT_TRUE(v->_vSetFocus(nullptr, flags, 0, kTrackMargin, 0, 0));
  test::key(*v, kKeySpace);
  EXPECT_TRUE(v->idexpanded(1, false));
  EXPECT_FALSE(v->idexpanded(2, false));
  EXPECT_GT(lineof("Volume dirty"), flags);
  EXPECT_LT(lineof("Volume dirty"), lineof("Boot code"));
  ctrl->paintall();
  test::pumpFor(50);
  const std::string shot = test::outputDir() + "/template_exfat_boot.png";
  EXPECT_TRUE(UIGrabToPng(ctrl.get(), std::u16string(shot.begin(), shot.end())));

  // The menu: the shipped templates, "Update templates" and "&Help", the current one checked.
  TemplatesSelect(&form, ctrl.get(), v->templatenum());
  ASSERT_TRUE(test::pumpUntil([] { return test::popupOpen(); }, 2000));
  const int32_t n = templates_count();
  ASSERT_EQ(test::popupItems(), n + 3);
  EXPECT_TRUE(test::popupChecked(boot));
  EXPECT_TRUE(test::popupSeparator(n));
  test::pumpFor(50);
  EXPECT_TRUE(test::popupGrab(test::outputDir() + "/template_menu.png"));
  test::popupChoose(0);
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        int32_t quit;
        AfxDrainQueue(512, 200, quit);
        return form.count(kCmdTemplateChosen) > 0;
      },
      3000));
  for (auto& c : form.commands)
    if (c.first == kCmdTemplateChosen) {
      EXPECT_EQ(c.second, 1);
    }

  _clear_drive_object(v->dd);
  ctrl.reset();
  editortemplates = saved;
  editortemplates_free();
}

}  // namespace
}  // namespace vorn
