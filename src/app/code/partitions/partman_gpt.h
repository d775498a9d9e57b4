// GPT editing: entries inserted, changed and removed, and the whole GPT (protective MBR, both
// headers and both entry arrays with their CRC-32s) written into the device's journal.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "partitions/partman.h"

namespace vorn {

// Whether the header's CRC matches with the signature taken as "EFI PART" (a header whose
// signature was switched off passes); the header is not changed.
bool TestCRCDefCSign(std::span<const uint8_t> header);
// Fills the sector-sized buffer with the header the next write will use.
bool partman_getGUIDheader(TUIObjectCtrl* owner, disk_info* holder, uint32_t size, uint8_t* header);
// The entry array the header describes (zeros for a new GPT unless forced); empty on refusal.
std::optional<std::vector<uint8_t>> partman_getGUIDentries_ex(TUIObjectCtrl* owner,
                                                               disk_info* holder,
                                                               const uint8_t* header, bool force);
std::optional<std::vector<uint8_t>> partman_getGUIDentries(TUIObjectCtrl* owner, disk_info* holder,
                                                            const uint8_t* header);
// The entry to use for the unique GUID (reused, or after the last used one); -1 when full.
int32_t partman_newGUID(const uint8_t* header, std::vector<uint8_t>& entries, GUID& unique);
// The first and last usable LBA of the header to be written; both 0 when there is none.
void partman_GUIDGetUsed(TUIObjectCtrl* owner, disk_info* holder, uint64_t& first, uint64_t& last);
// Journals the protective MBR (for a new GPT) and both copies; the header ends describing the
// second copy. False only when the journal is full.
bool partman_GUIDupdate(TUIObjectCtrl* owner, disk_info* holder, uint8_t* header,
                        uint16_t changecode, std::vector<uint8_t>& entries, uint32_t headerlength);

bool __DeviceInsertGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, uint8_t type,
                                 int32_t* toremove, uint16_t changecode, int32_t source,
                                 uint64_t size, uint64_t start);
bool _DeviceChangeGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                std::optional<uint8_t> type, std::optional<uint8_t> active,
                                std::optional<uint64_t> size, bool renew, uint16_t changecode);
bool _DeviceRemoveGUIDPartition(TUIObjectCtrl* owner, disk_info* holder, int32_t item,
                                uint16_t changecode);

}  // namespace vorn
