// An attribute list built from a file's MFT records, in the on-disk $ATTRIBUTE_LIST entry form
// (32 bytes each, names left out), sorted by type and starting VCN, for saving to a host file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

class tntfs_volume;

constexpr uint32_t kAttrListEntryBytes = 32;

// Inserts an entry before the first one whose (type as signed, starting VCN) is not smaller;
// $ATTRIBUTE_LIST itself is skipped.
void add_attr(std::vector<uint8_t>& list, uint32_t type, int64_t startvcn, uint32_t mftno,
              uint16_t seqno, uint16_t id);
// Adds every attribute of the record (read into rec) when the record is in use.
bool add_mftrec(std::vector<uint8_t>& list, tntfs_volume& vol, uint32_t mftno,
                std::span<uint8_t> rec);

}  // namespace vorn
