// One full repaint of the cell view, a 200 x 60 screen of coloured cells drawn offscreen through
// the drawing context, as the sector editor repaints; it must stay well under a 60 Hz frame
// (16.7 ms).
#include <benchmark/benchmark.h>

#include "bench_cells.h"

namespace {

using namespace vorn;

void BM_CellViewFullRepaint(benchmark::State& state) {
  bench::CellScreen screen;
  if (!screen.ready()) {
    state.SkipWithError("no toolkit application or view too small");
    return;
  }
  for (auto _ : state) UIRenderOffscreen(screen.view.get());
  state.counters["cells"] = double(bench::kCellCols * bench::kCellRows);
}
BENCHMARK(BM_CellViewFullRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
