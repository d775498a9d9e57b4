// The template compiler's state and its parsers, shared by the line and block parser
// (edtemplate.cpp) and the expression compiler (edtemplate_expr.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editor/edtemplate.h"

namespace vorn::templ {

// A cursor over the 8-bit text of a line.
struct text {
  std::string_view s;
  size_t p = 0;
  bool end() const { return p >= s.size(); }
  char peek(size_t k = 0) const { return p + k < s.size() ? s[p + k] : 0; }
  void blanks() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) p++;
  }
  // Takes a literal (after blanks when the literal starts with a blank).
  bool take(std::string_view lit) {
    size_t q = p;
    if (!lit.empty() && lit[0] == ' ') {
      while (q < s.size() && (s[q] == ' ' || s[q] == '\t')) q++;
      lit.remove_prefix(1);
    }
    if (s.substr(q, lit.size()) != lit) return false;
    p = q + lit.size();
    return true;
  }
  std::string_view rest() const { return p < s.size() ? s.substr(p) : std::string_view(); }
};

bool number(text& t, int64_t& v);
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in the GUID byte layout (Data1, Data2, Data3
// little-endian, then 8 bytes).
bool guid(text& t, uint8_t out[16]);
// A hexadecimal digit's value, -1 for any other character.
int hexdigit(char c);
// A variable name: its id (1 to 64, 65 to 69), 0 when none.
int32_t varid(text& t);

struct block {
  bool loop = false;
  int32_t next = 0, end = 0;  // automatic labels (negative), 0 none
  int32_t start = -1;         // a loop's first item
};

class compiler {
 public:
  explicit compiler(editortemplate& t) : t_(t) {}

  // ---- Lines (edtemplate.cpp) ----
  // One line of the template's body.
  void line(std::string_view line);

  // ---- Expressions (edtemplate_expr.cpp) ----
  // Compiles an expression with a target (0 none) and extra flags on its first item; the index
  // of its first item, or -1 (nothing added). semicolon: ';' is an operator (else it ends).
  // display: set when the expression ended at a separator followed by "x:", the text after it.
  int32_t addexpression(std::string_view e, int32_t target, uint32_t extra, bool semicolon,
                        std::string_view* display);
  // Attaches "x:" ... to item i (or makes a caption when i is -1); the rest of the line after
  // "x:".
  void setfmtitemoutput(int32_t i, std::string_view out);

  // ---- Items ----
  int32_t append(itemformat item, std::u16string_view format = {}, bool hasformat = false);
  void truncate(int32_t count);
  int section() const { return section_; }

 private:
  // Expressions.
  int32_t expression(std::string_view e, int32_t target, uint32_t extra, bool semicolon,
                     std::string_view* display, int depth);
  bool value(text& t, itemformat& item);
  bool bitfields(std::string_view spec, itemformat& item);
  int32_t valueitem(std::string_view operand, int unary, int32_t target, uint32_t flags);
  // Flow control.
  int32_t newlabel() { return --autolabel_; }
  void placelabel(int32_t label);
  void addgoto(int32_t label, uint32_t flags = kTiJump);
  void keyword(int k, text& t);
  void statement(text& t, int32_t target);

  editortemplate& t_;
  int section_ = kSecDisplay;
  std::vector<block> blocks_;  // kept up to 256 levels
  int32_t depth_ = 0;          // the nesting, also beyond 256
  int32_t autolabel_ = 0;
  bool gotos_ = false;         // a GOTO or LABEL has appeared
  std::vector<std::pair<int32_t, int32_t>> pending_;  // (jump item, label)
  std::map<int32_t, int32_t> userlabels_;            // label -> its item

  friend bool vorn::editortemplates_loadsinglenext(templreader&, std::string&, editortemplate&,
                                                   int64_t&);
};

}  // namespace vorn::templ
