// The packed-value writer: tuples coded against the state of the tuple before them, repeated
// tuple texts replaced by references, physical lines of about 80 characters.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_packed_internal.h"
#include "scan/scancfg.h"

namespace vorn {

using namespace packed;

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr int64_t kCompatDecimalMax = 33554432;
constexpr int64_t kRunMax = 0xFFFFFFF0;
const FmtArgs kNoArgs;

// The text of one tuple: at most 17 values of about 22 characters each.
struct tuptext {
  char d[512];
  int n = 0;
  void operator+=(char c) { d[n++] = c; }
  void operator+=(const char* s) {
    while (*s) d[n++] = *s++;
  }
  void clear() { n = 0; }
  std::string_view view() const { return std::string_view(d, size_t(n)); }
};

// Lower-case hex without leading zeros, the first digit as (zero + digit) when zero is given.
inline int hexdigits(uint64_t v) { return v ? (67 - __builtin_clzll(v)) / 4 : 1; }

[[gnu::always_inline]] inline void puthexletter(tuptext& t, uint64_t v, char zero) {
  const int digits = hexdigits(v);
  char* o = t.d + t.n;
  for (int i = digits - 1; i > 0; i--, v >>= 4) o[i] = kDigits[v & 15];
  o[0] = zero ? char(zero + v) : kDigits[v];
  t.n += digits;
}
void puthex(tuptext& t, uint64_t v) { puthexletter(t, v, 0); }
void puthex(std::string& t, uint64_t v) {
  tuptext b;
  puthex(b, v);
  t.append(b.d, size_t(b.n));
}

// One value in the first-tuple form: "%Ix", or in the compatible decimal form.
template <class T>
void putfirst(T& t, int64_t v, bool decimal) {
  if (decimal && v <= kCompatDecimalMax) {
    char buf[24];
    *std::to_chars(buf, buf + 23, v).ptr = 0;
    t += buf;
  } else if (decimal) {
    t += "0x";
    puthex(t, uint64_t(v));
  } else if (v < 0) {
    t += '-';
    puthex(t, 0 - uint64_t(v));
  } else {
    puthex(t, uint64_t(v));
  }
}

char effective(char unit) { return unit ? unit : kUnit1; }

// The coding state of one value.
struct valstate {
  int64_t p = 0;      // previous value
  int64_t d = 0;      // last delta
  bool rep = false;   // in repeat mode
  char dunit = 0;     // last delta unit written (0: never)
  char aunit = 0;     // last absolute unit written (0: never)
};

class encoder {
 public:
  explicit encoder(int n) : n_(n), st_(size_t(n)) {}

  void first(const int64_t* c, tuptext& t, bool decimal) {
    for (int j = 0; j < n_; j++) {
      if (j) t += ':';
      putfirst(t, c[j], decimal);
      st_[size_t(j)] = valstate{c[j], 0, false, 0, 0};
    }
    nrep_ = 0;
  }

  void next(const int64_t* c, const int64_t* ahead, tuptext& t) {
    for (int j = 0; j < n_; j++) value(j, c[j], ahead, t);
  }

 private:
  void value(int j, int64_t cv, const int64_t* ahead, tuptext& t) {
    valstate& s = st_[size_t(j)];
    const uint64_t c = uint64_t(cv), p = uint64_t(s.p), d = uint64_t(s.d);
    if (c == p + d) {
      if (!s.rep) {
        if ((!ahead || uint64_t(ahead[j]) == c + d) && nrep_ < n_ - 1) {
          t += '.';
          s.rep = true;
          nrep_++;
        } else {
          t += '+';
        }
      }
      s.p = cv;
      return;
    }
    if (s.rep) {
      t += '~';
      s.rep = false;
      nrep_--;
      // The value before in stream order would take a bare "~" as its own.
      if (st_[size_t(j == 0 ? n_ - 1 : j - 1)].rep) puthex(t, uint64_t(j));
    }
    if (c == p) {
      t += '=';
      s.d = 0;
    } else if (c == p - d) {
      t += '-';
      s.d = int64_t(0 - d);
    } else if (!delta(s, cv, ahead ? &ahead[j] : nullptr, t)) {
      absolute(s, cv, t);
    }
    s.p = cv;
  }

