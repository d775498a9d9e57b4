// Scan-log track records: the versions, build number, value count and scan parameters that the
// context and every module keep about the log they were saved to or loaded from, and the 64-bit
// check value that tells whether a track was edited after it was written. After a load the
// comparison sets track flags that the scan window turns into warnings.
//
// The check value is the first 8 bytes (little-endian) of the SHA-1 digest of the record's
// signed part followed by kLogTrackSalt, XOR the next 8, XOR the low 4 bytes of the last 4 put
// in the high half. It is fixed: logs must load on every later build (a golden test holds it).
#pragma once

#include <cstdint>

namespace vorn {

class logwriter;
class tdevscan_module;
struct TSHA1Context;

// Versions: major in the high 16 bits, minor in the low 16 bits.
constexpr uint32_t logversion(uint32_t major, uint32_t minor) { return (major << 16) | minor; }
constexpr uint32_t kLogTrackVersion = logversion(1, 1);

// Track flags.
enum : uint32_t {
  kTrackNone = 1,        // the loaded log has no track for this part (or the log is being begun)
  kTrackChanged = 2,     // the check value does not match: edited after it was written
  kTrackCount = 4,       // the number of values does not match: the section is incomplete
  kTrackFlagged = 8,     // an earlier save had flagged the log
  kTrackReserved = 0x10,
  kTrackLoaded = 0x40,   // the track was loaded from a log
  kTrackNewer = 0x80,    // written by a newer writer version
  kTrackOlder = 0x100,   // written by an older writer version
  kTrackBuild = 0x200,   // written by another build
};
// Load results given back to the module loader.
constexpr int32_t kTrackLoadOlder = 1, kTrackLoadNewer = 2, kTrackLoadNone = 3;

// The text the digest takes after a record.
extern const char kLogTrackSalt[];

// The context's track record (80 bytes, all covered by the check value).
struct devscan_logtrack {
  uint32_t version = 0;        // of the log format
  uint32_t flags = 0;          // accumulated over the saves
  uint32_t writerversion = 0;
  uint32_t build = 0;          // of the writing program
  uint64_t valuescount = 0;    // total of the modules' value counts
  uint32_t orgversion = 0;     // when the log was begun: version, build, module mask, scan flags,
  uint32_t orgbuild = 0;       // first and last byte of the range, block size, jump increment
  uint32_t orgmodules = 0;     // and scan position in bytes
  uint32_t orgscanflags = 0;
  uint64_t orgfirst = 0;
  uint64_t orglast = 0;
  uint64_t orgblock = 0;
  uint64_t orginc = 0;
  uint64_t orgpos = 0;
};
constexpr int kLogTrackBytes = 80;

// A module's track record: a signed part of 40 bytes and its check value.
struct devscan_modltrack {
  uint32_t version = 0;        // of the module's log section
  uint32_t flags = 0;          // accumulated over the saves
  uint32_t writerversion = 0;
  uint32_t build = 0;
  uint64_t valuescount = 0;    // the module's `log_elementsnum` when written
  uint32_t orgversion = 0;     // when the section was begun
  uint32_t orgbuild = 0;
  uint32_t orgword = 0;        // a word of the beginning (0 in every module of this program)
  uint32_t zero = 0;
  uint64_t sign = 0;           // check value
};
constexpr int kModLTrackBytes = 40;

// The check value of the context's record; digest nil starts a fresh SHA-1, else the digest
// continues from the state handed in (records of a version above 1.0).
void devscan_logtracksign(const TSHA1Context* digest, const devscan_logtrack& track,
                          uint64_t& sign);
// The check value of a module's record.
void devscanmodule_logtracksign(const devscan_modltrack& track, uint64_t& sign);
// Refreshes the module's record before a save.
void devscanmodule_logtrackupdate(tdevscan_module* module);
// Writes the module's "scan_vorg=", "scan_modltrack=" and "scan_modltrackorg=" lines; false as
// soon as one cannot be written.
bool devscanmodule_logtrackstore(logwriter& writer, const devscan_modltrack& track);
// Parses a "scan_vorg=", "scan_modltrack=" or "scan_modltrackorg=" line into the record; false
// when the line is none of them.
bool devscanmodule_logtrackload(const char* line, devscan_modltrack& track);
// Compares the loaded record with the module after its section was read; may set result to
// kTrackLoadOlder, kTrackLoadNewer or kTrackLoadNone.
void devscanmodule_logtrack_updateonload(tdevscan_module* module, int32_t& result);

}  // namespace vorn
