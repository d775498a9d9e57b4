// Template loading and selection, and the template viewer: the menu and its shortcuts, GUID
// bindings, files named by a mask, reloading under an open viewer, record sizes from CALCSIZE and
// relative offsets, expanders, and the actions of Enter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/editcfg.h"
#include "editor/edtemplates.h"
#include "editor/templview.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

// Stands in for the application's host while it lives. Each posted command is kept with its
// parameter in order, and the destructor puts back the host that was installed before, so
// recorders have to be nested.
struct Recorder : edhost {
  Recorder() { old = edhost_install(this); }
  ~Recorder() override { edhost_install(old); }
  void postcommand(int32_t command, intptr_t param) override { posted.push_back({command, param}); }
  edhost* old;
  std::vector<std::pair<int32_t, intptr_t>> posted;
};

// Templates made from text, the list emptied afterwards.
struct Templates {
  // The template list is global, so it is emptied first: the sections of the text then have the
  // indices 0, 1, 2 and so on that the tests pass to View.
  explicit Templates(const std::string& text) {
    editortemplates_free();
    editortemplates_loadfromdata(text);
  }
  ~Templates() { editortemplates_free(); }
};

std::string many(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "[T" + std::to_string(i) + "]\nx:0,f:t\n";
  return s;
}

TEST(TemplateList, MenuShortcutsAndIds) {
  Templates t(many(40));
  UpdateEditorTemplates(false);
  ASSERT_EQ(templates_count(), 40);
  const std::vector<templmenuitem> items = templates_menuitems();
  // 40 templates, the separator, the update item and Help.
  ASSERT_EQ(items.size(), 43u);
  // The digits 1 to 9 cover indices 0 to 8 and the letters A to Z indices 9 to 34, so the 36th
  // template has no shortcut left.
  EXPECT_EQ(items[0].shortcut, u"&1");
  EXPECT_EQ(items[8].shortcut, u"&9");
  EXPECT_EQ(items[9].shortcut, u"&A");
  EXPECT_EQ(items[34].shortcut, u"&Z");
  EXPECT_EQ(items[35].shortcut, u"");
  EXPECT_EQ(items[40].id, 0);  // the separator
  // A template's id is its index plus one, and the two fixed items go on from the count: 40 + 1
  // and 40 + 2. The separator takes a place in the vector but no id of its own.
  EXPECT_EQ(items[41].id, 41);
  EXPECT_EQ(items[41].text, u"Update templates");
  EXPECT_EQ(items[42].id, 42);
  EXPECT_EQ(items[42].text, u"&Help");
  int32_t command;
  // A template's id comes back as its index with command 0. Help gives -1 and a command, and id 0
  // gives neither.
  EXPECT_EQ(TemplatesOnSelected(3, command), 2);
  EXPECT_EQ(command, 0);
  EXPECT_EQ(TemplatesOnSelected(42, command), -1);
  EXPECT_EQ(command, kCmdHelpTopic);
  EXPECT_EQ(TemplatesOnSelected(0, command), -1);
  EXPECT_EQ(command, 0);
}

TEST(TemplateList, WithoutTemplatesTheUpdateItemAndHelp) {
  Templates t("");
  const std::vector<templmenuitem> items = templates_menuitems();
  // With no templates there is no separator, and the fixed ids still follow the count: 0 + 1 and 0
  // + 2.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[1].id, 2);
}

TEST(TemplateList, TypesBindTheFirstTemplateOfTheirGuid) {
  Templates t(
      "[other]\nguid: {00000000-0000-0000-0000-000000000001}\nx:0,f:a\n"
      "[first exFAT]\nguid: {69AFF35A-367B-8D25-22D2-2DFB6664AD4F}\nx:0,f:b\n"
      "[second exFAT]\nguid: {69AFF35A-367B-8D25-22D2-2DFB6664AD4F}\nx:0,f:c\n");
  // Types 134 and 135 share one GUID that two templates carry; the lower index wins.
  EXPECT_EQ(templates_fortype(134), 1);
  EXPECT_EQ(templates_fortype(135), 1);
  EXPECT_EQ(templates_fortype(128), -1);
  EXPECT_EQ(templates_fortype(20), -1);
  // A type passed in that already fits the template's GUID is kept. Otherwise the first fitting
  // type is taken, or 0 when the GUID belongs to no type.
  EXPECT_EQ(gettempltype_for_template(135, 2), 135u);
  EXPECT_EQ(gettempltype_for_template(0, 2), 134u);
  EXPECT_EQ(gettempltype_for_template(0, 0), 0u);
  uint8_t g[16];
  ASSERT_TRUE(templtype_guid(134, g));
  EXPECT_EQ(g[0], 0x5A);  // Data1 little-endian
  // The last eight bytes stand in the order they are written, unlike Data1.
  EXPECT_EQ(g[8], 0x22);
  EXPECT_EQ(g[15], 0x4F);
}

