// Editor templates: user text files that describe a structure as named fields, compiled into
// flat arrays of items (the item format of itemfmt.h) in four sections (CALCSIZE, LOAD, FLUSH,
// display) that the template viewer runs. Compiling is silent: a line that does not parse is
// skipped.
//
// Template files are user input: lines are cut at 2,048 bytes, names and headers at 127
// characters, formats at 99, byte strings at 252 bytes, expressions and blocks nest at most 256
// levels deep, and a template holds at most kTemplateItemsMax items, so that neither compiling
// nor running recurses or grows without bound.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "editor/itemfmt.h"

namespace vorn {

enum : int { kSecCalcSize = 0, kSecLoad = 1, kSecFlush = 2, kSecDisplay = 3, kSections = 4 };

// Flags of template items (the item-format flags 0x1, 0x10, 0x200, 0x1000000 and 0x2000000 keep
// their meaning).
constexpr uint32_t kTiNoOutput = 0x10, kTiLineBreak = 0x20, kTiCondJump = 0x100,
                   kTiMultiLine = 0x200, kTiJump = 0x2000, kTiLabel = 0x4000,
                   kTiVariable = 0x8000, kTiOpMask = 0x1F0000, kTiAssign = 0x400000,
                   kTiNode = 0x800000, kTiBigEndian = 0x1000000, kTiUtf16BE = 0x2000000;
constexpr int kTiOpShift = 16;

// Operator codes (bits 16 to 20 of an item's flags).
enum : int {
  kOpNone = 0, kOpMul, kOpDiv, kOpMod, kOpAdd, kOpSub, kOpShl, kOpShr, kOpLt, kOpLe, kOpGt,
  kOpGe, kOpEq, kOpNe, kOpAnd, kOpXor, kOpOr, kOpLAnd, kOpLOr, kOpComma, kOpSemicolon,
  kOpPlus, kOpNeg, kOpNot, kOpLNot,
};
inline bool operator_uno(int op) { return op >= kOpPlus && op <= kOpLNot; }

// Variables: "$1" to "$64", then the built-ins.
constexpr int32_t kTemplateVars = 64;
constexpr int32_t kVarOffset = 65, kVarRecOffset = 66, kVarRecSize = 67, kVarVolDataOfs = 68,
                  kVarXOfs = 69, kVarLast = 69;
// $-commands (targets of their statements).
constexpr int32_t kTcOpenLba = 0x100001, kTcOpenVolSec = 0x100011, kTcOpenCluster = 0x100012,
                  kTcOpenFileNum = 0x100013, kTcOpenFileRecOfs = 0x100021,
                  kTcOpenAttrOfs = 0x100031, kTcGotoRecOfs = 0x100042, kTcGotoRec = 0x100043,
                  kTcGotoOfs = 0x100044, kTcOpenTemplate = 0x100045, kTcOpenTemplOfs = 0x100046;
// Value codes: numbers below this stand for negative numbers (n - 96); -1 to -96 name variables.
constexpr int32_t kValueCodeVars = 96;

constexpr int kTemplateLineMax = 2048;
constexpr int kTemplateTextMax = 127;
constexpr int kTemplateFormatMax = 99;
constexpr int kTemplateBytesMax = 252;
constexpr int kTemplateNesting = 256;
constexpr int32_t kTemplateItemsMax = 1 << 20;
constexpr int32_t kRecordSizeMax = 65536;

struct editortemplate {
  uint8_t guid[16] = {};
  uint8_t singlerecord = 1;
  uint32_t fixedrecsize = 0;
  int32_t enable = 1;
  uint8_t relative = 0;
  uint8_t bigendian = 0;
  char16_t header[kTemplateTextMax + 1] = {};
  char16_t name[kTemplateTextMax + 1] = {};
  int32_t secfirst[kSections] = {}, secend[kSections] = {};
  std::vector<itemformat> items;
  char16_t shortcut[3] = {};

  editortemplate() = default;
  editortemplate(const editortemplate& o) { *this = o; }
  editortemplate& operator=(const editortemplate& o);

  // Appends an item; its format (a copy is kept) may be nil. The item's index.
  int32_t add(const itemformat& item, std::u16string_view format = {}, bool hasformat = false);
  // Drops the items from n on.
  void truncate(size_t n);
  // Gives item i a copy of the format.
  void setformat(int32_t i, std::u16string_view format);
  bool usable() const { return !items.empty(); }

 private:
  std::deque<std::u16string> formats_;  // stable addresses for the items' format pointers
  std::vector<int32_t> fmtindex_;       // per item: its format in formats_, -1 none
};

// The lines of a template file: CR, LF, CR LF or NUL end a line; byte 26 ends the file; a line
// is cut at 2,048 bytes (the rest of it is dropped).
class templreader {
 public:
  explicit templreader(std::string_view data) : data_(data) {}
  bool nextline(std::string& line);

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Skips to the next line starting with "[" (line may already hold it) and parses that template
// into t up to the next such line, which it leaves in line: true then; false at the end of the
// data. linecount counts every line read. A template whose "fuse:" is 0 comes back empty.
bool editortemplates_loadsinglenext(templreader& reader, std::string& line, editortemplate& t,
                                    int64_t& linecount);
void editortemplate_free(editortemplate& t);

// The value of a value code (offset, size, x, w, c and bit-field parts): a variable's value when
// it lies in 0..limit, else the default; a number as it is when in 0..limit, else the default.
// vars holds "$1" to "$64" then the built-ins (ids 65 to 69 at 64 to 68).
int64_t templ_resolvecode(int32_t code, int64_t limit, int64_t def, const int64_t* vars);

}  // namespace vorn
