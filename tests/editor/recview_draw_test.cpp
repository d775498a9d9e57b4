// Drawing of record views: the end marker, changed bytes in the journal and after a rollback,
// captions with CHS addresses, offsets inside a sector and RAID members, the edit field, and the
// reads a paint makes.
#include <gtest/gtest.h>

#include <string>

#include "../devices/devthread_support.h"
#include "alloccount.h"
#include "devices/devfaulty.h"
#include "devices/devmod.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "editor/editcfg.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::CellViewer;
using test::ItemViewer;
using test::Viewed;

constexpr int32_t kOwner = 70000;

uint8_t colour(int index) { return editorcolors[index]; }

TEST(Draw, PastTheLastRecordTheEndMarkerOnce) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 0x41));
  Viewed<ItemViewer> view(dev.get(), 7);
  test::RecordDC dc = test::draw(*view.v, view.port);
  // Record 7: caption on row 0, 16 lines, then the marker and blank rows.
  EXPECT_NE(dc.text(0).find(u"LBA:7"), std::u16string::npos);
  EXPECT_EQ(dc.text(17), u" [End of records]");
  EXPECT_EQ(dc.attr(17, 1), colour(kClrCaption));
  for (int32_t y = 18; y < view.port.rows; y++) EXPECT_EQ(dc.text(y), u"");
  ASSERT_FALSE(dc.blanked.empty());
  EXPECT_EQ(dc.blanked.back().Top, 18);
}

TEST(Draw, ChangedBytesInTheJournalAndAfterRollback) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 0x41));
  Viewed<CellViewer> view(dev.get());
  const uint8_t b = 0x42;
  ASSERT_EQ(dev_modblock(dev.get(), 17, &b, 0, 1, kOwner, 1), 0);
  view->OnDeviceCtxChanged(kCmdDevModified);
  test::RecordDC dc = test::draw(*view.v, view.port);
  // Byte 17: line 1, cell 1 at column 13; its neighbour unchanged.
  EXPECT_EQ(dc.rows[2][13].ch, u'4');
  EXPECT_EQ(dc.rows[2][14].ch, u'2');
  EXPECT_EQ(dc.attr(2, 13) & 0x0F, colour(kClrChanged) & 0x0F);
  EXPECT_EQ(dc.attr(2, 16), colour(kClrNormal));
  ASSERT_TRUE(dev_rollmodaction(dev.get(), kOwner, true));
  EXPECT_TRUE(view->Idle());
  dc = test::draw(*view.v, view.port);
  EXPECT_EQ(dc.rows[2][14].ch, u'1');
  EXPECT_EQ(dc.attr(2, 13), colour(kClrNormal));
}

std::u16string caption(TSpecViewer& v, int64_t record, uint16_t* attr = nullptr) {
  TVChar row[kMaxColumns];
  uint16_t a = colour(kClrCaption);
  for (TVChar& c : row) c = TVChar{u' ', a};
  v.GetDrawRecCap(a, row, true, record);
  if (attr) *attr = a;
  std::u16string s;
  for (const TVChar& c : row) s += c.ch;
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return s;
}

TEST(Draw, CaptionsWithCHSAndOffsets) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(2048 * 512, 0));
  dev->geometry.chsdisplay = 1;
  dev->geometry.heads = 16;
  dev->geometry.sectors = 63;
  Viewed<CellViewer> view(dev.get());
  // Sector 1,009: cylinder 1, head 0, sector 2; the object's part from column 39.
  std::u16string c = caption(*view.v, 1009);
  EXPECT_EQ(c.substr(0, 26), u" LBA:1009      [CHS:1:0:2]");
  EXPECT_EQ(c.substr(26, 13), std::u16string(13, u' '));
  EXPECT_EQ(c.substr(39, 7), u"block: ");
  // A record that starts inside a sector shows the offset instead.
  view->dd.object->start = 100;
  view->dd.object->records = 100;
  view->dd.object->size = 100 * 512;
  c = caption(*view.v, 3);
  EXPECT_EQ(c.substr(0, 21), u" LBA:3         ::100 ");
  EXPECT_EQ(c.substr(39, 8), u"block: 3");
  // Without a geometry the object's part starts at column 24.
  dev->geometry.chsdisplay = 0;
  c = caption(*view.v, 3);
  EXPECT_EQ(c.substr(24, 8), u"block: 3");
  // A record that maps nowhere.
  EXPECT_EQ(caption(*view.v, 200).substr(0, 19), u" LBA:-  record: 200");
}

