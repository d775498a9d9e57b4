// ext file records: inode times and the names of reserved inodes.
#include <gtest/gtest.h>

#include <string>

#include "unixfs/extfsrec.h"

namespace vorn {
namespace {

TEST(ExtRecords, InodeTimes) {
  constexpr int64_t k1970 = 11644473600LL * 10000000;
  struct row {
    uint32_t seconds, extra;
    int64_t expect;
  } rows[] = {
      {0, 0, k1970},
      {1700000000, 0, k1970 + 1700000000LL * 10000000},
      {1700000000, 123456700u << 2, k1970 + 1700000000LL * 10000000 + 1234567},
      // 1969-07-20 20:18:00: negative seconds, not 2105.
      {uint32_t(-14182920), 0, k1970 - 14182920LL * 10000000},
      // 2040-01-01, stored 0x83aa7e80 with epoch bits 1: not 2176.
      {0x83aa7e80u, 1, k1970 + 2208988800LL * 10000000},
  };
  for (const row& r : rows) EXPECT_EQ(UnixTSt2TimeSt(r.seconds, r.extra), r.expect) << r.seconds;
}

TEST(ExtRecords, ReservedNames) {
  EXPECT_EQ(std::u16string(extfs_reservedname(1)), u"Defects");
  EXPECT_EQ(std::u16string(extfs_reservedname(8)), u"Journal");
  EXPECT_EQ(std::u16string(extfs_reservedname(10)), u"Replica");
  EXPECT_EQ(extfs_reservedname(0), nullptr);
  EXPECT_EQ(extfs_reservedname(11), nullptr);
}

}  // namespace
}  // namespace vorn