  bool delta(valstate& s, int64_t cv, const int64_t* ahead, tuptext& t) {
    uint64_t q;
    bool neg;
    if (cv > s.p && uint64_t(cv) - uint64_t(s.p) < kDeltaLimit) {
      q = uint64_t(cv) - uint64_t(s.p);
      neg = false;
    } else if (cv < s.p && uint64_t(s.p) - uint64_t(cv) < kDeltaLimit) {
      q = uint64_t(s.p) - uint64_t(cv);
      neg = true;
    } else {
      return false;
    }
    if (cv >= 0 && q >= uint64_t(cv)) return false;
    // The next tuple's step, when it is one.
    int64_t sn = 0;
    if (ahead) {
      const uint64_t up = uint64_t(*ahead) - uint64_t(cv), down = uint64_t(cv) - uint64_t(*ahead);
      if (*ahead >= cv && up < kDeltaLimit) sn = int64_t(up);
      else if (*ahead < cv && down < kDeltaLimit) sn = -int64_t(down);
    }
    const bool s512 = sn % 512 == 0, s4k = sn % 4096 == 0;
    char unit;
    if (q % 4096 == 0 && !(s.dunit != kUnit4k && s512 && !s4k)) unit = kUnit4k;
    else if (q % 512 == 0 && (s.dunit == kUnit512 || s512)) unit = kUnit512;
    else unit = kUnit1;
    const uint64_t mag = q >> unitshift(unit);
    if (neg) {
      t += '-';
      puthex(t, mag);
    } else {
      puthexletter(t, mag, 'g');
    }
    if (unit != effective(s.dunit)) {
      t += unit;
      s.dunit = unit;
    }
    s.d = neg ? -int64_t(q) : int64_t(q);
    return true;
  }

  void absolute(valstate& s, int64_t cv, tuptext& t) {
    s.d = 0;
    if (cv == 0) {
      t += 'G';
      return;
    }
    const uint64_t m = cv < 0 ? 0 - uint64_t(cv) : uint64_t(cv);
    const char unit = m % 4096 == 0 ? kUnit4k : m % 512 != 0 ? kUnit1 : kUnit512;
    const uint64_t scaled = m >> unitshift(unit);
    if (cv < 0) {
      t += ":-";
      puthex(t, scaled);
    } else {
      puthexletter(t, scaled, 'G');
    }
    if (unit != effective(s.aunit)) {
      t += unit;
      s.aunit = unit;
    }
  }

  int n_;
  int nrep_ = 0;
  std::vector<valstate> st_;
};

// Fetches the tuples one ahead of the encoder (normal or indexed form).
class source {
 public:
  source(const log_getter& get, int64_t count, bool indexed)
      : get_(get), count_(count), indexed_(indexed) {}

  // The next tuple into v (n values, the index first in indexed form); false at the end.
  bool fetch(int64_t* v) {
    if (!indexed_) {
      if (element_ >= count_) return false;
      get_(element_++, 0, v);
      return true;
    }
    while (sub_ >= subcount_) {
      if (element_ >= count_) return false;
      current_ = element_++;
      subcount_ = std::max<int64_t>(0, get_(current_, -1, nullptr));
      sub_ = 0;
    }
    v[0] = current_;
    get_(current_, int32_t(sub_++), v + 1);
    return true;
  }

 private:
  const log_getter& get_;
  int64_t count_;
  bool indexed_;
  int64_t element_ = 0, current_ = 0, sub_ = 0, subcount_ = 0;
};

// The physical lines of one key line, with the tuple texts of the current line remembered for
// references.
class linewriter {
 public:
  linewriter(logwriter& w, std::string head, bool packed)
      : w_(w), line_(std::move(head)), packed_(packed) {
    textstart_ = line_.size();
    line_.reserve(256);
  }