TEST(Draw, CaptionColoursOfRaidMembers) {
  for (uint32_t n : {4u, 5u}) {
    raidparams r;
    r.raidtype = 0;
    r.stripe = 1;
    r.delay = 1;
    for (uint32_t i = 0; i < n; i++) {
      devinitparams p = devfaulty_params(std::vector<uint8_t>(64 * 512, uint8_t(i)), 512, {}, nullptr);
      ASSERT_EQ(_raid_adddisk(nullptr, r, p, 0, 64), int32_t(i));
    }
    raid_updatesize(r, true);
    devhandle dev(open_device(nullptr, &r));
    close_devraidparams_ex(r);
    ASSERT_NE(dev, nullptr);
    Viewed<CellViewer> view(dev.get());
    std::vector<uint16_t> got;
    for (int64_t s = 0; s < n; s++) {
      uint16_t a;
      const std::u16string text = caption(*view.v, s, &a);
      EXPECT_NE(text.find(u"LUN#" + std::u16string(1, char16_t(u'0' + s))), std::u16string::npos);
      got.push_back(a);
    }
    const std::vector<uint16_t> want =
        n == 4 ? std::vector<uint16_t>{colour(1), colour(12), colour(1), colour(12)}
               : std::vector<uint16_t>{colour(1), colour(12), colour(13), colour(1), colour(12)};
    EXPECT_EQ(got, want) << n;
  }
}

TEST(Draw, AnEditTextThatCannotBeConvertedIsColour14) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 0x41));
  Viewed<ItemViewer> view(dev.get());
  view->_SetEditMode(view.port.topwindow(), true);
  ASSERT_TRUE(view->_vSetFocus(view.port.topwindow(), 2, 0, kTrackMargin, 2, 0));
  test::key(*view.v, 0, u'z');
  ASSERT_TRUE(view->edit.invalid);
  test::RecordDC dc = test::draw(*view.v, view.port);
  const int32_t row = view->currecline_draw_pos(2);
  EXPECT_EQ(dc.rows[size_t(row)][11].ch, u'z');
  EXPECT_EQ(dc.attr(row, 11) & 0x0F, colour(kClrInvalid) & 0x0F);
  test::key(*view.v, kKeyBackspace);
  dc = test::draw(*view.v, view.port);
  EXPECT_NE(dc.attr(row, 11) & 0x0F, colour(kClrInvalid) & 0x0F);
}

// A full repaint reads each visible record at most once; a repaint with nothing changed makes
// no device read; Idle with nothing pending reads and allocates nothing.
TEST(Draw, RepaintReads) {
  test::ThreadReader* reader;
  devhandle dev = test::threaddevice(64, &reader);
  struct Small : CellViewer {
    using CellViewer::CellViewer;
    int32_t itemsperrec(const recordbuf&) override { return 64; }  // 4 lines a record
  };
  Viewed<Small> view(dev.get(), 10);
  ASSERT_TRUE(view->_vSetFocus(nullptr, 2, 0, kTrackCentre, 0, 10));
  view->reads = 0;
  test::draw(*view.v, view.port);
  // 25 rows of 5-row records: at most 6 records, the current one not read again.
  EXPECT_LE(view->reads, 6);
  EXPECT_GE(view->reads, 4);
  reader->clear();
  test::draw(*view.v, view.port);
  EXPECT_TRUE(reader->asked().empty());
  view->reads = 0;
  {
    test::AllocCount count;
    EXPECT_FALSE(view->Idle());
    EXPECT_EQ(count.count(), 0u);
  }
  EXPECT_EQ(view->reads, 0);
}

}  // namespace
}  // namespace vorn
