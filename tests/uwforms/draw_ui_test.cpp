// Image lists cut from picture strips and the cell drawing context, painted into images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>

#include "ui_fixture.h"
#include "uwforms/tviews_draw.h"

namespace vorn {
namespace {

HostCanvas C(QPainter* p) { return reinterpret_cast<HostCanvas>(p); }

// A strip of n square images of side px: image k is filled with a grey of 10 * k, with a
// magenta square in its top-left quarter; given to the list as PNG bytes.
std::unique_ptr<TPicture> MakeStrip(int n, int px) {
  QImage img(n * px, px, QImage::Format_RGB32);
  for (int k = 0; k < n; ++k) {
    QPainter p(&img);
    p.fillRect(k * px, 0, px, px, QColor(10 * k, 10 * k, 10 * k));
    p.fillRect(k * px, 0, px / 2, px / 2, QColor(255, 0, 255));
  }
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return TPicture::FromBytes({reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
}

TEST(ImageListUi, CutsStripsIntoSquareImagesWithMagentaTransparent) {
  auto strip = MakeStrip(8, 16);
  ASSERT_TRUE(strip);
  std::unique_ptr<TCustomImageList> list;
  TCustomImageList* made = ImageListAdd(list, strip.get());
  ASSERT_TRUE(list);
  EXPECT_EQ(made, list.get());
  EXPECT_EQ(list->width, 16);
  EXPECT_EQ(list->height, 16);
  ASSERT_EQ(list->Count(), 8);
  const TPicture* img3 = list->Bitmap(3);
  ASSERT_TRUE(img3);
  EXPECT_EQ(img3->Pixel(12, 12), 0xFF1E1E1Eu);  // grey 30
  EXPECT_EQ(img3->Pixel(2, 2) >> 24, 0u);      // magenta became transparent
  EXPECT_EQ(list->Bitmap(8), nullptr);
  EXPECT_EQ(list->Bitmap(-1), nullptr);
  TPicture copy;
  EXPECT_TRUE(list->GetBitmap(7, copy));
  EXPECT_EQ(copy.Width(), 16);
  EXPECT_EQ(copy.Pixel(12, 12), 0xFF464646u);
  EXPECT_FALSE(list->GetBitmap(8, copy));

  // Plain Add keeps magenta; the list fills to 128 and refuses more.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(list->Add(*strip), 8 + 8 * i);
  EXPECT_EQ(list->Count(), 120);
  EXPECT_EQ(list->Bitmap(8)->Pixel(2, 2), 0xFFFF00FFu);
  auto six = MakeStrip(6, 16);
  EXPECT_EQ(list->Add(*six), 120);
  EXPECT_EQ(list->Count(), 126);
  EXPECT_EQ(list->Add(*strip), 126);  // only 2 of the 8 fit
  EXPECT_EQ(list->Count(), 128);
  EXPECT_EQ(list->Add(*strip), -1);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);

  TCustomImageList nowidth(0, 16);
  EXPECT_EQ(nowidth.Add(*strip), -1);
  EXPECT_FALSE(TPicture::FromBytes({}));
  const uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_FALSE(TPicture::FromBytes(junk));
}

TEST(ImageListUi, ProgramIconFromAnImageOfAList) {
  auto strip = MakeStrip(5, 48);
  std::unique_ptr<TCustomImageList> list;
  ImageListAdd(list, strip.get());
  const QIcon before = QApplication::windowIcon();
  AfxSetAppIcon(list.get(), 9);  // no such image: nothing changes
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), before.cacheKey());
  AfxSetAppIcon(list.get(), 4);
  const QImage icon = QApplication::windowIcon().pixmap(48, 48).toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixel(30, 30) & 0xFFFFFF, 0x282828u);  // image 4: grey 40
  QApplication::setWindowIcon(before);
}

class CellPaint : public ::testing::Test {
 protected:
  static constexpr int kCw = 10, kLh = 20;
  // Paints one row of cells on a black image and returns it.
  QImage paint(const std::vector<TVChar>& cells, int caretcol = -1) {
    QImage img(int(cells.size()) * kCw, kLh, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(14);
    p.setFont(f);
    CDC dc(C(&p), kCw, kLh, caretcol, caretcol >= 0 ? 0 : -1);
    dc.WriteLine(0, 0, int32_t(cells.size()), 1, cells.data());
    return img;
  }
  static uint32_t rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
  static bool hasColour(const QImage& img, int cell, uint32_t colour) {
    for (int y = 0; y < kLh; ++y)
      for (int x = cell * kCw; x < (cell + 1) * kCw; ++x)
        if (rgb(img, x, y) == colour) return true;
    return false;
  }
};

TEST_F(CellPaint, BackgroundsForegroundsAndTheCaret) {
  // Blue background, white 'X'; a red-background blank; a green 'M' on black.
  std::vector<TVChar> cells = {{u'X', 0x1F}, {u' ', 0x4F}, {u'M', 0x0A}};
  QImage img = paint(cells);
  EXPECT_EQ(rgb(img, 1, 1), 0x000080u);   // colormap 1 (0x800000 as 0xBBGGRR) = blue
  EXPECT_EQ(rgb(img, 11, 1), 0x800000u);  // colormap 4 = dark red
  EXPECT_TRUE(hasColour(img, 0, 0xFFFFFF));
  EXPECT_FALSE(hasColour(img, 1, 0xFFFFFF));
  EXPECT_TRUE(hasColour(img, 2, 0x00FF00));

  // The caret cell: background and foreground inverted.
  QImage caret = paint(cells, 0);
  EXPECT_EQ(rgb(caret, 1, 1), 0xFFFF7Fu);
  EXPECT_TRUE(hasColour(caret, 0, 0x000000));
  EXPECT_EQ(rgb(caret, 11, 1), 0x800000u);
}

TEST_F(CellPaint, UndecodableBytesAreDrawnAsTheFiller) {
  QImage bad = paint({{char16_t(0xDC41), 0x07}});
  QImage dot = paint({{u'.', 0x07}});
  QImage a = paint({{u'A', 0x07}});
  EXPECT_EQ(bad, dot);
  EXPECT_NE(bad, a);
}

TEST_F(CellPaint, CanvasLinesOnlyStraight) {
  QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    canvas_drawline(C(&p), 0xFFFFFF, 0, 0, 5, 5);  // diagonal: nothing
  }
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(img.pixel(x, y) & 0xFFFFFF, 0u);
  {
    QPainter p(&img);
    canvas_drawline(C(&p), 0x0000FF, 2, 1, 2, 6);  // vertical red line
    canvas_setfillcolor(C(&p), 0x00FF00);
    canvas_fillrect(C(&p), 5, 5, 7, 7);
  }
  EXPECT_EQ(img.pixel(2, 3) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(img.pixel(3, 3) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.pixel(2, 6) & 0xFFFFFF, 0u);  // bottom exclusive
  EXPECT_EQ(img.pixel(6, 6) & 0xFFFFFF, 0x00FF00u);
}

}  // namespace
}  // namespace vorn
