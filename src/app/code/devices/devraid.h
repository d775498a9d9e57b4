// RAID sets: the record that describes a set (`raidparams`), its members and the rotation table
// that spells a layout out row by row. The arithmetic over them is in devraidmap.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "devices/devparams.h"

namespace vorn {

struct raidscan_params;  // the RAID calculation's parameters (device scan); owned by the set

// RAID kinds (`raidtype`): the index in the construction dialog's list.
enum : uint8_t {
  kRaidStripe = 0,
  kRaidMirror = 1,
  kRaid4 = 2,            // dedicated parity on the last member
  kRaid5Forward = 3,
  kRaid5Backward = 4,
  kRaid5BackwardDyn = 5,  // data starts after the parity
  kRaid5ForwardDyn = 6,
  kRaid6Forward = 7,     // P and Q; turned into kRaidCustom when the size is derived
  kRaid6Backward = 8,
  kRaid6BackwardDyn = 9,
  kRaid6ForwardDyn = 10,
  kRaidCustom = 11,      // the rotation table says where every block lies
  kRaidJbod = 12,        // members one after another
  kRaidDiffChain = 13,   // a chain of differencing images: no sector maps
};

// `raidflags`.
enum : uint32_t {
  kRaidOpenRead = 0x1,      // marked image members are opened on demand for reading
  kRaidOpenWrite = 0x2,     // ... for writing
  kRaidOpenJbod = 0x4,      // set with both for a JBOD set whose members are marked
  kRaidReadAhead = 0x10,
  kRaidAutoCalc = 0x100,    // subject of the RAID calculation: no rounding to stripes, no writes
  kRaidCalcScan = 0x200,    // the description is followed by a RAID calculation's scan
  kRaidScanLog = 0x400,     // the description is followed by a scan log
};

// Member flags.
enum : uint32_t { kMemberOpenRead = 0x1, kMemberOpenWrite = 0x2, kMemberImage = 0x4 };

constexpr int32_t kRaidMaxMembers = 515710;
constexpr uint32_t kRaidRotCells = 16384;  // rows times members of a rotation table
constexpr int16_t kRotP = -1, kRotQ = -2;  // forward-table cells holding parity
constexpr size_t kRaidDescPathMax = 254;   // characters of the description file path
constexpr uint32_t kRaidOpenListMax = 8;

// An I/O buffer aligned to 4,096 bytes, owned by one record. A copy of the record starts with
// none: the buffers hold per-device state that must not be shared.
class raidiobuffer {
 public:
  raidiobuffer() = default;
  raidiobuffer(const raidiobuffer&) {}
  raidiobuffer& operator=(const raidiobuffer&) { return *this; }
  uint8_t* get() const { return p_.get(); }
  size_t size() const { return size_; }
  // Allocates bytes (rounded up to 4,096) once; false when memory ran out.
  bool alloc(size_t bytes);
  void reset() {
    p_.reset();
    size_ = 0;
  }

 private:
  struct freer {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, freer> p_;
  size_t size_ = 0;
};

// What the last read-ahead of a member holds.
struct raidreadahead {
  uint32_t held = 0;   // sectors of the set
  uint64_t first = 0;  // first member sector held (sectors of the set)
  raidiobuffer buffer;
  int32_t result = 0;
  int32_t status = 0;
  bool endofrequest = false;
  bool datapresent = false;
  bool errorreported = false;
};

struct raidmember {
  uint64_t start = 0;  // first member sector of the set, in the member's own sectors
  uint64_t size = 0;   // usable length in sectors of the set
  uint32_t flags = 0;  // kMember*
  devinitparams params;
  raidreadahead readahead;
};

// The rotation table: forward cells hold, for row times N plus member, the data block of the
// cycle that member holds in that row (kRotP, kRotQ for parity); the reverse index is derived.
struct raidrottable {
  uint32_t datablocks = 0;  // data blocks per cycle
  uint32_t rows = 0;        // rows per cycle
  std::array<int16_t, kRaidRotCells> reverse{};
  std::array<int16_t, kRaidRotCells> forward{};
};

// The rotation table held by a record: always present, copied with the record.
class raidrotbox {
 public:
  raidrotbox() : p_(std::make_unique<raidrottable>()) {}
  raidrotbox(const raidrotbox& o) : p_(std::make_unique<raidrottable>(*o.p_)) {}
  raidrotbox& operator=(const raidrotbox& o) {
    if (this != &o) *p_ = *o.p_;
    return *this;
  }
  raidrottable* operator->() const { return p_.get(); }
  raidrottable& operator*() const { return *p_; }

 private:
  std::unique_ptr<raidrottable> p_;
};

// A RAID set. A member count of 0 or 1 means a single device. Copies share the members'
// open state (their `devinitparams`) but not the read-ahead buffers.
struct raidparams {
  uint8_t raidtype = kRaidJbod;
  uint64_t lbasize = 0;  // size of the set in sectors; derived by `raid_updatesize`
  std::vector<raidmember> members;
  uint32_t raidbps = 512;
  uint32_t raidflags = 0;
  std::shared_ptr<raidscan_params> calc;  // nil unless handed to the RAID calculation
  int32_t configuration = 0;  // 1 + the calculated configuration's index, 0 when built by hand
  uint32_t stripe = 128;      // sectors
  uint32_t delay = 1;         // rows that keep one parity position; 0 counts as 1
  raidrotbox rot;
  std::array<int32_t, kRaidOpenListMax> openlist{};  // open on-demand members, latest first
  int32_t opencount = 0;
  int32_t openlimit = 0;  // 0: no limit and no list
  std::u16string descpath;  // the description file the set was stored to or loaded from
};

// A fresh record: JBOD, 512-byte sectors, stripe 128, delay 1, no members, an empty table.
void raid_initparams(raidparams& r);
// Releases the members (each copy of a member's parameters holds its own reference to the open
// state, dropped with it), the read-ahead buffers and the table, and resets the record.
void raid_doneparams(raidparams& r);

}  // namespace vorn
