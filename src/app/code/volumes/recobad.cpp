// The "$Bad" directory below the destination root: outputs with read errors are moved there
// with their relative path. Everything is reached from the root's descriptor, never through a
// link; new directories are handed to the invoking user by the host folder layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "foundation/_utf8.h"
#include "foundation/dlgstr.h"
#include "foundation/uihooks.h"
#include "foundation/windos32.h"
#include "volumes/recoctx.h"
#include "volumes/recofs.h"
#include "volumes/recoui.h"

namespace vorn {
namespace {

constexpr char16_t kBadName[] = u"$Bad";
constexpr int32_t kBadNameLen = 4;
constexpr int kBadNameTries = 999;  // numbered names tried for an output moved aside
constexpr uint16_t kStrCouldNotCreate = 1651;
// FILETIME (100 ns since 1601) to the POSIX epoch.
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDelta = 11644473600LL;

std::string toutf8(std::u16string_view s) {
  std::string out(s.size() * 3 + 1, '\0');
  const int n = wc_to_utf8(s.data(), out.data(), int(s.size()), int(out.size()) - 1);
  out.resize(size_t(n > 0 ? n : 0));
  return out;
}

void couldnotcreate(const char16_t* path) {
  std::u16string m = DlgTextW(TextArg::id(kStrCouldNotCreate));
  m += u"\n";
  m += path;
  FmtArgs a;
  a.s(m.c_str());
  rui().messagebox(TextArg(u"%s"), &a, kMbOk);
}

// Closes a descriptor on every path out of a routine.
struct fdguard {
  int fd;
  ~fdguard() {
    if (fd >= 0) ::close(fd);
  }
};

timespec filetimespec(int64_t ft) {
  timespec t{};
  if (ft <= 0) {
    t.tv_nsec = UTIME_OMIT;
    return t;
  }
  t.tv_sec = time_t(ft / kUnitsPerSecond - kEpochDelta);
  t.tv_nsec = long(ft % kUnitsPerSecond) * 100;
  return t;
}

}  // namespace

bool RecoveryMkBadSubDirEx(recoctx& ctx, char16_t* buffer, int32_t size, int32_t& length) {
  length = 0;
  const int32_t root = ctx.destrootlen;
  if (root <= 0 || root + kBadNameLen + 1 >= size) return false;
  std::copy(ctx.destroot, ctx.destroot + root, buffer);
  std::copy(kBadName, kBadName + kBadNameLen, buffer + root);
  int32_t n = root + kBadNameLen;
  buffer[n] = 0;
  if (!ctx.badexists) {
    fdguard rootfd{recofs_openroot(ctx.destroot, root)};
    const int r = rootfd.fd < 0 ? errno : recofs_mkdir(rootfd.fd, kBadName);
    if (r != 0 && r != EEXIST) {
      couldnotcreate(buffer);
      return false;
    }
  }
  buffer[n++] = u'/';
  buffer[n] = 0;
  length = n;
  return true;
}

bool RecoverCreateBadPathEx(recoctx& ctx, bool withrelpath, bool createdirs, char16_t* buffer,
                            int32_t size) {
  int32_t n = 0;
  if (!RecoveryMkBadSubDirEx(ctx, buffer, size, n)) return false;
  if (!withrelpath || ctx.relpathlen <= 0) return true;
  const int32_t total = n + ctx.relpathlen;
  if (total > kRecoRelPathBuf || total + 1 >= size) return false;
  std::copy(ctx.relpath, ctx.relpath + ctx.relpathlen, buffer + n);
  n = total;
  if (buffer[n - 1] != u'/') {
    if (n + 2 >= size) return false;
    buffer[n++] = u'/';
  }
  buffer[n] = 0;
  if (!createdirs) return true;
  // Each level of the relative path below "$Bad", made when missing.
  fdguard rootfd{recofs_openroot(ctx.destroot, ctx.destrootlen)};
  if (rootfd.fd < 0) return false;
  const std::u16string_view below(buffer + ctx.destrootlen, size_t(n - ctx.destrootlen));
  for (size_t e = size_t(kBadNameLen) + 1; e < below.size(); e++) {
    if (below[e] != u'/') continue;
    const int r = recofs_mkdir(rootfd.fd, below.substr(0, e));
    if (r != 0 && r != EEXIST) {
      couldnotcreate(buffer);
      return false;
    }
  }
  return true;
}

bool RecoverCreateBadPath(recoctx& ctx) {
  if (ctx.badexists) return true;
  char16_t buf[kRecoRelPathBuf + 1];
  if (!RecoverCreateBadPathEx(ctx, false, false, buf, kRecoRelPathBuf + 1)) return false;
  ctx.badexists = 1;
  return true;
}

bool RecoverGetBadPath(recoctx& ctx, bool createdirs, char16_t* buffer, int32_t size) {
  if (!ctx.badexists) return false;
  return RecoverCreateBadPathEx(ctx, true, createdirs, buffer, size);
}

bool MoveFileToBad(recoctx& ctx, const char16_t* path) {
  if (!path || ctx.destrootlen <= 0) return false;
  const std::u16string_view full(path);
  const std::u16string_view root(ctx.destroot, size_t(ctx.destrootlen));
  if (full.size() <= root.size() || full.substr(0, root.size()) != root) return false;
  const std::u16string_view from = full.substr(root.size());
  const size_t slash = from.rfind(u'/');
  const std::u16string_view name = slash == std::u16string_view::npos ? from : from.substr(slash + 1);
  if (name.empty() || !RecoverCreateBadPath(ctx)) return false;
  char16_t bad[kRecoRelPathBuf + 1];
  if (!RecoverGetBadPath(ctx, true, bad, kRecoRelPathBuf + 1)) return false;
  std::u16string dir(bad + ctx.destrootlen);
  if (dir.empty() || dir.back() != u'/') dir += u'/';
  fdguard rootfd{recofs_openroot(ctx.destroot, ctx.destrootlen)};
  if (rootfd.fd < 0) return false;
  // A name already taken there (two damaged items of one name) gets " (2)", " (3)"... before
  // its extension: a damaged output left in place would pass for a good one.
  std::u16string moved(name);
  int err = recofs_rename(rootfd.fd, from, dir + moved);
  const size_t dot = name.rfind(u'.');
  const std::u16string_view stem =
      dot == 0 || dot == std::u16string_view::npos ? name : name.substr(0, dot);
  const std::u16string_view ext = name.substr(stem.size());
  for (int n = 2; err == EEXIST && n <= kBadNameTries; n++) {
    const std::string tag = " (" + std::to_string(n) + ")";
    moved = std::u16string(stem) + std::u16string(tag.begin(), tag.end()) + std::u16string(ext);
    err = recofs_rename(rootfd.fd, from, dir + moved);
  }
  if (err != 0) return false;
  // The moved output gets the item's times in its new place.
  fdguard dirfd{recofs_opendir(rootfd.fd, std::u16string_view(dir).substr(0, dir.size() - 1))};
  if (dirfd.fd >= 0) {
    const timespec t[2] = {filetimespec(ctx.item.atime), filetimespec(ctx.item.mtime)};
    ::utimensat(dirfd.fd, toutf8(moved).c_str(), t, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

void ondircreate(const char16_t* path) {
  const recoglobals& g = recoglobal();
  if (!path || !g.setowner || g.uid < 0) return;
  const std::string p = toutf8(path);
  (void)!::lchown(p.c_str(), uid_t(g.uid), gid_t(g.gid));
}

}  // namespace vorn
