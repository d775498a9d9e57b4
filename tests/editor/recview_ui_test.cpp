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
#include "editor/recviewctrl_ui.h"
#include "editor/textexport.h"
#include "viewtest_support.h"
#include "../uwforms/ui_fixture.h"
#include "../uwforms/views_ui_fixture.h"
#include "uwforms/tcomview.h"
#include "uwforms/tviews_draw.h"

namespace vorn {
namespace {

// The framework's drawing context, keeping the rows and their attributes.
class RecordingCDC : public CDC {
 public:
  explicit RecordingCDC(int32_t cols, int32_t rows)
      : CDC(nullptr, 9, 24, -1, -1), text(size_t(rows)), attrs(size_t(rows)) {
    cliprect = TRectF{0, 0, float(cols * 9), float(rows * 24)};
  }
  void WriteLine(int32_t column, int32_t row, int32_t count, int32_t n, const TVChar* cells) override {
    for (int32_t r = 0; r < n; r++) {
      if (row + r < 0 || row + r >= int32_t(text.size())) continue;
      std::u16string& t = text[size_t(row + r)];
      std::vector<uint16_t>& a = attrs[size_t(row + r)];
      if (int32_t(t.size()) < column + count) {
        t.resize(size_t(column + count), u' ');
        a.resize(size_t(column + count), 0);
      }
      for (int32_t i = 0; i < count; i++) {
        t[size_t(column + i)] = cells[size_t(r * count + i)].ch;
        a[size_t(column + i)] = cells[size_t(r * count + i)].attr;
      }
    }
  }
  void _DrawRBar(const TRect&) override {}
  // The attribute of a cell, 0xFFFF where nothing was written.
  uint16_t attr(int32_t col, int32_t row) const {
    const std::vector<uint16_t>& a = attrs[size_t(row)];
    return size_t(col) < a.size() ? a[size_t(col)] : 0xFFFF;
  }
  std::vector<std::u16string> text;
  std::vector<std::vector<uint16_t>> attrs;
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
  // The control painted: its picture saved under name, its cells recorded.
  RecordingCDC picture(const std::string& name) {
    const std::string path = test::outputDir() + "/" + name;
    EXPECT_TRUE(UIGrabToPng(ctrl.get(), std::u16string(path.begin(), path.end())));
    RecordingCDC dc(ctrl->columns, ctrl->rows);
    ctrl->OnDraw(dc);
    return dc;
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
  ASSERT_TRUE(v->_vSetFocus(nullptr, 5, 0, kTrackStay, 4, 6));
  ASSERT_EQ(v->caprow, 0);
  ctrl->OnSetFocus();
  RecordingCDC dc = picture("recview_cells.png");
  const uint8_t* c = editorcolors;
  auto bg = [](uint16_t attr) { return (attr >> 4) & 15; };
  auto fg = [](uint16_t attr) { return attr & 15; };
  EXPECT_EQ(dc.attr(1, 0), c[kClrCaption]);
  EXPECT_EQ(dc.attr(1, 9), c[kClrCaption]);
  EXPECT_EQ(bg(dc.attr(10 + 4 * 3, 1 + 5)), bg(c[kClrFocus] ? c[kClrFocus] : 0x0F));
  EXPECT_EQ(dc.attr(10 + 3 * 3, 1 + 5), c[kClrNormal]);
  EXPECT_NE(dc.text[18].find(u"[End of records]"), std::u16string::npos);
  EXPECT_EQ(dc.attr(1, 19), c[kClrNormal]);  // blank below the end marker
  // The changed byte takes the change colour, the bytes beside it do not.
  EXPECT_EQ(fg(dc.attr(10 + 3 * 3, 10 + 3)), fg(c[kClrChanged]));
  EXPECT_EQ(dc.attr(10 + 4 * 3, 10 + 3), c[kClrNormal]);
  // Without the keyboard focus the focus takes colour 11.
  ctrl->OnKillFocus();
  dc = picture("recview_cells_unfocused.png");
  EXPECT_EQ(dc.attr(10 + 4 * 3, 1 + 5), c[kClrFocusInactive]);
  // A selection of line 2 (the focus is not drawn while there is one).
  ctrl->OnSetFocus();
  v->selstartrec = v->selendrec = 6;
  v->selstartofs = 32;
  v->selendofs = 48;
  dc = picture("recview_cells_selection.png");
  EXPECT_EQ(bg(dc.attr(10, 1 + 2)), bg(c[kClrSelected]));
  EXPECT_EQ(dc.attr(10 + 4 * 3, 1 + 5), c[kClrNormal]);
  samerowsasexport();
}

TEST_F(ItemUi, EntriesWithAChangeAndTheEndMarker) {
  const uint8_t b = 0x01;
  ASSERT_EQ(dev_modblock(dev.get(), 32 * 3 + 4, &b, 7, 1, 70000, 1), 0);
  v->OnDeviceCtxChanged(kCmdDevModified);
  v->ScrollToY(0, 7);
  ctrl->OnSetFocus();
  RecordingCDC dc = picture("recview_items.png");
  EXPECT_NE(dc.text[17].find(u"[End of records]"), std::u16string::npos);
  samerowsasexport();
}

}  // namespace
}  // namespace vorn
