// What the file-tree benchmarks share: an output folder on tmpfs, the check that a recovery wrote
// what tsk_recover wrote, and the benchmark of a whole recovery paired with tsk_recover.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench_pairs.h"

namespace vorn::bench {

// A fresh folder on tmpfs named after a prefix, removed with everything in it.
struct shmfolder {
  std::string path;
  explicit shmfolder(const std::string& prefix) {
    std::string t = "/dev/shm/vorn-bench-" + prefix + "-XXXXXX";
    if (mkdtemp(t.data())) path = t;
  }
  ~shmfolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  shmfolder(const shmfolder&) = delete;
  shmfolder& operator=(const shmfolder&) = delete;
};

// Every file below theirs (tsk_recover's special files aside) is below ours with the same size,
// and there are at least minfiles of them.
inline bool sametrees(const std::string& ours, const std::string& theirs, int64_t minfiles,
                      std::string& why) {
  namespace fs = std::filesystem;
  int64_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(theirs)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), theirs).string();
    if (rel[0] == '$') continue;
    std::error_code ec;
    if (fs::file_size(fs::path(ours) / rel, ec) != e.file_size() || ec) {
      why = "not recovered alike: " + rel;
      return false;
    }
    files++;
  }
  if (files < minfiles) {
    why = "tsk_recover wrote " + std::to_string(files) + " files";
    return false;
  }
  return true;
}

// A whole recovery (vorn(dest), true when it completed) paired with `tsk` followed by the
// output folder, after checking once that both wrote the same files; reports vs_tsk_recover.
inline void recoverpairs(benchmark::State& state, const std::string& prefix,
                         const std::function<bool(const std::string&)>& vorn,
                         const std::string& tsk, int64_t minfiles) {
  {
    shmfolder ours(prefix), theirs(prefix);
    std::string why;
    if (!vorn(ours.path)) return state.SkipWithError("the recovery failed");
    if (std::system((tsk + " " + theirs.path + " >/dev/null 2>&1").c_str()) != 0)
      return state.SkipWithError("tsk_recover failed");
    if (!sametrees(ours.path, theirs.path, minfiles, why)) return state.SkipWithError(why.c_str());
  }
  pairs p;
  for (auto _ : state) {
    const bool ok = p.run(
        [&] {
          shmfolder out(prefix);
          return vorn(out.path);
        },
        [&] {
          shmfolder out(prefix);
          return std::system((tsk + " " + out.path + " >/dev/null 2>&1").c_str()) == 0;
        });
    if (!ok) return state.SkipWithError("a recovery failed");
    state.SetIterationTime(p.last());
  }
  p.report(state, "vs_tsk_recover");
}

}  // namespace vorn::bench
