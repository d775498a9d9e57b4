// Writing tuples as one packed key line and reading them back, for the tests and benchmarks of
// the scan log's packed values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"

namespace vorn::test {

using tuples = std::vector<std::vector<int64_t>>;

// The key line (all its physical lines) of tuples of n values.
inline std::string packtuples(const tuples& t, int32_t n, const char16_t* marker = nullptr,
                              const char16_t* key = u"key=") {
  logwriter_memory w;
  log_storevalues(w, key, nullptr, marker, int64_t(t.size()), false, n,
                  [&](int64_t i, int32_t, int64_t* v) {
                    for (int j = 0; j < n; j++) v[j] = t[size_t(i)][size_t(j)];
                    return int64_t(0);
                  });
  return w.text;
}

// Indexed: element i holds t[i] sub-elements of n values.
inline std::string packindexed(const std::vector<tuples>& t, int32_t n) {
  logwriter_memory w;
  log_storevalues(w, u"key=", nullptr, nullptr, int64_t(t.size()), true, n,
                  [&](int64_t i, int32_t sub, int64_t* v) -> int64_t {
                    if (sub < 0) return int64_t(t[size_t(i)].size());
                    for (int j = 0; j < n; j++) v[j] = t[size_t(i)][size_t(sub)][size_t(j)];
                    return 0;
                  });
  return w.text;
}

// Reads the key line at the start of text (after "key="); out receives the tuples (indexed form:
// the index first). The reader's answer.
inline int64_t unpack(const std::string& text, int32_t n, tuples& out, int64_t indexlimit = 0,
                      char lead = 0, int64_t maxtuples = 0, size_t keylen = 4) {
  out.clear();
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385);
  if (!r.loadgetnextstr(line.data())) return -2;
  const int64_t got = log_loadvalues(
      &r, line.data(), line.data() + keylen,
      [&](const int64_t* v, int64_t number) {
        if (indexlimit && number < 0) return true;
        std::vector<int64_t> t;
        if (indexlimit) t.push_back(number);
        for (int j = 0; j < n; j++) t.push_back(v[j]);
        out.push_back(t);
        return true;
      },
      n, indexlimit, lead, maxtuples);
  r.loaddone();
  return got;
}

// The text between the first '"' of the line and the closing one, lines joined.
inline std::string body(const std::string& text) {
  const size_t a = text.find('"'), b = text.rfind('"');
  return text.substr(a + 1, b - a - 1);
}

}  // namespace vorn::test
