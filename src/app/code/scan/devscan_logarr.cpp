// Fixed log layouts of the scan context: 32-bit arrays ("module_flags=", "module_states=",
// "expgrp=") and the extension list ("extarr=").
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/clustyps_calc.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

// Writes and reads the list-valued lines of the log. The store functions build one logical line
// item by item through additem, which breaks it into physical lines, or hand packed lists to
// log_storevalues; the loaders walk plain text with skipcontinuation, which refills the same line
// buffer. The extension list has to be loaded before the element lists, because loadelement
// translates logged kinds through extloadmap. Decoded elements are sorted by addloaded before they
// enter an array, and their number is charged to ctx->loadedelements, which limits what later
// lines may decode.
constexpr const char* kExtArrKey = "extarr=";

// Appends an item and, when the line reached 80 characters and more follow, ends the physical
// line with a backslash.
bool additem(logwriter& w, std::string& line, const std::string& item, bool more) {
  line += item;
  // The length is tested after the item went in, so items are not split and a physical line may
  // run past the limit by part of an item. The last item causes no break, so the closing quote
  // follows it directly.
  if (line.size() < size_t(kLogLineBreak) || !more) return true;
  line += '\\';
  const bool ok = w.writeline(line.data(), int32_t(line.size()));
  line.clear();
  return ok;
}

bool isblank(char c) { return c == ' ' || c == '\t'; }

// Moves past blanks; a backslash continues with the next line of the log being loaded. False
// when the text ends there.
bool skipcontinuation(devscan_info* ctx, char* line, const char*& p) {
  for (;;) {
    while (isblank(*p)) p++;
    // A closing quote also counts as more text, so callers have to recognise it themselves.
    if (*p != '\\') return *p != 0;
    if (!devscan_loadgetnextstr(ctx, line)) return false;
    // The next line overwrote the buffer, so the old position means nothing and reading restarts
    // at its beginning.
    p = line;
  }
}

// The header '"', a decimal count and ';': false when it is not there.
bool header(const char*& p) {
  // p moves even when the header does not match; a caller that may need the start again passes a
  // copy, as loadarray does. The count itself is skipped, so the items present decide how many are
  // read.
  if (*p++ != '"') return false;
  while (*p >= '0' && *p <= '9') p++;
  return *p++ == ';';
}

}  // namespace

bool devscan_storedwordarr(logwriter& w, const char* key, const uint32_t* values, int32_t count,
                           bool hex) {
  if (count < 0 || (count > 0 && !values)) return false;
  std::string line = key ? key : "";
  // Values 1 and 2 in hex give 2;0x1,0x2, between the quotes: a comma follows the last value too.
  line += '"' + std::to_string(count) + ';';
  bool ok = true;
  for (int32_t i = 0; i < count; i++) {
    char buf[16];
    FmtArgs a;
    a.l(values[i]);
    FormatStr8(buf, hex ? u"0x%X," : u"%u,", &a, 15);
    ok = additem(w, line, buf, i + 1 < count) && ok;
  }
  line += '"';
  return w.writeline(line.data(), int32_t(line.size())) && ok;
}

bool devscan_loaddwordarr(devscan_info* ctx, const char* key, uint32_t* values, int32_t capacity,
                          char* line) {
  // True means that the key matched, even if the header or the values are unreadable.
  if (!key || !line || std::strncmp(line, key, std::strlen(key)) != 0) return false;
  int32_t n = 0;
  const char* p = line + std::strlen(key);
  if (header(p)) {
    while (n < capacity && skipcontinuation(ctx, line, p)) {
      bool ok = false;
      const int64_t v = getint64old(p, ok);
      if (!ok) break;
      // Keeps the low 32 bits, so -1 becomes 4294967295.
      values[n++] = uint32_t(uint64_t(v));
      if (*p != ',') break;
      p++;
    }
  }
  // Entries the line did not give are zeroed, so no old value survives: 7 and 9 read with capacity
  // 3 leave 7, 9, 0.
  for (int32_t i = n; i < capacity; i++) values[i] = 0;
  return true;
}

