// The raw module's section of the scan log: the settings lines and, per type, its found files
// (a packed value list, or the older plain list that is also read back from older logs).
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/_utf8.h"
#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "rawsearch/rawsign.h"
#include "scan/devscan.h"
#include "scan/devscan_logtrack.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscan_req.h"
#include "scan/scancfg.h"
#include "foundation/windos32_textfile.h"

namespace vorn {

namespace {

constexpr size_t kPlainLine = 80;  // a plain list line is continued after this many characters

// The first call, without a buffer, gives the size for the second. A negative result from either
// is taken as 0, so a failed conversion yields an empty title.
std::string title8(const std::u16string& t) {
  const int n = wc_to_utf8(t.data(), nullptr, int(t.size()), 0);
  std::string out(size_t(std::max(n, 0)) + 1, '\0');
  const int w = wc_to_utf8(t.data(), out.data(), int(t.size()), int(out.size()));
  out.resize(size_t(std::max(w, 0)));
  return out;
}

// A zero third is left out, and a value with flag bits is written in hex: position 512 with third
// 5 becomes "0x200.5". The reader's number() takes both bases.
std::string plainentry(const rawfoundfile& e) {
  char b[48];
  const unsigned long long pos = static_cast<unsigned long long>(e.position);
  if (e.third == 0)
    std::snprintf(b, sizeof b, "0x%llx", pos);
  else if (e.third & (kFidUnits | kFidMeasured))
    std::snprintf(b, sizeof b, "0x%llx.0x%x", pos, e.third);
  else
    std::snprintf(b, sizeof b, "0x%llx.%u", pos, e.third);
  return b;
}

// The older plain list of one type: "ft[title]=", a quote, the count and ";", then the entries.
bool storeplain(logwriter& w, const std::string& key, const ofstyp& r) {
  std::string line = key + "\"" + std::to_string(r.fidsnum()) + ";";
  for (int32_t i = 0; i < r.fidsnum(); i++) {
    if (i > 0) line += ",";
    line += plainentry(r.fids[size_t(i)]);
    // The break comes after a whole entry, so no number is split, and the next line opens with the
    // comma, which rawscan_loadplainfids skips. The last entry gets no backslash, since only the
    // closing quote follows it.
    if (line.size() >= kPlainLine && i + 1 < r.fidsnum()) {
      line += "\\";
      if (!w.writeline(line.c_str(), int32_t(line.size()))) return false;
      line.clear();
    }
  }
  line += "\"";
  return w.writeline(line.c_str(), int32_t(line.size()));
}

// A view, not a copy: the text has to outlive the cursor. Callers step i only over characters they
// have tested, which keeps it within s, as substr in number() requires.
struct plaincursor {
  std::string_view s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  }
  bool at(char c) const { return i < s.size() && s[i] == c; }
  bool number(uint64_t& v) {
    int base = 10;
    if (s.substr(i, 2) == "0x" || s.substr(i, 2) == "0X") {
      base = 16;
      i += 2;
    }
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
    // Covers both missing digits and a value too large for 64 bits.
    if (r.ec != std::errc()) return false;
    i = size_t(r.ptr - s.data());
    return true;
  }
};

}  // namespace

