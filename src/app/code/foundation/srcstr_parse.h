// The line grammar of language files: logical lines (comments, trimming, continuation) read
// from a byte source in blocks, and the escapes of an entry's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorn {

// A logical line longer than this keeps only its first bytes.
constexpr size_t kLngMaxLineBytes = 65536;

class LngLineReader {
 public:
  // fill(dst, n) reads up to n bytes and returns how many; 0 at the end (or on an error).
  using Fill = std::function<size_t(uint8_t* dst, size_t n)>;
  LngLineReader(Fill fill, size_t blocksize);

  // The next logical line that is not empty and does not begin with '[': leading blanks and
  // TABs skipped, a ';' comment (at the start or after a blank or TAB) removed, trailing blanks
  // and TABs cut, continued lines joined. lineno is the number of its first physical line.
  // False at the end of the source.
  bool next(std::string& line, int& lineno);

 private:
  int getc();
  int peekc();
  bool physical(std::string& out);  // false at the end
  static void clean(std::string& s);

  Fill fill_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  int lineno_ = 0;
};

// Applies the escapes: \\ backslash, \n CR, \t TAB, \x + hex digits (one byte below 4 digits,
// else a 16-bit little-endian value), \u + hex digits (16-bit little-endian), \ + decimal
// digits (one byte); at most 10 digits. Any other pair stays as it is.
std::string lng_unescape(std::string_view text);

// Reads a leading decimal number of at most 10 digits (after blanks); false without a digit.
bool lng_number(std::string_view text, uint64_t& value);

}  // namespace vorn
