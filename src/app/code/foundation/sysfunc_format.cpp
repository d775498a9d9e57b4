// The message formatter: the main loop over a UTF-16 format (literal runs, escapes, '~',
// direction marks), the conversion grammar, and the string, byte-array, byte-count and signature
// conversions. Writes straight into the caller's buffer; nothing is allocated.
#include "foundation/sysfunc_format.h"

#include <cstring>

#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format_impl.h"

namespace vorn {

int32_t kilobyte = 1000;
uint8_t textrtl = 0;
uint8_t textltrmark = 0;
uint8_t sizeunitfirst = 0;
const char newlinestr[4] = {'\n', 0, 0, 0};

using fmtimpl::kNbsp;
using fmtimpl::putUnit;
using fmtimpl::unitPtr;

namespace {

constexpr int kMaxWideLen = 32767;     // UTF-16 string arguments are measured up to this
constexpr int kMax8Len = 0x1FFFFFFF;   // 8-bit string arguments: effectively unbounded
constexpr char16_t kRlm = 0x200F, kLrm = 0x200E;

inline bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
inline bool isGroupChar(char16_t c) {
  return c == ' ' || c == '"' || c == '\'' || c == ',' || c == '~' || c == kNbsp;
}
inline char16_t markChar() { return textltrmark ? kLrm : kRlm; }

// One character of a string argument: the source units it takes and the output units it
// becomes.
struct Step {
  int src;
  int out;
};

// A string argument, UTF-16 or 8-bit, walked a whole character at a time for a given output.
struct Source {
  const char16_t* w = nullptr;
  const char* b = nullptr;
  int len = 0;  // J: units of the source
  bool wideOut = true;

  Step step(int i) const {
    if (w) {
      int s = (isHigh(w[i]) && i + 1 < len && isLow(w[i + 1])) ? 2 : 1;
      return {s, wideOut ? s : wc_to_utf8(w + i, nullptr, s, 0)};
    }
    int s = utf8_to_wc(b + i, nullptr, len - i, -1);  // bytes of the first character
    if (s < 1) s = 1;
    return {s, wideOut ? utf8_to_wc(b + i, nullptr, s, 0) : s};
  }
  bool hasBlank() const {
    for (int i = 0; i < len; i++)
      if ((w ? w[i] : char16_t(uint8_t(b[i]))) == ' ') return true;
    return false;
  }
};

class Formatter {
 public:
  Formatter(void* dst, const char16_t* fmt, const FmtArgs* args, int n, bool wide)
      : dst_(dst), wide_(wide), room_(n), n_(n), f_(fmt), args_(args), sig_(args == nullptr) {}

  int run() {
    const bool rtl = wide_ && textrtl;
    while (!done_ && room_ >= 1 && *f_) {
      const char16_t* s = f_;
      while (*f_ && *f_ != '%' && *f_ != '\\' && *f_ != '~' && !(rtl && (*f_ == '(' || *f_ == ')'))) f_++;
      if (f_ != s) {
        if (!sig_) literal(s, int(f_ - s));
        continue;
      }
      char16_t c = *f_++;
      switch (c) {
        case '(':
        case ')':
          if (sig_) break;
          if (room_ >= 2) {
            put(c == '(' ? markChar() : c);
            put(c == '(' ? c : markChar());
          } else {
            put(c);
          }
          break;
        case '~':
          if (!sig_) putNbsp();
          break;
        case '\\':
          escape();
          break;
        default:  // '%'
          if (*f_ == '%') {
            f_++;
            if (!sig_) put('%');
          } else {
            conversion();
          }
      }
    }
    if (n_ >= 0) putUnit(dst_, wide_, pos_, 0);
    return pos_;
  }

 private:
  void put(char16_t u) {
    putUnit(dst_, wide_, pos_++, u);
    room_--;
  }
  // Writes one unit if there is room; otherwise ends the output.
  bool put1(char16_t u) {
    if (room_ < 1) {
      done_ = true;
      return false;
    }
    put(u);
    return true;
  }
  // The no-break space: U+00A0, or its UTF-8 form C2 A0 in 8-bit output (whole or nothing).
  void putNbsp() {
    if (wide_) {
      put(kNbsp);
    } else if (room_ >= 2) {
      put(0xC2);
      put(0xA0);
    } else {
      done_ = true;
    }
  }
  size_t advance(size_t size) const { return dollar_ && size_t(slot_) > size ? size_t(slot_) : size; }

