// The user's operations on MBR partitions: create one in free space, insert a found volume into
// the tables, change an entry, remove a partition or a table; and the lookups of items by byte
// position. GPT entries are handed to the GPT editing.
#pragma once

#include <cstdint>
#include <optional>

#include "partitions/partman.h"

namespace vorn {

bool _DeviceChangePartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                            std::optional<uint8_t> type, std::optional<uint8_t> boot,
                            std::optional<uint64_t> size, uint8_t flag, uint16_t changecode);
bool _DeviceCreatePartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item);
// removed: the user chose to remove an overlapping item instead, and it was removed.
bool _DeviceInsertPartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                 bool& removed, bool askboot);
bool _DeviceRemovePartitionByNumEx(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                   uint16_t changecode);
bool _DeviceRemovePartitionByNum(TUIObjectCtrl* owner, disk_info* holder, int32_t item);

// The first used file-system item starting exactly at the byte offset, -1.
int32_t partman_ofs_getpnum(const disk_info* holder, uint64_t offset);
// The first used file-system item holding the byte offset; with tables also an MBR table whose
// sector or a GPT table whose header holds it. -1 when none or the device has no list.
int32_t part_get_pnum(const device* dev, bool withtables, uint64_t offset);

}  // namespace vorn
