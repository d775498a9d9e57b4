// Conversions between 8-bit code-page text and UTF-16, transliteration, recoding and case.
#include <algorithm>
#include <cstring>

#include "foundation/codepages.h"
#include "foundation/codepages_internal.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// Converts unit by unit: srclen -1 runs up to and including the terminator; dstlen bounds the
// units written. f maps one source unit to one target unit.
template <class S, class D, class F> int convert(const S* src, D* dst, int srclen, int dstlen, F&& f) {
  // Returning 0 for a nil pointer or an empty target leaves the target untouched, so a caller that
  // needs terminated text must write the terminator itself.
  if (!src || !dst || dstlen <= 0) return 0;
  int n = 0;
  for (int i = 0; n < dstlen; i++) {
    // A counted source is read to its count even through zeros. A negative count leaves the end to
    // the zero test below.
    if (srclen >= 0 && i >= srclen) break;
    S c = src[i];
    dst[n++] = f(c);
    // The test looks at the source unit, not the converted one, so a character that maps to 0 does
    // not end the text. The terminator has been stored by then and is included in the result: "AB"
    // with srclen -1 gives 3 if dstlen allows, and with dstlen 2 it gives 2 and no terminator.
    if (srclen < 0 && c == 0) break;
  }
  return n;
}

// Page -1 selects the current page; other values are registry indexes. Either way the result can
// be nil, which the callers accept.
cp::XLEntry* pageOf(int page) { return page == -1 ? cp::current() : cp::entry(page); }

char16_t toUtf16(uint8_t b, const cp::XLEntry* e) {
  if (b < 0x80) return b;
  char16_t v = e && e->has_utf16 ? e->utf16[size_t(b - 0x80)] : 0;
  // A byte without a mapping becomes a unit in 0xDC80..0xDCFF that still carries it: 0x85 gives
  // 0xDC85. _UTF16_to_CP_buf turns such a unit back into the byte when no substitute is given.
  return v ? v : char16_t(0xDC00 + b);
}

}  // namespace

int CP_to_UTF16_buf(const char* src, char16_t* dst, int srclen, int dstlen) {
  const cp::XLEntry* e = cp::current();
  return convert(reinterpret_cast<const uint8_t*>(src), dst, srclen, dstlen,
                 [&](uint8_t b) { return toUtf16(b, e); });
}

int CP_to_UTF16_buf_ex(const char* src, char16_t* dst, int srclen, int dstlen, int page) {
  // Page -2 means no page at all: bytes from 0x80 up then all take the 0xDC00 + byte form.
  const cp::XLEntry* e = page == -2 ? nullptr : pageOf(page);
  return convert(reinterpret_cast<const uint8_t*>(src), dst, srclen, dstlen,
                 [&](uint8_t b) { return toUtf16(b, e); });
}

int _UTF16_to_CP_buf(const char16_t* src, char* dst, int srclen, int dstlen, bool translit,
                     const char* defchar) {
  const cp::XLEntry* cur = cp::current();
  return convert(src, reinterpret_cast<uint8_t*>(dst), srclen, dstlen, [&](char16_t u) -> uint8_t {
    // Handled first because 0 from unicodetocp means "no mapping"; otherwise the terminator would
    // be replaced by the substitute.
    if (u == 0) return 0;
    uint8_t b = unicodetocp[u];
    // The caller's substitute takes precedence over restoring an escaped byte. For an unmapped
    // 0xDC85, a defchar of '.' gives '.', and a nil defchar gives 0x85 back.
    if (b == 0) b = defchar ? uint8_t(*defchar) : u >= 0xDC00 && u <= 0xDCFF ? uint8_t(u) : uint8_t('_');
    if (translit && b >= 0x80) {
      // Transliteration works on the converted byte, so it also applies to restored bytes and to a
      // substitute from 0x80 up. Without an entry for the byte the substitute is used again.
      uint8_t t = cur && cur->has_translit ? cur->translit[size_t(b - 0x80)] : 0;
      b = t ? t : defchar ? uint8_t(*defchar) : uint8_t('_');
    }
    return b;
  });
}

