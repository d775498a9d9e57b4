// File layer: path helpers, wildcard name masks, name shortening and name comparison.
#include <mutex>
#include <vector>

#include "foundation/sysfunc.h"
#include "foundation/windos32.h"

namespace vorn {

// ---- Paths ----

template <class C> static const C* nameOfPath(const C* path) {
  if (!path) return nullptr;
  const C* p = path;
  // Skips a drive prefix, so "C:file" gives "file". A path that ends in a separator gives an empty
  // name, not null.
  if (p[0] && p[1] == ':') p += 2;
  const C* name = p;
  for (; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

const char* NameOfPath(const char* path) { return nameOfPath(path); }
const char16_t* NameOfPathW(const char16_t* path) { return nameOfPath(path); }

// The last dot after the last separator counts: "a.tar.gz" gives "gz" and ".profile" gives
// "profile". In "a.b/c" the slash cancels the dot, and the result points at the terminating zero.
template <class C> static const C* extOfPath(const C* path) {
  if (!path) return nullptr;
  const C* ext = nullptr;
  const C* p = path;
  for (; *p; ++p) {
    if (*p == '.')
      ext = p + 1;
    else if (*p == '/' || *p == '\\')
      ext = nullptr;
  }
  return ext ? ext : p;
}

const char* ExtOfPath8(const char* path) { return extOfPath(path); }
const char16_t* extofpathw(const char16_t* path) { return extOfPath(path); }
const char16_t* _ExtOfPath(const char16_t* path) { return extOfPath(path); }

// Only the path's letters are lowered, so ext must be given in lower case and without its dot. A
// shorter extension in the path stops the loop at its zero, before anything behind it is read.
bool pathhasextw(const char16_t* path, const char16_t* ext) {
  const char16_t* e = extOfPath(path);
  if (!e || !ext) return false;
  for (; *ext; e++, ext++) {
    char16_t c = *e;
    if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
    if (c != *ext) return false;
  }
  return *e == 0;
}

bool PathToDirW(char16_t* path) {
  if (!path) return false;
  int len = WideStrLen(path, kMaxPathUnits + 1);
  // An empty path stays empty, since adding a slash would turn it into the root directory.
  if (len == 0 || path[len - 1] == '/') return true;
  if (len >= kMaxPathUnits) return false;  // no room for the slash
  path[len] = '/';
  path[len + 1] = 0;
  return true;
}

void DirFromPathW(char16_t* path) {
  if (!path) return;
  int slash = -1, colon = -1;
  for (int i = 0; path[i]; ++i) {
    if (path[i] == '/') slash = i;
    else if (path[i] == ':') colon = i;
  }
  // A slash wins over a colon, and the separator is kept: "/a/b.txt" gives "/a/", "C:x" gives "C:"
  // and "x" becomes empty.
  int cut = slash >= 0 ? slash + 1 : colon >= 0 ? colon + 1 : 0;
  path[cut] = 0;
}

// Reads backwards from end, which points behind the last character, so maxlen must not exceed the
// characters before it. The result includes the dot: 4 for "a.txt", and 0 when no dot is in reach.
int PathShortExtLenW(const char16_t* end, int maxlen) {
  if (!end) return 0;
  for (int i = 1; i <= maxlen; ++i) {
    char16_t c = end[-i];
    if (c == '.') return i;
    if (c == '/' || c == ':') break;
  }
  return 0;
}

// Shortens a name to at most width units and ends it with a zero, so dst needs width + 1 units.
// "document.txt" at width 10 with keepext has ext 4 and head 3, giving "doc....txt"; at width 3 it
// gives "do.".
int fitnameW(const char16_t* src, int length, char16_t* dst, bool keepext, int width) {
  if (!dst) return 0;
  if (!src) length = 0;
  if (length < 0) length = WideStrLen(src, INT32_MAX);
  if (width < 0) width = 0;
  int n;
  if (width >= length) {
    for (n = 0; n < length; ++n) dst[n] = src[n];
  } else if (width == 0) {
    n = 0;
  } else if (width <= 4) {
    for (n = 0; n < width - 1; ++n) dst[n] = src[n];
    dst[n++] = '.';
  } else {
    int ext = 0;
    if (keepext) {
      // The window of five allows a dot and four characters, as in ".jpeg"; a longer extension is
      // cut like the rest of the name.
      ext = PathShortExtLenW(src + length, length < 5 ? length : 5);
      // At least two characters of the name must remain before the dots, or the extension is given
      // up: "document.txt" at width 8 becomes "docum...".
      if (width <= ext + 4) ext = 0;
    }
    int head = width - ext - 3;
    for (n = 0; n < head; ++n) dst[n] = src[n];
    for (int k = 0; k < 3; ++k) dst[n++] = '.';
    for (int k = 0; k < ext; ++k) dst[n++] = src[length - ext + k];
  }
  dst[n] = 0;
  return n;
}

bool WideStrCatSafe(char16_t* dst, const char16_t* src, int capacity) {
  if (!dst || !src || capacity < 0) return false;
  // The capacity leaves out the terminating zero, so dst needs capacity + 1 units.
  int a = WideStrLen(dst, capacity), b = WideStrLen(src, capacity);
  if (a + b > capacity) return false;
  for (int i = 0; i < b; ++i) dst[a + i] = src[i];
  dst[a + b] = 0;
  return true;
}

// ---- Wildcard masks ----

// Upper-case table used by MatchNameMaskW until the code-page tables provide theirs: ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic basic letters.
static const std::vector<char16_t>& upcaseTable() {
  static std::vector<char16_t> table;
  static std::once_flag once;
  std::call_once(once, [] {
    table.resize(65536);
    // Each character first maps to itself, so those the loops below leave alone compare as they
    // are.
    for (uint32_t c = 0; c < 65536; ++c) table[c] = char16_t(c);
    for (char16_t c = 'a'; c <= 'z'; ++c) table[c] = char16_t(c - 32);
    for (char16_t c = 0xE0; c <= 0xFE; ++c)
      if (c != 0xF7) table[c] = char16_t(c - 32);
    table[0xFF] = 0x178;
    for (char16_t c = 0x101; c <= 0x17F; c += 2)
      if (c != 0x131 && c != 0x138 && c != 0x149) table[c] = char16_t(c - 1);
    // The final sigma 0x3C2 is left out because 0x3A2, 32 below it, is not a letter.
    for (char16_t c = 0x3B1; c <= 0x3C9; ++c)
      if (c != 0x3C2) table[c] = char16_t(c - 32);
    for (char16_t c = 0x430; c <= 0x44F; ++c) table[c] = char16_t(c - 32);
    for (char16_t c = 0x450; c <= 0x45F; ++c) table[c] = char16_t(c - 80);
  });
  return table;
}

static bool sameChar(char16_t a, char16_t b, const char16_t* table, uint32_t size) {
  if (a == b) return true;
  // Both characters must lie inside the table; otherwise only equal ones match.
  if (!table || a >= size || b >= size) return false;
  return table[a] == table[b];
}

bool _ExtInGroupW(const char16_t* pattern, const char16_t* name, int patlen, int namelen,
                  const char16_t* table, uint32_t tablesize) {
  // Greedy match with one backtrack point at the last '*': linear in practice, never
  // exponential, and equal in result to trying the rest at every later position.
  int p = 0, n = 0, star = -1, resume = 0;
  while (n < namelen) {
    if (p < patlen && pattern[p] == '*') {
      star = ++p;
      resume = n;
    } else if (p < patlen && (pattern[p] == '?' || sameChar(pattern[p], name[n], table, tablesize))) {
      ++p;
      ++n;
    } else if (star >= 0) {
      // Lets the last '*' take one more character and tries the rest again. For "*ab" and "aab"
      // the first try fails at the second 'a'; the retry from index 1 matches.
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < patlen && pattern[p] == '*') ++p;
  // The name is used up, so what is left of the pattern must be empty once its trailing stars are
  // skipped.
  return p == patlen;
}

bool _ExtInGroup(const char16_t* pattern, const char16_t* name, int patlen, int namelen) {
  return _ExtInGroupW(pattern, name, patlen, namelen, nullptr, 0);
}

// Matches one mask against a name: a mask with a dot matches name and extension separately.
static bool matchOne(const char16_t* mask, int masklen, const char16_t* name, int namelen,
                     const char16_t* table, uint32_t size) {
  int mdot = -1;
  for (int i = 0; i < masklen; ++i)
    if (mask[i] == '.') mdot = i;
  // Without a dot the mask covers the whole name, so "*" also matches "a.txt".
  if (mdot < 0) return _ExtInGroupW(mask, name, masklen, namelen, table, size);
  int ndot = -1;
  for (int i = 0; i < namelen; ++i) {
    if (name[i] == '.') ndot = i;
    else if (name[i] == '/' || name[i] == '\\') ndot = -1;
  }
  // A name without a dot has an empty extension, so "*.*" matches "README" and "*." matches names
  // without an extension.
  int baselen = ndot < 0 ? namelen : ndot;
  const char16_t* ext = ndot < 0 ? name + namelen : name + ndot + 1;
  int extlen = ndot < 0 ? 0 : namelen - ndot - 1;
  return _ExtInGroupW(mask, name, mdot, baselen, table, size) &&
         _ExtInGroupW(mask + mdot + 1, ext, masklen - mdot - 1, extlen, table, size);
}

static const char16_t* matchList(const char16_t* list, const char16_t* name,
                                 const char16_t* table, uint32_t size, bool exclusions) {
  // Masks are tried from left to right and the first match decides, so an exclusion must stand
  // before the masks it limits: in "*.cpp;\test*" the name "test.cpp" is accepted before the
  // exclusion is reached.
  if (!list) return nullptr;
  int namelen = name ? WideStrLen(name, INT32_MAX) : 0;
  if (!name) name = u"";
  bool inclusion = false;
  const char16_t* p = list;
  while (*p) {
    const char16_t* start = p;
    while (*p && *p != ',' && *p != ';') ++p;
    const char16_t* mask = start;
    bool exclude = exclusions && *mask == '\\';
    if (exclude) ++mask;
    int masklen = int(p - mask);
    if (*p) ++p;
    // Empty masks, as between two separators, are skipped and do not count as inclusions.
    if (masklen == 0 && !exclude) continue;
    if (!exclude) inclusion = true;
    // The result points into the list at the matching mask, which runs on to the next separator
    // and not to a zero.
    if (matchOne(mask, masklen, name, namelen, table, size)) return exclude ? nullptr : start;
  }
  // A list of exclusions alone accepts what none of them matched; the list itself then serves as
  // the non-null result.
  return exclusions && !inclusion ? list : nullptr;
}

const char16_t* _MatchNameMaskW(const char16_t* list, const char16_t* name,
                                const char16_t* table, uint32_t tablesize) {
  return matchList(list, name, table, tablesize, true);
}

// Compares case-sensitively and treats a leading backslash as an ordinary character, not as an
// exclusion.
const char16_t* _MatchNameMask(const char16_t* list, const char16_t* name) {
  return matchList(list, name, nullptr, 0, false);
}

const char16_t* MatchNameMaskW(const char16_t* list, const char16_t* name) {
  const auto& table = upcaseTable();
  return _MatchNameMaskW(list, name, table.data(), uint32_t(table.size()));
}

// ---- Name comparison ----

int _FSCompareWStrings(const char16_t* a, const char16_t* b, int lena, uint32_t tablesize,
                       const char16_t* table, int lenb) {
  if (!a) a = u"";
  if (!b) b = u"";
  // A negative length means that the string ends at its zero; otherwise the given length counts
  // and no zero is needed.
  if (lena < 0) lena = WideStrLen(a, INT32_MAX);
  if (lenb < 0) lenb = WideStrLen(b, INT32_MAX);
  if (!table) {
    // Without a table: case-insensitive over the upper-case table above.
    const auto& t = upcaseTable();
    table = t.data();
    tablesize = uint32_t(t.size());
  }
  for (int i = 0;; ++i) {
    // The string that ends first sorts first, so "abc" against "ABCD" gives -1.
    if (i == lena) return i == lenb ? 0 : -1;
    if (i == lenb) return 1;
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    // Characters beyond the table are compared unchanged. The order follows the mapped values, so
    // with the built-in table '_' (0x5F) sorts after 'a', which counts as 0x41.
    if (x < tablesize) x = table[x];
    if (y < tablesize) y = table[y];
    if (x != y) return x < y ? -1 : 1;
  }
}

}  // namespace vorn
