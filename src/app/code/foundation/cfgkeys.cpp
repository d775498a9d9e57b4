// Value readers of configuration keys and the key tables of the subsystems.
#include "foundation/cfgkeys.h"

#include <cstring>

#include "foundation/scanner.h"

namespace vorn {
namespace {

// Turns one "key=value" line of the configuration into typed values. Every reader first tests the
// key with ini_iskey and then reads what follows it. The cfg_ setters go through cfg_num and write
// their variable only after a usable number, so a default survives an empty or refused value.
// cfg_setline ties this together by offering a line to a table of keys, each with its own setter.
int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ini_iskey(const char* line, const char* key) {
  // This is a prefix test, so the "=" must be part of key; without it a short key would also match
  // a longer one that begins alike.
  return line && key && std::strncmp(line, key, std::strlen(key)) == 0;
}

bool getstr8param(const char* line, const char* key, char* dst, size_t max) {
  if (!ini_iskey(line, key)) return false;
  const char* v = line + std::strlen(key);
  size_t o = 0;
  auto put = [&](char c) {
    // Bytes beyond max are dropped while the scan goes on, which leaves room for the terminator in
    // a buffer of max + 1.
    if (o < max) dst[o++] = c;
  };
  if (*v == '"') {
    for (v++; *v; v++) {
      if (*v == '"') {
        if (v[1] != '"') break;
        put('"');
        v++;
      }
      put(*v);
    }
  } else {
    for (; *v; v++) put(*v);
  }
  dst[o] = 0;
  return true;
}

bool ini_getval(const char* line, const char* key, const char16_t* pattern, bool& present,
                ScanArgs& out) {
  present = false;
  if (!ini_iskey(line, key)) return false;
  const char* v = line + std::strlen(key);
  if (!*v) return true;
  present = true;
  // With false as the last argument a result of 0 means that the whole value was taken; the calls
  // with true use the result as a length.
  return Scanf(v, pattern, &out, false) == 0;
}

bool loadasbytearr(const char* line, const char* key, uint8_t* arr, int n, int* count) {
  if (count) *count = 0;
  if (!ini_iskey(line, key)) return false;
  const char* p = line + std::strlen(key);
  int i = 0;
  while (i < n && *p && *p != ',') {
    if (hexdigit(*p) >= 0) {
      // "0x" is skipped only when a digit follows; otherwise the 0 is the item and the x ends the
      // list.
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexdigit(p[2]) >= 0) p += 2;
      uint32_t v = 0;
      // Only the low byte is kept: "41,0x1FF,z" stores 0x41, 0xFF and the character z.
      for (int d; (d = hexdigit(*p)) >= 0; p++) v = ((v << 4) | uint32_t(d)) & 0xFF;
      arr[i++] = uint8_t(v);
    } else {
      arr[i++] = uint8_t(*p++);
    }
    if (*p != ',') break;
    p++;
  }
  if (count) *count = i;
  return true;
}

bool loadasdwordarr(const char* line, const char* key, uint32_t* arr, bool keepdefaults, int n,
                    int* count) {
  if (count) *count = 0;
  if (!ini_iskey(line, key)) return false;
  const char* p = line + std::strlen(key);
  int i = 0;
  while (i < n) {
    ScanArgs a(4);
    int used = Scanf(p, i == 0 ? u"%lx" : u", %lx", &a, true);
    if (used <= 0) break;
    p += used;
    uint32_t v = uint32_t(a.readUnsigned(0, 4));
    // A kept default still counts as an item, so "1, 0, 3" with keepdefaults writes entries 0 and
    // 2 and reports 3.
    if (v != 0 || !keepdefaults) arr[i] = v;
    i++;
  }
  if (count) *count = i;
  return true;
}

bool cfg_num(const char* line, const char* key, const char16_t* pattern, int64_t& v) {
  ScanArgs a(8);
  bool present;
  if (!ini_getval(line, key, pattern, present, a) || !present) return false;
  // The width comes from the letter after "%", so pattern must open with its single conversion.
  int bytes = pattern[1] == u'h' ? 2 : pattern[1] == u'I' ? 8 : 4;
  v = a.readSigned(0, size_t(bytes));
  return true;
}

void cfg_flag(const char* line, const char* key, uint8_t& var) {
  int64_t v;
  if (cfg_num(line, key, u"%l", v)) var = v != 0;
}

void cfg_flag16(const char* line, const char* key, uint8_t& var) {
  int64_t v;
  if (cfg_num(line, key, u"%h", v)) var = v != 0;
}

void cfg_int32(const char* line, const char* key, int32_t& var) {
  int64_t v;
  if (cfg_num(line, key, u"%l", v)) var = int32_t(v);
}

void cfg_int64(const char* line, const char* key, int64_t& var) {
  int64_t v;
  if (cfg_num(line, key, u"%I", v)) var = v;
}

void cfg_positive(const char* line, const char* key, int32_t& var) {
  cfg_atleast(line, key, 1, var);
}

void cfg_atleast(const char* line, const char* key, int32_t min, int32_t& var) {
  int64_t v;
  if (cfg_num(line, key, u"%l", v) && v >= min) var = int32_t(v);
}

int32_t cfg_largestpow2(int64_t v) {
  int32_t p = 1;
  while (int64_t(p) * 2 <= v && p < (1 << 30)) p *= 2;
  return p;
}

void cfg_pow2(const char* line, const char* key, int32_t min, int32_t& var) {
  int64_t v;
  if (!cfg_num(line, key, u"%l", v) || v <= 0) return;
  int32_t p = cfg_largestpow2(v);
  // Unlike cfg_atleast, which ignores a small value, this raises it: 1000 with min 4096 sets 4096.
  var = p < min ? min : p;
}

bool cfg_setline(const cfgkey* keys, size_t n, const char* line) {
  if (!line) return false;
  for (size_t i = 0; i < n; i++) {
    if (!ini_iskey(line, keys[i].key)) continue;
    // The first matching key ends the search, even if its setter refuses the value.
    keys[i].set(line, keys[i].key);
    return true;
  }
  return false;
}

}  // namespace vorn
