// File layer: opening, reading, writing, seeking, attributes, times and rights.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "foundation/_utf8.h"
#include "foundation/windos32.h"

namespace vorn {

// ---- Last error ----

static thread_local uint32_t t_lasterror = 0;

// The code is held per thread, so a failure in one thread cannot replace the code another is about
// to read.
uint32_t GetLastError() { return t_lasterror; }
void SetLastError(uint32_t code) { t_lasterror = code; }

// Several errno values share one code, so the mapping cannot be reversed. An errno without a case
// gives 1627, not 0, so a failure cannot look like success.
uint32_t ErrnoToLastError(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;         // file not found
    case ENOTDIR: return 3;        // path not found
    case EMFILE: case ENFILE: return 4;  // too many open files
    case EACCES: case EPERM: case EISDIR: return 5;  // access denied
    case EBADF: return 6;          // invalid handle
    case ENOMEM: return 8;         // not enough memory
    case EXDEV: return 17;         // not the same device
    case EROFS: return 19;         // write protected
    case EBUSY: case ETXTBSY: return 32;  // sharing violation
    case EEXIST: return kErrorFileExists;
    case EINVAL: return 87;        // invalid parameter
    case ENOSPC: return 112;       // disk full
    case ENOTEMPTY: return 145;    // directory not empty
    case ENAMETOOLONG: return kErrorPathTooLong;
    case ELOOP: return 1921;       // the link cannot be followed
    case EIO: return 1117;         // I/O device error
    default: return 1627;          // function failed
  }
}

// ---- Names ----

bool _NameToSys(const char16_t* name, std::string& out) {
  out.clear();
  if (!name) {
    errno = EINVAL;
    SetLastError(87);
    return false;
  }
  // The scan stops at kMaxPathUnits + 1, which marks a name as too long without reading it to its
  // end. A name of exactly kMaxPathUnits units still passes.
  int len = 0;
  while (len <= kMaxPathUnits && name[len]) ++len;
  if (len > kMaxPathUnits) {
    errno = ENAMETOOLONG;
    SetLastError(kErrorPathTooLong);
    return false;
  }
  // The first call, without a target, gives the byte count; the second fills the string, which is
  // then cut to the count returned.
  int bytes = wc_to_utf8(name, nullptr, len, 0);
  out.resize(size_t(bytes) + 1);
  int n = wc_to_utf8(name, out.data(), len, bytes);
  out.resize(size_t(n));
  return true;
}

// ---- Opening and closing ----

static int accessFlags(uint32_t access) {
  // Only the two low bits choose the mode; 2 and 3 both open for reading and writing.
  switch (access & 3) {
    case 0: return O_RDONLY;
    case 1: return O_WRONLY;
    default: return O_RDWR;
  }
}

// An open broken off by a signal is tried again. O_CLOEXEC closes the descriptor on exec, and 0666
// matters only when a file is created, narrowed by the umask.
static int sysOpen(const std::string& path, int flags) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Creating never follows a symbolic link in the last component.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_NOFOLLOW;

// On success the last error is 0; on failure the result is -1 and the last error comes from
// _NameToSys for a bad name, else from errno. The unnamed parameters have no effect, and flag is
// false on every path.
int32_t ExtOpenFileEx(const char16_t* name, uint32_t access, uint32_t disposition, uint32_t,
                      uint32_t, bool& flag) {
  SetLastError(0);
  flag = false;
  std::string path;
  if (!_NameToSys(name, path)) return -1;
  int fd = -1;
  switch (disposition) {
    case kOpenExisting:
      // The access argument counts only here and in the first open of kOpenAlways; the truncating
      // and creating opens use O_RDWR whatever was asked.
      fd = sysOpen(path, accessFlags(access));
      break;
    case kTruncateExisting:
      // A symbolic link as last component fails with ELOOP, reported as 1921, so its target is not
      // emptied.
      fd = sysOpen(path, O_RDWR | O_TRUNC | O_NOFOLLOW);
      break;
    case kCreateNew:
      fd = sysOpen(path, kCreateFlags | O_EXCL);
      break;
    case kOpenAlways:
      // Open when present, else create; a file appearing in between is opened on a retry.
      for (int tries = 0; tries < 4 && fd < 0; ++tries) {
        fd = sysOpen(path, accessFlags(access));
        if (fd >= 0 || errno != ENOENT) break;
        // O_EXCL shows whether the file appeared since the open above: EEXIST leads to another
        // round. A dangling link gives ENOENT above and EEXIST here each time, so the limit of
        // four rounds ends the loop with the file-exists error.
        fd = sysOpen(path, kCreateFlags | O_EXCL);
        if (fd < 0 && errno != EEXIST) break;
      }
      break;
    case kCreateAlways:
      // An existing file is emptied but keeps its owner and rights, since O_TRUNC does not make a
      // new file.
      fd = sysOpen(path, kCreateFlags | O_TRUNC);
      break;
    default:
      // No open was tried, so errno must be set for the conversion below, which would otherwise
      // report an earlier error.
      errno = EINVAL;
      break;
  }
  if (fd < 0) SetLastError(ErrnoToLastError(errno));
  return fd;
}

