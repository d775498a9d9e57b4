// The string search over an image file in the page cache (1 GiB; VORN_BENCH_SEARCH_MIB sets the
// size), without a hit so that the whole file is read: forward and exact beside `grep -c -aF` of
// the same string over the same file (the search should take at most twice grep's time),
// backward, and folded UTF-16 (each at most twice the forward search's time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_tempfile.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "sectortools/strsearch.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

uint64_t imagesize() {
  const char* mib = std::getenv("VORN_BENCH_SEARCH_MIB");
  return uint64_t(mib ? std::max(1, std::atoi(mib)) : 1024) << 20;
}

const std::string& image() {
  static const std::string path = [] {
    if (::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    return bench::randomimage("search", imagesize(), 5);
  }();
  return path;
}

void search(benchmark::State& state, bool forward, bool unicode) {
  devinitparams p;
  const std::u16string w(image().begin(), image().end());
  if (image().empty() || !get_imagedevice_params(nullptr, p, w.c_str(), -1, 0))
    return state.SkipWithError("no image");
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return state.SkipWithError("no device");
  drvdata dd;
  _alldevicesectors(dd, dev);
  strsearchsettings s;
  const char* text = "vorn-not-there!";
  s.length = int32_t(std::strlen(text));
  std::memcpy(s.pattern, text, size_t(s.length));
  s.casesensitive = unicode ? 0 : 1;
  if (unicode) {
    s.unicode = 1;
    s.length = 0;
    for (const char* c = text; *c; c++) {
      s.pattern[s.length++] = uint8_t(*c);
      s.pattern[s.length++] = 0;
    }
  }
  s.forward = forward;
  s.fromcursor = 0;
  for (auto _ : state) {
    int64_t position;
    const int32_t r = drvobject_searchstr(dd, s, nullptr, position);
    if (r != kStrNotFound) state.SkipWithError("unexpected result");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imagesize()));
  _clear_drive_object(dd);
  if (!_close_device(dev)) state.SkipWithError("close");
}

void BM_SearchForward(benchmark::State& s) { search(s, true, false); }
void BM_SearchBackward(benchmark::State& s) { search(s, false, false); }
void BM_SearchFoldedUtf16(benchmark::State& s) { search(s, true, true); }
void BM_GrepCount(benchmark::State& state) {
  const std::string cmd = "grep -c -aF 'vorn-not-there!' '" + image() + "' >/dev/null";
  for (auto _ : state) std::system(cmd.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imagesize()));
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchForward)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchBackward)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchFoldedUtf16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
