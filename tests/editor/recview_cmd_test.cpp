// Viewer commands and events: the mouse, Enter and its pending request, expanders, the commands
// a view sends and posts, the records-and-sectors switch, and a view that never waits while a
// worker holds the device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../devices/devthread_support.h"
#include "devices/devlock.h"
#include "devices/devmod.h"
#include "devices/devnotify.h"
#include "viewtest_support.h"

namespace vorn {
namespace {

using test::CellViewer;
using test::ItemViewer;
using test::key;
using test::Viewed;

// Stands in as the editor's host while it lives and puts the former one back at its end. Commands
// are only noted and never carried out, so a request stays pending until the test clears it. The
// tests declare it before the view, which is therefore destroyed first.
struct Recorder : edhost {
  Recorder() { old = edhost_install(this); }
  ~Recorder() override { edhost_install(old); }
  void postcommand(int32_t command, intptr_t param) override { posted.push_back({command, param}); }
  edhost* old;
  std::vector<std::pair<int32_t, intptr_t>> posted;
};

// Sends one mouse event straight into HandleEvent. A click takes a down and an up call; clicks of
// 2 makes the down event a double click.
void mouse(TSpecViewer& v, uint16_t kind, int32_t col, int32_t row, uint8_t buttons,
           uint8_t clicks = 1) {
  tviewevent ev;
  ev.kind = kind;
  ev.col = col;
  ev.row = row;
  ev.buttons = buttons;
  ev.clicks = clicks;
  v.HandleEvent(ev);
}

TEST(Commands, DragSelectsAndAClickStartsAnEmptySelection) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Viewed<CellViewer> view(dev.get());
  // Cells are at column 10 + 3i; row 1 is line 0.
  mouse(*view.v, kEvMouseDown, 10 + 3 * 2, 1, 1);
  mouse(*view.v, kEvMouseMove, 10 + 3 * 5, 2, 1);
  mouse(*view.v, kEvMouseUp, 10 + 3 * 5, 2, 0);
  EXPECT_EQ(view->selstartofs, 2);
  EXPECT_EQ(view->selendofs, 22);
  mouse(*view.v, kEvMouseDown, 10 + 3 * 9, 4, 1);
  mouse(*view.v, kEvMouseUp, 10 + 3 * 9, 4, 0);
  EXPECT_TRUE(view->selectionempty());
  EXPECT_EQ(view->dd.recofs, 3u * 16 + 9);
  EXPECT_FALSE(view->captured);
}

TEST(Commands, EnterPostsOnceWhileTheRequestIsPending) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Recorder rec;
  Viewed<CellViewer> view(dev.get());
  key(*view.v, kKeyEnter);
  ASSERT_EQ(rec.posted.size(), 1u);
  EXPECT_EQ(rec.posted[0].first, kCmdViewerEnter);
  EXPECT_EQ(rec.posted[0].second, reinterpret_cast<intptr_t>(view.v.get()));
  // A navigation request: posted once (bit 15), Enter swallowed while it is pending.
  view.target.viewkind = kViewHex;
  EXPECT_TRUE(view->GotoTransObject());
  // The posted bit is set in the target itself, and while it is there a second call returns false
  // and posts nothing.
  EXPECT_EQ(view.target.viewkind, kViewHex | kViewPosted);
  EXPECT_FALSE(view->GotoTransObject());
  key(*view.v, kKeyEnter);
  key(*view.v, kKeyEnter | kKeyCtrl);
  ASSERT_EQ(rec.posted.size(), 2u);
  EXPECT_EQ(rec.posted[1].first, kCmdNavigateObject);
  // The command carries the address of the target, not a copy, so the target has to live until the
  // request is handled.
  EXPECT_EQ(rec.posted[1].second, reinterpret_cast<intptr_t>(&view.target));
  // A double click is Enter at the position it started on.
  view.target.viewkind = 0;
  mouse(*view.v, kEvMouseDown, 13, 1, 1);
  mouse(*view.v, kEvMouseUp, 13, 1, 0);
  mouse(*view.v, kEvMouseDown, 13, 1, 1, 2);
  EXPECT_EQ(rec.posted.size(), 3u);
}