  // Adds one tuple's text (packed form: perhaps as part of a run).
  void tuple(std::string_view t) {
    if (!packed_) {
      literal(t, count_ > 0);
      count_++;
      return;
    }
    count_++;
    if (period_ > 0) {
      if (t == base_[size_t(matched_ % period_)] && matched_ < kRunMax) {
        matched_++;
        return;
      }
      flushrun();
    }
    const uint32_t hash = hashof(t);
    for (int p = 1; p <= histn_; p++) {
      const remembered& h = hist(p);
      if (h.hash == hash && h.len == t.size() &&
          std::string_view(line_).substr(h.at, h.len) == t) {
        period_ = p;
        matched_ = 1;
        base_.clear();
        for (int k = p; k >= 1; k--) base_.emplace_back(line_, hist(k).at, hist(k).len);
        return;
      }
    }
    literal(t, false, hash);
  }

  // Ends the key line with closing; true when every line was written.
  bool close(const std::string& closing) {
    if (period_ > 0) flushrun();
    line_ += closing;
    ok_ = ok_ && w_.writeline(line_.data(), int32_t(line_.size()));
    return ok_;
  }

 private:
  // A remembered tuple text of the line: where it is, its length and a hash of it.
  struct remembered {
    size_t at = 0, len = 0;
    uint32_t hash = 0;
  };

