// Running template sections: evaluating expression trees, variables, jumps with their bounds,
// record-field assignments (FLUSH only), and the display lines and their output items.
#include <algorithm>
#include <cstring>

#include "editor/edtemplates.h"
#include "editor/templview.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// The largest column, the largest sideways shift and the largest colour a resolved item may have,
// and the bytes in one piece of a multi-line field that gives no positive width.
constexpr int32_t kXMax = 511, kXOfsMax = 508, kColourMax = 14, kPieceDefault = 16;
constexpr char16_t kUnknownField[] = u"?";

int opof(const itemformat& it) { return int((it.flags & kTiOpMask) >> kTiOpShift); }

// Reads the lowest byte last, so the bytes 34 12 give 0x1234. More than 8 bytes are cut to the
// first 8, and a length of zero or less gives 0.
uint64_t leof(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  for (int32_t i = std::clamp(n, 0, 8) - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}

// The buffer must have room for n bytes, and n must not exceed 8, because a shift by 64 or more is
// undefined.
void putle(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) p[i] = uint8_t(v >> (8 * i));
}

// Floor division of the template language (the quotient one less for a negative dividend with a
// remainder); 0 for a zero divisor, and no overflow for the smallest number by -1.
void divide(int64_t a, int64_t b, int64_t& q, int64_t& r) {
  if (b == 0) {
    q = r = 0;
    return;
  }
  // The quotient 2^63 does not fit in 64 bits, so C++ leaves this division undefined and many
  // processors trap on it. It has to be caught before the operators below.
  if (a == INT64_MIN && b == -1) {
    q = INT64_MIN;
    r = 0;
    return;
  }
  q = a / b;
  r = a % b;
  // C++ truncates toward zero, so -7 by 2 arrives as -3 remainder -1 and leaves as -4 remainder 1.
  // Both values change together, which keeps a = q * b + r.
  if (a < 0 && r != 0) {
    q -= 1;
    r += b;
  }
}

}  // namespace

// ---- Variables ----

int64_t TTemplateViewer::gettemplatevar(const templrun& r, int32_t id) const {
  // Ids from 1 to kTemplateVars are plain storage, with id 1 in vars[0]. The ids handled below are
  // worked out from the run, the view or the volume at each reading.
  if (id >= 1 && id <= kTemplateVars) return r.vars[id - 1];
  const bool rel = templ_ && templ_->relative;
  switch (id) {
    // The offset counts from the template's base, so a relative template has less room: with a
    // 512-byte record and a base of 100 it is held within 0..412. Resolving a data item adds the
    // base back.
    case kVarOffset: {
      const int64_t room = int64_t(r.recsize) - (rel ? int64_t(baseofs) : 0);
      return std::clamp<int64_t>(r.offset, 0, std::max<int64_t>(room, 0));
    }
    case kVarRecOffset:
      return r.buf ? const_cast<TTemplateViewer*>(this)->record_to_disk_position(0, r.buf->record) : -1;
    // During CALCSIZE a relative template sees the size from its own start, without the base;
    // settemplatevar adds the base again. In the other sections the whole record size is given.
    case kVarRecSize:
      return int64_t(r.recsize) - (rel && r.section == kSecCalcSize ? int64_t(baseofs) : 0);
    case kVarVolDataOfs:
      return volman ? volman->voldatastart() : 0;
    case kVarXOfs:
      return std::min<int64_t>(r.xofs, kXOfsMax);
    default:
      return 0;
  }
}

// Variables that are only computed, such as the record's disk position, fall to the default case,
// so assigning to them does nothing.
void TTemplateViewer::settemplatevar(templrun& r, int32_t id, int64_t v) {
  if (id >= 1 && id <= kTemplateVars) {
    r.vars[id - 1] = v;
    return;
  }
  switch (id) {
    case kVarOffset:
      // A negative offset is stored as the record's size, so it reads back as the end of the
      // record, where no data item of one byte or more fits.
      r.offset = v < 0 ? r.recsize : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
      return;
    case kVarRecSize:
      // Only CALCSIZE may change the size, and a result below 1 leaves the starting size in place.
      // The limit applies before the base is added: with a base of 100, a value of 300 stores 400
      // and reads back as 300.
      if (r.section == kSecCalcSize && v >= 1) {
        const int64_t base = templ_ && templ_->relative ? baseofs : 0;
        r.recsize = uint32_t(std::min<int64_t>(v, kRecordSizeMax) + base);
      }
      return;
    case kVarXOfs:
      r.xofs = v < 0 ? 0 : v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v);
      return;
    default:
      return;
  }
}

