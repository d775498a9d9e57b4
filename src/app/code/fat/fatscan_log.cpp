// The "[fatscan]" section of a scan log: the whole FAT search state, scan position included.
// Positions are written as byte offsets, so a log converts between sector sizes; the reader
// takes what a log says only where it can drive the search (the log may be edited, cut short
// or made for another device) and replaces the device's state only when it read a section.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/device.h"
#include "devices/devstore.h"
#include "fat/fatscan.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"

namespace vorn {
namespace {

constexpr size_t kContinueAt = 80;  // a list line ends with "\" once it holds this much
constexpr uint32_t kFlagFat1 = 1, kFlagFat2 = 2, kFlagTested = 4;

// A sector position as a byte offset; -1 stays -1.
int64_t tobytes(int64_t sector, uint32_t bps) {
  if (sector < 0 || sector > INT64_MAX / bps) return -1;
  return sector * bps;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  const int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return std::string(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
}

// Writes a list: the head, entries separated by commas, a backslash once a line holds 80
// characters and more follow, the closing quote.
template <typename F>
bool writelist(logwriter& w, const std::string& head, int32_t count, F entry) {
  std::string line = head;
  for (int32_t i = 0; i < count; i++) {
    line += entry(i);
    if (i + 1 < count && line.size() >= kContinueAt) {
      line += '\\';
      if (!w.writeline(line.c_str(), int32_t(line.size()))) return false;
      line.clear();
    }
  }
  line += '"';
  return w.writeline(line.c_str(), int32_t(line.size()));
}

// ---- Reading ----

void skipspaces(const char*& p) {
  while (*p == ' ' || *p == '\t') p++;
}

// A 64-bit number in decimal or "0x" hexadecimal (with an optional sign).
bool readI(const char*& p, int64_t& out) {
  skipspaces(p);
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  uint64_t v = 0;
  int digits = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    for (;; p++, digits++) {
      const char c = *p;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F'                                ? c - 'A' + 10
                                                                    : -1;
      if (d < 0) break;
      if (v >> 60) return false;
      v = v << 4 | uint64_t(d);
    }
  } else {
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
      if (v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + uint64_t(*p - '0');
    }
  }
  if (digits == 0) return false;
  out = int64_t(neg ? 0 - v : v);
  return true;
}

bool expect(const char*& p, const char* text) {
  skipspaces(p);
  const size_t n = std::strlen(text);
  if (std::strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// The value after key (a quote skipped); nil when the line does not begin with key.
const char* valueof(const char* line, const char* key) {
  const size_t n = std::strlen(key);
  if (std::strncmp(line, key, n) != 0) return nullptr;
  const char* p = line + n;
  if (*p == '"') p++;
  return p;
}

// A byte offset read as a sector of the device, -1 when it is -1 or outside it.
int64_t tosector(int64_t bytes, uint32_t bps, int64_t devsectors) {
  if (bytes < 0) return -1;
  const int64_t s = bytes / bps;
  return s < devsectors ? s : -1;
}

// "volume%l=" or "volume%l_params=": the index and the rest.
bool volumekey(const char* line, const char* tail, int32_t& index, const char*& rest) {
  if (std::strncmp(line, "volume", 6) != 0) return false;
  const char* p = line + 6;
  int64_t i = 0;
  if (!(*p >= '0' && *p <= '9') || !readI(p, i) || i < 0 || i > INT32_MAX) return false;
  const size_t n = std::strlen(tail);
  if (std::strncmp(p, tail, n) != 0) return false;
  index = int32_t(i);
  rest = p + n;
  if (*rest == '"') rest++;
  return true;
}

// Reads a list's entries (after "count;") into read, continuing on the next line after a
// backslash; stops at the count, at an entry that does not parse or at the end of the file.
template <typename F>
void readlist(TTextFileEx& reader, char* line, const char* p, int64_t count, F read) {
  int64_t got = 0;
  while (got < count) {
    skipspaces(p);
    if (*p == '\\') {
      if (!reader.loadgetnextstr(line)) return;
      p = line;
      continue;
    }
    if (!read(p)) return;
    if (!expect(p, ",")) return;
    got++;
  }
}

}  // namespace

bool store_fat_scaninfo_lines(fat_scan_info* s, logwriter& w) {
  const uint32_t bps = s->sectorsize();
  fatscan_flush(s->dirfrags, false);
  fatscan_flush(s->dirclus, true);
  auto put = [&](const std::string& line) { return w.writeline(line.c_str(), int32_t(line.size())); };
  if (!put(fmt("scan_range=\"0x%" PRIx64 "-0x%" PRIx64 "\"", uint64_t(tobytes(s->range_start, bps)),
               uint64_t(tobytes(s->range_end + 1, bps)))))
    return false;
  if (!put(fmt("scan_state_sec=\"block:0x%" PRIx64 ";inc:0x%" PRIx64 ";first:0x%" PRIx64
               ";shift:0x%" PRIx64 ";sec:0x%" PRIx64 ";set:0x0\"",
               uint64_t(s->block), uint64_t(s->inc), uint64_t(s->first), uint64_t(s->shift),
               uint64_t(s->sec))))
    return false;
  const int32_t n = s->count;
  if (!put(fmt("volumes_number=%d", n))) return false;
  for (int32_t i = 0; i < n; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    if (!put(fmt("volume%d=\"FS:%d; CLUS:0x%x; start:0x%" PRIx64 "; size:0x%" PRIx64 "\"", i,
                 int(v.fs), uint32_t(uint64_t(v.spc) * bps), uint64_t(tobytes(v.datastart, bps)),
                 uint64_t(v.size))))
      return false;
    const uint32_t flags =
        (v.fat1_found ? kFlagFat1 : 0) | (v.fat2_found ? kFlagFat2 : 0) | (v.tested ? kFlagTested : 0);
    if (!put(fmt("volume%d_params=\"%d; 0x%" PRIx64 "; 0x%" PRIx64 "; 0x%" PRIx64 "; %u; 0x%x; 0x%" PRIx64
                 "\"",
                 i, int32_t(uint32_t(uint64_t(v.rootclus))), uint64_t(tobytes(v.boot, bps)),
                 uint64_t(tobytes(v.fat1, bps)), uint64_t(tobytes(v.rootstart, bps)),
                 v.found, flags, uint64_t(tobytes(v.bootcopy, bps)))))
      return false;
  }
  if (!put(fmt("volumeselected=%d", s->volumeselected))) return false;
  if (!put(fmt("volumesortcol=%d", s->volumesortcol))) return false;
  const fatscan_fraglist& c = s->dirclus;
  if (!writelist(w, fmt("dirclus=\"%d;", c.count()), c.count(), [&](int32_t i) {
        return fmt("0x%" PRIx64 ":%d:%d,", uint64_t(c.ofs[size_t(i)]),
                   int32_t(c.clus[size_t(i) * 2]), int32_t(c.clus[size_t(i) * 2 + 1]));
      }))
    return false;
  const fatscan_fraglist& f = s->dirfrags;
  if (!writelist(w, fmt("dirfrags=\"%d;", f.count()), f.count(),
                 [&](int32_t i) { return fmt("0x%" PRIx64 ",", uint64_t(f.ofs[size_t(i)])); }))
    return false;
  if (!put(fmt("folder_frags_found=%u", s->folder_frags_found))) return false;
  s->log_changed = 0;
  return true;
}

bool store_fat_scaninfo(fat_scan_info* s, int32_t fd) {
  if (!s || !s->dev || fd < 0) return false;
  // A RAID set's description section comes before the header.
  if (!device_storesection(s->dev, nullptr, fd, "scan_dev=", nullptr, true)) return false;
  {
    logwriter_file w(fd);
    if (!w.writeline("[fatscan]", -1) || !w.flush()) return false;
  }
  if (!device_storeparam(s->dev, nullptr, fd, "scan_dev=", true)) return false;
  logwriter_file w(fd);
  return store_fat_scaninfo_lines(s, w) && w.flush();
}

bool _load_fat_scaninfo(TTextFileEx& reader, device* dev, fat_scan_info*& state,
                        uint8_t* trackrec, bool keepbuffer, char* line,
                        const std::function<bool(const char*)>& trackline) {
  if (!dev || !line) return false;
  // 1. The section, and a RAID description before it.
  std::string raidtext;
  if (!fatscan_isloadsection(line)) {
    reader.loadreset(line);
    bool found = false, have = reader.loadgetnextstrex(line, true);
    while (have && !found) {
      if (fatscan_isloadsection(line)) {
        found = true;
      } else if (std::strncmp(line, "[RAID]", 6) == 0) {
        uint64_t size = 0;
        char* text = reader.loadsection(line, size);
        raidtext = text ? text : "";
        mem::mfree(text);
        have = line[0] == '[';  // the section's end left the next header in line
      } else {
        have = reader.loadgetnextstrex(line, true);
      }
    }
    if (!found) return false;
  }
  // 2. - 3. A new state, which replaces the device's only when the section was read.
  if (trackrec) std::memset(trackrec, 0, 48);
  std::unique_ptr<fat_scan_info> s = alloc_fat_scan_info();
  s->dev = dev;
  const uint32_t bps = s->sectorsize();
  const int64_t devsecs = s->devsectors();
  s->block = fat_defspblock(bps);
  s->volumeselected = -1;
  std::string devtext;
  bool haverange = false;
  // 4. The lines.
  while (reader.loadgetnextstr(line)) {
    if (trackline && trackline(line)) continue;
    const char* p = nullptr;
    int32_t index = -1;
    if ((p = valueof(line, "scan_dev="))) {
      // Quotes around the whole value go; a description ending in its own quoted path keeps
      // them (both forms are compared with the device's).
      std::string v(p, std::min<size_t>(std::strlen(p), 1023));
      if (p != line + std::strlen("scan_dev=") && !v.empty() && v.back() == '"') v.pop_back();
      devtext = v;
    } else if ((p = valueof(line, "scan_range="))) {
      int64_t a = 0, b = 0;
      if (readI(p, a) && *p && (p++, readI(p, b)) && a >= 0 && b > a) {
        s->range_start = a / bps;
        s->range_end = b / bps - 1;
        haverange = true;
      }
    } else if ((p = valueof(line, "scan_state_sec="))) {
      int64_t v[6] = {};
      static const char* const keys[] = {"block:", "inc:", "first:", "shift:", "sec:", "set:"};
      bool ok = true;
      for (int k = 0; k < 6 && ok; k++) ok = expect(p, keys[k]) && readI(p, v[k]) && (k == 5 || expect(p, ";"));
      if (ok && v[0] > 0 && v[0] <= UINT32_MAX) {
        s->block = uint32_t(v[0]);
        s->inc = v[1];
        s->first = v[2];
        s->shift = v[3];
        s->sec = v[4];
      }
    } else if (volumekey(line, "=", index, p)) {
      int64_t fs = 0, clus = 0, start = 0, size = 0;
      if (index < s->capacity && expect(p, "FS:") && readI(p, fs) && expect(p, ";") &&
          expect(p, "CLUS:") && readI(p, clus) && expect(p, ";") && expect(p, "start:") &&
          readI(p, start) && expect(p, ";") && expect(p, "size:") && readI(p, size) &&
          onvolinfo(s.get(), index)) {
        fatscan_volume& v = s->volumes[size_t(index)];
        const int64_t spc = clus / bps;
        v.fs = fs == 1 || fs == 2 ? uint8_t(fs) : 0;
        v.spc = spc >= 1 && spc <= 256 && (spc & (spc - 1)) == 0 ? uint32_t(spc) : 0;
        v.datastart = tosector(start, bps, devsecs);
        v.size = uint32_t(std::clamp<int64_t>(size, 0, UINT32_MAX));
      }
    } else if (volumekey(line, "_params=", index, p)) {
      int64_t val[7] = {0, -1, -1, -1, 0, 0, -1};
      int k = 0;
      for (; k < 7; k++) {
        if (k > 0 && !expect(p, ";")) break;
        if (!readI(p, val[k])) break;
      }
      if (index < s->capacity && k >= 6 && onvolinfo(s.get(), index)) {
        fatscan_volume& v = s->volumes[size_t(index)];
        v.rootclus = int64_t(int32_t(uint32_t(uint64_t(val[0]))));
        v.boot = tosector(val[1], bps, devsecs);
        v.fat1 = tosector(val[2], bps, devsecs);
        v.rootstart = tosector(val[3], bps, devsecs);
        v.found = uint32_t(std::clamp<int64_t>(val[4], 0, UINT32_MAX));
        v.fat1_found = (val[5] & kFlagFat1) != 0;
        v.fat2_found = (val[5] & kFlagFat2) != 0;
        v.tested = (val[5] & kFlagTested) != 0;
        v.bootcopy = k == 7 ? tosector(val[6], bps, devsecs) : -1;
      }
    } else if ((p = valueof(line, "volumeselected="))) {
      int64_t v = 0;
      if (readI(p, v) && v >= -1 && v < s->capacity) s->volumeselected = int32_t(v);
    } else if ((p = valueof(line, "volumesortcol="))) {
      int64_t v = 0;
      if (readI(p, v) && v >= 0 && v <= 3) s->volumesortcol = int32_t(v);
    } else if ((p = valueof(line, "dirclus="))) {
      int64_t count = 0;
      if (!readI(p, count) || count < 1 || !expect(p, ";")) continue;
      count = std::min<int64_t>(count, kFatFragsLogMax);
      fatscan_fraglist& l = s->dirclus;
      readlist(reader, line, p, count, [&](const char*& q) {
        int64_t x = 0, c = 0, par = 0;
        if (!readI(q, x) || !expect(q, ":") || !readI(q, c) || !expect(q, ":") || !readI(q, par))
          return false;
        l.ofs.push_back(x);
        l.clus.push_back(uint32_t(uint64_t(c)));
        l.clus.push_back(uint32_t(uint64_t(par)));
        return true;
      });
    } else if ((p = valueof(line, "dirfrags="))) {
      int64_t count = 0;
      if (!readI(p, count) || count < 1 || !expect(p, ";")) continue;
      count = std::min<int64_t>(count, kFatFragsLogMax);
      fatscan_fraglist& l = s->dirfrags;
      readlist(reader, line, p, count, [&](const char*& q) {
        int64_t x = 0;
        if (!readI(q, x)) return false;
        l.ofs.push_back(x);
        return true;
      });
    } else if ((p = valueof(line, "folder_frags_found="))) {
      int64_t v = 0;
      if (readI(p, v)) s->folder_frags_found = uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX));
    }
  }
  // 5. Lists sorted, the range and position made usable, the display order.
  fatscan_sortofsindexes(s.get());
  if (!haverange || s->range_start >= devsecs || s->range_end < s->range_start) {
    s->range_start = 0;
    s->range_end = devsecs > 0 ? devsecs - 1 : 0;
  }
  s->range_end = std::min(s->range_end, devsecs - 1);
  if (!fat_scanstate_valid(s.get())) {
    const int64_t a = s->range_start, e = s->range_end;
    s->range_start = s->range_end = -1;
    _fat_setscanrange(s.get(), a, e);
  }
  fat_updatetotalread(s.get());
  for (int32_t i = 0; i < s->count; i++) {
    const fatscan_volume& v = s->volumes[size_t(i)];
    if (v.tested) s->tested_count++;
    else if (v.found > 4) s->ready_count++;
  }
  if (s->volumeselected >= s->count) s->volumeselected = -1;
  dlg_fat_sort_volumes(s.get(), true);
  // 6. Another device's log.
  s->foreign_log = !device_is_str(dev, raidtext.empty() ? nullptr : raidtext.c_str(),
                                  devtext.empty() ? nullptr : devtext.c_str());
  if (keepbuffer && !fat_allocscanbuffer(s.get())) return false;
  fat_scan_info* old = dev->fatscan.get();
  dev->fatscan.attach(std::move(s));
  (void)old;  // destroyed by the attach
  state = dev->fatscan.get();
  fatscan_dlglink& d = fatscan_dialog();
  if (d.onloaded) d.onloaded(state);
  return true;
}

}  // namespace vorn
