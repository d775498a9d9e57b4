// The text-file drawing context and the export worker.
#include "editor/textexport.h"

#include <algorithm>
#include <cstring>

#include "editor/recview.h"
#include "foundation/_utf8.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// Turns drawn rows of cells into UTF-8 lines, collected in memory or written to a handle. The
// worker has the viewer draw each record into the context, whose WriteLine brings currow up to the
// row asked for and hands the bytes to put. A failed write sets writeerror, which stops later
// output and ends the worker's loop.
constexpr int32_t kGrowBy = 8192;
constexpr int32_t kMinFree = 3073;
constexpr int32_t kExportRows = 10000;  // the caption and 9,999 lines

}  // namespace

TCDCTextFile::TCDCTextFile(int32_t bufsize, int32_t h) : handle(h) {
  // A non-empty memory is what put and WriteLine later take as the sign of memory mode, so the
  // handle is dropped here.
  if (bufsize > 0) {
    memory.assign(size_t(bufsize), 0);
    handle = -1;
  }
}

void TCDCTextFile::put(const char* bytes, int32_t n) {
  if (n <= 0) return;
  if (!memory.empty()) {
    // One byte stays reserved for the closing zero. With 5200 of 8192 bytes used, 2991 are free,
    // fewer than kMinFree, so the buffer grows even for a short text.
    while (int64_t(memory.size()) - used - 1 < std::max(n, kMinFree))
      memory.resize(memory.size() + kGrowBy, 0);
    std::memcpy(memory.data() + used, bytes, size_t(n));
    used += n;
    memory[size_t(used)] = 0;
    return;
  }
  if (writeerror) return;
  uint32_t done = 0;
  if (!WriteFile(handle, bytes, uint32_t(n), done) || done != uint32_t(n)) writeerror = true;
}

void TCDCTextFile::PutLnFeed() { put(linefeed, linefeedlen); }

void TCDCTextFile::WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows,
                             const TVChar* cells) {
  if (writeerror || column >= kMaxColumns || column < 0 || !cells) return;
  count = std::clamp(count, 0, kMaxColumns - column);
  for (int32_t r = 0; r < rows; r++) {
    // Line feeds go before a row, not after it: from currow 0, row 2 gets two feeds first, and the
    // last row drawn stays without one.
    while (currow < row + r && !writeerror) {
      PutLnFeed();
      currow++;
    }
    if (writeerror) return;
    char line[kMaxColumns * 4];
    int32_t n = 0;
    for (int32_t i = 0; i < column; i++) line[n++] = ' ';
    const TVChar* c = cells + size_t(r) * size_t(count);
    for (int32_t i = 0; i < count; i++) {
      char16_t ch = c[i].ch;
      if (ch == u'\t' || ch == 0) ch = u' ';
      n += wc_to_utf8(&ch, line + n, 1, 3);
    }
    if (memory.empty())
      while (n > 0 && line[n - 1] == ' ') n--;
    put(line, n);
  }
}

int32_t diskview_exporttotext_threadfunc(intptr_t arg) {
  auto* e = reinterpret_cast<exportrec*>(arg);
  TSpecViewer& v = *e->viewer;
  TCDCTextFile& dc = *e->dc;
  const int64_t total = e->last - e->first + 1;
  for (int64_t rec = e->first; rec <= e->last; rec++) {
    if (e->progress) {
      _PopStatusStrPercent(e->progress, int64_to_percentint(rec - e->first, total));
      if (popstatus_getbreak(e->progress)) {
        e->aborted = true;
        break;
      }
    }
    const TRect clip{0, 0, kMaxColumns, kExportRows};
    dc.clip = clip;
    int32_t row = 0;
    TRect pending;
    if (!v.OnDrawRecord(dc, clip, kReadPlain, rec, true, row, pending) || dc.writeerror) {
      e->aborted = true;
      break;
    }
    dc.PutLnFeed();
    // Each record is drawn from row 0 again; a currow left over from the last record would
    // suppress the feeds between its rows.
    dc.currow = 0;
  }
  return 1;
}

}  // namespace vorn
