// The text mode of the record views: UTF-16, or 8-bit text in one of the loaded code tables
// (the current ANSI table by default); the items of the menu through which the user picks it,
// and the two 8-bit conversions of the text columns. The menu itself is shown by the editor's
// window library (codetables_ui.h). User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

extern uint8_t unicodetext;   // text columns and "T" items show UTF-16
extern uint8_t unicodetext2;  // set with it; the hex viewer's own text mode
extern int32_t viewcodetable; // loaded code table of 8-bit text; -1 the current ANSI table

constexpr int32_t kCodeTableUnicodeId = 1;  // menu id of "Unicode"; table k has id k + 2
constexpr int kCodeTableTitleMax = 127;
constexpr int32_t kCmdCodeTableChosen = 5754;

// One item of the code-table menu.
struct codetableitem {
  int32_t id = 0;
  std::u16string prefix;  // "&1" ... "&9", "&A" ... "&Z", or empty
  std::u16string text;    // "Unicode" or the table's title
};
// The prefix of table k's item: "&1" .. "&9", "&A" .. "&Z", then none.
std::u16string codetablemenu_prefix(int k);
// The menu's items: "Unicode", then one per loaded table.
std::vector<codetableitem> codetablemenu_items();
// The id of the item that stands for the current setting (-1 resolved to the current ANSI
// table).
int32_t codetablemenu_current();

// Applies a choice of the menu: id 1 UTF-16, id k + 2 table k; false for ids below 1.
bool Views_OnCodeTableSelected(int32_t id);
// The table of 8-bit text: viewcodetable, -1 resolved to the current ANSI table.
int32_t Views_CodeTable();
// Recodes 8-bit text of the current ANSI table into table (-1 the current one); bytes without a
// counterpart become '.'.
void Views_Encode_ANSI(const char* src, char* dst, int len, int32_t table);
// 8-bit text of a table (-1 the current ANSI one) into UTF-16; characters below 0x20 become '.'.
void Views_Buf_CP_to_UTF16(const char* src, int len, int32_t table, char16_t* dst);
// After a language switch: the views still in 8-bit mode with -1 take the current ANSI table.
void Views_OnLanguageChanged();

}  // namespace vorn
