// Lines of the configuration file.
#include "shell/vornmain_iniread.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

bool isblank8(char c) { return c == ' ' || c == '\t'; }

}  // namespace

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

}  // namespace vorn