// Besides plain positions, the list has short forms that build on the entries before them, so it
// can only be read from front to back. Reading stops at count entries or at the first thing that
// doesn't parse, such as the closing quote, and what was read so far is kept.
int64_t rawscan_loadplainfids(std::string_view text, int64_t count,
                              std::vector<rawfoundfile>& out,
                              const std::function<bool(std::string&)>& next) {
  out.clear();
  count = std::clamp<int64_t>(count, 0, kLogCountMax);
  std::string more;
  plaincursor c{text};
  // Bits set by ";F" and a number; they are merged into the value of each later entry until the
  // next such mark. Repeats made by ":" copy the last entry's value, bits included.
  uint32_t F = 0;
  auto add = [&](int64_t pos, uint32_t fid) {
    if (pos < 0) return;
    if (!out.empty() && pos < out.back().position) {
      // A position below the previous one replaces the first higher entry; later ones go.
      const auto it = std::upper_bound(out.begin(), out.end(), pos,
                                       [](int64_t p, const rawfoundfile& e) { return p < e.position; });
      // Keeps the positions ascending: 100, 200, 300 followed by 150 leaves 100, 150.
      out.erase(it, out.end());
    }
    out.push_back({pos, fid});
  };
  while (int64_t(out.size()) < count) {
    c.blanks();
    // A backslash counts as a continuation only as the line's last character. The cursor restarts
    // on the new text, while F and the entries read so far carry over.
    if (c.at('\\') && c.i + 1 >= c.s.size()) {
      if (!next || !next(more)) break;
      c = plaincursor{more};
      continue;
    }
    if (c.at(',')) c.i++;
    c.blanks();
    uint64_t v = 0;
    if (c.at(';') && c.i + 1 < c.s.size() && c.s[c.i + 1] == 'F') {
      c.i += 2;
      if (!c.number(v)) break;
      F = uint32_t(v);
      continue;
    }
    const bool two = out.size() >= 2;
    const int64_t step = two ? out.back().position - out[out.size() - 2].position : 0;
    if (c.at(':')) {
      c.i++;
      if (!two || !c.number(v)) break;
      const uint32_t fid = out.back().third;
      // The number counts the last entry too, so the loop adds one fewer. After 1000 and 1512,
      // ":4" adds 2024, 2536 and 3048.
      for (uint64_t k = 1; k < v && int64_t(out.size()) < count; k++)
        add(out.back().position + step, fid);
      continue;
    }
    if (c.at('.')) {
      c.i++;
      // Continues the last step with a new value: after 1000 and 1512, ".7" adds 2024 with 7. Two
      // entries are needed to have a step.
      if (!two || !c.number(v)) break;
      add(out.back().position + step, uint32_t(v) | F);
      continue;
    }
    if (c.at('+')) {
      c.i++;
      if (out.empty() || !c.number(v)) break;
      int64_t pos = out.back().position + int64_t(v);
      uint32_t fid = F;
      // "+8K" moves on by 8192 bytes instead of 8. Digits right after the K are the entry's value,
      // as in "+8K5", while the form without K needs a dot, as in "+8.5".
      if (c.at('K')) {
        c.i++;
        pos = out.back().position + int64_t(v) * 1024;
        uint64_t f = 0;
        if (!c.at('+') && c.i < c.s.size() && c.s[c.i] >= '0' && c.s[c.i] <= '9' && c.number(f))
          fid = uint32_t(f) | F;
      } else if (c.at('.')) {
        c.i++;
        uint64_t f = 0;
        if (!c.number(f)) break;
        fid = uint32_t(f) | F;
      }
      add(pos, fid);
      continue;
    }
    if (!c.number(v) || v > uint64_t(INT64_MAX)) break;
    uint32_t fid = F;
    if (c.at('.')) {
      c.i++;
      uint64_t f = 0;
      if (!c.number(f)) break;
      fid = uint32_t(f) | F;
    }
    add(int64_t(v), fid);
  }
  return int64_t(out.size());
}

// Types without a title are left out, as store() writes no list for them.
int64_t trawscan_module::log_elementsnum() {
  rawinfo& r = ri();
  int64_t n = int64_t(r.setts.custsigns.size()) + r.setts.sortedgroupsend;
  for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++)
    if (!r.rec(t).title.empty()) n += r.rec(t).fidsnum();
  return n;
}

bool trawscan_module::store(logwriter& w) {
  rawinfo& r = ri();
  if (!w.writeline("[rawscan]", -1) || !devscanmodule_logtrackstore(w, ltrack)) return false;
  // The settings code gets at the type records through these pointers, so they are set again
  // before it runs, here and in load().
  r.setts.records = r.types.data();
  r.setts.recordsnum = &r.typesnum;
  const auto put = [&](const std::string& l) { return w.writeline(l.c_str(), int32_t(l.size())); };
  if (!trawscan_oncuststore(put, r.setts)) return false;
  for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& rec = r.rec(t);
    // An empty list leaves no line in the log.
    if (rec.title.empty() || rec.fids.empty()) continue;
    const std::string key = "ft[" + title8(rec.title) + "]=";
    if (devscan_logcompat) {
      if (!storeplain(w, key, rec)) return false;
      continue;
    }
    const std::u16string wkey = u"ft[" + rec.title + u"]=";
    // Two values per entry, position and third, behind the "!" mark; load() asks for the same two
    // and tells packed lists from plain ones by that mark.
    const bool ok = log_storevalues(w, wkey.c_str(), nullptr, u"!", rec.fidsnum(), false, 2,
                                    [&](int64_t i, int32_t, int64_t* v) {
                                      v[0] = rec.fids[size_t(i)].position;
                                      v[1] = int64_t(rec.fids[size_t(i)].third);
                                      return int64_t(0);
                                    });
    if (!ok) return false;
  }
  return true;
}

