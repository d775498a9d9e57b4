// The character classes and units of the packed-value text, shared by its writer and reader.
#pragma once

#include <cstdint>

namespace vorn::packed {

// Units: "{" x 4096, "}" x 512, "|" x 1 (a value that never wrote one counts as "|").
constexpr char kUnit4k = '{', kUnit512 = '}', kUnit1 = '|';
constexpr int unitshift(char u) { return u == kUnit4k ? 12 : u == kUnit512 ? 9 : 0; }
constexpr bool isunit(char c) { return c == kUnit4k || c == kUnit512 || c == kUnit1; }

// Step letters 'g'..'v' and value letters 'G'..'V' stand for a first hex digit 0..15.
constexpr bool isstepletter(char c) { return c >= 'g' && c <= 'v'; }
constexpr bool isvalueletter(char c) { return c >= 'G' && c <= 'V'; }
constexpr char stepletter(int digit) { return char('g' + digit); }
constexpr char valueletter(int digit) { return char('G' + digit); }

constexpr int hexvalue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

// Steps are coded as deltas only below this magnitude.
constexpr uint64_t kDeltaLimit = uint64_t(1) << 26;
// Remembered tuple texts of a line, and how far a reference reaches back.
constexpr int kHistory = 16;
constexpr int kReachBack = 255;

}  // namespace vorn::packed
