// The hex view's speed in one run against its baselines: a full repaint of a 200 x 60 hex view of
// a 2 GiB image in the viewer's control, offscreen, against the bare cell view's repaint of the
// same screen (the viewer should cost at most 1.3 times it); the viewer's own share, drawing the
// same screen into a memory text file (at most 0.15 times the bare repaint); and the export of
// 64 MiB through the hex view to a text file against xxd over the same range (at least half its
// rate).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_cells.h"
#include "bench_viewimage.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "editor/editcfg.h"
#include "editor/recviewctrl_ui.h"
#include "editor/nullport.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "foundation/codepages.h"
#include "foundation/sysfunc.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr int64_t kImageBytes = int64_t(2) << 30;
constexpr int64_t kExportBytes = int64_t(64) << 20;

// A sparse 2 GiB image with its first 64 MiB filled, opened as a device.
std::vector<uint8_t> hexblock() {
  std::vector<uint8_t> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t((i * 7 + i / 512) & 0xFF);
  return block;
}

bench::ViewImage& image() {
  static bench::ViewImage i(hexblock(), kExportBytes, kImageBytes);
  return i;
}

void BM_CellViewBare(benchmark::State& state) {
  bench::CellScreen screen;
  if (!screen.ready()) return state.SkipWithError("no toolkit application");
  for (auto _ : state) UIRenderOffscreen(screen.view.get());
}
BENCHMARK(BM_CellViewBare)->Unit(benchmark::kMillisecond);

void BM_HexViewControl(benchmark::State& state) {
  if (!image().dev) return state.SkipWithError("no image");
  bench::CellForm form;
  if (!bench::startapp() || !form.Create()) return state.SkipWithError("no toolkit application");
  drvdata target;
  _alldevicesectors(target, image().dev);
  target.viewkind = kViewHex;
  target.currec = 1000;
  auto ctrl = std::make_unique<TSpecViewerCtrl>(&form, TRect{0, 0, 100, 100},
                                                std::make_unique<TTextViewer>(target));
  if (!bench::sizeview(form, *ctrl)) return state.SkipWithError("view too small");
  TSpecViewer* v = ctrl->viewer();
  v->SetBounds();
  v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 1000);
  for (auto _ : state) UIRenderOffscreen(ctrl.get());
  _clear_drive_object(v->dd);
  ctrl.reset();
}
BENCHMARK(BM_HexViewControl)->Unit(benchmark::kMillisecond);

// A hex view of the image without a window, at a record.
struct MemView {
  explicit MemView(int64_t record) : port(bench::kCellCols, bench::kCellRows) {
    drvdata target;
    _alldevicesectors(target, image().dev);
    target.viewkind = kViewHex;
    target.currec = record;
    editorhexcolsnum = 16;
    v = std::make_unique<TTextViewer>(target);
    v->attach(&port);
    v->SetBounds();
    v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, record);
  }
  ~MemView() { _clear_drive_object(v->dd); }
  tnullport port;
  std::unique_ptr<TTextViewer> v;
};

void BM_HexViewMemory(benchmark::State& state) {
  if (!image().dev) return state.SkipWithError("no image");
  MemView m(1000);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, bench::kCellCols, bench::kCellRows};
  for (auto _ : state) {
    dc.used = 0;
    dc.currow = 0;
    m.v->OnDraw(dc);
    benchmark::DoNotOptimize(dc.memory.data());
  }
}
BENCHMARK(BM_HexViewMemory)->Unit(benchmark::kMillisecond);

void BM_HexExport64MiB(benchmark::State& state) {
  if (!image().dev) return state.SkipWithError("no image");
  MemView m(0);
  for (auto _ : state) {
    const int fd = ::open("/dev/null", O_WRONLY);
    TCDCTextFile dc(0, fd);
    exportrec e;
    e.viewer = m.v.get();
    e.dc = &dc;
    e.first = 0;
    e.last = kExportBytes / 512 - 1;
    diskview_exporttotext_threadfunc(intptr_t(&e));
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kExportBytes);
}
BENCHMARK(BM_HexExport64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Xxd64MiB(benchmark::State& state) {
  if (!image().dev) return state.SkipWithError("no image");
  const std::string cmd = "xxd -g1 -c16 -l " + std::to_string(kExportBytes) + " '" + image().path +
                          "' >/dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError("xxd failed or is missing");
  state.SetBytesProcessed(int64_t(state.iterations()) * kExportBytes);
}
BENCHMARK(BM_Xxd64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
