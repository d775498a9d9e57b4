// The packed-value reader. The text comes from logs that may be edited, cut short or made
// elsewhere: every count is capped, references stay inside their physical line and never expand
// replayed text, and a tuple must consume text, so the reader always ends.
#include <cstring>
#include <string>

#include "foundation/windos32_textfile.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_packed_internal.h"

namespace vorn {

using namespace packed;

namespace {

// Tuples an indexed list may hold per index below its limit, and in all, when the caller gives
// no cap of its own.
constexpr int64_t kIndexedPerIndex = 1 << 16;
constexpr int64_t kIndexedDefaultMax = int64_t(1) << 26;

// Hex digit values, -1 for other characters.
struct hextable {
  int8_t v[256];
  constexpr hextable() : v() {
    for (int c = 0; c < 256; c++) v[c] = int8_t(hexvalue(char(c)));
  }
};
constexpr hextable kHex;
inline int hexat(const char* p) { return kHex.v[uint8_t(*p)]; }

// Reads hex digits at p (at most max, at least one) into v; false when there are none or more
// than max (p then stands after all of them).
bool hexnumber(const char*& p, int max, uint64_t& v) {
  v = 0;
  int n = 0;
  for (int h; (h = hexat(p)) >= 0; p++, n++) v = (v << 4) | uint64_t(h);
  return n >= 1 && n <= max;
}

enum class tuple_result { ok, end, semicolon };

// Decodes tuples from NUL-terminated text: the physical line, or a copy of a replayed span.
class decoder {
 public:
  decoder(int n, bool oldform) : n_(n), oldform_(oldform) { reset(); }

  void reset() {
    for (int j = 0; j < n_; j++) {
      v_[j] = d_[j] = 0;
      rep_[j] = false;
      dunit_[j] = aunit_[j] = 0;
    }
  }
  void setfirst() {
    first_ = true;
    reset();
  }
  const uint64_t* values() const { return v_; }

  tuple_result tuple(const char*& p) {
    const char* start = p;
    for (int j = 0; j < n_; j++) {
      const tuple_result r = value(j, p);
      if (r != tuple_result::ok) [[unlikely]]
        return r;
    }
    first_ = false;
    // Every written tuple has text; one without any would repeat for ever.
    return p == start ? tuple_result::end : tuple_result::ok;
  }

 private:
  [[gnu::always_inline]] tuple_result value(int j, const char*& p) {
    if (!first_ && rep_[j]) {
      if (*p != '~') {
        v_[j] += d_[j];
        return tuple_result::ok;
      }
      const char* q = p + 1;
      uint64_t k;
      if (hexnumber(q, 8, k) && k < uint64_t(n_) && k != uint64_t(j)) {
        v_[j] += d_[j];  // the text is another value's
        return tuple_result::ok;
      }
      p = q;  // "~" and its digits are this value's
      rep_[j] = false;
    }
    const char ch = *p;
    if (!first_) {
      switch (ch) {
        case '.':
          p++;
          v_[j] += d_[j];
          rep_[j] = true;
          return tuple_result::ok;
        case '+':
        case '-':
          return step(j, p, ch);
        case '=':
          p++;
          d_[j] = 0;
          return tuple_result::ok;
        default:
          if (isstepletter(ch)) return step(j, p, ch);
          break;
      }
    }
    if (ch == ':' || isvalueletter(ch) || j == 0) return absolute(j, p, ch);
    return ch == ';' ? tuple_result::semicolon : tuple_result::end;
  }

  // A number whose first digit a letter stands for, then up to 15 more digits.
  [[gnu::always_inline]] static bool lettered(const char*& p, int first, uint64_t& v) {
    p++;
    v = uint64_t(first);
    int n = 1;
    for (int h; (h = hexat(p)) >= 0; p++, n++) v = (v << 4) | uint64_t(h);
    return n <= 16;
  }

  [[gnu::always_inline]] tuple_result step(int j, const char*& p, char ch) {
    const bool neg = ch == '-';
    uint64_t mag = 0;
    bool digits = false;
    if (isstepletter(ch)) {
      if (!lettered(p, ch - 'g', mag)) return tuple_result::end;
      digits = true;
    } else {
      p++;
      if (hexat(p) >= 0) {
        if (!hexnumber(p, 16, mag)) return tuple_result::end;
        digits = true;
      }
    }
    if (digits) {
      if (isunit(*p)) dunit_[j] = uint8_t(unitshift(*p++));
      const uint64_t step = mag << dunit_[j];
      d_[j] = neg ? 0 - step : step;
    } else if (neg) {
      d_[j] = 0 - d_[j];
    }
    v_[j] += d_[j];
    return tuple_result::ok;
  }

