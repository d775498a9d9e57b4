// The text scanner.
#include "foundation/scanner.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// Matches 8-bit text against a UTF-16 pattern in one forward pass and delivers converted values
// into a ScanArgs block. Scanf and ScanfC create a Scanner whose run walks the pattern, compares
// literals itself and hands each '%' to conversion, which parses the flags and dispatches to
// number, string or bytes. These share the text position, the pattern pointer and the output
// cursor; the cursor and the conversion count move together in done, after a conversion has
// succeeded. cstrtoint is a separate, simpler integer reader.
constexpr int kMaxWidth = 100000;  // width digits stop accumulating here

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Length of a blank-class character at p (blank, TAB, the no-break space 0xA0, or U+00A0 in
// UTF-8, which is what the formatter's UTF-16 output becomes in ScanfC), else 0.
size_t blankLen(const uint8_t* p) {
  // The second byte is read only after 0xC2, so the check never looks beyond the terminator.
  if (p[0] == ' ' || p[0] == '\t' || p[0] == 0xA0) return 1;
  if (p[0] == 0xC2 && p[1] == 0xA0) return 2;
  return 0;
}

bool isBlankGroup(char16_t g) { return g == u' ' || g == u'~' || g == 0xA0; }

// Length of a digit-group character at p for the group character g, else 0. '?' stands for
// any non-digit character.
size_t groupLen(const uint8_t* p, char16_t g) {
  // Refusing the terminator here keeps the '?' group from stepping past the end of the text.
  if (g == 0 || p[0] == 0 || isDigit(p[0])) return 0;
  if (isBlankGroup(g)) return blankLen(p);
  if (g == u'?') return 1;
  return p[0] == g ? 1 : 0;
}

// Reads a run of digits, allowing one group separator between digits; add takes one digit
// character and returns false when the value would overflow. The number of digits read, or -1
// on overflow; p is left after the run.
template <class IsDigit, class Add>
int digitRun(const uint8_t*& p, int width, char16_t group, IsDigit isdigit, Add add) {
  // The width counts digits only, not separators, and a width of 0 or -1 means no limit. With
  // group ',' the text "1,234" gives 4 digits.
  int digits = 0;
  bool lastgroup = false;
  for (;;) {
    if (isdigit(*p)) {
      if (!add(*p)) return -1;
      digits++;
      p++;
      lastgroup = false;
      if (width >= 1 && digits >= width) break;
      continue;
    }
    size_t g;
    // A separator needs a digit right before it, so "1,,2" stops at the second comma. One
    // separator after the final digit is consumed with the run.
    if (digits > 0 && !lastgroup && (g = groupLen(p, group)) != 0) {
      p += g;
      lastgroup = true;
      continue;
    }
    break;
  }
  return digits;
}

// One instance serves one scan: the positions only move forward and are not reset. The text,
// pattern and result block are borrowed, and a null result block still lets the positions advance.
class Scanner {
 public:
  Scanner(const char* text, const char16_t* pat, ScanArgs* out)
      : t_(reinterpret_cast<const uint8_t*>(text)), pat_(pat), out_(out) {}

  int run(bool prefix);

 private:
  bool conversion();
  bool number(char16_t size_letter, char16_t conv, int size, int width, char16_t group);
  bool decimal(int size, int width, char16_t group, int64_t* value);
  bool based(int bits_per_digit, int size, int width, char16_t group, uint64_t* value);
  bool string(char16_t letter, int width, char16_t group, bool left);
  bool bytes(int width);
  void skipBlanks() {
    while (size_t n = blankLen(t_ + pos_)) pos_ += n;
  }
  // A slot size set by "%N$" is a minimum: slot 8 makes "%d" take 8 bytes, while slot 2 leaves it
  // at 4.
  size_t advanceFor(size_t size) const { return slotset_ ? std::max(slot_, size) : size; }
  // Splitting by shifts gives little-endian bytes on any host. At most 8 bytes are written, so
  // wider slots need their tail handled by the caller.
  void store(size_t offset, uint64_t v, size_t n) {
    uint8_t b[8];
    for (size_t i = 0; i < n && i < 8; i++) b[i] = uint8_t(v >> (8 * i));
    if (out_) out_->write(offset, b, std::min<size_t>(n, 8));
  }
  void done(size_t advance) {
    // Starting from -1, the first success gives 1, which lets run report -1 for a failure before
    // any conversion.
    count_ = count_ < 0 ? 1 : count_ + 1;
    cursor_ += advance;
  }

  const uint8_t* t_;
  size_t pos_ = 0;
  const char16_t* pat_;
  ScanArgs* out_;
  size_t cursor_ = 0;
  // The default of 4 also serves as the rounding unit for byte arrays, even while slotset_ is
  // false.
  size_t slot_ = 4;
  bool slotset_ = false;
  int count_ = -1;
  char16_t last_ = 0;  // the last numeric conversion letter, for prefix mode
};

int Scanner::run(bool prefix) {
  bool ok = true;
  while (*pat_) {
    char16_t c = *pat_;
    if (c == u' ') {
      while (*pat_ == u' ') pat_++;
      while (t_[pos_] == ' ' || t_[pos_] == '\t') pos_++;
    } else if (c == u'%') {
      pat_++;
      if (!conversion()) {
        ok = false;
        break;
      }
    } else if (c == u'*') {
      while (*pat_ == u'*') pat_++;
      // A '*' takes at least one byte if there is one, then stops at the first byte equal to the
      // next pattern character, without backtracking. "a*c" on "acc" therefore passes the first c
      // and matches the second. At the pattern's end it takes the rest of the text.
      if (t_[pos_]) pos_++;
      while (t_[pos_] && t_[pos_] != *pat_) pos_++;
    } else if (c == u'?') {
      pat_++;
      if (t_[pos_]) pos_++;
    } else {
      if (t_[pos_] == 0 || t_[pos_] != c) {
        ok = false;
        break;
      }
      pat_++;
      pos_++;
    }
  }
  if (prefix) {
    if (!ok) return -1;
    // Trailing blanks count as consumed only when the latest value conversion was a number that
    // set last_.
    if (last_) skipBlanks();
    return int(std::min<size_t>(pos_, 0x7FFFFFFF));
  }
  if (!ok) return count_;
  uint8_t n = t_[pos_];
  // For "%d", the text "12 abc" returns 0 because a blank follows, while "12abc" returns the
  // count, 1. A ';' as the last consumed byte accepts whatever comes next.
  if (n == 0 || (n >= 0x20 && n <= 0x2F) || (n >= 0x3A && n <= 0x40) || (pos_ > 0 && t_[pos_ - 1] == ';'))
    return 0;
  return count_;
}

bool Scanner::conversion() {
  // The parts are accepted in a fixed order: '.', group character, '-', width digits, '+', letter.
  // Width 0 means not given and -1 comes from '.', which bytes reads as the rest of the text;
  // digits after the '.' replace it.
  int width = 0;
  if (*pat_ == u'.') {
    width = -1;
    pat_++;
  }
  char16_t group = 0;
  switch (*pat_) {
    case u' ': case u'"': case u'\'': case u',': case u'?': case u'~': case 0xA0:
      group = *pat_++;
  }
  bool left = false;
  if (*pat_ == u'-') {
    left = true;
    pat_++;
  }
  if (*pat_ >= u'0' && *pat_ <= u'9') {
    width = 0;
    while (*pat_ >= u'0' && *pat_ <= u'9') {
      // Further digits are still skipped once the limit is reached, so the width stays at or below
      // 999999 and cannot overflow.
      if (width < kMaxWidth) width = width * 10 + (*pat_ - u'0');
      pat_++;
    }
  }
  if (*pat_ == u'+') pat_++;
  char16_t letter = *pat_;
  if (letter == 0) return false;
  pat_++;
  switch (letter) {
    case u'h': case u'l': case u'I': case u'p':
    case u'd': case u'u': case u'x': case u'X': case u'o': case u'b': {
      int size = letter == u'I' ? 8 : letter == u'h' ? 2 : 4;
      char16_t conv = letter;
      char16_t next = *pat_;
      // The base letter is taken after every letter of this group, so in "%dx" the x selects
      // hexadecimal and is not matched as text.
      if (next == u'X' || next == u'b' || next == u'o' || next == u'x') {
        conv = next;
        pat_++;
      } else if ((letter == u'I' || letter == u'h' || letter == u'l') &&
                 (next == u'd' || next == u'i' || next == u'u')) {
        conv = next;
        pat_++;
      }
      return number(letter, conv, size, width, group);
    }
    case u'i': {
      int64_t v;
      // Unlike number, this path skips no leading blanks and does not recognize "0x".
      if (!decimal(4, width, group, &v)) return false;
      size_t adv = advanceFor(4);
      store(cursor_, uint64_t(v), adv);
      last_ = u'i';
      done(adv);
      return true;
    }
    case u's': case u'S': case u'W':
      return string(letter, width, group, left);
    case u'c':
      return bytes(width);
    case u'$':
      // Changes the slot size for the conversions that follow, or restores the default without a
      // width. It stores nothing and is not counted.
      if (width >= 1) {
        slot_ = size_t(width);
        slotset_ = true;
      } else {
        slot_ = 4;
        slotset_ = false;
      }
      return true;
    case u'#':
      // The width is an absolute byte offset in the result block, not a distance from the current
      // cursor.
      if (out_ && width >= 1) cursor_ = size_t(width);
      return true;
    default:
      return false;
  }
}

bool Scanner::number(char16_t size_letter, char16_t conv, int size, int width, char16_t group) {
  skipBlanks();
  // 'o' is hexadecimal, as in the formatter, so it takes "0x" like 'x'.
  enum { Dec, Hex, Bin } base;
  const uint8_t* p = t_ + pos_;
  bool is_base_letter = conv == u'x' || conv == u'X' || conv == u'o' || conv == u'b';
  // The prefix overrides the letter, so "%d" reads "0x1F" as 31. Only the binary conversion
  // ignores it.
  if (conv != u'b' && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    pos_ += 2;
    base = Hex;
  } else if (!is_base_letter && (p[0] == '-' || p[0] == '+')) {
    base = Dec;
  } else if (conv == u'p' || conv == u'x' || conv == u'X' || conv == u'o') {
    base = Hex;
  } else if (conv == u'b') {
    base = Bin;
  } else {
    base = Dec;
  }
  size_t adv = advanceFor(size_t(size));
  if (base == Dec) {
    int64_t v;
    if (!decimal(size, width, group, &v)) return false;
    // A decimal value fills the whole slot, which carries the sign: with slot 8, "%d" on "-1"
    // writes eight FF bytes. The other bases write only the value's own size and leave the rest of
    // the slot as it was.
    store(cursor_, uint64_t(v), adv);
  } else {
    uint64_t v;
    if (!based(base == Hex ? 4 : 1, size, width, group, &v)) return false;
    store(cursor_, v, size_t(size));
  }
  // The letter that decides whether prefix mode takes the trailing blanks: "%h" and "%l"
  // stand for decimal, "%p" for hexadecimal.
  char16_t eff = conv;
  if (conv == size_letter) eff = (conv == u'h' || conv == u'l') ? u'd' : conv == u'p' ? u'X' : conv;
  switch (eff) {
    case u'I': case u'X': case u'd': case u'i': case u'u': case u'x': case u'o':
      last_ = eff;
      break;
    default:
      // Only the binary conversion gets here, so prefix mode leaves the blanks after a binary
      // number unconsumed.
      last_ = 0;
  }
  done(adv);
  return true;
}

bool Scanner::decimal(int size, int width, char16_t group, int64_t* value) {
  // The scan runs on a copy of the position, so a refused number consumes nothing beyond the
  // blanks already skipped.
  const uint8_t* p = t_ + pos_;
  bool neg = false;
  if (*p == '-' || *p == '+') {
    neg = *p == '-';
    p++;
  }
  uint64_t limit;
  // One range covers signed and unsigned use: two bytes accept -32768 to 65535. Eight-byte values
  // stop at 2^63 - 1 even for an unsigned letter.
  if (size == 2) limit = neg ? 32768u : 65535u;
  else if (size == 4) limit = neg ? 2147483648u : 4294967295u;
  else limit = neg ? (uint64_t(1) << 63) : (uint64_t(1) << 63) - 1;
  uint64_t mag = 0;
  int digits = digitRun(p, width, group, [](uint8_t c) { return isDigit(c); }, [&](uint8_t c) {
    unsigned d = c - '0';
    // Tests mag * 10 + d against the limit without computing it. For 65535 and mag 6553, digit 5
    // passes (65530 / 10 = 6553) and digit 6 fails (65529 / 10 = 6552).
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
    return true;
  });
  if (digits < 0) return false;
  if (digits == 0) return false;
  // The negation below is done unsigned, so a magnitude of 2^63 yields the smallest int64_t
  // without signed overflow.
  pos_ = size_t(p - t_);
  *value = neg ? int64_t(0 - mag) : int64_t(mag);
  return true;
}

bool Scanner::based(int bits_per_digit, int size, int width, char16_t group, uint64_t* value) {
  const uint8_t* p = t_ + pos_;
  if (!charIsHex(*p)) return false;
  int bits = size * 8;
  uint64_t v = 0;
  auto isdigit = [&](uint8_t c) { return bits_per_digit == 4 ? charIsHex(c) : charIsBin(c); };
  int digits = digitRun(p, width, group, isdigit, [&](uint8_t c) {
    // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
    unsigned d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Checks the value rather than the digit count, so leading zeros are harmless: at two bytes,
    // 0x1234 refuses a fifth digit but 0x0012 takes one more.
    if ((v >> (bits - bits_per_digit)) != 0) return false;  // the value would lose its top bits
    v = (v << bits_per_digit) | d;
    return true;
  });
  if (digits < 0) return false;
  pos_ = size_t(p - t_);
  *value = v;
  return true;
}

bool Scanner::string(char16_t letter, int width, char16_t group, bool left) {
  bool eight = false;
  if ((letter == u's' || letter == u'S') && *pat_ == u'8') {
    eight = true;
    pat_++;
  }
  // The pattern character after the conversion acts as the token's delimiter; at the pattern's end
  // the token can run through blanks to the end of the text.
  char16_t next = *pat_;
  bool last = next == 0;
  size_t start, end, resume;  // token [start, end), text resumes at resume
  if (group == u'"' || isBlankGroup(group)) {
    skipBlanks();
    start = pos_;
    if (group == u'"' && t_[pos_] == '"') {
      start = ++pos_;
      size_t i = start;
      while (t_[i]) {
        if (t_[i] == '"') {
          // A doubled quote does not end the token, and both quote characters are copied as they
          // stand.
          if (t_[i + 1] == '"') {
            i += 2;
            continue;
          }
          break;
        }
        i++;
      }
      end = i;
      // Without a closing quote the token is the rest of the text.
      resume = t_[i] == '"' ? i + 1 : i;
    } else {
      size_t i = start;
      if (last) {
        while (t_[i]) i++;
      } else {
        while (t_[i] && t_[i] != ' ' && t_[i] != '\t') i++;
      }
      end = resume = i;
    }
  } else {
    start = pos_;
    size_t i = start;
    if (last) {
      while (t_[i]) i++;
    } else {
      // The token runs to the next pattern character, blanks included: "%s,%d" on "ab c,5" takes
      // "ab c". If that character does not occur in the remaining text, the token ends at the
      // first blank instead.
      bool found = false;
      if (next < 0x100) {
        while (t_[i] && t_[i] != next) i++;
        found = t_[i] != 0;
      }
      if (!found) {
        i = start;
        while (t_[i] && t_[i] != ' ') i++;
      }
    }
    end = resume = i;
  }
  size_t len = end - start;
  size_t adv = advanceFor(ScanArgs::kPtrSize);
  if (eight) {
    // Here the width cuts the token itself, leaving the remainder for the next pattern part:
    // "%-3s8" on "abcdef" resumes at 'd'. In the other cases the whole token is consumed and the
    // width only limits the copy.
    if (width >= 1 && size_t(width) < len && (left || (!last && next != u' '))) {
      len = size_t(width);
      end = resume = start + len;
    }
  }
  if (out_) {
    size_t cap = 0;
    if (eight) {
      // The slot must have been put at exactly this cursor offset with the 8-bit kind, otherwise
      // the scan fails.
      char* dst = out_->target8At(cursor_, &cap);
      if (!dst) return false;
      // At most width bytes: the token's beginning with the left flag, its end without it;
      // never more than the target holds.
      bool keep_end = width >= 1 && !left;
      size_t n = width >= 1 ? std::min(len, size_t(width)) : len;
      // One byte is kept for the terminator; the subtraction cannot wrap because targets of size 0
      // are not recorded. "%3s8" on "abcdef" stores "def", or "ef" in a 3-byte target.
      n = std::min(n, cap - 1);
      size_t from = keep_end ? end - n : start;
      std::memcpy(dst, t_ + from, n);
      dst[n] = 0;
    } else {
      char16_t* dst = out_->target16At(cursor_, &cap);
      if (!dst) return false;
      size_t room = cap - 1;
      if (width >= 1) room = std::min(room, size_t(width));
      utf8_to_wc(reinterpret_cast<const char*>(t_ + start), dst, int(std::min<size_t>(len, 0x7FFFFFFF)),
                 int(std::min<size_t>(room, 0x7FFFFFFF)));
    }
  }
  pos_ = resume;
  last_ = 0;
  done(adv);
  return true;
}

bool Scanner::bytes(int width) {
  if (*pat_ == u'x' || *pat_ == u'X') {
    pat_++;
    size_t n = width >= 1 ? size_t(width) : 1;
    skipBlanks();
    // At least one digit is required; after that, missing bytes are filled with 0.
    if (!charIsHex(t_[pos_])) return false;
    std::vector<uint8_t> b(n, 0);
    auto hexval = [](uint8_t c) -> unsigned { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < n; i++) {
      const uint8_t* p = t_ + pos_;
      if (!charIsHex(p[0])) continue;  // a missing digit gives 0 and is not consumed
      if (charIsHex(p[1])) {
        // Digits pair from the left, so a lone last digit is a low nibble: "%2cx" on "A1B" gives
        // A1, 0B.
        b[i] = uint8_t(hexval(p[0]) << 4 | hexval(p[1]));
        pos_ += 2;
      } else {
        b[i] = uint8_t(hexval(p[0]));
        pos_ += 1;
      }
    }
    if (out_) out_->write(cursor_, b.data(), n);
    last_ = 0;
    // Rounds up to whole slots: 5 bytes with slot 4 advance the cursor by 8. slot_ is at least 1,
    // so the division is valid.
    done((n + slot_ - 1) / slot_ * slot_);
    return true;
  }
  if (width == 0) {
    if (t_[pos_] == 0) return false;
    size_t adv = advanceFor(4);
    store(cursor_, t_[pos_], adv);
    // store stops at 8 bytes, so the rest of a wider slot is cleared here.
    if (out_ && adv > 8) {
      std::vector<uint8_t> z(adv - 8, 0);
      out_->write(cursor_ + 8, z.data(), z.size());
    }
    pos_++;
    last_ = 0;
    done(adv);
    return true;
  }
  size_t avail = std::strlen(reinterpret_cast<const char*>(t_ + pos_));
  // A fixed width always yields that many bytes, padded with blanks: "%4c" on "ab" consumes 2
  // bytes and stores 4. Blanks in the text are data here and are not skipped.
  size_t n = width < 0 ? avail : size_t(width);
  size_t take = std::min(n, avail);
  if (out_ && n > 0) {  // "the rest of the text" at its end takes nothing
    std::vector<uint8_t> b(n, ' ');
    std::memcpy(b.data(), t_ + pos_, take);
    out_->write(cursor_, b.data(), n);
  }
  pos_ += take;
  last_ = 0;
  done((n + slot_ - 1) / slot_ * slot_);
  return true;
}

}  // namespace

