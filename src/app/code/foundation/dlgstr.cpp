// The dialog-string adapter.
#include "foundation/dlgstr.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "foundation/dlgappend.h"

namespace vorn {

// Turns text and list arguments into UTF-16 pointers, asking the installed loader for those given
// as string ids. Single texts and list items both end in _dlgtostrW, which calls dlgloadstr. The
// loader pointer is the one piece of shared state and is atomic, so lookups may run on any thread.
static std::atomic<DlgLoadStr> g_loader{nullptr};
static const char16_t kEmpty[1] = {0};

void dlgsetloadstr(DlgLoadStr loader) { g_loader.store(loader, std::memory_order_release); }

const char16_t* dlgloadstr(uint16_t id, uint16_t* flags) {
  DlgLoadStr f = g_loader.load(std::memory_order_acquire);
  return f ? f(id, flags) : nullptr;
}

const char16_t* _dlgtostrW(TextArg text, uint8_t* isw) {
  if (text.isNil()) return nullptr;
  const char16_t* r;
  if (text.isId()) {
    uint16_t flags = 0;
    r = dlgloadstr(text.strId(), &flags);
    // A missing id gives an empty text, so nil is kept for an argument without text.
    if (!r) r = kEmpty;
  } else {
    r = text.text();
  }
  if (isw) *isw = 1;
  return r;
}

std::u16string DlgTextW(TextArg text) {
  uint8_t isw = 0;
  const char16_t* s = _dlgtostrW(text, &isw);
  return s ? std::u16string(s) : std::u16string();
}

const char16_t* _dlgliststrW(const TListStr& list, int index, uint8_t* isw) {
  // *isw is also an input: it selects how the list is read, before _dlgtostrW sets it to 1.
  bool wide = isw && *isw;
  TextArg item = wide ? _getliststrW(list, index) : _getliststr(list, index);
  return _dlgtostrW(item, isw);
}

int dlgliststrcount(const TListStr& list, int count) {
  if (count != 0) return count;
  switch (list.kind()) {
    case TListStr::Kind::None:
      return 0;
    case TListStr::Kind::Array:
      return _getliststrcount(list);
    case TListStr::Kind::Text:
      return _getliststrcountW(list);
    case TListStr::Kind::Id: {
      uint8_t isw = 0;
      const char16_t* t = _dlgtostrW(TextArg::id(list.strId()), &isw);
      TListStr items = TListStr::text(t);
      return isw ? _getliststrcountW(items) : _getliststrcount(items);
    }
  }
  return 0;
}

int DlgAppendFormatW(char16_t* buf, int n, int max, TextArg fmt, const FmtArgs& args) {
  char16_t piece[128] = {};
  int len = DlgFormatStrW(piece, fmt, &args, int(std::size(piece)) - 1);
  // Only the room left is used: with max 100 and n 95, a piece of 10 is cut to 5. If n is already
  // past max, nothing is copied or terminated.
  len = std::clamp(len, 0, std::max(0, max - n));
  std::copy_n(piece, len, buf + n);
  n += len;
  if (n <= max) buf[n] = 0;
  return n;
}

}  // namespace vorn
