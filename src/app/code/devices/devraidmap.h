// RAID layout arithmetic: which data block or parity a member holds in a row of a layout, the
// standard layouts written into and recognised in a rotation table, the size of a set, and the
// mapping of a set sector onto a member. Pure: no I/O, no errors; impossible layouts show as a
// size of 0 or as sectors that map to no member.
#pragma once

#include <cstdint>

#include "devices/devraid.h"

namespace vorn {

// The data block (of the cycle) that member m holds in row r of layout kind, kRotP or kRotQ for
// parity; -1 for the kinds without an arithmetic layout. A delay of 0 counts as 1.
int32_t raid_dev2data(uint32_t kind, uint32_t n, uint32_t delay, uint32_t row, uint32_t member);
// Writes the standard layout of kind into the record's rotation table.
void raid_setrotation(uint32_t kind, raidparams& r);
// The kind a table spells out: kinds 0, 1, 12 and 13 unchanged; else the first standard kind
// (the double-parity ones only when allowed) whose layout equals the table, its delay stored
// in delay; else kRaidCustom.
uint32_t raid_gettype(uint32_t kind, uint32_t n, bool allowdouble, const raidrottable& t,
                      uint32_t& delay);
// Derives the set's size, the table's reverse index and data-block count, the sizes of NULL
// members without a path and the on-demand flags; with rebuild the table of kinds 2 to 10 is
// written first. Call it after any change of members, kind, stripe, delay, sector size or table.
void raid_updatesize(raidparams& r, bool rebuild);

// Where a run of set sectors lies.
enum class raidmapkind {
  member,  // on `member`, at `sector`, `length` sectors contiguous there
  none,    // on no member: a block the table does not place, a write to a read-only layout,
           // kind 13, or past the end of a spanned set
  beyond,  // a stripe member shorter than the layout (calculation sets): reads as zeros
};

struct raidmapping {
  raidmapkind kind = raidmapkind::none;
  int32_t member = -1;
  uint64_t sector = 0;  // member sector, in sectors of the set, without the member's start
  uint64_t length = 0;  // sectors that lie on the member contiguously (at most the request)
  int32_t row = 0;      // row within the cycle (custom tables)
  int32_t parity = -1;  // member with P parity of the row (kinds 2 to 6), the mirror copy
                        // of a two-member mirror, else -1
};

// Maps n set sectors from s (n > 0) for a read (write false) or a write.
raidmapping raid_mapsector(const raidparams& r, uint64_t s, uint64_t n, bool write);

}  // namespace vorn