int32_t ExtOpenFileW(const char16_t* name, uint32_t access, uint32_t disposition,
                     uint32_t attributes) {
  bool flag;
  return ExtOpenFileEx(name, access, disposition, attributes, 0, flag);
}

int32_t ExtOpenFileExW(const char16_t* name, uint32_t access, uint32_t disposition,
                       uint32_t attributes) {
  return ExtOpenFileW(name, access, disposition, attributes);
}

int32_t CreateFileEx(const char16_t* name) {
  return ExtOpenFileW(name, kAccessReadWrite, kCreateAlways, 0);
}
int32_t CreateFileExW(const char16_t* name) { return CreateFileEx(name); }
int32_t CreateNewFileExW(const char16_t* name) {
  return ExtOpenFileW(name, kAccessReadWrite, kCreateNew, 0);
}
int32_t OpenFileExW(const char16_t* name, uint32_t access) {
  return ExtOpenFileW(name, access, kOpenExisting, 0);
}

// A negative handle, such as the result of a failed open, is skipped. The result is true even when
// close fails.
bool CloseHandle(int32_t handle) {
  if (handle >= 0) ::close(handle);
  return true;
}

// A failed unlink leaves its reason in errno; the last error is set here only by a failed name
// conversion. For a symbolic link the link goes and its target stays.
bool DeleteFileEx(const char16_t* name) {
  std::string path;
  return _NameToSys(name, path) && ::unlink(path.c_str()) == 0;
}

// Both names are converted first, so a bad one leaves the files untouched. POSIX rename replaces
// an existing target file and fails with EXDEV across file systems.
bool RenameFileW(const char16_t* oldname, const char16_t* newname) {
  std::string from, to;
  return _NameToSys(oldname, from) && _NameToSys(newname, to) &&
         ::rename(from.c_str(), to.c_str()) == 0;
}
bool RenameFileExW(const char16_t* oldname, const char16_t* newname) {
  return RenameFileW(oldname, newname);
}

bool MakeDirectory(const char* name) { return name && ::mkdir(name, 0777) == 0; }
bool MakeDirectoryW(const char16_t* name) {
  std::string path;
  return _NameToSys(name, path) && MakeDirectory(path.c_str());
}

// ---- Reading and writing ----

bool ReadFile(int32_t handle, void* buffer, uint32_t count, uint32_t& done) {
  // One read may return less than asked, say 60 of 100 bytes from a pipe, so the loop asks for the
  // other 40. A true result with done 0 and a nonzero count therefore means end of file.
  done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    ssize_t n = ::read(handle, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got == 0) return false;
      break;  // report what was read; the next call sees the error
    }
    if (n == 0) break;
    got += uint32_t(n);
  }
  done = got;
  return true;
}

// True does not mean that all was written: if an error follows the first 4096 of 10000 bytes, the
// result is true with done 4096. Callers must compare done with count.
bool WriteFile(int32_t handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  uint32_t put = 0;
  while (put < count) {
    ssize_t n = ::write(handle, p + put, count - put);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (put == 0) return false;
      break;  // a short count tells the caller
    }
    if (n == 0) break;
    put += uint32_t(n);
  }
  done = put;
  return true;
}

