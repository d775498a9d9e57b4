// Focus movement and scrolling: the keys' targets across records, the scroll bar at the ends of
// the object, resizing, single-record paging, and objects of no, one and 2 TiB of records.
#include <gtest/gtest.h>

#include <string>

#include "../devices/devjournal_support.h"
#include "../devices/devthread_support.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::CellViewer;
using test::ItemViewer;
using test::key;
using test::Viewed;

// A focus position: a record, a line in that record and an item in that line. One comparison
// covers all of them, so a key that lands on the right line of the wrong record still fails.
struct Pos {
  int64_t record;
  int32_t line, item;
  friend bool operator==(const Pos&, const Pos&) = default;
};

std::ostream& operator<<(std::ostream& o, const Pos& p) {
  return o << "(" << p.record << ", " << p.line << ", " << p.item << ")";
}

Pos pos(const TSpecViewer& v) { return {v.cur.record, v.focusline, v.focusitem}; }

TEST(Focus, KeysAcrossRecords) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  struct Case {
    const char* what;
    bool cells;
    Pos from;
    uint16_t key;
    Pos to;
  } cases[] = {
      {"Down on the last line", true, {3, 31, 5}, kKeyDown, {4, 0, 5}},
      {"Up on line 0", true, {4, 0, 5}, kKeyUp, {3, 31, 5}},
      {"Right on the last cell", true, {4, 2, 15}, kKeyRight, {4, 3, 0}},
      {"Left on the first cell", true, {4, 0, 0}, kKeyLeft, {3, 31, 15}},
      {"PgDn on the last page of the last record", true, {63, 20, 1}, kKeyPgDn, {63, 31, 1}},
      {"PgUp on the first page", true, {0, 5, 1}, kKeyPgUp, {0, 0, 1}},
      {"Ctrl+End", true, {2, 0, 0}, kKeyEnd | kKeyCtrl, {63, 31, 15}},
      {"Ctrl+Home", true, {9, 7, 7}, kKeyHome | kKeyCtrl, {0, 0, 0}},
      {"Ctrl+PgDn", true, {9, 7, 7}, kKeyPgDn | kKeyCtrl, {63, 31, 7}},
      {"Ctrl+Right does nothing", true, {9, 7, 7}, kKeyRight | kKeyCtrl, {9, 7, 7}},
      {"Ctrl+Down does nothing", true, {9, 7, 7}, kKeyDown | kKeyCtrl, {9, 7, 7}},
      {"Home in item layout", false, {9, 7, 0}, kKeyHome, {9, 0, 0}},
      {"End in item layout", false, {9, 7, 0}, kKeyEnd, {9, 15, 0}},
      {"Right in item layout moves by lines", false, {9, 15, 0}, kKeyRight, {10, 0, 0}},
      {"Down in item layout", false, {9, 15, 0}, kKeyDown, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both owners live outside the branches because v only borrows the viewer and is still used
    // after them.
    std::unique_ptr<Viewed<CellViewer>> cells;
    std::unique_ptr<Viewed<ItemViewer>> items;
    TSpecViewer* v;
    if (c.cells) {
      cells = std::make_unique<Viewed<CellViewer>>(dev.get());
      v = cells->v.get();
    } else {
      items = std::make_unique<Viewed<ItemViewer>>(dev.get());
      v = items->v.get();
    }
    ASSERT_TRUE(v->_vSetFocus(nullptr, c.from.line, 0, kTrackMargin, c.from.item, c.from.record));
    ASSERT_EQ(pos(*v), c.from);
    key(*v, c.key);
    EXPECT_EQ(pos(*v), c.to);
  }
}