// The "[rawscan]" section (the reader stands on its header): the log track, the settings and the
// found lists replace the context's; true when the section was read.
bool trawscan_module::load(TTextFileEx* reader, char* line) {
  if (!reader || !line) return false;
  rawinfo& r = ri();
  ltrack = devscan_modltrack{};
  r.setts.records = r.types.data();
  r.setts.recordsnum = &r.typesnum;
  // Every type starts out disabled and opmask at zero, so the context's earlier choices don't
  // outlast the load.
  for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++) r.rec(t).disabled = 1;
  r.setts.opmask = 0;
  std::string more;
  // Reads into the same buffer the main loop uses, then copies. That overwrites the text the plain
  // reader began on, which is why it goes on in the copy.
  const std::function<bool(std::string&)> next = [&](std::string& out) {
    if (!reader->loadgetnextstr(line)) return false;
    out.assign(line);
    return true;
  };
  while (reader->loadgetnextstr(line)) {
    if (devscanmodule_logtrackload(line, ltrack)) continue;
    bool end = false;
    if (trawscan_oncustloadline(line, r.setts, next, end)) {
      if (end) break;
      continue;
    }
    // A found list: "ft[title]=", an optional "!" (packed), a quote, the count and ";".
    if (std::strncmp(line, "ft[", 3) != 0) continue;
    const char* close = std::strchr(line + 3, ']');
    if (!close || close[1] != '=' || close - (line + 3) > kFtTitleMax) continue;
    const std::u16string title(rawsign_utf16(std::string_view(line + 3, size_t(close - (line + 3)))));
    const char* p = close + 2;
    const bool packed = *p == '!';
    const char* q = packed ? p + 1 : p;
    if (*q != '"') continue;
    // Stays -1 when the count can't be read, and the line is then skipped. A count of 0 still gets
    // the title its type number, but no list is stored.
    int64_t count = -1;
    if (packed) {
      count = log_getvaluesnum(p, '!');
    } else {
      char* end = nullptr;
      const long long c = std::strtoll(q + 1, &end, 0);
      if (end && *end == ';' && c >= 0) count = std::min<long long>(c, kLogCountMax);
    }
    if (count < 0) continue;
    const int32_t t = title.empty() ? 0 : ofstyp_ftypalloc(r.setts, title);
    if (!rawtype_valid(t) || t >= r.typesnum) continue;
    ofstyp& rec = r.rec(t);
    rec.isgroup = 0;
    if (count == 0) continue;
    std::vector<rawfoundfile> fids;
    if (packed) {
      const int64_t n = log_loadvalues(
          reader, line, p,
          [&](const int64_t* v, int64_t) {
            // An entry below the previous position is dropped, where the plain reader cuts the
            // list back instead: 100, 300, 200 gives 100, 300 here and 100, 200 there.
            if (v[0] >= 0 && v[1] >= 0 && v[1] <= int64_t(UINT32_MAX) &&
                (fids.empty() || v[0] >= fids.back().position))
              fids.push_back({v[0], uint32_t(v[1])});
            return int64_t(fids.size()) < count;
          },
          2, 0, '!');
      // A failed read leaves the type's list as it was, because the list is replaced only after
      // reading.
      if (n < 0) continue;
    } else {
      const char* semi = std::strchr(q, ';');
      if (!semi) continue;
      rawscan_loadplainfids(semi + 1, count, fids, next);
    }
    rec.fids = std::move(fids);
  }
  // The lists are new: so are their walks.
  for (std::vector<rawwalk>& w : r.walked) w.clear();
  // The counts anew.
  ctx->fidsfound = 0;
  r.eofsfound = 0;
  r.recalcmark = 0;
  for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++) {
    const ofstyp& rec = r.rec(t);
    // End markers without a default extension and types with auxmark count as ends; the other
    // titled types count as found files. Both sums were zeroed above, so nothing is counted on top
    // of the old totals.
    if ((rec.eoftype && rec.defext.empty()) || rec.auxmark) r.eofsfound += rec.fidsnum();
    else if (!rec.title.empty()) ctx->fidsfound += rec.fidsnum();
  }
  // A log written before the track lines existed searched every type.
  if (ltrack.version == 0)
    for (int32_t t = kRawTypeFirst; t < r.typesnum && t < kRawTypeEnd; t++) r.rec(t).disabled = 0;
  trawscan_oncustload(r.setts);
  r.keepexttable = 1;
  rawscan_resetsignatures(ctx);
  r.exportedtypes = 0;
  // The walks are not in the log: a completed scan's sizes come back as the scan left them.
  if (devscan_scancompleted(ctx)) ofstyps_walksizes(ctx);
  return true;
}

}  // namespace vorn
