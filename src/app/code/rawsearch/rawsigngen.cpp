// Signature generation from sample files: gathering samples, the counter table of shared byte
// values, choosing candidates and turning the common positions into signature rows.
#include "rawsearch/rawsigngen.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "foundation/windos32.h"
#include "rawsearch/rawsigntext.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kPositions = kSignGenBytes;
constexpr int32_t kSignaturesMax = 4;   // alternative signatures of one detection
constexpr int32_t kLookBack = 32;       // a signature may start this far before its candidate
constexpr int32_t kRunMax = 512;        // bytes of one run (row)
constexpr int32_t kRunGap = 8;          // differing positions a run bridges with '?'
constexpr int32_t kWalkDepthMax = 64;   // directory levels below the chosen one
constexpr size_t kWalkPathMax = 8192;   // characters of a walked path

bool significant(int32_t v) { return v != 0x00 && v != 0x20; }

// The samples counted at the last recount and the value of every position they all share.
// (Position p holds value v in all m counted samples exactly when the counter (p, v) reaches m.)
struct counters {
  std::array<int16_t, kPositions> constant{};  // the shared value, -1 none
  int32_t m = 0;                                // samples counted

  // Recount: every selected sample becomes counted; the others are not.
  void recount(signgen_set& set) {
    std::vector<const signgen_sample*> sel;
    for (signgen_sample& s : set.samples) {
      if (s.flags & kSgSelected) {
        s.flags |= kSgCounted;
        sel.push_back(&s);
      } else {
        s.flags &= uint8_t(~kSgCounted);
      }
    }
    m = int32_t(sel.size());
    size_t len = sel.empty() ? 0 : size_t(kPositions);
    for (const signgen_sample* s : sel) len = std::min(len, s->bytes.size());
    constant.fill(-1);
    for (size_t p = 0; p < len; p++) {
      const uint8_t v = sel[0]->bytes[p];
      bool same = true;
      for (size_t k = 1; k < sel.size() && same; k++) same = sel[k]->bytes[p] == v;
      if (same) constant[p] = int16_t(v);
    }
  }
  bool has(int32_t p, int32_t v) const { return isconstant(p) && constant[size_t(p)] == v; }
  bool isconstant(int32_t p) const { return p >= 0 && p < kPositions && constant[size_t(p)] >= 0; }
  bool sigconstant(int32_t p) const { return isconstant(p) && significant(constant[size_t(p)]); }
};

struct candidate {
  uint16_t pos = 0;
  uint8_t value = 0, used = 0;
  uint16_t hits = 0;
};

// The rows of one detection: the editor's rows are emptied before the first row is written.
struct rowwriter {
  std::vector<editsignrow>& rows;
  int32_t produced = 0;
  bool full() const { return int32_t(rows.size()) >= kSignRowsMax && produced > 0; }
  bool add(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& mask, uint8_t cond,
           int32_t offset) {
    if (produced == 0) rows.clear();
    if (int32_t(rows.size()) >= kSignRowsMax) return false;
    editsignrow r;
    r.cond = cond;
    r.text = storechararr(bytes, mask);
    r.minofs = r.maxofs = offset;
    rows.push_back(std::move(r));
    produced++;
    return true;
  }
};

// An open run of one signature.
struct run {
  bool open = false;
  int32_t start = 0;
  std::vector<uint8_t> bytes, mask;  // mask empty while every byte is exact
  int32_t sig = 0;                   // significant bytes
  int32_t siglen = 0;                // length up to and including the last significant byte
  int32_t end() const { return start + int32_t(bytes.size()); }
  void add(uint8_t v, uint8_t m) {
    if (m != 0xFF && mask.empty()) mask.assign(bytes.size(), 0xFF);
    bytes.push_back(v);
    if (!mask.empty()) mask.push_back(m);
  }
};

