// One full repaint of the cell view, a 200 x 60 screen of coloured cells drawn offscreen through
// the drawing context, as the sector editor repaints; it must stay well under a 60 Hz frame
// (16.7 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "foundation/sysfunc.h"
#include "uwforms/tcomview.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/twindows.h"

namespace {

using namespace vorn;

constexpr int kCols = 200, kRows = 60;

class Screen : public _TScroller {
 public:
  using _TScroller::_TScroller;
  void OnDraw(CDC& dc) override {
    static const char16_t hex[] = u"0123456789ABCDEF";
    TVChar row[kCols];
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < kCols; ++x) {
        // An editor-like screen: offsets, hex bytes with blanks, and text; a few colours.
        char16_t ch = (x % 3 == 2 || x == 8) ? u' ' : hex[(x * 7 + y) & 15];
        uint16_t attr = x < 8 ? 0x1E : x < 60 ? 0x1F : x < 150 ? 0x17 : 0x70;
        if ((x + y) % 37 == 0) attr = 0x4F;
        row[x] = TVChar{ch, attr};
      }
      dc.WriteLine(0, y, kCols, 1, row);
    }
  }
};

class Form : public TWindow {
 public:
  Form() : TWindow(nullptr, u"bench", 0, 1) {
    isform = true;
    embeddedchild = false;
  }
};

void BM_CellViewFullRepaint(benchmark::State& state) {
  static const bool started = [] {
    sysfunc_initialize();
    InitEvents();
    if (!UIStartOffscreenApp()) return false;
    AfxStartApp(nullptr);  // this thread becomes the UI thread
    return true;
  }();
  if (!started) {
    state.SkipWithError("no toolkit application");
    return;
  }
  Form form;
  if (!form.Create()) {
    state.SkipWithError("no form");
    return;
  }
  auto view = std::make_unique<Screen>(&form, TRect{0, 0, 100, 100});
  view->OnCreateParentCtrl();
  // Size the view to the whole screen of cells plus its scroll bar.
  view->UISetBounds(0, 0, 1000, 100);
  view->OnResize();
  const float barw = float(1000 - view->ViewPortWidth());
  form.UISetBounds(0, 0, float(kCols * view->cellwidth) + barw + 4, float(kRows * view->lineheight) + 4);
  view->UISetBounds(0, 0, float(kCols * view->cellwidth) + barw, float(kRows * view->lineheight));
  view->OnResize();
  view->UpdateClientRect();
  if (view->columns < kCols || view->rows < kRows) {
    state.SkipWithError("view too small");
    return;
  }
  for (auto _ : state) UIRenderOffscreen(view.get());
  state.counters["cells"] = double(kCols * kRows);
  view.reset();
}
BENCHMARK(BM_CellViewFullRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
