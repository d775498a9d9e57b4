// What the cell-view benchmarks share: the offscreen application, a form, a view sized to a
// 200 x 60 screen of cells, and the bare cell view that paints an editor-like screen (the
// baseline of every sector-view repaint).
#pragma once

#include <memory>

#include "foundation/sysfunc.h"
#include "uwforms/tcomview.h"
#include "uwforms/twindows.h"
#include "uwforms/twindows_queue.h"

namespace vorn::bench {

constexpr int kCellCols = 200, kCellRows = 60;

// Starts the offscreen toolkit once; this thread becomes the UI thread.
inline bool startapp() {
  static const bool started = [] {
    sysfunc_initialize();
    InitEvents();
    if (!UIStartOffscreenApp()) return false;
    AfxStartApp(nullptr);
    return true;
  }();
  return started;
}

class CellForm : public TWindow {
 public:
  CellForm() : TWindow(nullptr, u"bench", 0, 1) {
    isform = true;
    embeddedchild = false;
  }
};

// Sizes a view (and its form) to the whole screen of cells plus its scroll bar.
inline bool sizeview(CellForm& form, _TScroller& view) {
  view.OnCreateParentCtrl();
  view.UISetBounds(0, 0, 1000, 100);
  view.OnResize();
  const float barw = float(1000 - view.ViewPortWidth());
  form.UISetBounds(0, 0, float(kCellCols * view.cellwidth) + barw + 4,
                   float(kCellRows * view.lineheight) + 4);
  view.UISetBounds(0, 0, float(kCellCols * view.cellwidth) + barw, float(kCellRows * view.lineheight));
  view.OnResize();
  view.UpdateClientRect();
  return view.columns >= kCellCols && view.rows >= kCellRows;
}

// The bare cell view: offsets, hex bytes with blanks and text in a few colours.
class CellScreenView : public _TScroller {
 public:
  using _TScroller::_TScroller;
  void OnDraw(CDC& dc) override {
    static const char16_t hex[] = u"0123456789ABCDEF";
    TVChar row[kCellCols];
    for (int y = 0; y < kCellRows; ++y) {
      for (int x = 0; x < kCellCols; ++x) {
        char16_t ch = (x % 3 == 2 || x == 8) ? u' ' : hex[(x * 7 + y) & 15];
        uint16_t attr = x < 8 ? 0x1E : x < 60 ? 0x1F : x < 150 ? 0x17 : 0x70;
        if ((x + y) % 37 == 0) attr = 0x4F;
        row[x] = TVChar{ch, attr};
      }
      dc.WriteLine(0, y, kCellCols, 1, row);
    }
  }
};

// A form holding the bare view at full size.
struct CellScreen {
  CellScreen() {
    if (!startapp() || !form.Create()) return;
    view = std::make_unique<CellScreenView>(&form, TRect{0, 0, 100, 100});
    sized = sizeview(form, *view);
  }
  bool ready() const { return view && sized; }
  CellForm form;
  std::unique_ptr<CellScreenView> view;
  bool sized = false;
};

}  // namespace vorn::bench
