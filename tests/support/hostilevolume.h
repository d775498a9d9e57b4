// Recovering a volume that may be hostile: every item of a manager's tree is recovered into a
// fresh folder, no question waits for a person, every output is held to a per-file byte
// budget (a write past it fails: RLIMIT_FSIZE), and the run to a total budget and a time limit
// (a watchdog breaks the walk at its next check). Each file system's whole-volume fuzz target
// and its damaged-copy sweep use it the same way:
//   1. open the image as a memory device (`memorydevice`) and its volume in each way the file
//      system offers (boot sector, backup, alternative metadata copy);
//   2. make the file system's manager and call `recover` on it into a `tempfolder`: the tree is
//      loaded on the way;
//   3. rebuild the tree (the file system's reconstruction) and call `recover` again;
//   4. a run that comes back with `withinbudget()` false is a finding.
// No test framework here: the fuzz targets include it too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/driverex_progress.h"
#include "foundation/srcstr.h"
#include "foundation/uihooks.h"
#include "volumes/recoctx.h"
#include "volumes/recoui.h"
#include "volumes/tvoldrman.h"

namespace vorn::hostile {

// 0: no limit of that kind.
struct budget {
  int64_t perfile = 0;  // an output that reaches this size is a finding
  int64_t total = 0;    // bytes of every output of one run
  int64_t millis = 0;   // one run's time
};

struct outcome {
  bool ran = false, completed = false, aborted = false;
  bool overfile = false;  // an output reached the per-file budget (or another write failed)
  bool overtotal = false, overtime = false;
  int64_t written = 0;  // bytes of every output
  int64_t largest = 0;
  int32_t outputs = 0;
  int32_t questions = 0;  // questions the stored answers did not cover
  recocounters counters;
  uint32_t faileddirs = 0;                  // counted under "Failure opening"
  std::vector<std::u16string> failedpaths;  // the first of them, as the summary shows them
  bool withinbudget() const { return ran && !overfile && !overtotal && !overtime; }
};

// Answers whatever the stored event answers leave open, as a user who skips would, and counts
// the questions.
class unattended : public recoui {
 public:
  static constexpr uint16_t kStrChooseAction = 1698, kStrCantWriteMore = 1757,
                            kStrCouldNotWrite = 1758;
  unattended() { previous_ = recoui_install(this); }
  ~unattended() override { recoui_install(previous_); }
  unattended(const unattended&) = delete;
  unattended& operator=(const unattended&) = delete;

  int32_t optionrequest(recooptionrec& rec) override {
    asked++;
    // The break dialog: "Abort recovery". Every event question: its last option, "Skip all".
    if (rec.title == loadstrW(kStrChooseAction)) return 0;
    if (rec.title == loadstrW(kStrCantWriteMore) || rec.title == loadstrW(kStrCouldNotWrite))
      writefailures++;
    for (int32_t i = int32_t(rec.enabled.size()) - 1; i >= 0; i--)
      if (rec.enabled[size_t(i)]) return i;
    return kRecoOptClosed;
  }
  int32_t messagebox(TextArg, const FmtArgs*, uint32_t) override {
    asked++;
    return kIdNo;
  }

  std::atomic<int32_t> asked{0};
  std::atomic<int32_t> writefailures{0};  // an output could not be written further