// Builds one signature's rows from the counted samples around candidate position P. False when
// the editor's rows are full (generation ends).
bool exportstatsign(const counters& t, int32_t P, rowwriter& out) {
  int32_t start = 0;
  for (int32_t p = std::max(0, P - kLookBack); p < P; p++)
    if (t.sigconstant(p)) {
      start = p;
      break;
    }
  int32_t T = 0, rowsofsig = 0;
  bool ended = false;
  run r;
  auto close = [&]() {
    const run c = r;
    r = run{};
    if ((T >= 16 && c.sig < T) || (T > 0 && c.sig == 0)) return;
    if (out.full()) {
      ended = true;
      return;
    }
    std::vector<uint8_t> bytes = c.bytes, mask = c.mask;
    size_t keep = bytes.size();
    if (c.sig >= 4) {
      keep = size_t(c.siglen);
    } else if (c.sig >= 1 && T >= 2 && int32_t(bytes.size()) - c.siglen > 3) {
      keep = size_t(c.siglen) + 3;
      while (keep > size_t(c.siglen) && !mask.empty() && mask[keep - 1] == 0x00) keep--;
    }
    bytes.resize(keep);
    if (!mask.empty()) mask.resize(keep);
    if (!out.add(bytes, mask, rowsofsig == 0 ? 0 : 1, c.start)) ended = true;
    rowsofsig++;
  };
  for (int32_t p = start; p < kPositions && !ended; p++) {
    if (r.open) {
      if (p - r.start >= kRunMax) break;
      if (r.start + r.siglen + kRunGap < p && T >= 32) break;
    }
    if (!t.isconstant(p)) continue;
    const uint8_t v = uint8_t(t.constant[size_t(p)]);
    if (r.open && r.sig == 0) {
      if (r.end() < p) {
        r = run{};
      } else if (r.bytes.size() > 3) {
        const size_t cut = r.bytes.size() - 3;
        r.bytes.erase(r.bytes.begin(), r.bytes.begin() + ptrdiff_t(cut));
        if (!r.mask.empty()) r.mask.erase(r.mask.begin(), r.mask.begin() + ptrdiff_t(cut));
        r.start += int32_t(cut);
      }
    }
    if (r.open && r.start + r.siglen + kRunGap < p) {
      close();
      if (ended) break;
    }
    if (!r.open) {
      r.open = true;
      r.start = p;
    } else {
      while (r.end() < p) r.add('-', 0x00);
    }
    r.add(v, 0xFF);
    if (significant(v)) {
      r.sig++;
      T++;
      r.siglen = int32_t(r.bytes.size());
    }
  }
  if (r.open && !ended) close();
  return !ended;
}

}  // namespace

bool signgen_set::add(std::vector<uint8_t> bytes, std::u16string path) {
  if (full() || int32_t(bytes.size()) < kSignGenMinBytes) return false;
  if (bytes.size() > size_t(kSignGenBytes)) bytes.resize(size_t(kSignGenBytes));
  for (const signgen_sample& s : samples)
    if (s.bytes == bytes) return false;
  if (path.size() > 254) path.resize(254);
  samples.push_back({std::move(bytes), std::move(path), 0});
  return true;
}

bool signgen_addfile(signgen_set& set, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> b(static_cast<size_t>(kSignGenBytes));
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  b.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
  return set.add(std::move(b), file.u16string());
}

std::u16string signgen_tidyext(std::u16string& ext) {
  auto sep = [](char16_t c) { return c == u',' || c == u';' || c == u' ' || c == u'\t'; };
  std::u16string masks;
  size_t i = 0;
  for (;;) {
    // Separators (and dots) where an item would begin go.
    size_t j = i;
    while (j < ext.size() && (sep(ext[j]) || ext[j] == u'.')) j++;
    ext.erase(i, j - i);
    if (i >= ext.size()) break;
    size_t e = i;
    while (e < ext.size() && !sep(ext[e])) e++;
    const std::u16string item = ext.substr(i, e - i);
    const size_t dot = item.find(u'.');
    const size_t add = (masks.empty() ? 0 : 1) + (dot == std::u16string::npos ? 2 : 0) + item.size();
    if (masks.size() + add + 3 > size_t(kSignGenMasksMax)) break;
    if (!masks.empty()) masks += u';';
    if (dot == std::u16string::npos) masks += u"*.";
    masks += item;
    if (dot != std::u16string::npos) {
      ext.erase(i, dot + 1);
      e -= dot + 1;
    }
    i = e;
    if (i >= ext.size()) break;
    ext[i++] = u',';
  }
  return masks;
}

namespace {

bool walk(signgen_set& set, const fs::path& dir, const std::u16string& masks, bool subdirs,
          int32_t depth, const std::function<bool(const std::u16string&)>& step) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (set.full()) return true;
    const fs::path& p = it->path();
    const std::u16string path = p.u16string();
    if (path.size() > kWalkPathMax) continue;
    // The entry itself, not what a link names: a directory link is never entered.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_regular_file(st)) {
      const std::u16string name = p.filename().u16string();
      if (!masks.empty() && !MatchNameMaskW(masks.c_str(), name.c_str())) continue;
      if (step && !step(path)) return false;
      signgen_addfile(set, p);
    } else if (fs::is_directory(st) && subdirs && depth < kWalkDepthMax) {
      if (step && !step(path)) return false;
      if (!walk(set, p, masks, subdirs, depth + 1, step)) return false;
    }
  }
  return true;
}

}  // namespace

