// The code-page registry and its derived tables.
#include "foundation/codepages.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/_utf8.h"
#include "foundation/codepages_internal.h"
#include "foundation/scanner.h"
#include "foundation/windos32.h"

namespace vorn {

// Keeps the registered code pages and derives from them the lookup tables that conversions read.
// Table entries arrive from memory, files or the built-in block, pass through LoadXLTableFromBuf
// and XLTable_add, and end in one registry entry per code-page number. After registering tables or
// changing curcodetable or translitenable, UpdateCodeTables must run to rebuild the byte,
// upper-case and transliteration tables. Recoding between a page and the current one is built
// lazily by recodeFor, from the tables as they stand at first use.
int32_t curcodetable = -1;
int32_t oemcodetable = 437;
uint8_t translitenable = 1;
uint8_t viewtranslit = 0;

namespace {

constexpr std::array<uint8_t, 65536> initialUnicodeToCp() {
  std::array<uint8_t, 65536> t{};
  for (int i = 0; i < 128; i++) t[size_t(i)] = uint8_t(i);
  return t;
}

// UpdateCodeTables rewrites only the bytes from 0x80 on, so what is set here for the lower half
// stays in force for every page.
constexpr std::array<uint8_t, 256> initialUpcaseA() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) t[size_t(i)] = uint8_t(i);
  for (int c = 'a'; c <= 'z'; c++) t[size_t(c)] = uint8_t(c - 0x20);
  for (int c = 0x7B; c <= 0x7F; c++) t[size_t(c)] = uint8_t(c - 0x20);
  t[0x9A] = 0x8A;
  for (int c = 0x9C; c <= 0x9F; c++) t[size_t(c)] = uint8_t(c - 0x10);
  t[0xA2] = 0xA1;
  t[0xB3] = 0xB2;
  t[0xB4] = 0xA5;
  return t;
}

// The fixed Latin-1 base of upcasetabW; zero elsewhere.
void latin1UpcaseBase(std::array<char16_t, 65536>& t) {
  t.fill(0);
  for (int c = 0; c < 256; c++) t[size_t(c)] = char16_t(c);
  for (int c = 'a'; c <= 'z'; c++) t[size_t(c)] = char16_t(c - 0x20);
  // 0xF7 is the division sign, and subtracting 0x20 would turn it into the multiplication sign
  // 0xD7. 0xFF is left out because its upper case, U+0178, lies outside Latin-1.
  for (int c = 0xE0; c <= 0xFE; c++)
    if (c != 0xF7) t[size_t(c)] = char16_t(c - 0x20);
}

std::array<char16_t, 65536> initialUpcaseW() {
  std::array<char16_t, 65536> t;
  latin1UpcaseBase(t);
  for (size_t c = 256; c < t.size(); c++) t[c] = char16_t(c);
  return t;
}

// Registry: entries are allocated once and never freed, so readers on other threads may keep
// pointers to them. Recoding tables retired by a rebuild are kept for the same reason.
std::vector<std::unique_ptr<cp::XLEntry>> g_tables;
std::vector<std::unique_ptr<cp::Recode>> g_recodes;

// The registry vector owns the result. Its growth moves only the unique_ptrs, so the returned
// address stays valid.
cp::Recode* newRecode() {
  g_recodes.push_back(std::make_unique<cp::Recode>());
  return g_recodes.back().get();
}

// Fills both directions in one table. The first 128 slots, indexed by byte - 0x80, turn the page's
// bytes into the current page's; the slots from 0x80 on, indexed by the byte itself, lead back. If
// page byte 0x80 is the character that the current page has at 0xC0, t[0] becomes 0xC0 and t[0xC0]
// becomes 0x80. Zero marks a byte without counterpart.
void buildRecode(int index, cp::Recode& r) {
  cp::XLEntry* e = cp::entry(index);
  cp::XLEntry* c = cp::current();
  if (!e || !c || e == c) return;
  auto& t = r.tbl;
  if (e->has_utf16 && c->has_utf16) {
    for (int b = 0x80; b < 0x100; b++) {
      char16_t u = e->utf16[size_t(b - 0x80)];
      if (u == 0) continue;
      uint8_t k = unicodetocp[u];
      t[size_t(b - 0x80)] = k;
      // A 7-bit k is a transliteration and has no way back; storing it would also hit the other
      // direction, as t[0x41] belongs to page byte 0xC1.
      if (k >= 0x80) t[k] = uint8_t(b);
    }
    // Second chance for current bytes still without a way back. When two current bytes share a
    // character, unicodetocp names only the first, so the second is found here by searching the
    // page's map.
    for (int b = 0x80; b < 0x100; b++) {
      if (t[size_t(b)]) continue;
      char16_t v = c->utf16[size_t(b - 0x80)];
      if (v == 0) continue;
      auto it = std::find(e->utf16.begin(), e->utf16.end(), v);
      if (it != e->utf16.end()) t[size_t(b)] = uint8_t(0x80 + (it - e->utf16.begin()));
    }
    if (c->has_translit)
      for (int b = 0x80; b < 0x100; b++)
        if (!t[size_t(b)]) t[size_t(b)] = c->translit[size_t(b - 0x80)];
    r.ok = true;
  } else if (translitenable && e->has_translit) {
    // Without both UTF-16 maps no characters can be matched, so high bytes go to their 7-bit
    // replacements in each direction.
    std::copy(e->translit.begin(), e->translit.end(), t.begin());
    if (c->has_translit) std::copy(c->translit.begin(), c->translit.end(), t.begin() + 128);
    r.ok = true;
  }
}

