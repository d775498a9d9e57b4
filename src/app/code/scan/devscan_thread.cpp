// The scan thread, its run control, autosave of the scan log and the start of an I/O dump.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devmodfile.h"
#include "foundation/_utf8.h"
#include "foundation/driverex.h"
#include "foundation/driverex_progress.h"
#include "foundation/driverex_wait.h"
#include "scan/devscan_loop.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

constexpr uint32_t kTraceScanThread = 0x4010;
constexpr uint16_t kStrAutosavePath = 2589;  // "Auto save log path"
constexpr uint16_t kStrCouldNotCreate = 1651;
constexpr uint16_t kStrCouldNotWrite = 1652;

std::string utf8(const char16_t* s) {
  std::string out(4 * (kAutosavePathMax + 2), '\0');
  const int n = utfchar_to_utf8(s, out.data(), int(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

// The folder part of a path, with its separator ("./" when it has none).
std::string folderof(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The path with its file name replaced.
void replacename(char16_t* path, const char16_t* name) {
  int32_t len = 0, cut = 0;
  while (len < kAutosavePathMax && path[len]) {
    if (path[len] == u'/') cut = len + 1;
    len++;
  }
  int32_t i = cut;
  for (int32_t j = 0; name[j] && i < kAutosavePathMax; j++) path[i++] = name[j];
  path[i] = 0;
}

void setpath(char16_t* dst, const char16_t* src) {
  int32_t i = 0;
  for (; src[i] && i < kAutosavePathMax; i++) dst[i] = src[i];
  dst[i] = 0;
}

// The whole disk a block device number belongs to (a partition's parent), from sysfs.
dev_t wholedisk(dev_t d) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u/partition", major(d), minor(d));
  if (::access(link, F_OK) != 0) return d;
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u/../dev", major(d), minor(d));
  FILE* f = std::fopen(link, "r");
  if (!f) return d;
  unsigned ma = 0, mi = 0;
  const int got = std::fscanf(f, "%u:%u", &ma, &mi);
  std::fclose(f);
  return got == 2 ? makedev(ma, mi) : d;
}

// True when a file in the folder (of file system fsdev) would lie on the device being read, or
// the target is the device's own image file.
bool ondevice(const devinitparams& p, dev_t fsdev, const struct stat* target) {
  const std::string path = utf8(p.path);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return wholedisk(fsdev) == wholedisk(st.st_rdev);
  return target && target->st_dev == st.st_dev && target->st_ino == st.st_ino;
}

bool targetondevice(const device* dev, dev_t fsdev, const struct stat* target) {
  if (!dev) return false;
  if (!dev_israid(dev)) return ondevice(dev->params.init, fsdev, target);
  for (const raidmember& m : dev->params.raid.members)
    if (ondevice(m.params, fsdev, target)) return true;
  return false;
}

void report(devscan_info* ctx, uint16_t id, const char16_t* path) {
  if (devscan_loop_hooks().message) devscan_loop_hooks().message(ctx, id, path);
}

bool writeautosave(devscan_info* ctx, const char16_t* wpath) {
  const int32_t failed = devscan_writelogfile(ctx, wpath, [ctx](int fd) {
    return devscan_loop_hooks().store && devscan_loop_hooks().store(ctx, fd);
  });
  if (failed) report(ctx, uint16_t(failed), wpath);
  return failed == 0;
}

}  // namespace

// Writes through a temporary file in the same folder, renamed over the target only once all of
// it reached the disk. Only a regular file (or none) is replaced, and never one on the device
// being scanned.
int32_t devscan_writelogfile(devscan_info* ctx, const char16_t* wpath,
                             const std::function<bool(int fd)>& write) {
  const std::string path = utf8(wpath);
  if (path.empty() || path.back() == '/') return kStrCouldNotCreate;
  const std::string folder = folderof(path);
  struct stat fst, tst;
  const bool exists = ::lstat(path.c_str(), &tst) == 0;
  if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode) ||
      (exists && !S_ISREG(tst.st_mode)) ||
      targetondevice(ctx ? ctx->dev : nullptr, fst.st_dev, exists ? &tst : nullptr))
    return kStrCouldNotCreate;
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return kStrCouldNotCreate;
  const bool wasunsaved = ctx && ctx->unsaved;
  bool ok = write && write(fd);
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    if (wasunsaved) ctx->unsaved = true;  // the results are still only in memory
    return kStrCouldNotWrite;
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

// ---- Autosave and dump ----

bool devscan_autosave(devscan_info* ctx) {
  if (!ctx) return false;
  devscan_loophooks& h = devscan_loop_hooks();
  if (ctx->autosave_path[0] == u'-') return false;
  if (ctx->autosave_path[0] == u'?') {
    setpath(ctx->autosave_path, u"scanauto.log");
    if (!h.choosefile || !h.choosefile(ctx, ctx->autosave_path, kStrAutosavePath)) return false;
    ctx->autosave_index = 0;
  }
  if (ctx->autosave_path1[0] == u'?') {
    char16_t proposed[kAutosavePathMax + 1];
    setpath(proposed, ctx->autosave_path);
    replacename(proposed, u"scanauto1.log");
    setpath(ctx->autosave_path1, proposed);
    if (h.choosefile && !h.choosefile(ctx, ctx->autosave_path1, kStrAutosavePath))
      setpath(ctx->autosave_path1, proposed);
  }
  if (ctx->autosave_path1[0] == 0)
    ctx->autosave_index = 0;
  else
    ctx->autosave_index = 1 - std::min<uint32_t>(ctx->autosave_index, 1);
  return writeautosave(ctx, ctx->autosave_index ? ctx->autosave_path1 : ctx->autosave_path);
}

bool devscan_startdump(devscan_info* ctx) {
  if (!ctx) return false;
  bool ok = true;
  if (ctx->autosave_dumppath[0] == u'?') {
    char16_t path[kAutosavePathMax + 1];
    setpath(path, ctx->autosave_path);
    replacename(path, u"dump.dat");
    ok = device_dumpstartdlg(nullptr, ctx->dev, path);
  } else if (ctx->autosave_dumppath[0] != 0) {
    ok = device_dumpstartpath(nullptr, ctx->dev, ctx->autosave_dumppath);
  }
  // An empty path starts nothing and counts as done.
  ctx->autosave_dump = 0;
  return ok;
}

// ---- The thread ----

int32_t devscan_threadfunc(intptr_t arg) {
  auto* r = reinterpret_cast<devscan_runner*>(arg);
  devscan_info* ctx = r ? r->ctx : nullptr;
  if (!ctx || !ctx->dev) return 0;
  device* dev = ctx->dev;
  tracefunc(kTraceScanThread, 1, true);
  {
    DeviceThreadHold hold(dev, DeviceLockToThread(dev));
    if (!hold) {
      ctx->runstate = kRunStopped;
      tracefunc(kTraceScanThread, 0, false);
      return 0;
    }
    // No read-ahead thread for an image file: its bytes would be copied once more on their way
    // into the scan buffer, which costs more than the overlap gains (the kernel reads a file
    // read in sequence ahead by itself).
    ctx->threadbusy = true;
    EnterAwayState();
    if (r->iosetssaved) {
      devinit_moveiosets(r->savediosets, dev->params.init.iosets);
      r->iosetssaved = 0;
    }
    try {
      while (ctx->runstate == kRunRunning && !ctx->abortreq) devscan_scanLoop(ctx);
    } catch (const std::exception&) {
      // The worker abort or a failure inside a step: the scan stops where it stood.
      ctx->runstate = kRunStopped;
    }
    if (ctx->runstate != kRunRunning) {
      devinit_moveiosets(dev->params.init.iosets, r->savediosets);
      r->iosetssaved = 1;
    }
    if (ctx->runstate == kRunRunning && !ctx->abortreq) ctx->runstate = kRunStopped;
  }
  ctx->threadbusy = false;
  tracefunc(kTraceScanThread, 0, false);
  return 1;
}

// ---- Run control ----

bool devscan_runactive(const devscan_runner& r) {
  return r.thread.start && IsThreadActive(r.thread);
}

bool devscan_runstart(devscan_runner& r) {
  devscan_info* ctx = r.ctx;
  if (!ctx || devscan_runactive(r)) return false;
  if (ctx->block < 1 || ctx->scanbufsize < ctx->sectorsize || ctx->sectorsize == 0) return false;
  try {
    if (ctx->scanbuf.size() != ctx->scanbufsize) {
      // Reads fill it before use: sized without writing (see devscan_buf.h).
      scanbytes(ctx->scanbufsize).swap(ctx->scanbuf);
      ctx->buffill = 0;
      ctx->badrun = 0;
    }
    if (ctx->scanbuf2.empty()) ctx->scanbuf2.resize(ctx->sectorsize);
  } catch (const std::bad_alloc&) {
    devscan_freebuffers(ctx);
    return false;
  }
  ctx->readreq = true;
  ctx->runstate = kRunSuspended;
  return true;
}

bool devscan_runresume(devscan_runner& r) {
  devscan_info* ctx = r.ctx;
  if (!ctx || ctx->runstate != kRunSuspended) return false;
  ctx->runstate = kRunRunning;
  if (devscan_runactive(r)) return true;
  if (r.thread.start) SysCloseThreadEx(r.thread, kPopStatusShowDelay, TPopStatusVar::none());
  if (!_BeginNewThread(devscan_threadfunc, reinterpret_cast<intptr_t>(&r), true, r.thread)) {
    ctx->runstate = kRunSuspended;
    return false;
  }
  return true;
}

void devscan_runwait(devscan_runner& r) {
  if (r.thread.start) SysCloseThreadEx(r.thread, kPopStatusShowDelay, TPopStatusVar::none());
}

void devscan_runsuspend(devscan_runner& r) {
  devscan_info* ctx = r.ctx;
  if (!ctx) return;
  ctx->abortreq = true;
  devscan_runwait(r);
  ctx->abortreq = false;
  if (ctx->runstate == kRunRunning) ctx->runstate = kRunSuspended;
}

void devscan_runstop(devscan_runner& r) {
  devscan_info* ctx = r.ctx;
  if (!ctx) return;
  devscan_runsuspend(r);
  ctx->runstate = kRunIdle;
  ctx->readreq = false;
  devscan_freebuffers(ctx);
  r.iosetssaved = 0;
}

}  // namespace vorn
