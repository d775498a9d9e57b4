// Lines and values of the configuration file.
#include "shell/vornmain_iniread.h"

#include <algorithm>
#include <cstring>

#include "foundation/scanner.h"

namespace vorn {

namespace {

bool isblank8(char c) { return c == ' ' || c == '\t'; }

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ini_iskey(const char* line, const char* key) {
  return line && key && std::strncmp(line, key, std::strlen(key)) == 0;
}

bool IniReadBuf(char* dst, size_t dstsize, const char* buf, size_t len, size_t& pos,
                size_t& contentend, bool* hadlineend) {
  if (dst && dstsize) dst[0] = 0;
  if (!buf || pos >= len) return false;
  const size_t start = pos;
  size_t end = start;
  while (end < len && buf[end] != '\r' && buf[end] != '\n') end++;
  size_t last = start;  // just after the last character that counts
  for (size_t i = start; i < end; i++) {
    char c = buf[i];
    if (c == ';' || c == '#') {
      // A comment starts the line or follows a blank; elsewhere the character stays in the
      // value but is not counted as its last character.
      if (i == start || isblank8(buf[i - 1])) break;
      continue;
    }
    if (isblank8(c)) continue;
    if (c == '"' && i + 1 < end) {
      // A quoted stretch may hold blanks, ';' and '#'; without a closing quote the quote is
      // an ordinary character.
      const void* q = std::memchr(buf + i + 1, '"', end - i - 1);
      if (q) i = size_t(static_cast<const char*>(q) - buf);
    }
    last = i + 1;
  }
  if (dst && dstsize) {
    size_t n = std::min(last - start, dstsize - 1);
    std::memcpy(dst, buf + start, n);
    dst[n] = 0;
  }
  contentend = last;
  size_t next = end;
  if (next < len && buf[next] == '\r') next++;
  if (next < len && buf[next] == '\n') next++;
  if (hadlineend) *hadlineend = next > end;
  pos = next;
  return true;
}

bool ReadIniString(char* dst, const char* buf, size_t len, size_t& linestart, bool& lineend,
                   size_t& pos, size_t& contentend) {
  dst[0] = 0;
  char part[kIniLineMax];
  size_t used = 0;
  bool any = false, cont = false, over = false;
  for (;;) {
    size_t start = pos, cend = 0;
    bool le = false;
    if (!IniReadBuf(part, sizeof part, buf, len, pos, cend, &le)) break;
    size_t n = std::strlen(part);
    if (n == 0) {
      if (cont) break;  // the backslash stays
      continue;
    }
    if (!cont) {
      linestart = start;
      used = 0;
    } else if (over) {
      used--;  // written over the backslash
    }
    // A line cut at the room still continues when its own content ends with a backslash;
    // what no longer fits is dropped.
    size_t k = std::min(n, kIniLineMax - 1 - used);
    std::memcpy(dst + used, part, k);
    used += k;
    dst[used] = 0;
    contentend = cend;
    lineend = le;
    any = true;
    cont = part[n - 1] == '\\';
    over = cont && k == n;
    if (!cont) break;
  }
  return any;
}

bool getstr8param(const char* line, const char* key, char* dst, size_t max) {
  if (!ini_iskey(line, key)) return false;
  const char* v = line + std::strlen(key);
  size_t o = 0;
  auto put = [&](char c) {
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
  return Scanf(v, pattern, &out, false) == 0;
}

bool loadasbytearr(const char* line, const char* key, uint8_t* arr, int n, int* count) {
  if (count) *count = 0;
  if (!ini_iskey(line, key)) return false;
  const char* p = line + std::strlen(key);
  int i = 0;
  while (i < n && *p && *p != ',') {
    if (hexdigit(*p) >= 0) {
      if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexdigit(p[2]) >= 0) p += 2;
      uint32_t v = 0;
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
    if (v != 0 || !keepdefaults) arr[i] = v;
    i++;
  }
  if (count) *count = i;
  return true;
}

}  // namespace vorn