TEST(TemplateList, AMaskLoadsItsFilesInNameOrder) {
  test::ScratchDir dir;
  // "b" is written before "a", so the order of creation cannot pass for name order; c.txt must
  // fall outside the mask.
  ASSERT_TRUE(test::writefile(dir.file("b.tpl"), {'[', 'B', ']', '\n', 'x', ':', '0', ',', 'f', ':', 'b', '\n'}));
  ASSERT_TRUE(test::writefile(dir.file("a.tpl"), {'[', 'A', ']', '\n', 'x', ':', '0', ',', 'f', ':', 'a', '\n'}));
  ASSERT_TRUE(test::writefile(dir.file("c.txt"), {'[', 'C', ']', '\n', 'x', ':', '0', ',', 'f', ':', 'c', '\n'}));
  const std::string saved = editortemplates;
  editortemplates = dir.path() + "/*.tpl";
  UpdateEditorTemplates(true);
  ASSERT_EQ(templates_count(), 2);
  EXPECT_EQ(std::u16string(templates_get(0)->name), u"A");
  EXPECT_EQ(std::u16string(templates_get(1)->name), u"B");
  editortemplates = saved;
  editortemplates_free();
}

// A viewer over 8 sectors with template n of the list.
struct View {
  View(int32_t n, uint32_t baseoffset = 0, std::vector<uint8_t> bytes = {}) {
    std::vector<uint8_t> data(8 * 512, 0);
    std::copy(bytes.begin(), bytes.end(), data.begin());
    dev = test::memdevice(data);
    _alldevicesectors(target, dev.get());
    v = std::make_unique<TTemplateViewer>(target);
    v->attach(&port);
    v->setTemplate(n, baseoffset);
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  }
  ~View() {
    if (v) _clear_drive_object(v->dd);
  }
  // Members are destroyed in reverse order, so the viewer goes before the port and the device it
  // was given.
  test::DevicePtr dev;
  test::FakePort port;
  drvdata target;
  std::unique_ptr<TTemplateViewer> v;
};

TEST(TemplateViewer, AReloadKeepsAnOpenViewer) {
  Templates t("[first]\n{0,1},x:0,f:%02X\n");
  View view(0, 0, {0x5A});
  // The new list has only fixed text at index 0. A data item afterwards shows that the viewer does
  // not go back to the list for its template.
  editortemplates_free();
  editortemplates_loadfromdata("[other]\nx:0,f:zz\n");
  itemformat it;
  ASSERT_TRUE(view.v->get_item_format(view.v->cur, 0, 0, it));
  EXPECT_EQ(it.kind, kItemData);
}

TEST(TemplateViewer, RecordSizes) {
  Templates t(
      "[beyond]\nCALCSIZESTART\n$RECSIZE := $RECSIZE * 100\nCALCSIZEEND\nx:0,f:a\n"
      "[fixed]\n$RECSIZE := 64\nx:0,f:b\n"
      "[relative]\no: 1\n{0,2},x:0,f:%04X\n$OFFSET,x:10,f:%I\n"
      "[relative sized]\no: 1\nCALCSIZESTART\n$1 := $RECSIZE\n$RECSIZE := $1 / 2\nCALCSIZEEND\n"
      "x:0,f:a\n");
  View beyond(0);
  // 512 * 100 = 51,200 bytes, while the device has 4,096.
  EXPECT_EQ(beyond.v->cur.size, 512u);  // past the object's end: the static size
  View fixed(1);
  EXPECT_EQ(fixed.v->cur.size, 64u);
  View relative(2, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12});
  // 512 bytes of record plus the 16 in front of it.
  EXPECT_EQ(relative.v->cur.size, 528u);
  itemformat it;
  ASSERT_TRUE(relative.v->get_item_format(relative.v->cur, 0, 0, it));
  // The template says offset 0; the item's offset counts from the start of the buffer, where the
  // base offset comes first.
  EXPECT_EQ(it.offset, 16);
  ASSERT_TRUE(relative.v->get_item_format(relative.v->cur, 0, 1, it));
  int64_t offset;
  std::memcpy(&offset, it.value, 8);
  // $OFFSET does not count the base offset, so the first record reads 0 and not 16.
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(relative.v->record_disk_position(512), 512 + 16);
  // With a relative offset, CALCSIZE counts $RECSIZE without the base offset: half of 512, and
  // the base offset in front of it.
  View sized(3, 16);
  EXPECT_EQ(sized.v->cur.size, 256u + 16u);
}

