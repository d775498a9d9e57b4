// The HFS+ driver: the HFS+ entry of the driver table. It recognises HFS Plus and HFSX volume
// headers (the copy at the volume's start and the backup before its end), fills, compares and
// updates the HFS+ parameter record, grades a volume by its catalog B-tree (reading the label
// on the way), and opens the volume object. The open-volume dialog and its question live in
// hfsdrv_open.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "partitions/fsbootrecog.h"
#include "partitions/parttest.h"
#include "unixfs/hfsdrv_disk.h"
#include "volumes/logerror.h"
#include "volumes/tfsdrv.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// View types of the header views that setinitparamsex reads.
constexpr uint32_t kViewTypeHfsHeader = 141;
constexpr uint32_t kViewTypeHfsBackup = 142;
// The HFS+ scan module's bit in the device-scan module mask.
constexpr int32_t kHfsScanModule = 5;

class thfsdrv : public tfsdrv {
 public:
  thfsdrv();
  // The driver of the driver table.
  static std::unique_ptr<tfsdrv> Init();

  bool initparams_isbootbackup(const void* block, const void* candidate) const override;
  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override;
  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  // Fills the record from a header of unknown position (no grades, no positions).
  void setinitparams(std::span<const uint8_t> boot, void* block) const override;
  void setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                           void* block) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  // startgrade gets the volume's grade (also kept as the record's test grade); copygrade stays.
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
  bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                             int32_t candidate, bool withparams, void* block) const override;

  uint8_t flag = 1;
  hfs_initparams block{};
};

// An allocation block size recognition accepts: a power of two of at least 512.
bool hfs_blocksize_ok(uint32_t blocksize);

// A B-tree node size the header may give: a power of two from 512 to 32,768.
bool hfs_nodesize_ok(uint32_t nodesize);

// Recognises a volume header (the first 512 bytes) read at a device position: the start copy
// (primary) or the backup copy.
bool hfs_recognize(std::span<const uint8_t> header, bool primary, int64_t position,
                   fsbootrecog& out);
// Fills the record (zeroed first) from a header; a block size that recognition refuses
// becomes 4,096.
void hfs_setinitparams(std::span<const uint8_t> header, logerror readstatus, int64_t volstart,
                       int64_t backuppos, testtype startgrade, testtype backupgrade,
                       hfs_initparams& p);

bool hfs_initparams_isbootbackup(const hfs_initparams& p, const hfs_initparams& candidate);
bool hfs_initparams_thesame(const hfs_initparams& a, const hfs_initparams& b, bool strict);
void hfs_initparams_update(hfs_initparams& p, bool setsize, bool setstart, bool setbackup,
                           int64_t value, testtype grade);
// The label: -1 when there is none (empty and not graded good), else the characters copied.
int32_t hfs_getvollabel(const hfs_initparams& p, char16_t* buffer, int32_t capacity);

// Grades the volume by its catalog B-tree header (1 consistent, 4 damaged, 3 not HFS+) and
// reads the label from the first leaf; the grade, the catalog node size and the label go into
// the record. True when the test ran to its end; false when it could not run or the user
// stopped it (aborted).
bool hfs_initparams_testfs(device* dev, hfs_initparams& p, bool& aborted, int32_t owner,
                           TPopStatusRec* progress, testtype& grade);

// The volume's end: start + total blocks x block size (saturated).
int64_t hfs_volumeend(const hfs_initparams& p);

}  // namespace vorn