bool devscan_storeextarr(logwriter& w, const devscan_info* ctx) {
  if (!ctx || ctx->exttable.empty()) return true;
  const size_t count = ctx->exttable.size();
  std::string line = kExtArrKey;
  line += '"' + std::to_string(count) + ';';
  const bool compat = devscan_logcompat != 0;
  bool ok = true;
  for (size_t i = 0; i < count; i++) {
    std::string item;
    const uint32_t key = ctx->exttable[i].key;
    for (int b = 0; b < 4; b++) {
      // The lowest byte is the first character and a zero byte ends the text: 0x00666470 gives
      // pdf.
      const char c = char(key >> (8 * b));
      if (!c) break;
      // Bytes the list uses as separators cannot be part of an extension's text.
      const bool bad = uint8_t(c) < 0x20 || c == ',' || c == ';' || c == '.' || c == '"' ||
                       c == '\\' || isblank(c);
      item += bad ? '_' : c;
    }
    const bool more = i + 1 < count;
    if (more || compat) item += ',';
    ok = additem(w, line, item, more) && ok;
  }
  line += '"';
  return w.writeline(line.data(), int32_t(line.size())) && ok;
}

bool devscan_loadextarr(devscan_info* ctx, char* line) {
  const size_t keylen = std::strlen(kExtArrKey);
  if (!ctx || !line || std::strncmp(line, kExtArrKey, keylen) != 0) return false;
  // The position in the map is the kind as logged, the value is the table index plus one. With a
  // bad header the map stays empty, and loadelement then refuses kinds of 0 and above.
  ctx->extloadmap.clear();
  const char* p = line + keylen;
  if (!header(p)) return true;
  while (ctx->extloadmap.size() < size_t(kExtTableMax) && skipcontinuation(ctx, line, p)) {
    char text[4];
    int32_t len = 0;
    while (*p && *p != ',' && *p != ';' && *p != '.' && *p != '"' && *p != '\\') {
      if (!isblank(*p) && len < 4) text[len++] = *p;
      p++;
    }
    // An extension without text is written as an empty item: it still takes its place in the
    // list, so the kinds after it keep their numbers and its elements are not dropped.
    if (len > 0 || *p == ',') {
      const int32_t index = devscan_extadd(ctx, devscan_extkey8(text, len), 0, 0, 0, 0);
      ctx->extloadmap.push_back(index + 1);
    }
    if (*p == '"' || !*p) break;
    // Steps over the separator, but leaves a backslash for skipcontinuation, which fetches the
    // next line on it.
    if (*p != '\\') p++;
  }
  return true;
}

// ---- Layouts of the volume-start calculation's tables ----

