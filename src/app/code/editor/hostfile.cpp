// Host files of the editor's block commands.
#include "editor/hostfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/procspawn.h"
#include "foundation/windos32.h"

namespace vorn {
namespace {

// A descriptor opened without blocking, kept only when it is a regular file (then blocking
// again).
int32_t regularonly(int fd) {
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

int sysopen(const char16_t* path, int flags) {
  std::string name;
  if (!path || !_NameToSys(path, name)) return -1;
  int fd;
  do fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int32_t hostfile_openread(const char16_t* path) { return regularonly(sysopen(path, O_RDONLY)); }

int32_t hostfile_create(const char16_t* path) {
  // A new file is made for the invoking user; an existing one is truncated only once it is
  // known to be a regular file.
  int raw = sysopen(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
  const bool created = raw >= 0;
  if (!created && errno == EEXIST) raw = sysopen(path, O_WRONLY | O_NOFOLLOW);
  const int32_t fd = regularonly(raw);
  if (fd < 0) return -1;
  if (!created && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  uid_t uid;
  gid_t gid;
  if (created && SpawnInvokingUser(uid, gid)) (void)!::fchown(fd, uid, gid);
  return fd;
}

}  // namespace vorn
