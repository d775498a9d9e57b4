// Painting one cell of the list viewer: indent, tree glyph, state image, icon, then the text.
#include <QImage>
#include <QFontMetricsF>
#include <QPainter>

#include "foundation/sysfunc.h"
#include "uwforms/qt/qthost.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tviews_draw.h"

namespace vorn {

namespace {

// Draws image index of a list with its top-left at (x, y).
void DrawListImage(QPainter* p, const TCustomImageList* list, int32_t index, float x, float y) {
  const TPicture* pic = list ? list->Bitmap(index) : nullptr;
  if (!pic) return;
  const int w = pic->Width(), h = pic->Height();
  QImage img(w, h, QImage::Format_ARGB32);
  for (int yy = 0; yy < h; ++yy) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(yy));
    for (int xx = 0; xx < w; ++xx) line[xx] = pic->Pixel(xx, yy);
  }
  p->drawImage(QPointF(x, y), img);
}

}  // namespace

void TListViewer::OnDrawCell(HostCanvas canvas, const TRectF& cell, int32_t row, int32_t column,
                             int32_t, uint32_t colour, bool owncolour, bool rightaligned) {
  if (redrawlock > 0 || drawbusy > 0 || !canvas) return;
  ++drawbusy;
  TRectF rect = cell;
  if (rightaligned) rect.Right -= 2;
  char16_t buf[256];
  buf[0] = 0;
  TLVItem it;
  it.mask = LVIF_TEXT;
  it.item = row;
  it.subitem = column;
  it.text = buf;
  it.textlen = 256;
  if (column == 0) {
    it.mask |= LVIF_INDENT;
    if (imagelists[kSlotGlyphs]) {
      it.mask |= LVIF_STATE;
      it.statemask |= LVIS_EXPANDED;
    }
    if (imagelists[kSlotState]) {
      it.mask |= LVIF_STATE;
      it.statemask |= LVIS_STATEIMAGEMASK;
    }
    if (imagelists[kSlotIcons]) it.mask |= LVIF_IMAGE;
  }
  if (GetLVItem(it)) {
    QPainter* p = host::P(canvas);
    if (column == 0) {
      const int32_t rowh = int32_t(rect.Height());
      float x = rect.Left + float(it.indent * rowh);
      for (int slot = 0; slot < 3; ++slot) {
        const TCustomImageList* l = imagelists[slot];
        if (!l) continue;
        int32_t index = -1;
        bool reserve = true;
        if (slot == kSlotGlyphs) {
          if (it.children) index = (it.state & LVIS_EXPANDED) ? kGlyphExpanded : kGlyphCollapsed;
        } else if (slot == kSlotState) {
          index = int32_t((it.state & LVIS_STATEIMAGEMASK) >> 12);
          reserve = index != 0 || !imagelists[kSlotGlyphs];
          if (index == 0) index = -1;
        } else {
          index = it.image;
        }
        if (!reserve) continue;
        if (index >= 0)
          DrawListImage(p, l, index, x, rect.Top + float(rowh - l->height) / 2);
        x += float(ImageStep(l->width, l->height, rowh));
      }
      rect.Left = std::min(x, rect.Right);
    }
    ListCellBlanks(buf, 255);
    // A text wider than its cell ends in an ellipsis, so that a cut text shows as cut.
    const QString full = host::ToQString(buf);
    const QFontMetricsF fm(p->font());
    if (rect.Width() > 0 && fm.horizontalAdvance(full) > rect.Width()) {
      const std::u16string cut = host::FromQString(fm.elidedText(
          full, rightaligned ? Qt::ElideLeft : Qt::ElideRight, qreal(rect.Width())));
      CStrLCopy(buf, cut.c_str(), 255);
    }
    // The text goes in the given colour, else in the painter's fill colour (black in cells).
    p->setBrush(QColor(0, 0, 0));
    canvas_textout(canvas, rect, rightaligned, owncolour, colour, buf);
  }
  --drawbusy;
}

}  // namespace vorn
