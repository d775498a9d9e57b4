// The copy log: range lines, the loader with its resume information, and the writer.
#include "sectortools/devprocs_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "devices/device.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"
#include "volumes/logerror.h"
#include "volumes/volhost.h"

namespace vorn {

namespace {

// Reads a copy log into the range list and appends to it during a copy. For loading, linereader
// supplies lines, devcopylog_scanf parses them, and devcopy_loadranges adds the ranges and works
// out where a copy can go on. For writing, _DevCopy_Log gathers adjoining ranges in log.pending,
// and DevCopy_LogFlush turns that record into a line. Both directions share rec.logunit, the
// number of bytes per position, which a "logsec=" line sets for the range lines after it.
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kProgressFrom = 1048576;  // logs longer than this show a progress window
constexpr char kEof = 26;

bool blank(char c) { return c == ' ' || c == '\t'; }

void skipblanks(const char*& s) {
  while (blank(*s)) s++;
}

// A number of digits and blanks (at least one digit); false when it overflows.
bool number(const char*& s, int64_t& v) {
  v = 0;
  bool any = false;
  for (;; s++) {
    if (*s >= '0' && *s <= '9') {
      const int d = *s - '0';
      // Tested before multiplying, so v cannot overflow. Blanks between digits are passed over:
      // "12 345" reads as 12345.
      if (v > (kI64Max - d) / 10) return false;
      v = v * 10 + d;
      any = true;
    } else if (!blank(*s)) {
      break;
    }
  }
  return any;
}

bool direction(const char*& s, bool& down) {
  skipblanks(s);
  if (*s != '<' && *s != '>') return false;
  down = *s++ == '<';
  return true;
}

// "logsec=" and a power of two from 1 to 1,048,576; false for anything else.
bool unitline(const char* line, uint32_t& unit) {
  if (std::strncmp(line, "logsec=", 7) != 0) return false;
  const char* s = line + 7;
  int64_t v;
  // v & (v - 1) is 0 for powers of two only: 512 & 511 is 0, but 768 & 767 is 512.
  if (!number(s, v) || v < 1 || v > kCopyLogUnitMax || (v & (v - 1)) != 0) return false;
  unit = uint32_t(v);
  return true;
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

// The log's lines, read in blocks: ends at LF, CR, CR LF or NUL, the file ends at byte 26; a
// line longer than kCopyLogLineMax is skipped whole.
class linereader {
 public:
  linereader(int fd, uint64_t size) : fd_(fd), size_(size), block_(65536) {}
  // The next line, nil at the end of the file or when a read fails.
  const char* next() {
    for (;;) {
      bool end = false;
      // The block is used up and no more can be read: a last line without a line end is still
      // delivered, then the next call returns nil.
      if (at_ == got_ && !fill()) {
        if (!pendingline_) return nullptr;
        end = true;
      } else {
        const char c = char(block_[at_++]);
        if (c == kEof) {
          ended_ = true;
          // Drops the rest of the block; ended_ keeps fill from reading another one.
          at_ = got_;
          if (!pendingline_) return nullptr;
          end = true;
        } else if (c == '\n' && lastcr_) {  // the LF of a CR LF
          lastcr_ = false;
          continue;
        } else {
          lastcr_ = c == '\r';
          if (c == '\n' || c == '\r' || c == '\0') {
            end = true;
          } else {
            pendingline_ = true;
            // Characters past the limit are not stored, just noted, so an endless line cannot make
            // the buffer grow.
            if (line_.size() < kCopyLogLineMax) line_.push_back(c);
            else toolong_ = true;
          }
        }
      }
      if (!end) continue;
      const bool skip = toolong_;
      toolong_ = pendingline_ = false;
      // A separate buffer holds the delivered line, so the pointer is valid until the next call.
      // Empty lines are delivered too.
      out_.assign(line_.begin(), line_.end());
      out_.push_back('\0');
      line_.clear();
      if (!skip) return out_.data();
    }
  }
  // Bytes taken so far: what was read from the file less what is still unread in the block.
  uint64_t position() const { return pos_ - (got_ - at_); }

 private:
  bool fill() {
    if (ended_ || pos_ >= size_) return false;
    // pread leaves the descriptor's own offset alone. The size is fixed at construction, so text
    // appended later is not read.
    const ssize_t r = ::pread(fd_, block_.data(),
                              size_t(std::min<uint64_t>(block_.size(), size_ - pos_)), off_t(pos_));
    if (r <= 0) {
      ended_ = true;
      return false;
    }
    pos_ += uint64_t(r);
    got_ = size_t(r);
    at_ = 0;
    return true;
  }
  int fd_;
  uint64_t size_, pos_ = 0;
  std::vector<uint8_t> block_;
  size_t at_ = 0, got_ = 0;
  std::vector<char> line_, out_;
  bool lastcr_ = false, toolong_ = false, pendingline_ = false, ended_ = false;
};

// The progress window of a long load; nil for short logs.
class loadprogress {
 public:
  explicit loadprogress(uint64_t size) : size_(size) {
    if (size > kProgressFrom) {
      rec_ = _PopStatusInitialize(TextArg::id(kStrReadingCopyLog), nullptr);
      if (rec_) popstatus_cancelenable(rec_);
    }
  }
  ~loadprogress() {
    if (rec_) PopStatusClear(rec_);
  }
  // Every 100 lines: shows the position; false when a stop was confirmed.
  bool line(uint64_t position) {
    if (!rec_ || ++lines_ % 100 != 0) return true;
    // size_ is above kProgressFrom whenever rec_ is set, so the division is never by zero.
    PopStatusStr(rec_, TextArg::id(kStrReadingCopyLog), nullptr, int32_t(position * 100 / size_));
    return !popstatus_getbreak(rec_);
  }

 private:
  uint64_t size_;
  TPopStatusRec* rec_ = nullptr;
  uint64_t lines_ = 0;
};

// The gap walks of a load that stopped before it was complete: true when part of the source
// beyond the last position, in the direction of the copy, is not covered.
bool gapbelow(const devcopyrange_list& l, int64_t a, int64_t size) {
  int64_t c = 0;
  for (int32_t p = 0; p < l.count() && c < a; p++) {
    const devcopyrange_item& it = l.byplace(p);
    if (it.start > c) return true;
    c = std::max(c, it.end);
  }
  return c < a && c < size;
}

// The same walk from the end of the source down to b, with c as the start of the gapless part.
bool gapabove(const devcopyrange_list& l, int64_t b, int64_t size) {
  int64_t c = size;
  for (int32_t p = l.count() - 1; p >= 0 && c > b; p--) {
    const devcopyrange_item& it = l.byplace(p);
    if (it.end < c) return true;
    c = std::min(c, it.start);
  }
  return c > b && c > 0;
}

// Writes text at off and cuts the file at its end; false unless all of it was written.
bool writeat(int fd, int64_t off, const char* text, size_t n) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, text + done, n - done, off_t(off + int64_t(done)));
    if (w <= 0) return false;
    done += size_t(w);
  }
  // Cutting matters when a line is rewritten in place: nothing of the old text may remain behind
  // the new one.
  return ::ftruncate(fd, off_t(off + int64_t(n))) == 0;
}

