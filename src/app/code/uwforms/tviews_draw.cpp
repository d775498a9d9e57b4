// The drawing helpers' toolkit-free half: the colour table, the readable attribute, the clip
// rectangle in cells, the image-count rule and the shared image lists.
#include "uwforms/tviews_draw.h"

#include <algorithm>
#include <cmath>

namespace vorn {

// Red is the low byte, so entry 1, 0x800000, is a dark blue.
const uint32_t kDefaultColorMap[kColorMapSize] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xD0D0D0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    0x404040, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xDEE4E4,
};
// The writable table in use. It starts from its own copy of the values above, so a changed default
// has to be entered in both.
uint32_t colormap[kColorMapSize] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xD0D0D0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    0x404040, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xDEE4E4,
};

uint16_t ReadableTextAttr(uint16_t attr) {
  // Wide indices (bits 8-15) switch the contrast rules off.
  if (attr & 0xFF00) return attr;
  // The low four bits are the foreground, the next four the background.
  unsigned f = attr & 0x0Fu;
  unsigned b = (attr >> 4) & 0x0Fu;
  // Text in its own background colour would vanish, so the pairs 14/6, 11/3 and 7/8 swap to their
  // partner: 0xEE becomes 0xE6. The rules below then run on the new foreground.
  if (f == b) {
    switch (b) {
      case 14: f = 6; break;
      case 6: f = 14; break;
      case 11: f = 3; break;
      case 3: f = 11; break;
      case 7: f = 8; break;
      case 8: f = 7; break;
      default: break;
    }
  }
  // On light backgrounds a pale foreground turns into its darker partner, 0x7E into 0x76; on black
  // the reverse happens, 0x06 into 0x0E. Backgrounds 1 to 6 and 8 get no such change.
  if (b == 7 || b > 8) {
    if (f == 14 && b != 6) f = 6;
    else if (f == 11 && b != 3) f = 3;
    else if (f == 10 && b != 2) f = 2;
    else if (f == 7 && b != 8) f = 8;
  } else if (b == 0) {
    if (f == 6) f = 14;
    else if (f == 3) f = 11;
    else if (f == 4) f = 12;
    else if (f == 8) f = 7;
  }
  return uint16_t(b * 16 + f);
}

CDC::CDC(HostCanvas c, int32_t cw, int32_t lh, int32_t col, int32_t row)
    : canvas(c), cellwidth(cw), lineheight(lh), caretcol(col), caretrow(row) {}

CDC::~CDC() = default;

TRect CDC::GetClipRect() const {
  TRect r;
  // Without a cell size there is nothing to divide by, so the default rectangle goes back.
  if (cellwidth <= 0 || lineheight <= 0) return r;
  const float cw = float(cellwidth), lh = float(lineheight);
  r.Left = int32_t(std::trunc(cliprect.Left / cw));
  r.Top = int32_t(std::trunc(cliprect.Top / lh));
  // Right and Bottom are exclusive and take in a partly covered cell: with cells 8 wide, a clip
  // edge at 20 gives 28 / 8 - 0.5 = 3, so column 2 is still painted.
  r.Right = fpt2int((cliprect.Right + cw) / cw - 0.5f);
  r.Bottom = fpt2int((cliprect.Bottom + lh) / lh - 0.5f);
  return r;
}

void CDC::_DrawRBar(const TRect& rect) {
  // The clamp keeps the fill inside cellbuf, whose earlier contents are overwritten.
  const int32_t n = std::clamp(rect.Right - rect.Left, 0, int32_t(kCellBufSize));
  if (n <= 0 || rect.Bottom <= rect.Top) return;
  for (int32_t i = 0; i < n; ++i) cellbuf[i] = TVChar{blank, 0x07};
  // One prepared row of blanks serves every line; WriteLine is virtual, so a derived context
  // paints them its own way.
  for (int32_t row = rect.Top; row < rect.Bottom; ++row) WriteLine(rect.Left, row, n, 1, cellbuf);
}

int32_t ImageListFit(int32_t stripwidth, int32_t width, int32_t count) {
  if (width <= 0 || stripwidth <= 0 || count >= TCustomImageList::kMaxImages) return 0;
  // A strip of 100 pixels cut into 16-pixel images holds 6, but a list of 125 has room for 3, so 3
  // is the answer. Leftover pixels at the right make no image.
  return std::min(stripwidth / width, TCustomImageList::kMaxImages - std::max(0, count));
}

namespace {
TImageListLoader g_loader = nullptr;
// These stay null until AfxSetImListFunc runs, so the accessors can answer null.
TCustomImageList* g_state = nullptr;
TCustomImageList* g_list = nullptr;
TCustomImageList* g_icons = nullptr;
}  // namespace

// Calls the loader at once, three times, and keeps the bare pointers. A second call replaces them
// without freeing the lists, and a null loader clears all three.
void AfxSetImListFunc(TImageListLoader loader, int32_t stateid, int32_t listid, int32_t iconsid) {
  g_loader = loader;
  g_state = loader ? loader(stateid) : nullptr;
  g_list = loader ? loader(listid) : nullptr;
  g_icons = loader ? loader(iconsid) : nullptr;
}
TImageListLoader AfxImListFunc() { return g_loader; }
TCustomImageList* AfxStateImages() { return g_state; }
TCustomImageList* AfxListImages() { return g_list; }
TCustomImageList* AfxIconImages() { return g_icons; }

}  // namespace vorn
