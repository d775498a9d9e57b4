// RAID descriptions: the key lines, the rotation rows and one line per member, written and read.
#include "devices/devraidinfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devinitopen.h"
#include "devices/devraidmap.h"
#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Turns a raidparams record into description text and back. raid_storeinfo sends each line through
// FWrite, whose LineSink hides whether it lands in a file, in a buffer or is just counted.
// raid_loadinfoex picks out lines by key, passes member lines to readmember with a LoadState
// carried from one to the next, and applies the rotation table last, because its row width is the
// member count. The flags line must come before the member lines, since it decides how an image
// member is added.
constexpr const char* kKeyType = "raidtype=";
constexpr const char* kKeyStripe = "stripe=";
constexpr const char* kKeyBps = "raidbps=";
constexpr const char* kKeyDelay = "raiddelay=";
constexpr const char* kKeyFlags = "raidflags=";
constexpr const char* kKeyRotation = "raidrotation=";
constexpr const char* kKeyMember = "dev=";
// The earlier form of a NULL member: dev=0,"",{0,0,0,0},<start>,<size>.
constexpr std::string_view kOldNull = "0,\"\",{0,0,0,0},";
constexpr size_t kRotLineWidth = 80;
// Dropped on loading: these bits tell whether scan results follow in the file at hand, which
// raid_loadinfofromHandle works out anew each time.
constexpr uint32_t kFlagsNeverLoaded = kRaidCalcScan | kRaidScanLog;

// ---- Writing ----

// Where the lines go: a file, a buffer, or nowhere (counting).
struct LineSink {
  int32_t fd = -1;
  char* buffer = nullptr;
  uint32_t size = 0;
  uint32_t used = 0;   // bytes in the buffer, without its zero
  uint32_t total = 0;  // characters written
  // Set by the first line that fails; later FWrite calls then do nothing, so callers may ignore
  // their results.
  bool failed = false;
};

// Writes one line. In a buffer (and when counting) a line ending with '\' loses it and gets no
// line feed, so that continuation lines join into one.
bool FWrite(LineSink& w, std::string_view line) {
  if (w.failed) return false;
  if (w.fd >= 0) {
    int32_t n = FWriteNullStrEx8(w.fd, line.data(), int32_t(line.size()));
    if (n <= 0) return !(w.failed = true);
    w.total += uint32_t(n);
    return true;
  }
  bool joined = !line.empty() && line.back() == '\\';
  if (joined) line.remove_suffix(1);
  if (w.buffer) {
    // One byte stays reserved for the closing zero: with size 10 and used 4, room is 5. Comparing
    // first keeps the unsigned subtraction from wrapping.
    const uint32_t room = w.size > w.used + 1 ? w.size - w.used - 1 : 0;
    if (line.size() > room) return !(w.failed = true);
    std::memcpy(w.buffer + w.used, line.data(), line.size());
    w.used += uint32_t(line.size());
    if (!joined) {
      // A line that fits exactly is kept without its line feed: with size 10, nine characters fill
      // the buffer, and the next line that is not empty fails.
      if (w.used + 1 < w.size) w.buffer[w.used++] = '\n';
      else w.used = w.size ? w.size - 1 : 0;  // the line feed uses up the space
    }
    w.buffer[w.used] = 0;
  }
  w.total += uint32_t(line.size()) + (joined ? 0 : 1);
  return true;
}

