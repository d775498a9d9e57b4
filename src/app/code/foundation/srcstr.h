// The language-string table: every user-visible text is fetched by number. The English table is
// built into the program; translations are language files of the same line format that replace
// entries. Up to 96 languages are registered, index 0 the built-in English table; lookups fall
// back to English.
//
// Languages are loaded and switched on the UI thread. Lookups run on any thread without a lock:
// the current table is published through an atomic pointer, and a table that was ever
// registered is never freed before exit (a reload publishes a new table and keeps the old one).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn {

constexpr int kLangMinId = 98;
constexpr int kLangMaxId = 3803;
constexpr int kLangIdCount = kLangMaxId + 1;
constexpr int kLangMaxLanguages = 96;
constexpr int kLangHeaderEnd = 119;   // a header-only load reads ids below this
constexpr int kLangRawLimit = 224;    // raw ids lie below this
constexpr int kLangMaxTextUnits = 4095;

// Header and special ids.
enum : int {
  kLngReports = 98, kLngMinVersion = 99, kLngVersion = 100, kLngShortName = 101,
  kLngCodePage = 102, kLngName = 103, kLngMainCP = 107, kLngOemCP = 108, kLngFlags = 110,
  kLngSignature = 202, kLngInfoSignature = 205, kLngTranslatorInfo = 256,
};
// Table fields reachable by id.
enum : int { kLngFieldName = 7, kLngFieldFolder = 8, kLngFieldFull = 9, kLngFieldCodePage = 10,
             kLngFieldCPDiffers = 11, kLngFieldCrc = 12, kLngFieldFlags = 13 };
// Language flags (id 110).
constexpr uint32_t kLangRtlText = 1, kLangRtlLayout = 2, kLangCheckAll = 4;
// Flag byte per id: the text holds formatter placeholders.
constexpr uint8_t kLangHasPlaceholders = 1;

constexpr uint32_t kLangProgramVersion = 3060000;  // "03060000"
constexpr uint32_t kLangOldestVersion = 2050000;   // "02050000"

constexpr bool lang_is_raw_id(int id) { return (id >= 112 && id <= 118) || (id >= 200 && id <= 223); }

// The string table of one language.
struct TLangTable {
  std::array<std::unique_ptr<char16_t[]>, kLangIdCount> text;  // text ids, zero-terminated
  std::array<std::optional<std::vector<uint8_t>>, kLangRawLimit> raw;  // raw ids
  std::array<uint8_t, kLangIdCount> flags{};
  std::u16string name;    // id 7: the file's name, "\en" for the built-in table
  std::u16string folder;  // id 8: the file's folder, empty for the built-in table
  int32_t full = 0;       // id 9: every entry loaded (else only the header)
  int32_t codepage = -1;  // id 10: code-page table of the file's text, -1 for UTF-8
  int32_t cpdiffers = 0;  // id 11: that code page differs from the current one
  uint32_t crc = 0;       // id 12: CRC-32 of the file's computed SHA-1 digest
  uint32_t langflags = 0; // id 13: the language flags (id 110)
  bool verified = false;  // the signature in id 202 matched

  bool has(int id) const;
  const char16_t* get(int id) const;  // text of a text id or table field 7/8, nil when absent
};

// Set by the configuration: the language chooses the code page (then no direction marks are
// added around parentheses of right-to-left texts).
extern uint8_t applylngcodepage;

// Loading. source: a path (the folder part is the first folderlen characters), or a language
// index (0 = the built-in table). A path registers the language from its header; an index loads
// every entry. Returns the language's index, -1 on failure.
int LoadStrings(const char16_t* path, int folderlen, bool askunverified);
int LoadStrings(int index, bool askunverified);
// Registers every file matching the mask (header only); the number registered.
int LoadStringsFiles(const char16_t* mask, int folderlen);
void SetLangId(int index);
// Loads the built-in table as language 0 and makes it English and current.
void srcstr_initialize();

// Lookups (any thread).
const char16_t* loadstrex(uint16_t id, uint16_t* flags);  // current, else English, else nil
const char16_t* loadstrW(int id);                          // as loadstrex, "" for nil
// The texts of `n` ids, each followed by a zero (the framework's caption lists).
std::u16string loadstrlistW(const uint16_t* ids, int32_t n);
int32_t loadstrvalue(int id);  // the current table's fields 9 .. 13; 0 for other ids
int getstrW(char16_t* dst, int id, int max);
int getstrId8(char* dst, int id, int max);
const char16_t* loadlangstrW(int lang, int id);  // one language, no fallback; "" when absent
std::span<const uint8_t> loadlangraw(int lang, int id);  // the bytes of a raw id
int getlangstr8(char* dst, int lang, int id, int max);
int32_t loadlangstrInt(int lang, int id);
int langstrlen(int lang, int id);
int GetLangsNum();
int GetCurLangId();
const TLangTable* GetLangTable(int lang);  // nil out of range

// Releases every table (tests; no lookup may run concurrently).
void srcstr_reset();

// The built-in English table: the lines of en.lng.
std::span<const uint8_t> builtin_lng();

}  // namespace vorn
