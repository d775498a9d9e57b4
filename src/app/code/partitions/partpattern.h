// Where, around a position, boot sectors, boot copies and tables of lost partitions are looked
// for: range scans that read a stretch of the device in large chunks and test every 512-byte
// step in memory, and fixed probes at track, cylinder and alignment boundaries, at fixed
// distances (100, 128, 350 MiB) and near the device's end. With the list's old search on, the
// scans are replaced by the fixed probes.
#pragma once

#include <cstdint>

#include "partitions/partprobe.h"

namespace vorn {

// Bits of part_searchboot_ofsflags:
// a search before the position (and the table test in the scan after it);
constexpr uint32_t kOfsBefore = 0x1;
// probes one track, 63 and 64 units and an alignment block after it;
constexpr uint32_t kOfsAfter = 0x2;
// 100 and 350 MiB after it, or 128 MiB from the device's start;
constexpr uint32_t kOfsFar = 0x4;
// the next cylinder and alignment boundaries.
constexpr uint32_t kOfsBoundary = 0x8;

// Scans from first towards otherend (forward: first included, otherend not; backward: from one
// step below first down to otherend included), testing starts and/or copies at every step and,
// with tabletest, tables at whole sectors. shortread is set when a read delivered less than
// asked.
void part_searchrange(partsearch& s, bool asstart, bool ascopy, int64_t first, int64_t otherend,
                      bool tabletest, bool& shortread);
// A scan before the position (or over the device's start or end) and, after a short read, the
// fixed probes that follow it. unit: the volume's bytes per sector (0: the sector size).
void part_searchboot(partsearch& s, bool asstart, int64_t unit, int64_t position);
// Fixed probes after a table's position (bit 0 the position itself, bit 1 track and alignment
// distances, bit 2 the 100 and 350 MiB distances).
void TestTblStartStartBoots(partsearch& s, int64_t unit, int64_t position, uint32_t flags);
// The pattern around a partition's start or end that the kOfs bits select.
void part_searchboot_ofsflags(partsearch& s, int64_t unit, uint32_t flags, int64_t position);

}  // namespace vorn
