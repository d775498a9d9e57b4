// Bringing ranges of a device into the page cache ahead of reads that need them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn {

struct device;

// Reads the ranges asked for on threads of their own, in the order asked, each forwards and
// without copying it out, so that the system's own read-ahead reads it in large requests; reads
// of those bytes that follow, in whatever order (a walk that goes backwards gets no read-ahead),
// are served from memory while the next range is read. Two readers take the asked bytes in
// blocks, so that one keeps the device busy while the other starts a block elsewhere. Only for
// a device read straight from one file or disk through the page cache; for the others it does
// nothing (`active` is false, `wait` returns at once). The threads start with the first range
// asked for and are stopped and joined by `stop` or the destructor.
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
  // length), or the prefetcher is inactive; then, when a reader is free and work is queued that
  // no reader has taken up, gives the processor up once, so that the reader can start it when
  // both share one.
  void wait(int64_t offset, int64_t length);
  // Drops the queued parts that begin below `below`; a block being read ends after its
  // current piece.
  void drop(int64_t below);
  // Clears and joins the threads; nothing more is read.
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
  std::deque<range> queue_;    // asked for, not yet taken up by a reader, in the order asked
  std::list<range> reading_;   // blocks the readers have taken; lo moves up as they are read
  bool failed_ = false, stopping_ = false;
  bool yielded_ = false;  // wait gave the processor up since a reader last took up a block
  std::vector<std::thread> threads_;
};

}  // namespace vorn
