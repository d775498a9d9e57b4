// Reading a regular file ahead of a run of sequential reads.
#include "devices/devreadahead.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "devices/device.h"
#include "devices/devparams.h"

namespace vorn {
namespace {

// Subtracts instead of adding at and bytes, so a huge position cannot wrap around. With filesize
// 100, 10 bytes at 90 fit and 11 do not.
bool inside(uint64_t at, uint64_t bytes, uint64_t filesize) {
  return at <= filesize && bytes <= filesize - at;
}

std::atomic<uint64_t> g_writes{0};

}  // namespace

devreadahead::outcome dev_filetransfer(bool read, int fd, uint8_t* p, uint64_t bytes, uint64_t pos) {
  devreadahead::outcome o;
  while (o.done < bytes) {
    // Linux moves at most 0x7FFFF000 bytes per call; a larger request would come back short and be
    // mistaken for a shortread.
    const size_t want = size_t(std::min<uint64_t>(bytes - o.done, 0x7FFFF000));
    const ssize_t r = read ? ::pread(fd, p + o.done, want, off_t(pos + o.done))
                           : ::pwrite(fd, p + o.done, want, off_t(pos + o.done));
    if (r < 0) {
      if (errno == EINTR) continue;
      o.err = errno;
      o.end = devreadahead::outcome::failed;
      return o;
    }
    if (r == 0) {
      o.end = devreadahead::outcome::ended;
      return o;
    }
    o.done += uint64_t(r);
    if (read && size_t(r) < want && o.done < bytes) {
      o.end = devreadahead::outcome::shortread;
      return o;
    }
  }
  return o;
}

devreadaheadscope::devreadaheadscope(device* dev) {
  // A RAID set reads its members piece by piece, not in the runs the read-ahead serves.
  if (!dev || dev_israid(dev) || !dev->params.init.openstate) return;
  // Shared ownership keeps the open state alive until the destructor has switched read-ahead off
  // again.
  state_ = dev->params.init.openstate;
  state_->allowreadahead(true);
}

devreadaheadscope::~devreadaheadscope() {
  if (state_) state_->allowreadahead(false);
}

devreadahead::~devreadahead() {
  {
    std::lock_guard<std::mutex> l(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Needs the lock held, but the wait releases it, so other members may change meanwhile. Slots in
// state reading must finish first: the thread fills their buffers without the lock.
void devreadahead::clear(std::unique_lock<std::mutex>& lock) {
  cv_.wait(lock, [&] {
    for (const slot& s : slots_)
      if (s.state == slot::reading) return false;
    return true;
  });
  for (slot& s : slots_) s.state = slot::free;  // the buffers stay for the next run
  head_ = 0;
}

// pos and bytes describe the read just served. After 1 MiB at 0, the slots from head_ on get 1 MiB
// and 2 MiB; once the first is taken, head_ moves on, the second still matches and the freed slot
// gets 3 MiB. In a 2.5 MiB file only the range at 1 MiB is queued.
void devreadahead::queuefrom(uint64_t pos, uint64_t bytes, uint64_t filesize) {
  if (stopping_ || failed_ || bytes < kMinBytes || bytes > kMaxBytes || !inside(pos, bytes, filesize)) return;
  bool queued = false;
  for (int i = 0; i < kAhead; i++) {
    slot& s = slots_[(head_ + i) % kAhead];
    // The range after the i read ahead before it, whole inside the file.
    if (!inside(pos + bytes, uint64_t(i + 1) * bytes, filesize)) break;
    const uint64_t at = pos + uint64_t(i + 1) * bytes;
    if (s.state != slot::free) {
      if (s.pos != at || s.bytes != bytes) return;  // not this run's: the next take drops it
      continue;
    }
    s.pos = at;
    s.bytes = bytes;
    s.state = slot::queued;
    queued = true;
  }
  if (!queued) return;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Without a thread nothing would ever leave the queued state, and take would wait forever.
      for (slot& s : slots_)
        if (s.state == slot::queued) s.state = slot::free;
      return;
    }
  }
  cv_.notify_all();
}

bool devreadahead::take(int fd, uint64_t pos, uint64_t bytes, uint64_t filesize, uint8_t* out,
                        outcome& o) {
  std::unique_lock<std::mutex> l(m_);
  slot& s = slots_[head_];
  if (fd != fd_ || s.state == slot::free || s.pos != pos || s.bytes != bytes) {
    clear(l);
    fd_ = fd;
    return false;
  }
  // The thread may also set the slot free, when it has no memory or an earlier range failed; the
  // caller then reads itself.
  cv_.wait(l, [&] { return s.state != slot::queued && s.state != slot::reading; });
  if (s.state != slot::ready || s.writes != g_writes.load(std::memory_order_acquire) ||
      std::chrono::steady_clock::now() - s.when > std::chrono::milliseconds(kKeepMs)) {
    clear(l);
    return false;
  }
  o = s.result;
  // The bytes leave the slot; the copy is made without the lock, so that the thread can go on
  // with the next range meanwhile.
  std::unique_ptr<uint8_t[]> data = std::move(s.data);
  const uint64_t capacity = s.capacity;
  // Capacity must drop to 0 with the buffer gone, or run would take the slot as large enough and
  // find no memory in it.
  s.capacity = 0;
  s.state = slot::free;
  head_ = (head_ + 1) % kAhead;
  taken_++;
  l.unlock();
  std::memcpy(out, data.get(), size_t(o.done));
  l.lock();
  // Another call may have queued this slot during the copy; the old buffer returns only if the
  // slot is still free and empty.
  if (!s.data && s.state == slot::free) {
    s.data = std::move(data);
    s.capacity = capacity;
  }
  if (fd_ == fd && o.end == outcome::ok) {
    lastend_ = pos + bytes;
    queuefrom(pos, bytes, filesize);
  }
  return true;
}

void devreadahead::note(int fd, uint64_t pos, uint64_t bytes, uint64_t filesize) {
  std::unique_lock<std::mutex> l(m_);
  if (fd != fd_) {
    clear(l);
    fd_ = fd;
    lastend_ = UINT64_MAX;
  }
  const bool continues = pos == lastend_;
  // UINT64_MAX stands for no known end, also when the sum would overflow.
  lastend_ = bytes <= UINT64_MAX - pos ? pos + bytes : UINT64_MAX;
  if (continues) queuefrom(pos, bytes, filesize);
}

void devreadahead::stop() {
  std::unique_lock<std::mutex> l(m_);
  // Set before clear, whose wait can release the lock: queuefrom then refuses new ranges in the
  // meantime.
  failed_ = true;
  clear(l);
}

void devreadahead::drop() {
  std::unique_lock<std::mutex> l(m_);
  clear(l);
  lastend_ = UINT64_MAX;
}

void devreadahead::notewrite() { g_writes.fetch_add(1, std::memory_order_acq_rel); }

uint64_t devreadahead::readcount() const {
  std::lock_guard<std::mutex> l(m_);
  return reads_;
}

uint64_t devreadahead::takencount() const {
  std::lock_guard<std::mutex> l(m_);
  return taken_;
}

// Serves queued slots in order from head_, so the range needed soonest is read first. The lock is
// released only while waiting and during the read itself.
void devreadahead::run() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    slot* s = nullptr;
    cv_.wait(l, [&] {
      if (stopping_) return true;
      for (int i = 0; i < kAhead && !s; i++)
        if (slots_[(head_ + i) % kAhead].state == slot::queued) s = &slots_[(head_ + i) % kAhead];
      return s != nullptr;
    });
    if (stopping_) return;
    s->state = slot::reading;
    if (s->capacity < s->bytes) {
      s->data.reset(new (std::nothrow) uint8_t[size_t(s->bytes)]);
      s->capacity = s->data ? s->bytes : 0;
    }
    // Taken before the read: a write counted during it then makes take discard the bytes.
    s->writes = g_writes.load(std::memory_order_acquire);
    const int fd = fd_;
    const uint64_t pos = s->pos, bytes = s->bytes;
    uint8_t* p = s->data.get();
    if (!p) {
      s->state = slot::free;  // no memory: the caller reads itself
      cv_.notify_all();
      continue;
    }
    l.unlock();
    const outcome o = dev_filetransfer(true, fd, p, bytes, pos);
    l.lock();
    s->result = o;
    s->state = slot::ready;
    s->when = std::chrono::steady_clock::now();
    reads_++;
    // An early end or a short read counts as failure too. This slot stays ready, so take still
    // delivers its partial bytes and how it ended.
    if (o.end != outcome::ok) {
      // Nothing after a failure is read: the ranges queued behind it are left to the caller.
      failed_ = true;
      for (slot& t : slots_)
        if (t.state == slot::queued) t.state = slot::free;
    }
    cv_.notify_all();
  }
}

}  // namespace vorn
