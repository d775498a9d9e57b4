// The NTFS search state in a scan log and in a fragment list file: the writer of the
// "[ntfsscan3.1]" and "[mftruns]" sections and their reader, which also takes the older sections
// and keys. Lists go through the scan log's packed form; everything read is bounded.
#include "ntfssearch/ntfslog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "devices/device.h"
#include "devices/devstore.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32_textfile.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttools.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

constexpr size_t kBreakAt = 80;          // a plain list line ends with "\" once this long
constexpr int32_t kStartsMaxModule = 32;  // a fragment's start table in the module's search
constexpr int32_t kStartsMax = 128;
constexpr int64_t kIndxOfsStep = 65536;
constexpr int64_t kFragSlack = 4096;  // fragments a fragment key may add past the list's end
// Bit values as they stand in the log, paired with the fields in fragflags and setfrag. They must
// match in both places, and changing one would misread lists already saved. A fragment with
// selected and mismatch set is written as 0x1 | 0x8 = 0x9.
constexpr uint32_t kFragFirst = 0x1, kFragSecond = 0x8, kFragThird = 0x2, kFragFourth = 0x4;
// Carries view.filter inside the mftcheckmask value, so that key holds two settings. A checkmask
// of 0x3 with the filter on is written as 0x103 and split again on reading.
constexpr uint32_t kCheckFilter = 0x100;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed buffer: longer text is cut at 511 characters and a formatting error gives
// an empty string. Text of unbounded length, such as a device name, is therefore appended by the
// callers outside of fmt.
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  const int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// False means the write failed; the writers below pass it up at once and stop.
bool put(logwriter& w, const std::string& s) { return w.writeline(s.c_str(), int32_t(s.size())); }

// key"count;e,e,...," continued with a backslash once a line holds 80 bytes, then the quote.
template <typename F>
bool plainlist(logwriter& w, const std::string& key, int64_t count, F element) {
  // The element text must bring its own trailing comma. Two offsets 0x200 and 0x400 under the key
  // INDX_ofs= give INDX_ofs="2;0x200,0x400," and an empty list gives the count 0 with nothing
  // after the semicolon.
  std::string l = key + "\"" + std::to_string(count) + ";";
  for (int64_t i = 0; i < count; i++) {
    l += element(i);
    // The break comes between two elements, not inside one, and not after the last, so a backslash
    // promises that another element follows. The length is tested after appending, so a line may
    // run somewhat past the limit.
    if (i + 1 < count && l.size() >= kBreakAt) {
      l += '\\';
      if (!put(w, l)) return false;
      l.clear();
    }
  }
  return put(w, l + "\"");
}

uint32_t fragflags(const mftsecfrag& f) {
  return (f.selected ? kFragFirst : 0) | (f.mismatch ? kFragSecond : 0) |
         (f.processed ? kFragThird : 0) | (f.flag4 ? kFragFourth : 0);
}

// ---- Reading numbers ----

bool num(const char*& p, int64_t& v) {
  while (*p == ' ' || *p == '\t') p++;
  // Callers look at the character after the number, so p has to end up behind it. v is overwritten
  // even when the result is false and must not be used then.
  bool ok = false;
  v = getint64old(p, ok);
  return ok;
}

// Skips blanks, then requires the text exactly. On a mismatch p has moved past the blanks but no
// further, so another text can still be tried from there.
bool lit(const char*& p, const char* text) {
  while (*p == ' ' || *p == '\t') p++;
  const size_t n = std::strlen(text);
  if (std::strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// Any one separator character between two values.
bool sep(const char*& p) {
  // Refusing the terminating zero keeps a parser from stepping past the end of the line, and
  // refusing backslash and quote leaves the list's own marks alone. A minus sign is accepted, so
  // "3-7" reads as 3 and 7, and "5--1" as 5 and -1.
  if (!*p || (*p >= '0' && *p <= '9') || *p == '\\' || *p == '"') return false;
  p++;
  return true;
}

// The text after key, an opening quote skipped; nil when the line does not begin with key.
const char* after(const char* line, const char* key, bool quote = true) {
  // Pass quote as false where the character after the key tells the form of the value, as with the
  // packed lists and the fragment keys; skipping a quote there would lose that information.
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return nullptr;
  const char* p = line + n;
  if (quote && *p == '"') p++;
  return p;
}

// A plain list's elements after "count;": read(p) parses one (false ends the list); a backslash
// continues on the next line. At most `cap` elements are kept; more are read and dropped.
template <typename F>
void readplain(TTextFileEx& reader, char* line, const char* p, int64_t count, F read) {
  // Runs until count elements are parsed, so the closing quote is not looked for, and a count of
  // zero or less reads nothing. read gets the element's index and must move p past what it took.
  for (int64_t got = 0; got < count;) {
    while (*p == ' ') p++;
    // The next line is loaded into the same buffer p points into, so p has to restart at its
    // beginning. If no line follows, the elements read so far stand.
    if (*p == '\\') {
      if (!reader.loadgetnextstr(line)) return;
      p = line;
      continue;
    }
    if (!read(p, got)) return;
    got++;
    if (*p == ',') p++;
  }
}

// "count;" of a plain list; -1 when none.
int64_t plaincount(const char*& p) {
  // Leaves p on the first element. The -1 for a missing count and a negative count in the text
  // both make the callers read nothing.
  int64_t n = 0;
  if (!num(p, n) || *p != ';') return -1;
  p++;
  return n;
}

// Rounds toward minus infinity for a positive b, where plain division would round toward zero:
// with b = 512, -1 gives -1 and -513 gives -2. Adding 1 before negating keeps the smallest 64-bit
// value from overflowing.
int64_t floordiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-(a + 1)) / b) - 1; }

// Keeps the low 32 bits without a range check, so 0xFFFFFFFF becomes -1 here and 4294967295 in
// u32. Callers that need a bounded value limit it themselves.
int32_t i32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
uint32_t u32(int64_t v) { return uint32_t(uint64_t(v)); }

// The sizes must be powers of two within their limits, though a CLUS of 0 is accepted. Each gap
// must lie inside the fragment: with len 16, a gap at 14 of 2 records passes and one of 3 does
// not. The sum is made in 64 bits so that a large first cannot wrap.
bool validfrag(const mftsecfrag& f) {
  if (f.FILE < 256 || f.FILE > 65536 || !bytes::ispow2(f.FILE)) return false;
  if (f.CLUS != 0 && (f.CLUS < 512 || !bytes::ispow2(f.CLUS))) return false;
  if (f.len < 1) return false;
  for (const mftgap& g : f.gaps)
    if (g.count <= 0 || g.first < 0 || int64_t(g.first) + g.count > f.len) return false;
  return true;
}

