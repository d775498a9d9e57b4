// The language registry, loading by path or index, and the lookups.
#include "foundation/srcstr.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/_utf8.h"
#include "foundation/scanner.h"
#include "foundation/srcstr_file.h"
#include "foundation/windos32.h"

namespace vorn {

namespace {

// Keeps the registered language tables in numbered slots and answers text lookups from them. A
// load pulls a file or the built-in lines through LngLineReader, has lng_build_table turn the
// entries into a table and hands that to publish, which fills the slot. Loading by path reads the
// header and registers the language; SetLangId later loads the rest and makes the table current.
// loadstrex reads atomic pointers, trying the current table and then English, so English has to be
// loaded before the fallback exists.
constexpr size_t kIndexBlock = 65536;  // full loads
constexpr size_t kPathBlock = 4096;    // header loads

// count is one more than the highest filled slot, and curid is the index of the table in current.
// curid is also 0 before anything is loaded, so a null current is what marks that state.
struct Registry {
  std::array<std::atomic<const TLangTable*>, kLangMaxLanguages> tables{};
  std::atomic<int> count{0};
  std::atomic<int> curid{0};
  std::atomic<const TLangTable*> current{nullptr};
  std::atomic<const TLangTable*> english{nullptr};
  // Every table ever published; lookups may still read a replaced one, so none is freed
  // before exit. Changed only on the UI thread.
  std::vector<std::unique_ptr<TLangTable>> owned;
};

Registry& reg() {
  static Registry r;
  return r;
}

const char16_t kEmpty[1] = {0};
const char16_t kBuiltinName[] = u"\\en";

// Reads the file at path (UTF-16) through the file layer; a -1 handle when it cannot be opened.
struct FileSource {
  int32_t fd = -1;
  explicit FileSource(const std::u16string& path) : fd(OpenFileExW(path.c_str(), kAccessRead)) {}
  ~FileSource() {
    if (fd >= 0) CloseHandle(fd);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  size_t read(uint8_t* dst, size_t n) {
    uint32_t done = 0;
    if (!ReadFile(fd, dst, uint32_t(std::min<size_t>(n, 1u << 30)), done)) return 0;
    return done;
  }
};

// Takes ownership before the pointer becomes visible, and fills the slot before raising count, so
// a thread that sees the new count also finds the table.
int publish(int index, std::unique_ptr<TLangTable> t) {
  Registry& r = reg();
  const TLangTable* p = t.get();
  r.owned.push_back(std::move(t));
  r.tables[size_t(index)].store(p);
  if (index >= r.count.load()) r.count.store(index + 1);
  // A reload of the language in use swaps the current table too; without this, lookups would go on
  // reading the replaced one.
  if (r.curid.load() == index && r.current.load()) r.current.store(p);
  if (index == 0) {
    r.english.store(p);
    if (p->full) {
      r.current.store(p);
      r.curid.store(0);
    }
  }
  return index;
}

// Reads and builds one table; -1 when the source cannot be opened or the table is refused.
int load(int index, const std::u16string& folder, const std::u16string& name, bool builtin, bool full,
         bool ask) {
  LngReadState st;
  // Reports start on for a full load and off for a header load; an entry with id 98 can switch
  // them during the read.
  st.reports = full;
  st.filename = name;
  if (builtin) {
    auto data = builtin_lng();
    size_t pos = 0;
    LngLineReader reader(
        [&](uint8_t* dst, size_t n) {
          size_t k = std::min(n, data.size() - pos);
          if (k) std::memcpy(dst, data.data() + pos, k);
          pos += k;
          return k;
        },
        kIndexBlock);
    lng_read_entries(reader, !full, st);
  } else {
    FileSource f(folder + name);
    if (f.fd < 0) return -1;
    LngLineReader reader([&](uint8_t* dst, size_t n) { return f.read(dst, n); },
                         full ? kIndexBlock : kPathBlock);
    lng_read_entries(reader, !full, st);
  }
  LngBuild how;
  how.full = full;
  how.translation = index != 0;
  how.ask = ask;
  how.english = reg().english.load();
  auto t = lng_build_table(st, how);
  if (!t) return -1;
  t->name = name;
  t->folder = folder;
  return publish(index, std::move(t));
}

const TLangTable* table(int lang) {
  Registry& r = reg();
  if (lang < 0 || lang >= r.count.load() || lang >= kLangMaxLanguages) return nullptr;
  return r.tables[size_t(lang)].load();
}

}  // namespace

bool TLangTable::has(int id) const {
  if (id < 0 || id > kLangMaxId) return false;
  if (id < kLangRawLimit && raw[size_t(id)]) return true;
  return bool(text[size_t(id)]);
}

const char16_t* TLangTable::get(int id) const {
  // Ids 7 and 8 lie below the text range and must be answered before the range test.
  if (id == kLngFieldName) return name.c_str();
  if (id == kLngFieldFolder) return folder.c_str();
  if (id < kLangMinId || id > kLangMaxId) return nullptr;
  return text[size_t(id)].get();
}

int LoadStrings(int index, bool ask) {
  Registry& r = reg();
  if (index == 0) {
    if (r.english.load()) return 0;
    return load(0, u"", kBuiltinName, true, true, ask);
  }
  const TLangTable* t = table(index);
  if (!t) return -1;
  return load(index, t->folder, t->name, t->name == kBuiltinName, true, ask);
}

int LoadStrings(const char16_t* path, int folderlen, bool ask) {
  if (!path) return -1;
  std::u16string p(path);
  if (folderlen < 0 || size_t(folderlen) > p.size()) return -1;
  // "C:\lang\de.lng" with folderlen 8 gives the folder "C:\lang\" and the name "de.lng".
  std::u16string folder = p.substr(0, size_t(folderlen)), name = p.substr(size_t(folderlen));
  Registry& r = reg();
  int n = r.count.load();
  for (int i = 0; i < n; i++) {
    const TLangTable* t = r.tables[size_t(i)].load();
    // Names alone are compared, so a file of the same name in another folder returns the index
    // already registered, even when all slots are taken.
    if (t && t->name == name) return i;
  }
  if (n >= kLangMaxLanguages) return -1;
  return load(n, folder, name, false, false, ask);
}

// An index out of range, or a table whose full load fails or is refused, leads to language 0
// instead.
void SetLangId(int index) {
  Registry& r = reg();
  if (index < 0 || index >= r.count.load()) index = 0;
  const TLangTable* t = table(index);
  if (t && !t->full && LoadStrings(index, false) < 0) index = 0;
  // The full load published a new table, so the header-only pointer fetched above is out of date.
  t = table(index);
  if (!t) return;
  r.current.store(t);
  r.curid.store(index);
}

void srcstr_initialize() { LoadStrings(0, false); }

void srcstr_reset() {
  Registry& r = reg();
  for (auto& t : r.tables) t.store(nullptr);
  r.count.store(0);
  r.curid.store(0);
  r.current.store(nullptr);
  r.english.store(nullptr);
  r.owned.clear();
}

const char16_t* loadstrex(uint16_t id, uint16_t* flags) {
  Registry& r = reg();
  const TLangTable* cur = r.current.load();
  const TLangTable* en = r.english.load();
  const char16_t* s = nullptr;
  uint8_t f = 0;
  if (id == kLngFieldName || id == kLngFieldFolder || (id >= kLangMinId && id <= kLangMaxId && !lang_is_raw_id(id))) {
    // The placeholder flag comes from the table that supplies the text.
    if (cur && (s = cur->get(id)) != nullptr) {
      f = id > kLangMaxId ? 0 : cur->flags[id];
    } else if (en && (s = en->get(id)) != nullptr) {
      f = en->flags[id];
    }
  }
  // Only bit 0 is replaced: 6 becomes 7 for a text with placeholders, and 7 becomes 6 for one
  // without or when nothing was found.
  if (flags) *flags = uint16_t((*flags & ~1u) | (f & kLangHasPlaceholders));
  return s;
}

const char16_t* loadstrW(int id) {
  // Tested before the cast to 16 bits, which would turn 65636 into id 100.
  if (id < 0 || id > 0xFFFF) return kEmpty;
  const char16_t* s = loadstrex(uint16_t(id), nullptr);
  return s ? s : kEmpty;
}

std::u16string loadstrlistW(const uint16_t* ids, int32_t n) {
  std::u16string s;
  for (int32_t i = 0; i < n; i++) {
    s += loadstrW(ids[i]);
    s += u'\0';
  }
  return s;
}

int32_t loadstrvalue(int id) {
  const TLangTable* t = reg().current.load();
  if (!t) return 0;
  switch (id) {
    case kLngFieldFull: return t->full;
    case kLngFieldCodePage: return t->codepage;
    case kLngFieldCPDiffers: return t->cpdiffers;
    case kLngFieldCrc: return int32_t(t->crc);
    case kLngFieldFlags: return int32_t(t->langflags);
    default: return 0;
  }
}

// max leaves out the final zero, so dst needs room for max + 1 units: with max 3, "Cancel" is
// stored as "Can" and 3 is returned.
int getstrW(char16_t* dst, int id, int max) {
  if (!dst || max < 0) return 0;
  const char16_t* s = loadstrW(id);
  int n = 0;
  while (n < max && s[n]) dst[n] = s[n], n++;
  dst[n] = 0;
  return n;
}

int getstrId8(char* dst, int id, int max) {
  if (!dst || max < 0) return 0;
  return wc_to_utf8(loadstrW(id), dst, -1, max);
}

const char16_t* loadlangstrW(int lang, int id) {
  const TLangTable* t = table(lang);
  const char16_t* s = t ? t->get(id) : nullptr;
  return s ? s : kEmpty;
}

// The span points into the table and stays valid after a reload, until srcstr_reset. The raw-id
// test also keeps the index inside the 224 raw slots.
std::span<const uint8_t> loadlangraw(int lang, int id) {
  const TLangTable* t = table(lang);
  if (!t || !lang_is_raw_id(id) || !t->raw[size_t(id)]) return {};
  return *t->raw[size_t(id)];
}

int getlangstr8(char* dst, int lang, int id, int max) {
  if (!dst || max < 0) return 0;
  return wc_to_utf8(loadlangstrW(lang, id), dst, -1, max);
}

// The entry read with "%l" in whole-line mode.
static bool read_int(const char16_t* s, int32_t& v) {
  if (!s || !*s) return false;
  char work[64];
  ScanArgs out;
  out.l();
  if (ScanfC(s, work, int(sizeof work), u"%l", &out, false) != 0) return false;
  v = int32_t(out.readSigned(0, 4));
  return true;
}

int32_t loadlangstrInt(int lang, int id) {
  int32_t v = 0;
  const TLangTable* t = table(lang);
  // A text that is absent or holds no number moves on to English; a final 0 can mean a stored 0 or
  // no number at all.
  if (t && read_int(t->get(id), v)) return v;
  const TLangTable* en = reg().english.load();
  if (en && read_int(en->get(id), v)) return v;
  return 0;
}

int langstrlen(int lang, int id) { return int(loadlangraw(lang, id).size()); }

int GetLangsNum() { return reg().count.load(); }
int GetCurLangId() { return reg().curid.load(); }
const TLangTable* GetLangTable(int lang) { return table(lang); }

int LoadStringsFiles(const char16_t* mask, int folderlen) {
  if (!mask) return 0;
  std::u16string m(mask);
  if (folderlen < 0 || size_t(folderlen) > m.size()) return 0;
  std::u16string folder = m.substr(0, size_t(folderlen));
  std::vector<std::u16string> names;
  TExtFindRec rec;
  for (bool found = EXTFindFirstFile(mask, 0, rec); found; found = EXTFindNextFile(rec))
    names.push_back(EXTFindGetName(rec));
  EXTFindClose(rec);
  // Sorting makes the indexes given to new languages independent of the order in which the search
  // returns files.
  std::sort(names.begin(), names.end());
  int n = 0;
  for (const auto& name : names) {
    std::u16string path = folder + name;
    // A name registered earlier counts as well, because LoadStrings returns its index; a file that
    // fails is passed over.
    if (LoadStrings(path.c_str(), folderlen, false) >= 0) n++;
  }
  return n;
}

}  // namespace vorn
