// Heap blocks, bounded zero-terminated strings, list strings, byte swaps and buffer scans.
//
// Text inside vorn is UTF-16 (char16_t) ended by a zero unit; 8-bit text is UTF-8 or a code
// page ended by a zero byte. A length bound n counts units and never includes the terminator:
// a routine that copies at most n units writes them and then the terminator (n + 1 units).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

namespace mem {
// The heap routines keep their nil-tolerant contracts; new code prefers RAII containers.
// Heap exhaustion raises std::bad_alloc.
void* malloc(size_t size);                 // size 0 gives nil
void* mallocz(size_t size);                // as malloc, zero-filled
void mfree_raw(void** p);                  // frees *p (nil allowed) and sets it to nil
bool mrealloc_raw(void** p, size_t size);  // see mrealloc
void* malloccopysz(const void* src, size_t size);  // copy of size bytes; nil when size is 0

template <class T> inline void mfree(T*& p) {
  void* v = const_cast<void*>(static_cast<const void*>(p));
  mfree_raw(&v);
  p = nullptr;
}
// Size 0 frees a block and sets nil (true); a nil pointer allocates (true when a block was
// obtained); otherwise resizes keeping the first min(old, new) bytes.
template <class T> inline bool mrealloc(T*& p, size_t size) {
  void* v = static_cast<void*>(p);
  bool ok = mrealloc_raw(&v, size);
  p = static_cast<T*>(v);
  return ok;
}
}  // namespace mem

// A text argument: a string id of the language table (below 65536) or a UTF-16 text.
class TextArg {
 public:
  constexpr TextArg() = default;
  constexpr TextArg(const char16_t* text) : text_(text) {}  // NOLINT: implicit by design
  static constexpr TextArg id(uint16_t id) { TextArg a; a.id_ = id; a.isid_ = true; return a; }
  constexpr bool isId() const { return isid_; }
  constexpr bool isNil() const { return !isid_ && text_ == nullptr; }
  constexpr uint16_t strId() const { return id_; }
  constexpr const char16_t* text() const { return isid_ ? nullptr : text_; }
  friend constexpr bool operator==(const TextArg& a, const TextArg& b) {
    return a.isid_ == b.isid_ && (a.isid_ ? a.id_ == b.id_ : a.text_ == b.text_);
  }

 private:
  const char16_t* text_ = nullptr;
  uint16_t id_ = 0;
  bool isid_ = false;
};

// A list of texts named by one argument: nothing, a string id (item k is id + k), a nil-ended
// array of text pointers, or a UTF-16 text whose items are separated by TAB or by zero units.
class TListStr {
 public:
  enum class Kind : uint8_t { None, Id, Array, Text };
  constexpr TListStr() = default;
  static constexpr TListStr id(uint16_t id) { TListStr l; l.kind_ = Kind::Id; l.id_ = id; return l; }
  static constexpr TListStr array(const char16_t* const* items) {
    TListStr l; l.kind_ = items ? Kind::Array : Kind::None; l.items_ = items; return l;
  }
  static constexpr TListStr text(const char16_t* text) {
    TListStr l; l.kind_ = text ? Kind::Text : Kind::None; l.text_ = text; return l;
  }
  constexpr Kind kind() const { return kind_; }
  constexpr uint16_t strId() const { return id_; }
  constexpr const char16_t* const* items() const { return items_; }
  constexpr const char16_t* listText() const { return text_; }

 private:
  Kind kind_ = Kind::None;
  uint16_t id_ = 0;
  const char16_t* const* items_ = nullptr;
  const char16_t* text_ = nullptr;
};

// Bounded strings.
int WideStrLen(const char16_t* s, int max);  // first zero within max units, else max; max <= 0 gives 0
int strlenmax(const char16_t* s, int max);
int strlenmaxansi(const char* s, int max);
const char16_t* WideStrScan(const char16_t* s, char16_t c, int max);  // terminator never found
const char16_t* WideStrRScan(const char16_t* s, char16_t c, int n);   // zero finds the terminator
int WideStrCopy(char16_t* dst, const char16_t* src, int n);
int CStrLCopy(char16_t* dst, const char16_t* src, int n);
int cstrW(char16_t* dst, const char16_t* src, int n);
int utfchar_to_wc(const char16_t* src, char16_t* dst, int n);  // dst nil: the full length of src
int StrLCopy8(char* dst, const char* src, int n);
// Takes one token from src (quoted by open/close, doubled quote kept), see sysfunc.cpp.
int StrLCopy8Braces(char* dst, const char* src, char open, char close, int max, int* consumed);

// Character classes over 8-bit character values.
bool charIsHex(unsigned c);
bool charIsOct(unsigned c);
bool charIsBin(unsigned c);
bool CharOfType(unsigned c, unsigned pattern);

// Byte order, for big-endian on-disk fields.
constexpr uint16_t __sw16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
constexpr uint32_t __sw32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Bits and buffers.
bool ispowerof2(uint64_t v);
int dwln2(uint32_t v);  // index of the lowest set bit; 0 for 0
bool mcomp(const void* a, const void* b, size_t n);
bool bufnz(const void* buf, size_t n);
bool bufndwfilled(const void* buf, size_t count, uint32_t value);  // some word differs from value
ptrdiff_t indexdword(const void* buf, ptrdiff_t count, uint32_t value);
ptrdiff_t indexword(const void* buf, ptrdiff_t count, uint16_t value);
ptrdiff_t indexbyte(const void* buf, ptrdiff_t count, uint8_t value);
ptrdiff_t indexchar(const char16_t* s, ptrdiff_t count, char16_t c);
void filldword(void* buf, ptrdiff_t count, uint32_t value);
void FillWord(void* buf, ptrdiff_t count, uint16_t value);
void fillPChar(char16_t* buf, ptrdiff_t count, char16_t value);

// Heap copies of strings, released with mem::mfree; nil for nil.
char16_t* NewStrW(const char16_t* s);  // at most 32767 characters
char16_t* NewAStr(const char16_t* s);
char* NewStr8(const char* s);

// List strings.
int _getliststrcount(const TListStr& list);
int _getliststrcountW(const TListStr& list);
// Item k: for an id list id + k; for an array the k-th pointer; for a text a pointer into the
// text at the item's first character (the item ends at the next TAB or zero). Nil past the end.
TextArg _getliststr(const TListStr& list, int k);
TextArg _getliststrW(const TListStr& list, int k);

// Start-up self-test of byte order and value composition; halts with exit code 1 on failure.
// Records the calling thread as the main (UI) thread.
void sysfunc_initialize();
bool IsMainThread();

}  // namespace vorn
