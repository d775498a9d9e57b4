// The cluster list report: the map's runs in order of start cluster written to a UTF-8 text
// file, merged into intervals or one run per owner with its path.
#include <algorithm>
#include <charconv>
#include <string>

#include "devices/devlock.h"
#include "foundation/dlgstr.h"
#include "foundation/_utf8.h"
#include "foundation/driverex.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/tvollinkmanager.h"

namespace vorn {
namespace {

// CMapReport collects the options from a dialog, opens the file and runs CMapReportSync on a
// device-locked worker. One cmapreportparams record carries the options in and the writefailed and
// aborted results back. The worker drops runs outside the chosen sector ranges or with unwanted
// owners, then sends the rest through reportwriter, which gathers lines and writes them in large
// blocks. The map must exist first: without one, only a build command is posted.
constexpr uint16_t kStrCouldNotWrite = 1652;  // "Could not write to"
constexpr char16_t kReportFile[] = u"cluslist.txt";
constexpr int kReportPathMax = 254;
constexpr int32_t kReportPathRoom = 384;
constexpr size_t kFlushBytes = 1 << 16;
constexpr int32_t kProgressRuns = 4096;
constexpr int32_t kStartDelay = 300;

int32_t CMapReport_threadfunc(intptr_t arg) {
  auto* p = reinterpret_cast<cmapreportparams*>(arg);
  // Taken on the worker because the thread call is given the manager's popstatus variable after
  // the parameters were filled in.
  p->popstatus = p->manager->popstatus;
  p->manager->CMapReportSync(*p);
  return 1;
}

// Buffered UTF-8 lines into the report file.
class reportwriter {
 public:
  explicit reportwriter(int32_t file) : file_(file) { buf_.reserve(kFlushBytes + 1024); }
  void number(int64_t v) {
    // The longest int64_t, with its sign, takes 20 characters, so the conversion cannot run out of
    // room.
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
  }
  void pair(int64_t a, int64_t b) {
    number(a);
    buf_ += ' ';
    number(b);
    buf_ += '\n';
  }
  void pathline(const char16_t* path) {
    buf_ += ';';
    // A UTF-16 unit needs at most 3 bytes in UTF-8; the extra byte is left for a terminator.
    char utf8[kReportPathRoom * 3 + 1];
    const int n = wc_to_utf8(path ? path : u"", utf8, -1, int(sizeof utf8) - 1);
    buf_.append(utf8, size_t(std::max(n, 0)));
    buf_ += '\n';
  }
  // Without force, nothing is written until 65536 bytes have gathered. A short write counts as a
  // failure, and a failure is lasting: later calls return false at once.
  bool flush(bool force) {
    if (failed_) return false;
    if (buf_.empty() || (!force && buf_.size() < kFlushBytes)) return true;
    uint32_t done = 0;
    if (!WriteFile(file_, buf_.data(), uint32_t(buf_.size()), done) || done != buf_.size())
      failed_ = true;
    buf_.clear();
    return !failed_;
  }

