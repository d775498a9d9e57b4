// The code-page registry's entries, shared by the registry and the conversions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vorn::cp {

// The recoding table between one page and the current page: [0..127] page -> current for the
// bytes 0x80..0xFF, [128..255] current -> page. Built once, on first use, under `once`; a
// rebuild of the derived state gives every page a fresh one.
struct Recode {
  std::once_flag once;
  bool ok = false;
  std::array<uint8_t, 256> tbl{};
};

struct XLEntry {
  uint32_t number = 0;
  std::string title;
  bool has_utf16 = false;
  bool has_translit = false;
  bool has_upcase = false;
  std::array<char16_t, 128> utf16{};
  std::array<uint8_t, 128> translit{};
  std::array<uint8_t, 128> upcase{};
  std::atomic<Recode*> recode{nullptr};
};

int count();
XLEntry* entry(int index);  // nil out of range
XLEntry* current();          // nil when no page is current
// The page's recoding table, built if needed; nil when none can be built or it is current.
const Recode* recodeFor(int index);

}  // namespace vorn::cp
