// Drawing helpers on QPainter: canvas helpers, pictures, image lists, the cell drawing context
// and the image and gradient controls.
#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QWidget>

#include <algorithm>
#include <memory>

#include "uwforms/qt/viewhost.h"
#include "uwforms/twindows.h"
#include "uwforms/tviews_draw.h"

namespace vorn {

using host::P;
using host::W;

namespace host {

// Null means that the toolkit is not ready, there is no view, or the view has no parent widget
// yet. The CreateUIControl methods of the views answer this with false and make nothing.
QWidget* ViewParent(TView* view) {
  if (!Ready() || !view) return nullptr;
  HostObj p = view->GetUIParent();
  return p ? W(p) : nullptr;
}

// Accepts two colour forms. A value with an empty top byte goes through color2canvas; one with
// anything in the top byte is read as alpha, red, green, blue, and its alpha is then made full.
// 0x80102030 becomes opaque red 0x10, green 0x20, blue 0x30.
QColor Colour(uint32_t colour) {
  if (colour < 0x1000000) return QColor::fromRgba(color2canvas(colour));
  QColor c = QColor::fromRgba(colour);
  c.setAlpha(255);
  return c;
}

}  // namespace host

// ---- Canvas helpers ----

void canvas_setfillcolor(HostCanvas canvas, uint32_t colour) {
  // The painter's brush serves as the current fill colour. canvas_fillrect reads it, and so does
  // text drawn without its own colour, so this has to be called before them. Saving and restoring
  // the canvas state covers it too.
  if (canvas) P(canvas)->setBrush(host::Colour(colour));
}

void canvas_fillrect(HostCanvas canvas, float left, float top, float right, float bottom) {
  if (!canvas || right <= left || bottom <= top) return;
  QPainter* p = P(canvas);
  p->fillRect(QRectF(left, top, right - left, bottom - top), p->brush().color());
}

// Draws only level or upright lines, as filled rectangles one unit thick that extend right or down
// from the coordinate. From x 10 to 15 the line covers 5 units, without the end point. Slanted
// lines and lines of zero length draw nothing.
void canvas_drawline(HostCanvas canvas, uint32_t colour, float x1, float y1, float x2, float y2) {
  if (!canvas) return;
  QRectF r;
  if (x1 == x2)
    r = QRectF(x1, std::min(y1, y2), 1, std::abs(y2 - y1));
  else if (y1 == y2)
    r = QRectF(std::min(x1, x2), y1, std::abs(x2 - x1), 1);
  else
    return;
  if (r.width() > 0 && r.height() > 0) P(canvas)->fillRect(r, host::Colour(colour));
}

// x is the left edge of the text, or its right edge when right-aligned: in a rectangle from 0 to
// 100 with x 80, right-aligned text fills a box from 0 to 80 and ends at 80. The text is cut at
// the rectangle, and the save and restore pair keeps the clip and pen from reaching later drawing.
void canvas_textoutxy(HostCanvas canvas, const TRectF& rect, float x, float y, bool rightaligned,
                      bool owncolour, uint32_t colour, const char16_t* text) {
  if (!canvas || !text || rect.Width() <= 0 || rect.Height() <= 0) return;
  QPainter* p = P(canvas);
  p->save();
  QRectF clip(rect.Left, rect.Top, rect.Width(), rect.Height());
  p->setClipRect(clip, Qt::IntersectClip);
  p->setPen(owncolour ? host::Colour(colour) : p->brush().color());
  QRectF box(x, y, std::max(0.f, rect.Right - x), std::max(0.f, rect.Bottom - y));
  if (rightaligned) box = QRectF(rect.Left, y, std::max(0.f, x - rect.Left), box.height());
  p->drawText(box, Qt::TextSingleLine | Qt::AlignTop | (rightaligned ? Qt::AlignRight : Qt::AlignLeft),
              host::ToQString(text));
  p->restore();
}

void canvas_textout(HostCanvas canvas, const TRectF& rect, bool rightaligned, bool owncolour,
                    uint32_t colour, const char16_t* text) {
  canvas_textoutxy(canvas, rect, rightaligned ? rect.Right : rect.Left, rect.Top, rightaligned,
                   owncolour, colour, text);
}

void canvas_savestate(HostCanvas canvas) {
  if (canvas) P(canvas)->save();
}
void canvas_restorestate(HostCanvas canvas) {
  if (canvas) P(canvas)->restore();
}
void canvas_setclip(HostCanvas canvas, const TRectF& r) {
  // The new clip is intersected with the present one, so repeated calls can only narrow it.
  // Widening it again takes canvas_restorestate to a state saved earlier.
  if (canvas) P(canvas)->setClipRect(QRectF(r.Left, r.Top, r.Width(), r.Height()), Qt::IntersectClip);
}

// ---- Pictures ----

struct TPicture::Impl {
  // FromBytes, FromFile and AddCut store premultiplied ARGB here; a picture made by the default
  // constructor holds a null image with size 0 by 0.
  QImage image;
};

void canvas_drawpicture(HostCanvas canvas, const TPicture* picture, float x, float y, float width,
                        float height) {
  if (!canvas || !picture) return;
  P(canvas)->drawImage(QRectF(x, y, width, height), picture->impl().image);
}

TPicture::TPicture() : impl_(std::make_unique<Impl>()) {}

QPixmap host::PicturePixmap(const TPicture* picture) {
  return picture ? QPixmap::fromImage(picture->impl().image) : QPixmap();
}
// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
TPicture::~TPicture() = default;

// Returns null for empty data, for data Qt cannot decode, and for more than INT32_MAX bytes, since
// the length is handed on as an int.
std::unique_ptr<TPicture> TPicture::FromBytes(std::span<const uint8_t> data) {
  QImage img;
  if (data.empty() || data.size() > size_t(INT32_MAX) ||
      !img.loadFromData(reinterpret_cast<const uchar*>(data.data()), int(data.size())))
    return nullptr;
  auto pic = std::make_unique<TPicture>();
  // QPainter works fastest with the premultiplied format, so the conversion is done once at
  // loading and not at each drawing.
  pic->impl_->image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return pic;
}

std::unique_ptr<TPicture> TPicture::FromFile(const std::u16string& path) {
  QImage img;
  if (!img.load(host::ToQString(path.c_str()))) return nullptr;
  auto pic = std::make_unique<TPicture>();
  pic->impl_->image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return pic;
}

int32_t TPicture::Width() const { return impl_->image.width(); }
int32_t TPicture::Height() const { return impl_->image.height(); }

// Gives alpha, red, green and blue with the premultiplication undone. A point outside the picture
// gives 0, the same value as a fully transparent black pixel.
uint32_t TPicture::Pixel(int32_t x, int32_t y) const {
  if (!impl_->image.valid(x, y)) return 0;
  return impl_->image.pixelColor(x, y).rgba();
}

bool TPicture::SavePng(const std::u16string& path) const {
  return impl_->image.save(host::ToQString(path.c_str()), "PNG");
}

// ---- Image lists ----

TCustomImageList::TCustomImageList(int32_t w, int32_t h) : width(w), height(h) {}
TCustomImageList::~TCustomImageList() { Clear(); }

void TCustomImageList::Clear() { images_.clear(); }

// Cuts a strip into pictures of the list's width, taken from its top edge, and returns the index
// of the first one, or -1 when none is added. With width 16 and n 4, the cuts start at x 0, 16, 32
// and 48. A list of 5 pictures then returns 5 and holds 9.
int32_t TCustomImageList::AddCut(const TPicture& strip, bool masked, uint32_t transparent) {
  const int32_t n = ImageListFit(strip.Width(), width, Count());
  if (n <= 0 || height <= 0) return -1;
  const int32_t first = Count();
  const QImage& src = strip.impl().image;
  // The key loses its top byte before and after the conversion, so it is compared by colour alone.
  const QRgb key = color2canvas(transparent & 0xFFFFFF) & 0xFFFFFF;
  for (int32_t k = 0; k < n; ++k) {
    // The plain ARGB format is needed for the comparison below, as premultiplied pixels have their
    // colours scaled by alpha. Where a cut reaches past the strip, Qt fills in transparent pixels.
    QImage img = src.copy(k * width, 0, width, height).convertToFormat(QImage::Format_ARGB32);
    if (masked)
      for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Only fully opaque pixels of the key colour are cleared; half-transparent ones keep their
        // colour.
        for (int x = 0; x < img.width(); ++x)
          if ((line[x] & 0xFFFFFF) == key && qAlpha(line[x]) == 255) line[x] = 0;
      }
    auto pic = std::make_unique<TPicture>();
    pic->impl().image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    images_.push_back(std::move(pic));
  }
  return first;
}

