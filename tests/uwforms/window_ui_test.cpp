// The window and control base on real widgets: keys, mouse, close requests, state, timers and
// dropped files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <thread>
#include <vector>

#include "ui_fixture.h"
#include "uwforms/twindows.h"

namespace vorn {
namespace {

// The handle is made from a RecordingWidget pointer and read back as QWidget. This holds while
// QWidget is the first base at the same address, so don't put another base before it.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// Records what reaches the widget itself.
class RecordingWidget : public QWidget {
 public:
  explicit RecordingWidget(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  // The count shows whether a key got past the control's handler. Accepting ends it here; Qt would
  // offer an ignored key to the parent widget.
  void keyPressEvent(QKeyEvent* e) override {
    ++keys;
    e->accept();
  }
  int keys = 0;
};

// A control that records its events; clears key events when asked.
class RecCtrl : public TUIObjectCtrl {
 public:
  bool CreateUIControl() override {
    auto* w = new RecordingWidget(nullptr);  // parented by UICreate
    uiobj = reinterpret_cast<HostObj>(w);
    return true;
  }
  // The copy is taken before anything can clear the event, so events holds what arrived. The base
  // handler runs even after a clear and then sees the cleared event.
  void HandleEvent(TQueueEvent& ev) override {
    events.push_back(ev);
    if (clearkeys && (ev.kind == evKeyDown || ev.kind == evKeyUp)) ClearEvent(ev);
    TUIObjectCtrl::HandleEvent(ev);
  }
  // For cmFilesDropped, info is the address of the file list. The list is copied so that a test
  // can read it after the call has returned.
  int32_t OnCommand(int32_t id, intptr_t info) override {
    if (id == cmFilesDropped) dropped = *reinterpret_cast<TDroppedFiles*>(info);
    return 0;
  }
  void OnTimer(int32_t id) override { timers.push_back(id); }
  // The downcast is valid because CreateUIControl makes no other kind of widget. The result is
  // null after DestroyWindow.
  RecordingWidget* widget() { return static_cast<RecordingWidget*>(W(uiobj)); }
  std::vector<TQueueEvent> events;
  std::vector<int32_t> timers;
  TDroppedFiles dropped;
  bool clearkeys = false;
};

// Answers close requests with a result the test sets and counts them; other commands go on to
// TWindow. A nonzero result keeps the window open, zero lets the toolkit close it.
class FormWindow : public TWindow {
 public:
  FormWindow() : TWindow(nullptr, u"Form", 0, 5) {
    isform = true;
    embeddedchild = false;
  }
  int32_t OnCommand(int32_t id, intptr_t info) override {
    if (id == cmCloseRequest) {
      ++closerequests;
      return closeresult;
    }
    return TWindow::OnCommand(id, info);
  }
  int closerequests = 0;
  int32_t closeresult = 0;
};

class WindowUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(form.Create());
    form.Show(true);
    // The parent and the event switches are set before Create builds the widget.
    ctrl.parent = &form;
    ctrl.evkeydown = ctrl.evkeyup = ctrl.evmousedown = ctrl.evmouseup = ctrl.evmousemove =
        ctrl.evwheel = ctrl.evdragdrop = true;
    ASSERT_TRUE(ctrl.Create());
    // The size 100 by 50 is read back by the state test as client rectangle and widget width.
    ctrl.UISetBounds(10, 10, 100, 50);
  }
  FormWindow form;
  // Declared after form so that it is destroyed first, while its parent still exists.
  RecCtrl ctrl;
};

TEST_F(WindowUiTest, KeysBecomeKeyWords) {
  // A key word has the key in its high byte and the shift state in its low byte: 3 for Shift, 4
  // for Ctrl, 8 for Alt, so Ctrl+A is 0x1E04. Plain characters such as a or ! come in charcode
  // with a high byte of 0, while space fills both. The keypad digit gives the same word as the
  // digit row.
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    const char* text;
    uint16_t keycode;
    char16_t ch;
  } cases[] = {
      {"a", Qt::Key_A, Qt::NoModifier, "a", 0x0000, u'a'},
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, "\x01", 0x1E04, 0},
      {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "\r", 0x1C03, 0},
      {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, "1", 0x0204, 0},
      {"Ctrl+keypad 1", Qt::Key_1, Qt::ControlModifier | Qt::KeypadModifier, "1", 0x0204, 0},
      {"F12", Qt::Key_F12, Qt::NoModifier, "", 0x5800, 0},
      {"space", Qt::Key_Space, Qt::NoModifier, " ", 0x3900, u' '},
      {"Shift+1 gives !", Qt::Key_Exclam, Qt::ShiftModifier, "!", 0x0003, u'!'},
      {"Alt+X", Qt::Key_X, Qt::AltModifier, "x", 0x2D08, 0},
  };
  for (const auto& c : cases) {
    ctrl.events.clear();
    // The event carries no native scan code, so the expected high byte can come only from the Qt
    // key value.
    QKeyEvent ke(QEvent::KeyPress, c.key, c.mods, QString::fromLatin1(c.text));
    QApplication::sendEvent(ctrl.widget(), &ke);
    // Stops the test here, since the checks below index the first event.
    ASSERT_EQ(ctrl.events.size(), 1u) << c.name;
    EXPECT_EQ(ctrl.events[0].kind, evKeyDown) << c.name;
    EXPECT_EQ(ctrl.events[0].keycode, c.keycode) << c.name;
    EXPECT_EQ(ctrl.events[0].charcode, c.ch) << c.name;
  }
  // A bare modifier gives nothing.
  ctrl.events.clear();
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QApplication::sendEvent(ctrl.widget(), &shift);
  EXPECT_TRUE(ctrl.events.empty());
}