// "START" or "STOP" and the local date and time to hundredths of a second.
int runline(char* buf, size_t size, const char* word) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  ::localtime_r(&ts.tv_sec, &t);
  // Nanoseconds become hundredths: 457000000 prints as 45.
  return std::snprintf(buf, size, "%s %04d-%02d-%02d %02d:%02d:%02d.%02d\n", word,
                       t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                       int(ts.tv_nsec / 10000000));
}

char letterof(int32_t status) {
  return status == 0 ? 'C' : status == int32_t(kLeSkipped) ? 'S' : 'E';
}

}  // namespace

// ---- Range lines ----

int devcopylog_format(char* buf, char letter, int32_t pass, bool downward, bool reverse,
                      int64_t start, int64_t end) {
  // buf must hold at least 128 bytes, since its size is not passed. The first arrow is reverse,
  // the second downward, and the last number is a length, not an end. start and end are already in
  // the caller's units.
  const int n = std::snprintf(buf, 128, "%c %d %c %c %13lld :%13lld", letter, pass,
                              reverse ? '<' : '>', downward ? '<' : '>', (long long)start,
                              (long long)(end - start));
  return std::clamp(n, 0, 127);
}

// Use the results after true only: letter and the directions may be set before a later field
// fails. Text after the second number is ignored.
bool devcopylog_scanf(const devcopyparams& rec, const char* line, char& letter, int32_t& pass,
                      int64_t& start, int64_t& end, bool& reverse, bool& downward) {
  const char* s = line;
  if (*s != 'C' && *s != 'E' && *s != 'S' && *s != 'L') return false;
  letter = *s++;
  if (!blank(*s)) return false;
  skipblanks(s);
  int64_t p;
  if (!number(s, p) || p > std::numeric_limits<int32_t>::max()) return false;
  if (!direction(s, reverse) || !direction(s, downward)) return false;
  skipblanks(s);
  int64_t a, b;
  if (!number(s, a)) return false;
  skipblanks(s);
  const char sep = *s++;
  if ((sep != ':' && sep != '-') || !number(s, b)) return false;
  // After ":" stands a length, after "-" an end: "2 : 3" and "2 - 5" both mean 2 to 5, which with
  // a unit of 512 is 1024 to 2560.
  if (sep == ':') {
    if (b > kI64Max - a) return false;
    b += a;
  }
  const int64_t unit = rec.logunit > 1 ? int64_t(rec.logunit) : 1;
  // Checked by division, so the products below cannot overflow.
  if (a > kI64Max / unit || b > kI64Max / unit) return false;
  pass = int32_t(p);
  start = a * unit;
  end = b * unit;
  return true;
}