// ---- Items ----

int32_t TTemplateViewer::subtreeend(int32_t i, int depth) const {
  // Finds the index just after the expression that starts at i. Trees lie in prefix order: a node,
  // its left subtree at i + 1, then its right subtree at operand. For a node at 5 with a leaf at 6
  // and operand 7, a plain leaf there gives 8. A bad index or too deep nesting gives n, which ends
  // the section for the caller.
  const int32_t n = int32_t(templ_->items.size());
  if (i < 0 || i >= n) return n;
  if (depth > kTemplateNesting) return n;
  const itemformat& it = templ_->items[size_t(i)];
  const int op = opof(it);
  const bool binary = (op != kOpNone && !operator_uno(op)) || (it.flags & kTiAssign);
  if (it.flags & kTiNode) {
    if (!binary) return subtreeend(i + 1, depth + 1);
    // The right subtree must lie after its node. Any other operand is ignored and the tree ends
    // with its left side, so this recursion can only move forward.
    if (it.operand <= i || it.operand >= n) return subtreeend(i + 1, depth + 1);
    return subtreeend(it.operand, depth + 1);
  }
  // A leaf with a binary operator or an assignment takes the next item as its right operand, hence
  // two items; the limit covers such a leaf at the very end of the list.
  return binary ? std::min(i + 2, n) : i + 1;
}

bool TTemplateViewer::resolveitem(const templrun& r, const itemformat& in, itemformat& out) const {
  // The result is a plain item for drawing and reading: control flags go, and coded numbers are
  // replaced by their present values.
  out = in;
  out.flags &= ~(kTiLineBreak | kTiCondJump | kTiJump | kTiLabel | kTiVariable | kTiOpMask |
                 kTiAssign | kTiNode | kTiNoOutput);
  const int64_t* vars = r.vars;
  auto code = [&](int32_t c, int64_t limit, int64_t def) {
    // A code from -1 to -kVarLast names the variable with that id, so -3 reads variable 3. A value
    // outside 0..limit is replaced by the default, which for offsets is -1 and makes the item
    // fail.
    if (c < 0 && c >= -kVarLast) {
      const int64_t v = gettemplatevar(r, -c);
      return v >= 0 && v <= limit ? v : def;
    }
    return templ_resolvecode(c, limit, def, vars);
  };
  int64_t x = code(in.column, kXMax, 0);
  const int64_t xofs = std::min<int64_t>(r.xofs, kXOfsMax);
  // The shift is applied in full or not at all: column 10 with a shift of 508 would pass 511, so
  // the item stays at column 10.
  if (x + xofs <= kXMax) x += xofs;
  out.column = int32_t(x);
  out.width = int32_t(code(in.width, kMaxColumns - x, 0));
  out.color = int32_t(code(in.color, kColourMax, 0));
  const bool ok = [&] {
    if (in.kind != kItemData) return true;
    const int64_t size = r.recsize;
    const int64_t base = int64_t(templ_->relative ? baseofs : 0) + gettemplatevar(r, kVarOffset);
    if (in.flags & kItemBitField) {
      // Each part is a 4-byte start and a 4-byte length, both split into bytes and bits, and a
      // pair of zeros ends the list. The parts are rewritten below with absolute positions in the
      // record.
      std::memset(out.value, 0, sizeof out.value);
      int64_t lo = INT64_MAX, hi = -1;
      for (int p = 0; p < kBitFieldEntries; p++) {
        uint32_t s, l;
        std::memcpy(&s, in.value + 8 * p, 4);
        std::memcpy(&l, in.value + 8 * p + 4, 4);
        if (s == 0 && l == 0) break;
        const int64_t byte = code(bits_byte(s), size, -1), bit = code(bits_bit(s), 8 * size, -1);
        const int64_t lbytes = code(bits_byte(l), size, -1);
        // A length of 0x800 bits stands for an empty part.
        const int64_t lbits = bits_bit(l) == -0x800 ? 0 : code(bits_bit(l), 8 * size, -1);
        if (byte < 0 || bit < 0 || lbytes < 0 || lbits < 0) return false;
        const int64_t first = (byte + base) * 8 + bit, bits = lbytes * 8 + lbits;
        if (bits <= 0) continue;
        if (first + bits > size * 8) return false;
        // For base 4, byte 2, bit 3 and a length of 10 bits, first is 51: the part becomes byte 6,
        // bit 3, length 1 byte and 2 bits. Its last bit is 60, in byte 7, so it spans bytes 6 to
        // 7, giving offset 6 and size 2 if it is the only part.
        bitfield_set(out.value, p, int32_t(first / 8), int32_t(first % 8), int32_t(bits / 8),
                     int32_t(bits % 8));
        lo = std::min(lo, first / 8);
        hi = std::max(hi, (first + bits - 1) / 8);
      }
      if (hi < 0) return false;
      out.offset = int32_t(lo);
      out.size = int32_t(hi - lo + 1);
      return true;
    }
    const int64_t off = code(in.offset, size, -1), len = code(in.size, size, 0);
    // The whole field must lie in the record; 4 bytes at offset 510 of a 512-byte record fail. The
    // sum is taken in 64 bits, so it cannot wrap.
    if (off < 0 || len < 1 || off + base + len > size) return false;
    out.offset = int32_t(off + base);
    out.size = int32_t(len);
    return true;
  }();
  // The item is replaced by a one-column label at its column, so the display loop can still show
  // it, while the false result tells evaluation and assignment that there is no field.
  if (!ok) {
    out = itemformat{};
    out.kind = kItemLabel;
    out.format = kUnknownField;
    out.column = int32_t(x);
    out.width = 1;
    return false;
  }
  if (out.width == 0) out.width = std::min(itemformat_defwidth(out), kMaxColumns - out.column);
  return true;
}