  void literal(const char16_t* s, int len) {
    if (wide_) {
      int take = len < room_ ? len : room_;
      if (take < len && take > 0 && isHigh(s[take - 1]) && isLow(s[take])) take--;  // whole characters
      for (int i = 0; i < take; i++) put(s[i]);
      if (take < len) done_ = true;
    } else {
      int need = wc_to_utf8(s, nullptr, len, 0);
      int k = wc_to_utf8(s, static_cast<char*>(dst_) + pos_, len, room_);
      pos_ += k;
      room_ -= k;
      if (k < need) done_ = true;
    }
  }

  void escape() {
    char16_t c = *f_;
    if (c == '~') {
      f_++;
      if (!sig_) put('~');
    } else if (c == 'n') {
      f_++;
      if (sig_) return;
      char16_t nl[2];
      int len = 0;
      for (int i = 0; i < 2; i++)
        if (newlinestr[i]) nl[len++] = char16_t(uint8_t(newlinestr[i]));
      if (room_ < len) {
        done_ = true;
        return;
      }
      for (int i = 0; i < len; i++) put(nl[i]);
    } else if (c == '^' || c == '$') {
      f_++;
      if (!sig_ && wide_ && textrtl) put(c == '^' ? kRlm : markChar());
    } else {
      // Any other character: the backslash stands for itself, the character is read normally.
      if (!sig_) put('\\');
    }
  }

  // A '*' width or precision: a signed 16-bit value from a slot of the current slot size.
  int star() {
    if (sig_) {
      put1('l');
      return 0;
    }
    int v = int16_t(uint16_t(args_->readUnsigned(cur_, 2)));
    cur_ += size_t(slot_);
    return v;
  }

  void endConversion() {
    done_ = true;
    if (sig_) {  // a format with an unknown conversion has no signature
      pos_ = 0;
      room_ = n_;
    }
  }

  void conversion() {
    char16_t group = 0;
    bool left = false, zero = false, plus = false;
    int width = 0, prec = -1;
    if (isGroupChar(*f_)) group = *f_ == '~' ? kNbsp : *f_, f_++;
    if (*f_ == '-') left = true, f_++;
    if (*f_ == '0') zero = true, f_++;
    // The group character is also taken after the flags ("%0~8lu").
    if (!group && isGroupChar(*f_)) group = *f_ == '~' ? kNbsp : *f_, f_++;
    if (*f_ == '*') {
      f_++;
      width = star();
      if (width < 0) width = 0;  // a negative width pads nothing
    } else {
      for (; isDigit(*f_); f_++)
        if (width < 100000) width = width * 10 + (*f_ - '0');
    }
    if (*f_ == '+') plus = true, f_++;
    if (*f_ == '.') {
      f_++;
      prec = 0;
      if (*f_ == '*') {
        f_++;
        prec = star();
        if (prec < 0) prec = -1;  // a negative precision counts as none
      } else {
        for (; isDigit(*f_); f_++)
          if (prec < 32767) prec = prec * 10 + (*f_ - '0');
      }
    }
    if (done_) return;

    char16_t c = *f_;
    int size = 4;
    char16_t conv;
    if (c == 'h' || c == 'l' || c == 'I' || c == 'p') {
      size = c == 'h' ? 2 : c == 'I' ? 8 : 4;
      f_++;
      char16_t nc = *f_;
      if (nc == 'V' || nc == 'X' || nc == 'b' || nc == 'd' || nc == 'i' || nc == 'o' || nc == 'u' || nc == 'x') {
        conv = nc;
        f_++;
      } else {
        conv = c == 'p' ? 'X' : 'd';
      }
    } else if (c == 'd' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'b' || c == 's' || c == 'S' ||
               c == 'W' || c == 'c' || c == '$' || c == '#') {
      conv = c;
      f_++;
    } else {
      endConversion();
      return;
    }

    switch (conv) {
      case 's':
      case 'S':
      case 'W': {
        bool src8 = false;
        if (conv != 'W') {
          if (*f_ == '8')
            src8 = true, f_++;
          else if (*f_ == 'c')
            f_++;
        }
        if (sig_) {
          put1(src8 ? 'a' : 'w');
          return;
        }
        Source src;
        src.wideOut = wide_;
        if (src8) {
          src.b = args_->text8At(cur_);
          if (src.b) src.len = strlenmaxansi(src.b, kMax8Len);
        } else {
          src.w = args_->textAt(cur_);
          if (src.w) src.len = WideStrLen(src.w, kMaxWideLen);
        }
        cur_ += advance(FmtArgs::kPtrSize);
        if (!src.w && !src.b) {
          done_ = true;
          return;
        }
        string(src, group, left, width, prec);
        return;
      }
      case 'c':
        bytes(width, prec);
        return;
      case '$':
        if (width >= 1) {
          slot_ = width;
          dollar_ = true;
        } else {
          slot_ = 4;
          dollar_ = false;
        }
        return;
      case '#':
        if (sig_)
          put1('#');
        else
          cur_ = size_t(width);
        return;
      default:
        break;
    }

    // Numbers and byte counts.
    if (sig_) {
      put1(size == 2 ? 'h' : size == 4 ? 'l' : 'I');
      return;
    }
    uint64_t raw = args_->readUnsigned(cur_, size_t(size));
    cur_ += advance(size_t(size));
    if (conv == 'V') {
      byteCount(raw, size == 8, left, width, plus, prec);
      return;
    }
    if (conv == 'i' && size == 2) raw = uint32_t(int32_t(int16_t(uint16_t(raw))));  // only "%hi" sign-extends
    uint32_t v32 = uint32_t(raw);
    uint64_t v64 = raw;
    const bool is64 = size == 8;
    int k = _IntToStrI(char(conv), unitPtr(dst_, wide_, pos_), room_, width, is64 ? static_cast<const void*>(&v64)
                                                                                   : static_cast<const void*>(&v32),
                       is64, zero, left, plus, group, wide_);
    if (!k) {
      done_ = true;
      return;
    }
    pos_ += k;
    room_ -= k;
  }

