// The editor's structure views in the application on real widgets (offscreen), on the MBR disk
// of tests/fixtures/fat-recover.sh (FAT32 at sector 2048, exFAT at 100352): F4 on the FAT32 root
// directory's sector shows its entries (the short names and sizes mdir lists), F5 on the first FAT sector the
// table with the root's chain; in edit mode "E" ends a chain, Cmd+Z first moves the cursor back
// to the change and then takes it back, Shift+Cmd+Z puts it again, and the image never changes;
// F12 on the exFAT boot sector offers the shipped templates and lays the exFAT one over it.
// Pictures of each stage go to the test output folder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devmod.h"
#include "editor/diskeditor_ui.h"
#include "editor/editcfg.h"
#include "editor/edtemplate.h"
#include "editor/edtemplates.h"
#include "editor/recview.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "editor/viewhost_ui.h"
#include "fat/fatdrv.h"
#include "fat/fatopen_ui.h"
#include "partitions/partviewpos.h"
#include "../support/testcmd.h"
#include "ui_fixture.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr int64_t kFatStart = 2048, kExfatStart = 100352;
constexpr int32_t kCmdOpenSectors = 13059, kCmdFatDir = 5748, kCmdFatTable = 5749,
                  kCmdTemplates = 5755;

class EditorViewsUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override { return ntfsdisk("fat-recover", why); }
  void installdrivers() override {
    drivers.push_back(tfatdrv::Init());
    fsdrivers[0] = fsdrivers[1] = drivers.back().get();
    drivers.push_back(texfatdrv::Init());
    fsdrivers[3] = drivers.back().get();
    fat_ui_install();
    editor_ui_install();  // the viewers' commands reach the application, as at start-up
  }
  void TearDown() override {
    if (!img.empty()) {
      editor_ui_install(false);
      fat_ui_install(false);
    }
    VolumesUiBase::TearDown();
  }
  TDiskEditor* editor() {
    if (app->layerlist.empty()) return nullptr;
    return dynamic_cast<TDiskEditor*>(app->layerlist[0].layer->getPanelbyId(kWndDiskEditor));
  }
  TSpecViewer* viewer() {
    TDiskEditor* e = editor();
    return e ? e->viewer() : nullptr;
  }
  int64_t sector() { return viewer_devposition(viewer()) / 512; }
  // The editor moved to a sector of the disk in a view, as a found sector is shown.
  bool show(int64_t s, viewt type) {
    part_editorpos rec;
    rec.dev = editor()->dev;
    rec.rangestart = 0;
    rec.secofs = 0;
    rec.rangelen = int64_t(rec.dev->geometry.lbasize);
    rec.sector = s;
    rec.viewtype = type;
    command(kCmdOpenSectors, reinterpret_cast<intptr_t>(&rec));
    return test::pumpUntil([&] { return viewer() && sector() == s && viewer_viewt(viewer()) == type; },
                           30000);
  }
  // What the viewer shows, line by line.
  std::string screen() {
    TCDCTextFile dc(1 << 16, -1);
    dc.clip = TRect{0, 0, kMaxColumns, 60};
    viewer()->OnDraw(dc);
    return dc.text();
  }
  void key(char16_t ch, uint16_t code = 0) {
    tviewevent ev;
    ev.kind = kEvKeyDown;
    ev.keycode = code;
    ev.ch = ch;
    viewer()->HandleEvent(ev);
  }
  // A little-endian 32-bit word of the record the viewer shows.
  uint32_t word(size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, viewer()->cur.data() + at, 4);
    return v;
  }
  // A field of the FAT32 boot sector.
  int64_t bootfield(int offset, int size) {
    return std::atoll(test::capture("python3 -c \"import sys;b=open('" + img + "','rb').read(" +
                                    std::to_string((kFatStart + 1) * 512) + ")[" +
                                    std::to_string(kFatStart * 512) + ":];print(int.from_bytes(b[" +
                                    std::to_string(offset) + ":" + std::to_string(offset + size) +
                                    "],'little'))\"")
                          .c_str());
  }
  std::string sha() { return test::capture("sha256sum '" + img + "' | cut -c1-64"); }
};

