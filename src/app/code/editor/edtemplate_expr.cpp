// The template compiler's expressions: values, record fields and bit fields, operators, the
// split of an expression into a prefix-ordered tree of items, and the output of display lines.
#include <algorithm>
#include <cstring>

#include "editor/edtemplate_impl.h"
#include "foundation/_utf8.h"

namespace vorn::templ {
namespace {

struct opdef {
  const char* text;
  int code;
};
// Binary operators in the order they are tried; -1 is the assignment.
constexpr opdef kBinary[] = {
    {"*", kOpMul}, {"/", kOpDiv}, {"%", kOpMod},  {"+", kOpAdd},   {"-", kOpSub},
    {"<<", kOpShl}, {">>", kOpShr}, {"<", kOpLt},  {"<=", kOpLe},   {">", kOpGt},
    {">=", kOpGe}, {"==", kOpEq}, {"!=", kOpNe},  {"&", kOpAnd},   {"^", kOpXor},
    {"|", kOpOr},  {"AND", kOpLAnd}, {"OR", kOpLOr}, {",", kOpComma}, {";", kOpSemicolon},
    {"=", kOpEq},  {":=", -1},
};
constexpr int kAssign = -1;

int priority(int code) {
  switch (code) {
    case kOpMul: case kOpDiv: case kOpMod: return -5;
    case kOpAdd: case kOpSub: return -6;
    case kOpShl: case kOpShr: return -7;
    case kOpLt: case kOpLe: case kOpGt: case kOpGe: return -8;
    case kOpEq: case kOpNe: return -9;
    case kOpAnd: return -10;
    case kOpXor: return -11;
    case kOpOr: return -12;
    case kOpLAnd: return -13;
    case kOpLOr: return -14;
    case kOpComma: return -15;
    case kOpSemicolon: return -16;
    default: return -20;
  }
}

bool scanop(text& t, bool semicolon, int& code, size_t& at, size_t& len) {
  t.blanks();
  for (const opdef& o : kBinary) {
    const std::string_view s(o.text);
    if (t.s.substr(t.p, s.size()) != s) continue;
    if (s.size() == 1 && t.peek(1) == '=') continue;
    if (o.code == kOpSemicolon && !semicolon) return false;
    code = o.code;
    at = t.p;
    len = s.size();
    t.p += s.size();
    return true;
  }
  return false;
}

int scanunop(text& t) {
  t.blanks();
  if (t.take("NOT")) return kOpLNot;
  switch (t.peek()) {
    case '+': t.p++; return kOpPlus;
    case '-': t.p++; return kOpNeg;
    case '~': t.p++; return kOpNot;
    case '!':
      if (t.peek(1) == '=') return 0;
      t.p++;
      return kOpLNot;
    default: return 0;
  }
}

// The index after the bracket that closes the one at p, skipping quoted text; npos when none.
size_t closing(std::string_view s, size_t p) {
  int depth = 0;
  for (size_t i = p; i < s.size(); i++) {
    const char c = s[i];
    if (c == '\'') {
      const size_t q = s.find('\'', i + 1);
      if (q == std::string_view::npos) return std::string_view::npos;
      i = q;
    } else if (c == '(' || c == '{') {
      depth++;
    } else if (c == ')' || c == '}') {
      if (--depth == 0) return i + 1;
      if (depth < 0) return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// A value code: a variable (its negated id), a number n >= 0, or a negative number n - 96.
bool scanval(text& t, int32_t& code) {
  if (const int32_t id = varid(t); id > 0) {
    code = -id;
    return true;
  }
  int64_t n;
  if (!number(t, n)) return false;
  if (n >= 0) code = int32_t(std::min<int64_t>(n, INT32_MAX));
  else code = int32_t(std::max<int64_t>(n, -0x7FFF0000) - kValueCodeVars);
  return true;
}

void putle64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}

struct operand {
  size_t start = 0, end = 0;  // the operand after its unary operators
  size_t unarystart = 0;      // where the unary operators begin
  int unary = 0;              // count
  int firstunary = 0;
  bool parens = false;
};

}  // namespace

// ---- Values ----

bool compiler::bitfields(std::string_view spec, itemformat& item) {
  text t{spec};
  char sep = 0;
  int64_t knownbits = 0;
  int64_t lo = INT64_MAX, hi = -1;
  int parts = 0;
  std::memset(item.value, 0, sizeof item.value);
  for (; parts < kBitFieldEntries; parts++) {
    int32_t byte, bit = 0, len;
    if (!scanval(t, byte)) return false;
    const bool hasbit = t.take(":");
    if (hasbit && !scanval(t, bit)) return false;
    t.blanks();
    const char s = t.peek();
    if ((s != ',' && s != '+') || (sep && s != sep)) return false;
    sep = s;
    t.p++;
    if (!scanval(t, len)) return false;
    const bool known = byte >= 0 && bit >= 0 && len >= 0;
    if (known) {
      const int64_t bits = hasbit ? len : int64_t(len) * 8;
      if (knownbits + bits > kBitFieldMaxBits) break;
      knownbits += bits;
      const int64_t first = int64_t(byte) * 8 + bit;
      if (bits > 0) {
        lo = std::min(lo, first / 8);
        hi = std::max(hi, (first + bits - 1) / 8);
      }
    }
    // Known bit counts that do not fit the 12 bits of a packed position go into bytes.
    int32_t lenbytes = hasbit ? 0 : len, lenbits = hasbit ? len : 0;
    if (hasbit && len >= 0) {
      lenbytes = len / 8;
      lenbits = len % 8;
    }
    int32_t startbyte = byte, startbit = bit;
    if (hasbit && byte >= 0 && bit >= 0) {
      startbyte = int32_t(std::min<int64_t>(int64_t(byte) + bit / 8, 0x7FFFF));
      startbit = bit % 8;
    }
    startbyte = std::clamp(startbyte, -0x80000, 0x7FFFF);
    lenbytes = std::clamp(lenbytes, -0x80000, 0x7FFFF);
    startbit = std::clamp(startbit, -0x800, 0x7FF);
    lenbits = std::clamp(lenbits, -0x800, 0x7FF);
    if (lenbytes == 0 && lenbits == 0) lenbits = 0x800;  // a part of length 0 would end the table
    bitfield_set(item.value, parts, startbyte, startbit, lenbytes, lenbits);
    t.blanks();
    const char next = sep == ',' ? ';' : ',';
    if (t.peek() != next) {
      parts++;
      break;
    }
    t.p++;
  }
  t.blanks();
  if (!t.end() || parts == 0) return false;
  item.kind = kItemData;
  item.flags |= kItemBitField;
  item.offset = hi >= 0 ? int32_t(std::min<int64_t>(lo, INT32_MAX)) : 0;
  item.size = hi >= 0 ? int32_t(std::min<int64_t>(hi - lo + 1, INT32_MAX)) : 0;
  return true;
}

bool compiler::value(text& t, itemformat& item) {
  item = itemformat{};
  item.offset = -1;
  item.flags = kTiNoOutput;
  const size_t start = t.p;
  t.blanks();
  if (t.peek() == '{') {
    // A record field: "{" offset ("," or "+") size "}".
    text f = t;
    f.p++;
    int32_t a, b;
    if (scanval(f, a) && (f.take(" ,") || f.take(" +")) && scanval(f, b) && f.take(" }") && b != 0) {
      item.kind = kItemData;
      item.offset = a;
      item.size = b;
      if (t_.bigendian && b >= 2 && b <= 8) item.flags |= kTiBigEndian;
      t.p = f.p;
      return true;
    }
    // A bit field of up to 32 parts.
    const size_t end = t.s.find('}', t.p);
    if (end == std::string_view::npos || end - t.p - 1 > 255) return t.p = start, false;
    if (!bitfields(t.s.substr(t.p + 1, end - t.p - 1), item)) return t.p = start, false;
    t.p = end + 1;
    return true;
  }
  const bool toggle = t.take("TOGGLE:");
  item.kind = toggle ? kItemExpander : kItemConst;
  item.size = toggle ? 4 : 8;
  if (const int32_t id = varid(t); id > 0) {
    item.flags |= kTiVariable;
    std::memcpy(item.value, &id, 4);
    return true;
  }
  int64_t n;
  if (number(t, n)) {
    putle64(item.value, uint64_t(n));
    return true;
  }
  t.blanks();
  if (t.take("'{")) {
    if (!(guid(t, item.value) && t.take("}'"))) return t.p = start, false;
    item.size = 16;
    return true;
  }
  if (t.take("\\x")) {
    int n = 0;
    do {
      int d = 0, digits = 0;
      while (digits < 2 && hexdigit(t.peek()) >= 0) {
        d = d << 4 | hexdigit(t.peek());
        t.p++;
        digits++;
      }
      if (!digits || n >= kTemplateBytesMax) return t.p = start, false;
      item.value[n++] = uint8_t(d);
    } while (t.take(" \\x"));
    item.size = n;
    return true;
  }
  t.p = start;
  return false;
}

int32_t compiler::valueitem(std::string_view operand, int unary, int32_t target, uint32_t flags) {
  text t{operand};
  itemformat item;
  if (!value(t, item)) return -1;
  t.blanks();
  if (!t.end()) return -1;
  item.templword = target;
  item.flags |= flags | (uint32_t(unary) << kTiOpShift);
  return append(item);
}

// ---- Expressions ----

int32_t compiler::addexpression(std::string_view e, int32_t target, uint32_t extra,
                                bool semicolon, std::string_view* display) {
  const int32_t before = int32_t(t_.items.size());
  const int32_t first = expression(e, target, extra, semicolon, display, 0);
  if (first < 0) truncate(before);
  return first;
}

int32_t compiler::expression(std::string_view e, int32_t target, uint32_t extra, bool semicolon,
                             std::string_view* display, int depth) {
  if (depth > kTemplateNesting) return -1;
  text t{e};
  std::vector<operand> operands;
  struct op {
    int code;
    size_t at, len;
  };
  std::vector<op> ops;
  for (;;) {
    operand o;
    t.blanks();
    o.unarystart = t.p;
    while (const int u = scanunop(t)) {
      if (!o.unary) o.firstunary = u;
      o.unary++;
      if (o.unary > kTemplateNesting) return -1;
    }
    t.blanks();
    o.start = t.p;
    if (t.peek() == '(') {
      const size_t end = closing(e, t.p);
      if (end == std::string_view::npos) return -1;
      o.parens = true;
      t.p = end;
    } else {
      itemformat scratch;
      if (!value(t, scratch)) return -1;
    }
    o.end = t.p;
    operands.push_back(o);
    t.blanks();
    if (t.end()) break;
    op k;
    if (!scanop(t, semicolon, k.code, k.at, k.len)) {
      // ';' ends the expression where it is no operator.
      if (!semicolon && t.peek() == ';') break;
      return -1;
    }
    ops.push_back(k);
    if (k.code == kOpComma || k.code == kOpSemicolon) break;
  }
  const uint32_t assign = kTiAssign;
  auto opflags = [&](int code) {
    return code == kAssign ? assign : uint32_t(code) << kTiOpShift;
  };
  if (ops.empty()) {
    const operand& o = operands[0];
    if (o.parens && o.unary == 0)
      return expression(e.substr(o.start + 1, o.end - o.start - 2), target, extra, semicolon,
                        nullptr, depth + 1);
    if ((o.unary >= 1 && o.parens) || o.unary >= 2) {
      itemformat node;
      node.offset = -1;
      node.size = 8;
      node.templword = target;
      node.flags = kTiNoOutput | kTiNode | extra | (uint32_t(o.firstunary) << kTiOpShift);
      const int32_t i = append(node);
      if (i < 0) return -1;
      // The operand without its first unary operator.
      text u{e};
      u.p = o.unarystart;
      scanunop(u);
      if (expression(e.substr(u.p), 0, 0, semicolon, nullptr, depth + 1) < 0) return -1;
      return i;
    }
    return valueitem(e.substr(o.start, o.end - o.start), o.firstunary, target, extra);
  }
  size_t split = 0;
  for (size_t k = 1; k < ops.size(); k++)
    if (priority(ops[k].code) < priority(ops[split].code)) split = k;
  const op& s = ops[split];
  if (s.code == kOpComma || s.code == kOpSemicolon) {
    const int32_t left = expression(e.substr(0, s.at), target, extra, semicolon, nullptr, depth + 1);
    if (left < 0) return -1;
    const std::string_view right = e.substr(s.at + s.len);
    if (right.substr(0, 2) == "x:") {
      if (t_.items[size_t(left)].kind == kItemConst) t_.items[size_t(left)].kind = kItemConstPos;
      if (display) *display = right.substr(2);
    }
    return left;
  }
  if (ops.size() == 1 && operands.size() == 2 && !operands[0].unary && !operands[1].unary &&
      !operands[0].parens && !operands[1].parens) {
    const int32_t i = valueitem(e.substr(operands[0].start, operands[0].end - operands[0].start),
                                0, target, extra | opflags(s.code));
    if (i < 0) return -1;
    if (valueitem(e.substr(operands[1].start, operands[1].end - operands[1].start), 0, 0, 0) < 0)
      return -1;
    return i;
  }
  itemformat node;
  node.offset = -1;
  node.size = 8;
  node.templword = target;
  node.flags = kTiNoOutput | kTiNode | extra | opflags(s.code);
  const int32_t i = append(node);
  if (i < 0) return -1;
  if (expression(e.substr(0, s.at), 0, 0, semicolon, nullptr, depth + 1) < 0) return -1;
  const int32_t right = expression(e.substr(s.at + s.len), 0, 0, semicolon, display, depth + 1);
  if (right < 0) return -1;
  t_.items[size_t(i)].operand = right;
  return i;
}

// ---- Display output ----

void compiler::setfmtitemoutput(int32_t i, std::string_view out) {
  text t{out};
  int32_t x = 0, w = 0, c = 0;
  if (!scanval(t, x)) return;
  auto option = [&](const char* key, int32_t& v) {
    const size_t save = t.p;
    if (t.take(" ,") && t.take(std::string(" ") + key) && scanval(t, v)) return;
    t.p = save;
  };
  option("w:", w);
  option("c:", c);
  std::u16string format;
  bool hasformat = false;
  {
    const size_t save = t.p;
    if (t.take(" ,") && t.take(" f:")) {
      const std::string_view f = t.rest();
      format.resize(kTemplateFormatMax + 1);
      const int n = utf8_to_wc(f.data(), format.data(), int(f.size()), kTemplateFormatMax);
      format.resize(size_t(std::clamp(n, 0, kTemplateFormatMax)));
      hasformat = true;
    } else {
      t.p = save;
    }
  }
  if (i < 0) {
    if (!hasformat) return;
    itemformat cap;
    cap.kind = kItemLabel;
    cap.offset = -1;
    cap.column = x;
    cap.width = w ? w : int32_t(format.size());
    cap.color = c;
    append(cap, format, true);
    return;
  }
  itemformat& item = t_.items[size_t(i)];
  if (!hasformat && item.kind != kItemExpander) return;
  item.column = x;
  item.width = w;
  item.color = c;
  item.flags &= ~kTiNoOutput;
  if (hasformat) {
    if (item.kind != kItemLabel && !format.empty() && format.back() == u'm') {
      format.pop_back();
      item.flags |= kTiMultiLine;
    }
    if (format == u"U" && t_.bigendian) item.flags |= kTiUtf16BE;
    if (format == u"C" || format == u"U" || format == u"T") item.flags &= ~kTiBigEndian;
    t_.setformat(i, format);
  }
}

}  // namespace vorn::templ
