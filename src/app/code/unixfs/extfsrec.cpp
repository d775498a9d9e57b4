// ext file records.
#include "unixfs/extfsrec.h"

namespace vorn {
namespace {

// Two stateless helpers for inode records, one turning a stored time into ticks and the other a
// number into a name.
constexpr int64_t kUnixEpochFrom1601 = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

int64_t UnixTSt2TimeSt(uint32_t seconds, uint32_t extra) {
  // Sign extension comes before the epoch bits: seconds 0xFFFFFFFF is one second before 1970 with
  // epoch 0, and 2^32 seconds later with epoch 1.
  const int64_t s = int64_t(int32_t(seconds)) + kUnixEpochFrom1601 + (int64_t(extra & 3) << 32);
  return s * kTicksPerSecond + int64_t(extra >> 2) / 100;
}

const char16_t* extfs_reservedname(int64_t inode) {
  static const char16_t* const names[] = {u"Defects", u"Root",     u"User Quota", u"Group Quota",
                                          u"Boot",    u"Undelete", u"Resize",     u"Journal",
                                          u"Exclude", u"Replica"};
  return inode >= 1 && inode <= 10 ? names[inode - 1] : nullptr;
}

}  // namespace vorn