  [[gnu::always_inline]] tuple_result absolute(int j, const char*& p, char ch) {
    bool neg = false;
    uint64_t num = 0;
    if (isvalueletter(ch)) {
      if (!lettered(p, ch - 'G', num)) return tuple_result::end;
    } else {
      const bool colon = ch == ':';
      const char* q = p + (colon ? 1 : 0);
      if (*q == '-') {
        neg = true;
        q++;
      }
      if (!number(q, num)) return ch == ';' ? tuple_result::semicolon : tuple_result::end;
      // A bare number at the first value starts a tuple in the first form.
      if (!colon) setfirst();
      p = q;
    }
    if (isunit(*p)) aunit_[j] = uint8_t(unitshift(*p++));
    const uint64_t v = num << aunit_[j];
    v_[j] = neg ? 0 - v : v;
    d_[j] = 0;
    return tuple_result::ok;
  }

  // An absolute number: hex, or in the older form decimal or "0x".
  bool number(const char*& q, uint64_t& num) const {
    if (!oldform_) return hexnumber(q, 16, num);
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
      q += 2;
      return hexnumber(q, 16, num);
    }
    num = 0;
    int n = 0;
    for (; *q >= '0' && *q <= '9'; n++, q++) {
      if (num > (UINT64_MAX - 9) / 10) return false;
      num = num * 10 + uint64_t(*q - '0');
    }
    return n > 0;
  }

  int n_;
  bool oldform_;
  bool first_ = true;
  uint64_t v_[kLogValuesMax];
  uint64_t d_[kLogValuesMax];
  bool rep_[kLogValuesMax];
  uint8_t dunit_[kLogValuesMax];
  uint8_t aunit_[kLogValuesMax];
};

// A piece of the current physical line.
struct span {
  const char* p = nullptr;
  const char* end = nullptr;
  bool empty() const { return !p || end <= p; }
};

// The whole list: tuples, references and continuation lines.
class listreader {
 public:
  listreader(TTextFileEx* reader, char* line, const log_putter& put, int n, int64_t limit,
             bool oldform, int64_t cap, int64_t indexlimit)
      : reader_(reader), line_(line), put_(put), n_(n), limit_(limit), cap_(cap),
        indexlimit_(indexlimit), dec_(n, oldform) {}

  // Reads from text; answers the tuples delivered (indexed form: decoded).
  int64_t run(const char* text) {
    p_ = text;
    linestart_ = text;
    bool lastref = false;
    span refspan;
    const char* tuplestart = nullptr;
    while (!stop_) {
      // Boundary: separators, continuation lines and references.
      const char ch = *p_;
      if (ch == ',') {
        p_++;
        dec_.setfirst();
        continue;
      }
      if (ch == '\\') {
        if (!reader_ || !reader_->loadgetnextstr(line_)) break;
        p_ = line_;
        linestart_ = line_;
        tuplestart = nullptr;
        lastref = false;
        copyof_ = span{};  // the line buffer now holds other text
        continue;
      }
      if (ch == '*' || ch == '@') {
        span got;
        if (!reference(lastref ? refspan : span{tuplestart, tuplestart ? p_ : nullptr}, got))
          break;
        refspan = got;
        lastref = true;
        continue;
      }
      if (ch == ';' && indexlimit_ > 0) {
        closing();
        break;
      }
      tuplestart = p_;
      const tuple_result r = dec_.tuple(p_);
      if (r == tuple_result::semicolon && indexlimit_ > 0) {
        closing();
        break;
      }
      if (r != tuple_result::ok || !deliver()) break;
      lastref = false;
    }
    return indexlimit_ > 0 ? decoded_ : delivered_;
  }

 private:
  // One reference at the boundary; got receives the text it refers to. False ends the list.
  bool reference(span last, span& got) {
    const char* at = p_;
    const char* q = at + 1;
    if (*at == '*') {
      const int64_t c = getint32(q);
      if (c < 2 || last.empty()) return false;
      got = last;
      for (int64_t i = 1; i < c && !stop_; i++)
        if (!replay(last)) return false;
      if (*q == '?') {
        q++;
        const int64_t m = getint32(q);
        if (m <= 0 || m > last.end - last.p) return false;
        if (!stop_ && !replay(span{last.p, last.p + m})) return false;
      }
      p_ = q;
      return true;
    }
    const bool two = *q == '@';
    if (two) q++;
    const int64_t k = getint32(q);
    if (k <= 0 || k > at - linestart_) return false;
    int64_t m = k;
    if (!two) {
      if (*q != '?') return false;
      q++;
      m = getint32(q);
      if (m <= 0 || m > k) return false;
    }
    got = span{at - k, at - k + m};
    if (!replay(got)) return false;
    p_ = q;
    return true;
  }

  // Decodes the tuples of a replayed span from a copy of it; references inside it are not
  // followed.
  bool replay(span s) {
    if (copyof_.p != s.p || copyof_.end != s.end) {
      scratch_.assign(s.p, s.end);
      copyof_ = s;
    }
    const char* c = scratch_.c_str();
    const char* end = c + scratch_.size();
    while (c < end && !stop_) {
      if (dec_.tuple(c) != tuple_result::ok || !deliver()) return false;
    }
    return true;
  }

