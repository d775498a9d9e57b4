// Fixed log layouts of the scan context: 32-bit arrays ("module_flags=", "module_states=",
// "expgrp=") and the extension list ("extarr=").
#include <cstring>
#include <string>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"

namespace vorn {

namespace {

constexpr const char* kExtArrKey = "extarr=";

// Appends an item and, when the line reached 80 characters and more follow, ends the physical
// line with a backslash.
bool additem(logwriter& w, std::string& line, const std::string& item, bool more) {
  line += item;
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
    if (*p != '\\') return *p != 0;
    if (!devscan_loadgetnextstr(ctx, line)) return false;
    p = line;
  }
}

// The header '"', a decimal count and ';': false when it is not there.
bool header(const char*& p) {
  if (*p++ != '"') return false;
  while (*p >= '0' && *p <= '9') p++;
  return *p++ == ';';
}

}  // namespace

bool devscan_storedwordarr(logwriter& w, const char* key, const uint32_t* values, int32_t count,
                           bool hex) {
  if (count < 0 || (count > 0 && !values)) return false;
  std::string line = key ? key : "";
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
  if (!key || !line || std::strncmp(line, key, std::strlen(key)) != 0) return false;
  int32_t n = 0;
  const char* p = line + std::strlen(key);
  if (header(p)) {
    while (n < capacity && skipcontinuation(ctx, line, p)) {
      bool ok = false;
      const int64_t v = getint64old(p, ok);
      if (!ok) break;
      values[n++] = uint32_t(uint64_t(v));
      if (*p != ',') break;
      p++;
    }
  }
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
    if (len > 0) {
      const int32_t index = devscan_extadd(ctx, devscan_extkey8(text, len), 0, 0, 0, 0);
      ctx->extloadmap.push_back(index + 1);
    }
    if (*p == '"' || !*p) break;
    if (*p != '\\') p++;
  }
  return true;
}

}  // namespace vorn
