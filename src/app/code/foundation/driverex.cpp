// Percentages, the status line and the call trace.
#include "foundation/driverex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/datetime.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_wait.h"
#include "foundation/uihooks.h"

namespace vorn {

// ---- Percentages ----

int32_t uint32_to_percentex(uint32_t value, uint32_t total, int32_t scale) {
  if (total == 0) return scale;
  // value and total are below 2^32: the product fits a signed 64-bit number for any scale.
  int64_t p = int64_t(value) * int64_t(scale);
  int64_t q = p / int64_t(total);
  // Division truncates toward zero, so an inexact negative quotient is lowered by one: 1 * -100 /
  // 3 gives -33, then -34.
  if (p % int64_t(total) != 0 && p < 0) q--;
  return int32_t(q);
}

int32_t int64_to_percentex(int32_t scale, int64_t value, int64_t total) {
  if (total == 0) return scale;
  __int128 p = __int128(value) * scale;  // exact: no overflow for any 64-bit value
  __int128 q = p / total;
  // The total may be negative here, so the signs of both operands decide whether the exact
  // quotient is negative. -1 of 3 at scale 100 gives -34, while -1 of -3 gives 33.
  if (p % total != 0 && ((p < 0) != (total < 0))) q--;
  return int32_t(q);
}

int32_t uint32_to_percentint(uint32_t value, uint32_t total) { return uint32_to_percentex(value, total, 100); }
int32_t int64_to_percentint(int64_t value, int64_t total) { return int64_to_percentex(100, value, total); }

// ---- Status line ----

namespace {

std::atomic<TStatusClock> g_clock{nullptr};
uint64_t now_ms() {
  TStatusClock c = g_clock.load();
  return c ? c() : gettickcount();
}

// lock guards all the other fields. text is terminated at len, and stamp serves both the
// notification interval and the visible time.
struct StatusLine {
  std::mutex lock;
  char16_t text[kStatusMaxChars + 1] = {};
  int len = 0;
  bool set = false;
  bool changed = false;
  uint64_t stamp = 0;
};
StatusLine& status() {
  static StatusLine s;
  return s;
}

}  // namespace

void statusstr_setclock(TStatusClock clock) { g_clock.store(clock); }

bool WriteStatusStrWEx(const char16_t* text, bool force) {
  StatusLine& s = status();
  bool notify;
  {
    std::lock_guard<std::mutex> g(s.lock);
    uint64_t now = now_ms();
    if (text) {
      int len = 0;
      while (len < kStatusMaxChars && text[len] && text[len] != u'\r') len++;
      // Repeating the text shown only renews its time: it stays visible longer, without a redraw
      // or a notification.
      if (s.set && len == s.len && std::memcmp(s.text, text, size_t(len) * sizeof(char16_t)) == 0) {
        s.stamp = now;
        return true;
      }
      std::memcpy(s.text, text, size_t(len) * sizeof(char16_t));
      s.text[len] = 0;
      s.len = len;
      s.set = true;
    } else {
      // Clearing an empty line is no change and sends nothing.
      if (!s.set && s.len == 0) return true;
      s.text[0] = 0;
      s.len = 0;
      s.set = false;
      // A clear is announced at once, whatever the interval and the caller's force.
      force = true;
    }
    s.changed = true;
    // The first time comparison covers a clock that has gone back, where the unsigned difference
    // would wrap. With stamp 1000, a new text at 1050 is stored without a notification and one at
    // 1100 sends it. A skipped notification leaves stamp alone, so a rapid series of texts still
    // notifies at intervals.
    notify = force || now < s.stamp || now - s.stamp >= kStatusNotifyMs;
    if (notify) s.stamp = now;
  }
  // Sent after the lock is released: a handler that reads the status on this thread would
  // otherwise block on the mutex.
  if (notify) AfxNotifyUpdateStatus();
  return true;
}

bool WriteStatusStrW(const char16_t* text) { return WriteStatusStrWEx(text, false); }
void StatusStrClear() { WriteStatusStrWEx(nullptr, false); }

bool _WriteStatusFormatStrEx(TextArg format, const FmtArgs* args, bool force) {
  if (format.isNil()) return WriteStatusStrWEx(nullptr, force);
  char16_t buf[kStatusMaxChars + 1];
  FmtArgs none;
  DlgFormatStrW(buf, format, args ? args : &none, kStatusMaxChars);
  return WriteStatusStrWEx(buf, force);
}

bool _WriteStatusFormatStr(TextArg format, const FmtArgs* args) { return _WriteStatusFormatStrEx(format, args, false); }

bool statusstrvisible() {
  StatusLine& s = status();
  std::lock_guard<std::mutex> g(s.lock);
  if (!s.set) return false;
  uint64_t now = now_ms();
  // An age of exactly 3,000 ms has expired, and so has a stamp later than the clock.
  if (now >= s.stamp && now - s.stamp < kStatusVisibleMs) return true;
  s.set = false;
  s.text[0] = 0;
  s.len = 0;
  return false;
}

bool statusstrget(char16_t* dst) {
  StatusLine& s = status();
  std::lock_guard<std::mutex> g(s.lock);
  // The terminator is copied too, so dst needs room for 401 characters in the longest case.
  std::memcpy(dst, s.text, size_t(s.len + 1) * sizeof(char16_t));
  return s.set;
}

bool statusstrchanged() {
  StatusLine& s = status();
  std::lock_guard<std::mutex> g(s.lock);
  // Read and cleared under one lock, so a text written in between cannot have its change lost.
  bool c = s.changed;
  s.changed = false;
  return c;
}

void AfxNotifyUpdate() { FoundationNotifyCommand(kCmdNotifyUpdate); }
void AfxNotifyUpdateStatus() { FoundationNotifyCommand(kCmdNotifyUpdateStatus); }

// ---- Call trace ----

namespace {

// Entries below count are in order of entry, oldest first, for all threads together. An entry of
// zeros among them is a gap left by a routine that ended before later ones of other threads.
struct Trace {
  std::mutex* lock = nullptr;
  TTraceEntry entries[kTraceEntries] = {};
  std::atomic<int> count{0};
};
Trace& trace() {
  static Trace t;
  return t;
}

uint32_t thread_id() {
  static std::atomic<uint32_t> next{1};
  // Ids start at 1, so thread 0 can mark a gap.
  thread_local uint32_t id = next.fetch_add(1);
  return id;
}

// The trace lock exists once DriverEx_Initialize ran; before that a fallback keeps callers safe.
std::mutex& trace_lock() {
  static std::mutex fallback;
  Trace& t = trace();
  return t.lock ? *t.lock : fallback;
}

}  // namespace

void DriverEx_Initialize() {
  static std::mutex lock;
  trace().lock = &lock;
  // Called for its effect: the progress lock is created here at start-up.
  PopStatusLock();
  // Every end event of a worker goes through the waits' signaller.
  ThreadEndEventSignaller.store(&MsgEventSetEvent);
}

void tracefunc(uint32_t routine, uint32_t param, bool entering) {
  // Routine 0 is reserved for gaps.
  if (routine == 0) return;
  Trace& t = trace();
  uint32_t tid = thread_id();
  std::lock_guard<std::mutex> g(trace_lock());
  int n = t.count.load();
  if (entering) {
    // When the table is full a new call is not recorded; the entries of the outer calls are kept.
    if (n < kTraceEntries) {
      t.entries[n] = {tid, routine, param, 0};
      t.count.store(n + 1);
    }
    return;
  }
  for (int i = n - 1; i >= 0; i--) {
    if (t.entries[i].thread != tid) continue;
    // Only the thread's newest entry may be closed. If it belongs to another routine, the trace
    // stays as it is.
    if (t.entries[i].routine != routine) return;
    // Entries are cleared in place because those of other threads may lie above; the loop below
    // then drops gaps at the end. With threads 1, 2, 1 recorded, thread 2 leaving makes a gap and
    // count stays 3. When thread 1 then leaves its newer call, count falls to 1.
    t.entries[i] = {};
    while (n > 0 && t.entries[n - 1].thread == 0 && t.entries[n - 1].routine == 0) n--;
    t.count.store(n);
    return;
  }
}

void traceparams(uint32_t p1, uint32_t p2) {
  Trace& t = trace();
  uint32_t tid = thread_id();
  std::lock_guard<std::mutex> g(trace_lock());
  for (int i = t.count.load() - 1; i >= 0; i--) {
    // Gaps have thread 0 and never match, so the parameters go to the innermost recorded call of
    // this thread.
    if (t.entries[i].thread == tid) {
      t.entries[i].param1 = p1;
      t.entries[i].param2 = p2;
      return;
    }
  }
}

int traceget(TTraceEntry* dst, int count) {
  if (!dst || count <= 0) return 0;
  Trace& t = trace();
  std::lock_guard<std::mutex> g(trace_lock());
  int n = std::min(count, t.count.load());
  int total = t.count.load();
  // Gaps are copied as zero entries and count toward the result.
  for (int i = 0; i < n; i++) dst[i] = t.entries[total - 1 - i];
  for (int i = n; i < count; i++) dst[i] = {};
  return n;
}

void tracereset() { trace().count.store(0); }

}  // namespace vorn
