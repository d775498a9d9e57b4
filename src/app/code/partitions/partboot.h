// What a sector is: a boot sector (or boot copy) of a file system, recognised by the drivers of
// the driver table, or a partition table. A sector that a driver reads two ways (as a volume's
// first sector and as another volume's boot copy) keeps one reading when the grades, the sign
// of the volume start or its alignment tell them apart.
#pragma once

#include <cstdint>
#include <span>

#include "editor/viewt.h"
#include "partitions/diskinfo.h"
#include "partitions/fsbootrecog.h"

namespace vorn {

class tfsdrv;

// One reading of a boot test, with the alignment of its volume start.
struct fsbootreading {
  uint8_t recognized = 0;
  tfsdrv* drv = nullptr;
  fsbootrecog rec;
  uint8_t sectoraligned = 0;  // the volume start is a multiple of the sector size
  uint8_t blockaligned = 0;   // ... of the alignment block (or off it by a power of two >= 4 KiB)
  uint8_t cylaligned = 0;     // ... on a cylinder boundary of the device's logical geometry
};
// The two readings: [0] the sector as a boot copy, [1] as the volume's first sector.
struct fsbootresult {
  fsbootreading r[2];
  fsbootreading& copy() { return r[0]; }
  fsbootreading& start() { return r[1]; }
};

// The two-way boot test of the sector (512 bytes at byte position) for file system fs (1 to 7).
// With requiresig the FAT, FAT32, NTFS and exFAT readings need the 0xAA55 signature. Nothing is
// recognised for another fs or an empty driver slot.
void fstestbootex(int32_t fs, device* dev, uint32_t sectorsize, fsbootresult& res,
                  std::span<const uint8_t> sector, bool requiresig, bool ascopy, bool asstart,
                  int64_t position, uint32_t alignblock);

// What a buffer holds.
struct bootbuftype {
  bool istable = false;  // a partition table
  int32_t fs = 0;        // a file system's boot sector (or copy), 0 none
  bool iscopy = false;   // the boot copy reading won
  int64_t volsize = 0;   // bytes, from the boot sector (0 for the FAT fallback)
};
// Tests the file systems of fslist in order; the first with a recognised reading wins (its
// start reading when recognised, else its copy reading).
bool get_buf_boot_type_fs(device* dev, std::span<const uint8_t> sector,
                          std::span<const int32_t> fslist, bool requiresig, int64_t position,
                          bootbuftype& out);
// A boot sector of any file system that may lie at the position, else a partition table, else a
// FAT12/16 boot sector by its BIOS parameter block alone.
bool get_buf_boot_type(device* dev, std::span<const uint8_t> sector, int64_t position,
                       bootbuftype& out);
// The view type of a boot sector (or its copy) of file system fs; 0 when it has none.
viewt get_fsboot_viewtype(int32_t fs, bool iscopy);
// The view type that suits the 512 bytes at the position: a table, a boot sector or boot copy,
// else the editor's default view type.
viewt _get_bootsector_viewtype(device* dev, int64_t position);

// The signature and exactly one non-empty entry, of type 0xEE.
bool legacyMBRofGPT(std::span<const uint8_t> sector);
// The signature, exactly one entry of type 0xEE and at least one other non-empty entry.
bool hybridMBRofGPT(std::span<const uint8_t> sector);

}  // namespace vorn