 private:
  int32_t file_;
  std::string buf_;
  bool failed_ = false;
};

}  // namespace

void tvollinkmanager::CMapReportSync(cmapreportparams& p) {
  const TRunsArray* table = p.runs;
  if (!table) return;
  const int64_t cs = clustersize ? clustersize : 1;
  const int64_t ss = p.sectorsize ? p.sectorsize : 512;
  // The sector ranges as map clusters [first, end), in order.
  std::vector<std::pair<int64_t, int64_t>> cranges;
  // Each range is widened to whole clusters. With 512-byte sectors, 4096-byte clusters, datastart
  // 0 and firstcluster 2, sectors [8, 17) are bytes [4096, 8704) and become clusters [3, 5).
  // Empty, negative or overflowing ranges are dropped, as are those ending before the data area.
  for (const secrange& r : p.ranges) {
    int64_t first, end;
    if (r.end <= r.first || r.first < 0 || __builtin_mul_overflow(r.first, ss, &first) ||
        __builtin_mul_overflow(r.end, ss, &end))
      continue;
    const int64_t a = std::max<int64_t>(0, first - datastart);
    const int64_t b = end - datastart;
    if (b <= 0) continue;
    cranges.push_back({a / cs + firstcluster, (b - 1) / cs + 1 + firstcluster});
  }
  std::sort(cranges.begin(), cranges.end());
  // Tested on the ranges asked for, not the converted ones: if all were dropped, the report stays
  // empty instead of listing the whole map.
  const bool limited = !p.ranges.empty();
  size_t range = 0;

  reportwriter out(p.file);
  auto emit = [&](int64_t start, int64_t count) {
    int64_t position, bytes;
    // Cluster 5 with firstcluster 2, 4096-byte clusters and datastart 1048576 gives position
    // 1060864. If the arithmetic overflows, the pair is written in clusters.
    if (p.inbytes && !__builtin_mul_overflow(start - firstcluster, cs, &position) &&
        !__builtin_add_overflow(position, datastart, &position) &&
        !__builtin_mul_overflow(count, cs, &bytes))
      out.pair(position, bytes);
    else
      out.pair(start, count);
  };
  // An owner kept by the files-only options.
  auto keep = [&](int64_t owner, int64_t start, FId& id) {
    // Neither option needs the owner here, so the lookup is saved and id stays unresolved.
    if (!p.filesonly && !p.paths) return true;
    bool resolved;
    // With reference bases the owner number leads straight to the item; otherwise the item is
    // looked up by the run's start cluster.
    if (!refbases.empty()) {
      resolved = fdirref2fileid(owner & kOwnerRefMask, id);
    } else {
      int32_t mappos = -1;
      int64_t rs, re, ns, oc;
      drvdata dd;
      ClusterToFile(0, mappos, start, rs, re, ns, oc, id, nullptr, 0, dd, 0);
      _clear_drive_object(dd);
      resolved = id.dir >= 0 && !(id.dir == kNoOwnerFId.dir && id.entry == kNoOwnerFId.entry);
    }
    if (!p.filesonly) return true;
    if (!resolved || id.isdir()) return false;
    return !p.markedonly || GetFileMarkedByFId(id) == kMarkFull;
  };

  bool open = false;
  int64_t curstart = 0, curend = 0;
  char16_t path[kReportPathRoom + 1];
  for (int32_t pos = 0; pos < table->count; pos++) {
    const int32_t run = table->GetRunno(pos);
    int64_t length, owner;
    const int64_t start = table->GetVals(run, length, owner);
    if (limited) {
      while (range < cranges.size() && cranges[range].second <= start) range++;
      // Runs come sorted by start, so nothing after the last range can match.
      if (range >= cranges.size()) break;
      // Runs sorted by start: a run that ends before the range may still be followed by one
      // that meets it.
      if (start + length <= cranges[range].first || start >= cranges[range].second) continue;
    }
    FId id = kNoOwnerFId;
    if (keep(owner, start, id)) {
      if (p.paths) {
        emit(start, length);
        path[0] = 0;
        if (id.dir >= 0 && !(id.dir == 0 && id.entry == -1)) {
          if (id.isdir()) {
            GetDirPathEx(id, path, true, kReportPathRoom);
          } else {
            drvdata dd;
            int32_t width = kReportPathRoom;
            if (!FileFId2LinkObject(id, path, width, dd, 0)) path[0] = 0;
            _clear_drive_object(dd);
          }
        }
        out.pathline(path);
      } else if (open && start <= curend) {
        curend = std::max(curend, start + length);
      } else {
        if (open) emit(curstart, curend - curstart);
        open = true;
        curstart = start;
        curend = start + length;
      }
    }
    if (!out.flush(false)) {
      p.writefailed = 1;
      return;
    }
    if ((pos + 1) % kProgressRuns == 0 && p.popstatus) {
      int32_t percent = int64_to_percentint(pos + 1, table->count);
      // Each range counts as an equal share: in range 2 of 4 (from 0), halfway through the table,
      // progress is about 62%.
      if (limited && !cranges.empty())
        percent = int64_to_percentint(int64_t(range) * table->count + pos + 1,
                                      int64_t(cranges.size()) * table->count);
      _PopStatusStrPercent(p.popstatus, percent);
      if (popstatus_getbreak(p.popstatus)) {
        p.aborted = 1;
        // Leaves only the loop, so the lines gathered before the break still reach the file.
        break;
      }
    }
  }
  // An interval is written only when a gap follows it, so the last one is still pending here.
  if (open) emit(curstart, curend - curstart);
  if (!out.flush(true)) p.writefailed = 1;
}

void tvollinkmanager::CMapReport(TWindow* parent) {
  if (!volumelinked() || !runsarray || runsarray->count == 0) {
    vhost().postcommand(kCmdBuildMap, kCmdMapReport);
    return;
  }
  std::vector<secrange> ranges;
  cmapreportdlgrec rec;
  vhost().datafilepath(kReportFile, rec.path, kReportPathMax);
  const int32_t rootmark = GetDirMarked(kDirRoot);
  // The marked choice needs something marked under the root and the reference bases.
  rec.markedvariant = (rootmark == kMarkFull || rootmark == kMarkPartly) && !refbases.empty();
  rec.ranges = &ranges;
  if (!vhost().cmapreportdlg(parent, *this, rec)) return;
  int32_t file = rec.filehandle >= 0 ? rec.filehandle : CreateFileExW(rec.path);
  cmapreportparams p;
  p.manager = this;
  p.sectorsize = sectorsize;
  p.ranges = ranges;
  p.filesonly = rec.filesonly;
  p.markedonly = rec.markedvariant && rec.filesonly;
  p.paths = rec.paths;
  p.inbytes = rec.inbytes;
  // The worker uses this local record and the bare table pointer, so both must stay alive until
  // the thread call returns.
  p.runs = runsarray.get();
  if (file >= 0) {
    p.file = file;
    CallViaThreadLockingDevice(dev, CMapReport_threadfunc, reinterpret_cast<intptr_t>(&p),
                               kStartDelay, TPopStatusVar::of(popstatus), 0);
    p.popstatus = nullptr;
    CloseHandle(file);
  }
  // Failing to create the file and failing to write it share one message; a user break shows none.
  if (file < 0 || p.writefailed) {
    uint8_t isw = 0;
    std::u16string text = _dlgtostrW(TextArg::id(kStrCouldNotWrite), &isw);
    text += u'\n';
    text += rec.path;
    vhost().messagebox(parent, text.c_str(), nullptr, kMbOk | 2);
  }
}

}  // namespace vorn