namespace {

constexpr int64_t kLoadElementsMax = int64_t(1) << 24;   // elements one array line may give
// Elements all array lines of one log may give: packed runs let a few bytes expand to millions
// of elements. With the device known, a log holding more than 16 per sector is not its own.
constexpr int64_t kLogElementsMax = int64_t(1) << 26;
constexpr int64_t kLogElementsPerSector = 16;
constexpr int64_t kLogElementsFloor = int64_t(1) << 16;
constexpr int64_t kLoadStartsMax = int64_t(1) << 20;     // start records of one list
constexpr int32_t kPlainKindLimit = 512;

std::u16string widekey(const char* key) {
  std::u16string k;
  for (const char* p = key; p && *p; p++) k += char16_t(uint8_t(*p));
  return k;
}

// The elements the next array line may still decode, by the line's cap and the log's budget.
int64_t elementsleft(const devscan_info* ctx) {
  if (!ctx) return kLoadElementsMax;
  int64_t budget = kLogElementsMax;
  // Testing against the quotient first keeps the product within kLogElementsMax. A lastsector of
  // 999 gives 16000, raised to the floor of 65536; 999999 gives 16000000; from 4194304 on, or with
  // no size known, the budget is 67108864.
  if (ctx->lastsector > 0 && ctx->lastsector < kLogElementsMax / kLogElementsPerSector)
    budget = std::max(kLogElementsFloor, (ctx->lastsector + 1) * kLogElementsPerSector);
  // With 65000 of 65536 elements already charged, 536 are left; an overspent budget gives 0.
  return std::clamp(budget - ctx->loadedelements, int64_t(0), kLoadElementsMax);
}

// Charges the decoded elements of a line to the log's budget.
void chargeelements(devscan_info* ctx, int64_t n) {
  if (ctx) ctx->loadedelements += n;
}

// An element from its three logged values; false when a value is out of range or its extension
// kind is not in the load map.
bool loadelement(const devscan_info* ctx, int64_t cluster, int64_t size, int64_t kind,
                 clustyp_entry& e) {
  if (cluster < 0 || cluster > int64_t(UINT32_MAX) || size < 0 || size > int64_t(UINT32_MAX) ||
      kind < INT16_MIN || kind > INT16_MAX)
    return false;
  // Kinds of 0 and above are positions in the log's extension list: kind 2 with extloadmap[2]
  // equal to 8 becomes table index 7. Negative kinds do not go through the map and stay as they
  // are.
  if (kind >= 0) {
    if (!ctx || kind >= int64_t(ctx->extloadmap.size())) return false;
    const int32_t mapped = ctx->extloadmap[size_t(kind)];
    if (mapped <= 0 || mapped - 1 > INT16_MAX) return false;
    kind = mapped - 1;
  }
  e = clustyp_entry{};
  e.cluster = uint32_t(cluster);
  e.sizeword = uint32_t(size);
  e.kind = int16_t(kind);
  return true;
}

// Sorts the loaded elements once (a hostile order costs n log n, not n^2) and adds them.
void addloaded(clustyp_array& a, std::vector<clustyp_entry>& loaded) {
  std::stable_sort(loaded.begin(), loaded.end(), clustyp_less);
  for (const clustyp_entry& e : loaded) {
    if (a.empty() || clustyp_less(a.back(), e))
      clustyps_addat(a, int32_t(a.size()), e);
    else
      clustyps_add(a, e);  // equal by the keys or before the end: keep whole elements once
  }
}

// The plain layout: ",<cluster>[.<size>[.<kind>]]" with ";R" / ";U" before runs of deleted and
// live elements.
bool storeplain(logwriter& w, const std::string& key, const clustyp_array& a) {
  // Live elements (10, 4, 2), (11, 4, 2) and (20, 8, 2), as cluster, size and kind, give
  // 3;;U,10.4.2,11,20.8 between the quotes.
  std::string line = key + '"' + std::to_string(a.size()) + ';';
  bool ok = true, first = true;
  int deleted = -1;
  uint32_t prevsize = 0;
  int32_t prevkind = 0;
  for (size_t i = 0; i < a.size(); i++) {
    const clustyp_entry& e = a[i];
    std::string item;
    if (int(e.deleted()) != deleted) {
      deleted = int(e.deleted());
      item += deleted ? ";R" : ";U";
    }
    item += ',' + std::to_string(e.cluster);
    const uint32_t size = e.sizeword & kCtSizeMask;
    // Fields are positional: a new kind needs the size in front of it, while a new size can stand
    // alone. The loader repeats what is left out, so prevsize and prevkind must follow each
    // element.
    if (first || e.kind != prevkind)
      item += '.' + std::to_string(size) + '.' + std::to_string(e.kind);
    else if (size != prevsize)
      item += '.' + std::to_string(size);
    first = false;
    prevsize = size;
    prevkind = e.kind;
    ok = additem(w, line, item, i + 1 < a.size()) && ok;
  }
  line += '"';
  return w.writeline(line.data(), int32_t(line.size())) && ok;
}

void loadplain(devscan_info* ctx, char* line, const char* p, std::vector<clustyp_entry>& out) {
  bool deleted = false;
  int64_t cluster = 0, size = 0, kind = 0;
  const int64_t left = elementsleft(ctx);
  int64_t decoded = 0;
  // Charges the budget on leaving by any of the returns. It holds a reference to decoded, so it
  // sees the final count.
  struct charge {
    devscan_info* ctx;
    const int64_t& n;
    ~charge() { chargeelements(ctx, n); }
  } charged{ctx, decoded};
  while (decoded < left && skipcontinuation(ctx, line, p)) {
    if (*p == ';') {
      if (p[1] != 'R' && p[1] != 'U') return;
      deleted = p[1] == 'R';
      p += 2;
      continue;
    }
    bool ok = false;
    if (*p == ',') {
      p++;
      cluster = getint64old(p, ok);
    } else if (*p == '+') {
      p++;
      // A plus gives the distance from the previous cluster: +5 after 100 is 105. A distance out
      // of range yields -1, which loadelement refuses.
      const int64_t d = getint64old(p, ok);
      cluster = d >= 0 && d <= int64_t(UINT32_MAX) ? cluster + d : -1;
    }
    // Any other character, such as the closing quote, leaves ok false and ends the list; elements
    // read so far are kept.
    if (!ok) return;
    if (*p == '.') {
      p++;
      size = getint64old(p, ok);
      if (!ok) return;
      if (*p == '.') {
        p++;
        kind = getint64old(p, ok);
        if (!ok) return;
      }
    }
    // Counted before the checks, so refused elements use up the budget too.
    decoded++;
    clustyp_entry e;
    // The size is checked alone before the deleted flag is added, so a logged size cannot set flag
    // bits.
    if (kind < kPlainKindLimit && size >= 0 && size <= int64_t(kCtSizeMask) &&
        loadelement(ctx, cluster, size | (deleted ? kCtDeleted : 0), kind, e))
      out.push_back(e);
  }
}

// After the key: a packed list ('!'), the plain layout (header, then ',' or ';'), or the older
// packed form.
bool loadarray(devscan_info* ctx, char* line, const char* p, std::vector<clustyp_entry>& out) {
  if (*p == '"') {
    // Works on a copy, since the packed reader needs p still at the quote. An empty plain list
    // also goes that way, because a quote follows its header.
    const char* q = p;
    if (header(q) && (*q == ',' || *q == ';' || *q == '+' || *q == '\\' || isblank(*q))) {
      loadplain(ctx, line, q, out);
      return true;
    }
  }
  const int64_t left = elementsleft(ctx);
  int64_t decoded = 0;
  if (left > 0)
    log_loadvalues(
        ctx ? ctx->reader : nullptr, line, p,
        [&](const int64_t* v, int64_t) {
          clustyp_entry e;
          if (loadelement(ctx, v[0], v[1], v[2], e)) out.push_back(e);
          return ++decoded < left;
        },
        3, 0, '!');
  chargeelements(ctx, decoded);
  return true;
}

}  // namespace

