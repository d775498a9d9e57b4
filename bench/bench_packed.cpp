// Packed values of the scan log beside plain decimal text of the same tuples, in the same run:
// 10^5 and 10^6 tuples of (position, size id), the raw search's found files, and of (cluster,
// size word, kind), the cluster-type elements. Both go through the same line writer and line
// reader; the plain form is "a:b:c," per tuple in lines of 80 characters, printed with snprintf
// and parsed with strtoll (BM_plain_*), and, as the fastest plain coding there is, with
// std::to_chars and std::from_chars (BM_fast_*). Counters: the packed rate divided by the plain
// rate (vs_plain) and by the fast rate (vs_fast), and the packed text's size divided by the plain
// text's (size_ratio).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"

namespace {

using namespace vorn;

struct dataset {
  int32_t n;
  std::vector<int64_t> v;  // count * n values
  int64_t count() const { return int64_t(v.size()) / n; }
};

// File sizes as on a user's disk: log-normal around 40 KB, below 1 GiB.
int64_t filesize(std::mt19937_64& rng) {
  std::lognormal_distribution<double> dist(std::log(40000.0), 1.6);
  return std::min<int64_t>(int64_t(dist(rng)) + 1, (int64_t(1) << 30) - 1);
}

// Found files: each starts on the 4 KiB cluster after the one before it (now and then after a
// gap), the size id is its size in bytes.
dataset foundfiles(int64_t count) {
  std::mt19937_64 rng(11);
  dataset d{2, {}};
  int64_t pos = int64_t(1) << 20;
  for (int64_t i = 0; i < count; i++) {
    const int64_t size = filesize(rng);
    d.v.push_back(pos);
    d.v.push_back(size);
    pos += (size + 4095) / 4096 * 4096 + (rng() % 8 == 0 ? int64_t(rng() % 64) * 4096 : 0);
  }
  return d;
}

// Cluster-type elements of a file system's records, by cluster: files allocated one after
// another, their sizes, and their extensions in runs (a folder of photos, of documents).
dataset clustertypes(int64_t count) {
  std::mt19937_64 rng(12);
  dataset d{3, {}};
  int64_t cluster = 100, kind = 0;
  for (int64_t i = 0; i < count; i++) {
    const int64_t size = filesize(rng);
    if (rng() % 6 == 0) kind = int64_t(rng() % 40);
    d.v.push_back(cluster);
    d.v.push_back(size);
    d.v.push_back(kind);
    cluster += (size + 4095) / 4096 + (rng() % 8 == 0 ? int64_t(rng() % 64) : 0);
  }
  return d;
}

const dataset& data(int which, int64_t count) {
  static std::map<std::pair<int, int64_t>, dataset> cache;
  auto it = cache.find({which, count});
  if (it == cache.end())
    it = cache.emplace(std::make_pair(which, count), which ? clustertypes(count) : foundfiles(count))
             .first;
  return it->second;
}

// Lines collected in one reused buffer, as the log file's writer collects them before it writes:
// the runs measure the coding, not the allocator's growing of a new text each time.
class sink : public logwriter {
 public:
  bool writeline(const char* text, int32_t length) override {
    text_.append(text, size_t(length));
    text_ += '\n';
    return true;
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

sink& sinkfor(bool packedtext) {
  static sink s[2];
  sink& k = s[packedtext];
  k.text().clear();
  return k;
}

const std::string& packed(const dataset& d) {
  sink& w = sinkfor(true);
  log_storevalues(w, u"key=", nullptr, nullptr, d.count(), false, d.n,
                  [&](int64_t i, int32_t, int64_t* v) {
                    std::memcpy(v, &d.v[size_t(i * d.n)], sizeof(int64_t) * size_t(d.n));
                    return int64_t(0);
                  });
  return w.text();
}

// The plain text: printf-style (fast false) or with std::to_chars (fast true).
const std::string& plain(const dataset& d, bool fast) {
  sink& w = sinkfor(false);
  std::string line = "key=\"" + std::to_string(d.count()) + ";";
  char buf[32];
  for (int64_t i = 0; i < d.count(); i++) {
    if (line.size() >= 80) {
      line += '\\';
      w.writeline(line.data(), int32_t(line.size()));
      line.clear();
    }
    for (int j = 0; j < d.n; j++) {
      const int64_t v = d.v[size_t(i * d.n + j)];
      const char sep = j + 1 < d.n ? ':' : ',';
      if (fast) {
        char* e = std::to_chars(buf, buf + sizeof buf, v).ptr;
        *e++ = sep;
        line.append(buf, size_t(e - buf));
      } else {
        line.append(buf, size_t(std::snprintf(buf, sizeof buf, "%lld%c", (long long)v, sep)));
      }
    }
  }
  line += '"';
  w.writeline(line.data(), int32_t(line.size()));
  return w.text();
}

int64_t readpacked(const std::string& text, int32_t n, int64_t& sum) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  r.loadgetnextstr(line.data());
  const int64_t got = log_loadvalues(&r, line.data(), line.data() + 4,
                                     [&](const int64_t* v, int64_t) {
                                       sum += v[n - 1];
                                       return true;
                                     },
                                     n, 0, 0);
  r.loaddone();
  return got;
}

int64_t readplain(const std::string& text, int32_t n, int64_t& sum, bool fast) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  r.loadgetnextstr(line.data());
  const char* p = std::strchr(line.data(), ';');
  int64_t got = 0, v[17];
  for (p = p ? p + 1 : line.data();;) {
    if (*p == '\\') {
      if (!r.loadgetnextstr(line.data())) break;
      p = line.data();
      continue;
    }
    int j = 0;
    for (; j < n; j++) {
      if (fast) {
        const auto res = std::from_chars(p, p + 24, v[j]);
        if (res.ec != std::errc()) break;
        p = res.ptr + 1;
      } else {
        char* e = nullptr;
        v[j] = std::strtoll(p, &e, 10);
        if (e == p) break;
        p = e + 1;
      }
    }
    if (j < n) break;
    sum += v[n - 1];
    got++;
  }
  r.loaddone();
  return got;
}

// Rates of the plain runs by (fast, data set, count).
using runkey = std::tuple<bool, int, int64_t>;
std::map<runkey, double> g_write, g_read;
std::map<std::pair<int, int64_t>, size_t> g_plainsize;

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double rateof(const dataset& d, const benchmark::State& state,
              std::chrono::steady_clock::time_point t0) {
  return double(d.count()) * double(state.iterations()) / seconds(t0);
}

// The ratios of a packed run to the plain runs before it.
void ratios(benchmark::State& state, const std::map<runkey, double>& plainrates, double rate) {
  const int which = int(state.range(0));
  const int64_t count = state.range(1);
  for (bool fast : {false, true}) {
    auto it = plainrates.find({fast, which, count});
    if (it != plainrates.end()) state.counters[fast ? "vs_fast" : "vs_plain"] = rate / it->second;
  }
}

// Arguments: data set (0 found files, 1 cluster types), tuple count, fast plain coding.
void BM_plain_write(benchmark::State& state) {
  const dataset& d = data(int(state.range(0)), state.range(1));
  const bool fast = state.range(2);
  size_t size = plain(d, fast).size();  // once untimed: the sink's buffer grows
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) size = plain(d, fast).size();
  g_write[{fast, int(state.range(0)), state.range(1)}] = rateof(d, state, t0);
  if (!fast) g_plainsize[{int(state.range(0)), state.range(1)}] = size;
  state.SetItemsProcessed(d.count() * int64_t(state.iterations()));
  state.counters["bytes_per_tuple"] = double(size) / double(d.count());
}