int64_t TTemplateViewer::expanderid(const templrun& r, const itemformat& it) const {
  // The item's value area holds either a 4-byte variable id or the 8-byte expander id itself, so
  // the flag decides how many bytes are meaningful.
  if (it.flags & kTiVariable) {
    int32_t var;
    std::memcpy(&var, it.value, 4);
    return gettemplatevar(r, var);
  }
  int64_t id;
  std::memcpy(&id, it.value, 8);
  return id;
}

bool TTemplateViewer::itembytes(templrun& r, int32_t i, uint8_t* value, int32_t& len) {
  const itemformat& it = templ_->items[size_t(i)];
  len = 0;
  std::memset(value, 0, 16);
  if (it.kind == kItemExpander) {
    const int64_t id = expanderid(r, it);
    // An expander counts as 1 while it is open in this record and as 0 otherwise, which lets
    // conditions show or hide lines. Without a record -2 is compared, so it cannot match the -1
    // that means no record has open expanders.
    putle(value, idexpanded(id, false) && exprecord == (r.buf ? r.buf->record : -2) ? 1 : 0, 4);
    len = 4;
    return true;
  }
  if (it.flags & kTiVariable) {
    int32_t id;
    std::memcpy(&id, it.value, 4);
    putle(value, uint64_t(gettemplatevar(r, id)), 8);
    len = 8;
    return true;
  }
  if (it.kind == kItemData) {
    itemformat f;
    if (!r.data || !resolveitem(r, it, f)) return false;
    uint16_t colour = 0;
    // The base class is named outright because this class's own get_item_data adds the handling of
    // expanders, which were dealt with above.
    if (!TSpecViewer::get_item_data(r.data, *r.buf, value, colour, f, 0, 0)) return false;
    len = std::min(f.size, kItemValueMax);
    return true;
  }
  len = std::clamp(it.size, 0, kItemValueArea);
  std::memcpy(value, it.value, size_t(len));
  return true;
}