// Makes the list at least n long and does not shrink it. Entries skipped by a jump in the index
// stay value-initialized until a key fills them, and finishlist later judges them like the others.
// False means the limit was exceeded or the resize ran out of memory.
bool growto(mftsecruns& list, int64_t n) {
  if (n <= list.count()) return true;
  if (n > ntfsmaxmftruns) return false;
  if (n > list.capacity) reallocmftsecruns(list, n);
  try {
    list.runs.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

// start and size come apart from v because a caller may save other values than those in the
// structure. A start of -1 appears as sixteen f digits. coffs is written for the record; the
// reader parses it but computes it again from start and CLUS.
std::string ntfs_volumetext(const volparams& v, int64_t start, int64_t size) {
  return fmt("\"FILE:0x%x; CLUS:0x%x; INDX:0x%x; coffs:0x%x; start:0x%" PRIx64 "; size:0x%" PRIx64
             "\"",
             v.FILE, v.CLUS, v.INDX, uint32_t(v.coffs), uint64_t(start), uint64_t(size));
}

namespace {

// FILE, CLUS, INDX, coffs, start and size of a volume text.
bool readvolumetext(const char* p, volparams& v, uint32_t units) {
  // The six values must come in this order. v is left untouched until all of them are parsed, so a
  // damaged text does not leave a half-filled volume.
  int64_t x[6];
  static const char* const keys[] = {"FILE:", "CLUS:", "INDX:", "coffs:", "start:", "size:"};
  if (*p == '"') p++;
  for (int k = 0; k < 6; k++) {
    if (k && !lit(p, ";")) return false;
    if (!lit(p, keys[k]) || !num(p, x[k])) return false;
  }
  v = volparams{};
  const int64_t u = units;
  // Turns sectors into bytes for the oldest sections; with units 1 the value passes unchanged. The
  // product is made in 128 bits and limited to 32, so an oversized value ends at the maximum
  // instead of wrapping to a small one.
  auto scaled = [&](int64_t a) { return int64_t(std::clamp<__int128>(__int128(a) * u, 0, UINT32_MAX)); };
  v.FILE = uint32_t(scaled(int64_t(u32(x[0]))));
  // A CLUS that is negative as a 32-bit number is taken as 0, the value the code below treats as
  // having no cluster size.
  v.CLUS = i32(x[1]) < 0 ? 0 : uint32_t(scaled(int64_t(u32(x[1]))));
  v.INDX = uint32_t(scaled(int64_t(u32(x[2]))));
  v.start = x[4] == -1 || i32(x[4]) == -1 ? -1 : (units > 1 ? sat_mul64(int64_t(u32(x[4])), u) : x[4]);
  v.size = v.sizeall = std::max<int64_t>(sat_mul64(x[5], u), 0);
  // The second modulo makes the remainder non-negative: a start of -512 with clusters of 4096
  // gives -512, then 3584. Without a start or a cluster size there is no offset, and -1 says so.
  v.coffs = v.start != -1 && v.CLUS ? int32_t(((v.start % v.CLUS) + v.CLUS) % v.CLUS) : -1;
  return true;
}

}  // namespace

// Writes the keys shared by the scan log and the fragment list file. MFTRuns= has to come before
// the MFT_n keys, because reading it empties the list and would discard details loaded earlier.
// details adds the bulky per-fragment data. The first failed write ends the work with false.
bool ntfs_storemftruns(logwriter& w, const mftsecruns& list, const volparams* vol, int64_t start,
                       int64_t size, bool details) {
  const mftrunsview& v = list.view;
  if (vol && !put(w, "volume=" + ntfs_volumetext(*vol, start, size))) return false;
  // The view settings travel with the list, so a loaded list can be sorted and filtered as it was
  // when saved.
  if (!put(w, fmt("mftsortcol=%d", v.sortcol)) || !put(w, fmt("mftsortrev=%d", v.sortrev ? 1 : 0)) ||
      !put(w, fmt("mftcheckmask=0x%x", v.checkmask | (v.filter ? kCheckFilter : 0))) ||
      !put(w, fmt("mftfiltminlen=%d", v.minlen)) || !put(w, fmt("mftfiltmaxlen=%d", v.maxlen)) ||
      !put(w, fmt("mftfiltofs=0x%" PRIx64 "-0x%" PRIx64, uint64_t(v.ofsfrom), uint64_t(v.ofsto))) ||
      !put(w, fmt("mftfiltnum=%d-%d", v.numfrom, v.numto)))
    return false;
  const int64_t n = list.count();
  // Eleven values per fragment. Their order is the file format and must stay that of setfrag.
  if (!log_storevalues(w, u"MFTRuns=", nullptr, u"MFT_%l=", n, false, 11,
                       [&](int64_t i, int32_t, int64_t* x) {
                         const mftsecfrag& f = list.runs[size_t(i)];
                         x[0] = f.ofs;
                         x[1] = f.file;
                         x[2] = f.len;
                         x[3] = f.FILE;
                         x[4] = f.CLUS;
                         x[5] = f.INDX;
                         x[6] = f.coffs;
                         x[7] = f.maxclus;
                         x[8] = f.passed;
                         x[9] = f.maxmftnums;
                         x[10] = fragflags(f);
                         return int64_t(0);
                       }))
    return false;
  for (int64_t i = 0; i < n; i++) {
    const mftsecfrag& f = list.runs[size_t(i)];
    FmtArgs a;
    // Supplies the fragment index for the %l in the packed keys below; the plain keys print the
    // same number themselves.
    a.l(int32_t(i));
    if (!f.gaps.empty() &&
        !log_storevalues(w, u"MFT_%l_g=", &a, u"!", int64_t(f.gaps.size()), false, 2,
                         [&](int64_t k, int32_t, int64_t* x) {
                           x[0] = f.gaps[size_t(k)].first;
                           x[1] = f.gaps[size_t(k)].count;
                           return int64_t(0);
                         }))
      return false;
    // Like the gaps, written just for a fragment that has some. A missing key reads back as an
    // empty array, since MFTRuns= creates the fragments anew.
    if (!f.ext.empty() &&
        !log_storevalues(w, u"MFT_%l_er=", &a, u"!", int64_t(f.ext.size()), false, 2,
                         [&](int64_t k, int32_t, int64_t* x) {
                           x[0] = int32_t(f.ext[size_t(k)].mftno);
                           x[1] = f.ext[size_t(k)].seqno;
                           return int64_t(0);
                         }))
      return false;
    // Both clusters with all their bits (a 32-bit value would lose clusters of large volumes).
    const int64_t c0 = f.mftlcn < 0 ? 0 : f.mftlcn, c1 = f.mirrlcn < 0 ? 0 : f.mirrlcn;
    // An unknown cluster is held as -1 but written as 0, and the reader turns 0 back into -1. For
    // fragment 0 with mftlcn 786432 and no mirrlcn the line is MFT_0_c=786432,0; with neither
    // known there is no line.
    if ((c0 || c1) && !put(w, fmt("MFT_%d_c=%" PRId64 ",%" PRId64, int32_t(i), c0, c1)))
      return false;
    // Stores value and frequency of each start. The source field is not written, and the reader
    // sets it to -1.
    if (const altvaluesarr* t = f.startsp(); t && t->count() > 0 &&
        !plainlist(w, fmt("MFT_%d_s=", int32_t(i)), t->count(), [&](int64_t k) {
          const altvalue& e = t->entries[size_t(k)];
          return fmt("0x%" PRIx64 ":%d,", uint64_t(e.value), e.freq);
        }))
      return false;
    // A list without details stops here for this fragment, but the loop goes on and the left-over
    // runs after it are still written.
    if (!details) continue;
    if (!f.recs.empty()) {
      bool ok;
      // The plain layout shows the top bit of a record entry as a minus sign: 0x80000005 becomes
      // -5 and 5 stays 5. The packed layout stores the 32-bit value whole, so the reader has to
      // know which of the two it has; the '!' marker tells it.
      if (devscan_logcompat2)
        ok = plainlist(w, fmt("MFT_%d_i=", int32_t(i)), int64_t(f.recs.size()), [&](int64_t k) {
          const uint32_t r = f.recs[size_t(k)];
          return r >> 31 ? fmt("-%d,", int32_t(r & 0x7FFFFFFF)) : fmt("%d,", int32_t(r));
        });
      else
        ok = log_storevalues(w, u"MFT_%l_i=", &a, u"!", int64_t(f.recs.size()), false, 1,
                             [&](int64_t k, int32_t, int64_t* x) {
                               x[0] = f.recs[size_t(k)];
                               return int64_t(0);
                             });
      if (!ok) return false;
    }
    if (!f.indxclus.empty() &&
        !log_storevalues(w, u"MFT_%l_ic=", &a, u"!", int64_t(f.indxclus.size()), false, 2,
                         [&](int64_t k, int32_t, int64_t* x) {
                           x[0] = f.indxclus[size_t(k)].seq;
                           x[1] = f.indxclus[size_t(k)].lcn;
                           return int64_t(0);
                         }))
      return false;
    // clustyps is optional and shared by pointer, so both a missing and an empty array are
    // skipped.
    if (f.clustyps && !f.clustyps->empty() &&
        !devscan_storeclustyps(w, fmt("MFT_%d_ct=", int32_t(i)).c_str(), *f.clustyps))
      return false;
  }
  if (list.rest.empty()) return true;
  // The compatible layout writes each run as position, record count and record size, for example
  // 0x10000:16:0x400 for 16 records of 1024 bytes at 65536. The packed form below holds the same
  // three values in the same order.
  if (devscan_logcompat2)
    return plainlist(w, "MFTrest=", list.restcount(), [&](int64_t k) {
      const mftshortrun& r = list.rest[size_t(k)];
      return fmt("0x%" PRIx64 ":%d:0x%x,", uint64_t(r.pos), int32_t(r.records), r.recsize);
    });
  return log_storevalues(w, u"MFTrest=", nullptr, u"!", list.restcount(), false, 3,
                         [&](int64_t k, int32_t, int64_t* x) {
                           const mftshortrun& r = list.rest[size_t(k)];
                           x[0] = r.pos;
                           x[1] = int32_t(r.records);
                           x[2] = r.recsize;
                           return int64_t(0);
                         });
}

// The order of the keys matters to the reader. The version and the flags come before the fragments
// because the version decides what a negative record number means and mode1 decides how many
// starts a fragment may keep.
bool store_ntfs_scaninfo(ntfs_scan_info& s, logwriter& w) {
  if (!put(w, "[ntfsscan3.1]")) return false;
  // For a section store no device text is written, and the reader then compares the device without
  // one.
  if (s.dev && !device_issectionstore(s.dev)) {
    const std::string d = devicetostr(s.dev, false);
    if (!d.empty() && !put(w, "scan_dev=" + d)) return false;
  }
  // The version is held as major times 65536 plus minor, so 0x30001 is written as 3.1. It is the
  // version of the data and may differ from the one in the section header.
  if (!put(w, fmt("scan_vorg=%u.%u", s.version >> 16, s.version & 0xFFFF)) ||
      !put(w, fmt("scan_range=\"0x%" PRIx64 "-0x%" PRIx64 "\"", uint64_t(s.firstbyte),
                  uint64_t(s.endbyte))) ||
      !put(w, fmt("scan_state_sec=\"block:0x%" PRIx64 ";inc:0x%" PRIx64 ";first:0x%" PRIx64
                  ";shift:0x%" PRIx64 ";sec:0x%" PRIx64 ";set:0x%x\"",
                  uint64_t(int64_t(s.scanblock)), uint64_t(s.scaninc), uint64_t(s.scanfirst),
                  uint64_t(s.scanshift), uint64_t(s.scansec), s.scanset ? 1u : 0u)) ||
      !put(w, fmt("scan_flags=0x%x",
                  (s.mode1 ? 1u : 0u) | (s.mode2 ? 2u : 0u) | (s.mode4 ? 4u : 0u))))
    return false;
  // No volume is passed here, so the start and size of 0 are not written; the candidate volumes
  // get keys of their own further down.
  if (!ntfs_storemftruns(w, s.mftruns, nullptr, 0, 0, true)) return false;
  if (!put(w, fmt("INDX_recs_times=%d", s.indxtimes))) return false;
  const int64_t ni = int64_t(s.indxrecs.size());
  // The compatible layout writes the list even when it is empty, while the packed one leaves the
  // key out.
  if (devscan_logcompat2) {
    if (!plainlist(w, "INDX_recs=", ni, [&](int64_t k) {
          const ntindxrec& r = s.indxrecs[size_t(k)];
          return fmt("%d:0x%x:0x%" PRIx64 ",", r.mft, uint32_t(r.seq), uint64_t(r.pos));
        }))
      return false;
  } else if (ni > 0 && !log_storevalues(w, u"INDX_recs=", nullptr, u"!", ni, false, 3,
                                        [&](int64_t k, int32_t, int64_t* x) {
                                          const ntindxrec& r = s.indxrecs[size_t(k)];
                                          x[0] = r.mft;
                                          x[1] = r.seq;
                                          x[2] = r.pos;
                                          return int64_t(0);
                                        })) {
    return false;
  }
  if (!plainlist(w, "INDX_ofs=", int64_t(s.indxofs.size()), [&](int64_t k) {
        return fmt("0x%" PRIx64 ",", uint64_t(s.indxofs[size_t(k)]));
      }))
    return false;
  if (!put(w, fmt("volstartstotnum=%d", s.volstartstotnum))) return false;
  // The table may not exist. The count is then 0 and the element function, which uses the pointer,
  // is not called.
  const altvaluesarr* vs = s.volstarts ? &*s.volstarts : nullptr;
  if (!plainlist(w, "volstarts=", vs ? vs->count() : 0, [&](int64_t k) {
        const altvalue& e = vs->entries[size_t(k)];
        // Two bits: 1 for tested and 2 for checked, so a start with both set ends in 0x3.
        return fmt("0x%" PRIx64 ":%d:0x%x,", uint64_t(e.value), e.freq,
                   (e.tested ? 1u : 0u) | (e.checked ? 2u : 0u));
      }))
    return false;
  if (!put(w, fmt("volstartsother=%d", vs ? vs->overflow : 0)) ||
      !put(w, fmt("maxmftnumallow=%d", s.maxmftnumallow)) ||
      !put(w, fmt("maxvolsize=0x%" PRIx64, uint64_t(s.maxvolsize))))
    return false;
  const int64_t nv = s.volumes.count();
  // The candidates in the order of their places and parameters, not of their finding: a log read
  // again finds them in another order, and is written the same. A forward scan finds them in
  // this order, so a log read back lists them as the scan did.
  std::vector<int32_t> order(size_t(std::max<int64_t>(nv, 0)));
  // Sorting indexes instead of the volumes leaves the search state, and anything that refers to a
  // volume by its position, as it was.
  for (size_t i = 0; i < order.size(); i++) order[i] = int32_t(i);
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    const volparams& x = s.volumes.vols[size_t(a)];
    const volparams& y = s.volumes.vols[size_t(b)];
    return std::tie(x.start, x.FILE, x.CLUS, x.INDX, x.size) <
           std::tie(y.start, y.FILE, y.CLUS, y.INDX, y.size);
  });
  // One numbered line per volume here, the number being its place in the sorted order. The packed
  // form leaves out coffs, which the reader derives from start and CLUS.
  if (devscan_logcompat) {
    for (int64_t i = 0; i < nv; i++) {
      const volparams& v = s.volumes.vols[size_t(order[size_t(i)])];
      if (!put(w, fmt("volume%d=", int32_t(i)) + ntfs_volumetext(v, v.start, v.size))) return false;
    }
  } else if (!log_storevalues(w, u"volumes=", nullptr, nullptr, nv, false, 5,
                              [&](int64_t i, int32_t, int64_t* x) {
                                const volparams& v = s.volumes.vols[size_t(order[size_t(i)])];
                                x[0] = v.FILE;
                                x[1] = v.CLUS;
                                x[2] = v.INDX;
                                x[3] = v.start;
                                x[4] = v.size;
                                return int64_t(0);
                              })) {
    return false;
  }
  // Cleared after the last successful write, so a failed save leaves the state marked as modified.
  s.modified = 0;
  return true;
}

