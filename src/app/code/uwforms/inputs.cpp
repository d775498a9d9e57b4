// The input controls' toolkit-free half: lengths, value conversion through one format, the
// hex byte rules and the data transfer.
#include "uwforms/inputs.h"

#include <algorithm>
#include <cstring>

#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/scanblock.h"
#include "foundation/scanner.h"
#include "foundation/sysfunc_format.h"

namespace vorn {

// Sizes 1 to 4 get the digit count of the largest unsigned value, such as 3 for 255 and 10 for
// 4294967295; 5 to 8 share the 20 digits of a 64-bit value. Other sizes are returned unchanged.
int32_t InputDefaultMaxLen(int32_t size) {
  switch (size) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 8;
    case 4: return 10;
    case 5: case 6: case 7: case 8: return 20;
    default: return size;
  }
}

// The argument block spans the clamped datasize plus 4 bytes, so value must be readable that far,
// beyond the value proper. A null format yields empty text, and dst needs room for at least the
// terminator.
int InputFormatValue(char16_t* dst, int n, const char16_t* fmt, const uint8_t* value,
                     int32_t datasize) {
  if (!dst || n < 0) return 0;
  if (!fmt) {
    dst[0] = 0;
    return 0;
  }
  FmtArgs args = FmtArgs::raw({value, size_t(std::clamp(datasize, 0, kMaxDataSize) + 4)});
  return FormatStrC(dst, fmt, &args, n);
}

static bool ScanWhole(const char16_t* text, const char16_t* fmt, uint8_t* value, size_t size) {
  // The block is seeded with the old value, so bytes the format does not store survive the scan.
  // The result is copied back only when the scan consumed the whole text; after a failure value is
  // unchanged.
  ScanArgs out(size);
  out.write(0, value, size);
  const int len = WideStrLen(text, 1 << 20);
  std::vector<char> work(size_t(len) * 3 + 16);
  int consumed = ScanfC(text, work.data(), int(work.size()), fmt, &out, true);
  const int total = int(std::strlen(work.data()));
  if (consumed < 0 || consumed != total) return false;
  std::memcpy(value, out.data(), size);
  return true;
}

// The retry covers just the exact formats "%l" and "%I", repeating the scan with a blank flag
// inserted. It starts from the same bytes as the first try, because a failed ScanWhole leaves
// value alone.
bool InputScanValue(const char16_t* text, const char16_t* fmt, uint8_t* value, int32_t datasize,
                    bool blankretry) {
  if (!text || !fmt) return false;
  const size_t size = size_t(std::clamp(datasize, 0, kMaxDataSize) + 4);
  if (ScanWhole(text, fmt, value, size)) return true;
  if (!blankretry) return false;
  const std::u16string f(fmt);
  if (f == u"%l") return ScanWhole(text, u"% l", value, size);
  if (f == u"%I") return ScanWhole(text, u"% I", value, size);
  return false;
}

int HexCharToInt(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  // A character that is no hex digit also gives 0, so callers test with IsHex first.
  return 0;
}

static bool IsHex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

std::u16string HexBytesToText(const uint8_t* bytes, int32_t count) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  if (!bytes || count <= 0) return {};
  // 341 bytes need 341 * 2 digits and 340 blanks, 1022 characters; larger counts are cut to that.
  if (count * 3 > 1024) count = 341;
  std::u16string s;
  s.reserve(size_t(count) * 3);
  for (int32_t i = 0; i < count; ++i) {
    if (i) s.push_back(u' ');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 15]);
  }
  return s;
}

// Splits the text at blanks into runs of digits. A lone digit is a byte of its own, longer runs
// are read in pairs: "1 2F 304" gives 01, 2F, 30 and then fails on the leftover 4. On failure out
// keeps the bytes parsed so far, and GetData of the hex input passes them on.
bool HexTextToBytes(const std::u16string& text, int32_t maxbytes, std::vector<uint8_t>& out) {
  out.clear();
  size_t i = 0;
  auto add = [&](uint8_t b) {
    // A byte beyond maxbytes fails the whole parse instead of being dropped silently.
    if (int32_t(out.size()) >= maxbytes) return false;
    out.push_back(b);
    return true;
  };
  while (i < text.size()) {
    if (text[i] == u' ') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && IsHex(text[j])) ++j;
    if (j < text.size() && text[j] != u' ') {
      // Pairs before the bad character count as parsed.
      for (size_t k = i; k + 1 < j; k += 2)
        if (!add(uint8_t(HexCharToInt(text[k]) * 16 + HexCharToInt(text[k + 1])))) return false;
      return false;
    }
    const size_t len = j - i;
    if (len == 1) {
      if (!add(uint8_t(HexCharToInt(text[i])))) return false;
    } else {
      for (size_t k = i; k + 1 < j; k += 2)
        if (!add(uint8_t(HexCharToInt(text[k]) * 16 + HexCharToInt(text[k + 1])))) return false;
      if (len % 2) return false;  // a single digit glued to a two-digit byte
    }
    i = j;
  }
  return true;
}

