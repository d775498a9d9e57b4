// Messages formatted from a string id or a format text.
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"

namespace vorn {

int DlgFormatStrW(char16_t* dst, TextArg fmt, const FmtArgs* args, int n) {
  if (!dst) return 0;
  dst[0] = 0;
  if (fmt.isNil()) return 0;
  if (!fmt.isId()) return FormatStrW(dst, fmt.text(), args, n);
  uint16_t flags = 1;
  const char16_t* text = dlgloadstr(fmt.strId(), &flags);
  if (!text) return 0;
  if (!(flags & 1)) return WideStrCopy(dst, text, n);
  return FormatStrW(dst, text, args, n);
}

}  // namespace vorn
