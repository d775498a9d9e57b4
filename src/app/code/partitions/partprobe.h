// Probes for lost boot sectors and tables: single sectors at chosen positions read and
// recognised as boot sectors, boot copies or MBR-style tables, and what is recognised entered
// in the partition list as found volumes (kind 7) and found tables (kind 4).
#pragma once

#include <cstdint>
#include <span>

#include "partitions/diskinfo.h"

namespace vorn {

// What the probes, scans and tests of one boot search share: the list's holder, a read buffer
// (a multiple of 512 bytes), the progress record (may be nil) and the aborted flag.
struct partsearch {
  disk_info* holder;
  std::span<uint8_t> buf;
  TPopStatusRec* progress;
  bool& aborted;
};

// The probe dispatcher: tests the candidates around position that the flag bits select. kind
// is the file system a known copy at copypos belongs to (0 none); copydist is the volume's
// sector size used for copy distances (0 none).
void TestStartBoots(partsearch& s, int64_t copydist, int32_t kind, int64_t position,
                    int64_t copypos, uint32_t flags);

}  // namespace vorn
