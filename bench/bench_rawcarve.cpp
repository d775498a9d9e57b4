// The raw search as a user carves the free space of a used disk, against photorec in the same run:
// the image of tests/fixtures/carvemix.sh (1 GiB of random bytes holding 300 JPEG, PNG, GIF, BMP,
// PDF, ZIP, DOCX, WAV and MP3 files at random sector-aligned places; set VORN_BENCH_CARVEMIX_MIB
// for another size), scanned by the scan engine with the raw module alone (linear, to completion)
// and every found file written out at the size the raw volume gives it (files inside another and
// files of unknown size left out, as the raw volume lists them; at most 64 MiB each), against
// photorec (paranoid, every format) carving the same image, the page cache dropped before each.
// Counters: files, exact files of each (the bytes written at a file's offset are the file's),
// wall seconds of each and vs_photorec (photorec's time divided by vorn's: above 1 is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_tempfile.h"
#include "rawsearch/rawscan.h"
#include "carve_support.h"
#include "rawsearch/rawscanmod.h"

namespace vorn::bench {
namespace {

namespace fs = std::filesystem;

int mixmib() {
  const char* v = std::getenv("VORN_BENCH_CARVEMIX_MIB");
  const int m = v ? std::atoi(v) : 1024;
  return m >= 256 ? m : 1024;
}

struct placed {
  int64_t offset = 0, length = 0;
  std::string sha, type, kind, name;
};

// The image and its manifest, made once in TMPDIR and removed at exit.
const std::string& miximage(std::vector<placed>& manifest) {
  static std::vector<placed> files;
  static const std::string path = [] {
    const char* t = std::getenv("TMPDIR");
    const std::string dir = std::string(t ? t : "/tmp") + "/vorn-bench-carvemix";
    const std::string cmd = std::string("bash '") + VORN_TEST_FIXTURES + "/carvemix.sh' '" + dir +
                            "' " + std::to_string(mixmib()) + " >'" + dir + ".log' 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    const std::string base = dir + "/carvemix-" + std::to_string(mixmib());
    std::ifstream in(base + ".tsv");
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      placed p;
      f >> p.offset >> p.length >> p.sha >> p.type >> p.kind >> p.name;
      files.push_back(p);
    }
    tempfiles().push_back(base + ".img");
    tempfiles().push_back(base + ".tsv");
    return base + ".img";
  }();
  manifest = files;
  return path;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The raw scan and the writing of every file the raw volume lists; the digests by offset.
double vornrun(const std::string& image, const fs::path& out, std::map<int64_t, std::set<std::string>>& got) {
  fs::remove_all(out);
  fs::create_directories(out);
  dropcache(image);
  const auto t0 = std::chrono::steady_clock::now();
  test::scandriver d;
  d.dev = test::openimagefile(image);
  const int64_t size = int64_t(fs::file_size(image));
  if (!d.dev || !d.prepare(0, size / 512 - 1, 1u << kScanModuleRaw, true) || !d.runtocompletion())
    return -1;
  devscan_info* ctx = d.ctx();
  rawinfo* ri = devscan_raw(ctx);
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> buf;
  std::vector<std::pair<int64_t, std::string>> written;
  for (int32_t t = kRawBuiltinFirst; ri && t < ri->typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& r = ri->rec(t);
    if (r.isgroup || r.auxmark || r.eoftype) continue;
    int64_t prevend = 0;
    for (int32_t i = 0; i < r.fidsnum(); i++) {
      const int64_t before = prevend;
      int32_t flag = 0;
      const int64_t n = ofstyp_getfsize(ctx, t, i, 0, flag, &prevend);
      const int64_t at = r.fids[size_t(i)].position - r.signofs;
      if (flag == kRawSizeContained || n <= 0) continue;
      if (i > 0 && (flag == kRawSizeNoRule || flag == kRawSizeNoEnd) && at < before) continue;
      buf.resize(size_t(std::min<int64_t>(n, 64 << 20)));
      const ssize_t k = ::pread(fd, buf.data(), buf.size(), at);
      buf.resize(size_t(std::max<ssize_t>(k, 0)));
      const std::string name = (out / ("f" + std::to_string(at / 512))).string();
      const int w = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (w >= 0) {
        if (::write(w, buf.data(), buf.size()) != ssize_t(buf.size())) std::perror("write");
        ::close(w);
      }
      written.emplace_back(at, name);
    }
  }
  ::close(fd);
  ::sync();
  const double s = seconds(t0);
  for (const auto& [at, name] : written) got[at].insert(test::filesha(name));
  return s;
}

// photorec carving the same image (the carving test's run of it); the digests by offset.
double photorecrun(const std::string& image, const fs::path& out,
                   std::map<int64_t, std::set<std::string>>& got) {
  dropcache(image);
  const auto t0 = std::chrono::steady_clock::now();
  if (!test::photorec_carve(image, out.string())) return -1;
  ::sync();
  const double s = seconds(t0);
  std::vector<test::other> files;
  test::photorec_files(out.string(), files);
  for (const test::other& f : files) got[f.offset].insert(f.sha);
  return s;
}

// The files written exactly at their offset; with VORN_BENCH_CARVEMIX_LIST the others are named.
int exactcount(const std::vector<placed>& manifest, const std::map<int64_t, std::set<std::string>>& got,
               const char* who) {
  int n = 0;
  for (const placed& p : manifest) {
    const auto it = got.find(p.offset);
    const bool exact = it != got.end() && it->second.count(p.sha);
    n += exact ? 1 : 0;
    if (!exact && std::getenv("VORN_BENCH_CARVEMIX_LIST"))
      std::printf("%s: %s at %lld (%s bytes) %s\n", who, p.name.c_str(), (long long)p.offset,
                  std::to_string(p.length).c_str(), it == got.end() ? "not found" : "not exact");
  }
  return n;
}

void BM_RawCarveAgainstPhotorec(benchmark::State& state) {
  std::vector<placed> manifest;
  const std::string& image = miximage(manifest);
  if (image.empty()) {
    state.SkipWithError("carvemix.sh failed (see the .log beside its folder)");
    return;
  }
  const fs::path out = fs::path(image).parent_path();
  rawscan_registermodule(true);
  double vorn = 0, pr = 0;
  int vexact = 0, pexact = 0, prruns = 0;
  for (auto _ : state) {
    std::map<int64_t, std::set<std::string>> v, p;
    const double s = vornrun(image, out / "vorn-out", v);
    if (s < 0) {
      state.SkipWithError("scan");
      break;
    }
    vorn += s;
    vexact = exactcount(manifest, v, "vorn");
    fs::remove_all(out / "vorn-out");
    if (const double t = photorecrun(image, out / "photorec-out", p); t > 0) {
      pr += t;
      prruns++;
      pexact = exactcount(manifest, p, "photorec");
    }
    fs::remove_all(out / "photorec-out");
  }
  rawscan_registermodule(false);
  const double it = double(state.iterations());
  state.counters["files"] = double(manifest.size());
  state.counters["vorn_exact"] = vexact;
  state.counters["vorn_s"] = vorn / it;
  if (prruns) {
    state.counters["photorec_exact"] = pexact;
    state.counters["photorec_s"] = pr / prruns;
    state.counters["vs_photorec"] = (pr / prruns) / (vorn / it);
  }
}
BENCHMARK(BM_RawCarveAgainstPhotorec)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace vorn::bench