// The fragment list file: its own header, the device, an optional volume with the caller's start
// and size, and the fragments without details.
bool ntfs_store_mftruns(device* dev, const mftsecruns& list, const volparams* vol, int64_t start,
                        int64_t size, logwriter& w) {
  if (!put(w, "[mftruns]")) return false;
  if (dev && !device_issectionstore(dev)) {
    const std::string d = devicetostr(dev, false);
    if (!d.empty() && !put(w, "scan_dev=" + d)) return false;
  }
  return ntfs_storemftruns(w, list, vol, start, size, false);
}

// ---- Reading fragment keys ----

namespace {

// The 11 values into a fragment; the four state flags from their bits.
void setfrag(mftsecfrag& f, const int64_t* x) {
  // The order mirrors the writer of MFTRuns=. Values are narrowed without checks here; finishlist
  // removes fragments whose sizes make no sense once the section is read.
  f.ofs = x[0];
  f.file = i32(x[1]);
  f.len = i32(x[2]);
  f.FILE = u32(x[3]);
  f.CLUS = u32(x[4]);
  f.INDX = u32(x[5]);
  f.coffs = i32(x[6]);
  f.maxclus = x[7];
  f.passed = i32(x[8]);
  f.maxmftnums = i32(x[9]);
  const uint32_t fl = u32(x[10]);
  f.selected = (fl & kFragFirst) != 0;
  f.mismatch = (fl & kFragSecond) != 0;
  f.processed = (fl & kFragThird) != 0;
  f.flag4 = (fl & kFragFourth) != 0;
}

// "MFT_%l": the fragment index and the text after it.
bool fragkey(const char* line, int64_t& n, const char*& rest) {
  // At least one digit is required, so a key such as MFT_ct= is not taken for a fragment's. The
  // limit is tested after each digit, which keeps n from overflowing on a long run of digits.
  const char* p = after(line, "MFT_", false);
  if (!p) return false;
  if (*p < '0' || *p > '9') return false;
  n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    if (n > INT32_MAX) return false;
  }
  rest = p;
  return true;
}

}  // namespace

