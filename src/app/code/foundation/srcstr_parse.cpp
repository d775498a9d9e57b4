// Language-file lines and escapes.
#include "foundation/srcstr_parse.h"

#include <algorithm>

namespace vorn {

// Cuts a byte source into logical lines and decodes the escapes and numbers in them. peekc refills
// the buffer through the fill function, physical collects one raw line and cleans it, and next
// skips empty and '[' lines and joins continued ones. Trimming and comment removal therefore
// happen on each physical line, before joining and before lng_unescape sees the text. A block size
// of 0 means 4096.
LngLineReader::LngLineReader(Fill fill, size_t blocksize) : fill_(std::move(fill)) {
  buf_.reserve(blocksize ? blocksize : 4096);
}

int LngLineReader::peekc() {
  if (pos_ >= buf_.size()) {
    if (eof_) return -1;
    // Refill: the reader only ever looks one byte ahead, so the buffer is replaced whole.
    buf_.resize(buf_.capacity());
    size_t n = fill_ ? fill_(reinterpret_cast<uint8_t*>(buf_.data()), buf_.size()) : 0;
    if (n > buf_.size()) n = 0;
    buf_.resize(n);
    pos_ = 0;
    if (n == 0) {
      eof_ = true;
      return -1;
    }
  }
  // The cast keeps byte 0xFF at 255, apart from the -1 that marks the end.
  return uint8_t(buf_[pos_]);
}

int LngLineReader::getc() {
  int c = peekc();
  if (c >= 0) pos_++;
  return c;
}

bool LngLineReader::physical(std::string& out) {
  out.clear();
  int c = getc();
  if (c < 0) return false;
  lineno_++;
  while (c >= 0 && c != '\r' && c != '\n') {
    if (out.size() < kLngMaxLineBytes) out.push_back(char(c));
    c = getc();
  }
  if (c >= 0) {  // CR LF and LF CR are one line end
    // The peek may refill the buffer, so a pair split between two blocks still counts as one line
    // end.
    int d = peekc();
    if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) getc();
  }
  clean(out);
  return true;
}

void LngLineReader::clean(std::string& s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) b++;
  s.erase(0, b);
  for (size_t i = 0; i < s.size(); i++) {
    // "a;b" stays whole, while "a ;b" is cut here and ends up as "a".
    if (s[i] == ';' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      s.resize(i);
      break;
    }
  }
  size_t e = s.size();
  while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  s.resize(e);
}

// A text continues when it ends with a backslash that is not itself escaped.
static bool continues(const std::string& s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\\') n++;
  // Two backslashes are an escaped one and end the text; with three, the last one continues it.
  return n % 2 == 1;
}

bool LngLineReader::next(std::string& line, int& lineno) {
  std::string part;
  for (;;) {
    if (!physical(line)) return false;
    if (line.empty() || line[0] == '[') continue;
    lineno = lineno_;
    while (continues(line)) {
      line.pop_back();
      // An empty line, or one with only a comment, ends the text; the backslash is already gone.
      if (!physical(part) || part.empty()) break;
      line.append(part, 0, kLngMaxLineBytes - std::min(line.size(), kLngMaxLineBytes));
    }
    return true;
  }
}

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lng_unescape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '\\' || i + 1 >= t.size()) {
      out.push_back(c);
      i++;
      continue;
    }
    char e = t[i + 1];
    if (e == '\\') {
      out.push_back('\\');
      i += 2;
    } else if (e == 'n') {
      out.push_back('\r');
      i += 2;
    } else if (e == 't') {
      out.push_back('\t');
      i += 2;
    } else if ((e == 'x' || e == 'u') && i + 2 < t.size() && hexval(t[i + 2]) >= 0) {
      size_t j = i + 2;
      uint64_t v = 0;
      int digits = 0;
      while (j < t.size() && digits < 10 && hexval(t[j]) >= 0) v = v * 16 + uint64_t(hexval(t[j++])), digits++;
      out.push_back(char(v & 0xFF));
      if (e == 'u' || digits >= 4) out.push_back(char((v >> 8) & 0xFF));
      i = j;
    } else if (e >= '0' && e <= '9') {
      size_t j = i + 1;
      uint64_t v = 0;
      int digits = 0;
      while (j < t.size() && digits < 10 && t[j] >= '0' && t[j] <= '9') v = v * 10 + uint64_t(t[j++] - '0'), digits++;
      // Digits that follow are taken in as well: "\655" is 655, stored as 143. "\0" gives the zero
      // that separates list items.
      out.push_back(char(v & 0xFF));
      i = j;
    } else {
      // Keeping the backslash lets append_item tell "\~" from a plain '~'.
      out.push_back('\\');
      out.push_back(e);
      i += 2;
    }
  }
  return out;
}

// value is 0 when no digit is found, and text after the number is ignored; "03060000" gives
// 3060000.
bool lng_number(std::string_view t, uint64_t& value) {
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) i++;
  value = 0;
  int digits = 0;
  while (i < t.size() && digits < 10 && t[i] >= '0' && t[i] <= '9') value = value * 10 + uint64_t(t[i++] - '0'), digits++;
  return digits > 0;
}

}  // namespace vorn
