// The editor's structure views in the application on real widgets (offscreen), on the MBR disk
// of tests/fixtures/fat-recover.sh (FAT32 at sector 2048, exFAT at 100352): F4 on the FAT32 root
// directory's sector shows its entries (the short names and sizes mdir lists), F5 on the first FAT sector the
// table with the root's chain; in edit mode "E" ends a chain, Cmd+Z first moves the cursor back
// to the change and then takes it back, Shift+Cmd+Z puts it again, and the image never changes;
// F12 on the exFAT boot sector offers the shipped templates and lays the exFAT one over it.
// On the NTFS disk of ntfs-mbr.sh, "FS Entry" on a file's data shows its MFT record, Space
// unfolds the $DATA runlist and Enter opens the attribute (against istat and icat).
// Pictures of each stage go to the test output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devmod.h"
#include "editor/diskeditor_ui.h"
#include "editor/diskobj.h"
#include "editor/editcfg.h"
#include "editor/edtemplate.h"
#include "editor/edtemplates.h"
#include "editor/mftview.h"
#include "editor/recview.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "editor/viewhost_ui.h"
#include "fat_ui_support.h"
#include "partitions/partviewpos.h"
#include "../support/testcmd.h"
#include "ui_fixture.h"
#include "volumes_ui_fixture.h"

