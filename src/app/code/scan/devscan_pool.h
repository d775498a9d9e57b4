// The scan loop's helper threads: the calls of several modules on one block run side by side,
// the scan thread taking part, and the loop goes on only when all of them returned.
//
// The scan thread holds the device for the whole scan, so a module searching on a helper thread
// reads the device through `devscan_readdev`: the read is handed to the scan thread, which does
// it between its own jobs and while it waits for the helpers. On any other thread
// `devscan_readdev` is `_readdev`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/devio.h"

namespace vorn {

// Helper threads for a scan: -1 one fewer than the processors the process may run on (at least
// one), 0 none (every module's call on the scan thread, one after the other), else that many.
extern int32_t devscan_blockworkers;
// The helper threads the setting gives on this machine.
int32_t devscan_blockworkercount();

// `_readdev` and `_readdevi` for a scan module's searches (see above).
[[nodiscard]] devio_status devscan_readdev(device* dev, uint32_t offset, void* buffer,
                                           int64_t start, uint64_t length, uint64_t* done,
                                           uint64_t* good, uint32_t flags, int32_t owner);
[[nodiscard]] devio_status devscan_readdevi(device* dev, void* buffer, uint64_t length,
                                            int64_t offset, uint64_t* done, uint32_t flags,
                                            int32_t owner);

class devscan_pool {
 public:
  explicit devscan_pool(int32_t workers);
  ~devscan_pool();  // waits for the helpers to leave
  devscan_pool(const devscan_pool&) = delete;
  devscan_pool& operator=(const devscan_pool&) = delete;

  int32_t workers() const { return asked_; }
  // Runs job(arg, 0) to job(arg, count - 1) on any of the threads, the caller included;
  // returns when every job returned. An exception of a job is thrown again here once all
  // returned (the one of the lowest number).
  void run(int32_t count, void (*job)(void* arg, int32_t index), void* arg);
  // Runs fn(arg) on the thread inside `run` and waits for it (a helper's device read).
  void oncaller(void (*fn)(void* arg), void* arg);

 private:
  struct request {
    void (*fn)(void*);
    void* arg;
    bool done;
  };
  void helper();
  // Takes jobs of the current round until none is left.
  void take();
  // Runs job i and counts it finished.
  void runjob(int32_t i);
  // Runs the waiting requests (lock held on entry and exit).
  void serve(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_, done_, served_;
  std::vector<std::thread> threads_;
  int32_t asked_ = 0;
  uint64_t round_ = 0;  // counts the rounds; a helper joins each new one once
  bool stop_ = false;
  // The current round (written under the mutex while no helper is inside it).
  void (*job_)(void*, int32_t) = nullptr;
  void* arg_ = nullptr;
  int32_t count_ = 0;
  int32_t next_ = 0;      // the next job to take
  int32_t inside_ = 0;    // helpers inside the round
  int32_t finished_ = 0;  // jobs returned
  std::vector<std::exception_ptr> errors_;
  std::vector<request*> requests_;  // for the caller, in the order made
};

}  // namespace vorn
