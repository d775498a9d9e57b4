// Formatting straight into screen cells.
#include <algorithm>

#include "foundation/sysfunc_format.h"
#include "foundation/textlayout.h"

namespace vorn {

int MoveFmtStrBuf(TVChar* cells, const char16_t* fmt, const FmtArgs* args, int max, uint16_t attr) {
  char16_t buf[kMaxRowCells + 1];
  // The limit is forced into 0 to kMaxRowCells, so a max of -5 formats with 0 and buf is never
  // outgrown.
  int n = FormatStrC(buf, fmt, args, std::clamp(max, 0, kMaxRowCells));
  return MoveStrBufW(cells, buf, n, attr);
}

}  // namespace vorn
