// The simple controls on real widgets: notifications, value display and the rules that need
// the toolkit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <memory>

#include "ui_fixture.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Drives the simple controls through the Qt widgets behind them. A test places controls on the
// fixture's form with add, changes them through their own methods or by acting on the widget, and
// then checks the widget's state and the commands the form has recorded. W turns a control's
// opaque handle into a QWidget; the casts that follow it are static, so each must name the widget
// class the control really created. Most commands are recorded at once, but button commands wait
// in the queue until the test drains it. The link test swaps the global URL launcher and puts the
// default back.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

class ControlsUi : public test::ViewsUi {};

TEST_F(ControlsUi, TrackBarNotifiesOnlyUserMoves) {
  auto* t = add(std::make_unique<TTrackCtrl>(&form, TRect{10, 10, 200, 40}));
  ASSERT_TRUE(t->uiobj);
  t->SetMax(50);
  // SetPos returns the position it replaces, first 0 and then 20, and sends no command however
  // often the program calls it.
  EXPECT_EQ(t->SetPos(20), 0);
  EXPECT_EQ(t->SetPos(30), 20);
  EXPECT_EQ(form.count(cmTrackBarMoved), 0);
  // triggerAction takes the slider's own path for a user's step. It moves from 30 by one single
  // step to 31, and that value is also left in notifyparam for the form to read.
  static_cast<QSlider*>(W(t->uiobj))->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  ASSERT_EQ(form.count(cmTrackBarMoved), 1);
  EXPECT_EQ(t->GetPos(), 31);
  EXPECT_EQ(t->notifyparam, 31);
}