cp::XLEntry* findNumber(uint32_t number) {
  for (auto& e : g_tables)
    if (e->number == number) return e.get();
  return nullptr;
}

// Passing the null of a failed findNumber is fine: no registry slot is null, so the result is -1.
int indexOf(const cp::XLEntry* e) {
  for (size_t i = 0; i < g_tables.size(); i++)
    if (g_tables[i].get() == e) return int(i);
  return -1;
}

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string trimLeft(std::string s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return s.substr(i);
}

}  // namespace

std::array<uint8_t, 65536> unicodetocp = initialUnicodeToCp();
std::array<uint8_t, 256> upcasetabA = initialUpcaseA();
std::array<char16_t, 65536> upcasetabW = initialUpcaseW();

namespace cp {

int count() { return int(g_tables.size()); }

XLEntry* entry(int index) {
  return index >= 0 && index < count() ? g_tables[size_t(index)].get() : nullptr;
}

XLEntry* current() { return entry(curcodetable); }

const Recode* recodeFor(int index) {
  XLEntry* e = entry(index);
  // The current page needs no recoding, so null here covers that case as well as an unknown index.
  if (!e || index == curcodetable) return nullptr;
  Recode* r = e->recode.load(std::memory_order_acquire);
  if (!r) return nullptr;
  // Conversions on several threads may arrive together; call_once lets one build while the others
  // wait. The result is then fixed, so a change of the current page takes effect only when
  // UpdateCodeTables installs a fresh Recode.
  std::call_once(r->once, [&] { buildRecode(index, *r); });
  return r->ok ? r : nullptr;
}

}  // namespace cp

uint32_t cptablestr2num(const char* name) {
  if (!name) return 0;
  const char* p = name;
  while (*p && !(*p >= '0' && *p <= '9')) p++;
  if (!*p) return 0;
  ScanArgs a;
  a.l();
  // Scanning stops after the digits, so "cp1251 -> Upcase" gives 1251.
  if (Scanf(p, u"%l", &a, true) < 0) return 0;
  return uint32_t(a.readUnsigned(0, 4));
}

int xlt_gettable(uint32_t number) {
  if (number == 0) return -1;
  return indexOf(findNumber(number));
}

int xlt_gettable(const char* name) {
  if (!name) return -1;
  return xlt_gettable(cptablestr2num(name));
}

int xlt_newtable(const char* name) {
  InitializeTables();
  uint32_t number = cptablestr2num(name);
  // A null name also yields 0 and leaves here, before strnlen reads it.
  if (number == 0) return -1;
  size_t len = strnlen(name, 63);
  if (cp::XLEntry* e = findNumber(number)) {
    // The number alone identifies a page, so "1252" and "cp1252" share an entry, and the longer
    // title is kept.
    if (len > e->title.size()) e->title.assign(name, len);
    return indexOf(e);
  }
  // Checked after the lookup, so a full registry still finds and extends the pages it has.
  if (cp::count() >= kMaxXLTables) return -1;
  auto e = std::make_unique<cp::XLEntry>();
  e->number = number;
  e->title.assign(name, len);
  e->recode.store(newRecode(), std::memory_order_release);
  g_tables.push_back(std::move(e));
  return cp::count() - 1;
}

