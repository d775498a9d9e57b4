// What the disk-editor window does without the window: the viewer factory and the view-type
// normalisation, the navigation history, the position kept across a view change and the bottom
// line's texts.
#include <gtest/gtest.h>

#include "editor/diskobj.h"
#include "editor/edtemplates.h"
#include "editor/gotoofs.h"
#include "editor/editcfg.h"
#include "editor/partview.h"
#include "editor/templview.h"
#include "editor/textview.h"
#include "volumes/tvolume.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

drvdata sectors(device* dev, int64_t record) {
  drvdata d;
  _alldevicesectors(d, dev);
  d.currec = record;
  d.viewkind = kViewHex;
  return d;
}

TEST(History, PushBeyondTheLimitDropsTheOldest) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(4096));
  edithist h;
  for (int i = 0; i <= kHistoryMax; i++) {
    const uint8_t tag = uint8_t(i);
    ASSERT_TRUE(edithist_push(h, sectors(dev.get(), i), &tag, 1, true));
  }
  EXPECT_EQ(h.count, kHistoryMax);
  EXPECT_EQ(h.position, kHistoryMax - 1);
  EXPECT_EQ(h.entries.front().dd.currec, 1);
  EXPECT_EQ(h.entries.back().dd.currec, kHistoryMax);
  EXPECT_EQ(h.entries[10].data, std::vector<uint8_t>{11});
  for (const edhistentry& e : h.entries) EXPECT_NE(e.dd.object, nullptr);
}

TEST(History, PushAfterMovingBackDropsWhatLiesAhead) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(4096));
  edithist h;
  for (int i = 0; i < 4; i++) edithist_push(h, sectors(dev.get(), i), nullptr, 0, true);
  drvdata out;
  ASSERT_TRUE(edithist_pop(h, false, out));
  ASSERT_TRUE(edithist_pop(h, false, out));
  EXPECT_EQ(out.currec, 1);
  EXPECT_EQ(h.lastback, 1);
  edithist_push(h, sectors(dev.get(), 7), nullptr, 0, true);
  EXPECT_EQ(h.count, 3);
  EXPECT_EQ(h.position, 2);
  EXPECT_EQ(h.entries[2].dd.currec, 7);
  EXPECT_FALSE(edithist_pop(h, true, out));
  // Clearing from the middle closes the gap and moves the position with it.
  edithist_clear(h, 0, 1);
  EXPECT_EQ(h.count, 2);
  EXPECT_EQ(h.position, 1);
  EXPECT_EQ(h.entries[0].dd.currec, 1);
}

TEST(History, EscapeTogglesBetweenTheLastTwo) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(4096));
  edithist h;
  for (int i = 0; i < 3; i++) edithist_push(h, sectors(dev.get(), i), nullptr, 0, true);
  EXPECT_FALSE(edithist_can(h, nullptr, false, true));
  EXPECT_TRUE(edithist_can(h, nullptr, false, false));
  // Escape goes back first, then forward, then back again.
  drvdata target;
  for (int64_t want : {1, 2, 1}) {
    drvdata d = h.entries[size_t(h.position)].dd;
    edithist taken;
    ASSERT_TRUE(edithist_take(h, nullptr, taken, &target, false, true, false));
    EXPECT_EQ(target.currec, want);
    EXPECT_EQ(h.count, 0);
    h = std::move(taken);
    static_cast<void>(d);
  }
  // At the start "back" is refused and nothing is handed over.
  edithist start;
  edithist_push(start, sectors(dev.get(), 0), nullptr, 0, true);
  edithist none;
  EXPECT_FALSE(edithist_take(start, nullptr, none, &target, false, false, false));
  EXPECT_EQ(start.count, 1);
}

