// A faulty image: an in-memory device whose listed sector ranges fail, for the tests and
// benchmarks of the I/O path (retries, fillers, jumps, the saved result, the cache). It
// implements the image-reader interface, so that everything above the OS service runs as it
// does on a real device.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "devices/devimage.h"
#include "devices/devparams.h"

namespace vorn {

// How the sectors first .. last (inclusive) fail.
struct devfault {
  enum Kind : uint8_t {
    eio,        // the read stops before the sector and fails (nothing of it transferred)
    shortread,  // the read reports success but transferred only the sectors before it
    unstable,   // the read fails with bytes in the sector that differ from read to read
    junk,       // the read fails and leaves the same junk (0xEE) in the sector every time
  };
  Kind kind = eio;
  uint64_t first = 0;
  uint64_t last = 0;
  uint32_t goodafter = 0;  // a sector reads well after this many failing reads (0: never)
  int32_t status = 5;      // EIO
};

class TFaultyImage : public TImageReader {
 public:
  // The bytes an unstable sector holds after its n-th failing read (1-based), given the true
  // data. The default flips byte n mod sector size and the 3 bytes after it.
  using Unstable = std::function<void(uint64_t sector, uint32_t readno, uint8_t* data, uint32_t bps)>;

  explicit TFaultyImage(std::vector<uint8_t> data) : data_(std::move(data)) {}
  void addfault(const devfault& f) { faults_.push_back(f); }
  // Writes that reach the sectors first .. last fail with EIO after writing the sectors before.
  void addwritefault(uint64_t first, uint64_t last) { writefaults_.push_back({first, last}); }
  // Like a disk read directly: a read that meets a failing sector fails as a whole and tells
  // neither where nor what it read; every failing sector it covers counts as read.
  void setpositionless(bool on) { positionless_ = on; }
  bool locatesfailures() const override { return !positionless_; }
  void setunstable(Unstable u) { unstable_ = std::move(u); }

  int32_t read(uint64_t s, uint32_t count, uint32_t bps, void* buffer, uint32_t& done) override;
  int32_t write(uint64_t s, uint32_t count, uint32_t bps, const void* buffer,
                uint32_t& done) override;

  std::vector<uint8_t>& data() { return data_; }
  // Reader calls, sectors asked for, and the failing reads of each faulty sector.
  uint64_t calls() const { return calls_; }
  uint64_t sectorsasked() const { return asked_; }
  uint32_t attempts(uint64_t sector) const {
    auto it = attempts_.find(sector);
    return it == attempts_.end() ? 0 : it->second;
  }
  // Reads (calls) that touched the sector, good or not.
  uint32_t touched(uint64_t sector) const {
    auto it = touched_.find(sector);
    return it == touched_.end() ? 0 : it->second;
  }
  void trace(bool on) { trace_ = on; }
  void resetcounts() {
    calls_ = asked_ = 0;
    attempts_.clear();
    touched_.clear();
  }

 private:
  const devfault* faultof(uint64_t sector) const;
  // The request lies within the image.
  bool inside(uint64_t s, uint32_t count, uint32_t bps) const;
  std::vector<uint8_t> data_;
  std::vector<devfault> faults_;
  std::vector<std::pair<uint64_t, uint64_t>> writefaults_;
  Unstable unstable_;
  uint64_t calls_ = 0, asked_ = 0;
  std::map<uint64_t, uint32_t> attempts_;  // every read of a faulty sector
  std::map<uint64_t, uint32_t> touched_;   // every sector read while tracing
  bool trace_ = false;
  bool positionless_ = false;
};

// Parameters of a device of data.size() / bps sectors on a faulty image (the parameters own it;
// the caller keeps the pointer for its counters while the parameters are open).
devinitparams devfaulty_params(std::vector<uint8_t> data, uint32_t bps,
                               const std::vector<devfault>& faults, TFaultyImage** image);

}  // namespace vorn
