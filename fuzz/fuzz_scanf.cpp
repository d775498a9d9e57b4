// The scanner on an arbitrary pattern and text (split at the first LF), into a bounded result
// block with string targets of several kinds and sizes, in both modes and without a block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  size_t plen = lf ? size_t(lf - data) : size;
  std::vector<char> pat8(data, data + plen);
  std::vector<char16_t> pattern(plen + 1);
  utf8_to_wc(pat8.data(), pattern.data(), int(plen), int(plen));
  std::vector<char> text(lf ? lf + 1 : data + size, data + size);
  text.push_back(0);

  for (bool prefix : {false, true}) {
    char16_t w16[10], w1[1];
    char b8[10], b1[1];
    ScanArgs out;
    out.s(w16, std::size(w16)).s8(b8, sizeof b8).s(w1, 1).s8(b1, 1).zeros(16);
    Scanf(text.data(), pattern.data(), &out, prefix);
    Scanf(text.data(), pattern.data(), nullptr, prefix);
  }
  std::vector<char16_t> wide(text.size());
  utf8_to_wc(text.data(), wide.data(), -1, int(wide.size()) - 1);
  char work[64];
  ScanArgs small(8);
  ScanfC(wide.data(), work, sizeof work, pattern.data(), &small, false);
  return 0;
}
