// Finding, reading and replacing the configuration file.
#include "shell/vornmain_inifile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "foundation/procspawn.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "shell/vornmain_params.h"
#include "uwforms/vorndata_paths.h"

namespace vorn {

namespace {

constexpr uint16_t kStrWorldWritable = 1655;
constexpr size_t kSpare = 256;

bool (*g_isroot)() = nullptr;

bool isroot() { return g_isroot ? g_isroot() : geteuid() == 0; }

bool issep(char16_t c) { return c == u'/' || c == u'\\'; }

std::u16string appPath(int (*get)(char16_t*, int)) {
  std::u16string s(size_t(kMaxPathUnits) + 1, u'\0');
  int n = get(s.data(), kMaxPathUnits);
  s.resize(size_t(n > 0 ? n : 0));
  return s;
}

std::u16string exePath() {
  return appPath([](char16_t* d, int m) { return GetAppPath(d, true, m); });
}

// The read-only default beside the resources.
std::u16string defaultPath() {
  std::u16string r = appPath(GetAppRsrcPath);
  return r.empty() ? r : r + u"vorn.ini";
}

// The program's path with ".ini" for its extension.
std::u16string exeIniPath() {
  std::u16string p = exePath();
  if (p.empty()) return p;
  size_t slash = p.find_last_of(u"/\\");
  size_t dot = p.rfind(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1))
    p.resize(dot);
  return p + u".ini";
}

void setpath(const std::u16string& p) {
  size_t n = std::min(p.size(), size_t(kIniPathMax));
  p.copy(mainparams->inipath, n);
  mainparams->inipath[n] = 0;
}

// Fixes the path when "-ini" did not. A path that does not fit is never cut: it is skipped.
void locate() {
  TMainParams& mp = *mainparams;
  mp.inilocated = 1;
  if (mp.inipath[0]) return;
  const std::u16string def = defaultPath();
  std::u16string beside = exeIniPath();
  if (beside.size() > size_t(kIniPathMax) || beside == def) beside.clear();
  if (!beside.empty() && FileExistW(beside.c_str())) {
    setpath(beside);
    return;
  }
  std::u16string dir = appPath(GetAppHomeSupportDir);
  if (!dir.empty()) {
    if (!issep(dir.back())) dir += u'/';
    dir += u"vorn.ini";
    if (dir.size() <= size_t(kIniPathMax)) {
      setpath(dir);
      return;
    }
  }
  if (!beside.empty()) setpath(beside);
}

std::string folderOf(const std::string& p) {
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash + 1);
}

bool folderWritable(const std::string& p) {
  return ::access(folderOf(p).c_str(), W_OK | X_OK) == 0;
}

void reportWorldWritable(const char16_t* path) {
  char16_t text[1024];
  FmtArgs a;
  a.s(path);
  FormatStrW(text, loadstrW(kStrWorldWritable), &a, 1023);
  FoundationMessageBox(text, kMbOk | 2);
}