TEST(ViewTypes, TemplateTypesAndTheFactory) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8192));
  const std::string saved = editortemplates;
  editortemplates = std::string(VORN_TEMPLATES) + "/*.tpl";
  UpdateEditorTemplates(true);
  templates_installhook();
  drvdata d = sectors(dev.get(), 0);
  d.viewkind = kViewExtSuper;
  UpdateTemplateParams(d);
  EXPECT_EQ(d.viewkind, kViewTemplateType);
  EXPECT_EQ(d.viewflags, kViewExtSuper);
  EXPECT_GE(d.templatenum, 0);
  std::unique_ptr<TSpecViewer> v = _NewViewer(d, nullptr);
  auto* t = dynamic_cast<TTemplateViewer*>(v.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->templatenum(), v->dd.templatenum);
  _clear_drive_object(v->dd);
  editortemplates_free();
  editortemplates = saved;
  // Without a loaded template the default view opens.
  drvdata e = sectors(dev.get(), 0);
  e.viewkind = 150;
  UpdateTemplateParams(e);
  EXPECT_EQ(e.viewkind, defviewtype);
  EXPECT_EQ(e.templatenum, -1);
  _clear_drive_object(e);
  // Unknown views become the default view; known ones their viewer.
  struct Case {
    viewt in, out;
  } cases[] = {{kViewMftRecord, kViewMftRecord}, {kViewFat16, kViewFat16}, {kViewRunsMap, kViewRunsMap},
               {99, defviewtype},
               {kViewMbr, kViewMbr}, {kViewText, kViewText}};
  for (const Case& c : cases) {
    drvdata x = sectors(dev.get(), 0);
    x.viewkind = c.in;
    std::unique_ptr<TSpecViewer> w = _NewViewer(x, nullptr);
    EXPECT_EQ(viewer_viewt(w.get()), c.out) << c.in;
    EXPECT_EQ(x.object, nullptr);  // moved into the viewer
    EXPECT_EQ(w->navtarget, &x);
    _clear_drive_object(w->dd);
  }
}

TEST(ViewTypes, ChangingTheViewKeepsTheByte) {
  // A view of 512-byte records against one of 4,096-byte clusters of the same device.
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512));
  drvdata d = sectors(dev.get(), 0);
  std::unique_ptr<TSpecViewer> v = _NewViewer(d, nullptr);
  int64_t record;
  uint32_t offset;
  viewer_keepposition(*v, 5000, 9, record, offset);
  EXPECT_EQ(record, 9);
  EXPECT_EQ(offset, 5000u - 9 * 512);
  viewer_keepposition(*v, 5000, 3, record, offset);  // record 3 does not hold byte 5000
  EXPECT_EQ(record, 9);
  EXPECT_EQ(offset, 392u);
  _clear_drive_object(v->dd);
}

