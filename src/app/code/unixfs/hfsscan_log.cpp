// The HFS+ module's scan-log section "[hfsscan]" (candidates, node runs and their file-extent
// lists) and its texts: status, found-volume columns, label and the fragments view.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/driverex_progress.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uthreads.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscanfrag.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsscan.h"
#include "volumes/volpartinfo.h"

namespace vorn {

namespace {

// Stores each candidate as a text line, continued after a backslash where it grows long, and the
// runs and their extent lists as value sets. Reading goes key by key into vols_ and runs, where
// run records must come before their extent lists. The phases, both indexes, the list memory and
// the run count are not logged, so loaded() has to follow the last key and rebuild them. The text
// methods work from the exported parameter block or look records up under the lock.
constexpr uint16_t kStrLoading = 1909;
constexpr uint32_t kGradeBase = 256;  // the log's grade flags: the export's shifted by 8
constexpr size_t kForkBreak = 70, kExtentBreak = 74;
// putrun and getrun use these six slots in the same order; a change to one needs the same change
// in the other.
constexpr int32_t kRunValues = 6;

// Appends a fork text to line; a line that grew long is written with a backslash and the text
// goes on in a new one. False when a write failed.
bool storefork(logwriter& w, std::string& line, const uint8_t (&fork)[kHfsForkSize]) {
  const std::span<const uint8_t> f(fork);
  // Breaks come before an item and not inside one, so a line may pass the limit by the length of
  // one item.
  auto brk = [&](size_t at) {
    if (line.size() < at) return true;
    line += '\\';
    const bool ok = w.writeline(line.data(), int32_t(line.size()));
    line.clear();
    return ok;
  };
  if (!brk(kForkBreak)) return false;
  // Counts up to the last extent in use, keeping empty ones before it: with slots 0 and 2 filled n
  // is 3, and slot 1 is written as 0:0 so that slot 2 keeps its place.
  int n = 0;
  for (int k = 0; k < kHfsForkExtentCount; k++) {
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    if (bytes::be32(f, e) != 0 || bytes::be32(f, e + 4) != 0) n = k + 1;
  }
  char text[96];
  std::snprintf(text, sizeof text, "::%" PRId64 ":%u:%u:%d;",
                int64_t(bytes::be64(f, kHfsForkLogicalSize)), bytes::be32(f, 8),
                bytes::be32(f, kHfsForkTotalBlocks), n);
  line += text;
  for (int k = 0; k < n; k++) {
    // The comma is added after the break, so a continued list begins its new line with the comma,
    // and loadfork checks for the break first.
    if (!brk(kExtentBreak)) return false;
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    std::snprintf(text, sizeof text, "%s%u:%u", k ? "," : "", bytes::be32(f, e),
                  bytes::be32(f, e + 4));
    line += text;
  }
  return true;
}

// Reads a fork text at p (continuing in the reader's next line at a backslash); false when a
// continuation line could not be read. A text that does not parse leaves the rest zero.
bool loadfork(TTextFileEx* reader, char* line, const char*& p, uint8_t (&fork)[kHfsForkSize]) {
  const std::span<uint8_t> f(fork);
  // The next line is read into the same buffer, so p restarts at its beginning and earlier
  // pointers into the line no longer hold.
  auto cont = [&]() {
    if (*p != '\\') return true;
    if (!reader || !reader->loadgetnextstr(line)) return false;
    p = line;
    return true;
  };
  if (!cont()) return false;
  if (p[0] != ':' || p[1] != ':') return true;
  p += 2;
  // The first three numbers end in a colon and the fourth, the extent count, in a semicolon.
  // Nothing is stored until all four have parsed.
  int64_t x[4] = {};
  for (int i = 0; i < 4; i++) {
    bool ok = false;
    x[i] = getint64old(p, ok);
    if (!ok || *p != (i < 3 ? ':' : ';')) return true;
    p++;
  }
  bytes::putbe64(f, kHfsForkLogicalSize, uint64_t(x[0]));
  bytes::putbe32(f, 8, uint32_t(x[1]));
  bytes::putbe32(f, kHfsForkTotalBlocks, uint32_t(x[2]));
  // The clamp keeps the writes inside the fork's extent slots, whatever count the text gives.
  const int64_t n = std::clamp<int64_t>(x[3], 0, kHfsForkExtentCount);
  for (int64_t k = 0; k < n; k++) {
    if (!cont()) return false;
    if (k > 0) {
      if (*p != ',') return true;
      p++;
      if (!cont()) return false;
    }
    bool ok = false;
    const int64_t start = getint64old(p, ok);
    if (!ok || *p != ':') return true;
    p++;
    const int64_t count = getint64old(p, ok);
    if (!ok) return true;
    const size_t e = kHfsForkExtents + size_t(k) * kHfsExtentSize;
    bytes::putbe32(f, e, uint32_t(start));
    bytes::putbe32(f, e + 4, uint32_t(count));
  }
  return true;
}

void putrun(const hfsscan_noderun& r, int64_t* x) {
  x[0] = r.start;
  x[1] = r.nodecount;
  x[2] = r.highext;
  x[3] = r.nodesize;
  x[4] = r.blocksize;
  x[5] = r.filerecs;
}

void getrun(const int64_t* x, hfsscan_noderun& r) {
  r.start = x[0];
  // Clamping turns a negative count into 0, where a plain cast would make it huge.
  r.nodecount = uint32_t(std::clamp<int64_t>(x[1], 0, UINT32_MAX));
  r.highext = uint32_t(x[2]);
  // The extents' ends are not logged: the highest start is the last block known.
  r.highend = r.highext != 0 && r.highext < UINT32_MAX ? r.highext + 1 : r.highext;
  // A node size outside the B-tree's sizes makes the run inert (no view, no calculation).
  r.nodesize = hfs_nodesize_ok(uint32_t(x[3])) && x[3] <= kHfsMaxNodeSize ? uint16_t(x[3]) : 0;
  r.blocksize = uint32_t(x[4]);
  r.filerecs = uint32_t(std::clamp<int64_t>(x[5], 0, UINT32_MAX));
}

// A size as "?" (0 with unknown), "%lK" or "%l".
int sizetext(char16_t* buf, uint32_t v, bool question, int cap) {
  FmtArgs a;
  // Zero is also a multiple of 1024, so it comes out as 0K unless the question mark was asked for.
  // 4096 gives 4K, while 1536 stays 1536.
  if (v == 0 && question) return FormatStrW(buf, u"?", &a, cap);
  if (v % 1024 == 0) {
    a.l(v / 1024);
    return FormatStrW(buf, u"%lK", &a, cap);
  }
  a.l(v);
  return FormatStrW(buf, u"%l", &a, cap);
}

}  // namespace

// ---- Writing ----

bool thfsscan_module::storekeys(logwriter& w) {
  // Candidates are written from a copy, so the lock is not held during the file writes.
  std::vector<hfsscan_volinfo> vols;
  {
    CriticalSectionLock guard(ctx->lock);
    vols = vols_;
  }
  char text[64];
  // loadkey passes over this count; on reading, the table grows by the numbers in the vol keys.
  std::snprintf(text, sizeof text, "volsnum=%d", int32_t(vols.size()));
  if (!w.writeline(text, -1)) return false;
  for (size_t i = 0; i < vols.size(); i++) {
    const hfsscan_volinfo& v = vols[i];
    char head[512];
    std::snprintf(head, sizeof head, "vol[%d]=\"0x%" PRIx64 ":%u:%u:%u:%d:0x%x", int32_t(i),
                  uint64_t(v.id.volstart), v.id.blocksize, v.id.catnodesize, v.id.totalblocks,
                  int32_t(v.id.version),
                  hfsscan_gradeflags(v.primary, v.backup, v.catalog, kGradeBase));
    // storefork may write the line out and empty it, so after both forks it holds only the last
    // piece, which gets the closing quote.
    std::string line = head;
    if (!storefork(w, line, v.id.extentsfork) || !storefork(w, line, v.id.catalogfork))
      return false;
    line += '"';
    if (!w.writeline(line.data(), int32_t(line.size()))) return false;
  }
  if (!log_storevalues(w, u"fsruns=", nullptr, u"fsrun[%l]=", int64_t(runs.size()), false,
                       kRunValues, [this](int64_t i, int32_t, int64_t* x) {
                         putrun(runs[size_t(i)], x);
                         return int64_t(0);
                       }))
    return false;
  // Empty lists are included, so that a list's position equals its run's number on reading.
  std::vector<const clustyp_array*> arrays;
  arrays.reserve(runs.size());
  for (const hfsscan_noderun& r : runs) arrays.push_back(&r.exts);
  return devscan_storeclustypsmult(w, "fsruns_ct", arrays);
}

int64_t thfsscan_module::keyselementsnum() {
  // A run counts once as a record and once for its list, besides its extents: 2 candidates and one
  // run of 5 extents make 2 + 1 + 5 + 1 = 9.
  int64_t n = int64_t(vols_.size()) + int64_t(runs.size());
  for (const hfsscan_noderun& r : runs) n += int64_t(r.exts.size()) + 1;
  return n;
}

// ---- Reading ----

bool thfsscan_module::loadvolline(TTextFileEx* reader, char* line, int64_t num,
                                  const char* rest) {
  // The limit bounds how far one line can grow the table. True here means the line was consumed,
  // although nothing is stored.
  if (num >= kHfsScanVolsMax || *rest != '"') return true;
  const char* p = rest + 1;
  int64_t x[6] = {};
  for (int i = 0; i < 6; i++) {
    bool ok = false;
    x[i] = getint64old(p, ok);
    if (!ok) return true;
    if (i < 5) {
      if (*p != ':') return true;
      p++;
    }
  }
  hfsscan_volinfo* v = nullptr;
  {
    CriticalSectionLock guard(ctx->lock);
    if (num >= int64_t(vols_.size())) {
      // Capacity grows in steps of 512: number 600 reserves (600 / 512 + 1) * 512 = 1024 records.
      vols_.reserve((size_t(num) / kHfsScanVolStep + 1) * kHfsScanVolStep);
      vols_.resize(size_t(num) + 1);
      vols_[size_t(num)].quality.liveshare = kPermilleUnknown;
    }
    v = &vols_[size_t(num)];
    v->id = hfsscan_ident{};
    v->id.volstart = x[0];
    v->id.blocksize = uint32_t(x[1]);
    v->id.catnodesize = uint32_t(x[2]);
    v->id.totalblocks = uint32_t(x[3]);
    v->id.version = uint32_t(x[4]);
    const uint32_t f = uint32_t(x[5]);
    // The bits are those of hfsscan_gradeflags with base 256: 0x900 is 256 + 2048, so the primary
    // loads as good, the backup as plausible and the catalog as none.
    v->primary = (f & 256) ? kTestGood : (f & 512) ? kTestPlausible : kTestNone;
    v->backup = (f & 1024) ? kTestGood : (f & 2048) ? kTestPlausible : kTestNone;
    v->catalog = (f & 4096) ? kTestGood : (f & 8192) ? kTestPlausible : kTestNone;
  }
  // The forks are parsed into copies: a continuation line refills the reader's buffer.
  uint8_t ext[kHfsForkSize] = {}, cat[kHfsForkSize] = {};
  // If the first fork's continuation cannot be read, the second stays zero; what was parsed until
  // then is still stored.
  const bool more = loadfork(reader, line, p, ext) && loadfork(reader, line, p, cat);
  CriticalSectionLock guard(ctx->lock);
  // The record is looked up again because the lock was released while the forks were read.
  v = &vols_[size_t(num)];
  std::copy(std::begin(ext), std::end(ext), v->id.extentsfork);
  std::copy(std::begin(cat), std::end(cat), v->id.catalogfork);
  (void)more;
  return true;
}

// True means the key belongs to this section, even when its text is malformed and ignored; false
// is returned only for an unknown key.
bool thfsscan_module::loadkey(TTextFileEx* reader, char* line) {
  int64_t num = 0;
  const char* rest = nullptr;
  if (fsscan_keynumber(line, "vol[", "]=", num, rest)) return loadvolline(reader, line, num, rest);
  if (std::strncmp(line, "volsnum=", 8) == 0) return true;
  if (fsscan_keynumber(line, "fsrun[", "]ct=", num, rest)) {
    // An extent list for a run number that is not in the table is dropped.
    if (num < int64_t(runs.size())) {
      clustyp_array a;
      char key[40];
      std::snprintf(key, sizeof key, "fsrun[%d]ct=", int32_t(num));
      devscan_loadclustyps(ctx, key, line, a);
      runs[size_t(num)].exts = std::move(a);
    }
    return true;
  }
  if (fsscan_keynumber(line, "fsrun[", "]=", num, rest)) {
    int64_t x[kRunValues] = {};
    const char* p = rest;
    for (int i = 0; i < kRunValues; i++) {
      bool ok = false;
      x[i] = getint64old(p, ok);
      if (!ok || (i < kRunValues - 1 && *p != ':')) return true;
      if (i < kRunValues - 1) p++;
    }
    if (num >= kHfsScanRunsMax) return true;
    CriticalSectionLock guard(ctx->lock);
    // A number past the end fills the gap with empty runs, which their own lines can set later.
    if (num >= int64_t(runs.size())) runs.resize(size_t(num) + 1);
    getrun(x, runs[size_t(num)]);
    return true;
  }
  if (std::strncmp(line, "fsruns=", 7) == 0) {
    const char* text = line + 7;
    const int64_t n = log_getvaluesnum(text, 0);
    if (n < 0 || n > kHfsScanRunsMax) return true;
    // The runs are gathered aside and moved in under the lock. The whole table is replaced, so
    // extent lists read before this key are lost.
    std::vector<hfsscan_noderun> loaded;
    loaded.reserve(size_t(n));
    log_loadvalues(reader, line, text, [&](const int64_t* x, int64_t i) {
      if (i < 0 || i >= n) return false;
      if (size_t(i) >= loaded.size()) loaded.resize(size_t(i) + 1);
      getrun(x, loaded[size_t(i)]);
      return true;
    }, kRunValues, 0, 0);
    CriticalSectionLock guard(ctx->lock);
    runs = std::move(loaded);
    return true;
  }
  if (std::strncmp(line, "fsruns_ct=", 10) == 0 || std::strncmp(line, "fsruns_ct[", 10) == 0) {
    if (!runs.empty())
      devscan_loadclustypsmult(ctx, "fsruns_ct", line, int64_t(runs.size()),
                               [this](int64_t i, clustyp_array& a) {
                                 if (i >= 0 && i < int64_t(runs.size()))
                                   runs[size_t(i)].exts = std::move(a);
                               });
    return true;
  }
  return false;
}

void thfsscan_module::loaded() {
  CriticalSectionLock guard(ctx->lock);
  runindex.clear();
  runindex.reserve((runs.size() / kHfsScanRunStep + 1) * kHfsScanRunStep);
  extmemory = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    hfsscan_noderun& r = runs[i];
    // The second modulo keeps the phase nonnegative for a negative start: -512 with 4096-byte
    // nodes leaves -512, and adding 4096 gives 3584. It is set before the run enters the index,
    // which is ordered by it.
    r.phase = r.nodesize ? uint16_t(((r.start % r.nodesize) + r.nodesize) % r.nodesize) : 0;
    runindex.insert(runindex.begin() + getnoderuninsindx(r.nodesize, r.start, r.nodecount),
                    int32_t(i));
    extmemory += clustyps_memallocated(int64_t(r.exts.size()));
    if (ctx->progress && i % 256 == 0) {
      FmtArgs a;
      a.l(int32_t(i * 100 / runs.size()));
      PopStatusStr(ctx->progress, TextArg::id(kStrLoading), &a, -1);
    }
  }
  volindex.clear();
  for (size_t i = 0; i < vols_.size(); i++) {
    // Marks the loaded candidate as still to be exported.
    vols_[i].changed = 1;
    volindex.insert(volindex.begin() + getvinfoinsindx(vols_[i].id.volstart), int32_t(i));
  }
  statistics.sources = ctx->module_flags[kind] & taskmask;
  // hfsscan_runsmodule tests this count without the lock and offers no runs while it is 0.
  runcount = int32_t(runs.size());
  currentrun = -1;
}

