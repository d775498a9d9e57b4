// The file-system driver: one object per file-system kind, kept in the driver table
// `fsdrivers`. Each file system derives its driver and overrides the operations it supports;
// the base answers "none" for each of them. A driver keeps the parameter block that describes
// one volume of its kind (its `initparams`): the partition list copies such blocks into its
// found-volume records and hands them back to the driver for comparing, updating, testing and
// reading the label.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vorn {

struct device;
struct TPopStatusRec;
struct fsbootrecog;

class tfsdrv {
 public:
  virtual ~tfsdrv() = default;

  // Slot 1: true when the two parameter blocks describe the same volume; strict asks that
  // sizes agree too.
  virtual bool initparams_thesame(const void* a, const void* b, bool strict) const {
    (void)a, (void)b, (void)strict;
    return false;
  }
  // Slot 2: writes a volume size (resize), or a grade with its position for the volume's
  // start (setstart) or its boot copy (setcopy), into the block.
  virtual void initparams_update(void* block, bool resize, bool setstart, bool setcopy,
                                 int64_t value, uint8_t grade) const {
    (void)block, (void)resize, (void)setstart, (void)setcopy, (void)value, (void)grade;
  }
  // Slot 3: reads the volume's label into buffer (room for capacity units and a terminator):
  // its length, 0 for an empty label, negative when it could not be read. A break of the user
  // sets aborted.
  virtual int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                              uint32_t flags, bool& aborted, int32_t owner) const {
    (void)dev, (void)block, (void)flags, (void)aborted, (void)owner;
    if (buffer && capacity >= 0) buffer[0] = 0;
    return -1;
  }
  // Slot 6: tests the block against the device and writes the grades found (`testtype`);
  // true when the test ran. Called only for drivers whose `paramtest` is set.
  virtual bool initparams_testfs(device* dev, void* block, uint8_t& copygrade, uint8_t& startgrade,
                                 int32_t owner, bool& aborted, TPopStatusRec* progress) const {
    (void)dev, (void)block, (void)copygrade, (void)startgrade, (void)owner, (void)aborted,
        (void)progress;
    return false;
  }
  // Slot 7: true when sector (512 bytes read at the byte position) is a boot sector of this file
  // system in the reading asked: as the volume's first sector (primary) or as its boot copy.
  // Fills out with the file system, the grade of that reading, where the volume lies and how
  // large it is. sectorsize is the device's.
  virtual bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                              fsbootrecog& out, bool primary, int64_t position) {
    (void)sector, (void)sectorsize, (void)out, (void)primary, (void)position;
    return false;
  }
  // Slot 10: the scan-module kind of the file system; 0: none.
  virtual int32_t scan_module_id() const { return 0; }

  // Set by drivers whose parameter blocks may be tested with initparams_testfs.
  uint8_t paramtest = 0;
  // The driver's own parameter block and its size in bytes (nil and 0: none).
  void* params = nullptr;
  uint32_t paramsize = 0;
};

// The driver table, indexed by the file-system kind minus one: FAT (FAT12/16), FAT again
// (FAT32), NTFS, exFAT, ext2/3/4, HFS+, ReFS. Filled once at start-up; an empty entry means
// that kind cannot be recognised or tested.
constexpr int kFsDrivers = 7;
extern std::array<tfsdrv*, kFsDrivers> fsdrivers;
// The driver of file-system kind fs (1 to 7), nil for any other kind or an empty entry.
tfsdrv* fsdriver(int32_t fs);

// Initialisation hook of the recovery unit, called once by the main procedure.
void volprocs_initialize();

}  // namespace vorn
