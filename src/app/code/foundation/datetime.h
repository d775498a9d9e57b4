// Dates and times: the broken-down date record and the conversions between it and the time
// encodings of file systems (FILETIME since 1601, seconds since a base year, DOS date and
// time), plus the millisecond clocks. Proleptic Gregorian calendar, no zones, no leap seconds.
#pragma once

#include <cstdint>

namespace vorn {

// A record of all zeros stands for the absence of a time.
struct TDateRec {
  uint16_t year;
  uint16_t month;     // 1-12
  uint16_t day;       // 1-31
  uint16_t hour;      // 0-23
  uint16_t minute;    // 0-59
  uint16_t second;    // 0-59
  uint16_t fraction;  // milliseconds
  friend bool operator==(const TDateRec&, const TDateRec&) = default;
};

// Seconds since 1 January 00:00:00 of the base year into year ... second; fraction 0. Seconds
// before the base year give the dates before it.
void sec2date(int base, TDateRec& rec, int64_t seconds);
// -1 when the year is below the base, the month is not 1-12 or the day not in the month;
// hour, minute and second are added without range tests; the fraction is ignored.
int64_t date2sec(int base, const TDateRec& rec);

// FILETIME (100 ns units since 1601-01-01): 0 gives an all-zero record.
void timest(TDateRec& rec, uint64_t filetime);
// 0 when the date is invalid or beyond what a FILETIME holds.
uint64_t tofiletime(const TDateRec& rec);
void UnixSt2date(uint32_t seconds, TDateRec& rec);

// DOS date (high word) and time (low word); 0 before 1980.
uint32_t PackTime(const TDateRec& rec);
// The fraction word is left as it was.
void UnpackTime(uint32_t dos, TDateRec& rec);

// Milliseconds of a monotonic clock: every interval, wait and time-out measures with it.
uint64_t gettickcount();
// Milliseconds since local midnight (0 ... 86,399,999), for where the wall clock is wanted.
uint32_t getlocaltimeofday();

}  // namespace vorn
