// The string search over an image file in the page cache (1 GiB; VORN_BENCH_SEARCH_MIB sets the
// size), without a hit so that the whole file is read, each search paired with `grep -c` of the
// same string over the same file (vs_grep: the median of grep's wall time over the search's):
// forward exact beside `grep -aF`, backward exact beside the same, forward folded ASCII and
// folded UTF-16 beside `grep -aiF` (the UTF-16 string given to grep in a pattern file).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pairs.h"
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

void search(benchmark::State& state, bool forward, bool folded, bool unicode) {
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
  const std::string text = "vorn-not-there!";
  std::vector<uint8_t> pattern(text.begin(), text.end());
  if (unicode) {
    pattern.clear();
    for (char c : text) {
      pattern.push_back(uint8_t(c));
      pattern.push_back(0);
    }
  }
  s.length = int32_t(pattern.size());
  std::memcpy(s.pattern, pattern.data(), pattern.size());
  s.casesensitive = folded ? 0 : 1;
  s.unicode = unicode;
  s.forward = forward;
  s.fromcursor = 0;
  // grep reads the pattern from a file: the UTF-16 one holds zero bytes.
  const std::string patfile = bench::tempimage("searchpat", pattern);
  const std::string grep = std::string("grep -c -a") + (folded ? "i" : "") + "F -f '" + patfile +
                           "' '" + image() + "' >/dev/null";
  bench::pairs pairs;
  for (auto _ : state) {
    const bool ok = pairs.run(
        [&] {
          int64_t position;
          return drvobject_searchstr(dd, s, nullptr, position) == kStrNotFound;
        },
        [&] { return std::system(grep.c_str()) != -1; });
    if (!ok) return state.SkipWithError("unexpected result");
    state.SetIterationTime(pairs.last());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(imagesize()));
  pairs.report(state, "vs_grep");
  _clear_drive_object(dd);
  if (!_close_device(dev)) state.SkipWithError("close");
}

void BM_SearchForward(benchmark::State& s) { search(s, true, false, false); }
void BM_SearchBackward(benchmark::State& s) { search(s, false, false, false); }
void BM_SearchFolded(benchmark::State& s) { search(s, true, true, false); }
void BM_SearchFoldedUtf16(benchmark::State& s) { search(s, true, true, true); }
BENCHMARK(BM_SearchForward)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchBackward)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFolded)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFoldedUtf16)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