TEST(BottomLine, SectorAndOffsetTexts) {
  EXPECT_EQ(editor_lbatext(-1, 512), u"LBA: 0xFFFFFFFFFFFFFFFF = -1  Pos: 0x0000 = 0");
  EXPECT_EQ(editor_lbatext(0, 512), u"LBA: 0x00000000 = 0  Pos: 0x0000 = 0");
  EXPECT_EQ(editor_lbatext(512 * 1000 + 17, 512), u"LBA: 0x000003E8 = 1\u00A0000  Pos: 0x0011 = 17");
  EXPECT_EQ(editor_objtext(4096), u"0x000000001000 = 4\u00A0096");
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(GotoOffset, EntriesFromTheStartTheEndAndTheCursor) {
  const int64_t size = 10000;
  gotoofs_data d = gotoofs_init(3000, size, 4096, 512);
  EXPECT_EQ(d.record, 0);
  EXPECT_EQ(d.recofs, 3000);
  EXPECT_EQ(d.sector, 5);
  EXPECT_EQ(d.secofs, 440);
  struct Case {
    int32_t mode;
    int64_t v;
    bool valid;
    int64_t target;
  } cases[] = {
      {0, -1, true, size - 1},          // the last byte
      {0, -size, false, 0},             // refused
      {0, -(size - 1), true, 1},        // byte 1
      {0, 0, true, 0},
      {0, size, false, size},
      {1, 0, true, 3000},               // stays
      {1, -3000, true, 0},              // byte 0
      {1, -3001, false, -1},
      {1, size - 3000 - 1, true, size - 1},
      {1, size - 3000, false, size},
  };
  for (const Case& c : cases) {
    d.mode = c.mode;
    EXPECT_EQ(gotoofs_valid(d, c.v), c.valid) << c.mode << " " << c.v;
    if (c.valid) {
      EXPECT_EQ(gotoofs_target(d, c.v), c.target) << c.mode << " " << c.v;
    }
  }
  // A record offset past the record carries into the next record.
  int64_t v;
  ASSERT_TRUE(gotoofs_compose(1, 4096, 5000, v));
  EXPECT_EQ(v, 9096);
  d.mode = 0;
  gotoofs_fromoffset(d, v);
  EXPECT_EQ(d.record, 2);
  EXPECT_EQ(d.recofs, 904);
  EXPECT_EQ(d.sector, 17);
  // record × size + offset beyond 64 bits is refused.
  EXPECT_FALSE(gotoofs_compose(INT64_MAX / 100, 4096, 0, v));
  EXPECT_FALSE(gotoofs_compose(INT64_MAX / 4096, 4096, 4096, v));
  // Negative positions split with a floor and a non-negative remainder.
  gotoofs_fromoffset(d, -1);
  EXPECT_EQ(d.sector, -1);
  EXPECT_EQ(d.secofs, 511);
  // Ranges: symmetric from the start and end, relative to the cursor.
  int64_t lo, hi;
  gotoofs_range(d, 512, lo, hi);
  EXPECT_EQ(lo, -19);
  EXPECT_EQ(hi, 19);
  d.mode = 1;
  gotoofs_range(d, 512, lo, hi);
  EXPECT_EQ(lo, -5);
  EXPECT_EQ(hi, 14);
  gotoofs_range(d, 1, lo, hi);
  EXPECT_EQ(lo, -3000);
  EXPECT_EQ(hi, size - 3001);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(EditorModes, ViewTypeOfEachModeCommand) {
  // F6 cycles the table forms, F4 toggles the directory views.
  viewt t = kViewMbr;
  std::vector<viewt> seen;
  for (int i = 0; i < 3; i++) seen.push_back(t = editor_modeviewt(5746, t, nullptr, 0));
  EXPECT_EQ(seen, (std::vector<viewt>{kViewGpt, kViewGptCopy, kViewMbr}));
  EXPECT_EQ(editor_modeviewt(5748, kViewFatDir, nullptr, 0), kViewIndex);
  EXPECT_EQ(editor_modeviewt(5748, kViewIndex, nullptr, 0), kViewFatDir);
  EXPECT_EQ(editor_modeviewt(5749, kViewHex, nullptr, 0), kViewFat32);
  // F7: the sector under the cursor decides; a table or an unknown sector gives view 11.
  std::vector<uint8_t> disk(64 * 512);
  disk[510] = 0x55, disk[511] = 0xAA;
  disk[446 + 4] = 0x07;
  disk[446 + 8] = 1;
  disk[446 + 12] = 60;
  test::DevicePtr dev = test::memdevice(disk);
  EXPECT_EQ(editor_modeviewt(5747, kViewHex, dev.get(), 100), kViewNtfsBoot);
  EXPECT_EQ(editor_modeviewt(5747, kViewHex, dev.get(), 5 * 512), kViewNtfsBoot);
  EXPECT_EQ(editor_modeviewt(5747, kViewHex, nullptr, -1), kViewNtfsBoot);
  // The ticked mode item of each view type.
  EXPECT_EQ(editor_modecommand(kViewGptCopy), 5746);
  EXPECT_EQ(editor_modecommand(kViewFat16), 5749);
  EXPECT_EQ(editor_modecommand(kViewTemplateType), 5755);
  EXPECT_EQ(editor_modecommand(kViewRunsMap), 0);
}

TEST(EditorModes, UndoMovesTheCursorFirst) {
  EXPECT_TRUE(editor_undomoves(1000, 0, 1));     // far away: move
  EXPECT_FALSE(editor_undomoves(1000, 1000, 1));  // on it: roll
  EXPECT_FALSE(editor_undomoves(1002, 1000, 4));  // inside the item under the cursor: roll
  EXPECT_TRUE(editor_undomoves(1004, 1000, 4));   // just past the item: move
  EXPECT_TRUE(editor_undomoves(990, 1000, 4));    // before the cursor: move
  EXPECT_FALSE(editor_undomoves(-1, 1000, 4));    // no position: roll
}

}  // namespace
}  // namespace vorn
