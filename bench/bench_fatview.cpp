// The FAT views' repaint against the hex view's, in one run: a full repaint of a 200 x 60 screen
// of the FAT32 table view and of the FAT directory view, in the viewer's control offscreen and
// drawn into a memory text file, each beside the hex view's repaint of the same sectors (the FAT
// views should cost at most 1.3 times it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_cells.h"
#include "bench_viewimage.h"
#include "editor/fatview.h"
#include "editor/nullport.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr int64_t kImageBytes = int64_t(64) << 20;
constexpr int64_t kRecord = 1000;

// A 64 MiB image whose sectors hold FAT32 chains (runs of consecutive clusters, jumps, ends of
// chain, free and bad entries), seen as FAT32 tables, directory entries and hex bytes alike.
std::vector<uint8_t> fatblock() {
  std::vector<uint8_t> block(1 << 20);
  for (size_t k = 0; k < block.size() / 4; k++) {
    uint32_t v = uint32_t(k + 1 + (k % 13 == 0 ? 40 : 0));
    if (k % 97 == 0)
      v = 0x0FFFFFFF;
    else if (k % 131 == 0)
      v = 0;
    else if (k % 499 == 0)
      v = 0x0FFFFFF7;
    std::memcpy(block.data() + 4 * k, &v, 4);
  }
  return block;
}

bench::ViewImage& image() {
  static bench::ViewImage i(fatblock(), kImageBytes, kImageBytes);
  return i;
}

template <class V>
void control(benchmark::State& state, viewt type) {
  if (!image().dev) return state.SkipWithError("no image");
  bench::CellForm form;
  if (!bench::startapp() || !form.Create()) return state.SkipWithError("no toolkit application");
  drvdata target;
  _alldevicesectors(target, image().dev);
  target.viewkind = type;
  target.currec = kRecord;
  auto ctrl =
      std::make_unique<TSpecViewerCtrl>(&form, TRect{0, 0, 100, 100}, std::make_unique<V>(target));
  if (!bench::sizeview(form, *ctrl)) return state.SkipWithError("view too small");
  TSpecViewer* v = ctrl->viewer();
  v->SetBounds();
  v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, kRecord);
  for (auto _ : state) UIRenderOffscreen(ctrl.get());
  _clear_drive_object(v->dd);
  ctrl.reset();
}

template <class V>
void memory(benchmark::State& state, viewt type) {
  if (!image().dev) return state.SkipWithError("no image");
  tnullport port(bench::kCellCols, bench::kCellRows);
  drvdata target;
  _alldevicesectors(target, image().dev);
  target.viewkind = type;
  target.currec = kRecord;
  V v(target);
  v.attach(&port);
  v.SetBounds();
  v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, kRecord);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, bench::kCellCols, bench::kCellRows};
  for (auto _ : state) {
    dc.used = 0;
    dc.currow = 0;
    v.OnDraw(dc);
    benchmark::DoNotOptimize(dc.memory.data());
  }
  _clear_drive_object(v.dd);
}

void BM_HexViewControl(benchmark::State& s) { control<TTextViewer>(s, kViewHex); }
void BM_Fat32ViewControl(benchmark::State& s) { control<TFATViewer>(s, kViewFat32); }
void BM_FatDirViewControl(benchmark::State& s) { control<TDirViewer>(s, kViewFatDir); }
void BM_HexViewMemory(benchmark::State& s) { memory<TTextViewer>(s, kViewHex); }
void BM_Fat32ViewMemory(benchmark::State& s) { memory<TFATViewer>(s, kViewFat32); }
void BM_FatDirViewMemory(benchmark::State& s) { memory<TDirViewer>(s, kViewFatDir); }
BENCHMARK(BM_HexViewControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fat32ViewControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FatDirViewControl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexViewMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fat32ViewMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FatDirViewMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
