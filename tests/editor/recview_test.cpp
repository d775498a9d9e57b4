// The record viewer base: record sizes, the reuse and re-reading of the current record, the two
// buffers with and without the journal's changes, the geometry of lines and items, and records
// that a worker holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "../devices/devthread_support.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::CellViewer;
using test::ItemViewer;
using test::Viewed;

// The journalled writes and the dev_rollmodaction calls that end those tests pass the same number.
constexpr int32_t kOwner = 70000;

// 13 is odd, so bytes repeat after 256 steps, and i / 512 adds one per sector. Byte 0 of sector n
// is therefore n mod 256: sector 3 starts with 3, because 1536 * 13 is a multiple of 256.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 13 + i / 512);
  return v;
}

TEST(SpecViewer, RecordSizes) {
  test::DevicePtr dev = test::memdevice(pattern(256 * 1024));
  Viewed<ItemViewer> view(dev.get());
  // One record of 70,000 bytes shows 65,536 of them.
  view->dd.object->recsize = 70000;
  // One record of 70,000 bytes in an object of the same size, so the object's end cannot be what
  // shortens the buffer.
  view->dd.object->records = 1;
  view->dd.object->size = 70000;
  recordbuf b;
  b.record = 0;
  ASSERT_TRUE(view->get_record_buf(b, kReadPlain, true));
  EXPECT_EQ(b.size, kRecordMax);
  // A record size of 0 gives one device sector.
  struct Zero : ItemViewer {
    using ItemViewer::ItemViewer;
    uint32_t calc_record_size(int64_t, uint32_t) override { return 0; }
  };
  Viewed<Zero> zero(dev.get());
  recordbuf z;
  z.record = 3;
  ASSERT_TRUE(zero->get_record_buf(z, kReadPlain, true));
  EXPECT_EQ(z.size, 512u);
  // The fallback size must also scale the record number: record 3 starts at byte 1536. Multiplied
  // by the 0 from calc_record_size it would start at byte 0, whose value differs.
  EXPECT_EQ(std::memcmp(z.data(), pattern(256 * 1024).data() + 3 * 512, 512), 0);
}

TEST(SpecViewer, CurrentRecordIsHandedOutAgainWithoutARead) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  Viewed<ItemViewer> view(dev.get(), 2);
  ASSERT_TRUE(view->curvalid);
  // Taken after the view is set up, since by then the current record has already been read.
  const int reads = view->reads;
  recordbuf b;
  b.record = 2;
  ASSERT_TRUE(view->get_record_buf(b, kReadPlain, false));
  EXPECT_EQ(view->reads, reads);
  // The same pointer, not just equal bytes: the request shares the current record's buffer. The
  // forced request below gets memory of its own with the same content.
  EXPECT_EQ(b.data(), view->cur.data());
  ASSERT_TRUE(view->get_record_buf(b, kReadPlain, true));
  EXPECT_EQ(view->reads, reads + 1);
  EXPECT_NE(b.data(), view->cur.data());
  EXPECT_EQ(std::memcmp(b.data(), view->cur.data(), 512), 0);
}

TEST(SpecViewer, TwoBuffersWithAndWithoutTheJournal) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  // Flipping all bits guarantees a difference: 5 * 13 = 65 is 0x41, which becomes 0xBE.
  const uint8_t changed = uint8_t(pattern(6)[5] ^ 0xFF);
  ASSERT_EQ(dev_modblock(dev.get(), 5, &changed, 0, 1, kOwner, 1), 0);
  Viewed<ItemViewer> view(dev.get());
  const recordbuf& c = view->cur;
  ASSERT_TRUE(c.data() && c.odata());
  // Byte 5 must differ and the other bytes must match, so a change leaking into both buffers or
  // spreading to its neighbours fails here.
  for (uint32_t i = 0; i < c.size; i++)
    ASSERT_EQ(c.data()[i] != c.odata()[i], i == 5) << i;
  EXPECT_EQ(c.data()[5], changed);
  // Hidden changes: the display shows the disk, and nothing is written back.
  hidechanges = 1;
  // The flag alone does not alter buffers already filled. After this update the two have swapped
  // roles: data() holds the disk's byte and odata() the journal's.
  view->update_record_modbuf();
  EXPECT_EQ(view->cur.data()[5], pattern(6)[5]);
  EXPECT_EQ(view->cur.odata()[5], changed);
  EXPECT_FALSE(view->flush_record_modbuf(test::ownerwindow()));
  // The flag is global, so it has to be cleared before other tests run.
  hidechanges = 0;
  view->update_record_modbuf();
  EXPECT_EQ(view->cur.data()[5], changed);
  dev_rollmodaction(dev.get(), kOwner, true);
}