int _UTF16_to_CP_buf_ex(const char16_t* src, char* dst, int srclen, int dstlen, int page,
                        const char* defchar) {
  // The current page has the direct table unicodetocp; another page is searched through its 128
  // entries for each character.
  if (page == -1 || page == curcodetable) return _UTF16_to_CP_buf(src, dst, srclen, dstlen, false, defchar);
  const cp::XLEntry* e = cp::entry(page);
  if (!e || !e->has_utf16) return 0;
  return convert(src, reinterpret_cast<uint8_t*>(dst), srclen, dstlen, [&](char16_t u) -> uint8_t {
    if (u < 0x80) return uint8_t(u);
    // Unassigned slots hold 0 and cannot match here, since u is at least 0x80.
    for (int k = 0; k < 128; k++)
      if (e->utf16[size_t(k)] == u) return uint8_t(0x80 + k);
    // Without a substitute the low byte is kept, which restores the original byte from units
    // 0xDC80..0xDCFF.
    return defchar ? uint8_t(*defchar) : uint8_t(u);
  });
}

int CP_to_translit_buf_ex(const char* src, char* dst, int srclen, int dstlen, int page, char defchar) {
  const cp::XLEntry* e = pageOf(page);
  return convert(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), srclen, dstlen,
                 [&](uint8_t b) -> uint8_t {
                   if (b < 0x80) return b;
                   uint8_t t = e && e->has_translit ? e->translit[size_t(b - 0x80)] : 0;
                   // A zero defchar stores a zero byte and the conversion goes on, because convert
                   // tests the source byte.
                   return t ? t : uint8_t(defchar);
                 });
}

void CP_encode_tbl_buf(const char* src, char* dst, int page, int len, char defchar) {
  if (!src || !dst || len <= 0) return;
  const cp::Recode* r = cp::recodeFor(page);
  for (int i = 0; i < len; i++) {
    uint8_t b = uint8_t(src[i]);
    // Encoding goes from the current page to the given one, so the byte itself indexes the upper
    // half [128..255] of the table. With no table, as for the current page, bytes are copied
    // unchanged. A zero entry means no counterpart.
    if (r && b >= 0x80) b = r->tbl[b] ? r->tbl[b] : uint8_t(defchar);
    dst[i] = char(b);
  }
}

void CP_decode_tbl_buf(const char* src, char* dst, int page, int len, char defchar) {
  if (!src || !dst || len <= 0) return;
  const cp::Recode* r = cp::recodeFor(page);
  for (int i = 0; i < len; i++) {
    uint8_t b = uint8_t(src[i]);
    // Decoding is the opposite direction and uses the lower half [0..127], hence the offset: byte
    // 0x80 reads entry 0.
    if (r && b >= 0x80) b = r->tbl[size_t(b - 0x80)] ? r->tbl[size_t(b - 0x80)] : uint8_t(defchar);
    dst[i] = char(b);
  }
}

int CharWToCharABuf(const char16_t* src, char* dst, int srclen, int dstlen, char defchar) {
  // A defchar of 0 is passed as nil, which selects the escape and '_' handling instead of writing
  // zeros.
  return _UTF16_to_CP_buf(src, dst, srclen, dstlen, false, defchar ? &defchar : nullptr);
}

int CharAToCharWBuf(const char* src, char16_t* dst, int srclen, int dstlen) {
  return CP_to_UTF16_buf(src, dst, srclen, dstlen);
}

// Converts to at most max bytes and terminates; the terminator is not counted.
template <class F> static int boundedToA(const char16_t* src, char* dst, int srclen, int max, F&& conv) {
  if (!dst) return 0;
  if (max < 0) max = 0;
  // One unit more than max is allowed so that a terminator after exactly max characters is still
  // seen. The buffer must therefore hold max + 1 bytes. With max 3, "ABCD" converts 4 bytes, is
  // cut to 3, and the 'D' is overwritten by the terminator.
  int n = conv(src, dst, srclen, max + 1);
  if (n > 0 && dst[n - 1] == 0) n--;
  if (n > max) n = max;
  dst[n] = 0;
  return n;
}