 private:
  recoui* previous_ = nullptr;
};

// The bytes as a device of `bps`-byte sectors; closed (with its default volume) by the pointer.
struct devicecloser {
  void operator()(device* d) const {
    close_device_defvolume(d);
    (void)!_close_device(d);
  }
};
using deviceptr = std::unique_ptr<device, devicecloser>;
inline deviceptr memorydevice(std::vector<uint8_t> bytes, uint32_t bps = 512) {
  devcfg::devcfg_reset();
  devcfg::diskcache = 262144;  // small tables: each run pays only for its own work
  devcfg::dblbuffer = 65536;
  devinitparams p = devfaulty_params(std::move(bytes), bps, {}, nullptr);
  deviceptr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// A reader that sets a progress record's break the first time a read reaches a byte position:
// the user's break at a known point of a worker's reading.
class breakingimage : public TFaultyImage {
 public:
  breakingimage(std::vector<uint8_t> data, int64_t at, PPopStatusRec rec)
      : TFaultyImage(std::move(data)), at_(at), rec_(rec) {}
  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override {
    const int64_t from = int64_t(s) * bps, to = from + int64_t(count) * bps;
    if (from <= at_ && at_ < to && !fired.exchange(true)) popstatus_setbreakex(rec_, true, true);
    return TFaultyImage::read(s, count, bps, buffer, done);
  }
  std::atomic<bool> fired{false};

 private:
  int64_t at_;
  PPopStatusRec rec_;
};

// The bytes as a device of 512-byte sectors over a breakingimage (image: the reader, owned by
// the device); failing reads neither ask nor retry.
inline deviceptr breakingdevice(std::vector<uint8_t> bytes, int64_t at, PPopStatusRec rec,
                                breakingimage*& image) {
  devcfg::devcfg_reset();
  devinitparams p = devfaulty_params(std::vector<uint8_t>(bytes.size()), 512, {}, nullptr);
  p.iosets.queryioerrors = p.iosets.queryioerrors_op = 0;
  p.iosets.retries = p.iosets.seekretries = 0;
  auto reader = std::make_unique<breakingimage>(std::move(bytes), at, rec);
  image = reader.get();
  devinit_attachreader(p, std::move(reader));
  deviceptr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// The regular file open as fd (a memfd of the image, say) as a device of `bps`-byte sectors,
// opened by its /proc/self/fd path so that only the parts written hold memory.
inline deviceptr filedevice(int fd, uint32_t bps = 512) {
  if (fd < 0) return nullptr;
  devcfg::devcfg_reset();
  devcfg::diskcache = 262144;
  devcfg::dblbuffer = 65536;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const std::u16string path16(path.begin(), path.end());
  devinitparams p;
  if (!get_imagedevice_params(nullptr, p, path16.c_str(), -1, 0)) return nullptr;
  if (bps != p.bps && bps != 0) {
    const uint64_t bytes = p.filesize;
    p.bps = bps;
    p.lbasize = bytes / bps;
    p.tailbytes = uint32_t(bytes % bps);
  }
  deviceptr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

namespace detail {

// Sizes of the regular files below a folder (links are not followed); removes them when asked.
inline void walk(const std::string& dir, outcome& o, bool remove, int depth = 0) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < 4096) walk(path, o, remove, depth + 1);
      if (remove) ::rmdir(path.c_str());
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      o.outputs++;
      o.written += st.st_size;
      if (st.st_size > o.largest) o.largest = st.st_size;
    }
    if (remove) ::unlink(path.c_str());
  }
  ::closedir(d);
}

// Breaks the walk when the run passes its time or its total budget.
class watchdog {
 public:
  watchdog(recoctx& ctx, const std::string& dest, const budget& b, outcome& o)
      : thread_([this, &ctx, dest, b, &o] {
          const auto end = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(b.millis > 0 ? b.millis : INT32_MAX);
          std::unique_lock<std::mutex> lock(m_);
          while (!done_) {
            if (cv_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
                                                       std::chrono::milliseconds(50)),
                               [this] { return done_; }))
              break;
            outcome sizes;
            walk(dest, sizes, false);
            const bool late = std::chrono::steady_clock::now() >= end;
            if (late || (b.total > 0 && sizes.written > b.total)) {
              (late ? o.overtime : o.overtotal) = true;
              ctx.pendingchoice.store(1);  // "Abort recovery" at the worker's next check
              return;
            }
          }
        }) {}
  ~watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// The per-file budget for a scope: writes past it fail (EFBIG) instead of raising SIGXFSZ.
class filesizelimit {
 public:
  explicit filesizelimit(int64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &savedsig_);
    rlimit r = saved_;
    r.rlim_cur = rlim_t(bytes);
    if (saved_.rlim_max != RLIM_INFINITY && r.rlim_cur > saved_.rlim_max) r.rlim_cur = saved_.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~filesizelimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedsig_, nullptr);
  }
  filesizelimit(const filesizelimit&) = delete;
  filesizelimit& operator=(const filesizelimit&) = delete;

 private:
  rlimit saved_{};
  struct sigaction savedsig_ = {};
};

}  // namespace detail

