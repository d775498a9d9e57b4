// Reading a regular file ahead of a run of sequential reads. When a read continues the one
// before it exactly, the next reads of the same size are made on a thread of its own, with the
// same system calls the caller would make, while the caller works on what it has; a read that
// asks for exactly such a range then takes their outcome (the bytes, and how the read ended)
// instead of reading. Anything else (another position or size, a write, bytes left lying)
// drops what was read ahead and leaves the read to the caller. A file that failed a read once,
// ahead or not, is not read ahead again: on failing media nothing is read that the caller does
// not ask for, and no failing range is read twice for the read-ahead's sake.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn {

struct device;

// Reads of dev (an image file's device; nothing for other devices) are read ahead while the
// scope lives: for a reader that reads long runs in sequence and works on each piece, such as
// the device scan. Other readers read as they always did.
class devreadaheadscope {
 public:
  explicit devreadaheadscope(device* dev);
  ~devreadaheadscope();
  devreadaheadscope(const devreadaheadscope&) = delete;
  devreadaheadscope& operator=(const devreadaheadscope&) = delete;

 private:
  std::shared_ptr<class devopenstate> state_;
};

class devreadahead {
 public:
  // Reads from kMinBytes to kMaxBytes are read ahead, at most kAhead of them.
  static constexpr uint64_t kMinBytes = uint64_t(256) << 10;
  static constexpr uint64_t kMaxBytes = uint64_t(16) << 20;
  static constexpr int kAhead = 2;

  devreadahead() = default;
  ~devreadahead();  // waits for a read in flight and joins the thread
  devreadahead(const devreadahead&) = delete;
  devreadahead& operator=(const devreadahead&) = delete;

  // How a read made ahead ended, as the caller's read loop would have seen it: done bytes
  // read, then the end (ok: all of them; failed: the system's error err; ended: the file ended;
  // shortread: a read returned fewer bytes than asked before the end).
  struct outcome {
    uint64_t done = 0;
    int err = 0;
    enum : uint8_t { ok, failed, ended, shortread } end = ok;
  };
  // A read of bytes at pos of fd into out: true when that read was made ahead (by
  // `dev_filetransfer`, as the caller would have made it); out then holds
  // its done bytes and o how it ended. False when the caller must read itself.
  bool take(int fd, uint64_t pos, uint64_t bytes, uint64_t filesize, uint8_t* out, outcome& o);
  // The caller read bytes at pos of fd itself, all of them: when that read continued the one
  // before it, the next ones (inside filesize) are read ahead.
  void note(int fd, uint64_t pos, uint64_t bytes, uint64_t filesize);
  // Forgets everything read ahead, once a read in flight has ended (before a write or when the
  // descriptor is replaced).
  void drop();
  // The caller's own read failed: nothing more is read ahead.
  void stop();

  // A write was made through some descriptor of the process: everything read ahead before it,
  // by any instance, is dropped at its next take (another device can write the same file).
  static void notewrite();
  // What was read ahead is taken within this time of its read, or dropped: bytes read ahead
  // are never much older than the read that takes them (another program can write the file).
  static constexpr int64_t kKeepMs = 500;

  // For the tests: reads made ahead, and of those the ones taken.
  uint64_t readcount() const;
  uint64_t takencount() const;

 private:
  struct slot {
    uint64_t pos = 0, bytes = 0;
    enum : uint8_t { free, queued, reading, ready } state = free;
    std::unique_ptr<uint8_t[]> data;
    uint64_t capacity = 0;
    outcome result;
    uint64_t writes = 0;                          // the write count when the read began
    std::chrono::steady_clock::time_point when;  // when the read ended
  };
  void run();
  void clear(std::unique_lock<std::mutex>& lock);  // waits for a read in flight
  void queuefrom(uint64_t pos, uint64_t bytes, uint64_t filesize);  // under the lock

  mutable std::mutex m_;
  std::condition_variable cv_;
  slot slots_[kAhead];
  int head_ = 0;  // the slot of the next range expected
  int fd_ = -1;
  uint64_t lastend_ = UINT64_MAX;  // where the last whole read ended
  uint64_t reads_ = 0, taken_ = 0;
  bool stopping_ = false;
  bool failed_ = false;  // a read failed: nothing more is read ahead
  std::thread thread_;
};

// The device service's transfer of bytes at pos of a file's descriptor: repeated reads (or
// writes) until all are done, stopping at an error, at the end of the file, or at a read that
// returned fewer bytes than asked (the rest is not asked for again: it would read a failing
// sector a second time). The read-ahead makes its reads with it, so that a read made ahead is
// the very read the caller would have made.
devreadahead::outcome dev_filetransfer(bool read, int fd, uint8_t* p, uint64_t bytes, uint64_t pos);

}  // namespace vorn
