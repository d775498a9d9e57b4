// Application folders, path forms and help-context texts.
#include "uwforms/vorndata_paths.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/_utf8.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"

namespace vorn {

namespace {

// The marker that stands for the resources folder in stored paths; kMarkerLen is its length
// without the terminator and must change with it.
const char16_t kMarker[] = u"%appres%";
constexpr int kMarkerLen = 8;

// Guards all the cached folders below. It is not recursive: exePath, rsrcPath and dataPath expect
// it held, while resolve takes it itself and must be called without it.
std::mutex g_lock;
std::u16string g_testexe;
bool g_usetestexe = false;
std::u16string g_exe, g_rsrc, g_data;
// Separate flags are needed because an empty string is a valid cached folder, as when
// SetAppDataDir gets a bare file name.
bool g_exeset = false, g_rsrcset = false, g_dataset = false;

// Converts in two passes: the first call has no destination and only measures, the second fills a
// string of that length.
std::u16string from8(const std::string& s) {
  int n = utf8_to_wc(s.c_str(), nullptr, -1, 0);
  std::u16string out(size_t(n), u'\0');
  utf8_to_wc(s.c_str(), out.data(), -1, n);
  return out;
}

std::string to8(const std::u16string& s) {
  std::string out;
  _NameToSys(s.c_str(), out);
  return out;
}

// Copies at most max units and adds the terminator, so dst needs max + 1 units. "abcd" with max 3
// gives "abc" and returns 3.
int put(char16_t* dst, int max, const std::u16string& s) {
  if (!dst || max < 0) return 0;
  int n = int(std::min<size_t>(s.size(), size_t(max)));
  for (int i = 0; i < n; i++) dst[i] = s[size_t(i)];
  dst[n] = 0;
  return n;
}

bool isSep(char16_t c) { return c == u'/' || c == u'\\'; }

// Keeps the final separator so that names can be appended directly: "/usr/bin/vorn" gives
// "/usr/bin/", and "vorn" gives an empty string.
std::u16string folderOf(const std::u16string& path) {
  size_t p = path.find_last_of(u"/\\");
  return p == std::u16string::npos ? std::u16string() : path.substr(0, p + 1);
}

// Lock held.
const std::u16string& exePath() {
  // The test path bypasses the g_exe cache, so clearing it brings the real path back.
  if (g_usetestexe) return g_testexe;
  if (!g_exeset) {
    char buf[PATH_MAX];
    // readlink adds no terminator, hence the byte held back for the one written below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = 0;
      g_exe = from8(buf);
    } else {
      char16_t arg[kMaxPathUnits + 1];
      GetArgStrW(arg, 0, kMaxPathUnits);
      g_exe = arg;
    }
    g_exeset = true;
  }
  return g_exe;
}

const std::u16string& rsrcPath() {
  if (!g_rsrcset) {
    std::u16string dir = folderOf(exePath());
    // A program in "/opt/bin/" looks for "/opt/bin/../share/vorn/"; the ".." stays in the cached
    // path.
    std::u16string share = dir + u"../share/vorn/";
    g_rsrc = DirExist(to8(share).c_str()) ? share : dir;
    g_rsrcset = true;
  }
  return g_rsrc;
}

const std::u16string& dataPath() {
  if (!g_dataset) {
    g_data = rsrcPath();
    g_dataset = true;
  }
  return g_data;
}

std::u16string textOf(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The full path of a stored path; base is where relative paths are taken from.
std::u16string resolve(const std::u16string& path, const std::u16string& base, int& prefix) {
  // prefix reports how many characters of base were put in front; it stays 0 for marker and
  // absolute paths.
  prefix = 0;
  int m = _isrelapprespath(path.c_str());
  if (m) {
    std::lock_guard<std::mutex> g(g_lock);
    // m also covers a separator after the marker, because the resources folder already ends with
    // one: "%appres%/a.png" appends just "a.png".
    return rsrcPath() + path.substr(size_t(m));
  }
  if (_isabspath(path.c_str())) return path;
  prefix = int(base.size());
  return base + path;
}

}  // namespace

void _SetAppPathForTest(const char16_t* exepath) {
  std::lock_guard<std::mutex> g(g_lock);
  g_usetestexe = exepath != nullptr;
  g_testexe = textOf(exepath);
  // This also forgets a folder given by SetAppDataDir; the data folder falls back to the resources
  // folder.
  g_rsrcset = g_dataset = false;
}

void _ResetAppPaths() {
  std::lock_guard<std::mutex> g(g_lock);
  g_exeset = g_rsrcset = g_dataset = false;
}

int GetAppPath(char16_t* dst, bool full, int max) {
  std::lock_guard<std::mutex> g(g_lock);
  return put(dst, max, full ? exePath() : folderOf(exePath()));
}

int OSGetAppPath(char16_t* dst, int max, bool) {
  if (dst && max >= 0) dst[0] = 0;
  return 0;
}

void GetSelfNameEx(char16_t* dst, int max) { GetArgStrW(dst, 0, max); }

int GetAppRsrcPath(char16_t* dst, int max) {
  std::lock_guard<std::mutex> g(g_lock);
  return put(dst, max, rsrcPath());
}

int GetAppHomeSupportDir(char16_t* dst, int max) {
  if (dst && max >= 0) dst[0] = 0;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored in favour of the home directory.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    char16_t home[kMaxPathUnits + 1];
    if (!GetHomeDirectory(home) || !home[0]) return 0;
    base = to8(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The base may be missing on a fresh account; both levels are private to the user.
  if (!DirExist(base.c_str()) && mkdir(base.c_str(), 0700) != 0 && !DirExist(base.c_str()))
    return 0;
  std::string dir = base + "/vorn";
  // The second DirExist accepts a folder that another process created between the first check and
  // mkdir.
  if (!DirExist(dir.c_str()) && mkdir(dir.c_str(), 0700) != 0 && !DirExist(dir.c_str())) return 0;
  return put(dst, max, from8(dir + "/"));
}

void SetAppDataDir(const char16_t* path) {
  // Takes a file's path and keeps only its folder part.
  std::u16string dir = folderOf(textOf(path));
  if (dir.size() > size_t(kAppDataDirMax)) dir.resize(size_t(kAppDataDirMax));
  std::lock_guard<std::mutex> g(g_lock);
  g_data = dir;
  g_dataset = true;
}

int GetAppDataDir(char16_t* dst, int max) {
  std::lock_guard<std::mutex> g(g_lock);
  return put(dst, max, dataPath());
}

// Returns the number of characters to skip: 9 when a separator follows the marker, 8 when not, 0
// without a marker. A shorter string fails at its terminator, so nothing beyond it is read.
int _isrelapprespath(const char16_t* path) {
  if (!path) return 0;
  for (int i = 0; i < kMarkerLen; i++)
    if (path[i] != kMarker[i]) return 0;
  return isSep(path[kMarkerLen]) ? kMarkerLen + 1 : kMarkerLen;
}

bool _isabspath(const char16_t* path) {
  if (!path || !path[0]) return false;
  // Any leading dot counts, so "./a" and ".a" are both taken as they stand, while "a/b" is
  // relative.
  return isSep(path[0]) || path[0] == u'.' || path[1] == u':';
}

int RelToFullPathW(TextArg path, char16_t* dst, int max) {
  if (path.isId()) return RelToFullPathWEx(-1, path.strId(), dst, max);
  std::u16string base;
  {
    // The base is copied in its own scope because resolve may take the same lock.
    std::lock_guard<std::mutex> g(g_lock);
    base = dataPath();
  }
  int prefix;
  std::u16string full = resolve(textOf(path.text()), base, prefix);
  put(dst, max, full);
  // Tells the caller where the stored part begins, limited to what fits: a base of 14 characters
  // with max 10 returns 10.
  return std::min(prefix, std::max(max, 0));
}

int Rel8ToFullPathW(const char* path, char16_t* dst, int max) {
  std::u16string p = from8(path ? path : "");
  return RelToFullPathW(p.c_str(), dst, max);
}

int Rel8ToFullPathW(uint16_t strid, char16_t* dst, int max) {
  return RelToFullPathWEx(-1, strid, dst, max);
}

int RelToFullPathWEx(int lang, uint16_t strid, char16_t* dst, int max) {
  // A negative lang means the current language.
  std::u16string s = textOf(lang < 0 ? loadstrW(strid) : loadlangstrW(lang, strid));
  if (s.empty()) {
    put(dst, max, s);
    return 0;
  }
  if (lang < 0) lang = GetCurLangId();
  std::u16string base;
  {
    std::lock_guard<std::mutex> g(g_lock);
    base = rsrcPath();
  }
  const TLangTable* t = GetLangTable(lang);
  // A string held by the language's own table is relative to that language's folder; with language
  // 0, or a table lacking the string, the resources folder stays the base.
  if (lang != 0 && t && t->has(strid)) {
    // The folder of the language's file, its location resolved by the same rules.
    std::u16string data;
    {
      std::lock_guard<std::mutex> g(g_lock);
      data = dataPath();
    }
    int prefix;
    base = folderOf(resolve(t->folder + t->name, data, prefix));
  }
  int prefix;
  put(dst, max, resolve(s, base, prefix));
  return 0;
}

// The reverse of the marker rule in resolve: with resources in "/opt/vorn/", "/opt/vorn/a.png"
// becomes "%appres%/a.png". Other paths are only converted to UTF-8.
int FullToRelPath8(const char16_t* path, char* dst, int max) {
  if (!dst || max < 0) return 0;
  dst[0] = 0;
  std::u16string p = textOf(path), r;
  {
    std::lock_guard<std::mutex> g(g_lock);
    r = rsrcPath();
  }
  if (r.size() > size_t(kAppDataDirMax)) r.resize(size_t(kAppDataDirMax));
  while (!r.empty() && isSep(r.back())) r.pop_back();
  std::u16string out = p;
  // Only a whole folder name matches: ".../resources-old/x" is no path inside ".../resources".
  if (!r.empty() && p.size() > r.size() && p.compare(0, r.size(), r) == 0 && isSep(p[r.size()]))
    out = std::u16string(kMarker) + p.substr(r.size());
  return wc_to_utf8(out.c_str(), dst, int(out.size()), max);
}

int GetHelpCtxStrW(char16_t* dst, uint32_t context, int max) {
  if (!dst || max < 0) return 0;
  // Matches the bare number only; 46 combined with a flag bit is not replaced.
  if (context == 46) context = 1303;
  std::u16string s;
  if (context & kHelpCtxBack) s = loadstrW(1840);
  if (uint32_t id = context & kHelpCtxIdMask) {
    if (!s.empty()) s += u"  ";
    s += loadstrW(int(id));
  }
  // The details text is added only if ten more characters fit, whereas the parts before it are
  // simply cut by put.
  if ((context & kHelpCtxDetails) && int(s.size()) + 10 <= max) {
    if (!s.empty()) s += u"  ";
    s += loadstrW(1861);
  }
  return put(dst, max, s);
}

}  // namespace vorn