int UTF16_newtable(const char* name, const char16_t* values, int count) {
  int i = xlt_newtable(name);
  cp::XLEntry* e = cp::entry(i);
  if (!e) return -1;
  if (!e->has_utf16) {
    e->utf16.fill(0);
    for (int k = 0; k < std::min(count, 128); k++) {
      char16_t v = values[k];
      // U+DC00 to U+DCFF stands for raw bytes without a character in the conversions, so a table
      // may not claim these values. The noncharacter U+FFFE keeps the slot occupied.
      e->utf16[size_t(k)] = v >= 0xDC00 && v <= 0xDCFF ? char16_t(0xFFFE) : v;
    }
    e->has_utf16 = true;
  }
  return i;
}

// Byte maps: values from 0x80 on are not 7-bit replacements and are dropped.
static int byteMap(const char* name, const uint8_t* bytes, int count, bool upcase) {
  int i = xlt_newtable(name);
  cp::XLEntry* e = cp::entry(i);
  if (!e) return -1;
  auto& map = upcase ? e->upcase : e->translit;
  map.fill(0);
  // An upper-case map may point to high bytes, so its values are stored unfiltered. Slots beyond
  // count stay 0, which means no mapping.
  for (int k = 0; k < std::min(count, 128); k++) map[size_t(k)] = upcase || bytes[k] < 0x80 ? bytes[k] : 0;
  (upcase ? e->has_upcase : e->has_translit) = true;
  return i;
}

int translit_newtable(const char* name, const uint8_t* bytes, int count) {
  return byteMap(name, bytes, count, false);
}

int upcase_newtable(const char* name, const uint8_t* bytes, int count) {
  return byteMap(name, bytes, count, true);
}

bool XLTitle_getsrcdst(const char* title, char* name, char* kind) {
  name[0] = kind[0] = 0;
  if (!title) return false;
  std::string t(title);
  std::string left = t, right;
  size_t arrow = t.find("->");
  if (arrow != std::string::npos) {
    left = t.substr(0, arrow);
    right = trimLeft(trimRight(t.substr(arrow + 2)));
    // An arrow with nothing after it is refused, so an empty kind reaches the caller only from a
    // title without arrow.
    if (right.empty()) return false;
  }
  left = trimLeft(trimRight(left));
  if (left.empty()) return false;
  // With the terminator, 32 bytes just fill the callers' buffers of 33.
  left.resize(std::min<size_t>(left.size(), 32));
  right.resize(std::min<size_t>(right.size(), 32));
  std::memcpy(name, left.c_str(), left.size() + 1);
  std::memcpy(kind, right.c_str(), right.size() + 1);
  return true;
}

int XLTable_add(const char* title, int kind, const uint8_t* data, size_t size) {
  char name[33], word[33];
  if (!data || !XLTitle_getsrcdst(title, name, word)) return -1;
  // The word in the title and the kind byte must agree: a missing word or "UTF-16" needs kind 1,
  // "Translit" and "Upcase" need kind 0.
  if (word[0] == 0 || std::strcmp(word, "UTF-16") == 0) {
    if (kind != 1) return -1;
    char16_t values[128] = {};
    size_t n = std::min<size_t>(size / 2, 128);
    // The low byte comes first, so 0x30 0x04 is U+0430. An odd last byte is dropped by size / 2.
    for (size_t k = 0; k < n; k++) values[k] = char16_t(data[2 * k] | data[2 * k + 1] << 8);
    return UTF16_newtable(name, values, int(n));
  }
  bool translit = std::strcmp(word, "Translit") == 0;
  if (!translit && std::strcmp(word, "Upcase") != 0) return -1;
  if (kind != 0) return -1;
  return byteMap(name, data, int(std::min<size_t>(size, 128)), !translit);
}

int XLTable_add(uint32_t number, int kind, const uint8_t* data, size_t size) {
  if (kind != 1 || number == 0) return -1;
  // A name without arrow has an empty kind word, which selects the UTF-16 branch.
  std::string name = "cp" + std::to_string(number);
  return XLTable_add(name.c_str(), kind, data, size);
}