int32_t TCustomImageList::Add(const TPicture& strip) { return AddCut(strip, false, 0); }

int32_t TCustomImageList::AddMasked(const TPicture& strip, uint32_t transparent) {
  return AddCut(strip, true, transparent);
}

// The list keeps ownership, so the pointer is good only until Clear or the end of the list. Adding
// more pictures does not move it, because the list stores pointers.
const TPicture* TCustomImageList::Bitmap(int32_t index) const {
  return index >= 0 && index < Count() ? images_[size_t(index)].get() : nullptr;
}

bool TCustomImageList::GetBitmap(int32_t index, TPicture& bitmap) const {
  const TPicture* src = Bitmap(index);
  if (!src) return false;
  // A deep copy, so later changes to the caller's picture do not touch the list.
  bitmap.impl().image = src->impl().image.copy();
  return true;
}

// The list is made on first use, and the first picture fixes its size: a picture 16 high gives
// cells of 16 by 16 for all later additions too. A null picture returns the list as it is, or null
// when there is none. Magenta marks the transparent pixels.
TCustomImageList* ImageListAdd(std::unique_ptr<TCustomImageList>& list, const TPicture* picture) {
  if (!list) {
    if (!picture || picture->Height() <= 0) return nullptr;
    list = std::make_unique<TCustomImageList>(picture->Height(), picture->Height());
  }
  if (picture) list->AddMasked(*picture, RGB(255, 0, 255));
  return list.get();
}

