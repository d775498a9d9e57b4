// The Apple partition map: recognising it behind sector 0, and loading its entries into the
// partition list. A driver descriptor with another block size switches the list to that size.
#pragma once

#include <cstdint>
#include <span>

#include "partitions/diskinfo.h"

namespace vorn {

// Most map entries read; a map claiming more is graded 4.
constexpr uint32_t kAppleMaxEntries = 65536;

// Loads the map whose first entry lies at block maplba: the map item, -1 when none.
int32_t partApple_Load(disk_info* holder, TPopStatusRec* progress, int64_t maplba, bool& aborted);
// Enters the map item (an entry of the device root) from its first map entry; -1 when none.
int32_t partApple_InsertTable(disk_info* holder, testtype grade, int64_t size, int64_t start,
                              std::span<const uint8_t> firstentry);
// True when block 1 holds the map's own entry. buffer holds sector 0 in its first bytes and
// has room for two sectors; block 1 is read behind it when the buffer does not hold it yet.
bool devpart_isApple(device* dev, std::span<uint8_t> buffer, uint32_t bytes,
                     TPopStatusRec* progress, bool& aborted);

}  // namespace vorn
