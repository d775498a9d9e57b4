// The host side of recovered outputs.
#include "volumes/recofs.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "foundation/_utf8.h"
#include "foundation/procspawn.h"

namespace vorn {
namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDeltaUnits = 116444736000000000;  // 1601-01-01 to 1970-01-01

std::string tosys(std::u16string_view s) {
  std::string out(size_t(wc_to_utf8(s.data(), nullptr, int(s.size()), 0)), '\0');
  if (!out.empty()) wc_to_utf8(s.data(), out.data(), int(s.size()), int(out.size()));
  return out;
}

bool badcomponent(std::u16string_view c) {
  return c.empty() || c == u"." || c == u".." || c.find(u'\0') != std::u16string_view::npos;
}

// Splits rel into its parent's path and its last component (in the host's encoding); false
// with errno when the component is not a name.
bool splitparent(std::u16string_view rel, std::u16string_view& parent, std::string& last) {
  while (!rel.empty() && rel.back() == u'/') rel.remove_suffix(1);
  const size_t slash = rel.rfind(u'/');
  const std::u16string_view name = slash == rel.npos ? rel : rel.substr(slash + 1);
  if (badcomponent(name)) {
    errno = EINVAL;
    return false;
  }
  last = tosys(name);
  parent = slash == rel.npos ? std::u16string_view() : rel.substr(0, slash);
  return true;
}

// Opens the parent directory of rel and gives its last component: the descriptor (the caller
// closes it) or -1 with errno.
int openparent(int rootfd, std::u16string_view rel, std::string& last) {
  std::u16string_view parent;
  if (!splitparent(rel, parent, last)) return -1;
  return recofs_opendir(rootfd, parent);
}

// Hands a new file or directory to the user an elevated run acts for.
void giveuser(int fd) {
  uid_t uid;
  gid_t gid;
  if (SpawnInvokingUser(uid, gid)) (void)!::fchown(fd, uid, gid);
}

struct timespec totimespec(int64_t t) {
  struct timespec ts = {};
  // Times before 1970 (down to INT64_MIN) are clamped before the epoch is subtracted.
  const int64_t units = t > kEpochDeltaUnits ? t - kEpochDeltaUnits : 0;
  ts.tv_sec = time_t(units / kUnitsPerSecond);
  ts.tv_nsec = long(units % kUnitsPerSecond * 100);
  return ts;
}

}  // namespace

