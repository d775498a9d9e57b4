// Reading a language file into its 8-bit entries, and the signatures over them. Used by the
// loader and by the signing tool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "foundation/srcstr.h"
#include "foundation/srcstr_parse.h"

namespace vorn {

// The entries of one file after escapes: raw ids keep every byte; a text id's bytes may hold
// a list of texts separated by zero bytes (ids from 256).
using LngEntries = std::array<std::optional<std::string>, kLangIdCount>;

struct LngReadState {
  LngEntries entries;
  bool reports = false;        // load reports on (switched by id 98 and by the answers)
  std::u16string filename;     // shown in the reports
};

// Reads every logical line (a header-only read stops at the first id of 119 or more), reports
// format errors and duplicates while reports are on, and fills the entries, list items
// included.
void lng_read_entries(LngLineReader& reader, bool headeronly, LngReadState& st);

// Shows a load report while reports are on; an answer other than OK turns them off.
void lng_report(LngReadState& st, const char16_t* text);

// The 8-bit text of an entry: up to its first zero byte.
std::string_view lng_text8(const std::string& entry);

// SHA-1 over every present id from 98 to 3803 except 200 to 203 (the id as 32-bit
// little-endian, then the raw bytes or the text up to its first zero), then the program's
// 7-byte constant.
std::array<uint8_t, 20> lng_file_digest(const LngEntries& entries);
// The 4-byte signature of the translator information (string 256): the first four digest
// bytes of SHA-1 over its text and the program's 4-byte constant.
std::array<uint8_t, 4> lng_info_signature(std::string_view text);
// True when the first 128 bytes of the signature recover exactly the digest under the public
// key (PKCS #1 v1.5 type 1). Shorter signatures are unverified.
bool lng_verify_signature(std::span<const uint8_t> signature, const std::array<uint8_t, 20>& digest);

constexpr size_t kLngSignatureBytes = 128;

// The public key used to verify; nil spans restore the program's key. For tests and the
// signing tool.
void srcstr_setpublickey(std::span<const uint8_t> exponent, std::span<const uint8_t> modulus);

}  // namespace vorn

namespace vorn {

// Turns the entries of a read into a table: version range, signature, the unverified-
// translation question, translator information, UTF-16 texts and their flags, and the
// placeholder check against English. Nil when the table is refused.
struct LngBuild {
  bool full = false;          // every entry was read
  bool translation = false;   // an index other than 0
  bool ask = false;           // ask about an unverified translation
  const TLangTable* english = nullptr;
};
std::unique_ptr<TLangTable> lng_build_table(LngReadState& st, const LngBuild& how);

// The version rule: id 100 present and not below 02050000; id 99 not above 03060000, or
// without id 99 id 100 not above it.
bool lng_version_ok(const LngEntries& entries);

// Sets flag bit 0 when a '%' is followed, after characters that are neither letters, digits,
// blanks, TABs, CR, LF nor the end, by a letter or a digit.
bool lng_has_placeholders(std::string_view text);

}  // namespace vorn
