// The dialog without a toolkit: unit mapping, anchors, the data record and its write-back, the
// close protocol, the event order, pages, tool clusters and check lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "uwforms/inputs.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_metrics.h"

namespace vorn {
namespace {

// Checks the dialog code without creating widgets. The first tests map plain rectangles between
// layout units and pixels; the later ones build a TDialog, fill it from a record and close it by
// calling EndModal or HandleEvent directly. As no modal loop runs, those closing tests set the
// modal flag themselves, and an end that is refused shows as that flag still being set. Character
// width, line height and dialog height percentage are globals, so Units sets them for one scope
// and puts the old values back, which keeps a test's pixel numbers from leaking into the next.
struct Units {
  Units(int32_t cw, int32_t lh, int32_t hp = 100) : oldcw(uicharwidth), oldlh(uilineheight), oldhp(dialogheight) {
    uicharwidth = cw;
    uilineheight = lh;
    dialogheight = hp;
  }
  ~Units() {
    uicharwidth = oldcw;
    uilineheight = oldlh;
    dialogheight = oldhp;
  }
  int32_t oldcw, oldlh, oldhp;
};

bool Same(const TRect& a, const TRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

TEST(DialogUnits, MappingPixelAndLayoutRectangles) {
  Units u(8, 13);
  // Four negative edges mark a rectangle that already holds pixels, stored negated. The first call
  // therefore leaves it alone, and dlg_mapViewrect only turns the signs round.
  TRect pix{-10, -20, -30, -40};
  dlg_mapviewlogrect(pix);
  EXPECT_TRUE(Same(pix, TRect{-10, -20, -30, -40}));  // already pixels
  TRect r = pix;
  dlg_mapViewrect(r);
  EXPECT_TRUE(Same(r, TRect{10, 20, 30, 40}));

  TRect lay{-10, 5, 30, 40};  // one negative edge alone is not a pixel rectangle
  dlg_mapviewlogrect(lay);
  // With units of 8 by 13 each edge is multiplied and stored negated: -10 * 8 becomes 80, 5 * 13
  // becomes -65, 30 * 8 becomes -240 and 40 * 13 becomes -520.
  EXPECT_TRUE(Same(lay, TRect{80, -65, -240, -520}));
  TRect pos{1, 2, 11, 4};
  dlg_mapViewrect(pos);
  EXPECT_TRUE(Same(pos, TRect{8, 26, 88, 52}));
}

TEST(DialogUnits, HeightCorrection) {
  struct Case {
    int32_t percent;
    // Of these percentages only 90 stretches the 26 pixels, to 29; at 100 and 120 the height stays
    // as it is. Passing false switches the correction off whatever the percentage.
    int32_t height;
  } cases[] = {{90, 29}, {100, 26}, {120, 26}};
  for (const auto& c : cases) {
    Units u(8, 13, c.percent);
    TRect r{0, 1, 4, 3};  // two lines of 13 pixels
    dlg_mapViewrectex(r, true);
    EXPECT_EQ(r.Bottom - r.Top, c.height) << c.percent;
    TRect plain{0, 1, 4, 3};
    dlg_mapViewrectex(plain, false);
    EXPECT_EQ(plain.Bottom - plain.Top, 26);
  }
}

TEST(DialogUnits, GrowAndMoveInOwnUnits) {
  TRect lay{1, 1, 5, 5};
  dlg_growviewlogrect(lay, 0, 2, 0, 0);
  // The amount is added to the top edge only, in the rectangle's own units, so here it means 2
  // lines.
  EXPECT_TRUE(Same(lay, TRect{1, 3, 5, 5}));
  TRect pix{-10, -10, -50, -50};
  dlg_growviewlogrect(pix, 0, 2, 0, 0);
  TRect shown = pix;
  dlg_mapViewrect(shown);
  // The stored edges are negative, so growing has to work against the sign for 10 to become 12 on
  // screen.
  EXPECT_TRUE(Same(shown, TRect{10, 12, 50, 50}));  // 2 pixels down
  dlg_moveviewlogrect(pix, 3, 4);
  shown = pix;
  dlg_mapViewrect(shown);
  // Moving shifts all four edges: 3 to the right takes 10 and 50 to 13 and 53, 4 down takes 12 and
  // 50 to 16 and 54.
  EXPECT_TRUE(Same(shown, TRect{13, 16, 53, 54}));
}

TEST(DialogUnits, AnchorsFromRegions) {
  Units u(8, 18);
  // A region right of column 30 that moves right; one below line 10 that moves down; one in
  // the middle that grows both ways.
  const TResizableRect regions[] = {
      {{30, 0, 60, 20}, true, false},
      {{0, 10, 60, 20}, false, true},
      {{5, 2, 25, 8}, true, true},
  };
  struct Case {
    TRect view;  // pixels
    uint8_t anchors;
  } cases[] = {
      {{31 * 8, 11 * 18, 35 * 8, 12 * 18}, kAnchorRight | kAnchorBottom},
      {{31 * 8, 1 * 18, 35 * 8, 2 * 18}, kAnchorTop | kAnchorRight},
      {{1 * 8, 11 * 18, 5 * 8, 12 * 18}, kAnchorLeft | kAnchorBottom},
      {{1 * 8, 1 * 18, 10 * 8, 3 * 18}, kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom},
      {{1 * 8, 1 * 18, 3 * 8, 1 * 18 + 5}, kAnchorLeft | kAnchorTop},
  };
  for (const auto& c : cases) EXPECT_EQ(DlgAnchorsFor(c.view, regions, 3), c.anchors);
}

TEST(DialogUnits, HLineAndTabRects) {
  TRect line = DlgHLineRect(TRect{1, 3, 20, 3}, 18);
  dlg_mapViewrect(line);
  // A line of no height sits directly above its coordinate: 3 * 18 = 54 is the bottom and 52 the
  // top.
  EXPECT_EQ(line.Top, 52);
  EXPECT_EQ(line.Bottom, 54);
  TRect mid = DlgHLineRect(TRect{1, 3, 20, 4}, 18);
  dlg_mapViewrect(mid);
  // A line given one text line of room is centred in it, from 61 to 63, again 2 pixels thick.
  EXPECT_EQ(mid.Top, 3 * 18 + 9 - 2);
  EXPECT_EQ(mid.Bottom, 4 * 18 - 9);
  TRect rect{0, 0, 40, 12}, page;
  // The first rectangle is changed in place to the tab control's own area, and the second receives
  // the area for the pages.
  DlgTabRects(rect, page);
  EXPECT_TRUE(Same(rect, TRect{1, 0, 39, 11}));
  EXPECT_TRUE(Same(page, TRect{2, 1, 36, 10}));
}

// Tick reports true only when enough calls and enough time have both passed. Calls alone are not
// enough, as the 512th at 50 ms shows, and a true result starts the count again from 0.
TEST(DialogLoop, BudgetRestartsAfter512AndTheTimeSlice) {
  TLoopBudget b;
  for (int i = 0; i < 511; ++i) EXPECT_FALSE(b.Tick(1000));
  EXPECT_FALSE(b.Tick(1050));  // 512th, 50 ms after the 256th
  EXPECT_TRUE(b.Tick(1100));   // 100 ms since the 256th
  EXPECT_EQ(b.count, 0);
  TLoopBudget back;
  for (int i = 0; i < 511; ++i) back.Tick(5000);
  // A negative time difference counts as a spent slice; otherwise the budget could not run out
  // until the clock had caught up.
  EXPECT_TRUE(back.Tick(10));  // the clock went backwards
}

// A view with a settable validity and a 4-byte part.
class TestView : public TView {
 public:
  TestView() : TView(nullptr, TRect{0, 0, 4, 1}) {}
  // SetData and GetData must move exactly the number of bytes given here, because the dialog
  // places the next view's part right behind them.
  int32_t DataSize() override { return 4; }
  void SetData(const void* p) override { value = ReadPart<int32_t>(p); }
  void GetData(void* p) override { WritePart<int32_t>(p, value); }
  bool ValidData() override { return valid; }
  void OnParentEvent(TQueueEvent& ev) override {
    // Consuming means clearing the event. The second test then no longer sees a command, so a
    // consumed id is not added to seen.
    if (ev.kind == evCommand && ev.id == consume) ev = TQueueEvent{};
    if (ev.kind == evCommand) seen.push_back(ev.id);
  }
  int32_t value = 0;
  bool valid = true;
  int32_t consume = -100;
  std::vector<int32_t> seen;
};

TEST(DialogRecord, OffsetsFollowInsertionOrder) {
  TDialog d(TRect{0, 0, 40, 10}, TextArg(u"Record"), 1);
  TCluster* c = d.NewCluster(TRect{1, 1, 20, 3}, 0, TListStr::text(u"a\tb\tc"), 0);
  d.NewText(TRect{1, 3, 10, 4}, TextArg(u"Label"));
  TInputInt* in = d.NewFormatInput(TRect{1, 4, 20, 5}, 8, 0, TInputFormat(u"%I"));
  d.NewButton(TRect{1, 6, 10, 7}, TextArg(u"&OK"), 1, 1);
  TComboBoxCtrl* cb = d.NewComboBox(TRect{1, 8, 20, 9}, TListStr::text(u"x\ty\tz"), 0);
  ASSERT_TRUE(c && in && cb);
  // The cluster takes 4 bytes at offset 0, the 8-byte number follows at 4 and the combo box's 4
  // bytes at 12. The label and the button add nothing, though they were inserted in between.
  EXPECT_EQ(d.RecordSize(), 16);

  uint8_t rec[16] = {};
  WritePart<uint32_t>(rec, 2);
  WritePart<int64_t>(rec + 4, 0x1122334455667788LL);
  WritePart<int32_t>(rec + 12, 1);
  d.SetData(rec);
  uint8_t out[16];
  // The filler makes any byte that GetData fails to write stand out in the comparisons below.
  std::memset(out, 0xEE, sizeof out);
  d.GetData(out);
  EXPECT_EQ(ReadPart<uint32_t>(out), 2u);
  EXPECT_EQ(ReadPart<int64_t>(out + 4), 0x1122334455667788LL);
  EXPECT_EQ(ReadPart<int32_t>(out + 12), 1);
}

TEST(DialogRecord, WrittenOnlyOnAcceptingResults) {
  for (int32_t r : {2, 0, -1, 1, 10, 0x400}) {
    TDialog d(TRect{0, 0, 20, 5}, TextArg(), 1);
    auto* v = new TestView;
    ASSERT_TRUE(d.InsertView(v));
    int32_t rec = 5;
    // Loads the record into the views and keeps its address for the write-back, so it must come
    // before the edit and rec must outlive the end.
    d.OnInitDialog(&rec);
    d.SetModalStateFlag(true);
    v->value = 9;  // edited
    d.EndModal(r);
    EXPECT_EQ(d.result, r);
    EXPECT_FALSE(d.GetModalStateFlag());
    // 2, 0 and -1 leave the caller's 5 in place; any other result tried here, 0x400 included,
    // copies the edited 9 back.
    EXPECT_EQ(rec, (r == 2 || r == 0 || r == -1) ? 5 : 9) << r;
  }
}

// Refuses the end of a dialog by clearing the announcement that EndModal sends to the handler
// before it closes.
void ConsumeEnding(TDialog*, TQueueEvent& ev) {
  if (ev.kind == evCommand && ev.id == cmDialogEnding) ev = TQueueEvent{};
}

TEST(DialogClose, ValidationAndVeto) {
  // Validation fails on OK: the record holds what was written, the dialog stays open, Cancel
  // then ends it with 2.
  TDialog d(TRect{0, 0, 20, 5}, TextArg(), 1);
  auto* v = new TestView;
  d.InsertView(v);
  int32_t rec = 1;
  d.OnInitDialog(&rec);
  d.SetModalStateFlag(true);
  d.result = -1;
  v->value = 7;
  v->valid = false;
  d.EndModal(1);
  EXPECT_TRUE(d.GetModalStateFlag());
  // The write-back comes before the validation, so a changed record does not prove that the dialog
  // was accepted; only the result does.
  EXPECT_EQ(rec, 7);
  // Cancel does not ask the views, so it ends the dialog although v is still invalid.
  d.EndModal(2);
  EXPECT_EQ(d.result, 2);

  // A handler consuming command 26 keeps the dialog open, although the record was written.
  TDialog e(TRect{0, 0, 20, 5}, TextArg(), 1);
  auto* w = new TestView;
  e.InsertView(w);
  int32_t rec2 = 0;
  e.OnInitDialog(&rec2);
  e.SetModalStateFlag(true);
  e.result = -1;
  e.SetEventHandler(ConsumeEnding);
  w->value = 3;
  e.EndModal(1);
  EXPECT_TRUE(e.GetModalStateFlag());
  // A refused end leaves the result as it was, here the -1 set above.
  EXPECT_EQ(e.result, -1);
  EXPECT_EQ(rec2, 3);
}

class RefusingDialog : public TDialog {
 public:
  RefusingDialog() : TDialog(TRect{0, 0, 20, 5}, TextArg(), 1) {}
  // Valid is asked with the result the dialog would end with. The default 0 matches no command
  // used here and so refuses nothing.
  bool Valid(int32_t command) override { return command != refuse; }
  int32_t refuse = 0;
};

TQueueEvent Command(TDialog* d, int32_t id) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = id;
  return ev;
}

TEST(DialogClose, CloseCommandsAndEscapeEndWithCancel) {
  for (int refuse : {0, 2}) {
    // -1 is no command; it selects the Escape key press built below.
    for (int32_t id : {int32_t(cmClose), int32_t(cmCloseRequest), -1}) {
      RefusingDialog d;
      d.refuse = refuse;
      d.SetModalStateFlag(true);
      d.result = -1;
      TQueueEvent ev;
      if (id == -1) {
        ev.kind = evKeyDown;
        ev.keycode = 0x0100;
        ev.target = &d;
      } else {
        ev = Command(&d, id);
      }
      d.HandleEvent(ev);
      EXPECT_EQ(ev.kind, evNothing);  // consumed either way
      // All three ways ask Valid with 2, the cancel result. When it refuses, the event is still
      // used up, but the result stays -1 and the dialog goes on running.
      EXPECT_EQ(d.result, refuse ? -1 : 2) << id;
      EXPECT_EQ(d.GetModalStateFlag(), refuse != 0);
    }
  }
}

TEST(DialogClose, EscapeCollapsesShownHintsFirst) {
  TDialog d(TRect{0, 0, 20, 5}, TextArg(), 1);
  THintDesc desc;
  THintSet set;
  hints_init(&set, &d, &desc);
  set.count = 1;    // one item, shown (no form: nothing reaches the screen)
  set.current = 0;
  d.hintset = &set;
  d.SetModalStateFlag(true);
  d.result = -1;
  TQueueEvent esc;
  esc.kind = evKeyDown;
  // HandleEvent clears the event it is given, so each key press works on its own copy.
  esc.keycode = 0x0100;
  TQueueEvent first = esc;
  d.HandleEvent(first);
  EXPECT_EQ(first.kind, evNothing);
  EXPECT_EQ(set.current, -2);  // collapsed to the marker
  EXPECT_TRUE(d.GetModalStateFlag());
  TQueueEvent second = esc;
  d.HandleEvent(second);
  EXPECT_EQ(d.result, 2);
  // The set is declared after the dialog and so is destroyed before it. Detaching it here keeps
  // the dialog from holding a pointer to a dead set.
  EXPECT_EQ(d.hintset, nullptr);  // detached on the end
  EXPECT_EQ(set.count, 0);        // and cleared
  EXPECT_EQ(set.popup, nullptr);
}

TEST(DialogEvents, ChildrenLastFirstAndMainOptionGroup) {
  TDialog d(TRect{0, 0, 30, 10}, TextArg(), 1);
  auto* a = new TestView;
  auto* b = new TestView;
  d.InsertView(a);
  d.InsertView(b);
  // Both views would see the command; making b the consumer shows that b is asked before a.
  b->consume = 0x500;
  d.SetModalStateFlag(true);
  TQueueEvent ev = Command(&d, 0x500);
  d.HandleEvent(ev);
  EXPECT_EQ(ev.kind, evNothing);
  EXPECT_TRUE(a->seen.empty());  // the last inserted consumed it first

  TCluster* first = d.NewCluster(TRect{1, 1, 20, 4}, kClusterMainGroup, TListStr::text(u"a\tb\tc"), 0);
  TCluster* second = d.NewCluster(TRect{1, 5, 20, 8}, kClusterMainGroup, TListStr::text(u"x\ty\tz"), 0);
  // The first cluster with the flag becomes the main group, and a later one does not replace it.
  EXPECT_EQ(d.maingroup, first);
  // Command 81 ticks the item with index 1 in the main group.
  TQueueEvent opt = Command(&d, 81);
  d.HandleEvent(opt);
  EXPECT_EQ(opt.kind, evNothing);
  EXPECT_EQ(first->getlvalue(), 1u);
  EXPECT_NE(second->getlvalue(), 1u);  // untouched
  TQueueEvent none = Command(&d, 84);  // beyond the group's items
  d.HandleEvent(none);
  // A command with no matching item stays in the event, so others can still handle it.
  EXPECT_EQ(none.kind, evCommand);
}

TEST(DialogLimits, ViewsAcceleratorsRegions) {
  TDialog d(TRect{0, 0, 30, 10}, TextArg(), 1);
  for (int i = 0; i < TDialog::kMaxViews; ++i) ASSERT_TRUE(d.NewText(TRect{0, 0, 1, 1}, TextArg(u"t")));
  // With the table full, the creating methods return null instead of a view, so callers near the
  // limit must check.
  EXPECT_EQ(d.NewButton(TRect{0, 0, 1, 1}, TextArg(u"x"), 1, 0), nullptr);
  EXPECT_EQ(d.InsertView(nullptr), nullptr);
  int32_t index = 0;
  // A refused view is not taken over, so the caller must still free it; here the unique_ptr does.
  auto extra = std::make_unique<TestView>();
  EXPECT_EQ(d.InsertViewEx(extra.get(), index), nullptr);  // refused: still the caller's
  EXPECT_EQ(index, -1);
  EXPECT_EQ(d.ViewCount(), TDialog::kMaxViews);
  EXPECT_FALSE(d.SetItemText(nullptr, TextArg(u"x")));

  std::vector<TDialog::TAccel> keys(300, TDialog::TAccel{0x4000, 'A', 5});
  d.AddAccelKey(0x8000, 'B', 6);
  // One key is already in the table. The array fills it up to the limit, and the rest of its 300
  // entries are dropped.
  d.AddAccelKeys(keys.data(), int32_t(keys.size()));
  EXPECT_EQ(d.accelcount, TDialog::kMaxAccels);
  for (int i = 0; i < 9; ++i) d.AddResizableRect(TRect{0, 0, 1, 1}, true, false);
  EXPECT_EQ(d.regioncount, TDialog::kMaxRegions);
  const TRect h{0, 0, 5, 5};
  // This replaces the full list instead of adding to it, which is why a single region remains.
  d.SetResizableRects(&h, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.regioncount, 1);
  EXPECT_TRUE(d.hasregions);
}

TEST(DialogPages, TwoPagesEachWithAClusterMakeAnEightByteRecord) {
  TDialog d(TRect{0, 0, 50, 20}, TextArg(u"Tabs"), 1);
  // NewTabCtrl adjusts rect and fills page, so page may only be passed to AddTab after that call.
  TRect rect{0, 0, 50, 16}, page;
  TTabCtrl* tabs = d.NewTabCtrl(rect, page, TListStr::text(u"One\tTwo"), 0);
  ASSERT_TRUE(tabs);
  TTabDialog* p1 = tabs->AddTab(&d, page);
  TTabDialog* p2 = tabs->AddTab(&d, page);
  TCluster* c1 = p1->NewCluster(TRect{1, 1, 20, 3}, kClusterMainGroup, TListStr::text(u"a\tb"), 0);
  p1->NewText(TRect{1, 4, 20, 5}, TextArg(u"text"));
  TCluster* c2 = p2->NewCluster(TRect{1, 1, 20, 3}, kClusterMainGroup, TListStr::text(u"c\td"), 0);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(d.maingroup, c1);  // the page used the parent's group
  EXPECT_EQ(p1->DataSize(), 0);
  // Controls made through a page are inserted into the parent dialog. The page holds no views and
  // reports no data, so nothing is counted twice and the record is 4 + 4 bytes in order of
  // creation.
  EXPECT_EQ(p1->ViewCount(), 0);
  EXPECT_EQ(d.RecordSize(), 8);
  // The dialog is the parent that owns the data, while altparent names the page the control
  // appears on.
  EXPECT_EQ(c1->altparent, p1);
  EXPECT_EQ(c2->parent, &d);
  uint32_t rec[2] = {1, 0};
  d.SetData(rec);
  EXPECT_EQ(c1->getlvalue(), 1u);
  EXPECT_EQ(c2->getlvalue(), 0u);
  uint32_t part = 9;
  // A page can still copy out the parts of its own controls, although its DataSize is 0. The
  // result is c2's 0, not c1's 1, and the 9 shows that it was written.
  p2->GetData(&part);
  EXPECT_EQ(part, 0u);

  // Page commands: Ctrl+Tab wraps; 62 brings a page to the front.
  EXPECT_EQ(tabs->OnCommand(cmSelectPage, reinterpret_cast<intptr_t>(p2)), 2);
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_EQ(tabs->OnCommand(cmNextPage, 0), 1);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  tabs->ShowPage(5);  // outside the pages: nothing changes
  EXPECT_EQ(tabs->GetCurSel(), 0);
  // Together with the first two this asks for 20 pages; those beyond the limit are not added.
  for (int i = 2; i < 20; ++i) tabs->AddTab(&d, page);
  EXPECT_EQ(tabs->PageCount(), TTabCtrl::kMaxPages);
}

TEST(DialogToolBars, ToolClusterCyclesItsStates) {
  TDialog d(TRect{0, 0, 30, 5}, TextArg(), 1);
  TToolBarCtrl* t = d.NewToolClusterEx(TRect{1, 1, 10, 2}, 0, TListStr::text(u"off\ton\tmixed"));
  TToolBarCtrl* plain = d.NewToolClusterEx(TRect{1, 2, 10, 3}, kClusterPlain, TListStr::text(u"a\tb\tc"));
  ASSERT_TRUE(t && plain);
  EXPECT_EQ(t->DataSize(), 4);
  std::vector<uint32_t> values{t->getlvalue()};
  for (int i = 0; i < 3; ++i) {
    t->UIOnButtonClick(0);
    values.push_back(t->getlvalue());
  }
  // The states are stored as in a three-state check cluster: off is 0, on is bit 0, mixed is bits
  // 0 and 16. After mixed the cycle starts again.
  EXPECT_EQ(values, (std::vector<uint32_t>{0, 1, 0x10001, 0}));
  t->setlvalue(7);
  // 7 is none of the three stored values and ends up as the last state, 2.
  EXPECT_EQ(t->state, 2);
  plain->setlvalue(2);
  // A plain cluster stores the bare index, so its third state is 2 and not 0x10001.
  EXPECT_EQ(plain->getlvalue(), 2u);

  // A bar's value: the first pressed button with a command, -1 for none.
  const TToolButtonDesc descs[] = {{0, 0x500, 4, 0, 0}, {-1, 0, 4, 0, 0}, {1, 0x501, 4, 0, 0}};
  TToolBarCtrl* bar = d.NewToolBar(TRect{1, 3, 20, 4}, descs, 3, 0, TListStr::text(u"a\tb\tc"), nullptr);
  // A bar has a value but takes no room in the dialog's record.
  EXPECT_EQ(bar->DataSize(), 0);
  EXPECT_EQ(bar->getlvalue(), uint32_t(-1));
  bar->setlvalue(2);
  EXPECT_EQ(bar->getlvalue(), 2u);
  bar->togglemode = true;
  bar->setlvalue(5);
  // In toggle mode the value is not an index: 5 comes back whole, though the bar has three
  // entries.
  EXPECT_EQ(bar->getlvalue(), 5u);
}

TEST(DialogToolBars, PackedDescriptions) {
  const uint8_t bytes[17] = {0xFE, 0xFF, 0xFF, 0xFF, 0x10, 0x04, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0, 0};
  std::vector<TToolButtonDesc> out;
  // One entry is 17 bytes long with no padding, so its fields are copied out one by one. The image
  // is signed and must come out as -2.
  ToolButtonsFromBytes(bytes, 1, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].image, -2);
  EXPECT_EQ(out[0].command, 0x410);
  EXPECT_EQ(out[0].style, 12);
  EXPECT_EQ(out[0].item, 2);
}

TEST(DialogCheckList, RecordWithAndWithoutStates) {
  TDialog d(TRect{0, 0, 30, 10}, TextArg(), 1);
  TListBoxEx* l = d.NewListBoxEx(TRect{1, 1, 20, 8}, TListStr::text(u"a\tb\tc\td\te"), 0, 0);
  ASSERT_TRUE(l);
  // Each item has one state byte and the total is rounded up to a multiple of 4, so five items
  // take 8 bytes and two take 4.
  EXPECT_EQ(l->DataSize(), 8);
  const uint8_t in[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  l->SetData(in);
  uint8_t out[8];
  std::memset(out, 0xAA, sizeof out);
  l->GetData(out);
  // Only the five state bytes are written. The three padding bytes keep the caller's 0xAA, so a
  // caller that compares whole records must clear them first.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{1, 0, 1, 0, 0, 0xAA, 0xAA, 0xAA}));
  l->HandleItemCheck(1, 2, false);  // toggles item 1 on
  l->HandleItemCheck(0, 2, false);  // and item 0 off
  l->GetData(out);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  char16_t buf[8];
  EXPECT_EQ(l->GetSZText(0, 0, buf, 8), 1);  // cut at the TAB
  // The last item has no TAB after it and ends with the list itself; the length is 1 all the same.
  EXPECT_EQ(l->GetSZText(4, 0, buf, 8), 1);
  EXPECT_EQ(buf[0], u'e');

  l->SetList(TListStr::text(u"x\ty"), 0, 0);
  EXPECT_EQ(l->DataSize(), 4);
  // Changing the list changes the size of the dialog's record, so a buffer laid out for the old
  // list no longer matches.
  EXPECT_EQ(d.RecordSize(), 4);
}

}  // namespace
}  // namespace vorn