TEST(SpecViewer, ARereadOfTheSameBytesKeepsFocusAndEditItem) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  Viewed<ItemViewer> view(dev.get());
  view->_SetEditMode(view.port.topwindow(), true);
  ASSERT_TRUE(view->_vSetFocus(view.port.topwindow(), 3, 0, kTrackMargin, 2, 0));
  ASSERT_TRUE(view->edit.active);
  const auto before = view->cur.display;
  view->update_record_modbuf();
  EXPECT_EQ(view->cur.display, before);  // not replaced
  EXPECT_EQ(view->focusline, 3);
  EXPECT_EQ(view->focusitem, 2);
  EXPECT_TRUE(view->edit.active);
  // Another state of the record replaces it, keeping the offset.
  const uint8_t b = 0x5A;
  // The pattern holds 0x14 at offset 100 (1300 mod 256), so 0x5A really is a new state.
  ASSERT_EQ(dev_modblock(dev.get(), 100, &b, 0, 1, kOwner, 1), 0);
  view->update_record_modbuf();
  EXPECT_NE(view->cur.display, before);
  EXPECT_EQ(view->cur.data()[100], 0x5A);
  EXPECT_EQ(view->dd.recofs, 3u * 32 + 4);
  dev_rollmodaction(dev.get(), kOwner, true);
}

TEST(SpecViewer, CellLayoutGeometry) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  Viewed<CellViewer> view(dev.get());
  view->cells = 510;
  EXPECT_EQ(view->curlinesperrec(), 32);
  EXPECT_EQ(view->curitems_per_line(30), 16);
  EXPECT_EQ(view->curitems_per_line(31), 14);
  EXPECT_EQ(view->curitems_per_line(-1), 0);
}

TEST(SpecViewer, ItemLayoutGeometry) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  Viewed<ItemViewer> view(dev.get());
  EXPECT_EQ(view->curlinesperrec(), 16);
  EXPECT_EQ(view->curitems_per_line(5), 7);
  itemformat it;
  ASSERT_TRUE(view->get_item_format(view->cur, 5, 2, it));
  EXPECT_EQ(it.offset, 5 * 32 + 4);
  int32_t o, s;
  view->record_line_szofs(view->cur, 5, o, s);
  EXPECT_EQ(o, 160);
  EXPECT_EQ(s, 32);
  int32_t item;
  // Offset 169 is 9 bytes into the entry that starts at 160. The item comes back through the
  // second argument.
  EXPECT_EQ(view->currecofs_to_line(5 * 32 + 9, item), 5);
  EXPECT_EQ(item, 3);
  EXPECT_FALSE(view->get_item_format(view->cur, -1, 0, it));
  // Items count from 0, so with seven on a line index 7 is the first one out of range.
  EXPECT_FALSE(view->get_item_format(view->cur, 0, 7, it));
}

// A line without data items reports the start of the next data line with size 0.
TEST(SpecViewer, LineSpanOfALineWithoutData) {
  test::DevicePtr dev = test::memdevice(pattern(64 * 512));
  struct Labels : ItemViewer {
    explicit Labels(drvdata& d) : ItemViewer(d) {
      // Static because linestable keeps pointing at these tables after the constructor returns.
      static itemformat label;
      label.kind = kItemLabel;
      label.format = u"label";
      label.width = 5;
      static linedesc lines[2];
      lines[0] = {1, &label};
      lines[1].items = test::entryitems(lines[1].count);
      linestable = lines;
      linesgroup = 2;
      bytesgroup = 32;
    }
  };
  Viewed<Labels> view(dev.get());
  int32_t o, s;
  view->record_line_szofs(view->cur, 2, o, s);
  EXPECT_EQ(o, 32);
  EXPECT_EQ(s, 0);
}

TEST(SpecViewer, ARecordAWorkerHoldsIsBlankAndReadAgain) {
  test::ThreadReader* reader;
  devhandle dev = test::threaddevice(64, &reader);
  Viewed<CellViewer> view(dev.get());
  ASSERT_TRUE(view->curvalid);
  // Two flags order the threads: the test goes on once the lock is held, and the worker keeps it
  // until release is set.
  std::atomic<bool> locked{false}, release{false};
  std::thread worker([&] {
    locked = DeviceLockToThread(dev.get());
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DeviceUnlockFromThread(dev.get());
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  reader->clear();
  const auto t0 = std::chrono::steady_clock::now();
  recordbuf b;
  b.record = 7;
  // The call succeeds although the device is busy; the status carries the reason.
  ASSERT_TRUE(view->get_record_buf(b, kReadNoWait, false));
  EXPECT_EQ(b.status, kLeDoubleAccess);
  // Never handed out again while busy.
  view->set_record_buf(b, kReadNoWait, true);
  const int reads = view->reads;
  recordbuf again;
  again.record = 7;
  view->get_record_buf(again, kReadNoWait, false);
  // The same request for a readable current record costs no read, as tested above. The busy status
  // is what forces another attempt here.
  EXPECT_EQ(view->reads, reads + 1);
  EXPECT_FALSE(view->Idle());  // the device cannot be locked: nothing done
  // The time limit shows that none of these calls waited for the worker, and the empty list below
  // that no attempt reached the reader.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 50);
  EXPECT_TRUE(reader->asked().empty());
  release = true;
  // Joining first makes sure the unlock has happened before Idle tries the device again.
  worker.join();
  EXPECT_TRUE(view->Idle());
  EXPECT_EQ(view->cur.status, 0u);
  EXPECT_EQ(view->cur.data()[0], test::ThreadReader::byteof(7));
}

}  // namespace
}  // namespace vorn