// ---- Loading ----

int32_t q_loadbeyond(TWindow* owner, devcopyparams& rec) {
  // Returns 1 to load such ranges, 0 to leave them out, -1 to stop the load. ask is cleared with
  // the first question, and later calls give the stored answer; without an owner nothing is asked.
  if (rec.resume.ask && owner) {
    rec.resume.ask = 0;
    const int32_t a = vhost().messagebox(owner, TextArg::id(kStrLoadBeyond), nullptr,
                                         kMbYes | kMbNo | kMbCancel | 3);
    if (a != kIdYes && a != kIdNo) return -1;
    rec.resume.loadbeyond = a == kIdYes;
  }
  return rec.resume.loadbeyond;
}

bool devcopy_loadranges(TWindow* owner, bool ask, devcopyparams& rec) {
  devcopyresume& r = rec.resume;
  r = devcopyresume{};
  r.ask = ask;
  devcopyrange_setbound(rec.ranges, rec.srcsize);
  const int fd = rec.loghandle;
  const off_t length = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
  // Without a readable log there is nothing to load, which counts as success with an empty resume
  // state.
  if (length < 0) return true;
  const int64_t size = rec.srcsize, ofs = rec.srcofs;
  // Held at the largest value when offset plus size would overflow.
  const int64_t srcend = ofs > kI64Max - size ? kI64Max : ofs + size;
  int64_t a = 0, b = 0;                    // the last position (absolute)
  int64_t errlow = size, errhigh = 0;      // the error ranges (relative, inside the source)
  bool first = true, rangesinrun = false;  // the next range line is the first of its run
  linereader lines{fd, uint64_t(length)};
  loadprogress progress{uint64_t(length)};
  while (const char* line = lines.next()) {
    if (!progress.line(lines.position())) return false;
    char letter;
    int32_t pass;
    int64_t start, end;
    bool reverse, downward;
    if (devcopylog_scanf(rec, line, letter, pass, start, end, reverse, downward)) {
      // Skipped ranges are not added and do not move the last position, so they stay gaps in the
      // list.
      if (letter == 'S') continue;
      rangesinrun = true;
      if (letter == 'L') {
        // An "L" line states the last position outright, so it replaces the one gathered so far.
        first = true;
        if (r.complete) r.afterdone = 1;
      }
      // Within a run the position moves only further in the copy's direction: after 100 to 200 in
      // a forward run, a line for 50 to 60 leaves it unchanged.
      if (first || (reverse && start < a) || (!reverse && end > b)) {
        a = start;
        b = end;
      }
      first = false;
      r.lastreverse = reverse;
      r.lastdownward = downward;
      if (letter == 'L') continue;
      // Ranges beyond the source: the question, once per load.
      if (end <= ofs || start >= srcend) {
        const int32_t q = q_loadbeyond(owner, rec);
        if (q < 0) return false;
        if (q == 0) continue;
      } else if (start < ofs) {
        const int32_t q = q_loadbeyond(owner, rec);
        if (q < 0) return false;
        // Without the part before the source, the range is cut to begin at the source offset.
        if (q == 0) start = ofs;
      }
      start -= ofs;
      end -= ofs;
      if (end <= start) continue;
      const int32_t status = letter == 'C' ? kRangeCopied : kRangeError;
      if (!devcopyrange_add(rec.ranges, status, true, start, end)) return false;
      if (status == kRangeError && end > 0 && start < size) {
        // Clipped to the source: with a size of 1000, an error from -50 to 30 counts as 0 to 30.
        errlow = std::min(errlow, std::max<int64_t>(start, 0));
        errhigh = std::max(errhigh, std::min(end, size));
      }
      // The range that completes the coverage sets complete; a later one sets afterdone, which
      // marks work done after the whole source was covered.
      if (r.complete) r.afterdone = 1;
      else if (rec.ranges.copiedin + rec.ranges.errorsin >= size) r.complete = 1;
      continue;
    }
    uint32_t unit;
    if (unitline(line, unit)) {
      // Holds for the lines that follow, as devcopylog_scanf multiplies by it.
      rec.logunit = unit;
    } else if (std::strncmp(line, "START", 5) == 0) {
      first = true;
      rangesinrun = false;
    }
  }
  // No position was found at all. A last run without ranges does not end here if an earlier run
  // left a position.
  if (!rangesinrun && a >= b) return true;
  // The last position, inside the source.
  a = clamp(a - ofs, 0, size);
  b = clamp(b - ofs, 0, size);
  r.laststart = a;
  r.lastend = b;
  if (!r.complete) {
    // Forward with a size of 1000 and only 0 to 400 covered, b is 400, the walk down from 1000
    // finds the gap, and the copy can continue at 400.
    const bool gap = r.lastreverse ? a > 0 && gapbelow(rec.ranges, a, size)
                                   : size > b && gapabove(rec.ranges, b, size);
    if (gap) {
      r.cancontinue = 1;
      r.resumepos = r.lastreverse ? a : b;
    }
  } else if (r.afterdone && rec.ranges.errorsin > 0) {
    // A retry needs errors still ahead in the direction of the copy: above b going forward, below
    // a going in reverse.
    if (r.lastreverse ? errlow < a && a > 0 : errhigh > b && b < size) {
      r.canretry = 1;
      r.resumepos = r.lastreverse ? a : b;
    }
  }
  return true;
}

