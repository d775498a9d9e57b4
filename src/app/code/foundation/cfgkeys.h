// The keys of the configuration file as the subsystems that own them read them: the value
// readers (numbers, strings, byte and word arrays) and a subsystem's table of keys. Each
// subsystem keeps its keys with their defaults and limits and offers a setter that takes one
// "key=value" line; the shell only hands every line to the setters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/scanblock.h"

namespace vorn {

// True when line begins with key (its "=" included).
bool ini_iskey(const char* line, const char* key);

// True when line begins with key; the value, at most max bytes, into dst (max + 1 bytes). A
// value opening with '"' runs to the next quote that is not doubled (a doubled quote stays as
// two), else to the line's end; any other value is the rest of the line.
bool getstr8param(const char* line, const char* key, char* dst, size_t max);

// Numbers with the key outside the pattern: true when the key matches and the value is empty
// (present false) or the scanner takes the value whole with the pattern (present true, the
// values in out); false when the key differs or the value is refused.
bool ini_getval(const char* line, const char* key, const char16_t* pattern, bool& present,
                ScanArgs& out);

// Byte array: items separated by ','; an item beginning with a hexadecimal digit is a number
// (its low byte stored), any other an 8-bit character. Stops after n items, at an empty item
// or when no ',' follows. True when the key matches; count gets the items stored.
bool loadasbytearr(const char* line, const char* key, uint8_t* arr, int n, int* count = nullptr);

// Word array: hexadecimal 32-bit words separated by ", "; stops after n items or at the first
// separator or word that does not match. With keepdefaults an item 0 leaves its entry alone.
// True when the key matches.
bool loadasdwordarr(const char* line, const char* key, uint32_t* arr, bool keepdefaults, int n,
                    int* count = nullptr);

// ---- A subsystem's keys ----

// A number after key, read with pattern ("%h" 16-bit, "%l" 32-bit, "%I" 64-bit, signed); false
// when the line has another key or the value is empty or refused, which leaves a variable alone.
bool cfg_num(const char* line, const char* key, const char16_t* pattern, int64_t& v);
// The usual kinds of value: a flag (a 32-bit number, nonzero = on), a 16-bit flag, any 32-bit
// or 64-bit number, a positive 32-bit number and one of at least min (others are ignored).
void cfg_flag(const char* line, const char* key, uint8_t& var);
void cfg_flag16(const char* line, const char* key, uint8_t& var);
void cfg_int32(const char* line, const char* key, int32_t& var);
void cfg_int64(const char* line, const char* key, int64_t& var);
void cfg_positive(const char* line, const char* key, int32_t& var);
void cfg_atleast(const char* line, const char* key, int32_t min, int32_t& var);
// The largest power of two not above v (at least 1, at most 2^30).
int32_t cfg_largestpow2(int64_t v);
// A positive 32-bit number rounded down to a power of two, at least min.
void cfg_pow2(const char* line, const char* key, int32_t min, int32_t& var);
// The least block of "volumeseachblock=", which the FAT and NTFS searches and the device scan
// each read into their own variable.
constexpr int32_t kMinVolumesEachBlock = 4096;

// One key of a subsystem: the key with its "=", and what its line sets.
struct cfgkey {
  const char* key;
  void (*set)(const char* line, const char* key);
};
// Offers line to the keys (n of them): true when one of them took it, whether or not its value
// was usable.
bool cfg_setline(const cfgkey* keys, size_t n, const char* line);
template <size_t N>
bool cfg_setline(const cfgkey (&keys)[N], const char* line) {
  return cfg_setline(keys, N, line);
}

}  // namespace vorn
