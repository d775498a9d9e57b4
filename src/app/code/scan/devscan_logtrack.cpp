// Scan-log track records: check values, the refresh before a save, the key lines and the
// comparison after a load.
#include "scan/devscan_logtrack.h"

#include <cstring>

#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/scanblock.h"
#include "foundation/scanner.h"
#include "foundation/sha1.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscanmod.h"

namespace vorn {

// Fixed for good: changing it makes every saved log look edited.
const char kLogTrackSalt[] = "vorn scan log track 1";

namespace {

// Any of these bits in a loaded record that lacks kTrackLoaded makes
// devscanmodule_logtrack_updateonload raise kTrackFlagged.
constexpr uint32_t kFlaggedBits = kTrackReserved | kTrackNewer | kTrackOlder | kTrackBuild;

// Least significant byte first on every host, so the signed bytes don't depend on the machine; p
// is a reference and moves on to the next field.
void put32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; i++) *p++ = uint8_t(v >> (8 * i));
}
void put64(uint8_t*& p, uint64_t v) {
  for (int i = 0; i < 8; i++) *p++ = uint8_t(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// The check value of a record's bytes: SHA-1 (continued from digest when given) over the record
// and the salt, folded into 64 bits.
uint64_t signbytes(const TSHA1Context* digest, const uint8_t* record, int bytes) {
  TSHA1Context sha;
  // Works on a copy, so the caller's running digest is not advanced by signing.
  if (digest) sha = *digest;
  else _sha1_initialize(sha);
  sha1_processblock(sha, record, bytes);
  // The - 1 leaves the string's terminating zero out of the digest.
  sha1_complete_ex(sha, kLogTrackSalt, ptrdiff_t(sizeof(kLogTrackSalt) - 1));
  const std::array<uint8_t, 20> d = sha1_digest(sha);
  uint64_t tail = 0;
  // Digest bytes 16 to 19 form a little-endian number that the shift moves to the high half, so
  // the low 32 bits of the result come from the first 16 digest bytes alone.
  for (int i = 3; i >= 0; i--) tail = (tail << 8) | d[size_t(16 + i)];
  return get64(d.data()) ^ get64(d.data() + 8) ^ (tail << 32);
}

uint32_t major(uint32_t v) { return v >> 16; }
uint32_t minor(uint32_t v) { return v & 0xFFFF; }

}  // namespace

// Fields are written one by one, so struct padding never enters the digest. Their order and widths
// are part of the check value: 4*4 + 8 + 4*4 + 5*8 = 80 bytes, which must equal kLogTrackBytes.
void devscan_logtracksign(const TSHA1Context* digest, const devscan_logtrack& t, uint64_t& sign) {
  uint8_t rec[kLogTrackBytes];
  uint8_t* p = rec;
  put32(p, t.version);
  put32(p, t.flags);
  put32(p, t.writerversion);
  put32(p, t.build);
  put64(p, t.valuescount);
  put32(p, t.orgversion);
  put32(p, t.orgbuild);
  put32(p, t.orgmodules);
  put32(p, t.orgscanflags);
  put64(p, t.orgfirst);
  put64(p, t.orglast);
  put64(p, t.orgblock);
  put64(p, t.orginc);
  put64(p, t.orgpos);
  // A 1.0 record (0x10000) ignores the digest handed in; a 1.1 record (0x10001) continues from it.
  sign = signbytes(t.version > logversion(1, 0) ? digest : nullptr, rec, kLogTrackBytes);
}

// The record's own sign is not among the 40 bytes, so a caller may pass t.sign as the output.
void devscanmodule_logtracksign(const devscan_modltrack& t, uint64_t& sign) {
  uint8_t rec[kModLTrackBytes];
  uint8_t* p = rec;
  put32(p, t.version);
  put32(p, t.flags);
  put32(p, t.writerversion);
  put32(p, t.build);
  put64(p, t.valuescount);
  put32(p, t.orgversion);
  put32(p, t.orgbuild);
  put32(p, t.orgword);
  // Signed here, but the store writes a constant 0 in its place and the load skips that value, so
  // it must stay 0 for a reloaded record to match.
  put32(p, t.zero);
  sign = signbytes(nullptr, rec, kModLTrackBytes);
}

// Turns the bits that devscanmodule_logtrack_updateonload left in ltrackpending into lasting
// flags, and signs the record again only when something differs.
void devscanmodule_logtrackupdate(tdevscan_module* m) {
  if (!m) return;
  devscan_modltrack& t = m->ltrack;
  const uint32_t build = m->ctx ? m->ctx->build : kDevscanBuild;
  uint32_t pending = m->ltrackpending;
  bool changed = false;
  if (pending & kTrackLoaded) {
    if (pending & kTrackNone) {
      t.orgword = 0;
    } else if (t.valuescount != 0 || t.sign != 0) {
      // The loaded fields are checked before anything below overwrites them; afterwards an edit
      // could no longer be detected.
      uint64_t sign = 0;
      devscanmodule_logtracksign(t, sign);
      if (sign != t.sign) pending |= kTrackChanged;
      if (t.build != build) pending |= kTrackBuild;
    }
  } else if (!(t.flags & kTrackLoaded) && t.orgbuild == 0) {
    // Neither loaded nor begun before: the section starts with this save. A nonzero orgbuild keeps
    // later saves from resetting the origin.
    t.orgversion = m->writerversion;
    t.orgbuild = build;
    t.orgword = 0;
    changed = true;
  }
  // Only bits the record does not hold yet count as news. With flags 0x40 and pending 0x40 this is
  // 0, and an unchanged value count then leaves the record and its sign as they were.
  const uint32_t newbits = pending & ~t.flags;
  const int64_t count = m->log_elementsnum();
  if (newbits || changed || uint64_t(count) != t.valuescount) {
    if (newbits || m->sectionversion != t.version) t.version = m->sectionversion;
    t.writerversion = m->writerversion;
    t.valuescount = uint64_t(count);
    t.build = build;
    t.flags |= pending;
    // Must come after every field assignment, since the check value covers them all.
    devscanmodule_logtracksign(t, t.sign);
  }
  m->ltrackpending = 0;
}

bool devscanmodule_logtrackstore(logwriter& w, const devscan_modltrack& t) {
  char line[512];
  FmtArgs a;
  // An origin version of 0 means none is known, and the line is left out.
  if (t.orgversion != 0) {
    a.l(major(t.orgversion)).l(minor(t.orgversion));
    FormatStr8(line, u"scan_vorg=%l.%l", &a, 255);
    if (!w.writeline(line, -1)) return false;
  }
  FmtArgs b;
  b.l(major(t.version)).l(minor(t.version)).l(t.flags);
  b.l(major(t.writerversion)).l(minor(t.writerversion)).l(t.build);
  b.I(t.valuescount).I(t.sign);
  FormatStr8(line, u"scan_modltrack=%l.%l:0x%lx:%l.%l:%l:%I:0x%Ix", &b, 511);
  if (!w.writeline(line, -1)) return false;
  FmtArgs c;
  // The constant 0 fills the position that devscanmodule_logtrackload parses but does not use.
  c.l(major(t.orgversion)).l(minor(t.orgversion)).I(uint64_t(t.orgbuild)).l(0u).l(t.orgword);
  FormatStr8(line, u"scan_modltrackorg=%l.%l:%I:0x%lx:0x%lx", &c, 255);
  return w.writeline(line, -1);
}

// True means the line was recognised, not that it parsed: a malformed track line is consumed and
// leaves the record unchanged.
bool devscanmodule_logtrackload(const char* line, devscan_modltrack& t) {
  if (!line) return false;
  auto u32 = [](const ScanArgs& a, size_t at) { return uint32_t(a.readUnsigned(at, 4)); };
  if (std::strncmp(line, "scan_modltrackorg=", 18) == 0) {
    ScanArgs a;
    // The declared sizes fix the offsets read below: 4 + 4 + 8 + 4 + 4 bytes put the build at 8
    // and the last word at 20.
    a.l().l().I().l().l();
    if (Scanf(line, u"scan_modltrackorg=%l.%l:%I:%l:%l", &a, false) != 0) return true;
    t.orgversion = logversion(u32(a, 0) & 0xFFFF, u32(a, 4) & 0xFFFF);
    t.orgbuild = uint32_t(a.readUnsigned(8, 8));
    t.orgword = u32(a, 20);
    return true;
  }
  if (std::strncmp(line, "scan_modltrack=", 15) == 0) {
    ScanArgs a;
    // Six 4-byte values take offsets 0 to 23, so the two 8-byte ones sit at 24 and 32.
    a.l().l().l().l().l().l().I().I();
    if (Scanf(line, u"scan_modltrack=%l.%l:%l:%l.%l:%l:%I:%I", &a, false) != 0) return true;
    t.version = logversion(u32(a, 0) & 0xFFFF, u32(a, 4) & 0xFFFF);
    t.flags = u32(a, 8);
    t.writerversion = logversion(u32(a, 12) & 0xFFFF, u32(a, 16) & 0xFFFF);
    t.build = u32(a, 20);
    t.valuescount = a.readUnsigned(24, 8);
    t.sign = a.readUnsigned(32, 8);
    return true;
  }
  if (std::strncmp(line, "scan_vorg=", 10) == 0) {
    ScanArgs a;
    a.l().l();
    if (Scanf(line, u"scan_vorg=%l.%l", &a, false) == 0)
      t.orgversion = logversion(u32(a, 0) & 0xFFFF, u32(a, 4) & 0xFFFF);
    return true;
  }
  return false;
}

// Needs the section's values already read, because it compares their count. Findings go to
// ltrackpending and the record stays untouched, so the next update can still verify its check
// value. With equal writer versions result keeps the caller's value.
void devscanmodule_logtrack_updateonload(tdevscan_module* m, int32_t& result) {
  if (!m) return;
  const devscan_modltrack& t = m->ltrack;
  if (t.sign == 0 && t.valuescount == 0 && t.orgversion == 0 && t.orgbuild == 0) {
    m->ltrackpending |= kTrackNone;
    result = kTrackLoadNone;
  } else {
    if (!(t.flags & kTrackLoaded) && (t.flags & kFlaggedBits)) m->ltrackpending |= kTrackFlagged;
    if (uint64_t(m->log_elementsnum()) != t.valuescount) m->ltrackpending |= kTrackCount;
    // Plain integer comparison orders versions because major is in the high half: 2.1 (0x20001) is
    // above 1.9 (0x10009).
    if (m->writerversion > t.writerversion) {
      m->ltrackpending |= kTrackOlder;
      result = kTrackLoadOlder;
    } else if (m->writerversion < t.writerversion) {
      m->ltrackpending |= kTrackNewer;
      result = kTrackLoadNewer;
    }
  }
  // Set even when no track was found, so the next update takes its loaded branch instead of
  // recording a new origin.
  m->ltrackpending |= kTrackLoaded;
}

}  // namespace vorn
