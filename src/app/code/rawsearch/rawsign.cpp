// The raw file-type settings lines: writer, reader and the user signature file.
#include "rawsearch/rawsign.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <vector>

#include "foundation/_utf8.h"
#include "rawsearch/rawsigntext.h"

namespace vorn {

namespace {

// Turns a ftypsetts into text lines and back, and moves those lines to and from a file. Writing
// goes through a put callback, so rawsign_save adds just the section line and the file handling
// around trawscan_oncuststore. Reading hands the lines one by one to trawscan_oncustloadline and
// must end with trawscan_oncustload, which links types by title and so needs them all present.
// Lines name a type by its title, not its number, and an unknown title creates an entry on the
// spot. A recognised line with a bad field counts as handled, and the read goes on.
constexpr size_t kSortLine = 80;     // a display-order line is continued after this many chars
constexpr size_t kSortTitleMax = 80;  // bytes of a title in the display order written
constexpr size_t kSortItemMax = 63;   // characters of a display-order item read

// The first call, without a buffer, measures; the second converts into that size plus one, and the
// string is cut to the count returned. A negative count is taken as zero.
std::string utf8(std::u16string_view s) {
  const int n = wc_to_utf8(s.data(), nullptr, int(s.size()), 0);
  std::string out(size_t(std::max(n, 0)) + 1, '\0');
  const int w = wc_to_utf8(s.data(), out.data(), int(s.size()), int(out.size()));
  out.resize(size_t(std::max(w, 0)));
  return out;
}

// Measures and converts as utf8() does, but offers one unit less than the buffer holds and clamps
// the result to the measured count.
std::u16string utf16(std::string_view s) {
  const int n = utf8_to_wc(s.data(), nullptr, int(s.size()), 0);
  std::u16string out(size_t(std::max(n, 0)) + 1, u'\0');
  const int w = utf8_to_wc(s.data(), out.data(), int(s.size()), int(out.size()) - 1);
  out.resize(size_t(std::clamp(w, 0, std::max(n, 0))));
  return out;
}

std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

uint32_t optionbits(const ofstyp& r) {
  uint32_t v = 0;
  if (r.unreliable) v |= kFtOpUnreliable;
  if (r.dense) v |= kFtOpDense;
  if (r.container) v |= kFtOpContainer;
  if (r.nofscalc) v |= kFtOpNoFsCalc;
  if (r.disabled) v |= kFtOpDisabled;
  if (r.chained) v |= kFtOpChained;
  if (r.noselfend) v |= kFtOpNoSelfEnd;
  if (r.eofnested) v |= kFtOpEofNested;
  if (r.eofoptional) v |= kFtOpEofOptional;
  if (r.noeofsize) v |= kFtOpNoEofSize;
  return v;
}

// A cursor over one line.
struct cursor {
  std::string_view s;
  size_t i = 0;
  // Moves on only after a full match, so callers can try one literal after another from the same
  // place. Here i must not exceed s.size(), or substr throws.
  bool eat(std::string_view lit) {
    if (s.substr(i, lit.size()) != lit) return false;
    i += lit.size();
    return true;
  }
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  }
  // A decimal or "0x" hexadecimal number, optionally negative.
  bool number(int64_t& v) {
    bool neg = false;
    if (i < s.size() && s[i] == '-') {
      neg = true;
      i++;
    }
    int base = 10;
    // from_chars accepts no prefix, so it is stepped over and the base switched: "0x3ff" is read
    // as "3ff" in base 16 and gives 1023.
    if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
      base = 16;
      i += 2;
    }
    uint64_t u = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), u, base);
    // The bound keeps the value representable as int64_t once the sign is applied. On failure v is
    // untouched, but i may already stand past the sign or the prefix.
    if (r.ec != std::errc() || u > uint64_t(INT64_MAX)) return false;
    i = size_t(r.ptr - s.data());
    v = neg ? -int64_t(u) : int64_t(u);
    return true;
  }
  // "[title]=": the title, at most kFtTitleMax characters.
  bool title(std::u16string& t) {
    if (!eat("[")) return false;
    const size_t close = s.find(']', i);
    if (close == std::string_view::npos) return false;
    t = utf16(s.substr(i, close - i));
    i = close + 1;
    // The length counts UTF-16 units after conversion, not bytes of the line. The position has
    // moved even when this is false, so callers give up the line.
    return t.size() <= size_t(kFtTitleMax) && eat("=");
  }
  std::string_view rest() const { return s.substr(std::min(i, s.size())); }
};