// The left operand is kept both as a number and as bytes: arithmetic uses the number, while
// equality and logical not need the full length of values over 8 bytes. A bad index or too deep
// nesting evaluates to 0.
int64_t TTemplateViewer::getitemvalue(templrun& r, int32_t i, int depth) {
  if (!templ_ || i < 0 || size_t(i) >= templ_->items.size() || depth > kTemplateNesting) return 0;
  const itemformat& it = templ_->items[size_t(i)];
  const int op = opof(it);
  uint8_t lbytes[kItemValueBuf];
  int32_t llen = 0;
  int64_t left;
  if (it.flags & kTiNode) {
    left = getitemvalue(r, i + 1, depth + 1);
    putle(lbytes, uint64_t(left), 8);
    llen = 8;
  } else {
    // Big-endian fields come back from the record already in the machine's order.
    if (!itembytes(r, i, lbytes, llen)) llen = 0;
    // Short values are extended with zeros, not with their sign, so a single byte FF is 255. A
    // field that could not be read has length 0 and counts as 0.
    left = int64_t(leof(lbytes, std::min(llen, 8)));
  }
  if (op == kOpNone && !(it.flags & kTiAssign)) return left;
  switch (op) {
    case kOpPlus: return left;
    // Negating as unsigned wraps for the smallest number, where signed negation would overflow.
    case kOpNeg: return int64_t(0 - uint64_t(left));
    case kOpNot: return ~left;
    case kOpLNot: {
      for (int32_t k = 0; k < llen; k++)
        if (lbytes[k]) return 0;
      return 1;
    }
    default: break;
  }
  // The right operand: the next item, or a node's right subtree.
  const int32_t ri = (it.flags & kTiNode) ? it.operand : i + 1;
  // An operand must follow its operator and lie in the running section. Otherwise it stays 0 with
  // no bytes, and no expression can reach back into itself.
  const bool inrange = ri > i && ri >= r.first && ri < r.end;
  uint8_t rbytes[kItemValueBuf];
  int32_t rlen = 0;
  int64_t right = 0;
  if (inrange) {
    const itemformat& ri_ = templ_->items[size_t(ri)];
    // A bare operand keeps its own bytes and length, so a 16-byte value can be compared whole. An
    // operand with an operator is only known as an 8-byte number.
    if ((ri_.flags & (kTiNode | kTiOpMask))) {
      right = getitemvalue(r, ri, depth + 1);
      putle(rbytes, uint64_t(right), 8);
      rlen = 8;
    } else {
      if (!itembytes(r, ri, rbytes, rlen)) rlen = 0;
      right = int64_t(leof(rbytes, std::min(rlen, 8)));
    }
  }
  auto nonzero = [&] {
    for (int32_t k = 0; k < rlen; k++)
      if (rbytes[k]) return true;
    return false;
  };
  const uint64_t a = uint64_t(left), b = uint64_t(right);
  int64_t q, rem;
  switch (op) {
    case kOpLAnd: return left == 0 ? 0 : nonzero() ? 1 : 0;
    case kOpLOr: return left != 0 ? 1 : nonzero() ? 1 : 0;
    case kOpEq:
    case kOpNe: {
      bool equal;
      // Values up to 8 bytes are padded with zeros, so a 1-byte 5 equals an 8-byte 5. Once either
      // side is longer, length and bytes must both match.
      if (llen <= 8 && rlen <= 8) {
        uint8_t x[8] = {}, y[8] = {};
        std::memcpy(x, lbytes, size_t(llen));
        std::memcpy(y, rbytes, size_t(rlen));
        equal = std::memcmp(x, y, 8) == 0;
      } else {
        equal = llen == rlen && std::memcmp(lbytes, rbytes, size_t(llen)) == 0;
      }
      return (op == kOpEq) == equal ? 1 : 0;
    }
    // Multiplication, addition and subtraction run on the unsigned copies, so an overflow wraps
    // instead of being undefined.
    case kOpMul: return int64_t(a * b);
    case kOpAdd: return int64_t(a + b);
    case kOpSub: return int64_t(a - b);
    case kOpAnd: return int64_t(a & b);
    case kOpXor: return int64_t(a ^ b);
    case kOpOr: return int64_t(a | b);
    case kOpLt: return left < right;
    case kOpLe: return left <= right;
    case kOpGt: return left > right;
    case kOpGe: return left >= right;
    case kOpShl: return right >= 0 && right <= 63 ? int64_t(a << right) : 0;
    // The shift is logical because a is unsigned: -1 shifted right by 60 gives 15. Counts outside
    // 0..63 would be undefined and give 0.
    case kOpShr: return right >= 0 && right <= 63 ? int64_t(a >> right) : 0;
    case kOpDiv: divide(left, right, q, rem); return q;
    case kOpMod: divide(left, right, q, rem); return rem;
    default: return 0;
  }
}

