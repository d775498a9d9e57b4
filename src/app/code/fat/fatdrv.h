// The FAT and exFAT drivers: the entries of the driver table for FAT12/16/32 (`tfatdrv`, twice)
// and exFAT (`texfatdrv`). They recognise boot sectors and their copies, fill, compare and
// update the parameter record `fat_initparams`, read a volume's label, test an exFAT root, and
// open the volume object. The final forms (`tfatdrvex`, `texfatdrvex`) add the operations that
// open volumes and name the scan modules.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "fat/fatparams.h"
#include "volumes/tfsdrv.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// The driver kinds.
constexpr uint8_t kFatDrvFat = 0, kFatDrvExFat = 1;
// Device-scan module numbers of the FAT and exFAT scans.
constexpr int32_t kFatScanModule = 2, kExFatScanModule = 3;
// The FAT32 backup boot sector a boot view's copy stands for, and its place.
constexpr uint32_t kFat32CopySector = 6;

class tfatdrv : public tfsdrv {
 public:
  tfatdrv();
  // The driver of the driver table (the final form).
  static std::unique_ptr<tfsdrv> Init();

  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override;
  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  void setinitparams(std::span<const uint8_t> boot, void* block) const override;
  // The block of a reading: a copy reading gives the volume's start too (with no start grade).
  void setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                           void* block) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize, fsbootrecog& out,
                      bool primary, int64_t position) const override;
  bool boot_candidate(std::span<const uint8_t> sector) const override;

  uint8_t kind = kFatDrvFat;
  fat_initparams block;
};

class texfatdrv : public tfatdrv {
 public:
  texfatdrv();
  static std::unique_ptr<tfsdrv> Init();

  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  void setinitparams(std::span<const uint8_t> boot, void* block) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  // copygrade receives 0 and startgrade the root directory's grade.
  bool initparams_testfs(device* dev, void* block, uint8_t& copygrade, uint8_t& startgrade,
                         int32_t owner, bool& aborted, TPopStatusRec* progress) const override;
  bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize, fsbootrecog& out,
                      bool primary, int64_t position) const override;
  bool boot_candidate(std::span<const uint8_t> sector) const override;
};

class tfatdrvex : public tfatdrv {
 public:
  bool open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* block,
                          uint8_t& scanrange, int64_t& rangestart,
                          int64_t& rangeend) const override;
  std::unique_ptr<tvolume> open_volume(device* dev, void* block) const override;
  int32_t scan_module_id() const override { return kFatScanModule; }
  // The parameters of the device's FAT search candidate (the scan module's found volume of the
  // same index); false without one.
  bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                             int32_t candidate, bool withparams, void* block) const override;
};

class texfatdrvex : public texfatdrv {
 public:
  bool open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* block,
                          uint8_t& scanrange, int64_t& rangestart,
                          int64_t& rangeend) const override;
  std::unique_ptr<tvolume> open_volume(device* dev, void* block) const override;
  int32_t scan_module_id() const override { return kExFatScanModule; }
  // The parameters of the exFAT module's volume entry of that index; false without one.
  bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                             int32_t candidate, bool withparams, void* block) const override;
};

// The operations on the record form.
bool fat_initparams_thesame(const fat_initparams& stored, const fat_initparams& given,
                            bool comparesize);
void fat_initparams_update(fat_initparams& p, bool resize, bool setstart, bool setcopy,
                           int64_t value, uint8_t grade);
// Fills p from the boot sector (boot views) or its copy at a device position; nil p asks only
// whether the view type belongs to the driver kind.
bool fat_setinitparamsex(device* dev, bool exfat, uint32_t viewtype, int64_t position,
                         fat_initparams* p);
int32_t fat_getvollabel(device* dev, const fat_initparams& p, char16_t* buffer, int32_t capacity,
                        uint32_t flags, bool& aborted, int32_t owner);
int32_t exfat_getvollabel(device* dev, const fat_initparams& p, char16_t* buffer,
                          int32_t capacity, uint32_t flags, bool& aborted, int32_t owner);
// The exFAT root test: true when it ran; rootgrade receives the root directory's grade.
bool exfat_initparams_testfs(device* dev, const fat_initparams& p, uint8_t& rootgrade,
                             int32_t owner, bool& aborted, TPopStatusRec* progress);
bool fat_recognize_boot(bool exfat, std::span<const uint8_t> sector, uint32_t sectorsize,
                        fsbootrecog& out, bool primary, int64_t position);

}  // namespace vorn