void setbit(uint8_t& field, uint32_t value, uint32_t bit, int32_t opmask) {
  if (value & bit) field = 1;
  else if (uint32_t(opmask) != bit) field = 0;
}

// The type a settings line names (created as a group when new), or 0.
int32_t typeof_(ftypsetts& s, const std::u16string& title) {
  if (title.empty()) return 0;
  return ofstyp_ftypalloc(s, title);
}

}  // namespace

std::u16string rawsign_utf16(std::string_view text) { return utf16(text); }

bool trawscan_oncuststore(const std::function<bool(const std::string&)>& put,
                          const ftypsetts& s) {
  // Goes first because the reader consults the mask while it handles the ft_op lines that follow.
  if (!put("ft_opmask=" + hex(kFtOpAll))) return false;
  const int32_t n = std::min(s.typesnum(), kRawTypeEnd);
  for (int32_t t = kRawTypeFirst + 1; t < n; t++) {
    const ofstyp& r = s.rec(t);
    if (r.title.empty()) continue;
    const std::string title = utf8(r.title);
    // Written even with no bit set (as "0x0"), since this line alone makes the reader create the
    // title.
    if (!put("ft_op[" + title + "]=" + hex(optionbits(r)))) return false;
    if (r.scmxofs != 0 && !put("ft_op_scmxofs[" + title + "]=" + std::to_string(r.scmxofs)))
      return false;
    if (t >= kRawUserFirst && !r.extlist.empty() &&
        !put("ft_ext[" + title + "]=" + utf8(r.extlist)))
      return false;
  }
  for (const custsign& c : s.custsigns) {
    if (c.type < kRawUserFirst || c.type >= n || c.sig.empty()) continue;
    const std::string title = utf8(s.rec(c.type).title);
    // The condition field exists only in the ft_signex form, after the length; the reader goes by
    // the name to know whether to expect it.
    std::string line = c.cond ? "ft_signex[" : "ft_sign[";
    line += title + "]=" + std::to_string(c.minofs) + "," + std::to_string(c.maxofs) + "," +
            std::to_string(c.sig.size()) + ",";
    if (c.cond) line += std::to_string(c.cond) + ",";
    line += storechararr8(c.sig, c.mask, kSignTextFileMax);
    if (!put(line)) return false;
  }
  // The count is an upper bound: entries skipped in the loop are still included in it, and the
  // reader then stops at the closing quote instead.
  const int32_t end = std::clamp(s.sortedgroupsend, 0, int32_t(s.sorted.size()));
  std::string line = "ft_sort=\"" + std::to_string(end) + ";";
  for (int32_t i = 0; i < end; i++) {
    const int32_t t = s.sorted[size_t(i)];
    if (t < kRawTypeFirst || t >= n || s.rec(t).title.empty()) continue;
    std::string title = utf8(s.rec(t).title);
    if (title.size() > kSortTitleMax) title.resize(kSortTitleMax);
    line += title + ",";
    // A line that reaches 80 bytes ends in a backslash and the next starts empty, so the last line
    // may be a lone quote. If the reader has its full count by then, it leaves that line unread,
    // and as a line of its own it matches no prefix and is ignored.
    if (line.size() >= kSortLine) {
      if (!put(line + "\\")) return false;
      line.clear();
    }
  }
  return put(line + "\"");
}

