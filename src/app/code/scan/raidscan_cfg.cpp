// The RAID calculation's candidate configurations.
#include "scan/raidscan_cfg.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace vorn {

namespace {

// Turns the scan's parameters into a flat table of every combination of stripe size, level, delay,
// disk order and data-start shift, and turns an entry back into a sector shift or a label.
// raidscan_prepare drives the rest: the mask gives the level list, whose parity flag decides how
// shifts are counted; the order count is held against the limit before orders are enumerated, and
// the whole product before records are allocated. Records hold indexes into the prepared
// dimensions, so they mean something only together with the raidscan_prepared they were built in.
constexpr uint8_t kTypes[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Once a specific RAID 5 or RAID 6 bit is set, that family's general bit is ignored: 0x4 selects
// types 3 to 6, but 0x44 selects type 4 alone. Whatever has no case of its own is tested as RAID
// 6, so kTypes must not gain another kind without a case here.
bool selected(uint32_t mask, uint8_t type) {
  switch (type) {
    case 0: return mask & kRsRaid0;
    case 2: return mask & kRsRaid4;
    case 3: case 4: case 5: case 6: {
      const uint32_t bit = type == 3 ? kRsRaid5Forward : type == 4 ? kRsRaid5Backward
                           : type == 5 ? kRsRaid5BackwardDyn : kRsRaid5ForwardDyn;
      const bool some = mask & (kRsRaid5BackwardDyn | kRsRaid5ForwardDyn | kRsRaid5Backward |
                                kRsRaid5Forward);
      return some ? (mask & bit) != 0 : (mask & kRsAllRaid5) != 0;
    }
    default: {
      const uint32_t bit = type == 7 ? kRsRaid6Forward : type == 8 ? kRsRaid6Backward
                           : type == 9 ? kRsRaid6BackwardDyn : kRsRaid6ForwardDyn;
      const bool some = mask & (kRsRaid6BackwardDyn | kRsRaid6ForwardDyn | kRsRaid6Backward |
                                kRsRaid6Forward);
      return some ? (mask & bit) != 0 : (mask & kRsAllRaid6) != 0;
    }
  }
}

bool rotating(uint8_t t) { return t == 3 || t == 4 || t == 7 || t == 8; }
bool dynamic(uint8_t t) { return t == 5 || t == 6 || t == 9 || t == 10; }

}  // namespace

void raidscan_defparams(raidscan_params& p, int32_t disks, uint32_t sectorsize) {
  p = raidscan_params{};
  const uint32_t ss = std::max<uint32_t>(sectorsize, 1);
  p.disks = disks;
  p.levelmask = disks == 2 ? uint32_t(kRsRaid0) : disks >= 3 ? 0xF4u : 0u;
  p.minstripe = disks == 2 ? 512 : 4096;
  p.maxstripe = 1048576;
  p.mindelay = p.maxdelay = 1;
  p.samplespan = std::max<uint32_t>(1048576 / ss, 1);
  p.nullperstripe = 1;
  p.blocksize = std::max<uint32_t>(4096, ss);
  // One disk overrides the values above: a single 4096-byte stripe size and a sample span of 0,
  // which makes raidscan_maxshiftsnum answer one data start.
  if (disks == 1) {
    p.levelmask |= kRsRaid0;
    p.minstripe = p.maxstripe = 4096;
    p.samplespan = 0;
  }
}

std::vector<uint8_t> raidscan_leveltypes(uint32_t mask, bool fixedorder, bool& parityshifts) {
  std::vector<uint8_t> out;
  parityshifts = false;
  for (uint8_t t : kTypes) {
    if (!selected(mask, t)) continue;
    // The position in this list becomes the level index of the records, so a different order in
    // kTypes would renumber the table.
    out.push_back(t);
    if (rotating(t) || (dynamic(t) && fixedorder)) parityshifts = true;
  }
  return out;
}

int32_t raidscan_maxshiftsnum(int32_t disks, uint32_t sectorsize, bool parityshifts,
                              int32_t& unit, const raidscan_params& p) {
  unit = 0;
  if (p.samplespan == 0) return 1;
  const uint64_t m = uint64_t(p.maxstripe / std::max<uint32_t>(sectorsize, 1)) * p.maxdelay;
  int64_t r;
  // The lowest set bit of the disk count, the largest power of two dividing it: 6 gives 2, 5 gives
  // 1, 4 gives 4.
  if (parityshifts && disks > 0) unit = int32_t(uint32_t(disks) & (~uint32_t(disks) + 1));
  // When the span covers the largest stripe times delay, whole-row steps replace span steps: 6
  // disks with unit 2 need 3 starts (0, 2 and 4 rows), while 4 disks need only one.
  if (parityshifts && unit > 0 && p.samplespan >= m) {
    r = disks / unit;
  } else {
    r = int64_t(m / p.samplespan);
    if (parityshifts) r *= disks;
  }
  return int32_t(std::clamp<int64_t>(r, 1, INT32_MAX));
}

bool devrotation_isvalid(const devrotation& row, int32_t disks, int32_t members) {
  int32_t missing = 0;
  uint32_t seen = 0;
  for (int32_t i = 0; i < disks && i < kRsOrderWidth; i++) {
    const int8_t v = row[size_t(i)];
    if (v < 0) {
      missing++;
      continue;
    }
    // The range test must come first, as shifting a 32-bit value by 32 or more is undefined.
    if (v >= 32 || (seen >> v) & 1u) return false;
    seen |= 1u << v;
  }
  return missing <= std::max(disks - members, 0);
}

int64_t raidscan_ordercount(int32_t disks, int32_t members, int64_t limit) {
  if (disks <= 0 || members <= 0) return 0;
  // With missing disks the product is d! and is divided by (d-m)! below: 5 disks with 3 members
  // give 120 / 2 = 60. With spare members it stops after d factors: 3 disks out of 5 members give
  // 5 x 4 x 3 = 60.
  const int32_t big = std::max(disks, members), factors = disks;
  __int128 n = 1;
  for (int32_t i = 0; i < factors; i++) {
    n *= big - i;
    if (n > (__int128(1) << 100)) return 0;  // far past any table the dialog allows
  }
  if (members < disks)
    for (int32_t i = 2; i <= disks - members; i++) n /= i;
  return n > limit ? 0 : int64_t(n);
}

std::vector<devrotation> raidscan_orders(int32_t disks, int32_t members, int64_t count) {
  std::vector<devrotation> out;
  if (disks <= 0 || disks > kRsOrderWidth || members <= 0 || count < 2) return out;
  const int8_t first = members < disks ? -1 : 0;
  const int32_t maxmissing = std::max(disks - members, 0);
  const int32_t top = std::min(members, 32);  // a row holds members below 32
  devrotation row;
  row.fill(first);
  // Positions past the disk count stay 0 in each row, since the recursion writes only the first
  // `disks` entries.
  for (int32_t i = disks; i < kRsOrderWidth; i++) row[size_t(i)] = 0;
  out.reserve(size_t(count));
  // The valid rows in ascending order, depth first: a prefix that repeats a member or misses
  // more disks than may be missing is left at once. Walking every row of the counter and
  // testing it took members^disks steps for disks! rows (seconds for eight disks).
  uint32_t used = 0;
  int32_t missing = 0;
  auto fill = [&](auto& self, int32_t pos) -> void {
    if (pos == disks) {
      out.push_back(row);
      return;
    }
    // Trying -1 first and then rising members is what yields ascending order. For 3 disks and 2
    // members the rows run from -1 0 1 to 1 0 -1, six in all.
    for (int32_t v = first; v < top && int64_t(out.size()) < count; v++) {
      if (v < 0) {
        if (missing >= maxmissing) continue;
        missing++;
      } else if ((used >> v) & 1u) {
        continue;
      }
      row[size_t(pos)] = int8_t(v);
      if (v >= 0) used |= 1u << v;
      self(self, pos + 1);
      // `used` and `missing` are shared by all depths, so each choice is undone before the next
      // value is tried.
      if (v >= 0) used &= ~(1u << v);
      else missing--;
    }
  };
  fill(fill, 0);
  return out;
}

bool raidscan_prepare(raidscan_prepared& r, const raidscan_params& p, int32_t members,
                      uint32_t sectorsize, uint32_t devstripebytes, int64_t limit) {
  // An early return leaves the dimensions partly filled; `prepared` is set only at the very end.
  r = raidscan_prepared{};
  const uint32_t ss = std::max<uint32_t>(sectorsize, 1);
  r.disks = p.disks;
  r.sectorsize = ss;
  if (p.disks < 1 || p.disks > kRsFixedOrderMax || members < 1) return false;
  // The largest sector size x 2^n not above the minimum stripe, or the sector size itself if the
  // minimum is smaller: 512 and 5000 give 4096.
  r.smalleststripe = ss;
  while (uint64_t(r.smalleststripe) * 2 <= p.minstripe && r.smalleststripe < (1u << 30))
    r.smalleststripe *= 2;
  r.offset = p.offset * int64_t(ss);
  r.blocksize = p.blocksize;
  if (devstripebytes && devstripebytes < r.blocksize) r.blocksize = devstripebytes;
  r.nullperstripe = p.nullperstripe;
  r.ntfstest = p.ntfstest;
  // A span that is no power of two falls back to one sector; 0 stays 0 and turns shifts off.
  r.samplespan = p.samplespan == 0 ? 0 : std::has_single_bit(p.samplespan) ? p.samplespan : 1;
  r.shiftson = r.samplespan != 0;
  bool parity = false;
  r.types = raidscan_leveltypes(p.levelmask, p.fixedorder != 0, parity);
  r.parityshifts = r.shiftson && parity;
  r.levels = int32_t(r.types.size());
  if (r.levels == 0) return false;
  // Stripes and delays: doubling up to the maximum (the search stops at 2^31).
  r.stripes = 1;
  // 4096 to 1048576 gives 9 sizes. A maximum that is not reached by doubling is passed by the last
  // step, and the delays below behave alike: 1 to 6 gives 1, 2, 4, 8.
  for (uint64_t s = r.smalleststripe; s < p.maxstripe && s < (1ull << 31); s *= 2) r.stripes++;
  r.mindelay = std::max<uint32_t>(p.mindelay, 1);
  r.delays = 1;
  for (uint64_t d = r.mindelay; d < p.maxdelay && d < (1ull << 31); d *= 2) r.delays++;
  if (p.fixedorder) {
    r.orders = 1;
    devrotation row;
    row.fill(0);
    for (int32_t i = 0; i < std::min(p.disks, kRsOrderWidth); i++) row[size_t(i)] = p.order[size_t(i)];
    r.orderrows.push_back(row);
  } else {
    // Only a fixed order may have more than nine disks, because an enumerated row has no room for
    // them.
    if (p.disks > kRsOrderWidth) return false;
    const int64_t n = raidscan_ordercount(p.disks, members, limit);
    if (n <= 0) return false;
    r.orders = int32_t(n);
    if (n >= 2) {
      r.orderrows = raidscan_orders(p.disks, members, n);
      // Taken again from the list, which can be shorter than the count when there are more than 32
      // members.
      r.orders = int32_t(r.orderrows.size());
    } else {
      // A count of 1 arises only for one disk with one member, and raidscan_orders answers nothing
      // for counts below two.
      devrotation row{};
      for (int32_t i = 0; i < p.disks; i++) row[size_t(i)] = int8_t(i < members ? i : -1);
      r.orderrows.push_back(row);
    }
    if (r.orders == 0) return false;
  }
  r.shifts = raidscan_maxshiftsnum(p.disks, ss, r.parityshifts, r.shiftunit, p);
  // Must precede the record loop, which reads shiftson to set kRcShiftRows.
  if (r.shifts < 2) r.shiftson = false;
  // The table's size in 64 bits, refused above the limit, never allocated.
  __int128 total = __int128(r.stripes) * r.levels * r.delays * r.orders * r.shifts;
  r.nullcount = r.nullperstripe ? r.stripes : 1;
  // Three disks and members with default parameters and 512-byte sectors make 9 stripes x 4 levels
  // x 1 delay x 6 orders x 3 shifts = 648, plus 9 null records.
  if (total + r.nullcount > limit) return false;
  r.total = int64_t(total);
  r.configs.assign(size_t(r.total + r.nullcount), raidscan_config{});
  const uint64_t spanbytes = uint64_t(r.samplespan) * ss;
  for (int32_t s = 0; s < r.stripes; s++)
    for (int32_t l = 0; l < r.levels; l++)
      for (int32_t y = 0; y < r.delays; y++)
        for (int32_t o = 0; o < r.orders; o++)
          for (int32_t h = 0; h < r.shifts; h++) {
            raidscan_config& c = r.configs[size_t(r.index(s, l, y, o, h))];
            c.stripe = uint8_t(s);
            c.level = int8_t(l);
            c.delay = uint8_t(y);
            c.order = o;
            c.shift = h;
            const uint8_t t = r.types[size_t(l)];
            // Row steps apply only while stripe times delay is below the span; with a 1 MiB span,
            // a 1 MiB stripe already moves by the span.
            if (r.shiftson && r.stripebytes(c) * r.delayof(c) < spanbytes &&
                (rotating(t) || (r.orders == 1 && dynamic(t))))
              c.flags |= kRcShiftRows;
          }
  for (int32_t i = 0; i < r.nullcount; i++) {
    raidscan_config& c = r.configs[size_t(r.total + i)];
    c.flags = kRcNull;
    c.stripe = uint8_t(r.nullperstripe ? i : 0);
    c.level = -1;
  }
  r.prepared = true;
  return true;
}

int64_t raidscan_ishift2LBA(const raidscan_config& c, const raidscan_prepared& r) {
  // With unit 2, 64 KiB stripes, 512-byte sectors and delay 1, shift 1 is 2 x 128 = 256 sectors.
  // The data offset is not included.
  if (c.flags & kRcShiftRows)
    return int64_t(c.shift) * r.shiftunit * int64_t(r.stripebytes(c) / r.sectorsize) *
           int64_t(r.delayof(c));
  return int64_t(c.shift) * r.samplespan;
}

std::u16string raidscan_configtext(const raidscan_prepared& r, const raidscan_config& c,
                                   bool scores, bool extended, int32_t mean, size_t capacity) {
  std::u16string out;
  if ((c.flags & kRcNull) || c.level < 0 || c.level >= r.levels) return out;
  static const char* const kTags[] = {"R0", "oth", "R4", "R5f ", "R5b ", "R5bd", "R5fd",
                                      "R6f ", "R6b ", "R6bd", "R6fd"};
  const uint8_t t = r.types[size_t(c.level)];
  const char* tag = t < 11 && t != 1 ? kTags[t] : "oth";
  auto put = [&](const std::string& s) { out.append(s.begin(), s.end()); };
  put(tag);
  if (r.orders > 1 && c.order >= 0 && c.order < int32_t(r.orderrows.size())) {
    // The capacity only chooses between digits and the order's index; it does not cut the finished
    // text. "R5bd" with 3 disks needs 8 characters.
    if (out.size() + 1 + size_t(r.disks) <= capacity) {
      out += u' ';
      for (int32_t i = 0; i < r.disks && i < kRsOrderWidth; i++) {
        const int8_t d = r.orderrows[size_t(c.order)][size_t(i)];
        out += d < 0 ? u'N' : char16_t("0123456789abcdef"[d & 15]);
      }
    } else {
      put(" o:" + std::to_string(c.order));
    }
  }
  if (r.delayof(c) > 1) put(" d:" + std::to_string(r.delayof(c)));
  if (scores && extended) {
    char buf[32];
    // Below 1000 the leading zero is dropped: 75 reads (.075), 1234 reads (1.234).
    if (mean < 1000) std::snprintf(buf, sizeof buf, " (.%03d)", mean);
    else std::snprintf(buf, sizeof buf, " (%d.%03d)", mean / 1000, mean % 1000);
    put(buf);
  }
  return out;
}

}  // namespace vorn
