// Runs of the engine paired with runs of its baseline, and work run on a worker thread: what
// every benchmark with a baseline shares.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vorn::bench {

// Seconds of wall time since t0.
inline double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The process's CPU seconds so far, every thread's, user and system: while the main thread only
// waits, the growth is the working threads', which a loaded machine stretches far less than the
// wall time.
inline double cpuseconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The wall seconds of run() (a callable returning bool), or -1 when it failed.
template <class Run>
double timed(Run&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  return run() ? since(t0) : -1;
}

// Runs work() on a thread of its own and waits for it: the engine's reads are made there as on
// the application's workers (a thread that called `sysfunc_initialize` counts as the
// user-interface thread, whose device reads go through the device's I/O thread).
template <class Work>
auto onworker(Work&& work) {
  decltype(work()) result{};
  std::thread t([&] { result = work(); });
  t.join();
  return result;
}

// Pairs of runs of the engine and of its baseline on the same work: each engine run is paired
// with a baseline run made right before or after it (the order alternating from pair to pair),
// so that a change of the machine's load weighs on both of a pair alike, and every repetition
// of a benchmark has its own pairs. In each pair the ratio is the baseline's seconds divided by
// the engine's (above 1: the engine is faster). Wall time throughout, external processes too.
class pairs {
 public:
  // One pair of engine() and baseline() (callables returning bool); false when either failed.
  template <class Engine, class Baseline>
  bool run(Engine&& engine, Baseline&& baseline) {
    double te, tb;
    if (ratios_.size() % 2 == 0) {
      te = timed(engine);
      tb = timed(baseline);
    } else {
      tb = timed(baseline);
      te = timed(engine);
    }
    if (te < 0 || tb < 0) return false;
    add(te, tb);
    return true;
  }
  // A pair timed by the caller.
  void add(double engineseconds, double baselineseconds) {
    te_ += engineseconds;
    tb_ += baselineseconds;
    last_ = engineseconds;
    if (engineseconds > 0) ratios_.push_back(baselineseconds / engineseconds);
  }
  size_t size() const { return ratios_.size(); }
  double engineseconds() const { return te_; }
  double baselineseconds() const { return tb_; }
  // The engine's seconds of the last pair (for `SetIterationTime`).
  double last() const { return last_; }
  // Counters: name, the median of the pairs' ratios; name_min and name_max, their spread. The
  // label: note, then the pairs' ratios (the first kListed of them).
  void report(benchmark::State& state, const std::string& name, const std::string& note = {}) const {
    if (ratios_.empty()) return;
    std::vector<double> r = ratios_;
    std::sort(r.begin(), r.end());
    const size_t n = r.size();
    state.counters[name] = n % 2 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
    state.counters[name + "_min"] = r.front();
    state.counters[name + "_max"] = r.back();
    std::string label = note.empty() ? std::string() : note + "; ";
    label += "pairs";
    char one[48];
    for (size_t i = 0; i < n && i < kListed; i++) {
      std::snprintf(one, sizeof one, " %.2f", ratios_[i]);
      label += one;
    }
    if (n > kListed) {
      std::snprintf(one, sizeof one, " ... (%zu pairs)", n);
      label += one;
    }
    state.SetLabel(label);
  }

 private:
  static constexpr size_t kListed = 12;
  std::vector<double> ratios_;
  double te_ = 0, tb_ = 0, last_ = 0;
};

}  // namespace vorn::bench
