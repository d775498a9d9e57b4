// Names of recovered outputs.
#include "volumes/rcvnames.h"

#include <atomic>
#include <cstdio>

#include "foundation/_utf8.h"

namespace vorn {
namespace {

// Repairs, generates and numbers the names of recovered outputs, held as UTF-16 strings.
// NameValidate either replaces bad characters or builds a short name from a process-wide atomic
// counter, the one piece of state here that outlives a call. NameIncCounter and NameAddCounter
// insert counters and take room from the text before them when the name gets too long.
// rcvname_hostsafe measures UTF-8 bytes instead and belongs after the others, which count UTF-16
// units and don't know the host's limit.
std::atomic<int32_t> g_renamecounter{-1};

constexpr int32_t kFirstAutoName = 100;
// Seven digits keep a parsed counter at 9999999 or less, so the uint32_t arithmetic can't
// overflow.
constexpr int kMaxCounterDigits = 7;
constexpr int kShortExtMax = 3;
// A name longer than this keeps a '.' within its first characters out of the counter's way.
constexpr size_t kLongNameForDot = 250;
// Room for a counter is taken from before the insertion point, and a stem of fewer than 5 units
// has hardly any to give.
constexpr size_t kLeadingDotZone = 5;
// Part counters: three places, decimal up to 999, then base 36 of part + kBase36Offset.
constexpr int32_t kPartDecimalMax = 999;
// 1000 + 11960 = 12960 = 10 * 36 * 36, which is written "a00". The first place is a letter from
// there on, so it can't be mistaken for a decimal counter.
constexpr int32_t kBase36Offset = 11960;
constexpr size_t kPartPlaces = 3;
constexpr size_t kPartDotBefore = 247;
// An extension longer than this is not kept when a name is shortened for the host.
constexpr int kKeptExtBytesMax = 32;

bool iscontrol(char16_t c) { return c < 0x20 || c == 0x7F; }

// NUL already counts as a control character, so the loop can treat the zero that ends the list as
// its end.
bool isinvalid(char16_t c) {
  if (iscontrol(c)) return true;
  for (const char16_t* p = kRcvInvalidChars; *p; p++)
    if (*p == c) return true;
  return false;
}

int utf8len(const std::u16string& s, size_t from, size_t to) {
  if (to <= from) return 0;
  return wc_to_utf8(s.data() + from, nullptr, int(to - from), 0);
}

bool ishighsurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool islowsurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Removes the last whole character of s[0, end): returns the new end.
size_t dropchar(const std::u16string& s, size_t end) {
  // end must be at least 1, or the subtraction wraps round.
  if (end >= 2 && islowsurrogate(s[end - 1]) && ishighsurrogate(s[end - 2])) return end - 2;
  return end - 1;
}

}  // namespace

int32_t _getautorenamecounter(bool renamedbefore) {
  int32_t cur = g_renamecounter.load();
  int32_t next;
  do {
    // A failed exchange reloads cur and next is worked out again, so two threads can't take the
    // same step. The first value is 100 even with renamedbefore; 101 follows, or 201 for an output
    // renamed again.
    if (cur < 0) next = kFirstAutoName;
    else if (cur > INT32_MAX - 1000) next = kFirstAutoName;  // wraps before the format grows
    else next = cur + (renamedbefore ? 101 : 1);
  } while (!g_renamecounter.compare_exchange_weak(cur, next));
  return next;
}

void _ResetAutoRenameCounterForTest() { g_renamecounter = -1; }

std::u16string RecovFmtShortName(const std::u16string& name, bool noext, int32_t counter) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "$%06ld", long(counter));
  std::u16string out(buf, buf + std::char_traits<char>::length(buf));
  if (noext || name.empty()) return out;
  const size_t dot = name.rfind(u'.');
  // A dot at the very start or end doesn't begin an extension: ".profile" and "a." both give the
  // bare number.
  if (dot == std::u16string::npos || dot == 0 || dot + 1 >= name.size()) return out;
  out += u'.';
  for (size_t i = dot + 1; i < name.size() && i <= dot + kShortExtMax; i++) {
    const char16_t c = name[i];
    if (c >= u'a' && c <= u'z') out += char16_t(c - u'a' + u'A');
    else if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out += c;
    else out += u'_';
  }
  return out;
}

