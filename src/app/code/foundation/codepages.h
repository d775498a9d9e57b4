// Code pages: a registry of up to 32 code-page tables loaded at run time (UTF-16 maps,
// transliteration and upper-case maps for the bytes 0x80..0xFF), one of them current, and the
// tables derived from it: UTF-16 to byte, upper-case tables and recoding between two pages.
//
// Registration, the settings and UpdateCodeTables belong to the UI thread (start-up,
// configuration and language changes); conversions run on any thread and only read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn {

constexpr int kMaxXLTables = 32;

extern int32_t curcodetable;    // index of the current table, -1 when none
extern int32_t oemcodetable;    // code-page number of the default OEM table (437)
extern uint8_t translitenable;  // fall back to transliterations of other pages (1)
extern uint8_t viewtranslit;    // 8-bit display copies transliterate bytes 0x7F..0xFF (0)

// Derived state, rebuilt by UpdateCodeTables.
extern std::array<uint8_t, 65536> unicodetocp;  // the current page's byte per UTF-16 value, 0 none
extern std::array<uint8_t, 256> upcasetabA;     // upper case of each byte of the current page
extern std::array<char16_t, 65536> upcasetabW;  // upper case of each UTF-16 value

// Registry.
uint32_t cptablestr2num(const char* name);  // the first run of digits, 0 when none
int xlt_gettable(uint32_t number);          // index, -1 when 0 or not registered
int xlt_gettable(const char* name);         // by the number in the name
int xlt_newtable(const char* name);         // finds or registers; -1 without number or when full
int UTF16_newtable(const char* name, const char16_t* values, int count);  // the first map stays
int translit_newtable(const char* name, const uint8_t* bytes, int count);  // overwrites
int upcase_newtable(const char* name, const uint8_t* bytes, int count);    // overwrites
// Splits "name -> kind" (blanks around the arrow ignored; each side at most 32 characters into
// buffers of 33). A title without arrow is a name with an empty kind. False when a side is empty.
bool XLTitle_getsrcdst(const char* title, char* name, char* kind);
// kind 1: a UTF-16 map of size bytes (little-endian values); kind 0: a byte map. -1 when the
// title's kind word and the kind do not match or the name has no number.
int XLTable_add(const char* title, int kind, const uint8_t* data, size_t size);
int XLTable_add(uint32_t number, int kind, const uint8_t* data, size_t size);  // "cp<number>"
// Parses and registers one table entry; *consumed (may be nil) gets the entry's length, 0 when
// fewer than 16 table bytes follow. Index or -1.
int LoadXLTableFromBuf(const uint8_t* buf, size_t size, size_t* consumed);
// Registers the entries of a file (its first 1 MiB) until one is refused; the count registered.
int LoadXLTable(const char16_t* path);
// LoadXLTable for every regular file matching the wildcard path; the count registered.
int LoadXLTables(const char16_t* pattern);
int GetLoadedTablesNum();
// The title as UTF-16, at most n characters and the terminator; empty and 0 out of range.
int GetLoadedTableTitle(int index, char16_t* dst, int n);
void InitializeTables();
void UpdateCodeTables();
void SetEncodeTbl(int index);

// The built-in tables (Windows-1252 and its maps) as table entries, and their registration.
std::span<const uint8_t> builtin_xltables();
int LoadBuiltinXLTables();

// For tests: forgets every table and restores the settings and derived state of start-up.
void XLTables_reset();

// Conversions. Source length -1: up to and including the terminator (counted and written);
// otherwise the count of units processed, no terminator added. The target length bounds the
// units written. The result is the number of units written.
int CP_to_UTF16_buf(const char* src, char16_t* dst, int srclen, int dstlen);
// page: an index, -1 the current page, -2 none (every high byte becomes U+DC00 + byte).
int CP_to_UTF16_buf_ex(const char* src, char16_t* dst, int srclen, int dstlen, int page);
// defchar nil: a value without byte becomes its low byte when in U+DC00-U+DCFF, else '_'.
int _UTF16_to_CP_buf(const char16_t* src, char* dst, int srclen, int dstlen, bool translit,
                     const char* defchar);
int _UTF16_to_CP_buf_ex(const char16_t* src, char* dst, int srclen, int dstlen, int page,
                        const char* defchar);
int CP_to_translit_buf_ex(const char* src, char* dst, int srclen, int dstlen, int page, char defchar);
void CP_encode_tbl_buf(const char* src, char* dst, int page, int len, char defchar);  // current -> page
void CP_decode_tbl_buf(const char* src, char* dst, int page, int len, char defchar);  // page -> current
int CharWToCharABuf(const char16_t* src, char* dst, int srclen, int dstlen, char defchar);  // 0: none
int CharAToCharWBuf(const char* src, char16_t* dst, int srclen, int dstlen);
// Into at most max bytes and a terminator; the result does not count the terminator.
int SysCharWToCharALen(const char16_t* src, char* dst, int srclen, int max);
int UICharWToCharALen(const char16_t* src, char* dst, int srclen, int max);
int _CharAToCharWMaxLen(const char* src, char16_t* dst, int max);
// dst is char16_t* when wide, else char*; at most max units and a terminator.
int UICharAToTChar(const char* src, void* dst, bool wide, int max);
int SysCharToTChar(const char16_t* src, void* dst, bool wide, int max);
int SysCharWToTChar(const char16_t* src, void* dst, bool wide, int max);
int UICharToTChar(const char16_t* src, void* dst, bool wide, int max);
int _UICharWToTChar(const char16_t* src, void* dst, int count, bool wide, int max);
void upcasebufA(char* buf, int len);
int _upcasebufWEx(const char16_t* src, char16_t* dst, int count);  // count -1: to the terminator
void _upcasebufW(char16_t* buf, int count);

}  // namespace vorn