int SysCharWToCharALen(const char16_t* src, char* dst, int srclen, int max) {
  return boundedToA(src, dst, srclen, max, [](const char16_t* s, char* d, int sl, int dl) {
    // With no substitute, escaped bytes return as they were, unlike in UICharWToCharALen, where
    // unmapped characters become dots.
    return CharWToCharABuf(s, d, sl, dl, 0);
  });
}

int UICharWToCharALen(const char16_t* src, char* dst, int srclen, int max) {
  return boundedToA(src, dst, srclen, max, [](const char16_t* s, char* d, int sl, int dl) {
    static const char dot = '.';
    return viewtranslit ? _UTF16_to_CP_buf(s, d, sl, dl, true, &dot) : CharWToCharABuf(s, d, sl, dl, '.');
  });
}

int _CharAToCharWMaxLen(const char* src, char16_t* dst, int max) {
  if (!dst) return 0;
  if (max < 0) max = 0;
  int n = CharAToCharWBuf(src, dst, -1, max + 1);
  if (n > 0 && dst[n - 1] == 0) n--;
  if (n > max) n = max;
  dst[n] = 0;
  return n;
}

int UICharAToTChar(const char* src, void* dst, bool wide, int max) {
  if (wide) return _CharAToCharWMaxLen(src, static_cast<char16_t*>(dst), max);
  char* d = static_cast<char*>(dst);
  int n = StrLCopy8(d, src, max);
  const cp::XLEntry* cur = cp::current();
  if (viewtranslit && cur && cur->has_utf16 && cur->has_translit)
    for (int i = 0; i < n; i++) {
      uint8_t b = uint8_t(d[i]);
      if (b < 0x7F || b == 0xA0) continue;
      // 0x7F lies below the table's first byte, 0x80, so it must be sorted out before the index is
      // formed.
      uint8_t t = b == 0x7F ? 0 : cur->translit[size_t(b - 0x80)];
      d[i] = t ? char(t) : '.';
    }
  return n;
}

int SysCharToTChar(const char16_t* src, void* dst, bool wide, int max) {
  if (wide) return WideStrCopy(static_cast<char16_t*>(dst), src, max);
  return SysCharWToCharALen(src, static_cast<char*>(dst), -1, max);
}

int SysCharWToTChar(const char16_t* src, void* dst, bool wide, int max) {
  return SysCharToTChar(src, dst, wide, max);
}

int UICharToTChar(const char16_t* src, void* dst, bool wide, int max) {
  if (wide) return WideStrCopy(static_cast<char16_t*>(dst), src, max);
  return UICharWToCharALen(src, static_cast<char*>(dst), -1, max);
}

int _UICharWToTChar(const char16_t* src, void* dst, int count, bool wide, int max) {
  if (!wide) return UICharWToCharALen(src, static_cast<char*>(dst), count, max);
  auto* d = static_cast<char16_t*>(dst);
  if (!d) return 0;
  if (max < 0) max = 0;
  // A negative count measures the text, looking no further than max; a given count is only
  // limited, so zeros inside the text are copied.
  int n = count < 0 ? WideStrLen(src, max) : std::min(count, max);
  if (!src) n = 0;
  // memmove allows src and dst to overlap.
  if (n) std::memmove(d, src, size_t(n) * sizeof(char16_t));
  d[n] = 0;
  return n;
}

void upcasebufA(char* buf, int len) {
  if (!buf) return;
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  for (int i = 0; i < len; i++) buf[i] = char(upcasetabA[uint8_t(buf[i])]);
}

int _upcasebufWEx(const char16_t* src, char16_t* dst, int count) {
  if (!src || !dst) return 0;
  int i = 0;
  // A negative count stops at the terminator without copying it. In place that terminator is still
  // there; for a separate dst the caller must add one.
  for (; count < 0 ? src[i] != 0 : i < count; i++) dst[i] = upcasetabW[src[i]];
  return i;
}

void _upcasebufW(char16_t* buf, int count) { _upcasebufWEx(buf, buf, count); }

}  // namespace vorn
