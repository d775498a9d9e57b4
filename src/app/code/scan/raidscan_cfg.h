// The RAID calculation's parameters and its candidate configurations: default parameters, the
// levels a mask selects, the disk orders, the shifts of the data start, the index arithmetic of
// the configuration table, and the text under which a configuration is listed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

// Level mask bits.
enum : uint32_t {
  kRsRaid0 = 0x1,
  kRsRaid4 = 0x2,
  kRsAllRaid5 = 0x4,
  kRsAllRaid6 = 0x8,
  kRsRaid5BackwardDyn = 0x10,
  kRsRaid5ForwardDyn = 0x20,
  kRsRaid5Backward = 0x40,
  kRsRaid5Forward = 0x80,
  kRsRaid6BackwardDyn = 0x100,
  kRsRaid6ForwardDyn = 0x200,
  kRsRaid6Backward = 0x400,
  kRsRaid6Forward = 0x800,
};

constexpr int32_t kRsOrderWidth = 9;    // positions of an enumerated order row
constexpr int32_t kRsFixedOrderMax = 32;
constexpr int32_t kRsLevelsMax = 11;

struct raidscan_params {
  int32_t disks = 0;
  uint32_t levelmask = 0;
  uint32_t minstripe = 0, maxstripe = 0;
  uint32_t mindelay = 0, maxdelay = 0;
  uint32_t samplespan = 0;  // sectors between tested data starts; 0 tests none
  int64_t offset = 0;       // first sector of the array data on each member
  uint8_t fixedorder = 0;
  uint8_t nullperstripe = 0;
  uint8_t ntfstest = 0;
  uint32_t blocksize = 0;
  std::array<int8_t, kRsFixedOrderMax> order{};  // -1: a missing disk

  // Field by field: tells whether the user changed the parameters.
  bool operator==(const raidscan_params&) const = default;
};

// Configuration flags.
enum : uint8_t { kRcNull = 0x1, kRcListed = 0x2, kRcChanged = 0x4, kRcShiftRows = 0x8 };

struct raidscan_config {
  uint8_t flags = 0;
  uint8_t stripe = 0;  // stripe size = smallest stripe x 2^stripe
  int8_t level = 0;    // in the level list; -1 for a null configuration
  uint8_t delay = 0;   // delay = minimum delay x 2^delay
  int32_t order = 0;
  int32_t shift = 0;
  int64_t votes = 0, diffsum = 0, pairs = 0;
};

using devrotation = std::array<int8_t, kRsOrderWidth>;

void raidscan_defparams(raidscan_params& p, int32_t disks, uint32_t sectorsize);

// The `raidtype`s the mask selects, in the fixed order 0, 2, 3 ... 10; parityshifts: a type
// whose parity moves with the row (3, 4, 7, 8, or 5, 6, 9, 10 with a fixed order) is among them.
std::vector<uint8_t> raidscan_leveltypes(uint32_t mask, bool fixedorder, bool& parityshifts);

// The number of data starts tested; unit: the shift unit in stripe rows (0 without shifts).
int32_t raidscan_maxshiftsnum(int32_t disks, uint32_t sectorsize, bool parityshifts,
                              int32_t& unit, const raidscan_params& p);

// Every real disk at most once, -1 at most disks - members times.
bool devrotation_isvalid(const devrotation& row, int32_t disks, int32_t members);
// d!/(d-m)! orders with missing disks, m!/(m-d)! with spare members; 0 when it overflows the
// limit.
int64_t raidscan_ordercount(int32_t disks, int32_t members, int64_t limit);
// The valid orders in ascending order (positions compared from the left, -1 lowest).
std::vector<devrotation> raidscan_orders(int32_t disks, int32_t members, int64_t count);

// The prepared dimensions and the configuration table.
struct raidscan_prepared {
  bool prepared = false;
  int32_t disks = 0;
  uint32_t sectorsize = 512;
  std::vector<uint8_t> types;  // raidtype of each level index
  int32_t levels = 0, stripes = 0, delays = 0, orders = 0, shifts = 0;
  uint32_t smalleststripe = 0;
  uint32_t mindelay = 1;
  uint32_t blocksize = 0;
  uint32_t samplespan = 0;
  bool shiftson = false, parityshifts = false;
  int32_t shiftunit = 0;
  int64_t offset = 0;  // bytes
  bool nullperstripe = false, ntfstest = false;
  int64_t total = 0;
  int32_t nullcount = 0;
  std::vector<devrotation> orderrows;
  std::vector<raidscan_config> configs;  // the candidates, then the null configurations

  int64_t index(int32_t s, int32_t l, int32_t y, int32_t o, int32_t h) const {
    return (((int64_t(s) * levels + l) * delays + y) * orders + o) * shifts + h;
  }
  uint64_t stripebytes(const raidscan_config& c) const {
    return uint64_t(smalleststripe) << c.stripe;
  }
  uint64_t delayof(const raidscan_config& c) const { return uint64_t(mindelay) << c.delay; }
};

// Builds the table for a RAID set of `members` members with sectors of `sectorsize`; false (and
// nothing prepared) when no level is selected or the table would exceed `limit` entries.
bool raidscan_prepare(raidscan_prepared& r, const raidscan_params& p, int32_t members,
                      uint32_t sectorsize, uint32_t devstripebytes, int64_t limit);

// The shift of a configuration in sectors.
int64_t raidscan_ishift2LBA(const raidscan_config& c, const raidscan_prepared& r);

// The text of column 8: level tag, order, delay and (extended) the mean figure in thousandths.
std::u16string raidscan_configtext(const raidscan_prepared& r, const raidscan_config& c,
                                   bool scores, bool extended, int32_t mean, size_t capacity);

}  // namespace vorn
