/*
 * Turns an escaped C++ exception into a numbered message box, and a fatal signal into a plain
 * report on the standard error. VNExceptionInstall connects both paths. An exception reaches
 * VNExceptionHandler, which takes the guard, raises the count, has VNExceptionTexts build the
 * texts while the exception is still current, and then continues or exits according to the button.
 * The signal path shares none of that state: it formats by hand and always ends the process.
 */
#include "shell/vornmain_except.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <typeinfo>

#include "foundation/_utf8.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "foundation/uthreads.h"
#include "uwforms/twindows_calls.h"

namespace vorn {

namespace {

constexpr size_t kSecondMax = 1023;   // units of the second text
constexpr size_t kTraceLimit = 1000;  // no trace line is added once the text is this long
constexpr int kTraceLines = 10;
constexpr uint32_t kReportFlags = kMbYes | kMbNo | 2;  // Continue, Halt; icon kind 2
constexpr char16_t kBuiltinReport[] =
    u"Exception %sc at 0x%08p.\r%sc\r\rPlease, inform the developer of this error.\r"
    u"Save necessary data and exit.";
constexpr uint16_t kStrReport = 1000;

std::atomic<int32_t> g_count{0};
std::atomic<bool> g_reporting{false};  // the re-entry guard, shared by all threads
std::atomic<bool> g_langready{false};

// UTF-8 never needs more UTF-16 units than it has bytes, so the byte count is enough room. A
// conversion that returns zero or less gives an empty string.
std::u16string from8(const char* s) {
  size_t n = std::strlen(s);
  std::u16string w(n + 1, u'\0');
  int got = utf8_to_wc(s, w.data(), int(n), int(n));
  w.resize(got > 0 ? size_t(got) : 0);
  return w;
}

// Relies on the exception being handled; without one the name is "NUL". If demangling fails, the
// raw type name is used. The demangled buffer is malloc'ed, so it is freed here after being
// copied.
std::u16string className() {
  std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return u"NUL";
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  std::u16string r = from8(status == 0 && name ? name : t->name());
  std::free(name);
  return r;
}

// Rethrowing is the way to reach the object behind an exception_ptr; types not derived from
// std::exception yield a fixed text.
std::u16string messageOf(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return from8(x.what());
  } catch (...) {
    return u"Not Exception";
  }
}

std::u16string format(const char16_t* fmt, const FmtArgs& args) {
  char16_t buf[kSecondMax + 1];
  FormatStrW(buf, fmt, &args, int(kSecondMax));
  return buf;
}

// ---- Fatal signals ----

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
// Filled by VNExceptionInstall and put back by VNExceptionRemove, under the same index as
// kFatalSignals.
struct sigaction g_oldactions[std::size(kFatalSignals)];
bool g_signalsinstalled = false;
// Static because the kernel keeps using this memory after VNExceptionInstall returns.
alignas(16) char g_altstack[64 * 1024];

// Continues after a partial write; an error drops the rest, as there is nowhere left to report it.
void writeAll(const char* s, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= size_t(w);
  }
}
void writeStr(const char* s) { writeAll(s, std::strlen(s)); }
// Fills the buffer from its end, lowest digit first: 0x2f stores 'f', '2', 'x', '0' backwards. The
// do-while makes zero print as "0x0".
void writeHex(uintptr_t v) {
  char buf[2 + 2 * sizeof(v) + 1];
  char* p = buf + sizeof(buf);
  *--p = 0;
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  *--p = 'x';
  *--p = '0';
  writeStr(p);
}

// Only async-signal-safe calls: the report goes to the standard error, then the program ends.
void onFatalSignal(int sig, siginfo_t* info, void*) {
  const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS"
                   : sig == SIGILL  ? "SIGILL"  : "SIGFPE";
  writeStr("vorn: Exception ");
  writeStr(name);
  writeStr(" at ");
  writeHex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  writeStr(". The program cannot continue.\nCall trace:\n");
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  _exit(1);
}

}  // namespace