// Stored answers of an unattended run: open failures skipped; read errors ignored (the file is
// written with what could be read and counted as bad); names that exist renamed (folders merged
// past the rename limit); a file that cannot be created skipped. A write that fails is asked
// about: under a budget it tells that an output reached it (the answer skips them all).
// readaction kReadMoveBad moves those outputs below "$Bad" instead.
inline void unattendedevents(recoevents& ev, int32_t readaction = kReadIgnore) {
  ev = recoevents{};
  ev.openaction = kReadSkip;
  ev.readaction = readaction;
  ev.writeactions[kEvDirCreate - 1] = kWriteSkip;
  ev.writeactions[kEvDirNewName - 1] = kWriteSkip;
  ev.writeactions[kEvDirExists - 1] = kWriteRename;
  ev.writeactions[kEvDirThreshold - 1] = kWriteMerge;
  ev.writeactions[kEvFileCreate - 1] = kWriteSkip;
  ev.writeactions[kEvFileNewName - 1] = kWriteSkip;
  ev.writeactions[kEvFileExists - 1] = kWriteRename;
  ev.writeactions[kEvFileThreshold - 1] = kWriteSkip;
}

// Where the fuzz targets put their outputs: memory when the system offers it.
inline const std::string& scratchparent() {
  static const std::string parent = [] {
    struct stat st;
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
      return std::string("/dev/shm");
    const char* t = ::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
  }();
  return parent;
}

// A new folder below parent (which exists), removed with everything below it at the end.
class tempfolder {
 public:
  explicit tempfolder(const std::string& parent) {
    std::string t = parent + "/vornrecover_XXXXXX";
    if (::mkdtemp(t.data())) path = t;
  }
  ~tempfolder() {
    if (path.empty()) return;
    outcome ignored;
    detail::walk(path, ignored, true);
    ::rmdir(path.c_str());
  }
  tempfolder(const tempfolder&) = delete;
  tempfolder& operator=(const tempfolder&) = delete;
  std::string path;  // empty when it could not be made
};

// Recovers every item of the classes in `rmask` of the manager's tree, from the directory
// rootdir down, into the folder dest (which exists), under the budget; readaction as
// unattendedevents takes it.
inline outcome recover(device* dev, TVolDRManager& m, uint32_t rmask, const std::string& dest,
                       const budget& b, int32_t rootdir = kDirFsRoot,
                       int32_t readaction = kReadIgnore) {
  outcome o;
  if (dest.empty()) return o;
  rcvparams p;
  p.manager = &m;
  p.rmask = rmask;
  p.alldirs = p.withsubdirs = 1;
  p.source = kSrcOverall;
  p.startfid = FId{rootdir, kFIdDir};
  p.startrec.attributes = kAttrDirectory;
  p.startready = 1;
  p.skipdestcheck = 1;
  auto ctx = std::make_unique<recoctx>();
  ctx->params = &p;
  ctx->manager = &m;
  ctx->findfirst = _FindFileFindFirstFile;
  ctx->dirroutine = SysRecoverDir;
  ctx->sectorsize = dev && dev->sectorsize ? int32_t(dev->sectorsize) : 512;
  SetRecoveryErrHandlers(*ctx);
  unattendedevents(*ctx->events, readaction);
  recoctx_resetpaths(*ctx);
  std::u16string d16(dest.begin(), dest.end());
  if (d16.back() != u'/') d16 += u'/';
  unattended host;
  if (setdestpath(nullptr, *ctx, d16.c_str(), nullptr, true)) {
    SetRecoveryParams(*ctx, dev);
    if (m.OnProcessingTree(true)) {
      {
        std::unique_ptr<detail::filesizelimit> limit;
        if (b.perfile > 0) limit = std::make_unique<detail::filesizelimit>(b.perfile);
        std::unique_ptr<detail::watchdog> dog;
        if (b.total > 0 || b.millis > 0)
          dog = std::make_unique<detail::watchdog>(*ctx, dest, b, o);
        RecoverData_ThreadFunc(reinterpret_cast<intptr_t>(ctx.get()));
      }
      m.OnProcessingTree(false);
      o.ran = true;
    }
    _clear_drive_object(ctx->objdd);
  }
  o.completed = ctx->completed;
  o.aborted = ctx->aborted;
  o.counters = ctx->counters;
  o.faileddirs = p.skipcounts[2];
  o.failedpaths = ctx->faileddirs;
  o.questions = host.asked;
  detail::walk(dest, o, false);
  if (b.perfile > 0 && (o.largest >= b.perfile || host.writefailures > 0)) o.overfile = true;
  if (b.total > 0 && o.written > b.total) o.overtotal = true;
  return o;
}

}  // namespace vorn::hostile