void TTemplateViewer::assignfield(templrun& r, int32_t field, int64_t v) {
  // r.changes is set only for FLUSH, so in the other sections this does nothing. The target must
  // be a single data item; one that does not resolve inside the record is skipped.
  if (!r.changes || field < 0 || size_t(field) >= templ_->items.size()) return;
  const itemformat& it = templ_->items[size_t(field)];
  if (it.kind != kItemData || (it.flags & kTiNode)) return;
  itemformat f;
  if (!resolveitem(r, it, f)) return;
  // The number little-endian; a big-endian field reverses it as it is stored.
  uint8_t value[kItemValueBuf] = {};
  putle(value, uint64_t(v), 8);
  flush_item_data(r.changes, r.recsize, value, f, *r.buf);
}

bool TTemplateViewer::jump(templrun& r, int32_t target) {
  // A target outside the running section ends the section instead of leaving it.
  if (target < r.first || target >= r.end) {
    r.item = r.end;
    return false;
  }
  // A jump to the current item counts as a backward one too. A run may make four per record byte,
  // 2048 for a 512-byte record, and then ends; this bounds the loops a template can build. Forward
  // jumps are not counted.
  if (target <= r.item) {
    if (int64_t(r.backjumps) >= int64_t(r.recsize) * 4) {
      r.item = r.end;
      return false;
    }
    r.backjumps++;
  }
  r.item = target;
  return true;
}

// ---- Runs ----

void TTemplateViewer::fmtitemfirst(templrun& r, const recordbuf& b, int section, uint8_t* data,
                                   uint8_t* changes) {
  // The run keeps pointers to b and to its data, so both must outlive it. Calling this discards
  // all earlier state, including the collect flag.
  r = templrun{};
  r.buf = &b;
  r.data = data;
  r.changes = section == kSecFlush ? changes : nullptr;
  r.recsize = b.size;
  r.section = section;
  if (templ_) {
    r.first = std::clamp<int32_t>(templ_->secfirst[section], 0, int32_t(templ_->items.size()));
    r.end = std::clamp<int32_t>(templ_->secend[section], r.first, int32_t(templ_->items.size()));
  }
  r.item = r.first;
  // Variables 1 to 4 start with the view's values and 61 to 64 with the record's own; the others
  // start as templrun initialises them.
  for (int k = 0; k < 4; k++) {
    int64_t v;
    std::memcpy(&v, dd.viewvars + 8 * k, 8);
    r.vars[k] = v;
    std::memcpy(&v, b.mandata + 8 * k, 8);
    r.vars[60 + k] = v;
  }
}