  bool deliver() {
    const uint64_t* v = dec_.values();
    int64_t vals[kLogValuesMax];
    if (indexlimit_ > 0) {
      const int64_t index = int64_t(v[0]);
      if (index < lastindex_ || index >= indexlimit_ || decoded_ >= cap_) return stopped();
      lastindex_ = index;
      decoded_++;
      for (int j = 1; j < n_; j++) vals[j - 1] = int64_t(v[j]);
      return put_(vals, index) || stopped();
    }
    for (int j = 0; j < n_; j++) vals[j] = int64_t(v[j]);
    const bool more = put_(vals, delivered_);
    delivered_++;
    if (!more || delivered_ >= limit_) return stopped();
    return true;
  }

  bool stopped() {
    stop_ = true;
    return false;
  }

  void closing() {
    int64_t none[kLogValuesMax] = {};
    put_(none, -1);
  }

  TTextFileEx* reader_;
  char* line_;
  const log_putter& put_;
  int n_;
  int64_t limit_;
  int64_t cap_;
  int64_t indexlimit_;
  decoder dec_;
  const char* p_ = nullptr;
  const char* linestart_ = nullptr;
  std::string scratch_;
  span copyof_;
  bool stop_ = false;
  int64_t delivered_ = 0, decoded_ = 0, lastindex_ = 0;
};

// Skips the lead character; false when it was expected and is missing.
bool skiplead(const char*& p, char lead) {
  if (!lead) return true;
  if (*p == lead) {
    p++;
    return true;
  }
  return false;
}

// The decimal header count at p, advancing it; -1 when none or above the cap.
int64_t headercount(const char*& p) {
  int64_t v = 0;
  int n = 0;
  for (; *p >= '0' && *p <= '9'; n++, p++) {
    v = v * 10 + (*p - '0');
    if (v > kLogCountMax) return -1;
  }
  return n ? v : -1;
}

}  // namespace

// ---- Number helpers ----

int puti32ex(char* dst, uint32_t v, bool pad) {
  static const char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[v & 15];
    v >>= 4;
  } while (v || (pad && n < 8));
  for (int i = 0; i < n; i++) dst[i] = buf[n - 1 - i];
  dst[n] = 0;
  return n;
}

int puti32(char* dst, uint32_t v) { return puti32ex(dst, v, false); }

int puti64(char* dst, uint64_t v) {
  int n = 0;
  if (v >> 32) n = puti32ex(dst, uint32_t(v >> 32), false);
  return n + puti32ex(dst + n, uint32_t(v), n > 0);
}

int64_t getint32(const char*& p) {
  uint64_t v;
  const char* q = p;
  if (!hexnumber(q, 8, v)) {
    // More than 8 digits overflow; none is no number.
    return -1;
  }
  p = q;
  return int64_t(v);
}

uint64_t getint64(const char*& p, bool& ok) {
  uint64_t v = 0;
  const char* q = p;
  ok = true;
  if (hexvalue(*q) < 0) return 0;
  if (!hexnumber(q, 16, v)) {
    ok = false;
    return 0;
  }
  p = q;
  return v;
}

int64_t getint64old(const char*& p, bool& ok) {
  const char* q = p;
  bool neg = false;
  if (*q == '-') {
    neg = true;
    q++;
  }
  uint64_t v = 0;
  ok = false;
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
    q += 2;
    if (!hexnumber(q, 16, v)) return 0;
  } else {
    int n = 0;
    for (; *q >= '0' && *q <= '9'; n++, q++) {
      if (v > (UINT64_MAX - 9) / 10) return 0;
      v = v * 10 + uint64_t(*q - '0');
    }
    if (!n) return 0;
  }
  ok = true;
  p = q;
  return neg ? int64_t(0 - v) : int64_t(v);
}

int64_t log_getvaluesnum(const char* text, char lead) {
  if (!text) return -1;
  const char* p = text;
  if (lead && *p == lead) p++;
  if (*p++ != '"') return -1;
  return headercount(p);
}

int64_t log_loadvalues(TTextFileEx* reader, char* line, const char* text, const log_putter& put,
                       int32_t n, int64_t indexlimit, char lead, int64_t maxtuples) {
  if (!text) return -1;
  if (indexlimit != 0) n++;
  if (n < 1 || n > kLogValuesMax || indexlimit < 0) return -1;
  const char* p = text;
  const bool oldform = !skiplead(p, lead);
  if (*p++ != '"') return -1;
  int64_t count = 0;
  if (indexlimit == 0) {
    count = headercount(p);
    if (count < 0) return -1;
  }
  if (*p++ != ';') return -1;
  int64_t cap = maxtuples;
  if (indexlimit != 0 && cap <= 0)
    cap = indexlimit > kIndexedDefaultMax / kIndexedPerIndex ? kIndexedDefaultMax
                                                              : indexlimit * kIndexedPerIndex;
  if (indexlimit == 0 && count == 0) return 0;
  listreader r(reader, line, put, n, count, oldform, cap, indexlimit);
  return r.run(p);
}

}  // namespace vorn
