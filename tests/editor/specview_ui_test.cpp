// Record viewers in a window (offscreen): a cell layout and an item layout of 32-byte entries in
// the viewer control, with captions, the focus with and without the keyboard, a selection, a
// journalled change and the end marker, saved as pictures; the rows the control paints are the
// rows of the memory-mode text export of the same view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "devices/devmod.h"
#include "editor/editcfg.h"
#include "editor/specviewctrl_ui.h"
#include "editor/textexport.h"
#include "viewtest_support.h"
#include "../uwforms/ui_fixture.h"
#include "../uwforms/views_ui_fixture.h"
#include "uwforms/tviews_draw.h"
#include "uwforms/uwcfg.h"

#include <QImage>
#include <QWidget>

namespace vorn {
namespace {

QWidget* W(HostObj h) { return reinterpret_cast<QWidget*>(h); }

// The framework's drawing context, keeping the rows.
class RecordingCDC : public CDC {
 public:
  explicit RecordingCDC(int32_t cols, int32_t rows) : CDC(nullptr, 9, 24, -1, -1), text(size_t(rows)) {
    cliprect = TRectF{0, 0, float(cols * 9), float(rows * 24)};
  }
  void WriteLine(int32_t column, int32_t row, int32_t count, int32_t n, const TVChar* cells) override {
    for (int32_t r = 0; r < n; r++) {
      if (row + r < 0 || row + r >= int32_t(text.size())) continue;
      std::u16string& t = text[size_t(row + r)];
      if (int32_t(t.size()) < column + count) t.resize(size_t(column + count), u' ');
      for (int32_t i = 0; i < count; i++) t[size_t(column + i)] = cells[size_t(r * count + i)].ch;
    }
  }
  void _DrawRBar(const TRect&) override {}
  std::vector<std::u16string> text;
};

template <class Viewer>
class ViewerUi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> data(8 * 512);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(0x20 + i % 90);
    dev = test::memdevice(data);
    ASSERT_TRUE(form.Create());
    form.UISetBounds(40, 40, 760, 520);
    form.Show(true);
    _alldevicesectors(target, dev.get());
    ctrl = std::make_unique<TSpecViewerCtrl>(&form, TRect{0, 0, 740, 500},
                                             std::make_unique<Viewer>(target));
    ctrl->OnCreateParentCtrl();
    ASSERT_TRUE(ctrl->uiobj);
    ctrl->UISetBounds(0, 0, 740, 500);
    ctrl->OnResize();
    ctrl->UpdateClientRect();
    v = static_cast<Viewer*>(ctrl->viewer());
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 6);
  }
  void TearDown() override {
    if (v) _clear_drive_object(v->dd);
    ctrl.reset();
    dev_resetchanges(dev.get());
  }
  // The picture of the control, saved under name.
  QImage picture(const std::string& name) {
    QImage img(W(ctrl->uiobj)->size(), QImage::Format_ARGB32_Premultiplied);
    W(ctrl->uiobj)->render(&img);
    EXPECT_TRUE(img.save(QString::fromStdString(test::outputDir() + "/" + name), "PNG"));
    return img;
  }
  // The pixel colour of a cell's background.
  uint32_t cellcolour(const QImage& img, int32_t col, int32_t row) {
    return img.pixel(col * ctrl->cellwidth + 1, row * ctrl->lineheight + 1) & 0xFFFFFF;
  }
  // Whether a pixel of the two cells from col has about the colour (text is antialiased).
  bool hascolour(const QImage& img, int32_t col, int32_t row, uint32_t colour) {
    auto near = [](uint32_t a, uint32_t b) {
      for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
      return true;
    };
    for (int32_t x = 0; x < 2 * ctrl->cellwidth; x++)
      for (int32_t y = 0; y < ctrl->lineheight; y++)
        if (near(img.pixel(col * ctrl->cellwidth + x, row * ctrl->lineheight + y) & 0xFFFFFF, colour))
          return true;
    return false;
  }
  void samerowsasexport() {
    RecordingCDC dc(ctrl->columns, ctrl->rows);
    ctrl->OnDraw(dc);
    TCDCTextFile file(4096, -1);
    file.clip = ctrl->GetClientRect();
    v->OnDraw(file);
    std::u16string exported;
    const std::string t = file.text();
    for (unsigned char c : t) exported += char16_t(c);
    std::u16string painted;
    int32_t last = 0;
    for (int32_t y = 0; y < int32_t(dc.text.size()); y++)
      if (dc.text[size_t(y)].find_first_not_of(u' ') != std::u16string::npos) last = y;
    for (int32_t y = 0; y <= last; y++) painted += dc.text[size_t(y)] + (y < last ? u"\n" : u"");
    EXPECT_EQ(painted, exported);
  }
  test::DevicePtr dev;
  test::OwnerForm form;
  drvdata target;
  std::unique_ptr<TSpecViewerCtrl> ctrl;
  Viewer* v = nullptr;
};

