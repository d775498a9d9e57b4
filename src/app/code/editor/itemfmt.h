// Items of the record views: the record that describes one item (kind, place in the record,
// screen place, format), the format codes and the text they make of a value, the default
// display widths, the packed bit positions of bit-field items, and the reading and writing of an
// item's value in a record. Viewers build these records by hand; editor templates compile into
// them.
//
// Everything here is called for every item of every paint: nothing allocates, and every read
// and write stays inside the record and the value buffer whatever the item says (its offset,
// size, bit ranges and format may come from a user's template over hostile disk bytes).
#pragma once

#include <cstdint>

namespace vorn {

// Item kinds.
constexpr int32_t kItemConst = 0, kItemLabel = 1, kItemReadOnly = 3, kItemData = 4,
                  kItemConstPos = 5, kItemExpander = 6;
// Item flags.
constexpr uint32_t kItemBitField = 0x1;
constexpr uint32_t kItemNotLaidOut = 0x10;
constexpr uint32_t kItemNumbered = 0x200;       // "%04x: " and the value area's first int32 first
constexpr uint32_t kItemBigEndian = 0x1000000;  // bytes reversed
constexpr uint32_t kItemSwapPairs = 0x2000000;  // big-endian 16-bit units

constexpr int kItemValueArea = 256;
constexpr int kItemValueMax = 1024;                 // bytes of a value
constexpr int kItemValueBuf = kItemValueMax + 8;    // a value buffer: the value and 8 zero bytes
constexpr int kBitFieldEntries = 32;
constexpr int32_t kBitFieldMaxBits = 8192;          // output of a bit-field value
constexpr int kItemTextMax = 1023;                  // drawn text of an item

struct itemformat {
  int32_t templword = 0;  // templates only
  int32_t kind = kItemConst;
  int32_t offset = 0;     // in the record; may be negative or beyond it
  int32_t size = 0;
  int32_t column = 0;
  int32_t width = 0;
  int32_t color = 0;      // 1..14: entry of the colour table for the text; 0 none
  const char16_t* format = nullptr;  // not owned; for kind 1 the label
  // The constant of kinds 0 and 5, or the bit-field table (32 entries of two packed positions,
  // host order); with kItemNumbered its first int32 is the number shown before the value and
  // its second the bytes the value shows.
  uint8_t value[kItemValueArea] = {};
  int32_t operand = 0;    // templates only
  uint32_t flags = 0;
  int32_t defline = 0, defcol = 0;  // templates only
};

// An item record of the given kind, place and format (the rest zero).
itemformat itemformat_make(int32_t kind, int32_t offset, int32_t size, int32_t column, int32_t width,
                           const char16_t* format);

// ---- Format tests (nil format: false) ----
bool itemformat_isunicode(const char16_t* f);  // "U", or "T" in UTF-16 mode
bool itemformat_isansi(const char16_t* f);     // "C", or "T" in 8-bit mode
bool itemformat_isutf8(const char16_t* f);     // "u"
bool itemformat_ishex(const char16_t* f);      // "CX" or "Cx"
bool itemformat_isflags(const char16_t* f);    // "F:" and at least one more character
bool itemformat_isfiletime(const char16_t* f);
bool itemformat_isunixdate(const char16_t* f);
bool itemformat_isDOSdate(const char16_t* f);
// Formats that the editor overtypes instead of inserting into.
bool itemformat_isfixed(const itemformat& item);

// ---- Packed bit positions: bytes in the low 20 bits, bits in the high 12, both signed ----
uint32_t bits_pack(int32_t bytes, int32_t bits);
int32_t bits_byte(uint32_t packed);
int32_t bits_bit(uint32_t packed);
// Entry i's start as an absolute bit offset (a negative byte count is returned as it is, the
// mark of a gap); 0 for i outside 0..31.
int32_t bitfield_ofs(const uint8_t* table, int i);
// Entry i's length in bits (a negative byte count as it is); 0 for i outside 0..31.
int32_t bitfield_num(const uint8_t* table, int i);
void bitfield_set(uint8_t* table, int i, int32_t startbyte, int32_t startbit, int32_t lenbytes,
                  int32_t lenbits);
// Adds bytes to the start of every entry up to the first of length 0; gaps stay.
void bitfields_addofs(uint8_t* table, int32_t bytes);

// ---- Widths ----
int32_t itemformat_szwidth(const itemformat& item);
int32_t itemformat_defwidth(const itemformat& item);

// ---- Text of a value ----
// The text of a value (a buffer of kItemValueBuf bytes) into buffer (room for max characters and
// a terminator), at most min(max, item width) characters; override replaces the item's format
// when not nil. The length; istext is set true.
int itemformat_getstr(const itemformat& item, const char16_t* override, const uint8_t* value,
                      bool& istext, int max, char16_t* buffer);

// ---- Values in a record ----
// The value of an item in record data of size bytes into value (kItemValueBuf bytes); false when
// the item has none (an expander, an offset outside the record, no bit range inside it).
bool itemdata_get(const uint8_t* data, uint32_t size, uint8_t* value, const itemformat& item);
// Stores a value into the record; false when nothing was stored (an offset outside the record
// then sets the item's size to 0).
bool itemdata_put(uint8_t* data, uint32_t size, const uint8_t* value, itemformat& item);

}  // namespace vorn