// ---- The cell drawing context ----

namespace {

// In a right-to-left row the cells are shown in reverse order, so paired brackets are swapped to
// keep enclosing their text.
char16_t Mirrored(char16_t c) {
  switch (c) {
    case u'<': return u'>';
    case u'>': return u'<';
    case u'(': return u')';
    case u')': return u'(';
    case u'[': return u']';
    case u']': return u'[';
    default: return c;
  }
}

// The raw font of the painter's font, kept while the font stays the same; let go before the
// toolkit application ends (a font engine must not outlive it).
struct RawFontCache {
  QFont last;
  QRawFont raw;
  // Needed for the first call: a default QFont in last could equal the font asked for while raw is
  // still empty.
  bool have = false;
};
std::unique_ptr<RawFontCache> g_rawfont;

// The reference points into the cache, so it is good only until a call with a different font or
// until ReleaseDrawCaches.
const QRawFont& RawFontOf(const QFont& font) {
  if (!g_rawfont) g_rawfont = std::make_unique<RawFontCache>();
  RawFontCache& c = *g_rawfont;
  if (!c.have || !(font == c.last)) {
    c.last = font;
    c.raw = QRawFont::fromFont(font);
    c.have = true;
  }
  return c.raw;
}

}  // namespace

namespace host {
void ReleaseDrawCaches() { g_rawfont.reset(); }
}  // namespace host