bool devscan_storeblkstarts(logwriter& w, const char* key, const std::vector<blkstart>& starts) {
  std::string line = key ? key : "";
  line += '"' + std::to_string(starts.size()) + ';';
  bool ok = true;
  for (size_t i = 0; i < starts.size(); i++) {
    const blkstart& b = starts[i];
    char buf[128];
    std::snprintf(buf, sizeof buf, "0x%llx:%u:%u:%u:%u:%u:%u,",
                  static_cast<unsigned long long>(b.position), b.clustersize, b.parameter,
                  b.supportcount, b.all, b.live, b.consistent);
    ok = additem(w, line, buf, i + 1 < starts.size()) && ok;
  }
  line += '"';
  return w.writeline(line.data(), int32_t(line.size())) && ok;
}

// Returns -1 without a header, else the number of records added to out. bestall and bestlive are
// only raised, so the caller passes in the values to start from.
int32_t devscan_loadblkstarts(devscan_info* ctx, const char* text, char* line,
                              std::vector<blkstart>& out, int64_t max, uint32_t& bestall,
                              uint32_t& bestlive) {
  const char* p = text;
  if (!p || !header(p)) return -1;
  int32_t n = 0;
  while (n < max && n < kLoadStartsMax && skipcontinuation(ctx, line, p) && *p != '"') {
    int64_t v[7];
    bool ok = true;
    for (int k = 0; k < 7 && ok; k++) {
      if (k && *p++ != ':') ok = false;
      if (ok) v[k] = getint64old(p, ok);
    }
    // A malformed record ends the list, while one with a number out of range is just skipped, as
    // its end is known.
    if (!ok) break;
    for (int k = 1; k < 7; k++)
      if (v[k] < 0 || v[k] > int64_t(UINT32_MAX)) ok = false;
    if (ok) {
      blkstart b;
      b.position = v[0];
      b.clustersize = uint32_t(v[1]);
      b.parameter = uint32_t(v[2]);
      b.supportcount = uint32_t(v[3]);
      b.all = uint32_t(v[4]);
      b.live = uint32_t(v[5]);
      b.consistent = uint32_t(v[6]);
      bestall = std::max(bestall, b.all);
      bestlive = std::max(bestlive, b.live);
      out.push_back(std::move(b));
      n++;
    }
    if (*p != ',') break;
    p++;
  }
  return n;
}