// Opens a file for reading after the checks that make it acceptable: a regular file of a
// sensible size, and not writable by every user when running as root (reported). -1 when
// refused or not openable.
int openChecked(const std::string& p, const char16_t* shown) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kIniFileMaxSize;
  if (ok && isroot() && (st.st_mode & S_IWOTH)) {
    reportWorldWritable(shown);
    ok = false;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole file, up to its first zero byte.
bool readAll(int fd, std::string& buf) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  size_t size = size_t(st.st_size);
  buf.assign(size, '\0');
  buf.reserve(size + kSpare);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf.data() + got, size - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  buf.resize(strnlen(buf.data(), got));
  return true;
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

// Replaces the file at path by data: a temporary file in the same folder, synced, then renamed
// over it. Keeps the old file's permission bits (without set-id bits) and owner.
bool replaceFile(std::string path, const char* data, size_t n) {
  struct stat old;
  bool exists = ::lstat(path.c_str(), &old) == 0;
  if (exists && S_ISLNK(old.st_mode)) {
    // Root never writes through a link; a user's link is followed to the file it names.
    if (isroot()) return false;
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    path = real;
    std::free(real);
    exists = ::lstat(path.c_str(), &old) == 0;
  }
  if (exists && !S_ISREG(old.st_mode)) return false;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;

  static std::atomic<uint32_t> counter{0};
  std::string tmp;
  int fd = -1;
  for (int tries = 0; tries < 32 && fd < 0; tries++) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%d.%u.%lx", int(getpid()), counter.fetch_add(1),
             static_cast<unsigned long>(ts.tv_nsec));
    tmp = "." + name + suffix;
    do fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    ::close(dfd);
    return false;
  }
  bool ok = true;
  if (exists) {
    ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    if (ok && (old.st_uid != geteuid() || old.st_gid != getegid()))
      ok = ::fchown(fd, old.st_uid, old.st_gid) == 0 || !isroot();
  } else if (isroot()) {
    uid_t uid;
    gid_t gid;
    if (InvokingUserIds(uid, gid)) ok = ::fchown(fd, uid, gid) == 0;
  }
  ok = ok && writeAll(fd, data, n) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::renameat(dfd, tmp.c_str(), dfd, name.c_str()) == 0;
  if (ok)
    ::fsync(dfd);  // the rename is done; a failed folder sync leaves a good file either way
  else
    ::unlinkat(dfd, tmp.c_str(), 0);
  ::close(dfd);
  return ok;
}

}  // namespace

void _SetIniRootCheckForTest(bool (*check)()) { g_isroot = check; }

bool inifile_setpath(const char16_t* path) {
  if (!mainparams) return false;
  TMainParams& mp = *mainparams;
  std::u16string p = path ? path : u"";
  mp.inilocated = 1;
  if (p.empty() || p.size() > size_t(kIniPathMax)) {
    // No file at all: an empty "-ini", or a path that would have to be cut.
    mp.inipath[0] = 0;
    mp.inierror = 1;
    return p.empty();
  }
  setpath(p);
  return true;
}

bool inifile_getbuf(std::string& buf, bool forwriting) {
  buf.clear();
  if (!mainparams) return false;
  TMainParams& mp = *mainparams;
  if (mp.inierror) return false;
  if (!mp.inilocated) locate();
  const char16_t* shown = mp.inipath;
  std::string p8;
  if (mp.inipath[0] && !_NameToSys(mp.inipath, p8)) p8.clear();
  if (!forwriting && mp.inipath[0]) SetAppDataDir(mp.inipath);

  struct stat st;
  bool exists = !p8.empty() && ::stat(p8.c_str(), &st) == 0;
  int fd = -1;
  if (exists) {
    // Read-only: no write permission, or no write bit at all (root may write anything).
    if (::access(p8.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0 || !folderWritable(p8))
      mp.inireadonly = 1;
    if (forwriting && mp.inireadonly) return false;
    fd = openChecked(p8, shown);
    if (fd < 0) {
      mp.inierror = 1;
      return false;
    }
    mp.iniwritable = !mp.inireadonly;
  } else if (forwriting) {
    if (p8.empty() || mp.inireadonly || !folderWritable(p8)) return false;
    mp.iniwritable = 1;
    buf.reserve(kSpare);
    return true;
  } else {
    // No file yet: the default configuration of the resources.
    std::u16string def = defaultPath();
    std::string d8;
    if (def.empty() || !_NameToSys(def.c_str(), d8)) return false;
    fd = openChecked(d8, def.c_str());
    if (fd < 0) return false;
  }
  bool ok = readAll(fd, buf);
  ::close(fd);
  if (!ok) {
    buf.clear();
    return false;
  }
  return forwriting || !buf.empty();
}

bool inifile_flushbuf(const std::string& buf, bool changed) {
  if (!changed) return true;
  if (!mainparams) return false;
  TMainParams& mp = *mainparams;
  if (mp.inierror || mp.inireadonly || !mp.iniwritable || !mp.inipath[0]) return false;
  std::string p8;
  if (!_NameToSys(mp.inipath, p8)) return false;
  return replaceFile(p8, buf.data(), strnlen(buf.data(), buf.size()));
}

void inifile_close() {
  if (mainparams) mainparams->iniwritable = 0;
}

}  // namespace vorn