int64_t LSeekFile64(int32_t handle, int64_t offset, int origin) {
  static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // The check guards the table lookup below, which has entries only for origins 0 to 2.
  if (origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  off_t r = ::lseek(handle, off_t(offset), whence[origin]);
  return r < 0 ? -1 : int64_t(r);
}

// The old position is read first for the undo, so a pipe fails before anything moves. At the end
// of a 3 GiB file the position is 3221225472, above INT32_MAX, so it is put back and the result is
// -1.
int32_t LSeekFile(int32_t handle, int32_t offset, int origin) {
  int64_t old = LSeekFile64(handle, 0, 1);
  if (old < 0) return -1;
  int64_t r = LSeekFile64(handle, offset, origin);
  if (r > INT32_MAX) {
    // The position does not fit the result: undo the move rather than report a wrong one.
    LSeekFile64(handle, old, 0);
    errno = EOVERFLOW;
    return -1;
  }
  return int32_t(r);
}

// The size is found by seeking to the end, so the file position moves for a moment; no other
// thread may read or write through the handle meanwhile. If the position cannot be restored, the
// result is -1.
int64_t filelength64(int32_t handle) {
  int64_t pos = LSeekFile64(handle, 0, 1);
  if (pos < 0) return -1;
  int64_t size = LSeekFile64(handle, 0, 2);
  if (LSeekFile64(handle, pos, 0) != pos) return -1;
  return size;
}

// A size above the present one extends the file with zero bytes; the file position does not move.
bool TruncateFileEx(int32_t handle, int64_t size) {
  return size >= 0 && ::ftruncate(handle, off_t(size)) == 0;
}

// ---- Attributes and existence ----

static uint32_t attrOf(const std::string& path, const struct stat& st) {
  uint32_t a = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
  // The access call weighs all rights of the real user and a read-only mount, not just the mode
  // bits. ENOENT means the entry vanished after the stat, which says nothing about rights.
  if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) a |= faReadOnly;
  return a;
}

bool _GetFileAttr(const char* name, uint32_t& attributes) {
  attributes = 0;
  struct stat st;
  // Because stat follows links, type and existence come from the target, and a dangling link
  // returns false; the lstat below only adds faSymLink.
  if (!name || ::stat(name, &st) != 0) return false;
  std::string path(name);
  attributes = attrOf(path, st);
  const char* base = NameOfPath(name);
  // Names such as ".git" and "..a" count as hidden, "." and ".." do not.
  if (base[0] == '.' && base[1] && !(base[1] == '.' && !base[2])) attributes |= faHidden;
  struct stat lst;
  if (::lstat(name, &lst) == 0 && S_ISLNK(lst.st_mode)) attributes |= faSymLink;
  return true;
}

bool GetFileAttrW(const char16_t* name, uint32_t& attributes) {
  attributes = 0;
  std::string path;
  return _NameToSys(name, path) && _GetFileAttr(path.c_str(), attributes);
}
bool GetFileAttrExW(const char16_t* name, uint32_t& attributes) {
  return GetFileAttrW(name, attributes);
}

