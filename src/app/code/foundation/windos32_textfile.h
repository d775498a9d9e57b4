// TTextFileEx: 8-bit text read line by line from an open file or from a text in memory, in
// sections that begin with a line whose first character is the section character ('[').
// Lines are handed out as raw bytes; each file's own reader parses them. Empty lines are
// skipped; lines end at CR, LF or CR LF (in a file also at a zero byte; 0x1A ends the data).
// Readers of long files can show a progress record while they read.
#pragma once

#include <cstdint>

#include "foundation/driverex_progress.h"

namespace vorn {

struct TTextFileEx {
  bool fromfile = false;
  int32_t source = -1;
  uint64_t total = 0;  // the text's length, or the file's when progress is shown
  uint32_t linelimit = 0;
  uint32_t bufsize = 0;
  const uint8_t* data = nullptr;  // file mode: the read buffer; memory mode: the text
  uint8_t* ownbuffer = nullptr;   // a read buffer the reader allocated
  char* ownline = nullptr;        // a line buffer the reader allocated
  uint32_t unread = 0;
  uint64_t position = 0;
  char sectionchar = '[';
  uint16_t statustext = 0;
  PPopStatusRec progress = nullptr;
  int32_t linecount = 0;

  // File mode: size is the buffer size and the line limit; memory mode: size is the text's
  // length (0: up to its zero) and linelimit the longest line handed out. A nil buffer makes
  // the reader allocate a read buffer and a line buffer (ownline) of size + 1 bytes each.
  // Every line argument below may be nil to use ownline; a caller's line buffer holds the line
  // limit plus one byte.
  void loadinitEx(bool fromfile, int32_t fd, const void* bufferortext, uint64_t size,
                  uint32_t linelimit, char sectionchar, uint16_t statustext);
  void loadinit(int32_t fd, void* buffer, uint32_t size, char sectionchar, uint16_t statustext);
  // Frees what the reader allocated, ends its progress record and closes the file.
  void loaddone();
  bool loadgetnextstrex(char* line, bool acceptsections);
  bool loadgetnextstr(char* line);
  void loadreset(char* line);
  bool loadseekstr(const char* prefix, char* line);
  bool loadseeknextsection(char* line);
  // The rest of the current section as one text, freed by the caller with mem::mfree; size
  // receives its length plus one. Nil only when memory ran out.
  char* loadsection(char* line, uint64_t& size);
  void loadupdatestatus();

 private:
  bool readline(char* line);
  char* lineOf(char* line) const { return line ? line : ownline; }
};

}  // namespace vorn
