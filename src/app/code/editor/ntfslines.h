// Text lines of NTFS structures for the NTFS record viewers: the file-record header, standard
// information, file names, volume information, attribute-list entries, index entries, resident
// values as hexadecimal lines and runlists. Each structure has a line count and a line text that
// draws one line into a row of cells; they read the bytes in place, change nothing, and never
// read outside the buffer and size they are given (disk bytes are hostile).
//
// Attribute headers are passed as a pointer into the record data; a header outside the record
// data shows nothing.
#pragma once

#include <cstdint>

#include "foundation/textlayout.h"

namespace vorn {

constexpr int32_t kLineValueColumn = 38;

// The label right-aligned in 36 columns and ": " (a text of 38 characters); 38.
int32_t ntfsrec_tit(const char16_t* label, char16_t* out, int32_t max);
// The attribute letters of a file-attribute value in width characters; the length.
int32_t NTFSFileFlagsToStr(uint32_t value, char16_t* out, int32_t width);
// A line's text put together without the formatter's parsing (the record views draw many lines
// per screen): literals, and numbers as the formatter's conversion letters write them ('d'
// signed, 'u' unsigned; 64-bit or 32-bit; a width, space- or zero-padded). Text beyond the
// capacity is dropped.
struct ntfstext {
  static constexpr int32_t kCapacity = 160;
  char16_t t[kCapacity + 1] = {};
  int32_t n = 0;
  ntfstext& lit(const char16_t* s);
  ntfstext& num(uint64_t value, bool is64, char conv, int32_t width = 0, bool zeropad = false);
};

// The name of an attribute type (nil for a type without one).
const char16_t* ntfs_typename(uint32_t type);

// The time text of a 64-bit NTFS time; its length.
int32_t ntfs_timetext(uint64_t filetime, char16_t* out, int32_t max);
// A UTF-16 name of count units at name (little-endian bytes) fitted to width columns; the length.
int32_t ntfs_fitname(const uint8_t* name, uint32_t count, char16_t* out, int32_t width,
                     bool keepext);
// The start of an attribute's line: "[id] 0xTYPE", ":" and the name, the type name ending at
// column 35 and ": " at column 36 (the row filled first).
void ntfs_attrtitle(TVChar* row, int32_t width, uint16_t colour, uint32_t id, uint32_t type,
                    const uint8_t* name, uint32_t namelen);

// ---- File-record header (data: the record, size its bytes) ----
int32_t mfthead_linescount(const uint8_t* data, uint32_t size);
void mfthead_GetDrawText(const uint8_t* data, uint32_t size, int32_t line, TVChar* row,
                         int32_t width, uint16_t attr);
// The field of a header line (offset and size in the record).
void mfthead_itempos(const uint8_t* data, uint32_t size, int32_t line, int32_t& offset,
                     int32_t& itemsize);

// ---- Attribute values (value: the value's first byte, length its bytes) ----
int32_t NTFSStdInf_linescount(uint32_t length);
void NTFSStdInf_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                            int32_t width, uint16_t attr);
int32_t ntfsname_linescount();
void NTFSName_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                          int32_t width, uint16_t attr);
int32_t NTFSVolInfo_linescount();
void NTFSVolInfo_GetDrawText(const uint8_t* value, uint32_t length, int32_t line, TVChar* row,
                             int32_t width, uint16_t attr);

// ---- Attribute lists (attr: the $ATTRIBUTE_LIST header, nil or data: the whole data is the
// list) ----
int32_t attrs_count(const uint8_t* data, const uint8_t* attr, uint32_t size);
const uint8_t* attrs_attrentry(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t k);
void attrs_GetDrawText(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t line,
                       TVChar* row, int32_t width, uint16_t colour);

// ---- Index entries (attr: the $INDEX_ROOT header, data itself for a bare root value, nil
// for an index record) ----
bool ntfsindx_getentries(const uint8_t* data, const uint8_t* attr, uint32_t size,
                         const uint8_t*& first, const uint8_t*& end);
int32_t _Indexcount(const uint8_t* data, const uint8_t* attr, uint32_t size);
const uint8_t* _indx_indxentry(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t k,
                               uint32_t& length);
void _indx_GetDrawText(const uint8_t* data, const uint8_t* attr, uint32_t size, int32_t line,
                       TVChar* row, int32_t width, uint16_t colour);

// ---- Resident values as hexadecimal lines, runlists (attr: an attribute header) ----
int32_t hex_linescount(const uint8_t* data, uint32_t size, const uint8_t* attr);
void hex_GetDrawText(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                     TVChar* row, int32_t width, uint16_t colour);
// The record offset of a hexadecimal line's first byte and its byte count (0 none).
void hex_lineofs(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                 int32_t& offset, int32_t& count);
int32_t runs_linescount(const uint8_t* data, uint32_t size, const uint8_t* attr);
void runs_GetDrawText(const uint8_t* data, uint32_t size, const uint8_t* attr, int32_t line,
                      TVChar* row, int32_t width, uint16_t colour);

}  // namespace vorn