TEST(Focus, ScrollBarAtTheEnds) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  Viewed<CellViewer> view(dev.get());
  CellViewer& v = *view.v;
  EXPECT_EQ(view.port.smax, kScrollRange);
  v.UpdateScrollBars();
  EXPECT_EQ(view.port.svalue, 0);
  // Up at the top of record 0 moves nothing.
  v.OnVScroll(1, 0);
  EXPECT_EQ(v.caprow, 0);
  EXPECT_EQ(view.port.svalue, 0);
  v.OnVScroll(2, 0);
  // The caption of the current record is now one row above the screen while its lines still show.
  // The bar has to leave 0 with this first row, because 0 stands for the very top.
  EXPECT_EQ(v.caprow, -1);
  EXPECT_GT(view.port.svalue, 0);
  // The thumb at the end shows the end of the last record; one step before is not the end.
  v.OnVScroll(5, kScrollRange);
  EXPECT_EQ(v.cur.record, 63);
  // The caption takes one row and the lines follow it, so this is the row of the record's last
  // line: with caprow -10 and 32 lines it is row 22.
  const int32_t lastrow = v.caprow + v.curlinesperrec();
  EXPECT_GE(lastrow, 0);
  EXPECT_LT(lastrow, v.lines_visible());
  v.UpdateScrollBars();
  EXPECT_EQ(view.port.svalue, kScrollRange);
  v.OnVScroll(5, kScrollRange - 1);
  v.UpdateScrollBars();
  EXPECT_LT(view.port.svalue, kScrollRange);
  EXPECT_GT(view.port.svalue, 0);
  // Down at the end does not scroll the last line away.
  v.OnVScroll(5, kScrollRange);
  // A record takes 33 rows with its caption, so 40 steps would push it off the screen if scrolling
  // had no limit.
  for (int i = 0; i < 40; i++) v.OnVScroll(2, 0);
  EXPECT_GE(v.caprow + v.curlinesperrec(), 1);
}

TEST(Focus, AResizeKeepsTheFocusRow) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  Viewed<CellViewer> view(dev.get());
  ASSERT_TRUE(view->_vSetFocus(nullptr, 12, 0, kTrackMargin, 3, 5));
  const int32_t row = view->currecline_draw_pos(12);
  ASSERT_GE(row, 0);
  // The port changes first, and SetBounds then makes the viewer take up the new height. The old
  // row must lie below 18, or the focus line could not stay on it.
  view.port.rows = 18;
  view->SetBounds();
  EXPECT_EQ(view->focusline, 12);
  EXPECT_EQ(view->currecline_draw_pos(view->focusline), row);
}

TEST(Focus, SingleRecordModePagesToTheNextRecord) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  struct Single : ItemViewer {
    explicit Single(drvdata& d) : ItemViewer(d) {
      singlerecord = 1;
      freelines = 0;
    }
  };
  Viewed<Single> view(dev.get(), 4);
  // The whole record fits on a page, so paging has nothing left to scroll inside it and must go to
  // a neighbour: down to its first line, up to its last.
  ASSERT_LT(view->curlinesperrec(), view->lines_per_page());
  view->OnVScroll(4, 0);
  EXPECT_EQ(view->cur.record, 5);
  EXPECT_EQ(view->caprow, 0);
  ASSERT_TRUE(view->_vSetFocus(nullptr, 15, 0, kTrackMargin, 0, 5));
  key(*view.v, kKeyPgDn);
  EXPECT_EQ(pos(*view.v), (Pos{6, 0, 0}));
  EXPECT_EQ(view->caprow, 0);
  key(*view.v, kKeyUp);  // no free movement: stays in the record
  EXPECT_EQ(pos(*view.v), (Pos{6, 0, 0}));
  key(*view.v, kKeyPgUp);
  EXPECT_EQ(pos(*view.v), (Pos{5, 15, 0}));
}

TEST(Focus, AMoveAwayFromAnItemThatCannotBeWrittenStays) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  Viewed<ItemViewer> view(dev.get(), 2);
  view->_SetEditMode(view.port.topwindow(), true);
  ASSERT_TRUE(view->_vSetFocus(view.port.topwindow(), 15, 0, kTrackMargin, 2, 2));
  // The journal refuses the block.
  drvdata_journal.modblock = [](device*, uint32_t, const void*, int64_t, uint64_t, int32_t,
                                uint16_t) -> devio_status { return kDevPinRefused; };
  test::key(*view.v, 0, u'1');
  ASSERT_TRUE(view->edit.modified);
  key(*view.v, kKeyDown);
  drvdata_resetjournal();
  EXPECT_EQ(pos(*view.v), (Pos{2, 15, 2}));
}

