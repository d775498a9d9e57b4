// The file-system driver: the stateless entry point of one file-system kind, kept in the driver
// table `fsdrivers`. It recognises boot sectors, holds and compares volume parameters, opens
// volumes and names its scan module.
//
// Rules for drivers: derive from `tfsdrv` and override the operations the file system
// supports (the base answers "none" for each). A driver keeps the parameter block that
// describes one volume of its kind (its `initparams`, a plain record whose layout belongs to
// the file system): point `params` at it and set `paramsize`. The partition list copies such
// blocks byte for byte into its found-volume records and hands them back to the driver for
// comparing, updating, testing and reading the label.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vorn {

struct device;
struct fsbootrecog;
struct TPopStatusRec;
class tvolume;
class TUIObjectCtrl;
class tdevscan_module;

class tfsdrv {
 public:
  tfsdrv() = default;  // Init
  tfsdrv(const tfsdrv&) = delete;
  tfsdrv& operator=(const tfsdrv&) = delete;
  virtual ~tfsdrv() = default;

  // Slot 0: true when candidate (a block taken from another boot sector) describes the boot
  // backup of the volume of block.
  virtual bool initparams_isbootbackup(const void* block, const void* candidate) const;
  // Slot 1: true when the two blocks describe the same volume; strict asks that sizes agree.
  virtual bool initparams_thesame(const void* a, const void* b, bool strict) const;
  // Slot 2: writes a volume size (resize), or a grade with its position for the volume's start
  // (setstart) or its boot copy (setcopy), into the block.
  virtual void initparams_update(void* block, bool resize, bool setstart, bool setcopy,
                                 int64_t value, uint8_t grade) const;
  // Slot 3: the volume's label into buffer (room for capacity units and a terminator): its
  // length, 0 for an empty label, negative when it could not be read; a user's break sets
  // aborted.
  virtual int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                              uint32_t flags, bool& aborted, int32_t owner) const;
  // Slot 4: fills a block from a boot sector; the base does nothing.
  virtual void setinitparams(std::span<const uint8_t> boot, void* block) const;
  // Slot 4 as the partition search calls it: fills a block from a boot sector it recognised, with
  // the positions and grades of that reading. The base runs setinitparams and writes the grades
  // and positions through initparams_update; a driver whose block needs the positions while it
  // is being filled (ext: where the volume starts when only a backup superblock was read)
  // overrides it.
  virtual void setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                                   void* block) const;
  // Slot 5: fills a block from the boot sector at a device position.
  virtual bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                               void* block) const;
  // Slot 6: tests the block against the device and writes the grades found (`testtype`);
  // true when the test ran. Called only for drivers whose `paramtest` is set.
  virtual bool initparams_testfs(device* dev, void* block, uint8_t& copygrade,
                                 uint8_t& startgrade, int32_t owner, bool& aborted,
                                 TPopStatusRec* progress) const;
  // Slot 7: recognises a boot sector of this kind.
  virtual bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize,
                              fsbootrecog& out, bool primary, int64_t position) const;
  // Slot 8: completes a block, asking the user when ask is set. scanrange (in and out): a scan
  // of the volume's range is wanted; its range comes back in rangestart and rangeend.
  virtual bool open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* block,
                                  uint8_t& scanrange, int64_t& rangestart,
                                  int64_t& rangeend) const;
  // Slot 9: the opened volume, or nil when it cannot be opened. Runs on a worker that holds
  // the device.
  virtual std::unique_ptr<tvolume> open_volume(device* dev, void* block) const;
  // Slot 10: the bit number of the file system's module in the device-scan module mask; 0:
  // none.
  virtual int32_t scan_module_id() const;
  // Slot 11: a block from a device-scan result.
  virtual bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                                     int32_t candidate, bool withparams, void* block) const;
  // False when `recognize_boot` surely refuses the sector in both readings, told from a few of
  // its bytes (a signature, a field with few allowed values); true says nothing. Lets callers
  // that test every sector of a device pass over the driver cheaply.
  virtual bool boot_candidate(std::span<const uint8_t> sector) const;

  // Runs `open_volume` on a worker thread that holds the device (the progress window after
  // 500 ms) and returns its result.
  std::unique_ptr<tvolume> open_volume_call(device* dev, void* block) const;
  // Opens the parameters of a volume the device scan found: `devscan_volume_params` fills the
  // driver's block, then `open_volume_params` completes it. False without a parameter block.
  bool devscan_volume_paramsex(TUIObjectCtrl* owner, device* dev, tdevscan_module* module,
                               bool nocandidate, int32_t candidate, bool withparams);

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