namespace vorn {
namespace {

constexpr int64_t kFatStart = 2048, kExfatStart = 100352;

// What a viewer shows, line by line.
std::string screenof(TSpecViewer* v) {
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, kMaxColumns, 60};
  v->OnDraw(dc);
  return dc.text();
}

// A key pressed in a viewer.
void keyto(TSpecViewer* v, char16_t ch, uint16_t code) {
  tviewevent ev;
  ev.kind = kEvKeyDown;
  ev.keycode = code;
  ev.ch = ch;
  v->HandleEvent(ev);
}
constexpr int32_t kCmdOpenSectors = 13059, kCmdFatDir = 5748, kCmdFatTable = 5749,
                  kCmdTemplates = 5755;

class EditorViewsUi : public test::VolumesUiBase {
 protected:
  std::string diskimage(std::string& why) override { return ntfsdisk("fat-recover", why); }
  void installdrivers() override {
    test::installfatdrivers(drivers);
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
  std::string screen() { return screenof(viewer()); }
  void key(char16_t ch, uint16_t code = 0) { keyto(viewer(), ch, code); }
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
    if (size != "<DIR>") {
      EXPECT_NE(dir.find(" " + size + " "), std::string::npos) << line;
    }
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

// The NTFS disk of ntfs-mbr.sh: Docs/data.bin opened from the file list into the editor, "FS
// Entry" shows its FILE record (view 17) with the attributes istat lists, Space unfolds the
// $DATA runlist (the clusters istat lists) and Enter opens the attribute: the bytes icat reads.
class EditorViewsNtfsUi : public VolumesEditorUi {
 protected:
  TSpecViewer* viewer() {
    TDiskObjectWindow* w = editorwindow();
    return w ? w->viewer() : nullptr;
  }
  // The lines of the record under the cursor, as the view draws them.
  static std::vector<std::string> rows(TSpecViewer* v) {
    std::vector<std::string> out;
    for (int32_t l = 0; l < v->curlinesperrec(); l++) {
      TVChar row[kMaxRowCells] = {};
      v->DrawLine(v->cur, l, row, 7, 7);
      std::string t;
      for (int32_t i = 0; i < 160 && row[i].ch; i++) t += row[i].ch < 0x80 ? char(row[i].ch) : '?';
      t.erase(t.find_last_not_of(' ') + 1);
      out.push_back(t);
    }
    return out;
  }
  // The pictures show no clipped text (the editor's position label is narrower than long offsets
  // at this window size, seen with every volume: left out).
  void shot(const std::string& name) {
    EXPECT_TRUE(test::SaveShot(app.get(), name));
    for (const std::string& c : test::ClippedTexts(app.get()))
      if (c.find("QToolBarExtension") == std::string::npos && c.rfind("QLabel \"0x", 0) != 0)
        ADD_FAILURE() << name << ": " << c;
  }
};

TEST_F(EditorViewsNtfsUi, FsEntryUnfoldAndEnterAgreeWithTsk) {
  if (!test::havetool("istat") || !test::havetool("icat"))
    GTEST_SKIP() << "istat and icat (sleuthkit) are not installed";
  ASSERT_TRUE(openvolume());
  int64_t inode = 0;
  const std::vector<int64_t> clusters = fileclusters(img, "/Docs/data.bin", inode);
  ASSERT_GT(inode, 0);
  ASSERT_FALSE(clusters.empty());
  const std::string o = " -o " + std::to_string(kPartStart) + " '" + img + "' ";
  const std::string istat = test::capture("istat" + o + std::to_string(inode));
  const std::string content = test::capture("icat" + o + std::to_string(inode));
  ASSERT_EQ(content.size(), 200000u);

  // data.bin from the file list into the editor.
  tfilepanel* list = panel(kPanelList);
  ASSERT_NE(list, nullptr);
  const int32_t docs = subdir(kDirFsRoot, u"Docs");
  ASSERT_GE(docs, 0);
  list->OpenListOnFile(FId{docs, kFIdDir});
  ASSERT_TRUE(test::pumpUntil([&] { return list->viewerctrl()->Range() > 0; }, 30000));
  const std::vector<std::u16string> n = names(list);
  const auto it = std::find(n.begin(), n.end(), u"data.bin");
  ASSERT_NE(it, n.end());
  list->viewerctrl()->FocusItem(int32_t(it - n.begin()), true);
  list->Activate();
  test::pumpFor(20);
  list->OnCommand(kCmdPanelOpenHex, 0);
  ASSERT_TRUE(test::pumpUntil(
      [&] { return viewer() && drvdata_getsize64(viewer()->dd, false) == 200000; }, 30000));

  // "FS Entry": the file's FILE record, its attributes as istat lists them.
  command(kCmdFsEntry);
  ASSERT_TRUE(test::pumpUntil(
      [&] { return viewer() && viewer_viewt(viewer()) == kViewMftRecord && viewer()->curvalid; },
      30000));
  auto* v = dynamic_cast<TMFTViewer*>(viewer());
  ASSERT_NE(v, nullptr);
  std::vector<std::string> r = rows(v);
  ASSERT_FALSE(r.empty());
  EXPECT_NE(r[0].find("MFT No: " + std::to_string(inode)), std::string::npos) << r[0];
  std::set<std::pair<unsigned, unsigned>> shown;
  int32_t data = -1;
  for (size_t i = 1; i < r.size(); i++) {
    unsigned id, type;
    if (std::sscanf(r[i].c_str(), "[%u] 0x%X", &id, &type) != 2) continue;
    shown.insert({type, id});
    if (type == 0x80) data = int32_t(i);
  }
  EXPECT_EQ(shown, test::istat_attributes(istat));
  ASSERT_GT(data, 0);
  shot("editorviews_mft_record");

  // Space on the $DATA line unfolds its runlist: the clusters istat lists.
  const int32_t plain = v->curlinesperrec();
  ASSERT_TRUE(v->_vSetFocus(nullptr, data, 0, kTrackMargin, 0, v->cur.record));
  ASSERT_EQ(v->curkind, kMftKindRuns);
  keyto(v, u' ', kKeySpace);
  ASSERT_EQ(v->expline, data);
  EXPECT_GT(v->curlinesperrec(), plain);
  r = rows(v);
  std::vector<int64_t> unfolded;
  for (int32_t i = data + 1; i <= data + v->expcount && size_t(i) < r.size(); i++) {
    long long vcn, len, lcn;
    if (std::sscanf(r[size_t(i)].c_str(), " %lld: %lld cluster(s) @ %lld", &vcn, &len, &lcn) != 3)
      continue;
    EXPECT_EQ(vcn, int64_t(unfolded.size())) << r[size_t(i)];
    for (long long k = 0; k < len; k++) unfolded.push_back(lcn + k);
  }
  EXPECT_EQ(unfolded, clusters);
  shot("editorviews_mft_runlist");

  // Enter on the $DATA line opens the attribute: the file's bytes as icat reads them.
  ASSERT_EQ(v->focusline, data);
  keyto(v, 0, kKeyEnter);
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        TSpecViewer* e = viewer();
        return e && viewer_viewt(e) != kViewMftRecord && drvdata_getsize64(e->dd, false) == 200000;
      },
      30000));
  TSpecViewer* e = viewer();
  std::string got;
  for (int64_t rec = 0; rec < drvdata_records_number(e->dd) && got.size() < content.size(); rec++) {
    std::vector<uint8_t> buf(_drvdata_record_size(e->dd, rec));
    uint32_t bytes = 0, at = 0;
    ASSERT_EQ(drvdata_read_record(e->dd, buf.data(), uint32_t(buf.size()), 0, 0, 0, bytes, at, rec),
              kLeOk);
    got.append(reinterpret_cast<const char*>(buf.data()), std::min<size_t>(bytes, buf.size()));
  }
  got.resize(std::min(got.size(), content.size()));
  EXPECT_TRUE(got == content) << got.size() << " bytes read";
  shot("editorviews_mft_attribute");
}

}  // namespace
}  // namespace vorn
