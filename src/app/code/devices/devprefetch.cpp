// Bringing ranges of a device into the page cache ahead of reads that need them.
#include "devices/devprefetch.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "devices/device.h"
#include "devices/devparams.h"

namespace vorn {
namespace {

// A block is read in pieces of this size: the reader looks for a stop between them, and a
// wait for bytes near the start of a long block ends before the whole block is in.
constexpr int64_t kPiece = 8 << 20;
// A reader takes up at most this much of a range at once, so that both share a long one.
constexpr int64_t kBlock = 32 << 20;
// Readers: while one waits for the first bytes of a block, the other streams.
constexpr int kReaders = 2;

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
  if (threads_.empty()) {
    try {
      threads_.reserve(size_t(kReaders));
      for (int i = 0; i < kReaders; i++) threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
      // Whatever started is stopped by stop(); nothing is read.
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
  for (const range& r : reading_)
    if (r.lo < hi && lo < r.hi) return true;
  return false;
}

void devprefetcher::wait(int64_t offset, int64_t length) {
  if (length <= 0) return;
  const int64_t hi = offset > INT64_MAX - length ? INT64_MAX : offset + length;
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [&] { return !pending(offset, hi); });
  // Work queued that no reader has taken up while one is free: on a processor shared with the
  // readers (a process bound to one) a reader gets to start it now; the caller, busy with what it
  // read, would otherwise keep the processor to the end of its time slice while the disk idles.
  // Once per block at most, so that on a loaded machine the caller does not give its time away.
  const bool idle = !queue_.empty() && reading_.size() < threads_.size() && !failed_ &&
                    !stopping_ && !yielded_;
  yielded_ = yielded_ || idle;
  l.unlock();
  if (idle) std::this_thread::yield();
}

void devprefetcher::drop(int64_t below) {
  std::lock_guard<std::mutex> l(m_);
  std::erase_if(queue_, [&](const range& r) { return r.lo < below; });
  // A block being read stays, cut at its current piece, until that piece is done.
  for (range& r : reading_)
    if (r.lo < below) r.hi = std::min(r.hi, r.lo + kPiece);
  cv_.notify_all();
}

void devprefetcher::stop() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
    cv_.notify_all();
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void devprefetcher::run() {
  const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::unique_lock<std::mutex> l(m_);
  if (sink < 0) failed_ = true;
  while (!failed_ && !stopping_) {
    if (queue_.empty()) {
      cv_.wait(l, [&] { return failed_ || stopping_ || !queue_.empty(); });
      continue;
    }
    // The next block of the oldest range asked for.
    range& front = queue_.front();
    const range block{front.lo, std::min(front.hi, front.lo + kBlock)};
    std::list<range>::iterator mine;
    try {
      mine = reading_.insert(reading_.end(), block);
    } catch (const std::bad_alloc&) {
      failed_ = true;  // the device's own reads go on without the prefetcher
      break;
    }
    front.lo = mine->hi;
    if (front.lo >= front.hi) queue_.pop_front();
    yielded_ = false;
    while (!failed_ && !stopping_ && mine->lo < mine->hi) {
      const int64_t lo = mine->lo, n = std::min(kPiece, mine->hi - lo);
      l.unlock();
      const bool ok = readin(fd_, sink, lo, n);
      l.lock();
      if (!ok) failed_ = true;
      mine->lo = lo + n;  // a drop while reading may have cut the block at this piece
      cv_.notify_all();
    }
    reading_.erase(mine);
  }
  if (failed_ || stopping_) queue_.clear();  // each reader takes its own block off reading_
  cv_.notify_all();
  l.unlock();
  if (sink >= 0) ::close(sink);
}

}  // namespace vorn
