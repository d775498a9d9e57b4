// The I/O settings record: defaults from the configuration, the "[ioparams]" section of
// I/O-settings files, and the line reader that the section reader runs on.
#include "devices/devparams.h"

#include <unistd.h>

#include <cstring>

#include "devices/devcfg.h"
#include "foundation/argblock.h"
#include "foundation/scanblock.h"
#include "foundation/scanner.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Stores the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
// getfiller undoes it, so a filler survives a save and a load.
void putfiller(uint8_t (&dst)[4], uint32_t v) {
  for (int i = 0; i < 4; i++) dst[i] = uint8_t(v >> (8 * i));
}

uint32_t getfiller(const uint8_t (&src)[4]) {
  // Each byte is widened before its shift; a plain uint8_t would promote to int, and 0x80 or more
  // shifted by 24 would reach the sign bit.
  return uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
}

// Matches the whole line against "key=%h" or "key=%l"; the value read.
bool keyvalue(const std::string& line, const char16_t* pattern, bool sixteen, int64_t& v) {
  // The flag sixteen must agree with the pattern, since it picks both the argument slot and how it
  // is read back: two bytes unsigned for %h, four bytes signed for %l. On a mismatch v stays
  // untouched.
  ScanArgs a;
  if (sixteen) a.h(); else a.l();
  if (Scanf(line.c_str(), pattern, &a, false) != 0) return false;
  v = sixteen ? int64_t(a.readUnsigned(0, 2)) : a.readSigned(0, 4);
  return true;
}

}  // namespace

// A null device is neither image nor disk, so isnull is tested as well; devinit_paramstostring
// relies on this to choose the kind it writes.
[[gnu::hot]]
bool devinitparams_isimagefile(const devinitparams& p) { return !p.isnull && !p.isphysical; }

void devinit_setdefiosets(iosets& s) {
  // Starts from a blank record because the bad-range state has no configuration value and must not
  // carry over from earlier use.
  s = iosets{};
  s.queryioerrors = s.queryioerrors_op = devcfg::queryioerrors != 0;
  s.querydrivenotready = s.querydrivenotready_op = devcfg::querydrivenotready != 0;
  s.retries = devcfg::retries;
  s.seekretries = devcfg::seekretries;
  s.deviojump = devcfg::deviojump;
  s.deviojumpreturn = devcfg::deviojumpreturn != 0;
  putfiller(s.skipfiller, devcfg::devioskipfiller);
  s.buffer = devcfg::buffer;
  s.scsitimeout = devcfg::scsitimeout;
  s.handleresetonerror = devcfg::handleresetonerror != 0;
  s.autoresume = devcfg::autoresume != 0;
  s.badfilleron = devcfg::deviobadfilleron != 0;
  putfiller(s.badfiller, devcfg::deviobadfiller);
}

void devinit_moveiosets(const iosets& src, iosets& dst) { dst = src; }
void devinit_copyiosets(const iosets& src, iosets& dst) { dst = src; }
void devinit_cleariosets(iosets&) {}

// ---- "[ioparams]" ----