int recofs_openroot(const char16_t* root, int rootlen) {
  if (!root || rootlen <= 0) {
    errno = EINVAL;
    return -1;
  }
  const std::string path = tosys(std::u16string_view(root, size_t(rootlen)));
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int recofs_opendir(int rootfd, std::u16string_view rel) {
  // The whole path is checked before any level is opened.
  for (std::u16string_view r = rel; !r.empty();) {
    const size_t slash = r.find(u'/');
    const std::u16string_view c = r.substr(0, slash);
    if (!c.empty() && badcomponent(c)) {
      errno = EINVAL;
      return -1;
    }
    r = slash == r.npos ? std::u16string_view() : r.substr(slash + 1);
  }
  int fd = ::fcntl(rootfd, F_DUPFD_CLOEXEC, 0);
  while (fd >= 0 && !rel.empty()) {
    const size_t slash = rel.find(u'/');
    const std::u16string_view c = rel.substr(0, slash);
    rel = slash == rel.npos ? std::u16string_view() : rel.substr(slash + 1);
    if (c.empty()) continue;  // "a//b" and a trailing '/'
    if (badcomponent(c)) {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    const int next = ::openat(fd, tosys(c).c_str(), kDirFlags);
    const int err = errno;
    ::close(fd);
    fd = next;
    // A link where a directory is expected: not followed, and said as "not a directory".
    if (fd < 0) errno = err == ELOOP ? ENOTDIR : err;
  }
  return fd;
}

int recofs_mkdir(int rootfd, std::u16string_view rel) {
  std::string name;
  const int dfd = openparent(rootfd, rel, name);
  if (dfd < 0) return errno;
  int result = 0;
  if (::mkdirat(dfd, name.c_str(), 0777) != 0) {
    result = errno;
    struct stat st;
    if (result == EEXIST && (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                             !S_ISDIR(st.st_mode)))
      result = ENOTDIR;
  } else {
    const int fd = ::openat(dfd, name.c_str(), kDirFlags);
    if (fd >= 0) {
      giveuser(fd);
      ::close(fd);
    }
  }
  ::close(dfd);
  return result;
}

namespace {

// Creates the new file name in the directory dfd, as recofs_createfile.
int createin(int dfd, const std::string& name, bool hide) {
  const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          hide ? 0600 : 0666);
  if (fd < 0) return -1;
  if (hide) (void)!::fchmod(fd, 0600);
  giveuser(fd);
  return fd;
}

}  // namespace

int recofs_createfile(int rootfd, std::u16string_view rel, bool hide) {
  std::string name;
  const int dfd = openparent(rootfd, rel, name);
  if (dfd < 0) return -1;
  const int fd = createin(dfd, name, hide);
  const int err = errno;
  ::close(dfd);
  errno = err;
  return fd;
}

int recofsfolder::createfile(std::u16string_view root, std::u16string_view rel, bool hide) {
  std::u16string_view folder;
  std::string name;
  if (!splitparent(rel, folder, name)) return -1;
  if (fd_ >= 0 && root == root_ && folder == folder_) {
    const int fd = createin(fd_, name, hide);
    // A folder removed since cannot take new names (ENOENT): it is reached afresh below.
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  close();
  const int rootfd = recofs_openroot(root.data(), int(root.size()));
  if (rootfd < 0) return -1;
  const int dfd = recofs_opendir(rootfd, folder);
  const int err = errno;
  ::close(rootfd);
  if (dfd < 0) {
    errno = err;
    return -1;
  }
  fd_ = dfd;
  root_ = root;
  folder_ = folder;
  return createin(fd_, name, hide);
}

void recofsfolder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  root_.clear();
  folder_.clear();
}

int recofs_unlink(int rootfd, std::u16string_view rel) {
  std::string name;
  const int dfd = openparent(rootfd, rel, name);
  if (dfd < 0) return errno;
  const int result = ::unlinkat(dfd, name.c_str(), 0) == 0 ? 0 : errno;
  ::close(dfd);
  return result;
}

int recofs_rename(int rootfd, std::u16string_view from, std::u16string_view to) {
  std::string a, b;
  const int fa = openparent(rootfd, from, a);
  if (fa < 0) return errno;
  const int fb = openparent(rootfd, to, b);
  if (fb < 0) {
    const int err = errno;
    ::close(fa);
    return err;
  }
  int result = 0;
  struct stat st;
  if (::fstatat(fb, b.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) result = EEXIST;
  else if (::renameat(fa, a.c_str(), fb, b.c_str()) != 0) result = errno;
  ::close(fa);
  ::close(fb);
  return result;
}

int64_t recofs_freebytes(int fd) {
  struct statvfs v;
  if (fd < 0 || ::fstatvfs(fd, &v) != 0) return -1;
  const unsigned __int128 bytes = (unsigned __int128)v.f_bavail * v.f_frsize;
  return bytes > INT64_MAX ? INT64_MAX : int64_t(bytes);
}

bool recofs_setattrs(int fd, const recofsattrs& a) {
  bool ok = true;
  if (a.setowner && ::fchown(fd, uid_t(a.uid), gid_t(a.gid)) != 0) ok = false;
  if (a.setmode && ::fchmod(fd, mode_t(a.mode) & 07777 & ~kSetIdBits) != 0) ok = false;
  if (a.settimes) {
    const struct timespec ts[2] = {totimespec(a.atime), totimespec(a.mtime)};
    if (::futimens(fd, ts) != 0) ok = false;
  }
  return ok;
}

}  // namespace vorn
