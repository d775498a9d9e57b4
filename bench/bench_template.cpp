// The template viewer's repaint: a 200 x 60 view of the shipped exFAT directory template over a
// 32 KiB cluster of directory entries (1,024 entries, the cluster as one record), drawn into a
// memory text file, against the same screen of a hexadecimal view of the record (16 bytes a
// line, each byte an item) in the same run; and a repaint at the end of the record, which
// resumes the run from the record's lines table instead of running the record from its start.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "editor/codetables.h"
#include "editor/edtemplate.h"
#include "editor/templview.h"
#include "editor/nullport.h"
#include "editor/textexport.h"
#include "foundation/codepages.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr int32_t kCols = 200, kRows = 60;
constexpr uint32_t kCluster = 32768;

// The hexadecimal baseline: 16 byte items a line with their offset column.
class HexLines : public TSpecViewer {
 public:
  explicit HexLines(drvdata& src) : TSpecViewer(src, 0, TextArg()) {
    itemsperline = 16;
    bytesperline = 16;
    cellwidth = 3;
    firstcellcol = 10;
  }
  int32_t itemsperrec(const recordbuf& b) override { return int32_t(b.size); }
  bool get_item_format(const recordbuf&, int32_t line, int32_t item, itemformat& out) override {
    if (line < 0 || item < 0 || item >= 16) return false;
    out = itemformat{};
    out.kind = kItemData;
    out.format = u"%02X";
    out.offset = line * 16 + item;
    out.size = 1;
    out.column = firstcellcol + 3 * item;
    out.width = 2;
    return true;
  }
};

// A cluster of directory entry sets: a file, its stream and its name, over and over.
std::vector<uint8_t> cluster() {
  std::vector<uint8_t> c(kCluster * 2, 0);
  for (uint32_t at = 0; at + 96 <= kCluster; at += 96) {
    c[at] = 0x85;
    c[at + 1] = 2;
    c[at + 32] = 0xC0;
    c[at + 32 + 3] = 8;
    c[at + 64] = 0xC1;
    for (int i = 0; i < 8; i++) c[at + 66 + 2 * i] = uint8_t('a' + i);
  }
  return c;
}

// The shipped exFAT directory template with the cluster as its record.
editortemplate dirtemplate() {
  std::ifstream in(std::string(VORN_TEMPLATES) + "/exfat.tpl", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  const size_t at = text.find("[exFAT directory]");
  text = text.substr(at == std::string::npos ? 0 : at);
  text.insert(text.find('\n') + 1, "$RECSIZE := 32768\n");
  templreader r(text);
  std::string line;
  int64_t lines = 0;
  editortemplate t;
  editortemplates_loadsinglenext(r, line, t, lines);
  return t;
}

struct Setup {
  Setup() {
    LoadBuiltinXLTables();
    curcodetable = 0;
    UpdateCodeTables();
    devinitparams p = devfaulty_params(cluster(), 512, {}, nullptr);
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
  device* dev = nullptr;
};

Setup& setup() {
  static Setup s;
  return s;
}

template <class Viewer>
void repaint(benchmark::State& state, Viewer& v, tnullport& port) {
  v.attach(&port);
  TCDCTextFile dc(1 << 16, -1);
  dc.clip = TRect{0, 0, kCols, kRows};
  for (auto _ : state) {
    dc.used = 0;
    dc.currow = 0;
    v.OnDraw(dc);
    benchmark::DoNotOptimize(dc.text());
  }
}

void BM_HexViewRepaint(benchmark::State& state) {
  if (!setup().dev) return state.SkipWithError("no device");
  drvdata target;
  _alldevicesectors(target, setup().dev);
  tnullport port(kCols, kRows);
  HexLines v(target);
  v.attach(&port);
  v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  repaint(state, v, port);
  _clear_drive_object(v.dd);
}
BENCHMARK(BM_HexViewRepaint)->Unit(benchmark::kMillisecond);

// line: 0 the record's top, 1 its last page.
void BM_TemplateRepaint(benchmark::State& state) {
  if (!setup().dev) return state.SkipWithError("no device");
  drvdata target;
  _alldevicesectors(target, setup().dev);
  tnullport port(kCols, kRows);
  TTemplateViewer v(target);
  v.attach(&port);
  v.setTemplateCopy(dirtemplate(), 0);
  v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);
  if (state.range(0)) {
    const int32_t last = v.curlinesperrec() - 1;
    v._vSetFocus(nullptr, last, 0, kTrackMargin, 0, 0);
  }
  state.counters["lines"] = double(v.curlinesperrec());
  repaint(state, v, port);
  _clear_drive_object(v.dd);
}
BENCHMARK(BM_TemplateRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
