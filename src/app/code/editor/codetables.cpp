// The text mode of the record views and its menu items.
#include "editor/codetables.h"

#include "foundation/codepages.h"
#include "foundation/windos32.h"

namespace vorn {

// Holds the shared choice between UTF-16 and 8-bit text and converts text by code table. The menu
// id carries the choice: 1 is Unicode and k + 2 is table k, so building, checking and applying an
// item depend on the same offset. While unicodetext is 0, viewcodetable names the table, and -1
// follows curcodetable at each read. The two conversions get their table as an argument and ignore
// the mode flags.
uint8_t unicodetext = 0;
uint8_t unicodetext2 = 0;
int32_t viewcodetable = -1;

namespace {

constexpr int kDigitPrefixes = 9, kLetterPrefixes = 26;

// The OEM table's index, -1 when it is not loaded.
int32_t oemtable() { return xlt_gettable(uint32_t(oemcodetable)); }

}  // namespace

std::u16string codetablemenu_prefix(int k) {
  // k = 0 gives "&1", k = 8 "&9", k = 9 "&A" and k = 34 "&Z"; from 35 on the item has no prefix.
  if (k >= 0 && k < kDigitPrefixes) return {u'&', char16_t(u'1' + k)};
  if (k >= kDigitPrefixes && k < kDigitPrefixes + kLetterPrefixes)
    return {u'&', char16_t(u'A' + k - kDigitPrefixes)};
  return {};
}

std::vector<codetableitem> codetablemenu_items() {
  std::vector<codetableitem> items;
  items.push_back({kCodeTableUnicodeId, u"&0", u"Unicode"});
  const int n = GetLoadedTablesNum();
  for (int k = 0; k < n; k++) {
    codetableitem it;
    it.id = k + 2;
    it.prefix = codetablemenu_prefix(k);
    char16_t title[kCodeTableTitleMax + 1] = {};
    GetLoadedTableTitle(k, title, kCodeTableTitleMax);
    it.text = title;
    items.push_back(std::move(it));
  }
  return items;
}

int32_t codetablemenu_current() {
  if (unicodetext) return kCodeTableUnicodeId;
  int32_t t = viewcodetable;
  if (t == -1) t = curcodetable;
  return t + 2;
}

bool Views_OnCodeTableSelected(int32_t id) {
  if (id < 1) return false;
  if (id == kCodeTableUnicodeId) {
    unicodetext = 1;
    unicodetext2 = 1;
    viewcodetable = -1;
  } else {
    unicodetext = 0;
    unicodetext2 = 0;
    viewcodetable = id - 2;
  }
  return true;
}

int32_t Views_CodeTable() { return viewcodetable == -1 ? curcodetable : viewcodetable; }

void Views_Encode_ANSI(const char* src, char* dst, int len, int32_t table) {
  if (len <= 0) return;
  // Catching -1 first matters: oemtable() is also -1 when that table is not loaded and would
  // otherwise match.
  if (table == -1 || table == curcodetable) {
    for (int i = 0; i < len; i++) dst[i] = src[i];
  } else if (table == oemtable()) {
    for (int i = 0; i < len; i++) dst[i] = src[i];
    _CharToOEMBuf(dst, len);
  } else {
    CP_encode_tbl_buf(src, dst, table, len, '.');
  }
}

void Views_Buf_CP_to_UTF16(const char* src, int len, int32_t table, char16_t* dst) {
  if (len <= 0) return;
  int n;
  if (table == -1 || table == curcodetable) n = CharAToCharWBuf(src, dst, len, len);
  else if (table == oemtable()) n = _OEMToCharBufW(src, dst, len);
  else n = CP_to_UTF16_buf_ex(src, dst, len, len, table);
  // A conversion that yields fewer than len characters is padded, so dst is filled to len.
  for (int i = n; i < len; i++) dst[i] = u'.';
  for (int i = 0; i < len; i++)
    if (dst[i] < 0x20) dst[i] = u'.';
}

void Views_OnLanguageChanged() {
  // Pins the table current at this call; later changes of curcodetable then leave the 8-bit text
  // alone.
  if (!unicodetext && viewcodetable == -1) viewcodetable = curcodetable;
}

}  // namespace vorn
