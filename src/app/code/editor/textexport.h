// The text-file drawing context: rows of cells written as lines of UTF-8 text, to a file or to
// memory. Rows that the drawing code skips become empty lines. In file mode trailing blanks are
// dropped; memory mode keeps every row as drawn (the headless picture of a view that tests
// compare). And the worker that draws a range of records of a view into one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/viewhost.h"

namespace vorn {

class TSpecViewer;
struct TPopStatusRec;

class TCDCTextFile : public tcelldc {
 public:
  // Init: bufsize 0 selects file mode on the handle; otherwise memory mode.
  TCDCTextFile(int32_t bufsize, int32_t handle);
  ~TCDCTextFile() override = default;  // Done

  void WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows,
                 const TVChar* cells) override;
  void _DrawRBar(const TRect&) override {}
  void PutLnFeed();

  // The text written in memory mode.
  std::string text() const { return std::string(memory.data(), used); }

  std::vector<char> memory;  // zero-terminated after used bytes; empty in file mode
  int32_t used = 0;
  int32_t handle = -1;
  int32_t currow = 0;
  bool writeerror = false;
  char linefeed[3] = "\n";
  int32_t linefeedlen = 1;

 private:
  void put(const char* bytes, int32_t n);
};

// The export record shared by the command and its worker.
struct exportrec {
  TPopStatusRec* progress = nullptr;
  TSpecViewer* viewer = nullptr;
  TCDCTextFile* dc = nullptr;
  bool aborted = false;
  int64_t first = 0, last = 0;
};

// Draws the records first..last (each its caption and at most 9,999 lines) into the context,
// a line feed after each; stops on a break request, a record that cannot be drawn or a write
// error (aborted). Returns 1.
int32_t diskview_exporttotext_threadfunc(intptr_t arg);

}  // namespace vorn