// ---- Texts ----

int thfsscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  if (rec.header != kRowVolume) return tdevscan_module::GetText(rec, column, buf, cap);
  uint32_t p[3] = {};
  std::memcpy(p, rec.data, sizeof p);
  if (column == 8) {
    auto mark = [&](uint32_t valid, uint32_t plausible) {
      return (p[2] & valid) ? u'+' : (p[2] & plausible) ? u'~' : u'-';
    };
    // Flags 9, a valid primary and a plausible backup, give the text B+C~F-.
    const char16_t t[] = {u'B', mark(kHfsExpPrimary, kHfsExpPrimaryPl),
                          u'C', mark(kHfsExpBackup, kHfsExpBackupPl),
                          u'F', mark(kHfsExpCatalog, kHfsExpCatalogPl)};
    int n = 0;
    for (; n < int(std::size(t)) && n < cap - 1; n++) buf[n] = t[n];
    buf[n] = 0;
    return n;
  }
  if (column == 9) {
    int n = sizetext(buf, p[0], true, cap);
    // The node size follows only when more than 10 characters are left. Sizes 4096 and 8192 give
    // 4K:8K.
    if (cap - n > 10) {
      const FmtArgs none;
      n += FormatStrW(buf + n, u":", &none, cap - n);
      n += sizetext(buf + n, p[1], false, cap - n);
    }
    return n;
  }
  if (column == 0) return tdevscan_module::GetText(rec, column, buf, cap);
  return 0;
}

