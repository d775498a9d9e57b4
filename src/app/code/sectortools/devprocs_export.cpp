// Exports of a loaded copy log.
#include "sectortools/devprocs_export.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "devices/device.h"
#include "foundation/datetime.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/windos32.h"
#include "sectortools/devprocs_log.h"
#include "sectortools/devprocs_ranges.h"

namespace vorn {
namespace {

// Turns the range list of a loaded copy log into one of three texts and writes it to a descriptor.
// CopySec_export walks the list by place, joins touching ranges of one status into runs, and hands
// the runs to mapline or rangewriter, which both feed one shared writer. The list holds positions
// relative to the source, and srcofs is added just before printing. A write failure stays recorded
// in the writer's ok flag, which ends the walk and makes the final flush return false.
constexpr int32_t kProgressStep = 100;
constexpr size_t kFlushAt = 65536;

// Lines gathered and written in blocks; the first failed or short write stops everything.
struct writer {
  int fd;
  std::string buf;
  bool ok = true;
  bool flush() {
    size_t done = 0;
    // A write that takes part of the buffer is continued from done; an error other than EINTR, or
    // a result of zero, ends the loop.
    while (ok && done < buf.size()) {
      const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A zero result sets no errno of its own, so EIO gives the caller a reason.
        if (n == 0) errno = EIO;
        ok = false;
        break;
      }
      done += size_t(n);
    }
    buf.clear();
    return ok;
  }
  bool line(const char* text, int length) {
    buf.append(text, size_t(length));
    buf += '\n';
    // True means that the text was taken into the buffer; whether it reached the file is known
    // from ok after a flush.
    return buf.size() < kFlushAt || flush();
  }
};

bool dateline(writer& w, const char* what) {
  TDateRec d;
  GetDateTime(d);
  char text[96];
  // The loader passes over this line: it begins with E like an error range, but the X after it is
  // no blank, so devcopylog_scanf rejects it.
  const int n = std::snprintf(text, sizeof text, "EXPORT %s %04u-%02u-%02u %02u:%02u:%02u.%02u",
                              what, d.year, d.month, d.day, d.hour, d.minute, d.second,
                              unsigned(d.fraction / 10));
  return w.line(text, n);
}

// One line of the range exports: a "logsec=" line first when the unit changes.
struct rangewriter {
  const devcopyparams& rec;
  writer& w;
  bool sorted;
  // No unit is 0, so the first range is preceded by its "logsec=" line.
  uint32_t lastunit = 0;
  bool put(char letter, bool reverse, bool downward, int64_t start, int64_t end) {
    start += rec.srcofs;
    end += rec.srcofs;
    // With srcofs 0 and 512-byte sectors, 1024 to 2048 prints as "logsec=512" and then "2 2" in
    // the unsorted form: start and length, both in units.
    const uint32_t unit = copyexport_unit(rec, start - rec.srcofs, end - rec.srcofs);
    if (unit >= 2) {
      start /= unit;
      end /= unit;
    }
    char text[128];
    if (unit != lastunit) {
      lastunit = unit;
      const int n = std::snprintf(text, sizeof text, "logsec=%u", unit);
      if (!w.line(text, n)) return false;
    }
    const int n = sorted ? devcopylog_format(text, letter, 0, downward, reverse, start, end)
                         : std::snprintf(text, sizeof text, "%lld %lld", (long long)start,
                                         (long long)(end - start));
    return w.line(text, n);
  }
};

bool mapline(const devcopyparams& rec, writer& w, char status, int64_t start, int64_t end) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, "0x%08llx  0x%08llx  %c",
                              (unsigned long long)(rec.srcofs + start),
                              (unsigned long long)(end - start), status);
  return w.line(text, n);
}

}  // namespace

const char16_t* copyexport_defaultname(copyexport kind) {
  switch (kind) {
    case copyexport::mapfile: return u"mapfile";
    case copyexport::badranges: return u"cranges.txt";
    case copyexport::sortedlog: return u"cranges.log";
  }
  return u"";
}

int64_t copyexport_curpos(const devcopyparams& rec) {
  const devcopyresume& r = rec.resume;
  int64_t pos;
  // resumepos is relative to the source, like the other positions here, until srcofs is added at
  // the end.
  if ((!r.complete && r.cancontinue) || (r.afterdone && r.canretry)) {
    pos = r.resumepos;
  } else if (rec.ranges.count() == 0) {
    // With no ranges a reverse copy begins at the end of the source, a forward one at its start.
    pos = r.lastreverse ? rec.srcsize : 0;
  } else {
    const devcopyrange_item& last = rec.ranges.items.back();
    pos = r.lastreverse ? last.start : last.end;
    if (pos >= rec.srcsize) pos = 0;
  }
  return pos + rec.srcofs;
}

