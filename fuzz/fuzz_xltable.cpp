// Code-page table entries from arbitrary bytes: registration until the first refusal, then the
// derived tables, conversions and recoding with every registered page current in turn.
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
  std::vector<char> bytes(256);
  for (int i = 0; i < 256; i++) bytes[size_t(i)] = char(i);
  std::vector<char16_t> wide(257);
  std::vector<char> back(257), rec(256);
  for (int cur = -1; cur < GetLoadedTablesNum(); cur++) {
    curcodetable = cur;
    translitenable = uint8_t(cur & 1);
    UpdateCodeTables();
    for (int page = -2; page < GetLoadedTablesNum(); page++) {
      int n = CP_to_UTF16_buf_ex(bytes.data(), wide.data(), 256, 256, page);
      _UTF16_to_CP_buf(wide.data(), back.data(), n, 256, true, nullptr);
      _UTF16_to_CP_buf_ex(wide.data(), back.data(), n, 256, page, nullptr);
      CP_to_translit_buf_ex(bytes.data(), back.data(), 256, 256, page, '.');
      CP_encode_tbl_buf(bytes.data(), rec.data(), page, 256, '?');
      CP_decode_tbl_buf(bytes.data(), rec.data(), page, 256, '?');
    }
    char16_t title[64];
    GetLoadedTableTitle(cur, title, 63);
  }
  XLTables_reset();
  return 0;
}