// ---- Writing ----

bool devcopylog_enabled(const devcopyparams& rec) { return rec.logopen && rec.loghandle >= 0; }

bool _DevCopy_Log(devcopylog& log, int32_t kind, int64_t length, bool flushnow, bool nomerge,
                  int32_t status, bool reverse, int64_t key2, int64_t key1, bool downward,
                  int64_t position) {
  devcopyparams& rec = *log.rec;
  if (!devcopylog_enabled(rec)) return true;
  devcopylogrec& p = log.pending;
  // A range joins when everything but its position matches and it touches the pending one on the
  // side the copy moves to: going up, 512 to 1024 extends 0 to 512; going down, it extends 1024 to
  // 2048 to begin at 512. The two keys are only compared, not written.
  const bool joins = kind == kLogRange && !nomerge && p.kind == kLogRange && p.end > 0 &&
                     p.status == status && p.key1 == key1 && p.key2 == key2 &&
                     p.downward == downward && p.reverse == reverse &&
                     (downward ? position + length == p.start : position == p.end);
  if (joins) {
    if (downward) p.start = position;
    else p.end = position + length;
  } else {
    // The older record goes out first, which keeps the log in the order of the calls.
    if (!DevCopy_LogFlush(log)) return false;
    // Comes after the flush, so the ranges on either side of an unlogged skip are not merged.
    if (kind == kLogRange && status == int32_t(kLeSkipped) && !rec.logskipped) return true;
    if (kind != kLogNone) {
      p.kind = kind;
      p.status = status;
      p.start = position;
      p.end = position + length;
      p.downward = downward;
      p.key1 = key1;
      p.key2 = key2;
      p.reverse = reverse;
    }
  }
  // Start and stop lines are written at once. In pass 1 a pending range is also written when it
  // reaches copylogblock bytes; 0 turns that limit off.
  if (flushnow || kind == kLogStart || kind == kLogStop ||
      (p.kind == kLogRange && log.pass == 1 && rec.copylogblock != 0 &&
       p.end - p.start >= rec.copylogblock))
    return DevCopy_LogFlush(log);
  return true;
}

