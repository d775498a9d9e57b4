// Drawing helpers of the views: colours, canvas helpers, pictures and image lists cut from
// picture strips, the character-cell drawing context CDC, and the image and gradient controls.
//
// Colours are 24-bit values red + green * 0x100 + blue * 0x10000; they become opaque toolkit
// colours only when drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/textlayout.h"
#include "uwforms/tviews.h"
#include "uwforms/uwcfg.h"

namespace vorn {

constexpr uint32_t RGB(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) + (green & 0xFF) * 0x100 + (blue & 0xFF) * 0x10000;
}
constexpr uint32_t GetSysColor(uint32_t value) { return value; }
// The toolkit's colour: alpha 0xFF, red and blue in the toolkit's order (0xAARRGGBB).
constexpr uint32_t color2canvas(uint32_t colour) {
  return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}
constexpr uint32_t _IndexToStateImageMask(uint32_t index) { return index << 12; }
constexpr uint32_t StateImageToIndexMask(uint32_t state) { return state >> 12; }

// The colour table "colormap=" (entries 0 to 15 colour the cells) lives in uwcfg.h.

// ---- Canvas helpers (HostCanvas is the painter of a paint) ----
void canvas_setfillcolor(HostCanvas canvas, uint32_t colour);
void canvas_fillrect(HostCanvas canvas, float left, float top, float right, float bottom);
// colour below 0x1000000 is 24-bit, else already a toolkit colour. Only vertical and
// horizontal lines are drawn (one pixel wide, filled as rectangles).
void canvas_drawline(HostCanvas canvas, uint32_t colour, float x1, float y1, float x2, float y2);
// One line of text at (x, y), leading- or trailing-aligned, unwrapped, clipped to rect, in the
// given colour (owncolour) or the fill colour.
void canvas_textoutxy(HostCanvas canvas, const TRectF& rect, float x, float y, bool rightaligned,
                      bool owncolour, uint32_t colour, const char16_t* text);
void canvas_textout(HostCanvas canvas, const TRectF& rect, bool rightaligned, bool owncolour,
                    uint32_t colour, const char16_t* text);
void canvas_savestate(HostCanvas canvas);
void canvas_restorestate(HostCanvas canvas);
void canvas_setclip(HostCanvas canvas, const TRectF& rect);
class TPicture;
// Draws a picture scaled into the rectangle at (x, y); nothing for nil.
void canvas_drawpicture(HostCanvas canvas, const TPicture* picture, float x, float y, float width,
                        float height);

// ---- Pictures ----
// A toolkit picture (premultiplied ARGB): loaded from PNG bytes or a file, or copied from a list.
class TPicture {
 public:
  TPicture();
  ~TPicture();
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;
  // Nil when the data is no picture.
  static std::unique_ptr<TPicture> FromBytes(std::span<const uint8_t> data);
  static std::unique_ptr<TPicture> FromFile(const std::u16string& path);
  int32_t Width() const;
  int32_t Height() const;
  // The pixel as 0xAARRGGBB (not premultiplied); 0 outside the picture.
  uint32_t Pixel(int32_t x, int32_t y) const;
  bool SavePng(const std::u16string& path) const;
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- Image lists ----
class TCustomImageList {
 public:
  static constexpr int32_t kMaxImages = 128;
  // Create: a new empty list of images of this size.
  TCustomImageList(int32_t width, int32_t height);
  ~TCustomImageList();  // Destroy
  TCustomImageList(const TCustomImageList&) = delete;
  TCustomImageList& operator=(const TCustomImageList&) = delete;

  void Clear();
  // Cuts a horizontal strip into images left to right, as many as fit in the strip and in the
  // free places; the index of the first new image, or -1 when none was added.
  int32_t Add(const TPicture& strip);
  // As Add; pixels of the transparent colour (24-bit) become transparent.
  int32_t AddMasked(const TPicture& strip, uint32_t transparent);
  // The image, or nil for an index beyond the count.
  const TPicture* Bitmap(int32_t index) const;
  // Copies the image into bitmap (resized to the image's size); false beyond the count.
  bool GetBitmap(int32_t index, TPicture& bitmap) const;
  int32_t Count() const { return int32_t(images_.size()); }

  int32_t width, height;

 private:
  int32_t AddCut(const TPicture& strip, bool masked, uint32_t transparent);
  std::vector<std::unique_ptr<TPicture>> images_;
};

// How many images a strip of stripwidth pixels adds to a list of count images of width pixels.
int32_t ImageListFit(int32_t stripwidth, int32_t width, int32_t count);
// With no list, creates one of square images with the picture's height as side; adds the
// picture's strip with magenta (255, 0, 255) transparent. Returns the list.
TCustomImageList* ImageListAdd(std::unique_ptr<TCustomImageList>& list, const TPicture* picture);

// The shared lists: the loader (the application's) answers a list for a resource number; the
// lists belong to the loader's owner and live to the end of the program.
using TImageListLoader = TCustomImageList* (*)(int32_t id);
void AfxSetImListFunc(TImageListLoader loader, int32_t stateid, int32_t listid, int32_t iconsid);
TImageListLoader AfxImListFunc();
TCustomImageList* AfxStateImages();  // check-box states and the tree glyphs
TCustomImageList* AfxListImages();
TCustomImageList* AfxIconImages();   // file-type icons
// The program's icon, which every window and dialog carries: image index of the list.
void AfxSetAppIcon(TCustomImageList* list, int32_t index);

// ---- Character-cell drawing context ----
// The readable attribute for drawing: contrast rules over the foreground and background.
uint16_t ReadableTextAttr(uint16_t attribute);

class CDC {
 public:
  static constexpr int kCellBufSize = 576;
  CDC(HostCanvas canvas, int32_t cellwidth, int32_t lineheight, int32_t caretcol,
      int32_t caretrow);
  virtual ~CDC();  // Done

  // ---- Virtual operations ----
  // Paints rows rows of count cells each (row after row in cells), from a cell position.
  virtual void WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows,
                         const TVChar* cells);
  // Blanks over a rectangle of cells.
  virtual void _DrawRBar(const TRect& rect);

  // The clip rectangle in cells.
  TRect GetClipRect() const;
  uint16_t SetTextAttr(uint16_t attribute) const { return ReadableTextAttr(attribute); }

  HostCanvas canvas;
  int32_t cellwidth, lineheight;
  char16_t blank = 0x20;
  uint16_t attribute = 0xFFFF;
  char16_t filler = u'.';
  TRectF cliprect;
  TVChar cellbuf[kCellBufSize] = {};
  int32_t caretcol, caretrow;  // (-1, -1) = no caret
  int32_t reserved[4] = {0, 0, 0, 0};
};

// ---- Graphic controls ----
class TIconCtrl : public TView {
 public:
  TIconCtrl(TUIObjectCtrl* owner, const TRect& rect, TCustomImageList* list, int32_t index);
  bool CreateUIControl() override;
  TCustomImageList* imagelist;
  int32_t imageindex;
};

struct TGradientBand {
  uint32_t leftfrom, leftto, rightfrom, rightto;
  int32_t percent;  // height in percent of the view
};

class TGradientFill : public TView {
 public:
  static constexpr int32_t kMaxBands = 64;
  TGradientFill(TUIObjectCtrl* owner, const TRect& rect);
  bool CreateUIControl() override;
  void OnDrawCtrl(HostCanvas canvas, const TRectF& rect) override;
  TGradientBand bands[kMaxBands] = {};
  int32_t bandcount = 0;
};

}  // namespace vorn
