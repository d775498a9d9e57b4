// Code-page table entries from arbitrary bytes: registration until the first refusal, then the
// derived tables with one page current (chosen by the input's last byte), and conversions and
// recoding to and from every registered page. The derived tables cover all of UTF-16, so they
// are rebuilt once per input, not once per page.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/codepages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  XLTables_reset();
  LoadBuiltinXLTables();
  size_t off = 0;
  while (off < size) {
    size_t used = 0;
    if (LoadXLTableFromBuf(data + off, size - off, &used) < 0 || used == 0) break;
    off += used;
  }
  const int pages = GetLoadedTablesNum();
  const uint8_t pick = size ? data[size - 1] : 0;
  curcodetable = int(pick % uint32_t(pages + 1)) - 1;
  translitenable = uint8_t(pick >> 7);
  UpdateCodeTables();
  static const std::vector<char> bytes = [] {
    std::vector<char> b(256);
    for (int i = 0; i < 256; i++) b[size_t(i)] = char(i);
    return b;
  }();
  std::vector<char16_t> wide(257);
  std::vector<char> back(257), rec(256);
  for (int page = -2; page < pages; page++) {
    int n = CP_to_UTF16_buf_ex(bytes.data(), wide.data(), 256, 256, page);
    _UTF16_to_CP_buf(wide.data(), back.data(), n, 256, true, nullptr);
    _UTF16_to_CP_buf_ex(wide.data(), back.data(), n, 256, page, nullptr);
    CP_to_translit_buf_ex(bytes.data(), back.data(), 256, 256, page, '.');
    CP_encode_tbl_buf(bytes.data(), rec.data(), page, 256, '?');
    CP_decode_tbl_buf(bytes.data(), rec.data(), page, 256, '?');
    char16_t title[64];
    GetLoadedTableTitle(page, title, 63);
  }
  return 0;
}
