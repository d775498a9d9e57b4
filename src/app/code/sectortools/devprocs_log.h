// The copy log: a text file of START and STOP lines, unit lines and range lines, written behind
// a copy so that it can be continued, and loaded back into the copy record's range list.
#pragma once

#include <cstdint>

#include "sectortools/devprocs.h"

namespace vorn {

class TWindow;

// Kinds of logged events.
constexpr int32_t kLogNone = 0, kLogRange = 1, kLogStart = 2, kLogStop = 3;
// Texts.
constexpr int32_t kStrCouldNotWrite = 1652;       // "Could not write to"
constexpr int32_t kStrReadingCopyLog = 2770;      // "Reading copy log..."
constexpr int32_t kStrLoadBeyond = 2771;          // the out-of-bounds question
constexpr int32_t kStrCouldNotLoadRanges = 2772;  // "Could not load copied ranges"
// The longest line the reader takes; longer ones are skipped whole.
constexpr size_t kCopyLogLineMax = 4095;
// Units a "logsec=" line may set: powers of two up to this.
constexpr uint32_t kCopyLogUnitMax = 1048576;

// One logged event, pending until it is written.
struct devcopylogrec {
  int32_t kind = kLogNone;
  int32_t status = 0;  // a file-system result code: 0, 32789 skipped, else an error
  int64_t start = 0;   // relative to the source offset
  int64_t end = 0;
  uint8_t downward = 0;  // fourth column: produced by blocks going downward
  int64_t key1 = 0;      // merge keys, not written
  int64_t key2 = 0;
  uint8_t reverse = 0;  // third column: a reverse copy
};

// The writer's state, held with the engine's working copy of the record.
struct devcopylog {
  devcopyparams* rec = nullptr;
  device* logdev = nullptr;  // the source device, else the destination device
  int32_t pass = 1;
  devcopylogrec pending;
  int64_t filepos = 0;  // where the line that may still be rewritten begins
  int32_t linelen = 0;  // its length, 0 when no line may be rewritten
  devcopylogrec last;   // the range line written last (start and end as written)
};

// One range line (without its line end) into buf, at most 127 characters; its length.
int devcopylog_format(char* buf, char letter, int32_t pass, bool downward, bool reverse,
                      int64_t start, int64_t end);
// Parses a range line; start and end in bytes (the record's log unit applied). False for
// anything else, and for a line whose numbers overflow.
bool devcopylog_scanf(const devcopyparams& rec, const char* line, char& letter, int32_t& pass,
                      int64_t& start, int64_t& end, bool& reverse, bool& downward);
// Loads the record's open log into its range list and resume information. The owner is the
// window of the out-of-bounds question (nil: no question), which ask allows. False when the
// list cannot grow (the caller says "Could not load copied ranges") or the user cancelled.
bool devcopy_loadranges(TWindow* owner, bool ask, devcopyparams& rec);
// The out-of-bounds question of a load: 1 load beyond, 0 omit, -1 cancel.
int32_t q_loadbeyond(TWindow* owner, devcopyparams& rec);

// Records one event; true at once when the record has no open log.
bool _DevCopy_Log(devcopylog& log, int32_t kind, int64_t length, bool flushnow, bool nomerge,
                  int32_t status, bool reverse, int64_t key2, int64_t key1, bool downward,
                  int64_t position);
// Writes the pending record.
bool DevCopy_LogFlush(devcopylog& log);
// True when the record's log is open for writing.
bool devcopylog_enabled(const devcopyparams& rec);

}  // namespace vorn