std::string num(const char* fmt, long long v) {
  char b[32];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

// Kinds from kRaid6Forward to kRaidCustom share the code -1, because the rotation table carries
// their layout; raid_loadinfoex reads -1 as kRaidCustom and lets raid_gettype settle the kind from
// the table.
int32_t storedtype(uint8_t t) {
  if (t >= kRaid6Forward && t <= kRaidCustom) return -1;
  if (t == kRaidJbod) return -2;
  if (t == kRaidDiffChain) return -3;
  return t;
}

// Writes one cell per member and row, with a comma after each cell but the last. A line ends in
// '\' when more of the table follows, and readrotation goes on to the next line by that sign.
void writerotation(LineSink& w, const raidparams& r) {
  const raidrottable& t = *r.rot;
  const size_t n = r.members.size();
  if (n == 0) return;
  const size_t rows = std::min<size_t>(t.rows, kRaidRotCells / n), cells = rows * n;
  FWrite(w, std::string(kKeyRotation) + "\\");
  std::string cur;
  for (size_t row = 0; row < rows; row++) {
    for (size_t m = 0; m < n; m++) {
      const size_t i = row * n + m;
      cur += num("%3lld", t.forward[i]);
      if (i + 1 < cells) cur += ',';
      // Cells of three characters and a comma take four, so a row of 24 members breaks after 20
      // cells and puts 4 on the next line. After a row's last cell the row's own '\' follows
      // instead.
      if (cur.size() >= kRotLineWidth && m + 1 < n) {
        FWrite(w, cur + "\\");
        cur.clear();
      }
    }
    if (row + 1 < rows) cur += '\\';
    FWrite(w, cur);
    cur.clear();
  }
}

// ---- Reading ----

bool startswith(const char* line, const char* key) {
  return std::strncmp(line, key, std::strlen(key)) == 0;
}

void skipblanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A signed decimal number that fits in 64 bits; the text it used is removed from s.
bool takeint(std::string_view& s, int64_t& v) {
  skipblanks(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  size_t k = 0;
  for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; k++) {
    // Stops before u * 10 + digit could pass INT64_MAX, so the negation below cannot overflow;
    // INT64_MIN itself is refused.
    if (u > (uint64_t(INT64_MAX) - uint64_t(s[k] - '0')) / 10) return false;
    u = u * 10 + uint64_t(s[k] - '0');
  }
  if (k == 0) return false;
  s.remove_prefix(k);
  v = neg ? -int64_t(u) : int64_t(u);
  return true;
}

// The whole rest of a key line as one number: decimal, or hexadecimal after "0x" when allowed.
bool valueof(const char* line, const char* key, int64_t& v, bool allowhex = false) {
  std::string_view s(line + std::strlen(key));
  skipblanks(s);
  if (allowhex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    uint64_t u = 0;
    size_t k = 0;
    for (; k < s.size() && std::isxdigit(uint8_t(s[k])); k++) {
      // Four bits must be free for the next digit: 16 significant digits pass, a 17th fails. A
      // value with the top bit set turns negative in v, which the caller's v > 0 test rejects.
      if (u >> 60) return false;
      const char c = char(s[k] | 0x20);
      u = u * 16 + uint64_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (k == 0) return false;
    s.remove_prefix(k);
    v = int64_t(u);
  } else if (!takeint(s, v)) {
    return false;
  }
  skipblanks(s);
  return s.empty() || s == "\r";
}

// The values of "raidrotation=": each a number followed by a comma; a '\' in place of the next
// value continues on the next line; the first value without a comma is the last.
void readrotation(TTextFileEx& reader, char* line, std::vector<int16_t>& values) {
  std::string text(line + std::strlen(kKeyRotation));
  std::string_view s(text);
  for (;;) {
    skipblanks(s);
    if (s.empty() || s.front() == '\\') {
      if (s.empty() || !reader.loadgetnextstr(line)) return;
      text.assign(line);
      s = text;
      continue;
    }
    int64_t v = 0;
    if (!takeint(s, v)) return;
    // A value that is no cell of a table is stored as one that holds no data.
    values.push_back(v >= -2 && v < int64_t(kRaidRotCells) ? int16_t(v) : kRotQ);
    skipblanks(s);
    if (values.size() >= kRaidRotCells || s.empty() || s.front() != ',') return;
    s.remove_prefix(1);
  }
}

// "start:size::" in front of a member's device line.
bool memberhead(std::string_view& s, uint64_t& start, uint64_t& size) {
  // "63:1000::" gives start 63 and size 1000 and leaves s at the device line. On failure start and
  // size stay untouched, though s may be partly consumed.
  int64_t a = 0, b = 0;
  if (!takeint(s, a) || s.empty() || s.front() != ':') return false;
  s.remove_prefix(1);
  if (!takeint(s, b) || s.substr(0, 2) != "::") return false;
  s.remove_prefix(2);
  if (a < 0 || b < 0 || uint64_t(a) > kRaidMaxSectors || uint64_t(b) > kRaidMaxSectors)
    return false;
  start = uint64_t(a);
  size = uint64_t(b);
  return true;
}

struct LoadState {
  TUIObjectCtrl* owner = nullptr;
  const char16_t* basepath = nullptr;
  bool loadmembers = true;
  bool silent = false;  // the user ticked "Do not show this message again"
  int32_t counted = 0;
  bool failed = false;
};

// One "dev=" line.
void readmember(LoadState& st, raidparams& r, const char* line) {
  std::string_view s(line + std::strlen(kKeyMember));
  // Member lines past the limit are ignored and do not fail the load.
  if (st.counted >= kRaidMaxMembers) return;
  if (s.substr(0, kOldNull.size()) == kOldNull) {
    s.remove_prefix(kOldNull.size());
    int64_t a = 0, b = 0;
    if (!takeint(s, a) || s.empty() || s.front() != ',') return;
    s.remove_prefix(1);
    if (!takeint(s, b) || b < 0 || uint64_t(b) > kRaidMaxSectors) return;
    st.counted++;
    if (st.loadmembers && raid_addnulldisk(r, uint64_t(b)) < 0) st.failed = true;
    return;
  }
  uint64_t start = 0, size = 0;
  if (!memberhead(s, start, size)) return;
  st.counted++;
  if (!st.loadmembers) return;
  const std::string devline(s);
  devline_fields f;
  const bool scanned = devinit_scanline(st.basepath, devline.c_str(), true, f) == devline_error::ok;
  // Sees the flags read so far, so a flags line placed after a member would not affect it;
  // raid_storeinfo writes the flags first.
  if ((r.raidflags & (kRaidOpenRead | kRaidOpenWrite)) && scanned && f.kind == 2) {
    // Opened on demand by the I/O path.
    if (raid_addimagepath(r, f.path.c_str(), start, size) < 0) st.failed = true;
    else r.members.back().flags = kMemberOpenRead | kMemberOpenWrite | kMemberImage;
    return;
  }
  devinitparams p;
  if (_devinit_paramsfromstring(nullptr, p, st.basepath, devline.c_str())) {
    if (p.isnull) {
      if (raid_addnulldiskex(r, nullptr, nullptr, start, size) < 0) st.failed = true;
    } else if (raid_adddiskat(st.owner, r, int32_t(r.members.size()), p, start, size, true) < 0) {
      // The member was not added, so p is still this function's to release; after a successful add
      // the member shares its open state.
      close_device_initparams(p);
      st.failed = true;
    }
    return;
  }
  // A device that cannot be opened stands as a NULL member that keeps its line, so that the
  // set still opens and the member is rebuilt from the others or replaced.
  if (st.owner && !st.silent) {
    char16_t path[kDevPathMax + 1];
    devinit_pathfromstring(st.basepath, devline.c_str(), path);
    std::u16string text = loadstrW(kMsgErrorReadingFile);
    text += u"\n";
    text += path;
    st.silent = dev_message(st.owner, text.c_str(), true);
  }
  // Start and size stay as written: an absent member of 1000 sectors still fills 1000 sectors, and
  // in a spanned set the members after it keep their offsets.
  if (raid_addnulldiskex(r, devline.c_str(), nullptr, start, size) < 0) st.failed = true;
}

}  // namespace

uint32_t raid_storeinfo(raidparams& r, const char16_t* basepath, int32_t fd, const char* header,
                        char* buffer, uint32_t size, bool jbodcomments, bool unquoted) {
  LineSink w;
  w.fd = fd;
  w.buffer = fd >= 0 ? nullptr : buffer;
  w.size = size;
  if (w.buffer && size) w.buffer[0] = 0;
  if (header) FWrite(w, header);
  FWrite(w, kKeyType + num("%lld", storedtype(r.raidtype)));
  FWrite(w, kKeyStripe + num("%lld", r.stripe));
  FWrite(w, kKeyBps + num("%lld", r.raidbps));
  FWrite(w, kKeyDelay + num("%lld", r.delay));
  if (r.raidflags) FWrite(w, kKeyFlags + num("0x%llx", r.raidflags));
  if (r.raidtype >= kRaid4 && r.raidtype <= kRaidCustom) writerotation(w, r);
  // Running start of each member in the set. Sizes of 1000 and 500 give the comments ;LBA:0,1000
  // and ;LBA:1000,500, which loading skips because they match no key.
  uint64_t first = 0;
  std::vector<char> dev(kDevPathMax * 2 + 128);
  for (const raidmember& m : r.members) {
    if (jbodcomments && r.raidtype == kRaidJbod)
      FWrite(w, std::string(m.params.isnull ? ";NULL-LBA:" : ";LBA:") + num("%llu", first) +
                    "," + num("%llu", m.size));
    first += m.size;
    devinit_paramstostring(m.params, dev.data(), false, int(dev.size() - 1), basepath, true,
                           unquoted);
    FWrite(w, kKeyMember + num("%llu", m.start) + ":" + num("%llu", m.size) + "::" + dev.data());
  }
  // A buffer can still hold the lines that fitted; 0 marks them as incomplete, and the description
  // path stays as it was.
  if (w.failed) return 0;
  if (basepath) {
    r.descpath = basepath;
    if (r.descpath.size() > kRaidDescPathMax) r.descpath.resize(kRaidDescPathMax);
  }
  return w.total;
}

// Resets r, then lets each valid key line replace a value; one out of range leaves the value
// before it in place. Without loadmembers it succeeds with an empty member list once a member line
// was counted, and the table is not applied.
bool raid_loadinfoex(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                     TTextFileEx& reader, char* line, bool loadmembers, raidparams& r,
                     int32_t* counted) {
  raid_initparams(r);
  if (counted) *counted = 0;
  char* l = line ? line : reader.ownline;
  if (!l) return false;
  if (section && !reader.loadseekstr(section, l)) return false;
  LoadState st;
  st.owner = owner;
  st.basepath = basepath;
  st.loadmembers = loadmembers;
  std::vector<int16_t> rotation;
  bool hasrotation = false;
  while (!st.failed && reader.loadgetnextstr(l)) {
    int64_t v = 0;
    if (startswith(l, kKeyType)) {
      if (!valueof(l, kKeyType, v)) continue;
      if (v >= 0 && v <= kRaidDiffChain) r.raidtype = uint8_t(v);
      else if (v == -1) r.raidtype = kRaidCustom;
      else if (v == -2) r.raidtype = kRaidJbod;
      else if (v == -3) r.raidtype = kRaidDiffChain;
    } else if (startswith(l, kKeyStripe)) {
      if (valueof(l, kKeyStripe, v) && v > 0 && v <= int64_t(kRaidMaxStripe))
        r.stripe = uint32_t(v);
    } else if (startswith(l, kKeyBps)) {
      // The upper bound is tested before the cast, or 4294967808 would be cut to 512 and pass.
      if (valueof(l, kKeyBps, v) && v > 0 && v <= 65536 && raid_validbps(uint32_t(v)))
        r.raidbps = uint32_t(v);
    } else if (startswith(l, kKeyDelay)) {
      if (valueof(l, kKeyDelay, v) && v > 0 && v <= int64_t(kRaidMaxDelay))
        r.delay = uint32_t(v);
    } else if (startswith(l, kKeyFlags)) {
      if (valueof(l, kKeyFlags, v, true) && v > 0 && v <= int64_t(UINT32_MAX))
        r.raidflags = uint32_t(v) & ~kFlagsNeverLoaded;
    } else if (startswith(l, kKeyRotation)) {
      rotation.clear();
      hasrotation = true;
      readrotation(reader, l, rotation);
    } else if (startswith(l, kKeyMember)) {
      readmember(st, r, l);
    }
  }
  if (counted) *counted = st.counted;
  // One failed member voids the whole load, and the members already added are released; a
  // description without member lines fails too.
  if (st.failed || st.counted == 0) {
    raid_doneparams(r);
    return false;
  }
  const size_t n = r.members.size();
  if (hasrotation && n > 0) {
    raidrottable& t = *r.rot;
    // Rounds up so that a short last row is kept: 7 values for 3 members make 3 rows, with the 2
    // missing cells filled with kRotQ. The cap below then keeps whole rows inside the table.
    size_t rows = (rotation.size() + n - 1) / n;
    rows = std::min(rows, kRaidRotCells / n);
    t.rows = uint32_t(rows);
    for (size_t i = 0; i < rows * n; i++) t.forward[i] = i < rotation.size() ? rotation[i] : kRotQ;
    uint32_t delay = r.delay;
    r.raidtype = uint8_t(raid_gettype(r.raidtype, uint32_t(n), false, t, delay));
    r.delay = delay;
  }
  raid_updatesize(r, !hasrotation);
  return true;
}

bool _raid_loadinfo(TUIObjectCtrl* owner, const char16_t* basepath, const char* section,
                    TTextFileEx& reader, char* line, raidparams& r) {
  return raid_loadinfoex(owner, basepath, section, reader, line, true, r);
}

}  // namespace vorn