  // "%s", "%S", "%W": quoting, precision with an ellipsis, width, whole characters.
  void string(const Source& src, char16_t group, bool left, int width, int prec) {
    int k = 0;  // K: display length in output units
    for (int i = 0; i < src.len;) {
      Step st = src.step(i);
      k += st.out;
      i += st.src;
    }
    int quotes = 0;
    if (group == '"' && (prec == -1 || prec == 0 || prec >= 2) && room_ > 2 && (src.len == 0 || src.hasBlank()))
      quotes = 2;
    int dots = 0;
    int from = 0, to = src.len;  // the source units written
    if (prec >= 1 && k + quotes > prec) {
      if (prec <= quotes) quotes = 0;
      dots = prec - quotes < 3 ? prec - quotes : 3;
      if (room_ < quotes + dots) dots = 0;
      const int target = prec - quotes - dots;
      if (!left) {  // keep the end: skip whole characters at the front
        while (k > target && from < src.len) {
          Step st = src.step(from);
          k -= st.out;
          from += st.src;
        }
      } else {  // keep the beginning
        int kept = 0, i = 0;
        while (i < src.len) {
          Step st = src.step(i);
          if (kept + st.out > target) break;
          kept += st.out;
          i += st.src;
        }
        k = kept;
        to = i;
      }
    }
    if (width > room_) width = room_;
    const int used = quotes + k + dots;
    if (!left)
      for (int i = used; i < width; i++) put(' ');  // fits: width <= room
    if (quotes && !put1('"')) return;
    if (!left)
      for (int i = 0; i < dots; i++)
        if (!put1('.')) return;
    for (int i = from; i < to;) {
      Step st = src.step(i);
      if (st.out > room_) {  // the room ends the text at a whole character
        done_ = true;
        return;
      }
      emit(src, i, st);
      i += st.src;
    }
    if (left)
      for (int i = 0; i < dots; i++)
        if (!put1('.')) return;
    if (quotes && !put1('"')) return;
    if (left)
      for (int i = used; i < width; i++)
        if (!put1(' ')) return;
  }

  void emit(const Source& src, int i, Step st) {
    if (src.w && wide_) {
      for (int j = 0; j < st.src; j++) put(src.w[i + j]);
    } else if (src.w) {
      char tmp[8];
      int k = wc_to_utf8(src.w + i, tmp, st.src, 4);
      for (int j = 0; j < k; j++) put(char16_t(uint8_t(tmp[j])));
    } else if (wide_) {
      char16_t tmp[4];
      int k = utf8_to_wc(src.b + i, tmp, st.src, 2);
      for (int j = 0; j < k; j++) put(tmp[j]);
    } else {
      for (int j = 0; j < st.src; j++) put(char16_t(uint8_t(src.b[i + j])));
    }
  }