int LoadXLTableFromBuf(const uint8_t* buf, size_t size, size_t* consumed) {
  if (consumed) *consumed = 0;
  if (!buf) return -1;
  size_t i = 0;
  while (i < size && i <= 63 && buf[i] != '\r' && buf[i] != '\n') i++;
  if (i >= size || i > 63) return -1;  // no line end within 63 title bytes
  std::string title = trimRight(std::string(reinterpret_cast<const char*>(buf), i));
  size_t p = i + 1;
  // Accepts CR LF as one line end. A kind byte of 10 or 13 would be swallowed here, but only kinds
  // 0 and 1 can be registered.
  if (p < size && (buf[p] == '\r' || buf[p] == '\n')) p++;
  if (p >= size) return -1;
  uint8_t kind = buf[p++];
  size_t rest = size - p;
  if (rest < 16) return -1;
  // The kind gives the table's length: 128 bytes for 0, 256 for 1. A last entry cut short is still
  // accepted from 16 bytes on, and its missing slots become 0.
  size_t tsize = std::min<size_t>(rest, size_t(128) << (kind & 31));
  // Set before registration, so the length is reported even when XLTable_add refuses the entry.
  if (consumed) *consumed = p + tsize;
  return XLTable_add(title.c_str(), kind, buf + p, tsize);
}

static int loadTableFile(const char16_t* path) {
  int32_t fd = OpenFileExW(path, kAccessRead);
  if (fd < 0) return 0;
  // A table file holds a few KiB; more than 1 MiB is not a table file.
  std::vector<uint8_t> buf(size_t(1) << 20);
  uint32_t n = 0;
  if (!ReadFile(fd, buf.data(), uint32_t(buf.size()), n)) n = 0;
  CloseHandle(fd);
  buf.resize(n);
  if (buf.size() < 17) return 0;
  int registered = 0;
  size_t off = 0;
  while (off < buf.size()) {
    size_t used = 0;
    // Entries have no index or count, so each one's length leads to the next, and a refused entry
    // ends the file. Testing used for 0 makes sure the loop advances.
    if (LoadXLTableFromBuf(buf.data() + off, buf.size() - off, &used) < 0 || used == 0) break;
    registered++;
    off += used;
  }
  return registered;
}

int LoadXLTable(const char16_t* path) { return path ? loadTableFile(path) : 0; }

int LoadXLTables(const char16_t* pattern) {
  if (!pattern) return 0;
  std::u16string folder(pattern);
  size_t slash = folder.rfind(u'/');
  // The search returns bare names, so the folder with its slash is kept to put before them.
  folder.resize(slash == std::u16string::npos ? 0 : slash + 1);
  std::vector<std::u16string> files;
  TExtFindRec rec;
  for (bool found = EXTFindFirstFile(pattern, 0, rec); found; found = EXTFindNextFile(rec))
    files.push_back(folder + EXTFindGetName(rec));
  EXTFindClose(rec);
  // Load order matters: it sets the table indexes, the first UTF-16 map of a page stays, and later
  // byte maps overwrite earlier ones. Sorting makes the result independent of the order in which
  // the search lists files.
  std::sort(files.begin(), files.end());
  int registered = 0;
  for (const std::u16string& f : files) registered += loadTableFile(f.c_str());
  return registered;
}

int GetLoadedTablesNum() { return cp::count(); }

int GetLoadedTableTitle(int index, char16_t* dst, int n) {
  if (!dst) return 0;
  dst[0] = 0;
  cp::XLEntry* e = cp::entry(index);
  if (!e || n < 1) return 0;
  return utf8_to_wc(e->title.c_str(), dst, int(e->title.size()), n);
}

void InitializeTables() {}

