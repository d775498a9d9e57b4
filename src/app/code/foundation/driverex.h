// Beside the progress record of long operations: the one-line status text of the main
// window's status bar, the per-thread call trace that crash reports print, and the percentage
// helpers.
#pragma once

#include <cstdint>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"

namespace vorn {

// Percentages: value * scale / total in 64 bits, rounded toward minus infinity; a total of 0
// gives scale (so an empty total reads as 100 %).
int32_t uint32_to_percentex(uint32_t value, uint32_t total, int32_t scale);
int32_t int64_to_percentex(int32_t scale, int64_t value, int64_t total);
int32_t uint32_to_percentint(uint32_t value, uint32_t total);
int32_t int64_to_percentint(int64_t value, int64_t total);

// Creates the trace lock and the progress lock and installs the waits' event signaller (once,
// at start-up).
void DriverEx_Initialize();

// The status line: at most 400 characters, shown while younger than 3,000 ms.
constexpr int kStatusMaxChars = 400;
constexpr uint64_t kStatusVisibleMs = 3000;
constexpr uint64_t kStatusNotifyMs = 100;
// Main-window notifications.
constexpr int32_t kCmdNotifyUpdate = 2048, kCmdNotifyUpdateStatus = 2049;

bool WriteStatusStrWEx(const char16_t* text, bool force);  // nil clears; always true
bool WriteStatusStrW(const char16_t* text);
void StatusStrClear();
bool _WriteStatusFormatStrEx(TextArg format, const FmtArgs* args, bool force);
bool _WriteStatusFormatStr(TextArg format, const FmtArgs* args);
// Whether a status text is set and younger than 3,000 ms; an older one is cleared.
bool statusstrvisible();
// The current status text (at most 400 characters and a terminator); false when none is set.
bool statusstrget(char16_t* dst);
// Reads and clears the changed flag (the status bar redraws when it was set).
bool statusstrchanged();
void AfxNotifyUpdate();
void AfxNotifyUpdateStatus();

// The clock the status line uses, in milliseconds; tests replace it (nil restores the
// monotonic clock).
using TStatusClock = uint64_t (*)();
void statusstr_setclock(TStatusClock clock);

// The call trace: 256 entries of {thread id, routine id, parameter 1, parameter 2}.
constexpr int kTraceEntries = 256;
struct TTraceEntry {
  uint32_t thread, routine, param1, param2;
};
void tracefunc(uint32_t routine, uint32_t param, bool entering);
void traceparams(uint32_t p1, uint32_t p2);
// Copies the newest entries first; returns the number copied and zeroes the rest.
int traceget(TTraceEntry* dst, int count);
void tracereset();

}  // namespace vorn