// Rebuilds the text as upper-case pairs separated by single blanks, dropping other characters.
// "ab1 g2" becomes "AB 1 2": the third digit opens a new byte and gets a blank, and the g
// disappears.
std::u16string HexRewrite(const std::u16string& text, int32_t maxbytes, int32_t caret,
                          int32_t& newcaret) {
  std::u16string out;
  int digits = 0, bytes = 0;
  newcaret = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // The caret is mapped before its character is handled. In "abc" with the caret at 2 it stays
    // at 2, in front of the blank inserted before C.
    if (int32_t(i) == caret) newcaret = int32_t(out.size());
    char16_t c = text[i];
    if (IsHex(c)) {
      if (c >= u'a') c = char16_t(c - 32);
      if (digits == 2) digits = 0;
      if (digits == 0) {
        // Digits past the last permitted byte end the rewrite. A caret beyond that point was not
        // mapped yet and falls to the end of the output below.
        if (bytes >= maxbytes) break;
        ++bytes;
        if (!out.empty() && out.back() != u' ') out.push_back(u' ');
      }
      out.push_back(c);
      ++digits;
    } else if (c == u' ') {
      if (!out.empty() && out.back() != u' ') {
        out.push_back(u' ');
        digits = 0;
      }
    }
  }
  if (newcaret < 0 || newcaret > int32_t(out.size())) newcaret = int32_t(out.size());
  return out;
}

// ---- Combo box ----

TComboBoxCtrl::TComboBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr it, const void* v,
                             int32_t n, int32_t size, int32_t max, TInputFormat f)
    : TView(owner, rect), items(it), values(v), count(n), datasize(std::clamp(size, 0, kMaxDataSize)),
      format(f), editable(!f.isNone()) {
  if (format.isText()) datasize = kTextPartSize;
  maxlen = max > 0 ? max : InputDefaultMaxLen(datasize);
  maxlen = std::min(maxlen, kMaxLen);
  // A missing count is taken from the list text. A combo box with just a values array has no such
  // source and stays empty unless the caller passes a count.
  if (count <= 0 && items.kind() != TListStr::Kind::None) count = dlgliststrcount(items, 0);
  count = std::max(0, count);
}

int32_t TComboBoxCtrl::itemSize() const { return format.code() == -3 ? kTextPartSize : datasize; }

// Without a format the transferred part is the selected index, a 4-byte integer.
int32_t TComboBoxCtrl::DataSize() { return format.isNone() ? 4 : datasize; }

std::u16string TComboBoxCtrl::GetListStr(int32_t index) const {
  if (index < 0 || index >= count) return {};
  if (items.kind() != TListStr::Kind::None) {
    uint8_t isw = 0;
    const char16_t* s = _dlgliststrW(items, index, &isw);
    std::u16string r;
    for (; s && *s && *s != u'\t'; ++s) r.push_back(*s);
    return r;
  }
  if (!values) return {};
  const auto* v = static_cast<const uint8_t*>(values) + size_t(index) * size_t(itemSize());
  if (format.code() == -3) {
    const char16_t* s = ReadTextPart(v);
    return s ? std::u16string(s) : std::u16string();
  }
  if (!format.str()) return {};
  // InputFormatValue reads 4 bytes beyond the value, so the item is copied into a zeroed buffer;
  // formatting the last array element in place would read past the array.
  uint8_t buf[kMaxDataSize + 4] = {};
  std::memcpy(buf, v, size_t(datasize));
  std::vector<char16_t> out(size_t(maxlen) + 1);
  InputFormatValue(out.data(), maxlen, format.str(), buf, datasize);
  return out.data();
}

void TComboBoxCtrl::SetList(TListStr it, const void* v, int32_t n) {
  items = it;
  values = v;
  count = n;
  if (count <= 0 && items.kind() != TListStr::Kind::None) count = dlgliststrcount(items, 0);
  count = std::max(0, count);
  // While busy is nonzero UIOnChange returns at once, so filling the list and selecting its first
  // item send no command to the parent.
  ++busy;
  fill();
  select(count > 0 ? 0 : -1);
  --busy;
  selmatch = true;
}

void TComboBoxCtrl::SetCurSel(int32_t index) {
  ++busy;
  select(index);
  --busy;
  selmatch = true;
}

// selmatch is false when the shown text is not that of the selected item; the selection then
// counts as none.
int32_t TComboBoxCtrl::GetCurSel() const { return selmatch ? selected() : -1; }