bool signgen_adddir(signgen_set& set, const fs::path& dir, std::u16string_view masks,
                    bool subdirs, const std::function<bool(const std::u16string&)>& step) {
  return walk(set, dir.empty() ? fs::path(".") : dir, std::u16string(masks), subdirs, 0, step);
}

signgen_result signgen_detect(signgen_set& set, std::vector<editsignrow>& rows,
                              const std::function<bool(int32_t, int32_t)>& ask) {
  signgen_result res;
  const int32_t count = int32_t(set.samples.size());
  for (signgen_sample& s : set.samples) s.flags = 0;
  res.uncovered = count;
  rowwriter out{rows};
  counters t;
  // 1. The samples without a signature take part.
  for (signgen_sample& s : set.samples)
    s.flags = (s.flags & kSgCovered) ? uint8_t(s.flags & ~(kSgActive | kSgSelected))
                                     : uint8_t(s.flags | kSgActive | kSgSelected);
  t.recount(set);
  // The counter table over the counted samples: (position, value) -> samples with it there.
  std::vector<uint16_t> table(size_t(kPositions) * 256);
  for (const signgen_sample& s : set.samples)
    if (s.flags & kSgCounted)
      for (size_t p = 0; p < s.bytes.size() && p < size_t(kPositions); p++)
        table[p * 256 + s.bytes[p]]++;
  auto at = [&](int32_t p, int32_t v) { return table[size_t(p) * 256 + size_t(v)]; };
  // 2. The most samples sharing one value at one place (value 0 left out).
  int32_t maxc = 0;
  for (int32_t p = 0; p < kPositions; p++)
    for (int32_t v = 1; v < 256; v++) maxc = std::max<int32_t>(maxc, at(p, v));
  if (maxc <= 1 || res.uncovered / maxc + out.produced > kSignRowsMax) return res;
  // 3. Little in common: ask.
  if ((maxc == 2 && res.uncovered >= 3) || (maxc < 8 && 3 * maxc < res.uncovered))
    if (!ask || !ask(maxc, res.uncovered)) return res;
  // 4. Candidates by hits (descending), position, value.
  std::vector<candidate> cands;
  for (int32_t p = 0; p < kPositions; p++)
    for (int32_t v = 1; v < 256; v++)
      if (v != 0x20 && at(p, v) >= 2) cands.push_back({uint16_t(p), uint8_t(v), 0, at(p, v)});
  table = {};
  std::stable_sort(cands.begin(), cands.end(),
                   [](const candidate& a, const candidate& b) { return a.hits > b.hits; });
  // 5. The search.
  int32_t sigs = 0;
  bool found = false;
  size_t j = 0;
  while (j < cands.size()) {
    candidate& c = cands[j];
    int32_t m = 0;
    for (signgen_sample& s : set.samples) {
      if (!(s.flags & kSgActive)) continue;
      const bool has = c.pos < s.bytes.size() && s.bytes[c.pos] == c.value;
      s.flags = has ? uint8_t(s.flags | kSgSelected) : uint8_t(s.flags & ~kSgSelected);
      m += has;
    }
    t.recount(set);
    bool yields = false;
    if (m >= 3 || (m >= 2 && maxc <= 2)) {
      int32_t sigconst = 0;
      for (int32_t p = 0; p < kPositions && sigconst < 4; p++) sigconst += t.sigconstant(p);
      yields = (t.isconstant(0) && t.isconstant(1) && t.isconstant(2)) ||
               (t.sigconstant(0) && t.sigconstant(1)) || sigconst >= 4;
    }
    c.used = 1;
    if (yields) {
      found = true;
      for (size_t k = j + 1; k < cands.size(); k++)
        if (!cands[k].used && t.has(cands[k].pos, cands[k].value)) cands[k].used = 1;
      for (signgen_sample& s : set.samples)
        if ((s.flags & kSgCounted) && !(s.flags & kSgCovered)) {
          s.flags |= kSgCovered;
          res.uncovered--;
        }
      const bool more = exportstatsign(t, c.pos, out);
      if (!more || int32_t(rows.size()) >= kSignRowsMax || ++sigs >= kSignaturesMax) break;
    }
    const uint16_t hits = c.hits;
    size_t next = j + 1;
    while (next < cands.size() && cands[next].used) next++;
    if (next >= cands.size()) break;
    if (cands[next].hits < hits) {
      if (res.uncovered < 3 || 20 * res.uncovered < count) break;
      if (found) {
        for (signgen_sample& s : set.samples)
          if ((s.flags & kSgActive) && (s.flags & kSgCovered))
            s.flags &= uint8_t(~(kSgActive | kSgSelected));
        found = false;
      }
    }
    j = next;
  }
  res.produced = out.produced;
  return res;
}

}  // namespace vorn
