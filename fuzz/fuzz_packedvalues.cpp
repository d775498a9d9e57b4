// Packed values of the scan log. The first byte chooses: reading any text (1 to 17 values,
// normal or indexed, with or without a marker), or writing fuzzer-chosen tuples (packed or
// compatible layout) and reading them back, which must give the same tuples.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"

namespace {

using namespace vorn;

constexpr int64_t kMaxTuples = 2048;

int64_t readback(const std::string& text, int32_t n, int64_t indexlimit, char lead,
                 std::vector<int64_t>* out) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 4096, '[', 0);
  std::vector<char> line(4097);
  if (!r.loadgetnextstr(line.data())) {
    r.loaddone();
    return -2;
  }
  int64_t tuples = 0;
  const size_t key = std::strlen(line.data()) >= 4 ? 4 : 0;
  const int64_t got = log_loadvalues(
      &r, line.data(), line.data() + key,
      [&](const int64_t* v, int64_t number) {
        if (indexlimit && number < 0) return true;
        if (indexlimit && number >= indexlimit) __builtin_trap();
        tuples++;
        if (out) {
          if (indexlimit) out->push_back(number);
          out->insert(out->end(), v, v + n);
        }
        return tuples < kMaxTuples;
      },
      n, indexlimit, lead, kMaxTuples);
  r.loaddone();
  if (got > tuples + (indexlimit ? 1 : 0) + 1) __builtin_trap();
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0], arg = data[1];
  data += 2;
  size -= 2;
  const int32_t n = 1 + (mode & 0x0F) % 17;
  const char lead = (mode & 0x40) ? '!' : 0;
  if (!(mode & 0x80)) {
    const int64_t indexlimit = (mode & 0x20) ? int64_t(arg) + 1 : 0;
    std::string text = "key=";
    text.append(reinterpret_cast<const char*>(data), size);
    readback(text, n, indexlimit, lead, nullptr);
    log_getvaluesnum(text.c_str() + 4, lead);
    return 0;
  }
  // Tuples from the bytes: 8 bytes a value, a value byte of 0xFF repeating the tuple before.
  std::vector<std::vector<int64_t>> tuples;
  std::vector<int64_t> cur(size_t(n), 0);
  size_t at = 0;
  while (at < size && tuples.size() < 1024) {
    if (data[at] == 0xFF) {
      at++;
      const int rep = at < size ? data[at++] : 1;
      for (int r = 0; r < rep; r++) tuples.push_back(cur);
      continue;
    }
    for (int j = 0; j < n && at < size; j++) {
      uint64_t v = 0;
      const size_t take = std::min<size_t>(8, size - at);
      std::memcpy(&v, data + at, take);
      at += take;
      // Small steps most of the time, so the coding's deltas and repeats are exercised.
      cur[size_t(j)] = (v & 3) ? int64_t(uint64_t(cur[size_t(j)]) + uint64_t(int64_t(int16_t(v >> 2))))
                               : int64_t(v);
    }
    tuples.push_back(cur);
  }
  const bool indexed = mode & 0x20;
  const int32_t m = indexed ? std::min(n, 16) : n;  // values besides the index
  devscan_logcompat = (arg & 1) && !indexed;
  logwriter_memory w;
  const bool marker = lead != 0;
  std::vector<int64_t> want;
  if (indexed) {
    // Element i gets the tuples whose first value, taken modulo the arg, falls on it.
    const int64_t elements = int64_t(arg % 16) + 1;
    std::vector<std::vector<std::vector<int64_t>>> el;
    el.resize(size_t(elements));
    for (const auto& t : tuples) el[size_t(uint64_t(t[0]) % uint64_t(elements))].push_back(t);
    log_storevalues(w, u"key=", nullptr, marker ? u"!" : nullptr, elements, true, m,
                    [&](int64_t i, int32_t sub, int64_t* v) -> int64_t {
                      if (sub < 0) return int64_t(el[size_t(i)].size());
                      for (int j = 0; j < m; j++) v[j] = el[size_t(i)][size_t(sub)][size_t(j)];
                      return 0;
                    });
    for (size_t i = 0; i < el.size(); i++)
      for (const auto& t : el[i]) {
        want.push_back(int64_t(i));
        want.insert(want.end(), t.begin(), t.begin() + m);
      }
    std::vector<int64_t> got;
    readback(w.text, m, elements, lead, &got);
    if (got != want) __builtin_trap();
  } else {
    log_storevalues(w, u"key=", nullptr, marker ? u"!" : nullptr, int64_t(tuples.size()), false,
                    n, [&](int64_t i, int32_t, int64_t* v) {
                      for (int j = 0; j < n; j++) v[j] = tuples[size_t(i)][size_t(j)];
                      return int64_t(0);
                    });
    for (const auto& t : tuples) want.insert(want.end(), t.begin(), t.end());
    std::vector<int64_t> got;
    readback(w.text, n, 0, lead, &got);
    if (got != want) __builtin_trap();
  }
  devscan_logcompat = 0;
  return 0;
}