  // Cheap: the length and the first and last eight bytes (equal hashes are compared anyway).
  static uint32_t hashof(std::string_view t) {
    uint64_t a = 0, b = 0;
    const size_t n = t.size();
    std::memcpy(&a, t.data(), std::min<size_t>(n, 8));
    if (n > 8) std::memcpy(&b, t.data() + n - std::min<size_t>(n - 8, 8), std::min<size_t>(n - 8, 8));
    const uint64_t h = (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^ n;
    return uint32_t(h >> 32) ^ uint32_t(h);
  }

  // The p-th last remembered tuple text (1: the last).
  const remembered& hist(int p) const {
    return hist_[size_t((histhead_ - p + kHistory) % kHistory)];
  }

  void literal(std::string_view t, bool comma) { literal(t, comma, hashof(t)); }

  void literal(std::string_view t, bool comma, uint32_t hash) {
    if (line_.size() >= size_t(kLogLineBreak) && line_.size() > textstart_) {
      line_ += '\\';
      ok_ = ok_ && w_.writeline(line_.data(), int32_t(line_.size()));
      line_.clear();
      textstart_ = 0;
      histn_ = 0;
    }
    if (comma) line_ += ',';
    if (t.size() <= size_t(kReachBack)) {
      hist_[size_t(histhead_)] = {line_.size(), t.size(), hash};
      histhead_ = (histhead_ + 1) % kHistory;
      histn_ = std::min(histn_ + 1, kHistory);
    } else {
      histn_ = 0;
    }
    // Tuple texts are a few characters: copied in place rather than through memcpy.
    const size_t at = line_.size();
    line_.resize(at + t.size());
    char* o = line_.data() + at;
    for (size_t i = 0; i < t.size(); i++) o[i] = t[i];
  }

  // Ends a run of tuples that repeat the last `period_` tuple texts: a reference when it is not
  // longer than the texts, else the texts.
  void flushrun() {
    const int64_t r = matched_, p = period_;
    period_ = 0;
    matched_ = 0;
    size_t periodlen = 0;
    for (const auto& b : base_) periodlen += b.size();
    size_t literallen = 0;
    for (int64_t i = 0; i < r; i++) literallen += base_[size_t(i % p)].size();
    std::string ref;
    int64_t tail = 0;  // tuples of the run written as text after the reference
    if (p == 1) {
      ref = "*";
      puthex(ref, uint64_t(r + 1));
    } else if (r >= p && periodlen <= size_t(kReachBack)) {
      const int64_t full = r / p, part = r % p;
      ref = "@@";
      puthex(ref, periodlen);
      if (full >= 2) {
        ref += '*';
        puthex(ref, uint64_t(full));
      }
      if (part > 0) {
        if (full >= 2) {
          size_t m = 0;
          for (int64_t i = 0; i < part; i++) m += base_[size_t(i)].size();
          ref += '?';
          puthex(ref, m);
        } else {
          tail = part;
        }
      }
    }
    size_t taillen = 0;
    for (int64_t i = 0; i < tail; i++) taillen += base_[size_t(i)].size();
    // A reference as long as the text is taken too: the reader does the same work either way.
    if (!ref.empty() && ref.size() + taillen <= literallen) {
      line_ += ref;
      histn_ = 0;  // no later reference reaches over this one
      for (int64_t i = 0; i < tail; i++) literal(base_[size_t(i)], false);
    } else {
      for (int64_t i = 0; i < r; i++) literal(base_[size_t(i % p)], false);
    }
  }

  logwriter& w_;
  std::string line_;
  size_t textstart_;
  bool packed_;
  bool ok_ = true;
  int64_t count_ = 0;
  remembered hist_[kHistory];
  int histhead_ = 0, histn_ = 0;
  int period_ = 0;
  int64_t matched_ = 0;
  std::vector<std::string> base_;
};

bool haspercent(const char16_t* s) {
  for (; s && *s; s++)
    if (*s == u'%') return true;
  return false;
}

std::string formatkey(const char16_t* key, const FmtArgs* args) {
  char buf[kLogKeyMax * 4 + 1];
  const int len = FormatStr8(buf, key, args ? args : &kNoArgs, kLogKeyMax);
  return std::string(buf, size_t(len));
}

}  // namespace

bool log_storevalues(logwriter& writer, const char16_t* key, const FmtArgs* keyargs,
                     const char16_t* secondkey, int64_t count, bool indexed, int32_t n,
                     const log_getter& get) {
  if (indexed) n++;
  if (n < 1 || n > kLogValuesMax || count < 0) return false;
  const bool compat = devscan_logcompat != 0;
  const bool perelement = haspercent(secondkey);
  int64_t va[kLogValuesMax], vb[kLogValuesMax];
  int64_t* v = va;
  int64_t* ahead = vb;
  if (perelement && (!key || compat)) {
    if (indexed) return false;
    for (int64_t i = 0; i < count; i++) {
      FmtArgs a;
      a.I(i);
      std::string line = formatkey(secondkey, &a);
      get(i, 0, v);
      for (int j = 0; j < n; j++) {
        if (j) line += ':';
        putfirst(line, v[j], true);
      }
      if (!writer.writeline(line.data(), int32_t(line.size()))) return false;
    }
    return true;
  }
  if (!key) return false;
  std::string head = formatkey(key, keyargs);
  const bool marker = secondkey && !perelement;
  if (marker && !compat) {
    char buf[kLogKeyMax * 4 + 1];
    head.append(buf, size_t(FormatStr8(buf, secondkey, &kNoArgs, kLogKeyMax)));
  }
  head += '"';
  if (!indexed) head += std::to_string(count);
  head += ';';
  linewriter lines(writer, std::move(head), !compat);
  source src(get, count, indexed);
  encoder enc(n);
  int64_t written = 0;
  bool have = src.fetch(v);
  tuptext t;
  while (have) {
    const bool more = src.fetch(ahead);
    t.clear();
    if (written == 0 || compat) enc.first(v, t, compat && marker);
    else enc.next(v, more ? ahead : nullptr, t);
    lines.tuple(t.view());
    written++;
    if (!more) break;
    std::swap(v, ahead);
  }
  std::string closing;
  if (indexed) closing = ";" + std::to_string(written);
  closing += '"';
  return lines.close(closing);
}

}  // namespace vorn