bool trawscan_oncustloadline(std::string_view text, ftypsetts& s,
                             const std::function<bool(std::string&)>& next, bool& end) {
  end = false;
  cursor c{text};
  std::u16string title;
  int64_t v = 0;
  if (c.eat("ft_opmask=")) {
    if (c.number(v)) s.opmask = int32_t(v);
    return true;
  }
  // Longer names are tried before the shorter ones they begin with: "ft_op" would also match this
  // line, then fail at the bracket and lose it.
  if (c.eat("ft_op_scmxofs")) {
    if (!c.title(title) || !c.number(v) || v < 0 || v > INT32_MAX) return true;
    if (const int32_t t = typeof_(s, title)) s.rec(t).scmxofs = int32_t(v);
    return true;
  }
  if (c.eat("ft_op")) {
    if (!c.title(title) || !c.number(v)) return true;
    const int32_t t = typeof_(s, title);
    if (!t) return true;
    ofstyp& r = s.rec(t);
    const uint32_t b = uint32_t(v);
    r.unreliable = (b & kFtOpUnreliable) != 0;
    r.dense = (b & kFtOpDense) != 0;
    r.container = (b & kFtOpContainer) != 0;
    r.nofscalc = (b & kFtOpNoFsCalc) != 0;
    r.disabled = (b & kFtOpDisabled) != 0;
    setbit(r.chained, b, kFtOpChained, s.opmask);
    setbit(r.noselfend, b, kFtOpNoSelfEnd, s.opmask);
    setbit(r.eofnested, b, kFtOpEofNested, s.opmask);
    setbit(r.eofoptional, b, kFtOpEofOptional, s.opmask);
    setbit(r.noeofsize, b, kFtOpNoEofSize, s.opmask);
    return true;
  }
  if (c.eat("ft_ext")) {
    if (!c.title(title)) return true;
    const int32_t t = typeof_(s, title);
    if (t >= kRawUserFirst) s.rec(t).extlist = utf16(c.rest());
    return true;
  }
  const bool ex = c.eat("ft_signex");
  if (ex || c.eat("ft_sign")) {
    int64_t mn = 0, mx = 0, len = 0, cond = 0;
    if (!c.title(title) || !c.number(mn) || !c.eat(",") || !c.number(mx) || !c.eat(",") ||
        !c.number(len) || !c.eat(","))
      return true;
    if (ex && (!c.number(cond) || !c.eat(","))) return true;
    if (mn < 0 || mn > mx || mx > kFtOffsetMax || cond < 0 || cond > 2) return true;
    if (int32_t(s.custsigns.size()) >= kRawCustSignsMax) return true;
    custsign cs;
    if (loadchararr8(c.rest(), kSignBytesMax, cs.sig, cs.mask) <= 0) return true;
    // Looked up only after every field has passed, so a malformed signature line does not leave a
    // new entry behind.
    const int32_t t = typeof_(s, title);
    if (!t) return true;
    // typeof_ creates unknown titles as groups; having a signature is what makes the entry a type.
    s.rec(t).isgroup = 0;
    cs.type = uint16_t(t);
    cs.minofs = int32_t(mn);
    cs.maxofs = int32_t(mx);
    cs.cond = uint8_t(cond);
    // Inserts behind the last signature of the same type, so a type's rows keep their file order
    // even when lines of other types stand between them. A type without rows goes to the end.
    auto at = s.custsigns.end();
    for (auto it = s.custsigns.begin(); it != s.custsigns.end(); ++it)
      if (it->type == t) at = it + 1;
    s.custsigns.insert(at, std::move(cs));
    return true;
  }
  if (c.eat("ft_sort=\"")) {
    if (!c.number(v) || !c.eat(";")) return true;
    const int64_t n = std::clamp<int64_t>(v, 0, kRawSortedMax);
    std::vector<int32_t> order;
    std::string more;
    while (int64_t(order.size()) < n) {
      cursor rest{c.rest()};
      rest.blanks();
      // A lone backslash, blanks aside, means the order goes on in the next line. The cursor then
      // views the text in more, which must outlive it.
      if (rest.rest() == "\\") {
        if (!next || !next(more)) {
          end = true;
          break;
        }
        if (more.size() > kFtLineMax) more.resize(kFtLineMax);
        c = cursor{more};
        continue;
      }
      const std::string_view r = c.rest();
      const size_t comma = r.find(',');
      std::string_view item = r.substr(0, comma);
      c.i += comma == std::string_view::npos ? r.size() : comma + 1;
      if (!item.empty() && item.back() == '"') item.remove_suffix(1);
      if (item.empty()) break;
      std::u16string name = utf16(item);
      if (name.size() > kSortItemMax) name.resize(kSortItemMax);
      const int32_t t = typeof_(s, name);
      // Ends the list at this name; the entries read so far are kept, and trawscan_oncustload
      // deals with the types left out.
      if (!t || t == kRawGroupRemoved) break;
      order.push_back(t);
      if (comma == std::string_view::npos) break;
    }
    s.sorted = std::move(order);
    s.sortedgroupsend = int32_t(s.sorted.size());
    return true;
  }
  return false;
}