// The result tells which path was taken, not success: "a?b.txt" becomes "a_b.txt" and gives false,
// while a second call on "a_b.txt" finds nothing to replace and turns it into a generated name
// such as "$000100.TXT". Only the generating path uses up a counter value.
bool NameValidate(std::u16string& name, bool renamedbefore, bool force, bool noext) {
  if (!force && !name.empty()) {
    bool changed = false;
    for (char16_t& c : name)
      if (isinvalid(c)) {
        c = u'_';
        changed = true;
      }
    if (changed) return false;
  }
  name = RecovFmtShortName(name, noext, _getautorenamecounter(renamedbefore));
  return true;
}

void NameIncCounter(std::u16string& name, bool hascounter) {
  if (name.size() > size_t(kRcvOutNameMax) + 1) name.resize(kRcvOutNameMax + 1);
  const size_t scan = std::min(name.size(), size_t(kRcvOutNameMax));
  size_t point = name.size();
  for (size_t i = scan; i-- > 0;)
    if (name[i] == u'.') {
      point = i;
      break;
    }
  if (point == 0 || (name.size() > kLongNameForDot && point < kLeadingDotZone)) point = name.size();
  uint32_t number = 0;
  // In "a(2).txt" point is 4; the digit scan stops at open = 2, "(2)" is erased, point becomes 1
  // and "(3)" goes in there. "a().txt" and counters of more than seven digits aren't recognized,
  // so they get a new "(1)" behind them.
  if (hascounter && point >= 3 && name[point - 1] == u')') {
    size_t open = point - 1, digits = 0;
    while (open > 0 && name[open - 1] >= u'0' && name[open - 1] <= u'9' &&
           digits < size_t(kMaxCounterDigits)) {
      open--;
      digits++;
    }
    if (digits > 0 && open > 0 && name[open - 1] == u'(') {
      for (size_t i = open; i < point - 1; i++) number = number * 10 + uint32_t(name[i] - u'0');
      name.erase(open - 1, point - (open - 1));
      point = open - 1;
    }
  }
  const std::string digits = "(" + std::to_string(number + 1) + ")";
  std::u16string counter(digits.begin(), digits.end());
  const size_t limit = size_t(kRcvOutNameMax) + 1;
  // A 256-unit name ending in ".txt" has its dot at 252. Adding "(1)" cuts 3 units, so 249 units
  // of stem, the counter and the extension make 256 again.
  if (name.size() + counter.size() > limit) {
    // The part before the insertion point gives way; the extension stays.
    size_t cut = name.size() + counter.size() - limit;
    cut = std::min(cut, point);
    size_t keep = point - cut;
    // The cut would fall inside a surrogate pair, so its first half goes as well.
    if (keep > 0 && keep < point && islowsurrogate(name[keep]) && ishighsurrogate(name[keep - 1]))
      keep--;
    name.erase(keep, point - keep);
    point = keep;
  }
  name.insert(point, counter);
  // Still too long only when the whole stem was given up and that wasn't enough; the tail is cut
  // then.
  if (name.size() > limit) name.resize(limit);
}

char16_t inttobase36(int32_t value) {
  if (value < 0 || value > 35) return u'?';
  return value < 10 ? char16_t(u'0' + value) : char16_t(u'a' + value - 10);
}