using CellUi = ViewerUi<test::CellViewer>;
using ItemUi = ViewerUi<test::ItemViewer>;

TEST_F(CellUi, FocusSelectionChangeAndEndMarker) {
  ASSERT_GE(ctrl->rows, 20);
  // Records of 8 lines: records 6 and 7 and the end marker fit in the window.
  v->cells = 128;
  v->ScrollToY(0, 6);
  // A journalled change in the last record and the focus on line 5.
  const uint8_t b = 0xEE;
  ASSERT_EQ(dev_modblock(dev.get(), 3 * 16 + 3, &b, 7, 1, 70000, 1), 0);
  v->OnDeviceCtxChanged(kCmdDevModified);
  ASSERT_TRUE(v->_vSetFocus(nullptr, 5, 0, kTrackNone, 4, 6));
  ASSERT_EQ(v->caprow, 0);
  ctrl->OnSetFocus();
  QImage img = picture("specview_cells.png");
  const uint8_t* c = editorcolors;
  auto bg = [&](uint8_t attr) { return color2canvas(colormap[attr >> 4]) & 0xFFFFFF; };
  auto fg = [&](uint8_t attr) { return color2canvas(colormap[attr & 15]) & 0xFFFFFF; };
  EXPECT_EQ(cellcolour(img, 1, 0), bg(c[kClrCaption]));
  EXPECT_EQ(cellcolour(img, 1, 9), bg(c[kClrCaption]));
  EXPECT_EQ(cellcolour(img, 10 + 4 * 3, 1 + 5), bg(c[kClrFocus]));
  EXPECT_EQ(cellcolour(img, 1, 19), bg(c[kClrNormal]));  // blank below the end marker
  // The changed byte is drawn in the change colour (made readable on its background by the
  // framework), the bytes beside it are not.
  const uint32_t change = fg(uint8_t(ReadableTextAttr((c[kClrNormal] & 0xF0) | (c[kClrChanged] & 0x0F))));
  EXPECT_TRUE(hascolour(img, 10 + 3 * 3, 10 + 3, change));
  EXPECT_FALSE(hascolour(img, 10 + 4 * 3, 10 + 3, change));
  RecordingCDC dc(ctrl->columns, ctrl->rows);
  ctrl->OnDraw(dc);
  EXPECT_NE(dc.text[18].find(u"[End of records]"), std::u16string::npos);
  // Without the keyboard focus the focus takes colour 11.
  ctrl->OnKillFocus();
  img = picture("specview_cells_unfocused.png");
  EXPECT_EQ(cellcolour(img, 10 + 4 * 3, 1 + 5), bg(c[kClrFocusInactive]));
  // A selection of line 2 (the focus is not drawn while there is one).
  ctrl->OnSetFocus();
  v->selstartrec = v->selendrec = 6;
  v->selstartofs = 32;
  v->selendofs = 48;
  img = picture("specview_cells_selection.png");
  EXPECT_EQ(cellcolour(img, 10, 1 + 2), bg(c[kClrSelected]));
  EXPECT_EQ(cellcolour(img, 10 + 4 * 3, 1 + 5), bg(c[kClrNormal]));
  samerowsasexport();
}

TEST_F(ItemUi, EntriesWithAChangeAndTheEndMarker) {
  const uint8_t b = 0x01;
  ASSERT_EQ(dev_modblock(dev.get(), 32 * 3 + 4, &b, 7, 1, 70000, 1), 0);
  v->OnDeviceCtxChanged(kCmdDevModified);
  v->ScrollToY(0, 7);
  ctrl->OnSetFocus();
  picture("specview_items.png");
  RecordingCDC dc(ctrl->columns, ctrl->rows);
  ctrl->OnDraw(dc);
  EXPECT_NE(dc.text[17].find(u"[End of records]"), std::u16string::npos);
  samerowsasexport();
}

}  // namespace
}  // namespace vorn
