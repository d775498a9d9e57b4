// The host side of recovered outputs: every file and directory is reached from the
// destination root's descriptor with openat, one component at a time, never through a link,
// and every new name is created exclusively. Names from a disk thus cannot leave the root, and
// a link planted at the destination is never followed. While the process runs as root, what it
// creates is handed to the invoking user at once.
//
// Relative paths are UTF-16, '/'-separated, without a leading '/'; an empty, "." or ".."
// component is refused (EINVAL). Results are descriptors, or -1 / an errno value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Opens the destination root (links in the root itself are the user's choice and followed).
int recofs_openroot(const char16_t* root, int rootlen);
// Opens the directory rel below the root descriptor; rel empty: a copy of the root.
int recofs_opendir(int rootfd, std::u16string_view rel);
// Creates the directory rel (its parent exists): 0, EEXIST when a directory of the name
// exists, ENOTDIR when something else does (a file, a link), or another errno.
int recofs_mkdir(int rootfd, std::u16string_view rel);
// Creates the new file rel (its parent exists) for writing; hide: mode 0600, else 0666 less
// the umask. -1 with errno (EEXIST for any existing name, a link included).
int recofs_createfile(int rootfd, std::u16string_view rel, bool hide);
// The folder of the last file created through it, kept open: a recovery writes most files
// beside the one before, and reaching their folder from the root again costs a descriptor per
// level. A folder removed meanwhile takes no new names and is reached afresh (and then fails as
// it would).
class recofsfolder {
 public:
  recofsfolder() = default;
  ~recofsfolder() { close(); }
  recofsfolder(const recofsfolder&) = delete;
  recofsfolder& operator=(const recofsfolder&) = delete;
  // As recofs_createfile, below the destination root given by its path.
  int createfile(std::u16string_view root, std::u16string_view rel, bool hide);
  void close();

 private:
  int fd_ = -1;
  std::u16string root_, folder_;
};
// Removes the file rel: 0 or errno.
int recofs_unlink(int rootfd, std::u16string_view rel);
// Renames the file from to to (both below the root; to must not exist): 0 or errno.
int recofs_rename(int rootfd, std::u16string_view from, std::u16string_view to);

// The bytes an unprivileged writer may still put on the file system of the descriptor, or -1
// when it cannot tell.
int64_t recofs_freebytes(int fd);

// Attributes of an output, given to its descriptor before it is closed.
struct recofsattrs {
  bool setowner = false;
  uint32_t uid = 0, gid = 0;
  bool setmode = false;
  uint32_t mode = 0;  // the permission bits; set-user and set-group bits are never set
  bool settimes = false;
  int64_t atime = 0, mtime = 0;  // UTC file times (100 ns since 1601)
};
// Applies what is asked; false when any step failed.
bool recofs_setattrs(int fd, const recofsattrs& a);

}  // namespace vorn