TEST(Focus, EmptyAndSingleRecordObjects) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(64 * 512, 7));
  for (int64_t records : {0, 1}) {
    SCOPED_TRACE(records);
    Viewed<CellViewer> view(dev.get());
    view.port.rows = 40;
    view->dd.object->records = records;
    view->dd.object->size = records * 512;
    // The record count was changed directly in the object, so the current record is marked stale
    // before the focus is set again.
    view->curvalid = 0;
    view->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
    for (uint16_t k : {kKeyDown, kKeyPgDn, uint16_t(kKeyEnd | kKeyCtrl), kKeyUp, kKeyPgUp})
      key(*view.v, k);
    for (int32_t a : {1, 2, 3, 4, 7, 8, 9}) view->OnVScroll(a, 0);
    view->OnVScroll(5, kScrollRange);
    view->OnVScroll(5, 1);
    view->ScrollToY(0, 0);
    test::RecordDC dc = test::draw(*view.v, view.port);
    // With one record the caption is on row 0 and its 32 lines on rows 1 to 32, which puts the
    // marker on row 33. That is why the port was given 40 rows.
    const int32_t marker = records == 0 ? 0 : 33;
    EXPECT_NE(dc.text(marker).find(u"[End of records]"), std::u16string::npos);
    for (int32_t y = marker + 1; y < view.port.rows; y++) EXPECT_EQ(dc.text(y), u"") << y;
  }
}

// A thumb jump to the end of 2 TiB reads only what it shows.
TEST(Focus, ThumbToTheEndOfTwoTebibytes) {
  test::ThreadReader* reader;
  const uint64_t sectors = uint64_t(1) << 32;
  devhandle dev = test::threaddevice(sectors, &reader);
  Viewed<CellViewer> view(dev.get());
  reader->clear();
  const int reads = view->reads;
  view->OnVScroll(5, kScrollRange);
  test::RecordDC dc = test::draw(*view.v, view.port);
  EXPECT_EQ(view->cur.record, int64_t(sectors - 1));
  EXPECT_LE(view->reads - reads, 2);
  const std::vector<uint64_t> asked = reader->asked();
  ASSERT_FALSE(asked.empty());
  // Only the last 1,024 sectors, 512 KiB, may be asked for, so a viewer that walks through the
  // records to reach the end fails.
  for (uint64_t s : asked) EXPECT_GE(s, sectors - 1024);
  view->OnVScroll(5, kScrollRange / 2);
  // One thumb step covers sectors / kScrollRange records, so the middle can be met only to within
  // one step.
  EXPECT_NEAR(double(view->cur.record), double(sectors / 2), double(sectors) / kScrollRange);
}

// The same on a sparse image file made by truncate.
TEST(Focus, ThumbToTheEndOfASparseImage) {
  test::ScratchDir dir;
  const std::string path = dir.file("sparse.img");
  ASSERT_EQ(std::system(("truncate -s 2T " + path).c_str()), 0);
  devhandle dev = test::openimage(path);
  ASSERT_NE(dev, nullptr);
  Viewed<CellViewer> view(dev.get());
  view->OnVScroll(5, kScrollRange);
  test::RecordDC dc = test::draw(*view.v, view.port);
  // 2 TiB is 2^41 bytes, which makes 2^32 sectors of 512 bytes, the last being 4,294,967,295. A
  // signed 32-bit record number could not hold it.
  EXPECT_EQ(view->cur.record, int64_t((uint64_t(2) << 40) / 512 - 1));
  TVChar row[kMaxColumns];
  uint16_t attr = 0;
  view->GetDrawRecCap(attr, row, true, view->cur.record);
  std::u16string caption;
  for (const TVChar& c : row) caption += c.ch;
  EXPECT_NE(caption.find(u"LBA:4294967295"), std::u16string::npos);
}

}  // namespace
}  // namespace vorn