void devinit_loadiosets(iosets& s, TTextFileEx& reader, char* linebuf) {
  static constexpr char kBad[] = "deviobadfiller=";
  // Keys missing from the section leave their fields as the caller had them, unknown lines are
  // skipped, and a repeated key takes its last value.
  while (reader.loadgetnextstr(linebuf)) {
    const std::string line(linebuf ? linebuf : reader.ownline);
    int64_t v;
    if (keyvalue(line, u"queryioerrors=%h", true, v)) {
      s.queryioerrors = v != 0;
    } else if (keyvalue(line, u"querydrivenotready=%h", true, v)) {
      s.querydrivenotready = v != 0;
    } else if (keyvalue(line, u"retries=%h", true, v)) {
      s.retries = uint32_t(v > devcfg::kMaxRetries ? devcfg::kMaxRetries : v);
    } else if (keyvalue(line, u"seekretries=%h", true, v)) {
      s.seekretries = uint32_t(v > devcfg::kMaxRetries ? devcfg::kMaxRetries : v);
    } else if (keyvalue(line, u"buffer=%l", false, v)) {
      // The sign is tested before the conversion: -1 gives 0, where a bare cast would give
      // 4,294,967,295.
      s.buffer = v <= 0 ? 0 : v > devcfg::kMaxBuffer ? devcfg::kMaxBuffer : uint32_t(v);
    } else if (keyvalue(line, u"deviojump=%l", false, v)) {
      s.deviojump = uint32_t(v);
    } else if (keyvalue(line, u"deviojumpreturn=%l", false, v)) {
      s.deviojumpreturn = v != 0;
    } else if (keyvalue(line, u"devioskipfiller=%l", false, v)) {
      putfiller(s.skipfiller, uint32_t(v));
    } else if (line.compare(0, sizeof kBad - 1, kBad) == 0) {
      std::string rest = line.substr(sizeof kBad - 1);
      if (keyvalue(rest, u"%l", false, v)) {
        putfiller(s.badfiller, uint32_t(v));
        s.badfilleron = 1;
      } else {
        s.badfilleron = 0;
      }
    } else if (keyvalue(line, u"scsitimeout=%l", false, v)) {
      s.scsitimeout = uint32_t(v);
    } else if (keyvalue(line, u"handleresetonerror=%l", false, v)) {
      s.handleresetonerror = v != 0;
    } else if (keyvalue(line, u"autoresume=%l", false, v)) {
      s.autoresume = v != 0;
    }
  }
  // Done after the loop, so the working copies follow the final settings even when their lines
  // were absent.
  s.queryioerrors_op = s.queryioerrors;
  s.querydrivenotready_op = s.querydrivenotready;
}

bool devinit_loadiosetsex(iosets& s, TTextFileEx& reader, char* line) {
  reader.loadreset(line);
  // Without the section s is left unchanged.
  if (!reader.loadseekstr("[ioparams]", line)) return false;
  devinit_loadiosets(s, reader, line);
  return true;
}

bool devinit_storeiosets(const iosets& s, int32_t handle) {
  struct Line {
    const char16_t* format;
    uint32_t value;
    bool sixteen;
  };
  // As in keyvalue, the last column must match the width in the format. A switched-off filler is
  // written as the bare key, which devinit_loadiosets reads back as off.
  const Line lines[] = {
      {u"queryioerrors=%h", s.queryioerrors != 0, true},
      {u"querydrivenotready=%h", s.querydrivenotready != 0, true},
      {u"retries=%h", s.retries, true},
      {u"seekretries=%h", s.seekretries, true},
      {u"buffer=%l", s.buffer, false},
      {u"deviojump=%l", s.deviojump, false},
      {u"deviojumpreturn=%l", s.deviojumpreturn != 0, false},
      {u"devioskipfiller=0x%lX", getfiller(s.skipfiller), false},
      {s.badfilleron ? u"deviobadfiller=0x%lX" : u"deviobadfiller=", getfiller(s.badfiller), false},
      {u"scsitimeout=%l", s.scsitimeout, false},
      {u"handleresetonerror=%l", s.handleresetonerror != 0, false},
      {u"autoresume=%l", s.autoresume != 0, false},
  };
  char buf[512];
  for (const Line& l : lines) {
    FmtArgs a;
    if (l.sixteen) a.h(uint16_t(l.value)); else a.l(l.value);
    int n = FormatStr8(buf, l.format, &a, 511);
    // Stops at the first failed write, leaving the earlier lines in the file; writefile therefore
    // works on a temporary file and deletes it on failure.
    if (!FWriteNullStr8(handle, buf, n)) return false;
  }
  return true;
}

bool devinit_confirmsaveiosets(TUIObjectCtrl*, const iosets&) { return true; }

}  // namespace vorn