// Handles one line. True means the key belongs here, even if its value was unreadable and ignored;
// false leaves the line to the caller's own keys. A list may continue over several lines, so line
// can hold a later one on return.
bool ntfs_sysloadmftruns(TTextFileEx& reader, char* line, mftsecruns& list,
                         const ntfs_fragkeyread& how) {
  const char* p = nullptr;
  // Factor from stored units to bytes: the sector size for the oldest sections, which counted in
  // sectors, and 1 otherwise.
  const uint32_t units = how.oldest ? std::max<uint32_t>(how.sectorsize, 1) : 1;
  // Taken when the caller wants a volume. An unreadable text leaves the caller's volume as it was.
  if (how.vol && (p = after(line, "volume="))) {
    volparams v;
    if (readvolumetext(p, v, 1)) *how.vol = v;
    return true;
  }
  if ((p = after(line, "MFTRuns=", false))) {
    const int64_t n = std::min<int64_t>(log_getvaluesnum(p, 0), ntfsmaxmftruns);
    if (n < 0) return true;
    // The list grows with the elements read, not with the count a header claims.
    list.runs.clear();
    // Grows by one fragment per element and refuses elements beyond the limit, so a false count
    // costs no memory.
    log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
      if (i < 0 || i >= n || !growto(list, i + 1)) return false;
      setfrag(list.runs[size_t(i)], x);
      return true;
    }, 11, 0, 0);
    return true;
  }
  if ((p = after(line, "MFTrest=", false))) {
    // The packed list, the older packing or the plain list of the compatible layout.
    list.rest.clear();
    const int64_t n = std::min<int64_t>(log_getvaluesnum(p, '!'), ntfsmaxmftruns);
    if (n > 0) {
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
        if (i >= n) return false;
        list.rest.push_back({x[0], u32(x[1]), u32(x[2])});
        return true;
      }, 3, 0, '!');
    }
    // Drops runs that cannot be real before anything calculates with them. With at most 16777216
    // records of at most 65536 bytes, the length of a run stays within 2^40 bytes. The sort
    // follows the removal so that it sees just the kept runs.
    std::erase_if(list.rest, [](const mftshortrun& r) {
      return r.records == 0 || r.records > (1u << 24) || r.recsize < 256 || r.recsize > 65536 ||
             !bytes::ispow2(r.recsize) || r.pos < 0;
    });
    mftsecruns_sortshortruns(list);
    return true;
  }
  int64_t v = 0;
  mftrunsview& view = list.view;
  if ((p = after(line, "mftsortcol="))) {
    // Accepts -1 and the sort keys the dialog knows. Any other number leaves the current setting,
    // so the sort code does not get a key it has no case for.
    if (num(p, v) && (v == -1 || v == 0 || v == 1 || v == 2 || v == 7 || v == 8))
      view.sortcol = int32_t(v);
    return true;
  }
  if ((p = after(line, "mftsortrev="))) {
    if (num(p, v)) view.sortrev = v != 0;
    return true;
  }
  if ((p = after(line, "mftcheckmask="))) {
    if (num(p, v)) {
      // Undoes the packing of the writer: 0x103 gives the filter on and a checkmask of 0x3.
      view.filter = (v & kCheckFilter) != 0;
      view.checkmask = u32(v) & ~kCheckFilter;
    }
    return true;
  }
  if ((p = after(line, "mftfiltminlen="))) {
    if (num(p, v)) view.minlen = std::max(i32(v), 0);
    return true;
  }
  if ((p = after(line, "mftfiltmaxlen="))) {
    if (num(p, v)) view.maxlen = std::max(i32(v), 0);
    return true;
  }
  if ((p = after(line, "mftfiltofs="))) {
    int64_t a, b;
    // Both ends are set together or not at all, so a damaged line cannot mix a new lower end with
    // an old upper one.
    if (num(p, a) && sep(p) && num(p, b)) view.ofsfrom = a, view.ofsto = b;
    return true;
  }
  if ((p = after(line, "mftfiltnum="))) {
    int64_t a, b;
    if (num(p, a) && sep(p) && num(p, b)) view.numfrom = i32(a), view.numto = i32(b);
    return true;
  }
  // One key with the cluster types of many fragments. It has no index, so it must be tested before
  // fragkey, and the fragments have to be loaded already because the arrays are attached by
  // position.
  if (std::strncmp(line, "MFT_ct=", 7) == 0) {
    if (how.ctx && how.state && !list.runs.empty())
      devscan_loadclustypsmult(how.ctx, "MFT_ct", line, list.count(),
                               [&](int64_t i, clustyp_array& a) {
                                 list.runs[size_t(i)].clustyps =
                                     std::make_shared<clustyp_array>(std::move(a));
                               });
    return true;
  }
  int64_t n = 0;
  const char* rest = nullptr;
  if (!fragkey(line, n, rest)) return false;
  // A fragment key names a fragment near the list's end: a hostile index cannot make the list
  // grow by more than kFragSlack entries at a time.
  if (n >= int64_t(list.count()) + kFragSlack || !growto(list, n + 1)) return true;
  // The reference stays good to the end of the function, as nothing below resizes list.runs.
  mftsecfrag& f = list.runs[size_t(n)];
  // The fragment itself has two single-line forms. The quoted one sets just ofs, file and len; the
  // other needs all eleven numbers, and with fewer the fragment is left alone.
  if (*rest == '=') {
    p = rest + 1;
    if (*p == '"') {
      // "sec:%l; start:%l; len:%l" (sectors, oldest) or "ofs:%I; file:%l; len:%l".
      p++;
      int64_t a, b, c;
      if (lit(p, how.oldest ? "sec:" : "ofs:") && num(p, a) && lit(p, ";") &&
          lit(p, how.oldest ? "start:" : "file:") && num(p, b) && lit(p, ";") && lit(p, "len:") &&
          num(p, c)) {
        f.ofs = how.oldest ? sat_mul64(a, units) : a;
        f.file = i32(b);
        f.len = i32(c);
      }
      return true;
    }
    int64_t x[11] = {};
    int k = 0;
    for (; k < 11; k++) {
      if (k && !sep(p)) break;
      if (!num(p, x[k])) break;
    }
    if (k == 11) {
      // In this form a maxclus that does not fit in 32 bits, negative ones included, is replaced
      // by 0. The packed list takes the full 64-bit value.
      if (uint64_t(x[7]) >> 32) x[7] = 0;
      setfrag(f, x);
    }
    return true;
  }
  // Besides testing, this sets p to the text after the suffix, so the branch it opens can read the
  // value directly.
  auto suffix = [&](const char* s) { return (p = after(rest, s, false)) != nullptr; };
  if (suffix("_s=") || suffix("_volstarts=")) {
    if (*p == '"') p++;
    int64_t count = plaincount(p);
    if (count <= 0) return true;
    ntfs_scan_info* st = how.state;
    // Fragments from this index on get no start table. The starts they lose are added to
    // droppedstarts, with saturation, so the loss remains visible in the state.
    if (n >= ntfsmaxprocmftruns) {
      if (st) st->droppedstarts = sat_add32(st->droppedstarts, i32(std::min<int64_t>(count, INT32_MAX)));
      return true;
    }
    const int32_t cap = st && st->mode1 ? kStartsMaxModule : kStartsMax;
    if (count > cap) {
      // With mode1, what exceeds the cap is counted as dropped: 40 starts against a cap of 32 add
      // 8. Without it the excess is cut without counting.
      if (st && st->mode1) st->droppedstarts = sat_add32(st->droppedstarts, i32(count - cap));
      count = cap;
    }
    // A search without mode1 gets room for the full 128 entries; otherwise the table is made just
    // as large as what is read. A table that exists already is reused, and its capacity then
    // bounds the entries through room.
    if (!f.starts) f.starts = allocaltvaluesarr(st && !st->mode1 ? kStartsMax : int32_t(count));
    altvaluesarr& t = *f.starts;
    t.entries.clear();
    const int64_t room = std::min<int64_t>(count, t.capacity);
    readplain(reader, line, p, count, [&](const char*& q, int64_t i) {
      int64_t a, c;
      if (!num(q, a) || !sep(q) || !num(q, c)) return false;
      if (i < room) {
        altvalue e;
        // -1 stands for no position and is kept; multiplied by 512 it would turn into -512 and
        // look like a real one.
        e.value = how.oldest && a != -1 ? sat_mul64(a, units) : a;
        e.freq = i32(c);
        e.source = -1;
        t.entries.push_back(e);
      }
      return true;
    });
    return true;
  }
  if (suffix("_volstartinc=")) {
    // Replaces the frequency of the first start, so this key has an effect only after the
    // fragment's starts were read.
    if (how.oldest && num(p, v) && v > 0 && f.starts && f.starts->count() > 0)
      f.starts->entries[0].freq = i32(v);
    return true;
  }
  if (suffix("_c=")) {
    int64_t a, b;
    // Zero and negative values both become -1, the counterpart of the writer's 0 for an unknown
    // cluster.
    if (num(p, a) && lit(p, ",") && num(p, b)) {
      // Older logs kept 32 bits (sign-extended); both forms are accepted.
      f.mftlcn = a > 0 ? a : -1;
      f.mirrlcn = b > 0 ? b : -1;
    }
    return true;
  }
  if (suffix("_g=")) {
    const int64_t cnt = std::min<int64_t>(log_getvaluesnum(p, '!'), int64_t(1) << 20);
    f.gaps.clear();
    // badcount is not stored; it is summed again from the gaps. Gaps of 2 and 1 records give 3.
    // The sum uses the same 16-bit value as the stored gap, so the two agree.
    f.badcount = 0;
    if (cnt > 0)
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
        if (i >= cnt) return false;
        f.gaps.push_back({i32(x[0]), int16_t(x[1])});
        f.badcount = sat_add32(f.badcount, int16_t(x[1]));
        return true;
      }, 2, 0, '!');
    return true;
  }
  if (suffix("_er=")) {
    const int64_t cnt = std::min<int64_t>(log_getvaluesnum(p, '!'), int64_t(1) << 20);
    f.ext.clear();
    if (cnt > 0)
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
        if (i >= cnt) return false;
        f.ext.push_back({u32(x[0]), uint16_t(x[1])});
        return true;
      }, 2, 0, '!');
    return true;
  }
  // The keys below are accepted but left unread when the caller wants no details, so it does not
  // mistake them for keys of its own.
  if (!how.details) return true;
  if (suffix("_i=") || suffix("_indxs=")) {
    // Without the marker: the older packing, or the plain list of the compatible layout, where
    // -n is record n not in use from version 3.2 on (and without a state).
    const bool marked = *p == '!';
    // Decides what a minus sign means in the plain layout, which is why the version must be known
    // before the fragments are read.
    const bool flagged = !how.state || how.state->version >= 3 * 65536 + 2;
    const int64_t cnt = std::min<int64_t>(log_getvaluesnum(p, '!'), int64_t(1) << 24);
    f.recs.clear();
    if (cnt > 0)
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
        if (i >= cnt) return false;
        int64_t r = x[0];
        // For -5 this gives 0x80000005 from version 3.2 on and plain 5 before. Marked lists carry
        // the top bit in the value already and are not converted.
        if (!marked && r < 0) r = flagged ? ((-r) | 0x80000000) : -r;
        f.recs.push_back(u32(r));
        return true;
      }, 1, 0, '!');
    return true;
  }
  if (suffix("_ic=") || suffix("_indxsclus=")) {
    const int64_t cnt = std::min<int64_t>(log_getvaluesnum(p, '!'), int64_t(1) << 24);
    f.indxclus.clear();
    if (cnt > 0)
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
        // seq is kept in 16 bits, so a value outside 0 to 65535 is refused rather than cut to a
        // different number.
        if (i >= cnt || x[0] < 0 || x[0] >= 65536) return false;
        f.indxclus.push_back({uint16_t(x[0]), x[1]});
        return true;
      }, 2, 0, '!');
    // A fragment that has indxclus entries but no start table gets an empty one of full size when
    // a state without mode1 is being loaded.
    if (!f.indxclus.empty() && !f.starts && n <= ntfsmaxprocmftruns && how.state &&
        !how.state->mode1)
      f.starts = allocaltvaluesarr(kStartsMax);
    return true;
  }
  if (suffix("_ct=")) {
    // Needs both the scan context and a state. The key is rebuilt from the index because the
    // loader matches it against the line itself.
    if (how.ctx && how.state) {
      clustyp_array a;
      const std::string key = "MFT_" + std::to_string(n) + "_ct=";
      if (devscan_loadclustyps(how.ctx, key.c_str(), line, a))
        f.clustyps = std::make_shared<clustyp_array>(std::move(a));
    }
    return true;
  }
  return true;  // any other suffix of a fragment key
}

