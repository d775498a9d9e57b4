// Heap blocks, bounded strings, list strings, byte swaps and buffer scans.
#include "foundation/sysfunc.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "foundation/uthreads.h"

namespace vorn {

namespace mem {

void* malloc(size_t size) {
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  // Exhaustion throws, so a nil result has one meaning here: the caller asked for zero bytes.
  if (!p) throw std::bad_alloc();
  return p;
}

void* mallocz(size_t size) {
  if (size == 0) return nullptr;
  void* p = std::calloc(1, size);
  if (!p) throw std::bad_alloc();
  return p;
}

void mfree_raw(void** p) {
  if (!p) return;
  std::free(*p);
  *p = nullptr;
}

bool mrealloc_raw(void** p, size_t size) {
  // Zero is handled before std::realloc is reached, because what realloc does with size 0 varies
  // between C libraries.
  if (size == 0) {
    mfree_raw(p);
    return true;
  }
  // The unqualified call resolves to mem::malloc, which throws on exhaustion, so this branch
  // returns true whenever it returns.
  if (*p == nullptr) {
    *p = malloc(size);
    return *p != nullptr;
  }
  // The result goes into n first. When realloc fails the old block stays allocated, and *p still
  // owns it as the exception leaves.
  void* n = std::realloc(*p, size);
  if (!n) throw std::bad_alloc();
  *p = n;
  return true;
}

void* malloccopysz(const void* src, size_t size) {
  if (size == 0) return nullptr;
  void* p = malloc(size);
  std::memcpy(p, src, size);
  return p;
}

}  // namespace mem

int WideStrLen(const char16_t* s, int max) {
  if (max <= 0 || !s) return 0;
  // The scan stops at the first zero, so max may exceed the real buffer as long as a terminator
  // comes earlier. "abc" gives 3 with max 10 and 2 with max 2.
  ptrdiff_t i = indexword(s, max, 0);
  return i < 0 ? max : int(i);
}

int strlenmax(const char16_t* s, int max) { return WideStrLen(s, max); }

int strlenmaxansi(const char* s, int max) {
  if (max <= 0 || !s) return 0;
  ptrdiff_t i = indexbyte(s, max, 0);
  return i < 0 ? max : int(i);
}

const char16_t* WideStrScan(const char16_t* s, char16_t c, int max) {
  if (c == 0) return nullptr;
  // A nil s measures as 0 units, so the scan below reads nothing and the result is nil.
  int len = WideStrLen(s, max);
  ptrdiff_t i = indexword(s, len, c);
  return i < 0 ? nullptr : s + i;
}

const char16_t* WideStrRScan(const char16_t* s, char16_t c, int n) {
  if (!s || n <= 0) return nullptr;
  const char16_t* found = nullptr;
  for (int i = 0; i < n; i++) {
    // The match is tested before the terminator check; in the other order a search for zero would
    // find nothing. In "a.b.c" a search for '.' ends with index 3.
    if (s[i] == c) found = s + i;
    if (s[i] == 0) break;
  }
  return found;
}

int WideStrCopy(char16_t* dst, const char16_t* src, int n) {
  int len = WideStrLen(src, n);
  // memmove lets dst and src overlap, as when text is shifted within one buffer. The length test
  // also keeps a nil src away from it.
  if (len) std::memmove(dst, src, size_t(len) * sizeof(char16_t));
  dst[len] = 0;
  return len;
}

int CStrLCopy(char16_t* dst, const char16_t* src, int n) { return WideStrCopy(dst, src, n); }
int cstrW(char16_t* dst, const char16_t* src, int n) { return WideStrCopy(dst, src, n); }

int utfchar_to_wc(const char16_t* src, char16_t* dst, int n) {
  // Measuring mode ignores n and counts to the terminator, so src must be zero-terminated.
  if (!dst) {
    int len = 0;
    if (src)
      while (src[len]) len++;
    return len;
  }
  return WideStrCopy(dst, src, n);
}

int StrLCopy8(char* dst, const char* src, int n) {
  int len = strlenmaxansi(src, n);
  if (len) std::memmove(dst, src, size_t(len));
  dst[len] = 0;
  return len;
}

// With dst nil this only measures. Without a leading open character the whole of src is the token.
int StrLCopy8Braces(char* dst, const char* src, char open, char close, int max, int* consumed) {
  if (close == 0) close = open;
  const char* p = src;
  size_t start = 0, len = 0, used = 0;
  if (open != 0 && *p == open) {
    start = 1;
    size_t i = 1;
    for (;;) {
      char c = p[i];
      if (c == 0) {  // unclosed token: runs to the end
        len = i - 1;
        used = i;
        break;
      }
      if (c == close) {
        // Doubling counts only when open and close are the same character. For the source "a""b"
        // with '"' as both, the scan steps over the inner pair and stops at index 5: len is 4,
        // used is 6, and both inner quotes are copied.
        if (open == close && p[i + 1] == close) {  // doubled: stays in the token
          i += 2;
          continue;
        }
        len = i - 1;
        used = i + 1;
        break;
      }
      i++;
    }
  } else {
    len = std::strlen(p);
    used = len;
  }
  // Set before max cuts the copy, so the caller can step past the whole token even when dst
  // received only part of it.
  if (consumed) *consumed = int(used);
  if (!dst) return int(len);
  if (max < 0) max = 0;
  size_t n = len < size_t(max) ? len : size_t(max);
  std::memmove(dst, src + start, n);
  dst[n] = 0;
  return int(n);
}

bool charIsHex(unsigned c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool charIsOct(unsigned c) { return c >= '0' && c <= '7'; }
bool charIsBin(unsigned c) { return c == '0' || c == '1'; }

bool CharOfType(unsigned c, unsigned pattern) {
  if (pattern == 0) return false;
  if (pattern == '?') return true;
  // A blank in the pattern, in any of these three forms, matches a tab, a space or a no-break
  // space.
  if (pattern == ' ' || pattern == '~' || pattern == 0xA0) return c == '\t' || c == ' ' || c == 0xA0;
  return c == pattern;
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero needs its own
// test because it would pass too.
bool ispowerof2(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// __builtin_ctz is undefined for 0, hence the guard. For 12 (binary 1100) the result is 2.
int dwln2(uint32_t v) { return v == 0 ? 0 : __builtin_ctz(v); }

bool mcomp(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

bool bufnz(const void* buf, size_t n) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t i = 0;
  // Whole 8-byte words first, then the tail: 13 bytes take one word and five single bytes. memcpy
  // makes the load valid at any alignment.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w) return true;
  }
  for (; i < n; i++)
    if (p[i]) return true;
  return false;
}

bool bufndwfilled(const void* buf, size_t count, uint32_t value) {
  const auto* p = static_cast<const uint8_t*>(buf);
  // count is in 32-bit words, not bytes. An empty buffer has no differing word and gives false.
  for (size_t i = 0; i < count; i++) {
    uint32_t w;
    std::memcpy(&w, p + 4 * i, 4);
    if (w != value) return true;
  }
  return false;
}

// Returns an element index, not a byte offset. A zero or negative count skips the loop and gives
// -1 without touching buf.
template <class T> static ptrdiff_t indexOf(const void* buf, ptrdiff_t count, T value) {
  const auto* p = static_cast<const uint8_t*>(buf);
  for (ptrdiff_t i = 0; i < count; i++) {
    T w;
    std::memcpy(&w, p + size_t(i) * sizeof(T), sizeof(T));
    if (w == value) return i;
  }
  return -1;
}

ptrdiff_t indexdword(const void* buf, ptrdiff_t count, uint32_t value) { return indexOf(buf, count, value); }
ptrdiff_t indexword(const void* buf, ptrdiff_t count, uint16_t value) { return indexOf(buf, count, value); }

ptrdiff_t indexbyte(const void* buf, ptrdiff_t count, uint8_t value) {
  // A negative count must stop here, since the cast to size_t would turn it into a huge length.
  if (count <= 0) return -1;
  const void* f = std::memchr(buf, value, size_t(count));
  return f ? static_cast<const uint8_t*>(f) - static_cast<const uint8_t*>(buf) : -1;
}

ptrdiff_t indexchar(const char16_t* s, ptrdiff_t count, char16_t c) { return indexword(s, count, c); }

void filldword(void* buf, ptrdiff_t count, uint32_t value) {
  auto* p = static_cast<uint8_t*>(buf);
  for (ptrdiff_t i = 0; i < count; i++) std::memcpy(p + 4 * size_t(i), &value, 4);
}

void FillWord(void* buf, ptrdiff_t count, uint16_t value) {
  auto* p = static_cast<uint8_t*>(buf);
  for (ptrdiff_t i = 0; i < count; i++) std::memcpy(p + 2 * size_t(i), &value, 2);
}

void fillPChar(char16_t* buf, ptrdiff_t count, char16_t value) { FillWord(buf, count, value); }

char16_t* NewStrW(const char16_t* s) {
  if (!s) return nullptr;
  int len = WideStrLen(s, 32767);
  auto* p = static_cast<char16_t*>(mem::malloc((size_t(len) + 1) * sizeof(char16_t)));
  // len is already bounded, so longer text is cut at 32767 units, and the extra unit allocated
  // above holds the terminator.
  WideStrCopy(p, s, len);
  return p;
}

char16_t* NewAStr(const char16_t* s) { return NewStrW(s); }

char* NewStr8(const char* s) {
  if (!s) return nullptr;
  size_t len = std::strlen(s);
  auto* p = static_cast<char*>(mem::malloc(len + 1));
  std::memcpy(p, s, len + 1);
  return p;
}

// Walks a TAB- or zero-separated list text: calls f(item start) for each item while it returns
// true. A TAB list ends at its terminator; a zero-separated list ends at an empty item.
template <class F> static void walkListText(const char16_t* t, F&& f) {
  // The first TAB decides the list's kind. "a TAB TAB b" has three items, the middle one empty,
  // and "a TAB" has two, because the empty-item test applies only until a TAB is seen. A
  // zero-separated text needs two zeros at its end, or the walk runs on past it.
  bool tabseen = false;
  const char16_t* item = t;
  for (;;) {
    if (!tabseen && *item == 0) return;  // empty item of a zero list, or an empty text
    if (!f(item)) return;
    const char16_t* p = item;
    while (*p && *p != u'\t') p++;
    if (*p == u'\t') {
      tabseen = true;
      item = p + 1;
      continue;
    }
    if (tabseen) return;  // the terminator ends a TAB list
    item = p + 1;         // zero separator: the next item follows
  }
}

int _getliststrcount(const TListStr& list) {
  switch (list.kind()) {
    case TListStr::Kind::None:
    case TListStr::Kind::Id:  // an id list's length is not known here
      return 0;
    case TListStr::Kind::Array: {
      int n = 0;
      while (list.items()[n]) n++;
      return n;
    }
    case TListStr::Kind::Text: {
      int n = 0;
      walkListText(list.listText(), [&](const char16_t*) { n++; return true; });
      return n;
    }
  }
  return 0;
}

int _getliststrcountW(const TListStr& list) { return _getliststrcount(list); }

TextArg _getliststr(const TListStr& list, int k) {
  if (k < 0) return {};
  switch (list.kind()) {
    case TListStr::Kind::None:
      return {};
    case TListStr::Kind::Id:
      return TextArg::id(uint16_t(list.strId() + k));
    case TListStr::Kind::Array:
      // Each pointer up to k is tested in turn, because the nil entry is the only sign of the
      // array's end and reading items()[k] directly could pass it.
      for (int i = 0; i <= k; i++)
        if (!list.items()[i]) return {};
      return TextArg(list.items()[k]);
    case TListStr::Kind::Text: {
      const char16_t* found = nullptr;
      int i = 0;
      walkListText(list.listText(), [&](const char16_t* item) {
        // Returning false stops the walk at item k. If the list ends sooner, found stays nil and
        // so does the result.
        if (i++ == k) {
          found = item;
          return false;
        }
        return true;
      });
      return TextArg(found);
    }
  }
  return {};
}

TextArg _getliststrW(const TListStr& list, int k) { return _getliststr(list, k); }

// Until sysfunc_initialize runs this holds the default id, which matches no running thread, so
// IsMainThread gives false everywhere.
static std::thread::id g_mainthread;

void sysfunc_initialize() {
  // volatile forces the values to be read at run time, so the swaps are really executed instead of
  // being folded into constants.
  volatile uint32_t a = 0x823456A1u;
  volatile uint16_t b = 0x83A7u;
  volatile uint32_t lo = 0x89ABCDEFu, hi = 0x01234567u;
  uint64_t composed = (uint64_t(hi) << 32) | lo;
  if (__sw32(a) != 0xA1563482u || __sw16(b) != 0xA783u || composed != 0x0123456789ABCDEFull ||
      uint32_t(composed >> 32) != hi)
    std::_Exit(1);
  g_mainthread = std::this_thread::get_id();
  _SetMainThreadID(GetThreadID());
}

[[gnu::hot]]
bool IsMainThread() { return std::this_thread::get_id() == g_mainthread; }

}  // namespace vorn