void UpdateCodeTables() {
  InitializeTables();
  cp::XLEntry* cur = cp::current();
  // 1. Fresh recoding tables, built on first use.
  for (auto& e : g_tables) e->recode.store(newRecode(), std::memory_order_release);
  // 2. Upper case of the current page's bytes.
  if (cur) {
    // Back to identity first, so that no mapping of the previously current page is left behind.
    for (int b = 0x80; b < 0x100; b++) upcasetabA[size_t(b)] = uint8_t(b);
    if (cur->has_upcase)
      for (int b = 0x80; b < 0x100; b++)
        if (uint8_t a = cur->upcase[size_t(b - 0x80)]) upcasetabA[size_t(b)] = a;
  }
  // 3. UTF-16 to the current page's byte; other pages' characters through their
  // transliteration.
  unicodetocp.fill(0);
  for (int i = 0; i < 128; i++) unicodetocp[size_t(i)] = uint8_t(i);
  if (cur && cur->has_utf16)
    for (int b = 0x80; b < 0x100; b++) {
      char16_t u = cur->utf16[size_t(b - 0x80)];
      // The lowest byte wins when a page holds a character twice, and ASCII characters keep their
      // own codes.
      if (u && !unicodetocp[u]) unicodetocp[u] = uint8_t(b);
    }
  if (translitenable)
    for (auto& e : g_tables) {
      // Both maps are needed: the UTF-16 map names the character, the transliteration its
      // replacement.
      if (e.get() == cur || !e->has_utf16 || !e->has_translit) continue;
      for (int k = 0; k < 128; k++) {
        char16_t u = e->utf16[size_t(k)];
        uint8_t t = e->translit[size_t(k)];
        // Only free slots are filled, so the current page's own characters come first, then the
        // pages in registration order. If the current page lacks U+00E9 and another page replaces
        // it with 0x65, it converts to "e".
        if (u && t && !unicodetocp[u]) unicodetocp[u] = t;
      }
    }
  // 4. The current page's transliteration, completed from the other pages.
  if (cur && cur->has_utf16) {
    if (!cur->has_translit) {
      cur->translit.fill(0);
      // This changes the entry itself: the completed map remains when another page becomes
      // current, and later rebuilds then use it as a source.
      cur->has_translit = true;
    }
    for (auto& e : g_tables) {
      if (e.get() == cur || !e->has_utf16 || !e->has_translit) continue;
      for (int k = 0; k < 128; k++) {
        uint8_t t = e->translit[size_t(k)];
        char16_t u = e->utf16[size_t(k)];
        if (!t || t >= 0x80 || !u) continue;
        auto it = std::find(cur->utf16.begin(), cur->utf16.end(), u);
        // Replacements that the page brought itself or got from an earlier page are not
        // overwritten.
        if (it != cur->utf16.end() && !cur->translit[size_t(it - cur->utf16.begin())])
          cur->translit[size_t(it - cur->utf16.begin())] = t;
      }
    }
  }
  // 5. UTF-16 upper case: the Latin-1 base, then the pages' upper-case maps; a character that
  // no page maps is its own upper case. The table starts as that result and only the pages'
  // characters are written, so a rebuild does not walk all of UTF-16.
  static const auto base = initialUpcaseW();
  upcasetabW = base;
  std::bitset<65536> mapped;  // characters above Latin-1 that a page mapped
  auto applyUpcase = [&mapped](const cp::XLEntry& e, bool self_rule) {
    for (int b = 0x80; b < 0x100; b++) {
      char16_t u = e.utf16[size_t(b - 0x80)];
      // Latin-1 keeps the fixed base, and the first page to map a character decides.
      if (!u || u < 0x100 || mapped[u]) continue;
      uint8_t a = e.upcase[size_t(b - 0x80)];
      if (a == 0 || a == b) {
        // For the current page, a missing or identical upper case is also a decision: marking the
        // character keeps the other pages from changing it.
        if (self_rule) mapped[u] = true;
        continue;
      }
      // Map values are bytes of the same page: 0x41 is plain ASCII, while 0xC0 stands for the
      // character in utf16[0x40].
      char16_t v = a < 0x80 ? char16_t(a) : e.utf16[size_t(a - 0x80)];
      if (v) {
        upcasetabW[u] = v;
        mapped[u] = true;
      }
    }
  };
  // The current page goes first because the first mapping wins.
  if (cur && cur->has_upcase && cur->has_utf16) applyUpcase(*cur, true);
  for (auto& e : g_tables)
    if (e.get() != cur && e->has_upcase && e->has_utf16) applyUpcase(*e, false);
}

// Builds the recoding table ahead of its first use; the returned pointer is not needed.
void SetEncodeTbl(int index) { cp::recodeFor(index); }

int LoadBuiltinXLTables() {
  std::span<const uint8_t> b = builtin_xltables();
  int registered = 0;
  size_t off = 0;
  while (off < b.size()) {
    size_t used = 0;
    // The built-in block has the same entry layout as a table file and is walked in the same way.
    if (LoadXLTableFromBuf(b.data() + off, b.size() - off, &used) < 0 || used == 0) break;
    registered++;
    off += used;
  }
  return registered;
}

void XLTables_reset() {
  // Here entries and recoding tables really are freed, so no conversion may be running and no
  // pointer to them may be kept across this call.
  g_tables.clear();
  g_recodes.clear();
  curcodetable = -1;
  oemcodetable = 437;
  translitenable = 1;
  viewtranslit = 0;
  // Copies of the start-up tables: rebuilding them walks all of UTF-16 each time.
  static const auto unicodetocp0 = initialUnicodeToCp();
  static const auto upcasetabW0 = initialUpcaseW();
  unicodetocp = unicodetocp0;
  upcasetabA = initialUpcaseA();
  upcasetabW = upcasetabW0;
}

}  // namespace vorn