int thfsscan_module::getvolumelabelex(device*, const volpartinfo& params, char16_t* buf,
                                      int cap) {
  if (!buf || cap <= 0) return 0;
  buf[0] = 0;
  // The copy below reads a whole hfs_initparams, so a shorter block or one for another file system
  // gives no label.
  if (params.fsystem != fsystem || !params.params ||
      params.paramssize < sizeof(hfs_initparams))
    return 0;
  hfs_initparams p;
  std::memcpy(&p, params.params, sizeof p);
  int32_t found = -1;
  {
    CriticalSectionLock guard(ctx->lock);
    // Several candidates can share a start, so the walk covers the equal starts until block and
    // node size match as well.
    for (int32_t j = getvinfoinsindx(params.start); j < int32_t(volindex.size()); j++) {
      const hfsscan_volinfo& v = vols_[size_t(volindex[size_t(j)])];
      if (v.id.volstart != params.start) break;
      if (v.id.blocksize == p.blocksize && v.id.catnodesize == p.catnodesize) {
        found = volindex[size_t(j)];
        break;
      }
    }
  }
  if (found < 0) return 0;
  FmtArgs a;
  // The number is the candidate's place in vols_, the same one its vol key has in the log.
  a.l(found);
  return FormatStrW(buf, u"HFS %l", &a, cap);
}

void thfsscan_module::fillviews() {
  // View row b stands for run b, which clustyp_getvalue relies on; the smaller length bounds the
  // loop when the tables differ.
  const size_t n = std::min(runs.size(), statistics.views.size());
  for (size_t b = 0; b < n; b++) {
    const hfsscan_noderun& r = runs[b];
    fsview_row& v = statistics.views[b];
    v.position = r.start;
    v.unit = r.nodesize;
    v.clustersize = r.blocksize;
    v.firstnum = -1;
    v.length = int32_t(std::min<uint32_t>(r.nodecount, INT32_MAX));
  }
}

int64_t thfsscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  if (row >= 0 && row < int32_t(runs.size())) {
    const hfsscan_noderun& r = runs[size_t(row)];
    switch (column) {
      case 7: return r.highext;
      case 8: return int64_t(r.exts.size());
      // Widened before multiplying: 1048576 nodes of 8192 bytes make 8589934592, which does not
      // fit in 32 bits.
      case 12: return int64_t(r.nodecount) * r.nodesize;
      case 13: return r.nodesize;
      default: break;
    }
  }
  return tdevscan_module::clustyp_getvalue(view, row, column);
}

}  // namespace vorn
