// File layer: text of the OEM code page (names and labels of old on-disk structures).
#include "foundation/codepages.h"
#include "foundation/windos32.h"

namespace vorn {

int _OEMToCharBufW(const char* src, char16_t* dst, int len) {
  if (!src || !dst || len <= 0) return 0;
  int page = xlt_gettable(uint32_t(oemcodetable));
  return CP_to_UTF16_buf_ex(src, dst, len, len, page < 0 ? -2 : page);
}

void _OEMToCharBuf(char* buf, int len) {
  int page = xlt_gettable(uint32_t(oemcodetable));
  if (!buf || len <= 0 || page < 0 || page == curcodetable) return;
  CP_decode_tbl_buf(buf, buf, page, len, '_');
}

void _CharToOEMBuf(char* buf, int len) {
  int page = xlt_gettable(uint32_t(oemcodetable));
  if (!buf || len <= 0 || page < 0 || page == curcodetable) return;
  CP_encode_tbl_buf(buf, buf, page, len, '_');
}

}  // namespace vorn
