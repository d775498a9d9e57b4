// Bringing ranges of a device into the page cache ahead of reads that need them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace vorn {

struct device;

// Reads the ranges asked for on a thread of its own, in the order asked, each forwards and
// without copying it out, so that the system's own read-ahead reads it in large requests; reads
// of those bytes that follow, in whatever order (a walk that goes backwards gets no read-ahead),
// are served from memory while the next range is read. Only for a device read straight from
// one file or disk through the page cache; for the others it does nothing (`active` is false,
// `wait` returns at once). The thread starts with the first range asked for and is stopped and
// joined by `stop` or the destructor.
class devprefetcher {
 public:
  explicit devprefetcher(device* dev);
  ~devprefetcher();
  devprefetcher(const devprefetcher&) = delete;
  devprefetcher& operator=(const devprefetcher&) = delete;

  // False for a device that is not read through the page cache, once a read failed or ended
  // early (the device's own reads report the fault), or when no thread could be started.
  bool active() const;
  // Queues [offset, offset + length); false when inactive.
  bool ask(int64_t offset, int64_t length);
  // Waits until no queued or unfinished part of what was asked overlaps [offset, offset +
  // length), or the prefetcher is inactive.
  void wait(int64_t offset, int64_t length);
  // Drops the ranges that begin below `below`; the one being read ends after its current piece.
  void drop(int64_t below);
  // Clears and joins the thread; nothing more is read.
  void stop();

 private:
  struct range {
    int64_t lo, hi;
  };
  void run();
  bool pending(int64_t lo, int64_t hi) const;  // under the lock

  int fd_ = -1;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<range> queue_;  // the front is the range being read; its lo moves up as it is read
  bool failed_ = false, stopping_ = false, reading_ = false;
  std::thread thread_;
};

}  // namespace vorn