// Paints a block of rows from cells, which holds count cells for each row, one row after another.
// In each row the backgrounds go first and the characters on top. column and row are cell
// positions on the canvas, multiplied by the cell size for drawing.
void CDC::WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows, const TVChar* cells) {
  if (!canvas || !cells || count <= 0 || rows <= 0 || cellwidth <= 0 || lineheight <= 0) return;
  QPainter* p = P(canvas);
  const bool rtl = uirtllayout != 0;
  const QRawFont& raw = RawFontOf(p->font());
  const bool useglyphs = raw.isValid();
  const qreal ascent = useglyphs ? raw.ascent() : QFontMetricsF(p->font()).ascent();
  const qreal descent = useglyphs ? raw.descent() : QFontMetricsF(p->font()).descent();
  // Centres the font's height in the line. With lineheight 20, ascent 12 and descent 4, the
  // baseline is (20 - 16) / 2 + 12 = 14 below the top of the row.
  const qreal baseline = (lineheight - (ascent + descent)) / 2 + ascent;

  // Scratch rows, kept between calls (UI thread only): no allocation per row once grown.
  static std::vector<char16_t> chars;
  static std::vector<quint32> glyphs;
  static std::vector<QPointF> positions;
  static std::vector<quint32> runglyphs;
  chars.resize(static_cast<size_t>(count));
  glyphs.resize(static_cast<size_t>(count));
  positions.clear();
  runglyphs.clear();

  for (int32_t r = 0; r < rows; ++r) {
    const TVChar* line = cells + size_t(r) * size_t(count);
    const int32_t y = (row + r) * lineheight;
    // i counts shown columns from the left. In right-to-left layout with 80 cells, column 0 shows
    // cell 79. The caret test uses the shown column as well.
    auto cellAt = [&](int32_t i) -> const TVChar& { return rtl ? line[count - 1 - i] : line[i]; };
    auto isCaret = [&](int32_t i) { return row + r == caretrow && column + i == caretcol; };

    // Backgrounds: one rectangle per run of equal colour.
    for (int32_t i = 0; i < count;) {
      // The high four bits of attr pick the background and the low four the text: 0x1E has
      // background entry 1.
      uint32_t c = colormap[(cellAt(i).attr >> 4) & 0x0F];
      // The caret cell is shown with inverted colours, 0x000080 turning into 0xFFFF7F. The mask
      // keeps the top byte empty. The same is done to the text colour below, so the character
      // stays visible.
      if (isCaret(i)) c = ~c & 0xFFFFFF;
      int32_t j = i + 1;
      for (; j < count; ++j) {
        uint32_t d = colormap[(cellAt(j).attr >> 4) & 0x0F];
        if (isCaret(j)) d = ~d & 0xFFFFFF;
        if (d != c) break;
      }
      p->fillRect(QRectF(qreal(column + i) * cellwidth, y, qreal(j - i) * cellwidth, lineheight),
                  QColor::fromRgba(color2canvas(c)));
      i = j;
    }

    // Characters: runs of one colour become one glyph run at the cell positions.
    for (int32_t i = 0; i < count; ++i) {
      char16_t ch = cellAt(i).ch;
      // Units from 0xDC00 to 0xDCFF are replaced before mirroring and glyph lookup, so both see
      // the filler character.
      if ((ch >> 8) == 0xDC) ch = filler;
      if (rtl) ch = Mirrored(ch);
      chars[size_t(i)] = ch;
    }
    int nglyphs = count;
    // The code below assumes one glyph for each cell. A surrogate pair yields fewer glyphs than
    // units, which would shift the later ones, so then the whole row is drawn as text.
    bool glyphsok = useglyphs &&
                    raw.glyphIndexesForChars(reinterpret_cast<const QChar*>(chars.data()), count,
                                             glyphs.data(), &nglyphs) &&
                    nglyphs == count;
    uint32_t runcolour = 0;
    // Draws the collected glyphs in runcolour and empties both lists, which must stay equal in
    // length. The positions are already canvas coordinates, hence the origin at 0, 0.
    auto flush = [&] {
      if (runglyphs.empty()) return;
      QGlyphRun run;
      run.setRawFont(raw);
      run.setGlyphIndexes(QList<quint32>(runglyphs.begin(), runglyphs.end()));
      run.setPositions(QList<QPointF>(positions.begin(), positions.end()));
      p->setPen(QColor::fromRgba(color2canvas(runcolour)));
      p->drawGlyphRun(QPointF(0, 0), run);
      runglyphs.clear();
      positions.clear();
    };
    for (int32_t i = 0; i < count; ++i) {
      const char16_t ch = chars[size_t(i)];
      // Blanks need only their background, and skipping them does not break a run.
      if (ch == 0x20 || ch == 9) continue;
      uint32_t colour = colormap[ReadableTextAttr(cellAt(i).attr) & 0x0F];
      if (isCaret(i)) colour = ~colour & 0xFFFFFF;
      const qreal x = qreal(column + i) * cellwidth;
      // Glyph index 0 is the font's mark for a missing character.
      if (glyphsok && glyphs[size_t(i)] != 0) {
        // The pending glyphs belong to the old colour, so they must be drawn before runcolour
        // changes.
        if (colour != runcolour) flush();
        runcolour = colour;
        runglyphs.push_back(glyphs[size_t(i)]);
        positions.emplace_back(x, y + baseline);
      } else {
        // A character the font lacks: drawn as text, so the toolkit's fallback fonts apply.
        p->setPen(QColor::fromRgba(color2canvas(colour)));
        p->drawText(QRectF(x, y, cellwidth, lineheight), Qt::AlignCenter | Qt::TextSingleLine,
                    QString(QChar(ch)));
      }
    }
    // The last run of the row is still pending here, and the lists must be empty for the next row.
    flush();
  }
}