bool NameAddCounter(std::u16string& name, int32_t part, int32_t streampos, bool& counteradded) {
  if (part < 1) return true;
  char16_t places[kPartPlaces];
  if (part <= kPartDecimalMax) {
    places[0] = char16_t(u'0' + part / 100);
    places[1] = char16_t(u'0' + part / 10 % 10);
    places[2] = char16_t(u'0' + part % 10);
  } else {
    // Widened to 64 bits so that a large part can't overflow. The last part that fits is 34695,
    // written "zzz"; past it the name is left untouched.
    const int64_t v = int64_t(part) + kBase36Offset;
    if (v / 1296 > 35) return false;
    places[0] = inttobase36(int32_t(v / 1296));
    places[1] = inttobase36(int32_t(v / 36 % 36));
    places[2] = inttobase36(int32_t(v % 36));
  }
  size_t point = name.size();
  // streampos refers to the name as it is now. After the first call turns "a.txt:s" into
  // "a.txt.001:s", the caller must pass 9 instead of 5, or the places would overwrite "txt".
  if (streampos >= 0 && size_t(streampos) < name.size()) point = size_t(streampos);
  if (!counteradded) {
    const bool dot = point < kPartDotBefore && name.size() + kPartPlaces <= size_t(kRcvOutNameMax);
    const std::u16string ins = dot ? std::u16string(u".000") : std::u16string(u"000");
    name.insert(point, ins);
    point += ins.size();
    if (name.size() > size_t(kRcvOutNameMax)) {
      // No room: the name before the counter gives way, so that the counter and any stream
      // suffix stay whole.
      const size_t over = name.size() - size_t(kRcvOutNameMax);
      const size_t stem = point - kPartPlaces;
      size_t from = stem >= over ? stem - over : 0;
      if (from > 0 && islowsurrogate(name[from]) && ishighsurrogate(name[from - 1])) from--;
      const size_t n = std::min(stem - from, name.size());
      name.erase(from, n);
      point -= n;
      // The text before the counter was too short to make room. The name has already been altered
      // by then, and counteradded stays false.
      if (name.size() > size_t(kRcvOutNameMax)) return false;
    }
    counteradded = true;
  }
  if (point < kPartPlaces) return false;
  for (size_t i = 0; i < kPartPlaces; i++) name[point - kPartPlaces + i] = places[i];
  return true;
}

bool rcvname_hostsafe(std::u16string& name) {
  bool changed = false;
  for (size_t i = 0; i < name.size(); i++) {
    char16_t& c = name[i];
    // A surrogate without its pair has no UTF-8 form: it would make the host name invalid.
    const bool pair = ishighsurrogate(c) && i + 1 < name.size() && islowsurrogate(name[i + 1]);
    // Skips both halves; otherwise the next round would see the second half alone and replace it.
    if (pair) {
      i++;
      continue;
    }
    if (c == u'/' || iscontrol(c) || ishighsurrogate(c) || islowsurrogate(c)) {
      c = u'_';
      changed = true;
    }
  }
  if (name.empty()) {
    name = u"_";
    return true;
  }
  if (name == u"." || name == u"..") {
    name[0] = u'_';
    changed = true;
  }
  if (utf8len(name, 0, name.size()) <= kHostNameBytesMax) return changed;
  // Too long for the host: the stem is shortened, a short extension kept.
  size_t dot = name.rfind(u'.');
  // The 32 bytes include the dot. A longer extension is treated as part of the stem and cut from
  // the end with it.
  if (dot == std::u16string::npos || dot == 0 || utf8len(name, dot, name.size()) > kKeptExtBytesMax)
    dot = name.size();
  // With 100 three-byte characters and ".txt", 4 bytes are set aside and the stem shrinks to 83
  // characters, giving 249 + 4 = 253 bytes.
  const int extbytes = utf8len(name, dot, name.size());
  size_t end = dot;
  while (end > 0 && utf8len(name, 0, end) + extbytes > kHostNameBytesMax) end = dropchar(name, end);
  name.erase(end, dot - end);
  // The added '_' can push the name over the limit again, hence the last trimming loop after it.
  if (name.empty() || name[0] == u'.') name.insert(0, 1, u'_');
  while (utf8len(name, 0, name.size()) > kHostNameBytesMax) name.erase(dropchar(name, name.size()));
  return true;
}

}  // namespace vorn
