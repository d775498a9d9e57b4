// The NTFS driver: the NTFS entry of the driver table. It recognises NTFS boot sectors, builds,
// compares and updates NTFS parameter blocks, reads a volume's label, and confirms a block
// against the volume's own $MFT and $MFTMirr before the volume is opened.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "ntfs/ntfsparams.h"
#include "volumes/tfsdrv.h"

namespace vorn {

// View types of the boot sectors that setinitparamsex reads.
constexpr uint32_t kViewTypeNtfsBoot = 11;
constexpr uint32_t kViewTypeNtfsCopy = 12;

class tntfsdrv : public tfsdrv {
 public:
  tntfsdrv();
  // The driver of the driver table (its operations that open volumes included).
  static std::unique_ptr<tfsdrv> Init();

  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override;
  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  bool recognize_boot(std::span<const uint8_t> sector, uint32_t sectorsize, fsbootrecog& out,
                      bool primary, int64_t position) const override;
  bool boot_candidate(std::span<const uint8_t> sector) const override;

  uint8_t flag = 0;
  std::array<uint8_t, kNtfsInitParamsSize> block{};
};

// The operations on the record form of the block.
bool ntfs_initparams_thesame(const initparams& a, const initparams& b, bool strict);
void ntfs_initparams_update(initparams& p, bool resize, bool setstart, bool setcopy,
                            int64_t value, uint8_t grade);
int32_t ntfs_getvollabel(device* dev, const initparams& p, char16_t* buffer, int32_t capacity,
                         uint32_t flags, bool& aborted, int32_t owner);
// Fills p from the boot sector (viewtype 11) or the boot copy (12) at a device position; nil p
// asks only whether the view type is one of them.
bool ntfs_setinitparamsex(device* dev, uint32_t viewtype, int64_t position, initparams* p);

// The volume size that $Bitmap (record 6) and $BadClus (record 8) tell, from the records read at
// the start of an MFT copy: largest, the upper bound of one cluster per bitmap bit, and size,
// the estimate; error when a record is not what it should be.
void mft_volumesize(device* dev, std::span<const uint8_t> records, const initparams& p,
                    int64_t& largest, int64_t& size, bool& error);
// Confirms the block against the $MFT and $MFTMirr copies asked for, writing their grades and
// the MFT source into it; an NTFS volume of other geometry met on the way is described in alt
// (may be nil). A break of the user sets aborted.
bool ntfs_initparams_testfs(device* dev, initparams& p, bool testmft, bool testmirr,
                            initparams* alt, uint32_t flags, bool& aborted, int32_t owner);

}  // namespace vorn