// ---- Reading a section ----

namespace {

// Finds the section: from the current line when it is a wanted header, else from the start of
// the text. raidtext receives a "[RAID]" section met on the way.
bool findsection(TTextFileEx& reader, char* line, bool (*wanted)(const char*),
                 std::string& raidtext) {
  if (wanted(line)) return true;
  // Starts over from the beginning, so the section is found wherever the reader stood before.
  reader.loadreset(line);
  bool have = reader.loadgetnextstrex(line, true);
  while (have) {
    if (wanted(line)) return true;
    if (std::strncmp(line, "[RAID]", 6) == 0 && raidtext.empty()) {
      uint64_t size = 0;
      char* text = reader.loadsection(line, size);
      raidtext = text ? text : "";
      mem::mfree(text);
      // loadsection leaves the line after the section in the buffer. If that is a header it must
      // be judged before another line is read, or a wanted section right behind "[RAID]" would be
      // skipped. The text it returned is released here and may be nil.
      have = line[0] == '[';
    } else {
      have = reader.loadgetnextstrex(line, true);
    }
  }
  return false;
}

bool isntfs(const char* line) { return ntfsscan_isloadsection(line) != nullptr; }
bool isntfsorlist(const char* line) {
  return isntfs(line) || std::strncmp(line, "[mftruns]", 9) == 0;
}

std::string devtextof(const char* p, const char* line) {
  // Limits the device text to 1023 bytes. The closing quote is removed only if after() skipped an
  // opening one, which shows in p standing beyond the key, so a name that itself ends in a quote
  // keeps it.
  std::string v(p, std::min<size_t>(std::strlen(p), 1023));
  if (p != line + std::strlen("scan_dev=") && !v.empty() && v.back() == '"') v.pop_back();
  return v;
}

// After a load: processed count, longest fragment, invalid fragments dropped, the index.
void finishlist(mftsecruns& list) {
  // Removal shifts the positions of the fragments behind, so this must wait until the last key is
  // read, as the keys name fragments by position. The counts and the longest span follow it, so
  // they cover just the kept fragments.
  std::erase_if(list.runs, [](const mftsecfrag& f) { return !validfrag(f); });
  list.detailcount = std::min(list.count(), ntfsmaxprocmftruns);
  list.maxspan = 0;
  for (const mftsecfrag& f : list.runs)
    list.maxspan = std::max(list.maxspan, sat_mul64(f.len, f.FILE));
  // The old index refers to positions from before the removal and is emptied before the list is
  // sorted by key 0.
  list.byofs = mftofsindex{};
  dlg_SortRuns(list, 0, true, nullptr);
}

}  // namespace