TEST(TemplateViewer, Expanders) {
  // "=" ends the line in each pass, so line n holds the expander with id n. The run ends after
  // 2,048 backward jumps, before $1 reaches 3000, which leaves ids 0 to 2,048.
  Templates t("[exp]\n$1 = 0\nWHILE $1 < 3000\nTOGGLE:$1,x:0,f:e\n=\n$1 = $1 + 1\nENDWHILE\n");
  View view(0);
  ASSERT_TRUE(view.v->templ());
  // Ids 0 to 2,046 open: the 2,048th is ignored, closing one works.
  view.v->exprecord = view.v->cur.record;
  for (int64_t id = 0; id < kExpandersMax; id++) view.v->expanded.push_back(id);
  // Id 2,047 does have an expander here; it is refused because the list is full.
  view.v->settemplatelines(view.v->cur, 2047);
  EXPECT_EQ(view.v->expanded.size(), size_t(kExpandersMax));
  EXPECT_FALSE(view.v->idexpanded(2047, false));
  view.v->settemplatelines(view.v->cur, 2046);
  EXPECT_FALSE(view.v->idexpanded(2046, false));
  uint16_t colour;
  uint8_t value[kItemValueBuf];
  itemformat it;
  ASSERT_TRUE(view.v->get_item_format(view.v->cur, 5, 0, it));
  ASSERT_TRUE(view.v->get_item_data(view.v->cur.data(), view.v->cur, value, colour, it, 0, 5));
  // The drawn value is the open state, 1 for open, whereas the value in the item format is the id.
  EXPECT_EQ(value[0], 1);
  // Space toggles the one on the focused line.
  ASSERT_TRUE(view.v->_vSetFocus(nullptr, 5, 0, kTrackMargin, 0, 0));
  test::key(*view.v, kKeySpace);
  EXPECT_FALSE(view.v->idexpanded(5, false));
  test::key(*view.v, kKeySpace);
  EXPECT_TRUE(view.v->idexpanded(5, false));
  // An id that no expander has is not kept.
  view.v->expanded.clear();
  // The list is empty now, so its limit cannot be what refuses this id.
  view.v->settemplatelines(view.v->cur, 999999);
  EXPECT_TRUE(view.v->expanded.empty());
}

// A line of 40 expanders made by a loop: drawn item after item, each item goes on from the
// last one's run and gives what a run from the line's start gives, also after a toggle.
TEST(TemplateViewer, ItemsOfALineInTurnAndOutOfTurn) {
  Templates t("[row]\n$1 = 0\nWHILE $1 < 40\nTOGGLE:$1,x:0,f:e\n$1 = $1 + 1\nENDWHILE\n=\nx:0,f:end\n");
  View view(0);
  ASSERT_TRUE(view.v->templ());
  TTemplateViewer& v = *view.v;
  ASSERT_EQ(v.items_per_line(v.cur, 0), 40);
  auto idof = [](const itemformat& it) {
    int64_t id;
    std::memcpy(&id, it.value, 8);
    return id;
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    itemformat it;
    for (int32_t k = 0; k < 40; k++) {
      ASSERT_TRUE(v.get_item_format(v.cur, 0, k, it)) << k;
      EXPECT_EQ(it.kind, kItemExpander);
      EXPECT_EQ(idof(it), k);
    }
    EXPECT_FALSE(v.get_item_format(v.cur, 0, 40, it));
    // Items 39, 32, 25, 18, 11 and 4: each lies before the last one asked for, so its run cannot
    // simply go on.
    for (int32_t k = 39; k >= 0; k -= 7) {
      ASSERT_TRUE(v.get_item_format(v.cur, 0, k, it)) << k;
      EXPECT_EQ(idof(it), k);
    }
    ASSERT_TRUE(v.get_item_format(v.cur, 1, 0, it));
    EXPECT_NE(it.kind, kItemExpander);
    // Id 5 is opened after the first round and closed after the second.
    v.settemplatelines(v.cur, 5);  // the lines are made again
  }
}

TEST(TemplateViewer, EnterActions) {
  Templates t(
      "[plain]\nx:0,f:nothing here\n"
      "[goto]\n$OPENTEMPLATE := '{69AFF35A-367B-8D25-22D2-2DFB6664AD4F}'\n$GOTOREC := 3\nx:0,f:go\n"
      "[exfat]\nguid: {69AFF35A-367B-8D25-22D2-2DFB6664AD4F}\nx:0,f:boot\n"
      "[bad]\n$GOTOREC := -1\n$OPENLBA := 99999\nx:0,f:bad\n");
  // Declared outside the blocks so that it is installed before the first viewer and outlives the
  // last.
  Recorder rec;
  {
    View plain(0);
    ASSERT_TRUE(plain.v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
    test::key(*plain.v, kKeyEnter);
    ASSERT_EQ(rec.posted.size(), 1u);
    // With no target set by the template, Enter falls back to asking the host for the volume.
    EXPECT_EQ(rec.posted[0].first, kCmdOpenVolume);
    EXPECT_EQ(rec.posted[0].second, 0);
  }
  {
    View go(1);
    ASSERT_TRUE(go.v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
    // The GUID in $OPENTEMPLATE is already resolved to a list index when the line gets the focus.
    EXPECT_EQ(go.v->foctempl, 2);
    test::key(*go.v, kKeyEnter);
    // Enter moves this same viewer to record 3 and switches its template.
    EXPECT_EQ(go.v->cur.record, 3);
    EXPECT_EQ(go.v->templatenum(), 2);
  }
  {
    View bad(3);
    ASSERT_TRUE(bad.v->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
    // The command from the plain template is still recorded and would hide the result below.
    rec.posted.clear();
    test::key(*bad.v, kKeyEnter);
    // Record -1 and sector 99999 both lie outside the 8 sectors. Enter then stays where it is,
    // without even the fallback command.
    EXPECT_EQ(bad.v->cur.record, 0);
    EXPECT_TRUE(rec.posted.empty());
  }
}

}  // namespace
}  // namespace vorn