void TComboBoxCtrl::SetData(const void* part) {
  if (format.isNone()) {
    SetCurSel(ReadPart<int32_t>(part));
    return;
  }
  if (values && !format.isText()) {
    const auto* v = static_cast<const uint8_t*>(values);
    // Items are compared byte by byte over datasize, and the first of several equal values wins. A
    // match selects the item and skips the text path below.
    for (int32_t i = 0; i < count; ++i)
      if (std::memcmp(v + size_t(i) * size_t(datasize), part, size_t(datasize)) == 0) {
        SetCurSel(i);
        return;
      }
  }
  if (busy) return;
  ++busy;
  std::memset(value, 0, sizeof value);
  std::memcpy(value, part, size_t(datasize));
  valid = true;
  // The value is not in the list, so the selection is cleared and selmatch reset after the text is
  // shown; GetCurSel then reports -1 and GetData works from the text.
  select(-1);
  std::u16string text;
  if (format.isText()) {
    const char16_t* s = ReadTextPart(part);
    if (s) text.assign(s, size_t(WideStrLen(s, maxlen)));
  } else if (format.str()) {
    std::vector<char16_t> out(size_t(maxlen) + 1);
    InputFormatValue(out.data(), maxlen, format.str(), value, datasize);
    text = out.data();
  }
  showText(text);
  selmatch = false;
  --busy;
}

void TComboBoxCtrl::GetData(void* part) {
  const int32_t sel = GetCurSel();
  if (format.isNone()) {
    WritePart<int32_t>(part, sel);
    return;
  }
  // A chosen item returns its original bytes from values, not its text scanned again, so nothing
  // is lost to formatting.
  if (values && sel >= 0 && !format.isText()) {
    std::memcpy(part, static_cast<const uint8_t*>(values) + size_t(sel) * size_t(datasize),
                size_t(datasize));
    return;
  }
  if (format.isText()) {
    char16_t* buf = ReadTextPart(part);
    if (buf) CStrLCopy(buf, shownText().c_str(), maxlen);
    valid = true;
    return;
  }
  // With no format to scan by, the caller's part stays as it is and counts as valid.
  if (!format.str() || !*format.str()) {
    valid = true;
    return;
  }
  // Loading the caller's bytes first means a failed scan hands back the same bytes, with valid
  // telling the difference.
  std::memset(value, 0, sizeof value);
  std::memcpy(value, part, size_t(datasize));
  // For a list item the scan gets the text up to the tab: an item "16", a tab and "slow" is
  // scanned as 16.
  std::u16string text = (items.kind() != TListStr::Kind::None && sel >= 0) ? GetListStr(sel) : shownText();
  valid = InputScanValue(text.c_str(), format.str(), value, datasize, false);
  std::memcpy(part, value, size_t(datasize));
}

// valid holds the result of the latest SetData or GetData, so typed text is judged here only once
// GetData has scanned it.
bool TComboBoxCtrl::ValidData() {
  if (format.isNone() || format.isText()) return true;
  if (values && GetCurSel() >= 0) return true;
  return valid;
}

void TComboBoxCtrl::UIOnChange() {
  if (busy) return;
  const int32_t sel = selected();
  if (!editable)
    selmatch = true;
  else
    selmatch = sel >= 0 && shownText() == GetListStr(sel);
  if (!ViewEnabled()) return;
  if (selmatch)
    SendCommandToParent(cmComboChosen, sel);
  else
    SendCommandToParent(cmTextChanged, 0);
}

// ---- List box ----

TListBoxCtrl::TListBoxCtrl(TUIObjectCtrl* owner, const TRect& rect, TListStr it, int32_t n, bool u)
    : TView(owner, rect), items(it), count(n), utf16list(u) {
  if (count <= 0) {
    count = 0;
    if (utf16list) {
      // The list is a run of zero-terminated strings closed by an empty one, so "A", "BC" and the
      // closing empty string count as 2. The 65536 limit ends the walk if that end is not met
      // before.
      for (const char16_t* s = items.listText(); s && *s && count < 65536; ++count)
        s += std::char_traits<char16_t>::length(s) + 1;
    } else if (items.kind() != TListStr::Kind::None) {
      count = dlgliststrcount(items, 0);
    }
  }
}

std::u16string TListBoxCtrl::item(int32_t k) const {
  const char16_t* s = nullptr;
  if (utf16list) {
    s = items.listText();
    // Strings vary in length, so item k is reached by walking over the k before it. An index past
    // the end meets the closing empty string and returns empty text.
    for (int32_t i = 0; s && i < k; ++i) {
      if (!*s) return {};
      s += std::char_traits<char16_t>::length(s) + 1;
    }
  } else {
    uint8_t isw = 0;
    s = _dlgliststrW(items, k, &isw);
  }
  std::u16string r;
  for (; s && *s && *s != u'\t'; ++s) r.push_back(*s);
  return r;
}

