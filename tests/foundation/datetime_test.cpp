// Dates and times: FILETIME, Unix seconds, DOS words and the clocks.
#include <gtest/gtest.h>

#include <thread>

#include "foundation/datetime.h"

namespace vorn {
namespace {

// Parts left out are zero, so a bare date means midnight. Values are narrowed to 16 bits but not
// checked, which lets tests build impossible dates.
TDateRec D(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int f = 0) {
  return TDateRec{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s), uint16_t(f)};
}

// FILETIME counts 100 ns units from 1601. Zero is special and gives an empty record, while 1
// already gives the first day of 1601. An excess of 12345678 units over 1970 is 1.2345678 s, kept
// as 1 s and 234 ms.
TEST(DateTime, FiletimeToRecord) {
  const struct {
    uint64_t ft;
    TDateRec want;
  } cases[] = {
      {0, TDateRec{}},
      {116444736000000000ull, D(1970, 1, 1)},
      {116444736000001234ull, D(1970, 1, 1)},  // 0.1234 ms truncates
      {116444736012345678ull, D(1970, 1, 1, 0, 0, 1, 234)},
      {1, D(1601, 1, 1)},
      {UINT64_MAX, D(60056, 5, 28, 5, 36, 10, 955)},
  };
  for (const auto& c : cases) {
    TDateRec r{};
    timest(r, c.ft);
    EXPECT_EQ(r, c.want) << c.ft;
  }
}

TEST(DateTime, FiletimeRoundTripTruncatesToMilliseconds) {
  for (uint64_t ft : {116444736012345678ull, 132537600000000000ull, 10000ull, 1ull, 0xFFFFFFFFFFFF0000ull}) {
    TDateRec r{};
    timest(r, ft);
    EXPECT_EQ(tofiletime(r), ft / 10000 * 10000) << ft;
  }
  // An impossible date returns 0, the same value as the very start of 1601.
  EXPECT_EQ(tofiletime(D(2021, 2, 29)), 0u);
  EXPECT_EQ(tofiletime(D(65535, 12, 31)), 0u);  // beyond 64 bits of 100 ns
}

TEST(DateTime, UnixSecondsAcrossLeapDays) {
  const struct {
    uint32_t s;
    TDateRec want;
  } cases[] = {
      {68169600, D(1972, 2, 29)},
      {94694399, D(1972, 12, 31, 23, 59, 59)},
      {94694400, D(1973, 1, 1)},
      {951782400, D(2000, 2, 29)},
      {1614556800, D(2021, 3, 1)},
      {4107542400u, D(2100, 3, 1)},  // 2100 is no leap year
      {UINT32_MAX, D(2106, 2, 7, 6, 28, 15)},
  };
  for (const auto& c : cases) {
    // The record starts with junk in every field, so any field the conversion failed to set, the
    // fraction included, would show.
    TDateRec r = D(1, 1, 1, 1, 1, 1, 7);
    UnixSt2date(c.s, r);
    EXPECT_EQ(r, c.want) << c.s;
    EXPECT_EQ(date2sec(1970, r), int64_t(c.s));
  }
}

TEST(DateTime, DateToSecondsValidity) {
  EXPECT_EQ(date2sec(1970, D(1972, 2, 30)), -1);
  EXPECT_EQ(date2sec(1970, D(1971, 2, 29)), -1);
  EXPECT_EQ(date2sec(1970, D(1969, 12, 31)), -1);
  EXPECT_EQ(date2sec(1970, D(1970, 0, 1)), -1);
  EXPECT_EQ(date2sec(1970, D(1970, 13, 1)), -1);
  EXPECT_EQ(date2sec(1970, D(1970, 1, 0)), -1);
  EXPECT_EQ(date2sec(1601, D(1601, 1, 1)), 0);
  EXPECT_EQ(date2sec(1970, D(1970, 1, 1, 25, 61, 61)), 25 * 3600 + 61 * 60 + 61);  // no range tests
  // 1904 is a leap year, so January and February give 60 days before March 1.
  EXPECT_EQ(date2sec(1904, D(1904, 3, 1)), (31 + 29) * 86400);
}

TEST(DateTime, SecondsAndDatesAreInversesForEveryBase) {
  for (int base : {1601, 1904, 1970, 1980}) {
    // Each step adds 7919 days and 3671 seconds, so both the date and the time of day shift. That
    // gives 24 samples over some 500 years for each base.
    for (int64_t s = 0; s < int64_t(500) * 365 * 86400; s += 7919 * 86400 + 3671) {
      TDateRec r{};
      sec2date(base, r, s);
      ASSERT_EQ(date2sec(base, r), s) << base;
    }
  }
  TDateRec r{};
  sec2date(1970, r, -1);  // before the base: the day before
  EXPECT_EQ(r, D(1969, 12, 31, 23, 59, 59));
}

TEST(DateTime, DosDateAndTime) {
  // The date is in the high word: years since 1980 from bit 9, month from bit 5, then the day, so
  // 1 * 32 + 1 = 0x21.
  EXPECT_EQ(PackTime(D(1980, 1, 1)), 0x00210000u);
  EXPECT_EQ(PackTime(D(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);
  // Dates before 1980 cannot be expressed and pack to 0.
  EXPECT_EQ(PackTime(D(1979, 12, 31, 23, 59, 59)), 0u);
  // Seconds are stored in units of two, so 31 is kept as 15 and would unpack as 30.
  EXPECT_EQ(PackTime(D(2021, 6, 15, 13, 45, 31)), 0x52CF6DAFu);  // odd seconds halve down
  TDateRec r = D(0, 0, 0, 0, 0, 0, 123);
  UnpackTime(0x00210000u, r);
  EXPECT_EQ(r, D(1980, 1, 1, 0, 0, 0, 123));  // the fraction stays
  UnpackTime(0xFF9FBF7Du, r);
  EXPECT_EQ(r, D(2107, 12, 31, 23, 59, 58, 123));
}

TEST(DateTime, TickCountIsMonotonicMilliseconds) {
  uint64_t a = gettickcount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t b = gettickcount();
  EXPECT_GE(b - a, 20u);
  EXPECT_LT(b - a, 5000u);
  // The time of day is in milliseconds and stays below 24 * 3600 * 1000.
  EXPECT_LT(getlocaltimeofday(), 86400000u);
}

}  // namespace
}  // namespace vorn