// A title ending in a full stop marks an end-marker type: "abc." becomes the eoftyp of "abc". Old
// links are cleared in a pass of their own first, so that the second pass does not wipe a link it
// has just made. A marker whose owner is not found is disabled.
void trawscan_oncustload(ftypsetts& s) {
  const int32_t n = std::min(s.typesnum(), kRawTypeEnd);
  for (int32_t t = kRawUserFirst; t < n; t++)
    if (!s.rec(t).isgroup) s.rec(t).eoftyp = 0;
  for (int32_t t = kRawUserFirst; t < n; t++) {
    ofstyp& r = s.rec(t);
    if (r.isgroup || r.title.empty() || r.title.back() != u'.') continue;
    r.eoftype = 1;
    std::u16string base = r.title.substr(0, r.title.size() - 1);
    if (base.size() > 63) base.resize(63);
    bool found = false;
    const int32_t owner = base.empty() ? 0 : ofstyp_getftypbytitex(s, base, false, found);
    if (found && owner != t) s.rec(owner).eoftyp = t;
    else r.disabled = 1;
  }
  ofstyp_addsorted_rest(s);
}

bool rawsign_save(const std::string& path, const ftypsetts& s, bool& created) {
  created = false;
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  created = true;
  // write may take only part of the line, so it repeats from the first unwritten byte, and an
  // interrupted call is simply tried again.
  auto put = [&](const std::string& line) {
    const std::string l = line + "\n";
    size_t done = 0;
    while (done < l.size()) {
      const ssize_t w = ::write(fd, l.data() + done, l.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += size_t(w);
    }
    return true;
  };
  bool ok = put("[rawscan]") && trawscan_oncuststore(put, s) && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after a failed write; its own error also counts,
  // and the rename is then not reached.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

// The whole section is collected before s is touched, which is why a missing section leaves s as
// it was. Only then are the old settings cleared, the opened ones copied in and the lines applied
// on top, in that order.
bool rawsign_load(const std::string& path, ftypsetts& s, ftypsetts& opened) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<std::string> lines;
  std::string line;
  bool section = false;
  while (std::getline(in, line)) {
    if (line.size() > kFtLineMax) line.resize(kFtLineMax);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!section) {
      section = line == "[rawscan]";
      continue;
    }
    if (!line.empty() && line[0] == '[') break;  // the next section
    lines.push_back(line);
  }
  if (!section) return false;
  rawscan_clearcustsetts(s);
  *s.recordsnum = kRawTypeFirst;
  rawscan_copyftypsetts(s, opened, false, true, false);
  s.opmask = 0;
  trawscan_loadsettingslines(lines, s);
  return true;
}

void trawscan_loadsettingslines(const std::vector<std::string>& lines, ftypsetts& s) {
  size_t i = 0;
  // Shares i with the loop below, so lines taken by a continued display order are not interpreted
  // a second time.
  const std::function<bool(std::string&)> next = [&](std::string& out) {
    if (i >= lines.size()) return false;
    out = lines[i++];
    return true;
  };
  while (i < lines.size()) {
    bool end = false;
    trawscan_oncustloadline(lines[i++], s, next, end);
    if (end) break;
  }
  trawscan_oncustload(s);
}

}  // namespace vorn