// Gives one thing a call: an output item, or an item of kind -1 that marks the end of a line, or
// false when the section is done. r.line counts the finished lines, and lineoutput tells whether
// the open line has shown anything. Everything needed to go on is in r, so a copied run continues
// from the same place.
bool TTemplateViewer::fmtitemnext(templrun& r, itemformat& out) {
  if (!templ_) return false;
  // The previous call returned a piece of a multi-line field, and each piece takes a line to
  // itself, so its line ends first.
  if (r.endline) {
    r.endline = false;
    r.lineoutput = false;
    r.line++;
    out.kind = -1;
    return true;
  }
  while (r.item < r.end) {
    // This limits the whole run, also where jumps go round within their own limit. Leaving the
    // loop still closes a line that has output.
    if (++r.steps > templ_runitems) {
      r.item = r.end;
      break;
    }
    const int32_t i = r.item;
    const itemformat& it = templ_->items[size_t(i)];
    if (it.flags & kTiLabel) {
      r.item++;
      continue;
    }
    if (it.flags & kTiJump) {
      jump(r, it.column);
      continue;
    }
    // A break after a line without output is passed over, so hidden items leave no empty lines.
    if (it.flags & kTiLineBreak) {
      r.item++;
      if (r.lineoutput) {
        r.lineoutput = false;
        r.line++;
        out.kind = -1;
        return true;
      }
      continue;
    }
    if (it.flags & kTiCondJump) {
      // The jump is taken when the condition is 0, otherwise the run goes on after the condition's
      // items. For jump items the column field holds the target's index.
      if (getitemvalue(r, i) == 0) jump(r, it.column);
      else r.item = subtreeend(i);
      continue;
    }
    if (it.flags & kTiAssign) {
      // Record fields change only in FLUSH, only in the copy that holds the changes.
      if (r.section == kSecFlush && r.changes) {
        // In a node the target field is the next item and the value is the right subtree; in a
        // leaf the item itself is the target and the next item starts the value.
        if (it.flags & kTiNode) assignfield(r, i + 1, getitemvalue(r, it.operand));
        else assignfield(r, i, getitemvalue(r, i + 1));
      }
      r.item = subtreeend(i);
      continue;
    }
    const int32_t target = it.templword < 0 ? -it.templword : 0;
    int64_t value = 0;
    bool evaluated = false;
    if ((target >= 1 && target <= kVarLast) || it.kind == kItemConstPos) {
      value = getitemvalue(r, i);
      evaluated = true;
      // The variable is set before the item is laid out below, so an item that sets kVarXOfs is
      // already placed with the new shift.
      if (target >= 1 && target <= kVarLast) settemplatevar(r, target, value);
    } else if (target >= kTcOpenLba && r.collect) {
      if (target == kTcOpenTemplate) {
        uint8_t bytes[kItemValueBuf];
        int32_t len;
        if (itembytes(r, i, bytes, len) && len == 16) {
          r.templ = templates_forguid(bytes);
          r.sametempl = templ_ && std::memcmp(bytes, templ_->guid, 16) == 0;
        }
      } else {
        const int64_t v = getitemvalue(r, i);
        if (target == kTcOpenTemplOfs) {
          // Offsets outside 0..65535 count as not given.
          r.templofs = v >= 0 && v <= 65535 ? int32_t(v) : -1;
        } else if (!r.cmd) {
          // The first command of the line wins; later ones are ignored.
          r.cmd = target;
          r.cmdvalue = v;
        }
      }
    }
    // Outside DISPLAY, items are run only for their effects on variables, size or record.
    if ((it.flags & kTiNoOutput) || r.section != kSecDisplay) {
      r.item = subtreeend(i);
      continue;
    }
    // An output item.
    resolveitem(r, it, out);
    if (it.kind == kItemExpander) {
      // Its id: the number after "TOGGLE:", or the variable's value.
      const int64_t id = expanderid(r, it);
      std::memset(out.value, 0, 8);
      std::memcpy(out.value, &id, 8);
      if (r.collect && r.expander < 0) r.expander = id;
    }
    if (evaluated && out.kind == kItemConstPos) {
      std::memset(out.value, 0, sizeof out.value);
      putle(out.value, uint64_t(value), 8);
      out.size = 8;
    }
    if ((it.flags & kTiMultiLine) && out.kind == kItemData) {
      // One piece of w bytes (16 by default) a line, each with its offset in the field.
      const int32_t w = it.width > 0 ? std::max(out.width, 1) : kPieceDefault;
      const int64_t at = int64_t(r.piece) * w;
      const int32_t fieldsize = out.size;
      out.offset += int32_t(at);
      out.size = int32_t(std::min<int64_t>(w, fieldsize - at));
      out.flags |= kItemNumbered;
      const int32_t piecebytes = w;
      const int32_t start = int32_t(at);
      std::memcpy(out.value, &start, 4);
      std::memcpy(out.value + 4, &piecebytes, 4);
      out.width = itemformat_defwidth(out);
      r.piece++;
      if (at + w >= fieldsize) {
        r.piece = 0;
        r.item = subtreeend(i);
      }
      r.lineoutput = true;
      r.endline = true;
      return true;
    }
    r.lineoutput = true;
    r.item = subtreeend(i);
    return true;
  }
  // The section ended without a final line break, so the open line is closed here and the next
  // call returns false.
  if (r.lineoutput) {
    r.lineoutput = false;
    r.line++;
    out.kind = -1;
    return true;
  }
  return false;
}

void TTemplateViewer::fmtprocesssection(templrun& r) {
  // For sections other than DISPLAY, the first call already runs to the end, since nothing is
  // output; only the effects left in r and the record matter.
  itemformat out;
  while (fmtitemnext(r, out)) {
  }
}

}  // namespace vorn