int Scanf(const char* text, const char16_t* pattern, ScanArgs* out, bool prefix) {
  if (!text || !pattern) return -1;
  return Scanner(text, pattern, out).run(prefix);
}

int ScanfC(const char16_t* text, char* work, int size, const char16_t* pattern, ScanArgs* out,
           bool prefix) {
  if (!text || !work || size < 1) return -1;
  wc_to_utf8(text, work, -1, size - 1);
  // In prefix mode the result counts UTF-8 bytes in work, not UTF-16 units of the original text.
  return Scanf(work, pattern, out, prefix);
}

int cstrtoint(const char16_t* text, int32_t* result) {
  *result = 0;
  if (!text) return 0;
  int i = 0;
  while (text[i] == u' ' || text[i] == u'\t') i++;
  bool neg = false;
  if (text[i] == u'-') {
    neg = true;
    i++;
  }
  if (text[i] < u'0' || text[i] > u'9') return 0;
  // Unsigned arithmetic makes an oversized number wrap modulo 2^32: "4294967297" gives 1.
  uint32_t v = 0;
  while (text[i] >= u'0' && text[i] <= u'9') v = v * 10 + uint32_t(text[i++] - u'0');
  *result = int32_t(neg ? 0u - v : v);
  return i;
}

}  // namespace vorn