// Builds a complete state from a scan section and hands it to out at the very end, so out is
// untouched when no section is found. Unreadable values are skipped one by one and do not fail the
// load. With module set, the mode flags and the volume limit follow the module's search.
bool _load_ntfs_scaninfo(TTextFileEx& reader, char* line, device* dev, bool module,
                         devscan_modltrack* track, clustyps* stats, devscan_info* ctx,
                         std::unique_ptr<ntfs_scan_info>& out) {
  if (!line) return false;
  std::string raidtext;
  if (!findsection(reader, line, isntfs, raidtext)) return false;
  const char* header = ntfsscan_isloadsection(line);
  const bool oldest = std::strcmp(header, "[ntfsscan]") == 0;
  // The header gives a first version, 3.1 unless an older header matches; a scan_vorg= line in the
  // section replaces it.
  uint32_t version = 3 * 65536 + 1;
  if (std::strcmp(header, "[ntfsscan]") == 0) version = 1 * 65536;
  else if (std::strcmp(header, "[ntfsscan2]") == 0) version = 2 * 65536;
  else if (std::strcmp(header, "[ntfsscan3]") == 0) version = 3 * 65536;
  if (track) *track = devscan_modltrack{};
  auto s = std::make_unique<ntfs_scan_info>();
  s->dev = dev;
  alloc_ntfs_scan_info(*s);
  // Module searches start with the three flags on and may change them through scan_flags=; for
  // others the flags stay off and that key is ignored.
  s->mode1 = s->mode2 = s->mode4 = module ? 1 : 0;
  s->version = version;
  s->focus = -1;
  const uint32_t ss = dev && dev->sectorsize ? dev->sectorsize : 512;
  const int64_t devbytes = dev ? ntfs_devbytes(*s) : 0;
  ntfs_fragkeyread how;
  how.state = s.get();
  how.details = true;
  how.oldest = oldest;
  how.sectorsize = ss;
  how.ctx = ctx;
  std::string devtext;
  bool versionread = false;
  // Without a configured limit, the bound is one entry per 512 bytes of the device and at least 1,
  // so a device of 1 MiB allows 2048.
  const int64_t indxmax = ntfsmaxindxrecs > 0 ? ntfsmaxindxrecs : std::max<int64_t>(devbytes / 512, 1);
  while (reader.loadgetnextstr(line)) {
    const char* p = nullptr;
    int64_t v = 0;
    // The first "scan_vorg=" is the data version; the module's log track writes its own after
    // the section's keys, and takes every one.
    if ((p = after(line, "scan_vorg=", false))) {
      // Both parts must fit in 16 bits, since they are packed into one 32-bit number.
      int64_t a, b;
      if (!versionread && num(p, a) && lit(p, ".") && num(p, b) && a >= 0 && a < 65536 && b >= 0 &&
          b < 65536) {
        s->version = uint32_t(a << 16 | b);
        versionread = true;
      }
      if (track) devscanmodule_logtrackload(line, *track);
      continue;
    }
    if (track && devscanmodule_logtrackload(line, *track)) continue;
    if ((p = after(line, "scan_dev="))) {
      devtext = devtextof(p, line);
      continue;
    }
    if ((p = after(line, "scan_range="))) {
      int64_t a, b;
      if (num(p, a) && sep(p) && num(p, b)) {
        // The oldest form names the last sector inclusively, while endbyte is exclusive, hence the
        // added 1: sectors 0 to 99 of 512 bytes become bytes 0 to 51200.
        if (oldest) {
          a = i32(a);
          b = i32(b);
          s->firstbyte = sat_mul64(a, ss);
          s->endbyte = sat_mul64(sat_add64(b, 1), ss);
        } else {
          s->firstbyte = a;
          s->endbyte = b;
        }
        // Derived from the bytes for both forms. An end of 51200 gives 100 - 1 = 99 as the last
        // sector.
        s->firstsec = floordiv(s->firstbyte, ss);
        s->lastsec = floordiv(s->endbyte, ss) - 1;
      }
      continue;
    }
    if ((p = after(line, oldest ? "scan_state=" : "scan_state_sec="))) {
      int64_t x[6] = {};
      static const char* const keys[] = {"block:", "inc:", "first:", "shift:", "sec:", "set:"};
      bool ok = true;
      // The six parts are taken together; if one is missing, the scan position stays at its
      // initial value.
      for (int k = 0; k < 6 && ok; k++)
        ok = (k == 0 || lit(p, ";")) && lit(p, keys[k]) && num(p, x[k]);
      if (ok) {
        s->scanblock = i32(x[0]);
        s->scaninc = x[1];
        s->scanfirst = x[2];
        s->scanshift = x[3];
        s->scansec = x[4];
        s->scanset = x[5] != 0;
      }
      continue;
    }
    if ((p = after(line, "scan_flags="))) {
      if (module && num(p, v)) {
        s->mode1 = (v & 1) != 0;
        s->mode2 = (v & 2) != 0;
        s->mode4 = (v & 4) != 0;
      }
      continue;
    }
    if (ntfs_sysloadmftruns(reader, line, s->mftruns, how)) continue;
    // Depends on the number of fragments, so these lines have to come after the list. The test of
    // the first letter just saves the call for other keys.
    if (stats && line[0] == 'b' && clustyps_loadGblkStarts(ctx, *stats, line, s->mftruns.count()))
      continue;
    if ((p = after(line, "INDX_recs_times="))) {
      if (num(p, v)) s->indxtimes = i32(v);
      continue;
    }
    if ((p = after(line, "INDX_recs=", false))) {
      s->indxrecs.clear();
      log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t) {
        if (int64_t(s->indxrecs.size()) >= indxmax) return false;
        // The log holds mft, seq and position, while the structure begins with the position, so
        // the values are reordered here.
        s->indxrecs.push_back({oldest ? sat_mul64(x[2], ss) : x[2], i32(x[0]), uint16_t(x[1])});
        return true;
      }, 3, 0, '!');
      // Sorted again instead of relying on the order in the file.
      std::sort(s->indxrecs.begin(), s->indxrecs.end(), [](const ntindxrec& a, const ntindxrec& b) {
        if (a.mft != b.mft) return a.mft < b.mft;
        if (a.seq != b.seq) return a.seq < b.seq;
        return a.pos < b.pos;
      });
      continue;
    }
    if ((p = after(line, "INDX_ofs="))) {
      s->indxofs.clear();
      const int64_t cnt = std::min<int64_t>(plaincount(p), indxmax);
      // Reserves in whole steps of 65536 entries: one entry reserves 65536, and 65537 reserve
      // 131072. A missing count gives -1, and then nothing is reserved or read.
      if (cnt > 0) s->indxofs.reserve(size_t((cnt + kIndxOfsStep - 1) / kIndxOfsStep * kIndxOfsStep));
      readplain(reader, line, p, cnt, [&](const char*& q, int64_t) {
        int64_t a;
        if (!num(q, a)) return false;
        s->indxofs.push_back(oldest ? sat_mul64(a, ss) : a);
        return true;
      });
      std::sort(s->indxofs.begin(), s->indxofs.end());
      continue;
    }
    if ((p = after(line, "volstartstotnum="))) {
      if (num(p, v)) s->volstartstotnum = i32(v);
      continue;
    }
    if ((p = after(line, "volstarts="))) {
      if (!s->volstarts) s->volstarts = allocaltvaluesarr(ntfsmaxprocstarts);
      altvaluesarr& t = *s->volstarts;
      t.entries.clear();
      // Bounded by the capacity of the table, so a long list in the file cannot overfill it.
      const int64_t cnt = std::min<int64_t>(plaincount(p), t.capacity);
      readplain(reader, line, p, cnt, [&](const char*& q, int64_t) {
        int64_t a, c, fl = 0;
        if (!num(q, a) || !sep(q) || !num(q, c)) return false;
        // The flags are optional; a list without them reads as neither tested nor checked.
        if (*q == ':') {
          q++;
          if (!num(q, fl)) return false;
        }
        altvalue e;
        e.value = oldest && a != -1 ? sat_mul64(a, ss) : a;
        e.freq = i32(c);
        e.source = -1;
        e.tested = (fl & 1) != 0;
        e.checked = (fl & 2) != 0;
        t.entries.push_back(e);
        return true;
      });
      continue;
    }
    if ((p = after(line, oldest ? "startsectorsother=" : "volstartsother="))) {
      // The overflow count belongs to the table, so it is dropped if no volstarts= line came
      // before.
      if (num(p, v) && s->volstarts) s->volstarts->overflow = i32(v);
      continue;
    }
    if ((p = after(line, "maxmftnumallow="))) {
      // Zero and negative values are ignored and the limit from the allocation stays.
      if (num(p, v) && v > 0) s->maxmftnumallow = i32(std::min<int64_t>(v, INT32_MAX));
      continue;
    }
    if ((p = after(line, oldest ? "maxsector=" : "maxvolsize="))) {
      if (num(p, v) && v > 0) s->maxvolsize = oldest ? sat_mul64(v, ss) : v;
      continue;
    }
    if ((p = after(line, "volumes=", false))) {
      const int64_t cnt = std::min<int64_t>(log_getvaluesnum(p, 0), module ? INT32_MAX : ntfsmaxvolumes);
      if (cnt > 0)
        log_loadvalues(&reader, line, p, [&](const int64_t* x, int64_t i) {
          if (i >= cnt) return false;
          volparams vp;
          vp.FILE = u32(x[0]);
          vp.CLUS = u32(x[1]);
          vp.INDX = u32(x[2]);
          // Anything below -1 becomes -1, so a single value stands for an unknown start. coffs is
          // then derived as in readvolumetext.
          vp.start = x[3] < -1 ? -1 : x[3];
          vp.size = vp.sizeall = std::max<int64_t>(x[4], 0);
          vp.coffs = vp.start != -1 && vp.CLUS ? int32_t(((vp.start % vp.CLUS) + vp.CLUS) % vp.CLUS) : -1;
          return ntfsscan_voladdsorted(*s, vp, false) >= 0;
        }, 5, 0, 0);
      continue;
    }
    // The digit after the word keeps this apart from volumes= and the volstarts keys. The number
    // itself is not used; the sorted insertion decides the place.
    if (std::strncmp(line, "volume", 6) == 0 && line[6] >= '0' && line[6] <= '9') {
      p = line + 6;
      while (*p >= '0' && *p <= '9') p++;
      if (*p != '=') continue;
      if (!module && s->volumes.count() >= ntfsmaxvolumes) continue;
      volparams vp;
      if (readvolumetext(p + 1, vp, oldest ? ss : 1)) ntfsscan_voladdsorted(*s, vp, false);
      continue;
    }
  }
  // After the section.
  if (s->version == 3 * 65536 + 2 && s->mode1) s->version = 3 * 65536 + 3;
  finishlist(s->mftruns);
  if (s->focus >= s->volumes.count()) s->focus = -1;
  ntfsscan_volsortupdate(*s);
  if (!s->mode1) ntfs_update_volumes_sync(*s, true, nullptr);
  // With no device the flag stays false. Empty texts are passed as nil, so the comparison can tell
  // a missing text from a given one.
  s->otherdevice = dev && !device_is_str(dev, raidtext.empty() ? nullptr : raidtext.c_str(),
                                         devtext.empty() ? nullptr : devtext.c_str());
  out = std::move(s);
  return true;
}