// Whatever exists and is not a directory counts, devices and pipes included. The attribute is
// plain faArchive; _GetFileAttr gives the fuller set.
bool FileExist(const char* name, uint32_t* attributes) {
  if (attributes) *attributes = 0;
  struct stat st;
  if (!name || ::stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (attributes) *attributes = faArchive;
  return true;
}

bool FileExistW(const char16_t* name) {
  std::string path;
  return _NameToSys(name, path) && FileExist(path.c_str());
}

bool FileExistExW(const char16_t* name, uint32_t& attributes) {
  attributes = 0;
  std::string path;
  return _NameToSys(name, path) && FileExist(path.c_str(), &attributes);
}

bool DirExist(const char* name) {
  struct stat st;
  return name && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool DirExistW(const char16_t* name) {
  std::string path;
  return _NameToSys(name, path) && DirExist(path.c_str());
}
bool DirExistExW(const char16_t* name) { return DirExistW(name); }

// ---- Times ----

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01

// Takes 100 ns units from 1601 and gives seconds from 1970, clamped to 0 and UINT32_MAX. For
// example 116444736010000000 is 11644473601 seconds, which gives 1.
uint32_t UTCTimeToPosixTime(int64_t utctime) {
  int64_t s = utctime / kUnitsPerSecond;
  if (utctime % kUnitsPerSecond < 0) --s;  // toward minus infinity
  if (s <= kEpochDelta) return 0;
  s -= kEpochDelta;
  return s >= (int64_t(1) << 32) ? UINT32_MAX : uint32_t(s);
}

// With both times absent nothing is touched and the result is true, even for a null name. With one
// absent, the given time is used for both.
bool SetFilePosixTimes(const char* name, const int64_t* access, const int64_t* modification) {
  if (!access && !modification) return true;
  if (!name) return false;
  if (!access) access = modification;
  if (!modification) modification = access;
  struct timeval tv[2] = {};
  tv[0].tv_sec = time_t(UTCTimeToPosixTime(*access));
  tv[1].tv_sec = time_t(UTCTimeToPosixTime(*modification));
  return ::utimes(name, tv) == 0;
}

bool SetFilePosixTimesW(const char16_t* name, const int64_t* access,
                        const int64_t* modification) {
  if (!access && !modification) return true;
  std::string path;
  return _NameToSys(name, path) && SetFilePosixTimes(path.c_str(), access, modification);
}
bool SetFilePosixTimesC(const char16_t* name, const int64_t* access,
                        const int64_t* modification) {
  return SetFilePosixTimesW(name, access, modification);
}

// Counts 100 ns units from 1970, while SetFilePosixTimes takes units from 1601; copying a time
// from one to the other needs kEpochDelta * kUnitsPerSecond added.
static int64_t units1970(const struct timespec& ts) {
  return int64_t(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec / 100;
}

bool PosixGetFileTimes(const char* name, int32_t fd, int64_t* change, int64_t* access,
                       int64_t* modification) {
  struct stat st;
  // The descriptor is used only when name is null. After a failure st holds nothing usable, so the
  // outputs become 0.
  bool ok = name ? ::stat(name, &st) == 0 : ::fstat(fd, &st) == 0;
  if (change) *change = ok ? units1970(st.st_ctim) : 0;
  if (access) *access = ok ? units1970(st.st_atim) : 0;
  if (modification) *modification = ok ? units1970(st.st_mtim) : 0;
  return ok;
}

bool GetFilePosixTimes(const char* name, int32_t fd, int64_t* change, int64_t* access,
                       int64_t* modification) {
  return PosixGetFileTimes(name, fd, change, access, modification);
}

// ---- Rights ----

bool PosixChmod(const char* name, uint32_t mode) { return name && ::chmod(name, mode) == 0; }
bool PosixFChmod(int32_t fd, uint32_t mode) { return ::fchmod(fd, mode) == 0; }
// By the POSIX rule for chown, an id of 0xFFFFFFFF, which is -1, leaves that user or group
// unchanged.
bool PosixChown(const char* name, uint32_t user, uint32_t group) {
  return name && ::chown(name, uid_t(user), gid_t(group)) == 0;
}
bool PosixFChown(int32_t fd, uint32_t user, uint32_t group) {
  return ::fchown(fd, uid_t(user), gid_t(group)) == 0;
}
bool PosixChmodW(const char16_t* name, uint32_t mode) {
  std::string path;
  return _NameToSys(name, path) && PosixChmod(path.c_str(), mode);
}
bool PosixChmodC(const char16_t* name, uint32_t mode) { return PosixChmodW(name, mode); }
bool PosixChownW(const char16_t* name, uint32_t user, uint32_t group) {
  std::string path;
  return _NameToSys(name, path) && PosixChown(path.c_str(), user, group);
}
bool PosixChownC(const char16_t* name, uint32_t user, uint32_t group) {
  return PosixChownW(name, user, group);
}

// ---- Date and time of day ----

void _LocalDateTimeOf(int64_t seconds, int64_t nanoseconds, uint16_t (&words)[7]) {
  time_t t = time_t(seconds);
  struct tm tm = {};
  localtime_r(&t, &tm);
  // struct tm counts years from 1900 and months from 0, hence the two additions.
  words[0] = uint16_t(tm.tm_year + 1900);
  words[1] = uint16_t(tm.tm_mon + 1);
  words[2] = uint16_t(tm.tm_mday);
  words[3] = uint16_t(tm.tm_hour);
  words[4] = uint16_t(tm.tm_min);
  words[5] = uint16_t(tm.tm_sec);
  // Rounded down: rounding to nearest would give 100 hundredths from 995 ms on.
  words[6] = uint16_t(nanoseconds / 10000000);
}

void _GetLocalDateTime(uint16_t (&words)[7]) {
  struct timespec ts = {};
  // Seconds and nanoseconds come from one clock reading, so the hundredths belong to the second
  // shown.
  clock_gettime(CLOCK_REALTIME, &ts);
  _LocalDateTimeOf(ts.tv_sec, ts.tv_nsec, words);
}

void GetDateTime(TDateRec& date) {
  uint16_t w[7];
  _GetLocalDateTime(w);
  date = TDateRec{w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

void GetDate(uint16_t& year, uint16_t& month, uint16_t& day) {
  uint16_t w[7];
  _GetLocalDateTime(w);
  year = w[0];
  month = w[1];
  day = w[2];
}

}  // namespace vorn
