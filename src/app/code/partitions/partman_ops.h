// The partition manager's operations on a list item: which action applies, restoring a boot
// sector from its copy, the active flag, boot signatures, switching the GPT off and on, writing
// boot sectors, and applying the held partitioning changes.
#pragma once

#include <cstdint>

#include "partitions/partman.h"

namespace vorn {

// `partaction`: the partition manager's actions (menu command 1073 + code).
using partaction = int32_t;
constexpr partaction kActNone = 0, kActInsert = 1, kActRemove = 2, kActCreate = 3,
                     kActRestoreBoot = 4, kActBootSignature = 6, kActActive = 7, kActGptOff = 8,
                     kActGptOn = 9, kActBootSectors = 10;

partaction PartMan_GetAction(disk_info* holder, int32_t item, partaction wanted);
partaction PartMan_GetGPTResetAction(disk_info* holder);

bool PartMan_RestoreFromBCopy(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                              bool& removed, bool ask);
bool PartMan_ToggleBootable(TUIObjectCtrl* owner, disk_info* holder, int32_t item);
bool PartMan_ResetMBR(TUIObjectCtrl* owner, disk_info* holder, int32_t item);
bool PartMan_ResetGPT(TUIObjectCtrl* owner, disk_info* holder, bool on);

bool PartMan_MakingBootDiskAllowed(const partitions_info& list, int32_t item);
int32_t PartMan_GetBootDiskPNumAllowed(const partitions_info& list, int32_t item);
bool PartMan_DevMakingBootDiskAllowed(const partitions_info& list, int32_t item);
bool PartMan_MakeBootDisk(TUIObjectCtrl* owner, disk_info* holder, int32_t item);

// Applies the partition manager's held changes (after the error and gap questions); false when
// there are none or the user said No.
bool PartManApply(TUIObjectCtrl* owner, disk_info* holder);
bool PartManApplyRequestAndBackup(TUIObjectCtrl* owner, disk_info* holder);

}  // namespace vorn
