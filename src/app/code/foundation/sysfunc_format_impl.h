// Internal helpers shared by the formatter's files: unit access to an output that is either
// UTF-16 (char16_t) or 8-bit (char), and the width of the group separator.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorn::fmtimpl {

constexpr char16_t kNbsp = 0x00A0;

inline void putUnit(void* d, bool wide, int i, char16_t u) {
  if (wide)
    static_cast<char16_t*>(d)[i] = u;
  else
    static_cast<char*>(d)[i] = char(uint8_t(u));
}

inline char16_t getUnit(const void* d, bool wide, int i) {
  return wide ? static_cast<const char16_t*>(d)[i] : char16_t(uint8_t(static_cast<const char*>(d)[i]));
}

inline void* unitPtr(void* d, bool wide, int i) {
  return wide ? static_cast<void*>(static_cast<char16_t*>(d) + i) : static_cast<void*>(static_cast<char*>(d) + i);
}

// Moves count units from index from to index to (overlapping allowed).
inline void moveUnits(void* d, bool wide, int from, int to, int count) {
  if (count <= 0) return;
  size_t sz = wide ? 2 : 1;
  char* b = static_cast<char*>(d);
  std::memmove(b + size_t(to) * sz, b + size_t(from) * sz, size_t(count) * sz);
}

// The group separator's length in output units: the no-break space is the two bytes C2 A0 of
// UTF-8 in 8-bit output; every other group character is one unit.
inline int sepUnits(char16_t group, bool wide) { return (!wide && group == kNbsp) ? 2 : 1; }

// Writes the separator at index i; the caller has checked the room. Returns the units written.
inline int putSep(void* d, bool wide, int i, char16_t group) {
  if (!wide && group == kNbsp) {
    putUnit(d, false, i, 0xC2);
    putUnit(d, false, i + 1, 0xA0);
    return 2;
  }
  putUnit(d, wide, i, group);
  return 1;
}

// The byte-count text of SizeStri before it is placed: an 8-bit text with the no-break space as
// C2 A0, its length in bytes and its length in display positions (the no-break space counts
// once). m is the room in positions plus nbspExtra (1 when m counts bytes, 0 when positions).
// buf holds at least 24 bytes.
struct SizeText {
  int bytes;
  int positions;
};
SizeText sizeText(char* buf, int m, uint64_t magnitude, int nbspExtra);

}  // namespace vorn::fmtimpl