TEST_F(EditorViewsUi, FatViewsUndoRedoAndTemplates) {
  if (!test::havetool("mdir") || !test::havetool("python3")) GTEST_SKIP() << "mtools or python3";
  const std::string before = sha();
  ASSERT_TRUE(openimage());
  ASSERT_TRUE(test::pumpUntil([&] { return PartScript::runs > 0 && editor() != nullptr; }, 30000));
  test::pumpFor(50);
  const int64_t reserved = bootfield(0x0E, 2), fats = bootfield(0x10, 1),
                fatsize = bootfield(0x24, 4), spc = bootfield(0x0D, 1), root = bootfield(0x2C, 4);
  ASSERT_GT(fatsize, 0);
  const int64_t fat = kFatStart + reserved;
  const int64_t rootsector = fat + fats * fatsize + (root - 2) * spc;

  // F4 on the root directory's first sector: its entries, each short name and size as mdir
  // lists them.
  ASSERT_TRUE(show(rootsector, kViewHex));
  editor()->OnCommand(kCmdFatDir, 0);
  EXPECT_EQ(viewer_viewt(viewer()), kViewFatDir);
  const std::string dir = screen();
  std::istringstream mdir(test::capture("mdir -a -i '" + img + "@@" + std::to_string(kFatStart * 512) +
                                        "' ::/ | grep -v '^ ' | grep -v '^Directory for' | grep ."));
  int entries = 0;
  for (std::string line; std::getline(mdir, line); entries++) {
    std::string name = line.substr(0, 8), ext = line.substr(9, 3), size = line.substr(13, 9);
    for (std::string* f : {&name, &ext, &size}) {
      f->erase(f->find_last_not_of(' ') + 1);
      f->erase(0, f->find_first_not_of(' '));
      for (char& c : *f) c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string shortname = name + std::string(9 - name.size(), ' ') + ext;
    EXPECT_NE(dir.find(" " + shortname), std::string::npos) << line << " in\n" << dir;
    if (size != "<DIR>") EXPECT_NE(dir.find(" " + size + " "), std::string::npos) << line;
  }
  EXPECT_GE(entries, 5);
  EXPECT_TRUE(test::SaveShot(app.get(), "editorviews_fat_directory"));

  // F5 on the first FAT sector: the FAT32 table; the root's entry chains on or ends.
  ASSERT_TRUE(show(fat, kViewHex));
  editor()->OnCommand(kCmdFatTable, 0);
  EXPECT_EQ(viewer_viewt(viewer()), kViewFat32);
  EXPECT_TRUE(test::SaveShot(app.get(), "editorviews_fat_table"));

  // Edit mode: "E" on the root's entry writes the end of chain and moves on; Cmd+Z moves the
  // cursor back to it first, then takes the change back; Shift+Cmd+Z puts it again.
  TSpecViewer* v = viewer();
  const size_t at = size_t(root) * 4;
  const uint32_t was = word(at);
  v->_SetEditMode(editor(), true);
  ASSERT_TRUE(v->_vSetFocus(editor(), kLineOffset, 0, kTrackMargin, int32_t(at), v->cur.record));
  ASSERT_EQ(viewer_devposition(v), fat * 512 + int64_t(at));
  const int64_t entrypos = viewer_devposition(v);
  key(u'E');
  EXPECT_EQ(word(at) & 0x0FFFFFFF, 0x0FFFFFFFu);
  EXPECT_NE(viewer_devposition(v), entrypos) << "the cursor moves on";
  // A step of the journal reaches the view when its notice has gone round.
  auto holds = [&](uint32_t want) {
    return test::pumpUntil([&] { return (word(at) & 0x0FFFFFFF) == want; }, 30000);
  };
  editor()->OnCommand(kCmdUndo, 0);
  EXPECT_EQ(viewer_devposition(viewer()), entrypos) << "the first Undo only moves the cursor";
  test::pumpFor(50);
  EXPECT_EQ(word(at) & 0x0FFFFFFF, 0x0FFFFFFFu);
  editor()->OnCommand(kCmdUndo, 0);
  EXPECT_TRUE(holds(was & 0x0FFFFFFF));
  editor()->OnCommand(kCmdRedo, 0);
  EXPECT_TRUE(holds(0x0FFFFFFF));
  EXPECT_TRUE(test::SaveShot(app.get(), "editorviews_fat_redo"));
  editor()->OnCommand(kCmdUndo, 0);
  EXPECT_TRUE(holds(was & 0x0FFFFFFF));
  v->_SetEditMode(editor(), false);
  EXPECT_EQ(sha(), before) << "nothing reaches the image before the journal is applied";

  // F12 on the exFAT boot sector: the shipped templates, the exFAT one laid over the sector.
  ASSERT_TRUE(show(kExfatStart, kViewHex));
  const std::string savedtemplates = editortemplates;
  editortemplates = std::string(VORN_TEMPLATES) + "/*.tpl";  // the shipped ones
  UpdateEditorTemplates(true);
  editor()->OnCommand(kCmdTemplates, 0);
  ASSERT_TRUE(test::pumpUntil([] { return test::popupOpen(); }, 30000));
  EXPECT_EQ(test::popupItems(), templates_count() + 3);
  int32_t exfat = -1;
  for (int32_t n = 0; n < templates_count() && exfat < 0; n++)
    if (const editortemplate* t = templates_get(n); t && std::u16string(t->name).find(u"exFAT boot") == 0)
      exfat = n;
  ASSERT_GE(exfat, 0);
  EXPECT_TRUE(test::popupGrab(test::outputDir() + "/editorviews_template_menu.png"));
  test::popupChoose(exfat);
  ASSERT_TRUE(test::pumpUntil([&] { return viewer_viewt(viewer()) == kViewTemplateType; }, 30000));
  EXPECT_EQ(sector(), kExfatStart);
  EXPECT_NE(screen().find("EXFAT"), std::string::npos) << screen();
  EXPECT_TRUE(test::SaveShot(app.get(), "editorviews_exfat_template"));
  dev_resetchanges(editor()->dev);
  editortemplates = savedtemplates;
  UpdateEditorTemplates(true);
}

}  // namespace
}  // namespace vorn
