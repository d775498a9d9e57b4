// The ReFS driver: the ReFS entry of the driver table. It recognises the ReFS boot record (the
// copy at the volume's start and the backup in its last sector), fills, compares and updates the
// ReFS parameter record, and confirms a volume by its superblock, checkpoints, container-band
// tables and object tables, reading the label on the way.
#pragma once

#include <memory>
#include <span>

#include "unixfs/refsdrv_boot.h"
#include "volumes/tfsdrv.h"

namespace vorn {

// View types of the boot record views that setinitparamsex reads.
constexpr uint32_t kViewTypeRefsBoot = 145;
constexpr uint32_t kViewTypeRefsBootCopy = 146;

class trefsdrv : public tfsdrv {
 public:
  trefsdrv();
  static std::unique_ptr<tfsdrv> Init();

  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override;
  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  void setinitparams(std::span<const uint8_t> boot, void* block) const override;
  void setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                           void* block) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  bool initparams_testfs(device* dev, void* block, uint8_t& copygrade, uint8_t& startgrade,
                         int32_t owner, bool& aborted, TPopStatusRec* progress) const override;
  bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize, fsbootrecog& out,
                      bool primary, int64_t position) const override;
  bool boot_candidate(std::span<const uint8_t> sector) const override;
  bool open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* block,
                          uint8_t& scanrange, int64_t& rangestart,
                          int64_t& rangeend) const override;
  std::unique_ptr<tvolume> open_volume(device* dev, void* block) const override;
  int32_t scan_module_id() const override;
  // The parameters of volume start `candidate` of the ReFS scan module; keep: the user opens the
  // parameters (no automatic reconstruction).
  bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                             int32_t candidate, bool keep, void* block) const override;

  uint8_t flag = 1;
  refs_initparams block{};
};

// Confirms a volume (slot 6) on the record: grades of the two object-table copies; true when
// one of them is 1, 2 or 4, the record then holds the tables chosen, the band shift and the label.
bool refs_testfs(device* dev, refs_initparams& p, refs_readargs args);

}  // namespace vorn
