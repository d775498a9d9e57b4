// The signature text form.
#include "rawsearch/rawsigntext.h"

#include <cctype>

#include "foundation/_utf8.h"

namespace vorn {

namespace {

// Converts signature bytes and their mask to editable text and back. The 8-bit functions do the
// work; the UTF-16 ones widen the ASCII result, or turn the input into UTF-8 before parsing. ASCII
// letters and digits stand for themselves and other exact bytes are escaped, so a data byte equal
// to '?' or a backslash cannot be mistaken for syntax when read back.
constexpr char kHex[] = "0123456789ABCDEF";

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits at text[i]: their value, or -1.
int hexbyte(std::string_view text, size_t i) {
  if (i + 2 > text.size()) return -1;
  const int hi = hexval(text[i]), lo = hexval(text[i + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// The 0x80 limit holds whatever the locale calls alphanumeric, and the plain widening in
// storechararr depends on it.
bool plainchar(uint8_t b) { return std::isalnum(b) != 0 && b < 0x80; }

}  // namespace

std::string storechararr8(std::span<const uint8_t> bytes, std::span<const uint8_t> mask,
                          int32_t maxchars) {
  std::string out;
  const size_t limit = size_t(std::max(maxchars, 0));
  // A mask shorter than the bytes is ignored as a whole, and every byte is then written as exact.
  const bool masked = mask.size() >= bytes.size() && !mask.empty();
  for (size_t i = 0; i < bytes.size(); i++) {
    const uint8_t b = bytes[i], m = masked ? mask[i] : 0xFF;
    if (m == 0x00) {
      if (out.size() + 1 > limit) break;
      out += '?';
      continue;
    }
    // The size is checked before anything is appended, so no escape is cut in half. Byte 0xF5 with
    // mask 0xF0 becomes \xF5\mF0, the longest case at 8 characters.
    const size_t need = (plainchar(b) ? 1 : 4) + (m != 0xFF ? 4 : 0);
    if (out.size() + need > limit) break;
    if (plainchar(b)) {
      out += char(b);
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    if (m != 0xFF) {
      out += "\\m";
      out += kHex[m >> 4];
      out += kHex[m & 15];
    }
  }
  return out;
}

std::u16string storechararr(std::span<const uint8_t> bytes, std::span<const uint8_t> mask,
                            int32_t maxchars) {
  const std::string s = storechararr8(bytes, mask, maxchars);
  return std::u16string(s.begin(), s.end());  // the form is plain ASCII
}

int32_t loadchararr8(std::string_view text, int32_t max, std::vector<uint8_t>& bytes,
                     std::vector<uint8_t>& mask) {
  bytes.clear();
  mask.clear();
  std::vector<uint8_t> m;
  bool masked = false;
  size_t i = 0;
  // Every item is one of the forms; a backslash that starts none of the escapes is a byte. The
  // mask of the last byte read still applies when the maximum is reached.
  while (i < text.size()) {
    const char c = text[i];
    // With max 1, "A\mF0B" gives the byte 'A' with mask 0xF0 and stops at 'B'.
    if (int32_t(bytes.size()) >= max &&
        !(c == '\\' && i + 1 < text.size() && text[i + 1] == 'm' && hexbyte(text, i + 2) >= 0))
      break;
    if (c == '\\' && i + 1 < text.size()) {
      const char k = text[i + 1];
      const int v = hexbyte(text, i + 2);
      if (k == 'm' && v >= 0) {
        // A mask before the first byte is consumed without effect.
        if (!bytes.empty() && v != 0xFF) {
          m.back() = uint8_t(v);
          masked = true;
        }
        i += 4;
        continue;
      }
      if (k == '\\' || k == '?') {
        bytes.push_back(uint8_t(k));
        m.push_back(0xFF);
        i += 2;
        continue;
      }
      if (k == 'x' && v >= 0) {
        bytes.push_back(uint8_t(v));
        m.push_back(0xFF);
        i += 4;
        continue;
      }
    }
    if (c == '?') {
      // The stored '-' is only a placeholder; mask 0x00 is what makes the writer produce '?'
      // again.
      bytes.push_back('-');
      m.push_back(0x00);
      masked = true;
      i++;
      continue;
    }
    // A character outside ASCII arrives as several UTF-8 bytes, and each becomes its own signature
    // byte.
    bytes.push_back(uint8_t(c));
    m.push_back(0xFF);
    i++;
  }
  // m grows with bytes, so the mask returned is either empty or exactly as long.
  if (masked) mask = std::move(m);
  return int32_t(bytes.size());
}

int32_t loadchararr(std::u16string_view text, int32_t max, std::vector<uint8_t>& bytes,
                    std::vector<uint8_t>& mask) {
  // The first call has no output buffer and only gives the size; a negative result ends as empty
  // text.
  const int n = wc_to_utf8(text.data(), nullptr, int(text.size()), 0);
  std::string s(size_t(std::max(n, 0)) + 1, '\0');
  const int w = wc_to_utf8(text.data(), s.data(), int(text.size()), int(s.size()));
  s.resize(size_t(std::max(w, 0)));
  return loadchararr8(s, max, bytes, mask);
}

}  // namespace vorn
