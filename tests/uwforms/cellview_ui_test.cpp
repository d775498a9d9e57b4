// The scrolling cell view and the tab strip on real widgets; the evidence pictures of the cell
// view and of a dialog holding one of each control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTabBar>
#include <QWheelEvent>

#include <memory>

#include "ui_fixture.h"
#include "uwforms/inputs.h"
#include "uwforms/tcomview.h"
#include "uwforms/tviews_ctrls.h"
#include "views_ui_fixture.h"

namespace vorn {
namespace {

// Drives the view classes on real Qt widgets, turning a view's host handle back into its widget so
// a test can act as the user on one side and read the result on the other. The fixture shows a
// form and puts a recording viewer on it; the viewer's overrides keep the scroll calls and bounds,
// and paint cells of known colours that can be compared with rendered pixels. The tab strip
// reports to the form, which counts the commands it gets. The last test builds its own form, fills
// it with controls, saves a picture and adds up the size of their data.
QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// A viewer of coloured rows: records its scroll calls.
class RowViewer : public _TScroller {
 public:
  using _TScroller::_TScroller;
  void OnVScroll(int32_t code, int32_t pos, int32_t) override { scrolls.push_back({code, pos}); }
  void SetBounds(const TRect& r) override { bounds = r; }
  // The clip rectangle is in cells, so only the touched rows among 0 to 15 are written, each at
  // its full width of 40 cells whatever the horizontal clip.
  void OnDraw(CDC& dc) override {
    TRect clip = dc.GetClipRect();
    TVChar row[kMaxRowCells];
    for (int32_t y = std::max(0, clip.Top); y < std::min(clip.Bottom, 16); ++y) {
      const char16_t* text = u"0123456789ABCDEF  vorn cell view ";
      // The text has 33 characters, so cell 33 starts it again. In the first 16 cells the high
      // four bits of the attribute are the background and the low four the foreground: row 3 gives
      // 0x3C, background 3 and foreground 12. The pixel test relies on these values.
      for (int x = 0; x < 40; ++x)
        row[x] = TVChar{text[x % 33], uint16_t(x < 16 ? (y << 4) | (15 - y) : 0x1F)};
      dc.WriteLine(0, y, 40, 1, row);
    }
  }
  std::vector<std::pair<int32_t, int32_t>> scrolls;
  TRect bounds;
};

class CellViewUi : public ::testing::Test {
 protected:
  // The owner must exist and be shown before the view creates its control on it. A failed ASSERT
  // here keeps the test body from running, so tests may use the view's handles unchecked.
  void SetUp() override {
    ASSERT_TRUE(form.Create());
    form.UISetBounds(50, 50, 640, 480);
    form.Show(true);
    view = std::make_unique<RowViewer>(&form, TRect{0, 0, 600, 400});
    view->OnCreateParentCtrl();
    ASSERT_TRUE(view->uiobj);
  }
  // Declared before the view so that it is destroyed after it; the view holds a pointer to this
  // form.
  test::OwnerForm form;
  std::unique_ptr<RowViewer> view;
};

TEST_F(CellViewUi, CellsColumnsAndLocalPoints) {
  EXPECT_GE(view->cellwidth, 8);
  EXPECT_GE(view->lineheight, 10);
  // Fixed cell sizes replace the measured ones, so the numbers below do not depend on the font.
  view->cellwidth = 9;
  view->lineheight = 24;
  QScrollBar* bar = static_cast<QScrollBar*>(W(view->scrollbar));
  view->UISetBounds(0, 0, float(1000), 400);
  view->OnResize();
  view->UpdateClientRect();
  EXPECT_EQ(view->ViewPortWidth(), 1000 - bar->width());
  // Only whole columns count: with a bar 16 pixels wide, 984 / 9 gives 109. Likewise 400 / 24
  // gives 16 rows.
  EXPECT_EQ(view->columns, (1000 - bar->width()) / 9);
  EXPECT_EQ(view->bounds, (TRect{0, 0, view->columns, 400 / 24}));
  // Points left of or above the view must round down; plain integer division would put -1 into
  // cell 0.
  EXPECT_EQ(view->MakeLocal(-1, -1), (TCellPoint{-1, -1}));
  EXPECT_EQ(view->MakeLocal(8, 23), (TCellPoint{0, 0}));
  EXPECT_EQ(view->MakeLocal(9, 24), (TCellPoint{1, 1}));
  int32_t cw = 0, lh = 0;
  ScrollerCellSize(60, 5, cw, lh);
  EXPECT_EQ(cw, 8);
  EXPECT_EQ(lh, 10);
  // Cell -1 covers pixels -9 to -1, so -10 already belongs to cell -2.
  EXPECT_EQ(CellOfPoint(-10, 5, 9, 24), (TCellPoint{-2, 0}));
}

TEST_F(CellViewUi, ScrollBarAndWheel) {
  QScrollBar* bar = static_cast<QScrollBar*>(W(view->scrollbar));
  view->SetScrollMax(100);
  EXPECT_EQ(view->GetScrollMax(), 100);
  view->SetScrollValue(40);
  EXPECT_TRUE(view->scrolls.empty());  // the program's own moves are silent
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  ASSERT_EQ(view->scrolls.size(), 2u);
  EXPECT_EQ(view->scrolls[0].first, sbLineDown);
  EXPECT_EQ(view->scrolls[1].first, sbLineUp);
  EXPECT_EQ(bar->value(), 40);  // the arrows leave the position to the viewer
  view->scrolls.clear();
  // The value must differ from the current 40, as Qt signals only a change, and lie within the
  // maximum of 100, or the bar would clamp it.
  bar->setValue(70);  // as a thumb drag does
  ASSERT_EQ(view->scrolls.size(), 1u);
  EXPECT_EQ(view->scrolls[0], std::make_pair(int32_t(sbThumb), 70));

  view->scrolls.clear();
  QPointF at(10, 10);
  // An angle delta of 120 is one notch of a common wheel; positive means away from the user, hence
  // up.
  QWheelEvent up(at, W(view->uiobj)->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                 Qt::NoModifier, Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so the scroll calls can be checked without pumping the
  // queue.
  QApplication::sendEvent(W(view->uiobj), &up);
  QWheelEvent down(at, W(view->uiobj)->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(W(view->uiobj), &down);
  ASSERT_EQ(view->scrolls.size(), 2u);
  EXPECT_EQ(view->scrolls[0].first, sbWheelUp);
  EXPECT_EQ(view->scrolls[1].first, sbWheelDown);
}

// The timer needs both the caret bit and the focus bit. Each is taken away and given back in turn,
// and the caret bit set at the start has to survive the loss of focus.
TEST_F(CellViewUi, CaretTimerOnlyWhileFocused) {
  view->SetCursor(3, 2);
  view->SetState(sfCaret, true);
  EXPECT_FALSE(view->CaretTimerRunning());
  view->OnSetFocus();
  EXPECT_TRUE(view->CaretTimerRunning());
  EXPECT_TRUE(view->caretphase);
  view->SetState(0x01, false);  // touches neither bit: no effect
  EXPECT_TRUE(view->CaretTimerRunning());
  view->OnKillFocus();
  EXPECT_FALSE(view->CaretTimerRunning());
  view->SetState(sfFocused, true);
  EXPECT_TRUE(view->CaretTimerRunning());
  // The tick is called by hand instead of waiting for the timer; it turns the phase from shown to
  // hidden.
  view->OnTimer(_TScroller::kCaretTimer);
  EXPECT_FALSE(view->caretphase);  // blinked
  view->SetState(sfCaret, false);
  EXPECT_FALSE(view->CaretTimerRunning());
}

TEST_F(CellViewUi, PaintsColouredCellsAndTheCaretToPng) {
  view->SetCursor(5, 3);
  view->SetState(sfCaret | sfFocused, true);
  QImage img(W(view->uiobj)->size(), QImage::Format_ARGB32_Premultiplied);
  // Renders straight after the state change, with no event pumping in between, so that the caret
  // is still in its visible phase.
  W(view->uiobj)->render(&img);
  const int cw = view->cellwidth, lh = view->lineheight;
  // Row 1 has background 1 (blue); the caret cell (5, 3) shows colour 3 inverted.
  EXPECT_EQ(img.pixel(1, lh + 1) & 0xFFFFFF, 0x000080u);
  // Background 3 is 0x008080 and its inverse 0xFF7F7F; the mask drops the alpha byte. One pixel in
  // from the cell's corner the background is expected, not the glyph.
  EXPECT_EQ(img.pixel(5 * cw + 1, 3 * lh + 1) & 0xFFFFFF, (~0x008080u) & 0xFFFFFF);
  const std::string path = test::outputDir() + "/cellview.png";
  ASSERT_TRUE(img.save(QString::fromStdString(path), "PNG"));
}

TEST_F(CellViewUi, TabStripKeepsItsSelection) {
  TCommTabCtrl tabs(&form);
  tabs.OnCreateParentCtrl();
  ASSERT_TRUE(tabs.uiobj);
  for (int i = 0; i < 4; ++i) tabs.AddItem(i, i == 0 ? u"zero" : i == 1 ? u"one" : i == 2 ? u"two" : u"three");
  // QTabBar makes the first added tab current and signals it; that must not reach the form as a
  // user's choice.
  EXPECT_EQ(form.count(cmPageSelected), 0);
  tabs.SetCurSel(2);
  EXPECT_EQ(form.count(cmPageSelected), 0);
  // Leaves one, two, three: the selection moves from index 2 to 1 but stays on "two".
  tabs.DeleteItem(0);  // before the selected one: the same tab stays selected
  EXPECT_EQ(tabs.GetCurSel(), 1);
  EXPECT_EQ(static_cast<QTabBar*>(W(tabs.uiobj))->tabText(1), QStringLiteral("two"));
  tabs.DeleteItem(1);  // the selected one: the tab taking its index
  EXPECT_EQ(static_cast<QTabBar*>(W(tabs.uiobj))->tabText(tabs.GetCurSel()), QStringLiteral("three"));
  EXPECT_GT(tabs.GetDisplayMargins().Top, 0);
  static_cast<QTabBar*>(W(tabs.uiobj))->setCurrentIndex(0);  // as a user's click does
  // A count of exactly one also proves that both deletions were silent.
  ASSERT_EQ(form.count(cmPageSelected), 1);
  // The parameter is the tab's position: the tab now at 0 was added with the number 1.
  EXPECT_EQ(form.params.back(), 0);
  EXPECT_EQ(W(tabs.uiobj)->width(), W(form.uiobj)->width());
}

// A dialog-like form with one of each control, grabbed to a picture.
TEST(ControlsEvidence, OneOfEachControlToPng) {
  test::OwnerForm form;
  ASSERT_TRUE(form.Create());
  form.UISetBounds(40, 40, 560, 520);
  form.Show(true);
  std::vector<std::unique_ptr<TView>> views;
  // Creates the control, then hands the view to the list. The returned pointer stays valid when
  // the vector grows, because the view itself lives on the heap.
  auto add = [&](std::unique_ptr<TView> v) {
    v->OnCreateParentCtrl();
    EXPECT_TRUE(v->uiobj);
    views.push_back(std::move(v));
    return views.back().get();
  };
  add(std::make_unique<TGroupBoxCtrl>(&form, TRect{10, 4, 270, 150}, TextArg(u"Options")));
  const char16_t* radios[] = {u"Fast scan", u"Full scan", nullptr};
  add(std::make_unique<TCluster>(&form, TRect{20, 24, 260, 84}, 0x40, TListStr::array(radios), 0))
      ->setint32(1);
  add(std::make_unique<TCluster>(&form, TRect{20, 86, 260, 146}, 3 | 0x10,
                                 TListStr::text(u"Read only\0Keep log\0"), 0))
      ->setint32(0x10003);
  add(std::make_unique<TStaticCtrl>(&form, TRect{290, 4, 550, 44},
                                    u"A static text that wraps over two lines of the dialog.", false));
  add(std::make_unique<TLink>(&form, TRect{290, 48, 550, 66}, TextArg(u"Project page"),
                              TextArg(u"https://example.org/"), 0));
  add(std::make_unique<TGroupBoxCtrl>(&form, TRect{290, 70, 550, 88}, TextArg()));
  auto* prog = static_cast<TProgressCtrl*>(add(std::make_unique<TProgressCtrl>(&form, TRect{290, 96, 550, 114})));
  prog->SetPos(60);
  auto* track = static_cast<TTrackCtrl*>(add(std::make_unique<TTrackCtrl>(&form, TRect{290, 120, 550, 146})));
  track->SetMax(10);
  track->SetPos(4);
  auto* num = add(std::make_unique<TInputInt>(&form, TRect{10, 160, 170, 178}, 4, 0, u"%l", 0, 0));
  // Little-endian bytes of 0x0001E240, which is 123456.
  uint8_t v[4] = {0x40, 0xE2, 0x01, 0x00};
  num->SetData(v);
  add(std::make_unique<TInputInt>(&form, TRect{180, 160, 340, 178}, 4, 16, TInputFormat::text(), 0,
                                  TInputInt::kPassword))
      ->SetUIText(u"secret", true);
  auto* hex = add(std::make_unique<TInputHexStr>(&form, TRect{350, 160, 550, 178}, 16));
  uint8_t bytes[3] = {0x55, 0xAA, 0x0F};
  // The hex field's record is a 4-byte length followed by a pointer to the bytes. The pointer sits
  // at offset 4, which may be misaligned for it, so it is copied with memcpy; what is copied is
  // the address, not the three bytes.
  uint8_t part[4 + sizeof(void*)];
  WritePart<int32_t>(part, 3);
  uint8_t* bp = bytes;
  std::memcpy(part + 4, &bp, sizeof bp);
  hex->SetData(part);
  const uint32_t sizes[] = {512, 4096};
  add(std::make_unique<TComboBoxCtrl>(&form, TRect{10, 196, 170, 214}, TListStr{}, sizes, 2, 4, 0,
                                      u"%l"));
  add(std::make_unique<TComboBoxCtrl>(&form, TRect{180, 196, 340, 214},
                                      TListStr::text(u"NTFS\tFAT32\texFAT"), nullptr, 0, 0, 0,
                                      TInputFormat()));
  add(std::make_unique<TListBoxCtrl>(&form, TRect{10, 230, 170, 330},
                                     TListStr::text(u"sda\tsdb\tsdc"), 0, false))
      ->setint32(1);
  auto* memo = static_cast<TTextView*>(add(std::make_unique<TTextView>(&form, TRect{180, 230, 550, 330}, 0)));
  memo->SetText(u"A read-only memo:\nline two\nline three", true);
  add(std::make_unique<TButtonCtrl>(&form, TRect{10, 350, 130, 368}, TextArg(u"OK"), uint16_t(1),
                                    TButtonCtrl::kDefault));
  add(std::make_unique<TButtonCtrl>(&form, TRect{140, 350, 280, 368}, TextArg(u"Save"),
                                    uint16_t(0x500), TButtonCtrl::kSplit));
  auto* status = static_cast<TStatusCtrl*>(add(std::make_unique<TStatusCtrl>(&form, TRect{0, 492, 560, 512})));
  const int32_t w[] = {20, 20};
  status->SetParts(2, w);
  status->SetUIPartText(0, u"Ready");
  status->SetUIPartText(1, u"3 devices");
  auto* grad = static_cast<TGradientFill*>(add(std::make_unique<TGradientFill>(&form, TRect{290, 350, 550, 480})));
  grad->bands[0] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 50};
  grad->bandcount = 1;
  // Lives outside the block because the icon control gets only a raw pointer to this list.
  std::unique_ptr<TCustomImageList> icons;
  {
    // The left half holds an 8 by 8 green square on magenta; the icon control below shows image 0.
    // The strip passes through a temporary file because the picture is loaded from a path.
    QImage strip(32, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    for (int y = 4; y < 12; ++y)
      for (int x = 4; x < 12; ++x) strip.setPixel(x, y, qRgb(0, 128, 0));
    std::u16string png = u"/tmp/vorn-strip-evidence.png";
    strip.save(QStringLiteral("/tmp/vorn-strip-evidence.png"), "PNG");
    auto pic = TPicture::FromFile(png);
    ASSERT_TRUE(pic);
    ImageListAdd(icons, pic.get());
    std::remove("/tmp/vorn-strip-evidence.png");
  }
  add(std::make_unique<TIconCtrl>(&form, TRect{10, 380, 26, 396}, icons.get(), 0));
  // Gives pending layout and paint events time to run before the grab.
  test::pumpFor(50);
  const std::string path = test::outputDir() + "/controls.png";
  ASSERT_TRUE(UIGrabToPng(&form, std::u16string(path.begin(), path.end())));
  // The record of the data views, as a dialog would read it.
  std::vector<TView*> all;
  for (auto& p : views) all.push_back(p.get());
  // The terms follow the order of creation: two clusters, number, password, hex field, two combo
  // boxes, list box, memo. The other controls add nothing. With 8-byte pointers this is 36 bytes
  // plus two text parts.
  EXPECT_EQ(ViewsDataSize(all), 4 + 4 + 4 + kTextPartSize + int32_t(4 + sizeof(void*)) + 4 + 4 + 4 +
                                    kTextPartSize);
  // Locals die in reverse order, so the image list would go before the views; clearing here
  // destroys the icon control while its list still exists.
  views.clear();
}

}  // namespace
}  // namespace vorn
