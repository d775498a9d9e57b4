// The numbered picture strips of the user interface as shared image lists. Each strip is a PNG
// built into the program: a row of square icons whose side is the strip's height, magenta
// transparent. The lists are made on the first request and kept to the end of the process;
// their users never free them.
#pragma once

#include <cstdint>
#include <memory>

#include "uwforms/tviews_draw.h"

namespace vorn {

// Images of the message-box strip (401) besides the icon kinds: the program's icon.
constexpr int32_t kMsgImageList = 401;
constexpr int32_t kMsgImageApp = 4;

// The strips: resource number, icon size and icon count.
struct TImageStripInfo {
  int32_t id, size, count;
};
// The strip's entry, or nil for a number outside the table (602 answers as 604).
const TImageStripInfo* ImageStripInfo(int32_t id);

// The icon size of the panels and lists: 24 when `smallicons` is 0 and the UI line height is
// at least 23 pixels, else 16.
int32_t DefIconSize();
// The number actually loaded for id: the large variant (501->502, 511->512, 620->622,
// 640->642) when large icons apply, 602 as 604; other numbers unchanged.
int32_t ImageStripId(int32_t id);
// The shared list of a strip, or nil for a number outside the table.
TCustomImageList* LoadImageList(int32_t id);
TCustomImageList* PanelImageList_Create();     // strip 640 (or 642)
TCustomImageList* PartViewImageList_Create();  // strip 620 (or 622)
// Strip 501 (or 502); iconsize, when given, receives the strip's height.
TCustomImageList* CreateStateImageList(int32_t* iconsize);

// The PNG bytes of a strip as built into the program (host layer); nil when it has none.
std::unique_ptr<TPicture> UILoadStripPicture(int32_t id);

}  // namespace vorn