void AfxSetAppIcon(TCustomImageList* list, int32_t index) {
  if (!host::Ready() || !list) return;
  if (const TPicture* pic = list->Bitmap(index))
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(pic->impl().image)));
}

// ---- Graphic controls ----

namespace {

// An image view: the picture at its own size, or scaled down (aspect kept) to the view's
// rectangle when that is smaller, so that no part of it is cut off.
class IconLabel : public QLabel {
 public:
  explicit IconLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  void SetImage(const QImage& image) {
    // The full-size image is kept, so each resize scales from the original and not from an already
    // reduced copy.
    image_ = image;
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Fit();
  }

 private:
  // Before the label has a size, and whenever the image fits, it is shown unscaled; it is not
  // enlarged. An image of 64 by 64 in a room of 32 by 48 becomes 32 by 32.
  void Fit() {
    if (image_.isNull()) return;
    const QSize room = contentsRect().size();
    if (room.isEmpty() || (image_.width() <= room.width() && image_.height() <= room.height())) {
      setPixmap(QPixmap::fromImage(image_));
      return;
    }
    setPixmap(QPixmap::fromImage(
        image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }
  QImage image_;
};

}  // namespace

TIconCtrl::TIconCtrl(TUIObjectCtrl* owner, const TRect& rect, TCustomImageList* list, int32_t index)
    : TView(owner, rect), imagelist(list), imageindex(index) {}

bool TIconCtrl::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* label = new IconLabel(parentw);  // owned by its toolkit parent
  // Without a list, or with an index outside it, the label is still created and stays empty.
  if (imagelist)
    if (const TPicture* pic = imagelist->Bitmap(imageindex)) label->SetImage(pic->impl().image);
  uiobj = host::H(label);
  UIApplyInitParams();
  return true;
}

TGradientFill::TGradientFill(TUIObjectCtrl* owner, const TRect& rect) : TView(owner, rect) {}

bool TGradientFill::CreateUIControl() {
  QWidget* parentw = host::ViewParent(this);
  if (!parentw) return false;
  auto* panel = new QWidget(parentw);  // owned by its toolkit parent
  uiobj = host::H(panel);
  evpaint = true;
  UIApplyInitParams();
  return true;
}

// Stacks the bands from the top down, each made of two horizontal gradients that meet in the
// middle. Whatever height the bands leave is filled white with a grey line along its top.
void TGradientFill::OnDrawCtrl(HostCanvas canvas, const TRectF&) {
  if (!canvas || !uiobj) return;
  QPainter* p = P(canvas);
  // Leaves one pixel free on each side of the panel.
  QRectF area = QRectF(W(uiobj)->rect()).adjusted(1, 1, -1, -1);
  if (area.width() <= 0 || area.height() <= 0) return;
  const qreal mid = area.left() + area.width() / 2;
  qreal y = area.top();
  for (int32_t i = 0; i < std::min(bandcount, kMaxBands); ++i) {
    const TGradientBand& b = bands[i];
    // The share is taken from the whole area, not from what is left, and rounded down: 30 percent
    // of 99 is 29. The lost fractions add up in the rest at the bottom. Zero and negative shares
    // draw nothing.
    const qreal h = std::floor(area.height() * std::max(0, b.percent) / 100.0);
    if (h <= 0) continue;
    QLinearGradient left(area.left(), 0, mid, 0);
    left.setColorAt(0, host::Colour(b.leftfrom));
    left.setColorAt(1, host::Colour(b.leftto));
    p->fillRect(QRectF(area.left(), y, mid - area.left(), h), left);
    QLinearGradient right(mid, 0, area.right(), 0);
    right.setColorAt(0, host::Colour(b.rightfrom));
    right.setColorAt(1, host::Colour(b.rightto));
    p->fillRect(QRectF(mid, y, area.right() - mid, h), right);
    y += h;
  }
  if (y < area.bottom()) {
    p->fillRect(QRectF(area.left(), y, area.width(), area.bottom() - y), Qt::white);
    p->fillRect(QRectF(area.left(), y, area.width(), 1), host::Colour(0xD3D3D3));
  }
}

}  // namespace vorn