void VNExceptionTexts(int32_t number, std::u16string& first, std::u16string& second) {
  first = format(u"%sc [%h]", FmtArgs().s(className().c_str()).h(uint16_t(number)));
  std::exception_ptr e = std::current_exception();
  second = messageOf(e);
  // Room for "\r" and a final "\r...".
  if (second.size() > kSecondMax - 5) second.resize(kSecondMax - 5);
  second += u'\r';
  TTraceEntry trace[kTraceLines];
  int n = traceget(trace, kTraceLines);
  bool cut = false;
  // Runs one step past the last entry so that the length is also tested after the final line, or
  // when there is no entry at all. A 1018-unit message plus "\r" is 1019 units, so it gets no
  // trace line, and "\r..." brings it to exactly 1023.
  for (int k = 0; k <= n; k++) {
    if (second.size() >= kTraceLimit) {
      cut = true;
      break;
    }
    if (k == n) break;
    second += format(u"\r%04lx:%04lx(%lx,%lx)", FmtArgs()
                                                    .l(trace[k].thread)
                                                    .l(trace[k].routine)
                                                    .l(trace[k].param1)
                                                    .l(trace[k].param2));
  }
  if (cut) second += u"\r...";
  if (second.size() > kSecondMax) second.resize(kSecondMax);
  tracereset();
}

void VNExceptionHandler() {
  bool expected = false;
  // A second exception, from another thread or raised while the box is open, returns here without
  // a report or a number.
  if (!g_reporting.compare_exchange_strong(expected, true)) return;
  int32_t number = g_count.load();
  if (number < INT32_MAX) number++;
  g_count.store(number);
  CurPopstatusReset();

  std::u16string first, second;
  VNExceptionTexts(number, first, second);
  const char16_t* fmt = g_langready.load() ? loadstrW(kStrReport) : kBuiltinReport;
  // A missing or empty table string falls back to the built-in text, so a report is never blank.
  if (!fmt || !*fmt) fmt = kBuiltinReport;
  char16_t text[2048];
  FmtArgs args;
  // Either text receives the same three arguments in this order; the address is passed as zero.
  args.s(first.c_str()).l(uint32_t(0)).s(second.c_str());
  FormatStrW(text, fmt, &args, 2047);
  // The Yes and No buttons stand for Continue and Halt.
  if (FoundationMessageBox(text, kReportFlags) == kIdNo) std::_Exit(1);
  g_reporting.store(false);
}

void VNThreadExceptHandler() { VNExceptionHandler(); }

void VNExceptionInstall() {
  AfxExceptionHook.store(VNExceptionHandler);
  SetThreadExceptHandler(VNThreadExceptHandler);
  // Installing twice would save onFatalSignal as its own predecessor, and VNExceptionRemove could
  // then no longer restore the earlier actions.
  if (g_signalsinstalled) return;
  // The handler must also run when the stack itself overflowed.
  stack_t ss{};
  ss.ss_sp = g_altstack;
  ss.ss_size = sizeof(g_altstack);
  sigaltstack(&ss, nullptr);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside the signal handler
  struct sigaction sa{};
  sa.sa_sigaction = onFatalSignal;
  // SA_ONSTACK selects the alternate stack; SA_RESETHAND restores the default action on entry, so
  // the same signal does not enter the handler twice.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t k = 0; k < std::size(kFatalSignals); k++)
    sigaction(kFatalSignals[k], &sa, &g_oldactions[k]);
  g_signalsinstalled = true;
}

void VNExceptionRemove() {
  AfxExceptionHook.store(nullptr);
  SetThreadExceptHandler(nullptr);
  if (!g_signalsinstalled) return;
  for (size_t k = 0; k < std::size(kFatalSignals); k++)
    sigaction(kFatalSignals[k], &g_oldactions[k], nullptr);
  // Lets a later VNExceptionInstall save the actions in force at that time and install again.
  g_signalsinstalled = false;
}

int32_t VNExceptionCount() { return g_count.load(); }

void VNExceptionSetLanguageReady(bool ready) { g_langready.store(ready); }

}  // namespace vorn
