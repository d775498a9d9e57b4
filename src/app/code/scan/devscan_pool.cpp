// The scan loop's helper threads.
#include "scan/devscan_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace vorn {

namespace {

// The pool whose helper this thread is; nil on every other thread.
thread_local devscan_pool* tl_pool = nullptr;

// Does the read here, or on the scan thread when this is a helper.
template <class Read>
devio_status forwarded(const Read& read) {
  if (!tl_pool) return read();
  struct call {
    const Read* read = nullptr;
    devio_status status = 0;
    std::exception_ptr error;
  } c;
  c.read = &read;
  tl_pool->oncaller(
      [](void* arg) {
        auto* c = static_cast<call*>(arg);
        try {
          c->status = (*c->read)();
        } catch (...) {
          // The scan thread's abort: the module's call ends as it would on that thread.
          c->error = std::current_exception();
        }
      },
      &c);
  if (c.error) std::rethrow_exception(c.error);
  return c.status;
}

}  // namespace

int32_t devscan_blockworkers = -1;

int32_t devscan_blockworkercount() {
  if (devscan_blockworkers >= 0) return devscan_blockworkers;
  // The processors this process may run on (a pinned process has fewer than the machine).
  int32_t cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = int32_t(std::thread::hardware_concurrency());
  return std::max(cpus - 1, 1);
}

devio_status devscan_readdev(device* dev, uint32_t offset, void* buffer, int64_t start,
                             uint64_t length, uint64_t* done, uint64_t* good, uint32_t flags,
                             int32_t owner) {
  return forwarded(
      [&] { return _readdev(dev, offset, buffer, start, length, done, good, flags, owner); });
}

devio_status devscan_readdevi(device* dev, void* buffer, uint64_t length, int64_t offset,
                              uint64_t* done, uint32_t flags, int32_t owner) {
  return forwarded([&] { return _readdevi(dev, buffer, length, offset, done, flags, owner); });
}

devscan_pool::devscan_pool(int32_t workers) : asked_(workers) {
  for (int32_t i = 0; i < workers; i++) {
    try {
      threads_.emplace_back([this] { helper(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the caller runs what they do not
    }
  }
}

devscan_pool::~devscan_pool() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void devscan_pool::serve(std::unique_lock<std::mutex>& lock) {
  while (!requests_.empty()) {
    request* r = requests_.front();
    requests_.erase(requests_.begin());
    lock.unlock();
    r->fn(r->arg);
    lock.lock();
    r->done = true;
    served_.notify_all();
  }
}

void devscan_pool::oncaller(void (*fn)(void*), void* arg) {
  request r{fn, arg, false};
  std::unique_lock<std::mutex> lock(mutex_);
  requests_.push_back(&r);
  done_.notify_all();
  served_.wait(lock, [&] { return r.done; });
}

void devscan_pool::take() {
  for (;;) {
    int32_t i;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (tl_pool != this) serve(lock);
      if (next_ >= count_) return;
      i = next_++;
    }
    runjob(i);
  }
}

void devscan_pool::runjob(int32_t i) {
  std::exception_ptr error;
  try {
    job_(arg_, i);
  } catch (...) {
    error = std::current_exception();
  }
  bool last;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (error) errors_[size_t(i)] = error;
    last = ++finished_ == count_;
  }
  if (last) done_.notify_all();
}

void devscan_pool::helper() {
  tl_pool = this;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || round_ != seen; });
    if (stop_) return;
    seen = round_;
    inside_++;
    lock.unlock();
    take();
    lock.lock();
    if (--inside_ == 0) done_.notify_all();
  }
}

void devscan_pool::run(int32_t count, void (*job)(void*, int32_t), void* arg) {
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    job_ = job;
    arg_ = arg;
    count_ = count;
    next_ = finished_ = 0;
    errors_.assign(size_t(count), nullptr);
    round_++;
  }
  if (count > 1) wake_.notify_all();
  take();
  std::unique_lock<std::mutex> lock(mutex_);
  // Every job returned and no helper still looks at this round's fields; the helpers' reads
  // are done here meanwhile.
  for (;;) {
    serve(lock);
    if (finished_ == count_ && inside_ == 0) break;
    done_.wait(lock, [&] {
      return !requests_.empty() || (finished_ == count_ && inside_ == 0);
    });
  }
  count_ = next_ = 0;
  for (std::exception_ptr& e : errors_)
    if (e) {
      const std::exception_ptr first = e;
      errors_.clear();
      lock.unlock();
      std::rethrow_exception(first);
    }
}

}  // namespace vorn
