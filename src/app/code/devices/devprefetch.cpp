// Bringing ranges of a device into the page cache ahead of reads that need them.
#include "devices/devprefetch.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "devices/device.h"
#include "devices/devparams.h"

namespace vorn {
namespace {

// A range is read in pieces of this size: the thread looks for a stop between them, and a
// wait for bytes near the start of a long range ends before the whole range is in.
constexpr int64_t kPiece = 8 << 20;

// The descriptor the device's reads go through when they go straight to one file or disk
// through the page cache; -1 for RAID sets, image formats, null devices, other services and
// direct reads.
int pagecachefd(device* dev) {
  if (!dev || dev_israid(dev)) return -1;
  const devinitparams& p = dev->params.init;
  if (p.isnull || p.serviceid != kServiceOS || !p.openstate || p.imagereader()) return -1;
  if (p.openstate->directhandle() >= 0) return -1;  // its reads pass by the page cache
  return p.handle();
}

// Reads [at, at + n) of fd into the page cache, forwards; the bytes go to sink, a /dev/null
// descriptor, so nothing is copied out. False on an error or the end of the file or disk.
bool readin(int fd, int sink, int64_t at, int64_t n) {
  off_t o = off_t(at);
  while (n > 0) {
    const ssize_t got = ::sendfile(sink, fd, &o, size_t(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    n -= got;
  }
  return true;
}

}  // namespace

devprefetcher::devprefetcher(device* dev) : fd_(pagecachefd(dev)) {}

devprefetcher::~devprefetcher() { stop(); }

bool devprefetcher::active() const {
  std::lock_guard<std::mutex> l(m_);
  return fd_ >= 0 && !failed_ && !stopping_;
}

bool devprefetcher::ask(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return false;
  std::lock_guard<std::mutex> l(m_);
  if (fd_ < 0 || failed_ || stopping_) return false;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      failed_ = true;
      return false;
    }
  }
  queue_.push_back(range{offset, offset + length});
  cv_.notify_all();
  return true;
}

bool devprefetcher::pending(int64_t lo, int64_t hi) const {
  if (failed_ || stopping_) return false;
  for (const range& r : queue_)
    if (r.lo < hi && lo < r.hi) return true;
  return false;
}

void devprefetcher::wait(int64_t offset, int64_t length) {
  if (length <= 0) return;
  const int64_t hi = offset > INT64_MAX - length ? INT64_MAX : offset + length;
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [&] { return !pending(offset, hi); });
}

void devprefetcher::drop(int64_t below) {
  std::lock_guard<std::mutex> l(m_);
  std::deque<range> kept;
  for (size_t i = 0; i < queue_.size(); i++) {
    range r = queue_[i];
    if (i == 0 && reading_) {
      // The range being read stays at the front, cut at its current piece, until that is done.
      if (r.lo < below) r.hi = std::min(r.hi, r.lo + kPiece);
      kept.push_back(r);
    } else if (r.lo >= below) {
      kept.push_back(r);
    }
  }
  queue_.swap(kept);
  cv_.notify_all();
}

void devprefetcher::stop() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void devprefetcher::run() {
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::unique_lock<std::mutex> l(m_);
  if (sink < 0) failed_ = true;
  while (!failed_ && !stopping_) {
    if (queue_.empty()) {
      cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
      continue;
    }
    const int64_t lo = queue_.front().lo, n = std::min(kPiece, queue_.front().hi - lo);
    reading_ = true;
    l.unlock();
    const bool ok = readin(fd_, sink, lo, n);
    l.lock();
    reading_ = false;
    if (!ok) failed_ = true;
    // A drop while reading kept this range at the front, cut at the piece read.
    if (!queue_.empty() && queue_.front().lo == lo) {
      queue_.front().lo = lo + n;
      if (queue_.front().lo >= queue_.front().hi) queue_.pop_front();
    }
    cv_.notify_all();
  }
  if (failed_ || stopping_) queue_.clear();
  cv_.notify_all();
  l.unlock();
  if (sink >= 0) ::close(sink);
}

}  // namespace vorn