TEST_F(ControlsUi, RadioClusterNoneAndChanges) {
  // The nullptr ends the array, so the cluster counts three items.
  const char16_t* items[] = {u"One", u"Two", u"Three", nullptr};
  auto* c = add(std::make_unique<TCluster>(&form, TRect{10, 10, 200, 100}, 0x40,
                                           TListStr::array(items), 0));
  ASSERT_EQ(c->count, 3);
  // The second item's caption gains the digit 1 followed by U+0332, a combining low line that
  // underlines it.
  EXPECT_EQ(c->ItemCaption(1), u"Two (1\u0332)");
  c->setint32(-1);
  EXPECT_EQ(c->getint32(), -1);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(static_cast<QRadioButton*>(W(c->boxes[i]))->isChecked());
  EXPECT_EQ(form.count(cmItemChanged), 0);  // setting a value announces nothing

  // click() acts as the user would, so going from no choice to item 1 is announced once, with the
  // item's index as parameter.
  static_cast<QRadioButton*>(W(c->boxes[1]))->click();
  EXPECT_EQ(c->getint32(), 1);
  ASSERT_EQ(form.count(cmItemChanged), 1);
  EXPECT_EQ(form.params.back(), 1);
  // Only the ticked item is in the focus order.
  EXPECT_EQ(W(c->boxes[1])->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(W(c->boxes[0])->focusPolicy(), Qt::NoFocus);
  // A change that leaves the group at -1 is not announced.
  c->UIOnChangeIndex(1, 0);
  // Unticking the current item leaves no choice, so the value goes from 1 to -1 while the count of
  // announcements stays at 1.
  EXPECT_EQ(c->getint32(), -1);
  EXPECT_EQ(form.count(cmItemChanged), 1);
  c->ClickIndex(2);
  EXPECT_EQ(c->getint32(), 2);
  EXPECT_EQ(form.count(cmItemChanged), 2);
  // Bit i of the mask enables item i: 0b011 keeps items 0 and 1 and disables item 2.
  c->SetEnableMask(0b011);
  c->ClickIndex(2);  // disabled item: nothing
  EXPECT_EQ(form.count(cmItemChanged), 2);
  EXPECT_FALSE(W(c->boxes[2])->isEnabled());
}

TEST_F(ControlsUi, ThreeStateAndPlainCheckClusters) {
  // The list is zero-separated; the literal's own terminator after the last \0 forms the empty
  // string that ends it, giving two items.
  auto* c = add(std::make_unique<TCluster>(&form, TRect{10, 10, 200, 100}, 3 | 0x10,
                                           TListStr::text(u"A\0B\0"), 0));
  ASSERT_EQ(c->count, 2);
  c->setint32(0x10001);
  EXPECT_EQ(static_cast<QCheckBox*>(W(c->boxes[0]))->checkState(), Qt::PartiallyChecked);
  EXPECT_EQ(static_cast<QCheckBox*>(W(c->boxes[1]))->checkState(), Qt::Unchecked);
  static_cast<QCheckBox*>(W(c->boxes[1]))->click();  // the toolkit's cycle: third state next
  // Qt goes from unticked to partly ticked to ticked. The third state of item 1 sets bits 1 and
  // 17, so 0x10001 | 0x20002 = 0x30003; the next click clears bit 17 and leaves 0x10003.
  EXPECT_EQ(uint32_t(c->getint32()), 0x30003u);
  static_cast<QCheckBox*>(W(c->boxes[1]))->click();
  EXPECT_EQ(uint32_t(c->getint32()), 0x10003u);
  // The parameter is the index of the item that changed, not the cluster's value.
  EXPECT_EQ(form.params.back(), 1);

  auto* p = add(std::make_unique<TCluster>(&form, TRect{10, 110, 200, 200}, 3 | 0x20 | 0x10,
                                           TListStr::text(u"A\0B\0"), 0));
  // In plain mode an item's state is stored as a number, so 2 in the lowest bits is item 0 in the
  // third state, without bit 16.
  p->setint32(2);
  EXPECT_EQ(static_cast<QCheckBox*>(W(p->boxes[0]))->checkState(), Qt::PartiallyChecked);

  // Separate labels: clicking a label hides or shows its box.
  auto* l = add(std::make_unique<TCluster>(&form, TRect{210, 10, 390, 100}, 3 | 0x80 | 0x10,
                                           TListStr::text(u"X\0Y\0"), 0));
  l->setint32(0x1);  // item 0 shown ticked, item 1 hidden
  // isVisibleTo asks about the box relative to its container, so the answer does not depend on the
  // form being on screen.
  EXPECT_FALSE(W(l->boxes[1])->isVisibleTo(W(l->uiobj)));
  l->UIOnLabelClick(1);
  EXPECT_TRUE(W(l->boxes[1])->isVisibleTo(W(l->uiobj)));
  // Item 1 in state 2 adds bits 1 and 17 to the value 1, giving 0x20003. Hiding item 0 then clears
  // its bit 0, leaving 0x20002.
  EXPECT_EQ(uint32_t(l->getint32()), 0x20003u);  // shown unticked: state 2
  l->UIOnLabelClick(0);
  EXPECT_EQ(uint32_t(l->getint32()), 0x20002u);
}

std::vector<std::string> g_urls;
// Takes the launcher's place and only notes the address; returning true reports a successful
// start.
bool Record(const std::string& u) {
  g_urls.push_back(u);
  return true;
}

TEST_F(ControlsUi, LinksSendCommandsOrOpenAddresses) {
  // A target given as an id makes the link send that number as a command; a target given as text
  // is an address to open.
  auto* cmd = add(std::make_unique<TLink>(&form, TRect{10, 10, 300, 30}, TextArg(u"Settings"),
                                          TextArg::id(300), 0));
  ASSERT_TRUE(cmd->uiobj);
  EXPECT_LT(W(cmd->uiobj)->width(), 290);  // as wide as its caption
  EXPECT_EQ(static_cast<QLabel*>(W(cmd->uiobj))->palette().color(QPalette::WindowText),
            QColor(0, 0, 255));
  QPoint at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, W(cmd->uiobj)->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // A click is a press followed by a release, and by the time of the release no button is held any
  // more. sendEvent delivers both at once, so the command can be counted without running an event
  // loop.
  QMouseEvent release(QEvent::MouseButtonRelease, at, W(cmd->uiobj)->mapToGlobal(at),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(W(cmd->uiobj), &press);
  QApplication::sendEvent(W(cmd->uiobj), &release);
  EXPECT_EQ(form.count(300), 1);

  SetUrlLauncher(Record);
  g_urls.clear();
  auto* web = add(std::make_unique<TLink>(&form, TRect{10, 40, 300, 60}, TextArg(u"Web"),
                                          TextArg(u"https://example.org/"), 0));
  web->UIOnClick();
  auto* bad = add(std::make_unique<TLink>(&form, TRect{10, 70, 300, 90}, TextArg(u"Bad"),
                                          TextArg(u"file:///etc/shadow"), 0));
  bad->UIOnClick();
  SetUrlLauncher(nullptr);
  // Only the web address got as far as the launcher; the file address was refused before it.
  EXPECT_EQ(g_urls, std::vector<std::string>{"https://example.org/"});
  web->UIOnMouseEnter();
  EXPECT_TRUE(W(web->uiobj)->font().underline());
  web->UIOnMouseLeave();
  EXPECT_FALSE(W(web->uiobj)->font().underline());
}

TEST_F(ControlsUi, ButtonsPostTheirCommandAndSplitPartPlusOne) {
  auto* b = add(std::make_unique<TButtonCtrl>(&form, TRect{10, 10, 150, 28}, TextArg(u"Go"),
                                              uint16_t(0x500), TButtonCtrl::kSplit | 1));
  ASSERT_TRUE(b->splitbutton);
  // The split part is clicked first and posts the main command plus one, 0x501.
  static_cast<QToolButton*>(W(b->splitbutton))->click();
  static_cast<QPushButton*>(W(b->mainbutton))->click();
  EXPECT_EQ(form.count(0x501), 0);  // posted, not sent
  int32_t quit = 0;
  AfxDrainQueue(512, 200, quit);  // no main window here: the test runs the queue
  EXPECT_EQ(form.count(0x500), 1);
  EXPECT_EQ(form.count(0x501), 1);
  // Enabling or disabling the control must reach the split part too, which is a widget of its own.
  b->Enable(false);
  EXPECT_FALSE(W(b->splitbutton)->isEnabled());
  auto* d = add(std::make_unique<TButtonCtrl>(&form, TRect{10, 40, 150, 58}, TextArg(u"No"),
                                              uint16_t(0x502), TButtonCtrl::kDisabled));
  EXPECT_FALSE(W(d->uiobj)->isEnabled());
}

TEST_F(ControlsUi, StatusProgressGroupAndDroppedFiles) {
  auto* s = add(std::make_unique<TStatusCtrl>(&form, TRect{0, 270, 400, 290}));
  const int32_t widths[] = {10, 0, 5};
  s->SetParts(3, widths);
  // A zero width ends the list, so {10, 0, 5} makes one part and index 1 is refused below.
  EXPECT_EQ(s->PartCount(), 1);
  EXPECT_TRUE(s->SetUIPartText(0, u"Ready"));
  EXPECT_FALSE(s->SetUIPartText(1, u"x"));
  const int32_t two[] = {10, 5};
  s->SetParts(2, two);
  ASSERT_EQ(s->PartCount(), 2);
  // Widths are in characters of 8 pixels: 10 gives 80. The last part ignores its 5 and fills the
  // remaining 320 of 400.
  EXPECT_EQ(W(s->PartControl(0))->width(), 10 * 8);
  EXPECT_EQ(W(s->PartControl(1))->width(), 400 - 80);

  auto* p = add(std::make_unique<TProgressCtrl>(&form, TRect{10, 200, 200, 218}));
  auto* bar = static_cast<QProgressBar*>(W(p->uiobj));
  // Qt shows a busy bar when minimum and maximum are both 0. The control starts that way, switches
  // to a maximum of 100 at the first real position and returns to it on -1.
  EXPECT_EQ(bar->maximum(), 0);  // marquee
  p->SetPos(40);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 40);
  p->SetPos(-1);
  EXPECT_EQ(bar->maximum(), 0);

  auto* rule = add(std::make_unique<TGroupBoxCtrl>(&form, TRect{10, 100, 200, 118}, TextArg()));
  // Without a caption a box one line of 18 pixels tall shrinks to a rule of 18 / 8 = 2 pixels.
  EXPECT_EQ(W(rule->uiobj)->height(), 18 / 8);
  auto* box = add(std::make_unique<TGroupBoxCtrl>(&form, TRect{10, 120, 200, 190}, TextArg(u"Box")));
  EXPECT_EQ(box->content, box->uiobj);

  // Dropped files reaching a view go on to its owner.
  TDroppedFiles files{u"/tmp/a"};
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.id = cmFilesDropped;
  ev.info = reinterpret_cast<intptr_t>(&files);
  // The event is passed by reference and cleared once the owner has taken it. The form receives
  // the same pointer, so the file list must live until the delivery is over.
  s->HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  ASSERT_EQ(form.count(cmFilesDropped), 1);
  EXPECT_EQ(form.commands.back().second, reinterpret_cast<intptr_t>(&files));
}

}  // namespace
}  // namespace vorn
