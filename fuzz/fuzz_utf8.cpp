// UTF-8 decoding of arbitrary bytes: every mode, bounded targets, no read past the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::vector<char> in(data, data + size);
  const char* s = in.data();
  int n = int(size);
  int need = utf8_to_wc(s, nullptr, n, 0);
  std::vector<char16_t> out(size_t(need) + 1);
  if (need > 0) utf8_to_wc(s, out.data(), n, need);
  char16_t small[4];
  utf8_to_wc(s, small, n, 3);
  utf8_to_wc(s, nullptr, n, -3);
  // Back to UTF-8: the decoded text never holds a surrogate that the encoder would split.
  std::vector<char> back(size_t(need) * 3 + 1);
  wc_to_utf8(out.data(), back.data(), need, int(back.size()) - 1);
  in.push_back(0);
  utf8_to_wc(in.data(), nullptr, -1, 0);
  return 0;
}
