// Internal to the views' toolkit files: where a view's control goes and common checks.
#pragma once

#include "uwforms/qt/qthost.h"
#include "uwforms/tviews.h"

class QColor;
class QPixmap;

namespace vorn {
class TPicture;
}

namespace vorn::host {

// The toolkit parent of a view's control; nil (nothing may be created) off the UI thread or
// while the owner has no toolkit object yet.
QWidget* ViewParent(TView* view);
// A 24-bit colour (or a toolkit colour from 0x1000000 on) as an opaque toolkit colour.
QColor Colour(uint32_t colour);
// A picture as a toolkit pixmap (empty for nil).
QPixmap PicturePixmap(const TPicture* picture);

}  // namespace vorn::host
