// How a device is partitioned: detection of the scheme from sector 0 (a table, a file system
// without a table, a GPT behind a protective or hybrid MBR, an Apple map), the logical geometry
// that the MBR entries imply, the reset that starts a reload, and the walk of an MBR slot with
// its chain of extended boot records.
#pragma once

#include <cstdint>
#include <span>

#include "partitions/diskinfo.h"

namespace vorn {

// Largest end (in sectors) the geometry and entry arithmetic keep.
constexpr int64_t kPartMaxSectors = 9999999999999999LL;
// Most links an extended chain is followed over; a longer chain is marked and cut there.
constexpr int32_t kEbrChainMax = 4096;

// Detects the scheme and the MBR geometry of the list (once; a scheme of 0 detects again at
// the next reload). A progress record is created in progress when there is none. A user break
// sets aborted.
void devpart_detect(disk_info* holder, device* dev, TPopStatusRec*& progress, bool& aborted);

// Bits of getentryparams.
constexpr uint8_t kEntryOwnGeometry = 1;     // fits the geometry its own CHS values imply
constexpr uint8_t kEntryDeviceGeometry = 2;  // fits the device's logical geometry
// The geometry an MBR entry (16 bytes) implies and where it ends (sectors); flags as above
// (0 for RAID sets). All 0 for an empty entry.
uint8_t getentryparams(std::span<const uint8_t> entry, uint32_t& heads, uint32_t& sectors,
                       int64_t& end, const device* dev);
// True when the entry's starting CHS (and with checkend its ending CHS, which then decides)
// fits heads x sectors per track; an unusable CHS value fails the start.
bool checkentrygeometry(std::span<const uint8_t> entry, uint32_t heads, uint32_t sectors,
                        bool checkend);
// Takes the MBR geometry into the device where the device's own is only made up.
void UpdateLogGeometryOnDetect(disk_info* holder);
// Prepares a reload: empties the item list, keeps the found volumes (their current grades
// cleared) and notes the device's change counters.
void partitions_reset(disk_info* holder);

// True when an MBR table item starts at the byte position (with requiregood: graded 1 or 2, or
// graded at all and, with requirescanned, searched around).
bool _MBRTablePresent(const partitions_info& list, bool requiregood, bool requirescanned,
                      int64_t position);
// Byte end of an item: a GPT table ends after its last usable LBA; an empty item ends one sector
// after its start.
int64_t getend(const partitions_info& list, int32_t item);
// As getend, but an EBR (kind 4) reaches to the end of its furthest logical partition (the link
// to the next EBR is not counted: that EBR is an item of its own).
int64_t getallocend(const partitions_info& list, int32_t item);

// Inserts MBR slot 0 to 3 (whose raw entry the list's slot item holds) under the root and walks
// its extended chain. The item, or -1 when it could not be inserted.
int32_t LoadPartitionsTablesInfo(disk_info* holder, int32_t slot, TPopStatusRec* progress,
                                 bool& aborted);

// The tracks of an optical disc from its table of contents: false, since the table of contents
// cannot be read on this system.
bool CDROM_insertpartitions(disk_info* holder);

}  // namespace vorn
