// The structure views' repaint against the hex view's, in one run: a full repaint of a 200 x 60
// screen of the FAT32 table view and of the FAT directory view, in the viewer's control offscreen
// and drawn into a memory text file, of the MFT record view over sectors holding FILE records,
// and of the cluster map of a 10^7-cluster volume, each beside the hex view's repaint of the same
// screen (the views should cost at most 1.3 times it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_cells.h"
#include "bench_viewimage.h"
#include "editor/fatview.h"
#include "editor/mftview.h"
#include "editor/runsview.h"
#include "editor/nullport.h"
#include "editor/recviewctrl_ui.h"
#include "editor/textexport.h"
#include "editor/textview.h"
#include "volumes/drvdata.h"
#include "volumes/trunsarray.h"
#include "volumes/tvollinkmanager.h"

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

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// A 1,024-byte FILE record: standard information, a file name and a non-resident $DATA of three
// runs, with its update sequence in place.
void filerecord(uint8_t* r, uint32_t number) {
  std::memset(r, 0, 1024);
  std::memcpy(r, "FILE", 4);
  put16(r + 0x04, 0x30);
  put16(r + 0x06, 3);
  put16(r + 0x10, 1);
  put16(r + 0x12, 1);
  put16(r + 0x14, 0x38);
  put16(r + 0x16, 1);
  put32(r + 0x1C, 1024);
  put16(r + 0x28, 3);
  put32(r + 0x2C, number);
  uint8_t* a = r + 0x38;
  put32(a, 0x10);  // $STANDARD_INFORMATION
  put32(a + 4, 0x60);
  put32(a + 0x10, 0x48);
  put16(a + 0x14, 0x18);
  put64(a + 0x18, 0x01D0000000000000ull);
  a += 0x60;
  const char16_t name[] = u"bench-file.bin";
  const uint32_t namelen = 14, value = 0x42 + 2 * namelen;
  put32(a, 0x30);  // $FILE_NAME
  put32(a + 4, (0x18 + value + 7) & ~7u);
  put16(a + 0x0E, 1);
  put32(a + 0x10, value);
  put16(a + 0x14, 0x18);
  put64(a + 0x18, 5 | (uint64_t(5) << 48));
  put64(a + 0x18 + 0x28, 65536);
  put64(a + 0x18 + 0x30, 65000);
  put32(a + 0x18 + 0x38, 0x20);
  a[0x18 + 0x40] = uint8_t(namelen);
  a[0x18 + 0x41] = 1;
  std::memcpy(a + 0x18 + 0x42, name, 2 * namelen);
  a += (0x18 + value + 7) & ~7u;
  put32(a, 0x80);  // $DATA
  put32(a + 4, 0x50);
  a[8] = 1;
  put16(a + 0x0A, 0x40);
  put16(a + 0x0E, 2);
  put64(a + 0x18, 15);
  put16(a + 0x20, 0x40);
  put64(a + 0x28, 65536);
  put64(a + 0x30, 65000);
  put64(a + 0x38, 65000);
  const uint8_t runlist[] = {0x21, 0x08, 0x00, 0x10, 0x21, 0x04, 0x00, 0x02, 0x11, 0x04, 0x40, 0x00};
  std::memcpy(a + 0x40, runlist, sizeof runlist);
  a += 0x50;
  put32(a, 0xFFFFFFFF);
  put32(r + 0x18, uint32_t(a + 8 - r));
  // The update sequence: number 1 at both sector ends, the saved words after it.
  put16(r + 0x30, 1);
  std::memcpy(r + 0x32, r + 0x1FE, 2);
  std::memcpy(r + 0x34, r + 0x3FE, 2);
  put16(r + 0x1FE, 1);
  put16(r + 0x3FE, 1);
}

std::vector<uint8_t> mftblock() {
  std::vector<uint8_t> block(1 << 20);
  for (size_t k = 0; k < block.size() / 1024; k++) filerecord(block.data() + 1024 * k, uint32_t(k));
  return block;
}

bench::ViewImage& mftimage() {
  static bench::ViewImage i(mftblock(), kImageBytes, kImageBytes);
  return i;
}

// A cluster map of 10^7 clusters: objects of two to five runs, forward and back, free gaps.
class BenchMap : public tvollinkmanager {
 public:
  BenchMap() : tvollinkmanager(nullptr) {
    runsarray = std::make_unique<TRunsArray>();
    mapbuilt = 1;
    int64_t c = 0;
    for (int64_t owner = 1; c < kClusters - 64; owner++) {
      const int parts = 2 + int(owner % 4);
      for (int k = 0; k < parts && c < kClusters - 64; k++) {
        const int64_t len = 1 + (owner * 7 + k * 13) % 40;
        runsarray->AppendRun(owner | (k == 0 ? kOwnerFirstRun : 0), len, c);
        c += len + (k % 2 ? 3 : 0);
      }
    }
    runsarray->SortIndex();
  }
  int64_t getmaxcluster() override { return kClusters - 1; }
  static constexpr int64_t kClusters = 10000000;
};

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

void mftmemory(benchmark::State& state, bool hex) {
  if (!mftimage().dev) return state.SkipWithError("no image");
  tnullport port(bench::kCellCols, bench::kCellRows);
  drvdata target;
  _alldevicesectors(target, mftimage().dev);
  target.viewkind = hex ? kViewHex : kViewMftRecord;
  target.currec = kRecord;
  std::unique_ptr<TSpecViewer> v;
  if (hex) v = std::make_unique<TTextViewer>(target);
  else v = std::make_unique<TMFTViewer>(target);
  v->attach(&port);
  v->SetBounds();
  v->_vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, kRecord);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, bench::kCellCols, bench::kCellRows};
  for (auto _ : state) {
    dc.used = 0;
    dc.currow = 0;
    v->OnDraw(dc);
    benchmark::DoNotOptimize(dc.memory.data());
  }
  _clear_drive_object(v->dd);
}

void BM_MftHexViewMemory(benchmark::State& s) { mftmemory(s, true); }
void BM_MftRecordViewMemory(benchmark::State& s) { mftmemory(s, false); }

void BM_ClusterMapMemory(benchmark::State& state) {
  static BenchMap map;
  tnullport port(bench::kCellCols, bench::kCellRows);
  drvdata target;
  TRunsViewer v(target, &map);
  v.attach(&port);
  v.SetBounds();
  // Somewhere in the middle of the volume.
  v._vSetFocus(nullptr, kLineOffset, 0, kTrackCentre, int32_t(BenchMap::kClusters / 2), 0);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, bench::kCellCols, bench::kCellRows};
  for (auto _ : state) {
    dc.used = 0;
    dc.currow = 0;
    v.OnDraw(dc);
    benchmark::DoNotOptimize(dc.memory.data());
  }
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
BENCHMARK(BM_MftHexViewMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MftRecordViewMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClusterMapMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