// Takes the fragments from a list file or from a scan section. They are collected in a fresh list
// that replaces the caller's at the end, so a file without a suitable section leaves it untouched.
// vol, in contrast, is written as soon as a volume= line is read.
bool ntfs_load_mftruns(TTextFileEx& reader, char* line, device* dev, ntfs_scan_info* state,
                       mftsecruns& list, volparams& vol, bool& notlist) {
  std::string raidtext;
  if (!line || !findsection(reader, line, isntfsorlist, raidtext)) return false;
  // Must be determined now, as the reading below overwrites the header in line.
  notlist = std::strncmp(line, "[mftruns]", 9) != 0;
  ntfs_fragkeyread how;
  how.state = state;
  how.sectorsize = dev && dev->sectorsize ? dev->sectorsize : 512;
  how.vol = &vol;
  mftsecruns fresh;
  allocmftsecruns(fresh);
  std::string devtext;
  while (reader.loadgetnextstr(line)) {
    if (const char* p = after(line, "scan_dev=")) {
      devtext = devtextof(p, line);
      continue;
    }
    // The result is ignored on purpose: a scan section has many keys that do not concern the
    // fragments, and those are passed over.
    ntfs_sysloadmftruns(reader, line, fresh, how);
  }
  finishlist(fresh);
  list = std::move(fresh);
  if (state)
    state->otherdevice = dev && !device_is_str(dev, raidtext.empty() ? nullptr : raidtext.c_str(),
                                               devtext.empty() ? nullptr : devtext.c_str());
  return true;
}

}  // namespace vorn