void BM_packed_write(benchmark::State& state) {
  const dataset& d = data(int(state.range(0)), state.range(1));
  size_t size = packed(d).size();
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) size = packed(d).size();
  ratios(state, g_write, rateof(d, state, t0));
  state.SetItemsProcessed(d.count() * int64_t(state.iterations()));
  state.counters["bytes_per_tuple"] = double(size) / double(d.count());
  auto it = g_plainsize.find({int(state.range(0)), state.range(1)});
  if (it != g_plainsize.end()) state.counters["size_ratio"] = double(size) / double(it->second);
}

void BM_plain_read(benchmark::State& state) {
  const dataset& d = data(int(state.range(0)), state.range(1));
  const bool fast = state.range(2);
  const std::string text = plain(d, fast);  // a copy: the sink is reused
  int64_t sum = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (readplain(text, d.n, sum, fast) != d.count()) state.SkipWithError("plain read");
  g_read[{fast, int(state.range(0)), state.range(1)}] = rateof(d, state, t0);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(d.count() * int64_t(state.iterations()));
}

void BM_packed_read(benchmark::State& state) {
  const dataset& d = data(int(state.range(0)), state.range(1));
  const std::string text = packed(d);  // a copy: the sink is reused
  int64_t sum = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (readpacked(text, d.n, sum) != d.count()) state.SkipWithError("packed read");
  ratios(state, g_read, rateof(d, state, t0));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(d.count() * int64_t(state.iterations()));
}

void plainargs(benchmark::internal::Benchmark* b) {
  for (int fast : {0, 1})
    for (int which : {0, 1})
      for (int64_t count : {100000, 1000000}) b->Args({which, count, fast});
  b->Unit(benchmark::kMillisecond);
}

void packedargs(benchmark::internal::Benchmark* b) {
  for (int which : {0, 1})
    for (int64_t count : {100000, 1000000}) b->Args({which, count});
  b->Unit(benchmark::kMillisecond);
}

// Each packed run follows its plain baselines.
BENCHMARK(BM_plain_write)->Apply(plainargs);
BENCHMARK(BM_packed_write)->Apply(packedargs);
BENCHMARK(BM_plain_read)->Apply(plainargs);
BENCHMARK(BM_packed_read)->Apply(packedargs);

}  // namespace
