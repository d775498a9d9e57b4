// File layer: directory search.
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/_utf8.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"

namespace vorn {

// Steps the search to the next entry that matches the pattern and is not hidden by the filter.
static bool findStep(TExtFindRec& rec) {
  TSearchRec& s = rec.rec;
  if (!s.dir) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  for (;;) {
    // A null from readdir means either the end or an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    struct dirent* d = ::readdir(s.dir.get());
    if (!d) {
      SetLastError(errno ? ErrnoToLastError(errno) : kErrorNoMoreFiles);
      return false;
    }
    const char* n8 = d->d_name;
    int units = utf8_to_wc(n8, nullptr, -1, 0);
    if (units <= 0) continue;  // an entry without a name
    std::u16string name(size_t(units), u'\0');
    utf8_to_wc(n8, name.data(), -1, units);
    // The name is tested before the calls below, so entries that do not match cost no lstat or
    // access. The match is case-sensitive, as _ExtInGroup passes no table.
    if (!_ExtInGroup(s.pattern.data(), name.data(), int(s.pattern.size()), int(name.size())))
      continue;

    std::string full = s.dirpath + n8;
    struct stat lst, st;
    if (::lstat(full.c_str(), &lst) != 0) continue;  // vanished meanwhile
    bool link = S_ISLNK(lst.st_mode);
    // For a link, type, size and time come from the target, while faSymLink records that it is a
    // link.
    if (!link || ::stat(full.c_str(), &st) != 0) st = lst;  // a dangling link stays a link
    uint32_t attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if (link) attr |= faSymLink;
    bool dots = name == u"." || name == u"..";
    if (n8[0] == '.' && !dots) attr |= faHidden;
    if (::access(full.c_str(), W_OK) != 0) attr |= faReadOnly;
    // One excluded bit is enough to skip the entry, so a hidden directory needs both faHidden and
    // faDirectory in the filter.
    if (attr & s.exclude) continue;

    s.Name = std::move(name);
    s.Attr = attr;
    s.Size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    s.Time = int64_t(st.st_mtim.tv_sec);
    rec.attributes = attr;
    rec.size = s.Size;
    return true;
  }
}

bool EXTFindFirstFile(const char16_t* mask, uint32_t filter, TExtFindRec& rec) {
  // Closing first lets a record be reused without leaking the directory of its former search.
  EXTFindClose(rec);
  std::string path;
  if (!_NameToSys(mask, path)) return false;
  // The directory part ends at the last '/'; the rest is the pattern ("*.*" means all).
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string pat = slash == std::string::npos ? path : path.substr(slash + 1);
  // The matcher takes a dot literally, so without this step "README" would not match "*.*".
  if (pat == "*.*") pat = "*";
  TSearchRec& s = rec.rec;
  s.pattern.assign(size_t(utf8_to_wc(pat.c_str(), nullptr, -1, 0)), u'\0');
  utf8_to_wc(pat.c_str(), s.pattern.data(), -1, int(s.pattern.size()));
  s.dirpath = dir;
  // The filter adds kinds of entries and does not select them: with faDirectory alone, plain files
  // are still found beside directories. Read-only files and links cannot be filtered out.
  s.exclude = ~filter & (faHidden | faSysFile | faVolumeID | faDirectory);
  s.dir.reset(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!s.dir) {
    SetLastError(ErrnoToLastError(errno));
    return false;
  }
  if (findStep(rec)) return true;
  // The reason for the failure is held across the close, so the caller can tell an empty result
  // from a read error.
  uint32_t err = GetLastError();
  EXTFindClose(rec);
  SetLastError(err);
  return false;
}

bool EXTFindNextFile(TExtFindRec& rec) { return findStep(rec); }

static void copyName(const TExtFindRec& rec, char16_t* name, int capacity) {
  if (name && capacity >= 0) CStrLCopy(name, rec.rec.Name.c_str(), capacity);
}

bool EXTFindFirstFileExW(const char16_t* mask, uint32_t filter, TExtFindRec& rec, char16_t* name,
                         int capacity) {
  if (!EXTFindFirstFile(mask, filter, rec)) return false;
  copyName(rec, name, capacity);
  return true;
}

bool EXTFindFirstFileW(const char16_t* mask, uint32_t filter, TExtFindRec& rec, char16_t* name,
                       int capacity) {
  return EXTFindFirstFileExW(mask, filter, rec, name, capacity);
}

bool EXTFindNextFileExW(TExtFindRec& rec, char16_t* name, int capacity) {
  if (!EXTFindNextFile(rec)) return false;
  copyName(rec, name, capacity);
  return true;
}

bool EXTFindNextFileW(TExtFindRec& rec, char16_t* name, int capacity) {
  return EXTFindNextFileExW(rec, name, capacity);
}

// The pointer leads into the record and holds only until the next successful step replaces the
// name.
const char16_t* EXTFindGetName(const TExtFindRec& rec) { return rec.rec.Name.c_str(); }

// May be called repeatedly; a later step finds no directory and reports kErrorNoMoreFiles.
bool EXTFindClose(TExtFindRec& rec) {
  rec.rec.dir.reset();
  return true;
}

}  // namespace vorn