  // "%c": one byte from a slot, or an inline array as characters or hex (optionally "\x").
  void bytes(int width, int prec) {
    bool esc = false;
    const char* table = nullptr;
    if (*f_ == 's' && (f_[1] == 'x' || f_[1] == 'X')) esc = true, f_++;
    if (*f_ == 'x')
      table = "0123456789abcdef", f_++;
    else if (*f_ == 'X')
      table = "0123456789ABCDEF", f_++;

    if (sig_) {
      if (prec >= 1) {
        for (int i = 0; i < prec; i++)
          if (!put1('c')) return;
      } else if (width > 0) {
        for (int i = 0; i < (width + slot_ - 1) / slot_; i++)
          if (!put1('l')) return;
      } else if (prec < 0) {
        put1('l');
      }
      return;
    }

    const int per = table ? (esc ? 4 : 2) : 1;  // units per byte
    auto putByte = [&](uint8_t b) {
      if (!table) {
        put(b);
        return;
      }
      if (esc) put('\\'), put('x');
      put(char16_t(table[b >> 4]));
      put(char16_t(table[b & 15]));
    };

    const int t = width > 0 ? width : prec >= 1 ? prec : prec == 0 ? room_ : 0;
    if (t == 0) {
      uint8_t b = uint8_t(args_->readUnsigned(cur_, 1));
      cur_ += size_t(slot_);
      if (room_ < per) {
        done_ = true;
        return;
      }
      putByte(b);
      return;
    }
    const size_t start = cur_;
    int cnt = t < room_ / per ? t : room_ / per;
    if (table && cnt == 0) {
      done_ = true;
      return;
    }
    for (int i = 0; i < cnt; i++) {
      uint8_t b = uint8_t(args_->readUnsigned(start + size_t(i), 1));
      if (!table && b == 0) b = ' ';
      putByte(b);
    }
    cur_ = start + (prec >= 1 ? size_t(prec) : size_t((t + slot_ - 1) / slot_) * size_t(slot_));
  }

  // "%hV", "%lV", "%IV": a byte count with a unit. Widths count display positions; in 8-bit
  // output the no-break space takes two bytes of room.
  void byteCount(uint64_t raw, bool is64, bool left, int width, bool plus, int prec) {
    if (room_ < 5) {
      done_ = true;
      return;
    }
    const bool neg = is64 && int64_t(raw) < 0;
    const uint64_t mag = neg ? 0 - raw : raw;
    if (prec >= 0 && prec < width) width = prec;
    if (width > room_) width = room_;
    int textRoom = width > 0 ? width : 9;
    const char16_t sign = neg ? u'-' : plus ? u'+' : 0;
    if (sign) {
      if (room_ < 6) {
        done_ = true;
        return;
      }
      textRoom--;
    }
    char buf[32];
    fmtimpl::SizeText st = fmtimpl::sizeText(buf, textRoom, mag, 0);
    if (st.positions > textRoom) {
      done_ = true;
      return;
    }
    int pad = width - (sign ? 1 : 0) - st.positions;
    if (pad < 0) pad = 0;
    const int units = (sign ? 1 : 0) + pad + (wide_ ? st.positions : st.bytes);
    if (units > room_) {
      done_ = true;
      return;
    }
    if (sign) put(sign);
    if (!left)
      for (int i = 0; i < pad; i++) put(' ');
    for (int i = 0; i < st.bytes; i++) {
      uint8_t b = uint8_t(buf[i]);
      if (wide_ && b == 0xC2 && i + 1 < st.bytes && uint8_t(buf[i + 1]) == 0xA0) continue;  // U+00A0
      put(b);
    }
    if (left)
      for (int i = 0; i < pad; i++) put(' ');
  }

  void* dst_;
  bool wide_;
  int pos_ = 0;
  int room_;
  int n_;
  const char16_t* f_;
  const FmtArgs* args_;
  bool sig_;
  size_t cur_ = 0;
  int slot_ = 4;
  bool dollar_ = false;
  bool done_ = false;
};

}  // namespace

int _FormatStr(void* dst, const char16_t* fmt, const FmtArgs* args, int n, bool wide) {
  if (!dst || n < 0) return 0;  // no room even for the terminator
  if (!fmt) {
    putUnit(dst, wide, 0, 0);
    return 0;
  }
  return Formatter(dst, fmt, args, n, wide).run();
}

int FormatStr8(char* dst, const char16_t* fmt, const FmtArgs* args, int n) {
  return _FormatStr(dst, fmt, args, n, false);
}

int FormatStrW(char16_t* dst, const char16_t* fmt, const FmtArgs* args, int n) {
  return _FormatStr(dst, fmt, args, n, true);
}

int FormatStrC(char16_t* dst, const char16_t* fmt, const FmtArgs* args, int n) {
  return _FormatStr(dst, fmt, args, n, true);
}

}  // namespace vorn
