// File layer: 8-bit line output and input, the home directory and the command-line arguments.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"

namespace vorn {

// A negative length takes the text up to its terminating zero. The result counts the line end too,
// so "abc" with a one-byte line end gives 4. A result of 0 can still leave part of the line in the
// file, as text and line end are written separately.
int32_t FWriteNullStrEx8(int32_t handle, const char* text, int32_t length) {
  if (!text) text = "";
  uint32_t len = length < 0 ? uint32_t(std::strlen(text)) : uint32_t(length);
  uint32_t nl = uint32_t(std::strlen(newlinestr));
  uint32_t a = 0, b = 0;
  if (!WriteFile(handle, text, len, a) || a != len) return 0;
  if (!WriteFile(handle, newlinestr, nl, b) || b != nl) return 0;
  return int32_t(a + b);
}

bool WriteFmtStr8(int32_t handle, const char16_t* format, const FmtArgs* args, int32_t bufsize,
                  char* buf) {
  if (!buf || bufsize <= 3) return false;
  // Three bytes are held back from the formatter so that the line end fits behind the text. Both
  // then go out in one WriteFile call.
  int len = FormatStr8(buf, format, args, bufsize - 3);
  uint32_t nl = uint32_t(std::strlen(newlinestr));
  std::memcpy(buf + len, newlinestr, nl);
  uint32_t total = uint32_t(len) + nl, done = 0;
  return WriteFile(handle, buf, total, done) && done == total;
}

bool FWriteNullStr8(int32_t handle, const char* text, int32_t length) {
  return FWriteNullStrEx8(handle, text, length) > 0;
}

// ---- Buffered line input ----

constexpr uint8_t kEndMark = 0x1A;

// Unread bytes lie at the end of the buffer, the next one at buffer[size - unread]. With size 8,
// unread 2 and 3 bytes read, the two move to the front, the mark goes to index 5 and unread
// becomes 8. End of file thus shows as the mark, not as a false result.
bool FillBuf(int32_t handle, uint8_t* buffer, uint32_t size, uint32_t& unread) {
  if (!buffer || size == 0) return false;
  if (unread > size) unread = size;
  // Keep the unread bytes, then fill the free space behind them.
  std::memmove(buffer, buffer + size - unread, unread);
  uint32_t got = 0;
  if (!ReadFile(handle, buffer + unread, size - unread, got)) got = 0;
  uint32_t filled = unread + got;
  // Not full: the end mark follows the data; the bytes behind it are never reached.
  if (filled < size) buffer[filled] = kEndMark;
  unread = size;
  return unread > 0;
}

bool SeekNext(int32_t handle, uint8_t* buffer, uint32_t size, uint32_t& unread) {
  // Drops the current byte and refills as soon as none is left, so the next byte can be read at
  // once.
  if (unread > 0) --unread;
  if (unread == 0) return FillBuf(handle, buffer, size, unread);
  return true;
}

// The caller keeps buffer and unread between calls, starting with unread 0, and dst needs size + 1
// bytes. A last line without a line end is still returned; false comes only when no byte precedes
// the end mark.
bool FReadNullStr8(int32_t handle, char* dst, uint32_t size, uint32_t& unread, uint8_t* buffer) {
  if (!dst) return false;
  dst[0] = 0;
  if (!buffer || size == 0) return false;
  if (unread > size) unread = size;
  uint32_t taken = 0;
  for (;;) {
    if (unread == 0 && !FillBuf(handle, buffer, size, unread)) break;
    uint8_t c = buffer[size - unread];
    if (c == kEndMark) {
      // The mark stays unread: every later call ends here too.
      if (taken == 0) {
        dst[0] = 0;
        return false;
      }
      break;
    }
    if (c == '\r' || c == '\n' || c == 0) {
      --unread;
      if (c == '\r') {
        // The CR may be the last byte in the buffer. Without a refill its LF would be taken as an
        // extra empty line by the next call.
        if (unread == 0) FillBuf(handle, buffer, size, unread);
        if (unread > 0 && buffer[size - unread] == '\n') --unread;
      }
      break;
    }
    // Tested after the line end, so with size 4 the input "abcd" plus LF gives one line and no
    // empty one behind it.
    if (taken == size) break;  // a line as long as the buffer: the rest is the next line
    dst[taken++] = char(c);
    --unread;
  }
  dst[taken] = 0;
  return true;
}

// ---- Home directory and arguments ----

bool GetHomeDirectory(char16_t* dst) {
  if (!dst) return false;
  dst[0] = 0;
  const char* home = std::getenv("HOME");
  // An unset or empty HOME falls back to the user's entry in the password database.
  if (!home || !*home) {
    struct passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home) return false;
  int units = utf8_to_wc(home, nullptr, -1, 0);
  if (units > kMaxPathUnits) return false;  // never a cut path
  utf8_to_wc(home, dst, -1, kMaxPathUnits);
  return true;
}

// The process's arguments, read once from /proc/self/cmdline.
static const std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  static std::once_flag once;
  // The list is built once even when threads race for it and does not change afterwards. If the
  // open fails, it stays empty for the life of the process.
  std::call_once(once, [] {
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string all;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      all.append(buf, size_t(n));
    }
    ::close(fd);
    size_t pos = 0;
    // Each argument ends with a zero byte, so two zeros in a row give an empty argument, which
    // keeps its index.
    while (pos < all.size()) {
      size_t end = all.find('\0', pos);
      if (end == std::string::npos) end = all.size();
      args.emplace_back(all, pos, end - pos);
      pos = end + 1;
    }
  });
  return args;
}

// The program name counts as argument 0, as the kernel lists it first.
int GetArgCount() { return int(processArgs().size()); }

char* GetArgStr8(char* dst, int index, int capacity) {
  if (!dst) return dst;
  const auto& args = processArgs();
  if (index < 0 || size_t(index) >= args.size())
    dst[0] = 0;
  else
    StrLCopy8(dst, args[size_t(index)].c_str(), capacity);
  return dst;
}

char16_t* GetArgStrW(char16_t* dst, int index, int capacity) {
  if (!dst) return dst;
  // An index out of range or a negative capacity leaves the empty string set here.
  dst[0] = 0;
  const auto& args = processArgs();
  if (index >= 0 && size_t(index) < args.size() && capacity >= 0)
    utf8_to_wc(args[size_t(index)].c_str(), dst, -1, capacity);
  return dst;
}

char16_t* GetArgStr(char16_t* dst, int index, int capacity) {
  return GetArgStrW(dst, index, capacity);
}

}  // namespace vorn
