// The ext2/3/4 driver: the ext entry of the driver table. It recognises superblocks (primary and
// backup copies), fills, compares and updates the ext parameter record, reads a volume's label,
// confirms a record against the device (descriptor table, root inode, root directory), and
// opens the volume object. The open-volume dialog and its questions live in extfsdrv_open.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "partitions/fsbootrecog.h"
#include "partitions/parttest.h"
#include "unixfs/extfsdrv_disk.h"
#include "volumes/tfsdrv.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// View types of the superblock views that setinitparamsex reads.
constexpr uint32_t kViewTypeExtSuper = 128;
constexpr uint32_t kViewTypeExtSuperCopy = 129;
// The ext scan module's bit in the device-scan module mask.
constexpr int32_t kExtScanModule = 4;

// The labels of the open-volume dialog's values (also named when a value cannot be used).
inline constexpr const char16_t* kExtLblStart = u"Start Offset:";
inline constexpr const char16_t* kExtLblBlocks = u"Blocks Number:";
inline constexpr const char16_t* kExtLblBlockSize = u"Block Size:";
inline constexpr const char16_t* kExtLblBlocksPerGroup = u"Blocks per Group:";
inline constexpr const char16_t* kExtLblInodesPerGroup = u"Inodes per Group:";
inline constexpr const char16_t* kExtLblInodes = u"Inodes Number:";
inline constexpr const char16_t* kExtLblInodeSize = u"Inode Size:";
inline constexpr const char16_t* kExtLbl64Bit = u"64-bit support";
inline constexpr const char16_t* kExtLblDescSize = u"Group Descriptor Size:";
inline constexpr const char16_t* kExtLblDescBlock = u"Group Descriptor Block:";
inline constexpr const char16_t* kExtLblFlex = u"Groups per Flex:";
inline constexpr const char16_t* kExtLblMetaBg = u"meta_bg feature";
inline constexpr const char16_t* kExtLblFirstMetaBg = u"First Meta BGroup:";

class textfsdrv : public tfsdrv {
 public:
  textfsdrv();
  // The driver of the driver table.
  static std::unique_ptr<tfsdrv> Init();

  bool initparams_thesame(const void* a, const void* b, bool strict) const override;
  void initparams_update(void* block, bool resize, bool setstart, bool setcopy, int64_t value,
                         uint8_t grade) const override;
  int32_t getvollabel(device* dev, const void* block, char16_t* buffer, int32_t capacity,
                      uint32_t flags, bool& aborted, int32_t owner) const override;
  // Fills the record from a superblock of unknown position (no grades, no positions).
  void setinitparams(std::span<const uint8_t> boot, void* block) const override;
  void setinitparams_found(std::span<const uint8_t> boot, const fsbootrecog& found,
                           void* block) const override;
  bool setinitparamsex(device* dev, uint32_t viewtype, int64_t position,
                       void* block) const override;
  // startgrade gets the volume's grade (as exFAT's root test does), copygrade 0.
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
  extfs_initparams block{};
};

// The grade of a superblock (its first 512 bytes): 1 or 3.
testtype testextfsbootsector(std::span<const uint8_t> sb);
// The title of the volume a superblock describes: "Ext4", "Ext3" or "Ext2".
const char16_t* extfs_title(std::span<const uint8_t> sb);
// Where the volume of a superblock found at position lies, and where its other copy is. A
// superblock of a group other than 0 counts as a backup wherever it was found.
void get_buf_boot_extFS_ex(std::span<const uint8_t> sb, bool primary, int64_t& volstart,
                           int64_t position, int64_t& volsize, int64_t& other);
// Fills the record (zeroed first) from a superblock.
void extfs_setinitparams(std::span<const uint8_t> sb, int64_t volstart, int64_t backuppos,
                         testtype primarygrade, testtype backupgrade, extfs_initparams& p);

bool extfs_initparams_thesame(const extfs_initparams& a, const extfs_initparams& b, bool exact);
void extfs_initparams_update(extfs_initparams& p, bool setsize, bool setprimary, bool setbackup,
                             int64_t value, testtype grade);

// True when every value that divides or sizes a buffer is usable: block size a power of two
// from 1 KiB to 16 MiB, blocks and inodes per group at least 1, inode size a power of two from
// 128 to the block size, descriptor size 32 (or a power of two from 64 to the block size with
// 64-bit numbers), groups per flexible group at least 1, a start at or after the device's first
// byte, block count x block size (and the volume's end) within int64.
// why (may be nil) gets the dialog label of the first value that is not.
bool extfs_params_valid(const extfs_initparams& p, const char16_t** why = nullptr);

// Confirms the record against the device: the descriptor table, the root inode and the root
// directory's first block. grade: 1, 3 or 4 (also kept as the record's test grade); second is
// always 0. A break by the user sets brk and gives false without a grade.
bool extfs_initparams_testfs(device* dev, extfs_initparams& p, TPopStatusRec* progress, bool& brk,
                             int32_t owner, testtype& grade, testtype& second);

// The block holding group's descriptor and its offset there (meta block groups included).
int64_t extfs_get_gecluster(const extfs_initparams& p, uint32_t group, uint32_t& offset);

}  // namespace vorn