// A viewer with one expander line that unfolds two more lines.
struct Folding : ItemViewer {
  explicit Folding(drvdata& d) : ItemViewer(d) {}
  int32_t _linesperrec(const recordbuf&) override { return open ? 4 : 2; }
  int32_t items_per_line(const recordbuf&, int32_t line) override { return line == 0 ? 1 : 7; }
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override {
    if (line == 0) {
      if (item != 0) return false;
      out = itemformat{};
      out.kind = kItemExpander;
      out.format = u"more";
      out.size = 4;
      out.width = 8;
      return true;
    }
    return ItemViewer::get_item_format(b, line - 1, item, out);
  }
  // Returning false leaves the key without effect on other lines. newline 0 keeps the focus on the
  // expander, the one line that stays in place when the rest folds.
  bool OnExpandLines(int32_t line, int32_t, int32_t& newline) override {
    if (line != 0) return false;
    open = !open;
    newline = 0;
    return true;
  }
  bool open = false;
};

TEST(Commands, SpaceTogglesAnExpanderAndNothingElse) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Viewed<Folding> view(dev.get());
  ASSERT_TRUE(view->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
  key(*view.v, kKeySpace);
  EXPECT_TRUE(view->open);
  EXPECT_EQ(view->curlinesperrec(), 4);
  ASSERT_TRUE(view->_vSetFocus(nullptr, 2, 0, kTrackMargin, 0, 0));
  key(*view.v, kKeySpace);
  EXPECT_TRUE(view->open);
  ASSERT_TRUE(view->_vSetFocus(nullptr, 0, 0, kTrackMargin, 0, 0));
  key(*view.v, kKeySpace);
  EXPECT_FALSE(view->open);
}

TEST(Commands, SentToTheParent) {
  test::DevicePtr dev = test::memdevice(std::vector<uint8_t>(8 * 512, 1));
  Viewed<CellViewer> view(dev.get());
  // Drops what setting up the view has sent, so that the last entry comes from the key.
  view.port.sent.clear();
  key(*view.v, kKeyDown);
  ASSERT_FALSE(view.port.sent.empty());
  EXPECT_EQ(view.port.sent.back(), kCmdPositionChanged);
  view.port.sent.clear();
  const uint8_t b = 2;
  ASSERT_EQ(dev_modblock(dev.get(), 0, &b, 0, 1, 70000, 1), 0);
  view->ToggleHidingChanges(view.port.topwindow());
  EXPECT_EQ(view.port.sent.back(), kCmdObjectChanged);
  view->ToggleHidingChanges(view.port.topwindow());
  // The switch is global, so it is reset for the tests that follow.
  hidechanges = 0;
}

// While a worker holds the device the view paints, scrolls, moves and takes Enter at once,
// without reading, and fills in once the worker lets go.
TEST(Commands, TheViewNeverWaitsForAWorker) {
  test::ThreadReader* reader;
  devhandle dev = test::threaddevice(256, &reader);
  Recorder rec;
  Viewed<CellViewer> view(dev.get(), 10);
  std::atomic<bool> locked{false}, release{false};
  std::thread worker([&] {
    locked = DeviceLockToThread(dev.get());
    // The time limit frees the device even if the view does wait for it. The test then fails on
    // its 50 ms checks instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!release && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    DeviceUnlockFromThread(dev.get());
  });
  while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Forgets the reads made while the view was set up, so asked() below shows only those made under
  // the worker's lock.
  reader->clear();
  auto quick = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  view->OnVScroll(5, kScrollRange / 2);  // elsewhere: nothing there is in memory
  EXPECT_LT(quick([&] { test::draw(*view.v, view.port); }), 50);
  EXPECT_LT(quick([&] { view->OnVScroll(2, 0); }), 50);
  EXPECT_LT(quick([&] { key(*view.v, kKeyPgDn); }), 50);
  EXPECT_LT(quick([&] { key(*view.v, kKeyEnter); }), 50);
  EXPECT_LT(quick([&] { view->Idle(); }), 50);
  test::RecordDC dc = test::draw(*view.v, view.port);
  for (int32_t y = 0; y < view.port.rows; y++) EXPECT_EQ(dc.text(y), u"") << y;
  // What could not be read is kept as a pending range in at least one direction, and that is what
  // Idle reads later.
  EXPECT_FALSE(view->pendingdown.Empty() && view->pendingup.Empty());
  EXPECT_TRUE(reader->asked().empty());
  release = true;
  // Joining makes sure that the worker has let go of the device before the view is told so.
  worker.join();
  view.port.paints.clear();
  view->OnDeviceCtxChanged(kCmdDevReleased);
  EXPECT_FALSE(view.port.paints.empty());
  // With the device free again this call does the reading, after which the focused line has text
  // and both pending ranges are empty.
  EXPECT_TRUE(view->Idle());
  dc = test::draw(*view.v, view.port);
  EXPECT_NE(dc.text(view->currecline_draw_pos(view->focusline)), u"");
  EXPECT_TRUE(view->pendingdown.Empty() && view->pendingup.Empty());
}

}  // namespace
}  // namespace vorn