bool devscan_storeGblkStarts(logwriter& w, const clustyps& s) {
  bool ok = true;
  for (int32_t g = 0; g < s.gblkcount && g < int32_t(s.gblks.size()); g++) {
    const Gblk& b = s.gblks[size_t(g)];
    if (b.starts.empty()) continue;
    // The first block's number is logged, not the group's index; the loader passes it to
    // clustyps_Gblkalloc to get the group.
    const std::string key = "blkv[" + std::to_string(b.firstblock) + "]=";
    ok = devscan_storeblkstarts(w, key.c_str(), b.starts) && ok;
  }
  return ok;
}

int64_t devscan_GblkStarts_log_elementsnum(const clustyps& s) {
  int64_t n = 0;
  for (int32_t g = 0; g < s.gblkcount && g < int32_t(s.gblks.size()); g++)
    n += int64_t(s.gblks[size_t(g)].starts.size());
  return n;
}

bool clustyps_loadGblkStarts(devscan_info* ctx, clustyps& s, char* line, int64_t blocks) {
  // Once the prefix matches the result is true even if the line is refused, so it counts as
  // handled.
  if (!line || std::strncmp(line, "blkv[", 5) != 0) return false;
  const char* p = line + 5;
  bool ok = false;
  const int64_t block = getint64old(p, ok);
  if (!ok || p[0] != ']' || p[1] != '=') return true;
  p += 2;
  // The block must lie in the scan range before the index is sized by it.
  if (block < 0 || block >= blocks || block >= kCtMaxBlocks) return true;
  if (block >= int64_t(s.blkGindx.size()) && !clustyps_reallocblkGindx(s, blocks, 0)) return true;
  const int32_t gi = clustyps_Gblkalloc(s, int32_t(block), nullptr);
  if (gi < 0) return true;
  Gblk& g = s.gblks[size_t(gi)];
  uint32_t bestall = g.bestall, bestlive = g.bestlive;
  // Starts are appended to those the group already has. The old capacity gives the growth to
  // charge: from 4 to 16 records is 12 * 40 = 480.
  const size_t before = g.starts.size(), cap = g.starts.capacity();
  devscan_loadblkstarts(ctx, p, line, g.starts, kLoadStartsMax - int64_t(before), bestall,
                        bestlive);
  clustyps_charge(s, 40 * (int64_t(g.starts.capacity()) - int64_t(cap)));
  g.set = 1;
  g.loaded = g.blocks.empty() && g.items == 0;
  g.bestall = bestall;
  g.bestlive = bestlive;
  return true;
}