// filepos is the start of the last range line and linelen its length, or 0 when no line may be
// rewritten. After a failed write the pending record stays, so the next flush tries it again.
bool DevCopy_LogFlush(devcopylog& log) {
  devcopyparams& rec = *log.rec;
  devcopylogrec& p = log.pending;
  if (p.kind == kLogNone) return true;
  const int fd = rec.loghandle;
  char line[160];
  if (p.kind == kLogStart || p.kind == kLogStop) {
    // Steps over the last range line, so that it is kept and can no longer grow.
    log.filepos += log.linelen;
    log.linelen = 0;
    const int n = runline(line, sizeof line, p.kind == kLogStart ? "START" : "STOP");
    if (n <= 0 || !writeat(fd, log.filepos, line, size_t(n))) return false;
    log.filepos += n;
    p = devcopylogrec{};
    return true;
  }
  if (p.end == 0) {
    p = devcopylogrec{};
    return true;
  }
  // The unit: the log's, or with a device its sector size where both ends fall on sectors.
  const uint32_t current = rec.logunit > 1 ? rec.logunit : 1;
  uint32_t unit = current;
  const int64_t abs0 = p.start + rec.srcofs, abs1 = p.end + rec.srcofs;
  if (log.logdev) {
    const uint32_t ss = std::max<uint32_t>(log.logdev->sectorsize, 1);
    // With 512-byte sectors, 1024 to 1536 is logged in sectors and 1000 to 1536 in bytes.
    unit = abs0 % int64_t(ss) == 0 && abs1 % int64_t(ss) == 0 ? ss : 1;
  }
  devcopylogrec out = p;
  const devcopylogrec& l = log.last;
  // The last line is rewritten in place when the new range overlaps or touches it and all else is
  // equal: 0 to 1000 followed by 1000 to 1500 becomes one line for 0 to 1500.
  const bool grow = rec.growinplace && log.linelen > 0 && unit == current && l.kind == p.kind &&
                    l.status == p.status && l.downward == p.downward &&
                    l.reverse == p.reverse && p.start <= l.end && l.start <= p.end;
  if (grow) {
    out.start = std::min(l.start, p.start);
    out.end = std::max(l.end, p.end);
  } else {
    log.filepos += log.linelen;
    log.linelen = 0;
  }
  // The unit line must stand before the range it applies to. filepos and logunit move on as soon
  // as it is written, so a retry after a failed range line does not write it twice.
  if (unit != current) {
    const int n = std::snprintf(line, sizeof line, "logsec=%u\n", unit);
    if (!writeat(fd, log.filepos, line, size_t(n))) return false;
    log.filepos += n;
    rec.logunit = unit;
  }
  const int64_t u = int64_t(unit);
  int n = devcopylog_format(line, letterof(out.status), log.pass, out.downward, out.reverse,
                            (out.start + rec.srcofs) / u, (out.end + rec.srcofs) / u);
  line[n++] = '\n';
  if (!writeat(fd, log.filepos, line, size_t(n))) return false;
  // filepos stays at the start of this line, so the next flush can either rewrite it or step over
  // it.
  log.linelen = n;
  log.last = out;
  p = devcopylogrec{};
  return true;
}

}  // namespace vorn