uint32_t copyexport_unit(const devcopyparams& rec, int64_t start, int64_t end) {
  uint32_t unit = rec.srcdev ? rec.srcdev->sectorsize : rec.logunit >= 2 ? rec.logunit : 1;
  if (unit < 2) return 1;
  const int64_t a = rec.srcofs + start, b = rec.srcofs + end;
  // With a unit of 512, 1024 to 1536 keeps 512, while 1024 to 1500 falls back to single bytes.
  return a % unit == 0 && b % unit == 0 ? unit : 1;
}

bool CopySec_export(const devcopyparams& rec, copyexport kind, int fd, TPopStatusRec* progress) {
  writer w{fd, {}};
  rangewriter rw{rec, w, kind == copyexport::sortedlog};
  const devcopyrange_list& list = rec.ranges;
  const devcopyresume& r = rec.resume;
  if (kind == copyexport::mapfile) {
    // ddrescue's header: the position, the status ("+" once the source is covered) and pass 1.
    char text[128];
    int n = std::snprintf(text, sizeof text, "# current_pos  current_status  current_pass");
    w.line(text, n);
    n = std::snprintf(text, sizeof text, "0x%08llx     %c               1",
                      (unsigned long long)copyexport_curpos(rec), r.complete ? '+' : '?');
    w.line(text, n);
    n = std::snprintf(text, sizeof text, "#      pos        size  status");
    w.line(text, n);
  } else if (kind == copyexport::sortedlog) {
    dateline(w, "START");
  }
  int64_t prevend = 0, maxend = 0;
  const int32_t count = list.count();
  for (int32_t place = 0; w.ok && place < count;) {
    if (progress && place % kProgressStep == 0)
      _PopStatusStrPercent(progress, uint32_to_percentint(uint32_t(place), uint32_t(count)));
    // The run of touching ranges of one status.
    const devcopyrange_item& first = list.byplace(place);
    int64_t end = first.end;
    // The inner loop moves place past the whole run, so the outer loop has no step of its own:
    // copied 0 to 100 and 100 to 250 become one run, 0 to 250.
    for (++place; place < count; ++place) {
      const devcopyrange_item& next = list.byplace(place);
      if (next.status != first.status || next.start != end) break;
      end = next.end;
    }
    const int64_t start = first.start;
    switch (kind) {
      // Copied 0 to 1000 followed by an error at 1500 to 2000 gives "+", then "?" for the 500
      // bytes between, then "-". When a write fails, break leaves just the switch, and w.ok ends
      // the loop.
      case copyexport::mapfile: {
        // Gaps and skipped areas were never tried: "?", so that ddrescue reads them whole.
        if (start > prevend && !mapline(rec, w, '?', prevend, start)) break;
        const char c = first.status == kRangeCopied ? '+' : first.status == kRangeError ? '-' : '?';
        mapline(rec, w, c, start, end);
        break;
      }
      case copyexport::badranges:
        if (first.status == kRangeCopied) break;
        if (start > prevend && !rw.put(0, false, false, prevend, start)) break;
        rw.put(0, false, false, start, end);
        break;
      case copyexport::sortedlog: {
        const char letter = first.status == kRangeCopied ? 'C' : first.status == kRangeError ? 'E' : 'S';
        rw.put(letter, false, false, start, end);
        break;
      }
    }
    prevend = end;
    if (end > maxend) maxend = end;
  }
  if (w.ok && kind == copyexport::mapfile && maxend > 0 && maxend < rec.srcsize)
    mapline(rec, w, '?', maxend, rec.srcsize);
  if (w.ok && kind == copyexport::sortedlog) {
    // The "L" line goes after the sorted ranges because the loader takes it as the new last
    // position; without it, a reload would take the position from the sorted lines.
    if (r.lastend > r.laststart) rw.put('L', r.lastreverse, r.lastdownward, r.laststart, r.lastend);
    if (w.ok) dateline(w, "END");
  }
  // Writes what is still buffered; since ok is never set back to true, this result covers the
  // earlier lines as well.
  return w.flush();
}

}  // namespace vorn