TEST_F(WindowUiTest, KeyPassesOnOnlyWhenLeftUncleared) {
  auto press = [&] {
    QKeyEvent ke(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(ctrl.widget(), &ke);
  };
  press();
  EXPECT_EQ(ctrl.widget()->keys, 1);  // uncleared: the toolkit gets it
  ctrl.clearkeys = true;
  press();
  EXPECT_EQ(ctrl.widget()->keys, 1);  // cleared by the handler: swallowed
  ctrl.clearkeys = false;
  ctrl.Enable(false);
  // clearkeys is off again, so if neither count moves now, the disabled state is the cause and not
  // the clearing.
  size_t before = ctrl.events.size();
  press();
  EXPECT_EQ(ctrl.events.size(), before);  // not taken
  EXPECT_EQ(ctrl.widget()->keys, 1);      // and swallowed
}

TEST_F(WindowUiTest, MouseAndWheel) {
  QWidget* w = ctrl.widget();
  // The fractions tell rounding from truncation: 7.6 must arrive as 8, and 5.4 as 5.
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(5.4, 7.6), w->mapToGlobal(QPointF(5.4, 7.6)),
                   Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
  QApplication::sendEvent(w, &down);
  // No button changes during a move, so the expected 1 comes from the set of held buttons, here
  // the left one.
  QMouseEvent move(QEvent::MouseMove, QPointF(9, 11), w->mapToGlobal(QPointF(9, 11)),
                   Qt::NoButton, Qt::LeftButton, Qt::ControlModifier);
  QApplication::sendEvent(w, &move);
  // The wheel happens at 40, 40, yet its event must repeat the position of the move and the button
  // of the press. The three events therefore depend on being sent in this order.
  QWheelEvent wheel(QPointF(40, 40), w->mapToGlobal(QPointF(40, 40)), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &wheel);
  ASSERT_EQ(ctrl.events.size(), 3u);
  const TQueueEvent& d = ctrl.events[0];
  EXPECT_EQ(d.kind, evMouseDown);
  EXPECT_EQ(d.buttons, 2);
  EXPECT_EQ(d.shift, 1);
  EXPECT_EQ(d.x, 5);
  EXPECT_EQ(d.y, 8);
  const TQueueEvent& m = ctrl.events[1];
  EXPECT_EQ(m.kind, evMouseMove);
  EXPECT_EQ(m.buttons, 1);
  EXPECT_EQ(m.control, 1);
  const TQueueEvent& k = ctrl.events[2];
  EXPECT_EQ(k.kind, evMouseWheel);
  EXPECT_EQ(k.buttons, 2);  // of the last down or up
  EXPECT_EQ(k.x, 9);        // the last mouse position
  EXPECT_EQ(k.y, 11);
  EXPECT_EQ(k.wheel, 120);
  EXPECT_TRUE(wheel.isAccepted());
}

TEST_F(WindowUiTest, CloseRequest) {
  QWidget* f = W(form.uiobj);
  ASSERT_TRUE(f->isVisible());
  form.Enable(false);
  // close returns false when the widget's close event was ignored.
  EXPECT_FALSE(f->close());  // disabled: nothing happens
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(form.closerequests, 0);
  form.Enable(true);
  form.closeresult = 1;  // handled: the window closes its own way
  EXPECT_FALSE(f->close());
  EXPECT_TRUE(f->isVisible());
  EXPECT_EQ(form.closerequests, 1);
  form.closeresult = 0;  // left unchanged: the toolkit closes it
  EXPECT_TRUE(f->close());
  EXPECT_FALSE(f->isVisible());
  // Closing hides the widget but leaves the form's handle set.
  EXPECT_NE(form.uiobj, nullptr);
}

TEST_F(WindowUiTest, StateTextsAndThreads) {
  EXPECT_TRUE(ctrl.ViewEnabled());
  form.Enable(false);
  EXPECT_FALSE(ctrl.ViewEnabled());  // embedded child of a disabled window
  // The control's own flag is untouched; ViewEnabled also takes the window above it into account.
  EXPECT_TRUE(ctrl.enabled);
  form.Enable(true);

  char16_t buf[16];
  // A marker that the call has to overwrite: even when there is no text and the result is false,
  // the buffer must end up as an empty string.
  buf[0] = u'x';
  EXPECT_FALSE(ctrl.GetUIText(buf, 15, true));
  EXPECT_EQ(buf[0], 0);
  EXPECT_TRUE(form.SetTextW(u"A rather long caption"));
  // The limit leaves out the terminator: 7 gives the seven characters of "A rathe" plus a zero,
  // which exactly fills the eight bytes of b8 below.
  EXPECT_TRUE(form.GetUIText(buf, 7, true));
  EXPECT_EQ(std::u16string(buf), u"A rathe");
  char b8[8];
  EXPECT_TRUE(form.GetUIText(b8, 7, false));
  EXPECT_STREQ(b8, "A rathe");

  TRectF r;
  EXPECT_TRUE(ctrl.UIGetClientRect(r));
  EXPECT_EQ(r.Right, 100);
  EXPECT_EQ(r.Bottom, 50);

  // Off the UI thread nothing touches the toolkit.
  bool bounds = true, shown = true;
  // bounds starts as true, so only a refused call can make it false. The size and visibility
  // checks after the join show that the widget kept its state.
  std::thread t([&] {
    bounds = ctrl.UISetBounds(0, 0, 5, 5);
    ctrl.Show(false);
    shown = ctrl.visible;
  });
  // The UI thread handles no events while it waits here, so a call that handed its work over and
  // waited for it would hang. Joining first also makes the thread's results safe to read.
  t.join();
  EXPECT_FALSE(bounds);
  EXPECT_TRUE(shown);
  EXPECT_EQ(ctrl.widget()->width(), 100);
  EXPECT_TRUE(ctrl.widget()->isVisible());

  // Without a toolkit object a later Create builds a new one.
  EXPECT_TRUE(ctrl.DestroyWindow());
  EXPECT_EQ(ctrl.uiobj, nullptr);
  // A second destroy finds no object and reports false.
  EXPECT_FALSE(ctrl.DestroyWindow());
  EXPECT_TRUE(ctrl.Create());
  EXPECT_NE(ctrl.uiobj, nullptr);
}

TEST_F(WindowUiTest, TimersAndDroppedFiles) {
  HostTimer t = ctrl.CreateTimer(5, 10);
  ASSERT_NE(t, nullptr);
  // Waiting for two ticks shows that the timer repeats and does not fire just once.
  EXPECT_TRUE(test::pumpUntil([&] { return ctrl.timers.size() >= 2; }, 3000));
  // The handle is cleared through the reference. The pumping below leaves time for several ticks
  // if the timer were still running.
  ctrl.DestroyTimer(t);
  EXPECT_EQ(t, nullptr);
  size_t n = ctrl.timers.size();
  test::pumpFor(60);
  EXPECT_EQ(ctrl.timers.size(), n);
  EXPECT_EQ(ctrl.timers[0], 5);

  QMimeData md;
  // The web address is not a local file and must be missing from the result, while the two paths
  // keep their order. The bytes C3 A9 are é in UTF-8 and must arrive as one UTF-16 unit. The
  // events only point to md, so it has to outlive both.
  md.setUrls({QUrl::fromLocalFile("/tmp/one.img"), QUrl("https://example.org/x"),
              QUrl::fromLocalFile("/tmp/two \xC3\xA9.img")});
  // The source offers move as well, but the control must settle on copy.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, &md, Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(ctrl.widget(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &md, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ctrl.widget(), &drop);
  EXPECT_EQ(ctrl.dropped, (TDroppedFiles{u"/tmp/one.img", u"/tmp/two \u00e9.img"}));

  QMimeData text;
  text.setText("no files");
  // Text without any file address gives nothing to drop, so the drag is turned away on entry.
  QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(ctrl.widget(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

}  // namespace
}  // namespace vorn