// ---- Typed input line ----

TInputInt::TInputInt(TUIObjectCtrl* owner, const TRect& rect, int32_t size, int32_t max,
                     TInputFormat f, int32_t, uint32_t fl)
    : TView(owner, rect), datasize(std::clamp(size, 0, kMaxDataSize)), format(f),
      readonly(fl & kReadOnly), flags(fl) {
  if (format.isText()) datasize = kTextPartSize;
  maxlen = max > 0 ? max : InputDefaultMaxLen(std::clamp(size, 0, kMaxDataSize));
  textbuf.assign(size_t(maxlen) + 4, 0);
}

int32_t TInputInt::DataSize() { return datasize; }

void TInputInt::SetData(const void* part) {
  if (busy) return;
  ++busy;
  std::memset(value, 0, sizeof value);
  if (format.isText()) {
    std::memcpy(value, part, size_t(kTextPartSize));
    const char16_t* s = ReadTextPart(part);
    showText(s ? std::u16string(s, size_t(WideStrLen(s, maxlen))) : std::u16string());
  } else {
    std::memcpy(value, part, size_t(datasize));
    // textbuf is reused between calls; a null format leaves it empty, so old text is not shown
    // again.
    InputFormatValue(textbuf.data(), VidMaxLen(), format.str(), value, datasize);
    showText(textbuf.data());
  }
  valid = true;
  --busy;
}

void TInputInt::GetData(void* part) {
  // A read-only control leaves the caller's data untouched, and valid keeps its earlier state.
  if (readonly) return;
  if (format.isText()) {
    char16_t* buf = ReadTextPart(part);
    if (buf) CStrLCopy(buf, ShownText().c_str(), maxlen);
    valid = true;
    return;
  }
  if (!format.str() || !*format.str()) {
    valid = true;
    // Unlike the combo box, an input without a format returns the bytes stored by the last
    // SetData, even if the shown text has changed.
    std::memcpy(part, value, size_t(datasize));
    return;
  }
  std::memset(value, 0, sizeof value);
  std::memcpy(value, part, size_t(datasize));
  std::u16string text = ShownText().substr(0, size_t(VidMaxLen()));
  // The blank retry is on here but off in the combo box. After a failed scan the line below writes
  // the caller's own bytes back.
  valid = InputScanValue(text.c_str(), format.str(), value, datasize, true);
  std::memcpy(part, value, size_t(datasize));
}

void TInputInt::UIOnChange() {
  if (busy || readonly) return;
  if (ViewEnabled()) SendCommandToParent(cmTextChanged, 0);
}

// Read-only unless kEditable is given, so by default GetData copies no text back to the caller.
TTextView::TTextView(TUIObjectCtrl* owner, const TRect& rect, uint32_t fl)
    : TInputInt(owner, rect, 4, 0, TInputFormat::text(),
                0, kMultiLine | ((fl & kEditable) ? 0u : uint32_t(kReadOnly))) {}

// ---- Hex byte input ----

TInputHexStr::TInputHexStr(TUIObjectCtrl* owner, const TRect& rect, int32_t max)
    : TView(owner, rect), maxbytes(std::clamp(max, 0, kHexMaxBytes)) {}

void TInputHexStr::SetData(const void* part) {
  if (busy) return;
  ++busy;
  int32_t n = ReadPart<int32_t>(part);
  // The part is a 4-byte count followed directly by the buffer pointer, without padding even where
  // pointers are 8 bytes; GetData reads it the same way.
  const uint8_t* bytes = ReadPart<const uint8_t*>(static_cast<const uint8_t*>(part) + 4);
  // Never read past the caller's buffer, which holds maxbytes bytes.
  n = std::clamp(n, 0, maxbytes);
  std::u16string t = bytes ? HexBytesToText(bytes, n) : std::u16string();
  showText(t, int32_t(t.size()));
  valid = true;
  --busy;
}

void TInputHexStr::GetData(void* part) {
  // Three characters per byte cover two digits and a blank; text beyond that is cut before
  // parsing.
  std::u16string text = ShownText().substr(0, size_t(maxbytes) * 3 + 1);
  std::vector<uint8_t> bytes;
  valid = HexTextToBytes(text, maxbytes, bytes);
  uint8_t* buf = ReadPart<uint8_t*>(static_cast<uint8_t*>(part) + 4);
  // Without a buffer the count in the part is left as it was and the input is marked invalid.
  if (!buf) {
    valid = false;
    return;
  }
  // Bytes parsed ahead of an error are still stored and counted, so the caller must check valid
  // and not rely on the count alone. HexTextToBytes keeps their number within maxbytes, the size
  // the buffer must have.
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  WritePart<int32_t>(part, int32_t(bytes.size()));
}

}  // namespace vorn
