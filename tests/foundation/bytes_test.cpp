/*
 * Pins down how little-endian and big-endian fields are read from and written to a byte span. A
 * field must fit wholly: otherwise a free reader yields 0, and a writer returns false and leaves
 * the span alone. A zero from a free reader can therefore be data or a miss. The cursor settles
 * that by keeping a fail state beside its position, which later good reads do not clear.
 */
#include "foundation/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace vorn::bytes {
namespace {

TEST(Bytes, FieldsInsideAndOutsideTheSpan) {
  const std::array<uint8_t, 8> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(le16(b, 0), 0x0201);
  EXPECT_EQ(be16(b, 0), 0x0102);
  EXPECT_EQ(le32(b, 4), 0x88070605u);
  EXPECT_EQ(le64(b, 0), 0x8807060504030201ull);
  EXPECT_EQ(le32(b, 1), 0x05040302u);
  EXPECT_EQ(u8(b, 7), 0x88u);
  EXPECT_EQ(u8(b, 8), 0u);
  EXPECT_EQ(le64(b, 1), 0u);
  EXPECT_EQ(le32(b, 5), 0u);  // crosses the end
  // Offset plus width would wrap round to 1 here, so a bounds test on the plain sum would let this
  // read through.
  EXPECT_EQ(le16(b, std::numeric_limits<size_t>::max()), 0u);
  // Signed reads extend from the field's own top bit: 0x88 is 136, and 136 - 256 = -120.
  EXPECT_EQ(sle(b, 7, 1), -120);
  EXPECT_EQ(sle(b, 6, 2), int16_t(0x8807));
  EXPECT_EQ(sle(b, 0, 1), 1);
}

TEST(Bytes, WritersRefuseFieldsOutsideTheSpan) {
  std::array<uint8_t, 4> b{};
  EXPECT_TRUE(putle16(b, 0, 0xBEEF));
  EXPECT_TRUE(putbe16(b, 2, 0xBEEF));
  EXPECT_EQ(b, (std::array<uint8_t, 4>{0xEF, 0xBE, 0xBE, 0xEF}));
  EXPECT_FALSE(putle32(b, 1, 0));
  EXPECT_EQ(b[1], 0xBE);  // nothing written
}

TEST(Bytes, CheckedArithmetic) {
  uint64_t u = 0;
  EXPECT_TRUE(checked_add<uint64_t>(1, 2, u));
  EXPECT_EQ(u, 3u);
  EXPECT_FALSE(checked_add<uint64_t>(~0ull, 1, u));
  int64_t s = 0;
  // 2^62 * 4 is 2^64, past the signed limit of 2^63 - 1.
  EXPECT_FALSE(checked_mul<int64_t>(int64_t(1) << 62, 4, s));
  EXPECT_FALSE(checked_sub<int64_t>(std::numeric_limits<int64_t>::min(), 1, s));
}

TEST(Bytes, CursorRemembersTheFirstBadRead) {
  const std::array<uint8_t, 6> b{0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  cursor c(b);
  EXPECT_EQ(c.u8(), 0x10);
  EXPECT_EQ(c.le16(), 0x3020);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.le32(), 0u);  // only 3 bytes left
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.failoffset(), 3u);
  EXPECT_EQ(c.faillength(), 4u);
  EXPECT_EQ(c.pos(), 3u);  // a failed read does not move
  EXPECT_EQ(c.le16(), 0x5040);
  EXPECT_EQ(c.le32at(100), 0u);
  EXPECT_EQ(c.failoffset(), 3u);  // the first failure is kept
  EXPECT_TRUE(c.take(7).empty());
  EXPECT_FALSE(c.seek(7));
}

TEST(Bytes, CursorTakesAndSeeks) {
  const std::array<uint8_t, 4> b{1, 2, 3, 4};
  cursor c(b);
  ASSERT_TRUE(c.seek(1));
  auto s = c.take(2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(c.remaining(), 1u);
  EXPECT_EQ(c.be16at(2), 0x0304);
  EXPECT_TRUE(c.ok());
}

}  // namespace
}  // namespace vorn::bytes