bool devscan_storeclustyps(logwriter& w, const char* key, const clustyp_array& a) {
  if (devscan_logcompat2) return storeplain(w, key ? key : "", a);
  const std::u16string k = widekey(key);
  return log_storevalues(w, k.c_str(), nullptr, u"!", int64_t(a.size()), false, 3,
                         [&](int64_t i, int32_t, int64_t* v) {
                           const clustyp_entry& e = a[size_t(i)];
                           // loadelement expects the same order. The size word goes out whole,
                           // flags included, so this layout needs no markers.
                           v[0] = e.cluster;
                           v[1] = e.sizeword;
                           v[2] = e.kind;
                           return int64_t(0);
                         });
}

bool devscan_loadclustyps(devscan_info* ctx, const char* key, char* line, clustyp_array& a) {
  if (!key || !line || std::strncmp(line, key, std::strlen(key)) != 0) return false;
  std::vector<clustyp_entry> loaded;
  loadarray(ctx, line, line + std::strlen(key), loaded);
  addloaded(a, loaded);
  return true;
}

bool devscan_storeclustypsmult(logwriter& w, const char* key,
                               const std::vector<const clustyp_array*>& arrays) {
  const std::string base = key ? key : "";
  if (devscan_logcompat2) {
    bool ok = true;
    // An index in the key tells the arrays apart, so null and empty ones can be left out.
    for (size_t i = 0; i < arrays.size(); i++)
      if (arrays[i] && !arrays[i]->empty())
        ok = storeplain(w, base + '[' + std::to_string(i) + "]=", *arrays[i]) && ok;
    return ok;
  }
  const std::u16string k = widekey((base + '=').c_str());
  return log_storevalues(w, k.c_str(), nullptr, u"!", int64_t(arrays.size()), true, 3,
                         [&](int64_t i, int32_t sub, int64_t* v) -> int64_t {
                           const clustyp_array* a = arrays[size_t(i)];
                           // A negative sub asks for the array's element count; null answers 0 and
                           // so offers no elements to fetch.
                           if (sub < 0) return a ? int64_t(a->size()) : 0;
                           const clustyp_entry& e = (*a)[size_t(sub)];
                           v[0] = e.cluster;
                           v[1] = e.sizeword;
                           v[2] = e.kind;
                           return 0;
                         });
}

bool devscan_loadclustypsmult(devscan_info* ctx, const char* key, char* line, int64_t maxarrays,
                              const std::function<void(int64_t, clustyp_array&)>& done) {
  if (!key || !line) return false;
  const size_t kl = std::strlen(key);
  if (std::strncmp(line, key, kl) != 0) return false;
  const char* p = line + kl;
  if (*p == '[') {
    // One plain array line.
    p++;
    bool ok = false;
    const int64_t index = getint64old(p, ok);
    if (!ok || p[0] != ']' || p[1] != '=') return false;
    if (index < 0 || index >= maxarrays) return true;
    std::vector<clustyp_entry> loaded;
    loadarray(ctx, line, p + 2, loaded);
    clustyp_array a;
    addloaded(a, loaded);
    if (done) done(index, a);
    return true;
  }
  // The key must be followed directly by a bracket or an equals sign, so a longer key with the
  // same beginning is not taken.
  if (*p != '=') return false;
  p++;
  if (maxarrays <= 0) return true;
  std::vector<clustyp_entry> loaded;
  int64_t current = -1, total = 0;
  const int64_t left = elementsleft(ctx);
  if (left <= 0) return true;
  // Hands over the array collected so far. It runs when the index changes, so an array's elements
  // must arrive one after another; -1 means nothing was begun.
  auto flush = [&] {
    if (current < 0) return;
    clustyp_array a;
    addloaded(a, loaded);
    loaded.clear();
    if (done) done(current, a);
  };
  log_loadvalues(
      ctx ? ctx->reader : nullptr, line, p,
      [&](const int64_t* v, int64_t index) {
        if (index != current) {
          flush();
          current = index;
        }
        if (index < 0) return true;
        clustyp_entry e;
        if (loadelement(ctx, v[0], v[1], v[2], e)) loaded.push_back(e);
        return ++total < left;
      },
      3, maxarrays, '!', left);
  // No index change follows the last array, so it is handed over here.
  flush();
  chargeelements(ctx, total);
  return true;
}

}  // namespace vorn
