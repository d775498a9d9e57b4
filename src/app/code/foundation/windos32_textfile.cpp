// The sectioned text-file reader.
#include "foundation/windos32_textfile.h"

#include <algorithm>
#include <cstring>

#include "foundation/driverex.h"
#include "foundation/windos32.h"

namespace vorn {

// Reads text a line at a time, either from a file handle through a read buffer or from a text in
// memory, and collects whole sections. loadinitEx comes first and loaddone last; between them the
// seeking and collecting methods go through loadgetnextstrex, which filters what readline
// delivers. The line buffer is state as well as output: a section header that stops a read stays
// in it, and loadseekstr tests it before reading on. A caller's line buffer must therefore hold a
// terminated string from the beginning.
void TTextFileEx::loadinitEx(bool file, int32_t fd, const void* bufferortext, uint64_t size,
                             uint32_t limit, char section, uint16_t status) {
  fromfile = file;
  source = fd;
  sectionchar = section;
  statustext = status;
  position = 0;
  linecount = 0;
  unread = 0;
  ownbuffer = nullptr;
  ownline = nullptr;
  progress = nullptr;
  if (file) {
    // The read buffer and the line limit are the same 32-bit size.
    if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
    bufsize = linelimit = uint32_t(size);
  } else {
    linelimit = limit;
  }
  // With a caller's buffer in file mode ownline stays nil, so a nil line argument then reads
  // nothing.
  if (!bufferortext && file && bufsize > 0) {
    ownbuffer = static_cast<uint8_t*>(mem::malloc(bufsize + 1));
    ownline = static_cast<char*>(mem::mallocz(size_t(bufsize) + 1));
    data = ownbuffer;
  } else {
    data = static_cast<const uint8_t*>(bufferortext);
    if (!file && linelimit > 0) ownline = static_cast<char*>(mem::mallocz(size_t(linelimit) + 1));
  }
  if (status) progress = _PopStatusInitialize(TextArg::id(status), nullptr);
  if (file) {
    total = 0;
    if (progress) {
      int64_t len = filelength64(fd);
      total = len > 0 ? uint64_t(len) : 0;
    }
  } else {
    total = size;
    if (size == 0 && data) total = std::strlen(reinterpret_cast<const char*>(data));
  }
}

void TTextFileEx::loadinit(int32_t fd, void* buffer, uint32_t size, char section, uint16_t status) {
  loadinitEx(true, fd, buffer, size, 0, section, status);
}

void TTextFileEx::loaddone() {
  mem::mfree(ownbuffer);
  mem::mfree(ownline);
  data = nullptr;
  PopStatusClear(progress);
  if (fromfile && source >= 0) CloseHandle(source);
  source = -1;
}

bool TTextFileEx::readline(char* line) {
  line[0] = 0;
  if (fromfile) {
    if (!data || bufsize == 0) return false;
    return FReadNullStr8(source, line, bufsize, unread, const_cast<uint8_t*>(data));
  }
  if (!data || position >= total) return false;
  uint64_t end = position;
  while (end < total && data[end] != '\r' && data[end] != '\n') end++;
  uint64_t len = end - position;
  // A longer line is cut to the limit and its tail is lost, because position moves past the whole
  // line.
  if (len > linelimit) len = linelimit;
  std::memcpy(line, data + position, size_t(len));
  line[len] = 0;
  // A run of breaks is taken at once: with a, CR, LF, CR, LF, b the first call moves position from
  // 0 to 5. Breaks at the very start of the text yield one empty line, which loadgetnextstrex
  // drops.
  position = end;
  while (position < total && (data[position] == '\r' || data[position] == '\n')) position++;
  return true;
}

bool TTextFileEx::loadgetnextstrex(char* line, bool acceptsections) {
  line = lineOf(line);
  if (!line) return false;
  for (;;) {
    if (!readline(line)) return false;
    if (line[0] == 0) continue;
    // The header is already consumed but remains in line; the next read returns what follows it.
    if (!acceptsections && line[0] == sectionchar) return false;
    if ((++linecount & 255) == 0) loadupdatestatus();
    return true;
  }
}

bool TTextFileEx::loadgetnextstr(char* line) { return loadgetnextstrex(line, false); }

void TTextFileEx::loadreset(char* line) {
  if (fromfile) {
    LSeekFile64(source, 0, 0);
    // Bytes left in the read buffer belong to the old place and must not be handed out after the
    // seek.
    unread = 0;
  }
  position = 0;
  if ((line = lineOf(line))) line[0] = 0;
}

// Tests the current line, then searches again from the top, so sections can be asked for in any
// order. Only the beginning is compared: "[ab" also finds "[abc]".
bool TTextFileEx::loadseekstr(const char* prefix, char* line) {
  line = lineOf(line);
  if (!line || !prefix) return false;
  size_t n = std::strlen(prefix);
  if (std::strncmp(line, prefix, n) == 0) return true;
  loadreset(line);
  while (loadgetnextstrex(line, true))
    if (std::strncmp(line, prefix, n) == 0) return true;
  return false;
}

bool TTextFileEx::loadseeknextsection(char* line) {
  line = lineOf(line);
  while (loadgetnextstrex(line, true))
    if (line[0] == sectionchar) return true;
  return false;
}

char* TTextFileEx::loadsection(char* line, uint64_t& size) {
  size = 0;
  line = lineOf(line);
  size_t cap = line && line[0] ? std::strlen(line) + 1 : 512;
  char* text = static_cast<char*>(mem::malloc(cap));
  size_t len = 0;
  text[0] = 0;
  while (line && loadgetnextstr(line)) {
    size_t n = std::strlen(line);
    bool joined = n > 0 && line[n - 1] == '\\';
    if (joined) n--;  // joined to the next line without a separator
    // A line holding only the backslash adds nothing.
    if (n == 0) continue;
    size_t need = len + n + 2;  // the line, the separator and the terminator
    if (need > cap) {
      // Grows well past the need to keep reallocations rare: with cap 512, len 500 and n 20 the
      // need is 522 and cap becomes 2066.
      cap = (len + n + 1 + 512) * 2;
      mem::mrealloc(text, cap);
    }
    std::memcpy(text + len, line, n);
    len += n;
    if (!joined) text[len++] = '\n';
    text[len] = 0;
  }
  size = len + 1;
  return text;
}

void TTextFileEx::loadupdatestatus() {
  if (!progress) return;
  uint64_t pos = position;
  if (fromfile) {
    // Moving by 0 from the current place only asks for the offset. It counts buffered bytes too,
    // so the percentage can run ahead of the lines handed out.
    int64_t off = LSeekFile64(source, 0, 1);
    pos = off > 0 ? uint64_t(off) : 0;
  }
  PopStatusStr(progress, TextArg::id(statustext), nullptr,
               std::min(int64_to_percentint(int64_t(pos), int64_t(total)), 100));
}

}  // namespace vorn
