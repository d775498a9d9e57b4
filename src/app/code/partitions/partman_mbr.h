// MBR and extended-boot-record tables as the partition manager edits them: one entry made in a
// table buffer, the used end of an item, the collision test of a new range with the listed
// items, and the insertion of one partition as a primary, extended or logical partition (or
// handed to the GPT). Every changed table sector goes into the device's journal as a whole
// 512-byte block; nothing is written to the device here.
#pragma once

#include <cstdint>

#include "partitions/partman.h"

namespace vorn {

// Writes one entry into the 512-byte table buffer of the table at tablesec (0: the MBR): absolute
// start, size and the start relative to the table's base, in sectors; slot -1 chooses one and
// keeps the used entries sorted by start. False after "MBR supports up to 2TiB only." or "No
// free entries in the partition table." (with the limits text when showlimits).
bool _makeentry(TUIObjectCtrl* owner, bool showlimits, uint8_t* table, uint64_t tablesec,
                disk_info* holder, bool extendedlba, uint64_t start, uint64_t size,
                uint64_t relstart, uint8_t type, int slot);
// Free entries get boot flag 0, the others keep only bit 7 of it.
void parttable_fixboots(uint8_t* table);
// The slot of the link to the next extended boot record (type 0x05 or 0x0F) of a valid table, -1.
int getnexteno(const uint8_t* table);

// The byte offset where the item's used space ends.
uint64_t part_GetShrinkEndOfs(const partitions_info& list, int32_t item);
// Whether the item's used space reaches past the sector; inside is set when the sector lies in
// the item's free tail (after its used end).
bool part_isLBAlower(const partitions_info& list, int32_t item, bool& inside, uint64_t sector);
// Whether the range (sectors) collides with the item; with an owner the collision is said, and
// with an out index as a "&Remove" question whose answer stores the item to remove.
bool _part_intersect(TUIObjectCtrl* owner, disk_info* holder, int32_t item, int32_t* toremove,
                     bool& inside, bool gptrequest, bool mbrrequest, uint64_t size,
                     uint64_t start);

// Inserts one partition of size sectors at sector start. With placements given nothing is
// written: the possible placements (bits kPlaceBit) and, with placement given, the default are
// returned. Otherwise a placement given (>= 0) is used, else the user chooses one.
bool __DeviceInsertPartition(TUIObjectCtrl* owner, disk_info* holder, uint8_t type,
                             int32_t* toremove, uint16_t changecode, int32_t* placements,
                             int32_t* placement, int32_t source, uint64_t size, uint64_t start);

// Enters a found extended partition (part_isfoundextended) into a free MBR slot with its start
// and size; its extended boot records are kept, so the chain's logical partitions are reachable
// again. False after a message when the MBR cannot take it or it overlaps a listed partition.
bool __DeviceInsertFoundExtended(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                 uint16_t changecode);

// Reading and writing the fields of one table entry (slot 0-3) of a table buffer.
struct mbrentry {
  uint8_t boot = 0, type = 0;
  uint32_t start = 0, count = 0;
};
mbrentry mbr_getentry(const uint8_t* table, int slot);
void mbr_setcount(uint8_t* table, int slot, uint32_t count);
bool mbr_valid(const uint8_t* table);
void mbr_setsignature(uint8_t* table, uint16_t value);
bool mbr_islink(uint8_t type);

}  // namespace vorn
